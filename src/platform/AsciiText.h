#pragma once
// ASCII text helpers: trimming, case mapping and comparison. Bytes of 0x80 and above (the inner
// bytes of UTF-8 and GBK characters) pass unchanged and compare exactly.

#include <string>
#include <string_view>

namespace palaver {

// Removes leading and trailing spaces, tabs, line feeds and carriage returns.
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);
// ASCII-only case mapping; other bytes pass unchanged.
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

} // namespace palaver
