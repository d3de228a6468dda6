// One board list page, parsed and stored: a 100 KB GBK page of 50 topic rows (Classic layout) is
// decoded, cut by the site pattern with its dates completed, and merged into a data.db that already
// holds 100,000 topics, in one transaction, on one thread. Every iteration lists 50 topics the
// table has not seen (all inserts, the costliest case); a second case stores the same page again
// (a refresh that finds nothing new). Goal: at least 200 pages per second.
#include "BenchSize.h"
#include "BenchWorld.h"

#include "Charset.h"
#include "TopicList.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

using namespace palaver;
using namespace palaver::bench;

namespace {

constexpr int kRows = 50;
constexpr size_t kPageBytes = 100 * 1024;
constexpr const char* kMark = "000000";

struct PageBytes
{
    std::string bytes;
    std::vector<size_t> marks; // where each row's 6-digit serial lies
};

PageBytes MakePage()
{
    // Rows carry a serial the benchmark rewrites in place; filler lines (advertisements, signatures)
    // between the rows bring the page to 100 KB as real list pages are.
    std::string html = ClassicHead();
    const size_t fillerPerRow = kPageBytes / kRows - 260;
    for (int i = 0; i < kRows; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "3-14 %d:%02d", 20 - i / 60, 59 - i % 60);
        html += ClassicRow(std::string("/classic/thread-") + kMark + "-" + std::to_string(i) + ".html",
                           "<font color=red>置顶</font>主题标题第" + std::to_string(i) + "号&nbsp;讨论", "作者名" + std::to_string(i),
                           i * 3, i * 70, date);
        html += "<tr class=\"ad\"><td colspan=5>" + std::string(fillerPerRow, 'x') + "</td></tr>\n";
    }
    html += ClassicTail();
    PageBytes page{Utf8ToGbk(html), {}};
    for (size_t at = page.bytes.find(kMark); at != std::string::npos; at = page.bytes.find(kMark, at + 6))
        page.marks.push_back(at);
    return page;
}

void StorePage(CBoardEngine& engine, BoardThreadInfo& board, const std::string& bytes, const StartupDate& today)
{
    const std::string text = DecodeListPage(bytes);
    std::string previous;
    TopicDateCompleter dates(today, previous);
    std::vector<TopicInfo> rows;
    const TopicRowRule rule{board.pSite->filter, board.pSite->nClass, SiteRole::None, board.strBoardUrl};
    CutTopicRows(rule, text, dates, rows);
    for (TopicInfo& row : rows)
        board.pTopics->AddTopic(std::make_unique<TopicInfo>(std::move(row)));
    engine.StoreTopics(board);
    board.pTopics->Clear();
}

struct Fixture
{
    BenchWorld world{BenchSize(100000, 1000)};
    CBoardEngine& engine = world.MakeEngine();
    ForumSiteInfo* site = nullptr;
    BoardThreadInfo* board = nullptr;
    PageBytes page = MakePage();
    StartupDate today = StartupDate::FromIsoDate("2010-03-15");

    Fixture()
    {
        auto s = std::make_unique<ForumSiteInfo>();
        s->forum_url = "http://127.0.0.1/classic";
        s->filter = kClassicFilter;
        s->nClass = kClassicClass;
        site = engine.AddSite(std::move(s));
        auto b = std::make_unique<BoardThreadInfo>();
        b->board_id = 7;
        b->strBoardUrl = "/classic/forum-7.html";
        b->pSite = site;
        board = engine.AddBoard(std::move(b));
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_ParseAndStoreNewPage(benchmark::State& state)
{
    Fixture& f = Shared();
    static int serial = 0;
    size_t stored = 0;
    for (auto _ : state) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06d", ++serial % 1000000);
        for (size_t at : f.page.marks)
            f.page.bytes.replace(at, 6, digits);
        StorePage(f.engine, *f.board, f.page.bytes, f.today);
        stored += kRows;
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["page KB"] = static_cast<double>(f.page.bytes.size()) / 1024.0;
    const DbScalar rows = f.world.DataDb().ExecScalar("SELECT COUNT(*) FROM topic_cache;");
    state.counters["table rows"] = static_cast<double>(rows.value);
}
BENCHMARK(BM_ParseAndStoreNewPage)->Unit(benchmark::kMillisecond)->MinTime(BenchSize(3.0, 0.01));

void BM_ParseAndStoreUnchangedPage(benchmark::State& state)
{
    Fixture& f = Shared();
    StorePage(f.engine, *f.board, f.page.bytes, f.today);
    for (auto _ : state) {
        f.board->nUnchangedRun = 0;
        StorePage(f.engine, *f.board, f.page.bytes, f.today);
    }
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndStoreUnchangedPage)->Unit(benchmark::kMillisecond)->MinTime(BenchSize(2.0, 0.01));

} // namespace

BENCHMARK_MAIN();
