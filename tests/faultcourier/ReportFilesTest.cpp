/*
 * Checks how a crash report's inputs are turned into paths, settings and states, and how a file's
 * size is worded. The parsing tests feed ini text held in memory, so they show the defaults and
 * limits alone. The loading tests write real files with chosen permission bits into a temporary
 * folder, because there the mode and kind of a file decide the result. Every test builds its own
 * input, so they share no state and can run in any order.
 */
#include "ReportFiles.h"

#include "IniFile.h"

#include "FixtureServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace palaver;
using palaver::test::TempDir;
using palaver::test::WriteWholeFile;

namespace {

// Parse's result is not looked at: an empty text still yields an IniFile, which is how the rows
// without a section or key reach the defaults.
IniFile Ini(const std::string& text)
{
    IniFile ini;
    ini.Parse(text);
    return ini;
}

} // namespace

TEST(CrashReportFiles, PathsFromTheHandOverTable)
{
    struct Row
    {
        const char* name;
        std::string ini;
        std::string log, dump, upload, exeFolder;
    };
    const std::string home = "/home/u/.local/share/palaverdesk/log";
    // Each row is a whole hand-over text followed by the four expected results. The rows keep the
    // log and dump folders apart: an empty or missing folder falls back to home for that file
    // alone, as in the "blanks" row, where the log lies in /tmp/l and the dump under home.
    const std::vector<Row> rows = {
        {"both folders empty: the log folder of the home folder",
         "[Crash Info]\nLog Path=\nDump Path=\nCashExe Path=/opt/pd/bin/palaverdesk\nLog File=ERRORLOG 1.log\n"
         "Dump File=CRASH 1.dmp\n",
         home + "/ERRORLOG 1.log", home + "/CRASH 1.dmp", home, "/opt/pd/bin/"},
        {"keys missing count as empty",
         "[Crash Info]\nCashExe Path=/opt/pd/bin/palaverdesk\nLog File=a.log\nDump File=b.dmp\n",
         home + "/a.log", home + "/b.dmp", home, "/opt/pd/bin/"},
        {"folders given, each file from its own",
         "[crash info]\nlog path=/var/crash/logs\nDump Path=/var/crash/dumps/\nCashExe Path=/opt/x\n"
         "Log File=a.log\nDump File=b.dmp\n",
         "/var/crash/logs/a.log", "/var/crash/dumps/b.dmp", "/var/crash/logs", "/opt/"},
        {"blanks around values are not part of them",
         "[Crash Info]\nLog Path = /tmp/l \nCashExe Path=/opt/x\nLog File= a.log\nDump File=b.dmp \n",
         "/tmp/l/a.log", home + "/b.dmp", "/tmp/l", "/opt/"},
        {"a crashed program without a folder",
         "[Crash Info]\nCashExe Path=palaverdesk\nLog File=a.log\nDump File=b.dmp\n", home + "/a.log",
         home + "/b.dmp", home, ""},
        {"no section at all", "", home + "/", home + "/", home, ""},
    };
    // The upload folder follows the log folder, not the dump folder: the third row gives two
    // different ones and expects /var/crash/logs. The program's folder keeps its trailing slash,
    // so "/opt/x" gives "/opt/", and a bare program name gives an empty string.
    for (const auto& row : rows) {
        const CrashReportFiles files = CrashReportFilesFrom(Ini(row.ini), home);
        EXPECT_EQ(files.strLogPath, row.log) << row.name;
        EXPECT_EQ(files.strDumpPath, row.dump) << row.name;
        EXPECT_EQ(files.strUploadFolder, row.upload) << row.name;
        EXPECT_EQ(files.strExeFolder, row.exeFolder) << row.name;
    }
}

TEST(MailerSettings, ValuesAndLimits)
{
    // Each CJK character takes three bytes in UTF-8, so this name has 25 characters but 29 bytes.
    // A limit counted in bytes would cut it at another place than one counted in characters.
    const std::string name25 = "\xE7\x94\xA8\xE6\x88\xB7" + std::string(23, 'n'); // two CJK characters + 23
    const MailerSettings s = MailerSettingsFrom(Ini(
        "[User Info]\nMail To=dev@example.org\nMail Name=" + name25 + "\nReboot=YES\n"
        "[Storage]\nHost=127.0.0.1:8080\nPassword= pw 1 \n[Mail]\nLogin=mailer\nPassword=mpw\nSender=a@b.c\n"));
    EXPECT_EQ(s.strMailTo, "dev@example.org");
    EXPECT_TRUE(s.WantsRestart());
    // No Scheme key is given here, so this also fixes http as the default. The port stays part of
    // the host.
    EXPECT_EQ(s.GetServerPrefix(), "http://127.0.0.1:8080/stowbox-service");
    // The blanks around the value are dropped while the one inside it stays.
    EXPECT_EQ(s.strStoragePassword, "pw 1");
    EXPECT_EQ(s.strMailLogin, "mailer");
    EXPECT_EQ(s.strMailPassword, "mpw");
    EXPECT_EQ(s.strMailSender, "a@b.c");
    // 19 characters for the mail's display name, never half a character.
    EXPECT_EQ(s.GetMailDisplayName(), "\xE7\x94\xA8\xE6\x88\xB7" + std::string(17, 'n'));
    // The storage user name is the full 25 characters; only the mail's display name is shortened.
    EXPECT_EQ(s.GetStorageUserName(), name25);
    EXPECT_EQ(MailerSettingsFrom(Ini("[Storage]\nScheme=HTTPS\nHost=h\n")).GetServerPrefix(), "https://h/stowbox-service");

    struct Row
    {
        std::string reboot;
        bool restart;
    };
    // Only the exact upper-case word restarts. "YES!" and the repeated word begin with YES and
    // must still fail, so a comparison of the prefix is not enough. " YES " passes because the
    // blanks are gone before the comparison.
    for (const Row& row : std::vector<Row>{{"YES", true}, {"yes", false}, {"Yes", false}, {"", false},
                                           {"YES!", false}, {"YESYESYESYES", false}, {" YES ", true}}) {
        const auto settings = MailerSettingsFrom(Ini("[User Info]\nReboot=" + row.reboot + "\n"));
        EXPECT_EQ(settings.WantsRestart(), row.restart) << "Reboot=" << row.reboot;
    }
}

TEST(MailerSettings, ThePasswordFileMustBePrivate)
{
    TempDir dir;
    const std::string text = "[User Info]\nMail Name=u\n[Storage]\nPassword=pw\n";
    struct Row
    {
        const char* name;
        mode_t mode;
        SettingsFileState state;
    };
    // One permission bit for the group or for others is enough to refuse the file, be it for
    // reading or writing. The owner's own bits may be fewer than 0600, as 0400 shows.
    for (const Row& row : std::vector<Row>{{"0600", 0600, SettingsFileState::Ok},
                                           {"0400", 0400, SettingsFileState::Ok},
                                           {"group readable", 0640, SettingsFileState::NotPrivate},
                                           {"world readable", 0604, SettingsFileState::NotPrivate},
                                           {"group writable", 0620, SettingsFileState::NotPrivate}}) {
        // The mode goes into the name as a decimal number, 0600 as "m-384.ini". Each row so gets a
        // file of its own, and the one left read-only with 0400 is not opened for writing again.
        const std::string path = dir / (std::string("m-") + std::to_string(row.mode) + ".ini");
        WriteWholeFile(path, text, row.mode);
        IniFile ini;
        EXPECT_EQ(LoadPrivateIniFile(path, ini), row.state) << row.name;
        if (row.state == SettingsFileState::Ok) {
            EXPECT_EQ(MailerSettingsFrom(ini).strStoragePassword, "pw") << row.name;
        }
    }
    IniFile ini;
    EXPECT_EQ(LoadPrivateIniFile(dir / "none.ini", ini), SettingsFileState::Missing);
    // A link is never followed, even to a private file.
    WriteWholeFile(dir / "real.ini", text, 0600);
    // The target exists and has mode 0600, so the refusal below can come only from the link
    // itself.
    std::filesystem::create_symlink(dir / "real.ini", dir / "link.ini");
    EXPECT_EQ(LoadPrivateIniFile(dir / "link.ini", ini), SettingsFileState::NotPrivate);
    std::filesystem::create_directory(dir / "folder.ini");
    // Only Ok is ruled out for a folder; which of the other states it gets is left open.
    EXPECT_NE(LoadPrivateIniFile(dir / "folder.ini", ini), SettingsFileState::Ok);
}

TEST(ReportInputs, BothFilesAreNeededAndTheHandOverIsCheckedFirst)
{
    TempDir home;
    // The home folder is still empty, so both files are missing and the reported one shows which
    // is checked first.
    ReportInputs inputs = LoadReportInputs(home.Path());
    EXPECT_EQ(inputs.eState, SettingsFileState::Missing);
    EXPECT_EQ(inputs.badFile, std::filesystem::path(home / "CrashConfig.ini"));
    EXPECT_EQ(inputs.GetProblemText(), home / "CrashConfig.ini" + "文件不存在");

    // Mode 0644 is enough for the hand-over file: the next problem reported is Mailer.ini, not
    // this file's mode.
    WriteWholeFile(home / "CrashConfig.ini",
                   "[Crash Info]\nCashExe Path=/opt/p/palaverdesk\nLog File=l.log\nDump File=d.dmp\n", 0644);
    inputs = LoadReportInputs(home.Path());
    EXPECT_EQ(inputs.eState, SettingsFileState::Missing);
    EXPECT_EQ(inputs.GetProblemText(), home / "Mailer.ini" + "文件不存在");

    // Same content as in the final, successful load; only the mode is changed in between, so the
    // mode alone decides.
    WriteWholeFile(home / "Mailer.ini", "[User Info]\nMail Name=me\nReboot=YES\n", 0644);
    inputs = LoadReportInputs(home.Path());
    EXPECT_EQ(inputs.eState, SettingsFileState::NotPrivate);
    EXPECT_NE(inputs.GetProblemText().find("chmod 600"), std::string::npos);

    ::chmod((home / "Mailer.ini").c_str(), 0600);
    inputs = LoadReportInputs(home.Path());
    ASSERT_TRUE(inputs.Ok());
    // The hand-over text names no folders, so both files are looked for in the "log" folder below
    // the home folder.
    EXPECT_EQ(inputs.files.strLogPath, home / "log/l.log");
    EXPECT_EQ(inputs.files.strDumpPath, home / "log/d.dmp");
    EXPECT_EQ(inputs.files.strExePath, "/opt/p/palaverdesk");
    EXPECT_EQ(inputs.settings.strMailName, "me");
    EXPECT_TRUE(inputs.settings.WantsRestart());
}

TEST(FileSizeText, KilobytesOfAThousandBytes)
{
    TempDir dir;
    struct Row
    {
        size_t bytes;
        const char* text;
    };
    // Sizes are divided by 1000, not 1024, and rounded to two decimals: 1 byte is 0.001 and shows
    // as 0.00, 5 bytes are 0.005 and show as 0.01, 1234567 bytes are 1234.567 and show as 1234.57.
    for (const Row& row : std::vector<Row>{{0, "0.00KB"}, {1, "0.00KB"}, {5, "0.01KB"}, {1000, "1.00KB"},
                                           {2500, "2.50KB"}, {1234567, "1234.57KB"}}) {
        const std::string path = dir / ("f" + std::to_string(row.bytes));
        WriteWholeFile(path, std::string(row.bytes, 'x'));
        EXPECT_EQ(FileSizeText(path), row.text) << row.bytes;
    }
    // A missing file and a folder read as zero size instead of failing.
    EXPECT_EQ(FileSizeText(dir / "missing"), "0.00KB");
    EXPECT_EQ(FileSizeText(dir.Path()), "0.00KB");
}
