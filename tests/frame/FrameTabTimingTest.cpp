// Tabs whose pages are still on their way: a topic opened into the blank tab a last close leaves
// while that tab's own page loads, and a topic's refresh that comes before its tab has left the page
// it shows.
#include "UiTestApp.h"

#include "BrowserView.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "FrameTestSupport.h"
#include "MainFrame.h"
#include "Messages.h"
#include "TopicPageInfo.h"

#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace palaver {
namespace {

using test::CacheUrl;
using test::FrameHarness;
using test::WaitFor;

// A last close leaves a blank tab, and the topic opened next takes it, whatever the timing: the
// page closed had loaded or was still loading; the topic is opened the moment the blank page has
// started to load (that load still on its way, to land after the topic's navigation began) or once
// it has loaded; the topic is cached, or downloaded with its download's answer at once (the tab is
// refreshed before it has left the blank page).
TEST(TopicTabs, ATopicOpenedRightAfterTheLastCloseIsShownInTheBlankTabLeft)
{
    FrameHarness h;
    constexpr int kRounds = 24;
    // Each round's topic is a page of its own: a late answer of one round is no help to the next.
    auto topicPath = [](int round) { return "/classic/thread-" + std::to_string(100 + round) + ".html"; };
    auto topicTitle = [](int round) { return "话题 " + std::to_string(round); };
    std::string routes = R"({"path":"/slow.html","delay":30,"body":"<html>slow</html>"})";
    for (int round = 0; round < kRounds; ++round)
        routes += R"(,{"path":")" + topicPath(round) + R"(","body":"<html><head><meta charset=\"utf-8\"><title>)" +
                  topicTitle(round) + R"(</title></head><body>topic</body></html>"})";
    ASSERT_TRUE(h.world.forum.Script(R"({"routes":[)" + routes + "]}"));
    CCustomTabView* tabs = h.frame->BrowserTabs();
    const QString slowPage = QString::fromStdString(h.world.forum.BaseUrl() + "/slow.html");
    const QString loadedPage = CacheUrl(FrameHarness::CachePage("R/page.html", "Page"));
    for (int round = 0; round < kRounds; ++round) {
        const bool bClosedWhileLoading = round % 2 == 1;
        const bool bOnBlankStart = round % 4 < 2;
        const bool bDownload = round % 8 >= 4;
        SCOPED_TRACE(::testing::Message() << "round " << round << (bClosedWhileLoading ? ", closed loading" : "")
                                          << (bOnBlankStart ? ", blank loading" : ", blank loaded")
                                          << (bDownload ? ", downloaded" : ", cached"));
        // A page of the user's as the only tab, closed as the last tab.
        h.frame->CloseAllTabs();
        ASSERT_EQ(tabs->GetPageCount(), 1);
        ASSERT_TRUE(h.frame->OpenUrlInTab(bClosedWhileLoading ? slowPage : loadedPage, true));
        ASSERT_EQ(tabs->GetPageCount(), 1);
        if (!bClosedWhileLoading) {
            ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Page")));
        }
        h.frame->CloseTab(0);
        ASSERT_EQ(tabs->GetPageCount(), 1);
        CBrowserView* blank = h.frame->BrowserAt(0);
        ASSERT_TRUE(blank);

        // A topic folder whose name has spaces and Chinese, as the board's cache names give.
        const std::string local = FrameHarness::CachePage("R/经典 论坛 " + std::to_string(round) + "/p.html",
                                                          bDownload ? "Loading..." : topicTitle(round));
        auto open = [&] {
            h.SendRecord(bDownload ? WM_TOPIC_OPEN_DOWNLOAD : WM_TOPIC_OPEN_CACHED, h.Record(local, topicPath(round)));
            if (bDownload) {
                FrameHarness::CachePage("R/经典 论坛 " + std::to_string(round) + "/p.html", topicTitle(round));
                h.SendRecord(WM_TOPIC_REFRESH_TAB, h.Record(local, topicPath(round)));
            }
        };
        bool bOpened = false;
        QObject roundScope; // the connections end with the round
        auto openOnce = [&] {
            if (!std::exchange(bOpened, true))
                open();
        };
        if (bOnBlankStart)
            QObject::connect(blank->Page(), &QWebEnginePage::loadStarted, &roundScope, openOnce, Qt::QueuedConnection);
        else
            QObject::connect(blank->Page(), &QWebEnginePage::loadFinished, &roundScope, openOnce, Qt::QueuedConnection);
        ASSERT_TRUE(WaitFor([&] { return bOpened; }));
        ASSERT_EQ(tabs->GetPageCount(), 1) << "the blank tab takes the topic";
        const QString shown = QString::fromStdString(topicTitle(round));
        EXPECT_TRUE(WaitFor([&] {
            CBrowserView* view = h.frame->BrowserAt(0);
            return view && view->Title() == shown && !view->Page()->isLoading() && tabs->GetPageTitle(0) == shown;
        }, test::kPageLoadMs)) << "the tab shows " << h.TabUrl(0).toStdString() << " titled "
                               << tabs->GetPageTitle(0).toStdString();
        const TopicPageInfo* record = h.frame->PageRecords()->FindPageRecordByTab(0);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->strLocalName, local);
        EXPECT_EQ(g_pCurrentPage, record);
    }
}

// A topic opened in the same tab and downloaded at once: its refresh comes while the tab still
// shows the topic it is leaving, and takes the tab to the new topic rather than reloading the old.
TEST(TopicTabs, ARefreshBeforeTheTabHasLeftItsOldTopicTakesItToTheNewOne)
{
    FrameHarness h;
    // The test plays the download's answer itself: a real read of the topic's address, finishing
    // late on a busy machine, would write its own page over it.
    h.topics.bRunReads = false;
    CCustomTabView* tabs = h.frame->BrowserTabs();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const std::string old = FrameHarness::CachePage("S/旧 " + std::to_string(round) + "/p.html", "Old");
        h.SendRecord(round == 0 ? WM_TOPIC_OPEN_CACHED : WM_TOPIC_OPEN_CACHED_SAMETAB, h.Record(old, "/old"));
        ASSERT_EQ(tabs->GetPageCount(), 1);
        CBrowserView* view = h.frame->BrowserAt(0);
        ASSERT_TRUE(WaitFor([&] { return view->Title() == QLatin1String("Old") && !view->Page()->isLoading(); },
                            test::kPageLoadMs));

        const std::string relative = "S/新 " + std::to_string(round) + "/p.html";
        const std::string local = FrameHarness::CachePage(relative, "Loading...");
        h.SendRecord(WM_TOPIC_OPEN_DOWNLOAD_SAMETAB, h.Record(local, "/classic/thread-" + std::to_string(round) + ".html"));
        // The download's answer, written and announced before the tab has moved.
        FrameHarness::CachePage(relative, "New");
        h.SendRecord(WM_TOPIC_REFRESH_TAB, h.Record(local, "/classic/thread-" + std::to_string(round) + ".html"));
        ASSERT_EQ(tabs->GetPageCount(), 1);
        EXPECT_TRUE(WaitFor([&] { return view->Title() == QLatin1String("New") && !view->Page()->isLoading(); },
                            test::kPageLoadMs))
            << "the tab shows " << h.TabUrl(0).toStdString() << " titled " << view->Title().toStdString();
    }
}

} // namespace
} // namespace palaver
