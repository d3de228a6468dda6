/*
 * Checks the trimming, case folding and prefix and suffix helpers, with UTF-8 bytes among the
 * inputs that must come through unchanged.
 */
#include "AsciiText.h"

#include <gtest/gtest.h>

using namespace palaver;

TEST(AsciiText, TrimTakesBlanksAndLineEndsOffTheEnds)
{
    EXPECT_EQ(Trim(" \t\r\n "), "");
    EXPECT_EQ(Trim("\t a b \n"), "a b");
    EXPECT_EQ(Trim("\xE4\xB8\xAD "), "\xE4\xB8\xAD");
    EXPECT_EQ(TrimRight("  a \r\n"), "  a");
    EXPECT_EQ(TrimRight(" \t"), "");
}

TEST(AsciiText, CaseHelpersAreAsciiOnly)
{
    EXPECT_EQ(ToLower("AbC\xE4\xB8\xAD"), "abc\xE4\xB8\xAD");
    EXPECT_EQ(ToUpper("abc.htm\xC3\xA9"), "ABC.HTM\xC3\xA9");
    EXPECT_TRUE(EqualsNoCase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(EqualsNoCase("a", "ab"));
    // These bytes are a lower-case and an upper-case accented e.
    EXPECT_FALSE(EqualsNoCase("\xC3\xA9", "\xC3\x89")) << "only ASCII letters fold";
    EXPECT_TRUE(StartsWith("http://x", "http://"));
    // A text shorter than the prefix is simply no match.
    EXPECT_FALSE(StartsWith("ht", "http"));
    EXPECT_TRUE(EndsWith("a.html", ".html"));
    EXPECT_FALSE(EndsWith("l", ".html"));
}
