/*
 * Implements the storage client by turning each public call into one HTTP request described by an
 * Exchange. A member checks the connection and its arguments, converts text to GBK and
 * percent-encodes it, then gives Run a send function and, for JSON answers, a parse function. Run
 * repeats failed sends, logs in again when the exchange and the options both allow it, and reduces
 * the outcome to one result code. The relogin uses the credentials kept by the latest UserLogin,
 * so a login has to come first for it to work. Results mostly go to locals first and reach the
 * caller's variables only after success.
 */
#include "stowcrate/FileStorage.h"

#include "Checksum.h"
#include "HttpHelper.h"
#include "JsonHelper.h"
#include "Log.h"

#include <Charset.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <functional>

namespace stowcrate {

namespace {

// Narrow text of the service: GBK bytes.
std::string Narrow(const char* text)
{
    // A null pointer becomes empty text here, so callers that must tell "not given" from empty
    // have to test the pointer before converting.
    return text ? palaver::Utf8ToGbk(text) : std::string();
}

std::string Widen(const std::string& text)
{
    return palaver::GbkToUtf8(text);
}

// Percent-encodes every byte but the unreserved ones, so no value can start another query or form
// field.
std::string Encode(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Plain char may be signed, so a byte from 0x80 up could be negative and index before the
        // digit table; the unsigned copy keeps both nibbles within 0 to 15.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_'
            || b == '.' || b == '~') {
            out += c;
        } else {
            // The GBK byte 0xD6 becomes "%D6": the high nibble 13 picks 'D' and the low nibble 6
            // picks '6'.
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 0x0F];
        }
    }
    return out;
}

// Converts to GBK before encoding, so the escapes carry GBK bytes and not UTF-8: "中" is D6 D0 in
// GBK and becomes "%D6%D0". A null argument gives an empty value, leaving for example "uid=" in
// the query.
std::string EncodeArg(const char* text)
{
    return Encode(Narrow(text));
}

// A key or name that becomes a local file name must be one plain name inside the folder.
bool IsPlainFileName(const char* name)
{
    if (!name || !*name)
        return false;
    const std::string text(name);
    // Both names pass the character test below, yet they denote the folder itself and its parent.
    if (text == "." || text == "..")
        return false;
    // Refuses both kinds of slash and the control characters. The cast keeps bytes of multi-byte
    // characters, which may be negative as plain char, from counting as below 0x20.
    return std::none_of(text.begin(), text.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

// A null or empty folder means the current one, so ("", "a.png") gives "./a.png". A null name
// leaves just the folder and a slash, so callers check the name themselves.
std::string LocalPath(const char* dir, const char* name)
{
    const std::string folder = dir && *dir ? dir : ".";
    return folder + "/" + (name ? name : "");
}

bool Contains(const std::vector<int>& codes, int code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Overwrites the characters before releasing them, since freeing a string leaves its old contents
// in memory. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is
// about to be freed.
void Cleanse(std::optional<std::string>& secret)
{
    if (secret && !secret->empty())
        OPENSSL_cleanse(secret->data(), secret->size());
    secret.reset();
}

int NotConnected()
{
    STOW_SET_ERR("Not connect to server.");
    return ResultCodes::NotConnected;
}

int InvalidArgument(const std::string& text)
{
    STOW_SET_ERR(text);
    return ResultCodes::InvalidArgument;
}

} // namespace

// One attempt means that Run never repeats a send for a retry status. The timeouts and the cap on
// text answers keep their defaults.
StorageOptions StorageOptions::Sender()
{
    StorageOptions options;
    options.nMaxAttempts = 1;
    options.eRelogin = Relogin::CreateOnHttpStatusOnly;
    options.bConnectionClose = false;
    options.bInflateAnswers = false;
    options.bRequireContentLength = true;
    return options;
}

// One request of a member with its retry and relogin rules.
struct CFileStorage::Exchange
{
    // Performs the request and returns 0, or an error code or HTTP status that Run compares with
    // retryOn and 403. It may be called several times, so it must start afresh on each call. The
    // members' lambdas capture locals by reference, so an Exchange must not outlive the call that
    // built it.
    std::function<int(std::string& answer)> send;
    // Codes of send that are worth another attempt. A result inside a JSON answer is not checked
    // against this list.
    std::vector<int> retryOn{500};
    // The service can report an expired session in two ways: as HTTP status 403, or as result 403
    // inside an answer that arrived normally. Each has its own switch, and both are off by
    // default, so a request gets a relogin only when its member asks for one.
    bool bReloginOnHttp403 = false;
    bool bReloginOnResult403 = false;
    bool bUpload = true;   // which information line a relogin writes
    // Matters only to ReloginAllowed, under the CreateOnHttpStatusOnly option.
    bool bCreate = false;  // a large-file creation
    // Reads the answer; null for requests whose answer is not JSON.
    std::function<int(const std::string& answer, int& result, std::string& errorinfo)> parse;
};

CFileStorage::CFileStorage(const char* lpszServerPrefix, const StorageOptions& options) : m_options(options)
{
    try {
        // Made in the body and not in the initializer list because m_options is declared after
        // m_pHttpHelper, so it would not be initialized yet at that point. The body also lets an
        // exception be caught: the pointer then stays null, IsConnected is false and the members
        // that need the service return NotConnected.
        m_pHttpHelper = std::make_unique<CHttpHelper>(lpszServerPrefix ? lpszServerPrefix : "", m_options);
    } catch (...) {
        STOW_SET_ERR("InternetOpen error");
    }
}

CFileStorage::~CFileStorage()
{
    Cleanse(m_pszPassword);
    Cleanse(m_pszSid);
}

bool CFileStorage::IsConnected() const
{
    return m_pHttpHelper && m_pHttpHelper->IsConnected();
}

std::string CFileStorage::GetLastErrMsg() const
{
    return GetLastErrMsgText();
}

// The exchange's own switches are tested by Run; this adds the limit set by the options. Under
// CreateOnHttpStatusOnly, a file creation answered with HTTP 403 passes, while the same creation
// with result 403 in its JSON, or a picture upload with HTTP 403, does not.
bool CFileStorage::ReloginAllowed(bool bHttpStatus, bool bCreate) const
{
    if (m_options.eRelogin == StorageOptions::Relogin::OnExpiry)
        return true;
    return bHttpStatus && bCreate;
}

int CFileStorage::Run(const Exchange& exchange) const
{
    std::string answer;
    int rc = 0;
    // Zero or a negative setting still sends the request once.
    const int attempts = std::max(1, m_options.nMaxAttempts);
    for (int attempt = 1;; ++attempt) {
        rc = exchange.send(answer);
        // With three attempts, the codes 500, 500, 0 end in success on the third send, and 500
        // three times returns 500. A code outside retryOn, such as 403 for an upload, leaves the
        // loop at once. There is no pause between attempts.
        if (rc == 0 || attempt >= attempts || !Contains(exchange.retryOn, rc))
            break;
    }
    // Limits a call to one relogin: if the service still answers 403 after a fresh login, that 403
    // is returned instead of looping forever.
    bool relogged = false;
    auto relogin = [&]() {
        STOW_INFO(exchange.bUpload ? "session expired when do file upload, try relogin to server"
                                   : "session expired when do file download, try relogin to server");
        // Login exchanges leave both relogin switches off, so the nested Run cannot end up here
        // again.
        const int code = UserRelogin(m_pszUserName ? m_pszUserName->c_str() : nullptr,
                                     m_pszPassword ? m_pszPassword->c_str() : nullptr);
        if (code != 0)
            STOW_SET_ERR_CODE("relogin error, return ", code);
        relogged = true;
        return code;
    };
    for (;;) {
        if (rc != 0) {
            if (rc == 403 && exchange.bReloginOnHttp403 && !relogged && ReloginAllowed(true, exchange.bCreate)) {
                const int code = relogin();
                if (code != 0)
                    return code;
                // The request is sent once more after the login, outside the retry loop, so a 500
                // at this point is returned straight away. Going round the outer loop sends the
                // new code and answer through the same checks.
                rc = exchange.send(answer);
                continue;
            }
            return rc;
        }
        // Downloads and header requests have no JSON to read, so a successful send is already the
        // final result.
        if (!exchange.parse)
            return 0;
        // Starts at a value other than 200, so a parser that returns 0 without setting the result
        // cannot pass for success.
        int result = 505;
        std::string errorinfo;
        const int parsed = exchange.parse(answer, result, errorinfo);
        if (parsed != 0) {
            STOW_SET_ERR_RESPONSE(parsed, errorinfo);
            return parsed;
        }
        if (result == 200)
            return 0;
        // Reached only when the transport succeeded and the JSON was read, so this 403 comes from
        // the answer's body and not from HTTP.
        if (result == 403 && exchange.bReloginOnResult403 && !relogged && ReloginAllowed(false, exchange.bCreate)) {
            const int code = relogin();
            if (code != 0)
                return code;
            rc = exchange.send(answer);
            continue;
        }
        STOW_SET_ERR_RESPONSE(result, errorinfo);
        return result;
    }
}

int CFileStorage::UserLogin(const char* lpszUserName, const char* lpszPassword)
{
    STOW_TRACE(std::string("CFileStorage::UserLogin(lpszUserName=") + (lpszUserName ? lpszUserName : "") + ")");
    if (!IsConnected())
        return NotConnected();
    m_pszUserName = lpszUserName ? std::optional<std::string>(lpszUserName) : std::nullopt;
    // The old secret is wiped before the new one is stored. The credentials are kept even when the
    // login below fails, because UserRelogin later takes them from these members.
    Cleanse(m_pszPassword);
    if (lpszPassword)
        m_pszPassword = lpszPassword;
    return UserLoginWithPassword(m_pszUserName ? m_pszUserName->c_str() : nullptr,
                                 m_pszPassword ? m_pszPassword->c_str() : nullptr);
}

int CFileStorage::UserLogin(const char* lpszQuoSession)
{
    STOW_TRACE("CFileStorage::UserLogin(lpszQuoSession)");
    if (!IsConnected())
        return NotConnected();
    // Clearing the user name is what tells UserRelogin that the value in m_pszPassword is a
    // session and not a password. Leaving an old name here would send the session to the password
    // login.
    m_pszUserName.reset();
    Cleanse(m_pszPassword);
    if (lpszQuoSession)
        m_pszPassword = lpszQuoSession;
    return UserLoginWithSession(m_pszPassword ? m_pszPassword->c_str() : nullptr);
}

int CFileStorage::UserLoginWithPassword(const char* lpszUserName, const char* lpszPassword) const
{
    if (!lpszUserName || !lpszPassword) {
        STOW_SET_ERR("CFileStorage::UserLoginWithPassword() username or password is not correct");
        return ResultCodes::NoUserOrPassword;
    }
    STOW_TRACE(std::string("CFileStorage::UserLoginWithPassword(lpszUserName=") + lpszUserName + ")");
    if (!IsConnected())
        return NotConnected();
    const std::string path = "login_rest.php?u=" + EncodeArg(lpszUserName) + "&p=" + EncodeArg(lpszPassword);
    return LoginWithRequest(path);
}

int CFileStorage::UserLoginWithSession(const char* lpszQuoSession) const
{
    if (!lpszQuoSession) {
        STOW_SET_ERR("CFileStorage::UserLoginWithSession() session is not correct");
        return ResultCodes::NoSession;
    }
    STOW_TRACE("CFileStorage::UserLoginWithSession()");
    if (!IsConnected())
        return NotConnected();
    const std::string path = "check.php?s=" + EncodeArg(lpszQuoSession);
    return LoginWithRequest(path);
}

// Both kinds of login end here. The uid and sid go to locals first, so a failed login leaves the
// previous pair in place. The members are mutable because a relogin can happen inside a const
// request.
int CFileStorage::LoginWithRequest(const std::string& path) const
{
    std::string uid, sid;
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestGet(path, answer, true); };
    exchange.parse = [&](const std::string& answer, int& result, std::string& errorinfo) {
        CJsonHelper json;
        return json.ParseLoginResponse(answer, result, uid, sid, errorinfo);
    };
    const int rc = Run(exchange);
    if (rc == 0) {
        m_pszUid = uid;
        m_pszSid = sid;
    }
    return rc;
}

// A stored user name selects the password login; without one the secret is taken as a session. A
// null secret is refused by either callee, so a client that never logged in gets NoUserOrPassword
// or NoSession, not a request with empty credentials.
int CFileStorage::UserRelogin(const char* lpszUserName, const char* lpszSecret) const
{
    if (lpszUserName)
        return UserLoginWithPassword(lpszUserName, lpszSecret);
    return UserLoginWithSession(lpszSecret);
}

int CFileStorage::UserLogout()
{
    STOW_TRACE("CFileStorage::UserLogout()");
    if (!IsConnected())
        return NotConnected();
    std::string uid, sid;
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestGet("logout_rest.php", answer, true); };
    exchange.parse = [&](const std::string& answer, int& result, std::string& errorinfo) {
        CJsonHelper json;
        return json.ParseLoginResponse(answer, result, uid, sid, errorinfo);
    };
    const int rc = Run(exchange);
    if (rc != 0)
        return rc;
    // A different uid or sid in the answer only records an error text; the logout still returns 0,
    // since the service has accepted it.
    if (!m_pszUid || *m_pszUid != uid)
        STOW_SET_ERR("uid not match");
    if (!m_pszSid || *m_pszSid != sid)
        STOW_SET_ERR("sid not match");
    return 0;
}

int CFileStorage::FileUploadWithRetry(const char* lpszPath, const char* lpszLocalDir, const char* lpszLocalFileName,
                                      const char* lpszUploadName, std::string& pszKey) const
{
    STOW_TRACE(std::string("CFileStorage::FileUpload(lpszLocalFileName=") + (lpszLocalFileName ? lpszLocalFileName : "")
               + ")");
    if (!IsConnected())
        return NotConnected();
    // An empty upload name is let through, while an empty local name is refused because the path
    // would then name only the folder.
    if (!lpszPath || !lpszLocalFileName || !*lpszLocalFileName || !lpszUploadName)
        return InvalidArgument("CFileStorage::FileUpload() no file name");
    const std::string path = lpszPath;
    const std::string localPath = LocalPath(lpszLocalDir, lpszLocalFileName);
    const std::string uploadName = Narrow(lpszUploadName);
    std::string key;
    Exchange exchange;
    // The file is named by path, not held in memory here, so each retry hands the helper the same
    // path again.
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->FileUpload(path, localPath, uploadName, answer); };
    exchange.bReloginOnHttp403 = true;
    exchange.bReloginOnResult403 = true;
    exchange.parse = [&](const std::string& answer, int& result, std::string& errorinfo) {
        CJsonHelper json;
        uint32_t size = 0;
        return json.ParseUploadResponse(answer, result, key, size, errorinfo);
    };
    const int rc = Run(exchange);
    // The key arrives as GBK and is handed out as UTF-8; after a failure the caller's string keeps
    // its old value.
    if (rc == 0)
        pszKey = Widen(key);
    return rc;
}

int CFileStorage::PictureUpload(const char* lpszLocalDir, const char* lpszLocalFileName) const
{
    std::string key;
    const int rc = FileUploadWithRetry("ops/upload_rest.php", lpszLocalDir, lpszLocalFileName, lpszLocalFileName, key);
    if (rc != 0)
        return rc;
    // A picture's local name is expected to be its key, so any other key counts as a failure even
    // though the upload itself went through. A null name cannot get this far, because
    // FileUploadWithRetry has already refused it.
    if (key != lpszLocalFileName) {
        STOW_SET_ERR("PictureUpload() server file name not the same as local file!!!");
        return ResultCodes::PictureKeyMismatch;
    }
    return 0;
}

int CFileStorage::EmoticonUpload(const char* lpszLocalDir, const char* lpszLocalFileName,
                                 const char* lpszUploadName) const
{
    std::string key;
    return FileUploadWithRetry("ods/upload_rest.php", lpszLocalDir, lpszLocalFileName, lpszUploadName, key);
}

int CFileStorage::FileDownloadWithRetry(const std::string& lpszUrlFormat, const char* lpszLocalDir, const char* lpszKey,
                                        const char* lpszLocalFileName) const
{
    STOW_TRACE(std::string("CFileStorage::FileDownload(lpszKey=") + (lpszKey ? lpszKey : "") + ")");
    if (!IsConnected())
        return NotConnected();
    if (!lpszKey || !*lpszKey)
        return InvalidArgument("CFileStorage::FileDownload() no key");
    // The key and the local name are separate checks: the key is only encoded into the query,
    // while the name becomes part of a path on disk.
    if (!IsPlainFileName(lpszLocalFileName)) {
        STOW_SET_ERR(std::string("CFileStorage::FileDownload() not a plain file name: ")
                     + (lpszLocalFileName ? lpszLocalFileName : ""));
        return ResultCodes::UnsafeLocalName;
    }
    std::string path = lpszUrlFormat;
    const size_t slot = path.find("%s");
    // Only the first "%s" is replaced. An encoded uid placed before it cannot contain one, because
    // Encode writes two hexadecimal digits after each percent sign. With uid "5" and key "ab", the
    // emoticon path becomes "ods/down.php?uid=5&k=ab".
    if (slot != std::string::npos)
        path.replace(slot, 2, EncodeArg(lpszKey));
    const std::string dir = lpszLocalDir ? lpszLocalDir : "";
    const std::string name = lpszLocalFileName;
    Exchange exchange;
    exchange.send = [&](std::string&) { return m_pHttpHelper->FileDownload(path, dir, name); };
    // For downloads 404 is also tried again, up to the attempt limit, before it is returned.
    exchange.retryOn = {500, 404};
    exchange.bReloginOnHttp403 = true;
    exchange.bUpload = false;
    return Run(exchange);
}

int CFileStorage::PictureDownload(const char* lpszLocalDir, const char* lpszKey) const
{
    // The key doubles as the local file name, so a key containing a slash is refused before any
    // request is sent.
    return FileDownloadWithRetry("ops/down.php?k=%s", lpszLocalDir, lpszKey, lpszKey);
}

int CFileStorage::EmoticonDownload(const char* lpszUid, const char* lpszLocalDir, const char* lpszKey,
                                   const char* lpszLocalFileName) const
{
    return FileDownloadWithRetry("ods/down.php?uid=" + EncodeArg(lpszUid) + "&k=%s", lpszLocalDir, lpszKey,
                                 lpszLocalFileName);
}

int CFileStorage::EmoticonGetList(EmoticonInfo* pInfo, const unsigned& nMaxCount, unsigned& nCount) const
{
    STOW_TRACE("CFileStorage::EmoticonGetList()");
    if (!IsConnected())
        return NotConnected();
    std::vector<EmoticonInfo> vecEmoticonList;
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestGet("ods/files_rest.php", answer); };
    exchange.bReloginOnResult403 = true;
    exchange.parse = [&](const std::string& answer, int& result, std::string& errorinfo) {
        // A relogin can lead to a second parse within the same Run, so entries from the first
        // answer must not stay in the list.
        vecEmoticonList.clear();
        CJsonHelper json;
        return json.ParseEmoticonList(answer, result, vecEmoticonList, errorinfo);
    };
    const int rc = Run(exchange);
    if (rc != 0)
        return rc;
    STOW_TRACE(Format("EmoticonGetList success, vecEmoticonList.size()=%zu", vecEmoticonList.size()));
    // Never writes past the caller's array: with nMaxCount 50 and 120 entries, 50 are copied and
    // nCount becomes 50. A null array gives a count of 0, not the number available.
    const size_t count = pInfo ? std::min<size_t>(nMaxCount, vecEmoticonList.size()) : 0;
    for (size_t i = 0; i < count; ++i)
        pInfo[i] = vecEmoticonList[i];
    nCount = static_cast<unsigned>(count);
    return 0;
}

int CFileStorage::FileGetChecksum(const char* lpszLocalDir, const char* lpszLocalFileName, uint64_t& dwFileSize,
                                  std::string& pszMd5, std::string& pszSha1) const
{
    pszMd5.clear();
    pszSha1.clear();
    FileChecksum checksum;
    const std::string path = LocalPath(lpszLocalDir, lpszLocalFileName);
    // The null test comes first, so CalcFileChecksum is not run on a path that names only the
    // folder.
    if (!lpszLocalFileName || CalcFileChecksum(path, checksum) != 0) {
        STOW_SET_ERR("FileGetChecksum() cannot read " + path);
        return 1;
    }
    dwFileSize = checksum.size;
    pszMd5 = checksum.md5;
    pszSha1 = checksum.sha1;
    return 0;
}

int CFileStorage::LargeFileCreate(const char* lpszLocalDir, const char* lpszLocalFileName, std::string& pszKey) const
{
    STOW_TRACE("CFileStorage::LargeFileCreate()");
    if (!IsConnected())
        return NotConnected();
    if (!lpszLocalFileName || !*lpszLocalFileName)
        return InvalidArgument("CFileStorage::LargeFileCreate() no file name");
    FileChecksum checksum;
    const std::string localPath = LocalPath(lpszLocalDir, lpszLocalFileName);
    // The digests are part of the creation request, so the whole file is read before anything is
    // sent; for a large file this call can take a while without network traffic.
    if (CalcFileChecksum(localPath, checksum) != 0) {
        STOW_SET_ERR_CODE("CFileStorage::LargeFileCreate() cannot read " + localPath + ", code=",
                          ResultCodes::LocalFileNotOpened);
        return ResultCodes::LocalFileNotOpened;
    }
    // Chunk offsets and lengths are 32-bit, so 4294967295 bytes is the largest size accepted and
    // 4294967296 is refused.
    if (checksum.size > UINT32_MAX)
        return InvalidArgument("CFileStorage::LargeFileCreate() file larger than 4 GiB: " + localPath);
    // Only the name needs encoding, since the digests are hexadecimal digits and the size is
    // decimal. A file "a b.txt" starts the body with "n=a%20b.txt".
    const std::string body = "n=" + EncodeArg(lpszLocalFileName) + "&s=application/octet-stream&m=" + checksum.md5
                             + "&sh=" + checksum.sha1 + "&sz=" + std::to_string(checksum.size);
    std::string key;
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestPost("ofs/upload_c_rest.php", body, answer); };
    exchange.bReloginOnHttp403 = true;
    exchange.bReloginOnResult403 = true;
    exchange.bCreate = true;
    exchange.parse = [&](const std::string& answer, int& result, std::string& errorinfo) {
        CJsonHelper json;
        uint32_t size = 0;
        return json.ParseUploadResponse(answer, result, key, size, errorinfo);
    };
    const int rc = Run(exchange);
    if (rc == 0)
        pszKey = Widen(key);
    return rc;
}

int CFileStorage::LargeFileUpload(const char* lpszKey, const void* pBuffer, uint32_t dwLength, uint32_t dwOffset) const
{
    STOW_TRACE("CFileStorage::LargeFileUpload()");
    if (!IsConnected())
        return NotConnected();
    if (!lpszKey || !pBuffer || dwLength == 0)
        return InvalidArgument("CFileStorage::LargeFileUpload() no key or empty chunk");
    // Compares the last byte's position without computing dwOffset + dwLength, which could wrap
    // round in 32 bits. At offset 4294967295 a length of 1 passes (0 > 0 is false) and a length of
    // 2 is refused (1 > 0).
    if (dwLength - 1 > UINT32_MAX - dwOffset)
        return InvalidArgument("CFileStorage::LargeFileUpload() chunk ends past 4 GiB");
    const std::string key = Narrow(lpszKey);
    Exchange exchange;
    // Retries send the same bytes to the same offset, so the caller's buffer must stay unchanged
    // until the call returns. No relogin is requested, so a 403 goes back to the caller.
    exchange.send = [&](std::string& answer) {
        return m_pHttpHelper->BufferUpload("ofs/upload_u_rest.php", key, pBuffer, dwLength, dwOffset, answer);
    };
    exchange.parse = [](const std::string& answer, int& result, std::string& errorinfo) {
        CJsonHelper json;
        return json.ParseResponse(answer, result, errorinfo);
    };
    return Run(exchange);
}

namespace {

// Shared by the requests whose answer carries nothing beyond the result and error text.
int ParsePlain(const std::string& answer, int& result, std::string& errorinfo)
{
    CJsonHelper json;
    return json.ParseResponse(answer, result, errorinfo);
}

} // namespace

int CFileStorage::LargeFileUploadFinish(const char* lpszKey) const
{
    STOW_TRACE("CFileStorage::LargeFileUploadFinish()");
    if (!IsConnected())
        return NotConnected();
    if (!lpszKey)
        return InvalidArgument("CFileStorage::LargeFileUploadFinish() no key");
    const std::string body = "k=" + EncodeArg(lpszKey);
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestPost("ofs/upload_e_rest.php", body, answer); };
    // Finishing also retries on 404, unlike the chunk upload, which keeps the default of 500
    // alone.
    exchange.retryOn = {500, 404};
    exchange.parse = ParsePlain;
    return Run(exchange);
}

int CFileStorage::LargeFileGetInfo(const char* lpszUid, const char* lpszKey, std::string& pszFileName,
                                   uint32_t& dwFileSize, std::string& pszMd5, std::string& pszSha1) const
{
    STOW_TRACE("CFileStorage::LargeFileGetInfo()");
    if (!IsConnected())
        return NotConnected();
    if (!lpszKey)
        return InvalidArgument("CFileStorage::LargeFileGetInfo() no key");
    const std::string path = "ofs/down.php?uid=" + EncodeArg(lpszUid) + "&k=" + EncodeArg(lpszKey);
    std::string name, md5, sha1;
    uint32_t size = 0;
    Exchange exchange;
    // Name, size and digests come from the helper directly and not from a JSON body, so parse
    // stays unset and a send code of 0 ends the exchange.
    exchange.send = [&](std::string&) { return m_pHttpHelper->GetFileInfo(path, name, size, md5, sha1); };
    exchange.retryOn = {500, 404};
    const int rc = Run(exchange);
    if (rc != 0)
        return rc;
    pszFileName = Widen(name);
    dwFileSize = size;
    pszMd5 = md5;
    pszSha1 = sha1;
    return 0;
}

int CFileStorage::LargeFileDownload(const char* lpszUid, const char* lpszKey, uint32_t dwOffset, void* pBuffer,
                                    uint32_t& dwLength) const
{
    STOW_TRACE(Format("CFileStorage::LargeFileDownload(%u, %u)", dwOffset, dwLength));
    if (!IsConnected())
        return NotConnected();
    if (!lpszKey || !pBuffer || dwLength == 0)
        return InvalidArgument("CFileStorage::LargeFileDownload() no key or empty buffer");
    // The same wrap-free range test as in LargeFileUpload, applied before the helper is asked for
    // any bytes.
    if (dwLength - 1 > UINT32_MAX - dwOffset)
        return InvalidArgument("CFileStorage::LargeFileDownload() range ends past 4 GiB");
    const std::string path = "ofs/down.php?uid=" + EncodeArg(lpszUid) + "&k=" + EncodeArg(lpszKey);
    uint32_t length = dwLength;
    Exchange exchange;
    exchange.send = [&](std::string&) {
        // The helper reports the received count through this variable, so it is set back to the
        // requested length before each attempt; otherwise a retry could ask for less than the
        // caller wanted.
        length = dwLength;
        return m_pHttpHelper->BufferDownload(path, dwOffset, pBuffer, length);
    };
    exchange.retryOn = {500, 404};
    const int rc = Run(exchange);
    if (rc == 0)
        dwLength = length;
    return rc;
}

int CFileStorage::LargeFileRenewTime(const char* lpszKey) const
{
    STOW_TRACE("CFileStorage::LargeFileRenewTime()");
    if (!IsConnected())
        return NotConnected();
    if (!lpszKey)
        return InvalidArgument("CFileStorage::LargeFileRenewTime() no key");
    const std::string path = "ofs/time_rest.php?k=" + EncodeArg(lpszKey);
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestGet(path, answer); };
    exchange.retryOn = {500, 404};
    exchange.parse = ParsePlain;
    return Run(exchange);
}

int CFileStorage::LargeFileRemove(const char* lpszKey) const
{
    STOW_TRACE("CFileStorage::LargeFileRemove()");
    if (!IsConnected())
        return NotConnected();
    if (!lpszKey)
        return InvalidArgument("CFileStorage::LargeFileRemove() no key");
    const std::string path = "ofs/remove_rest.php?k=" + EncodeArg(lpszKey);
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestGet(path, answer); };
    // Removal keeps the default retry list, so a 404 is returned at once, while LargeFileRenewTime
    // tries again on it.
    exchange.parse = ParsePlain;
    return Run(exchange);
}

int CFileStorage::LargeFileGetList(std::vector<LargeFileInfo>& vecLargeFileList) const
{
    STOW_TRACE("CFileStorage::LargeFileGetList()");
    // Cleared before the connection check, so a caller that ignores the result code does not go on
    // with an old list.
    vecLargeFileList.clear();
    if (!IsConnected())
        return NotConnected();
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestGet("ofs/files_rest.php", answer); };
    exchange.retryOn = {500, 404};
    exchange.parse = [&](const std::string& answer, int& result, std::string& errorinfo) {
        vecLargeFileList.clear();
        CJsonHelper json;
        return json.ParseLargeFileList(answer, result, vecLargeFileList, errorinfo);
    };
    const int rc = Run(exchange);
    if (rc == 0)
        STOW_TRACE(Format("LargeFileGetList success, vecLargeFileList.size()=%zu", vecLargeFileList.size()));
    return rc;
}

int CFileStorage::LargeFileDepotInfo(double& fTotalSpace, double& fTotalSize, double& fFreeSpace) const
{
    STOW_TRACE("CFileStorage::LargeFileDepotInfo()");
    if (!IsConnected())
        return NotConnected();
    double space = 0, size = 0, free = 0;
    Exchange exchange;
    exchange.send = [&](std::string& answer) { return m_pHttpHelper->RequestGet("ofs/info.php", answer); };
    exchange.retryOn = {500, 404};
    exchange.parse = [&](const std::string& answer, int& result, std::string& errorinfo) {
        CJsonHelper json;
        return json.ParseLargeDepotInfo(answer, result, space, size, free, errorinfo);
    };
    const int rc = Run(exchange);
    if (rc != 0)
        return rc;
    // The three figures are written together only after success, so the caller never sees a mix of
    // old and new values.
    fTotalSpace = space;
    fTotalSize = size;
    fFreeSpace = free;
    STOW_TRACE(Format("LargeFileDepotInfo success, totalspace=%f, totalsize=%f, freespace=%f", space, size, free));
    return 0;
}

} // namespace stowcrate
