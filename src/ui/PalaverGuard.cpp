#include "PalaverGuard.h"

#include "PalaverScheme.h"

#include <QWebEngineUrlRequestInfo>

namespace palaver {

bool PalaverRequestAllowed(const QUrl& initiator)
{
    return initiator.isEmpty() || IsPalaverUrl(initiator);
}

bool PalaverRequestAllowed(const QUrl& initiator, const QUrl& firstParty)
{
    return PalaverRequestAllowed(initiator) && IsPalaverUrl(firstParty);
}

bool PalaverNavigationAllowed(const QUrl& target, QWebEnginePage::NavigationType type, const QUrl& shownPage)
{
    if (!IsPalaverUrl(target))
        return true;
    switch (type) {
    case QWebEnginePage::NavigationTypeTyped:
    case QWebEnginePage::NavigationTypeBackForward:
    case QWebEnginePage::NavigationTypeReload:
        return true;
    case QWebEnginePage::NavigationTypeRedirect:
        // The engine reports a page's own location.reload() as a redirect: the shown page loaded
        // again goes nowhere new.
        return target == shownPage;
    default:
        return IsPalaverUrl(shownPage);
    }
}

void CPalaverRequestGuard::interceptRequest(QWebEngineUrlRequestInfo& info)
{
    if (!IsPalaverUrl(info.requestUrl()))
        return;
    // The page of the tab itself is its own first party: where the tab may go was decided before
    // its request (a web page cannot send it to the program's pages), and the engine names the page
    // being left as the first party when the user goes back from a web page to an offline one.
    const bool bTabsPage = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    if (!PalaverRequestAllowed(info.initiator(), bTabsPage ? info.requestUrl() : info.firstPartyUrl()))
        info.block(true);
}

} // namespace palaver
