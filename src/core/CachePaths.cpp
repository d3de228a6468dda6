#include "CachePaths.h"

#include "CacheFiles.h"
#include "Database.h"
#include "FileUtil.h"

#include <sys/stat.h>
#include <vector>

namespace palaver {

namespace {

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool HasParentLevel(const std::string& relative)
{
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2)
            return true;
        start = end + 1;
    }
    return false;
}

// An address ("http://...", "about:blank") rather than a path: a scheme before the first ":".
bool IsAddress(const std::string& text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok)
            return false;
    }
    return true;
}

// The parts of an absolute path below each of its levels named as the cache folder's last level
// ("/cache/"), the longest first.
std::vector<std::string> TailsBelowFolderName(const std::string& path, const std::string& cacheFolder)
{
    std::vector<std::string> tails;
    const size_t nameStart = cacheFolder.size() < 2 ? std::string::npos : cacheFolder.rfind('/', cacheFolder.size() - 2);
    if (nameStart == std::string::npos)
        return tails;
    const std::string level = cacheFolder.substr(nameStart);
    for (size_t at = path.find(level); at != std::string::npos; at = path.find(level, at + 1)) {
        std::string tail = path.substr(at + level.size());
        if (!tail.empty() && !HasParentLevel(tail))
            tails.push_back(std::move(tail));
    }
    return tails;
}

std::string WithSlash(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

} // namespace

std::string StoredCachePath(const std::string& path, const std::string& folderText)
{
    const std::string cacheFolder = WithSlash(folderText);
    if (cacheFolder.empty() || path.size() <= cacheFolder.size() || path.compare(0, cacheFolder.size(), cacheFolder) != 0)
        return path;
    std::string relative = path.substr(cacheFolder.size());
    if (relative.front() == '/' || HasParentLevel(relative))
        return path;
    return relative;
}

std::string RealCachePath(const std::string& stored, const std::string& folderText)
{
    const std::string cacheFolder = WithSlash(folderText);
    if (stored.empty() || cacheFolder.empty() || IsAddress(stored))
        return stored;
    if (stored.front() != '/')
        return HasParentLevel(stored) ? stored : cacheFolder + stored;
    if (stored.compare(0, cacheFolder.size(), cacheFolder) == 0 || Exists(stored))
        return stored;
    // Gone from where it was. A home moved from /a/home to /b/home keeps its cache's levels below
    // the cache folder: the part below a level named as the cache folder is, when the path has one
    // (a file not there either is gone, and no other tail is tried: a few look-ups per path);
    // otherwise the longest tail of it that is in the cache folder now.
    const std::vector<std::string> named = TailsBelowFolderName(stored, cacheFolder);
    for (const std::string& tail : named)
        if (Exists(cacheFolder + tail))
            return cacheFolder + tail;
    if (!named.empty())
        return stored;
    for (size_t slash = stored.find('/', 1); slash != std::string::npos; slash = stored.find('/', slash + 1)) {
        const std::string tail = stored.substr(slash + 1);
        if (tail.empty() || HasParentLevel(tail))
            continue;
        if (Exists(cacheFolder + tail))
            return cacheFolder + tail;
    }
    return stored;
}

std::string StoredCachePath(const std::string& path)
{
    return StoredCachePath(path, CacheFolderText());
}

std::string RealCachePath(const std::string& stored)
{
    return RealCachePath(stored, CacheFolderText());
}

int StoreTopicCachePathsRelativeOnce(Database& dataDb, const std::filesystem::path& marker)
{
    const std::string cacheFolder = CacheFolderText();
    if (ReadFileBytes(marker).value_or("") == cacheFolder)
        return 0;
    const int changed = StoreTopicCachePathsRelative(dataDb, cacheFolder);
    if (changed >= 0)
        WriteFileAtomic(marker, cacheFolder, 0644, true);
    return changed;
}

int StoreTopicCachePathsRelative(Database& dataDb, const std::string& cacheFolder)
{
    struct Change
    {
        int64_t rowid;
        std::string localName, lastPage, bookMark;
    };
    std::vector<Change> changes;
    {
        // "/" up to, not including, "0" (which follows "/"): every absolute LocalName, by its index.
        Query q = dataDb.ExecQuery("SELECT rowid, LocalName, LastPageName, BookMark, MarkPostData FROM topic_cache "
                                   "WHERE LocalName >= '/' AND LocalName < '0';");
        for (; q.Ok() && !q.Eof(); q.NextRow()) {
            Change change{q.GetInt64Field("rowid"), q.GetStringField("LocalName"), q.GetStringField("LastPageName"),
                          q.GetStringField("BookMark")};
            bool changed = false;
            // A bookmark names a file of the cache only for a page reached by a form post.
            const bool bMarkIsFile = !q.GetStringField("MarkPostData").empty();
            for (std::string* text : {&change.localName, &change.lastPage, bMarkIsFile ? &change.bookMark : nullptr}) {
                if (!text)
                    continue;
                std::string stored = StoredCachePath(RealCachePath(*text, cacheFolder), cacheFolder);
                changed = changed || stored != *text;
                *text = std::move(stored);
            }
            if (changed)
                changes.push_back(std::move(change));
        }
        if (!q.Ok())
            return -1;
    }
    if (changes.empty())
        return 0;
    Transaction tx(dataDb);
    if (!tx.Ok())
        return -1;
    for (const Change& change : changes)
        if (!dataDb.ExecDML("UPDATE topic_cache SET LocalName = ?, LastPageName = ?, BookMark = ? WHERE rowid = ?;",
                            {change.localName, change.lastPage, change.bookMark, change.rowid}))
            return -1; // rolled back
    return tx.Commit() ? static_cast<int>(changes.size()) : -1;
}

} // namespace palaver
