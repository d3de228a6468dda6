// The journeys' watch on the user-interface thread: the program's work on the thread counts, the
// test's own work and waits on the machine do not.
#include "UiProbe.h"
#include "UiTestApp.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>

namespace palaver {
namespace {

using test::UiProbe;
using test::WaitFor;

// Processor time the calling thread has used (nanoseconds).
qint64 ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TEST(UiProbe, CountsWorkOnTheThreadAndLeavesOutTheTestsOwn)
{
    struct Row
    {
        const char* name;
        bool bOwnWork;  // the hold-up is the test's own
        bool bWorking;  // it computes (or else sleeps)
        qint64 minMs;   // the longest gap is at least this
        qint64 maxMs;   // and below this
    };
    const Row rows[] = {
        {"the program computes for 200 ms of processor time", false, true, 200, 100000},
        {"the program sleeps for 200 ms", false, false, 150, 100000},
        {"the test sleeps for 300 ms in its own work", true, false, 0, 120},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UiProbe probe;
        bool done = false;
        QTimer::singleShot(50, [&] {
            std::optional<UiProbe::OwnWork> own;
            if (row.bOwnWork)
                own.emplace(probe);
            if (row.bWorking) {
                const qint64 start = ThreadCpuNs();
                while (ThreadCpuNs() - start < 200000000) {
                }
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(row.bOwnWork ? 300 : 200));
            }
            done = true;
        });
        ASSERT_TRUE(WaitFor([&] { return done; }));
        test::Pump(50); // the probe's next sample closes the gap
        EXPECT_GE(probe.LongestGapMs(), row.minMs);
        EXPECT_LT(probe.LongestGapMs(), row.maxMs);
    }
}

} // namespace
} // namespace palaver
