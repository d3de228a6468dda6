#include "FrameTestSupport.h"

#include "BoardDirectory.h"
#include "BrowserView.h"
#include "CustomTabView.h"
#include "DialogRunner.h"
#include "FileUtil.h"
#include "PreRead.h"
#include "Settings.h"
#include "TopicList.h"
#include "TopicWorkItems.h"
#include "UiTestApp.h"
#include "UserDatabases.h"

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace palaver::test {

// ---- FakeForumView -------------------------------------------------------------------------------

FakeForumView::FakeForumView()
{
    origin.attributes["id"] = "origin";
    links.attributes["id"] = "dd2";
}

TreeNode FakeForumView::AddSite(int bbs_id, const std::string& caption, const std::string& forum_url)
{
    TreeNode site = AppendNode(0, NewTreeNode{true, caption,
                                              {{"type", "root"}, {"id", std::to_string(bbs_id)}, {"value", forum_url},
                                               {"isLogin", "false"}}});
    return site;
}

TreeNode FakeForumView::AddGroup(TreeNode parent, const std::string& caption, int boardId)
{
    return AppendNode(parent, NewTreeNode{true, caption,
                                          {{"type", "node"}, {"name", caption}, {"boardid", std::to_string(boardId)}}});
}

TreeNode FakeForumView::AddBoard(TreeNode parent, const std::string& name, int boardId, const std::string& path,
                                 bool bPreload)
{
    return AppendNode(parent, NewTreeNode{false, name,
                                          {{"type", "leaf"}, {"boardid", std::to_string(boardId)}, {"value", path},
                                           {"preload", bPreload ? "yes" : "no"}, {"isloaded", "no"},
                                           {"title", "双击,显示帖子列表"}}});
}

TreeNode FakeForumView::AddLinkFolder(TreeNode parent, const std::string& caption)
{
    return Insert(parent ? Node(parent) : &links, NewTreeNode{true, caption, {{"type", "node"}, {"name", caption}}});
}

TreeNode FakeForumView::AddLink(TreeNode parent, const std::string& caption, const std::string& address)
{
    return Insert(parent ? Node(parent) : &links, NewTreeNode{false, caption, {{"type", "leaf"}, {"value", address}}});
}

TreeNode FakeForumView::Insert(FakeNode* under, const NewTreeNode& node)
{
    auto made = std::make_unique<FakeNode>();
    made->bGroup = node.bGroup;
    made->text = node.strText;
    for (const auto& [name, value] : node.vecAttributes)
        made->attributes[name] = value;
    made->parent = under;
    under->children.push_back(std::move(made));
    return reinterpret_cast<TreeNode>(under->children.back().get());
}

bool FakeForumView::Holds(const FakeNode& under, const FakeNode* node) const
{
    for (const auto& child : under.children)
        if (child.get() == node || Holds(*child, node))
            return true;
    return false;
}

bool FakeForumView::Contains(TreeNode node) const
{
    return Holds(origin, Node(node)) || Holds(links, Node(node));
}

TreeNode FakeForumView::BoardNode(int boardId) const
{
    std::function<TreeNode(const FakeNode&)> find = [&](const FakeNode& under) -> TreeNode {
        for (const auto& child : under.children) {
            auto it = child->attributes.find("boardid");
            auto type = child->attributes.find("type");
            if (it != child->attributes.end() && it->second == std::to_string(boardId) &&
                type != child->attributes.end() && (type->second == "leaf" || type->second == "loading"))
                return reinterpret_cast<TreeNode>(child.get());
            if (TreeNode found = find(*child))
                return found;
        }
        return 0;
    };
    return find(origin);
}

void FakeForumView::SetSiteLoginState(const std::string& strDomain, bool bLoggedIn, const std::string& strUserName)
{
    loginStates.emplace_back(strDomain, bLoggedIn, strUserName);
}

std::vector<TreeNode> FakeForumView::SiteNodes()
{
    std::vector<TreeNode> sites;
    for (const auto& child : origin.children)
        sites.push_back(reinterpret_cast<TreeNode>(child.get()));
    return sites;
}

std::string FakeForumView::GetAttribute(TreeNode node, const std::string& strName)
{
    if (!node)
        return {};
    auto it = Node(node)->attributes.find(strName);
    return it == Node(node)->attributes.end() ? std::string() : it->second;
}

void FakeForumView::SetAttribute(TreeNode node, const std::string& strName, const std::string& strValue)
{
    if (node)
        Node(node)->attributes[strName] = strValue;
}

std::string FakeForumView::GetCaption(TreeNode node)
{
    return node ? Node(node)->text : std::string();
}

void FakeForumView::SetCaption(TreeNode node, const std::string& strText)
{
    if (node)
        Node(node)->text = strText;
}

TreeNode FakeForumView::GetParent(TreeNode node)
{
    if (!node)
        return 0;
    FakeNode* parent = Node(node)->parent;
    return parent == &origin || parent == &links ? 0 : reinterpret_cast<TreeNode>(parent);
}

std::vector<TreeNode> FakeForumView::GetChildren(TreeNode node)
{
    std::vector<TreeNode> children;
    if (!node)
        return children;
    for (const auto& child : Node(node)->children)
        if (child->attributes.count("type"))
            children.push_back(reinterpret_cast<TreeNode>(child.get()));
    return children;
}

TreeNode FakeForumView::AppendNode(TreeNode parent, const NewTreeNode& node)
{
    return Insert(parent ? Node(parent) : &origin, node);
}

void FakeForumView::DeleteNode(TreeNode node)
{
    if (!node || !Contains(node))
        return;
    FakeNode* parent = Node(node)->parent;
    auto& siblings = parent->children;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [node](const std::unique_ptr<FakeNode>& child) { return child.get() == Node(node); }),
                   siblings.end());
}

bool FakeForumView::PostToPreReadScheduler(Message msg)
{
    if (!bSchedulerRuns)
        return false;
    schedulerMessages.push_back(std::move(msg));
    return true;
}

bool FakeForumView::PostToForumManager(Message msg)
{
    managerMessages.push_back(std::move(msg));
    return true;
}

// ---- FakeTopicView -------------------------------------------------------------------------------

FakeTopicView::FakeTopicView() : process(std::make_unique<CContentProcess>())
{
    workQueue.Start(3, CWorkQueue::kPriorityNormal, {}, "TopicView");
}

FakeTopicView::~FakeTopicView()
{
    workQueue.Stop();
}

int FakeTopicView::Count(const std::string& prefix) const
{
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

void FakeTopicView::SetBoard(int nBoardId, bool bPreload)
{
    calls.push_back("SetBoard " + std::to_string(nBoardId) + (bPreload ? " preload" : ""));
}

void FakeTopicView::SetSummaryBoards(const std::vector<int>& vecBoards)
{
    std::string call = "SetSummaryBoards";
    for (int id : vecBoards)
        call += " " + std::to_string(id);
    calls.push_back(call);
}

std::list<PreDownloadRequest> FakeTopicView::TakePendingDownloads()
{
    calls.push_back("TakePendingDownloads");
    std::list<PreDownloadRequest> taken;
    taken.swap(pending);
    return taken;
}

bool FakeTopicView::QueueReadWorkItem(std::unique_ptr<TopicPageInfo> record, int nMode)
{
    calls.push_back("QueueReadWorkItem " + (record ? record->strUrl : std::string()));
    if (!bRunReads)
        return true;
    return workQueue.AddItem(std::make_unique<CReadWorkItem>(std::move(record), process.get(), nMode));
}

std::unique_ptr<WorkItemBase> FakeTopicView::HoldTopicFolder(std::unique_ptr<WorkItemBase> item,
                                                             const std::string& strLocalName)
{
    held.push_back(strLocalName);
    return item;
}

void FakeTopicView::RestoreRowType(const std::string& strUrl, const std::string& strType)
{
    calls.push_back("RestoreRowType " + strUrl + " " + strType);
}

void FakeTopicView::SetRowBookmark(const std::string& strUrl, const std::string& strBookMark,
                                   const std::string& strPostData)
{
    calls.push_back("SetRowBookmark " + strUrl + " " + strBookMark + " " + strPostData);
}

bool FakeDialogs::RunOptionsSheet(QWidget*, IForumViewPort* pForumView)
{
    calls.push_back("options");
    pOptionsForumView = pForumView;
    if (onOptions)
        onOptions();
    return bOptionsOk;
}

void FakeFeedback::RequestSignOnAddress(const std::string& strSubjectId, std::function<void(std::string)> done)
{
    subjects.push_back(strSubjectId);
    QTimer::singleShot(0, [done = std::move(done), address = strAddress] { done(address); });
}

// ---- FrameWorld ----------------------------------------------------------------------------------

FrameWorld::FrameWorld()
{
    EmptyTestCache();
    const std::string conf = dir / "conf.db";
    fs::copy_file(fs::path(PALAVER_STAGE_DIR) / "database" / "conf" / "conf.db", conf);
    CreateDatabaseFromSchema(dir / "data.db", DataDbSchema());
    {
        Database db;
        db.Open(conf);
        FillSitePortPlaceholder(db, forum.Port());
    }
    auto holder = std::make_unique<CLocalDatabase>();
    m_databases = holder.get();
    m_previous = CLocalDatabase::ReplaceInstance(std::move(holder));
    m_databases->pConfDB->Open(conf);
    m_databases->pDataDB->Open(dir / "data.db");
    g_nMaxBoardId = 100;
}

FrameWorld::~FrameWorld()
{
    engine.reset();
    {
        CScopedLock lock(g_csPreReadJobs);
        g_lstPreReadJobs.clear();
    }
    CLocalDatabase::ReplaceInstance(std::move(m_previous));
}

CBoardEngine& FrameWorld::MakeEngine()
{
    BoardEngineOptions options;
    options.confDbPath = dir / "conf.db";
    options.dataDbPath = dir / "data.db";
    options.logDir = dir / "log";
    options.cacheDir = TestCacheRoot();
    options.startupDate = StartupDate::FromIsoDate("2010-03-15");
    options.timerPeriod = std::chrono::milliseconds(600000);
    engine = std::make_unique<CBoardEngine>(std::move(options));
    engine->Start();
    return *engine;
}

ForumSiteInfo* FrameWorld::AddSite(int bbs_id, bool bConnect)
{
    Query q = m_databases->pConfDB->ExecQuery("SELECT forum_url FROM topic_conf WHERE bbs_id = ?;", {bbs_id});
    auto site = std::make_unique<ForumSiteInfo>();
    site->forum_url = q.GetStringField("forum_url");
    q.Finalize();
    engine->LoadSiteConf(*site);
    ForumSiteInfo* added = engine->AddSite(std::move(site));
    if (bConnect)
        engine->ConnectSite(*added);
    return added;
}

BoardThreadInfo* FrameWorld::AddBoard(ForumSiteInfo* site, int board_id, const std::string& url,
                                      const std::string& cacheName, intptr_t hElement, bool bPreload)
{
    auto board = std::make_unique<BoardThreadInfo>();
    board->board_id = board_id;
    board->strBoardUrl = url;
    board->pSite = site;
    board->strCacheName = cacheName;
    board->hElement = hElement;
    board->bPreload = bPreload;
    board->pTopics = std::make_unique<CTopicList>();
    ++site->nBoardCount;
    return engine->AddBoard(std::move(board));
}

void FrameWorld::AddTopic(int boardId, const std::string& url, const std::string& host, const std::string& localName,
                          int readFlag)
{
    DataDb().ExecDML("INSERT INTO topic_cache (BoardID, Url, Title, Host, DateTime, LocalName, ReadFlag) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?);",
                     {boardId, url, "标题 " + url, host, "2010-03-14 10:00", localName, readFlag});
}

std::string FrameWorld::Column(const std::string& url, const std::string& column)
{
    Query q = DataDb().ExecQuery("SELECT " + column + " AS v FROM topic_cache WHERE Url = ?;", {url});
    return q.Ok() && !q.Eof() ? q.GetStringField("v") : std::string("<none>");
}

// ---- FrameHarness --------------------------------------------------------------------------------

FrameHarness::FrameHarness(bool bEngine)
{
    Settings().SetCloseTips(false);
    Settings().SetActivateNewWnd(true);
    if (bEngine)
        forum.pEngine = &world.MakeEngine();
    frame = std::make_unique<CMainFrame>(TestProfiles());
    frame->SetServices(Services());
    frame->SetPorts(FramePorts{&forum, &topics, &reply, &dialogs, &feedback});
    SetMainWindowSink(frame->Sink());
    frame->resize(1200, 800);
    frame->show();
}

void FrameHarness::SetProgramFolder(const std::filesystem::path& folder)
{
    FrameServices services = Services();
    services.programFolder = folder;
    frame->SetServices(std::move(services));
}

FrameServices FrameHarness::Services()
{
    FrameServices services;
    services.postToReplyThread = [this](uint32_t id, std::unique_ptr<ReplyRequest> request, IAnswerPageWriter*) {
        replies.emplace_back(id, std::move(request));
        return true;
    };
    services.postToCacheWatcher = [this](Message msg) {
        cacheMessages.push_back(std::move(msg));
        return true;
    };
    services.postToBoardConf = [this](Message msg) {
        confMessages.push_back(std::move(msg));
        return true;
    };
    return services;
}

FrameHarness::~FrameHarness()
{
    SetMainWindowSink(nullptr);
    topics.workQueue.Stop();
    frame.reset();
    g_nCurrentBoardId = 0;
}

std::string FrameHarness::CachePage(const std::string& relative, const std::string& title, const std::string& body)
{
    const std::string path = (TestCacheRoot() / relative).string();
    WriteFile(path, "<html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" + body +
                        "</body></html>");
    return path;
}

std::unique_ptr<TopicPageInfo> FrameHarness::Record(const std::string& localName, const std::string& url) const
{
    auto record = std::make_unique<TopicPageInfo>();
    record->strHost = ClassicHost();
    record->strUrl = url;
    record->strLocalName = localName;
    return record;
}

std::string FrameHarness::ClassicHost() const
{
    return world.forum.BaseUrl() + "/classic";
}

intptr_t FrameHarness::SendRecord(uint32_t id, std::unique_ptr<TopicPageInfo> record)
{
    return Send(Message::With(id, std::move(record), 0, reinterpret_cast<intptr_t>(topics.process.get())));
}

QString FrameHarness::TabUrl(int index) const
{
    CBrowserView* view = frame->BrowserAt(index);
    return view ? view->Url().toString() : QString();
}

bool FrameHarness::WaitForTitle(int index, const QString& title) const
{
    // Page loads are slow on a busy machine: a new renderer takes seconds.
    return WaitFor([&] { return frame->BrowserTabs()->GetPageTitle(index) == title; }, kPageLoadMs);
}

// ---- Answerers -----------------------------------------------------------------------------------

BoxRecorder::BoxRecorder(QMessageBox::StandardButton value) : answer(value)
{
    SetMessageBoxHandler([this](const MessageBoxRequest& request) {
        asked.push_back(request);
        return answer;
    });
}

BoxRecorder::~BoxRecorder()
{
    SetMessageBoxHandler({});
}

std::vector<QString> BoxRecorder::Texts() const
{
    std::vector<QString> texts;
    for (const auto& request : asked)
        texts.push_back(request.text);
    return texts;
}

DialogDriver::DialogDriver(std::function<int(QDialog&)> drive)
{
    SetDialogRunner([this, drive = std::move(drive)](QDialog& dialog) {
        ++nRun;
        return drive(dialog);
    });
}

DialogDriver::~DialogDriver()
{
    SetDialogRunner({});
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const std::string& path)
{
    return ReadFileBytes(path).value_or(std::string());
}

} // namespace palaver::test
