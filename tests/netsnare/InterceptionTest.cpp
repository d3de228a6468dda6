// End to end in a real browser page: pictures of a loopback origin that counts its hits, with the
// plug-in installed on the browser's default profile.

#include "BrowserHarness.h"
#include "Database.h"
#include "FixtureServer.h"
#include "FullDisk.h"
#include "Netsnare.h"
#include "UserDatabases.h"
#include "W3Share.h"

#include <QApplication>
#include <QUrlQuery>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace palaver;
using namespace palaver::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPngHeaders = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n";

struct Environment
{
    TempDir home;
    std::unique_ptr<FixtureServer> origin;
    fs::path cache;
    W3Share share; // the jar the plug-in's downloads use
};

struct StoredRow
{
    std::string strHeaders;
    std::string strFilePath;
};
Environment* g_env = nullptr;

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Interception : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An origin of the test's own: its counters, and so the addresses of its pictures, start
        // fresh (a program may run its tests again, in any order). The earlier one ends after this
        // one listens, so the port is a new one.
        auto fresh = std::make_unique<FixtureServer>("netsnare_origin.py");
        g_env->origin.swap(fresh);
        ASSERT_TRUE(g_env->origin->Running());
        ASSERT_EQ(InstallHttpInterception(), 0);
        db = GetImageDataBase();
        ASSERT_NE(db, nullptr);
    }

    std::string Origin() const { return g_env->origin->BaseUrl(); }
    std::string Img(const std::string& name) const { return Origin() + "/img/" + name; }
    int Hits(const std::string& name) const
    {
        return std::atoi(HttpGetText(Origin() + "/hits?path=/img/" + name).c_str());
    }
    void Register(const std::string& src, const std::string& headers, const fs::path& file)
    {
        ASSERT_TRUE(db->ExecDML("INSERT OR REPLACE INTO image_cache (Src, CreateData, Headers, FilePath) "
                                "VALUES (?1, date('now'), ?2, ?3);",
                                {src, headers, file.string()}));
    }
    std::optional<StoredRow> Row(const std::string& src)
    {
        Query q = db->ExecQuery("SELECT Headers, FilePath FROM image_cache WHERE Src = ?1;", {src});
        if (!q.Ok() || q.Eof())
            return std::nullopt;
        return StoredRow{q.GetStringField("Headers"), q.GetStringField("FilePath")};
    }
    // Shows a page with the given pictures and returns their natural widths.
    std::vector<int> Show(const std::vector<std::string>& sources)
    {
        QUrlQuery query;
        for (const auto& s : sources)
            query.addQueryItem(QStringLiteral("src"), QString::fromStdString(s));
        QUrl url(QString::fromStdString(Origin() + "/page"));
        url.setQuery(query);
        QWebEnginePage page;
        EXPECT_TRUE(LoadPage(page, url.toString()));
        return NaturalWidths(page, static_cast<int>(sources.size()));
    }

    Database* db = nullptr;
};

// What the plug-in told the reporter the program installs.
std::mutex g_reportedMutex;
std::vector<std::pair<std::string, int>> g_reported;

void RecordWriteFailure(const char* utf8Path, int error)
{
    std::lock_guard lock(g_reportedMutex);
    g_reported.emplace_back(utf8Path, error);
}

} // namespace

TEST_F(Interception, CachedPictureIsServedFromItsFileWithoutTouchingTheOrigin)
{
    // The origin would answer 37 pixels wide; the cached file is 23 wide.
    const fs::path file = g_env->cache / "site" / "cached.png";
    WriteFile(file, MakePng(23, 9));
    Register(Img("cached-37x11.png"), kPngHeaders, file);
    EXPECT_EQ(Show({Img("cached-37x11.png")}), std::vector<int>{23});
    EXPECT_EQ(Hits("cached-37x11.png"), 0);
}

TEST_F(Interception, RegisteredPictureWithoutFileIsCapturedThenServedFromCache)
{
    const fs::path file = g_env->cache / "site" / "sub" / "captured.png";
    Register(Img("captured-31x5.png"), "", file);
    EXPECT_EQ(Show({Img("captured-31x5.png")}), std::vector<int>{31});
    EXPECT_EQ(Hits("captured-31x5.png"), 1);

    // File and row are written by the worker before the answer goes to the page.
    const std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
    auto row = Row(Img("captured-31x5.png"));
    ASSERT_TRUE(row);
    EXPECT_NE(row->strHeaders.find("Content-Type: image/png\r\n"), std::string::npos) << row->strHeaders;
    EXPECT_EQ(row->strHeaders.find("Content-Length"), std::string::npos) << "transfer headers are not stored";
    EXPECT_EQ(row->strHeaders.find("Connection"), std::string::npos) << "hop-by-hop headers are not stored";
    EXPECT_NE(row->strHeaders.find("X-Origin: loopback"), std::string::npos);
    // The capture asked as the plug-in's rule says.
    const std::string sent = HttpGetText(Origin() + "/headers?path=/img/captured-31x5.png");
    EXPECT_NE(sent.find("User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Referer: http://127.0.0.1\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Cookie: sid=reader\n"), std::string::npos) << "the site's cookie went along: " << sent;

    // Shown again: from the cache now.
    EXPECT_EQ(Show({Img("captured-31x5.png")}), std::vector<int>{31});
    EXPECT_EQ(Hits("captured-31x5.png"), 1);
}

TEST_F(Interception, UnregisteredPicturePassesThroughUntouched)
{
    EXPECT_EQ(Show({Img("plain-41x3.png")}), std::vector<int>{41});
    EXPECT_EQ(Hits("plain-41x3.png"), 1);
    EXPECT_FALSE(Row(Img("plain-41x3.png")));
    const std::string sent = HttpGetText(Origin() + "/headers?path=/img/plain-41x3.png");
    EXPECT_EQ(sent.find("MSIE 7.0"), std::string::npos) << sent;
}

TEST_F(Interception, PicturesWithoutTheBrowsersRefererGetThePluginsHeaders)
{
    const auto referer = [&](const std::string& path) {
        const std::string sent = HttpGetText(Origin() + "/headers?path=" + path);
        const size_t at = sent.find("Referer: ");
        return at == std::string::npos ? std::string() : sent.substr(at + 9, sent.find('\n', at) - at - 9);
    };
    const auto agent = [&](const std::string& path) {
        return HttpGetText(Origin() + "/headers?path=" + path).find("MSIE 7.0") != std::string::npos;
    };
    // A page that is not served over http (as the offline pages are): the browser sends no Referer.
    // The guarded origin answers its 1x1 refusal picture without the right one.
    QWebEnginePage offline;
    bool loaded = false;
    QObject::connect(&offline, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    offline.setHtml(QString::fromStdString("<!DOCTYPE html><html><body><img id=\"i0\" src=\"" + Origin() +
                                           "/guarded/off-23x4.png\"><img id=\"i1\" src=\"" + Origin() +
                                           "/guarded/off-24x4.php\"></body></html>"));
    ASSERT_TRUE(WaitFor([&] { return loaded; }));
    EXPECT_EQ(NaturalWidths(offline, 2), (std::vector<int>{23, 1}));
    EXPECT_EQ(referer("/guarded/off-23x4.png"), "http://127.0.0.1/");
    EXPECT_TRUE(agent("/guarded/off-23x4.png"));
    // What looks like a page gets nothing added.
    EXPECT_EQ(referer("/guarded/off-24x4.php"), "");
    EXPECT_FALSE(agent("/guarded/off-24x4.php"));

    // A page served over http: the browser's own Referer and User-Agent are kept.
    EXPECT_EQ(Show({Origin() + "/guarded/web-25x4.png"}), std::vector<int>{25});
    EXPECT_TRUE(referer("/guarded/web-25x4.png").rfind(Origin() + "/page?", 0) == 0) << referer("/guarded/web-25x4.png");
    EXPECT_FALSE(agent("/guarded/web-25x4.png"));
}

TEST_F(Interception, MixedPageServesEachPictureItsOwnWay)
{
    const fs::path cached = g_env->cache / "mix" / "a.png";
    WriteFile(cached, MakePng(13, 2));
    Register(Img("mix-a-50x2.png"), kPngHeaders, cached);
    Register(Img("mix-b-51x2.png"), "", g_env->cache / "mix" / "b.png");
    EXPECT_EQ(Show({Img("mix-a-50x2.png"), Img("mix-b-51x2.png"), Img("mix-c-52x2.png")}),
              (std::vector<int>{13, 51, 52}));
    EXPECT_EQ(Hits("mix-a-50x2.png"), 0);
    EXPECT_EQ(Hits("mix-b-51x2.png"), 1);
    EXPECT_EQ(Hits("mix-c-52x2.png"), 1);
}

TEST_F(Interception, HeadOfACachedPictureIsAnsweredFromTheCacheWithoutABody)
{
    const fs::path file = g_env->cache / "head" / "h.png";
    WriteFile(file, MakePng(9, 4));
    Register(Img("head-cached-35x4.png"), kPngHeaders, file);
    QWebEnginePage page;
    ASSERT_TRUE(LoadPage(page, QString::fromStdString(Origin() + "/page")));
    // What a page's script sees of a HEAD: status, type and the length of the body it got.
    const auto head = [&](const std::string& address) {
        RunScript(page, QStringLiteral("window.headSeen = ''; fetch('%1', {method: 'HEAD'})"
                                       ".then(r => r.arrayBuffer().then(b => { window.headSeen ="
                                       " r.status + ' ' + r.headers.get('Content-Type') + ' ' + b.byteLength; }))"
                                       ".catch(e => { window.headSeen = 'failed: ' + e; });")
                            .arg(QString::fromStdString(address)));
        QString seen;
        EXPECT_TRUE(WaitFor([&] {
            seen = RunScript(page, QStringLiteral("window.headSeen")).toString();
            return !seen.isEmpty();
        })) << address;
        return seen.toStdString();
    };
    EXPECT_EQ(head(Img("head-cached-35x4.png")), "200 image/png 0");
    EXPECT_EQ(Hits("head-cached-35x4.png"), 0) << "a cached picture's HEAD went to the network";
    // A picture that is not registered is asked of its origin, as the page asked.
    EXPECT_EQ(head(Img("head-plain-36x4.png")), "200 image/png 0");
    EXPECT_EQ(Hits("head-plain-36x4.png"), 1);
    EXPECT_FALSE(Row(Img("head-plain-36x4.png")));
}

TEST_F(Interception, FailuresStoreNothing)
{
    // A row whose file would lie outside the cache folder: shown, but nothing is written there.
    const fs::path outside = fs::path(g_env->home.Path()) / "outside.png";
    Register(Img("escape-17x2.png"), "", g_env->cache / ".." / "outside.png");
    // A cached row whose file is missing is captured again; a 404 leaves the row registered.
    Register(Img("gone-19x2.png"), kPngHeaders, g_env->cache / "gone" / "gone.png");
    Register(Origin() + "/missing/x.png", "", g_env->cache / "missing" / "x.png");
    EXPECT_EQ(Show({Img("escape-17x2.png"), Img("gone-19x2.png"), Origin() + "/missing/x.png"}),
              (std::vector<int>{17, 19, 0}));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(Row(Img("escape-17x2.png"))->strHeaders, "");
    EXPECT_TRUE(fs::exists(g_env->cache / "gone" / "gone.png"));
    EXPECT_FALSE(fs::exists(g_env->cache / "missing" / "x.png"));
    EXPECT_EQ(Row(Origin() + "/missing/x.png")->strHeaders, "");
}

// A picture from a slow but live line: 100 bytes a second for about 19 s, under the floor of a
// forum page (256 bytes a second over 15 s, which cut it and left it broken), comes whole to the
// page within a picture's limits, and is kept.
TEST_F(Interception, ASlowButLivePictureArrivesWholeAndIsKept)
{
    const std::string src = Origin() + "/slow/slow-40x4.png?rate=100&pad=1800";
    const fs::path file = g_env->cache / "slow" / "slow.png";
    Register(src, "", file);
    QUrl url(QString::fromStdString(Origin() + "/page"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("src"), QString::fromStdString(src));
    url.setQuery(query);
    QWebEnginePage page;
    page.load(url);
    const QString complete = QStringLiteral("(function(){var i=document.getElementById('i0'); return !!i && i.complete;})()");
    ASSERT_TRUE(WaitFor([&] { return RunScript(page, complete).toBool(); }, std::chrono::seconds(90)));
    EXPECT_EQ(RunScript(page, QStringLiteral("document.getElementById('i0').naturalWidth")).toInt(), 40)
        << "the picture was cut short";
    EXPECT_GT(ReadFile(file).size(), 1800u);
    auto row = Row(src);
    ASSERT_TRUE(row);
    EXPECT_NE(row->strHeaders.find("Content-Type: image/png"), std::string::npos);
}

TEST_F(Interception, PictureThatCannotBeWrittenOnAFullDiskIsToldToTheProgram)
{
    const fs::path folder = g_env->cache / "full";
    FullDisk disk(folder);
    if (!disk.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.Why() << "): no full disk to write on";
    {
        std::lock_guard lock(g_reportedMutex);
        g_reported.clear();
    }
    SetHttpInterceptionWriteFailureReporter(&RecordWriteFailure);
    const fs::path file = folder / "p.png";
    Register(Img("full-29x4.png"), "", file);
    // Still shown: the picture came; only keeping it failed.
    EXPECT_EQ(Show({Img("full-29x4.png")}), std::vector<int>{29});
    SetHttpInterceptionWriteFailureReporter(nullptr);
    {
        std::lock_guard lock(g_reportedMutex);
        ASSERT_EQ(g_reported.size(), 1u);
        EXPECT_EQ(g_reported[0].first, file.string());
        EXPECT_EQ(g_reported[0].second, ENOSPC) << std::strerror(g_reported[0].second);
    }
    auto row = Row(Img("full-29x4.png"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->strHeaders, "") << "the row stays waiting for a capture";
    EXPECT_FALSE(fs::exists(file));
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename(), "filler") << "no temporary file left: " << entry.path();
}

TEST_F(Interception, InstallIsIdempotentAndUninstallRestoresPlainLoading)
{
    const fs::path file = g_env->cache / "toggle" / "t.png";
    WriteFile(file, MakePng(7, 7));
    Register(Img("toggle-29x2.png"), kPngHeaders, file);
    EXPECT_EQ(InstallHttpInterception(), 0);
    EXPECT_EQ(Show({Img("toggle-29x2.png")}), std::vector<int>{7});

    EXPECT_EQ(UninstallHttpInterception(), 0);
    EXPECT_EQ(UninstallHttpInterception(), 0);
    EXPECT_EQ(Show({Img("toggle-29x2.png")}), std::vector<int>{29});
    EXPECT_EQ(Hits("toggle-29x2.png"), 1);

    EXPECT_EQ(InstallHttpInterception(), 0);
    EXPECT_EQ(Show({Img("toggle-29x2.png")}), std::vector<int>{7});
    EXPECT_EQ(Hits("toggle-29x2.png"), 1);
}

TEST_F(Interception, RowsAddedWhileInstalledAreSeenAtOnce)
{
    // Registered through another thread's connection after installation.
    const fs::path file = g_env->cache / "late" / "l.png";
    WriteFile(file, MakePng(5, 5));
    std::thread([&] {
        Database* own = GetImageDataBase();
        ASSERT_NE(own, nullptr);
        EXPECT_NE(own, db);
        EXPECT_TRUE(own->ExecDML("INSERT INTO image_cache (Src, CreateData, Headers, FilePath) VALUES (?1, '', ?2, ?3);",
                                 {Img("late-33x2.png"), kPngHeaders, file.string()}));
    }).join();
    EXPECT_EQ(Show({Img("late-33x2.png")}), std::vector<int>{5});
    // And a deleted row is forgotten at once.
    ASSERT_TRUE(db->ExecDML("DELETE FROM image_cache WHERE Src = ?1;", {Img("late-33x2.png")}));
    EXPECT_EQ(Show({Img("late-33x2.png")}), std::vector<int>{33});
}

TEST_F(Interception, ANewCacheFolderTakesEffectWhileInstalled)
{
    const fs::path file = g_env->cache / "moved" / "m.png";
    WriteFile(file, MakePng(3, 3));
    Register(Img("moved-27x2.png"), kPngHeaders, file);
    const fs::path other = fs::path(g_env->home.Path()) / "other-cache";
    ASSERT_EQ(SetHttpInterceptionCacheFolder(other.c_str()), 0);
    // The file now lies outside the cache folder: neither read nor replaced.
    EXPECT_EQ(Show({Img("moved-27x2.png")}), std::vector<int>{27});
    EXPECT_EQ(Hits("moved-27x2.png"), 1);
    ASSERT_EQ(SetHttpInterceptionCacheFolder(g_env->cache.c_str()), 0);
    EXPECT_EQ(Show({Img("moved-27x2.png")}), std::vector<int>{3});
    EXPECT_EQ(Hits("moved-27x2.png"), 1);
    EXPECT_EQ(SetHttpInterceptionCacheFolder(""), -1);
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS(); // listing needs no browser
    Environment env;
    g_env = &env;
    ::setenv("PALAVERDESK_HOME", env.home.Path().c_str(), 1);
    const fs::path dbPath = fs::path(env.home.Path()) / "database" / "user" / "image.db";
    fs::create_directories(dbPath.parent_path());
    if (!CreateDatabaseFromSchema(dbPath, ImageDbSchema()))
        return 2;
    env.cache = fs::path(env.home.Path()) / "cache";
    fs::create_directories(env.cache);
    env.origin = std::make_unique<FixtureServer>("netsnare_origin.py");
    W3Cookie cookie;
    cookie.strName = "sid";
    cookie.strValue = "reader";
    cookie.strDomain = "127.0.0.1";
    env.share.AddCookie(cookie);
    SetHttpInterceptionShare(&env.share);

    RegisterHttpInterceptionScheme();
    QApplication app(argc, argv);
    const int rc = RUN_ALL_TESTS();
    UninstallHttpInterception();
    ReleaseImageDataBase();
    return rc;
}
