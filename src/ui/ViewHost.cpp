#include "ViewHost.h"

#include "MessageBoxes.h"
#include "PalaverScheme.h"
#include "WebProfiles.h"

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
    m_page = std::make_unique<QWebEnginePage>(profile);
    m_page->setWebChannel(m_channel.get());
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

CViewHost::~CViewHost() = default;

QWebEnginePage* CViewHost::Page() const
{
    return m_page.get();
}

bool CViewHost::Load()
{
    std::error_code ec;
    fs::path file = m_resourceRoot / fs::path(m_viewFile.toStdString());
    if (m_resourceRoot.empty() || !fs::is_regular_file(file, ec)) {
        m_bLoaded = false;
        ShowMessageBox({this, QStringLiteral("打开布局文件失败!"), ProgramCaption(), QMessageBox::Warning,
                        QMessageBox::Ok});
        return false;
    }
    m_bLoaded = true;
    m_page->load(ResourceUrl(m_viewFile));
    return true;
}

void CViewHost::SetValue(const QString& key, const QJsonValue& value)
{
    m_model.insert(key, value);
    SendPatch(QJsonObject{{QStringLiteral("op"), QStringLiteral("set")}, {QStringLiteral("key"), key},
                          {QStringLiteral("value"), value}});
}

void CViewHost::RemoveValue(const QString& key)
{
    m_model.remove(key);
    SendPatch(QJsonObject{{QStringLiteral("op"), QStringLiteral("remove")}, {QStringLiteral("key"), key}});
}

void CViewHost::SendPatch(QJsonObject patch)
{
    const qint64 seq = m_nextSeq++;
    if (!m_bReady)
        return; // the whole model goes to the page when it is ready
    patch.insert(QStringLiteral("seq"), seq);
    emit m_bridge->patch(QString::fromUtf8(QJsonDocument(patch).toJson(QJsonDocument::Compact)));
}

void CViewHost::OnReady()
{
    m_bReady = true;
    // A page that (re)starts receives the whole model as one reset patch.
    QJsonObject reset{{QStringLiteral("op"), QStringLiteral("reset")}, {QStringLiteral("model"), m_model}};
    SendPatch(reset);
    emit viewReady();
}

} // namespace palaver
