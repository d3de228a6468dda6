/*
 * Keeps the forum tree, the page that renders it and the engine's site and board records in step.
 * A change to the tree marks what it touched, and Flush turns the marks into page values when the
 * outermost Batch ends. Load reads the tree, registers its sites and only then starts the engine
 * and the worker threads. The forum-management thread hands its changes over as messages through
 * m_uiSink; HandleWorkerMessage applies them and a serialized copy of the tree goes back to be
 * written. The pre-read scheduler is reached from more than one thread, so m_mtxScheduler guards
 * its pointer.
 */
#include "HtmlForumView.h"

#include "BoardDirectory.h"
#include "Database.h"
#include "MainWindowSink.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "ProgramPaths.h"
#include "Settings.h"
#include "ShutdownWatchdog.h"
#include "UserDatabases.h"

#include <QJsonArray>
#include <QThread>

#include <functional>

namespace fs = std::filesystem;

namespace palaver {

namespace {

// Messages of the view's own threads to its user-interface thread (the view's sink only).
constexpr uint32_t kViewShowMask = 0x0400 + 1;
constexpr uint32_t kViewApplyUpdate = 0x0400 + 2;
constexpr uint32_t kViewShowBox = 0x0400 + 3;

constexpr const char* kLayoutFailedText = "打开布局文件失败!";
constexpr const char* kConfFailedText = "访问配置数据库失败!";
constexpr const char* kSchedulerFailedText = " 预读失败!!!";
constexpr const char* kForumManagerFailedText = " 论坛管理线程!!!";

fs::path TreeFilePath(const ForumViewOptions& options)
{
    return options.treeFile.empty() ? ProgramPaths::HomeDir() / "resource" / "forum_view.htm" : options.treeFile;
}

// The top-level node (a child of origin or of the link list) that holds node.
const ForumNode* TopNode(const ForumNode* node)
{
    // Climbs while there is a grandparent. For a board in a group of a site the steps are board,
    // group, site; the site's parent is the origin, which has no parent, so the climb stops at the
    // site. A root passed in comes back unchanged, and null stays null.
    while (node && node->pParent && node->pParent->pParent)
        node = node->pParent;
    return node;
}

} // namespace

// Groups page changes: the outermost batch sends them when it ends.
CHtmlForumView::Batch::Batch(CHtmlForumView& view) : m_view(view)
{
    ++m_view.m_nBatch;
}

// Batches nest: RemoveDeletedSites opens one inside that of ApplyUpdate, so its end takes the
// count from 2 to 1 and sends nothing; the end of the outer one reaches 0 and sends everything in
// one Flush.
CHtmlForumView::Batch::~Batch()
{
    if (--m_view.m_nBatch == 0)
        m_view.Flush();
}

// The base class reads options.resourceRoot before the options are moved into m_options. The
// members after that are built from m_options, never from the emptied parameter, and so depend on
// m_options being declared ahead of them.
CHtmlForumView::CHtmlForumView(QWebEngineProfile* profile, std::shared_ptr<MessageSink> sink, ForumViewOptions options,
                               QWidget* parent)
    : CViewHost(QStringLiteral("forum_view.htm"), profile, options.resourceRoot, parent), m_sink(std::move(sink)),
      m_options(std::move(options)), m_pEngine(std::make_unique<CBoardEngine>(m_options.engine)),
      m_file(TreeFilePath(m_options), m_options.resourceRoot / "forum_view.htm"),
      m_logins(m_options.logins ? *m_options.logins : LoadSiteLoginTable(ProgramPaths::DataDir() / "site_logins.ini"))
{
    // The handler captures this, so the destructor has to shut this sink down before any member
    // the handler uses goes away.
    m_uiSink = std::make_shared<CMainWindowSink>(this, [this](Message& msg) { return HandleWorkerMessage(msg); });
    // The saver calls back for the tree when it writes, not when the save is requested, so a
    // delayed save holds the latest state of a burst of changes.
    m_saver = std::make_unique<CForumTreeSaver>(
        m_file,
        [this]() -> std::optional<SavedForumTree> {
            if (!m_bTreeLoaded)
                return std::nullopt; // never write over a tree that was not read
            return m_file.Serialize(m_tree);
        },
        m_options.treeSaveDelay);
    SetJsonValue(QStringLiteral("shapes"), m_shapes.TableJson()); // none yet; the page reads them first
    RevealWhenReady();
    connect(this, &CViewHost::viewEvent, this, &CHtmlForumView::OnViewEvent);
}

CHtmlForumView::~CHtmlForumView()
{
    // From here on the threads' requests to this view are given up rather than waited for.
    m_uiSink->BeginShutdown();
    m_saver.reset(); // a save still waiting is written now
    // The forum-management thread ends before the scheduler does, because its StartPreReadIfIdle
    // could otherwise start a new scheduler after the old one was taken down.
    if (m_pForumManager)
        m_pForumManager->Stop(); // WM_FORUMMGR_TIMER: the watchdog is armed, then the thread ends
    m_pForumManager.reset();
    {
        std::lock_guard lock(m_mtxScheduler);
        m_pScheduler.reset(); // WM_QUIT with wParam 1, then a join
    }
    // The engine goes last: both threads were given access to it and must have ended first.
    m_pEngine.reset();
}

void CHtmlForumView::ShowBox(const QString& text, QMessageBox::Icon icon)
{
    // A worker thread only posts the text and goes on without waiting for the user.
    // HandleWorkerMessage then calls ShowBox again on the view's own thread, where this test fails
    // and the box appears.
    if (QThread::currentThread() != thread()) {
        m_uiSink->Post(Message::With(kViewShowBox, std::make_unique<std::string>(text.toStdString())));
        return;
    }
    ShowMessageBox({this, text, ProgramCaption(), icon, QMessageBox::Ok});
}

// ---------------------------------------------------------------------------------------------
// Creation

bool CHtmlForumView::Load()
{
    if (!CViewHost::Load())
        return false;
    std::string error;
    auto tree = m_file.Load(&error);
    if (!tree) {
        ShowBox(QString::fromUtf8(kLayoutFailedText), QMessageBox::Critical);
        return false;
    }
    if (const auto& notice = m_file.LoadNotice())
        ShowBox(QString::fromStdString(FileNoticeText(*notice)));
    m_tree = std::move(*tree);
    // Opens the way for writing: the saver, SaveForumView and NoteTreeChanged all check this flag
    // before anything goes to the user's file.
    m_bTreeLoaded = true;
    bool confRead = false;
    {
        // Holds the page back until the sites are registered, since RegisterSites still changes
        // captions and login marks. The page gets the finished tree in one go.
        Batch batch(*this);
        // Must come before RegisterSites, which takes each site's address from the "value"
        // attribute filled in here.
        FillPortPlaceholders();
        nActiveList = 1;
        const auto& sites = m_tree.Origin().children;
        const auto& links = m_tree.Links().children;
        elSelectedNode = sites.empty() ? 0 : sites.front()->hNode;
        elSelectedLink = links.empty() ? 0 : links.front()->hNode;
        for (const auto& site : sites)
            MarkSite(site->hNode);
        // The page has received none of these parts yet, so all are marked. The mask is left out;
        // it is sent when it is first shown or hidden.
        m_bOrderDirty = m_bLinksDirty = m_bOriginDirty = m_bSelectionDirty = true;
        confRead = RegisterSites();
    }
    if (!confRead) {
        ShowBox(QString::fromUtf8(kConfFailedText));
        return true; // the tree is shown, but the view does not react to it
    }
    // Starts after the batch, when the site records are in place. A failure to start either thread
    // shows its own box but does not undo the creation, so both results are ignored.
    m_pEngine->Start();
    StartPreReadScheduler();
    StartForumManager();
    m_bCreated = true;
    m_bEventsOn = true;
    return true;
}

// The shipped tree names the demo sites with a port placeholder; such a site takes the address its
// id has in conf.db, where the port has been filled in.
void CHtmlForumView::FillPortPlaceholders()
{
    for (const auto& site : m_tree.Origin().children) {
        const std::string value = site->AttrOr("value");
        // A site with a real address is left alone. The placeholder also stays when the id is not
        // a number, the query fails or finds no row, or the stored address is empty or still holds
        // the placeholder itself.
        if (value.find(kSitePortPlaceholder) == std::string::npos)
            continue;
        const auto bbs_id = ParseDecimal(site->AttrOr("id"));
        if (!bbs_id)
            continue;
        Query q = m_pEngine->ConfDb().ExecQuery("SELECT forum_url FROM topic_conf WHERE bbs_id = ?;", {*bbs_id});
        if (!q.Ok() || q.Eof())
            continue;
        const std::string url = q.GetStringField("forum_url");
        if (!url.empty() && url.find(kSitePortPlaceholder) == std::string::npos)
            site->SetAttr("value", url);
    }
}

bool CHtmlForumView::RegisterSites()
{
    // Two passes: the first resets the logins and gathers the ids of all sites, the second reads
    // configurations and can stop early. After a failure the index still knows each numeric site
    // id, while records exist just for the sites before the failing one.
    std::set<int> nodeIds;
    for (const auto& siteNode : m_tree.Origin().children) {
        // A login is not kept across runs.
        siteNode->SetAttr("isLogin", "false");
        siteNode->strText = CaptionWithoutLogin(siteNode->strText);
        if (auto id = ParseDecimal(siteNode->AttrOr("id")))
            nodeIds.insert(*id);
    }
    m_index.SetSiteNodes(std::move(nodeIds));
    for (const auto& siteNode : m_tree.Origin().children) {
        auto site = std::make_unique<ForumSiteInfo>();
        site->forum_url = siteNode->AttrOr("value");
        if (!m_pEngine->LoadSiteConf(*site))
            return false;
        // The engine takes ownership of the record. The plain pointer kept in m_siteRecords is
        // therefore valid only while the engine lives.
        ForumSiteInfo* added = m_pEngine->AddSite(std::move(site));
        m_siteRecords[siteNode->hNode] = added;
        m_index.Set(added->bbs_id, CollectSiteBoards(CollectVariant::Creation, *siteNode, *added, *m_pEngine));
    }
    return true;
}

bool CHtmlForumView::StartForumManager()
{
    m_pForumManager = CForumManagerThread::Start(*this, *m_pEngine, ForumManagerOptions{m_options.updateCheck});
    if (m_pForumManager)
        return true;
    ShowBox(QString::fromUtf8(kForumManagerFailedText));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Threads

std::shared_ptr<MessageQueue> CHtmlForumView::ForumManagerQueue() const
{
    return m_pForumManager ? m_pForumManager->Queue() : nullptr;
}

bool CHtmlForumView::PostToForumManager(Message msg)
{
    return m_pForumManager && m_pForumManager->Post(std::move(msg));
}

bool CHtmlForumView::StartPreReadScheduler()
{
    {
        // The lock covers both the test and the start, so two threads calling at once cannot each
        // start a scheduler. Its block ends before the failure box, so nothing the box sets off
        // meets the mutex still held.
        std::lock_guard lock(m_mtxScheduler);
        if (m_pScheduler && m_pScheduler->Running())
            return true;
        m_pScheduler.reset(); // an ended one: its join is immediate
        PreReadSchedulerContext context;
        context.pEngine = m_pEngine.get();
        context.pIndex = &m_index;
        // This is the main window's sink, not m_uiSink: the scheduler's messages go to the window
        // and bypass HandleWorkerMessage.
        context.sink = m_sink;
        context.pSettings = m_options.pSettings ? m_options.pSettings : &Settings();
        context.startDelay = m_options.schedulerStartDelay;
        m_pScheduler = CPreReadScheduler::Start(std::move(context));
        if (m_pScheduler)
            return true;
    }
    ShowBox(QString::fromUtf8(kSchedulerFailedText));
    return false;
}

bool CHtmlForumView::IsPreReadSchedulerRunning() const
{
    std::lock_guard lock(m_mtxScheduler);
    return m_pScheduler && m_pScheduler->Running();
}

bool CHtmlForumView::PostToPreReadScheduler(Message msg)
{
    std::lock_guard lock(m_mtxScheduler);
    return m_pScheduler && m_pScheduler->Running() && m_pScheduler->Post(std::move(msg));
}

// An ended scheduler stays in m_pScheduler until the next start replaces it, so its list can still
// be read. Before the first start the result is empty.
std::vector<int> CHtmlForumView::PreReadHandedOut() const
{
    std::lock_guard lock(m_mtxScheduler);
    return m_pScheduler ? m_pScheduler->HandedOut() : std::vector<int>();
}

std::set<int> CHtmlForumView::SiteNodeIds()
{
    // Answers from the index rather than by walking m_tree, which belongs to the user-interface
    // thread while this runs on the forum-management thread.
    return m_index.SiteNodes();
}

void CHtmlForumView::RequestLayerMask()
{
    // Posted, not sent: the forum-management thread goes on without waiting for the mask to
    // appear.
    m_uiSink->Post(Message(kViewShowMask));
}

std::optional<SavedForumTree> CHtmlForumView::ApplyTreeUpdate(std::unique_ptr<ForumTreeUpdate> update)
{
    // Keeps a share of the result slot, because the update itself is moved into the message.
    // ApplyUpdate fills the slot on the other thread. The result is empty when the sink gave up,
    // as during shutdown, or when the slot was not filled.
    auto saved = update->saved;
    if (m_uiSink->Send(Message::With(kViewApplyUpdate, std::move(update))) != 1 || !*saved)
        return std::nullopt;
    return **saved;
}

void CHtmlForumView::NotifySitesReloaded()
{
    m_sink->Send(Message(WM_SITES_RELOADED));
}

void CHtmlForumView::WriteTree(const SavedForumTree& saved)
{
    // Writes the copy serialized earlier on the user-interface thread, so this thread does not
    // read the live tree.
    m_file.Write(saved);
}

void CHtmlForumView::StartPreReadIfIdle()
{
    StartPreReadScheduler();
}

void CHtmlForumView::ViewDestroyed()
{
    if (m_options.onViewDestroyed)
        m_options.onViewDestroyed();
    else
        ArmShutdownWatchdog(kShutdownGrace);
}

// The return value is what Send gives back to the waiting thread: 1 for a handled message, 0 for
// an unknown one or an update without its payload. ApplyTreeUpdate relies on the 1 to tell that
// its change was applied.
intptr_t CHtmlForumView::HandleWorkerMessage(Message& msg)
{
    switch (msg.id) {
    case kViewShowMask:
        ShowLayerMask();
        return 1;
    case kViewApplyUpdate: {
        auto update = msg.Take<ForumTreeUpdate>();
        if (!update)
            return 0;
        ApplyUpdate(*update);
        return 1;
    }
    case kViewShowBox:
        if (const std::string* text = msg.Payload<std::string>())
            ShowBox(QString::fromStdString(*text));
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Board-directory change (user-interface thread)

void CHtmlForumView::ApplyUpdate(ForumTreeUpdate& update)
{
    // Only remembered here; the box comes after the page has been updated and the tree serialized,
    // so neither waits for the user.
    bool confFailed = false;
    {
        Batch batch(*this);
        RemoveDeletedSites(update.emptySites);
        for (SiteTreeChange& change : update.sites) {
            // A site already in the tree keeps its node, and with it its handle, and just gets new
            // children. The checks for a configuration row below apply to new sites alone.
            if (ForumNode* node = m_tree.FindSite(change.bbs_id)) {
                ReloadSite(*node, std::move(change.nodes));
                continue;
            }
            if (!change.bHasConfRow)
                continue; // no topic_conf row: no site
            // The node is added even when the configuration could not be read. Such a site is
            // shown but has no record, and ReloadSite later leaves its boards unregistered.
            ForumNode* node = AddSiteNode(change);
            if (change.pSite)
                AddSite(*node, std::move(change.pSite));
            else if (change.bConfFailed)
                confFailed = true;
        }
        HideLayerMask();
        m_tree.Origin().SetAttr("boardid", std::to_string(g_nMaxBoardId.load()));
        m_bOriginDirty = true;
        // The selected node may have been removed or replaced along with its site's children. The
        // selection then falls to the first site, or to 0 when no site is left.
        if (!m_tree.Find(elSelectedNode)) {
            const auto& sites = m_tree.Origin().children;
            elSelectedNode = sites.empty() ? 0 : sites.front()->hNode;
            m_bSelectionDirty = true;
        }
        // Set directly instead of through NoteTreeChanged, so no delayed save is requested: the
        // serialized copy goes back to the forum-management thread, which has WriteTree for it.
        bTreeChanged = true;
    }
    *update.saved = m_file.Serialize(m_tree);
    if (confFailed)
        ShowBox(QString::fromUtf8(kConfFailedText));
}

void CHtmlForumView::RemoveDeletedSites(const std::vector<int>& ids)
{
    Batch batch(*this);
    for (int bbs_id : ids) {
        // Loops because several nodes may carry the same id; each pass removes one until FindSite
        // finds none.
        while (ForumNode* node = m_tree.FindSite(bbs_id)) {
            // Copied first, since the node is gone after Remove while MarkSite still needs the
            // handle to have Flush take the site off the page.
            const intptr_t handle = node->hNode;
            m_siteRecords.erase(handle);
            m_tree.Remove(*node);
            MarkSite(handle);
            m_bOrderDirty = true;
        }
        m_index.Erase(bbs_id);
        m_index.RemoveSiteNode(bbs_id);
    }
}

void CHtmlForumView::ReloadSite(ForumNode& siteNode, std::vector<std::unique_ptr<ForumNode>> nodes)
{
    m_tree.ReplaceChildren(siteNode, std::move(nodes));
    MarkSite(siteNode.hNode);
    auto record = m_siteRecords.find(siteNode.hNode);
    if (record == m_siteRecords.end())
        return; // a site without a record (its configuration could not be read) registers nothing
    ForumSiteInfo& site = *record->second;
    site.nBoardCount = 0;
    // The old board list is copied before Set replaces it, so the collection can compare against
    // it.
    std::vector<int> previous = m_index.Get(site.bbs_id);
    m_index.Set(site.bbs_id, CollectSiteBoards(CollectVariant::Reload, siteNode, site, *m_pEngine, &previous));
}

ForumNode* CHtmlForumView::AddSiteNode(SiteTreeChange& change)
{
    auto node = std::make_unique<ForumNode>();
    node->attrs = {{"type", kNodeTypeSite},
                   {"id", std::to_string(change.bbs_id)},
                   {"isLogin", "false"},
                   {"value", change.strForumUrl}};
    node->strText = change.strName;
    ForumNode* placed = m_tree.Append(m_tree.Origin(), std::move(node));
    for (auto& child : change.nodes)
        m_tree.Append(*placed, std::move(child));
    // Makes the id visible to SiteNodeIds. The boards are entered separately by AddSite, and only
    // for a site whose configuration was read.
    m_index.AddSiteNode(change.bbs_id);
    MarkSite(placed->hNode);
    m_bOrderDirty = true;
    return placed;
}

void CHtmlForumView::AddSite(ForumNode& siteNode, std::unique_ptr<ForumSiteInfo> site)
{
    ForumSiteInfo* added = m_pEngine->AddSite(std::move(site));
    m_siteRecords[siteNode.hNode] = added;
    m_index.Set(added->bbs_id, CollectSiteBoards(CollectVariant::Addition, siteNode, *added, *m_pEngine));
}

// ---------------------------------------------------------------------------------------------
// Operations for the main window

void CHtmlForumView::SetSiteLoginState(const std::string& domain, bool bLoggedIn, const std::string& userName)
{
    Batch batch(*this);
    bool changed = false;
    for (intptr_t handle : ApplySiteLoginState(m_tree, domain, bLoggedIn, userName)) {
        MarkSite(handle);
        changed = true;
    }
    // When no site matches the domain, neither the change flag nor a save is triggered.
    if (changed)
        NoteTreeChanged();
}

std::vector<SiteLoginEntry> CHtmlForumView::GetSiteLoginList() const
{
    return SiteLoginList(m_tree, m_logins);
}

std::vector<std::pair<intptr_t, std::string>> CHtmlForumView::FindSiteNodesByUrl(const std::string& text) const
{
    std::vector<std::pair<intptr_t, std::string>> found;
    for (const auto& site : m_tree.Origin().children) {
        const std::string url = site->AttrOr("value");
        // A plain, case-sensitive substring test. An empty text matches every site.
        if (url.find(text) != std::string::npos)
            found.emplace_back(site->hNode, url);
    }
    return found;
}

bool CHtmlForumView::SaveForumView()
{
    if (!m_bTreeLoaded)
        return false; // never write over a tree that was not read
    // Drops the delayed save, because the write below already covers whatever it was waiting to
    // store.
    m_saver->Cancel();
    return m_file.Write(m_file.Serialize(m_tree));
}

void CHtmlForumView::NoteTreeChanged()
{
    bTreeChanged = true;
    if (m_bTreeLoaded)
        m_saver->Request();
}

void CHtmlForumView::ShowLayerMask()
{
    // The batch is needed even for a single flag: its end calls Flush. Without it the mask would
    // wait for some later change to carry it to the page.
    Batch batch(*this);
    m_bMask = true;
    m_bMaskDirty = true;
}

void CHtmlForumView::HideLayerMask()
{
    Batch batch(*this);
    m_bMask = false;
    m_bMaskDirty = true;
}

bool CHtmlForumView::SetBoardNodeState(intptr_t hNode, const char* type, const char* title, const char* isLoaded)
{
    ForumNode* node = m_tree.Find(hNode);
    if (!node)
        return false;
    Batch batch(*this);
    node->SetAttr("type", type);
    node->SetAttr("title", title);
    // Null leaves the attribute as it is, so a board loaded earlier keeps its "yes" while it is
    // loading again or goes idle.
    if (isLoaded)
        node->SetAttr("isloaded", isLoaded);
    MarkNode(node);
    NoteTreeChanged();
    return true;
}

bool CHtmlForumView::SetBoardNodeLoading(intptr_t hNode)
{
    return SetBoardNodeState(hNode, kNodeTypeLoading, kBoardPreReadTitle, nullptr);
}

bool CHtmlForumView::SetBoardNodeLoaded(intptr_t hNode)
{
    return SetBoardNodeState(hNode, kNodeTypeLeaf, kBoardIdleTitle, "yes");
}

bool CHtmlForumView::SetBoardNodeIdle(intptr_t hNode)
{
    return SetBoardNodeState(hNode, kNodeTypeLeaf, kBoardIdleTitle, nullptr);
}

bool CHtmlForumView::SetNodeAttribute(intptr_t hNode, const std::string& name, const std::string& value)
{
    ForumNode* node = m_tree.Find(hNode);
    if (!node)
        return false;
    Batch batch(*this);
    node->SetAttr(name, value);
    MarkNode(node);
    return true;
}

bool CHtmlForumView::SetNodeText(intptr_t hNode, const std::string& text)
{
    ForumNode* node = m_tree.Find(hNode);
    if (!node)
        return false;
    Batch batch(*this);
    node->strText = text;
    MarkNode(node);
    return true;
}

intptr_t CHtmlForumView::AddNode(intptr_t hParent, std::unique_ptr<ForumNode> node)
{
    // Handle 0 stands for the top of the link list here, not for a missing parent. An unknown
    // parent or a null node gives 0 and leaves the tree unchanged.
    ForumNode* parent = hParent == 0 ? &m_tree.Links() : m_tree.Find(hParent);
    if (!parent || !node)
        return 0;
    Batch batch(*this);
    ForumNode* placed = m_tree.Append(*parent, std::move(node));
    if (parent == &m_tree.Origin()) {
        if (auto id = ParseDecimal(placed->AttrOr("id")))
            m_index.AddSiteNode(*id);
        m_bOrderDirty = true;
    } else {
        // A new node in the link list passes through here as well; IndexSiteBoards ignores it
        // because it does not lie under a site of the origin.
        IndexSiteBoards(CForumTree::SiteOf(placed));
    }
    MarkNode(placed);
    return placed->hNode;
}

void CHtmlForumView::IndexSiteBoards(const ForumNode* site)
{
    if (!site || site->pParent != &m_tree.Origin())
        return;
    const auto bbs_id = ParseDecimal(site->AttrOr("id"));
    if (!bbs_id || !m_index.Contains(*bbs_id))
        return; // a site the engine does not know has no boards to pre-read
    std::vector<int> ids;
    // Walks depth first and keeps the order of the tree: a site with a group holding boards 11 and
    // 12, followed by board 7, gives 11, 12, 7. Leaves without a board id are skipped. It is a
    // std::function so that it can call itself.
    std::function<void(const ForumNode&)> walk = [&](const ForumNode& node) {
        for (const auto& child : node.children) {
            if (child->IsLeaf()) {
                if (auto id = NodeBoardId(*child))
                    ids.push_back(*id);
            } else {
                walk(*child);
            }
        }
    };
    walk(*site);
    m_index.Set(*bbs_id, std::move(ids));
}

bool CHtmlForumView::RemoveNode(intptr_t hNode)
{
    ForumNode* node = m_tree.Find(hNode);
    if (!node)
        return false;
    Batch batch(*this);
    if (node->pParent == &m_tree.Origin()) {
        if (auto id = ParseDecimal(node->AttrOr("id")))
            m_index.RemoveSiteNode(*id);
        m_siteRecords.erase(hNode);
        m_bOrderDirty = true;
        MarkSite(hNode);
    } else {
        MarkNode(node->pParent);
    }
    // The site is looked up while the node still has its parent, but indexed after the removal, so
    // the boards that went with the node drop out of the list. For a removed site it is null and
    // nothing is indexed.
    const ForumNode* site = node->pParent == &m_tree.Origin() ? nullptr : CForumTree::SiteOf(node);
    m_tree.Remove(*node);
    IndexSiteBoards(site);
    // Also covers a selected node that lay somewhere below the removed one. Unlike ApplyUpdate,
    // this leaves the list without a selection instead of choosing the first site.
    if (!m_tree.Find(elSelectedNode))
        elSelectedNode = 0;
    if (!m_tree.Find(elSelectedLink))
        elSelectedLink = 0;
    m_bSelectionDirty = true;
    return true;
}

void CHtmlForumView::SelectNode(intptr_t hNode)
{
    Batch batch(*this);
    // An unknown handle clears the selection rather than keeping the old one.
    elSelectedNode = m_tree.Find(hNode) ? hNode : 0;
    m_bSelectionDirty = true;
}

void CHtmlForumView::SelectLink(intptr_t hNode)
{
    Batch batch(*this);
    elSelectedLink = m_tree.Find(hNode) ? hNode : 0;
    m_bSelectionDirty = true;
}

// ---------------------------------------------------------------------------------------------
// Page updates

bool CHtmlForumView::IsInLinks(const ForumNode& node) const
{
    return TopNode(&node)->pParent == &m_tree.Links();
}

void CHtmlForumView::MarkSite(intptr_t hSite)
{
    m_dirtySites.insert(hSite);
    if (m_nBatch == 0)
        Flush();
}

void CHtmlForumView::MarkNode(const ForumNode* node)
{
    const ForumNode* top = TopNode(node);
    // A root has no top-level node above it, so marking one does nothing.
    if (!top || !top->pParent)
        return;
    // The two lists differ in grain: a change anywhere in the links resends the whole link list,
    // while one under a site resends that site alone.
    if (top->pParent == &m_tree.Links()) {
        m_bLinksDirty = true;
        if (m_nBatch == 0)
            Flush();
        return;
    }
    MarkSite(top->hNode);
}

void CHtmlForumView::Flush()
{
    if (m_nBatch > 0)
        return;
    // The nodes are written first: a shape they bring reaches the page before them.
    const size_t shapes = m_shapes.Count();
    // Collected first and sent later, because building the JSON may add shapes to m_shapes. If the
    // count grew, say from 12 to 13, the new table is sent ahead of the nodes that refer to it.
    std::vector<std::pair<QString, std::optional<std::string>>> sites; // nothing: removed
    for (intptr_t handle : m_dirtySites) {
        QString key = QStringLiteral("site.%1").arg(static_cast<qint64>(handle));
        const ForumNode* site = m_tree.Find(handle);
        if (site && site->pParent == &m_tree.Origin()) {
            sites.emplace_back(std::move(key), PageNodeJson(*site, m_shapes));
            m_shownSites.insert(handle);
        } else if (m_shownSites.erase(handle)) {
            // erase returns 1 only for a site the page was given before. One that is added and
            // removed within the same batch therefore sends nothing.
            sites.emplace_back(std::move(key), std::nullopt);
        }
    }
    m_dirtySites.clear();
    std::optional<std::string> links;
    if (m_bLinksDirty)
        links = PageNodeListJson(m_tree.Links().children, m_shapes);
    if (m_shapes.Count() != shapes)
        SetJsonValue(QStringLiteral("shapes"), m_shapes.TableJson());
    for (auto& [key, json] : sites) {
        if (json)
            SetJsonValue(key, std::move(*json));
        else
            RemoveValue(key);
    }
    // Sent after the site values, so that each handle in the order names a site already handed to
    // the page.
    if (m_bOrderDirty) {
        QJsonArray order;
        for (const auto& site : m_tree.Origin().children)
            order.append(static_cast<qint64>(site->hNode));
        SetValue(QStringLiteral("order"), order);
    }
    if (links)
        SetJsonValue(QStringLiteral("links"), std::move(*links));
    if (m_bOriginDirty)
        SetValue(QStringLiteral("origin"),
                 QJsonObject{{QStringLiteral("boardid"), QString::fromStdString(m_tree.Origin().AttrOr("boardid", "0"))}});
    if (m_bSelectionDirty)
        SetValue(QStringLiteral("selection"), QJsonObject{{QStringLiteral("node"), static_cast<qint64>(elSelectedNode)},
                                                          {QStringLiteral("link"), static_cast<qint64>(elSelectedLink)}});
    if (m_bMaskDirty)
        SetValue(QStringLiteral("mask"), m_bMask);
    m_bOrderDirty = m_bLinksDirty = m_bOriginDirty = m_bSelectionDirty = m_bMaskDirty = false;
}

} // namespace palaver
