// Boards and the site tree in the main window, with the real board reader engine against the fake
// forum: the pre-read flow of two boards of one site and one of another (node marks, pending topics,
// WM_PREREAD_NEXT, failures and missing logins), topic pre-downloads, and editing the tree's nodes.
#include "UiTestApp.h"

#include "BoardDirectory.h"
#include "BoardEditDlg.h"
#include "BoardEngine.h"
#include "CacheFiles.h"
#include "CurrentBoard.h"
#include "CustomTabView.h"
#include "EngineTestSupport.h"
#include "FrameSites.h"
#include "FrameTestSupport.h"
#include "MainFrame.h"
#include "Messages.h"
#include "PreRead.h"
#include "ReportInterface.h"
#include "ThreadUtil.h"
#include "TopicPageInfo.h"

#include <QCheckBox>
#include <QLineEdit>
#include <gtest/gtest.h>
#include <filesystem>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::BoxRecorder;
using test::DialogDriver;
using test::FrameHarness;
using test::kPageLoadMs;
using test::WaitFor;

// Routes of a classic board (three list pages of n topics each) and of its topic pages.
void ScriptClassicBoard(test::FakeForum& forum, const std::string& board, const std::string& prefix, int n)
{
    Json::Value script;
    for (int page = 1; page <= 3; ++page) {
        const std::string path = "/classic/" + board + (page == 1 ? "" : "-p" + std::to_string(page)) + ".html";
        script["routes"].append(test::PageRoute(
            path, test::ClassicPage(test::MakeRows("/classic/" + prefix + std::to_string(page) + "-", n, 20 - page)), "gbk"));
    }
    Json::Value topics;
    topics["prefix"] = "/classic/" + prefix;
    topics["body"] = "<html><head><title>topic</title></head><body>topic page</body></html>";
    script["routes"].append(topics);
    ASSERT_TRUE(forum.ScriptJson(script));
}

size_t TopicRequests(test::FakeForum& forum, const std::string& prefix)
{
    size_t count = 0;
    for (const auto& request : forum.Log())
        if (request.strPath.rfind("/classic/" + prefix, 0) == 0 || request.strPath.rfind("/single/" + prefix, 0) == 0)
            ++count;
    return count;
}

int PreReadJobs(int boardId)
{
    CScopedLock lock(g_csPreReadJobs);
    int count = 0;
    for (const auto& job : g_lstPreReadJobs)
        count += job->board_id == boardId;
    return count;
}

// The board ids of the WM_PREREAD_NEXT the frame posted to the scheduler so far.
std::vector<int> NextBoards(test::FakeForumView& forum)
{
    std::vector<int> ids;
    for (const Message& msg : forum.schedulerMessages)
        if (msg.id == WM_PREREAD_NEXT)
            ids.push_back(static_cast<int>(msg.wParam));
    return ids;
}

struct PreReadWorld
{
    PreReadWorld() : h(true)
    {
        ScriptClassicBoard(h.world.forum, "forum-7", "a", 4);
        ScriptClassicBoard(h.world.forum, "forum-8", "b", 3);
        Json::Value script;
        script["routes"].append(test::PageRoute("/single/list.asp", test::SinglePage(test::MakeRows("/single/c", 2)), "gbk"));
        Json::Value topics;
        topics["prefix"] = "/single/c";
        topics["body"] = "<html><head><title>t</title></head><body>single topic</body></html>";
        script["routes"].append(topics);
        EXPECT_TRUE(h.world.forum.ScriptJson(script));

        classic = h.world.AddSite(1);
        single = h.world.AddSite(3);
        modern = h.world.AddSite(2);
        const TreeNode classicNode = h.forum.AddSite(1, "经典", classic->forum_url);
        const TreeNode singleNode = h.forum.AddSite(3, "单页", single->forum_url);
        const TreeNode modernNode = h.forum.AddSite(2, "现代", modern->forum_url);
        a = h.forum.AddBoard(classicNode, "编程", 11, "/classic/forum-7.html", true);
        b = h.forum.AddBoard(classicNode, "网络", 12, "/classic/forum-8.html", true);
        d = h.forum.AddBoard(classicNode, "坏版", 13, "/classic/forum-404.html", true);
        c = h.forum.AddBoard(singleNode, "单版", 31, "/single/list.asp", true);
        m = h.forum.AddBoard(modernNode, "要登录", 21, "/modern/list?board=1", true);
        h.world.AddBoard(classic, 11, "/classic/forum-7.html", "经典_编程", a, true);
        h.world.AddBoard(classic, 12, "/classic/forum-8.html", "经典_网络", b, true);
        h.world.AddBoard(classic, 13, "/classic/forum-404.html", "经典_坏版", d, true);
        h.world.AddBoard(single, 31, "/single/list.asp", "单页_单版", c, true);
        h.world.AddBoard(modern, 21, "/modern/list?board=1", "现代_要登录", m, true);
    }
    // What the pre-read scheduler does: hand a board over, synchronously.
    void HandOver(int boardId)
    {
        h.Send(Message(WM_PREREAD_BOARD, boardId, 0));
    }
    bool Loaded(TreeNode node)
    {
        return h.forum.GetAttribute(node, "type") == "leaf" && h.forum.GetAttribute(node, "isloaded") == "yes" &&
               h.forum.GetAttribute(node, "title") == "双击,显示帖子列表";
    }
    bool Loading(TreeNode node)
    {
        return h.forum.GetAttribute(node, "type") == "loading" && h.forum.GetAttribute(node, "title") == "双击,停止预读";
    }
    bool WaitForNext(size_t count) { return WaitFor([&] { return NextBoards(h.forum).size() >= count; }, kPageLoadMs); }
    // The topic list asks for pre-downloads of n topics of page 1 (/classic/<prefix>1.html ...)
    // into the cache folder named.
    void QueueDownloads(const std::string& prefix, const std::string& folder, int n)
    {
        for (int i = 1; i <= n; ++i) {
            PreDownloadRequest request;
            request.strHost = classic->forum_url;
            request.strUrl = "/classic/" + prefix + std::to_string(i) + ".html";
            request.strLocalName = CacheFolderText() + folder + "/" + std::to_string(i) + ".html";
            request.strRowType = "new_topic";
            request.nPage = 1;
            h.topics.pending.push_back(std::move(request));
        }
        h.Send(Message(WM_DOWNLOAD_TOPICS));
    }

    FrameHarness h;
    ForumSiteInfo* classic = nullptr;
    ForumSiteInfo* single = nullptr;
    ForumSiteInfo* modern = nullptr;
    TreeNode a = 0, b = 0, c = 0, d = 0, m = 0;
};

TEST(PreRead, TwoBoardsOfOneSiteAndOneOfAnotherEachEndAsLoadedLeaves)
{
    PreReadWorld w;
    CReportInterface counter;
    SetReportInterface(&counter);
    // The scheduler hands out the first board of each site.
    w.HandOver(11);
    w.HandOver(31);
    EXPECT_TRUE(w.Loading(w.a));
    EXPECT_TRUE(w.Loading(w.c));
    EXPECT_EQ(PreReadJobs(11), 1);
    EXPECT_EQ(PreReadJobs(31), 1);
    EXPECT_NE(w.h.world.engine->GetBoardThreadId(11), 0u) << "the reader was started";
    EXPECT_FALSE(w.Loading(w.b));

    ASSERT_TRUE(w.WaitForNext(2));
    std::vector<int> next = NextBoards(w.h.forum);
    std::sort(next.begin(), next.end());
    EXPECT_EQ(next, (std::vector<int>{11, 31}));
    EXPECT_TRUE(w.Loaded(w.a));
    EXPECT_TRUE(w.Loaded(w.c));
    EXPECT_EQ(PreReadJobs(11), 0);
    // Every unread topic of the first page was downloaded before the board was reported done.
    EXPECT_EQ(TopicRequests(w.h.world.forum, "a1-"), 4u);
    EXPECT_EQ(TopicRequests(w.h.world.forum, "c"), 2u);
    EXPECT_GE(w.h.topics.Count("PreDownloadPage 1"), 2);

    // Only now the site's second board: the frame reported the first one done exactly once.
    w.HandOver(12);
    EXPECT_TRUE(w.Loading(w.b));
    ASSERT_TRUE(w.WaitForNext(3));
    EXPECT_EQ(NextBoards(w.h.forum).back(), 12);
    EXPECT_TRUE(w.Loaded(w.b));
    EXPECT_EQ(TopicRequests(w.h.world.forum, "b1-"), 3u);

    // Where the offline copies lie reached the topic table through the board's reader.
    const std::string url = "/classic/a1-1.html";
    ASSERT_TRUE(WaitFor([&] { return w.h.world.Column(url, "LocalName") != ""; }, kPageLoadMs));
    const std::string local = w.h.world.Column(url, "LocalName");
    EXPECT_NE(local.front(), '/') << "kept by its place in the cache folder: " << local;
    EXPECT_TRUE(fs::exists(CacheFolderText() + local)) << local;
    EXPECT_EQ(w.h.world.Column(url, "LocalTime"), w.h.world.Column(url, "DateTime"));
    EXPECT_EQ(counter.ModuleCount(3), 0) << "boards handed over by the scheduler are not counted";

    // Started again with nothing left to read: its first page makes the node loaded at once.
    const size_t before = NextBoards(w.h.forum).size();
    w.h.frame->PreReadNode(w.b);
    EXPECT_TRUE(w.Loading(w.b));
    EXPECT_EQ(counter.ModuleCount(3), 1);
    ASSERT_TRUE(w.WaitForNext(before + 1));
    EXPECT_TRUE(w.Loaded(w.b));
    EXPECT_EQ(TopicRequests(w.h.world.forum, "b1-"), 3u) << "nothing downloaded again";
    SetReportInterface(nullptr);
}

TEST(PreRead, AFailedFirstPageOrAMissingLoginHandsTheBoardBack)
{
    PreReadWorld w;
    g_nCurrentBoardId = 13;
    {
        BoxRecorder boxes;
        w.HandOver(13);
        EXPECT_TRUE(w.Loading(w.d));
        ASSERT_TRUE(w.WaitForNext(1));
        EXPECT_EQ(NextBoards(w.h.forum), std::vector<int>{13});
        EXPECT_TRUE(w.Loaded(w.d)) << "the node is a leaf again, also on a failure";
        EXPECT_EQ(PreReadJobs(13), 0);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("获取最新帖子失败，原因:网络连接失败或论坛已经改版...")});
        EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("Palaverhall友情提示"));
        // The list shown while the read was awaited gives way to the one a read leaves.
        EXPECT_EQ(w.h.topics.Count("ReloadCurrentList"), 1);
        // A second failure without a job: the box and WM_PREREAD_NEXT again, nothing else.
        w.h.Send(Message(WM_BOARD_READ_FAILED, 13, 0));
        EXPECT_EQ(NextBoards(w.h.forum), (std::vector<int>{13, 13}));
        EXPECT_EQ(boxes.asked.size(), 2u);
    }
    g_nCurrentBoardId = 0;

    // A site that needs a login the user lacks: handed straight back, the node untouched.
    w.HandOver(21);
    EXPECT_EQ(NextBoards(w.h.forum).back(), 21);
    EXPECT_EQ(w.h.forum.GetAttribute(w.m, "type"), "leaf");
    EXPECT_EQ(PreReadJobs(21), 0);
    // The tree's pre-read command: quietly back to a leaf when it had to start the reader, with the
    // notice when the reader was already running.
    BoxRecorder boxes;
    for (bool running : {false, true}) {
        EXPECT_EQ(w.h.world.engine->GetBoardThreadId(21) != 0, running);
        w.h.frame->PreReadNode(w.m);
        EXPECT_EQ(boxes.asked.size(), running ? 1u : 0u);
        EXPECT_EQ(w.h.forum.GetAttribute(w.m, "type"), "leaf");
        EXPECT_EQ(w.h.forum.GetAttribute(w.m, "title"), "双击,显示帖子列表");
        EXPECT_EQ(PreReadJobs(21), 0);
    }
    EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("该版块需要一定权限才能访问，请您先登录")});
    EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("Palaverhall友情提示"));

    // A group node is no board.
    w.h.frame->PreReadNode(w.h.forum.SiteNodes()[0]);
    EXPECT_EQ(boxes.Texts().back(), QStringLiteral("程序异常，未获得版块节点信息，请暂不用该功能。"));
}

TEST(PreRead, ABoardWhoseReaderCannotStartIsToldAndHandedBack)
{
    PreReadWorld w;
    SetThreadStartRefusal([](std::string_view purpose) { return purpose == kBoardReaderThreadName; });
    struct LetThreadsStart
    {
        ~LetThreadsStart() { SetThreadStartRefusal({}); }
    } letThreadsStart;
    BoxRecorder boxes;
    // Handed over by the scheduler, and asked for from the tree: told each time, the node a leaf
    // that is not loaded, no job left, the scheduler goes on.
    w.HandOver(11);
    EXPECT_EQ(NextBoards(w.h.forum), std::vector<int>{11});
    w.h.frame->PreReadNode(w.b);
    for (TreeNode node : {w.a, w.b}) {
        EXPECT_EQ(w.h.forum.GetAttribute(node, "type"), "leaf");
        EXPECT_NE(w.h.forum.GetAttribute(node, "isloaded"), "yes");
    }
    EXPECT_EQ(PreReadJobs(11), 0);
    EXPECT_EQ(PreReadJobs(12), 0);
    EXPECT_EQ(boxes.Texts(), std::vector<QString>(2, QStringLiteral("ERROR: Cannot create thread!!!")));
    EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("Palaverhall"));
    // A read asked for through the window is told too.
    w.h.Send(Message(WM_BOARD_READ_NOW, 11, 0));
    EXPECT_EQ(boxes.asked.size(), 3u);
    EXPECT_EQ(w.h.world.engine->GetBoardThreadId(11), 0u);
    EXPECT_EQ(w.h.world.engine->GetBoardThreadId(12), 0u);
    EXPECT_TRUE(w.h.world.forum.Log("/classic/forum-7.html").empty());
}

TEST(Boards, ShownBoardsReloadAndTopicPreDownloadsCountDown)
{
    PreReadWorld w;
    FrameHarness& h = w.h;
    h.Send(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>("经典_编程"), 0, 11));
    EXPECT_EQ(g_strCurrentBoardName, "经典_编程");
    EXPECT_EQ(h.topics.calls[0], "SetBoard 11 preload");
    // The board's reader reads it; each stored page reloads the list.
    ASSERT_TRUE(WaitFor([&] { return h.topics.Count("ReloadCurrentList") > 0; }, kPageLoadMs));

    // Pre-downloads of the shown page: counted down as they come back.
    h.topics.calls.clear();
    w.QueueDownloads("a1-", "dl", 2);
    EXPECT_EQ(h.topics.held, (std::vector<std::string>{CacheFolderText() + "dl/1.html", CacheFolderText() + "dl/2.html"}))
        << "each download holds its topic's folder while it is queued";
    EXPECT_EQ(g_nDownloadingBoardId, 11);
    EXPECT_EQ(h.frame->nPendingDownloads, 2);
    ASSERT_TRUE(WaitFor([&] { return h.frame->nPendingDownloads == 0; }, kPageLoadMs));
    EXPECT_EQ(g_nDownloadingBoardId, 0);
    EXPECT_EQ(h.topics.Count("RestoreRowType /classic/a1-1.html new_topic"), 1);
    EXPECT_TRUE(fs::exists(CacheFolderText() + "dl/2.html"));

    // While downloads run the list is not reloaded under them; a page-0 read reloads with paging.
    h.topics.calls.clear();
    g_nDownloadingBoardId = 11;
    h.Send(Message(WM_BOARD_PAGE_READ, 11, 2));
    h.Send(Message(WM_BOARD_REFRESHED, 11, 0));
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 0);
    h.Send(Message(WM_BOARD_PAGE_READ, 11, 0));
    EXPECT_EQ(h.topics.Count("ReloadWithPaging"), 1);
    g_nDownloadingBoardId = 0;
    h.Send(Message(WM_BOARD_REFRESHED, 11, 0));
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 1);
    h.Send(Message(WM_BOARD_REFRESHED, 12, 0));
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 1) << "only the current board";
}

// While the current board's topics are pre-downloaded its list is not reloaded under them, but it
// stays usable: its busy mask comes down, and the reload put off is made once the last download
// has come back (never when nothing was put off, never for a board no longer shown).
TEST(Boards, AListReloadPutOffForDownloadsComesWhenTheLastIsBack)
{
    PreReadWorld w;
    FrameHarness& h = w.h;
    g_nCurrentBoardId = 12; // shown; its reader is not running, so nothing else reloads it
    auto queueDownloads = [&](int n) { w.QueueDownloads("b1-", "dl12", n); };

    queueDownloads(3);
    ASSERT_EQ(g_nDownloadingBoardId, 12);
    // The board's pages read meanwhile (the downloads report back only when the loop runs again).
    h.Send(Message(WM_BOARD_PAGE_READ, 12, 2));
    h.Send(Message(WM_BOARD_REFRESHED, 12, 0));
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 0);
    EXPECT_EQ(h.topics.Count("HideBusyMask"), 2) << "the list is left under its mask";
    ASSERT_TRUE(WaitFor([&] { return h.frame->nPendingDownloads == 0; }, kPageLoadMs));
    EXPECT_EQ(g_nDownloadingBoardId, 0);
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 1) << "nothing reloads the list after the downloads";
    EXPECT_EQ(h.topics.calls.back(), "ReloadCurrentList");

    // Downloads with no read meanwhile: the list is as it was, nothing to reload.
    queueDownloads(2);
    ASSERT_TRUE(WaitFor([&] { return h.frame->nPendingDownloads == 0; }, kPageLoadMs));
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 1);

    // Put off, then another list shown before the downloads are back: nothing reloads over it.
    queueDownloads(2);
    h.Send(Message(WM_BOARD_PAGE_READ, 12, 1));
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 1);
    auto summary = std::make_unique<TopicSummaryRequest>();
    summary->strCaption = "经典-收藏帖汇总";
    summary->vecBoards = {11, 12};
    h.Send(Message::With(WM_SHOW_TOPIC_SUMMARY, std::move(summary)));
    ASSERT_TRUE(WaitFor([&] { return h.frame->nPendingDownloads == 0; }, kPageLoadMs));
    EXPECT_EQ(h.topics.Count("ReloadCurrentList"), 1);
}

TEST(Boards, NoticesOfTheReadersAndTheForumManagement)
{
    FrameHarness h;
    CReportInterface counter;
    SetReportInterface(&counter);
    FrameSiteConfig sites;
    sites.vecNeedLoginPages = {{"http://need.example/forum", "about:blank#register"}};
    SetFrameSites(sites);
    g_nCurrentBoardId = 9;
    struct Row
    {
        const char* forum;
        intptr_t board;
        int tabs;
        int reloads;
    };
    for (const Row& row : {Row{"http://need.example/forum", 9, 1, 1}, Row{"http://other.example/", 0, 1, 1},
                           Row{"http://need.example/forum", 0, 2, 1}}) {
        // Each notice is the first since its board was shown.
        h.Send(Message::With(WM_SHOW_BOARD, std::make_unique<std::string>("B"), 0, 9));
        BoxRecorder boxes;
        auto notice = std::make_unique<BoardNeedLogin>(BoardNeedLogin{row.forum, kNeedLoginText, kBoardNoticeCaption});
        h.Send(Message::With(WM_BOARD_NEED_LOGIN, std::move(notice), 0, row.board));
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QString::fromUtf8(kNeedLoginText)});
        EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("Palaverhall友情提示"));
        EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), row.tabs) << row.forum;
        EXPECT_EQ(h.topics.Count("ReloadCurrentList"), row.reloads) << "only for the current board";
    }
    EXPECT_EQ(h.TabUrl(0), QStringLiteral("about:blank#register"));
    {
        // A later fetch of the same reader still without the login (lParam 0) tells nothing new.
        BoxRecorder boxes;
        auto notice = std::make_unique<BoardNeedLogin>(
            BoardNeedLogin{"http://need.example/forum", kNeedLoginText, kBoardNoticeCaption});
        h.Send(Message::With(WM_BOARD_NEED_LOGIN, std::move(notice), 0, 0));
        EXPECT_TRUE(boxes.Texts().empty());
        EXPECT_EQ(h.frame->BrowserTabs()->GetPageCount(), 2);
    }

    h.Send(Message(WM_START_PREREAD));
    ASSERT_EQ(h.forum.managerMessages.size(), 1u);
    EXPECT_EQ(h.forum.managerMessages[0].id, WM_START_PREREAD);
    EXPECT_EQ(counter.ModuleCount(4), 1);

    h.forum.logins = {{"经典论坛", "about:blank#classic"}, {"VorlanZenda/VIP论坛", "about:blank#vip"}};
    h.Send(Message(WM_SITES_RELOADED));
    EXPECT_EQ(h.frame->SiteLogins(), (std::vector<std::pair<std::string, std::string>>{
                                         {"经典论坛", "about:blank#classic"}, {"VorlanZenda/VIP论坛", "about:blank#vip"}}));
    h.frame->OnCommand(int(ID_CMD_SITE_LOGIN_FIRST) + 1);
    EXPECT_EQ(h.TabUrl(h.frame->BrowserTabs()->GetActivePage()), QStringLiteral("about:blank#vip"));
    EXPECT_EQ(counter.ModuleCount(8), 1);

    // Closing the window writes a changed tree back.
    h.forum.bTreeChanged = true;
    EXPECT_TRUE(h.frame->close());
    EXPECT_EQ(h.forum.nSaved, 1);
    g_nCurrentBoardId = 0;
    SetFrameSites({});
    SetReportInterface(nullptr);
}

// ---- Editing the tree --------------------------------------------------------------------------

// Answers the board edit dialog with a name, an address (after the prefix) and the two boxes.
DialogDriver EditWith(std::string name, std::string address, bool folder = false, bool preload = false)
{
    return DialogDriver([=](QDialog& dialog) {
        auto& dlg = dynamic_cast<CBoardEditDlg&>(dialog);
        dlg.NameEdit()->setText(QString::fromStdString(name));
        if (dlg.FolderCheck()->isEnabled())
            dlg.FolderCheck()->setChecked(folder);
        dlg.PreloadCheck()->setChecked(preload);
        const QString prefix = dlg.AddressEdit()->text().left(dlg.AddressEdit()->text().indexOf(QLatin1String("/classic")));
        dlg.AddressEdit()->setText(address.rfind("http", 0) == 0 ? QString::fromStdString(address)
                                                                 : prefix + QString::fromStdString(address));
        dlg.OnOK();
        return dlg.result();
    });
}

BoardInfo ConfPayload(FrameHarness& h, size_t index, uint32_t expectedId)
{
    EXPECT_GT(h.confMessages.size(), index);
    if (h.confMessages.size() <= index)
        return {};
    EXPECT_EQ(h.confMessages[index].id, expectedId) << MessageName(expectedId);
    const BoardInfo* info = h.confMessages[index].Payload<BoardInfo>();
    return info ? *info : BoardInfo{};
}

TEST(NodeEditing, AddingBoardsAndGroupsToTheForumList)
{
    PreReadWorld w;
    FrameHarness& h = w.h;
    CReportInterface counter;
    SetReportInterface(&counter);
    const TreeNode classicNode = h.forum.SiteNodes()[0];
    const TreeNode group = h.forum.AddGroup(classicNode, "开发组", 50);
    g_nMaxBoardId = 100;

    struct Refusal
    {
        TreeNode selected;
        QString box;
    };
    for (const Refusal& row : {Refusal{0, QStringLiteral("请先选中一个论坛或者目录再添加。")},
                               Refusal{w.a, QStringLiteral("此节点下无法添加,请先选中一个论坛或者目录。")}}) {
        h.forum.selected[kForumList] = row.selected;
        BoxRecorder boxes;
        h.frame->OnCommand(31000);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{row.box});
    }
    EXPECT_EQ(counter.ModuleCount(11), 2) << "counted also when refused";

    // A board in a group: three-part cache name, registered, read, and told to the configuration.
    h.forum.selected[kForumList] = group;
    {
        auto driver = EditWith("新版", "/classic/forum-10.html");
        h.frame->OnCommand(31000);
        EXPECT_EQ(driver.nRun, 1);
    }
    const TreeNode added = h.forum.BoardNode(101);
    ASSERT_TRUE(added);
    EXPECT_EQ(h.forum.GetParent(added), group);
    EXPECT_EQ(h.forum.GetCaption(added), "新版");
    EXPECT_EQ(h.forum.GetAttribute(added, "value"), "/classic/forum-10.html");
    EXPECT_EQ(h.forum.GetAttribute(added, "preload"), "no");
    EXPECT_EQ(h.forum.GetAttribute(added, "title"), "双击,显示帖子列表");
    BoardThreadInfo* board = h.world.engine->FindBoardThread(101);
    ASSERT_TRUE(board);
    EXPECT_EQ(board->strCacheName, "经典_开发组_新版");
    EXPECT_EQ(board->strBoardUrl, "/classic/forum-10.html");
    EXPECT_EQ(board->hElement, added);
    EXPECT_EQ(board->pSite, w.classic);
    BoardInfo info = ConfPayload(h, 0, WM_BOARDCONF_ADD_BOARD);
    EXPECT_EQ(info, (BoardInfo{101, 2, "新版", "/classic/forum-10.html", 1, 0, 0, 1, 50}));
    EXPECT_TRUE(h.forum.bTreeChanged);
    ASSERT_TRUE(WaitFor([&] { return !h.world.forum.Log("/classic/forum-10.html").empty(); }, kPageLoadMs))
        << "its reader reads it";

    // Directly under the site: two-part cache name; the same address again is refused.
    h.forum.selected[kForumList] = classicNode;
    {
        auto driver = EditWith("直属", "/classic/forum-11.html");
        h.frame->OnCommand(31000);
    }
    ASSERT_TRUE(h.world.engine->FindBoardThread(102));
    EXPECT_EQ(h.world.engine->FindBoardThread(102)->strCacheName, "经典_直属");
    {
        auto driver = EditWith("重复", "/classic/forum-10.html");
        BoxRecorder boxes;
        h.frame->OnCommand(31000);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("新建版块失败\n该版块已经存在:开发组->新版")});
    }
    EXPECT_FALSE(h.world.engine->FindBoardThread(103));
    EXPECT_EQ(h.confMessages.size(), 2u) << "nothing told for a refused board";

    // A group.
    {
        auto driver = EditWith("", "", true);
        h.frame->OnCommand(31000);
    }
    const std::vector<TreeNode> children = h.forum.GetChildren(classicNode);
    const TreeNode newGroup = children.back();
    EXPECT_EQ(h.forum.GetAttribute(newGroup, "type"), "node");
    EXPECT_EQ(h.forum.GetCaption(newGroup), "新建目录");
    EXPECT_EQ(h.forum.GetAttribute(newGroup, "name"), "新建目录");
    EXPECT_EQ(h.forum.GetAttribute(newGroup, "boardid"), "104");
    info = ConfPayload(h, 2, WM_BOARDCONF_ADD_GROUP);
    EXPECT_EQ(info.board_id, 104);
    EXPECT_EQ(info.type, 1);

    // With pre-read chosen: the new board becomes the selection and its pre-read starts.
    h.forum.selected[kForumList] = classicNode;
    {
        auto driver = EditWith("预读版", "/classic/forum-12.html", false, true);
        h.frame->OnCommand(31000);
    }
    const TreeNode preloaded = h.forum.BoardNode(105);
    ASSERT_TRUE(preloaded);
    EXPECT_EQ(h.forum.selected[kForumList], preloaded);
    EXPECT_EQ(h.forum.GetAttribute(preloaded, "type"), "loading");
    EXPECT_EQ(PreReadJobs(105), 1);

    // In a group within a group, the site showing its login: named as the tree names it when it loads
    // (site without its login, first group, board), so the board keeps its cache folder on the next
    // start.
    h.forum.SetCaption(classicNode, "经典(登录者:张三)");
    const TreeNode inner = h.forum.AddGroup(group, "子组", 60);
    h.forum.selected[kForumList] = inner;
    {
        auto driver = EditWith("深层", "/classic/forum-13.html");
        h.frame->OnCommand(31000);
    }
    ASSERT_TRUE(h.world.engine->FindBoardThread(106));
    EXPECT_EQ(h.world.engine->FindBoardThread(106)->strCacheName, "经典_开发组_深层");
    SetReportInterface(nullptr);
}

TEST(NodeEditing, TheFirstBoardOfASiteWithoutBoardsConnectsItsListClient)
{
    FrameHarness h(true);
    ScriptClassicBoard(h.world.forum, "forum-7", "a", 4);
    ForumSiteInfo* classic = h.world.AddSite(1, false);
    ASSERT_FALSE(classic->pListClient);
    h.forum.selected[kForumList] = h.forum.AddSite(1, "经典", classic->forum_url);
    g_nMaxBoardId = 100;
    {
        auto driver = EditWith("编程", "/classic/forum-7.html");
        h.frame->OnCommand(31000);
        EXPECT_EQ(driver.nRun, 1);
    }
    EXPECT_EQ(classic->nBoardCount, 1);
    ASSERT_TRUE(classic->pListClient) << "made when the board is added";
    EXPECT_TRUE(classic->bConnected);
    EXPECT_EQ(h.world.engine->GetListClient(101), classic->pListClient.get());
    EXPECT_TRUE(WaitFor([&] { return !h.world.forum.Log("/classic/forum-7.html").empty(); }, kPageLoadMs))
        << "its reader reads the board";
}

TEST(NodeEditing, EditingAndDeletingInTheForumList)
{
    PreReadWorld w;
    FrameHarness& h = w.h;
    const TreeNode classicNode = h.forum.SiteNodes()[0];
    const TreeNode group = h.forum.AddGroup(classicNode, "开发组", 50);
    const TreeNode inGroup = h.forum.AddBoard(group, "组内", 15, "/classic/forum-15.html");
    h.world.AddBoard(w.classic, 15, "/classic/forum-15.html", "经典_开发组_组内", inGroup);
    ScriptClassicBoard(h.world.forum, "forum-70", "e", 2);

    {
        BoxRecorder boxes;
        h.forum.selected[kForumList] = 0;
        h.frame->OnCommand(31001);
        h.frame->OnCommand(31002);
        EXPECT_EQ(boxes.Texts(), (std::vector<QString>{QStringLiteral("请先选中一个节点再修改。"),
                                                       QStringLiteral("请先选中一个节点再删除。")}));
    }

    // A board's new name and address: the engine reads the new address at once.
    h.forum.selected[kForumList] = w.a;
    {
        auto driver = EditWith("编程新", "/classic/forum-70.html", false, false);
        h.frame->OnCommand(31001);
    }
    BoardThreadInfo* a = h.world.engine->FindBoardThread(11);
    EXPECT_EQ(a->strBoardUrl, "/classic/forum-70.html");
    EXPECT_EQ(a->strCacheName, "经典_编程新");
    EXPECT_EQ(h.forum.GetCaption(w.a), "编程新");
    EXPECT_EQ(h.forum.GetAttribute(w.a, "value"), "/classic/forum-70.html");
    EXPECT_EQ(h.forum.GetAttribute(w.a, "isloaded"), "no");
    EXPECT_EQ(ConfPayload(h, 0, WM_BOARDCONF_UPDATE_BOARD),
              (BoardInfo{11, 2, "编程新", "/classic/forum-70.html", 1, 0, 0, 0, 0}));
    ASSERT_TRUE(WaitFor([&] { return !h.world.forum.Log("/classic/forum-70.html").empty(); }, kPageLoadMs));

    // An address another board of the site has is refused; nothing changes.
    {
        auto driver = EditWith("冲突", "/classic/forum-8.html");
        BoxRecorder boxes;
        h.frame->OnCommand(31001);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("修改版块地址失败\n该版块已经存在:网络")});
    }
    EXPECT_EQ(h.forum.GetCaption(w.a), "编程新");
    EXPECT_EQ(h.confMessages.size(), 1u);

    // A group's new name.
    h.forum.selected[kForumList] = group;
    {
        auto driver = EditWith("开发", "");
        h.frame->OnCommand(31001);
    }
    EXPECT_EQ(h.forum.GetCaption(group), "开发");
    EXPECT_EQ(h.forum.GetAttribute(group, "name"), "开发");
    EXPECT_EQ(ConfPayload(h, 1, WM_BOARDCONF_RENAME), (BoardInfo{50, 1, "开发", "", 0, 0, 0, 0, 0}));

    // Deleting: cancel changes nothing; OK removes the board everywhere; a site cannot go.
    struct Row
    {
        const char* name;
        TreeNode node;
        QMessageBox::StandardButton answer;
        QString box;
        std::vector<int> boardsGone;
        uint32_t told;
        int shown;         // the board in the topic list
        bool shownCleared; // the list lets go of it
    };
    const size_t told = h.confMessages.size();
    for (const Row& row : {Row{"board, cancelled", w.b, QMessageBox::Cancel, QStringLiteral("您确定要删除该交流区吗？"), {}, 0, 12, false},
                           Row{"board", w.b, QMessageBox::Ok, QStringLiteral("您确定要删除该交流区吗？"), {12}, WM_BOARDCONF_SET_SELECTED, 11, false},
                           Row{"site", classicNode, QMessageBox::Ok, QStringLiteral("当前论坛不可删除,请到论坛配置中心修改。"), {}, 0, 11, false},
                           Row{"group of the shown board", group, QMessageBox::Ok,
                               QStringLiteral("您确定要删除该目录吗？\n删除时该目录所有交流区将一并删除．"), {15}, WM_BOARDCONF_DESELECT, 15, true}}) {
        SCOPED_TRACE(row.name);
        h.forum.selected[kForumList] = row.node;
        g_nCurrentBoardId = row.shown;
        g_strCurrentBoardName = "shown";
        h.frame->strCurrentCaption = "shown";
        h.topics.calls.clear();
        const size_t before = h.confMessages.size();
        BoxRecorder boxes(row.answer);
        h.frame->OnCommand(31002);
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text, row.box);
        EXPECT_EQ(h.topics.Count("ClearBoard"), row.shownCleared ? 1 : 0);
        EXPECT_EQ(g_nCurrentBoardId.load(), row.shownCleared ? 0 : row.shown);
        EXPECT_EQ(h.frame->strCurrentCaption, row.shownCleared ? "" : "shown");
        EXPECT_EQ(g_strCurrentBoardName, row.shownCleared ? "" : "shown");
        for (int id : row.boardsGone) {
            EXPECT_FALSE(h.world.engine->FindBoardThread(id)) << id;
            EXPECT_FALSE(h.forum.BoardNode(id)) << id;
        }
        EXPECT_EQ(h.forum.Contains(row.node), row.boardsGone.empty());
        EXPECT_EQ(h.confMessages.size(), before + (row.told ? 1 : 0));
        if (row.told) {
            const BoardInfo* info = h.confMessages.back().Payload<BoardInfo>();
            EXPECT_EQ(h.confMessages.back().id, row.told);
            EXPECT_EQ(info->board_id, row.told == WM_BOARDCONF_DESELECT ? 50 : 12);
            EXPECT_EQ(info->select_set, 0);
            EXPECT_EQ(h.forum.selected[kForumList], h.forum.SiteNodes()[0]) << "the first site is selected";
        }
    }
    EXPECT_GT(h.confMessages.size(), told);
    EXPECT_TRUE(w.classic->pListClient) << "the site's clients stay";

    // The last board of a site goes with its site.
    const size_t sites = h.forum.SiteNodes().size();
    h.forum.selected[kForumList] = w.c;
    BoxRecorder boxes(QMessageBox::Ok);
    h.frame->OnCommand(31002);
    EXPECT_EQ(h.forum.SiteNodes().size(), sites - 1);
    EXPECT_FALSE(h.world.engine->FindBoardThread(31));
}

TEST(NodeEditing, TheWebPageList)
{
    FrameHarness h;
    h.forum.nActiveList = kLinkList;
    const TreeNode folder = h.forum.AddLinkFolder(0, "常用");
    const TreeNode page = h.forum.AddLink(folder, "首页", "http://a.example/");

    h.forum.selected[kLinkList] = 0;
    {
        DialogDriver never([](QDialog&) { ADD_FAILURE() << "no dialog without a selection"; return 0; });
        h.frame->OnCommand(31000);
    }
    h.forum.selected[kLinkList] = page;
    {
        BoxRecorder boxes;
        h.frame->OnCommand(31000);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("此节点下无法添加,请先选中一个目录。")});
    }
    h.forum.selected[kLinkList] = folder;
    {
        DialogDriver driver([](QDialog& dialog) {
            auto& dlg = dynamic_cast<CBoardEditDlg&>(dialog);
            EXPECT_EQ(dlg.windowTitle(), QStringLiteral("新增"));
            dlg.NameEdit()->setText(QStringLiteral("新闻"));
            dlg.AddressEdit()->setText(QStringLiteral("news.example"));
            dlg.OnOK();
            return dlg.result();
        });
        h.frame->OnCommand(31000);
    }
    const TreeNode added = h.forum.GetChildren(folder).back();
    EXPECT_EQ(h.forum.GetCaption(added), "新闻");
    EXPECT_EQ(h.forum.GetAttribute(added, "value"), "news.example") << "any address, as typed";
    EXPECT_EQ(h.forum.GetAttribute(added, "title"), "双击,显示网页");

    h.forum.selected[kLinkList] = page;
    {
        DialogDriver driver([](QDialog& dialog) {
            auto& dlg = dynamic_cast<CBoardEditDlg&>(dialog);
            EXPECT_EQ(dlg.windowTitle(), QStringLiteral("修改"));
            EXPECT_EQ(dlg.AddressEdit()->text(), QStringLiteral("http://a.example/"));
            dlg.AddressEdit()->setText(QStringLiteral("http://b.example/"));
            dlg.OnOK();
            return dlg.result();
        });
        h.frame->OnCommand(31001);
    }
    EXPECT_EQ(h.forum.GetAttribute(page, "value"), "http://b.example/");

    struct Row
    {
        TreeNode node;
        QMessageBox::StandardButton answer;
        QString box;
        bool gone;
    };
    for (const Row& row : {Row{page, QMessageBox::Cancel, QStringLiteral("您确定要删除该网站吗？"), false},
                           Row{page, QMessageBox::Ok, QStringLiteral("您确定要删除该网站吗？"), true},
                           Row{folder, QMessageBox::Ok, QStringLiteral("您确定要删除该目录吗？\n删除时该目录下所有文件将一并删除．"), true}}) {
        h.forum.selected[kLinkList] = row.node;
        BoxRecorder boxes(row.answer);
        h.frame->OnCommand(31002);
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{row.box});
        EXPECT_EQ(h.forum.Contains(row.node), !row.gone);
        if (row.gone) {
            EXPECT_EQ(h.forum.selected[kLinkList], 0) << "nothing is selected afterwards";
        }
    }
    EXPECT_TRUE(h.forum.bTreeChanged);
}

} // namespace
} // namespace palaver
