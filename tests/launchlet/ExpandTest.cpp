/*
 * Tests template expansion on real files, both through the built program in a child process and by
 * calling ExpandTemplates directly. Files are written as raw bytes and compared byte for byte
 * afterwards, because the encoding, the line breaks and the byte order mark are all part of the
 * result. Installation builds one folder with files to rewrite and files to leave alone, and its
 * ExpectResult checks the folder after a run; the program test and the report test share it. The
 * remaining tests set up small folders of their own for staging, unusual options and a folder that
 * does not exist.
 */
#include "TemplateExpander.h"

#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kPlaceholder = "@INSTALL_DIR@";
// "中文" in each encoding.
const std::string kZhGbk = "\xD6\xD0\xCE\xC4";
const std::string kZhUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
const std::u16string kZh16 = u"\u4E2D\u6587";

// Widens byte by byte, so it is right for ASCII only; Chinese text has to come from kZh16 instead.
std::u16string Widen(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

std::string Utf16(std::u16string_view text, bool bigEndian)
{
    // The byte order mark comes first, then each unit in the same order: U+4E2D becomes 2D 4E in
    // little endian and 4E 2D in big endian.
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes, mode_t mode = 0644)
{
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the mode changes. The explicit chmod gives the exact mode whatever the umask is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // The mask drops the file type bits and keeps the permissions. If lstat fails, the zeroed
    // struct gives mode 0, which fails the comparison with 0640.
    return st.st_mode & 07777;
}

std::string Hex(std::string_view bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because a negative char, such as 0xD6 where char is signed,
    // would index before the start of digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// An installation folder (whose name holds "--", Chinese text and the placeholder itself) with a
// template folder of files in every encoding, and the bytes each file must hold afterwards.
struct Installation
{
    TempDir tmp;
    std::string insDir;          // UTF-8
    std::string templates;
    std::map<std::string, std::string> expected; // file name -> bytes after the run
    std::map<std::string, std::string> unchanged; // path -> bytes that must stay
    std::string outside;

    Installation()
    {
        const std::string asciiPart = tmp.Path() + "/inst --dir";
        // As the folder name holds the placeholder, the inserted text contains it too. A run that
        // searched its own output again would insert the folder twice and miss the expected bytes.
        insDir = asciiPart + kZhUtf8 + kPlaceholder;
        templates = insDir + "/template";
        fs::create_directories(templates + "/sub");
        const std::u16string ins16 = Widen(asciiPart) + kZh16 + Widen(kPlaceholder);
        const std::u16string ph16 = Widen(kPlaceholder);

        // GBK, LF line breaks, no final break, mode 0640 to be kept.
        WriteFile(templates + "/gbk.htm",
                  "<HEAD>\n<script src=\"" + kPlaceholder + "/page.js\"></script>\n" + kZhGbk + " " + kPlaceholder,
                  0640);
        // The folder name is written in the encoding of the file, here GBK, although insDir itself
        // is UTF-8. Each lone LF becomes CRLF and the last line gains a break.
        expected["gbk.htm"] = "<HEAD>\r\n<script src=\"" + asciiPart + kZhGbk + kPlaceholder + "/page.js\"></script>\r\n" +
                              kZhGbk + " " + asciiPart + kZhGbk + kPlaceholder + "\r\n";

        WriteFile(templates + "/le.htm", Utf16(u"a\r\n" + ph16 + u"\n" + kZh16, false));
        // The CRLF already in the input stays a single CRLF, the lone LF is turned into one, and a
        // break is added after the last line.
        expected["le.htm"] = Utf16(u"a\r\n" + ins16 + u"\r\n" + kZh16 + u"\r\n", false);

        WriteFile(templates + "/be.htm", Utf16(u"<p>" + ph16 + u"</p>\r\n" + kZh16 + u"\r\n", true));
        // This file already ends in CRLF, so no further break is expected.
        expected["be.htm"] = Utf16(u"<p>" + ins16 + u"</p>\r\n" + kZh16 + u"\r\n", true);

        WriteFile(templates + "/u8.htm", "\xEF\xBB\xBF" + kPlaceholder + "\n" + kZhUtf8 + "\n");
        expected["u8.htm"] = "\xEF\xBB\xBF" + insDir + "\r\n" + kZhUtf8 + "\r\n";

        // Not valid GBK, and UTF-16 with a trailing odd byte: both left byte for byte.
        const std::string badGbk = kPlaceholder + "\n\xD6\xD0\xD6";
        WriteFile(templates + "/bad.htm", badGbk);
        expected["bad.htm"] = badGbk;
        // The mark, 13 placeholder characters and the line feed make 30 bytes; the extra "x" makes
        // 31, which can't be split into 16-bit units.
        const std::string odd = Utf16(ph16 + u"\n", false) + "x";
        WriteFile(templates + "/odd.htm", odd);
        expected["odd.htm"] = odd;

        // Hidden file, sub-folder file and a link to a file outside: untouched.
        const std::string plain = kPlaceholder + "\n";
        WriteFile(templates + "/.hidden.htm", plain);
        unchanged[templates + "/.hidden.htm"] = plain;
        WriteFile(templates + "/sub/inner.htm", plain);
        unchanged[templates + "/sub/inner.htm"] = plain;
        outside = tmp.Path() + "/outside.htm";
        WriteFile(outside, plain);
        // The target is checked as well as the link, since writing through link.htm would change
        // this file while leaving the link in place.
        unchanged[outside] = plain;
        fs::create_symlink(outside, templates + "/link.htm");
    }

    void ExpectResult() const
    {
        for (const auto& [name, bytes] : expected)
            EXPECT_EQ(Hex(ReadFile(templates + "/" + name)), Hex(bytes)) << name;
        for (const auto& [path, bytes] : unchanged)
            EXPECT_EQ(ReadFile(path), bytes) << path;
        EXPECT_EQ(ModeOf(templates + "/gbk.htm"), 0640u);
        EXPECT_TRUE(fs::is_symlink(templates + "/link.htm"));
        // No temporary files left behind.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(templates))
            ++entries;
        // The iterator doesn't descend, so sub counts once and its inner file not at all: 6
        // expected files + 3 = 9. A new entry in the constructor that isn't in expected must be
        // added to the 3.
        EXPECT_EQ(entries, expected.size() + 3); // + .hidden.htm, sub, link.htm
    }
};

struct ChildResult
{
    // Stays -1 when the fork fails, the deadline passes or a signal ends the child, so none of
    // these can pass for an exit code of 0.
    int exitCode = -1;
    std::string stdErr;
};

// Runs the program with the arguments and waits for it within a deadline.
ChildResult RunProgram(const std::vector<std::string>& args, const std::string& errFile)
{
    // The argv pointers point into these strings, so the vector must not change once they are
    // taken. All of it is built before the fork, leaving the child only system calls to make
    // before it becomes the program.
    std::vector<std::string> all{LAUNCHLET_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    ChildResult result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, which lets the loop check
    // the deadline between naps of 5 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The child has been killed and reaped by now, so no zombie is left; the result keeps
            // exit code -1 and an empty stdErr.
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.stdErr = ReadFile(errFile);
    return result;
}

} // namespace

TEST(TemplateExpander, ProgramRewritesTemplatesInTheirEncodings)
{
    Installation inst;
    // The error file lies beside the installation folder, not in the template folder, where it
    // would upset the entry count in ExpectResult.
    const ChildResult run =
        RunProgram({"--InsDir", inst.insDir, "--RelaDir", kPlaceholder}, inst.tmp.Path() + "/stderr.txt");
    // Files that can't be decoded are reported but don't make the run fail.
    EXPECT_EQ(run.exitCode, 0);
    inst.ExpectResult();
    // The two files left alone are reported, the rewritten ones are not.
    EXPECT_NE(run.stdErr.find("bad.htm (GBK): is not valid text"), std::string::npos) << run.stdErr;
    EXPECT_NE(run.stdErr.find("odd.htm (UTF-16LE): is not valid text"), std::string::npos) << run.stdErr;
    EXPECT_EQ(run.stdErr.find("gbk.htm"), std::string::npos) << run.stdErr;
    EXPECT_EQ(run.stdErr.find("link.htm"), std::string::npos) << run.stdErr;
}

TEST(TemplateExpander, ReportsEachFile)
{
    Installation inst;
    LaunchletOptions options;
    options.strInsDir = inst.insDir;
    options.strRelaDir = kPlaceholder;
    std::map<std::string, TemplateOutcome> outcomes;
    for (const auto& report : ExpandTemplates(options))
        outcomes[fs::path(report.strPath).filename().string()] = report.outcome;
    const std::map<std::string, TemplateOutcome> want = {
        {"gbk.htm", TemplateOutcome::Rewritten}, {"le.htm", TemplateOutcome::Rewritten},
        {"be.htm", TemplateOutcome::Rewritten},  {"u8.htm", TemplateOutcome::Rewritten},
        {"bad.htm", TemplateOutcome::NotDecodable}, {"odd.htm", TemplateOutcome::NotDecodable},
    };
    // Comparing whole maps also proves that the hidden file, the sub-folder and the link get no
    // report at all.
    EXPECT_EQ(outcomes, want);
    inst.ExpectResult();
}

TEST(TemplateExpander, StagedInstallWritesTheFinalFolder)
{
    TempDir stage;
    fs::create_directories(stage / "template");
    WriteFile(stage / "template/a.htm", "src=" + kPlaceholder + "/x.js");
    LaunchletOptions options;
    options.strInsDir = "/usr/share/palaverdesk";
    options.strRelaDir = kPlaceholder;
    options.strStageDir = stage.Path();
    // The template exists only under the stage folder, so one report shows that the walk started
    // there, while the text written in is insDir.
    ASSERT_EQ(ExpandTemplates(options).size(), 1u);
    EXPECT_EQ(ReadFile(stage / "template/a.htm"), "src=/usr/share/palaverdesk/x.js\r\n");
}

TEST(TemplateExpander, EdgeOptions)
{
    TempDir dir;
    fs::create_directories(dir / "template");
    // Holds a lone LF and no final break, so even a run that replaces nothing but normalizes line
    // breaks would show in the bytes.
    const std::string gbk = kZhGbk + kPlaceholder + "\n" + kPlaceholder;
    const std::string utf8 = "\xEF\xBB\xBF" + kPlaceholder;
    struct Row
    {
        const char* name;
        std::string insDir, relaDir;
        std::string gbkAfter, utf8After;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::vector<Row> rows = {
        {"no install folder: nothing touched", "", kPlaceholder, gbk, utf8},
        {"no placeholder: only line breaks", dir.Path(), "", kZhGbk + kPlaceholder + "\r\n" + kPlaceholder + "\r\n",
         utf8 + "\r\n"},
        // A folder GBK cannot write leaves the GBK file as it was; UTF-8 takes it.
        {"folder without GBK form", dir.Path() + "/" + emoji, kPlaceholder, gbk,
         "\xEF\xBB\xBF" + dir.Path() + "/" + emoji + "\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Both files are written afresh for each row, because the run before may have rewritten
        // them.
        WriteFile(dir / "template/g.htm", gbk);
        WriteFile(dir / "template/u.htm", utf8);
        LaunchletOptions options;
        options.strInsDir = row.insDir;
        options.strRelaDir = row.relaDir;
        // Without an install folder the stage folder is left empty too, so the options name no
        // folder at all. The other rows need the stage because the templates lie in dir itself,
        // while the emoji folder is never created.
        options.strStageDir = row.insDir.empty() ? std::string() : dir.Path();
        ExpandTemplates(options);
        EXPECT_EQ(Hex(ReadFile(dir / "template/g.htm")), Hex(row.gbkAfter));
        EXPECT_EQ(Hex(ReadFile(dir / "template/u.htm")), Hex(row.utf8After));
    }
}

TEST(TemplateExpander, MissingTemplateFolderTouchesNothing)
{
    TempDir dir;
    LaunchletOptions options;
    // This path is never created, so the call must return an empty list; an exception would fail
    // the test.
    options.strInsDir = dir / "nowhere";
    options.strRelaDir = kPlaceholder;
    EXPECT_TRUE(ExpandTemplates(options).empty());
}
