// docs/own-forum.md walked as a new user walks it: a home started once and closed, a fourth forum
// (a layout of its own, none of the demo's three) added to the home's conf.db with the sqlite3
// command the guide gives, the program started again, a board of the new site chosen in the forum
// configuration dialog; its topics arrive in the list and a topic is read offline with its posts.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "Database.h"
#include "FileUtil.h"
#include "HTMLTopicView.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::ChooseBoardInConfiguration;
using test::JourneyHome;
using test::kJourneyWaitMs;
using test::OpenTopic;
using test::ProgramRun;
using test::StoredRow;
using test::StoredRows;
using test::WaitFor;

// The new forum's rows, as the guide tells a user to write them; @PORT@ is the fake forum's port
// (the forum's real address for the test). Lantern 灯下小坛: UTF-8 pages declared with
// <meta charset="utf-8">; rows of a paragraph each, author first, no read count; two list pages,
// the page appended to the board address's query; a board map of one page with <dl> groups.
constexpr char kMyForumSql[] = R"sql(INSERT INTO topic_conf
  (bbs_id, name, forum_url, bbs_host2, login_url, need_login, class, filter, page_num, page_type, page_inf)
VALUES
  (4, 'Lantern 灯下小坛', 'http://127.0.0.1:@PORT@/lantern', '',
   'http://127.0.0.1:@PORT@/lantern/login.php', 0, 251034,
   '<p class="entry"><b>(.*?)</b> <i>(.*?)</i> <a href="([^"]+)">(.*?)</a> \[(\d+)\]</p>',
   2, 0, '&page=');

INSERT INTO board_conf
  (bbs_id, map_update, map_group_class, map_url, map_group_inf, map_item_inf, map_reserve,
   top_url, top_range, top_inf)
VALUES
  (4, 1, 0, 'http://127.0.0.1:@PORT@/lantern/map.html',
   '<dl><dt>(.*?)</dt><dd>(.*?)</dd></dl>',
   '<a href="([^"]+)">(.*?)</a>',
   '/lantern/', '', '', '');

INSERT INTO content_conf
  (forum_url, template, add_start, add_end, delete_start, delete_end, page_start, page_end,
   page_href_start, page_href_end)
VALUES
  ('http://127.0.0.1:@PORT@/lantern', 'classic.htm',
   '<div id="posts">', '<!--/posts-->',
   '<div class="promo">', '<!--/promo-->',
   '', '', '', '');
)sql";

std::string Page(const std::string& title, const std::string& body)
{
    return "<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + body + "</body></html>";
}

Json::Value Route(const std::string& path, const std::string& query, const std::string& body)
{
    Json::Value route;
    route["path"] = path;
    if (!query.empty())
        route["query"] = query;
    route["content_type"] = "text/html; charset=utf-8";
    route["body"] = body;
    return route;
}

std::string Row(const std::string& author, const std::string& date, const std::string& url, const std::string& title,
                int replies)
{
    return "<p class=\"entry\"><b>" + author + "</b> <i>" + date + "</i> <a href=\"" + url + "\">" + title + "</a> [" +
           std::to_string(replies) + "]</p>\n";
}

constexpr char kTopic[] = "/lantern/show.php";
const std::string kTopicUrl = std::string(kTopic) + "?tid=31";

// The Lantern site's pages: the board map, board 夜读's two list pages, one topic.
std::string LanternPages()
{
    Json::Value script;
    script["routes"].append(Route("/lantern/map.html", "", Page("灯下小坛 版面",
        "<dl><dt>读书</dt><dd><a href=\"list.php?fid=3\">夜读</a> <a href=\"list.php?fid=4\">旧书摊</a></dd></dl>\n"
        "<dl><dt>闲谈</dt><dd><a href=\"list.php?fid=5\">茶馆</a></dd></dl>")));
    script["routes"].append(Route("/lantern/list.php", "fid=3", Page("夜读 - 灯下小坛",
        "<div class=\"list\">\n" + Row("林间", "2026-3-5 9:07", kTopicUrl, "灯下读《围城》", 12) +
        Row("石头", "2026-3-5 9:07", "/lantern/show.php?tid=30", "旧书的味道", 3) +
        Row("阿青", "26-3-4", "/lantern/show.php?tid=29", "夜读书单 &amp; 笔记", 0) + "</div>")));
    script["routes"].append(Route("/lantern/list.php", "fid=3&page=2", Page("夜读 - 灯下小坛",
        Row("老周", "2026-3-1 18:30:15", "/lantern/show.php?tid=20", "第二页的帖子", 7))));
    script["routes"].append(Route(kTopic, "tid=31", Page("灯下读《围城》 - 夜读 - 灯下小坛",
        "<div class=\"crumbs\">面包屑导航</div>\n<div id=\"posts\">"
        "<div class=\"floor\"><span class=\"who\">林间</span><div class=\"said\">城外的人想冲进去</div></div>\n"
        "<div class=\"promo\">推广广告</div><!--/promo-->\n"
        "<div class=\"floor\"><span class=\"who\">石头</span><div class=\"said\">城里的人想逃出来</div></div>\n"
        "</div><!--/posts--><div class=\"footer\">页脚版权</div>")));
    return Json::writeString(Json::StreamWriterBuilder(), script);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The home's conf.db, made at the home's first start.
fs::path ConfDb(const JourneyHome& home)
{
    return home.Path() / "database" / "conf" / "conf.db";
}

// Runs SQL on the home's conf.db with the guide's sqlite3 command (the program closed).
void RunGuideSql(const JourneyHome& home, const std::string& text)
{
    const fs::path sql = home.Path() / "my-forum.sql";
    ASSERT_TRUE(WriteFileAtomic(sql, ReplaceAll(text, "@PORT@", std::to_string(home.forum.Port())), 0644, true));
    const std::string command = "sqlite3 '" + ConfDb(home).string() + "' < '" + sql.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The guide's rows for the site numbered bbsId (the journeys of one test program keep a site's
// boards by its number from one home to the next: each gives its site a number of its own).
std::string LanternSql(int bbsId)
{
    return ReplaceAll(ReplaceAll(kMyForumSql, "(4, 'Lantern", "(" + std::to_string(bbsId) + ", 'Lantern"),
                      "(4, 1, 0, 'http:", "(" + std::to_string(bbsId) + ", 1, 0, 'http:");
}

// Sections 1 and 6 of the guide up to the new rows: the home started once and closed, the rows
// added with the guide's command.
void AddLanternSite(JourneyHome& home, const std::string& sql)
{
    ASSERT_TRUE(home.forum.Script(LanternPages()));
    {
        // Section 1: the home's conf.db is made at its first start.
        ProgramRun run(home);
        ASSERT_TRUE(test::WaitForDemoBoards(run));
        run.Close();
    }
    ASSERT_TRUE(fs::exists(ConfDb(home)));
    ASSERT_EQ(test::CountRows(ConfDb(home), "SELECT max(bbs_id) FROM topic_conf;"), 3) << "the guide's bbs_id 4 is taken";
    RunGuideSql(home, sql);
}

// Section 6: the new site chosen in the forum configuration dialog, its board 夜读 ticked, OK; the
// board's id once the site tree shows it (0 when it does not).
int ChooseLanternBoard(ProgramRun& run, int siteId)
{
    const int board = ChooseBoardInConfiguration(run, siteId, "夜读");
    const bool shown = board != 0 && WaitFor([&] {
        return run.BoardNode(board) && run.PageNodeAttr(run.BoardNode(board), "type") == "leaf";
    }, kJourneyWaitMs);
    return shown ? board : 0;
}

TEST(OwnForumJourney, AForumAddedToAnExistingHomeAsTheGuideSaysIsReadOffline)
{
    JourneyHome home;
    AddLanternSite(home, kMyForumSql);
    if (HasFatalFailure())
        return;

    ProgramRun run(home);
    const int board = ChooseLanternBoard(run, 4);
    ASSERT_NE(board, 0);
    EXPECT_EQ(run.BoardsOf(4), std::vector<int>{board});
    EXPECT_EQ(home.forum.Log("/lantern/map.html").size(), 1u);

    // Double-clicked: both list pages read (the second by the guide's paging), the rows stored with
    // their captures where class puts them and the dates completed.
    ASSERT_TRUE(run.ShowBoard(board));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 4u; }, kJourneyWaitMs)) << run.TopicRows().size();
    std::vector<std::string> targets;
    for (const auto& request : home.forum.Log("/lantern/list.php"))
        targets.push_back(request.strTarget);
    EXPECT_EQ(targets, (std::vector<std::string>{"/lantern/list.php?fid=3", "/lantern/list.php?fid=3&page=2"}));
    const std::vector<StoredRow> expected = {
        {kTopicUrl, "灯下读《围城》", "林间", 12, 999999, "2026-03-05 09:07:59"},
        {"/lantern/show.php?tid=30", "旧书的味道", "石头", 3, 999999, "2026-03-05 09:07:58"},
        {"/lantern/show.php?tid=29", "夜读书单 & 笔记", "阿青", 0, 999999, "2026-03-04 23:59:59"},
        {"/lantern/show.php?tid=20", "第二页的帖子", "老周", 7, 999999, "2026-03-01 18:30:15"},
    };
    EXPECT_EQ(StoredRows(home, board), expected);
    EXPECT_FALSE(fs::exists(home.Path() / "log" / ("RegexErrorBoardID" + std::to_string(board) + ".html")));

    // The topic read offline: its posts cut out, the advert and the page around them left out.
    const int tab = OpenTopic(run, kTopicUrl);
    ASSERT_GE(tab, 0);
    const QString text = run.TabText(tab);
    EXPECT_TRUE(text.contains(QStringLiteral("城外的人想冲进去")) && text.contains(QStringLiteral("城里的人想逃出来")))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("推广广告")) || text.contains(QStringLiteral("面包屑导航")) ||
                 text.contains(QStringLiteral("页脚版权")))
        << text.toStdString();
    EXPECT_EQ(home.forum.Log(kTopic).size(), 1u);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

// The guide's rows with the template's name misspelt: opening a topic tells which template is
// missing and keeps nothing; once the row is corrected the topic is fetched again and read with its
// template. A page an earlier version kept without its template is not the topic's copy either.
TEST(OwnForumJourney, AMissingTemplateIsToldAndTheTopicIsFetchedOnceCorrected)
{
    JourneyHome home;
    AddLanternSite(home, ReplaceAll(LanternSql(5), "'classic.htm'", "'clasic.htm'"));
    if (HasFatalFailure())
        return;
    const fs::path data = test::DataDb(home);
    int board = 0;
    {
        ProgramRun run(home);
        board = ChooseLanternBoard(run, 5);
        ASSERT_NE(board, 0);
        ASSERT_TRUE(run.ShowBoard(board));
        ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 4u; }, kJourneyWaitMs));
        const int tab = OpenTopic(run, kTopicUrl);
        ASSERT_GE(tab, 0);
        ASSERT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("clasic.htm")); }, kJourneyWaitMs))
            << run.TabText(tab).toStdString();
        const QString text = run.TabText(tab);
        EXPECT_TRUE(text.contains(QStringLiteral("离线页面无法生成"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromStdString(home.forum.BaseUrl() + kTopicUrl))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("城外的人想冲进去"))) << "no page kept without its template";
        EXPECT_EQ(home.forum.Log(kTopic).size(), 1u);
        run.Close();
    }
    EXPECT_EQ(test::CountRows(data, "SELECT count(*) FROM topic_cache WHERE Url = ? AND ReadFlag = 1;", {kTopicUrl}), 0)
        << "not recorded as kept";

    // Corrected as the guide says, the program closed.
    RunGuideSql(home, "UPDATE content_conf SET template = 'classic.htm' WHERE forum_url = 'http://127.0.0.1:@PORT@/lantern';");
    auto openAndRead = [&](ProgramRun& run, size_t fetches) {
        ASSERT_TRUE(run.ShowBoard(board));
        run.Js(run.Topics(), QStringLiteral("document.getElementById('all_topic').click(); true"));
        ASSERT_TRUE(WaitFor([&] {
            const auto rows = run.TopicRows();
            return std::find(rows.begin(), rows.end(), kTopicUrl) != rows.end();
        }, kJourneyWaitMs));
        const int tab = OpenTopic(run, kTopicUrl);
        ASSERT_GE(tab, 0);
        ASSERT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("城外的人想冲进去")); }, kJourneyWaitMs))
            << run.TabText(tab).toStdString();
        EXPECT_EQ(run.TabJs(tab, QStringLiteral("!!document.getElementById('palaver-bar')")).toBool(), true)
            << "the template's bar";
        EXPECT_EQ(home.forum.Log(kTopic).size(), fetches);
        EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
    };
    {
        ProgramRun run(home);
        openAndRead(run, 2u);
        run.Close();
    }
    EXPECT_EQ(test::CountRows(data, "SELECT count(*) FROM topic_cache WHERE Url = ? AND ReadFlag = 1;", {kTopicUrl}), 1);

    // A copy an earlier version kept while the template was missing: the posts alone, recorded as
    // the topic's copy. It is fetched again.
    std::string local;
    {
        Database db;
        ASSERT_TRUE(db.Open(data));
        Query q = db.ExecQuery("SELECT LocalName FROM topic_cache WHERE Url = ?;", {kTopicUrl});
        ASSERT_TRUE(q.Ok() && !q.Eof());
        local = q.GetStringField("LocalName");
    }
    ASSERT_FALSE(local.empty());
    const fs::path page = local.front() == '/' ? fs::path(local) : home.Path() / "cache" / local;
    ASSERT_TRUE(WriteFileAtomic(page, "<div id=\"posts\">kept without its template</div><!--/posts-->"
                                      "</div><script language=JavaScript> userAction(); </script></BODY></HTML>"));
    {
        ProgramRun run(home);
        openAndRead(run, 3u);
    }
}

// The guide's rows with the site's address written with a trailing "/" (in topic_conf and
// content_conf alike): the site's topics are still read offline with its template.
TEST(OwnForumJourney, ASiteAddressWithATrailingSlashFindsItsTemplate)
{
    JourneyHome home;
    AddLanternSite(home,
                   ReplaceAll(LanternSql(6), "'http://127.0.0.1:@PORT@/lantern'", "'http://127.0.0.1:@PORT@/lantern/'"));
    if (HasFatalFailure())
        return;
    ProgramRun run(home);
    const int board = ChooseLanternBoard(run, 6);
    ASSERT_NE(board, 0);
    ASSERT_TRUE(run.ShowBoard(board));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 4u; }, kJourneyWaitMs)) << run.TopicRows().size();
    const int tab = OpenTopic(run, kTopicUrl);
    ASSERT_GE(tab, 0);
    ASSERT_TRUE(WaitFor([&] { return run.TabText(tab).contains(QStringLiteral("城外的人想冲进去")); }, kJourneyWaitMs))
        << run.TabText(tab).toStdString();
    EXPECT_TRUE(run.TabJs(tab, QStringLiteral("!!document.getElementById('palaver-bar')")).toBool()) << "the template's bar";
    EXPECT_FALSE(run.TabText(tab).contains(QStringLiteral("推广广告")));
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

} // namespace
} // namespace palaver
