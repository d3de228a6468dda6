#pragma once
// What the program does when a statement on one of the user's databases meets damage or a write
// that cannot be made, whichever thread ran it (SetDatabaseFailureObserver, Database.h):
//
// - damage (SQLite reports the file corrupt or not a database): the first time in a run for that
//   file, a damage mark is left beside it (the next start checks the whole file and keeps it aside
//   when SQLite confirms the damage, DamageMarkerPath) and the notifier is told which file it is and
//   what the user can do, in the words of the start-up check;
// - a failed write (a full disk, an I/O error, no write access): told once per kind of data, as
//   every failed write of the user's data is (WriteFailures.h).

#include "DamagedFiles.h"

#include <functional>

namespace palaver {

struct DatabaseFailure;

using DamagedDatabaseNotifier = std::function<void(const DamagedFileNotice& notice)>;

// Starts watching (a new run: every file and kind is told again); notifier may be empty (the damage
// is then only marked and printed on stderr).
void WatchDatabaseFailures(DamagedDatabaseNotifier notifier);
// Stops watching; later failures are only returned to their callers.
void StopWatchingDatabaseFailures();
// A failure met by statements the process's observer does not see (the interception plug-in's,
// which run in its own copy of the database layer): handled as the program's own while watching,
// nothing otherwise.
void ReportDatabaseFailure(const DatabaseFailure& failure);

// Why a database cannot be opened or written, for a failure that is not damage (SqliteReason), with
// "磁盘已满" first when the disk is full (SQLITE_FULL, ENOSPC, or no free block left on the file's
// file system); a file on a file system mounted read-only is said to be on a read-only disk.
std::string DatabaseWriteProblem(const std::filesystem::path& database, const std::string& message, int code,
                                 int systemErrno);

// The notice for damage met in database while running; reason is SQLite's message.
DamagedFileNotice RunningDamageNotice(const std::filesystem::path& database, const std::string& reason);

} // namespace palaver
