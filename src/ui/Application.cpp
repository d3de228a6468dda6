/*
 * Runs the program from taking the home lock to the exit code. If another copy holds the lock,
 * this one asks it to show itself, tells the user and returns 1 without opening the home; if no
 * lock can be had, it warns on stderr and carries on. The window lives in an inner block, so it is
 * gone before the home is closed.
 */
#include "Application.h"

#include "CrashReport.h"
#include "HomeLock.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "Program.h"
#include "ProgramPaths.h"
#include "ProgramProbes.h"
#include "QuitSignals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSessionManager>
#include <cstdio>
#include <memory>

namespace palaver {

const char* StartPageFallbackName()
{
    return "hello_Zenda.mht";
}

int RunApplication(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    InstallCrashCapture();
    ThreadCrashGuard crashGuard("Palaver Desk");
    // Before anything of the home is read or written: one running copy per home.
    CHomeLock lock(ProgramPaths::HomeDir());
    if (lock.GetState() == CHomeLock::State::HeldByOther) {
        QApplication app(argc, argv);
        NameApplication();
        const bool shown = lock.AskHolderToShow();
        ShowMessageBox({nullptr, HomeInUseText(ProgramPaths::HomeDir(), shown), ProgramCaption(),
                        QMessageBox::Warning, QMessageBox::Ok});
        return 1;
    }
    if (lock.GetState() == CHomeLock::State::Unavailable)
        std::fprintf(stderr, "palaverdesk: no lock on the home folder (%s); a second copy would not be noticed\n",
                     lock.Problem().c_str());
    ProgramHome home = OpenProgramHome();
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    NameApplication();
    WatchWriteFailures();
    ReportHomeProblems(home);
    {
        // Declared before the signal watcher, whose callback refers to both locals, so the watcher
        // is destroyed first.
        std::unique_ptr<CProgramWindow> window;
        // Remembers a quit request handled while the window pointer is still null, including
        // during the window's construction; it is acted on just before the event loop starts.
        bool quitEarly = false;
        // A quit signal or the session's end runs the normal shutdown, as closing the window does.
        CQuitSignals quitSignals([&window, &quitEarly](int) {
            if (window)
                window->Frame().CloseWithoutAsking();
            else
                quitEarly = true;
        });
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [&window](QSessionManager&) {
            if (window)
                window->Frame().SaveForSessionEnd();
        });
        // Quit from outside the window (the session manager): the window closes the normal way.
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&window] {
            if (window)
                window->Frame().CloseWithoutAsking();
        });
        window = std::make_unique<CProgramWindow>(clock);
        // Listening starts only once the window exists, because the callback uses it without a
        // null check.
        lock.Listen([&window] {
            CMainFrame& frame = window->Frame();
            // Clears only the minimized bit, so a window that was maximized before being minimized
            // comes back maximized.
            frame.setWindowState((frame.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            frame.show();
            frame.raise();
            frame.activateWindow();
            ReportProbeEvent("SHOWN_FOR_SECOND_START");
        });
        if (quitEarly)
            window->Frame().CloseWithoutAsking();
        QApplication::exec();
        // The pointer becomes null before the window is deleted, so quit and session callbacks
        // arriving during its destruction leave it alone.
        window.reset();
    }
    ReportWindowGone();
    CloseProgramHome(home);
    return 0;
}

} // namespace palaver
