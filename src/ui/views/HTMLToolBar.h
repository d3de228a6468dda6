#pragma once
// The strip of the main window drawn from resource/toolbar/htmltool.htm: a set of sibling items (from
// the element "first" to the element "last") shown one at a time, the next one every 2 seconds, and
// buttons whose link opens in a browser tab of the main window (WM_OPEN_URL).
//
// The page reports its items once it is ready; which item shows is the view's model from then on.

#include "ViewHost.h"

#include <QJsonObject>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace palaver {

class MessageSink;

class CHTMLToolBar : public CViewHost
{
    Q_OBJECT
public:
    static constexpr int kRotationMs = 2000;
    static constexpr const char* kViewFile = "toolbar/htmltool.htm";

    // viewFile: the strip's file under the resource folder (tests give their own).
    CHTMLToolBar(QWebEngineProfile* profile, std::filesystem::path resourceRoot, MessageSink& sink,
                 QWidget* parent = nullptr, const QString& viewFile = QString::fromLatin1(kViewFile));
    ~CHTMLToolBar() override;

    // Loads the view file and starts the rotation when it loads.
    bool Load() override;

    // One rotation step: the item shown now is hidden and the next one (the sibling after it, or
    // "first" after "last") shown. Nothing when the item current now is not the one shown.
    void OnTimer();

    // The bShow value of each child of the items' parent ("yes" or "no"), in document order.
    const std::vector<std::string>& ItemShow() const { return m_vecShow; }
    // Indexes among those children: -1 when unknown.
    int FirstIndex() const { return elFirst; }
    int LastIndex() const { return elLast; }
    int CurrentIndex() const { return elCurrent; }
    bool RotationRunning() const { return m_timer.isActive(); }
    int RotationPeriod() const { return m_timer.interval(); }
    // The period of the turns: kRotationMs unless a test slows them down.
    void SetRotationPeriod(int ms) { m_timer.setInterval(ms); }

signals:
    // The page's items are known (after the page reported them).
    void itemsReady();

private:
    void OnViewEvent(const QString& name, const QJsonObject& state);
    void PublishShow();

    MessageSink& m_sink;
    QTimer m_timer;
    std::vector<std::string> m_vecShow;
    int elFirst = -1;
    int elLast = -1;
    int elCurrent = -1;
};

} // namespace palaver
