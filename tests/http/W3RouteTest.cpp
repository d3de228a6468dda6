// Whole addresses where a path is expected: a client requests an address of its own server as that
// address and refuses one of another server; W3Route carries either through the right client.

#include "W3Route.h"

#include "FakeForum.h"
#include "W3Share.h"

#include <atomic>
#include <gtest/gtest.h>

using namespace palaver;
using palaver::test::FakeForum;

namespace {

// Each test starts two fake forums and one client connected to the first of them, then judges a
// request by what the two servers logged rather than by the client's word alone. The rows of a
// test share these servers, so the logs are emptied before each row and every expectation covers
// that row's traffic only. A refusal shows as a false result with both logs still empty.
class WholeAddresses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(forum.Running());
        ASSERT_TRUE(other.Running());
        ASSERT_TRUE(client.ConnectUrl(forum.BaseUrl() + "/classic", {}, {}, "PalaverTest/1.0"));
    }
    void ClearLogs()
    {
        forum.ClearLog();
        other.ClearLog();
    }
    // "GET /x HTTP/1.1" lines of both servers, the forum's first.
    std::vector<std::string> Lines(FakeForum& server)
    {
        std::vector<std::string> lines;
        for (const auto& r : server.Log())
            lines.push_back(r.strRequestLine);
        return lines;
    }

    FakeForum forum;
    FakeForum other;
    // Declared before the client, which is given its address: members are built in this order and
    // destroyed in reverse, so the share outlives the client.
    W3Share share;
    W3Client client{&share};
};

} // namespace

TEST_F(WholeAddresses, ClientRequestsItsOwnServersAddressAndRefusesAnothers)
{
    const std::string port = std::to_string(forum.Port());
    const struct
    {
        std::string text;
        int kind;
        std::string line; // "" for a refused request
    } rows[] = {
        {forum.BaseUrl() + "/t/2.html?a=1&b=2", kRequestGet, "GET /t/2.html?a=1&b=2 HTTP/1.1"},
        {"HTTP://127.0.0.1:" + port + "/t/3.html", kRequestGet, "GET /t/3.html HTTP/1.1"},
        {forum.BaseUrl(), kRequestGet, "GET / HTTP/1.1"},
        {forum.BaseUrl() + "/t/4.html#post-9", kRequestGet, "GET /t/4.html HTTP/1.1"},
        {forum.BaseUrl() + "/reply.php", kRequestPostForm, "POST /reply.php HTTP/1.1"},
        {"/t/5.html?from=http://elsewhere/", kRequestGet, "GET /t/5.html?from=http://elsewhere/ HTTP/1.1"},
        {other.BaseUrl() + "/t/2.html", kRequestGet, ""},
        {"https://127.0.0.1:" + port + "/t/2.html", kRequestGet, ""},
        {"http://localhost:" + port + "/t/2.html", kRequestGet, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        ClearLogs();
        W3RequestHandle answer;
        EXPECT_EQ(client.RequestOnHandle(row.text, &answer, row.kind), !row.line.empty());
        // Compared before the plain Request below, which would add a second line for an accepted
        // row.
        EXPECT_EQ(Lines(forum), row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line});
        EXPECT_TRUE(Lines(other).empty());
        EXPECT_EQ(client.Request(row.text, row.kind), !row.line.empty());
    }
    EXPECT_TRUE(client.Serves("http://127.0.0.1:" + port + "/x"));
    // A bare path is not counted as served, although requesting one succeeds, as the "/t/5.html"
    // row shows.
    EXPECT_FALSE(client.Serves("/x"));
    EXPECT_FALSE(client.Serves(other.BaseUrl() + "/x"));
}

TEST_F(WholeAddresses, RouteTakesTheClientOfTheServerTheRequestBelongsTo)
{
    const std::string site = forum.BaseUrl() + "/classic";
    // The given client is always connected to the forum; the site column says where a bare path
    // belongs. The site's own path is not put in front: "t-2.html" under "/classic" becomes
    // "/t-2.html", and "/t-6.html" under "/board" stays as it is.
    const struct
    {
        const char* name;
        bool withClient;
        std::string site;
        std::string text;
        bool toOther;   // the request reaches the other server
        std::string path;
        bool own;       // through the route's temporary client
    } rows[] = {
        {"path of the client's site", true, site, "/classic/t-2.html", false, "/classic/t-2.html", false},
        {"path without its slash", true, site, "t-2.html", false, "/t-2.html", false},
        {"whole address of the client's server", true, site, forum.BaseUrl() + "/t-3.html?p=2", false,
         "/t-3.html?p=2", false},
        {"whole address of another server", true, site, other.BaseUrl() + "/t-4.html", true, "/t-4.html", true},
        {"no client", false, site, "/t-5.html", false, "/t-5.html", true},
        {"path of another site than the client's", true, other.BaseUrl() + "/board", "/t-6.html", true, "/t-6.html",
         true},
        {"path of no named site", true, "", "/t-7.html", false, "/t-7.html", false},
    };
    // The cookie names a host without a port, so it is expected at both servers.
    ASSERT_TRUE(share.AddCookie(W3Cookie{"sid", "reader", "127.0.0.1"}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClearLogs();
        W3Route route;
        ASSERT_TRUE(route.Use(row.withClient ? &client : nullptr, row.site, row.text, "PalaverTest/1.0"));
        EXPECT_EQ(route.IsOwnClient(), row.own);
        EXPECT_EQ(route.Path(), row.path);
        W3RequestHandle answer;
        EXPECT_TRUE(route.Client()->RequestOnHandle(route.Path(), &answer, kRequestGet));
        FakeForum& reached = row.toOther ? other : forum;
        const auto log = reached.Log();
        ASSERT_EQ(log.size(), 1u);
        // The logged path has no query: "/t-3.html?p=2" is cut at index 9 to "/t-3.html". Without
        // a "?", find gives npos and substr keeps the whole path.
        EXPECT_EQ(log[0].strPath, row.path.substr(0, row.path.find('?')));
        EXPECT_EQ(log[0].Header("User-Agent"), "PalaverTest/1.0");
        // A temporary client of a given one shares its cookie jar.
        if (row.withClient) {
            EXPECT_EQ(log[0].Header("Cookie"), "sid=reader");
        }
        EXPECT_TRUE((row.toOther ? forum : other).Log().empty());
    }

    W3Route route;
    // No route results from a scheme other than the web's, even with a client at hand, nor from a
    // bare path when there is neither a client nor a usable site address.
    EXPECT_FALSE(route.Use(&client, site, "ftp://127.0.0.1/file", "a"));
    EXPECT_FALSE(route.Use(nullptr, "", "/t.html", "a"));
    EXPECT_FALSE(route.Use(nullptr, "not an address", "/t.html", "a"));

    // The temporary client stops with the given one.
    std::atomic<bool> stop{true};
    client.SetStopFlag(&stop);
    // Choosing the route still succeeds with the flag already raised; it is the request that
    // fails.
    ASSERT_TRUE(route.Use(&client, site, other.BaseUrl() + "/t.html", "a"));
    ASSERT_TRUE(route.IsOwnClient());
    W3RequestHandle answer;
    EXPECT_FALSE(route.Client()->RequestOnHandle(route.Path(), &answer, kRequestGet));
    // The flag is a local variable while the client belongs to the fixture and outlives it, so the
    // pointer is taken back before the body ends.
    client.SetStopFlag(nullptr);
}
