#include "CachePaths.h"

#include "CacheFiles.h"
#include "Database.h"
#include "FileUtil.h"
#include "ProgramPaths.h"

#include <optional>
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

namespace {

// The nearest folder above path that is a home of the program (it holds database/user/data.db).
std::optional<std::string> HomeHolding(const std::string& path)
{
    for (size_t slash = path.rfind('/', path.size() < 2 ? 0 : path.size() - 2); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        const std::string folder = path.substr(0, slash + 1);
        if (Exists(folder + "database/user/data.db"))
            return folder;
    }
    return std::nullopt;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::string RealPath(const std::string& stored, const std::string& folderText, bool bOwnPlaceFirst)
{
    const std::string cacheFolder = WithSlash(folderText);
    if (stored.empty() || cacheFolder.empty() || IsAddress(stored))
        return stored;
    if (stored.front() != '/')
        return HasParentLevel(stored) ? stored : cacheFolder + stored;
    if (stored.compare(0, cacheFolder.size(), cacheFolder) == 0 || (!bOwnPlaceFirst && Exists(stored)))
        return stored;
    // Not in the cache folder: gone from where it was, or still there in another home (this home is
    // a copy). A home moved or copied from /a/home to /b/home keeps its cache's levels below the
    // cache folder: the part below a level named as the cache folder is, when the path has one (a
    // file not there either is not this home's, and no other tail is tried: a few look-ups per
    // path); otherwise the longest tail of it that is in the cache folder now.
    const std::vector<std::string> named = TailsBelowFolderName(stored, cacheFolder);
    for (const std::string& tail : named)
        if (Exists(cacheFolder + tail))
            return cacheFolder + tail;
    if (!named.empty() || Exists(stored))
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

} // namespace

std::string RealCachePath(const std::string& stored, const std::string& cacheFolder)
{
    return RealPath(stored, cacheFolder, true);
}

std::string RealHomeFolderPath(const std::string& stored, const std::string& homeFolder)
{
    const std::string home = WithSlash(homeFolder);
    if (!stored.empty() && stored.front() == '/' && !home.empty() && stored.compare(0, home.size(), home) != 0) {
        // A folder of another home (this home is its copy, written when such paths were absolute):
        // its place in this home.
        const std::optional<std::string> other = HomeHolding(stored);
        if (other && !SameFolder(*other, home) && !HasParentLevel(stored.substr(other->size())))
            return home + stored.substr(other->size());
    }
    return RealPath(stored, homeFolder, false);
}

bool IsInOtherHome(const std::string& path, const std::string& homeFolder)
{
    if (path.empty() || path.front() != '/')
        return false;
    const std::optional<std::string> other = HomeHolding(path);
    return other && (homeFolder.empty() || !SameFolder(*other, WithSlash(homeFolder)));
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
    const int changed = StoreTopicCachePathsRelative(dataDb, cacheFolder, WithSlash(ProgramPaths::HomeDir().string()));
    if (changed >= 0)
        WriteFileAtomic(marker, cacheFolder, 0644, true);
    return changed;
}

int StoreTopicCachePathsRelative(Database& dataDb, const std::string& cacheFolder, const std::string& homeFolder)
{
    struct Change
    {
        int64_t rowid;
        std::string localName, localTime, lastPage, bookMark, postData;
    };
    std::vector<Change> changes;
    {
        // "/" up to, not including, "0" (which follows "/"): every absolute LocalName, by its index.
        Query q = dataDb.ExecQuery("SELECT rowid, LocalName, LocalTime, LastPageName, BookMark, MarkPostData "
                                   "FROM topic_cache WHERE LocalName >= '/' AND LocalName < '0';");
        for (; q.Ok() && !q.Eof(); q.NextRow()) {
            Change change{q.GetInt64Field("rowid"), q.GetStringField("LocalName"), q.GetStringField("LocalTime"),
                          q.GetStringField("LastPageName"), q.GetStringField("BookMark"),
                          q.GetStringField("MarkPostData")};
            bool changed = false;
            // A bookmark names a file of the cache only for a page reached by a form post.
            const bool bMarkIsFile = !change.postData.empty();
            for (std::string* text : {&change.localName, &change.lastPage, bMarkIsFile ? &change.bookMark : nullptr}) {
                if (!text)
                    continue;
                std::string stored = StoredCachePath(RealCachePath(*text, cacheFolder), cacheFolder);
                // Still absolute: not in this cache. A file of another home (this one is its copy)
                // is not this home's copy of the topic: the row forgets it.
                if (!stored.empty() && stored.front() == '/' && IsInOtherHome(stored, homeFolder))
                    stored.clear();
                changed = changed || stored != *text;
                *text = std::move(stored);
            }
            if (change.localName.empty()) {
                // No copy: the topic is fetched as a new one (its posted page lay beside the copy).
                change.localTime.clear();
                if (bMarkIsFile) {
                    change.bookMark.clear();
                    change.postData.clear();
                }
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
        if (!dataDb.ExecDML("UPDATE topic_cache SET LocalName = ?, LocalTime = ?, LastPageName = ?, BookMark = ?, "
                            "MarkPostData = ? WHERE rowid = ?;",
                            {change.localName, change.localTime, change.lastPage, change.bookMark, change.postData,
                             change.rowid}))
            return -1; // rolled back
    return tx.Commit() ? static_cast<int>(changes.size()) : -1;
}

} // namespace palaver
