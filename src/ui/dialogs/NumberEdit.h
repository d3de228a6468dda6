#pragma once
// A number field of the options sheet: a digits-only edit of bounded length, with an optional pair
// of up-down buttons, and the range its value must fall in.
//
// The field shows the stored text as it is. Value() gives the text to store (the number in plain
// decimal) only when the field holds a number inside the range; an empty field, one that is not a
// number or one out of range gives nothing, and the caller keeps the stored value and says so.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QToolButton;

namespace palaver {

// The decimal text of a number inside [nMin, nMax]; nothing for anything else (blanks around the
// digits are allowed, signs and other characters are not).
std::optional<std::string> BoundedNumberText(const QString& text, long long nMin, long long nMax);

class CNumberEdit : public QWidget
{
    Q_OBJECT
public:
    // editId / upDownId name the edit and the up-down buttons (object names); no up-down buttons
    // when upDownId is empty.
    CNumberEdit(const QString& editId, int nMaxChars, long long nMin, long long nMax, const QString& upDownId = {},
                QWidget* parent = nullptr);

    QLineEdit* Edit() const { return m_edit; }
    void SetText(const std::string& text);
    QString Text() const;
    std::optional<std::string> Value() const;
    long long Min() const { return m_nMin; }
    long long Max() const { return m_nMax; }
    // One step of the up-down buttons: the value moves by delta and stays inside the range; a field
    // without a number starts from the range's lower end.
    void Step(int delta);

private:
    QLineEdit* m_edit = nullptr;
    long long m_nMin = 0;
    long long m_nMax = 0;
};

// Stores the field's value through set; a field without a value inside its range is named in
// refused (with its range) and nothing is stored.
void ApplyNumber(const CNumberEdit& edit, const QString& label, QStringList& refused,
                 const std::function<void(const std::string&)>& set);

} // namespace palaver
