#include "Charset.h"

#include <gtest/gtest.h>
#include <string>

using namespace palaver;

TEST(Charset, GbkRoundTripsChineseText)
{
    struct Row
    {
        const char* utf8;
        const char* gbk;
    } rows[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},                        // 中文
        {"\xE5\x9B\x9E\xE5\xA4\x8D\xE6\x88\x90\xE5\x8A\x9F", "\xBB\xD8\xB8\xB4\xB3\xC9\xB9\xA6"}, // 回复成功
        {"a\xE4\xB8\xAD" "b", "a\xD6\xD0" "b"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Utf8ToGbk(row.utf8), row.gbk) << row.utf8;
        EXPECT_EQ(GbkToUtf8(row.gbk), row.utf8) << row.utf8;
        EXPECT_EQ(GbkToUtf8Strict(row.gbk).value_or("<fail>"), row.utf8) << row.utf8;
    }
}

TEST(Charset, UnmappableCharactersBecomeQuestionMarks)
{
    // U+1F600 (emoji) and U+0E01 (Thai) have no GBK form; an ill-formed byte neither.
    EXPECT_EQ(Utf8ToGbk("x\xF0\x9F\x98\x80y\xE0\xB8\x81z"), "x?y?z");
    EXPECT_EQ(Utf8ToGbk("a\xFF" "b"), "a?b");
    EXPECT_FALSE(Utf8ToGbkStrict("x\xF0\x9F\x98\x80y").has_value());
}

TEST(Charset, PageTextKeepsWhatGbkLacksAsCharacterReferences)
{
    const struct Row
    {
        const char* name;
        std::string utf8;
        std::string gbk;
    } rows[] = {
        {"Chinese and ASCII unchanged", "\xE4\xB8\xAD\xE6\x96\x87 ok", "\xD6\xD0\xCE\xC4 ok"},
        {"Latin letters GBK lacks", "na\xC3\xAFve \xC3\x91" "and\xC3\xBA", "na&#239;ve &#209;and\xA8\xB2"}, // GBK holds the pinyin ú
        {"emoji past the BMP", "x\xF0\x9F\x98\x80y", "x&#128512;y"},
        {"bullet, half, no-break space", "\xE2\x80\xA2\xC2\xBD\xC2\xA0.", "&#8226;&#189;&#160;."},
        {"a pinyin letter GBK holds stays a GBK character", "\xC3\xBC", "\xA8\xB9"},
        {"an ill-formed byte is the replacement character", "a\xFF" "b", "a&#65533;b"},
        {"a reference already in the text is left alone", "&#233;&amp;", "&#233;&amp;"},
        {"emoji between Chinese, as a browser sends them", "\xE4\xB8\xAD\xF0\x9F\x98\x80\xE6\x96\x87",
         "\xD6\xD0&#128512;\xCE\xC4"},
        // The euro sign has GBK bytes (0x80) that do not read back as itself.
        {"a character whose GBK bytes read back as another", "\xE2\x82\xAC", "&#8364;"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Utf8ToGbkWithReferences(row.utf8), row.gbk) << "row: " << row.name;
    // A long text is converted whole, every character in its place.
    std::string text;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        text += "\xE9\xA1\xB6\xF0\x9F\x98\x80";
        expected += "\xB6\xA5&#128512;";
    }
    EXPECT_EQ(Utf8ToGbkWithReferences(text), expected);
}

TEST(Charset, UndecodableGbkIsReplacedOrRefused)
{
    // 0xFF is no lead byte; a lead byte at the very end is cut off.
    EXPECT_EQ(GbkToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(GbkToUtf8("ab\xD6"), "ab\xEF\xBF\xBD");
    EXPECT_FALSE(GbkToUtf8Strict("a\xFF" "b").has_value());
    EXPECT_FALSE(GbkToUtf8Strict("ab\xD6").has_value());
}

TEST(Charset, GbkByte0x80IsTheEuroSign)
{
    // Code page 936 and the browsers read the single byte 0x80 as the euro sign; inside a
    // two-byte character it is that character's second byte.
    const struct Row
    {
        const char* name;
        std::string gbk;
        std::string utf8;
    } rows[] = {
        {"alone", "\x80", "\xE2\x82\xAC"},
        {"between ASCII and Chinese", "a\x80" "9 \xD6\xD0\x80\xCE\xC4", "a\xE2\x82\xAC" "9 \xE4\xB8\xAD\xE2\x82\xAC\xE6\x96\x87"},
        {"twice, at the end", "\x80\x80", "\xE2\x82\xAC\xE2\x82\xAC"},
        {"the second byte of a character", "\x81\x80", "\xE4\xBA\x90"}, // U+4E90
    };
    for (const Row& row : rows) {
        EXPECT_EQ(GbkToUtf8(row.gbk), row.utf8) << "row: " << row.name;
        EXPECT_EQ(GbkToUtf8Strict(row.gbk).value_or("<fail>"), row.utf8) << "row: " << row.name;
    }
    // Written as GBK the euro sign is 0x80 again; where the text must read back in any reader (a
    // page, the settings) it stays a reference.
    EXPECT_EQ(Utf8ToGbk("\xE2\x82\xAC"), "\x80");
    EXPECT_EQ(Utf8ToGbkWithReferences("\xE2\x82\xAC"), "&#8364;");
}

TEST(Charset, Utf8Validation)
{
    struct Row
    {
        std::string text;
        bool valid;
    } rows[] = {
        {"", true},
        {"\xE4\xB8\xAD", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},         // overlong "/"
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xE4\xB8", false},         // cut off
        {"\x80", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsValidUtf8(row.text), row.valid) << "row: " << ::testing::PrintToString(row.text);
    EXPECT_EQ(SanitizeUtf8("a\x80" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Charset, Utf16Conversions)
{
    EXPECT_EQ(Utf16ToUtf8Strict(u"\u4E2D\U0001F600").value(), "\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16Strict("\xE4\xB8\xAD\xF0\x9F\x98\x80").value(), u"\u4E2D\U0001F600");
    const char16_t lone[] = {u'a', static_cast<char16_t>(0xD800), u'b', 0};
    EXPECT_FALSE(Utf16ToUtf8Strict(lone).has_value());
    EXPECT_FALSE(Utf8ToUtf16Strict("\xFF").has_value());
}
