// A forum of one's own whose list rows leave parts out: the site's pattern, written from
// docs/own-forum.md, makes the reply count and the date optional ("(...)?"); a row without them is
// stored as a row whose pattern lacks those captures is: 999999 for the count, no date.
#include "JourneySteps.h"
#include "ProgramRun.h"
#include "UiTestApp.h"

#include "Database.h"

#include <json/json.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace palaver {
namespace {

using test::JourneyHome;
using test::kJourneyWaitMs;
using test::ProgramRun;
using test::WaitFor;

// Reed 芦苇小站: UTF-8 pages; a row is author, date (sometimes left out), link, title, reply count
// (sometimes left out); one list page; a board map of one group.
constexpr char kReedSql[] = R"sql(INSERT INTO topic_conf
  (bbs_id, name, forum_url, bbs_host2, login_url, need_login, class, filter, page_num, page_type, page_inf)
VALUES
  (4, 'Reed 芦苇小站', 'http://127.0.0.1:@PORT@/reed', '',
   'http://127.0.0.1:@PORT@/reed/login.php', 0, 251034,
   '<li><b>(.*?)</b>(?: <i>(.*?)</i>)? <a href="([^"]+)">(.*?)</a>(?: \[(\d+)\])?</li>',
   1, 2, '');

INSERT INTO board_conf
  (bbs_id, map_update, map_group_class, map_url, map_group_inf, map_item_inf, map_reserve,
   top_url, top_range, top_inf)
VALUES
  (4, 1, 0, 'http://127.0.0.1:@PORT@/reed/map.html',
   '<dl><dt>(.*?)</dt><dd>(.*?)</dd></dl>', '<a href="([^"]+)">(.*?)</a>', '/reed/', '', '', '');
)sql";

std::string ReedPages()
{
    const auto route = [](const std::string& path, const std::string& query, const std::string& body) {
        Json::Value r;
        r["path"] = path;
        if (!query.empty())
            r["query"] = query;
        r["body"] = "<html><head><meta charset=\"utf-8\"><title>芦苇小站</title></head><body>" + body + "</body></html>";
        return r;
    };
    Json::Value script;
    script["routes"].append(route("/reed/map.html", "", "<dl><dt>水边</dt><dd><a href=\"list.php?fid=1\">渡口</a></dd></dl>"));
    script["routes"].append(route("/reed/list.php", "fid=1",
        "<ul><li><b>渔夫</b> <i>2026-3-5 9:07</i> <a href=\"/reed/t.php?id=3\">涨水了</a> [4]</li>\n"
        "<li><b>船工</b> <a href=\"/reed/t.php?id=2\">无日期无回复</a></li>\n"
        "<li><b>过客</b> <i>2026-3-4</i> <a href=\"/reed/t.php?id=1\">无回复数</a></li></ul>"));
    return Json::writeString(Json::StreamWriterBuilder(), script);
}

// url, ReplyCount and DateTime as stored (their text), ReadCount as a number.
using StoredText = std::tuple<std::string, std::string, std::string, int>;

std::vector<StoredText> StoredTexts(const JourneyHome& home, int board)
{
    std::vector<StoredText> rows;
    Database data;
    if (!data.Open(test::DataDb(home)))
        return rows;
    Query q = data.ExecQuery("SELECT Url, CAST(ReplyCount AS TEXT), DateTime, ReadCount FROM topic_cache "
                             "WHERE BoardID = ? ORDER BY Url DESC;", {board});
    for (; q.Ok() && !q.Eof(); q.NextRow())
        rows.emplace_back(q.GetStringField(0), q.GetStringField(1), q.GetStringField(2), q.GetIntField(3));
    return rows;
}

TEST(OwnForumRowsJourney, CapturesLeftOutOfARowAreStoredAsMissingOnes)
{
    JourneyHome home;
    ASSERT_TRUE(home.forum.Script(ReedPages()));
    ASSERT_TRUE(test::AddOwnForum(home, kReedSql));

    ProgramRun run(home);
    const int board = test::ChooseBoardInConfiguration(run, 4, "渡口");
    ASSERT_NE(board, 0);
    ASSERT_TRUE(WaitFor([&] { return run.BoardNode(board) && run.PageNodeAttr(run.BoardNode(board), "type") == "leaf"; },
                        kJourneyWaitMs));
    ASSERT_TRUE(run.ShowBoard(board));
    ASSERT_TRUE(WaitFor([&] { return run.TopicRows().size() == 3u; }, kJourneyWaitMs)) << run.TopicRows().size();
    const std::vector<StoredText> expected = {
        {"/reed/t.php?id=3", "4", "2026-03-05 09:07:59", 999999},
        {"/reed/t.php?id=2", "999999", "", 999999},
        {"/reed/t.php?id=1", "999999", "2026-03-04 23:59:59", 999999},
    };
    EXPECT_EQ(StoredTexts(home, board), expected);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front();
}

} // namespace
} // namespace palaver
