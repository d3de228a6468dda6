#pragma once
// The tab list dialog ("标签页"): lists the browser tabs by their full titles; activates one, or
// closes the selected ones (all of them with one close-all command). Its actions reach the main
// window while it is open.

#include <QDialog>
#include <functional>

class QListWidget;
class QPushButton;

namespace palaver {

class CCustomTabView;

class CWindowsDlg : public QDialog
{
    Q_OBJECT
public:
    // activate: the main window's tab activation; command: a command to the main window (id, high word).
    CWindowsDlg(CCustomTabView* pTabView, std::function<void(int)> activate, std::function<void(int, int)> command,
                QWidget* parent = nullptr);

    // "激活(&A)" or a double click: activates the first selected entry's tab and ends with OK.
    void OnActivate();
    // "关闭标签页": closes the selected entries' tabs.
    void OnCloseSelected();

    QListWidget* List() const { return m_list; }
    QPushButton* ActivateButton() const { return m_activate; }
    QPushButton* CloseButton() const { return m_close; }

private:
    void UpdateButtons();
    std::vector<int> SelectedRows() const;

    CCustomTabView* m_pTabView;
    std::function<void(int)> m_activateTab;
    std::function<void(int, int)> m_command;
    QListWidget* m_list = nullptr;
    QPushButton* m_activate = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace palaver
