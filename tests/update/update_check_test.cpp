/*
 * Runs the update check end to end against a temporary program folder whose updater is a small
 * fake library. The fixture builds the folder, a test then alters the settings texts, the file
 * modes or the fake's answer files, and Run writes the settings out before it calls
 * RunUpdateCheck. What happened is read back from the patch folder: "loaded" appears when the
 * library is loaded, check.bin and check-mode when the check is called, start.txt when the start
 * is called. A file that is absent therefore proves as much as one that is there.
 */
#include "UpdateCheck.h"
#include "FixtureServer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of its statement, so the text is in the file before the
// next call reads it. An existing file is overwritten.
void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A program folder with an installed updater: patch/ with the library, Renewer's two INI files and
// version.dat.
class Updater : public ::testing::Test
{
protected:
    void SetUp() override { MakeProgram(fs::path(tmp.Path())); }

    // Points prog and patch at a new folder and resets the settings texts to values that pass. The
    // modes are set outright because the umask and the copied file's own mode would otherwise
    // decide them, and a library its group can write to is refused.
    void MakeProgram(const fs::path& base)
    {
        prog = base / "prog";
        patch = prog / "patch";
        fs::create_directories(patch / "Renewer");
        fs::permissions(prog, fs::perms(0755));
        fs::permissions(patch, fs::perms(0755));
        fs::copy_file(FAKE_UPDATER_PATH, patch / kUpdateLibraryName);
        fs::permissions(patch / kUpdateLibraryName, fs::perms(0755));
        socketIni = "[Group1]\nServer1=1 update.example 8080\nIncrementWeb1=http://update.example/inc\n";
        configIni = "[program]\nappName=论坛\npatch=patch-name\nmain=palaverdesk\n";
        version = "1.2.3456789 built today\n";
    }

    void Install()
    {
        WriteText(patch / "Renewer" / "SocketConfig.ini", socketIni);
        WriteText(patch / "Renewer" / "config.ini", configIni);
        WriteText(patch / "version.dat", version);
    }

    // Rewrites the three settings files on each call but leaves the fake's answer files alone, so
    // those can be placed beforehand.
    UpdateCheckResult Run()
    {
        Install();
        char cwdBefore[4096];
        EXPECT_NE(getcwd(cwdBefore, sizeof cwdBefore), nullptr);
        // Kept as a string because a later setlocale call may overwrite the text behind the
        // returned pointer.
        const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
        const UpdateCheckResult result = RunUpdateCheck(prog);
        char cwdAfter[4096];
        EXPECT_NE(getcwd(cwdAfter, sizeof cwdAfter), nullptr);
        EXPECT_STREQ(cwdBefore, cwdAfter) << "working folder changed";
        EXPECT_EQ(std::setlocale(LC_ALL, nullptr), localeBefore) << "locale changed";
        return result;
    }

    // The block the library received.
    UpdateCheckBlock Received()
    {
        // Zeroed, so a missing or short check.bin yields empty fields as well as the failed size
        // check.
        UpdateCheckBlock block{};
        const std::string bytes = ReadAll(patch / "check.bin");
        EXPECT_EQ(bytes.size(), sizeof block);
        if (bytes.size() == sizeof block)
            std::memcpy(&block, bytes.data(), sizeof block);
        return block;
    }

    TempDir tmp;
    fs::path prog, patch;
    std::string socketIni, configIni, version;
};

TEST_F(Updater, HandsTheSettingsBlockToTheLibraryAndStartsTheUpdate)
{
    EXPECT_EQ(Run(), UpdateCheckResult::UpdateStarted);
    const UpdateCheckBlock block = Received();
    EXPECT_STREQ(block.server, "update.example");
    EXPECT_EQ(block.port, 8080);
    // The two characters of the name in config.ini arrive as four bytes, two for each.
    EXPECT_STREQ(block.appName, "\xc2\xdb\xcc\xb3"); // GBK
    EXPECT_STREQ(block.patch, "patch-name");
    // Joining an empty name adds the closing slash. The fake depends on it, as it appends its file
    // names directly to this field.
    EXPECT_EQ(fs::path(block.current), fs::absolute(patch) / "");
    EXPECT_STREQ(block.main, "palaverdesk");
    EXPECT_STREQ(block.incrementWeb, "http://update.example/inc");
    EXPECT_STREQ(block.version, "1.2.345"); // first word cut to 7 bytes
    EXPECT_EQ(ReadAll(patch / "check-mode"), "1");
    // The fake steps back from the pointer it is given to find the folder, so this file turns up
    // here only if the start received the patch field inside the full block, not a separate copy
    // of the text.
    EXPECT_EQ(ReadAll(patch / "start.txt"), "patch-name");
}

// Server1 is split at runs of spaces: the second word is the host, the third the port, and a
// fourth is ignored. A missing port gives 0, a missing host an empty text. In the last row 300
// letters are cut to 255, yet the port behind them is still read as 80.
TEST_F(Updater, ServerFieldsAndTheirCuts)
{
    struct Row
    {
        std::string server1;
        std::string server;
        uint16_t port;
    } rows[] = {
        {"1 host 8080", "host", 8080},
        {"1   host    8081  extra", "host", 8081},
        {"1 host", "host", 0},
        {"1", "", 0},
        {"1 " + std::string(300, 'h') + " 80", std::string(255, 'h'), 80},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.server1);
        socketIni = "[Group1]\nServer1=" + row.server1 + "\nIncrementWeb1=x\n";
        // Otherwise a run that never reached the check would be judged by the previous row's
        // block.
        fs::remove(patch / "check.bin");
        EXPECT_EQ(Run(), UpdateCheckResult::UpdateStarted);
        const UpdateCheckBlock block = Received();
        EXPECT_EQ(std::string(block.server), row.server);
        EXPECT_EQ(block.port, row.port);
    }
}

TEST_F(Updater, MissingKeysLoadTheLibraryButDoNotCallIt)
{
    // The rows copy the fixture's texts before the loop overwrites them. In the last row both INI
    // files exist but are empty.
    struct Row
    {
        const char* what;
        std::string socket, config;
    } rows[] = {
        {"no main", socketIni, "[program]\nappName=a\npatch=p\n"},
        {"empty appName", socketIni, "[program]\nappName=\npatch=p\nmain=m\n"},
        {"no Server1", "[Group1]\nIncrementWeb1=x\n", configIni},
        {"no IncrementWeb1", "[Group1]\nServer1=1 h 1\n", configIni},
        {"no files", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        socketIni = row.socket;
        configIni = row.config;
        EXPECT_EQ(Run(), UpdateCheckResult::MissingSettings);
        EXPECT_FALSE(IsUpdaterInstalled(prog)) << "its command says it is not configured";
        EXPECT_TRUE(fs::exists(patch / "loaded"));
        EXPECT_FALSE(fs::exists(patch / "check.bin"));
    }
}

TEST_F(Updater, InstalledWithItsSettingsCountsAsConfigured)
{
    Install();
    EXPECT_TRUE(IsUpdaterInstalled(prog));
    EXPECT_FALSE(fs::exists(patch / "loaded")) << "finding it out loads nothing";
}

TEST_F(Updater, DeclinedCheckDoesNotStart)
{
    // The fake returns this as the number 3, and the nonzero answer ends the run before the start.
    // Without the file it returns 0, which lets the other tests go on.
    WriteText(patch / "check-result", "3");
    EXPECT_EQ(Run(), UpdateCheckResult::CheckDeclined);
    EXPECT_TRUE(fs::exists(patch / "check.bin"));
    EXPECT_FALSE(fs::exists(patch / "start.txt"));
}

// The start's answer reads backwards: true means nothing was started, and the false that the fake
// gives by default counts as UpdateStarted.
TEST_F(Updater, StartAnsweringTrueMeansNotStarted)
{
    WriteText(patch / "start-result", "1");
    EXPECT_EQ(Run(), UpdateCheckResult::NotStarted);
    EXPECT_TRUE(fs::exists(patch / "start.txt"));
}

TEST_F(Updater, MissingVersionFileLeavesTheVersionEmpty)
{
    Install();
    fs::remove(patch / "version.dat");
    // Called directly because Run would write version.dat again.
    EXPECT_EQ(RunUpdateCheck(prog), UpdateCheckResult::UpdateStarted);
    EXPECT_STREQ(Received().version, "");
}

// Does without the fixture, whose SetUp would copy the library in.
TEST(UpdaterAbsent, NoLibraryMeansNothingHappens)
{
    TempDir tmp;
    const fs::path prog = fs::path(tmp.Path()) / "prog";
    fs::create_directories(prog / "patch");
    EXPECT_EQ(RunUpdateCheck(prog), UpdateCheckResult::NoLibrary);
    EXPECT_EQ(RunUpdateCheck(fs::path(tmp.Path()) / "missing"), UpdateCheckResult::NoLibrary);
    EXPECT_FALSE(IsUpdaterInstalled(prog));
}

TEST_F(Updater, UntrustedLibraryIsNeverLoaded)
{
    struct Row
    {
        const char* what;
        std::function<void()> spoil;
    } rows[] = {
        {"library writable by others", [&] { fs::permissions(patch / kUpdateLibraryName, fs::perms(0757)); }},
        {"library writable by the group", [&] { fs::permissions(patch / kUpdateLibraryName, fs::perms(0775)); }},
        {"patch folder writable by others", [&] { fs::permissions(patch, fs::perms(0777)); }},
        {"program folder writable by others", [&] { fs::permissions(prog, fs::perms(0777)); }},
        {"library is a link", [&] {
             fs::rename(patch / kUpdateLibraryName, prog / "real.so");
             fs::create_symlink(prog / "real.so", patch / kUpdateLibraryName);
         }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new folder keeps one row's modes and files out of the next. The lambdas look up patch
        // and prog when they are called, so they act on the folder made here.
        MakeProgram(fs::path(tmp.Path()) / ("row" + std::to_string(++n)));
        row.spoil();
        Install();
        EXPECT_FALSE(IsUpdaterInstalled(prog));
        EXPECT_EQ(Run(), UpdateCheckResult::LibraryRefused);
        EXPECT_FALSE(fs::exists(patch / "loaded"));
    }
}

TEST_F(Updater, ThreadRunsTheCheckAfterItsDelay)
{
    Install();
    UpdateCheckOptions options;
    options.programDir = prog;
    options.delay = 10ms;
    CUpdateCheck check(options);
    ASSERT_TRUE(check.Start());
    EXPECT_FALSE(check.Start());
    EXPECT_EQ(check.Wait(10s), UpdateCheckResult::UpdateStarted);
    EXPECT_TRUE(fs::exists(patch / "start.txt"));
}

TEST_F(Updater, DestroyingBeforeTheDelayCancelsTheCheck)
{
    Install();
    UpdateCheckOptions options;
    options.programDir = prog;
    // Far longer than a test may take: leaving the block promptly shows that the destructor ends
    // the wait instead of sitting it out.
    options.delay = 1h;
    {
        CUpdateCheck check(options);
        ASSERT_TRUE(check.Start());
    }
    EXPECT_FALSE(fs::exists(patch / "loaded"));
}

} // namespace
