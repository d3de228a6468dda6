#pragma once
// W3Route: the client a request for a path or a whole address goes through.
//
// Links and bookmarks of forum pages are paths of the site ("/t/2.html") or whole addresses
// ("http://host/t/2.html"), possibly of another server. A path, or a whole address of the given
// client's own server, goes through that client; anything else goes through a temporary client of
// the route's own, connected to the server it belongs to and sharing the given client's cookie jar
// and limits. So a whole address is never sent as if it were a path, and a path never reaches a
// server it does not belong to.

#include "W3Client.h"

#include <memory>
#include <string>

namespace palaver {

class W3Route
{
public:
    // strSite: the address of the site a path belongs to (only its scheme and authority count);
    // empty: a path goes through pClient whatever its server. pClient may be null. False when no
    // client can carry the request (the text is neither a path nor an http(s) address, or the
    // server cannot be connected).
    bool Use(W3Client* pClient, const std::string& strSite, const std::string& strPathOrAddress,
             const std::string& strAgent);

    W3Client* Client() const { return m_pClient; }
    // The path (and query) to request on Client().
    const std::string& Path() const { return m_strPath; }
    // True when the request goes through the route's own temporary client.
    bool IsOwnClient() const { return m_pOwn != nullptr && m_pClient == m_pOwn.get(); }

private:
    W3Client* m_pClient = nullptr;
    std::unique_ptr<W3Client> m_pOwn;
    std::string m_strPath;
};

} // namespace palaver
