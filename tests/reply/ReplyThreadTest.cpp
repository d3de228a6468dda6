// The reply thread: requests answered in order with their own records, the poster chosen by the
// whole site prefix, and the verification picture fetched into the user's own folder.

#include "ReplyThread.h"

#include "CookieSetting.h"
#include "FileUtil.h"
#include "MessageSink.h"
#include "Messages.h"
#include "ReplySites.h"
#include "ReplyTestSupport.h"
#include "ThreadUtil.h"
#include "W3Share.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

using namespace palaver;
using namespace palaver::test;

namespace {

// Kept apart from the host: a request carries the site in strHost and this path in strUrl.
constexpr const char* kTopicPath = "/forum/topic-5.html";

// Each test gets its own fake forum, home folder and login state, but the sink, the cookie setting
// and the site table are set for the whole process. A test makes its CReplyThread as a local, so
// the thread is gone before TearDown takes these away and before the members it was handed are
// destroyed.
class ReplyThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(forum.Running());
        ASSERT_TRUE(client.ConnectUrl(forum.BaseUrl()));
        ::setenv("PALAVERDESK_HOME", home.Path().c_str(), 1);
        SetMainWindowSink(sink);
        SetReplyCookieSetting(&cookies);
        // Starts from an empty site table, so that no prefix is known until the test sets one.
        SetReplySites(ReplySiteTable{});
    }
    void TearDown() override
    {
        SetMainWindowSink(nullptr);
        SetReplyCookieSetting(nullptr);
        SetReplySites(ReplySiteTable{});
        ::unsetenv("PALAVERDESK_HOME");
    }

    std::unique_ptr<ReplyRequest> MakeRequest(const std::string& host, const std::string& text)
    {
        auto request = std::make_unique<ReplyRequest>();
        request->strHost = host;
        request->strUrl = kTopicPath;
        request->strLocalName = home / "cache/topic/page.html";
        request->strReplyText = text;
        // A plain pointer to the fixture's client, which therefore has to outlive the request.
        request->pClient = &client;
        return request;
    }

    FakeForum forum;
    TempDir home;
    W3Client client;
    CCookieSetting cookies;
    RecordingWriter writer;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

} // namespace

// Mixes known and unknown sites and both kinds of message in one queue, then checks that the
// answers keep the order, the message kind and the very record of their requests.
TEST_F(ReplyThreadTest, AnswersInOrderWithTheRecordsThatCameIn)
{
    ReplySiteTable sites;
    // Only this exact prefix is known. The rows below try it with a slash added, with the scheme
    // in capitals and with another host; these three must fail without a request to the forum.
    sites.strMainForum = forum.BaseUrl();
    SetReplySites(sites);
    ASSERT_TRUE(SetRoutes(forum, {Route(kTopicPath, "GET", 200, "<form action=\"/post.php\" method=\"post\">"),
                                  Route("/post.php", "POST", 302, "", {{"Location", "/forum/topic-5-2.html"}})}));
    const struct
    {
        uint32_t message;
        std::string host;
        uint32_t expectedId;
        std::string expectedResult;
    } rows[] = {
        {WM_REPLY_POST, forum.BaseUrl(), WM_REPLY_RESULT, kReplySucceeded},
        {WM_AUTOREPLY_POST, forum.BaseUrl() + "/", WM_AUTOREPLY_RESULT, kReplyFailed},
        {WM_REPLY_POST, "HTTP://127.0.0.1:" + std::to_string(forum.Port()), WM_REPLY_RESULT, kReplyFailed},
        {WM_REPLY_POST, "http://no-such-site.invalid", WM_REPLY_RESULT, kReplyFailed},
        {WM_AUTOREPLY_POST, forum.BaseUrl(), WM_AUTOREPLY_RESULT, kReplySucceeded},
    };
    CReplyThread thread;
    // Addresses are noted before ownership moves to the thread; they are compared with the answers
    // later to show that the same object came back and not a copy.
    std::vector<ReplyRequest*> sent;
    int n = 0;
    for (const auto& row : rows) {
        // Numbers the texts "reply 0" to "reply 4", so that an answer and a form body can be
        // matched to their row.
        auto request = MakeRequest(row.host, "reply " + std::to_string(n++));
        sent.push_back(request.get());
        ASSERT_TRUE(thread.PostRequest(row.message, std::move(request), &writer));
    }
    // Waits for failures as well as successes: a refused request is answered too, so five rows
    // give five messages.
    ASSERT_TRUE(sink->WaitForCount(std::size(rows), std::chrono::seconds(30)));
    std::vector<Message> answers = sink->TakeAll();
    ASSERT_EQ(answers.size(), std::size(rows));
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(answers[i].id, rows[i].expectedId);
        // The writer passed to PostRequest comes back as lParam, which tells the receiver whose
        // request was answered.
        EXPECT_EQ(answers[i].lParam, reinterpret_cast<intptr_t>(&writer));
        ReplyRequest* request = answers[i].Payload<ReplyRequest>();
        ASSERT_EQ(request, sent[i]);
        EXPECT_EQ(request->strResult, rows[i].expectedResult);
        EXPECT_EQ(request->strReplyText, "reply " + std::to_string(i));
        // A message text accompanies success only; for a failed row strMessage must be empty.
        EXPECT_EQ(request->strMessage.empty(), rows[i].expectedResult != kReplySucceeded);
    }
    // Only the two known-site requests reached the forum: a page fetch and a form each, in order.
    const auto posts = forum.Log("/post.php");
    ASSERT_EQ(posts.size(), 2u);
    // "post_body=" has 10 characters, "reply" 5 and "%20" 3, so the first 18 are alike in both
    // forms and character 18 is the row number: 0 for the first row, 4 for the last.
    EXPECT_EQ(posts[0].strBody.substr(0, 18), "post_body=reply%20");
    EXPECT_EQ(posts[0].strBody.substr(18, 1), "0");
    EXPECT_EQ(posts[1].strBody.substr(18, 1), "4");
    EXPECT_EQ(forum.Requests(), 4);

    // Stopping is final for posting: a later request is turned down at once with false, not
    // queued.
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.PostRequest(WM_REPLY_POST, MakeRequest(forum.BaseUrl(), "late"), &writer));
}

TEST_F(ReplyThreadTest, WithoutItsThreadsTheObjectPostsNothing)
{
    ReplySiteTable sites;
    sites.strMainForum = forum.BaseUrl();
    SetReplySites(sites);
    // Lifts the refusal on whichever way the test ends; it is a process-wide setting and would
    // otherwise keep later tests from starting these threads.
    struct LetThreadsStart
    {
        ~LetThreadsStart() { SetThreadStartRefusal({}); }
    } letThreadsStart;
    // Either of its two threads missing: the object is made, stays stopped, takes nothing, and
    // its destruction does not wait.
    for (const char* refused : {kReplyThreadName, kReplyPictureThreadName}) {
        SCOPED_TRACE(refused);
        // Refuses the one named thread and lets the other start, so the object has to cope with
        // being half started.
        SetThreadStartRefusal([refused](std::string_view purpose) { return purpose == refused; });
        CReplyThread thread;
        // The refusal matters only while the constructor runs. Lifting it here shows that the
        // object does not try again later.
        SetThreadStartRefusal({});
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_FALSE(thread.PostRequest(WM_REPLY_POST, MakeRequest(forum.BaseUrl(), "lost"), &writer));
        bool answered = false;
        thread.RequestCheckCodePicture(forum.BaseUrl() + kTopicPath, [&](const std::string&) { answered = true; });
        // Stopping before the check makes sure that no callback is still on its way when the flag
        // is read.
        thread.Stop();
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(sink->Count(), 0u);
    EXPECT_EQ(forum.Requests(), 0);
}

// Runs the same stall twice, once with the client given in the request and once with none, because
// Stop has to break off the transfer in both cases.
TEST_F(ReplyThreadTest, StopEndsAStalledPostAtOnceWhateverItsClient)
{
    ReplySiteTable sites;
    sites.strMainForum = forum.BaseUrl();
    SetReplySites(sites);
    // The page fetch comes before the form, so a stall here holds the reply before anything has
    // been posted.
    Json::Value stalled = Route(kTopicPath, "GET", 200, std::string(5000, 'x'));
    stalled["stall_after"] = 10;
    stalled["stall"] = 15;
    ASSERT_TRUE(SetRoutes(forum, {stalled, Route("/other.html", "GET", 200, "fine")}));
    for (const bool siteClient : {true, false}) {
        SCOPED_TRACE(siteClient ? "the site's client" : "a client of the poster's own");
        // Without this the second round would find the first round's page request in the log and
        // call Stop before its own request had arrived.
        ASSERT_TRUE(forum.ClearLog());
        CReplyThread thread;
        auto request = MakeRequest(forum.BaseUrl(), "reply");
        if (!siteClient)
            request->pClient = nullptr;
        ReplyRequest* sent = request.get();
        ASSERT_TRUE(thread.PostRequest(WM_REPLY_POST, std::move(request), &writer));
        // Stop has to meet a request already under way. Polling the log for up to 10 seconds
        // proves that the fetch reached the forum, where a fixed sleep could be too short.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (forum.Log(kTopicPath).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(forum.Log(kTopicPath).empty());

        const auto start = std::chrono::steady_clock::now();
        thread.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        auto answers = sink->TakeAll();
        // A broken-off request is not lost: it still comes back once, with its own record and a
        // result other than success.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].id, WM_REPLY_RESULT);
        EXPECT_EQ(answers[0].Payload<ReplyRequest>(), sent);
        EXPECT_NE(sent->strResult, kReplySucceeded);
        // The site's client, which the reader threads share, is not cancelled with the thread.
        EXPECT_TRUE(client.Get("/other.html", {}));
    }
}

TEST_F(ReplyThreadTest, EachSitePrefixChoosesItsEngine)
{
    // No routes at all: only where the reply is sent matters here, not whether it succeeds.
    ASSERT_TRUE(SetRoutes(forum, {}));
    const struct
    {
        // The table is filled by position, one prefix per row. The second row also sets the last
        // entry to the same address.
        ReplySiteTable sites;
        const char* expectedPath;
    } rows[] = {
        {{forum.BaseUrl(), "", "", "", "", ""}, "/rapid_reply.php"},
        {{"", forum.BaseUrl(), "", "", "", forum.BaseUrl()}, "/new/Publicforum/content_submit.asp"},
        {{"", "", forum.BaseUrl(), "", "", ""}, "/dwdzh/topic/replySub.jsp"},
        {{"", "", "", forum.BaseUrl(), "", ""}, kTopicPath},
    };
    CReplyThread thread;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expectedPath);
        ASSERT_TRUE(forum.ClearLog());
        // The table is changed while the thread runs, but before the request is posted and after
        // the earlier one was answered, so no request sees half of two rows.
        SetReplySites(row.sites);
        // Messages are left in the sink, so the count grows from row to row and the wait is for
        // one more than before.
        const size_t before = sink->Count();
        ASSERT_TRUE(thread.PostRequest(WM_REPLY_POST, MakeRequest(forum.BaseUrl(), "hello"), &writer));
        ASSERT_TRUE(sink->WaitForCount(before + 1, std::chrono::seconds(30)));
        bool posted = false;
        // An engine may fetch pages before it posts, so the whole log is searched for a POST to
        // the expected path.
        for (const LoggedRequest& logged : forum.Log())
            posted = posted || (logged.strMethod == "POST" && logged.strPath == row.expectedPath);
        EXPECT_TRUE(posted);
    }
}

// ------------------------------------------------------------------------------------------------

namespace {

// The bytes 1 and 2 show that the picture is stored as binary. There is no zero byte, so a plain C
// string holds it whole, and the "p" after the second escape is no hex digit and ends it.
constexpr const char* kPicture = "GIF89a\x01\x02picture-bytes";

} // namespace

TEST_F(ReplyThreadTest, CheckCodePictureGoesToTheUsersOwnFolder)
{
    ReplySiteTable sites;
    sites.strVipForum = forum.BaseUrl();
    SetReplySites(sites);
    Json::Value picture = Route("/Start/CheckCode.aspx", "GET", 200, kPicture);
    picture["query"] = "CodeType=Post";
    // Replaces the "gbk" that Route sets: latin-1 sends one byte for one character, as a picture
    // needs.
    picture["encoding"] = "latin-1";
    ASSERT_TRUE(SetRoutes(forum, {picture}));
    // Put into the default share, not into the fixture's client, so finding it in the request
    // below shows that the picture is fetched with the shared cookies.
    ASSERT_TRUE(W3Share::Default().AddCookie(W3Cookie{"picsess", "p1", "127.0.0.1"}));
    const std::string topic = forum.BaseUrl() + "/ViewTopic.aspx?URL=abc";

    CReplyThread thread;
    // Logged out: nothing is fetched.
    EXPECT_EQ(thread.GetCheckCodePicture(topic), "");
    EXPECT_EQ(forum.Requests(), 0);

    std::string domain;
    // Seeing the topic address is what marks the site as logged in; the domain is an output that
    // this test does not use.
    cookies.CheckLoginState(topic, domain);
    const std::string first = thread.GetCheckCodePicture(topic);
    const std::string second = thread.GetCheckCodePicture(topic);
    ASSERT_FALSE(first.empty());
    // Two fetches of the same topic must give two names, so that a newer picture does not
    // overwrite one still on show.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.ends_with(".gif"));
    const std::filesystem::path folder = std::filesystem::path(home.Path()) / "checkcode";
    EXPECT_EQ(CReplyThread::CheckCodeFolder(), folder);
    // A file that cannot be read counts as empty and fails the comparison with a readable message.
    EXPECT_EQ(ReadFileBytes(folder / first).value_or(""), kPicture);
    EXPECT_TRUE(std::filesystem::exists(folder / second));
    struct stat info = {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits. 0700 leaves the folder open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const auto log = forum.Log();
    // Two fetches, two requests: the call made while logged out added none, and the second was not
    // served from the first.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].strRequestLine, "GET /Start/CheckCode.aspx?CodeType=Post HTTP/1.1");
    EXPECT_EQ(log[0].Header("Referer"), "");
    EXPECT_EQ(log[0].Header("User-Agent"), "Mozilla/4.0 (compatible; )");
    EXPECT_NE(log[0].Header("Cookie").find("picsess=p1"), std::string::npos);

    // Off the caller's thread, answered through the callback.
    std::promise<std::string> answer;
    thread.RequestCheckCodePicture(topic, [&](const std::string& name) { answer.set_value(name); });
    // The callback may already have run by now; the promise keeps the value, so taking the future
    // late loses nothing.
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const std::string third = future.get();
    EXPECT_FALSE(third.empty());
    EXPECT_TRUE(std::filesystem::exists(folder / third));
}

TEST_F(ReplyThreadTest, CheckCodePictureRefusals)
{
    ReplySiteTable sites;
    sites.strVipForum = forum.BaseUrl();
    SetReplySites(sites);
    ASSERT_TRUE(SetRoutes(forum, {}));
    FakeForum other;
    std::string domain;
    cookies.CheckLoginState(forum.BaseUrl() + "/", domain);
    // Logged in at both sites, so the first address is turned down for its site and not for a
    // missing login.
    cookies.CheckLoginState(other.BaseUrl() + "/", domain);
    CReplyThread thread;
    const std::string rows[] = {
        other.BaseUrl() + "/ViewTopic.aspx?URL=abc", // another site
        forum.BaseUrl() + "/showtopic.aspx?URL=abc", // not a topic view
        forum.BaseUrl() + "/ViewTopic.aspx?URL=abc", // the forum answers 404
    };
    for (const std::string& address : rows) {
        SCOPED_TRACE(address);
        EXPECT_EQ(thread.GetCheckCodePicture(address), "");
    }
    // Only the last address leads to a request. The first two are turned down before anything is
    // sent.
    EXPECT_EQ(forum.Requests(), 1);
    const std::filesystem::path folder = std::filesystem::path(home.Path()) / "checkcode";
    // A failed fetch may leave the folder behind, but no file in it.
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}
