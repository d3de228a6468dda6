// The staged clean-up over the real topic and image databases: the cache's date texts, the topic
// list's queries and the file deletions must agree.
#include "CacheWatcher.h"
#include "FileUtil.h"
#include "FixtureServer.h"
#include "LocalDatabase.h"
#include "Settings.h"
#include "TopicCleanupStore.h"
#include "UserDatabases.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace palaver;
namespace fs = std::filesystem;

TEST(CleanupStore, OldTopicsAndPicturesGoNewAndFavouriteOnesStay)
{
    test::TempDir dir;
    const fs::path cache = fs::path(dir.Path()) / "cache";
    fs::create_directories(cache);
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "data.db", DataDbSchema()));
    ASSERT_TRUE(CreateDatabaseFromSchema(dir / "image.db", ImageDbSchema()));
    auto holder = std::make_unique<CLocalDatabase>();
    ASSERT_TRUE(holder->pDataDB->Open(dir / "data.db"));
    auto previous = CLocalDatabase::ReplaceInstance(std::move(holder));
    Database image;
    ASSERT_TRUE(image.Open(dir / "image.db"));
    g_pImageDb = &image;
    Settings().SetCachePath(cache.string());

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

    g_pImageDb = nullptr;
    CLocalDatabase::ReplaceInstance(std::move(previous));
}
