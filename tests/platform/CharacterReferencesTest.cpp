/*
 * Checks the decoding of HTML character references into UTF-8 with tables of input and expected
 * text. The first test covers the regular forms, the second the old names that are read without a
 * semicolon, and the third the optional second argument that turns no-break spaces into blanks.
 * What cannot be read as a reference is expected back as written.
 */
#include "CharacterReferences.h"

#include <gtest/gtest.h>
#include <string>

using namespace palaver;

TEST(CharacterReferences, ReadsNamedAndNumericReferencesAsBrowsersDo)
{
    // Numbers naming no character (zero, a surrogate, past 10FFFF, or too long for 64 bits) each
    // give U+FFFD, the bytes EF BF BD. In the Windows-1252 range, 150 gives U+2013, the same dash
    // as 8211.
    const struct Row
    {
        const char* name;
        std::string text;
        // Some literals are split because a hex escape takes in all hex digits that follow: "\xA5"
        // directly before "100" would be read as one oversized escape.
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
        {"unknown or unfinished names stay as written", "AT&T &foo; &#; &#x; & ; &eacut; &Euro;", "AT&T &foo; &#; &#x; & ; &eacut; &Euro;"},
        {"names are case-sensitive", "&EACUTE; &Eacute;&eacute; &AMP;", "&EACUTE; \xC3\x89\xC3\xA9 &"},
        {"decoded once: an escaped reference stays a reference", "&amp;lt; &amp;#39;", "&lt; &#39;"},
        {"a long run of letters is no reference", "&abcdefghijklmnopqrstuvwxyz;", "&abcdefghijklmnopqrstuvwxyz;"},
        {"Chinese text around references", "\xE4\xBB\xB7\xE6\xA0\xBC &yen;100 &amp; &euro;90",
         "\xE4\xBB\xB7\xE6\xA0\xBC \xC2\xA5" "100 & \xE2\x82\xAC" "90"},
        {"a trailing ampersand", "x&", "x&"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DecodeCharacterReferences(row.text), row.shown) << "row: " << row.name;
}

TEST(CharacterReferences, LegacyNamesWithoutSemicolonAreReadAsInText)
{
    // Old forum engines write "&amp" and "&nbsp" without their ";"; browsers read the names they
    // always knew that way (the Latin-1 ones and the escaped markup characters), the longest first.
    const struct Row
    {
        const char* name;
        std::string text;
        // With its semicolon "&notin;" is one character; without it only "&not" is known, so "in"
        // stays as text. In the same way "&ampere;" becomes "&" and "ere;".
        std::string shown;
    } rows[] = {
        {"the common ones", "Tom &amp Jerry&nbsp;&copy 2024 &lt;b&gt", "Tom & Jerry\xC2\xA0\xC2\xA9 2024 <b>"},
        {"followed by letters or digits", "&copy2024 &ampx &nbspx &notit", "\xC2\xA9" "2024 &x \xC2\xA0x \xC2\xACit"},
        {"the longest name wins", "&notin; &notin &not; &frac12 &frac14;", "\xE2\x88\x89 \xC2\xACin \xC2\xAC \xC2\xBD \xC2\xBC"},
        {"upper-case forms", "&AMP &COPY &REG &QUOT &LT &GT &Eacute", "& \xC2\xA9 \xC2\xAE \" < > \xC3\x89"},
        {"a known name with an unknown tail keeps the tail", "&ampere; &copyright", "&ere; \xC2\xA9right"},
        {"names that need their semicolon", "&euro &hellip &apos &mdash &eacut", "&euro &hellip &apos &mdash &eacut"},
        {"the semicolon form of an upper-case name", "&AMP;&QUOT;", "&\""},
        {"Chinese right behind", "&nbsp\xE4\xB8\xAD &amp\xE6\x96\x87", "\xC2\xA0\xE4\xB8\xAD &\xE6\x96\x87"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DecodeCharacterReferences(row.text), row.shown) << "row: " << row.name;
}

TEST(CharacterReferences, NoBreakSpacesBecomeBlanksWhenAsked)
{
    // Holds the no-break space as a name, a decimal and a hex number, raw bytes, and a name
    // without semicolon. The "&amp;nbsp;" at the end decodes to the text "&nbsp;", which is not
    // decoded again.
    const std::string text = "a&nbsp;b&#160;c&#xA0;d\xC2\xA0" "e&nbsp" "f&amp;nbsp;";
    // The raw bytes after "d" become a blank too, so the option covers the character itself and
    // not just its references.
    EXPECT_EQ(DecodeCharacterReferences(text, true), "a b c d e f&nbsp;");
    EXPECT_EQ(DecodeCharacterReferences(text), "a\xC2\xA0" "b\xC2\xA0" "c\xC2\xA0" "d\xC2\xA0" "e\xC2\xA0" "f&nbsp;");
}
