#pragma once
// Why a file could not be read, written or opened, in the words the program's boxes use: the common
// reasons (a full disk, no permission, a read-only file or disk, a missing file, an I/O error) in
// the program's own Chinese, followed by the system's or SQLite's text only where it says more
// than that; any other reason in the system's or SQLite's text as it stands. Every box that gives a
// reason takes it from here.

#include <string>

namespace palaver {

// The reason for an errno value ("未知错误" for 0).
std::string ErrnoReason(int error);

// The reason for a failed SQLite call: its result code (primary or extended), its message and the
// system's errno behind it (0 when none is known).
std::string SqliteReason(int code, const std::string& message, int systemErrno);

} // namespace palaver
