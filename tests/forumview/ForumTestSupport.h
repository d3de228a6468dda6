#pragma once
// Shared by the site tree tests and the benchmark: real files for a board reader engine (the prepared
// conf.db with the fake forum's port filled in, an empty data.db, settings, cache and log folders)
// with the process-wide database holder pointed at them, and helpers for tree files.

#include "BoardEngine.h"
#include "FixtureServer.h"
#include "ForumTree.h"
#include "LocalDatabase.h"
#include "Settings.h"

#include <memory>
#include <string>

namespace palaver::test {

class ForumFiles
{
public:
    // port: the fake forum's port, written into conf.db's addresses.
    explicit ForumFiles(int port);
    ~ForumFiles();
    ForumFiles(const ForumFiles&) = delete;
    ForumFiles& operator=(const ForumFiles&) = delete;

    BoardEngineOptions EngineOptions() const;
    std::string Path(const std::string& name) const { return home / name; }
    // A connection of its own to a database file (not the holder's).
    static std::unique_ptr<Database> Open(const std::string& path);

    TempDir home;
    std::unique_ptr<SettingsStore> settings;
    std::string confPath;
    std::string dataPath;
    int port;

private:
    std::unique_ptr<CLocalDatabase> m_previous;
};

// A user tree file: the sites markup inside "origin" (of "dd") and the links markup inside "dd2".
std::string TreeFileText(const std::string& sitesMarkup, const std::string& linksMarkup = {}, int maxBoardId = 0);

// Deep equality of two nodes (attributes in order, text, children); the first difference in why.
bool SameNode(const ForumNode& a, const ForumNode& b, std::string* why);
bool SameTree(const CForumTree& a, const CForumTree& b, std::string* why);

} // namespace palaver::test
