/*
 * Drives W3Client against FakeForum, a scripted HTTP server on the local machine, and checks both
 * what the client reports and what the server logged. A test usually gives the forum its routes,
 * sends a request, then compares status, headers and body with the log. Answers are read either
 * from the client itself or from a handle owned by the caller, and several tests check that the
 * two do not disturb each other. Cancel, timeout and pool tests run requests on other threads, so
 * the main thread can measure or interrupt them. The tables for URL splitting, URL resolving and
 * default limits need no server.
 */
#include "W3Client.h"

#include "Charset.h"
#include "FakeForum.h"
#include "W3Share.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace palaver;
using palaver::test::FakeForum;
using palaver::test::LoggedRequest;
using palaver::test::TempDir;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

namespace {

// Waits until pred holds or the deadline passes.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    // A steady clock keeps the limit right even when the system time is changed during a wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline, so a condition that became true during the final 10 ms
    // sleep still counts. With a limit of zero this is the single check made.
    return pred();
}

// Drains the answer the client keeps for itself, the one left by Get, Request or PostForm. A Read
// of 0 bytes ends the loop, so an empty body and a missing answer both give an empty string.
std::string ReadAll(W3Client& client)
{
    std::string out;
    char buffer[1024];
    while (size_t n = client.Read(buffer, sizeof buffer))
        out.append(buffer, n);
    return out;
}

// The same for an answer held by the caller. The buffer is small against the bodies tested:
// 3000000 bytes take at least 4286 reads of 700, so each read has to go on where the last one
// stopped.
std::string ReadAll(W3Request* handle)
{
    std::string out;
    char buffer[700];
    while (size_t n = W3Client::ReadOnHandle(buffer, sizeof buffer, handle))
        out.append(buffer, n);
    return out;
}

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system pick a free one. The socket is never put
    // into listening, and after the close a connection to that port is refused.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads this as the room available and writes back the size used, so it must be
    // set before the call.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Gives a test a running forum and a client already connected to it. The client holds a pointer to
// the share, so the share is declared before it: members are built in order and destroyed in
// reverse, which keeps the share alive for the client's whole life.
class W3ClientFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests need not
        // check the server or the connection again.
        ASSERT_TRUE(forum.Running());
        // The agent text given here is what the header comparisons below expect as User-Agent.
        ASSERT_TRUE(client.ConnectUrl(forum.BaseUrl() + "/", {}, {}, "PalaverTest/1.0"));
    }

    // Returns the one request logged for a path and records a failure when there are none or
    // several. The path is given without its query: "/list.php" finds "/list.php?fid=2&page=1". A
    // test that asks for the same path twice has to call ClearLog in between.
    LoggedRequest OnlyLogged(const std::string& path)
    {
        const auto log = forum.Log(path);
        EXPECT_EQ(log.size(), 1u) << path;
        // An ASSERT cannot be used in a function that returns a value, so the check above lets the
        // code go on. The empty request keeps front() off an empty list.
        return log.empty() ? LoggedRequest{} : log.front();
    }

    FakeForum forum;
    W3Share share; // each test its own jar and pool
    W3Client client{&share};
};

} // namespace

TEST(SplitUrlParts, Table)
{
    struct Row
    {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        unsigned port;
        const char* user;
        const char* password;
        const char* path;
    };
    // Without a scheme the URL counts as http, without a port it gets the scheme's (80, 443 or
    // 21), and without a path it gets "/". Scheme and host keep their case, yet "HTTPS" still
    // leads to port 443. User and password part at the first colon, so "u:p:q" gives user "u" and
    // password "p:q". A fragment is dropped, and a colon with no digits after it means the default
    // port.
    const Row rows[] = {
        {"www.a.com/bbs/x", true, "http", "www.a.com", 80, "", "", "/bbs/x"},
        {"https://a.com", true, "https", "a.com", 443, "", "", "/"},
        {"a.com:8080/x", true, "http", "a.com", 8080, "", "", "/x"},
        {"ftp://f.org/pub/f.zip", true, "ftp", "f.org", 21, "", "", "/pub/f.zip"},
        {"http://u:p@a.com/x", true, "http", "a.com", 80, "u", "p", "/x"},
        {"http://u@a.com:81", true, "http", "a.com", 81, "u", "", "/"},
        {"http://u:p:q@a.com/", true, "http", "a.com", 80, "u", "p:q", "/"},
        // An at sign after the host is part of the path or query, never a user.
        {"http://a.com/login?next=me:pw@evil.com/", true, "http", "a.com", 80, "", "", "/login?next=me:pw@evil.com/"},
        {"http://a.com?x=u@b.com", true, "http", "a.com", 80, "", "", "/?x=u@b.com"},
        {"a.com/p/u@b.com:99/x", true, "http", "a.com", 80, "", "", "/p/u@b.com:99/x"},
        {"http://a.com/page#top", true, "http", "a.com", 80, "", "", "/page"},
        {"http://a.com:/x", true, "http", "a.com", 80, "", "", "/x"},
        {"HTTPS://A.com/x", true, "HTTPS", "A.com", 443, "", "", "/x"},
        {"http://[::1]:8081/x", true, "http", "[::1]", 8081, "", "", "/x"},
        // A colon in the path does not make a scheme.
        {"a.com/a:/b", true, "http", "a.com", 80, "", "", "/a:/b"},
        {"http://a.com:abc/", false, "", "", 0, "", "", ""},
        {"http://a.com:0/", false, "", "", 0, "", "", ""},
        {"http://a.com:65536/", false, "", "", 0, "", "", ""},
        {"http://a.com:-1/", false, "", "", 0, "", "", ""},
        {"http:///x", false, "", "", 0, "", "", ""},
        {"", false, "", "", 0, "", "", ""},
    };
    for (const Row& r : rows) {
        // Adds the row's URL to a failure message, since the rows share the same assertion lines.
        SCOPED_TRACE(r.url);
        UrlParts parts;
        ASSERT_EQ(SplitUrlParts(r.url, parts), r.ok);
        // A refused URL promises nothing about the contents of parts, so the empty texts and the
        // zero port in those rows are not compared.
        if (!r.ok)
            continue;
        EXPECT_EQ(parts.strScheme, r.scheme);
        EXPECT_EQ(parts.strHost, r.host);
        EXPECT_EQ(parts.nPort, r.port);
        EXPECT_EQ(parts.strUser, r.user);
        EXPECT_EQ(parts.strPassword, r.password);
        EXPECT_EQ(parts.strPath, r.path);
    }
}

TEST(ResolveUrl, Table)
{
    // Relative paths start from the directory of the base: for "../x?y=1" on "/bbs/sub/list.html"
    // the file name goes first, then one step up from "/bbs/sub/" gives "/bbs/x?y=1". A URL
    // starting with "//" takes just the scheme from the base.
    const struct
    {
        const char* url;
        const char* base;
        const char* expected;
    } rows[] = {
        {"page2.html", "http://a.com/bbs/list.html", "http://a.com/bbs/page2.html"},
        {"/top.html", "http://a.com/bbs/list.html", "http://a.com/top.html"},
        {"../x?y=1", "http://a.com/bbs/sub/list.html", "http://a.com/bbs/x?y=1"},
        {"//b.com/p", "https://a.com/", "https://b.com/p"},
        {"http://c.com/q", "http://a.com/", "http://c.com/q"},
        {"x", "not a url", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.url) + " on " + r.base);
        std::string url = r.url;
        // Rewrites its first argument in place. When the base cannot be parsed the result is
        // empty, not the relative text that was passed in.
        ResolveUrl(url, r.base);
        EXPECT_EQ(url, r.expected);
    }
}

TEST(W3ClientConnect, ServiceCredentialsAndPort)
{
    W3Share share;
    // One client goes through the whole table, so the order of the rows matters: the row without a
    // user follows bob's, and the refused rows follow connections that succeeded.
    W3Client client(&share);
    struct Row
    {
        const char* url;
        bool ok;
        int service;
        unsigned port;
        const char* user;
    };
    const Row rows[] = {
        {"https://a.com/x", true, kServiceHttps, 443, ""},
        {"http://bob:pw@a.com/x", true, kServiceHttp, 80, "bob"},
        // The user of the previous connection does not carry over.
        {"http://a.com/x", true, kServiceHttp, 80, ""},
        {"ftp://f.org/", true, kServiceFtp, 21, ""},
        {"a.com:8080/x", true, kServiceHttp, 8080, ""},
        {"gopher://a.com/", false, 0, 0, ""},
        {"http://a.com:99999/", false, 0, 0, ""},
        {"http://a.com:8x/", false, 0, 0, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        ASSERT_EQ(client.ConnectUrl(r.url), r.ok);
        // A refused URL also ends the previous connection. The gopher row comes right after a good
        // one, and the client must not go on reporting that it is connected.
        EXPECT_EQ(client.IsConnected(), r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(client.Service(), r.service);
        EXPECT_EQ(client.Port(), r.port);
        EXPECT_EQ(client.UserName(), r.user);
    }
    // Given credentials win over the URL's; a later connection without any has none.
    ASSERT_TRUE(client.ConnectUrl("http://u:p@a.com/", "given", "secret"));
    EXPECT_EQ(client.UserName(), "given");
    // Empty credentials replace the "given" user of the connection before, just as a URL without a
    // user does.
    ASSERT_TRUE(client.Connect("a.com", 0, "", "", kServiceHttp, ""));
    EXPECT_EQ(client.UserName(), "");
    // A host containing a slash is refused, because the rest would end up as part of the path. The
    // next line does the same for a service number outside the known ones.
    EXPECT_FALSE(client.Connect("a.com/evil", 0, "", "", kServiceHttp, ""));
    EXPECT_FALSE(client.Connect("a.com", 0, "", "", 7, ""));
}

TEST_F(W3ClientFixture, GetSendsExactlyTheExpectedRequest)
{
    ASSERT_TRUE(forum.Script(R"({"routes":[{"path":"/list.php","body":"ok"}]})"));
    ASSERT_TRUE(client.Get("/list.php?fid=2&page=1", "http://ref.example/board"));
    const LoggedRequest r = OnlyLogged("/list.php");
    EXPECT_EQ(r.strRequestLine, "GET /list.php?fid=2&page=1 HTTP/1.1");
    // Compared as an ordered list, so an additional header, a missing one or another order fails
    // the test. A new default header in the client has to be added here and in the two POST tests.
    const Headers expected = {{"Host", forum.HostPort()},
                              {"User-Agent", "PalaverTest/1.0"},
                              {"Referer", "http://ref.example/board"},
                              {"Accept", "*/*"}};
    EXPECT_EQ(r.vecHeaders, expected);
    EXPECT_EQ(r.strBody, "");
    EXPECT_EQ(ReadAll(client), "ok");
    // The path keeps its query, exactly as it was passed to Get.
    EXPECT_EQ(client.Path(), "/list.php?fid=2&page=1");
}

TEST_F(W3ClientFixture, FormPostSendsFieldsAsGiven)
{
    // Values are expected to be encoded already. Encoding them again would turn "%E4" into "%25E4"
    // and change what the forum receives.
    const struct
    {
        std::vector<std::pair<std::string, std::string>> fields;
        std::string body;
    } rows[] = {
        {{{"user", "bob"}, {"msg", "%E4%BD%A0+x"}}, "user=bob&msg=%E4%BD%A0+x"},
        {{}, ""},
    };
    ASSERT_TRUE(forum.Script(R"({"routes":[{"path":"/post","method":"POST","body":"done"}]})"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // Both rows post to the same path, and OnlyLogged accepts one entry for it.
        ASSERT_TRUE(forum.ClearLog());
        // Starts the row with no fields, so the second one really posts an empty form.
        client.ClearArguments();
        for (const auto& [k, v] : row.fields)
            client.AddArgument(k, v);
        // The length covers names, values and separators: "user=bob&msg=%E4%BD%A0+x" is 8 + 1 + 15
        // = 24 bytes, and no fields give 0.
        EXPECT_EQ(client.GetArgumentsLength(), row.body.size());
        ASSERT_TRUE(client.Request("/post", kRequestPostForm, ""));
        const LoggedRequest r = OnlyLogged("/post");
        EXPECT_EQ(r.strRequestLine, "POST /post HTTP/1.1");
        // An empty form still states its type and a Content-Length of 0.
        const Headers expected = {{"Host", forum.HostPort()},
                                  {"User-Agent", "PalaverTest/1.0"},
                                  {"Accept", "*/*"},
                                  {"Content-Type", "application/x-www-form-urlencoded"},
                                  {"Content-Length", std::to_string(row.body.size())}};
        EXPECT_EQ(r.vecHeaders, expected);
        EXPECT_EQ(r.strBody, row.body);
        EXPECT_EQ(client.QueryStatus(), 2);
    }
}

TEST_F(W3ClientFixture, MultipartPostBody)
{
    TempDir dir;
    const std::string file = dir / "pic.bin";
    // The explicit length of 8 keeps the zero byte and the one after it. Built from the literal
    // alone, the string would end after 6 bytes and the test would no longer show that binary
    // files pass unchanged.
    const std::string fileBytes("\x89PNG\r\n\0\x01", 8);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the client reads it.
    std::ofstream(file, std::ios::binary) << fileBytes;
    ASSERT_TRUE(forum.Script(R"({"routes":[{"path":"/up","method":"POST","body":"ok"}]})"));
    client.AddArgument("subject", "Hello");
    // The third argument marks the value as the path of a file to send. The part then carries the
    // last component of the path, "pic.bin", without the local directory.
    client.AddArgument("upfile", file, true);
    W3RequestHandle handle;
    ASSERT_TRUE(client.RequestOnHandle("/up", &handle, kRequestPostMultipart, ""));
    // The header announces the boundary with two leading dashes of its own. A delimiter line puts
    // two more in front, which makes four here, and the closing one ends with another two.
    const std::string d = "----MULTI-PARTS-FORM-DATA-BOUNDARY";
    const std::string expectedBody = d + "\r\nContent-Disposition: form-data; name=\"subject\"\r\n\r\nHello\r\n" + d +
                                     "\r\nContent-Disposition: form-data; name=\"upfile\"; filename=\"pic.bin\"\r\n\r\n" +
                                     fileBytes + "\r\n" + d + "--\r\n";
    const LoggedRequest r = OnlyLogged("/up");
    const Headers expected = {{"Host", forum.HostPort()},
                              {"User-Agent", "PalaverTest/1.0"},
                              {"Accept", "*/*"},
                              {"Content-Type", "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY"},
                              {"Content-Length", std::to_string(expectedBody.size())}};
    EXPECT_EQ(r.vecHeaders, expected);
    EXPECT_EQ(r.strBody, expectedBody);

    // A file part whose file cannot be read fails the request instead of sending a part without it.
    client.ClearArguments();
    client.AddArgument("upfile", dir / "missing.bin", true);
    EXPECT_FALSE(client.RequestOnHandle("/up", &handle, kRequestPostMultipart, ""));
    // The handle still held the first upload's answer. A failed request clears it, so the caller
    // cannot take the old answer for the new one.
    EXPECT_EQ(handle, nullptr);
}

TEST_F(W3ClientFixture, StatusClasses)
{
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/s200","status":200,"body":"x"},
        {"path":"/s204","status":204},
        {"path":"/s301","status":301},
        {"path":"/s404","status":404},
        {"path":"/s500","status":500,"body":"boom"},
        {"path":"/login","method":"POST","status":302,"redirect":"/welcome","set_cookies":["sid=1; Path=/"]}
    ]})"));
    // The class is the first digit of the code, so 204 gives 2 and 302 gives 3. The route for
    // "/s301" has no redirect target, and the client hands back the 301 itself.
    const struct
    {
        const char* path;
        int kind;
        int statusClass;
        long code;
    } rows[] = {
        {"/s200", kRequestGet, 2, 200},  {"/s204", kRequestGet, 2, 204},  {"/s301", kRequestGet, 3, 301},
        {"/s404", kRequestGet, 4, 404},  {"/s500", kRequestGet, 5, 500},  {"/login", kRequestPostForm, 3, 302},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        W3RequestHandle handle;
        // An error status is still an answer: the call succeeds for 404 and 500 too, and the
        // caller has to look at the status. The same request is then repeated through the client's
        // own answer, which must report the same class.
        ASSERT_TRUE(client.RequestOnHandle(r.path, &handle, r.kind, ""));
        EXPECT_EQ(W3Client::QueryStatusOnHandle(handle.get()), r.statusClass);
        EXPECT_EQ(W3Client::QueryStatusCodeOnHandle(handle.get()), r.code);
        ASSERT_TRUE(client.Request(r.path, r.kind, ""));
        EXPECT_EQ(client.QueryStatus(), r.statusClass);
    }
    // The POST's redirect is not followed: its Location stays readable and /welcome is never asked.
    ASSERT_TRUE(client.PostForm("/login", ""));
    // Header names are looked up without regard to case.
    EXPECT_EQ(client.QueryHeader("location"), "/welcome");
    EXPECT_TRUE(forum.Log("/welcome").empty());
    // No answer at all.
    EXPECT_EQ(W3Client::QueryStatusOnHandle(nullptr), 404);
}

TEST(W3ClientRefused, RefusedConnectionGives404)
{
    W3Share share;
    W3Client client(&share);
    // Connecting succeeds although nothing listens on the port, because it does not contact the
    // server. The refusal shows up with the first request.
    ASSERT_TRUE(client.ConnectUrl("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"));
    EXPECT_FALSE(client.Get("/", ""));
    EXPECT_EQ(client.QueryStatus(), 404);
    EXPECT_FALSE(client.LastError().empty());
    char buffer[16];
    EXPECT_EQ(client.Read(buffer, sizeof buffer), 0u);
    // Starts with a request object in the handle, so the null check below proves that the failure
    // cleared it and not that it was empty all along.
    W3RequestHandle handle = std::make_unique<W3Request>();
    EXPECT_FALSE(client.RequestOnHandle("/", &handle, kRequestGet, ""));
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(W3Client::QueryStatusOnHandle(handle.get()), 404);
}

TEST_F(W3ClientFixture, GetFollowsRedirectsAndKeepsFinalHeaders)
{
    // Two hops, "/old" to "/mid" to "/new", with a marker header on the middle and the last answer
    // to tell whose headers are kept.
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/old","status":301,"redirect":"/mid"},
        {"path":"/mid","redirect":"/new?x=1","headers":[["X-Hop","mid"]]},
        {"path":"/new","body":"arrived","headers":[["X-Page","new"]]}
    ]})"));
    W3RequestHandle handle;
    ASSERT_TRUE(client.GetOnHandle("/old", handle, ""));
    EXPECT_EQ(handle->StatusCode(), 200);
    EXPECT_EQ(handle->GetHeader("X-Page"), "new");
    EXPECT_FALSE(handle->HasHeader("X-Hop"));
    // The effective URL is that of the last hop, including its query. Links in the page have to be
    // resolved against it and not against "/old".
    EXPECT_EQ(handle->EffectiveUrl(), forum.BaseUrl() + "/new?x=1");
    EXPECT_EQ(ReadAll(handle.get()), "arrived");
}

TEST_F(W3ClientFixture, FailedRequestLeavesOwnAnswerAlone)
{
    ASSERT_TRUE(forum.Script(R"({"routes":[{"path":"/a","body":"first"}]})"));
    ASSERT_TRUE(client.Get("/a", ""));
    W3RequestHandle handle;
    // Neither request can be sent: 7 is no known request kind, and a line break in the path would
    // end the request line early and let the rest pass as headers.
    EXPECT_FALSE(client.RequestOnHandle("/x", &handle, 7, ""));
    EXPECT_FALSE(client.RequestOnHandle("/bad\r\npath", &handle, kRequestGet, ""));
    EXPECT_EQ(handle, nullptr);
    // The answer of the earlier Get is still there, with its body unread, because requests on a
    // handle keep their result and their failure apart from the client's own answer.
    EXPECT_EQ(client.QueryStatusCode(), 200);
    EXPECT_EQ(ReadAll(client), "first");
}

TEST_F(W3ClientFixture, BodiesArriveWhole)
{
    // The expected bytes are GBK: seven characters of two bytes, 14 in all, where UTF-8 would take
    // 21. The client must deliver the bytes as sent and leave the charset to its caller.
    const std::string gbk = Utf8ToGbk("论坛首页：欢迎");
    Json::Value script;
    Json::Value gbkRoute;
    gbkRoute["path"] = "/gbk";
    gbkRoute["body"] = "论坛首页：欢迎";
    gbkRoute["encoding"] = "gbk";
    gbkRoute["content_type"] = "text/html; charset=gbk";
    script["routes"].append(gbkRoute);
    // The Script call that follows adds to these routes and does not replace them; the "/gbk" row
    // depends on that.
    ASSERT_TRUE(forum.ScriptJson(script));
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/utf8","body":"中文 UTF-8"},
        {"path":"/big","body_size":3000000},
        {"path":"/cut","body_size":50000,"truncate":1000},
        {"path":"/empty","body":""}
    ]})"));
    const struct
    {
        const char* path;
        bool ok;
        size_t size;
        std::string bytes; // checked when not empty
    } rows[] = {
        {"/gbk", true, gbk.size(), gbk},
        {"/utf8", true, std::string("中文 UTF-8").size(), "中文 UTF-8"},
        {"/big", true, 3000000, ""},
        {"/empty", true, 0, ""},
        // A body shorter than announced fails instead of passing for the whole page.
        {"/cut", false, 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        W3RequestHandle handle;
        // Fatal on a mismatch, because the handle is used right after a success and would be null
        // if the request had failed.
        ASSERT_EQ(client.GetOnHandle(r.path, handle, ""), r.ok);
        if (!r.ok) {
            EXPECT_EQ(handle, nullptr);
            continue;
        }
        const std::string body = ReadAll(handle.get());
        EXPECT_EQ(body.size(), r.size);
        // The "/big" and "/empty" rows list no bytes, so for them the size checked above is the
        // whole test.
        if (!r.bytes.empty()) {
            EXPECT_EQ(body, r.bytes);
        }
    }
    // An answer over the client's limit fails.
    client.SetMaxBodyBytes(100000);
    // The same 3000000 bytes arrived whole a moment ago. With the limit at 100000 the request
    // fails and does not return a shortened page.
    EXPECT_FALSE(client.Get("/big", ""));
    EXPECT_EQ(client.LastError(), "response too large");
}

TEST_F(W3ClientFixture, ThreadsOnOneClientReadTheirOwnAnswers)
{
    ASSERT_TRUE(forum.Script(R"({"routes":[{"prefix":"/t/","body":"answer for {path}","template":true}]})"));
    constexpr int kThreads = 8;
    constexpr int kGets = 12;
    // Counts good answers and leaves the assertion to the main thread. Every request gets its own
    // handle, since the client's single own answer would be overwritten by the other threads.
    auto worker = [this](const std::string& name) {
        int good = 0;
        for (int i = 0; i < kGets; ++i) {
            const std::string path = "/t/" + name + "/" + std::to_string(i);
            W3RequestHandle handle;
            // The body repeats the path asked for, so an answer that went to the wrong thread is
            // noticed even though its status is fine.
            if (client.RequestOnHandle(path, &handle, kRequestGet, "") &&
                W3Client::QueryStatusOnHandle(handle.get()) == 2 && ReadAll(handle.get()) == "answer for " + path)
                ++good;
        }
        return good;
    };
    // The launch policy forces real threads. With the default one the calls could be deferred and
    // run one after another inside get(), and nothing would be tested at once.
    std::vector<std::future<int>> results;
    for (int t = 0; t < kThreads; ++t)
        results.push_back(std::async(std::launch::async, worker, "thread" + std::to_string(t)));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(results[static_cast<size_t>(t)].get(), kGets) << "thread " << t;
    // Connections are kept and reused by all threads rather than opened per request.
    EXPECT_LE(share.ConnectionsOpened(), static_cast<uint64_t>(kThreads));
    // Guards the upper bound above, which a counter stuck at 0 would also meet. In all, 96
    // requests share between 1 and 8 connections.
    EXPECT_GE(share.ConnectionsOpened(), 1u);
    // The server's own count has to agree with the share's. The 2 belongs to the control calls
    // this test makes, so it depends on which of them come before this line.
    EXPECT_EQ(forum.Connections(), static_cast<int>(share.ConnectionsOpened()) + 2); // + script and stats
}

TEST_F(W3ClientFixture, CookieFromOneClientIsSentByAnother)
{
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/login","set_cookies":["sid=abc123; Path=/", "theme=dark; Path=/other"]},
        {"path":"/board","body":"b"}
    ]})"));
    // Guards the list, since the listener may run on whichever thread is handling an answer.
    std::mutex mutex;
    std::vector<std::string> told;
    share.SetCookieListener([&](const std::string& url, const W3Cookie& c) {
        std::lock_guard lock(mutex);
        told.push_back(c.strName + "=" + c.strValue + " from " + url);
    });
    ASSERT_TRUE(client.Get("/login", ""));

    W3Client other(&share);
    ASSERT_TRUE(other.ConnectUrl(forum.BaseUrl()));
    // Sent from another thread, so the jar has to work across threads as well as across clients.
    auto sent = std::async(std::launch::async, [&] { return other.Get("/board", ""); });
    ASSERT_TRUE(sent.get());
    // The theme cookie is valid below "/other" and stays out of a request for "/board".
    EXPECT_EQ(OnlyLogged("/board").Header("Cookie"), "sid=abc123");
    std::lock_guard lock(mutex);
    // The listener hears of both cookies, in the order of the headers and with the URL that set
    // them, whether or not a later request will send them.
    const std::vector<std::string> expected = {"sid=abc123 from " + forum.BaseUrl() + "/login",
                                               "theme=dark from " + forum.BaseUrl() + "/login"};
    EXPECT_EQ(told, expected);

    // A client on another share has its own jar.
    W3Share otherShare;
    W3Client stranger(&otherShare);
    ASSERT_TRUE(stranger.ConnectUrl(forum.BaseUrl()));
    // The other client has already asked for "/board", and OnlyLogged would count that request
    // too.
    ASSERT_TRUE(forum.ClearLog());
    ASSERT_TRUE(stranger.Get("/board", ""));
    EXPECT_EQ(OnlyLogged("/board").Header("Cookie"), "");
}

TEST_F(W3ClientFixture, CancellingAStalledRequestReturnsQuickly)
{
    // Two places to hang: "/stall" stops after part of the body, "/slowstart" before the answer
    // begins. Cancelling has to work in both.
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/stall","body_size":10000,"stall":30,"stall_after":100},
        {"path":"/slowstart","delay":30,"body":"late"}
    ]})"));
    for (const char* path : {"/stall", "/slowstart"}) {
        SCOPED_TRACE(path);
        // Takes back the Cancel of the previous round, without which the second request would be
        // refused before it reached the server.
        client.ResetCancel();
        auto result = std::async(std::launch::async, [&] {
            W3RequestHandle handle;
            return client.GetOnHandle(path, handle, "");
        });
        // Waits until the server has the request. A Cancel sent earlier could hit a request that
        // had not started, and the stalled transfer would go untested.
        ASSERT_TRUE(WaitFor([&] { return !forum.Log(path).empty(); }));
        const auto started = std::chrono::steady_clock::now();
        client.Cancel();
        // One second is far below the 30 the server would hold the answer, so a request that ends
        // in time was ended by Cancel.
        ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
        EXPECT_FALSE(result.get());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
        // Clears the log so the wait for "/slowstart" further down sees the new request and not
        // the one from this loop.
        ASSERT_TRUE(forum.ClearLog());
    }
    // A cancelled client refuses new work until it is reset.
    ASSERT_TRUE(forum.Script(R"({"routes":[{"path":"/quick","body":"q"}]})"));
    EXPECT_FALSE(client.Get("/quick", ""));
    client.ResetCancel();
    EXPECT_TRUE(client.Get("/quick", ""));

    // An owner's stop flag cancels too.
    std::atomic<bool> stop{false};
    // The client watches the flag through this pointer, so the flag has to live as long as
    // requests may look at it.
    client.SetStopFlag(&stop);
    auto result = std::async(std::launch::async, [&] { return client.Get("/slowstart", ""); });
    ASSERT_TRUE(WaitFor([&] { return !forum.Log("/slowstart").empty(); }));
    const auto started = std::chrono::steady_clock::now();
    stop = true;
    ASSERT_EQ(result.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(W3ClientFixture, StalledAnswerTimesOut)
{
    ASSERT_TRUE(forum.Script(R"({"routes":[{"path":"/stall","body_size":1000,"stall":30}]})"));
    W3Timeouts timeouts;
    // The server is silent for 30 seconds. With a window of one second the low-speed rule gives up
    // long before that, which the 5 second bound below confirms.
    timeouts.lowSpeedTime = 1s;
    client.SetTimeouts(timeouts);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Get("/stall", ""));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// A server that drips its answer (a few bytes a second of a 10 MB page) or sends it fast but for
// too long: the transfer ends at the floor or the total limit, the request fails with the client's
// reason, and the next request of the client works. The window of the floor is shortened here; the
// floor itself is the default a forum page gets.
TEST_F(W3ClientFixture, ADrippingServerNeverHoldsATransferPastItsLimits)
{
    // At 2.5 bytes a second the first page would take weeks, and at 2000 the second one 500
    // seconds, so neither can finish within the time allowed here.
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/drip","body_size":10000000,"drip":2.5},
        {"path":"/steady","body_size":1000000,"drip":2000},
        {"path":"/quick","body":"q"}
    ]})"));
    struct Row
    {
        const char* path;
        std::chrono::seconds lowSpeedTime;
        std::chrono::milliseconds total;
    };
    // Each row lets one limit do the work. "/drip" has a 2 second window under the default total,
    // while "/steady" has a total of 2 seconds and a window of 60 that cannot run out first.
    for (const Row& row : {Row{"/drip", 2s, W3Timeouts{}.total}, Row{"/steady", 60s, 2000ms}}) {
        SCOPED_TRACE(row.path);
        W3Timeouts timeouts;
        timeouts.lowSpeedTime = row.lowSpeedTime;
        timeouts.total = row.total;
        client.SetTimeouts(timeouts);
        client.ResetCancel();
        const auto started = std::chrono::steady_clock::now();
        auto result = std::async(std::launch::async, [&] {
            W3RequestHandle handle;
            std::string error;
            // This form of the call returns the reason to its caller, so the check does not depend
            // on the client's shared LastError.
            const bool ok = client.RequestOnHandle(row.path, &handle, kRequestGet, {}, {}, &error);
            return std::make_pair(ok, error);
        });
        const bool ended = result.wait_for(20s) == std::future_status::ready;
        EXPECT_TRUE(ended) << "the transfer goes on";
        // If the limits fail, the transfer is cancelled so that get() below returns and the test
        // reports a failure without hanging.
        if (!ended)
            client.Cancel();
        const auto [ok, error] = result.get();
        EXPECT_FALSE(ok);
        // Both limits report the same text, so a caller cannot tell from it which of the two ended
        // the transfer.
        EXPECT_NE(error.find("Timeout was reached"), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    client.ResetCancel();
    EXPECT_TRUE(client.Get("/quick", ""));
}

// The limits a forum page gets when nobody sets others: bounded, with a floor no dripping server
// stays above by sending a byte now and then.
TEST(W3Timeouts, APageTransferIsBoundedByDefault)
{
    const W3Timeouts page;
    // A drip of 2.5 bytes a second, as in the test above, stays well below this floor.
    EXPECT_GE(page.lowSpeedBytes, 100);
    EXPECT_GT(page.total.count(), 0);
    EXPECT_LE(page.total, 60s);
    // A client built without a share starts with the same total.
    EXPECT_EQ(W3Client().Timeouts().total, page.total);
    const W3Timeouts map = BoardMapTimeouts();
    EXPECT_GT(map.total.count(), 0);
    EXPECT_LE(map.total, 30s);
    // A picture may take as long as a live line needs, within minutes; a reply's form may wait a
    // minute for the forum's answer, on a page's connection limit.
    const W3Timeouts picture = PictureTimeouts();
    EXPECT_EQ(picture.total, 5min);
    EXPECT_EQ(picture.lowSpeedBytes, 1);
    EXPECT_EQ(picture.lowSpeedTime, 60s);
    // The window is kept in whole seconds. Cutting 200 ms down to that would give 0, so a short
    // window is raised to 1 second.
    EXPECT_EQ(PictureTimeouts(200ms).lowSpeedTime, 1s);
    const W3Timeouts reply = ReplyPostTimeouts();
    EXPECT_EQ(reply.connect, page.connect);
    EXPECT_GE(reply.lowSpeedTime, 60s);
    EXPECT_LE(reply.lowSpeedBytes, 1);
    // The total has to exceed the silent wait, or it would cut the forum off before the promised
    // minute is over.
    EXPECT_GT(reply.total, reply.lowSpeedTime);
    EXPECT_LE(reply.total, 120s);
}

// A request that fails says whether it had gone out whole (the server may have acted on it): not
// when nothing listens, yes when the server took it and closed without an answer or went silent.
TEST_F(W3ClientFixture, AFailedRequestSaysWhetherItWentOutWhole)
{
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/drop","drop":true},
        {"path":"/silent","delay":30}
    ]})"));
    // Hides the fixture's client for this test but uses the same share.
    W3Client client(&share);
    ASSERT_TRUE(client.ConnectUrl(forum.BaseUrl()));
    // Short limits for a single call: the silent server is given up after about a second, long
    // before its 30 second delay ends.
    W3Timeouts quick;
    quick.lowSpeedBytes = 1;
    quick.lowSpeedTime = 1s;
    quick.total = 3s;
    // A body of more than 100000 bytes, so "sent whole" means more than a few header lines. The
    // form is passed with the call and not through AddArgument.
    const std::vector<HttpArgument> form = {{"text", std::string(100000, 'x')}};
    for (const char* path : {"/drop", "/silent"}) {
        SCOPED_TRACE(path);
        W3RequestHandle answer;
        W3Failure failure;
        EXPECT_FALSE(client.RequestOnHandle(path, &answer, kRequestPostForm, {}, form, quick, &failure));
        EXPECT_TRUE(failure.bRequestSent) << failure.strError;
        EXPECT_FALSE(failure.strError.empty());
    }
    // Limits given with one call apply to that call and do not replace the client's.
    EXPECT_EQ(client.Timeouts().total, W3Timeouts{}.total) << "the client's own limits stay";

    W3Client dead(&share);
    ASSERT_TRUE(dead.ConnectUrl("http://127.0.0.1:" + std::to_string(ClosedPort())));
    W3RequestHandle answer;
    W3Failure failure;
    EXPECT_FALSE(dead.RequestOnHandle("/x", &answer, kRequestPostForm, {}, form, quick, &failure));
    // The connection was refused before a byte of the form went out, so the caller can post again
    // without risking a double post.
    EXPECT_FALSE(failure.bRequestSent);
}

TEST_F(W3ClientFixture, CredentialsGoOnlyWhereAsked)
{
    // The entries of a sequence answer successive requests: first the 401 with its challenge, then
    // the page.
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/private","sequence":[
            {"status":401,"headers":[["WWW-Authenticate","Basic realm=\"x\""]]},
            {"status":200,"body":"in"}]},
        {"path":"/public","body":"open"}
    ]})"));
    W3Client authed(&share);
    ASSERT_TRUE(authed.ConnectUrl("http://bob:pw@" + forum.HostPort() + "/"));
    // One call makes two requests. The client answers the challenge itself, and the caller sees
    // just the final 200.
    ASSERT_TRUE(authed.Get("/private", ""));
    EXPECT_EQ(authed.QueryStatusCode(), 200);
    const auto log = forum.Log("/private");
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(log.size(), 2u);
    // The first request goes out without the password, which is sent once the server has asked for
    // it.
    EXPECT_EQ(log[0].Header("Authorization"), "");
    EXPECT_EQ(log[1].Header("Authorization"), "Basic Ym9iOnB3"); // bob:pw
    // The next connection without credentials sends none.
    ASSERT_TRUE(authed.ConnectUrl(forum.BaseUrl() + "/"));
    ASSERT_TRUE(authed.Get("/public", ""));
    EXPECT_EQ(OnlyLogged("/public").Header("Authorization"), "");
}

TEST(FakeForumScript, LoadsAScriptFileWithSequencesAndFiles)
{
    TempDir dir;
    // Both files are written by temporary streams that close at the end of their statements,
    // before the forum loads the script. The script names the page without a directory, so it is
    // looked up beside the script.
    std::ofstream(dir / "page.html", std::ios::binary) << "<html>from file</html>";
    std::ofstream(dir / "site.json") << R"({"routes":[
        {"path":"/file","body_file":"page.html"},
        {"path":"/seq","sequence":[{"body":"one"},{"status":500,"body":"two"}]},
        {"path":"/limited","times":1,"body":"first only"}
    ]})";
    FakeForum forum(dir / "site.json");
    ASSERT_TRUE(forum.Running());
    W3Share share;
    W3Client client(&share);
    ASSERT_TRUE(client.ConnectUrl(forum.BaseUrl()));
    // The rows are run in order and depend on it. The sequence gives "one", then "two", and
    // repeats its last entry when it runs out. The "/limited" route serves one request, after
    // which the path is unknown and gets the forum's 404 text.
    const struct
    {
        const char* path;
        long code;
        const char* body;
    } rows[] = {
        {"/file", 200, "<html>from file</html>"}, {"/seq", 200, "one"},         {"/seq", 500, "two"},
        {"/seq", 500, "two"},                     {"/limited", 200, "first only"}, {"/limited", 404, "not found: /limited"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        ASSERT_TRUE(client.Get(r.path, ""));
        EXPECT_EQ(client.QueryStatusCode(), r.code);
        EXPECT_EQ(ReadAll(client), r.body);
    }
}
