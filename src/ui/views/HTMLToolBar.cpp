/*
 * Rotates a strip of page items and forwards link clicks to the message sink. The page's "items"
 * event fills the show list and the first, last and current indexes; from then on each timer tick
 * moves the "yes" along that list and publishes the whole list back to the page. Ticks before that
 * event do nothing, because the current index is still -1.
 */
#include "HTMLToolBar.h"

#include "MessageSink.h"
#include "Messages.h"
#include "ReportInterface.h"

#include <QJsonArray>

namespace palaver {

namespace {
constexpr int kModuleToolBarLink = 30;
}

CHTMLToolBar::CHTMLToolBar(QWebEngineProfile* profile, std::filesystem::path resourceRoot, MessageSink& sink,
                           QWidget* parent, const QString& viewFile)
    : CViewHost(viewFile, profile, std::move(resourceRoot), parent), m_sink(sink)
{
    m_timer.setInterval(kRotationMs);
    connect(&m_timer, &QTimer::timeout, this, &CHTMLToolBar::OnTimer);
    connect(this, &CViewHost::viewEvent, this, &CHTMLToolBar::OnViewEvent);
}

CHTMLToolBar::~CHTMLToolBar() = default;

bool CHTMLToolBar::Load()
{
    if (!CViewHost::Load())
        return false;
    m_timer.start();
    return true;
}

void CHTMLToolBar::OnTimer()
{
    if (elCurrent < 0 || elCurrent >= static_cast<int>(m_vecShow.size()))
        return;
    if (m_vecShow[static_cast<size_t>(elCurrent)] != "yes")
        return;
    // With five items, first 1 and last 3, the turns go 1, 2, 3, 1; items 0 and 4 keep the values
    // the page reported. If last is -1, the walk runs to the end of the list, hides the final item
    // and stays there, since later ticks find "no" at the current index.
    int next = -1;
    if (elCurrent == elLast)
        next = elFirst;
    else if (elCurrent + 1 < static_cast<int>(m_vecShow.size()))
        next = elCurrent + 1;
    m_vecShow[static_cast<size_t>(elCurrent)] = "no";
    if (next >= 0) {
        m_vecShow[static_cast<size_t>(next)] = "yes";
        elCurrent = next;
    }
    PublishShow();
}

void CHTMLToolBar::OnViewEvent(const QString& name, const QJsonObject& state)
{
    if (name == QLatin1String("items")) {
        // The file decides the items and which one starts shown; a page that loads again keeps the
        // rotation where it is.
        const QJsonArray show = state.value(QStringLiteral("show")).toArray();
        // Only the count is compared: a reloaded page with as many items gets the current state
        // back, and its own show values and indexes are ignored.
        if (!m_vecShow.empty() && static_cast<int>(m_vecShow.size()) == show.size()) {
            PublishShow();
            return;
        }
        m_vecShow.clear();
        for (const QJsonValue& value : show)
            m_vecShow.push_back(value.toString().toStdString());
        const int count = static_cast<int>(m_vecShow.size());
        // A missing, non-numeric or out-of-range index becomes -1, so the stored indexes can be
        // tested against the list without further checks.
        auto index = [count](const QJsonValue& value) {
            const int i = value.toInt(-1);
            return i >= 0 && i < count ? i : -1;
        };
        elFirst = index(state.value(QStringLiteral("first")));
        elLast = index(state.value(QStringLiteral("last")));
        elCurrent = elFirst;
        PublishShow();
        emit itemsReady();
    } else if (name == QLatin1String("click")) {
        // A button with a link opens it; any button click counts as handled.
        const QJsonValue href = state.value(QStringLiteral("href"));
        if (!href.isString() || href.toString().isEmpty())
            return;
        m_sink.Send(Message::With(WM_OPEN_URL, std::make_unique<std::string>(href.toString().toStdString())));
        ReportInterface().AddModuleCount(kModuleToolBarLink);
    }
}

void CHTMLToolBar::PublishShow()
{
    QJsonArray show;
    for (const std::string& value : m_vecShow)
        show.append(QString::fromStdString(value));
    SetValue(QStringLiteral("show"), show);
}

} // namespace palaver
