#include "ImageDb.h"

#include "FixtureServer.h"
#include "PictureFetch.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>
#include <unistd.h>

using namespace palaver::netsnare;
namespace fs = std::filesystem;

namespace {

fs::path MakeImageDb(const palaver::test::TempDir& dir)
{
    const fs::path path = fs::path(dir.Path()) / "image.db";
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(raw,
                           "CREATE TABLE image_cache (Src TEXT NOT NULL, CreateData TEXT DEFAULT '', "
                           "Headers TEXT DEFAULT '', FilePath TEXT DEFAULT '');"
                           "CREATE UNIQUE INDEX image_cache_src ON image_cache(Src);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    return path;
}

// How many of this process's open file descriptors point at path.
int OpenDescriptors(const fs::path& path)
{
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
    ImageDb* mine = nullptr;
    ImageDb* other = nullptr;
    std::thread([&] {
        mine = ThreadImageDb(path);
        EXPECT_EQ(ThreadImageDb(path), mine) << "the same connection on one thread";
        EXPECT_EQ(OpenDescriptors(path), 1);
    }).join();
    EXPECT_EQ(OpenDescriptors(path), 0) << "closed when its thread ended";
    std::thread([&] {
        other = ThreadImageDb(path);
        ASSERT_NE(other, nullptr);
        std::thread([&] {
            ImageDb* third = ThreadImageDb(path);
            ASSERT_NE(third, nullptr);
            EXPECT_NE(third, other);
            EXPECT_EQ(OpenDescriptors(path), 2);
        }).join();
    }).join();
    EXPECT_NE(mine, nullptr);
}

TEST(ImageDb, MissingFileIsNotCreatedAndTheFailureIsRemembered)
{
    palaver::test::TempDir dir;
    const fs::path path = fs::path(dir.Path()) / "image.db";
    std::thread([&] {
        EXPECT_EQ(ThreadImageDb(path), nullptr);
        EXPECT_FALSE(fs::exists(path));
        MakeImageDb(dir);
        EXPECT_EQ(ThreadImageDb(path), nullptr) << "no second attempt on the same thread";
    }).join();
    std::thread([&] { EXPECT_NE(ThreadImageDb(path), nullptr); }).join();
    // A file that is not an image database is of no use either.
    const fs::path junk = fs::path(dir.Path()) / "junk.db";
    sqlite3* raw = nullptr;
    sqlite3_open(junk.c_str(), &raw);
    sqlite3_exec(raw, "CREATE TABLE other (x);", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    EXPECT_EQ(ImageDb::Open(junk), nullptr);
}

TEST(ImageDb, ReleaseCompactsAndClosesTheCallersConnection)
{
    palaver::test::TempDir dir;
    const fs::path path = MakeImageDb(dir);
    std::thread([&] {
        ImageDb* db = ThreadImageDb(path);
        ASSERT_NE(db, nullptr);
        EXPECT_EQ(OpenDescriptors(path), 1);
        ReleaseThreadImageDb();
        EXPECT_EQ(OpenDescriptors(path), 0);
        EXPECT_EQ(ThreadImageDb(path), nullptr);
    }).join();
}

TEST(ImageDb, IndexFollowsEveryConnectionsWrites)
{
    palaver::test::TempDir dir;
    const fs::path path = MakeImageDb(dir);
    ImageIndex& index = ImageIndex::Instance();
    index.Clear();
    index.SetKeyFunction(nullptr);
    auto a = ImageDb::Open(path);
    auto b = ImageDb::Open(path);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->Exec("INSERT INTO image_cache (Src, Headers, FilePath) VALUES (?1, '', ?2);", {"http://h/1.png", "/c/1"}));
    ASSERT_TRUE(a->Exec("INSERT INTO image_cache (Src, Headers, FilePath) VALUES (?1, '', ?2);", {"http://h/2.png", "/c/2"}));
    EXPECT_EQ(index.Find("http://h/1.png").value_or(""), "http://h/1.png");
    ASSERT_TRUE(b->Exec("DELETE FROM image_cache WHERE Src = ?1;", {"http://h/1.png"}));
    EXPECT_FALSE(index.Find("http://h/1.png"));
    ASSERT_TRUE(b->Exec("UPDATE image_cache SET Src = ?1 WHERE Src = ?2;", {"http://h/3.png", "http://h/2.png"}));
    EXPECT_FALSE(index.Find("http://h/2.png"));
    EXPECT_TRUE(index.Find("http://h/3.png"));
    // A rolled-back write leaves the index with a name the table lacks; a look-up then simply finds
    // no row. Loading from the table gives exactly its rows.
    index.Clear();
    ASSERT_TRUE(index.Load(*b));
    EXPECT_EQ(index.Size(), 1u);

    // Captured rows are completed by Src.
    ASSERT_TRUE(b->SetCaptured("http://h/3.png", "HTTP/1.1 200 OK\r\n\r\n", "/c/3"));
    auto row = a->Find("http://h/3.png");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->strHeaders, "HTTP/1.1 200 OK\r\n\r\n");
    EXPECT_EQ(row->strFilePath, "/c/3");
    EXPECT_FALSE(a->Find("http://h/none.png"));
    // Values are bound, never spliced into the statement.
    ASSERT_TRUE(a->Exec("INSERT INTO image_cache (Src) VALUES (?1);", {"http://h/x.png'); DROP TABLE image_cache;--"}));
    EXPECT_TRUE(a->Find("http://h/x.png'); DROP TABLE image_cache;--"));
    index.Clear();
}

TEST(PictureFetch, AddedRequestHeadersAsATable)
{
    const std::string ua = "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";
    struct Row
    {
        const char* url;
        const char* referer; // null: no headers at all
    } rows[] = {
        {"http://Pic.Example.com/a/b.jpg", "Referer: http://pic.example.com"},
        {"https://s.example.org:8443/x.png?size=2", "Referer: http://s.example.org"},
        {"http://host/dir/", nullptr},
        {"http://host/view.php?img=1", nullptr},
        {"http://host/page.html", nullptr},
        {"http://host/app.js", nullptr},
        {"http://host/x.jsp", nullptr},
        {"http://host/x.asp", nullptr},
        {"http://user:pw@host/x.png", "Referer: http://"},
    };
    for (const auto& row : rows) {
        const auto headers = AddedRequestHeaders(row.url);
        if (!row.referer) {
            EXPECT_TRUE(headers.empty()) << row.url;
            continue;
        }
        ASSERT_EQ(headers.size(), 2u) << row.url;
        EXPECT_EQ(headers[0], ua) << row.url;
        EXPECT_EQ(headers[1], row.referer) << row.url;
    }
}
