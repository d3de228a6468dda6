// The site and board tree view against its real page, under a virtual display: creation from a
// fixture tree, double clicks and every pop-up menu item dispatched on the page's own elements,
// the tree saved and read back, logins, a board-directory commit through the real
// board-configuration thread, the scheduler restarted on request, and the end of the process after
// the view is gone.
#include "ForumViewWorld.h"

#include "BoardDirectory.h"
#include "FileUtil.h"
#include "Messages.h"
#include "PreRead.h"
#include "ReportInterface.h"
#include "ShutdownWatchdog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. RunChild copies the list into its own
// strings and edits that copy, so the test program's own environment stays as it was.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace palaver {
namespace {

using namespace test;

// The model and the engine are checked right after Load(), the page only after WaitShown(),
// because the page is rendered in another process and catches up later. The last part waits for
// messages from the pre-read scheduler, which runs beside the view.
TEST(ForumView, CreationResetsRunStateAndRegistersEveryBoardWithItsCacheName)
{
    ViewWorld world;
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(view->IsCreated());
    ASSERT_TRUE(WaitShown(*view));

    const ForumNode& site = *view->Tree().Origin().children[0];
    EXPECT_EQ(site.strText, "S") << "a login is not kept across runs";
    EXPECT_EQ(site.AttrOr("isLogin"), "false");
    // Type, title and "isloaded" are run state, not part of the user's tree. A board that came up
    // still marked as loading would use up its first double click just to become an idle leaf
    // again, as the double-click test shows for board 10.
    const ForumNode* loading = FindBoardNode(site, "11");
    ASSERT_NE(loading, nullptr);
    EXPECT_EQ(loading->Type(), "leaf");
    EXPECT_EQ(loading->AttrOr("title"), kBoardIdleTitle);
    EXPECT_EQ(loading->AttrOr("isloaded"), "no");
    EXPECT_EQ(FindBoardNode(site, "10")->AttrOr("isloaded"), "no");

    // What the engine must hold for each board after creation. Boards 11 and 12 both get the cache
    // name "S_G_B", so that name does not identify a board; records are looked up by id.
    struct Row
    {
        int id;
        const char* cacheName;
        bool preload;
    };
    for (Row row : {Row{10, "S_B", false}, Row{11, "S_G_B", true}, Row{12, "S_G_B", false}, Row{30, "Single_P", true}}) {
        const BoardThreadInfo* board = view->Engine().FindBoardThread(row.id);
        ASSERT_NE(board, nullptr) << row.id;
        EXPECT_EQ(board->strCacheName, row.cacheName) << row.id;
        EXPECT_EQ(board->bPreload, row.preload) << row.id;
        // The record points back to its tree node through the handle. The two must agree for as
        // long as the board lives, and the commit test checks this again after the node has been
        // replaced.
        EXPECT_EQ(board->hElement, Handle(*view, std::to_string(row.id))) << row.id;
        ASSERT_NE(board->pSite, nullptr);
        EXPECT_TRUE(board->pSite->bConnected) << "the engine was started";
    }
    EXPECT_EQ(view->Engine().FindBoardThread(10)->pSite->forum_url, world.SiteUrl(1));
    // The count covers the whole site at every depth: 10, 11, 12 and 13 make four, the same ids
    // that SiteBoards(1) lists below, although two of them sit inside groups.
    EXPECT_EQ(view->Engine().FindBoardThread(10)->pSite->nBoardCount, 4);
    EXPECT_EQ(view->SiteBoards(1), (std::vector<int>{10, 11, 12, 13}));
    // Both lists start with a selection, their first site and their first link folder. The menu
    // test builds on this when it counts how often the link selection changed.
    EXPECT_EQ(view->elSelectedNode, site.hNode);
    EXPECT_EQ(view->elSelectedLink, view->Tree().Links().children[0]->hNode);
    EXPECT_NE(view->ForumManagerQueue(), nullptr);

    // The page shows the model.
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.querySelectorAll('#dd #origin > options[type=\"root\"]').length")).toInt(), 2);
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.querySelector('#origin > options > caption').textContent")).toString(),
              QStringLiteral("S"));
    // Both attributes are joined in the page, so one script call brings back one string to
    // compare.
    EXPECT_EQ(RunJs(*view, QStringLiteral("[document.querySelector('[boardid=\"11\"]').getAttribute('type'),"
                                          " document.querySelector('[boardid=\"11\"]').getAttribute('isloaded')].join()"))
                  .toString(),
              QStringLiteral("leaf,no"));
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.querySelectorAll('#dd2 item[type=\"leaf\"]').length")).toInt(), 3);
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.getElementById('layer_mask').style.display")).toString(),
              QStringLiteral("none"));

    // The scheduler hands out the chosen boards, one per site.
    ASSERT_TRUE(world.sent.WaitFor(WM_PREREAD_BOARD, 2));
    // The board id travels in wParam. Only 11 and 30 are marked for pre-reading in the table above
    // and they belong to different sites, so both are handed out at once without either having to
    // finish.
    std::vector<intptr_t> handed;
    for (const auto& sent : world.sent.Of(WM_PREREAD_BOARD))
        handed.push_back(sent.wParam);
    EXPECT_EQ(handed, (std::vector<intptr_t>{11, 30}));

    view.reset();
    // The count is read without waiting, so the view's destructor may return only after this call
    // has been made.
    EXPECT_EQ(world.destroyedCalls.load(), 1) << "the view's end reaches the forum-management thread";
}

// A tree file that does not hold a whole tree is kept as it is and the shipped tree is shown in its
// place; one box names the file, the reason and what was done.
TEST(ForumView, ADamagedTreeFileIsKeptAndTheShippedTreeTakesItsPlace)
{
    // The box comes up inside Load(), so the answerer has to be in place before that call. It also
    // keeps the texts that are checked afterwards.
    ViewWorld world;
    BoxAnswerer boxes;
    const std::string damaged = "<html><body>damaged</body></html>";
    world.WriteTree(damaged);
    auto view = std::make_unique<CHtmlForumView>(test::TestProfiles().Views(), world.sink, world.Options());
    EXPECT_TRUE(view->Load());
    // An assertion rather than an expectation, because the next lines index the first text and
    // would read past the end of an empty list.
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_NE(boxes.texts[0].find(world.treeFile.string() + ".bad"), std::string::npos) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find("安装时的站点树"), std::string::npos) << boxes.texts[0];
    EXPECT_EQ(ReadFileBytes(world.treeFile.string() + ".bad").value_or(""), damaged);
    EXPECT_EQ(view->Tree().Origin().children.size(), 3u) << "the shipped tree's three sites";
    // Ending the view is a further chance for files to be written, so the kept copy is compared
    // once more after it.
    view.reset();
    EXPECT_EQ(ReadFileBytes(world.treeFile.string() + ".bad").value_or(""), damaged) << "never written over";
}

// A failed creation still lets Load() return true when the tree itself could be read. The view
// then shows and saves its tree but has no forum-management queue and no scheduler, and its end
// makes no destroyed call.
TEST(ForumView, CreationFailuresShowTheirBoxAndLeaveTheViewInert)
{
    struct Row
    {
        const char* name;
        // Runs before the view is built and spoils exactly one thing, either in the world's files
        // or in the options the view will get.
        std::function<void(ViewWorld&, ForumViewOptions&)> prepare;
        const char* box;
        QMessageBox::Icon icon;
        bool loaded;
    };
    // The configuration path is pointed at a file that does not exist while the tree file is left
    // alone. That is why "loaded" is true here although IsCreated() must be false.
    const std::vector<Row> rows = {
        {"configuration database unreadable",
         [](ViewWorld& world, ForumViewOptions& options) { options.engine.confDbPath = world.files.Path("absent.db"); },
         "访问配置数据库失败!", QMessageBox::Warning, true},
    };
    for (const Row& row : rows) {
        ViewWorld world;
        BoxAnswerer boxes;
        const std::string before = ReadFileBytes(world.treeFile).value_or("");
        ForumViewOptions options = world.Options();
        row.prepare(world, options);
        auto view = std::make_unique<CHtmlForumView>(test::TestProfiles().Views(), world.sink, std::move(options));
        const std::string tree = ReadFileBytes(world.treeFile).value_or("");
        EXPECT_EQ(view->Load(), row.loaded) << row.name;
        // Comparing the whole list also proves that there was just one box; a second message about
        // the same failure would break the equality.
        ASSERT_EQ(boxes.texts, std::vector<std::string>{row.box}) << row.name;
        EXPECT_EQ(boxes.captions[0], "Palaverhall");
        EXPECT_EQ(boxes.icons[0], row.icon) << row.name;
        EXPECT_FALSE(view->IsCreated()) << row.name;
        EXPECT_EQ(view->ForumManagerQueue(), nullptr) << row.name << ": no threads";
        EXPECT_FALSE(view->IsPreReadSchedulerRunning()) << row.name;
        // Saving depends on the tree having been read, not on the engine, so it gives the same
        // answer as Load().
        EXPECT_EQ(view->SaveForumView(), row.loaded) << row.name;
        if (!row.loaded) {
            EXPECT_EQ(ReadFileBytes(world.treeFile).value_or(""), tree) << "an unreadable tree is never written over";
        }
        if (row.loaded) {
            ASSERT_TRUE(WaitShown(*view));
            Dispatch(*view, NodeExpr(Handle(*view, "10")), "dblclick");
            // The page reports in order: once a later change is rendered, the double click was seen.
            view->SetNodeAttribute(Handle(*view, "10"), "title", "barrier");
            ASSERT_TRUE(WaitShown(*view));
            EXPECT_EQ(world.sent.CountOf(WM_SHOW_BOARD), 0u) << "the view does not react to its tree";
        }
        view.reset();
        // The forum-management thread was never started, so there is nobody to tell about the
        // view's end.
        EXPECT_EQ(world.destroyedCalls.load(), 0) << row.name;
    }
}

TEST(ForumView, DoubleClicksOnBoardsAndLinks)
{
    ViewWorld world;
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(WaitShown(*view));

    // Board 13 loses its record; 11 is pre-read right now.
    view->Engine().RemoveBoard(*view->Engine().FindBoardThread(13));
    // Board 10 is the one put into the loading state. Its title changes to say that a double click
    // stops the pre-reading, and the double click further down does just that.
    ASSERT_TRUE(view->SetBoardNodeLoading(Handle(*view, "10")));
    ASSERT_TRUE(WaitShown(*view));
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.querySelector('[boardid=\"10\"]').getAttribute('title')")).toString(),
              QStringLiteral("双击,停止预读"));

    // Nothing happens for these; each is followed by one that does, in page order.
    const ForumNode& single = *view->Tree().Origin().children[1];
    Dispatch(*view, NodeExpr(Handle(*view, "13")), "dblclick");                      // no record
    Dispatch(*view, NodeExpr(ChildByText(single, "没有编号")->hNode), "dblclick");      // no "boardid"
    Dispatch(*view, NodeExpr(ChildByText(single, "编号不是数字")->hNode), "dblclick");  // "x1"
    Dispatch(*view, NodeExpr(Handle(*view, "10")) + QStringLiteral(".parentNode.querySelector('options > caption')"),
             "dblclick"); // a group's caption
    Dispatch(*view, NodeExpr(Handle(*view, "10")), "dblclick"); // "loading": back to an idle leaf only
    Dispatch(*view, NodeExpr(Handle(*view, "11")), "dblclick");
    Dispatch(*view, NodeExpr(Handle(*view, "12")), "dblclick");
    Dispatch(*view, NodeExpr(Handle(*view, "30")), "dblclick");
    ASSERT_TRUE(world.sent.WaitFor(WM_SHOW_BOARD, 3));
    std::vector<std::pair<std::string, intptr_t>> shown;
    for (const auto& sent : world.sent.Of(WM_SHOW_BOARD))
        shown.emplace_back(sent.text, sent.lParam);
    // The exact list is what proves that the first five double clicks sent nothing. Events are
    // handled in page order, so a message from any of them would stand in front of board 11's.
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, intptr_t>>{{"S_G_B", 11}, {"S_H_B", 12}, {"Single_P", 30}}));
    EXPECT_EQ(view->strCaption, "Single_P");
    const ForumNode* wasLoading = view->FindNode(Handle(*view, "10"));
    EXPECT_EQ(wasLoading->Type(), "leaf");
    EXPECT_EQ(wasLoading->AttrOr("title"), kBoardIdleTitle);

    // The shown boards' readers run: board 11's list page is asked for.
    EXPECT_NE(view->Engine().FindBoardThread(11)->nThreadId.load(), 0u);
    EXPECT_TRUE(WaitFor([&] { return !world.forum.Log("/classic/forum-11.html").empty(); }));
    // This is looked at only after board 11's request has arrived. Board 10 was double-clicked
    // before board 11, so a page request for it would have had its chance by then.
    EXPECT_TRUE(world.forum.Log("/classic/forum-10.html").empty()) << "the loading board was not opened";

    // The web-site list: a bare host gets the scheme; a full address stays as it is.
    const ForumNode& folder = *view->Tree().Links().children[0];
    // Releasing the mouse anywhere in the link area makes it the active list, number 2. Menu
    // commands depend on this number, since the same command id serves both lists.
    Dispatch(*view, QStringLiteral("document.getElementById('dd2')"), "mouseup");
    for (const char* name : {"Bare", "Full", "Secure"})
        Dispatch(*view, NodeExpr(ChildByText(folder, name)->hNode), "dblclick");
    Dispatch(*view, NodeExpr(folder.hNode), "dblclick"); // a folder: nothing
    ASSERT_TRUE(world.sent.WaitFor(WM_OPEN_URL, 3));
    std::vector<std::string> opened;
    for (const auto& sent : world.sent.Of(WM_OPEN_URL))
        opened.push_back(sent.text);
    EXPECT_EQ(opened, (std::vector<std::string>{"http://www.example.org", "http://a.example/x", "https://b.example/"}));
    // No wait is needed: the mouse release was dispatched before the double clicks whose messages
    // have already arrived. The switch back to list 1 below has no later message to lean on, so it
    // is polled.
    EXPECT_EQ(view->nActiveList, 2);
    Dispatch(*view, NodeExpr(Handle(*view, "12")), "mouseup");
    EXPECT_TRUE(WaitFor([&] { return view->nActiveList == 1; }));
}

// Each row opens the menu of one element on the page, clicks one item and then waits for the sign
// that belongs to the row's effect. All rows share one view, so counts are compared with their
// value before the row, and the selection carries over from row to row.
TEST(ForumView, EveryMenuItemDoesWhatItsTableSays)
{
    ViewWorld world;
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(WaitShown(*view));
    CReportInterface counter;
    // The counter is a local object reached through a global pointer. The pointer is taken back at
    // the end of the test, while the counter still exists.
    SetReportInterface(&counter);
    // A logged-in site: its caption carries the login, its summaries' captions do not.
    view->SetSiteLoginState("/classic", true, "tester");
    ASSERT_EQ(view->Tree().Origin().children[0]->strText, "S(登录者:tester)");

    std::vector<std::pair<int, int>> commands; // id, nActiveList when asked
    // The active list is stored at the moment of the signal. Reading it later would show whatever
    // the following rows had made of it.
    QObject::connect(view.get(), &CHtmlForumView::command, [&](int id, int, QObject* source) {
        EXPECT_EQ(source, view.get());
        commands.emplace_back(id, view->nActiveList);
    });
    std::vector<qintptr> preReads;
    QObject::connect(view.get(), &CHtmlForumView::preReadCommand, [&](qintptr hNode) { preReads.push_back(hNode); });

    const ForumNode& site = *view->Tree().Origin().children[0];
    const ForumNode& single = *view->Tree().Origin().children[1];
    const ForumNode& group = *ChildByText(site, "G");
    const ForumNode& folder = *view->Tree().Links().children[0];
    // A site or group element encloses all of its boards, so the event is aimed at its caption,
    // the first child. From there it bubbles up through that node only, not through a board.
    const QString siteEl = NodeExpr(site.hNode) + QStringLiteral(".firstElementChild"); // its caption
    const QString singleEl = NodeExpr(single.hNode) + QStringLiteral(".firstElementChild");
    const QString groupEl = NodeExpr(group.hNode) + QStringLiteral(".firstElementChild");
    const QString boardEl = NodeExpr(Handle(*view, "10"));
    const QString nestedEl = NodeExpr(Handle(*view, "12"));
    const QString folderEl = NodeExpr(folder.hNode) + QStringLiteral(".firstElementChild");
    const QString linkEl = NodeExpr(ChildByText(folder, "Bare")->hNode);
    const QString linksArea = QStringLiteral("document.getElementById('dd2')");
    // The site's address carries its folder ("/classic"), the board's path is rooted.
    const std::string boardUrl = "http://127.0.0.1:" + std::to_string(world.forum.Port()) + "/classic/forum-10.html";
    const QString singleBoardEl = NodeExpr(Handle(*view, "30"));
    const std::string singleBoardUrl = "http://127.0.0.1:" + std::to_string(world.forum.Port()) + "/single/list.asp";

    // Names the evidence a row waits for. Nothing means that no outward effect is expected, though
    // the click may still be counted.
    enum Effect { Command, PreRead, OpenUrl, Clipboard, Summary, Nothing };
    // Only the fields that fit the effect are read; the others keep their defaults. A module of 0
    // means that no counting is checked for the row, not that none takes place.
    struct Row
    {
        const char* item;
        QString target;
        Effect effect;
        int command = 0;         // Command
        std::string text;        // OpenUrl, Clipboard, Summary caption
        std::vector<int> ids;    // Summary
        int module = 0;          // counted (0: none)
        int activeList = 1;
    };
    // The same command is reached from several menus: 31001 comes from a board, a group, a site, a
    // link folder and a link, and only the active list tells the last two apart. The login item on
    // "Single" is counted although it opens no address. The summaries of group "G" include board
    // 12, which lies in a nested group.
    const std::vector<Row> rows = {
        {"i1", boardEl, Command, 31001, {}, {}, 12},
        {"ogi2", groupEl, Command, 31001, {}, {}, 12},
        {"bi2", siteEl, Command, 31001, {}, {}, 12},
        {"i2", boardEl, Command, 31002, {}, {}, 13},
        {"ogi3", groupEl, Command, 31002, {}, {}, 13},
        {"ogi1", groupEl, Command, 31000, {}, {}, 0},
        {"bi1", siteEl, Command, 31000, {}, {}, 0},
        {"preloading", nestedEl, PreRead, 0, {}, {}, 0},
        {"i3", boardEl, OpenUrl, 0, boardUrl, {}, 0},
        {"i4", boardEl, Clipboard, 0, boardUrl, {}, 16},
        {"i3", singleBoardEl, OpenUrl, 0, singleBoardUrl, {}, 0},
        {"i4", singleBoardEl, Clipboard, 0, singleBoardUrl, {}, 16},
        {"bi_login", siteEl, OpenUrl, 0, world.SiteUrl(1) + "/login.php", {}, 8},
        {"bi_login", singleEl, Nothing, 0, {}, {}, 8},
        {"bi3", siteEl, Summary, 0, "S-收藏帖汇总", {10, 11, 12, 13}, 14},
        {"ogi4", groupEl, Summary, 0, "G-收藏帖汇总", {11, 12}, 14},
        {"bi4", singleEl, Summary, 0, "Single-关注帖汇总", {30}, 15},
        {"ogi5", groupEl, Summary, 0, "G-关注帖汇总", {11, 12}, 15},
        {"bmr1", linksArea, Command, 31000, {}, {}, 0, 2},
        {"bmn1", folderEl, Command, 31000, {}, {}, 0, 2},
        {"bmn2", folderEl, Command, 31001, {}, {}, 0, 2},
        {"bmn3", folderEl, Command, 31002, {}, {}, 0, 2},
        {"bml1", linkEl, Command, 31001, {}, {}, 0, 2},
        {"bml2", linkEl, Command, 31002, {}, {}, 0, 2},
    };
    // Cleared so that text left from before cannot satisfy the first clipboard row. The two
    // clipboard rows expect different addresses, so the second cannot pass on the first one's text
    // either.
    QGuiApplication::clipboard()->clear();
    for (const Row& row : rows) {
        // Names the menu item in every failure message of this pass, since all rows share the same
        // checking lines.
        SCOPED_TRACE(row.item);
        const size_t commandsBefore = commands.size();
        const size_t urlsBefore = world.sent.CountOf(WM_OPEN_URL);
        const size_t summariesBefore = world.sent.CountOf(WM_SHOW_TOPIC_SUMMARY);
        const int moduleBefore = row.module ? counter.ModuleCount(row.module) : 0;
        // The right button on the element, then the item of the menu it opened.
        const QVariant shown = RunJs(
            *view, QStringLiteral("(function(){ var el = %1; el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true,"
                                  " cancelable: true, button: 2, clientX: 30, clientY: 30}));"
                                  " var item = document.getElementById('%2');"
                                  " var shown = item.parentNode.classList.contains('shown'); item.click(); return shown; })()")
                       .arg(row.target, QString::fromLatin1(row.item)));
        EXPECT_TRUE(shown.toBool()) << "the element's menu holds the item";
        switch (row.effect) {
        case Command:
            ASSERT_TRUE(WaitFor([&] { return commands.size() > commandsBefore; }));
            EXPECT_EQ(commands.back(), std::make_pair(row.command, row.activeList));
            break;
        case PreRead:
            // It is enough that the list is not empty, because just one row has this effect. A
            // second such row would need a count taken beforehand, as the commands have.
            ASSERT_TRUE(WaitFor([&] { return !preReads.empty(); }));
            EXPECT_EQ(preReads.back(), Handle(*view, "12")) << "for the node the menu was opened on, now selected";
            EXPECT_EQ(view->elSelectedNode, Handle(*view, "12"));
            break;
        case OpenUrl:
            ASSERT_TRUE(world.sent.WaitFor(WM_OPEN_URL, urlsBefore + 1));
            EXPECT_EQ(world.sent.Of(WM_OPEN_URL).back().text, row.text);
            break;
        case Clipboard:
            ASSERT_TRUE(WaitFor([&] { return QGuiApplication::clipboard()->text() == QString::fromStdString(row.text); }));
            break;
        case Summary: {
            ASSERT_TRUE(world.sent.WaitFor(WM_SHOW_TOPIC_SUMMARY, summariesBefore + 1));
            const auto summary = world.sent.Of(WM_SHOW_TOPIC_SUMMARY).back().summary;
            ASSERT_TRUE(summary);
            EXPECT_EQ(summary->strCaption, row.text);
            // The ids come in tree order, with nested groups included: for the site 10, 11, 12,
            // 13, and for "G" 11 and 12.
            EXPECT_EQ(summary->vecBoards, row.ids);
            EXPECT_TRUE(view->vecSummaryBoards.empty()) << "emptied after the send";
            break;
        }
        case Nothing:
            break;
        }
        if (row.module) {
            // For the row without an effect this is the only sign that the click has been handled.
            // It has to come before the address count below, which would otherwise be compared too
            // early to mean anything.
            ASSERT_TRUE(WaitFor([&] { return counter.ModuleCount(row.module) == moduleBefore + 1; }))
                << "module " << row.module;
        }
        // Checked for every row, so an item that opens an address in addition to its own effect is
        // noticed too.
        EXPECT_EQ(world.sent.CountOf(WM_OPEN_URL), urlsBefore + (row.effect == OpenUrl ? 1 : 0));
    }
    // The folder is selected from creation on, so the folder rows change nothing. The first link
    // row moves the selection to "Bare" and the second finds it there already, which makes one
    // change in all.
    EXPECT_EQ(view->elSelectedLink, ChildByText(folder, "Bare")->hNode);
    EXPECT_EQ(counter.ModuleCount(17), 1) << "the web-site list's selection changed once (the folder was selected)";
    EXPECT_EQ(counter.ModuleCount(11), 0) << "adding is counted by the main window";
    // The counter is declared after the view and so is destroyed before it. Left registered, the
    // pointer would dangle while the view is still shutting down.
    SetReportInterface(nullptr);
}

// Names pass through two writers, the page's rendering and the tree file, and both must keep
// markup characters as plain text. The trees are compared as models, so the layout of the file is
// free to differ.
TEST(ForumView, TreeIsSavedFromTheModelAndLoadsBackIdenticalHostileNamesIncluded)
{
    ViewWorld world;
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(WaitShown(*view));
    // Holds a tag, both kinds of quotes and a ready-made "&amp;". The last one catches a missing
    // or doubled escaping step: it has to come back as those five characters and not as a single
    // "&".
    const std::string hostileName = "<img src=x onerror=\"document.title='owned'\">'&amp;";
    const intptr_t board = Handle(*view, "10");
    ASSERT_TRUE(view->SetNodeText(board, hostileName));
    // Begins with a quote and a bracket, which would end the attribute and the tag if the value
    // were written out unescaped.
    ASSERT_TRUE(view->SetNodeAttribute(board, "title", "\"><script>document.title='owned'</script>"));
    ASSERT_TRUE(view->SetNodeText(view->Tree().Origin().children[1]->hNode, "<b>粗</b> & </caption>"));
    // The node is built by a lambda called on the spot and handed over as a unique_ptr, so the
    // tree owns it from then on. A handle of 0 would mean that it was not added.
    const intptr_t link = view->AddNode(view->Tree().Links().children[0]->hNode, [] {
        auto node = std::make_unique<ForumNode>();
        node->attrs = {{"type", "leaf"}, {"value", "a\"b'c<d>"}};
        node->strText = "</option></widget>";
        return node;
    }());
    ASSERT_NE(link, 0);
    ASSERT_TRUE(WaitShown(*view));

    // The page shows them as text.
    EXPECT_EQ(RunJs(*view, NodeExpr(board) + QStringLiteral(".textContent")).toString(), QString::fromStdString(hostileName));
    // None of these elements belongs to the page's own lists. Any hit would mean that a name had
    // been parsed as markup instead of being shown.
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.querySelectorAll('#dd img, #dd script, #dd b, #dd2 widget').length")).toInt(), 0);
    EXPECT_NE(RunJs(*view, QStringLiteral("document.title")).toString(), QStringLiteral("owned"));

    ASSERT_TRUE(view->SaveForumView());
    auto saved = ParseForumTree(ReadFileBytes(world.treeFile).value());
    ASSERT_TRUE(saved);
    std::string why;
    EXPECT_TRUE(test::SameTree(view->Tree(), *saved, &why)) << why;

    // A new view reads the same tree.
    CForumTree before = std::move(*saved);
    view.reset();
    auto again = world.MakeView();
    ASSERT_TRUE(again->Load());
    EXPECT_TRUE(test::SameTree(again->Tree(), before, &why)) << why;
    ASSERT_TRUE(WaitShown(*again));
    EXPECT_EQ(RunJs(*again, NodeExpr(Handle(*again, "10")) + QStringLiteral(".getAttribute('title')")).toString(),
              QStringLiteral("\"><script>document.title='owned'</script>"));
}

TEST(ForumView, LoginMarksLoginMenuAndSiteLookup)
{
    ViewWorld world;
    // Site 3 is listed here by its address and has no login entry of its own. In the login list it
    // is covered by the shared maker entry, which leads to the registration page.
    world.logins.makerForums = {world.SiteUrl(3)};
    world.logins.strRegistrationPage = "http://maker.example/register";
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(WaitShown(*view));

    // The site is found by a part of its address, so "/classic" is enough and no handle or id is
    // needed.
    view->SetSiteLoginState("/classic", true, "bob");
    ASSERT_TRUE(WaitShown(*view));
    // For HTML elements attribute names are matched in lower case, so the model's "isLogin" is
    // read here as "islogin".
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.querySelector('#origin > options').getAttribute('islogin') + '|' +"
                                          " document.querySelector('#origin > options > caption').textContent"))
                  .toString(),
              QStringLiteral("true|S(登录者:bob)"));
    // The patch number grows with each change sent to the page, so an unchanged number shows that
    // the repeated login caused no rendering at all.
    const qint64 patches = view->LastPatchNumber();
    view->SetSiteLoginState("/classic", true, "bob");
    EXPECT_EQ(view->LastPatchNumber(), patches) << "the same user again changes nothing";

    const std::vector<SiteLoginEntry> expected = {{"S(登录者:bob)", world.SiteUrl(1) + "/login.php"},
                                                  {kMakerForumsEntryName, "http://maker.example/register"}};
    EXPECT_EQ(view->GetSiteLoginList(), expected);

    const auto found = view->FindSiteNodesByUrl("/single");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, view->Tree().Origin().children[1]->hNode);
    EXPECT_EQ(found[0].second, world.SiteUrl(3));
    // The host is part of both sites' addresses, so the lookup may return several nodes and
    // callers must not count on a single one.
    EXPECT_EQ(view->FindSiteNodesByUrl("127.0.0.1").size(), 2u);
}

// Files each row under its group id, which is the last field of BoardInfo, and keeps the given
// order within a group. Group 50 itself is filed under 0, the top level, while its boards 51 and
// 52 are filed under 50.
std::string SiteMarkup(const std::vector<BoardInfo>& rows)
{
    GroupBoards boards;
    for (const BoardInfo& row : rows)
        boards[row.group_id].push_back(row);
    return BuildSiteMarkup(boards);
}

// The commit passes through several threads: the configuration thread takes the markup, the
// forum-management thread gets the result through its queue, and the view is updated last. The
// test waits for the reload message before it touches the model, and polls for the file.
TEST(ForumView, BoardDirectoryCommitThroughTheConfigurationThreadReachesTheTree)
{
    ViewWorld world;
    // This board appears in no markup below. The highest id in the tree will be 55, so finding 60
    // on the tree's origin afterwards shows that the number was taken from the database.
    world.ExecData("INSERT INTO board_inf (board_id, type, name, bbs_id) VALUES (60, 2, 'last', 2);");
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(WaitShown(*view));
    // Kept as a pointer on purpose: the commit must update this very record, because a new one
    // with equal contents would leave other holders with a stale address.
    const BoardThreadInfo* kept = view->Engine().FindBoardThread(10);
    const intptr_t singleHandle = view->Tree().Origin().children[1]->hNode;
    // Selects the site that the commit is going to remove, so that the selection has to find a new
    // place.
    view->SelectNode(singleHandle);

    // Only changes are stored, so any number of renderings with the same state count once. The
    // initial false also makes sure that back() never meets an empty list.
    std::vector<bool> masks{false}; // the mask as the page rendered it, each change
    QObject::connect(view.get(), &CViewHost::viewEvent, [&](const QString& name, const QJsonObject& state) {
        const bool mask = state.value(QStringLiteral("mask")).toBool();
        if (name == QLatin1String("rendered") && masks.back() != mask)
            masks.push_back(mask);
    });

    CLocalDatabase* holder = CLocalDatabase::GetInstance();
    CBoardDirectory::Options options;
    // Plain pointers: the databases stay owned by the holder and have to outlive the configuration
    // thread.
    options.pDataDB = holder->pDataDB.get();
    options.pConfDB = holder->pConfDB.get();
    auto confThread = CBoardConfThread::Start(options, view->ForumManagerQueue());
    ASSERT_TRUE(confThread);

    // Site 1 keeps board 10, gets a new group with a new board; site 2 comes in; site 3 is left
    // with nothing chosen.
    auto siteOptions = std::make_unique<SiteOptions>();
    // One entry per site id. The fifth field of a row says whether the board is chosen, the sixth
    // whether it is pre-read, the eighth names the site. Boards 11, 12 and 13 are left out
    // altogether, while 52 is present but not chosen; both ways lead out of the tree.
    siteOptions->markup[1] = SiteMarkup({BoardInfo{10, 2, "B", "/classic/forum-10.html", 1, 1, 0, 1, 0},
                                         BoardInfo{50, 1, "新组", "", 1, 0, 0, 1, 0},
                                         BoardInfo{51, 2, "新版<块>", "/classic/forum-51.html", 1, 0, 0, 1, 50},
                                         BoardInfo{52, 2, "未选", "/classic/forum-52.html", 0, 0, 0, 1, 50}});
    siteOptions->markup[2] = SiteMarkup({BoardInfo{55, 2, "现代", "/modern/list?board=55", 1, 1, 0, 2, 0}});
    siteOptions->markup[3] = SiteMarkup({BoardInfo{30, 2, "P", "/single/list.asp", 0, 0, 0, 3, 0}});
    // The message takes ownership of the options, so siteOptions must not be used after this line.
    confThread->Post(Message::With(WM_BOARDCONF_COMMIT, std::move(siteOptions)));

    ASSERT_TRUE(world.sent.WaitFor(WM_SITES_RELOADED, 1));
    ASSERT_TRUE(WaitShown(*view));
    // The configuration thread is ended before the checks, so nothing can start another commit
    // while the model is being read.
    confThread.reset();

    // The model and the engine.
    const auto& sites = view->Tree().Origin().children;
    // Three sites were committed and two remain: site 3 is dropped because its only board is not
    // chosen, and site 2 takes its place after site 1.
    ASSERT_EQ(sites.size(), 2u);
    const ForumNode& classic = *sites[0];
    EXPECT_EQ(classic.strText, "S") << "a replaced site keeps its caption";
    ASSERT_EQ(classic.children.size(), 2u);
    EXPECT_EQ(classic.children[1]->strText, "新组");
    ASSERT_EQ(classic.children[1]->children.size(), 1u) << "the unchecked board was cleaned away";
    EXPECT_EQ(view->SiteBoards(1), (std::vector<int>{10, 51}));
    EXPECT_EQ(view->Engine().FindBoardThread(10), kept) << "a board known before keeps its record";
    // The site's nodes were replaced, so the record has to be given the handle of the new node.
    // With the old handle, later changes to the board would miss the tree.
    EXPECT_EQ(kept->hElement, Handle(*view, "10"));
    EXPECT_TRUE(kept->bPreload);
    ASSERT_NE(view->Engine().FindBoardThread(51), nullptr);
    // The cache name joins site, group and board names as they are, with the angle brackets
    // unescaped; escaping belongs to the page and the tree file only.
    EXPECT_EQ(view->Engine().FindBoardThread(51)->strCacheName, "S_新组_新版<块>");

    const ForumNode& modern = *sites[1];
    // The markup for site 2 carries only board rows, so the caption and the address must have come
    // from the stored site data.
    EXPECT_EQ(modern.strText, "Modern 现代社区");
    EXPECT_EQ(modern.AttrOr("value"), world.SiteUrl(2));
    EXPECT_EQ(modern.AttrOr("id"), "2");
    EXPECT_EQ(modern.AttrOr("isLogin"), "false");
    EXPECT_EQ(view->SiteBoards(2), std::vector<int>{55});
    const BoardThreadInfo* added = view->Engine().FindBoardThread(55);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->pSite->bbs_id, 2);
    EXPECT_EQ(added->pSite->page_num, 2) << "the new site's configuration was read";
    EXPECT_TRUE(added->pSite->bConnected);
    EXPECT_EQ(added->strCacheName, "Modern 现代社区_现代");

    EXPECT_TRUE(view->SiteBoards(3).empty());
    EXPECT_EQ(view->Tree().Origin().AttrOr("boardid"), "60");
    EXPECT_TRUE(view->bTreeChanged);
    EXPECT_EQ(view->elSelectedNode, sites[0]->hNode) << "the removed site's selection falls back to the first site";
    const std::vector<SiteLoginEntry> logins = view->GetSiteLoginList();
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].strName, "Modern 现代社区");

    // The page, and the mask it showed meanwhile.
    EXPECT_EQ(masks, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(RunJs(*view, QStringLiteral("Array.prototype.map.call(document.querySelectorAll('#origin > options > caption'),"
                                          " function (c) { return c.textContent; }).join('|')"))
                  .toString(),
              QStringLiteral("S|Modern 现代社区"));
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.getElementById('origin').getAttribute('boardid')")).toString(),
              QStringLiteral("60"));
    EXPECT_EQ(RunJs(*view, QStringLiteral("document.querySelector('[boardid=\"51\"]').textContent")).toString(),
              QStringLiteral("新版<块>"));

    // The file, written by the forum-management thread.
    std::string why;
    // Another thread writes the file, so it may still be old or unfinished. An unreadable file
    // counts as empty and simply leads to another try, and "why" keeps the last difference for the
    // failure message.
    EXPECT_TRUE(WaitFor([&] {
        auto saved = ParseForumTree(ReadFileBytes(world.treeFile).value_or(""));
        return saved && test::SameTree(view->Tree(), *saved, &why);
    })) << why;
}

// The scheduler has handed out one board per site and now waits for them to finish. A start
// request in that state must be dropped, or the same boards would be handed out twice.
TEST(ForumView, StartPreReadWhileASchedulerWaitsStartsNoSecondOne)
{
    ViewWorld world;
    world.ExecData("INSERT INTO topic_cache (BoardID, Url) VALUES (10, '/t-1.html');");
    auto view = world.MakeView();
    ASSERT_TRUE(view->Load());
    ASSERT_TRUE(world.sent.WaitFor(WM_PREREAD_BOARD, 2));
    ASSERT_TRUE(view->IsPreReadSchedulerRunning());

    view->PostToForumManager(Message(WM_START_PREREAD));
    // The forum-management thread serves its messages in order: once the bookmark is written, the
    // request before it has been served.
    BookmarkList bookmarks;
    // The first field finds the row inserted above and the second is the bookmark to store, so the
    // change can be seen from outside by reading that row.
    bookmarks.push_back(std::make_unique<BookmarkInfo>(BookmarkInfo{"/t-1.html", "/t-1-p2.html", ""}));
    view->PostToForumManager(Message::With(WM_FLUSH_TOPIC_UPDATES, std::make_unique<BookmarkList>(std::move(bookmarks))));
    // A connection of the test's own, so the polling reads what has really reached the database
    // and not the view's memory.
    auto data = test::ForumFiles::Open(world.files.dataPath);
    ASSERT_TRUE(WaitFor([&] {
        Query q = data->ExecQuery("SELECT BookMark FROM topic_cache WHERE Url = '/t-1.html';");
        return q.Ok() && !q.Eof() && q.GetStringField("BookMark") == "/t-1-p2.html";
    }));
    EXPECT_EQ(world.sent.CountOf(WM_PREREAD_BOARD), 2u);
    // The list belongs to the current pass. After the second start it again holds two ids and not
    // four, while the count of sent messages does grow to four.
    EXPECT_EQ(view->PreReadHandedOut(), (std::vector<int>{11, 30}));

    // The boards finish; no chosen board is left, so the scheduler ends; a new request starts a new pass.
    EXPECT_TRUE(view->PostToPreReadScheduler(Message(WM_PREREAD_NEXT, 11)));
    EXPECT_TRUE(view->PostToPreReadScheduler(Message(WM_PREREAD_NEXT, 30)));
    ASSERT_TRUE(WaitFor([&] { return !view->IsPreReadSchedulerRunning(); }));
    EXPECT_FALSE(view->PostToPreReadScheduler(Message(WM_PREREAD_NEXT, 11)));
    view->PostToForumManager(Message(WM_START_PREREAD));
    ASSERT_TRUE(world.sent.WaitFor(WM_PREREAD_BOARD, 4));
    EXPECT_EQ(view->PreReadHandedOut(), (std::vector<int>{11, 30}));
}

// ---------------------------------------------------------------------------------------------
// The end of the process: a child process makes a view, destroys it and then hangs in a worker's
// join (or ends at once), and the parent watches how it ends.

constexpr const char* kChildModeVariable = "PALAVER_FORUMVIEW_CHILD";

TEST(ForumViewChild, DestroysTheViewThenHangsOrEnds)
{
    const char* mode = std::getenv(kChildModeVariable);
    if (!mode)
        GTEST_SKIP() << "run by ForumView.ProcessEndsWithinTheGraceAfterTheViewIsGone";
    // The shipped tree on real files; no fake server, since this process may never clean up.
    test::ForumFiles files(1);
    ForumViewOptions options;
    options.resourceRoot = fs::path(PALAVER_STAGE_DIR) / "resource";
    options.treeFile = fs::path(files.home.Path()) / "resource" / "forum_view.htm";
    options.engine = files.EngineOptions();
    options.pSettings = files.settings.get();
    options.logins = SiteLoginTable{};
    options.updateCheck.reset();
    auto view = std::make_unique<CHtmlForumView>(test::TestProfiles().Views(), std::make_shared<RecordingSink>(),
                                                 std::move(options));
    // Leaves at once without any teardown if the view did not come up. The marker has not been
    // printed by then, so the parent reports the default code -1, which fails its checks.
    if (!view->Load() || !view->IsCreated() || !WaitShown(*view))
        std::_Exit(3);
    view.reset(); // the default end: the process watchdog is armed
    std::printf("DESTROYED\n");
    // Output into a pipe is buffered in blocks, so without the flush the marker would stay in this
    // process while it hangs, and the parent could not start its clock.
    std::fflush(stdout);
    if (std::string(mode) == "end")
        return; // the rest of the shutdown (the test program's own) finishes at once
    std::thread worker([] {
        for (;;)
            std::this_thread::sleep_for(1h);
    });
    worker.join(); // a worker that never ends
}

// The defaults stand for every run that could not be measured: no pipe, no child, no marker or no
// end before the deadline. The code -1 cannot be mistaken for an exit status.
struct ChildEnd
{
    int code = -1;
    std::chrono::milliseconds afterDestroyed{0};
};

// Starts this same test program again with only the child test selected, listens on its output for
// the marker and measures the time from there to the end of the process.
ChildEnd RunChild(const char* mode, const std::string& tmpDir)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    // The old entry has to go first. With two entries of the same name a lookup would normally
    // find the earlier one, and the child would write to the usual place.
    std::erase_if(env, [](const std::string& entry) { return entry.rfind("TMPDIR=", 0) == 0; });
    env.push_back(std::string(kChildModeVariable) + "=" + mode);
    env.push_back("TMPDIR=" + tmpDir); // whatever the child leaves behind goes with the parent's folder
    // These pointers lead into the strings of "env", so they are collected only once that list is
    // complete; adding an entry later could move the strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ForumViewChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent only reads. If it kept its own copy of the writing end open, the pipe would never
    // report its end.
    close(pipeFds[1]);
    ChildEnd end;
    if (spawned != 0) {
        close(pipeFds[0]);
        return end;
    }
    // Read until "DESTROYED", then wait for the end; never longer than the deadline.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string out;
    std::optional<std::chrono::steady_clock::time_point> destroyedAt;
    int status = 0;
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{pipeFds[0], POLLIN, 0};
        // The wait is short so that the end of the child is noticed within about 20 ms even when
        // it prints nothing. A read of zero bytes is ignored, since waitpid decides when the loop
        // is over.
        if (poll(&pfd, 1, 20) > 0) {
            char buffer[512];
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, static_cast<size_t>(n));
        }
        // The search runs over everything received so far, because the marker is surrounded by the
        // test program's own output and may arrive split over two reads.
        if (!destroyedAt && out.find("DESTROYED\n") != std::string::npos)
            destroyedAt = std::chrono::steady_clock::now();
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    const auto now = std::chrono::steady_clock::now();
    // A child that outlasts the deadline is killed and then waited for, so neither a running
    // process nor a zombie is left behind.
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(pipeFds[0]);
    if (!ended || !destroyedAt)
        return end;
    // A death by signal is reported as 128 plus its number, as shells do: signal 9 gives 137 and
    // so cannot pass for a normal exit with code 0.
    end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    end.afterDestroyed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *destroyedAt);
    return end;
}

TEST(ForumView, ProcessEndsWithinTheGraceAfterTheViewIsGone)
{
    // Outlives both runs, so whatever the children leave in their temporary folders is removed at
    // the end of this test.
    test::TempDir childFiles;
    const ChildEnd hung = RunChild("hang", childFiles.Path());
    EXPECT_EQ(hung.code, 0) << "a shutdown that hangs is ended with exit code 0";
    // Ended by the countdown soon after the grace, not by the test's deadline (a busy machine may
    // take a moment longer to end a process and to tell the parent).
    EXPECT_LE(hung.afterDestroyed, kShutdownGrace + 2500ms);
    // The lower bound is needed as well: a child that ended straight after the marker would also
    // have code 0 and meet the upper bound, without ever having been ended by the countdown.
    EXPECT_GE(hung.afterDestroyed, 4000ms) << "not before the grace has passed";

    // A shutdown that finishes first ends the normal way: the program's own teardown and exit,
    // with the countdown's thread still waiting, long before the grace is over.
    const ChildEnd finished = RunChild("end", childFiles.Path());
    EXPECT_EQ(finished.code, 0);
    // The margin of one second keeps this case apart from the hung one: an end this early can only
    // be the program's own.
    EXPECT_LT(finished.afterDestroyed, kShutdownGrace - 1000ms) << "before the countdown could have ended it";
}

} // namespace
} // namespace palaver
