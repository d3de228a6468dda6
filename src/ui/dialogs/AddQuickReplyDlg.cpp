#include "AddQuickReplyDlg.h"

#include "MessageBoxes.h"
#include "Settings.h"
#include "TextUtil.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

namespace palaver {

namespace {

// The dialog's layout in dialog units of its 8-point font, in pixels.
QRect Units(int x, int y, int w, int h)
{
    auto px = [](int units) { return units * 3 / 2; };
    auto py = [](int units) { return units * 13 / 8; };
    return QRect(px(x), py(y), px(w), py(h));
}

QString CounterText(int n)
{
    return QStringLiteral("您只能输入 2000 个字符,已输入 %1 个字符").arg(n);
}

// A label of the dialog made as wide and as high as its longest text needs in the dialog's font (the
// layout's units are those of a smaller font), up to right; it keeps its place and its middle line.
void FitLabel(QLabel* label, const QString& longest, int right)
{
    const QFontMetrics metrics = label->fontMetrics();
    QRect place = label->geometry();
    const int width = std::min(std::max(place.width(), metrics.horizontalAdvance(longest) + 2), right - place.x());
    const int height = std::max(place.height(), metrics.height());
    place.setTop(place.center().y() - height / 2);
    place.setSize(QSize(width, height));
    label->setGeometry(place);
}

} // namespace

CAddQuickReplyDlg::CAddQuickReplyDlg(SettingsStore& settings, QWidget* parent) : QDialog(parent), m_settings(settings)
{
    setWindowTitle(QStringLiteral("回复模板"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(true);
    setFixedSize(Units(0, 0, 307, 119).size());

    m_numbers = new QComboBox(this);
    m_numbers->setObjectName(QStringLiteral("1028"));
    m_numbers->setGeometry(Units(277, 8, 25, 12));
    m_numbers->setMaxVisibleItems(10);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName(QStringLiteral("1032"));
    m_edit->setGeometry(Units(6, 21, 296, 68));
    m_edit->setTabChangesFocus(true);
    m_add = new QPushButton(QStringLiteral("增加"), this);
    m_add->setObjectName(QStringLiteral("1030"));
    m_add->setGeometry(Units(231, 98, 33, 13));
    m_delete = new QPushButton(QStringLiteral("删除"), this);
    m_delete->setObjectName(QStringLiteral("1031"));
    m_delete->setGeometry(Units(269, 98, 33, 13));
    auto* title = new QLabel(QStringLiteral("设置回复模板"), this);
    title->setGeometry(Units(6, 10, 50, 8));
    m_counter = new QLabel(CounterText(0), this);
    m_counter->setObjectName(QStringLiteral("1059"));
    m_counter->setGeometry(Units(69, 10, 149, 8));
    // Room for the counter up to the longest text typed into the box (past the limit), short of the list.
    FitLabel(title, title->text(), m_counter->x() - 4);
    FitLabel(m_counter, CounterText(kMaxTemplateLength * 10), m_numbers->x() - 4);
    for (QPushButton* button : {m_add, m_delete}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // A number chosen by the user (never one set by the dialog itself).
    connect(m_numbers, &QComboBox::activated, this, &CAddQuickReplyDlg::OnSelectNumber);
    connect(m_edit, &QPlainTextEdit::textChanged, this, &CAddQuickReplyDlg::StoreAndRecount);
    connect(m_add, &QPushButton::clicked, this, &CAddQuickReplyDlg::OnAdd);
    connect(m_delete, &QPushButton::clicked, this, &CAddQuickReplyDlg::OnDelete);
    OnInitDialog();
}

void CAddQuickReplyDlg::OnInitDialog()
{
    strText.clear();
    vecTemplates = m_settings.GetReplyTemplates();
    vecTemplates.emplace_back(); // the place of a new template
    FillNumbers(int(vecTemplates.size()) - 1);
    ShowText(QString());
    m_delete->setEnabled(true);
    m_edit->setFocus();
}

void CAddQuickReplyDlg::FillNumbers(int select)
{
    m_numbers->clear();
    for (size_t i = 0; i < vecTemplates.size(); ++i)
        m_numbers->addItem(QString::number(i + 1));
    m_numbers->setCurrentIndex(select);
}

void CAddQuickReplyDlg::ShowText(const QString& text)
{
    m_edit->setPlainText(text);
    m_edit->moveCursor(QTextCursor::End);
}

void CAddQuickReplyDlg::OnSelectNumber(int index)
{
    if (index < 0 || size_t(index) >= vecTemplates.size())
        return;
    ShowText(QString::fromStdString(vecTemplates[size_t(index)]));
    StoreAndRecount();
}

void CAddQuickReplyDlg::StoreAndRecount()
{
    const QString text = m_edit->toPlainText();
    strText = text.toStdString();
    const int selected = m_numbers->currentIndex();
    if (selected >= 0 && size_t(selected) < vecTemplates.size())
        vecTemplates[size_t(selected)] = strText;
    m_counter->setText(CounterText(int(text.size())));
    m_add->setEnabled(text.size() <= kMaxTemplateLength);
    m_delete->setEnabled(!(vecTemplates.size() == 1 && text.isEmpty()));
}

void CAddQuickReplyDlg::OnAdd()
{
    strText = TrimRight(m_edit->toPlainText().toStdString());
    m_edit->setFocus(Qt::OtherFocusReason); // typing goes on in the box: into the new template
    if (strText.empty())
        return;
    vecTemplates.emplace_back();
    m_numbers->addItem(QString::number(vecTemplates.size()));
    m_numbers->setCurrentIndex(int(vecTemplates.size()) - 1);
    strText.clear();
    ShowText(QString());
    StoreAndRecount();
}

void CAddQuickReplyDlg::OnDelete()
{
    const int k = m_numbers->currentIndex();
    strText = m_edit->toPlainText().toStdString();
    if (vecTemplates.size() == 1) {
        vecTemplates[0].clear();
        ShowText(QString());
    } else if (k >= 0 && size_t(k) < vecTemplates.size()) {
        vecTemplates.erase(vecTemplates.begin() + k);
        const int select = k > 0 ? k - 1 : 0;
        FillNumbers(select);
        ShowText(QString::fromStdString(vecTemplates[size_t(select)]));
    }
    StoreAndRecount();
    m_edit->setFocus(Qt::OtherFocusReason);
}

void CAddQuickReplyDlg::done(int result)
{
    const QString text = m_edit->toPlainText();
    strText = text.toStdString();
    if (text.size() > kMaxTemplateLength) {
        ShowMessageBox({this, QStringLiteral("回复模板内容不能超过2000字符! "), QString(), QMessageBox::NoIcon,
                        QMessageBox::Ok});
        return;
    }
    m_settings.SetReplyTemplates(vecTemplates);
    m_settings.SaveSettings();
    QDialog::done(result);
}

void CAddQuickReplyDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter outside the text box closes the dialog as OK, unless a button has the focus.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
            return;
        }
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace palaver
