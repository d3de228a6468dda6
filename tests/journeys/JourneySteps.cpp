/*
 * Drives a running program the way a user would, through menus, page elements and widgets, and
 * reads back what it left on disk. A typical step acts once, then uses WaitFor to repeat a
 * condition until the effect shows or kJourneyWaitMs runs out, since pages load and answer in
 * their own time. Steps that fail give a sentinel (false, 0 or -1), often with a test failure
 * recorded as well, so callers check the result before going on. The dialog steps install a dialog
 * runner first, then send the menu command that opens the dialog, and clear the runner afterwards.
 * The helpers near the end work on files instead: the demo's routes, the home's databases and a
 * private data folder.
 */
#include "JourneySteps.h"

#include "BoardConfDlg.h"
#include "BoardConfTree.h"
#include "BrowserView.h"
#include "CookieSetting.h"
#include "CustomTabView.h"
#include "DemoBoards.h"
#include "DialogRunner.h"
#include "FileUtil.h"
#include "HtmlReplyView.h"
#include "MainFrame.h"
#include "Messages.h"
#include "OptionsSheet.h"
#include "PageRecords.h"
#include "TextUtil.h"
#include "UiTestApp.h"
#include "ViewHost.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <json/json.h>
#include <QAction>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTabWidget>
#include <QTest>
#include <QWebEnginePage>
#include <gtest/gtest.h>

namespace palaver::test {

bool WaitForDemoBoards(ProgramRun& run)
{
    CDemoBoardChooser* chooser = run.Window().DemoBoards();
    // A run started on a home that already has its boards has no chooser, so this answers false at
    // once instead of waiting.
    if (!chooser)
        return false;
    return WaitFor(
        [&] {
            // The model is checked before the tree's page: the choice committed, three sites,
            // exactly two boards in each, and last the node types the page itself shows.
            if (!chooser->Committed() || run.SiteIds().size() != 3)
                return false;
            for (int site : run.SiteIds()) {
                const std::vector<int> boards = run.BoardsOf(site);
                if (boards.size() != 2)
                    return false;
                for (int id : boards)
                    if (run.PageNodeAttr(run.BoardNode(id), "type") != "leaf")
                        return false;
            }
            return true;
        },
        kJourneyWaitMs);
}

int FirstBoard(ProgramRun& run, int siteId)
{
    const std::vector<int> boards = run.BoardsOf(siteId);
    return boards.empty() ? 0 : boards.front();
}

int OpenTopic(ProgramRun& run, const std::string& url, bool bUntilLoaded)
{
    // The row is clicked once; everything after it only observes. Failures here are EXPECTs
    // because a fatal assertion cannot be used in a function that returns a value.
    run.ClickTopicRow(url);
    // The tab of the topic's record, once its page there has loaded (a topic opened into a tab that
    // showed another one is the tab's record before its page is), or only shows its text.
    auto tab = [&] {
        for (int i = 0; i < run.TabCount(); ++i) {
            const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(i);
            const CBrowserView* view = run.Frame().BrowserAt(i);
            // The record alone is not enough, as it can name the topic while the tab still shows
            // the old page. The local name, the palaver: address and some visible text together
            // show that the offline page has arrived.
            if (record && record->strUrl == url && !record->strLocalName.empty() && view &&
                (!bUntilLoaded || !view->Page()->isLoading()) && run.TabUrl(i).startsWith(QLatin1String("palaver:")) &&
                !run.TabText(i).isEmpty())
                return i;
        }
        return -1;
    };
    int found = -1;
    // The lambda stores each scan's result in found, so after a timeout it holds -1 and the next
    // wait fails too, with the tab state in its message.
    EXPECT_TRUE(WaitFor([&] { return (found = tab()) >= 0; }, kJourneyWaitMs)) << url;
    // The user reads it in front: the window's current page is its record (links clicked in it are
    // the topic's further pages).
    EXPECT_TRUE(WaitFor([&] {
        return found >= 0 && run.Frame().BrowserTabs()->GetActivePage() == found &&
               g_pCurrentPage == run.Frame().PageRecords()->FindPageRecordByTab(found);
    }, kJourneyWaitMs)) << url << " is not the page in front: tab " << found << ", in front "
                        << run.Frame().BrowserTabs()->GetActivePage() << " of " << run.TabCount() << ", current page "
                        << (g_pCurrentPage ? g_pCurrentPage->strUrl : std::string("none"));
    return found;
}

int ChooseLoginEntry(ProgramRun& run, const QString& siteName)
{
    QAction* entry = nullptr;
    for (QAction* action : run.Frame().findChildren<QAction*>())
        if (action->text() == siteName && action->data().toInt() >= int(ID_CMD_SITE_LOGIN_FIRST) &&
            action->data().toInt() <= int(ID_CMD_SITE_LOGIN_LAST))
            entry = action;
    EXPECT_NE(entry, nullptr) << "no login menu entry " << siteName.toStdString();
    if (!entry)
        return -1;
    // The login page takes a tab of its own, or the start page's while that is the only one.
    const int before = run.TabCount();
    entry->trigger();
    EXPECT_GE(run.TabCount(), std::max(before, 1));
    // The answer is the last tab in either case: with one start page reused it is index 0, and
    // with a new tab added to three it is index 3.
    return run.TabCount() - 1;
}

int OpenLoginPage(ProgramRun& run, const QString& siteName)
{
    const int tab = ChooseLoginEntry(run, siteName);
    if (tab < 0)
        return -1;
    // The tab exists before its page does, so the form's user name field is what proves the login
    // page is there.
    const bool shown = WaitFor([&] {
        return run.TabJs(tab, QStringLiteral("!!document.querySelector('input[name=\"username\"]')")).toBool();
    }, kJourneyWaitMs);
    EXPECT_TRUE(shown) << "no login form for " << siteName.toStdString() << " at " << run.TabUrl(tab).toStdString()
                       << ": " << run.TabText(tab).toStdString();
    return shown ? tab : -1;
}

void SendLoginForm(ProgramRun& run, int tab, const std::string& user, const std::string& password)
{
    // Both values go in through one arg call, which substitutes in a single pass, so a "%2" inside
    // the user name is not taken for the password's place.
    run.TabJs(tab, QStringLiteral("document.querySelector('input[name=\"username\"]').value='%1';"
                                  "document.querySelector('input[name=\"password\"]').value='%2';"
                                  "document.querySelector('[type=\"submit\"]').click();")
                       .arg(QString::fromStdString(user), QString::fromStdString(password)));
}

void LogIn(ProgramRun& run, const QString& siteName)
{
    const int tab = OpenLoginPage(run, siteName);
    // A fatal assertion returns from LogIn only; the calling test carries on with the failure
    // recorded.
    ASSERT_GE(tab, 0);
    SendLoginForm(run, tab, kDemoUser, kDemoPassword);
    std::string domain;
    // The tab stays open until the login shows in the cookie settings, so that closing it cannot
    // cut off the form's request.
    ASSERT_TRUE(WaitFor([&] { return CCookieSetting::GetInstance()->IsLoggedIn(run.Url("/"), domain); }, kJourneyWaitMs));
    run.Frame().CloseTab(tab);
}

bool WriteReply(ProgramRun& run, const std::string& text)
{
    if (!run.Frame().bReplyPaneShown)
        run.Frame().OnCommand(32811);
    if (!WaitFor([&] { return run.Reply().isVisible(); }, kJourneyWaitMs))
        return false;
    // A JSON document's root is an array or object here, so the text travels as a one-element
    // array and the script takes [0]. The JSON quoting keeps quotes and line breaks intact: a"b
    // becomes ["a\"b"].
    const QByteArray quoted = QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact);
    run.Js(run.Reply(), QStringLiteral("var t=document.getElementById('replyText'); t.focus(); t.value=%1[0];"
                                       " t.dispatchEvent(new Event('input',{bubbles:true}));")
                            .arg(QString::fromUtf8(quoted)));
    // Waits until the pane reports exactly this text, so a send that follows does not go out with
    // an older or empty one.
    return WaitFor([&] { return run.Reply().ReplyText() == text; }, kJourneyWaitMs);
}

bool ReplyFromThePane(ProgramRun& run, const std::string& text, int waitMs)
{
    if (!WriteReply(run, text))
        return false;
    run.Js(run.Reply(), QStringLiteral("document.getElementById('reply').click()"));
    // Any box already in run.boxes satisfies this wait at once, so callers need the list empty
    // before they call.
    return WaitFor([&] { return !run.boxes.empty(); }, waitMs);
}

void WithBoardConfiguration(ProgramRun& run, int siteId, const std::function<QString(CBoardConfDlg&)>& act)
{
    // The runner captures this call's arguments by reference, so it must be cleared before the
    // function returns. The reference form of dynamic_cast throws if some other dialog turns up.
    SetDialogRunner([&](QDialog& dialog) {
        auto& dlg = dynamic_cast<CBoardConfDlg&>(dialog);
        dlg.show();
        EXPECT_TRUE(WaitFor([&] { return dlg.View()->IsReady(); }, kJourneyWaitMs));
        run.Js(*dlg.View(), QStringLiteral("document.querySelector('#site_links a[bbs_id=\"%1\"]').click()").arg(siteId));
        // act needs the site's tree present and the dialog no longer busy; the click above only
        // starts that.
        EXPECT_TRUE(WaitFor([&] { return dlg.SiteTree(siteId) && !dlg.Busy(); }, kJourneyWaitMs));
        const QString button = act(dlg);
        run.Js(*dlg.View(), QStringLiteral("document.getElementById('%1').click()").arg(button));
        EXPECT_TRUE(WaitFor([&] { return !dlg.isVisible(); }, kJourneyWaitMs));
        return dlg.result();
    });
    run.Frame().OnCommand(31003);
    SetDialogRunner({});
}

void WithOptions(ProgramRun& run, const std::function<void(COptionsSheet&)>& act)
{
    // Counts the runner's calls. Without it, a menu command that opened no sheet would skip act
    // and the test could still pass.
    int runs = 0;
    SetDialogRunner([&](QDialog& dialog) {
        ++runs;
        auto& sheet = dynamic_cast<COptionsSheet&>(dialog);
        sheet.show();
        act(sheet);
        sheet.OnOk();
        return sheet.result();
    });
    run.Frame().OnCommand(32818);
    SetDialogRunner({});
    EXPECT_EQ(runs, 1);
}

void ClickCheck(COptionsSheet& sheet, const char* id, bool on)
{
    auto* box = sheet.findChild<QCheckBox*>(QString::fromLatin1(id));
    ASSERT_NE(box, nullptr) << id;
    // Brings the page holding the box to the front, because a simulated click needs a visible
    // widget.
    for (int i = 0; i < sheet.Tabs()->count(); ++i)
        if (sheet.Tabs()->widget(i)->isAncestorOf(box))
            sheet.Tabs()->setCurrentIndex(i);
    // A click toggles, so it is sent only when the state differs. The point near the left edge
    // aims at the box itself; the middle of a widget stretched wider than its label may not react.
    if (box->isChecked() != on)
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    EXPECT_EQ(box->isChecked(), on) << id;
}

std::string FormDecode(const std::string& value)
{
    std::string plus = value;
    // Plus signs are turned first, otherwise an escaped plus would end as a space: "a%2Bb+c"
    // becomes "a%2Bb c" and then "a+b c".
    std::replace(plus.begin(), plus.end(), '+', ' ');
    return UrlDecode(plus);
}

bool IsFile(const std::filesystem::path& path)
{
    // With an error code the check answers false on a file system error instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::filesystem::path DataDb(const JourneyHome& home)
{
    return home.Path() / "database" / "user" / "data.db";
}

std::vector<Json::Value> DemoRoutes(const std::string& prefix)
{
    std::ifstream file(std::filesystem::path(PALAVER_FIXTURES_DIR) / "demo" / "sites.json");
    Json::Value sites;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::vector<Json::Value> routes;
    // A missing or malformed file gives an empty list, which ServeDemoPages turns into false.
    if (!Json::parseFromStream(reader, file, &sites, &errors))
        return routes;
    for (const Json::Value& route : sites["routes"])
        if (route["path"].asString().starts_with(prefix))
            routes.push_back(route);
    return routes;
}

bool ServeDemoPages(JourneyHome& home, const std::string& prefix, double delaySeconds)
{
    Json::Value script;
    // Each route is a copy, so the delay can be added to it. With delaySeconds at 0 the route
    // keeps whatever delay it has of its own.
    for (Json::Value route : DemoRoutes(prefix)) {
        if (delaySeconds > 0)
            route["delay"] = delaySeconds;
        script["routes"].append(route);
    }
    // A prefix that matches no route gives false without sending the forum an empty script.
    return !script["routes"].empty() && home.forum.ScriptJson(script);
}

bool AddOwnForum(JourneyHome& home, const std::string& sql)
{
    const std::filesystem::path confDb = home.Path() / "database" / "conf" / "conf.db";
    {
        // The home's conf.db is made at its first start.
        ProgramRun run(home);
        if (!WaitForDemoBoards(run)) {
            ADD_FAILURE() << "the first start did not settle";
            return false;
        }
        run.Close();
    }
    std::string text = sql;
    const std::string port = std::to_string(home.forum.Port());
    // The search resumes behind the inserted port. With port 8080, "x@PORT@y" is found at 1,
    // becomes "x8080y", and the next search starts at 5; the 6 is the length of "@PORT@".
    for (size_t at = text.find("@PORT@"); at != std::string::npos; at = text.find("@PORT@", at + port.size()))
        text.replace(at, 6, port);
    const std::filesystem::path file = home.Path() / "my-forum.sql";
    if (!IsFile(confDb) || !WriteFileAtomic(file, text, 0644, true)) {
        ADD_FAILURE() << "no conf.db at " << confDb << " or the rows not written";
        return false;
    }
    const std::string command = "sqlite3 '" + confDb.string() + "' < '" + file.string() + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << command;
        return false;
    }
    return true;
}

int CountRows(const std::filesystem::path& db, const std::string& sql, const std::vector<DbValue>& args)
{
    Database data;
    if (!data.Open(db))
        return -1;
    Query q = data.ExecQuery(sql, args);
    // -1 stands for a database that does not open, a failed query or no row, which keeps these
    // apart from a genuine count of 0.
    return q.Ok() && !q.Eof() ? q.GetIntField(0) : -1;
}

std::string IntegrityCheck(const std::filesystem::path& db)
{
    Database data;
    if (!data.Open(db))
        return "cannot open " + db.string();
    Query q = data.ExecQuery("PRAGMA integrity_check;");
    // A sound database answers with the single row "ok"; otherwise this is the first problem
    // reported, not the full list.
    return q.Ok() && !q.Eof() ? q.GetStringField(0) : "no answer";
}

int ChooseBoardInConfiguration(ProgramRun& run, int siteId, const std::string& boardName)
{
    int chosen = 0;
    WithBoardConfiguration(run, siteId, [&](CBoardConfDlg& dlg) {
        const BoardNode* board = dlg.SiteTree(siteId) ? dlg.SiteTree(siteId)->FindBoardByName(boardName) : nullptr;
        EXPECT_NE(board, nullptr) << boardName;
        if (board) {
            // The id is copied out while the dialog is running; the board pointer is not used
            // after it.
            chosen = board->nBoardId;
            run.Js(*dlg.View(), QStringLiteral("document.querySelector('li.leaf[boardid=\"%1\"] .label').click()").arg(chosen));
            // The click reaches the dialog through its page, so OK must wait until the change is
            // pending. When the board is not found the dialog is still ended with OK, and 0 is
            // returned.
            EXPECT_TRUE(WaitFor([&] { return !dlg.PendingChanges().empty(); }, kJourneyWaitMs));
        }
        return QStringLiteral("WIN_OK");
    });
    return chosen;
}

OwnDataFolder::OwnDataFolder(const std::string& key, const std::string& value)
{
    const std::filesystem::path data = std::filesystem::path(m_dir.Path()) / "data";
    std::filesystem::copy(PALAVER_STAGE_DIR, data, std::filesystem::copy_options::recursive);
    const std::filesystem::path ini = data / "resource" / "frame_sites.ini";
    std::string text = ReadFileBytes(ini).value_or("");
    // The line breaks on both sides make only a whole, still empty "key=" line match; a key on the
    // file's very first line would not be found.
    const size_t at = text.find("\n" + key + "=\n");
    EXPECT_NE(at, std::string::npos) << key << " is not in the shipped file";
    if (at != std::string::npos)
        text.insert(at + key.size() + 2, value);
    EXPECT_TRUE(WriteFileAtomic(ini, text, 0644, true));
    setenv("PALAVERDESK_DATA_DIR", data.c_str(), 1);
}

OwnDataFolder::~OwnDataFolder()
{
    // This body runs before m_dir is destroyed, so the variable stops naming the copy first. It
    // goes back to the stage folder rather than to an earlier value, so two of these objects
    // should not overlap.
    setenv("PALAVERDESK_DATA_DIR", PALAVER_STAGE_DIR, 1);
}

std::vector<StoredRow> StoredRows(const JourneyHome& home, int board)
{
    std::vector<StoredRow> rows;
    Database data;
    // A database that does not open looks the same to the caller as a board with no rows.
    if (!data.Open(DataDb(home)))
        return rows;
    Query q = data.ExecQuery("SELECT Url, Title, Author, ReplyCount, ReadCount, DateTime FROM topic_cache "
                             "WHERE BoardID = ? ORDER BY DateTime DESC;", {board});
    // The field numbers follow the column order of the SELECT and the order of StoredRow, so the
    // three have to change together.
    for (; q.Ok() && !q.Eof(); q.NextRow())
        rows.emplace_back(q.GetStringField(0), q.GetStringField(1), q.GetStringField(2), q.GetIntField(3),
                          q.GetIntField(4), q.GetStringField(5));
    return rows;
}

} // namespace palaver::test
