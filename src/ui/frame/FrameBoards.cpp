// Boards in the topic list, the topic pre-downloads and the pre-reading of boards.
#include "MainFrame.h"

#include "BoardEngine.h"
#include "ContentProcess.h"
#include "CookieSetting.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "FrameCommandIds.h"
#include "FrameHelpers.h"
#include "FrameSites.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "PreRead.h"
#include "ReportInterface.h"
#include "TopicPageInfo.h"
#include "TopicWorkItems.h"

#include <QAction>
#include <QCoreApplication>

namespace palaver {

using namespace frame;

namespace {

const QString kNoticeCaption = QStringLiteral("Palaverhall友情提示");

bool IsLoggedInAt(const std::string& forum_url)
{
    CCookieSetting* logins = CCookieSetting::GetInstance();
    std::string domain;
    return logins && logins->IsLoggedIn(forum_url, domain);
}

// The board's first pre-read job, taken out of the list (it belongs to the caller from then on).
std::unique_ptr<PreReadJob> TakePreReadJob(int nBoardId)
{
    CScopedLock lock(g_csPreReadJobs);
    for (auto it = g_lstPreReadJobs.begin(); it != g_lstPreReadJobs.end(); ++it)
        if ((*it)->board_id == nBoardId) {
            std::unique_ptr<PreReadJob> job = std::move(*it);
            g_lstPreReadJobs.erase(it);
            return job;
        }
    return nullptr;
}

} // namespace

intptr_t CMainFrame::OnBoardMessage(Message& msg)
{
    const int nBoardId = static_cast<int>(msg.wParam);
    switch (msg.id) {
    case WM_SHOW_BOARD: {
        const std::string* caption = msg.Payload<std::string>();
        OnShowBoard(static_cast<int>(msg.lParam), caption ? *caption : std::string());
        return 0;
    }
    case WM_SHOW_TOPIC_SUMMARY:
        OnShowSummary(msg);
        return 0;
    case WM_BOARD_READ_NOW:
        if (CBoardEngine* engine = Engine())
            if (BoardThreadInfo* board = engine->FindBoardThread(nBoardId))
                PostToBoardReader(*board, Message(WM_BOARD_READ_NOW, 0, 0));
        return 0;
    case WM_BOARD_PAGE_READ:
        OnBoardPageRead(nBoardId, static_cast<int>(msg.lParam));
        return 0;
    case WM_BOARD_REFRESHED:
        if (m_ports.pTopicView && nBoardId == g_nCurrentBoardId.load() && m_ports.pTopicView->CurrentPage() <= 1)
            ReloadBoardList(nBoardId);
        return 0;
    case WM_BOARD_NEED_LOGIN:
        OnBoardNeedLogin(msg);
        return 0;
    case WM_BOARD_READ_FAILED: {
        const BoardReadFailure* failure = msg.Payload<BoardReadFailure>();
        OnBoardReadFailed(nBoardId, failure ? failure->strReason : std::string());
        return 0;
    }
    case WM_DOWNLOAD_TOPICS:
        OnDownloadTopics();
        return 0;
    case WM_TOPIC_DOWNLOADED:
        OnTopicDownloaded(msg);
        return 0;
    case WM_BOARD_PREREAD_START:
    case WM_BOARD_PREREAD_START_NEW:
        OnPreReadStart(nBoardId, static_cast<TreeNode>(msg.lParam), msg.id == WM_BOARD_PREREAD_START_NEW);
        return 0;
    case WM_PREREAD_BOARD:
        // The scheduler names the board by its id: a record it saw may be gone by now.
        OnPreReadBoard(nBoardId);
        return 0;
    case WM_PREREAD_BOARD_DONE:
        OnPreReadBoardDone(nBoardId);
        return 0;
    case WM_START_PREREAD:
        if (m_ports.pForumView)
            m_ports.pForumView->PostToForumManager(Message(WM_START_PREREAD));
        ReportInterface().AddModuleCount(4);
        return 0;
    default:
        return 0;
    }
}

std::unique_ptr<WorkItemBase> CMainFrame::HoldTopicFolder(std::unique_ptr<WorkItemBase> item,
                                                          const std::string& strLocalName)
{
    return m_ports.pTopicView ? m_ports.pTopicView->HoldTopicFolder(std::move(item), strLocalName) : std::move(item);
}

void CMainFrame::OnShowBoard(int nBoardId, const std::string& strCaption)
{
    Action(ID_LAYOUT_MENU)->setEnabled(true);
    Action(ID_LAYOUT)->setEnabled(true);
    CBoardEngine* engine = Engine();
    BoardThreadInfo* board = engine ? engine->FindBoardThread(nBoardId) : nullptr;
    if (m_ports.pTopicView)
        m_ports.pTopicView->SetBoard(nBoardId, board && board->bPreload);
    g_nCurrentBoardId = nBoardId;
    g_strCurrentBoardName = board ? board->strCacheName : std::string();
    g_nDownloadingBoardId = 0;
    m_bListReloadOwed = false;
    strCurrentCaption = strCaption;
    m_bNeedLoginNoticed = false;
    PlaceTopicPage();
    if (m_ports.pTopicView)
        m_ports.pTopicView->ShowBoard();
    // The site tree starts the board's reader right after this when none runs, and tells the user
    // when it cannot: a reader that cannot be made here is not told twice.
    if (board)
        engine->PostToBoardThread(*board, Message(WM_BOARD_READ_NOW, 0, 0));
    UpdateStatusText();
}

void CMainFrame::ClearShownBoard()
{
    g_nCurrentBoardId = 0;
    g_strCurrentBoardName.clear();
    g_nDownloadingBoardId = 0;
    strCurrentCaption.clear();
    m_bNeedLoginNoticed = false;
    if (m_ports.pTopicView)
        m_ports.pTopicView->ClearBoard();
    for (CLeftTabView* pane : {m_navTabs, m_secondTabs})
        if (const int page = pane->indexOf(m_topicView); page >= 0)
            pane->setTabText(page, QString());
    UpdateStatusText();
}

void CMainFrame::OnShowSummary(Message& msg)
{
    const TopicSummaryRequest* summary = msg.Payload<TopicSummaryRequest>();
    if (!summary)
        return;
    if (m_ports.pTopicView) {
        m_ports.pTopicView->SetBoard(0, false);
        m_ports.pTopicView->SetSummaryBoards(summary->vecBoards);
    }
    g_nCurrentBoardId = 0;
    strCurrentCaption = summary->strCaption;
    g_strCurrentBoardName = summary->strCaption;
    PlaceTopicPage();
    if (m_ports.pTopicView)
        m_ports.pTopicView->ApplyView(TopicViewKindFromName(SummaryViewName(summary->strCaption)));
}

void CMainFrame::OnBoardPageRead(int nBoardId, int nPage)
{
    CBoardEngine* engine = Engine();
    if (nPage == 1 && engine) {
        std::unique_ptr<PreReadJob> finished;
        PreReadJob* job = engine->FillPreReadJob(nBoardId, finished);
        if (finished) {
            // Nothing left to pre-read on this board: its node is done at once.
            MarkNode(finished->hBoardElement, false);
            finished.reset();
            PostPreReadNext(nBoardId);
            return;
        }
        if (job) {
            // No work item touches the topics queue; the items that count the job down come after.
            CContentProcess* process = ContentProcess();
            W3Client* client = engine->GetPageClient(nBoardId);
            while (!job->queTopics.empty()) {
                std::unique_ptr<PreReadTopic> topic = std::move(job->queTopics.front());
                job->queTopics.pop_front();
                const std::string local = topic->LocalName;
                std::unique_ptr<WorkItemBase> item =
                    std::make_unique<CPreDownloadWorkItem3>(client, process, std::move(topic), job->strCacheName, nBoardId);
                engine->WorkQueue().AddItem(HoldTopicFolder(std::move(item), local));
            }
        }
        if (m_ports.pTopicView)
            m_ports.pTopicView->PreDownloadPage(1);
    }
    if (!m_ports.pTopicView || nBoardId != g_nCurrentBoardId.load())
        return;
    if (nPage == 0)
        m_ports.pTopicView->ReloadWithPaging();
    else
        ReloadBoardList(nBoardId);
}

void CMainFrame::ReloadBoardList(int nBoardId)
{
    if (nBoardId != g_nDownloadingBoardId) {
        m_bListReloadOwed = false;
        m_ports.pTopicView->ReloadCurrentList();
        return;
    }
    // A reload now would drop the rows' download marks and queue their topics again. The list
    // shown stays usable meanwhile: its busy mask comes down once its rows are there.
    m_bListReloadOwed = true;
    m_ports.pTopicView->HideBusyMask();
}

void CMainFrame::OnBoardNeedLogin(Message& msg)
{
    std::unique_ptr<BoardNeedLogin> notice = msg.Take<BoardNeedLogin>();
    if (!notice)
        return;
    // A later fetch of the same reader (lParam 0: the read the window asked for right after the
    // reader's first one, or its timer) finds the login still missing: the user has been told once
    // for the shown board, and its login page is open.
    if (msg.lParam == 0 && m_bNeedLoginNoticed)
        return;
    m_bNeedLoginNoticed = true;
    // The reader's notice for the current board.
    if (!notice->strText.empty())
        ShowMessageBox({this, QString::fromStdString(notice->strText), QString::fromStdString(notice->strCaption),
                        QMessageBox::Information, QMessageBox::Ok});
    for (const auto& [forum, page] : FrameSites().vecNeedLoginPages)
        if (forum == notice->forum_url && !page.empty()) {
            OpenUrlInTab(QString::fromStdString(page), true);
            break;
        }
    if (m_ports.pTopicView && msg.lParam != 0 && msg.lParam == g_nCurrentBoardId.load())
        ReloadBoardList(static_cast<int>(msg.lParam));
}

void CMainFrame::OnBoardReadFailed(int nBoardId, const std::string& strReason)
{
    if (nBoardId == g_nCurrentBoardId.load()) {
        // The list becomes the one a read would have left (the board's stored topics, all of them),
        // not the active topics it was shown with while the read was awaited.
        if (m_ports.pTopicView)
            ReloadBoardList(nBoardId);
        // The notice's own text, and below it what is known beyond it (a rule of the site that
        // cannot be used).
        QString text = QStringLiteral("获取最新帖子失败，原因:网络连接失败或论坛已经改版...");
        if (!strReason.empty())
            text += QLatin1Char('\n') + QString::fromStdString(strReason);
        ShowMessageBox({this, text, kNoticeCaption, QMessageBox::Information, QMessageBox::Ok});
    }
    std::unique_ptr<PreReadJob> job = TakePreReadJob(nBoardId);
    if (job) {
        MarkNode(job->hBoardElement, false);
        // The board's reader is told to end; a later read starts a new one.
        CBoardEngine* engine = Engine();
        if (BoardThreadInfo* board = engine ? engine->FindBoardThread(nBoardId) : nullptr)
            if (board->nThreadId != 0)
                engine->PostToBoardThread(*board, Message(WM_QUIT, 0, 0));
    }
    PostPreReadNext(nBoardId);
}

void CMainFrame::OnDownloadTopics()
{
    g_nDownloadingBoardId = g_nCurrentBoardId.load();
    CBoardEngine* engine = Engine();
    if (!m_ports.pTopicView)
        return;
    std::list<PreDownloadRequest> requests = m_ports.pTopicView->TakePendingDownloads();
    if (engine) {
        W3Client* client = engine->GetPageClient(g_nCurrentBoardId.load());
        for (const PreDownloadRequest& request : requests) {
            std::unique_ptr<WorkItemBase> item = std::make_unique<CPreDownloadWorkItem2>(client, ContentProcess(), request);
            if (engine->WorkQueue().AddItem(HoldTopicFolder(std::move(item), request.strLocalName)))
                ++nPendingDownloads; // a second batch adds to the first
        }
    }
    if (nPendingDownloads == 0)
        g_nDownloadingBoardId = 0;
    ReportInterface().AddModuleCount(2);
}

void CMainFrame::OnTopicDownloaded(Message& msg)
{
    std::unique_ptr<PreDownloadRequest> request = msg.Take<PreDownloadRequest>();
    if (nPendingDownloads > 0)
        --nPendingDownloads;
    if (request && m_ports.pTopicView && request->nPage == m_ports.pTopicView->CurrentPage())
        m_ports.pTopicView->RestoreRowType(request->strUrl, request->strRowType);
    if (nPendingDownloads != 0)
        return;
    const int nDownloaded = g_nDownloadingBoardId.exchange(0);
    // The reload put off for the downloads: the pages of the board read meanwhile are shown now.
    if (m_bListReloadOwed && m_ports.pTopicView && nDownloaded != 0 && nDownloaded == g_nCurrentBoardId.load())
        ReloadBoardList(nDownloaded);
    m_bListReloadOwed = false;
}

// ---- Pre-reading -------------------------------------------------------------------------------

void CMainFrame::MarkNode(TreeNode node, bool bLoading, bool bLoaded)
{
    IForumViewPort* forum = m_ports.pForumView;
    if (!forum || !node)
        return;
    forum->SetAttribute(node, "type", bLoading ? "loading" : "leaf");
    forum->SetAttribute(node, "title", bLoading ? kPreReadingTitle : kLoadedLeafTitle);
    if (!bLoading && bLoaded)
        forum->SetAttribute(node, "isloaded", "yes");
}

void CMainFrame::PostPreReadNext(int nBoardId)
{
    if (m_ports.pForumView)
        m_ports.pForumView->PostToPreReadScheduler(Message(WM_PREREAD_NEXT, nBoardId, 0));
}

void CMainFrame::PostReadNowToCurrentBoard()
{
    CBoardEngine* engine = Engine();
    BoardThreadInfo* board = engine ? engine->FindBoardThread(g_nCurrentBoardId.load()) : nullptr;
    if (board && board->nThreadId != 0)
        PostToBoardReader(*board, Message(WM_BOARD_READ_NOW, 0, 0));
}

bool CMainFrame::SiteLoginLacking(int nBoardId)
{
    CBoardEngine* engine = Engine();
    ForumSiteInfo* site = engine ? engine->GetBoardSite(nBoardId) : nullptr;
    return site && site->need_login == 1 && !IsLoggedInAt(site->forum_url);
}

void CMainFrame::AddPreReadJob(BoardThreadInfo& board, TreeNode node)
{
    auto job = std::make_unique<PreReadJob>();
    job->board_id = board.board_id;
    job->hBoardElement = node;
    job->strCacheName = board.strCacheName;
    CScopedLock lock(g_csPreReadJobs);
    g_lstPreReadJobs.push_back(std::move(job));
}

void CMainFrame::PreReadNode(TreeNode node)
{
    IForumViewPort* forum = m_ports.pForumView;
    CBoardEngine* engine = Engine();
    if (!forum || !node)
        return;
    if (forum->GetAttribute(node, "type") != "leaf") {
        ShowMessageBox({this, QStringLiteral("程序异常，未获得版块节点信息，请暂不用该功能。"), ProgramCaption(),
                        QMessageBox::Information, QMessageBox::Ok});
        return;
    }
    const int nBoardId = std::atoi(forum->GetAttribute(node, "boardid").c_str());
    BoardThreadInfo* board = engine ? engine->FindBoardThread(nBoardId) : nullptr;
    if (!board)
        return; // no record to read: the node stays as it is
    MarkNode(node, true);
    if (board->nThreadId != 0)
        OnPreReadStart(nBoardId, node, false);
    else if (StartBoardReader(*board))
        OnPreReadStart(nBoardId, node, true);
    else
        MarkNode(node, false, false); // nothing is read: the node is a leaf again, not loaded
}

void CMainFrame::OnPreReadStart(int nBoardId, TreeNode node, bool bNewReader)
{
    CBoardEngine* engine = Engine();
    BoardThreadInfo* board = engine ? engine->FindBoardThread(nBoardId) : nullptr;
    if (!board)
        return;
    if (SiteLoginLacking(nBoardId)) {
        MarkNode(node, false, false);
        if (!bNewReader)
            ShowMessageBox({this, QString::fromUtf8(kNeedLoginText), kNoticeCaption, QMessageBox::Information,
                            QMessageBox::Ok});
        return;
    }
    AddPreReadJob(*board, node);
    if (!bNewReader && !PostToBoardReader(*board, Message(WM_BOARD_PREREAD_NOW, 0, 0))) {
        TakePreReadJob(nBoardId); // no reader fills it
        MarkNode(node, false, false);
        return;
    }
    ReportInterface().AddModuleCount(3);
}

void CMainFrame::OnPreReadBoard(int nBoardId)
{
    CBoardEngine* engine = Engine();
    BoardThreadInfo* board = engine ? engine->FindBoardThread(nBoardId) : nullptr;
    if (!board || SiteLoginLacking(nBoardId)) {
        PostPreReadNext(nBoardId);
        return;
    }
    const TreeNode node = static_cast<TreeNode>(board->hElement);
    MarkNode(node, true);
    if (board->nThreadId != 0) {
        AddPreReadJob(*board, node);
        if (PostToBoardReader(*board, Message(WM_BOARD_PREREAD_NOW, 0, 0)))
            return;
        TakePreReadJob(nBoardId); // no reader fills it
    } else if (StartBoardReader(*board)) {
        AddPreReadJob(*board, node);
        return;
    }
    // Without a reader the board is not pre-read: the scheduler goes on with the next one.
    MarkNode(node, false, false);
    PostPreReadNext(nBoardId);
}

void CMainFrame::OnPreReadBoardDone(int nBoardId)
{
    std::unique_ptr<PreReadJob> job = TakePreReadJob(nBoardId);
    if (job) {
        MarkNode(job->hBoardElement, false);
        // Where the pre-read topics' offline copies lie goes to the topic table through the reader.
        CBoardEngine* engine = Engine();
        if (BoardThreadInfo* board = engine ? engine->FindBoardThread(nBoardId) : nullptr)
            if (!engine->FlushTopicUpdates(*board, std::move(job->lstPageUpdates)))
                TellBoardReaderNotStarted();
    }
    PostPreReadNext(nBoardId);
}

// ---- Board readers -----------------------------------------------------------------------------

bool CMainFrame::StartBoardReader(BoardThreadInfo& board)
{
    CBoardEngine* engine = Engine();
    if (engine && engine->StartBoardThread(board) != 0)
        return true;
    TellBoardReaderNotStarted();
    return false;
}

bool CMainFrame::PostToBoardReader(BoardThreadInfo& board, Message msg)
{
    CBoardEngine* engine = Engine();
    if (engine && engine->PostToBoardThread(board, std::move(msg)))
        return true;
    TellBoardReaderNotStarted();
    return false;
}

void CMainFrame::TellBoardReaderNotStarted()
{
    ShowMessageBox({this, QString::fromUtf8(kBoardReaderThreadErrorText), ProgramCaption(), QMessageBox::Critical,
                    QMessageBox::Ok});
}

} // namespace palaver
