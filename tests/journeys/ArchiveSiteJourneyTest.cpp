// A site of the user's own, added as docs/own-forum.md says, in the shape of a mail archive that a
// web framework serves: UTF-8 pages, thread addresses that end in "/", one list page of 73 threads.
// The journeys read its board with the forum up and down, and count what opening its threads asks
// of the forum.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "FileUtil.h"
#include "BusyCacheFolders.h"
#include "HTMLTopicView.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

constexpr int kSite = 4;
constexpr int kThreads = 73;
constexpr char kBoardName[] = "开发者";

// The archive's rows in conf.db; @PORT@ is the fake forum's port. Five captures: address, title,
// author, replies, date (no read count: class digit 4 names the capture the pattern lacks).
constexpr char kArchiveSql[] = R"sql(INSERT INTO topic_conf
  (bbs_id, name, forum_url, bbs_host2, login_url, need_login, class, filter, page_num, page_type, page_inf)
VALUES
  (4, 'Ledger 邮件归档', 'http://127.0.0.1:@PORT@/ledger', '', '', 0, 102354,
   '<tr class="thread"><td><a href="([^"]+)">(.*?)</a></td><td>(.*?)</td><td>(\d+)</td><td>(.*?)</td></tr>',
   1, 2, '');
INSERT INTO board_conf
  (bbs_id, map_update, map_group_class, map_url, map_group_inf, map_item_inf, map_reserve,
   top_url, top_range, top_inf)
VALUES
  (4, 1, 0, 'http://127.0.0.1:@PORT@/ledger/lists/', '<dl><dt>(.*?)</dt><dd>(.*?)</dd></dl>',
   '<a href="([^"]+)">(.*?)</a>', '', '', '', '');
INSERT INTO content_conf
  (forum_url, template, add_start, add_end, delete_start, delete_end, page_start, page_end,
   page_href_start, page_href_end)
VALUES
  ('http://127.0.0.1:@PORT@/ledger', 'classic.htm', '<section id="thread">', '</section>',
   '<div class="promo">', '<!--/promo-->', '', '', '', '');
)sql";

std::string ThreadPath(int n)
{
    return "/ledger/list/dev/thread/T" + std::to_string(100 + n) + "/";
}

std::string Html(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + body +
           "</body></html>";
}

// The archive: its list of lists, the board's one list page (threads 1..73, newest first; pairs of
// threads share a minute) and every thread page; every third thread shows a picture.
Json::Value ArchiveScript()
{
    Json::Value script;
    auto page = [&](const std::string& path, const std::string& body) {
        Json::Value route;
        route["path"] = path;
        route["body"] = body;
        script["routes"].append(route);
    };
    page("/ledger/lists/", Html("Lists", "<dl><dt>项目</dt><dd><a href=\"/ledger/list/dev/latest\">开发者</a></dd></dl>"));
    std::string rows;
    for (int n = 1; n <= kThreads; ++n) {
        const int minute = 59 - (n - 1) / 2;
        rows += "<tr class=\"thread\"><td><a href=\"" + ThreadPath(n) + "\">线程 " + std::to_string(n) + " &amp; 回复</a></td><td>作者" +
                std::to_string(n % 7) + "</td><td>" + std::to_string(n % 5) + "</td><td>2026-3-5 10:" +
                (minute < 10 ? "0" : "") + std::to_string(minute) + "</td></tr>\n";
        const std::string picture = n % 3 == 0 ? "<img src=\"/ledger/static/pic" + std::to_string(n) + ".png\">" : "";
        page(ThreadPath(n), Html("线程 " + std::to_string(n),
                                 "<nav>导航</nav><section id=\"thread\"><article><p>第一封信 " + std::to_string(n) + "</p>" +
                                     picture + "</article><div class=\"promo\">广告</div><!--/promo--></section>"));
    }
    page("/ledger/list/dev/latest", Html("开发者", "<table>\n" + rows + "</table>"));
    Json::Value picture;
    picture["prefix"] = "/ledger/static/";
    picture["content_type"] = "image/png";
    picture["encoding"] = "base64";
    picture["body"] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
    script["routes"].append(picture);
    return script;
}

// A home started once and closed, the archive added to its conf.db with the guide's command and
// served by its forum.
void AddArchive(JourneyHome& home)
{
    {
        ProgramRun run(home);
        ASSERT_TRUE(test::WaitForDemoBoards(run));
        run.Close();
    }
    const fs::path confDb = home.Path() / "database" / "conf" / "conf.db";
    const fs::path sql = home.Path() / "archive.sql";
    const QString rows = QString::fromUtf8(kArchiveSql).replace(QStringLiteral("@PORT@"), QString::number(home.forum.Port()));
    ASSERT_TRUE(WriteFileAtomic(sql, rows.toStdString(), 0644, true));
    const std::string command = "sqlite3 '" + confDb.string() + "' < '" + sql.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(home.forum.ScriptJson(ArchiveScript()));
}

int TotalPages(ProgramRun& run)
{
    return run.Js(run.Topics(), QStringLiteral("document.getElementById('total_num').textContent")).toInt();
}

// The archive's board chosen in the forum configuration dialog and shown with its threads, once its
// list page has been read (its 73 threads make three pages).
int ShowArchiveBoard(ProgramRun& run)
{
    const int board = test::ChooseBoardInConfiguration(run, kSite, kBoardName);
    EXPECT_NE(board, 0);
    if (board == 0)
        return 0;
    EXPECT_TRUE(WaitFor([&] { return run.BoardNode(board) && run.PageNodeAttr(run.BoardNode(board), "type") == "leaf"; },
                        kJourneyWaitMs));
    EXPECT_TRUE(run.ShowBoard(board));
    EXPECT_TRUE(WaitFor([&] { return TotalPages(run) == 3; }, kJourneyWaitMs)) << TotalPages(run);
    return board;
}

int ShownPage(ProgramRun& run)
{
    return run.Js(run.Topics(), QStringLiteral("document.getElementById('page_num').value")).toInt();
}

// The rows of the page once the list is not being read and the page drew all the view sent it.
std::vector<std::string> SettledRows(ProgramRun& run)
{
    EXPECT_TRUE(WaitFor([&] {
        return !run.Topics().IsListLoading() &&
               run.Js(run.Topics(), QStringLiteral("PalaverView.lastPatch()")).toLongLong() >= run.Topics().LastPatchNumber();
    }, kJourneyWaitMs));
    return run.TopicRows();
}

void GoToFirstPage(ProgramRun& run)
{
    run.Js(run.Topics(), QStringLiteral("document.getElementById('first_page').click()"));
    EXPECT_TRUE(WaitFor([&] { return ShownPage(run) == 1 && run.Topics().CurrentPage() == 1; }, kJourneyWaitMs));
    SettledRows(run);
}

// Every page of the list, walked from page 1 with 下页 (byButton) or by typing each page's number.
std::vector<std::vector<std::string>> WalkPages(ProgramRun& run, bool byButton)
{
    std::vector<std::vector<std::string>> pages;
    const int total = TotalPages(run);
    for (int n = 1; n <= total; ++n) {
        if (n > 1) {
            if (byButton)
                run.Js(run.Topics(), QStringLiteral("document.getElementById('next_page').click()"));
            else
                run.Js(run.Topics(), QStringLiteral("var e=document.getElementById('page_num'); e.value='%1';"
                                                    " e.dispatchEvent(new Event('change'));").arg(n));
            EXPECT_TRUE(WaitFor([&] { return ShownPage(run) == n && run.Topics().CurrentPage() == n; }, kJourneyWaitMs))
                << "page " << n;
        }
        pages.push_back(SettledRows(run));
    }
    return pages;
}

// How often each row was met over the pages.
std::map<std::string, int> Tally(const std::vector<std::vector<std::string>>& pages)
{
    std::map<std::string, int> seen;
    for (const auto& page : pages)
        for (const std::string& row : page)
            ++seen[row];
    return seen;
}

// The board read with the forum up, six of its threads opened, the forum gone, the board
// double-clicked and the failure box answered: every thread is listed on exactly one page, whether
// the pages are walked with 下页 or by typing their numbers, as with the forum up.
TEST(ArchiveSiteJourney, ABoardShownWhileItsForumIsDownListsEveryThreadOnce)
{
    JourneyHome home;
    AddArchive(home);
    ProgramRun run(home);
    const int board = ShowArchiveBoard(run);
    ASSERT_NE(board, 0);

    std::set<std::string> threads;
    for (int n = 1; n <= kThreads; ++n)
        threads.insert(ThreadPath(n));
    auto expectEveryThreadOnce = [&](const std::vector<std::vector<std::string>>& pages, const char* how) {
        std::vector<size_t> sizes;
        for (const auto& page : pages)
            sizes.push_back(page.size());
        EXPECT_EQ(sizes, (std::vector<size_t>{36, 36, 1})) << how;
        std::set<std::string> seen;
        for (const auto& [url, times] : Tally(pages)) {
            EXPECT_EQ(times, 1) << url << " " << how;
            seen.insert(url);
        }
        EXPECT_EQ(seen, threads) << how;
    };
    expectEveryThreadOnce(WalkPages(run, true), "forum up, 下页");

    // Six threads of the first page read.
    GoToFirstPage(run);
    for (int n : {2, 3, 5, 8, 13, 21})
        ASSERT_GE(test::OpenTopic(run, ThreadPath(n)), 0) << n;
    ASSERT_TRUE(WaitFor([&] {
        return test::CountRows(test::DataDb(home), "SELECT count(*) FROM topic_cache WHERE BoardID = ? AND ReadFlag = 1;",
                               {board}) == 6;
    }, kJourneyWaitMs));

    home.forum.Stop();
    run.boxes.clear();
    run.MouseOnNode(run.BoardNode(board), "dblclick");
    ASSERT_TRUE(WaitFor([&] {
        return std::find(run.boxes.begin(), run.boxes.end(), "获取最新帖子失败，原因:网络连接失败或论坛已经改版...") !=
               run.boxes.end();
    }, kJourneyWaitMs));
    SettledRows(run);
    EXPECT_EQ(TotalPages(run), 3);
    EXPECT_EQ(ShownPage(run), 1);
    expectEveryThreadOnce(WalkPages(run, true), "forum down, 下页");
    GoToFirstPage(run);
    expectEveryThreadOnce(WalkPages(run, false), "forum down, typed page numbers");
}

// Opening a thread asks the forum for its page once: clicked once or double-clicked (the second
// click comes while the first one's page is still on its way), with and without a picture; opened
// again from its good offline copy, it asks for nothing.
TEST(ArchiveSiteJourney, OpeningAThreadAsksTheForumForItsPageOnce)
{
    JourneyHome home;
    AddArchive(home);
    ProgramRun run(home);
    const int board = ShowArchiveBoard(run);
    ASSERT_NE(board, 0);

    struct Open
    {
        int thread;
        bool bDoubleClick;
    };
    const Open opens[] = {{1, false}, {3, false}, {2, true}, {6, true}}; // threads 3 and 6 show a picture
    // The double-clicked threads answer after a while, as a busy server does.
    Json::Value slow = ArchiveScript();
    Json::Value script;
    for (const Open& open : opens)
        for (Json::Value route : slow["routes"])
            if (open.bDoubleClick && route["path"].asString() == ThreadPath(open.thread)) {
                route["delay"] = 1.0;
                script["routes"].append(route);
            }
    ASSERT_TRUE(home.forum.ScriptJson(script));

    // The thread's page shown in front, and no read of it queued or running any more.
    auto opened = [&](int n) {
        const int tab = test::OpenTopic(run, ThreadPath(n));
        EXPECT_GE(tab, 0) << n;
        EXPECT_TRUE(run.TabText(tab).contains(QStringLiteral("第一封信 %1").arg(n))) << run.TabText(tab).toStdString();
        const TopicRow* row = run.Topics().Rows().Find(ThreadPath(n));
        EXPECT_NE(row, nullptr) << n;
        const std::string folder = row ? PageFolderOf(row->strLocal) : std::string();
        EXPECT_TRUE(WaitFor([&] { return !folder.empty() && !run.Topics().BusyFolders().IsBusy(folder); },
                            kJourneyWaitMs))
            << n;
    };
    for (const Open& open : opens) {
        if (open.bDoubleClick)
            run.ClickTopicRow(ThreadPath(open.thread)); // the first click of two; OpenTopic makes the second
        opened(open.thread);
        EXPECT_EQ(home.forum.Log(ThreadPath(open.thread)).size(), 1u)
            << "thread " << open.thread << (open.bDoubleClick ? " double-clicked" : " clicked");
    }
    EXPECT_EQ(home.forum.Log("/ledger/static/pic3.png").size() + home.forum.Log("/ledger/static/pic6.png").size(), 2u);

    // Opened again from their good copies: nothing asked.
    for (const Open& open : opens) {
        opened(open.thread);
        EXPECT_EQ(home.forum.Log(ThreadPath(open.thread)).size(), 1u) << "thread " << open.thread << " opened again";
    }
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

} // namespace
} // namespace palaver
