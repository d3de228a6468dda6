/*
 * Lists the open tabs and lets the user activate one or close several through the two callbacks.
 * Row i of the list and m_pages[i] belong together, so whatever adds or removes a row must do the
 * same to both. Rows are tied to page widgets rather than tab numbers, and TabIndexOf asks the tab
 * view for the present position just before a command. A change of tabs rebuilds the list with its
 * selection kept, except while this dialog is closing tabs itself.
 */
#include "WindowsDlg.h"

#include "CustomTabView.h"
#include "Messages.h"

#include <QGridLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSizeGrip>
#include <algorithm>

namespace palaver {

namespace {
constexpr int kResourceWidth = 420;
constexpr int kResourceHeight = 260;
} // namespace

CWindowsDlg::CWindowsDlg(CCustomTabView* pTabView, std::function<void(int)> activate,
                         std::function<void(int, int)> command, QWidget* parent)
    : QDialog(parent), m_pTabView(pTabView), m_activateTab(std::move(activate)), m_command(std::move(command))
{
    setWindowTitle(QStringLiteral("标签页"));
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_activate = new QPushButton(QStringLiteral("激活(&A)"), this);
    m_close = new QPushButton(QStringLiteral("关闭标签页"), this);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setDefault(true);
    // The list grows with the dialog; the buttons keep to the right edge, OK to the bottom right.
    auto* layout = new QGridLayout(this);
    layout->addWidget(m_list, 0, 0, 4, 1);
    layout->addWidget(m_activate, 0, 1);
    layout->addWidget(m_close, 1, 1);
    layout->setRowStretch(2, 1);
    layout->addWidget(ok, 3, 1, Qt::AlignBottom);
    layout->setColumnStretch(0, 1);
    setSizeGripEnabled(true);
    resize(kResourceWidth, kResourceHeight);
    // Half the starting size, 210 by 130, is the smallest the dialog can be made.
    setMinimumSize(kResourceWidth / 2, kResourceHeight / 2);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_activate, &QPushButton::clicked, this, &CWindowsDlg::OnActivate);
    connect(m_close, &QPushButton::clicked, this, &CWindowsDlg::OnCloseSelected);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { OnActivate(); });
    connect(m_list, &QListWidget::itemSelectionChanged, this, &CWindowsDlg::UpdateButtons);
    if (m_pTabView)
        connect(m_pTabView, &CCustomTabView::pagesChanged, this, &CWindowsDlg::OnTabsChanged);

    const int active = m_pTabView ? m_pTabView->GetActivePage() : -1;
    // Starts with the active tab's row selected, so both buttons can be used at once.
    FillList({m_pTabView ? m_pTabView->GetPageView(active) : nullptr});
}

// Rebuilds rows and m_pages together and selects the rows whose page is in the set. Signals are
// blocked so that the buttons are updated once at the end, not from a half-filled list.
void CWindowsDlg::FillList(const std::set<const QWidget*>& selectedPages)
{
    const QSignalBlocker quiet(m_list);
    m_list->clear();
    m_pages.clear();
    const int count = m_pTabView ? m_pTabView->GetPageCount() : 0;
    // A single blank tab is shown as an empty list, which leaves both buttons disabled.
    if (count > 1 || (count == 1 && m_pTabView->GetPageTitle(0) != CCustomTabView::BlankPageTitle())) {
        for (int i = 0; i < count; ++i) {
            m_list->addItem(m_pTabView->GetPageTitle(i));
            m_pages.emplace_back(m_pTabView->GetPageView(i));
            if (m_pages.back() && selectedPages.count(m_pages.back().data()))
                m_list->item(i)->setSelected(true);
        }
    }
    UpdateButtons();
}

void CWindowsDlg::OnTabsChanged()
{
    if (m_bActing)
        return;
    // The selection is read before FillList clears it and is kept by page, not by row: if the tab
    // in row 0 goes, a page selected in row 1 is still selected in row 0.
    std::set<const QWidget*> selected;
    for (int row : SelectedRows())
        if (m_pages[row])
            selected.insert(m_pages[row].data());
    FillList(selected);
}

std::vector<int> CWindowsDlg::SelectedRows() const
{
    std::vector<int> rows;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->isSelected())
            rows.push_back(i);
    return rows;
}

// Gives -1 for a bad row, a page that is gone or a missing tab view; the callers then send no
// command.
int CWindowsDlg::TabIndexOf(int row) const
{
    if (!m_pTabView || row < 0 || row >= static_cast<int>(m_pages.size()) || !m_pages[row])
        return -1;
    return m_pTabView->PageIndex(m_pages[row].data());
}

void CWindowsDlg::UpdateButtons()
{
    const size_t selected = SelectedRows().size();
    m_activate->setEnabled(selected == 1);
    m_close->setEnabled(selected >= 1);
}

// A double click comes here too. The dialog closes even if the page no longer has a tab to
// activate.
void CWindowsDlg::OnActivate()
{
    std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    const int index = TabIndexOf(rows.front());
    if (index >= 0 && m_activateTab)
        m_activateTab(index);
    accept();
}

void CWindowsDlg::OnCloseSelected()
{
    std::vector<int> rows = SelectedRows();
    if (rows.empty())
        return;
    // The list is edited here, as the closing goes, not made again from the tabs meanwhile.
    m_bActing = true;
    // With every row selected, one command closes all tabs instead of one command for each.
    if (static_cast<int>(rows.size()) == m_list->count()) {
        if (m_command)
            m_command(int(ID_CMD_CLOSE_ALL_TABS), 0);
        m_list->clear();
        m_pages.clear();
    } else {
        // From the last to the first; each tab is named by where it is when it is closed.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            const int index = TabIndexOf(*it);
            // The command counts tabs from 1, so index 0 is sent as 1.
            if (index >= 0 && m_command)
                m_command(int(ID_CMD_CLOSE_TAB), index + 1);
            // takeItem hands the item over to the caller, which must delete it. The row goes even
            // when no command could be sent.
            delete m_list->takeItem(*it);
            m_pages.erase(m_pages.begin() + *it);
        }
        m_list->clearSelection();
        // Selects the row that moved up to the first closed position: after closing rows 1 and 3
        // of five, that is the former row 2. If the closed rows were at the end, item() gives null
        // and nothing is selected.
        if (QListWidgetItem* next = m_list->item(rows.front()))
            next->setSelected(true);
    }
    m_bActing = false;
    UpdateButtons();
}

} // namespace palaver
