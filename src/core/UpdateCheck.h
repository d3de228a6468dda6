#pragma once
// The update launcher: once per run, shortly after start, hands the update settings to the
// updater library in the program's patch/ folder and lets it check for a newer version and start
// the update. The library is loaded only when it is present and trusted: the program folder, patch/
// and the library owned by the user or root and writable by nobody else. Nothing is reported to the
// user; the process's working folder and locale are never changed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace palaver {

// The settings block the library receives (1206 bytes, zero-filled; texts zero-terminated GBK).
struct UpdateCheckBlock
{
    char server[256];       // second field of Server1
    uint16_t port;          // third field of Server1, 0 when missing
    char appName[64];       // config.ini [program] appName
    char patch[260];        // config.ini [program] patch; RefresherStart receives this field
    char current[260];      // the patch folder, absolute, ending in "/"
    char main[292];         // config.ini [program] main
    char incrementWeb[64];  // SocketConfig.ini [Group1] IncrementWeb1
    char version[8];        // first word of patch/version.dat
};
static_assert(sizeof(UpdateCheckBlock) == 1206);
static_assert(offsetof(UpdateCheckBlock, port) == 256 && offsetof(UpdateCheckBlock, appName) == 258 &&
              offsetof(UpdateCheckBlock, patch) == 322 && offsetof(UpdateCheckBlock, current) == 582 &&
              offsetof(UpdateCheckBlock, main) == 842 && offsetof(UpdateCheckBlock, incrementWeb) == 1134 &&
              offsetof(UpdateCheckBlock, version) == 1198);

inline constexpr const char* kUpdateLibraryName = "libversionwatch.so";

enum class UpdateCheckResult
{
    NoLibrary,        // patch/libversionwatch.so is missing or does not load
    LibraryRefused,   // present but not trusted (owner, write permissions, a link)
    MissingSettings,  // a key the block needs is missing or empty; the library is not called
    MissingFunctions, // the library lacks RefresherCheckVersion or RefresherStart
    CheckDeclined,    // RefresherCheckVersion did not return 0
    NotStarted,       // RefresherStart returned true
    UpdateStarted,    // RefresherStart returned false: the update has been started
};

// True when path is a regular file (not a link) owned by the user or root and not writable by group
// or others, in a folder that is the same.
bool IsTrustedUpdateFile(const std::filesystem::path& path);

// Fills the block from the updater's files under programDir/patch; false when a needed key is
// missing or empty.
bool FillUpdateCheckBlock(const std::filesystem::path& programDir, UpdateCheckBlock& block);

// True when the updater is installed: its library present and trusted, its settings complete.
// programDir empty: the running program's folder.
bool IsUpdaterInstalled(const std::filesystem::path& programDir = {});

// The whole check, on the calling thread. programDir empty: the running program's folder.
UpdateCheckResult RunUpdateCheck(const std::filesystem::path& programDir = {});

struct UpdateCheckOptions
{
    std::filesystem::path programDir;             // empty: the running program's folder
    std::chrono::milliseconds delay{2000};        // before the check starts
};

// Owned by the forum-management thread: Start runs the check once on a short-lived thread of its own.
class CUpdateCheck
{
public:
    explicit CUpdateCheck(UpdateCheckOptions options = {});
    CUpdateCheck(const CUpdateCheck&) = delete;
    CUpdateCheck& operator=(const CUpdateCheck&) = delete;
    // Cancels a check still waiting for its delay and waits briefly; a check inside the library is
    // left to finish on its own.
    ~CUpdateCheck();

    bool Start();
    // Waits until the check has finished; its result, or nothing at the deadline.
    std::optional<UpdateCheckResult> Wait(std::chrono::milliseconds timeout);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace palaver
