// The topic list's store thread: lists loaded off the caller's thread, the newest request winning,
// writes kept in order (no display needed).

#include "TopicStoreWorker.h"
#include "TopicFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace palaver {
namespace {

using namespace std::chrono_literals;

// The worker's callback adds results while the test waits, so both go through the mutex. The tests
// read got without it once no further result is due.
struct Results
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<TopicLoadResult> got;

    void Add(TopicLoadResult result)
    {
        std::lock_guard lock(mutex);
        got.push_back(std::move(result));
        cv.notify_all();
    }
    // The condition is tested before sleeping, so a result that came early is not missed. After
    // ten seconds without enough results it gives false instead of hanging the test.
    bool WaitFor(size_t n)
    {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return got.size() >= n; });
    }
};

// Addresses in list order, copied out of the topics that pTopics holds.
std::vector<std::string> Urls(const TopicLoadResult& result)
{
    std::vector<std::string> urls;
    for (const TopicInfo* t : result.pTopics->GetTopics())
        urls.push_back(t->Url);
    return urls;
}

// bRows and bCount keep their defaults, which ask for both the rows and the total.
TopicLoadRequest BoardRequest(int board, TopicFlagCondition condition, int page = 1, int size = 36)
{
    TopicLoadRequest request;
    request.query.kind = TopicListQuery::Kind::Board;
    request.query.nBoardId = board;
    request.query.condition = condition;
    request.nPage = page;
    request.nPageSize = size;
    return request;
}

// Board 1 holds a0 to a36 and "/fav", 38 topics; board 2 holds b0 to b2. The totals and page
// limits below depend on these numbers.
class TopicStoreWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(data.ok) << data.error;
        ASSERT_TRUE(data.InsertMany(1, 37, "a"));
        ASSERT_TRUE(data.InsertMany(2, 3, "b"));
        // Its 2011 date is later than those InsertMany writes, so "/fav" leads board 1 and moves
        // a0 to second place. It is also the one topic with a care flag and without "topic" in its
        // title.
        ASSERT_TRUE(data.Insert(
            {{.url = "/fav", .board = 1, .care = 1, .when = "2011-01-01", .title = "river stone"}}));
    }
    // The context points into data, which outlives the workers because they are locals of the test
    // bodies.
    TopicStoreContext Context() { return {&data.db, nullptr, &data.settings, nullptr}; }

    test::TopicDatabase data;
};

TEST_F(TopicStoreWorkerTest, OnlyTheNewestWaitingLoadRuns)
{
    // Declared before the worker, so it is destroyed after it and the callback's reference stays
    // valid.
    Results results;
    CTopicStoreWorker worker(Context(), [&](TopicLoadResult r) { results.Add(std::move(r)); });

    // Hold the thread in a task so the loads pile up behind it.
    std::mutex gate;
    std::unique_lock held(gate);
    std::atomic<bool> started{false};
    worker.Run([&](CTopicList&, Database*) {
        started = true;
        std::lock_guard wait(gate);
    });
    // Wait until the task is running, so that the loads below meet a busy thread and not an idle
    // one.
    while (!started)
        std::this_thread::yield();
    worker.Load(BoardRequest(1, TopicFlagCondition::All));
    worker.Load(BoardRequest(2, TopicFlagCondition::All));
    const uint64_t last = worker.Load(BoardRequest(1, TopicFlagCondition::Favorite));
    held.unlock();
    // The task refers to gate and started, so it must have ended before they go out of scope.
    worker.WaitIdle();

    ASSERT_EQ(results.got.size(), 1u) << "loads replaced before they started never run";
    EXPECT_EQ(results.got[0].nGeneration, last);
    EXPECT_EQ(Urls(results.got[0]), std::vector<std::string>{"/fav"});
}

// Topic a4 is set and then cleared, so swapping those two writes would leave it in the list. The
// load is asked for without waiting for the writes; finding a3 shows that they ran first.
TEST_F(TopicStoreWorkerTest, WritesRunInOrderBeforeTheLoadsAskedAfterThem)
{
    Results results;
    CTopicStoreWorker worker(Context(), [&](TopicLoadResult r) { results.Add(std::move(r)); });
    worker.Run([](CTopicList& store, Database*) { store.SetCareFlag("/t/a3.html", 1); });
    worker.Run([](CTopicList& store, Database*) { store.SetCareFlag("/t/a4.html", 1); });
    worker.Run([](CTopicList& store, Database*) { store.SetCareFlag("/t/a4.html", 0); });
    worker.Load(BoardRequest(1, TopicFlagCondition::Favorite));
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(Urls(results.got[0]), (std::vector<std::string>{"/fav", "/t/a3.html"}));
    EXPECT_EQ(results.got[0].nTotal, 2);
}

TEST_F(TopicStoreWorkerTest, PagesCountsAndSearchesAsAsked)
{
    struct Case
    {
        const char* name;
        TopicLoadRequest request;
        int total;
        std::vector<std::string> urls;
    };
    // With 36 rows a page, page 1 takes "/fav" and a0 to a34, leaving a35 and a36 of the 38.
    TopicLoadRequest secondPage = BoardRequest(1, TopicFlagCondition::All, 2);
    TopicLoadRequest countOnly = BoardRequest(1, TopicFlagCondition::All);
    countOnly.bRows = false;
    // Without a count the total is -1, which keeps "not counted" apart from an empty list's 0.
    TopicLoadRequest pageOnly = BoardRequest(2, TopicFlagCondition::All, 1, 2);
    pageOnly.bCount = false;
    TopicLoadRequest search;
    search.query.kind = TopicListQuery::Kind::Search;
    search.query.filter = {true, 1, TopicFlagCondition::All};
    search.query.strText = "STONE";
    TopicLoadRequest searchOtherBoard = search;
    // Board 1 also has titles with "topic 2", such as "topic 20", so a single hit shows that the
    // search keeps to board 2.
    searchOtherBoard.query.filter = {true, 2, TopicFlagCondition::All};
    searchOtherBoard.query.strText = "topic 2";
    TopicLoadRequest searchPage2 = search;
    searchPage2.query.strText = "topic";
    searchPage2.nPage = 2;
    TopicLoadRequest searchNoView = search;
    searchNoView.query.filter = {};
    TopicLoadRequest summary;
    summary.query.kind = TopicListQuery::Kind::FavoriteSummary;
    summary.query.vecBoards = {2, 1};

    const Case cases[] = {
        {"second page", secondPage, 38, {"/t/a35.html", "/t/a36.html"}},
        {"count only", countOnly, 38, {}},
        {"page only", pageOnly, -1, {"/t/b0.html", "/t/b1.html"}},
        {"search", search, 1, {"/fav"}},
        {"search names its board", searchOtherBoard, 1, {"/t/b2.html"}},
        {"search without a view", searchNoView, 0, {}},
        {"summary", summary, 1, {"/fav"}},
    };
    for (const Case& c : cases) {
        // A filter for board 99 would find nothing, so the searches succeed just when Execute uses
        // the filter in the request.
        TopicFilter filter{true, 99, TopicFlagCondition::Ignored}; // whatever the store saw last
        TopicStoreContext context = Context();
        context.pFilter = &filter;
        const TopicLoadResult result = CTopicStoreWorker::Execute(c.request, context);
        EXPECT_EQ(result.nTotal, c.total) << c.name;
        std::vector<std::string> urls = Urls(result);
        if (c.request.query.kind == TopicListQuery::Kind::Search)
            std::sort(urls.begin(), urls.end()); // a search has no order of its own
        EXPECT_EQ(urls, c.urls) << c.name;
    }

    // The found topics are paged as they were found: two pages hold each of them once.
    TopicFilter filter;
    TopicStoreContext context = Context();
    context.pFilter = &filter;
    TopicLoadRequest searchPage1 = searchPage2;
    searchPage1.nPage = 1;
    std::vector<std::string> both = Urls(CTopicStoreWorker::Execute(searchPage1, context));
    const TopicLoadResult page2 = CTopicStoreWorker::Execute(searchPage2, context);
    EXPECT_EQ(page2.nTotal, 37);
    // A fatal check, because the first address of this page is read next.
    ASSERT_EQ(page2.pTopics->Count(), 1u);
    both.push_back(Urls(page2)[0]);
    // std::unique compares neighbours, so equal addresses must be sorted together first. The 36
    // found on page 1 and the one on page 2 make the 37 "topic" titles of board 1.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(std::unique(both.begin(), both.end()), both.end()) << "no topic on both pages";
    EXPECT_EQ(both.size(), 37u);
}

} // namespace
} // namespace palaver
