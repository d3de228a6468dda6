#include "WebProfiles.h"

#include "Environment.h"
#include "WebToolTips.h"

#include <QFile>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <string>

namespace palaver {

namespace {
CWebProfiles* g_instance = nullptr;

// Whether the machine shows a graphics device the OpenGL driver could use (a DRI render node, or the
// vendor driver's control device). Without one, OpenGL is a software rasterizer.
bool HasGraphicsDevice()
{
    std::error_code ec;
    if (std::filesystem::exists("/dev/nvidiactl", ec))
        return true;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
        if (entry.path().filename().string().rfind("renderD", 0) == 0)
            return true;
    return false;
}

// With the engine's GPU use switched off (or no graphics device to use) its pages are composited in
// software and arrive as images; the web views then draw them with Qt Quick's software renderer
// instead of an OpenGL context each, whose set-up in a software OpenGL held up the start by a good
// part of a second with the main window's views. Chosen before the first web view is made; a
// QT_QUICK_BACKEND the caller set stays in charge.
void ChooseViewDrawing()
{
    if (std::getenv("QT_QUICK_BACKEND"))
        return;
    const bool gpuOff = EnvText("QTWEBENGINE_CHROMIUM_FLAGS").find("--disable-gpu") != std::string::npos;
    if (gpuOff || !HasGraphicsDevice())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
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
    m_toolTips = std::make_unique<CWebToolTips>();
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
