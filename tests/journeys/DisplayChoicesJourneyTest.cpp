// Journeys through what an offline topic page and the window offer around it on each demo site: the
// display buttons of the page's bar and F8, the web-address items of the topic list's and the site
// tree's menus, and a login through each site's entry of the login menu.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "CookieSetting.h"
#include "CustomTabView.h"
#include "HtmlForumView.h"
#include "MainFrame.h"
#include "OptionsSheet.h"
#include "PageRecords.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

struct DemoSite
{
    int id;
    const char* name;        // as the tree and the login menu show it
    const char* boardPath;   // its first board's list page
    const char* topic;       // a topic of that board with pictures
    const char* secondPage;  // the link of the topic's page to its second page; nullptr: one page
    bool bSigns;             // its posts carry signatures
};

const DemoSite kSites[] = {
    {1, "Classic 经典论坛", "/classic/forum-7.html", "/classic/thread-7-7.html", "/classic/thread-7-7-2.html", true},
    {2, "Modern 现代社区", "/modern/list?board=1", "/modern/t?id=103", "/modern/t?id=103&page=2", false},
    {3, "Single 单页小站", "/single/board-1.asp", "/single/view.asp?id=101", nullptr, false},
};

// The display in force: picture browsing, or the floor view with its parts.
struct Display
{
    bool picture = false;
    bool text = true;
    bool images = true;
    bool signs = true;
};

// What the page shows: its buttons' states and whether post text, pictures, signatures, page links
// and the no-pictures note can be seen.
const QString kShownScript = QStringLiteral(R"JS((function(){
  var bar = document.getElementById('palaver-bar');
  if (!bar) return '';
  var wrap = bar.nextElementSibling;
  while (wrap && (wrap.tagName === 'SCRIPT' || wrap.id === 'palaver-no-pictures')) wrap = wrap.nextElementSibling;
  function seen(e) {
    if (!e) return null;
    var r = e.getBoundingClientRect(), cs = getComputedStyle(e);
    return r.width > 0 && r.height > 0 && cs.visibility !== 'hidden' && cs.color !== 'rgba(0, 0, 0, 0)' &&
           parseFloat(cs.fontSize) > 0;
  }
  var s = {};
  bar.querySelectorAll('[data-palaver-toggle]').forEach(function (b) {
    s[b.getAttribute('data-palaver-toggle')] = (b.getAttribute('aria-pressed') === 'true' ? 'on' : 'off') +
        (b.disabled ? ' disabled' : '') + (seen(b) ? '' : ' hidden');
  });
  var text = Array.from(wrap.querySelectorAll('p')).find(function (p) {
    return p.textContent.trim() && !p.closest('.pages, .pager, .sign');
  });
  var img = wrap.querySelector('img');
  s.text = seen(text);
  s.pictures = img ? img.complete && img.naturalWidth > 0 && img.getBoundingClientRect().width > 0 : null;
  s.signs = seen(wrap.querySelector('.sign'));
  s.links = seen(wrap.querySelector('.pages a, .pager a'));
  s.noPictures = !!seen(document.getElementById('palaver-no-pictures'));
  return JSON.stringify(s);
})())JS");

QJsonObject Shown(ProgramRun& run, int tab)
{
    return QJsonDocument::fromJson(run.TabJs(tab, kShownScript).toString().toUtf8()).object();
}

std::string Text(const QJsonObject& shown)
{
    return QJsonDocument(shown).toJson(QJsonDocument::Compact).toStdString();
}

// "" when the page shows the display d, and its buttons say so; else what differs.
std::string Differences(const QJsonObject& shown, const Display& d, const DemoSite& site, bool bPictures = true)
{
    std::string out;
    auto expect = [&](const char* key, const QJsonValue& want) {
        if (shown.value(QLatin1String(key)) != want)
            out += std::string(key) + " is " + Text(QJsonObject{{QStringLiteral("v"), shown.value(QLatin1String(key))}}) +
                   ", not " + Text(QJsonObject{{QStringLiteral("v"), want}}) + "; ";
    };
    auto button = [&](bool on, bool disabled) {
        return QJsonValue(QString::fromLatin1(on ? "on" : "off") + QString::fromLatin1(disabled ? " disabled" : ""));
    };
    expect("SetTopicView", button(d.picture, false));
    expect("SetTopicText", button(!d.picture && d.text, d.picture));
    expect("SetTopicImage", button(d.picture || d.images, d.picture));
    expect("SetTopicSign", button(!d.picture && d.signs, d.picture));
    expect("text", !d.picture && d.text);
    expect("pictures", bPictures ? QJsonValue(d.picture || d.images) : QJsonValue(QJsonValue::Null));
    expect("signs", site.bSigns ? QJsonValue(!d.picture && d.signs) : QJsonValue(QJsonValue::Null));
    expect("links", site.secondPage ? QJsonValue(true) : QJsonValue(QJsonValue::Null));
    expect("noPictures", d.picture && !bPictures);
    return out;
}

struct Flags
{
    int view = 0, text = 0, image = 0, sign = 0;
    bool operator==(const Flags&) const = default;
};

Flags FlagsOf(ProgramRun& run, int tab)
{
    const TopicPageInfo* record = run.Frame().PageRecords()->FindPageRecordByTab(tab);
    return record ? Flags{record->nViewFlag, record->nTextFlag, record->nImageFlag, record->nSignFlag} : Flags{-1, -1, -1, -1};
}

std::string FlagsText(const Flags& f)
{
    return "view " + std::to_string(f.view) + " text " + std::to_string(f.text) + " image " + std::to_string(f.image) +
           " sign " + std::to_string(f.sign);
}

// Waits until the record holds the flags and the page shows the display.
void ExpectState(ProgramRun& run, int tab, const Flags& flags, const Display& d, const DemoSite& site,
                 bool bPictures = true)
{
    const bool reached =
        WaitFor([&] { return FlagsOf(run, tab) == flags && Differences(Shown(run, tab), d, site, bPictures).empty(); },
                kJourneyWaitMs);
    EXPECT_TRUE(reached) << "record: " << FlagsText(FlagsOf(run, tab)) << " (wanted " << FlagsText(flags) << "); page: "
                         << Differences(Shown(run, tab), d, site, bPictures) << Text(Shown(run, tab));
}

void Press(ProgramRun& run, int tab, const char* method)
{
    const QVariant clicked = run.TabJs(
        tab, QStringLiteral("(function(){var b=document.querySelector('[data-palaver-toggle=\"%1\"]');"
                            " if(!b||b.disabled) return false; b.click(); return true;})()")
                 .arg(QString::fromLatin1(method)));
    EXPECT_TRUE(clicked.toBool()) << method << " could not be pressed";
}

// F8, through the window's action that carries the key.
void PressF8(ProgramRun& run)
{
    QAction* f8 = nullptr;
    for (QAction* action : run.Frame().findChildren<QAction*>())
        if (action->shortcut() == QKeySequence(Qt::Key_F8))
            f8 = action;
    ASSERT_NE(f8, nullptr) << "no action on F8";
    f8->trigger();
}

// A board of the site shown and one of its topics opened; the topic's tab (-1 when none).
int OpenSiteTopic(ProgramRun& run, const DemoSite& site, const std::string& topic)
{
    const int board = test::FirstBoard(run, site.id);
    if (!run.ShowBoard(board))
        return -1;
    const std::vector<std::string> rows = run.TopicRows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), topic), rows.end()) << topic;
    return test::OpenTopic(run, topic);
}

class DisplayChoices : public ::testing::Test
{
};

TEST_F(DisplayChoices, TheButtonsAndF8ShowAndChangeTheChoiceInForceAndTheTopicsNextPageKeepsIt)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    test::LogIn(run); // Modern's boards need it
    for (const DemoSite& site : kSites) {
        SCOPED_TRACE(site.name);
        const int tab = OpenSiteTopic(run, site, site.topic);
        ASSERT_GE(tab, 0);
        // At load: the settings' choice (everything of the floor view), the buttons saying so.
        ExpectState(run, tab, Flags{}, Display{}, site);
        // Then each part pressed off and the text on again, picture browsing from its button (the
        // pictures, the page links and the bar stay), F8 back to the floors as chosen, F8 twice
        // coming back, the pictures on again: the record's flags and the page follow every step.
        const struct
        {
            const char* action; // a button's method, or "F8"
            Flags flags;
            Display shown;
        } steps[] = {
            {"SetTopicSign", {0, 0, 0, 2}, {false, true, true, false}},
            {"SetTopicImage", {0, 0, 2, 2}, {false, true, false, false}},
            {"SetTopicText", {0, 2, 2, 2}, {false, false, false, false}},
            {"SetTopicText", {0, 1, 2, 2}, {false, true, false, false}},
            {"SetTopicView", {2, 1, 2, 2}, {true, true, false, false}},
            {"F8", {1, 1, 2, 2}, {false, true, false, false}},
            {"F8", {2, 1, 2, 2}, {true, true, false, false}},
            {"F8", {1, 1, 2, 2}, {false, true, false, false}},
            {"SetTopicImage", {1, 1, 1, 2}, {false, true, true, false}},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.action);
            if (std::string(step.action) == "F8")
                PressF8(run);
            else
                Press(run, tab, step.action);
            ExpectState(run, tab, step.flags, step.shown, site);
        }
        const Flags f = steps[std::size(steps) - 1].flags;
        const Display d = steps[std::size(steps) - 1].shown;

        // The page read again by a script's location.reload() keeps the choice, and its tab its caption.
        const QString caption = run.Frame().BrowserTabs()->GetPageTitle(tab);
        EXPECT_FALSE(caption.isEmpty());
        run.TabJs(tab, QStringLiteral("document.body.setAttribute('data-old','1'); location.reload()"));
        ASSERT_TRUE(WaitFor([&] {
            return run.TabJs(tab, QStringLiteral("!!document.body && !document.body.hasAttribute('data-old')")).toBool();
        }, kJourneyWaitMs)) << run.TabUrl(tab).toStdString() << " captioned \""
                            << run.Frame().BrowserTabs()->GetPageTitle(tab).toStdString() << "\" shows \""
                            << run.TabText(tab).left(80).simplified().toStdString() << '"';
        ExpectState(run, tab, f, d, site);
        EXPECT_TRUE(WaitFor([&] { return run.Frame().BrowserTabs()->GetPageTitle(tab) == caption; }, kJourneyWaitMs))
            << run.Frame().BrowserTabs()->GetPageTitle(tab).toStdString();

        // The topic's next page in the tab keeps the choice.
        if (site.secondPage) {
            const QString first = run.TabUrl(tab);
            run.TabJs(tab, QStringLiteral("document.querySelector('a[href=\"%1\"]').click()").arg(QString::fromLatin1(site.secondPage)));
            ASSERT_TRUE(WaitFor([&] { return run.TabUrl(tab) != first && !run.TabText(tab).isEmpty(); }, kJourneyWaitMs));
            // (The demo topics' second pages hold no pictures.)
            ExpectState(run, tab, f, d, site, false);
        }
        run.Frame().CloseTab(tab);
    }
}

TEST_F(DisplayChoices, PictureBrowsingOfAPageWithoutPicturesKeepsItsBarAndSaysSo)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    const DemoSite& single = kSites[2];
    const int tab = OpenSiteTopic(run, single, "/single/view.asp?id=102");
    ASSERT_GE(tab, 0);
    Display d;
    ExpectState(run, tab, Flags{}, d, single, false);
    PressF8(run);
    d.picture = true;
    ExpectState(run, tab, Flags{2, 0, 0, 0}, d, single, false);
    EXPECT_TRUE(run.TabText(tab).contains(QStringLiteral("本页没有图片")));
    PressF8(run);
    d.picture = false;
    ExpectState(run, tab, Flags{1, 0, 0, 0}, d, single, false);
}

TEST_F(DisplayChoices, TopicsOpenedIntoATabThatShowedAWebPageHaveAWorkingBar)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    // Topics open in the tab in front, and signatures are not shown.
    test::WithOptions(run, [](COptionsSheet& sheet) {
        test::ClickCheck(sheet, "1008", true);
        test::ClickCheck(sheet, "1058", false);
    });
    const DemoSite& classic = kSites[0];
    ASSERT_TRUE(run.ShowBoard(test::FirstBoard(run, classic.id)));
    // 文件 -> 登录 -> Classic: the login page, a web page, in front.
    const int login = test::OpenLoginPage(run, QString::fromUtf8(classic.name));
    ASSERT_GE(login, 0);
    ASSERT_TRUE(WaitFor([&] { return run.Frame().BrowserTabs()->GetActivePage() == login; }, kJourneyWaitMs));
    const int tabs = run.TabCount();
    const Display noSigns{false, true, true, false};
    // A topic row clicked takes that tab; so does every later one, and each page's bar works.
    for (const char* topic : {classic.topic, "/classic/thread-7-2.html", "/classic/thread-7-12.html"}) {
        SCOPED_TRACE(topic);
        const int tab = test::OpenTopic(run, topic);
        ASSERT_EQ(tab, login);
        EXPECT_EQ(run.TabCount(), tabs);
        ExpectState(run, tab, Flags{}, noSigns, classic);
        Press(run, tab, "SetTopicSign");
        ExpectState(run, tab, Flags{0, 0, 0, 1}, Display{}, classic);
        Press(run, tab, "SetTopicImage");
        ExpectState(run, tab, Flags{0, 0, 2, 1}, Display{false, true, false, true}, classic);
    }
    // Back to the web page and on to a topic again: the same.
    run.Frame().OpenUrlInTab(QString::fromStdString(run.Url("/classic/login.php")), false);
    ASSERT_TRUE(WaitFor([&] {
        return run.TabJs(login, QStringLiteral("!!document.querySelector('input[name=\"username\"]')")).toBool();
    }, kJourneyWaitMs));
    const int tab = test::OpenTopic(run, "/classic/thread-7-17.html");
    ASSERT_EQ(tab, login);
    ExpectState(run, tab, Flags{}, noSigns, classic);
}

TEST_F(DisplayChoices, TheWebAddressItemsOpenAndCopyTheAddressOnTheSite)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    test::LogIn(run);
    auto tabAt = [&](const std::string& address) {
        for (int i = 0; i < run.TabCount(); ++i)
            if (run.TabUrl(i) == QString::fromStdString(address))
                return i;
        return -1;
    };
    for (const DemoSite& site : kSites) {
        SCOPED_TRACE(site.name);
        const int board = test::FirstBoard(run, site.id);
        ASSERT_TRUE(run.ShowBoard(board));
        const std::string topic = run.TopicRows().front();

        // "打开网页地址" and "复制网页地址" of a topic row.
        run.TopicRowMenuItem(topic, "i4");
        const std::string topicAddress = run.Url(topic);
        EXPECT_TRUE(WaitFor([&] { return tabAt(topicAddress) >= 0; }, kJourneyWaitMs)) << topicAddress;
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        run.TopicRowMenuItem(topic, "i5");
        EXPECT_TRUE(WaitFor([&] { return QGuiApplication::clipboard()->text() == QString::fromStdString(topicAddress); },
                            kJourneyWaitMs))
            << QGuiApplication::clipboard()->text().toStdString();

        // "打开版块网页" and "复制版块地址" of the board's node in the tree.
        const std::string boardAddress = run.Url(site.boardPath);
        run.NodeMenuItem(run.BoardNode(board), "i3");
        EXPECT_TRUE(WaitFor([&] { return tabAt(boardAddress) >= 0; }, kJourneyWaitMs)) << boardAddress;
        run.NodeMenuItem(run.BoardNode(board), "i4");
        EXPECT_TRUE(WaitFor([&] { return QGuiApplication::clipboard()->text() == QString::fromStdString(boardAddress); },
                            kJourneyWaitMs))
            << QGuiApplication::clipboard()->text().toStdString();
        // The pages were asked of the forum where they are.
        const std::string topicPath = topic.substr(0, topic.find('?'));
        const std::string boardPath = std::string(site.boardPath).substr(0, std::string(site.boardPath).find('?'));
        EXPECT_TRUE(WaitFor([&] { return !home.forum.Log(topicPath).empty() && !home.forum.Log(boardPath).empty(); },
                            kJourneyWaitMs));
    }
}

// The tree's caption of every demo site names the user.
bool TreeNamesUser(ProgramRun& run, const std::string& user)
{
    const QString tree = run.Js(run.Forum(), QStringLiteral("document.body.textContent")).toString();
    for (const DemoSite& site : kSites)
        if (!tree.contains(QString::fromUtf8(site.name) + QStringLiteral("(登录者:") + QString::fromStdString(user) + QLatin1Char(')')))
            return false;
    return true;
}

TEST_F(DisplayChoices, ALoginThroughEachSitesEntryOfTheLoginMenuLogsInOnTheDemoForum)
{
    JourneyHome home;
    for (const DemoSite& site : kSites) {
        SCOPED_TRACE(site.name);
        ProgramRun run(home); // nobody is logged in at a start
        ASSERT_TRUE(run.ViewsShown());
        const int tab = test::OpenLoginPage(run, QString::fromUtf8(site.name));
        ASSERT_GE(tab, 0);
        std::string domain;
        // A wrong password: the page says so and nobody is logged in.
        test::SendLoginForm(run, tab, test::kDemoUser, "wrong");
        EXPECT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("用户名或密码错误")); }, kJourneyWaitMs))
            << run.TabText(tab).toStdString();
        EXPECT_FALSE(CCookieSetting::GetInstance()->IsLoggedIn(run.Url("/"), domain));
        // The demo's account: the site's welcome page, and the tree names the user at every site.
        test::SendLoginForm(run, tab, test::kDemoUser, test::kDemoPassword);
        EXPECT_TRUE(WaitFor([&] { return TreeNamesUser(run, test::kDemoUser); }, kJourneyWaitMs))
            << run.Js(run.Forum(), QStringLiteral("document.body.textContent")).toString().toStdString();
        EXPECT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("登录成功")); }, kJourneyWaitMs))
            << run.TabText(tab).toStdString();
        EXPECT_TRUE(CCookieSetting::GetInstance()->IsLoggedIn(run.Url("/"), domain));
        EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
    }
}

} // namespace
} // namespace palaver
