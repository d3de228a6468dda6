/*
 * Tests the queue that carries messages and timer ticks to a reading thread, and the sinks through
 * which messages reach the main window. A message owns its payload, and Tracked counts the
 * payloads alive to show that each way a message can end also frees it. That counter is shared by
 * the tests, so each must leave it at zero for the next. The timer tests use real delays.
 */
#include "MessageQueue.h"
#include "MessageSink.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace palaver;
using namespace std::chrono_literals;

namespace {

// Counts live instances so a test can see a payload freed.
struct Tracked
{
    // Atomic because the producer threads of one test create payloads while the reader frees
    // others.
    static inline std::atomic<int> live{0};
    int value;
    explicit Tracked(int v) : value(v) { ++live; }
    ~Tracked() { --live; }
};

} // namespace

TEST(MessageQueue, PayloadOfUnhandledMessageIsFreed)
{
    ASSERT_EQ(Tracked::live, 0);
    {
        MessageQueue queue;
        queue.Post(Message::With(100, std::make_unique<Tracked>(1)));
        // Never taken out, so it is the queue's destructor that has to free this one.
        queue.Post(Message::With(101, std::make_unique<Tracked>(2)));
        EXPECT_EQ(Tracked::live, 2);
        // Taken but not handled: freed with the message.
        Message msg;
        ASSERT_TRUE(queue.Get(msg));
        EXPECT_EQ(msg.Payload<Tracked>()->value, 1);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(MessageQueue, PostToFinishedQueueFreesPayloadAndFails)
{
    MessageQueue queue;
    queue.Post(Message::With(7, std::make_unique<Tracked>(1)));
    queue.Finish();
    EXPECT_EQ(Tracked::live, 0) << "pending payloads are freed when the queue finishes";
    // The payload belongs to the message, so a caller whose post is refused has nothing to free.
    EXPECT_FALSE(queue.Post(Message::With(8, std::make_unique<Tracked>(2))));
    EXPECT_EQ(Tracked::live, 0);
    Message msg;
    EXPECT_FALSE(queue.Get(msg));
}

TEST(MessageQueue, TakeChecksThePayloadType)
{
    Message msg = Message::With(5, std::make_unique<Tracked>(3), 11, 22);
    EXPECT_EQ(msg.Take<std::string>(), nullptr);
    EXPECT_EQ(Tracked::live, 1) << "a mismatched Take leaves the payload in the message";
    auto taken = msg.Take<Tracked>();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->value, 3);
    EXPECT_EQ(msg.wParam, 11);
    EXPECT_EQ(msg.lParam, 22);
}

TEST(MessageQueue, MessagePostedBeforeTheThreadStartsIsDelivered)
{
    auto queue = std::make_shared<MessageQueue>();
    queue->Post(Message(42, 7));
    // Queued behind message 42, so that one is still delivered. Get then returns false, which ends
    // the worker's loop, and leaves the exit code 3 in wParam.
    queue->PostQuit(3);
    std::vector<uint32_t> seen;
    intptr_t exitCode = -1;
    std::thread worker([&] {
        Message msg;
        while (queue->Get(msg))
            seen.push_back(msg.id);
        exitCode = msg.wParam;
    });
    // The worker writes seen and exitCode without a lock; they may be read only after the join.
    worker.join();
    EXPECT_EQ(seen, std::vector<uint32_t>{42});
    EXPECT_EQ(exitCode, 3);
}

TEST(MessageQueue, TimerFiresOnItsPeriodAndStopsWhenKilled)
{
    MessageQueue queue;
    queue.SetTimer(9, 20ms);
    const auto start = std::chrono::steady_clock::now();
    int ticks = 0;
    Message msg;
    while (ticks < 3) {
        // An empty result means that the waiting time ran out.
        auto got = queue.GetFor(msg, 2s);
        ASSERT_TRUE(got.has_value()) << "timer did not fire";
        ASSERT_EQ(msg.id, WM_TIMER);
        EXPECT_EQ(msg.wParam, 9);
        ++ticks;
    }
    // Three periods make 60 ms, and 55 leaves a little slack. There is no upper bound, since a
    // busy machine can delay ticks.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
    queue.KillTimer(9);
    // Waits three periods, long enough for a timer that still runs to show itself.
    EXPECT_FALSE(queue.GetFor(msg, 60ms).has_value());
}

TEST(MessageQueue, MessagesComeBeforeDueTimersAndInOrder)
{
    MessageQueue queue;
    queue.SetTimer(1, 1ms);
    std::this_thread::sleep_for(5ms); // let the timer fall due
    for (uint32_t id = 200; id < 205; ++id)
        queue.Post(Message(id));
    Message msg;
    for (uint32_t id = 200; id < 205; ++id) {
        ASSERT_TRUE(queue.Get(msg));
        EXPECT_EQ(msg.id, id);
    }
    // The overdue tick is held back by posted messages but not lost: it comes once they are used
    // up.
    ASSERT_TRUE(queue.Get(msg));
    EXPECT_EQ(msg.id, WM_TIMER);
}

TEST(MessageQueue, ManyProducersLoseNothing)
{
    MessageQueue queue;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                queue.Post(Message::With(1, std::make_unique<Tracked>(t * kEach + i)));
        });
    long long sum = 0;
    int count = 0;
    Message msg;
    while (count < kThreads * kEach) {
        ASSERT_TRUE(queue.GetFor(msg, 5s).value_or(false));
        sum += msg.Payload<Tracked>()->value;
        ++count;
    }
    for (auto& p : producers)
        p.join();
    const long long n = kThreads * kEach;
    // The values t * 2000 + i cover 0 to 7999 once each, so the sum must be 8000 * 7999 / 2 =
    // 31996000. A message delivered twice in place of a lost one would pass the count but not the
    // sum.
    EXPECT_EQ(sum, n * (n - 1) / 2);
}

TEST(MessageSink, MainWindowSinkDeliversAndDropsWhenUnset)
{
    // The main window's sink is global state, so the test clears it at the start and again at the
    // end.
    SetMainWindowSink(nullptr);
    EXPECT_FALSE(PostToMainWindow(Message::With(1, std::make_unique<Tracked>(1))));
    EXPECT_EQ(Tracked::live, 0);

    auto sink = std::make_shared<RecordingSink>();
    sink->SetSendHandler([](Message& m) { return m.wParam * 2; });
    SetMainWindowSink(sink);
    EXPECT_TRUE(PostToMainWindow(Message(10, 1)));
    // The handler's result comes back to the sender, 21 * 2 = 42, and the sink records sent
    // messages along with posted ones.
    EXPECT_EQ(SendToMainWindow(Message(11, 21)), 42);
    EXPECT_EQ(sink->Ids(), (std::vector<uint32_t>{10, 11}));
    SetMainWindowSink(nullptr);
}

TEST(MessageSink, WaitForIdSeesMessagesFromOtherThreads)
{
    RecordingSink sink;
    std::thread poster([&] {
        std::this_thread::sleep_for(10ms);
        sink.Post(Message(77));
    });
    EXPECT_TRUE(sink.WaitForId(77, 5s));
    poster.join();
    EXPECT_FALSE(sink.WaitForId(78, 20ms));
    EXPECT_EQ(sink.CountOf(77), 1u);
}
