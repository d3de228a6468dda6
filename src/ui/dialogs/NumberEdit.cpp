/*
 * Checks typed numbers against a range and wraps that check in an edit field with optional arrow
 * buttons. Typing is limited only in characters and length, so the field may hold an out-of-range
 * number; BoundedNumberText judges it when Value() is called. ApplyNumber then either passes the
 * text to a setter or adds a message to the refused list.
 */
#include "NumberEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace palaver {

std::optional<std::string> BoundedNumberText(const QString& text, long long nMin, long long nMax)
{
    const QString digits = text.trimmed();
    // Eighteen digits always fit in a long long, so the conversion below cannot overflow.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (QChar c : digits) {
        // Compares with ASCII 0 to 9 because Unicode has other digit characters, which are refused
        // here.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const long long value = digits.toLongLong();
    if (value < nMin || value > nMax)
        return std::nullopt;
    // Rebuilding the text from the number drops leading zeros and blanks: " 007 " becomes "7".
    return std::to_string(value);
}

CNumberEdit::CNumberEdit(const QString& editId, int nMaxChars, long long nMin, long long nMax, const QString& upDownId,
                         QWidget* parent)
    : QWidget(parent), m_nMin(nMin), m_nMax(nMax)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(editId);
    m_edit->setMaxLength(nMaxChars);
    // The pattern also matches an empty text, so the user can clear the field before typing a new
    // number.
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_edit));
    layout->addWidget(m_edit);
    if (upDownId.isEmpty())
        return;
    auto* upDown = new QWidget(this);
    upDown->setObjectName(upDownId);
    auto* column = new QVBoxLayout(upDown);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int delta : {1, -1}) {
        auto* button = new QToolButton(upDown);
        button->setArrowType(delta > 0 ? Qt::UpArrow : Qt::DownArrow);
        button->setAutoRepeat(true);
        button->setFixedSize(16, 11);
        connect(button, &QToolButton::clicked, this, [this, delta] { Step(delta); });
        column->addWidget(button);
    }
    layout->addWidget(upDown);
}

void CNumberEdit::SetText(const std::string& text)
{
    m_edit->setText(QString::fromStdString(text));
}

QString CNumberEdit::Text() const
{
    return m_edit->text();
}

std::optional<std::string> CNumberEdit::Value() const
{
    return BoundedNumberText(m_edit->text(), m_nMin, m_nMax);
}

void CNumberEdit::Step(int delta)
{
    bool ok = false;
    long long value = m_edit->text().trimmed().toLongLong(&ok);
    // In a range starting at 3, a step down from 3 stays at 3, and an empty field becomes 3
    // whichever arrow was pressed.
    value = ok ? std::clamp(value + delta, m_nMin, m_nMax) : m_nMin;
    m_edit->setText(QString::number(value));
}

void ApplyNumber(const CNumberEdit& edit, const QString& label, QStringList& refused,
                 const std::function<void(const std::string&)>& set)
{
    if (auto value = edit.Value())
        set(*value);
    else
        refused << QStringLiteral("“%1”须为 %2 到 %3 之间的整数").arg(label).arg(edit.Min()).arg(edit.Max());
}

} // namespace palaver
