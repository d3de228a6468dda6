#pragma once
// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the terminal or the session going away) end the
// program the normal way: the signal handler only writes the signal's number into a pipe; the
// user-interface thread reads it through a socket notifier and runs the given shutdown. The same
// signal again ends the process at once, as without a handler; a different one (a session's end
// sends SIGTERM and SIGHUP together) does so only once the shutdown has had kShutdownTimeMs.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace palaver {

class CQuitSignals : public QObject
{
public:
    // How long the normal shutdown may take before any further quit signal ends the process: the
    // window's close and the site tree's bounded end (5 s) with room to spare.
    static constexpr long long kShutdownTimeMs = 10000;

    // onSignal runs on the user-interface thread with the signal's number. One object per process.
    explicit CQuitSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    // The earlier handlers come back.
    ~CQuitSignals() override;
    CQuitSignals(const CQuitSignals&) = delete;
    CQuitSignals& operator=(const CQuitSignals&) = delete;

    bool Installed() const { return m_bInstalled; }

private:
    void OnReadable();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr; // child
    bool m_bInstalled = false;
};

} // namespace palaver
