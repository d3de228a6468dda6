#pragma once
// Where the program's files live.
//
// Shipped read-only files (views, page templates, the prepared configuration database, help) are
// in the data folder: $PALAVERDESK_DATA_DIR when set, else the installed share/palaverdesk beside
// the program, else the build tree's staging folder. The user's files (config/, database/, cache/,
// log/, CrashConfig.ini) keep their relative layout under the home folder: $PALAVERDESK_HOME when
// set, else $XDG_DATA_HOME/palaverdesk, else ~/.local/share/palaverdesk.

#include <filesystem>

namespace palaver {

class ProgramPaths
{
public:
    static std::filesystem::path DataDir();
    static std::filesystem::path HomeDir();
    // The running program's own file.
    static std::filesystem::path ExecutablePath();

    static std::filesystem::path ConfigDir() { return HomeDir() / "config"; }
    static std::filesystem::path CacheDir() { return HomeDir() / "cache"; }
    static std::filesystem::path LogDir() { return HomeDir() / "log"; }
    static std::filesystem::path UserDatabaseDir() { return HomeDir() / "database" / "user"; }
    static std::filesystem::path ConfDatabasePath() { return HomeDir() / "database" / "conf" / "conf.db"; }
};

} // namespace palaver
