/*
 * Runs HTTP, HTTPS and FTP requests through libcurl for a client tied to one server, and splits,
 * checks and resolves the addresses it uses. Connect or ConnectUrl must succeed first; they check
 * and store the server's data but open no socket. The request methods then funnel into Perform,
 * which builds the address, headers and body, drives one transfer on a multi handle of its own,
 * and fills a W3Request from the curl callbacks. The answer ends up either in the client's own
 * m_request or in a handle the caller holds. Cookies and pooled connections go through the
 * W3Share, and Cancel reaches running transfers through the W3Inflight set.
 */
#include "W3Client.h"

#include "TextUtil.h"
#include "ThreadStop.h"
#include "W3Share.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

namespace palaver {

namespace {

// Deleters for std::unique_ptr, so that the early returns in Perform, OnHeader and ResolveUrl
// release their curl objects.
struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// How long a transfer waits on its sockets before it looks at an outside stop flag again.
constexpr int kPollSliceMs = 100;
// Idle connections kept for reuse by all clients of a share.
constexpr long kMaxIdleConnections = 64;

// True for a letter followed by letters, digits, "+", "-" or ".", so "http" passes while "" and
// "1a" do not. The casts to unsigned char matter: the ctype functions are undefined for negative
// char values.
bool IsSchemeText(std::string_view text)
{
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// BaseUrl pastes the host into an address as it stands, so bytes that would end the host early or
// move it are refused: "a@b" would be read as user "a" on host "b". A colon passes, because
// "[::1]" needs it, and so do bytes from 0x80 up.
bool HasUnsafeHostBytes(const std::string& host)
{
    return std::any_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f || c == '/' || c == '@' || c == '?' || c == '#' || c == '\\';
    });
}

// A line break inside a header value would end that header and begin another one, so text bound
// for a header is checked with this first.
bool HasLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

// Connect fills in a port of 0 from here and BaseUrl leaves out a port equal to this one, so the
// two agree on what needs no mention.
unsigned DefaultPort(int service)
{
    switch (service) {
    case kServiceFtp:
        return 21;
    case kServiceHttps:
        return 443;
    default:
        return 80;
    }
}

} // namespace

// The multi handles of the transfers a client is running, so Cancel can wake them.
struct W3Inflight
{
    // Guards multis. Cancel holds it while waking the handles, so a transfer cannot take its
    // handle out and destroy it in the middle of a wake-up.
    std::mutex mutex;
    // Borrowed pointers: Perform owns each handle, puts it in before its loop and takes it out
    // before the handle is destroyed.
    std::set<CURLM*> multis;
};

// Per-transfer state reached from curl's callbacks.
struct W3Transfer
{
    W3Client* client = nullptr;
    W3Request* answer = nullptr;
    W3Share* share = nullptr;
    // The handle being run, which OnHeader asks for the address the current answer came from.
    CURL* easy = nullptr;
    // Largest body in bytes that OnBody accepts; a body of exactly this size still passes.
    size_t maxBody = 0;
    // Set by OnBody when it refuses data, so that Perform can report the size limit instead of
    // curl's general write error.
    bool tooBig = false;

    // Called by curl once per header line; the data has no closing zero byte, so its length comes
    // from size * count. Returning anything but that length makes curl fail the transfer, which is
    // why lines that are skipped return n too.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<W3Transfer*>(user);
        const size_t n = size * count;
        std::string line(data, n);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (StartsWith(line, "HTTP/")) {
            // A new answer (after a redirect or an interim answer): only the last one is kept.
            self->answer->m_vecHeaders.clear();
            return n;
        }
        // The blank line that ends the headers has no colon and is dropped here, as is a line with
        // an empty name.
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return n;
        std::string name = Trim(line.substr(0, colon));
        std::string value = Trim(line.substr(colon + 1));
        // Cookies are reported as their line arrives, so those set by a redirect are reported too,
        // although its headers are cleared when the next answer begins. The host comes from the
        // effective address, since after a redirect it may differ from the client's own.
        if (EqualsNoCase(name, "Set-Cookie") && self->share) {
            char* url = nullptr;
            curl_easy_getinfo(self->easy, CURLINFO_EFFECTIVE_URL, &url);
            char* host = nullptr;
            std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
            std::string strHost;
            // When the address cannot be parsed, strHost stays empty and ParseSetCookie decides
            // with that.
            if (url && parsed && curl_url_set(parsed.get(), CURLUPART_URL, url, 0) == CURLUE_OK &&
                curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
                strHost = host;
                // curl_url_get hands over an allocated string, which must go back through
                // curl_free once it is copied.
                curl_free(host);
            }
            W3Cookie cookie;
            if (ParseSetCookie(value, strHost, cookie))
                self->share->NotifyCookieReceived(url ? url : "", cookie);
        }
        self->answer->m_vecHeaders.emplace_back(std::move(name), std::move(value));
        return n;
    }

    // Appends a piece of the body unless the total would pass maxBody. With a limit of 10 and 8
    // bytes stored, a piece of 2 is taken; a piece of 3 makes 11 and is refused whole.
    static size_t OnBody(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<W3Transfer*>(user);
        const size_t n = size * count;
        if (self->answer->m_strBody.size() + n > self->maxBody) {
            self->tooBig = true;
            return 0; // fails the transfer
        }
        self->answer->m_strBody.append(data, n);
        return n;
    }

    // Any value but 0 makes curl abort the transfer, so a stop is also noticed while curl is busy
    // inside curl_multi_perform.
    static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto* self = static_cast<W3Transfer*>(user);
        return self->client->Cancelled() ? 1 : 0;
    }
};

// ---------------------------------------------------------------------------------------------

W3Request::W3Request() = default;
W3Request::~W3Request() = default;

// Searches from the back, so of several headers with the same name the last one received wins. An
// absent header and one with an empty value both give an empty string; HasHeader tells them apart.
std::string W3Request::GetHeader(const std::string& strName) const
{
    for (auto it = m_vecHeaders.rbegin(); it != m_vecHeaders.rend(); ++it) {
        if (EqualsNoCase(it->first, strName))
            return it->second;
    }
    return {};
}

bool W3Request::HasHeader(const std::string& strName) const
{
    return std::any_of(m_vecHeaders.begin(), m_vecHeaders.end(),
                       [&](const auto& h) { return EqualsNoCase(h.first, strName); });
}

// Copies the next piece of the stored body and moves the read position on, so repeated calls walk
// through it once. Returns 0 at the end or for a null buffer; a 10-byte body read with size 4
// gives 4, 4, 2, then 0.
size_t W3Request::Read(void* buffer, size_t size)
{
    if (!buffer || m_nReadOffset >= m_strBody.size())
        return 0;
    const size_t n = std::min(size, m_strBody.size() - m_nReadOffset);
    std::memcpy(buffer, m_strBody.data() + m_nReadOffset, n);
    m_nReadOffset += n;
    return n;
}

// ---------------------------------------------------------------------------------------------

W3Timeouts BoardMapTimeouts()
{
    W3Timeouts timeouts;
    timeouts.connect = std::chrono::seconds(10);
    timeouts.lowSpeedTime = std::chrono::seconds(10);
    timeouts.total = std::chrono::seconds(30);
    return timeouts;
}

// Limits for a transfer that may take long as a whole but must not stand still: less than 1 byte
// per second for the stall time ends it.
W3Timeouts PictureTimeouts(std::chrono::milliseconds stall)
{
    W3Timeouts timeouts;
    timeouts.connect = stall;
    timeouts.lowSpeedBytes = 1;
    // curl takes this time in whole seconds and treats 0 as no check at all, so the stall time is
    // rounded up and kept at 1 or more: 1500 ms becomes 2 s, and 0 ms becomes 1 s.
    timeouts.lowSpeedTime = std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(stall));
    timeouts.total = std::chrono::minutes(5);
    return timeouts;
}

// Lets the server stay silent for up to 60 seconds while it works on the post, within 120 seconds
// for the whole transfer. The connect limit stays at the default of W3Timeouts.
W3Timeouts ReplyPostTimeouts()
{
    W3Timeouts timeouts;
    timeouts.lowSpeedBytes = 1;
    timeouts.lowSpeedTime = std::chrono::seconds(60);
    timeouts.total = std::chrono::seconds(120);
    return timeouts;
}

// A null share means the default one. The client keeps a plain pointer and does not own the share,
// which must therefore outlive it.
W3Client::W3Client(W3Share* pShare)
    : m_pShare(pShare ? pShare : &W3Share::Default()), m_pInflight(std::make_unique<W3Inflight>())
{
}

// Close does not stop or wait for a running transfer, and Perform uses the client throughout, so
// transfers must have returned before the client is destroyed.
W3Client::~W3Client()
{
    Close();
}

// Splits the address, hands its parts to Connect and then keeps its path. An address without a
// scheme counts as http. The old connection is closed first, so a refused address leaves the
// client unconnected.
bool W3Client::ConnectUrl(const std::string& url, const std::string& user, const std::string& password,
                          const std::string& agent)
{
    Close();
    UrlParts parts;
    if (!SplitUrlParts(url, parts)) {
        m_strLastError = "invalid address";
        return false;
    }
    const std::string scheme = ToLower(parts.strScheme);
    int service;
    if (scheme == "https")
        service = kServiceHttps;
    else if (scheme == "http")
        service = kServiceHttp;
    else if (scheme == "ftp")
        service = kServiceFtp;
    else {
        m_strLastError = "unsupported scheme";
        return false;
    }
    const bool useGiven = !user.empty() || !password.empty();
    if (!Connect(parts.strHost, parts.nPort, useGiven ? user : parts.strUser, useGiven ? password : parts.strPassword,
                 service, agent))
        return false;
    m_strPath = parts.strPath;
    return true;
}

// Checks and stores the data that later requests use; an unreachable server therefore shows up at
// the first request, not here. Success also clears arguments and cookies, so those must be added
// after this call.
bool W3Client::Connect(const std::string& host, unsigned port, const std::string& user, const std::string& password,
                       int service, const std::string& agent)
{
    Close();
    if (host.empty() || HasUnsafeHostBytes(host) || service < kServiceFtp || service > kServiceHttps ||
        port > 65535 || HasLineBreak(user) || HasLineBreak(password) || HasLineBreak(agent)) {
        m_strLastError = "connect failed...";
        return false;
    }
    // Without a native share handle the transfers would have no common cookies and connections to
    // attach to, so the client refuses to count as connected.
    if (!m_pShare->Native()) {
        m_strLastError = "open internet failed...";
        return false;
    }
    m_strHost = host;
    m_nPort = port != 0 ? port : DefaultPort(service);
    m_nService = service;
    m_strUser = user;
    m_strPassword = password;
    m_strAgent = agent;
    m_arguments.clear();
    m_cookies.clear();
    m_strLastError.clear();
    m_bConnected = true;
    return true;
}

// Drops the client's own answer and marks it unconnected, which makes Perform refuse to run.
// Arguments, cookies and the pooled connections of the share are left alone.
void W3Client::Close()
{
    m_request.reset();
    m_bConnected = false;
}

// Fields keep their order and may repeat a name, as form fields can. With bFile set, the value is
// the path of a file that BuildMultipartBody reads. The list survives a request, so call
// ClearArguments before filling in a different form.
void W3Client::AddArgument(const std::string& name, const std::string& value, bool bFile)
{
    m_arguments.push_back(HttpArgument{name, value, bFile});
}

void W3Client::ClearArguments()
{
    m_arguments.clear();
}

// Unlike an argument, a cookie name occurs once: a second call with the same name, compared with
// case, replaces the value.
void W3Client::AddCookie(const std::string& name, const std::string& value)
{
    for (HttpCookie& c : m_cookies) {
        if (c.strName == name) {
            c.strValue = value;
            return;
        }
    }
    m_cookies.push_back(HttpCookie{name, value});
}

void W3Client::ClearCookies()
{
    m_cookies.clear();
}

// Length of the fields as a form body; a multipart body is longer and is not measured here.
size_t W3Client::GetArgumentsLength() const
{
    return BuildArguments().size();
}

std::string W3Client::BuildArguments() const
{
    return JoinArguments(m_arguments);
}

// Joins fields as "a=1&b=2" without encoding anything, so a value containing "&" or "=" must
// already be encoded by the caller. bFile is ignored: such a field contributes its path as text.
std::string W3Client::JoinArguments(const std::vector<HttpArgument>& fields)
{
    std::string joined;
    for (const HttpArgument& a : fields) {
        if (!joined.empty())
            joined += '&';
        joined += a.strName;
        joined += '=';
        joined += a.strValue;
    }
    return joined;
}

std::string W3Client::BaseUrl() const
{
    std::string url = m_nService == kServiceHttps ? "https://" : m_nService == kServiceFtp ? "ftp://" : "http://";
    url += m_strHost;
    if (m_nPort != DefaultPort(m_nService))
        url += ":" + std::to_string(m_nPort);
    return url;
}

bool W3Client::Serves(const std::string& address) const
{
    UrlParts parts;
    if (!m_bConnected || !IsWholeAddress(address) || !SplitUrlParts(address, parts))
        return false;
    const std::string scheme = ToLower(parts.strScheme);
    const int service = scheme == "https" ? kServiceHttps : scheme == "http" ? kServiceHttp : scheme == "ftp" ? kServiceFtp : -1;
    return service == m_nService && EqualsNoCase(parts.strHost, m_strHost) && parts.nPort == m_nPort;
}

// Copies the time limits, the body limit and the pointer to the outside stop flag, so both clients
// watch the same flag, which must outlive them. The other client's own cancel state is not taken
// over.
void W3Client::InheritLimits(const W3Client& other)
{
    m_timeouts = other.m_timeouts;
    m_nMaxBodyBytes = other.m_nMaxBodyBytes;
    m_pStop.store(other.m_pStop.load());
}

// Three sources can stop a transfer: this client's Cancel, a stop request for the calling thread,
// and the optional outside flag. Only Cancel wakes the socket wait; the others are noticed when
// the current wait ends.
bool W3Client::Cancelled() const
{
    if (m_bCancel.load() || CurrentThreadStopRequested())
        return true;
    const std::atomic<bool>* stop = m_pStop.load();
    return stop && stop->load();
}

// The flag is set before the wake-up, so a woken transfer finds it set; a transfer that registers
// later sees it at the top of its loop. curl_multi_wakeup is made to be called from another
// thread.
void W3Client::Cancel()
{
    m_bCancel.store(true);
    std::lock_guard lock(m_pInflight->mutex);
    for (CURLM* multi : m_pInflight->multis)
        curl_multi_wakeup(multi);
}

// The cancel flag stays set after Cancel, and new requests fail at once until this is called.
void W3Client::ResetCancel()
{
    m_bCancel.store(false);
}

// Appends one part per field and then the closing delimiter. On failure body may hold some parts
// already, so it must not be used. Files are read whole into memory.
bool W3Client::BuildMultipartBody(const std::vector<HttpArgument>& fields, std::string& body, std::string& error)
{
    const std::string delimiter = std::string("--") + kMultipartBoundary;
    for (const HttpArgument& a : fields) {
        // The name stands between quotes on a header line, so a quote or line break in it would
        // end it early.
        if (HasLineBreak(a.strName) || a.strName.find('"') != std::string::npos) {
            error = "request failed";
            return false;
        }
        if (!a.bFile) {
            body += delimiter + "\r\nContent-Disposition: form-data; name=\"" + a.strName + "\"\r\n\r\n" + a.strValue +
                    "\r\n";
            continue;
        }
        std::ifstream file(a.strValue, std::ios::binary);
        if (!file) {
            error = "request failed";
            return false;
        }
        // Only the file's own name goes to the server, never the folders it lies in.
        std::string fileName = a.strValue.substr(a.strValue.find_last_of('/') + 1);
        // The file name is quoted in the same way, but a quote in it is replaced rather than
        // refused.
        std::replace(fileName.begin(), fileName.end(), '"', '_');
        if (HasLineBreak(fileName)) {
            error = "request failed";
            return false;
        }
        body += delimiter + "\r\nContent-Disposition: form-data; name=\"" + a.strName + "\"; filename=\"" + fileName +
                "\"\r\n\r\n";
        body.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        if (file.bad()) {
            error = "request failed";
            return false;
        }
        body += "\r\n";
    }
    // The two extra dashes mark the end of the whole body; without them the server would expect
    // another part.
    body += delimiter + "--\r\n";
    return true;
}

// Hands the client's cookies to the share, tied to this host and to all its paths, since curl
// takes the cookies it sends from there.
void W3Client::PushCookiesToJar()
{
    if (m_cookies.empty())
        return;
    for (const HttpCookie& c : m_cookies) {
        W3Cookie cookie;
        cookie.strName = c.strName;
        cookie.strValue = c.strValue;
        cookie.strDomain = ToLower(m_strHost);
        cookie.strPath = "/";
        m_pShare->AddCookie(cookie);
    }
}

// Runs one transfer to its end on the calling thread. Results and error text go into answer, not
// into m_request or m_strLastError, so the callers decide what to keep. True means an answer
// arrived, whatever its status: a 404 is a success here.
bool W3Client::Perform(const char* verb, int kind, const std::string& path, const std::string& referrer,
                       const std::vector<HttpArgument>& fields, W3Request& answer, const W3Timeouts* pTimeouts)
{
    const W3Timeouts& limits = pTimeouts ? *pTimeouts : m_timeouts;
    if (!m_bConnected) {
        answer.m_strError = "handle not opened...";
        return false;
    }
    if (Cancelled()) {
        answer.m_strError = "cancelled";
        return false;
    }
    // A control character in the path or a line break in the referrer could break up the request's
    // header lines. The cast keeps bytes from 0x80 up out of the test, as they are negative where
    // char is signed.
    if (HasLineBreak(referrer) || std::any_of(path.begin(), path.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) {
        answer.m_strError = "request failed...";
        return false;
    }
    const bool isPost = std::strcmp(verb, "POST") == 0;
    if (isPost && m_nService == kServiceFtp) {
        answer.m_strError = "request failed...";
        return false;
    }
    std::string requestPath = path;
    if (IsWholeAddress(path)) {
        // A whole address is requested as that address, and only on this client's own server.
        UrlParts parts;
        if (!Serves(path) || !SplitUrlParts(path, parts)) {
            answer.m_strError = "address of another server";
            return false;
        }
        // Only the path and query are kept; scheme, host and port come from BaseUrl again, and any
        // user name in the address is dropped.
        requestPath = parts.strPath;
    }
    // A path always starts with "/", so nothing in it can be read as part of the server's address.
    const std::string url = BaseUrl() + (StartsWith(requestPath, "/") ? requestPath : "/" + requestPath);

    std::string body;
    curl_slist* rawHeaders = nullptr;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto addHeader = [&](const std::string& h) {
        rawHeaders = curl_slist_append(rawHeaders, h.c_str());
        // curl_slist_append returns the head of the same list, so ownership is given up before
        // reset; otherwise reset would free the very list it is about to hold.
        headers.release();
        headers.reset(rawHeaders);
    };
    if (m_nService != kServiceFtp) {
        addHeader("Accept: */*");
        // Never wait for "100 Continue": old forum servers do not send it.
        addHeader("Expect:");
    }
    if (kind == kRequestPostForm) {
        addHeader("Content-Type: application/x-www-form-urlencoded");
        body = JoinArguments(fields);
    } else if (kind == kRequestPostMultipart) {
        addHeader(std::string("Content-Type: multipart/form-data; boundary=") + kMultipartBoundary);
        if (!BuildMultipartBody(fields, body, answer.m_strError))
            return false;
    }
    // Done after the body is built, so a form that cannot be built leaves the share's cookies
    // untouched.
    PushCookiesToJar();

    // Destruction runs backwards: multi goes first, then easy, and the body and header list
    // declared above outlive both. curl keeps pointers to those two instead of copying them.
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        answer.m_strError = "request failed...";
        return false;
    }
    // The pool lives in the share; how many idle connections it keeps is read from the transfer's
    // multi handle, whose default (4 per transfer) would close connections that other threads reuse.
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    // Lives on this stack frame; that is enough because the callbacks run inside the curl calls
    // below, on this thread.
    W3Transfer transfer;
    transfer.client = this;
    transfer.answer = &answer;
    transfer.share = m_pShare;
    transfer.easy = easy.get();
    transfer.maxBody = m_nMaxBodyBytes;

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_SHARE, m_pShare->Native());
    // Keeps curl from using signals for timeouts, which do not work well in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, m_nService == kServiceFtp ? "ftp" : "http,https");
    // A redirect may switch between http and https but cannot lead to another protocol.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    // With 2 the certificate must also carry the name of the host, not merely be valid.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedTime.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &W3Transfer::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &W3Transfer::OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &W3Transfer::OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // curl calls the progress function only when this is turned off, so without it OnProgress
    // would never run.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    if (headers)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (!m_strAgent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, m_strAgent.c_str());
    if (!referrer.empty())
        curl_easy_setopt(e, CURLOPT_REFERER, referrer.c_str());
    if (!m_strUser.empty() || !m_strPassword.empty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, m_strUser.c_str());
        curl_easy_setopt(e, CURLOPT_PASSWORD, m_strPassword.c_str());
        // Credentials go out only when the server asks for them, and never to another host.
        if (m_nService != kServiceFtp)
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (isPost) {
        // A POST is never sent twice: on a kept-alive connection that the server has closed, the
        // transfer library would send it again on a new one, and a forum that took it would post
        // it twice. It goes on a connection of its own.
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The length is given explicitly because an uploaded file may contain zero bytes, at which
        // curl would otherwise end the body. POSTFIELDS keeps only the pointer, so body must stay
        // unchanged until the transfer is over.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        // A redirect after a POST is returned as it is, with its 3xx status and Location header,
        // and the caller decides whether to fetch the new address.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    }

    W3Inflight& inflight = *m_pInflight;
    {
        std::lock_guard lock(inflight.mutex);
        inflight.multis.insert(multi.get());
    }
    curl_multi_add_handle(multi.get(), e);
    CURLcode result = CURLE_OK;
    bool done = false;
    bool cancelled = false;
    // Each round looks for a stop, lets curl do what it can without blocking, collects a finished
    // result and then waits for the sockets. The wait comes last so that a transfer already
    // finished is not held up by it.
    while (!done) {
        if (Cancelled()) {
            cancelled = true;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // The outcome of a transfer is reported only through this queue. One handle is in the
        // multi handle, so one DONE message ends the loop.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // Returns early when a socket is ready or Cancel wakes it, and after kPollSliceMs at the
        // latest.
        if (curl_multi_poll(multi.get(), nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    {
        // Must come before multi is destroyed at the end of the function, or Cancel could wake a
        // handle that no longer exists.
        std::lock_guard lock(inflight.mutex);
        inflight.multis.erase(multi.get());
    }
    // The request went out whole when its headers were sent and every byte of its body.
    long requestBytes = 0;
    curl_off_t uploaded = 0;
    // Worked out before the error returns, so a caller whose POST failed or was cancelled can tell
    // whether the server may have received it. With a 500-byte body and 200 bytes uploaded it is
    // false; for a GET the sent headers are enough.
    answer.m_bRequestSent = curl_easy_getinfo(e, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK && requestBytes > 0 &&
                            curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &uploaded) == CURLE_OK &&
                            uploaded >= static_cast<curl_off_t>(body.size());
    // Counts the new connections this transfer made, redirects included; it is 0 when a pooled
    // connection was reused.
    long connects = 0;
    if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
        m_pShare->CountConnectionsOpened(static_cast<uint64_t>(connects));
    curl_multi_remove_handle(multi.get(), e);

    if (cancelled) {
        answer.m_strError = "cancelled";
        return false;
    }
    // done is still false when a multi call itself failed, and result then holds the error set at
    // that point.
    if (!done || result != CURLE_OK) {
        answer.m_strError = transfer.tooBig ? "response too large" : std::string("request failed...: ") +
                                                                          curl_easy_strerror(result);
        return false;
    }
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    answer.m_nStatusCode = code;
    // The string belongs to the easy handle, so it is copied into the answer before the handle
    // goes.
    char* effective = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        answer.m_strEffectiveUrl = effective;
    return true;
}

// Sends the client's own arguments and keeps the answer in m_request for QueryStatus, QueryHeader
// and Read. A failure also drops the previous answer, so those methods cannot report an older
// request as this one.
bool W3Client::RunOwn(int kind, const std::string& path, const std::string& referrer)
{
    auto answer = std::make_unique<W3Request>();
    const bool ok = Perform(kind == kRequestGet ? "GET" : "POST", kind, path, referrer, m_arguments, *answer);
    if (!ok) {
        m_strLastError = answer->m_strError;
        m_request.reset();
        return false;
    }
    m_request = std::move(answer);
    m_strPath = path;
    m_strLastError.clear();
    return true;
}

// Like RunOwn, but the answer goes to the caller's handle, while m_request, m_strPath and
// m_strLastError stay as they are. A failure empties the handle.
bool W3Client::RunOnHandle(int kind, const std::string& path, W3RequestHandle& hRequest, const std::string& referrer)
{
    auto answer = std::make_unique<W3Request>();
    if (!Perform(kind == kRequestGet ? "GET" : "POST", kind, path, referrer, m_arguments, *answer)) {
        hRequest.reset();
        return false;
    }
    hRequest = std::move(answer);
    return true;
}

bool W3Client::PostMultipart(const std::string& path, const std::string& referrer)
{
    return RunOwn(kRequestPostMultipart, path, referrer);
}

bool W3Client::PostMultipartOnHandle(const std::string& path, W3RequestHandle& hRequest, const std::string& referrer)
{
    return RunOnHandle(kRequestPostMultipart, path, hRequest, referrer);
}

bool W3Client::PostForm(const std::string& path, const std::string& referrer)
{
    return RunOwn(kRequestPostForm, path, referrer);
}

bool W3Client::PostFormOnHandle(const std::string& path, W3RequestHandle& hRequest, const std::string& referrer)
{
    return RunOnHandle(kRequestPostForm, path, hRequest, referrer);
}

bool W3Client::Get(const std::string& path, const std::string& referrer)
{
    return RunOwn(kRequestGet, path, referrer);
}

bool W3Client::GetOnHandle(const std::string& path, W3RequestHandle& hRequest, const std::string& referrer)
{
    return RunOnHandle(kRequestGet, path, hRequest, referrer);
}

// Picks the method by kind. An unknown kind sends nothing, but still drops the previous answer
// like any other failure.
bool W3Client::Request(const std::string& path, int kind, const std::string& referrer)
{
    bool ok = false;
    switch (kind) {
    case kRequestGet:
        ok = Get(path, referrer);
        break;
    case kRequestPostForm:
        ok = PostForm(path, referrer);
        break;
    case kRequestPostMultipart:
        ok = PostMultipart(path, referrer);
        break;
    default:
        m_strLastError = "unknown request kind";
        break;
    }
    if (!ok) {
        m_request.reset();
        return false;
    }
    m_strPath = path;
    return true;
}

// Reports only success or failure, without an error text; the overloads that take fields can say
// why. A null phRequest is refused before anything is sent.
bool W3Client::RequestOnHandle(const std::string& path, W3RequestHandle* phRequest, int kind,
                               const std::string& referrer)
{
    if (!phRequest)
        return false;
    bool ok = false;
    switch (kind) {
    case kRequestGet:
        ok = GetOnHandle(path, *phRequest, referrer);
        break;
    case kRequestPostForm:
        ok = PostFormOnHandle(path, *phRequest, referrer);
        break;
    case kRequestPostMultipart:
        ok = PostMultipartOnHandle(path, *phRequest, referrer);
        break;
    default:
        break;
    }
    if (!ok)
        phRequest->reset();
    return ok;
}

// Uses the client's own time limits. The error text is written only on failure, and not for a null
// phRequest, where no reason was recorded.
bool W3Client::RequestOnHandle(const std::string& path, W3RequestHandle* phRequest, int kind,
                               const std::string& referrer, const std::vector<HttpArgument>& fields,
                               std::string* pstrError)
{
    W3Failure failure;
    if (RequestOnHandle(path, phRequest, kind, referrer, fields, m_timeouts, &failure))
        return true;
    if (pstrError && phRequest)
        *pstrError = failure.strError;
    return false;
}

// Sends the given fields instead of m_arguments and applies the given limits to this transfer
// alone. An unknown kind leaves *phRequest as it was, while a failed transfer empties it.
bool W3Client::RequestOnHandle(const std::string& path, W3RequestHandle* phRequest, int kind,
                               const std::string& referrer, const std::vector<HttpArgument>& fields,
                               const W3Timeouts& timeouts, W3Failure* pFailure)
{
    if (!phRequest)
        return false;
    if (kind != kRequestGet && kind != kRequestPostForm && kind != kRequestPostMultipart) {
        if (pFailure)
            *pFailure = W3Failure{"unknown request kind", false};
        return false;
    }
    auto answer = std::make_unique<W3Request>();
    if (!Perform(kind == kRequestGet ? "GET" : "POST", kind, path, referrer, fields, *answer, &timeouts)) {
        // The answer object is dropped on failure, so its error and the sent flag are saved first.
        if (pFailure)
            *pFailure = W3Failure{answer->m_strError, answer->m_bRequestSent};
        phRequest->reset();
        return false;
    }
    *phRequest = std::move(answer);
    return true;
}

int W3Client::QueryStatus() const
{
    return QueryStatusOnHandle(m_request.get());
}

// Gives the class of the status, not the status itself: 200 gives 2 and 302 gives 3. Without a
// request the code is 0, which is out of range and gives 404. QueryStatusCode returns the full
// number.
int W3Client::QueryStatusOnHandle(const W3Request* hRequest)
{
    const long code = QueryStatusCodeOnHandle(hRequest);
    if (code < 100 || code > 999)
        return 404;
    return static_cast<int>(code / 100);
}

long W3Client::QueryStatusCode() const
{
    return QueryStatusCodeOnHandle(m_request.get());
}

long W3Client::QueryStatusCodeOnHandle(const W3Request* hRequest)
{
    return hRequest ? hRequest->StatusCode() : 0;
}

std::string W3Client::QueryHeader(const std::string& name) const
{
    return QueryHeaderOnHandle(m_request.get(), name);
}

std::string W3Client::QueryHeaderOnHandle(const W3Request* hRequest, const std::string& name)
{
    return hRequest ? hRequest->GetHeader(name) : std::string();
}

// Hands out at most 1024 bytes per call, however large the buffer, so callers must loop until 0.
// ReadOnHandle has no such cap.
size_t W3Client::Read(void* buffer, size_t size)
{
    if (!m_request) {
        m_strLastError = "connection failed...";
        return 0;
    }
    return m_request->Read(buffer, std::min<size_t>(size, 1024));
}

size_t W3Client::ReadOnHandle(void* buffer, size_t size, W3Request* hRequest)
{
    return hRequest ? hRequest->Read(buffer, size) : 0;
}

// ---------------------------------------------------------------------------------------------

bool SplitUrlParts(const std::string& url, UrlParts& parts)
{
    // Cleared first, so nothing of an earlier address remains; after a false return parts may be
    // half filled.
    parts = UrlParts{};
    std::string rest = url;
    const size_t colon = url.find(':');
    // A colon counts as the end of a scheme only when a slash follows. In "host:8080/x" a digit
    // follows, so the text is read as http with host "host" and port 8080.
    if (colon != std::string::npos && colon + 1 < url.size() && url[colon + 1] == '/' &&
        IsSchemeText(std::string_view(url).substr(0, colon))) {
        parts.strScheme = url.substr(0, colon);
        size_t start = colon + 1;
        for (int i = 0; i < 2 && start < url.size() && url[start] == '/'; ++i)
            ++start;
        rest = url.substr(start);
    } else {
        parts.strScheme = "http";
    }
    // The authority ends at the first "/", "?" or "#"; only there can user, password and port be.
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, authorityEnd);
    std::string path = authorityEnd == std::string::npos ? std::string() : rest.substr(authorityEnd);
    // The last "@" ends the login part, so a password may contain one: "a:p@q@host" gives user
    // "a", password "p@q" and host "host".
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        const std::string userInfo = authority.substr(0, at);
        const size_t sep = userInfo.find(':');
        parts.strUser = userInfo.substr(0, sep);
        if (sep != std::string::npos)
            parts.strPassword = userInfo.substr(sep + 1);
        authority.erase(0, at + 1);
    }
    std::string portText;
    bool hasPort = false;
    // An IPv6 host contains colons itself, so its end is found by the bracket: "[::1]:8080" gives
    // host "[::1]", brackets kept, and port text "8080". After the bracket only a colon or the end
    // is accepted.
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        parts.strHost = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':')
                return false;
            hasPort = true;
            portText = authority.substr(close + 2);
        }
    } else {
        const size_t portColon = authority.find(':');
        parts.strHost = authority.substr(0, portColon);
        if (portColon != std::string::npos) {
            hasPort = true;
            portText = authority.substr(portColon + 1);
        }
    }
    if (parts.strHost.empty())
        return false;
    const std::string scheme = ToLower(parts.strScheme);
    // An empty port, as in "host:", counts as none and gets the default of the scheme.
    if (hasPort && !portText.empty()) {
        // At most five digits reach std::stoul, so it can neither throw nor overflow; "99999"
        // passes here and is refused by the range check below.
        if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        const unsigned long port = std::stoul(portText);
        if (port == 0 || port > 65535)
            return false;
        parts.nPort = static_cast<unsigned>(port);
    } else {
        parts.nPort = scheme == "https" ? 443 : scheme == "ftp" ? 21 : 80;
    }
    // The fragment belongs to the reader, not to the server.
    const size_t hash = path.find('#');
    if (hash != std::string::npos)
        path.erase(hash);
    // A query directly after the host still needs a path before it: "host?q=1" gives "/?q=1", and
    // a bare host gives "/".
    if (path.empty() || path[0] != '/')
        path.insert(0, "/");
    parts.strPath = path;
    return true;
}

bool IsWholeAddress(std::string_view text)
{
    const size_t colon = text.find("://");
    return colon != std::string_view::npos && IsSchemeText(text.substr(0, colon));
}

std::string ServerAddress(const std::string& url)
{
    UrlParts parts;
    if (!SplitUrlParts(url, parts))
        return {};
    const std::string scheme = ToLower(parts.strScheme);
    const unsigned defaultPort = scheme == "https" ? 443 : scheme == "ftp" ? 21 : 80;
    std::string address = scheme + "://" + parts.strHost;
    if (parts.nPort != defaultPort)
        address += ":" + std::to_string(parts.nPort);
    return address;
}

void ResolveUrl(std::string& url, const std::string& base)
{
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    char* out = nullptr;
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) {
        url.clear();
        return;
    }
    url = out;
    curl_free(out);
}

} // namespace palaver
