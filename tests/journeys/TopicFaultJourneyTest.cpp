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
#include "Settings.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
        {"/classic/thread-7-4.html", R"("body":"")", failed + QStringLiteral("200")},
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

} // namespace
} // namespace palaver
