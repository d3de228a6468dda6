// The reference for the user-interface benchmark: a bare browser window opening the same start page
// as the program, reporting when it has loaded ("SHOWN <ms> PID <renderer process>"). The start page
// is the address given as the first argument, else the HTML document of the shipped archive. With
// PALAVERDESK_QUIT_AFTER_START set it quits once loaded; otherwise it stays until it is ended.

#include "PalaverScheme.h"
#include "Program.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    // Started as the program starts the engine.
    palaver::SwitchSandboxOffForRoot();
    QApplication app(argc, argv);
    QWebEngineView view;
    view.resize(1200, 800);
    view.show();
    const bool quit = std::getenv("PALAVERDESK_QUIT_AFTER_START") != nullptr;
    bool reported = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
        if (reported)
            return;
        reported = true;
        std::printf("SHOWN %lld PID %lld\n", static_cast<long long>(clock.elapsed()),
                    static_cast<long long>(view.page()->renderProcessPid()));
        std::fflush(stdout);
        if (quit)
            QTimer::singleShot(0, &app, &QApplication::quit);
    });
    if (argc > 1) {
        view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    } else {
        QFile file(QStringLiteral(PALAVER_STAGE_DIR "/resource/hello_Zenda.mht"));
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        auto document = palaver::ExtractArchiveDocument(file.readAll());
        if (!document)
            return 2;
        view.setHtml(QString::fromUtf8(document->body), QUrl(QStringLiteral("about:blank")));
    }
    return QApplication::exec();
}
