/*
 * Runs the message loop that carries work between the board engine and the tree view. A committed
 * directory change is planned on this thread with PlanForumTreeUpdate, applied by the host, which
 * hands back the tree to write, and then written from here; reading positions go straight to the
 * engine's data database. Start, Post and Stop are called from outside and reach the loop through
 * the shared message queue. The host and engine are held by reference, so both must outlive the
 * thread object.
 */
#include "ForumManagerThread.h"

#include "BoardDirectory.h"
#include "BoardEngine.h"
#include "CrashReport.h"
#include "Database.h"
#include "Messages.h"
#include "PreRead.h"
#include "ThreadUtil.h"


namespace palaver {

// Defaulted here and not in the header, because pSite is a unique_ptr to ForumSiteInfo, which the
// header only forward-declares; deleting it needs the complete type.
SiteTreeChange::SiteTreeChange() = default;
SiteTreeChange::SiteTreeChange(SiteTreeChange&&) noexcept = default;
SiteTreeChange& SiteTreeChange::operator=(SiteTreeChange&&) noexcept = default;
SiteTreeChange::~SiteTreeChange() = default;

std::unique_ptr<ForumTreeUpdate> PlanForumTreeUpdate(CommittedBoardTree tree, const std::set<int>& siteNodes,
                                                    CBoardEngine& engine)
{
    auto update = std::make_unique<ForumTreeUpdate>();
    update->emptySites = std::move(tree.emptySites);
    for (const auto& [bbs_id, markup] : tree.siteOptions) {
        SiteTreeChange change;
        change.bbs_id = bbs_id;
        change.nodes = ParseNodeMarkup(markup);
        if (!siteNodes.count(bbs_id)) {
            change.bNewSite = true;
            Query q = engine.ConfDb().ExecQuery("SELECT name, forum_url FROM topic_conf WHERE bbs_id = ?;", {bbs_id});
            if (q.Ok() && !q.Eof()) {
                change.bHasConfRow = true;
                change.strName = q.GetStringField("name");
                change.strForumUrl = q.GetStringField("forum_url");
            }
            q.Finalize();
            // Without a topic_conf row, pSite stays null and bConfFailed false; a row whose
            // configuration cannot be loaded leaves pSite null and sets bConfFailed.
            if (change.bHasConfRow) {
                auto site = std::make_unique<ForumSiteInfo>();
                site->forum_url = change.strForumUrl;
                if (engine.LoadSiteConf(*site)) {
                    engine.ConnectSite(*site);
                    change.pSite = std::move(site);
                } else {
                    change.bConfFailed = true;
                }
            }
        }
        update->sites.push_back(std::move(change));
    }
    return update;
}

std::unique_ptr<CForumManagerThread> CForumManagerThread::Start(IForumManagerHost& host, CBoardEngine& engine,
                                                                ForumManagerOptions options)
{
    std::unique_ptr<CForumManagerThread> thread(new CForumManagerThread(host, engine, std::move(options)));
    // The lambda keeps a raw pointer, which stays valid when the unique_ptr is returned because
    // the object itself does not move. On failure m_thread is not joinable, so the destructor does
    // not wait.
    if (!StartThread(thread->m_thread, kForumManagerThreadName, [t = thread.get()] { t->Run(); }))
        return nullptr;
    return thread;
}

CForumManagerThread::CForumManagerThread(IForumManagerHost& host, CBoardEngine& engine, ForumManagerOptions options)
    : m_host(host), m_engine(engine), m_options(std::move(options))
{
}

CForumManagerThread::~CForumManagerThread()
{
    Stop();
}

void CForumManagerThread::Stop()
{
    // Posted even if the loop has ended. A second call, such as the destructor's after an explicit
    // Stop, finds the thread already joined and returns.
    m_queue->Post(Message(WM_FORUMMGR_TIMER));
    if (m_thread.joinable())
        m_thread.join();
}

void CForumManagerThread::OnBoardTreeCommitted(CommittedBoardTree tree)
{
    // The mask is requested before planning, which parses markup and reads the database.
    m_host.RequestLayerMask();
    auto update = PlanForumTreeUpdate(std::move(tree), m_host.SiteNodeIds(), m_engine);
    auto saved = m_host.ApplyTreeUpdate(std::move(update));
    if (!saved)
        return; // the view is going away
    m_host.NotifySitesReloaded();
    m_host.WriteTree(*saved);
}

void CForumManagerThread::Run()
{
    ThreadCrashGuard guard(kCrashLabelThread);
    // The update check lives as long as this thread; it runs once on a thread of its own.
    std::unique_ptr<CUpdateCheck> updateCheck;
    if (m_options.updateCheck) {
        updateCheck = std::make_unique<CUpdateCheck>(*m_options.updateCheck);
        updateCheck->Start();
    }
    MessageQueue& queue = *m_queue;
    Message msg;
    bool viewDestroyed = false;
    while (!viewDestroyed && queue.Get(msg)) {
        switch (msg.id) {
        case WM_BOARD_LIST_READY:
            if (auto tree = msg.Take<CommittedBoardTree>())
                OnBoardTreeCommitted(std::move(*tree));
            break;
        case WM_FLUSH_TOPIC_UPDATES:
            // The payload comes in one of two types; records held by value are moved into a
            // BookmarkList so that both end in the same save call.
            if (auto list = msg.Take<BookmarkList>()) {
                SaveTopicBookmarks(m_engine.DataDb(), std::move(*list));
            } else if (auto records = msg.Take<std::vector<BookmarkInfo>>()) {
                BookmarkList bookmarks;
                for (auto& record : *records)
                    bookmarks.push_back(std::make_unique<BookmarkInfo>(std::move(record)));
                SaveTopicBookmarks(m_engine.DataDb(), std::move(bookmarks));
            }
            break;
        case WM_START_PREREAD:
            m_host.StartPreReadIfIdle();
            break;
        case WM_FORUMMGR_TIMER:
            // Only this message calls ViewDestroyed; a loop that ends because Get fails skips it.
            m_host.ViewDestroyed();
            viewDestroyed = true;
            break;
        default:
            break; // WM_TIMER and anything else: ignored
        }
    }
    queue.Finish();
    // Destroyed before m_bRunning is cleared, so Running() stays true until the update check is
    // gone.
    updateCheck.reset();
    m_bRunning = false;
}

} // namespace palaver
