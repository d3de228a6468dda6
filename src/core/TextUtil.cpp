/*
 * Splits, trims, encodes and hashes text held as bytes in std::string. "Wide" text is UTF-8 here
 * and "Ansi" text is GBK, so the functions with those names mostly hand over to the Charset
 * conversions. BlankLength decides what a blank is for trimming, while SplitBlankWords turns
 * full-width spaces into ASCII ones and leaves the cutting to SplitTokens. The MD5 functions work
 * on one context in the order Init, Update, Final, as Md5Hex does.
 */
#include "TextUtil.h"

#include "Charset.h"
#include "Regex.h"

#include <algorithm>
#include <cstring>
#include <openssl/evp.h>

namespace palaver {

namespace {

// The -1 for a character that is not a hex digit is also what UrlDecode uses for a digit beyond
// the end of the text.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr std::string_view kAsciiBlanks = " \t\r\n\v\f";
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80"; // U+3000 in UTF-8

// The length of the blank at the start (or, with fromEnd, at the end) of text; 0 when none.
size_t BlankLength(std::string_view text, bool fromEnd)
{
    if (text.empty())
        return 0;
    const char edge = fromEnd ? text.back() : text.front();
    if (kAsciiBlanks.find(edge) != std::string_view::npos)
        return 1;
    // All three bytes must match, so a different character that merely ends in the same byte is
    // not cut apart.
    const bool wide = fromEnd ? text.ends_with(kFullWidthSpace) : text.starts_with(kFullWidthSpace);
    return wide ? kFullWidthSpace.size() : 0;
}

} // namespace

const char* BoolToText(bool value)
{
    return value ? "true" : "false";
}

// Each byte of delimiters separates on its own, and runs of them produce no empty tokens: ",a,,b"
// split at "," gives "a" and "b". With no delimiters the whole text is one token.
std::vector<std::string> SplitTokens(std::string_view text, std::string_view delimiters)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t begin = text.find_first_not_of(delimiters, pos);
        if (begin == std::string_view::npos)
            break;
        size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string_view::npos)
            end = text.size();
        tokens.emplace_back(text.substr(begin, end - begin));
        pos = end;
    }
    return tokens;
}

std::string TrimBlanks(std::string_view text)
{
    // Takes one blank per round, so mixed runs of ASCII and full-width blanks go too; a length of
    // 0, also returned for empty text, ends the loop.
    while (const size_t n = BlankLength(text, false))
        text.remove_prefix(n);
    while (const size_t n = BlankLength(text, true))
        text.remove_suffix(n);
    return std::string(text);
}

bool IsBlankText(std::string_view text)
{
    return TrimBlanks(text).empty();
}

// SplitTokens compares single bytes, so passing it the three-byte space as a delimiter would split
// other characters that contain one of those bytes.
std::vector<std::string> SplitBlankWords(std::string_view text)
{
    // A full-width space is a lead byte and two continuation bytes, so it is never part of another
    // character: it may stand as one ASCII space.
    std::string spaced;
    spaced.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.substr(i).starts_with(kFullWidthSpace)) {
            spaced += ' ';
            i += kFullWidthSpace.size();
        } else {
            spaced += text[i++];
        }
    }
    return SplitTokens(spaced, kAsciiBlanks);
}

CTokenizer::CTokenizer(std::string_view text, std::string_view delimiters)
    : m_text(text), m_delimiters(delimiters)
{
}

bool CTokenizer::NextToken()
{
    return NextToken(m_delimiters);
}

// The delimiters may change from call to call. The position stays on the delimiter that ended the
// token, so on "a=b;c" a call with "=" gives "a" and a following call with ";" gives "=b". On
// false, m_token keeps its previous value.
bool CTokenizer::NextToken(std::string_view delimiters)
{
    const size_t begin = m_text.find_first_not_of(delimiters, m_position);
    if (begin == std::string::npos) {
        m_position = m_text.size();
        return false;
    }
    size_t end = m_text.find_first_of(delimiters, begin);
    if (end == std::string::npos)
        end = m_text.size();
    m_token = m_text.substr(begin, end - begin);
    m_position = end;
    return true;
}

// Works on bytes, so the encoding of text decides the result. A space becomes "%20", not "+".
std::string UrlEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Without the unsigned value, a byte above 0x7F could be negative and index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // A bad or cut-off escape becomes a single "?" and still uses up its two following
            // characters: "%zz1" gives "?1".
            const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0)
                out += static_cast<char>(hi * 16 + lo);
            else
                out += '?';
            // Limited to what is left, so for "%4" at the end i moves by 1 and stays inside the
            // text.
            i += std::min<size_t>(2, text.size() - 1 - i);
        } else {
            out += c;
        }
    }
    return out;
}

std::string AnsiToWide(std::string_view ansi)
{
    return GbkToUtf8(ansi);
}

std::string WideToAnsi(std::string_view wide)
{
    return Utf8ToGbk(wide);
}

std::string Utf8ToAnsi(std::string_view utf8)
{
    return Utf8ToGbk(utf8);
}

std::string AnsiToUtf8(std::string_view ansi)
{
    return GbkToUtf8(ansi);
}

std::string WideToFormAnsi(std::string_view wide)
{
    return Utf8ToGbkWithReferences(wide);
}

std::string FormBodyToAnsi(std::string_view text)
{
    std::string out;
    // The escaping comes after the conversion, so it also covers any of these three characters
    // that the conversion put in. They lie below 0x40 and thus are never the second byte of a GBK
    // character. Others, such as "%" and "=", are left as they are.
    for (const char c : WideToFormAnsi(text)) {
        if (c == '&')
            out += "%26";
        else if (c == '#')
            out += "%23";
        else if (c == ';')
            out += "%3B";
        else
            out += c;
    }
    return out;
}

bool Utf8ToWide(const char* text, size_t length, std::string& out)
{
    if (length == 0) {
        out.clear();
        return true;
    }
    if (!text)
        return false;
    std::string_view whole(text, std::strlen(text));
    // Checked before out is touched, so on false the caller's string is unchanged.
    if (!IsValidUtf8(whole))
        return false;
    out.assign(whole);
    return true;
}

bool WideToUtf8(const char* text, size_t length, std::string& out)
{
    return Utf8ToWide(text, length, out);
}

// Gives every byte a character of its own, so arbitrary bytes can travel as valid UTF-8 and
// WideToBytes can restore them. Byte 0xA4 becomes U+FFA4, stored as EF BE A4; ASCII stays as it
// is.
std::string BytesToWide(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // U+FF00 + c, c in 0x80..0xFF: three-byte UTF-8 EF BE/BF xx
        const unsigned cp = 0xFF00u + c;
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Undoes BytesToWide: EF BE A4 decodes to U+FFA4, whose low byte is 0xA4. Other text does not
// survive, since U+4E2D is reduced to 0x2D.
std::string WideToBytes(std::string_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size();) {
        const auto c = static_cast<unsigned char>(wide[i]);
        unsigned cp = c;
        size_t len = 1;
        // The length tests keep the reads inside wide; a lead byte whose sequence is cut off by
        // the end passes through as one byte.
        if ((c & 0xE0) == 0xC0 && i + 1 < wide.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(wide[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < wide.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(wide[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(wide[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < wide.size()) {
            len = 4;
            cp = 0;
        }
        out += static_cast<char>(cp & 0xFF); // the low byte of each character
        i += len;
    }
    return out;
}

std::string IntToString(int32_t value)
{
    return std::to_string(value);
}

// Both patterns match a declaration of any charset, but group 1 takes part only when it is utf-8.
// A page declaring gbk therefore gives false, and a page without a declaration gives true.
bool IsUtf8Page(std::string_view page)
{
    // UTF mode is off because the page may be GBK, which is not valid UTF-8 for the matcher.
    static const RegexOptions options{.caseless = true, .utf = false};
    static const auto httpEquiv = Regex::Compile(
        "<meta\\s+http-equiv\\s*=\\s*['\"]?content-type['\"]?\\s+content\\s*=\\s*['\"]?text/html;\\s*charset"
        "(\\s*=\\s*['\"]?utf-8)?",
        options);
    static const auto metaCharset = Regex::Compile("<meta\\s+charset\\s*=\\s*['\"]?(utf-8)?", options);
    RegexMatch match;
    if (httpEquiv && httpEquiv->Search(page, &match) == RegexResult::Match)
        return match.Matched(1);
    if (metaCharset && metaCharset->Search(page, &match) == RegexResult::Match)
        return match.Matched(1);
    return true;
}

MD5Context::MD5Context() : m_ctx(EVP_MD_CTX_new()) {}

MD5Context::~MD5Context()
{
    EVP_MD_CTX_free(m_ctx);
}

void MD5Init(MD5Context& context)
{
    EVP_DigestInit_ex(context.Handle(), EVP_md5(), nullptr);
}

void MD5Update(MD5Context& context, const void* bytes, size_t length)
{
    EVP_DigestUpdate(context.Handle(), bytes, length);
}

// Ends the calculation: the context needs MD5Init before it is used again. digest must have room
// for 16 bytes.
void MD5Final(unsigned char digest[16], MD5Context& context)
{
    unsigned int len = 16;
    EVP_DigestFinal_ex(context.Handle(), digest, &len);
}

std::string HexLower(const unsigned char* bytes, size_t length)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first, so a byte 0x0A gives "0a" and the text is always twice as long as the
        // input.
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

// Hashes the bytes as given, so non-ASCII text gives different results in GBK and in UTF-8. The
// result has 32 characters.
std::string Md5Hex(std::string_view bytes)
{
    MD5Context context;
    MD5Init(context);
    MD5Update(context, bytes.data(), bytes.size());
    unsigned char digest[16];
    MD5Final(digest, context);
    return HexLower(digest, sizeof digest);
}

} // namespace palaver
