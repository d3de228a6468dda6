/*
 * Names, creates, reads, writes, measures and deletes what is kept in the cache folder. Functions
 * that change the cache read the folder's setting on each call and open a CacheRoot on it.
 * CacheRoot turns a path into levels below the root, walks them one descriptor at a time, and acts
 * on the last level relative to its parent's descriptor, so a link put in place of a folder is
 * refused rather than followed. The size, free space and drive functions work on plain paths and
 * do not ask whether they lie in the cache.
 */
#include "CacheFiles.h"

#include "FileUtil.h"
#include "UniqueFd.h"

#include "ProgramPaths.h"
#include "Settings.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace palaver {

namespace fs = std::filesystem;

namespace {

// Not owned: a store set here must outlive its use. Null means the program's own Settings().
std::atomic<SettingsStore*> g_cacheSettings{nullptr};

// O_NOFOLLOW guards just the last component of a name, which is enough because these opens are
// given one level at a time.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Bounds the recursion of RemoveAt, which also holds one open descriptor per level.
constexpr int kMaxTreeDepth = 128;

using Fd = UniqueFd;

struct DirCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Removes name inside the folder dirFd: a file or link is unlinked, a folder emptied first.
bool RemoveAt(int dirFd, const char* name, int depth)
{
    struct stat st {};
    // A name that is already gone counts as removed, so two deletions of the same tree do not make
    // each other fail.
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    if (depth > kMaxTreeDepth)
        return false;
    const int fd = ::openat(dirFd, name, kDirFlags);
    if (fd < 0)
        return false;
    // fdopendir takes over the descriptor only when it succeeds; after a failure it still has to
    // be closed here.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // The recursive call stands before "&& ok" so that one failed entry does not keep the
        // remaining ones from being removed.
        ok = RemoveAt(::dirfd(dir.get()), entry->d_name, depth + 1) && ok;
    }
    dir.reset();
    return ::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 && ok;
}

// Empty levels vanish, so "/a//b/" and "a/b" both give "a" and "b". A caller that must tell
// absolute from relative has to look at the first character itself.
std::vector<std::string> SplitLevels(std::string_view path)
{
    std::vector<std::string> levels;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > pos)
            levels.emplace_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return levels;
}

// The levels of path after prefix when path starts with it at a level boundary.
std::optional<std::vector<std::string>> LevelsAfter(const std::vector<std::string>& path,
                                                    const std::vector<std::string>& prefix)
{
    // Whole levels are compared, so "/cache2/x" is not below "/cache". A path equal to the prefix
    // gives an empty list, not a failure.
    if (path.size() < prefix.size())
        return std::nullopt;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (path[i] != prefix[i])
            return std::nullopt;
    return std::vector<std::string>(path.begin() + static_cast<long>(prefix.size()), path.end());
}

std::optional<CacheRoot> OpenConfiguredRoot(bool create)
{
    return CacheRoot::Open(CacheFolderText(), create);
}

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string CutAtCharacter(std::string text, size_t max)
{
    if (text.size() <= max)
        return text;
    size_t cut = max;
    // text[cut] is the first byte to be dropped. While it is a continuation byte the cut lies
    // inside a character and moves back: "aé" is 3 bytes, and cutting it at 2 leaves "a".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text;
}

} // namespace

void SetCacheSettingsStore(SettingsStore* store)
{
    g_cacheSettings.store(store);
}

SettingsStore& CacheSettings()
{
    SettingsStore* store = g_cacheSettings.load();
    return store ? *store : Settings();
}

std::string CacheFolderText()
{
    return CacheSettings().GetCacheFolder();
}

// Swaps unwanted bytes one for one, so the text never grows: "a/b?c" becomes "a-b-c". Bytes from
// 0x80 up pass, which keeps UTF-8 names readable. An empty name stays empty, and callers have to
// allow for that.
std::string MakeCacheName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        const bool bad = u < 0x20 || u == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
        out += bad ? '-' : c;
    }
    // The cut steps back over continuation bytes, so it can leave "." or ".." of a longer name: the
    // check comes after it.
    out = CutAtCharacter(std::move(out), kMaxCacheNameBytes);
    if (out == "." || out == "..")
        out.assign(out.size(), '-');
    return out;
}

std::string NewGuidText()
{
    unsigned char b[16] = {};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, hence the
    // loop.
    while (got < sizeof b) {
        const ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        got += static_cast<size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // variant
    const unsigned data1 = static_cast<unsigned>(b[0]) << 24 | static_cast<unsigned>(b[1]) << 16 |
                           static_cast<unsigned>(b[2]) << 8 | b[3];
    const unsigned data2 = static_cast<unsigned>(b[4]) << 8 | b[5];
    const unsigned data3 = static_cast<unsigned>(b[6]) << 8 | b[7];
    char text[40];
    // Gives 32 hex digits without dashes (8 + 4 + 4 + 8 pairs), which fit the buffer with their
    // closing null. The third group is in lowercase, the others in uppercase.
    std::snprintf(text, sizeof text, "%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", data1, data2, data3, b[8], b[9],
                  b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string UrlToLocalPageName(const std::string& url)
{
    if (url.find('/') == std::string::npos)
        return NewGuidText() + ".htm";
    std::string stem;
    // Here the first query parameter, name included, becomes the stem: "ViewTopic.aspx?URL=5&p=2"
    // gives "URL=5".
    if (url.find("ViewTopic.aspx?URL=") != std::string::npos) {
        const size_t query = url.find('?') + 1;
        const size_t amp = url.find('&', query);
        stem = url.substr(query, amp == std::string::npos ? std::string::npos : amp - query);
    } else {
        const size_t eq = url.rfind('=');
        const size_t start = eq != std::string::npos ? eq : url.rfind('/');
        const size_t dot = url.rfind('.');
        const size_t end = dot == std::string::npos ? url.size() : dot;
        stem = end > start ? url.substr(start + 1, end - start - 1) : url.substr(start + 1);
    }
    // The 5 bytes held back are for ".html", so the finished name still fits in
    // kMaxCacheNameBytes.
    return MakeCacheName(CutAtCharacter(std::move(stem), kMaxCacheNameBytes - 5)) + ".html";
}

std::string CreateCacheGuidFolder()
{
    const auto root = OpenConfiguredRoot(false);
    if (!root)
        return {};
    // No "/" is put between the two, so the configured text has to end in one; otherwise Levels
    // would not find an absolute path below the root.
    const std::string path = CacheFolderText() + NewGuidText();
    return root->CreateFolder(path) ? path : std::string();
}

std::string CreateTopicCacheFolder(const std::string& name)
{
    const auto root = OpenConfiguredRoot(true);
    if (!root)
        return {};
    const std::string cleaned = MakeCacheName(name);
    // A name that is empty after cleaning adds no level, and the new folder then sits directly in
    // the root.
    const std::string path = CacheFolderText() + (cleaned.empty() ? "" : cleaned + "/") + NewGuidText();
    return root->CreateFolders(path) ? path : std::string();
}

std::string CreateParentFolder(const std::string& filePath)
{
    if (filePath.empty())
        return {};
    const size_t slash = filePath.rfind('/');
    // Text without any "/" is taken as the folder itself.
    const std::string folder = slash == std::string::npos ? filePath : filePath.substr(0, slash);
    const auto root = OpenConfiguredRoot(true);
    if (!root || !root->CreateFolders(folder))
        return {};
    return folder;
}

// Creates nothing, so a root folder that does not exist yet gives false.
bool CanPlaceInCache(const std::string& path)
{
    const auto root = OpenConfiguredRoot(false);
    return root && root->CanHold(path);
}

double GetFolderSize(const std::string& path)
{
    std::error_code ec;
    // The status of the path itself is read, so a link to a folder measures 0. The iterator does
    // not descend into linked folders by default either, and the sum counts file lengths, not disk
    // blocks.
    if (!fs::is_directory(fs::symlink_status(path, ec)))
        return 0.0;
    double total = 0.0;
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (ec) {
            // An entry whose status cannot be read, such as one deleted meanwhile, is left out and
            // the walk goes on.
            ec.clear();
            continue;
        }
        if (fs::is_regular_file(status)) {
            const auto size = it->file_size(ec);
            if (!ec)
                total += static_cast<double>(size);
            ec.clear();
        }
    }
    return total;
}

double GetDiskFreeBytes(const std::string& path)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return 0.0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. A failed query
    // gives 0, which looks the same as a full disk.
    return static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
}

// Finds the mount point that holds a path, even one that does not exist yet. It climbs to the
// nearest existing ancestor and then on for as long as the parent is on the same device. With a
// disk mounted at "/mnt/d", a missing "/mnt/d/new/x" gives "/mnt/d".
std::string GetPathDrive(const std::string& path)
{
    std::error_code ec;
    fs::path current = fs::absolute(path, ec).lexically_normal();
    struct stat st {};
    while (::stat(current.c_str(), &st) != 0) {
        if (current == current.root_path())
            return current.string();
        current = current.parent_path();
    }
    const dev_t device = st.st_dev;
    while (current != current.root_path()) {
        const fs::path parent = current.parent_path();
        struct stat up {};
        if (::stat(parent.c_str(), &up) != 0 || up.st_dev != device)
            break;
        current = parent;
    }
    return current.string();
}

// The outcome of the deletion is dropped: true comes back even when nothing was removed.
bool DeleteOneFile(const std::string& path)
{
    if (const auto root = OpenConfiguredRoot(false))
        root->DeleteFile(path);
    return true;
}

bool DeleteFolderTree(const std::string& path)
{
    const auto root = OpenConfiguredRoot(false);
    return root && root->DeleteTree(path);
}

// ---- CacheRoot ---------------------------------------------------------------------------------

CacheRoot::CacheRoot(int fd, std::string text, fs::path canonical)
    : m_fd(fd), m_text(std::move(text)), m_canonical(std::move(canonical))
{
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
CacheRoot::CacheRoot(CacheRoot&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_text(std::move(other.m_text)), m_canonical(std::move(other.m_canonical))
{
}

CacheRoot& CacheRoot::operator=(CacheRoot&& other) noexcept
{
    // Without this test a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_text = std::move(other.m_text);
        m_canonical = std::move(other.m_canonical);
    }
    return *this;
}

CacheRoot::~CacheRoot()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<CacheRoot> CacheRoot::Open(const std::string& rootText, bool create)
{
    if (rootText.empty())
        return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::path(rootText).lexically_normal();
    // An error here is not looked at, because a folder that could not be made shows up when it is
    // opened below.
    if (create)
        fs::create_directories(root, ec);
    // The root itself is the user's choice and may be reached through links; what lies below it
    // is walked without following any.
    std::string trimmed = root.string();
    // Stops at one character so that a root of "/" survives.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const int fd = ::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Kept beside the configured text so that Levels accepts absolute paths written in either
    // form.
    fs::path canonical = fs::canonical(trimmed, ec);
    if (ec) {
        ::close(fd);
        return std::nullopt;
    }
    return CacheRoot(fd, trimmed, std::move(canonical));
}

// Gives the levels of a path below the root, or nothing when it lies elsewhere. A relative path
// counts from the root. With the root "/home/u/cache", both "a/b.gif" and
// "/home/u/cache/a/./b.gif" give "a" and "b.gif". The root itself gives nothing, so no method can
// delete or replace it, and callers may use back() without a test.
std::optional<std::vector<std::string>> CacheRoot::Levels(const std::string& path) const
{
    // The system calls take C strings and would stop at a null byte, acting on a shorter name than
    // the one checked.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    const std::vector<std::string> levels = SplitLevels(path);
    // ".." is refused rather than resolved, even in "a/../b", which would stay inside.
    for (const auto& level : levels)
        if (level == "..")
            return std::nullopt;
    std::vector<std::string> clean;
    for (auto& level : levels)
        if (level != ".")
            clean.push_back(level);
    std::optional<std::vector<std::string>> inside;
    if (path.front() != '/') {
        inside = clean;
    } else {
        std::vector<std::string> configured, canonical;
        for (auto& level : SplitLevels(m_text))
            if (level != ".")
                configured.push_back(level);
        canonical = SplitLevels(m_canonical.string());
        inside = LevelsAfter(clean, configured);
        if (!inside)
            inside = LevelsAfter(clean, canonical);
    }
    if (!inside || inside->empty())
        return std::nullopt;
    return inside;
}

// Opens the folder that holds the last level, which is itself neither opened nor checked. The
// caller owns the returned descriptor; -1 means failure.
int CacheRoot::OpenParent(const std::vector<std::string>& levels, bool create) const
{
    // Starts from a duplicate so that the root's own descriptor stays open. dup does not copy the
    // close-on-exec flag, so it is set again.
    Fd current(::dup(m_fd));
    if (current.Get() < 0)
        return -1;
    ::fcntl(current.Get(), F_SETFD, FD_CLOEXEC);
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        int next = ::openat(current.Get(), levels[i].c_str(), kDirFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST means someone else made the level in the meantime. The open that follows
            // still refuses it if it is a link or a file.
            if (::mkdirat(current.Get(), levels[i].c_str(), 0700) != 0 && errno != EEXIST)
                return -1;
            next = ::openat(current.Get(), levels[i].c_str(), kDirFlags);
        }
        if (next < 0)
            return -1;
        current.Reset(next);
    }
    return current.Release();
}

bool CacheRoot::CreateFolders(const std::string& path) const
{
    const auto levels = Levels(path);
    if (!levels)
        return false;
    Fd parent(OpenParent(*levels, true));
    if (parent.Get() < 0)
        return false;
    const char* last = levels->back().c_str();
    if (::mkdirat(parent.Get(), last, 0700) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // The existing name may be a file or a link; only a real folder counts as success.
    struct stat st {};
    return ::fstatat(parent.Get(), last, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Unlike CreateFolders, needs the parent to exist and fails when the folder is already there, so
// true means that this call made it.
bool CacheRoot::CreateFolder(const std::string& path) const
{
    const auto levels = Levels(path);
    if (!levels)
        return false;
    Fd parent(OpenParent(*levels, false));
    return parent.Get() >= 0 && ::mkdirat(parent.Get(), levels->back().c_str(), 0700) == 0;
}

bool CacheRoot::DeleteTree(const std::string& path) const
{
    const auto levels = Levels(path);
    if (!levels)
        return false;
    Fd parent(OpenParent(*levels, false));
    if (parent.Get() < 0)
        return false;
    struct stat st {};
    const char* last = levels->back().c_str();
    // RemoveAt would also accept a file, a link or a missing name, so those are turned away here.
    if (::fstatat(parent.Get(), last, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return RemoveAt(parent.Get(), last, 0);
}

bool CacheRoot::DeleteFile(const std::string& path) const
{
    const auto levels = Levels(path);
    if (!levels)
        return false;
    Fd parent(OpenParent(*levels, false));
    if (parent.Get() < 0)
        return false;
    // Without AT_REMOVEDIR a folder is refused, and a link is removed itself, not its target.
    return ::unlinkat(parent.Get(), levels->back().c_str(), 0) == 0;
}

UniqueFd CacheRoot::OpenToRead(const std::string& path) const
{
    const auto levels = Levels(path);
    if (!levels)
        return Fd();
    Fd parent(OpenParent(*levels, false));
    if (parent.Get() < 0)
        return Fd();
    return OpenRegularFileAt(parent.Get(), levels->back().c_str(), true);
}

std::optional<std::string> CacheRoot::ReadFile(const std::string& path, size_t maxBytes) const
{
    Fd file = OpenToRead(path);
    if (file.Get() < 0)
        return std::nullopt;
    struct stat st {};
    // The size comes from the open descriptor, so it belongs to the file being read even if the
    // name is replaced. A file over maxBytes is refused whole, not cut.
    if (::fstat(file.Get(), &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.Get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt; // an error, or the file shrank while it was read
        got += static_cast<size_t>(n);
    }
    return bytes;
}

std::optional<std::string> CacheRoot::ReadFileStart(const std::string& path, size_t maxBytes) const
{
    Fd file = OpenToRead(path);
    if (file.Get() < 0)
        return std::nullopt;
    return ReadStartFromFd(file.Get(), maxBytes);
}

std::optional<std::string> CacheRoot::ReadFileEnd(const std::string& path, size_t maxBytes) const
{
    Fd file = OpenToRead(path);
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || st.st_size < 0)
        return std::nullopt;
    const auto size = static_cast<uint64_t>(st.st_size);
    // A file of 1000 bytes with maxBytes 300 is read from offset 700, a shorter one from 0.
    // Comparing first keeps the unsigned subtraction from wrapping.
    const off_t from = static_cast<off_t>(size > maxBytes ? size - maxBytes : 0);
    if (::lseek(file.Get(), from, SEEK_SET) != from)
        return std::nullopt;
    return ReadStartFromFd(file.Get(), maxBytes);
}

bool CacheRoot::CanHold(const std::string& path) const
{
    const auto levels = Levels(path);
    if (!levels)
        return false;
    Fd current(::dup(m_fd));
    if (current.Get() < 0)
        return false;
    // Repeats the walk of OpenParent because the reason for a stop matters here: with "a/b.gif", a
    // missing "a" gives true, while an "a" that is a file or a link gives false.
    for (size_t i = 0; i + 1 < levels->size(); ++i) {
        const int next = ::openat(current.Get(), (*levels)[i].c_str(), kDirFlags);
        if (next < 0)
            return errno == ENOENT; // the missing levels are made when the file is written
        current.Reset(next);
    }
    // The file itself may be missing, or anything but a folder: a write replaces it (a link too).
    struct stat st {};
    if (::fstatat(current.Get(), levels->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return !S_ISDIR(st.st_mode);
}

// Writes a temporary file beside the target and renames it over the old one, so a reader finds
// either the old content or the whole new one. It must be the same folder because a rename does
// not work across file systems. Missing parent folders are created and stay even if the write
// fails.
bool CacheRoot::WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) const
{
    const auto levels = Levels(path);
    if (!levels)
        return false;
    Fd parent(OpenParent(*levels, true));
    if (parent.Get() < 0)
        return false;
    const std::string& name = levels->back();
    // "." + name + "." + 8 random hex digits, cut so the whole stays one valid level.
    std::string tmpName;
    Fd file;
    for (int attempt = 0; attempt < 8 && file.Get() < 0; ++attempt) {
        tmpName = "." + name.substr(0, 200) + "." + NewGuidText().substr(0, 8);
        // O_EXCL makes sure the file is new and not someone else's; a name already taken leads to
        // another random one, up to 8 tries. The process's umask still narrows mode.
        file.Reset(::openat(parent.Get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (file.Get() < 0 && errno != EEXIST)
            return false;
    }
    if (file.Get() < 0)
        return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(file.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // write may take fewer bytes than offered, so the loop goes on from done. A result of 0
        // counts as failure, or the loop could spin. Empty input skips the loop and gives an empty
        // file.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data has to reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && ::fsync(file.Get()) == 0;
    // The close stands first so that it also runs after a failed write, and its own error still
    // prevents the rename.
    ok = ::close(file.Release()) == 0 && ok;
    ok = ok && ::renameat(parent.Get(), tmpName.c_str(), parent.Get(), name.c_str()) == 0;
    if (!ok) {
        const int error = errno; // the caller reports why the write failed
        ::unlinkat(parent.Get(), tmpName.c_str(), 0);
        errno = error;
    }
    return ok;
}

} // namespace palaver
