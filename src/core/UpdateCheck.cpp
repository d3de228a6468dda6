/*
 * Drives an external updater library through one fixed-layout settings block filled from files
 * under patch. RunUpdateCheck finds and vets the library, loads it, fills the block and then calls
 * its two functions in turn, stopping at the first step that fails. CUpdateCheck runs that after a
 * delay on a thread of its own; the object and its thread share one State, whose mutex guards the
 * cancel flag, the finish flag and the result.
 */
#include "UpdateCheck.h"

#include "CrashReport.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "ProgramPaths.h"
#include "Settings.h"
#include "TextUtil.h"

#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace palaver {

namespace fs = std::filesystem;

namespace {

using CheckVersionFn = int (*)(void* block, int mode);
using StartFn = bool (*)(char* patchField);

template <size_t N>
void PutText(char (&field)[N], std::string_view text)
{
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// lstat does not follow a link, so a symbolic link is neither a directory nor a regular file here
// and is refused, as is an entry that cannot be examined.
bool TrustedEntry(const fs::path& path, bool wantDirectory)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

fs::path ProgramFolder(const fs::path& programDir)
{
    if (!programDir.empty())
        return programDir;
    const fs::path exe = ProgramPaths::ExecutablePath();
    return exe.empty() ? fs::path() : exe.parent_path();
}

std::string IniText(const IniFile& ini, std::string_view section, std::string_view key)
{
    return Trim(ini.GetString(section, key));
}

} // namespace

bool IsTrustedUpdateFile(const fs::path& path)
{
    return TrustedEntry(path.parent_path(), true) && TrustedEntry(path, false);
}

// A false return can leave the block partly filled, so callers use it only after true. Server1
// must have at least one field, but its second and third may be absent, as may version.dat; the
// four entries of the fields table must be non-empty.
bool FillUpdateCheckBlock(const fs::path& programDir, UpdateCheckBlock& block)
{
    std::memset(&block, 0, sizeof block);
    const fs::path patchDir = programDir / "patch";
    IniFile socket, config;
    socket.Load(patchDir / "Renewer" / "SocketConfig.ini");
    config.Load(patchDir / "Renewer" / "config.ini");

    const std::vector<std::string> server = SplitTokens(IniText(socket, "Group1", "Server1"), " ");
    if (server.empty())
        return false;
    if (server.size() > 1)
        PutText(block.server, WideToAnsi(server[1]));
    if (server.size() > 2)
        block.port = static_cast<uint16_t>(DecimalValue(server[2].substr(0, 10)));

    struct Field
    {
        const IniFile& ini;
        const char* section;
        const char* key;
        char* out;
        size_t size;
    } fields[] = {
        {socket, "Group1", "IncrementWeb1", block.incrementWeb, sizeof block.incrementWeb},
        {config, "program", "appName", block.appName, sizeof block.appName},
        {config, "program", "patch", block.patch, sizeof block.patch},
        {config, "program", "main", block.main, sizeof block.main},
    };
    for (const auto& field : fields) {
        const std::string value = WideToAnsi(IniText(field.ini, field.section, field.key));
        if (value.empty())
            return false;
        const size_t n = value.size() < field.size - 1 ? value.size() : field.size - 1;
        std::memcpy(field.out, value.data(), n);
        field.out[n] = '\0';
    }
    // The library gets the patch folder itself, so it never depends on the working folder.
    std::error_code ec;
    // Joining an empty path adds the trailing slash: /x/patch becomes /x/patch/.
    PutText(block.current, (fs::absolute(patchDir, ec) / "").string());

    if (const auto version = ReadFileBytes(patchDir / "version.dat")) {
        const std::vector<std::string> words = SplitTokens(*version, " \t\r\n");
        if (!words.empty())
            PutText(block.version, words[0]);
    }
    return true;
}

// Applies the same file and settings checks as RunUpdateCheck but does not load the library, so
// true does not promise that loading succeeds or that both functions exist.
bool IsUpdaterInstalled(const fs::path& programDir)
{
    const fs::path folder = ProgramFolder(programDir);
    if (folder.empty())
        return false;
    const fs::path library = folder / "patch" / kUpdateLibraryName;
    UpdateCheckBlock block;
    return TrustedEntry(folder, true) && IsTrustedUpdateFile(library) && FillUpdateCheckBlock(folder, block);
}

UpdateCheckResult RunUpdateCheck(const fs::path& programDir)
{
    const fs::path folder = ProgramFolder(programDir);
    if (folder.empty())
        return UpdateCheckResult::NoLibrary;
    const fs::path library = folder / "patch" / kUpdateLibraryName;
    std::error_code ec;
    // The link itself is examined, so a dangling one counts as present and ends as LibraryRefused,
    // not NoLibrary.
    if (!fs::exists(fs::symlink_status(library, ec)))
        return UpdateCheckResult::NoLibrary;
    if (!TrustedEntry(folder, true) || !IsTrustedUpdateFile(library))
        return UpdateCheckResult::LibraryRefused;
    // Never unloaded: the library may keep threads of its own running.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return UpdateCheckResult::NoLibrary;

    UpdateCheckBlock block;
    if (!FillUpdateCheckBlock(folder, block))
        return UpdateCheckResult::MissingSettings;
    const auto check = reinterpret_cast<CheckVersionFn>(::dlsym(handle, "RefresherCheckVersion"));
    const auto start = reinterpret_cast<StartFn>(::dlsym(handle, "RefresherStart"));
    if (!check || !start)
        return UpdateCheckResult::MissingFunctions;
    if (check(&block, 1) != 0)
        return UpdateCheckResult::CheckDeclined;
    return start(block.patch) ? UpdateCheckResult::NotStarted : UpdateCheckResult::UpdateStarted;
}

struct CUpdateCheck::State
{
    explicit State(UpdateCheckOptions o) : options(std::move(o)) {}

    UpdateCheckOptions options;
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
    std::optional<UpdateCheckResult> result;
    bool finished = false;
    std::thread thread;
};

CUpdateCheck::CUpdateCheck(UpdateCheckOptions options) : m_state(std::make_shared<State>(std::move(options))) {}

CUpdateCheck::~CUpdateCheck()
{
    State& s = *m_state;
    if (!s.thread.joinable())
        return;
    std::unique_lock lock(s.mutex);
    s.cancelled = true;
    s.cv.notify_all();
    // Waiting releases the mutex, which the thread needs to see the cancel flag and to set
    // finished. Past the delay that flag is not read again, so a running check can outlast the 500
    // ms and is then detached; destroying a std::thread that is still joinable would end the
    // program.
    const bool done = s.cv.wait_for(lock, std::chrono::milliseconds(500), [&] { return s.finished; });
    lock.unlock();
    if (done)
        s.thread.join();
    else
        s.thread.detach(); // it holds its own state and touches nothing else
}

bool CUpdateCheck::Start()
{
    // A thread that has finished but was not joined is still joinable, so a second call returns
    // false even after the check is over.
    if (m_state->thread.joinable())
        return false;
    try {
        m_state->thread = std::thread([state = m_state] {
            RunThreadBody(kCrashLabelThread, [&] {
                {
                    std::unique_lock lock(state->mutex);
                    // True only when cancelled; when the delay runs out this is false and the
                    // check goes ahead.
                    if (state->cv.wait_for(lock, state->options.delay, [&] { return state->cancelled; })) {
                        state->finished = true;
                        state->cv.notify_all();
                        return;
                    }
                }
                // Runs without the mutex, so Wait and the destructor can still take it and time
                // out during a long check.
                const UpdateCheckResult result = RunUpdateCheck(state->options.programDir);
                std::lock_guard lock(state->mutex);
                state->result = result;
                state->finished = true;
                state->cv.notify_all();
            });
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

// Without a started thread this waits the full timeout and returns nothing.
std::optional<UpdateCheckResult> CUpdateCheck::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->mutex);
    m_state->cv.wait_for(lock, timeout, [&] { return m_state->finished; });
    return m_state->result;
}

} // namespace palaver
