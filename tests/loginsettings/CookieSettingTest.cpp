#include "CookieSetting.h"

#include "Charset.h"
#include "FileUtil.h"
#include "FixtureServer.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

using namespace palaver;
using palaver::test::TempDir;

namespace {

// A settings file as a site maintainer writes it (GBK, with comments, odd spacing and mistakes).
std::string SettingText()
{
    std::string text;
    text += "# forum login marks\n";
    text += "   # an indented comment\r\n";
    text += "login a.com.cn login.php\n";
    text += "login a.com.cn logging.php?action=login\n";
    text += "success a.com.cn welcome\n";
    text += "login b.com\n";                         // two fields: skipped
    text += "login c.com mark extra fields\n";       // four or more: the third counts
    text += "LOGIN c.com upper\n";                   // kinds are case-sensitive
    text += "success c.com first\n";
    text += "success c.com second\n";                // the later line wins
    text += "logout c.com logout.php\n";
    text += "usertag c.com 用户名\n";
    text += "pswtag c.com pwd\n";
    text += "success d.com welcome#top\n";           // "#" inside a line is data
    text += "\tsuccess    E.COM    spaced   \n";     // runs of spaces, tab and case of the key
    // This line has 612 characters before its line feed. The next one checks that the reader finds
    // the start of a line again after skipping it.
    text += "login f.com " + std::string(600, 'x') + "\n"; // too long: skipped
    text += "logout f.com bye.php\n";                // still read after the long line
    text += "unknown g.com x\n";
    text += "\n";
    text += "logout h.com out.php";                  // no final line feed
    // The literals are UTF-8 but the file is GBK. The getters are expected to return UTF-8 again,
    // as the usertag of c.com shows.
    return Utf8ToGbk(text);
}

} // namespace

TEST(CCookieSetting, FileTable)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "Cookie.setting", SettingText()));
    CCookieSetting setting(dir / "Cookie.setting");
    // Login marks add up in file order, while a later success line replaces the earlier one. c.com
    // has only "mark" because LOGIN in capitals is not a known kind, and b.com has nothing because
    // its line lacks the third field.
    const struct
    {
        const char* domain;
        std::vector<std::string> login;
        const char* success;
        const char* logout;
        const char* usertag;
        const char* pswtag;
    } rows[] = {
        {"a.com.cn", {"login.php", "logging.php?action=login"}, "welcome", "", "", ""},
        {"b.com", {}, "", "", "", ""},
        {"c.com", {"mark"}, "second", "logout.php", "用户名", "pwd"},
        {"d.com", {}, "welcome#top", "", "", ""},
        {"e.com", {}, "spaced", "", "", ""},
        {"f.com", {}, "", "bye.php", "", ""},
        {"g.com", {}, "", "", "", ""},
        {"h.com", {}, "", "out.php", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.domain);
        EXPECT_EQ(setting.GetLoginMarks(r.domain), r.login);
        EXPECT_EQ(setting.GetSuccessMark(r.domain), r.success);
        EXPECT_EQ(setting.GetLogoutMark(r.domain), r.logout);
        // This getter is given a whole address and the others a bare domain; both must lead to the
        // same entry.
        EXPECT_EQ(setting.GetUserTag("http://www." + std::string(r.domain) + "/"), r.usertag);
        EXPECT_EQ(setting.GetPswTag(r.domain), r.pswtag);
    }
    // A missing file leaves every table empty.
    CCookieSetting empty(dir / "missing.setting");
    EXPECT_TRUE(empty.GetLoginMarks("a.com.cn").empty());
    // The constructor accepts a missing file silently; LoadFile reports it by returning false.
    EXPECT_FALSE(empty.LoadFile(dir / "missing.setting"));
}

TEST(CCookieSetting, DomainAndPathOfAddresses)
{
    // The domain is the last two labels of the host in lower case, or three under com.cn: w.x.y.z
    // gives y.z, bbs.a.com.cn gives a.com.cn. A port stays, a user and password are dropped, and
    // an IP address is kept whole. A host of one label, or an address without a scheme, gives an
    // empty domain. The path loses its leading slash but keeps its case and query, and "blank"
    // stands for no path.
    const struct
    {
        const char* url;
        const char* domain;
        const char* path;
    } rows[] = {
        {"http://x.y.z/", "y.z", "blank"},
        {"http://w.x.y.z/a/b", "y.z", "a/b"},
        {"http://x.y.z:8080/p?q=1", "y.z:8080", "p?q=1"},
        {"http://bbs.a.com.cn/forum", "a.com.cn", "forum"},
        {"http://www.b.com.cn/", "b.com.cn", "blank"},
        {"https://BBS.Example.COM/Topic", "example.com", "Topic"},
        {"http://user:pw@www.a.com/x", "a.com", "x"},
        {"http://www.a.com?r=http://b.c.com/", "a.com", "?r=http://b.c.com/"},
        {"http://127.0.0.1:8000/x", "127.0.0.1:8000", "x"},
        {"http://com.cn/", "com.cn", "blank"},
        {"http://www.a.com", "a.com", "blank"},
        {"http://localhost/x", "", "x"},
        {"www.a.com/x", "", "blank"},
        {"", "", "blank"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        EXPECT_EQ(CCookieSetting::GetDomain(r.url), r.domain);
        std::string domain, path;
        CCookieSetting::SplitUrl(r.url, domain, path);
        EXPECT_EQ(domain, r.domain);
        EXPECT_EQ(path, r.path);
    }
}

TEST(CCookieSetting, LoginStateFollowsNavigations)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "Cookie.setting", SettingText()));
    CCookieSetting setting(dir / "Cookie.setting");
    // State 1 is a login, 2 a logout and 0 no change. The rows run in order on one object:
    // list.php is still logged in only because second.php came before it, and first.php changes
    // nothing because "second" replaced that mark in the file.
    const struct
    {
        const char* url;
        int state;
        const char* domain;
        bool loggedInAfter;
    } rows[] = {
        {"http://bbs.c.com/index.php", 0, "c.com", false},
        {"http://bbs.c.com/first.php", 0, "c.com", false},
        {"http://bbs.c.com/second.php?uid=1", 1, "c.com", true},
        {"http://bbs.c.com/list.php", 0, "c.com", true},
        {"http://bbs.c.com/logout.php?x=1", 2, "c.com", false},
        // A site without a success mark counts as logged in after its first checked navigation.
        {"http://www.z.com/anything", 1, "z.com", true},
        // Two sites under one public suffix stay apart.
        {"http://bbs.a.com.cn/welcome.php", 1, "a.com.cn", true},
        {"http://www.q.com.cn/index", 1, "q.com.cn", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        std::string domain;
        EXPECT_EQ(setting.CheckLoginState(r.url, domain), r.state);
        EXPECT_EQ(domain, r.domain);
        std::string again;
        // Asked after CheckLoginState, since that call is what moves the state.
        EXPECT_EQ(setting.IsLoggedIn(r.url, again), r.loggedInAfter);
        EXPECT_EQ(again, r.domain);
    }
    std::string domain;
    // A site without a success mark is not logged in until a navigation of it has been checked.
    EXPECT_FALSE(setting.IsLoggedIn("http://never.seen.com/", domain));

    // A page is a login page when its address contains one of its own domain's marks, at any depth
    // of the path. An address without a domain has no marks to match.
    const struct
    {
        const char* url;
        bool login;
    } pages[] = {
        {"http://bbs.a.com.cn/logging.php?action=login", true},
        {"http://www.a.com.cn/member/login.php", true},
        {"http://bbs.a.com.cn/index.php", false},
        {"http://bbs.c.com/login.php", false},   // c.com's mark is "mark"
        {"http://bbs.c.com/mark", true},
        {"http://", false},
        {"login.php", false},
    };
    for (const auto& p : pages)
        EXPECT_EQ(setting.IsLoginPage(p.url), p.login) << p.url;
}

TEST(CCookieSetting, CapturedCookiesAndUserNames)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "Cookie.setting", SettingText()));
    CCookieSetting setting(dir / "Cookie.setting");
    std::string domain;
    // The navigation logs in and its cookies are stored in the same call. Each pair is split at
    // its first "=", so b holds "x=2&y=3".
    EXPECT_EQ(setting.CheckLoginStateEx("http://bbs.c.com/second.php?a=1", "a=1; b=x=2&y=3", domain), 1);
    EXPECT_EQ(domain, "c.com");
    // Fields are found through any host of the domain. An unknown cookie, field or site gives an
    // empty text, as does a cookie without fields.
    const struct
    {
        const char* url;
        const char* cookie;
        const char* field;
        const char* value;
    } fields[] = {
        {"http://bbs.c.com/", "b", "y", "3"},
        {"http://www.c.com/", "b", "x", "2"},
        {"http://bbs.c.com/", "b", "z", ""},
        {"http://bbs.c.com/", "a", "x", ""}, // a is plain
        {"http://bbs.c.com/", "none", "x", ""},
        {"http://bbs.d.com/", "b", "y", ""},
    };
    for (const auto& f : fields) {
        SCOPED_TRACE(std::string(f.url) + " " + f.cookie + " " + f.field);
        EXPECT_EQ(setting.GetCookieField(f.url, f.cookie, f.field), f.value);
    }
    // The size is asserted before the lookups because operator[] on the map would add an entry for
    // a missing name. Type 1 marks a value made of fields, type 0 a plain one.
    auto cookies = setting.GetCookies("c.com");
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies["a"].nType, 0);
    EXPECT_EQ(cookies["a"].strValue, "1");
    EXPECT_EQ(cookies["b"].nType, 1);

    // A later text replaces the cookies it names and keeps the others; an empty text changes nothing.
    EXPECT_EQ(setting.CheckLoginStateEx("http://bbs.c.com/list.php", "b=plain", domain), 0);
    setting.StoreCookies("c.com", "");
    // Fetched again, because the local map is a copy and does not follow later changes.
    cookies = setting.GetCookies("c.com");
    EXPECT_EQ(cookies["b"].nType, 0);
    EXPECT_EQ(cookies["b"].strValue, "plain");
    EXPECT_EQ(cookies["a"].strValue, "1");

    // Leaving the site forgets its cookies before anything else, even those the logout page carries.
    EXPECT_EQ(setting.CheckLoginStateEx("http://bbs.c.com/logout.php", "c=9", domain), 2);
    EXPECT_TRUE(setting.GetCookies("c.com").empty());
    EXPECT_FALSE(setting.IsLoggedIn("http://bbs.c.com/", domain));

    // Both addresses belong to c.com, so the second name replaces the first. RemoveUserName
    // returns how many names it removed: 1, then 0.
    setting.SetUserName("http://bbs.c.com/x", "alice");
    setting.SetUserName("http://www.c.com/y", "bob");
    EXPECT_EQ(setting.GetUserName("c.com"), "bob");
    EXPECT_EQ(setting.GetUserName("d.com"), "");
    EXPECT_EQ(setting.RemoveUserName("c.com"), 1);
    EXPECT_EQ(setting.RemoveUserName("c.com"), 0);
    EXPECT_EQ(setting.GetUserName("c.com"), "");
}

TEST(CCookieSetting, ConcurrentUseFromReaderAndUiThreads)
{
    // With no marks loaded, no navigation here counts as a logout, so the cookies are never
    // cleared during the run.
    CCookieSetting setting;
    // The thread uses the setting by reference, so it must be joined before the setting goes out
    // of scope. Turn 7 stores "b=x=7", whose field x is "7".
    std::thread ui([&] {
        std::string domain;
        for (int i = 0; i < 500; ++i)
            setting.CheckLoginStateEx("http://bbs.c.com/p" + std::to_string(i), "b=x=" + std::to_string(i), domain);
    });
    // How many reads find the cookie depends on how the threads are scheduled, so no exact number
    // is expected.
    int seen = 0;
    for (int i = 0; i < 500; ++i) {
        std::string domain;
        setting.IsLoggedIn("http://bbs.c.com/", domain);
        if (!setting.GetCookieField("http://bbs.c.com/", "b", "x").empty())
            ++seen;
    }
    // The final value is certain only after the join: the last turn has i = 499.
    ui.join();
    EXPECT_EQ(setting.GetCookieField("http://bbs.c.com/", "b", "x"), "499");
    EXPECT_GE(seen, 0);
}

TEST(CCookieSetting, InstanceLoadsTheHomeFolderFile)
{
    TempDir home;
    ASSERT_TRUE(WriteFileAtomic(home / "config/Cookie.setting", Utf8ToGbk("success k.com done\n"), 0644, true));
    const char* old = std::getenv("PALAVERDESK_HOME");
    // Copied before setenv, which may invalidate the text getenv points to. Afterwards old serves
    // only to tell whether the variable was set at all.
    const std::string saved = old ? old : "";
    ::setenv("PALAVERDESK_HOME", home.Path().c_str(), 1);
    // The variable must already be set here, because the first GetInstance call loads
    // config/Cookie.setting from the home folder.
    CCookieSetting* first = CCookieSetting::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CCookieSetting::GetInstance(), first);
    EXPECT_EQ(first->GetSuccessMark("k.com"), "done");
    // Later tests in this process would otherwise get the instance loaded from this temporary
    // folder. The pointer first must not be used after this.
    CCookieSetting::DestroyInstance();
    if (old)
        ::setenv("PALAVERDESK_HOME", saved.c_str(), 1);
    else
        ::unsetenv("PALAVERDESK_HOME");
}

TEST(RegexHelpers, Table)
{
    // Matching ignores case, so "tid" finds "TID". The result is empty when the first group took
    // no part in the match, as with "none", and also when the pattern itself is invalid.
    EXPECT_EQ(RegexFirstCapture("tid=(\\d+)", "view.php?TID=42&x"), "42");
    EXPECT_EQ(RegexFirstCapture("tid=(\\d+)|(none)", "none"), "");
    EXPECT_EQ(RegexFirstCapture("(", "x"), "");
    EXPECT_EQ(RegexFirstCapture("标题：(.+)", "标题：你好"), "你好");

    // The short form drops the scheme, the query and a trailing slash. A topic address needs a url
    // parameter with a value; the case of the names does not matter.
    const struct
    {
        const char* url;
        const char* withoutQuery;
        bool viewTopic;
    } urls[] = {
        {"http://a.com/b/?x=1", "a.com/b", false},
        {"http://a.com/", "a.com", false},
        {"http://a.com/ViewTopic.aspx?URL=abc&x=1", "a.com/ViewTopic.aspx", true},
        {"http://a.com/viewtopic.aspx?url=abc", "a.com/viewtopic.aspx", true},
        {"http://a.com/ViewTopic.aspx?URL=&x=1", "a.com/ViewTopic.aspx", false},
        {"no slashes", "", false},
    };
    for (const auto& u : urls) {
        SCOPED_TRACE(u.url);
        EXPECT_EQ(GetUrlWithoutQuery(u.url), u.withoutQuery);
        EXPECT_EQ(IsViewTopicUrl(u.url), u.viewTopic);
    }

    // Filled beforehand to show that an address with another scheme leaves both outputs untouched.
    std::string site = "unchanged", rest = "unchanged";
    SplitSiteUrl("ftp://a.com/x", site, rest);
    EXPECT_EQ(site + rest, "unchangedunchanged");
    SplitSiteUrl("HTTPS://a.com:81/x/y?z", site, rest);
    EXPECT_EQ(site, "HTTPS://a.com:81");
    EXPECT_EQ(rest, "/x/y?z");

    // A repeated name keeps its last value, an empty value is kept, and the space after a
    // semicolon is optional.
    const auto pairs = ParseCookiePairs("a=1; b=x=2&y=3; a=3;c=");
    EXPECT_EQ(pairs, (std::map<std::string, std::string>{{"a", "3"}, {"b", "x=2&y=3"}, {"c", ""}}));
    std::map<std::string, std::string> fields;
    EXPECT_TRUE(ParseQueryFields(fields, "x=2&y=3"));
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"x", "2"}, {"y", "3"}}));
    // Cleared so that the last check shows that a text without "=" adds nothing.
    fields.clear();
    EXPECT_FALSE(ParseQueryFields(fields, "plain"));
    EXPECT_TRUE(fields.empty());

    std::vector<std::string> all;
    RegexCaptureAll("k1=v1&k2=v2", "(\\w+)=(\\w+)", all);
    // The result is one flat list in which each match gives its whole text and then its groups:
    // two matches of three entries make six.
    EXPECT_EQ(all, (std::vector<std::string>{"k1=v1", "k1", "v1", "k2=v2", "k2", "v2"}));
}
