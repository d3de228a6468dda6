/*
 * Runs HTTP GET, form POST and multipart upload requests against one server prefix through
 * libcurl, and delivers the answer as text, a local file, bytes in a caller's buffer, or file
 * details read from headers. The constructor splits the prefix and opens one curl handle, which
 * later requests share along with its cookies. A request fills a Transfer with URL, headers, body
 * pieces and a body sink, then Perform runs it while the callbacks feed that Transfer. Status,
 * length, encoding and read errors are judged only after Perform returns. Zero means success;
 * other results are local codes, the HTTP status or a zlib result.
 */
#include "HttpHelper.h"

#include "Inflater.h"
#include "Log.h"
#include "UniqueFd.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace stowcrate {

using palaver::UniqueFd;

namespace {

// Limits only the scheme-and-host part of the server prefix, not the base path after it.
constexpr size_t kServerUrlMaxSize = 1024;
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Trident/4.0)";
constexpr const char* kAccept =
    "Accept: image/bmp, image/gif, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-powerpoint, application/vnd.ms-excel, application/msword, application/x-ms-application, "
    "application/x-ms-xbap, application/vnd.ms-xpsdocument, application/xaml+xml, */*";
// Both upload methods name this string in their Content-Type header and Delimiter() builds the
// body lines from it, so the two must stay the same or the server cannot split the parts.
constexpr const char* kBoundary = "---------------------------7d91d42a3051e";
// The largest single read or copy in OnReadBody, and also the upload buffer size asked of libcurl.
constexpr size_t kFileReadPiece = 65536;
// Body bytes read past a header-only answer before the transfer is cut.
constexpr size_t kInfoBodyMax = 65536;

// Built once through a function-local static in the constructor, so the global set-up runs a
// single time however many helpers are created.
struct CurlInit
{
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// Frees the whole list from its head, so a Slist must own the head and no other node.
struct SlistFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Strings handed out by curl_url_get belong to the caller and must go back through curl_free, not
// delete or free.
struct CurlText
{
    void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlText>;

// In a multipart body each boundary line carries two dashes in front of the boundary named in the
// header; the closing line gets two more at its end, which the callers add.
std::string Delimiter()
{
    return std::string("--") + kBoundary;
}

// A file name inside a quoted multipart value: the quote and line ends would end the value.
std::string QuoteSafe(const std::string& name)
{
    // Example: a"b.txt becomes a%22b.txt. Other bytes, including non-ASCII ones, pass through
    // unchanged.
    std::string out;
    for (const char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

std::string LowerAscii(std::string text)
{
    // Changes only A to Z and does not consult the locale, so header names and keys compare the
    // same on every system.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string TrimText(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    // Text of blanks only must stop here, because substr with npos as its start would throw.
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// Parses a decimal number that fits in 64 bits; false on anything else.
bool ParseU64(const std::string& text, uint64_t& value)
{
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so the loop cannot overflow. Twenty-digit numbers are refused even
    // when they would fit.
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// "bytes A-B/T": the first offset and the total ("*" gives no total).
bool ParseContentRange(const std::string& value, uint64_t& first, uint64_t& total, bool& hasTotal)
{
    const std::string text = TrimText(value);
    if (text.rfind("bytes ", 0) != 0)
        return false;
    const size_t dash = text.find('-', 6);
    const size_t slash = text.find('/', 6);
    if (dash == std::string::npos || slash == std::string::npos || dash > slash)
        return false;
    // The last offset is parsed only to prove the value well formed; it is not returned.
    uint64_t last = 0;
    if (!ParseU64(text.substr(6, dash - 6), first) || !ParseU64(text.substr(dash + 1, slash - dash - 1), last))
        return false;
    const std::string totalText = text.substr(slash + 1);
    hasTotal = totalText != "*";
    return !hasTotal || ParseU64(totalText, total);
}

} // namespace

// One request in flight: what goes out, what came back.
struct Transfer
{
    // Request.
    bool bPost = false;
    std::string strUrl;
    std::vector<std::string> vecHeaders;
    // Body: the pieces in order; a piece with fd >= 0 is read from that file.
    struct Piece
    {
        // A view, not a copy: the memory behind it must live until Perform returns.
        std::string_view bytes;
        // Borrowed from the caller, who keeps it open during the transfer and closes it
        // afterwards.
        int fd = -1;
        // The length promised to the server for a file piece; it has no effect when fd is
        // negative.
        uint64_t fileLength = 0;
    };
    std::vector<Piece> vecBody;
    // Together with nPieceDone this is the read position of OnReadBody: the current piece and the
    // bytes of it already handed over.
    size_t nPiece = 0;
    uint64_t nPieceDone = 0;
    // Set when a file piece cannot deliver its promised length, so that the uploader can tell a
    // local file problem from a network one.
    bool bBodyFailed = false;

    // Answer of the final response.
    long dwStatusCode = 0;
    // A name that occurs twice keeps its last value.
    std::map<std::string, std::string> headers;  // lower-case names
    // Counts bytes as they came over the wire, before any inflating, so it can be compared with
    // Content-Length. It includes a piece the sink refused.
    uint64_t nReceived = 0;
    // Body bytes; false cuts the transfer.
    std::function<bool(const char*, size_t)> onBody;
    // Tells a stop asked for by onBody from a real transfer error, since libcurl reports both as
    // failures.
    bool bCutByUs = false;
    // Empty when the transfer ended well or was cut by onBody. The exact text "partial" is a
    // marker that CheckWholeAnswer looks for, so it must not be reworded in one place only.
    std::string strCurlError;

    uint64_t BodyLength() const
    {
        // The sum must match what OnReadBody delivers, because it is announced as the request's
        // Content-Length.
        uint64_t total = 0;
        for (const Piece& piece : vecBody)
            total += piece.fd >= 0 ? piece.fileLength : piece.bytes.size();
        return total;
    }
    const std::string* Header(const char* name) const
    {
        // The lookup does not change case, so callers must pass the name in lower case.
        const auto it = headers.find(name);
        return it == headers.end() ? nullptr : &it->second;
    }
};

namespace {

// libcurl calls this once per header line and the data is not null-terminated, hence the copy into
// a string. Returning anything other than the given length would fail the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    const std::string line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (also after an interim one): start over.
        transfer.headers.clear();
        const size_t space = line.find(' ');
        // For "HTTP/1.1 206 Partial Content" the space is at index 8 and the number is read from
        // index 9, giving 206. A status line without a space gives 0, which Perform reports as no
        // answer.
        transfer.dwStatusCode = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        return length;
    }
    // The blank line that ends the headers has no colon and is skipped here; TrimText removes the
    // line end from real values.
    const size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0)
        transfer.headers[LowerAscii(line.substr(0, colon))] = TrimText(line.substr(colon + 1));
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    transfer.nReceived += length;
    // Returning 0 for a non-empty piece makes libcurl stop with a write error; bCutByUs is set
    // first so that Perform does not record that error as a network failure.
    if (transfer.onBody && !transfer.onBody(data, length)) {
        transfer.bCutByUs = true;
        return 0;
    }
    return length;
}

// Fills libcurl's buffer from the pieces in order, crossing from one piece to the next within a
// call. A return of 0 means the body is finished, which happens once nPiece has passed the last
// piece.
size_t OnReadBody(char* buffer, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t room = size * count;
    size_t written = 0;
    while (written < room && transfer.nPiece < transfer.vecBody.size()) {
        Transfer::Piece& piece = transfer.vecBody[transfer.nPiece];
        const uint64_t pieceLength = piece.fd >= 0 ? piece.fileLength : piece.bytes.size();
        const uint64_t left = pieceLength - transfer.nPieceDone;
        // Steps over a finished piece and also over an empty one, such as a file of zero bytes.
        if (left == 0) {
            ++transfer.nPiece;
            transfer.nPieceDone = 0;
            continue;
        }
        // Capping by what is left keeps nPieceDone within the piece length, so the subtraction
        // above cannot wrap. It also means bytes added to a file after its size was taken are not
        // sent.
        const size_t want = static_cast<size_t>(std::min<uint64_t>({left, room - written, kFileReadPiece}));
        if (piece.fd >= 0) {
            const ssize_t got = ::read(piece.fd, buffer + written, want);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // The file shrank or failed under us: the announced length can no longer be kept.
                transfer.bBodyFailed = true;
                return CURL_READFUNC_ABORT;
            }
            // A short read is fine: the loop asks again for the rest.
            written += static_cast<size_t>(got);
            transfer.nPieceDone += static_cast<uint64_t>(got);
        } else {
            std::memcpy(buffer + written, piece.bytes.data() + transfer.nPieceDone, want);
            written += want;
            transfer.nPieceDone += want;
        }
    }
    return written;
}

} // namespace

void CHttpHelper::CurlCleanup::operator()(CURL* curl) const
{
    curl_easy_cleanup(curl);
}

CHttpHelper::CHttpHelper(const std::string& lpszServerPrefix, const StorageOptions& options) : m_options(options)
{
    static CurlInit init;
    // The host part ends at the first "/" after the scheme's "//".
    const size_t schemeEnd = lpszServerPrefix.find("://");
    const size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    size_t index = lpszServerPrefix.find('/', hostStart);
    if (index == std::string::npos)
        index = lpszServerPrefix.size();
    // Returning here leaves m_curl empty, so later requests answer NotConnected.
    if (index >= kServerUrlMaxSize) {
        STOW_ERROR("CHttpHelper::CHttpHelper() index-lpszServerPrefix >= SERVER_URL_MAX_SIZE");
        return;
    }
    std::string serverAddress = lpszServerPrefix;
    if (index < lpszServerPrefix.size()) {
        m_strBasePath = lpszServerPrefix.substr(index + 1);
        // Trailing slashes go because RequestUrl adds its own between base path and request path.
        while (!m_strBasePath.empty() && m_strBasePath.back() == '/')
            m_strBasePath.pop_back();
        serverAddress = lpszServerPrefix.substr(0, index + 1);
    }
    InitialConnection(serverAddress);
}

CHttpHelper::~CHttpHelper()
{
    CloseConnection();
}

int CHttpHelper::InitialConnection(const std::string& serverAddress)
{
    STOW_TRACE("CHttpHelper::InitialConnection()");
    // The old handle goes first, so a failure below leaves the helper disconnected rather than
    // tied to the previous server.
    CloseConnection();
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) {
        STOW_SET_ERR("InternetOpen error");
        return ResultCodes::OpenFailed;
    }
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    char* part = nullptr;
    // With no flags given, libcurl refuses an address without a scheme, so a prefix such as
    // "host/path" ends in BadServerPrefix.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, serverAddress.c_str(), 0) != CURLUE_OK
        || curl_url_get(url.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) {
        STOW_SET_ERR("InternetCrackUrl error");
        return ResultCodes::BadServerPrefix;
    }
    // The temporary CurlString frees the text at the end of this statement, after LowerAscii has
    // taken its own copy.
    const std::string scheme = LowerAscii(CurlString(part).get());
    char* host = nullptr;
    if ((scheme != "http" && scheme != "https") || curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        STOW_SET_ERR("InternetCrackUrl error");
        return ResultCodes::BadServerPrefix;
    }
    CurlString hostText(host);
    char* port = nullptr;
    // The server string is rebuilt from scheme, host and port alone, so user information or a
    // query in the prefix does not reach the request URLs.
    std::string server = scheme + "://" + hostText.get();
    // A port is returned only when the address names one; otherwise nothing is added and libcurl
    // uses the default of the scheme.
    if (curl_url_get(url.get(), CURLUPART_PORT, &port, 0) == CURLUE_OK) {
        CurlString portText(port);
        server += ":";
        server += portText.get();
    }
    CURL* handle = curl.get();
    // Cookies the service sets are kept in this handle and sent back.
    if (curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "") != CURLE_OK
        || curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent) != CURLE_OK) {
        STOW_SET_ERR("InternetConnect error");
        return ResultCodes::ConnectFailed;
    }
    // The members change only after every step has succeeded, and m_curl comes last because the
    // request methods take a non-empty handle to mean connected.
    m_strServer = server;
    m_bSecure = scheme == "https";
    m_curl = std::move(curl);
    return 0;
}

// Can be called repeatedly. Dropping the handle also drops its cookies and kept-alive connections,
// so a session held by cookie ends here.
int CHttpHelper::CloseConnection()
{
    if (!m_curl)
        return 0;
    STOW_TRACE("CHttpHelper::CloseConnection()");
    m_curl.reset();
    return 0;
}

std::string CHttpHelper::RequestUrl(const std::string& path) const
{
    return m_strServer + "/" + (m_strBasePath.empty() ? "" : m_strBasePath + "/") + path;
}

std::vector<std::string> CHttpHelper::StandardHeaders() const
{
    std::vector<std::string> headers{kAccept, "Accept-Language: zh-cn"};
    // Sent as a plain header instead of through libcurl's own decoding option, so bodies arrive
    // still compressed. The length check relies on that, and the inflating is done in this class.
    if (m_options.bInflateAnswers)
        headers.emplace_back("Accept-Encoding: gzip, deflate");
    headers.emplace_back("Pragma: no-cache");
    headers.emplace_back("Cache-Control: no-cache");
    if (m_options.bConnectionClose)
        headers.emplace_back("Connection: close");
    // The body follows at once; no interim answer is awaited.
    headers.emplace_back("Expect:");
    return headers;
}

// Runs the transfer to its end and returns true once a status was read, even if the body later
// broke off; callers must still check the status and strCurlError. The handle is shared by all
// requests of the helper, so two of them must not run at the same time.
bool CHttpHelper::Perform(Transfer& transfer)
{
    // Every option a request depends on is set here; the handle keeps its cookies and connections.
    CURL* curl = m_curl.get();
    Slist headers;
    for (const std::string& header : transfer.vecHeaders) {
        curl_slist* next = curl_slist_append(headers.get(), header.c_str());
        if (!next) {
            transfer.strCurlError = "out of memory";
            return false;
        }
        // Appending returns the head of the same list, so ownership is released before reset;
        // otherwise reset would free the list it is about to hold. When appending fails, headers
        // still owns the old list and frees it.
        static_cast<void>(headers.release());
        headers.reset(next);
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, transfer.strUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_options.nConnectTimeoutMs);
    // Gives up when the speed stays below one byte per second for nStallTimeoutSec. There is no
    // limit on total time, so a large but moving transfer is not cut.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_options.nStallTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
    // The handle remembers the method of its last request, so both branches set it in full; a GET
    // after a POST would otherwise inherit the POST settings.
    if (transfer.bPost) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // No body pointer is given, which makes libcurl pull exactly this many bytes through
        // OnReadBody.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.BodyLength()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnReadBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kFileReadPiece));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
        curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    }
    // Blocks until the transfer ends, and the callbacks run inside this call. That is why body
    // sinks may capture local variables of the request methods by reference.
    const CURLcode rc = curl_easy_perform(curl);
    // The header list, error buffer and Transfer end with this request while the handle lives on,
    // so their pointers are taken out of it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    if (rc != CURLE_OK && !transfer.bCutByUs)
        transfer.strCurlError = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    // Replaces libcurl's message with the marker for a body shorter than announced.
    if (rc == CURLE_PARTIAL_FILE)
        transfer.strCurlError = "partial";
    // Redirects are not followed, because no option here turns that on, so a 302 counts as an
    // answer and later becomes the error code 302.
    return transfer.dwStatusCode > 0;
}

// The status, Content-Length and Content-Encoding checks every answer passes; 0 when the body can
// be used.
int CHttpHelper::CheckStatus(const Transfer& transfer, const char* operation, bool bPrefixOperation)
{
    const std::string prefix = bPrefixOperation ? std::string("CHttpHelper::") + operation + "() " : std::string();
    // This test comes before the status test: with bRequireContentLength set, a 404 without the
    // header is reported as HeaderMissing, not 404.
    const std::string* contentLength = transfer.Header("content-length");
    if (m_options.bRequireContentLength && !contentLength) {
        STOW_SET_ERR("GetResponseStatus() HttpQueryInfo error");
        return ResultCodes::HeaderMissing;
    }
    if (const std::string* encoding = transfer.Header("content-encoding")) {
        // The comparison is exact and case-sensitive. With bInflateAnswers off, even gzip is
        // refused, since the body would be passed on still compressed.
        const bool known = m_options.bInflateAnswers && (*encoding == "gzip" || *encoding == "deflate");
        if (!known) {
            STOW_SET_ERR("HttpQueryInfo(HTTP_QUERY_CONTENT_ENCODING) not expected result in (gzip,deflate)");
            return ResultCodes::UnknownEncoding;
        }
    }
    const long status = transfer.dwStatusCode;
    if (status != 200 && status != 206) {
        STOW_SET_ERR(prefix + (bPrefixOperation ? "" : "GetResponse() ")
                     + Format("HTTP response fail:dwStatusCode=%ld", status));
        return static_cast<int>(status);
    }
    // An empty answer counts as a failure here, and the code returned is then 200 or 206. Callers
    // must therefore compare the result with 0 and not read 200 as success.
    if (m_options.bRequireContentLength && contentLength && *contentLength == "0") {
        STOW_SET_ERR(Format("GetResponse() empty answer, dwStatusCode=%ld", status));
        return static_cast<int>(status);
    }
    return 0;
}

// 0 when the whole announced body arrived and the transfer ended without an error.
int CHttpHelper::CheckWholeAnswer(const Transfer& transfer)
{
    // Zero stands for an unknown length, as with a chunked answer, and switches the comparison
    // off.
    uint64_t contentLength = 0;
    const std::string* lengthText = transfer.Header("content-length");
    if (lengthText)
        ParseU64(*lengthText, contentLength);
    // Example: 1000 bytes announced and 600 received give BadAnswer. The marker is tested here as
    // well, so a shortened body is not reported as the general ReadFailed below.
    if ((contentLength != 0 && contentLength != transfer.nReceived)
        || (transfer.strCurlError == "partial")) {
        STOW_SET_ERR(Format("result not expect, dwContentLength=%llu, strResponse.size()=%llu",
                            static_cast<unsigned long long>(contentLength),
                            static_cast<unsigned long long>(transfer.nReceived)));
        return ResultCodes::BadAnswer;
    }
    if (!transfer.strCurlError.empty()) {
        STOW_SET_ERR("GetResponse() InternetReadFile error");
        STOW_ERROR(transfer.strCurlError);
        return ResultCodes::ReadFailed;
    }
    return 0;
}

// The text answer of a finished transfer whose raw body was collected in answer.
int CHttpHelper::FinishTextAnswer(Transfer& transfer, const char* operation, std::string& answer)
{
    // The order matters: the status explains a failure best, a cut must be named before the length
    // check would call it a mismatch, and only a complete body is worth inflating.
    const int status = CheckStatus(transfer, operation, false);
    if (status != 0)
        return status;
    if (transfer.bCutByUs) {
        STOW_SET_ERR(Format("GetResponse() answer larger than %zu bytes", m_options.nMaxTextAnswer));
        return ResultCodes::ReadFailed;
    }
    if (const int whole = CheckWholeAnswer(transfer); whole != 0)
        return whole;
    const std::string* encoding = transfer.Header("content-encoding");
    if (!encoding)
        return 0;
    Inflater inflater;
    int rc = inflater.Init(*encoding == "gzip" ? Inflater::Format::Gzip : Inflater::Format::Deflate);
    if (rc != Z_OK) {
        STOW_SET_ERR(Format("GetResponse() inflate() ret=%d", rc));
        return rc;
    }
    std::string inflated;
    const size_t cap = m_options.nMaxTextAnswer;
    rc = inflater.Feed(answer.data(), answer.size(), [&](const char* bytes, size_t length) {
        // The inflated text has the same limit as the raw bytes, because a small compressed answer
        // can grow to many times its size.
        if (inflated.size() + length > cap)
            return false;
        inflated.append(bytes, length);
        return true;
    });
    if (rc < 0) {
        STOW_SET_ERR(Format("GetResponse() inflate() ret=%d", rc));
        return rc;
    }
    if (inflater.LastResult() != Z_STREAM_END) {
        STOW_SET_ERR(Format("GetResponse() inflate() last return is not Z_STREAM_END, ret=%d", inflater.LastResult()));
        // Z_OK is 0, which callers read as success, so a stream that stopped before its end is
        // turned into Z_BUF_ERROR.
        return inflater.LastResult() == Z_OK ? Z_BUF_ERROR : inflater.LastResult();
    }
    STOW_TRACE(Format("GetResponse() Receive:[strData.size()=%zu, strResponse.size()=%zu]", answer.size(), inflated.size()));
    // The raw bytes are replaced only after the whole stream was inflated; on an earlier return
    // the caller's string still holds what was received.
    answer = std::move(inflated);
    return 0;
}

namespace {

void LogReceived(const char* operation, const std::string& answer, bool bSecret)
{
    // For a secret answer only the size is written, so the text itself stays out of this debug
    // line.
    if (bSecret)
        STOW_DEBUG(Format("CHttpHelper::%s() Receive:[(%zu bytes)], size=%zu", operation, answer.size(), answer.size()));
    else
        STOW_DEBUG(Format("CHttpHelper::%s() Receive:[", operation) + answer + Format("], size=%zu", answer.size()));
}

} // namespace

// Installs the sink for text answers. It holds a reference to answer, which must outlive the
// transfer.
void CHttpHelper::CollectTextAnswer(Transfer& transfer, std::string& answer) const
{
    answer.clear();
    const size_t cap = m_options.nMaxTextAnswer;
    transfer.onBody = [&answer, cap](const char* bytes, size_t length) {
        // A piece that would pass the limit is refused whole. Example: with a limit of 100 and 90
        // bytes held, a piece of 20 cuts the transfer and leaves 90.
        if (answer.size() + length > cap)
            return false;
        answer.append(bytes, length);
        return true;
    };
}

int CHttpHelper::CompleteTextAnswer(Transfer& transfer, const char* operation, std::string& answer, bool bSecret)
{
    const int rc = FinishTextAnswer(transfer, operation, answer);
    // Only a successful answer is logged, after inflating. On an error status the string may still
    // hold the server's error body.
    if (rc == 0)
        LogReceived(operation, answer, bSecret);
    return rc;
}

int CHttpHelper::RequestGet(const std::string& path, std::string& answer, bool bSecretAnswer)
{
    if (!m_curl) {
        STOW_SET_ERR("Not connect to server.");
        return ResultCodes::NotConnected;
    }
    Transfer transfer;
    transfer.strUrl = RequestUrl(path);
    transfer.vecHeaders = StandardHeaders();
    CollectTextAnswer(transfer, answer);
    if (!Perform(transfer)) {
        STOW_ERROR("CHttpHelper::RequestGet() HttpSendRequest error: " + transfer.strCurlError);
        STOW_SET_ERR("HttpQueryInfo(HTTP_QUERY_STATUS_CODE) error");
        return ResultCodes::StatusNotRead;
    }
    return CompleteTextAnswer(transfer, "RequestGet", answer, bSecretAnswer);
}

int CHttpHelper::RequestPost(const std::string& path, const std::string& body, std::string& answer)
{
    if (!m_curl) {
        STOW_SET_ERR("Not connect to server.");
        return ResultCodes::NotConnected;
    }
    Transfer transfer;
    transfer.bPost = true;
    transfer.strUrl = RequestUrl(path);
    transfer.vecHeaders = StandardHeaders();
    transfer.vecHeaders.emplace_back("Content-Type: application/x-www-form-urlencoded");
    // The piece only views the caller's body, which stays valid because Perform finishes before
    // this method returns.
    transfer.vecBody.push_back({body, -1, 0});
    CollectTextAnswer(transfer, answer);
    if (!Perform(transfer)) {
        STOW_SET_ERR("CHttpHelper::RequestPost() HttpSendRequest error");
        STOW_ERROR(transfer.strCurlError);
        return ResultCodes::FormSendFailed;
    }
    return CompleteTextAnswer(transfer, "RequestPost", answer, false);
}

int CHttpHelper::FileUpload(const std::string& path, const std::string& localPath, const std::string& uploadName,
                            std::string& answer)
{
    if (!m_curl) {
        STOW_SET_ERR("Not connect to server.");
        return ResultCodes::NotConnected;
    }
    STOW_TRACE("FileUpload(" + path + ")");
    // Opened and measured before any request is made, because the size must be announced ahead of
    // the body.
    UniqueFd file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        STOW_LOG_ERRNO(file.Valid() && !S_ISREG(info.st_mode) ? EISDIR : errno);
        return ResultCodes::LocalFileNotOpened;
    }
    STOW_DEBUG("File " + localPath + " open successfully");
    STOW_DEBUG(Format("dwFileSize=%lld", static_cast<long long>(info.st_size)));

    const std::string head = Delimiter() + "\r\n" + "Content-Disposition: form-data; name=\"upfile\";filename=\""
                             + QuoteSafe(uploadName) + "\"\r\n" + "Content-Type: application/octet-stream\r\n\r\n";
    // The line break in front of the delimiter belongs to the delimiter, so it does not become
    // part of the stored file.
    const std::string tail = "\r\n" + Delimiter() + "--\r\n";
    Transfer transfer;
    transfer.bPost = true;
    transfer.strUrl = RequestUrl(path);
    transfer.vecHeaders = StandardHeaders();
    transfer.vecHeaders.push_back(std::string("Content-Type:multipart/form-data;boundary=") + kBoundary);
    // Three pieces let the file be streamed from disk between two small strings instead of being
    // loaded into memory. head and tail are named variables because the pieces only view them.
    transfer.vecBody.push_back({head, -1, 0});
    transfer.vecBody.push_back({{}, file.Get(), static_cast<uint64_t>(info.st_size)});
    transfer.vecBody.push_back({tail, -1, 0});
    CollectTextAnswer(transfer, answer);
    const bool answered = Perform(transfer);
    // The descriptor may be closed only now, since the file piece read from it during Perform.
    if (file.Reset())
        STOW_TRACE("CloseHandle successfully");
    else
        STOW_ERROR("CloseHandle fail");
    // Tested before the missing status, because an aborted body usually leaves no answer either
    // and the local cause would be hidden.
    if (transfer.bBodyFailed) {
        STOW_SET_ERR("CHttpHelper::FileUpload() local file changed while it was sent");
        return ResultCodes::EndRequestFailed;
    }
    if (!answered) {
        STOW_SET_ERR("CHttpHelper::FileUpload() HttpSendRequestEx error");
        STOW_ERROR(transfer.strCurlError);
        return ResultCodes::SendFailed;
    }
    return CompleteTextAnswer(transfer, "FileUpload", answer, false);
}

int CHttpHelper::BufferUpload(const std::string& path, const std::string& key, const void* bytes, uint32_t length,
                              uint32_t offset, std::string& answer)
{
    if (!m_curl) {
        STOW_SET_ERR("Not connect to server.");
        return ResultCodes::NotConnected;
    }
    auto part = [](const char* name, const std::string& value) {
        return Delimiter() + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // Both ends of the range are inclusive: offset 1000 and length 500 give rs=1000 and re=1499,
    // and a length of 1 gives rs equal to re.
    const uint32_t last = offset + length - 1;
    const std::string head = part("k", key) + part("rs", std::to_string(offset)) + part("re", std::to_string(last))
                             + Delimiter() + "\r\nContent-Disposition: form-data; name=\"chunk\"; filename=\"0\"\r\n"
                             + "Content-Type: application/octet-stream\r\n\r\n";
    const std::string tail = "\r\n" + Delimiter() + "--\r\n";
    Transfer transfer;
    transfer.bPost = true;
    transfer.strUrl = RequestUrl(path);
    transfer.vecHeaders = StandardHeaders();
    transfer.vecHeaders.push_back(std::string("Content-Type:multipart/form-data; boundary=") + kBoundary);
    transfer.vecBody.push_back({head, -1, 0});
    // The chunk is sent straight from the caller's memory without a copy.
    transfer.vecBody.push_back({std::string_view(static_cast<const char*>(bytes), length), -1, 0});
    transfer.vecBody.push_back({tail, -1, 0});
    CollectTextAnswer(transfer, answer);
    if (!Perform(transfer)) {
        STOW_SET_ERR("CHttpHelper::BufferUpload() Error on HttpSendRequestEx");
        STOW_ERROR(transfer.strCurlError);
        return ResultCodes::SendFailed;
    }
    return CompleteTextAnswer(transfer, "BufferUpload", answer, false);
}

// Writes the body to a temporary file while it arrives and renames it to the target only when
// everything has succeeded. An existing target therefore keeps its old content through any earlier
// failure.
int CHttpHelper::FileDownload(const std::string& path, const std::string& localDir, const std::string& localName)
{
    if (!m_curl) {
        STOW_SET_ERR("Not connect to server.");
        return ResultCodes::NotConnected;
    }
    const std::string folder = localDir.empty() ? std::string(".") : localDir;
    const std::string target = folder + "/" + localName;
    // The temporary file sits in the target's own folder because rename cannot move a file across
    // file systems.
    std::string temporary = folder + "/." + localName + ".part-XXXXXX";
    // mkostemp writes the chosen name back into temporary, which is why Remover copies the string
    // only after this call.
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.Valid()) {
        STOW_LOG_ERRNO(errno);
        STOW_SET_ERR_CODE(target, ResultCodes::LocalFileNotOpened);
        return ResultCodes::LocalFileNotOpened;
    }
    ::fchmod(file.Get(), 0644);
    STOW_DEBUG("File " + target + " open successfully");
    // The temporary file goes away on every way out but the successful rename.
    struct Remover
    {
        std::string path;
        bool keep = false;
        ~Remover()
        {
            if (!keep)
                ::unlink(path.c_str());
        }
    } remover{temporary};

    Transfer transfer;
    transfer.strUrl = RequestUrl(path);
    transfer.vecHeaders = StandardHeaders();
    bool started = false;
    bool usable = false;
    int writeErrno = 0;
    int inflateResult = Z_OK;
    Inflater inflater;
    bool inflating = false;
    // Writes a whole piece, going on after short writes and interruptions. It also serves as the
    // inflater's output, so both kinds of answer share one error path through writeErrno.
    auto writeAll = [&](const char* bytes, size_t length) {
        while (length > 0) {
            const ssize_t done = ::write(file.Get(), bytes, length);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0) {
                // A write that takes nothing sets no errno, so ENOSPC stands in; writeErrno must
                // be non-zero for the failure to be noticed later.
                writeErrno = done < 0 ? errno : ENOSPC;
                return false;
            }
            bytes += done;
            length -= static_cast<size_t>(done);
        }
        return true;
    };
    transfer.onBody = [&](const char* bytes, size_t length) {
        // The choice is made at the first body piece, when the final status and headers are known.
        // Error pages and unsupported encodings are stopped here, before they reach the file.
        if (!started) {
            started = true;
            const long status = transfer.dwStatusCode;
            const std::string* encoding = transfer.Header("content-encoding");
            usable = status == 200 || status == 206;
            if (usable && encoding && m_options.bInflateAnswers && (*encoding == "gzip" || *encoding == "deflate")) {
                inflating = true;
                inflateResult = inflater.Init(*encoding == "gzip" ? Inflater::Format::Gzip : Inflater::Format::Deflate);
                if (inflateResult != Z_OK)
                    return false;
            } else if (encoding) {
                usable = false;
            }
        }
        if (!usable)
            return false;  // the status check below reports why
        if (!inflating)
            return writeAll(bytes, length);
        inflateResult = inflater.Feed(bytes, length, writeAll);
        return inflateResult >= 0;
    };
    if (!Perform(transfer)) {
        STOW_ERROR("CHttpHelper::FileDownload() HttpSendRequest error: " + transfer.strCurlError);
        STOW_SET_ERR("HttpQueryInfo(HTTP_QUERY_STATUS_CODE) error");
        return ResultCodes::StatusNotRead;
    }
    STOW_DEBUG("CHttpHelper::FileDownload() HttpSendRequest pass");
    int rc = CheckStatus(transfer, "FileDownload", true);
    if (rc != 0)
        return rc;
    // Comes before the inflate check because a failed write also stops the inflater, and the disk
    // error is the real cause.
    if (writeErrno != 0) {
        STOW_LOG_ERRNO(writeErrno);
        STOW_SET_ERR_CODE("write buffer to file fail, path=" + target + ", code=", ResultCodes::LocalFileNotSaved);
        return ResultCodes::LocalFileNotSaved;
    }
    if (inflating && inflateResult < 0) {
        STOW_SET_ERR(Format("WriteFileDecompress() inflate() return ret=%d", inflateResult));
        return inflateResult;
    }
    // Also catches a body shorter than announced, for which Perform leaves the "partial" marker.
    if (!transfer.strCurlError.empty()) {
        STOW_SET_ERR(inflating ? "WriteFileDecompress() InternetReadFile error" : "FileDownload() InternetReadFile error");
        STOW_ERROR(transfer.strCurlError);
        return ResultCodes::ReadFailed;
    }
    // The connection can end cleanly while the compressed stream is unfinished; only Z_STREAM_END
    // proves the file is complete.
    if (inflating && inflater.LastResult() != Z_STREAM_END) {
        STOW_SET_ERR(Format("WriteFileDecompress() inflate() last return is not Z_STREAM_END, ret=%d", inflater.LastResult()));
        return inflater.LastResult() == Z_OK ? Z_BUF_ERROR : inflater.LastResult();
    }
    // The data is forced to disk before the rename; otherwise a crash could leave the target name
    // on a file whose content was not yet written.
    if (::fdatasync(file.Get()) != 0 || !file.Reset()) {
        STOW_LOG_ERRNO(errno);
        STOW_ERROR("CloseHandle fail");
        STOW_SET_ERR_CODE(target, ResultCodes::LocalFileNotSaved);
        return ResultCodes::LocalFileNotSaved;
    }
    STOW_TRACE("CloseHandle successfully");
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        STOW_LOG_ERRNO(errno);
        STOW_SET_ERR_CODE(target, ResultCodes::LocalFileNotSaved);
        return ResultCodes::LocalFileNotSaved;
    }
    // The rename has used up the temporary name, so Remover has nothing left to delete.
    remover.keep = true;
    return 0;
}

int CHttpHelper::GetFileInfo(const std::string& path, std::string& name, uint32_t& size, std::string& md5,
                             std::string& sha1)
{
    if (!m_curl) {
        STOW_SET_ERR("Not connect to server.");
        return ResultCodes::NotConnected;
    }
    Transfer transfer;
    transfer.strUrl = RequestUrl(path);
    transfer.vecHeaders = StandardHeaders();
    // Asks for the first byte only: an answer such as "bytes 0-0/1234" carries the full size,
    // 1234, without the content being sent.
    transfer.vecHeaders.emplace_back("Range: bytes=0-0");
    uint64_t seen = 0;
    transfer.onBody = [&](const char*, size_t length) {
        seen += length;
        // Guards against a server that ignores the range and sends the whole file. Cutting does no
        // harm, as only the headers are used below.
        return seen <= kInfoBodyMax;
    };
    if (!Perform(transfer)) {
        STOW_ERROR("CHttpHelper::GetFileInfo() HttpSendRequest error: " + transfer.strCurlError);
        STOW_SET_ERR("CHttpHelper::GetFileInfo() HttpQueryInfo(HTTP_QUERY_STATUS_CODE) error");
        return ResultCodes::StatusNotRead;
    }
    STOW_TRACE("CHttpHelper::GetFileInfo() HttpSendRequest pass");
    const long status = transfer.dwStatusCode;
    if (status != 200 && status != 206) {
        STOW_SET_ERR(Format("CHttpHelper::GetFileInfo() HTTP response fail:dwStatusCode=%ld", status));
        return static_cast<int>(status);
    }
    const std::string* range = transfer.Header("content-range");
    uint64_t first = 0, total = 0;
    bool hasTotal = false;
    // A plain 200 without Content-Range ends here, as does an unknown total or one above
    // 4294967295, which size could not hold.
    if (!range || !ParseContentRange(*range, first, total, hasTotal) || !hasTotal || total > UINT32_MAX) {
        STOW_SET_ERR("CHttpHelper::GetFileInfo() HttpQueryInfo(HTTP_QUERY_CONTENT_RANGE) error");
        return ResultCodes::HeaderMissing;
    }
    const std::string* disposition = transfer.Header("content-disposition");
    if (!disposition) {
        STOW_SET_ERR("CHttpHelper::GetFileInfo() HttpQueryInfo(HTTP_QUERY_CONTENT_DISPOSITION) error");
        return ResultCodes::HeaderMissing;
    }
    // attachment; filename=NAME;md5=HEX;sha1=HEX
    std::string fileName, fileMd5, fileSha1;
    size_t start = 0;
    // Splits at semicolons. The last part has no semicolon, so end becomes the length and start
    // then passes it, ending the loop. Parts without an equals sign, such as "attachment", are
    // skipped.
    while (start <= disposition->size()) {
        size_t end = disposition->find(';', start);
        if (end == std::string::npos)
            end = disposition->size();
        const std::string token = TrimText(disposition->substr(start, end - start));
        const size_t equals = token.find('=');
        if (equals != std::string::npos) {
            const std::string key = LowerAscii(TrimText(token.substr(0, equals)));
            std::string value = TrimText(token.substr(equals + 1));
            // The size test keeps a value that is one lone quote from counting as both the opening
            // and the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (key == "filename")
                fileName = value;
            else if (key == "md5")
                fileMd5 = value;
            else if (key == "sha1")
                fileSha1 = value;
        }
        start = end + 1;
    }
    // MD5 and SHA-1 take 32 and 40 hex digits. Only longer values are refused; a missing one stays
    // empty and is not an error.
    if (fileMd5.size() > 32 || fileSha1.size() > 40) {
        STOW_SET_ERR("CHttpHelper::GetFileInfo() HttpQueryInfo(HTTP_QUERY_CONTENT_DISPOSITION) error");
        return ResultCodes::HeaderMissing;
    }
    // The outputs are set only here, so after a failure the caller's variables are unchanged.
    name = fileName;
    size = static_cast<uint32_t>(total);
    md5 = fileMd5;
    sha1 = fileSha1;
    return 0;
}

// length is the wanted size on entry and the received size on success; after an error it is
// unchanged. The buffer may already hold bytes by the time a check fails, so its content counts
// only when 0 is returned.
int CHttpHelper::BufferDownload(const std::string& path, uint32_t offset, void* buffer, uint32_t& length)
{
    if (!m_curl) {
        STOW_SET_ERR("Not connect to server.");
        return ResultCodes::NotConnected;
    }
    Transfer transfer;
    transfer.strUrl = RequestUrl(path);
    transfer.vecHeaders = StandardHeaders();
    // The range is inclusive: offset 1000 and length 500 ask for bytes 1000-1499.
    transfer.vecHeaders.push_back(Format("Range: bytes=%u-%u", offset, offset + length - 1));
    char* out = static_cast<char*>(buffer);
    const uint32_t wanted = length;
    uint64_t placed = 0;
    bool full = false;
    std::string encoded;  // a compressed answer is inflated once whole
    bool checked = false;
    bool encodedAnswer = false;
    const size_t cap = m_options.nMaxTextAnswer;
    transfer.onBody = [&](const char* bytes, size_t size) {
        if (!checked) {
            checked = true;
            encodedAnswer = transfer.Header("content-encoding") != nullptr;
        }
        const long status = transfer.dwStatusCode;
        // The body of an error answer goes into the side string, so it does not overwrite the
        // caller's buffer.
        if (status != 200 && status != 206)
            return encoded.size() + size <= cap ? (encoded.append(bytes, size), true) : false;
        if (encodedAnswer) {
            if (encoded.size() + size > cap)
                return false;
            encoded.append(bytes, size);
            return true;
        }
        // placed never passes wanted, so the difference cannot wrap and the copy stays inside the
        // buffer.
        const uint64_t take = std::min<uint64_t>(size, wanted - placed);
        std::memcpy(out + placed, bytes, static_cast<size_t>(take));
        placed += take;
        if (take < size) {
            // More than was asked: the buffer holds only the asked length.
            full = true;
            return false;
        }
        return true;
    };
    if (!Perform(transfer)) {
        STOW_ERROR("CHttpHelper::BufferDownload() HttpSendRequest error: " + transfer.strCurlError);
        STOW_SET_ERR("HttpQueryInfo(HTTP_QUERY_STATUS_CODE) error");
        return ResultCodes::StatusNotRead;
    }
    int rc = CheckStatus(transfer, "BufferDownload", false);
    if (rc != 0)
        return rc;
    // The answer must start at the asked offset: a 200 is the whole file, from offset 0.
    if (transfer.dwStatusCode == 200) {
        // Example: offset 1000 answered with 200 would put the start of the file where byte 1000
        // belongs, so it is refused; at offset 0 the first bytes are the right ones.
        if (offset != 0) {
            STOW_SET_ERR(Format("CHttpHelper::BufferDownload() asked offset %u, answer is the whole file", offset));
            return ResultCodes::WrongRange;
        }
    } else {
        const std::string* range = transfer.Header("content-range");
        uint64_t first = 0, total = 0;
        bool hasTotal = false;
        // Only the start must match. The range may end early, as it does near the end of a file.
        if (!range || !ParseContentRange(*range, first, total, hasTotal) || first != offset) {
            STOW_SET_ERR(Format("CHttpHelper::BufferDownload() asked offset %u, answer Content-Range ", offset)
                         + (range ? *range : std::string("missing")));
            return ResultCodes::WrongRange;
        }
    }
    // When the buffer was filled and the rest cut on purpose, fewer bytes arrived than announced,
    // so the completeness checks would fail a good result.
    if (!full) {
        if (transfer.bCutByUs) {
            STOW_SET_ERR(Format("GetResponse() answer larger than %zu bytes", cap));
            return ResultCodes::ReadFailed;
        }
        if (const int whole = CheckWholeAnswer(transfer); whole != 0)
            return whole;
    }
    if (encodedAnswer) {
        rc = FinishTextAnswer(transfer, "BufferDownload", encoded);
        if (rc != 0)
            return rc;
        // The inflated answer may be the whole file, of which only the asked length fits the
        // buffer.
        placed = std::min<uint64_t>(encoded.size(), wanted);
        std::memcpy(out, encoded.data(), static_cast<size_t>(placed));
    }
    if (placed == wanted) {
        STOW_TRACE("BufferDownload() GetResponse pass");
    } else {
        // A short answer is still a success. Example: 4096 bytes asked with 1000 left in the file
        // sets length to 1000 and returns 0, so callers must read length again.
        length = static_cast<uint32_t>(placed);
        STOW_DEBUG(Format("BufferDownload() strResponse.size()=%llu, dwTransferSize=%u",
                          static_cast<unsigned long long>(placed), length));
    }
    return 0;
}

} // namespace stowcrate
