/*
 * Runs CTopicList, and the helpers NormalizeSqlDate and IsStrictlyInside, against fixed cases,
 * with the list working on real SQLite files in a temporary folder. SetUp builds both databases
 * from the program's schemas and fills topic_cache from kRows, so every fixture test starts from
 * the same 25 rows. Lists made with Context() hold pointers to the fixture's databases, settings
 * and filter, which lets a test change a setting or inspect the filter between calls. Results are
 * mostly compared as one string of URLs, sorted first where no order is asked for. The last test
 * uses the process-wide holder instead and puts it back.
 */
#include "TopicList.h"

#include "Database.h"
#include "LocalDatabase.h"
#include "Settings.h"
#include "UserDatabases.h"
#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;

namespace {

// One topic_cache row of the fixture. The test thresholds are 10 clicks and 5 replies.
struct Row
{
    const char* url;
    int board;
    // 0 is new, 1 is read, 2 has a new reply; the loader cases below select by these values.
    int read;
    // 0 is unmarked, 1 favourite, 2 followed, 3 ignored.
    int care;
    int replies;
    int clicks;
    const char* when;
    const char* title;
    const char* author;
    const char* localName = ""; // relative to the cache folder when it starts without "/"
    const char* localTime = "";
    const char* bookMark = "";
};

// Board 7 holds every ReadFlag x CareFlag pair (u01-u12) plus rows at and around the thresholds;
// board 8's rows are all read; boards 8, 9 and 10 feed the summaries.
const Row kRows[] = {
    {"u01", 7, 0, 0, 5, 10, "2010-03-05 12:00:12", "alpha and beta", "alice"}, // at both thresholds
    {"u02", 7, 0, 1, 6, 11, "2010-03-05 12:00:11", "beta then alpha", "bob"},
    {"u03", 7, 0, 2, 6, 11, "2010-03-05 12:00:10", "gamma", "Alice Smith"},
    {"u04", 7, 0, 3, 6, 11, "2010-03-05 12:00:09", "delta", "carol"},
    {"u05", 7, 1, 0, 6, 11, "2010-03-05 12:00:08", "it's done", "dave", "Board7/G5/t5.html",
     "2010-01-02 10:00:00", "t5-2.html"},
    {"u06", 7, 1, 1, 6, 11, "2010-03-05 12:00:07", "epsilon", "erin", "Board7/G6/t6.html",
     "2010-01-01 10:00:00"},
    {"u07", 7, 1, 2, 6, 11, "2010-03-05 12:00:06", "zeta", "frank", "Board7/G7/t7.html",
     "2009-12-01 10:00:00"},
    {"u08", 7, 1, 3, 6, 11, "2010-03-05 12:00:05", "eta", "grace", "Board7/G8/t8.html",
     "2009-12-01"},
    {"u09", 7, 2, 0, 6, 11, "2010-03-05 12:00:04", "theta", "heidi", "Board7/G9/t9.html",
     "2010-01-05 00:00:01"},
    {"u10", 7, 2, 1, 6, 11, "2010-03-05 12:00:03", "iota", "ivan"},
    {"u11", 7, 2, 2, 6, 11, "2010-03-05 12:00:02", "kappa", "judy", "/etc/t11.html", "2009-01-01"},
    {"u12", 7, 2, 3, 6, 11, "2010-03-05 12:00:01", "lambda", "mallory", "/tmp/outside/t12.html",
     "2009-01-01"},
    {"u13", 7, 0, 0, 5, 9, "2010-03-05 13:00:00", "below clicks alpha", "oscar"},
    {"u14", 7, 0, 0, 4, 100, "2009-11-11 11:11:11", "below replies", "peggy", "t14.html",
     "2009-01-01"},
    {"u15", 7, 0, 0, 999999, 999999, "2010-03-06 08:00:00", "no counts", "trent",
     "Board7/../../escape/t15.html", "2009-01-01"},
    {"u16", 7, 2, 0, 50, 50, "2009-12-31 23:59:59", "last year", "victor"},
    {"u17", 8, 1, 1, 10, 10, "2010-03-05 12:30:30", "fav on eight", "walter"},
    {"u18", 8, 1, 2, 10, 10, "2010-03-05 09:00:00", "followed on eight", "wendy"},
    {"u19", 8, 1, 0, 10, 10, "2010-03-04 09:00:00", "plain on eight", "xavier"},
    {"u20", 9, 0, 1, 10, 10, "2010-02-01 10:00:00", "fav on nine", "yvonne"},
    {"u21", 9, 0, 2, 10, 10, "2010-01-15 10:00:00", "followed on nine", "zoe"},
    {"u22", 9, 0, 1, 10, 3, "2009-06-01 10:00:00", "old fav below clicks", "amy"},
    {"u23", 7, 0, 0, 7, 70, "2010-03-05 12:30:00", "100% sure", "ann_x"},
    {"u24", 7, 0, 0, 7, 70, "2010-03-05 12:20:00", "1000 sure", "annex"},
    {"u25", 10, 0, 1, 10, 10, "2010-03-05 12:45:00", "fav on ten", "bert"},
};

// Keeps the list's own order, so comparing the result also checks the sorting.
std::vector<std::string> Urls(const CTopicList& list)
{
    std::vector<std::string> urls;
    for (const TopicInfo* t : list.GetTopics())
        urls.push_back(t->Url);
    return urls;
}

// For results without a promised order. Works on its own copy, so the caller's vector stays as it
// was.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Makes one string, so that a failed comparison prints both lists whole. The fixture's URLs
// contain no blanks, so the separator is unambiguous; an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

class TopicListTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cache = m_dir / "cache";
        fs::create_directories(m_cache);
        std::string error;
        // The files must exist before they are opened: Open fails on a missing file and does not
        // create it, as the last test checks.
        ASSERT_TRUE(CreateDatabaseFromSchema(m_dir / "data.db", DataDbSchema(), &error)) << error;
        ASSERT_TRUE(CreateDatabaseFromSchema(m_dir / "image.db", ImageDbSchema(), &error)) << error;
        ASSERT_TRUE(m_data.Open(m_dir / "data.db"));
        ASSERT_TRUE(m_image.Open(m_dir / "image.db"));
        Transaction tx(m_data);
        for (const Row& r : kRows) {
            // An empty name stays empty and means no offline copy. "t14.html" becomes a file
            // directly in the cache folder, while "/etc/t11.html" is stored unchanged and so lies
            // outside it.
            std::string localName = r.localName;
            if (!localName.empty() && localName[0] != '/')
                localName = m_cache + "/" + localName;
            // AutoReplyFlag and MarkPostData are left out and keep the schema's defaults, which
            // RecordsCarryEveryField expects to read as 0 and empty. LastPageName is filled in
            // every row so that a reset has something to clear.
            auto ok = m_data.ExecDML(
                "INSERT INTO topic_cache (BoardID, Url, Title, Author, ReplyCount, ReadCount, "
                "DateTime, Host, ReadFlag, CareFlag, LocalName, LocalTime, BookMark, LastPageName) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, 'http://127.0.0.1', ?, ?, ?, ?, ?, 'last.html');",
                {r.board, r.url, r.title, r.author, r.replies, r.clicks, r.when, r.read, r.care,
                 localName, r.localTime, r.bookMark});
            ASSERT_TRUE(ok) << r.url << ": " << ok.error;
        }
        ASSERT_TRUE(tx.Commit());
        // With 10 clicks and 5 replies u01 just passes, u13 fails with 9 clicks and u14 with 4
        // replies. Changing either number changes the expected lists in several tests.
        m_settings.SetMixClickNumText("10");
        m_settings.SetMixReplyNumText("5");
        m_settings.SetCachePath(m_cache);
    }

    // Passes pointers to the fixture's members, so lists made in the same test share one filter.
    // Without the image database its pointer is null, which ImageCleanUpByDate relies on.
    TopicStoreContext Context(bool withImage = true)
    {
        return {&m_data, withImage ? &m_image : nullptr, &m_settings, &m_filter};
    }

    // Declared first because m_settings is initialised from it. It is also destroyed last, after
    // the databases that have files in it.
    TempDir m_dir;
    std::string m_cache;
    Database m_data;
    Database m_image;
    SettingsStore m_settings{m_dir / "config", ""};
    TopicFilter m_filter;
};

} // namespace

// Each loader is checked for its rows, their order and the filter it leaves behind. "Active" drops
// read and ignored topics, while "new" and "all" keep ignored ones such as u04. The thresholds
// apply here too, so u13 and u14 appear in no list.
TEST_F(TopicListTest, LoadersGiveTheirRowsNewestFirst)
{
    using L = bool (CTopicList::*)(int);
    struct Case
    {
        const char* name;
        L loader;
        int board;
        std::vector<std::string> urls;
    } cases[] = {
        {"active", &CTopicList::LoadActiveTopics, 7,
         {"u15", "u23", "u24", "u01", "u02", "u03", "u09", "u10", "u11", "u16"}},
        {"all", &CTopicList::LoadAllTopics, 7,
         {"u15", "u23", "u24", "u01", "u02", "u03", "u04", "u05", "u06", "u07", "u08", "u09",
          "u10", "u11", "u12", "u16"}},
        {"new", &CTopicList::LoadNewTopics, 7, {"u15", "u23", "u24", "u01", "u02", "u03", "u04"}},
        {"read", &CTopicList::LoadReadTopics, 7, {"u05", "u06", "u07", "u08"}},
        {"new reply", &CTopicList::LoadNewReplyTopics, 7, {"u09", "u10", "u11", "u12", "u16"}},
        {"favorite", &CTopicList::LoadFavoriteTopics, 7, {"u02", "u06", "u10"}},
        {"followed", &CTopicList::LoadFollowedTopics, 7, {"u03", "u07", "u11"}},
        {"ignored", &CTopicList::LoadIgnoredTopics, 7, {"u04", "u08", "u12"}},
        // Every topic of board 8 is read: the default view is empty, "all" shows them.
        {"active, all read", &CTopicList::LoadActiveTopics, 8, {}},
        {"all, all read", &CTopicList::LoadAllTopics, 8, {"u17", "u18", "u19"}},
        {"no such board", &CTopicList::LoadAllTopics, 99, {}},
    };
    // A new list for each case, because loaders append to what is already there.
    for (const auto& c : cases) {
        CTopicList list(Context());
        EXPECT_TRUE((list.*c.loader)(c.board)) << c.name;
        EXPECT_EQ(Join(Urls(list)), Join(c.urls)) << c.name;
        // The loader also records what it showed; SearchTopics later searches within this filter.
        // Even a board without rows sets it.
        EXPECT_TRUE(m_filter.bSet) << c.name;
        EXPECT_EQ(m_filter.nBoardId, c.board) << c.name;
    }
}

TEST_F(TopicListTest, LoadersAppendAndClearEmpties)
{
    CTopicList list(Context());
    ASSERT_TRUE(list.LoadReadTopics(7));
    ASSERT_TRUE(list.LoadIgnoredTopics(7));
    // u08 is both read and ignored, so it comes twice: a second load neither removes duplicates
    // nor sorts the rows of both loads together.
    EXPECT_EQ(Join(Urls(list)), "u05 u06 u07 u08 u04 u08 u12");
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    // Clearing an already empty list must be harmless.
    list.Clear();
    EXPECT_TRUE(list.GetTopics().empty());
}

TEST_F(TopicListTest, RecordsCarryEveryField)
{
    CTopicList list(Context());
    ASSERT_TRUE(list.LoadReadTopics(7));
    ASSERT_FALSE(list.GetTopics().empty());
    // The newest read topic of board 7 comes first, and it is the fixture row with every offline
    // field filled. The pointer belongs to the list, so t is valid only while the list keeps its
    // rows.
    const TopicInfo& t = *list.GetTopics().front(); // u05
    EXPECT_EQ(t.Url, "u05");
    EXPECT_EQ(t.Title, "it's done");
    EXPECT_EQ(t.Author, "dave");
    EXPECT_EQ(t.ReadFlag, 1);
    EXPECT_EQ(t.CareFlag, 0);
    EXPECT_EQ(t.ReplyCount, "6");
    EXPECT_EQ(t.ReadCount, "11");
    EXPECT_EQ(t.Datetime, "2010-03-05 12:00:08");
    EXPECT_EQ(t.LocalName, m_cache + "/Board7/G5/t5.html");
    EXPECT_EQ(t.LocalTime, "2010-01-02 10:00:00");
    EXPECT_EQ(t.Host, "http://127.0.0.1");
    EXPECT_EQ(t.BookMark, "t5-2.html");
    EXPECT_EQ(t.MarkPostData, "");
    EXPECT_EQ(t.AutoReplyFlag, 0);
}

// One list is used throughout, which shows that the thresholds are not fixed when it is
// constructed.
TEST_F(TopicListTest, ThresholdsComeFromTheSettingsAtEachCall)
{
    CTopicList list(Context());
    m_settings.SetMixClickNumText("0");
    m_settings.SetMixReplyNumText("0");
    ASSERT_TRUE(list.LoadNewTopics(7));
    // With both minimums at 0 the two rows below the usual thresholds appear: u13 second by its
    // time of 13:00, u14 last by its date in 2009.
    EXPECT_EQ(Join(Urls(list)), "u15 u13 u23 u24 u01 u02 u03 u04 u14");
    list.Clear();
    m_settings.SetMixClickNumText("71");
    // The reply minimum is still 0 here. u14 passes with 100 clicks, while u23 and u24 fail with
    // 70.
    ASSERT_TRUE(list.LoadNewTopics(7));
    EXPECT_EQ(Join(Urls(list)), "u15 u14") << "71 clicks and no minimum of replies";
    list.Clear();
    m_settings.SetMixReplyNumText("5");
    // u14 has 4 replies and now drops out as well.
    ASSERT_TRUE(list.LoadNewTopics(7));
    EXPECT_EQ(Join(Urls(list)), "u15") << "only the row without counts passes 71 clicks and 5 replies";
}

// A summary merges the boards into one list, newest first, whatever order the boards are given in.
// The click threshold still applies: u22 is a favourite of board 9 but has 3 clicks, so it is
// missing. The limit counts the merged rows, so "2" leaves u17 of board 8 and u02 of board 7.
TEST_F(TopicListTest, SummariesSpanBoardsAndHonourTheTopicNumber)
{
    struct Case
    {
        const char* name;
        bool favorite;
        std::vector<int> boards;
        const char* topicNum;
        std::vector<std::string> urls;
    } cases[] = {
        {"favourites", true, {7, 8, 9}, "36", {"u17", "u02", "u06", "u10", "u20"}},
        {"followed", false, {9, 8, 7}, "36", {"u03", "u07", "u11", "u18", "u21"}},
        {"limited", true, {7, 8, 9}, "2", {"u17", "u02"}},
        {"zero means 36", true, {7, 8, 9, 10}, "0", {"u25", "u17", "u02", "u06", "u10", "u20"}},
        {"not a number means 36", true, {7, 8, 9}, "many", {"u17", "u02", "u06", "u10", "u20"}},
        {"duplicate board", true, {8, 8}, "36", {"u17"}},
        {"no boards", true, {}, "36", {}},
    };
    // Board 42 occurs in no case, so a summary that wrote its own filter would show up in the
    // comparison after the loop.
    m_filter = {true, 42, TopicFlagCondition::New};
    for (const auto& c : cases) {
        m_settings.SetTopicNumText(c.topicNum);
        CTopicList list(Context());
        const bool ok = c.favorite ? list.LoadFavoriteSummary(c.boards) : list.LoadFollowedSummary(c.boards);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(Join(Urls(list)), Join(c.urls)) << c.name;
    }
    EXPECT_EQ(m_filter, (TopicFilter{true, 42, TopicFlagCondition::New})) << "a summary changed the filter";
}

// All words must occur in the given order, with other text allowed between them: "alpha beta"
// finds "alpha and beta" but not "beta then alpha". LIKE wildcards count as plain characters; as a
// wildcard "%" would match every title instead of u23 alone. The search keeps the loader's board
// and flags but not its thresholds, which is why u13 is found with 9 clicks.
TEST_F(TopicListTest, SearchMatchesWordsInOrderWithinTheCurrentFilter)
{
    struct Case
    {
        const char* name;
        bool (CTopicList::*loader)(int);
        std::string text;
        bool byTitle;
        bool ok;
        std::vector<std::string> urls; // compared as a set: the search asks for no order
    } cases[] = {
        {"two words", &CTopicList::LoadAllTopics, "alpha beta", true, true, {"u01"}},
        {"words reversed", &CTopicList::LoadAllTopics, "beta alpha", true, true, {"u02"}},
        {"blanks between", &CTopicList::LoadAllTopics, "\talpha \n  beta ", true, true, {"u01"}},
        {"no thresholds", &CTopicList::LoadActiveTopics, "alpha", true, true, {"u01", "u02", "u13"}},
        {"filter kept", &CTopicList::LoadFavoriteTopics, "alpha", true, true, {"u02"}},
        {"percent is literal", &CTopicList::LoadAllTopics, "%", true, true, {"u23"}},
        {"underscore is literal", &CTopicList::LoadAllTopics, "_", false, true, {"u23"}},
        {"apostrophe", &CTopicList::LoadAllTopics, "it's", true, true, {"u05"}},
        {"quote injection", &CTopicList::LoadAllTopics, "' OR 1=1 --", true, true, {}},
        {"author any case", &CTopicList::LoadAllTopics, "ALICE", false, true, {"u01", "u03"}},
        {"author not title", &CTopicList::LoadAllTopics, "alpha", false, true, {}},
        {"empty reloads the filter alone", &CTopicList::LoadNewTopics, "", true, true,
         {"u01", "u02", "u03", "u04", "u13", "u14", "u15", "u23", "u24"}},
        {"only blanks", &CTopicList::LoadAllTopics, " \t\n", true, false, {}},
    };
    for (const auto& c : cases) {
        CTopicList list(Context());
        // Loaded only to set the filter for the search.
        ASSERT_TRUE((list.*c.loader)(7)) << c.name;
        // The search appends like the loaders do, so the loader's rows must go before the results
        // are compared.
        list.Clear();
        // An empty text succeeds and loads the whole filter, but a text of blanks alone is
        // refused.
        EXPECT_EQ(list.SearchTopics(c.text, c.byTitle), c.ok) << c.name;
        EXPECT_EQ(Join(Sorted(Urls(list))), Join(Sorted(c.urls))) << c.name;
    }
}

// No loader has run, so the filter is not set. Even the empty text, which otherwise reloads the
// filter, has nothing to reload and fails.
TEST_F(TopicListTest, SearchWithoutAFilterLoadsNothing)
{
    CTopicList list(Context());
    EXPECT_FALSE(list.SearchTopics("alpha", true));
    EXPECT_FALSE(list.SearchTopics("", true));
    EXPECT_EQ(list.Count(), 0u);
}

// A false result does not mean an empty list: rows read before the error stay in it, and a caller
// who doesn't want them has to call Clear.
TEST_F(TopicListTest, FailedStatementKeepsTheRowsBeforeIt)
{
    CTopicList list(Context());
    // json() fails on the row of u05, after u01..u04 were read.
    EXPECT_FALSE(list.LoadFromQuery(
        "SELECT *, json(CASE WHEN Url = 'u05' THEN 'not json' ELSE '1' END) AS x FROM topic_cache "
        "WHERE Url <= 'u05' ORDER BY Url;",
        {}));
    EXPECT_EQ(Join(Urls(list)), "u01 u02 u03 u04");

    // The list holds a pointer to this database, so closing it takes effect on the list already
    // made.
    m_data.Close();
    EXPECT_FALSE(list.LoadAllTopics(7));
    EXPECT_FALSE(list.SearchTopics("alpha", true));
    // Null stands for a failed look-up here; a look-up that merely finds no row gives an empty
    // record, as the next test shows.
    EXPECT_EQ(list.FindByLocalName("x"), nullptr);
    // A context without a database has to fail in the same way as a closed one.
    CTopicList noDb(TopicStoreContext{});
    EXPECT_FALSE(noDb.LoadAllTopics(7));
}

// There are three outcomes to tell apart: a filled record, an empty record when no row has the
// name, and null when the name itself is empty.
TEST_F(TopicListTest, FindByLocalName)
{
    CTopicList list(Context());
    const std::string name = m_cache + "/Board7/G5/t5.html";
    auto found = list.FindByLocalName(name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Url, "u05");
    EXPECT_EQ(found->Title, "it's done");
    EXPECT_EQ(found->ReadFlag, 1);
    EXPECT_EQ(found->LocalTime, "2010-01-02 10:00:00");
    // The row does hold "t5-2.html", so code that needs the bookmark has to load the topic by
    // another way.
    EXPECT_EQ(found->BookMark, "") << "the bookmark is not filled by this look-up";

    auto none = list.FindByLocalName(m_cache + "/nothing.html");
    ASSERT_NE(none, nullptr);
    // Callers can't take a non-null result as a hit; the empty Url is what shows that nothing was
    // found.
    EXPECT_EQ(none->Url, "");
    EXPECT_EQ(none->Title, "");
    EXPECT_EQ(none->LocalName, "");
    EXPECT_EQ(none->ReadFlag + none->CareFlag + none->AutoReplyFlag, 0);

    // Many rows have an empty LocalName, u01 for one, so searching for the empty name would return
    // an arbitrary topic.
    EXPECT_EQ(list.FindByLocalName(""), nullptr);
    EXPECT_EQ(list.Count(), 0u) << "look-ups do not touch the list";
}

TEST_F(TopicListTest, ResetByLocalNameForgetsTheOfflineCopyOnly)
{
    // Turns each row into one string of all its columns, so a change in a column the test doesn't
    // name is noticed too.
    auto snapshot = [&] {
        std::vector<std::string> rows;
        Query q = m_data.ExecQuery("SELECT * FROM topic_cache ORDER BY Url;");
        for (; !q.Eof(); q.NextRow()) {
            std::string row;
            for (int i = 0; i < q.NumFields(); ++i)
                row += q.GetStringField(i) + "|";
            rows.push_back(row);
        }
        return rows;
    };
    const auto before = snapshot();
    CTopicList list(Context());
    // Rows such as u01 have an empty LocalName and would match. If the reset ran on them, it would
    // clear their LastPageName, "last.html", and the snapshots would differ.
    list.ResetTopicByLocalName("");
    EXPECT_EQ(snapshot(), before) << "an empty name changed rows without an offline copy";

    list.ResetTopicByLocalName(m_cache + "/Board7/G5/t5.html");
    Query q = m_data.ExecQuery("SELECT * FROM topic_cache WHERE Url = 'u05';");
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetIntField("ReadFlag"), 0);
    // Before the reset u05 had values in the first four of these columns, so finding them empty
    // shows that they were cleared.
    for (const char* column : {"LocalName", "LocalTime", "LastPageName", "BookMark", "MarkPostData"})
        EXPECT_EQ(q.GetStringField(column, "null"), "") << column;
    EXPECT_EQ(q.GetStringField("Title"), "it's done");
    q.Finalize();
    const auto after = snapshot();
    int changed = 0;
    // Both snapshots are ordered by Url, which a reset doesn't change, so equal indexes mean the
    // same topic. Exactly one row, u05, may differ.
    for (size_t i = 0; i < after.size(); ++i)
        changed += after[i] != before[i];
    EXPECT_EQ(changed, 1);
}

TEST_F(TopicListTest, FlagSettersChangeOnlyTheAddressedRow)
{
    CTopicList list(Context());
    list.SetCareFlag("u01", 3);
    // No row has this URL. Its quotes must reach SQLite as part of the value, so the call changes
    // nothing.
    list.SetAutoReplyFlag("it's' OR '1'='1", 1);
    list.SetAutoReplyFlag("u02", 1);
    EXPECT_EQ(m_data.ExecScalar("SELECT CareFlag FROM topic_cache WHERE Url = 'u01';").value, 3);
    // The fixture has three ignored topics, u04, u08 and u12; u01 makes four. An update without
    // its condition would give 25.
    EXPECT_EQ(m_data.ExecScalar("SELECT count(*) FROM topic_cache WHERE CareFlag = 3;").value, 4);
    EXPECT_EQ(m_data.ExecScalar("SELECT group_concat(Url) FROM topic_cache WHERE AutoReplyFlag = 1;").ok, true);
    Query q = m_data.ExecQuery("SELECT Url FROM topic_cache WHERE AutoReplyFlag = 1;");
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetStringField("Url"), "u02");
    // No second row: the quoted URL above set the flag nowhere.
    EXPECT_FALSE(q.NextRow());
}

// Dates are compared as text, where "2010-1-5" would sort after "2010-01-10"; padding makes the
// order of the text that of the calendar. Anything that isn't three parts joined by dashes comes
// back unchanged, like "2010/1/5" or "2010-1", and the clean-up tests below show that such a date
// deletes nothing.
TEST(NormalizeSqlDate, PadsYearMonthAndDay)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"2010-1-5", "2010-01-05"},  {"2010-12-25", "2010-12-25"}, {"2009-3-7", "2009-03-07"},
        {"10-3-7", "0010-03-07"},    {"2010/1/5", "2010/1/5"},     {"2010-1", "2010-1"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeSqlDate(c.in), c.out) << c.in;
}

// The path is resolved before it is compared, so "/c/cache/a/../.." counts as "/c" and is outside.
// The root itself is not inside, with or without a final slash. A shared prefix is not enough
// either: "/c/cachex/a" only begins like "/c/cache". An empty root contains nothing.
TEST(IsStrictlyInside, OnlyBelowTheRoot)
{
    struct Case
    {
        const char* path;
        const char* root;
        bool inside;
    } cases[] = {
        {"/c/cache/a", "/c/cache/", true},      {"/c/cache/a/b.jpg", "/c/cache", true},
        {"/c/cache", "/c/cache/", false},       {"/c/cache/", "/c/cache/", false},
        {"/c/cache/.", "/c/cache", false},      {"/c/cache/a/../..", "/c/cache", false},
        {"/c/cache/../x", "/c/cache/", false},  {"/c/cachex/a", "/c/cache", false},
        {"cache/a", "/c/cache", false},         {"/etc/passwd", "/c/cache/", false},
        {"/c/cache/a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsStrictlyInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

TEST_F(TopicListTest, CleanUpByDateKeepsFavouritesAndStaysInTheCache)
{
    CTopicList list(Context());
    // Old by LocalTime, neither favourite nor followed, inside the cache: u05 and u08. u06 and
    // u07 are kept (favourite, followed), u09 is of the date itself, u12, u14 and u15 lie outside
    // the cache folder or are the folder itself.
    EXPECT_EQ(Join(Sorted(list.GetExpiredTopicFolders("2010-1-5"))),
              Join({m_cache + "/Board7/G5", m_cache + "/Board7/G8"}));
    // A date that can't be normalised selects nothing, instead of being compared as text and
    // matching arbitrary rows.
    EXPECT_TRUE(list.GetExpiredTopicFolders("2010/1/5").empty());
    EXPECT_TRUE(list.GetExpiredTopicFolders("").empty());

    // Old by DateTime: u14 and u16 go; u22, an old favourite, stays.
    list.DeleteExpiredTopics("2010/1/5");
    list.DeleteExpiredTopics("");
    // Neither of the two unusable dates may have removed a row.
    EXPECT_EQ(m_data.ExecScalar("SELECT count(*) FROM topic_cache;").value,
              static_cast<int64_t>(std::size(kRows)));
    // Goes by DateTime, unlike the folder list above, which goes by LocalTime. u05 was saved on
    // 2010-01-02 but dates from March, so its folder is listed while its row stays.
    list.DeleteExpiredTopics("2010-1-5");
    Query q = m_data.ExecQuery("SELECT Url FROM topic_cache WHERE date(DateTime) < '2010-01-05';");
    std::vector<std::string> left;
    for (; !q.Eof(); q.NextRow())
        left.push_back(q.GetStringField("Url"));
    EXPECT_EQ(Join(left), "u22");
    // All 25 rows but u14 and u16.
    EXPECT_EQ(m_data.ExecScalar("SELECT count(*) FROM topic_cache;").value,
              static_cast<int64_t>(std::size(kRows)) - 2);
}

// Listing files and deleting rows follow different rules: a file is listed only if its path lies
// inside the cache, while a row goes whenever its date is old enough.
TEST_F(TopicListTest, ImageCleanUpByDate)
{
    struct Image
    {
        const char* src;
        const char* created;
        std::string path;
    } images[] = {
        {"a", "2010-01-01", m_cache + "/img/a.jpg"},
        {"b", "2010-01-05", m_cache + "/img/b.jpg"},
        {"c", "2009-12-30", ""},
        {"d", "2009-01-01", "/etc/hosts"},
        {"e", "2009-01-01", m_cache + "/../e.jpg"},
        {"f", "", m_cache + "/img/f.jpg"},
    };
    for (const auto& i : images)
        ASSERT_TRUE(m_image.ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES (?, ?, ?);",
                                    {i.src, i.created, i.path}));
    // Without an image database the list is empty and the deletion does nothing, although image.db
    // itself is open and has rows.
    CTopicList noImage(Context(false));
    EXPECT_TRUE(noImage.GetExpiredImageFiles("2010-1-5").empty());
    noImage.DeleteExpiredImages("2010-1-5");
    EXPECT_EQ(m_image.ExecScalar("SELECT count(*) FROM image_cache;").value, 6);

    CTopicList list(Context());
    // Only a qualifies: b is of the date itself, c has no path, d and e lie outside the cache, and
    // f has no date.
    EXPECT_EQ(Join(list.GetExpiredImageFiles("2010-1-5")), m_cache + "/img/a.jpg");
    list.DeleteExpiredImages("2010/1/5");
    EXPECT_EQ(m_image.ExecScalar("SELECT count(*) FROM image_cache;").value, 6);
    // c, d and e lose their rows along with a, although their files were not listed.
    list.DeleteExpiredImages("2010-1-5");
    Query q = m_image.ExecQuery("SELECT Src FROM image_cache ORDER BY Src;");
    std::vector<std::string> left;
    for (; !q.Eof(); q.NextRow())
        left.push_back(q.GetStringField("Src"));
    // b is not older than the date, and f without a date never counts as expired.
    EXPECT_EQ(Join(left), "b f");
}

// The process-wide holder can be replaced, and a default list uses it.
TEST_F(TopicListTest, DefaultListUsesTheInstalledHolder)
{
    // Opening must not create a missing file, or a wrong path would quietly give an empty
    // database.
    auto holder = std::make_unique<CLocalDatabase>();
    ASSERT_FALSE(holder->pDataDB->Open(m_dir / "missing.db"));
    EXPECT_FALSE(fs::exists(m_dir / "missing.db"));
    // A second connection to the file that m_data already has open, so the fixture's rows are
    // visible through the holder.
    ASSERT_TRUE(holder->pDataDB->Open(m_dir / "data.db"));
    auto previous = CLocalDatabase::ReplaceInstance(std::move(holder));
    // The filter is a process-wide global which the loader below overwrites; it is put back at the
    // end so that other tests don't see this one's value.
    const TopicFilter savedFilter = g_strTopicFilter;
    {
        // This list ends with the block, before the databases it uses are closed.
        CTopicList list;
        EXPECT_TRUE(list.LoadIgnoredTopics(7)); // the process settings have no thresholds
        EXPECT_EQ(Join(Urls(list)), "u04 u08 u12");
        EXPECT_EQ(g_strTopicFilter, (TopicFilter{true, 7, TopicFlagCondition::Ignored}));
    }
    CLocalDatabase::GetInstance()->CloseAll();
    CTopicList closed;
    EXPECT_FALSE(closed.LoadAllTopics(7));
    g_strTopicFilter = savedFilter;
    // Puts the earlier holder back and takes this test's own one out, which is then destroyed at
    // the end of the test, while the temporary folder still exists.
    auto mine = CLocalDatabase::ReplaceInstance(std::move(previous));
    EXPECT_NE(mine, nullptr);
}
