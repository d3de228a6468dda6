// Journeys where reading topics goes wrong around the program: every board pre-read while the user
// reads one, topic downloads that fail in each way a forum can fail, and a cache folder that cannot
// hold pages. Each runs the real program on a home of its own with the demo's loopback forums.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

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
    ASSERT_TRUE(test::SlowDownDemoPages(home, "/classic/forum-8.html", 1.5));
    ASSERT_TRUE(test::SlowDownDemoPages(home, "/classic/thread-8-", 2));
    ProgramRun run(home);
    ASSERT_TRUE(Settings().GetAllPreload());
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

} // namespace
} // namespace palaver
