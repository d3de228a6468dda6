#include "CharacterReferences.h"

#include <gtest/gtest.h>
#include <string>

using namespace palaver;

TEST(CharacterReferences, ReadsNamedAndNumericReferencesAsBrowsersDo)
{
    const struct Row
    {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"the escaped markup characters", "Q&amp;A: &lt;b&gt; &quot;x&quot; &apos;y&apos;", "Q&A: <b> \"x\" 'y'"},
        {"named letters and signs", "caf&eacute; &euro;90 &yen;100 &hellip; &Ntilde;", "caf\xC3\xA9 \xE2\x82\xAC" "90 \xC2\xA5" "100 \xE2\x80\xA6 \xC3\x91"},
        {"the no-break space is the character U+00A0", "a&nbsp;b", "a\xC2\xA0" "b"},
        {"decimal and hexadecimal, either case of x", "O&#39;Neil O&#x27;Neil O&#X27;Neil", "O'Neil O'Neil O'Neil"},
        {"a reference past the BMP", "&#128512;&#x1F600;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"a numeric reference without its semicolon", "&#39s &#x41;", "'s A"},
        {"numbers naming no character", "&#0;&#xD800;&#x110000;&#99999999999999999999;",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"128 to 159 are Windows-1252's characters", "&#150;&#8211;&#x93;", "\xE2\x80\x93\xE2\x80\x93\xE2\x80\x9C"},
        {"unknown or unfinished names stay as written", "AT&T &foo; &amp &copy &#; &#x; & ;", "AT&T &foo; &amp &copy &#; &#x; & ;"},
        {"names are case-sensitive", "&AMP; &Eacute;&eacute;", "&AMP; \xC3\x89\xC3\xA9"},
        {"decoded once: an escaped reference stays a reference", "&amp;lt; &amp;#39;", "&lt; &#39;"},
        {"a long run of letters is no reference", "&abcdefghijklmnopqrstuvwxyz;", "&abcdefghijklmnopqrstuvwxyz;"},
        {"Chinese text around references", "\xE4\xBB\xB7\xE6\xA0\xBC &yen;100 &amp; &euro;90",
         "\xE4\xBB\xB7\xE6\xA0\xBC \xC2\xA5" "100 & \xE2\x82\xAC" "90"},
        {"a trailing ampersand", "x&", "x&"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DecodeCharacterReferences(row.text), row.shown) << "row: " << row.name;
}
