/*
 * Checks how board maps are read from pages or shipped files, stored in board_inf, edited, and
 * turned into markup of the chosen boards. The parsers and markup functions get plain strings; the
 * fixture tests run CBoardDirectory on new databases with a fetch function that answers from a
 * map. board_conf.map_update steers an import: 1 asks for it, 0 means done, and kMapReadInPart
 * means pages are still outstanding. Ids come from the global counter g_nMaxBoardId, so expected
 * ids follow the order of groups and boards on a page. The last two tests cover the worker thread
 * and real downloads.
 */
#include "BoardDirectory.h"

#include "FileUtil.h"
#include "FakeForum.h"
#include "FixtureServer.h"
#include "Messages.h"
#include "UserDatabases.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace palaver;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Builds a record from the columns the tests care about. The defaults describe an unselected row
// at the top level, since group_id 0 means no parent group. Type 1 is a group and type 2 a board.
BoardInfo Row(int id, int type, std::string name, std::string href = {}, int select = 0, int preload = 0,
              int bbs = 0, int group = 0)
{
    BoardInfo b;
    b.board_id = id;
    b.type = type;
    b.name = std::move(name);
    b.href = std::move(href);
    b.select_set = select;
    b.preload = preload;
    b.bbs_id = bbs;
    b.group_id = group;
    return b;
}

// Packs a record into one string so that whole lists compare at once: G or B for the type, the
// name, the address after @ if there is one, and the parent group after ^. Linux at /bbs/b1 in
// group 1 becomes "B:Linux@/bbs/b1^1". The record's own id is left out, so tests that depend on it
// check it separately.
std::vector<std::string> Names(const std::vector<BoardInfo>& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back((r.type == 1 ? "G:" : "B:") + r.name + (r.href.empty() ? "" : "@" + r.href) + "^" +
                      std::to_string(r.group_id));
    return out;
}

// A data.db and conf.db made from the schemas, a shipped-maps folder and pages served by a map.
class BoardDirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
        ASSERT_TRUE(CreateDatabaseFromSchema(dir / "conf.db", ConfDbSchema()));
        ASSERT_TRUE(data.Open(dir / "data.db"));
        ASSERT_TRUE(conf.Open(dir / "conf.db"));
        fs::create_directories(origin);
        // The counter is global and outlives a test; without the reset, the ids expected below
        // would depend on which tests ran before.
        g_nMaxBoardId = 0;
    }

    // The fetch function notes each address before it looks it up, so fetched shows the failed
    // requests too. An address not in pages gives an empty string, which the directory treats as a
    // failed download. The lookup happens at call time, so a test can add or change pages after
    // the directory has been built.
    CBoardDirectory::Options Options()
    {
        return {&data, &conf, origin, [this](const std::string& url) {
                    fetched.push_back(url);
                    auto it = pages.find(url);
                    return it == pages.end() ? std::string() : it->second;
                }};
    }

    void AddMapConf(int bbsId, const BoardMapConf& c)
    {
        ASSERT_TRUE(conf.ExecDML("INSERT INTO board_conf (bbs_id, map_update, map_group_class, map_url, "
                                 "map_group_inf, map_item_inf, map_reserve, top_url, top_range, top_inf) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 {bbsId, c.map_update, c.map_group_class, c.map_url, c.map_group_inf, c.map_item_inf,
                                  c.map_reserve, c.top_url, c.top_range, c.top_inf}));
    }

    int MapUpdate(int bbsId)
    {
        return static_cast<int>(conf.ExecScalar("SELECT map_update FROM board_conf WHERE bbs_id = ?", {bbsId}).value);
    }

    // The condition is pasted into the statement, while values can be bound through params.
    // Count("1") counts the whole table.
    int64_t Count(const std::string& where, DbParams params = {})
    {
        return data.ExecScalar("SELECT COUNT(*) FROM board_inf WHERE " + where, params).value;
    }

    test::TempDir dir;
    fs::path origin = fs::path(dir.Path()) / "resource/boards/origin";
    Database data, conf;
    std::map<std::string, std::string> pages;
    std::vector<std::string> fetched;
};

// Capture 1 is the group name and capture 2 the stretch of page in which that group's boards are
// searched with the item pattern.
const char* kGroupPattern2 = "<div class=\"g\"><h2>(.*?)</h2>(.*?)</div>";
// Capture 1 is the board's address, capture 2 its name.
const char* kItemPattern = "<a href=\"([^\"]*)\">([^<]*)</a>";

BoardMapConf GroupedConf(const std::string& url)
{
    BoardMapConf c;
    c.map_update = 1;
    // Class 0 is a map whose groups and boards all stand on one page; the tests further down use 1
    // for a page per group and 3 for a shipped file.
    c.map_group_class = 0;
    c.map_url = url;
    c.map_group_inf = kGroupPattern2;
    c.map_item_inf = kItemPattern;
    c.top_inf = "<li v=\"([^\"]*)\">([^<]*)</li>";
    return c;
}

// Holds the odd cases next to the plain ones: a link in capitals that must still match, a group
// without boards and a link without an address that must both be dropped, and ranking entries
// after the groups. Three boards in two groups remain, five rows in all.
const std::string kGroupedPage =
    "<html><div class=\"g\"><h2>Tech</h2><a href=\"b1\">Linux</a><A HREF=\"b2\">C++</a></div>\n"
    "<div class=\"g\"><h2>Empty</h2>no boards here</div>"
    "<div class=\"g\"><h2>Life</h2><a href=\"b3\">Food</a><a href=\"\">nameless</a></div>"
    "<ul><li v=\"10\">Linux</li><li v=\"7\">Food</li></ul></html>";

} // namespace

// The number of captures in the group pattern decides how a page is read: two give a group and its
// body, three give a top group, a sub-group and the body, and other numbers give no records at
// all.
TEST(BoardMapParsing, GroupedRuleTable)
{
    struct Row
    {
        const char* name;
        std::string groupPattern;
        std::string reserve;
        std::string text;
        std::vector<std::string> expected;
    };
    // Both names are optional, so a section can open a top group, open a sub-group under the
    // current one, or just list boards.
    const std::string three = "<sec>(?:<t>(.*?)</t>)?(?:<s>(.*?)</s>)?(.*?)</sec>";
    // In the first row Tech, Linux and C++ take ids 1 to 3; the skipped Empty uses up no id, so
    // Life is 4 and Food points to 4. In the second row Top is 1 and Sub is 2. Top is remembered
    // for the later sections, so Sub2 (4) goes under 1, and Z, which has no sub-group, hangs
    // directly under 1. The prefix "/ignored/" does not appear there, because three-capture maps
    // keep their addresses as written.
    const Row rows[] = {
        {"two captures, empty group skipped, prefix", kGroupPattern2, "/bbs/", kGroupedPage,
         {"G:Tech^0", "B:Linux@/bbs/b1^1", "B:C++@/bbs/b2^1", "G:Life^0", "B:Food@/bbs/b3^4"}},
        {"three captures: subgroups, kept top group, boards under the top group", three, "/ignored/",
         "<sec><t>Top</t><s>Sub</s><a href=\"x\">X</a></sec><sec><s>Sub2</s><a href=\"y\">Y</a></sec>"
         "<sec><a href=\"z\">Z</a></sec><sec><s>NoBoards</s>none</sec>",
         {"G:Top^0", "G:Sub^1", "B:X@x^2", "G:Sub2^1", "B:Y@y^4", "B:Z@z^1"}},
        {"four captures give nothing", "(<g>)(.*?)(</g>)(x?)", "", "<g>a</g><a href=\"q\">Q</a>", {}},
        {"one capture gives nothing", "<g>(.*?)</g>", "", "<g><a href=\"q\">Q</a></g>", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BoardMapConf c = GroupedConf("u");
        c.map_group_inf = row.groupPattern;
        c.map_reserve = row.reserve;
        // The parser raises the counter before using it, so starting from 0 the first record gets
        // id 1. It is passed by reference and carries on from record to record.
        int nextId = 0;
        auto records = ParseGroupedMap(row.text, c, 9, nextId);
        EXPECT_EQ(Names(records), row.expected);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].board_id, static_cast<int>(i) + 1) << "ids follow the counter in order";
            EXPECT_EQ(records[i].bbs_id, 9);
            EXPECT_EQ(records[i].select_set, 0);
        }
    }
}

TEST(BoardMapParsing, FlatRuleGroupListAndTheBoardLimitOfAGroupPage)
{
    BoardMapConf c;
    c.map_item_inf = kItemPattern;
    c.map_reserve = "http://h/";
    // Starting at 100 shows that ids continue from the caller's counter: the first board becomes
    // 101.
    int nextId = 100;
    auto flat = ParseFlatMap("<a href=\"1\">One</a><a href=\"2\">Two</a>", c, 3, nextId);
    EXPECT_EQ(Names(flat), (std::vector<std::string>{"B:One@http://h/1^0", "B:Two@http://h/2^0"}));
    EXPECT_EQ(flat[0].board_id, 101);

    // Capture 1 names the group whose boards are on the map page itself, capture 2 is the address
    // of another group's page, and capture 3 is that group's name.
    c.map_group_inf = "<g(?: self=\"([^\"]*)\")?(?: href=\"([^\"]*)\")?>([^<]*)</g>";
    nextId = 0;
    auto groups = ParseGroupList("<g self=\"Here\"></g><g href=\"p2.htm\">Second</g><g href=\"p3.htm\"></g>", c, 3, nextId);
    ASSERT_EQ(groups.size(), 2u) << "a linked group without a name is not kept";
    EXPECT_EQ(groups[0].group.name, "Here");
    EXPECT_EQ(groups[0].href, "");
    EXPECT_EQ(groups[1].group.name, "Second");
    EXPECT_EQ(groups[1].href, "p2.htm");

    std::string page;
    // Thirty links are offered and 21 come back, b0 to b20, so the limit cuts the end of the page
    // and not its beginning. The group id 77 is given by the caller and not looked up.
    for (int i = 0; i < 30; ++i)
        page += "<a href=\"b" + std::to_string(i) + "\">B" + std::to_string(i) + "</a>";
    nextId = 0;
    auto boards = ParseGroupPageBoards(page, c, 3, 77, nextId);
    // Stops the test on a wrong size, since back() on an empty list would be undefined.
    ASSERT_EQ(boards.size(), 21u);
    EXPECT_EQ(boards.back().href, "b20") << "no prefix on group pages";
    EXPECT_EQ(boards.back().group_id, 77);
}

TEST(BoardMapParsing, RankingIsNarrowedByTheRange)
{
    BoardMapConf c;
    c.top_inf = "<li v=\"([^\"]*)\">([^<]*)</li>";
    c.top_range = "<ul id=\"top\">.*?</ul>";
    // The range pattern is in small letters and the list in capitals, with a line break between
    // its entries, so the match must ignore case and let the dot cross lines. The entry before the
    // list shows what the range shuts out.
    const std::string text = "<li v=\"0\">Outside</li><UL ID=\"top\"><li v=\"9\">A</li>\n<li v=\"8\">B</li></ul>";
    // The entry pattern captures the value first and the name second, but the result holds the
    // name first: v="9" with A becomes {"A", "9"}.
    EXPECT_EQ(ParseRanking(text, c), (TopBoardList{{"A", "9"}, {"B", "8"}}));
    // Without a range the whole text is searched, so the outside entry counts as well and makes
    // three.
    c.top_range.clear();
    EXPECT_EQ(ParseRanking(text, c).size(), 3u);
    c.top_inf.clear();
    EXPECT_TRUE(ParseRanking(text, c).empty());
}

TEST_F(BoardDirectoryTest, ImportStoresTheMapOnceAndReadsTheRanking)
{
    AddMapConf(1, GroupedConf("http://site/map.htm"));
    pages["http://site/map.htm"] = kGroupedPage;
    CBoardDirectory directory(Options());
    directory.InitMaxBoardId();

    auto result = directory.ImportMap(1);
    EXPECT_TRUE(result.imported);
    // Two groups, Tech and Life, and three boards; Empty and the link without an address are not
    // stored.
    EXPECT_EQ(Count("bbs_id = 1"), 5);
    EXPECT_EQ(MapUpdate(1), 0);
    EXPECT_EQ(g_nMaxBoardId.load(), 5);
    ASSERT_TRUE(result.rankingPosted);
    ASSERT_NE(result.ranking, nullptr);
    EXPECT_EQ(*result.ranking, (TopBoardList{{"Linux", "10"}, {"Food", "7"}}));

    auto boards = directory.ReadBoardList(1);
    ASSERT_TRUE(boards.has_value());
    // The list is keyed by parent group: key 0 holds the two groups, key 1 the two boards of Tech,
    // whose id is 1.
    EXPECT_EQ((*boards)[0].size(), 2u);
    EXPECT_EQ((*boards)[1].size(), 2u);

    // Opening the site again imports nothing; with no map text and no ranking page, no ranking.
    fetched.clear();
    auto again = directory.ImportMap(1);
    EXPECT_FALSE(again.imported);
    // The site has no ranking page of its own and the map page is no longer read, so there is no
    // text left to take a ranking from.
    EXPECT_FALSE(again.rankingPosted);
    EXPECT_TRUE(fetched.empty());
    EXPECT_EQ(Count("bbs_id = 1"), 5);
}

TEST_F(BoardDirectoryTest, ExistingRowsOnlyClearTheFlagAndTheRankingIsStillFetched)
{
    BoardMapConf c = GroupedConf("http://site/map.htm");
    c.top_url = "http://site/top.htm";
    AddMapConf(2, c);
    // The site asks for an import but already has a row. The import must then leave the rows alone
    // and not even fetch the map page, or the user's own boards would be mixed with a second copy.
    ASSERT_TRUE(data.ExecDML("INSERT INTO board_inf (board_id, type, name, bbs_id) VALUES (40, 2, 'Mine', 2)"));
    pages["http://site/top.htm"] = "<li v=\"1\">Hot</li>";
    CBoardDirectory directory(Options());
    directory.InitMaxBoardId();
    // The counter starts at the highest stored id, so new rows cannot collide with board 40.
    EXPECT_EQ(g_nMaxBoardId.load(), 40);

    auto result = directory.ImportMap(2);
    EXPECT_EQ(MapUpdate(2), 0);
    EXPECT_EQ(Count("bbs_id = 2"), 1);
    // The map address is missing from this list, while the ranking page is fetched whether or not
    // a map was imported.
    EXPECT_EQ(fetched, std::vector<std::string>{"http://site/top.htm"});
    ASSERT_NE(result.ranking, nullptr);
    EXPECT_EQ(result.ranking->front().text, "Hot");
}

TEST_F(BoardDirectoryTest, ASiteWithoutARankingListAnswersWithAnEmptyOne)
{
    // No entry pattern, or no ranking page and no map text to read it from: the site has no
    // ranking list, which is nothing to show and no failure (an empty list, not none).
    BoardMapConf c = GroupedConf("http://site/map.htm");
    c.top_inf.clear();
    AddMapConf(3, c);
    pages["http://site/map.htm"] = kGroupedPage;
    CBoardDirectory directory(Options());
    auto result = directory.ImportMap(3);
    // The pointer carries the distinction under test: null stands for a ranking that failed, a
    // pointer to an empty list for a site that has none.
    ASSERT_NE(result.ranking, nullptr);
    EXPECT_TRUE(result.ranking->empty());
    ASSERT_NE(directory.ImportMap(3).ranking, nullptr) << "opened again, the map not read";

    BoardMapConf ranked = GroupedConf("http://site/map2.htm");
    AddMapConf(4, ranked);
    pages["http://site/map2.htm"] = kGroupedPage;
    ASSERT_NE(directory.ImportMap(4).ranking, nullptr);
    auto again = directory.ImportMap(4);
    ASSERT_NE(again.ranking, nullptr) << "no ranking page: the ranking came with the map only";
    EXPECT_TRUE(again.ranking->empty());

    // A ranking to be had that gives nothing stays a failure: its page failed, or no entry matched.
    BoardMapConf failing = GroupedConf("http://site/map3.htm");
    failing.top_url = "http://site/top.htm";
    AddMapConf(5, failing);
    pages["http://site/map3.htm"] = kGroupedPage;
    // The map page does contain ranking entries, so null here also shows that they are not used in
    // place of a ranking page that failed.
    EXPECT_EQ(directory.ImportMap(5).ranking, nullptr) << "the ranking page failed";
    pages["http://site/top.htm"] = "<p>no entries</p>";
    EXPECT_EQ(directory.ImportMap(5).ranking, nullptr) << "the ranking page has no entry";
}

TEST_F(BoardDirectoryTest, ExpressionsThatCannotBeCompiledAreNamed)
{
    BoardMapConf c = GroupedConf("http://site/map.htm");
    // The second group is never closed. The parser notices this at the end of the pattern, which
    // is 28 characters long, hence offset 28 in the message below.
    c.map_item_inf = "<a href=\"([^\"]*)\">([^<]*</a>";
    // Sound, and placed between two broken expressions: two problems and not three must be
    // reported.
    c.top_range = "<ul>.*?</ul>";
    c.top_inf = "<li v=\"(?P<v[^\"]*)\">";
    AddMapConf(7, c);
    pages["http://site/map.htm"] = kGroupedPage;
    CBoardDirectory directory(Options());
    auto result = directory.ImportMap(7);
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(result.problems[0], "站点 7 的表达式 board_conf.map_item_inf 无法使用：missing closing parenthesis at offset 28");
    // rfind with position 0 works as a starts-with test. The rest of the message is the regex
    // library's wording and is not compared.
    EXPECT_EQ(result.problems[1].rfind("站点 7 的表达式 board_conf.top_inf 无法使用：", 0), 0u) << result.problems[1];
    EXPECT_EQ(Count("bbs_id = 7"), 0);
    EXPECT_EQ(MapUpdate(7), 1) << "imported again once the row is mended";
    EXPECT_EQ(result.ranking, nullptr);

    // Sound expressions, empty ones included, are not told.
    AddMapConf(8, GroupedConf("http://site/map.htm"));
    EXPECT_TRUE(directory.ImportMap(8).problems.empty());
}

TEST_F(BoardDirectoryTest, FailedInsertRollsBackEverythingAndKeepsTheFlag)
{
    // The map wants ids 1 to 5. Tech and Linux get 1 and 2, then C++ meets id 3, which is taken,
    // so two rows have to be undone. The flag stays at 1 so that a later opening tries again.
    AddMapConf(4, GroupedConf("http://site/map.htm"));
    pages["http://site/map.htm"] = kGroupedPage;
    // Another site already holds id 3, which the import will also want.
    ASSERT_TRUE(data.ExecDML("INSERT INTO board_inf (board_id, type, name, bbs_id) VALUES (3, 2, 'Other', 8)"));
    CBoardDirectory directory(Options());
    g_nMaxBoardId = 0; // as if the counter were behind

    auto result = directory.ImportMap(4);
    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(result.imported);
    EXPECT_EQ(Count("bbs_id = 4"), 0) << "the rows before the failing one are rolled back";
    EXPECT_EQ(MapUpdate(4), 1);
    EXPECT_TRUE(result.rankingPosted) << "the ranking is still processed";
}

TEST_F(BoardDirectoryTest, GroupListImportFetchesEachGroupPageBesideTheMap)
{
    BoardMapConf c;
    c.map_update = 1;
    c.map_group_class = 1;
    c.map_url = "http://site/forums/index.htm";
    c.map_group_inf = "<g(?: self=\"([^\"]*)\")?(?: href=\"([^\"]*)\")?>([^<]*)</g>";
    c.map_item_inf = kItemPattern;
    AddMapConf(5, c);
    std::string second;
    for (int i = 0; i < 30; ++i)
        second += "<a href=\"s" + std::to_string(i) + "\">S" + std::to_string(i) + "</a>";
    // The map page serves as the page of the first group, so M1 belongs to Main. The relative
    // address more.htm is resolved against the folder of the map address.
    pages[c.map_url] = "<g self=\"Main\"></g><g href=\"more.htm\">More</g><a href=\"m1\">M1</a>";
    pages["http://site/forums/more.htm"] = second;
    CBoardDirectory directory(Options());

    EXPECT_TRUE(directory.ImportMap(5).imported);
    EXPECT_EQ(fetched, (std::vector<std::string>{c.map_url, "http://site/forums/more.htm"}));
    // The groups are numbered before the boards: Main is 1 and More is 2, which the next two
    // counts rely on. More offers 30 boards and is cut to 21.
    EXPECT_EQ(Count("bbs_id = 5 AND type = 1"), 2);
    EXPECT_EQ(Count("bbs_id = 5 AND type = 2 AND group_id = 1"), 1);
    EXPECT_EQ(Count("bbs_id = 5 AND type = 2 AND group_id = 2"), 21);
}

// A map of group pages: the map page is the first group's, and each further group has its own page.
BoardMapConf GroupPagesConf(const std::string& url)
{
    BoardMapConf c;
    c.map_update = 1;
    c.map_group_class = 1;
    c.map_url = url;
    c.map_group_inf = "<g(?: self=\"([^\"]*)\")?(?: href=\"([^\"]*)\")?>([^<]*)</g>";
    c.map_item_inf = kItemPattern;
    return c;
}

TEST_F(BoardDirectoryTest, GroupListWithoutAGroupOfTheMapPageReadsEveryLinkedPage)
{
    BoardMapConf c = GroupPagesConf("http://site/forums/index.htm");
    // Capture 1 (the map page's own group) takes no part in any match of this map.
    c.map_group_inf = "(?:<h1>([^<]*)</h1>|<g href=\"([^\"]*)\">([^<]*)</g>)";
    AddMapConf(6, c);
    pages[c.map_url] = "<g href=\"dev.htm\">Dev</g><g href=\"users.htm\">Users</g><a href=\"m1\">On the map</a>";
    pages["http://site/forums/dev.htm"] = "<a href=\"d1\">D1</a><a href=\"d2\">D2</a>";
    pages["http://site/forums/users.htm"] = "<a href=\"u1\">U1</a>";
    CBoardDirectory directory(Options());

    EXPECT_TRUE(directory.ImportMap(6).imported);
    EXPECT_EQ(fetched, (std::vector<std::string>{c.map_url, "http://site/forums/dev.htm", "http://site/forums/users.htm"}));
    const auto boards = directory.ReadBoardList(6);
    ASSERT_TRUE(boards && boards->count(0));
    // A copy, because the loop walks the top-level rows while appending to this list; adding to
    // the list being walked would invalidate its iterators.
    std::vector<BoardInfo> all = boards->at(0);
    for (const BoardInfo& group : boards->at(0))
        if (auto it = boards->find(group.board_id); it != boards->end())
            all.insert(all.end(), it->second.begin(), it->second.end());
    EXPECT_EQ(Names(all), (std::vector<std::string>{"G:Dev^0", "G:Users^0", "B:D1@d1^1", "B:D2@d2^1", "B:U1@u1^2"}))
        << "the map page's own boards belong to no group of it";
}

TEST_F(BoardDirectoryTest, AMapWithAPageMissingIsKeptAndReadAgainUntilWhole)
{
    const BoardMapConf c = GroupPagesConf("http://site/forums/index.htm");
    AddMapConf(5, c);
    pages[c.map_url] = "<g self=\"Main\"></g><g href=\"g1.htm\">One</g><g href=\"g2.htm\">Two</g>"
                       "<g href=\"g3.htm\">Three</g><a href=\"m1\">M1</a>";
    pages["http://site/forums/g1.htm"] = "<a href=\"a1\">A1</a><a href=\"a2\">A2</a>";
    // An address missing from pages is a failed download. Four groups are known from the map page
    // alone, and the boards read are M1, A1, A2 and C1, hence four of each below.
    pages["http://site/forums/g3.htm"] = "<a href=\"c1\">C1</a>"; // g2.htm fails
    CBoardDirectory directory(Options());

    auto first = directory.ImportMap(5);
    EXPECT_FALSE(first.imported);
    EXPECT_TRUE(first.partial);
    EXPECT_EQ(MapUpdate(5), CBoardDirectory::kMapReadInPart) << "a map read in part is not done";
    EXPECT_EQ(Count("bbs_id = 5 AND type = 1"), 4) << "what was read is kept";
    EXPECT_EQ(Count("bbs_id = 5 AND type = 2"), 4);
    // The user chooses a board of what was read, and renames a group.
    ASSERT_TRUE(data.ExecDML("UPDATE board_inf SET select_set = 1 WHERE href = 'a1'"));
    ASSERT_TRUE(data.ExecDML("UPDATE board_inf SET name = 'First' WHERE name = 'Main'"));

    // Opened again, the page still missing: fetched again (only what gave no boards), still not done.
    fetched.clear();
    auto second = directory.ImportMap(5);
    EXPECT_TRUE(second.partial);
    // The map page is read again because it holds the list of groups, but pages whose group
    // already has boards are skipped.
    EXPECT_EQ(fetched, (std::vector<std::string>{c.map_url, "http://site/forums/g2.htm"}));
    EXPECT_EQ(MapUpdate(5), CBoardDirectory::kMapReadInPart);

    // The page back: the rest of the map is added to what is stored, and the map is done.
    pages["http://site/forums/g2.htm"] = "<a href=\"b1\">B1</a><a href=\"b2\">B2</a>";
    fetched.clear();
    auto third = directory.ImportMap(5);
    EXPECT_TRUE(third.imported);
    EXPECT_FALSE(third.partial);
    EXPECT_EQ(fetched, (std::vector<std::string>{c.map_url, "http://site/forums/g2.htm"}));
    EXPECT_EQ(MapUpdate(5), 0);
    // The id is looked up by name instead of written as a number: the new boards must point to the
    // group row stored by the first opening, whatever its id is.
    const int64_t two = data.ExecScalar("SELECT board_id FROM board_inf WHERE bbs_id = 5 AND name = 'Two'").value;
    EXPECT_EQ(Count("bbs_id = 5 AND type = 2 AND group_id = ?", {two}), 2) << "the new boards go under the stored group";
    EXPECT_EQ(Count("bbs_id = 5 AND type = 1"), 4) << "the renamed group is not made again";
    EXPECT_EQ(Count("bbs_id = 5 AND type = 2"), 6) << "no board is stored twice";
    EXPECT_EQ(Count("href = 'a1' AND select_set = 1"), 1) << "the user's choice is kept";
    // As many different ids as rows means that no id was given out twice across the three
    // openings.
    const int64_t ids = data.ExecScalar("SELECT COUNT(DISTINCT board_id) FROM board_inf").value;
    EXPECT_EQ(ids, Count("1"));
    EXPECT_GE(g_nMaxBoardId.load(), data.ExecScalar("SELECT MAX(board_id) FROM board_inf").value);

    // Done: never fetched again.
    fetched.clear();
    directory.ImportMap(5);
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fetched.empty()) << fetched.front();
    // Four groups and six boards.
    EXPECT_EQ(Count("bbs_id = 5"), 10);
}

TEST_F(BoardDirectoryTest, AMapWhoseImportRunsOutOfTimeIsNotDone)
{
    const BoardMapConf c = GroupPagesConf("http://site/forums/index.htm");
    AddMapConf(6, c);
    std::string map = "<g self=\"Main\"></g><a href=\"m1\">M1</a>";
    for (int i = 1; i <= 8; ++i) {
        map += "<g href=\"g" + std::to_string(i) + ".htm\">G" + std::to_string(i) + "</g>";
        pages["http://site/forums/g" + std::to_string(i) + ".htm"] =
            "<a href=\"b" + std::to_string(i) + "\">B" + std::to_string(i) + "</a>";
    }
    pages[c.map_url] = map;
    CBoardDirectory::Options options = Options();
    // A copy of the fixture's function, taken before options.fetch is replaced. The slowed version
    // calls it, so addresses are still noted in fetched.
    auto served = options.fetch;
    // Each group page takes a while; the import may take four of them.
    options.fetch = [served](const std::string& url) {
        // Matches the group pages g1.htm to g8.htm but not index.htm, so the map page itself costs
        // no time.
        if (url.find("/g") != std::string::npos)
            std::this_thread::sleep_for(100ms);
        return served(url);
    };
    // With 100 ms a page, a fourth group page can start at about 300 ms, and the limit has passed
    // when it ends.
    options.importTimeLimit = 350ms;
    CBoardDirectory directory(options);

    auto result = directory.ImportMap(6);
    EXPECT_FALSE(result.imported);
    EXPECT_TRUE(result.partial);
    EXPECT_EQ(MapUpdate(6), CBoardDirectory::kMapReadInPart);
    // The whole map would take nine fetches, the map page and eight group pages.
    EXPECT_LT(fetched.size(), 9u) << "the import kept fetching past its time";
    // All nine groups are stored although some pages were not read, since their names come from
    // the map page.
    EXPECT_EQ(Count("bbs_id = 6 AND type = 1"), 9);
    // Each page holds exactly one board, the map page included, so the boards stored must equal
    // the pages fetched. This holds however many pages a slow machine manages in the time.
    EXPECT_EQ(Count("bbs_id = 6 AND type = 2"), static_cast<int64_t>(fetched.size()));

    // Each opening gets further, and the map is done once every page has been read.
    for (int round = 0; round < 8 && MapUpdate(6) != 0; ++round)
        directory.ImportMap(6);
    EXPECT_EQ(MapUpdate(6), 0);
    EXPECT_EQ(Count("bbs_id = 6 AND type = 2"), 9);
}

TEST_F(BoardDirectoryTest, ShippedMapFilesAreReadOnlyFromTheirFolder)
{
    ASSERT_TRUE(WriteFileAtomic(origin / "flat.htm",
                                "<meta charset=\"gbk\"><a href=\"f1\">\xD6\xD0\xCE\xC4</a>")); // 中文 in GBK
    // This file really exists at the place that ../../../secret.htm leads to from the origin
    // folder, and the link points to it as well. Zero boards therefore means that the path was
    // refused, not that nothing was found.
    ASSERT_TRUE(WriteFileAtomic(fs::path(dir.Path()) / "secret.htm", "<a href=\"x\">Secret</a>"));
    fs::create_symlink(fs::path(dir.Path()) / "secret.htm", origin / "link.htm");

    struct Row
    {
        int bbsId;
        std::string file;
        int64_t boards;
    } rows[] = {{6, "flat.htm", 1}, {7, "../../../secret.htm", 0}, {8, "link.htm", 0}, {9, "missing.htm", 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        BoardMapConf c;
        c.map_update = 1;
        // Class 3 takes map_url as the name of a file in the origin folder; its boards form a flat
        // list at the top level.
        c.map_group_class = 3;
        c.map_url = row.file;
        c.map_item_inf = kItemPattern;
        c.map_reserve = "http://site/";
        AddMapConf(row.bbsId, c);
        CBoardDirectory directory(Options());
        directory.ImportMap(row.bbsId);
        EXPECT_EQ(Count("bbs_id = ?", {row.bbsId}), row.boards);
    }
    // A new directory object is enough here, as the list is read from the database and not from
    // the object that imported it.
    auto boards = CBoardDirectory(Options()).ReadBoardList(6);
    ASSERT_TRUE(boards && !(*boards)[0].empty());
    EXPECT_EQ((*boards)[0][0].name, "\xE4\xB8\xAD\xE6\x96\x87") << "decoded from GBK";
    EXPECT_EQ((*boards)[0][0].href, "http://site/f1");
}

TEST_F(BoardDirectoryTest, SelectionBatchRunsOnceAndReachesSubgroups)
{
    // Site 1: group 1 > subgroup 2 > board 3; group 1 > board 4; board 5 elsewhere.
    ASSERT_TRUE(data.ExecScript(
        "INSERT INTO board_inf (board_id, type, name, bbs_id, group_id, preload) VALUES"
        " (1, 1, 'G', 1, 0, 0), (2, 1, 'Sub', 1, 1, 0), (3, 2, 'B3', 1, 2, 1), (4, 2, 'B4', 1, 1, 1),"
        " (5, 2, 'B5', 1, 0, 1);"));
    CBoardDirectory directory(Options());
    // The first number is the row's id, the second the kind of change and the third the new value.
    // Kind 1 chooses a group with all below it, kind 0 sets preload and kind 2 chooses a single
    // board. Board 5 gets two changes and must end up chosen with preload off.
    directory.AddSelectChange({1, 1, 1, 0});
    directory.AddSelectChange({5, 0, 0, 0});
    directory.AddSelectChange({5, 2, 1, 0});
    directory.AddSelectChange({5, 9, 1, 0}); // unknown kind: nothing
    // The change of unknown kind is dropped when it is added and is not kept until the commit.
    EXPECT_EQ(directory.PendingCount(), 3u);
    // The pending changes are written even though no markup is given; only the returned tree is
    // absent.
    EXPECT_FALSE(directory.Commit(nullptr).has_value()) << "no markup, no tree";
    EXPECT_EQ(Count("select_set = 1 AND board_id IN (2, 3, 4)"), 3) << "the sub-group's board is chosen too";
    EXPECT_EQ(Count("board_id = 5 AND select_set = 1 AND preload = 0"), 1);

    // The second commit does not repeat the first batch.
    ASSERT_TRUE(data.ExecDML("UPDATE board_inf SET select_set = 0 WHERE board_id = 5"));
    directory.Commit(nullptr);
    EXPECT_EQ(Count("board_id = 5 AND select_set = 0"), 1);

    // Deselecting the group clears it, its boards and its sub-groups' boards.
    ASSERT_TRUE(directory.Deselect(Row(1, 1, {})));
    EXPECT_EQ(Count("select_set = 0 AND board_id IN (1, 2, 3, 4)"), 4);
    // Boards 3 and 4 started with preload 1, so deselecting must clear that too.
    EXPECT_EQ(Count("preload = 1 AND board_id IN (3, 4)"), 0);
}

TEST_F(BoardDirectoryTest, SingleEdits)
{
    CBoardDirectory directory(Options());
    ASSERT_TRUE(directory.AddGroup(Row(10, 1, "G", {}, 1, 0, 2)));
    ASSERT_TRUE(directory.AddBoard(Row(11, 2, "B", "h", 1, 1, 2, 10)));
    // The quote in the name would end a text literal if it were pasted into the statement, so this
    // also checks that names are bound or escaped.
    ASSERT_TRUE(directory.Rename(Row(10, 1, "G'2")));
    // The row passed in has site 0 and group 0, yet the check at the end expects 2 and 10: an
    // update writes name, address, selection and preload and leaves the place in the tree alone.
    ASSERT_TRUE(directory.UpdateBoard(Row(11, 2, "B2", "h2", 0, 0)));
    // Name and address are empty here and must not overwrite the stored B2 and h2.
    ASSERT_TRUE(directory.SetSelected(Row(11, 2, {}, {}, 0, 0)));
    EXPECT_FALSE(directory.AddBoard(Row(11, 2, "dup"))) << "an id in use";
    auto boards = directory.ReadBoardList(2);
    ASSERT_TRUE(boards);
    EXPECT_EQ((*boards)[0][0].name, "G'2");
    EXPECT_EQ((*boards)[10][0], Row(11, 2, "B2", "h2", 0, 0, 2, 10));
}

TEST_F(BoardDirectoryTest, RowsFollowTheSiteTreeWhereTheyDisagree)
{
    CBoardDirectory directory(Options());
    // What data.db holds after changes that never reached the tree file, and the other way round.
    for (const BoardInfo& row : {Row(10, 1, "G", {}, 2, 0, 2),
                                 Row(11, 2, "renamed only here", "h11", 1, 0, 2, 10),
                                 Row(12, 2, "deleted only here", "h12", 0, 0, 2, 10),
                                 Row(13, 2, "deleted only in the tree", "h13", 1, 1, 2, 10),
                                 Row(14, 1, "group deleted only in the tree", {}, 1, 1, 2),
                                 Row(15, 2, "its board", "h15", 1, 1, 2, 14),
                                 Row(16, 2, "never chosen", "h16", 0, 0, 2, 10)})
        ASSERT_TRUE(directory.AddBoard(row));
    // The selection is 0 in these rows on purpose: being in the tree is what counts as chosen, not
    // the value carried by the row.
    const std::vector<BoardInfo> tree = {Row(10, 1, "G", {}, 0, 0, 2),
                                         Row(11, 2, "B", "h11", 0, 1, 2, 10),
                                         Row(12, 2, "deleted only here", "h12", 0, 0, 2, 10),
                                         Row(20, 2, "added only in the tree", "h20", 0, 0, 2, 10)};
    // Six rows change: 11 takes the tree's name and preload, 12 becomes chosen, 13, 14 and 15 are
    // deselected, and 20 is added. Row 10 already agrees and 16 was not chosen anyway. Rows that
    // the tree lacks are deselected and not deleted, and group 14 keeps its preload value while
    // the boards lose theirs.
    EXPECT_EQ(directory.FollowTree(tree), 6);
    const struct
    {
        int id;
        BoardInfo row;
    } expected[] = {
        {10, Row(10, 1, "G", {}, 2, 0, 2)}, // a partly chosen group stays so
        {11, Row(11, 2, "B", "h11", 1, 1, 2, 10)},
        {12, Row(12, 2, "deleted only here", "h12", 1, 0, 2, 10)},
        {13, Row(13, 2, "deleted only in the tree", "h13", 0, 0, 2, 10)},
        {14, Row(14, 1, "group deleted only in the tree", {}, 0, 1, 2)},
        {15, Row(15, 2, "its board", "h15", 0, 0, 2, 14)},
        {16, Row(16, 2, "never chosen", "h16", 0, 0, 2, 10)},
        {20, Row(20, 2, "added only in the tree", "h20", 1, 0, 2, 10)},
    };
    auto boards = directory.ReadBoardList(2);
    ASSERT_TRUE(boards);
    std::map<int, BoardInfo> byId;
    for (const auto& [group, rows] : *boards)
        for (const BoardInfo& row : rows)
            byId[row.board_id] = row;
    EXPECT_EQ(byId.size(), std::size(expected));
    for (const auto& e : expected)
        EXPECT_EQ(byId[e.id], e.row) << "board " << e.id << " " << e.row.name;
    EXPECT_EQ(directory.FollowTree(tree), 0) << "once they agree nothing changes";

    // A new, empty data.db (the old one set aside): the tree's boards come back into it.
    ASSERT_TRUE(data.ExecDML("DELETE FROM board_inf"));
    EXPECT_EQ(directory.FollowTree(tree), 4);
    // Group 10 comes back as 1 and not 2, because the partly chosen state was held in the deleted
    // row.
    EXPECT_EQ(Count("select_set = 1"), 4);
}

TEST(BoardTreeMarkup, CleaningRemovesUncheckedBoardsAndGroups)
{
    GroupBoards boards;
    // Selection 2 is a partly chosen group, written as check="mixed". It must survive cleaning
    // along with its one chosen board, while group 1 goes together with its unchecked board and
    // board 9 goes from the top level.
    boards[0] = {Row(1, 1, "Off group"), Row(2, 1, "Mixed", {}, 2), Row(9, 2, "Top off")};
    boards[1] = {Row(3, 2, "a")};
    boards[2] = {Row(4, 2, "<b>&\"x'", "u?a=1&b=2", 1, 1), Row(5, 2, "gone")};
    // The name contains every character that needs escaping in markup, and the address has an
    // ampersand, which must come out escaped exactly once after both building and cleaning.
    const std::string markup = BuildSiteMarkup(boards);
    EXPECT_NE(markup.find("title=\"&lt;b&gt;&amp;&quot;x&#39;\""), std::string::npos) << markup;
    EXPECT_EQ(markup.find("<b>"), std::string::npos) << "a remote name never becomes markup";

    // The surrounding div must not reach the result: the output starts at the group element.
    const std::string cleaned = CleanSiteMarkup("<div>" + markup + "</div>");
    EXPECT_EQ(cleaned,
              "<options type=\"node\" boardid=\"2\" name=\"Mixed\" check=\"mixed\">Mixed<option type=\"leaf\" "
              "boardid=\"4\" preload=\"yes\" isloaded=\"no\" value=\"u?a=1&amp;b=2\" "
              "title=\"&lt;b&gt;&amp;&quot;x&#39;\" check=\"on\" id=\"item&lt;b&gt;&amp;&quot;x&#39;\">"
              "&lt;b&gt;&amp;&quot;x&#39;</option></options>");

    boards[2][0].select_set = 0;
    // With its last board unchecked, group 2 has to be set to 0 as well for the whole tree to
    // vanish.
    boards[0][1].select_set = 0;
    EXPECT_EQ(CleanSiteMarkup(BuildSiteMarkup(boards)), "") << "nothing chosen is left";
    EXPECT_EQ(CleanSiteMarkup("no tree at all"), "");
}

TEST_F(BoardDirectoryTest, ThreadAnswersInOrderAndHandsTheTreeOver)
{
    AddMapConf(1, GroupedConf("http://site/map.htm"));
    pages["http://site/map.htm"] = kGroupedPage;
    auto notify = std::make_shared<MessageQueue>();
    auto sink = std::make_shared<RecordingSink>();
    auto thread = CBoardConfThread::Start(Options(), notify);
    ASSERT_NE(thread, nullptr);

    // The target is posted first: messages are handled in order, so the import's answers already
    // have a receiver.
    thread->Post(Message::With(WM_BOARDCONF_SET_TARGET, std::make_unique<BoardConfTarget>(BoardConfTarget{sink})));
    thread->Post(Message(WM_BOARDCONF_IMPORT_MAP, 1));
    // One import gives two answers, the ranking first and then the board list; the order is
    // checked below.
    ASSERT_TRUE(sink->WaitForCount(2, 10s));
    auto messages = sink->TakeAll();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, WM_BOARD_MAP_IMPORTED);
    EXPECT_EQ(messages[0].wParam, 1);
    ASSERT_NE(messages[0].Payload<TopBoardList>(), nullptr);
    EXPECT_EQ(messages[1].id, WM_BOARD_LIST_READY);
    auto ready = messages[1].Take<BoardListReady>();
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(ready->boards.at(0).size(), 2u);

    // The dialog's choices and confirmed markup.
    thread->Post(Message::With(WM_BOARDCONF_SELECT_BOARD, std::make_unique<BoardSelectChange>(BoardSelectChange{2, 2, 1, 0})));
    auto options = std::make_unique<SiteOptions>();
    for (auto& board : ready->boards.at(1))
        board.select_set = board.board_id == 2 ? 1 : 0;
    // Tech has Linux checked and C++ not, so it is partly chosen. Life keeps selection 0 and must
    // disappear from the committed tree.
    ready->boards.at(0)[0].select_set = 2;
    options->markup[1] = BuildSiteMarkup(ready->boards);
    // After cleaning nothing is left of this site, so it must be listed in emptySites and not
    // among the site options.
    options->markup[7] = "<option check=\"off\">x</option>";
    thread->Post(Message::With(WM_BOARDCONF_COMMIT, std::move(options)));
    Message msg;
    // The committed tree goes to the notify queue, while the answers to the dialog went to the
    // sink.
    ASSERT_TRUE(notify->GetFor(msg, 10s).value_or(false));
    EXPECT_EQ(msg.id, WM_BOARD_LIST_READY);
    auto tree = msg.Take<CommittedBoardTree>();
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->emptySites, std::vector<int>{7});
    ASSERT_EQ(tree->siteOptions.count(1), 1u);
    EXPECT_NE(tree->siteOptions[1].find("boardid=\"2\""), std::string::npos);
    EXPECT_EQ(tree->siteOptions[1].find("boardid=\"3\""), std::string::npos) << "unchecked boards are gone";
    EXPECT_EQ(tree->siteOptions[1].find("Life"), std::string::npos) << "a wholly unchecked group is gone";
    thread->Stop();
    EXPECT_EQ(Count("board_id = 2 AND select_set = 1"), 1);
}

TEST(BoardMapFetch, DownloadsAndDecodesByTheDeclaredCharset)
{
    test::FakeForum forum;
    ASSERT_TRUE(forum.Running());
    ASSERT_TRUE(forum.Script(R"({"routes":[
        {"path":"/gbk.htm","body":"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">中文","encoding":"gbk"},
        {"path":"/utf8.htm","body":"<meta charset=\"utf-8\">中文"},
        {"path":"/gone.htm","status":404,"body":"missing"}]})"));
    // The page is sent in GBK and declares gb2312, and the expected bytes are the same two
    // characters in UTF-8. The second page reaches the same result without any conversion of its
    // text.
    EXPECT_NE(FetchBoardMapPage(forum.BaseUrl() + "/gbk.htm").find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos);
    EXPECT_NE(FetchBoardMapPage(forum.BaseUrl() + "/utf8.htm").find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos);
    // The body of an error answer is dropped, so a failed page gives the same empty string that
    // the fixture uses for a missing one.
    EXPECT_EQ(FetchBoardMapPage(forum.BaseUrl() + "/gone.htm"), "");
    auto log = forum.Log("/gbk.htm");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Header("User-Agent"), "Mozilla/4.0 (compatible; )");
    forum.Script(R"({"routes":[{"path":"/x","status":200}]})");
}
