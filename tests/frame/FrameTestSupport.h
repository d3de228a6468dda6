#pragma once
// What the main window's tests share: stand-ins for the views the frame reaches through its ports
// (a site tree held in memory, a topic list with a real page processor and work queue, a reply
// pane), a world of real files (conf.db with the fake forum's sites, data.db, the holder pointing
// at them) with a real board reader engine, and answerers for message boxes and dialogs.

#include "BoardEngine.h"
#include "ContentProcess.h"
#include "FakeForum.h"
#include "FramePorts.h"
#include "LocalDatabase.h"
#include "MainFrame.h"
#include "ReplyRequest.h"
#include "MessageBoxes.h"
#include "TopicPageInfo.h"
#include "WorkQueue.h"

#include <QDialog>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace palaver::test {

// How long a test waits for a browser page to load.
inline constexpr int kPageLoadMs = 90000;

// One element of the in-memory site tree.
struct FakeNode
{
    bool bGroup = false;
    std::string text;
    std::map<std::string, std::string> attributes;
    FakeNode* parent = nullptr;
    std::vector<std::unique_ptr<FakeNode>> children;
};

class FakeForumView : public IForumViewPort
{
public:
    FakeForumView();

    // Building the tree.
    TreeNode AddSite(int bbs_id, const std::string& caption, const std::string& forum_url);
    TreeNode AddGroup(TreeNode parent, const std::string& caption, int boardId);
    TreeNode AddBoard(TreeNode parent, const std::string& name, int boardId, const std::string& path,
                      bool bPreload = false);
    TreeNode AddLinkFolder(TreeNode parent, const std::string& caption); // parent 0: the list's top
    TreeNode AddLink(TreeNode parent, const std::string& caption, const std::string& address);
    // A board's node by its id (0 when none), and whether a node is still in the tree.
    TreeNode BoardNode(int boardId) const;
    bool Contains(TreeNode node) const;

    CBoardEngine* pEngine = nullptr;
    int nActiveList = kForumList;
    TreeNode selected[3] = {0, 0, 0};
    bool bTreeChanged = false;
    int nSaved = 0;
    bool bSchedulerRuns = true;
    std::vector<std::tuple<std::string, bool, std::string>> loginStates;
    std::vector<SiteLoginEntry> logins;
    std::vector<Message> schedulerMessages;
    std::vector<Message> managerMessages;
    std::shared_ptr<MessageQueue> managerQueue;

    CBoardEngine* Engine() override { return pEngine; }
    void SetSiteLoginState(const std::string& strDomain, bool bLoggedIn, const std::string& strUserName) override;
    std::vector<SiteLoginEntry> GetSiteLoginList() override { return logins; }
    std::vector<TreeNode> SiteNodes() override;
    TreeNode SelectedNode(int nList) override { return selected[nList]; }
    void SetSelectedNode(int nList, TreeNode node) override { selected[nList] = node; }
    int ActiveList() override { return nActiveList; }
    std::string GetAttribute(TreeNode node, const std::string& strName) override;
    void SetAttribute(TreeNode node, const std::string& strName, const std::string& strValue) override;
    std::string GetCaption(TreeNode node) override;
    void SetCaption(TreeNode node, const std::string& strText) override;
    TreeNode GetParent(TreeNode node) override;
    std::vector<TreeNode> GetChildren(TreeNode node) override;
    TreeNode AppendNode(TreeNode parent, const NewTreeNode& node) override;
    void DeleteNode(TreeNode node) override;
    void SetTreeChanged() override { bTreeChanged = true; }
    bool IsTreeChanged() override { return bTreeChanged; }
    bool IsTreeLoaded() override { return true; }
    void SaveForumView() override { ++nSaved; }
    bool PostToPreReadScheduler(Message msg) override;
    bool PostToForumManager(Message msg) override;
    std::shared_ptr<MessageQueue> ForumManagerQueue() override { return managerQueue; }

    FakeNode origin;
    FakeNode links;

private:
    static FakeNode* Node(TreeNode node) { return reinterpret_cast<FakeNode*>(node); }
    bool Holds(const FakeNode& under, const FakeNode* node) const;
    TreeNode Insert(FakeNode* under, const NewTreeNode& node);
};

class FakeTopicView : public ITopicViewPort
{
public:
    FakeTopicView();
    ~FakeTopicView() override;

    std::unique_ptr<CContentProcess> process;
    CWorkQueue workQueue;
    std::vector<std::string> calls; // every operation, in order, with its arguments
    std::list<PreDownloadRequest> pending;
    std::vector<std::string> held; // the local names of the download items wrapped to hold their folder
    int nCurrentPage = 1;
    bool bSearchMode = false;
    bool bRunReads = true; // false: a read asked for is only recorded, for a test that plays the download itself

    // How many calls begin with this text.
    int Count(const std::string& prefix) const;

    CContentProcess* ContentProcess() override { return process.get(); }
    bool QueueReadWorkItem(std::unique_ptr<TopicPageInfo> record, int nMode) override;
    std::unique_ptr<WorkItemBase> HoldTopicFolder(std::unique_ptr<WorkItemBase> item,
                                                  const std::string& strLocalName) override;
    void SetBoard(int nBoardId, bool bPreload) override;
    void SetSummaryBoards(const std::vector<int>& vecBoards) override;
    void ShowBoard() override { calls.push_back("ShowBoard"); }
    void ClearBoard() override { calls.push_back("ClearBoard"); }
    void ApplyView(TopicViewKind kind) override { calls.push_back("ApplyView " + std::to_string(static_cast<int>(kind))); }
    void ReloadCurrentList() override { calls.push_back("ReloadCurrentList"); }
    void ReloadWithPaging() override { calls.push_back("ReloadWithPaging"); }
    void RebuildPages() override { calls.push_back("RebuildPages"); }
    void RepeatSearch() override { calls.push_back("RepeatSearch"); }
    bool IsSearchMode() override { return bSearchMode; }
    int CurrentPage() override { return nCurrentPage; }
    void HideBusyMask() override { calls.push_back("HideBusyMask"); }
    void PreDownloadPage(int nPage) override { calls.push_back("PreDownloadPage " + std::to_string(nPage)); }
    std::list<PreDownloadRequest> TakePendingDownloads() override;
    void RestoreRowType(const std::string& strUrl, const std::string& strType) override;
    void SetRowBookmark(const std::string& strUrl, const std::string& strBookMark, const std::string& strPostData) override;
};

class FakeReplyPane : public IReplyPanePort
{
public:
    std::vector<std::string> calls;
    void EnableReplyButton(bool bEnable) override { calls.push_back(bEnable ? "enable" : "disable"); }
    void RebuildTemplateMenu() override { calls.push_back("templates"); }
    void SendReply() override { calls.push_back("send"); }
};

class FakeDialogs : public IDialogFactory
{
public:
    std::vector<std::string> calls;
    bool bOptionsOk = true;
    std::function<void()> onOptions; // what the user changes in the options sheet
    void RunBoardConfDialog(QWidget*) override { calls.push_back("boardconf"); }
    void RunAboutDialog(QWidget*) override { calls.push_back("about"); }
    void RunReplyTemplateDialog(QWidget*) override { calls.push_back("template"); }
    bool RunOptionsSheet(QWidget*, IForumViewPort* pForumView) override;
    IForumViewPort* pOptionsForumView = nullptr;
};

// Answers later on the user-interface thread, as the real client does.
class FakeFeedback : public IFeedbackPort
{
public:
    std::string strAddress;
    std::vector<std::string> subjects;
    bool bConfigured = true;
    bool IsConfigured() override { return bConfigured; }
    void RequestSignOnAddress(const std::string& strSubjectId, std::function<void(std::string)> done) override;
};

// conf.db with the fake forum's sites, an empty data.db and the holder pointing at both; an engine
// on them on request. The cache is the test program's cache folder.
class FrameWorld
{
public:
    FrameWorld();
    ~FrameWorld();

    CBoardEngine& MakeEngine();
    // The site of topic_conf's row bbs_id, registered and (unless told not to) connected.
    ForumSiteInfo* AddSite(int bbs_id, bool bConnect = true);
    BoardThreadInfo* AddBoard(ForumSiteInfo* site, int board_id, const std::string& url, const std::string& cacheName,
                              intptr_t hElement = 0, bool bPreload = false);
    Database& DataDb() { return *m_databases->pDataDB; }
    // A topic row of a board.
    void AddTopic(int boardId, const std::string& url, const std::string& host, const std::string& localName = {},
                  int readFlag = 0);
    std::string Column(const std::string& url, const std::string& column);

    FakeForum forum;
    TempDir dir;
    std::unique_ptr<CBoardEngine> engine;

private:
    CLocalDatabase* m_databases = nullptr;
    std::unique_ptr<CLocalDatabase> m_previous;
};

// The real main window on real databases (and, on request, a real engine), with the stand-in views
// set as its ports, its commands to background threads recorded, and the process's main window
// pointing at it.
class FrameHarness
{
public:
    explicit FrameHarness(bool bEngine = false);
    ~FrameHarness();

    // An offline page in the cache: its path. The title is the page's <title>.
    static std::string CachePage(const std::string& relative, const std::string& title, const std::string& body = {});
    // A page record of an offline page (host: the fake forum's classic site).
    std::unique_ptr<TopicPageInfo> Record(const std::string& localName, const std::string& url) const;
    intptr_t Send(Message msg) { return frame->HandleMessage(msg); }
    intptr_t SendRecord(uint32_t id, std::unique_ptr<TopicPageInfo> record);
    // The address a tab shows, and waiting for a tab's title.
    QString TabUrl(int index) const;
    bool WaitForTitle(int index, const QString& title) const;
    std::string ClassicHost() const;
    // The folder whose patch/ the update command looks in.
    void SetProgramFolder(const std::filesystem::path& folder);

    FrameWorld world;
    FakeForumView forum;
    FakeTopicView topics;
    FakeReplyPane reply;
    FakeDialogs dialogs;
    FakeFeedback feedback;
    std::vector<std::pair<uint32_t, std::unique_ptr<ReplyRequest>>> replies;
    std::vector<Message> cacheMessages;
    std::vector<Message> confMessages;
    std::unique_ptr<CMainFrame> frame;

private:
    // The frame's commands to background threads, recorded.
    FrameServices Services();
};

// Answers every message box (the same answer, or the next of a list) and keeps what was asked.
class BoxRecorder
{
public:
    explicit BoxRecorder(QMessageBox::StandardButton answer = QMessageBox::Ok);
    ~BoxRecorder();
    std::vector<MessageBoxRequest> asked;
    QMessageBox::StandardButton answer;
    std::vector<QString> Texts() const;
};

// Drives the dialogs the frame runs: each is handed to the function, which returns its result.
class DialogDriver
{
public:
    explicit DialogDriver(std::function<int(QDialog&)> drive);
    ~DialogDriver();
    int nRun = 0;
};

// Writes a file (and its folders).
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

} // namespace palaver::test
