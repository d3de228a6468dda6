/*
 * Builds the site tree, topic list, reply pane and toolbar, and wraps the first three, the dialogs
 * and the feedback site in small adapters, so that the frame works through abstract ports and not
 * through the widget classes. Construction follows dependency: the site tree brings the engine,
 * the topic list looks up its boards in that engine, and the adapters come once their widgets
 * exist. Calls run from the frame through Ports() to the widgets, while Connect() carries the
 * widgets' signals back to the frame. Shutdown() ends the work that writes through the topic
 * list's page processor, then deletes the list, and last the site tree with its engine.
 */
#include "FrameViews.h"

#include "AboutDlg.h"
#include "AddQuickReplyDlg.h"
#include "BoardConfDlg.h"
#include "ContentProcess.h"
#include "DialogRunner.h"
#include "FeedbackSignOn.h"
#include "FrameSites.h"
#include "HTMLToolBar.h"
#include "HtmlReplyView.h"
#include "LocalDatabase.h"
#include "MainFrame.h"
#include "OptionsSheet.h"
#include "ReplyThread.h"
#include "Settings.h"
#include "WebProfiles.h"

#include <chrono>
#include <map>

namespace palaver {

namespace {

// How long the shutdown waits for a work queue whose transfers were cancelled.
constexpr std::chrono::seconds kQueueStopWait{5};

} // namespace

// ---- The topic list's boards: the engine's records -------------------------------------------------

class CFrameViews::Boards final : public ITopicBoardDirectory
{
public:
    explicit Boards(CBoardEngine& engine) : m_engine(engine) {}

    // Asks the engine on each call and keeps nothing between calls. An unknown id gives nullopt,
    // so the topic list can tell a missing board from a known one with preloading off.
    std::optional<TopicBoardFacts> FindBoard(int nBoardId) const override
    {
        const BoardThreadInfo* board = m_engine.FindBoardThread(nBoardId);
        if (!board)
            return std::nullopt;
        return TopicBoardFacts{board->bPreload, board->strCacheName, m_engine.GetListClient(nBoardId),
                               m_engine.GetPageClient(nBoardId)};
    }

private:
    // Owned by the site tree, not by this object: no board may be looked up here once the tree is
    // deleted.
    CBoardEngine& m_engine;
};

// ---- The site tree -----------------------------------------------------------------------------------

class CFrameViews::ForumPort final : public IForumViewPort
{
public:
    explicit ForumPort(CHtmlForumView& view) : m_view(view) {}

    CBoardEngine* Engine() override { return &m_view.Engine(); }
    void SetSiteLoginState(const std::string& strDomain, bool bLoggedIn, const std::string& strUserName) override
    {
        m_view.SetSiteLoginState(strDomain, bLoggedIn, strUserName);
    }
    std::vector<SiteLoginEntry> GetSiteLoginList() override { return m_view.GetSiteLoginList(); }

    // Takes the direct children of the tree's origin in tree order, without the "type" test that
    // GetChildren() makes.
    std::vector<TreeNode> SiteNodes() override
    {
        std::vector<TreeNode> sites;
        for (const auto& site : m_view.Tree().Origin().children)
            sites.push_back(site->hNode);
        return sites;
    }
    // Any value but kLinkList means the forum list, here and in SetSelectedNode().
    TreeNode SelectedNode(int nList) override { return nList == kLinkList ? m_view.elSelectedLink : m_view.elSelectedNode; }
    void SetSelectedNode(int nList, TreeNode node) override
    {
        if (nList == kLinkList)
            m_view.SelectLink(node);
        else
            m_view.SelectNode(node);
    }
    // Reduces the view's value to one of the two constants, so a caller needs to handle no third
    // case.
    int ActiveList() override { return m_view.nActiveList == kLinkList ? kLinkList : kForumList; }
    // Callers hold handles, not node pointers, and the handle is resolved again at each read. A
    // handle the tree no longer knows therefore reads as an empty string instead of reaching a
    // deleted node.
    std::string GetAttribute(TreeNode node, const std::string& strName) override
    {
        const ForumNode* found = m_view.FindNode(node);
        return found ? found->AttrOr(strName) : std::string();
    }
    void SetAttribute(TreeNode node, const std::string& strName, const std::string& strValue) override
    {
        m_view.SetNodeAttribute(node, strName, strValue);
    }
    // The text comes back as it stands in the tree; RunOptionsSheet() passes it through
    // CaptionWithoutLogin() before listing a site.
    std::string GetCaption(TreeNode node) override
    {
        const ForumNode* found = m_view.FindNode(node);
        return found ? found->strText : std::string();
    }
    void SetCaption(TreeNode node, const std::string& strText) override { m_view.SetNodeText(node, strText); }
    // The result 0 covers an unknown handle, a node without a parent and a node directly under the
    // top of a list. A climb can stop at 0 but cannot tell from it which case it met.
    TreeNode GetParent(TreeNode node) override
    {
        const ForumNode* found = m_view.FindNode(node);
        // The tops of both lists have no handle: 0.
        return found && found->pParent ? found->pParent->hNode : 0;
    }
    // Children without a "type" attribute are left out: of three children, one lacking it, two
    // handles come back. The result can thus be empty for a node that does have children, as it is
    // for an unknown handle.
    std::vector<TreeNode> GetChildren(TreeNode node) override
    {
        std::vector<TreeNode> children;
        if (const ForumNode* found = m_view.FindNode(node))
            for (const auto& child : found->children)
                if (child->Attr("type"))
                    children.push_back(child->hNode);
        return children;
    }
    // Fills in tag, text and attributes before AddNode() takes ownership, so the tree is not
    // handed a half-made node. No "type" attribute is added here, and GetChildren() passes over
    // nodes lacking one.
    TreeNode AppendNode(TreeNode parent, const NewTreeNode& node) override
    {
        if (!parent)
            return 0; // the frame appends under a chosen node only
        auto made = std::make_unique<ForumNode>();
        made->strTag = node.bGroup ? "options" : "option";
        made->strText = node.strText;
        made->attrs = node.vecAttributes;
        return m_view.AddNode(parent, std::move(made));
    }
    void DeleteNode(TreeNode node) override { m_view.RemoveNode(node); }
    void SetTreeChanged() override { m_view.NoteTreeChanged(); }
    bool IsTreeChanged() override { return m_view.bTreeChanged; }
    bool IsTreeLoaded() override { return m_view.IsTreeLoaded(); }
    void SaveForumView() override { m_view.SaveForumView(); }
    bool PostToPreReadScheduler(Message msg) override { return m_view.PostToPreReadScheduler(std::move(msg)); }
    // The result matters to the caller: on false, CMainFrame::DropPageRecords() falls back to its
    // own bookmark writer, so a message that was not taken must not be reported as posted.
    bool PostToForumManager(Message msg) override { return m_view.PostToForumManager(std::move(msg)); }
    std::shared_ptr<MessageQueue> ForumManagerQueue() override { return m_view.ForumManagerQueue(); }

private:
    CHtmlForumView& m_view;
};

// ---- The topic list ----------------------------------------------------------------------------------

class CFrameViews::TopicPort final : public ITopicViewPort
{
public:
    explicit TopicPort(CHTMLTopicView& view) : m_view(view) {}

    CContentProcess* ContentProcess() override { return m_view.ContentProcess(); }
    // Takes the record over. CMainFrame::OnTopicOpenDownload() passes a copy made for the read,
    // because the record of the open tab stays with the page records.
    bool QueueReadWorkItem(std::unique_ptr<TopicPageInfo> record, int nMode) override
    {
        return m_view.QueueReadWorkItem(std::move(record), nMode);
    }
    // The caller gives its item away and must go on with the one returned; its own pointer is
    // empty after the move.
    std::unique_ptr<WorkItemBase> HoldTopicFolder(std::unique_ptr<WorkItemBase> item,
                                                  const std::string& strLocalName) override
    {
        return m_view.HoldTopicFolder(std::move(item), strLocalName);
    }
    void SetBoard(int nBoardId, bool bPreload) override { m_view.SetBoard(nBoardId, bPreload); }
    void SetSummaryBoards(const std::vector<int>& vecBoards) override { m_view.SetSummaryBoards(vecBoards); }
    void ShowBoard() override { m_view.ShowBoard(); }
    void ClearBoard() override { m_view.ClearBoard(); }
    void ApplyView(TopicViewKind kind) override { m_view.ApplyView(kind); }
    void ReloadCurrentList() override { m_view.ReloadCurrentList(); }
    void ReloadWithPaging() override { m_view.ReloadWithPaging(); }
    void RebuildPages() override { m_view.RebuildPages(); }
    void RepeatSearch() override { m_view.RepeatSearch(); }
    bool IsSearchMode() override { return m_view.SearchMode(); }
    int CurrentPage() override { return m_view.CurrentPage(); }
    void HideBusyMask() override { m_view.HideBusyMask(); }
    void PreDownloadPage(int nPage) override { m_view.PreDownloadPage(nPage); }
    std::list<PreDownloadRequest> TakePendingDownloads() override { return m_view.TakePendingDownloads(); }
    void RestoreRowType(const std::string& strUrl, const std::string& strType) override
    {
        m_view.RestoreRowType(strUrl, strType);
    }
    // CMainFrame::DropPageRecords() calls this before it sends the same bookmarks off to be
    // written, so the row does not wait for the database.
    void SetRowBookmark(const std::string& strUrl, const std::string& strBookMark,
                        const std::string& strPostData) override
    {
        m_view.SetRowBookmark(strUrl, strBookMark, strPostData);
    }

private:
    CHTMLTopicView& m_view;
};

// ---- The reply pane ----------------------------------------------------------------------------------

class CFrameViews::ReplyPort final : public IReplyPanePort
{
public:
    explicit ReplyPort(CHtmlReplyView& pane) : m_pane(pane) {}
    // The pane refuses a second send while the frame still handles the first.
    void EnableReplyButton(bool bEnable) override { m_pane.SetReplyBusy(!bEnable); }
    void RebuildTemplateMenu() override { m_pane.RebuildTemplateMenu(); }
    void SendReply() override { m_pane.SendReply(); }

private:
    CHtmlReplyView& m_pane;
};

// ---- The dialogs -------------------------------------------------------------------------------------

class CFrameViews::Dialogs final : public IDialogFactory
{
public:
    Dialogs(CMainFrame& frame, CWebProfiles& profiles, SettingsStore& settings)
        : m_frame(frame), m_profiles(profiles), m_settings(settings)
    {
    }

    void RunBoardConfDialog(QWidget* pOwner) override
    {
        std::shared_ptr<MessageQueue> queue = m_frame.BoardConfQueue();
        CLocalDatabase* databases = CLocalDatabase::GetInstance();
        if (!queue || !databases)
            return; // no board-configuration thread: the frame told the user when it failed to start
        // The sites are loaded at each opening, so the dialog starts from what the configuration
        // database holds then.
        CBoardConfDlg dlg(m_profiles, std::move(queue), LoadBoardConfSites(*databases->pConfDB), pOwner);
        RunModalDialog(dlg);
    }
    void RunAboutDialog(QWidget* pOwner) override
    {
        CAboutDlg dlg(m_profiles, *m_frame.Sink(), pOwner);
        RunModalDialog(dlg);
    }
    void RunReplyTemplateDialog(QWidget* pOwner) override
    {
        CAddQuickReplyDlg dlg(m_settings, pOwner);
        RunModalDialog(dlg);
    }
    // Success is read from the sheet's own Result(), with 1 as the one value that counts; what
    // RunModalDialog() returns is not used. Without a forum view the sheet still opens, with an
    // empty site list.
    bool RunOptionsSheet(QWidget* pOwner, IForumViewPort* pForumView) override
    {
        // The reply page lists the site tree's sites by id.
        std::map<int, std::string> sites;
        // A site whose id attribute is "12" is entered under 12, and one whose id does not parse
        // as a decimal is skipped. If two sites share an id, emplace() keeps the first in tree
        // order.
        if (pForumView)
            for (TreeNode site : pForumView->SiteNodes())
                if (auto id = ParseDecimal(pForumView->GetAttribute(site, "id")))
                    sites.emplace(*id, CaptionWithoutLogin(pForumView->GetCaption(site)));
        COptionsSheet sheet(m_settings, std::move(sites), {}, pOwner);
        RunModalDialog(sheet);
        return sheet.Result() == 1;
    }

private:
    CMainFrame& m_frame;
    CWebProfiles& m_profiles;
    // The same store the reply pane is given, so the template dialog and the options sheet work on
    // the settings that pane uses.
    SettingsStore& m_settings;
};

// ---- The feedback site -------------------------------------------------------------------------------

class CFrameViews::Feedback final : public IFeedbackPort
{
public:
    explicit Feedback(CMainFrame& frame) : m_frame(frame) {}
    bool IsConfigured() override { return !CFeedbackSignOn::GetInstance()->Config().strBaseUrl.empty(); }
    void RequestSignOnAddress(const std::string& strSubjectId, std::function<void(std::string)> done) override
    {
        // The answer comes back on the window's thread, and only while the window lives.
        CFeedbackSignOn::GetInstance()->RequestSignOnAddress(
            strSubjectId, &m_frame, [done = std::move(done)](const std::string& address) { done(address); });
    }

private:
    CMainFrame& m_frame;
};

// ---- The views ---------------------------------------------------------------------------------------

CFrameViews::CFrameViews(CMainFrame& frame, CWebProfiles& profiles, FrameViewsOptions options)
    : m_frame(frame), m_profiles(profiles), m_options(std::move(options))
{
    const std::filesystem::path resources = profiles.Roots().resourceRoot;
    // The reply pane and the dialogs get this resolved store. The site tree and topic list get the
    // option pointers instead, which stay null when the caller named no store.
    SettingsStore& settings = m_options.pSettings ? *m_options.pSettings : Settings();
    // A copy, so the defaults filled in below do not alter the caller's options kept in m_options.
    ForumViewOptions forumOptions = m_options.forum;
    if (forumOptions.resourceRoot.empty())
        forumOptions.resourceRoot = resources;
    // A store given for the site tree alone wins over the common one; the topic list follows the
    // same rule.
    if (!forumOptions.pSettings)
        forumOptions.pSettings = m_options.pSettings;
    const FrameSiteConfig sites = FrameSites();
    // The deployment's site roles, unless the caller gave the engine its own.
    if (forumOptions.engine.roles == SiteRoleTable{})
        forumOptions.engine.roles = sites.roles;
    // Tests whether a table was given, not whether it has entries: an empty table from the caller
    // is kept.
    if (!forumOptions.logins) {
        // The login menu and the site menu's login item use the frame's one table of login pages.
        SiteLoginTable logins;
        logins.makerForums = sites.vecMakerForums;
        logins.strRegistrationPage = sites.strRegisterPage;
        logins.loginPages.assign(sites.mapLoginPages.begin(), sites.mapLoginPages.end());
        forumOptions.logins = std::move(logins);
    }
    // The site tree's constructor makes the engine, which opens conf.db and data.db: the topic list
    // made next reads its topics there.
    m_forumView = new CHtmlForumView(profiles.Views(), frame.Sink(), std::move(forumOptions));
    // Must come after the site tree, whose engine it refers to, and before the topic list, which
    // receives a pointer to it.
    m_boards = std::make_unique<Boards>(m_forumView->Engine());
    TopicViewOptions topicOptions = m_options.topic;
    // Overwrites whatever the caller put there, unlike pSettings, because the boards must come
    // from the engine made above. The pointer is not owning, so m_boards has to outlive the topic
    // list.
    topicOptions.pBoards = m_boards.get();
    if (!topicOptions.pSettings)
        topicOptions.pSettings = m_options.pSettings;
    m_topicView = new CHTMLTopicView(profiles.Views(), resources, *frame.Sink(), topicOptions);
    // Set before any topic page is built.
    if (CContentProcess* process = m_topicView->ContentProcess(); process && process->VideoBoardHost().empty())
        process->SetVideoBoardHost(sites.strVideoBoardHost);
    m_replyPane = new CHtmlReplyView(profiles.Views(), resources, *frame.Sink(), settings, m_options.pReplyThread);
    m_toolBar = new CHTMLToolBar(profiles.Views(), resources, *frame.Sink());

    // The adapters bind to their widgets by reference, so these must exist first. The toolbar gets
    // no adapter, as the frame's ports have no place for it.
    m_forumPort = std::make_unique<ForumPort>(*m_forumView);
    m_topicPort = std::make_unique<TopicPort>(*m_topicView);
    m_replyPort = std::make_unique<ReplyPort>(*m_replyPane);
    m_dialogs = std::make_unique<Dialogs>(frame, profiles, settings);
    m_feedback = std::make_unique<Feedback>(frame);
}

// Serves an owner that did not call Shutdown() itself; after an explicit call it does nothing
// more. The adapters, being members, are destroyed after this body has run.
CFrameViews::~CFrameViews()
{
    Shutdown();
}

// The pointers remain owned by this object. They do not turn null after Shutdown(), although the
// site tree and topic list behind them are gone, so those ports must not be used from then on.
FramePorts CFrameViews::Ports() const
{
    return FramePorts{m_forumPort.get(), m_topicPort.get(), m_replyPort.get(), m_dialogs.get(), m_feedback.get()};
}

// To be called once: Qt keeps duplicate connections, so a second call would make one command reach
// OnCommand() twice.
void CFrameViews::Connect()
{
    CMainFrame* frame = &m_frame;
    // The site tree asks for node commands (add, edit, delete) and for a board's pre-read.
    QObject::connect(m_forumView, &CHtmlForumView::command, frame, &CMainFrame::OnCommand);
    // The signal carries the handle as a qintptr, hence the cast. Naming the frame as context ends
    // the connection when the frame is destroyed, so the captured pointer is not used after that.
    QObject::connect(m_forumView, &CHtmlForumView::preReadCommand, frame,
                     [frame](qintptr hNode) { frame->PreReadNode(static_cast<TreeNode>(hNode)); });
    // The reply pane's close button hides it (command 32773 with the pane as source).
    QObject::connect(m_replyPane, &CHtmlReplyView::command, frame, &CMainFrame::OnCommand);
    // Enter in the topic list (outside its page number box) repeats its search.
    QObject::connect(m_topicView, &CHTMLTopicView::enterPressed, frame, &CMainFrame::OnTopicListEnter);
}

void CFrameViews::Shutdown()
{
    if (m_bShutDown)
        return;
    // Set before anything is stopped, so that a further call made while this one is still at work
    // returns at once.
    m_bShutDown = true;
    // A reply under way writes its answer page through the topic list's page processor.
    if (m_options.stopServices) {
        // Replaces the default below rather than adding to it: ending the reply thread and the
        // feedback sign-on is then up to the caller's function.
        m_options.stopServices();
    } else {
        CReplyThread::DestroyInstance();
        CFeedbackSignOn::DestroyInstance();
    }
    // The engine's pre-downloads write through that processor too: they end before it goes.
    if (m_forumView) {
        // Cancel comes before Stop so that the wait, at most five seconds, is spent on transfers
        // being given up and not on their running to the end.
        CWorkQueue& engineQueue = m_forumView->Engine().WorkQueue();
        engineQueue.Cancel();
        engineQueue.Stop(kQueueStopWait);
    }
    if (m_topicView) {
        m_topicView->WorkQueue().Cancel();
        if (CContentProcess* process = m_topicView->ContentProcess())
            process->workQueue.Cancel(); // picture downloads end at once rather than finish
        // Goes before the site tree, since its board directory refers to the engine the tree owns.
        delete m_topicView.data();
    }
    // Last the site tree: the scheduler, the forum-management thread, the readers and the databases.
    delete m_forumView.data();
}

} // namespace palaver
