#pragma once
// The crash files' way to the maker: each file goes up as a large file of the file-storage service
// (create, chunks of kChunkSize bytes, finish), under the key the service gives it, through the
// sender's build of the storage client.

#include "CrashFileSend.h"

#include <cstdint>
#include <string>

namespace stowcrate {
class CFileStorage;
}

namespace palaver {

class CHttpSend final : public CSmtpFileSend
{
public:
    static constexpr uint32_t kChunkSize = 1000;

    CHttpSend(const MailerSettings& settings, std::string strMailerPath);

    // The service's user name; the password is the configured one.
    void SetUser(const std::string& strUserName);
    const std::string& GetUserName() const { return m_strUserName; }

    // Logs in, uploads the dump and then the log (each from its own full path; both are always
    // attempted once logged in) and logs out. 0 when both went up, else the code of the first
    // failure: the login's, or the failing file's.
    int Send(const std::string& strDumpPath, const std::string& strLogPath);

    // One file on a logged-in client: 0 when the service holds all of it, else the code of the
    // failing step (stowcrate::ResultCodes::LocalFileNotOpened when the file cannot be read).
    int UploadFile(const stowcrate::CFileStorage& client, const std::string& strPath);

    // The upload folder of the latest Send: the log's folder.
    const std::string& GetUploadFolder() const { return m_strUploadFolder; }
    // The storage client's text of the latest failure, for the log; empty after a success.
    const std::string& GetLastErrorText() const { return m_strLastError; }

private:
    std::string m_strServerPrefix;
    std::string m_strUploadFolder;
    std::string m_strUserName;
    std::string m_strPassword;
    std::string m_strConfiguredPassword;
    std::string m_strLastError;
};

} // namespace palaver
