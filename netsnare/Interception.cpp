#include "Interception.h"

#include "CachePaths.h"
#include "HttpHeaders.h"
#include "ImageDb.h"
#include "NetUtil.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace palaver::netsnare {

namespace {

constexpr QByteArrayView kDefaultType = "application/octet-stream";

std::atomic<void (*)(const char*, int)> g_writeFailureReporter{nullptr};

QByteArray TypeOrDefault(const std::string& type)
{
    if (type.empty())
        return QByteArray(kDefaultType.data(), kDefaultType.size());
    return QByteArray::fromStdString(type);
}

} // namespace

void SetPictureWriteFailureReporter(void (*reporter)(const char* utf8Path, int error))
{
    g_writeFailureReporter.store(reporter);
}

void ReportPictureWriteFailure(const std::string& path, int error)
{
    if (auto* reporter = g_writeFailureReporter.load()) {
        reporter(path.c_str(), error);
        return;
    }
    std::fprintf(stderr, "netsnare: cannot write picture %s: %s\n", path.c_str(),
                 error != 0 ? std::strerror(error) : "unknown error");
}

std::string NormalUrl(std::string_view address)
{
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    if (!url.isValid())
        return std::string(address);
    return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
}

std::string PictureSite(std::string_view address)
{
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") ? 443 : 80);
    return (scheme + QLatin1String("://") + url.host(QUrl::FullyEncoded).toLower() + QLatin1Char(':') +
            QString::number(port))
        .toStdString();
}

QUrl SchemeUrlFor(const std::string& address)
{
    const QByteArray encoded = QByteArray::fromStdString(address).toBase64(
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QUrl(QString::fromLatin1(kSchemeName) + QLatin1Char(':') + QString::fromLatin1(encoded));
}

std::string AddressFromSchemeUrl(const QUrl& url)
{
    const QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(path, QByteArray::Base64UrlEncoding |
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return decoded.decoded.toStdString();
}

void CacheFolder::Set(std::string strFolder)
{
    std::lock_guard lock(m_mutex);
    m_strFolder = std::move(strFolder);
    m_root.reset();
}

std::shared_ptr<const CacheRoot> CacheFolder::Root()
{
    std::lock_guard lock(m_mutex);
    if (!m_root) {
        if (auto root = CacheRoot::Open(m_strFolder, true))
            m_root = std::make_shared<const CacheRoot>(std::move(*root));
    }
    return m_root;
}

void ImageRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    // A HEAD (exactly so written) is handled as a GET; the plug-in's scheme answers it without a body.
    const QByteArray method = info.requestMethod();
    if (method != QByteArrayLiteral("GET") && method != QByteArrayLiteral("HEAD"))
        return;
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    if (ImageIndex::Instance().Find(address)) {
        info.redirect(SchemeUrlFor(address));
        return;
    }
    // A picture asked for without a Referer of the browser's own (from an offline page on the
    // program's scheme, for one) gets the plug-in's User-Agent and Referer, as its captures do, so
    // forums that refuse hot-linked pictures serve it. Frames are documents, never touched.
    const auto type = info.resourceType();
    if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame || type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
        return;
    if (BrowserGivesReferer(info.initiator().toString(QUrl::FullyEncoded).toStdString(), address))
        return;
    for (const std::string& line : AddedRequestHeaders(address)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            info.setHttpHeader(QByteArray::fromStdString(line.substr(0, colon)),
                               QByteArray::fromStdString(line.substr(colon + 2)));
    }
}

// The first step of a request of the plug-in's scheme, on a reading thread: the look-up, and the
// answer when the cache has the picture; else the download is queued.
class ImageSchemeHandler::LookUpItem : public WorkItemBase
{
public:
    LookUpItem(ImageSchemeHandler* handler, quint64 id, std::string address)
        : m_handler(handler), m_id(id), m_address(std::move(address))
    {
    }
    void Execute(int) override
    {
        Target target;
        Answer answer;
        if (m_handler->AnswerFromCache(m_address, target, answer)) {
            m_handler->Deliver(m_id, std::move(answer));
            return;
        }
        if (!m_handler->QueueFetch(m_id, std::move(m_address), std::move(target)))
            m_handler->Deliver(m_id, Answer{false, QWebEngineUrlRequestJob::RequestAborted, {}, {}});
    }
    // The request of a dropped item is failed by Stop.
    void Discard() override {}

private:
    ImageSchemeHandler* m_handler;
    quint64 m_id;
    std::string m_address;
};

// The second step, on a fetching thread: the download (and its capture).
class ImageSchemeHandler::FetchItem : public WorkItemBase
{
public:
    FetchItem(ImageSchemeHandler* handler, quint64 id, std::string address, Target target)
        : m_handler(handler), m_id(id), m_address(std::move(address)), m_target(std::move(target))
    {
    }
    void Execute(int) override { m_handler->Deliver(m_id, m_handler->Capture(m_address, m_target)); }
    // The request of a dropped item is failed by Stop.
    void Discard() override {}

private:
    ImageSchemeHandler* m_handler;
    quint64 m_id;
    std::string m_address;
    Target m_target;
};

ImageSchemeHandler::ImageSchemeHandler(InterceptionConfig config, std::unique_ptr<IPictureFetcher> fetcher,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_dbPath(std::move(config.dbPath)),
      m_cache(std::move(config.strCacheFolder)), m_fetcher(std::move(fetcher))
{
    m_fetches.SetLaneLimit(kFetchesPerSite);
    m_fetches.Start(kFetchThreads, CWorkQueue::kPriorityBelowNormal, {}, "netsnare fetch");
    m_reads.Start(kReadThreads, CWorkQueue::kPriorityBelowNormal, {}, "netsnare read");
}

ImageSchemeHandler::~ImageSchemeHandler()
{
    Stop();
}

void ImageSchemeHandler::SetCacheFolder(std::string strFolder)
{
    m_cache.Set(std::move(strFolder));
}

void ImageSchemeHandler::Stop()
{
    m_bStopping = true;
    // The readers first: none queues a download once the fetchers are stopped.
    m_reads.Stop();
    m_fetches.Stop();
    for (auto& job : m_jobs) {
        if (job)
            job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }
    m_jobs.clear();
}

void ImageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QByteArray method = job->requestMethod();
    if (method != QByteArrayLiteral("GET") && method != QByteArrayLiteral("HEAD")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    // Only the address is taken out here; everything else runs on a worker.
    std::string address = AddressFromSchemeUrl(job->requestUrl());
    if (address.empty()) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    const quint64 id = m_nextId++;
    m_jobs.insert(id, QPointer<QWebEngineUrlRequestJob>(job));
    if (!m_reads.AddItem(std::make_unique<LookUpItem>(this, id, std::move(address)))) {
        m_jobs.remove(id);
        job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }
}

bool ImageSchemeHandler::QueueFetch(quint64 id, std::string address, Target target)
{
    // Addresses without a host were refused by the look-up; the lane is the site's entry, which
    // stays for the handler's life (one per site the browser asked pictures of).
    const void* lane = nullptr;
    {
        std::lock_guard lock(m_sitesMutex);
        lane = &*m_sites.insert(PictureSite(address)).first;
    }
    return m_fetches.AddItem(std::make_unique<FetchItem>(this, id, std::move(address), std::move(target)), lane);
}

void ImageSchemeHandler::Deliver(quint64 id, Answer answer)
{
    // Delivered on the user-interface thread; dropped when the handler is gone.
    QMetaObject::invokeMethod(
        this, [this, id, answer = std::move(answer)]() mutable { Finish(id, std::move(answer)); },
        Qt::QueuedConnection);
}

void ImageSchemeHandler::Finish(quint64 id, Answer answer)
{
    const QPointer<QWebEngineUrlRequestJob> job = m_jobs.take(id);
    if (!job)
        return; // the browser gave up on the request
    if (!answer.bOk) {
        job->fail(answer.error);
        return;
    }
    auto* buffer = new QBuffer(job); // owned by the job, which outlives the engine's reads
    if (job->requestMethod() != QByteArrayLiteral("HEAD"))
        buffer->setData(answer.body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(answer.contentType, buffer);
}

bool ImageSchemeHandler::AnswerFromCache(const std::string& address, Target& target, Answer& answer)
{
    UrlParts parts;
    if (!UrlSplit(address, parts)) {
        answer.error = QWebEngineUrlRequestJob::UrlInvalid;
        return true;
    }
    const std::string src = ImageIndex::Instance().Find(address).value_or(address);
    Database* db = ThreadImageDb(m_dbPath);
    target.row = db ? FindImageRow(*db, src) : std::nullopt;
    // Every file the plug-in touches lies strictly inside the cache folder, reached without links.
    target.root = m_cache.Root();
    std::optional<ImageRow>& row = target.row;
    if (row && target.root)
        row->strFilePath = RealCachePath(row->strFilePath, target.root->FolderText());
    target.bInside = row && target.root && target.root->Contains(row->strFilePath);

    // From the cache: stored headers and a readable file.
    if (!target.bInside || row->strHeaders.empty())
        return false;
    std::optional<std::string> bytes = target.root->ReadFile(row->strFilePath);
    if (!bytes)
        return false;
    answer.bOk = true;
    answer.contentType = TypeOrDefault(ContentTypeOf(row->strHeaders));
    answer.body = QByteArray::fromStdString(*bytes);
    return true;
}

ImageSchemeHandler::Answer ImageSchemeHandler::Capture(const std::string& address, const Target& target)
{
    // Capture: only a complete 200 answer is kept.
    Answer answer;
    const FetchResult fetched = m_fetcher->Fetch(address, m_bStopping);
    if (!fetched.bComplete || fetched.nStatus != 200)
        return answer;
    answer.bOk = true;
    answer.contentType = TypeOrDefault(ContentTypeOf(fetched.strHeaders));
    answer.body = QByteArray::fromStdString(fetched.strBody);
    Database* db = ThreadImageDb(m_dbPath);
    if (!target.bInside || !db || fetched.strBody.empty())
        return answer; // served, but nothing to store it in
    const std::string stored = StorableHeaderBlock(fetched.strHeaders);
    if (stored.empty())
        return answer;
    const ImageRow& row = *target.row;
    errno = 0;
    if (target.root->WriteFileAtomic(row.strFilePath, fetched.strBody))
        SetCaptured(*db, row.strSrc, stored, StoredCachePath(row.strFilePath, target.root->FolderText()));
    else
        ReportPictureWriteFailure(row.strFilePath, errno); // the row keeps its empty headers
    return answer;
}

} // namespace palaver::netsnare
