/*
 * Starts a shell script in place of a crashed program and checks when it runs and in what state.
 * The script leaves a marker file next to itself, so a marker proves a start and its text shows
 * the argument count and whether a descriptor leaked. RestartCrashedProgram records the time in
 * the ini file and refuses another start until kMinSecondsBetweenRestarts have passed; the tests
 * pass the clock in as a number, so they need not wait.
 */
#include "ProgramRestart.h"

#include "IniFile.h"

#include "FixtureServer.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

using namespace palaver;
using palaver::test::ReadWholeFile;
using palaver::test::TempDir;
using palaver::test::WriteWholeFile;

namespace {

// A stand-in for the crashed program: records its argument count and whether descriptor 9 was
// open (the sender's own files must not reach it), then its marker appears by rename.
std::string MakeStandIn(const TempDir& dir)
{
    const std::string path = dir / "crashed-program";
    // Redirecting to descriptor 9 succeeds only if it is open. The marker's place comes from $0,
    // so the working directory does not matter, and the execute bit in 0700 is needed for the
    // start to be accepted.
    WriteWholeFile(path,
                   "#!/bin/sh\n"
                   "here=$(dirname \"$0\")\n"
                   "if { true >&9; } 2>/dev/null; then fd9=open; else fd9=closed; fi\n"
                   "echo \"args=$# fd9=$fd9\" > \"$here/marker.tmp\"\n"
                   "mv \"$here/marker.tmp\" \"$here/marker\"\n",
                   0700);
    return path;
}

// Waits for the child and returns the marker's text.
std::string WaitForMarker(const TempDir& dir, pid_t pid)
{
    int status = 0;
    // The script ends after its rename, so the marker is complete once the child has been reaped.
    // EXPECT is used because ASSERT does not work in a function that returns a value.
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return ReadWholeFile(dir / "marker");
}

} // namespace

TEST(StartProgram, RunsTheProgramItselfWithNoArgumentsAndNothingOpen)
{
    TempDir dir;
    const std::string program = MakeStandIn(dir);
    // A descriptor the sender holds without close-on-exec.
    const int opened = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(opened, 0);
    // dup2 leaves close-on-exec off on the copy, so descriptor 9 would reach the child unless
    // StartProgram keeps it out.
    const int fd = ::dup2(opened, 9);
    ::close(opened);
    ASSERT_EQ(fd, 9);
    pid_t pid = -1;
    ASSERT_TRUE(StartProgram(program, &pid));
    const std::string marker = WaitForMarker(dir, pid);
    ::close(fd);
    EXPECT_EQ(marker, "args=0 fd9=closed\n");
}

TEST(StartProgram, RefusesWhatIsNotAnAbsolutePathToAnExecutableFile)
{
    TempDir dir;
    const std::string program = MakeStandIn(dir);
    WriteWholeFile(dir / "not-executable", "#!/bin/sh\ntouch \"$(dirname \"$0\")/marker\"\n", 0600);
    // In turn: a relative path, a file without execute permission, a folder, a missing file, an
    // empty path and a command line. The last must be taken whole as a file name, not split or
    // given to a shell.
    for (const std::string& path : {std::string("crashed-program"), dir / "not-executable", dir.Path(),
                                    dir / "missing", std::string(), std::string("/bin/sh -c 'touch x'")}) {
        EXPECT_FALSE(StartProgram(path)) << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "marker"));
}

TEST(RestartCrashedProgram, RestartsOnceAndNotAgainRightAfter)
{
    TempDir dir;
    const std::string program = MakeStandIn(dir);
    const std::string ini = dir / "CrashConfig.ini";
    const std::string handOver = "; written by the crash handler\n[Crash Info]\nCashExe Path=" + program +
                                 "\nLog File=l.log\nDump File=d.dmp\n";
    WriteWholeFile(ini, handOver, 0600);
    const time_t t0 = 1700000000;

    pid_t pid = -1;
    EXPECT_EQ(RestartCrashedProgram(false, ini, program, t0, &pid), RestartResult::NotWanted);
    EXPECT_EQ(ReadWholeFile(ini), handOver);

    ASSERT_EQ(RestartCrashedProgram(true, ini, program, t0, &pid), RestartResult::Started);
    EXPECT_EQ(WaitForMarker(dir, pid), "args=0 fd9=closed\n");
    // Cleared so that a later marker can only come from a later start.
    std::filesystem::remove(dir / "marker");
    IniFile after;
    ASSERT_TRUE(after.Load(ini));
    EXPECT_EQ(after.GetString("Restart", "Last Restart Time"), "1700000000");
    EXPECT_EQ(after.GetString("Crash Info", "CashExe Path"), program);
    EXPECT_EQ(after.GetString("Crash Info", "Dump File"), "d.dmp");
    const std::string written = ReadWholeFile(ini);
    // The comment line survives the rewrite, and its line end becomes \r\n although the file was
    // written with \n.
    EXPECT_EQ(written.rfind("; written by the crash handler\r\n", 0), 0u) << written;

    // It crashed again at once: no second restart, however often the sender is started.
    for (time_t later : {t0, t0 + 1, t0 + kMinSecondsBetweenRestarts - 1})
        EXPECT_EQ(RestartCrashedProgram(true, ini, program, later, &pid), RestartResult::TooSoon) << later - t0;
    // The refusals must not move the recorded time: the last came one second before the limit, so
    // the start at exactly t0 + kMinSecondsBetweenRestarts would otherwise be refused.
    EXPECT_FALSE(std::filesystem::exists(dir / "marker"));

    // A crash well after the restart restarts it again.
    ASSERT_EQ(RestartCrashedProgram(true, ini, program, t0 + kMinSecondsBetweenRestarts, &pid), RestartResult::Started);
    EXPECT_EQ(WaitForMarker(dir, pid), "args=0 fd9=closed\n");

    // A recorded time ahead of the clock does not block for ever.
    std::filesystem::remove(dir / "marker");
    // The record now reads t0 + kMinSecondsBetweenRestarts while the clock passed in is t0; that
    // negative age must not count as a recent restart.
    ASSERT_EQ(RestartCrashedProgram(true, ini, program, t0, &pid), RestartResult::Started);
    EXPECT_EQ(WaitForMarker(dir, pid), "args=0 fd9=closed\n");
}

TEST(RestartCrashedProgram, NothingStartsWhenTheRestartCannotBeRecorded)
{
    TempDir dir;
    const std::string program = MakeStandIn(dir);
    pid_t pid = -1;
    // The program itself could run; the missing ini file alone stops it.
    EXPECT_EQ(RestartCrashedProgram(true, dir / "missing.ini", program, 1700000000, &pid), RestartResult::NotRecorded);
    WriteWholeFile(dir / "CrashConfig.ini", "[Crash Info]\n", 0600);
    // Here the ini file exists and the program does not, so the result is Failed instead of
    // NotRecorded.
    EXPECT_EQ(RestartCrashedProgram(true, dir / "CrashConfig.ini", dir / "missing", 1700000000, &pid),
              RestartResult::Failed);
    EXPECT_FALSE(std::filesystem::exists(dir / "marker"));
}
