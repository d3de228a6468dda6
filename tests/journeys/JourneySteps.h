#pragma once
// Steps that several journeys take the way a user takes them: the demo's first start settling, a
// topic opened from its row, a login through the login menu.

#include "Database.h"
#include "ProgramRun.h"

#include <filesystem>
#include <functional>
#include <json/value.h>
#include <string>
#include <tuple>
#include <vector>

namespace palaver {

class CBoardConfDlg;
class COptionsSheet;

namespace test {

// The demo's first start: its sites get their first two boards each; true once all are leaves of
// the tree's page.
bool WaitForDemoBoards(ProgramRun& run);
// The first board of a demo site (1 Classic, 2 Modern, 3 Single) in the tree; 0 when none.
int FirstBoard(ProgramRun& run, int siteId);
// The first board of Classic (编程开发, /classic/forum-7.html).
inline int CodingBoard(ProgramRun& run)
{
    return FirstBoard(run, 1);
}
// The forum configuration dialog run from the window's menu (文件 → 配置): the site chosen, in its
// board tree the board of that name checked, then OK. The board's id; 0 when not found.
int ChooseBoardInConfiguration(ProgramRun& run, int siteId, const std::string& boardName);
// A topic opened from its row in a tab showing its offline page, in front; the tab's index (-1 when
// none). Without bUntilLoaded the page need only show its text (its pictures may still be coming).
int OpenTopic(ProgramRun& run, const std::string& url, bool bUntilLoaded = true);

// The demo's account, good on the login page of each of its sites.
inline constexpr char kDemoUser[] = "reader";
inline constexpr char kDemoPassword[] = "secret";
// The site's entry of the login menu chosen (the site's name as the menu shows it); the tab its page
// goes to, -1 when there is no such entry.
int ChooseLoginEntry(ProgramRun& run, const QString& siteName);
// The site's entry of the login menu chosen (the site's name as the menu shows it); the tab of its
// login page once the form is shown there, -1 when it is not.
int OpenLoginPage(ProgramRun& run, const QString& siteName);
// The login form of the page in the tab filled in and sent.
void SendLoginForm(ProgramRun& run, int tab, const std::string& user, const std::string& password);
// The user logs in on a site's login page, opened from the login menu (Modern by default, the
// demo's site that needs it); the three sites share the loopback host, so the login counts for all
// of them. The login page's tab is closed again.
void LogIn(ProgramRun& run, const QString& siteName = QStringLiteral("Modern 现代社区"));

// The reply pane shown by the window's command and the text put into its box as a paste puts it
// (one input event); false when the pane does not show.
bool WriteReply(ProgramRun& run, const std::string& text);
// ... and then sent with its button; true once the window has answered with a box
// (within waitMs).
bool ReplyFromThePane(ProgramRun& run, const std::string& text, int waitMs = kJourneyWaitMs);

// Runs the forum configuration dialog from the window's menu command with the site's entry clicked;
// once the site's board tree is shown, act works the dialog and names the button that ends it
// ("WIN_OK" or "WIN_CANCEL").
void WithBoardConfiguration(ProgramRun& run, int siteId, const std::function<QString(CBoardConfDlg&)>& act);

// Runs the options sheet from the window's menu command; act works its real widgets, then OK.
void WithOptions(ProgramRun& run, const std::function<void(COptionsSheet&)>& act);
// The check box (by its control id) of the sheet clicked on or off, on its own page.
void ClickCheck(COptionsSheet& sheet, const char* id, bool on);

// Form decoding of one field value: "+" is a space, "%XY" a byte.
std::string FormDecode(const std::string& value);

bool IsFile(const std::filesystem::path& path);
std::filesystem::path DataDb(const JourneyHome& home);

// The demo forum's own routes whose path begins with prefix, in their order.
std::vector<Json::Value> DemoRoutes(const std::string& prefix);
// From now on the demo forum gives its own answer for each page whose path begins with prefix (so
// a route put before it is overridden), after delaySeconds.
bool ServeDemoPages(JourneyHome& home, const std::string& prefix, double delaySeconds = 0);

// A forum of one's own added as docs/own-forum.md says: the home made by a first start of the
// program (closed again), then the site's rows written to a file and added to the home's conf.db
// with the guide's sqlite3 command; "@PORT@" in sql stands for the fake forum's port. False (with
// the failure reported) when a step fails.
bool AddOwnForum(JourneyHome& home, const std::string& sql);

// The first column of the first row a query gives on a database file; -1 when it gives none.
int CountRows(const std::filesystem::path& db, const std::string& sql, const std::vector<DbValue>& args = {});
// What PRAGMA integrity_check says of a database file ("ok" when it is sound).
std::string IntegrityCheck(const std::filesystem::path& db);

// A data folder of the test's own for the runs it outlives, as a user makes one (the shipped one
// copied, PALAVERDESK_DATA_DIR naming the copy): its resource/frame_sites.ini with the empty line
// "key=" given the value.
class OwnDataFolder
{
public:
    OwnDataFolder(const std::string& key, const std::string& value);
    ~OwnDataFolder();
    OwnDataFolder(const OwnDataFolder&) = delete;
    OwnDataFolder& operator=(const OwnDataFolder&) = delete;

private:
    TempDir m_dir;
};

using StoredRow = std::tuple<std::string, std::string, std::string, int, int, std::string>;
// The stored rows of a board: url, title, author, replies, reads, date, newest first.
std::vector<StoredRow> StoredRows(const JourneyHome& home, int board);

} // namespace test
} // namespace palaver
