#pragma once
// Starting the crashed program again.
//
// The program is started directly (no shell), with no arguments, in its own session, with the
// sender's environment and working folder and no descriptor beyond standard input, output and error.
// To keep a program that crashes at start from being restarted for ever, each restart is recorded in
// the crash hand-over file ([Restart] "Last Restart Time", seconds since the epoch); a crash within
// kMinSecondsBetweenRestarts of the previous restart does not restart the program again.

#include <ctime>
#include <filesystem>
#include <string>
#include <sys/types.h>

namespace palaver {

inline constexpr time_t kMinSecondsBetweenRestarts = 60;

// Starts the program at strPath (an absolute path to an executable regular file). False when it is
// not one or cannot be started; pPid receives the child's id.
bool StartProgram(const std::string& strPath, pid_t* pPid = nullptr);

enum class RestartResult
{
    NotWanted,  // the settings do not ask for it
    TooSoon,    // the previous restart was less than kMinSecondsBetweenRestarts ago
    NotRecorded,// the restart could not be recorded, so it is not made
    Failed,     // the program could not be started
    Started,
};

// Restarts the crashed program when bWanted, recording the restart in the hand-over file first.
RestartResult RestartCrashedProgram(bool bWanted, const std::filesystem::path& crashConfigPath,
                                    const std::string& strExePath, time_t now, pid_t* pPid = nullptr);

const char* RestartResultText(RestartResult result);

} // namespace palaver
