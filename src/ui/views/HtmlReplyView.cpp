#include "HtmlReplyView.h"

#include "ContentProcess.h"
#include "FileUtil.h"
#include "MessageSink.h"
#include "Messages.h"
#include "PageRecords.h"
#include "ReplyThread.h"
#include "Settings.h"
#include "TextUtil.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QVariantMap>
#include <QWebEnginePage>

namespace fs = std::filesystem;

namespace palaver {

namespace {

const QString kViewFile = QStringLiteral("reply_view.htm");
const QString kTemplateList = QStringLiteral("reply-list");
const QString kHistoryList = QStringLiteral("reply-history-list");
// A text box holds its line breaks as "\n"; what the menus append follows it.
constexpr const char* kLineBreak = "\n";

QJsonObject MenuItem(const QString& text, const QString& type = {})
{
    QJsonObject item{{QStringLiteral("tag"), QStringLiteral("li")}, {QStringLiteral("text"), text}};
    if (!type.isEmpty())
        item.insert(QStringLiteral("type"), type);
    return item;
}

QJsonObject MenuRule()
{
    return QJsonObject{{QStringLiteral("tag"), QStringLiteral("hr")}};
}

std::string Utf8(const QJsonValue& value)
{
    return value.toString().toStdString();
}

} // namespace

// A picture the picture thread fetched, on its way to the pane. The file is removed with the answer
// unless the pane took it.
struct CHtmlReplyView::PictureAnswer
{
    PictureAnswer() = default;
    PictureAnswer(const PictureAnswer&) = delete;
    PictureAnswer& operator=(const PictureAnswer&) = delete;
    ~PictureAnswer()
    {
        std::error_code error;
        if (!file.empty())
            fs::remove(file, error);
    }
    fs::path Release() { return std::exchange(file, {}); }

    fs::path file;
    std::string bytes;
};

CHtmlReplyView::CHtmlReplyView(QWebEngineProfile* profile, fs::path resourceRoot, MessageSink& sink,
                               SettingsStore& settings, CReplyThread* pReplyThread, QWidget* parent)
    : CViewHost(kViewFile, profile, std::move(resourceRoot), parent),
      m_sink(sink),
      m_settings(settings),
      m_pReplyThread(pReplyThread),
      m_uiTarget(this)
{
    connect(this, &CViewHost::viewEvent, this, &CHtmlReplyView::OnViewEvent);
    m_settings.LoadReplyHistory();
    PutText({});
    ShowNoPicture();
    RebuildTemplateMenu();
    RebuildHistoryMenu();
}

CHtmlReplyView::~CHtmlReplyView()
{
    std::error_code error;
    if (!strCheckCodeFile.empty())
        fs::remove(strCheckCodeFile, error);
}

QString CHtmlReplyView::CounterText(int n)
{
    const QString counted = QStringLiteral("您只能输入 %1 个字符,已输入 %2 个字符").arg(kMaxReplyLength).arg(n);
    if (n <= kMaxReplyLength)
        return counted;
    // The reason "reply" is greyed and the keyboard's send does nothing.
    return counted + QStringLiteral(",超出 %1 个字符,请删减后再回复").arg(n - kMaxReplyLength);
}

int CHtmlReplyView::TextLength(const std::string& text)
{
    // Characters as the text box counts them (UTF-16 units).
    return int(QString::fromStdString(text).size());
}

QString CHtmlReplyView::MenuText(const std::string& text)
{
    const QString whole = QString::fromStdString(text);
    if (whole.size() <= kMenuTextLength)
        return whole;
    QString cut = whole.left(kMenuTextLength);
    if (cut.back().isHighSurrogate())
        cut.chop(1); // never half a character
    return cut + QStringLiteral("...");
}

void CHtmlReplyView::OnViewEvent(const QString& name, const QJsonObject& state)
{
    const QString id = state.value(QStringLiteral("id")).toString();
    if (name == QLatin1String("input")) {
        if (id == QLatin1String("replyText"))
            TextFromPage(Utf8(state.value(QStringLiteral("value"))));
        else if (id == QLatin1String("valicode"))
            m_strCode = Utf8(state.value(QStringLiteral("value")));
    } else if (name == QLatin1String("reply")) {
        SendReplyWith(Utf8(state.value(QStringLiteral("text"))), Utf8(state.value(QStringLiteral("code"))));
    } else if (name == QLatin1String("click") && id == QLatin1String("close")) {
        // Posted, as the pane may be hidden by the handler.
        QMetaObject::invokeMethod(
            this, [this] { emit command(int(ID_CMD_CLOSE_TAB), 0, this); }, Qt::QueuedConnection);
    } else if (name == QLatin1String("menuitem")) {
        OnMenuItem(state);
    } else if (name == QLatin1String("focus") && id == QLatin1String("valicode")) {
        FetchCheckCodePicture();
    }
}

void CHtmlReplyView::TextFromPage(const std::string& text)
{
    m_strText = text;
    // The model follows what was typed (a reloaded page shows it again); the page applies only
    // newer programmatic changes, so this echo never overwrites typing.
    SetValue(QStringLiteral("replyText"),
             QJsonObject{{QStringLiteral("value"), QString::fromStdString(text)}, {QStringLiteral("serial"), m_nTextSerial}});
    UpdateCounter();
}

void CHtmlReplyView::PutText(const std::string& text)
{
    m_strText = text;
    SetValue(QStringLiteral("replyText"), QJsonObject{{QStringLiteral("value"), QString::fromStdString(text)},
                                                      {QStringLiteral("serial"), ++m_nTextSerial}});
    UpdateCounter();
}

void CHtmlReplyView::SetReplyText(const std::string& text)
{
    PutText(text);
}

void CHtmlReplyView::UpdateCounter()
{
    const int n = TextLength(m_strText);
    const QString prompt = CounterText(n);
    if (Model().value(QStringLiteral("prompt")).toString() != prompt)
        SetValue(QStringLiteral("prompt"), prompt);
    m_bTooLong = n > kMaxReplyLength;
    if (Model().value(QStringLiteral("tooLong")).toBool() != m_bTooLong)
        SetValue(QStringLiteral("tooLong"), m_bTooLong);
    UpdateReplyState();
}

void CHtmlReplyView::SetReplyBusy(bool busy)
{
    m_bBusy = busy;
    UpdateReplyState();
}

void CHtmlReplyView::UpdateReplyState()
{
    const bool disabled = m_bTooLong || m_bBusy;
    const QJsonValue current = Model().value(QStringLiteral("replyDisabled"));
    if (current.isUndefined() || current.toBool() != disabled)
        SetValue(QStringLiteral("replyDisabled"), disabled);
}

void CHtmlReplyView::SendReply()
{
    if (!IsReady()) {
        SendReplyWith(m_strText, m_strCode);
        return;
    }
    // The page holds the latest keys typed; ask it rather than trust the last report.
    QPointer<CHtmlReplyView> self(this);
    Page()->runJavaScript(QStringLiteral("window.PalaverReply ? PalaverReply.values() : null"),
                          [self](const QVariant& result) {
                              if (!self)
                                  return;
                              const QVariantMap values = result.toMap();
                              if (values.isEmpty()) {
                                  self->SendReplyWith(self->m_strText, self->m_strCode);
                                  return;
                              }
                              self->SendReplyWith(values.value(QStringLiteral("text")).toString().toStdString(),
                                                  values.value(QStringLiteral("code")).toString().toStdString());
                          });
}

bool CHtmlReplyView::SendReplyWith(const std::string& text, const std::string& code)
{
    if (text != m_strText)
        TextFromPage(text);
    m_strCode = code;
    if (m_bTooLong) {
        // The counter says why; it is drawn to the eye of a user who sent from the keyboard.
        SetValue(QStringLiteral("refused"), ++m_nRefusedSends);
        return false;
    }
    if (m_bBusy)
        return false;
    // A text of blanks alone is no reply: the main window refuses it as an empty one, and it never
    // becomes a history entry.
    if (!IsBlankText(text)) {
        m_settings.AddReplyHistory(text);
        RebuildHistoryMenu();
        m_settings.SaveReplyHistory();
    }
    auto payload = std::make_unique<ReplyPostText>();
    payload->text = text;
    payload->checkCode = code;
    m_sink.Send(Message::With<ReplyPostText>(WM_REPLY_POST, std::move(payload)));
    return true;
}

void CHtmlReplyView::RebuildTemplateMenu()
{
    const std::vector<std::string> templates = m_settings.GetReplyTemplates();
    QJsonArray items;
    for (const std::string& text : templates)
        items.append(MenuItem(MenuText(text)));
    if (!templates.empty())
        items.append(MenuRule());
    items.append(MenuItem(QStringLiteral("添加回复模板"), QStringLiteral("add")));
    SetValue(QStringLiteral("templateMenu"), items);
}

void CHtmlReplyView::RebuildHistoryMenu()
{
    const std::vector<std::string> history = m_settings.GetReplyHistory();
    QJsonArray items;
    for (const std::string& text : history)
        items.append(MenuItem(MenuText(text)));
    if (!history.empty()) {
        items.append(MenuRule());
        items.append(MenuItem(QStringLiteral("清除所有历史回复"), QStringLiteral("clear")));
    }
    SetValue(QStringLiteral("historyMenu"), items);
}

void CHtmlReplyView::OnMenuItem(const QJsonObject& state)
{
    const QString list = state.value(QStringLiteral("list")).toString();
    const QString type = state.value(QStringLiteral("type")).toString();
    const int index = state.value(QStringLiteral("index")).toInt(-1);
    const std::string value = Utf8(state.value(QStringLiteral("value")));
    const std::string present = Utf8(state.value(QStringLiteral("text")));
    auto pick = [&](const std::vector<std::string>& entries) {
        return index >= 0 && size_t(index) < entries.size() ? entries[size_t(index)] : value;
    };
    if (list == kTemplateList) {
        if (type == QLatin1String("add")) {
            m_sink.Send(Message(WM_ADD_REPLY_TEMPLATE));
            return;
        }
        // A template is added to what was typed.
        PutText(present + pick(m_settings.GetReplyTemplates()) + kLineBreak);
    } else if (list == kHistoryList) {
        if (type == QLatin1String("clear")) {
            m_settings.ClearReplyHistory();
            RebuildHistoryMenu();
            m_settings.SaveReplyHistory();
            return;
        }
        // An earlier reply takes the place of what was typed.
        PutText(pick(m_settings.GetReplyHistory()) + kLineBreak);
    }
}

void CHtmlReplyView::ShowNoPicture()
{
    SetValue(QStringLiteral("checkCode"), QJsonObject{{QStringLiteral("src"), QString()}});
}

void CHtmlReplyView::FetchCheckCodePicture()
{
    const uint64_t serial = ++m_nPictureSerial;
    ShowNoPicture(); // until the picture arrives
    const TopicPageInfo* record = g_pCurrentPage;
    if (!record)
        return;
    CReplyThread* thread = m_pReplyThread ? m_pReplyThread : CReplyThread::GetInstance();
    if (!thread)
        return;
    thread->RequestCheckCodePicture(
        PageAddress(record->strHost, record->strUrl), [target = m_uiTarget, serial, this](const std::string& name) {
            // The picture thread: read the picture there, hand it to the pane if the pane still lives.
            auto answer = std::make_shared<PictureAnswer>();
            if (!name.empty()) {
                answer->file = CReplyThread::CheckCodeFolder() / name;
                answer->bytes = ReadFileBytes(answer->file, true).value_or(std::string());
            }
            target.Post([this, serial, answer] { ShowCheckCodePicture(serial, *answer); });
        });
}

void CHtmlReplyView::ShowCheckCodePicture(uint64_t serial, PictureAnswer& answer)
{
    if (serial != m_nPictureSerial)
        return; // a newer request is under way; this picture goes with its answer
    if (answer.file.empty() || answer.bytes.empty()) {
        ShowNoPicture();
        return;
    }
    std::error_code error;
    if (!strCheckCodeFile.empty())
        fs::remove(strCheckCodeFile, error);
    const QString name = QString::fromStdString(answer.file.filename().string());
    strCheckCodeFile = answer.Release();
    // The picture folder is the user's own and not served to pages: the picture travels as data.
    const QByteArray bytes(answer.bytes.data(), qsizetype(answer.bytes.size()));
    SetValue(QStringLiteral("checkCode"),
             QJsonObject{{QStringLiteral("name"), name},
                         {QStringLiteral("src"), QStringLiteral("data:image/gif;base64,") +
                                                     QString::fromLatin1(bytes.toBase64())}});
}

} // namespace palaver
