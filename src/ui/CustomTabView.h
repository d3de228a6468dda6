#pragma once
// The strip of browser tabs (one tab per browser view, the active view filling the area below the
// strip, a small tool bar at its right end), and the tab panes of the left column.
//
// Titles are kept whole and shown shortened to a length that follows the strip's width. A double
// click on the strip asks the main window to close the active tab, a middle press the tab pressed;
// Ctrl+Tab and Ctrl+Shift+Tab move through the tabs with wrap-around; closing the active tab
// activates the one before it. Given the window menu, the view lists the open tabs in it.

#include <QIcon>
#include <QPointer>
#include <QTabWidget>
#include <QWidget>
#include <vector>

class QKeyEvent;
class QMenu;
class QTabBar;
class QToolBar;
class QAction;

namespace palaver {

class CCustomTabView : public QWidget
{
    Q_OBJECT
public:
    explicit CCustomTabView(QWidget* parent = nullptr);
    ~CCustomTabView() override;

    static constexpr int kMinTabWidth = 32;
    static constexpr int kCharsPerPixelDivisor = 118;

    // Adds a tab for the page (the view takes the page as its child) and activates it.
    bool AddPage(const QString& title, int image, QWidget* page, void* pData = nullptr);
    // Removes a tab; the page is closed and destroyed (or hidden when the view does not own its pages).
    void RemovePage(int index);
    void RemoveAllPages();
    void SetActivePage(int index);
    int GetActivePage() const { return m_nActivePage; }
    int GetPageCount() const { return static_cast<int>(m_tabs.size()); }
    QWidget* GetPageView(int index) const;
    void* GetPageData(int index) const;
    QString GetPageTitle(int index) const;
    QString GetShownTitle(int index) const;
    void SetPageTitle(int index, const QString& title);
    int PageIndex(const QWidget* page) const;
    int GetMaxTitleLength() const { return m_nMaxTitleLength; }
    void SetDestroyPagesOnRemove(bool destroy) { m_bDestroyPages = destroy; }
    bool StripVisible() const;

    // The window menu in which the open tabs are listed; items already in it stay first.
    void SetWindowMenu(QMenu* menu);
    // The keys the tab view handles for itself and its pages: true when the key was consumed.
    bool PreTranslateKey(QKeyEvent* event);

    QTabBar* TabBar() const { return m_tabBar; }
    QToolBar* ToolBar() const { return m_toolBar; }

    // A title of at least limit + 1 characters shows its first limit - 3 characters and "...".
    static QString ShortenTitle(const QString& title, int limit);
    // The maximum title length for a strip of this width (3 at least).
    static int MaxTitleLengthFor(int width);
    // The title of a tab that shows the blank page: no longer than the shortest limit, so it is
    // shown whole at every width.
    static QString BlankPageTitle();

signals:
    // A command for the main window: id, high word, and the window it came from.
    void command(int id, int high, QObject* source);
    void pageActivated(int index);
    // A tab was added, removed or given another title.
    void pagesChanged();
    void contextMenuRequested(int index, const QPoint& globalPos);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Tab
    {
        QPointer<QWidget> page;
        QString title;
        void* data = nullptr;
    };
    void UpdateLayout();
    void UpdateTitles();
    void UpdateWindowMenu();
    void ShowStrip(bool show);
    void Dismiss(QWidget* page);

    std::vector<Tab> m_tabs;
    QTabBar* m_tabBar = nullptr;
    QToolBar* m_toolBar = nullptr;
    int m_nActivePage = -1;
    int m_nMaxTitleLength = 11;
    bool m_bDestroyPages = true;
    bool m_bSyncing = false;
    QIcon m_activeIcon;
    QIcon m_inactiveIcon;
    QPointer<QMenu> m_windowMenu;
    std::vector<QAction*> m_menuTabItems; // owned by the menu
};

// A tab pane of the left column: a double click with the left button on its strip asks the main
// window to close the topic list page (command 32777 with the active index and the pane).
class CLeftTabView : public QTabWidget
{
    Q_OBJECT
public:
    explicit CLeftTabView(QWidget* parent = nullptr);

signals:
    void command(int id, int high, QObject* source);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace palaver
