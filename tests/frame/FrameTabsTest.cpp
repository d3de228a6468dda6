// The main window's tabs: topics opened in tabs (once each, reusing a blank tab, in the same tab,
// downloaded), the tab-closing commands and the tab list, the two layouts, and the commands that open
// pages and dialogs.
#include "UiTestApp.h"

#include "BoardEngine.h"
#include "BrowserView.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "FrameSites.h"
#include "FrameTestSupport.h"
#include "MainFrame.h"
#include "Messages.h"
#include "MessageBoxes.h"
#include "OpenDlg.h"
#include "PalaverScheme.h"
#include "PlainText.h"
#include "PreRead.h"
#include "ReplyRequest.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "TopicPageInfo.h"
#include "WebProfiles.h"
#include "WindowsDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <algorithm>

namespace palaver {
namespace {

using test::CacheUrl;
using test::BoxRecorder;
using test::DialogDriver;
using test::FrameHarness;
using test::WaitFor;

// The bookmarks the frame handed to the forum-management thread, message by message.
std::vector<std::vector<BookmarkInfo>> PostedBookmarks(test::FakeForumView& forum)
{
    // The result has one inner list per flush message, in the order they were posted, so a test
    // can tell one message with three bookmarks from three messages with one bookmark.
    std::vector<std::vector<BookmarkInfo>> lists;
    for (Message& msg : forum.managerMessages) {
        if (msg.id != WM_FLUSH_TOPIC_UPDATES)
            continue;
        std::vector<BookmarkInfo> list;
        // A flush message without a bookmark payload still adds an empty list, so the outer size
        // remains a count of messages. The bookmarks are copied out, and the message keeps its
        // own.
        if (const BookmarkList* marks = msg.Payload<BookmarkList>())
            for (const auto& mark : *marks)
                list.push_back(*mark);
        lists.push_back(std::move(list));
    }
    return lists;
}

TEST(TopicTabs, ATopicOpenedTwiceHasOneTabAndALoneBlankTabIsReused)
{
    // The tab counts run 1 (blank), 1 (topic one in its place), 2 (topic two at index 1) and then
    // stay at 2, because opening topic one again merely activates tab 0.
    FrameHarness h;
    CCustomTabView* tabs = h.frame->BrowserTabs();
    ASSERT_TRUE(h.frame->OpenUrlInTab(QStringLiteral("about:blank"), true));
    // The page loads while the event loop runs, so the test waits until the tab really reads
    // about:blank. Sending the topic earlier would not test the reuse of a finished blank tab.
    ASSERT_TRUE(WaitFor([&] { return h.TabUrl(0) == QLatin1String("about:blank"); }));
    // QPointer becomes null when its object is destroyed. That is how the test sees the old
    // browser go, where a raw pointer would dangle.
    QPointer<CBrowserView> blank = h.frame->BrowserAt(0);
    // The caption is set on the frame by hand, because no board is shown here. The record made for
    // the topic must take it over, as checked below.
    h.frame->strCurrentCaption = "经典_编程";

    const std::string first = FrameHarness::CachePage("B/t1/first.html", "Topic One");
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(first, "/classic/thread-1.html"));
    ASSERT_EQ(tabs->GetPageCount(), 1) << "the blank tab shows the topic";
    EXPECT_NE(h.frame->BrowserAt(0), blank) << "in a browser of its own";
    EXPECT_TRUE(WaitFor([&] { return blank.isNull(); })) << "the blank page's browser goes";
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Topic One")));
    // Records are found by the local file name of the page, so the same file name passed again
    // leads to the same record.
    TopicPageInfo* record = h.frame->PageRecords()->FindPageRecordByLocalName(first);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->nTabIndex, 0);
    EXPECT_EQ(record->strBoardCaption, "经典_编程");
    EXPECT_EQ(g_pCurrentPage, record);

    const std::string second = FrameHarness::CachePage("B/t2/first.html", "Topic Two");
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(second, "/classic/thread-2.html"));
    ASSERT_EQ(tabs->GetPageCount(), 2);
    EXPECT_EQ(h.frame->PageRecords()->FindPageRecordByLocalName(second)->nTabIndex, 1);
    EXPECT_EQ(tabs->GetActivePage(), 1);

    // Both messages must find the open tab. Tab 1 is made active again at the end of the pass,
    // otherwise the second message would find tab 0 already active and prove nothing.
    for (uint32_t id : {WM_TOPIC_OPEN_CACHED, WM_TOPIC_OPEN_CACHED_SAMETAB}) {
        h.SendRecord(id, h.Record(first, "/classic/thread-1.html"));
        EXPECT_EQ(tabs->GetPageCount(), 2) << MessageName(id);
        EXPECT_EQ(tabs->GetActivePage(), 0) << "the topic's tab is activated";
        EXPECT_EQ(h.frame->PageRecords()->Size(), 2u) << "one record per topic";
        tabs->SetActivePage(1);
    }
}

TEST(TopicTabs, TheSameTabVariantLeavesTheOldTopicsBookmarkAndCountsItsUse)
{
    // Topic three takes over tab 0 from topic one. The record of topic one goes, and its bookmark
    // leaves on two ways: as a message to the forum-management thread and as a call that updates
    // the row in the topic list.
    FrameHarness h;
    CReportInterface counter;
    // The counter is a local object installed through a global pointer. It is taken out again at
    // the end of the test, before the object goes out of scope.
    SetReportInterface(&counter);
    const std::string first = FrameHarness::CachePage("S/t1/first.html", "One");
    const std::string other = FrameHarness::CachePage("S/t3/first.html", "Three");
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(first, "/classic/thread-1.html"));
    // The bookmark is set by hand to an address that differs from the topic's own, so the checks
    // can tell the two apart in the posted list and in the call to the topic list.
    h.frame->PageRecords()->FindPageRecordByLocalName(first)->strBookMark = "/classic/thread-1-4.html";

    h.SendRecord(WM_TOPIC_OPEN_CACHED_SAMETAB, h.Record(other, "/classic/thread-3.html"));
    EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), 1);
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Three")));
    EXPECT_FALSE(h.frame->PageRecords()->FindPageRecordByLocalName(first));
    EXPECT_EQ(h.frame->PageRecords()->FindPageRecordByLocalName(other)->nTabIndex, 0);
    auto lists = PostedBookmarks(h.forum);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0], (std::vector<BookmarkInfo>{{"/classic/thread-1.html", "/classic/thread-1-4.html", ""}}));
    EXPECT_EQ(h.topics.Count("SetRowBookmark /classic/thread-1.html /classic/thread-1-4.html"), 1);
    // Two topics were opened but the count is 1, so just one of the two messages counts as a use
    // of this module.
    EXPECT_EQ(counter.ModuleCount(5), 1);
    SetReportInterface(nullptr);
}

TEST(TopicTabs, ADownloadedTopicIsFetchedByACopyAndItsTabRefreshed)
{
    // The placeholder file is written first and shown at once. The fetch then writes the forum's
    // page to the same file and the tab reads it again, so the tab's title tells which of the two
    // contents it shows.
    FrameHarness h;
    ASSERT_TRUE(h.world.forum.Script(R"({"routes":[{"path":"/classic/thread-9.html","body":
        "<html><head><title>Fetched Nine</title></head><body>nine</body></html>"}]})"));
    const std::string local = FrameHarness::CachePage("D/t9/thread-9.html", "Loading...");
    h.SendRecord(WM_TOPIC_OPEN_DOWNLOAD, h.Record(local, "/classic/thread-9.html"));
    ASSERT_EQ(h.frame->BrowserTabs()->GetPageCount(), 1);
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Fetched Nine"))) << "the work item's page replaced the placeholder";
    EXPECT_EQ(h.world.forum.Log("/classic/thread-9.html").size(), 1u);
    TopicPageInfo* kept = h.frame->PageRecords()->FindPageRecordByLocalName(local);
    // The pointer is kept to check after the second opening that the record is still the same
    // object, and not a new one with equal contents.
    ASSERT_TRUE(kept);

    // Opened again while shown: its tab is activated and the page read again; still one record.
    h.frame->OpenUrlInTab(QStringLiteral("about:blank#other"), true);
    // The tab opened just before took the activation, so an active index of 0 afterwards comes
    // from this message. Though it is the same-tab variant, it must not replace the other tab's
    // page, because the topic already has a tab.
    h.SendRecord(WM_TOPIC_OPEN_DOWNLOAD_SAMETAB, h.Record(local, "/classic/thread-9.html"));
    EXPECT_EQ(h.frame->BrowserTabs()->GetActivePage(), 0);
    // The about:blank#other tab has no topic record, so two tabs go with one record here.
    EXPECT_EQ(h.frame->PageRecords()->Size(), 1u);
    EXPECT_EQ(h.frame->PageRecords()->FindPageRecordByLocalName(local), kept);
    // The second fetch runs after the message has returned, so its request is waited for. The log
    // holds the requests of the whole test, hence 2 and not 1.
    ASSERT_TRUE(WaitFor([&] { return h.world.forum.Log("/classic/thread-9.html").size() == 2; }, test::kPageLoadMs));

    // A refresh for a page no tab shows touches nothing (its record is freed with the message).
    h.SendRecord(WM_TOPIC_REFRESH_TAB, h.Record(FrameHarness::CachePage("D/none/x.html", "x"), "/x"));
    EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), 2);
}

// The lone blank tab, once its blank page is there, takes a topic whose download ends while the tab
// is still on its way to the topic's page (a busy machine starts a page's renderer slowly): the
// refresh sends the tab on to the page and never back to the blank one it is leaving.
TEST(TopicTabs, ATopicDownloadedWhileItsReusedBlankTabIsOnItsWayIsShownThere)
{
    // One harness serves both passes. The first opens its blank tab itself, and the second gets
    // one by closing the topic's tab, which leaves a blank page behind.
    FrameHarness h;
    struct Moment
    {
        // The text names the pass in a failure, and bLoadStarted chooses whether the refresh is
        // sent at once or after the topic's page has begun to load.
        const char* what;
        bool bLoadStarted;
    };
    for (const Moment& moment : {Moment{"before its load starts", false}, Moment{"once its load has started", true}}) {
        SCOPED_TRACE(moment.what);
        if (h.frame->BrowserTabs()->GetPageCount() == 0)
            ASSERT_TRUE(h.frame->OpenUrlInTab(QStringLiteral("about:blank"), true));
        else
            h.frame->CloseAllTabs();
        ASSERT_EQ(h.frame->BrowserTabs()->GetPageCount(), 1);
        QWebEnginePage* blank = h.frame->BrowserAt(0)->Page();
        // Counting the finished loads shows that the blank page is really there. Its address alone
        // would not tell whether the load had ended.
        int blankLoads = 0;
        const QMetaObject::Connection counting =
            QObject::connect(blank, &QWebEnginePage::loadFinished, [&] { ++blankLoads; });
        ASSERT_TRUE(WaitFor([&] { return blankLoads > 0; }, test::kPageLoadMs)) << "the blank page never came";
        // The connected lambda refers to blankLoads, which lives for one pass. Without the
        // disconnect, a later load of that page would write to a variable that no longer exists.
        QObject::disconnect(counting);

        // Each pass has a file of its own, R/waiting/t.html or R/started/t.html, so the second
        // pass does not meet the page or the record of the first.
        const std::string page = std::string("R/") + (moment.bLoadStarted ? "started" : "waiting") + "/t.html";
        const std::string local = FrameHarness::CachePage(page, "Loading...");
        // The topic is opened as a cached one although its file holds a placeholder. The test
        // plays the download itself by rewriting the file, which lets it choose the moment when
        // the refresh arrives.
        h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(local, "/classic/thread-404.html"));
        ASSERT_EQ(h.frame->BrowserTabs()->GetPageCount(), 1) << "the blank tab was reused";
        // The topic's page comes in a browser of its own, so the blank page's load cannot end it.
        QWebEnginePage* shown = h.frame->BrowserAt(0)->Page();
        ASSERT_NE(shown, blank);
        // For the first moment nothing is waited for, so the refresh follows the opening while the
        // new page may not have begun to load. For the second, the load must be seen running
        // first.
        if (moment.bLoadStarted)
            ASSERT_TRUE(WaitFor([&] { return shown->isLoading(); }, test::kPageLoadMs));
        // The downloaded page replaces the placeholder, and the frame is told to refresh the tab.
        FrameHarness::CachePage(page, "Downloaded Topic");
        h.SendRecord(WM_TOPIC_REFRESH_TAB, h.Record(local, "/classic/thread-404.html"));
        EXPECT_TRUE(h.WaitForTitle(0, QStringLiteral("Downloaded Topic")))
            << h.frame->BrowserTabs()->GetPageTitle(0).toStdString() << " at " << h.TabUrl(0).toStdString();
        // The title alone could come from another page with the same text, so the address is
        // compared with the topic's file as well.
        EXPECT_EQ(h.TabUrl(0), CacheUrl(local));
    }
}

// A topic whose download fails shows the failure in its tab, and opening it again fetches it again.
TEST(TopicTabs, AFailedDownloadShowsTheFailureInItsTabAndIsFetchedAgain)
{
    // The two routes have the same path. The first answers one request with status 500, and the
    // next request falls through to the second route, which delivers the real page.
    FrameHarness h;
    ASSERT_TRUE(h.world.forum.Script(R"({"routes":[{"path":"/classic/thread-8.html","status":500,"times":1,)"
                                     R"("body":"<html>error</html>"},{"path":"/classic/thread-8.html","body":)"
                                     R"("<html><head><title>Eight At Last</title></head><body>eight</body></html>"}]})"));
    const std::string local = FrameHarness::CachePage("D/t8/thread-8.html", "Loading...");
    h.SendRecord(WM_TOPIC_OPEN_DOWNLOAD, h.Record(local, "/classic/thread-8.html"));
    // The title carries the status the server gave, 500, so the user can read in the tab why the
    // topic did not come.
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("网络访问失败，返回值: 500"))) << "the tab stays a blank Loading... page";
    // The tab and its record still exist at this point. The failed page must not pass for a
    // downloaded one, otherwise this message would merely activate the tab and no second request
    // would be made.
    h.SendRecord(WM_TOPIC_OPEN_DOWNLOAD, h.Record(local, "/classic/thread-8.html"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Eight At Last")));
    EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), 1);
}

// A topic for which no offline page could be made (its cache folder cannot be written) opens no tab;
// the box names the topic's address, and the topic shown in the tab keeps its record.
TEST(TopicTabs, ATopicWithoutAPageNamesItsAddressInTheBox)
{
    // A good topic is opened first, so there is a tab and a record that the failing messages could
    // damage. The same-tab variants matter most, because with a valid page they would replace that
    // topic.
    FrameHarness h;
    const std::string shown = FrameHarness::CachePage("N/t1/first.html", "Shown");
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(shown, "/classic/thread-1.html"));
    for (uint32_t id : {WM_TOPIC_OPEN_DOWNLOAD, WM_TOPIC_OPEN_DOWNLOAD_SAMETAB, WM_TOPIC_OPEN_CACHED_SAMETAB}) {
        SCOPED_TRACE(MessageName(id));
        // A recorder for each pass starts with no texts, so exactly one box is expected every
        // time.
        BoxRecorder boxes;
        // An empty local name is how the record says that there is no page to show.
        h.SendRecord(id, h.Record("", "/classic/thread-5.html"));
        ASSERT_EQ(boxes.Texts().size(), 1u);
        // The record holds just the path, while the box must show the full address, so the forum's
        // base address is expected in front of it.
        EXPECT_EQ(boxes.Texts()[0].toStdString(),
                  "An error occured while opening page: " + h.world.forum.BaseUrl() + "/classic/thread-5.html");
        EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), 1);
        EXPECT_EQ(h.frame->PageRecords()->Size(), 1u);
        EXPECT_NE(h.frame->PageRecords()->FindPageRecordByLocalName(shown), nullptr);
    }
    EXPECT_EQ(h.topics.Count("QueueReadWorkItem"), 0) << "nothing is fetched for it";
}

// ---- Closing tabs ------------------------------------------------------------------------------

struct CloseRow
{
    // A row opens its tabs as /t0, /t1 and so on, activates one of them, runs OnCommand(id, high)
    // and compares what is left. Tab indexes in the row count from 0.
    const char* name;
    int tabs;      // tabs opened, each with a topic record whose bookmark is set
    int active;
    int id;
    // The second argument of OnCommand. It names a tab counting from 1, and 0 stands for the
    // active tab: with tab 2 active, closing with 1 removes /t0, while closing with 0 removes /t2.
    int high;
    std::vector<std::string> left; // the urls of the records left, by tab index
    // Kept apart from the records left, because closing the last topic leaves a blank tab that has
    // no record: 1 tab and 0 records.
    int tabsAfter;
    // One number per message: {2} means a single message with two bookmarks, whereas two messages
    // with one bookmark would give {1, 1}.
    std::vector<size_t> postedLists; // sizes of the bookmark lists posted
    bool blankAfter;
};

TEST(TabCommands, ClosingTabsAsATable)
{
    // In the row "close others, keep tab 2", tabs /t0, /t1 and /t2 are open and tab 0 is active.
    // The value 2 keeps index 1, so /t1 remains, moves to index 0, and the two closed topics send
    // one list of two bookmarks.
    for (const CloseRow& row :
         {CloseRow{"close active", 3, 2, 32773, 0, {"/t0", "/t1"}, 2, {1}, false},
          CloseRow{"close tab 1 by high word", 3, 2, 32773, 1, {"/t1", "/t2"}, 2, {1}, false},
          CloseRow{"Ctrl+W", 3, 1, 32775, 0, {"/t0", "/t2"}, 2, {1}, false},
          CloseRow{"close others, keep tab 2", 3, 0, 32852, 2, {"/t1"}, 1, {2}, false},
          CloseRow{"close others, keep active", 3, 2, 32852, 0, {"/t2"}, 1, {2}, false},
          CloseRow{"close all", 3, 1, 32776, 0, {}, 1, {3}, true},
          CloseRow{"close the only page", 1, 0, 32773, 0, {}, 1, {1}, true}}) {
        SCOPED_TRACE(row.name);
        // A new frame for each row, so posted messages and records do not carry over from the row
        // before.
        FrameHarness h;
        for (int i = 0; i < row.tabs; ++i) {
            const std::string local = FrameHarness::CachePage("C/t" + std::to_string(i) + "/p.html", "T" + std::to_string(i));
            h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(local, "/t" + std::to_string(i)));
            // Each topic gets a bookmark that differs from its address, so each closed topic has
            // something to post and the list sizes equal the number of topics closed.
            h.frame->PageRecords()->FindPageRecordByTab(i)->strBookMark = "/t" + std::to_string(i) + "?page=2";
        }
        ASSERT_EQ(h.frame->BrowserTabs()->GetPageCount(), row.tabs);
        // Opening a topic activates its tab, so after the loop the last one is active. The row's
        // own choice has to be set explicitly.
        h.frame->ActivateTab(row.active);
        h.frame->OnCommand(row.id, row.high);

        EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), row.tabsAfter);
        EXPECT_EQ(h.frame->PageRecords()->Size(), row.left.size());
        for (size_t i = 0; i < row.left.size(); ++i) {
            // Looking a record up by tab index proves that the indexes were moved up. After /t0 is
            // closed, /t1 must answer to index 0, or later commands would act on the wrong topic.
            TopicPageInfo* record = h.frame->PageRecords()->FindPageRecordByTab(static_cast<int>(i));
            ASSERT_TRUE(record) << "tab " << i;
            EXPECT_EQ(record->strUrl, row.left[i]) << "records follow the tab indexes";
        }
        std::vector<size_t> sizes;
        for (const auto& list : PostedBookmarks(h.forum))
            sizes.push_back(list.size());
        EXPECT_EQ(sizes, row.postedLists) << "bookmarks go to the forum-management thread together";
        if (row.blankAfter) {
            EXPECT_EQ(h.TabUrl(0), QStringLiteral("about:blank"));
        }
    }
}

TEST(TabCommands, AnOnlyBlankTabStaysAndTheReplyPaneCloseHidesThePane)
{
    // The close command has two meanings, chosen by where it comes from: without a source it
    // concerns the browser tabs, and with the reply view as its source it hides the reply pane.
    FrameHarness h;
    ASSERT_TRUE(h.frame->OpenUrlInTab(QStringLiteral("about:blank"), true));
    ASSERT_TRUE(WaitFor([&] { return h.TabUrl(0) == QLatin1String("about:blank"); }));
    // The browser's address is compared after each command. A blank tab closed and replaced by
    // another blank one would look the same but would not be the same object.
    CBrowserView* blank = h.frame->BrowserAt(0);
    for (int id : {32773, 32776}) {
        h.frame->OnCommand(id);
        ASSERT_EQ(h.frame->BrowserTabs()->GetPageCount(), 1);
        EXPECT_EQ(h.frame->BrowserAt(0), blank) << id << ": the same blank tab stays";
    }
    // The pane is shown first, so that the close command below has something to hide.
    h.frame->OnCommand(32811);
    EXPECT_TRUE(h.frame->bReplyPaneShown);
    // The third argument names the view the command comes from. The same number closed tabs above,
    // so this checks that the source is looked at before any tab is touched.
    h.frame->OnCommand(32773, 0, h.frame->ReplyView());
    EXPECT_FALSE(h.frame->bReplyPaneShown);
    EXPECT_EQ(h.frame->BrowserAt(0), blank);
}

// ---- Captions ----------------------------------------------------------------------------------

TEST(TabCaptions, ACaptionFollowsItsPageOnceLoadedItsAddressStandsInForATitleAndLongOnesAreCut)
{
    FrameHarness h;
    CCustomTabView* tabs = h.frame->BrowserTabs();
    // A view that has just been created is not loading yet and has an empty address. Testing
    // isLoading alone would succeed too early, so the address must be there as well.
    auto loaded = [&](int tab) {
        CBrowserView* view = h.frame->BrowserAt(tab);
        return WaitFor([&] { return view && !view->Page()->isLoading() && !view->Url().isEmpty(); }, test::kPageLoadMs);
    };
    // What the strip shows of a caption: the caption cut by the strip's width.
    auto shown = [&](int tab) { return CCustomTabView::ShortenTitle(tabs->GetPageTitle(tab), tabs->GetMaxTitleLength()); };

    // A reply's answer page written over the topic's page it was sent from: the same page with the
    // same title is loaded again, and the tab is captioned with that title once it is there.
    const QString title = QStringLiteral("回复过的帖子");
    const std::string local = FrameHarness::CachePage("N/t1/p.html", title.toStdString());
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(local, "/classic/thread-1.html"));
    ASSERT_TRUE(h.WaitForTitle(0, title));
    ASSERT_TRUE(loaded(0));
    {
        // The recorder lives in this block only, and so collects the boxes of the reply's result
        // and nothing later.
        BoxRecorder boxes;
        auto request = std::make_unique<ReplyRequest>();
        request->strHost = h.ClassicHost();
        request->strUrl = "/classic/thread-1.html";
        // The topic's page and the answer page name the same file here, which is the case
        // described above.
        request->strLocalName = local;
        request->strMessage = local;
        request->strResult = "回复成功";
        h.Send(Message::With(WM_REPLY_RESULT, std::move(request)));
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("回复成功")});
    }
    // The caption is read before the event loop has run the new load, so it still says Loading...
    // . The title before and after is the same, so a caption that followed only changes of the
    // page's title would stay like this.
    EXPECT_EQ(tabs->GetPageTitle(0), QStringLiteral("Loading..."));
    EXPECT_TRUE(h.WaitForTitle(0, title)) << "still " << tabs->GetPageTitle(0).toStdString();

    // A page without a title: its address.
    const std::string untitled = (test::TestCacheRoot() / "N/t2/p.html").string();
    test::WriteFile(untitled, "<html><body>no title here</body></html>");
    // Opened without a new tab, so the page takes the place of the topic in tab 0, and its caption
    // is checked there.
    ASSERT_TRUE(h.frame->OpenUrlInTab(QString::fromStdString(untitled), false));
    EXPECT_TRUE(h.WaitForTitle(0, CacheUrl(untitled)));

    // A long title: kept whole, shown cut, at every width of the window. The widths run from one
    // where the strip takes 3 characters to one where it takes more than an address's 11.
    const QString longTitle = QStringLiteral("一个很长很长很长的标题，比标签条上放得下的字数多得多得多得多得多");
    // Opened in a new tab, which becomes index 1. Tab 0 remains beside it while the widths are
    // tried.
    ASSERT_TRUE(h.frame->OpenUrlInTab(QString::fromStdString(FrameHarness::CachePage("N/t3/p.html", longTitle.toStdString())), true));
    ASSERT_TRUE(h.WaitForTitle(1, longTitle));
    // The widths ascend, and the limits are collected in the same order: limits.front() belongs to
    // 600, limits[1] to 1000 and limits.back() to 2400.
    const int widths[] = {600, 1000, 1200, 2400};
    // The window at that width, and the strip's limit following its width.
    auto laidOut = [&](int width) {
        // A resize reaches the strip through later layout events. Reading the limit right after
        // resize could give the one of the previous width, so the window, the strip and the limit
        // must agree first.
        return WaitFor([&] {
            return h.frame->width() == width && tabs->TabBar()->isVisible() &&
                   tabs->GetMaxTitleLength() == CCustomTabView::MaxTitleLengthFor(tabs->TabBar()->width());
        });
    };
    std::vector<int> limits;
    for (int width : widths) {
        h.frame->resize(width, 700);
        ASSERT_TRUE(laidOut(width)) << width;
        limits.push_back(tabs->GetMaxTitleLength());
        // GetPageTitle keeps the whole title while GetShownTitle gives what the strip displays.
        // Comparing the latter with a fresh cut shows that the strip cuts again when its width
        // changes.
        EXPECT_EQ(tabs->GetShownTitle(1), shown(1)) << width;
        EXPECT_TRUE(tabs->GetShownTitle(1).endsWith(QStringLiteral("..."))) << width;
    }
    ASSERT_EQ(limits.front(), 3) << "the narrowest strip";
    // The address about:blank has 11 characters. These checks make sure that the widths lie on
    // both sides of that length, otherwise the last loop could pass without meeting a strip too
    // narrow for it.
    ASSERT_LT(limits[1], 11) << "a strip that cuts an address as long as the blank page's";
    ASSERT_GT(limits.back(), 11);

    // Every tab closed: the blank page left reads as a blank page, whole at every width.
    h.frame->OnCommand(32776);
    ASSERT_EQ(tabs->GetPageCount(), 1);
    ASSERT_TRUE(loaded(0));
    EXPECT_EQ(h.TabUrl(0), QStringLiteral("about:blank"));
    EXPECT_TRUE(h.WaitForTitle(0, CCustomTabView::BlankPageTitle())) << "still " << tabs->GetPageTitle(0).toStdString();
    for (int width : widths) {
        h.frame->resize(width, 700);
        ASSERT_TRUE(laidOut(width)) << width;
        // The blank page's title has to appear uncut even at the first width, where the strip
        // takes 3 characters.
        EXPECT_EQ(tabs->GetShownTitle(0), CCustomTabView::BlankPageTitle()) << width;
    }
}

TEST(TabCommands, TheTabListDialogActsOnTheFrame)
{
    struct Row
    {
        // The entries to select in the dialog's list, counting from 0. The flag then chooses
        // between activating the selected entry and closing all selected ones.
        std::vector<int> select;
        bool activate;
        int tabsAfter;
        std::vector<QString> titlesAfter;
        int activeAfter;
    };
    // Closing entries 0 and 2 leaves T1, which moves to index 0 and is active. Closing all three
    // leaves one tab too, but a blank one, so its row lists no title. Activating entry 1 closes
    // nothing and makes tab 1 active.
    for (const Row& row : {Row{{0, 2}, false, 1, {QStringLiteral("T1")}, 0},
                           Row{{0, 1, 2}, false, 1, {}, 0},
                           Row{{1}, true, 3, {QStringLiteral("T0"), QStringLiteral("T1"), QStringLiteral("T2")}, 1}}) {
        FrameHarness h;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(h.frame->OpenUrlInTab(QStringLiteral("about:blank#%1").arg(i), true));
            h.frame->BrowserTabs()->SetPageTitle(i, QStringLiteral("T%1").arg(i));
        }
        // The driver has to exist before the command is sent, because the command runs the dialog
        // and returns when it has ended. The driver's function works the dialog meanwhile, and the
        // value it returns is the dialog's result.
        DialogDriver driver([&](QDialog& dialog) {
            auto& dlg = dynamic_cast<CWindowsDlg&>(dialog);
            EXPECT_EQ(dlg.List()->count(), 3);
            // The dialog may come up with an entry already selected. Without clearing it, a close
            // could take a tab the row did not choose.
            dlg.List()->clearSelection();
            for (int i : row.select)
                dlg.List()->item(i)->setSelected(true);
            if (row.activate)
                dlg.OnActivate();
            else
                dlg.OnCloseSelected();
            return dlg.result();
        });
        h.frame->OnCommand(0xFFFE);
        // Without this check a dialog that never came up would leave the expectations inside the
        // driver's function unnoticed.
        EXPECT_EQ(driver.nRun, 1);
        ASSERT_EQ(h.frame->BrowserTabs()->GetPageCount(), row.tabsAfter);
        for (size_t i = 0; i < row.titlesAfter.size(); ++i)
            EXPECT_EQ(h.frame->BrowserTabs()->GetPageTitle(static_cast<int>(i)), row.titlesAfter[i]);
        // With no title to compare, the address tells that the tab left is the blank page. It is
        // waited for because that page loads after the dialog has closed.
        if (row.titlesAfter.empty()) {
            EXPECT_TRUE(WaitFor([&] { return h.TabUrl(0) == QLatin1String("about:blank"); }));
        }
        EXPECT_EQ(h.frame->BrowserTabs()->GetActivePage(), row.activeAfter);
    }
}

TEST(TabCommands, TheTabListFollowsTabsOpenedAndClosedWhileItIsUp)
{
    FrameHarness h;
    CCustomTabView& tabs = *h.frame->BrowserTabs();
    // Opens a page titled T and its number in a new tab and waits until the last tab carries that
    // title. It returns true only if both succeed, so the next page cannot overtake it.
    auto open = [&](int n) {
        const QString title = QStringLiteral("T%1").arg(n);
        const std::string page = FrameHarness::CachePage("list/t" + std::to_string(n) + ".html", title.toStdString());
        return h.frame->OpenUrlInTab(CacheUrl(page), true) && h.WaitForTitle(tabs.GetPageCount() - 1, title);
    };
    for (int n = 0; n < 4; ++n)
        ASSERT_TRUE(open(n));
    auto titles = [](const QListWidget& list) {
        std::vector<QString> out;
        for (int i = 0; i < list.count(); ++i)
            out.push_back(list.item(i)->text());
        return out;
    };
    // An item view receives its mouse events on the viewport, and the rectangle of an entry is
    // given in the viewport's coordinates. A real click goes through the same selection code as a
    // user's.
    auto clickEntry = [](QListWidget& list, int row) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualItemRect(list.item(row)).center());
    };
    // The tabs start as T0 to T3. Closing the first and opening T4 gives T1, T2, T3, T4; closing
    // entry 1 takes T2 away; activating entry 2 of the rest picks T4, which is tab 2 at the end.
    DialogDriver driver([&](QDialog& dialog) {
        auto& dlg = dynamic_cast<CWindowsDlg&>(dialog);
        dlg.show();
        // The clicks below need a window that is on the screen and laid out, so that the entries
        // and buttons have their final places.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // While the dialog is up the first tab closes and another opens (a page's own doing).
        h.frame->CloseTab(0);
        EXPECT_TRUE(open(4));
        EXPECT_EQ(titles(*dlg.List()), (std::vector<QString>{QStringLiteral("T1"), QStringLiteral("T2"),
                                                               QStringLiteral("T3"), QStringLiteral("T4")}));
        // Entry 1 is T2, which stood at index 2 when the dialog came up. Closed by that old index,
        // T3 would go instead.
        clickEntry(*dlg.List(), 1);
        QTest::mouseClick(dlg.CloseButton(), Qt::LeftButton);
        EXPECT_EQ(titles(*dlg.List()),
                  (std::vector<QString>{QStringLiteral("T1"), QStringLiteral("T3"), QStringLiteral("T4")}));
        clickEntry(*dlg.List(), 2);
        QTest::mouseClick(dlg.ActivateButton(), Qt::LeftButton);
        return dlg.result();
    });
    h.frame->OnCommand(0xFFFE);
    EXPECT_EQ(driver.nRun, 1);
    ASSERT_EQ(tabs.GetPageCount(), 3);
    EXPECT_EQ(tabs.GetPageTitle(0), QStringLiteral("T1"));
    EXPECT_EQ(tabs.GetPageTitle(1), QStringLiteral("T3")) << "the chosen tab closed, not the one at its old index";
    EXPECT_EQ(tabs.GetPageTitle(2), QStringLiteral("T4"));
    EXPECT_EQ(tabs.GetActivePage(), 2) << "the chosen tab is activated where it is now";
}

TEST(TabCommands, TheOpenDialogOffersTheActiveAddress)
{
    // The first pass replaces the page in its tab and leaves one tab, and the second opens another
    // beside it and leaves two. In the second pass the dialog must offer the page the first one
    // opened.
    FrameHarness h;
    const QString page = CacheUrl(FrameHarness::CachePage("O/a.html", "A"));
    const QString next = CacheUrl(FrameHarness::CachePage("O/b.html", "B"));
    h.frame->OpenUrlInTab(page, true);
    for (bool newTab : {false, true}) {
        DialogDriver driver([&](QDialog& dialog) {
            auto& dlg = dynamic_cast<COpenDlg&>(dialog);
            EXPECT_EQ(dlg.AddressEdit()->text(), h.TabUrl(h.frame->BrowserTabs()->GetActivePage()));
            EXPECT_FALSE(dlg.NewTabCheck()->isChecked());
            dlg.AddressEdit()->setText(next);
            dlg.NewTabCheck()->setChecked(newTab);
            dlg.OnOK();
            return dlg.result();
        });
        h.frame->OnCommand(57601);
        EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), newTab ? 2 : 1);
        EXPECT_EQ(h.TabUrl(h.frame->BrowserTabs()->GetActivePage()), next);
    }
}

// ---- Boards in the topic list and the two layouts ------------------------------------------------

TEST(Layouts, BoardsArePlacedByTheLayoutAndSwitchingMovesTheTopicList)
{
    // The topic list is one widget that moves between two parents: a page of the navigation pane
    // in the two-column layout (mode 0), the second pane in the three-column layout (mode 1). The
    // test follows it there and back, then removes it.
    FrameHarness h;
    CMainFrame& f = *h.frame;
    // Before any board: the switch flips the mode and the button only.
    f.OnCommand(32848);
    EXPECT_EQ(f.nLayoutMode, 1);
    EXPECT_EQ(f.ButtonImage(32848), 2);
    // The navigation pane has its own first page only. The topic list is not placed before a board
    // is shown, whatever the mode.
    EXPECT_EQ(f.NavigationPane()->count(), 1);
    f.OnCommand(32853);
    EXPECT_EQ(f.nLayoutMode, 0);
    EXPECT_EQ(f.ButtonImage(32848), 3);

    // The command is reported as disabled while no board is shown, though OnCommand acted on it
    // above: the two do not depend on each other.
    EXPECT_FALSE(f.IsCommandEnabled(32848));
    h.Send(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>("经典_编程开发"), 0, 7));
    EXPECT_TRUE(f.IsCommandEnabled(32848));
    EXPECT_TRUE(f.IsCommandEnabled(32853));
    EXPECT_EQ(g_nCurrentBoardId.load(), 7);
    EXPECT_EQ(f.strCurrentCaption, "经典_编程开发");
    // The whole list of calls is compared, so the order counts: the topic list must be told its
    // board before it is asked to show it.
    EXPECT_EQ(h.topics.calls, (std::vector<std::string>{"SetBoard 7", "ShowBoard"}));
    ASSERT_EQ(f.NavigationPane()->count(), 2) << "two columns: a page of the navigation pane";
    EXPECT_EQ(f.NavigationPane()->currentWidget(), f.TopicView());
    EXPECT_EQ(f.NavigationPane()->tabText(1), QStringLiteral("经典_编程开发"));
    EXPECT_TRUE(f.bTopicPagePlaced);

    // The width of the first column is remembered, because the three-column layout changes it to
    // 500 and switching back must restore the former value.
    const int twoColumns = f.ColumnSplitter()->sizes().value(0);
    f.OnCommand(32848);
    // The topic list must have left the navigation pane, and the second pane must hold that same
    // widget, not a second list.
    EXPECT_EQ(f.NavigationPane()->count(), 1);
    ASSERT_EQ(f.SecondPane()->count(), 1) << "three columns: the second pane";
    EXPECT_EQ(f.SecondPane()->widget(0), f.TopicView());
    EXPECT_FALSE(f.SecondPane()->isHidden());
    EXPECT_EQ(f.ColumnSplitter()->sizes().value(0), 500);
    EXPECT_EQ(f.LeftSplitter()->sizes().value(0), 200);

    h.Send(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>("经典_网络技术"), 0, 8));
    EXPECT_EQ(f.SecondPane()->count(), 1) << "a later board only renames the page";
    EXPECT_EQ(f.SecondPane()->tabText(0), QStringLiteral("经典_网络技术"));

    f.OnCommand(32848);
    EXPECT_EQ(f.SecondPane()->count(), 0);
    EXPECT_TRUE(f.SecondPane()->isHidden());
    ASSERT_EQ(f.NavigationPane()->count(), 2);
    // The page carries the name of the later board, so the caption is taken from the current board
    // when the list moves and not from when it was first placed.
    EXPECT_EQ(f.NavigationPane()->tabText(1), QStringLiteral("经典_网络技术"));
    EXPECT_EQ(f.ColumnSplitter()->sizes().value(0), twoColumns);

    // A double click on the navigation pane's strip takes the topic list page away.
    f.OnCommand(32777, 1, f.NavigationPane());
    EXPECT_EQ(f.NavigationPane()->count(), 1);
    EXPECT_FALSE(f.bTopicPagePlaced);
    // Removing the page also clears the current board, which brings the layout command back to the
    // disabled state it had before any board.
    EXPECT_EQ(g_nCurrentBoardId.load(), 0);
    EXPECT_FALSE(f.IsCommandEnabled(32848));
}

TEST(Layouts, ABoardNamedWithMarkupShowsItsNameAsItIsInTheStatusBarTabsMenusAndBoxes)
{
    FrameHarness h;
    CMainFrame& f = *h.frame;
    f.resize(2400, 800); // the browser tabs show whole titles
    // The name joins a tag, an ampersand, both kinds of quotes and both slashes. Shown as rich
    // text or as a menu caption without escaping, it would lose or change some of these
    // characters.
    const QString name = QStringLiteral("测试<b>&版块'\"/\\");
    h.Send(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>(name.toStdString()), 0, 7));
    ASSERT_EQ(f.NavigationPane()->count(), 2);
    // In a tab's text Qt reads a single ampersand as a mnemonic mark, so the stored text differs
    // from what is seen. ShownCaption gives the visible form, which is the one to compare.
    EXPECT_EQ(ShownCaption(f.NavigationPane()->tabText(1)), name) << "no character taken as a mnemonic";

    // A topic of that board whose page is titled with the same text.
    const std::string page = FrameHarness::CachePage("markup/t1/first.html", name.toHtmlEscaped().toStdString());
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(page, "/classic/thread-1.html"));
    ASSERT_TRUE(h.WaitForTitle(0, name));
    EXPECT_EQ(f.BrowserTabs()->GetShownTitle(0), name);
    auto* strip = f.BrowserTabs()->findChild<QTabBar*>();
    ASSERT_TRUE(strip);
    // Qt may read a tool tip as rich text. Passing it through a text document gives the text a
    // user would see, and the name must survive that intact.
    QTextDocument tip;
    tip.setHtml(strip->tabToolTip(0));
    EXPECT_EQ(tip.toPlainText(), name) << "the tab's tool tip";
    bool listed = false;
    // All menus of the frame are searched, and the entry is compared in its visible form. The
    // window menu numbers its tabs from 1, so tab 0 is listed with "1 " in front.
    for (QMenu* menu : f.findChildren<QMenu*>())
        for (QAction* action : menu->actions())
            listed = listed || ShownCaption(action->text()) == QStringLiteral("1 ") + name;
    EXPECT_TRUE(listed) << "the window menu lists the tab by its whole title";

    // The status bar shows the board's caption exactly as a plain-text label of the same text does.
    f.UpdateStatusText();
    ASSERT_TRUE(f.StatusText().endsWith(name)) << f.StatusText().toStdString();
    QLabel* status = nullptr;
    for (QLabel* label : f.statusBar()->findChildren<QLabel*>())
        if (label->text() == f.StatusText())
            status = label;
    ASSERT_TRUE(status);
    // A label's text() returns its source whether or not it is read as markup. The size hint
    // depends on how the text is really laid out, so it is compared with that of a plain-text
    // label in the same font.
    QLabel plain(status->text());
    plain.setTextFormat(Qt::PlainText);
    plain.setFont(status->font());
    EXPECT_EQ(status->sizeHint(), plain.sizeHint()) << "read as markup, \"<b>\" would vanish and the rest turn bold";

    // A box that quotes the name shows it as plain text.
    std::unique_ptr<QMessageBox> box = MakeMessageBox({&f, name, ProgramCaption(), QMessageBox::Information, QMessageBox::Ok});
    // By default a message box guesses the format from its text, and a name with a tag in it could
    // be taken for rich text. The box is only built here, not shown.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

TEST(Layouts, ASummaryShowsItsViewAndNamesTheFolders)
{
    FrameHarness h;
    // The request carries the caption and the three board numbers, which must reach the topic list
    // in this order.
    auto summary = std::make_unique<TopicSummaryRequest>(TopicSummaryRequest{"经典-收藏帖汇总", {3, 4, 9}});
    h.Send(Message::With(WM_SHOW_TOPIC_SUMMARY, std::move(summary)));
    // A summary has no single board, so the list is first set to board 0, then given its boards,
    // and last told the view to show.
    EXPECT_EQ(h.topics.calls,
              (std::vector<std::string>{"SetBoard 0", "SetSummaryBoards 3 4 9", "ApplyView " + std::to_string(int(TopicViewKind::FavoriteSummary))}));
    EXPECT_EQ(g_nCurrentBoardId.load(), 0);
    EXPECT_EQ(g_strCurrentBoardName, "经典-收藏帖汇总");
    EXPECT_EQ(h.frame->NavigationPane()->tabText(1), QStringLiteral("经典-收藏帖汇总"));
}

// ---- Commands ----------------------------------------------------------------------------------

TEST(Commands, PanesBarsAndTheirButtonImages)
{
    FrameHarness h;
    CMainFrame& f = *h.frame;
    struct Row
    {
        int id;
        // Reads the frame's flag together with the widget's real visibility, so a flag that
        // changes without its pane does not count as shown.
        std::function<bool()> state;
        int button;
        int imageOn;
        int imageOff;
    };
    // Each row has an image for the shown and one for the hidden state: 0 and 4 for the navigation
    // pane's button, 5 and 1 for the reply pane's.
    for (const Row& row : {Row{32810, [&] { return f.bNavPaneShown && f.LeftSplitter()->isVisible(); }, 32810, 0, 4},
                           Row{32811, [&] { return f.bReplyPaneShown && f.ReplyView()->isVisible(); }, 32811, 5, 1}}) {
        // The starting state is read rather than assumed. The first command must change it and the
        // second must bring it back, which leaves the frame as it was for the next row.
        const bool before = row.state();
        f.OnCommand(row.id);
        EXPECT_NE(row.state(), before) << row.id;
        EXPECT_EQ(f.ButtonImage(row.button), row.state() ? row.imageOn : row.imageOff) << row.id;
        EXPECT_EQ(f.IsCommandChecked(row.id), row.state());
        f.OnCommand(row.id);
        EXPECT_EQ(row.state(), before);
    }
    f.OnCommand(32810); // navigation column hidden
    f.OnCommand(32809);
    // The column was hidden by the command before, so 32809 has to show it again by itself.
    EXPECT_TRUE(f.LeftSplitter()->isVisible());
    EXPECT_TRUE(f.IsCommandChecked(32809));
    for (int id : {59393, 59392, 32840}) {
        const bool before = f.IsCommandChecked(id);
        f.OnCommand(id);
        EXPECT_NE(f.IsCommandChecked(id), before) << id;
        // The second command undoes the first. That is why the status bar is visible again after
        // the loop.
        f.OnCommand(id);
    }
    EXPECT_TRUE(f.statusBar()->isVisible());

    // Node commands first bring the site tree back.
    f.OnCommand(32810);
    // The column is hidden and a foreign page is put in front of the site tree, so the node
    // command has to undo both before it looks at the selection.
    f.NavigationPane()->addTab(new QWidget, QStringLiteral("x"));
    f.NavigationPane()->setCurrentIndex(1);
    // With nothing selected in the forum list the command ends in a message box, so no dialog has
    // to be worked here.
    h.forum.selected[kForumList] = 0;
    BoxRecorder boxes;
    f.OnCommand(31001);
    EXPECT_TRUE(f.bNavPaneShown);
    EXPECT_EQ(f.ButtonImage(32810), 0);
    EXPECT_EQ(f.NavigationPane()->currentIndex(), 0);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("请先选中一个节点再修改。")});

    // Sending a reply needs the pane shown.
    f.OnCommand(32843);
    // The pane is hidden, so the command is dropped and not kept for later: after the pane is
    // shown and the command repeated, there is one send and not two.
    EXPECT_TRUE(h.reply.calls.empty());
    f.OnCommand(32811);
    f.OnCommand(32843);
    EXPECT_EQ(h.reply.calls, std::vector<std::string>{"send"});
}

TEST(Commands, PagesDialogsAndUsageCounts)
{
    FrameHarness h;
    CMainFrame& f = *h.frame;
    CReportInterface counter;
    SetReportInterface(&counter);
    FrameSiteConfig sites;
    // The sites are files from the test cache, so the pages open without reaching the network and
    // each has an address of its own to compare.
    sites.strSoftwareSite = CacheUrl(FrameHarness::CachePage("site/soft.html", "Software Site")).toStdString();
    sites.strDownloadSite = CacheUrl(FrameHarness::CachePage("site/down.html", "Download Site")).toStdString();
    // The sites are global settings of the frame. They are emptied at the end of the test, so
    // later tests do not open these files.
    SetFrameSites(sites);
    h.feedback.strAddress = CacheUrl(FrameHarness::CachePage("site/feedback.html", "Feedback")).toStdString();
    f.SetSiteLogins({{"经典论坛", CacheUrl(FrameHarness::CachePage("site/login.html", "Login Page")).toStdString()}});

    struct Row
    {
        int id;
        QString url;
    };
    for (const Row& row : {Row{32823, QStringLiteral("palaver://resource/help/index.htm")},
                           Row{32837, QString::fromStdString(sites.strSoftwareSite)},
                           Row{32838, QString::fromStdString(sites.strDownloadSite)},
                           Row{32836, QString::fromStdString(h.feedback.strAddress)},
                           Row{32978, QString::fromStdString(f.SiteLogins()[0].second)},
                           Row{32839, QStringLiteral("palaver://resource/PalaverdeskVersion_Chs.txt")}}) {
        // A new tab is appended at the end, so the number of tabs before the command is also the
        // index of the tab it opens.
        const int before = f.BrowserTabs()->GetPageCount();
        f.OnCommand(row.id);
        ASSERT_TRUE(WaitFor([&] { return f.BrowserTabs()->GetPageCount() == before + 1; })) << row.id;
        EXPECT_EQ(h.TabUrl(before), row.url) << row.id;
    }
    // The shipped help pages and version history are there to be shown.
    for (const char* shipped : {"palaver://resource/help/index.htm", "palaver://resource/PalaverdeskVersion_Chs.txt"})
        EXPECT_TRUE(ResolvePalaverUrl(QUrl(QString::fromLatin1(shipped)), test::TestProfiles().Roots())) << shipped;
    EXPECT_EQ(h.feedback.subjects, std::vector<std::string>{"672"});
    h.Send(Message::With(WM_OPEN_URL, std::make_unique<std::string>("about:blank#opened")));
    EXPECT_EQ(h.TabUrl(f.BrowserTabs()->GetActivePage()), QStringLiteral("about:blank#opened"));

    f.OnCommand(31003);
    f.OnCommand(57664);
    h.Send(Message(WM_ADD_REPLY_TEMPLATE));
    h.Send(Message(WM_REPLY_TEMPLATES_CHANGED));
    // Three of the four steps open a dialog. The last message, about changed templates, goes to
    // the reply view instead, as the next check shows.
    EXPECT_EQ(h.dialogs.calls, (std::vector<std::string>{"boardconf", "about", "template"}));
    EXPECT_EQ(h.reply.calls, std::vector<std::string>{"templates"});
    for (auto [module, count] : std::initializer_list<std::pair<int, int>>{{1, 1}, {7, 1}, {8, 1}, {9, 1}})
        EXPECT_EQ(counter.ModuleCount(module), count) << "module " << module;
    SetReportInterface(nullptr);
    SetFrameSites({});
}

TEST(Commands, OptionsReloadTheTopicListAsTheirChangesNeed)
{
    struct Row
    {
        // The row gives the result of the options sheet, whether the topic list shows a search, a
        // change made while the sheet is up, and the calls the topic list must then receive.
        bool ok;
        bool searching;
        std::function<void()> change;
        std::vector<std::string> calls;
    };
    SettingsStore& s = Settings();
    // The settings are shared by all tests, so the original text is kept and put back at the end.
    const std::string topicNum = s.GetTopicNumText();
    // The rows share the settings, so each new value must differ from what an earlier row left:
    // reply number 7 in the first row and 8 in the last, where the cancelled sheet must still
    // cause no call. A list in search mode repeats its search instead of reloading.
    for (const Row& row : {Row{true, false, [&] { s.SetMixReplyNumText("7"); }, {"ReloadCurrentList"}},
                           Row{true, true, [&] { s.SetMixClickNumText("9"); }, {"RepeatSearch"}},
                           Row{true, false, [&] { s.SetTopicNumText("20"); }, {"RebuildPages"}},
                           Row{true, false, [] {}, {}},
                           Row{false, false, [&] { s.SetMixReplyNumText("8"); }, {}}}) {
        FrameHarness h;
        CReportInterface counter;
        SetReportInterface(&counter);
        h.dialogs.bOptionsOk = row.ok;
        h.dialogs.onOptions = row.change;
        h.topics.bSearchMode = row.searching;
        h.frame->OnCommand(32818);
        EXPECT_EQ(h.topics.calls, row.calls);
        EXPECT_EQ(h.dialogs.pOptionsForumView, &h.forum);
        EXPECT_EQ(counter.ModuleCount(10), 1) << "counted however the sheet ended";
        SetReportInterface(nullptr);
    }
    s.SetTopicNumText(topicNum);
    s.SetMixReplyNumText("0");
    s.SetMixClickNumText("0");
}

TEST(Commands, TheCacheWarningAsksTheWatcherToCleanOnlyWhenIgnored)
{
    // The driver ends the warning with the given result. With 5 the cache watcher gets one message
    // asking it to clean, and with 1 it gets none.
    for (int result : {5, 1}) {
        FrameHarness h;
        DialogDriver driver([&](QDialog&) { return result; });
        h.Send(Message(WM_CACHE_FULL));
        EXPECT_EQ(driver.nRun, 1);
        ASSERT_EQ(h.cacheMessages.size(), result == 5 ? 1u : 0u);
        if (result == 5) {
            EXPECT_EQ(h.cacheMessages[0].id, WM_CACHE_CLEAN_NOW);
        }
    }
}

TEST(Commands, F8SwitchesTheTopicViewByTheRecordsFlag)
{
    FrameHarness h;
    // The page has its own viewSwitch, which writes its argument into the title. The script call
    // made by the frame thus becomes visible as the tab's caption.
    const std::string page = FrameHarness::CachePage(
        "F/t/p.html", "start", "<script>function viewSwitch(n){document.title='view '+n;}</script>");
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(page, "/f"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("start")));
    // From the floors (flag 1, or 0 with the settings' topic browsing) to picture browsing (2); from
    // picture browsing (flag 2, or 0 with the settings' picture browsing) back to the floors (1).
    const bool bViewType = Settings().GetViewType();
    // A flag of 1 or 2 decides alone, whatever the setting says: flag 2 gives view 1 with both
    // settings. Flag 0 leaves the choice to the setting, so it appears with view 2 and with view
    // 1.
    const struct
    {
        int flag;
        bool bTopicBrowsing;
        const char* title;
    } rows[] = {{0, true, "view 2"}, {2, true, "view 1"}, {1, true, "view 2"},
                {0, false, "view 1"}, {1, false, "view 2"}, {2, false, "view 1"}};
    for (const auto& row : rows) {
        // The flag and the setting are set anew for each row, so no row depends on what the
        // command left behind.
        h.frame->PageRecords()->FindPageRecordByTab(0)->nViewFlag = row.flag;
        Settings().SetViewType(row.bTopicBrowsing);
        // Scripts run asynchronously, so the title is put back to start and waited for. The title
        // seen after the command can then come only from this row's call.
        h.frame->BrowserAt(0)->Page()->runJavaScript(QStringLiteral("document.title='start'"));
        ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("start")));
        h.frame->OnCommand(32856);
        EXPECT_TRUE(h.WaitForTitle(0, QString::fromLatin1(row.title))) << row.flag << " " << row.bTopicBrowsing;
    }
    Settings().SetViewType(bViewType);
}

TEST(Commands, TheAcceleratorsArePressedInTheWindow)
{
    // The keys are sent to the widget that has the user's focus, not to the frame, so the test
    // also covers that a web page does not swallow them.
    FrameHarness h;
    CMainFrame& f = *h.frame;
    CReportInterface counter;
    SetReportInterface(&counter);
    BoxRecorder boxes;
    const std::string topic = FrameHarness::CachePage(
        "keys/t/p.html", "start", "<script>function viewSwitch(n){document.title='view '+n;}</script>");
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(topic, "/keys"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("start")));
    ASSERT_TRUE(f.OpenUrlInTab(CacheUrl(FrameHarness::CachePage("keys/other.html", "other")), true));
    ASSERT_TRUE(h.WaitForTitle(1, QStringLiteral("other")));
    f.ActivateTab(0);
    f.activateWindow();
    // Shortcuts of a window work only while that window is active, so the activation must have
    // taken effect before the first key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    // The keys go where the user's focus is: the active tab's page, later the reply pane's page.
    auto surface = [](QWidget* view) {
        QWidget* proxy = nullptr;
        EXPECT_TRUE(WaitFor([&] { return (proxy = view->focusProxy()) != nullptr; }));
        return proxy ? proxy : view;
    };
    // Looked up anew for every key, because Ctrl+W closes the active tab and F1 opens another. A
    // widget kept from before could already be destroyed.
    auto inPage = [&] { return surface(f.ActiveBrowser()->WebView()); };

    QTest::keyClick(inPage(), Qt::Key_F8);
    EXPECT_TRUE(h.WaitForTitle(0, QStringLiteral("view 2"))) << "F8 switches the topic view";
    QTest::keyClick(inPage(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(h.dialogs.calls, std::vector<std::string>{"boardconf"}) << "Ctrl+E";
    // With nothing selected both node commands end in a box, and the order of the two texts shows
    // which key caused which.
    h.forum.selected[kForumList] = 0;
    QTest::keyClick(inPage(), Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(inPage(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(boxes.Texts(), (std::vector<QString>{QStringLiteral("请先选中一个论坛或者目录再添加。"),
                                                   QStringLiteral("请先选中一个节点再删除。")}))
        << "Ctrl+N adds a node, Ctrl+D deletes one";
    EXPECT_EQ(counter.ModuleCount(11), 1) << "Ctrl+N";
    QTest::keyClick(inPage(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(f.bNavPaneShown) << "Ctrl+G";
    QTest::keyClick(inPage(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_TRUE(f.bNavPaneShown) << "Ctrl+G";
    QTest::keyClick(inPage(), Qt::Key_W, Qt::ControlModifier);
    ASSERT_EQ(f.BrowserTabs()->GetPageCount(), 1) << "Ctrl+W";
    // The topic in tab 0 was active and is the one closed, so the other page moves to index 0.
    EXPECT_EQ(f.BrowserTabs()->GetPageTitle(0), QStringLiteral("other"));
    QTest::keyClick(inPage(), Qt::Key_F1);
    EXPECT_EQ(counter.ModuleCount(7), 1) << "F1";
    ASSERT_TRUE(WaitFor([&] { return f.BrowserTabs()->GetPageCount() == 2; }));
    EXPECT_EQ(h.TabUrl(1), QStringLiteral("palaver://resource/help/index.htm"));

    // Sending from the reply pane: Ctrl+Enter on either keyboard part and Alt+S, once it is shown.
    QTest::keyClick(inPage(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(f.bReplyPaneShown) << "Ctrl+R";
    QWidget* reply = surface(f.ReplyView()->findChild<QWebEngineView*>());
    // Counts the sends so far, so each of the following keys must raise the number by exactly one.
    auto sends = [&] { return std::count(h.reply.calls.begin(), h.reply.calls.end(), "send"); };
    QTest::keyClick(reply, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(sends(), 1) << "Ctrl+Return";
    // Qt has two codes for this key, Key_Return on the main part and Key_Enter on the keypad, and
    // the latter comes with the keypad modifier. Both have to be tried.
    QTest::keyClick(reply, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(sends(), 2) << "Ctrl+Enter on the keypad";
    QTest::keyClick(reply, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(sends(), 3) << "Alt+S";
    SetReportInterface(nullptr);
}

TEST(Commands, EnterInTheTopicListRepeatsItsSearch)
{
    FrameHarness h;
    // Showing a board places the topic list in the navigation pane and makes it the current page,
    // which is what the Enter key depends on.
    h.Send(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>("B"), 0, 3));
    h.frame->activateWindow();
    // The key goes to the list's focus proxy if it has one, since that widget would hold the
    // focus, and otherwise to the list itself.
    QWidget* target = h.frame->TopicView()->focusProxy() ? h.frame->TopicView()->focusProxy() : h.frame->TopicView();
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_EQ(h.topics.Count("RepeatSearch"), 1);
    // The site tree's page is brought to the front. The key is sent to the same widget again, so
    // the unchanged count comes from the page shown and not from another receiver.
    h.frame->NavigationPane()->setCurrentIndex(0);
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_EQ(h.topics.Count("RepeatSearch"), 1) << "only while the topic list is the active page";
}

} // namespace
} // namespace palaver
