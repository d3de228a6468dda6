#pragma once
// What the main window asks of its views, as narrow interfaces. The site tree view, the topic list
// view, the reply pane, the dialogs the frame opens and the feedback-site client implement them; the
// frame holds a pointer to each (not owned), and where one is not set the part of a handler that
// needs it is skipped. Everything here runs on the user-interface thread.

#include "ForumBoards.h"
#include "MessageQueue.h"
#include "TopicPageInfo.h"
#include "TopicViewKind.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace palaver {

class CBoardEngine;
class CContentProcess;
class WorkItemBase;

// An element of the site tree (the value the engine keeps as a board's hElement); 0 for none.
using TreeNode = intptr_t;

// The two lists of the site tree view.
inline constexpr int kForumList = 1; // "dd": sites, groups and boards
inline constexpr int kLinkList = 2;  // "dd2": web pages in folders


// A node the frame appends to the tree.
struct NewTreeNode
{
    bool bGroup = false;  // an "options" element (group or folder) rather than an "option" (board or page)
    std::string strText;  // its caption
    std::vector<std::pair<std::string, std::string>> vecAttributes; // in order
};

// The site and board tree view (it owns the board reader engine and the pre-read scheduler and
// forum-management threads).
class IForumViewPort
{
public:
    virtual ~IForumViewPort() = default;

    // The board reader engine; null before it exists.
    virtual CBoardEngine* Engine() = 0;

    // Logins and the login menu.
    virtual void SetSiteLoginState(const std::string& strDomain, bool bLoggedIn, const std::string& strUserName) = 0;
    virtual std::vector<SiteLoginEntry> GetSiteLoginList() = 0;

    // The tree. Attributes read "" when missing. A caption is a board's or page's text, or the first
    // text (caption element) of a site, group or folder.
    virtual std::vector<TreeNode> SiteNodes() = 0;              // the site nodes, in order
    virtual TreeNode SelectedNode(int nList) = 0;               // elSelectedNode / elSelectedLink
    virtual void SetSelectedNode(int nList, TreeNode node) = 0;
    virtual int ActiveList() = 0;                               // nActiveList: kForumList or kLinkList
    virtual std::string GetAttribute(TreeNode node, const std::string& strName) = 0;
    virtual void SetAttribute(TreeNode node, const std::string& strName, const std::string& strValue) = 0;
    virtual std::string GetCaption(TreeNode node) = 0;
    virtual void SetCaption(TreeNode node, const std::string& strText) = 0;
    virtual TreeNode GetParent(TreeNode node) = 0;              // 0 at the top of a list
    virtual std::vector<TreeNode> GetChildren(TreeNode node) = 0; // the children with a "type", in order
    virtual TreeNode AppendNode(TreeNode parent, const NewTreeNode& node) = 0; // 0 when parent is unknown
    virtual void DeleteNode(TreeNode node) = 0;                 // with everything below it
    virtual void SetTreeChanged() = 0;                          // bTreeChanged
    virtual bool IsTreeChanged() = 0;
    virtual bool IsTreeLoaded() = 0;                            // read from its file; never written over otherwise
    virtual void SaveForumView() = 0;

    // The view's threads: false when the thread does not run (the message is dropped).
    virtual bool PostToPreReadScheduler(Message msg) = 0;
    virtual bool PostToForumManager(Message msg) = 0;
    // The forum-management thread's queue (receives WM_BOARD_LIST_READY from the board-configuration
    // thread); null when it does not run.
    virtual std::shared_ptr<MessageQueue> ForumManagerQueue() = 0;
};

// The topic list view (it owns the page processor and the 3-thread topic work queue).
class ITopicViewPort
{
public:
    virtual ~ITopicViewPort() = default;

    virtual CContentProcess* ContentProcess() = 0;
    // Queues a topic read work item (nMode 0 download, 1 capture) on the view's queue; the topic's
    // cache folder counts as busy until it ran, so dropping the topic's copies leaves it alone.
    virtual bool QueueReadWorkItem(std::unique_ptr<TopicPageInfo> record, int nMode) = 0;
    // Wraps a download item queued elsewhere (the engine's queue) so that it holds the folder of
    // strLocalName the same way.
    virtual std::unique_ptr<WorkItemBase> HoldTopicFolder(std::unique_ptr<WorkItemBase> item,
                                                          const std::string& strLocalName) = 0;

    // A board (nBoardId, bBoardPreload) or a summary (board id 0, no preload, vecSummaryBoards).
    virtual void SetBoard(int nBoardId, bool bPreload) = 0;
    virtual void SetSummaryBoards(const std::vector<int>& vecBoards) = 0;
    virtual void ShowBoard() = 0;
    // The board shown was deleted: an empty list that reaches no board.
    virtual void ClearBoard() = 0;
    virtual void ApplyView(TopicViewKind kind) = 0;
    virtual void ReloadCurrentList() = 0;
    virtual void ReloadWithPaging() = 0;
    virtual void RebuildPages() = 0;
    virtual void RepeatSearch() = 0;
    virtual bool IsSearchMode() = 0;                            // bSearchMode
    virtual int CurrentPage() = 0;                              // nCurPage
    virtual void HideBusyMask() = 0;                            // "layer_mask"
    virtual void PreDownloadPage(int nPage) = 0;
    // lstPendingDownloads, taken out (the view's list is left empty).
    virtual std::list<PreDownloadRequest> TakePendingDownloads() = 0;
    virtual void RestoreRowType(const std::string& strUrl, const std::string& strType) = 0;
    virtual void SetRowBookmark(const std::string& strUrl, const std::string& strBookMark,
                                const std::string& strPostData) = 0;
};

// The reply pane.
class IReplyPanePort
{
public:
    virtual ~IReplyPanePort() = default;
    virtual void EnableReplyButton(bool bEnable) = 0; // the "reply" element
    virtual void RebuildTemplateMenu() = 0;
    virtual void SendReply() = 0;
};

// The dialogs of other parts that the frame runs modally, owned by the given window.
class IDialogFactory
{
public:
    virtual ~IDialogFactory() = default;
    virtual void RunBoardConfDialog(QWidget* pOwner) = 0;        // CBoardConfDlg
    virtual void RunAboutDialog(QWidget* pOwner) = 0;            // CAboutDlg
    virtual void RunReplyTemplateDialog(QWidget* pOwner) = 0;    // CAddQuickReplyDlg
    // The options sheet ("系统配置", start page 0); true when it ended with OK.
    virtual bool RunOptionsSheet(QWidget* pOwner, IForumViewPort* pForumView) = 0;
};

// The feedback-site client. It answers on the user-interface thread, later (its one request runs
// off that thread), with the address to open.
class IFeedbackPort
{
public:
    virtual ~IFeedbackPort() = default;
    // False when no feedback site is configured.
    virtual bool IsConfigured() = 0;
    virtual void RequestSignOnAddress(const std::string& strSubjectId, std::function<void(std::string)> done) = 0;
};

struct FramePorts
{
    IForumViewPort* pForumView = nullptr;
    ITopicViewPort* pTopicView = nullptr;
    IReplyPanePort* pReplyPane = nullptr;
    IDialogFactory* pDialogs = nullptr;
    IFeedbackPort* pFeedback = nullptr;
};

} // namespace palaver
