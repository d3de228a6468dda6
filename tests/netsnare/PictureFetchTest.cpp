// Downloads for capture against the loopback picture origin: the headers the plug-in adds, the
// site's cookies from the shared jar, and what counts as a usable answer.

#include "PictureFetch.h"

#include "FixtureServer.h"
#include "HttpHeaders.h"
#include "W3Client.h"
#include "W3Share.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace palaver;
using namespace palaver::netsnare;

namespace {

// Fetches a text with a plain client and no extra headers, so that questions to the origin do not
// pass through the fetcher under test. A failed connection or request gives an empty string, the
// same as an empty body.
std::string GetText(const std::string& url)
{
    W3Client client;
    if (!client.ConnectUrl(url) || !client.Get(client.Path(), {}))
        return {};
    std::string body;
    char buffer[1024];
    // Read may return less than a full buffer, so exactly n bytes are appended; 0 ends the loop.
    while (size_t n = client.Read(buffer, sizeof buffer))
        body.append(buffer, n);
    return body;
}

// GoogleTest builds a new fixture object for each test, so the origin with its record of requests,
// the cookie jar and the stop flag all start fresh. A cookie added or a flag set by one test
// cannot reach the next.
class PictureFetch : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without an origin.
    void SetUp() override { ASSERT_TRUE(origin.Running()); }
    // Returns the request headers the origin recorded for a path, so it has to be called after the
    // fetch it asks about.
    std::string Sent(const std::string& path) { return GetText(origin.BaseUrl() + "/headers?path=" + path); }

    test::FixtureServer origin{"netsnare_origin.py"};
    W3Share share;
    // Atomic because one test sets it from a second thread while Fetch is using it on the test's
    // own thread.
    std::atomic<bool> stop{false};
};

} // namespace

TEST(PictureFetchRules, AddedRequestHeadersAsATable)
{
    const std::string ua = "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";
    struct Row
    {
        const char* url;
        const char* referer; // null: no headers at all
    } rows[] = {
        {"http://Pic.Example.com/a/b.jpg", "Referer: http://pic.example.com"},
        {"https://s.example.org:8443/x.png?size=2", "Referer: http://s.example.org"},
        {"http://host/dir/", nullptr},
        {"http://host/view.php?img=1", nullptr},
        {"http://host/page.html", nullptr},
        {"http://host/app.js", nullptr},
        {"http://host/x.jsp", nullptr},
        {"http://host/x.asp", nullptr},
        {"http://user:pw@host/x.png", "Referer: http://"},
    };
    for (const auto& row : rows) {
        const auto headers = AddedRequestHeaders(row.url);
        if (!row.referer) {
            EXPECT_TRUE(headers.empty()) << row.url;
            continue;
        }
        // Fatal, because the next lines index both elements.
        ASSERT_EQ(headers.size(), 2u) << row.url;
        EXPECT_EQ(headers[0], ua) << row.url;
        EXPECT_EQ(headers[1], row.referer) << row.url;
    }
}

TEST(PictureFetchRules, BrowserGivesARefererOnlyFromAnHttpDocument)
{
    // The initiator's scheme decides, compared without regard to case; for an https initiator the
    // target's scheme counts as well. "null" is how browsers write an opaque origin.
    const struct
    {
        const char* initiator;
        const char* url;
        bool gives;
    } rows[] = {
        {"http://forum.example", "http://pic.example/a.jpg", true},
        {"HTTP://forum.example", "https://pic.example/a.jpg", true},
        {"https://forum.example", "https://pic.example/a.jpg", true},
        {"https://forum.example", "http://pic.example/a.jpg", false}, // left out going down to http
        {"palaver://cache", "http://pic.example/a.jpg", false},
        {"file:///home/u/page.html", "http://pic.example/a.jpg", false},
        {"null", "http://pic.example/a.jpg", false},
        {"", "http://pic.example/a.jpg", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BrowserGivesReferer(row.initiator, row.url), row.gives) << row.initiator << " -> " << row.url;
}

TEST_F(PictureFetch, PictureComesWithTheAddedHeadersAndTheSitesCookies)
{
    W3Cookie cookie;
    cookie.strName = "sid";
    cookie.strValue = "logged-in";
    cookie.strDomain = "127.0.0.1";
    // The cookie must be in the jar before the fetch, and its domain must be the loopback host for
    // it to be sent.
    ASSERT_TRUE(share.AddCookie(cookie));
    W3PictureFetcher fetcher(&share);
    const FetchResult got = fetcher.Fetch(origin.BaseUrl() + "/img/a-12x3.png", stop);
    ASSERT_TRUE(got.bComplete);
    EXPECT_EQ(got.nStatus, 200);
    // The hex escape ends at "P", which is no hex digit, so this is the byte 89 followed by "PNG".
    EXPECT_EQ(got.strBody.substr(0, 4), "\x89PNG");
    EXPECT_EQ(ContentTypeOf(got.strHeaders), "image/png") << got.strHeaders;
    EXPECT_NE(got.strHeaders.find("X-Origin: loopback\r\n"), std::string::npos) << got.strHeaders;

    const std::string sent = Sent("/img/a-12x3.png");
    EXPECT_NE(sent.find("User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Referer: http://127.0.0.1\n"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Cookie: sid=logged-in\n"), std::string::npos) << sent;
}

TEST_F(PictureFetch, PageAddressesGetNoAddedHeaders)
{
    W3PictureFetcher fetcher(&share);
    const FetchResult got = fetcher.Fetch(origin.BaseUrl() + "/missing/view.php?x=1", stop);
    // An error page that arrives whole is still complete: bComplete speaks of the transfer,
    // nStatus of the answer. A caller has to look at both.
    EXPECT_TRUE(got.bComplete);
    EXPECT_EQ(got.nStatus, 404);
    const std::string sent = Sent("/missing/view.php");
    EXPECT_EQ(sent.find("MSIE"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Referer"), std::string::npos) << sent;
}

TEST_F(PictureFetch, RedirectIsFollowedAndOnlyTheFinalAnswerCounts)
{
    W3PictureFetcher fetcher(&share);
    const FetchResult got = fetcher.Fetch(origin.BaseUrl() + "/moved/r-7x2.png", stop);
    ASSERT_TRUE(got.bComplete);
    EXPECT_EQ(got.nStatus, 200);
    // A Location line here would mean that headers of the redirect were mixed into those of the
    // final answer.
    EXPECT_EQ(got.strHeaders.find("Location"), std::string::npos) << got.strHeaders;
    EXPECT_EQ(got.strBody.substr(0, 4), "\x89PNG");
}

TEST_F(PictureFetch, CutOffAnswerIsNotComplete)
{
    W3PictureFetcher fetcher(&share);
    const FetchResult got = fetcher.Fetch(origin.BaseUrl() + "/cut/c-40x40.png", stop);
    EXPECT_FALSE(got.bComplete);
    // The part that did arrive is not handed out, so half a picture cannot be mistaken for a whole
    // one.
    EXPECT_TRUE(got.strBody.empty());
}

TEST_F(PictureFetch, StopFlagEndsAStalledDownloadPromptly)
{
    W3PictureFetcher fetcher(&share);
    // Fetch blocks this thread, so the flag has to be raised from another one.
    std::thread setter([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // let the answer begin
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const FetchResult got = fetcher.Fetch(origin.BaseUrl() + "/stall/s.png", stop);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the checks and with no ASSERT in between: an early return would destroy a
    // joinable thread, which ends the program.
    setter.join();
    EXPECT_FALSE(got.bComplete);
    EXPECT_LT(took, std::chrono::seconds(5));
}
