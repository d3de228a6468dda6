#pragma once
// CAddQuickReplyDlg: the reply template dialog ("回复模板").
//
// One numbered template is shown at a time; the drop-down list chooses it, "增加" starts a new one,
// "删除" removes the one shown. The dialog works on its own copy of the list, which always ends with
// one place for a new template; closing it, by OK or Cancel alike, stores the non-empty entries in
// the settings store and writes config.xml (the store then tells the main window). A shown template
// longer than kMaxTemplateLength characters keeps the dialog open.

#include <QDialog>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace palaver {

class SettingsStore;

class CAddQuickReplyDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kMaxTemplateLength = 2000;

    explicit CAddQuickReplyDlg(SettingsStore& settings, QWidget* parent = nullptr);

    // The working copy: one entry per number of the list.
    const std::vector<std::string>& Templates() const { return vecTemplates; }
    QComboBox* NumberList() const { return m_numbers; }   // 1028
    QPlainTextEdit* TextEdit() const { return m_edit; }   // 1032
    QPushButton* AddButton() const { return m_add; }      // 1030
    QPushButton* DeleteButton() const { return m_delete; } // 1031
    QLabel* Counter() const { return m_counter; }         // 1059

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();
    void OnSelectNumber(int index);
    void OnAdd();
    void OnDelete();
    // Stores the shown text into its entry, recounts, and sets the buttons.
    void StoreAndRecount();
    void FillNumbers(int select);
    void ShowText(const QString& text);

    SettingsStore& m_settings;
    std::vector<std::string> vecTemplates;
    std::string strText;
    QComboBox* m_numbers = nullptr;
    QPlainTextEdit* m_edit = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_counter = nullptr;
};

} // namespace palaver
