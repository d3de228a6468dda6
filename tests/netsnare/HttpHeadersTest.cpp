/*
 * Feeds literal status lines and header blocks to the parser and compares what it stored, what it
 * returned and how much input it used. The larger tests are tables whose row name or line is
 * printed on failure, so a new case is a new row. Further tests pin the rules for setting and
 * finding a header, and the last ones cover the functions that take a whole block as text, up to
 * the form in which a block is stored.
 */
#include "HttpHeaders.h"

#include <gtest/gtest.h>

using namespace palaver::netsnare;

namespace {

// Flattens the pairs in stored order with the stored spelling of the names, so one string
// comparison covers order, case and count. Nothing is escaped: two cookies read
// Set-Cookie=a=1;Set-Cookie=b=2;.
std::string Joined(const HTTPHeaders& h)
{
    std::string out;
    for (const auto& [n, v] : h.Pairs())
        out += n + "=" + v + ";";
    return out;
}

} // namespace

TEST(HttpHeaders, ParsesBlocksAsATable)
{
    // Version is major times ten plus minor, so HTTP/1.1 is 11; version and code stay 0 when no
    // status line was accepted. The field complete tells whether the closing empty line was found,
    // which is separate from whether anything was stored: a block cut off after its Content-Type
    // line is incomplete but has its pair. The pairs column uses the form Joined gives.
    struct Row
    {
        const char* name;
        std::string block;
        bool complete;
        int version;
        int code;
        const char* reason;
        const char* pairs;
        const char* rest; // what is left after the parse; null: everything (nothing used)
    } rows[] = {
        {"plain 200", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n", true, 11, 200, "OK",
         "Content-Type=image/png;", ""},
        {"data after the block stays", "HTTP/1.0 404 Not Found\r\nA: b\r\n\r\nBODY", true, 10, 404, "Not Found", "A=b;", "BODY"},
        {"bare HTTP", "http 301 Moved\r\n\r\n", true, 10, 301, "Moved", "", ""},
        {"code ends the line", "HTTP/1.1 204\r\nX: y\r\n\r\n", true, 11, 204, "", "X=y;", ""},
        {"no closing empty line", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n", false, 11, 200, "OK",
         "Content-Type=image/png;", ""},
        {"nothing accepted yet", "HTTP/1.1 200 OK", false, 0, 0, "", "", nullptr},
        {"code below 100 dropped", "HTTP/1.1 099 Low\r\nA: 1\r\n\r\n", true, 0, 0, "", "A=1;", ""},
        {"version 2.0 dropped", "HTTP/2.0 200 OK\r\nB: 2\r\n\r\n", true, 0, 0, "", "B=2;", ""},
        {"dropped line, next is status", "HTTP/9 200 x\r\nHTTP/1.1 201 Made\r\nC: 3\r\n\r\n", true, 11, 201, "Made",
         "C=3;", ""},
        {"no blank in first line fails", "garbage\r\n\r\n", false, 0, 0, "", "", nullptr},
        {"no number after blank fails", "HTTP/1.1 OK\r\n\r\n", false, 0, 0, "", "", nullptr},
        {"bare LF before any line fails", "HTTP/1.1 200\nOK\r\n\r\n", false, 0, 0, "", "", nullptr},
        {"CR without LF is part of a line", "HTTP/1.1 200 OK\r\nA: x\ry\r\n\r\n", true, 11, 200, "OK", "A=x_y;", ""},
        {"several blanks and continuation", "HTTP/1.1 200 OK\r\nX-Long:    first\r\n  \t second\r\n\r\n", true, 11,
         200, "OK", "X-Long=first second;", ""},
        {"continuation with no pair dropped", "HTTP/1.1 200 OK\r\n cont\r\nA: 1\r\n\r\n", true, 11, 200, "OK", "A=1;",
         ""},
        {"trailing blanks of name cut, value kept", "HTTP/1.1 200 OK\r\nName  : v  \r\n\r\n", true, 11, 200, "OK",
         "Name=v  ;", ""},
        {"line without colon after status dropped", "HTTP/1.1 200 OK\r\nnocolon\r\nA: 1\r\n\r\n", true, 11, 200, "OK",
         "A=1;", ""},
        {"two Host lines keep the first", "HTTP/1.1 200 OK\r\nHost: a\r\nhost: b\r\n\r\n", true, 11, 200, "OK",
         "Host=a;", ""},
        {"repeated names are joined", "HTTP/1.1 200 OK\r\nAccept: a\r\nACCEPT: b\r\n\r\n", true, 11, 200, "OK",
         "ACCEPT=a,b;", ""},
        {"Set-Cookie never joined", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n", true, 11, 200, "OK",
         "Set-Cookie=a=1;Set-Cookie=b=2;", ""},
        {"header-only block (no status line)", "Content-Type: text/html\r\n\r\n", true, 0, 0, "", "Content-Type=text/html;",
         ""},
        // A first line that only looks like a status line is dropped, so the next one is first again.
        {"dropped look-alike, then a bare LF fails", "X 1\r\na\nb\r\n\r\n", false, 0, 0, "", "", nullptr},
        {"dropped look-alike alone uses nothing", "X 1\r\n", false, 0, 0, "", "", nullptr},
        {"dropped look-alike, then a header", "X 1\r\nA: b\r\n", false, 0, 0, "", "A=b;", ""},
    };
    // The parser moves data and count past what it used. In the 404 row the block is 36 bytes
    // long, 32 belong to the header, and count ends at 4 with data at BODY.
    for (const auto& row : rows) {
        HTTPHeaders h;
        const char* data = row.block.data();
        size_t count = row.block.size();
        const bool complete = ParseHeaderBlock(&h, data, count);
        EXPECT_EQ(complete, row.complete) << row.name;
        EXPECT_EQ(h.Version(), row.version) << row.name;
        EXPECT_EQ(h.StatusCode(), row.code) << row.name;
        EXPECT_EQ(h.ReasonPhrase(), row.reason) << row.name;
        EXPECT_EQ(Joined(h), row.pairs) << row.name;
        // An incomplete block may still be used up: with the closing empty line missing, the
        // accepted lines are consumed and nothing is left. A null rest stands for the other
        // outcome, where the input is handed back whole.
        EXPECT_EQ(std::string(data, count), row.rest ? std::string(row.rest) : row.block) << row.name;

        // The check-only form agrees on completeness and on what is used.
        const char* data2 = row.block.data();
        size_t count2 = row.block.size();
        // Without a header object the parser must reach the same decisions, so a caller can test
        // for a complete block first and store later.
        EXPECT_EQ(ParseHeaderBlock(nullptr, data2, count2), row.complete) << row.name;
        EXPECT_EQ(std::string(data2, count2), std::string(data, count)) << row.name;
    }
}

TEST(HttpHeaders, EmptyInputIsIncompleteAndUntouched)
{
    // Null data with a non-zero count and valid data with a zero count are both refused, and in
    // the first case the count keeps its 5.
    const char* data = nullptr;
    size_t count = 5;
    EXPECT_FALSE(ParseHeaderBlock(nullptr, data, count));
    EXPECT_EQ(count, 5u);
    const char* text = "x";
    count = 0;
    EXPECT_FALSE(ParseHeaderBlock(nullptr, text, count));
}

TEST(HttpHeaders, LookUpIgnoresCase)
{
    HTTPHeaders h;
    ASSERT_TRUE(ParseHeaderBlock(&h, "HTTP/1.1 200 OK\r\ncontent-TYPE: image/gif\r\n\r\n"));
    // Stops the test on a null result, because the next line dereferences what the look-up
    // returns. The three spellings differ in case only.
    ASSERT_NE(GetHeader(h, "Content-Type"), nullptr);
    EXPECT_EQ(*GetHeader(h, "CONTENT-type"), "image/gif");
    EXPECT_EQ(GetHeader(h, "Content-Length"), nullptr);
}

TEST(HttpHeaders, SetHeaderRules)
{
    HTTPHeaders h;
    // SetHeader returns the value now in force. CR and LF are each replaced by an underscore, so
    // the four characters a, CR, LF, b become a__b and a value cannot start a new header line.
    EXPECT_EQ(SetHeader(h, "X", "a\r\nb", SetHeaderMode::Append), "a__b");
    EXPECT_EQ(SetHeader(h, "x", "c", SetHeaderMode::KeepFirst), "a__b");
    EXPECT_EQ(SetHeader(h, "x", "c", SetHeaderMode::Append), "a__b,c");
    // Appending also takes over the newest spelling of the name, here x in place of X.
    EXPECT_EQ(h.Pairs()[0].first, "x");
    // This name is an exception to joining: the second value becomes a pair of its own even in
    // Append mode. With x that makes three pairs, and keep-first later answers with Basic, the
    // earlier of the two.
    EXPECT_EQ(SetHeader(h, "WWW-Authenticate", "Basic", SetHeaderMode::Append), "Basic");
    EXPECT_EQ(SetHeader(h, "www-authenticate", "Digest", SetHeaderMode::Append), "Digest");
    EXPECT_EQ(h.Pairs().size(), 3u);
    // Keep-first on a Set-Cookie still finds the first one.
    EXPECT_EQ(SetHeader(h, "WWW-Authenticate", "Other", SetHeaderMode::KeepFirst), "Basic");
}

TEST(HttpHeaders, StatusLineAndVersionAsATable)
{
    // Codes from 100 to 599 are accepted, so 599 passes while 600 and 99 fail. Blanks between the
    // fields may repeat, but those inside the reason are kept. The reason itself may be absent.
    struct Row
    {
        const char* line;
        bool ok;
        int version;
        int code;
        const char* reason;
    } rows[] = {
        {"HTTP/1.1 200 OK", true, 11, 200, "OK"},
        {"HTTP/1.0   302   Found it", true, 10, 302, "Found it"},
        {"Http 599 Edge", true, 10, 599, "Edge"},
        {"HTTP/1.1 600 Too high", false, 0, 0, ""},
        {"HTTP/1.1 99 Too low", false, 0, 0, ""},
        {"HTTP/1.1 20x", false, 0, 0, ""},
        {"HTTP/1.1 12345 long", false, 0, 0, ""},
        {"HTTP/1.2 200 OK", false, 0, 0, ""},
        {"HTTP/1.1", false, 0, 0, ""},
        {"H", false, 0, 0, ""},
        {"HTTP/1.1 200", true, 11, 200, ""},
    };
    for (const auto& row : rows) {
        // A fresh object for each row, so the zeros expected after a refused line cannot be hidden
        // by values from the row before.
        HTTPHeaders h;
        const std::string line = row.line;
        EXPECT_EQ(ParseStatusLine(h, line.data(), line.size()), row.ok) << row.line;
        // The raw line is kept even when it is refused; only version, code and reason stay empty.
        EXPECT_EQ(h.StatusLine(), line) << row.line;
        EXPECT_EQ(h.Version(), row.version) << row.line;
        EXPECT_EQ(h.StatusCode(), row.code) << row.line;
        EXPECT_EQ(h.ReasonPhrase(), row.reason) << row.line;
    }
}

TEST(HttpHeaders, ContentTypeNeedsACompleteBlock)
{
    EXPECT_EQ(ContentTypeOf("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n\r\n"), "image/png");
    // Only the closing empty line is missing here, and the type is withheld. The result equals
    // that of a complete block without the header, so callers cannot tell the two apart by it.
    EXPECT_EQ(ContentTypeOf("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"), "");
    EXPECT_EQ(ContentTypeOf("HTTP/1.1 200 OK\r\n\r\n"), "");
}

TEST(HttpHeaders, StorableBlockDropsTransferAndHopByHopHeaders)
{
    // Content-Length and Content-Encoding describe the body as it was sent, and the connection
    // headers only that one transfer, so they do not fit a stored body. The cookie is dropped too.
    // The status line becomes HTTP/1.1 200 OK because the parser accepts only versions 1.0 and
    // 1.1.
    const std::string stored = StorableHeaderBlock(
        "HTTP/2 200 \r\nContent-Type: image/jpeg\r\nContent-Length: 10\r\nContent-Encoding: gzip\r\n"
        "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n"
        "Set-Cookie: s=1\r\nCache-Control: max-age=60\r\nLast-Modified: Tue, 01 Jan 2002 00:00:00 GMT\r\n\r\n");
    EXPECT_EQ(stored, "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nCache-Control: max-age=60\r\n"
                      "Last-Modified: Tue, 01 Jan 2002 00:00:00 GMT\r\n\r\n");
    // A 1.0 line that has its own reason passes unchanged, while a block without its closing empty
    // line gives an empty result.
    EXPECT_EQ(StorableHeaderBlock("HTTP/1.0 200 Fine\r\nX: 1\r\n\r\n"), "HTTP/1.0 200 Fine\r\nX: 1\r\n\r\n");
    EXPECT_EQ(StorableHeaderBlock("HTTP/1.0 200 Fine\r\nX: 1\r\n"), "");
    // A stored block always parses back with its type.
    EXPECT_EQ(ContentTypeOf(stored), "image/jpeg");
}
