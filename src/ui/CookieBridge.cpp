/*
 * Copies cookies both ways between Qt WebEngine's cookie store and the shared jar, converting
 * between the two cookie types on the way. Store signals write straight into the jar. The jar's
 * listener takes the other direction: it converts the cookie where it is called and queues the
 * store write to the bridge's own thread. The constructor connects both directions before it asks
 * the store for its existing cookies, and the destructor takes the listener off the jar.
 */
#include "CookieBridge.h"

#include "W3Share.h"

#include <QDateTime>
#include <QMetaObject>
#include <QNetworkCookie>
#include <QUrl>
#include <QWebEngineCookieStore>

namespace palaver {

W3Cookie ToW3Cookie(const QNetworkCookie& cookie)
{
    W3Cookie out;
    out.strName = cookie.name().toStdString();
    out.strValue = cookie.value().toStdString();
    QString domain = cookie.domain();
    // A leading dot marks a cookie that also applies to subdomains. The jar keeps that as a flag
    // and stores the domain without the dot; ToNetworkCookie puts the dot back, so the two
    // conversions must change together.
    out.bHostOnly = !domain.startsWith(QLatin1Char('.'));
    if (!out.bHostOnly)
        domain.remove(0, 1);
    out.strDomain = domain.toStdString();
    out.strPath = cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString();
    out.bSecure = cookie.isSecure();
    out.bHttpOnly = cookie.isHttpOnly();
    // 0 stands for a session cookie. ToNetworkCookie sets an expiry date only for values above 0,
    // so such a cookie stays a session cookie on the way back.
    out.nExpires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
    return out;
}

QNetworkCookie ToNetworkCookie(const W3Cookie& cookie)
{
    QNetworkCookie out(QByteArray::fromStdString(cookie.strName), QByteArray::fromStdString(cookie.strValue));
    QString domain = QString::fromStdString(cookie.strDomain);
    out.setDomain(cookie.bHostOnly ? domain : QLatin1Char('.') + domain);
    out.setPath(QString::fromStdString(cookie.strPath));
    out.setSecure(cookie.bSecure);
    out.setHttpOnly(cookie.bHttpOnly);
    if (cookie.nExpires > 0)
        out.setExpirationDate(QDateTime::fromSecsSinceEpoch(cookie.nExpires));
    return out;
}

CCookieBridge::CCookieBridge(QWebEngineCookieStore* store, W3Share& jar) : m_store(store), m_jar(jar)
{
    m_self = std::make_shared<QPointer<CCookieBridge>>(this);
    connect(store, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& cookie) { m_jar.AddCookie(ToW3Cookie(cookie)); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
        W3Cookie c = ToW3Cookie(cookie);
        m_jar.RemoveCookie(c.strName, c.strDomain, c.strPath);
    });
    // The listener holds only a weak reference, so the copy kept by the jar does not prolong the
    // life of m_self; once the destructor has reset it, lock() yields null and the cookie is
    // dropped.
    std::weak_ptr<QPointer<CCookieBridge>> weak = m_self;
    m_jar.SetCookieListener([weak](const std::string& url, const W3Cookie& cookie) {
        auto self = weak.lock();
        if (!self || !*self)
            return;
        QPointer<CCookieBridge> target = *self;
        QUrl origin(QString::fromStdString(url));
        QNetworkCookie value = ToNetworkCookie(cookie);
        QMetaObject::invokeMethod(
            target.data(),
            [target, origin, value] {
                // Checked again here because the queued call runs later, when the bridge or the
                // store may be gone.
                if (target && target->m_store)
                    target->m_store->setCookie(value, origin);
            },
            Qt::QueuedConnection);
    });
    // Comes after the connections because the stored cookies are reported through cookieAdded,
    // which fills the jar.
    store->loadAllCookies();
}

CCookieBridge::~CCookieBridge()
{
    m_jar.SetCookieListener({});
    m_self.reset();
}

} // namespace palaver
