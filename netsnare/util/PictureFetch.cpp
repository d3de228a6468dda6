/*
 * Downloads one address through the program's HTTP client and packs the answer as a header block
 * and a body. Whether the address looks like a page decides both the User-Agent and the Referer,
 * in AddedRequestHeaders and Fetch alike. A transfer that does not complete comes back as an empty
 * result.
 */
#include "PictureFetch.h"

#include "NetUtil.h"
#include "TextUtil.h"
#include "W3Client.h"

namespace palaver::netsnare {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";

bool IsPageAddress(const std::string& url)
{
    if (!url.empty() && url.back() == '/')
        return true;
    // Found anywhere in the address and by exact case: ".htm" also covers ".html", and "x.js?v=1"
    // counts as a page.
    for (const char* page : {".htm", ".asp", ".php", ".jsp", ".js"}) {
        if (url.find(page) != std::string::npos)
            return true;
    }
    return false;
}

std::string RefererFor(const std::string& url)
{
    UrlParts parts;
    return "http://" + (UrlSplit(url, parts) ? parts.strHost : std::string());
}

} // namespace

std::vector<std::string> AddedRequestHeaders(const std::string& url)
{
    if (IsPageAddress(url))
        return {};
    return {std::string("User-Agent: ") + kUserAgent, "Referer: " + RefererFor(url)};
}

bool BrowserGivesReferer(const std::string& initiator, const std::string& url)
{
    // Without a ":" the whole text is taken as the scheme, so an empty initiator fails the next
    // test.
    const std::string from = ToLower(initiator.substr(0, initiator.find(':')));
    if (from != "http" && from != "https")
        return false;
    const std::string to = ToLower(url.substr(0, url.find(':')));
    return !(from == "https" && to == "http");
}

FetchResult W3PictureFetcher::Fetch(const std::string& url, const std::atomic<bool>& stop)
{
    FetchResult result;
    const bool bPage = IsPageAddress(url);
    W3Client client(m_pShare);
    client.SetStopFlag(&stop);
    // A picture's limits, not a page's: a large picture on a slow line arrives whole.
    client.SetTimeouts(PictureTimeouts());
    if (!client.ConnectUrl(url, {}, {}, bPage ? std::string() : kUserAgent))
        return result;
    W3RequestHandle answer;
    if (!client.GetOnHandle(client.Path(), answer, bPage ? std::string() : RefererFor(url)) || !answer)
        return result; // failed, cut short, too large or cancelled: nothing usable arrived
    result.bComplete = true;
    result.nStatus = answer->StatusCode();
    // The status line is rebuilt, with a reason phrase for 200 only: 404 gives "HTTP/1.1 404". The
    // empty line added after the headers is what lets ParseHeaderBlock see the block as complete.
    result.strHeaders = "HTTP/1.1 " + std::to_string(result.nStatus) + (result.nStatus == 200 ? " OK" : "") + "\r\n";
    for (const auto& [name, value] : answer->Headers())
        result.strHeaders += name + ": " + value + "\r\n";
    result.strHeaders += "\r\n";
    result.strBody = answer->Body();
    return result;
}

} // namespace palaver::netsnare
