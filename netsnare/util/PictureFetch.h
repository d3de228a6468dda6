#pragma once
// Downloads one picture for capture, with the request headers the plug-in adds for things that
// are not pages.

#include <atomic>
#include <string>
#include <vector>

namespace palaver::netsnare {

// The request header lines added to a request for url: none for what looks like a page (an
// address ending in "/" or holding ".htm", ".asp", ".php", ".jsp" or ".js"); otherwise the
// User-Agent line and "Referer: http://" + the address's host (empty host when it cannot be split).
std::vector<std::string> AddedRequestHeaders(const std::string& url);

struct FetchResult
{
    bool bComplete = false; // the whole body arrived
    long nStatus = 0;       // the final answer's status code; 0 when none arrived
    std::string strHeaders; // the final answer's raw header block (status line first)
    std::string strBody;
};

class IPictureFetcher
{
public:
    virtual ~IPictureFetcher() = default;
    // A GET of url with the added headers; redirects are followed. Gives up when stop becomes set.
    virtual FetchResult Fetch(const std::string& url, const std::atomic<bool>& stop) = 0;
};

// Over libcurl: redirects followed (at most 5), TLS verified, bounded connect and stall times and a
// body cap; no content coding is asked for, so the body is the picture's bytes as served.
class CurlPictureFetcher : public IPictureFetcher
{
public:
    static constexpr size_t kMaxBodyBytes = 64u << 20;
    FetchResult Fetch(const std::string& url, const std::atomic<bool>& stop) override;
};

} // namespace palaver::netsnare
