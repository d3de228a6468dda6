// The staged clean-up over the real topic and image databases: the cache's date texts, the topic
// list's queries and the file deletions must agree.
#include "CacheWatcher.h"
#include "FileUtil.h"
#include "FixtureServer.h"
#include "LocalDatabase.h"
#include "Settings.h"
#include "TopicCleanupStore.h"
#include "UserDatabases.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace palaver;
namespace fs = std::filesystem;

namespace {

// data.db and image.db of a folder as the program's databases, with its cache folder, for the life
// of the object (the databases it replaced come back afterwards).
class InstalledDatabases
{
public:
    InstalledDatabases(const test::TempDir& dir, const fs::path& cache)
    {
        auto holder = std::make_unique<CLocalDatabase>();
        // EXPECT rather than ASSERT, because a fatal check returns from the function in a form a
        // constructor does not allow. The tests create both files from their schemas before they
        // build this object.
        EXPECT_TRUE(holder->pDataDB->Open(dir / "data.db"));
        m_previous = CLocalDatabase::ReplaceInstance(std::move(holder));
        EXPECT_TRUE(m_image.Open(dir / "image.db"));
        g_pImageDb = &m_image;
        Settings().SetCachePath(cache.string());
    }
    // The global pointer is cleared while m_image still exists: members are destroyed after this
    // body, and the pointer would then dangle.
    ~InstalledDatabases()
    {
        g_pImageDb = nullptr;
        CLocalDatabase::ReplaceInstance(std::move(m_previous));
    }
    Database& Image() { return m_image; }

private:
    std::unique_ptr<CLocalDatabase> m_previous;
    Database m_image;
};

} // namespace

TEST(CleanupStore, OldTopicsAndPicturesGoNewAndFavouriteOnesStay)
{
    test::TempDir dir;
    const fs::path cache = fs::path(dir.Path()) / "cache";
    fs::create_directories(cache);
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "image.db", ImageDbSchema()));
    InstalledDatabases installed(dir, cache);
    Database& image = installed.Image();

    // The cut-off is "2010-3-5" without leading zeros, while the rows have them. Compared as plain
    // text, "2010-03-09" would come before it, '0' being less than '3', and the recent topic would
    // be lost; its row checks that dates are compared as dates.
    struct Topic
    {
        const char* folder;
        const char* localTime;
        int careFlag;
        bool gone;
    } topics[] = {
        {"old", "2010-01-04 10:00:00", 0, true},
        {"oldFavourite", "2010-01-04 10:00:00", 1, false},
        {"recent", "2010-03-09 08:00:00", 0, false},
    };
    Database& data = *CLocalDatabase::GetInstance()->pDataDB;
    for (const auto& t : topics) {
        // One folder per topic, because the clean-up removes the page's whole folder and not just
        // the page.
        const fs::path page = cache / "Board" / t.folder / "index.html";
        ASSERT_TRUE(WriteFileAtomic(page, "<html/>", 0644, true));
        // Rows go by the topic's date, offline copies by the time they were saved; here both agree.
        ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (BoardID, Url, LocalName, LocalTime, DateTime, CareFlag) "
                                 "VALUES (1, ?, ?, ?, ?, ?)",
                                 {std::string("http://f/") + t.folder, page.string(), t.localTime, t.localTime,
                                  t.careFlag}));
    }
    const fs::path oldPicture = cache / "img" / "a.jpg";
    const fs::path newPicture = cache / "img" / "b.jpg";
    ASSERT_TRUE(WriteFileAtomic(oldPicture, "jpg", 0644, true));
    ASSERT_TRUE(WriteFileAtomic(newPicture, "jpg", 0644, true));
    ASSERT_TRUE(image.ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES "
                              "('http://f/a.jpg', '2010-01-04', ?), ('http://f/b.jpg', '2010-03-09', ?)",
                              {oldPicture.string(), newPicture.string()}));

    auto store = DefaultTopicCleanupFactory()();
    ASSERT_NE(store, nullptr);
    std::vector<std::pair<size_t, size_t>> progress;
    DeleteExpiredCache(*store, CacheDateText({2010, 3, 5}), cache.string(), nullptr,
                       [&](size_t nDone, size_t nTotal) { progress.emplace_back(nDone, nTotal); });
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{0, 2}, {1, 2}, {2, 2}}))
        << "told before the first deletion and after each (one folder, one picture)";

    // File and row must agree for each topic: both gone or both kept.
    for (const auto& t : topics) {
        EXPECT_EQ(fs::exists(cache / "Board" / t.folder), !t.gone) << t.folder;
        EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM topic_cache WHERE Url = ?",
                                  {std::string("http://f/") + t.folder})
                      .value,
                  t.gone ? 0 : 1)
            << t.folder;
    }
    EXPECT_FALSE(fs::exists(oldPicture));
    EXPECT_TRUE(fs::exists(newPicture));
    EXPECT_EQ(image.ExecScalar("SELECT COUNT(*) FROM image_cache").value, 1);
}

// Paths as the program stores them now (below the cache folder) and as earlier versions stored
// them in a home since moved (absolute, under the old folder): the clean-up deletes the files where
// they are now and releases the rows by their stored text.
TEST(CleanupStore, StoredPathsOfAMovedHomeAreCleanedWhereTheFilesAreNow)
{
    test::TempDir dir;
    const fs::path cache = fs::path(dir.Path()) / "moved" / "cache";
    // This folder is never created. The rows naming it can lead to the files only if the old start
    // of the path is replaced by today's cache folder.
    const std::string oldCache = dir / "before/cache/";
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "image.db", ImageDbSchema()));
    InstalledDatabases installed(dir, cache);
    Database& data = *CLocalDatabase::GetInstance()->pDataDB;
    for (const char* folder : {"relative", "absolute"})
        ASSERT_TRUE(WriteFileAtomic(cache / "Board" / folder / "t.html", "<html/>", 0644, true));
    for (const char* picture : {"a.jpg", "b.jpg"})
        ASSERT_TRUE(WriteFileAtomic(cache / "img" / picture, "jpg", 0644, true));
    ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (Url, LocalName, LocalTime, DateTime) VALUES "
                             "('http://f/1', 'Board/relative/t.html', '2010-01-04', '2010-01-04'), "
                             "('http://f/2', ?, '2010-01-04', '2010-01-04');",
                             {oldCache + "Board/absolute/t.html"}));
    ASSERT_TRUE(installed.Image().ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES "
                                          "('http://f/a.jpg', '2010-01-04', 'img/a.jpg'), ('http://f/b.jpg', '2010-01-04', ?);",
                                          {oldCache + "img/b.jpg"}));

    auto store = DefaultTopicCleanupFactory()();
    ASSERT_NE(store, nullptr);
    DeleteExpiredCache(*store, CacheDateText({2010, 3, 5}), cache.string(), nullptr, {});
    EXPECT_FALSE(fs::exists(cache / "Board" / "relative"));
    EXPECT_FALSE(fs::exists(cache / "Board" / "absolute"));
    EXPECT_FALSE(fs::exists(cache / "img" / "a.jpg"));
    EXPECT_FALSE(fs::exists(cache / "img" / "b.jpg"));
    EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM topic_cache").value, 0);
    EXPECT_EQ(installed.Image().ExecScalar("SELECT COUNT(*) FROM image_cache").value, 0);
}

namespace {

// A small file, without the flushing of the program's own writes (there are many).
void Touch(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// A cache of old topics and pictures, each with its file, in real databases.
struct OldCache
{
    // The kill points further down rest on these numbers: 600 folders, then 300 pictures, make 900
    // deletions, and a point beyond that would not be reached. With other numbers, check the table
    // of kills as well.
    static constexpr int kTopics = 600;
    static constexpr int kPictures = 300;

    test::TempDir dir;
    fs::path cache = fs::path(dir.Path()) / "cache";

    OldCache()
    {
        fs::create_directories(cache);
        EXPECT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
        EXPECT_TRUE(CreateDatabaseFromSchema(dir / "image.db", ImageDbSchema()));
        // These connections end with the constructor, so none to this cache is open when
        // CleanAndKill forks; SQLite connections must not be carried into a child process.
        Database data, image;
        EXPECT_TRUE(data.Open(dir / "data.db"));
        EXPECT_TRUE(image.Open(dir / "image.db"));
        {
            // One transaction for all the topic rows, as SQLite would otherwise commit each of the
            // 600 inserts by itself. The inner block ends it before the pictures begin.
            Transaction tx(data);
            for (int i = 0; i < kTopics; ++i) {
                const fs::path page = cache / "Board" / ("T" + std::to_string(i)) / "index.html";
                Touch(page);
                // Every tenth topic's offline copy is old, the topic itself is not: the row stays
                // and forgets its copy.
                const char* dateTime = i % 10 == 0 ? "2010-03-09 08:00:00" : "2010-01-04 10:00:00";
                EXPECT_TRUE(data.ExecDML("INSERT INTO topic_cache (BoardID, Url, LocalName, LocalTime, DateTime) "
                                         "VALUES (1, ?, ?, '2010-01-04 10:00:00', ?)",
                                         {"http://f/" + std::to_string(i), page.string(), dateTime}));
            }
            EXPECT_TRUE(tx.Commit());
        }
        Transaction tx(image);
        for (int i = 0; i < kPictures; ++i) {
            const fs::path picture = cache / "img" / ("p" + std::to_string(i) + ".jpg");
            Touch(picture);
            EXPECT_TRUE(image.ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES (?, '2010-01-04', ?)",
                                      {"http://f/" + std::to_string(i) + ".jpg", picture.string()}));
        }
        EXPECT_TRUE(tx.Commit());
    }

    // Runs the clean-up with this cache's databases on the calling process's own connections.
    void Clean(const CleanupProgress& progress = {}) const
    {
        // Declared before the store so that it is destroyed after it; the store works on the
        // databases installed here.
        InstalledDatabases installed(dir, cache);
        auto store = DefaultTopicCleanupFactory()();
        DeleteExpiredCache(*store, CacheDateText({2010, 3, 5}), cache.string(), nullptr, progress);
    }

    // Rows whose file is gone, and files of old topics and pictures that no row names.
    struct Count
    {
        int danglingRows = 0;
        int unnamedFiles = 0;
        int filesGone = 0;
    };
    // Opens fresh connections, as a new start of the program would; the first read makes SQLite
    // undo a transaction the kill cut off. The integrity checks come first, since counts from a
    // damaged database would mean little.
    Count Check() const
    {
        Count count;
        Database data, image;
        EXPECT_TRUE(data.Open(dir / "data.db"));
        EXPECT_TRUE(image.Open(dir / "image.db"));
        EXPECT_EQ(data.ExecQuery("PRAGMA integrity_check").GetStringField(0), "ok");
        EXPECT_EQ(image.ExecQuery("PRAGMA integrity_check").GetStringField(0), "ok");
        // An empty LocalName marks a topic that has forgotten its copy, so it cannot dangle and is
        // left out.
        for (Query q = data.ExecQuery("SELECT LocalName FROM topic_cache WHERE LocalName <> ''"); q.Ok() && !q.Eof();
             q.NextRow())
            count.danglingRows += fs::exists(q.GetStringField("LocalName")) ? 0 : 1;
        for (Query q = image.ExecQuery("SELECT FilePath FROM image_cache WHERE FilePath <> ''"); q.Ok() && !q.Eof();
             q.NextRow())
            count.danglingRows += fs::exists(q.GetStringField("FilePath")) ? 0 : 1;
        // Goes by the names the constructor made, not by the tables: a file that no row names
        // could not be found from there. A path counts as gone or unnamed, or as neither when file
        // and row both remain.
        for (int i = 0; i < kTopics; ++i) {
            const fs::path page = cache / "Board" / ("T" + std::to_string(i)) / "index.html";
            if (!fs::exists(page))
                ++count.filesGone;
            else if (data.ExecScalar("SELECT COUNT(*) FROM topic_cache WHERE LocalName = ?", {page.string()}).value == 0)
                ++count.unnamedFiles;
        }
        for (int i = 0; i < kPictures; ++i) {
            const fs::path picture = cache / "img" / ("p" + std::to_string(i) + ".jpg");
            if (!fs::exists(picture))
                ++count.filesGone;
            else if (image.ExecScalar("SELECT COUNT(*) FROM image_cache WHERE FilePath = ?", {picture.string()}).value == 0)
                ++count.unnamedFiles;
        }
        return count;
    }
};

// Runs the clean-up in a child process and kills it with SIGKILL once it has deleted killAfter
// folders and files (it stops there until the kill comes).
void CleanAndKill(const OldCache& cache, size_t killAfter)
{
    // The child reports over this pipe that it has reached the kill point. Without that the parent
    // would have to guess the moment, and the count of deleted files could not be checked exactly.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must not run on into the test code. It leaves by _exit, which skips the
    // destructors of the caller's objects, among them the temporary folder that the parent still
    // needs.
    if (pid == 0) {
        ::close(pipeFds[0]);
        // Progress is told after a deletion, so at nDone == killAfter exactly that many folders
        // and files are gone. The endless pause keeps the child from deleting more before the
        // signal arrives.
        cache.Clean([&](size_t nDone, size_t) {
            if (nDone != killAfter)
                return;
            (void)!::write(pipeFds[1], "k", 1);
            for (;;)
                ::pause();
        });
        ::_exit(3); // finished before the kill point
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end, so a child that exits early hangs up the pipe: poll
    // then returns without POLLIN and reached is false. Otherwise the wait ends after a minute at
    // most.
    pollfd ready{pipeFds[0], POLLIN, 0};
    const bool reached = ::poll(&ready, 1, 60000) == 1 && (ready.revents & POLLIN);
    ::close(pipeFds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Comes before the check of reached, so the child is collected on failure too. Once it
    // returns, the child's file locks are released and Check can open the databases.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(reached) << "the clean-up did not reach " << killAfter << " deletions";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace

TEST(CleanupStore, AKillHalfWayLeavesNoRowWhoseFileIsGone)
{
    // Folders are deleted before pictures, so a point among the pictures is counted from kTopics:
    // 600 + 150 = 750. A new kCleanupBatch may move 250 and 300 away from the places they are
    // named for.
    const struct
    {
        const char* where;
        size_t killAfter;
    } kills[] = {
        {"among the topic folders, inside a batch", 250},
        {"at the end of a batch of folders", 300},
        {"among the pictures", OldCache::kTopics + 150},
    };
    for (const auto& kill : kills) {
        SCOPED_TRACE(kill.where);
        OldCache cache;
        CleanAndKill(cache, kill.killAfter);
        const OldCache::Count after = cache.Check();
        // Holds because rows are released before their files are deleted. In the other order a
        // kill between the two would leave rows pointing at nothing.
        EXPECT_EQ(after.danglingRows, 0) << "rows whose file was deleted";
        EXPECT_EQ(after.filesGone, static_cast<int>(kill.killAfter)) << "the kill came half way";
        // The price of that order: the rows of the current batch are released already while some
        // of its files are still there.
        EXPECT_LE(after.unnamedFiles, static_cast<int>(kCleanupBatch)) << "at most the cut-off batch is left unnamed";

        // The next clean-up finishes the work.
        cache.Clean();
        const OldCache::Count done = cache.Check();
        EXPECT_EQ(done.danglingRows, 0);
        // Files left unnamed by the kill stay on disk, as no row leads to them any more, so they
        // are added to the deleted ones to reach 900.
        EXPECT_EQ(done.filesGone + done.unnamedFiles, OldCache::kTopics + OldCache::kPictures);
        Database data;
        ASSERT_TRUE(data.Open(cache.dir / "data.db"));
        // Every tenth topic is dated 9 March, after the cut-off of 5 March, so 60 of the 600 rows
        // remain.
        EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM topic_cache").value, OldCache::kTopics / 10)
            << "topics of a later date stay, without their offline copy";
        EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM topic_cache WHERE LocalName <> ''").value, 0);
    }
}
