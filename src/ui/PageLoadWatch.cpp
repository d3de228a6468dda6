#include "PageLoadWatch.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace palaver {

void CPageLoadClock::Start(std::chrono::milliseconds now)
{
    m_bRunning = true;
    m_start = now;
    m_lastProgress = now;
}

void CPageLoadClock::Progress(std::chrono::milliseconds now)
{
    m_lastProgress = now;
}

bool CPageLoadClock::Overrun(std::chrono::milliseconds now) const
{
    return m_bRunning && (now - m_lastProgress >= kStallLimit || now - m_start >= kDocumentLimit);
}

namespace {

bool IsWebAddress(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

} // namespace

CPageLoadWatch::CPageLoadWatch(QWebEnginePage* page, std::function<void(const QUrl&, Failure)> failed)
    : QObject(page), m_page(page), m_failed(std::move(failed))
{
    m_clock.start();
    m_check.setInterval(500);
    connect(&m_check, &QTimer::timeout, this, &CPageLoadWatch::Check);
    connect(m_page, &QWebEnginePage::loadStarted, this, &CPageLoadWatch::OnLoadStarted);
    connect(m_page, &QWebEnginePage::loadProgress, this, &CPageLoadWatch::OnProgress);
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool bOk) {
        // A load that failed or was stopped shows what the browser engine makes of it. One that
        // arrived is watched on until its document answers: a page whose renderer is still busy
        // with what came (a compressed answer that inflated to gigabytes) is not shown either.
        if (bOk && m_load.Running()) {
            m_load.Progress(Now());
            return;
        }
        m_load.Stop();
        m_check.stop();
    });
}

void CPageLoadWatch::OnLoadStarted()
{
    ++m_nLoad;
    m_nPercent = -1;
    if (!IsWebAddress(m_page->requestedUrl())) {
        m_load.Stop();
        m_check.stop();
        return;
    }
    m_load.Start(Now());
    m_check.start();
}

void CPageLoadWatch::OnProgress(int percent)
{
    if (percent != m_nPercent)
        m_load.Progress(Now());
    m_nPercent = percent;
}

void CPageLoadWatch::Check()
{
    if (!m_load.Running()) {
        m_check.stop();
        return;
    }
    if (m_load.Overrun(Now())) {
        m_load.Stop();
        m_check.stop();
        const QUrl url = m_page->requestedUrl();
        m_page->triggerAction(QWebEnginePage::Stop);
        m_failed(url, Failure::TooSlow);
        return;
    }
    // The page's own document has been read once it is past "loading" at the tab's address (until
    // the new document is there, the one before it answers, at its own address). A page whose
    // renderer is busy does not answer at all.
    const quint64 load = m_nLoad;
    m_page->runJavaScript(QStringLiteral("[document.readyState, location.href, !document.documentElement ||"
                                         " (!!document.body && !document.body.firstElementChild &&"
                                         " !document.body.textContent.trim())]"),
                          QWebEngineScript::ApplicationWorld,
                          [self = QPointer<CPageLoadWatch>(this), load](const QVariant& answer) {
                              if (self)
                                  self->OnState(load, answer.toList());
                          });
}

void CPageLoadWatch::OnState(quint64 load, const QVariantList& state)
{
    if (load != m_nLoad || state.size() != 3 || !m_load.Running())
        return;
    if (state[0].toString() == QLatin1String("loading") || QUrl(state[1].toString()) != m_page->url())
        return;
    m_load.Stop();
    m_check.stop();
    if (state[2].toBool())
        m_failed(m_page->url(), Failure::Empty);
}

} // namespace palaver
