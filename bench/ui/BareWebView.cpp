// The reference for the start-up benchmark: a bare browser window opening the same start page
// (the HTML document of the shipped archive), reporting when it has loaded and quitting.

#include "PalaverScheme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>
#include <cstdio>

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    QFile file(QStringLiteral(PALAVER_STAGE_DIR "/resource/hello_Zenda.mht"));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    auto document = palaver::ExtractArchiveDocument(file.readAll());
    if (!document)
        return 2;
    QWebEngineView view;
    view.resize(1200, 800);
    view.show();
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
        std::printf("SHOWN %lld\n", static_cast<long long>(clock.elapsed()));
        std::fflush(stdout);
        QTimer::singleShot(0, &app, &QApplication::quit);
    });
    view.setHtml(QString::fromUtf8(document->body), QUrl(QStringLiteral("about:blank")));
    return QApplication::exec();
}
