/*
 * Encrypts and decrypts short texts with AES-256-GCM under a key held in one file. Seal and Open
 * both get the key from LoadKey, but only Seal lets it make a new one. They share one byte layout,
 * so a change to either must be matched in the other: 12 bytes of nonce, the ciphertext, then 16
 * bytes of tag. The key is read again for each call, and every failure ends as an empty optional.
 */
#include "SecretBox.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base64.h"
#include "FileUtil.h"

namespace palaver {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherCtxDeleter
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

bool RandomBytes(unsigned char* out, size_t size)
{
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from the bytes already filled.
    size_t done = 0;
    while (done < size) {
        const ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

SecretBox::SecretBox(std::filesystem::path keyFile) : m_keyFile(std::move(keyFile)) {}

std::optional<std::string> SecretBox::LoadKey(bool create) const
{
    struct stat st {};
    // lstat does not follow a symbolic link, so a link in place of the key file fails the S_ISREG
    // test. The mask 077 covers all group and other bits: mode 0640 leaves 040 and is refused,
    // 0600 leaves 0. A refused file is not replaced, even when create is set.
    if (::lstat(m_keyFile.c_str(), &st) == 0) {
        // Only a plain file of ours that nobody else can read is trusted as the key.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
            return std::nullopt;
        auto key = ReadFileBytes(m_keyFile);
        if (!key || key->size() != kKeySize)
            return std::nullopt;
        return key;
    }
    if (!create)
        return std::nullopt;
    std::string key(kKeySize, '\0');
    if (!RandomBytes(reinterpret_cast<unsigned char*>(key.data()), key.size()))
        return std::nullopt;
    std::error_code ec;
    // The error code overload keeps this from throwing; the write that follows decides whether the
    // key could be stored.
    std::filesystem::create_directories(m_keyFile.parent_path(), ec);
    if (!WriteFileAtomic(m_keyFile, key, 0600, false, false))
        return std::nullopt;
    return key;
}

std::optional<std::string> SecretBox::Seal(std::string_view secret) const
{
    auto key = LoadKey(true);
    if (!key)
        return std::nullopt;
    unsigned char nonce[kNonceSize];
    // GCM must not use a nonce twice under one key, so each call draws a new one. Sealing the same
    // secret again therefore gives a different text.
    if (!RandomBytes(nonce, sizeof nonce))
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    std::string out(kNonceSize + secret.size() + kTagSize, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    std::copy(nonce, nonce + kNonceSize, outBytes);
    int len = 0;
    int finalLen = 0;
    // GCM adds no padding, so the ciphertext is as long as the secret: 5 bytes give 12 + 5 + 16 =
    // 33 before Base64. The tag exists only after the final step.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key->data()), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), outBytes + kNonceSize, &len,
                          reinterpret_cast<const unsigned char*>(secret.data()), static_cast<int>(secret.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), outBytes + kNonceSize + len, &finalLen) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            outBytes + kNonceSize + secret.size()) != 1)
        return std::nullopt;
    return Base64Encode(out);
}

std::optional<std::string> SecretBox::Open(std::string_view sealed) const
{
    // A damaged text decodes to bytes whose tag does not verify.
    const std::string raw = Base64Decode(sealed);
    // Without this check the subtraction for cipherLen would wrap around. 28 bytes is the least,
    // and stands for an empty secret.
    if (raw.size() < kNonceSize + kTagSize)
        return std::nullopt;
    // A newly made key could not open an existing text, so none is created here.
    auto key = LoadKey(false);
    if (!key)
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(raw.data());
    const size_t cipherLen = raw.size() - kNonceSize - kTagSize;
    std::string plain(cipherLen, '\0');
    int len = 0;
    int finalLen = 0;
    unsigned char tag[kTagSize];
    std::copy(in + kNonceSize + cipherLen, in + raw.size(), tag);
    // The tag has to be set before the final step, which compares it. Until that step succeeds the
    // bytes in plain are unverified, so they are returned only afterwards.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key->data()), in) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, in + kNonceSize,
                          static_cast<int>(cipherLen)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &finalLen) != 1)
        return std::nullopt;
    return plain;
}

} // namespace palaver
