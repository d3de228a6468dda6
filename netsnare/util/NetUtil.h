#pragma once
// Small utilities of the interception plug-in: strict UTF-16/UTF-8 conversions, whole-file reads
// and writes confined to a root folder, path splitting, the host of an address and a few text
// helpers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palaver::netsnare {

// Strict conversions: an unpaired surrogate, ill-formed or cut-off UTF-8 (overlong forms, encoded
// surrogates, code points past U+10FFFF) or a UTF-16 text longer than 0x1FFFFFFF units fail with an
// empty result. An empty input converts to an empty result.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// The path made absolute and lexically normal, when it lies strictly inside root (also made
// absolute and normal) and no existing part of it below root is a symbolic link; nothing otherwise.
// Every file the plug-in reads or writes goes through this check first.
std::optional<std::filesystem::path> PathInsideRoot(const std::filesystem::path& root,
                                                     const std::filesystem::path& path);

bool DirectoryExists(const std::filesystem::path& path);
// True when the directory exists at the end (made with its missing parents).
bool CreateDirectories(const std::filesystem::path& path);
// True when a new empty file was made; false when the path exists already.
bool CreateNewFile(const std::filesystem::path& path);
bool DeleteFile(const std::filesystem::path& path);
// True when every byte of the regular file was read into buffer; buffer is emptied on failure.
bool ReadWholeFile(const std::filesystem::path& path, std::string& buffer);
// Writes the bytes to a temporary file in the same folder and renames it over path, so no reader
// ever sees half a file. True when every byte was written and the rename succeeded.
bool WriteWholeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Appends the non-empty parts between "/" characters; returns the list's size.
size_t SplitPath(std::string_view path, std::vector<std::string>& parts);
std::string JoinPath(std::string_view folder, std::string_view name);

struct UrlParts
{
    std::string strUrl;
    std::string strScheme; // "http" or "https"
    std::string strHost;   // lowercased
};
// Splits an http or https address; false for any other scheme, an address with a user name or a
// password, or one without a host.
bool UrlSplit(std::string_view address, UrlParts& parts);

std::string IntToText(int32_t value);
// Replaces every occurrence, searching on after each replacement; returns the count.
size_t ReplaceAll(std::string& text, std::string_view needle, std::string_view replacement);
bool BeginsWith(std::string_view text, std::string_view prefix);
void LowercaseAscii(std::string& text);

} // namespace palaver::netsnare
