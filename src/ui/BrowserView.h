#pragma once
// The content of one browser tab: an embedded browser that gives offline pages their script object
// and reports every navigation event to the main window as its message:
//
//   before a navigation  WM_BROWSER_BEFORENAVIGATE  payload NavigationRecord; a non-zero answer cancels
//   address shown        WM_BROWSER_NAVIGATECOMPLETE
//   page loaded          WM_BROWSER_DOCUMENTCOMPLETE  (then the page takes the keyboard focus)
//   title changed        WM_BROWSER_TITLECHANGE
//   new window wanted    WM_BROWSER_NEWWINDOW        (no window opens; the main window opens a tab)
//
// wParam is the view; the text (address or title) is the message's std::string payload. The form
// data of a POST, which the engine does not hand over, is reported by a small script the view
// injects into every page, in a script world of its own for remote pages.

#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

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
    QUrl Url() const;
    QString Title() const;
    QWebEngineView* WebView() const { return m_view; }
    QWebEnginePage* Page() const;
    // Tells the script object which tab it belongs to.
    void SetTabIndexSource(std::function<int()> tabIndex);
    CHtmlControl* HtmlControl() const { return pHtmlControl.get(); }
    void FocusPage();

    bool bCanGoBack = false;
    bool bCanGoForward = false;

private:
    friend class CBrowserPage;
    bool OnBeforeNavigate(const QUrl& url, bool bFormSubmitted, bool bMainFrame);
    void ReportText(uint32_t id, const QString& text);

    MessageSink* m_pSink;
    std::unique_ptr<CHtmlControl> pHtmlControl;
    std::unique_ptr<CFormReporter> m_formReporter;
    std::unique_ptr<QWebChannel> m_offlineChannel;
    std::unique_ptr<QWebChannel> m_remoteChannel;
    QWebEngineView* m_view = nullptr; // child widget
    std::unique_ptr<CBrowserPage> m_page; // goes first, before the channels it publishes
};

// Receives the form data of a POST from the injected script, just before the form is sent.
class CFormReporter : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void reportFormPost(const QString& action, const QString& body);

    struct Pending
    {
        QUrl action;
        QString body;
    };
    // The pending form data for a navigation to this address, taken out.
    std::optional<QString> Take(const QUrl& url);

private:
    std::optional<Pending> m_pending;
};

} // namespace palaver
