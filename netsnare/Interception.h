#pragma once
// The browser side of the plug-in: the request filter on the browser profile and the handler of the
// plug-in's own scheme, whose work queue reads cached pictures and captures new ones.

#include "CacheFiles.h"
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
#include <string>

namespace palaver::netsnare {

inline constexpr char kSchemeName[] = "netsnare";

// The browser's form of an address, used as the key of registered pictures.
std::string NormalUrl(std::string_view address);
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

class ImageSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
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
    class ServeItem;
    struct Answer
    {
        bool bOk = false;
        QWebEngineUrlRequestJob::Error error = QWebEngineUrlRequestJob::RequestFailed;
        QByteArray contentType;
        QByteArray body;
    };
    Answer Serve(const std::string& address);
    void Finish(quint64 id, Answer answer);

    std::filesystem::path m_dbPath;
    CacheFolder m_cache;
    std::unique_ptr<IPictureFetcher> m_fetcher;
    CWorkQueue m_queue;
    std::atomic<bool> m_bStopping{false};
    quint64 m_nextId = 1;
    QHash<quint64, QPointer<QWebEngineUrlRequestJob>> m_jobs;
};

} // namespace palaver::netsnare
