#pragma once
// Whole-file reads and atomic writes.

#include "UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace palaver {

// The whole regular file, or nothing when it cannot be read, with errno telling why (ENOENT: there
// is no such file; EISDIR or EINVAL: it is not a regular file). noFollow refuses a symbolic link
// (ELOOP).
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, bool noFollow = false);
// The same for the first maxBytes of the file at most.
std::optional<std::string> ReadFileStart(const std::filesystem::path& path, size_t maxBytes, bool noFollow = false);
// Everything left to read from an open descriptor; nothing on a read error.
std::optional<std::string> ReadAllFromFd(int fd);
// At most maxBytes of what is left to read from an open descriptor; nothing on a read error.
std::optional<std::string> ReadStartFromFd(int fd, size_t maxBytes);

// Opens name for reading, relative to the folder dirFd (AT_FDCWD: a path), only when it is a regular
// file: the open never waits (a named pipe or a device put in a file's place is refused, EINVAL;
// a folder, EISDIR), and noFollow refuses a symbolic link (ELOOP). Every read of a file whose name
// comes from stored data goes through here. An invalid descriptor, with errno, when refused.
UniqueFd OpenRegularFileAt(int dirFd, const char* name, bool noFollow);

// Writes the file atomically: a temporary file beside it, flushed, then renamed over the target,
// so a reader sees the old or the new content and never half of it. The parent folder must exist
// unless createParents is set. mode applies to a newly created file; an existing file keeps its
// mode when keepMode is set. The target is never followed as a link: a link is replaced.
// On failure errno tells why.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode = 0644,
                     bool createParents = false, bool keepMode = true);

// Moves a damaged file aside as "<name>.bad" (or "<name>.bad.1", ".bad.2", ... when that is taken:
// a copy kept earlier is never replaced), with its companions (suffixes such as "-journal", which
// go to "<kept name><suffix>"). The kept name, or nothing (errno set) when it cannot be moved.
std::optional<std::filesystem::path> KeepDamagedFile(const std::filesystem::path& path,
                                                     const std::vector<std::string>& companions = {});

// Removes the temporary files WriteFileAtomic left beside path when the process was killed during
// a write (".<name>.XXXXXX"). Only for a file no other process writes. The count removed.
int RemoveLeftTempFiles(const std::filesystem::path& path);

} // namespace palaver
