/*
 * Trims, case-maps and compares byte strings by ASCII rules alone, whatever the locale. The case
 * functions and EqualsNoCase rest on the two single-byte mappers, and both trims share one set of
 * blanks.
 */
#include "AsciiText.h"

#include <algorithm>

namespace palaver {

namespace {

constexpr std::string_view kBlanks = " \t\n\r";

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char AsciiUpper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

std::string Trim(std::string_view text)
{
    // The early return covers empty and all-blank text, so last is at least first below. For " a
    // b\n", first is 1 and last is 3, giving the 3 bytes "a b".
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string TrimRight(std::string_view text)
{
    const size_t last = text.find_last_not_of(kBlanks);
    if (last == std::string_view::npos)
        return {};
    return std::string(text.substr(0, last + 1));
}

std::string ToLower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiLower);
    return out;
}

std::string ToUpper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), AsciiUpper);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr shortens its count to the text's length, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view text, std::string_view suffix)
{
    // The size test must come first: with a longer suffix the subtraction would wrap around and
    // substr would throw.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace palaver
