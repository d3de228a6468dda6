#pragma once
// The program's main window: menu bar, tool bars, status bar text, the three splitters with their
// panes (site tree and topic list on the left, browser tabs and reply pane on the right), the
// keyboard filter, the command states and the close confirmation.
//
// It is the meeting point of the program: background work reports to it through its MessageSink
// (Sink()), the browser tabs report their navigation events the same way, and it commands the
// background threads back. It reaches its views through the narrow ports of FramePorts.h; a view
// whose port is not set is left out of what the handlers do.
//
// The class is split over the files of this folder: MainFrame.cpp (creation, layout, status text,
// keyboard filter, closing), FrameTabs.cpp (tabs and topic tabs), FrameBrowser.cpp (browser events,
// capture inside offline topics, logins, automatic replies), FrameBoards.cpp (boards, downloads,
// pre-reading), FrameReplies.cpp (replies, sites, cache warning), FrameCommands.cpp (commands and
// layouts), FrameNodeEdit.cpp (editing the site tree), FrameMessages.cpp (the message map).

#include "FramePorts.h"
#include "MainWindowSink.h"
#include "PageRecords.h"

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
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
class CBoardEngine;
class CBrowserView;
class CCustomTabView;
class CFrameViews;
class CLeftTabView;
class CUpdateCheck;
class CViewHost;
class CWebProfiles;
class IAnswerPageWriter;
struct BoardThreadInfo;
struct FrameViewsOptions;
struct NavigationRecord;
struct ReplyRequest;

// Where the frame's commands to background threads go. Unset members use the program's own threads
// (the reply thread, the cache watcher, the board-configuration thread); tests record them instead.
struct FrameServices
{
    std::function<bool(uint32_t nMessage, std::unique_ptr<ReplyRequest>, IAnswerPageWriter*)> postToReplyThread;
    std::function<bool(Message)> postToCacheWatcher;
    std::function<bool(Message)> postToBoardConf;
    // The folder whose patch/ holds the updater; empty: the running program's.
    std::filesystem::path programFolder;
};

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    // The frame with placeholder panes: its views are reached through the ports SetPorts gives.
    explicit CMainFrame(CWebProfiles& profiles, QWidget* parent = nullptr);
    // The program's frame: the real views (FrameViews.h) built in its panes and set as its ports.
    // It is the process's main window from here on (MainWindowSink()), so the background threads
    // its views start can report from their first message.
    CMainFrame(CWebProfiles& profiles, FrameViewsOptions views, QWidget* parent = nullptr);
    // Background senders give up first; the board-configuration thread ends, a changed site tree is
    // written, the browser tabs close, then the views go in the order their threads need.
    ~CMainFrame() override;

    std::shared_ptr<CMainWindowSink> Sink() const { return m_sink; }

    // The views. Setting a port that has a forum-management thread restarts the board-configuration
    // thread so that it reports there; the login menu is rebuilt from the site tree view, and the
    // page records become those of the topic list view's page processor.
    void SetPorts(const FramePorts& ports);
    const FramePorts& Ports() const { return m_ports; }
    // The real views, when the frame was built with them (null otherwise).
    CFrameViews* Views() const { return m_views.get(); }
    // The board-configuration thread's queue; null when it does not run.
    std::shared_ptr<MessageQueue> BoardConfQueue() const;
    // Enter pressed in the topic list (outside its page number box): its search runs again while
    // the list is shown.
    void OnTopicListEnter();
    void SetServices(FrameServices services) { m_services = std::move(services); }

    // Opens an address (or a file inside the cache or the resource folder) in a new tab, or in the
    // active tab. False when the tab cannot be made (then, unless quiet, after the error box).
    bool OpenUrlInTab(const QString& strUrl, bool bNewTab, bool bQuiet = false);
    // Opens the program's start page (as OpenUrlInTab) and keeps it as the start page: while it is
    // what the only tab shows, the next page opened in a new tab takes that tab.
    bool OpenStartPage(const QString& strUrl, bool bNewTab);
    void ActivateTab(int index);
    CBrowserView* GetTabBrowser(int index) const { return BrowserAt(index); }
    void CloseTab(int index);
    void CloseAllTabs();
    void CloseOtherTabs(int keep);
    // Puts the topic list view where the layout wants it.
    void PlaceTopicPage();
    // Posts an automatic reply for a topic page just shown, when its site asks for one.
    void TryAutoReply(const std::string& strLocalName);
    // Login detection for online pages.
    void CheckLoginByCookies();
    // The site tree view's pre-read command for a board node.
    void PreReadNode(TreeNode node);

    // A command of the menu, a tool bar, an accelerator or another window.
    void OnCommand(int id, int high = 0, QObject* source = nullptr);
    // A message from the browser tabs, the views or background work (user-interface thread).
    intptr_t HandleMessage(Message& msg);

    void UpdateStatusText();
    QString StatusText() const;
    // Enables and checks the commands as the window's state says (the idle update).
    void OnIdle();
    bool IsCommandEnabled(int id) const;
    bool IsCommandChecked(int id) const;
    QAction* Action(int id) const;
    // The image index a layout tool bar button shows (32810, 32811, 32848).
    int ButtonImage(int id) const;

    CCustomTabView* BrowserTabs() const { return m_browserTabs; }
    CBrowserView* BrowserAt(int index) const;
    CBrowserView* ActiveBrowser() const;
    CLeftTabView* NavigationPane() const { return m_navTabs; }
    CLeftTabView* SecondPane() const { return m_secondTabs; }
    QWidget* ForumView() const { return m_forumView; }
    QWidget* TopicView() const { return m_topicView; }
    QWidget* ReplyView() const;
    CViewHost* HtmlToolBar() const { return m_htmlToolBar; }
    QSplitter* ColumnSplitter() const { return m_columnSplitter; }
    QSplitter* LeftSplitter() const { return m_leftSplitter; }
    QSplitter* RightSplitter() const { return m_rightSplitter; }

    // The page records of the browser tabs: the topic list view's page processor's list, or the
    // frame's own until a topic list port is set. SetPageRecords points the frame and its tabs at one.
    CPageRecordList* PageRecords() const { return m_pContentProcess; }
    void SetPageRecords(CPageRecordList* list);

    // Site login entries (name, login address) of the login menu.
    void SetSiteLogins(std::vector<std::pair<std::string, std::string>> logins);
    const std::vector<std::pair<std::string, std::string>>& SiteLogins() const { return vecSiteLogins; }

    // The program ends the way closing the window ends it, without asking first (a quit signal,
    // the desktop session's end).
    void CloseWithoutAsking();
    // The desktop session is about to end: the site tree is written now if it changed.
    void SaveForSessionEnd();

    // Writes the bookmarks of page records dropped when the program closes (and when a tab closes
    // while no forum-management thread takes them).
    using BookmarkWriter = std::function<void(const std::vector<BookmarkInfo>&)>;
    void SetBookmarkWriter(BookmarkWriter writer) { m_bookmarkWriter = std::move(writer); }

    int nLayoutMode = 0;
    bool bTopicPagePlaced = false;
    bool bNavPaneShown = true;
    bool bReplyPaneShown = false;
    std::string strCurrentCaption;
    int nPendingDownloads = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CMainFrame(CWebProfiles& profiles, QWidget* parent, std::unique_ptr<FrameViewsOptions> views);
    // Creation (MainFrame.cpp).
    void OnCreate(std::unique_ptr<FrameViewsOptions> views);
    void CreateMenus();
    void CreateToolBars();
    void CreatePanes();
    QAction* MakeAction(int id, const QString& text, const QString& shortcut = QString());
    void RestartBoardConfThread();
    void ReloadSiteLogins();
    void OnDestroy();
    // What destroying the window does, once: senders give up, the board-configuration thread ends,
    // a changed tree is written, the keyboard filter goes.
    void ReleaseWindow();
    QUrl ToBrowserUrl(const QString& strUrl) const;
    void SetButtonImage(int id, int image);

    // Tabs (FrameTabs.cpp).
    void UpdateCurrentPage();
    void NavigateTab(CBrowserView* view, const std::string& strLocalFile);
    // The address the frame itself last sent a tab to: its navigation is not captured.
    static void MarkOwnNavigation(CBrowserView* view, const QUrl& url);
    static std::string OwnNavigation(const CBrowserView* view);
    // Whether a tab shows the address (or, before it has loaded, was sent there).
    bool ShowsAddress(int index, const QUrl& address) const;
    bool IsAboutBlank(int index) const;
    bool ShowsStartPage(int index) const;
    void DropPageRecords(std::vector<BookmarkInfo> bookmarks);
    void OnTopicOpen(Message& msg);
    void OnTopicOpenDownload(Message& msg);
    bool OpenTopicRecord(std::unique_ptr<TopicPageInfo> record, bool bSameTab);
    // The box of an address that could not be opened in a tab, naming it.
    void ShowOpenPageError(const QString& strAddress);
    void OnTopicRefreshTab(Message& msg);
    void RefreshTab(CBrowserView* view);
    void OnTopicOpenLocal(Message& msg);
    void OnGetNextPages(Message& msg);
    // Reads the page of a topic's tab (once it has loaded) for its further page links.
    void CollectNextPages(const std::string& strLocalName);
    void RunTabListDialog();
    void RunOpenDialog();

    // Browser events (FrameBrowser.cpp).
    intptr_t OnBrowserMessage(Message& msg);
    // A tab's caption: its page's title, or its address when the page has none.
    static QString TabCaption(const CBrowserView* view, const QString& strTitle);
    void OnDocumentComplete(CBrowserView* view, const std::string& strUrl);
    intptr_t OnBeforeNavigate(CBrowserView* view, const NavigationRecord& nav);
    void CapturePostedUserName(const NavigationRecord& nav);
    intptr_t CaptureInsideTopic(CBrowserView* view, const NavigationRecord& nav);
    void QueueCapture(const TopicPageInfo& current, std::string strUrl, std::string strLocalName,
                      std::string strPostData);

    // Boards and pre-reading (FrameBoards.cpp).
    intptr_t OnBoardMessage(Message& msg);
    void OnShowBoard(int nBoardId, const std::string& strCaption);
    void OnShowSummary(Message& msg);
    // The board in the topic list is gone: no current board, an empty list, no caption.
    void ClearShownBoard();
    void OnBoardPageRead(int nBoardId, int nPage);
    // The current board's list is read again, or, while its topics are pre-downloaded, later.
    void ReloadBoardList(int nBoardId);
    void OnBoardNeedLogin(Message& msg);
    // strReason: a line added below the notice's text ("" for none).
    void OnBoardReadFailed(int nBoardId, const std::string& strReason);
    void OnDownloadTopics();
    void OnTopicDownloaded(Message& msg);
    void OnPreReadStart(int nBoardId, TreeNode node, bool bNewReader);
    void OnPreReadBoard(int nBoardId);
    // A download item that holds its topic's folder while queued (as is without a topic list).
    std::unique_ptr<WorkItemBase> HoldTopicFolder(std::unique_ptr<WorkItemBase> item, const std::string& strLocalName);
    void OnPreReadBoardDone(int nBoardId);
    bool SiteLoginLacking(int nBoardId);
    void AddPreReadJob(BoardThreadInfo& board, TreeNode node);
    // A board node pre-reading, or back to a leaf (loaded when bLoaded).
    void MarkNode(TreeNode node, bool bLoading, bool bLoaded = true);
    void PostPreReadNext(int nBoardId);
    void PostReadNowToCurrentBoard();
    // A board's reader started, or a message delivered to it (a reader started when none runs).
    // When no reader can be made the user is told, and false.
    bool StartBoardReader(BoardThreadInfo& board);
    bool PostToBoardReader(BoardThreadInfo& board, Message msg);
    void TellBoardReaderNotStarted();

    // Replies, sites and the cache (FrameReplies.cpp).
    intptr_t OnReplyMessage(Message& msg);
    void OnReplyPost(Message& msg);
    void OnReplyResult(Message& msg);
    void OnAutoReplyResult(Message& msg);
    // Asks whether to open the login page of the site of strHost (or of board nBoardId); the last
    // tab is then made active, always or only when the user said yes.
    enum class LastTab
    {
        ActivateAlways,
        ActivateOnYes,
    };
    void OfferLoginPage(const QString& strText, const std::string& strHost, int nBoardId, LastTab lastTab);
    void OnCacheFull();
    int SiteIdOfHost(const std::string& strHost) const;
    bool PostReply(uint32_t nMessage, std::unique_ptr<ReplyRequest> request);

    // Commands (FrameCommands.cpp).
    void SetNavPane(bool show);
    void SetReplyPane(bool show);
    void SwitchLayout();
    void SwitchTopicView();
    void RunOptions();
    void ShowSiteTreePage();
    void OpenShippedFile(const std::string& relative);
    void StartUpdateCheck();
    // Opens a page of an outside service, or says that its address is not configured.
    void OpenServicePage(const std::string& strAddress);
    bool OnTabCommand(int id, int high, QObject* source);

    // Editing the site tree (FrameNodeEdit.cpp).
    void OnNodeCommand(int id);
    void AddForumNode();
    void EditForumNode();
    void DeleteForumNode();
    void AddLinkNode();
    void EditLinkNode();
    void DeleteLinkNode();
    bool PostToBoardConf(Message msg);
    // Hands the site tree as it stands to the board-configuration thread, which makes data.db's
    // board rows follow it (the tree file wins over a change that reached only the database).
    void PostTreeToBoardConf();

    // The engine of the site tree view; null without one.
    CBoardEngine* Engine() const;
    CContentProcess* ContentProcess() const;

    CWebProfiles& m_profiles;
    std::shared_ptr<CMainWindowSink> m_sink;
    FramePorts m_ports;
    std::unique_ptr<CFrameViews> m_views;
    FrameServices m_services;
    std::map<int, QAction*> m_actions; // owned by the window
    std::map<int, int> m_buttonImages;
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
    QWidget* m_forumView = nullptr;
    QWidget* m_topicView = nullptr;
    CViewHost* m_replyView = nullptr;
    std::vector<std::pair<std::string, std::string>> vecSiteLogins;
    CPageRecordList m_ownPageRecords;
    CPageRecordList* m_pContentProcess = &m_ownPageRecords;
    BookmarkWriter m_bookmarkWriter;
    // The board-configuration thread; null when it could not be started.
    std::unique_ptr<CBoardConfThread> m_boardConfThread;
    std::shared_ptr<MessageQueue> m_boardConfNotify;
    std::unique_ptr<CUpdateCheck> m_updateCheck;
    // The start page opened at start-up; empty until one was.
    QUrl m_startPage;
    // A missing login was reported for the board shown last (reset when a board is shown).
    bool m_bNeedLoginNoticed = false;
    // A reload of the current board's list was put off while its topics are pre-downloaded; it is
    // made when the last of them reports back.
    bool m_bListReloadOwed = false;
    // Topics (by address) an automatic reply was posted for in this run.
    std::set<std::string> m_autoReplied;
    // The tab a context menu was opened on (its index + 1), while that menu runs.
    int m_nMenuTab = 0;
    // Splitter positions remembered across layout switches; -1 until first remembered.
    int m_nTwoColumnPos = -1;
    int m_nThreeColumnPos = 500;
    int m_nThreeLeftPos = 200;
    bool m_bDestroyed = false;
    bool m_bCloseWithoutAsking = false;
    // Rounds of closing open boxes and dialogs before the window closes without them.
    static constexpr int kCloseTries = 50;
    static constexpr int kCloseRetryMs = 20;
    int m_nCloseTries = 0;
};

} // namespace palaver
