#pragma once
// Who may reach the program's own palaver:// addresses: the program itself (a load it starts has no
// initiator) and the program's own pages (their origin is palaver://...). Web content never may:
// a page from http, https, data, blob, about or file can neither load such an address as a
// picture, frame, script, style sheet or fetch, nor send a tab there. Otherwise any site could
// tell from a cached picture which forums and topics the user reads, or send a tab to an offline
// page, which gets the script bridge.
//
// Three checks hold the rule, each on its own: the scheme handler looks at the request's initiator
// (PalaverRequestAllowed), the browser tabs' request filter also at the page the request is made
// for (CPalaverRequestGuard), and the tabs accept a navigation to such an address only from the
// program or from one of its own pages (PalaverNavigationAllowed).

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>

namespace palaver {

// The scheme handler's rule: the initiator (the origin that started the request; empty for the
// program's own loads, "null" for an opaque origin) is none or a palaver:// origin.
bool PalaverRequestAllowed(const QUrl& initiator);

// The request filter's rule for a palaver:// request: as above, and the page it is made for (the
// top-level document; for a page load, the page itself) is a palaver:// page.
bool PalaverRequestAllowed(const QUrl& initiator, const QUrl& firstParty);

// The tabs' rule for a navigation to target: an address of another scheme always passes; a
// palaver:// one only when the program starts it (typed), when it is the tab's own history or a
// reload, or when the tab shows one of the program's own pages. A redirect leads there only when it
// is the shown page loaded again (as the engine reports a script's reload).
bool PalaverNavigationAllowed(const QUrl& target, QWebEnginePage::NavigationType type, const QUrl& shownPage);

// Blocks the palaver:// requests of a tab's page that PalaverRequestAllowed refuses.
class CPalaverRequestGuard : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

} // namespace palaver
