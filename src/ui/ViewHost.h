#pragma once
// Hosts one of the program's HTML views (site tree, topic list, reply pane, tool bar, dialogs).
//
// The view file is loaded from the data folder's resource/ on the "views" profile. A file that cannot
// be found leaves the host empty and shows "打开布局文件失败!". The view's model lives here, in C++:
// every change is sent to the page as a numbered patch, in order, once the page is ready; the page
// renders the model and reports events that carry the state their handler needs. The view files'
// own script (resource/view-host.js) receives the patches and sends the events.

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <vector>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWebEnginePage;

namespace palaver {

// The object the page's script talks to (published as "host").
class CViewBridge : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void ready();
    Q_INVOKABLE void event(const QString& name, const QString& stateJson);

signals:
    void patch(const QString& json);
    void pageReady();
    void pageEvent(const QString& name, const QJsonObject& state);
};

class CViewHost : public QWidget
{
    Q_OBJECT
public:
    // viewFile: a path relative to the resource folder, e.g. "forum_view.htm".
    CViewHost(const QString& viewFile, QWebEngineProfile* profile, std::filesystem::path resourceRoot,
              QWidget* parent = nullptr);
    ~CViewHost() override;

    // Loads the view file; false (and the failure box shown) when it cannot be opened. A view that
    // builds its model or prepares more once its file is found overrides it and calls this one.
    virtual bool Load();
    bool IsLoaded() const { return m_bLoaded; }
    bool IsReady() const { return m_bReady; }
    QString ViewFile() const { return m_viewFile; }

    // The model: set or remove one value; each change becomes the next patch.
    void SetValue(const QString& key, const QJsonValue& value);
    void RemoveValue(const QString& key);
    const QJsonObject& Model() const { return m_model; }
    qint64 LastPatchNumber() const { return m_nextSeq - 1; }
    QWebEnginePage* Page() const;

signals:
    void viewReady();
    void viewEvent(const QString& name, const QJsonObject& state);

private:
    void SendPatch(QJsonObject patch);
    void OnReady();

    QString m_viewFile;
    std::filesystem::path m_resourceRoot;
    QJsonObject m_model;
    qint64 m_nextSeq = 1;
    bool m_bLoaded = false;
    bool m_bReady = false;
    std::unique_ptr<CViewBridge> m_bridge;
    std::unique_ptr<QWebChannel> m_channel;
    QWebEngineView* m_view = nullptr;          // child widget
    std::unique_ptr<QWebEnginePage> m_page;    // goes before the channel it publishes
};

} // namespace palaver
