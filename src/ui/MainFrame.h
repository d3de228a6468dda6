#pragma once
// The program's main window: menu bar, tool bars, status bar text, the three splitters with their
// panes (site tree and topic list on the left, browser tabs and reply pane on the right), the
// keyboard filter, the command states and the close confirmation.
//
// It is the meeting point of the program: background work reports to it through its MessageSink
// (MainWindowSink()), and the browser tabs report their navigation events the same way.

#include "MainWindowSink.h"
#include "PageRecords.h"

#include <QMainWindow>
#include <QString>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QToolBar;

namespace palaver {

class CBoardConfThread;

class CBrowserView;
class CCustomTabView;
class CLeftTabView;
class CViewHost;
class CWebProfiles;

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainFrame(CWebProfiles& profiles, QWidget* parent = nullptr);
    ~CMainFrame() override;

    std::shared_ptr<CMainWindowSink> Sink() const { return m_sink; }

    // Opens an address (or a file inside the cache or the resource folder) in a new tab, or in the
    // active tab. False when the tab cannot be made (then, unless quiet, after the error box).
    bool OpenUrlInTab(const QString& strUrl, bool bNewTab, bool bQuiet = false);
    void ActivateTab(int index);
    void CloseTab(int index);
    void CloseAllTabs();
    void CloseOtherTabs(int keep);

    // A command of the menu, a tool bar, an accelerator or another window.
    void OnCommand(int id, int high = 0, QObject* source = nullptr);
    // A message from the browser tabs or background work (user-interface thread).
    intptr_t HandleMessage(Message& msg);

    void UpdateStatusText();
    QString StatusText() const;
    // Enables and checks the commands as the window's state says (the idle update).
    void OnIdle();
    bool IsCommandEnabled(int id) const;
    bool IsCommandChecked(int id) const;
    QAction* Action(int id) const;

    CCustomTabView* BrowserTabs() const { return m_browserTabs; }
    CBrowserView* BrowserAt(int index) const;
    CBrowserView* ActiveBrowser() const;
    CLeftTabView* NavigationPane() const { return m_navTabs; }
    CViewHost* ForumView() const { return m_forumView; }
    CViewHost* TopicView() const { return m_topicView; }
    CViewHost* ReplyView() const { return m_replyView; }
    CViewHost* HtmlToolBar() const { return m_htmlToolBar; }
    QSplitter* ColumnSplitter() const { return m_columnSplitter; }
    QSplitter* RightSplitter() const { return m_rightSplitter; }

    // The page records of the browser tabs. Until the topic list view's content processor exists
    // the frame keeps its own list; SetPageRecords points the frame and new tabs at another one.
    CPageRecordList* PageRecords() const { return m_pContentProcess; }
    void SetPageRecords(CPageRecordList* list);

    // Site login entries (name, login address) of the login menu.
    void SetSiteLogins(std::vector<std::pair<std::string, std::string>> logins);

    // Called with the bookmarks of page records dropped when tabs close or the program closes; they
    // are written to the topic database by whoever installs the writer.
    using BookmarkWriter = std::function<void(const std::vector<BookmarkInfo>&)>;
    void SetBookmarkWriter(BookmarkWriter writer) { m_bookmarkWriter = std::move(writer); }

    int nLayoutMode = 0;
    bool bTopicPagePlaced = false;
    bool bNavPaneShown = true;
    bool bReplyPaneShown = false;
    std::string strCurrentCaption;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnCreate();
    void CreateMenus();
    void CreateToolBars();
    void CreatePanes();
    QAction* MakeAction(int id, const QString& text, const QString& shortcut = QString());
    void SetNavPane(bool show);
    void SetReplyPane(bool show);
    void OnDestroy();
    void WriteBookmarks(std::vector<BookmarkInfo> bookmarks);
    void UpdateCurrentPage();
    QUrl ToBrowserUrl(const QString& strUrl) const;

    CWebProfiles& m_profiles;
    std::shared_ptr<CMainWindowSink> m_sink;
    std::map<int, QAction*> m_actions; // owned by the window
    QMenu* m_loginMenu = nullptr;
    QMenu* m_windowMenu = nullptr;
    QToolBar* m_mainToolBar = nullptr;
    QToolBar* m_layoutToolBar = nullptr;
    QToolBar* m_htmlToolBarBand = nullptr;
    CViewHost* m_htmlToolBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    QSplitter* m_columnSplitter = nullptr;
    QSplitter* m_leftSplitter = nullptr;
    QSplitter* m_rightSplitter = nullptr;
    CLeftTabView* m_navTabs = nullptr;
    CLeftTabView* m_secondTabs = nullptr;
    CCustomTabView* m_browserTabs = nullptr;
    CViewHost* m_forumView = nullptr;
    CViewHost* m_topicView = nullptr;
    CViewHost* m_replyView = nullptr;
    std::vector<std::pair<std::string, std::string>> vecSiteLogins;
    CPageRecordList m_ownPageRecords;
    CPageRecordList* m_pContentProcess = &m_ownPageRecords;
    BookmarkWriter m_bookmarkWriter;
    // The board-configuration thread; null when it could not be started.
    std::unique_ptr<CBoardConfThread> m_boardConfThread;
    bool m_bDestroyed = false;
};

} // namespace palaver
