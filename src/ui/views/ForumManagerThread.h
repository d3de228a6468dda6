#pragma once
// The forum-management thread of the site tree view: starts the update check, turns a committed
// board-directory change into a change of the tree, writes reading positions to the topic table,
// restarts the pre-read scheduler on request, and arms the shutdown watchdog when the view goes.
//
// It never touches the view's widgets or page: what it computes (the new sites' boards parsed from
// the markup, the rows and site records of sites that are new to the tree) goes to the
// user-interface thread through its host, which applies it there.

#include "ForumTree.h"
#include "ForumTreeFile.h"
#include "MessageQueue.h"
#include "UpdateCheck.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace palaver {

class CBoardEngine;
struct CommittedBoardTree;
struct ForumSiteInfo;

// One site of a board-directory change.
struct SiteTreeChange
{
    int bbs_id = 0;
    std::vector<std::unique_ptr<ForumNode>> nodes; // the site's groups and boards
    // For a site that had no node when the change was planned: its topic_conf row and its record
    // (configuration loaded, clients made), or bConfFailed when the configuration could not be read.
    bool bNewSite = false;
    bool bHasConfRow = false;
    std::string strName;
    std::string strForumUrl;
    std::unique_ptr<ForumSiteInfo> pSite;
    bool bConfFailed = false;

    SiteTreeChange();
    SiteTreeChange(SiteTreeChange&&) noexcept;
    SiteTreeChange& operator=(SiteTreeChange&&) noexcept;
    ~SiteTreeChange();
};

// A committed board-directory change, ready for the user-interface thread.
struct ForumTreeUpdate
{
    std::vector<int> emptySites;
    std::vector<SiteTreeChange> sites; // in bbs_id order
    // Filled on the user-interface thread when the change was applied: the tree to write.
    std::shared_ptr<std::optional<SavedForumTree>> saved = std::make_shared<std::optional<SavedForumTree>>();
};

// Parses the markup and prepares the sites that siteNodes (the bbs_ids of the tree's site nodes)
// lacks. Reads conf.db; makes no network request.
std::unique_ptr<ForumTreeUpdate> PlanForumTreeUpdate(CommittedBoardTree tree, const std::set<int>& siteNodes,
                                                    CBoardEngine& engine);

// What the thread asks of the view; every call comes from the forum-management thread.
class IForumManagerHost
{
public:
    virtual ~IForumManagerHost() = default;
    virtual std::set<int> SiteNodeIds() = 0;
    // Shows the layer mask (it is hidden again by the applied change).
    virtual void RequestLayerMask() = 0;
    // Applies the change on the user-interface thread and waits; the tree to write, or nothing when
    // the view is going away.
    virtual std::optional<SavedForumTree> ApplyTreeUpdate(std::unique_ptr<ForumTreeUpdate> update) = 0;
    virtual void NotifySitesReloaded() = 0; // WM_SITES_RELOADED to the main window
    virtual void WriteTree(const SavedForumTree& saved) = 0;
    virtual void StartPreReadIfIdle() = 0;
    virtual void ViewDestroyed() = 0; // arms the shutdown watchdog
};

inline constexpr const char* kForumManagerThreadName = "forum manager";

struct ForumManagerOptions
{
    std::optional<UpdateCheckOptions> updateCheck = UpdateCheckOptions{}; // nothing: no update check
};

class CForumManagerThread
{
public:
    // Starts the thread; null when it cannot be made.
    static std::unique_ptr<CForumManagerThread> Start(IForumManagerHost& host, CBoardEngine& engine,
                                                      ForumManagerOptions options = {});
    CForumManagerThread(const CForumManagerThread&) = delete;
    CForumManagerThread& operator=(const CForumManagerThread&) = delete;
    // Ends the loop (WM_QUIT when it still runs) and waits.
    ~CForumManagerThread();

    // WM_BOARD_LIST_READY (a CommittedBoardTree), WM_FLUSH_TOPIC_UPDATES (a BookmarkList or a
    // std::vector<BookmarkInfo>), WM_START_PREREAD and WM_FORUMMGR_TIMER go here.
    const std::shared_ptr<MessageQueue>& Queue() const { return m_queue; }
    bool Post(Message msg) { return m_queue->Post(std::move(msg)); }
    bool Running() const { return m_bRunning; }
    // Posts WM_FORUMMGR_TIMER and waits for the thread to end.
    void Stop();

private:
    CForumManagerThread(IForumManagerHost& host, CBoardEngine& engine, ForumManagerOptions options);
    void Run();
    void OnBoardTreeCommitted(CommittedBoardTree tree);

    IForumManagerHost& m_host;
    CBoardEngine& m_engine;
    ForumManagerOptions m_options;
    std::shared_ptr<MessageQueue> m_queue = std::make_shared<MessageQueue>();
    std::atomic<bool> m_bRunning{true};
    std::thread m_thread;
};

} // namespace palaver
