#pragma once
// Small utilities of the interception plug-in: strict UTF-16/UTF-8 conversions, path splitting,
// the host of an address and a few text helpers. Files of the picture cache are read and written
// through CacheRoot (CacheFiles.h), which keeps every access inside the cache folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace palaver::netsnare {

// Strict conversions: an unpaired surrogate, ill-formed or cut-off UTF-8 (overlong forms, encoded
// surrogates, code points past U+10FFFF) or a UTF-16 text longer than 0x1FFFFFFF units fail with an
// empty result. An empty input converts to an empty result.
bool Utf16ToUtf8(std::u16string_view text, std::string& out);
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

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
