#pragma once
// The program's own read-only URL scheme for local pages.
//
//   palaver://cache/<path>     a file inside the cache folder (offline topic pages and pictures)
//   palaver://resource/<path>  a shipped file inside the data folder's resource/
//
// Local pages are never opened as file:// (a file:// page may read any local file by script). The
// handler serves only regular files strictly inside those two folders, and only to the program and
// its own pages (PalaverGuard.h); any other request is refused.

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlSchemeHandler>
#include <filesystem>
#include <optional>

namespace palaver {

inline constexpr char kPalaverScheme[] = "palaver";

// Registers the scheme with the browser engine; must run before the QApplication is made.
void RegisterPalaverScheme();

struct SchemeRoots
{
    std::filesystem::path cacheRoot;
    std::filesystem::path resourceRoot;
};

// The file an address names, when it is a palaver:// address of an existing regular file strictly
// inside its folder (symbolic links resolved); empty otherwise.
std::optional<std::filesystem::path> ResolvePalaverUrl(const QUrl& url, const SchemeRoots& roots);

// palaver://cache/... for a file inside the cache folder; an empty URL for any other path.
QUrl CacheFileUrl(const std::filesystem::path& file, const std::filesystem::path& cacheRoot);
// palaver://resource/<relative>.
QUrl ResourceUrl(const QString& relative);
bool IsCacheUrl(const QUrl& url);
// True for a palaver://cache/ address of a page (.htm, .html, .mht, .mhtml).
bool IsCachePageUrl(const QUrl& url);
// What a tab shows for an offline page that cannot be read (UTF-8 HTML).
QByteArray MissingOfflinePage();
bool IsPalaverUrl(const QUrl& url);

// The HTML document of a single-file web archive (MIME multipart/related), decoded, with its content
// type; empty when the archive has no HTML part.
struct ArchivedDocument
{
    QByteArray contentType;
    QByteArray body;
};
std::optional<ArchivedDocument> ExtractArchiveDocument(const QByteArray& archive);

class CPalaverSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    explicit CPalaverSchemeHandler(SchemeRoots roots, QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

signals:
    // A file was answered; a request from web content was refused (initiator: its origin).
    void requestServed(const QUrl& url);
    void requestRefused(const QUrl& url, const QUrl& initiator);

private:
    SchemeRoots m_roots;
};

} // namespace palaver
