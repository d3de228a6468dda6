// 200 cached pictures on one page: time until the page and all its pictures have loaded, served
// through the interception plug-in from the picture cache, beside the same page loading them
// straight from the loopback origin. Run it by hand under a display (as root the engine's sandbox is
// switched off as the program does it), for example:
//   QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
//     tests/fixtures/run-with-display build/bench/netsnare/netsnare_bench [rounds]

#include "Database.h"
#include "FixtureServer.h"
#include "Netsnare.h"
#include "Program.h"
#include "UserDatabases.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace palaver;

namespace {

constexpr int kPictures = 200;

std::string Png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Milliseconds from load() to loadFinished (which waits for every picture), and how many pictures
// ended with a width.
std::pair<double, int> TimeLoad(const QUrl& url)
{
    QWebEnginePage page;
    QEventLoop loop;
    QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    page.load(url);
    loop.exec();
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    int loaded = -1;
    QEventLoop wait;
    page.runJavaScript(QStringLiteral("Array.from(document.images).filter(i => i.naturalWidth > 0).length"),
                       [&](const QVariant& v) {
                           loaded = v.toInt();
                           wait.quit();
                       });
    wait.exec();
    return {ms, loaded};
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    test::TempDir home;
    ::setenv("PALAVERDESK_HOME", home.Path().c_str(), 1);
    const fs::path dbPath = fs::path(home.Path()) / "database/user/image.db";
    const fs::path cache = fs::path(home.Path()) / "cache";
    fs::create_directories(dbPath.parent_path());
    fs::create_directories(cache);
    if (!CreateDatabaseFromSchema(dbPath, ImageDbSchema())) {
        std::fprintf(stderr, "image.db could not be made\n");
        return 1;
    }

    test::FixtureServer origin("netsnare_origin.py");
    if (!origin.Running()) {
        std::fprintf(stderr, "origin server did not start\n");
        return 1;
    }
    RegisterHttpInterceptionScheme();
    SwitchSandboxOffForRoot();
    QApplication app(argc, argv);
    Database* db = GetImageDataBase();
    if (!db) {
        std::fprintf(stderr, "image.db did not open\n");
        return 1;
    }
    // Each picture about 6 KB as PNG on disk and from the origin (64 x 48 pixels).
    const std::string bytes = Png(64, 48);
    QUrlQuery query;
    for (int i = 0; i < kPictures; ++i) {
        const std::string src = origin.BaseUrl() + "/img/bench" + std::to_string(i) + "-64x48.png";
        const fs::path file = cache / "bench" / (std::to_string(i) + ".png");
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        db->ExecDML("INSERT INTO image_cache (Src, CreateData, Headers, FilePath) VALUES (?1, date('now'), ?2, ?3);",
                    {src, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n", file.string()});
        query.addQueryItem(QStringLiteral("src"), QString::fromStdString(src));
    }
    QUrl page(QString::fromStdString(origin.BaseUrl() + "/page"));
    page.setQuery(query);

    TimeLoad(page); // warm up the engine (renderer process, origin connections)
    std::vector<double> plugged;
    std::vector<double> straight;
    bool allShown = true;
    for (int r = 0; r < rounds; ++r) {
        InstallHttpInterception();
        auto [msPlugged, okPlugged] = TimeLoad(page);
        UninstallHttpInterception();
        auto [msStraight, okStraight] = TimeLoad(page);
        allShown = allShown && okPlugged == kPictures && okStraight == kPictures;
        if (okPlugged != kPictures || okStraight != kPictures)
            std::fprintf(stderr, "round %d: pictures shown %d (plug-in) %d (origin)\n", r, okPlugged, okStraight);
        plugged.push_back(msPlugged);
        straight.push_back(msStraight);
    }
    const double p = Median(plugged);
    const double s = Median(straight);
    std::printf("%d pictures, %d rounds (median)\n", kPictures, rounds);
    std::printf("through the plug-in, from the cache: %8.1f ms\n", p);
    std::printf("straight from the loopback origin:   %8.1f ms\n", s);
    std::printf("ratio plug-in / origin:              %8.2f\n", p / s);
    ReleaseImageDataBase();
    return allShown ? 0 : 1; // a round that did not show every picture measured nothing
}
