// Inside offline topics and on the sites: later pages captured by link and by POST against the fake
// forum, "reply" links, new windows, the user name of a GBK login form and the login it leads to,
// replies and automatic replies with every box, and a remote page never seeing the script channel.
#include "UiTestApp.h"

#include "BrowserView.h"
#include "CacheFiles.h"
#include "ContentProcess.h"
#include "CookieSetting.h"
#include "CustomTabView.h"
#include "FrameHelpers.h"
#include "TopicPageFiles.h"
#include "FrameSites.h"
#include "FrameTestSupport.h"
#include "MainFrame.h"
#include "Messages.h"
#include "PalaverScheme.h"
#include "ProgramPaths.h"
#include "ReplyRequest.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "TopicList.h"

#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <filesystem>

namespace palaver {
namespace {

using test::CacheUrl;
using test::BoxRecorder;
using test::FrameHarness;
using test::kPageLoadMs;
using test::WaitFor;
using test::RunScript;

// The login settings of the fake forum's host, loaded afresh.
void UseLoginSettings(int port)
{
    const std::string domain = "127.0.0.1:" + std::to_string(port);
    test::WriteFile((ProgramPaths::ConfigDir() / "Cookie.setting").string(),
                    "usertag " + domain + " username\nlogin " + domain + " login\nsuccess " + domain +
                        " welcome\nlogout " + domain + " logout\n");
    // Dropped only after the file is written, so that the instance built by the next GetInstance()
    // finds the new lines.
    CCookieSetting::DestroyInstance();
}

// One tab goes through all the steps and the forum's log is never cleared, so the request counts
// add up from step to step: a count that stays the same proves that the cache served the page.
TEST(OfflineCapture, LaterPagesByLinkAndByPostStayInTheTopicAndReplyLinksOpenThePane)
{
    // The topic's folder as a first visit finds it: no page captured by an earlier run.
    std::filesystem::remove_all(test::TestCacheRoot() / "Cap");
    FrameHarness h;
    const std::string base = h.world.forum.BaseUrl();
    // The route for thread-7-1.html answers POST only, because the first page itself comes from
    // the cache. Each route has its own title, and the titles are how the test tells which page
    // has arrived.
    ASSERT_TRUE(h.world.forum.Script(R"({"routes":[
        {"path":"/classic/thread-7-2.html","method":"GET","body":"<html><head><title>Page Two</title></head><body>2</body></html>"},
        {"path":"/classic/thread-7-1.html","method":"POST","body":"<html><head><title>Posted Page</title></head><body>p</body></html>"},
        {"path":"/remote","body":"<html><head><title>Remote</title></head><body>r</body></html>"}]})"));
    // The topic's folder starts empty: pages an earlier run captured there would be served from it.
    std::filesystem::remove_all(test::TestCacheRoot() / "Cap" / "t7");
    // Both forms post to the same address, so only the pID value tells them apart. In the reply
    // link, &amp;amp; is HTML for a plain ampersand in the address.
    const std::string first = FrameHarness::CachePage(
        "Cap/t7/thread-7-1.html", "Page One",
        "<form method=\"post\" action=\"" + base + "/classic/thread-7-1.html\"><input type=\"hidden\" name=\"pID\" value=\"3\">"
        "<button id=\"go3\">3</button></form>"
        "<form method=\"post\" action=\"" + base + "/classic/thread-7-1.html\"><input type=\"hidden\" name=\"pID\" value=\"1\">"
        "<button id=\"go1\">1</button></form>"
        "<div class=\"pages\"><a id=\"next\" href=\"" + base + "/classic/thread-7-2.html\">next</a></div>"
        "<a id=\"reply\" href=\"" + base + "/classic/post.php?action=Reply&amp;tid=7\">reply</a>"
        "<a id=\"remote\" href=\"" + base + "/remote\">remote</a>");
    // The topic's folder holds its first page alone (the cache outlives a test run in the process).
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(first).parent_path()))
        if (entry.path() != std::filesystem::path(first))
            std::filesystem::remove(entry.path());
    // The two marks enclose the part of the page where further pages are looked for. Only the
    // "next" link lies between them, so the reply and remote links must not turn up in the list.
    ContentRule rule;
    rule.forum_url = h.ClassicHost();
    rule.page_href_start = "<div class=\"pages\">";
    rule.page_href_end = "</div>";
    h.topics.process->AddContentRule(rule);
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(first, "/classic/thread-7-1.html"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Page One")));
    // This points to the tab's own record, not to a copy. The test keeps it to the end and reads
    // from it what each navigation has changed.
    TopicPageInfo* shown = h.frame->PageRecords()->FindPageRecordByTab(0);
    ASSERT_TRUE(shown);
    // The page asks for its further pages: collected from the page the tab shows, by the site's rule.
    h.Send(Message::With(WM_GET_NEXT_PAGES, std::make_unique<std::string>(first), reinterpret_cast<intptr_t>(shown)));
    // The list is filled some time after the message is sent, so the test has to wait for it
    // before comparing.
    ASSERT_TRUE(WaitFor([&] { return !shown->lstNextPages.empty(); }, kPageLoadMs));
    EXPECT_EQ(shown->lstNextPages, std::list<std::string>{base + "/classic/thread-7-2.html"});
    // A request whose tab has closed since is dropped: its record is looked up, not trusted.
    h.Send(Message::With(WM_GET_NEXT_PAGES, std::make_unique<std::string>("/gone.html"), reinterpret_cast<intptr_t>(shown)));
    // Pages fetched from here on are kept as they come (the rule names no template).
    h.topics.process->lstContentRules.clear();
    // Tab 0 keeps this page object through all the loads below, offline and remote alike, so the
    // pointer is taken once.
    QWebEnginePage* page = h.frame->BrowserAt(0)->Page();
    // The offline page is ready once its script object has arrived (the form reporter with it).
    auto bridgeReady = [&] {
        // The && keeps the expression from throwing while window.external is missing: typeof then
        // yields "undefined" and the wait tries again.
        return WaitFor([&] { return RunScript(page, QStringLiteral("typeof (window.external && window.external.GetResourceUrl)"))
                                        .toString() == QLatin1String("function"); },
                       kPageLoadMs);
    };
    ASSERT_TRUE(bridgeReady());
    auto backToFirst = [&] {
        // With false the address loads in the present tab instead of a new one, which is why the
        // title is awaited at index 0 again.
        h.frame->OpenUrlInTab(QString::fromStdString(first), false);
        // Also after a remote page: an offline page always gets its script object back.
        return h.WaitForTitle(0, QStringLiteral("Page One")) && bridgeReady();
    };

    // A further page by its link: fetched into the topic's folder, then shown from there.
    const std::string second = LinkedPageLocalName(first, base + "/classic/thread-7-2.html");
    // The click goes through the page's own link, so the test covers the way from a site address
    // to a local copy and not just the name computed above.
    RunScript(page, QStringLiteral("document.getElementById('next').click()"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Page Two")));
    EXPECT_EQ(h.TabUrl(0), CacheUrl(second));
    EXPECT_EQ(FolderOf(second), FolderOf(first));
    // For a page reached by a link the bookmark is its path on the site, although the tab shows
    // the local copy.
    EXPECT_EQ(shown->strBookMark, "/classic/thread-7-2.html");
    EXPECT_EQ(h.world.forum.Log("/classic/thread-7-2.html").size(), 1u);
    ASSERT_TRUE(backToFirst());
    RunScript(page, QStringLiteral("document.getElementById('next').click()"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Page Two")));
    EXPECT_EQ(h.world.forum.Log("/classic/thread-7-2.html").size(), 1u) << "the second time from the cache";
    // A copy that holds a failed fetch is no copy: the page is fetched again.
    ASSERT_TRUE(WriteOfflinePage(second, NetworkErrorPage("500")));
    ASSERT_TRUE(backToFirst());
    // The stored error page has to be recognised by its content, since the file is there under the
    // right name. A new fetch takes the log from one request to two.
    RunScript(page, QStringLiteral("document.getElementById('next').click()"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Page Two")));
    EXPECT_EQ(h.world.forum.Log("/classic/thread-7-2.html").size(), 2u);

    // A POST with pID=3: fetched by a POST of the same data, kept beside the first page.
    ASSERT_TRUE(backToFirst());
    // The name is built from the first page's name and the posted value: thread-7-1.html with
    // pID=3 gives thread-7-1_3.htm in the same folder.
    const std::string posted = PostedPageLocalName(first, "pID=3");
    EXPECT_EQ(posted, FolderOf(first) + "thread-7-1_3.htm");
    RunScript(page, QStringLiteral("document.getElementById('go3').click()"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Posted Page")));
    EXPECT_EQ(h.TabUrl(0), CacheUrl(posted));
    // The only request for this address is the POST. The first page has been shown several times
    // by now, and a GET for it would make the size larger than one.
    auto posts = h.world.forum.Log("/classic/thread-7-1.html");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].strMethod, "POST");
    EXPECT_EQ(posts[0].strBody, "pID=3");
    // A posted page has no address of its own on the site, so its bookmark is the local file, with
    // the posted data kept beside it.
    EXPECT_EQ(shown->strBookMark, posted);
    EXPECT_EQ(shown->strPostData, "pID=3");

    // pID=1 is the first page itself: nothing is fetched.
    ASSERT_TRUE(backToFirst());
    // The title is "Page One" before and after, so it can't show that anything happened. A
    // variable set on window is lost when a new document loads, so its absence proves the reload.
    RunScript(page, QStringLiteral("window.marker = 1; document.getElementById('go1').click()"));
    ASSERT_TRUE(WaitFor([&] { return RunScript(page, QStringLiteral("typeof window.marker")).toString() == QLatin1String("undefined"); },
                        kPageLoadMs)) << "the first page is shown again";
    ASSERT_TRUE(bridgeReady());
    EXPECT_EQ(h.TabUrl(0), CacheUrl(first));
    EXPECT_EQ(shown->strBookMark, first);
    // Still the one POST from pID=3, so this form was answered from the local file.
    EXPECT_EQ(h.world.forum.Log("/classic/thread-7-1.html").size(), 1u);

    // A "reply" link opens the reply pane instead of navigating.
    EXPECT_FALSE(h.frame->bReplyPaneShown);
    RunScript(page, QStringLiteral("document.getElementById('reply').click()"));
    ASSERT_TRUE(WaitFor([&] { return h.frame->bReplyPaneShown; }));
    EXPECT_TRUE(h.frame->ReplyView()->isVisible());
    // The tab still shows the first page and the forum has seen no request for post.php, so the
    // click was taken over before any navigation.
    EXPECT_EQ(h.TabUrl(0), CacheUrl(first));
    EXPECT_TRUE(h.world.forum.Log("/classic/post.php").empty());

    // Any other link leaves for the site; the remote page finds no script channel in its world.
    RunScript(page, QStringLiteral("document.getElementById('remote').click()"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Remote")));
    // typeof may be used on a name that was never declared and yields "undefined" instead of
    // throwing, so these checks work in a page without the objects.
    EXPECT_EQ(RunScript(page, QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined"));
    EXPECT_EQ(RunScript(page, QStringLiteral("typeof QWebChannel")).toString(), QStringLiteral("undefined"));
    EXPECT_EQ(RunScript(page, QStringLiteral("typeof (window.external && window.external.ImageUrlCheck)")).toString(),
              QStringLiteral("undefined"));
    // The same when the tab is sent from the offline page to the site, and when it comes back there.
    for (bool back : {false, true}) {
        // Each pass starts from the offline page, where the script object is present. In the
        // second pass the history entry before it is the remote page, so Back lands there.
        ASSERT_TRUE(backToFirst());
        if (back)
            page->triggerAction(QWebEnginePage::Back);
        else
            h.frame->OpenUrlInTab(QString::fromStdString(base + "/remote"), false);
        ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("Remote"))) << back;
        EXPECT_EQ(RunScript(page, QStringLiteral("typeof qt")).toString(), QStringLiteral("undefined")) << back;
    }
}

TEST(OfflineCapture, ANewWindowFromAnOfflinePageGoesToTheSite)
{
    FrameHarness h;
    const std::string local = FrameHarness::CachePage("NW/t/p.html", "Offline");
    h.SendRecord(WM_TOPIC_OPEN_CACHED, h.Record(local, "/classic/t.html"));
    CBrowserView* view = h.frame->BrowserAt(0);
    // The view that asked for the window travels with the message as an integer. It is the tab
    // whose record was opened just above with the classic host.
    h.Send(Message::With(WM_BROWSER_NEWWINDOW, std::make_unique<std::string>("palaver://cache/classic/thread-9.html?x=1"),
                         reinterpret_cast<intptr_t>(view)));
    // The topic's own tab stays as it is and the new window becomes a second one, hence index 1
    // below.
    ASSERT_EQ(h.frame->BrowserTabs()->GetPageCount(), 2);
    EXPECT_EQ(h.TabUrl(1).toStdString(), h.world.forum.BaseUrl() + "/classic/thread-9.html?x=1");
}

// The login is recognised from the pages' addresses: the redirect after the POST leads to one
// containing "welcome", and the later one contains "logout", the words given for this domain in
// the login settings.
TEST(SiteLogins, TheNameOfAGbkLoginFormAndTheLoginAndLogoutItLeadsTo)
{
    FrameHarness h;
    const int port = h.world.forum.Port();
    UseLoginSettings(port);
    const std::string domain = "127.0.0.1:" + std::to_string(port);
    // All four routes share one path and differ in method or query. The plain form page, which
    // names neither, stands last.
    ASSERT_TRUE(h.world.forum.Script(R"({"routes":[
        {"path":"/classic/login.php","method":"POST","redirect":"/classic/login.php?state=welcome"},
        {"path":"/classic/login.php","query":"state=welcome","encoding":"gbk","content_type":"text/html; charset=gbk",
         "body":"<html><head><title>欢迎</title></head><body>ok</body></html>"},
        {"path":"/classic/login.php","query":"do=logout","body":"<html><head><title>Bye</title></head></html>"},
        {"path":"/classic/login.php","encoding":"gbk","content_type":"text/html; charset=gbk","body":
         "<html><head><meta charset=\"gbk\"><title>登录</title></head><body><form method=\"post\" action=\"/classic/login.php\"><input name=\"username\" value=\"张三\"><input name=\"password\" value=\"pw\"><button id=\"go\">go</button></form></body></html>"}]})"));
    h.frame->OpenUrlInTab(QString::fromStdString(h.world.forum.BaseUrl() + "/classic/login.php"), true);
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("登录")));
    RunScript(h.frame->BrowserAt(0)->Page(), QStringLiteral("document.getElementById('go').click()"));
    ASSERT_TRUE(h.WaitForTitle(0, QStringLiteral("欢迎")));

    // The form sent the name in GBK; the name was read from those bytes.
    auto posts = h.world.forum.Log("/classic/login.php");
    // The log for this path also holds the GET requests for the form and the welcome page, so the
    // POST is picked out by its method.
    auto post = std::find_if(posts.begin(), posts.end(), [](const auto& r) { return r.strMethod == "POST"; });
    ASSERT_NE(post, posts.end());
    // D5 C5 C8 FD are the GBK bytes of the two characters; in UTF-8 the body would hold
    // %E5%BC%A0%E4%B8%89. The button has no name, so it adds nothing to the data.
    EXPECT_EQ(post->strBody, "username=%D5%C5%C8%FD&password=pw");
    // The expected name is UTF-8, so this holds only if the bytes were converted from GBK on the
    // way.
    EXPECT_EQ(CCookieSetting::GetInstance()->GetUserName(domain), "张三");
    // Stopping here on failure also protects the calls to back() below, which need a list that
    // isn't empty.
    ASSERT_TRUE(WaitFor([&] { return !h.forum.loginStates.empty(); }));
    EXPECT_EQ(h.forum.loginStates.back(), std::make_tuple(domain, true, std::string("张三")));
    EXPECT_TRUE(h.frame->StatusText().startsWith(QStringLiteral("■当前论坛登录：张三")));

    h.frame->OpenUrlInTab(QString::fromStdString(h.world.forum.BaseUrl() + "/classic/login.php?do=logout"), false);
    // The last report is the login until the logout page has been handled, so the wait looks at
    // its flag and not at the length of the list.
    ASSERT_TRUE(WaitFor([&] { return std::get<1>(h.forum.loginStates.back()) == false; }, kPageLoadMs));
    EXPECT_EQ(h.forum.loginStates.back(), std::make_tuple(domain, false, std::string()));
    EXPECT_EQ(CCookieSetting::GetInstance()->GetUserName(domain), "");
    CCookieSetting::DestroyInstance();

    // The maker's account page names the user in its "lbl_username" element.
    FrameSiteConfig sites;
    sites.strAccountPage = h.world.forum.BaseUrl() + "/KzUser_InfoShowForICAC_Combine.aspx";
    SetFrameSites(sites);
    ASSERT_TRUE(h.world.forum.Script(R"({"routes":[{"path":"/KzUser_InfoShowForICAC_Combine.aspx",
        "body":"<html><head><title>Account</title></head><body><span id=\"lbl_username\">王五</span></body></html>"}]})"));
    h.frame->OpenUrlInTab(QString::fromStdString(sites.strAccountPage), false);
    // The last report still carries the empty name of the logout, so the name itself shows when
    // the account page has been read.
    ASSERT_TRUE(WaitFor([&] { return std::get<2>(h.forum.loginStates.back()) == "王五"; }, kPageLoadMs));
    EXPECT_EQ(h.forum.loginStates.back(), std::make_tuple(domain, true, std::string("王五")));
    // The site configuration outlives the harness, so it is emptied for the tests that follow.
    SetFrameSites({});
}

// ---- Replies -----------------------------------------------------------------------------------

class Replies : public ::testing::Test
{
protected:
    // The harness comes first because the port, the domain and the host are all taken from its
    // forum. The tables below also call this by hand, once for each row.
    void SetUp() override
    {
        h = std::make_unique<FrameHarness>();
        port = h->world.forum.Port();
        domain = "127.0.0.1:" + std::to_string(port);
        UseLoginSettings(port);
        FrameSiteConfig sites;
        // Replies are allowed by domain, while login pages are looked up by the host as
        // ClassicHost() gives it.
        sites.vecReplyDomains = {domain};
        // A blank page needs no network, and its fragment lets a test recognise the login tab by
        // its address.
        sites.mapLoginPages[h->ClassicHost()] = "about:blank#login";
        SetFrameSites(sites);
        // The number 1 is the key under which the automatic reply settings below are stored for
        // this site.
        h->forum.AddSite(1, "经典", h->ClassicHost());
        local = FrameHarness::CachePage("R/t5/p.html", "Reply Topic");
        // This puts the topic into the database, where the tests read its AutoReplyFlag by the
        // same path.
        h->world.AddTopic(5, "/classic/thread-5.html", h->ClassicHost(), local);
    }
    // The harness goes first, while the settings it worked with are still in place. The other
    // three are shared by the whole process and would carry over into the next test.
    void TearDown() override
    {
        h.reset();
        SetFrameSites({});
        CCookieSetting::DestroyInstance();
        Settings().SetAutoReplyMap({});
    }
    // No page is loaded: the login state follows from the address alone, by the "success" and
    // "logout" words of the login settings.
    void LogIn(bool in)
    {
        std::string d;
        CCookieSetting::GetInstance()->CheckLoginState(
            h->world.forum.BaseUrl() + (in ? "/classic/welcome" : "/classic/logout"), d);
    }
    // A tab with the topic's record, active (its page need not load).
    void ShowTopic(const std::string& host)
    {
        ASSERT_TRUE(h->frame->OpenUrlInTab(QStringLiteral("about:blank#topic"), true));
        // The new tab is the last one, so its index is the page count minus one. The record must
        // be added before the tab is activated, since activating it is what makes the record the
        // current page.
        auto record = h->Record(local, "/classic/thread-5.html");
        record->strHost = host;
        record->nTabIndex = h->frame->BrowserTabs()->GetPageCount() - 1;
        h->frame->PageRecords()->AddPageRecord(std::move(record));
        h->frame->ActivateTab(h->frame->BrowserTabs()->GetPageCount() - 1);
        ASSERT_TRUE(g_pCurrentPage);
    }
    // The check code is fixed, so the "posted" row can verify that it arrives in the request
    // unchanged.
    intptr_t Post(const std::string& text)
    {
        return h->Send(Message::With(WM_REPLY_POST, std::make_unique<ReplyPostText>(ReplyPostText{text, "c0de"})));
    }
    // Plays the part of the reply thread by handing the window a finished request, so no forum is
    // asked. For a success, the message holds the local name of the page with the answer.
    void Result(uint32_t id, const std::string& result, const std::string& message = {})
    {
        auto request = std::make_unique<ReplyRequest>();
        request->strHost = h->ClassicHost();
        request->strUrl = "/classic/thread-5.html";
        request->strLocalName = local;
        request->strResult = result;
        request->strMessage = message;
        h->Send(Message::With(id, std::move(request)));
    }

    std::unique_ptr<FrameHarness> h;
    int port = 0;
    std::string domain;
    std::string local;
};

// Each refusing row breaks one condition and leaves the others met, so its box can come from that
// condition only.
TEST_F(Replies, WhatTheReplyPaneSendsAsATable)
{
    struct Row
    {
        const char* name;
        bool topic;
        bool enabledHost;
        bool loggedIn;
        const char* text;
        // The button the box recorder presses in place of a user.
        QMessageBox::StandardButton answer;
        // An empty text means that no box may appear at all.
        QString box;
        bool posted;
        bool loginTab;
    };
    const QString notLoggedIn = QStringLiteral("未登录或已经掉线，请重新登录。\n您是否要跳转到登录页面进行登录?");
    // The last three bytes in "blanks alone" are the UTF-8 form of U+3000, the full-width space,
    // which has to count as blank just like the ASCII ones.
    for (const Row& row : {Row{"no topic", false, true, true, "hi", QMessageBox::Ok, QStringLiteral("当前页面不能回复"), false, false},
                           Row{"site without replies", true, false, true, "hi", QMessageBox::Ok, QStringLiteral("该论坛回复功能暂未开放"), false, false},
                           Row{"empty text", true, true, true, "", QMessageBox::Ok, QStringLiteral("回复内容为空"), false, false},
                           Row{"blanks alone", true, true, true, " \t\r\n\xE3\x80\x80", QMessageBox::Ok, QStringLiteral("回复内容为空"), false, false},
                           Row{"posted", true, true, true, "好帖", QMessageBox::Ok, QString(), true, false},
                           Row{"not logged in, no", true, true, false, "hi", QMessageBox::No, notLoggedIn, false, false},
                           Row{"not logged in, yes", true, true, false, "hi", QMessageBox::Yes, notLoggedIn, false, true}}) {
        SCOPED_TRACE(row.name);
        // The framework runs these two once per test, not per row. Calling them here gives each
        // row a new window, empty reply lists and a fresh login state.
        TearDown();
        SetUp();
        CReportInterface counter;
        SetReportInterface(&counter);
        // This has to follow SetUp(), which drops the cookie settings and any login state with
        // them.
        LogIn(row.loggedIn);
        if (row.topic)
            ShowTopic(row.enabledHost ? h->ClassicHost() : "http://elsewhere.example");
        // Counted after the topic's tab is open. Indexes start at zero, so this number is also the
        // index a login tab would get: with one tab open, the new one is number 1.
        const int tabs = h->frame->BrowserTabs()->GetPageCount();
        // The recorder must exist before the text is posted, because the boxes come up while the
        // message is being handled.
        BoxRecorder boxes(row.answer);
        Post(row.text);
        if (row.box.isEmpty()) {
            EXPECT_TRUE(boxes.asked.empty());
        } else {
            // Fatal on purpose, as the next lines read the first element.
            ASSERT_EQ(boxes.asked.size(), 1u);
            EXPECT_EQ(boxes.asked[0].text, row.box);
            EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("Palaverhall"));
        }
        ASSERT_EQ(h->replies.size(), row.posted ? 1u : 0u);
        if (row.posted) {
            const ReplyRequest& request = *h->replies[0].second;
            EXPECT_EQ(h->replies[0].first, WM_REPLY_POST);
            EXPECT_EQ(request.strHost, h->ClassicHost());
            EXPECT_EQ(request.strUrl, "/classic/thread-5.html");
            EXPECT_EQ(request.strLocalName, local);
            EXPECT_EQ(request.strReplyText, "好帖");
            EXPECT_EQ(request.strCheckCode, "c0de");
        }
        EXPECT_EQ(h->frame->BrowserTabs()->GetPageCount(), tabs + (row.loginTab ? 1 : 0));
        if (row.loginTab) {
            EXPECT_EQ(h->TabUrl(tabs), QStringLiteral("about:blank#login"));
            EXPECT_EQ(h->frame->BrowserTabs()->GetActivePage(), tabs) << "the last tab is made active";
        }
        // The pane is disabled and enabled again in refused cases too; otherwise a user could not
        // correct the text and send it again.
        EXPECT_EQ(h->reply.calls, (std::vector<std::string>{"disable", "enable"}));
        // The attempt is counted once whatever its outcome, the refused ones included.
        EXPECT_EQ(counter.ModuleCount(6), 1);
        // The counter lives only as long as this pass of the loop, so the global pointer must not
        // outlast it.
        SetReportInterface(nullptr);
    }
}

TEST_F(Replies, TheReplyThreadsAnswersAsATable)
{
    // Written once, before the loop: it lies beside the topic's page, and setting up a row again
    // does not replace it.
    const std::string answer = FrameHarness::CachePage("R/t5/answer.htm", "Answer");
    struct Row
    {
        const char* name;
        bool tab;
        const char* result;
        QMessageBox::StandardButton answer;
        QString box;
        // The value expected in the topic's AutoReplyFlag column. It becomes 1 only when the reply
        // succeeded and the topic's tab is still open.
        int flag;
        bool answerShown;
        bool loginTab; // the login page opened in a new tab, which is made active
    };
    const QString loggedOut = QStringLiteral("未登录或已经掉线，请重新登录。\n您是否要跳转到登录页面进行登录?");
    // With the tab closed, even a success leaves no trace: no box and no flag. When logged out,
    // the box shows the thread's text with the question about the login page added.
    for (const Row& row : {Row{"success", true, "回复成功", QMessageBox::Ok, QStringLiteral("回复成功"), 1, true, false},
                           Row{"success, tab closed", false, "回复成功", QMessageBox::Ok, QString(), 0, false, false},
                           Row{"logged out, yes", true, "未登录或已经掉线，请重新登录。", QMessageBox::Yes, loggedOut, 0, false, true},
                           Row{"logged out, no", true, "未登录或已经掉线，请重新登录。", QMessageBox::No, loggedOut, 0, false, false},
                           Row{"failed", true, "回复失败", QMessageBox::Ok, QStringLiteral("回复失败"), 0, false, false}}) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (row.tab)
            ShowTopic(h->ClassicHost());
        // A tab in front that is neither the topic's nor the last one.
        const int front = h->frame->BrowserTabs()->GetPageCount();
        // With a topic tab at index 0, this one gets index 1 and the next index 2. Three tabs are
        // then open, so a login tab would become number 3.
        h->frame->OpenUrlInTab(QStringLiteral("about:blank#front"), true);
        h->frame->OpenUrlInTab(QStringLiteral("about:blank#elsewhere"), true);
        h->frame->ActivateTab(front);
        const int tabs = h->frame->BrowserTabs()->GetPageCount();
        BoxRecorder boxes(row.answer);
        // The answer page is passed in each row, failures included, so the rows also show that it
        // is used for a success only.
        Result(WM_REPLY_RESULT, row.result, answer);
        EXPECT_EQ(boxes.Texts(), row.box.isEmpty() ? std::vector<QString>{} : std::vector<QString>{row.box});
        EXPECT_EQ(h->world.Column("/classic/thread-5.html", "AutoReplyFlag"), std::to_string(row.flag));
        if (row.answerShown) {
            EXPECT_EQ(h->TabUrl(0), CacheUrl(answer));
        }
        EXPECT_EQ(h->frame->BrowserTabs()->GetPageCount(), tabs + (row.loginTab ? 1 : 0));
        EXPECT_EQ(h->frame->BrowserTabs()->GetActivePage(), row.answerShown ? 0 : row.loginTab ? tabs : front)
            << "the topic's tab for its answer, the login page's tab, else the tab that was in front";
    }
}

// The steps build on each other: the one reply sent at the start is answered in turn by a failure,
// an unclear result and a success, and the flag left by the success decides the last check.
TEST_F(Replies, AnAutomaticReplyIsSentOncePerTopicAndItsFailureCanSwitchItOff)
{
    // The settings and the login are in place before the topic is shown, because the status text
    // is checked directly after its tab becomes active.
    Settings().SetAutoReplyMap({{1, AutoReplyInfo{true, "自动顶帖"}}});
    LogIn(true);
    ShowTopic(h->ClassicHost());
    CBrowserView* view = h->frame->ActiveBrowser();
    EXPECT_TRUE(h->frame->StatusText().contains(QStringLiteral("■自动回复：开启")));
    // A page with frames reports completion more than once; three reports stand for that here.
    for (int i = 0; i < 3; ++i)
        h->Send(Message::With(WM_BROWSER_NAVIGATECOMPLETE, std::make_unique<std::string>("x"), reinterpret_cast<intptr_t>(view)));
    ASSERT_EQ(h->replies.size(), 1u) << "several frames finishing give one reply";
    // An automatic reply travels under its own message, and its text comes from the site's
    // settings instead of the reply pane.
    EXPECT_EQ(h->replies[0].first, WM_AUTOREPLY_POST);
    EXPECT_EQ(h->replies[0].second->strReplyText, "自动顶帖");
    EXPECT_EQ(h->replies[0].second->strLocalName, local);

    {
        // Each block has its own recorder, so the texts compared are those of one result only.
        BoxRecorder boxes(QMessageBox::No);
        Result(WM_AUTOREPLY_RESULT, "回复失败");
        // One box carries both the failure text and the question. Answering No leaves the setting
        // on, which the next block relies on.
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("回复失败\n回复失败, 您是否要关闭自动回复?")});
        EXPECT_TRUE(Settings().IsAutoReplyEnabled(1));
    }
    {
        BoxRecorder boxes(QMessageBox::Yes);
        Result(WM_AUTOREPLY_RESULT, "回复失败");
        EXPECT_FALSE(Settings().IsAutoReplyEnabled(1)) << "switched off for the site of the host";
    }
    {
        // The forum may have posted it: said so, and the topic is not answered by itself again.
        Settings().SetAutoReplyMap({{1, AutoReplyInfo{true, "自动顶帖"}}});
        BoxRecorder boxes(QMessageBox::Ok);
        Result(WM_AUTOREPLY_RESULT, kReplyMayHavePosted);
        // The text is shown alone, without the question about switching off, and the setting stays
        // on, so this result is not treated as a failure.
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QString::fromUtf8(kReplyMayHavePosted)});
        EXPECT_EQ(h->world.Column("/classic/thread-5.html", "AutoReplyFlag"), "1");
        EXPECT_TRUE(Settings().IsAutoReplyEnabled(1));
        // The flag is set back to 0 so that the 1 expected after the success below can only come
        // from that success.
        ASSERT_TRUE(h->world.DataDb().ExecDML("UPDATE topic_cache SET AutoReplyFlag = 0;"));
    }
    BoxRecorder boxes;
    Result(WM_AUTOREPLY_RESULT, "回复成功", local);
    // Unlike a reply sent from the pane, an automatic one that succeeds shows no box.
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_EQ(h->world.Column("/classic/thread-5.html", "AutoReplyFlag"), "1");
    EXPECT_EQ(h->TabUrl(h->frame->BrowserTabs()->GetActivePage()), CacheUrl(local)) << "the page is shown again";

    // A topic already answered gets none, in a later run too.
    Settings().SetAutoReplyMap({{1, AutoReplyInfo{true, "自动顶帖"}}});
    // The reply sent at the start is still in the list; without clearing it the final check could
    // not tell whether a new one was added.
    h->replies.clear();
    h->frame->TryAutoReply(local);
    EXPECT_TRUE(h->replies.empty());
}

} // namespace
} // namespace palaver
