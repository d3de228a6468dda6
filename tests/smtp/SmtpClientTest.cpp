/*
 * Checks the base64 helpers and the CSmtp mail client, mostly by sending over loopback to a server
 * script and reading back what it stored. A mail test starts a MailServer, writes its attachments
 * to a second temporary folder, calls Configure, adds recipients and files, and then runs Connect
 * and Send. The server leaves msg-1.txt with one fact per line, msg-1.eml with the raw message and
 * msg-1.part-N.bin with the decoded attachments. Tests that need a server start their own, which
 * is why the stored mail is number 1.
 */
#include "Base64.h"
#include "CSmtp.h"

#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace palaver;
using palaver::test::FixtureServer;
using palaver::test::TempDir;

namespace {

const std::string kUser = "crash-reporter";
const std::string kPassword = "s3cret pass";

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty string instead of an exception, so a check that
    // some text is absent would also pass on a missing file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // client opens the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The fixed seed makes a failure repeatable. The low eight bits of each draw are kept, so zero
// bytes and line breaks can turn up in the data.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen() & 0xFF);
    return out;
}

// Splits at line feeds; a carriage return before one stays in the line. A final line feed adds no
// empty element, so back() is the last line written.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Unsigned bytes keep the index from going negative: 0xE5 picks digits 14 and 5 and gives
    // "e5".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A real SMTP server on loopback that keeps what it receives in a temporary folder.
struct MailServer
{
    // Must stay above server: members are built in order and the server's arguments read
    // inbox.Path(). On destruction the server goes first, then its folder.
    TempDir inbox;
    FixtureServer server{"smtp_server.py", {inbox.Path(), kUser, kPassword}};
};

// A failed ASSERT here leaves this helper but not the calling test, which then carries on with a
// half-configured client.
void Configure(CSmtp& smtp)
{
    smtp.SetTimeout(std::chrono::seconds(10));
    ASSERT_TRUE(smtp.SetLogin(kUser));
    ASSERT_TRUE(smtp.SetPassword(kPassword));
    ASSERT_TRUE(smtp.SetSenderAddress("reporter@example.org"));
}

} // namespace

TEST(Base64, EncodesAndDecodesTable)
{
    struct Row
    {
        std::string bytes, text;
    };
    // The rows cover the padding cases: one leftover byte ends in "==", two in "=", none without
    // padding. The last row needs its explicit length because the zero byte would end the literal
    // early; FF FE 00 becomes "//4A" and the lone 3F becomes "Pw==".
    const std::vector<Row> rows = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00\x3F", 4), "//4APw=="},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(Base64Encode(row.bytes), row.text) << Hex(row.bytes);
        EXPECT_EQ(Base64Decode(row.text), row.bytes) << row.text;
    }
    // Decoding stops at the first character outside the alphabet.
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy"), "foo");
    // Padding in the middle ends decoding too: "Zm9v" gives "foo" and the valid group after the
    // "=" is ignored.
    EXPECT_EQ(Base64Decode("Zm9v=YmFy"), "foo");
    const std::string all = RandomBytes(1000, 7);
    EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

// These values end up in header or command lines, where a line break would let the rest of the
// value act as a line of its own. No server is needed, because the setters refuse the value
// themselves.
TEST(CSmtp, RefusesLineBreaksInNamesAndAddresses)
{
    CSmtp smtp;
    EXPECT_FALSE(smtp.SetSenderAddress("a@b\r\nRCPT TO:<x@y>"));
    // Addresses are sent between angle brackets, so a ">" inside one would end it early.
    EXPECT_FALSE(smtp.SetSenderAddress("a@b>"));
    EXPECT_FALSE(smtp.SetSenderName("Name\r\nBcc: x@y"));
    EXPECT_FALSE(smtp.SetSubject("Hi\nX-Evil: 1"));
    EXPECT_FALSE(smtp.SetReplyTo("r@x\n"));
    EXPECT_FALSE(smtp.SetXMailer("m\r"));
    EXPECT_FALSE(smtp.AddRecipient("a@b\r\nDATA"));
    EXPECT_FALSE(smtp.AddCcRecipient("a@b", "Name\nTo: z@z"));
    EXPECT_FALSE(smtp.AddBccRecipient(""));
    // Together with the accepted subject of exactly kMaxText characters below, this fixes the
    // limit as inclusive.
    EXPECT_FALSE(smtp.SetSubject(std::string(CSmtp::kMaxText + 1, 'x')));
    // A refused value leaves nothing behind: the fields are still empty and no recipient was
    // counted.
    EXPECT_EQ(smtp.GetSenderAddress(), "");
    EXPECT_EQ(smtp.GetSubject(), "");
    EXPECT_EQ(smtp.GetRecipientCount() + smtp.GetCcRecipientCount() + smtp.GetBccRecipientCount(), 0u);
    // The message text may hold line breaks.
    EXPECT_TRUE(smtp.SetMessageText("line 1\r\nline 2"));
    EXPECT_TRUE(smtp.SetSubject(std::string(CSmtp::kMaxText, 'x')));
    // Nothing set the priority in this test, so 3 is the default.
    EXPECT_EQ(smtp.GetPriority(), 3);
}

// Texts are compared letter by letter, so a change of wording in the client must be repeated here.
// Unknown ids share one text, negative ones included.
TEST(CSmtp, ErrorTexts)
{
    EXPECT_STREQ(CSmtp::GetErrorText(0), "");
    EXPECT_STREQ(CSmtp::GetErrorText(404), "Bad login or password.");
    EXPECT_STREQ(CSmtp::GetErrorText(203), "Undefined at least one reciepent.");
    EXPECT_STREQ(CSmtp::GetErrorText(999), "Undefined error id.");
    EXPECT_STREQ(CSmtp::GetErrorText(-1), "Undefined error id.");
}

TEST(CSmtp, SendsAMailThatParsesWithItsAttachments)
{
    MailServer mail;
    ASSERT_TRUE(mail.server.Running());
    TempDir files;
    // 100000 is no multiple of 3 or of the 54 bytes that fill a base64 line, so the last line is
    // short and padded.
    const std::string dump = RandomBytes(100000, 1);
    const std::string log = std::string("crash at 0x1234\r\n.\r\n") + RandomBytes(53, 2); // a lone dot line inside
    WriteFile(files / "crash.dmp", dump);
    WriteFile(files / "crash.log", log);

    CSmtp smtp;
    Configure(smtp);
    ASSERT_TRUE(smtp.SetSenderName("Crash Reporter"));
    ASSERT_TRUE(smtp.SetSubject("Dump Files \xE5\xB4\xA9\xE6\xBA\x83"));
    // A lone dot ends the message in SMTP, so the client has to protect lines that begin with one.
    // The text must arrive with the same dots but with CR LF breaks: "\n.\n..end" becomes
    // "\r\n.\r\n..end".
    ASSERT_TRUE(smtp.SetMessageText("You have some Dump Files in Attanchment.\n.\n..end"));
    ASSERT_TRUE(smtp.SetXMailer("faultcourier"));
    ASSERT_TRUE(smtp.SetReplyTo("replies@example.org"));
    smtp.SetPriority(2);
    ASSERT_TRUE(smtp.AddRecipient("dev@example.org"));
    // The comma would split the name into two list entries, so the To header is expected to quote
    // it.
    ASSERT_TRUE(smtp.AddRecipient("lead@example.org", "Lead, Team"));
    ASSERT_TRUE(smtp.AddCcRecipient("cc@example.org", "Copy"));
    ASSERT_TRUE(smtp.AddBccRecipient("hidden@example.org", "Hidden"));
    ASSERT_TRUE(smtp.AddAttachment(files / "crash.dmp"));
    ASSERT_TRUE(smtp.AddAttachment(files / "crash.log"));

    ASSERT_TRUE(smtp.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())))
        << smtp.GetErrorCode() << " " << CSmtp::GetErrorText(smtp.GetErrorCode());
    EXPECT_TRUE(smtp.IsConnected());
    ASSERT_TRUE(smtp.Send()) << smtp.GetErrorCode();
    EXPECT_TRUE(smtp.Disconnect());
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(smtp.GetErrorCode(), 0);

    const std::vector<std::string> summary = Lines(ReadFile(mail.inbox / "msg-1.txt"));
    auto has = [&summary](const std::string& line) {
        return std::find(summary.begin(), summary.end(), line) != summary.end();
    };
    // rfind starting at position 0 can match only at the start of the line. The Date check needs a
    // prefix because its value changes from run to run.
    auto startsWith = [&summary](const std::string& prefix) {
        return std::any_of(summary.begin(), summary.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("envelope-from reporter@example.org"));
    for (const char* rcpt : {"dev@example.org", "lead@example.org", "cc@example.org", "hidden@example.org"})
        EXPECT_TRUE(has(std::string("rcpt ") + rcpt)) << rcpt;
    EXPECT_TRUE(has("H From: Crash Reporter <reporter@example.org>"));
    EXPECT_TRUE(has("H To: <dev@example.org>,\"Lead, Team\" <lead@example.org>"));
    EXPECT_TRUE(has("H Cc: Copy<cc@example.org>"));
    EXPECT_TRUE(has("H Subject: Dump Files \xE5\xB4\xA9\xE6\xBA\x83"));
    EXPECT_TRUE(has("H X-Mailer: faultcourier"));
    EXPECT_TRUE(has("H Reply-To: replies@example.org"));
    EXPECT_TRUE(has("H X-Priority: 2 (High)"));
    EXPECT_TRUE(startsWith("H Date: "));
    EXPECT_FALSE(startsWith("H Bcc"));
    EXPECT_TRUE(has("defects 0"));
    // Hex keeps a text of several lines on one summary line.
    EXPECT_TRUE(has("text " + Hex("You have some Dump Files in Attanchment.\r\n.\r\n..end")))
        << ReadFile(mail.inbox / "msg-1.txt");
    EXPECT_TRUE(has("attachment crash.dmp application/x-msdownload " + mail.inbox / "msg-1.part-1.bin"));
    EXPECT_TRUE(has("attachment crash.log application/x-msdownload " + mail.inbox / "msg-1.part-2.bin"));
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 raw bytes.
    EXPECT_TRUE(ReadFile(mail.inbox / "msg-1.part-1.bin") == dump);
    EXPECT_TRUE(ReadFile(mail.inbox / "msg-1.part-2.bin") == log);
    // The blind recipient was accepted in the envelope above but must not be named in the message
    // itself.
    EXPECT_EQ(ReadFile(mail.inbox / "msg-1.eml").find("hidden@example.org"), std::string::npos);
}

TEST(CSmtp, AttachmentOfOnePieceIsOneLineThenAnEmptyLine)
{
    MailServer mail;
    ASSERT_TRUE(mail.server.Running());
    TempDir files;
    // 54 bytes are 18 groups of three, which make 72 characters without padding.
    const std::string bytes = RandomBytes(54, 3);
    WriteFile(files / "piece.bin", bytes);
    CSmtp smtp;
    Configure(smtp);
    ASSERT_TRUE(smtp.SetSubject("Dump Files"));
    ASSERT_TRUE(smtp.AddRecipient("dev@example.org"));
    ASSERT_TRUE(smtp.AddAttachment(files / "piece.bin"));
    ASSERT_TRUE(smtp.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())));
    ASSERT_TRUE(smtp.Send());
    const std::string raw = ReadFile(mail.inbox / "msg-1.eml");
    const std::string head = "filename=\"piece.bin\"\r\n\r\n";
    const size_t at = raw.find(head);
    ASSERT_NE(at, std::string::npos) << raw;
    // 76 is the 72 base64 characters plus two CR LF pairs: one ends the line, the other is the
    // empty line after it.
    EXPECT_EQ(raw.substr(at + head.size(), 76), Base64Encode(bytes) + "\r\n\r\n");
    EXPECT_EQ(Base64Encode(bytes).size(), 72u);
    EXPECT_TRUE(ReadFile(mail.inbox / "msg-1.part-1.bin") == bytes);
    EXPECT_TRUE(Lines(ReadFile(mail.inbox / "msg-1.txt")).back() == "defects 0");
}

TEST(CSmtp, AttachmentProblemsSendNothing)
{
    MailServer mail;
    ASSERT_TRUE(mail.server.Running());
    TempDir files;
    for (int i = 0; i < 3; ++i)
        WriteFile(files / ("big" + std::to_string(i)), std::string(1000000, 'x'));
    struct Row
    {
        const char* name;
        std::vector<std::string> attachments;
        int code;
    };
    // In the first row a good file precedes the absent one, so Send has to notice the problem
    // before the mail is complete.
    const std::vector<Row> rows = {
        {"missing file", {files / "big0", files / "absent"}, CSmtp::FILE_NOT_EXIST},
        {"a folder", {files.Path()}, CSmtp::FILE_NOT_EXIST},
        {"third megabyte over the limit", {files / "big0", files / "big1", files / "big2"}, CSmtp::MSG_TOO_BIG},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CSmtp smtp;
        Configure(smtp);
        ASSERT_TRUE(smtp.SetSubject("Dump Files"));
        ASSERT_TRUE(smtp.AddRecipient("dev@example.org"));
        // Adding a path succeeds even if it is absent or a folder; the error appears in Send.
        for (const auto& path : row.attachments)
            ASSERT_TRUE(smtp.AddAttachment(path));
        ASSERT_TRUE(smtp.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())));
        EXPECT_FALSE(smtp.Send());
        EXPECT_EQ(smtp.GetErrorCode(), row.code);
        EXPECT_TRUE(smtp.IsConnected());
        EXPECT_TRUE(smtp.Disconnect());
    }
    // The rows share one server, so a missing first message proves that none of them delivered a
    // mail.
    EXPECT_FALSE(std::filesystem::exists(mail.inbox / "msg-1.eml"));
}

TEST(CSmtp, WrongPasswordIsRefused)
{
    MailServer mail;
    ASSERT_TRUE(mail.server.Running());
    CSmtp smtp;
    Configure(smtp);
    ASSERT_TRUE(smtp.SetPassword("wrong"));
    // Connect includes the login, so a bad password fails here and leaves no open session.
    EXPECT_FALSE(smtp.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())));
    EXPECT_EQ(smtp.GetErrorCode(), CSmtp::BAD_LOGIN_PASS);
    EXPECT_FALSE(smtp.IsConnected());
    // The same object logs in once the password is right.
    ASSERT_TRUE(smtp.SetPassword(kPassword));
    EXPECT_TRUE(smtp.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())));
}
