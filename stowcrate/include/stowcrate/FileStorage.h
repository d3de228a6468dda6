#pragma once
// Client of the file-storage web service: login, pictures, emoticons and chunked large files.
//
// Text arguments and results are UTF-8. A null text argument stands for "not given". Every member
// that talks to the service returns an int result code (0 for success; see ResultCodes below) and
// leaves the text of the latest failure in the process for GetLastErrMsg. No exception leaves the
// library.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(STOWCRATE_BUILDING)
#define STOWCRATE_API __attribute__((visibility("default")))
#else
#define STOWCRATE_API
#endif

namespace stowcrate {

// One emoticon of the list answer.
struct STOWCRATE_API EmoticonInfo
{
    std::string szFileKey;  // the service's key, 32 characters
    std::string szFileName;
    uint32_t dwFileSize = 0;
};

// One large file of the list answer.
struct STOWCRATE_API LargeFileInfo
{
    std::string szFileKey;
    std::string szFileName;
    uint32_t dwFileSize = 0;
    std::string szFileMd5;   // 32 hexadecimal digits
    std::string szFileSha1;  // 40 hexadecimal digits
    std::string szCreateTime;
    int32_t nFinish = 0;
    int32_t nLeftMinute = 0;
};

// Result codes besides an HTTP status, a service result or a (negative) zlib code.
namespace ResultCodes {
inline constexpr int Success = 0;
inline constexpr int BadAnswer = 1;              // not JSON, a key missing or of the wrong type, length mismatch
inline constexpr int NotConnected = -100;
inline constexpr int NoUserOrPassword = -101;
inline constexpr int NoSession = -102;
inline constexpr int PictureKeyMismatch = -103;
inline constexpr int InvalidArgument = -104;     // empty chunk, range past 4 GiB, file over 4 GiB
inline constexpr int ReadFailed = -107;
inline constexpr int RequestNotOpened = -108;
inline constexpr int SendFailed = -109;
inline constexpr int FormSendFailed = -110;
inline constexpr int EndRequestFailed = -111;
inline constexpr int HeaderMissing = -112;       // Content-Range, Content-Disposition or Content-Length
inline constexpr int LocalFileNotOpened = -120;
inline constexpr int UnsafeLocalName = -121;     // a key or name that is not one plain file name
inline constexpr int LocalFileNotSaved = -122;   // the downloaded file could not be written or renamed
inline constexpr int StatusNotRead = -130;
inline constexpr int WrongRange = -131;          // a ranged read answered from another offset
inline constexpr int UnknownEncoding = -132;
inline constexpr int ConnectFailed = 150;
inline constexpr int OpenFailed = 151;
inline constexpr int BadServerPrefix = 152;
} // namespace ResultCodes

// How one client talks to the service. The defaults are the library's own behaviour; Sender()
// gives the crash-report sender's.
struct STOWCRATE_API StorageOptions
{
    enum class Relogin
    {
        // Uploads, downloads, the emoticon list and large-file creation log in again once when the
        // service says the session expired.
        OnExpiry,
        // Only a large-file creation answered with HTTP status 403 logs in again.
        CreateOnHttpStatusOnly,
    };

    int nMaxAttempts = 3;              // attempts of a request answered with a retry status
    Relogin eRelogin = Relogin::OnExpiry;
    bool bConnectionClose = true;      // send "Connection: close"
    bool bInflateAnswers = true;       // ask for and inflate gzip/deflate answers
    bool bRequireContentLength = false;// an answer without Content-Length, or 200/206 with 0, fails
    long nConnectTimeoutMs = 15000;
    long nStallTimeoutSec = 60;        // a transfer that moves no byte for this long fails
    size_t nMaxTextAnswer = size_t(64) << 20; // cap of a text answer, also after inflating

    static StorageOptions Sender();
};

// Where log lines go: each call gets one whole line without its line end. Null restores the
// default, the process's standard output. Process-wide, thread-safe.
STOWCRATE_API void SetLogWriter(std::function<void(std::string_view line)> writer);
// Log positions name the source file's path (default) or only its file name.
STOWCRATE_API void SetLogSourceFileNameOnly(bool bFileNameOnly);

class CHttpHelper;

class STOWCRATE_API CFileStorage
{
public:
    // lpszServerPrefix: scheme, host and base path of the service, e.g. "https://host/base".
    explicit CFileStorage(const char* lpszServerPrefix, const StorageOptions& options = {});
    CFileStorage(const CFileStorage&) = delete;
    CFileStorage& operator=(const CFileStorage&) = delete;
    ~CFileStorage();

    int EmoticonDownload(const char* lpszUid, const char* lpszLocalDir, const char* lpszKey,
                         const char* lpszLocalFileName) const;
    int EmoticonGetList(EmoticonInfo* pInfo, const unsigned& nMaxCount, unsigned& nCount) const;
    int EmoticonUpload(const char* lpszLocalDir, const char* lpszLocalFileName,
                       const char* lpszUploadName) const;
    // 0 with the size and the lower-case MD5 and SHA-1 of the file; 1 (texts empty, size unwritten)
    // when it cannot be read.
    int FileGetChecksum(const char* lpszLocalDir, const char* lpszLocalFileName, uint64_t& dwFileSize,
                        std::string& pszMd5, std::string& pszSha1) const;
    // The text of the latest failure in the process.
    std::string GetLastErrMsg() const;
    bool IsConnected() const;
    int LargeFileCreate(const char* lpszLocalDir, const char* lpszLocalFileName, std::string& pszKey) const;
    int LargeFileDepotInfo(double& fTotalSpace, double& fTotalSize, double& fFreeSpace) const;
    // Reads dwLength bytes at dwOffset; on success dwLength holds the count placed in pBuffer.
    int LargeFileDownload(const char* lpszUid, const char* lpszKey, uint32_t dwOffset, void* pBuffer,
                          uint32_t& dwLength) const;
    int LargeFileGetInfo(const char* lpszUid, const char* lpszKey, std::string& pszFileName,
                         uint32_t& dwFileSize, std::string& pszMd5, std::string& pszSha1) const;
    int LargeFileGetList(std::vector<LargeFileInfo>& vecLargeFileList) const;
    int LargeFileRemove(const char* lpszKey) const;
    int LargeFileRenewTime(const char* lpszKey) const;
    int LargeFileUpload(const char* lpszKey, const void* pBuffer, uint32_t dwLength, uint32_t dwOffset) const;
    int LargeFileUploadFinish(const char* lpszKey) const;
    int PictureDownload(const char* lpszLocalDir, const char* lpszKey) const;
    int PictureUpload(const char* lpszLocalDir, const char* lpszLocalFileName) const;
    int UserLogin(const char* lpszUserName, const char* lpszPassword);
    int UserLogin(const char* lpszQuoSession);
    int UserLogout();

protected:
    int FileDownloadWithRetry(const std::string& lpszUrlFormat, const char* lpszLocalDir, const char* lpszKey,
                              const char* lpszLocalFileName) const;
    int FileUploadWithRetry(const char* lpszPath, const char* lpszLocalDir, const char* lpszLocalFileName,
                            const char* lpszUploadName, std::string& pszKey) const;
    int UserLoginWithPassword(const char* lpszUserName, const char* lpszPassword) const;
    int UserLoginWithSession(const char* lpszQuoSession) const;
    int UserRelogin(const char* lpszUserName, const char* lpszSecret) const;

private:
    struct Exchange;
    int Run(const Exchange& exchange) const;
    // Sends one login request (GET of path) and keeps the uid and sid it answers.
    int LoginWithRequest(const std::string& path) const;
    bool ReloginAllowed(bool bHttpStatus, bool bCreate) const;

    std::unique_ptr<CHttpHelper> m_pHttpHelper;
    mutable std::optional<std::string> m_pszUid;
    mutable std::optional<std::string> m_pszSid;
    std::optional<std::string> m_pszUserName;
    std::optional<std::string> m_pszPassword;
    StorageOptions m_options;
};

} // namespace stowcrate
