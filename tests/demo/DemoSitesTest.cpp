// The demo's three fake forums (tests/fixtures/demo/sites.json) read the way the program reads
// them: the prepared conf.db with the port filled in, each site's board map imported, every board's
// list pages fetched into data.db, and a topic with a second page and pictures turned into offline
// pages with the site's template. This keeps the shipped rules, templates and demo pages in step.
#include "BoardDirectory.h"
#include "BoardEngine.h"
#include "CacheFiles.h"
#include "CachePaths.h"
#include "AsciiText.h"
#include "Charset.h"
#include "ContentProcess.h"
#include "EngineTestSupport.h"
#include "FileUtil.h"
#include "LocalDatabase.h"
#include "TextUtil.h"
#include "UserDatabases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace palaver;
using namespace palaver::test;
namespace fs = std::filesystem;

namespace {

// One topic_cache row as the engine should store it. The test finds the row by the board's id and
// url, then compares the other fields one by one.
struct ExpectedRow
{
    std::string url;
    std::string title;
    std::string author;
    int replies;
    int reads;
    std::string date; // as stored, completed
};

// One page of a topic. Both lists are searched as plain substrings of the offline page after
// decoding, so any markup in them must match the page's spelling exactly, including quotes and
// letter case.
struct TopicPage
{
    std::string url;
    std::vector<std::string> present; // UTF-8 texts the offline page shows
    std::vector<std::string> absent;  // texts the rule cuts away
};

// Everything the test expects from one bbs_id. The strings in boards are compared with text joined
// from the imported rows, in order, so a board that is renamed, moved to another group or
// reordered shows up as a difference.
struct SiteCase
{
    int bbsId;
    std::vector<std::string> boards; // "group>board@href", in map order
    // Number of entries in the ranking list that the map import returns. The test counts an absent
    // list as 0 too, so 0 does not tell "no ranking" from "an empty ranking".
    size_t ranking;
    // Rows expected in topic_cache for each board of the site, not for the site as a whole. With
    // four boards of 36 topics the first site stores 144 rows.
    int topicsPerBoard;
    // Must equal the href part of one entry in boards: the test looks the board id up by it and
    // stops if nothing matches.
    std::string readBoard; // href of the board whose rows are checked field by field
    std::vector<ExpectedRow> rows;
    std::string templateMark;
    std::vector<TopicPage> pages;     // one topic's pages
    std::vector<std::string> pictures; // paths of the pictures those pages show
};

// The checked rows are the first and the last numbered topic of a board, such as 1 and 36, so a
// list page that was skipped at either end is noticed. For the two-page topics each page's absent
// list names something the other page shows: "5楼" must not be on page 1 and "4楼" must not be on
// page 2, which proves that each page was read separately.
std::vector<SiteCase> Cases()
{
    return {
        {1,
         {"电脑网络>编程开发@/classic/forum-7.html", "电脑网络>网络技术@/classic/forum-8.html",
          "休闲娱乐>贴图秀@/classic/forum-9.html", "休闲娱乐>影视天地@/classic/forum-10.html"},
         3,
         36,
         "/classic/forum-7.html",
         {{"/classic/thread-7-1.html", "[置顶]老帖重温（1）", "杨帆", 7, 113, "2026-12-16 09:26:59"},
          {"/classic/thread-7-36.html", "求助：急（36）", "吴敏", 12, 568, "2026-12-15 11:51:59"}},
         "经典论坛 离线阅读",
         {{"/classic/thread-7-7.html",
           {"<title>分享一点心得（7） - 编程开发 - 经典论坛</title>", "分享一点心得（7）：各位好，编程开发版的朋友们",
            "<div class=\"pages\"><b>1</b> <a href=\"/classic/thread-7-7-2.html\">2</a></div>", "1楼", "4楼"},
           {"本站广告", "经典论坛 版权所有", "5楼"}},
          {"/classic/thread-7-7-2.html",
           {"5楼", "8楼", "学习了，很有用。", "<a href=\"/classic/thread-7-7.html\">1</a> <b>2</b>"},
           {"本站广告", "4楼"}}},
         {"/classic/attach/lake.png", "/classic/images/smile.gif"}},
        {2,
         {"社区首页>公告@/modern/list?board=1", "社区首页>站务@/modern/list?board=2", "影音娱乐>电影@/modern/list?board=5",
          "影音娱乐>音乐@/modern/list?board=6"},
         0,
         24,
         "/modern/list?board=5",
         {{"/modern/t?id=501", "请教一个问题（1）", "张三", 3, 61, "2026-12-16 17:41:59"},
          {"/modern/t?id=524", "这个错误怎么解决（24）", "黄蓉", 22, 314, "2026-12-15 13:19:59"}},
         "现代社区 离线阅读",
         {{"/modern/t?id=503",
           {"<title>分享一点心得（3） · 电影 · 现代社区</title>", "分享一点心得（3）。欢迎来到电影", "王小明", "吴敏",
            "<nav class=\"pager\"><span>1</span> <a href=\"/modern/t?id=503&page=2\">2</a></nav>"},
           {"相关推荐", "var pageId", "<footer>"}},
          {"/modern/t?id=503&page=2", {"郑好", "孙悟空", "马丽", "路过，看看。"}, {"相关推荐", "王小明"}}},
         {"/modern/img/poster.png", "/modern/img/like.gif"}},
        {3,
         {"闲聊>灌水乐园@/single/board-1.asp", "闲聊>新闻时事@/single/board-2.asp", "技术>程序设计@/single/board-3.asp",
          "技术>硬件@/single/board-4.asp", "美食>家常菜@/single/board-5.asp"},
         0,
         12,
         "/single/board-5.asp",
         {{"/single/view.asp?id=501", "请教一个问题（1）", "张三", 999999, 999999, "2026-12-15 19:09:59"},
          {"/single/view.asp?id=512", "关于版规的建议（12）", "孙悟空", 999999, 999999, "2026-12-14 22:48:59"}},
         "单页小站 离线阅读",
         {{"/single/view.asp?id=501",
           {"<TITLE>请教一个问题（1）</TITLE>", "正文：家常菜版的一篇帖子", "回复 2：哈哈，太有意思了。 —— 黄蓉"},
           {"返回家常菜", "<P>单页小站</P>"}}},
         {"/single/pic/dish.png"}},
    };
}

// A home whose cache helpers, image database and template folder the offline pages use.
class OfflineHome
{
public:
    // Publishes this home through process-wide pointers, so only one can be in use at a time and
    // the world must outlive it. The cache path is set before it is read back, and the image
    // database is created and opened before g_pImageDb points at it, so a reader of the pointer
    // finds an open database.
    explicit OfflineHome(EngineWorld& world)
    {
        world.settings->SetCachePath(world.home / "cache");
        SetCacheSettingsStore(world.settings.get());
        cache = world.settings->GetCachePath(); // ends with "/"
        EXPECT_TRUE(CreateDatabaseFromSchema(world.home / "image.db", ImageDbSchema()));
        EXPECT_TRUE(imageDb.Open(world.home / "image.db"));
        g_pImageDb.store(&imageDb);
    }
    // Clears the global pointers in the destructor's body, which runs before the members are
    // destroyed. In the other order g_pImageDb would for a moment point at a destroyed Database.
    ~OfflineHome()
    {
        g_pImageDb.store(nullptr);
        SetCacheSettingsStore(nullptr);
    }

    std::string cache;
    Database imageDb;
};

// Polls until no work is queued, for at most 20 seconds. Running out of time is not reported here:
// the caller notices it later, when a picture's cached file or its image_cache row does not match.
void WaitDrained(CContentProcess& process)
{
    // The steady clock keeps the limit true even if the system time is changed during the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process.workQueue.QueuedCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

// Asks the fake forum directly, without the program's own page fetching, so the answer shows what
// the demo script holds. The body is returned whatever the status is, and callers that care about
// the status pass a pointer for it.
std::string Served(FakeForum& forum, const std::string& target, int* status = nullptr)
{
    std::string body;
    const int code = forum.Exchange("GET", target, "", &body);
    if (status)
        *status = code;
    return body;
}

// A demo page's text as UTF-8, whichever of the demo's charsets it is in.
std::string PageText(const std::string& page)
{
    // The page itself decides how it is read: text not recognised as UTF-8 is taken as GBK.
    // Without this the Chinese texts searched for below would be found on some sites' pages only.
    return IsUtf8Page(page) ? page : GbkToUtf8(page);
}

} // namespace

TEST(DemoSites, EverySiteReadsEndToEndWithTheShippedRules)
{
    const fs::path stage = PALAVER_STAGE_DIR;
    EngineWorld world; // copies the prepared conf.db and fills in the fake forum's port
    const auto script = ReadFileBytes(fs::path(PALAVER_FIXTURES_DIR) / "demo/sites.json");
    ASSERT_TRUE(script.has_value());
    ASSERT_TRUE(world.forum.Script(*script));

    Database conf, data;
    ASSERT_TRUE(conf.Open(world.confPath));
    ASSERT_TRUE(data.Open(world.dataPath));
    // The counter is global, so a value left by another test in this process would carry over. It
    // is reset before InitMaxBoardId sets it up for this test's databases.
    g_nMaxBoardId = 0;
    // The directory keeps working with pointers to data and conf, so both are declared before it
    // and outlive it. The empty last field passes no page-fetching function of the test's own.
    CBoardDirectory directory({&data, &conf, stage / "resource/boards/origin", {}});
    directory.InitMaxBoardId();

    BoardEngineOptions options;
    // The expected dates are fixed texts, and stored dates are completed from what the list pages
    // give. A pinned start date keeps that result the same on whatever day the test runs.
    options.startupDate = StartupDate::FromIsoDate("2026-12-17");
    CBoardEngine& engine = world.MakeEngine(options);
    OfflineHome offline(world);

    for (const SiteCase& c : Cases()) {
        SCOPED_TRACE("site " + std::to_string(c.bbsId));

        // The board map.
        auto imported = directory.ImportMap(c.bbsId);
        EXPECT_TRUE(imported.imported);
        // Folds "no ranking list" and "an empty list" into 0, because the table holds a single
        // number for both.
        EXPECT_EQ(imported.ranking ? imported.ranking->size() : 0u, c.ranking);
        std::vector<std::string> found;
        std::vector<std::pair<int, std::string>> boards;
        // board_inf holds groups and boards in one table, so it is joined with itself to put the
        // group's name beside each board of type 2. The order by board_id is compared with the map
        // order in the table, so the import must give out growing ids as it reads the map. A board
        // whose group row does not exist would drop out of this result and fail the comparison.
        Query q = data.ExecQuery("SELECT g.name AS g, b.name AS b, b.href AS h, b.board_id AS id FROM board_inf b "
                                 "JOIN board_inf g ON g.board_id = b.group_id WHERE b.bbs_id = ? AND b.type = 2 "
                                 "ORDER BY b.board_id",
                                 {c.bbsId});
        for (; !q.Eof(); q.NextRow()) {
            found.push_back(q.GetStringField("g") + ">" + q.GetStringField("b") + "@" + q.GetStringField("h"));
            boards.emplace_back(q.GetIntField("id"), q.GetStringField("h"));
        }
        // Ends the statement now. Otherwise q would stay open until the end of this pass, through
        // all the fetching below.
        q.Finalize();
        EXPECT_EQ(found, c.boards);

        // Every board's list pages, and every topic they link answers.
        ForumSiteInfo* site = world.AddSite(c.bbsId);
        // Uses the ids the import gave out, since the table knows boards only by href. Each stored
        // topic address is then requested once, which ties the list pages to the topic pages: for
        // the second site that is 4 boards of 24 topics, 96 requests.
        for (const auto& [boardId, href] : boards) {
            SCOPED_TRACE(href);
            BoardThreadInfo* board = world.AddBoard(site, boardId, href);
            EXPECT_EQ(engine.FetchBoard(*board), kFetchDone);
            EXPECT_EQ(world.CountRows("BoardID = ?", {boardId}), c.topicsPerBoard);
            Query urls = world.DataDb().ExecQuery("SELECT Url FROM topic_cache WHERE BoardID = ?;", {boardId});
            for (; urls.Ok() && !urls.Eof(); urls.NextRow()) {
                int status = 0;
                Served(world.forum, urls.GetStringField("Url"), &status);
                EXPECT_EQ(status, 200) << urls.GetStringField("Url");
            }
        }
        // Turns the table's href into the board id of this run. The ASSERT guards the read->first
        // below, which must not be used on the end iterator.
        const auto read = std::find_if(boards.begin(), boards.end(), [&](const auto& b) { return b.second == c.readBoard; });
        ASSERT_NE(read, boards.end());
        for (const ExpectedRow& row : c.rows) {
            SCOPED_TRACE(row.url);
            Query r = world.DataDb().ExecQuery("SELECT Title, Author, ReplyCount, ReadCount, DateTime, Host FROM "
                                               "topic_cache WHERE BoardID = ? AND Url = ?;",
                                               {read->first, row.url});
            // Stops before any field is read from a result without a row.
            ASSERT_TRUE(r.Ok() && !r.Eof());
            EXPECT_EQ(r.GetStringField("Title"), row.title);
            EXPECT_EQ(r.GetStringField("Author"), row.author);
            EXPECT_EQ(r.GetIntField("ReplyCount"), row.replies);
            EXPECT_EQ(r.GetIntField("ReadCount"), row.reads);
            EXPECT_EQ(r.GetStringField("DateTime"), row.date);
            EXPECT_EQ(r.GetStringField("Host"), site->forum_url);
        }

        // One topic's pages offline, with the site's template and its pictures fetched.
        {
            // The block limits the life of process: it is destroyed before the picture files are
            // compared, so it can no longer be writing them. The rules and the template folder
            // have to be set before the first page is downloaded.
            CContentProcess process;
            process.LoadContentConf(conf);
            process.SetTemplateFolder(stage / "template");
            int n = 0;
            for (const TopicPage& page : c.pages) {
                SCOPED_TRACE(page.url);
                // The cache path already ends with "/", so the folder name is appended directly.
                // The counter gives each page its own file, such as demo/1-1.htm and demo/1-2.htm
                // for the first site.
                const std::string file = offline.cache + "demo/" + std::to_string(c.bbsId) + "-" + std::to_string(++n) + ".htm";
                ASSERT_TRUE(DownloadTopicPage(site->forum_url, page.url, process, nullptr, file, true));
                const auto bytes = ReadFileBytes(file);
                ASSERT_TRUE(bytes.has_value());
                // The strict conversion gives no value for bytes that are not GBK. Offline pages
                // are therefore checked to be GBK for every site, including those that serve
                // UTF-8.
                const auto text = GbkToUtf8Strict(*bytes);
                ASSERT_TRUE(text.has_value()) << "the offline page is GBK";
                EXPECT_NE(text->find(c.templateMark), std::string::npos);
                // Compares the base address only up to the first "&", so the check does not depend
                // on how the page writes that character: "/modern/t?id=503&page=2" is searched as
                // "/modern/t?id=503". Without an "&" find returns npos and substr keeps the whole
                // address. The closing quote is left out of the search for the same reason.
                EXPECT_NE(text->find("<base href=\"" + world.forum.BaseUrl() + page.url.substr(0, page.url.find('&'))),
                          std::string::npos);
                EXPECT_TRUE(EndsWith(*text, "</BODY></HTML>"));
                for (const std::string& s : page.present)
                    EXPECT_NE(text->find(s), std::string::npos) << "missing: " << s;
                for (const std::string& s : page.absent)
                    EXPECT_EQ(text->find(s), std::string::npos) << "left in: " << s;
            }
            // Must come before the end of the block, while process still exists to work off its
            // queue.
            WaitDrained(process);
        } // the picture queue ends here
        for (const std::string& picture : c.pictures) {
            SCOPED_TRACE(picture);
            const std::string address = world.forum.BaseUrl() + picture;
            // The cache file's name follows from the full address, port included, so it is
            // computed here in place of being listed in the table.
            const auto path = PictureCachePath(offline.cache, address);
            ASSERT_TRUE(path.has_value());
            int status = 0;
            const std::string served = Served(world.forum, picture, &status);
            EXPECT_EQ(status, 200);
            // Guards the comparison below: a picture file that does not exist is read as "", which
            // would equal an empty answer.
            EXPECT_GT(served.size(), 20u);
            EXPECT_EQ(ReadFileBytes(*path).value_or(""), served);
            // Exactly one row is wanted, so a picture recorded twice fails as well as one not
            // recorded. The path is compared in its stored form, which StoredCachePath derives
            // from the cache folder.
            EXPECT_EQ(offline.imageDb.ExecScalar("SELECT COUNT(*) FROM image_cache WHERE Src = ? AND FilePath = ?;",
                                                 {address, StoredCachePath(*path, offline.cache)})
                          .value,
                      1);
        }
    }
}

// The pages a demo user reaches first: the home page's links, the site pages and the login form.
TEST(DemoSites, HomeAndLoginPagesAnswer)
{
    FakeForum forum("demo/sites.json");
    ASSERT_TRUE(forum.Running());
    int status = 0;
    const std::string home = Served(forum, "/", &status);
    ASSERT_EQ(status, 200);
    size_t links = 0;
    // Walks through the links by text search. The opening mark has 6 characters, so the target
    // starts at at + 6 and is end - at - 6 long: with at = 10 and end = 30 it is the 14 characters
    // from 16 on. Searching again from at + 1 finds the next link.
    for (size_t at = home.find("href=\""); at != std::string::npos; at = home.find("href=\"", at + 1)) {
        const size_t end = home.find('"', at + 6);
        const std::string target = home.substr(at + 6, end - at - 6);
        Served(forum, target, &status);
        EXPECT_EQ(status, 200) << target;
        ++links;
    }
    // Without this count a home page with no links at all would pass the loop above.
    EXPECT_EQ(links, 3u);
    // Shows that the fake forum does not answer 200 to just any address, which gives the checks
    // above their meaning.
    Served(forum, "/classic/nothing.html", &status);
    EXPECT_EQ(status, 404);

}

// Every site's login page, as the shipped configuration names it: the form; the demo account logs in
// (on to the site's welcome page); a wrong name or password gets the form again and says so.
TEST(DemoSites, EverySitesLoginPageLogsTheDemoAccountInAndRefusesOthersSayingSo)
{
    EngineWorld world; // the prepared conf.db with the fake forum's port filled in
    const auto script = ReadFileBytes(fs::path(PALAVER_FIXTURES_DIR) / "demo/sites.json");
    ASSERT_TRUE(script.has_value());
    ASSERT_TRUE(world.forum.Script(*script));
    Database conf;
    ASSERT_TRUE(conf.Open(world.confPath));
    const std::string base = world.forum.BaseUrl();
    int sites = 0;
    // A failed query ends the loop at once without an error of its own; the count of sites after
    // the loop is what reveals it.
    for (Query q = conf.ExecQuery("SELECT name, login_url FROM topic_conf ORDER BY bbs_id;"); q.Ok() && !q.Eof(); q.NextRow()) {
        ++sites;
        const std::string address = q.GetStringField("login_url");
        SCOPED_TRACE(q.GetStringField("name") + " " + address);
        // rfind with position 0 tests for a prefix. The "/" after base matters: without it a port
        // that merely begins with the same digits would match too. It is an ASSERT because the
        // next line cuts base off by its length.
        ASSERT_EQ(address.rfind(base + "/", 0), 0u) << "a page of the demo forum";
        const std::string page = address.substr(base.size());
        int status = 0;
        const std::string form = PageText(Served(world.forum, page, &status));
        EXPECT_EQ(status, 200);
        // The sites differ in the letter case of their markup, so the form is compared in lower
        // case. The password field's attributes must also stand in exactly this order.
        EXPECT_NE(ToLower(form).find("name=\"username\""), std::string::npos) << form;
        EXPECT_NE(ToLower(form).find("type=\"password\" name=\"password\""), std::string::npos) << form;
        EXPECT_NE(form.find("reader"), std::string::npos) << "the page names the demo account";

        // A known name with a wrong password, an unknown name with the right password, and an
        // empty body. Each must come back as a normal page with the message, not as a redirect.
        for (const char* wrong : {"username=reader&password=wrong", "username=nobody&password=secret", ""}) {
            std::string answer;
            EXPECT_EQ(world.forum.Exchange("POST", page, wrong, &answer), 200) << wrong;
            EXPECT_NE(PageText(answer).find("用户名或密码错误"), std::string::npos) << wrong;
        }
        // The redirect is only checked by its status here; the welcome pages are requested by
        // their addresses below.
        EXPECT_EQ(world.forum.Exchange("POST", page, "username=reader&password=secret"), 302);
    }
    EXPECT_EQ(sites, 3);
    // Each site's welcome page, where its login leads, holds the login marks' success mark.
    for (const char* welcome : {"/classic/welcome.html", "/modern/welcome", "/single/welcome.asp"}) {
        int status = 0;
        // Served writes status during this statement, so the status is checked in the next one.
        EXPECT_NE(PageText(Served(world.forum, welcome, &status)).find("登录成功"), std::string::npos) << welcome;
        EXPECT_EQ(status, 200) << welcome;
    }
}
