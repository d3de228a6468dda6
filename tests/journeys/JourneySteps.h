#pragma once
// Steps the journeys share: the demo's first start, logging in, opening a topic from its row, and
// looking at what landed on disk.

#include "Database.h"
#include "ProgramRun.h"

#include <filesystem>
#include <string>
#include <vector>

namespace palaver::test {

bool IsFile(const std::filesystem::path& path);
std::filesystem::path DataDb(const JourneyHome& home);

// The demo's first start: its sites get their first two boards each; true once all are leaves of
// the tree's page.
bool WaitForDemoBoards(ProgramRun& run);
// The first board of Classic (编程开发, /classic/forum-7.html).
int CodingBoard(ProgramRun& run);
// A topic opened from its row in a tab showing its offline page; the tab's index (-1 when none).
int OpenTopic(ProgramRun& run, const std::string& url);
// The user logs in at Modern (the demo's site that needs it) on its login page, opened from the
// login menu; the three sites share the loopback host, so the login counts for all of them.
void LogIn(ProgramRun& run);

// From now on the demo forum gives its own answer for each page whose path begins with prefix (so
// a route put before it is overridden), after delaySeconds.
bool ServeDemoPages(JourneyHome& home, const std::string& prefix, double delaySeconds = 0);

// The first column of the first row a query gives on a database file; -1 when it gives none.
int CountRows(const std::filesystem::path& db, const std::string& sql, const std::vector<DbValue>& args = {});
// What PRAGMA integrity_check says of a database file ("ok" when it is sound).
std::string IntegrityCheck(const std::filesystem::path& db);

} // namespace palaver::test
