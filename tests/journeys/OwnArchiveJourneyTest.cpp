// docs/own-forum.md walked again for a forum whose every link is relative to the page it is on:
// Mailbag, a mail archive of GBK pages (tests/fixtures/own_forum). Its rows are added to a home in
// use with the guide's sqlite3 command, its role is set in a data folder of the user's own, its
// boards are chosen in the forum configuration dialog and read page by page by their relative
// next-page links, and a topic is read offline. Mistakes in its rows are mended with the guide's
// commands.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "BoardConfDlg.h"
#include "FileUtil.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::ChooseBoardInConfiguration;
using test::JourneyHome;
using test::kJourneyWaitMs;
using test::OpenTopic;
using test::OwnDataFolder;
using test::ProgramRun;
using test::StoredRow;
using test::StoredRows;
using test::WaitFor;

std::string Replaced(const std::string& text, const std::string& from, const std::string& to)
{
    return QString::fromStdString(text).replace(QString::fromStdString(from), QString::fromStdString(to)).toStdString();
}

// Section 1 of the guide on a home in use: the home started once (its conf.db is made then) and
// closed, the site's rows (the forum's port filled in) added with the guide's sqlite3 command.
void AddSiteToUsedHome(JourneyHome& home, const std::string& rows)
{
    const fs::path confDb = home.Path() / "database" / "conf" / "conf.db";
    {
        ProgramRun run(home);
        ASSERT_TRUE(test::WaitForDemoBoards(run));
        run.Close();
    }
    ASSERT_TRUE(fs::exists(confDb));
    ASSERT_EQ(test::CountRows(confDb, "SELECT max(bbs_id) FROM topic_conf;"), 3) << "the guide's bbs_id 4 is taken";

    const fs::path sql = home.Path() / "my-forum.sql";
    ASSERT_TRUE(WriteFileAtomic(sql, Replaced(rows, "@PORT@", std::to_string(home.forum.Port())), 0644, true));
    const std::string command = "sqlite3 '" + confDb.string() + "' < '" + sql.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The targets (path and query) of the requests whose path begins with prefix and does not hold
// except, in the order sent.
std::vector<std::string> Targets(JourneyHome& home, const std::string& prefix, const std::string& except = {})
{
    std::vector<std::string> targets;
    for (const auto& request : home.forum.Log())
        if (request.strPath.starts_with(prefix) && (except.empty() || request.strPath.find(except) == std::string::npos))
            targets.push_back(request.strTarget);
    return targets;
}

// The board double-clicked once the site tree shows it (a board just chosen in the dialog, or the
// tree of a program just started, may not be there yet).
bool ShowBoardOfTree(ProgramRun& run, int board)
{
    const bool shown = WaitFor([&] { return run.BoardNode(board) && run.PageNodeAttr(run.BoardNode(board), "type") == "leaf"; },
                               kJourneyWaitMs);
    return shown && run.ShowBoard(board);
}

// A file of Mailbag's fixture.
std::string Fixture(const std::string& name)
{
    return ReadFileBytes(fs::path(PALAVER_FIXTURES_DIR) / "own_forum" / name).value_or("");
}

// Mailbag's two boards page by relative links (mail2.html beside the list page; ?page=2 on the list
// page's own path) and link their topics relative to the list page's folder.
TEST(OwnArchiveJourney, AMailArchiveWhoseLinksAreRelativeIsReadPageByPage)
{
    JourneyHome home;
    ASSERT_TRUE(home.forum.Script(Fixture("mailbag.json")));
    ASSERT_NO_FATAL_FAILURE(AddSiteToUsedHome(home, Fixture("mailbag.sql")));
    // Section 5: the site's role, in a data folder of the user's own.
    OwnDataFolder data("FolderRelativeForum", home.forum.BaseUrl() + "/arc");

    ProgramRun run(home);
    const int dev = ChooseBoardInConfiguration(run, 4, "开发邮件");
    ASSERT_NE(dev, 0);
    const int users = ChooseBoardInConfiguration(run, 4, "用户讨论");
    ASSERT_NE(users, 0);
    ASSERT_TRUE(WaitFor([&] { return run.BoardsOf(4).size() == 2u; }, kJourneyWaitMs));
    EXPECT_EQ(home.forum.Log("/arc/index.html").size(), 1u);

    struct Board
    {
        int id;
        std::string folder;
        std::vector<std::string> pages;
        std::vector<StoredRow> rows;
    };
    const std::vector<Board> boards = {
        {dev, "/arc/dev/",
         {"/arc/dev/maillist.html", "/arc/dev/mail2.html", "/arc/dev/mail3.html"},
         {{"/arc/dev/msg00012.html", "Re: 编译器升级 & 警告", "钱七", 3, 999999, "2026-12-18 09:30:59"},
          {"/arc/dev/msg00011.html", "编译器升级", "孙八", 5, 999999, "2026-12-18 09:30:58"},
          {"/arc/dev/msg00010.html", "发布说明草稿", "周九", 0, 999999, "2026-12-17 22:05:59"},
          {"/arc/dev/msg00009.html", "构建脚本 <慢> 的原因", "吴十", 2, 999999, "2026-12-16 08:00:59"},
          {"/arc/dev/msg00008.html", "“测试”失败汇总", "钱七", 1, 999999, "2026-12-15 19:45:59"},
          {"/arc/dev/msg00007.html", "第三页的信", "郑一", 4, 999999, "2026-12-14 07:10:59"}}},
        {users, "/arc/list/users/",
         {"/arc/list/users/latest", "/arc/list/users/latest?page=2", "/arc/list/users/latest?page=3"},
         {{"/arc/list/users/msg/205.html", "安装后打不开", "王二", 6, 999999, "2026-12-18 11:00:59"},
          {"/arc/list/users/msg/204.html", "如何导入旧数据？", "张三", 2, 999999, "2026-12-18 10:15:59"},
          {"/arc/list/users/msg/203.html", "第二页：字体太小", "李四", 1, 999999, "2026-12-17 16:40:59"},
          {"/arc/list/users/msg/202.html", "第三页：感谢", "赵五", 0, 999999, "2026-12-12 09:05:59"}}},
    };
    for (const Board& board : boards) {
        SCOPED_TRACE(board.folder);
        // Double-clicked: its three list pages read, each found by the link on the page before.
        ASSERT_TRUE(ShowBoardOfTree(run, board.id));
        const bool bAllStored =
            WaitFor([&] { return StoredRows(home, board.id).size() == board.rows.size(); }, kJourneyWaitMs);
        EXPECT_TRUE(bAllStored) << StoredRows(home, board.id).size();
        if (bAllStored) {
            EXPECT_TRUE(WaitFor([&] { return run.TopicRows().size() == board.rows.size(); }, kJourneyWaitMs))
                << run.TopicRows().size();
        }
        EXPECT_EQ(Targets(home, board.folder, "/msg"), board.pages);
        EXPECT_EQ(StoredRows(home, board.id), board.rows);
        EXPECT_FALSE(fs::exists(home.Path() / "log" / ("RegexErrorBoardID" + std::to_string(board.id) + ".html")));
    }

    // A topic of the first board read offline: its message cut out, the sponsor's note and the
    // archive's frame left out.
    ASSERT_TRUE(ShowBoardOfTree(run, dev));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 6u; }, kJourneyWaitMs));
    const int tab = OpenTopic(run, "/arc/dev/msg00012.html");
    ASSERT_GE(tab, 0);
    const QString text = run.TabText(tab);
    EXPECT_TRUE(text.contains(QStringLiteral("升级以后警告少了一半")) && text.contains(QStringLiteral("谢谢大家测试")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("赞助商的话")) || text.contains(QStringLiteral("存档导航")) ||
                 text.contains(QStringLiteral("存档页脚")))
        << text.toStdString();
    EXPECT_EQ(home.forum.Log("/arc/dev/msg00012.html").size(), 1u);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// The guide's sqlite3 command run on a database of the home, as the guide writes it; false (the
// command reported) when it fails.
bool RunSqlite(const fs::path& db, const std::string& sql)
{
    const std::string command = "sqlite3 '" + db.string() + "' \"" + sql + "\"";
    const bool ok = std::system(command.c_str()) == 0;
    EXPECT_TRUE(ok) << command;
    return ok;
}

// The stored rows of Mailbag's first list page, newest first.
std::vector<StoredRow> FirstPageRows(const JourneyHome& home, int board)
{
    std::vector<StoredRow> rows = StoredRows(home, board);
    std::erase_if(rows, [](const StoredRow& row) {
        return std::get<0>(row) < "/arc/dev/msg00010.html" || std::get<0>(row) > "/arc/dev/msg00012.html";
    });
    return rows;
}

// Three mistakes in Mailbag's rows, each mended as the guide says: a map_reserve that gave the
// boards wrong addresses (the map imported again from scratch), a content_conf start marker that
// kept whole pages (the topics fetched again), a class that swapped titles and authors (the rows
// removed and read anew). Then a board added to the site's map is brought in by reading it again.
TEST(OwnArchiveJourney, MistakesInASitesRowsAreMendedWithTheGuidesCommands)
{
    JourneyHome home;
    ASSERT_TRUE(home.forum.Script(Fixture("mailbag.json")));
    std::string rows = Fixture("mailbag.sql");
    for (const auto& [right, wrong] : {std::pair<std::string, std::string>{"'/arc/', '', '', ''", "'/', '', '', ''"},
                                       {"'<!--X-Body-Begin-->'", "'<!--X-Body-Start-->'"},
                                       {"510234", "512034"}}) {
        ASSERT_NE(rows.find(right), std::string::npos) << right;
        rows = Replaced(rows, right, wrong);
    }
    ASSERT_NO_FATAL_FAILURE(AddSiteToUsedHome(home, rows));
    OwnDataFolder data("FolderRelativeForum", home.forum.BaseUrl() + "/arc");
    const fs::path confDb = home.Path() / "database" / "conf" / "conf.db";
    const fs::path dataDb = test::DataDb(home);
    const std::string host = home.forum.BaseUrl() + "/arc";
    const std::string topic = "/arc/dev/msg00012.html";

    {
        // The site clicked in the dialog: its map read with the wrong reserve.
        ProgramRun run(home);
        test::WithBoardConfiguration(run, 4, [](CBoardConfDlg&) { return QStringLiteral("WIN_CANCEL"); });
        EXPECT_EQ(test::CountRows(dataDb, "SELECT count(*) FROM board_inf WHERE bbs_id = 4 AND href = '/dev/maillist.html';"), 1);
        run.Close();
    }
    ASSERT_TRUE(RunSqlite(confDb, "UPDATE board_conf SET map_reserve = '/arc/' WHERE bbs_id = 4;"));
    ASSERT_TRUE(RunSqlite(dataDb, "DELETE FROM board_inf WHERE bbs_id = 4;"));
    ASSERT_TRUE(RunSqlite(confDb, "UPDATE board_conf SET map_update = 1 WHERE bbs_id = 4;"));

    int board = 0;
    {
        // Imported from scratch: the board at its right address. Its topic kept whole.
        ProgramRun run(home);
        board = ChooseBoardInConfiguration(run, 4, "开发邮件");
        ASSERT_NE(board, 0);
        EXPECT_EQ(test::CountRows(dataDb, "SELECT count(*) FROM board_inf WHERE bbs_id = 4 AND href LIKE '/dev/%';"), 0);
        EXPECT_EQ(home.forum.Log("/arc/index.html").size(), 2u);
        ASSERT_TRUE(ShowBoardOfTree(run, board));
        ASSERT_TRUE(WaitFor([&] { return FirstPageRows(home, board).size() == 3u; }, kJourneyWaitMs));
        EXPECT_EQ(std::get<1>(FirstPageRows(home, board).front()), "钱七") << "the title column holds the author";
        ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() >= 3u; }, kJourneyWaitMs));
        const int tab = OpenTopic(run, topic);
        ASSERT_GE(tab, 0);
        EXPECT_TRUE(run.TabText(tab).contains(QStringLiteral("存档导航"))) << run.TabText(tab).toStdString();
        run.Close();
    }
    ASSERT_EQ(home.forum.Log(topic).size(), 1u);
    // The old copies: a folder per board, named by its site, group and board.
    const fs::path boardCache = home.Path() / "cache" / "Mailbag 信札存档_开发_开发邮件";
    EXPECT_TRUE(fs::is_directory(boardCache));
    ASSERT_TRUE(
        RunSqlite(confDb, "UPDATE content_conf SET add_start = '<!--X-Body-Begin-->' WHERE forum_url = '" + host + "';"));
    ASSERT_TRUE(RunSqlite(dataDb, "UPDATE topic_cache SET ReadFlag = 0, LocalName = '', LocalTime = '', LastPageName = '', "
                                  "BookMark = '', MarkPostData = '' WHERE Host = '" + host + "';"));
    const std::string remove = "rm -r '" + (home.Path() / "cache").string() + "/Mailbag 信札存档_'*";
    ASSERT_EQ(std::system(remove.c_str()), 0) << remove;
    EXPECT_FALSE(fs::exists(boardCache));
    {
        // The topic fetched again and cut.
        ProgramRun run(home);
        ASSERT_TRUE(ShowBoardOfTree(run, board));
        ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() >= 3u; }, kJourneyWaitMs));
        const int tab = OpenTopic(run, topic);
        ASSERT_GE(tab, 0);
        const QString text = run.TabText(tab);
        EXPECT_TRUE(text.contains(QStringLiteral("升级以后警告少了一半"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("存档导航"))) << text.toStdString();
        EXPECT_EQ(home.forum.Log(topic).size(), 2u);
        run.Close();
    }
    ASSERT_TRUE(RunSqlite(confDb, "UPDATE topic_conf SET class = 510234 WHERE bbs_id = 4;"));
    ASSERT_TRUE(RunSqlite(dataDb, "DELETE FROM topic_cache WHERE Host = '" + host + "';"));
    {
        // The rows read anew by the right class.
        ProgramRun run(home);
        ASSERT_TRUE(ShowBoardOfTree(run, board));
        ASSERT_TRUE(WaitFor([&] { return FirstPageRows(home, board).size() == 3u; }, kJourneyWaitMs));
        const std::vector<StoredRow> expected = {
            {"/arc/dev/msg00012.html", "Re: 编译器升级 & 警告", "钱七", 3, 999999, "2026-12-18 09:30:59"},
            {"/arc/dev/msg00011.html", "编译器升级", "孙八", 5, 999999, "2026-12-18 09:30:58"},
            {"/arc/dev/msg00010.html", "发布说明草稿", "周九", 0, 999999, "2026-12-17 22:05:59"},
        };
        EXPECT_EQ(FirstPageRows(home, board), expected);
        run.Close();
    }

    // A board added to the map later: the map read again, the new board added beside the chosen one.
    Json::Value map;
    map["path"] = "/arc/index.html";
    map["content_type"] = "text/html; charset=utf-8";
    map["body"] = "<html><head><meta charset=\"utf-8\"></head><body><h3>开发</h3><ul><li><a href=\"dev/maillist.html\">"
                  "开发邮件</a></li><li><a href=\"dev/patches.html\">补丁</a></li></ul></body></html>";
    Json::Value script;
    script["routes"].append(map);
    ASSERT_TRUE(home.forum.ScriptJson(script));
    ASSERT_TRUE(RunSqlite(confDb, "UPDATE board_conf SET map_update = 2 WHERE bbs_id = 4;"));
    ProgramRun run(home);
    test::WithBoardConfiguration(run, 4, [](CBoardConfDlg&) { return QStringLiteral("WIN_CANCEL"); });
    EXPECT_EQ(test::CountRows(dataDb, "SELECT count(*) FROM board_inf WHERE bbs_id = 4 AND href = '/arc/dev/patches.html';"), 1);
    EXPECT_EQ(test::CountRows(dataDb, "SELECT select_set FROM board_inf WHERE board_id = ?;", {board}), 1);
    EXPECT_EQ(test::CountRows(dataDb, "SELECT count(*) FROM board_inf WHERE bbs_id = 4 AND type = 2;"), 3);
    EXPECT_TRUE(WaitFor([&] { return run.BoardsOf(4) == std::vector<int>{board}; }, kJourneyWaitMs)) << "the tree is as it was";
}

} // namespace
} // namespace palaver
