// How the databases keep cache paths, and how a home moved to another folder reads the paths it
// kept before: written relative to the cache folder, an old absolute one read by its place below it.
#include "CachePaths.h"
#include "CacheFiles.h"
#include "Database.h"
#include "FileUtil.h"
#include "FixtureServer.h"
#include "Settings.h"
#include "UserDatabases.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace palaver;
namespace fs = std::filesystem;

namespace {

void Touch(const fs::path& path)
{
    ASSERT_TRUE(WriteFileAtomic(path, "x", 0644, true)) << path;
}

} // namespace

TEST(CachePaths, StoredBelowTheCacheFolderAndReadBackFromIt)
{
    test::TempDir dir;
    const std::string cache = dir / "home/cache/";
    Touch(cache + "Board/G1/t.html");
    Touch(dir / "elsewhere/t.html");
    struct Row
    {
        std::string real;
        std::string stored;
    };
    const std::vector<Row> rows = {
        {cache + "Board/G1/t.html", "Board/G1/t.html"},
        {cache + "127.0.0.1/img/a", "127.0.0.1/img/a"},               // a picture not yet fetched
        {dir / "elsewhere/t.html", dir / "elsewhere/t.html"},         // outside: as it is
        {"http://127.0.0.1/classic/t-2.html", "http://127.0.0.1/classic/t-2.html"}, // a bookmark's address
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.real);
        EXPECT_EQ(StoredCachePath(row.real, cache), row.stored);
        EXPECT_EQ(RealCachePath(row.stored, cache), row.real);
    }
    // The folder without its "/" is the same folder; the folder itself and a way out of it are kept.
    EXPECT_EQ(StoredCachePath(cache + "Board/G1/t.html", dir / "home/cache"), "Board/G1/t.html");
    EXPECT_EQ(RealCachePath("Board/G1/t.html", dir / "home/cache"), cache + "Board/G1/t.html");
    EXPECT_EQ(StoredCachePath(cache, cache), cache);
    EXPECT_EQ(StoredCachePath(cache + "../x", cache), cache + "../x");
    EXPECT_EQ(RealCachePath("../x", cache), "../x");
}

TEST(CachePaths, AnOldAbsolutePathOfAMovedHomeIsReadByItsPlaceBelowTheCacheFolder)
{
    test::TempDir dir;
    const std::string oldCache = dir / "a/home/cache/";
    const std::string cache = dir / "b/moved/cache/";
    Touch(cache + "Board/G1/t.html");
    Touch(cache + "127.0.0.1/img/cache/p");  // a level of its own named as the cache folder is
    Touch(dir / "a/kept.html");              // an old path still there
    EXPECT_EQ(RealCachePath(oldCache + "Board/G1/t.html", cache), cache + "Board/G1/t.html");
    EXPECT_EQ(RealCachePath(oldCache + "Board/G1", cache), cache + "Board/G1");
    EXPECT_EQ(RealCachePath(oldCache + "127.0.0.1/img/cache/p", cache), cache + "127.0.0.1/img/cache/p");
    EXPECT_EQ(RealCachePath(dir / "a/kept.html", cache), dir / "a/kept.html");
    EXPECT_EQ(RealCachePath(oldCache + "Board/G2/gone.html", cache), oldCache + "Board/G2/gone.html")
        << "a file that is nowhere keeps its text";
}

// The start-up conversion: rows of a moved home (and of earlier versions) get the stored form, in
// every column that names a cache file; rows it cannot place keep theirs; a second run changes nothing.
TEST(CachePaths, TopicRowsWithAbsolutePathsAreStoredRelativeOnce)
{
    test::TempDir dir;
    const std::string oldCache = dir / "a/home/cache/";
    const std::string cache = dir / "b/moved/cache/";
    Touch(cache + "Board/G1/t.html");
    Touch(cache + "Board/G1/t_2.htm");
    Touch(dir / "outside/o.html");
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
    Database db;
    ASSERT_TRUE(db.Open(dir / "data.db"));
    struct Row
    {
        std::string url, localName, lastPage, bookMark, postData;
        std::string wantLocal, wantLast, wantMark;
    };
    // A bookmark is a file only with the post data of its page; otherwise it is an address path.
    const std::vector<Row> rows = {
        {"moved", oldCache + "Board/G1/t.html", oldCache + "Board/G1/t_2.htm", oldCache + "Board/G1/t_2.htm", "pID=2",
         "Board/G1/t.html", "Board/G1/t_2.htm", "Board/G1/t_2.htm"},
        {"here", cache + "Board/G9/gone.html", "", "/classic/Board/G1/t.html", "", "Board/G9/gone.html", "",
         "/classic/Board/G1/t.html"},
        {"outside", dir / "outside/o.html", "", "", "", dir / "outside/o.html", "", ""},
        {"lost", oldCache + "Board/G7/x.html", "", "", "", oldCache + "Board/G7/x.html", "", ""},
        {"new", "Board/G1/t.html", "", "", "", "Board/G1/t.html", "", ""},
        {"none", "", "", "", "", "", "", ""},
    };
    for (const Row& row : rows)
        ASSERT_TRUE(db.ExecDML("INSERT INTO topic_cache (Url, LocalName, LastPageName, BookMark, MarkPostData) "
                               "VALUES (?, ?, ?, ?, ?);",
                               {row.url, row.localName, row.lastPage, row.bookMark, row.postData}));
    EXPECT_EQ(StoreTopicCachePathsRelative(db, cache), 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        Query q = db.ExecQuery("SELECT LocalName, LastPageName, BookMark FROM topic_cache WHERE Url = ?;", {row.url});
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.GetStringField("LocalName"), row.wantLocal);
        EXPECT_EQ(q.GetStringField("LastPageName"), row.wantLast);
        EXPECT_EQ(q.GetStringField("BookMark"), row.wantMark);
    }
    EXPECT_EQ(StoreTopicCachePathsRelative(db, cache), 0);
}

// At start the conversion runs once per cache folder: rows it cannot place are not looked for at
// every start, only again once the cache folder has moved.
TEST(CachePaths, TheStartUpConversionRunsOncePerCacheFolder)
{
    test::TempDir dir;
    SettingsStore settings(fs::path(dir.Path()) / "config", dir / "one/cache/");
    SetCacheSettingsStore(&settings);
    const fs::path marker = dir / "data.db.cache-folder";
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
    Database db;
    ASSERT_TRUE(db.Open(dir / "data.db"));
    const std::string gone = dir / "old/cache/Board/G1/t.html";
    ASSERT_TRUE(db.ExecDML("INSERT INTO topic_cache (Url, LocalName) VALUES ('lost', ?);", {gone}));
    EXPECT_EQ(StoreTopicCachePathsRelativeOnce(db, marker), 0);
    EXPECT_EQ(ReadFileBytes(marker).value_or(""), dir / "one/cache/");
    // The file turns up in the folder, the folder stays: not looked for.
    Touch(dir / "one/cache/Board/G1/t.html");
    EXPECT_EQ(StoreTopicCachePathsRelativeOnce(db, marker), 0);
    // The cache folder moved: looked for again (and found there).
    settings.SetCachePath(dir / "two/cache/");
    Touch(dir / "two/cache/Board/G1/t.html");
    EXPECT_EQ(StoreTopicCachePathsRelativeOnce(db, marker), 1);
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM topic_cache WHERE LocalName = 'Board/G1/t.html';").value, 1);
    SetCacheSettingsStore(nullptr);
}

// The cache folder setting: kept relative to the home when it lies there, so the moved home's
// config.xml names its own cache; one the user chose elsewhere stays absolute; an old absolute one
// inside the home it was moved from is read as the same place in the home now.
TEST(CachePaths, TheCacheFolderSettingFollowsAMovedHome)
{
    test::TempDir dir;
    const fs::path home = fs::path(dir.Path()) / "home";
    fs::create_directories(home / "config");
    fs::create_directories(home / "cache");
    {
        SettingsStore store(home / "config", (home / "cache" / "").string());
        ASSERT_TRUE(store.SaveSettings());
    }
    const std::string saved = ReadFileBytes(home / "config" / "config.xml").value_or("");
    EXPECT_NE(saved.find("path=\"cache/\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find(dir.Path()), std::string::npos) << "no absolute path of the home: " << saved;

    const fs::path moved = fs::path(dir.Path()) / "moved";
    fs::rename(home, moved);
    {
        SettingsStore store(moved / "config", (moved / "cache" / "").string());
        store.LoadSettings();
        EXPECT_EQ(store.GetCachePath(), (moved / "cache" / "").string());
    }
    // As earlier versions wrote it: the absolute path of the home before the move.
    std::string old = saved;
    old.replace(old.find("path=\"cache/\""), 13, "path=\"" + (home / "cache" / "").string() + "\"");
    ASSERT_TRUE(WriteFileAtomic(moved / "config" / "config.xml", old, 0644, true));
    {
        SettingsStore store(moved / "config", (moved / "cache" / "").string());
        store.LoadSettings();
        EXPECT_EQ(store.GetCachePath(), (moved / "cache" / "").string());
        store.SetCachePath((fs::path(dir.Path()) / "chosen").string());
        ASSERT_TRUE(store.SaveSettings());
    }
    {
        SettingsStore store(moved / "config", (moved / "cache" / "").string());
        store.LoadSettings();
        EXPECT_EQ(store.GetCachePath(), (fs::path(dir.Path()) / "chosen" / "").string()) << "chosen elsewhere: kept";
        // A folder of the user's on a drive that is not there now: this run uses the home's cache
        // folder, and the user's choice stays in the file.
        store.SetCachePath("/media/palaver-not-mounted/cache/");
        ASSERT_TRUE(store.SaveSettings());
    }
    SettingsStore store(moved / "config", (moved / "cache" / "").string());
    store.LoadSettings();
    EXPECT_EQ(store.GetCachePath(), (moved / "cache" / "").string());
    ASSERT_TRUE(store.SaveSettings());
    const std::string kept = ReadFileBytes(moved / "config" / "config.xml").value_or("");
    EXPECT_NE(kept.find("path=\"/media/palaver-not-mounted/cache/\""), std::string::npos) << kept;
}

// A home copied to another place while its original stays: rows written the old way still name the
// original's files, which exist. The copy reads its own copies of them; a row whose file the copy
// does not have forgets it at the start-up conversion (the topic is fetched again into the copy),
// so nothing in the copy leads into the original home. A file outside any home keeps its text.
TEST(CachePaths, ACopiedHomeKeepsNoPathIntoTheOriginal)
{
    test::TempDir dir;
    const std::string original = dir / "a/home/";
    const std::string copy = dir / "b/copy/";
    for (const std::string& home : {original, copy}) {
        Touch(home + "database/user/data.db");
        Touch(home + "cache/Board/G1/t.html");
    }
    Touch(original + "cache/Board/G2/u.html");
    Touch(original + "cache/Board/G2/u_p1234.htm");
    Touch(dir / "outside/o.html");
    const std::string cache = copy + "cache/";
    EXPECT_EQ(RealCachePath(original + "cache/Board/G1/t.html", cache), cache + "Board/G1/t.html");
    EXPECT_EQ(RealCachePath(original + "cache/Board/G2/u.html", cache), original + "cache/Board/G2/u.html");
    EXPECT_TRUE(IsInOtherHome(original + "cache/Board/G2/u.html", copy));
    EXPECT_FALSE(IsInOtherHome(copy + "cache/Board/G1/t.html", copy));
    EXPECT_FALSE(IsInOtherHome(dir / "outside/o.html", copy));

    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "rows.db", DataDbSchema()));
    Database db;
    ASSERT_TRUE(db.Open(dir / "rows.db"));
    struct Row
    {
        std::string url, localName, bookMark, postData;
        std::string wantLocal, wantTime, wantMark, wantPost;
    };
    const std::vector<Row> rows = {
        {"copied", original + "cache/Board/G1/t.html", "/classic/t-2.html", "", "Board/G1/t.html", "2024-01-01",
         "/classic/t-2.html", ""},
        {"original's only", original + "cache/Board/G2/u.html", original + "cache/Board/G2/u_p1234.htm", "pID=x", "", "",
         "", ""},
        {"outside any home", dir / "outside/o.html", "", "", dir / "outside/o.html", "2024-01-01", "", ""},
    };
    for (const Row& row : rows)
        ASSERT_TRUE(db.ExecDML("INSERT INTO topic_cache (Url, LocalName, LocalTime, BookMark, MarkPostData) "
                               "VALUES (?, ?, '2024-01-01', ?, ?);",
                               {row.url, row.localName, row.bookMark, row.postData}));
    EXPECT_EQ(StoreTopicCachePathsRelative(db, cache, copy), 2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        Query q = db.ExecQuery("SELECT LocalName, LocalTime, BookMark, MarkPostData FROM topic_cache WHERE Url = ?;",
                               {row.url});
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.GetStringField("LocalName"), row.wantLocal);
        EXPECT_EQ(q.GetStringField("LocalTime"), row.wantTime);
        EXPECT_EQ(q.GetStringField("BookMark"), row.wantMark);
        EXPECT_EQ(q.GetStringField("MarkPostData"), row.wantPost);
    }
    EXPECT_EQ(StoreTopicCachePathsRelative(db, cache, copy), 0);
}

// The cache folder setting of a copied home, as earlier versions wrote it (the original's absolute
// path): the copy uses its own cache folder and writes it as its own; a folder the user chose
// outside any home stays the user's.
TEST(CachePaths, TheCacheFolderSettingOfACopiedHomeIsItsOwn)
{
    test::TempDir dir;
    const fs::path home = fs::path(dir.Path()) / "home";
    const fs::path copy = fs::path(dir.Path()) / "copy";
    fs::create_directories(home / "config");
    fs::create_directories(home / "cache");
    Touch(home / "database/user/data.db");
    fs::create_directories(fs::path(dir.Path()) / "chosen");
    {
        SettingsStore store(home / "config", (home / "cache" / "").string());
        ASSERT_TRUE(store.SaveSettings());
    }
    std::string old = ReadFileBytes(home / "config" / "config.xml").value_or("");
    ASSERT_NE(old.find("path=\"cache/\""), std::string::npos) << old;
    old.replace(old.find("path=\"cache/\""), 13, "path=\"" + (home / "cache" / "").string() + "\"");
    ASSERT_TRUE(WriteFileAtomic(home / "config" / "config.xml", old, 0644, true));
    fs::copy(home, copy, fs::copy_options::recursive);
    {
        SettingsStore store(copy / "config", (copy / "cache" / "").string());
        store.LoadSettings();
        EXPECT_EQ(store.GetCachePath(), (copy / "cache" / "").string());
        ASSERT_TRUE(store.SaveSettings());
    }
    const std::string saved = ReadFileBytes(copy / "config" / "config.xml").value_or("");
    EXPECT_NE(saved.find("path=\"cache/\""), std::string::npos) << saved;
    EXPECT_EQ(saved.find(home.string() + "/"), std::string::npos) << saved;
    {
        SettingsStore store(copy / "config", (copy / "cache" / "").string());
        store.SetCachePath((fs::path(dir.Path()) / "chosen").string());
        ASSERT_TRUE(store.SaveSettings());
    }
    SettingsStore store(copy / "config", (copy / "cache" / "").string());
    store.LoadSettings();
    EXPECT_EQ(store.GetCachePath(), (fs::path(dir.Path()) / "chosen" / "").string());
}
