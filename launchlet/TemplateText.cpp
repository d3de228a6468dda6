/*
 * Converts template bytes to UTF-8 text and back, with the two text edits made in between. The
 * encoding found from the first bytes must be passed to both DecodeText and EncodeText, since
 * neither detects it again. The byte-order mark takes two routes: UTF-16 decoding drops it and
 * encoding adds it anew, while in UTF-8 it travels inside the text. Failed conversions return
 * nothing rather than substitute characters.
 */
#include "TemplateText.h"

#include "Charset.h"

namespace palaver {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;
// What the byte-order mark looks like when its two bytes are read in the wrong order.
constexpr char16_t kReversedMark = 0xFFFE;

// Joins byte pairs into 16-bit units: 41 00 gives 0x0041 in little-endian order. Surrogate pairing
// is not checked here; the strict UTF-8 conversion in DecodeText does that.
std::optional<std::u16string> DecodeUtf16Units(std::string_view bytes, bool bigEndian)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto unit = static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
        if (unit == kByteOrderMark)
            continue;
        if (unit == kReversedMark) {
            // Units already stored stay as they were read; the switch affects only the pairs that
            // follow.
            bigEndian = !bigEndian;
            continue;
        }
        units.push_back(unit);
    }
    return units;
}

std::string EncodeUtf16Units(std::u16string_view units, bool bigEndian)
{
    std::string out;
    out.reserve(2 + units.size() * 2);
    auto put = [&out, bigEndian](char16_t unit) {
        const auto hi = static_cast<char>(unit >> 8);
        const auto lo = static_cast<char>(unit & 0xFF);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    };
    // Decoding removed every mark, so exactly one is written here, in the byte order of the file.
    put(kByteOrderMark);
    for (char16_t unit : units)
        put(unit);
    return out;
}

} // namespace

const char* EncodingName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::None:
        return "unreadable";
    case TextEncoding::Ansi:
        return "GBK";
    case TextEncoding::Utf16Le:
        return "UTF-16LE";
    case TextEncoding::Utf16Be:
        return "UTF-16BE";
    case TextEncoding::Utf8:
        return "UTF-8";
    }
    return "unknown";
}

TextEncoding DetectEncoding(std::string_view bytes)
{
    if (bytes.starts_with("\xFF\xFE"))
        return TextEncoding::Utf16Le;
    if (bytes.starts_with("\xFE\xFF"))
        return TextEncoding::Utf16Be;
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return TextEncoding::Utf8;
    // An empty file also ends up here, as does UTF-8 text without a mark, which is then judged as
    // GBK.
    return TextEncoding::Ansi;
}

std::optional<std::string> DecodeText(std::string_view bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::None:
        return std::nullopt;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
        const auto units = DecodeUtf16Units(bytes, encoding == TextEncoding::Utf16Be);
        if (!units)
            return std::nullopt;
        return Utf16ToUtf8Strict(*units);
    }
    case TextEncoding::Utf8:
        if (!IsValidUtf8(bytes))
            return std::nullopt;
        // The mark is itself valid UTF-8, so it is kept and EncodeText need not add one.
        return std::string(bytes);
    case TextEncoding::Ansi: {
        // GB18030 decodes sequences GBK cannot write again; such a file would not come back as it
        // was, so it counts as undecodable.
        auto text = GbkToUtf8Strict(bytes);
        if (!text)
            return std::nullopt;
        // Converting back and comparing bytes proves that the unedited parts of the file can be
        // written as they were.
        const auto again = Utf8ToGbkStrict(*text);
        if (!again || *again != bytes)
            return std::nullopt;
        return text;
    }
    }
    return std::nullopt;
}

std::optional<std::string> EncodeText(std::string_view text, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::None:
        return std::nullopt;
    case TextEncoding::Utf16Le:
    case TextEncoding::Utf16Be: {
        const auto units = Utf8ToUtf16Strict(text);
        if (!units)
            return std::nullopt;
        return EncodeUtf16Units(*units, encoding == TextEncoding::Utf16Be);
    }
    case TextEncoding::Utf8:
        if (!IsValidUtf8(text))
            return std::nullopt;
        return std::string(text);
    case TextEncoding::Ansi:
        return Utf8ToGbkStrict(text);
    }
    return std::nullopt;
}

// Copies line by line: "a\r\nb\nc" becomes "a\r\nb\r\nc\r\n". A CR without an LF after it is
// ordinary text and is kept.
std::string NormalizeLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Taken before end is moved back over a CR, so the next line starts after the LF. Text
        // ending in LF gives next equal to its size, and no extra blank line is added.
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        // The end > start test in the next branch keeps the look-back inside the current line, and
        // inside the text when it starts with LF.
        if (end == std::string_view::npos)
            end = text.size();
        else if (end > start && text[end - 1] == '\r')
            --end;
        out.append(text.substr(start, end - start));
        out += "\r\n";
        start = next;
    }
    return out;
}

std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view replacement)
{
    // An empty placeholder would be found at pos each time without moving on, and the loop would
    // never end.
    if (placeholder.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(placeholder, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(replacement);
        // The search continues in the source text, so matches do not overlap: "aa" in "aaa" is
        // replaced once and the last "a" is copied as the tail.
        pos = hit + placeholder.size();
    }
    out.append(text.substr(pos));
    return out;
}

} // namespace palaver
