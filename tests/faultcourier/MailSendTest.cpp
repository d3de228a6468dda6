/*
 * Mails a log and a dump through CMailSend to a local SMTP server script and checks what that
 * script writes to an inbox folder. Settings supplies the login, sender and recipient, and
 * MailServer runs the script. A sender connects, which includes logging in, can send several mails
 * on that session, and then disconnects. For a delivered mail the inbox holds a text summary and
 * the attachments as separate files; the small line helpers search the summary.
 */
#include "CrashFileSend.h"

#include "CSmtp.h"
#include "IniFile.h"

#include "FixtureServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

using namespace palaver;
using palaver::test::FixtureServer;
using palaver::test::RandomBytes;
using palaver::test::ReadWholeFile;
using palaver::test::TempDir;
using palaver::test::WriteWholeFile;

namespace {

const std::string kLogin = "crash-mailer";
const std::string kPassword = "mail pass 9";

// inbox comes first because the server's arguments use its path; being destroyed last, it also
// outlives the server.
struct MailServer
{
    TempDir inbox;
    FixtureServer server{"smtp_server.py", {inbox.Path(), kLogin, kPassword}};
};

// The mail name has 24 characters, and the From header checked below keeps the first 19 of them,
// "Palaver crash repor".
MailerSettings Settings(const std::string& password = kPassword)
{
    IniFile ini;
    ini.Parse("[User Info]\nMail To=dev@example.org\nMail Name=Palaver crash reporter 7\nReboot=NO\n"
              "[Mail]\nLogin=" + kLogin + "\nPassword=" + password + "\nSender=reporter@example.org\n");
    return MailerSettingsFrom(ini);
}

// A final line break adds no empty entry, and a '\r' would stay on its line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

} // namespace

TEST(CMailSend, MailsBothFilesByteForByte)
{
    MailServer mail;
    ASSERT_TRUE(mail.server.Running());
    TempDir files;
    // A line holding a single dot ends an SMTP message, so the one in this log would cut the mail
    // short if it went out as it stands.
    const std::string log = "ERRORLOG\r\n.\r\ncrash at 0x1234\r\n" + RandomBytes(2500, 3);
    const std::string dump = RandomBytes(70001, 4);
    WriteWholeFile(files / "ERRORLOG 20240101 120000.log", log);
    WriteWholeFile(files / "CRASH 20240101 120000.dmp", dump);

    CMailSend sender(Settings(), files / "Mailer.ini");
    // A server that stops answering then fails the test instead of hanging it.
    sender.GetSmtp().SetTimeout(std::chrono::seconds(10));
    EXPECT_EQ(sender.GetMailerPath(), files / "Mailer.ini");
    ASSERT_TRUE(sender.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())))
        << CSmtp::GetErrorText(sender.GetSmtp().GetErrorCode());
    ASSERT_TRUE(sender.SendFiles(files / "ERRORLOG 20240101 120000.log", files / "CRASH 20240101 120000.dmp"))
        << CSmtp::GetErrorText(sender.GetSmtp().GetErrorCode());
    // A second mail on the same session carries the two new files only.
    WriteWholeFile(files / "second.log", "second log");
    // An empty file still has to go as an attachment; the count of two for the second mail rests
    // on it.
    WriteWholeFile(files / "second.dmp", "");
    ASSERT_TRUE(sender.SendFiles(files / "second.log", files / "second.dmp"));
    EXPECT_TRUE(sender.Disconnect());

    const auto first = Lines(ReadWholeFile(mail.inbox / "msg-1.txt"));
    EXPECT_TRUE(Has(first, "envelope-from reporter@example.org"));
    EXPECT_TRUE(Has(first, "rcpt dev@example.org"));
    EXPECT_TRUE(Has(first, "H From: Palaver crash repor <reporter@example.org>")); // 19 characters
    EXPECT_TRUE(Has(first, "H Subject: Dump Files"));
    EXPECT_TRUE(Has(first, "H X-Priority: 3 (Normal)"));
    EXPECT_TRUE(Has(first, "defects 0"));
    EXPECT_EQ(CountPrefix(first, "attachment "), 2u);
    // The log is part 1 and the dump part 2, in the order of the arguments.
    EXPECT_TRUE(Has(first, "attachment ERRORLOG 20240101 120000.log application/x-msdownload " +
                               mail.inbox / "msg-1.part-1.bin"));
    EXPECT_TRUE(ReadWholeFile(mail.inbox / "msg-1.part-1.bin") == log);
    EXPECT_TRUE(ReadWholeFile(mail.inbox / "msg-1.part-2.bin") == dump);

    const auto second = Lines(ReadWholeFile(mail.inbox / "msg-2.txt"));
    EXPECT_EQ(CountPrefix(second, "attachment "), 2u) << ReadWholeFile(mail.inbox / "msg-2.txt");
    EXPECT_EQ(ReadWholeFile(mail.inbox / "msg-2.part-1.bin"), "second log");
}

TEST(CMailSend, AMissingFileOrARefusedLoginIsAFailure)
{
    MailServer mail;
    ASSERT_TRUE(mail.server.Running());
    TempDir files;
    WriteWholeFile(files / "crash.log", "log");

    CMailSend sender(Settings(), files / "Mailer.ini");
    sender.GetSmtp().SetTimeout(std::chrono::seconds(10));
    ASSERT_TRUE(sender.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())));
    // Either file missing, or an empty path, refuses the whole mail. The session must survive
    // these refusals, since Disconnect still has to succeed, and no message file may exist:
    // crash.log is not mailed alone.
    EXPECT_FALSE(sender.SendFiles(files / "crash.log", files / "missing.dmp"));
    EXPECT_EQ(sender.GetSmtp().GetErrorCode(), CSmtp::FILE_NOT_EXIST);
    EXPECT_FALSE(sender.SendFiles(files / "missing.log", files / "crash.log"));
    EXPECT_FALSE(sender.SendFiles(files / "crash.log", std::string()));
    EXPECT_TRUE(sender.Disconnect());
    EXPECT_FALSE(std::filesystem::exists(mail.inbox / "msg-1.txt"));

    CMailSend refused(Settings("wrong"), files / "Mailer.ini");
    refused.GetSmtp().SetTimeout(std::chrono::seconds(10));
    EXPECT_FALSE(refused.Connect("127.0.0.1", static_cast<unsigned short>(mail.server.Port())));
    EXPECT_EQ(refused.GetSmtp().GetErrorCode(), CSmtp::BAD_LOGIN_PASS);
    // Both paths name an existing file, so what fails is the missing session; Disconnect has
    // nothing to end and returns false as well.
    EXPECT_FALSE(refused.SendFiles(files / "crash.log", files / "crash.log"));
    EXPECT_FALSE(refused.Disconnect());
}
