#include "WebProfiles.h"

#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <cstdlib>
#include <string_view>

namespace palaver {

namespace {
CWebProfiles* g_instance = nullptr;

// With the engine's GPU use switched off its pages are composited in software and arrive as images;
// the web views then draw them with Qt Quick's software renderer instead of an OpenGL context each
// (without a graphics card that is a software OpenGL, whose set-up per view held up the start).
// Read when the first web view is made; a caller's own QT_QUICK_BACKEND stays.
void ChooseViewDrawing()
{
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags && std::string_view(flags).find("--disable-gpu") != std::string_view::npos)
        setenv("QT_QUICK_BACKEND", "software", 0);
}
} // namespace

CWebProfiles::CWebProfiles(SchemeRoots roots, const std::filesystem::path& viewsStorage) : m_roots(std::move(roots))
{
    ChooseViewDrawing();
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
