/*
 * Tests how the engine fetches topics and further pages ahead of the reader. The fixture tests
 * fill topic_cache, let the engine create or fill jobs and write local copies or bookmarks, and
 * read the table back; two of them also start the engine and wait for its queue to do the work.
 * The plain tests check link handling alone, from input strings to finished addresses. Jobs live
 * in the global g_lstPreReadJobs, which is touched under g_csPreReadJobs when it is changed and is
 * emptied around each fixture test.
 */
#include "PreRead.h"

#include "CacheFiles.h"
#include "ContentProcess.h"
#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "WorkQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace palaver;
using namespace palaver::test;
using namespace std::chrono_literals;

namespace {

// Board 1: 50 unread topics (some with an offline copy of their current state), 5 read, 5 ignored;
// board 2: 3 unread.
void FillTopics(Database& db)
{
    // One prepared statement serves all the rows; only the bound values change between calls.
    Statement insert = db.Prepare(
        "INSERT INTO topic_cache (BoardID, Url, DateTime, Host, ReadFlag, CareFlag, LocalName, LocalTime) "
        "VALUES (?, ?, ?, 'http://h', ?, ?, ?, ?);");
    char date[32];
    // Topics 0 to 49 are unread, 50 to 54 are read and 55 to 59 carry CareFlag 3. The day repeats
    // after 28 topics but the hour then differs, as with topic 0 at 00:00 and topic 28 at 04:00 on
    // the first, so no two dates tie and the newest-first order is unambiguous.
    for (int i = 0; i < 60; ++i) {
        std::snprintf(date, sizeof date, "2010-03-%02d 10:00:00", 1 + i % 28);
        const int readFlag = i >= 50 && i < 55 ? 1 : 0;
        const int careFlag = i >= 55 ? 3 : 0;
        // Every third topic has an offline copy of its current state.
        const std::string localTime = i % 3 == 0 ? std::string(date) : std::string("old");
        // The buffer is refilled with the date that is stored, and a current copy takes its
        // LocalTime from this second value. Topic 3 gets "2010-03-04 03:00:00" in both columns,
        // while topic 4 keeps "old" as its LocalTime.
        std::snprintf(date, sizeof date, "2010-03-%02d %02d:00:00", 1 + i % 28, i % 24);
        insert.Execute({1, "/t/" + std::to_string(i), date, readFlag, careFlag, "/cache/b/" + std::to_string(i) + ".html",
                        i % 3 == 0 ? std::string(date) : localTime});
    }
    for (int i = 0; i < 3; ++i)
        insert.Execute({2, "/u/" + std::to_string(i), "2010-03-20 10:00:00", 0, 0, "", ""});
}

// GoogleTest builds a new fixture for each test, so every test gets its own databases, forum and
// folders. The engine is made but not started; tests that need queued work done call Start
// themselves.
class PreReadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.MakeEngine();
        FillTopics(world.DataDb());
        // The job list is global and outlives the fixture, so a job left in it would be found by
        // the next test that asks for the same board.
        CScopedLock lock(g_csPreReadJobs);
        g_lstPreReadJobs.clear();
    }
    void TearDown() override
    {
        CScopedLock lock(g_csPreReadJobs);
        g_lstPreReadJobs.clear();
    }
    EngineWorld world;
};

TEST_F(PreReadTest, JobTakesTheNewest36UnreadAndUnignoredTopics)
{
    auto job = world.Engine().CreatePreReadJob(1);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->board_id, 1);
    EXPECT_EQ(job->nPending, 36);
    ASSERT_EQ(job->queTopics.size(), 36u);
    // Dates are compared as strings, and "9999" sorts after every stored date, so the first topic
    // passes. Afterwards the variable holds the date of the topic before.
    std::string before = "9999";
    for (const auto& topic : job->queTopics) {
        // Dropping the three characters of "/t/" leaves the topic's number, and numbers from 50 up
        // are the read or ignored ones.
        const int n = std::stoi(topic->Url.substr(3));
        EXPECT_LT(n, 50) << topic->Url << " is read or ignored";
        EXPECT_LE(topic->Datetime, before) << "not newest first";
        EXPECT_EQ(topic->Host, "http://h");
        before = topic->Datetime;
    }
    // The 36 newest of the 50: nothing left behind is newer than the last one taken.
    const DbScalar newer = world.DataDb().ExecScalar(
        "SELECT COUNT(*) FROM topic_cache WHERE BoardID = 1 AND ReadFlag <> 1 AND CareFlag <> 3 AND DateTime > ?;", {before});
    // After the loop, before holds the oldest date taken. The strict comparison leaves that topic
    // itself out, so 36 taken topics give 35; a higher count would mean that a newer topic was
    // passed over.
    EXPECT_EQ(newer.value, 35);
    EXPECT_TRUE(g_lstPreReadJobs.empty()) << "the caller lists the job";
}

TEST_F(PreReadTest, FillKeepsOnlyTopicsWithoutACurrentCopy)
{
    std::unique_ptr<PreReadJob> finished;
    // Filling looks for a job already in the list and does not make one, so an empty list gives
    // null.
    EXPECT_EQ(world.Engine().FillPreReadJob(1, finished), nullptr) << "no job for the board";

    auto job = std::make_unique<PreReadJob>();
    job->board_id = 1;
    // The list takes ownership below, so this plain pointer is kept to recognise the job later.
    PreReadJob* listed = job.get();
    {
        CScopedLock lock(g_csPreReadJobs);
        g_lstPreReadJobs.push_back(std::move(job));
    }
    PreReadJob* filled = world.Engine().FillPreReadJob(1, finished);
    EXPECT_EQ(filled, listed);
    // A job that still has topics to fetch stays in the list, and finished remains empty.
    EXPECT_FALSE(finished);
    // Without this check an empty queue would let the loop below pass without testing anything.
    ASSERT_GT(listed->nPending, 0);
    for (const auto& topic : listed->queTopics)
        EXPECT_NE(topic->LocalTime, topic->Datetime) << topic->Url;
    EXPECT_EQ(static_cast<size_t>(listed->nPending), listed->queTopics.size());
    EXPECT_EQ(g_lstPreReadJobs.size(), 1u);

    // Once every candidate has its current copy, a fill leaves nothing pending and hands the job back.
    world.DataDb().ExecDML("UPDATE topic_cache SET LocalTime = DateTime;");
    auto second = std::make_unique<PreReadJob>();
    second->board_id = 2;
    PreReadJob* secondListed = second.get();
    {
        CScopedLock lock(g_csPreReadJobs);
        g_lstPreReadJobs.push_back(std::move(second));
    }
    // The returned pointer still names the job, but ownership has moved from the list to finished,
    // which keeps the pointer valid. The list drops from two jobs to one, that of board 1.
    EXPECT_EQ(world.Engine().FillPreReadJob(2, finished), secondListed);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished.get(), secondListed);
    EXPECT_EQ(finished->nPending, 0);
    EXPECT_EQ(g_lstPreReadJobs.size(), 1u);
}

TEST_F(PreReadTest, WritesOfflineCopiesAndBookmarks)
{
    PageUpdateList updates;
    // The apostrophe in the path would break SQL put together by plain quoting; the value has to
    // come back unchanged.
    updates.push_back(std::make_unique<LocalPageUpdate>(LocalPageUpdate{"/t/1", "/cache/b/x's.html", "T1"}));
    // This address matches no row. It must neither add one nor keep the update after it from being
    // written.
    updates.push_back(std::make_unique<LocalPageUpdate>(LocalPageUpdate{"/no/such", "/cache/none.html", "T"}));
    updates.push_back(std::make_unique<LocalPageUpdate>(LocalPageUpdate{"/u/2", "/cache/u2.html", "T2"}));
    world.Engine().WriteLocalPageUpdates(std::move(updates));
    EXPECT_EQ(world.Text("SELECT LocalName AS v FROM topic_cache WHERE Url = '/t/1';"), "/cache/b/x's.html");
    EXPECT_EQ(world.Text("SELECT LocalTime AS v FROM topic_cache WHERE Url = '/u/2';"), "T2");
    EXPECT_EQ(world.CountRows("Url = '/no/such'"), 0);

    BookmarkList marks;
    // The quotes and the ampersand in the post data must reach the column unaltered.
    marks.push_back(std::make_unique<BookmarkInfo>(BookmarkInfo{"/t/2", "/cache/b/2-p3.html", "a=1&b='x'"}));
    marks.push_back(std::make_unique<BookmarkInfo>(BookmarkInfo{"/u/0", "", ""}));
    SaveTopicBookmarks(world.DataDb(), std::move(marks));
    EXPECT_EQ(world.Text("SELECT BookMark AS v FROM topic_cache WHERE Url = '/t/2';"), "/cache/b/2-p3.html");
    EXPECT_EQ(world.Text("SELECT MarkPostData AS v FROM topic_cache WHERE Url = '/t/2';"), "a=1&b='x'");
}

TEST(PagePreDownloadPlan, MakesLinksAbsoluteAndMarksTheLastPages)
{
    // The values are the board, the local file of the open page, its address and its host. The
    // file decides the target folder, while address and host are the base for the links.
    const OpenTopicPage page{1, "/home/u/cache/Site_Board/topic-9.html", "/bbs/thread/9.html", "http://forum.example"};
    const std::vector<std::string> links = {"9-2.html", "", "/bbs/thread/9-3.html", "http://other.example/9-4.html"};
    const auto plan = PlanPagePreDownloads(links, page, "");
    // Four links give three items, because the empty one is skipped and takes no place in the
    // plan.
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[0].strUrl, "http://forum.example/bbs/thread/9-2.html");
    EXPECT_EQ(plan[1].strUrl, "http://forum.example/bbs/thread/9-3.html");
    EXPECT_EQ(plan[2].strUrl, "http://other.example/9-4.html");
    // The folder is the open page's local path up to and including its last slash.
    EXPECT_EQ(plan[0].strFolder, "/home/u/cache/Site_Board/");
    EXPECT_FALSE(plan[0].bLastPage);
    EXPECT_FALSE(plan[1].bLastPage);
    EXPECT_TRUE(plan[2].bLastPage);

    const std::vector<std::string> three = {"a.html", "b.html", "c.html"};
    const struct { std::string nextToLastHost; std::vector<bool> last; } cases[] = {
        {"", {false, false, true}}, {"http://forum.example", {false, true, true}}, {"http://elsewhere", {false, false, true}}};
    for (const auto& c : cases) {
        std::vector<bool> last;
        for (const auto& item : PlanPagePreDownloads(three, page, c.nextToLastHost))
            last.push_back(item.bLastPage);
        EXPECT_EQ(last, c.last) << "host rule '" << c.nextToLastHost << "'";
    }
    EXPECT_TRUE(PlanPagePreDownloads({}, page, "").empty());
}

// A host may carry a path of its own, such as "/classic", which the page address already contains.
// Only scheme and authority may be taken from it, or the first row would end up with
// "/classic/classic/" in its address.
TEST(PagePreDownloadPlan, JoinsLinksToTheSchemeAndAuthorityOfTheHost)
{
    const struct
    {
        std::string host;
        std::string url;
        std::string link;
        std::string address;
    } rows[] = {
        {"http://f.example/classic", "/classic/thread-7-1-1.html", "thread-7-2-1.html",
         "http://f.example/classic/thread-7-2-1.html"},
        {"http://f.example/classic", "/classic/thread-7-1-1.html", "/classic/thread-7-3-1.html",
         "http://f.example/classic/thread-7-3-1.html"},
        {"http://127.0.0.1:8080/classic", "/classic/t/7.html", "7-2.html", "http://127.0.0.1:8080/classic/t/7-2.html"},
        {"http://127.0.0.1:8080/classic", "/classic/t/7.html", "/classic/t/7-3.html",
         "http://127.0.0.1:8080/classic/t/7-3.html"},
        {"http://f.example", "/bbs/thread/9.html", "9-2.html", "http://f.example/bbs/thread/9-2.html"},
        {"http://f.example", "/bbs/thread/9.html", "/bbs/thread/9-3.html", "http://f.example/bbs/thread/9-3.html"},
        {"http://f.example/modern", "/modern/t?id=9&from=a/b", "t?id=9&page=2", "http://f.example/modern/t?id=9&page=2"},
        {"http://f.example/classic", "http://f.example/classic/t/9.html", "9-2.html", "http://f.example/classic/t/9-2.html"},
        {"https://f.example/classic", "/classic/t/9.html", "//cdn.example/t/9-2.html", "https://cdn.example/t/9-2.html"},
        {"http://f.example/classic", "/classic/t/9.html", "HTTP://other.example/9-2.html", "HTTP://other.example/9-2.html"},
        {"http://f.example/classic", "/classic/t/9.html", "go.php?to=http://x", "http://f.example/classic/t/go.php?to=http://x"},
    };
    for (const auto& row : rows) {
        const OpenTopicPage page{1, "/c/Board/t.html", row.url, row.host};
        const auto plan = PlanPagePreDownloads({row.link}, page, "");
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].strUrl, row.address) << row.host << " + " << row.url << " + " << row.link;
        // The host is handed on whole, path included, although the address uses only its front
        // part.
        EXPECT_EQ(plan[0].strHost, row.host);
    }
}

TEST_F(PreReadTest, FurtherPagesOfASiteWhoseHostHasAPathAreBuiltByItsRule)
{
    Json::Value route;
    // A prefix route lets one scripted answer serve both thread pages requested below.
    route["prefix"] = "/classic/thread-7-";
    route["body"] = "<html><div class=\"postlist\">later posts<!--end postlist--></html>";
    Json::Value script;
    script["routes"].append(route);
    ASSERT_TRUE(world.forum.ScriptJson(script));
    world.settings->SetCachePath(world.home / "cache");
    // The cache functions now point at this world's settings, so the pointer is cleared at the
    // end, before the world is destroyed.
    SetCacheSettingsStore(world.settings.get());
    const std::filesystem::path templates = world.home / "template";
    std::filesystem::create_directories(templates);
    ASSERT_TRUE(WriteFileAtomic(templates / "classic.htm", "<HTML><HEAD>\n</HEAD><BODY><div>"));
    {
        // Queued work uses this object through a plain pointer. The scope therefore has to contain
        // the whole run, from queueing to the stop of the queue.
        CContentProcess process;
        process.SetTemplateFolder(templates);
        Database conf;
        ASSERT_TRUE(conf.Open(world.confPath));
        process.LoadContentConf(conf);

        CBoardEngine& engine = world.Engine();
        ForumSiteInfo* site = world.AddSite(1);
        world.AddBoard(site, 7, "/classic/forum-7.html");
        engine.Start();
        const std::string folder = world.home / "cache/Classic_b/";
        // Board number 7 ties the page to the board added above, and the folder of its local file
        // is where the new pages must appear.
        const OpenTopicPage page{7, folder + "thread-7-1-1.html", "/classic/thread-7-1-1.html", site->forum_url};
        // One link is relative and one starts at the root, yet both must end up under a single
        // "/classic".
        ASSERT_EQ(engine.QueuePagePreDownloads({"thread-7-2-1.html", "/classic/thread-7-3-1.html"}, page, &process), 2u);
        for (const char* path : {"/classic/thread-7-2-1.html", "/classic/thread-7-3-1.html"}) {
            const std::string file = folder + UrlToLocalPageName(path);
            // The files are written by queue workers, so the test waits for each one, up to five
            // seconds by default.
            ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(file); })) << file;
            const std::string written = ReadFileBytes(file).value_or("");
            // The saved file must open with the template's text and also contain the post text
            // from the forum's answer, which shows that the two were joined.
            EXPECT_TRUE(StartsWith(written, "<HTML><HEAD>")) << written;
            EXPECT_NE(written.find("later posts"), std::string::npos) << written;
        }
        // Stopping the queue here ends the use of process before it goes out of scope.
        engine.WorkQueue().Stop();
    }
    SetCacheSettingsStore(nullptr);
    std::vector<std::string> targets;
    for (const auto& r : world.forum.Log())
        targets.push_back(r.strTarget);
    // The two downloads may reach the forum in either order. Comparing the whole sorted list also
    // proves that each page was requested once and nothing else was.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/classic/thread-7-2-1.html", "/classic/thread-7-3-1.html"}));
}

TEST_F(PreReadTest, QueuesNextPagesOnTheEngineQueue)
{
    // Stands in for a real download and only counts its runs. The counter is atomic because
    // Execute runs on a worker while the test polls the value.
    struct Item : WorkItemBase
    {
        explicit Item(std::atomic<int>& n) : ran(n) {}
        void Execute(int) override { ++ran; }
        void Discard() override {}
        std::atomic<int>& ran;
    };
    std::atomic<int> ran{0};
    std::vector<PagePreDownload> seen;
    std::mutex seenMutex;
    CBoardEngine& engine = world.Engine();
    ForumSiteInfo* site = world.AddSite(1);
    world.AddBoard(site, 77, "/classic/forum-77.html");
    engine.SetPagePreDownloadFactory([&](const PagePreDownload& item, W3Client* client, CContentProcess*) {
        EXPECT_EQ(client, site->pListClient.get());
        std::lock_guard lock(seenMutex);
        seen.push_back(item);
        return std::make_unique<Item>(ran);
    });
    engine.Start();
    const OpenTopicPage page{77, "/c/Board/t.html", "/classic/t/1.html", "http://h"};
    EXPECT_EQ(engine.QueuePagePreDownloads({"1-2.html", "1-3.html"}, page, nullptr), 2u);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The wait has a deadline, so lost work shows up as a failed count and not as a hanging test.
    while (ran < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    EXPECT_EQ(ran, 2);
    ASSERT_EQ(seen.size(), 2u);
    // Plans reach the factory in link order, so index 1 is the second link and carries the
    // last-page mark.
    EXPECT_EQ(seen[1].strUrl, "http://h/classic/t/1-3.html");
    EXPECT_TRUE(seen[1].bLastPage);
}

TEST(RelativeHrefs, ResolvesOnlyRelativeLinks)
{
    const struct { std::string in; std::string out; } cases[] = {
        {R"(<a href="next.html">n</a>)", R"(<a href="http://h/bbs/t/next.html">n</a>)"},
        {R"(<A HREF = "../up.html" class="x">u</A>)", R"(<A HREF = "http://h/bbs/up.html" class="x">u</A>)"},
        {R"(<a href="/root.html">r</a>)", R"(<a href="http://h/root.html">r</a>)"},
        {R"(<a href="http://o/x.html">o</a>)", R"(<a href="http://o/x.html">o</a>)"},
        {R"(<a href="//cdn/x.js">c</a>)", R"(<a href="//cdn/x.js">c</a>)"},
        {R"(<a href="#top">t</a>)", R"(<a href="#top">t</a>)"},
        {R"(<a data-href="x.html">d</a>)", R"(<a data-href="x.html">d</a>)"},
        {"no links at all", "no links at all"},
    };
    for (const auto& c : cases) {
        // The rewrite works in place, so each case gets its own copy of the input.
        std::string html = c.in;
        RewriteRelativeHrefs(html, "http://h/bbs/t/1.html");
        EXPECT_EQ(html, c.out) << "input: " << c.in;
    }
}

} // namespace
