// The main window's sink when its target goes away while other threads post and send to it: nothing
// is queued to, handled by or run on a freed object. Built also with AddressSanitizer (see the
// CMakeLists), where a post racing the target's deletion shows as a use after free.
#include "MainWindowSink.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace palaver {
namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "MainWindowSinkTest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A target whose handler reads and writes its own members, as a dialog's does.
struct Target : QObject
{
    std::vector<uint32_t> handled;
};

// Threads post and send without pause while the user-interface thread handles some of it and then
// deletes the target; the sink lives on with the threads (as the board-configuration thread keeps
// the dialog's sink).
void RaceDeletion(bool bShutDownFirst, int nRound)
{
    auto* target = new Target;
    auto sink = std::make_shared<CMainWindowSink>(target, [target](Message& msg) -> intptr_t {
        target->handled.push_back(msg.id);
        return 1;
    });
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::atomic<bool> gone{false};
    std::atomic<int> lateDeliveries{0}; // posts begun after the deletion that said they were queued
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                if (t == 2)
                    sink->Send(Message(0x8100, 0, 0));
                else {
                    const bool wasGone = gone.load();
                    if (sink->Post(Message::With(0x8101, std::make_unique<int>(t)))) {
                        ++posted;
                        if (wasGone)
                            ++lateDeliveries;
                    }
                }
            }
        });
    // Let some posts arrive and be handled, then delete the target with more in flight.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 + nRound % 7);
    while (posted.load() < 20 || std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents();
    if (bShutDownFirst)
        sink->BeginShutdown();
    delete target;
    gone = true;
    EXPECT_TRUE(sink->ShuttingDown()) << "round " << nRound;
    // The threads go on a little against the gone target, and the user-interface thread runs what
    // was queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    QCoreApplication::processEvents();
    stop = true;
    for (std::thread& t : threads)
        t.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(lateDeliveries.load(), 0) << "a post to the gone target counted as queued, round " << nRound;
    EXPECT_FALSE(sink->Post(Message(0x8101, 0, 0)));
    EXPECT_EQ(sink->Send(Message(0x8100, 0, 0)), 0);
}

TEST(MainWindowSink, PostsAndSendsRacingTheTargetsDeletionNeverReachTheFreedTarget)
{
    App();
    for (int round = 0; round < 60; ++round)
        RaceDeletion(false, round);
}

TEST(MainWindowSink, AnOwnerThatShutsTheSinkDownBeforeGoingLeavesNothingQueuedToRun)
{
    App();
    for (int round = 0; round < 60; ++round)
        RaceDeletion(true, round);
}

} // namespace
} // namespace palaver
