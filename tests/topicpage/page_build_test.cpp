/*
 * Checks how a fetched forum page becomes the file kept for offline reading, and how that file is
 * judged later. BuildLocalPage finds the content rule for the host, cuts the posts out by marker
 * pairs and wraps them in the rule's template plus a fixed trailer, changing the page text in
 * place. Other tests take single steps: loading and matching rules, splitting markers, reading
 * templates, collecting next-page links and making failure pages. Literals here are UTF-8 while
 * built pages are GBK, so expected text goes through G. The shipped-template test needs the staged
 * database and templates on disk first.
 */
#include "Charset.h"
#include "ContentProcess.h"
#include "FileUtil.h"
#include "PipeWatch.h"
#include "TopicPageInfo.h"
#include "TopicTestSupport.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace palaver;
using palaver::test::TopicHome;
namespace fs = std::filesystem;

namespace {

const std::string kHost = "http://f.test";
const std::string kUrl = "/t/1.html";
// The line break after HEAD is the place where title and base element are put in. The div stays
// open on purpose, because kTrailer starts with the closing tag.
const std::string kTemplate = "<HTML><HEAD>\n</HEAD><BODY><div>";
const std::string kTrailer = "</div><script language=JavaScript> userAction(); </script></BODY></HTML>";
// This is kHost joined with kUrl, so it must change together with them.
const std::string kBase = "<base href=\"http://f.test/t/1.html\" />";

// Needed around expected text with Chinese characters, since the tests compare bytes and not
// characters.
std::string G(const std::string& utf8)
{
    return Utf8ToGbk(utf8);
}

// The arguments are the marker columns, each of which may hold several alternatives joined by ##.
// Host and template name are fixed to kHost and t.htm, so a row gets a page without a rule by
// passing another host, not by changing the rule.
ContentRule Rule(std::string addStart, std::string addEnd, std::string delStart = "", std::string delEnd = "",
                 std::string pageStart = "", std::string pageEnd = "")
{
    ContentRule r;
    r.forum_url = kHost;
    r.template_file = "t.htm";
    r.add_start = std::move(addStart);
    r.add_end = std::move(addEnd);
    r.delete_start = std::move(delStart);
    r.delete_end = std::move(delEnd);
    r.page_start = std::move(pageStart);
    r.page_end = std::move(pageEnd);
    // Only the next-page link tests and CutPageHrefRegion depend on this pair. It is separate from
    // page_start and page_end, which choose the page links copied into the built page.
    r.page_href_start = "<p class=\"pages\">";
    r.page_href_end = "</p>";
    return r;
}

// One row of the build table: the input page, the rule and surroundings it is built with, and the
// exact bytes that must come out.
struct BuildCase
{
    const char* name;
    std::string page;
    ContentRule rule;
    std::string templ;      // written as t.htm; "<none>" leaves no file
    std::string host;
    std::string url;
    // Empty for ordinary boards. When it equals the host, the page also gets the video board
    // scripts.
    std::string videoHost;
    std::string expected;
    bool built = true; // false: no offline page is made (the template is missing)
};

void WriteTemplate(const std::string& folder, const std::string& text)
{
    // The error_code overload keeps remove from throwing.
    std::error_code ec;
    fs::remove(fs::path(folder) / "t.htm", ec);
    if (text == "<none>")
        return;
    // Binary mode writes the bytes unchanged, which the rows with CR LF and with a zero byte
    // depend on.
    std::ofstream(fs::path(folder) / "t.htm", std::ios::binary) << text;
}

// Each row stands alone, because the test makes a new process and a new template file for it. The
// name is only used to tell which row failed.
std::vector<BuildCase> BuildCases()
{
    const std::string title = "<title>Hi</title>";
    // The title a built page gets when the fetched page has no usable one of its own.
    const std::string noTitle = G("<title> 无法显示标题 </title>");
    const std::string head = "<html><head>" + title + "</head><body>";
    std::vector<BuildCase> c;
    // Both markers stay in the cut, while x before it and y after it are dropped. The title comes
    // from the page's own head, which lies outside the cut.
    c.push_back({"cut by the first pair", head + "x<div class=p>POSTS<!--e-->y</body></html>",
                 Rule("<div class=p>", "<!--e-->"), kTemplate, kHost, kUrl, "",
                 "<HTML><HEAD>\n" + title + kBase + "</HEAD><BODY><div><div class=p>POSTS<!--e-->" + kTrailer});
    // Alternatives are paired by position: S1 with E1, S2 with E2. S1 is found but E1 is not, so
    // the second pair is tried and gives "S2 c E2".
    c.push_back({"second pair when the first start has no end", "a S1 b S2 c E2 d", Rule("S1##S2", "E1##E2"),
                 kTemplate, kHost, kUrl, "",
                 "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>S2 c E2" + kTrailer});
    // With no pair left to try, the cut is the entire page. Its own head then follows the
    // template's head, so the title appears twice in the result.
    c.push_back({"no pair matches: whole page wrapped", head + "S1 only</body>", Rule("S1", "E1"), kTemplate, kHost,
                 kUrl, "",
                 "<HTML><HEAD>\n" + title + kBase + "</HEAD><BODY><div>" + head + "S1 only</body>" + kTrailer});
    // An empty delete end means that just the start text goes, and once: "[X a X b]" becomes "[ a
    // X b]".
    c.push_back({"delete start alone removes its first occurrence", "[X a X b]", Rule("[", "]", "X", ""), kTemplate,
                 kHost, kUrl, "", "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>[ a X b]" + kTrailer});
    // The first delete pair is absent, so the second one applies and takes its markers along. The
    // spaces on both sides of the removed region remain, which gives the double space in "[a  b".
    c.push_back({"delete region with markers, second alternative", "[a <ad>buy</ad> b <x>z</x>]",
                 Rule("[", "]", "<zz>##<ad>", "</zz>##</ad>"), kTemplate, kHost, kUrl, "",
                 "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>[a  b <x>z</x>]" + kTrailer});
    // The first nav region is passed over for the last one. That region is added after the posts
    // with its markers, and the tail behind it is left out.
    c.push_back({"page links from the last page marker",
                 "<nav>1</nav>[posts]<nav>1 2</nav><p>tail</p>", Rule("[", "]", "", "", "<nav>", "</nav>"), kTemplate,
                 kHost, kUrl, "",
                 "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>[posts]<nav>1 2</nav>" + kTrailer});
    // The opening nav marker is there but the closing one is not, so the page is the posts and the
    // trailer alone.
    c.push_back({"page marker without its end adds nothing", "<nav>1 [posts]", Rule("[", "]", "", "", "<nav>", "</nav>"),
                 kTemplate, kHost, kUrl, "",
                 "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>[posts]" + kTrailer});
    {
        // A cut that leaves nothing gives the whole page as fetched, in the charset it declares, and
        // nothing of the template.
        const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
        // UTF-8 text with characters beyond ASCII, so a conversion to GBK would show up as changed
        // bytes.
        const std::string page = "<head>" + meta + "</head><div class=p>帖子 naïve</div>";
        c.push_back({"empty end alternative: the whole page as fetched", page, Rule("<div class=p>", ""), kTemplate,
                     kHost, kUrl, "", page});
        // The end column "</zz>##" splits into "</zz>" and an empty alternative. The start <zz> is
        // absent, so the second pair matches and its empty end leaves an empty cut.
        c.push_back({"empty end alternative of the matching pair", page, Rule("<zz>##<div class=p>", "</zz>##"),
                     kTemplate, kHost, kUrl, "", page});
        c.push_back({"both add columns empty", page, Rule("", ""), kTemplate, kHost, kUrl, "", page});
    }
    // Hosts are compared exactly, so neither this row nor the next finds the rule. The call still
    // returns true, as keeping a page as fetched counts as a result.
    c.push_back({"host differing by a trailing slash: saved as fetched", "[a]", Rule("[", "]"), kTemplate,
                 kHost + "/", kUrl, "", "[a]"});
    c.push_back({"host differing by letter case: saved as fetched", "[a]", Rule("[", "]"), kTemplate,
                 "http://F.test", kUrl, "", "[a]"});
    {
        const std::string meta = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
        // The title and the posts are both converted, although they are taken from different
        // places of the page.
        c.push_back({"UTF-8 page becomes GBK", "<head>" + meta + "<title>标题</title></head>[中文 帖子]", Rule("[", "]"),
                     kTemplate, kHost, kUrl, "",
                     "<HTML><HEAD>\n" + G("<title>标题</title>") + kBase + "</HEAD><BODY><div>" + G("[中文 帖子]") +
                         kTrailer});
        // References are decimal code points: ï is U+00EF and becomes &#239;, while the emoji
        // U+1F600 becomes &#128512;. GBK does have ú, so that letter is stored as a GBK character
        // and not as a reference.
        c.push_back({"what GBK lacks of a UTF-8 page is kept as character references",
                     "<head>" + meta + "<title>naïve 😀</title></head>[中文 naïve Ñandú 😀 • ½\u00a0.]", Rule("[", "]"),
                     kTemplate, kHost, kUrl, "",
                     "<HTML><HEAD>\n<title>na&#239;ve &#128512;</title>" + kBase + "</HEAD><BODY><div>" +
                         G("[中文 ") + "na&#239;ve &#209;and" + G("ú") + " &#128512; &#8226; &#189;&#160;.]" + kTrailer});
        const std::string upper = "<meta HTTP-EQUIV=\"Content-Type\" content=\"text/html; charset=UTF-8\">";
        c.push_back({"upper-case attribute and charset name also convert", upper + "[中文]", Rule("[", "]"), kTemplate,
                     kHost, kUrl, "", "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>" + G("[中文]") + kTrailer});
        // The short form most UTF-8 sites write, as their list pages are read.
        c.push_back({"<meta charset=utf-8> also converts", "<meta charset=\"utf-8\">[中文]", Rule("[", "]"), kTemplate,
                     kHost, kUrl, "", "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>" + G("[中文]") + kTrailer});
        // The 130 spaces push the charset name far from the start of the attribute, so a search
        // limited to a short stretch of it would miss the name.
        const std::string far = "<meta http-equiv=\"Content-Type\" content=\"text/html;" + std::string(130, ' ') +
                                "charset=utf-8\">";
        c.push_back({"utf-8 named far into the content attribute: converted, as browsers read it", far + "[中]",
                     Rule("[", "]"), kTemplate, kHost, kUrl, "",
                     "<HTML><HEAD>\n" + noTitle + kBase + "</HEAD><BODY><div>" + G("[中]") + kTrailer});
    }
    {
        const std::string gb = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">";
        // The bytes pass through without conversion, and the upper-case TITLE element is found and
        // copied in its own spelling.
        c.push_back({"GBK page stays as fetched", G(gb + "<TITLE>论坛</TITLE>[帖子]"), Rule("[", "]"), kTemplate, kHost,
                     kUrl, "",
                     "<HTML><HEAD>\n" + G("<TITLE>论坛</TITLE>") + kBase + "</HEAD><BODY><div>" + G("[帖子]") +
                         kTrailer});
    }
    // The end of the title is looked for after its opening tag. Taking the first closing tag of
    // the page would give a region that ends before it begins.
    c.push_back({"a closing title before the opening one is not used", "</title>x<title>T</title>[a]", Rule("[", "]"),
                 kTemplate, kHost, kUrl, "",
                 "<HTML><HEAD>\n<title>T</title>" + kBase + "</HEAD><BODY><div>[a]" + kTrailer});
    c.push_back({"GotoPage: address after the first and the last action=",
                 "[<form action=\"go.asp\">GotoPage GotoPage_<form action='b.asp'>]", Rule("[", "]"), kTemplate,
                 kHost, kUrl, "",
                 "<HTML><HEAD>\n" + noTitle + kBase +
                     "</HEAD><BODY><div>[<form action=\"http://f.test/t/1.htmlgo.asp\">GotoPage GotoPage_<form "
                     "action='http://f.test/t/1.htmlb.asp'>]" +
                     kTrailer});
    // Without a HEAD there is no place for title and base, yet the page is still built from the
    // template text, the cut and the trailer.
    c.push_back({"template without HEAD: no title, no base, no crash", "[a]", Rule("[", "]"), "<BODY><div>", kHost,
                 kUrl, "", "<BODY><div>[a]" + kTrailer});
    // The one row that expects false. The page argument must come back unchanged, so the caller
    // still holds what was fetched.
    c.push_back({"missing template: nothing built, the page left as it was", "[a]", Rule("[", "]"), "<none>", kHost,
                 kUrl, "", "[a]", false});
    // No rule matches this host, so no template is needed and its absence does not make the call
    // fail.
    c.push_back({"missing template of a site without a rule: saved as fetched", "[a]", Rule("[", "]"), "<none>",
                 "http://other.test", kUrl, "", "[a]"});
    // An empty file is not a missing one: the call returns true and the result is just the cut and
    // the trailer.
    c.push_back({"empty template file: the page without a head", "[a]", Rule("[", "]"), "", kHost, kUrl, "",
                 "[a]" + kTrailer});
    // The length 19 counts 14 bytes up to the end of </HEAD>, the zero byte and the four letters
    // of junk. Without it the string constructor would stop at the zero and the file would never
    // hold the tail.
    c.push_back({"template ends at its first zero byte", "[a]", Rule("[", "]"), std::string("<HEAD>\n</HEAD>\0junk", 19),
                 kHost, kUrl, "", "<HEAD>\n" + noTitle + kBase + "</HEAD>[a]" + kTrailer});
    c.push_back({"CR LF after HEAD: title after the line break", "[a]", Rule("[", "]"), "<HEAD>\r\n</HEAD>", kHost,
                 kUrl, "", "<HEAD>\r\n" + noTitle + kBase + "</HEAD>[a]" + kTrailer});
    // The ampersand is written as &amp; and the quote and angle brackets are percent-encoded, so
    // this address cannot close the href attribute or open a script element.
    c.push_back({"address escaped in the base element", "[a]", Rule("[", "]"), kTemplate, kHost,
                 "/t?a=1&b=\"><script>", "",
                 "<HTML><HEAD>\n" + noTitle +
                     "<base href=\"http://f.test/t?a=1&amp;b=%22%3E%3Cscript%3E\" /></HEAD><BODY><div>[a]" + kTrailer});
    // The scripts stand between the posts and the trailer. From /v/a'b/12,3.html come the folder
    // /v/a%27b/ and the script name 12.js, the part before the comma. The apostrophe has to be
    // encoded because the src attribute is written in single quotes.
    c.push_back({"video board: the three page scripts, addresses escaped", "[v]", Rule("[", "]"), kTemplate, kHost,
                 "/v/a'b/12,3.html", kHost,
                 "<HTML><HEAD>\n" + noTitle + "<base href=\"http://f.test/v/a%27b/12,3.html\" /></HEAD><BODY><div>[v]" +
                     "<script>var local =\"http://f.test/v/a%27b/\";</script>" +
                     "<script language=JavaScript> var now=new Date(); document.write(\"<script id='oPage' "
                     "language=JavaScript src='http://f.test/v/a%27b/12.js?time=\"+now+\"'></scr\"+\"ipt>\"); "
                     "</script>" +
                     "<script language=JavaScript src=\"palaver://resource/Scripts/Zenda/page.js\"></script>" + kTrailer});
    return c;
}

} // namespace

TEST(BuildLocalPage, TableOfPagesRulesAndTemplates)
{
    TopicHome home;
    for (const BuildCase& row : BuildCases()) {
        // A new process for each row, so a rule added for an earlier row cannot match here.
        CContentProcess process;
        process.SetTemplateFolder(home.TemplateDir());
        process.SetVideoBoardHost(row.videoHost);
        process.AddContentRule(row.rule);
        WriteTemplate(home.TemplateDir(), row.templ);
        std::string page = row.page;
        // The call rewrites page, so the return value and the text are checked separately.
        EXPECT_EQ(BuildLocalPage(page, process, row.host, row.url), row.built) << "row: " << row.name;
        EXPECT_EQ(page, row.expected) << "row: " << row.name;
    }
}

TEST(BuildLocalPage, CharsetOfTheAnswerHeaderAndOfBrowserDeclarations)
{
    TopicHome home;
    CContentProcess process;
    process.SetTemplateFolder(home.TemplateDir());
    process.AddContentRule(Rule("[", "]"));
    WriteTemplate(home.TemplateDir(), kTemplate);
    // Every row ends up as this page, however its charset was named. The euro sign is the single
    // byte 0x80 here, and the loop swaps it for a reference where the source was UTF-8.
    const std::string wrapped = "<HTML><HEAD>\n" + G("<title>标题</title>") + kBase + "</HEAD><BODY><div>" + G("[中文 €]") + kTrailer;
    const struct Row
    {
        const char* name;
        std::string page;
        std::string header;
    } rows[] = {
        {"UTF-8 named only by the header", "<title>标题</title>[中文 €]", "text/html; charset=utf-8"},
        {"http-equiv in single quotes", "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'><title>标题</title>[中文 €]", ""},
        {"the label utf8", "<meta charset=\"utf8\"><title>标题</title>[中文 €]", ""},
        {"a GBK page named by the header over a wrong meta",
         G("<meta charset=\"utf-8\"><title>标题</title>[中文 ") + "\x80]", "text/html; charset=gbk"},
    };
    for (const Row& row : rows) {
        std::string page = row.page;
        BuildLocalPage(page, process, kHost, kUrl, row.header);
        // The euro sign of a UTF-8 page is kept as a reference, which every reader reads back.
        std::string expected = wrapped;
        // In the GBK row the byte is copied as fetched. In the others the euro sign U+20AC was
        // converted and appears as its decimal reference 8364.
        if (row.header != "text/html; charset=gbk")
            expected.replace(expected.find("\x80"), 1, "&#8364;");
        EXPECT_EQ(page, expected) << "row: " << row.name;
    }
    // A page kept as fetched (no rule for its site) keeps the charset only its header named, as the
    // browser reads it from the cache without the header.
    std::string kept = "<p>中文</p>";
    BuildLocalPage(kept, process, "http://other.test", kUrl, "text/html; charset=utf-8");
    // The three bytes in front are the UTF-8 byte order mark. The text after them is not
    // converted.
    EXPECT_EQ(kept, "\xEF\xBB\xBF<p>中文</p>");
}

// An empty column gives one empty alternative and not an empty list. Empty parts at either end are
// kept too, so the start and end columns still pair up by position.
TEST(ContentRule, MarkerAlternatives)
{
    struct Row
    {
        std::string column;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"", {""}}, {"a", {"a"}}, {"a##b", {"a", "b"}}, {"a##", {"a", ""}}, {"##b", {"", "b"}},
        {"<x>##<y>##<z>", {"<x>", "<y>", "<z>"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SplitMarkerAlternatives(row.column), row.expected) << "column: " << row.column;
}

// The cut works in place and keeps both markers. A page without the markers becomes empty, so no
// links are read from the rest of it.
TEST(ContentRule, PageHrefRegionTakesTheFirstMarker)
{
    ContentRule rule = Rule("", "");
    std::string page = "x<p class=\"pages\">1</p><p class=\"pages\">2</p>";
    rule.CutPageHrefRegion(page);
    EXPECT_EQ(page, "<p class=\"pages\">1</p>");
    std::string none = "no markers";
    rule.CutPageHrefRegion(none);
    EXPECT_EQ(none, "");
}

TEST(ContentProcess, RulesFromARealConfDbInRowOrderAndExactHostMatch)
{
    TopicHome home;
    const std::string path = home.tmp / "conf.db";
    ASSERT_TRUE(CreateDatabaseFromSchema(path, ConfDbSchema()));
    Database db;
    ASSERT_TRUE(db.Open(path));
    // The first host is inserted twice. The count of three below shows that rules with the same
    // host are kept and not merged.
    for (const char* host : {"http://a.test", "http://b.test", "http://a.test"})
        ASSERT_TRUE(db.ExecDML("INSERT INTO content_conf (forum_url, template, add_start) VALUES (?, ?, ?);",
                               {host, std::string(host) + ".htm", "<中>"}));
    CContentProcess process;
    process.LoadContentConf(db);
    ASSERT_EQ(process.lstContentRules.size(), 3u);
    ContentRule rule;
    ASSERT_TRUE(process.FindRule("http://a.test", rule));
    EXPECT_EQ(rule.template_file, "http://a.test.htm");
    EXPECT_EQ(rule.add_start, "<中>");
    // A trailing slash, another letter case and a mere prefix of the host all find nothing.
    EXPECT_FALSE(process.FindRule("http://a.test/", rule));
    EXPECT_FALSE(process.FindRule("http://A.test", rule));
    EXPECT_FALSE(process.FindRule("http://a.tes", rule));

    // A broken database ends the loading quietly.
    Database empty;
    CContentProcess none;
    none.LoadContentConf(empty);
    EXPECT_TRUE(none.lstContentRules.empty());
}

// A name with a folder part, an empty name and a plain name without a file all give no value, so a
// caller sees one kind of failure.
TEST(ContentProcess, TemplateNamesAreFileNamesOfTheTemplateFolder)
{
    TopicHome home;
    std::ofstream(home.tmp / "secret.htm") << "SECRET";
    CContentProcess process;
    process.SetTemplateFolder(home.TemplateDir());
    for (const char* name : {"../secret.htm", "", "..", "/etc/passwd", "sub/x.htm", "missing.htm"})
        EXPECT_FALSE(process.ReadTemplate(name).has_value()) << name;
    std::ofstream(fs::path(home.TemplateDir()) / "big.htm") << std::string(70000, 'x');
    // Reading stops at 65536 bytes, which is 64 KiB. The 70000-byte file is cut there and not
    // refused.
    EXPECT_EQ(process.ReadTemplate("big.htm").value_or("").size(), 65536u);
}

TEST(ContentProcess, NextPageLinksAreNewOnesOnly)
{
    CContentProcess process;
    process.AddContentRule(Rule("", ""));
    TopicPageInfo record;
    record.strHost = kHost;
    // p2.html counts as known already, so it must not be returned again.
    record.lstNextPages = {"p2.html"};
    // Only the pages paragraph counts, which leaves out zz.html and p9.html. Inside it p2 is
    // known, the javascript link is refused, and the two p3 links become the same text once &AMP;
    // and &amp; are decoded, so one link remains.
    const std::string page = "<a href=\"zz.html\">x</a><p class=\"pages\"><a href=\"p2.html\">2</a>"
                             "<a HREF=\"p3.html?a=1&AMP;b=2\">3</a><a href=\"javascript:go()\">j</a>"
                             "<a href=\"p3.html?a=1&amp;b=2\">3</a></p><a href=\"p9.html\">";
    const auto links = process.GetNextPageLinks(record, page);
    EXPECT_EQ(links, (std::vector<std::string>{"p3.html?a=1&b=2"}));
    EXPECT_EQ(record.lstNextPages, (std::list<std::string>{"p2.html", "p3.html?a=1&b=2"}));
    // The first call added p3 to the record, so the same page yields nothing the second time.
    EXPECT_TRUE(process.GetNextPageLinks(record, page).empty());
    record.strHost = "http://other.test";
    EXPECT_TRUE(process.GetNextPageLinks(record, page).empty());
}

// The shipped conf.db names a template for every content rule; each template is GBK text with what
// the page builder relies on, and an offline page built with it has a whole head and body.
TEST(ShippedTemplates, EveryRuleHasAUsableTemplate)
{
    const fs::path stage = PALAVER_STAGE_DIR;
    Database conf;
    ASSERT_TRUE(conf.Open(stage / "database/conf/conf.db")) << "build the palaver_conf_db target first";
    CContentProcess process;
    process.LoadContentConf(conf);
    process.SetTemplateFolder(stage / "template");
    // With no rules the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(process.lstContentRules.empty());
    EXPECT_TRUE(fs::exists(stage / "resource/Scripts/Zenda/page.js"));
    for (const auto& rule : process.lstContentRules) {
        SCOPED_TRACE(rule->template_file);
        const std::string text = process.ReadTemplate(rule->template_file).value_or("");
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(GbkToUtf8Strict(text).has_value());
        // The builder puts the title after the line break that follows HEAD, so a template needs
        // exactly this form, and only once.
        const size_t head = text.find("<HEAD>\n");
        ASSERT_NE(head, std::string::npos);
        EXPECT_EQ(text.find("<HEAD>", head + 1), std::string::npos);
        EXPECT_NE(text.find("</HEAD>", head), std::string::npos);
        EXPECT_NE(text.find("<BODY"), std::string::npos);
        // The trailer of each built page calls this function, so the template has to define it.
        EXPECT_NE(text.find("function userAction()"), std::string::npos);
        EXPECT_EQ(text.find("action="), std::string::npos);
        size_t opened = 0, closed = 0;
        for (size_t p = text.find("<div"); p != std::string::npos; p = text.find("<div", p + 1))
            ++opened;
        for (size_t p = text.find("</div>"); p != std::string::npos; p = text.find("</div>", p + 1))
            ++closed;
        // One div must be left open, because the trailer begins by closing it.
        EXPECT_EQ(opened, closed + 1);

        // Builds a small page from the rule's first marker pair. A column without # is taken
        // whole, since find then returns npos and substr runs to the end.
        std::string page = "<title>T</title>" + rule->add_start.substr(0, rule->add_start.find('#')) + "post" +
                           rule->add_end.substr(0, rule->add_end.find('#'));
        BuildLocalPage(page, process, rule->forum_url, "/x/1.html");
        EXPECT_NE(page.find("<HEAD>\n<title>T</title>"), std::string::npos);
        EXPECT_NE(page.find("<base href="), std::string::npos);
        EXPECT_TRUE(EndsWith(page, "</BODY></HTML>"));
    }
}

// What opening a topic makes of the file its row names: a page of the site is its copy; the
// placeholder, a failure page, an empty file and a page built while its template was missing are
// pages to fetch again; a file the cache cannot show (missing, a pipe, reached through a link, or
// outside the cache) is none. A pipe is never waited on.
TEST(OfflinePage, WhatAFileInTheCacheCountsAs)
{
    TopicHome home;
    const std::string cache = home.Cache();
    const fs::path outside = fs::path(home.tmp.Path()) / "outside";
    fs::create_directories(outside);
    // A whole, well-formed page, so the rows that reach it are Missing because of their path and
    // not because of its content.
    ASSERT_TRUE(WriteFileAtomic(outside / "t.html", "<HTML><HEAD></HEAD><BODY>elsewhere</BODY></HTML>"));
    fs::create_directories(cache + "b/g");
    fs::create_symlink(outside, cache + "b/out");
    fs::create_symlink(outside / "t.html", cache + "b/g/link.html");
    ASSERT_TRUE(test::MakePipe(cache + "b/g/pipe.html"));
    // The first 12 characters of kTemplate are "<HTML><HEAD>", so this built page has no line
    // break after HEAD.
    const std::string built = kTemplate.substr(0, 12) + "<title>T</title>" + kBase + "</HEAD><BODY><div>[a]" + kTrailer;
    // The trailer with no head before it marks a page built without its template, while a page
    // having neither is a site's own. The rows with 5000 and 9000 bytes of filler put the deciding
    // text far into the file, where a look at the start alone would not reach it.
    struct Case
    {
        const char* name;
        std::optional<std::string> bytes; // written at cache + "b/g/" + name; nothing: not written
        OfflinePageState state;
    } cases[] = {
        {"built.html", built, OfflinePageState::Good},
        {"fetched.html", "<!DOCTYPE html><html><head><title>t</title></head><body>as fetched</body></html>",
         OfflinePageState::Good},
        {"plain.html", "[a] no head, no trailer: a site's page as fetched", OfflinePageState::Good},
        {"quoted.html", std::string(5000, ' ') + "<head></head>[a]" + kTrailer, OfflinePageState::Good},
        {"loading.html", std::string(kLoadingPage), OfflinePageState::ToFetch},
        {"failed.html", NetworkErrorPage("404", "http://f.test/t/1.html"), OfflinePageState::ToFetch},
        {"notemplate.html", MissingTemplatePage("/x/template/t.htm", "http://f.test/t/1.html"),
         OfflinePageState::ToFetch},
        {"empty.html", "", OfflinePageState::ToFetch},
        {"templateless.html", "[a]<p>posts</p>" + kTrailer, OfflinePageState::ToFetch},
        {"templateless-long.html", std::string(9000, 'x') + kTrailer, OfflinePageState::ToFetch},
        {"none.html", std::nullopt, OfflinePageState::Missing},
        {"pipe.html", std::nullopt, OfflinePageState::Missing},
        {"link.html", std::nullopt, OfflinePageState::Missing},
        {"../out/t.html", std::nullopt, OfflinePageState::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = cache + "b/g/" + c.name;
        // An empty optional writes nothing, while an empty string writes an empty file. The two
        // rows expect different states.
        if (c.bytes)
            ASSERT_TRUE(WriteFileAtomic(path, *c.bytes));
        OfflinePageState state = OfflinePageState::Good;
        EXPECT_TRUE(test::ReturnsWithoutWaitingOnPipe([&] { state = CheckOfflinePage(path); }, cache + "b/g/pipe.html"));
        // Compared as numbers so that a failure prints readable values, since the enum class has
        // no printer here.
        EXPECT_EQ(static_cast<int>(state), static_cast<int>(c.state));
        // The three functions must agree: a good copy only for Good, and a readable head for each
        // state but Missing, the empty file included.
        EXPECT_EQ(HasGoodOfflineCopy(path), c.state == OfflinePageState::Good);
        EXPECT_EQ(ReadOfflinePageHead(path).has_value(), c.state != OfflinePageState::Missing);
    }
    // The same good page, reached once through the linked folder and once by its place outside the
    // cache. Neither path contains "..", so refusing that alone would not be enough.
    for (const std::string& path : {cache + "b/out/t.html", (outside / "t.html").string()}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(static_cast<int>(CheckOfflinePage(path)), static_cast<int>(OfflinePageState::Missing));
    }
}

// A template put as a pipe in the template folder is not waited on: it counts as missing.
TEST(ContentProcess, ATemplateThatIsAPipeIsMissing)
{
    TopicHome home;
    ASSERT_TRUE(test::MakePipe(fs::path(home.TemplateDir()) / "t.htm"));
    CContentProcess process;
    process.SetTemplateFolder(home.TemplateDir());
    process.AddContentRule(Rule("[", "]"));
    std::string page = "[a]";
    // Starts as true, so the check below passes only if the call really returned false.
    bool built = true;
    EXPECT_TRUE(test::ReturnsWithoutWaitingOnPipe([&] { built = BuildLocalPage(page, process, kHost, kUrl); },
                                                  fs::path(home.TemplateDir()) / "t.htm"));
    EXPECT_FALSE(built);
    EXPECT_EQ(page, "[a]");
}

// The failure pages name the address asked, as text: markup in an address is shown, never run.
TEST(FailurePages, NameTheAddressAskedAsText)
{
    // The pages are GBK, while title and address are UTF-8 and are compared after the page is
    // decoded.
    struct Case
    {
        const char* name;
        std::string page; // GBK
        std::string title;
        std::string address; // as the page holds it
    } cases[] = {
        {"404", NetworkErrorPage("404", "http://f.test/t/1.html?a=1&b=2"), "网络访问失败，返回值: 404",
         "http://f.test/t/1.html?a=1&amp;b=2"},
        {"markup in the address", NetworkErrorPage("500", "http://f.test/<script>alert(1)</script>\"'"),
         "网络访问失败，返回值: 500", "http://f.test/&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;"},
        {"characters GBK lacks", NetworkErrorPage("404", "http://f.test/naïve/中"), "网络访问失败，返回值: 404",
         "http://f.test/na&#239;ve/中"},
        {"missing template", MissingTemplatePage("/t/dir/<b>.htm", "http://f.test/x"),
         "离线页面无法生成：缺少页面模板 &lt;b&gt;.htm", "http://f.test/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = GbkToUtf8(c.page);
        // The title of a missing-template page holds just the file name. The folder is looked for
        // elsewhere in the page, at the end of this test.
        EXPECT_TRUE(StartsWith(page, "<HTML><HEAD><TITLE>" + c.title + "</TITLE>")) << page;
        EXPECT_NE(page.find("<P id=\"address\">页面地址：" + c.address + "</P>"), std::string::npos) << page;
        EXPECT_EQ(page.find("<script"), std::string::npos) << page;
        EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    }
    // Without an address the page names none (the browser's own failure pages).
    EXPECT_EQ(GbkToUtf8(NetworkErrorPage("404")).find("address"), std::string::npos);
    const std::string missing = GbkToUtf8(MissingTemplatePage("/t/dir/modern2.htm", "http://f.test/x"));
    EXPECT_NE(missing.find("modern2.htm"), std::string::npos);
    EXPECT_NE(missing.find("/t/dir"), std::string::npos) << "the folder it was looked for in";
}
