// The names and addresses the main window derives, the form bodies the browser tabs report, and the
// configured addresses (no display needed).
#include "AboutDlg.h"
#include "BrowserView.h"
#include "CacheFiles.h"
#include "FixtureServer.h"
#include "ForumBoards.h"
#include "FrameHelpers.h"
#include "TopicPageFiles.h"
#include "FrameSites.h"
#include "PageRecords.h"

#include <gtest/gtest.h>
#include <fstream>

namespace fs = std::filesystem;

namespace palaver {
namespace {

// The first page keeps its own file and a later post page gets a sibling file, so the cases cover
// both the naming rule and what happens when the id comes from an untrusted page.
TEST(PostedPageName, FollowsThePostIdAndStaysInTheTopicFolder)
{
    struct Row
    {
        const char* local;
        const char* post;
        const char* expected;
    };
    // Id 1 is the first page itself, so its name is unchanged. Any other id is appended to the
    // stem and the extension becomes .htm: abc.html with pID=3 gives abc_3.htm. When pID occurs
    // twice the last one counts, hence 12 and not 7. In the last row the only dot belongs to the
    // folder a.b, so it must not be taken for the start of an extension.
    for (Row row : {Row{"/c/B/t/abc.html", "a=1&pID=1", "/c/B/t/abc.html"},
                    Row{"/c/B/t/abc.html", "a=1&pID=3", "/c/B/t/abc_3.htm"},
                    Row{"/c/B/t/abc.html", "pID=7&pID=12", "/c/B/t/abc_12.htm"},
                    Row{"/c/a.b/t", "pID=3", "/c/a.b/t_3.htm"}}) {
        EXPECT_EQ(PostedPageLocalName(row.local, row.post), row.expected) << row.local << " " << row.post;
    }
    // Whatever the page puts after "pID=", the name is one level inside the first page's folder.
    for (const char* hostile : {"pID=../../../etc/x", "pID=/abs/path", "pID=..", "pID=a/../../b", "pID="}) {
        const std::string name = PostedPageLocalName("/c/B/t/abc.html", hostile);
        // FolderOf keeps the trailing slash, so a slash surviving from the id would show up here
        // as a longer folder.
        EXPECT_EQ(FolderOf(name), "/c/B/t/") << hostile << " gave " << name;
        // The folder is seven characters long and its last slash is at index 6, so the search
        // starts there and also catches a file name that itself begins with two dots.
        EXPECT_EQ(name.find("/..", 6), std::string::npos) << name;
        // Even an empty or unusable id must not fall back to the first page's name, or the two
        // pages would share one cache file.
        EXPECT_NE(name, "/c/B/t/abc.html") << hostile;
    }
    // Without "pID=": one name per post data, in the folder, a page of its own.
    const std::string a = PostedPageLocalName("/c/B/t/abc.html", "page=2&x=1");
    // The name depends on the post data alone, so the same body finds its file again, while a
    // change of one digit must lead to another file.
    EXPECT_EQ(a, PostedPageLocalName("/c/B/t/abc.html", "page=2&x=1"));
    EXPECT_NE(a, PostedPageLocalName("/c/B/t/abc.html", "page=3&x=1"));
    EXPECT_EQ(FolderOf(a), "/c/B/t/");
    EXPECT_EQ(a.substr(a.size() - 4), ".htm");
}

TEST(NextPageName, AnyAddressGivesAFileOfTheTopicFolder)
{
    // Dot segments, a query and percent-encoded slashes all have to end up inside a single file
    // name, because the folder is taken from the first page and not from the address.
    for (const char* address : {"http://h/classic/thread-7-2.html", "http://h/x/../../../../etc/passwd",
                                "http://h/view.asp?id=../../x", "http://h/a%2F..%2F..%2Fb.html"}) {
        const std::string name = LinkedPageLocalName("/cache/B/t/first.html", address);
        EXPECT_EQ(FolderOf(name), "/cache/B/t/") << address << " gave " << name;
    }
    // Only the folder of first.html matters; the file name is exactly what UrlToLocalPageName
    // makes of the address.
    EXPECT_EQ(LinkedPageLocalName("/cache/B/t/first.html", "http://h/classic/thread-7-2.html"),
              "/cache/B/t/" + UrlToLocalPageName("http://h/classic/thread-7-2.html"));
}

TEST(FrameAddresses, PathsPagesAndCaptions)
{
    // The number is the index from which the next slash is looked for, and it has to lie past the
    // two slashes of the scheme, at 5 and 6. From 8 the first address yields its path at index 11,
    // query included; the second is only 8 characters long, so nothing is left and the result is
    // empty.
    EXPECT_EQ(AddressPathFrom("http://h:81/a/b?c=1", 8), "/a/b?c=1");
    EXPECT_EQ(AddressPathFrom("http://h", 8), "");
    EXPECT_EQ(AddressPathFrom("http://h/x", 7), "/x");

    TopicPageInfo record;
    record.strLocalName = "/cache/B/t/first.html";
    EXPECT_EQ(PageToShow(record), record.strLocalName) << "no bookmark: the first page";
    // Without post data the bookmark is a page address and is mapped to a file in the topic's
    // folder.
    record.strBookMark = "/classic/thread-7-3.html";
    EXPECT_EQ(PageToShow(record), "/cache/B/t/" + UrlToLocalPageName("/classic/thread-7-3.html"));
    record.strBookMark = "/cache/B/t/first_3.htm";
    // Post data is what switches the meaning of the bookmark: it is then returned as it stands,
    // without being mapped through UrlToLocalPageName.
    record.strPostData = "pID=3";
    EXPECT_EQ(PageToShow(record), "/cache/B/t/first_3.htm") << "a posted page's bookmark is its file";

    // The view name is what follows the last dash, which is why a site name containing a dash does
    // no harm; a text with no dash comes back whole.
    EXPECT_EQ(SummaryViewName("经典_编程-收藏帖汇总"), "收藏帖汇总");
    EXPECT_EQ(SummaryViewName("没有横线"), "没有横线");
    EXPECT_EQ(SummaryViewName("Zenda-论坛-关注帖汇总"), "关注帖汇总") << "a site name with a dash of its own";
    EXPECT_EQ(CaptionWithoutLogin("经典论坛(登录者:张三)"), "经典论坛");
    EXPECT_EQ(CaptionWithoutLogin("经典论坛"), "经典论坛");
}

TEST(FormBody, EncodedInTheCharsetTheFormIsSentIn)
{
    struct Row
    {
        const char* charset;
        QString value;
        const char* expected;
    };
    const QString name = QStringLiteral("名字");
    // The same two characters take three bytes each in UTF-8 and two each in GBK. A space becomes
    // a plus, and * - . _ stay as they are while ~ is escaped. A character the charset lacks is
    // sent as a decimal character reference, itself percent-encoded: U+1F600 is 128512, so
    // &#128512; becomes %26%23128512%3B. An unknown charset falls back to UTF-8.
    for (const Row& row : {Row{"UTF-8", name, "u=%E5%90%8D%E5%AD%97"}, Row{"GBK", name, "u=%C3%FB%D7%D6"},
                           Row{"gb2312", name, "u=%C3%FB%D7%D6"}, Row{"windows-1252", QStringLiteral("é"), "u=%E9"},
                           Row{"GBK", QStringLiteral("a b&c=d*-._~"), "u=a+b%26c%3Dd*-._%7E"},
                           Row{"GBK", QString::fromUcs4(U"\U0001F600"), "u=%26%23128512%3B"},
                           Row{"x-unknown", name, "u=%E5%90%8D%E5%AD%97"}}) {
        EXPECT_EQ(EncodeFormBody({{QStringLiteral("u"), row.value}}, row.charset), row.expected) << row.charset;
    }
    // Fields keep their order and are joined by an ampersand, the form from which
    // PostedPageLocalName reads pID.
    EXPECT_EQ(EncodeFormBody({{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("pID"), QStringLiteral("3")}},
                             "GBK"),
              "a=1&pID=3");
}

TEST(FrameSites, TheShippedFilesConfigureNoneOfTheMakersServices)
{
    const fs::path resources = fs::path(PALAVER_STAGE_DIR) / "resource";
    FrameSiteConfig shipped;
    // The empty port makes the loader drop entries that contain the port placeholder, so what
    // remains is what a normal start would see.
    ASSERT_TRUE(LoadFrameSites(resources / "frame_sites.ini", shipped, ""));
    for (const std::string* address : {&shipped.strStartPage, &shipped.strAccountPage, &shipped.strSoftwareSite,
                                       &shipped.strDownloadSite, &shipped.strRegisterPage, &shipped.strByNameHost})
        EXPECT_EQ(*address, "");
    EXPECT_TRUE(shipped.vecMakerForums.empty());
    EXPECT_TRUE(shipped.vecReplyDomains.empty()) << "only the demo forum's host, left out without its port";
    EXPECT_TRUE(shipped.roles == SiteRoleTable{}) << "no site has a role of its own";
    EXPECT_EQ(shipped.strVideoBoardHost, "");
    EXPECT_EQ(LoadHelpMailbox(resources), "");
    // No stand-in host of the maker anywhere in the files that name its services.
    for (const char* file : {"frame_sites.ini", "about.ini", "about.htm"}) {
        std::ifstream in(resources / file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // A file that could not be opened reads as empty text, and the search below would then
        // pass without having looked at anything.
        EXPECT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.find(".example"), std::string::npos) << file;
    }
}

TEST(FrameSites, ReadFromTheFileWithTheDemoPortFilledIn)
{
    test::TempDir dir;
    const std::string ini = dir / "frame_sites.ini";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before it is loaded.
    std::ofstream(ini) << "[Maker]\nSoftwareSite=https://soft.example/\nRegisterPage=https://reg.example/\n"
                          "Forum1=http://bbs1.example\nForum2=http://bbs2.example\n"
                          "[Reply]\nDomain1=bbs1.example\nDomain2=127.0.0.1:@PORT@\n"
                          "[LoginPages]\nForum1=http://127.0.0.1:@PORT@/classic\nPage1=http://127.0.0.1:@PORT@/login\n"
                          "Forum2=http://other.example\nPage2=http://other.example/login\n"
                          "[Boards]\nByNameHost=byname.example\n"
                          "[SiteRoles]\nVipForum=http://vip.example\nFolderRelativeForum=http://folder.example\n"
                          "BbsFolderForum=http://bbs.example\nLeadingSlashForum=http://127.0.0.1:@PORT@/single\n"
                          "DesktopCookieForum=http://127.0.0.1:@PORT@/classic\nDesktopCookieUrl=http://cookie.example/\n"
                          "NextToLastPageHost=http://pages.example\nVideoBoardHost=http://video.example\n";
    FrameSiteConfig demo;
    ASSERT_TRUE(LoadFrameSites(ini, demo, "8123"));
    EXPECT_EQ(demo.strSoftwareSite, "https://soft.example/");
    EXPECT_EQ(demo.vecMakerForums, (std::vector<std::string>{"http://bbs1.example", "http://bbs2.example"}));
    EXPECT_EQ(demo.vecReplyDomains, (std::vector<std::string>{"bbs1.example", "127.0.0.1:8123"}));
    // ForumN and PageN are paired by their number, and the port is filled in on both sides, in the
    // key as well as the value.
    EXPECT_EQ(demo.mapLoginPages.at("http://127.0.0.1:8123/classic"), "http://127.0.0.1:8123/login");
    EXPECT_EQ(demo.strByNameHost, "byname.example");
    EXPECT_EQ(demo.roles.strVipForumUrl, "http://vip.example");
    EXPECT_EQ(demo.roles.strFolderRelativeUrl, "http://folder.example");
    EXPECT_EQ(demo.roles.strBbsFolderUrl, "http://bbs.example");
    EXPECT_EQ(demo.roles.strLeadingSlashUrl, "http://127.0.0.1:8123/single");
    EXPECT_EQ(demo.roles.strDesktopCookieForumUrl, "http://127.0.0.1:8123/classic");
    EXPECT_EQ(demo.roles.strDesktopCookieUrl, "http://cookie.example/");
    EXPECT_EQ(demo.roles.strNextToLastHost, "http://pages.example");
    EXPECT_EQ(demo.strVideoBoardHost, "http://video.example");

    FrameSiteConfig plain;
    ASSERT_TRUE(LoadFrameSites(ini, plain, ""));
    EXPECT_EQ(plain.vecReplyDomains, (std::vector<std::string>{"bbs1.example"})) << "no demo port: demo entries left out";
    // The first pair needs the port and is dropped, yet the second is still read: a gap in the
    // numbering does not end the list.
    EXPECT_EQ(plain.mapLoginPages.size(), 1u);
    EXPECT_EQ(plain.roles.strDesktopCookieForumUrl, "");
    EXPECT_EQ(plain.roles.strVipForumUrl, "http://vip.example");
    FrameSiteConfig none;
    EXPECT_FALSE(LoadFrameSites(dir / "missing.ini", none, ""));

    // The lookups below take only a forum address and consult the configuration installed here,
    // which is shared by the whole process; it is therefore emptied again at the end.
    SetFrameSites(demo);
    struct Row
    {
        const char* forum;
        const char* page;
    };
    // Both maker forums lead to the one register page, others to their own login page. The forum
    // address must match exactly: a trailing slash is enough to get an empty answer, as do an
    // unknown and an empty address.
    for (Row row : {Row{"http://bbs1.example", "https://reg.example/"}, Row{"http://bbs2.example", "https://reg.example/"},
                    Row{"http://127.0.0.1:8123/classic", "http://127.0.0.1:8123/login"},
                    Row{"http://127.0.0.1:8123/classic/", ""}, Row{"http://elsewhere.example", ""}, Row{"", ""}})
        EXPECT_EQ(LoginPageForForum(row.forum), row.page) << row.forum;
    EXPECT_TRUE(IsReplyEnabledHost("http://bbs1.example"));
    // A domain entry without a path also covers addresses below it, but the port has to agree. The
    // last host has a login page and still takes no replies, since the two lists are independent.
    EXPECT_TRUE(IsReplyEnabledHost("http://127.0.0.1:8123/classic"));
    EXPECT_FALSE(IsReplyEnabledHost("http://127.0.0.1:9999/classic"));
    EXPECT_FALSE(IsReplyEnabledHost("http://other.example"));
    SetFrameSites({});
}

TEST(FrameSites, OfTheShippedDemoSitesOnlyClassicTakesReplies)
{
    // The three demo sites share the loopback host and port; a topic's host is its site's address.
    FrameSiteConfig shipped;
    // A port is needed here, because without one the reply list of this file is empty, as the test
    // of the shipped files checks.
    ASSERT_TRUE(LoadFrameSites(fs::path(PALAVER_STAGE_DIR) / "resource" / "frame_sites.ini", shipped, "8123"));
    SetFrameSites(shipped);
    EXPECT_TRUE(IsReplyEnabledHost("http://127.0.0.1:8123/classic"));
    // These differ from the accepted address only in their path, so host and port alone cannot
    // decide; the bare host is refused too.
    for (const char* site : {"http://127.0.0.1:8123/single", "http://127.0.0.1:8123/modern", "http://127.0.0.1:8123"})
        EXPECT_FALSE(IsReplyEnabledHost(site)) << site;
    SetFrameSites({});
}

} // namespace
} // namespace palaver
