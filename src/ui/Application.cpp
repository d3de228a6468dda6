#include "Application.h"

#include "CrashReport.h"
#include "Program.h"

#include <QApplication>
#include <QElapsedTimer>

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
    ProgramHome home = OpenProgramHome();
    PrepareBrowserEngine();
    QApplication app(argc, argv);
    NameApplication();
    ReportHomeProblems(home);
    {
        CProgramWindow window(clock);
        QApplication::exec();
    }
    CloseProgramHome(home);
    return 0;
}

} // namespace palaver
