#pragma once
// Watches the user-interface thread of a journey: a timer samples it every 10 ms and the longest
// gap between two samples is the longest the thread was held up.
//
// A gap counts only what the program did: it leaves out the time the thread waited for a processor
// (on a busy machine that time is the machine's), the test's own work on the thread (OwnWork: a
// question to the fake forum, whose answer waits for that process's turn on a busy machine), and,
// of the time the thread was blocked, what the display server spent waiting for a processor itself
// (painting a window waits for the server's answer). The time the thread worked, or waited on
// anything else, is the program's.

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <sys/types.h>

namespace palaver::test {

class UiProbe
{
public:
    // sample, when given, runs at every sample (on the user-interface thread).
    explicit UiProbe(std::function<void()> sample = {});
    UiProbe(const UiProbe&) = delete;
    UiProbe& operator=(const UiProbe&) = delete;

    qint64 LongestGapMs() const { return m_longest / 1000000; }

    // While it lives, the thread does the test's own work.
    class OwnWork
    {
    public:
        explicit OwnWork(UiProbe& probe);
        ~OwnWork();
        OwnWork(const OwnWork&) = delete;
        OwnWork& operator=(const OwnWork&) = delete;

    private:
        UiProbe& m_probe;
        QElapsedTimer m_clock;
        qint64 m_waited;
    };

private:
    // What the scheduler says of a thread: how long it ran and how long it waited, ready to run,
    // for a processor (nanoseconds; 0 where the system does not say).
    struct SchedStat
    {
        qint64 ran = 0;
        qint64 waited = 0;
    };
    static SchedStat ThisThread();
    SchedStat DisplayServer() const;
    void Sample();

    std::function<void()> m_sample;
    QTimer m_timer;
    QElapsedTimer m_clock;
    pid_t m_displayServer = 0; // the virtual display's server; 0 when there is none of ours
    qint64 m_last = 0;
    SchedStat m_thread;
    SchedStat m_server;
    qint64 m_ownWork = 0;
    qint64 m_lastOwnWork = 0;
    qint64 m_longest = 0;
};

} // namespace palaver::test
