// The program's own palaver:// addresses against web content: a hostile loopback page in a real tab
// tries every way to reach a cached file and a shipped one and gets nothing, the scheme handler on
// its own refuses the same requests, and offline pages keep their pictures and their next pages.
#include "UiTestApp.h"

#include "BrowserView.h"
#include "CustomTabView.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "PalaverGuard.h"
#include "PalaverScheme.h"
#include "Settings.h"
#include "WebProfiles.h"

#include "FixtureServer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::RunScript;
using test::WaitFor;

constexpr int kLoadMs = 60000;

// A 1x1 GIF.
const QByteArray kPicture = QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

// Every request the browser profile's palaver:// handler answers or refuses.
struct HandlerLog
{
    explicit HandlerLog(CPalaverSchemeHandler* handler)
    {
        served = QObject::connect(handler, &CPalaverSchemeHandler::requestServed,
                                  [this](const QUrl& url) { answered.push_back(url.toString()); });
        refusedConnection = QObject::connect(handler, &CPalaverSchemeHandler::requestRefused,
                                             [this](const QUrl& url, const QUrl& initiator) {
                                                 refused.insert(url.toString());
                                                 initiators.insert(initiator.toString());
                                             });
    }
    ~HandlerLog()
    {
        QObject::disconnect(served);
        QObject::disconnect(refusedConnection);
    }
    std::vector<QString> answered;
    std::multiset<QString> refused;
    std::set<QString> initiators;
    QMetaObject::Connection served;
    QMetaObject::Connection refusedConnection;
};

class PalaverTrust : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = std::make_unique<test::FixtureServer>("ui_pages.py");
        ASSERT_TRUE(server->Running());
        Settings().SetCloseTips(false);
        const fs::path topic = test::TestCacheRoot() / "trust" / "topic";
        fs::create_directories(topic);
        std::ofstream(topic / "pic1", std::ios::binary).write(kPicture.constData(), kPicture.size());
        std::ofstream(topic / "page.htm", std::ios::binary)
            << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Offline</title></head><body>"
               "<img id=\"cached\" src=\"pic1\"><img id=\"remote\" src=\""
            << server->BaseUrl() << "/pic.gif\"><a id=\"next\" href=\"next.htm\">next</a></body></html>";
        std::ofstream(topic / "next.htm", std::ios::binary)
            << "<!DOCTYPE html><html><head><title>Next Page</title></head><body>page 2</body></html>";
        cachedPicture = test::CacheUrl(topic / "pic1");
        cachedPage = test::CacheUrl(topic / "page.htm");
    }
    void TearDown() override { SetMessageBoxHandler({}); }

    // The subresource attempts of the hostile page; the keys of those that end with an outcome
    // whichever way they are refused. The frames to the program's pages come last but one, then
    // a frame of a web page ("frameSync"), whose load ends after theirs were decided.
    std::vector<QString> TrySubresources(QWebEnginePage* page) const
    {
        const QString script = QStringLiteral("tryImage('imageCache', '%1');"
                                              "tryImage('imageResource', 'palaver://resource/palaverdesk.svg');"
                                              "tryScript('script', 'palaver://resource/view-host.js');"
                                              "tryStyle('style', 'palaver://resource/view.css');"
                                              "tryFetch('fetch', '%1');"
                                              "tryFrame('frameCache', '%2');"
                                              "tryFrame('frameResource', 'palaver://resource/help/index.htm');"
                                              "tryFrame('frameSync', '/title');")
                                   .arg(cachedPicture, cachedPage);
        RunScript(page, script);
        return {QStringLiteral("imageCache"), QStringLiteral("imageResource"), QStringLiteral("script"),
                QStringLiteral("style"), QStringLiteral("fetch"), QStringLiteral("frameSync")};
    }
    static QJsonObject Results(QWebEnginePage* page)
    {
        return QJsonDocument::fromJson(RunScript(page, QStringLiteral("JSON.stringify(window.results)")).toString().toUtf8())
            .object();
    }
    static bool HasAll(QWebEnginePage* page, const std::vector<QString>& keys)
    {
        const QJsonObject results = Results(page);
        for (const QString& key : keys)
            if (!results.contains(key))
                return false;
        return true;
    }
    QString Address(const char* path) const { return QString::fromStdString(server->BaseUrl()) + QLatin1String(path); }
    // The window shown with the offline page opened in a tab; that tab, null when it did not open.
    static CBrowserView* OpenOfflinePage(CMainFrame& frame)
    {
        frame.resize(900, 600);
        frame.show();
        const fs::path page = test::TestCacheRoot() / "trust" / "topic" / "page.htm";
        return frame.OpenUrlInTab(QString::fromStdString(page.string()), true) ? frame.ActiveBrowser() : nullptr;
    }

    std::unique_ptr<test::FixtureServer> server;
    QString cachedPicture;
    QString cachedPage;
};

TEST(PalaverGuard, OnlyTheProgramAndItsOwnPagesMayAskAsATable)
{
    struct Row
    {
        const char* initiator;
        const char* firstParty;
        bool handler; // what the scheme handler decides (it sees only the initiator)
        bool filter;  // what the tabs' request filter decides
    };
    const Row rows[] = {
        {"", "palaver://cache/t/page.htm", true, true},                   // the program opens a page
        {"palaver://cache", "palaver://cache/t/page.htm", true, true},    // an offline page's picture
        {"palaver://resource", "palaver://resource/x.htm", true, true},   // a shipped page's script
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/h", false, false},
        {"https://example.org", "https://example.org/", false, false},
        {"null", "http://127.0.0.1:8080/h", false, false},                // a data: or sandboxed frame
        {"file://", "file:///tmp/a.htm", false, false},
        {"", "http://127.0.0.1:8080/h", true, false},                     // opaque frame inside a web page
        {"palaver://cache", "http://127.0.0.1:8080/h", true, false},      // an own page framed by a web page
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.initiator) + " / " + row.firstParty);
        const QUrl initiator(QString::fromLatin1(row.initiator));
        EXPECT_EQ(PalaverRequestAllowed(initiator), row.handler);
        EXPECT_EQ(PalaverRequestAllowed(initiator, QUrl(QString::fromLatin1(row.firstParty))), row.filter);
    }
}

TEST(PalaverGuard, ATabGoesToTheProgramsPagesOnlyFromTheProgramOrItsOwnPagesAsATable)
{
    using Type = QWebEnginePage::NavigationType;
    struct Row
    {
        const char* target;
        Type type;
        const char* shown;
        bool allowed;
    };
    const Row rows[] = {
        {"http://127.0.0.1/x", QWebEnginePage::NavigationTypeLinkClicked, "http://127.0.0.1/h", true},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeTyped, "http://127.0.0.1/h", true},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeBackForward, "http://127.0.0.1/h", true},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeReload, "palaver://cache/t/p.htm", true},
        {"palaver://cache/t/p2.htm", QWebEnginePage::NavigationTypeLinkClicked, "palaver://cache/t/p.htm", true},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeLinkClicked, "http://127.0.0.1/h", false},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeOther, "https://127.0.0.1/h", false},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeFormSubmitted, "http://127.0.0.1/h", false},
        {"palaver://resource/help/index.htm", QWebEnginePage::NavigationTypeOther, "about:blank", false},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeRedirect, "palaver://cache/t/p0.htm", false},
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeRedirect, "http://127.0.0.1/h", false},
        {"palaver://resource/help/index.htm", QWebEnginePage::NavigationTypeRedirect, "about:blank", false},
        // A page's own location.reload() comes as a redirect to the page shown.
        {"palaver://cache/t/p.htm", QWebEnginePage::NavigationTypeRedirect, "palaver://cache/t/p.htm", true},
        {"palaver://cache/t/p.htm#f2", QWebEnginePage::NavigationTypeRedirect, "palaver://cache/t/p.htm#f2", true},
        {"palaver://cache/t/p.htm?x", QWebEnginePage::NavigationTypeRedirect, "palaver://cache/t/p.htm", false},
        {"palaver://resource/t/p.htm", QWebEnginePage::NavigationTypeRedirect, "palaver://cache/t/p.htm", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.target) + " from " + row.shown + " type " + std::to_string(int(row.type)));
        EXPECT_EQ(PalaverNavigationAllowed(QUrl(QString::fromLatin1(row.target)), row.type,
                                           QUrl(QString::fromLatin1(row.shown))),
                  row.allowed);
    }
}

TEST_F(PalaverTrust, AHostilePageInATabReachesNothingOfTheProgramsOwnAndFindsNoBridge)
{
    HandlerLog log(test::TestProfiles().BrowserSchemeHandler());
    CMainFrame frame(test::TestProfiles());
    frame.resize(900, 600);
    frame.show();
    ASSERT_TRUE(frame.OpenUrlInTab(Address("/hostile"), true));
    CBrowserView* tab = frame.ActiveBrowser();
    ASSERT_TRUE(tab);
    ASSERT_TRUE(WaitFor([&] { return tab->Title() == QLatin1String("Hostile"); }, kLoadMs));
    ASSERT_TRUE(WaitFor([&] { return RunScript(tab->Page(), QStringLiteral("typeof tryImage")).toString() == QLatin1String("function"); }));

    // Pictures, a script, a style sheet, a fetch and frames: each ends, none with the file.
    const std::vector<QString> keys = TrySubresources(tab->Page());
    ASSERT_TRUE(WaitFor([&] { return HasAll(tab->Page(), keys); }, kLoadMs)) << RunScript(tab->Page(), QStringLiteral("JSON.stringify(window.results)")).toString().toStdString();
    const QJsonObject results = Results(tab->Page());
    for (const QString& key : keys)
        EXPECT_NE(results.value(key).toString(), QStringLiteral("loaded")) << key.toStdString();
    for (const char* frameKey : {"frameCache", "frameResource"})
        EXPECT_EQ(RunScript(tab->Page(), QStringLiteral("frameShows('%1')").arg(QLatin1String(frameKey))).toString(),
                  QStringLiteral("about:blank"))
            << frameKey << ": the frame never left its empty document";
    EXPECT_FALSE(RunScript(tab->Page(), QStringLiteral("bridgeSeen()")).toBool()) << "the page's scripts find no bridge";

    // A link, a location assignment and a new window, each to the offline page; then a new window
    // to a web page, which comes after them.
    RunScript(tab->Page(), QStringLiteral("tryLink('%1'); location.href = '%1'; window.open('%1');"
                                          "window.open('%2');")
                               .arg(cachedPage, Address("/target")));
    ASSERT_TRUE(WaitFor([&] { return frame.BrowserTabs()->GetPageTitle(1) == QLatin1String("Target Page"); }, kLoadMs));
    // The tab itself then goes on to a web page: the refused navigations came before this one.
    RunScript(tab->Page(), QStringLiteral("location.href = '%1';").arg(Address("/title")));
    ASSERT_TRUE(WaitFor([&] { return tab->Title() == QLatin1String("Loopback Title"); }, kLoadMs));
    EXPECT_EQ(frame.BrowserTabs()->GetPageCount(), 2) << "only the web page's window became a tab";
    EXPECT_EQ(tab->Url().toString(), Address("/title"));
    EXPECT_FALSE(RunScript(tab->Page(), QStringLiteral("typeof window.external.ImageUrlCheck === 'function'")).toBool());

    EXPECT_TRUE(log.answered.empty()) << log.answered.front().toStdString();
    EXPECT_TRUE(log.refused.empty()) << "the tab's own checks stop every attempt before the handler: "
                                     << log.refused.begin()->toStdString();
}

// A web page in a tab lies in wait for the script bridge and for the program's own pages while the
// program sends its tab to an offline page, or the user goes back there from it: the bridge comes
// only to the offline page once it is the tab's, and the web page's windows to the program's pages
// are not heard, however late in its life it asks.
TEST_F(PalaverTrust, AWebPageGetsNeitherTheBridgeNorTheProgramsPagesWhileItsTabGoesToAnOfflinePage)
{
    CMainFrame frame(test::TestProfiles());
    CBrowserView* tab = OpenOfflinePage(frame);
    ASSERT_TRUE(tab);
    auto offlineWithBridge = [&] {
        return tab->Page()->history()->currentItem().url().toString() == cachedPage && !tab->Page()->isLoading() &&
               RunScript(tab->Page(), QStringLiteral("location.href === '%1' && typeof (window.external && "
                                                     "window.external.ImageUrlCheck) === 'function'")
                                          .arg(cachedPage))
                   .toBool();
    };
    ASSERT_TRUE(WaitFor(offlineWithBridge, kLoadMs));

    struct Round
    {
        const char* name;
        bool back; // the user goes back to the offline page; else the program sends the tab there
    };
    const Round rounds[] = {{"sent", false}, {"back", true}, {"sent", false}, {"back", true},
                            {"sent", false}, {"back", true}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        tab->Navigate(QUrl(Address("/grabber")));
        ASSERT_TRUE(WaitFor([&] {
            return tab->Title() == QLatin1String("Grabber") &&
                   RunScript(tab->Page(), QStringLiteral("typeof grab")).toString() == QLatin1String("function");
        }, kLoadMs));
        RunScript(tab->Page(), WebChannelClientScript());
        RunScript(tab->Page(), QStringLiteral("grab('%1'); spawn('%1'); spawn('%2');").arg(cachedPicture, cachedPage));
        if (round.back)
            tab->Page()->triggerAction(QWebEnginePage::Back);
        else
            tab->Navigate(QUrl(cachedPage));
        ASSERT_TRUE(WaitFor(offlineWithBridge, kLoadMs))
            << "holds " << tab->Page()->history()->currentItem().url().toString().toStdString() << ", shows "
            << tab->Url().toString().toStdString() << (tab->Page()->isLoading() ? ", loading" : "") << ", page: "
            << RunScript(tab->Page(), QStringLiteral("location.href + ' ' + typeof window.external + ' ' + "
                                                     "typeof (window.external && window.external.ImageUrlCheck)"))
                   .toString()
                   .toStdString();
    }
    // The bridge answers the offline page.
    RunScript(tab->Page(), QStringLiteral("window.external.ImageUrlCheck('%1', function (r) { window.checked = r; })")
                               .arg(cachedPicture));
    EXPECT_TRUE(WaitFor([&] { return RunScript(tab->Page(), QStringLiteral("window.checked")).toString() == cachedPicture; }));
    // Whatever the web pages asked for has been heard by now: the tab has gone on to another page.
    tab->Navigate(QUrl(Address("/title")));
    ASSERT_TRUE(WaitFor([&] { return tab->Title() == QLatin1String("Loopback Title"); }, kLoadMs));
    std::string opened;
    for (int i = 0; i < frame.BrowserTabs()->GetPageCount(); ++i)
        if (frame.BrowserAt(i) != tab)
            opened += " " + frame.BrowserAt(i)->Url().toString().toStdString();
    EXPECT_EQ(frame.BrowserTabs()->GetPageCount(), 1) << "tabs opened for the web pages:" << opened;
}

TEST_F(PalaverTrust, TheSchemeHandlerOnItsOwnRefusesAWebPagesRequests)
{
    // A page of the tabs' profile without the tab's checks: only the handler stands in the way.
    HandlerLog log(test::TestProfiles().BrowserSchemeHandler());
    QWebEnginePage page(test::TestProfiles().Browser());
    QWebEngineView view;
    view.setPage(&page);
    view.resize(600, 400);
    view.show();
    page.load(QUrl(Address("/hostile")));
    ASSERT_TRUE(WaitFor([&] { return page.title() == QLatin1String("Hostile"); }, kLoadMs));
    ASSERT_TRUE(WaitFor([&] { return RunScript(&page, QStringLiteral("typeof tryImage")).toString() == QLatin1String("function"); }));

    std::vector<QString> keys = TrySubresources(&page);
    keys.insert(keys.end(), {QStringLiteral("frameCache"), QStringLiteral("frameResource")}); // error pages
    ASSERT_TRUE(WaitFor([&] { return HasAll(&page, keys); }, kLoadMs));
    const QJsonObject results = Results(&page);
    for (const QString& key : keys)
        EXPECT_NE(results.value(key).toString(), QStringLiteral("loaded")) << key.toStdString();
    RunScript(&page, QStringLiteral("location.href = '%1';").arg(cachedPage));
    // Each once, the offline page twice (its frame, then the page itself).
    const std::multiset<QString> expected = {cachedPicture, QStringLiteral("palaver://resource/palaverdesk.svg"),
                                             QStringLiteral("palaver://resource/view-host.js"),
                                             QStringLiteral("palaver://resource/view.css"), cachedPage, cachedPage,
                                             QStringLiteral("palaver://resource/help/index.htm")};
    EXPECT_TRUE(WaitFor([&] {
        return std::includes(log.refused.begin(), log.refused.end(), expected.begin(), expected.end());
    }, kLoadMs));
    EXPECT_TRUE(log.answered.empty()) << log.answered.front().toStdString();
    EXPECT_EQ(log.initiators, std::set<QString>{Address("")}) << "refused for the web page's origin";
}

TEST_F(PalaverTrust, AnOfflinePageKeepsItsCachedAndPassThroughPicturesItsOwnReloadAndItsNextPage)
{
    HandlerLog log(test::TestProfiles().BrowserSchemeHandler());
    CMainFrame frame(test::TestProfiles());
    CBrowserView* tab = OpenOfflinePage(frame);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->Url().toString(), cachedPage);
    const QString pictures = QStringLiteral("['cached', 'remote'].map(function (id) {"
                                            "  var img = document.getElementById(id);"
                                            "  return img && img.complete ? img.naturalWidth : -1; }).join(',')");
    ASSERT_TRUE(WaitFor([&] { return RunScript(tab->Page(), pictures).toString() == QLatin1String("1,1"); }, kLoadMs))
        << RunScript(tab->Page(), pictures).toString().toStdString();
    EXPECT_TRUE(WaitFor([&] {
        return RunScript(tab->Page(), QStringLiteral("typeof (window.external && window.external.ImageUrlCheck)")).toString() ==
               QLatin1String("function");
    })) << "the offline page has its bridge";

    // The page's own script reads it again: a new document of the same page, with its bridge.
    RunScript(tab->Page(), QStringLiteral("document.body.setAttribute('data-old', '1'); location.reload()"));
    ASSERT_TRUE(WaitFor([&] {
        return RunScript(tab->Page(), QStringLiteral("!!document.body && !document.body.hasAttribute('data-old') &&"
                                                     " typeof (window.external && window.external.ImageUrlCheck)"
                                                     " === 'function'")).toBool();
    }, kLoadMs)) << "the page was not read again";
    EXPECT_EQ(tab->Url().toString(), cachedPage);
    EXPECT_EQ(tab->Title(), QLatin1String("Offline"));

    RunScript(tab->Page(), QStringLiteral("document.getElementById('next').click()"));
    ASSERT_TRUE(WaitFor([&] { return tab->Title() == QLatin1String("Next Page"); }, kLoadMs));
    EXPECT_TRUE(tab->Url().toString().endsWith(QLatin1String("/trust/topic/next.htm")));
    EXPECT_TRUE(log.refused.empty()) << log.refused.begin()->toStdString();
}

} // namespace
} // namespace palaver
