// Times the topic list store on a large data.db beside the sqlite3 command-line tool running the
// same statements on the same file.
//
// The file (100,000 topics over 200 boards; board 1 holds 5,000 of them) is made on the first run.
// For each case the program prints the median of our call (statement, rows and TopicInfo records)
// and the sqlite3 tool's time per statement for the same statement with its output thrown away (a
// script of many copies, less the tool's start-up), and their ratio. Google Benchmark's own report follows.

#include "BenchSize.h"
#include "Database.h"
#include "Settings.h"
#include "TopicList.h"
#include "UserDatabases.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

using namespace palaver;
using palaver::bench::BenchSize;
namespace fs = std::filesystem;

namespace {

// The file is built once and then reused, so a change to these counts shows only after the old
// database file is deleted. Board 1 takes the first 5,000 topics and the remaining 95,000 spread
// over boards 2 to 200, about 477 each.
constexpr int kTopics = 100'000;
constexpr int kBoards = 200;
constexpr int kBigBoard = 1;
constexpr int kBigBoardTopics = 5'000;
const char* const kWords[] = {"apple", "river", "stone", "cloud", "forest", "silver", "market",
                              "winter", "garden", "engine", "letter", "bridge", "candle", "harbor"};

// Starts as the path compiled in; main may replace it from the command line. That has to happen
// before the first TheFixture() call, which opens whatever path is here at that moment.
std::string g_dbPath = PALAVER_BENCH_DB;

// Turns minutes since 2009-01-01 00:00 UTC into database date text. timegm normalises a tm_min far
// above 59, so 1500 gives "2009-01-02 01:00:00". Both conversions are in UTC, which keeps the text
// independent of the machine's time zone.
std::string DateText(int offsetMinutes)
{
    std::tm tm{};
    tm.tm_year = 2009 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_min = offsetMinutes;
    const std::time_t t = timegm(&tm);
    std::tm out{};
    gmtime_r(&t, &out);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &out);
    return buf;
}

bool BuildDatabase(const std::string& path)
{
    std::string error;
    if (!CreateDatabaseFromSchema(path, DataDbSchema(), &error)) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    Database db;
    if (!db.Open(path))
        return false;
    // One transaction spans all 100,000 inserts; without it SQLite would commit each row by
    // itself, which is far slower.
    Transaction tx(db);
    Statement insert = db.Prepare(
        "INSERT INTO topic_cache (BoardID, Url, Title, Author, ReplyCount, ReadCount, DateTime, "
        "Host, ReadFlag, CareFlag, LocalName, LocalTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    // A fixed seed makes every build produce the same rows. The shift drops the lowest 8 bits,
    // which repeat with short periods in a generator of this kind, and the mask leaves 24 bits, so
    // the value fits an int.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffffff;
    };
    for (int i = 0; i < kTopics; ++i) {
        // For example, i = 4999 still goes to board 1, while i = 5000 gives 2 + 5000 % 199 = 27.
        const int board = i < kBigBoardTopics ? kBigBoard : 2 + (i % (kBoards - 1));
        std::string title;
        for (int w = 0; w < 5; ++w)
            title += std::string(w ? " " : "") + kWords[next() % std::size(kWords)];
        title += " #" + std::to_string(i);
        const std::string url = "/thread-" + std::to_string(i) + "-1-1.html";
        const bool cached = next() % 4 == 0;
        // The braced list is evaluated left to right, so the draws from next() happen in a fixed
        // order; moving a field changes the data. The date offset i * 3 + 0..2 grows with i, so no
        // two topics share a DateTime and sorting by it has no ties.
        const auto r = insert.Execute(
            {board, url, title, "author" + std::to_string(next() % 5000), int(next() % 300),
             int(next() % 20000), DateText(i * 3 + int(next() % 3)), "http://127.0.0.1:8080",
             int(next() % 3), int(next() % 4),
             cached ? "/home/u/cache/Board/G" + std::to_string(i) + "/t.html" : std::string(),
             cached ? DateText(i * 3) : std::string()});
        if (!r) {
            std::fprintf(stderr, "insert: %s\n", r.error.c_str());
            return false;
        }
    }
    return tx.Commit();
}

// Sorts its own copy, leaving the caller's vector as it was. An even count gives the upper of the
// two middle values: {1, 2, 3, 4} yields 3. An empty vector yields 0.
double MedianMs(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Each run overwrites *rows, so the caller gets the row count of the last one; with runs at 0 it
// stays untouched.
double OursMedianMs(const std::function<size_t()>& run, int runs, size_t* rows)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        *rows = run();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return MedianMs(times);
}

// Wall time of one run of the sqlite3 tool on a script of `copies` copies of sql, output discarded.
double SqliteCliRunMs(const std::string& sql, int copies)
{
    // The process id in the name keeps two benchmarks running at once from overwriting each
    // other's script.
    const fs::path script = fs::temp_directory_path() / ("palaver-bench-" + std::to_string(::getpid()) + ".sql");
    if (FILE* f = std::fopen(script.c_str(), "w")) {
        std::fprintf(f, ".output /dev/null\n");
        for (int i = 0; i < copies; ++i)
            std::fprintf(f, "%s\n", sql.c_str());
        std::fclose(f);
    }
    const std::string command = "sqlite3 '" + g_dbPath + "' < '" + script.string() + "'";
    const auto start = std::chrono::steady_clock::now();
    // The measured time includes starting a shell and the tool as well as the statements;
    // SqliteCliMedianMs takes that share out again.
    const int rc = std::system(command.c_str());
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::error_code ec;
    fs::remove(script, ec);
    // A nonzero exit, such as when sqlite3 is not installed, counts as 0 ms.
    return rc == 0 ? ms : 0.0;
}

// Per-statement time of the sqlite3 tool: the median run of a script of `copies` statements less
// the median run of an empty script (start-up and opening), divided by `copies`.
double SqliteCliMedianMs(const std::string& sql, int copies)
{
    std::vector<double> full;
    std::vector<double> empty;
    // Full and empty runs alternate, so a slow change in machine load touches both series alike.
    // With 50 copies, medians of 120 ms and 20 ms give (120 - 20) / 50 = 2 ms per statement.
    for (int i = 0; i < BenchSize(7, 1); ++i) {
        full.push_back(SqliteCliRunMs(sql, copies));
        empty.push_back(SqliteCliRunMs(";", 1));
    }
    return (MedianMs(full) - MedianMs(empty)) / copies;
}

// State shared by all cases: one open connection, the settings, the filter and boards 2 to 51 for
// the summary, which leaves out the large board 1. Context() hands out pointers into it, so it
// must outlive every list built from them.
struct Fixture
{
    Database db;
    SettingsStore settings{fs::temp_directory_path() / "palaver-bench-config", ""};
    TopicFilter filter;
    std::vector<int> summaryBoards;

    Fixture()
    {
        db.Open(g_dbPath);
        for (int b = 2; b < 52; ++b)
            summaryBoards.push_back(b);
    }
    TopicStoreContext Context() { return {&db, nullptr, &settings, &filter}; }
};

// Built on the first call, which must come after main has settled g_dbPath and made sure the file
// exists.
Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

// The list is built and destroyed inside the call, so creating and freeing its records is part of
// the measured time.
size_t RunActive()
{
    CTopicList list(TheFixture().Context());
    list.LoadActiveTopics(kBigBoard);
    return list.Count();
}

// Limits the search to board 1 through the shared filter, which stays set after the call. The
// words must match in this order, as in the '%river%stone%' pattern main gives to the sqlite3
// tool.
size_t RunSearch()
{
    Fixture& f = TheFixture();
    f.filter = {true, kBigBoard, TopicFlagCondition::All};
    CTopicList list(f.Context());
    list.SearchTopics("river stone", true);
    return list.Count();
}

size_t RunSummary()
{
    CTopicList list(TheFixture().Context());
    list.LoadFavoriteSummary(TheFixture().summaryBoards);
    return list.Count();
}

void BM_LoadActiveTopics(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RunActive());
}
void BM_SearchTwoWords(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RunSearch());
}
void BM_FavoriteSummary50Boards(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(RunSummary());
}
BENCHMARK(BM_LoadActiveTopics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FavoriteSummary50Boards)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // A first argument without a leading dash is the database path. It is shifted out so that
    // Google Benchmark sees just its own options.
    if (argc > 1 && argv[1][0] != '-') {
        g_dbPath = argv[1];
        --argc;
        ++argv;
    }
    if (!fs::exists(g_dbPath)) {
        std::printf("building %s (%d topics, %d boards)...\n", g_dbPath.c_str(), kTopics, kBoards);
        if (!BuildDatabase(g_dbPath))
            return 1;
    }
    // Becomes "2,3,...,51" for the JSON array in the third statement, so both sides query the same
    // boards. This is also the first use of the fixture, hence its place after the build step.
    std::string ids;
    for (int b : TheFixture().summaryBoards)
        ids += (ids.empty() ? "" : ",") + std::to_string(b);

    // The same statements our loaders run, with the values written in.
    struct Case
    {
        const char* name;
        std::function<size_t()> ours;
        // Has to follow any change to the loader's statement, or the ratio compares different
        // work.
        std::string sql;
    } cases[] = {
        {"LoadActiveTopics (5,000-topic board)", RunActive,
         "SELECT * FROM topic_cache WHERE BoardID = 1 AND ReadCount >= 0 AND ReplyCount >= 0 "
         "AND CareFlag <> 3 AND ReadFlag <> 1 ORDER BY DateTime DESC;"},
        {"SearchTopics (two words)", RunSearch,
         "SELECT * FROM topic_cache WHERE BoardID = 1 AND Title LIKE '%river%stone%' ESCAPE '\\';"},
        {"LoadFavoriteSummary (50 boards)", RunSummary,
         "SELECT * FROM topic_cache WHERE BoardID IN (SELECT value FROM json_each('[" + ids +
             "]')) AND ReadCount >= 0 AND ReplyCount >= 0 AND CareFlag = 1 "
             "ORDER BY DateTime DESC LIMIT 36;"},
    };
    const int kRuns = BenchSize(31, 1);
    std::printf("%-40s %8s %12s %12s %8s\n", "case", "rows", "ours ms", "sqlite3 ms", "ratio");
    for (const auto& c : cases) {
        size_t rows = 0;
        c.ours(); // warm the page cache
        const double ours = OursMedianMs(c.ours, kRuns, &rows);
        const double cli = SqliteCliMedianMs(c.sql, BenchSize(50, 1));
        // The tool's time can be zero after failed runs, or negative when noise outweighs the
        // statements; the ratio is then printed as 0.00.
        std::printf("%-40s %8zu %12.3f %12.3f %8.2f\n", c.name, rows, ours, cli,
                    cli > 0 ? ours / cli : 0.0);
    }
    std::fflush(stdout);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
