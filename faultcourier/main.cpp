// The crash-report sender: started by the crash capture without arguments, it shows the crash log
// and the dump, restarts the crashed program when the settings ask for it, and uploads both files
// when the user agrees.

#include "FaultcourierDlg.h"
#include "HttpSend.h"
#include "ProgramPaths.h"
#include "ProgramRestart.h"
#include "ReportFiles.h"

#include "stowcrate/FileStorage.h"

#include <QApplication>

#include <cstdio>
#include <ctime>
#include <memory>

int main(int argc, char** argv)
{
    using namespace palaver;
    QApplication app(argc, argv);
    stowcrate::SetLogSourceFileNameOnly(true);

    const ReportInputs inputs = LoadReportInputs(ProgramPaths::HomeDir());
    if (!inputs.Ok()) {
        CFaultcourierDlg::ShowMessageBox(QMessageBox::Warning, QStringLiteral("WARNING"),
                                         QString::fromStdString(inputs.GetProblemText()));
        return 1;
    }

    const RestartResult restart = RestartCrashedProgram(inputs.settings.WantsRestart(), inputs.crashConfigPath,
                                                        inputs.files.strExePath, std::time(nullptr));
    if (restart != RestartResult::NotWanted && restart != RestartResult::Started)
        std::fprintf(stderr, "faultcourier: %s not restarted: %s\n", inputs.files.strExePath.c_str(),
                     RestartResultText(restart));

    auto sender = std::make_shared<CHttpSend>(inputs.settings, inputs.mailerPath.string());
    const std::string userName = inputs.settings.GetStorageUserName();
    const CrashReportFiles files = inputs.files;
    CFaultcourierDlg dialog(files, [sender, userName, files] {
        sender->SetUser(userName);
        const int result = sender->Send(files.strDumpPath, files.strLogPath);
        if (result != 0)
            std::fprintf(stderr, "faultcourier: send failed (%d): %s\n", result, sender->GetLastErrorText().c_str());
        return result;
    });
    dialog.exec();
    return 0;
}
