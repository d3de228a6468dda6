// From a real crash to the service: a program with crash capture faults, and the sender finds the
// files the capture wrote, uploads them whole and restarts the program.

#include "HttpSend.h"
#include "ProgramRestart.h"
#include "ReportFiles.h"

#include "stowcrate/FileStorage.h"

#include "FakeStorage.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

using namespace palaver;
using palaver::test::FakeStorage;
using palaver::test::ReadWholeFile;
using palaver::test::TempDir;
using palaver::test::WriteWholeFile;
namespace fs = std::filesystem;

namespace {

// Lowercase hex digest, in the form the service's md5 field is compared with. The high half of
// each byte comes first: 0xa3 gives 'a' (10) and then '3'; MD5's 16 bytes make 32 characters.
std::string Md5Hex(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Runs the program with the arguments and the home folder; its exit status, or -1 after the deadline.
int RunAndWait(const std::vector<std::string>& args, const fs::path& home)
{
    // The child gets these two variables and nothing else of the test's environment. envp and argv
    // hold pointers into the strings, so neither list of strings may change before the spawn.
    std::vector<std::string> env = {"PALAVERDESK_HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // With WNOHANG, 0 means the child is still running. Past the deadline it is killed and then
    // waited for, so that no zombie stays behind.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The raw wait status, to be read with WIFSIGNALED and the like, not a plain exit code.
    return status;
}

} // namespace

TEST(HandOver, TheSenderFindsUploadsAndRestartsWhatTheCrashCaptureLeft)
{
    ::setenv("no_proxy", "127.0.0.1", 1);
    stowcrate::SetLogWriter([](std::string_view) {});
    FakeStorage fake;
    ASSERT_TRUE(fake.Running());
    TempDir tmp;
    const fs::path prog = fs::path(tmp.Path()) / "prog";
    const fs::path home = fs::path(tmp.Path()) / "home";
    fs::create_directories(prog);
    fs::create_directories(home);
    // The copies keep their permission bits and so can be run. The crash and the later restart
    // both use the copy in prog, so the program path checked below lies in this test's own folder.
    fs::copy_file(CRASH_CHILD_PATH, prog / "palaverdesk");
    fs::copy_file(CRASH_SENDER_PATH, prog / "faultcourier");

    const int status = RunAndWait({(prog / "palaverdesk").string(), "null"}, home);
    // The fault must still end the process by a signal after the capture has run; an ordinary exit
    // is not accepted.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;

    WriteWholeFile(home / "Mailer.ini",
                   "[User Info]\r\nMail Name=reporter\r\nReboot=YES\r\n[Storage]\r\nHost=" +
                       fake.BaseUrl().substr(7) + "\r\nPassword=secret-pw\r\n",
                   0600);
    // Reads the same home that the crashed program was given as PALAVERDESK_HOME; that folder is
    // how the two sides meet.
    const ReportInputs inputs = LoadReportInputs(home);
    ASSERT_TRUE(inputs.Ok()) << inputs.GetProblemText();
    EXPECT_EQ(inputs.files.strExePath, (prog / "palaverdesk").string());
    ASSERT_TRUE(fs::is_regular_file(inputs.files.strLogPath)) << inputs.files.strLogPath;
    ASSERT_TRUE(fs::is_regular_file(inputs.files.strDumpPath)) << inputs.files.strDumpPath;
    // rfind from position 0 finds the text only at the very start, so this is a prefix test.
    EXPECT_EQ(inputs.files.strLogFile.rfind("ERRORLOG ", 0), 0u);
    EXPECT_EQ(inputs.files.strDumpFile.rfind("CRASH ", 0), 0u);

    CHttpSend sender(inputs.settings, inputs.mailerPath.string());
    sender.SetUser(inputs.settings.GetStorageUserName());
    ASSERT_EQ(sender.Send(inputs.files.strDumpPath, inputs.files.strLogPath), 0) << sender.GetLastErrorText();
    const Json::Value files = fake.Files();
    ASSERT_EQ(files.size(), 2u);
    // Name and digest are joined so that swapped contents would show, and kept in a set so that
    // the order of the service's keys does not matter.
    std::set<std::string> held;
    for (const auto& key : files.getMemberNames())
        held.insert(files[key]["name"].asString() + " " + files[key]["md5"].asString());
    const std::set<std::string> local = {
        inputs.files.strLogFile + " " + Md5Hex(ReadWholeFile(inputs.files.strLogPath)),
        inputs.files.strDumpFile + " " + Md5Hex(ReadWholeFile(inputs.files.strDumpPath))};
    EXPECT_EQ(held, local);

    // The restart runs the crashed program itself, with no arguments (it then ends with 2).
    pid_t pid = -1;
    ASSERT_EQ(RestartCrashedProgram(inputs.settings.WantsRestart(), inputs.crashConfigPath, inputs.files.strExePath,
                                    std::time(nullptr), &pid),
              RestartResult::Started);
    int restarted = 0;
    ASSERT_EQ(waitpid(pid, &restarted, 0), pid);
    // Started again with "null" it would have died by a signal, so this exit status also shows
    // that the argument was not repeated.
    EXPECT_TRUE(WIFEXITED(restarted) && WEXITSTATUS(restarted) == 2) << restarted;
    stowcrate::SetLogWriter(nullptr);
}
