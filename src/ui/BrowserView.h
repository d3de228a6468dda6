#pragma once
// The content of one browser tab: an embedded browser that gives offline pages their script object
// and reports every navigation event to the main window as its message:
//
//   before a navigation  WM_BROWSER_BEFORENAVIGATE  payload NavigationRecord; a non-zero answer cancels
//   navigation complete  WM_BROWSER_NAVIGATECOMPLETE  (its page is the tab's and has loaded)
//   page loaded          WM_BROWSER_DOCUMENTCOMPLETE  (then the page takes the keyboard focus)
//   title changed        WM_BROWSER_TITLECHANGE
//   new window wanted    WM_BROWSER_NEWWINDOW        (no window opens; the main window opens a tab)
//
// wParam is the view; the text (address or title) is the message's std::string payload. The form
// data of a POST, which the engine does not hand over, is reported by a small script the view
// injects into every page, in a script world of its own for remote pages, and sent on as the form
// sends it (url-encoded in the page's charset). The script object reaches a page only while the
// page the tab holds is an offline one, never while a web page is still shown there, and a remote
// page's own world never keeps the channel transport of an offline page shown before it.
//
// A web page that stops coming while it loads (PageLoadWatch.h) is stopped with what came of it
// shown, and a word above it says why it is not whole, until the tab loads again.
//
// A view that is closed (a tab that leaves the strip: it is deleted later, perhaps after the window
// that showed it) or destroyed reports nothing more, its page stops and starts no navigation, and
// its script object no longer reaches the window's page records.

#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWebEnginePage;

namespace palaver {

class CHtmlControl;
class CFormReporter;
class CBrowserPage;
class MessageSink;

class CBrowserView : public QWidget
{
    Q_OBJECT
public:
    CBrowserView(MessageSink* pSink, QWebEngineProfile* profile, QWidget* parent = nullptr);
    ~CBrowserView() override;

    void Navigate(const QUrl& url);
    // The address shown: from the moment the program asks for a page, the one it goes to.
    QUrl Url() const;
    // True when the page the tab holds (not one a navigation under way is bringing) is of the kind,
    // e.g. IsCacheUrl.
    bool HoldsPage(bool (*kind)(const QUrl&)) const;
    QString Title() const;
    QWebEngineView* WebView() const { return m_view; }
    QWebEnginePage* Page() const;
    // Tells the script object which tab it belongs to.
    void SetTabIndexSource(std::function<int()> tabIndex);
    CHtmlControl* HtmlControl() const { return pHtmlControl.get(); }
    // The word shown above the page on why it is not whole (a load stopped because nothing more
    // came); empty when none is shown.
    QString LoadNotice() const;
    void FocusPage();

    bool bCanGoBack = false;
    bool bCanGoForward = false;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    friend class CBrowserPage;
    // Cuts the view off from the window that showed it.
    void Detach();
    bool OnBeforeNavigate(const QUrl& url, bool bFormSubmitted, bool bMainFrame);
    // A navigation of the tab to this address starts.
    void LeaveFor(const QUrl& url);
    void UpdateChannel();
    void StartOfflineBridge();
    void UseOfflineChannel(bool bOffline);
    void ReportText(uint32_t id, const QString& text);
    // Nothing of the page at url came in time, or it came empty: the tab shows the program's failure
    // page for that status.
    void ShowLoadFailure(const QUrl& url, const std::string& strStatus);
    // The load was stopped with part of the page shown: a word above the page says so, until the
    // tab loads again.
    void ShowLoadStopped();

    MessageSink* m_pSink; // the window's; null once the view is closed
    bool m_bClosed = false;
    bool m_bLeaving = false; // a navigation to a page that is not offline is under way
    std::unique_ptr<CHtmlControl> pHtmlControl;
    std::unique_ptr<CFormReporter> m_formReporter;
    std::unique_ptr<QWebChannel> m_offlineChannel;
    std::unique_ptr<QWebChannel> m_remoteChannel;
    QLabel* m_notice = nullptr;       // child widget
    QWebEngineView* m_view = nullptr; // child widget
    std::unique_ptr<CBrowserPage> m_page; // goes first, before the channels it publishes
};

// Receives the fields of a POST form from the injected script, just before the form is sent, and
// encodes them as the form sends them: url-encoded bytes of the form's charset.
class CFormReporter : public QObject
{
    Q_OBJECT
public:
    // fieldsJson: [[name, value], ...]; charset: the one the form is sent in.
    Q_INVOKABLE void reportFormPost(const QString& action, const QString& fieldsJson, const QString& charset);

    struct Pending
    {
        QUrl action;
        std::string body;
        std::string charset;
    };
    // The pending form data for a navigation to this address, taken out.
    std::optional<Pending> Take(const QUrl& url);

private:
    std::optional<Pending> m_pending;
};

// An application/x-www-form-urlencoded body of the fields in a charset ("UTF-8", the GBK family or
// the Latin-1 family; any other name gives UTF-8). A character the charset lacks is sent as "&#N;",
// as browsers do.
std::string EncodeFormBody(const std::vector<std::pair<QString, QString>>& fields, const std::string& charset);

} // namespace palaver
