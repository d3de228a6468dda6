/*
 * Checks that each thread gets its own connection to the image database and that one shared index
 * keeps up with writes from several connections. The connection belongs to the calling thread, so
 * the tests run their steps in short-lived threads and join each at once, which gives a fresh
 * start and a fixed order. Whether a file is really open is read from the process's descriptor
 * list, not from the code under test. The index is a singleton, so its test clears it before and
 * after use.
 */
#include "ImageDb.h"

#include "FixtureServer.h"
#include "UserDatabases.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

using namespace palaver;
using namespace palaver::netsnare;
namespace fs = std::filesystem;

namespace {

fs::path MakeImageDb(const palaver::test::TempDir& dir)
{
    // The path is returned even if creation failed; the failure is recorded and the caller's own
    // checks follow.
    const fs::path path = fs::path(dir.Path()) / "image.db";
    std::string error;
    EXPECT_TRUE(CreateDatabaseFromSchema(path, ImageDbSchema(), &error)) << error;
    return path;
}

// How many of this process's open file descriptors point at path.
int OpenDescriptors(const fs::path& path)
{
    // Relies on Linux's /proc. Link targets are compared as exact paths, so path has to be
    // absolute and free of symlinks, and a journal beside the database is not counted. If the
    // directory cannot be read, the result is 0.
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(entry.path(), ec2) == path)
            ++count;
    }
    return count;
}

} // namespace

TEST(ImageDb, EachThreadHasItsOwnConnectionClosedAtThreadEnd)
{
    palaver::test::TempDir dir;
    const fs::path path = MakeImageDb(dir);
    Database* mine = nullptr;
    Database* other = nullptr;
    std::thread([&] {
        mine = ThreadImageDb(path);
        EXPECT_EQ(ThreadImageDb(path), mine) << "the same connection on one thread";
        EXPECT_EQ(OpenDescriptors(path), 1);
    }).join();
    // join returns only after the thread's thread-local objects are destroyed, so the count is
    // settled here.
    EXPECT_EQ(OpenDescriptors(path), 0) << "closed when its thread ended";
    std::thread([&] {
        other = ThreadImageDb(path);
        ASSERT_NE(other, nullptr);
        // The two threads are nested so that both connections are alive when compared; after a
        // connection is closed, its address could be used again and prove nothing. The count of 2
        // is other plus third.
        std::thread([&] {
            Database* third = ThreadImageDb(path);
            ASSERT_NE(third, nullptr);
            EXPECT_NE(third, other);
            EXPECT_EQ(OpenDescriptors(path), 2);
        }).join();
    }).join();
    // By now mine points to a closed connection, so it is only compared with null.
    EXPECT_NE(mine, nullptr);
}

TEST(ImageDb, MissingFileIsNotCreatedAndTheFailureIsRemembered)
{
    palaver::test::TempDir dir;
    const fs::path path = fs::path(dir.Path()) / "image.db";
    // The first call fails because there is no file. Creating it afterwards does not help this
    // thread, whose failure is remembered, but a new thread starts without that memory and gets a
    // connection.
    std::thread([&] {
        EXPECT_EQ(ThreadImageDb(path), nullptr);
        EXPECT_FALSE(fs::exists(path));
        MakeImageDb(dir);
        EXPECT_EQ(ThreadImageDb(path), nullptr) << "no second attempt on the same thread";
    }).join();
    std::thread([&] { EXPECT_NE(ThreadImageDb(path), nullptr); }).join();
    // A file that is not an image database is of no use either.
    const fs::path junk = fs::path(dir.Path()) / "junk.db";
    {
        // This is a valid database without the image table, so opening it must fail on its
        // content. The block closes it first.
        Database other;
        ASSERT_TRUE(other.Create(junk));
        ASSERT_TRUE(other.ExecScript("CREATE TABLE other (x);"));
    }
    EXPECT_EQ(OpenImageDb(junk), nullptr);
}

TEST(ImageDb, ReleaseCompactsAndClosesTheCallersConnection)
{
    palaver::test::TempDir dir;
    const fs::path path = MakeImageDb(dir);
    std::thread([&] {
        Database* db = ThreadImageDb(path);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(OpenDescriptors(path), 1);
        // The file closes at once, not at thread end, and the thread is then refused a new
        // connection until it is rearmed.
        ReleaseThreadImageDb();
        EXPECT_EQ(OpenDescriptors(path), 0);
        EXPECT_EQ(ThreadImageDb(path), nullptr);
    }).join();
}

TEST(ImageDb, AThreadsConnectionOpensAgainWhenRearmedOrForAnotherFile)
{
    palaver::test::TempDir dir;
    // Both files are called image.db, so only their directories tell them apart.
    const fs::path first = MakeImageDb(dir);
    palaver::test::TempDir otherDir;
    const fs::path second = MakeImageDb(otherDir);
    std::thread([&] {
        ASSERT_NE(ThreadImageDb(first), nullptr);
        // Another home's file: the first connection is closed, the second opened.
        Database* other = ThreadImageDb(second);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(OpenDescriptors(first), 0);
        EXPECT_EQ(OpenDescriptors(second), 1);
        EXPECT_EQ(ThreadImageDb(second), other) << "the same file keeps its connection";
        ReleaseThreadImageDb();
        EXPECT_EQ(ThreadImageDb(second), nullptr);
        // Lifts the refusal left by the release, but opens nothing itself; the next request does
        // that.
        RearmThreadImageDb();
        ASSERT_NE(ThreadImageDb(second), nullptr);
        EXPECT_EQ(OpenDescriptors(second), 1);
        RearmThreadImageDb(); // an open connection stays as it is
        EXPECT_EQ(OpenDescriptors(second), 1);
    }).join();
    EXPECT_EQ(OpenDescriptors(second), 0);
}

TEST(ImageDb, IndexFollowsEveryConnectionsWrites)
{
    palaver::test::TempDir dir;
    const fs::path path = MakeImageDb(dir);
    ImageIndex& index = ImageIndex::Instance();
    index.Clear();
    index.SetKeyFunction(nullptr);
    // Both connections report to the same index: rows inserted through a are removed and renamed
    // through b, and each change shows without a reload.
    auto a = OpenImageDb(path);
    auto b = OpenImageDb(path);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->ExecDML("INSERT INTO image_cache (Src, Headers, FilePath) VALUES (?1, '', ?2);", {"http://h/1.png", "/c/1"}));
    ASSERT_TRUE(a->ExecDML("INSERT INTO image_cache (Src, Headers, FilePath) VALUES (?1, '', ?2);", {"http://h/2.png", "/c/2"}));
    EXPECT_EQ(index.Find("http://h/1.png").value_or(""), "http://h/1.png");
    ASSERT_TRUE(b->ExecDML("DELETE FROM image_cache WHERE Src = ?1;", {"http://h/1.png"}));
    EXPECT_FALSE(index.Find("http://h/1.png"));
    // A changed Src must drop the old name as well as add the new one.
    ASSERT_TRUE(b->ExecDML("UPDATE image_cache SET Src = ?1 WHERE Src = ?2;", {"http://h/3.png", "http://h/2.png"}));
    EXPECT_FALSE(index.Find("http://h/2.png"));
    EXPECT_TRUE(index.Find("http://h/3.png"));
    // A rolled-back write leaves the index with a name the table lacks; a look-up then simply finds
    // no row. Loading from the table gives exactly its rows.
    index.Clear();
    ASSERT_TRUE(index.Load(*b));
    // Two rows were inserted, one deleted and one renamed, so one is left.
    EXPECT_EQ(index.Size(), 1u);

    // Captured rows are completed by Src.
    ASSERT_TRUE(SetCaptured(*b, "http://h/3.png", "HTTP/1.1 200 OK\r\n\r\n", "/c/3"));
    // Written through b and read through a, which shows that the row reached the file.
    auto row = FindImageRow(*a, "http://h/3.png");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->strHeaders, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(row->strFilePath, "/c/3");
    EXPECT_FALSE(FindImageRow(*a, "http://h/none.png"));
    // Values are bound, never spliced into the statement.
    ASSERT_TRUE(a->ExecDML("INSERT INTO image_cache (Src) VALUES (?1);", {"http://h/x.png'); DROP TABLE image_cache;--"}));
    // Finding the row shows that the table still exists and that the text was stored and looked up
    // whole.
    EXPECT_TRUE(FindImageRow(*a, "http://h/x.png'); DROP TABLE image_cache;--"));
    index.Clear();
}
