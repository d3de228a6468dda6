#pragma once
// Keeps the browser's cookie store and the HTTP client's shared jar in step: a cookie the browser
// adds or removes goes into the jar; a cookie an HTTP client receives goes into the browser.
// Lives on the user-interface thread; cookies received on worker threads are handed over queued.

#include <QObject>
#include <QPointer>
#include <memory>

class QNetworkCookie;
class QWebEngineCookieStore;

namespace palaver {

class W3Share;
struct W3Cookie;

W3Cookie ToW3Cookie(const QNetworkCookie& cookie);
QNetworkCookie ToNetworkCookie(const W3Cookie& cookie);

class CCookieBridge : public QObject
{
    Q_OBJECT
public:
    CCookieBridge(QWebEngineCookieStore* store, W3Share& jar);
    ~CCookieBridge() override;

private:
    QPointer<QWebEngineCookieStore> m_store;
    W3Share& m_jar;
    std::shared_ptr<QPointer<CCookieBridge>> m_self;
};

} // namespace palaver
