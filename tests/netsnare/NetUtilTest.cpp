/*
 * Checks the text, URL and path helpers against fixed inputs. The conversion and URL tests walk
 * tables and put the row's text or name into each message, so a new case costs one line; the last
 * test calls its helpers directly. The tests share no state and can run in any order.
 */
#include "NetUtil.h"

#include <gtest/gtest.h>

using namespace palaver::netsnare;

TEST(NetUtil, StrictConversionsAsATable)
{
    struct Row
    {
        const char* name;
        std::string utf8;
        bool ok;
    } rows[] = {
        {"empty", "", true},
        {"ascii", "abc/def", true},
        {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", true},
        {"four-byte", "\xF0\x9F\x98\x80", true},
        {"max code point", "\xF4\x8F\xBF\xBF", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three-byte", "\xE0\x80\xAF", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut off at the end", "ab\xE4\xB8", false},
        {"stray continuation", "a\x80", false},
        {"0xFF byte", "\xFF", false},
    };
    for (const auto& row : rows) {
        // Starts non-empty so that output left over from before is noticed: a refused text must
        // clear it, an accepted one must replace it.
        std::u16string wide = u"junk";
        EXPECT_EQ(Utf8ToUtf16(row.utf8, wide), row.ok) << row.name;
        if (!row.ok) {
            EXPECT_TRUE(wide.empty()) << row.name;
            // Only accepted rows make the way back: F0 9F 98 80 becomes a surrogate pair and must
            // return as the same four bytes.
            continue;
        }
        std::string back = "junk";
        EXPECT_TRUE(Utf16ToUtf8(wide, back)) << row.name;
        EXPECT_EQ(back, row.utf8) << row.name;
    }

    // Surrogates are the one way UTF-16 can be malformed, so the rows vary only those. D83D DE00
    // is valid: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    struct WideRow
    {
        const char* name;
        std::u16string text;
        bool ok;
    } wideRows[] = {
        {"pair", std::u16string{0xD83D, 0xDE00}, true},
        {"lone high at the end", std::u16string{u'a', 0xD83D}, false},
        {"lone low", std::u16string{0xDE00, u'a'}, false},
        {"high then non-low", std::u16string{0xD83D, u'a'}, false},
    };
    for (const auto& row : wideRows) {
        std::string out = "junk";
        EXPECT_EQ(Utf16ToUtf8(row.text, out), row.ok) << row.name;
        if (!row.ok) {
            EXPECT_TRUE(out.empty()) << row.name;
        }
    }
}

TEST(NetUtil, UrlSplitAsATable)
{
    struct Row
    {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
    } rows[] = {
        {"http://Pic.Example.COM/a/b.jpg", true, "http", "pic.example.com"},
        {"  \t https://x.org:8443/p?q=1", true, "https", "x.org"},
        {"HTTP://host/", true, "http", "host"},
        {"http://127.0.0.1:5000/img.png", true, "http", "127.0.0.1"},
        {"http://user@host/x", false, "", ""},
        {"http://user:pw@host/x", false, "", ""},
        {"http://host/x?next=a@b", true, "http", "host"},
        {"ftp://host/x", false, "", ""},
        {"no-scheme-at-all", false, "", ""},
        {"http://", false, "", ""},
        {"http://:80/x", false, "", ""},
        {"file:///etc/passwd", false, "", ""},
    };
    for (const auto& row : rows) {
        UrlParts parts;
        EXPECT_EQ(UrlSplit(row.url, parts), row.ok) << row.url;
        // Compared for refused addresses too, whose parts must both stay empty.
        EXPECT_EQ(parts.strScheme, row.scheme) << row.url;
        EXPECT_EQ(parts.strHost, row.host) << row.url;
    }
}

TEST(NetUtil, TextHelpers)
{
    // The lowest int is written as a subtraction because 2147483648 alone does not fit an int.
    EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToText(0), "0");
    std::string t = "aaa";
    EXPECT_EQ(ReplaceAll(t, "a", "aa"), 3u); // the search goes on after each replacement
    EXPECT_EQ(t, "aaaaaa");
    t = "x:y:z";
    EXPECT_EQ(ReplaceAll(t, ":", "-"), 2u);
    EXPECT_EQ(t, "x-y-z");
    // An empty search text counts as no match and leaves the text alone.
    EXPECT_EQ(ReplaceAll(t, "", "q"), 0u);
    EXPECT_TRUE(BeginsWith("image/png", "image/"));
    EXPECT_FALSE(BeginsWith("Image/png", "image/"));
    std::string lower = "AbC\xC3\x89";
    LowercaseAscii(lower);
    EXPECT_EQ(lower, "abc\xC3\x89");
    // The element already there shows that SplitPath appends, and that it returns the new total
    // (4), not the 3 parts it added. Empty parts between slashes are dropped.
    std::vector<std::string> parts{"keep"};
    EXPECT_EQ(SplitPath("//a//b/c/", parts), 4u);
    EXPECT_EQ(parts, (std::vector<std::string>{"keep", "a", "b", "c"}));
    EXPECT_EQ(JoinPath("/x/y", "z.png"), "/x/y/z.png");
}
