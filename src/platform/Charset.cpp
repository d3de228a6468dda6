/*
 * Converts text between GBK, UTF-8 and UTF-16 and checks UTF-8 for well-formedness. GBK goes
 * through iconv, with one decoding and one encoding routine whose parameters choose between giving
 * up and writing a substitute. The UTF-8 and UTF-16 work is done by hand on top of
 * Utf8SequenceLength, which is the one judge of what counts as well-formed, and AppendUtf8.
 * Converters are opened for each call and closed by their handle, so no state is kept between
 * calls.
 */
#include "Charset.h"

#include <cerrno>
#include <iconv.h>
#include <memory>

namespace palaver {

namespace {

struct IconvCloser
{
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1, not null. Wrapped as it is, that value would pass for an
    // open converter and be given to iconv_close, so it becomes an empty handle.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(cd);
}

// Length of the well-formed UTF-8 sequence at text[pos], or 0 when it is ill-formed.
size_t Utf8SequenceLength(std::string_view text, size_t pos, char32_t* codePoint = nullptr)
{
    // pos must lie inside text. *codePoint is written only when a whole sequence is accepted. The
    // bytes C3 A9 give cp 3 from the lead byte, then (3 << 6) | 0x29 = 0xE9.
    const auto c0 = static_cast<unsigned char>(text[pos]);
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c0 < 0x80) {
        if (codePoint)
            *codePoint = c0;
        return 1;
    }
    if ((c0 & 0xE0) == 0xC0) {
        len = 2, cp = c0 & 0x1F, min = 0x80;
    } else if ((c0 & 0xF0) == 0xE0) {
        len = 3, cp = c0 & 0x0F, min = 0x800;
    } else if ((c0 & 0xF8) == 0xF0) {
        len = 4, cp = c0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Has to precede the loop, which reads len - 1 bytes after the lead without looking at the end
    // of the text.
    if (pos + len > text.size())
        return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[pos + i]);
        if ((c & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // min is the smallest code point that needs this length, so overlong forms fail: C0 80 would
    // decode to 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    if (codePoint)
        *codePoint = cp;
    return len;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEuroSign = "\xE2\x82\xAC";

// Decodes GB18030; on an undecodable byte either gives up (strict) or writes U+FFFD and skips it.
std::optional<std::string> DecodeGbk(std::string_view in, bool strict)
{
    auto cd = OpenIconv("UTF-8", "GB18030");
    if (!cd)
        return std::nullopt;
    std::string out;
    // Two GBK bytes commonly become three in UTF-8, hence half as much again; the string still
    // grows if that falls short.
    out.reserve(in.size() * 3 / 2 + 8);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &src, &srcLeft, &dst, &dstLeft);
        // Kept before the result is looked at: iconv has already converted everything ahead of a
        // bad byte or a full buffer, and src has moved past it.
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc != static_cast<size_t>(-1))
            continue;
        // Only the output buffer was full; the next round goes on from src with an empty one.
        if (errno == E2BIG)
            continue;
        // EILSEQ, or EINVAL for a sequence cut off at the end. A lone 0x80 is the euro sign, as code
        // page 936 and the browsers read GBK; GB18030 itself maps it to nothing.
        if (static_cast<unsigned char>(*src) == 0x80) {
            out += kEuroSign;
        } else if (strict) {
            return std::nullopt;
        } else {
            out += kReplacement;
        }
        // Steps over one byte only, so a good character right behind the bad byte is still read.
        // The converter is then put back to its initial state.
        ++src;
        --srcLeft;
        iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// What the GBK encoder writes for a character GBK lacks.
enum class Unmappable { Question, Fail, Reference };

void AppendReference(std::string& out, char32_t cp)
{
    out += "&#" + std::to_string(static_cast<uint32_t>(cp)) + ";";
}

// True when GBK bytes read back (as the program reads GBK: GB18030) as the character they encode.
bool ReadsBackAs(iconv_t decoder, std::string_view gbk, std::string_view utf8)
{
    char back[16];
    char* src = const_cast<char*>(gbk.data());
    size_t srcLeft = gbk.size();
    char* dst = back;
    size_t dstLeft = sizeof back;
    const bool same = iconv(decoder, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && srcLeft == 0 &&
                      std::string_view(back, static_cast<size_t>(dst - back)) == utf8;
    iconv(decoder, nullptr, nullptr, nullptr, nullptr);
    return same;
}

// Converts one character at a time, so a failure belongs to exactly one known code point, which
// can then be replaced or referenced. Nothing is returned if a converter cannot be opened,
// whatever the mode.
std::optional<std::string> EncodeGbk(std::string_view in, Unmappable unmappable)
{
    const bool strict = unmappable == Unmappable::Fail;
    auto cd = OpenIconv("GBK", "UTF-8");
    if (!cd)
        return std::nullopt;
    // Text that must come back whole takes a reference also for a character whose GBK bytes read
    // back as another (the euro sign's 0x80).
    IconvHandle back;
    if (unmappable == Unmappable::Reference && !(back = OpenIconv("UTF-8", "GB18030")))
        return std::nullopt;
    std::string out;
    out.reserve(in.size());
    size_t pos = 0;
    char buf[16];
    while (pos < in.size()) {
        // Plain ASCII runs need no conversion.
        const auto c = static_cast<unsigned char>(in[pos]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const size_t len = Utf8SequenceLength(in, pos, &cp);
        if (len == 0) {
            if (strict)
                return std::nullopt;
            if (unmappable == Unmappable::Reference)
                AppendReference(out, 0xFFFD);
            else
                out += '?';
            // Moves on by one byte, not by the length the lead byte announced: E4 followed by "A"
            // gives "?A" in Question mode, and the "A" is kept.
            ++pos;
            continue;
        }
        char* src = const_cast<char*>(in.data() + pos);
        size_t srcLeft = len;
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t rc = iconv(static_cast<iconv_t>(cd.get()), &src, &srcLeft, &dst, &dstLeft);
        // back is open only in Reference mode, so the other modes skip the read-back and accept
        // whatever bytes the encoder gives.
        if (rc == static_cast<size_t>(-1) || srcLeft != 0 ||
            (back && !ReadsBackAs(static_cast<iconv_t>(back.get()), std::string_view(buf, static_cast<size_t>(dst - buf)),
                                  in.substr(pos, len)))) {
            if (strict)
                return std::nullopt;
            if (unmappable == Unmappable::Reference)
                AppendReference(out, cp);
            else
                out += '?';
            iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
        } else {
            out.append(buf, static_cast<size_t>(dst - buf));
        }
        pos += len;
    }
    return out;
}

} // namespace

// Puts six bits in each continuation byte and the rest in the lead byte. U+20AC takes the
// three-byte branch: 0xE0 | 2, 0x80 | 2, 0x80 | 0x2C, so E2 82 AC. The range is not checked here.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string GbkToUtf8(std::string_view gbk)
{
    auto out = DecodeGbk(gbk, false);
    // Lenient decoding fails only when no converter can be opened. ASCII then still comes through,
    // and other bytes stay only where they happen to form valid UTF-8.
    return out ? std::move(*out) : SanitizeUtf8(gbk);
}

std::optional<std::string> GbkToUtf8Strict(std::string_view gbk)
{
    return DecodeGbk(gbk, true);
}

std::string Utf8ToGbk(std::string_view utf8)
{
    auto out = EncodeGbk(utf8, Unmappable::Question);
    // An empty result can therefore also mean that no converter could be opened; Utf8ToGbkStrict
    // tells the two apart.
    return out ? std::move(*out) : std::string();
}

std::string Utf8ToGbkWithReferences(std::string_view utf8)
{
    auto out = EncodeGbk(utf8, Unmappable::Reference);
    return out ? std::move(*out) : std::string();
}

std::optional<std::string> Utf8ToGbkStrict(std::string_view utf8)
{
    return EncodeGbk(utf8, Unmappable::Fail);
}

bool IsValidUtf8(std::string_view text)
{
    // Empty text never enters the loop and counts as valid.
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = Utf8SequenceLength(text, pos);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = Utf8SequenceLength(text, pos);
        if (len == 0) {
            out += kReplacement;
            // Each bad byte gets its own mark: the encoded surrogate ED A0 80 becomes three
            // U+FFFD, since neither A0 nor 80 can start a sequence.
            ++pos;
        } else {
            out.append(text.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            // Joins the ten low bits of each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600. The extra ++i steps over the low half, which would otherwise be refused
            // as unpaired in the next round.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::nullopt;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text)
{
    std::u16string out;
    // Enough for any input, as no UTF-8 sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        char32_t cp = 0;
        const size_t len = Utf8SequenceLength(text, pos, &cp);
        if (len == 0)
            return std::nullopt;
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction: 0x1F600 becomes 0xF600, whose upper
            // part 0x3D gives D83D and lower part 0x200 gives DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        pos += len;
    }
    return out;
}

} // namespace palaver
