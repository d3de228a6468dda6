#pragma once
// The state every HTTP client of the process shares: one curl share object holding the cookie
// jar, the DNS cache, TLS sessions and the connection pool, so a cookie set by one client's answer
// is sent by every other client on every thread, and connections are reused across clients.
//
// The same object is the cookie jar the browser bridge keeps in step with the browser's store:
// add or remove a cookie, list the cookies a URL would carry, and be told of every cookie a client
// receives in an answer.
//
// W3Share::Default() is the process-wide instance; tests make their own to keep jars apart.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef void CURLSH;
typedef void CURL;

namespace palaver {

struct W3Cookie
{
    std::string strName;
    std::string strValue;
    std::string strDomain; // host name, without a leading dot
    std::string strPath = "/";
    bool bHostOnly = true;  // false: the cookie is also sent to sub-domains of strDomain
    bool bSecure = false;   // sent over https only
    bool bHttpOnly = false;
    int64_t nExpires = 0;   // seconds since the epoch; 0 for a session cookie
};

// Called on the thread whose transfer received the cookie. It must not block for long.
using W3CookieListener = std::function<void(const std::string& url, const W3Cookie& cookie)>;

class W3Share
{
public:
    W3Share();
    W3Share(const W3Share&) = delete;
    W3Share& operator=(const W3Share&) = delete;
    ~W3Share();

    static W3Share& Default();

    // False when the cookie has no name or domain, or the jar refuses it.
    bool AddCookie(const W3Cookie& cookie);
    // Removes the cookie with that name, domain and path; false when there was none.
    bool RemoveCookie(const std::string& strName, const std::string& strDomain, const std::string& strPath);
    // The cookies a request to url would carry (domain, path, secure and expiry rules).
    std::vector<W3Cookie> CookiesForUrl(const std::string& url);
    std::vector<W3Cookie> AllCookies();
    void ClearCookies();

    void SetCookieListener(W3CookieListener listener);
    // Runs the listener (if any) for a cookie received from url. Exceptions stay inside.
    void NotifyCookieReceived(const std::string& url, const W3Cookie& cookie);

    // Connections opened by transfers attached to this share (counted by the clients).
    uint64_t ConnectionsOpened() const;
    void CountConnectionsOpened(uint64_t n);

    CURLSH* Native() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Parses one Set-Cookie header value received from requestHost; false when it has no name.
bool ParseSetCookie(const std::string& strHeaderValue, const std::string& strRequestHost, W3Cookie& cookie);

} // namespace palaver
