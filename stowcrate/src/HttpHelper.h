#pragma once
// HTTP transport of the file-storage client over libcurl: one easy handle (with its cookie store)
// per client, requests made from the server prefix's base path and an operation's path, text
// answers, multipart uploads of a file or a memory chunk, downloads into a file, ranged reads and
// the header-only file information request. gzip and deflate answers are inflated.

#include "stowcrate/FileStorage.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef void CURL;

namespace stowcrate {

struct Transfer;

class CHttpHelper
{
public:
    CHttpHelper(const std::string& lpszServerPrefix, const StorageOptions& options);
    CHttpHelper(const CHttpHelper&) = delete;
    CHttpHelper& operator=(const CHttpHelper&) = delete;
    ~CHttpHelper();

    int InitialConnection(const std::string& serverAddress);
    int CloseConnection();
    bool IsConnected() const { return m_curl != nullptr; }
    bool IsSecure() const { return m_bSecure; }
    // The full address of an operation's path.
    std::string RequestUrl(const std::string& path) const;

    // bSecretAnswer keeps the answer's text out of the log (login answers carry the sid).
    int RequestGet(const std::string& path, std::string& answer, bool bSecretAnswer = false);
    int RequestPost(const std::string& path, const std::string& body, std::string& answer);
    // uploadName: narrow text for the part's file name.
    int FileUpload(const std::string& path, const std::string& localPath, const std::string& uploadName,
                   std::string& answer);
    int BufferUpload(const std::string& path, const std::string& key, const void* bytes, uint32_t length,
                     uint32_t offset, std::string& answer);
    // Saves the body as localDir/localName through a temporary file in the same folder.
    int FileDownload(const std::string& path, const std::string& localDir, const std::string& localName);
    // name: narrow text from Content-Disposition.
    int GetFileInfo(const std::string& path, std::string& name, uint32_t& size, std::string& md5, std::string& sha1);
    int BufferDownload(const std::string& path, uint32_t offset, void* buffer, uint32_t& length);

private:
    struct CurlCleanup
    {
        void operator()(CURL* curl) const;
    };

    // Runs the transfer on the handle; false when no status line arrived (curl's text in error).
    bool Perform(Transfer& transfer);
    int CheckStatus(const Transfer& transfer, const char* operation, bool bPrefixOperation);
    int FinishTextAnswer(Transfer& transfer, const char* operation, std::string& answer);
    static int CheckWholeAnswer(const Transfer& transfer);
    // Gathers the answer's body into answer, up to the text-answer cap.
    void CollectTextAnswer(Transfer& transfer, std::string& answer) const;
    // FinishTextAnswer, then the received-text log line when it succeeded.
    int CompleteTextAnswer(Transfer& transfer, const char* operation, std::string& answer, bool bSecret);
    std::vector<std::string> StandardHeaders() const;

    std::string m_strBasePath;
    std::string m_strServer;
    std::unique_ptr<CURL, CurlCleanup> m_curl;
    bool m_bSecure = false;
    StorageOptions m_options;
};

} // namespace stowcrate
