#pragma once
// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, the terminal or the session going away) end the
// program the normal way: the signal handler only writes the signal's number into a pipe; the
// user-interface thread reads it through a socket notifier and runs the given shutdown. A second
// signal of these while the first is being handled ends the process at once, as without a handler.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace palaver {

class CQuitSignals : public QObject
{
public:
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
