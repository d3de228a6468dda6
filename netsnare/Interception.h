#pragma once
// The browser side of the plug-in: the request filter on the browser profile, the handler of the
// plug-in's own scheme, and the pool of worker threads that reads cached pictures and captures new
// ones.

#include "PictureFetch.h"

#include <QHash>
#include <QPointer>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace palaver::netsnare {

inline constexpr char kSchemeName[] = "netsnare";

// The browser's form of an address, used as the key of registered pictures.
std::string NormalUrl(std::string_view address);
// The plug-in's address for a picture address, and back.
QUrl SchemeUrlFor(const std::string& address);
std::string AddressFromSchemeUrl(const QUrl& url);

// A fixed pool of worker threads fed from one first-in, first-out queue. Items left at Stop are
// discarded, never run.
class PicWorkQueue
{
public:
    struct Item
    {
        std::function<void()> fnExecute;
        std::function<void()> fnDiscard;
    };
    ~PicWorkQueue();
    bool Start(unsigned nThreads);
    bool AddItem(Item item);
    void Stop();

private:
    void WorkerProc();
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item> m_items;
    std::vector<std::thread> m_threads;
    bool m_bStop = false;
};

struct InterceptionConfig
{
    std::filesystem::path dbPath;    // image.db
    std::filesystem::path cacheRoot; // every picture file lies inside it
};

// Runs on the user-interface thread: answers only from the in-memory index, never from disk.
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
    // Stops the workers: running items finish, queued ones are dropped and their requests failed.
    void Stop();

private:
    struct Answer
    {
        bool bOk = false;
        QByteArray contentType;
        QByteArray body;
    };
    Answer Serve(const std::string& address);
    void Finish(quint64 id, Answer answer);

    InterceptionConfig m_config;
    std::unique_ptr<IPictureFetcher> m_fetcher;
    PicWorkQueue m_queue;
    std::atomic<bool> m_bStopping{false};
    quint64 m_nextId = 1;
    QHash<quint64, QPointer<QWebEngineUrlRequestJob>> m_jobs;
};

} // namespace palaver::netsnare
