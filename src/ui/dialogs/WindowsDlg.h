#pragma once
// The tab list dialog ("标签页"): lists the browser tabs by their full titles; activates one, or
// closes the selected ones (all of them with one close-all command). Its actions reach the main
// window while it is open. Each entry stands for its tab's page, not for an index: the list follows
// tabs opened, closed or renamed while the dialog is up, and its actions name each tab by where it
// is at that moment.

#include <QDialog>
#include <QPointer>
#include <functional>
#include <set>
#include <vector>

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
    // Lists the tabs (none for a lone blank tab); the entries of the given pages are selected.
    void FillList(const std::set<const QWidget*>& selectedPages);
    // The tabs changed under the dialog: the list is made again, keeping the selected tabs selected.
    void OnTabsChanged();
    void UpdateButtons();
    std::vector<int> SelectedRows() const;
    // The tab index of an entry's page now; -1 when its tab is gone.
    int TabIndexOf(int row) const;

    QPointer<CCustomTabView> m_pTabView;
    std::vector<QPointer<QWidget>> m_pages; // the page of each entry, in list order
    bool m_bActing = false;                 // the dialog's own closing is under way
    std::function<void(int)> m_activateTab;
    std::function<void(int, int)> m_command;
    QListWidget* m_list = nullptr;
    QPushButton* m_activate = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace palaver
