#pragma once
// A data.db of topics for the topic list tests: made from the program's schema in a temporary
// folder, filled from a table of rows, with a settings store and a cache folder of its own.

#include "Database.h"
#include "FixtureServer.h"
#include "Settings.h"
#include "UserDatabases.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace palaver::test {

struct TopicSpec
{
    std::string url{};
    int board = 1;
    int read = 0; // ReadFlag
    int care = 0; // CareFlag
    std::string when = "2010-03-05 12:00:00";
    std::string title = "topic";
    std::string author = "author";
    std::string replies = "5";
    std::string clicks = "10";
    std::string localName{};
    std::string localTime{};
    std::string bookMark{};
    std::string postData{};
    std::string host = "http://127.0.0.1:8080";
};

class TopicDatabase
{
public:
    TopicDatabase()
        : settings(std::filesystem::path(dir.Path()) / "config",
                   (std::filesystem::path(dir.Path()) / "cache/").string())
    {
        std::filesystem::create_directories(CacheRoot());
        settings.SetCachePath(CacheRoot().string() + "/");
        ok = CreateDatabaseFromSchema(Path(), DataDbSchema(), &error) && db.Open(Path());
    }

    std::filesystem::path Path() const { return std::filesystem::path(dir.Path()) / "data.db"; }
    std::filesystem::path CacheRoot() const { return std::filesystem::path(dir.Path()) / "cache"; }
    // The cache folder text ("/" at the end) as the cache functions give it.
    std::string CacheText() const { return CacheRoot().string() + "/"; }

    bool Insert(const std::vector<TopicSpec>& topics)
    {
        Transaction tx(db);
        for (const TopicSpec& t : topics) {
            const auto r = db.ExecDML("INSERT INTO topic_cache (BoardID, Url, Title, Author, ReplyCount, "
                                      "ReadCount, DateTime, Host, "
                                      "ReadFlag, CareFlag, LocalName, LocalTime, BookMark, MarkPostData) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);",
                                      {t.board, t.url, t.title, t.author, t.replies, t.clicks, t.when, t.host,
                                       t.read, t.care, t.localName, t.localTime, t.bookMark, t.postData});
            if (!r)
                return false;
        }
        return tx.Commit();
    }

    // n plain topics of a board, newest first by their number: url "/t/<prefix><i>.html".
    bool InsertMany(int board, int n, const std::string& prefix = "n")
    {
        std::vector<TopicSpec> topics;
        for (int i = 0; i < n; ++i) {
            TopicSpec t;
            t.url = "/t/" + prefix + std::to_string(i) + ".html";
            t.board = board;
            char when[32];
            std::snprintf(when, sizeof when, "2010-03-05 %02d:%02d:%02d", 23 - (i / 3600) % 24,
                          59 - (i / 60) % 60, 59 - i % 60);
            t.when = when;
            t.title = "topic " + std::to_string(i);
            topics.push_back(std::move(t));
        }
        return Insert(topics);
    }

    int Int(const std::string& sql, const DbParams& params = {})
    {
        return static_cast<int>(db.ExecScalar(sql, params).value);
    }
    std::string Text(const std::string& sql, const DbParams& params = {})
    {
        Query q = db.ExecQuery(sql, params);
        return q.Ok() && !q.Eof() ? q.GetStringField(0) : std::string("<none>");
    }

    TempDir dir;
    SettingsStore settings;
    Database db;
    bool ok = false;
    std::string error;
};

} // namespace palaver::test
