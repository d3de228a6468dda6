// The posters against one loopback fake forum per engine: the exact request each sends (method,
// path, query, content type, referrer, cookies, field order and escaping) and how each answer is
// judged.

#include "ReplyPosters.h"

#include "CacheFiles.h"
#include "ContentProcess.h"
#include "CookieSetting.h"
#include "FileUtil.h"
#include "ReplySites.h"
#include "ReplyTestSupport.h"
#include "W3Share.h"
#include "WebReply.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace palaver;
using namespace palaver::test;

namespace {

// The folder in this path matters: the main forum's form action is the relative post.php, which
// has to resolve to /forum/post.php. The same path serves as topic page for the Tianya, main forum
// and video forum tests.
constexpr const char* kTopicPath = "/forum/topic-5.html";

// The fixture gives each test its own fake forum, temporary folder, site client and recording
// writer, and points the posters' global settings at them. Tests change the routes, the site table
// or the client, then call PostReply and compare the forum's log and the writer's pages.
class ReplyPosters : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(forum.Running());
        ASSERT_TRUE(client.ConnectUrl(forum.BaseUrl(), {}, {}, "reader-agent"));
        // The reader's own form fields must never reach a post, nor be changed by one.
        client.AddArgument("reader", "keep");
        // The rule names login.php as the login page of the forum's domain. The "not logged in"
        // row of the shared table depends on it: its 302 goes to login.php and must count as a
        // refused reply, while a 302 to another address counts as a success.
        ASSERT_TRUE(WriteFileAtomic(dir / "Cookie.setting",
                                    "login " + CCookieSetting::GetDomain(forum.BaseUrl() + "/") + " login.php\n"));
        ASSERT_TRUE(cookies.LoadFile(dir / "Cookie.setting"));
        // The posters get a pointer to a member of this fixture, so it is valid only until the
        // fixture is destroyed.
        SetReplyCookieSetting(&cookies);
        // The Tianya tests put the address of a local fake server into this table and TearDown
        // leaves it there. Starting from an empty table keeps one test's posting host out of the
        // next.
        SetReplySites(ReplySiteTable{});
    }
    // Drops the global pointer while cookies still exists. GoogleTest calls TearDown even when an
    // ASSERT in SetUp fails, so the pointer does not outlive the fixture in that case either.
    void TearDown() override { SetReplyCookieSetting(nullptr); }

    // Builds the request of a reader replying on the page at url, with the long reply text. The
    // request borrows the fixture's client and does not own it, so it must not be kept beyond the
    // test. Tests for an unreachable forum replace pClient afterwards.
    ReplyRequest MakeRequest(const std::string& url) const
    {
        ReplyRequest request;
        request.strHost = forum.BaseUrl();
        request.strUrl = url;
        // The answer page is expected in the same folder as this file: the tests look for it at
        // topic/ plus the local name made from the answer's address.
        request.strLocalName = dir / "topic/page.html";
        request.strReplyText = LongReplyText();
        // This method is const, so the member is seen as const here, while the request wants a
        // pointer it can change through. The cast is valid because the client object itself is not
        // const.
        request.pClient = const_cast<W3Client*>(&client);
        return request;
    }
    // The full address of a topic, as the Referer header of a post must carry it.
    std::string Topic(const std::string& url = kTopicPath) const { return forum.BaseUrl() + url; }

    // The site client is still usable for the reader after a post, whatever its outcome.
    void ExpectSiteClientUntouched()
    {
        EXPECT_TRUE(client.IsConnected());
        // Comparing the whole argument string catches both kinds of damage: a form field left
        // behind by a poster and the reader's own field cleared by one.
        EXPECT_EQ(client.BuildArguments(), "reader=keep");
    }

    FakeForum forum;
    TempDir dir;
    W3Client client;
    CCookieSetting cookies;
    RecordingWriter writer;
};

// One answer of the forum to a post and what must come of it. The first fields describe the HTTP
// response; expected is compared with the text PostReply returns, and pageWritten says whether an
// answer page must have reached the writer.
struct OutcomeRow
{
    const char* name;
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
    bool pageWritten;
};

// The answers every engine that succeeds with a 302 is judged by.
std::vector<OutcomeRow> RedirectRows(const std::string& base)
{
    // Three rules show in these rows. A 302 is a success unless its Location is the login page; a
    // 200 is a failure, told in the forum's own alert text when there is one; another status is
    // reported by its number. The login row needs base because its Location is a full address on
    // the forum's own domain.
    return {
        {"302 with Location", 302, "", {{"Location", "/answer/page-2.html"}}, kReplySucceeded, true},
        {"200 with alert", 200, "<script>alert('内容太短');</script>", {}, "内容太短", false},
        {"200 without alert", 200, "<p>thanks</p>", {}, kReplyFailed, false},
        {"not logged in", 302, "", {{"Location", base + "/login.php?from=reply"}}, kReplyNotLoggedIn, false},
        {"404", 404, "gone", {}, "回复失败\n网络请求返回值: 404", false},
        // The forum took the reply; there is only no answer page to keep.
        {"302 without Location", 302, "", {}, kReplySucceeded, false},
    };
}

} // namespace

// ------------------------------------------------------------------------------------------------

TEST_F(ReplyPosters, MopDzhSendsTheWholeReplyAsGbkMultipart)
{
    // The two numbers in the page name are the source of two form fields: readSub_123_456 gives
    // cid=123 and sid=456 in the body checked below.
    const std::string topicUrl = "/dwdzh/topic/readSub_123_456.html";
    const std::string answerAddress = forum.BaseUrl() + "/dwdzh/topic/readSub_123_456_9.html";
    ASSERT_TRUE(SetRoutes(forum, {Route("/dwdzh/topic/replySub.jsp", "POST", 200,
                                        "<script>window.location = '" + answerAddress + "';</script>")}));
    // The cookie goes into the default share, not into the fixture's client, so this also proves
    // that posts send shared cookies. Cookies of other tests may still be in the share, which is
    // why the header is searched for this one and not compared as a whole.
    ASSERT_TRUE(W3Share::Default().AddCookie(W3Cookie{"mopsess", "m1", "127.0.0.1"}));

    CMopDzhReply poster;
    ReplyRequest request = MakeRequest(topicUrl);
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplySucceeded);

    const auto log = forum.Log();
    // One request in all: this poster takes what it needs from the topic's address and does not
    // load the topic page first, unlike the other four.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].strRequestLine, "POST /dwdzh/topic/replySub.jsp HTTP/1.1");
    EXPECT_EQ(log[0].Header("Content-Type"), "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY");
    EXPECT_EQ(log[0].Header("Referer"), Topic(topicUrl));
    EXPECT_NE(log[0].Header("Cookie").find("mopsess=m1"), std::string::npos);
    // Multipart values are GBK bytes as they are, the reply uncut; fields in the order of their names.
    EXPECT_TRUE(SameBytes(log[0].strBody, MultipartBody({{"Submit", "ok!\xcc\xe1\xbd\xbb\xbb\xd8\xb8\xb4"},
                                             {"body", LongReplyGbkBytes()},
                                             {"cid", "123"},
                                             {"face1", "0"},
                                             {"face2", "0"},
                                             {"face3", "0"},
                                             {"imgsrc", "http://"},
                                             {"m_pwd", ""},
                                             {"sendmp", ""},
                                             {"sid", "456"},
                                             {"txtImageFile", ""},
                                             {"url", "http://"}})));

    const auto pages = writer.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].strHost, forum.BaseUrl());
    // The script gave a full address; the writer gets it split, with the forum's base address in
    // strHost and only the path in strUrl.
    EXPECT_EQ(pages[0].strUrl, "/dwdzh/topic/readSub_123_456_9.html");
    EXPECT_EQ(pages[0].pClient, &client);
    EXPECT_EQ(pages[0].strFile, dir / "topic/" + UrlToLocalPageName(answerAddress));
    // On success strMessage carries the path of the kept answer page, so a caller can open it. In
    // the outcome tests it must be empty when no page was written.
    EXPECT_EQ(poster.strMessage, pages[0].strFile);
    ExpectSiteClientUntouched();
}

TEST_F(ReplyPosters, MopDzhOutcomes)
{
    // This engine has its own table because it reports success with a 200 whose script sets the
    // location. A 302, which means success for the other engines, is here a failure reported by
    // its number.
    const std::vector<OutcomeRow> rows = {
        {"200 saying not logged in", 200, "<p>您未登录</p>", {}, kReplyNotLoggedIn, false},
        {"200 without a script location", 200, "<p>thanks</p>", {}, kReplyFailed, false},
        {"302", 302, "", {{"Location", "/x.html"}}, "回复失败\n网络请求返回值: 302", false},
        {"404", 404, "gone", {}, "回复失败\n网络请求返回值: 404", false},
    };
    CMopDzhReply poster;
    // A leftover value makes the empty check in the loop meaningful: PostReply itself has to clear
    // the message when it fails.
    poster.strMessage = "left from before";
    for (const OutcomeRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SetRoutes(forum, {Route("/dwdzh/topic/replySub.jsp", "POST", row.status, row.body, row.headers)}));
        ReplyRequest request = MakeRequest("/dwdzh/topic/readSub_1_2.html");
        EXPECT_EQ(poster.PostReply(&writer, &request), row.expected);
        EXPECT_EQ(poster.strMessage, "");
        // The expected count stays 1 in each round because setting the routes also starts a new
        // log. A poster that sent the form again after a failure would show up here as 2.
        EXPECT_EQ(forum.Log().size(), 1u);
        ExpectSiteClientUntouched();
    }
    EXPECT_TRUE(writer.Pages().empty());

    // A page that declares no charset is read as UTF-8 when its bytes are UTF-8 (GBK above).
    Json::Value utf8 = Route("/dwdzh/topic/replySub.jsp", "POST", 200, "<p>您未登录</p>");
    // Sends the body as UTF-8; without this field the fake forum sends it as GBK. The page has no
    // charset declaration, so the poster can only judge by the bytes.
    utf8["encoding"] = "utf-8";
    ASSERT_TRUE(SetRoutes(forum, {utf8}));
    ReplyRequest utf8Request = MakeRequest("/dwdzh/topic/readSub_1_2.html");
    EXPECT_EQ(poster.PostReply(&writer, &utf8Request), kReplyNotLoggedIn);

    W3Client dead;
    // ConnectUrl succeeds although nothing listens on the port, so it only sets the target. The
    // failure comes with the first request, and the client must still count as connected
    // afterwards.
    ASSERT_TRUE(dead.ConnectUrl("http://127.0.0.1:" + std::to_string(DeadPort())));
    ReplyRequest request = MakeRequest("/dwdzh/topic/readSub_1_2.html");
    request.pClient = &dead;
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplyRequestFailed);
    EXPECT_TRUE(dead.IsConnected());
}

// ------------------------------------------------------------------------------------------------

namespace {

// The inputs mix unquoted, double-quoted and single-quoted values, so the parser has to handle all
// three. There are two different flags: the hidden field flag=3 goes into the form body, while
// vflag from the script, F1, goes into the query. idArticle_bottom and idArticle differ so that a
// test can tell which one was used.
const char* const kTianyaPage =
    "<form><input type=\"hidden\" name=\"strItem\" value=free>\n"
    "<input type=\"hidden\" name=\"strTitle\" value=\"标题 one\">\n"
    "<input type=\"hidden\" name=\"idArticle_bottom\" value=777>\n"
    "<input type=\"hidden\" name=\"idArticle\" value=111>\n"
    "<input type=\"hidden\" name=\"flag\" value=3>\n"
    "<input type=\"hidden\" name=\"idSign\" value=9>\n"
    "<input type=\"hidden\" name=\"tAuthor\" value=\"作者\">\n"
    "<input type=\"hidden\" name=\"chrAuthor\" value='me'>\n"
    "<input type=\"hidden\" name=\"validateCode2\" value=\"v2\">\n"
    "<script>var vflag=\"F1\";</script></form>";

} // namespace

TEST_F(ReplyPosters, TianyaPostsTheTopicFormToItsPostingHost)
{
    // A second server stands for the posting host. With separate logs the test can show that the
    // topic page is read from one server and the form sent to the other.
    FakeForum postHost;
    ASSERT_TRUE(postHost.Running());
    ReplySiteTable sites;
    sites.strTianyaPostHost = postHost.BaseUrl();
    SetReplySites(sites);
    // The user cookie yields the id 42, used as idwriter in the query and cidWriter in the body.
    // The temp cookie yields the key a/b%3D, which goes into the query unchanged but is escaped
    // once more in the body, where its slash becomes %2f and its percent sign %25, giving
    // a%2fb%253D.
    cookies.StoreCookies(CCookieSetting::GetDomain(Topic()), "user=id=42&name=me; temp=k=a/b%3D");
    ASSERT_TRUE(SetRoutes(forum, {Route(kTopicPath, "GET", 200, kTianyaPage)}));
    // The posting host redirects back to the topic's forum. Because that address is on the
    // reader's site, the answer page must be requested with that site's host and the site client,
    // as checked at the end.
    ASSERT_TRUE(SetRoutes(postHost, {Route("/new/Publicforum/content_submit.asp", "POST", 302, "",
                                           {{"Location", Topic("/answer/page-2.html")}})}));
    ASSERT_TRUE(W3Share::Default().AddCookie(W3Cookie{"tysess", "t1", "127.0.0.1"}));

    CTianyaReply poster;
    ReplyRequest request = MakeRequest(kTopicPath);
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplySucceeded);

    const auto pageLog = forum.Log();
    ASSERT_EQ(pageLog.size(), 1u);
    EXPECT_EQ(pageLog[0].strRequestLine, std::string("GET ") + kTopicPath + " HTTP/1.1");
    // The page is fetched without a referrer; only the post that follows names the topic.
    EXPECT_EQ(pageLog[0].Header("Referer"), "");

    const auto log = postHost.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].strRequestLine,
              "POST /new/Publicforum/content_submit.asp?idwriter=42&key=a/b%3D&flag=F1&ttitem=free HTTP/1.1");
    EXPECT_EQ(log[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[0].Header("Referer"), Topic());
    EXPECT_NE(log[0].Header("Cookie").find("tysess=t1"), std::string::npos);
    // Escapes use lower-case hex, a space becomes %20 and not a plus sign, and text is turned into
    // GBK before it is escaped. idArticle is 777, the bottom number, although the page also has
    // 111.
    EXPECT_TRUE(SameBytes(log[0].strBody, "PicDesc=&Submit=Response&chrAuthor=me&cidWriter=42&ckey=a%2fb%253D&flag=3&idArticle=777"
                              "&idSign=9&strAlbumPicURL=http%3a%2f%2f&strContent=" +
                                  LongReplyGbkEncoded() +
                                  "&strItem=free&strTitle=%b1%ea%cc%e2%20one&tAuthor=%d7%f7%d5%df&validateCode2=v2"));

    const auto pages = writer.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].strHost, forum.BaseUrl());
    EXPECT_EQ(pages[0].strUrl, "/answer/page-2.html");
    EXPECT_EQ(pages[0].pClient, &client);
    EXPECT_EQ(poster.strMessage, pages[0].strFile);
    ExpectSiteClientUntouched();
}

// Checks the query alone, without a server. Slash, equals sign, question mark and percent sign
// stay as they are, so a%3Db is not escaped twice. An ampersand would split a value, a hash would
// end the query, and a space or line break would break the request line, so these are escaped: x&y
// becomes x%26y. Non-ASCII text is escaped as its GBK bytes, and empty values keep their names.
TEST(TianyaPostTarget, ValuesGoAsTheyAreSaveWhatWouldEndOrSplitTheQuery)
{
    const struct
    {
        std::string idWriter, key, flag, item;
        std::string query;
    } rows[] = {
        {"42", "a/b", "F1", "free", "idwriter=42&key=a/b&flag=F1&ttitem=free"},
        {"42", "a%3Db", "F1", "free", "idwriter=42&key=a%3Db&flag=F1&ttitem=free"},
        {"42", "k=v?x", "x&y", "free", "idwriter=42&key=k=v?x&flag=x%26y&ttitem=free"},
        {"42", "k", "F", "a b#c+d", "idwriter=42&key=k&flag=F&ttitem=a%20b%23c%2bd"},
        {"4\r\n2", "k\t", "F", "i", "idwriter=4%0d%0a2&key=k%09&flag=F&ttitem=i"},
        {"中", "k", "F", "i", "idwriter=%d6%d0&key=k&flag=F&ttitem=i"},
        {"", "", "", "", "idwriter=&key=&flag=&ttitem="},
    };
    for (const auto& row : rows) {
        CTianyaReply poster;
        // The members are set by hand here; in the full post above these values come from the
        // stored cookies and the topic page. A new poster for each row keeps values from carrying
        // over.
        poster.strIdWriter = row.idWriter;
        poster.strKey = row.key;
        poster.strFlag = row.flag;
        poster.strTtItem = row.item;
        EXPECT_EQ(poster.GetPostTarget("http://t.example/post-1.shtml"), row.query);
    }
}

TEST_F(ReplyPosters, TianyaTakesTheTopArticleNumberOnlyWhenTheBottomOneIsMissing)
{
    FakeForum postHost;
    ReplySiteTable sites;
    sites.strTianyaPostHost = postHost.BaseUrl();
    SetReplySites(sites);
    std::string page = kTianyaPage;
    // Cuts the whole bottom line out of the page. The second literal supplies only the length, so
    // it must match the line in kTianyaPage exactly, newline included. If the first one were not
    // found, erase would throw.
    page.erase(page.find("<input type=\"hidden\" name=\"idArticle_bottom\""), std::string("<input type=\"hidden\" name=\"idArticle_bottom\" value=777>\n").size());
    ASSERT_TRUE(SetRoutes(forum, {Route(kTopicPath, "GET", 200, page)}));
    // How this answer is judged does not matter here, so the result of PostReply is ignored and
    // only the body that was sent is checked.
    ASSERT_TRUE(SetRoutes(postHost, {Route("/new/Publicforum/content_submit.asp", "POST", 200, "")}));
    CTianyaReply poster;
    ReplyRequest request = MakeRequest(kTopicPath);
    poster.PostReply(&writer, &request);
    const auto log = postHost.Log();
    ASSERT_EQ(log.size(), 1u);
    // The ampersands on both sides pin the full name and the full value, so idArticle_bottom or a
    // longer number would not match.
    EXPECT_NE(log[0].strBody.find("&idArticle=111&"), std::string::npos) << log[0].strBody.substr(0, 200);
}

// ------------------------------------------------------------------------------------------------

namespace {

// Runs the shared answer table against a poster whose form goes to postForum at postPath. routes
// are the site's other routes; followUp answers the address of a success.
void RunRedirectTable(IWebReply& poster, FakeForum& site, FakeForum& postForum, const std::string& postPath,
                      const std::vector<Json::Value>& routes, RecordingWriter& writer,
                      const std::function<ReplyRequest()>& makeRequest, const std::string& expectedPageUrl)
{
    // The table is built from the topic's site and not from the posting host, because the login
    // rule set up by the fixture belongs to the site's domain.
    for (const OutcomeRow& row : RedirectRows(site.BaseUrl())) {
        SCOPED_TRACE(row.name);
        writer.Clear();
        std::vector<Json::Value> siteRoutes = routes;
        const Json::Value post = Route(postPath, "POST", row.status, row.body, row.headers);
        // When the form goes to the topic's own server, the post route has to be in the same list
        // as the page routes, since each SetRoutes call replaces the list before it. A separate
        // posting host gets a list of its own.
        if (&postForum == &site)
            siteRoutes.insert(siteRoutes.begin(), post);
        else
            ASSERT_TRUE(SetRoutes(postForum, {post}));
        // A failing ASSERT here leaves only this helper. The calling test carries on with its
        // remaining checks.
        ASSERT_TRUE(SetRoutes(site, siteRoutes));
        ReplyRequest request = makeRequest();
        EXPECT_EQ(poster.PostReply(&writer, &request), row.expected);
        const auto pages = writer.Pages();
        if (row.pageWritten) {
            ASSERT_EQ(pages.size(), 1u);
            // The caller supplies this address because it is not the redirect's Location for each
            // engine: the video forum reads one more page to learn where the new post is.
            EXPECT_EQ(pages[0].strUrl, expectedPageUrl);
            EXPECT_EQ(poster.strMessage, pages[0].strFile);
        } else {
            EXPECT_TRUE(pages.empty());
            // The same poster serves all rows, and the first row succeeds and fills strMessage.
            // The second row therefore fails unless PostReply clears it at the start or on
            // failure.
            EXPECT_EQ(poster.strMessage, "");
        }
    }
}

} // namespace

TEST_F(ReplyPosters, TianyaOutcomes)
{
    FakeForum postHost;
    ReplySiteTable sites;
    sites.strTianyaPostHost = postHost.BaseUrl();
    SetReplySites(sites);
    CTianyaReply poster;
    RunRedirectTable(poster, forum, postHost, "/new/Publicforum/content_submit.asp",
                     {Route(kTopicPath, "GET", 200, kTianyaPage)}, writer,
                     [&] { return MakeRequest(kTopicPath); }, "/answer/page-2.html");
    ExpectSiteClientUntouched();

    // Only the posting host is unreachable now; the topic page still loads from the forum. The
    // expected result is the plain request failure and not the "may have posted" one, as no form
    // could have reached a server.
    sites.strTianyaPostHost = "http://127.0.0.1:" + std::to_string(DeadPort());
    SetReplySites(sites);
    ReplyRequest request = MakeRequest(kTopicPath);
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplyRequestFailed);
    ExpectSiteClientUntouched();
}

// ------------------------------------------------------------------------------------------------

namespace {

// The query belongs to the topic's identity, so the request lines are compared with it in full,
// while the fake forum's routes are given by path alone.
constexpr const char* kVipTopic = "/ViewTopic.aspx?URL=abc&page=1";

// The inputs carry a name with colons and an id with underscores; the form must use the names. The
// values contain plus, slash, equals sign, question mark and ampersand, so each one that is sent
// back unescaped would corrupt the body.
const char* const kVipPage =
    "<form method=\"post\" action=\"ViewTopic.aspx?URL=abc&amp;page=1\">\n"
    "<input type=\"hidden\" name=\"__VIEWSTATE\" value=\"dDw+/abc=\" />\n"
    "<input name=\"TopicDetail:PageControlPanel:PageCountInput\" "
    "id=\"TopicDetail_PageControlPanel_PageCountInput\" value=\"3\" />\n"
    "<input name=\"TopicDetail:PageControlPanel:URLInput\" id=\"TopicDetail_PageControlPanel_URLInput\" "
    "value=\"/ViewTopic.aspx?URL=x&a=1\" />\n"
    "</form>";

} // namespace

TEST_F(ReplyPosters, VipPostsBackToTheTopicWithItsViewStateAndCode)
{
    // A Location far longer than any fixed header buffer.
    const std::string longLocation = "/ViewTopic.aspx?URL=abc&page=2&pad=" + std::string(300, 'p');
    // Both routes have the same path and differ only in method: the GET delivers the form, the
    // POST takes the reply.
    ASSERT_TRUE(SetRoutes(forum, {Route("/ViewTopic.aspx", "POST", 302, "", {{"Location", longLocation}}),
                                  Route("/ViewTopic.aspx", "GET", 200, kVipPage)}));
    ASSERT_TRUE(W3Share::Default().AddCookie(W3Cookie{"vipsess", "v1", "127.0.0.1"}));

    CZendaVipReply poster;
    ReplyRequest request = MakeRequest(kVipTopic);
    // The space and the plus sign test the escaping of what the reader typed: "7 K+" must arrive
    // as 7%20K%2b. A plain plus would be read as a space by a form decoder.
    request.strCheckCode = "7 K+";
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplySucceeded);

    const auto log = forum.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].strRequestLine, std::string("GET ") + kVipTopic + " HTTP/1.1");
    EXPECT_EQ(log[1].strRequestLine, std::string("POST ") + kVipTopic + " HTTP/1.1");
    EXPECT_EQ(log[1].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[1].Header("Referer"), Topic(kVipTopic));
    EXPECT_NE(log[1].Header("Cookie").find("vipsess=v1"), std::string::npos);
    // Most values come from the fetched page, such as the page count 3 and the view state
    // dDw+/abc=, sent as dDw%2b%2fabc%3d. RedirectPageCount is not on the page and is sent empty.
    EXPECT_TRUE(SameBytes(log[1].strBody, "QuickReply%3abtnSave=%bf%ec%cb%d9%bb%d8%b8%b4%d6%f7%cc%e2"
                              "&QuickReply%3atxtCheck=7%20K%2b"
                              "&QuickReply%3atxtMessage=" +
                                  LongReplyGbkEncoded() +
                                  "&TopicDetail%3aPageControlPanel%3aPageCountInput=3"
                                  "&TopicDetail%3aPageControlPanel%3aRedirectPageCount="
                                  "&TopicDetail%3aPageControlPanel%3aURLInput=%2fViewTopic.aspx%3fURL%3dx%26a%3d1"
                                  "&__VIEWSTATE=dDw%2b%2fabc%3d"));

    const auto pages = writer.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].strUrl, longLocation);
    EXPECT_EQ(pages[0].strHost, forum.BaseUrl());
    EXPECT_EQ(pages[0].strFile, dir / "topic/" + UrlToLocalPageName(longLocation));
    ExpectSiteClientUntouched();
}

TEST_F(ReplyPosters, VipOutcomes)
{
    CZendaVipReply poster;
    RunRedirectTable(poster, forum, forum, "/ViewTopic.aspx", {Route("/ViewTopic.aspx", "GET", 200, kVipPage)},
                     writer, [&] { return MakeRequest(kVipTopic); }, "/answer/page-2.html");
    ExpectSiteClientUntouched();

    W3Client dead;
    ASSERT_TRUE(dead.ConnectUrl("http://127.0.0.1:" + std::to_string(DeadPort())));
    ReplyRequest request = MakeRequest(kVipTopic);
    // With this client even the topic page cannot be read, so there is no view state to send and
    // the attempt ends before a post.
    request.pClient = &dead;
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplyRequestFailed);
}

// ------------------------------------------------------------------------------------------------

namespace {

// Makes a topic page that declares the given charset. The form's action is relative and contains
// &amp;, so the poster has to resolve it against the topic's folder and unescape it.
std::string MainForumPage(const std::string& charset)
{
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset +
           "\"></head><body><form action=\"post.php?tid=5&amp;x=1\" id=\"f\" method=\"post\"></form></body></html>";
}

} // namespace

TEST_F(ReplyPosters, MainForumPostsToTheRelativeFormActionInThePagesCharset)
{
    const struct
    {
        const char* charset;
        std::string encodedReply;
    } rows[] = {
        {"utf-8", LongReplyUtf8Encoded()},
        {"gb2312", LongReplyGbkEncoded()}, // the flag of the post before does not carry over
        {"UTF-8", LongReplyGbkEncoded()},  // the rule looks for the lower-case name only
    };
    ASSERT_TRUE(W3Share::Default().AddCookie(W3Cookie{"mainsess", "n1", "127.0.0.1"}));
    // One poster runs through all rows on purpose: the first page sets the UTF-8 choice, and the
    // second shows that it is decided anew for each post.
    CNewZendaBBSReply poster;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.charset);
        writer.Clear();
        Json::Value page = Route(kTopicPath, "GET", 200, MainForumPage(row.charset));
        // The bytes are sent as UTF-8 in each row, whatever the page declares, so only the
        // declared name can account for the different encodings of the reply.
        page["encoding"] = "utf-8";
        ASSERT_TRUE(SetRoutes(forum, {page, Route("/forum/post.php", "POST", 302, "",
                                                   {{"Location", "/forum/topic-5.html?page=2#r9"}})}));
        ReplyRequest request = MakeRequest(kTopicPath);
        EXPECT_EQ(poster.PostReply(&writer, &request), kReplySucceeded);
        const auto log = forum.Log();
        ASSERT_EQ(log.size(), 2u);
        // The action post.php?tid=5&amp;x=1 on the page /forum/topic-5.html becomes
        // /forum/post.php?tid=5&x=1.
        EXPECT_EQ(log[1].strRequestLine, "POST /forum/post.php?tid=5&x=1 HTTP/1.1");
        EXPECT_EQ(log[1].Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(log[1].Header("Referer"), Topic());
        EXPECT_NE(log[1].Header("Cookie").find("mainsess=n1"), std::string::npos);
        // These fields are not in the order of their names, as imageField comes after ubb. A
        // change that sorted them would alter the request.
        EXPECT_TRUE(SameBytes(log[1].strBody, "post_body=" + row.encodedReply + "&ubb=on&imageField.x=39&imageField.y=14"));
        const auto pages = writer.Pages();
        ASSERT_EQ(pages.size(), 1u);
        // The fragment #r9 of the Location is dropped, both from the address to fetch and from the
        // local file name.
        EXPECT_EQ(pages[0].strUrl, "/forum/topic-5.html?page=2");
        EXPECT_EQ(pages[0].strFile, dir / "topic/" + UrlToLocalPageName("/forum/topic-5.html?page=2"));
    }
    ExpectSiteClientUntouched();
}

TEST_F(ReplyPosters, ASiteUnderAFolderOfItsHostSendsTheTopicsOwnAddress)
{
    // Several forums on one host: the site's prefix ends in its folder, the topic's path starts with
    // it. The referrer is the topic's address as the browser showed it, and the answer page, on the
    // same server, is read with the site's own client.
    CNewZendaBBSReply poster;
    Json::Value page = Route(kTopicPath, "GET", 200, MainForumPage("utf-8"));
    page["encoding"] = "utf-8";
    ASSERT_TRUE(SetRoutes(forum, {page, Route("/forum/post.php", "POST", 302, "", {{"Location", "/forum/topic-5.html?page=2"}})}));
    ReplyRequest request = MakeRequest(kTopicPath);
    // The host now ends in /forum and the topic's path starts with /forum too. Joining them as
    // plain text would give /forum/forum/topic-5.html, which the request lines below rule out.
    request.strHost = forum.BaseUrl() + "/forum";
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplySucceeded);
    const auto log = forum.Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].strRequestLine, "GET /forum/topic-5.html HTTP/1.1");
    EXPECT_EQ(log[1].strRequestLine, "POST /forum/post.php?tid=5&x=1 HTTP/1.1");
    EXPECT_EQ(log[1].Header("Referer"), Topic());
    const auto pages = writer.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].strHost, request.strHost);
    EXPECT_EQ(pages[0].strUrl, "/forum/topic-5.html?page=2");
    EXPECT_NE(pages[0].pClient, nullptr) << "the site's own client";

    // A path starting with a slash counts from the server's root, so the folder in the host is not
    // added again. A name without a slash is placed inside the folder, and a full address is used
    // as it is, even on another host.
    const struct
    {
        const char* host;
        const char* url;
        const char* address;
    } rows[] = {
        {"http://h:81", "/t.html", "http://h:81/t.html"},
        {"http://h:81/forum", "/forum/t.html", "http://h:81/forum/t.html"},
        {"http://h:81/forum", "t.html?id=1", "http://h:81/forum/t.html?id=1"},
        {"http://h:81/forum", "http://other/t.html", "http://other/t.html"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(TopicPageAddress(row.host, row.url), row.address) << row.host << " " << row.url;
}

TEST_F(ReplyPosters, MainForumOutcomes)
{
    CNewZendaBBSReply poster;
    RunRedirectTable(poster, forum, forum, "/forum/post.php", {Route(kTopicPath, "GET", 200, MainForumPage("gbk"))},
                     writer, [&] { return MakeRequest(kTopicPath); }, "/answer/page-2.html");
    ExpectSiteClientUntouched();

    // A topic page without a post form: nothing is posted.
    ASSERT_TRUE(SetRoutes(forum, {Route(kTopicPath, "GET", 200, "<p>closed</p>")}));
    ReplyRequest request = MakeRequest(kTopicPath);
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplyRequestFailed);
    // The single entry is the request for the topic page, which proves that no form was sent.
    EXPECT_EQ(forum.Log().size(), 1u);

    W3Client dead;
    ASSERT_TRUE(dead.ConnectUrl("http://127.0.0.1:" + std::to_string(DeadPort())));
    request.pClient = &dead;
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplyRequestFailed);
}

// A forum slow to answer a post is waited for longer than for a page; one whose answer does not
// come after the whole reply went out may have posted it, and the outcome says so.
TEST_F(ReplyPosters, ASlowForumIsWaitedForAndAMissingAnswerSaysTheReplyMayHaveGone)
{
    CNewZendaBBSReply poster;
    // Builds the forum's answer to the post with one extra route field that makes it misbehave:
    // delay holds the answer back, drop closes the connection, truncate breaks the answer off.
    auto post = [](int status, const std::string& body, const char* field, const Json::Value& value,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
        Json::Value route = Route("/forum/post.php", "POST", status, body, headers);
        route[field] = value;
        return route;
    };
    const struct
    {
        // The last row has status 200 and no alert, which would normally be a plain failure. As
        // the answer is incomplete, its text cannot be trusted to be the whole verdict, so the
        // reader is told the reply may have been posted.
        const char* name;
        Json::Value answer; // the forum's answer to the POST
        std::string expected;
    } rows[] = {
        {"silent for longer than a page may be", post(302, "", "delay", 17, {{"Location", "/forum/topic-5.html"}}),
         kReplySucceeded},
        {"connection closed without an answer", post(200, "", "drop", true), kReplyMayHavePosted},
        {"answer broken off", post(200, "<p>" + std::string(2000, 'x') + "</p>", "truncate", 10), kReplyMayHavePosted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Json::Value page = Route(kTopicPath, "GET", 200, MainForumPage("utf-8"));
        page["encoding"] = "utf-8";
        ASSERT_TRUE(SetRoutes(forum, {page, row.answer}));
        ReplyRequest request = MakeRequest(kTopicPath);
        EXPECT_EQ(poster.PostReply(&writer, &request), row.expected);
        // Repeating a post after a lost answer could publish the reply twice, so a missing answer
        // must not lead to a second attempt.
        EXPECT_EQ(forum.Log("/forum/post.php").size(), 1u) << "the reply is sent once";
    }
    ExpectSiteClientUntouched();
}

// ------------------------------------------------------------------------------------------------

namespace {

// The poster takes only the query from this link: /reply.php?fid=2&amp;tid=9 leads to a post to
// /rapid_reply.php?fid=2&tid=9.
const char* const kVideoPage = "<div><a href=\"/reply.php?fid=2&amp;tid=9\" class=\"btn_reply\"></a></div>";

} // namespace

TEST_F(ReplyPosters, VideoForumQuickReplyFollowsTheAnswerToTheNewPost)
{
    // Three requests in a row: the topic page gives fid and tid, the post is answered with a
    // redirect, and the page behind the redirect names the new post in a script. Only that last
    // address is handed to the writer.
    ASSERT_TRUE(SetRoutes(forum, {Route(kTopicPath, "GET", 200, kVideoPage),
                                  Route("/rapid_reply.php", "POST", 302, "", {{"Location", "/answer/page-2.html"}}),
                                  Route("/answer/page-2.html", "GET", 200,
                                        "<script>location.href='/forum/topic-5-3.html';</script>")}));
    ASSERT_TRUE(W3Share::Default().AddCookie(W3Cookie{"vidsess", "z1", "127.0.0.1"}));
    CZendaBBSReply poster;
    ReplyRequest request = MakeRequest(kTopicPath);
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplySucceeded);

    const auto log = forum.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].strRequestLine, "POST /rapid_reply.php?fid=2&tid=9 HTTP/1.1");
    EXPECT_EQ(log[1].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(log[1].Header("Referer"), Topic());
    EXPECT_NE(log[1].Header("Cookie").find("vidsess=z1"), std::string::npos);
    EXPECT_TRUE(SameBytes(log[1].strBody, "Submit1=%2b%b7%a2%2b%b1%ed&memo=" + LongReplyGbkEncoded()));
    EXPECT_EQ(log[2].strRequestLine, "GET /answer/page-2.html HTTP/1.1");
    // The follow-up request names the topic as its referrer, not the address the form was posted
    // to.
    EXPECT_EQ(log[2].Header("Referer"), Topic());

    const auto pages = writer.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].strUrl, "/forum/topic-5-3.html");
    EXPECT_EQ(pages[0].pClient, &client);
    ExpectSiteClientUntouched();
}

TEST_F(ReplyPosters, VideoForumOutcomes)
{
    CZendaBBSReply poster;
    // This page is needed by the row that succeeds with a Location; it leads on to
    // /answer/final.html, which is why that address is expected and not the one in the redirect.
    const Json::Value followUp =
        Route("/answer/page-2.html", "GET", 200, "<script>location.href='/answer/final.html';</script>");
    RunRedirectTable(poster, forum, forum, "/rapid_reply.php", {Route(kTopicPath, "GET", 200, kVideoPage), followUp},
                     writer, [&] { return MakeRequest(kTopicPath); }, "/answer/final.html");
    ExpectSiteClientUntouched();

    // A follow-up page that names no post: still a success, with no answer page.
    writer.Clear();
    ASSERT_TRUE(SetRoutes(forum, {Route(kTopicPath, "GET", 200, kVideoPage),
                                  Route("/rapid_reply.php", "POST", 302, "", {{"Location", "/answer/page-2.html"}}),
                                  Route("/answer/page-2.html", "GET", 200, "<p>posted</p>")}));
    ReplyRequest request = MakeRequest(kTopicPath);
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplySucceeded);
    EXPECT_TRUE(writer.Pages().empty());
    EXPECT_EQ(poster.strMessage, "");

    W3Client dead;
    ASSERT_TRUE(dead.ConnectUrl("http://127.0.0.1:" + std::to_string(DeadPort())));
    request.pClient = &dead;
    EXPECT_EQ(poster.PostReply(&writer, &request), kReplyRequestFailed);
}

// Once the forum has answered a post as taken, the reply is posted, whatever becomes of the page
// fetched after it (the answer page, kept as the program keeps it; for the video forum the page that
// names the new post): cut off, an error, or silence. Each form is sent once and told as posted.
TEST_F(ReplyPosters, AReplyTheForumTookIsPostedWhateverThePageAfterItDoes)
{
    // The site client waits for a silent page as little as a test may.
    client.SetTimeouts(W3Timeouts{std::chrono::seconds(5), 256, std::chrono::seconds(1), std::chrono::seconds(3)});
    FakeForum postHost;
    ASSERT_TRUE(postHost.Running());
    ReplySiteTable sites;
    sites.strTianyaPostHost = postHost.BaseUrl();
    SetReplySites(sites);
    // The recording writer used elsewhere would not show what a failed fetch does to the outcome,
    // so a real one is used here.
    CContentProcess keeper; // fetches and keeps the answer page as in the program

    const std::string next = "/answer/page-2.html";
    // The path is left empty and filled in for each form inside the loop, so four of the forms can
    // share this answer.
    const Json::Value taken = Route("", "POST", 302, "", {{"Location", next}});
    Json::Value mainPage = Route(kTopicPath, "GET", 200, MainForumPage("gbk"));
    CMopDzhReply mop;
    CTianyaReply tianya;
    CZendaVipReply vip;
    CNewZendaBBSReply mainForum;
    CZendaBBSReply video;
    // The rows hold references to the posters and fake forums declared above, which therefore have
    // to be declared before the table and outlive it.
    const struct
    {
        const char* name;
        IWebReply& poster;
        std::string topic;
        std::vector<Json::Value> pages; // on the site, the topic page first
        FakeForum& postForum;
        std::string postPath;
        Json::Value answer; // the forum's "taken"
    } forms[] = {
        {"Mop", mop, "/dwdzh/topic/readSub_1_2.html", {}, forum, "/dwdzh/topic/replySub.jsp",
         Route("", "POST", 200, "<script>location = '" + next + "';</script>")},
        {"Tianya", tianya, kTopicPath, {Route(kTopicPath, "GET", 200, kTianyaPage)}, postHost,
         "/new/Publicforum/content_submit.asp", taken},
        {"VIP", vip, kVipTopic, {Route("/ViewTopic.aspx", "GET", 200, kVipPage)}, forum, "/ViewTopic.aspx", taken},
        {"main forum", mainForum, kTopicPath, {mainPage}, forum, "/forum/post.php", taken},
        {"video forum", video, kTopicPath, {Route(kTopicPath, "GET", 200, kVideoPage)}, forum, "/rapid_reply.php", taken},
    };
    // Makes the route for the page after the post. With a null field only the status differs;
    // otherwise the named field makes the server drop or delay the answer.
    auto failing = [&](const char* field, const Json::Value& value, int status = 200) {
        Json::Value route = Route(next, "GET", status, "<h1>Internal Server Error</h1>");
        if (field)
            route[field] = value;
        return route;
    };
    const struct
    {
        const char* name;
        Json::Value followUp;
    } failures[] = {
        {"connection reset", failing("drop", true)},
        {"500", failing(nullptr, {}, 500)},
        {"silence", failing("delay", 30)},
    };
    // Five forms with three failures each give fifteen runs, and in each the post itself is
    // accepted. The posters are reused, so a failed fetch must not disturb the next post either.
    for (const auto& form : forms) {
        for (const auto& failure : failures) {
            SCOPED_TRACE(std::string(form.name) + ", follow-up: " + failure.name);
            Json::Value post = form.answer;
            post["path"] = form.postPath;
            std::vector<Json::Value> siteRoutes = form.pages;
            siteRoutes.push_back(failure.followUp);
            // The two servers are told apart by address. Only Tianya posts to a separate one,
            // which gets its route on its own.
            if (&form.postForum == &forum)
                siteRoutes.push_back(post);
            else
                ASSERT_TRUE(SetRoutes(form.postForum, {post}));
            ASSERT_TRUE(SetRoutes(forum, siteRoutes));
            ReplyRequest request = MakeRequest(form.topic);
            EXPECT_EQ(form.poster.PostReply(&keeper, &request), kReplySucceeded);
            const auto posts = form.postForum.Log(form.postPath);
            // Counting by method is needed because the VIP forum serves its topic page and takes
            // the reply under one path, so the log for that path also holds the GET.
            EXPECT_EQ(std::count_if(posts.begin(), posts.end(), [](const auto& e) { return e.strMethod == "POST"; }), 1)
                << "the reply is sent once";
            // Without this check the test could pass without the failing page having been
            // requested. The number is open upwards because only the post must not be repeated.
            EXPECT_GE(forum.Log(next).size(), 1u) << "the page after the post was asked for";
            ExpectSiteClientUntouched();
        }
    }
}

// ------------------------------------------------------------------------------------------------

TEST(ReplyText, MetaCharsetRule)
{
    // The tag and attribute names may be in either case, but utf-8 must be in lower case, and the
    // short form with a charset attribute does not count as a declaration.
    const struct
    {
        const char* page;
        bool utf8;
    } rows[] = {
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", true},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">", true},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">", false},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">", false},
        {"<p>no declaration</p>", false},
        {"<meta charset=\"utf-8\">", false},
    };
    for (const auto& row : rows) {
        // The flag starts as the opposite of what is expected, so the function has to write it in
        // both cases; leaving it untouched fails the row.
        bool utf8 = !row.utf8;
        MetaCharsetToAnsi(row.page, &utf8);
        EXPECT_EQ(utf8, row.utf8) << row.page;
    }
    // A declared UTF-8 page comes out as GBK text.
    EXPECT_EQ(MetaCharsetToAnsi("<meta http-equiv=\"Content-Type\" content=\"charset=utf-8\">中文"),
              "<meta http-equiv=\"Content-Type\" content=\"charset=utf-8\">\xd6\xd0\xce\xc4");
}

TEST(ReplyText, AlertTextAndCharacterCut)
{
    std::string text;
    // The text ends at the first closing quote and bracket. The input has a second pair at its
    // very end, and a search for the last one would return the script code as well.
    EXPECT_TRUE(FindAlertText("x<script>alert('请先登录');history.back();</script>')", text));
    EXPECT_EQ(text, "请先登录");
    // Only single quotes are recognised, and the next line shows that an alert that is never
    // closed gives no text.
    EXPECT_FALSE(FindAlertText("<script>alert(\"double\")</script>", text));
    EXPECT_FALSE(FindAlertText("alert('never closed", text));
    // The limit counts characters and not bytes: three characters of 中文abc are the two Chinese
    // ones and the a. A shorter text comes back unchanged.
    EXPECT_EQ(CutCharacters("中文abc", 3), "中文a");
    EXPECT_EQ(CutCharacters("ab", 5), "ab");
    // The expected result is one byte shorter than the input, so the long reply is exactly one
    // single-byte character over the limit.
    EXPECT_EQ(CutCharacters(LongReplyText(), kMaxReplyCharacters), LongReplyText().substr(0, LongReplyText().size() - 1));
}
