// The feedback-site sign-on addresses against a loopback fake of the site: signed out, signed on
// with a fresh check code, values percent-encoded, failures and time-outs never reusing an old code,
// the request off the caller's thread, and the digest of the user name.

#include "FeedbackSignOn.h"

#include "CookieSetting.h"
#include "FakeForum.h"
#include "FixtureServer.h"
#include "TextUtil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <chrono>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <json/value.h>
#include <thread>

namespace palaver {
namespace {

using namespace std::chrono_literals;

// The login cookie's field that holds the user id (a deployment value of this form).
constexpr const char* kField = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The service that hands out check codes, as one script entry. The query is given in its wire
// form, already percent-encoded, and a delay is written only when there is one.
Json::Value GuidRoute(const std::string& query, int status, const std::string& body, double delay = 0)
{
    Json::Value route;
    route["path"] = "/Api/ApiGuid.aspx";
    route["query"] = query;
    route["status"] = status;
    route["body"] = body;
    route["encoding"] = "gbk";
    route["content_type"] = "text/plain";
    if (delay > 0)
        route["delay"] = delay;
    return route;
}

// Holds the fake site, the login state and a configuration pointing at the fake. Tests adjust the
// configuration first and then make the CFeedbackSignOn from it.
class FeedbackSignOnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(site.Running());
        config.strBaseUrl = site.BaseUrl();
        config.strCookieField = kField;
        // A default for tests in which the site answers; those about lateness set their own limit.
        config.timeout = 2000ms;
    }

    bool Routes(const std::vector<Json::Value>& routes)
    {
        Json::Value script;
        script["replace"] = true;
        script["routes"] = Json::Value(Json::arrayValue);
        for (const Json::Value& route : routes)
            script["routes"].append(route);
        // Clears the log after the new routes are in place, so each test counts its own requests
        // only.
        return site.ScriptJson(script) && site.ClearLog();
    }

    // The browser has logged the user in at the site: its cookie and the user name are known.
    void LogIn(const std::string& uin, const std::string& userName)
    {
        std::string domain;
        // For user 42 the cookie value is the field name, "=42" and then "&nick=x". The second
        // field is there so that the id has to be cut at the "&" and not taken up to the end.
        const std::string cookie = std::string(CFeedbackSignOn::kLoginCookie) + "=" + kField + "=" + uin + "&nick=x";
        cookies.CheckLoginStateEx(site.BaseUrl() + "/", cookie, domain);
        cookies.SetUserName(site.BaseUrl() + "/", userName);
    }

    // The expected address. The values are inserted as they are, so the caller passes them
    // percent-encoded; an empty code leaves the address ending in "checkCode=".
    std::string SignOn(const std::string& uin, const std::string& digest, const std::string& code) const
    {
        return site.BaseUrl() + "/Api/ApiLoginCheck.aspx?subjectId=672&uin=" + uin + "&account=" + digest +
               "&checkCode=" + code;
    }

    test::FakeForum site;
    CCookieSetting cookies;
    FeedbackSiteConfig config;
};

TEST_F(FeedbackSignOnTest, SignedOutOpensTheTopicPageWithoutAnyRequest)
{
    // The route would answer if it were asked, so the empty log below shows that a user who is
    // signed out causes no request, not that one failed.
    ASSERT_TRUE(Routes({GuidRoute("uin=", 200, "unused")}));
    CFeedbackSignOn client(config, &cookies);
    EXPECT_EQ(client.GetSignOnAddress("672"), site.BaseUrl() + "/Detail.aspx?subjectID=672");
    EXPECT_TRUE(site.Log().empty());
}

TEST_F(FeedbackSignOnTest, SignedInGoesThroughTheCheckWithAFreshCodeAndEncodedValues)
{
    // In the second row the space becomes %20, the slash %2f and the Chinese character its GBK
    // bytes D6 D0. The answer loses its outer blank and line end before "&", "=" and "#" are
    // encoded. The empty user name still yields a digest, that of no bytes.
    const struct
    {
        const char* name;
        std::string uin;
        std::string userName;
        std::string wireUin;  // as sent
        std::string answer;   // the GUID service's body
        std::string wireCode; // as sent
        std::string digest;
    } rows[] = {
        {"plain", "10086", "张三", "10086", "7d1e-44c2", "7d1e-44c2", "894152fff4f97e8fb2b8f304c5c56ebb"},
        {"values that would break the address", "1 2/中", "", "1%202%2f%d6%d0", " a&b=c#d\r\n", "a%26b%3dc%23d",
         "d41d8cd98f00b204e9800998ecf8427e"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Routes({GuidRoute("uin=" + row.wireUin, 200, row.answer)}));
        // Logging in again replaces the user of the row before, since the cookie setting is shared
        // by the rows.
        LogIn(row.uin, row.userName);
        CFeedbackSignOn client(config, &cookies);
        EXPECT_EQ(client.GetSignOnAddress("672"), SignOn(row.wireUin, row.digest, row.wireCode));
        const auto log = site.Log();
        // One sign-on asks the service exactly once.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].strRequestLine, "GET /Api/ApiGuid.aspx?uin=" + row.wireUin + " HTTP/1.1");
        EXPECT_EQ(log[0].Header("User-Agent"), "Mozilla/4.0 (compatible; )");
        EXPECT_EQ(log[0].Header("Referer"), "");
    }
}

TEST_F(FeedbackSignOnTest, AFailedOrLateCheckCodeIsNeverReplacedByAnOldOne)
{
    LogIn("42", "user");
    const std::string digest = CFeedbackSignOn::Md5Hex("user");
    // Short, so that the late row does not hold up the test; it has to be set before the client is
    // made.
    config.timeout = 700ms;
    CFeedbackSignOn client(config, &cookies);
    ASSERT_TRUE(Routes({GuidRoute("uin=42", 200, "first-code")}));
    // A success comes first on purpose: it gives the client a code that it could wrongly offer
    // again in the rows below.
    EXPECT_EQ(client.GetSignOnAddress("672"), SignOn("42", digest, "first-code"));

    // The row without a route stands for a site that is gone. It has to come last, because the
    // fake is shut down for it and cannot take routes again.
    const struct
    {
        const char* name;
        Json::Value route;
    } rows[] = {
        {"server error", GuidRoute("uin=42", 500, "error page")},
        {"no answer in time", GuidRoute("uin=42", 200, "late-code", 5)},
        {"nobody listening", Json::Value()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.route.isNull()) {
            site.Exchange("POST", "/__shutdown", "");
        } else {
            ASSERT_TRUE(Routes({row.route}));
        }
        const auto start = std::chrono::steady_clock::now();
        // A failed check still yields the sign-on address, only with an empty code; "first-code"
        // must not turn up again.
        EXPECT_EQ(client.GetSignOnAddress("672"), SignOn("42", digest, ""));
        // Far above the 700 ms limit, to leave room for a slow machine, yet low enough to notice a
        // request that waits without one.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "the request keeps its time limit";
    }
}

TEST_F(FeedbackSignOnTest, TheAddressIsBuiltOffTheCallersThreadAndStopEndsAWaitingRequest)
{
    LogIn("7", "someone");
    ASSERT_TRUE(Routes({GuidRoute("uin=7", 200, "code-7")}));
    CFeedbackSignOn client(config, &cookies);
    // The thread id is taken inside the callback, the only place where it tells who ran it.
    std::promise<std::pair<std::string, std::thread::id>> answer;
    client.RequestSignOnAddress("672", [&](const std::string& address) {
        answer.set_value({address, std::this_thread::get_id()});
    });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const auto [address, thread] = future.get();
    EXPECT_EQ(address, SignOn("7", CFeedbackSignOn::Md5Hex("someone"), "code-7"));
    EXPECT_NE(thread, std::this_thread::get_id());

    // A site that does not answer: stopping does not wait for the time limit, and nobody is called.
    ASSERT_TRUE(Routes({GuidRoute("uin=7", 200, "never", 30)}));
    // A limit of 60 seconds against the 5 allowed below: if destruction merely waited for the
    // time-out, the test would fail.
    config.timeout = 60000ms;
    auto slow = std::make_unique<CFeedbackSignOn>(config, &cookies);
    bool called = false;
    slow->RequestSignOnAddress("672", [&](const std::string&) { called = true; });
    // Up to 200 rounds of 20 ms, about 4 seconds, until the site has the request. Destroying the
    // client earlier would not test a request in progress.
    for (int i = 0; i < 200 && site.Log().empty(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(site.Log().empty());
    const auto start = std::chrono::steady_clock::now();
    slow.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Read after the object is gone, so it covers the destruction as well as the time before it.
    EXPECT_FALSE(called);
}

TEST_F(FeedbackSignOnTest, AWindowGetsTheAddressOnItsOwnThreadAndNotAfterItIsGone)
{
    int argc = 1;
    // Qt keeps references to argc and argv, so they are declared before the application and
    // outlive it.
    char name[] = "feedback-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LogIn("8", "eight");
    // The delay leaves time to destroy the window below between the arrival of a request and its
    // answer.
    ASSERT_TRUE(Routes({GuidRoute("uin=8", 200, "code-8", 0.3)}));
    CFeedbackSignOn client(config, &cookies);
    std::vector<std::pair<std::string, std::thread::id>> answers;
    // Held by pointer so that the test can end the window's life in the middle of a request.
    auto window = std::make_unique<QObject>();
    client.RequestSignOnAddress("672", window.get(), [&](const std::string& address) {
        answers.emplace_back(address, std::this_thread::get_id());
    });
    QDeadlineTimer deadline(10s);
    // The answer reaches the window through the event loop, so the test has to process events
    // itself; merely sleeping would never deliver it.
    while (answers.empty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, SignOn("8", CFeedbackSignOn::Md5Hex("eight"), "code-8"));
    EXPECT_EQ(answers[0].second, std::this_thread::get_id());

    // The window closes while the site is still answering: its handler never runs. A request of
    // another window, handled after it, tells when it is over.
    client.RequestSignOnAddress("672", window.get(), [&](const std::string& address) {
        answers.emplace_back(address, std::this_thread::get_id());
    });
    deadline = QDeadlineTimer(10s);
    // The first request is still in the log, so two entries mean that the second has arrived and
    // is being answered.
    while (site.Log().size() < 2 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(site.Log().size(), 2u);
    // From here on the handler has no receiver. It captures only locals of this test, so a wrong
    // call would show up as a second answer and not as a crash.
    window.reset();
    QObject other;
    bool otherAnswered = false;
    client.RequestSignOnAddress("672", &other, [&](const std::string&) { otherAnswered = true; });
    deadline = QDeadlineTimer(10s);
    while (!otherAnswered && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(otherAnswered);
    // Still the one answer from before the window was closed.
    EXPECT_EQ(answers.size(), 1u);
}

// The first two texts have the same bytes in GBK and UTF-8, so only the Chinese name shows which
// encoding is hashed.
TEST(FeedbackSignOn, TheDigestIsTheMd5OfTheNamesGbkBytesInLowerCaseHex)
{
    const struct
    {
        std::string text;
        std::string digest;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"张三", "894152fff4f97e8fb2b8f304c5c56ebb"}, // of D5 C5 C8 FD, not of the UTF-8 bytes
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(CFeedbackSignOn::Md5Hex(row.text), row.digest);
    }
    // The free function of the same name gives another digest for this name, so it cannot be used
    // for the account value.
    EXPECT_NE(CFeedbackSignOn::Md5Hex("张三"), Md5Hex("张三"));
}

TEST(FeedbackSignOn, TheSiteComesFromConfigurationAndWithoutOneNothingIsOpened)
{
    test::TempDir dir;
    const std::string ini = dir / "feedback_site.ini";
    // The stream is a temporary: it is closed at the end of this statement, so the file is
    // complete before it is loaded.
    std::ofstream(ini) << "[FeedbackSite]\nBaseUrl = http://feedback.example.test/ \nCookieField=" << kField
                       << "\nTimeoutMs=2500\n";
    FeedbackSiteConfig config;
    ASSERT_TRUE(LoadFeedbackSiteConfig(ini, config));
    // Both the blanks around the value and the final slash are gone, since the paths added later
    // start with a slash of their own.
    EXPECT_EQ(config.strBaseUrl, "http://feedback.example.test");
    EXPECT_EQ(config.strCookieField, kField);
    EXPECT_EQ(config.timeout, 2500ms);
    // A missing file is reported by the result and not replaced by defaults that look like a
    // success.
    EXPECT_FALSE(LoadFeedbackSiteConfig(dir / "missing.ini", config));

    CCookieSetting cookies;
    // In order: nothing, no scheme, a path after the host, and a scheme other than HTTP.
    for (const char* base : {"", "feedback.example.test", "http://feedback.example.test/path", "ftp://x.test"}) {
        SCOPED_TRACE(base);
        FeedbackSiteConfig bad;
        bad.strBaseUrl = base;
        CFeedbackSignOn client(bad, &cookies);
        // Nobody is logged in here, which with a usable site would give the topic page. The empty
        // result therefore comes from the address of the site.
        EXPECT_EQ(client.GetSignOnAddress("672"), "");
    }
}

} // namespace
} // namespace palaver
