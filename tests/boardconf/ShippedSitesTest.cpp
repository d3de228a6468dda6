// The prepared configuration database's board maps, imported as a user would: two sites from the
// loopback fake forum's pages, one from the map file shipped with the program.
#include "BoardDirectory.h"

#include "FakeForum.h"
#include "FixtureServer.h"
#include "UserDatabases.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace palaver;
namespace fs = std::filesystem;

namespace {

// The classic pages are marked gbk and declare gb2312, while the modern ones declare utf-8, so the
// Chinese names checked below come out right only if each page is decoded by its own charset. The
// group 空组 holds no links, to show that an empty group adds no board. In the modern index the
// current group has no link of its own: its board stands on that same page, and the other group's
// boards have to be fetched from g2.html.
const char* kScript = R"({"routes":[
 {"path":"/classic/boards.html","encoding":"gbk","body":"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"><div class=\"group\"><h2>电脑</h2><a href=\"forum-7.html\">编程</a><a href=\"forum-8.html\">网络</a></div><div class=\"group\"><h2>空组</h2></div>"},
 {"path":"/classic/top.html","encoding":"gbk","body":"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"><ol class=\"top\"><li><a href=\"forum-7.html\">编程</a></li><li><a href=\"forum-9.html\">贴图</a></li></ol>"},
 {"path":"/modern/groups/index.html","body":"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"><ul><li class=\"group current\">首页</li><li class=\"group\"><a href=\"g2.html\">影音</a></li></ul><a class=\"board\" href=\"/modern/list?board=1\">公告</a>"},
 {"path":"/modern/groups/g2.html","body":"<meta charset=\"utf-8\"><a class=\"board\" href=\"/modern/list?board=5\">电影</a><a class=\"board\" href=\"/modern/list?board=6\">音乐</a>"}
]})";

} // namespace

TEST(ShippedSites, EveryShippedBoardMapImports)
{
    const fs::path stage = PALAVER_STAGE_DIR;
    test::TempDir dir;
    // Work on a copy: the port is written into this database further down, and the staged file
    // must stay as shipped.
    fs::copy_file(stage / "database/conf/conf.db", dir / "conf.db");
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
    Database conf, data;
    ASSERT_TRUE(conf.Open(dir / "conf.db"));
    ASSERT_TRUE(data.Open(dir / "data.db"));
    test::FakeForum forum;
    ASSERT_TRUE(forum.Running());
    ASSERT_TRUE(forum.Script(kScript));
    // The port is known only once the forum runs, so this comes after its start, and before the
    // import that needs the addresses.
    ASSERT_TRUE(FillSitePortPlaceholder(conf, forum.Port()));

    // A global outlives a single test, so it is zeroed before InitMaxBoardId to keep ids from an
    // earlier test in the same process out of this one.
    g_nMaxBoardId = 0;
    CBoardDirectory directory({&data, &conf, stage / "resource/boards/origin", {}});
    directory.InitMaxBoardId();

    // Boards are listed in the order of their ids. The ranking of site 1 counts 2 because top.html
    // has two entries, even though forum-9 is on no board page. For site 3 the group named is the
    // sub-group that directly holds the board, not the top group.
    struct Row
    {
        int bbsId;
        std::vector<std::string> expected; // "group > board" per board
        size_t ranking;
    } rows[] = {
        {1, {"电脑>编程@/classic/forum-7.html", "电脑>网络@/classic/forum-8.html"}, 2},
        {2, {"首页>公告@/modern/list?board=1", "影音>电影@/modern/list?board=5", "影音>音乐@/modern/list?board=6"}, 0},
        {3,
         {"闲聊>灌水乐园@/single/board-1.asp", "闲聊>新闻时事@/single/board-2.asp", "技术>程序设计@/single/board-3.asp",
          "技术>硬件@/single/board-4.asp", "美食>家常菜@/single/board-5.asp"},
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bbsId);
        auto result = directory.ImportMap(row.bbsId);
        EXPECT_TRUE(result.imported);
        // A site without a ranking may leave it unset, which counts as 0 here.
        EXPECT_EQ(result.ranking ? result.ranking->size() : 0u, row.ranking);
        EXPECT_EQ(conf.ExecScalar("SELECT map_update FROM board_conf WHERE bbs_id = ?", {row.bbsId}).value, 0);
        std::vector<std::string> found;
        // Groups and boards share one table: a board (type 2) points by group_id to the board_id
        // of its group. The inner join drops a board whose group row is missing, which then shows
        // as a gap in the list.
        Query q = data.ExecQuery("SELECT g.name AS g, b.name AS b, b.href AS h FROM board_inf b JOIN board_inf g "
                                 "ON g.board_id = b.group_id WHERE b.bbs_id = ? AND b.type = 2 ORDER BY b.board_id",
                                 {row.bbsId});
        for (; !q.Eof(); q.NextRow())
            found.push_back(q.GetStringField("g") + ">" + q.GetStringField("b") + "@" + q.GetStringField("h"));
        EXPECT_EQ(found, row.expected);
    }
    // The shipped map's top groups hold the sub-groups.
    EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM board_inf WHERE bbs_id = 3 AND type = 1 AND group_id = 0").value, 2);
    // One request for two boards: the group's page is fetched once, not once per board.
    EXPECT_EQ(forum.Log("/modern/groups/g2.html").size(), 1u);
}
