#include "PictureFetch.h"

#include "NetUtil.h"

#include <curl/curl.h>
#include <memory>

namespace palaver::netsnare {

namespace {

struct CurlDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer
{
    FetchResult* result;
    const std::atomic<bool>* stop;
    bool bTooBig = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->result->strBody.size() + n > CurlPictureFetcher::kMaxBodyBytes) {
        t->bTooBig = true;
        return 0;
    }
    t->result->strBody.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string line(data, n);
    // A new status line starts the headers of the next answer (after a redirect or a 100).
    if (line.rfind("HTTP/", 0) == 0)
        t->result->strHeaders.clear();
    t->result->strHeaders += line;
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(user)->stop->load() ? 1 : 0;
}

} // namespace

std::vector<std::string> AddedRequestHeaders(const std::string& url)
{
    if (!url.empty() && url.back() == '/')
        return {};
    for (const char* page : {".htm", ".asp", ".php", ".jsp", ".js"}) {
        if (url.find(page) != std::string::npos)
            return {};
    }
    UrlParts parts;
    const std::string host = UrlSplit(url, parts) ? parts.strHost : std::string();
    return {"User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)", "Referer: http://" + host};
}

FetchResult CurlPictureFetcher::Fetch(const std::string& url, const std::atomic<bool>& stop)
{
    FetchResult result;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return result;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& line : AddedRequestHeaders(url)) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next)
            return result;
        headers.release();
        headers.reset(next);
    }
    Transfer transfer{&result, &stop};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    result.nStatus = status;
    result.bComplete = rc == CURLE_OK && !transfer.bTooBig;
    if (!result.bComplete)
        result.strBody.clear();
    return result;
}

} // namespace palaver::netsnare
