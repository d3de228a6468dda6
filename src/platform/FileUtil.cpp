#include "FileUtil.h"

#include "UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace palaver {

namespace {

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

std::optional<std::string> ReadAllFromFd(int fd)
{
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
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

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, bool noFollow)
{
    // O_NONBLOCK: opening a FIFO put in a file's place must not hang; it is refused below.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (noFollow ? O_NOFOLLOW : 0);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.Valid())
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return ReadAllFromFd(fd.Get());
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool createParents,
                     bool keepMode)
{
    std::error_code ec;
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (createParents)
        std::filesystem::create_directories(parent, ec);

    struct stat st {};
    if (keepMode && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;

    std::string tmpl = (parent / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd fd(::mkstemp(tmpl.data()));
    if (!fd.Valid())
        return false;
    const std::string tmpPath = tmpl;
    bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
    ok = fd.Reset() && ok;
    if (ok)
        ok = ::rename(tmpPath.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmpPath.c_str());
    return ok;
}

} // namespace palaver
