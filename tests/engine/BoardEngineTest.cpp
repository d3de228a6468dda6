/*
 * Runs CBoardEngine against a scripted local web server and a real SQL database, then compares
 * what it requested, reported and stored with exact expectations. A test builds an EngineWorld,
 * scripts the server's pages, makes the engine, adds a site and a board on it, and then fetches.
 * FetchBoard works in the calling thread, so its effects can be checked at once; the reader tests
 * start a thread per board and have to wait for the request log, the message sink or the thread id
 * to change. The shown board's id, the refusal of thread starts, the write failure notifier and
 * the cookie store outlive a single world, so tests that change them put them back.
 */
#include "BoardEngine.h"

#include "EngineTestSupport.h"
#include "Charset.h"
#include "DatabaseFailures.h"
#include "FileUtil.h"
#include "Messages.h"
#include "ThreadUtil.h"
#include "TopicList.h"
#include "W3Share.h"
#include "WriteFailures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace palaver;
using namespace palaver::test;
using namespace std::chrono_literals;

namespace {

// Keeps the order of the log, so a comparison with the expected list checks the sequence and the
// number of requests as well as their addresses.
std::vector<std::string> Targets(const std::vector<LoggedRequest>& log)
{
    std::vector<std::string> targets;
    for (const LoggedRequest& r : log)
        targets.push_back(r.strTarget);
    return targets;
}

// The message carries the board in wParam and the page number in lParam. Messages of other boards
// or kinds are dropped, so a board read in three pages gives {1, 2, 3}.
std::vector<intptr_t> PageReadParams(RecordingSink& sink, int board_id)
{
    std::vector<intptr_t> pages;
    for (const Message& m : sink.TakeAll())
        if (m.id == WM_BOARD_PAGE_READ && m.wParam == board_id)
            pages.push_back(m.lParam);
    return pages;
}

// ---------------------------------------------------------------------------------------------
// One fetch per paging type: the exact requests, the progress messages and the rows stored.

struct FetchCase
{
    // Printed when a check fails, since the rows share one test body.
    const char* name;
    int bbs_id;
    std::string boardUrl;
    // Pages the server knows for this row; an address that is not among them fails, which is how
    // the failure rows are made.
    std::vector<Json::Value> routes;
    int result;
    // Path and query only, in the order expected, including the request for a page that then
    // fails.
    std::vector<std::string> requests;
    // Numbers of the pages reported as read. A page that fails is requested but not reported, so
    // this list can be shorter than requests.
    std::vector<intptr_t> pageMessages;
    // Rows of the board after the fetch, summed over the pages that could be read.
    int storedRows;
};

std::vector<FetchCase> FetchCases()
{
    // Each page gets its own address prefix, so no topic of one page counts as a repeat of
    // another: three classic pages of 20 store 60 rows, two modern ones of 10 store 20.
    const auto p1 = MakeRows("/classic/thread-1-", 20, 20);
    const auto p2 = MakeRows("/classic/thread-2-", 20, 18);
    const auto p3 = MakeRows("/classic/thread-3-", 20, 16);
    const auto m1 = MakeRows("/modern/t?id=1", 10, 20);
    const auto m2 = MakeRows("/modern/t?id=2", 10, 18);
    const auto s1 = MakeRows("/single/p", 7, 20);
    // The page_type 1 rows differ in how the next link is written. On /modern/arc/list,
    // "?board=7&amp;page=2" keeps the path and has its entity decoded, giving
    // /modern/arc/list?board=7&page=2. On /modern/arc/mail.html, "mail2.html" replaces only the
    // last part of the path. The last two rows set the two failure codes apart: forum-8 fails on
    // page 1 and stores nothing, forum-9 fails on page 2 and keeps its 5 rows.
    return {
        {"page_type 0 puts the number into the address", 1, "/classic/forum-7.html",
         {PageRoute("/classic/forum-7.html", ClassicPage(p1), "gbk"),
          PageRoute("/classic/forum-7-p2.html", ClassicPage(p2), "gbk"),
          PageRoute("/classic/forum-7-p3.html", ClassicPage(p3), "gbk")},
         kFetchDone,
         {"/classic/forum-7.html", "/classic/forum-7-p2.html", "/classic/forum-7-p3.html"},
         {1, 2, 3},
         60},
        {"page_type 1 follows the link cut from the page", 2, "/modern/list?board=4",
         {PageRoute("/modern/list", ModernPage(m1, "/modern/list?board=4&page=2"), "utf-8", "board=4"),
          PageRoute("/modern/list", ModernPage(m2, ""), "utf-8", "board=4&page=2")},
         kFetchDone,
         {"/modern/list?board=4", "/modern/list?board=4&page=2"},
         {1, 2},
         20},
        {"page_type 1 with the whole address of the site's next page", 2, "/modern/list?board=5",
         {[&] {
              Json::Value r = PageRoute("/modern/list", ModernPage(m1, "{base}/modern/list?board=5&page=2"), "utf-8",
                                        "board=5");
              // The {base} in the next link stands for the server's own address, and this flag has
              // it filled in. The request expected in the log is still just the path and query.
              r["template"] = true;
              return r;
          }(),
          PageRoute("/modern/list", ModernPage(m2, ""), "utf-8", "board=5&page=2")},
         kFetchDone,
         {"/modern/list?board=5", "/modern/list?board=5&page=2"},
         {1, 2},
         20},
        {"page_type 1 with a next link relative to the list page", 2, "/modern/arc/list?board=7",
         {PageRoute("/modern/arc/list", ModernPage(m1, "?board=7&amp;page=2"), "utf-8", "board=7"),
          PageRoute("/modern/arc/list", ModernPage(m2, ""), "utf-8", "board=7&page=2")},
         kFetchDone,
         {"/modern/arc/list?board=7", "/modern/arc/list?board=7&page=2"},
         {1, 2},
         20},
        {"page_type 1 with a next file in the list page's folder", 2, "/modern/arc/mail.html",
         {PageRoute("/modern/arc/mail.html", ModernPage(m1, "mail2.html"), "utf-8"),
          PageRoute("/modern/arc/mail2.html", ModernPage(m2, ""), "utf-8")},
         kFetchDone,
         {"/modern/arc/mail.html", "/modern/arc/mail2.html"},
         {1, 2},
         20},
        {"page_type 2 reads one address", 3, "/single/list.asp?b=1",
         {PageRoute("/single/list.asp", SinglePage(s1), "gbk")},
         kFetchDone,
         {"/single/list.asp?b=1"},
         {1},
         7},
        {"first page failing is a failure of the fetch", 1, "/classic/forum-8.html", {}, kFetchFirstPageFailed,
         {"/classic/forum-8.html"}, {}, 0},
        {"a later page failing keeps the pages before", 1, "/classic/forum-9.html",
         {PageRoute("/classic/forum-9.html", ClassicPage(MakeRows("/classic/t9-", 5)), "gbk")},
         kFetchLaterPageFailed,
         {"/classic/forum-9.html", "/classic/forum-9-p2.html"},
         {1},
         5},
    };
}

TEST(BoardFetch, RequestsStoresAndReportsPerPagingType)
{
    for (const FetchCase& c : FetchCases()) {
        // A new world per row keeps the request log, the messages and the stored rows of one case
        // out of the next.
        EngineWorld world;
        Json::Value script;
        for (const Json::Value& r : c.routes)
            script["routes"].append(r);
        // Without routes the script would be an empty JSON value, so nothing is sent and the
        // server simply knows no page for this row.
        if (!c.routes.empty()) {
            ASSERT_TRUE(world.forum.ScriptJson(script)) << c.name;
        }
        CBoardEngine& engine = world.MakeEngine();
        ForumSiteInfo* site = world.AddSite(c.bbs_id);
        // The board id follows from the site: site 2 gives board 42. Keeping the two numbers
        // different shows up a mix-up of site and board ids in the messages or rows.
        BoardThreadInfo* board = world.AddBoard(site, 40 + c.bbs_id, c.boardUrl);

        EXPECT_EQ(engine.FetchBoard(*board), c.result) << "row: " << c.name;
        EXPECT_EQ(Targets(world.forum.Log()), c.requests) << "row: " << c.name;
        EXPECT_EQ(PageReadParams(*world.sink, board->board_id), c.pageMessages) << "row: " << c.name;
        EXPECT_EQ(world.CountRows("BoardID = ?", {board->board_id}), c.storedRows) << "row: " << c.name;
    }
}

// A later page that finds no row is kept for the user to compare with the filter, unless it was
// answered from another address (the site's front page): that is no page of the board.
TEST(BoardFetch, ALaterPageRedirectedElsewhereIsNotKeptAsTheFiltersFailure)
{
    // Both passes serve a second page with the same text and no topic in it; only the address that
    // finally answers differs.
    for (const bool redirected : {true, false}) {
        SCOPED_TRACE(redirected ? "redirected" : "answered");
        EngineWorld world;
        Json::Value script;
        script["routes"].append(PageRoute("/modern/list", ModernPage(MakeRows("/modern/t?id=1", 10, 20), "?board=8&page=2"),
                                          "utf-8", "board=8"));
        Json::Value second = PageRoute("/modern/list", "<html>首页</html>", "utf-8", "board=8&page=2");
        // The request for page 2 is sent on to /modern/, which is scripted below, so the redirect
        // ends in a proper answer and not in a missing page.
        if (redirected)
            second["redirect"] = "/modern/";
        script["routes"].append(second);
        script["routes"].append(PageRoute("/modern/", "<html>首页</html>", "utf-8"));
        ASSERT_TRUE(world.forum.ScriptJson(script));
        CBoardEngine& engine = world.MakeEngine();
        BoardThreadInfo* board = world.AddBoard(world.AddSite(2), 48, "/modern/list?board=8");

        EXPECT_EQ(engine.FetchBoard(*board), kFetchLaterPageFailed);
        // The 10 topics of page 1 stay stored in both passes, whatever becomes of page 2.
        EXPECT_EQ(world.CountRows("BoardID = 48"), 10);
        // The kept page is named after the board id. It must exist when the board's own address
        // gave the odd page, and must not when the answer came from elsewhere.
        EXPECT_EQ(std::filesystem::exists(world.home / "log/RegexErrorBoardID48.html"), !redirected);
    }
}

// A next link may name a different host and port. The fetch has to go there for page 2 instead of
// applying the path to the site's own server.
TEST(BoardFetch, NextPageOnAnotherServerIsReadThere)
{
    EngineWorld world;
    FakeForum other;
    ASSERT_TRUE(other.Running());
    // The server's address is only known once it runs, so the link is put together here and not
    // written out as a constant.
    const std::string next = other.BaseUrl() + "/modern/list?board=6&page=2";
    Json::Value first;
    first["routes"].append(
        PageRoute("/modern/list", ModernPage(MakeRows("/modern/t?id=1", 10, 20), next), "utf-8", "board=6"));
    ASSERT_TRUE(world.forum.ScriptJson(first));
    Json::Value second;
    second["routes"].append(
        PageRoute("/modern/list", ModernPage(MakeRows("/modern/t?id=2", 10, 18), ""), "utf-8", "board=6&page=2"));
    ASSERT_TRUE(other.ScriptJson(second));
    CBoardEngine& engine = world.MakeEngine();
    BoardThreadInfo* board = world.AddBoard(world.AddSite(2), 46, "/modern/list?board=6");

    EXPECT_EQ(engine.FetchBoard(*board), kFetchDone);
    // Each server must have seen exactly its own page. Asking the first one for page 2 would add a
    // second target here.
    EXPECT_EQ(Targets(world.forum.Log()), std::vector<std::string>{"/modern/list?board=6"});
    EXPECT_EQ(Targets(other.Log()), std::vector<std::string>{"/modern/list?board=6&page=2"});
    EXPECT_EQ(world.CountRows("BoardID = 46"), 20);
}

// One and the same topic is served in three page layouts and two encodings, and must end up in the
// database with the same text, author, address and time.
TEST(BoardFetch, StoresTheFieldsOfEachSiteLayout)
{
    EngineWorld world;
    // As the sites escape them; a reference to a character GBK lacks also comes through the GBK pages.
    const std::vector<ListRow> rows = {
        {"/x/1.html", "<b>你好</b>&nbsp;世界 &lt;b&gt;Q&amp;A caf&eacute; &#128512;", "Dave O&#x27;Neil 张三", 12, 345, "3-14 9:05"}};
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-1.html", ClassicPage(rows), "gbk"));
    script["routes"].append(PageRoute("/modern/list", ModernPage(rows, ""), "utf-8", "board=2"));
    script["routes"].append(PageRoute("/single/list.asp", SinglePage(rows), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    CBoardEngine& engine = world.MakeEngine();

    // The third layout expects 999999 for both counts although the row holds 12 and 345; the other
    // two layouts deliver the real numbers.
    const struct { int bbs_id; std::string url; std::string replies; std::string reads; } cases[] = {
        {1, "/classic/forum-1.html", "12", "345"}, {2, "/modern/list?board=2", "12", "345"}, {3, "/single/list.asp", "999999", "999999"}};
    int board_id = 100;
    for (const auto& c : cases) {
        ForumSiteInfo* site = world.AddSite(c.bbs_id);
        // Limits the fetch to the single page scripted for each site.
        site->page_num = 1;
        BoardThreadInfo* board = world.AddBoard(site, ++board_id, c.url);
        // The three sites list the same topic address, /x/1.html. Emptying the table makes each
        // layout store its row afresh instead of meeting the one left by the site before.
        world.DataDb().ExecDML("DELETE FROM topic_cache;");
        engine.FetchBoard(*board);
        const std::string where = " FROM topic_cache WHERE BoardID = ?;";
        // Tags have to be removed before entities are decoded: <b>你好</b> loses its tags, while
        // &lt;b&gt; turns into a literal <b> that stays. In the other order the literal one would
        // be stripped as well. The &nbsp; becomes an ordinary space.
        EXPECT_EQ(world.Text("SELECT Title AS v" + where, {board_id}), "你好 世界 <b>Q&A café 😀") << "site " << c.bbs_id;
        EXPECT_EQ(world.Text("SELECT Author AS v" + where, {board_id}), "Dave O'Neil 张三") << "site " << c.bbs_id;
        EXPECT_EQ(world.Text("SELECT Url AS v" + where, {board_id}), "/x/1.html") << "site " << c.bbs_id;
        // The page shows "3-14 9:05". The stored form has a year, two-digit fields and 59 as the
        // seconds, so that times compare correctly as plain text.
        EXPECT_EQ(world.Text("SELECT DateTime AS v" + where, {board_id}), "2010-03-14 09:05:59") << "site " << c.bbs_id;
        EXPECT_EQ(world.Text("SELECT CAST(ReplyCount AS TEXT) AS v" + where, {board_id}), c.replies) << "site " << c.bbs_id;
        EXPECT_EQ(world.Text("SELECT CAST(ReadCount AS TEXT) AS v" + where, {board_id}), c.reads) << "site " << c.bbs_id;
        // The site's forum_url is stored beside the relative Url, which alone would not tell on
        // which site the topic is.
        EXPECT_EQ(world.Text("SELECT Host AS v" + where, {board_id}), site->forum_url) << "site " << c.bbs_id;
    }
}

// A page that arrives well but holds no topic counts as a failed first page, and its body is kept
// in the log folder under the board's id.
TEST(BoardFetch, UnparsablePageIsLoggedAndFails)
{
    EngineWorld world;
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-5.html", "<html>请先登录</html>", "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    CBoardEngine& engine = world.MakeEngine();
    BoardThreadInfo* board = world.AddBoard(world.AddSite(1), 5, "/classic/forum-5.html");

    EXPECT_EQ(engine.FetchBoard(*board), kFetchFirstPageFailed);
    const auto saved = ReadFileBytes(world.home / "log/RegexErrorBoardID5.html");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, Utf8ToGbk("<html>请先登录</html>")); // the bytes as received

}

// A site whose expressions cannot be used fails before any request, with the column, the site and
// PCRE2's reason: nothing on the page is to blame, so no page is kept for it either.
TEST(BoardFetch, AnExpressionThatCannotBeCompiledIsNamedWithItsReason)
{
    EngineWorld world;
    CBoardEngine& engine = world.MakeEngine();
    const struct
    {
        // Each row breaks the filter, the next-page expression or both. The expected parts are
        // searched separately, so the test does not fix the whole wording.
        const char* name;
        std::string filter;
        int page_type;
        std::string page_inf;
        // In the first row the offset 4 is the end of "(<tr", where the closing parenthesis is
        // missed. The row with both faults also wants a line break, as two complaints are joined
        // in one text. PCRE2 itself accepts an empty pattern, so the empty filter needs a refusal
        // of its own.
        std::vector<std::string> told;
    } cases[] = {
        {"filter", "(<tr", 0, "_", {"topic_conf.filter", "missing closing parenthesis at offset 4"}},
        {"next link", "<tr>(.*?)</tr>", 1, "<a href=\"([^\"]+)\">[next", {"topic_conf.page_inf", "missing terminating ]"}},
        {"both", "a)", 1, "(?<", {"topic_conf.filter", "\n", "topic_conf.page_inf"}},
        {"empty filter", "", 0, "", {"topic_conf.filter", "empty"}},
    };
    int id = 60;
    for (const auto& c : cases) {
        ForumSiteInfo* site = world.AddSite(1);
        site->filter = c.filter;
        site->page_type = c.page_type;
        site->page_inf = c.page_inf;
        // Ids run from 61 to 64, so each row would have its own kept page and the check for a
        // missing file cannot be confused by another row.
        BoardThreadInfo* board = world.AddBoard(site, ++id, "/classic/forum-5.html");
        EXPECT_EQ(engine.FetchBoard(*board), kFetchFirstPageFailed) << "row: " << c.name;
        // With 0 as the start position rfind can only match at the very beginning, so this tests
        // that the reason starts with the site's number and address.
        EXPECT_EQ(board->strFailReason.rfind("站点 1（" + site->forum_url + "）的表达式 ", 0), 0u)
            << "row: " << c.name << ": " << board->strFailReason;
        for (const std::string& part : c.told)
            EXPECT_NE(board->strFailReason.find(part), std::string::npos) << "row: " << c.name << ": " << board->strFailReason;
        EXPECT_FALSE(std::filesystem::exists(world.home / ("log/RegexErrorBoardID" + std::to_string(id) + ".html")));
    }
    // Checked after all four rows: none of them may have sent a single request.
    EXPECT_TRUE(world.forum.Log().empty());

    // A next-page expression is only looked at where the site pages by it.
    ForumSiteInfo* site = world.AddSite(1);
    site->page_type = 0;
    site->page_inf = "(";
    BoardThreadInfo* board = world.AddBoard(site, 70, "/classic/forum-5.html");
    // The result is left out on purpose, as no page is scripted here. What counts is that the
    // broken but unused expression leaves no reason and does not hold back the request.
    engine.FetchBoard(*board);
    EXPECT_TRUE(board->strFailReason.empty()) << board->strFailReason;
    EXPECT_EQ(world.forum.Log().size(), 1u);
}

// The same board is fetched twice with the login missing, first as a hidden board and then as the
// shown one; only the second fetch is refused.
TEST(BoardFetch, NeedLoginOnlyStopsTheShownBoard)
{
    EngineWorld world;
    Json::Value script;
    script["routes"].append(PageRoute("/modern/list", ModernPage(MakeRows("/m/", 3), ""), "utf-8"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    BoardEngineOptions options;
    // Every site is reported as not logged in, so the outcome depends only on which board is
    // shown.
    options.isLoggedIn = [](const std::string&) { return false; };
    CBoardEngine& engine = world.MakeEngine(options);
    ForumSiteInfo* site = world.AddSite(2);
    // Guards the premise: on a site that needs no login the second fetch below would have no
    // reason to stop.
    ASSERT_EQ(site->need_login, 1);
    site->page_num = 1;
    BoardThreadInfo* board = world.AddBoard(site, 9, "/modern/list?board=9");

    // The fetch looks at this global, where 0 stands for no board being shown.
    g_nCurrentBoardId = 0;
    EXPECT_EQ(engine.FetchBoard(*board), kFetchDone);
    EXPECT_EQ(world.forum.Log().size(), 1u);

    g_nCurrentBoardId = 9;
    EXPECT_EQ(engine.FetchBoard(*board), kFetchNeedLogin);
    EXPECT_EQ(world.forum.Log().size(), 1u) << "no request once the login is known to be missing";
    // Put back because the value is global and would make board 9 count as shown in later tests.
    g_nCurrentBoardId = 0;
}

// ---------------------------------------------------------------------------------------------
// Merging a second version of a page

TEST(BoardStore, MergesTheSecondVersionOfAPage)
{
    // Three topics are stored, the user's marks are written straight into the table, and a second
    // version of the page is fetched over them.
    EngineWorld world;
    std::vector<ListRow> v1 = {{"/c/a.html", "A", "u", 1, 10, "2010-03-14 10:00"},
                               {"/c/b.html", "B", "u", 2, 20, "2010-03-14 09:00"},
                               {"/c/c.html", "C", "u", 3, 30, "2010-03-14 08:00"}};
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-3.html", ClassicPage(v1), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* site = world.AddSite(1);
    site->page_num = 1;
    BoardThreadInfo* board = world.AddBoard(site, 3, "/classic/forum-3.html");
    ASSERT_EQ(engine.FetchBoard(*board), kFetchDone);
    ASSERT_EQ(world.CountRows("BoardID = 3"), 3);

    // The user read B (with a saved last page) and ignored C.
    world.DataDb().ExecDML("UPDATE topic_cache SET ReadFlag = 1, LastPageName = 'last.html' WHERE Url = '/c/b.html';");
    // B and C now differ from A only in the user's marks, so differences in how the new version
    // treats them come from ReadFlag and CareFlag.
    world.DataDb().ExecDML("UPDATE topic_cache SET CareFlag = 3 WHERE Url = '/c/c.html';");

    // D is new, B has a new title and a later time, A is unchanged, and C has changed just as B
    // has but carries the mark of an ignored topic.
    std::vector<ListRow> v2 = {{"/c/d.html", "D new", "u", 0, 1, "2010-03-14 11:00"},
                               {"/c/b.html", "B changed", "u", 5, 50, "2010-03-14 10:30"},
                               {"/c/a.html", "A", "u", 1, 10, "2010-03-14 10:00"},
                               {"/c/c.html", "C changed", "u", 9, 90, "2010-03-14 10:20"}};
    Json::Value again;
    // Makes the second script take the place of the first, so the same address now answers with
    // the new version.
    again["replace"] = true;
    again["routes"].append(PageRoute("/classic/forum-3.html", ClassicPage(v2), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(again));
    ASSERT_EQ(engine.FetchBoard(*board), kFetchDone);

    // B takes the new title and time, its ReadFlag goes from 1 to 2 and its saved last page is
    // emptied. A stays as it was. C keeps the old title and 08:00 although the page now says "C
    // changed" and 10:20, because CareFlag 3 shields it from updates.
    const struct { const char* url; const char* title; const char* date; const char* readFlag; const char* careFlag; const char* lastPage; } expect[] = {
        {"/c/d.html", "D new", "2010-03-14 11:00:59", "0", "0", ""},
        {"/c/b.html", "B changed", "2010-03-14 10:30:59", "2", "0", ""},
        {"/c/a.html", "A", "2010-03-14 10:00:59", "0", "0", ""},
        {"/c/c.html", "C", "2010-03-14 08:00:59", "0", "3", ""},
    };
    for (const auto& e : expect) {
        // One statement serves all five checks; the last argument of Text picks the column. The
        // flags are cast so that they can be compared as text.
        const std::string sql = "SELECT Title, DateTime, CAST(ReadFlag AS TEXT) AS r, CAST(CareFlag AS TEXT) AS c, "
                                "LastPageName FROM topic_cache WHERE Url = ?;";
        EXPECT_EQ(world.Text(sql, {e.url}, "Title"), e.title) << e.url;
        EXPECT_EQ(world.Text(sql, {e.url}, "DateTime"), e.date) << e.url;
        EXPECT_EQ(world.Text(sql, {e.url}, "r"), e.readFlag) << e.url;
        EXPECT_EQ(world.Text(sql, {e.url}, "c"), e.careFlag) << e.url;
        EXPECT_EQ(world.Text(sql, {e.url}, "LastPageName"), e.lastPage) << e.url;
    }
}

// data.db fills its disk while the program runs: the fetched page that cannot be stored is told
// once, with the folder and "磁盘已满", rather than leaving an empty list in silence; once there is
// room again the next fetch stores it.
TEST(BoardStore, APageThatCannotBeStoredOnAFullDiskIsTold)
{
    EngineWorld world;
    const std::string disk = world.home / "disk";
    std::filesystem::create_directories(disk);
    // Mounting needs rights that an ordinary user or a container often lacks, so a refusal skips
    // the test with the system's reason instead of failing it.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << std::strerror(errno) << "), so no full disk can be made";
    // Unmounts on every way out of the test. It is declared after world and thus destroyed before
    // it, possibly with the database still open; MNT_DETACH lets the unmount succeed even while
    // files are in use.
    struct Unmount
    {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    // The copy and the new path come before MakeEngine, so the engine works with the database on
    // the 1 MB disk from the start.
    std::filesystem::copy_file(world.dataPath, disk + "/data.db");
    world.dataPath = disk + "/data.db";

    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-3.html", ClassicPage(MakeRows("/c/full", 30)), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* site = world.AddSite(1);
    site->page_num = 1;
    BoardThreadInfo* board = world.AddBoard(site, 3, "/classic/forum-3.html");
    // Guards the premise: a database opened read-only would refuse the rows for a reason other
    // than the full disk.
    ASSERT_FALSE(world.DataDb().IsReadOnly());

    const int fd = ::open((disk + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(65536, '\0');
    // Writes 64 KiB blocks until one fails, then single bytes, so that no remainder smaller than a
    // block is left for the database. A short write returns more than 0 and the loop goes on.
    for (size_t chunk : {block.size(), size_t{1}})
        while (::write(fd, block.data(), chunk) > 0) {
        }
    ::close(fd);

    std::vector<std::string> told;
    // A failure is told once per kind, so anything told earlier in this process has to be
    // forgotten before the count below means something.
    ResetWriteFailures();
    SetWriteFailureNotifier([&told](UserDataKind, const std::string& text) { told.push_back(text); });
    WatchDatabaseFailures({});
    engine.FetchBoard(*board);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("无法保存帖子列表和版块"), std::string::npos) << told[0];
    EXPECT_NE(told[0].find(disk), std::string::npos) << told[0];
    EXPECT_NE(told[0].find("磁盘已满"), std::string::npos) << told[0];

    // Frees the space without restarting the engine. All 30 rows must then arrive, so the failed
    // attempt may not have marked any topic as already stored.
    std::filesystem::remove(disk + "/filler");
    EXPECT_EQ(engine.FetchBoard(*board), kFetchDone);
    EXPECT_EQ(world.CountRows("BoardID = 3"), 30);
    EXPECT_EQ(told.size(), 1u) << "told once per kind";
    StopWatchingDatabaseFailures();
    SetWriteFailureNotifier({});
    // Ends the engine while its disk is still mounted; left to the destructors, the unmount would
    // come first.
    world.DestroyEngine();
}

// Guards against a fetch that gives up after a run of unchanged rows: the new topic is always in
// sixth place, below five pinned ones that never change, and has to be stored each time.
TEST(BoardStore, NewTopicBelowPinnedOnesIsStoredOnEveryFetch)
{
    EngineWorld world;
    // Five pinned topics that never change, then the ordinary ones.
    std::vector<ListRow> pinned = MakeRows("/c/pin", 5, 23);
    std::vector<ListRow> v1 = pinned;
    for (const ListRow& r : MakeRows("/c/old", 20, 12))
        v1.push_back(r);
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-2.html", ClassicPage(v1), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* site = world.AddSite(1);
    BoardThreadInfo* board = world.AddBoard(site, 2, "/classic/forum-2.html");
    site->page_num = 1;
    ASSERT_EQ(engine.FetchBoard(*board), kFetchDone);
    ASSERT_EQ(engine.FetchBoard(*board), kFetchDone); // nothing new: the run of unchanged rows grows

    // Each round shows 5 pinned rows, its own new topic and the 20 old ones; the new topic of the
    // round before is gone from the page. Three rounds, after a fetch with nothing new, show that
    // a growing run of unchanged rows does not hide the next topic.
    for (int round = 1; round <= 3; ++round) {
        std::vector<ListRow> next = pinned;
        next.push_back({"/c/new" + std::to_string(round) + ".html", "new", "u", 0, 0, "2010-03-14 13:0" + std::to_string(round)});
        for (const ListRow& r : MakeRows("/c/old", 20, 12))
            next.push_back(r);
        Json::Value again;
        again["replace"] = true;
        again["routes"].append(PageRoute("/classic/forum-2.html", ClassicPage(next), "gbk"));
        ASSERT_TRUE(world.forum.ScriptJson(again));
        ASSERT_EQ(engine.FetchBoard(*board), kFetchDone);
        EXPECT_EQ(world.CountRows("Url = ?", {"/c/new" + std::to_string(round) + ".html"}), 1) << "round " << round;
    }
}

// ---------------------------------------------------------------------------------------------
// Reader threads

TEST(BoardReader, EndsAfterSixIdleTicksAndRefreshesTheShownBoard)
{
    EngineWorld world;
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-4.html", ClassicPage(MakeRows("/c/r", 3)), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    BoardEngineOptions options;
    // Shortens the tick so that six idle ones take about 120 ms.
    options.timerPeriod = 20ms;
    CBoardEngine& engine = world.MakeEngine(options);
    ForumSiteInfo* site = world.AddSite(1);
    site->page_num = 1;
    BoardThreadInfo* board = world.AddBoard(site, 4, "/classic/forum-4.html");
    g_nCurrentBoardId = 0;

    // Not shown: one fetch at start, then the reader ends by itself.
    ASSERT_NE(engine.StartBoardThread(*board), 0u);
    // The id goes back to 0 when the reader has ended, which is the sign the reader tests wait
    // for.
    ASSERT_TRUE(WaitFor([&] { return engine.GetBoardThreadId(4) == 0; }));
    // Ticks of a hidden board only count towards its end: the single request is the one made at
    // the start, and no refresh is reported.
    EXPECT_EQ(world.forum.Log().size(), 1u);
    EXPECT_EQ(world.sink->CountOf(WM_BOARD_REFRESHED), 0u);

    // Shown: every tick fetches and reports a refresh, and the reader keeps running.
    g_nCurrentBoardId = 4;
    const uint32_t id = engine.StartBoardThread(*board);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(engine.StartBoardThread(*board), id) << "a running reader is not started twice";
    // Eight refreshes are more than the six idle ticks that would end a hidden board's reader, so
    // reaching them shows that the count does not run while the board is shown.
    ASSERT_TRUE(WaitFor([&] { return world.sink->CountOf(WM_BOARD_REFRESHED) >= 8; }));
    EXPECT_EQ(engine.GetBoardThreadId(4), id);
    // One request came from the first reader and at least eight from the refreshes just counted.
    EXPECT_GE(world.forum.Log().size(), 9u);

    // Hidden again: it ends six ticks later.
    g_nCurrentBoardId = 0;
    ASSERT_TRUE(WaitFor([&] { return engine.GetBoardThreadId(4) == 0; }));
}

// Two readers fail in different places: board 10 on its first page, board 11 on its second. Only
// the first kind may reach the user as WM_BOARD_READ_FAILED.
TEST(BoardReader, FirstPageFailureIsReportedLaterFailureIsNot)
{
    EngineWorld world;
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-11.html", ClassicPage(MakeRows("/c/f", 3)), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    BoardEngineOptions options;
    // Long enough that no tick adds a fetch of its own while the test runs.
    options.timerPeriod = 10s;
    CBoardEngine& engine = world.MakeEngine(options);
    ForumSiteInfo* site = world.AddSite(1);
    BoardThreadInfo* failing = world.AddBoard(site, 10, "/classic/forum-10.html"); // 404
    BoardThreadInfo* later = world.AddBoard(site, 11, "/classic/forum-11.html");    // page 2 is 404

    engine.StartBoardThread(*failing);
    engine.StartBoardThread(*later);
    ASSERT_TRUE(world.sink->WaitForId(WM_BOARD_READ_FAILED, 5s));
    // The three requests are the first page of board 10 and pages 1 and 2 of board 11.
    ASSERT_TRUE(WaitFor([&] { return world.forum.Log().size() >= 3; }));
    // Both boards are removed before the messages are collected, so that no reader is still
    // reporting while the list is checked.
    engine.RemoveBoard(*failing);
    engine.RemoveBoard(*later);

    std::vector<std::pair<uint32_t, intptr_t>> reports;
    // Progress messages are expected and dropped. What is left must be exactly one failure, for
    // board 10; one for board 11 would show up as a second entry.
    for (const Message& m : world.sink->TakeAll())
        if (m.id != WM_BOARD_PAGE_READ)
            reports.emplace_back(m.id, m.wParam);
    EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, intptr_t>>{{WM_BOARD_READ_FAILED, 10}}));
}

// Aims at the moment when a reader decides to end while a refresh is on its way to it; such a
// refresh must neither be lost nor be served twice.
TEST(BoardReader, RefreshAfterTheReaderEndedStartsANewOne)
{
    EngineWorld world;
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-12.html", ClassicPage(MakeRows("/c/e", 3)), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    BoardEngineOptions options;
    options.timerPeriod = 5ms;
    CBoardEngine& engine = world.MakeEngine(options);
    ForumSiteInfo* site = world.AddSite(1);
    site->page_num = 1;
    BoardThreadInfo* board = world.AddBoard(site, 12, "/classic/forum-12.html");

    // Each refresh is served by exactly one fetch, whether it reaches a running reader, one that
    // is just ending, or none. The spread of the refreshes over the idle end varies the timing.
    for (int i = 1; i <= 20; ++i) {
        engine.RefreshBoard(*board);
        ASSERT_TRUE(WaitFor([&] { return world.forum.Log().size() >= static_cast<size_t>(i); })) << "refresh " << i << " lost";
        // Six idle ticks of 5 ms end a reader after about 30 ms. The pauses run through values
        // from 0 to 44 ms, for instance 7 for i = 1, 42 for i = 6 and 4 for i = 7, so refreshes
        // fall before, around and after that end.
        std::this_thread::sleep_for(std::chrono::milliseconds((i * 7) % 45));
    }
    ASSERT_TRUE(WaitFor([&] { return engine.GetBoardThreadId(12) == 0; }));
    // The loop only proves that there were enough requests; the exact count after the last reader
    // has ended proves that no refresh was fetched twice.
    EXPECT_EQ(world.forum.Log().size(), 20u);
}

// When the system gives no thread, each call that needs a reader has to report it and leave the
// board in a state from which a later start works.
TEST(BoardReader, AReaderThatCannotStartLeavesNoThreadAndIsTriedAgainLater)
{
    EngineWorld world;
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-15.html", ClassicPage(MakeRows("/c/n", 3)), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    BoardEngineOptions options;
    options.timerPeriod = 10s;
    CBoardEngine& engine = world.MakeEngine(options);
    ForumSiteInfo* site = world.AddSite(1);
    site->page_num = 1;
    BoardThreadInfo* board = world.AddBoard(site, 15, "/classic/forum-15.html");

    // Refuses by name, so only board readers are affected and other threads of the process can
    // still start.
    SetThreadStartRefusal([](std::string_view purpose) { return purpose == kBoardReaderThreadName; });
    // Lifts the refusal on every way out, including a failed ASSERT, which returns from the test
    // at once; otherwise later tests could start no reader.
    struct LetThreadsStart
    {
        ~LetThreadsStart() { SetThreadStartRefusal({}); }
    } letThreadsStart;
    // Every way of starting a reader says so; nothing is stored, nothing is fetched.
    EXPECT_EQ(engine.StartBoardThread(*board), 0u);
    EXPECT_FALSE(engine.RefreshBoard(*board));
    EXPECT_FALSE(engine.PostToBoardThread(*board, Message(WM_BOARD_PREREAD_NOW, 0, 0)));
    // The list owns its updates and is moved into the call, so the caller has nothing left to free
    // or to send again.
    PageUpdateList updates;
    updates.push_back(std::make_unique<LocalPageUpdate>(LocalPageUpdate{"/c/n1.html", "/cache/x/n1.html", "t1"}));
    EXPECT_FALSE(engine.FlushTopicUpdates(*board, std::move(updates)));
    EXPECT_TRUE(engine.PostToBoardThread(*board, Message(WM_QUIT, 0, 0))) << "nothing to end is no failure";
    EXPECT_EQ(engine.GetBoardThreadId(15), 0u);
    // The board's own copy of the id must be 0 too; a stale value would make a reader appear to be
    // running.
    EXPECT_EQ(board->nThreadId.load(), 0u);
    EXPECT_TRUE(world.forum.Log().empty());

    // Once threads can be made again the board is read as usual.
    SetThreadStartRefusal({});
    EXPECT_NE(engine.StartBoardThread(*board), 0u);
    EXPECT_TRUE(world.sink->WaitForId(WM_BOARD_PAGE_READ, 5s));
    EXPECT_EQ(world.forum.Log("/classic/forum-15.html").size(), 1u);
}

// Flushing to a hidden board has to do both things: write the pending updates and let the reader
// go without waiting for its idle ticks.
TEST(BoardReader, FlushWritesUpdatesAndEndsAHiddenReader)
{
    EngineWorld world;
    Json::Value script;
    script["routes"].append(PageRoute("/classic/forum-13.html", ClassicPage(MakeRows("/c/u", 3)), "gbk"));
    ASSERT_TRUE(world.forum.ScriptJson(script));
    BoardEngineOptions options;
    // With this period six idle ticks would take a minute, so the end awaited below comes from the
    // flush and not from the timer.
    options.timerPeriod = 10s;
    CBoardEngine& engine = world.MakeEngine(options);
    ForumSiteInfo* site = world.AddSite(1);
    site->page_num = 1;
    BoardThreadInfo* board = world.AddBoard(site, 13, "/classic/forum-13.html");
    g_nCurrentBoardId = 0;
    engine.StartBoardThread(*board);
    // The updates refer to topics by Url, so the page that lists them is read first.
    ASSERT_TRUE(world.sink->WaitForId(WM_BOARD_PAGE_READ, 5s));

    PageUpdateList updates;
    updates.push_back(std::make_unique<LocalPageUpdate>(LocalPageUpdate{"/c/u1.html", "/cache/x/u1.html", "2010-03-14 19:59:59"}));
    updates.push_back(std::make_unique<LocalPageUpdate>(LocalPageUpdate{"/c/u2.html", "/cache/x/u2.html", "t2"}));
    engine.FlushTopicUpdates(*board, std::move(updates));
    // The database is read only after the reader has ended, by which time both updates must have
    // been written.
    ASSERT_TRUE(WaitFor([&] { return engine.GetBoardThreadId(13) == 0; }));
    EXPECT_EQ(world.Text("SELECT LocalName AS v FROM topic_cache WHERE Url = '/c/u1.html';"), "/cache/x/u1.html");
    EXPECT_EQ(world.Text("SELECT LocalTime AS v FROM topic_cache WHERE Url = '/c/u2.html';"), "t2");
}

// Removing a board must break off a read that is waiting on the network, and clear away the
// board's rows and cached pages while leaving those of others alone.
TEST(BoardReader, RemoveDuringAStalledAnswerReturnsPromptly)
{
    EngineWorld world;
    Json::Value stalled = PageRoute("/classic/forum-14.html", ClassicPage(MakeRows("/c/s", 3)), "gbk");
    // The server begins its answer and then stops, which leaves the reader waiting in the middle
    // of a page.
    stalled["stall"] = 60;
    stalled["stall_after"] = 10;
    Json::Value script;
    script["routes"].append(stalled);
    ASSERT_TRUE(world.forum.ScriptJson(script));
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* site = world.AddSite(1);
    // The last argument names the board's folder below cache, the same one that is filled with a
    // nested page further down.
    BoardThreadInfo* board = world.AddBoard(site, 14, "/classic/forum-14.html", "Classic_g_board14");
    world.DataDb().ExecDML("INSERT INTO topic_cache (BoardID, Url, DateTime) VALUES (14, '/c/kept-before.html', 'x');");
    // A row of another board, which must survive: it shows that the deletion goes by board and
    // does not empty the table.
    world.DataDb().ExecDML("INSERT INTO topic_cache (BoardID, Url, DateTime) VALUES (15, '/c/other-board.html', 'x');");
    const auto folder = std::filesystem::path(world.home / "cache") / "Classic_g_board14";
    std::filesystem::create_directories(folder / "sub");
    WriteFileAtomic(folder / "sub" / "page.html", "x");

    engine.StartBoardThread(*board);
    // Once the request is logged the reader is known to be waiting for the answer, so the removal
    // meets it in that state.
    ASSERT_TRUE(WaitFor([&] { return !world.forum.Log().empty(); }));
    const auto start = std::chrono::steady_clock::now();
    engine.RemoveBoard(*board);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

    EXPECT_EQ(engine.FindBoardThread(14), nullptr);
    EXPECT_EQ(world.CountRows("BoardID = 14"), 0);
    EXPECT_EQ(world.CountRows("BoardID = 15"), 1);
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Only the board's own folder goes, with everything in it; the cache folder above it is shared
    // and stays.
    EXPECT_TRUE(std::filesystem::exists(world.home / "cache"));
    // A read that was broken off by the removal is not a failure the user should hear of.
    EXPECT_EQ(world.sink->CountOf(WM_BOARD_READ_FAILED), 0u);
}

// Five readers, for boards 20 to 24, wait on the same stalled address when the engine is
// destroyed.
TEST(BoardReader, EngineShutdownEndsEveryReader)
{
    EngineWorld world;
    Json::Value stalled = PageRoute("/classic/forum-20.html", ClassicPage(MakeRows("/c/z", 3)), "gbk");
    stalled["stall"] = 60;
    Json::Value script;
    script["routes"].append(stalled);
    ASSERT_TRUE(world.forum.ScriptJson(script));
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* site = world.AddSite(1);
    for (int id = 20; id < 25; ++id)
        engine.StartBoardThread(*world.AddBoard(site, id, "/classic/forum-20.html"));
    // Five logged requests mean that each reader is inside its fetch, so the shutdown has to
    // interrupt all of them.
    ASSERT_TRUE(WaitFor([&] { return world.forum.Log().size() >= 5; }));
    const auto start = std::chrono::steady_clock::now();
    world.DestroyEngine();
    // The limit holds for all five together, so the shutdown cannot sit out the stalled answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// The cookie is set when the engine starts, and must go out with the first request of the board's
// client and with that of a client the engine did not make.
TEST(BoardEngineStart, DesktopCookieGoesWithEveryClientsFirstRequest)
{
    for (const bool configured : {false, true}) {
        SCOPED_TRACE(configured ? "configured site" : "no site configured");
        EngineWorld world;
        Json::Value script;
        script["routes"].append(PageRoute("/classic/forum-30.html", ClassicPage(MakeRows("/c/d", 3)), "gbk"));
        ASSERT_TRUE(world.forum.ScriptJson(script));
        BoardEngineOptions options;
        // In the other pass both addresses stay empty, and then no Cookie header may be sent at
        // all.
        if (configured) {
            options.roles.strDesktopCookieForumUrl = world.forum.BaseUrl() + "/classic";
            options.roles.strDesktopCookieUrl = world.forum.BaseUrl() + "/";
        }
        CBoardEngine& engine = world.MakeEngine(options);
        BoardThreadInfo* board = world.AddBoard(world.AddSite(1), 30, "/classic/forum-30.html");
        // Start comes before the first reader, so that the cookie is in place when the first
        // request leaves.
        engine.Start();
        engine.StartBoardThread(*board);
        ASSERT_TRUE(WaitFor([&] { return !world.forum.Log().empty(); }));
        // Any other client of the process too, such as a topic page's.
        W3Client other;
        ASSERT_TRUE(other.ConnectUrl(world.forum.BaseUrl()));
        // No such page is scripted; the answer's content does not matter, only the header that the
        // server logged.
        ASSERT_TRUE(other.Get("/classic/other.html", {}));
        const auto log = world.forum.Log();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.front().strTarget, "/classic/forum-30.html");
        for (const auto& request : {log.front(), log.back()})
            EXPECT_EQ(request.Header("Cookie"), configured ? "desktop=1" : "") << request.strTarget;
        world.DestroyEngine();
        // The cookie store belongs to the process and not to the engine, so the cookie would
        // outlive this world and turn up in other tests.
        W3Share::Default().RemoveCookie("desktop", "127.0.0.1", "/");
    }
}

// Short, zero and negative settings all give 3 minutes, which is 3 * 60 * 1000 = 180000 ms; from
// there on the setting counts, so 4 gives 240000.
TEST(BoardEngineSettings, TimerPeriodHasAFloorOfThreeMinutes)
{
    const struct { int minutes; long long ms; } cases[] = {{1, 180000}, {3, 180000}, {4, 240000}, {0, 180000}, {-2, 180000}, {10, 600000}};
    for (const auto& c : cases)
        EXPECT_EQ(ReaderTimerPeriod(c.minutes).count(), c.ms) << c.minutes << " minutes";
}

// Looks up sites, boards and clients by id and address, both present and absent: a missing object
// gives a null pointer, a missing id gives 0.
TEST(BoardEngineFinders, FindSitesBoardsAndClients)
{
    EngineWorld world;
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* classic = world.AddSite(1);
    ForumSiteInfo* modern = world.AddSite(2);
    world.AddBoard(classic, 1, "/classic/forum-1.html");
    world.AddBoard(modern, 2, "/modern/list?board=2");

    EXPECT_EQ(engine.FindSite(2), modern);
    EXPECT_EQ(engine.FindSite(99), nullptr);
    EXPECT_EQ(engine.GetBoardSite(1), classic);
    EXPECT_EQ(engine.GetBoardSiteId(2), 2);
    EXPECT_EQ(engine.GetBoardSiteId(7), 0);
    EXPECT_EQ(engine.GetSiteBoardCount(1), 1);
    // The list client and the page client are compared by pointer, as callers must get the site's
    // own connection and not another one like it.
    EXPECT_EQ(engine.GetListClient(2), modern->pListClient.get());
    EXPECT_EQ(engine.GetPageClient(1), classic->pListClient.get());
    // A part of the address is enough to find a site.
    EXPECT_EQ(engine.FindSiteByUrlText("/modern"), modern);
    EXPECT_EQ(engine.FindSiteByUrlText("/nowhere"), nullptr);
    EXPECT_EQ(engine.GetBoardThreadId(1), 0u);
    EXPECT_TRUE(classic->bConnected);

    // A site without a configuration row still loads successfully, with id 0, login required, one
    // page and an empty filter. An unusable filter is then reported when the board is fetched, as
    // the test of the expressions shows.
    ForumSiteInfo unknown;
    unknown.forum_url = "http://127.0.0.1:1/none";
    EXPECT_TRUE(engine.LoadSiteConf(unknown));
    EXPECT_EQ(unknown.bbs_id, 0);
    EXPECT_EQ(unknown.need_login, 1);
    EXPECT_EQ(unknown.page_num, 1);
    EXPECT_TRUE(unknown.filter.empty());
}

} // namespace
