/*
 * Builds the settings pages and moves values between their controls and one shared SettingsStore.
 * COptionsPage fixes the order: EnsureInitialised calls Init once to load the controls, and
 * ApplyIfShown calls Apply only after that. The page constructors build and connect controls but
 * read no setting, so until Init the controls hold Qt's defaults. On the tool and network pages a
 * main choice enables the fields that depend on it; when it is off, Apply leaves their stored
 * values alone. Only the list page can add to the refused list.
 */
#include "OptionsPages.h"

#include "NumberEdit.h"
#include "Settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace palaver {

namespace {

QCheckBox* AddCheck(QVBoxLayout* layout, const char* id, const QString& text)
{
    // Created without a parent; the widget gets its parent and owner once its layout belongs to a
    // page.
    auto* box = new QCheckBox(text);
    box->setObjectName(QString::fromLatin1(id));
    layout->addWidget(box);
    return box;
}

QLineEdit* MakeEdit(const char* id, int nMaxChars)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(id));
    edit->setMaxLength(nMaxChars);
    return edit;
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

} // namespace

// The page keeps a reference to the store, not a copy, so the store must outlive the page.
COptionsPage::COptionsPage(int nDialogId, const QString& caption, SettingsStore& store, QWidget* parent)
    : QWidget(parent), m_nDialogId(nDialogId), m_caption(caption), m_store(store)
{
    setObjectName(QString::number(nDialogId));
}

void COptionsPage::EnsureInitialised()
{
    // Loading again when the user returns to the page would overwrite edits not yet applied.
    if (m_bInitialised)
        return;
    m_bInitialised = true;
    Init();
}

void COptionsPage::ApplyIfShown(QStringList& refused)
{
    // A page that was never filled still has its controls at their defaults, and applying those
    // would, for example, switch off each setting on the global page.
    if (m_bInitialised)
        Apply(refused);
}

CPropPageGlobal::CPropPageGlobal(SettingsStore& store, QWidget* parent)
    : COptionsPage(208, QStringLiteral("全局"), store, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_activateNewWnd = AddCheck(layout, "1023", QStringLiteral("激活新打开的标签页"));
    m_closeTips = AddCheck(layout, "1044", QStringLiteral("退出Palaverhall时提示确认"));
    m_preDownload = AddCheck(layout, "1049", QStringLiteral("激活多页面帖子的预下载功能"));
    m_allPreload = AddCheck(layout, "1051", QStringLiteral("激活所有版块预读"));
    m_fullScreen = AddCheck(layout, "1007", QStringLiteral("默认全屏启动"));
    m_sameTab = AddCheck(layout, "1008", QStringLiteral("当前标签页打开"));
    layout->addStretch();
}

void CPropPageGlobal::Init()
{
    m_activateNewWnd->setChecked(Store().GetActivateNewWnd());
    m_closeTips->setChecked(Store().GetCloseTips());
    m_preDownload->setChecked(Store().GetActivatePreDownload());
    m_allPreload->setChecked(Store().GetAllPreload());
    m_fullScreen->setChecked(Store().GetFullScreen());
    m_sameTab->setChecked(Store().GetSameTabOpen());
}

// A switch has no invalid state, so the refused list is not used.
void CPropPageGlobal::Apply(QStringList&)
{
    Store().SetActivateNewWnd(m_activateNewWnd->isChecked());
    Store().SetCloseTips(m_closeTips->isChecked());
    Store().SetActivatePreDownload(m_preDownload->isChecked());
    Store().SetAllPreload(m_allPreload->isChecked()); // switching it on starts the pre-reading
    Store().SetFullScreen(m_fullScreen->isChecked());
    Store().SetSameTabOpen(m_sameTab->isChecked());
}

CPropPageTopic::CPropPageTopic(SettingsStore& store, QWidget* parent)
    : COptionsPage(213, QStringLiteral("列表"), store, parent)
{
    // The largest value has nine digits, matching the length limit of 9 given to each field. The
    // lower ends differ: 0 for clicks and replies, 1 for the number of topics, 3 for the refresh
    // minutes.
    constexpr long long kMax = 999999999;
    m_clickNum = new CNumberEdit(QStringLiteral("1012"), 9, 0, kMax);
    m_replyNum = new CNumberEdit(QStringLiteral("1009"), 9, 0, kMax);
    m_topicNum = new CNumberEdit(QStringLiteral("1010"), 9, 1, kMax);
    m_refreshTime = new CNumberEdit(QStringLiteral("1013"), 9, 3, kMax);
    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("最低点击数"), m_clickNum);
    form->addRow(QStringLiteral("最低回复数"), m_replyNum);
    form->addRow(QStringLiteral("列表主题数"), m_topicNum);
    auto* refresh = new QHBoxLayout;
    refresh->addWidget(m_refreshTime);
    refresh->addWidget(new QLabel(QStringLiteral("分钟")));
    form->addRow(QStringLiteral("更新时间间隔"), refresh);
}

void CPropPageTopic::Init()
{
    // SetText makes no range check: a stored refresh time of "2" is shown as 2 and then refused by
    // Apply, which leaves the store as it was.
    m_clickNum->SetText(Store().GetMixClickNumText());
    m_replyNum->SetText(Store().GetMixReplyNumText());
    m_topicNum->SetText(Store().GetTopicNumText());
    m_refreshTime->SetText(Store().GetRefreshTimeText());
}

void CPropPageTopic::Apply(QStringList& refused)
{
    // Each field is handled on its own, so one refusal does not hold back the others: with a
    // refresh time of 2 and a topic count of 50, the 50 is stored and only the refresh time is
    // named. The setters run inside ApplyNumber, so capturing the local reference is enough.
    SettingsStore& store = Store();
    ApplyNumber(*m_clickNum, QStringLiteral("最低点击数"), refused,
                [&store](const std::string& v) { store.SetMixClickNumText(v); });
    ApplyNumber(*m_replyNum, QStringLiteral("最低回复数"), refused,
                [&store](const std::string& v) { store.SetMixReplyNumText(v); });
    ApplyNumber(*m_topicNum, QStringLiteral("列表主题数"), refused,
                [&store](const std::string& v) { store.SetTopicNumText(v); });
    ApplyNumber(*m_refreshTime, QStringLiteral("更新时间间隔(分钟)"), refused,
                [&store](const std::string& v) { store.SetRefreshTimeText(v); });
}

CPropPageTool::CPropPageTool(SettingsStore& store, QWidget* parent)
    : COptionsPage(238, QStringLiteral("Curiochest"), store, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_pictureView = new QRadioButton(QStringLiteral("图片浏览"));
    m_pictureView->setObjectName(QStringLiteral("1054"));
    m_topicView = new QRadioButton(QStringLiteral("帖子浏览 (选择下列的显示子项)"));
    m_topicView->setObjectName(QStringLiteral("1055"));
    layout->addWidget(m_pictureView);
    layout->addWidget(m_topicView);
    auto* parts = new QVBoxLayout;
    parts->setContentsMargins(24, 0, 0, 0);
    m_text = AddCheck(parts, "1056", QStringLiteral("帖子文本"));
    m_image = AddCheck(parts, "1057", QStringLiteral("帖子图片"));
    m_sign = AddCheck(parts, "1058", QStringLiteral("签名档"));
    layout->addLayout(parts);
    layout->addStretch();
    // clicked fires for the user's clicks but not for setChecked, so Init has to call EnableParts
    // itself.
    connect(m_pictureView, &QRadioButton::clicked, this, [this] {
        if (m_pictureView->isChecked())
            EnableParts(false);
    });
    connect(m_topicView, &QRadioButton::clicked, this, [this] {
        if (m_topicView->isChecked())
            EnableParts(true);
    });
}

void CPropPageTool::EnableParts(bool enable)
{
    m_text->setEnabled(enable);
    m_image->setEnabled(enable);
    m_sign->setEnabled(enable);
}

void CPropPageTool::Init()
{
    // The parts are loaded even in picture view, so a user who switches to topic view finds the
    // stored choices and not empty boxes.
    m_text->setChecked(Store().GetShowTopicText());
    m_image->setChecked(Store().GetShowTopicImage());
    m_sign->setChecked(Store().GetShowTopicSign());
    const bool topicView = Store().GetViewType();
    (topicView ? m_topicView : m_pictureView)->setChecked(true);
    EnableParts(topicView);
}

void CPropPageTool::Apply(QStringList&)
{
    if (!m_topicView->isChecked()) {
        Store().SetViewType(false); // the parts keep their stored values
        return;
    }
    // Reached in topic view only, where the part boxes are enabled and so show choices the user
    // could change.
    Store().SetViewType(true);
    Store().SetShowTopicText(m_text->isChecked());
    Store().SetShowTopicImage(m_image->isChecked());
    Store().SetShowTopicSign(m_sign->isChecked());
}

CPropPageDisplay::CPropPageDisplay(SettingsStore& store, QWidget* parent)
    : COptionsPage(217, QStringLiteral("显示"), store, parent)
{
    auto* grid = new QGridLayout(this);
    const QStringList states = {QStringLiteral("未读帖"), QStringLiteral("已读帖"), QStringLiteral("新回复帖")};
    const QStringList kinds = {QStringLiteral("普通帖"), QStringLiteral("收藏帖"), QStringLiteral("关注帖"),
                               QStringLiteral("忽略帖"), QStringLiteral("搜索字")};
    // Row 0 holds the state names and column 0 the kind names, so each cell sits one further
    // along: state c goes to column c + 1, and with three states the buttons land in column 4.
    for (int c = 0; c < states.size(); ++c)
        grid->addWidget(new QLabel(states[c]), 0, c + 1);
    for (int r = 0; r < kinds.size(); ++r) {
        grid->addWidget(new QLabel(kinds[r]), r + 1, 0);
        for (int c = 0; c < states.size(); ++c)
            grid->addWidget(new QLabel(QStringLiteral("内容")), r + 1, c + 1);
        auto* button = new QPushButton(QStringLiteral(".."));
        // The five rows get the names 1027 to 1031. The password field of the network page is also
        // named 1027, so a lookup by object name has to start from the page.
        button->setObjectName(QString::number(1027 + r));
        grid->addWidget(button, r + 1, states.size() + 1);
    }
}

CPropPageNetwork::CPropPageNetwork(SettingsStore& store, QWidget* parent)
    : COptionsPage(211, QStringLiteral("网络"), store, parent)
{
    auto* layout = new QVBoxLayout(this);
    m_useProxy = AddCheck(layout, "1022", QStringLiteral("使用以下代理服务器"));
    m_addr = MakeEdit("1033", 511);
    m_port = MakeEdit("1025", 5);
    // The pattern accepts an empty text too, so the port can be cleared; it is kept as text from
    // the field to the store.
    m_port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_port));
    m_user = MakeEdit("1034", 127);
    m_password = MakeEdit("1027", 127);
    m_password->setEchoMode(QLineEdit::Password);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("地址:"), m_addr);
    form->addRow(QStringLiteral("端口:"), m_port);
    form->addRow(QStringLiteral("用户名:"), m_user);
    form->addRow(QStringLiteral("密码:"), m_password);
    layout->addLayout(form);
    layout->addStretch();
    // Reacts to the user's click only; Init sets the starting state of the fields through
    // EnableFields.
    connect(m_useProxy, &QCheckBox::clicked, this, [this](bool checked) { EnableFields(checked); });
    // textEdited reports changes made by the user and not setText, so putting the mask into the
    // field in Init does not count as an edit.
    connect(m_password, &QLineEdit::textEdited, this, [this] { m_bPasswordEdited = true; });
}

// Eight circles whatever the password's length, so the field does not give the length away.
QString CPropPageNetwork::PasswordMask()
{
    return QStringLiteral("\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF");
}

void CPropPageNetwork::EnableFields(bool enable)
{
    for (QLineEdit* edit : {m_addr, m_port, m_user, m_password})
        edit->setEnabled(enable);
}

void CPropPageNetwork::Init()
{
    m_useProxy->setChecked(Store().GetProxyEnabled());
    m_addr->setText(QString::fromStdString(Store().GetProxyAddr()));
    m_port->setText(QString::fromStdString(Store().GetProxyPort()));
    m_user->setText(QString::fromStdString(Store().GetProxyUser()));
    // The stored password never reaches the field: only a mask of fixed length stands for it.
    m_password->setText(Store().GetProxyPassword().empty() ? QString() : PasswordMask());
    // Marks the text now in the field as untouched, so Apply stores a password only if the user
    // edits the field after this.
    m_bPasswordEdited = false;
    EnableFields(m_useProxy->isChecked());
}

void CPropPageNetwork::Apply(QStringList&)
{
    Store().SetProxyEnabled(m_useProxy->isChecked());
    if (!m_useProxy->isChecked())
        return; // the stored texts stay as they are
    Store().SetProxyAddr(Text(m_addr));
    Store().SetProxyPort(Text(m_port));
    Store().SetProxyUser(Text(m_user));
    // Without this check the circles of the mask would be stored as the password. Emptying the
    // field counts as an edit, so it stores an empty password.
    if (m_bPasswordEdited)
        Store().SetProxyPassword(Text(m_password));
}

} // namespace palaver
