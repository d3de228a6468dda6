#pragma once
// Names and file operations inside the cache folder.
//
// Every name the program makes for the cache goes through MakeCacheName, and every folder it
// creates or deletes there goes through CacheRoot, which refuses any path that is not strictly
// inside the cache folder and walks the path one level at a time without following links. A board
// named "..", a topic address holding "../" or a link planted in the cache can therefore never make
// the program create or delete anything outside it.
//
// Paths are UTF-8 text with "/" separators; the cache folder text from the settings ends in "/", and
// results are that text followed directly by the name, as the rest of the program expects.

#include "UniqueFd.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace palaver {

class SettingsStore;

// The settings the cache functions read (the cache folder): Settings() unless a test sets its own.
// Pass null to go back to Settings().
void SetCacheSettingsStore(SettingsStore* store);
SettingsStore& CacheSettings();
// The configured cache folder text ending in "/"; the default cache folder when the setting is empty.
std::string CacheFolderText();

// Longest name MakeCacheName gives, in bytes.
inline constexpr size_t kMaxCacheNameBytes = 200;

// A name safe to use as one level in the cache: "/", "\\", ":", "*", "?", "\"", "<", ">", "|" and
// control characters become "-"; "." and ".." become "-" and "--"; a longer name is cut to
// kMaxCacheNameBytes at a character boundary. Empty stays empty.
std::string MakeCacheName(std::string_view name);

// 32 hexadecimal digits of a new random GUID (version 4): groups of 8, 4 and 4 digits and eight
// bytes, upper case except the third group.
std::string NewGuidText();

// The file name of the offline copy of a page.
std::string UrlToLocalPageName(const std::string& url);

// cache folder + GUID; creates that one folder (the cache folder must exist). Empty on failure.
std::string CreateCacheGuidFolder();
// cache folder + cleaned name + "/" + GUID (cache folder + GUID when the cleaned name is empty);
// creates every missing level. Empty on failure.
std::string CreateTopicCacheFolder(const std::string& name);
// The text before the last "/" of filePath (the whole text when it has none; empty for an empty
// path), with every missing level created. Empty when the folder is not inside the cache folder or
// cannot be created. A relative path counts from the cache folder.
std::string CreateParentFolder(const std::string& filePath);

// True when the configured cache folder can hold a file at path (CacheRoot::CanHold): where a
// topic's offline copy may lie.
bool CanPlaceInCache(const std::string& path);

// Bytes of all regular files under path (links are not followed); 0 when it is not a folder.
double GetFolderSize(const std::string& path);
// Bytes free for the calling user on the file system of path; 0 on failure.
double GetDiskFreeBytes(const std::string& path);
// The mount point of the file system holding path (its nearest existing folder).
std::string GetPathDrive(const std::string& path);

// Deletes one file inside the cache folder (never a folder, never through a link). True always.
bool DeleteOneFile(const std::string& path);
// Deletes a folder inside the cache folder with everything in it; links inside are removed, never
// followed. True when the folder is gone.
bool DeleteFolderTree(const std::string& path);

// Largest file CacheRoot::ReadFile reads by default.
inline constexpr size_t kMaxCacheFileBytes = 256u << 20;

// The cache folder, opened once; operations on paths strictly inside it. Its operations may run on
// several threads at once.
class CacheRoot
{
public:
    // Opens the folder (creating it first when create is set). Nothing when it cannot be opened or
    // is a link.
    static std::optional<CacheRoot> Open(const std::string& rootText, bool create);
    CacheRoot(CacheRoot&& other) noexcept;
    CacheRoot& operator=(CacheRoot&& other) noexcept;
    CacheRoot(const CacheRoot&) = delete;
    CacheRoot& operator=(const CacheRoot&) = delete;
    ~CacheRoot();

    // The levels of path below the root: an absolute path must start with the root (as configured
    // or canonical), a relative one counts from it. Nothing for the root itself, a path outside it,
    // or a path with a ".." level.
    std::optional<std::vector<std::string>> Levels(const std::string& path) const;
    bool Contains(const std::string& path) const { return Levels(path).has_value(); }

    // Creates every missing level of the folder path.
    bool CreateFolders(const std::string& path) const;
    // Creates the last level only; its parent must exist.
    bool CreateFolder(const std::string& path) const;
    bool DeleteTree(const std::string& path) const;
    bool DeleteFile(const std::string& path) const;

    // The bytes of a regular file inside the root (never read through a link); nothing when it is
    // missing, not a regular file, longer than maxBytes or cannot be read whole.
    std::optional<std::string> ReadFile(const std::string& path, size_t maxBytes = kMaxCacheFileBytes) const;
    // The first maxBytes of a regular file inside the root at most, under the same conditions but
    // for the length.
    std::optional<std::string> ReadFileStart(const std::string& path, size_t maxBytes) const;
    // The last maxBytes of such a file at most.
    std::optional<std::string> ReadFileEnd(const std::string& path, size_t maxBytes) const;
    // True when a file can be written at path: it lies strictly inside the root, each of its folders
    // there is a folder (not a link, not a file) or missing, and the path does not name a folder.
    bool CanHold(const std::string& path) const;
    // Writes a file inside the root, creating its missing folders: the bytes go to a temporary name
    // beside it, are flushed, and the temporary file is renamed over path, so a reader sees the old
    // file or the new one, never half of one. A link at path is replaced, never followed. False (and
    // no temporary file left) when any step fails.
    bool WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0644) const;

    const std::filesystem::path& Canonical() const { return m_canonical; }
    // The folder as it was opened, ending in "/".
    std::string FolderText() const { return m_text.empty() || m_text.back() == '/' ? m_text : m_text + "/"; }

private:
    CacheRoot(int fd, std::string text, std::filesystem::path canonical);
    // A descriptor of the folder holding the last level, or -1; creates missing levels when asked.
    int OpenParent(const std::vector<std::string>& levels, bool create) const;
    // The regular file at path inside the root opened for reading (never through a link, never
    // waiting on a pipe); an invalid descriptor otherwise.
    UniqueFd OpenToRead(const std::string& path) const;

    int m_fd = -1;
    std::string m_text;
    std::filesystem::path m_canonical;
};

} // namespace palaver
