/*
 * Starts a copy of a helper program that crashes on request and checks what its crash reporter
 * leaves behind. SetUp builds a program folder and a home folder, a test may place a
 * CrashConfig.ini there, and Run starts the child, waits for its end and then collects any sender
 * it started. The tests afterwards read the log, the dump, the ini file and the sender's marker
 * from disk. The last test calls the mapping from signals to exception texts directly, without a
 * child.
 */
#include "CrashReport.h"
#include "FixtureServer.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty text, so a comparison with expected content fails
// without an exception.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text)
{
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the child starts.
    std::ofstream(path, std::ios::binary) << text;
}

// Returns the entries whose names begin with the prefix; an empty prefix matches everything.
// Directory order is unspecified, so callers check the count before they use an element.
std::vector<fs::path> FilesIn(const fs::path& dir, const std::string& prefix)
{
    std::vector<fs::path> out;
    // With an error code, a folder that does not exist gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            out.push_back(entry.path());
    return out;
}

struct ChildResult
{
    // Stays false when the child could not be started and when it ran out of time, so tests check
    // it before they look at status.
    bool finished = false;
    int status = 0;
    bool senderStarted = false;
    int senderStatus = -1;
};

// A temporary program folder (the test program copied in as "palaverdesk", a stand-in sender as
// "faultcourier") and a home folder for the user's files.
class CrashRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Orphans of the crashed child (the sender it starts) become our children, so the test can
        // tell for certain whether a sender was started.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        prog = fs::path(tmp.Path()) / "prog";
        home = fs::path(tmp.Path()) / "home";
        fs::create_directories(prog);
        fs::create_directories(home);
        // The copy keeps the file's permission bits, so it can be executed. Its new name matters,
        // since the log is expected to begin with it.
        fs::copy_file(CRASH_CHILD_PATH, prog / "palaverdesk");
        fs::copy_file(CRASH_SENDER_PATH, prog / "faultcourier");
    }

    // Runs the child with the scenario as its single argument and returns only when it and any
    // sender have ended, or when the time is up.
    ChildResult Run(const std::string& scenario)
    {
        ChildResult result;
        // The child gets these two variables and nothing from the test's own environment, which
        // keeps it away from the real user's home folder.
        std::vector<std::string> env = {"PALAVERDESK_HOME=" + home.string(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        // The pointers refer to the strings in env, so env must not change until the child has
        // been started. The list ends with a null pointer, as exec requires.
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = (prog / "palaverdesk").string();
        std::string arg = scenario;
        char* argv[] = {exe.data(), arg.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns an error number instead of setting errno, so anything other than 0
        // is a failure.
        if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            return result;
        // One limit of 30 seconds covers both waiting loops together.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // Polls without blocking, since a blocking wait could not notice the deadline.
            const pid_t r = waitpid(pid, &result.status, WNOHANG);
            if (r == pid) {
                result.finished = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!result.finished) {
            kill(pid, SIGKILL);
            // Collects the killed child, so that it does not remain as a zombie for a later wait
            // to pick up.
            waitpid(pid, &result.status, 0);
            return result;
        }
        // Any sender is our child now; wait for it to finish writing its marker.
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // Waits for any child: a positive result is an orphan that has ended, 0 means one is
            // still running, and a negative one ends the loop.
            const pid_t r = waitpid(-1, &status, WNOHANG);
            if (r > 0) {
                result.senderStarted = true;
                result.senderStatus = status;
                continue;
            }
            if (r < 0)
                break; // no children left
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return result;
    }

    TempDir tmp;
    fs::path prog;
    fs::path home;
};

// One way to crash, with the signal that ends the process and what the log should say about it.
struct Scenario
{
    const char* name;
    int signal;
    const char* text;
    uint32_t code;
    const char* label;
    // The value -1 stands for the same signal as the one that ends the process.
    int reportedSignal; // 0: reported by the terminate handler, before any signal
};

TEST_F(CrashRun, EachFaultWritesOneLogDumpIniEntryAndStartsTheSender)
{
    // Run every scenario in a fresh home folder of its own.
    const Scenario scenarios[] = {
        {"null", SIGSEGV, "an Access Violation", 0xC0000005, "Palaver Desk", -1},
        {"two", SIGSEGV, "an Access Violation", 0xC0000005, "palaver desk thread", -1},
        {"overflow", SIGSEGV, "a Stack Overflow", 0xC00000FD, "palaver desk thread", -1},
        {"throw", SIGABRT, "a Microsoft C++ Exception", 0xE06D7363, "palaverdesk board configuration thread", 0},
        {"divide", SIGFPE, "an Integer Divide by Zero", 0xC0000094, "Palaver Desk", -1},
        {"trap", SIGTRAP, "a Breakpoint", 0x80000003, "Palaver Desk", -1},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        fs::remove_all(home);
        fs::create_directories(home);
        // The marker lies in the program folder, which is not emptied between scenarios, so an old
        // one could pass for a new start.
        fs::remove(prog / "sender-ran");
        // Puts a foreign section and an unknown key beside the ones the reporter uses, to show
        // that both survive its update. The empty Log Path selects the log folder under home.
        WriteText(home / "CrashConfig.ini", "[Mailer]\nTo=someone\n\n[Crash Info]\nLog Path=\nCustom=kept\n");

        const ChildResult r = Run(s.name);
        ASSERT_TRUE(r.finished);
        // After reporting, the child must still die from the signal and not exit normally, so its
        // parent sees a real crash.
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status;
        EXPECT_EQ(WTERMSIG(r.status), s.signal);

        const auto logs = FilesIn(home / "log", "ERRORLOG ");
        const auto dumps = FilesIn(home / "log", "CRASH ");
        ASSERT_EQ(logs.size(), 1u);
        ASSERT_EQ(dumps.size(), 1u);
        const std::string log = ReadAll(logs[0]);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08x", s.code);
        const std::string heading = std::string("palaverdesk caused ") + s.text + " (" + code + ") \r\nin module ";
        // Searching backwards from position 0 can match only at the very start, so this tests how
        // the log begins.
        EXPECT_EQ(log.rfind(heading, 0), 0u) << log.substr(0, 200);
        EXPECT_NE(log.find(std::string("Exception handler called in ") + s.label + ".\r\n"), std::string::npos);
        EXPECT_NE(log.find("Error occurred at "), std::string::npos);
        EXPECT_NE(log.find((prog / "palaverdesk").string() + ", run by "), std::string::npos);
        EXPECT_NE(log.find("\r\nContext:\r\n"), std::string::npos);
        EXPECT_NE(log.find("\r\nBytes at CS:EIP:\r\n"), std::string::npos);
        EXPECT_NE(log.find("\r\n\r\nStack:\r\n0x"), std::string::npos);
        EXPECT_NE(log.find("Module 1\r\n"), std::string::npos);
        EXPECT_TRUE(log.ends_with("\r\n===== [end of ERRORLOG] =====\r\n"));

        const std::string dump = ReadAll(dumps[0]);
        EXPECT_EQ(dump.rfind("PALAVERDESK CRASH DUMP 1\n", 0), 0u);
        // The throw scenario ends with SIGABRT, but its report is made earlier, so the dump says
        // signal 0. The others repeat the signal they died from.
        const int reported = s.reportedSignal < 0 ? s.signal : s.reportedSignal;
        EXPECT_NE(dump.find("\nsignal " + std::to_string(reported) + "\n"), std::string::npos);
        EXPECT_NE(dump.find("\nstack 0x"), std::string::npos);
        EXPECT_NE(dump.find("\nmaps "), std::string::npos);
        EXPECT_NE(dump.find("/palaverdesk\n"), std::string::npos); // the maps name the program

        // Both files must be readable and writable by their owner alone. lstat looks at the entry
        // itself, so a link in its place would not pass.
        for (const auto& file : {logs[0], dumps[0]}) {
            struct stat st {};
            ASSERT_EQ(lstat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }

        IniFile ini;
        ASSERT_TRUE(ini.Load(home / "CrashConfig.ini"));
        EXPECT_EQ(ini.GetString("Crash Info", "CashExe Path"), (prog / "palaverdesk").string());
        EXPECT_EQ(ini.GetString("Crash Info", "Log File"), logs[0].filename().string());
        EXPECT_EQ(ini.GetString("Crash Info", "Dump File"), dumps[0].filename().string());
        EXPECT_EQ(ini.GetString("Crash Info", "Custom"), "kept");
        EXPECT_EQ(ini.GetString("Mailer", "To"), "someone");

        EXPECT_TRUE(r.senderStarted);
        // The argument count of 1 is the program name alone: the sender gets no arguments.
        EXPECT_EQ(ReadAll(prog / "sender-ran"), "started argc=1\n");
    }
}

TEST_F(CrashRun, NullWriteNamesTheProgramModuleAndTheWrittenAddress)
{
    const ChildResult r = Run("null");
    ASSERT_TRUE(r.finished);
    const auto logs = FilesIn(home / "log", "ERRORLOG ");
    ASSERT_EQ(logs.size(), 1u);
    const std::string log = ReadAll(logs[0]);
    EXPECT_NE(log.find("in module palaverdesk at "), std::string::npos) << log.substr(0, 200);
    EXPECT_NE(log.find("Write to location 00000000 caused an access violation.\r\n"), std::string::npos);
}

TEST_F(CrashRun, MissingLogFolderMeansNoReportNoIniChangeAndNoSender)
{
    const std::string iniText = "[Crash Info]\nLog Path=" + (home / "no-such-folder").string() + "\n";
    WriteText(home / "CrashConfig.ini", iniText);
    const ChildResult r = Run("null");
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGSEGV);
    EXPECT_FALSE(r.senderStarted);
    EXPECT_FALSE(fs::exists(prog / "sender-ran"));
    // The whole text is compared, so not even a reordered or added key would pass.
    EXPECT_EQ(ReadAll(home / "CrashConfig.ini"), iniText);
    // A configured folder that does not exist is not replaced by the default one.
    EXPECT_TRUE(FilesIn(home / "log", "").empty());
}

TEST_F(CrashRun, LogPathSetAndDumpPathEmptyPutsTheDumpInTheDefaultFolder)
{
    const fs::path logs = fs::path(tmp.Path()) / "logs";
    fs::create_directories(logs);
    WriteText(home / "CrashConfig.ini", "[Crash Info]\nLog Path=" + logs.string() + "\nDump Path=\n");
    const ChildResult r = Run("null");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(FilesIn(logs, "ERRORLOG ").size(), 1u);
    // The two paths are resolved separately: the log follows the one that is set, and the dump
    // does not follow the log.
    EXPECT_EQ(FilesIn(logs, "CRASH ").size(), 0u);
    EXPECT_EQ(FilesIn(home / "log", "CRASH ").size(), 1u);
    EXPECT_EQ(FilesIn(home / "log", "ERRORLOG ").size(), 0u);
    EXPECT_TRUE(r.senderStarted);
}

TEST_F(CrashRun, LinkedCrashConfigIsNeitherFollowedNorReplaced)
{
    const fs::path outside = fs::path(tmp.Path()) / "outside.ini";
    WriteText(outside, "[Crash Info]\nSecret=1\n");
    fs::create_symlink(outside, home / "CrashConfig.ini");
    const ChildResult r = Run("null");
    ASSERT_TRUE(r.finished);
    // The linked file keeps its content, so nothing was written through the link. The next check
    // shows that the link was not replaced by a file either.
    EXPECT_EQ(ReadAll(outside), "[Crash Info]\nSecret=1\n");
    EXPECT_TRUE(fs::is_symlink(home / "CrashConfig.ini"));
    EXPECT_EQ(FilesIn(home / "log", "ERRORLOG ").size(), 1u);
}

TEST_F(CrashRun, MissingCrashConfigIsCreatedUserOnly)
{
    const ChildResult r = Run("null");
    ASSERT_TRUE(r.finished);
    IniFile ini;
    ASSERT_TRUE(ini.Load(home / "CrashConfig.ini"));
    EXPECT_FALSE(ini.GetString("Crash Info", "Log File").empty());
    struct stat st {};
    ASSERT_EQ(stat((home / "CrashConfig.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The dot at the end of the prefix leaves out the ini file itself and matches only names that
    // continue after it.
    EXPECT_TRUE(FilesIn(home, "CrashConfig.ini.").empty()) << "temporary file left behind";
}

TEST_F(CrashRun, CleanExitWritesNothing)
{
    const ChildResult r = Run("none");
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    EXPECT_FALSE(r.senderStarted);
    // The log folder is created only when there is something to report, so a normal run leaves no
    // trace.
    EXPECT_FALSE(fs::exists(home / "log"));
}

TEST(CrashCodes, SignalsMapToTheirExceptionTexts)
{
    struct Row
    {
        int signal, siCode;
        // Decides between two texts that share a signal and a code, as the first two rows show.
        bool overflow;
        const char* text;
    } rows[] = {
        {SIGSEGV, SEGV_MAPERR, false, "an Access Violation"},
        {SIGSEGV, SEGV_MAPERR, true, "a Stack Overflow"},
        {SIGBUS, BUS_ADRALN, false, "a Datatype Misalignment"},
        {SIGBUS, BUS_ADRERR, false, "an In Page Error"},
        {SIGILL, ILL_ILLOPC, false, "an Illegal Instruction"},
        {SIGILL, ILL_PRVOPC, false, "a Privileged Instruction"},
        {SIGFPE, FPE_INTDIV, false, "an Integer Divide by Zero"},
        {SIGFPE, FPE_FLTDIV, false, "a Float Divide by Zero"},
        {SIGFPE, FPE_FLTOVF, false, "a Float Overflow"},
        {SIGTRAP, TRAP_BRKPT, false, "a Breakpoint"},
        {SIGABRT, SI_TKILL, false, "an Unknown exception type"},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(ExceptionText(ExceptionCodeOf(row.signal, row.siCode, row.overflow)), row.text)
            << "signal " << row.signal << " code " << row.siCode;
    // Checks two codes that no row above leads to: one without a text of its own and one with.
    EXPECT_STREQ(ExceptionText(0xC0000409), "an Unknown exception type");
    EXPECT_STREQ(ExceptionText(0xC0000017), "a No Memory");
}

} // namespace
