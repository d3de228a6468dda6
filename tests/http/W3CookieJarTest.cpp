/*
 * Checks which cookies the jar of W3Share keeps, hands out for a URL and reads from a Set-Cookie
 * header. Most tests work on the share directly, with cookies built by hand and results compared
 * as sorted "name=value" texts. The last one sends requests through W3Client and reads the Cookie
 * header from FakeForum's log, which shows the shared jar and the client's own cookies coming
 * together.
 */
#include "W3Share.h"

#include "FakeForum.h"
#include "W3Client.h"

#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>

using namespace palaver;
using palaver::test::FakeForum;

namespace {

// Sorting makes the comparisons independent of the order in which the jar returns its cookies, so
// expected lists must be written in sorted order too.
std::vector<std::string> Names(const std::vector<W3Cookie>& cookies)
{
    std::vector<std::string> names;
    for (const W3Cookie& c : cookies)
        names.push_back(c.strName + "=" + c.strValue);
    std::sort(names.begin(), names.end());
    return names;
}

// The defaults describe a session cookie for one exact host and all its paths: an expiry of 0
// means it has no end date.
W3Cookie Make(const std::string& name, const std::string& value, const std::string& domain,
              const std::string& path = "/", bool hostOnly = true, bool secure = false, int64_t expires = 0)
{
    W3Cookie c;
    c.strName = name;
    c.strValue = value;
    c.strDomain = domain;
    c.strPath = path;
    c.bHostOnly = hostOnly;
    c.bSecure = secure;
    c.nExpires = expires;
    return c;
}

} // namespace

TEST(W3CookieJar, CookiesForUrlFollowDomainPathSecureAndExpiry)
{
    W3Share share;
    const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 3600;
    ASSERT_TRUE(share.AddCookie(Make("host", "1", "bbs.a.com")));
    ASSERT_TRUE(share.AddCookie(Make("wide", "2", "a.com", "/", false)));
    ASSERT_TRUE(share.AddCookie(Make("forum", "3", "bbs.a.com", "/forum")));
    ASSERT_TRUE(share.AddCookie(Make("sec", "4", "bbs.a.com", "/", true, true, later)));
    ASSERT_TRUE(share.AddCookie(Make("other", "5", "b.com")));
    // A path matches whole segments: "/forum" covers "/forum/list" but not "/forumx". A domain
    // matches at a dot, so xa.com gets nothing although it ends in "a.com". Hosts are compared
    // without regard to case, and the secure cookie appears for https alone.
    const struct
    {
        const char* url;
        std::vector<std::string> expected;
    } rows[] = {
        {"http://bbs.a.com/", {"host=1", "wide=2"}},
        {"http://BBS.A.com/forum/list", {"forum=3", "host=1", "wide=2"}},
        {"http://bbs.a.com/forumx", {"host=1", "wide=2"}},
        {"https://bbs.a.com/forum", {"forum=3", "host=1", "sec=4", "wide=2"}},
        {"http://www.a.com/", {"wide=2"}},
        {"http://a.com/", {"wide=2"}},
        {"http://xa.com/", {}},
        {"http://b.com/", {"other=5"}},
        {"not a url", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(Names(share.CookiesForUrl(r.url)), r.expected);
    }
}

TEST(W3CookieJar, AddReplaceRemoveAndRefuse)
{
    W3Share share;
    ASSERT_TRUE(share.AddCookie(Make("sid", "old", "a.com")));
    ASSERT_TRUE(share.AddCookie(Make("sid", "new", "a.com")));
    // Name, domain and path identify a cookie. The second one has the same three, so it replaces
    // the first and the jar does not hold both.
    EXPECT_EQ(Names(share.CookiesForUrl("http://a.com/")), std::vector<std::string>{"sid=new"});
    // The path has to match as well; with another one nothing is removed. The domain is compared
    // without regard to case, as the next line shows.
    EXPECT_FALSE(share.RemoveCookie("sid", "a.com", "/elsewhere"));
    EXPECT_TRUE(share.RemoveCookie("sid", "A.COM", "/"));
    EXPECT_TRUE(share.CookiesForUrl("http://a.com/").empty());
    EXPECT_FALSE(share.RemoveCookie("sid", "a.com", "/"));

    // Texts that would break the jar's lines or a Cookie header are refused.
    EXPECT_FALSE(share.AddCookie(Make("", "v", "a.com")));
    EXPECT_FALSE(share.AddCookie(Make("n", "v", "")));
    EXPECT_FALSE(share.AddCookie(Make("n\tx", "v", "a.com")));
    EXPECT_FALSE(share.AddCookie(Make("n", "v\nSet-Cookie: x=1", "a.com")));
    // A semicolon separates cookies in the header, so "a;b" would reach the server as two pieces.
    EXPECT_FALSE(share.AddCookie(Make("n", "a;b", "a.com")));
    EXPECT_TRUE(share.AllCookies().empty());

    // An expired cookie is taken and gone at once.
    ASSERT_TRUE(share.AddCookie(Make("gone", "1", "a.com", "/", true, false, 1000)));
    // The expiry of 1000 is in seconds since 1970, long past. AddCookie still reports success,
    // since the cookie itself is well formed.
    EXPECT_TRUE(share.AllCookies().empty());
    ASSERT_TRUE(share.AddCookie(Make("x", "1", "a.com")));
    share.ClearCookies();
    EXPECT_TRUE(share.AllCookies().empty());
}

TEST(W3CookieJar, ParseSetCookie)
{
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Name and value part at the first "=" and lose the blanks around them, so "k = v=w " gives
    // "k" and "v=w". A Domain attribute loses its leading dot, is put in lower case and makes the
    // cookie valid for subdomains. A path that does not start with "/" is replaced by "/".
    const struct
    {
        const char* header;
        bool ok;
        const char* name;
        const char* value;
        const char* domain;
        const char* path;
        bool hostOnly;
        bool secure;
        bool httpOnly;
        int expiry; // 0 session, 1 past, 2 future
    } rows[] = {
        {"sid=abc", true, "sid", "abc", "bbs.a.com", "/", true, false, false, 0},
        {"sid=abc; Domain=.A.com; Path=/forum; Secure; HttpOnly", true, "sid", "abc", "a.com", "/forum", false, true, true, 0},
        {"k = v=w ; max-age=600", true, "k", "v=w", "bbs.a.com", "/", true, false, false, 2},
        {"k=v; Max-Age=0", true, "k", "v", "bbs.a.com", "/", true, false, false, 1},
        {"k=v; expires=Thu, 01 Jan 1970 00:00:01 GMT", true, "k", "v", "bbs.a.com", "/", true, false, false, 1},
        {"k=v; expires=Fri, 01 Jan 2100 00:00:00 GMT", true, "k", "v", "bbs.a.com", "/", true, false, false, 2},
        {"k=v; path=relative", true, "k", "v", "bbs.a.com", "/", true, false, false, 0},
        {"=v", false, "", "", "", "", true, false, false, 0},
        {"novalue", false, "", "", "", "", true, false, false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.header);
        W3Cookie c;
        // The host stands in when the header names no domain. It is passed in mixed case and
        // expected back as "bbs.a.com".
        ASSERT_EQ(ParseSetCookie(r.header, "BBS.a.com", c), r.ok);
        if (!r.ok)
            continue;
        EXPECT_EQ(c.strName, r.name);
        EXPECT_EQ(c.strValue, r.value);
        EXPECT_EQ(c.strDomain, r.domain);
        EXPECT_EQ(c.strPath, r.path);
        EXPECT_EQ(c.bHostOnly, r.hostOnly);
        EXPECT_EQ(c.bSecure, r.secure);
        EXPECT_EQ(c.bHttpOnly, r.httpOnly);
        // A cookie that has run out must not end up with 0, which would make it a session cookie.
        // "Max-Age=0" therefore needs a past time that is not zero.
        const int expiry = c.nExpires == 0 ? 0 : c.nExpires <= now ? 1 : 2;
        EXPECT_EQ(expiry, r.expiry);
    }
}

TEST(W3CookieJar, JarCookiesAndClientCookiesAreSent)
{
    FakeForum forum;
    ASSERT_TRUE(forum.Running());
    // The prefix "/" answers any path, so the test can choose its paths by cookie rules alone.
    ASSERT_TRUE(forum.Script(R"({"routes":[{"prefix":"/","body":"x"}]})"));
    W3Share share;
    // As the browser bridge would hand over a cookie from the browser.
    ASSERT_TRUE(share.AddCookie(Make("fromBrowser", "yes", "127.0.0.1")));
    // The domain has no port, although the forum runs on one: cookies are matched by host and
    // path.
    ASSERT_TRUE(share.AddCookie(Make("deeper", "1", "127.0.0.1", "/forum")));
    W3Client client(&share);
    ASSERT_TRUE(client.ConnectUrl(forum.BaseUrl()));
    client.AddCookie("own", "1");
    // Setting the name again replaces the value, so "own=2" is sent once and "own=1" not at all.
    client.AddCookie("own", "2");
    ASSERT_TRUE(client.Get("/forum/list", ""));
    ASSERT_TRUE(client.Get("/top", ""));
    const auto log = forum.Log();
    ASSERT_EQ(log.size(), 2u);
    // Splits a Cookie header at "; " and sorts the pieces, because the order of jar and client
    // cookies is not part of the test. The last piece has no separator after it and takes the rest
    // of the text.
    const auto cookieSet = [](std::string header) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < header.size()) {
            size_t end = header.find("; ", start);
            parts.push_back(header.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
        std::sort(parts.begin(), parts.end());
        return parts;
    };
    // Both requests carry the client's own cookie, while "deeper" goes just to the path below
    // "/forum".
    EXPECT_EQ(cookieSet(log[0].Header("Cookie")), (std::vector<std::string>{"deeper=1", "fromBrowser=yes", "own=2"}));
    EXPECT_EQ(cookieSet(log[1].Header("Cookie")), (std::vector<std::string>{"fromBrowser=yes", "own=2"}));
    // Removing a cookie stops it being sent.
    ASSERT_TRUE(share.RemoveCookie("fromBrowser", "127.0.0.1", "/"));
    ASSERT_TRUE(forum.ClearLog());
    ASSERT_TRUE(client.Get("/top", ""));
    // Removing a cookie from the share leaves the one set on the client in place.
    EXPECT_EQ(forum.Log().at(0).Header("Cookie"), "own=2");
}
