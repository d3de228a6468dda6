#pragma once
// Downloads one picture for capture, with the request headers the plug-in adds for things that
// are not pages.

#include <atomic>
#include <string>
#include <vector>

namespace palaver {
class W3Share;
}

namespace palaver::netsnare {

// The request header lines added to a request for url: none for what looks like a page (an
// address ending in "/" or holding ".htm", ".asp", ".php", ".jsp" or ".js"); otherwise the
// User-Agent line and "Referer: http://" + the address's host (empty host when it cannot be split).
std::vector<std::string> AddedRequestHeaders(const std::string& url);

// True when the browser sends a Referer of its own with a request for url made by a document at
// initiator (its origin, "" when none): the document is http or https, and the request does not go
// from https down to http (where the browser leaves the Referer out).
bool BrowserGivesReferer(const std::string& initiator, const std::string& url);

struct FetchResult
{
    bool bComplete = false; // the whole body arrived
    long nStatus = 0;       // the final answer's status code; 0 when none arrived
    std::string strHeaders; // the final answer's header block (status line first, closed by an empty line)
    std::string strBody;
};

class IPictureFetcher
{
public:
    virtual ~IPictureFetcher() = default;
    // A GET of url with the added headers; redirects are followed. Gives up when stop becomes set.
    virtual FetchResult Fetch(const std::string& url, const std::atomic<bool>& stop) = 0;
};

// Over the program's HTTP client on a share (the process's cookie jar and connections unless
// another is given): cookies of the site go with the request, redirects are followed, TLS is
// verified, connect and stall times, the whole transfer (PictureTimeouts: as long as a picture of
// an offline page may take) and the body size are bounded; no content coding is asked for, so the
// body is the picture's bytes as served.
class W3PictureFetcher : public IPictureFetcher
{
public:
    explicit W3PictureFetcher(W3Share* pShare = nullptr) : m_pShare(pShare) {}
    FetchResult Fetch(const std::string& url, const std::atomic<bool>& stop) override;

private:
    W3Share* m_pShare;
};

} // namespace palaver::netsnare
