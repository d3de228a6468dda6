/*
 * Chooses the client that carries a request and the path to ask it for. A path without a site goes
 * straight to the given client. Any other text becomes a whole address, which is compared with the
 * given client's server, and a second client is opened only when they differ.
 */
#include "W3Route.h"

#include "TextUtil.h"

namespace palaver {

bool W3Route::Use(W3Client* pClient, const std::string& strSite, const std::string& strPathOrAddress,
                  const std::string& strAgent)
{
    m_pClient = nullptr;
    m_pOwn.reset();
    m_strPath.clear();

    std::string address;
    if (IsWholeAddress(strPathOrAddress)) {
        address = strPathOrAddress;
    } else if (!strSite.empty()) {
        address = ServerAddress(strSite);
        if (address.empty())
            return false;
        address += StartsWith(strPathOrAddress, "/") ? strPathOrAddress : "/" + strPathOrAddress;
    } else {
        // A path of no named site: the given client's.
        if (!pClient)
            return false;
        m_pClient = pClient;
        m_strPath = strPathOrAddress;
        return true;
    }

    const std::string scheme = ToLower(address.substr(0, address.find(':')));
    UrlParts parts;
    if ((scheme != "http" && scheme != "https") || !SplitUrlParts(address, parts))
        return false;
    m_strPath = parts.strPath;
    if (pClient && pClient->Serves(address)) {
        m_pClient = pClient;
        return true;
    }
    m_pOwn = std::make_unique<W3Client>(pClient ? pClient->Share() : nullptr);
    if (pClient)
        m_pOwn->InheritLimits(*pClient);
    // ServerAddress keeps only scheme, host and port, so a user and password inside the address
    // are not passed on.
    if (!m_pOwn->ConnectUrl(ServerAddress(address), {}, {}, strAgent))
        return false;
    m_pClient = m_pOwn.get();
    return true;
}

} // namespace palaver
