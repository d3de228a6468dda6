/*
 * Manages browser pages behind a tab strip and lists them in a window menu. Tab i of the QTabBar
 * and entry i of m_tabs describe the same page, so additions and removals touch both, with
 * m_bSyncing set to keep the bar's currentChanged from calling back into SetActivePage. Page
 * switches, whether from a click, a key, an addition or a removal, end in SetActivePage, which
 * shows the page, lays out the view and rebuilds the menu. Closing is only requested: the event
 * filters emit command signals, and pages go when RemovePage or RemoveAllPages is called.
 */
#include "CustomTabView.h"

#include "CommandTexts.h"
#include "Messages.h"
#include "PlainText.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>

namespace palaver {

namespace {

QIcon MakeTabIcon(const QColor& fill)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(fill.darker(140));
    painter.setBrush(fill);
    // The half-pixel offsets put the one-pixel outline on whole pixels, which keeps it sharp under
    // antialiasing.
    painter.drawRoundedRect(QRectF(2.5, 3.5, 11, 9), 2, 2);
    painter.setPen(Qt::white);
    painter.drawLine(5, 6, 11, 6);
    painter.drawLine(5, 9, 9, 9);
    return QIcon(pixmap);
}

} // namespace

CCustomTabView::CCustomTabView(QWidget* parent) : QWidget(parent)
{
    m_activeIcon = MakeTabIcon(QColor(0x2f, 0x7d, 0xd1));
    m_inactiveIcon = MakeTabIcon(QColor(0x9a, 0xa4, 0xae));

    m_tabBar = new QTabBar(this);
    m_tabBar->setExpanding(false);
    m_tabBar->setElideMode(Qt::ElideNone);
    m_tabBar->setUsesScrollButtons(true);
    m_tabBar->setDocumentMode(true);
    m_tabBar->setStyleSheet(QStringLiteral("QTabBar::tab { min-width: %1px; }").arg(kMinTabWidth));
    m_tabBar->installEventFilter(this);
    m_tabBar->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tabBar->hide();

    m_toolBar = new QToolBar(this);
    m_toolBar->setIconSize(QSize(16, 16));
    m_toolBar->setMovable(false);
    QAction* listAction = m_toolBar->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QString());
    listAction->setData(int(ID_CMD_WINDOW_LIST));
    ApplyCommandText(listAction, ID_CMD_WINDOW_LIST);
    QAction* closeAction = m_toolBar->addAction(style()->standardIcon(QStyle::SP_TitleBarCloseButton), QString());
    closeAction->setData(int(ID_CMD_CLOSE_TAB));
    ApplyCommandText(closeAction, ID_CMD_CLOSE_TAB);
    connect(listAction, &QAction::triggered, this, [this, listAction] {
        if (m_windowMenu) {
            QWidget* button = m_toolBar->widgetForAction(listAction);
            m_windowMenu->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
        }
    });
    connect(closeAction, &QAction::triggered, this, [this] { emit command(ID_CMD_CLOSE_TAB, 0, this); });
    // The action's triggered signal does not report a right press, so the filter goes on the
    // button widget itself, where eventFilter turns that press into "close all tabs".
    if (QWidget* closeButton = m_toolBar->widgetForAction(closeAction))
        closeButton->installEventFilter(this);
    m_toolBar->adjustSize();
    m_toolBar->hide();

    // Handles tab changes made by the user on the bar. Changes made by this class run with
    // m_bSyncing set and are ignored here, as is the index -1 of an emptied bar.
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        if (!m_bSyncing && index >= 0)
            SetActivePage(index);
    });
    connect(m_tabBar, &QTabBar::customContextMenuRequested, this, [this](const QPoint& pos) {
        emit contextMenuRequested(m_tabBar->tabAt(pos), m_tabBar->mapToGlobal(pos));
    });
}

CCustomTabView::~CCustomTabView() = default;

// With limit 11, a title of 11 characters is returned whole, while one of 12 becomes its first 8
// plus "...", 11 in all. For limits below 3 the result is still the three dots.
QString CCustomTabView::ShortenTitle(const QString& title, int limit)
{
    if (title.size() < limit + 1)
        return title;
    return title.left(std::max(0, limit - 3)) + QStringLiteral("...");
}

// Integer division sets the steps: a width of 1180 gives 10 characters and 472 gives 4. A width of
// 300 gives 2, which is raised to 3, the room the dots need.
int CCustomTabView::MaxTitleLengthFor(int width)
{
    int length = width / kCharsPerPixelDivisor;
    return length <= 2 ? 3 : length;
}

QString CCustomTabView::BlankPageTitle()
{
    return QStringLiteral("空白页");
}

bool CCustomTabView::StripVisible() const
{
    // isHidden() tells whether the strip itself was hidden. isVisible() would also be false while
    // the parent window is not yet shown, and the layout would then leave no room for the strip.
    return !m_tabBar->isHidden();
}

void CCustomTabView::ShowStrip(bool show)
{
    m_tabBar->setVisible(show);
    m_toolBar->setVisible(show);
}

// Returns false only for a null page. The image argument is ignored, since the icon depends on
// whether the tab is active.
bool CCustomTabView::AddPage(const QString& title, int /*image*/, QWidget* page, void* pData)
{
    if (!page)
        return false;
    page->setParent(this);
    page->hide();
    // Recorded before the bar gets its tab, so the index returned by addTab is already valid in
    // m_tabs when SetActivePage uses it.
    m_tabs.push_back(Tab{page, title, pData});
    m_bSyncing = true;
    int index = m_tabBar->addTab(m_inactiveIcon, MnemonicFree(ShortenTitle(title, m_nMaxTitleLength)));
    m_bSyncing = false;
    if (m_tabs.size() == 1)
        ShowStrip(true);
    SetActivePage(index);
    emit pagesChanged();
    return true;
}

// Keeps the active index on the right page. With tabs 0 to 3 and tab 2 active, removing 2
// activates 1, removing 0 lowers the index to 1 for the same page, and removing 3 changes nothing.
// When tab 0 is both active and removed, the new tab 0 takes over. An index out of range is
// ignored.
void CCustomTabView::RemovePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    bool wasActive = index == m_nActivePage;
    if (m_tabs.size() == 1)
        ShowStrip(false);
    // Copied out first, because erasing the entry destroys the pointer kept in it.
    QPointer<QWidget> page = m_tabs[index].page;
    m_tabs.erase(m_tabs.begin() + index);
    m_bSyncing = true;
    m_tabBar->removeTab(index);
    m_bSyncing = false;
    if (page)
        Dismiss(page);
    if (m_tabs.empty()) {
        m_nActivePage = -1;
    } else if (wasActive) {
        // The old index now names a different tab or none. It is cleared so that SetActivePage
        // does not take that tab for the page to hide.
        m_nActivePage = -1;
        SetActivePage(index > 0 ? index - 1 : 0);
    } else if (index < m_nActivePage) {
        --m_nActivePage;
        m_bSyncing = true;
        m_tabBar->setCurrentIndex(m_nActivePage);
        m_bSyncing = false;
    }
    UpdateLayout();
    UpdateWindowMenu();
    emit pagesChanged();
}

// Takes a page off the view once its tab entry is gone. When the view does not own its pages, the
// page is only hidden and stays a child of the view.
void CCustomTabView::Dismiss(QWidget* page)
{
    if (!m_bDestroyPages) {
        page->hide();
        return;
    }
    // A page that goes is closed now and deleted later (it may be what runs this): it can tell
    // that it is done before the window that showed it goes.
    page->close();
    page->hide();
    page->setParent(nullptr);
    page->deleteLater();
}

void CCustomTabView::RemoveAllPages()
{
    ShowStrip(false);
    std::vector<Tab> tabs;
    // The tabs move to a local list, so the loop that closes the pages runs over something that
    // calls made by a closing page cannot change.
    tabs.swap(m_tabs);
    m_bSyncing = true;
    while (m_tabBar->count() > 0)
        m_tabBar->removeTab(0);
    m_bSyncing = false;
    for (auto& tab : tabs)
        if (tab.page)
            Dismiss(tab.page);
    m_nActivePage = -1;
    UpdateWindowMenu();
    emit pagesChanged();
}

// Hides the previous page, then shows, sizes and announces the new one. Calling it with the index
// already active does not hide the page but still repeats the layout, the menu rebuild and the
// pageActivated signal.
void CCustomTabView::SetActivePage(int index)
{
    if (index < 0 || index >= GetPageCount())
        return;
    if (m_nActivePage >= 0 && m_nActivePage < GetPageCount() && m_nActivePage != index && m_tabs[m_nActivePage].page)
        m_tabs[m_nActivePage].page->hide();
    m_nActivePage = index;
    m_bSyncing = true;
    m_tabBar->setCurrentIndex(index);
    m_bSyncing = false;
    QWidget* page = m_tabs[index].page;
    if (page)
        page->show();
    UpdateLayout();
    // Focus stays on the bar if it is there, so someone moving through the tabs with the arrow
    // keys can go on doing so.
    if (page && !m_tabBar->hasFocus())
        page->setFocus();
    UpdateWindowMenu();
    emit pageActivated(index);
}

QWidget* CCustomTabView::GetPageView(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_tabs[index].page.data() : nullptr;
}

void* CCustomTabView::GetPageData(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_tabs[index].data : nullptr;
}

QString CCustomTabView::GetPageTitle(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_tabs[index].title : QString();
}

QString CCustomTabView::GetShownTitle(int index) const
{
    return index >= 0 && index < m_tabBar->count() ? ShownCaption(m_tabBar->tabText(index)) : QString();
}

void CCustomTabView::SetPageTitle(int index, const QString& title)
{
    if (index < 0 || index >= GetPageCount())
        return;
    m_tabs[index].title = title;
    m_tabBar->setTabText(index, MnemonicFree(ShortenTitle(title, m_nMaxTitleLength)));
    // The tool tip is made from the whole title, as the tab itself may show a shortened one.
    m_tabBar->setTabToolTip(index, PlainToolTip(title));
    UpdateWindowMenu();
    emit pagesChanged();
}

int CCustomTabView::PageIndex(const QWidget* page) const
{
    // A null argument matches the first tab whose widget has been deleted elsewhere, because its
    // QPointer then reads as null.
    for (size_t i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i].page == page)
            return static_cast<int>(i);
    return -1;
}

void CCustomTabView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    UpdateLayout();
}

// Gives the tool bar its preferred width at the right and the rest to the tabs. For a view 1000
// wide and a tool bar 50 wide, the strip gets 950 and titles are limited to 950 / 118 = 8
// characters. A hidden strip has height 0, so the page fills the whole view.
void CCustomTabView::UpdateLayout()
{
    int toolWidth = m_toolBar->sizeHint().width();
    int width = this->width() - toolWidth;
    int stripHeight = StripVisible() ? std::max(m_tabBar->sizeHint().height(), m_toolBar->sizeHint().height()) : 0;
    if (StripVisible()) {
        m_tabBar->setGeometry(0, 0, width, stripHeight);
        m_toolBar->setGeometry(this->width() - toolWidth, 0, toolWidth, stripHeight);
    }
    if (m_nActivePage < 0)
        return;
    // The limit must be set before UpdateTitles, which shortens every title by it.
    m_nMaxTitleLength = MaxTitleLengthFor(width);
    UpdateTitles();
    if (QWidget* page = m_tabs[m_nActivePage].page)
        page->setGeometry(0, stripHeight, this->width(), height() - stripHeight);
}

void CCustomTabView::UpdateTitles()
{
    for (int i = 0; i < GetPageCount(); ++i) {
        m_tabBar->setTabIcon(i, i == m_nActivePage ? m_activeIcon : m_inactiveIcon);
        m_tabBar->setTabText(i, MnemonicFree(ShortenTitle(m_tabs[i].title, m_nMaxTitleLength)));
    }
}

void CCustomTabView::SetWindowMenu(QMenu* menu)
{
    m_windowMenu = menu;
    m_menuTabItems.clear();
    UpdateWindowMenu();
}

// Rebuilds the view's part of the menu: a separator, one item per tab and the tab list entry. Only
// actions remembered in m_menuTabItems are removed, so items put there by others stay in front.
void CCustomTabView::UpdateWindowMenu()
{
    if (!m_windowMenu)
        return;
    for (QAction* action : m_menuTabItems) {
        m_windowMenu->removeAction(action);
        // Deleted later, since this rebuild can be running inside the triggered signal of one of
        // these very actions.
        action->deleteLater();
    }
    m_menuTabItems.clear();
    auto add = [this](QAction* action) { m_menuTabItems.push_back(action); };
    add(m_windowMenu->addSeparator());
    // Tab i gets the id ID_CMD_ACTIVATE_TAB_FIRST + i, so the third tab has FIRST + 2. Tabs beyond
    // the end of the id range get no item.
    for (int i = 0; i < GetPageCount() && ID_CMD_ACTIVATE_TAB_FIRST + i <= ID_CMD_ACTIVATE_TAB_LAST; ++i) {
        QAction* action = m_windowMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(MnemonicFree(ShortenTitle(m_tabs[i].title, 40))));
        action->setCheckable(true);
        // setChecked does not emit triggered, so marking the active tab sends no command.
        action->setChecked(i == m_nActivePage);
        int id = int(ID_CMD_ACTIVATE_TAB_FIRST) + i;
        connect(action, &QAction::triggered, this, [this, id] { emit command(id, 0, this); });
        add(action);
    }
    QAction* list = m_windowMenu->addAction(QStringLiteral("窗口(&W)..."));
    ApplyCommandText(list, ID_CMD_TAB_LIST_DIALOG);
    connect(list, &QAction::triggered, this, [this] { emit command(ID_CMD_TAB_LIST_DIALOG, 0, this); });
    add(list);
}

bool CCustomTabView::PreTranslateKey(QKeyEvent* event)
{
    if (event->type() != QEvent::KeyPress || GetPageCount() == 0)
        return false;
    bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (!ctrl || (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab))
        return false;
    int count = GetPageCount();
    // With a single tab there is nowhere to go, but the key is still consumed so that the page
    // does not get it.
    if (count == 1)
        return true; // swallowed
    // Qt usually reports Shift+Tab as Key_Backtab; Key_Tab with the Shift modifier is accepted as
    // well.
    bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
    // Wraps at both ends. With 3 tabs, forward from 2 gives (2 + 1) % 3 = 0, and back from 0 gives
    // 2.
    int next = back ? (m_nActivePage <= 0 ? count - 1 : m_nActivePage - 1) : (m_nActivePage + 1) % count;
    SetActivePage(next);
    return true;
}

// Serves two watched objects: the tab bar, and the tool bar's close button, which falls to the
// last branch. Returning true stops the event there; the rest go on to their widget.
bool CCustomTabView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tabBar) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // High word 0 means the active tab. The first press of the double click has
                // already made the clicked tab current, so that is the one meant.
                emit command(ID_CMD_CLOSE_TAB, 0, this);
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::MiddleButton) {
                // The clicked tab closes (a click beside the tabs closes the active one).
                const int clicked = m_tabBar->tabAt(mouse->position().toPoint());
                // The high word is the tab's index plus one, leaving 0 free for "the active tab":
                // a middle press on the third tab sends 3.
                emit command(ID_CMD_CLOSE_TAB, clicked >= 0 ? clicked + 1 : 0, this);
                return true;
            }
        }
    } else if (event->type() == QEvent::MouseButtonPress) {
        // Right press on the close button: close all tabs.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton) {
            emit command(ID_CMD_CLOSE_ALL_TABS, 0, this);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

CLeftTabView::CLeftTabView(QWidget* parent) : QTabWidget(parent)
{
    setDocumentMode(true);
    tabBar()->installEventFilter(this);
}

bool CLeftTabView::eventFilter(QObject* watched, QEvent* event)
{
    // Only the left button's double click asks to close the page; other buttons do nothing.
    if (watched == tabBar() && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        emit command(ID_CMD_CLOSE_TOPIC_LIST_PAGE, currentIndex(), this);
    // The double click is passed on even after the command was emitted, so the strip still
    // receives it.
    return QTabWidget::eventFilter(watched, event);
}

} // namespace palaver
