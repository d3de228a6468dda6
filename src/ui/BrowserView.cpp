#include "BrowserView.h"

#include "AsciiText.h"
#include "Charset.h"
#include "ContentProcess.h"
#include "HtmlControl.h"
#include "MessageSink.h"
#include "Messages.h"
#include "PageLoadWatch.h"
#include "PalaverGuard.h"
#include "PalaverScheme.h"
#include "WebProfiles.h"

#include <QAction>
#include <QCloseEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace palaver {

namespace {

// The script world of remote pages' form reporter: the page's own scripts cannot reach it.
constexpr quint32 kReporterWorld = QWebEngineScript::ApplicationWorld;

// What the failure page says of a page that did not come in time: the words of a topic's transfer
// that ran out of time.
constexpr const char* kTooSlowStatus = "Timeout was reached";

// Creates the page's channel client: in offline pages (main world) it publishes the script object
// as window.external and fires "palaverbridgeready"; in every page it reports the form data of a
// POST before the form is sent.
QString BridgeScript(bool bMainWorld)
{
    QString source = QStringLiteral(R"JS(
(function () {
  var offline = location.protocol === 'palaver:' && location.host === 'cache';
  if (!offline && %1) {
    // A remote page's own world never keeps a channel transport left from an offline page.
    try { if (typeof qt !== 'undefined') delete window.qt; } catch (e) {}
    return;
  }
  if (offline !== %1) return;
  // Once per page: the view hands the script to an offline page again once it has loaded.
  if (window.palaverBridgeStarted) return;
  Object.defineProperty(window, 'palaverBridgeStarted', { value: true });
  %2
  // The channel answers a round trip after the page starts: a form sent before that (a quick
  // click on a busy machine, a page that sends its form as it loads) waits for it, so that its data
  // is still reported.
  var reporter = null;
  var ready = false;
  var waiting = [];
  var start = function (transport) {
    new QWebChannel(transport, function (channel) {
      reporter = channel.objects.palaverForm || null;
      ready = true;
      if (offline && channel.objects.external) {
        window.external = channel.objects.external;
        window.dispatchEvent(new Event('palaverbridgeready'));
      }
      var sends = waiting;
      waiting = [];
      sends.forEach(function (send) { send(); });
    });
  };
  if (offline && !(typeof qt === 'object' && qt && qt.webChannelTransport)) {
    // An offline page that starts before it is the page its tab holds (its tab came from a web
    // page) is handed its transport once it is, and handed one again when its tab, about to leave
    // it, stays: the page's one channel talks through the transport handed last.
    var handed = null;
    var relay = { send: function (message) { if (handed) handed.send(message); } };
    var take = function (transport) {
      if (!transport || transport === relay || transport === handed) return;
      var first = !handed;
      handed = transport;
      if (first) setTimeout(function () { start(relay); }, 0);
    };
    var holder = typeof qt === 'object' && qt ? qt : {};
    Object.defineProperty(holder, 'webChannelTransport', { enumerable: true, get: function () { return relay; }, set: take });
    window.qt = holder;
  } else {
    if (typeof qt === 'undefined' || !qt || !qt.webChannelTransport) return;
    start(qt.webChannelTransport);
  }
  window.addEventListener('submit', function (event) {
    var form = event.target;
    if ((ready && !reporter) || event.defaultPrevented || !(form instanceof HTMLFormElement)) return;
    if ((form.getAttribute('method') || '').toLowerCase() !== 'post') return;
    var submitter = event.submitter;
    var data = new FormData(form);
    if (submitter && submitter.name) data.append(submitter.name, submitter.value);
    // The fields as they are; the body is encoded in the charset the form is sent in.
    var fields = [];
    data.forEach(function (value, name) { fields.push([name, typeof value === 'string' ? value : (value.name || '')]); });
    var charset = (form.acceptCharset || '').split(/[\s,]+/).filter(Boolean)[0] || document.characterSet;
    event.preventDefault();
    var submit = function () {
      if (submitter && submitter.name) {
        var extra = document.createElement('input');
        extra.type = 'hidden';
        extra.name = submitter.name;
        extra.value = submitter.value;
        form.appendChild(extra);
      }
      HTMLFormElement.prototype.submit.call(form);
    };
    var sent = false;
    var send = function () {
      if (sent) return;
      sent = true;
      if (reporter)
        reporter.reportFormPost(form.action, JSON.stringify(fields), charset, submit);
      else
        submit();
    };
    if (ready) {
      send();
    } else {
      // A channel that never answers does not keep the form from being sent.
      waiting.push(send);
      setTimeout(send, 5000);
    }
  }, false);
})();
)JS");
    return source.arg(bMainWorld ? QStringLiteral("true") : QStringLiteral("false"), WebChannelClientScript());
}

const QString& OfflineBridgeScript()
{
    static const QString script = BridgeScript(true);
    return script;
}

} // namespace

class CBrowserPage : public QWebEnginePage
{
public:
    CBrowserPage(QWebEngineProfile* profile, CBrowserView* view) : QWebEnginePage(profile), m_owner(view)
    {
        setUrlRequestInterceptor(&m_guard);
    }
    ~CBrowserPage() override { setUrlRequestInterceptor(nullptr); }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        // A web page never sends the tab (or one of its frames) to the program's own pages, also
        // while the tab is on its way to one of them; what is refused here is not reported.
        const QUrl held = m_owner->HoldsPage(IsPalaverUrl) ? this->url() : QUrl();
        if (!PalaverNavigationAllowed(url, type, held))
            return false;
        return m_owner->OnBeforeNavigate(url, type == NavigationTypeFormSubmitted, isMainFrame);
    }

private:
    CBrowserView* m_owner;
    CPalaverRequestGuard m_guard;
};

void CFormReporter::reportFormPost(const QString& action, const QString& fieldsJson, const QString& charset)
{
    std::vector<std::pair<QString, QString>> fields;
    const QJsonArray array = QJsonDocument::fromJson(fieldsJson.toUtf8()).array();
    for (const QJsonValue& entry : array) {
        const QJsonArray pair = entry.toArray();
        fields.emplace_back(pair.at(0).toString(), pair.at(1).toString());
    }
    m_pending = Pending{QUrl(action), EncodeFormBody(fields, charset.toStdString()), charset.toStdString()};
}

std::optional<CFormReporter::Pending> CFormReporter::Take(const QUrl& url)
{
    if (!m_pending)
        return std::nullopt;
    Pending pending = std::move(*m_pending);
    m_pending.reset();
    if (pending.action.adjusted(QUrl::RemoveFragment) != url.adjusted(QUrl::RemoveFragment))
        return std::nullopt;
    return pending;
}

namespace {

enum class FormCharset { Utf8, Gbk, Latin1 };

FormCharset FormCharsetOf(const std::string& name)
{
    const std::string lower = ToLower(name);
    for (const char* gbk : {"gbk", "gb2312", "gb18030", "x-gbk", "cp936", "windows-936", "csgb2312", "chinese"})
        if (lower == gbk)
            return FormCharset::Gbk;
    for (const char* latin : {"iso-8859-1", "latin1", "windows-1252", "us-ascii", "ascii", "l1", "cp1252"})
        if (lower == latin)
            return FormCharset::Latin1;
    return FormCharset::Utf8;
}

// One character in the form's charset; a character the charset lacks is sent as "&#N;".
std::string EncodeFormChar(char32_t code, FormCharset charset)
{
    const QString text = QString::fromUcs4(&code, 1);
    const std::string utf8 = text.toStdString();
    if (charset == FormCharset::Utf8)
        return utf8;
    if (charset == FormCharset::Latin1 && code < 0x100)
        return std::string(1, static_cast<char>(code));
    if (charset == FormCharset::Gbk)
        return Utf8ToGbkWithReferences(utf8);
    return "&#" + std::to_string(static_cast<uint32_t>(code)) + ";";
}

void AppendFormComponent(std::string& body, const QString& text, FormCharset charset)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (char32_t code : text.toUcs4()) {
        for (unsigned char byte : EncodeFormChar(code, charset)) {
            if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                byte == '*' || byte == '-' || byte == '.' || byte == '_') {
                body += static_cast<char>(byte);
            } else if (byte == ' ') {
                body += '+';
            } else {
                body += '%';
                body += kHex[byte >> 4];
                body += kHex[byte & 0x0F];
            }
        }
    }
}

} // namespace

std::string EncodeFormBody(const std::vector<std::pair<QString, QString>>& fields, const std::string& charset)
{
    const FormCharset target = FormCharsetOf(charset);
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        AppendFormComponent(body, name, target);
        body += '=';
        AppendFormComponent(body, value, target);
    }
    return body;
}

CBrowserView::CBrowserView(MessageSink* pSink, QWebEngineProfile* profile, QWidget* parent)
    : QWidget(parent), m_pSink(pSink)
{
    pHtmlControl = std::make_unique<CHtmlControl>();
    m_formReporter = std::make_unique<CFormReporter>();
    m_offlineChannel = std::make_unique<QWebChannel>();
    m_offlineChannel->registerObject(QStringLiteral("external"), pHtmlControl.get());
    m_offlineChannel->registerObject(QStringLiteral("palaverForm"), m_formReporter.get());
    m_remoteChannel = std::make_unique<QWebChannel>();
    m_remoteChannel->registerObject(QStringLiteral("palaverForm"), m_formReporter.get());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_notice = new QLabel(this);
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setContentsMargins(6, 3, 6, 3);
    m_notice->setAutoFillBackground(true);
    m_notice->setBackgroundRole(QPalette::ToolTipBase);
    m_notice->setForegroundRole(QPalette::ToolTipText);
    m_notice->hide();
    layout->addWidget(m_notice);
    m_view = new QWebEngineView(this);
    layout->addWidget(m_view);
    m_page = std::make_unique<CBrowserPage>(profile, this);
    m_view->setPage(m_page.get());
    m_page->setWebChannel(m_remoteChannel.get(), kReporterWorld);

    for (bool mainWorld : {true, false}) {
        QWebEngineScript script;
        script.setName(mainWorld ? QStringLiteral("palaver-bridge") : QStringLiteral("palaver-form"));
        script.setInjectionPoint(QWebEngineScript::DocumentCreation);
        script.setWorldId(mainWorld ? quint32(QWebEngineScript::MainWorld) : kReporterWorld);
        script.setRunsOnSubFrames(false);
        script.setSourceCode(BridgeScript(mainWorld));
        m_page->scripts().insert(script);
    }

    // A web page that stops coming keeps what came of it, with a word on why it is not whole; one of
    // which nothing came, or that came empty, ends with the program's failure page.
    new CPageLoadWatch(m_page.get(), [this](const QUrl& url, CPageLoadWatch::Ending ending) {
        switch (ending) {
        case CPageLoadWatch::Ending::Stalled:
            ShowLoadStopped();
            break;
        case CPageLoadWatch::Ending::Empty:
            ShowLoadFailure(url, std::string(kEmptyAnswerStatus));
            break;
        case CPageLoadWatch::Ending::TooSlow:
            ShowLoadFailure(url, kTooSlowStatus);
            break;
        }
    }); // owned by the page
    connect(m_page.get(), &QWebEnginePage::loadStarted, this, [this] { m_notice->hide(); });

    pHtmlControl->SetTab(nullptr, [this] { return HoldsPage(IsCacheUrl); });
    if (auto* profiles = CWebProfiles::Instance())
        pHtmlControl->SetCacheRoot(profiles->Roots().cacheRoot);

    // Each of these may follow the moment a new page became the tab's: the script object goes to an
    // offline page as soon as it is seen there.
    connect(m_page.get(), &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        UpdateChannel();
        ReportText(WM_BROWSER_TITLECHANGE, title);
    });
    connect(m_page.get(), &QWebEnginePage::urlChanged, this, [this] { UpdateChannel(); });
    connect(m_page.get(), &QWebEnginePage::loadProgress, this, [this] { UpdateChannel(); });
    connect(m_page.get(), &QWebEnginePage::loadFinished, this, [this](bool bOk) {
        if (!m_page->isLoading())
            m_bLeaving = false;
        UpdateChannel();
        StartOfflineBridge();
        // The navigation is complete once its page is in the tab and loaded; a load that failed or
        // was stopped completes none.
        if (bOk)
            ReportText(WM_BROWSER_NAVIGATECOMPLETE, Url().toString());
        ReportText(WM_BROWSER_DOCUMENTCOMPLETE, Url().toString());
        FocusPage();
    });
    connect(m_page.get(), &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // No window is opened; the main window decides where the address goes. A web page asking
        // for one of the program's own pages is not heard, also while the tab is on its way to one
        // or is still loading it: what the page left asked for last may come after the tab took
        // its new page.
        if (IsPalaverUrl(request.requestedUrl()) && (!HoldsPage(IsPalaverUrl) || m_page->isLoading()))
            return;
        ReportText(WM_BROWSER_NEWWINDOW, request.requestedUrl().toString());
    });
    connect(m_page->action(QWebEnginePage::Back), &QAction::changed, this,
            [this] { bCanGoBack = m_page->action(QWebEnginePage::Back)->isEnabled(); });
    connect(m_page->action(QWebEnginePage::Forward), &QAction::changed, this,
            [this] { bCanGoForward = m_page->action(QWebEnginePage::Forward)->isEnabled(); });
    setFocusProxy(m_view);
}

CBrowserView::~CBrowserView()
{
    // What the page does while it goes (a load it ends, a navigation it still asks about) reaches
    // no one; it goes before the channels and the objects it publishes.
    Detach();
    disconnect(m_page.get(), nullptr, this, nullptr);
    m_page.reset();
}

void CBrowserView::closeEvent(QCloseEvent* event)
{
    Detach();
    if (m_page)
        m_page->triggerAction(QWebEnginePage::Stop);
    QWidget::closeEvent(event);
}

void CBrowserView::Detach()
{
    m_bClosed = true;
    m_pSink = nullptr;
    pHtmlControl->pContentProcess = nullptr;
    pHtmlControl->SetTab(nullptr, [this] { return HoldsPage(IsCacheUrl); });
}

void CBrowserView::SetTabIndexSource(std::function<int()> tabIndex)
{
    pHtmlControl->SetTab(std::move(tabIndex), [this] { return HoldsPage(IsCacheUrl); });
}

void CBrowserView::Navigate(const QUrl& url)
{
    LeaveFor(url);
    m_view->setUrl(url);
}

bool CBrowserView::HoldsPage(bool (*kind)(const QUrl&)) const
{
    // The address shown is already the one a navigation of the program goes to; the current entry of
    // the history is already the one going back or forward goes to. While a navigation is under way
    // one of them names the page it brings, so both name the kind only when the page held is of it.
    if (!m_page || m_page->history()->count() == 0)
        return false;
    return kind(m_page->url()) && kind(m_page->history()->currentItem().url());
}

void CBrowserView::LeaveFor(const QUrl& url)
{
    // The channel goes to its world before the navigation starts: the page that comes in a new
    // renderer is given the world the channel was in when that renderer's frame was made. The
    // script object goes with it only from an offline page or a tab that holds nothing yet; from a
    // web page it comes once the offline page is the tab's (UpdateChannel), as until then the web
    // page still shown would be given it too.
    if (!IsCacheUrl(url)) {
        m_bLeaving = true;
        UseOfflineChannel(false);
    } else if (!m_bLeaving && (m_page->history()->count() == 0 || HoldsPage(IsCacheUrl))) {
        UseOfflineChannel(true);
    }
}

void CBrowserView::UpdateChannel()
{
    if (!m_bLeaving && HoldsPage(IsCacheUrl))
        UseOfflineChannel(true);
}

void CBrowserView::StartOfflineBridge()
{
    // The engine does not run the document-start scripts in every page: in a tab that came to its
    // offline pages from a web page, the offline pages after the first one were left without them,
    // so without the script object. An offline page the tab holds is given the script again once
    // it has loaded; in a page that ran it already it does nothing.
    if (m_page && !m_bLeaving && HoldsPage(IsCacheUrl))
        m_page->runJavaScript(OfflineBridgeScript(), QWebEngineScript::MainWorld);
}

void CBrowserView::UseOfflineChannel(bool bOffline)
{
    // Only pages from the cache get the script object; others get the reporter's world alone.
    if (!m_page)
        return;
    if (bOffline)
        m_page->setWebChannel(m_offlineChannel.get(), QWebEngineScript::MainWorld);
    else
        m_page->setWebChannel(m_remoteChannel.get(), kReporterWorld);
}

void CBrowserView::ShowLoadFailure(const QUrl& url, const std::string& strStatus)
{
    if (m_bClosed || !m_page)
        return;
    // The failure page of a topic that failed the same way, at the address it failed on.
    const std::string page = NetworkErrorPage(strStatus);
    m_page->setContent(QByteArray::fromStdString(page), QStringLiteral("text/html;charset=GBK"), url);
}

void CBrowserView::ShowLoadStopped()
{
    if (m_bClosed)
        return;
    m_notice->setText(QStringLiteral("这个页面没有载入完：论坛 %1 秒没有再发送内容，已停止载入。下面是已经收到的部分。")
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(CPageLoadClock::kSilenceLimit).count()));
    m_notice->show();
}

QString CBrowserView::LoadNotice() const
{
    return m_notice->isVisibleTo(this) ? m_notice->text() : QString();
}

QUrl CBrowserView::Url() const
{
    return m_page ? m_page->url() : QUrl();
}

QString CBrowserView::Title() const
{
    return m_page ? m_page->title() : QString();
}

QWebEnginePage* CBrowserView::Page() const
{
    return m_page.get();
}

void CBrowserView::FocusPage()
{
    if (m_view && isVisible())
        m_view->setFocus();
}

void CBrowserView::ReportText(uint32_t id, const QString& text)
{
    if (!m_pSink)
        return;
    m_pSink->Send(Message::With(id, std::make_unique<std::string>(text.toStdString()), reinterpret_cast<intptr_t>(this)));
}

bool CBrowserView::OnBeforeNavigate(const QUrl& url, bool bFormSubmitted, bool bMainFrame)
{
    if (m_bClosed)
        return false;
    auto record = std::make_unique<NavigationRecord>();
    record->url = url.toString().toStdString();
    if (bFormSubmitted) {
        if (auto pending = m_formReporter->Take(url)) {
            record->hasPostData = true;
            record->postData = std::move(pending->body);
            record->charset = std::move(pending->charset);
        }
    }
    intptr_t cancel = 0;
    if (m_pSink)
        cancel = m_pSink->Send(Message::With(WM_BROWSER_BEFORENAVIGATE, std::move(record), reinterpret_cast<intptr_t>(this)));
    if (cancel)
        return false;
    if (bMainFrame)
        LeaveFor(url);
    return true;
}

} // namespace palaver
