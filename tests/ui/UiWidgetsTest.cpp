/*
 * Drives the program's Qt widgets and their helpers in one process and checks what they show, emit
 * and return. Tests that need browser profiles borrow the shared pair from TestProfiles(), build a
 * window or view on the stack, feed it synthetic keys, clicks or messages, and read the result
 * back. Layout, page loads and posted messages finish only while events run, so such results are
 * awaited with WaitFor before they are checked. The message box handler, the report counter, the
 * settings and the installed translator outlive a single test, so a test that changes one puts it
 * back or relies on the fixture's setup.
 */
#include "UiTestApp.h"

#include "BrowserView.h"
#include "CustomTabView.h"
#include "MainFrame.h"
#include "MessageBoxes.h"
#include "Messages.h"
#include "PalaverScheme.h"
#include "QtTranslations.h"
#include "ReportInterface.h"
#include "Settings.h"
#include "ViewHost.h"
#include "WebProfiles.h"

#include "FixtureServer.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolTip>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTranslator>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTabBar>
#include <QSplitter>
#include <QWebEngineView>
#include <QWebEnginePage>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::WaitFor;

// Answers every message box and remembers what it was asked.
struct BoxAnswerer
{
    // The handler captures this, so the object must stay alive and in place while it is installed.
    // The same answer is given to each request, whatever buttons that request offers.
    explicit BoxAnswerer(QMessageBox::StandardButton answer)
    {
        SetMessageBoxHandler([this, answer](const MessageBoxRequest& request) {
            asked.push_back(request);
            return answer;
        });
    }
    // Uninstalls the handler before asked is destroyed; a later box would otherwise write into a
    // dead vector. An earlier handler is not put back, so two answerers must not overlap: the
    // close test ends the first one's scope before it makes the second.
    ~BoxAnswerer() { SetMessageBoxHandler({}); }
    std::vector<MessageBoxRequest> asked;
};

// Binary mode keeps the bytes as given, with no newline conversion, and an existing file of that
// name is replaced.
void WriteFile(const fs::path& path, const std::string& text)
{
    // An ofstream creates the file but not its folders, so these must exist before it opens.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(TabTitles, ShortenedToTheLengthTheStripWidthAllows)
{
    struct Row
    {
        int width;
        int limit;
    };
    // The rows fit one character per 118 pixels with a floor of 3: 1180 / 118 = 10 and 472 / 118 =
    // 4, while 236 gives 2 and 100 gives 0, both raised to 3.
    for (Row row : {Row{354, 3}, Row{1180, 10}, Row{100, 3}, Row{236, 3}, Row{354 + 118, 4}})
        EXPECT_EQ(CCustomTabView::MaxTitleLengthFor(row.width), row.limit) << "width " << row.width;
    const QString longTitle = QStringLiteral("一二三四五六七八九十十一");
    // The limit counts the three dots too. Limit 3 leaves no room for a character of the title,
    // and limit 10 keeps the first 7 of these 12.
    EXPECT_EQ(CCustomTabView::ShortenTitle(longTitle, 3), QStringLiteral("..."));
    EXPECT_EQ(CCustomTabView::ShortenTitle(longTitle, 10), QStringLiteral("一二三四五六七..."));
    // The boundary: 10 characters at limit 10 stay whole, and 11 are the first to be cut, down to
    // 7 and the dots.
    EXPECT_EQ(CCustomTabView::ShortenTitle(QStringLiteral("abcdefghij"), 10), QStringLiteral("abcdefghij"));
    EXPECT_EQ(CCustomTabView::ShortenTitle(QStringLiteral("abcdefghijk"), 10), QStringLiteral("abcdefg..."));

    // The strip applies it when laid out: a strip of 1180 pixels shows 7 characters and "...".
    CCustomTabView view;
    view.AddPage(longTitle, 0, new QLabel(QStringLiteral("page")));
    // The tool bar takes its width from the same row as the strip, so it is added on top to leave
    // the strip the 1180 pixels of the table above.
    view.resize(1180 + view.ToolBar()->sizeHint().width(), 400);
    view.show();
    // The limit follows the layout, which runs from events after show(), so it is awaited rather
    // than read at once.
    ASSERT_TRUE(WaitFor([&] { return view.GetMaxTitleLength() == 10; }));
    EXPECT_EQ(view.GetShownTitle(0), QStringLiteral("一二三四五六七..."));
    // The full title is kept apart from the shown one, so shortening loses nothing and the
    // narrower layout below can start from the whole text again.
    EXPECT_EQ(view.GetPageTitle(0), longTitle);
    view.resize(354 + view.ToolBar()->sizeHint().width(), 400);
    ASSERT_TRUE(WaitFor([&] { return view.GetMaxTitleLength() == 3; }));
    EXPECT_EQ(view.GetShownTitle(0), QStringLiteral("..."));
}

TEST(TabView, KeyboardSwitchingWrapsAndClosingActivatesThePreviousTab)
{
    CCustomTabView view;
    view.resize(800, 400);
    view.show();
    // Hands the key straight to the view, so no widget needs the focus. Qt reports Shift+Tab as
    // Key_Backtab, not as Key_Tab with Shift, hence the two key codes. The result tells whether
    // the view consumed the key.
    auto ctrlTab = [&](bool back) {
        QKeyEvent event(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                        back ? Qt::ControlModifier | Qt::ShiftModifier : Qt::ControlModifier);
        return view.PreTranslateKey(&event);
    };
    EXPECT_FALSE(ctrlTab(false)) << "no tab: nothing to do";
    view.AddPage(QStringLiteral("one"), 0, new QLabel);
    EXPECT_TRUE(ctrlTab(false)) << "a single tab swallows the key";
    EXPECT_EQ(view.GetActivePage(), 0);
    view.AddPage(QStringLiteral("two"), 0, new QLabel);
    view.AddPage(QStringLiteral("three"), 0, new QLabel);
    // A page becomes active when it is added, so after three the last one, index 2, is in front
    // and the next Ctrl+Tab has to wrap.
    EXPECT_EQ(view.GetActivePage(), 2);
    EXPECT_TRUE(ctrlTab(false));
    EXPECT_EQ(view.GetActivePage(), 0) << "Ctrl+Tab on the last tab wraps to the first";
    EXPECT_TRUE(ctrlTab(true));
    EXPECT_EQ(view.GetActivePage(), 2) << "Ctrl+Shift+Tab on the first wraps to the last";
    // Switching must move the page widgets as well as the index: the active page is shown and the
    // one left behind is hidden.
    EXPECT_TRUE(view.GetPageView(2)->isVisible());
    EXPECT_FALSE(view.GetPageView(0)->isVisible());

    // Pages are one, two, three with two active. Removing index 1 activates index 0, and three
    // moves down from index 2 to 1.
    view.SetActivePage(1);
    view.RemovePage(1);
    EXPECT_EQ(view.GetActivePage(), 0) << "closing the active tab activates the one before it";
    EXPECT_EQ(view.GetPageTitle(1), QStringLiteral("three"));
    // Here three is active at index 1. Removing index 0 shifts it to 0, so the active index
    // changes although the page does not; the title check below tells this from a real switch.
    view.SetActivePage(1);
    view.RemovePage(0);
    EXPECT_EQ(view.GetActivePage(), 0) << "closing an earlier tab keeps the same page active";
    EXPECT_EQ(view.GetPageTitle(0), QStringLiteral("three"));
    EXPECT_TRUE(view.StripVisible());
    view.RemovePage(0);
    // With no page left the active index is -1, so callers must test for it before they use it as
    // an index.
    EXPECT_EQ(view.GetActivePage(), -1);
    EXPECT_FALSE(view.StripVisible()) << "removing the last tab hides the strip";
    EXPECT_FALSE(view.ToolBar()->isVisible());
    // Hiding the strip is not final: the next page brings back both the strip and its tool bar.
    view.AddPage(QStringLiteral("again"), 0, new QLabel);
    EXPECT_TRUE(view.StripVisible());
    EXPECT_TRUE(view.ToolBar()->isVisible());
}

TEST(TabView, MiddleClickClosesTheClickedTabAndDoubleClickTheActiveOne)
{
    CCustomTabView view;
    view.resize(800, 300);
    view.show();
    view.AddPage(QStringLiteral("first"), 0, new QLabel);
    view.AddPage(QStringLiteral("second"), 0, new QLabel);
    // Each entry is the command id and its second argument, which tells the two ways of closing
    // apart: 1 for the clicked tab, 0 for the active one.
    std::vector<std::pair<int, int>> commands;
    QObject::connect(&view, &CCustomTabView::command, [&](int id, int high, QObject*) { commands.emplace_back(id, high); });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // The page added last is active, so the first tab is an inactive one. Only then does a middle
    // click show that it names the tab under the pointer and not the active one.
    QPoint firstTab = view.TabBar()->tabRect(0).center();
    QTest::mouseClick(view.TabBar(), Qt::MiddleButton, {}, firstTab);
    QTest::mouseDClick(view.TabBar(), Qt::LeftButton, {}, firstTab);
    // A lower bound, as only the first and the last command are told apart below; the loop still
    // requires that whatever was emitted is the close command.
    ASSERT_GE(commands.size(), 2u);
    for (auto [id, high] : commands)
        EXPECT_EQ(id, int(ID_CMD_CLOSE_TAB));
    EXPECT_EQ(commands.front().second, 1) << "a middle click names the clicked (inactive) first tab";
    EXPECT_EQ(commands.back().second, 0) << "a double click closes the active tab";
}

TEST(TabView, OnlyTheLeftButtonsDoubleClickOnALeftPaneAsksToCloseItsPage)
{
    CLeftTabView pane;
    pane.resize(400, 300);
    pane.addTab(new QLabel(QStringLiteral("tree")), QStringLiteral("导航"));
    pane.addTab(new QLabel(QStringLiteral("topics")), QStringLiteral("帖子列表"));
    pane.setCurrentIndex(1);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The third element is the sender passed with the command, which lets a receiver tell one pane
    // from another.
    std::vector<std::tuple<int, int, QObject*>> commands;
    QObject::connect(&pane, &CLeftTabView::command,
                     [&](int id, int high, QObject* source) { commands.emplace_back(id, high, source); });
    const QPoint tab = pane.tabBar()->tabRect(1).center();
    // The wrong buttons go first, so the list must still be empty when the left button's turn
    // comes; a command found afterwards can come only from the left one.
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton})
        QTest::mouseDClick(pane.tabBar(), button, {}, tab);
    EXPECT_TRUE(commands.empty()) << "the right and the middle button do not close the page";
    QTest::mouseDClick(pane.tabBar(), Qt::LeftButton, {}, tab);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], std::make_tuple(int(ID_CMD_CLOSE_TOPIC_LIST_PAGE), 1, static_cast<QObject*>(&pane)));
}

TEST(QtTranslations, StandardButtonsSpeakTheProgramsLanguage)
{
    // The translator has to be installed before the box is made, so that its standard buttons take
    // the Chinese texts. The pointer is null when no translation could be installed, and the
    // message then names the folder Qt looks in.
    QTranslator* translator = InstallQtTranslations();
    ASSERT_TRUE(translator) << "Qt's Chinese translations in "
                            << QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
    QMessageBox box(QMessageBox::Information, QStringLiteral("Palaverhall"), QStringLiteral("是否确认退出Palaverhall"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel);
    // The ampersand marks the keyboard shortcut, so Yes and No keep Y and N as their keys in
    // Chinese too.
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("是(&Y)"));
    EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("否(&N)"));
    EXPECT_EQ(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    // The test takes the translator out of the application and deletes it, as it would otherwise
    // change the button texts in later tests of this process.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    // A box made after the removal, since the one above was built while the translator was
    // installed.
    QMessageBox english(QMessageBox::Information, QString(), QString(), QMessageBox::Yes);
    EXPECT_EQ(english.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes")) << "the test leaves Qt as it found it";
}

TEST(MessageBoxes, AreWideEnoughForTheirWholeCaptionInTheTitleBar)
{
    for (const auto& [caption, text] : {std::pair{"Palaverhall", "回复成功"}, std::pair{"Palaverhall友情提示", "OK"},
                                        std::pair{"Palaverhall", "是否确认退出Palaverhall"}}) {
        SCOPED_TRACE(caption);
        // The box is shown and not executed, so the test goes on while it is open. The unique_ptr
        // destroys it at the end of each round.
        std::unique_ptr<QMessageBox> box = MakeMessageBox(
            {nullptr, QString::fromUtf8(text), QString::fromUtf8(caption), QMessageBox::Information, QMessageBox::Ok});
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
        // The caption is measured in bold, which is the wider case for a title bar. 3 * 32 adds 96
        // pixels for what stands beside it.
        QFont bold = box->font();
        bold.setBold(true);
        // The caption, and beside it the title bar's icon and at least three buttons.
        EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(QString::fromUtf8(caption)) + 3 * 32);
        // The helper's own figure must hold for the real box too, so its layout may widen the box
        // but not make it narrower than the helper asks.
        EXPECT_GE(box->width(), MessageBoxWidthForCaption(QString::fromUtf8(caption)));
    }
}

// Gives each main window test the same start: the close confirmation on and, at the end, no
// message box handler left.
class MainFrameTest : public ::testing::Test
{
protected:
    // Settings are shared by the whole program, and some tests turn the confirmation off and leave
    // it so. Setting it here makes the tests independent of their order.
    void SetUp() override { Settings().SetCloseTips(true); }
    void TearDown() override { SetMessageBoxHandler({}); }
};

TEST_F(MainFrameTest, CloseConfirmationCancelKeepsEveryTabAndOkDropsThePageRecords)
{
    CMainFrame frame(test::TestProfiles());
    frame.show();
    // Three pages (a lone "about:blank" tab would be reused by the next page).
    for (const char* page : {"about:blank#1", "about:blank#2", "about:blank#3"})
        ASSERT_TRUE(frame.OpenUrlInTab(QString::fromLatin1(page), true));
    // Ties a record to the tab at index 1, with a bookmark that differs from its address by
    // "?page=4". That difference shows below which of the two is written.
    auto record = std::make_unique<TopicPageInfo>();
    record->nTabIndex = 1;
    record->strUrl = "/t1";
    record->strBookMark = "/t1?page=4";
    frame.PageRecords()->AddPageRecord(std::move(record));
    std::vector<BookmarkInfo> written;
    // Replaces the writer with one that keeps the list in memory, so the test sees what would be
    // saved and whether saving happened at all.
    frame.SetBookmarkWriter([&](const std::vector<BookmarkInfo>& list) { written = list; });

    {
        // The inner scope ends this answerer before the next one is installed; the other way round
        // its destructor would clear the new handler.
        BoxAnswerer answer(QMessageBox::Cancel);
        // close() returns false when the window refuses the close event, which is how a cancelled
        // confirmation shows.
        EXPECT_FALSE(frame.close());
        ASSERT_EQ(answer.asked.size(), 1u);
        EXPECT_EQ(answer.asked[0].text, QStringLiteral("是否确认退出Palaverhall"));
        EXPECT_EQ(answer.asked[0].caption, QStringLiteral("Palaverhall"));
        EXPECT_TRUE(answer.asked[0].buttons.testFlag(QMessageBox::Cancel));
    }
    // A refused close must have no partial effect: the tabs, the records, the unwritten bookmarks
    // and the running sink are checked one by one.
    EXPECT_TRUE(frame.isVisible());
    EXPECT_EQ(frame.BrowserTabs()->GetPageCount(), 3);
    EXPECT_EQ(frame.PageRecords()->Size(), 1u);
    EXPECT_TRUE(written.empty());
    EXPECT_FALSE(frame.Sink()->ShuttingDown());

    BoxAnswerer answer(QMessageBox::Ok);
    EXPECT_TRUE(frame.close());
    // The records are gone after the close, yet the bookmark below was written, so the list has to
    // be collected before the records are dropped.
    EXPECT_EQ(frame.PageRecords()->Size(), 0u);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].BookMark, "/t1?page=4");
    EXPECT_TRUE(frame.Sink()->ShuttingDown()) << "background senders give up once the window goes";
}

TEST_F(MainFrameTest, AQuitSignalClosesTheOpenConfirmationOrDialogAndEndsTheProgram)
{
    struct Row
    {
        const char* name;
        bool bDialog; // a dialog of the program's open rather than the quit confirmation
    };
    // No BoxAnswerer here: the first row needs the real confirmation open in its own nested event
    // loop, as an answered request would leave nothing to close.
    for (const Row& row : {Row{"the quit confirmation", false}, Row{"a dialog", true}}) {
        SCOPED_TRACE(row.name);
        CMainFrame frame(test::TestProfiles());
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        QString shown;
        // What the quit signal's handler runs, once the box or dialog is open.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Null until the box or dialog is open, so the timer simply tries again 10 ms later.
            // It fires inside the nested loop too, since that loop also serves timers.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            auto* box = qobject_cast<QMessageBox*>(modal);
            // The text is copied before the window is closed, as the modal widget may be gone
            // afterwards. A message box is known by its text, another dialog by its title.
            shown = box ? box->text() : modal->windowTitle();
            // Stopped first, so that events handled during the close cannot run this handler a
            // second time.
            poll.stop();
            frame.CloseWithoutAsking();
        });
        poll.start(10);
        // Run as the program runs: under the application's loop, which the window's end ends.
        bool closed = false;
        // Starts at -1, a value that is not QDialog::Rejected (0), so a dialog whose exec() never
        // returned is told from one that was rejected.
        int dialogResult = -1;
        // Queued with a zero delay, so it runs once exec() below has started. The modal loop is
        // then nested in the application's loop, and both must unwind for the test to go on.
        QTimer::singleShot(0, &frame, [&] {
            if (row.bDialog) {
                QDialog dialog(&frame);
                dialog.setWindowTitle(QStringLiteral("回复模板"));
                dialogResult = dialog.exec();
            } else {
                closed = frame.close();
            }
        });
        QTimer never; // a window that never ends
        never.setSingleShot(true);
        // The watchdog leaves with code 2 and the window's end with 1, so the exit code tells
        // which of them ended the loop. After 60 seconds the test fails instead of hanging.
        QObject::connect(&never, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        never.start(60000);
        EXPECT_EQ(QCoreApplication::exec(), 1) << "ended by the window's end";
        if (row.bDialog) {
            EXPECT_EQ(dialogResult, QDialog::Rejected);
            EXPECT_EQ(shown, QStringLiteral("回复模板"));
        } else {
            // closed is set only when frame.close() returns, so this also proves that the nested
            // loop of the confirmation ended.
            EXPECT_TRUE(closed) << "closed although the box was not answered";
            EXPECT_EQ(shown, QStringLiteral("是否确认退出Palaverhall"));
        }
        EXPECT_FALSE(frame.isVisible());
        EXPECT_TRUE(frame.Sink()->ShuttingDown()) << "the normal shutdown ran";
        EXPECT_FALSE(QApplication::activeModalWidget());
    }
}

TEST_F(MainFrameTest, NoConfirmationWhenTheSettingIsOff)
{
    Settings().SetCloseTips(false);
    CMainFrame frame(test::TestProfiles());
    frame.show();
    // The answer would be Cancel, which keeps the window open. A close that succeeds with nothing
    // asked therefore shows that the box was skipped, not answered.
    BoxAnswerer answer(QMessageBox::Cancel);
    EXPECT_TRUE(frame.close());
    EXPECT_TRUE(answer.asked.empty());
}

TEST_F(MainFrameTest, TabCommandsFollowTheTabsAndCtrlTabReachesTheStripFromAPage)
{
    CMainFrame frame(test::TestProfiles());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    // With no tab open these four commands have nothing to act on; the same four are checked again
    // as enabled once two pages exist.
    for (int id : {32773, 32852, 32776, 32783})
        EXPECT_FALSE(frame.IsCommandEnabled(id)) << id;
    EXPECT_TRUE(frame.IsCommandChecked(32810));
    EXPECT_FALSE(frame.IsCommandChecked(32811));
    EXPECT_FALSE(frame.IsCommandEnabled(32848));
    EXPECT_FALSE(frame.ReplyView()->isVisible());
    EXPECT_EQ(frame.ColumnSplitter()->sizes().value(0), 300);

    // Two pages, so that a tab switch can be seen and closing all of them differs from closing
    // one. The second is in front afterwards.
    ASSERT_TRUE(frame.OpenUrlInTab(QStringLiteral("about:blank#1"), true));
    ASSERT_TRUE(frame.OpenUrlInTab(QStringLiteral("about:blank#2"), true));
    for (int id : {32773, 32852, 32776, 32783})
        EXPECT_TRUE(frame.IsCommandEnabled(id)) << id;
    EXPECT_TRUE(frame.StatusText().contains(QStringLiteral("在线浏览")));
    EXPECT_FALSE(frame.StatusText().contains(QStringLiteral("自动回复")));

    // A real key press inside the active page goes through the window's filter to the strip.
    frame.activateWindow();
    // A web view passes its focus to an inner widget, and that one gets the real key events. A key
    // sent to the view itself would not take the path a user's key takes.
    QWidget* page = frame.ActiveBrowser()->WebView()->focusProxy();
    ASSERT_TRUE(page);
    // From the second of two tabs Ctrl+Tab wraps to index 0. A page that kept the key for its own
    // focus order would leave the index at 1.
    QTest::keyClick(page, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(frame.BrowserTabs()->GetActivePage(), 0);

    frame.OnCommand(32811);
    EXPECT_TRUE(frame.ReplyView()->isVisible());
    EXPECT_TRUE(frame.IsCommandChecked(32811));
    // The same id closes a tab when it comes from the tab strip, so the source argument decides
    // the target. The tab count of 2 below shows that no tab was closed by mistake.
    frame.OnCommand(32773, 0, frame.ReplyView()); // the reply pane's close button hides it
    EXPECT_FALSE(frame.ReplyView()->isVisible());
    EXPECT_EQ(frame.BrowserTabs()->GetPageCount(), 2);

    frame.OnCommand(32776);
    ASSERT_EQ(frame.BrowserTabs()->GetPageCount(), 1) << "closing all tabs leaves one blank tab";
    // The blank tab loads its page asynchronously, so its address is awaited; the tab count above
    // is already right when the command returns.
    ASSERT_TRUE(WaitFor([&] { return frame.ActiveBrowser()->Url() == QUrl(QStringLiteral("about:blank")); }));
    Settings().SetCloseTips(false);
}

// The menu of the menu bar that holds the action, opened by a click on its title.
QMenu* OpenMenuOf(CMainFrame& frame, QAction* action)
{
    for (QAction* title : frame.menuBar()->actions()) {
        // Only the menu's own items are searched, not those of submenus. A title without a menu is
        // passed over, and an action found nowhere gives null.
        QMenu* menu = title->menu();
        if (!menu || !menu->actions().contains(action))
            continue;
        // The click goes to the title's rectangle in the menu bar, as a user's would, so the menu
        // opens with its hover and status handling in place.
        QTest::mouseClick(frame.menuBar(), Qt::LeftButton, {}, frame.menuBar()->actionGeometry(title).center());
        // Null also when the menu does not appear before WaitFor's deadline, so callers check the
        // pointer before they use it.
        return WaitFor([&] { return menu->isVisible(); }) ? menu : nullptr;
    }
    return nullptr;
}

TEST_F(MainFrameTest, MenusAndButtonsLeaveTheStatusTextAsItIsAndButtonsShowTheirToolTips)
{
    Settings().SetCloseTips(false);
    CMainFrame frame(test::TestProfiles());
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(frame.OpenUrlInTab(QStringLiteral("about:blank#1"), true)); // the tab strip's buttons show
    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    // Brings the text up to date before it is taken as the reference; a refresh still due could
    // otherwise change it later and look like a menu's doing.
    frame.UpdateStatusText();
    auto* status = frame.statusBar()->findChild<QLabel*>();
    ASSERT_TRUE(status);
    const QString shown = status->text();
    ASSERT_TRUE(shown.startsWith(QStringLiteral("■当前论坛登录："))) << shown.toStdString();
    // Three checks, because a status prompt in Qt is a temporary message that hides the bar's
    // normal label without changing its text. Comparing the text alone would miss it.
    auto statusKept = [&] {
        return frame.statusBar()->currentMessage().isEmpty() && status->isVisible() && status->text() == shown;
    };

    // The pointer on each item that has a status text in the string table: no prompt replaces the
    // window's own text.
    QAction* tabList = nullptr; // the window menu's last item, which the tab view adds
    for (QAction* title : frame.menuBar()->actions())
        if (title->menu() && title->menu()->actions().contains(frame.Action(32773)))
            for (QAction* action : title->menu()->actions())
                if (action->text() == QStringLiteral("窗口(&W)..."))
                    tabList = action;
    // This item is looked up by its text within the menu that holds command 32773, while the
    // others are fetched by id. It must exist, or the loop below would test a null action.
    ASSERT_TRUE(tabList);
    for (QAction* action : {frame.Action(31003), frame.Action(57665), frame.Action(32810), frame.Action(32773),
                            frame.Action(32776), tabList, frame.Action(32838), frame.Action(57664)}) {
        ASSERT_TRUE(action);
        SCOPED_TRACE(action->text().toStdString());
        QMenu* menu = OpenMenuOf(frame, action);
        ASSERT_TRUE(menu) << "in a menu of the menu bar";
        // Onto the item from its left part: a move to where the pointer already is moves nothing.
        const QRect item = menu->actionGeometry(action);
        QTest::mouseMove(menu, QPoint(item.left() + 4, item.center().y()));
        QTest::mouseMove(menu, item.center());
        ASSERT_TRUE(WaitFor([&] { return menu->activeAction() == action; }, 5000)) << "the item is under the pointer";
        // Delivers whatever the hover has queued, so a prompt that arrives late is still seen by
        // the check.
        QApplication::processEvents();
        EXPECT_TRUE(statusKept()) << "shown: " << frame.statusBar()->currentMessage().toStdString();
        // The first Escape closes the menu, the second takes the menu bar out of its keyboard
        // mode, so the next round's click opens a menu from a clean start.
        QTest::keyClick(menu, Qt::Key_Escape);
        QTest::keyClick(frame.menuBar(), Qt::Key_Escape);
        ASSERT_TRUE(WaitFor([&] { return !menu->isVisible(); }));
        EXPECT_TRUE(statusKept()) << "after the menu closed";
    }
    // Chosen through a menu: the status text stays the window's own.
    QMenu* viewMenu = OpenMenuOf(frame, frame.Action(32810));
    ASSERT_TRUE(viewMenu);
    QTest::mouseClick(viewMenu, Qt::LeftButton, {}, viewMenu->actionGeometry(frame.Action(32810)).center());
    // The command is a toggle that was on at the start, so a change to unchecked proves that the
    // click really reached the item.
    ASSERT_TRUE(WaitFor([&] { return !frame.IsCommandChecked(32810); })) << "the navigation pane hidden";
    EXPECT_TRUE(statusKept()) << "shown: " << frame.statusBar()->currentMessage().toStdString();
    // Toggles the navigation pane back, so the checks that follow run on the window's usual
    // layout.
    frame.OnCommand(32810);

    // No context menu of the window's own: a right click on its bars opens none.
    for (QWidget* bar : std::initializer_list<QWidget*>{frame.menuBar(), frame.statusBar(), frame.findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)}) {
        // The tool bar is looked up among the window's direct children only, which leaves out the
        // tab strip's bar. The check also stops the test if the window has none.
        ASSERT_TRUE(bar);
        SCOPED_TRACE(bar->metaObject()->className());
        QTest::mouseClick(bar, Qt::RightButton, {}, QPoint(bar->width() - 5, bar->height() / 2));
        QApplication::processEvents();
        EXPECT_FALSE(QApplication::activePopupWidget());
        // A popup that did open is closed after the failure is recorded, or it would take the
        // clicks meant for the next bar.
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    }

    // The pointer resting on each tool bar button: its tool tip shows.
    struct Tip
    {
        int id;
        const char* tip;
    };
    for (const Tip& row : {Tip{32818, "系统配置"}, Tip{31003, "论坛配置"}, Tip{32844, "选择要登录的论坛"},
                           Tip{32810, "显示或隐藏导航栏"}, Tip{32811, "显示或隐藏回复栏"}, Tip{32848, "视图布局切换"},
                           Tip{32783, "列出所有打开的窗口"},
                           Tip{32773, "左键单击关闭当前活动标签页\n右键单击关闭所有标签页"}}) {
        SCOPED_TRACE(row.id);
        // An id may sit on more than one tool bar, so a button counts only while it is visible;
        // with several, the last one found is used.
        QWidget* button = nullptr;
        for (QToolBar* bar : frame.findChildren<QToolBar*>())
            for (QAction* action : bar->actions())
                if (action->data().toInt() == row.id && bar->widgetForAction(action) && bar->widgetForAction(action)->isVisible())
                    button = bar->widgetForAction(action);
        ASSERT_TRUE(button) << "a visible button";
        // What the application sends a widget once the pointer has rested on it.
        const QPoint center(button->width() / 2, button->height() / 2);
        // The event carries the position twice: in the button's coordinates to find what is under
        // the pointer, and on the screen to place the tip.
        QHelpEvent rest(QEvent::ToolTip, center, button->mapToGlobal(center));
        QApplication::sendEvent(button, &rest);
        // Visibility alone would prove little, as an earlier row's tip can linger briefly after
        // hideText(). The text check ties the tip to this row.
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), QString::fromUtf8(row.tip));
        QToolTip::hideText();
    }
}

TEST(ViewHost, MissingViewFileShowsTheFailureBoxAndStaysEmpty)
{
    BoxAnswerer answer(QMessageBox::Ok);
    // An empty folder of its own, so the view file is certain to be absent whatever the staged
    // resources hold.
    test::TempDir resources;
    CViewHost host(QStringLiteral("absent_view.htm"), test::TestProfiles().Views(), resources.Path());
    EXPECT_FALSE(host.Load());
    EXPECT_FALSE(host.IsLoaded());
    // Exactly one box: the failure is reported once, and both Load() and IsLoaded() say that no
    // view is there.
    ASSERT_EQ(answer.asked.size(), 1u);
    EXPECT_EQ(answer.asked[0].text, QStringLiteral("打开布局文件失败!"));
    EXPECT_EQ(answer.asked[0].caption, QStringLiteral("Palaverhall"));
    EXPECT_EQ(answer.asked[0].icon, QMessageBox::Critical) << "a failure, shown with the error icon";
}

// A test view on the shipped host script: it shows model.text and echoes each patch with the page's
// whole model (event "echo"). The file is in the staged resources while the test runs.
class EchoView
{
public:
    EchoView()
    {
        // The page names view-host.js by a relative address, so it has to lie in the folder that
        // holds the shipped script. Create the EchoView before Load() and keep it until the last
        // reload.
        WriteFile(Resources() / FileName().toStdString(),
                  R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script src="view-host.js"></script>
</head><body><div id="out"></div><script>
PalaverView.onPatch(function (patch, model) {
  document.getElementById('out').textContent = model.text || '';
  PalaverView.emit('echo', {seq: patch.seq, op: patch.op, model: model});
});
</script></body></html>)");
    }
    // Takes the file out of the shared resource folder again, so that it does not stay among the
    // shipped views.
    ~EchoView() { fs::remove(Resources() / FileName().toStdString()); }
    static fs::path Resources() { return fs::path(PALAVER_STAGE_DIR) / "resource"; }
    static QString FileName() { return QStringLiteral("test-echo-view.htm"); }
    // The echoes the host receives.
    static void Collect(CViewHost& host, std::vector<QJsonObject>& echoes)
    {
        // The vector is held by reference and must live as long as events can arrive. Other events
        // of the view are ignored, so the count equals the number of patches echoed.
        QObject::connect(&host, &CViewHost::viewEvent, [&echoes](const QString& name, const QJsonObject& state) {
            if (name == QLatin1String("echo"))
                echoes.push_back(state);
        });
    }
};

void ExpectInOrder(const std::vector<QJsonObject>& echoes)
{
    // The step must be exactly 1, so a lost or repeated patch fails just as two swapped ones do.
    // With fewer than two echoes there is nothing to compare.
    for (size_t i = 1; i < echoes.size(); ++i)
        EXPECT_EQ(echoes[i].value(QStringLiteral("seq")).toInt(), echoes[i - 1].value(QStringLiteral("seq")).toInt() + 1)
            << "patch " << i << " out of order";
}

TEST(ViewHost, PatchesReachThePageInOrderAndEventsCarryTheirState)
{
    EchoView file;
    CViewHost host(EchoView::FileName(), test::TestProfiles().Views(), EchoView::Resources());
    std::vector<QJsonObject> echoes;
    EchoView::Collect(host, echoes);
    // Set before Load(), so no page can receive these as patches yet; they have to reach it
    // through the model sent at the start.
    host.SetValue(QStringLiteral("text"), QStringLiteral("<b>not markup</b>"));
    host.SetValue(QStringLiteral("count"), 1);
    ASSERT_TRUE(host.Load());
    host.resize(300, 200);
    host.show();
    // Both conditions are needed: the host may be ready before the first echo has made its way
    // back from the page.
    ASSERT_TRUE(WaitFor([&] { return host.IsReady() && !echoes.empty(); }));
    host.SetValue(QStringLiteral("count"), 2);
    host.RemoveValue(QStringLiteral("text"));
    host.SetValue(QStringLiteral("count"), 3);
    // One reset and three changes make four echoes. The two values of count are separate patches
    // and are not merged into one.
    ASSERT_TRUE(WaitFor([&] { return echoes.size() >= 4; }));

    EXPECT_EQ(echoes[0].value(QStringLiteral("op")).toString(), QStringLiteral("reset"));
    EXPECT_EQ(echoes[0].value(QStringLiteral("model")).toObject().value(QStringLiteral("count")).toInt(), 1)
        << "changes made before the page was ready arrive with the whole model";
    ExpectInOrder(echoes);
    QJsonObject pageModel = echoes.back().value(QStringLiteral("model")).toObject();
    // Each echo carries the model as the page has it, so the last one shows the result of applying
    // the patches there, not a copy kept by the host.
    EXPECT_EQ(pageModel, host.Model()) << "the page's model ends equal to the program's";
    EXPECT_EQ(pageModel.value(QStringLiteral("count")).toInt(), 3);
    EXPECT_FALSE(pageModel.contains(QStringLiteral("text")));
}

// A view with a large model: values it writes as JSON text, its web view shown once the page is ready.
class LargeModelHost : public CViewHost
{
public:
    using CViewHost::CViewHost;
    // Called before Load() and show(), so that the web view is already held back when the window
    // appears.
    void ShowOnceReady() { RevealWhenReady(); }
};

TEST(ViewHost, ValuesWrittenAsJsonTextReachThePageAsValuesAndTheWebViewShowsOnceReady)
{
    EchoView file;
    LargeModelHost host(EchoView::FileName(), test::TestProfiles().Views(), EchoView::Resources());
    host.ShowOnceReady();
    std::vector<QJsonObject> echoes;
    EchoView::Collect(host, echoes);
    // The raw string keeps its backslashes, so the host gets JSON escapes for a quote, a backslash
    // and U+2028, a line separator that older JavaScript did not allow inside a string literal.
    // Markup and a nested null test the passage further.
    host.SetJsonValue(QStringLiteral("tree"), R"({"names":["a\"<b>\\", "\u2028 中文"],"n":[1,{"deep":null}]})");
    host.SetValue(QStringLiteral("count"), 1);
    host.SetJsonValue(QStringLiteral("text"), R"("<i>text</i>")");
    ASSERT_TRUE(host.Load());
    host.resize(300, 200);
    host.show();
    auto* web = host.findChild<QWebEngineView*>();
    ASSERT_NE(web, nullptr);
    // Read right after show() with no event processed in between, so the page has had no chance to
    // report that it is ready.
    EXPECT_FALSE(web->isVisible()) << "the web view waits for its page";
    ASSERT_TRUE(WaitFor([&] { return host.IsReady() && !echoes.empty(); }));
    EXPECT_TRUE(web->isVisible());

    // Built from real characters, where the text above used escapes. Equality therefore means the
    // page parsed the JSON instead of receiving a string; QJsonValue() stands for the null.
    const QJsonObject tree{{QStringLiteral("names"), QJsonArray{QStringLiteral("a\"<b>\\"), QStringLiteral("\u2028 中文")}},
                           {QStringLiteral("n"), QJsonArray{1, QJsonObject{{QStringLiteral("deep"), QJsonValue()}}}}};
    const QJsonObject reset = echoes[0].value(QStringLiteral("model")).toObject();
    EXPECT_EQ(reset.value(QStringLiteral("tree")).toObject(), tree);
    EXPECT_EQ(reset.value(QStringLiteral("count")).toInt(), 1);
    EXPECT_EQ(reset.value(QStringLiteral("text")).toString(), QStringLiteral("<i>text</i>"));

    // A value of text becomes a plain one and the other way round; one comes and goes.
    host.SetValue(QStringLiteral("tree"), 5);
    host.SetJsonValue(QStringLiteral("count"), "[1,2]");
    host.SetJsonValue(QStringLiteral("list"), R"(["x"])");
    host.RemoveValue(QStringLiteral("list"));
    // The reset and the four changes above make five echoes, so the last one has seen list both
    // added and removed.
    ASSERT_TRUE(WaitFor([&] { return echoes.size() >= 5; }));
    ExpectInOrder(echoes);
    const QJsonObject expected{{QStringLiteral("tree"), 5},
                               {QStringLiteral("count"), QJsonArray{1, 2}},
                               {QStringLiteral("text"), QStringLiteral("<i>text</i>")}};
    EXPECT_EQ(echoes.back().value(QStringLiteral("model")).toObject(), expected);
    EXPECT_EQ(host.Model(), expected);

    // A page that starts over gets the whole model again, values of text included.
    echoes.clear();
    host.Page()->triggerAction(QWebEnginePage::Reload);
    ASSERT_TRUE(WaitFor([&] { return !echoes.empty(); }));
    EXPECT_EQ(echoes[0].value(QStringLiteral("op")).toString(), QStringLiteral("reset"));
    EXPECT_EQ(echoes[0].value(QStringLiteral("model")).toObject(), expected);
}

// Messages from a worker are handled on the thread that owns target. Post only queues and Send
// waits for the handler's result, so a worker's Send needs the event loop or a shutdown to return.
TEST(MainWindowSink, WorkersPostAndSendToTheUiThreadAndGiveUpAtShutdown)
{
    QObject target;
    std::vector<uint32_t> handled;
    std::atomic<bool> wrongThread{false};
    Qt::HANDLE uiThread = QThread::currentThreadId();
    auto sink = std::make_shared<CMainWindowSink>(&target, [&](Message& msg) -> intptr_t {
        // The flag is atomic because a faulty delivery would set it from the worker. handled needs
        // no lock as long as the flag stays false, since a single thread then fills it.
        if (QThread::currentThreadId() != uiThread)
            wrongThread = true;
        handled.push_back(msg.id);
        // Two kinds of reply: the length of a string payload, so "four" gives 4, or twice wParam
        // when there is no such payload, so 21 gives 42.
        const std::string* text = msg.Payload<std::string>();
        return text ? static_cast<intptr_t>(text->size()) : msg.wParam * 2;
    });
    std::atomic<intptr_t> sent{-1};
    std::thread worker([&] {
        for (uint32_t i = 0; i < 5; ++i)
            sink->Post(Message(WM_APP + i));
        sent = sink->Send(Message::With(WM_STATUS_REFRESH, std::make_unique<std::string>("four")));
    });
    // WaitFor runs the loop that delivers the messages. Joining first would block this thread
    // while the worker waits in Send for it.
    ASSERT_TRUE(WaitFor([&] { return sent.load() != -1; }));
    worker.join();
    EXPECT_EQ(sent.load(), 4);
    EXPECT_FALSE(wrongThread.load());
    // Five posts and one send. The send was made last and is handled last, so it does not overtake
    // the posts queued before it.
    ASSERT_EQ(handled.size(), 6u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(handled[i], WM_APP + i) << "posts arrive in order";
    // On the user-interface thread a send runs at once.
    EXPECT_EQ(sink->Send(Message(WM_APP, 21)), 42);

    // A worker waiting in Send while the user-interface thread does not run its loop gives up
    // when shutdown begins.
    std::atomic<bool> returned{false};
    // Three outcomes are told apart: -1 if Send never returned, 10 if the message was handled, and
    // 0 if the sender gave up.
    std::atomic<intptr_t> result{-1};
    std::thread blocked([&] {
        result = sink->Send(Message(WM_APP, 5));
        returned = true;
    });
    // Only gives the worker a chance to enter Send; it does not ensure that. The expected result
    // is the same whether shutdown begins before or during the call.
    std::this_thread::yield();
    sink->BeginShutdown();
    blocked.join(); // bounded: the sender notices the shutdown without the loop running
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(result.load(), 0);
    // After shutdown a post is refused and says so through its result, so a sender learns that its
    // message will not be handled.
    EXPECT_FALSE(sink->Post(Message(WM_APP)));
}

TEST(PalaverScheme, ServesOnlyRegularFilesInsideItsTwoFolders)
{
    test::TempDir dir;
    const fs::path cache = fs::path(dir.Path()) / "cache";
    const fs::path resource = fs::path(dir.Path()) / "resource";
    WriteFile(cache / "board" / "topic page.htm", "<html></html>");
    WriteFile(resource / "view.htm", "<html></html>");
    WriteFile(fs::path(dir.Path()) / "secret.txt", "secret");
    // The link's own path lies inside the cache but its target does not, so the check has to
    // follow links and cannot stop at comparing path text.
    fs::create_symlink(fs::path(dir.Path()) / "secret.txt", cache / "link");
    fs::create_directories(cache / "folder");
    const SchemeRoots roots{cache, resource};
    struct Row
    {
        const char* url;
        bool served;
    };
    // %2e is a dot and %2f a slash, so "board/%2e%2e/%2e%2e/secret.txt" climbs from board past the
    // cache to the file beside it. The step from resource into cache is refused too, although it
    // ends at a file that may be served. A folder, a missing file, an unknown host and another
    // scheme complete the refusals.
    for (Row row : {Row{"palaver://cache/board/topic%20page.htm", true}, Row{"palaver://resource/view.htm", true},
                    Row{"palaver://cache/../secret.txt", false}, Row{"palaver://cache/board/%2e%2e/%2e%2e/secret.txt", false},
                    Row{"palaver://cache/board%2f..%2f..%2fsecret.txt", false}, Row{"palaver://cache/link", false},
                    Row{"palaver://cache/folder", false}, Row{"palaver://cache/missing", false},
                    Row{"palaver://other/view.htm", false}, Row{"palaver://resource/../cache/board/topic%20page.htm", false},
                    Row{"file:///etc/passwd", false}}) {
        EXPECT_EQ(ResolvePalaverUrl(QUrl(QString::fromLatin1(row.url)), roots).has_value(), row.served) << row.url;
    }
    // toString() shows the space decoded, while the table above writes it as %20. The next check
    // passes the QUrl itself through the resolver, so the two functions must agree on the
    // encoding.
    QUrl url = CacheFileUrl(cache / "board" / "topic page.htm", cache);
    EXPECT_EQ(url.toString(), QStringLiteral("palaver://cache/board/topic page.htm"));
    EXPECT_TRUE(ResolvePalaverUrl(url, roots).has_value());
    // A file outside the cache has no address, and the empty QUrl is the sign of it that callers
    // can test.
    EXPECT_TRUE(CacheFileUrl(fs::path(dir.Path()) / "secret.txt", cache).isEmpty());
}

TEST(PalaverScheme, TheShippedStartPageArchiveHoldsItsHtmlDocument)
{
    QFile file(QString::fromUtf8(PALAVER_STAGE_DIR "/resource/hello_Zenda.mht"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The result is optional: it holds the content type and the decoded body when a document is
    // found, and the last check shows it empty for text that is no archive.
    auto document = ExtractArchiveDocument(file.readAll());
    ASSERT_TRUE(document);
    EXPECT_TRUE(document->contentType.startsWith("text/html"));
    QString html = QString::fromUtf8(document->body);
    EXPECT_TRUE(html.contains(QStringLiteral("<title>欢迎使用 Palaverhall</title>")));
    // The title's first character is E6 AC A2 in UTF-8, which quoted-printable writes as
    // =E6=AC=A2. A leftover "=E6" would mean that the body was passed on undecoded.
    EXPECT_FALSE(html.contains(QStringLiteral("=E6"))) << "quoted-printable text decoded";
    EXPECT_FALSE(ExtractArchiveDocument("not an archive").has_value());
}

TEST(ReportInterface, CountsEveryModuleInProcess)
{
    CReportInterface counter;
    // Only the address is handed over and the counter lives on this stack, so it has to be
    // withdrawn before the test ends. ReportInterface() reaches it in between.
    SetReportInterface(&counter);
    ReportInterface().Init(20, "V1.1.1", 1800000);
    ReportInterface().AddModuleCount(0);
    ReportInterface().AddModuleCount(21);
    ReportInterface().AddModuleCount(21);
    // Withdrawn before the checks, which read the counter itself, so a failing one cannot leave a
    // pointer to a dead object behind.
    SetReportInterface(nullptr);
    EXPECT_TRUE(counter.IsInitialised());
    EXPECT_EQ(counter.ProductNumber(), 20);
    EXPECT_EQ(counter.Version(), "V1.1.1");
    EXPECT_EQ(counter.IntervalMs(), 1800000);
    // Module 0 is a valid number and is counted like the others. A module that was never counted,
    // such as 99, reads as 0.
    EXPECT_EQ(counter.ModuleCount(0), 1);
    EXPECT_EQ(counter.ModuleCount(21), 2);
    EXPECT_EQ(counter.ModuleCount(99), 0);
}

} // namespace
} // namespace palaver
