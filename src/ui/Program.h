#pragma once
// The program's start-up and shutdown in the pieces RunApplication composes, in this order:
//
//   OpenProgramHome()         settings, user databases, the demo's loopback sites, cache watcher
//   PrepareBrowserEngine()    URL schemes, sandbox and engine switches (before the QApplication)
//   (the QApplication)        NameApplication(), ReportHomeProblems() (databases, cache watcher)
//   CProgramWindow            web profiles, interception, cookie bridge, the main window with its
//                             views, shown, start page, usage count, image database, self-check
//   (the message loop; the window object destroyed: interception removed, window, bridge, profiles)
//   CloseProgramHome()        reply thread, cache watcher, exit count, image database, databases
//
// A home may be opened again after it was closed (a second run in one process, as the journey tests
// do): every process-wide object the pieces start is started anew for the home of that run.

#include "UserDatabases.h"

#include <QElapsedTimer>
#include <memory>

class QTimer;

namespace palaver {

class CCookieBridge;
class CDemoBoardChooser;
class CMainFrame;
class CWebProfiles;

struct ProgramHome
{
    UserDatabasesResult databases;
    bool bWatcher = false;        // the cache watcher runs
    bool bWatcherFailed = false;  // its thread could not be made (the user is told once the window part starts)
};

// The user's home folder ($PALAVERDESK_HOME, see ProgramPaths) made ready for a run.
ProgramHome OpenProgramHome();
// Once per process, before the QApplication exists.
void PrepareBrowserEngine();
// The engine's sandbox switched off when running as root (part of PrepareBrowserEngine; also for
// programs that start the engine without the rest of it). Before the QApplication exists.
void SwitchSandboxOffForRoot();
// Once the QApplication exists.
void NameApplication();
// One box names the data files that could not be used (and what was done about them), another the
// home's folders that files cannot be made in.
void ReportHomeProblems(const ProgramHome& home);
// A failed write of the user's data is shown in a box, once per kind of data (WriteFailures.h), and
// damage met in a database while running once per file (DatabaseFailures.h).
void WatchWriteFailures();
// After the window is gone: every thread that used the home is stopped, its databases closed last.
void CloseProgramHome(ProgramHome& home);

// The main window of one run with what it stands on. Made after the QApplication, destroyed before
// it; the message loop runs in between.
class CProgramWindow
{
public:
    // clock: started at the program's start (the self-check mode reports the time to the window).
    explicit CProgramWindow(const QElapsedTimer& clock);
    ~CProgramWindow();
    CProgramWindow(const CProgramWindow&) = delete;
    CProgramWindow& operator=(const CProgramWindow&) = delete;

    CMainFrame& Frame() const { return *m_frame; }
    CWebProfiles& Profiles() const { return *m_profiles; }
    // The demo's first choice of boards; null when not the demo's first start.
    CDemoBoardChooser* DemoBoards() const { return m_demoBoards.get(); }

private:
    std::unique_ptr<CWebProfiles> m_profiles;
    std::unique_ptr<CCookieBridge> m_cookies;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CDemoBoardChooser> m_demoBoards;
    std::unique_ptr<QTimer> m_unsavedSettings; // settings a full disk kept from being saved, tried again
};

} // namespace palaver
