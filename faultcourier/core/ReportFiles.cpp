/*
 * Gathers what the sender needs to know: where the crash files are and how to deliver them.
 * LoadReportInputs finds both configuration files in the home folder, loads the crash
 * configuration plainly and the mailer file through the stricter LoadPrivateIniFile, then turns
 * them into CrashReportFiles and MailerSettings. It stops at the first problem and leaves the path
 * in badFile, from which GetProblemText builds the message. FirstChars and FileSizeText are small
 * text helpers.
 */
#include "ReportFiles.h"

#include "IniFile.h"
#include "TextUtil.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace palaver {

namespace {

std::string Value(const IniFile& ini, std::string_view section, std::string_view key)
{
    return Trim(ini.GetString(section, key));
}

// The folder part of a path with its trailing "/", empty when the path has no "/".
std::string FolderWithSlash(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// An empty folder falls back to the default, and a slash is added only where one is missing: "/a"
// and "/a/" with "x.log" both give "/a/x.log". If the default is empty too, the bare name is
// returned.
std::string JoinPath(std::string folder, const std::string& defaultFolder, const std::string& name)
{
    if (folder.empty())
        folder = defaultFolder;
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}


} // namespace

CrashReportFiles CrashReportFilesFrom(const IniFile& crashConfig, const std::string& defaultFolder)
{
    CrashReportFiles files;
    files.strExePath = Value(crashConfig, kCrashInfoSection, "CashExe Path");
    files.strExeFolder = FolderWithSlash(files.strExePath);
    files.strLogFile = Value(crashConfig, kCrashInfoSection, "Log File");
    files.strDumpFile = Value(crashConfig, kCrashInfoSection, "Dump File");
    files.strLogPath = JoinPath(Value(crashConfig, kCrashInfoSection, "Log Path"), defaultFolder, files.strLogFile);
    files.strDumpPath = JoinPath(Value(crashConfig, kCrashInfoSection, "Dump Path"), defaultFolder, files.strDumpFile);
    // Taken from the joined path, so the default folder is already applied; unlike strExeFolder it
    // has no trailing slash.
    const size_t slash = files.strLogPath.find_last_of('/');
    if (slash != std::string::npos)
        files.strUploadFolder = files.strLogPath.substr(0, slash);
    return files;
}

std::string MailerSettings::GetServerPrefix() const
{
    return strStorageScheme + "://" + strStorageHost + "/stowbox-service";
}

// The limit counts UTF-8 characters, so the result can be longer than 98 bytes.
std::string MailerSettings::GetStorageUserName() const { return FirstChars(strMailName, 98); }

std::string MailerSettings::GetMailDisplayName() const { return FirstChars(strMailName, 19); }

MailerSettings MailerSettingsFrom(const IniFile& mailer)
{
    MailerSettings settings;
    settings.strMailTo = Value(mailer, "User Info", "Mail To");
    settings.strMailName = Value(mailer, "User Info", "Mail Name");
    settings.strReboot = FirstChars(Value(mailer, "User Info", "Reboot"), 8);
    // An empty entry leaves the scheme that MailerSettings starts with.
    if (auto scheme = Value(mailer, "Storage", "Scheme"); !scheme.empty())
        settings.strStorageScheme = ToLower(scheme);
    settings.strStorageHost = Value(mailer, "Storage", "Host");
    settings.strStoragePassword = Value(mailer, "Storage", "Password");
    settings.strMailLogin = Value(mailer, "Mail", "Login");
    settings.strMailPassword = Value(mailer, "Mail", "Password");
    settings.strMailSender = Value(mailer, "Mail", "Sender");
    return settings;
}

// Fills ini only when the result is Ok; on every other result it is left as it was passed in.
SettingsFileState LoadPrivateIniFile(const std::filesystem::path& path, IniFile& ini)
{
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported below as NotPrivate. O_NONBLOCK
    // keeps the open from hanging on a named pipe, which the regular-file check then rejects.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) {
        if (errno == ENOENT)
            return SettingsFileState::Missing;
        return errno == ELOOP ? SettingsFileState::NotPrivate : SettingsFileState::Unreadable;
    }
    struct stat st{};
    if (::fstat(fd.Get(), &st) != 0)
        return SettingsFileState::Unreadable;
    // Checked on the open descriptor, so the file examined is the one read. Any group or other
    // permission bit disqualifies it: 0600 & 077 is 0, but 0640 & 077 is 040.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return SettingsFileState::NotPrivate;
    std::string bytes;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return SettingsFileState::Unreadable;
        }
        if (n == 0)
            break;
        bytes.append(buf, static_cast<size_t>(n));
        // Exactly 1048576 bytes are still accepted; one more makes the file Unreadable and bounds
        // the memory used.
        if (bytes.size() > (size_t(1) << 20))
            return SettingsFileState::Unreadable;
    }
    ini.Parse(bytes);
    return SettingsFileState::Ok;
}

ReportInputs LoadReportInputs(const std::filesystem::path& homeDir)
{
    ReportInputs inputs;
    inputs.crashConfigPath = homeDir / kCrashConfigFileName;
    inputs.mailerPath = homeDir / kMailerFileName;
    std::error_code ec;
    // The crash configuration is tested first, so it is the one named when both are missing.
    // eState is not assigned on this path.
    for (const auto& path : {inputs.crashConfigPath, inputs.mailerPath}) {
        if (!std::filesystem::exists(path, ec)) {
            inputs.badFile = path;
            return inputs;
        }
    }
    IniFile crashConfig;
    if (!crashConfig.Load(inputs.crashConfigPath)) {
        inputs.eState = SettingsFileState::Unreadable;
        inputs.badFile = inputs.crashConfigPath;
        return inputs;
    }
    IniFile mailer;
    inputs.eState = LoadPrivateIniFile(inputs.mailerPath, mailer);
    if (inputs.eState != SettingsFileState::Ok) {
        inputs.badFile = inputs.mailerPath;
        return inputs;
    }
    inputs.files = CrashReportFilesFrom(crashConfig, (homeDir / "log").string());
    inputs.settings = MailerSettingsFrom(mailer);
    return inputs;
}

std::string ReportInputs::GetProblemText() const
{
    const std::string path = badFile.string();
    switch (eState) {
    case SettingsFileState::Ok: return {};
    case SettingsFileState::Missing: return path + "文件不存在";
    case SettingsFileState::NotPrivate:
        return path + "文件保存着密码, 必须是本人所有且只有本人可以读写的普通文件(chmod 600)";
    case SettingsFileState::Unreadable: return path + "文件无法读取";
    }
    return {};
}

// Cuts only between UTF-8 characters: each round takes one byte plus the continuation bytes
// (10xxxxxx) after it. Three characters of three bytes each with a limit of 2 give the first 6
// bytes.
std::string FirstChars(std::string_view text, size_t nMaxChars)
{
    size_t chars = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (chars == nMaxChars)
            break;
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80)
            ++pos;
        ++chars;
    }
    return std::string(text.substr(0, pos));
}

// Counts 1000 bytes to the KB, so 1536 bytes give "1.54KB". A missing file, or one whose size
// cannot be read, gives "0.00KB" instead of an error.
std::string FileSizeText(const std::filesystem::path& path)
{
    std::error_code ec;
    double kb = 0;
    if (std::filesystem::is_regular_file(path, ec)) {
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec)
            kb = static_cast<double>(size) / 1000.0;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2fKB", kb);
    return text;
}

} // namespace palaver
