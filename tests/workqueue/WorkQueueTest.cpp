/*
 * Exercises CWorkQueue with items that record their own fate in a shared Journal: run, discarded
 * or destroyed, and on what kind of thread. Gates hold items inside Execute, which lets a test fix
 * which workers are busy before it adds more work, stops the queue or cancels it. Most waiting is
 * done by polling for a state with a time limit, so a broken queue fails a test instead of hanging
 * it. The journal is read under its mutex while workers may still write to it, and without it only
 * after they have ended.
 */
#include "WorkQueue.h"

#include "ThreadStop.h"
#include "ThreadUtil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace palaver;
using namespace std::chrono_literals;

namespace {

// Polls every 2 ms on the calling thread, so the predicate must do its own locking. It is asked
// once more after the deadline, which saves a test whose thread was held up past the limit just as
// the condition came true.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

// A gate that items wait on until the test opens it.
class Gate
{
public:
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Announces the caller before it blocks, so WaitForWaiters can tell that an item is really
    // inside Execute. The limit frees a worker even if a failed test never opens the gate; the
    // result is then false.
    bool Wait(std::chrono::milliseconds limit = 10000ms)
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_cv.notify_all();
        return m_cv.wait_for(lock, limit, [&] { return m_open; });
    }
    // Counts arrivals, not threads waiting now: m_waiting is never lowered, so the count also
    // holds after the gate has opened.
    bool WaitForWaiters(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 5s, [&] { return m_waiting >= n; });
    }

private:
    std::mutex m_mutex;
    // Serves both directions, items waiting for the gate and the test waiting for items. That is
    // why both sides use notify_all: waking a single thread could pick one whose condition has not
    // changed.
    std::condition_variable m_cv;
    bool m_open = false;
    int m_waiting = 0;
};

// What happened to each item, by its number.
struct Journal
{
    std::mutex mutex;
    std::vector<int> executed;
    std::map<int, int> discards;
    std::map<int, int> destroyed;
    std::map<int, int> values;
    std::map<int, std::string> labels;
    std::map<int, int> nice;

    size_t Executed()
    {
        std::lock_guard lock(mutex);
        return executed.size();
    }
};

// Holds the journal and gate by reference and pointer, so both must outlive the item, even when a
// worker destroys it after the queue is gone.
class TestItem : public WorkItemBase
{
public:
    TestItem(Journal& journal, int id, Gate* gate = nullptr, bool throws = false)
        : m_journal(journal), m_id(id), m_gate(gate), m_throws(throws)
    {
    }
    // Counted apart from Discard, so a test can tell an item that was dropped unrun from one that
    // ran, and can catch a leak.
    ~TestItem() override
    {
        std::lock_guard lock(m_journal.mutex);
        ++m_journal.destroyed[m_id];
    }
    // Waits at the gate before taking the journal's mutex; the other way round, one held item
    // would block all others from recording. The entry is made before the throw, so a failing item
    // still counts as executed.
    void Execute(int nThreadValue) override
    {
        if (m_gate)
            m_gate->Wait();
        {
            std::lock_guard lock(m_journal.mutex);
            m_journal.executed.push_back(m_id);
            m_journal.values[m_id] = nThreadValue;
            m_journal.labels[m_id] = CurrentThreadLabel();
            // On Linux the nice value belongs to a thread, so the thread's own id is passed here.
            m_journal.nice[m_id] = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        }
        if (m_throws)
            throw std::runtime_error("item " + std::to_string(m_id) + " failed");
    }
    void Discard() override
    {
        std::lock_guard lock(m_journal.mutex);
        ++m_journal.discards[m_id];
    }

private:
    Journal& m_journal;
    int m_id;
    Gate* m_gate;
    bool m_throws;
};

} // namespace

TEST(CWorkQueue, ItemsRunInOrderOfAddition)
{
    Journal journal;
    CWorkQueue queue;
    Gate gate;
    // Added before Start: waits for the workers.
    ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 0, &gate)));
    // One worker makes the order certain. Item 0 holds it at the gate while 1 to 20 queue up, so
    // 21 items run in all. The empty value list gives the thread the value 0.
    ASSERT_TRUE(queue.Start(1, CWorkQueue::kPriorityNormal, {}, "OrderTest"));
    for (int i = 1; i <= 20; ++i)
        ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, i)));
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Executed() == 21; }));
    EXPECT_TRUE(queue.Stop());
    std::vector<int> expected(21);
    for (int i = 0; i <= 20; ++i)
        expected[static_cast<size_t>(i)] = i;
    // Read without the mutex because Stop returned true, which means the worker has ended.
    EXPECT_EQ(journal.executed, expected);
    for (int i = 0; i <= 20; ++i) {
        EXPECT_EQ(journal.destroyed[i], 1) << "item " << i;
        EXPECT_EQ(journal.discards[i], 0) << "item " << i;
        EXPECT_EQ(journal.labels[i], "OrderTest") << "item " << i;
        EXPECT_EQ(journal.values[i], 0) << "item " << i;
    }
}

TEST(CWorkQueue, StopDiscardsQueuedItemsExactlyOnce)
{
    Journal journal;
    Gate gate;
    {
        CWorkQueue queue;
        ASSERT_TRUE(queue.Start(2, CWorkQueue::kPriorityNormal));
        // Both workers busy, five items waiting behind them.
        ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 100, &gate)));
        ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 101, &gate)));
        ASSERT_TRUE(gate.WaitForWaiters(2));
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, i)));
        // Stop blocks until the running items end, and these wait for a gate this thread has yet
        // to open, so it needs a thread of its own.
        std::thread stopper([&] { EXPECT_TRUE(queue.Stop()); });
        // The gate must stay shut until the stop has taken hold. Opened sooner, it would free the
        // workers to run some of the five queued items.
        ASSERT_TRUE(WaitFor([&] { return queue.IsStopped(); }));
        // Stop waits for the running items; the queued ones never run.
        gate.Open();
        stopper.join();
        EXPECT_EQ(queue.QueuedCount(), 0u);
        // Adding after the stop discards at once.
        EXPECT_FALSE(queue.AddItem(std::make_unique<TestItem>(journal, 50)));
        EXPECT_FALSE(queue.AddItem(nullptr));
    }
    // The queue has been destroyed by now, so the counts of exactly one also show that its
    // destructor does not discard anything a second time.
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(std::set<int>(journal.executed.begin(), journal.executed.end()), (std::set<int>{100, 101}));
    for (int id : {0, 1, 2, 3, 4, 50}) {
        EXPECT_EQ(journal.discards[id], 1) << "item " << id;
        EXPECT_EQ(journal.destroyed[id], 1) << "item " << id;
    }
    EXPECT_EQ(journal.discards[100] + journal.discards[101], 0);
    EXPECT_EQ(journal.destroyed[100] + journal.destroyed[101], 2);
}

// Which thread takes which item is open, so the values are compared as a set. Equal values would
// merge in it and leave fewer than three.
TEST(CWorkQueue, EachThreadHasItsOwnValue)
{
    Journal journal;
    Gate gate;
    CWorkQueue queue;
    ASSERT_TRUE(queue.Start(3, CWorkQueue::kPriorityNormal, {7, 8, 9}));
    // Three items that hold their threads until all three are taken: one per thread.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, i, &gate)));
    ASSERT_TRUE(gate.WaitForWaiters(3));
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return journal.Executed() == 3; }));
    queue.Stop();
    std::set<int> values;
    for (int i = 0; i < 3; ++i)
        values.insert(journal.values[i]);
    EXPECT_EQ(values, (std::set<int>{7, 8, 9}));
}

TEST(CWorkQueue, ExceptionIsReportedAndTheWorkerGoesOn)
{
    Journal journal;
    CWorkQueue queue;
    std::mutex mutex;
    std::vector<std::string> reports;
    // The reporter can be called on a worker thread, so the list has its own mutex.
    queue.SetErrorReporter([&](const std::string& label, const std::string& error) {
        std::lock_guard lock(mutex);
        reports.push_back(label + ": " + error);
    });
    ASSERT_TRUE(queue.Start(1, CWorkQueue::kPriorityNormal, {}, "Pictures"));
    ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 1, nullptr, true)));
    // With a single worker, this item can run only if the thread outlived the exception of the one
    // before.
    ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 2)));
    ASSERT_TRUE(WaitFor([&] { return journal.Executed() == 2; }));
    EXPECT_TRUE(queue.Stop());
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, std::vector<std::string>{"Pictures: item 1 failed"});
    EXPECT_EQ(journal.destroyed[1], 1);
}

namespace {
// A queue whose fourth thread cannot be made.
class FailingQueue : public CWorkQueue
{
public:
    std::atomic<int> ended{0};
    std::atomic<int> made{0};

protected:
    bool CreateWorkerThread(unsigned nIndex, std::function<void()> body, std::thread& thread) override
    {
        // Indexes start at 0, so 0, 1 and 2 succeed and the fourth call fails.
        if (nIndex == 3)
            return false;
        ++made;
        thread = std::thread([this, body = std::move(body)] {
            body();
            ++ended;
        });
        return true;
    }
};
} // namespace

TEST(CWorkQueue, FailedStartLeavesNoThreadRunning)
{
    Journal journal;
    FailingQueue queue;
    EXPECT_FALSE(queue.Start(10, CWorkQueue::kPriorityBelowNormal));
    EXPECT_EQ(queue.made.load(), 3);
    // Checked with no waiting: the three threads must be finished by the time Start returns false.
    // They also touch this object's counters, so it could not be destroyed earlier.
    EXPECT_EQ(queue.ended.load(), 3);
    EXPECT_EQ(queue.ThreadCount(), 0u);
    EXPECT_FALSE(queue.AddItem(std::make_unique<TestItem>(journal, 1)));
    EXPECT_EQ(journal.discards[1], 1);

    // A refused argument leaves the queue able to start: no threads, too many threads, or two
    // values for three threads all fail, and the valid call after them still works.
    CWorkQueue other;
    EXPECT_FALSE(other.Start(0, 2));
    EXPECT_FALSE(other.Start(CWorkQueue::kMaxThreads + 1, 2));
    EXPECT_FALSE(other.Start(3, 2, {1, 2}));
    ASSERT_TRUE(other.Start(2, 2));
    EXPECT_FALSE(other.Start(2, 2)); // not twice
}

// Only kind 1 lowers the priority, which on Linux means a higher nice value than the test
// thread's. Numbers outside the known kinds, here 0 and 17, behave like the normal one.
TEST(CWorkQueue, PriorityKinds)
{
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    const struct
    {
        int kind;
        bool lowered;
    } rows[] = {{1, true}, {2, false}, {3, false}, {0, false}, {17, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        Journal journal;
        CWorkQueue queue;
        ASSERT_TRUE(queue.Start(1, r.kind));
        ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 1)));
        ASSERT_TRUE(WaitFor([&] { return journal.Executed() == 1; }));
        queue.Stop();
        if (r.lowered)
            EXPECT_GT(journal.nice[1], base);
        else
            EXPECT_EQ(journal.nice[1], base);
    }
}

// A stop that runs out of time returns false and leaves the busy worker to finish by itself.
// Queued items are discarded all the same, so item 2 is gone although item 1 still runs.
TEST(CWorkQueue, StopIsBoundedAndKillsNothing)
{
    Journal journal;
    Gate gate;
    auto queue = std::make_unique<CWorkQueue>();
    ASSERT_TRUE(queue->Start(1, 2));
    ASSERT_TRUE(queue->AddItem(std::make_unique<TestItem>(journal, 1, &gate)));
    ASSERT_TRUE(gate.WaitForWaiters(1));
    ASSERT_TRUE(queue->AddItem(std::make_unique<TestItem>(journal, 2)));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue->Stop(100ms));
    // Leaves ample room over the 100 ms for a loaded machine, yet stays well below the 10 s after
    // which the gate would let the item go.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(journal.discards[2], 1);
    // Destroying the queue must neither wait for the worker nor take away state it still uses, as
    // item 1 is at the closed gate here.
    queue.reset(); // the busy worker keeps what it needs
    gate.Open();
    // The running item still finishes and is destroyed by its worker.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard lock(journal.mutex);
        return journal.destroyed[1] == 1;
    }));
    std::lock_guard lock(journal.mutex);
    EXPECT_EQ(journal.executed, std::vector<int>{1});
}

TEST(CWorkQueue, CancelReachesTheRunningItemsOfThatQueueOnly)
{
    // An item that works until its thread is told to stop, as a transfer does.
    struct UntilStopped : WorkItemBase
    {
        explicit UntilStopped(std::atomic<int>& n) : running(n) {}
        void Execute(int) override
        {
            ++running;
            // Ends the item even if the stop request never comes, so a failure cannot hang the
            // run.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!CurrentThreadStopRequested() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            stopped = CurrentThreadStopRequested();
            --running;
        }
        void Discard() override {}
        std::atomic<int>& running;
        bool stopped = false;
    };
    std::atomic<int> cancelledRunning{0};
    std::atomic<int> otherRunning{0};
    CWorkQueue cancelled;
    CWorkQueue other;
    ASSERT_TRUE(cancelled.Start(2, 2));
    ASSERT_TRUE(other.Start(1, 2));
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(cancelled.AddItem(std::make_unique<UntilStopped>(cancelledRunning)));
    ASSERT_TRUE(other.AddItem(std::make_unique<UntilStopped>(otherRunning)));
    // All three items must be inside Execute first. Otherwise Cancel might meet an item still
    // queued and prove nothing about running ones.
    ASSERT_TRUE(WaitFor([&] { return cancelledRunning == 2 && otherRunning == 1; }));

    const auto started = std::chrono::steady_clock::now();
    cancelled.Cancel();
    EXPECT_TRUE(cancelled.Stop(5s));
    // Without the request the items would work on for 20 s, so a quick end shows that it reached
    // them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(cancelledRunning, 0);
    // Another queue's item, and the calling thread, are not told to stop.
    EXPECT_EQ(otherRunning, 1);
    EXPECT_FALSE(CurrentThreadStopRequested());
    // Without this the last item would keep its worker busy past the 5 s that Stop allows.
    other.Cancel();
    EXPECT_TRUE(other.Stop(5s));
}

// Two slow sources (their items hang until their gates open) fill their lanes; an item of a third
// lane, queued after more of theirs, runs at once; a waiting item of a full lane runs once one of
// its lane's items ends.
TEST(CWorkQueue, ALaneAtItsLimitLeavesTheOtherWorkersToOtherLanes)
{
    Journal journal;
    CWorkQueue queue;
    // Of six workers, two go to each slow lane and two stay free. Items 3 and 6 are left waiting,
    // and 7 and 8 must pass them in the queue.
    queue.SetLaneLimit(2);
    ASSERT_TRUE(queue.Start(6, CWorkQueue::kPriorityNormal, {}, "LaneTest"));
    Gate dripping;
    Gate stalled;
    int laneA = 0, laneB = 0, laneC = 0; // a lane is any address
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, i, &dripping), &laneA));
    for (int i = 4; i <= 6; ++i)
        ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, i, &stalled), &laneB));
    ASSERT_TRUE(dripping.WaitForWaiters(2));
    ASSERT_TRUE(stalled.WaitForWaiters(2));
    ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 7), &laneC));
    ASSERT_TRUE(queue.AddItem(std::make_unique<TestItem>(journal, 8))); // no lane
    // Held items have not written to the journal yet, so the count of 2 can come only from items 7
    // and 8.
    EXPECT_TRUE(WaitFor([&] { return journal.Executed() == 2; })) << "the other lanes wait behind the slow ones";
    EXPECT_EQ(queue.QueuedCount(), 2u) << "each slow lane keeps one item waiting, not running";

    stalled.Open();
    // Items 4 and 5 finish and make room for 6, which passes the open gate at once: 2 + 3 = 5.
    // Opening the other gate adds items 1 to 3 and makes 8.
    EXPECT_TRUE(WaitFor([&] { return journal.Executed() == 5; })) << "the stalled lane's last item runs";
    dripping.Open();
    EXPECT_TRUE(WaitFor([&] { return journal.Executed() == 8; }));
    EXPECT_TRUE(queue.Stop());
    std::lock_guard lock(journal.mutex);
    // Compared as a set because two free workers may finish 7 and 8 in either order.
    EXPECT_EQ(std::set<int>(journal.executed.begin(), journal.executed.begin() + 2), (std::set<int>{7, 8}));
}
