#include "MainFrame.h"

#include "BoardDirectory.h"
#include "BoardEngine.h"
#include "BrowserView.h"
#include "CommandTexts.h"
#include "ContentProcess.h"
#include "CookieSetting.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "FrameCommandIds.h"
#include "FrameIcons.h"
#include "FrameViews.h"
#include "HtmlControl.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "OpenDialogs.h"
#include "PalaverScheme.h"
#include "PlainText.h"
#include "ReplySplitter.h"
#include "ReplyThread.h"
#include "Settings.h"
#include "UpdateCheck.h"
#include "ViewHost.h"
#include "WebProfiles.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace fs = std::filesystem;

namespace palaver {

using namespace frame;

namespace {

// The user name known for the current site, when logged in there.
std::optional<std::string> LoggedInUser(const std::string& strSite)
{
    if (strSite.empty())
        return std::nullopt;
    CCookieSetting* logins = CCookieSetting::GetInstance();
    std::string domain;
    if (!logins || !logins->IsLoggedIn(strSite, domain))
        return std::nullopt;
    return logins->GetUserName(domain);
}

} // namespace

CMainFrame::CMainFrame(CWebProfiles& profiles, QWidget* parent) : CMainFrame(profiles, parent, nullptr) {}

CMainFrame::CMainFrame(CWebProfiles& profiles, FrameViewsOptions views, QWidget* parent)
    : CMainFrame(profiles, parent, std::make_unique<FrameViewsOptions>(std::move(views)))
{
}

CMainFrame::CMainFrame(CWebProfiles& profiles, QWidget* parent, std::unique_ptr<FrameViewsOptions> views)
    : QMainWindow(parent), m_profiles(profiles)
{
    m_sink = std::make_shared<CMainWindowSink>(this, [this](Message& msg) { return HandleMessage(msg); });
    if (views)
        SetMainWindowSink(m_sink);
    setWindowTitle(ProgramCaption());
    resize(1200, 800);
    OnCreate(std::move(views));
}

CMainFrame::~CMainFrame()
{
    ReleaseWindow();
    g_pCurrentPage = nullptr;
    // The tabs go first, while the window their pages report to is still whole, and before the
    // topic list: their script bridges point into its page records.
    disconnect(m_browserTabs, nullptr, this, nullptr);
    delete m_browserTabs;
    m_browserTabs = nullptr;
    if (m_views) {
        m_views->Shutdown();
        m_views.reset();
    }
    if (MainWindowSink() == m_sink)
        SetMainWindowSink(nullptr);
}

std::shared_ptr<MessageQueue> CMainFrame::BoardConfQueue() const
{
    return m_boardConfThread ? m_boardConfThread->Queue() : nullptr;
}

CBoardEngine* CMainFrame::Engine() const
{
    return m_ports.pForumView ? m_ports.pForumView->Engine() : nullptr;
}

CContentProcess* CMainFrame::ContentProcess() const
{
    return m_ports.pTopicView ? m_ports.pTopicView->ContentProcess() : nullptr;
}

QAction* CMainFrame::MakeAction(int id, const QString& text, const QString& shortcut)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    ApplyCommandText(action, id);
    // The tab commands of the window menu act on the tab its context menu was opened on.
    const bool bTabCommand = id == ID_CLOSE_TAB || id == ID_CLOSE_OTHERS;
    connect(action, &QAction::triggered, this, [this, id, bTabCommand] { OnCommand(id, bTabCommand ? m_nMenuTab : 0); });
    m_actions[id] = action;
    return action;
}

void CMainFrame::CreateMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件(&F)"));
    file->addAction(MakeAction(ID_FORUM_CONFIG, QStringLiteral("配置"), QStringLiteral("Ctrl+E")));
    file->addSeparator();
    m_loginMenu = file->addMenu(QStringLiteral("登录"));
    m_loginMenu->addAction(MakeAction(ID_LOGIN_PLACEHOLDER, QStringLiteral("(无)")));
    file->addSeparator();
    file->addAction(MakeAction(ID_EXIT, QStringLiteral("退出(&X)")));

    QMenu* view = menuBar()->addMenu(QStringLiteral("视图(&V)"));
    QMenu* bars = view->addMenu(QStringLiteral("工具栏"));
    bars->addAction(MakeAction(ID_MENU_BAR, QStringLiteral("菜单栏")));
    bars->addAction(MakeAction(ID_TOOL_BAR, QStringLiteral("工具条")));
    view->addAction(MakeAction(ID_LOCK_TOOLBARS, QStringLiteral("锁定工具栏")));
    view->addSeparator();
    view->addAction(MakeAction(ID_NAV_PANE, QStringLiteral("导航栏"), QStringLiteral("Ctrl+G")));
    view->addAction(MakeAction(ID_REPLY_PANE, QStringLiteral("回复栏"), QStringLiteral("Ctrl+R")));
    view->addAction(MakeAction(ID_LAYOUT_MENU, QStringLiteral("视图布局切换")));

    m_windowMenu = menuBar()->addMenu(QStringLiteral("窗口(&W)"));
    QAction* closeTab = MakeAction(ID_CLOSE_TAB, QStringLiteral("关闭标签"));
    closeTab->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    closeTab->setShortcutContext(Qt::WidgetShortcut); // shown in the menu; the accelerator is 32775
    m_windowMenu->addAction(closeTab);
    m_windowMenu->addAction(MakeAction(ID_CLOSE_OTHERS, QStringLiteral("关闭其他标签")));
    m_windowMenu->addAction(MakeAction(ID_CLOSE_ALL, QStringLiteral("关闭所有标签")));

    QMenu* tools = menuBar()->addMenu(QStringLiteral("工具(&O)"));
    tools->addAction(MakeAction(ID_OPTIONS, QStringLiteral("选项")));

    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助(&H)"));
    help->addAction(MakeAction(ID_ONLINE_SITE, QStringLiteral("登录在线网站(&L)")));
    help->addAction(MakeAction(ID_CHECK_UPDATE, QStringLiteral("检查升级(&U)")));
    help->addAction(MakeAction(ID_HELP, QStringLiteral("使用帮助(&H)"), QStringLiteral("F1")));
    help->addSeparator();
    help->addAction(MakeAction(ID_ABOUT, QStringLiteral("关于(&A)")));
    help->addAction(MakeAction(ID_HISTORY, QStringLiteral("版本履历(&V)")));
    help->addSeparator();
    help->addAction(MakeAction(ID_SUGGEST, QStringLiteral("悬赏或建议(&S)")));
    help->addAction(MakeAction(ID_MAKER_SITE, QStringLiteral("Zenda软件网站(&W)")));

    // Accelerators and commands without a menu item.
    for (auto [id, key] : std::initializer_list<std::pair<int, const char*>>{{ID_VIEW_SWITCH, "F8"},
                                                                            {ID_DELETE_NODE, "Ctrl+D"},
                                                                            {ID_ADD_NODE, "Ctrl+N"},
                                                                            {ID_CLOSE_TAB_KEY, "Ctrl+W"}}) {
        addAction(MakeAction(id, QString(), QString::fromLatin1(key)));
    }
    for (int id : {ID_BOTH_COLUMNS, ID_STATUS_BAR, ID_EDIT_NODE, ID_LAYOUT_THREE, ID_OPEN, ID_NOTHING})
        addAction(MakeAction(id, QString()));
    QAction* send = MakeAction(ID_SEND_REPLY, QString());
    // Ctrl+Enter on the main keyboard (Return) and on the keypad (Enter).
    send->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Return")), QKeySequence(QStringLiteral("Ctrl+Enter")),
                        QKeySequence(QStringLiteral("Alt+S"))});
    addAction(send);
    for (int id : {ID_MENU_BAR, ID_TOOL_BAR, ID_LOCK_TOOLBARS, ID_NAV_PANE, ID_REPLY_PANE, ID_LAYOUT_MENU,
                   ID_BOTH_COLUMNS, ID_STATUS_BAR})
        if (QAction* action = Action(id))
            action->setCheckable(true);
}

void CMainFrame::CreateToolBars()
{
    QStyle* st = style();
    m_mainToolBar = addToolBar(QStringLiteral("main"));
    m_mainToolBar->setIconSize(QSize(24, 24));
    m_mainToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    Action(ID_OPTIONS)->setIcon(st->standardIcon(QStyle::SP_FileDialogDetailedView));
    m_mainToolBar->addAction(Action(ID_OPTIONS));
    m_mainToolBar->addSeparator();
    Action(ID_FORUM_CONFIG)->setIcon(st->standardIcon(QStyle::SP_DirIcon));
    m_mainToolBar->addAction(Action(ID_FORUM_CONFIG));
    QAction* login = MakeAction(ID_LOGIN, QStringLiteral("登录"));
    login->setIcon(st->standardIcon(QStyle::SP_DialogYesButton));
    login->setMenu(m_loginMenu);
    m_mainToolBar->addAction(login);
    if (auto* button = qobject_cast<QToolButton*>(m_mainToolBar->widgetForAction(login)))
        button->setPopupMode(QToolButton::InstantPopup); // the whole button drops the menu down

    m_layoutToolBar = addToolBar(QStringLiteral("layout"));
    m_layoutToolBar->setIconSize(QSize(24, 24));
    QAction* layout = MakeAction(ID_LAYOUT, QStringLiteral("布局方案"));
    m_layoutToolBar->addAction(Action(ID_NAV_PANE));
    m_layoutToolBar->addAction(Action(ID_REPLY_PANE));
    m_layoutToolBar->addAction(layout);
    SetButtonImage(ID_NAV_PANE, IMAGE_NAV_SHOWN);
    SetButtonImage(ID_REPLY_PANE, IMAGE_REPLY_HIDDEN);
    SetButtonImage(ID_LAYOUT, IMAGE_LAYOUT_TWO);

    m_htmlToolBarBand = addToolBar(QStringLiteral("html"));
    if (m_views)
        m_htmlToolBar = m_views->ToolBar();
    else
        m_htmlToolBar = new CViewHost(QStringLiteral("toolbar/htmltool.htm"), m_profiles.Views(),
                                      m_profiles.Roots().resourceRoot);
    m_htmlToolBar->setFixedHeight(32);
    m_htmlToolBar->setMinimumWidth(360);
    // The strip takes the rest of its row, so its texts and buttons are not cut at its least width.
    m_htmlToolBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_htmlToolBarBand->addWidget(m_htmlToolBar);
    for (QToolBar* bar : {m_mainToolBar, m_layoutToolBar, m_htmlToolBarBand})
        bar->setMovable(false); // bands locked
}

void CMainFrame::SetButtonImage(int id, int image)
{
    m_buttonImages[id] = image;
    if (QAction* action = Action(id))
        action->setIcon(LayoutButtonIcon(image));
}

int CMainFrame::ButtonImage(int id) const
{
    auto it = m_buttonImages.find(id);
    return it == m_buttonImages.end() ? -1 : it->second;
}

QWidget* CMainFrame::ReplyView() const
{
    return m_replyView;
}

void CMainFrame::CreatePanes()
{
    m_columnSplitter = new QSplitter(Qt::Horizontal, this);
    m_leftSplitter = new QSplitter(Qt::Horizontal, m_columnSplitter);
    m_rightSplitter = new CReplySplitter(kReplyPaneHeight, m_columnSplitter);
    m_navTabs = new CLeftTabView(m_leftSplitter);
    m_secondTabs = new CLeftTabView(m_leftSplitter);
    const fs::path& resources = m_profiles.Roots().resourceRoot;
    CViewHost* forumView = nullptr;
    CViewHost* topicView = nullptr;
    CViewHost* replyView = nullptr;
    if (m_views) {
        forumView = m_views->ForumView();
        topicView = m_views->TopicView();
        replyView = m_views->ReplyPane();
        topicView->setParent(m_navTabs);
    } else {
        forumView = new CViewHost(QStringLiteral("forum_view.htm"), m_profiles.Views(), resources);
        topicView = new CViewHost(QStringLiteral("topic_view.htm"), m_profiles.Views(), resources, m_navTabs);
        replyView = new CViewHost(QStringLiteral("reply_view.htm"), m_profiles.Views(), resources, m_rightSplitter);
    }
    m_forumView = forumView;
    m_navTabs->addTab(m_forumView, QStringLiteral("导航"));
    // The topic list becomes a page when a board is first shown.
    m_topicView = topicView;
    m_topicView->hide();
    m_browserTabs = new CCustomTabView(m_rightSplitter);
    m_replyView = replyView;
    m_rightSplitter->addWidget(m_browserTabs);
    m_rightSplitter->addWidget(m_replyView);
    m_rightSplitter->setStretchFactor(0, 1);
    m_rightSplitter->setStretchFactor(1, 0); // the reply pane keeps its height
    m_columnSplitter->setStretchFactor(0, 0);
    m_columnSplitter->setStretchFactor(1, 1);
    m_columnSplitter->setSizes({kColumnSplitterPos, std::max(1, width() - kColumnSplitterPos)});
    m_secondTabs->hide(); // the left splitter shows only its left pane
    int clientHeight = std::max(height(), kReplyPaneHeight + 1);
    m_rightSplitter->setSizes({clientHeight - kReplyPaneHeight, kReplyPaneHeight});
    m_replyView->hide();
    setCentralWidget(m_columnSplitter);

    // The window-list button beside the tab strip is command 32783 of the window.
    for (QAction* action : m_browserTabs->ToolBar()->actions())
        if (action->data().toInt() == ID_WINDOW_LIST)
            m_actions[ID_WINDOW_LIST] = action;
    connect(m_browserTabs, &CCustomTabView::command, this, &CMainFrame::OnCommand);
    connect(m_navTabs, &CLeftTabView::command, this, &CMainFrame::OnCommand);
    connect(m_secondTabs, &CLeftTabView::command, this, &CMainFrame::OnCommand);
    connect(m_browserTabs, &CCustomTabView::pageActivated, this, [this](int) {
        UpdateCurrentPage();
        UpdateStatusText();
        OnIdle();
    });
    // The window menu at the clicked tab; its tab commands act on that tab.
    connect(m_browserTabs, &CCustomTabView::contextMenuRequested, this, [this](int index, const QPoint& pos) {
        m_nMenuTab = index + 1;
        m_windowMenu->exec(pos);
        m_nMenuTab = 0;
    });

    // Loading the site tree creates it: the tree, the engine's sites and boards, the engine
    // started, the pre-read scheduler and the forum-management thread.
    forumView->Load();
    topicView->Load();
    replyView->Load();
}

void CMainFrame::OnCreate(std::unique_ptr<FrameViewsOptions> views)
{
    // The views are made before the panes that hold them; the site tree first, so the databases
    // are open when the topic list is made.
    if (views)
        m_views = std::make_unique<CFrameViews>(*this, m_profiles, std::move(*views));
    strCurrentCaption.clear();
    nLayoutMode = 0;
    bNavPaneShown = true;
    bReplyPaneShown = false;
    setContextMenuPolicy(Qt::PreventContextMenu); // no context menu of the frame's own
    CreateMenus();
    CreateToolBars();
    m_statusLabel = new QLabel(QStringLiteral("Ready"));
    m_statusLabel->setTextFormat(Qt::PlainText); // board captions and addresses come from outside
    statusBar()->addWidget(m_statusLabel, 1);
    statusBar()->setSizeGripEnabled(true);
    CreatePanes();

    Action(ID_TOOL_BAR)->setChecked(true);
    Action(ID_MENU_BAR)->setChecked(true);
    Action(ID_LOCK_TOOLBARS)->setChecked(true);
    Action(ID_STATUS_BAR)->setChecked(true);
    Action(ID_BOTH_COLUMNS)->setChecked(false);
    Action(ID_NAV_PANE)->setChecked(true);
    Action(ID_REPLY_PANE)->setChecked(false);
    Action(ID_LAYOUT_MENU)->setEnabled(false);
    Action(ID_LAYOUT)->setEnabled(false);
    Action(ID_LAYOUT)->setChecked(false);

    qApp->installEventFilter(this);
    m_browserTabs->SetWindowMenu(m_windowMenu);
    m_htmlToolBar->Load();
    SetSiteLogins({});

    // Replies are posted on their own thread, made here when it does not exist yet. Without it no
    // reply is ever sent, and the user is told.
    if (!CReplyThread::GetInstance()->IsRunning())
        ShowMessageBox({nullptr, QString::fromUtf8(kReplyThreadErrorText), ProgramCaption(), QMessageBox::Critical,
                        QMessageBox::Ok});
    if (m_views) {
        // The login menu from the site tree, the page records of the topic list's processor, and
        // the board-configuration thread reporting to the forum-management thread.
        m_views->Connect();
        SetPorts(m_views->Ports());
    } else {
        // Board edits and board-map imports run on the board-configuration thread.
        RestartBoardConfThread();
    }
    OnIdle();
}

void CMainFrame::RestartBoardConfThread()
{
    std::shared_ptr<MessageQueue> notify = m_ports.pForumView ? m_ports.pForumView->ForumManagerQueue() : nullptr;
    if (m_boardConfThread && notify == m_boardConfNotify)
        return;
    m_boardConfThread.reset(); // quits and joins the previous one
    m_boardConfNotify = notify;
    m_boardConfThread = palaver::StartBoardConfThread(notify);
    if (!m_boardConfThread) {
        ShowMessageBox({this, QString::fromUtf8(kBoardConfThreadErrorText), ProgramCaption(), QMessageBox::Critical,
                        QMessageBox::Ok});
        return;
    }
    PostTreeToBoardConf(); // before any edit of this run reaches the thread

}

void CMainFrame::SetPorts(const FramePorts& ports)
{
    m_ports = ports;
    if (CContentProcess* process = ContentProcess())
        SetPageRecords(&process->lstPageRecords);
    if (m_ports.pForumView) {
        ReloadSiteLogins();
        RestartBoardConfThread();
    }
}

void CMainFrame::ReloadSiteLogins()
{
    if (!m_ports.pForumView)
        return;
    std::vector<std::pair<std::string, std::string>> logins;
    for (SiteLoginEntry& entry : m_ports.pForumView->GetSiteLoginList())
        logins.emplace_back(std::move(entry.strName), std::move(entry.strLoginUrl));
    SetSiteLogins(std::move(logins));
}

void CMainFrame::SetSiteLogins(std::vector<std::pair<std::string, std::string>> logins)
{
    vecSiteLogins = std::move(logins);
    m_loginMenu->clear();
    if (vecSiteLogins.empty()) {
        m_loginMenu->addAction(Action(ID_LOGIN_PLACEHOLDER));
        return;
    }
    for (size_t i = 0; i < vecSiteLogins.size() && ID_CMD_SITE_LOGIN_FIRST + i <= ID_CMD_SITE_LOGIN_LAST; ++i) {
        int id = int(ID_CMD_SITE_LOGIN_FIRST + i);
        QAction* item = m_loginMenu->addAction(MnemonicFree(QString::fromStdString(vecSiteLogins[i].first)));
        item->setData(id);
        connect(item, &QAction::triggered, this, [this, id] { OnCommand(id); });
    }
}

void CMainFrame::SetPageRecords(CPageRecordList* list)
{
    m_pContentProcess = list ? list : &m_ownPageRecords;
    for (int i = 0; i < m_browserTabs->GetPageCount(); ++i)
        if (CBrowserView* view = BrowserAt(i))
            view->HtmlControl()->pContentProcess = m_pContentProcess;
}

QAction* CMainFrame::Action(int id) const
{
    auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

bool CMainFrame::IsCommandEnabled(int id) const
{
    QAction* action = Action(id);
    return action && action->isEnabled();
}

bool CMainFrame::IsCommandChecked(int id) const
{
    QAction* action = Action(id);
    return action && action->isChecked();
}

void CMainFrame::OnIdle()
{
    bool hasPage = m_browserTabs->GetActivePage() >= 0;
    for (int id : {ID_CLOSE_TAB, ID_CLOSE_OTHERS, ID_CLOSE_ALL, ID_WINDOW_LIST})
        if (QAction* action = Action(id))
            action->setEnabled(hasPage);
    if (QToolBar* bar = m_browserTabs->ToolBar())
        for (QAction* action : bar->actions())
            action->setEnabled(hasPage);
}

CBrowserView* CMainFrame::BrowserAt(int index) const
{
    return qobject_cast<CBrowserView*>(m_browserTabs->GetPageView(index));
}

CBrowserView* CMainFrame::ActiveBrowser() const
{
    return BrowserAt(m_browserTabs->GetActivePage());
}

QUrl CMainFrame::ToBrowserUrl(const QString& strUrl) const
{
    if (strUrl.startsWith(QLatin1Char('/'))) {
        // A local file: only files inside the cache or the resource folder are shown.
        fs::path file(strUrl.toStdString());
        QUrl cached = CacheFileUrl(file, m_profiles.Roots().cacheRoot);
        if (!cached.isEmpty())
            return cached;
        std::error_code ec;
        fs::path root = fs::weakly_canonical(m_profiles.Roots().resourceRoot, ec);
        fs::path target = fs::weakly_canonical(file, ec);
        auto rel = target.lexically_relative(root);
        if (!ec && !rel.empty() && *rel.begin() != "..")
            return ResourceUrl(QString::fromStdString(rel.generic_string()));
        return {};
    }
    return QUrl(strUrl);
}

QString CMainFrame::StatusText() const
{
    const TopicPageInfo* record = g_pCurrentPage;
    std::string site;
    if (record)
        site = record->strHost;
    else if (CBrowserView* view = ActiveBrowser())
        site = view->Url().toString().toStdString();
    auto user = LoggedInUser(site);
    QString text = QStringLiteral("■当前论坛登录：");
    text += user ? QString::fromStdString(*user) : QStringLiteral("未登录");
    text += QStringLiteral("  ■浏览模式：");
    text += record ? QStringLiteral("脱机浏览") : QStringLiteral("在线浏览");
    if (user && record) {
        // The automatic-reply setting of the site of the record's board.
        CBoardEngine* engine = Engine();
        int nSiteId = engine && record->nBoardId ? engine->GetBoardSiteId(record->nBoardId) : 0;
        if (nSiteId <= 0)
            nSiteId = SiteIdOfHost(record->strHost);
        bool autoReply = nSiteId > 0 && Settings().IsAutoReplyEnabled(nSiteId);
        text += QStringLiteral("  ■自动回复：") + (autoReply ? QStringLiteral("开启") : QStringLiteral("关闭"));
    }
    text += QStringLiteral("  ■位置：");
    if (record)
        text += QString::fromStdString(record->strBoardCaption);
    else if (CBrowserView* view = ActiveBrowser())
        text += view->Url().toString();
    return text;
}

void CMainFrame::UpdateStatusText()
{
    m_statusLabel->setText(StatusText());
}

bool CMainFrame::event(QEvent* event)
{
    // No command prompts: a menu item or button under the pointer leaves the status text as it is.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyRelease) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Alt && !menuBar()->isVisible() && isActiveWindow()) {
            OnCommand(ID_MENU_BAR);
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Enter in the topic list, while it is the navigation pane's active page, repeats its search.
        // The real topic list reports Enter itself (OnTopicListEnter), so its page number box keeps
        // its Enter.
        if (!m_views && widget && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_ports.pTopicView &&
            (widget == m_topicView || m_topicView->isAncestorOf(widget)) && m_navTabs->count() > 1 &&
            m_navTabs->currentWidget() == m_topicView) {
            m_ports.pTopicView->RepeatSearch();
            return true;
        }
        if (widget && (widget == m_browserTabs || m_browserTabs->isAncestorOf(widget))) {
            if (m_browserTabs->PreTranslateKey(key))
                return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::CloseWithoutAsking()
{
    if (m_bDestroyed)
        return;
    m_bCloseWithoutAsking = true;
    // Whatever box or dialog is open is closed first; the window closes once their loops have
    // ended. One that will not go (or opens another as it closes) is left to the window's end.
    if (CloseOpenDialogs() > 0 && ++m_nCloseTries < kCloseTries) {
        QTimer::singleShot(kCloseRetryMs, this, [this] { CloseWithoutAsking(); });
        return;
    }
    close();
}

void CMainFrame::SaveForSessionEnd()
{
    if (!m_bDestroyed && m_ports.pForumView && m_ports.pForumView->IsTreeChanged())
        m_ports.pForumView->SaveForumView();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    if (!m_bCloseWithoutAsking && Settings().GetCloseTips()) {
        auto answer = ShowMessageBox({this, QStringLiteral("是否确认退出Palaverhall"), ProgramCaption(),
                                      QMessageBox::Information, QMessageBox::Ok | QMessageBox::Cancel});
        // A quit signal while the box was open closed it: the program ends all the same.
        if (answer != QMessageBox::Ok && !m_bCloseWithoutAsking) {
            event->ignore();
            return;
        }
    }
    // Every reading position is written at once.
    g_pCurrentPage = nullptr;
    std::vector<BookmarkInfo> bookmarks;
    m_pContentProcess->RemoveAllPageRecords(bookmarks);
    if (!bookmarks.empty() && m_bookmarkWriter)
        m_bookmarkWriter(bookmarks);
    event->accept();
    OnDestroy();
}

void CMainFrame::OnTopicListEnter()
{
    if (!m_ports.pTopicView || !bTopicPagePlaced)
        return;
    const bool bShown = m_navTabs->currentWidget() == m_topicView ||
                        (m_secondTabs->isVisible() && m_secondTabs->currentWidget() == m_topicView);
    if (bShown)
        m_ports.pTopicView->RepeatSearch();
}

void CMainFrame::ReleaseWindow()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    // From here on background senders give up instead of waiting on this window.
    m_sink->BeginShutdown();
    m_boardConfThread.reset(); // WM_QUIT with wParam 1, then a join
    if (m_ports.pForumView && m_ports.pForumView->IsTreeChanged())
        m_ports.pForumView->SaveForumView();
    qApp->removeEventFilter(this);
}

void CMainFrame::OnDestroy()
{
    if (m_bDestroyed)
        return;
    ReleaseWindow();
    QCoreApplication::exit(1);
}

} // namespace palaver
