#include "PageLoadWatch.h"

#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineScript>

namespace palaver {

void CPageLoadClock::Start(std::chrono::milliseconds now)
{
    m_bRunning = true;
    m_lastProgress = now;
}

void CPageLoadClock::Progress(std::chrono::milliseconds now)
{
    m_lastProgress = now;
}

bool CPageLoadClock::Silent(std::chrono::milliseconds now) const
{
    return m_bRunning && now - m_lastProgress >= kSilenceLimit;
}

namespace {

bool IsWebAddress(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// What the page's document is: [readyState, address, size, empty]. Its size counts its elements and
// its characters (a text that grows inside one element grows the count too). It is empty when it
// holds no element but those every document has (html, head, body) and no character but white space;
// a page that fills itself has at least its script.
constexpr const char* kDocumentStateScript = R"JS(
(function () {
  var root = document.documentElement;
  var text = root ? root.textContent : '';
  var elements = document.getElementsByTagName('*').length;
  return [document.readyState, location.href, elements + text.length, elements <= 3 && !/\S/.test(text)];
})()
)JS";

} // namespace

CPageLoadWatch::CPageLoadWatch(QWebEnginePage* page, std::function<void(const QUrl&, Ending)> ended)
    : QObject(page), m_page(page), m_ended(std::move(ended))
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
        if (!bOk) {
            Finish();
            return;
        }
        if (m_phase == Phase::Arriving)
            m_load.Progress(Now());
    });
}

void CPageLoadWatch::OnLoadStarted()
{
    ++m_nLoad;
    m_nPercent = -1;
    m_nSize = -1;
    m_bHolds = false;
    if (!IsWebAddress(m_page->requestedUrl())) {
        Finish();
        return;
    }
    m_phase = Phase::Arriving;
    m_load.Start(Now());
    m_check.start();
}

void CPageLoadWatch::OnProgress(int percent)
{
    if (percent != m_nPercent && m_phase == Phase::Arriving)
        m_load.Progress(Now());
    m_nPercent = percent;
}

void CPageLoadWatch::Check()
{
    switch (m_phase) {
    case Phase::Idle:
        m_check.stop();
        return;
    case Phase::Arriving:
        if (m_load.Silent(Now())) {
            End(m_bHolds ? Ending::Stalled : Ending::TooSlow);
            return;
        }
        break;
    case Phase::Settling:
        if (Now() - m_settleStart >= kEmptyGrace) {
            if (m_bHolds)
                Finish();
            else
                End(Ending::Empty);
            return;
        }
        break;
    }
    // A page whose renderer is busy does not answer at all.
    const quint64 load = m_nLoad;
    m_page->runJavaScript(QString::fromLatin1(kDocumentStateScript), QWebEngineScript::ApplicationWorld,
                          [self = QPointer<CPageLoadWatch>(this), load](const QVariant& answer) {
                              if (self)
                                  self->OnState(load, answer.toList());
                          });
}

void CPageLoadWatch::OnState(quint64 load, const QVariantList& state)
{
    if (load != m_nLoad || state.size() != 4 || m_phase == Phase::Idle)
        return;
    // Until the new document is there, the one before it answers, at its own address.
    if (QUrl(state[1].toString()) != m_page->url())
        return;
    const DocumentState document{state[0].toString() == QLatin1String("loading"), state[2].toLongLong(),
                                 state[3].toBool()};
    if (m_phase == Phase::Arriving)
        Arrived(document);
    else
        Settled(document);
}

void CPageLoadWatch::Arrived(const DocumentState& document)
{
    // More of the document arrived: a document seen for the first time, or one grown past what it
    // held before (one that a script made smaller has to grow back first).
    if (document.nSize > m_nSize) {
        m_load.Progress(Now());
        m_nSize = document.nSize;
    }
    m_bHolds = !document.bEmpty;
    if (document.bLoading)
        return;
    // The page's own document has been read.
    m_load.Stop();
    if (m_bHolds) {
        Finish();
        return;
    }
    m_phase = Phase::Settling;
    m_settleStart = Now();
}

void CPageLoadWatch::Settled(const DocumentState& document)
{
    m_bHolds = !document.bEmpty;
    if (m_bHolds)
        Finish();
}

void CPageLoadWatch::Finish()
{
    m_phase = Phase::Idle;
    m_load.Stop();
    m_check.stop();
}

void CPageLoadWatch::End(Ending ending)
{
    // A document that did not come is named by the address asked for; one that came, by its own.
    const QUrl url = ending == Ending::TooSlow ? m_page->requestedUrl() : m_page->url();
    const bool bLoading = m_phase == Phase::Arriving;
    Finish();
    if (bLoading)
        m_page->triggerAction(QWebEnginePage::Stop);
    m_ended(url, ending);
}

} // namespace palaver
