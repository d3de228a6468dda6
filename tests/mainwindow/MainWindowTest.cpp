// The main window with its real views, driven on the pages' own elements against the demo's fake
// forums: a board double-clicked in the site tree shows its topics; a topic opened from its row gets
// one tab (also when opened again) and shows its pictures; its second page is captured into the
// topic's folder; a "reply" link opens the reply pane and a reply typed there reaches the forum; the
// pre-read flow over two boards of one site and one of another marks the tree's nodes; nodes are
// added, edited and deleted through the tree's menus; closing writes the changed tree.
//
// One world serves the tests (the browser engine, the databases and the views start once); each test
// brings what it needs (a shown board, an open topic, a page in front) when an earlier test has not,
// and a test that closes the window, changes the tree's sites or posts to the forum leaves the next
// test a new world.
#include "UiTestApp.h"

#include "MainWindowWorld.h"

#include "AboutDlg.h"
#include "AddQuickReplyDlg.h"
#include "BoardConfDlg.h"
#include "BoardDirectory.h"
#include "BoardEditDlg.h"
#include "BrowserView.h"
#include "Charset.h"
#include "ContentProcess.h"
#include "CookieSetting.h"
#include "CustomTabView.h"
#include "DemoBoards.h"
#include "DialogRunner.h"
#include "FileUtil.h"
#include "ForumTree.h"
#include "FrameHelpers.h"
#include "FrameViews.h"
#include "HTMLToolBar.h"
#include "LocalDatabase.h"
#include "Messages.h"
#include "PageRecords.h"
#include "PalaverScheme.h"
#include "PreRead.h"
#include "ViewHost.h"
#include "ProgramPaths.h"
#include "ReplySites.h"
#include "ReplyThread.h"
#include "MessageBoxes.h"
#include "Settings.h"
#include "TextUtil.h"
#include "TopicPageFiles.h"
#include "WebProfiles.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolBar>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include <filesystem>

namespace palaver {
namespace {

using test::CacheUrl;
using test::kSlowMs;
using test::MainWindowWorld;
using test::TestProfiles;
using test::WaitFor;

constexpr char kTopicWithPages[] = "/classic/thread-7-7.html";
const QString kTopicTitle = QStringLiteral("分享一点心得（7） - 编程开发 - 经典论坛");

bool FileExists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(w.frame) << "the window could not be made";
        w.boxes.clear();
        w.boxAnswer = QMessageBox::Ok;
    }
    // Every message box a test met is one it expected.
    void TearDown() override { EXPECT_EQ(w.boxes, expectedBoxes); }

    static void SetUpTestSuite() { s_world = new MainWindowWorld(); }
    static void TearDownTestSuite()
    {
        delete s_world;
        s_world = nullptr;
    }
    // The world, made anew when an earlier test closed its window or changed its tree's sites and
    // boards (the tests may run in any order).
    static MainWindowWorld& UsableWorld()
    {
        if (!s_world->frame || s_worldChanged) {
            delete s_world;
            s_world = new MainWindowWorld();
            s_worldChanged = false;
        }
        return *s_world;
    }
    // Said by a test that leaves the tree's sites and boards, or the fake forum, changed.
    static void WorldChanged() { s_worldChanged = true; }

    // A page of the user's opened in front; its index. A new page then gets a tab of its own, where
    // a lone blank tab would be reused.
    int UserPageInFront()
    {
        const QString page = QString::fromStdString(w.SiteUrl("/"));
        EXPECT_TRUE(w.frame->OpenUrlInTab(page, true));
        const int tab = w.frame->BrowserTabs()->GetActivePage();
        // Loaded: the address a tab shows is already the one it is on its way to.
        EXPECT_TRUE(WaitFor([&] {
            QWebEnginePage* shown = w.frame->BrowserAt(tab)->Page();
            return shown->history()->currentItem().url().toString() == page && !shown->isLoading();
        }, kSlowMs)) << "the user's page did not load: " << TabsText();
        return tab;
    }

    // The coding board in the topic list.
    void NeedBoard()
    {
        if (g_nCurrentBoardId.load() != w.coding || w.TopicRows().empty()) {
            ASSERT_TRUE(w.ShowBoard(w.coding));
        }
    }
    // The topic with two pages open in its tab; its index.
    int NeedTopic()
    {
        int tab = w.TabTitled(kTopicTitle);
        if (tab >= 0)
            return tab;
        NeedBoard();
        w.ClickTopicRow(kTopicWithPages);
        // Its title comes with the page's head: the page is whole once it has loaded.
        EXPECT_TRUE(WaitFor([&] {
            const int tab = w.TabTitled(kTopicTitle);
            return tab >= 0 && w.TabJs(tab, QStringLiteral("document.readyState")).toString() == QStringLiteral("complete");
        }, kSlowMs)) << TabsText();
        return w.TabTitled(kTopicTitle);
    }
    // The tabs as the user sees them, for failure messages.
    std::string TabsText() const
    {
        std::string text = "tabs:";
        for (int i = 0; i < w.TabCount(); ++i)
            text += "\n  " + w.frame->BrowserTabs()->GetPageTitle(i).toStdString() + " " + TabUrl(i).toStdString();
        return text;
    }
    // The tab that shows the topic with two pages, by its page record (a tab still loading has no
    // title yet); -1 when none does.
    int TopicTab() const
    {
        for (int i = 0; i < w.TabCount(); ++i)
            if (const TopicPageInfo* record = w.frame->PageRecords()->FindPageRecordByTab(i))
                if (record->strUrl == kTopicWithPages)
                    return i;
        return -1;
    }
    // True once every tab has loaded the page it was sent to: a page that finishes loading takes
    // the keyboard focus, which closes the menus of the views.
    bool TabsSettled() const
    {
        for (int i = 0; i < w.TabCount(); ++i) {
            QWebEnginePage* page = w.frame->BrowserAt(i)->Page();
            if (page->isLoading() || page->history()->currentItem().url() != page->url())
                return false;
        }
        return true;
    }

    // The tab's address, and its page's text.
    QString TabUrl(int tab) const { return w.frame->BrowserAt(tab)->Url().toString(); }
    QString TabText(int tab) const { return w.TabJs(tab, QStringLiteral("document.body ? document.body.textContent : ''")).toString(); }

    static MainWindowWorld* s_world;
    static bool s_worldChanged;
    MainWindowWorld& w = UsableWorld();
    std::vector<std::string> expectedBoxes;
};

MainWindowWorld* MainWindow::s_world = nullptr;
bool MainWindow::s_worldChanged = false;

TEST_F(MainWindow, ABoardDoubleClickedInTheTreeShowsItsTopics)
{
    ASSERT_TRUE(w.ShowBoard(w.coding));
    EXPECT_EQ(g_strCurrentBoardName, "Classic 经典论坛_电脑网络_编程开发");
    EXPECT_EQ(w.frame->strCurrentCaption, "Classic 经典论坛_电脑网络_编程开发");
    // The topic list became the navigation pane's second page, in front.
    ASSERT_EQ(w.frame->NavigationPane()->count(), 2);
    EXPECT_EQ(w.frame->NavigationPane()->currentWidget(), w.frame->TopicView());
    EXPECT_EQ(w.frame->NavigationPane()->tabText(1), QStringLiteral("Classic 经典论坛_电脑网络_编程开发"));
    EXPECT_TRUE(w.frame->IsCommandEnabled(32848)) << "the layout switch, once a board is shown";
    // The board's own topics, read from the fake forum by the board's reader.
    const std::vector<std::string> rows = w.TopicRows();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "/classic/thread-7-1.html"), rows.end());
    for (const std::string& url : rows)
        EXPECT_EQ(url.rfind("/classic/thread-7-", 0), 0u) << url << " is not a topic of the board";
    EXPECT_TRUE(w.Js(w.Topics(), QStringLiteral("document.getElementById('topic_list').textContent"))
                    .toString()
                    .contains(QStringLiteral("[置顶]老帖重温（1）")));
}

TEST_F(MainWindow, ATopicOpenedFromItsRowGetsOneTabAndShowsItsPictures)
{
    NeedBoard();
    if (TopicTab() >= 0)
        w.frame->CloseTab(TopicTab());
    UserPageInFront();
    const int before = w.TabCount();
    w.ClickTopicRow(kTopicWithPages);
    // The read work item fetched the page, wrote it from the site's template, and the tab shows it.
    ASSERT_TRUE(WaitFor([&] { return w.TabTitled(kTopicTitle) >= 0; }, kSlowMs));
    const int tab = w.TabTitled(kTopicTitle);
    EXPECT_EQ(w.TabCount(), before + 1);
    TopicPageInfo* record = w.frame->PageRecords()->FindPageRecordByTab(tab);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->strUrl, kTopicWithPages);
    EXPECT_EQ(record->strBoardCaption, "Classic 经典论坛_电脑网络_编程开发");
    EXPECT_EQ(g_pCurrentPage, record);
    // Its pictures are shown (downloaded into the cache or fetched by the page).
    EXPECT_TRUE(WaitFor(
        [&] {
            return w.TabJs(tab, QStringLiteral("(function(){var p=Array.from(document.images).filter("
                                               "i=>/lake\\.png|smile\\.gif/.test(i.src));"
                                               "return p.length>=2 && p.every(i=>i.complete && i.naturalWidth>0);})()"))
                .toBool();
        },
        kSlowMs));

    // Opened again from its row: the same tab, brought to the front.
    w.frame->ActivateTab(0);
    w.ClickTopicRow(kTopicWithPages);
    ASSERT_TRUE(WaitFor([&] { return w.frame->BrowserTabs()->GetActivePage() == tab; }, kSlowMs));
    test::Pump(300);
    EXPECT_EQ(w.TabCount(), before + 1);
    EXPECT_EQ(w.frame->PageRecords()->FindTabByLocalName(record->strLocalName), tab);
}


TEST_F(MainWindow, ATopicsSecondPageIsCapturedIntoItsFolderAndTheFirstComesBackFromThere)
{
    const int tab = NeedTopic();
    ASSERT_GE(tab, 0);
    w.frame->ActivateTab(tab);
    TopicPageInfo* record = w.frame->PageRecords()->FindPageRecordByTab(tab);
    ASSERT_NE(record, nullptr);
    const std::string first = record->strLocalName;
    // The page asked for its further pages: the site's rule found the link to page 2.
    ASSERT_TRUE(WaitFor([&] {
        return std::find(record->lstNextPages.begin(), record->lstNextPages.end(), "/classic/thread-7-7-2.html") !=
               record->lstNextPages.end();
    }, kSlowMs));
    const std::string second = LinkedPageLocalName(first, "/classic/thread-7-7-2.html");
    EXPECT_FALSE(FileExists(second));

    // The site wrote the link relative to its root: captured from the site into the topic's folder.
    w.TabJs(tab, QStringLiteral("document.querySelector('a[href=\"/classic/thread-7-7-2.html\"]').click()"));
    ASSERT_TRUE(WaitFor([&] { return TabUrl(tab) == CacheUrl(second) && TabText(tab).contains(QStringLiteral("8楼")); },
                        kSlowMs))
        << TabUrl(tab).toStdString();
    EXPECT_TRUE(FileExists(second));
    EXPECT_EQ(FolderOf(second), FolderOf(first));
    EXPECT_FALSE(TabText(tab).contains(QStringLiteral("4楼"))) << "the second page, not the first";
    EXPECT_EQ(record->strBookMark, "/classic/thread-7-7-2.html");
    EXPECT_EQ(w.forum.Log("/classic/thread-7-7-2.html").size(), 1u);

    // Its link back to page 1 shows the first page's file: nothing is fetched.
    const size_t firstFetches = w.forum.Log(kTopicWithPages).size();
    ASSERT_TRUE(WaitFor([&] {
        return w.TabJs(tab, QStringLiteral("!!document.querySelector('a[href=\"/classic/thread-7-7.html\"]')")).toBool();
    }, kSlowMs));
    w.TabJs(tab, QStringLiteral("document.querySelector('a[href=\"/classic/thread-7-7.html\"]').click()"));
    ASSERT_TRUE(WaitFor([&] { return TabUrl(tab) == CacheUrl(first) && TabText(tab).contains(QStringLiteral("4楼")); },
                        kSlowMs));
    EXPECT_EQ(w.forum.Log(kTopicWithPages).size(), firstFetches);
    EXPECT_EQ(w.TabCount(), w.frame->BrowserTabs()->GetPageCount());
}

TEST_F(MainWindow, ASitesFavouritesSummaryListsTheFavouriteTopicsOfItsBoards)
{
    NeedBoard();
    {
        Database data;
        ASSERT_TRUE(data.Open(w.dir / "data.db"));
        ASSERT_TRUE(data.ExecDML("UPDATE topic_cache SET CareFlag = 1 WHERE Url = ?;", {"/classic/thread-7-3.html"}));
    }
    w.NodeMenuItem(w.Forum().Tree().FindSite(1)->hNode, "bi3");
    ASSERT_TRUE(WaitFor([&] { return w.TopicRows() == std::vector<std::string>{"/classic/thread-7-3.html"}; }, kSlowMs));
    EXPECT_EQ(g_nCurrentBoardId.load(), 0);
    EXPECT_EQ(w.frame->strCurrentCaption, "Classic 经典论坛-收藏帖汇总");
    EXPECT_EQ(w.frame->NavigationPane()->tabText(1), QStringLiteral("Classic 经典论坛-收藏帖汇总"));
    EXPECT_EQ(w.frame->NavigationPane()->count(), 2) << "the same page, retitled";
    ASSERT_TRUE(w.ShowBoard(w.coding)) << "and back to the board";
}

TEST_F(MainWindow, PagesTheToolBarAndTheAboutBoxAskForOpenInNewTabs)
{
    // The tool bar's strip takes the rest of its row: its first text and button are shown whole
    // once the page is laid out at the strip's width. The strip shows its items in turn: held at
    // the first while the test looks.
    CHTMLToolBar* strip = w.frame->Views()->ToolBar();
    ASSERT_TRUE(WaitFor([&] { return strip->FirstIndex() >= 0; }, kSlowMs)) << "the strip never reported its items";
    struct RotationHeld
    {
        CHTMLToolBar& strip;
        ~RotationHeld() { strip.SetRotationPeriod(CHTMLToolBar::kRotationMs); }
    } held{*strip};
    strip->SetRotationPeriod(3600000);
    for (size_t turn = 0; turn < strip->ItemShow().size() && strip->CurrentIndex() != strip->FirstIndex(); ++turn)
        strip->OnTimer();
    ASSERT_EQ(strip->CurrentIndex(), strip->FirstIndex());
    ASSERT_TRUE(test::WaitForView(strip, kSlowMs)) << "the strip's page never showed its first item";
    ASSERT_TRUE(test::WaitForPageLayout(strip->Page(), kSlowMs)) << "the tool bar's page never took the strip's size";
    EXPECT_TRUE(w.Js(*w.frame->HtmlToolBar(),
                     QStringLiteral("(function(){var b=document.querySelector('#first button').getBoundingClientRect();"
                                    " return b.width > 0 && b.right <= window.innerWidth;})()"))
                    .toBool())
        << "tool bar strip " << w.frame->HtmlToolBar()->width() << " px wide in a window of " << w.frame->width() << ": "
        << w.Js(*w.frame->HtmlToolBar(),
                QStringLiteral("(function(){var b=document.querySelector('#first button').getBoundingClientRect();"
                               " var s=document.querySelector('#first span').getBoundingClientRect();"
                               " return 'text ' + s.left + '-' + s.right + ', button ' + b.left + '-' + b.right +"
                               " ', page ' + window.innerWidth + 'x' + window.innerHeight + ', fonts ' + document.fonts.status +"
                               " ', ' + document.readyState;})()"))
               .toString()
               .toStdString();
    struct Row
    {
        const char* what;
        std::function<void()> act;
        QString title;
        QString url;
    };
    const std::vector<Row> rows = {
        {"the tool bar's start page button",
         [&] {
             w.Js(*w.frame->HtmlToolBar(), QStringLiteral("document.querySelector('button[href]').click()"));
         },
         QStringLiteral("欢迎使用 Palaverhall"), QStringLiteral("palaver://resource/hello_Zenda.mht")},
        {"the about box's credits button",
         [&] {
             SetDialogRunner([](QDialog& dialog) {
                 dynamic_cast<CAboutDlg&>(dialog).OnButton(QStringLiteral("BTN_THIRDPARTY"), QString());
                 return dialog.result();
             });
             w.frame->OnCommand(57664);
             SetDialogRunner({});
         },
         QStringLiteral("第三方软件"), QStringLiteral("palaver://resource/credits.html")},
    };
    const int own = UserPageInFront();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int before = w.TabCount();
        row.act();
        ASSERT_TRUE(WaitFor([&] { return w.TabTitled(row.title) >= 0; }, kSlowMs));
        EXPECT_EQ(w.TabCount(), before + 1);
        EXPECT_EQ(TabUrl(w.TabTitled(row.title)), row.url);
        w.frame->CloseTab(w.TabTitled(row.title));
    }
    w.frame->CloseTab(own);
}

TEST_F(MainWindow, TheLoginMenuNamesEachSiteAndOpensItsLoginPage)
{
    // The sites of the tree with the login pages of the shipped configuration.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Classic 经典论坛", w.SiteUrl("/classic/login.php")},
        {"Modern 现代社区", w.SiteUrl("/modern/login")},
        {"Single 单页小站", w.SiteUrl("/single/login.asp")}};
    ASSERT_EQ(w.frame->SiteLogins(), expected);
    const int own = UserPageInFront();
    const int before = w.TabCount();
    w.frame->OnCommand(32978 + 1);
    ASSERT_EQ(w.TabCount(), before + 1);
    const int tab = w.TabCount() - 1;
    EXPECT_TRUE(WaitFor([&] { return TabUrl(tab) == QString::fromStdString(w.SiteUrl("/modern/login")); }, kSlowMs));
    w.frame->CloseTab(tab);
    w.frame->CloseTab(own);
}

TEST_F(MainWindow, EnterInTheTopicListRunsItsSearchButNotInItsPageNumberBox)
{
    NeedBoard();
    ASSERT_FALSE(w.Topics().SearchMode());
    auto enterOn = [&](const char* selector) {
        w.Js(w.Topics(), QStringLiteral("document.querySelector('%1').dispatchEvent(new KeyboardEvent('keydown',"
                                        "{key:'Enter',bubbles:true,cancelable:true}))")
                             .arg(QString::fromLatin1(selector)));
    };
    enterOn("#page_num");
    test::Pump(300);
    EXPECT_FALSE(w.Topics().SearchMode()) << "the page number box keeps its Enter";
    enterOn("#topic_list");
    EXPECT_TRUE(WaitFor([&] { return w.Topics().SearchMode(); }, kSlowMs));
    ASSERT_TRUE(w.ShowBoard(w.coding));
    EXPECT_TRUE(WaitFor([&] { return !w.Topics().SearchMode(); }, kSlowMs)) << "the board shown again";
}

TEST_F(MainWindow, ATemplateAddedFromTheReplyPanesMenuAppearsInThatMenu)
{
    // The pane's own "add" item asks the window, which runs the template dialog.
    int runs = 0;
    SetDialogRunner([&](QDialog& dialog) {
        ++runs;
        auto& dlg = dynamic_cast<CAddQuickReplyDlg&>(dialog);
        dlg.TextEdit()->setPlainText(QStringLiteral("感谢分享，收藏了"));
        dlg.done(QDialog::Accepted);
        return dlg.result();
    });
    ASSERT_TRUE(WaitFor([&] {
        return w.Js(w.Reply(), QStringLiteral("!!document.querySelector('#reply-list li[type=\"add\"]')")).toBool();
    }, kSlowMs));
    w.Js(w.Reply(), QStringLiteral("document.querySelector('#reply-list li[type=\"add\"]').click()"));
    ASSERT_TRUE(WaitFor([&] { return runs == 1; }, kSlowMs));
    SetDialogRunner({});
    // Stored, and the window had the pane rebuild its menu.
    EXPECT_TRUE(WaitFor([&] {
        return w.Js(w.Reply(), QStringLiteral("document.getElementById('reply-list').textContent"))
            .toString()
            .contains(QStringLiteral("感谢分享，收藏了"));
    }, kSlowMs));
    const std::vector<std::string> templates = Settings().GetReplyTemplates();
    EXPECT_NE(std::find(templates.begin(), templates.end(), "感谢分享，收藏了"), templates.end());
    Settings().SetReplyTemplates({});
}

TEST_F(MainWindow, CtrlRPutsTheCursorInTheReplyBoxAndTheKeyboardBackWhenItHidesIt)
{
    CMainFrame& f = *w.frame;
    if (f.bReplyPaneShown)
        f.OnCommand(32811);
    UserPageInFront();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
    ASSERT_TRUE(f.ActiveBrowser());
    f.ActiveBrowser()->setFocus();
    ASSERT_TRUE(WaitFor([&] { return f.ActiveBrowser()->isAncestorOf(QApplication::focusWidget()); }));
    // Real key presses where the keyboard is, as the user gives them.
    auto keys = [](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    keys(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return f.bReplyPaneShown && f.ReplyView()->isVisible(); }));
    ASSERT_TRUE(WaitFor([&] { return f.ReplyView()->isAncestorOf(QApplication::focusWidget()); }))
        << "the pane has the keyboard";
    ASSERT_TRUE(WaitFor([&] {
        return w.Js(w.Reply(), QStringLiteral("document.activeElement && document.activeElement.id")).toString() ==
               QStringLiteral("replyText");
    })) << "the cursor is in the text box";
    ASSERT_TRUE(QApplication::focusWidget());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed at once"));
    EXPECT_TRUE(WaitFor([&] { return w.Reply().ReplyText() == "typed at once"; }))
        << "the pane holds: " << w.Reply().ReplyText();
    // Tab goes on to the verification code field.
    keys(Qt::Key_Tab);
    EXPECT_TRUE(WaitFor([&] {
        return w.Js(w.Reply(), QStringLiteral("document.activeElement && document.activeElement.id")).toString() ==
               QStringLiteral("valicode");
    }));

    keys(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return !f.bReplyPaneShown; }));
    EXPECT_TRUE(WaitFor([&] { return f.ActiveBrowser()->isAncestorOf(QApplication::focusWidget()); }))
        << "the page in front has the keyboard again";
    w.Reply().SetReplyText("");
}

TEST_F(MainWindow, AtALowWindowTheBrowserTabsKeepHalfTheColumnBesideTheReplyPane)
{
    CMainFrame& f = *w.frame;
    if (f.bReplyPaneShown)
        f.OnCommand(32811);
    const QSize before = f.size();
    f.OnCommand(32811);
    EXPECT_TRUE(WaitFor([&] { return f.ReplyView()->isVisible() && f.ReplyView()->height() == 200; }))
        << "a tall window: the pane's own height, not " << f.ReplyView()->height();

    f.resize(600, 400);
    ASSERT_TRUE(WaitFor([&] { return f.size() == QSize(600, 400); }));
    QWidget* tabs = f.BrowserTabs();
    auto column = [&] { return tabs->height() + f.ReplyView()->height(); };
    ASSERT_TRUE(WaitFor([&] { return f.ReplyView()->height() <= column() / 2; }))
        << "tabs " << tabs->height() << ", reply pane " << f.ReplyView()->height();
    EXPECT_GE(tabs->height(), column() / 2);
    EXPECT_GT(f.ReplyView()->height(), 0);

    // Hidden and shown again in the low window: the same; the window tall again: the pane's height back.
    f.OnCommand(32811);
    f.OnCommand(32811);
    EXPECT_TRUE(WaitFor([&] { return f.ReplyView()->isVisible() && f.ReplyView()->height() <= column() / 2; }));
    f.resize(before);
    EXPECT_TRUE(WaitFor([&] { return f.ReplyView()->height() == 200; })) << f.ReplyView()->height();
    f.OnCommand(32811);
}

TEST_F(MainWindow, ABoardOfASiteThatNeedsALoginSaysSoOnceAndOpensTheLoginPage)
{
    const int own = UserPageInFront();
    const int before = w.TabCount();
    expectedBoxes = {"该版块需要一定权限才能访问，请您先登录"};
    w.MouseOnNode(w.BoardNode(w.movies), "dblclick");
    // The reader's first read and the one the window asks for both find the login missing.
    ASSERT_TRUE(WaitFor([&] { return w.TabCount() == before + 1; }, kSlowMs));
    EXPECT_TRUE(WaitFor([&] { return TabUrl(before) == QString::fromStdString(w.SiteUrl("/modern/login")); }, kSlowMs));
    EXPECT_TRUE(WaitFor([&] {
        return w.Js(w.Topics(), QStringLiteral("getComputedStyle(document.getElementById('layer_mask')).display"))
                   .toString() == QStringLiteral("none");
    }, kSlowMs)) << "the busy mask is taken down";
    test::Pump(500);
    EXPECT_EQ(w.TabCount(), before + 1) << "one login page";
    w.frame->CloseTab(before);
    w.frame->CloseTab(own);
    ASSERT_TRUE(w.ShowBoard(w.coding));
}

// What the forum view's page shows of the chosen boards, each time it changes.
QString MarkRecorder(const std::vector<int>& boards)
{
    QStringList ids;
    for (int id : boards)
        ids << QStringLiteral("'%1'").arg(id);
    return QStringLiteral(
    "(function(){ window.__marks = []; var ids = [%1];"
    " function snap(){ var s = ids.map(function(id){ var e = document.querySelector('#dd [type][boardid=\"'+id+'\"]');"
    "   return id + ':' + (e ? e.getAttribute('type') + '/' + (e.getAttribute('isloaded') || '') : 'none'); }).join(' ');"
    "   if (!window.__marks.length || window.__marks[window.__marks.length-1] !== s) window.__marks.push(s); }"
    " snap(); new MutationObserver(snap).observe(document.getElementById('dd'),"
    " {subtree: true, childList: true, attributes: true}); return true; })()").arg(ids.join(QLatin1Char(',')));
}

TEST_F(MainWindow, PreReadingTwoBoardsOfOneSiteAndOneOfAnotherMarksTheirNodesInTurn)
{
    WorldChanged();
    std::string domain;
    ASSERT_FALSE(CCookieSetting::GetInstance()->IsLoggedIn(w.SiteUrl("/modern"), domain))
        << "the movie board's site needs a login, which this test leaves out";
    // The first list page of each board answers slowly, so a board's mark is seen while it is read.
    for (const char* path : {"/classic/forum-7.html", "/classic/forum-8.html", "/single/board-5.asp"})
        ASSERT_TRUE(w.forum.Script("{\"routes\":[" + test::DemoRouteWith(path, "", "\"delay\": 1.0") + "]}"));
    ASSERT_TRUE(w.Js(w.Forum(), MarkRecorder({w.coding, w.network, w.movies, w.cooking})).toBool());

    // Pre-reading of every board switched on, as the options sheet does.
    Settings().SetAllPreload(true);
    w.frame->Sink()->Send(Message(WM_START_PREREAD));
    auto loaded = [&](int id) {
        const intptr_t node = w.BoardNode(id);
        return w.PageNodeAttr(node, "type") == "leaf" && w.PageNodeAttr(node, "isloaded") == "yes" &&
               w.PageNodeAttr(node, "title") == "双击,显示帖子列表";
    };
    ASSERT_TRUE(WaitFor([&] { return loaded(w.coding) && loaded(w.network) &&
                                     loaded(w.cooking); },
                        kSlowMs));
    Settings().SetAllPreload(false);

    std::vector<std::string> marks;
    for (const QString& mark : w.Js(w.Forum(), QStringLiteral("window.__marks.join('|')")).toString().split(QLatin1Char('|')))
        marks.push_back(mark.toStdString());
    auto loading = [](const std::string& mark, int id) {
        return (" " + mark).find(" " + std::to_string(id) + ":loading") != std::string::npos;
    };
    bool sitesTogether = false;
    bool codingBefore = false;
    for (const std::string& mark : marks) {
        EXPECT_FALSE(loading(mark, w.coding) && loading(mark, w.network))
            << "one board of a site at a time: " << mark;
        EXPECT_FALSE(loading(mark, w.movies)) << "a site without its login is skipped: " << mark;
        sitesTogether |= loading(mark, w.coding) && loading(mark, w.cooking);
        codingBefore |= loading(mark, w.coding) && !codingBefore &&
                        std::none_of(marks.begin(), marks.end(), [&](const std::string& m) {
                            return &m < &mark && loading(m, w.network);
                        });
    }
    std::string all;
    for (const std::string& mark : marks)
        all += "\n  " + mark;
    EXPECT_TRUE(sitesTogether) << "two sites are pre-read at once:" << all;
    EXPECT_TRUE(codingBefore) << "the site's boards in tree order";
    EXPECT_EQ(w.Forum().PreReadHandedOut(),
              (std::vector<int>{w.coding, w.movies, w.cooking, w.network}));
    {
        CScopedLock lock(g_csPreReadJobs);
        EXPECT_TRUE(g_lstPreReadJobs.empty()) << "every job finished";
    }
    // The unread topics of the boards' first pages were downloaded for offline reading.
    Database data;
    ASSERT_TRUE(data.Open(w.dir / "data.db"));
    Query q = data.ExecQuery("SELECT COUNT(*) AS n FROM topic_cache WHERE BoardID = ? AND LocalName <> '';",
                             {w.network});
    EXPECT_GT(q.GetIntField("n"), 0);
}

TEST_F(MainWindow, AReplyLinkOpensThePaneAndAReplyTypedThereReachesTheForum)
{
    // The answer page stays the topic's page to open, and the forum's script is changed.
    WorldChanged();
    const int tab = NeedTopic();
    ASSERT_GE(tab, 0);
    w.frame->ActivateTab(tab);
    TopicPageInfo* record = w.frame->PageRecords()->FindPageRecordByTab(tab);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(g_pCurrentPage, record);

    // A "reply" link of the page opens the pane instead of navigating.
    if (w.frame->bReplyPaneShown)
        w.frame->OnCommand(32811);
    const QString before = TabUrl(tab);
    w.TabJs(tab, QStringLiteral("var a=document.createElement('a'); a.id='r'; a.href='/classic/post.php?action=Reply&tid=7';"
                                " a.textContent='回复'; document.body.appendChild(a); a.click();"));
    ASSERT_TRUE(WaitFor([&] { return w.frame->bReplyPaneShown; }, kSlowMs));
    EXPECT_TRUE(w.Reply().isVisible());
    test::Pump(200);
    EXPECT_EQ(TabUrl(tab), before) << "the tab stayed on its page";

    // Logged in at the demo host (its login marks, and the page that says so).
    const std::string domain = w.forum.HostPort();
    ASSERT_TRUE(WriteFileAtomic(ProgramPaths::ConfigDir() / "Cookie.setting",
                                "usertag " + domain + " username\nlogin " + domain + " login\nsuccess " + domain +
                                    " welcome\nlogout " + domain + " logout\n",
                                0600, true));
    CCookieSetting::DestroyInstance();
    std::string d;
    CCookieSetting::GetInstance()->CheckLoginState(w.SiteUrl("/classic/welcome"), d);
    // The status bar names the login and, for the topic's site (found from its board through the
    // engine), whether replies go out by themselves.
    w.frame->UpdateStatusText();
    EXPECT_TRUE(w.frame->StatusText().contains(QStringLiteral("■浏览模式：脱机浏览  ■自动回复：关闭")))
        << w.frame->StatusText().toStdString();
    Settings().SetAutoReplyMap({{1, AutoReplyInfo{true, "顶"}}});
    EXPECT_TRUE(w.frame->StatusText().contains(QStringLiteral("■自动回复：开启")));
    Settings().SetAutoReplyMap({});
    ReplySiteTable sites;
    sites.strMainForum = record->strHost;
    SetReplySites(sites);
    // The forum's reply form (for the poster's one look at the topic) and its answer.
    ASSERT_TRUE(w.forum.Script(R"({"routes":[
        {"path":"/classic/thread-7-7.html","times":1,"content_type":"text/html; charset=gbk","encoding":"gbk",
         "body":"<html><body><form action=\"/classic/post.php\" method=\"post\"></form></body></html>"},
        {"path":"/classic/post.php","method":"POST","status":302,"headers":[["Location","/classic/thread-7-7-2.html"]]}]})"));

    // Typed into the pane's own text box and sent with its own button.
    const QString text = QStringLiteral("学习了，谢谢分享 #1");
    w.Js(w.Reply(), QStringLiteral("var t=document.getElementById('replyText'); t.focus(); t.value=%1;"
                                   " t.dispatchEvent(new Event('input',{bubbles:true}));")
                        .arg(QStringLiteral("'") + text + QStringLiteral("'")));
    expectedBoxes = {"回复成功"};
    w.Js(w.Reply(), QStringLiteral("document.getElementById('reply').click()"));
    ASSERT_TRUE(WaitFor([&] { return !w.boxes.empty(); }, kSlowMs));
    const auto posts = w.forum.Log("/classic/post.php");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].strMethod, "POST");
    EXPECT_NE(GbkToUtf8(UrlDecode(posts[0].strBody)).find(text.toStdString()), std::string::npos) << posts[0].strBody;
    // The answer page, kept in the topic's folder, is shown in the topic's tab.
    EXPECT_EQ(w.frame->BrowserTabs()->GetActivePage(), tab);
    auto shownFile = [&] { return ResolvePalaverUrl(w.frame->BrowserAt(tab)->Url(), TestProfiles().Roots()); };
    ASSERT_TRUE(WaitFor([&] { return shownFile() && shownFile()->string() != record->strLocalName; }, kSlowMs));
    EXPECT_EQ(shownFile()->parent_path(), std::filesystem::weakly_canonical(record->strLocalName).parent_path());
    EXPECT_EQ(w.frame->PageRecords()->FindTabByLocalName(record->strLocalName), tab);

    SetReplySites({});
    CCookieSetting::GetInstance()->CheckLoginState(w.SiteUrl("/classic/logout"), d);
}


// Answers the board edit dialog: a name, an address (after the site's prefix the dialog shows) and
// its boxes; the number of dialogs run.
class EditDialog
{
public:
    EditDialog(std::string name, std::string address, bool folder = false)
    {
        SetDialogRunner([this, name, address, folder](QDialog& dialog) {
            ++nRun;
            auto& dlg = dynamic_cast<CBoardEditDlg&>(dialog);
            dlg.NameEdit()->setText(QString::fromStdString(name));
            if (dlg.FolderCheck()->isEnabled())
                dlg.FolderCheck()->setChecked(folder);
            const QString text = QString::fromStdString(address);
            dlg.AddressEdit()->setText(text.startsWith(QLatin1String("http"))
                                           ? text
                                           : dlg.AddressEdit()->text().section(QLatin1Char('/'), 0, 2) + text);
            dlg.OnOK();
            return dlg.result();
        });
    }
    ~EditDialog() { SetDialogRunner({}); }
    int nRun = 0;
};

// A board_inf column of a board, as the board-configuration thread wrote it ("<none>" without a row).
std::string BoardRow(MainWindowWorld& w, int boardId, const std::string& column)
{
    Database data;
    if (!data.Open(w.dir / "data.db"))
        return "<no database>";
    Query q = data.ExecQuery("SELECT " + column + " AS v FROM board_inf WHERE board_id = ?;", {boardId});
    return q.Ok() && !q.Eof() ? q.GetStringField("v") : std::string("<none>");
}

TEST_F(MainWindow, NodesAreAddedEditedAndDeletedThroughTheTreesMenus)
{
    WorldChanged();
    const intptr_t group = w.BoardNode(w.classicGroup);
    ASSERT_NE(group, 0);
    const int firstNew = g_nMaxBoardId.load() + 1;

    // A board added in a group: in the page, read by its own reader, written to board_inf.
    {
        EditDialog dialog("贴图", "/classic/forum-9.html");
        w.NodeMenuItem(group, "ogi1");
        ASSERT_TRUE(WaitFor([&] { return dialog.nRun == 1; }, kSlowMs));
    }
    const intptr_t added = w.BoardNode(firstNew);
    ASSERT_NE(added, 0);
    ASSERT_TRUE(WaitFor([&] { return w.PageNodeAttr(added, "value") == "/classic/forum-9.html"; }, kSlowMs));
    EXPECT_EQ(w.Js(w.Forum(), QStringLiteral("document.querySelector('[data-node=\"%1\"]').textContent")
                                  .arg(static_cast<qint64>(added)))
                  .toString(),
              QStringLiteral("贴图"));
    BoardThreadInfo* board = w.Forum().Engine().FindBoardThread(firstNew);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->strCacheName, "Classic 经典论坛_电脑网络_贴图");
    EXPECT_EQ(board->hElement, added);
    auto siteBoards = [&] { return w.Forum().SiteBoards(1); };
    EXPECT_EQ(siteBoards(), (std::vector<int>{w.coding, w.network, firstNew})) << "pre-read with its site's boards";
    EXPECT_TRUE(WaitFor([&] { return !w.forum.Log("/classic/forum-9.html").empty(); }, kSlowMs)) << "its reader reads it";
    EXPECT_TRUE(WaitFor([&] { return BoardRow(w, firstNew, "name") == "贴图"; }, kSlowMs));
    EXPECT_EQ(BoardRow(w, firstNew, "group_id"), std::to_string(w.classicGroup));
    EXPECT_TRUE(w.Forum().bTreeChanged);

    // The same address again in the site: refused, with the board that has it.
    expectedBoxes = {"新建版块失败\n该版块已经存在:电脑网络->贴图"};
    {
        EditDialog dialog("又一个", "/classic/forum-9.html");
        w.NodeMenuItem(group, "ogi1");
        ASSERT_TRUE(WaitFor([&] { return w.boxes.size() == 1; }, kSlowMs));
    }
    EXPECT_EQ(w.BoardNode(firstNew + 1), 0);

    // Renamed from its own menu: the page, the engine's cache name and board_inf follow.
    {
        EditDialog dialog("贴图秀", "/classic/forum-9.html");
        w.NodeMenuItem(added, "i1");
        ASSERT_TRUE(WaitFor([&] { return dialog.nRun == 1; }, kSlowMs));
    }
    ASSERT_TRUE(WaitFor([&] {
        return w.Js(w.Forum(), QStringLiteral("document.querySelector('[data-node=\"%1\"]').textContent")
                                   .arg(static_cast<qint64>(added)))
                   .toString() == QStringLiteral("贴图秀");
    }, kSlowMs));
    EXPECT_EQ(w.Forum().Engine().FindBoardThread(firstNew)->strCacheName, "Classic 经典论坛_电脑网络_贴图秀");
    EXPECT_TRUE(WaitFor([&] { return BoardRow(w, firstNew, "name") == "贴图秀"; }, kSlowMs));

    // Deleted after the confirmation: gone from the page and the engine, no longer chosen.
    expectedBoxes.push_back("您确定要删除该交流区吗？");
    w.NodeMenuItem(added, "i2");
    ASSERT_TRUE(WaitFor([&] { return w.PageNodeAttr(added, "type") == "<none>"; }, kSlowMs));
    EXPECT_EQ(w.Forum().Engine().FindBoardThread(firstNew), nullptr);
    EXPECT_EQ(siteBoards(), (std::vector<int>{w.coding, w.network}));
    EXPECT_TRUE(WaitFor([&] { return BoardRow(w, firstNew, "select_set") == "0"; }, kSlowMs));

    // The only board of a site deleted: the site goes with it.
    const intptr_t single = w.Forum().Tree().FindSite(3)->hNode;
    expectedBoxes.push_back("您确定要删除该交流区吗？");
    w.NodeMenuItem(w.BoardNode(w.cooking), "i2");
    ASSERT_TRUE(WaitFor([&] { return w.PageNodeAttr(single, "type") == "<none>"; }, kSlowMs));
    EXPECT_EQ(w.Forum().Tree().FindSite(3), nullptr);
    EXPECT_EQ(w.Forum().Engine().FindBoardThread(w.cooking), nullptr);

    // The web-page list: a page added to its folder, then deleted.
    const intptr_t folder = w.Forum().Tree().Links().children.front()->hNode;
    const size_t pages = w.Forum().Tree().Links().children.front()->children.size();
    {
        EditDialog dialog("单页小站", w.SiteUrl("/single/"));
        w.NodeMenuItem(folder, "bmn1");
        ASSERT_TRUE(WaitFor([&] { return dialog.nRun == 1; }, kSlowMs));
    }
    const ForumNode& links = *w.Forum().Tree().Links().children.front();
    ASSERT_EQ(links.children.size(), pages + 1);
    const intptr_t link = links.children.back()->hNode;
    EXPECT_EQ(links.children.back()->AttrOr("value"), w.SiteUrl("/single/"));
    ASSERT_TRUE(WaitFor([&] { return w.PageNodeAttr(link, "value") == w.SiteUrl("/single/"); }, kSlowMs));
    expectedBoxes.push_back("您确定要删除该网站吗？");
    w.NodeMenuItem(link, "bml2");
    ASSERT_TRUE(WaitFor([&] { return w.PageNodeAttr(link, "type") == "<none>"; }, kSlowMs));
    EXPECT_EQ(w.Forum().Tree().Links().children.front()->children.size(), pages);
}

TEST_F(MainWindow, TheForumConfigurationsChoiceReachesTheSiteTree)
{
    WorldChanged();
    // The dialog as a user works it: the Single site, a board not in the tree yet checked, OK.
    int chosen = 0;
    SetDialogRunner([&](QDialog& dialog) {
        auto& dlg = dynamic_cast<CBoardConfDlg&>(dialog);
        dlg.show();
        EXPECT_TRUE(WaitFor([&] { return dlg.View()->IsReady(); }, kSlowMs));
        w.Js(*dlg.View(), QStringLiteral("document.querySelector('#site_links a[bbs_id=\"3\"]').click()"));
        EXPECT_TRUE(WaitFor([&] { return dlg.SiteTree(3) && !dlg.Busy(); }, kSlowMs));
        const BoardNode* board = dlg.SiteTree(3) ? dlg.SiteTree(3)->FindBoardByName("灌水乐园") : nullptr;
        EXPECT_NE(board, nullptr);
        if (board) {
            chosen = board->nBoardId;
            w.Js(*dlg.View(), QStringLiteral("document.querySelector('li.leaf[boardid=\"%1\"] .label').click()").arg(chosen));
            EXPECT_TRUE(WaitFor([&] { return !dlg.PendingChanges().empty(); }, kSlowMs));
        }
        w.Js(*dlg.View(), QStringLiteral("document.getElementById('WIN_OK').click()"));
        EXPECT_TRUE(WaitFor([&] { return !dlg.isVisible(); }, kSlowMs));
        return dlg.result();
    });
    w.frame->OnCommand(31003);
    SetDialogRunner({});
    ASSERT_NE(chosen, 0);

    // The board-configuration thread committed it and the forum-management thread put it in the tree.
    auto boardNode = [&] { return w.BoardNode(chosen); };
    ASSERT_TRUE(WaitFor([&] { return boardNode() != 0 && w.PageNodeAttr(boardNode(), "type") == "leaf"; }, kSlowMs));
    const ForumNode* node = w.Forum().FindNode(boardNode());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->strText, "灌水乐园");
    ASSERT_NE(CForumTree::SiteOf(const_cast<ForumNode*>(node)), nullptr);
    EXPECT_EQ(CForumTree::SiteOf(const_cast<ForumNode*>(node))->AttrOr("id"), "3");
    EXPECT_NE(w.Forum().Engine().FindBoardThread(chosen), nullptr) << "registered with the engine";
    EXPECT_EQ(BoardRow(w, chosen, "select_set"), "1");
    EXPECT_TRUE(w.Forum().bTreeChanged);
}

TEST_F(MainWindow, TheDemosFirstStartChoosesTheFirstBoardsOfEachSite)
{
    WorldChanged();
    CDemoBoardChooser chooser(w.frame->BoardConfQueue(), {1, 2, 3}, 2);
    ASSERT_TRUE(WaitFor([&] { return chooser.Committed(); }, kSlowMs));
    ASSERT_EQ(chooser.Chosen().size(), 3u);
    for (const auto& [site, boards] : chooser.Chosen()) {
        SCOPED_TRACE("site " + std::to_string(site));
        EXPECT_EQ(boards.size(), 2u);
        for (int id : boards) {
            ASSERT_TRUE(WaitFor([&] { return w.BoardNode(id) != 0 && w.PageNodeAttr(w.BoardNode(id), "type") == "leaf"; },
                                kSlowMs))
                << "board " << id;
            const ForumNode* node = w.Forum().FindNode(w.BoardNode(id));
            EXPECT_EQ(CForumTree::SiteOf(const_cast<ForumNode*>(node))->AttrOr("id"), std::to_string(site));
            EXPECT_NE(w.Forum().Engine().FindBoardThread(id), nullptr);
        }
    }
    // Classic's first two boards are the tree's own two: chosen before, they stay.
    EXPECT_EQ(chooser.Chosen().at(1), (std::vector<int>{w.coding, w.network}));
}

// The surface of a view's page that takes the user's mouse and keys.
QWidget* Surface(CViewHost& view)
{
    auto* web = view.findChild<QWebEngineView*>();
    return web ? web->focusProxy() : nullptr;
}

// An element's rectangle in a view's page (its pixels are the surface's); empty when there is none.
QRectF PageRect(const MainWindowWorld& w, CViewHost& view, const QString& element)
{
    const QStringList parts =
        w.Js(view, QStringLiteral("(function(){var e=%1; if(!e) return '';"
                                  " var r=e.getBoundingClientRect(); return [r.left,r.top,r.width,r.height].join(',');})()")
                       .arg(element))
            .toString()
            .split(QLatin1Char(','));
    if (parts.size() != 4)
        return {};
    return QRectF(parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble(), parts[3].toDouble());
}

// The size of a view's page as it shows it.
QSizeF PageSize(const MainWindowWorld& w, CViewHost& view)
{
    const QStringList size = w.Js(view, QStringLiteral("[document.documentElement.clientWidth, "
                                                       "document.documentElement.clientHeight].join(',')"))
                                 .toString()
                                 .split(QLatin1Char(','));
    return size.size() == 2 ? QSizeF(size[0].toDouble(), size[1].toDouble()) : QSizeF();
}

// What a view's page has at a point: the element's tag, id and class, and the row or node it is in.
QString PageHit(const MainWindowWorld& w, CViewHost& view, QPoint at)
{
    return w.Js(view, QStringLiteral("(function(){var e=document.elementFromPoint(%1,%2); if(!e) return '';"
                                     " var n=e.closest('[data-node],tr.body');"
                                     " return e.tagName+'#'+e.id+'.'+e.className+' in '+(n ? (n.getAttribute('data-node') ||"
                                     " n.cells[1].getAttribute('remote')) : '-');})()")
                           .arg(at.x())
                           .arg(at.y()))
        .toString();
}

// The menu the site tree's page shows ("" when none).
QString ShownTreeMenu(const MainWindowWorld& w)
{
    return w.Js(w.Forum(), QStringLiteral("(function(){var m=document.querySelector('menu.popup.shown');"
                                          " return m ? m.id : '';})()"))
        .toString();
}

TEST_F(MainWindow, MenusInTheThreeColumnLayoutStayInTheirViewAndCloseAsMenusDo)
{
    NeedBoard();
    ASSERT_TRUE(WaitFor([&] { return TabsSettled(); }, kSlowMs)) << TabsText();
    // The layout button, clicked: the tree and the topic list become two narrow columns.
    QWidget* layoutButton = nullptr;
    for (QToolBar* bar : w.frame->findChildren<QToolBar*>())
        if (bar->actions().contains(w.frame->Action(32848)))
            layoutButton = bar->widgetForAction(w.frame->Action(32848));
    ASSERT_TRUE(layoutButton);
    w.frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.frame.get()));
    QTest::mouseClick(layoutButton, Qt::LeftButton);
    ASSERT_EQ(w.frame->nLayoutMode, 1);
    ASSERT_TRUE(WaitFor([&] { return w.frame->SecondPane()->isVisible(); }));

    // A right click at the right end of a board's row: the board's menu opens to the pointer's
    // left, inside the view.
    QWidget* tree = Surface(w.Forum());
    ASSERT_TRUE(tree);
    QWidget* list = Surface(w.Topics());
    ASSERT_TRUE(list);
    // The pages have taken their columns' new widths.
    auto pageWidth = [&](CViewHost& view) { return w.Js(view, QStringLiteral("window.innerWidth")).toInt(); };
    ASSERT_TRUE(WaitFor([&] { return pageWidth(w.Forum()) == tree->width() && pageWidth(w.Topics()) == list->width(); }))
        << pageWidth(w.Forum()) << " " << tree->width();
    auto nodeExpr = [](intptr_t node) {
        return QStringLiteral("(function(){var e=document.querySelector('[data-node=\"%1\"]');"
                              " return e && (e.querySelector(':scope > caption') || e);})()")
            .arg(static_cast<qint64>(node));
    };
    auto rightClickAtEnd = [&](intptr_t hNode) {
        const QRectF row = PageRect(w, w.Forum(), nodeExpr(hNode));
        const QSizeF view = PageSize(w, w.Forum());
        const QPoint at(static_cast<int>(std::min(row.right(), view.width()) - 6), static_cast<int>(row.center().y()));
        const QString node = QStringLiteral(" in %1").arg(static_cast<qint64>(hNode));
        EXPECT_TRUE(WaitFor([&] { return PageHit(w, w.Forum(), at).endsWith(node); }, kSlowMs))
            << PageHit(w, w.Forum(), at).toStdString();
        QTest::mouseClick(tree, Qt::RightButton, {}, at);
        return at;
    };
    const intptr_t board = w.BoardNode(w.coding);
    const intptr_t group = w.BoardNode(w.classicGroup);
    ASSERT_TRUE(board && group);
    const QPoint at = rightClickAtEnd(board);
    ASSERT_TRUE(WaitFor([&] { return ShownTreeMenu(w) == QLatin1String("menu_board"); })) << ShownTreeMenu(w).toStdString();
    const QRectF menu = PageRect(w, w.Forum(), QStringLiteral("document.getElementById('menu_board')"));
    const QSizeF view = PageSize(w, w.Forum());
    EXPECT_GE(menu.left(), 0);
    EXPECT_LE(menu.right(), view.width() + 0.5) << "the menu is not cut at the view's edge";
    EXPECT_LE(menu.bottom(), view.height() + 0.5);
    EXPECT_LE(menu.right(), at.x() + 0.5) << "it opens to the pointer's other side";

    // Escape closes it.
    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return ShownTreeMenu(w).isEmpty(); }));

    // A right click on another node while a menu is open opens that node's menu.
    rightClickAtEnd(board);
    ASSERT_TRUE(WaitFor([&] { return ShownTreeMenu(w) == QLatin1String("menu_board"); }));
    rightClickAtEnd(group);
    EXPECT_TRUE(WaitFor([&] { return ShownTreeMenu(w) == QLatin1String("menu_group") && w.Forum().elSelectedNode == group; }))
        << "shown: " << ShownTreeMenu(w).toStdString();

    // A click elsewhere in the view closes it, and nothing is chosen.
    const QSizeF size = PageSize(w, w.Forum());
    QTest::mouseClick(tree, Qt::LeftButton, {}, QPoint(static_cast<int>(size.width()) / 2, static_cast<int>(size.height()) - 4));
    EXPECT_TRUE(WaitFor([&] { return ShownTreeMenu(w).isEmpty(); }));

    // The topic list's row menu, from its last row: inside the view, closed by Escape.
    // The lowest row wholly in sight, at its right end.
    const QString lastRow = QStringLiteral("(function(){var area=document.getElementById('list_area').getBoundingClientRect();"
                                           " var rows=Array.from(document.querySelectorAll('#topic_list tr.body'))"
                                           ".filter(function(r){return r.getBoundingClientRect().bottom<=area.bottom;});"
                                           " return rows.length ? rows[rows.length-1].cells[1] : null;})()");
    const QRectF row = PageRect(w, w.Topics(), lastRow);
    ASSERT_FALSE(row.isEmpty());
    const QSizeF listView = PageSize(w, w.Topics());
    const QPoint rowAt(static_cast<int>(std::min(row.right(), listView.width()) - 6), static_cast<int>(row.center().y()));
    // The row is there to be clicked once nothing (the list's busy mask) lies over it.
    ASSERT_TRUE(WaitFor([&] { return PageHit(w, w.Topics(), rowAt).startsWith(QLatin1String("TD#")); }, kSlowMs))
        << PageHit(w, w.Topics(), rowAt).toStdString();
    QTest::mouseClick(list, Qt::RightButton, {}, rowAt);
    const QString menuShown = QStringLiteral("document.getElementById('topic_menu').style.display !== 'none'");
    ASSERT_TRUE(WaitFor([&] { return w.Js(w.Topics(), menuShown).toBool(); }))
        << "at " << PageHit(w, w.Topics(), rowAt).toStdString();
    const QRectF rowMenu = PageRect(w, w.Topics(), QStringLiteral("document.getElementById('topic_menu')"));
    EXPECT_GE(rowMenu.left(), 0);
    EXPECT_GE(rowMenu.top(), 0);
    EXPECT_LE(rowMenu.right(), listView.width() + 0.5);
    EXPECT_LE(rowMenu.bottom(), listView.height() + 0.5);
    QTest::keyClick(list, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return !w.Js(w.Topics(), menuShown).toBool(); })) << "Escape closes the row's menu";

    // Back to two columns for the tests after this one.
    QTest::mouseClick(layoutButton, Qt::LeftButton);
    EXPECT_EQ(w.frame->nLayoutMode, 0);
}

TEST_F(MainWindow, ClosingWritesTheChangedTreeAndTakesTheViewsDown)
{
    NeedTopic();
    const bool bChanged = w.Forum().bTreeChanged;
    w.frame->close();
    ASSERT_TRUE(WaitFor([&] { return !w.frame->isVisible(); }, kSlowMs));
    // The tree file holds the tree as it is now, when it was changed.
    std::string error;
    const std::optional<CForumTree> saved = ParseForumTree(ReadFileBytes(w.TreeFile()).value_or(""), &error);
    ASSERT_TRUE(saved) << error;
    EXPECT_EQ(saved->FindSite(3) == nullptr, bChanged && w.Forum().Tree().FindSite(3) == nullptr);
    EXPECT_EQ(saved->Origin().children.size(), w.Forum().Tree().Origin().children.size());

    // The views go with the window: the site tree's end reached its forum-management thread once,
    // and the engine closed the databases.
    w.frame.reset();
    EXPECT_EQ(w.viewEnds.load(), 1);
    EXPECT_FALSE(CLocalDatabase::GetInstance()->pDataDB->IsOpen());
    EXPECT_EQ(g_pCurrentPage, nullptr);
}

} // namespace
} // namespace palaver
