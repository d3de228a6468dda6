/*
 * Sets up the isolated surroundings the board reading benchmarks share and produces matching
 * list-page text for them. The constructor creates the database file, installs its own
 * CLocalDatabase as the process-wide instance and optionally seeds topics; MakeEngine then builds
 * an engine on the same home, and the destructor puts the previous instance back. Since that
 * instance is global, worlds that overlap must be destroyed in reverse order. The page helpers
 * return UTF-8 text, which callers convert to GBK.
 */
#include "BenchWorld.h"

#include "UserDatabases.h"

#include <cstdio>

namespace palaver::bench {

// Captures URL, title, author, replies, reads and date, in that order. It must match ClassicRow's
// markup character for character. The "re" delimiter is needed because the pattern itself contains
// )".
const char* const kClassicFilter =
    R"re(<tr class="topic"><td class="t"><a href="([^"]+)">(.*?)</a></td><td class="a">(.*?)</td><td class="r">(\d+)</td><td class="v">(\d+)</td><td class="d">(.*?)</td></tr>)re";

// Values go in unescaped, so a title may carry tags and entities for the parser to strip.
std::string ClassicRow(const std::string& url, const std::string& title, const std::string& author, int replies,
                       int reads, const std::string& date)
{
    return "<tr class=\"topic\"><td class=\"t\"><a href=\"" + url + "\">" + title + "</a></td><td class=\"a\">" + author +
           "</td><td class=\"r\">" + std::to_string(replies) + "</td><td class=\"v\">" + std::to_string(reads) +
           "</td><td class=\"d\">" + date + "</td></tr>\n";
}

std::string ClassicHead()
{
    return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
           "<title>经典论坛</title></head><body><table>\n";
}

std::string ClassicTail() { return "</table></body></html>"; }

BenchWorld::BenchWorld(int nTopics)
{
    settings = std::make_unique<SettingsStore>(home / "config", home / "cache");
    CreateDatabaseFromSchema(home / "data.db", DataDbSchema());
    auto holder = std::make_unique<CLocalDatabase>();
    // Ownership moves to the global slot on the next line; this plain pointer is kept for
    // DataDb().
    m_databases = holder.get();
    m_previous = CLocalDatabase::ReplaceInstance(std::move(holder));
    if (nTopics > 0) {
        Database db;
        db.Open(home / "data.db");
        Transaction transaction(db);
        Statement insert = db.Prepare(
            "INSERT INTO topic_cache (BoardID, Url, Title, Author, ReplyCount, ReadCount, DateTime, Host) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?);");
        char date[32];
        for (int i = 0; i < nTopics; ++i) {
            // Days stop at 28, so every month gives a valid date: i = 59 becomes "2010-12-04
            // 11:59:59".
            std::snprintf(date, sizeof date, "2010-%02d-%02d %02d:%02d:59", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
            insert.Execute({1 + i % 200, "/seed/thread-" + std::to_string(i) + ".html", "种子主题 " + std::to_string(i),
                            "作者", i % 100, i % 1000, date, "http://127.0.0.1/seed"});
        }
        transaction.Commit();
    }
}

BenchWorld::~BenchWorld()
{
    // The engine goes first, while the databases and settings it was given still exist.
    m_engine.reset();
    CLocalDatabase::ReplaceInstance(std::move(m_previous));
}

// Overwrites the paths, settings, start date and login check in options; other fields, such as
// timerPeriod, stay as the caller set them. A second call destroys the earlier engine, and
// references to it become invalid.
CBoardEngine& BenchWorld::MakeEngine(BoardEngineOptions options)
{
    options.confDbPath = home / "missing-conf.db";
    options.dataDbPath = home / "data.db";
    options.logDir = home / "log";
    options.cacheDir = home / "cache";
    options.pSettings = settings.get();
    options.startupDate = StartupDate::FromIsoDate("2010-03-15");
    options.isLoggedIn = [](const std::string&) { return true; };
    m_engine = std::make_unique<CBoardEngine>(std::move(options));
    return *m_engine;
}

} // namespace palaver::bench
