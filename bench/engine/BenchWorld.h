#pragma once
// A throw-away home for the board reading benchmarks: a data.db made from the schema (optionally
// filled with topics), an engine on it, and the list-page layout and rule of the "Classic" fake site.

#include "BoardEngine.h"
#include "FixtureServer.h"
#include "LocalDatabase.h"
#include "Settings.h"

#include <memory>
#include <string>

namespace palaver::bench {

// The topic-row pattern and field map of the Classic layout.
extern const char* const kClassicFilter;
constexpr int kClassicClass = 102345;

// One Classic list page row (one line).
std::string ClassicRow(const std::string& url, const std::string& title, const std::string& author, int replies,
                       int reads, const std::string& date);
std::string ClassicHead();
std::string ClassicTail();

class BenchWorld
{
public:
    // Fills data.db with nTopics rows spread over 200 boards first.
    explicit BenchWorld(int nTopics);
    ~BenchWorld();
    CBoardEngine& MakeEngine(BoardEngineOptions options = {});
    CBoardEngine& Engine() { return *m_engine; }
    Database& DataDb() { return *m_databases->pDataDB; }

    palaver::test::TempDir home;
    std::unique_ptr<SettingsStore> settings;

private:
    CLocalDatabase* m_databases = nullptr;
    std::unique_ptr<CLocalDatabase> m_previous;
    std::unique_ptr<CBoardEngine> m_engine;
};

} // namespace palaver::bench
