/*
 * Sets up the files a board reader engine works on and compares forum trees. The constructor
 * copies the prepared conf.db, creates data.db from its schema and swaps a fresh process-wide
 * database holder in; the destructor puts the former holder back. EngineOptions then hands those
 * paths and settings to an engine. Because the holder is shared by the whole process, ForumFiles
 * objects must end in the reverse order of their making.
 */
#include "ForumTestSupport.h"

#include "UserDatabases.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace palaver::test {

ForumFiles::ForumFiles(int forumPort) : port(forumPort)
{
    settings = std::make_unique<SettingsStore>(home / "config", home / "cache");
    settings->InitDateStrings();
    confPath = home / "conf.db";
    dataPath = home / "data.db";
    fs::copy_file(fs::path(PALAVER_STAGE_DIR) / "database" / "conf" / "conf.db", confPath);
    CreateDatabaseFromSchema(dataPath, DataDbSchema());
    if (auto conf = Open(confPath))
        FillSitePortPlaceholder(*conf, port);
    fs::create_directories(home / "cache");
    fs::create_directories(home / "log");
    // The former holder is kept here for the destructor to put back.
    m_previous = CLocalDatabase::ReplaceInstance(std::make_unique<CLocalDatabase>());
}

ForumFiles::~ForumFiles()
{
    // Runs before the members are destroyed, so the holder is swapped back while the home folder
    // object still exists.
    CLocalDatabase::ReplaceInstance(std::move(m_previous));
}

std::unique_ptr<Database> ForumFiles::Open(const std::string& path)
{
    auto db = std::make_unique<Database>();
    if (!db->Open(path))
        return nullptr;
    return db;
}

BoardEngineOptions ForumFiles::EngineOptions() const
{
    BoardEngineOptions options;
    options.confDbPath = confPath;
    options.dataDbPath = dataPath;
    options.logDir = home / "log";
    options.cacheDir = home / "cache";
    // A plain pointer to this object's settings: the ForumFiles must outlive an engine made from
    // these options.
    options.pSettings = settings.get();
    // A fixed day keeps results independent of when the tests run.
    options.startupDate = StartupDate::FromIsoDate("2010-03-15");
    options.isLoggedIn = [](const std::string&) { return true; };
    options.nWorkerCount = 2;
    // Half an hour is far longer than a test, so no periodic work comes in between.
    options.timerPeriod = std::chrono::minutes(30);
    return options;
}

std::string TreeFileText(const std::string& sitesMarkup, const std::string& linksMarkup, int maxBoardId)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<widget id=\"dd\">\n"
           "<div id=\"origin\" boardid=\"" +
           std::to_string(maxBoardId) + "\">\n" + sitesMarkup + "\n</div>\n</widget>\n<widget id=\"dd2\">\n" +
           linksMarkup + "\n</widget>\n</body></html>\n";
}

bool SameNode(const ForumNode& a, const ForumNode& b, std::string* why)
{
    auto differ = [why](const std::string& what) {
        if (why)
            *why = what;
        return false;
    };
    if (a.strText != b.strText)
        return differ("text \"" + a.strText + "\" != \"" + b.strText + "\"");
    if (a.attrs != b.attrs)
        return differ("attributes of \"" + a.strText + "\"");
    if (a.children.size() != b.children.size())
        return differ("child count of \"" + a.strText + "\"");
    // The sizes are equal at this point, so the index is valid for both. The walk is depth first
    // and stops at the first difference, which leaves why naming that one.
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!SameNode(*a.children[i], *b.children[i], why))
            return false;
    return true;
}

bool SameTree(const CForumTree& a, const CForumTree& b, std::string* why)
{
    // The links are compared only when the sites match, so a difference found in the sites is not
    // overwritten.
    return SameNode(a.Origin(), b.Origin(), why) && SameNode(a.Links(), b.Links(), why);
}

} // namespace palaver::test
