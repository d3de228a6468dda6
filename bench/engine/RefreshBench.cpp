// End to end board reading from the loopback fake forum: 5 sites x 20 boards, 5 list pages of 50
// topics each (GBK, Classic layout), one reader thread per board, all started at once. Prints the
// wall time of the first read of every board, the topics stored per second, and the requests one
// refresh of a board makes once its topics are known.
#include "BenchWorld.h"

#include "FakeForum.h"
#include "Messages.h"
#include "MessageSink.h"

#include <json/value.h>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace palaver;
using namespace palaver::bench;
using Clock = std::chrono::steady_clock;

namespace {

// Together these make 5 x 20 x 5 = 500 pages and 25,000 topic rows for a complete first read.
constexpr int kSites = 5;
constexpr int kBoardsPerSite = 20;
constexpr int kPages = 5;
constexpr int kRowsPerPage = 50;

// One body serves every board and page. The {path} mark, filled in through the route's template
// flag, is what makes topic URLs differ between pages; otherwise all pages would list the same 50
// topics. Times run down from 20:59 in row 0 to 20:10 in row 49.
std::string TemplatePage()
{
    std::string html = ClassicHead();
    for (int i = 0; i < kRowsPerPage; ++i) {
        char date[32];
        std::snprintf(date, sizeof date, "3-14 %d:%02d", 20 - i / 60, 59 - i % 60);
        html += ClassicRow("{path}-t" + std::to_string(i), "主题 " + std::to_string(i), "作者", i, i * 10, date);
    }
    return html + ClassicTail();
}

} // namespace

int main()
{
    // Starts with an empty topic table, so the later COUNT(*) is exactly what this run stored.
    BenchWorld world(0);
    palaver::test::FakeForum forum;
    if (!forum.Running()) {
        std::fprintf(stderr, "the fake forum did not start\n");
        return 1;
    }
    Json::Value script;
    for (int s = 1; s <= kSites; ++s) {
        Json::Value route;
        // The prefix covers all boards and pages of a site, and its closing slash keeps "/s1/"
        // from also matching a path under "/s10/".
        route["prefix"] = "/s" + std::to_string(s) + "/";
        route["body"] = TemplatePage();
        route["template"] = true;
        route["encoding"] = "gbk";
        route["content_type"] = "text/html; charset=gbk";
        script["routes"].append(route);
    }
    forum.ScriptJson(script);

    // Installed before the engine starts, so that no page message is missed by the count the wait
    // below depends on.
    auto sink = std::make_shared<RecordingSink>();
    SetMainWindowSink(sink);
    BoardEngineOptions options;
    // Far longer than the 300-second limit on the first read, which keeps periodic timer work out
    // of the figures.
    options.timerPeriod = std::chrono::hours(1);
    CBoardEngine& engine = world.MakeEngine(options);

    std::vector<BoardThreadInfo*> boards;
    for (int s = 1; s <= kSites; ++s) {
        auto site = std::make_unique<ForumSiteInfo>();
        site->bbs_id = s;
        site->forum_url = forum.BaseUrl() + "/s" + std::to_string(s);
        site->filter = kClassicFilter;
        site->nClass = kClassicClass;
        site->page_num = kPages;
        site->page_type = 0;
        site->page_inf = "-p";
        site->nBoardCount = kBoardsPerSite;
        ForumSiteInfo* added = engine.AddSite(std::move(site));
        for (int b = 1; b <= kBoardsPerSite; ++b) {
            auto board = std::make_unique<BoardThreadInfo>();
            // Gives 101 to 120 for site 1 up to 501 to 520 for site 5; ids stay unique while a
            // site has fewer than 100 boards.
            board->board_id = s * 100 + b;
            board->strBoardUrl = "/s" + std::to_string(s) + "/forum-" + std::to_string(b) + ".html";
            board->pSite = added;
            // The engine takes ownership; the vector holds plain pointers that are good while the
            // engine lives.
            boards.push_back(engine.AddBoard(std::move(board)));
        }
    }
    engine.Start();

    const size_t expectedPages = static_cast<size_t>(kSites) * kBoardsPerSite * kPages;
    // The clock starts before the reader threads do, so starting 100 of them is part of the wall
    // time.
    const auto start = Clock::now();
    for (BoardThreadInfo* board : boards)
        engine.StartBoardThread(*board);
    // On a timeout the program still prints its figures, marked INCOMPLETE, and exits with 1.
    const bool done = sink->WaitForCount(expectedPages, std::chrono::seconds(300));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const DbScalar rows = world.DataDb().ExecScalar("SELECT COUNT(*) FROM topic_cache;");
    const int requests = forum.Requests();
    std::printf("first read: %s, %zu boards, %zu pages, %d requests, %.3f s wall, %lld topics stored, %.0f topics/s, %.0f pages/s\n",
                done ? "complete" : "INCOMPLETE", boards.size(), sink->CountOf(WM_BOARD_PAGE_READ), requests, seconds,
                static_cast<long long>(rows.value), static_cast<double>(rows.value) / seconds,
                static_cast<double>(sink->CountOf(WM_BOARD_PAGE_READ)) / seconds);

    // A refresh once everything is known, through each board's reader.
    sink->TakeAll();
    // The forum's counter keeps running from the first read, so the refresh is measured as a
    // difference.
    const int before = forum.Requests();
    const auto refreshStart = Clock::now();
    // Boards are fetched one after another on this thread, so the time is a sum over 100
    // refreshes, unlike the parallel first read. 100 requests in all would print as 1.00 per
    // refresh.
    for (BoardThreadInfo* board : boards)
        engine.FetchBoard(*board);
    const double refreshSeconds = std::chrono::duration<double>(Clock::now() - refreshStart).count();
    const int refreshRequests = forum.Requests() - before;
    std::printf("refresh (no news, one thread): %d requests for %zu boards = %.2f requests per refresh, %.3f s\n",
                refreshRequests, boards.size(), static_cast<double>(refreshRequests) / boards.size(), refreshSeconds);
    // Clears the process-wide sink before the forum and the engine are destroyed at the end of
    // main.
    SetMainWindowSink(nullptr);
    return done ? 0 : 1;
}
