#pragma once
// One running copy per home folder: two copies on one home would write over each other's site
// tree and fetch the same pages twice. The lock is an exclusive flock on <home>/.palaverdesk.lock,
// so the system drops it with the process however it ends (a killed copy never blocks the next
// start). The copy that holds it also listens on a local socket named after the home; a second
// start asks it there to bring its window forward, then says why it does not start.

#include "UniqueFd.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <string>

class QLocalServer;

namespace palaver {

class CHomeLock : public QObject
{
public:
    enum class State {
        Held,        // this process holds the home
        HeldByOther, // another running copy holds it
        Unavailable, // no lock could be made (a read-only home): the program goes on without one
    };

    // Takes the home's lock (the home folder is made when missing). Before the application exists.
    explicit CHomeLock(const std::filesystem::path& home);
    ~CHomeLock() override;
    CHomeLock(const CHomeLock&) = delete;
    CHomeLock& operator=(const CHomeLock&) = delete;

    State GetState() const { return m_state; }
    const std::string& Problem() const { return m_problem; } // why it is Unavailable

    // Held only, once the application exists: onAsked runs on the user-interface thread whenever a
    // second start on this home asks for the window.
    void Listen(std::function<void()> onAsked);

    // A second start: asks the running copy to bring its window forward. True when it answered.
    bool AskHolderToShow() const;

    // The local socket's name for a home (the same for every spelling of the home's path).
    static QString ServerName(const std::filesystem::path& home);

private:
    std::filesystem::path m_home;
    UniqueFd m_fd;
    State m_state = State::Unavailable;
    std::string m_problem;
    QLocalServer* m_server = nullptr; // child
};

// The box of a start refused because the home is in use.
QString HomeInUseText(const std::filesystem::path& home, bool bShown);

} // namespace palaver
