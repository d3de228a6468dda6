/*
 * Checks the functions that take a template file from bytes to UTF-8 text and back. DetectEncoding
 * chooses an encoding by the leading mark, DecodeText and EncodeText convert and return an empty
 * optional when they cannot do so exactly, and NormalizeLineBreaks and ReplacePlaceholder edit the
 * text. The cases are mostly tables of raw bytes, and Hex makes those bytes readable when a
 * comparison fails.
 */
#include "TemplateText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace palaver;
using namespace std::string_literals;

namespace {

// Bytes of a UTF-16 text in the given order, without a mark.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian)
{
    std::string out;
    for (char16_t c : text) {
        // For U+4E2D hi is 4E and lo is 2D, so little-endian gives 2D 4E and big-endian 4E 2D.
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The byte has to be unsigned: as a signed char, D6 would be negative and c >> 4 would index
    // before the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

} // namespace

TEST(TemplateText, DetectsEncodingFromFirstBytes)
{
    struct Row
    {
        std::string bytes;
        TextEncoding expected;
    };
    // The s suffix keeps the zero bytes of the UTF-16 rows; a plain literal would end at the first
    // one. Whatever lacks a complete mark counts as Ansi, even valid UTF-8.
    const std::vector<Row> rows = {
        {"\xFF\xFE<\0"s, TextEncoding::Utf16Le},
        {"\xFE\xFF\0<"s, TextEncoding::Utf16Be},
        {"\xEF\xBB\xBF<html>", TextEncoding::Utf8},
        {"\xEF\xBB", TextEncoding::Ansi},          // a cut-off UTF-8 mark
        {"<html>\xD6\xD0", TextEncoding::Ansi},
        {"\xE4\xB8\xAD", TextEncoding::Ansi},       // UTF-8 without its mark
        {"", TextEncoding::Ansi},
        {"\xFF", TextEncoding::Ansi},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DetectEncoding(row.bytes), row.expected) << "bytes: " << Hex(row.bytes);
}

TEST(TemplateText, DecodesAndEncodesEachEncodingBackToTheSameBytes)
{
    // "中文<a>" in each encoding, as a file holds it.
    struct Row
    {
        const char* name;
        TextEncoding encoding;
        std::string file;
    };
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87<a>";
    // Ansi means GBK here and has no mark: D6 D0 and CE C4 are the two characters that take three
    // bytes each in UTF-8.
    const std::vector<Row> rows = {
        {"gbk", TextEncoding::Ansi, "\xD6\xD0\xCE\xC4<a>"},
        {"utf16le", TextEncoding::Utf16Le, "\xFF\xFE" + Utf16Bytes(u"中文<a>", false)},
        {"utf16be", TextEncoding::Utf16Be, "\xFE\xFF" + Utf16Bytes(u"中文<a>", true)},
        {"utf8", TextEncoding::Utf8, "\xEF\xBB\xBF" + utf8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = DecodeText(row.file, row.encoding);
        ASSERT_TRUE(text.has_value());
        // UTF-8 keeps its mark as the first character; the others drop it.
        EXPECT_EQ(*text, row.encoding == TextEncoding::Utf8 ? "\xEF\xBB\xBF" + utf8 : utf8);
        // The UTF-16 texts lost their mark in decoding, so EncodeText has to write it again; for
        // UTF-8 the mark is still the first character of the text and must not be added twice.
        const auto bytes = EncodeText(*text, row.encoding);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(Hex(*bytes), Hex(row.file));
    }
}

TEST(TemplateText, RefusesBytesThatDoNotDecodeStrictly)
{
    struct Row
    {
        const char* name;
        TextEncoding encoding;
        std::string file;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows: without
    // the break, the "b" after \xD8 would become part of the number. In that row the bytes 00 D8
    // form the high surrogate D800, and the "b" after it is no low surrogate.
    const std::vector<Row> rows = {
        {"gbk lead byte without trail", TextEncoding::Ansi, "ab\xD6"},
        {"gbk invalid trail", TextEncoding::Ansi, "\x81\x20 x"},
        {"gb18030 four-byte form gbk cannot write", TextEncoding::Ansi, "\x81\x30\x81\x30"},
        {"utf16le odd trailing byte", TextEncoding::Utf16Le, "\xFF\xFE" + Utf16Bytes(u"ab", false) + "c"},
        {"utf16be odd trailing byte", TextEncoding::Utf16Be, "\xFE\xFF" + Utf16Bytes(u"ab", true) + "c"},
        {"utf16le unpaired surrogate", TextEncoding::Utf16Le, "\xFF\xFE" + Utf16Bytes(u"a", false) + "\x00\xD8" "b\0"s},
        {"utf8 invalid byte", TextEncoding::Utf8, "\xEF\xBB\xBF" "a\xFF"},
    };
    for (const auto& row : rows)
        EXPECT_FALSE(DecodeText(row.file, row.encoding).has_value()) << row.name;
}

TEST(TemplateText, ReversedMarkSwitchesByteOrderForTheRestOfTheFile)
{
    // Starts little-endian, then a big-endian mark (read as U+FFFE) and big-endian text.
    const std::string file = "\xFF\xFE" + Utf16Bytes(u"ab", false) + "\xFE\xFF" + Utf16Bytes(u"cd", true);
    // Neither mark leaves a character in the text. Without the switch, the bytes 00 63 of "c"
    // would be read as U+6300.
    const auto text = DecodeText(file, TextEncoding::Utf16Le);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "abcd");
}

TEST(TemplateText, UnmappableCharacterIsNotEncoded)
{
    // The four bytes are U+1F600. UTF-16 can write it as the surrogate pair D83D DE00, so the same
    // text succeeds there.
    EXPECT_FALSE(EncodeText("a\xF0\x9F\x98\x80", TextEncoding::Ansi).has_value()); // emoji has no GBK form
    EXPECT_TRUE(EncodeText("a\xF0\x9F\x98\x80", TextEncoding::Utf16Be).has_value());
}

TEST(TemplateText, LineBreaksBecomeCrLfAfterEveryLine)
{
    struct Row
    {
        std::string in, expected;
    };
    // The last line gets its break even when the input has none, while an empty input has no line
    // to end. The 5000-character row shows that a long line comes through whole.
    const std::vector<Row> rows = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\n", "a\r\n"},
        {"a\r\n", "a\r\n"},
        {"a\nb", "a\r\nb\r\n"},
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\rb", "a\rb\r\n"},      // a lone CR is text
        {"a\r\r\nb", "a\r\r\nb\r\n"}, // only the CR right before LF belongs to the break
        {std::string(5000, 'x') + "\ny", std::string(5000, 'x') + "\r\ny\r\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Hex(NormalizeLineBreaks(row.in)), Hex(row.expected)) << "input: " << Hex(row.in);
}

TEST(TemplateText, ReplacesEachPlaceholderOnce)
{
    struct Row
    {
        std::string text, placeholder, replacement, expected;
    };
    // The scan goes from left to right and resumes after each match: in "aaa" the first two
    // letters become "b" and the single "a" left over stays, giving "ba". An empty placeholder,
    // which a plain search would find at every position, leaves the text as it is.
    const std::vector<Row> rows = {
        {"src=\"@D@/a.js\"", "@D@", "/opt/p", "src=\"/opt/p/a.js\""},
        {"@D@@D@x@D@", "@D@", "/q", "/q/qx/q"},
        {"none here", "@D@", "/q", "none here"},
        {"keep @D@", "", "/q", "keep @D@"},
        // A replacement holding the placeholder is not expanded again.
        {"[@D@][@D@]", "@D@", "/x/@D@", "[/x/@D@][/x/@D@]"},
        {"aaa", "aa", "b", "ba"},
        {"\xE4\xB8\xAD@D@", "@D@", "/\xE6\x96\x87", "\xE4\xB8\xAD/\xE6\x96\x87"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ReplacePlaceholder(row.text, row.placeholder, row.replacement), row.expected) << "text: " << row.text;
}
