// Journeys with forums that are slow but alive: a board map whose pages take longer together than
// an import may, a forum that takes its time to answer a reply or never does. Each runs the real
// program on a home of its own with the demo's loopback forums.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "BoardConfDlg.h"
#include "BoardConfTree.h"
#include "MainFrame.h"
#include "ReplyRequest.h"
#include "ViewHost.h"
#include "BrowserView.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QWebEnginePage>
#include <cstdio>
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

constexpr int kModern = 2;

int ModernMapUpdate(const JourneyHome& home)
{
    return test::CountRows(home.Path() / "database" / "conf" / "conf.db",
                           "SELECT map_update FROM board_conf WHERE bbs_id = ?;", {kModern});
}

// Modern's board map as a forum with many group pages: its own page lists the first group's two
// boards and eight further groups, each on a page of its own with one board; each group page takes
// delaySeconds.
std::string ModernMapScript(double delaySeconds)
{
    std::string groups = R"(<li class=\"group current\">社区首页</li>)";
    std::string routes;
    for (int n = 2; n <= 9; ++n) {
        const std::string page = "g" + std::to_string(n) + ".html";
        groups += R"(<li class=\"group\"><a href=\")" + page + R"(\">分区)" + std::to_string(n) + "</a></li>";
        routes += R"(,{"path":"/modern/groups/)" + page + R"(","delay":)" + std::to_string(delaySeconds) +
                  R"(,"body":"<nav><ul></ul></nav><section class=\"boards\"><a class=\"board\" href=\"/modern/list?board=)" +
                  std::to_string(10 + n) + R"(\">版块)" + std::to_string(n) + R"(</a></section>"})";
    }
    return R"({"routes":[{"path":"/modern/groups/index.html","body":"<nav><ul>)" + groups +
           R"(</ul></nav><section class=\"boards\"><a class=\"board\" href=\"/modern/list?board=1\">公告</a>)"
           R"(<a class=\"board\" href=\"/modern/list?board=2\">站务</a></section>"})" +
           routes + "]}";
}

size_t GroupPageFetches(JourneyHome& home)
{
    size_t n = 0;
    for (const test::LoggedRequest& request : home.forum.Log())
        if (request.strPath.starts_with("/modern/groups/g"))
            ++n;
    return n;
}

// The groups and boards of a board tree.
void CountNodes(const std::vector<BoardNode>& nodes, int& groups, int& boards)
{
    for (const BoardNode& node : nodes) {
        if (node.bGroup) {
            ++groups;
            CountNodes(node.children, groups, boards);
        } else {
            ++boards;
        }
    }
}

// The forum configuration dialog from the window's menu, Modern's entry clicked; its tree's groups
// and boards once the dialog is no longer busy, then the dialog cancelled.
std::pair<int, int> ModernInConfiguration(ProgramRun& run)
{
    std::pair<int, int> counts{-1, -1};
    test::WithBoardConfiguration(run, kModern, [&](CBoardConfDlg& dlg) {
        if (const CBoardConfTree* tree = dlg.SiteTree(kModern)) {
            counts = {0, 0};
            CountNodes(tree->Roots(), counts.first, counts.second);
        }
        return QStringLiteral("WIN_CANCEL");
    });
    return counts;
}

// Modern's board map of nine group pages at 9 s each is more than an import may take (60 s): the
// first start keeps the groups and boards it read, and the map is not done; the next opening of the
// site in the forum configuration reads the rest of it, and the one after that fetches nothing.
TEST(SlowForumJourney, ABoardMapCutShortByItsTimeIsReadAgainWhenTheDialogOpens)
{
    JourneyHome home;
    ASSERT_TRUE(home.forum.Script(ModernMapScript(9)));
    ProgramRun run(home);
    // The first start's import of the demo's maps (Modern's takes its whole time).
    ASSERT_TRUE(WaitFor([&] { return ModernMapUpdate(home) != 1; }, 3 * kJourneyWaitMs)) << "Modern's map never imported";
    EXPECT_EQ(ModernMapUpdate(home), 2) << "a map cut short is marked done";
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    const size_t firstFetches = GroupPageFetches(home);
    EXPECT_GE(firstFetches, 5u);
    EXPECT_LT(firstFetches, 8u) << "the import went on past its time";
    const int storedBoards = test::CountRows(test::DataDb(home), "SELECT COUNT(*) FROM board_inf WHERE bbs_id = ? AND type = 2;",
                                             {kModern});
    EXPECT_EQ(storedBoards, 2 + static_cast<int>(firstFetches)) << "what was read is kept";

    // The forum well again: the dialog reads the pages it is missing, and shows the whole map.
    ASSERT_TRUE(home.forum.Script(ModernMapScript(0)));
    ASSERT_TRUE(home.forum.ClearLog());
    EXPECT_EQ(ModernInConfiguration(run), std::make_pair(9, 10));
    EXPECT_EQ(GroupPageFetches(home), 8 - firstFetches) << "only the missing pages are fetched again";
    EXPECT_EQ(ModernMapUpdate(home), 0);
    EXPECT_EQ(test::CountRows(test::DataDb(home), "SELECT COUNT(*) FROM board_inf WHERE bbs_id = ?;", {kModern}), 19);

    // Done: opened again, the map is not fetched.
    ASSERT_TRUE(home.forum.ClearLog());
    EXPECT_EQ(ModernInConfiguration(run), std::make_pair(9, 10));
    EXPECT_TRUE(home.forum.Log("/modern/groups/index.html").empty());
    EXPECT_EQ(GroupPageFetches(home), 0u);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// A reply to a forum that answers its post only after 20 s is posted and said so; one to a forum
// that never answers ends with the word that the reply may have reached the forum, to be looked for
// in the topic before it is sent again.
TEST(SlowForumJourney, AReplyWaitsForASlowForumAndSaysWhenItMayHaveBeenPosted)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    test::LogIn(run);
    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));
    ASSERT_GE(test::OpenTopic(run, "/classic/thread-7-3.html"), 0);

    // Slow: the forum's own answer after 20 s.
    ASSERT_TRUE(test::ServeDemoPages(home, "/classic/post.php", 20));
    QElapsedTimer clock;
    clock.start();
    run.boxes.clear();
    ASSERT_TRUE(test::ReplyFromThePane(run, "慢慢来", 2 * kJourneyWaitMs));
    EXPECT_EQ(run.boxes, std::vector<std::string>{kReplySucceeded});
    EXPECT_GE(clock.elapsed(), 19000);
    EXPECT_EQ(home.forum.Log("/classic/post.php").size(), 1u);

    // Silent: no answer at all.
    ASSERT_TRUE(home.forum.Script(R"({"routes":[{"path":"/classic/post.php","method":"POST","delay":600}]})"));
    ASSERT_TRUE(home.forum.ClearLog());
    clock.restart();
    run.boxes.clear();
    ASSERT_TRUE(test::ReplyFromThePane(run, "有人吗", 3 * kJourneyWaitMs));
    EXPECT_EQ(run.boxes, std::vector<std::string>{kReplyMayHavePosted});
    EXPECT_GE(clock.elapsed(), 55000) << "the forum was given less than a minute";
    EXPECT_LT(clock.elapsed(), 2 * kJourneyWaitMs + 30000);
    EXPECT_EQ(home.forum.Log("/classic/post.php").size(), 1u);
}

// A PNG picture of width x height; with comment, that text rides in it (text a writer cannot pack
// small makes a picture of many bytes).
QByteArray Png(int width, int height, const QString& comment = {})
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!comment.isEmpty())
        writer.setText(QStringLiteral("Comment"), comment);
    writer.write(image);
    return png;
}

// A topic's picture from a slow but live forum (100 bytes a second for about 20 s, under the floor of
// a forum page) comes whole in the topic's tab.
TEST(SlowForumJourney, ASlowButLivePictureComesWholeInTheTopicsTab)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    test::LogIn(run); // Modern's boards need it
    QString noise; // the bytes that come slowly
    for (quint32 x = 1; noise.size() < 3000;) {
        x = x * 1103515245u + 12345u;
        noise += QLatin1Char(char('!' + (x >> 16) % 90));
    }
    const QByteArray png = Png(32, 18, noise);
    ASSERT_GT(png.size(), 2000);
    ASSERT_TRUE(home.forum.Script(R"({"routes":[{"path":"/modern/img/cover.png","content_type":"image/png",)"
                                  R"("encoding":"base64","drip":100,"drip_chunk":10,"body":")" +
                                  png.toBase64().toStdString() + R"("}]})"));

    ASSERT_TRUE(run.ShowBoard(test::FirstBoard(run, kModern)));
    const std::string topic = "/modern/t?id=101"; // its first post shows cover.png
    ASSERT_TRUE(WaitFor([&] {
        const std::vector<std::string> rows = run.TopicRows();
        return std::find(rows.begin(), rows.end(), topic) != rows.end();
    }, kJourneyWaitMs));
    QElapsedTimer clock;
    clock.start();
    const int tab = test::OpenTopic(run, topic);
    ASSERT_GE(tab, 0);
    const QString shown = QStringLiteral(
        "(function(){var i=Array.from(document.images).find(i=>/cover\\.png/.test(i.src));"
        "return i ? (i.complete ? i.naturalWidth : -1) : -2;})()");
    EXPECT_TRUE(WaitFor([&] { return run.TabJs(tab, shown).toInt() >= 0; }, 2 * kJourneyWaitMs))
        << run.TabJs(tab, shown).toInt();
    EXPECT_EQ(run.TabJs(tab, shown).toInt(), 32) << "the picture was cut short";
    EXPECT_GE(clock.elapsed(), 10000) << "the picture did not come slowly";
}

// A topic of twelve pictures that its forum trickles (3 bytes a second, without end) is open when a
// topic whose picture lies on another site (the same host on another port) is opened: that picture
// shows at once, while the slow ones are still coming.
TEST(SlowForumJourney, ATopicsTrickledPicturesHoldNoPictureOfAnotherSiteBack)
{
    JourneyHome home;
    test::FakeForum otherSite;
    ASSERT_TRUE(otherSite.Running());
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));

    ASSERT_TRUE(otherSite.Script(R"({"routes":[{"path":"/pics/ok.png","content_type":"image/png","encoding":"base64",)"
                                 R"("body":")" + Png(16, 9).toBase64().toStdString() + R"("}]})"));
    std::string slowPictures;
    for (int n = 1; n <= 12; ++n)
        slowPictures += "<img src=\"/slowpics/" + std::to_string(n) + ".png\">";
    const std::string slowTopic = "/classic/thread-7-3.html";
    const std::string otherTopic = "/classic/thread-7-4.html";
    const std::map<std::string, std::string> pictures = {
        {slowTopic, slowPictures}, {otherTopic, "<img src=\"" + otherSite.BaseUrl() + "/pics/ok.png\">"}};
    Json::Value script;
    for (const auto& [topic, imgs] : pictures) {
        const std::vector<Json::Value> pages = test::DemoRoutes(topic);
        ASSERT_EQ(pages.size(), 1u) << topic;
        Json::Value page = pages[0];
        std::string body = page["body"].asString();
        const std::string message = "<div class=\"message\">";
        body.insert(body.find(message) + message.size(), imgs);
        page["body"] = body;
        script["routes"].append(page);
    }
    Json::Value slow;
    slow["prefix"] = "/slowpics/";
    slow["content_type"] = "image/png";
    slow["body_size"] = 10000000;
    slow["drip"] = 3;
    script["routes"].append(slow);
    ASSERT_TRUE(home.forum.ScriptJson(script));
    auto slowRequests = [&] {
        size_t n = 0;
        for (const test::LoggedRequest& request : home.forum.Log())
            n += request.strPath.starts_with("/slowpics/");
        return n;
    };

    ASSERT_TRUE(run.ShowBoard(test::CodingBoard(run)));
    const int slowTab = test::OpenTopic(run, slowTopic, false);
    ASSERT_GE(slowTab, 0);
    ASSERT_TRUE(WaitFor([&] { return slowRequests() >= 4; }, kJourneyWaitMs)) << "the slow pictures were not asked for";
    QElapsedTimer clock;
    clock.start();
    const int tab = test::OpenTopic(run, otherTopic, false); // its pictures of the slow site wait their turn
    ASSERT_GE(tab, 0);
    const QString shown = QStringLiteral(
        "(function(){var i=Array.from(document.images).find(i=>/ok\\.png/.test(i.src));"
        "return i ? (i.complete ? i.naturalWidth : -1) : -2;})()");
    EXPECT_TRUE(WaitFor([&] { return run.TabJs(tab, shown).toInt() == 16; }, 30000))
        << "the other site's picture: " << run.TabJs(tab, shown).toInt() << " after " << clock.elapsed() << " ms";
    std::printf("the other site's picture: width %d after %lld ms; %zu slow pictures asked for\n",
                run.TabJs(tab, shown).toInt(), static_cast<long long>(clock.elapsed()), slowRequests());
    // The slow ones still come: none has ended.
    const QString slowEnded = QStringLiteral(
        "Array.from(document.images).filter(i=>/slowpics/.test(i.src)).map(i=>i.complete ? 1 : 0).join('')");
    EXPECT_EQ(run.TabJs(slowTab, slowEnded).toString(), QStringLiteral("000000000000"));
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// The login page (文件 → 登录) from a server that stalls after its headers, or sends a compressed
// answer that inflates without end: the tab shows the program's failure page within a forum page's
// time, not a blank page for ever; with the forum well again the login page comes.
TEST(SlowForumJourney, ALoginPageThatDoesNotComeEndsWithTheFailurePage)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    const QString classic = QStringLiteral("Classic 经典论坛");
    const struct
    {
        const char* name;
        const char* route;
    } rows[] = {
        {"stalls after its headers", R"({"path":"/classic/login.php","body_size":100000,"stall":600})"},
        {"compressed bomb", R"({"path":"/classic/login.php","gzip_bomb":4000000000})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(home.forum.Script(std::string(R"({"routes":[)") + row.route + "]}"));
        QElapsedTimer clock;
        clock.start();
        const int tab = test::ChooseLoginEntry(run, classic);
        ASSERT_GE(tab, 0);
        const bool failed = WaitFor([&] {
            // Too slow; or, when the engine got through the bomb in time, the nothing it inflated to.
            const QString text = run.TabText(tab);
            return run.TabJs(tab, QStringLiteral("document.title")).toString().startsWith(QStringLiteral("网络访问失败")) &&
                   (text.contains(QStringLiteral("论坛回应太慢")) || text.contains(QStringLiteral("论坛的回答是空的")));
        }, 3 * kJourneyWaitMs);
        QWebEnginePage* page = run.Frame().BrowserAt(tab) ? run.Frame().BrowserAt(tab)->Page() : nullptr;
        EXPECT_TRUE(failed) << "the tab shows \"" << run.TabJs(tab, QStringLiteral("document.title")).toString().toStdString()
                            << "\": " << run.TabText(tab).left(200).toStdString() << " (page " << (page ? "titled \"" + page->title().toStdString() + "\" at " + page->url().toString().left(80).toStdString() + (page->isLoading() ? ", loading" : "") : std::string("gone")) << ")";
        EXPECT_LT(clock.elapsed(), 80000);
        std::printf("%s: %s after %lld ms\n", row.name, failed ? "failure page" : "no failure page",
                    static_cast<long long>(clock.elapsed()));
        EXPECT_TRUE(run.TabUrl(tab).contains(QStringLiteral("/classic/login.php"))) << run.TabUrl(tab).toStdString();
        run.Frame().CloseTab(tab);
    }
    // A slow but live forum (2 KB a second for half a minute, more than a page may take to start
    // and less than it may take in all): the login page comes.
    const std::string slowPage = R"(<html><head><title>登录</title></head><body><p>)" + std::string(60000, '.') +
                                 R"(</p><form method=\"post\"><input name=\"username\"><input name=\"password\"></form></body></html>)";
    ASSERT_TRUE(home.forum.Script(R"({"routes":[{"path":"/classic/login.php","body":")" + slowPage +
                                  R"(","drip":2000,"drip_chunk":200}]})"));
    QElapsedTimer clock;
    clock.start();
    const int slow = test::ChooseLoginEntry(run, classic);
    ASSERT_GE(slow, 0);
    EXPECT_TRUE(WaitFor([&] {
        return run.TabJs(slow, QStringLiteral("!!document.querySelector('input[name=\"username\"]')")).toBool();
    }, 2 * kJourneyWaitMs)) << run.TabJs(slow, QStringLiteral("document.title")).toString().toStdString();
    EXPECT_GE(clock.elapsed(), 25000);
    run.Frame().CloseTab(slow);

    // The forum well again: the login page with its form.
    ASSERT_TRUE(test::ServeDemoPages(home, "/classic/login.php"));
    EXPECT_GE(test::OpenLoginPage(run, classic), 0);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// A login page of many lines, its last one marked.
std::string LinesPage(int lines)
{
    std::string page = "<html><head><meta charset=\"utf-8\"><title>登录</title></head><body>";
    for (int n = 1; n <= lines; ++n)
        page += "<p class=\"line\">第 " + std::to_string(n) + " 行 ................................................</p>\n";
    return page + "<p id=\"end\">完</p></body></html>";
}

// Classic's login page (文件 → 登录) opened while the forum answers it with route: its tab and the
// tab's view (null when none).
std::pair<int, CBrowserView*> LoginPageServedAs(ProgramRun& run, JourneyHome& home, Json::Value route)
{
    route["path"] = "/classic/login.php";
    Json::Value script;
    script["routes"].append(route);
    EXPECT_TRUE(home.forum.ScriptJson(script));
    const int tab = test::ChooseLoginEntry(run, QStringLiteral("Classic 经典论坛"));
    return {tab, tab >= 0 ? run.Frame().BrowserAt(tab) : nullptr};
}

// A page that comes at 1 KB a second for more than a minute, bytes flowing the whole time: the
// load is never cut, by silence or in all; the page comes whole, with no word of a stop.
TEST(SlowForumJourney, AWebPageThatKeepsComingIsShownWhole)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    const std::string page = LinesPage(1050);
    ASSERT_GT(page.size(), 70000u);
    Json::Value route;
    route["body"] = page;
    route["drip"] = 1000;
    route["drip_chunk"] = 100;
    QElapsedTimer clock;
    clock.start();
    const auto [tab, view] = LoginPageServedAs(run, home, route);
    ASSERT_NE(view, nullptr);
    const QString lines = QStringLiteral("[document.title, document.querySelectorAll('p.line').length, !!document.getElementById('end')]");
    EXPECT_TRUE(WaitFor([&] { return run.TabJs(tab, lines).toList().value(2).toBool() || !view->LoadNotice().isEmpty(); },
                        3 * kJourneyWaitMs));
    const QVariantList shown = run.TabJs(tab, lines).toList();
    EXPECT_EQ(shown.value(0).toString().toStdString(), "登录") << "the page was replaced";
    EXPECT_EQ(shown.value(1).toInt(), 1050) << "the page is not whole";
    EXPECT_TRUE(shown.value(2).toBool());
    EXPECT_TRUE(view->LoadNotice().isEmpty()) << view->LoadNotice().toStdString();
    EXPECT_GE(clock.elapsed(), 65000) << "the page did not come slowly";
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// A page of which part comes and then nothing more: the load is stopped once the silence has lasted
// a page's limit, what came stays on screen, and a word above it says why it is not whole. The
// next page in the tab goes without the word.
TEST(SlowForumJourney, AWebPageThatFallsSilentIsStoppedWithWhatCameKept)
{
    JourneyHome home;
    ProgramRun run(home);
    ASSERT_TRUE(test::WaitForDemoBoards(run));
    const std::string page = LinesPage(400);
    const size_t firstPart = page.find("第 200 行");
    ASSERT_NE(firstPart, std::string::npos);
    Json::Value route;
    route["body"] = page;
    route["stall"] = 600;
    route["stall_after"] = static_cast<Json::UInt64>(firstPart);
    QElapsedTimer clock;
    clock.start();
    const auto [tab, view] = LoginPageServedAs(run, home, route);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(WaitFor([&] { return !view->LoadNotice().isEmpty(); }, 2 * kJourneyWaitMs))
        << run.TabJs(tab, QStringLiteral("document.title")).toString().toStdString();
    const qint64 stoppedAfter = clock.elapsed();
    std::printf("stopped after %lld ms: %s\n", static_cast<long long>(stoppedAfter), view->LoadNotice().toStdString().c_str());
    EXPECT_GE(stoppedAfter, 14000);
    EXPECT_LT(stoppedAfter, 45000);
    EXPECT_TRUE(WaitFor([&] { return !view->Page()->isLoading(); }, kJourneyWaitMs)) << "the load goes on";
    const QString lines = QStringLiteral("[document.title, document.querySelectorAll('p.line').length]");
    const QVariantList shown = run.TabJs(tab, lines).toList();
    EXPECT_EQ(shown.value(0).toString().toStdString(), "登录") << "the page was replaced";
    EXPECT_GE(shown.value(1).toInt(), 150) << "what came is not shown";
    EXPECT_LT(shown.value(1).toInt(), 201);
    EXPECT_TRUE(view->LoadNotice().contains(QStringLiteral("停止载入"))) << view->LoadNotice().toStdString();
    EXPECT_TRUE(run.TabUrl(tab).contains(QStringLiteral("/classic/login.php"))) << run.TabUrl(tab).toStdString();

    // The forum well again: the page loaded again comes whole in the same tab, and the word goes.
    ASSERT_TRUE(test::ServeDemoPages(home, "/classic/login.php"));
    view->Page()->triggerAction(QWebEnginePage::Reload);
    EXPECT_TRUE(WaitFor([&] {
        return run.TabJs(tab, QStringLiteral("!!document.querySelector('input[name=\"username\"]')")).toBool();
    }, kJourneyWaitMs));
    EXPECT_TRUE(view->LoadNotice().isEmpty()) << view->LoadNotice().toStdString();
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

} // namespace
} // namespace palaver
