/*
 * Checks how a page's encoding is worked out from its byte order mark, its Content-Type header and
 * its meta tags, and how a page is prepared for a file, where the header is no longer at hand. The
 * tests go from the parts to the whole: one label, the header, the scan for meta tags, then the
 * order of precedence among the sources. PageForFile comes last, as its results rest on all of
 * these. Tables hold the inputs, and a failing row is reported with its name or its text.
 */
#include "PageCharset.h"

#include <gtest/gtest.h>
#include <string>

using namespace palaver;

namespace {

// Gives the enum a readable form, so that a failed comparison prints "GBK" against "UTF-8" and not
// bare numbers.
const char* Name(PageEncoding encoding)
{
    // Without a default case the compiler can warn when an enumerator is added and not handled
    // here.
    switch (encoding) {
    case PageEncoding::None: return "none";
    case PageEncoding::Utf8: return "UTF-8";
    case PageEncoding::Gbk: return "GBK";
    case PageEncoding::Other: return "other";
    }
    return "?";
}

} // namespace

TEST(PageCharset, LabelsAreReadAsBrowsersReadThem)
{
    const struct Row
    {
        const char* label;
        // None stands for a label nobody knows, Other for a known encoding that the program does
        // not read. Blanks around a label are ignored, but quotes are not: taking them off is left
        // to the code that reads the header or the tag.
        PageEncoding encoding;
    } rows[] = {
        {"utf-8", PageEncoding::Utf8}, {"UTF-8", PageEncoding::Utf8}, {"utf8", PageEncoding::Utf8},
        {" Utf8\t", PageEncoding::Utf8}, {"unicode-1-1-utf-8", PageEncoding::Utf8}, {"x-unicode20utf8", PageEncoding::Utf8},
        {"gbk", PageEncoding::Gbk}, {"GB2312", PageEncoding::Gbk}, {"gb18030", PageEncoding::Gbk},
        {"x-gbk", PageEncoding::Gbk}, {"chinese", PageEncoding::Gbk}, {"csgb2312", PageEncoding::Gbk},
        {"big5", PageEncoding::Other}, {"iso-8859-1", PageEncoding::Other}, {"utf-16", PageEncoding::Other},
        {"", PageEncoding::None}, {"utf-9", PageEncoding::None}, {"utf 8", PageEncoding::None}, {"\"utf-8\"", PageEncoding::None},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(Name(EncodingOfLabel(row.label)), Name(row.encoding)) << "label: [" << row.label << "]";
}

TEST(PageCharset, ContentTypeHeaderCharset)
{
    const struct Row
    {
        // Parameter names are compared whole, so xcharset does not count as charset. A quoted
        // value is unescaped before it is looked up: the header holds gb\2312, which becomes
        // gb2312.
        const char* header;
        PageEncoding encoding;
    } rows[] = {
        {"text/html; charset=utf-8", PageEncoding::Utf8},
        {"text/html;charset=UTF8", PageEncoding::Utf8},
        {"text/html; Charset=\"utf-8\"", PageEncoding::Utf8},
        {"text/html; format=flowed; charset=gbk", PageEncoding::Gbk},
        {"text/html; charset=gb2312 ", PageEncoding::Gbk},
        {"text/html; charset=\"gb\\2312\"", PageEncoding::Gbk}, // a quoted pair is the character itself
        {"text/html; charset=iso-8859-1", PageEncoding::Other},
        {"text/html", PageEncoding::None},
        {"", PageEncoding::None},
        {"text/html; charset=", PageEncoding::None},
        {"text/html; charset=nonsense", PageEncoding::None},
        {"text/html; xcharset=utf-8", PageEncoding::None},
        {"charset=utf-8", PageEncoding::None}, // no type: the header says nothing
        {"text/html; charset=gbk; charset=utf-8", PageEncoding::Gbk}, // the first one counts
    };
    for (const Row& row : rows)
        EXPECT_STREQ(Name(EncodingOfContentType(row.header)), Name(row.encoding)) << "header: [" << row.header << "]";
}

// A meta that names UTF-16 is read as UTF-8, because a tag that could be found by reading single
// bytes as ASCII cannot stand in a UTF-16 page.
TEST(PageCharset, MetaPrescanReadsTheDeclarationsSitesWrite)
{
    // Pushes the meta tag beyond the first 1024 bytes, so a scan that stopped there would miss it
    // and the row would fail.
    const std::string filler(2000, 'x');
    // A meta declares an encoding in two ways: by a charset attribute, or by a charset inside
    // content when http-equiv is content-type. Attributes come in either order, so the whole tag
    // has to be read before it can be judged.
    const struct Row
    {
        const char* name;
        // Comments and other tags have to be skipped as units, or a meta inside them would be
        // taken for a declaration. "<!-->" is a complete comment, so the meta behind it counts,
        // while a comment that is never closed swallows the rest of the page.
        std::string page;
        // An unquoted value ends at a blank or at >, but not at a slash. A tag that is cut off
        // before its > declares nothing.
        PageEncoding encoding;
    } rows[] = {
        {"http-equiv in double quotes", R"(<meta http-equiv="Content-Type" content="text/html; charset=utf-8">)",
         PageEncoding::Utf8},
        {"http-equiv in single quotes", "<meta http-equiv='Content-Type' content='text/html; charset=utf-8'>",
         PageEncoding::Utf8},
        {"no quotes, upper case", "<META HTTP-EQUIV=Content-Type CONTENT=\"text/html; CHARSET=UTF-8\">", PageEncoding::Utf8},
        {"content before http-equiv", "<meta content=\"text/html; charset=gbk\" http-equiv=\"content-type\">",
         PageEncoding::Gbk},
        {"short form with utf8", "<meta charset=\"utf8\">", PageEncoding::Utf8},
        {"short form without quotes", "<meta charset=utf-8>", PageEncoding::Utf8},
        {"short form after another attribute", "<meta name=\"viewport\" charset=utf-8>", PageEncoding::Utf8},
        {"short form closed by a slash", "<meta charset=gb2312/>", PageEncoding::None}, // "gb2312/" is no label
        {"blanks around the equals sign", "<meta charset = \"gbk\" >", PageEncoding::Gbk},
        {"charset in a content with blanks", "<meta http-equiv=content-type content=\"text/html; charset = 'utf-8'\">",
         PageEncoding::Utf8},
        {"content without http-equiv says nothing", "<meta content=\"text/html; charset=utf-8\">", PageEncoding::None},
        {"http-equiv of another kind", "<meta http-equiv=\"refresh\" content=\"0; charset=utf-8\">", PageEncoding::None},
        {"an unknown label is passed over for the next meta",
         "<meta charset=\"klingon\"><meta charset=\"utf-8\">", PageEncoding::Utf8},
        {"UTF-16 in a meta means UTF-8", "<meta charset=\"utf-16\">", PageEncoding::Utf8},
        {"the first declaration counts", "<meta charset=gbk><meta charset=utf-8>", PageEncoding::Gbk},
        {"a repeated attribute keeps its first value", "<meta charset=gbk charset=utf-8>", PageEncoding::Gbk},
        {"inside a comment it is no declaration", "<!-- <meta charset=utf-8> --><meta charset=gbk>", PageEncoding::Gbk},
        {"the shortest comment", "<!--><meta charset=utf-8>", PageEncoding::Utf8},
        {"inside another tag's attribute", "<a title=\"<meta charset=utf-8>\"><meta charset=gbk>", PageEncoding::Gbk},
        {"<metadata> is another tag", "<metadata charset=utf-8><meta charset=gbk>", PageEncoding::Gbk},
        {"after a doctype and processing instruction", "<?xml version=\"1.0\"?><!DOCTYPE html><meta charset=utf-8>",
         PageEncoding::Utf8},
        {"far into the page, as the parser meets it", "<html><head><script>" + filler + "</script><meta charset=utf-8>",
         PageEncoding::Utf8},
        {"a tag cut off at the end", "<meta charset=\"utf-8", PageEncoding::None},
        {"an unclosed comment hides the rest", "<!-- <meta charset=utf-8>", PageEncoding::None},
        {"no declaration", "<html><head><title>x</title></head></html>", PageEncoding::None},
        {"text naming utf-8 outside a meta", "<p>charset=utf-8</p>", PageEncoding::None},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(Name(PrescanMetaEncoding(row.page)), Name(row.encoding)) << "row: " << row.name;
}

TEST(PageCharset, ByteOrderMarkThenHeaderThenMeta)
{
    // Contradicts the header or the mark in several rows, so the result shows which source won.
    const std::string gbkMeta = "<meta charset=gbk>";
    const struct Row
    {
        const char* name;
        std::string page;
        const char* header;
        // A header with an unknown charset is treated like one that names none, and the search
        // goes on to the meta.
        PageEncoding encoding;
    } rows[] = {
        {"the header over the meta", gbkMeta, "text/html; charset=utf-8", PageEncoding::Utf8},
        {"the meta when the header names no charset", gbkMeta, "text/html", PageEncoding::Gbk},
        {"the meta when the header's charset is unknown", "<meta charset=utf-8>", "text/html; charset=x-foo", PageEncoding::Utf8},
        {"a byte order mark over both", "\xEF\xBB\xBF" + gbkMeta, "text/html; charset=gbk", PageEncoding::Utf8},
        {"a UTF-16 mark is an encoding the program does not read", "\xFF\xFEx", "", PageEncoding::Other},
        {"the header alone", "<p>x</p>", "text/html; charset=gb2312", PageEncoding::Gbk},
        {"nothing said", "<p>x</p>", "", PageEncoding::None},
    };
    for (const Row& row : rows)
        EXPECT_STREQ(Name(SniffPageEncoding(row.page, row.header)), Name(row.encoding)) << "row: " << row.name;
    EXPECT_TRUE(PageIsUtf8(gbkMeta, "text/html; charset=utf-8"));
    // A page that declares nothing counts as not UTF-8, even when it is plain ASCII like this one.
    EXPECT_FALSE(PageIsUtf8("<p>x</p>", ""));
}

// In a file the header is gone, so a charset that only the header gave must be carried by the page
// itself. A UTF-8 byte order mark does this, since it outranks any meta.
TEST(PageCharset, APageKeptAsFetchedSaysTheCharsetItsHeaderNamed)
{
    const std::string bom = "\xEF\xBB\xBF";
    const std::string utf8Page = "<p>\xE4\xB8\xAD</p>";                     // <p>中</p>
    // The header says GBK, so D6 D0 becomes E4 B8 AD and 80 becomes E2 82 AC, with the mark put in
    // front. The meta stays as it was and now agrees with the bytes.
    const std::string gbkPage = "<meta charset=utf-8><p>\xD6\xD0\x80</p>";  // 中€ in GBK under a wrong meta
    const struct Row
    {
        const char* name;
        std::string page;
        const char* header;
        // Equals the input when the page's own mark or meta already agrees with the header, when
        // the header names no charset, or when it names one the program does not read. A second
        // mark would show up as a stray character in the text.
        std::string file;
    } rows[] = {
        {"UTF-8 named only by the header", utf8Page, "text/html; charset=utf-8", bom + utf8Page},
        {"GBK named by the header over the page's meta", gbkPage, "text/html; charset=gbk",
         bom + "<meta charset=utf-8><p>\xE4\xB8\xAD\xE2\x82\xAC</p>"},
        {"the page's meta says the same", "<meta charset=utf-8>" + utf8Page, "text/html; charset=utf8",
         "<meta charset=utf-8>" + utf8Page},
        {"no charset in the header", utf8Page, "text/html", utf8Page},
        {"GBK named by the header of a page that says nothing", "<p>\xD6\xD0</p>", "text/html; charset=gbk", "<p>\xD6\xD0</p>"},
        {"a charset the program does not read", utf8Page, "text/html; charset=big5", utf8Page},
        {"a byte order mark already", bom + utf8Page, "text/html; charset=utf-8", bom + utf8Page},
    };
    for (const Row& row : rows)
        EXPECT_EQ(PageForFile(row.page, row.header), row.file) << "row: " << row.name;
}
