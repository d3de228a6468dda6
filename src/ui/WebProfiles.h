#pragma once
// The two browser-engine profiles of the program: the browser tabs' profile (the engine's default
// one) and the "views" profile on which the program's own HTML views run, apart from the tabs. Both
// serve the palaver:// scheme (the views only their resource folder). While the object lives, the
// tool tips of every web view show as plain text (CWebToolTips).
//
// One object is made at start-up after the QApplication and destroyed before it; Instance() reaches
// it. Tests make their own with their own folders.

#include "PalaverScheme.h"

#include <QString>
#include <memory>

class QWebEngineProfile;

namespace palaver {

class CWebToolTips;

class CWebProfiles
{
public:
    CWebProfiles(SchemeRoots roots, const std::filesystem::path& viewsStorage);
    ~CWebProfiles();
    CWebProfiles(const CWebProfiles&) = delete;
    CWebProfiles& operator=(const CWebProfiles&) = delete;

    QWebEngineProfile* Browser() const { return m_browser; }
    QWebEngineProfile* Views() const { return m_views.get(); }
    const SchemeRoots& Roots() const { return m_roots; }
    // The palaver:// handler of the browser tabs' profile.
    CPalaverSchemeHandler* BrowserSchemeHandler() const { return m_browserHandler.get(); }

    // The live object, or null outside its lifetime.
    static CWebProfiles* Instance();

private:
    SchemeRoots m_roots;
    QWebEngineProfile* m_browser = nullptr; // the engine's default profile, not owned
    std::unique_ptr<QWebEngineProfile> m_views;
    std::unique_ptr<CPalaverSchemeHandler> m_browserHandler;
    std::unique_ptr<CPalaverSchemeHandler> m_viewsHandler;
    std::unique_ptr<CWebToolTips> m_toolTips;
};

// The engine's web-channel client script (defines QWebChannel).
QString WebChannelClientScript();

} // namespace palaver
