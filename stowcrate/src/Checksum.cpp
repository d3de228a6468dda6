/*
 * Computes the size, MD5 and SHA-1 of a regular file in one pass over its bytes. CalcFileChecksum
 * opens and checks the file, then TwinDigest::Run reads it into two alternating buffers and feeds
 * the MD5 on the calling thread while ShaLoop feeds the SHA-1 on a worker. The threads share the
 * buffers and their per-slot flags; the flags change only under one mutex and are signalled
 * through one condition variable. Both threads walk the slots in the same order, 0, 1, 0, 1, so
 * neither has to be told which comes next.
 */
#include "Checksum.h"

#include "Log.h"
#include "UniqueFd.h"

#include <openssl/evp.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace stowcrate {

using palaver::UniqueFd;
namespace {

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// High nibble first: the byte 0xA7 becomes "a7", and a 16-byte MD5 becomes 32 digits.
std::string Hex(const unsigned char* bytes, unsigned length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

bool Finish(EVP_MD_CTX* ctx, std::string& out)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &length) != 1)
        return false;
    out = Hex(digest, length);
    return true;
}

// The SHA-1 runs on its own thread over the same buffers as the MD5, so the file is read once and
// both digests advance together. Two buffers alternate: the reader fills one while both digests
// consume the other.
class TwinDigest
{
public:
    TwinDigest() : m_buffers{std::vector<unsigned char>(kBufferSize), std::vector<unsigned char>(kBufferSize)} {}

    int Run(int fd, FileChecksum& checksum)
    {
        MdCtx md5(EVP_MD_CTX_new());
        MdCtx sha1(EVP_MD_CTX_new());
        if (!md5 || !sha1 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1
            || EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) != 1) {
            STOW_ERROR("CalcFileChecksum() digest init error");
            return 1;
        }
        // Started only once both contexts are ready. No return may be added between here and the
        // join, because destroying a joinable std::thread terminates the process.
        std::thread worker([this, &sha1] { ShaLoop(sha1.get()); });
        uint64_t total = 0;
        int readError = 0;
        int slot = 0;
        for (;;) {
            // Wait until the worker has released this buffer.
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_length[slot] < 0; });
            }
            ssize_t got = 0;
            size_t filled = 0;
            // A read may return fewer bytes than asked, so it is repeated until the slot is full,
            // the file ends or an error occurs.
            while (filled < kBufferSize) {
                got = ::read(fd, m_buffers[slot].data() + filled, kBufferSize - filled);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                filled += static_cast<size_t>(got);
            }
            if (got < 0)
                readError = errno;
            {
                std::lock_guard lock(m_mutex);
                m_length[slot] = static_cast<long>(filled);
                // A 1.5 MiB file fills slot 0 with 1 MiB and last false; slot 1 then gets 0.5 MiB
                // and a read of 0, so last is true. A file of exactly 1 MiB ends with an empty
                // slot marked last, which must still be published so that the worker can leave its
                // loop.
                m_last[slot] = filled == 0 || got <= 0;
            }
            m_cv.notify_all();
            if (filled > 0)
                EVP_DigestUpdate(md5.get(), m_buffers[slot].data(), filled);
            total += filled;
            {
                std::lock_guard lock(m_mutex);
                m_md5Done[slot] = true;
            }
            m_cv.notify_all();
            if (filled == 0 || got <= 0)
                break;
            slot ^= 1;
        }
        worker.join();
        if (readError != 0) {
            STOW_LOG_ERRNO(readError);
            return 1;
        }
        FileChecksum result;
        result.size = total;
        if (!Finish(md5.get(), result.md5) || !Finish(sha1.get(), result.sha1)) {
            STOW_ERROR("CalcFileChecksum() digest final error");
            return 1;
        }
        checksum = std::move(result);
        return 0;
    }

private:
    static constexpr size_t kBufferSize = size_t(1) << 20;

    void ShaLoop(EVP_MD_CTX* sha1)
    {
        int slot = 0;
        for (;;) {
            long length = 0;
            bool last = false;
            {
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_length[slot] >= 0; });
                length = m_length[slot];
                last = m_last[slot];
            }
            if (length > 0)
                EVP_DigestUpdate(sha1, m_buffers[slot].data(), static_cast<size_t>(length));
            {
                // The buffer is free again once the MD5 has also consumed it.
                std::unique_lock lock(m_mutex);
                m_cv.wait(lock, [&] { return m_md5Done[slot]; });
                // Both flags are reset under one lock before the reader is woken; a stale
                // m_md5Done would let the slot's next round free the buffer while the MD5 still
                // reads it.
                m_md5Done[slot] = false;
                m_length[slot] = -1;
            }
            m_cv.notify_all();
            if (last)
                return;
            slot ^= 1;
        }
    }

    std::vector<unsigned char> m_buffers[2];
    // Bytes published in a slot, 0 included; -1 marks the slot free for the reader to fill.
    long m_length[2] = {-1, -1};
    bool m_last[2] = {false, false};
    bool m_md5Done[2] = {false, false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

} // namespace

int CalcFileChecksum(const std::string& path, FileChecksum& checksum)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        STOW_LOG_ERRNO(errno);
        return 1;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        STOW_LOG_ERRNO(S_ISREG(info.st_mode) ? errno : EISDIR);
        return 1;
    }
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    TwinDigest digest;
    return digest.Run(fd.Get(), checksum);
}

} // namespace stowcrate
