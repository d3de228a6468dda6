/*
 * Edits numbered reply templates and one automatic reply per site in memory, and hands both
 * collections to the store only in Apply. Each edit goes straight into the copy for the selected
 * row, so changing the selection needs no save step. Filling a control from code fires the same
 * signals as a user's edit; m_bFilling marks that time and the handlers ignore them. The flag
 * doesn't nest, since the Select methods clear it on return, so a method finishes its own filling
 * before it calls one.
 */
#include "PropPageReply.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace palaver {

namespace {

// Counted in UTF-16 units, not bytes: 511 Chinese characters can take 1533 bytes once stored as
// UTF-8.
constexpr int kMaxReplyChars = 511;

// The edit's text, cut to the longest text the page keeps (the edit is cut too).
std::string LimitedText(QPlainTextEdit* edit)
{
    QString text = edit->toPlainText();
    if (text.size() > kMaxReplyChars) {
        text.truncate(kMaxReplyChars);
        // Setting the text would fire textChanged and enter the edit handler again. The cursor is
        // moved afterwards because setPlainText puts it at the start; of 600 pasted characters the
        // first 511 stay and typing goes on at the end.
        const QSignalBlocker block(edit);
        edit->setPlainText(text);
        edit->moveCursor(QTextCursor::End);
    }
    return text.toStdString();
}

} // namespace

CPropPageReply::CPropPageReply(SettingsStore& store, std::map<int, std::string> sites, QWidget* parent)
    : COptionsPage(215, QStringLiteral("回复"), store, parent), m_sites(std::move(sites))
{
    auto* layout = new QVBoxLayout(this);
    auto* templates = new QGroupBox(QStringLiteral("回复模板"));
    auto* grid = new QGridLayout(templates);
    m_templateList = new QComboBox;
    m_templateList->setObjectName(QStringLiteral("1028"));
    m_add = new QPushButton(QStringLiteral("增加"));
    m_add->setObjectName(QStringLiteral("1030"));
    m_delete = new QPushButton(QStringLiteral("删除"));
    m_delete->setObjectName(QStringLiteral("1031"));
    m_templateText = new QPlainTextEdit;
    m_templateText->setObjectName(QStringLiteral("1032"));
    grid->addWidget(m_templateList, 0, 0);
    grid->addWidget(m_add, 0, 1);
    grid->addWidget(m_delete, 0, 2);
    grid->addWidget(m_templateText, 1, 0, 1, 3);
    layout->addWidget(templates);

    auto* automatic = new QGroupBox(QStringLiteral("自动回复"));
    auto* box = new QVBoxLayout(automatic);
    auto* row = new QHBoxLayout;
    m_siteList = new QComboBox;
    m_siteList->setObjectName(QStringLiteral("1038"));
    m_autoReply = new QCheckBox(QStringLiteral("进行自动回复"));
    m_autoReply->setObjectName(QStringLiteral("1036"));
    row->addWidget(m_siteList, 1);
    row->addWidget(m_autoReply);
    box->addLayout(row);
    m_autoReplyText = new QPlainTextEdit;
    m_autoReplyText->setObjectName(QStringLiteral("1037"));
    box->addWidget(m_autoReplyText);
    layout->addWidget(automatic);

    connect(m_templateList, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_bFilling)
            SelectTemplate(index);
    });
    connect(m_templateText, &QPlainTextEdit::textChanged, this, &CPropPageReply::OnTemplateEdited);
    connect(m_add, &QPushButton::clicked, this, &CPropPageReply::AddTemplate);
    connect(m_delete, &QPushButton::clicked, this, &CPropPageReply::DeleteTemplate);
    // clicked, unlike toggled, is not sent by setChecked, so SelectSite can set the box without
    // reaching this handler.
    connect(m_autoReply, &QCheckBox::clicked, this, &CPropPageReply::OnAutoReplyChecked);
    connect(m_siteList, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_bFilling)
            SelectSite(index);
    });
    connect(m_autoReplyText, &QPlainTextEdit::textChanged, this, &CPropPageReply::OnAutoReplyEdited);
}

void CPropPageReply::Init()
{
    m_templates = Store().GetReplyTemplates();
    // The page keeps at least one template, if only an empty one, so the text box has an entry to
    // write to.
    if (m_templates.empty())
        m_templates.emplace_back();
    RenumberTemplates(0);

    // The whole map is copied, so entries for sites missing from m_sites are kept and written back
    // unchanged.
    m_autoReplies = Store().GetAutoReplyMap();
    m_bFilling = true;
    m_siteList->clear();
    m_siteIds.clear();
    // m_siteIds runs parallel to the combo rows, in ascending id order. With sites 3 and 8, row 1
    // stands for site 8.
    for (const auto& [id, name] : m_sites) {
        m_siteIds.push_back(id);
        m_siteList->addItem(QString::fromStdString(name));
    }
    m_bFilling = false;
    m_autoReply->setEnabled(!m_siteIds.empty());
    SelectSite(0);
}

// Rebuilds the list as "1", "2" and so on, which closes the gap after a deletion. The flag matters
// because clear() and the first addItem change the current index, which would select a template
// halfway through.
void CPropPageReply::RenumberTemplates(int selected)
{
    m_bFilling = true;
    m_templateList->clear();
    for (size_t i = 0; i < m_templates.size(); ++i)
        m_templateList->addItem(QString::number(i + 1));
    m_bFilling = false;
    SelectTemplate(selected);
}

// Ignores an index out of range, such as the -1 of an empty combo box. Because OnTemplateEdited is
// held off, a stored template above the length limit is shown whole and is cut only once the user
// edits it.
void CPropPageReply::SelectTemplate(int index)
{
    if (index < 0 || index >= static_cast<int>(m_templates.size()))
        return;
    m_bFilling = true;
    m_templateList->setCurrentIndex(index);
    m_templateText->setPlainText(QString::fromStdString(m_templates[index]));
    m_bFilling = false;
    UpdateDeleteButton();
}

// Disabled only for a single empty template, where there is nothing left to delete or clear.
void CPropPageReply::UpdateDeleteButton()
{
    m_delete->setEnabled(!(m_templates.size() == 1 && m_templates[0].empty()));
}

void CPropPageReply::OnTemplateEdited()
{
    if (m_bFilling)
        return;
    const int index = m_templateList->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_templates.size()))
        return;
    m_templates[index] = LimitedText(m_templateText);
    UpdateDeleteButton();
}

// An empty current template is there to be filled, so no second one is added after it.
void CPropPageReply::AddTemplate()
{
    if (m_templateText->toPlainText().isEmpty())
        return;
    m_templates.emplace_back();
    m_bFilling = true;
    m_templateList->addItem(QString::number(m_templates.size()));
    m_bFilling = false;
    SelectTemplate(static_cast<int>(m_templates.size()) - 1);
}

void CPropPageReply::DeleteTemplate()
{
    const int index = m_templateList->currentIndex();
    if (index < 0 || index >= static_cast<int>(m_templates.size()))
        return;
    // The last template is emptied instead of removed, which keeps the list from becoming empty.
    if (m_templates.size() == 1) {
        if (m_templateText->toPlainText().isEmpty())
            return;
        m_templates[0].clear();
        RenumberTemplates(0);
        return;
    }
    m_templates.erase(m_templates.begin() + index);
    // Selects the template before the deleted one, or the new first one: deleting index 2 selects
    // 1, deleting index 0 selects 0.
    RenumberTemplates(index > 0 ? index - 1 : 0);
}

// Finds the entry by site id through the combo row. The lookup inserts a missing entry, so merely
// selecting a site adds one to what Apply writes. Without a valid row it would use id 0, so
// callers first make sure that there are sites.
AutoReplyInfo& CPropPageReply::SelectedEntry()
{
    const int index = m_siteList->currentIndex();
    const int id = index >= 0 && index < static_cast<int>(m_siteIds.size()) ? m_siteIds[index] : 0;
    return m_autoReplies[id]; // made off and empty when the site has none
}

void CPropPageReply::SelectSite(int index)
{
    // Reached from Init when there are no sites; the check box is disabled there.
    if (index < 0 || index >= static_cast<int>(m_siteIds.size())) {
        m_autoReplyText->setEnabled(false);
        return;
    }
    m_bFilling = true;
    m_siteList->setCurrentIndex(index);
    const AutoReplyInfo& entry = SelectedEntry();
    m_autoReply->setChecked(entry.bAutoReply);
    m_autoReplyText->setPlainText(QString::fromStdString(entry.strReplyContent));
    m_autoReplyText->setEnabled(entry.bAutoReply);
    m_bFilling = false;
}

// Switching the reply off only disables the text box; the text stays in the entry and is there
// again when it is switched on.
void CPropPageReply::OnAutoReplyChecked(bool checked)
{
    if (m_siteIds.empty())
        return;
    SelectedEntry().bAutoReply = checked;
    m_autoReplyText->setEnabled(checked);
}

void CPropPageReply::OnAutoReplyEdited()
{
    if (m_bFilling || m_siteIds.empty())
        return;
    SelectedEntry().strReplyContent = LimitedText(m_autoReplyText);
}

// Both collections are passed whole, and since the page has no number fields nothing is added to
// the refused list.
void CPropPageReply::Apply(QStringList&)
{
    Store().SetReplyTemplates(m_templates);
    Store().SetAutoReplyMap(m_autoReplies);
}

} // namespace palaver
