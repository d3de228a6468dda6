/*
 * Converts text strictly between UTF-16 and UTF-8, splits paths and web addresses, and makes small
 * string edits. The conversions clear their output first and fill it only on success, so a failed
 * call leaves no old text behind. UrlSplit checks the scheme itself, leaves the rest of the
 * parsing to libcurl, and writes its result only after the last check has passed.
 */
#include "NetUtil.h"

#include "Charset.h"

#include <curl/curl.h>
#include <memory>

namespace palaver::netsnare {

namespace {

constexpr size_t kMaxUtf16Units = 0x1FFFFFFF;

struct CurlUrlDeleter
{
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings from curl_url_get belong to the caller and must be released with curl_free.
struct CurlFree
{
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

bool HasPart(CURLU* url, CURLUPart part, std::string* value = nullptr)
{
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || !raw)
        return false;
    CurlText text(raw);
    if (value)
        *value = text.get();
    return true;
}

} // namespace

bool Utf16ToUtf8(std::u16string_view text, std::string& out)
{
    out.clear();
    if (text.size() > kMaxUtf16Units)
        return false;
    auto converted = Utf16ToUtf8Strict(text);
    if (!converted)
        return false;
    out = std::move(*converted);
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out)
{
    out.clear();
    auto converted = Utf8ToUtf16Strict(text);
    if (!converted)
        return false;
    out = std::move(*converted);
    return true;
}

size_t SplitPath(std::string_view path, std::vector<std::string>& parts)
{
    size_t start = 0;
    // Running up to and including the end lets the last part through: "/a//b/" gives "a" and "b".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        if (slash > start)
            parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts.size();
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string out(folder);
    out += '/';
    out += name;
    return out;
}

bool UrlSplit(std::string_view address, UrlParts& parts)
{
    size_t i = 0;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // skipped as blanks.
    while (i < address.size() && static_cast<unsigned char>(address[i]) <= 32)
        ++i;
    const std::string_view text = address.substr(i);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(text.substr(0, colon));
    LowercaseAscii(scheme);
    // An address without a scheme stops here too: in "example:80/x" the text before the colon is
    // "example".
    if (scheme != "http" && scheme != "https")
        return false;
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url)
        return false;
    const std::string whole(text);
    if (curl_url_set(url.get(), CURLUPART_URL, whole.c_str(), 0) != CURLUE_OK)
        return false;
    if (HasPart(url.get(), CURLUPART_USER) || HasPart(url.get(), CURLUPART_PASSWORD))
        return false;
    std::string host;
    if (!HasPart(url.get(), CURLUPART_HOST, &host))
        return false;
    LowercaseAscii(host);
    if (host.empty())
        return false;
    // The address as given, less its leading blanks, not a form rewritten by curl.
    parts.strUrl = whole;
    parts.strScheme = scheme;
    parts.strHost = host;
    return true;
}

std::string IntToText(int32_t value)
{
    return std::to_string(value);
}

size_t ReplaceAll(std::string& text, std::string_view needle, std::string_view replacement)
{
    // An empty needle is found at every position, so the loop below would not end.
    if (needle.empty())
        return 0;
    size_t count = 0;
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        text.replace(pos, needle.size(), replacement);
        // Stepping over the inserted text keeps it from being searched: "a" to "aa" turns "aba"
        // into "aabaa" with a count of 2.
        pos += replacement.size();
        ++count;
    }
    return count;
}

bool BeginsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

void LowercaseAscii(std::string& text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
}

} // namespace palaver::netsnare
