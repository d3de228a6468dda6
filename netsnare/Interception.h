#pragma once
// The browser side of the plug-in: the request filter on the browser profile and the handler of the
// plug-in's own scheme, whose worker threads read cached pictures and capture new ones.

#include "CacheFiles.h"
#include "ImageDb.h"
#include "PictureFetch.h"
#include "WorkQueue.h"

#include <QHash>
#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace palaver::netsnare {

inline constexpr char kSchemeName[] = "netsnare";

// The browser's form of an address, used as the key of registered pictures.
std::string NormalUrl(std::string_view address);
// The site a picture is fetched from: "scheme://host:port" of its address (the port written out
// when the address leaves it to the scheme); "" when the address has no host.
std::string PictureSite(std::string_view address);
// The plug-in's address for a picture address, and back.
QUrl SchemeUrlFor(const std::string& address);
std::string AddressFromSchemeUrl(const QUrl& url);

// A picture that could not be written into the cache: told to the reporter the program installed
// (SetHttpInterceptionWriteFailureReporter), else printed on stderr.
void SetPictureWriteFailureReporter(void (*reporter)(const char* utf8Path, int error));
void ReportPictureWriteFailure(const std::string& path, int error);

struct InterceptionConfig
{
    std::filesystem::path dbPath; // image.db
    std::string strCacheFolder;   // every picture file lies inside it
};

// The cache folder the plug-in reads and writes pictures in, opened on first use and shared by the
// worker threads. A folder that cannot be opened is tried again on the next use.
class CacheFolder
{
public:
    explicit CacheFolder(std::string strFolder) : m_strFolder(std::move(strFolder)) {}
    void Set(std::string strFolder);
    // Null when the folder cannot be opened (or made).
    std::shared_ptr<const CacheRoot> Root();

private:
    std::mutex m_mutex;
    std::string m_strFolder;
    std::shared_ptr<const CacheRoot> m_root;
};

// Runs on the user-interface thread: answers only from the in-memory index, never from disk.
// Registered pictures are redirected to the plug-in's scheme; other requests for things that are
// not pages, made without a Referer of the browser's own, get the plug-in's User-Agent and Referer.
class ImageRequestInterceptor : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// Serves the plug-in's scheme in two steps, so that no picture waits behind a slow one of another
// site: a picture is first looked up and, when the cache has it, answered by one of a few reading
// threads; a picture to download goes to the fetching threads, where each site (PictureSite) runs
// at most kFetchesPerSite downloads at a time and a picture of a site at its limit lets the pictures
// of other sites go ahead. A forum that trickles a topic's pictures holds at most that many fetchers.
class ImageSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    static constexpr unsigned kFetchThreads = 10;
    static constexpr unsigned kFetchesPerSite = 4;
    static constexpr unsigned kReadThreads = 2;

    ImageSchemeHandler(InterceptionConfig config, std::unique_ptr<IPictureFetcher> fetcher,
                       QObject* parent = nullptr);
    ~ImageSchemeHandler() override;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
    // Takes effect for requests served afterwards.
    void SetCacheFolder(std::string strFolder);
    // Stops the workers: running items finish (a download is cancelled), queued ones are dropped
    // and their requests failed.
    void Stop();

private:
    class LookUpItem;
    class FetchItem;
    struct Answer
    {
        bool bOk = false;
        QWebEngineUrlRequestJob::Error error = QWebEngineUrlRequestJob::RequestFailed;
        QByteArray contentType;
        QByteArray body;
    };
    // What the cache knows of a picture, found by its look-up.
    struct Target
    {
        std::optional<ImageRow> row;
        std::shared_ptr<const CacheRoot> root;
        bool bInside = false; // the row's file lies inside the cache folder
    };
    // Reading thread: true with the answer when the look-up settles the request (answered from the
    // cache, or an address that cannot be served); false when the picture is to be downloaded.
    bool AnswerFromCache(const std::string& address, Target& target, Answer& answer);
    // Fetching thread: downloads the picture and keeps it when its row asks for it.
    Answer Capture(const std::string& address, const Target& target);
    // Queues the download on the fetching threads, in the lane of its site.
    bool QueueFetch(quint64 id, std::string address, Target target);
    // Hands the answer to the user-interface thread.
    void Deliver(quint64 id, Answer answer);
    void Finish(quint64 id, Answer answer);

    std::filesystem::path m_dbPath;
    CacheFolder m_cache;
    std::unique_ptr<IPictureFetcher> m_fetcher;
    std::mutex m_sitesMutex;
    std::set<std::string> m_sites; // lane keys of the fetching threads, one per site seen
    CWorkQueue m_fetches;
    CWorkQueue m_reads;
    std::atomic<bool> m_bStopping{false};
    quint64 m_nextId = 1;
    QHash<quint64, QPointer<QWebEngineUrlRequestJob>> m_jobs;
};

} // namespace palaver::netsnare
