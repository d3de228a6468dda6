/*
 * Reads whole or partial files and replaces files in one step, reporting failures through the
 * return value, with errno left for the caller in the paths that set it. Reads by path first pass
 * through OpenRegularFileAt, then share the loop in ReadStartFromFd. Writes go to a temporary name
 * beside the target, and RemoveLeftTempFiles recognises leftovers by that same name pattern, so
 * the two must change together.
 */
#include "FileUtil.h"

#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace palaver {

namespace {

// One write() may accept only part of the bytes, so the loop advances by what was taken. An
// interrupted call is retried; empty input succeeds without a write.
bool WriteAll(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Reads from the descriptor's current offset, not from the start of the file, until maxBytes or
// the end of data.
std::optional<std::string> ReadStartFromFd(int fd, size_t maxBytes)
{
    std::string out;
    // The size is only a hint for reserving memory. The loop still runs to the end of data, so a
    // file that grows or reports size 0 is read correctly.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        out.reserve(std::min(maxBytes, static_cast<size_t>(st.st_size)));
    char buf[65536];
    while (out.size() < maxBytes) {
        // The request is capped so the result never exceeds maxBytes: with 100000, a full first
        // read takes 65536 and the next asks for 34464.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, maxBytes - out.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::optional<std::string> ReadAllFromFd(int fd)
{
    return ReadStartFromFd(fd, std::numeric_limits<size_t>::max());
}

UniqueFd OpenRegularFileAt(int dirFd, const char* name, bool noFollow)
{
    // O_NONBLOCK: opening a FIFO put in a file's place must not hang; it is refused below. On a
    // regular file the flag changes nothing.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    UniqueFd fd(::openat(dirFd, name, flags));
    if (!fd.Valid())
        return fd;
    // The check is made on the open descriptor, not the path, so the file tested is the file that
    // will be read even if the name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        const int reason = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        // Closed before errno is set, because closing may change errno.
        fd.Reset();
        errno = reason;
    }
    return fd;
}

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, bool noFollow)
{
    UniqueFd fd = OpenRegularFileAt(AT_FDCWD, path.c_str(), noFollow);
    if (!fd.Valid())
        return std::nullopt;
    return ReadAllFromFd(fd.Get());
}

std::optional<std::string> ReadFileStart(const std::filesystem::path& path, size_t maxBytes, bool noFollow)
{
    UniqueFd fd = OpenRegularFileAt(AT_FDCWD, path.c_str(), noFollow);
    if (!fd.Valid())
        return std::nullopt;
    return ReadStartFromFd(fd.Get(), maxBytes);
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool createParents,
                     bool keepMode)
{
    std::error_code ec;
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (createParents)
        std::filesystem::create_directories(parent, ec);

    // lstat looks at the link itself, so a link's target does not lend its mode; the mode argument
    // then applies.
    struct stat st {};
    if (keepMode && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;

    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems.
    std::string tmpl = (parent / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkstemp(tmpl.data()));
    if (!fd.Valid())
        return false;
    const std::string tmpPath = tmpl;
    // mkstemp creates the file private to its owner, so the mode is set explicitly, unaffected by
    // the umask. The flush comes before the rename so that the new name does not point to
    // unwritten data.
    bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
    // Reset stands first so that the descriptor is closed even when an earlier step failed.
    ok = fd.Reset() && ok;
    if (ok)
        ok = ::rename(tmpPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int failure = errno; // the caller may name the reason
        ::unlink(tmpPath.c_str());
        errno = failure;
    }
    return ok;
}

std::optional<std::filesystem::path> KeepDamagedFile(const std::filesystem::path& path,
                                                     const std::vector<std::string>& companions)
{
    // Tries ".bad", ".bad.1" and so on up to ".bad.999", then gives up with EEXIST.
    for (int n = 0; n < 1000; ++n) {
        std::filesystem::path kept = path;
        kept += n == 0 ? std::string(".bad") : ".bad." + std::to_string(n);
        // link() refuses an existing name: an earlier kept copy is never replaced.
        if (::link(path.c_str(), kept.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        ::unlink(path.c_str());
        for (const std::string& suffix : companions) {
            std::filesystem::path from = path;
            from += suffix;
            std::filesystem::path to = kept;
            to += suffix;
            std::error_code ec;
            // symlink_status does not follow links, so a dangling link is moved too. A companion
            // that cannot be moved does not undo the main file's move.
            if (std::filesystem::exists(std::filesystem::symlink_status(from, ec)))
                std::filesystem::rename(from, to, ec);
        }
        return kept;
    }
    errno = EEXIST;
    return std::nullopt;
}

int RemoveLeftTempFiles(const std::filesystem::path& path)
{
    const std::string prefix = "." + path.filename().string() + ".";
    constexpr size_t kRandomPart = 6; // mkstemp's XXXXXX
    int removed = 0;
    std::error_code ec;
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The length must match exactly: for "a.ini" the prefix ".a.ini." has 7 characters, so
        // only names of 13 qualify.
        if (name.size() != prefix.size() + kRandomPart || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code kind;
        // is_regular_file follows links, so links need their own test to be left alone.
        if (!it->is_regular_file(kind) || it->is_symlink(kind))
            continue;
        std::error_code gone;
        if (std::filesystem::remove(it->path(), gone))
            ++removed;
    }
    return removed;
}

} // namespace palaver
