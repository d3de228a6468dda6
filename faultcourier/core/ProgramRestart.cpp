/*
 * Restarts the crashed program as a detached child, with a time limit that stops a crash loop.
 * RestartCrashedProgram reads the last restart time from the crash configuration, writes the new
 * one and only then calls StartProgram, which checks the path and spawns the child. The file is
 * the only memory between runs, so the record must be saved before the start.
 */
#include "ProgramRestart.h"

#include "IniFile.h"

#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace palaver {

namespace {

constexpr char kRestartSection[] = "Restart";
constexpr char kLastRestartKey[] = "Last Restart Time";

// Owns the spawn file actions and destroys them on every return path, but only if their
// initialisation succeeded; callers check Ok before using Get.
class SpawnFileActions
{
public:
    SpawnFileActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions()
    {
        if (m_ok)
            ::posix_spawn_file_actions_destroy(&m_actions);
    }
    bool Ok() const { return m_ok; }
    posix_spawn_file_actions_t* Get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

class SpawnAttributes
{
public:
    SpawnAttributes() { m_ok = ::posix_spawnattr_init(&m_attr) == 0; }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes()
    {
        if (m_ok)
            ::posix_spawnattr_destroy(&m_attr);
    }
    bool Ok() const { return m_ok; }
    posix_spawnattr_t* Get() { return &m_attr; }

private:
    posix_spawnattr_t m_attr{};
    bool m_ok = false;
};

} // namespace

// True means that the child was spawned, not that it keeps running. Nothing here waits for it.
bool StartProgram(const std::string& strPath, pid_t* pPid)
{
    if (strPath.empty() || strPath.front() != '/')
        return false;
    struct stat st{};
    if (::stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(strPath.c_str(), X_OK) != 0)
        return false;

    SpawnFileActions actions;
    SpawnAttributes attr;
    if (!actions.Ok() || !attr.Ok())
        return false;
    // Nothing the sender has open reaches the program, and it does not die with the sender's session.
    if (::posix_spawn_file_actions_addclosefrom_np(actions.Get(), 3) != 0)
        return false;
    // Ignored signals and the blocked mask both survive an exec. Resetting SIGPIPE and SIGCHLD and
    // emptying the mask keeps the sender's own signal setup out of the program.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(attr.Get(), &defaults);
    ::posix_spawnattr_setsigmask(attr.Get(), &none);
    ::posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    char* const argv[] = {const_cast<char*>(strPath.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, strPath.c_str(), actions.Get(), attr.Get(), argv, environ) != 0)
        return false;
    if (pPid)
        *pPid = pid;
    return true;
}

RestartResult RestartCrashedProgram(bool bWanted, const std::filesystem::path& crashConfigPath,
                                    const std::string& strExePath, time_t now, pid_t* pPid)
{
    if (!bWanted)
        return RestartResult::NotWanted;
    IniFile ini;
    if (!ini.Load(crashConfigPath))
        return RestartResult::NotRecorded;
    // A time ahead of now (the clock went back) does not hold the restart up.
    const long long lastTime = ini.GetInt(kRestartSection, kLastRestartKey, -1);
    // With now at 1000, a restart recorded at 950 is 50 seconds old and too soon, while one at 940
    // is exactly 60 and passes. The -1 default for an absent time also passes.
    if (lastTime >= 0 && lastTime <= now && now - lastTime < kMinSecondsBetweenRestarts)
        return RestartResult::TooSoon;
    // Saved before the attempt, so a start that fails counts towards the waiting time too. If
    // saving fails, nothing is started, because the next run could not see this restart.
    ini.Set(kRestartSection, kLastRestartKey, std::to_string(static_cast<long long>(now)));
    if (!ini.Save(crashConfigPath, 0600))
        return RestartResult::NotRecorded;
    return StartProgram(strExePath, pPid) ? RestartResult::Started : RestartResult::Failed;
}

const char* RestartResultText(RestartResult result)
{
    switch (result) {
    case RestartResult::NotWanted: return "not wanted";
    case RestartResult::TooSoon: return "too soon after the previous restart";
    case RestartResult::NotRecorded: return "the restart could not be recorded";
    case RestartResult::Failed: return "the program could not be started";
    case RestartResult::Started: return "started";
    }
    // Reached only by a value outside the enumeration.
    return "";
}

} // namespace palaver
