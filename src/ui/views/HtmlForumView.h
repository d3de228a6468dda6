#pragma once
// CHtmlForumView: the left-hand pane of the main window, the tree of the user's forum sites with
// their groups and boards, and the list of web-site links.
//
// The view owns the tree model (CForumTree), the board reader engine (made with the view, so the
// databases open then; destroyed with it) and two threads: the pre-read scheduler and the
// forum-management thread. Its page (resource/forum_view.htm, shipped) only renders the model; the
// user's tree is read from and written to resource/forum_view.htm under the home folder.
//
// Load() creates the view: loads the page and the user's tree, registers a site record per site
// node and a board record per board node in the engine, starts the engine and both threads. After
// that the page's events act: a double click on a board starts its reader and sends WM_SHOW_BOARD,
// one on a web-site link sends WM_OPEN_URL, the pop-up menus' items act or ask the main window for
// a node command (signal command, ids 31000 add, 31001 edit, 31002 delete; signal preReadCommand).
//
// Messages to the main window go through the sink given at construction, always as sends from the
// user-interface thread, except WM_PREREAD_BOARD (from the scheduler) and WM_SITES_RELOADED (from
// the forum-management thread), which the sink delivers on the user-interface thread.

#include "BoardEngine.h"
#include "ForumBoards.h"
#include "ForumManagerThread.h"
#include "ForumPageModel.h"
#include "ForumTree.h"
#include "ForumTreeFile.h"
#include "ForumTreeSaver.h"
#include "PreReadScheduler.h"
#include "ViewHost.h"

#include <QJsonObject>
#include <QMessageBox>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class QWebEngineProfile;

namespace palaver {

class CMainWindowSink;
class MessageSink;
class SettingsStore;

// Command ids the view asks the main window for (signal command); the same as the frame's.
enum : int { ID_FORUM_NODE_ADD = 31000, ID_FORUM_NODE_EDIT = 31001, ID_FORUM_NODE_DELETE = 31002 };

struct ForumViewOptions
{
    std::filesystem::path resourceRoot; // the shipped resource folder (page and tree template)
    std::filesystem::path treeFile;     // the user's tree; empty: <home>/resource/forum_view.htm
    BoardEngineOptions engine;
    SettingsStore* pSettings = nullptr;  // bAllPreload; null: Settings()
    std::optional<SiteLoginTable> logins; // unset: site_logins.ini of the data folder
    std::chrono::milliseconds schedulerStartDelay{1000};
    std::chrono::milliseconds treeSaveDelay{400}; // changes within it are saved together
    std::optional<UpdateCheckOptions> updateCheck = UpdateCheckOptions{}; // nothing: no update check
    // Called on the forum-management thread when the view is destroyed; default: the process
    // watchdog (the process ends with exit code 0 when shutdown has not finished 5 s later).
    std::function<void()> onViewDestroyed;
};

class CHtmlForumView : public CViewHost, private IForumManagerHost
{
    Q_OBJECT
public:
    CHtmlForumView(QWebEngineProfile* profile, std::shared_ptr<MessageSink> sink, ForumViewOptions options,
                   QWidget* parent = nullptr);
    // Arms the end of the process (through the forum-management thread), ends the scheduler, then
    // destroys the engine (readers stopped, databases compacted and closed).
    ~CHtmlForumView() override;

    // Creation. False when the page cannot be loaded (the failure box shown). A tree file that
    // cannot be read shows the same box and leaves the view empty; a site whose configuration
    // cannot be read shows "访问配置数据库失败!" and stops the creation there.
    bool Load() override;
    bool IsCreated() const { return m_bCreated; }

    // ---- Operations for the main window (user-interface thread) --------------------------------
    void SetSiteLoginState(const std::string& domain, bool bLoggedIn, const std::string& userName);
    std::vector<SiteLoginEntry> GetSiteLoginList() const;
    // Site nodes whose forum_url contains text: {node handle, forum_url}.
    std::vector<std::pair<intptr_t, std::string>> FindSiteNodesByUrl(const std::string& text) const;
    // Writes the tree to the user's file now; false when it cannot (or the tree was never loaded).
    bool SaveForumView();
    // A confirmed change of the tree (a node added, edited or deleted, a board's state, a login
    // mark): bTreeChanged is set and the tree is saved shortly after, once for a burst of changes.
    void NoteTreeChanged();
    const CForumTreeSaver& TreeSaver() const { return *m_saver; }
    void ShowLayerMask();
    void HideLayerMask();

    // Board node states set while pre-reading: "loading" (title "双击,停止预读"), a loaded leaf
    // ("isloaded" "yes"), an idle leaf. False for a handle that is no node.
    bool SetBoardNodeLoading(intptr_t hNode);
    bool SetBoardNodeLoaded(intptr_t hNode);
    bool SetBoardNodeIdle(intptr_t hNode);
    // Node editing. Each change reaches the page; bTreeChanged is left to the caller.
    const CForumTree& Tree() const { return m_tree; }
    const ForumNode* FindNode(intptr_t hNode) const { return m_tree.Find(hNode); }
    bool SetNodeAttribute(intptr_t hNode, const std::string& name, const std::string& value);
    bool SetNodeText(intptr_t hNode, const std::string& text);
    // Appends a node under parent (0: the web-site list's top); its handle, 0 when parent is unknown.
    intptr_t AddNode(intptr_t hParent, std::unique_ptr<ForumNode> node);
    bool RemoveNode(intptr_t hNode);
    // Makes a node the selection of its list (0 clears the forum list's selection).
    void SelectNode(intptr_t hNode);
    void SelectLink(intptr_t hNode);

    CBoardEngine& Engine() { return *m_pEngine; }
    // The board ids of a site in tree order (mapSiteBoards).
    std::vector<int> SiteBoards(int bbs_id) const { return m_index.Get(bbs_id); }

    // Threads. The forum-management thread's queue is the board-configuration thread's notify queue.
    std::shared_ptr<MessageQueue> ForumManagerQueue() const;
    bool PostToForumManager(Message msg);
    // Starts a scheduler unless one runs; false (after the box) when it cannot be started.
    bool StartPreReadScheduler();
    bool IsPreReadSchedulerRunning() const;
    // WM_PREREAD_NEXT to the scheduler when it runs.
    bool PostToPreReadScheduler(Message msg);
    std::vector<int> PreReadHandedOut() const; // of the current or last scheduler

    // The page has rendered patches up to this number.
    qint64 LastRenderedPatch() const { return m_nRenderedPatch; }

    int nActiveList = 1;          // 1 the forum list ("dd"), 2 the web-site list ("dd2")
    intptr_t elSelectedNode = 0;  // handles; 0 for none
    intptr_t elSelectedLink = 0;
    std::string strCaption;       // the caption of the last WM_SHOW_BOARD or summary
    std::vector<int> vecSummaryBoards;
    bool bTreeChanged = false;
    // The tree was read from its file (Load); until then nothing of it is written or handed on.
    bool IsTreeLoaded() const { return m_bTreeLoaded; }

signals:
    void command(int id, int high, QObject* source);
    void preReadCommand(qintptr hNode);
    void treeRendered(qint64 patch);

private:
    // IForumManagerHost (forum-management thread)
    std::set<int> SiteNodeIds() override;
    void RequestLayerMask() override;
    std::optional<SavedForumTree> ApplyTreeUpdate(std::unique_ptr<ForumTreeUpdate> update) override;
    void NotifySitesReloaded() override;
    void WriteTree(const SavedForumTree& saved) override;
    void StartPreReadIfIdle() override;
    void ViewDestroyed() override;

    intptr_t HandleWorkerMessage(Message& msg);
    void ApplyUpdate(ForumTreeUpdate& update);
    void RemoveDeletedSites(const std::vector<int>& ids);
    void ReloadSite(ForumNode& siteNode, std::vector<std::unique_ptr<ForumNode>> nodes);
    ForumNode* AddSiteNode(SiteTreeChange& change);
    void AddSite(ForumNode& siteNode, std::unique_ptr<ForumSiteInfo> site);
    bool RegisterSites();
    void FillPortPlaceholders();
    bool StartForumManager();
    bool SetBoardNodeState(intptr_t hNode, const char* type, const char* title, const char* isLoaded);
    // mapSiteBoards of a site after a board was added or removed: its boards in tree order.
    void IndexSiteBoards(const ForumNode* site);
    void ShowBox(const QString& text, QMessageBox::Icon icon = QMessageBox::Warning);

    void OnViewEvent(const QString& name, const QJsonObject& state);
    void OnDoubleClick(const QString& list, intptr_t hNode);
    void OnMenuItem(const QString& item, intptr_t hNode);
    void SendSummary(const char* suffix);
    void SendOpenUrl(const std::string& url);
    bool IsInLinks(const ForumNode& node) const;

    // Page updates: every change marks what it touched; the marks become patches at the end of
    // the outermost batch.
    class Batch
    {
    public:
        explicit Batch(CHtmlForumView& view);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        CHtmlForumView& m_view;
    };
    void MarkNode(const ForumNode* node);
    void MarkSite(intptr_t hSite);
    void Flush();

    std::shared_ptr<MessageSink> m_sink;
    ForumViewOptions m_options;
    std::unique_ptr<CBoardEngine> m_pEngine;
    CForumTreeFile m_file;
    CForumTree m_tree;
    std::unique_ptr<CForumTreeSaver> m_saver;
    CSiteBoardIndex m_index; // mapSiteBoards
    std::map<intptr_t, ForumSiteInfo*> m_siteRecords; // site node -> the record made for it (engine's)
    SiteLoginTable m_logins;
    bool m_bTreeLoaded = false;
    bool m_bCreated = false;
    bool m_bEventsOn = false;
    bool m_bMask = false;
    qint64 m_nRenderedPatch = 0;

    int m_nBatch = 0;
    std::set<intptr_t> m_dirtySites;
    std::set<intptr_t> m_shownSites; // sites the page has been given
    CPageShapes m_shapes;            // the node shapes the page has been given
    bool m_bOrderDirty = false;
    bool m_bLinksDirty = false;
    bool m_bOriginDirty = false;
    bool m_bSelectionDirty = false;
    bool m_bMaskDirty = false;

    // Worker threads reach the user-interface thread through this sink (it gives up once the view
    // is going away).
    std::shared_ptr<CMainWindowSink> m_uiSink;
    mutable std::mutex m_mtxScheduler;
    std::unique_ptr<CPreReadScheduler> m_pScheduler;
    std::unique_ptr<CForumManagerThread> m_pForumManager;
};

} // namespace palaver
