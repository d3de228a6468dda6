/*
 * Edits one BoardEditData in place through a small form. The constructor fills the fields from it
 * and sets them up for the mode, the name and folder signals keep the address field in step, and
 * OnOK checks the address before writing anything back. Cancelling, or an address that is refused,
 * leaves the caller's data as it was.
 */
#include "BoardEditDlg.h"

#include "MessageBoxes.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace palaver {

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

const QString kByNamePath = QStringLiteral("/f?kw=");

} // namespace

CBoardEditDlg::CBoardEditDlg(int nMode, BoardEditData* pData, std::string byNameHost, QWidget* parent)
    : QDialog(parent), m_nMode(nMode), m_pData(pData), m_byNameHost(std::move(byNameHost))
{
    m_name = new QLineEdit(this);
    m_folder = new QCheckBox(QStringLiteral("目录"), this);
    m_address = new QLineEdit(this);
    m_hint = new QLabel(this);
    m_hint->setTextFormat(Qt::PlainText); // it names the site's address
    m_hint->setWordWrap(true);
    m_preload = new QCheckBox(QStringLiteral("预读"), this);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    // The OK button is tied to OnOK through its own clicked signal and not to accept(), because a
    // wrong address must keep the dialog open.
    disconnect(buttons, nullptr, this, nullptr);
    connect(ok, &QPushButton::clicked, this, &CBoardEditDlg::OnOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("名称"), m_name);
    form->addRow(QString(), m_folder);
    form->addRow(QStringLiteral("URL"), m_address);
    form->addRow(QString(), m_hint);
    form->addRow(QString(), m_preload);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // Opening.
    bool bEdit = nMode == kEditBoard || nMode == kEditGroup || nMode == kEditLink || nMode == kEditFolder;
    setWindowTitle(bEdit ? QStringLiteral("修改") : QStringLiteral("新增"));
    // Whether a node is a folder can be chosen only when it is new.
    m_folder->setEnabled(!bEdit);
    // From kEditGroup upwards the pre-read box is hidden, which leaves it to kNewForumNode and
    // kEditBoard.
    if (nMode >= kEditGroup)
        m_preload->hide();
    // pData must not be null and must outlive the dialog's use, since OnOK writes to the same
    // object.
    const BoardEditData& initial = *m_pData;
    m_name->setText(Q(initial.strName));
    // Any type other than "leaf" is treated as a folder.
    m_folder->setChecked(initial.strType != "leaf");
    m_preload->setChecked(initial.nPreloadCheck != 0);
    if (initial.strPrefix.empty()) {
        m_address->setText(Q(initial.strAddress));
    } else if (ByName()) {
        // Here the address is built from the name, and the stored strAddress is not shown.
        m_address->setText(Q(initial.strPrefix) + kByNamePath + Q(initial.strName));
        m_hint->setText(QStringLiteral("该处URL需要以 ") + Q(initial.strPrefix) + kByNamePath + QStringLiteral(" 贴吧名."));
    } else {
        m_address->setText(Q(initial.strPrefix + initial.strAddress));
        m_hint->setText(QStringLiteral("该处URL需要以 ") + Q(initial.strPrefix) + QStringLiteral(" 开头的有效版块地址."));
    }
    ShowAddress(initial.strType == "leaf");

    // textEdited and clicked fire for user input but not for setText or setChecked, so filling the
    // fields in code does not trigger these handlers.
    connect(m_name, &QLineEdit::textEdited, this, &CBoardEditDlg::OnNameChanged);
    connect(m_folder, &QCheckBox::clicked, this, [this](bool checked) { ShowAddress(!checked); });
}

bool CBoardEditDlg::ByName() const
{
    // The empty host needs its own test: find() with an empty string matches at 0 and would make
    // every prefix count as addressed by name.
    return !m_byNameHost.empty() && m_pData->strPrefix.find(m_byNameHost) != std::string::npos;
}

void CBoardEditDlg::ShowAddress(bool show)
{
    m_address->setEnabled(show);
    m_hint->setVisible(show);
    // Only a new forum node can switch between folder and board, so only there does the pre-read
    // box follow the address field.
    if (m_nMode == kNewForumNode)
        m_preload->setVisible(show);
}

// Each edit of the name rebuilds the whole address, replacing whatever was typed there.
void CBoardEditDlg::OnNameChanged(const QString& name)
{
    if (ByName())
        m_address->setText(Q(m_pData->strPrefix) + kByNamePath + name);
}

void CBoardEditDlg::OnOK()
{
    m_strAddressText = m_address->text();
    const std::string address = m_strAddressText.toStdString();
    const std::string& prefix = m_pData->strPrefix;
    // The match is exact and case-sensitive, and an empty prefix accepts any text. Folders are
    // checked too; their disabled field still holds the text it was given.
    if (address.size() < prefix.size() || address.compare(0, prefix.size(), prefix) != 0) {
        ShowMessageBox({this, QStringLiteral("请填写正确的URL.   "), QStringLiteral("URL错误"), QMessageBox::Warning,
                        QMessageBox::Ok});
        return;
    }
    const bool bFolder = m_folder->isChecked();
    // Only the part after the prefix is stored: with prefix "ab/" and text "ab/cd" it is "cd". The
    // prefix itself is not changed.
    m_pData->strAddress = address.substr(prefix.size());
    QString name = m_name->text();
    // An empty name is replaced by a default that depends on the kind of node; a name of spaces
    // alone is kept.
    if (name.isEmpty())
        name = bFolder ? QStringLiteral("新建目录") : QStringLiteral("新建板块");
    m_pData->strName = name.toStdString();
    m_pData->strType = bFolder ? "node" : "leaf";
    m_pData->nPreloadCheck = m_preload->isChecked() ? 1 : 0;
    // Set before accept(), so code that runs as the dialog closes already sees it.
    bAccepted = true;
    accept();
}

} // namespace palaver
