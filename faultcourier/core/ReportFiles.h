#pragma once
// What the crash hand-over file (CrashConfig.ini) says about the latest crash, and the sender's own
// settings file (Mailer.ini). Both live in the user's home folder of the program.
//
// CrashConfig.ini, section [Crash Info]: "Log Path" and "Dump Path" (folders; empty = the log/
// folder of the home folder, where the crash capture writes them then), "Log File" and "Dump File"
// (names), "CashExe Path" (the crashed program).
//
// Mailer.ini, section [User Info]: "Mail To", "Mail Name" (the service's user name and the mail
// sender's display name), "Reboot" (exactly "YES" restarts the crashed program). It also holds the
// secrets of the sender, so it must be a regular file owned by the user and readable by nobody else
// (mode 0600): section [Storage] "Scheme" (default http), "Host" (host[:port] of the file-storage
// service), "Password"; section [Mail] "Login", "Password", "Sender" (the mail account).

#include <filesystem>
#include <string>
#include <string_view>

namespace palaver {

class IniFile;

inline constexpr char kCrashConfigFileName[] = "CrashConfig.ini";
inline constexpr char kMailerFileName[] = "Mailer.ini";
inline constexpr char kCrashInfoSection[] = "Crash Info";

struct CrashReportFiles
{
    std::string strExePath;      // the crashed program
    std::string strExeFolder;    // its folder with the trailing "/", empty when the path has none
    std::string strLogFile;      // names, as the crash hand-over gives them
    std::string strDumpFile;
    std::string strLogPath;      // full paths
    std::string strDumpPath;
    std::string strUploadFolder; // the log's folder without the trailing "/"
};

// The report's files from the hand-over's values; defaultFolder stands for an empty folder key.
// A missing key counts as empty.
CrashReportFiles CrashReportFilesFrom(const IniFile& crashConfig, const std::string& defaultFolder);

struct MailerSettings
{
    std::string strMailTo;
    std::string strMailName;
    std::string strReboot;
    std::string strStorageScheme = "http";
    std::string strStorageHost;
    std::string strStoragePassword;
    std::string strMailLogin;
    std::string strMailPassword;
    std::string strMailSender;

    bool WantsRestart() const { return strReboot == "YES"; }
    // The service's prefix: scheme, host and the base path "stowbox-service".
    std::string GetServerPrefix() const;
    // The user name of the service's login: "Mail Name", at most 98 characters.
    std::string GetStorageUserName() const;
    // The display name of the mail sender: "Mail Name", at most 19 characters.
    std::string GetMailDisplayName() const;
};

MailerSettings MailerSettingsFrom(const IniFile& mailer);

enum class SettingsFileState
{
    Ok,
    Missing,     // no such file
    NotPrivate,  // not a regular file owned by the user with mode 0600 or stricter
    Unreadable,
};

// Loads Mailer.ini after checking it is private to the user (never following a link).
SettingsFileState LoadPrivateIniFile(const std::filesystem::path& path, IniFile& ini);

// Everything the sender reads at start from the home folder: both files must be there (the crash
// hand-over first), and Mailer.ini must be private.
struct ReportInputs
{
    SettingsFileState eState = SettingsFileState::Missing;
    std::filesystem::path badFile; // the file that is missing, not private or unreadable
    std::filesystem::path crashConfigPath;
    std::filesystem::path mailerPath;
    CrashReportFiles files;
    MailerSettings settings;

    bool Ok() const { return eState == SettingsFileState::Ok; }
    // The text to show when !Ok().
    std::string GetProblemText() const;
};

ReportInputs LoadReportInputs(const std::filesystem::path& homeDir);

// At most nMaxChars UTF-8 characters of the text (a character is never cut in half).
std::string FirstChars(std::string_view text, size_t nMaxChars);

// "%.2fKB" of the file's size in bytes divided by 1000; "0.00KB" when it cannot be read.
std::string FileSizeText(const std::filesystem::path& path);

} // namespace palaver
