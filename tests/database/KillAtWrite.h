#pragma once
// A process killed by SIGKILL at a chosen write of SQLite's: the test runs the work in a child
// process whose SQLite writes pass through a counting layer over the real file system; the n-th
// write to a database file, its rollback journal or its write-ahead log (once armed) is never made,
// the child is killed instead. Nothing of the parent's SQLite state is shared with the child.

#include <functional>

namespace palaver::test {

// In the child: every write after Arm() counts.
void ArmKillAtWrite();

enum class ChildEnd { Killed, Finished, Failed };

// Runs work in a child process whose nth counted write (1-based) kills it. Finished: the work
// ran to its end with fewer writes (and returned true); Failed: it returned false or crashed.
ChildEnd RunKilledAtWrite(int nth, const std::function<bool()>& work);

} // namespace palaver::test
