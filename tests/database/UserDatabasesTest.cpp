/*
 * Runs the start-up preparation of three SQLite files, one for configuration, one for user data
 * and one for images, against throwaway directories and inspects what it leaves on disk. A test
 * calls PrepareUserDatabases with a temporary home and a source directory, then opens the
 * resulting files to query them or compares their bytes. The damage tests first make sound files,
 * fill them past a few pages, close them, spoil them on disk, and then expect CheckDatabaseFile or
 * the next preparation to notice. Handles used for filling sit in inner blocks, so they are gone
 * before the file underneath is changed.
 */
#include "UserDatabases.h"

#include "Database.h"
#include "FileUtil.h"
#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Source directory for a normal start, supplied by the build. The test for a missing prepared conf
// passes an empty directory in its place.
const fs::path kStage = PALAVER_STAGE_DIR;

// Returns the column names in table order. A table that does not exist gives an empty vector
// rather than an error, so a missing table shows up as a failed comparison in the caller.
std::vector<std::string> Columns(Database& db, const std::string& table)
{
    std::vector<std::string> names;
    Query q = db.ExecQuery("SELECT name FROM pragma_table_info(?);", {table});
    for (; !q.Eof(); q.NextRow())
        names.push_back(q.GetStringField("name"));
    return names;
}

} // namespace

// Every table and column the program relies on, per file.
TEST(UserDatabases, FirstStartMakesAllThreeFilesWithEveryColumn)
{
    TempDir home;
    const auto result = PrepareUserDatabases(home.Path(), kStage);
    ASSERT_TRUE(result.ok) << result.error;
    // The home starts empty, so all three flags have to be set; a later start sets them file by
    // file.
    EXPECT_TRUE(result.copiedConf && result.createdData && result.createdImage);

    struct Table
    {
        const char* file;
        const char* table;
        std::vector<std::string> columns;
    } tables[] = {
        {"database/conf/conf.db", "topic_conf",
         {"bbs_id", "name", "forum_url", "bbs_host2", "login_url", "need_login", "class", "filter",
          "page_num", "page_type", "page_inf"}},
        {"database/conf/conf.db", "board_conf",
         {"bbs_id", "map_update", "map_group_class", "map_url", "map_group_inf", "map_item_inf",
          "map_reserve", "top_url", "top_range", "top_inf"}},
        {"database/conf/conf.db", "content_conf",
         {"forum_url", "template", "add_start", "add_end", "delete_start", "delete_end",
          "page_start", "page_end", "page_href_start", "page_href_end"}},
        {"database/user/data.db", "board_inf",
         {"board_id", "type", "name", "href", "select_set", "preload", "is_loaded", "bbs_id",
          "group_id"}},
        {"database/user/data.db", "topic_cache",
         {"BoardID", "Url", "Title", "Author", "ReplyCount", "ReadCount", "DateTime", "Host",
          "ReadFlag", "CareFlag", "AutoReplyFlag", "LocalName", "LocalTime", "LastPageName",
          "BookMark", "MarkPostData"}},
        {"database/user/image.db", "image_cache", {"Src", "CreateData", "Headers", "FilePath"}},
    };
    // Names are compared as sets: column order is free, but an extra column fails just as a
    // missing one does. A new column in the schema therefore has to be added to the list above.
    for (const auto& t : tables) {
        Database db;
        ASSERT_TRUE(db.Open(home / t.file)) << t.file;
        const auto got = Columns(db, t.table);
        EXPECT_EQ(std::set<std::string>(got.begin(), got.end()),
                  std::set<std::string>(t.columns.begin(), t.columns.end()))
            << t.file << " " << t.table;
    }

    // The keys the program updates by are unique.
    Database data;
    ASSERT_TRUE(data.Open(home / "database/user/data.db"));
    ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (BoardID, Url) VALUES (1, 'u');"));
    // The BoardID differs from the first row on purpose: the refusal shows that Url is unique by
    // itself, not only together with the board.
    EXPECT_FALSE(data.ExecDML("INSERT INTO topic_cache (BoardID, Url) VALUES (2, 'u');"));
    Database image;
    ASSERT_TRUE(image.Open(home / "database/user/image.db"));
    ASSERT_TRUE(image.ExecDML("INSERT INTO image_cache (Src) VALUES ('s');"));
    EXPECT_FALSE(image.ExecDML("INSERT INTO image_cache (Src) VALUES ('s');"));
}

TEST(UserDatabases, LaterStartsKeepTheUsersFiles)
{
    TempDir home;
    ASSERT_TRUE(PrepareUserDatabases(home.Path(), kStage).ok);
    {
        Database data;
        ASSERT_TRUE(data.Open(home / "database/user/data.db"));
        ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (BoardID, Url) VALUES (1, 'kept');"));
        Database conf;
        ASSERT_TRUE(conf.Open(home / "database/conf/conf.db"));
        // Marks the copied file. If a later start copied the prepared one over it, the shipped
        // map_update values would return, and a non-zero one would be counted at the end of the
        // test.
        ASSERT_TRUE(conf.ExecDML("UPDATE board_conf SET map_update = 0;"));
    }
    // With one file gone and two present, the flags must come out mixed, which shows that each
    // file is decided on separately.
    fs::remove(home / "database/user/image.db");
    const auto again = PrepareUserDatabases(home.Path(), kStage);
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_FALSE(again.copiedConf);
    EXPECT_FALSE(again.createdData);
    EXPECT_TRUE(again.createdImage);

    Database data;
    ASSERT_TRUE(data.Open(home / "database/user/data.db"));
    EXPECT_EQ(data.ExecScalar("SELECT count(*) FROM topic_cache WHERE Url = 'kept';").value, 1);
    Database conf;
    ASSERT_TRUE(conf.Open(home / "database/conf/conf.db"));
    EXPECT_EQ(conf.ExecScalar("SELECT count(*) FROM board_conf WHERE map_update <> 0;").value, 0);
}

TEST(UserDatabases, MissingPreparedConfFailsWithoutLeavingFiles)
{
    TempDir home;
    TempDir emptyData;
    // The empty directory exists but holds no conf to copy, so the whole preparation must fail and
    // give an error text.
    const auto result = PrepareUserDatabases(home.Path(), emptyData.Path());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_FALSE(fs::exists(home / "database/conf/conf.db"));
    // Nothing half-made is left beside it either.
    for (const auto& entry : fs::recursive_directory_iterator(home.Path()))
        EXPECT_TRUE(entry.is_directory()) << entry.path();
}

TEST(UserDatabases, SchemaThatFailsLeavesNoFile)
{
    TempDir dir;
    const fs::path target = dir / "x.db";
    std::string error;
    // The first statement succeeds and the second fails on the duplicate name, so the failure
    // comes after there is already something to write. The directory must still end up empty,
    // including side files such as a journal.
    EXPECT_FALSE(CreateDatabaseFromSchema(target, "CREATE TABLE a (x); CREATE TABLE a (y);", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    // The same target works after the failure, so nothing left over blocks a retry. The call after
    // it has a valid schema too and is refused because the target now exists.
    EXPECT_TRUE(CreateDatabaseFromSchema(target, "CREATE TABLE a (x);", &error)) << error;
    EXPECT_FALSE(CreateDatabaseFromSchema(target, "CREATE TABLE b (x);", &error)) << "replaced a file";
}

// The shipped sites: at least three, differing in paging and charset, each with a content rule
// and a board map, and every address on the loopback fake server once the port is filled in.
TEST(UserDatabases, PreparedSitesAreCompleteAndTakeThePort)
{
    TempDir home;
    ASSERT_TRUE(PrepareUserDatabases(home.Path(), kStage).ok);
    Database conf;
    ASSERT_TRUE(conf.Open(home / "database/conf/conf.db"));

    // Sets keep distinct values, so their sizes measure how much the sites differ, not how many
    // there are. Three sites with page_num 1, 1 and 2 would give two entries, just enough for the
    // check below.
    std::set<int> pageTypes;
    std::set<int> pageNums;
    std::vector<int> ids;
    {
        Query q = conf.ExecQuery("SELECT * FROM topic_conf;");
        for (; !q.Eof(); q.NextRow()) {
            ids.push_back(q.GetIntField("bbs_id"));
            pageTypes.insert(q.GetIntField("page_type"));
            pageNums.insert(q.GetIntField("page_num"));
            EXPECT_FALSE(q.GetStringField("filter").empty());
            EXPECT_NE(q.GetIntField("class"), 0);
        }
    }
    EXPECT_GE(ids.size(), 3u);
    EXPECT_GE(pageTypes.size(), 3u);
    EXPECT_GE(pageNums.size(), 2u);
    for (int id : ids) {
        // Exactly one row is wanted: 0 means the site has no board map, 2 would leave it unclear
        // which one applies.
        EXPECT_EQ(conf.ExecScalar("SELECT count(*) FROM board_conf WHERE bbs_id = ?;", {id}).value, 1)
            << "site " << id;
        // content_conf has no bbs_id, so the rule is reached through forum_url. The text must
        // match exactly in both tables.
        EXPECT_EQ(conf.ExecScalar("SELECT count(*) FROM content_conf c JOIN topic_conf t "
                                  "ON c.forum_url = t.forum_url WHERE t.bbs_id = ?;",
                                  {id})
                      .value,
                  1)
            << "site " << id;
    }

    const auto filled = FillSitePortPlaceholder(conf, 43210);
    ASSERT_TRUE(filled) << filled.error;
    EXPECT_GT(filled.changes, 0);
    // UNION ALL keeps repeated addresses, so the same forum_url in topic_conf and content_conf is
    // checked and counted twice. The alias in the first SELECT names the column for the whole
    // result. The map_url of rows with another map_group_class is left out.
    Query q = conf.ExecQuery(
        "SELECT forum_url AS a FROM topic_conf UNION ALL SELECT login_url FROM topic_conf "
        "UNION ALL SELECT bbs_host2 FROM topic_conf "
        "UNION ALL SELECT map_url FROM board_conf WHERE map_group_class IN (0, 1) "
        "UNION ALL SELECT top_url FROM board_conf UNION ALL SELECT forum_url FROM content_conf;");
    int addresses = 0;
    for (; !q.Eof(); q.NextRow()) {
        const std::string a = q.GetStringField("a");
        if (a.empty())
            continue;
        ++addresses;
        // rfind with start position 0 can match only at the beginning, which makes it a prefix
        // test. The slash after the port matters: without it, a port such as 432101 would pass as
        // well.
        EXPECT_EQ(a.rfind("http://127.0.0.1:43210/", 0), 0u) << a;
    }
    // Keeps the loop from passing on nothing but empty fields. Three sites with one row in each
    // table give up to 18 addresses, six per site.
    EXPECT_GT(addresses, 9);
}

// A file that cannot be used at start-up is kept aside (never written over, an earlier kept copy
// stays) and made again as at a first start; the notice names it, the reason and what was done.
TEST(UserDatabases, DamagedFilesAreKeptAsideAndMadeAgain)
{
    // One kind of damage to one file. The table is what CheckDatabaseFile is asked about, and
    // reason is a fragment that must appear in the reported text, not the full message.
    struct Row
    {
        const char* file;
        const char* table;
        std::function<void(const fs::path&)> damage;
        const char* reason;
    };
    // Halving leaves the SQLite header at the front intact, so the file still looks like a
    // database but is shorter than its header says. That is why it has a different reason from
    // garbage.
    auto cut = [](const fs::path& path) {
        const auto size = fs::file_size(path);
        fs::resize_file(path, size / 2);
    };
    // Overwrites the header too, so the file is no longer recognisable as a database. The fixed
    // content is compared with the second kept copy further down.
    auto garbage = [](const fs::path& path) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(5000, 'g');
    };
    // Opening with trunc and closing at once leaves zero bytes. SQLite itself accepts such a file
    // as a new, empty database, so a successful open is not enough to detect this case.
    auto empty = [](const fs::path& path) { std::ofstream(path, std::ios::binary | std::ios::trunc); };
    const std::vector<Row> rows = {
        {"database/user/data.db", "topic_cache", cut, "文件不完整"},
        {"database/user/data.db", "topic_cache", garbage, "不是数据库文件"},
        {"database/user/data.db", "topic_cache", empty, "空文件"},
        {"database/conf/conf.db", "topic_conf", garbage, "不是数据库文件"},
        {"database/conf/conf.db", "topic_conf", cut, "文件不完整"},
        {"database/user/image.db", "image_cache", garbage, "不是数据库文件"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.file) + " " + row.reason);
        TempDir home;
        ASSERT_TRUE(PrepareUserDatabases(home.Path(), kStage).ok);
        const fs::path path = home / row.file;
        {
            Database db;
            ASSERT_TRUE(db.Open(path));
            // Enough rows that the file has pages past the first ones.
            ASSERT_TRUE(db.ExecScript("CREATE TABLE filler (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                                      "SELECT i + 1 FROM n WHERE i < 400) INSERT INTO filler SELECT "
                                      "printf('%0500d', i) FROM n;"));
        }
        // Baseline: the filled file passes, so the verdict after the damage comes from the damage
        // alone.
        EXPECT_EQ(CheckDatabaseFile(path, row.table).state, DatabaseFileState::Usable);
        row.damage(path);
        // Taken after the damage, as the kept copy must match the spoiled bytes. The fallback here
        // is an empty string but "none" in the comparisons below, so two failed reads cannot count
        // as equal, and a missing copy of an empty file is still noticed.
        const std::string damaged = ReadFileBytes(path).value_or("");
        const DatabaseFileCheck check = CheckDatabaseFile(path, row.table);
        EXPECT_EQ(check.state, DatabaseFileState::Damaged);
        EXPECT_NE(check.reason.find(row.reason), std::string::npos) << check.reason;

        const auto result = PrepareUserDatabases(home.Path(), kStage);
        ASSERT_TRUE(result.ok) << result.error;
        ASSERT_EQ(result.damaged.size(), 1u);
        EXPECT_EQ(result.damaged[0].file, path);
        EXPECT_NE(result.damaged[0].reason.find(row.reason), std::string::npos) << result.damaged[0].reason;
        EXPECT_NE(result.damaged[0].action.find(path.string() + ".bad"), std::string::npos) << result.damaged[0].action;
        EXPECT_EQ(ReadFileBytes(path.string() + ".bad").value_or("none"), damaged) << "kept as it was";
        EXPECT_EQ(CheckDatabaseFile(path, row.table).state, DatabaseFileState::Usable) << "made again";
        Database fresh;
        ASSERT_TRUE(fresh.Open(path));
        // A sound database yields a single row reading 'ok'; otherwise the rows describe problems
        // and the count is 0.
        EXPECT_EQ(fresh.ExecScalar("SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok';").value, 1);

        // Damaged again: the first kept copy stays, the second gets a name of its own.
        garbage(path);
        // The damage is garbage this time whatever the row used first, so for the cut and empty
        // rows the two kept copies differ and a mix-up would show.
        const auto again = PrepareUserDatabases(home.Path(), kStage);
        ASSERT_TRUE(again.ok) << again.error;
        ASSERT_EQ(again.damaged.size(), 1u);
        EXPECT_EQ(ReadFileBytes(path.string() + ".bad").value_or("none"), damaged);
        EXPECT_EQ(ReadFileBytes(path.string() + ".bad.1").value_or("none"), std::string(5000, 'g'));
        EXPECT_TRUE(PrepareUserDatabases(home.Path(), kStage).damaged.empty()) << "a sound file is left alone";
    }
}

namespace {

// The page numbers of a table's own pages in the file: its root, and its leaves left to right.
struct TablePages
{
    // SQLite numbers pages from 1, so 0 means that no root was found.
    int64_t root = 0;
    std::vector<int64_t> leaves;
};

// Takes the root from the schema table and the leaves from dbstat, whose path column sorts them in
// key order. dbstat exists only if SQLite was built with it; without it the query is not Ok, the
// leaves stay empty and the caller's size assertion stops the test. EXPECT is used for the open
// because ASSERT needs a function returning void.
TablePages PagesOf(const fs::path& path, const std::string& table)
{
    TablePages pages;
    Database db;
    EXPECT_TRUE(db.Open(path));
    pages.root = db.ExecScalar("SELECT rootpage FROM sqlite_master WHERE name = ?;", {table}).value;
    Query q = db.ExecQuery("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY path;", {table});
    for (; q.Ok() && !q.Eof(); q.NextRow())
        pages.leaves.push_back(q.GetIntField("pageno"));
    return pages;
}

// Blanks one page in place. Pages count from 1, so page 3 starts at byte 8192; this holds only for
// a page size of 4096. Opening for both reading and writing matters, since writing alone would
// truncate the file. The stream closes on return, so the change is on disk before the next check.
void ZeroPage(const fs::path& path, int64_t page)
{
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>((page - 1) * 4096));
    const std::string zeros(4096, '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

} // namespace

// The check reads each table's own pages at both ends, not just an index that covers the column it
// asks for: a zeroed root page, first or last leaf of any table is damage at start-up, in each of
// the three files, whatever table it belongs to; a page in the middle of a long table is left to
// the reads that meet it (the start-up stays a few pages long).
TEST(UserDatabases, TheCheckReadsBothEndsOfEveryTablesOwnPages)
{
    // mainTable is the one handed to the check, damagedTable the one whose pages are blanked.
    // Where they differ, the check must find damage in a table it was not asked about.
    struct Row
    {
        const char* file;
        const char* mainTable;
        const char* damagedTable;
        const char* fill;
    };
    // Each fill is the tail of a statement that starts with the common table n, added below.
    // Values padded to 900 characters fit about four to a page, so 300 rows give roughly 75
    // leaves.
    const std::vector<Row> rows = {
        {"database/user/image.db", "image_cache", "image_cache",
         "INSERT INTO image_cache (Src, Headers, FilePath) SELECT 'http://h/' || i, printf('%0900d', i), 'p' FROM n;"},
        {"database/user/data.db", "topic_cache", "topic_cache",
         "INSERT INTO topic_cache (Url, Title) SELECT 'http://h/' || i, printf('%0900d', i) FROM n;"},
        {"database/user/data.db", "topic_cache", "board_inf",
         "INSERT INTO board_inf (name) SELECT printf('%0900d', i) FROM n;"},
        {"database/conf/conf.db", "topic_conf", "content_conf",
         "INSERT INTO content_conf (forum_url, template) SELECT 'http://h/' || i, printf('%0900d', i) FROM n;"},
    };
    for (const Row& row : rows) {
        TempDir home;
        ASSERT_TRUE(PrepareUserDatabases(home.Path(), kStage).ok);
        const fs::path path = home / row.file;
        {
            Database db;
            ASSERT_TRUE(db.Open(path));
            ASSERT_TRUE(db.ExecScript(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                                  "WHERE i < 300) ") + row.fill));
        }
        // Read after the fill, because the inserts add leaves and change which one is last.
        const TablePages pages = PagesOf(path, row.damagedTable);
        // Guards the front and back calls below against an empty list, and makes the table long
        // enough for its middle leaf to lie well away from both ends. With several leaves the root
        // is an interior page, so the three cases hit three different pages.
        ASSERT_GT(pages.leaves.size(), 20u) << row.damagedTable;
        const std::string sound = ReadFileBytes(path).value_or("");
        const std::vector<std::pair<const char*, int64_t>> cases = {
            {"root", pages.root}, {"first leaf", pages.leaves.front()}, {"last leaf", pages.leaves.back()}};
        for (const auto& [what, page] : cases) {
            SCOPED_TRACE(std::string(row.file) + " " + row.damagedTable + " " + what);
            ZeroPage(path, page);
            const DatabaseFileCheck check = CheckDatabaseFile(path, row.mainTable);
            EXPECT_EQ(check.state, DatabaseFileState::Damaged);
            // Part of SQLite's own message for a corrupt database, so the reason has to come from
            // a failed read.
            EXPECT_NE(check.reason.find("malformed"), std::string::npos) << check.reason;
            // Puts the sound bytes back so that the next case, and the middle page after the loop,
            // is tested with just one blanked page.
            ASSERT_TRUE(WriteFileAtomic(path, sound, 0644, true));
        }
        // With 75 leaves this is index 37. The two checks that follow look at the same damaged
        // file, and only the third argument separates the short start-up check from the full one.
        ZeroPage(path, pages.leaves[pages.leaves.size() / 2]);
        EXPECT_EQ(CheckDatabaseFile(path, row.mainTable).state, DatabaseFileState::Usable)
            << "a page in the middle is not read at start-up";
        EXPECT_EQ(CheckDatabaseFile(path, row.mainTable, true).state, DatabaseFileState::Damaged)
            << "the whole-file check finds it";
    }
}
