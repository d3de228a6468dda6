/*
 * Finds the program's folders afresh on each call, trying environment variables first and falling
 * back step by step; nothing is cached or created here.
 */
#include "ProgramPaths.h"

#include "Environment.h"

#include <unistd.h>

namespace palaver {

namespace {

std::filesystem::path EnvPath(const char* name)
{
    return std::filesystem::path(EnvText(name));
}

} // namespace

std::filesystem::path ProgramPaths::ExecutablePath()
{
    char buf[4096];
    // readlink adds no terminating zero, so the path is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

std::filesystem::path ProgramPaths::DataDir()
{
    if (auto env = EnvPath("PALAVERDESK_DATA_DIR"); !env.empty())
        return env;
    std::error_code ec;
    const auto exe = ExecutablePath();
    if (!exe.empty()) {
        // Two levels up from the file: /opt/x/bin/prog gives /opt/x/share/palaverdesk. The
        // error-code overload below turns a failed check into false instead of an exception.
        const auto installed = exe.parent_path().parent_path() / "share" / "palaverdesk";
        if (std::filesystem::is_directory(installed, ec))
            return installed;
    }
#ifdef PALAVER_STAGE_DIR
    if (std::filesystem::is_directory(PALAVER_STAGE_DIR, ec))
        return PALAVER_STAGE_DIR;
#endif
#ifdef PALAVER_INSTALL_DATA_DIR
    return PALAVER_INSTALL_DATA_DIR;
#else
    return exe.parent_path();
#endif
}

std::filesystem::path ProgramPaths::HomeDir()
{
    if (auto env = EnvPath("PALAVERDESK_HOME"); !env.empty())
        return env;
    // A relative XDG_DATA_HOME is ignored, as it would depend on the current folder.
    if (auto xdg = EnvPath("XDG_DATA_HOME"); !xdg.empty() && xdg.is_absolute())
        return xdg / "palaverdesk";
    if (auto home = EnvPath("HOME"); !home.empty())
        return home / ".local" / "share" / "palaverdesk";
    return std::filesystem::temp_directory_path() / "palaverdesk";
}

} // namespace palaver
