/*
 * Holds one libcurl share object, through which separate transfers use the same cookies, DNS
 * results, TLS sessions and connections, and lets the program read and edit the cookies in it.
 * Cookie access runs through Impl::List and Impl::Command, which drive a single easy handle
 * attached to the share and translate between W3Cookie and curl's tab-separated lines.
 * ParseSetCookie stands apart: it turns a header into a W3Cookie without touching the jar. Locks
 * are held per step, so an edit followed by a listing is not one atomic operation.
 */
#include "W3Share.h"

#include "TextUtil.h"

#include <array>
#include <atomic>
#include <ctime>
#include <curl/curl.h>

namespace palaver {

namespace {

struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void EnsureCurlGlobal()
{
    static CurlGlobal global;
}

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ShareDeleter
{
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
struct SlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Expects host in lower case, since only the cookie's domain is lowered here. For domain
// example.org, forum.example.org passes because the byte before the suffix (index 17 - 11 - 1 = 5)
// is a dot, while badexample.org has a 'd' at index 2 and fails.
bool DomainMatches(const std::string& host, const W3Cookie& cookie)
{
    const std::string domain = ToLower(cookie.strDomain);
    if (host == domain)
        return true;
    if (cookie.bHostOnly)
        return false;
    return host.size() > domain.size() && EndsWith(host, domain) && host[host.size() - domain.size() - 1] == '.';
}

// Matches whole path segments: cookie path /forum covers /forum and /forum/a but not /forums,
// whose next byte is 's'.
bool PathMatches(const std::string& path, const std::string& cookiePath)
{
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (!StartsWith(path, cookiePath))
        return false;
    return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

// One line of curl's cookie list ("Netscape" format): domain, tailmatch, path, secure, expires,
// name, value; a domain starting with "#HttpOnly_" marks an HttpOnly cookie.
bool ParseNetscapeLine(const std::string& line, W3Cookie& cookie)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t tab = line.find('\t', start);
        // Empty fields are kept, so a cookie with an empty value still yields the seven fields
        // required below.
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    if (fields.size() < 7)
        return false;
    std::string domain = fields[0];
    static constexpr std::string_view kHttpOnly = "#HttpOnly_";
    cookie.bHttpOnly = StartsWith(domain, kHttpOnly);
    if (cookie.bHttpOnly)
        domain.erase(0, kHttpOnly.size());
    cookie.bHostOnly = fields[1] != "TRUE";
    // Domains are held without the leading dot; bHostOnly carries the difference, and NetscapeLine
    // puts the dot back.
    if (!domain.empty() && domain[0] == '.')
        domain.erase(0, 1);
    cookie.strDomain = domain;
    cookie.strPath = fields[2];
    cookie.bSecure = fields[3] == "TRUE";
    cookie.nExpires = std::strtoll(fields[4].c_str(), nullptr, 10);
    cookie.strName = fields[5];
    cookie.strValue = fields[6];
    return true;
}

// The expiry is a separate parameter so that RemoveCookie can write the same cookie with another
// date. A tab inside a field would shift the ones after it, which is why AddCookie refuses control
// bytes first.
std::string NetscapeLine(const W3Cookie& cookie, int64_t expires)
{
    std::string line;
    if (cookie.bHttpOnly)
        line += "#HttpOnly_";
    line += cookie.bHostOnly ? cookie.strDomain : "." + cookie.strDomain;
    line += cookie.bHostOnly ? "\tFALSE\t" : "\tTRUE\t";
    line += cookie.strPath.empty() ? "/" : cookie.strPath;
    line += cookie.bSecure ? "\tTRUE\t" : "\tFALSE\t";
    line += std::to_string(expires);
    line += "\t" + cookie.strName + "\t" + cookie.strValue;
    return line;
}

bool HasControlBytes(const std::string& text)
{
    for (unsigned char c : text) {
        // The unsigned type matters: as negative signed values, bytes from 0x80 up would count as
        // control bytes and UTF-8 text would be refused.
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

struct W3Share::Impl
{
    std::unique_ptr<CURLSH, ShareDeleter> share;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // A transfer-less handle on the share, used to reach the cookie jar; guarded by jarMutex.
    std::mutex jarMutex;
    std::unique_ptr<CURL, EasyDeleter> jarHandle;
    std::mutex listenerMutex;
    W3CookieListener listener;
    std::atomic<uint64_t> connections{0};

    // The kind of access curl asks for is ignored, so readers take the mutex exclusively too. user
    // is the Impl given as CURLSHOPT_USERDATA, whose address must not change while the share
    // lives.
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
    }

    std::vector<W3Cookie> List()
    {
        std::vector<W3Cookie> cookies;
        curl_slist* raw = nullptr;
        {
            std::lock_guard lock(jarMutex);
            if (!jarHandle || curl_easy_getinfo(jarHandle.get(), CURLINFO_COOKIELIST, &raw) != CURLE_OK)
                return cookies;
        }
        // The list is a copy that the caller must free, so it can be walked after jarMutex is
        // released.
        std::unique_ptr<curl_slist, SlistDeleter> list(raw);
        const int64_t now = static_cast<int64_t>(std::time(nullptr));
        for (curl_slist* item = list.get(); item; item = item->next) {
            W3Cookie cookie;
            if (!item->data || !ParseNetscapeLine(item->data, cookie))
                continue;
            if (cookie.nExpires != 0 && cookie.nExpires <= now)
                continue;
            cookies.push_back(std::move(cookie));
        }
        return cookies;
    }

    // text is a cookie line or one of curl's command words, such as ALL. The lock is needed
    // because an easy handle may be used by only one thread at a time.
    bool Command(const std::string& text)
    {
        std::lock_guard lock(jarMutex);
        return jarHandle && curl_easy_setopt(jarHandle.get(), CURLOPT_COOKIELIST, text.c_str()) == CURLE_OK;
    }
};

W3Share::W3Share() : m_impl(std::make_unique<Impl>())
{
    EnsureCurlGlobal();
    m_impl->share.reset(curl_share_init());
    CURLSH* share = m_impl->share.get();
    // Without a share the jar handle stays null too, so List returns nothing and Command returns
    // false.
    if (!share)
        return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, m_impl.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    m_impl->jarHandle.reset(curl_easy_init());
    if (m_impl->jarHandle) {
        curl_easy_setopt(m_impl->jarHandle.get(), CURLOPT_SHARE, share);
        curl_easy_setopt(m_impl->jarHandle.get(), CURLOPT_COOKIEFILE, "");
    }
}

W3Share::~W3Share()
{
    // The jar handle must leave the share before the share is cleaned up.
    m_impl->jarHandle.reset();
}

W3Share& W3Share::Default()
{
    static W3Share instance;
    return instance;
}

bool W3Share::AddCookie(const W3Cookie& cookie)
{
    if (cookie.strName.empty() || cookie.strDomain.empty())
        return false;
    for (const std::string* field : {&cookie.strName, &cookie.strValue, &cookie.strDomain, &cookie.strPath}) {
        if (HasControlBytes(*field))
            return false;
    }
    if (cookie.strName.find_first_of("=;") != std::string::npos || cookie.strValue.find(';') != std::string::npos)
        return false;
    W3Cookie stored = cookie;
    stored.strDomain = ToLower(stored.strDomain);
    if (!m_impl->Command(NetscapeLine(stored, stored.nExpires)))
        return false;
    // Success of the option call does not prove that curl kept the cookie, so the jar is read back
    // and searched by name, domain and path; the value is not compared.
    for (const W3Cookie& c : m_impl->List()) {
        if (c.strName == stored.strName && EqualsNoCase(c.strDomain, stored.strDomain) &&
            c.strPath == (stored.strPath.empty() ? "/" : stored.strPath))
            return true;
    }
    // An expired cookie is accepted and leaves the jar at once.
    return stored.nExpires != 0 && stored.nExpires <= static_cast<int64_t>(std::time(nullptr));
}

bool W3Share::RemoveCookie(const std::string& strName, const std::string& strDomain, const std::string& strPath)
{
    const std::string path = strPath.empty() ? "/" : strPath;
    bool found = false;
    // Iterates over a snapshot, so changing the jar inside the loop is harmless to the iteration.
    // The search goes on after a hit, because a host-only and a domain cookie can share name,
    // domain and path.
    for (const W3Cookie& c : m_impl->List()) {
        if (c.strName != strName || !EqualsNoCase(c.strDomain, strDomain) || c.strPath != path)
            continue;
        found = true;
        // Replacing it with an already expired copy drops it from the jar.
        m_impl->Command(NetscapeLine(c, 1));
    }
    if (found)
        m_impl->Command("FLUSH");
    return found;
}

std::vector<W3Cookie> W3Share::CookiesForUrl(const std::string& url)
{
    std::vector<W3Cookie> result;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return result;
    char* part = nullptr;
    std::string host, path = "/", scheme;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = ToLower(part);
        curl_free(part);
    }
    if (curl_url_get(parsed.get(), CURLUPART_PATH, &part, 0) == CURLUE_OK) {
        path = part;
        curl_free(part);
    }
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = ToLower(part);
        curl_free(part);
    }
    for (W3Cookie& c : m_impl->List()) {
        if (!DomainMatches(host, c) || !PathMatches(path, c.strPath))
            continue;
        if (c.bSecure && scheme != "https")
            continue;
        result.push_back(std::move(c));
    }
    return result;
}

std::vector<W3Cookie> W3Share::AllCookies()
{
    return m_impl->List();
}

void W3Share::ClearCookies()
{
    m_impl->Command("ALL");
}

// A notification under way in another thread runs on its own copy, so the old listener may still
// be called shortly after this returns; whatever it refers to must live that long.
void W3Share::SetCookieListener(W3CookieListener listener)
{
    std::lock_guard lock(m_impl->listenerMutex);
    m_impl->listener = std::move(listener);
}

void W3Share::NotifyCookieReceived(const std::string& url, const W3Cookie& cookie)
{
    W3CookieListener listener;
    {
        std::lock_guard lock(m_impl->listenerMutex);
        // Calling a copy outside the lock lets the listener call SetCookieListener itself without
        // a deadlock. Several threads may be inside the listener at once.
        listener = m_impl->listener;
    }
    if (!listener)
        return;
    try {
        listener(url, cookie);
    } catch (...) {
        // A listener's failure must not break the transfer that reported the cookie.
    }
}

uint64_t W3Share::ConnectionsOpened() const
{
    return m_impl->connections.load();
}

void W3Share::CountConnectionsOpened(uint64_t n)
{
    m_impl->connections += n;
}

// The share stays owned by this object and is null when curl_share_init failed. Handles attached
// to it must be detached or closed before this object is destroyed.
CURLSH* W3Share::Native() const
{
    return m_impl->share.get();
}

// Takes name and value from the part before the first semicolon and attributes from the rest. For
// "sid=a=b; Path=/f; Max-Age=60" the first '=' divides sid from a=b, the path becomes /f and the
// expiry is now + 60. Unknown attributes are ignored.
bool ParseSetCookie(const std::string& strHeaderValue, const std::string& strRequestHost, W3Cookie& cookie)
{
    cookie = W3Cookie{};
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= strHeaderValue.size()) {
        const size_t semi = strHeaderValue.find(';', start);
        parts.push_back(Trim(strHeaderValue.substr(start, semi == std::string::npos ? std::string::npos : semi - start)));
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    if (parts.empty())
        return false;
    const size_t eq = parts[0].find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    cookie.strName = Trim(parts[0].substr(0, eq));
    cookie.strValue = Trim(parts[0].substr(eq + 1));
    cookie.strDomain = ToLower(strRequestHost);
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t aeq = parts[i].find('=');
        const std::string key = ToLower(Trim(parts[i].substr(0, aeq)));
        const std::string value = aeq == std::string::npos ? std::string() : Trim(parts[i].substr(aeq + 1));
        if (key == "domain" && !value.empty()) {
            cookie.strDomain = ToLower(value[0] == '.' ? value.substr(1) : value);
            cookie.bHostOnly = false;
        } else if (key == "path" && !value.empty() && value[0] == '/') {
            cookie.strPath = value;
        } else if (key == "secure") {
            cookie.bSecure = true;
        } else if (key == "httponly") {
            cookie.bHttpOnly = true;
        } else if (key == "max-age") {
            char* end = nullptr;
            const long long seconds = std::strtoll(value.c_str(), &end, 10);
            // A Max-Age of 0 or less becomes 1, a moment long past, because 0 would mean a session
            // cookie. Text that is not wholly a number is ignored.
            if (end && *end == '\0' && !value.empty())
                cookie.nExpires = seconds <= 0 ? 1 : static_cast<int64_t>(std::time(nullptr)) + seconds;
        } else if (key == "expires" && cookie.nExpires == 0) {
            // Reached only while no expiry is set, and a valid Max-Age overwrites an earlier one,
            // so Max-Age wins in either order. curl_getdate gives -1 for unreadable text, which
            // leaves the expiry unset.
            const time_t when = curl_getdate(value.c_str(), nullptr);
            if (when > 0)
                cookie.nExpires = static_cast<int64_t>(when);
            else if (when == 0)
                cookie.nExpires = 1;
        }
    }
    return true;
}

} // namespace palaver
