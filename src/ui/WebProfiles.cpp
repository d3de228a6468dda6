#include "WebProfiles.h"

#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

namespace palaver {

namespace {
CWebProfiles* g_instance = nullptr;
}

CWebProfiles::CWebProfiles(SchemeRoots roots, const std::filesystem::path& viewsStorage) : m_roots(std::move(roots))
{
    m_browser = QWebEngineProfile::defaultProfile();
    m_browserHandler = std::make_unique<CPalaverSchemeHandler>(m_roots);
    m_browser->installUrlSchemeHandler(kPalaverScheme, m_browserHandler.get());
    m_browser->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);

    m_views = std::make_unique<QWebEngineProfile>(QStringLiteral("views"));
    m_views->setPersistentStoragePath(QString::fromStdString(viewsStorage.string()));
    m_views->setCachePath(QString::fromStdString((viewsStorage / "cache").string()));
    m_views->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    m_views->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    m_views->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // The views see only the shipped resource folder.
    m_viewsHandler = std::make_unique<CPalaverSchemeHandler>(SchemeRoots{{}, m_roots.resourceRoot});
    m_views->installUrlSchemeHandler(kPalaverScheme, m_viewsHandler.get());
    g_instance = this;
}

CWebProfiles::~CWebProfiles()
{
    if (g_instance == this)
        g_instance = nullptr;
    m_browser->removeUrlSchemeHandler(m_browserHandler.get());
}

CWebProfiles* CWebProfiles::Instance()
{
    return g_instance;
}

QString WebChannelClientScript()
{
    static const QString source = [] {
        QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(file.readAll());
    }();
    return source;
}

} // namespace palaver
