/*
 * Runs the topic and picture work items against a scripted local forum and checks what they leave
 * behind: the requests in the forum's log, the files in the cache folder, the rows in the database
 * and the messages in the sink. A test first scripts the answers, then builds a record or request
 * and hands it to a work item, which mostly runs on the test's own thread through Execute. The
 * paths the items chose come back in the message payloads, so the sink is drained after a run and
 * before the files are read. The pre-read test is the exception in using ten threads, and it
 * shares the global job list with them under g_csPreReadJobs.
 */
#include "CachePaths.h"
#include "Charset.h"
#include "ContentProcess.h"
#include "FakeForum.h"
#include "FileUtil.h"
#include "PreRead.h"
#include "Messages.h"
#include "PictureWorkItem.h"
#include "TopicCacheStatements.h"
#include "TopicTestSupport.h"
#include "TopicWorkItems.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <json/json.h>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace palaver;
using palaver::test::FakeForum;
using palaver::test::TopicHome;
namespace fs = std::filesystem;

namespace {

// An upper limit for waits on background work, not a delay: both waits that use it end as soon as
// their condition holds.
constexpr auto kWait = std::chrono::seconds(20);
// The template stops inside an open div. The expected page in the first test shows that the reader
// adds the closing tags itself and puts the title just before the closing HEAD tag.
const std::string kTemplate = "<HTML><HEAD>\n</HEAD><BODY><div>";

// Builds one scripted answer. Bodies are written here as UTF-8 literals even when the encoding is
// gbk, and tests compare the written files with Utf8ToGbk of the same text.
Json::Value Route(const std::string& path, int status, const std::string& body, const std::string& encoding = "utf-8",
                  const std::string& method = "")
{
    Json::Value r;
    r["path"] = path;
    r["status"] = status;
    r["body"] = body;
    r["encoding"] = encoding;
    r["content_type"] = "text/html; charset=" + encoding; // the header names the charset the body is in
    // With no method given the key is left out altogether, rather than set to an empty string.
    if (!method.empty())
        r["method"] = method;
    return r;
}

// Tests call this again with another answer for the same path and rely on the newest script being
// the one served.
bool Script(FakeForum& forum, const std::vector<Json::Value>& routes)
{
    Json::Value script;
    for (const auto& r : routes)
        script["routes"].append(r);
    return forum.ScriptJson(script);
}

// An absent file reads as a marker text, so it can be told from an empty file and a failed
// comparison shows it. The marker also differs from any expected content, so a check that a file
// changed needs an existence check beside it.
std::string Read(const std::string& path)
{
    return ReadFileBytes(path).value_or("<missing>");
}

// The fake forum's classic site, with the page rule and a template of the test's own.
class TopicItems : public ::testing::Test
{
protected:
    // The forum must be running before its base address is taken, because the host goes into both
    // the page rule and the topic row. The rule keeps what lies between its start and end markers.
    void SetUp() override
    {
        ASSERT_TRUE(forum.Running());
        host = forum.BaseUrl() + "/classic";
        // The temporary stream is closed at the end of the statement, so the template is complete
        // on disk before anything can read it.
        std::ofstream(fs::path(home.TemplateDir()) / "classic.htm", std::ios::binary) << kTemplate;
        process = std::make_unique<CContentProcess>();
        process->SetTemplateFolder(home.TemplateDir());
        ContentRule rule;
        rule.forum_url = host;
        rule.template_file = "classic.htm";
        rule.add_start = "<div class=\"postlist\">";
        rule.add_end = "<!--end postlist-->";
        process->AddContentRule(rule);
        // The row starts with an empty LocalName and LocalTime, so a value found there later was
        // put there by the item under test. Its Url equals the strUrl that Record sets.
        ASSERT_TRUE(home.DataDb().ExecDML(
            "INSERT INTO topic_cache (BoardID, Url, DateTime, Host, LocalName, LocalTime) VALUES (1, ?, ?, ?, '', '');",
            {"/classic/thread-1.html", "2024-03-01 10:00", host}));
    }

    struct Row
    {
        // Stays -1 when the query fails or finds no row, which keeps a missing row apart from an
        // unsaved topic with 0.
        int ReadFlag = -1;
        std::string LocalName, LocalTime;
    };
    Row TopicRow(const std::string& url = "/classic/thread-1.html")
    {
        Row row;
        Query q = home.DataDb().ExecQuery("SELECT ReadFlag, LocalName, LocalTime FROM topic_cache WHERE Url = ?;", {url});
        if (q.Ok() && !q.Eof())
            row = {q.GetIntField("ReadFlag"), q.GetStringField("LocalName"), q.GetStringField("LocalTime")};
        return row;
    }

    // Leaves strLocalName empty, which stands for a new topic whose file path the item picks
    // itself. Tests that need an existing offline file set the path afterwards. The site ends in
    // /classic and the url begins with it, yet the path requested is /classic/thread-1.html, so
    // the two are not simply joined.
    std::unique_ptr<TopicPageInfo> Record(const std::string& site)
    {
        auto record = std::make_unique<TopicPageInfo>();
        record->strHost = site;
        record->strUrl = "/classic/thread-1.html";
        record->strDatetime = "2024-03-01 10:00";
        return record;
    }

    // Declared first and so destroyed last: process goes first, then the forum, and the home with
    // its folders and database outlives both.
    TopicHome home;
    FakeForum forum;
    std::string host;
    std::unique_ptr<CContentProcess> process;
};

// The x and the y lie outside the rule's markers, so an exact comparison of the written file shows
// whether the cut is at the right places. The picture address has no host, and the list page test
// depends on it being resolved against the forum.
const std::string kGbkPage = "<html><head><title>帖子</title></head><body>x<div class=\"postlist\">第一帖"
                             "<img src=\"/pic/1.jpg\"><!--end postlist-->y</body></html>";

} // namespace

TEST_F(TopicItems, ReadNewTopicAnswers200WritesThePageAndMarksItSaved)
{
    ASSERT_TRUE(Script(forum, {Route("/classic/thread-1.html", 200, kGbkPage, "gbk")}));
    // With 0 as the last argument the item reports WM_TOPIC_REFRESH_TAB; the POST test passes 1
    // and expects WM_TOPIC_OPEN_LOCAL instead.
    CReadWorkItem item(Record(host), process.get(), 0);
    item.Execute(0);

    auto messages = home.sink->TakeAll();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, WM_TOPIC_REFRESH_TAB);
    EXPECT_EQ(messages[0].lParam, reinterpret_cast<intptr_t>(process.get()));
    // The record was moved into the item, so the path it chose can only be learned from the
    // payload that comes back.
    auto* record = messages[0].Payload<TopicPageInfo>();
    ASSERT_NE(record, nullptr);
    const std::string path = record->strLocalName;
    EXPECT_TRUE(StartsWith(path, home.Cache())) << path;
    EXPECT_TRUE(EndsWith(path, "/thread-1.html")) << path;
    // A new folder gets no base element; the page is the template around the posts.
    EXPECT_EQ(Read(path), "<HTML><HEAD>\n" + Utf8ToGbk("<title>帖子</title>") + "</HEAD><BODY><div>" +
                              Utf8ToGbk("<div class=\"postlist\">第一帖<img src=\"/pic/1.jpg\"><!--end postlist-->") +
                              "</div><script language=JavaScript> userAction(); </script></BODY></HTML>");
    const Row row = TopicRow();
    EXPECT_EQ(row.ReadFlag, 1);
    // Cache() ends with a separator, so cutting its length leaves a relative path: with a cache
    // folder /c/ and a file /c/a/thread-1.html the row holds a/thread-1.html.
    EXPECT_EQ(row.LocalName, path.substr(home.Cache().size())) << "kept by its place in the cache folder";
    // The saved time is the topic's own strDatetime from the record, not the time at which the
    // page was read.
    EXPECT_EQ(row.LocalTime, "2024-03-01 10:00");
}

TEST_F(TopicItems, ReadAnswers404OrRefusedLeavesTheTopicUnsaved)
{
    struct Case
    {
        const char* name;
        bool refused;
        bool withGoodCopy;
    };
    for (const Case& c : {Case{"404 new topic", false, false}, Case{"404 over a good copy", false, true},
                          Case{"refused new topic", true, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Script(forum, {Route("/classic/thread-1.html", 404, "gone")}));
        // No server of the test listens on port 1, so the refused case never reaches the scripted
        // 404.
        const std::string site = c.refused ? "http://127.0.0.1:1/classic" : host;
        auto record = Record(site);
        std::string goodPath;
        if (c.withGoodCopy) {
            goodPath = home.Cache() + "kept/thread-1.html";
            ASSERT_TRUE(WriteOfflinePage(goodPath, "GOOD"));
            record->strLocalName = goodPath;
        }
        CReadWorkItem item(std::move(record), process.get(), 0);
        item.Execute(0);

        auto messages = home.sink->TakeAll();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].id, WM_TOPIC_REFRESH_TAB);
        const std::string path = messages[0].Payload<TopicPageInfo>()->strLocalName;
        // A failed read has three outcomes here: a good copy keeps its bytes, a refused connection
        // leaves not even a folder for a new topic, and a 404 writes a failure page that names the
        // status and the address.
        if (c.withGoodCopy)
            EXPECT_EQ(Read(path), "GOOD");
        else if (c.refused)
            EXPECT_FALSE(fs::exists(fs::path(path).parent_path())) << path;
        else {
            EXPECT_TRUE(StartsWith(GbkToUtf8(Read(path)), "<HTML><HEAD><TITLE>网络访问失败，返回值: 404</TITLE>")) << Read(path);
            EXPECT_NE(Read(path).find("<P id=\"address\">"), std::string::npos) << Read(path);
            EXPECT_NE(Read(path).find(forum.BaseUrl() + "/classic/thread-1.html</P>"), std::string::npos)
                << "the address asked";
        }
        const Row row = TopicRow();
        EXPECT_EQ(row.ReadFlag, 0);
        EXPECT_EQ(row.LocalName, "");
    }
}

// A topic opened from the list holds the loading placeholder until its page arrives. Whatever way
// the forum fails, the placeholder gives way to the failure page (so the tab shows what happened and
// the list fetches the topic again when it is opened again); a good copy is never overwritten.
TEST_F(TopicItems, AFailedReadReplacesThePlaceholderAndKeepsAGoodCopy)
{
    struct Case
    {
        const char* name;
        Json::Value route;     // the forum's answer for the topic (null: the forum is not there)
        std::string title;     // the failure page's title (UTF-8); empty: the prefix and any reason
        std::string reason;    // what its page says (UTF-8); empty: any words
    };
    // Takes the fields by value and adds the path to that copy, so the variants below need to
    // state only how they fail.
    auto answer = [](Json::Value fields) {
        fields["path"] = "/classic/thread-1.html";
        return fields;
    };
    Json::Value status500, empty200, dropped, truncated, loop, large;
    status500["status"] = 500;
    status500["body"] = "<html>server error</html>";
    empty200["body"] = "";
    dropped["drop"] = true;
    // The padded body is over 4000 bytes and so above the client's cap of 1000 as well, yet the
    // expected reason is the broken connection. The cut must therefore be reported ahead of the
    // size.
    truncated["body"] = kGbkPage + std::string(4000, ' ');
    truncated["truncate"] = 100;
    // The address redirects to itself, so following it would never end without a limit in the
    // client.
    loop["redirect"] = "/classic/thread-1.html";
    large["body_size"] = 5000; // over the client's cap below
    // An empty title asks only for something after the common prefix, and an empty reason matches
    // any words, because searching for an empty string succeeds at once. The last case has a null
    // route, which selects the stopped forum's address.
    const std::vector<Case> cases = {
        {"HTTP 500", answer(status500), "网络访问失败，返回值: 500", "它的回答是错误 500"},
        {"an empty answer", answer(empty200), "网络访问失败，论坛返回了空白页面", "论坛的回答是空的"},
        {"no answer at all", answer(dropped), "", ""},
        {"an answer cut short", answer(truncated), "", "中途断开"},
        {"a redirect loop", answer(loop), "", "不停地转向"},
        {"an answer over the size cap", answer(large), "网络访问失败，返回值: response too large", "太大"},
        {"the forum stopped", Json::Value(), "", "无法连接"},
    };
    // Started only to obtain a real address and then stopped, so that nothing answers there. The
    // address has to be taken before Stop.
    FakeForum gone;
    const std::string goneHost = gone.BaseUrl() + "/classic";
    gone.Stop();
    const std::string placeholder(kLoadingPage);
    const std::string failurePrefix = Utf8ToGbk("<HTML><HEAD><TITLE>网络访问失败，返回值: ");
    for (const Case& c : cases) {
        for (const bool goodCopy : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (goodCopy ? " over a good copy" : " over the placeholder"));
            const std::string site = c.route.isNull() ? goneHost : host;
            if (!c.route.isNull())
                ASSERT_TRUE(Script(forum, {c.route}));
            // The record holds a plain pointer to this client, so the client is declared before
            // the item and outlives it. ConnectUrl is asserted for the stopped forum too, so it
            // has to succeed without a server at the other end.
            W3Client client;
            ASSERT_TRUE(client.ConnectUrl(site));
            client.SetMaxBodyBytes(1000);
            auto record = Record(site);
            record->pPageClient = &client;
            record->strLocalName = home.Cache() + "board/T/thread-1.html";
            ASSERT_TRUE(WriteOfflinePage(record->strLocalName, goodCopy ? "GOOD" : placeholder));
            CReadWorkItem item(std::move(record), process.get(), 0);
            item.Execute(0);

            auto messages = home.sink->TakeAll();
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].id, WM_TOPIC_REFRESH_TAB) << "the tab shows what the file holds";
            const std::string page = Read(messages[0].Payload<TopicPageInfo>()->strLocalName);
            if (goodCopy) {
                EXPECT_EQ(page, "GOOD");
            } else {
                // Keeps the opening tags in front of the title, which is why the expected text
                // includes them. Without a closing TITLE tag the whole page is taken and the exact
                // comparison fails.
                const std::string title = page.substr(0, page.find("</TITLE>"));
                if (!c.title.empty())
                    EXPECT_EQ(title, Utf8ToGbk("<HTML><HEAD><TITLE>" + c.title)) << page;
                else
                    EXPECT_GT(title.size(), failurePrefix.size()) << "the title names what the fetch failed on: " << page;
                // The page itself says what happened, not only its title.
                const size_t reason = page.find("<P id=\"reason\">");
                ASSERT_NE(reason, std::string::npos) << page;
                // 15 is the length of the opening tag searched for above. With the tag at 200 and
                // its closing tag at 230, the words are the 15 bytes from 215 to 229.
                const std::string words = page.substr(reason + 15, page.find("</P>", reason) - reason - 15);
                // The page is GBK, where a Chinese character takes two bytes, so this asks for
                // more than two such characters even where no particular reason is expected.
                EXPECT_GT(words.size(), 4u) << page;
                EXPECT_NE(words.find(Utf8ToGbk(c.reason)), std::string::npos) << page;
            }
            // Only the head of the page is passed in, so the mark that tells a failure page from a
            // good one must lie within the first kOfflinePageHeadBytes bytes.
            EXPECT_EQ(IsPageToFetch(page.substr(0, kOfflinePageHeadBytes)), !goodCopy);
            const Row row = TopicRow();
            EXPECT_EQ(row.ReadFlag, 0);
            EXPECT_EQ(row.LocalName, "");
        }
    }
}

// A site whose template is not in the template folder: the topic's file says so, naming the
// template, and nothing is kept or recorded; with the template in place the next read keeps it.
TEST_F(TopicItems, AMissingTemplateIsToldAndNothingIsKept)
{
    ASSERT_TRUE(Script(forum, {Route("/classic/thread-1.html", 200, kGbkPage, "gbk")}));
    // SetUp has already given process the folder and the rule, so only the file itself is missing
    // when the read looks for it.
    fs::remove(fs::path(home.TemplateDir()) / "classic.htm");
    CReadWorkItem(Record(host), process.get(), 0).Execute(0);
    auto messages = home.sink->TakeAll();
    ASSERT_EQ(messages.size(), 1u);
    const std::string path = messages[0].Payload<TopicPageInfo>()->strLocalName;
    const std::string told = GbkToUtf8(Read(path));
    EXPECT_TRUE(StartsWith(told, "<HTML><HEAD><TITLE>离线页面无法生成：缺少页面模板 classic.htm</TITLE>")) << told;
    EXPECT_NE(told.find(home.TemplateDir()), std::string::npos) << "the folder it was looked for in: " << told;
    // Compared as ints so that a mismatch prints as plain numbers.
    EXPECT_EQ(static_cast<int>(CheckOfflinePage(path)), static_cast<int>(OfflinePageState::ToFetch));
    EXPECT_EQ(TopicRow().LocalName, "");
    EXPECT_EQ(TopicRow().ReadFlag, 0);

    // The same process object reads again, so a template that was once not found must not be
    // remembered as missing.
    std::ofstream(fs::path(home.TemplateDir()) / "classic.htm", std::ios::binary) << kTemplate;
    // The second read is given the path of the notice page, which must count as replaceable and
    // not as a good copy.
    auto again = Record(host);
    again->strLocalName = path;
    CReadWorkItem(std::move(again), process.get(), 0).Execute(0);
    home.sink->TakeAll();
    EXPECT_TRUE(StartsWith(Read(path), "<HTML><HEAD>\n")) << Read(path);
    EXPECT_TRUE(HasGoodOfflineCopy(path));
    EXPECT_EQ(TopicRow().ReadFlag, 1);
    EXPECT_EQ(TopicRow().LocalName, StoredCachePath(path));
}

TEST_F(TopicItems, OnlyAPageWithContentMarksTheTopicSaved)
{
    struct Case
    {
        const char* name;
        std::string addEnd;
        std::string body;
        bool withGoodCopy;
        bool saved;
        std::string file; // what the offline file holds afterwards (UTF-8)
    };
    const std::string page = "<html><body><div class=\"postlist\">第一帖</div></body></html>";
    // The error page is GBK already. It is turned into UTF-8 here because the file column holds
    // UTF-8 and the comparison below converts it back.
    const std::string failed =
        GbkToUtf8(NetworkErrorPage(std::string(kEmptyAnswerStatus), forum.BaseUrl() + "/classic/thread-1.html"));
    // With an empty end marker the page is kept as it came, without the template around it. An
    // empty answer gives the failure page whatever the marker is, unless a good copy stands in its
    // place.
    const std::vector<Case> cases = {
        {"empty end marker: the whole page", "", page, false, true, page},
        {"empty answer on a new topic", "<!--end postlist-->", "", false, false, failed},
        {"empty answer over a good copy", "<!--end postlist-->", "", true, false, "GOOD"},
        {"empty answer with an empty end marker", "", "", false, false, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(home.DataDb().ExecDML("UPDATE topic_cache SET ReadFlag = 0, LocalName = '', LocalTime = '';"));
        // Changes the rule in place inside process. Each case sets its own end marker, so none
        // depends on the one before it.
        process->lstContentRules.front()->add_end = c.addEnd;
        ASSERT_TRUE(Script(forum, {Route("/classic/thread-1.html", 200, c.body, "gbk")}));
        // A new topic (a new folder) and a topic with an offline file of its own take the two ways.
        for (const bool newFolder : {true, false}) {
            SCOPED_TRACE(newFolder ? "new folder" : "own file");
            // A new folder cannot hold a good copy, so this combination does not exist.
            if (newFolder && c.withGoodCopy)
                continue;
            auto record = Record(host);
            if (!newFolder) {
                record->strLocalName = home.Cache() + "own/thread-1.html";
                // An earlier case may have left a page at this same path. Removing a file that
                // does not exist is not an error, so the first pass needs no check.
                fs::remove(record->strLocalName);
                if (c.withGoodCopy) {
                    ASSERT_TRUE(WriteOfflinePage(record->strLocalName, "GOOD"));
                }
            }
            CReadWorkItem item(std::move(record), process.get(), 0);
            item.Execute(0);
            auto messages = home.sink->TakeAll();
            ASSERT_EQ(messages.size(), 1u);
            const std::string path = messages[0].Payload<TopicPageInfo>()->strLocalName;
            EXPECT_EQ(Read(path), Utf8ToGbk(c.file));
            const Row row = TopicRow();
            EXPECT_EQ(row.ReadFlag, c.saved ? 1 : 0);
            EXPECT_EQ(row.LocalName, c.saved ? path.substr(home.Cache().size()) : "");
            // The inner loop runs up to two reads for a case, so the row is reset after each one;
            // otherwise a saved first run would hide a second run that recorded nothing.
            ASSERT_TRUE(home.DataDb().ExecDML("UPDATE topic_cache SET ReadFlag = 0, LocalName = '', LocalTime = '';"));
        }
    }
}

TEST_F(TopicItems, WholeAddressesAreFetchedFromTheirOwnServer)
{
    FakeForum other;
    ASSERT_TRUE(other.Running());
    // Both servers offer the same page, so its content cannot tell which one was asked. The
    // request logs decide that.
    const Json::Value page = Route("/classic/thread-1-2.html", 200, "<div class=\"postlist\">2<!--end postlist-->");
    ASSERT_TRUE(Script(forum, {page}));
    ASSERT_TRUE(Script(other, {page}));
    W3Client siteClient;
    ASSERT_TRUE(siteClient.ConnectUrl(host));
    const std::string folder = home.Cache() + "whole/";
    for (const bool onOther : {false, true}) {
        const std::string address = (onOther ? other : forum).BaseUrl() + "/classic/thread-1-2.html";
        SCOPED_TRACE(address);
        forum.ClearLog();
        other.ClearLog();

        // A bookmark that is a whole address.
        auto record = Record(host);
        // The file named here is for page one, while the bookmark asks for page two. The page is
        // expected under the name derived from the fetched address, in the same folder.
        record->strLocalName = folder + "thread-1.html";
        record->strBookMark = address;
        record->pPageClient = &siteClient;
        CReadWorkItem read(std::move(record), process.get(), 0);
        read.Execute(0);
        // A further page on the site's client.
        fs::remove_all(folder);
        CPreDownloadWorkItem further(true, &siteClient, folder, process.get(), address);
        further.Execute(0);

        FakeForum& reached = onOther ? other : forum;
        // Two requests: one from the bookmark read and one from the further page, although both
        // items were handed a client connected to the site. For the other server that client must
        // not be used.
        EXPECT_EQ(reached.Log("/classic/thread-1-2.html").size(), 2u);
        EXPECT_EQ((onOther ? forum : other).Log().size(), 0u);
        EXPECT_NE(Read(folder + UrlToLocalPageName("/classic/thread-1-2.html")).find("postlist\">2"), std::string::npos);
        home.sink->TakeAll();
    }
}

TEST_F(TopicItems, BrowserPageReadByPostGoesToTheBookmarkFile)
{
    const std::string page = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                             "<div class=\"postlist\">回复<!--end postlist-->";
    ASSERT_TRUE(Script(forum, {Route("/classic/reply.php", 200, page, "utf-8", "POST")}));
    // The page a browser form reached, read again with the body the browser sent.
    auto readByPost = [&](const std::string& postData, const std::string& bookmark) {
        auto record = Record(host);
        record->strUrl = "/classic/reply.php";
        record->strPostData = postData;
        // Here the bookmark is a file path, not a web address. The page must go to that file,
        // while strLocalName is left uncreated.
        record->strBookMark = home.Cache() + bookmark;
        record->strLocalName = home.Cache() + "posted/first.html";
        CReadWorkItem item(std::move(record), process.get(), 1);
        item.Execute(0);
    };
    // The field with an empty value must reach the server as it is, equals sign included.
    readByPost("tid=1&page=2&empty=", "posted/p.html");

    const auto log = forum.Log("/classic/reply.php");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].strMethod, "POST");
    EXPECT_EQ(log[0].strBody, "tid=1&page=2&empty=");
    const std::string written = Read(home.Cache() + "posted/p.html");
    EXPECT_NE(written.find(Utf8ToGbk("<div class=\"postlist\">回复<!--end postlist-->")), std::string::npos);
    EXPECT_FALSE(fs::exists(home.Cache() + "posted/first.html"));
    EXPECT_EQ(home.sink->Ids(), (std::vector<uint32_t>{WM_TOPIC_OPEN_LOCAL}));
    EXPECT_EQ(TopicRow().ReadFlag, 0); // a browser page read writes nothing to topic_cache

    // Characters found as themselves go out in GBK, one GBK lacks as a browser sends it, inside its
    // field; what the browser escaped stays as it was.
    readByPost("tid=1&msg=\xE9\xA1\xB6\xF0\x9F\x98\x80%2B#;&n\xF0\x9F\x98\x80=1", "posted/p2.html");
    // The log was not cleared in between, so the second request is at index 1.
    const auto posts = forum.Log("/classic/reply.php");
    ASSERT_EQ(posts.size(), 2u);
    // Traced through: the three bytes E9 A1 B6 become the GBK pair B6 A5 and go out raw. The emoji
    // is U+1F600, decimal 128512, so it becomes a numeric character reference whose ampersand,
    // hash and semicolon are escaped to stay inside the field. The existing %2B is not escaped
    // twice, the bare hash and semicolon become %23 and %3B, and the ampersand between fields
    // remains a separator.
    EXPECT_EQ(posts[1].strBody, "tid=1&msg=\xB6\xA5%26%23128512%3B%2B%23%3B&n%26%23128512%3B=1");
}

TEST_F(TopicItems, ThirtySixPreReadTopicsOnTenThreadsFinishTheBoardOnce)
{
    // One prefix route answers for the whole series of topics, so the script needs no entry for
    // each number.
    ASSERT_TRUE(Script(forum, {[] {
        Json::Value r;
        r["prefix"] = "/classic/t-";
        r["body"] = "<div class=\"postlist\">p<!--end postlist-->";
        return r;
    }()}));
    // Two jobs for board 7 (only the first counts) and one for board 8.
    {
        // The workers take entries from this same list, so the lock is confined to this block and
        // released before the queue starts.
        CScopedLock lock(g_csPreReadJobs);
        g_lstPreReadJobs.clear();
        for (auto [board, pending] : {std::pair{7, 36}, std::pair{7, 5}, std::pair{8, 2}}) {
            auto job = std::make_unique<PreReadJob>();
            job->board_id = board;
            job->nPending = pending;
            g_lstPreReadJobs.push_back(std::move(job));
        }
    }
    {
        CWorkQueue queue;
        ASSERT_TRUE(queue.Start(10, CWorkQueue::kPriorityNormal));
        for (int i = 0; i < 36; ++i) {
            auto topic = std::make_unique<PreReadTopic>();
            topic->Url = "/classic/t-" + std::to_string(i) + ".html";
            // i % 9 + 1 stays between 1 and 9, so a single digit after the zero is a valid day: 8
            // gives 09 and 9 starts again at 01.
            topic->Datetime = "2024-03-0" + std::to_string(i % 9 + 1);
            topic->Host = host;
            // Every second topic's offline page is as new as the listing: nothing to fetch.
            topic->LocalTime = i % 2 == 1 ? topic->Datetime : "";
            queue.AddItem(std::make_unique<CPreDownloadWorkItem3>(nullptr, process.get(), std::move(topic), "board 7", 7));
        }
        // Waits for the board's message before stopping the queue, because that message means the
        // count of 36 has run out. It stays in the sink, where the check below finds it as the
        // only one.
        ASSERT_TRUE(home.sink->WaitForId(WM_PREREAD_BOARD_DONE, kWait));
        queue.Stop();
    }
    auto messages = home.sink->TakeAll();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].id, WM_PREREAD_BOARD_DONE);
    EXPECT_EQ(messages[0].wParam, 7);
    CScopedLock lock(g_csPreReadJobs);
    auto job = g_lstPreReadJobs.begin();
    EXPECT_EQ((*job)->nPending, 0);
    // Of the 36 topics, the 18 with odd numbers have a LocalTime equal to the listing's date and
    // are not fetched. They still count down nPending, which is why it reaches 0 with only 18
    // updates.
    ASSERT_EQ((*job)->lstPageUpdates.size(), 18u);
    for (const auto& update : (*job)->lstPageUpdates) {
        EXPECT_TRUE(StartsWith(update->LocalName, home.Cache() + "board 7/")) << update->LocalName;
        EXPECT_NE(Read(update->LocalName).find("postlist"), std::string::npos) << update->LocalName;
        // stoi stops at the first character that is not a digit, so 4.html gives 4. An odd number
        // here would mean that an up-to-date topic was fetched.
        const int i = std::stoi(update->Url.substr(std::string("/classic/t-").size()));
        EXPECT_EQ(i % 2, 0) << update->Url;
        EXPECT_EQ(update->LocalTime, "2024-03-0" + std::to_string(i % 9 + 1)) << update->Url;
    }
    // The second job for board 7 keeps its 5 and board 8 keeps its 2, so the finished items were
    // counted against the first matching job only.
    EXPECT_EQ((*++job)->nPending, 5);
    EXPECT_EQ((*++job)->nPending, 2);
    // The list is global and would otherwise carry these jobs into the next test.
    g_lstPreReadJobs.clear();
    EXPECT_EQ(forum.Log().size(), 18u);
}

TEST_F(TopicItems, FurtherPagesFollowTheLastPageMark)
{
    struct Case
    {
        const char* name;
        bool bLastPage;
        bool exists;
        bool recorded;
        bool fetched;
        bool recordedAfter;
    };
    // A page that exists is fetched again just when bLastPage and the recorded mark differ; a
    // missing page is fetched either way. Afterwards the mark equals bLastPage in all six cases.
    const std::vector<Case> cases = {
        {"last page recorded: left alone", true, true, true, false, true},
        {"last page not recorded: fetched and recorded", true, true, false, true, true},
        {"last page missing: fetched and recorded", true, false, false, true, true},
        {"earlier page recorded: mark cleared and fetched", false, true, true, true, false},
        {"earlier page not recorded: left alone", false, true, false, false, false},
        {"earlier page missing: fetched", false, false, false, true, false},
    };
    ASSERT_TRUE(Script(forum, {Route("/classic/thread-1-3.html", 200, "<div class=\"postlist\">3<!--end postlist-->")}));
    const std::string folder = home.Cache() + "b/GUID/";
    const std::string file = folder + "thread-1-3.html";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forum.ClearLog();
        fs::remove(file);
        if (c.exists) {
            ASSERT_TRUE(WriteOfflinePage(file, "OLD"));
        }
        // Sets both names for each case, so the mark left by the previous case has no effect. No
        // condition is needed, as the fixture inserts a single topic.
        ASSERT_TRUE(home.DataDb().ExecDML("UPDATE topic_cache SET LocalName = ?, LastPageName = ?;",
                                          {folder + "thread-1.html", c.recorded ? file : ""}));
        CPreDownloadWorkItem item(c.bLastPage, nullptr, folder, process.get(),
                                  forum.BaseUrl() + "/classic/thread-1-3.html");
        item.Execute(0);
        EXPECT_EQ(forum.Log("/classic/thread-1-3.html").size(), c.fetched ? 1u : 0u);
        // Read returns its marker text for a missing file, and that also differs from OLD, so
        // existence is checked as well.
        EXPECT_EQ(Read(file) != "OLD" && fs::exists(file), c.fetched);
        EXPECT_EQ(!IsLastPageNameFree(file), c.recordedAfter);
    }
}

TEST_F(TopicItems, ListPagePreDownloadPostsItsRequestEveryTime)
{
    ASSERT_TRUE(Script(forum, {Route("/classic/thread-1.html", 200, kGbkPage, "gbk"),
                               [] {
                                   Json::Value r;
                                   r["prefix"] = "/pic/";
                                   r["body_size"] = 100;
                                   r["content_type"] = "image/jpeg";
                                   return r;
                               }()}));
    // The same request serves two items and the refused one at the end, so an item must leave the
    // caller's object usable.
    PreDownloadRequest request;
    request.strHost = host;
    request.strUrl = "/classic/thread-1.html";
    request.strLocalName = home.Cache() + "list/thread-1.html";
    request.strLocalTime = "2024-03-01 10:00";
    request.strRowType = "new";
    request.nPage = 2;
    {
        CPreDownloadWorkItem2 item(nullptr, process.get(), request);
        item.Execute(0);
    }
    {
        CPreDownloadWorkItem2 item(nullptr, process.get(), request); // the file exists now: nothing fetched
        item.Execute(0);
    }
    auto messages = home.sink->TakeAll();
    // Two messages but a single fetch: the second item finds the file and still reports, so
    // whoever waits for the message gets one in either case.
    ASSERT_EQ(messages.size(), 2u);
    for (auto& m : messages) {
        EXPECT_EQ(m.id, WM_TOPIC_DOWNLOADED);
        ASSERT_NE(m.Payload<PreDownloadRequest>(), nullptr);
        EXPECT_EQ(m.Payload<PreDownloadRequest>()->strRowType, "new");
        EXPECT_EQ(m.Payload<PreDownloadRequest>()->nPage, 2);
    }
    EXPECT_EQ(forum.Log("/classic/thread-1.html").size(), 1u);
    const Row row = TopicRow();
    EXPECT_EQ(row.LocalName, request.strLocalName.substr(home.Cache().size()));
    EXPECT_EQ(row.LocalTime, "2024-03-01 10:00");
    // A page loaded ahead is recorded with its file and time but not flagged, unlike a page loaded
    // by CReadWorkItem, which sets the flag to 1.
    EXPECT_EQ(row.ReadFlag, 0);
    // The page's picture is downloaded too.
    const std::string picture = home.Cache() + "127.0.0.1/pic/1";
    // The picture arrives in the background after the item has returned, so the test polls for it.
    // Its cache name has the host without the port and the name without .jpg.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!fs::exists(picture) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // file_size throws for a missing file, so a picture that never came is counted as 0 bytes and
    // fails the comparison instead.
    EXPECT_EQ(fs::exists(picture) ? fs::file_size(picture) : 0u, 100u);

    // An item the queue never runs frees its request.
    CWorkQueue stopped;
    // A stopped queue refuses new items, and the sink must then stay empty: an item that did not
    // run reports nothing.
    stopped.Stop();
    EXPECT_FALSE(stopped.AddItem(std::make_unique<CPreDownloadWorkItem2>(nullptr, process.get(), request)));
    EXPECT_FALSE(stopped.AddItem(std::make_unique<CReadWorkItem>(Record(host), process.get(), 0)));
    EXPECT_TRUE(home.sink->Ids().empty());
}

namespace {

struct PictureRow
{
    int count = 0;
    std::string headers, path;
};

// Counts the rows for the address instead of taking the first one, so a duplicate shows up as a
// count of 2. The texts come from the last row read.
PictureRow PictureRowOf(Database& db, const std::string& src)
{
    PictureRow row;
    Query q = db.ExecQuery("SELECT Headers, FilePath FROM image_cache WHERE Src = ?;", {src});
    for (; q.Ok() && !q.Eof(); q.NextRow()) {
        ++row.count;
        row.headers = q.GetStringField("Headers");
        row.path = q.GetStringField("FilePath");
    }
    return row;
}

} // namespace

TEST_F(TopicItems, PictureItemRegistersDownloadsOrGivesUp)
{
    Json::Value ok;
    ok["path"] = "/pic/ok.jpg";
    ok["body_size"] = 3000;
    ok["content_type"] = "image/jpeg";
    // Headers are a list of name and value pairs, here one pair: X-Pic with the value 1.
    ok["headers"].append(Json::Value(Json::arrayValue));
    ok["headers"][0].append("X-Pic");
    ok["headers"][0].append("1");
    // A copy of the good answer in which only the path and the header's value change, so the
    // difference in the result comes from the 5000-character header alone.
    Json::Value big = ok;
    big["path"] = "/pic/big.jpg";
    big["headers"][0][1] = std::string(5000, 'h');
    Json::Value stall;
    stall["path"] = "/pic/stall.jpg";
    stall["body_size"] = 1000;
    stall["stall"] = 30;
    ASSERT_TRUE(Script(forum, {ok, big, stall, Route("/pic/gone.jpg", 404, "no")}));

    struct Case
    {
        const char* name;
        std::string path;
        bool downloadNow;
        bool written;
        std::string headersStart; // "" for a registered row
    };
    // The first two cases share one address, so the second finds the row the first one registered.
    // A count of 1 after it shows that downloading does not add another row.
    const std::vector<Case> cases = {
        {"register only", "/pic/ok.jpg", false, false, ""},
        {"downloaded with its headers", "/pic/ok.jpg", true, true, "HTTP/1.1 200 OK\r\n"},
        {"headers too long: synthesized block", "/pic/big.jpg", true, true, kSynthesizedHeaders},
        {"404: no file", "/pic/gone.jpg", true, false, ""},
        {"stalled server times out", "/pic/stall.jpg", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forum.ClearLog();
        const std::string src = forum.BaseUrl() + c.path;
        const std::string file = *PictureCachePath(home.Cache(), src);
        // Removes a file left by an earlier case, so a file found afterwards was written by this
        // download.
        fs::remove(file);
        CPreDownloadPicWorkItem item(src, host + "/thread-1.html", file, c.downloadNow);
        // Shortened so that the stalled answer is given up after one second, well within the ten
        // seconds allowed below.
        item.dwTimeout = std::chrono::milliseconds(1000);
        const auto start = std::chrono::steady_clock::now();
        // Called directly rather than through Execute, because its result tells whether the
        // picture was written.
        EXPECT_EQ(item.DownloadPicture(), c.written);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const auto log = forum.Log(c.path);
        EXPECT_EQ(log.size(), c.downloadNow ? 1u : 0u);
        if (!log.empty()) {
            EXPECT_EQ(log[0].Header("Referer"), host + "/thread-1.html");
            EXPECT_EQ(log[0].Header("User-Agent"), kPictureAgent);
        }
        EXPECT_EQ(fs::exists(file), c.written);
        if (c.written) {
            EXPECT_EQ(fs::file_size(file), 3000u);
        }
        const PictureRow row = PictureRowOf(home.imageDb, src);
        EXPECT_EQ(row.count, 1);
        EXPECT_EQ(home.Cache() + row.path, file) << "kept by its place in the cache folder";
        // An empty start matches any text, so the cases without a file are held to empty headers
        // by the separate check below.
        EXPECT_TRUE(StartsWith(row.headers, c.headersStart)) << row.headers;
        if (c.written) {
            EXPECT_TRUE(EndsWith(row.headers, "\r\n\r\n"));
            // The synthesized block stands in for headers that were too long, so the server's own
            // X-Pic line is looked for only when the real headers were kept.
            if (c.headersStart != kSynthesizedHeaders) {
                EXPECT_NE(row.headers.find("\r\nX-Pic: 1\r\n"), std::string::npos);
            }
        } else {
            EXPECT_EQ(row.headers, "");
        }
    }
}
