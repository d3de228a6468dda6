#include "Interception.h"

#include "HttpHeaders.h"
#include "ImageDb.h"
#include "NetUtil.h"
#include "ThreadUtil.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestInfo>

namespace palaver::netsnare {

namespace {

constexpr QByteArrayView kDefaultType = "application/octet-stream";

QByteArray TypeOrDefault(const std::string& type)
{
    if (type.empty())
        return QByteArray(kDefaultType.data(), kDefaultType.size());
    return QByteArray::fromStdString(type);
}

} // namespace

std::string NormalUrl(std::string_view address)
{
    const QUrl url(QString::fromUtf8(address.data(), static_cast<qsizetype>(address.size())));
    if (!url.isValid())
        return std::string(address);
    return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded).toStdString();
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

PicWorkQueue::~PicWorkQueue()
{
    Stop();
}

bool PicWorkQueue::Start(unsigned nThreads)
{
    for (unsigned i = 0; i < nThreads; ++i) {
        m_threads.emplace_back([this] {
            SetThreadLabel("netsnare worker");
            SetCurrentThreadPriority(ThreadPriority::BelowNormal);
            WorkerProc();
        });
    }
    return true;
}

bool PicWorkQueue::AddItem(Item item)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_bStop) {
            m_items.push_back(std::move(item));
            m_cv.notify_one();
            return true;
        }
    }
    if (item.fnDiscard)
        item.fnDiscard();
    return false;
}

void PicWorkQueue::WorkerProc()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_bStop || !m_items.empty(); });
            if (m_bStop)
                return;
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        if (item.fnExecute)
            item.fnExecute();
    }
}

void PicWorkQueue::Stop()
{
    std::deque<Item> left;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        m_cv.notify_all();
    }
    for (auto& t : m_threads) {
        if (t.joinable())
            t.join();
    }
    m_threads.clear();
    {
        std::lock_guard lock(m_mutex);
        left.swap(m_items);
    }
    for (auto& item : left) {
        if (item.fnDiscard)
            item.fnDiscard();
    }
}

void ImageRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (info.requestMethod() != QByteArrayLiteral("GET"))
        return;
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return;
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    if (!ImageIndex::Instance().Find(address))
        return;
    info.redirect(SchemeUrlFor(address));
}

ImageSchemeHandler::ImageSchemeHandler(InterceptionConfig config, std::unique_ptr<IPictureFetcher> fetcher,
                                       QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_config(std::move(config)), m_fetcher(std::move(fetcher))
{
    m_queue.Start(10);
}

ImageSchemeHandler::~ImageSchemeHandler()
{
    Stop();
}

void ImageSchemeHandler::Stop()
{
    m_bStopping = true;
    m_queue.Stop();
    for (auto& job : m_jobs) {
        if (job)
            job->fail(QWebEngineUrlRequestJob::RequestAborted);
    }
    m_jobs.clear();
}

void ImageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    if (job->requestMethod() != QByteArrayLiteral("GET")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const std::string address = AddressFromSchemeUrl(job->requestUrl());
    UrlParts parts;
    if (address.empty() || !UrlSplit(address, parts)) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    const quint64 id = m_nextId++;
    m_jobs.insert(id, QPointer<QWebEngineUrlRequestJob>(job));
    m_queue.AddItem({[this, id, address] {
                         Answer answer = Serve(address);
                         // Delivered on the user-interface thread; dropped when the handler is gone.
                         QMetaObject::invokeMethod(
                             this, [this, id, answer = std::move(answer)]() mutable { Finish(id, std::move(answer)); },
                             Qt::QueuedConnection);
                     },
                     {}});
}

void ImageSchemeHandler::Finish(quint64 id, Answer answer)
{
    const QPointer<QWebEngineUrlRequestJob> job = m_jobs.take(id);
    if (!job)
        return; // the browser gave up on the request
    if (!answer.bOk) {
        job->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
    }
    auto* buffer = new QBuffer(job); // owned by the job, which outlives the engine's reads
    buffer->setData(answer.body);
    buffer->open(QIODevice::ReadOnly);
    job->reply(answer.contentType, buffer);
}

ImageSchemeHandler::Answer ImageSchemeHandler::Serve(const std::string& address)
{
    Answer answer;
    const std::string src = ImageIndex::Instance().Find(address).value_or(address);
    ImageDb* db = ThreadImageDb(m_config.dbPath);
    const std::optional<ImageRow> row = db ? db->Find(src) : std::nullopt;
    const std::optional<std::filesystem::path> file =
        row ? PathInsideRoot(m_config.cacheRoot, row->strFilePath) : std::nullopt;

    // From the cache: stored headers and a readable file inside the cache folder.
    if (row && !row->strHeaders.empty() && file) {
        std::string bytes;
        if (ReadWholeFile(*file, bytes)) {
            answer.bOk = true;
            answer.contentType = TypeOrDefault(ContentTypeOf(row->strHeaders));
            answer.body = QByteArray::fromStdString(bytes);
            return answer;
        }
    }

    // Capture: only a complete 200 answer is kept.
    const FetchResult fetched = m_fetcher->Fetch(address, m_bStopping);
    if (!fetched.bComplete || fetched.nStatus != 200)
        return answer;
    answer.bOk = true;
    answer.contentType = TypeOrDefault(ContentTypeOf(fetched.strHeaders));
    answer.body = QByteArray::fromStdString(fetched.strBody);
    if (!row || !file || fetched.strBody.empty())
        return answer; // served, but nothing to store it in
    const std::string stored = StorableHeaderBlock(fetched.strHeaders);
    if (stored.empty())
        return answer;
    if (CreateDirectories(file->parent_path()) && PathInsideRoot(m_config.cacheRoot, *file) &&
        WriteWholeFileAtomic(*file, fetched.strBody))
        db->SetCaptured(row->strSrc, stored, row->strFilePath);
    return answer;
}

} // namespace palaver::netsnare
