// The topic list view on a board of 100,000 stored topics (and 50 boards of 1,000 topics with 100
// favourites each): the time from a command to its rows drawn in the page, and the longest stall of
// the user-interface thread meanwhile, for the first page of the board, the next page, a two-word
// title search and the favourite summary of the 50 boards. The database is made in the build folder
// on the first run. Prints the median and the worst of each over the runs (default 10).
//
// Run: tests/fixtures/run-with-display build/bench/topicview/bench_topic_view [runs]

#include "CacheFiles.h"
#include "Database.h"
#include "HTMLTopicView.h"
#include "MessageSink.h"
#include "PalaverScheme.h"
#include "Program.h"
#include "Settings.h"
#include "UserDatabases.h"
#include "WebProfiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace palaver;
namespace fs = std::filesystem;

namespace {

constexpr int kBigBoard = 1;
constexpr int kBigBoardTopics = 100'000;
// These boards are numbered 2 to 51, following the big board's 1. The insert loop and the summary
// list in main both rely on that.
constexpr int kSummaryBoards = 50;
constexpr int kSummaryBoardTopics = 1'000;
// Both words must be in Vocabulary() or the search finds nothing. The text is also pasted into a
// single-quoted JavaScript string, so it must not contain a quote or backslash.
constexpr const char* kSearch = "river stone";

// Returns 60 distinct words. The 12 x 6 syllable pairs also produce "river" (ri + ver) and "stone"
// (sto + ne), which are skipped because the list already starts with them; the remaining 70 pairs
// are cut off at 60 words.
std::vector<std::string> Vocabulary()
{
    const char* first[] = {"ri", "sto", "clo", "fo", "sil", "mar", "win", "gar", "en", "let", "bri", "can"};
    const char* second[] = {"ver", "ne", "ud", "rest", "ket", "ter"};
    std::vector<std::string> words = {"river", "stone"};
    for (const char* a : first)
        for (const char* b : second)
            if (words.size() < 60 && std::string(a) + b != "river" && std::string(a) + b != "stone")
                words.push_back(std::string(a) + b);
    return words;
}

// Fills a new database with 150,000 topics. It returns false on the first error, and main then
// deletes the file.
bool BuildDatabase(const fs::path& path)
{
    std::string error;
    if (!CreateDatabaseFromSchema(path, DataDbSchema(), &error)) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    Database db;
    if (!db.Open(path))
        return false;
    const std::vector<std::string> words = Vocabulary();
    // A fixed seed, so a rebuilt database holds the same topics and figures stay comparable.
    uint32_t seed = 2024;
    auto next = [&seed] {
        // The lowest bits of such a generator repeat quickly, so eight are dropped. The 24 bits
        // kept always fit a non-negative int.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffffff;
    };
    // One transaction around all inserts spares SQLite a commit for every row.
    Transaction tx(db);
    Statement insert = db.Prepare("INSERT INTO topic_cache (BoardID, Url, Title, Author, ReplyCount, "
                                  "ReadCount, DateTime, Host, ReadFlag, "
                                  "CareFlag) VALUES (?, ?, ?, ?, ?, ?, ?, 'http://127.0.0.1:8080', ?, ?);");
    const int total = kBigBoardTopics + kSummaryBoards * kSummaryBoardTopics;
    for (int i = 0; i < total; ++i) {
        const bool big = i < kBigBoardTopics;
        // Topics 0 to 99,999 go to board 1. Topic 100,000 starts board 2, 101,000 starts board 3,
        // and 149,999 falls on board 51.
        const int board = big ? kBigBoard : 2 + (i - kBigBoardTopics) / kSummaryBoardTopics;
        std::string title;
        // Six draws from 60 words put both search words into roughly 8 titles in 1,000, so the
        // search has a few hundred hits on the big board.
        for (int w = 0; w < 6; ++w)
            title += (w ? " " : "") + words[next() % words.size()];
        char when[32];
        // The date follows from i, apart from the seconds. Topic 100,000 gets 2005-03-16 10:40.
        // Days stop at 28, so the date is valid in every month.
        std::snprintf(when, sizeof when, "20%02d-%02d-%02d %02d:%02d:%02d", 5 + i / 400000 % 5,
                      1 + i / 40000 % 12, 1 + i / 1400 % 28, i / 60 % 24, i % 60, next() % 60);
        // The big board spreads the values 0 to 3 evenly. A summary board sets 1 on about one
        // topic in ten, which gives its roughly 100 favourites.
        const int care = big ? int(next() % 4) : (next() % 10 == 0 ? 1 : 0);
        // Arguments in braces are evaluated from left to right, so the calls to next() keep a
        // fixed order and the data stays reproducible.
        const auto r = insert.Execute({board, "/thread-" + std::to_string(i) + "-1-1.html", title,
                                       "author" + std::to_string(next() % 5000), int(next() % 300),
                                       int(next() % 20000), std::string(when), int(next() % 3), care});
        if (!r) {
            std::fprintf(stderr, "insert: %s\n", r.error.c_str());
            return false;
        }
    }
    return tx.Commit();
}

// The longest time between two turns of the user-interface thread's event loop, sampled every
// millisecond while it runs.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // While the thread is busy, the timeout is delivered late, and the gap since the previous
        // one is the stall. An idle thread still shows about 1 ms, the interval itself.
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    void Start()
    {
        // The clock restarts here, so m_last = 0 stands for this moment and the wait until the
        // first timeout is measured too.
        m_clock.start();
        m_last = 0;
        m_worst = 0;
        m_timer.start();
    }
    // Also counts the gap still open since the last timeout; a stall that lasts right up to the
    // end would otherwise be lost.
    double StopMs()
    {
        const qint64 now = m_clock.nsecsElapsed();
        m_worst = std::max(m_worst, now - m_last);
        m_timer.stop();
        return m_worst / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// One entry per run in each list; rows keeps only the latest run's count.
struct Figures
{
    std::vector<double> ms;
    std::vector<double> stall;
    size_t rows = 0;
};

// Takes a copy because it sorts. With an even count it picks the upper of the two middle values:
// for ten runs, the sixth smallest.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Worst(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

// Runs the event loop until done() holds, or returns false after the timeout. The condition is
// tested first, so one that already holds returns at once. Events are handled on this thread, so
// timers and signals fire during the wait.
bool Pump(const std::function<bool()>& done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Zero, a negative number or text that is no number becomes one run, so there is always a
    // figure to print.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const fs::path dbPath = PALAVER_BENCH_DB;
    // An existing file is used as it is. That is why a failed build is removed: the next run would
    // otherwise measure a partly filled board.
    if (!fs::exists(dbPath)) {
        std::printf("making %s ...\n", dbPath.c_str());
        if (!BuildDatabase(dbPath)) {
            fs::remove(dbPath);
            return 1;
        }
    }
    const fs::path home =
        fs::temp_directory_path() / ("palaver-bench-topicview-" + std::to_string(::getpid()));
    fs::create_directories(home / "cache");
    setenv("PALAVERDESK_HOME", home.c_str(), 1);

    SwitchSandboxOffForRoot();
    // Qt WebEngine needs custom URL schemes registered before the application object is
    // constructed.
    RegisterPalaverScheme();
    QApplication app(argc, argv);
    const fs::path resources = fs::path(PALAVER_STAGE_DIR) / "resource";
    int rc = 0;
    {
        // The objects in this block are destroyed in reverse order, the view before the sink,
        // database, settings and profiles it was given, and all of them before the application
        // object.
        CWebProfiles profiles(SchemeRoots{home / "cache", resources}, home / "views");
        SettingsStore settings(home / "config", (home / "cache/").string());
        settings.SetTopicNumText("36");
        SetCacheSettingsStore(&settings);
        Database db;
        if (!db.Open(dbPath)) {
            std::fprintf(stderr, "cannot open %s\n", dbPath.c_str());
            return 1;
        }
        RecordingSink sink;
        CHTMLTopicView view(profiles.Views(), resources, sink,
                            TopicViewOptions{&db, nullptr, &settings, nullptr});
        // The highest patch number the page has reported as drawn. Taking the maximum keeps a late
        // report of an older patch from lowering it.
        qint64 lastDrawn = 0;
        QObject::connect(&view, &CHTMLTopicView::rowsDrawn,
                         [&](qint64 seq) { lastDrawn = std::max(lastDrawn, seq); });
        view.resize(1000, 800);
        view.show();
        if (!view.Load() || !Pump([&] { return view.IsReady(); })) {
            std::fprintf(stderr, "the view did not load\n");
            return 1;
        }

        StallProbe probe;
        // Runs command and waits until rows asked for after it are drawn in the page.
        auto measure = [&](const std::function<void()>& command, Figures& figures) {
            // Noted before the command runs. Without it the rows already on screen would satisfy
            // the wait at once: if patch 7 is drawn, the wait ends only when patch 8 or later
            // exists and is drawn.
            const qint64 rowsBefore = view.RowsPatchNumber();
            QElapsedTimer clock;
            probe.Start();
            clock.start();
            command();
            const bool ok = Pump([&] {
                return !view.IsListLoading() && view.RowsPatchNumber() > rowsBefore &&
                       lastDrawn >= view.RowsPatchNumber();
            });
            // Read before the probe is stopped, so that work stays out of the time.
            const double ms = clock.nsecsElapsed() / 1e6;
            figures.stall.push_back(probe.StopMs());
            figures.ms.push_back(ms);
            figures.rows = view.Rows().Size();
            return ok;
        };
        // Waits for outstanding work without asking for a new patch, so leftovers from the
        // previous step don't run into the next measurement.
        auto settle = [&] {
            return Pump([&] { return !view.IsListLoading() && lastDrawn >= view.RowsPatchNumber(); });
        };

        Figures first;
        Figures next;
        Figures search;
        Figures summary;
        int boardPages = 0;
        int found = 0;
        std::vector<int> summaryBoards;
        for (int b = 2; b < 2 + kSummaryBoards; ++b)
            summaryBoards.push_back(b);
        // Stops after the first run in which a list fails to arrive.
        for (int run = 0; run < runs && rc == 0; ++run) {
            // First page of the board, from another board's list.
            view.SetBoard(2, false);
            view.ShowBoard();
            settle();
            const bool ok1 = measure(
                [&] {
                    view.SetBoard(kBigBoard, false);
                    view.ShowBoard();
                },
                first);
            boardPages = view.TotalPages();
            // The next page: a different page every run.
            view.ApplyView(TopicViewKind::AllTopic);
            settle();
            // Moves to another page outside the measurement: run 3 asks for page 4, and the
            // measured request is then for the page after the current one.
            if (run > 0)
                view.RequestPage(1 + run);
            settle();
            const int page = view.CurrentPage() + 1;
            const bool ok2 = measure([&] { view.RequestPage(page); }, next);
            // A two-word title search typed into the box.
            view.ApplyView(TopicViewKind::AllTopic);
            settle();
            const bool ok3 = measure(
                [&] {
                    // Setting value from a script fires no event, so the input event is sent by
                    // hand. runJavaScript returns at once, so the measured time includes the trip
                    // to the page and back.
                    view.Page()->runJavaScript(
                        QStringLiteral("(function(){var k=document.getElementById('kw'); k.value='%1';"
                                       "k.dispatchEvent(new Event('input'));})()")
                            .arg(QString::fromLatin1(kSearch)));
                },
                search);
            found = view.TotalTopics();
            // The favourite summary of 50 boards.
            view.ApplyView(TopicViewKind::AllTopic);
            settle();
            // The board list is handed over inside the measured command, before the view switches
            // to the summary.
            const bool ok4 = measure(
                [&] {
                    view.SetSummaryBoards(summaryBoards);
                    view.ApplyView(TopicViewKind::FavoriteSummary);
                },
                summary);
            // A false value means that the 30-second limit of Pump ran out.
            if (!(ok1 && ok2 && ok3 && ok4)) {
                std::fprintf(stderr, "run %d: a list did not arrive\n", run);
                rc = 1;
            }
        }

        std::printf("topic list view, board of %d topics, %d runs (median / worst)\n", kBigBoardTopics, runs);
        // The goal is only printed beside the figures; missing it does not change the exit code.
        auto print = [](const char* name, const Figures& f, double goal) {
            std::printf(
                "  %-34s %7.1f / %7.1f ms (goal %3.0f ms)   longest UI stall %6.1f / %6.1f ms (goal 50 ms)   "
                "%zu rows\n",
                name, Median(f.ms), Worst(f.ms), goal, Median(f.stall), Worst(f.stall), f.rows);
        };
        print("first page shown", first, 200);
        print("next page", next, 100);
        print("two-word title search", search, 100);
        print("favourite summary of 50 boards", summary, 100);
        std::printf("  the board's active topics: %d pages; the search \"%s\" found %d topics\n", boardPages,
                    kSearch, found);
        // The registered pointer is cleared while settings still exists; the end of this block
        // destroys it.
        SetCacheSettingsStore(nullptr);
    }
    std::error_code ec;
    // Removes the temporary home only. The topic database has its own path and is kept for the
    // next run.
    fs::remove_all(home, ec);
    return rc;
}
