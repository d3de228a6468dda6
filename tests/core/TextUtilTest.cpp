/*
 * Checks the text helpers one by one, mostly with tables of an input and its expected output:
 * splitting, number texts, URL escaping, code page conversion, charset detection and MD5. The
 * helpers are called directly and share no state between tests; the tokenizer and the MD5 context
 * are the two that carry state from call to call.
 */
#include "TextUtil.h"

#include <gtest/gtest.h>

using namespace palaver;

TEST(TextUtil, SplitAndTokenize)
{
    EXPECT_EQ(SplitTokens("one  two", " "), (std::vector<std::string>{"one", "two"}));
    // Separators at the start, at the end and in a row yield no empty tokens.
    EXPECT_EQ(SplitTokens(",,a,b,,", ","), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(SplitTokens("", " ").empty());

    CTokenizer tok("  alpha beta;gamma ");
    std::vector<std::string> seen;
    while (tok.NextToken())
        seen.push_back(tok.GetToken());
    // Without a separator argument only the spaces split this text, so the semicolon stays inside
    // its token.
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "beta;gamma"}));
    EXPECT_FALSE(tok.NextToken()) << "stays at the end";

    CTokenizer perCall("a=1;b=2", ";");
    ASSERT_TRUE(perCall.NextToken("="));
    EXPECT_EQ(perCall.GetToken(), "a");
    // The separators apply to one call at a time. The first call stops at "=" and gives "a"; this
    // one skips what is left of it and stops at ";", which gives "1".
    ASSERT_TRUE(perCall.NextToken(";="));
    EXPECT_EQ(perCall.GetToken(), "1");
}

TEST(TextUtil, NumbersAndTruthAsText)
{
    EXPECT_STREQ(BoolToText(true), "true");
    // The smallest int is written as a subtraction because 2147483648 on its own does not fit an
    // int.
    EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(-42), "-42");
}

TEST(TextUtil, UrlEncodeEscapesEverythingButUnreserved)
{
    struct Row
    {
        // Uses std::string because one row holds a zero byte, which would end a plain C string
        // early.
        std::string in, out;
    } rows[] = {
        {"a b", "a%20b"},
        {"/", "%2f"},
        {"\xB0", "%b0"},
        {"a&b=c", "a%26b%3dc"}, // a reply with "&" cannot start another form field
        {"?#+%", "%3f%23%2b%25"},
        {"Az09-_.~", "Az09-_.~"},
        {std::string("\0x", 2), "%00x"},
        {"\xE4\xB8\xAD", "%e4%b8%ad"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UrlEncode(row.in), row.out) << "input: " << ::testing::PrintToString(row.in);
}

TEST(TextUtil, UrlDecodeTable)
{
    struct Row
    {
        std::string in, out;
    } rows[] = {
        {"a+b", "a b"},     {"%41", "A"},    {"%4a%4A", "JJ"}, {"%zz1", "?1"},
        {"100%", "100?"},   {"%4", "?"},     {"x%", "x?"},     {"%e4%b8%ad", "\xE4\xB8\xAD"},
    };
    // A broken escape becomes a single "?". In "%zz1" it uses up three characters and the 1
    // survives, while "%4" is cut short by the end of the text.
    for (const auto& row : rows)
        EXPECT_EQ(UrlDecode(row.in), row.out) << "input: " << row.in;
    for (const std::string s : {"a b&c=d/e", "\xE4\xB8\xAD~"})
        EXPECT_EQ(UrlDecode(UrlEncode(s)), s);
}

TEST(TextUtil, CodePageConversions)
{
    EXPECT_EQ(WideToAnsi("\xE4\xB8\xAD"), "\xD6\xD0");
    EXPECT_EQ(AnsiToWide("\xD6\xD0"), "\xE4\xB8\xAD");
    std::string out = "keep";
    EXPECT_TRUE(Utf8ToWide("not empty", 0, out));
    EXPECT_EQ(out, "") << "a length of 0 empties the output";
    out = "keep";
    EXPECT_FALSE(Utf8ToWide("bad\xFF", 4, out));
    EXPECT_EQ(out, "keep") << "a failed conversion leaves the output";
    // The length acts only as a switch between nothing and everything: 1 still converts all three
    // bytes.
    EXPECT_TRUE(Utf8ToWide("\xE4\xB8\xAD", 1, out));
    EXPECT_EQ(out, "\xE4\xB8\xAD") << "any non-zero length converts the whole text";

    const std::string raw = "a\xD6\xD0\xFF\x80z";
    // Each byte from 80 upwards is mapped to U+FF00 plus its value, so D6 becomes U+FFD6. No byte
    // is lost, even where the input is not valid GBK, and WideToBytes can undo it.
    const std::string wide = BytesToWide(raw);
    EXPECT_EQ(wide, "a\xEF\xBF\x96\xEF\xBF\x90\xEF\xBF\xBF\xEF\xBE\x80z"); // U+FFD6 U+FFD0 U+FFFF U+FF80
    EXPECT_EQ(WideToBytes(wide), raw);
}

TEST(TextUtil, IsUtf8PageTable)
{
    struct Row
    {
        const char* page;
        bool utf8;
    } rows[] = {
        {"<html><head><title>x</title></head></html>", true},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=gb2312\">", false},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">", true},
        {"<meta http-equiv='content-type' content='text/html; charset = UTF-8'>", true},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">", true},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html;charset=gbk\">", false},
        {"<meta charset=\"utf-8\">", true},
        {"<META CHARSET=GB2312>", false},
        {"<meta charset='gbk'/>", false},
    };
    // A page that names no charset counts as UTF-8, as the first row shows.
    for (const auto& row : rows)
        EXPECT_EQ(IsUtf8Page(row.page), row.utf8) << row.page;
}

TEST(TextUtil, Md5MatchesRfc1321Vectors)
{
    struct Row
    {
        std::string in, hex;
    } rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Md5Hex(row.in), row.hex) << row.in;

    // Fed in pieces, the digest is the same.
    MD5Context ctx;
    // The context must be initialised first and finished last. The split into 8 and 6 bytes must
    // not affect the result.
    MD5Init(ctx);
    MD5Update(ctx, "message ", 8);
    MD5Update(ctx, "digest", 6);
    unsigned char digest[16];
    MD5Final(digest, ctx);
    EXPECT_EQ(HexLower(digest, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}
