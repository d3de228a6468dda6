/*
 * Checks how picture sources in a page become full addresses, cache paths and queued work.
 * ResolvePictureAddress joins a source with the page's address, PictureCachePath turns the result
 * into a path below the cache folder, and QueuePictures does this for a page, adding items that
 * workers record in image_cache. Since workers run on their own threads, a test waits for the
 * queue to drain and lets the process go out of scope before it reads the table.
 */
#include "Charset.h"
#include "ContentProcess.h"
#include "PictureWorkItem.h"
#include "TopicTestSupport.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace palaver;
using palaver::test::TopicHome;
namespace fs = std::filesystem;

namespace {

// Waits until every queued item has been taken by a worker, so the destructor's stop lets them end.
void WaitDrained(CContentProcess& process)
{
    // The limit ends the wait when the queue never empties, so the loop cannot spin forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The count covers waiting items only. Those already taken may still be running when this
    // returns.
    while (process.workQueue.QueuedCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
}

struct PathCase
{
    std::string source;
    std::string pageAddress;
    std::string address;                 // "" when the source is skipped
    std::optional<std::string> relative; // cache path below the cache folder; nothing when refused
};

// The port shows that it stays in the address but not in the cache path, and the query shows that
// it is dropped before a relative source is joined to /forum/t/.
const std::string kPage = "http://bbs.test:8080/forum/t/1.html?x=1";

std::vector<PathCase> PathCases()
{
    // Only the last extension is dropped, so d.e.jpg is stored as d.e. Parts are percent-decoded
    // one at a time: a part that decodes to ".." is refused, while a decoded slash or zero byte
    // becomes a dash, so a%2F..%2F..%2Fx.jpg gives the single name a-..-..-x. An empty name and
    // one of 600 letters are refused as well.
    return {
        {"http://img.test/a/b.jpg", kPage, "http://img.test/a/b.jpg", "img.test/a/b"},
        {"http://img.test:81/a/b.jpg?v=2", kPage, "http://img.test:81/a/b.jpg?v=2", "img.test/a/b"},
        {"https://img.test/s/p.png", kPage, "https://img.test/s/p.png", "img.test/s/p"},
        {"/pic/x.gif", kPage, "http://bbs.test:8080/pic/x.gif", "bbs.test/pic/x"},
        {"pic/x.gif", kPage, "http://bbs.test:8080/forum/t/pic/x.gif", "bbs.test/forum/t/pic/x"},
        {"../up/x.gif", kPage, "http://bbs.test:8080/forum/up/x.gif", "bbs.test/forum/up/x"},
        {"../../../../../etc/passwd", kPage, "http://bbs.test:8080/etc/passwd", "bbs.test/etc/passwd"},
        {"//cdn.test/a.b.c/d.e.jpg", kPage, "http://cdn.test/a.b.c/d.e.jpg", "cdn.test/a.b.c/d.e"},
        {"http://img.test/%E4%B8%AD%20x.jpg", kPage, "http://img.test/%E4%B8%AD%20x.jpg", "img.test/中 x"},
        {"http://img.test/a+b/c.jpg", kPage, "http://img.test/a+b/c.jpg", "img.test/a b/c"},
        {"http://img.test/%2e%2e/%2e%2e/x.jpg", kPage, "http://img.test/%2e%2e/%2e%2e/x.jpg", std::nullopt},
        {"http://img.test/a/%2E%2E/x.jpg", kPage, "http://img.test/a/%2E%2E/x.jpg", std::nullopt},
        {"http://img.test/a%2F..%2F..%2Fx.jpg", kPage, "http://img.test/a%2F..%2F..%2Fx.jpg", "img.test/a-..-..-x"},
        {"http://img.test/a%00b.jpg", kPage, "http://img.test/a%00b.jpg", "img.test/a-b"},
        {"http://img.test", kPage, "http://img.test", std::nullopt},
        {"http://img.test/", kPage, "http://img.test/", std::nullopt},
        {"http://img.test/.jpg", kPage, "http://img.test/.jpg", std::nullopt},
        {"http://../x.jpg", kPage, "http://../x.jpg", "--/x"},
        {"http://img.test/" + std::string(600, 'a') + ".jpg", kPage, "http://img.test/" + std::string(600, 'a') + ".jpg",
         std::nullopt},
        {"data:image/png;base64,AAAA", kPage, "", std::nullopt},
        {"javascript:alert(1)", kPage, "", std::nullopt},
        {"ftp://img.test/x.jpg", kPage, "", std::nullopt},
        // A relative source is resolved only against a web page's address; a whole source stands.
        {"modern/img/like.gif", "e://bbs.test/forum/t/1.html", "", std::nullopt},
        {"/pic/x.gif", "e://bbs.test/forum/t/1.html", "", std::nullopt},
        {"//cdn.test/x.gif", "e://bbs.test/forum/t/1.html", "", std::nullopt},
        {"pic/x.gif", "file:///tmp/forum/1.html", "", std::nullopt},
        {"pic/x.gif", "https:bbs.test/1.html", "", std::nullopt},
        {"pic/x.gif", "/forum/t/1.html", "", std::nullopt},
        {"http://img.test/a/b.jpg", "e://bbs.test/forum/t/1.html", "http://img.test/a/b.jpg", "img.test/a/b"},
        {"x.gif", "HTTPS://bbs.test/t/1.html", "HTTPS://bbs.test/t/x.gif", "bbs.test/t/x"},
    };
}

} // namespace

TEST(PicturePaths, TableOfSourcesStaysInsideTheCache)
{
    TopicHome home;
    const std::string cache = home.Cache();
    for (const PathCase& row : PathCases()) {
        const std::string address = ResolvePictureAddress(row.source, row.pageAddress);
        EXPECT_EQ(address, row.address) << "source: " << row.source;
        // A skipped source has no address, so there is no cache path to check.
        if (address.empty())
            continue;
        const auto path = PictureCachePath(cache, address);
        if (!row.relative) {
            EXPECT_FALSE(path.has_value()) << "source: " << row.source << " gave " << path.value_or("");
            continue;
        }
        ASSERT_TRUE(path.has_value()) << "source: " << row.source;
        // Plain joining works because the cache folder's name ends with a slash.
        EXPECT_EQ(*path, cache + *row.relative) << "source: " << row.source;
        // Folding the ".." parts first matters, as a path can start with the cache folder and
        // still lead out of it.
        const fs::path lexical = fs::path(*path).lexically_normal();
        EXPECT_TRUE(lexical.string().rfind(fs::path(cache).lexically_normal().string(), 0) == 0) << *path;
    }
}

TEST(PicturePaths, GbkSourceIsSentAsUtf8AndStoredAsItsCharacters)
{
    TopicHome home;
    // The source arrives in GBK, as the page holds it. The address carries its UTF-8 bytes
    // percent-encoded, and the cache path decodes them back to the characters.
    const std::string address = ResolvePictureAddress(Utf8ToGbk("/图片/猫.jpg"), kPage);
    EXPECT_EQ(address, "http://bbs.test:8080/%E5%9B%BE%E7%89%87/%E7%8C%AB.jpg");
    EXPECT_EQ(PictureCachePath(home.Cache(), address).value_or(""), home.Cache() + "bbs.test/图片/猫");
}

// A page with pictures: each new source whose file is missing becomes one item; a repeated source,
// a source whose file is cached and a refused source do not; frames are removed from the page.
TEST(QueuePictures, OneItemPerNewMissingPictureAndFramesRemoved)
{
    TopicHome home;
    fs::create_directories(home.Cache() + "f.test/have");
    // Stored without .jpg, because cache paths leave the extension out. That is the name the
    // lookup for /have/x.jpg has to find.
    std::ofstream(home.Cache() + "f.test/have/x") << "cached";
    std::string page =
        "<img src=\"/p/a.jpg\"><IMG alt=1 SRC='/p/b.png'><img src=/p/a.jpg><img src=\"/have/x.jpg\">"
        "<img src=\"http://o.test/%2e%2e/z.jpg\"><img src=\"https://s.test/q.jpg\">"
        "<iframe src=\"http://ads.test\">ad</iframe><p>keep</p><FRAME src=x>\n</frame>";
    {
        CContentProcess process;
        process.workQueue.Stop(); // only the page text matters here: items are discarded
        QueuePictures("http://f.test", "/t/1.html", process, page, false);
    }
    // The picture tags are unchanged, even the one whose source is refused. Both frame elements
    // are gone together with their content, whatever their letter case and across the line break.
    EXPECT_EQ(page, "<img src=\"/p/a.jpg\"><IMG alt=1 SRC='/p/b.png'><img src=/p/a.jpg><img src=\"/have/x.jpg\">"
                    "<img src=\"http://o.test/%2e%2e/z.jpg\"><img src=\"https://s.test/q.jpg\"><p>keep</p>");

    // Run for real: exactly the three new pictures are registered, each once, without a download.
    std::string again = "<img src=\"/p/a.jpg\"><img src='/p/b.png'><img src=/p/a.jpg><img src=\"/have/x.jpg\">"
                        "<img src=\"https://s.test/q.jpg\">";
    {
        CContentProcess process;
        QueuePictures("http://f.test", "/t/1.html", process, again, false);
        WaitDrained(process);
    }
    // Read after the block above has destroyed the process. Sorting by Src makes the result
    // independent of which worker finished first.
    Query q = home.imageDb.ExecQuery("SELECT Src, Headers, FilePath FROM image_cache ORDER BY Src;");
    std::vector<std::string> rows;
    for (; q.Ok() && !q.Eof(); q.NextRow()) {
        EXPECT_EQ(q.GetStringField("Headers"), "");
        rows.push_back(q.GetStringField("Src") + " " + q.GetStringField("FilePath"));
    }
    // Kept by their place in the cache folder.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "http://f.test/p/a.jpg f.test/p/a",
                        "http://f.test/p/b.png f.test/p/b",
                        "https://s.test/q.jpg s.test/q",
                    }));
}

TEST(ImageCacheItem, ConcurrentItemsOfOnePictureKeepOneRow)
{
    TopicHome home;
    {
        CContentProcess process;
        // The 200 items name just five pictures, 40 items for each, so workers often handle the
        // same picture at the same time.
        for (int i = 0; i < 200; ++i)
            process.AddPictureItem(std::make_unique<CPreDownloadPicWorkItem>(
                "http://f.test/p/" + std::to_string(i % 5) + ".jpg", "http://f.test/t.html",
                home.Cache() + "f.test/p/" + std::to_string(i % 5), false));
        WaitDrained(process);
    }
    // Five rows in all and five different sources together mean exactly one row for each picture.
    EXPECT_EQ(home.imageDb.ExecScalar("SELECT COUNT(*) FROM image_cache;").value, 5);
    EXPECT_EQ(home.imageDb.ExecScalar("SELECT COUNT(DISTINCT Src) FROM image_cache;").value, 5);
}
