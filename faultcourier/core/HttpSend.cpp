/*
 * Uploads the dump and the log to the storage service in small chunks over one login. Send creates
 * the client, logs in, runs UploadFile for each file and logs out; SetUser has to come first,
 * because until then both user name and password are empty. Result codes travel back as return
 * values, while the matching text collects in m_strLastError.
 */
#include "HttpSend.h"

#include "stowcrate/FileStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace palaver {

namespace codes = stowcrate::ResultCodes;

namespace {

// Repeats a read that a signal interrupted, so a negative result is a real error and 0 is the end
// of the file.
ssize_t ReadSome(int fd, char* buffer, size_t size)
{
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

} // namespace

CHttpSend::CHttpSend(const MailerSettings& settings, std::string strMailerPath)
    : CSmtpFileSend(settings, std::move(strMailerPath)),
      m_strServerPrefix(settings.GetServerPrefix()),
      m_strConfiguredPassword(settings.strStoragePassword)
{
}

void CHttpSend::SetUser(const std::string& strUserName)
{
    m_strUserName = strUserName;
    m_strPassword = m_strConfiguredPassword;
}

int CHttpSend::Send(const std::string& strDumpPath, const std::string& strLogPath)
{
    // For "/home/u/log/a.log" this gives "/home/u/log"; a path without a slash gives an empty
    // folder.
    const size_t slash = strLogPath.find_last_of('/');
    m_strUploadFolder = slash == std::string::npos ? std::string() : strLogPath.substr(0, slash);
    m_strLastError.clear();

    stowcrate::CFileStorage client(m_strServerPrefix.c_str(), stowcrate::StorageOptions::Sender());
    const int login = client.UserLogin(m_strUserName.c_str(), m_strPassword.c_str());
    if (login != 0) {
        m_strLastError = client.GetLastErrMsg();
        return login;
    }
    // The log goes up even if the dump failed; when both fail, the dump's code is the one
    // returned.
    const int dump = UploadFile(client, strDumpPath);
    const int log = UploadFile(client, strLogPath);
    client.UserLogout();
    return dump != 0 ? dump : log;
}

int CHttpSend::UploadFile(const stowcrate::CFileStorage& client, const std::string& strPath)
{
    // Keeps the first error text, so a failing log does not overwrite what was recorded for the
    // dump.
    auto fail = [this, &client](int code) {
        if (m_strLastError.empty())
            m_strLastError = client.GetLastErrMsg();
        return code;
    };
    // The file must be there before the service is told of it.
    UniqueFd fd(::open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st{};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (m_strLastError.empty())
            m_strLastError = "cannot read " + strPath;
        return codes::LocalFileNotOpened;
    }
    const std::filesystem::path path(strPath);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    const std::string name = path.filename().string();

    std::string key;
    if (const int created = client.LargeFileCreate(folder.c_str(), name.c_str(), key); created != 0)
        return fail(created);
    // A create that succeeds without giving a key counts as a failure, since the later calls
    // address the upload by it.
    if (key.empty())
        return fail(codes::BadAnswer);

    char chunk[kChunkSize];
    uint64_t offset = 0;
    for (;;) {
        const ssize_t n = ReadSome(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (m_strLastError.empty())
                m_strLastError = "cannot read " + strPath;
            return codes::LocalFileNotOpened;
        }
        if (n == 0)
            break;
        // The offset is sent as 32 bits, so the running total may not pass 4294967295: at offset
        // 4294967000 a chunk of 295 bytes still goes, one of 296 is refused.
        if (offset + static_cast<uint64_t>(n) > std::numeric_limits<uint32_t>::max())
            return fail(codes::InvalidArgument);
        const int sent = client.LargeFileUpload(key.c_str(), chunk, static_cast<uint32_t>(n), static_cast<uint32_t>(offset));
        if (sent != 0)
            return fail(sent);
        offset += static_cast<uint64_t>(n);
    }
    if (const int finished = client.LargeFileUploadFinish(key.c_str()); finished != 0)
        return fail(finished);
    return 0;
}

} // namespace palaver
