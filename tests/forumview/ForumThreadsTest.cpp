// The pre-read scheduler, the forum-management thread (against a recording host) and the shutdown
// watchdog (in child processes).
#include "ForumBoards.h"
#include "ForumManagerThread.h"
#include "ForumTestSupport.h"
#include "PreReadScheduler.h"
#include "ShutdownWatchdog.h"

#include "BoardDirectory.h"
#include "Messages.h"
#include "MessageSink.h"
#include "PreRead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <sys/wait.h>
#include <set>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace palaver {
namespace {

using test::ForumFiles;

// An engine with sites and boards in memory (no reading) and the scheduler's inputs.
struct SchedulerWorld
{
    // The engine's options point into files, so files is declared before engine and is destroyed
    // after it.
    SchedulerWorld() : files(1), engine(files.EngineOptions())
    {
        // The handler runs on the sending thread while the test reads the list, so both sides take
        // the mutex.
        sink->SetSendHandler([this](Message& msg) -> intptr_t {
            if (msg.id == WM_PREREAD_BOARD) {
                std::lock_guard lock(mutex);
                handed.push_back(static_cast<int>(msg.wParam));
            }
            return 0;
        });
    }

    // A site with boards {id, preload}; its ids go into the index in this order.
    void AddSite(int bbs_id, std::vector<std::pair<int, bool>> boards, std::vector<int> extraIds = {})
    {
        auto record = std::make_unique<ForumSiteInfo>();
        record->bbs_id = bbs_id;
        // The engine takes the record over; the plain pointer that comes back links the boards
        // below to their site.
        ForumSiteInfo* site = engine.AddSite(std::move(record));
        // The extra ids stand in front of the real ones: boards 11 and 12 with an extra 99 give
        // the index 99, 11, 12. An id without a record is therefore met before the first real
        // board.
        std::vector<int> ids = std::move(extraIds);
        for (auto [id, preload] : boards) {
            auto board = std::make_unique<BoardThreadInfo>();
            board->board_id = id;
            board->bPreload = preload;
            board->pSite = site;
            engine.AddBoard(std::move(board));
            ids.push_back(id);
        }
        index.Set(bbs_id, ids);
    }

    // The scheduler gets plain pointers to this object's engine, index and settings. Declare the
    // returned scheduler after the world, so that it is destroyed first. Sites, boards and
    // settings are to be filled in before this call, since there is no start delay.
    std::unique_ptr<CPreReadScheduler> Start()
    {
        PreReadSchedulerContext context;
        context.pEngine = &engine;
        context.pIndex = &index;
        context.sink = sink;
        context.pSettings = files.settings.get();
        context.startDelay = 0ms;
        return CPreReadScheduler::Start(std::move(context));
    }

    // Returns a copy taken under the lock, so a test can compare it while further boards are
    // handed out.
    std::vector<int> Handed()
    {
        std::lock_guard lock(mutex);
        return handed;
    }

    ForumFiles files;
    CBoardEngine engine;
    CSiteBoardIndex index;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::mutex mutex;
    std::vector<int> handed;
};

// Polls every 2 ms and tests the condition before the clock, so a condition that already holds
// returns at once. False means the time ran out, and a caller has to check for it.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The index of a site is worked through one board at a time, and WM_PREREAD_NEXT for the board
// handed out releases the next one of that site only.
TEST(PreReadScheduler, OneBoardPerSiteAtATimeSitesInParallel)
{
    SchedulerWorld world;
    world.AddSite(1, {{11, true}, {12, true}}, {99}); // 99 has no record: dropped
    world.AddSite(2, {{21, true}, {22, true}});
    auto scheduler = world.Start();
    ASSERT_TRUE(scheduler);
    ASSERT_TRUE(world.sink->WaitForCount(2, 5s));
    EXPECT_EQ(world.Handed(), (std::vector<int>{11, 21})) << "each site's first board at once, in site order";

    // Posted ahead of the message for board 21. Had it moved site 1 on, board 12 would show up in
    // the list checked below.
    scheduler->Post(Message(WM_PREREAD_NEXT, 12)); // not handed out: ignored
    scheduler->Post(Message(WM_PREREAD_NEXT, 21));
    ASSERT_TRUE(world.sink->WaitForCount(3, 5s));
    EXPECT_EQ(world.Handed(), (std::vector<int>{11, 21, 22})) << "site 2 goes on; site 1 waits for board 11";
    EXPECT_TRUE(scheduler->Running());

    // This is the answer site 1 was waiting for, so board 12 follows.
    scheduler->Post(Message(WM_PREREAD_NEXT, 11));
    ASSERT_TRUE(world.sink->WaitForCount(4, 5s));
    EXPECT_EQ(world.Handed(), (std::vector<int>{11, 21, 22, 12}));
    // Neither 22 nor 12 is ever answered: a site is done as soon as its last board is handed out,
    // not when that board has been read.
    EXPECT_TRUE(WaitUntil([&] { return !scheduler->Running(); })) << "no site has boards left: the thread ends";
    EXPECT_EQ(scheduler->HandedOut(), world.Handed());
}

TEST(PreReadScheduler, ASiteWhoseOnlyChosenBoardIsItsLastIsClosedOnceItIsHandedOut)
{
    SchedulerWorld world;
    // Boards 1 and 2 are not chosen and are passed over, so board 3 is both the site's first
    // hand-out and the end of its list.
    world.AddSite(1, {{1, false}, {2, false}, {3, true}});
    world.AddSite(2, {{4, true}, {5, true}});
    auto scheduler = world.Start();
    ASSERT_TRUE(world.sink->WaitForCount(2, 5s));
    EXPECT_EQ(world.Handed(), (std::vector<int>{3, 4}));
    // Only site 2 has something left. Its board 5 is the last hand-out, after which the thread has
    // to end without any message about 3 or 5.
    scheduler->Post(Message(WM_PREREAD_NEXT, 4));
    ASSERT_TRUE(world.sink->WaitForCount(3, 5s));
    EXPECT_TRUE(WaitUntil([&] { return !scheduler->Running(); }))
        << "site 1 needs no WM_PREREAD_NEXT for board 3 to count as done";
    EXPECT_EQ(world.Handed(), (std::vector<int>{3, 4, 5}));
}

TEST(PreReadScheduler, NothingChosenEndsAtOnceAndAllPreloadTakesEveryBoard)
{
    {
        SchedulerWorld world;
        world.AddSite(1, {{1, false}, {2, false}});
        // A site with no boards at all must not keep the thread waiting either.
        world.AddSite(2, {});
        auto scheduler = world.Start();
        EXPECT_TRUE(WaitUntil([&] { return !scheduler->Running(); }));
        EXPECT_TRUE(world.Handed().empty());
        EXPECT_FALSE(scheduler->Post(Message(WM_PREREAD_NEXT, 1))) << "an ended scheduler takes no more messages";
    }
    {
        SchedulerWorld world;
        // Set before the start, so the walk sees it from its first board. It overrides the boards'
        // own marks, which are all false here.
        world.files.settings->SetAllPreload(true);
        world.AddSite(1, {{1, false}, {2, false}});
        world.AddSite(2, {{3, false}});
        auto scheduler = world.Start();
        ASSERT_TRUE(world.sink->WaitForCount(2, 5s));
        scheduler->Post(Message(WM_PREREAD_NEXT, 1));
        ASSERT_TRUE(world.sink->WaitForCount(3, 5s));
        // Boards 1 and 3 come first as the first boards of their sites; board 2 had to wait for
        // the answer about board 1.
        EXPECT_EQ(world.Handed(), (std::vector<int>{1, 3, 2}));
        EXPECT_TRUE(WaitUntil([&] { return !scheduler->Running(); }));
    }
}

TEST(PreReadScheduler, QuitWhileWaitingEndsIt)
{
    SchedulerWorld world;
    world.AddSite(1, {{1, true}, {2, true}});
    auto scheduler = world.Start();
    // Board 1 is out and never answered, so from here the scheduler waits with board 2 still in
    // its list.
    ASSERT_TRUE(world.sink->WaitForCount(1, 5s));
    ASSERT_TRUE(scheduler->Running());
    const auto before = std::chrono::steady_clock::now();
    // Running is checked right after this returns, without polling, so Stop must not come back
    // before the thread has ended. Board 2 must not be handed out on the way.
    scheduler->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(scheduler->Running());
    EXPECT_EQ(world.Handed(), std::vector<int>{1});
}

// While the scheduler walks the sites, the user-interface thread changes boards' pre-read marks and
// removes boards. The scheduler reads a board's mark by id under the engine's lock, so it never
// reaches a removed record and never reads a mark while it is written (a ThreadSanitizer build
// checks the second; see the README), hands out no board twice and ends once the lists are done.
TEST(PreReadScheduler, MarksChangedAndBoardsRemovedMeanwhileAreReadSafely)
{
    constexpr int kSites = 6;
    constexpr int kBoardsPerSite = 60;
    SchedulerWorld world;
    for (int site = 1; site <= kSites; ++site) {
        std::vector<std::pair<int, bool>> boards;
        // Site 1 gets the ids 1000 to 1059, of which the even ones start out marked. With fewer
        // than 1000 boards per site, the ids of two sites can't overlap.
        for (int n = 0; n < kBoardsPerSite; ++n)
            boards.emplace_back(site * 1000 + n, n % 2 == 0);
        world.AddSite(site, boards);
    }
    // The main window answers each hand-out at once: the board's read is reported done.
    std::atomic<CPreReadScheduler*> running{nullptr};
    // Replaces the recording handler of the world, so it has to do the recording itself. It must
    // be in place before Start.
    world.sink->SetSendHandler([&](Message& msg) -> intptr_t {
        if (msg.id != WM_PREREAD_BOARD)
            return 0;
        {
            // The lock covers the list only and is released before the answer is posted.
            std::lock_guard lock(world.mutex);
            world.handed.push_back(static_cast<int>(msg.wParam));
        }
        std::this_thread::yield();
        if (CPreReadScheduler* scheduler = running.load())
            scheduler->Post(Message(WM_PREREAD_NEXT, msg.wParam));
        return 0;
    });
    auto scheduler = world.Start();
    ASSERT_TRUE(scheduler);
    // From here on the handler answers by itself. A board handed out between this line and the end
    // of the loop below can be answered twice, and that must not lead to a second hand-out.
    running = scheduler.get();
    // Hand-outs made before the pointer was set are answered here.
    for (int id : world.Handed())
        scheduler->Post(Message(WM_PREREAD_NEXT, id));

    std::set<int> removed;
    // Goes on while the scheduler works; the limit of 200 rounds keeps the test from looping for
    // ever if it doesn't end.
    for (int round = 0; scheduler->Running() && round < 200; ++round) {
        for (int site = 1; site <= kSites; ++site) {
            for (int n = 0; n < kBoardsPerSite; ++n) {
                const int id = site * 1000 + n;
                // Boards are looked up again in each round because earlier rounds removed some.
                // Only this thread removes boards, so the record found stays valid until the end
                // of this step.
                BoardThreadInfo* board = world.engine.FindBoardThread(id);
                if (!board)
                    continue;
                // Spreads the removals over the lists: round 0 takes n = 0, 7, 14 and so on, round
                // 1 takes n = 6, 13, 20. After seven rounds each n has had its turn and no board
                // is left.
                if ((n + round) % 7 == 0) {
                    world.engine.RemoveBoard(*board);
                    removed.insert(id);
                } else {
                    board->bPreload = !board->bPreload;
                }
            }
        }
    }
    EXPECT_TRUE(WaitUntil([&] { return !scheduler->Running(); }, 10s));
    // Cleared before the scheduler is destroyed at the end of the test, so the handler can't post
    // to it any more.
    running = nullptr;
    const std::vector<int> handed = world.Handed();
    // A set drops repeated ids, so equal sizes mean that no id occurs twice.
    EXPECT_EQ(std::set<int>(handed.begin(), handed.end()).size(), handed.size()) << "no board is handed out twice";
    // Empty would mean the scheduler had ended before the first round, and then nothing was tested
    // against it.
    EXPECT_FALSE(removed.empty());
}

// Records what the forum-management thread asks of the view.
class RecordingHost : public IForumManagerHost
{
public:
    std::set<int> SiteNodeIds() override { return siteNodes; }
    void RequestLayerMask() override { Note("mask"); }
    // Note takes the same mutex, which can't be locked twice by one thread, so it is called before
    // the lock is taken. The update is kept for the test to look at. An empty applyResult plays
    // the view that is gone.
    std::optional<SavedForumTree> ApplyTreeUpdate(std::unique_ptr<ForumTreeUpdate> update) override
    {
        Note("apply");
        std::lock_guard lock(mutex);
        applied = std::move(update);
        return applyResult;
    }
    void NotifySitesReloaded() override { Note("reloaded"); }
    void WriteTree(const SavedForumTree& saved) override { Note("write " + saved.text); }
    void StartPreReadIfIdle() override { Note("preread"); }
    void ViewDestroyed() override { Note("destroyed"); }

    std::vector<std::string> Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Waits for at least n calls; compare the full list afterwards to see that no others came.
    bool WaitForCalls(size_t n)
    {
        return WaitUntil([&] { return Calls().size() >= n; });
    }

    // Read without the lock, so fill it before the thread is started.
    std::set<int> siteNodes;
    std::optional<SavedForumTree> applyResult;
    std::unique_ptr<ForumTreeUpdate> applied;
    std::mutex mutex;

private:
    void Note(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> calls;
};

TEST(ForumManager, PlansKnownSitesAsMarkupAndPreparesNewOnesFromConfDb)
{
    ForumFiles files(4321);
    CBoardEngine engine(files.EngineOptions());
    CommittedBoardTree tree;
    // The key is the site's bbs_id and the value the markup of its boards. Site 1 has a single
    // board, site 2 a group with one board inside.
    tree.siteOptions[1] = "<option type=\"leaf\" boardid=\"3\" value=\"/classic/forum-7.html\">编程</option>";
    tree.siteOptions[2] = "<options type=\"node\" boardid=\"4\">组<option type=\"leaf\" boardid=\"5\">B</option></options>";
    tree.siteOptions[77] = "<option type=\"leaf\" boardid=\"6\">X</option>";
    tree.emptySites = {3};
    // The ids 1 and 3 are the sites the view already shows. So site 1 is a known one, while 2 and
    // 77 count as new and are looked up in conf.db.
    auto update = PlanForumTreeUpdate(std::move(tree), {1, 3}, engine);
    ASSERT_EQ(update->sites.size(), 3u);
    EXPECT_EQ(update->emptySites, std::vector<int>{3});

    // A site already shown gets new nodes only, and no second site record is made for it.
    const SiteTreeChange& known = update->sites[0];
    EXPECT_FALSE(known.bNewSite);
    EXPECT_EQ(known.pSite, nullptr);
    ASSERT_EQ(known.nodes.size(), 1u);
    EXPECT_EQ(known.nodes[0]->strText, "编程");

    const SiteTreeChange& added = update->sites[1];
    EXPECT_TRUE(added.bNewSite);
    EXPECT_TRUE(added.bHasConfRow);
    EXPECT_EQ(added.strName, "Modern 现代社区");
    // The address comes from conf.db, with the port given to ForumFiles above put in.
    EXPECT_EQ(added.strForumUrl, "http://127.0.0.1:4321/modern");
    ASSERT_NE(added.pSite, nullptr);
    EXPECT_EQ(added.pSite->bbs_id, 2);
    EXPECT_EQ(added.pSite->need_login, 1);
    EXPECT_EQ(added.pSite->page_num, 2);
    EXPECT_TRUE(added.pSite->bConnected) << "its list client is made as the engine's start makes them";
    EXPECT_NE(added.pSite->pPageClient, nullptr);
    ASSERT_EQ(added.nodes.size(), 1u);
    // The group is the only top node and its board is a child, so the nesting of the markup is
    // kept.
    EXPECT_EQ(added.nodes[0]->children.size(), 1u);

    EXPECT_TRUE(update->sites[2].bNewSite);
    EXPECT_FALSE(update->sites[2].bHasConfRow) << "a bbs_id without a topic_conf row makes no site";
    EXPECT_EQ(update->sites[2].pSite, nullptr);
}

TEST(ForumManager, ServesItsMessagesInOrderAndEndsWhenTheViewGoes)
{
    ForumFiles files(4321);
    CBoardEngine engine(files.EngineOptions());
    {
        // The inner block closes this connection before the forum-management thread starts its
        // work. The two rows are the ones the bookmark messages below update.
        auto data = ForumFiles::Open(files.dataPath);
        ASSERT_TRUE(data->ExecDML("INSERT INTO topic_cache (BoardID, Url) VALUES (1, '/t-1.html'), (1, '/t-2.html');"));
    }
    RecordingHost host;
    host.applyResult = SavedForumTree{"TREE", 7};
    ForumManagerOptions options;
    options.updateCheck.reset();
    auto thread = CForumManagerThread::Start(host, engine, options);
    ASSERT_TRUE(thread);

    CommittedBoardTree committed;
    committed.siteOptions[1] = "<option type=\"leaf\" boardid=\"3\">A</option>";
    // The message owns its payload, so the tree is moved into it and committed is not to be used
    // afterwards.
    thread->Post(Message::With(WM_BOARD_LIST_READY, std::make_unique<CommittedBoardTree>(std::move(committed))));
    thread->Post(Message(WM_BOARD_LIST_READY)); // without its payload: nothing
    thread->Post(Message(WM_START_PREREAD));
    // One tree message causes the first four calls, in this order: the mask comes before the
    // change and the file is written after the reload is announced. The message without a payload
    // adds none, as "preread" follows the write directly.
    ASSERT_TRUE(host.WaitForCalls(5));
    EXPECT_EQ(host.Calls(), (std::vector<std::string>{"mask", "apply", "reloaded", "write TREE", "preread"}));
    {
        // The thread sets applied under this mutex, so it is read under it as well.
        std::lock_guard lock(host.mutex);
        ASSERT_TRUE(host.applied);
        EXPECT_EQ(host.applied->sites.size(), 1u);
    }

    // The view going away while a change is applied: nothing is written, nothing announced.
    host.applyResult.reset();
    // Even a tree without sites goes through mask and apply. With no result from the apply,
    // neither "reloaded" nor "write" may follow.
    thread->Post(Message::With(WM_BOARD_LIST_READY, std::make_unique<CommittedBoardTree>()));
    // The same message is posted with two payload types, a BookmarkList of owned entries here and
    // a plain vector of entries below. Both must be understood, and both are queued behind the
    // failed apply and must still reach the database before the thread ends.
    BookmarkList bookmarks;
    bookmarks.push_back(std::make_unique<BookmarkInfo>(BookmarkInfo{"/t-2.html", "/t-2-p3.html", "pID=3"}));
    thread->Post(Message::With(WM_FLUSH_TOPIC_UPDATES, std::make_unique<BookmarkList>(std::move(bookmarks))));
    thread->Post(Message::With(WM_FLUSH_TOPIC_UPDATES, std::make_unique<std::vector<BookmarkInfo>>(
                                                           std::vector<BookmarkInfo>{{"/t-1.html", "/t-1-p2.html", ""}})));
    thread->Post(Message(WM_TIMER));
    thread->Post(Message(WM_FORUMMGR_TIMER));
    ASSERT_TRUE(WaitUntil([&] { return !thread->Running(); }));
    EXPECT_EQ(host.Calls(),
              (std::vector<std::string>{"mask", "apply", "reloaded", "write TREE", "preread", "mask", "apply", "destroyed"}));
    EXPECT_FALSE(thread->Post(Message(WM_START_PREREAD))) << "the ended thread's queue takes nothing more";

    // Opened after the thread has ended, so its writes are complete when they are read here.
    auto data = ForumFiles::Open(files.dataPath);
    // Sorted by Url, so /t-1.html is the first row and /t-2.html the second.
    Query q = data->ExecQuery("SELECT Url, BookMark, MarkPostData FROM topic_cache ORDER BY Url;");
    ASSERT_TRUE(q.Ok());
    EXPECT_EQ(q.GetStringField("BookMark"), "/t-1-p2.html");
    q.NextRow();
    EXPECT_EQ(q.GetStringField("BookMark"), "/t-2-p3.html");
    EXPECT_EQ(q.GetStringField("MarkPostData"), "pID=3");
}

// The watchdog in a child process: how it ends and with which code.
int RunChild(const std::function<void()>& body, std::chrono::milliseconds* took)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    // The child must not return into the test runner, or it would go on with the remaining tests.
    // The code 99 marks a body that came back instead of ending the process itself.
    if (pid == 0) {
        body();
        _exit(99);
    }
    int status = 0;
    const auto deadline = start + 15s;
    // Polls instead of blocking in waitpid, so a watchdog that never fires fails the test after 15
    // seconds and doesn't hang it.
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            // The second waitpid collects the killed child so that no zombie stays behind. In this
            // case the result is -1 and took keeps its former value.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // A child ended by a signal gives 128 plus the signal number, for example 137 for SIGKILL (9),
    // so it can't pass for one of the exit codes expected here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ShutdownWatchdog, EndsAHangingShutdownWithZeroAndLetsAFinishedOneEndNormally)
{
    std::chrono::milliseconds took{};
    // A shutdown that hangs: the process is ended with 0 once the delay has passed.
    EXPECT_EQ(RunChild(
                  [] {
                      ArmShutdownWatchdog(400ms);
                      for (;;)
                          pause();
                  },
                  &took),
              0);
    // The lower limit shows that the shutdown got its whole delay; the upper one leaves room for a
    // slow machine.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);

    // A shutdown that finishes first ends the normal way, with its own code, at once.
    EXPECT_EQ(RunChild(
                  [] {
                      // The countdown is longer than the 2 seconds allowed below, so an exit that
                      // waited for it to run out would fail the test.
                      ArmShutdownWatchdog(3s);
                      std::exit(7);
                  },
                  &took),
              7);
    EXPECT_LT(took, 2s);

    // Stood down: a late end keeps its code.
    EXPECT_EQ(RunChild(
                  [] {
                      ArmShutdownWatchdog(200ms);
                      ArmShutdownWatchdog(50ms); // a second arm keeps the first countdown
                      DisarmShutdownWatchdog();
                      // Sleeps past both delays. A countdown still alive would end the process
                      // with 0 during this time, and the code 5 would not be reached.
                      std::this_thread::sleep_for(600ms);
                      std::exit(5);
                  },
                  &took),
              5);
}

} // namespace
} // namespace palaver
