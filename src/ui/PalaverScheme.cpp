#include "PalaverScheme.h"

#include "PalaverGuard.h"

#include "FileUtil.h"

#include <QBuffer>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace fs = std::filesystem;

namespace palaver {

namespace {

// A file of exactly 67108864 bytes is still served. The handler asks for one byte more than this,
// so a longer file shows itself by its size without being read whole.
constexpr qint64 kMaxServedBytes = 64LL * 1024 * 1024;

// Compares path components, not text: against /a/cache, /a/cache2/x gives ../cache2/x and is
// outside, while the root itself gives "." and is refused too. The test is lexical, so callers
// must pass paths already made canonical.
bool StrictlyInside(const fs::path& file, const fs::path& root)
{
    auto rel = file.lexically_relative(root);
    if (rel.empty() || rel == ".")
        return false;
    return *rel.begin() != "..";
}

// Yields raw bytes and converts no charset: "=3D" becomes "=". An "=" that starts neither a line
// break nor two hex digits is kept as it stands, so damaged input loses no text.
QByteArray DecodeQuotedPrintable(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '=') {
            out.append(c);
            continue;
        }
        if (i + 1 < in.size() && (in[i + 1] == '\n' || in[i + 1] == '\r')) { // soft line break
            ++i;
            if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')
                ++i;
            continue;
        }
        if (i + 2 < in.size()) {
            bool ok = false;
            int value = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

QByteArray HeaderValue(const QByteArray& headers, const QByteArray& name)
{
    for (const QByteArray& line : headers.split('\n')) {
        QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith(name.toLower() + ':'))
            return trimmed.mid(name.size() + 1).trimmed();
    }
    return {};
}

} // namespace

// Qt requires custom schemes to be registered before the application object is created.
void RegisterPalaverScheme()
{
    QWebEngineUrlScheme scheme(kPalaverScheme);
    // Host syntax gives these addresses a host and no port or user, and the host is what
    // ResolvePalaverUrl picks the root by.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Not a local scheme: on this engine (Qt WebEngine 6.4) a page of a scheme marked LocalScheme and
    // LocalAccessAllowed may read any file:// address by script, and its own requests carry an opaque
    // "null" initiator; offline pages carry the forums' scripts. So the engine keeps refusing these
    // pages file:// addresses, and who may load these addresses is decided by the handler and the
    // tabs' request filter from the request's initiator (PalaverGuard.h).
    scheme.setFlags({});
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Turns an address into an existing regular file under its root, or nothing. The text checks come
// first, and the containment check on the canonical path has the last word because it also sees
// where symbolic links lead.
std::optional<fs::path> ResolvePalaverUrl(const QUrl& url, const SchemeRoots& roots)
{
    if (url.scheme() != QLatin1String(kPalaverScheme))
        return std::nullopt;
    fs::path root;
    if (url.host() == QLatin1String("cache"))
        root = roots.cacheRoot;
    else if (url.host() == QLatin1String("resource"))
        root = roots.resourceRoot;
    else
        return std::nullopt;
    if (root.empty())
        return std::nullopt;
    // Decoded before the checks below, so an escaped "%2e%2e" or "%5c" is judged as the characters
    // it stands for.
    QString path = url.path(QUrl::FullyDecoded);
    if (path.isEmpty() || path.contains(QChar(0)) || path.contains(QLatin1Char('\\')))
        return std::nullopt;
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".."))
            return std::nullopt;
    std::error_code ec;
    fs::path canonicalRoot = fs::canonical(root, ec);
    if (ec)
        return std::nullopt;
    // relative_path drops the leading slash; joining an absolute path would replace the root
    // instead of extending it. With root /c, "/a/b.htm" becomes /c/a/b.htm.
    fs::path candidate = fs::weakly_canonical(canonicalRoot / fs::path(path.toStdString()).relative_path(), ec);
    if (ec || !StrictlyInside(candidate, canonicalRoot))
        return std::nullopt;
    if (!fs::is_regular_file(candidate, ec))
        return std::nullopt;
    return candidate;
}

QUrl CacheFileUrl(const fs::path& file, const fs::path& cacheRoot)
{
    std::error_code ec;
    fs::path root = fs::weakly_canonical(cacheRoot, ec);
    if (ec)
        return {};
    fs::path target = fs::weakly_canonical(file, ec);
    if (ec || !StrictlyInside(target, root))
        return {};
    QUrl url;
    url.setScheme(QString::fromLatin1(kPalaverScheme));
    url.setHost(QStringLiteral("cache"));
    url.setPath(QLatin1Char('/') + QString::fromStdString(target.lexically_relative(root).generic_string()));
    return url;
}

QUrl ResourceUrl(const QString& relative)
{
    QUrl url;
    url.setScheme(QString::fromLatin1(kPalaverScheme));
    url.setHost(QStringLiteral("resource"));
    url.setPath(QLatin1Char('/') + relative);
    return url;
}

bool IsCacheUrl(const QUrl& url)
{
    return url.scheme() == QLatin1String(kPalaverScheme) && url.host() == QLatin1String("cache");
}

// Looks at the scheme alone, whatever the host, so it is wider than what can be served. The checks
// in PalaverGuard.cpp rest on it.
bool IsPalaverUrl(const QUrl& url)
{
    return url.scheme() == QLatin1String(kPalaverScheme);
}

// Returns the first text/html part of a multipart archive, decoded, with its Content-Type value;
// nothing when the header end, the boundary or such a part is not found.
std::optional<ArchivedDocument> ExtractArchiveDocument(const QByteArray& archive)
{
    qsizetype headerEnd = archive.indexOf("\n\n");
    qsizetype crlfEnd = archive.indexOf("\r\n\r\n");
    // The earlier blank line wins, since a body may use other line ends than the headers do.
    if (crlfEnd >= 0 && (headerEnd < 0 || crlfEnd < headerEnd))
        headerEnd = crlfEnd;
    if (headerEnd < 0)
        return std::nullopt;
    QByteArray topHeaders = archive.left(headerEnd);
    // Folded header lines continue the previous one.
    topHeaders.replace("\r\n", "\n").replace("\n\t", " ").replace("\n ", " ");
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\";\\s]+)\"?"),
                                               QRegularExpression::CaseInsensitiveOption);
    auto match = boundaryRe.match(QString::fromLatin1(topHeaders));
    if (!match.hasMatch())
        return std::nullopt;
    QByteArray delimiter = "--" + match.captured(1).toLatin1();
    QList<QByteArray> parts = archive.split('\n');
    // Walk the parts between delimiter lines.
    QByteArray current;
    bool inPart = false;
    QList<QByteArray> bodies;
    for (const QByteArray& rawLine : parts) {
        QByteArray line = rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine;
        // A part is stored when the next delimiter is met, so one cut short before its delimiter
        // is left out. Text before the first delimiter and after the closing "--" one is skipped.
        if (line.startsWith(delimiter)) {
            if (inPart)
                bodies.append(current);
            current.clear();
            inPart = !line.startsWith(delimiter + "--");
            continue;
        }
        // Line ends become a single LF here, which lets the loop below find the end of a part's
        // headers by "\n\n" alone.
        if (inPart)
            current.append(line).append('\n');
    }
    for (const QByteArray& part : bodies) {
        qsizetype sep = part.indexOf("\n\n");
        if (sep < 0)
            continue;
        QByteArray headers = part.left(sep);
        QByteArray type = HeaderValue(headers, "Content-Type");
        if (!type.toLower().startsWith("text/html"))
            continue;
        QByteArray body = part.mid(sep + 2);
        QByteArray encoding = HeaderValue(headers, "Content-Transfer-Encoding").toLower();
        // Other encodings, such as 7bit or 8bit, leave the body as it came.
        if (encoding == "quoted-printable")
            body = DecodeQuotedPrintable(body);
        else if (encoding == "base64")
            body = QByteArray::fromBase64(body);
        return ArchivedDocument{type, body};
    }
    return std::nullopt;
}

// Judges by the name in the address, because it is asked when the file could not be read.
bool IsCachePageUrl(const QUrl& url)
{
    if (url.scheme() != QLatin1String(kPalaverScheme) || url.host() != QLatin1String("cache"))
        return false;
    const QString path = url.path(QUrl::FullyDecoded).toLower();
    for (const char* ending : {".htm", ".html", ".mht", ".mhtml"})
        if (path.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

QByteArray MissingOfflinePage()
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>离线页面无法打开</title></head>"
                          "<body><h3>离线页面无法打开</h3><p id=\"reason\">这个页面的离线副本没有保存下来，或已无法读取"
                          "（磁盘可能已满，或缓存文件夹不能写入）。</p>"
                          "<p>腾出磁盘空间后再次打开这个页面，会重新下载。</p></body></html>")
        .toUtf8();
}

namespace {

void ReplyText(QWebEngineUrlRequestJob* job, const QByteArray& html)
{
    auto* buffer = new QBuffer(job); // owned by the job
    buffer->setData(html);
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html;charset=utf-8", buffer);
}

} // namespace

CPalaverSchemeHandler::CPalaverSchemeHandler(SchemeRoots roots, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), m_roots(std::move(roots))
{
}

// Each path ends in one reply or one fail. The initiator is checked before the disk is touched, so
// a refused request learns nothing about which files exist.
void CPalaverSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    const QUrl url = job->requestUrl();
    if (!PalaverRequestAllowed(job->initiator())) {
        // Web content asks for the program's own files.
        emit requestRefused(url, job->initiator());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto file = ResolvePalaverUrl(url, m_roots);
    // Read through the regular-file guard: a named pipe put in a page's place since it was resolved
    // is refused, never waited on.
    const std::optional<std::string> bytes =
        file ? ReadFileStart(*file, static_cast<size_t>(kMaxServedBytes) + 1) : std::nullopt;
    if (!bytes || bytes->size() > static_cast<size_t>(kMaxServedBytes)) {
        // An offline page that is not there (a full disk kept it from being written) is said so in
        // the program's words rather than the browser engine's.
        if (IsCachePageUrl(url)) {
            // This counts as a successful reply to the engine, but requestServed is not emitted
            // for it.
            ReplyText(job, MissingOfflinePage());
            return;
        }
        // An address that resolved to no file is reported as not found; a file that resolved but
        // was unreadable or too large, as failed.
        job->fail(file ? QWebEngineUrlRequestJob::RequestFailed : QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QByteArray contentType;
    QString name = QString::fromStdString(file->filename().string()).toLower();
    if (name.endsWith(QLatin1String(".mht")) || name.endsWith(QLatin1String(".mhtml"))) {
        auto document = ExtractArchiveDocument(data);
        if (!document) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        data = document->body;
        // The part's own type is passed on whole, so a charset named in it reaches the engine with
        // the undecoded text.
        contentType = document->contentType;
    } else {
        static const QMimeDatabase mimeDb;
        contentType = mimeDb.mimeTypeForFileNameAndData(name, data).name().toLatin1();
    }
    auto* buffer = new QBuffer(job); // owned by the job
    buffer->setData(data);
    buffer->open(QIODevice::ReadOnly);
    job->reply(contentType, buffer);
    emit requestServed(url);
}

} // namespace palaver
