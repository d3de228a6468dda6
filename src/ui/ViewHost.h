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
#include <map>
#include <memory>
#include <optional>
#include <string>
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
    // Sets a value the view has written as JSON text itself (see JsonText.h): a large model is
    // written many times faster than it is built as QJsonValue. json must be one JSON value; it
    // reaches the page as that value, exactly as SetValue's would.
    void SetJsonValue(const QString& key, std::string json);
    void RemoveValue(const QString& key);
    // The model as values (those set as text are read back once after each change).
    const QJsonObject& Model() const;
    // The model as the JSON text the page receives in a reset.
    std::string ModelJson() const;
    qint64 LastPatchNumber() const { return m_nextSeq - 1; }
    QWebEnginePage* Page() const;

    // Gives the view the keyboard focus with the cursor in the page's element of that id (a text
    // box); before the page is ready, once it is.
    void FocusElement(const QString& elementId);

signals:
    void viewReady();
    void viewEvent(const QString& name, const QJsonObject& state);

protected:
    // Keeps the web view hidden until its page is ready. Showing a web view sets up its drawing
    // surface, about ten milliseconds of the user-interface thread where drawing is done in
    // software; done at ready, that runs while the page renders its model instead of holding up the
    // page's load. For a view with a large model (nothing of the page shows before it anyway).
    void RevealWhenReady();

private:
    // The next patch number; false when the page is not ready (it gets the whole model then).
    bool NextPatch(qint64& seq);
    void SendPatch(QJsonObject patch);
    void OnReady();
    void ApplyFocus();

    QString m_viewFile;
    std::filesystem::path m_resourceRoot;
    QJsonObject m_model;                     // values set with SetValue
    std::map<QString, std::string> m_jsonValues; // values set as JSON text; a key is in one of the two
    mutable std::optional<QJsonObject> m_wholeModel; // Model() when there are values of text
    qint64 m_nextSeq = 1;
    bool m_bLoaded = false;
    bool m_bReady = false;
    bool m_bRevealWhenReady = false;
    QString m_focusElement; // an element to focus once the page is ready
    std::unique_ptr<CViewBridge> m_bridge;
    std::unique_ptr<QWebChannel> m_channel;
    QWebEngineView* m_view = nullptr;          // child widget
    std::unique_ptr<QWebEnginePage> m_page;    // goes before the channel it publishes
};

} // namespace palaver
