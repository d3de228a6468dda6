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
    if (IsPalaverUrl(info.requestUrl()) && !PalaverRequestAllowed(info.initiator(), info.firstPartyUrl()))
        info.block(true);
}

} // namespace palaver
