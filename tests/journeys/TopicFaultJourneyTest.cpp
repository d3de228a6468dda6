// Journeys where reading topics goes wrong around the program: every board pre-read while the user
// reads one, topic downloads that fail in each way a forum can fail, and a cache folder that cannot
// hold pages. Each runs the real program on a home of its own with the demo's loopback forums.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "CacheFiles.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "HTMLTopicView.h"
#include "MainFrame.h"
#include "PageRecords.h"
#include "PipeWatch.h"
#include "Settings.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::CodingBoard;
using test::IntegrityCheck;
using test::JourneyHome;
using test::kJourneyWaitMs;
using test::LogIn;
using test::OpenTopic;
using test::ProgramRun;
using test::WaitFor;
using test::WaitForDemoBoards;

// The three databases of the home are sound.
void ExpectSoundDatabases(const JourneyHome& home)
{
    for (const char* db : {"user/data.db", "user/image.db", "conf/conf.db"})
        EXPECT_EQ(IntegrityCheck(home.Path() / "database" / db), "ok") << db;
}

bool MaskShown(ProgramRun& run)
{
    return run.Js(run.Topics(), QStringLiteral("getComputedStyle(document.getElementById('layer_mask')).display"))
               .toString() != QStringLiteral("none");
}

// What a click in the middle of the row's title cell lands on: the row's address when the row gets
// it, else the id or tag of what covers it.
std::string ClickTarget(ProgramRun& run, const std::string& url)
{
    return run.Js(run.Topics(),
                  QStringLiteral("(function(){var r=Array.from(document.querySelectorAll('#topic_list tr.body'))"
                                 ".find(r=>r.cells[1].getAttribute('remote')==='%1'); if(!r) return 'no row';"
                                 " r.scrollIntoView({block:'center'}); var b=r.cells[1].getBoundingClientRect();"
                                 " var e=document.elementFromPoint(b.left+b.width/2,b.top+b.height/2);"
                                 " var row=e&&e.closest('tr.body');"
                                 " return row ? row.cells[1].getAttribute('remote') : (e ? (e.id||e.tagName) : 'nothing');})()")
                      .arg(QString::fromStdString(url)))
        .toString()
        .toStdString();
}

// The tab showing a topic's offline page (its record's first page), -1 when none.
int TopicTab(ProgramRun& run, const std::string& url)
{
    for (int i = 0; i < run.TabCount(); ++i) {
        const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(i);
        if (record && record->strUrl == url)
            return i;
    }
    return -1;
}

QString TabTitle(ProgramRun& run, int tab)
{
    return tab < 0 ? QString() : run.TabJs(tab, QStringLiteral("document.title")).toString();
}

// The demo's first start, then Classic's first board shown with its three list pages read (its 36
// topics listed, so no reload of the list is still to come).
bool ShowCodingBoard(ProgramRun& run)
{
    return WaitForDemoBoards(run) && run.ShowBoard(CodingBoard(run)) &&
           WaitFor([&] { return run.TopicRows().size() == 36u; }, kJourneyWaitMs);
}

TEST(TopicFaultJourney, WithEveryBoardPreReadAShownBoardsListComesOutFromUnderItsMask)
{
    JourneyHome home;
    {
        ProgramRun run(home);
        ASSERT_TRUE(WaitForDemoBoards(run));
        LogIn(run); // Modern's boards need it
        // Classic's second board read once: its topics are on the disk, none of them opened.
        ASSERT_TRUE(run.ShowBoard(run.BoardsOf(1).at(1)));
        run.Close();
    }
    // "激活所有版块预读" on in the settings file, nothing else changed.
    {
        SettingsStore store(home.Path() / "config", std::string());
        store.LoadSettings();
        store.SetAllPreload(true);
        ASSERT_TRUE(store.SaveSettings());
    }

    // A slow forum: the board's list is shown from the disk before its first page is read, and its
    // topics' downloads outlast the reading of its list pages.
    ASSERT_TRUE(test::ServeDemoPages(home, "/classic/forum-8.html", 1.5));
    ASSERT_TRUE(test::ServeDemoPages(home, "/classic/thread-8-", 2));
    ProgramRun run(home);
    ASSERT_TRUE(Settings().GetAllPreload());
    ASSERT_TRUE(WaitFor([&] { return run.BoardsOf(1).size() == 2; }, kJourneyWaitMs)) << "the tree as it was saved";
    // That board shown at once (the pre-read reaches it only after Classic's first board): its
    // stored topics are listed, then its first page read queues their pre-downloads.
    const int shown = run.BoardsOf(1).at(1);
    ASSERT_TRUE(run.ShowBoard(shown));
    // The board's new topics are pre-downloaded while its list is shown: the list is usable all
    // the same, its mask down once the rows are there.
    EXPECT_TRUE(WaitFor([&] { return !MaskShown(run); }, kJourneyWaitMs)) << "the list stays under its mask";
    const std::string topic = "/classic/thread-8-3.html";
    EXPECT_EQ(ClickTarget(run, topic), topic) << "a click on the row does not reach it";
    const int tab = OpenTopic(run, topic);
    ASSERT_GE(tab, 0);
    EXPECT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("1楼")); }, kJourneyWaitMs));

    // "刷新": the board is read again and the list comes back from under the mask.
    const size_t reads = home.forum.Log("/classic/forum-8.html").size();
    run.Js(run.Topics(), QStringLiteral("document.getElementById('refresh').click()"));
    EXPECT_TRUE(WaitFor([&] { return home.forum.Log("/classic/forum-8.html").size() > reads; }, kJourneyWaitMs));
    EXPECT_TRUE(WaitFor([&] { return !MaskShown(run) && !run.TopicRows().empty(); }, kJourneyWaitMs))
        << "the refreshed list stays under its mask";
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
    run.Close();
    ExpectSoundDatabases(home);
}

// Each way a forum fails a topic's download, met by a user who clicks the topic's row: the tab
// shows the failure page, and a click on the row again (the forum well again) fetches the topic.
TEST(TopicFaultJourney, AFailedTopicDownloadShowsWhatHappenedInItsTabAndIsFetchedAgain)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(ShowCodingBoard(run));

    struct Failure
    {
        const char* topic;
        std::string answer; // the forum's answer for the topic's first request (JSON fields)
        QString title;      // the tab's title afterwards; ending in ": " when any reason will do
    };
    const QString failed = QStringLiteral("网络访问失败，返回值: ");
    const std::vector<Failure> failures = {
        {"/classic/thread-7-3.html", R"("status":500,"body":"<html>server error</html>")", failed + QStringLiteral("500")},
        {"/classic/thread-7-4.html", R"("body":"")", QStringLiteral("网络访问失败，论坛返回了空白页面")},
        {"/classic/thread-7-5.html", R"("drop":true)", failed},
        {"/classic/thread-7-6.html", R"("body":"<html><body>)" + std::string(3000, '.') + R"(</body></html>","truncate":200)",
         failed},
        {"/classic/thread-7-8.html", R"("redirect":"/classic/thread-7-8.html")", failed},
    };
    for (const Failure& f : failures)
        ASSERT_TRUE(home.forum.Script(std::string(R"({"routes":[{"path":")") + f.topic + R"(",)" + f.answer + "}]}"));
    auto titled = [&](const std::string& topic, const QString& title) {
        const QString shown = TabTitle(run, TopicTab(run, topic));
        return title.endsWith(QLatin1String(": ")) ? shown.startsWith(title) && shown.size() > title.size()
                                                    : shown == title;
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.topic);
        run.ClickTopicRow(f.topic);
        EXPECT_TRUE(WaitFor([&] { return titled(f.topic, f.title); }, kJourneyWaitMs))
            << "the tab shows " << TabTitle(run, TopicTab(run, f.topic)).toStdString();
        EXPECT_TRUE(WaitFor([&] { return run.TabText(TopicTab(run, f.topic)).contains(QStringLiteral("网络访问失败")); },
                            kJourneyWaitMs))
            << "the page itself says nothing: " << run.TabText(TopicTab(run, f.topic)).toStdString();
        EXPECT_TRUE(run.TabText(TopicTab(run, f.topic)).contains(QString::fromStdString(run.Url(f.topic))))
            << "the address asked is not named: " << run.TabText(TopicTab(run, f.topic)).toStdString();
    }
    // The forum well again; each topic clicked again: fetched again, the page shown in its tab.
    ASSERT_TRUE(test::ServeDemoPages(home, "/classic/thread-7-"));
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.topic);
        const int tab = TopicTab(run, f.topic);
        run.ClickTopicRow(f.topic);
        EXPECT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("1楼")); }, kJourneyWaitMs));
        EXPECT_EQ(TopicTab(run, f.topic), tab);
    }

    // The forum gone: a topic opened now says so in its tab.
    home.forum.Stop();
    const std::string last = "/classic/thread-7-9.html";
    run.ClickTopicRow(last);
    EXPECT_TRUE(WaitFor([&] { return titled(last, failed); }, kJourneyWaitMs))
        << "the tab shows " << TabTitle(run, TopicTab(run, last)).toStdString();
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
    run.Close();
    ExpectSoundDatabases(home);
}

// A topic whose offline file has become a named pipe (nothing ever writes to it): a click opens the
// topic at once, fetched again into its place, and the program never waits on the pipe.
TEST(TopicFaultJourney, ATopicWhoseFileIsAPipeOpensAtOnceAndIsFetchedAgain)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(ShowCodingBoard(run));
    const std::string topic = run.TopicRows().front();
    int tab = OpenTopic(run, topic);
    ASSERT_GE(tab, 0);
    const std::string page = run.Frame().PageRecords()->FindPageRecordByTab(tab)->strLocalName;
    run.Frame().CloseTab(tab);
    ASSERT_EQ(TopicTab(run, topic), -1);
    ASSERT_TRUE(fs::remove(page));
    ASSERT_TRUE(test::MakePipe(page));
    const size_t fetches = home.forum.Log(topic).size();

    // Whoever opens the pipe to read it waits for a writer: one that finds a reader there lets it go,
    // and says so.
    std::atomic<bool> stop{false}, waited{false};
    std::thread writer([&] {
        while (!stop) {
            // Opened for writing without waiting only while a reader has the pipe open (once the
            // pipe is replaced by the page, the page itself opens: not counted).
            const int fd = ::open(page.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
                waited = true;
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    tab = OpenTopic(run, topic);
    EXPECT_GE(tab, 0);
    EXPECT_TRUE(WaitFor([&] { return home.forum.Log(topic).size() == fetches + 1; }, kJourneyWaitMs));
    EXPECT_TRUE(WaitFor([&] { return run.TabText(TopicTab(run, topic)).contains(QStringLiteral("1楼")); }, kJourneyWaitMs))
        << run.TabText(TopicTab(run, topic)).toStdString();
    stop = true;
    writer.join();
    EXPECT_FALSE(waited) << "the program waited on the pipe";
    EXPECT_TRUE(fs::is_regular_file(page));
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// Two forums that hold their answers back: Classic drips its topic pages (2.5 bytes a second of
// 10 MB) and Modern takes the connection of each topic and says nothing. The user opens three topics
// of each, then a topic of Single, which opens at once; each slow topic's tab then shows in its
// page why it failed, once the transfers' time limits end them. Then Classic drips its board's list
// too: a refresh brings the list out from under its mask with the failure box.
TEST(TopicFaultJourney, ADrippingForumAndAStalledOneHoldNoOtherSitesTopicUp)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(WaitForDemoBoards(run));
    LogIn(run); // Modern's boards need it
    ASSERT_TRUE(home.forum.Script(R"({"routes":[
        {"prefix":"/classic/thread-","body_size":10000000,"drip":2.5},
        {"path":"/modern/t","delay":600}
    ]})"));

    std::vector<std::string> slow;
    for (int site : {1, 2}) {
        ASSERT_TRUE(run.ShowBoard(FirstBoard(run, site)));
        ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() >= 3; }, kJourneyWaitMs));
        const std::vector<std::string> rows = run.TopicRows();
        for (size_t i = 0; i < 3; ++i) {
            run.ClickTopicRow(rows[i]);
            slow.push_back(rows[i]);
        }
    }
    ASSERT_TRUE(WaitFor([&] { return std::all_of(slow.begin(), slow.end(), [&](const std::string& t) { return TopicTab(run, t) >= 0; }); },
                        kJourneyWaitMs))
        << "every slow topic has its tab";
    // Both forums hold two reads each (their third waits for one of them).
    EXPECT_TRUE(WaitFor([&] { return home.forum.Log("/modern/t").size() >= 2; }, 10000)) << "Modern's reads never started";
    QElapsedTimer clock;
    clock.start();

    // Single's topic opens while both forums hang.
    ASSERT_TRUE(run.ShowBoard(FirstBoard(run, 3)));
    ASSERT_TRUE(WaitFor([&] { return !run.TopicRows().empty(); }, kJourneyWaitMs));
    const std::string healthy = run.TopicRows().front();
    const int tab = OpenTopic(run, healthy);
    ASSERT_GE(tab, 0);
    EXPECT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("正文")); }, kJourneyWaitMs))
        << run.TabText(tab).toStdString();
    EXPECT_LT(clock.elapsed(), 12000) << "the healthy topic waited for the slow ones";

    // Each slow topic ends at the time limit (the third of each forum after one of its first two):
    // its tab says why, on the page itself.
    const QString failed = QStringLiteral("网络访问失败，返回值: ");
    for (const std::string& topic : slow) {
        SCOPED_TRACE(topic);
        EXPECT_TRUE(WaitFor([&] { return TabTitle(run, TopicTab(run, topic)).startsWith(failed); }, 2 * kJourneyWaitMs))
            << "the tab shows " << TabTitle(run, TopicTab(run, topic)).toStdString();
        EXPECT_TRUE(WaitFor([&] { return run.TabText(TopicTab(run, topic)).contains(QStringLiteral("论坛回应太慢")); },
                            kJourneyWaitMs))
            << run.TabText(TopicTab(run, topic)).toStdString();
    }
    EXPECT_LT(clock.elapsed(), 3 * 60000) << "the slow topics outlasted their limits";

    // Classic's list drips too: "刷新" ends with the list usable and the failure box.
    ASSERT_TRUE(run.ShowBoard(CodingBoard(run)));
    ASSERT_TRUE(home.forum.Script(R"({"routes":[{"path":"/classic/forum-7.html","body_size":10000000,"drip":2.5}]})"));
    run.boxes.clear();
    const size_t reads = home.forum.Log("/classic/forum-7.html").size();
    run.Js(run.Topics(), QStringLiteral("document.getElementById('refresh').click()"));
    EXPECT_TRUE(WaitFor([&] { return home.forum.Log("/classic/forum-7.html").size() > reads; }, kJourneyWaitMs));
    EXPECT_TRUE(WaitFor([&] { return !run.boxes.empty() && !MaskShown(run); }, 2 * kJourneyWaitMs))
        << "the refreshed list stays under its mask";
    EXPECT_EQ(run.boxes, std::vector<std::string>{"获取最新帖子失败，原因:网络连接失败或论坛已经改版..."});
    run.Close();
    ExpectSoundDatabases(home);
}

// The cache folder replaced by a file: a topic opened says in its box which address could not be
// opened; nothing stored is lost.
TEST(TopicFaultJourney, ATopicOpenedWhenTheCacheFolderIsAFileNamesItsAddress)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(ShowCodingBoard(run));
    const int opened = OpenTopic(run, "/classic/thread-7-2.html");
    ASSERT_GE(opened, 0);
    const int tabs = run.TabCount();

    const fs::path cache = fs::path(CacheFolderText()).parent_path();
    ASSERT_EQ(cache.parent_path(), home.Path()) << cache;
    const fs::path kept = home.Path() / "cache.kept";
    fs::rename(cache, kept);
    std::ofstream(cache) << "not a folder";

    const std::string topic = "/classic/thread-7-3.html";
    run.ClickTopicRow(topic);
    EXPECT_EQ(run.boxes, std::vector<std::string>{"An error occured while opening page: " + run.Url(topic)});
    EXPECT_EQ(run.TabCount(), tabs);
    EXPECT_EQ(TopicTab(run, topic), -1);
    EXPECT_TRUE(WaitFor([&] { return TopicTab(run, "/classic/thread-7-2.html") == opened; }, kJourneyWaitMs));

    // The cache folder back: the topic opens.
    fs::remove(cache);
    fs::rename(kept, cache);
    run.boxes.clear();
    EXPECT_GE(OpenTopic(run, topic), 0);
    run.Close();
    EXPECT_EQ(test::CountRows(test::DataDb(home), "SELECT COUNT(*) FROM topic_cache WHERE Url = ? AND LocalName <> '';",
                              {"/classic/thread-7-2.html"}),
              1)
        << "the topic opened before keeps its offline copy";
    ExpectSoundDatabases(home);
}

// A small file system mounted over a folder for the test's life, filled up; unmounted at the end.
class FullDisk
{
public:
    explicit FullDisk(const fs::path& folder) : m_folder(folder)
    {
        fs::create_directories(folder);
        m_bMounted = std::system(("mount -t tmpfs -o size=256k tmpfs '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
        if (!m_bMounted)
            return;
        std::ofstream filler(folder / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        for (int i = 0; i < 1000 && filler.write(block.data(), block.size()) && filler.flush(); ++i) {
        }
    }
    ~FullDisk()
    {
        if (m_bMounted)
            std::system(("umount '" + m_folder.string() + "'").c_str());
    }
    bool Mounted() const { return m_bMounted; }

private:
    fs::path m_folder;
    bool m_bMounted = false;
};

// The disk holding the cache is full: a topic opened shows in its tab, in the program's words, that
// its page could not be kept, not the browser engine's page for a missing file.
TEST(TopicFaultJourney, ATopicOpenedOnAFullDiskSaysSoInItsTab)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(ShowCodingBoard(run));
    const fs::path cache = fs::path(CacheFolderText()).parent_path();
    FullDisk full(cache);
    if (!full.Mounted())
        GTEST_SKIP() << "a file system cannot be mounted here (needs root)";

    const std::string topic = "/classic/thread-7-3.html";
    run.ClickTopicRow(topic);
    EXPECT_TRUE(WaitFor([&] { return TopicTab(run, topic) >= 0 && run.TabText(TopicTab(run, topic)).contains(QStringLiteral("离线页面无法打开")); },
                        kJourneyWaitMs))
        << "the tab shows " << (TopicTab(run, topic) >= 0 ? run.TabText(TopicTab(run, topic)).toStdString() : "no tab");
    for (int i = 0; i < run.TabCount(); ++i)
        EXPECT_FALSE(run.TabText(i).contains(QStringLiteral("couldn"))) << run.TabText(i).toStdString();
    run.Close();
}

} // namespace
} // namespace palaver
