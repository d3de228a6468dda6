/*
 * Checks how a downloaded board list page becomes topic rows and the path of the next page. A page
 * is decoded to UTF-8, a site rule's pattern cuts it into rows, and a date completer fills in what
 * the list leaves out of its dates. That completer works on a caller's string holding the previous
 * page's date, so texts must go in page order, and the string carries the result on to the next
 * page. Paging rules then build the next path from a number or from a link in the page. Most tests
 * run a table of named rows and put the row's name into the failure text.
 */
#include "TopicListRules.h"

#include "Charset.h"
#include "TopicList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace palaver;

namespace {

// The fixed start-up day for the whole file, so results don't depend on the clock. Month 03 is the
// dividing line: "5-3" lies after it and becomes 2009-05-03, while "3-1" does not and becomes
// 2010-03-01.
const StartupDate kToday = StartupDate::FromIsoDate("2010-03-15");

// ---------------------------------------------------------------------------------------------
// Date completion: a page of date texts, the previous-date text before it -> completed texts and
// the previous-date text after it.

struct DateCase
{
    const char* name;
    std::string previous;
    // Texts of one page from top to bottom. The order matters, because a completed text influences
    // the ones after it.
    std::vector<std::string> input;
    std::vector<std::string> expected;
    // What the caller's string must hold afterwards. It is not always the last completed text:
    // after one minute seen twice it still holds second 59, though the last row got 58.
    std::string previousAfter;
};

// Missing parts are filled from the previous date first and from the start-up day otherwise. With
// "2009-12-30 23:59:59" before it, "3-1" becomes 2009-03-01; with nothing before it, the same text
// becomes 2010-03-01. A missing time reads 23:59, missing seconds start at 59 and count down on
// repeats, so rows of one day keep their list order when sorted as text. A text that brings its
// own seconds is not counted down, and alone it leaves the previous date empty.
const DateCase kDateCases[] = {
    {"month after the start-up month is last year", "", {"5-3 12:07"}, {"2009-05-03 12:07:59"}, "2009-05-03 12:07:59"},
    {"month before or at the start-up month is this year", "", {"3-1"}, {"2010-03-01 23:59:59"}, "2010-03-01 23:59:59"},
    {"two-digit year, one date twice", "", {"09-5-3", "09-5-3"}, {"2009-05-03 23:59:59", "2009-05-03 23:59:58"}, "2009-05-03 23:59:58"},
    {"one minute twice counts seconds down", "", {"2010-01-02 8:05", "2010-01-02 8:05"},
     {"2010-01-02 08:05:59", "2010-01-02 08:05:58"}, "2010-01-02 08:05:59"},
    {"a time alone is today", "", {"12:30"}, {"2010-03-15 12:30:59"}, "2010-03-15 12:30:59"},
    {"one-digit minute and seconds are padded", "", {"2010-1-2 3:04:5", "12-25 9:5"},
     {"2010-01-02 03:04:05", "2009-12-25 09:05:59"}, "2009-12-25 09:05:59"},
    {"the year found on the page carries over", "", {"1-2", "12-30"}, {"2010-01-02 23:59:59", "2009-12-30 23:59:59"},
     "2009-12-30 23:59:59"},
    {"a new date starts again at 23:59:59", "", {"2010-03-14", "2010-03-14", "2010-03-13"},
     {"2010-03-14 23:59:59", "2010-03-14 23:59:58", "2010-03-13 23:59:59"}, "2010-03-13 23:59:59"},
    {"the previous page's date continues", "2010-03-14 10:00:59", {"2010-03-14"}, {"2010-03-14 10:00:58"},
     "2010-03-14 10:00:58"},
    {"the previous page's minute continues", "2010-03-14 10:00:59", {"2010-03-14 10:00"}, {"2010-03-14 10:00:58"},
     "2010-03-14 10:00:59"},
    {"the previous page's year carries over", "2009-12-30 23:59:59", {"3-1"}, {"2009-03-01 23:59:59"},
     "2009-03-01 23:59:59"},
    {"a text of other characters is kept whole", "", {"yesterday", "3-1"}, {"yesterday", "2010-03-01 23:59:59"},
     "2010-03-01 23:59:59"},
    {"a dash-less date of digits is today's", "", {"0314"}, {"2010-03-15 0314 23:59:59"}, "2010-03-15 0314 23:59:59"},
    {"seconds already present are kept", "", {"2010-03-14 10:00:05"}, {"2010-03-14 10:00:05"}, ""},
};

TEST(TopicDateCompletion, CompletesEachPageOfDatesInOrder)
{
    for (const DateCase& c : kDateCases) {
        // A copy, because the completer writes into the string it is given and the table is const.
        std::string previous = c.previous;
        TopicDateCompleter dates(kToday, previous);
        std::vector<std::string> got;
        for (const std::string& text : c.input)
            got.push_back(dates.Complete(text));
        EXPECT_EQ(got, c.expected) << "row: " << c.name;
        // Read while the completer is still alive, so the carried date must be up to date after
        // the last Complete call and not just after destruction.
        EXPECT_EQ(previous, c.previousAfter) << "row: " << c.name;
    }
}

// Cells that are not plain digits and separators stay as captured, so every completed text is
// well-formed UTF-8; a previous page's date of another form starts the page afresh.
TEST(TopicDateCompletion, TextsOfOtherCharactersStayWholeAndValid)
{
    // Several of these texts have multi-byte characters where digits are expected. In
    // "0\xEF\xBF\xBD-1" the part before the dash is four bytes long, so padding or cutting it by
    // bytes as if it were a two-digit year would split the character. The last two rows start from
    // an unusable previous date: "3-1 10:00" then takes its year, 2010, from the start-up day.
    const struct
    {
        const char* name;
        std::string previous;
        std::string input;
        std::string expected;
    } rows[] = {
        {"a word before the day", "", "今天-16 05:21", "今天-16 05:21"},
        {"a letter and a word as the month", "", "a今-1", "a今-1"},
        {"a replacement character inside a two-digit year", "", "0\xEF\xBF\xBD-1", "0\xEF\xBF\xBD-1"},
        {"a word as the time", "", "3-1 今天", "3-1 今天"},
        {"a previous date that began with a word", "今天-16 05:21:59", "3-1 10:00", "2010-03-01 10:00:59"},
        {"a previous date that was a word alone", "今天", "2010-03-14", "2010-03-14 23:59:59"},
    };
    for (const auto& row : rows) {
        std::string previous = row.previous;
        TopicDateCompleter dates(kToday, previous);
        const std::string got = dates.Complete(row.input);
        EXPECT_EQ(got, row.expected) << "row: " << row.name;
        EXPECT_TRUE(IsValidUtf8(got)) << "row: " << row.name;
        // The carried date is checked as well as the result, since a broken character in it would
        // reach the next page's dates.
        EXPECT_TRUE(IsValidUtf8(previous)) << "row: " << row.name;
    }
}

// A bare day repeated 200 times outruns the 60 seconds of one minute: row 0 gets 23:59:59, so from
// the 61st row on, the seconds alone can't make a smaller value. The texts must go on sorting
// strictly downwards even then.
TEST(TopicDateCompletion, SecondsRunDownAcrossManyRowsOfOneDate)
{
    std::string previous;
    TopicDateCompleter dates(kToday, previous);
    std::string last;
    // Sorts above a text starting with "2010", so the first comparison passes without a special
    // case.
    std::string before = "9999";
    for (int i = 0; i < 200; ++i) {
        last = dates.Complete("2010-03-14");
        // Plain string comparison, which matches time order as long as the parts have a fixed
        // width. The assertion ends the test at the first bad row, as later rows are compared with
        // it.
        ASSERT_LT(last, before) << "row " << i << " does not sort below the one above it";
        before = last;
    }
    // 19 characters is the length of "2010-03-14 23:59:59", so counting down must not have widened
    // or shortened the text.
    EXPECT_EQ(last.size(), 19u);
}

TEST(TopicDateCompletion, StartupDateFromSettingsForm)
{
    // January shows that the previous year comes from the year part alone, and that the month
    // keeps its leading zero. A date with slashes is not accepted and leaves strToday empty.
    const StartupDate d = StartupDate::FromIsoDate("2011-01-09");
    EXPECT_EQ(d.strCurrentYear, "2011");
    EXPECT_EQ(d.strPreviousYear, "2010");
    EXPECT_EQ(d.strCurrentMonth, "01");
    EXPECT_EQ(StartupDate::FromIsoDate("2011/01/09").strToday, "");
}

// ---------------------------------------------------------------------------------------------
// Row cutting: (page, site rule) -> rows.

struct RowExpect
{
    // The order here is also the numbering that a rule's class digits use: 0 is Title, 1 Url, 2
    // Author, 3 ReplyCount, 4 ReadCount and 5 Datetime.
    std::string Title, Url, Author, ReplyCount, ReadCount, Datetime;
};

struct CutCase
{
    const char* name;
    std::string page;
    // Given as pattern, class number, site role and the path of the list page, which
    // folder-relative links are joined to.
    TopicRowRule rule;
    CutResult result;
    // Stays empty for NoMatch and BadPattern, where no row may be delivered.
    std::vector<RowExpect> rows;
};

// The two rows differ in tag case, and the second title has a line break inside it. One lower-case
// pattern has to find both, so matching must ignore case and "." must match a line end.
const std::string kTwoRowPage =
    "<TABLE><TR><TD><A HREF=\"t/1.html\">First <b>topic</b>&nbsp;</A></TD><TD>alice</TD><TD>3</TD><TD>40</TD>"
    "<TD>2010-03-14 9:05</TD></TR>\n"
    "<tr><td><a href=\"t/2.html\">Second\ntopic</a></td><td>bob</td><td>0</td><td>7</td><td>2010-03-14 9:05</td></tr>";

// Captures link, title, author, replies, reads and date in that order. The link comes before the
// title, which is why its class starts with 10 and not 01.
const std::string kRowPattern =
    R"re(<tr><td><a href="([^"]+)">(.*?)</a></td><td>([^<]*)</td><td>(\d+)</td><td>(\d+)</td><td>([^<]*)</td></tr>)re";

// Rows whose reply count, date and author are each sometimes left out.
const std::string kOptionalPage = "<p><a href=\"t/1\">One</a> [5] <i>2010-03-14 9:05</i> by ann</p>\n"
                                  "<p><a href=\"t/2\">Two</a></p>\n"
                                  "<p><a href=\"t/3\">Three &amp Co</a> <i>3-14</i></p>";

// Digit k of the class names the field that group k fills. With 102345, group 1 goes to field 1
// (Url) and group 2 to field 0 (Title). In 103524 the third group is the reply count, the fourth
// the date and the fifth the author. A group that is missing writes a default, 999999 for the two
// counts and empty text for the rest. With 210000, group 3 puts "40" into Title, then the missing
// groups 4 to 6 also point to field 0 and empty it again. Tags are stripped from Title but not
// from Url.
const CutCase kCutCases[] = {
    {"six groups, mapped by class 102345, case and line ends ignored", kTwoRowPage,
     {kRowPattern, 102345, SiteRole::None, "/b/list.html"}, CutResult::Rows,
     {{"First topic ", "t/1.html", "alice", "3", "40", "2010-03-14 09:05:59"},
      {"Second\ntopic", "t/2.html", "bob", "0", "7", "2010-03-14 09:05:58"}}},
    {"class 12345 with five groups leaves DateTime empty", kTwoRowPage,
     {R"re(<tr><td><a href="([^"]+)">(.*?)</a></td><td>([^<]*)</td><td>(\d+)</td><td>(\d+)</td>)re", 12345,
      SiteRole::None, "/b/list.html"},
     CutResult::Rows,
     {{"t/1.html", "First <b>topic</b>&nbsp;", "alice", "3", "40", ""}, {"t/2.html", "Second\ntopic", "bob", "0", "7", ""}}},
    {"missing count groups read 999999", kTwoRowPage,
     {R"re(<a href="([^"]+)">(.*?)</a></td><td>([^<]*)</td>)re", 102345, SiteRole::None, "/b/list.html"}, CutResult::Rows,
     {{"First topic ", "t/1.html", "alice", "999999", "999999", ""},
      {"Second\ntopic", "t/2.html", "bob", "999999", "999999", ""}}},
    {"defaults of missing groups overwrite present ones (class 210000)", kTwoRowPage,
     {R"(<td>([a-z]+)</td><td>(\d)</td><td>(\d+)</td>)", 210000, SiteRole::None, "/b/list.html"}, CutResult::Rows,
     {{"", "3", "alice", "", "", ""}, {"", "0", "bob", "", "", ""}}},
    {"links relative to the board's folder", kTwoRowPage,
     {kRowPattern, 102345, SiteRole::FolderRelative, "/forum/b/list.html"}, CutResult::Rows,
     {{"First topic ", "/forum/b/t/1.html", "alice", "3", "40", "2010-03-14 09:05:59"},
      {"Second\ntopic", "/forum/b/t/2.html", "bob", "0", "7", "2010-03-14 09:05:58"}}},
    {"links lacking the leading slash", kTwoRowPage, {kRowPattern, 102345, SiteRole::LeadingSlash, "/b/list.html"},
     CutResult::Rows,
     {{"First topic ", "/t/1.html", "alice", "3", "40", "2010-03-14 09:05:59"},
      {"Second\ntopic", "/t/2.html", "bob", "0", "7", "2010-03-14 09:05:58"}}},
    // Captures of optional parts "(...)?" that took no part in a match count as missing ones.
    {"optional captures left out read as missing", kOptionalPage,
     {R"re(<p><a href="([^"]+)">(.*?)</a>(?: \[(\d+)\])?(?: <i>([^<]+)</i>)?(?: by ([a-z]+))?</p>)re", 103524,
      SiteRole::LeadingSlash, "/b/list.html"},
     CutResult::Rows,
     {{"One", "/t/1", "ann", "5", "999999", "2010-03-14 09:05:59"},
      {"Two", "/t/2", "", "999999", "999999", ""},
      {"Three & Co", "/t/3", "", "999999", "999999", "2010-03-14 23:59:59"}}},
    {"an optional link left out is no path", "<p>x</p>",
     {R"re(<p>(?:<a href="([^"]+)">)?([a-z]+)</p>)re", 102345, SiteRole::LeadingSlash, "/b/list.html"}, CutResult::Rows,
     {{"x", "", "", "999999", "999999", ""}}},
    {"an empty capture that took part is kept as captured", "<p><a href=\"t/4\"></a> []</p>",
     {R"re(<p><a href="([^"]+)">(.*?)</a> \[(\d*)\]</p>)re", 103245, SiteRole::None, "/b/list.html"}, CutResult::Rows,
     {{"", "t/4", "", "", "999999", ""}}},
    {"pattern that finds nothing", "<html>login first</html>", {kRowPattern, 102345, SiteRole::None, "/b"},
     CutResult::NoMatch, {}},
    {"pattern that does not compile", kTwoRowPage, {"(<tr", 102345, SiteRole::None, "/b"}, CutResult::BadPattern, {}},
    {"empty pattern", kTwoRowPage, {"", 102345, SiteRole::None, "/b"}, CutResult::BadPattern, {}},
};

TEST(TopicRowCutting, CutsRowsBySiteRule)
{
    for (const CutCase& c : kCutCases) {
        std::string previous;
        // One completer serves all rows of a page, which is how two rows dated 9:05 come out with
        // seconds 59 and 58. A new one per case keeps dates from leaking between cases.
        TopicDateCompleter dates(kToday, previous);
        std::vector<TopicInfo> rows;
        std::string error;
        EXPECT_EQ(CutTopicRows(c.rule, c.page, dates, rows, &error), c.result) << "row: " << c.name;
        // Must stop the test on a mismatch, because the loop below indexes both vectors with one
        // counter.
        ASSERT_EQ(rows.size(), c.rows.size()) << "row: " << c.name;
        for (size_t i = 0; i < rows.size(); ++i) {
            const RowExpect& e = c.rows[i];
            const TopicInfo& t = rows[i];
            EXPECT_EQ(t.Title, e.Title) << "row: " << c.name << " #" << i;
            EXPECT_EQ(t.Url, e.Url) << "row: " << c.name << " #" << i;
            EXPECT_EQ(t.Author, e.Author) << "row: " << c.name << " #" << i;
            EXPECT_EQ(t.ReplyCount, e.ReplyCount) << "row: " << c.name << " #" << i;
            EXPECT_EQ(t.ReadCount, e.ReadCount) << "row: " << c.name << " #" << i;
            EXPECT_EQ(t.Datetime, e.Datetime) << "row: " << c.name << " #" << i;
            EXPECT_EQ(t.ReadFlag, 0);
            EXPECT_EQ(t.CareFlag, 0);
        }
        // A pattern that can't be used must also leave a message for the caller. An empty pattern
        // counts as such, although a regex engine would accept it.
        if (c.result == CutResult::BadPattern) {
            EXPECT_FALSE(error.empty()) << "row: " << c.name;
        }
    }
}

TEST(TopicRowCutting, ClassDigitsReadWithLeadingZeros)
{
    // Digit 1 is the leftmost of six, so 12345 is read as 012345 and its first digit is 0. A
    // negative class reads as all zeros, which keeps every digit usable as a number.
    const struct { int nClass; int digits[6]; } cases[] = {
        {12345, {0, 1, 2, 3, 4, 5}}, {210000, {2, 1, 0, 0, 0, 0}}, {987654, {9, 8, 7, 6, 5, 4}}, {0, {0, 0, 0, 0, 0, 0}},
        {-5, {0, 0, 0, 0, 0, 0}}};
    for (const auto& c : cases)
        for (int k = 1; k <= 6; ++k)
            EXPECT_EQ(ClassDigit(c.nClass, k), c.digits[k - 1]) << "class " << c.nClass << " digit " << k;
}

TEST(TopicRowCutting, ChineseGbkPageCutsAsUtf8)
{
    // Built as UTF-8 and converted, so the bytes are those a GBK server sends while the source
    // file stays UTF-8.
    const std::string page = Utf8ToGbk(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\"></head>"
        "<li><a href=\"/t/9\">今天天气很好</a> 作者:张三</li></html>");
    ASSERT_FALSE(ListPageIsUtf8(page));
    // Decoding has to come before cutting: the pattern contains UTF-8 Chinese text, which would
    // not match the raw GBK bytes.
    const std::string text = DecodeListPage(page);
    std::string previous;
    TopicDateCompleter dates(kToday, previous);
    std::vector<TopicInfo> rows;
    // The pattern has three groups for a six-digit class, and the error argument is left out, so
    // callers who don't need the message can omit it.
    ASSERT_EQ(CutTopicRows({R"re(<a href="([^"]+)">([^<]+)</a> 作者:([^<]+)<)re", 102345, SiteRole::None, "/b"}, text, dates, rows),
              CutResult::Rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Url, "/t/9");
    EXPECT_EQ(rows[0].Title, "今天天气很好");
    EXPECT_EQ(rows[0].Author, "张三");
}

// ---------------------------------------------------------------------------------------------
// Page character set

TEST(ListPageCharset, ReadsTheDeclaration)
{
    // The last row puts "utf-8" 200 spaces behind a gbk declaration. The answer has to come from
    // the declared value, not from finding the word somewhere in the page.
    const struct { const char* name; std::string page; bool utf8; } cases[] = {
        {"http-equiv utf-8", R"(<meta http-equiv="Content-Type" content="text/html; charset=utf-8">)", true},
        {"upper-case attribute", R"(<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=utf-8">)", true},
        {"upper-case UTF-8", R"(<meta http-equiv="Content-Type" content="text/html; charset=UTF-8">)", true},
        {"short meta charset", R"(<meta charset="utf-8">)", true},
        {"gb2312", R"(<meta http-equiv="Content-Type" content="text/html; charset=gb2312">)", false},
        {"no declaration", "<html><body>x</body></html>", false},
        {"utf-8 far behind the declaration",
         R"(<meta http-equiv="Content-Type" content="text/html; charset=gbk">)" + std::string(200, ' ') + "utf-8", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListPageIsUtf8(c.page), c.utf8) << "row: " << c.name;
}

TEST(ListPageCharset, ReadsTheCharsetAsABrowserDoes)
{
    const std::string utf8Text = "<p>中文</p>";
    // The HTTP header wins over the page's own declaration, but only if it names a charset:
    // "text/html" alone leaves the decision to the meta tag. A declaration inside an HTML comment
    // doesn't count.
    const struct { const char* name; std::string page; std::string header; bool utf8; } cases[] = {
        {"charset only in the HTTP header", utf8Text, "text/html; charset=utf-8", true},
        {"the header over the page's meta", R"(<meta charset="utf-8">)", "text/html; charset=GBK", false},
        {"http-equiv in single quotes", "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>", "", true},
        {"the label utf8", R"(<meta charset="utf8">)", "", true},
        {"charset after a name attribute", "<meta name=\"x\" charset=utf-8>", "", true},
        {"a header without charset leaves the meta", R"(<meta charset="utf-8">)", "text/html", true},
        {"a byte order mark", "\xEF\xBB\xBF" + utf8Text, "", true},
        {"a comment hides a declaration", "<!-- <meta charset=utf-8> -->", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListPageIsUtf8(c.page, c.header), c.utf8) << "row: " << c.name;

    // The page has no declaration, so without the header it would be decoded as GBK and garbled.
    EXPECT_EQ(DecodeListPage(utf8Text, "text/html; charset=utf-8"), utf8Text);
    // The byte order mark is removed, so it can't end up in front of the first captured text.
    EXPECT_EQ(DecodeListPage("\xEF\xBB\xBF" + utf8Text), utf8Text);
    // Byte 0x80 is read as the euro sign, as browsers do for GBK. The literal is split after \x80
    // because a hex escape would otherwise take the digits 9 and 0 into itself.
    EXPECT_EQ(DecodeListPage(Utf8ToGbk("价格") + "\x80" "90", "text/html; charset=gbk"), "价格€90");
}

TEST(ListPageCharset, DecodesGbkAndKeepsUtf8)
{
    const std::string utf8 = R"(<meta charset="utf-8">中文)";
    EXPECT_EQ(DecodeListPage(utf8), utf8);
    // With neither a header nor a declaration, the page is taken as GBK.
    EXPECT_EQ(DecodeListPage(Utf8ToGbk("<p>中文</p>")), "<p>中文</p>");
    // Ill-formed bytes in a page that says UTF-8 cannot break the matcher.
    EXPECT_TRUE(IsValidUtf8(DecodeListPage(std::string(R"(<meta charset="utf-8">)") + "\xff\xfe")));
}

// ---------------------------------------------------------------------------------------------
// Tags, replacements

TEST(TopicText, StripsTagsReadsReferencesAndReplacesCaseless)
{
    // Tags are removed first and references are read afterwards, in a single pass. That is why
    // "&lt;b&gt;" ends as a visible "<b>", "&am<b></b>p;" becomes "&", and "&amp;nbsp;" becomes
    // "&nbsp;" and no space. A "<" runs to the next ">", so in "a < b <i>c" the whole of "< b <i>"
    // goes, while the final "<e" has no end and stays. No-break spaces become plain ones.
    const struct { const char* name; std::string text; std::string shown; } cases[] = {
        {"tags go, references are read", "<b>Hot</b>&nbsp;news &amp; <i class=\"x\">more</i>", "Hot news & more"},
        {"escaped markup stays text", "Q&amp;A: caf&eacute; &lt;b&gt;", "Q&A: caf\xC3\xA9 <b>"},
        {"escaped tags are not removed", "&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
        {"numeric references", "Dave O&#x27;Neil &#39;&#128512;", "Dave O'Neil '\xF0\x9F\x98\x80"},
        {"Chinese with currency signs", "价格 &yen;100 &amp; &euro;90", "价格 \xC2\xA5" "100 & \xE2\x82\xAC" "90"},
        {"a literal no-break space is a space too", "a\xC2\xA0" "b&#160;c", "a b c"},
        {"an unknown name stays", "AT&T &foo;", "AT&T &foo;"},
        {"no-break spaces and ampersands mixed", "&nbsp;&amp;&nbsp;&nbsp;x&amp;&amp;nbsp;", " &  x&&nbsp;"},
        {"names written without their semicolon", "Tom &amp Jerry&nbsp&copy 2024", "Tom & Jerry \xC2\xA9 2024"},
        {"a reference split by a tag is read once the tag is gone", "&am<b></b>p;", "&"},
        {"a \"<\" without its \">\" stays text", "a < b <i>c</i> d <e", "a c d <e"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        StripHtmlTags(text);
        EXPECT_EQ(text, c.shown) << "row: " << c.name;
    }

    // A long title is read whole, every reference in its place.
    std::string text;
    std::string shown;
    // Builds about 1.7 MB of input, 17 bytes a round, mixing named references, an unclosed tag and
    // a literal no-break space. Each round must shrink to the four bytes " x& ".
    for (int i = 0; i < 100000; ++i) {
        text += "&nbsp;x&amp;<b>\xC2\xA0";
        shown += " x& ";
    }
    StripHtmlTags(text);
    // Compared inside EXPECT_TRUE so that a failure prints 80 bytes and not two huge strings.
    EXPECT_TRUE(text == shown) << text.substr(0, 80);

    // The "." after the tag has to match the line end, and the tag is found in either case. The
    // return value is the number of replacements; an empty or uncompilable pattern gives 0 and
    // leaves the text untouched.
    std::string body = "a<BR>\nb<br>\nc";
    EXPECT_EQ(RegexReplaceAll("<br>.", "|", body), 2);
    EXPECT_EQ(body, "a|b|c");
    EXPECT_EQ(RegexReplaceAll("", "x", body), 0);
    EXPECT_EQ(RegexReplaceAll("(", "x", body), 0);
    EXPECT_EQ(body, "a|b|c");
}

// ---------------------------------------------------------------------------------------------
// Next page paths

struct PageCase
{
    const char* name;
    PagingRule rule;
    std::string pageText;
    // The page number to build. Type 0 writes it into the path; type 1 uses it only where the link
    // has "&page=".
    int nextPage;
    // The path argument is input and output. For type 0 the old value doesn't matter, since the
    // path is built from the rule's own list path: the GBK row starts from an empty one.
    std::string pathBefore;
    bool ok;
    std::string pathAfter;
};

// Type 0 puts separator and number before the extension, or at the end when the path has a query,
// and fails without a dot. Type 1 takes the link its pattern captures. A link with "&page=2" and
// next page 3 gives "&page=3", so the number asked for beats the one in the link. A "?pn=" link
// replaces the path from its own "?pn=" on: "/f?pn=0" becomes "/f?pn=50". A missing link or a bad
// pattern still returns true with the path unchanged, so true alone doesn't mean there is a next
// page.
const PageCase kPageCases[] = {
    {"type 0 before the extension", {0, "_", "/board/list.html"}, "", 2, "/board/list.html", true, "/board/list_2.html"},
    {"type 0 after a query", {0, "&page=", "/forumdisplay.php?fid=3"}, "", 3, "/forumdisplay.php?fid=3", true,
     "/forumdisplay.php?fid=3&page=3"},
    {"type 0 without a dot fails", {0, "_", "/board/list"}, "", 2, "/board/list", false, "/board/list"},
    {"type 0 path goes out in GBK", {0, "_", "/版块/list.html"}, "", 2, "", true, Utf8ToGbk("/版块/list_2.html")},
    {"type 1 link with &page=", {1, R"re(<a href="([^"]+)">下一页</a>)re", "/list.asp?id=1"},
     R"(<A HREF="/list.asp?id=1&page=2">下一页</A>)", 3, "/list.asp?id=1", true, "/list.asp?id=1&page=3"},
    {"type 1 link without &page=", {1, R"re(<a href="([^"]+)">next</a>)re", "/b/1.html"}, R"(<a href="/b/list_2.html">next</a>)",
     2, "/b/1.html", true, "/b/list_2.html"},
    {"type 1 ?pn= replaces the tail", {1, R"re(<a href="([^"]+)">next</a>)re", "/f"}, R"(<a href="?pn=50">next</a>)", 2,
     "/f?pn=0", true, "/f?pn=50"},
    {"type 1 ?pn= appended", {1, R"re(<a href="([^"]+)">next</a>)re", "/f"}, R"(<a href="?pn=50">next</a>)", 2, "/f", true,
     "/f?pn=50"},
    {"type 1 no link keeps the path", {1, R"re(<a href="([^"]+)">next</a>)re", "/f"}, "<p>last page</p>", 2, "/f", true, "/f"},
    {"type 1 bad pattern keeps the path", {1, "(", "/f"}, "<p/>", 2, "/f", true, "/f"},
    {"other types keep the path", {2, "x", "/f"}, "", 2, "/f?a", true, "/f?a"},
};

TEST(NextPagePath, BuildsEveryPagingType)
{
    for (const PageCase& c : kPageCases) {
        std::string path = c.pathBefore;
        EXPECT_EQ(BuildNextPagePath(c.rule, c.pageText, c.nextPage, path), c.ok) << "row: " << c.name;
        // Also checked for the failing row, where the path must be left as it was.
        EXPECT_EQ(path, c.pathAfter) << "row: " << c.name;
    }
}

// Next links read as a browser reads them on the list page they were found on.
TEST(NextPagePath, RelativeLinksAreReadAgainstTheListPage)
{
    struct Case
    {
        const char* name;
        std::string pathBefore;
        std::string href;
        std::string pathAfter;
    };
    // The address has a port and a folder. The folder "/lists" must not appear in results, because
    // links are resolved against the list page's path; the scheme is used for links such as
    // "//mirror.example/a/c.html".
    const std::string site = "http://forum.example:8080/lists";
    // In the row with references, "&amp;page=2" must be decoded before "&page=" can be recognised,
    // and then the 2 becomes the requested 5. "?page=2" has no "&page=" and keeps its own number.
    // A link to another server yields a whole address, and a relative link found there stays on
    // that server.
    const Case cases[] = {
        {"query alone", "/archive/list/devel@x/latest", "?page=2", "/archive/list/devel@x/latest?page=2"},
        {"query alone replaces the query", "/archive/list/devel@x/latest?page=2", "?page=3",
         "/archive/list/devel@x/latest?page=3"},
        {"file in the page's folder", "/arc/dev/maillist.html", "mail2.html", "/arc/dev/mail2.html"},
        {"dot segments", "/arc/dev/maillist.html", "../old/./list.html", "/arc/old/list.html"},
        {"references decoded", "/list.php?fid=3", "list.php?fid=3&amp;order=new&amp;page=2",
         "/list.php?fid=3&order=new&page=5"},
        {"fragment dropped", "/arc/dev/maillist.html", "mail2.html#top", "/arc/dev/mail2.html"},
        {"path from the root as it is", "/arc/dev/maillist.html", "/arc/dev/mail2.html", "/arc/dev/mail2.html"},
        {"whole address of the site", "/a/b.html", "http://forum.example:8080/a/c.html",
         "http://forum.example:8080/a/c.html"},
        {"another server", "/a/b.html", "//mirror.example/a/c.html", "http://mirror.example/a/c.html"},
        {"page on another server", "http://mirror.example/a/b.html", "c.html", "http://mirror.example/a/c.html"},
        {"?pn= rule kept", "/f?pn=0", "?pn=50", "/f?pn=50"},
    };
    for (const Case& c : cases) {
        // The fourth member, the site address, turns on resolving against the list page. The table
        // above leaves it empty.
        const PagingRule rule{1, R"re(<a class="next" href="([^"]+)">)re", "/", site};
        std::string path = Utf8ToGbk(c.pathBefore);
        EXPECT_TRUE(BuildNextPagePath(rule, "<a class=\"next\" href=\"" + c.href + "\">", 5, path)) << "row: " << c.name;
        EXPECT_EQ(path, c.pathAfter) << "row: " << c.name;
    }

    // Path bytes of a GBK site go out percent-encoded, as a browser sends them.
    EXPECT_EQ(ResolvePageLink(site, "/arc/a.html", Utf8ToGbk("中.html")), "/arc/%d6%d0.html");
    // A site whose role gives its page links a folder of its own keeps them as captured.
    const PagingRule own{1, R"re(href="([^"]+)")re", "/", ""};
    // With an empty site address the captured "mail2.html" isn't joined to "/arc/dev/". It has to
    // stay bare so that FixPagePath can put "/bbs/" in front of it.
    std::string path = "/arc/dev/maillist.html";
    ASSERT_TRUE(BuildNextPagePath(own, R"(href="mail2.html")", 2, path));
    EXPECT_EQ(FixPagePath(SiteRole::BbsFolder, path), "/bbs/mail2.html");
    EXPECT_TRUE(RoleFixesPagePaths(SiteRole::BbsFolder));
    EXPECT_FALSE(RoleFixesPagePaths(SiteRole::FolderRelative));
    EXPECT_FALSE(RoleFixesPagePaths(SiteRole::None));
}

TEST(NextPagePath, SiteFixesOfPagePaths)
{
    // FolderRelative leaves page paths alone, although the same role does change topic links when
    // rows are cut.
    EXPECT_EQ(FixPagePath(SiteRole::VipForum, "list_2.html"), "/Topic/list_2.html");
    EXPECT_EQ(FixPagePath(SiteRole::BbsFolder, "list_2.html"), "/bbs/list_2.html");
    EXPECT_EQ(FixPagePath(SiteRole::LeadingSlash, "list_2.html"), "/list_2.html");
    EXPECT_EQ(FixPagePath(SiteRole::FolderRelative, "list_2.html"), "list_2.html");
    EXPECT_EQ(FixPagePath(SiteRole::None, "/x"), "/x");
    // A whole address takes no folder of the site.
    for (SiteRole role : {SiteRole::VipForum, SiteRole::BbsFolder, SiteRole::LeadingSlash})
        EXPECT_EQ(FixPagePath(role, "http://a.example/list_2.html"), "http://a.example/list_2.html");

    // The lookup compares the address exactly: a trailing slash is enough to lose the role, and an
    // empty address has none.
    SiteRoleTable roles;
    roles.strBbsFolderUrl = "http://a.example";
    EXPECT_EQ(roles.RoleOf("http://a.example"), SiteRole::BbsFolder);
    EXPECT_EQ(roles.RoleOf("http://a.example/"), SiteRole::None);
    EXPECT_EQ(roles.RoleOf(""), SiteRole::None);
}

} // namespace
