/*
 * Updates and queries the topic_cache rows that tie a topic's address to its offline pages. Each
 * operation has a form taking a Database and a short form that runs it on the shared data
 * database. Paths are written through StoredCachePath(), while lookups by path also accept the
 * path as given, so rows holding either form are found.
 */
#include "TopicCacheStatements.h"

#include "CachePaths.h"
#include "Database.h"
#include "LocalDatabase.h"

namespace palaver {

namespace {

// pDataDB must be set before a short form is called.
Database& DataDb()
{
    return *CLocalDatabase::GetInstance()->pDataDB;
}

// The folder of a path: the text before its last "/" (empty when it has none).
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

void MarkTopicRead(Database& db, const std::string& url)
{
    db.ExecDML("UPDATE topic_cache SET ReadFlag = 1 WHERE Url = ?;", {url});
}

void MarkTopicRead(const std::string& url)
{
    MarkTopicRead(DataDb(), url);
}

void MarkTopicSaved(Database& db, const std::string& url, const std::string& localName, const std::string& localTime)
{
    db.ExecDML("UPDATE topic_cache SET ReadFlag = 1, LocalName = ?, LocalTime = ? WHERE Url = ?;",
               {StoredCachePath(localName), localTime, url});
}

void MarkTopicSaved(const std::string& url, const std::string& localName, const std::string& localTime)
{
    MarkTopicSaved(DataDb(), url, localName, localTime);
}

// Leaves ReadFlag as it is, unlike MarkTopicSaved(), so an unread topic can gain an offline page
// and stay unread.
void SetTopicLocalPage(Database& db, const std::string& url, const std::string& localName, const std::string& localTime)
{
    db.ExecDML("UPDATE topic_cache SET LocalName = ?, LocalTime = ? WHERE Url = ?;",
               {StoredCachePath(localName), localTime, url});
}

void SetTopicLocalPage(const std::string& url, const std::string& localName, const std::string& localTime)
{
    SetTopicLocalPage(DataDb(), url, localName, localTime);
}

void SetLastPageName(Database& db, const std::string& path)
{
    const std::string folder = FolderOf(path);
    // An empty folder would make the last pattern "/%", which matches each LocalName that starts
    // with a slash.
    if (folder.empty())
        return;
    // Only files of that very folder: the pattern is the folder's text taken literally plus "/".
    db.ExecDML("UPDATE topic_cache SET LastPageName = ?1 WHERE LocalName LIKE ?2 ESCAPE '\\' OR LocalName LIKE ?3 "
               "ESCAPE '\\';",
               {StoredCachePath(path), EscapeLikePattern(StoredCachePath(folder)) + "/%", EscapeLikePattern(folder) + "/%"});
}

void SetLastPageName(const std::string& path)
{
    SetLastPageName(DataDb(), path);
}

bool ClearLastPageName(Database& db, const std::string& path)
{
    // Counting first lets the function tell "no row names this page" from a change: true means
    // that rows were found and the update succeeded.
    const DbScalar found = db.ExecScalar("SELECT COUNT(*) FROM topic_cache WHERE LastPageName IN (?, ?);",
                                         {StoredCachePath(path), path});
    if (!found || found.value == 0)
        return false;
    return static_cast<bool>(db.ExecDML("UPDATE topic_cache SET LastPageName = '' WHERE LastPageName IN (?, ?);",
                                        {StoredCachePath(path), path}));
}

bool ClearLastPageName(const std::string& path)
{
    return ClearLastPageName(DataDb(), path);
}

bool IsLastPageNameFree(Database& db, const std::string& path)
{
    const DbScalar found = db.ExecScalar("SELECT COUNT(*) FROM topic_cache WHERE LastPageName IN (?, ?);",
                                         {StoredCachePath(path), path});
    // A failed query yields false, so a page counts as free only when the database has confirmed
    // that no row names it.
    return found && found.value == 0;
}

bool IsLastPageNameFree(const std::string& path)
{
    return IsLastPageNameFree(DataDb(), path);
}

} // namespace palaver
