// A site added to an existing home with the sqlite3 command of docs/own-forum.md, whose rules are
// those a real web application needs: next-page links relative to the list page, a board map whose
// every group is a linked page, and rules a user got wrong. The real program reads the site as a
// browser would, and tells which of the site's expressions it cannot use, and why.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "BoardConfDlg.h"
#include "BoardConfTree.h"
#include "Database.h"
#include "FileUtil.h"
#include "ViewHost.h"

#include <json/json.h>
#include <gtest/gtest.h>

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
using test::ProgramRun;
using test::WaitFor;

// Ledger 邮件存档, a mail archive: list pages whose next link is "?page=2" on the first page and a
// file of the same folder on the second; a board map page that only links its groups' pages.
constexpr char kLedgerSql[] = R"sql(INSERT INTO topic_conf
  (bbs_id, name, forum_url, bbs_host2, login_url, need_login, class, filter, page_num, page_type, page_inf)
VALUES
  (4, 'Ledger 邮件存档', 'http://127.0.0.1:@PORT@/arc', '', '', 0, 102534,
   '<li><a href="([^"]+)">(.*?)</a> <em>(.*?)</em> <span>(.*?)</span></li>',
   3, 1, '<a rel="next" href="([^"]+)">');

INSERT INTO board_conf
  (bbs_id, map_update, map_group_class, map_url, map_group_inf, map_item_inf, map_reserve,
   top_url, top_range, top_inf)
VALUES
  (4, 1, 1, 'http://127.0.0.1:@PORT@/arc/groups/index.html',
   '<h1>(.*?)</h1>|<a class="group" href="([^"]+)">(.*?)</a>',
   '<a class="list" href="([^"]+)">(.*?)</a>', '', '', '', '');

INSERT INTO content_conf
  (forum_url, template, add_start, add_end, delete_start, delete_end, page_start, page_end,
   page_href_start, page_href_end)
VALUES
  ('http://127.0.0.1:@PORT@/arc', 'classic.htm', '<div id="mail">', '</div>', '', '', '', '', '', '');
)sql";

std::string WithPort(std::string text, int port)
{
    const std::string mark = "@PORT@";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
        text.replace(at, mark.size(), std::to_string(port));
    return text;
}

// A home started once and closed, then the site's rows added as the guide says.
void AddSiteToHome(JourneyHome& home, const std::string& sql)
{
    const fs::path confDb = home.Path() / "database" / "conf" / "conf.db";
    {
        ProgramRun run(home);
        ASSERT_TRUE(test::WaitForDemoBoards(run));
        run.Close();
    }
    const fs::path file = home.Path() / "my-forum.sql";
    ASSERT_TRUE(WriteFileAtomic(file, WithPort(sql, home.forum.Port()), 0644, true));
    const std::string command = "sqlite3 '" + confDb.string() + "' < '" + file.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

Json::Value Answer(const std::string& path, const std::string& query, const std::string& body)
{
    Json::Value route;
    route["path"] = path;
    route["query"] = query; // exact: "" is a request without a query
    route["body"] = "<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>";
    return route;
}

std::string MailRow(const std::string& url, const std::string& subject, const std::string& from, const std::string& date)
{
    return "<li><a href=\"" + url + "\">" + subject + "</a> <em>" + from + "</em> <span>" + date + "</span></li>\n";
}

std::string LedgerPages()
{
    Json::Value script;
    auto& routes = script["routes"];
    routes.append(Answer("/arc/groups/index.html", "",
                         "<a class=\"group\" href=\"dev.html\">开发</a> <a class=\"group\" href=\"users.html\">用户</a>"));
    routes.append(Answer("/arc/groups/dev.html", "", "<a class=\"list\" href=\"/arc/dev/latest\">devel 邮件</a>"));
    routes.append(Answer("/arc/groups/users.html", "", "<a class=\"list\" href=\"/arc/users/latest\">users 邮件</a>"));
    routes.append(Answer("/arc/dev/latest", "",
                         "<ul>" + MailRow("/arc/dev/msg/3.html", "Build &amp; test", "alice", "2026-3-5 9:07") +
                             "</ul><a rel=\"next\" href=\"?page=2\">older</a>"));
    routes.append(Answer("/arc/dev/latest", "page=2",
                         "<ul>" + MailRow("/arc/dev/msg/2.html", "Second page", "bob", "2026-3-4 8:00") +
                             "</ul><a rel=\"next\" href=\"mail3.html?from=2&amp;sort=date\">older</a>"));
    routes.append(Answer("/arc/dev/mail3.html", "from=2&sort=date",
                         "<ul>" + MailRow("/arc/dev/msg/1.html", "Third page", "carol", "2026-3-3 7:00") + "</ul>"));
    return Json::writeString(Json::StreamWriterBuilder(), script);
}

std::vector<std::pair<std::string, std::string>> StoredTopics(const JourneyHome& home, int board)
{
    std::vector<std::pair<std::string, std::string>> rows;
    Database data;
    if (!data.Open(test::DataDb(home)))
        return rows;
    Query q = data.ExecQuery("SELECT Url, Title FROM topic_cache WHERE BoardID = ? ORDER BY DateTime DESC;", {board});
    for (; q.Ok() && !q.Eof(); q.NextRow())
        rows.emplace_back(q.GetStringField(0), q.GetStringField(1));
    return rows;
}

TEST(OwnRulesJourney, RelativeNextLinksAndAMapOfLinkedGroupPagesAreReadAsABrowserReadsThem)
{
    JourneyHome home;
    ASSERT_TRUE(home.forum.Script(LedgerPages()));
    AddSiteToHome(home, kLedgerSql);
    ProgramRun run(home);

    // The map page names no group of its own: every group is a linked page, the first one too.
    const int board = ChooseBoardInConfiguration(run, 4, "devel 邮件");
    ASSERT_NE(board, 0) << "the first linked group's page was never read";
    EXPECT_EQ(home.forum.Log("/arc/groups/dev.html").size(), 1u);
    EXPECT_EQ(home.forum.Log("/arc/groups/users.html").size(), 1u);
    ASSERT_TRUE(WaitFor([&] { return run.BoardNode(board) && run.PageNodeAttr(run.BoardNode(board), "type") == "leaf"; },
                        kJourneyWaitMs));

    // The three list pages, each found by the link of the one before, resolved against its page.
    ASSERT_TRUE(run.ShowBoard(board));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 3u; }, kJourneyWaitMs)) << run.TopicRows().size();
    // (The links read from the host's root would have asked for "/?page=2" and "/mail3.html".)
    std::vector<std::string> asked;
    for (const auto& request : home.forum.Log())
        if (request.strPath.rfind("/arc/dev/", 0) == 0 || request.strPath == "/mail3.html" || request.strTarget == "/?page=2")
            asked.push_back(request.strTarget);
    EXPECT_EQ(asked, (std::vector<std::string>{"/arc/dev/latest", "/arc/dev/latest?page=2",
                                               "/arc/dev/mail3.html?from=2&sort=date"}));
    EXPECT_EQ(StoredTopics(home, board), (std::vector<std::pair<std::string, std::string>>{
                                             {"/arc/dev/msg/3.html", "Build & test"},
                                             {"/arc/dev/msg/2.html", "Second page"},
                                             {"/arc/dev/msg/1.html", "Third page"}}));
    EXPECT_FALSE(fs::exists(home.Path() / "log" / ("RegexErrorBoardID" + std::to_string(board) + ".html")));
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// Slip 错字坛: a row whose topic filter misses a ")" and whose ranking pattern is unbalanced too.
constexpr char kSlipSql[] = R"sql(INSERT INTO topic_conf
  (bbs_id, name, forum_url, bbs_host2, login_url, need_login, class, filter, page_num, page_type, page_inf)
VALUES
  (4, 'Slip 错字坛', 'http://127.0.0.1:@PORT@/slip', '', '', 0, 102534,
   '<li><a href="([^"]+)">(.*?</a> <em>(.*?)</em> <span>(.*?)</span></li>', 1, 0, '');

INSERT INTO board_conf
  (bbs_id, map_update, map_group_class, map_url, map_group_inf, map_item_inf, map_reserve,
   top_url, top_range, top_inf)
VALUES
  (4, 1, 0, 'http://127.0.0.1:@PORT@/slip/map.html', '<dl><dt>(.*?)</dt><dd>(.*?)</dd></dl>',
   '<a href="([^"]+)">(.*?)</a>', '', '', '', '<li v="([^"]+)">(.*?</li>');
)sql";

TEST(OwnRulesJourney, AnExpressionThatCannotBeCompiledIsToldWithItsColumnAndReason)
{
    JourneyHome home;
    Json::Value script;
    script["routes"].append(Answer("/slip/map.html", "", "<dl><dt>闲谈</dt><dd><a href=\"/slip/list\">茶馆</a></dd></dl>"));
    script["routes"].append(Answer("/slip/list", "", "<ul>" + MailRow("/slip/t/1", "一帖", "甲", "2026-3-5") + "</ul>"));
    ASSERT_TRUE(home.forum.ScriptJson(script));
    AddSiteToHome(home, kSlipSql);
    ProgramRun run(home);

    // The board map is read; the ranking pattern that cannot be used is told above the tree.
    int board = 0;
    QString told;
    test::WithBoardConfiguration(run, 4, [&](CBoardConfDlg& dlg) {
        EXPECT_TRUE(WaitFor([&] {
            told = run.Js(*dlg.View(), QStringLiteral("document.getElementById('rule_problems').textContent")).toString();
            return !told.isEmpty();
        }, kJourneyWaitMs));
        if (const BoardNode* node = dlg.SiteTree(4) ? dlg.SiteTree(4)->FindBoardByName("茶馆") : nullptr) {
            board = node->nBoardId;
            run.Js(*dlg.View(), QStringLiteral("document.querySelector('li.leaf[boardid=\"%1\"] .label').click()").arg(board));
            EXPECT_TRUE(WaitFor([&] { return !dlg.PendingChanges().empty(); }, kJourneyWaitMs));
        }
        return QStringLiteral("WIN_OK");
    });
    EXPECT_EQ(told.toStdString(), "站点 4 的表达式 board_conf.top_inf 无法使用：missing closing parenthesis at offset 25");
    ASSERT_NE(board, 0);
    ASSERT_TRUE(WaitFor([&] { return run.BoardNode(board) && run.PageNodeAttr(run.BoardNode(board), "type") == "leaf"; },
                        kJourneyWaitMs));

    // The board double-clicked: the notice says which expression of the site cannot be used and
    // why, below its own text; nothing was asked of the forum, and no page is kept for the filter.
    run.MouseOnNode(run.BoardNode(board), "dblclick");
    ASSERT_TRUE(WaitFor([&] { return !run.boxes.empty(); }, kJourneyWaitMs));
    EXPECT_EQ(run.boxes.front(), "获取最新帖子失败，原因:网络连接失败或论坛已经改版...\n站点 4（" + run.Url("/slip") +
                                     "）的表达式 topic_conf.filter 无法使用：missing closing parenthesis at offset 69");
    EXPECT_TRUE(home.forum.Log("/slip/list").empty());
    EXPECT_FALSE(fs::exists(home.Path() / "log" / ("RegexErrorBoardID" + std::to_string(board) + ".html")));
}

} // namespace
} // namespace palaver
