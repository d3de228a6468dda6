/*
 * Drives real browser views against a local fixture server and checks what they report while pages
 * load, post forms, set cookies and close. Some tests build a whole main window and look at its
 * tabs; others build a bare view over a recording sink, so that the messages a window would get
 * can be read back. Pages load asynchronously, so a step waits for a title, a script result or a
 * message count before the next one relies on it. The last test loads a page from the cache, lets
 * its script call the object offered to it, and then shows that a remote page in the same view
 * finds no such object.
 */
#include "UiTestApp.h"

#include "BrowserView.h"
#include "CookieBridge.h"
#include "W3Share.h"
#include "Charset.h"
#include "CustomTabView.h"
#include "HtmlControl.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "MessageSink.h"
#include "PageRecords.h"
#include "PalaverScheme.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "WebProfiles.h"

#include "FixtureServer.h"

#include <QJsonDocument>
#include <QPointer>
#include <QJsonObject>
#include <QTest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <fstream>
#include <thread>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::WaitFor;
using test::RunScript;

// A missing text payload and an empty text both come back as an empty string, so a wrong message
// shows up as a failed comparison and not as a read through a null pointer.
std::string TextOf(const Message& msg)
{
    const std::string* text = msg.Payload<std::string>();
    return text ? *text : std::string();
}

// gtest builds a new fixture object for each test, so each test has its own server. Views and
// windows are locals of the test bodies and are gone before the server member is destroyed.
class BrowserViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<test::FixtureServer>("ui_pages.py");
        // A fatal failure here makes gtest skip the test body, so no test waits for pages from a
        // server that did not start.
        ASSERT_TRUE(server->Running());
        Settings().SetCloseTips(false);
    }
    // A handler set by a test may capture that test's locals by reference, and they no longer
    // exist once the body has returned, so the handler is taken out here.
    void TearDown() override { SetMessageBoxHandler({}); }

    std::unique_ptr<test::FixtureServer> server;
};

TEST_F(BrowserViewTest, ATabOpensALoopbackPageAndItsTitleReachesTheTab)
{
    CMainFrame frame(test::TestProfiles());
    frame.show();
    ASSERT_TRUE(frame.OpenUrlInTab(QString::fromStdString(server->BaseUrl() + "/title"), true));
    // The title arrives some time after the call that opened the tab, so it is polled. The
    // streamed title is read only on failure and shows what the tab held instead.
    ASSERT_TRUE(WaitFor([&] { return frame.BrowserTabs()->GetPageTitle(0) == QLatin1String("Loopback Title"); }))
        << frame.BrowserTabs()->GetPageTitle(0).toStdString();
    // Only the end is compared, which leaves room for words in front of the address.
    EXPECT_TRUE(frame.StatusText().endsWith(QString::fromStdString(server->BaseUrl() + "/title")));
    // The fallback of start-up: the same operation without a new tab navigates the current one.
    ASSERT_TRUE(frame.OpenUrlInTab(QString::fromStdString(server->BaseUrl() + "/target"), false));
    ASSERT_TRUE(WaitFor([&] { return frame.BrowserTabs()->GetPageTitle(0) == QLatin1String("Target Page"); }));
    // Still one tab: the second call passed false and reused the first. It also shows that the
    // window brought no tab of its own.
    EXPECT_EQ(frame.BrowserTabs()->GetPageCount(), 1);
}

TEST_F(BrowserViewTest, ALinkWithTargetBlankBecomesANewTab)
{
    CMainFrame frame(test::TestProfiles());
    frame.resize(1000, 700);
    frame.show();
    // The click further down is delivered to a widget on screen, so the window has to be exposed
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(frame.OpenUrlInTab(QString::fromStdString(server->BaseUrl() + "/links"), true));
    CBrowserView* view = frame.ActiveBrowser();
    ASSERT_TRUE(WaitFor([&] { return frame.BrowserTabs()->GetPageTitle(0) == QLatin1String("Links"); }));
    // The web view passes its input to an inner widget, its focus proxy. A click sent to the view
    // itself would not reach the page.
    QWidget* surface = view->WebView()->focusProxy();
    ASSERT_TRUE(surface);
    // A real click of the user on the link, once the page is laid out. A click that reaches the
    // surface before the page takes input is lost, so it is repeated, but only after long enough
    // for a slow machine to have opened the tab of the first one.
    ASSERT_TRUE(WaitFor([&] { return RunScript(view->Page(), QStringLiteral("document.readyState")).toString() == QLatin1String("complete"); }));
    ASSERT_TRUE(test::WaitForPageLayout(view->Page())) << "the page never took its view's size";
    // The inner limit is a third of the outer one, so about three clicks fit. The inner condition
    // accepts two or more tabs, so a click that opened too many ends the wait at once and fails
    // the exact count below instead of running into the time limit.
    ASSERT_TRUE(WaitFor([&] {
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(100, 50));
        return WaitFor([&] { return frame.BrowserTabs()->GetPageCount() >= 2; }, 30000);
    }, 90000));
    ASSERT_TRUE(WaitFor([&] { return frame.BrowserTabs()->GetPageTitle(1) == QLatin1String("Target Page"); }));
    EXPECT_EQ(frame.BrowserTabs()->GetPageCount(), 2) << "one click, one new tab";
    EXPECT_EQ(frame.BrowserTabs()->GetActivePage(), 1);
    EXPECT_EQ(frame.BrowserTabs()->GetPageTitle(0), QStringLiteral("Links")) << "the first tab stays where it was";
}

// A navigation is complete once its page is the tab's and has loaded, never when it is only asked
// for: the program's own navigation, a link the page follows, and a reload each complete once.
TEST_F(BrowserViewTest, ANavigationIsCompleteOnceItsPageIsTheTabsAndHasLoaded)
{
    // Declared before the view, which reports to it through a pointer: locals are destroyed in
    // reverse order, so the sink outlives the view.
    RecordingSink sink;
    CBrowserView view(&sink, test::TestProfiles().Browser());
    std::vector<std::string> completed; // the address reported, and the page the tab then held
    sink.SetSendHandler([&](Message& msg) -> intptr_t {
        // The page's state is read while the message is being sent, because a look after the wait
        // would show only the settled page. A report made too early would read as the new address
        // "holding" the previous one or "nothing", or would end in " loading", and each of these
        // fails the comparison at the end.
        if (msg.id == WM_BROWSER_NAVIGATECOMPLETE)
            completed.push_back(TextOf(msg) + " holding " +
                                (view.Page()->history()->count() == 0
                                     ? std::string("nothing")
                                     : view.Page()->history()->currentItem().url().toString().toStdString()) +
                                (view.Page()->isLoading() ? " loading" : ""));
        // Zero lets the navigation go on; an answer of 1 to WM_BROWSER_BEFORENAVIGATE would cancel
        // it, as the form test below uses.
        return 0;
    });
    view.resize(600, 400);
    view.show();
    const std::string first = server->BaseUrl() + "/links";
    const std::string second = server->BaseUrl() + "/title";
    view.Navigate(QUrl(QString::fromStdString(first)));
    // Each navigation starts only after the one before has completed. Otherwise a new one could
    // replace one still loading, and the order of the four entries would not be fixed.
    ASSERT_TRUE(WaitFor([&] { return completed.size() >= 1; })) << "never complete";
    view.Navigate(QUrl(QString::fromStdString(second)));
    ASSERT_TRUE(WaitFor([&] { return completed.size() >= 2; })) << "the second page never complete";
    // The path has no host, so the page resolves it against its own origin and the report carries
    // the server's base address followed by /target.
    RunScript(view.Page(), QStringLiteral("location.href = '/target'"));
    ASSERT_TRUE(WaitFor([&] { return completed.size() >= 3; })) << "the link never complete";
    view.Page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(WaitFor([&] { return completed.size() >= 4; })) << "the reload never complete";
    const std::string target = server->BaseUrl() + "/target";
    // The whole list is compared, so an extra or repeated report made by now fails as well as a
    // wrong one. The target stands there twice, once for the link and once for the reload.
    EXPECT_EQ(completed, (std::vector<std::string>{first + " holding " + first, second + " holding " + second,
                                                   target + " holding " + target, target + " holding " + target}));
}

TEST_F(BrowserViewTest, EveryNavigationEventIsReportedAndAFormPostCarriesItsData)
{
    RecordingSink sink;
    CBrowserView view(&sink, test::TestProfiles().Browser());
    view.resize(600, 400);
    view.show();
    const std::string form = server->BaseUrl() + "/form";
    view.Navigate(QUrl(QString::fromStdString(form)));
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_BROWSER_DOCUMENTCOMPLETE) >= 1; }));
    EXPECT_GE(sink.CountOf(WM_BROWSER_BEFORENAVIGATE), 1u);
    EXPECT_GE(sink.CountOf(WM_BROWSER_NAVIGATECOMPLETE), 1u);
    EXPECT_GE(sink.CountOf(WM_BROWSER_TITLECHANGE), 1u);
    std::string lastTitle;
    // TakeAll also empties the sink, so the second loop, after the form is sent, sees only
    // messages that came later.
    for (Message& msg : sink.TakeAll()) {
        // Each message carries the address of the view that sent it, which lets one receiver serve
        // several tabs.
        EXPECT_EQ(msg.wParam, reinterpret_cast<intptr_t>(&view)) << MessageName(msg.id);
        if (msg.id == WM_BROWSER_BEFORENAVIGATE) {
            ASSERT_TRUE(msg.Payload<NavigationRecord>());
            EXPECT_EQ(msg.Payload<NavigationRecord>()->url, form);
            EXPECT_FALSE(msg.Payload<NavigationRecord>()->hasPostData);
        } else if (msg.id == WM_BROWSER_TITLECHANGE) {
            // The title may be reported more than once during a load, so only the last one counts.
            lastTitle = TextOf(msg);
        } else if (msg.id == WM_BROWSER_DOCUMENTCOMPLETE) {
            EXPECT_EQ(TextOf(msg), form);
        }
    }
    EXPECT_EQ(lastTitle, "Form");

    // A click on the button, unlike a call of the form's submit(), makes the button itself part of
    // the data. That is where btn=ok comes from.
    RunScript(view.Page(), QStringLiteral("document.getElementById('go').click()"));
    ASSERT_TRUE(WaitFor([&] { return view.Title().startsWith(QLatin1String("Posted")); })) << view.Title().toStdString();
    EXPECT_TRUE(view.Title().contains(QLatin1String("btn=ok"))) << "the form is still sent whole: " << view.Title().toStdString();
    // Without this flag the loop would pass silently if no report for /posted came at all.
    bool sawPost = false;
    for (Message& msg : sink.TakeAll()) {
        if (msg.id != WM_BROWSER_BEFORENAVIGATE)
            continue;
        const NavigationRecord* record = msg.Payload<NavigationRecord>();
        ASSERT_TRUE(record);
        if (record->url == server->BaseUrl() + "/posted") {
            sawPost = true;
            EXPECT_TRUE(record->hasPostData);
            // In form encoding a space becomes + and an ampersand inside a value becomes %26, so
            // the fields are a = "1 2", b = "x&y" and btn = "ok". The record must hold the encoded
            // form, where the two kinds of ampersand can still be told apart.
            EXPECT_EQ(record->postData, "a=1+2&b=x%26y&btn=ok");
        }
    }
    EXPECT_TRUE(sawPost);

    // The main window's answer cancels a navigation.
    sink.SetSendHandler([](Message& msg) -> intptr_t { return msg.id == WM_BROWSER_BEFORENAVIGATE ? 1 : 0; });
    view.Navigate(QUrl(QString::fromStdString(server->BaseUrl() + "/target")));
    // The loop above emptied the sink, so a count of one means that the new navigation has asked
    // for its answer.
    ASSERT_TRUE(WaitFor([&] { return sink.CountOf(WM_BROWSER_BEFORENAVIGATE) >= 1; }));
    // To show that nothing happens takes time: events run for a while so that a navigation that
    // was not cancelled could load and change the title. Without this the next check would pass
    // before the page had a chance to appear.
    test::Pump(300);
    EXPECT_FALSE(view.Title().contains(QLatin1String("Target")));
}

TEST_F(BrowserViewTest, AFormSentBeforeThePageHasItsChannelStillCarriesItsData)
{
    // The page sends its form while it is parsed, before the channel to the view has answered (as a
    // quick click on a busy machine does): the form waits for the channel instead of leaving
    // without its data reported.
    RecordingSink sink;
    CBrowserView view(&sink, test::TestProfiles().Browser());
    view.resize(600, 400);
    view.show();
    view.Navigate(QUrl(QString::fromStdString(server->BaseUrl() + "/form-at-once")));
    ASSERT_TRUE(WaitFor([&] { return view.Title().startsWith(QLatin1String("Posted")); })) << view.Title().toStdString();
    EXPECT_TRUE(view.Title().contains(QLatin1String("btn=ok"))) << view.Title().toStdString();
    // The matching reports are collected and not just looked for, because the count matters too: a
    // form that was held back must be reported once, not once when held and again when let go.
    std::vector<NavigationRecord> posts;
    // The payload is asked for before the message's id is known, so a null record has to be ruled
    // out before its address is read.
    for (Message& msg : sink.TakeAll())
        if (const NavigationRecord* record = msg.Payload<NavigationRecord>();
            msg.id == WM_BROWSER_BEFORENAVIGATE && record && record->url == server->BaseUrl() + "/posted")
            posts.push_back(*record);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_TRUE(posts[0].hasPostData);
    EXPECT_EQ(posts[0].postData, "a=1+2&b=x%26y&btn=ok");
    EXPECT_EQ(posts[0].charset, "UTF-8");
}

// How many times a view's page has sent itself on (the number the page that navigates without end
// carries), or -1 before it has.
int Rounds(const CBrowserView& view)
{
    bool ok = false;
    // An empty or non-numeric query leaves ok false, which keeps "no number yet" apart from round
    // 0: a query of 3 gives 3, a page without a query gives -1.
    const int rounds = view.Url().query().toInt(&ok);
    return ok ? rounds : -1;
}

TEST_F(BrowserViewTest, AClosedViewReportsNothingMoreAndNavigatesNowhere)
{
    // Two views whose pages navigate without end; one is closed, the other only hidden as the
    // closed one is (the engine treats hidden pages alike).
    RecordingSink closedSink;
    RecordingSink openSink;
    CBrowserView closed(&closedSink, test::TestProfiles().Browser());
    CBrowserView open(&openSink, test::TestProfiles().Browser());
    for (CBrowserView* view : {&closed, &open}) {
        view->resize(400, 300);
        view->show();
        view->Navigate(QUrl(QString::fromStdString(server->BaseUrl() + "/again")));
    }
    // Two rounds in each view show that both pages keep going by themselves before one of them is
    // closed.
    ASSERT_TRUE(WaitFor([&] { return Rounds(closed) >= 2 && Rounds(open) >= 2; }));
    closed.close();
    open.hide();
    // Drops what was reported up to the closing, so that the count checked below covers only what
    // came after it.
    closedSink.TakeAll();
    const int closedAt = Rounds(closed);
    const int from = Rounds(open);
    // The open view serves as the clock: five more rounds there show that the closed one had time
    // for more rounds too, however fast or slow the machine is.
    ASSERT_TRUE(WaitFor([&] { return Rounds(open) >= from + 5; })) << "the open view's page went on";
    // The streamed part is evaluated only when the comparison fails, and then there is at least
    // one id, so front() is not called on an empty list.
    EXPECT_EQ(closedSink.Count(), 0u) << MessageName(closedSink.Ids().front());
    // A navigation let through before the view closed may still arrive; no later one starts.
    EXPECT_LE(Rounds(closed), closedAt + 1) << closed.Url().toString().toStdString();
    // Shows that a running page does report to its sink, which gives the zero of the closed view
    // its meaning.
    EXPECT_GT(openSink.CountOf(WM_BROWSER_BEFORENAVIGATE), 0u);
}

TEST_F(BrowserViewTest, ClosingTheWindowWhileItsTabsNavigateEndsCleanly)
{
    // The window closes (its tabs with it) while every tab's page is on its way to the next, and one
    // tab closed just before is still waiting to be deleted; again and again.
    const QString again = QString::fromStdString(server->BaseUrl() + "/again");
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A QPointer turns null when its object is deleted, so the test can watch the views go
        // without holding dangling pointers.
        std::vector<QPointer<CBrowserView>> views;
        auto frame = std::make_unique<CMainFrame>(test::TestProfiles());
        frame->show();
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(frame->OpenUrlInTab(again, true));
            views.emplace_back(frame->BrowserAt(i));
        }
        ASSERT_TRUE(WaitFor([&] {
            // The null test comes first because Rounds dereferences the view.
            return std::all_of(views.begin(), views.end(), [](const auto& view) { return view && Rounds(*view) >= 2; });
        }));
        // The four rounds close tabs 0, 1, 2 and 0, so each position is tried. No events run
        // between this call and the reset, which is what leaves the closed tab's deletion pending
        // when the window goes.
        frame->CloseTab(round % 3);
        frame.reset();
        // The list still includes the tab closed by itself, so its view must be deleted as well as
        // those that went with the window.
        ASSERT_TRUE(WaitFor([&] { return std::all_of(views.begin(), views.end(), [](const auto& view) { return !view; }); }))
            << "every view the window showed is deleted";
    }
}

TEST_F(BrowserViewTest, CookiesPassBetweenTheBrowserAndTheHttpClientsJar)
{
    // The bridge works on this jar by reference, so the jar is declared first and destroyed after
    // it.
    W3Share jar;
    CCookieBridge bridge(test::TestProfiles().Browser()->cookieStore(), jar);
    RecordingSink sink;
    CBrowserView view(&sink, test::TestProfiles().Browser());
    view.show();
    // A page from the server has to be loaded first, since document.cookie reads and writes the
    // cookies of the page's own host.
    view.Navigate(QUrl(QString::fromStdString(server->BaseUrl() + "/title")));
    ASSERT_TRUE(WaitFor([&] { return view.Title() == QLatin1String("Loopback Title"); }));

    RunScript(view.Page(), QStringLiteral("document.cookie = 'fromPage=1; path=/'"));
    // Asks for the cookies that would go with a request to the server's root, so a cookie stored
    // under another host or path would not count as having arrived.
    auto jarHas = [&](const std::string& name) {
        for (const W3Cookie& cookie : jar.CookiesForUrl(server->BaseUrl() + "/"))
            if (cookie.strName == name)
                return true;
        return false;
    };
    ASSERT_TRUE(WaitFor([&] { return jarHas("fromPage"); })) << "a cookie the page set reaches the jar";

    // A cookie an HTTP client receives on a worker thread reaches the page.
    W3Cookie received;
    received.strName = "fromClient";
    received.strValue = "2";
    // This must be the host the page came from, or the page's script would not see the cookie.
    received.strDomain = "127.0.0.1";
    std::thread worker([&] { jar.NotifyCookieReceived(server->BaseUrl() + "/", received); });
    // The worker has finished before the wait begins, so what is awaited is only the cookie's way
    // from the jar to the browser.
    worker.join();
    ASSERT_TRUE(WaitFor([&] {
        return RunScript(view.Page(), QStringLiteral("document.cookie")).toString().contains(QLatin1String("fromClient=2"));
    }));

    // A script deletes a cookie by setting it again with an expiry in the past. The path has to be
    // the one it was set with, because another path would name a different cookie.
    RunScript(view.Page(), QStringLiteral("document.cookie = 'fromPage=; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/'"));
    EXPECT_TRUE(WaitFor([&] { return !jarHas("fromPage"); })) << "a cookie the browser drops leaves the jar";
}

// Adds a small cache folder with a picture and a page whose script calls the bridge and stores the
// answers in window.results. The page does the calling; the test waits for the results and
// compares them.
class BridgeTest : public BrowserViewTest
{
protected:
    void SetUp() override
    {
        // The base runs first and starts the server. If it fails, the files below are still
        // written, but gtest does not run the test body.
        BrowserViewTest::SetUp();
        const fs::path topic = test::TestCacheRoot() / "board" / "topic";
        fs::create_directories(topic);
        // The file name has no extension: the page asks for pic1.jpg and is to be given pic1,
        // while none.jpg has no file behind it and is to be answered with null.
        std::ofstream(topic / "pic1", std::ios::binary) << "GIF89a";
        // Bridge methods answer through a callback passed as the last argument; call() wraps this
        // in a promise, so each call is answered before the next begins. The order matters, since
        // GetUserName is asked before and after SetUserName and CheckToolSetting follows the flags
        // it depends on. window.results is assigned last, so once it exists every call has been
        // answered.
        std::ofstream(topic / "page.htm", std::ios::binary) << R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>offline</title></head><body><script>
window.addEventListener('palaverbridgeready', async function () {
  var ext = window.external;
  function call(name) {
    var args = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) { ext[name].apply(ext, args.concat([resolve])); });
  }
  var r = {};
  var here = location.href;
  r.pic = await call('ImageUrlCheck', 'palaver://cache/board/topic/pic1.jpg');
  r.missing = await call('ImageUrlCheck', 'palaver://cache/board/topic/none.jpg');
  r.http = await call('ImageUrlCheck', 'http://127.0.0.1/pic1.jpg');
  r.outside = await call('ImageUrlCheck', 'file:///etc/passwd');
  r.resource = await call('GetResourceUrl');
  r.userBefore = await call('GetUserName', here);
  r.userEmpty = await call('GetUserName', '');
  await call('SetTopicView', 1);
  await call('SetTopicText', 1);
  await call('SetTopicImage', 0);
  await call('SetTopicSign', 7);
  await call('SetUserName', '李四');
  r.tool = await call('CheckToolSetting', here);
  r.userAfter = await call('GetUserName', here);
  r.author = await call('GetTopicNextPages', here);
  r.nextEmpty = await call('GetTopicNextPages', '');
  await call('SetTitle');
  window.results = r;
});
</script></body></html>)";
    }
};

TEST_F(BridgeTest, AnOfflinePageCallsEveryMethodAndARemotePageFindsNoBridge)
{
    Settings().SetViewType(false);
    CReportInterface counter;
    SetReportInterface(&counter);
    auto mainSink = std::make_shared<RecordingSink>();
    SetMainWindowSink(mainSink);
    std::vector<QString> boxes;
    // Records the text and answers Ok at once, so a box raised by the page's calls does not wait
    // for a person.
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        boxes.push_back(request.text);
        return QMessageBox::Ok;
    });

    CPageRecordList records;
    auto record = std::make_unique<TopicPageInfo>();
    record->nTabIndex = 0;
    // Only the tail of the page's address: the page passes its full location.href, and the record
    // is found because this text occurs in it.
    record->strUrl = "topic/page.htm";
    record->strAuthor = "作者甲";
    // The record holds the user name in GBK, unlike the author above. The page must get it
    // decoded, and the name it sets must be stored in GBK again, which is checked further down.
    record->strUserName = Utf8ToGbk("张三");
    // Taken before the move, because the list owns the record afterwards. The pointer stays good
    // while the list keeps the record, and the checks below read the flags through it.
    TopicPageInfo* pRecord = record.get();
    records.AddPageRecord(std::move(record));

    RecordingSink sink;
    CBrowserView view(&sink, test::TestProfiles().Browser());
    // Must match the record's nTabIndex of 0 for the view and the record to belong together.
    view.SetTabIndexSource([] { return 0; });
    // The control gets a plain pointer to the list, which is declared before the view and so
    // outlives it.
    view.HtmlControl()->pContentProcess = &records;
    view.resize(600, 400);
    view.show();
    view.Navigate(CacheFileUrl(test::TestCacheRoot() / "board" / "topic" / "page.htm", test::TestCacheRoot()));
    // The double negation turns a result that is not there yet into false, so the script gives a
    // boolean at each poll.
    ASSERT_TRUE(WaitFor([&] { return RunScript(view.Page(), QStringLiteral("!!window.results")).toBool(); }));
    // The answers cross over as one JSON text, which keeps a null answer apart from an empty
    // string.
    QJsonObject r = QJsonDocument::fromJson(
                        RunScript(view.Page(), QStringLiteral("JSON.stringify(window.results)")).toString().toUtf8())
                        .object();
    // The counter is a local and must not stay registered once it is gone, so both registrations
    // end as soon as the results are in hand, ahead of the ASSERT lines that can leave the test
    // early. The test's own shared pointer keeps mainSink readable.
    SetMainWindowSink(nullptr);
    SetReportInterface(nullptr);

    EXPECT_EQ(r.value(QStringLiteral("pic")).toString(), QStringLiteral("palaver://cache/board/topic/pic1"));
    // isNull is true only for a real JSON null. An undefined answer would be left out of the JSON
    // text, and a missing key does not count as null here.
    EXPECT_TRUE(r.value(QStringLiteral("missing")).isNull());
    EXPECT_TRUE(r.value(QStringLiteral("http")).isNull());
    EXPECT_TRUE(r.value(QStringLiteral("outside")).isNull()) << "only files inside the cache are answered";
    EXPECT_EQ(r.value(QStringLiteral("resource")).toString(), QString());
    EXPECT_EQ(r.value(QStringLiteral("userBefore")).toString(), QStringLiteral("张三"));
    EXPECT_EQ(r.value(QStringLiteral("userEmpty")).toString(), QString());
    EXPECT_EQ(r.value(QStringLiteral("tool")).toInt(), 2) << "text on by flag; images by setting (off); sign 7 is off";
    EXPECT_EQ(r.value(QStringLiteral("userAfter")).toString(), QStringLiteral("李四"));
    EXPECT_EQ(r.value(QStringLiteral("author")).toString(), QStringLiteral("作者甲"));
    EXPECT_EQ(r.value(QStringLiteral("nextEmpty")).toString(), QString());
    EXPECT_EQ(pRecord->nViewFlag, 1);
    EXPECT_EQ(pRecord->nTextFlag, 1);
    EXPECT_EQ(pRecord->nImageFlag, 0);
    EXPECT_EQ(pRecord->nSignFlag, 7);
    EXPECT_EQ(pRecord->strUserName, Utf8ToGbk("李四"));
    // The page called GetTopicNextPages twice, with its own address and with an empty one. A count
    // of one shows that the empty address asks the main window for nothing.
    ASSERT_EQ(mainSink->CountOf(WM_GET_NEXT_PAGES), 1u);
    EXPECT_EQ(mainSink->TakeAll()[0].wParam, reinterpret_cast<intptr_t>(pRecord));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QStringLiteral("欢迎来到Javascript世界"));
    for (int module : {21, 22, 23, 24, 25})
        EXPECT_EQ(counter.ModuleCount(module), 1) << "module " << module;

    // The same tab on a remote page: no channel, no script object, no QWebChannel.
    view.Navigate(QUrl(QString::fromStdString(server->BaseUrl() + "/remote")));
    ASSERT_TRUE(WaitFor([&] { return view.Title() == QLatin1String("Remote"); }));
    ASSERT_TRUE(WaitFor([&] { return RunScript(view.Page(), QStringLiteral("document.readyState")).toString() == QLatin1String("complete"); }));
    // Leaves time for anything that would be put into the page late, before its absence is
    // checked.
    test::Pump(300);
    EXPECT_EQ(RunScript(view.Page(), QStringLiteral("typeof QWebChannel")).toString(), QStringLiteral("undefined"));
    // Whatever transport the page's own world may see, the objects behind it hold no script object.
    RunScript(view.Page(), QStringLiteral("window.__objects = 'none';"
                                          "if (typeof qt === 'object' && qt.webChannelTransport) {"
                                          "  window.__objects = 'pending';") +
                               WebChannelClientScript() +
                               QStringLiteral(";  new QWebChannel(qt.webChannelTransport, function (ch) {"
                                              "    window.__objects = Object.keys(ch.objects).join(','); });"
                                              "}"));
    // The outcome of this wait is not asserted: a transport that never answers leaves "pending",
    // and that text names no script object either.
    WaitFor([&] { return RunScript(view.Page(), QStringLiteral("window.__objects")).toString() != QLatin1String("pending"); },
            3000);
    EXPECT_FALSE(RunScript(view.Page(), QStringLiteral("window.__objects")).toString().contains(QLatin1String("external")));
    // Gives "undefined" both when the page has no external object and when the browser's own one
    // lacks this method, so either case is accepted.
    EXPECT_EQ(RunScript(view.Page(), QStringLiteral("typeof (window.external && window.external.ImageUrlCheck)")).toString(),
              QStringLiteral("undefined"));
    // A direct call while the tab shows a remote page answers nothing.
    EXPECT_TRUE(view.HtmlControl()->ImageUrlCheck(QStringLiteral("palaver://cache/board/topic/pic1")).isNull());
    // The list still holds a record with exactly this address and a user name, so the empty answer
    // comes from the remote page in the tab and not from a failed search.
    EXPECT_EQ(view.HtmlControl()->GetUserName(QStringLiteral("topic/page.htm")), QString());
}

} // namespace
} // namespace palaver
