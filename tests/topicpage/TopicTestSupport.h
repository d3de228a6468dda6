#pragma once
// A temporary home for the topic page tests: a cache folder the cache helpers use, a data.db and
// an image.db made from the schemas (real SQLite files), the holder and the image connection
// pointing at them, and a recording main window.

#include "CacheFiles.h"
#include "Database.h"
#include "FixtureServer.h"
#include "LocalDatabase.h"
#include "MessageSink.h"
#include "Settings.h"
#include "UserDatabases.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace palaver::test {

class TopicHome
{
public:
    TopicHome() : settings(std::filesystem::path(tmp.Path()) / "config", tmp / "cache/")
    {
        std::filesystem::create_directories(tmp / "cache");
        std::filesystem::create_directories(tmp / "template");
        settings.SetCachePath(tmp / "cache");
        SetCacheSettingsStore(&settings);
        std::string error;
        EXPECT_TRUE(CreateDatabaseFromSchema(tmp / "data.db", DataDbSchema(), &error)) << error;
        EXPECT_TRUE(CreateDatabaseFromSchema(tmp / "image.db", ImageDbSchema(), &error)) << error;
        auto holder = std::make_unique<CLocalDatabase>();
        EXPECT_TRUE(holder->pDataDB->Open(tmp / "data.db"));
        previousHolder = CLocalDatabase::ReplaceInstance(std::move(holder));
        EXPECT_TRUE(imageDb.Open(tmp / "image.db"));
        g_pImageDb.store(&imageDb);
        sink = std::make_shared<RecordingSink>();
        SetMainWindowSink(sink);
    }
    ~TopicHome()
    {
        SetMainWindowSink(nullptr);
        g_pImageDb.store(nullptr);
        CLocalDatabase::ReplaceInstance(std::move(previousHolder));
        SetCacheSettingsStore(nullptr);
    }

    Database& DataDb() { return *CLocalDatabase::GetInstance()->pDataDB; }
    std::string Cache() const { return settings.GetCachePath(); }
    std::string TemplateDir() const { return tmp / "template"; }

    TempDir tmp;
    SettingsStore settings;
    Database imageDb;
    std::shared_ptr<RecordingSink> sink;

private:
    std::unique_ptr<CLocalDatabase> previousHolder;
};

} // namespace palaver::test
