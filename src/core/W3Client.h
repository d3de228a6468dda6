#pragma once
// W3Client: the program's HTTP client over libcurl.
//
// A client is connected once to one server (scheme, host, port) and then carries any number of
// requests to paths on it: GET, form POST (application/x-www-form-urlencoded) and multipart POST.
// Every request exists twice: the plain form keeps the answer inside the client (one request at a
// time); the OnHandle form gives the answer to the caller in a W3Request, so several threads can
// run requests on one client at once.
//
// All clients share W3Share::Default() (or the share given at construction): one cookie jar, DNS
// cache, TLS session cache and connection pool for the process. GET follows redirects; POSTs do
// not, so a login's 302 and its Location header stay readable. A request performs the whole
// transfer: the answer's body is held by the request (up to a size limit) and read from there, so a
// broken or truncated answer fails the request instead of looking like a short page.
//
// Texts are bytes as the caller gives them (URLs, paths, form values: callers encode them).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace palaver {

class W3Share;
struct W3Inflight;

struct HttpArgument
{
    std::string strName;
    std::string strValue;
    bool bFile = false; // strValue is the path of a file uploaded as a multipart file part
};

struct HttpCookie
{
    std::string strName;
    std::string strValue;
};

// The answer of one request: status, headers of the final answer, body.
class W3Request
{
public:
    W3Request();
    W3Request(const W3Request&) = delete;
    W3Request& operator=(const W3Request&) = delete;
    ~W3Request();

    long StatusCode() const { return m_nStatusCode; }
    // Value of the last header of that name in the final answer (case-insensitive); "" when none.
    std::string GetHeader(const std::string& strName) const;
    bool HasHeader(const std::string& strName) const;
    const std::vector<std::pair<std::string, std::string>>& Headers() const { return m_vecHeaders; }
    // The address of the final answer after redirects.
    const std::string& EffectiveUrl() const { return m_strEffectiveUrl; }
    const std::string& Body() const { return m_strBody; }
    // Copies up to size unread bytes of the body; 0 at the end.
    size_t Read(void* buffer, size_t size);
    const std::string& ErrorText() const { return m_strError; }

private:
    friend class W3Client;
    friend struct W3Transfer;
    long m_nStatusCode = 0;
    std::vector<std::pair<std::string, std::string>> m_vecHeaders;
    std::string m_strEffectiveUrl;
    std::string m_strBody;
    size_t m_nReadOffset = 0;
    std::string m_strError;
    bool m_bRequestSent = false;
};

// A request handle owned by the caller; reset() closes it.
using W3RequestHandle = std::unique_ptr<W3Request>;

enum W3Service : int { kServiceFtp = 0, kServiceHttp = 1, kServiceHttps = 2 };
enum W3RequestKind : int { kRequestGet = 0, kRequestPostForm = 1, kRequestPostMultipart = 2 };

// How long a transfer may take. The defaults are those of a forum page (a topic page, a board's
// list page, a reply): a server that drips, stalls or never answers fails the request within a
// minute, so no reader, tab or worker waits on it for ever.
struct W3Timeouts
{
    std::chrono::milliseconds connect{15000};
    // A transfer slower than lowSpeedBytes per second, averaged over lowSpeedTime, fails (also one
    // whose server says nothing after the connection).
    long lowSpeedBytes = 256;
    std::chrono::seconds lowSpeedTime{15};
    // The whole transfer, connection and redirects included; 0: no limit.
    std::chrono::milliseconds total{60000};
};

// A site's board map and ranking pages, fetched while the board configuration dialog waits.
W3Timeouts BoardMapTimeouts();
// A picture (for an offline page or for the browser): a slow line may take its time, as long as
// bytes keep coming; no byte for stall (1 s at least) or 5 minutes in all end it.
W3Timeouts PictureTimeouts(std::chrono::milliseconds stall = std::chrono::seconds(60));
// A reply's form: a forum may take its time to post it, so a minute of silence after the request
// is allowed (the connection's own limit is a page's), and two minutes in all.
W3Timeouts ReplyPostTimeouts();

// What became of a request that brought no whole answer.
struct W3Failure
{
    std::string strError;
    // The whole request, body included, had gone out: the server may have acted on it.
    bool bRequestSent = false;
};

inline constexpr const char* kMultipartBoundary = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

class W3Client
{
public:
    explicit W3Client(W3Share* pShare = nullptr);
    W3Client(const W3Client&) = delete;
    W3Client& operator=(const W3Client&) = delete;
    virtual ~W3Client();

    // Splits url, takes the service from its scheme (https, http, ftp) and connects. User and
    // password: the given ones, or when both are empty those of the URL's authority.
    bool ConnectUrl(const std::string& url, const std::string& user = {}, const std::string& password = {},
                    const std::string& agent = {});
    // port 0 takes the service's default. Credentials of an earlier connection never carry over.
    virtual bool Connect(const std::string& host, unsigned port, const std::string& user,
                         const std::string& password, int service, const std::string& agent);
    void Close();
    bool IsConnected() const { return m_bConnected; }

    void AddArgument(const std::string& name, const std::string& value, bool bFile = false);
    void ClearArguments();
    // Cookies put into the shared jar for the request's URL before each request.
    void AddCookie(const std::string& name, const std::string& value);
    void ClearCookies();
    size_t GetArgumentsLength() const;
    // The fields joined as name=value&...; no escaping here.
    std::string BuildArguments() const;
    static std::string JoinArguments(const std::vector<HttpArgument>& fields);

    // The path of a request is a path on the client's server ("/x?y"), or a whole address
    // ("http://host/x?y") of that same server, which is requested as that address. A whole address
    // of another server fails the request (W3Route carries it through a client of that server).
    // kind: kRequestGet, kRequestPostForm, kRequestPostMultipart. referrer may be empty.
    bool Request(const std::string& path, int kind = kRequestGet, const std::string& referrer = {});
    // The answer goes into *phRequest (replacing what it held); on failure it is left empty.
    bool RequestOnHandle(const std::string& path, W3RequestHandle* phRequest, int kind = kRequestGet,
                         const std::string& referrer = {});
    // As above, but the form fields travel with this request alone: the client's own argument list
    // is neither read nor changed, so threads sharing the client never see each other's fields.
    // A failed request leaves what it failed on in *pstrError when given.
    bool RequestOnHandle(const std::string& path, W3RequestHandle* phRequest, int kind, const std::string& referrer,
                         const std::vector<HttpArgument>& fields, std::string* pstrError = nullptr);
    // As above, with limits of this request's own (the client's stay as they are for the threads
    // sharing it); a failure is told in *pFailure when given.
    bool RequestOnHandle(const std::string& path, W3RequestHandle* phRequest, int kind, const std::string& referrer,
                         const std::vector<HttpArgument>& fields, const W3Timeouts& timeouts,
                         W3Failure* pFailure = nullptr);

    virtual bool PostMultipart(const std::string& path, const std::string& referrer);
    virtual bool PostMultipartOnHandle(const std::string& path, W3RequestHandle& hRequest, const std::string& referrer);
    virtual bool PostForm(const std::string& path, const std::string& referrer);
    virtual bool PostFormOnHandle(const std::string& path, W3RequestHandle& hRequest, const std::string& referrer);
    virtual bool Get(const std::string& path, const std::string& referrer);
    virtual bool GetOnHandle(const std::string& path, W3RequestHandle& hRequest, const std::string& referrer);

    // Status class (2 for 2xx ...) of the own or the given answer; 404 when there is none.
    int QueryStatus() const;
    static int QueryStatusOnHandle(const W3Request* hRequest);
    long QueryStatusCode() const;
    static long QueryStatusCodeOnHandle(const W3Request* hRequest);
    std::string QueryHeader(const std::string& name) const;
    static std::string QueryHeaderOnHandle(const W3Request* hRequest, const std::string& name);

    // Reads up to size (at most 1024) bytes of the own answer; 0 at the end or without an answer.
    size_t Read(void* buffer, size_t size = 1024);
    static size_t ReadOnHandle(void* buffer, size_t size, W3Request* hRequest);

    // Cancels every transfer of this client now running and refuses new ones until ResetCancel.
    // Safe from any thread. (A stop installed on the calling thread, ThreadStop.h, also cancels
    // the transfers that thread makes.)
    void Cancel();
    void ResetCancel();
    // A flag owned by the caller (an engine's stop flag) that cancels transfers when set.
    void SetStopFlag(const std::atomic<bool>* pStop) { m_pStop.store(pStop); }
    void SetTimeouts(const W3Timeouts& timeouts) { m_timeouts = timeouts; }
    const W3Timeouts& Timeouts() const { return m_timeouts; }
    // Answers with a longer body fail.
    void SetMaxBodyBytes(size_t n) { m_nMaxBodyBytes = n; }

    const std::string& Host() const { return m_strHost; }
    unsigned Port() const { return m_nPort; }
    int Service() const { return m_nService; }
    const std::string& Path() const { return m_strPath; }
    const std::string& UserName() const { return m_strUser; }
    const std::string& LastError() const { return m_strLastError; }
    // scheme://host[:port] of the connection; the port is left out when it is the default.
    std::string BaseUrl() const;
    // True when address is a whole address of the server this client is connected to (scheme,
    // host in any letter case, port).
    bool Serves(const std::string& address) const;
    W3Share* Share() const { return m_pShare; }
    // Takes the timeouts, body limit and stop flag of another client (not its connection).
    void InheritLimits(const W3Client& other);

private:
    friend struct W3Transfer;
    bool Perform(const char* verb, int kind, const std::string& path, const std::string& referrer,
                 const std::vector<HttpArgument>& fields, W3Request& answer, const W3Timeouts* pTimeouts = nullptr);
    static bool BuildMultipartBody(const std::vector<HttpArgument>& fields, std::string& body, std::string& error);
    // The client's own cookies go into the shared jar for its host.
    void PushCookiesToJar();
    bool RunOwn(int kind, const std::string& path, const std::string& referrer);
    bool RunOnHandle(int kind, const std::string& path, W3RequestHandle& hRequest, const std::string& referrer);
    bool Cancelled() const;

    W3Share* m_pShare;
    std::unique_ptr<W3Inflight> m_pInflight;
    bool m_bConnected = false;
    W3RequestHandle m_request;
    std::string m_strHost;
    std::string m_strUser;
    std::string m_strPassword;
    std::string m_strPath;
    std::string m_strAgent;
    unsigned m_nPort = 0;
    int m_nService = kServiceHttp;
    std::vector<HttpArgument> m_arguments;
    std::vector<HttpCookie> m_cookies;
    std::string m_strLastError;
    W3Timeouts m_timeouts;
    size_t m_nMaxBodyBytes = 64u * 1024 * 1024;
    std::atomic<bool> m_bCancel{false};
    std::atomic<const std::atomic<bool>*> m_pStop{nullptr};
};

struct UrlParts
{
    std::string strScheme;
    std::string strHost;
    unsigned nPort = 0;
    std::string strUser;
    std::string strPassword;
    std::string strPath;
};

// Splits a URL: scheme ("http" when the URL has none), user and password (from the authority only),
// host, port (the scheme's default when none) and path ("/" when none). False for an empty host or a
// port that is not a number from 1 to 65535.
bool SplitUrlParts(const std::string& url, UrlParts& parts);

// Replaces url by url resolved against base (as a browser would); empty when that fails.
void ResolveUrl(std::string& url, const std::string& base);

// True when text is a whole address ("scheme://..."), not a path.
bool IsWholeAddress(std::string_view text);
// scheme://host[:port] of a URL, the port left out when it is the scheme's default; "" when the URL
// cannot be split.
std::string ServerAddress(const std::string& url);

} // namespace palaver
