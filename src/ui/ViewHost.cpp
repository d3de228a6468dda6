/*
 * Keeps a keyed model in C++ and mirrors it into a web page over a web channel. A setter changes
 * the model first, then asks NextPatch for a number and emits the patch only while m_bReady is
 * set. The page's ready() call travels through the bridge to OnReady, which sets that flag, sends
 * the model as a reset and applies any focus request still waiting; a new load clears the flag.
 * Because a value lives in either m_model or m_jsonValues, a setter clears the key from the other
 * map and drops the m_wholeModel cache.
 */
#include "ViewHost.h"

#include "JsonText.h"
#include "MessageBoxes.h"
#include "PalaverScheme.h"
#include "WebProfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace fs = std::filesystem;

namespace palaver {

void CViewBridge::ready()
{
    emit pageReady();
}

void CViewBridge::event(const QString& name, const QString& stateJson)
{
    // Text that does not parse, or is not an object, still raises the event, with an empty state.
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(stateJson.toUtf8(), &error);
    emit pageEvent(name, document.isObject() ? document.object() : QJsonObject());
}

CViewHost::CViewHost(const QString& viewFile, QWebEngineProfile* profile, fs::path resourceRoot, QWidget* parent)
    : QWidget(parent), m_viewFile(viewFile), m_resourceRoot(std::move(resourceRoot))
{
    m_bridge = std::make_unique<CViewBridge>();
    m_channel = std::make_unique<QWebChannel>();
    m_channel->registerObject(QStringLiteral("host"), m_bridge.get());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new QWebEngineView(this);
    layout->addWidget(m_view);
    // The page has no parent, so this pointer alone owns it and the view merely shows it. The
    // profile must outlive the page.
    m_page = std::make_unique<QWebEnginePage>(profile);
    m_page->setWebChannel(m_channel.get());
    // Injected at document creation and into the page's own script world, so that QWebChannel is
    // defined before the page's scripts look for it.
    QWebEngineScript client;
    client.setName(QStringLiteral("qwebchannel"));
    client.setInjectionPoint(QWebEngineScript::DocumentCreation);
    client.setWorldId(QWebEngineScript::MainWorld);
    client.setSourceCode(WebChannelClientScript());
    m_page->scripts().insert(client);
    m_view->setPage(m_page.get());
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_bridge.get(), &CViewBridge::pageReady, this, &CViewHost::OnReady);
    connect(m_bridge.get(), &CViewBridge::pageEvent, this, &CViewHost::viewEvent);
    // A reload starts the page over: it gets the whole model again.
    connect(m_page.get(), &QWebEnginePage::loadStarted, this, [this] { m_bReady = false; });
}

// Defined here because the unique_ptr members need the complete web types, which the header only
// declares.
CViewHost::~CViewHost() = default;

QWebEnginePage* CViewHost::Page() const
{
    return m_page.get();
}

bool CViewHost::Load()
{
    // With an error code, a failed check counts as "no file" instead of throwing. An empty root is
    // refused because the relative name would otherwise be looked up in the working directory.
    std::error_code ec;
    fs::path file = m_resourceRoot / fs::path(m_viewFile.toStdString());
    if (m_resourceRoot.empty() || !fs::is_regular_file(file, ec)) {
        m_bLoaded = false;
        ShowMessageBox({this, QStringLiteral("打开布局文件失败!"), ProgramCaption(), QMessageBox::Critical,
                        QMessageBox::Ok});
        return false;
    }
    // The load runs on after the return: true means the file was found, not that the page is
    // ready.
    m_bLoaded = true;
    m_page->load(ResourceUrl(m_viewFile));
    return true;
}

void CViewHost::SetValue(const QString& key, const QJsonValue& value)
{
    m_model.insert(key, value);
    // Without this, a key set as text earlier would appear twice in ModelJson.
    m_jsonValues.erase(key);
    m_wholeModel.reset();
    SendPatch(QJsonObject{{QStringLiteral("op"), QStringLiteral("set")}, {QStringLiteral("key"), key},
                          {QStringLiteral("value"), value}});
}

void CViewHost::SetJsonValue(const QString& key, std::string json)
{
    m_model.remove(key);
    m_wholeModel.reset();
    // The text is moved into the map and then read from there, so a large value is not copied to
    // store it.
    const std::string& value = m_jsonValues[key] = std::move(json);
    qint64 seq = 0;
    if (!NextPatch(seq))
        return;
    // Joined as text to spare parsing the value: key a with [1] as patch 3 gives
    // {"seq":3,"op":"set","key":"a","value":[1]}.
    std::string text = "{\"seq\":" + std::to_string(seq) + ",\"op\":\"set\",\"key\":";
    AppendJsonString(text, key.toStdString());
    text += ",\"value\":";
    text += value;
    text += '}';
    emit m_bridge->patch(QString::fromStdString(text));
}

void CViewHost::RemoveValue(const QString& key)
{
    m_model.remove(key);
    m_jsonValues.erase(key);
    m_wholeModel.reset();
    SendPatch(QJsonObject{{QStringLiteral("op"), QStringLiteral("remove")}, {QStringLiteral("key"), key}});
}

const QJsonObject& CViewHost::Model() const
{
    // The returned reference shows the model only until the next change, which may reset the cache
    // behind it.
    if (m_jsonValues.empty())
        return m_model;
    if (!m_wholeModel) {
        QJsonObject whole = m_model;
        for (const auto& [key, json] : m_jsonValues) {
            // As the page gets it: through QString, where a stray byte becomes U+FFFD.
            const QByteArray wrapped = (QLatin1Char('[') + QString::fromStdString(json) + QLatin1Char(']')).toUtf8();
            // The brackets let a bare value such as 5 parse, as [5], whose item 0 is taken. Text
            // that does not parse yields an undefined value, and insert then leaves the key out.
            whole.insert(key, QJsonDocument::fromJson(wrapped).array().at(0));
        }
        m_wholeModel = std::move(whole);
    }
    return *m_wholeModel;
}

std::string CViewHost::ModelJson() const
{
    std::string json = QJsonDocument(m_model).toJson(QJsonDocument::Compact).toStdString();
    json.pop_back(); // the closing brace: the values of text follow
    for (const auto& [key, value] : m_jsonValues) {
        // A size of 1 means only the opening brace is there, so the first pair gets no comma.
        if (json.size() > 1)
            json += ',';
        AppendJsonString(json, key.toStdString());
        json += ':';
        json += value;
    }
    json += '}';
    return json;
}

bool CViewHost::NextPatch(qint64& seq)
{
    // A number is used up even when nothing is sent: after three early changes (1 to 3) the reset
    // carries 4.
    seq = m_nextSeq++;
    return m_bReady; // before, the whole model goes to the page when it is ready
}

void CViewHost::SendPatch(QJsonObject patch)
{
    qint64 seq = 0;
    if (!NextPatch(seq))
        return;
    patch.insert(QStringLiteral("seq"), seq);
    emit m_bridge->patch(QString::fromUtf8(QJsonDocument(patch).toJson(QJsonDocument::Compact)));
}

void CViewHost::FocusElement(const QString& elementId)
{
    m_view->setFocus(Qt::OtherFocusReason);
    // A later request replaces one still waiting.
    m_focusElement = elementId;
    if (m_bReady)
        ApplyFocus();
}

void CViewHost::ApplyFocus()
{
    if (m_focusElement.isEmpty())
        return;
    // Written as a JSON array, the id reaches the script as a quoted and escaped literal.
    const QString id = QString::fromUtf8(QJsonDocument(QJsonArray{m_focusElement}).toJson(QJsonDocument::Compact));
    m_page->runJavaScript(QStringLiteral("(function (ids) { var el = document.getElementById(ids[0]);"
                                         " if (el) el.focus(); })(%1)").arg(id));
    // Cleared so that a reload does not take the focus again.
    m_focusElement.clear();
}

void CViewHost::RevealWhenReady()
{
    m_bRevealWhenReady = true;
    if (!m_bReady)
        m_view->hide();
}

void CViewHost::OnReady()
{
    m_bReady = true;
    // A page that (re)starts receives the whole model as one reset patch.
    qint64 seq = 0;
    NextPatch(seq);
    emit m_bridge->patch(QString::fromStdString("{\"seq\":" + std::to_string(seq) + ",\"op\":\"reset\",\"model\":" +
                                                ModelJson() + "}"));
    // The page renders the model while the web view sets up its drawing surface.
    if (m_bRevealWhenReady)
        m_view->show();
    ApplyFocus();
    // Emitted after the reset, so changes made by its receivers go out as later patches.
    emit viewReady();
}

} // namespace palaver
