#pragma once
// Keeps small secrets (the proxy password) encrypted at rest with a per-user key.
//
// The key is 32 random bytes in a key file readable only by its owner (mode 0600), created on first
// use. A secret is sealed with AES-256-GCM and written as Base64 of nonce, ciphertext and tag.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace palaver {

class SecretBox
{
public:
    explicit SecretBox(std::filesystem::path keyFile);

    // Base64 text of the sealed secret; nothing when no key could be read or made.
    std::optional<std::string> Seal(std::string_view secret) const;
    // The secret; nothing when the text does not decode, the key is missing or the seal is broken.
    std::optional<std::string> Open(std::string_view sealed) const;

private:
    std::optional<std::string> LoadKey(bool create) const;
    std::filesystem::path m_keyFile;
};

} // namespace palaver
