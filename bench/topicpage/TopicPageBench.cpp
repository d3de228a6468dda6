// Offline topic page benchmarks.
//
// BM_BuildAndQueuePictures: BuildLocalPage + QueuePictures on a 150 KB GBK page with 40 pictures
// whose cache files exist (a page read again), one thread: pages per second.
// Then, outside Google Benchmark: 1,000 pictures of 30 KB from the loopback fake forum through the
// CContentProcess queue (9 threads), each recorded in a real image.db: pictures per second, rows
// written, files written.

#include "CacheFiles.h"
#include "Charset.h"
#include "ContentProcess.h"
#include "BenchSize.h"
#include "Database.h"
#include "FakeForum.h"
#include "LocalDatabase.h"
#include "PictureWorkItem.h"
#include "Settings.h"
#include "UserDatabases.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <json/json.h>
#include <thread>
#include <unistd.h>

using namespace palaver;
using palaver::bench::BenchSize;
namespace fs = std::filesystem;

namespace {

// The rule's forum address, the prepared cache paths and the calls under test all use this host,
// so they refer to the same pictures.
const std::string kHost = "http://bench.test";

// Adds posts until the text passes 150 KB. A post is over 1,200 bytes but far below 3,840, so the
// page gets more than 40 posts and therefore all 40 pictures.
std::string MakePage()
{
    std::string posts;
    int n = 0;
    while (posts.size() < 150 * 1024) {
        posts += "<table class=\"post\"><tr><td class=\"author\">" + Utf8ToGbk("作者") + std::to_string(n) +
                 "</td><td class=\"text\">" + Utf8ToGbk("这是一段用来测试离线页面生成速度的帖子内容，包含中文和 English 文字。") +
                 std::string(1200, 'x');
        // Only the first 40 posts carry a picture, numbered 0 to 39 like the cache files the
        // benchmark prepares.
        if (n < 40)
            posts += "<img src=\"/attachments/2024/" + std::to_string(n) + ".jpg\" border=0>";
        posts += "</td></tr></table>\n";
        ++n;
    }
    // The "ad", "postlist" and "pages" markers here must match the strings in the benchmark's
    // ContentRule exactly.
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"><title>" +
           Utf8ToGbk("性能测试") + "</title></head><body><div class=\"ad\">ad<!--end ad--></div>"
           "<div class=\"postlist\">" + posts + "<!--end postlist--><div class=\"pages\"><a href=\"p2\">2</a></div>"
           "<iframe src=\"x\"></iframe></body></html>";
}

// A temporary home with cache, template and settings, named by process id so that two runs at once
// don't share it. While it lives, its settings are the ones registered for the cache code.
struct BenchHome
{
    fs::path root = fs::temp_directory_path() / ("palaver-bench-" + std::to_string(::getpid()));
    // Initialised from root, so it has to stay declared after it.
    SettingsStore settings{root / "config", (root / "cache/").string()};
    BenchHome()
    {
        fs::create_directories(root / "cache");
        fs::create_directories(root / "template");
        std::ofstream(root / "template/t.htm") << "<HTML><HEAD>\n</HEAD><BODY><div>";
        settings.SetCachePath((root / "cache").string());
        SetCacheSettingsStore(&settings);
    }
    ~BenchHome()
    {
        // Unregistered first: the store is a member and is destroyed right after this body.
        SetCacheSettingsStore(nullptr);
        // With an error code, remove_all reports failure without throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_BuildAndQueuePictures(benchmark::State& state)
{
    BenchHome home;
    CContentProcess process;
    process.SetTemplateFolder(home.root / "template");
    ContentRule rule;
    rule.forum_url = kHost;
    rule.template_file = "t.htm";
    rule.add_start = "<div class=\"postlist\">";
    rule.add_end = "<!--end postlist-->";
    rule.delete_start = "<div class=\"ad\">";
    rule.delete_end = "<!--end ad-->";
    rule.page_start = "<div class=\"pages\">";
    rule.page_end = "</div>";
    process.AddContentRule(rule);
    const std::string fetched = MakePage();
    // Gives each picture on the page a cache file before timing starts. One byte is enough to make
    // the file exist.
    for (int i = 0; i < 40; ++i) {
        const std::string file = *PictureCachePath(home.settings.GetCachePath(),
                                                   kHost + "/attachments/2024/" + std::to_string(i) + ".jpg");
        fs::create_directories(fs::path(file).parent_path());
        std::ofstream(file) << "x";
    }
    size_t bytes = 0;
    std::string page;
    for (auto _ : state) {
        // BuildLocalPage changes the page in place, so every iteration starts from the fetched
        // text again. assign reuses the string's memory, but the copy itself is part of the
        // measured time.
        page.assign(fetched);
        BuildLocalPage(page, process, kHost, "/thread-1.html");
        QueuePictures(kHost, "/thread-1.html", process, page, false);
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    // kIsRate divides the iteration count by the elapsed time.
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["page_bytes"] = static_cast<double>(bytes);
    state.counters["fetched_bytes"] = static_cast<double>(fetched.size());
    state.counters["queued"] = static_cast<double>(process.workQueue.QueuedCount());
}
BENCHMARK(BM_BuildAndQueuePictures)->Unit(benchmark::kMicrosecond)->MinTime(BenchSize(2.0, 0.01));

bool g_bWal = false;

// False when a picture did not arrive (row or file missing).
bool RunPictureDownloads(int nPictures)
{
    // Declared first and so destroyed last: both database connections are closed before the folder
    // holding image.db is removed.
    BenchHome home;
    palaver::test::FakeForum forum;
    if (!forum.Running()) {
        std::printf("fake forum did not start\n");
        return false;
    }
    // The body size set here is the one the file check at the end compares with.
    Json::Value route;
    route["prefix"] = "/pic/";
    route["body_size"] = 30 * 1024;
    route["content_type"] = "image/jpeg";
    Json::Value script;
    script["routes"].append(route);
    forum.ScriptJson(script);

    const fs::path dbPath = home.root / "image.db";
    CreateDatabaseFromSchema(dbPath, ImageDbSchema());
    Database imageDb;
    imageDb.Open(dbPath);
    if (g_bWal)
        imageDb.ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // Published before the first item is queued and cleared again only after the content process
    // is gone, since the work items run on other threads.
    g_pImageDb.store(&imageDb);
    // A second connection writing the same table meanwhile, as the browser's plug-in does.
    Database other;
    other.Open(dbPath);
    std::atomic<bool> stop{false};
    std::atomic<int> otherWrites{0};
    // Keeps a competing writer on image_cache during the downloads. It cycles through 50
    // addresses, so its rows are replaced and the table does not grow with the length of the run.
    std::thread rival([&] {
        int i = 0;
        while (!stop.load()) {
            if (other.ExecDML("INSERT OR REPLACE INTO image_cache (Src, Headers, FilePath) VALUES (?, 'x', 'y');",
                              {"http://rival.test/" + std::to_string(i++ % 50)}))
                ++otherWrites;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    const auto start = std::chrono::steady_clock::now();
    {
        // The inner block ends before the clock is read. An empty queue only means that the last
        // items have been taken, so destroying the process belongs to the measured time.
        CContentProcess process;
        for (int i = 0; i < nPictures; ++i) {
            const std::string src = forum.BaseUrl() + "/pic/" + std::to_string(i) + ".jpg";
            process.AddPictureItem(std::make_unique<CPreDownloadPicWorkItem>(
                src, forum.BaseUrl() + "/t.html", *PictureCachePath(home.settings.GetCachePath(), src), true));
        }
        while (process.workQueue.QueuedCount() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rival is stopped before the rows are counted, and joined before its captured locals go
    // out of scope.
    stop = true;
    rival.join();
    g_pImageDb.store(nullptr);
    // Both conditions leave out the rival's rows, whose Headers are just 'x' and whose host is not
    // the loopback address.
    const auto rows = imageDb.ExecScalar("SELECT COUNT(*) FROM image_cache WHERE Headers LIKE 'HTTP/1.1 200%' AND Src LIKE 'http://127.0.0.1%';");
    int files = 0;
    // Only files of exactly 30,720 bytes count, so a truncated download shows up as a missing
    // file.
    for (auto& e : fs::recursive_directory_iterator(home.root / "cache"))
        if (e.is_regular_file() && e.file_size() == 30 * 1024)
            ++files;
    std::printf("%s pictures: %d of 30 KB in %.3f s = %.0f pictures/s; rows with headers %lld, files %d, "
                "rival connection writes %d\n",
                g_bWal ? "image.db in WAL mode:" : "image.db in rollback-journal mode:", nPictures, seconds, nPictures / seconds, static_cast<long long>(rows.value), files, otherWrites.load());
    // Every picture needs both its row and its file; main turns the answer into the exit code.
    return rows.value == nPictures && files == nPictures;
}

} // namespace

int main(int argc, char** argv)
{
    bool bPagesOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        // The program's own options are looked up first, because benchmark::Initialize edits argc
        // and argv.
        bPagesOnly = bPagesOnly || std::string(argv[i]) == "--pages-only";
        g_bWal = g_bWal || std::string(argv[i]) == "--wal";
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!bPagesOnly)
        return RunPictureDownloads(BenchSize(1000, 20)) ? 0 : 1;
    return 0;
}
