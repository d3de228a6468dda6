#pragma once
// Shared by the engine tests and benchmarks: list pages in the three layouts of the shipped fake
// sites, and a world of real files (conf.db with the fake sites, data.db, settings, cache and log
// folders) with an engine on it and a recording main window.

#include "BoardEngine.h"
#include "FakeForum.h"
#include "LocalDatabase.h"
#include "MessageSink.h"
#include "Settings.h"

#include <chrono>
#include <json/value.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace palaver::test {

struct ListRow
{
    std::string url;
    std::string title;
    std::string author;
    int replies = 0;
    int reads = 0;
    std::string date;
};

// Site 1 "Classic": GBK, three pages addressed by number. Returned as UTF-8 (the server encodes).
std::string ClassicPage(const std::vector<ListRow>& rows);
// Site 2 "Modern": UTF-8, the next page's link on the page (none when next is empty).
std::string ModernPage(const std::vector<ListRow>& rows, const std::string& next);
// Site 3 "Single": GBK declared in capitals, no counts.
std::string SinglePage(const std::vector<ListRow>& rows);

// n rows "<prefix>1" ... with falling dates on one day.
std::vector<ListRow> MakeRows(const std::string& prefix, int n, int firstHour = 20);

// Waits until pred holds or the timeout passes; false when it never held.
template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A route answering path (and query) with body in the given encoding.
Json::Value PageRoute(const std::string& path, const std::string& body, const std::string& encoding,
                      const std::string& query = {});

class EngineWorld
{
public:
    EngineWorld();
    ~EngineWorld();

    // Makes the engine (after the forum's routes are scripted, or before: routes can change).
    CBoardEngine& MakeEngine(BoardEngineOptions options = {});
    void DestroyEngine();
    CBoardEngine& Engine() { return *m_engine; }

    // A registered site (from conf.db by bbs_id) and a board of it.
    ForumSiteInfo* AddSite(int bbs_id);
    BoardThreadInfo* AddBoard(ForumSiteInfo* site, int board_id, const std::string& url,
                              const std::string& cacheName = {});

    Database& DataDb() { return *m_databases->pDataDB; }
    int CountRows(const std::string& where, const DbParams& params = {});
    std::string Text(const std::string& sql, const DbParams& params = {}, const std::string& column = "v");

    FakeForum forum;
    TempDir home;
    std::unique_ptr<SettingsStore> settings;
    std::shared_ptr<RecordingSink> sink;
    std::string confPath;
    std::string dataPath;

private:
    CLocalDatabase* m_databases = nullptr;
    std::unique_ptr<CLocalDatabase> m_previous;
    std::unique_ptr<CBoardEngine> m_engine;
};

} // namespace palaver::test
