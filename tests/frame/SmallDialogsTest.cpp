// The small dialogs of the main window: board edit, open address, tab list and cache warning.
#include "UiTestApp.h"

#include "BoardEditDlg.h"
#include "CacheFiles.h"
#include "CacheWatcher.h"
#include "CustomTabView.h"
#include "Database.h"
#include "TopicCleanupStore.h"
#include "DownloadDlg.h"
#include "FrameTestSupport.h"
#include "LocalDatabase.h"
#include "Messages.h"
#include "OpenDlg.h"
#include "Settings.h"
#include "UserDatabases.h"
#include "WindowsDlg.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <filesystem>
#include <future>
#include <thread>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::BoxRecorder;
using test::WaitFor;

// ---- Board edit --------------------------------------------------------------------------------

TEST(BoardEditDlg, EachModeShowsItsCaptionAndControls)
{
    // The expected state for one dialog mode. The address and hint columns hold the text the
    // dialog should show, not what is stored: the stored address is "/b.html" in every row.
    struct Row
    {
        int mode;
        const char* type;
        const char* prefix;
        const char* caption;
        bool folderEnabled;
        bool preloadShown;
        bool addressEnabled;
        const char* address;
        const char* hint;
    };
    const char* siteHint = "该处URL需要以 http://h:81/classic 开头的有效版块地址.";
    for (const Row& row : {Row{1, "leaf", "http://h:81/classic", "新增", true, true, true, "http://h:81/classic/b.html", siteHint},
                           Row{2, "leaf", "http://h:81/classic", "修改", false, true, true, "http://h:81/classic/b.html", siteHint},
                           Row{3, "node", "", "修改", false, false, false, "/b.html", ""},
                           Row{4, "leaf", "", "新增", true, false, true, "/b.html", ""},
                           Row{5, "leaf", "", "修改", false, false, true, "/b.html", ""},
                           Row{6, "node", "", "修改", false, false, false, "/b.html", ""}}) {
        // The final 1 is the preload choice. It is the same in all rows, so the preload box must
        // be checked even in the modes that hide it.
        BoardEditData data{"名", row.type, row.prefix, "/b.html", 1};
        CBoardEditDlg dlg(row.mode, &data, "byname.example");
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(row.caption));
        EXPECT_EQ(dlg.FolderCheck()->isEnabled(), row.folderEnabled);
        EXPECT_EQ(dlg.FolderCheck()->isChecked(), std::string(row.type) != "leaf");
        // The dialog is not shown in this test, so isVisible() would be false for every control.
        // isHidden() reports whether the control itself was hidden, which is what the mode
        // decides.
        EXPECT_EQ(!dlg.PreloadCheck()->isHidden(), row.preloadShown);
        EXPECT_EQ(dlg.AddressEdit()->isEnabled(), row.addressEnabled);
        EXPECT_EQ(dlg.AddressEdit()->text(), QString::fromUtf8(row.address));
        EXPECT_EQ(dlg.HintLabel()->text(), QString::fromUtf8(row.hint));
        EXPECT_EQ(dlg.NameEdit()->text(), QStringLiteral("名"));
        EXPECT_TRUE(dlg.PreloadCheck()->isChecked());
    }
}

TEST(BoardEditDlg, TheFolderBoxTogglesTheAddressAndInModeOneThePreloadBox)
{
    // The type is "leaf", so the folder box starts unchecked and the first click turns it on. The
    // second click must undo every effect of the first: address enabled, hint and preload box
    // back.
    BoardEditData data{"", "leaf", "http://h", "", 0};
    CBoardEditDlg dlg(CBoardEditDlg::kNewForumNode, &data, "");
    dlg.show();
    dlg.FolderCheck()->click();
    EXPECT_TRUE(dlg.FolderCheck()->isChecked());
    EXPECT_FALSE(dlg.AddressEdit()->isEnabled());
    EXPECT_TRUE(dlg.HintLabel()->isHidden());
    EXPECT_TRUE(dlg.PreloadCheck()->isHidden());
    dlg.FolderCheck()->click();
    EXPECT_TRUE(dlg.AddressEdit()->isEnabled());
    EXPECT_FALSE(dlg.HintLabel()->isHidden());
    EXPECT_FALSE(dlg.PreloadCheck()->isHidden());
}

// Rows with a prefix run as a new forum node, and the row without one as a new link. Each row
// types into a fresh dialog, calls OnOK directly and checks both the dialog's state and what was
// written back to the data.
TEST(BoardEditDlg, OkKeepsTheAddressBehindThePrefixOrRefusesIt)
{
    struct Row
    {
        const char* prefix;
        const char* typed;
        bool folder;
        const char* name;
        bool accepted;
        const char* address;
        const char* savedName;
        const char* type;
    };
    for (const Row& row : {Row{"http://h/c", "http://h/c", false, "B", true, "", "B", "leaf"},
                           Row{"http://h/c", "http://h/c/forum-9.html", false, "B", true, "/forum-9.html", "B", "leaf"},
                           Row{"http://h/c", "http://h/", false, "B", false, "keep", "keep", "keep"},
                           Row{"http://h/c", "http://x/c/forum.html", false, "B", false, "keep", "keep", "keep"},
                           Row{"http://h/c", "http://h/c", true, "", true, "", "新建目录", "node"},
                           Row{"http://h/c", "http://h/c/b", false, "", true, "/b", "新建板块", "leaf"},
                           Row{"", "anything at all", false, "页", true, "anything at all", "页", "leaf"}}) {
        SCOPED_TRACE(std::string(row.prefix) + " " + row.typed);
        // "keep" marks the fields a refusal must leave alone. The type starts as "leaf" instead,
        // so the refusal branch below compares it with "leaf" and the "keep" in the type column of
        // refused rows is not read.
        BoardEditData data{"keep", "leaf", row.prefix, "keep", 0};
        // Testing the prefix's first character is a test for an empty string, so the empty prefix
        // selects kNewLink.
        CBoardEditDlg dlg(*row.prefix ? CBoardEditDlg::kNewForumNode : CBoardEditDlg::kNewLink, &data, "");
        dlg.show();
        dlg.NameEdit()->setText(QString::fromUtf8(row.name));
        dlg.FolderCheck()->setChecked(row.folder);
        dlg.AddressEdit()->setText(QString::fromUtf8(row.typed));
        dlg.PreloadCheck()->setChecked(true);
        BoxRecorder boxes;
        dlg.OnOK();
        EXPECT_EQ(dlg.bAccepted, row.accepted);
        // A dialog that has not ended also has a result of 0, the same as Rejected. This check
        // alone can't tell a refused OK from a closed dialog, hence the visibility check in the
        // refusal branch.
        EXPECT_EQ(dlg.result() == QDialog::Accepted, row.accepted);
        EXPECT_EQ(data.strAddress, row.address);
        EXPECT_EQ(data.strName, row.savedName);
        if (row.accepted) {
            EXPECT_TRUE(boxes.asked.empty());
            EXPECT_EQ(data.strType, row.type);
            EXPECT_EQ(data.nPreloadCheck, 1);
        } else {
            ASSERT_EQ(boxes.asked.size(), 1u);
            EXPECT_EQ(boxes.asked[0].text, QStringLiteral("请填写正确的URL.   "));
            EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("URL错误"));
            EXPECT_EQ(boxes.asked[0].icon, QMessageBox::Warning);
            EXPECT_EQ(data.strType, "leaf");
            EXPECT_TRUE(dlg.isVisible()) << "a wrong address keeps the dialog open";
        }
    }
}

TEST(BoardEditDlg, TheSiteAddressedByNameFollowsTheName)
{
    // The stored "/ignored" must not appear anywhere: for this host the address is built from the
    // prefix, "/f?kw=" and the name. The host passed to the constructor has to match the one in
    // the prefix for this.
    BoardEditData data{"旧吧", "leaf", "http://tieba.byname.example", "/ignored", 0};
    CBoardEditDlg dlg(CBoardEditDlg::kNewForumNode, &data, "byname.example");
    EXPECT_EQ(dlg.AddressEdit()->text(), QStringLiteral("http://tieba.byname.example/f?kw=旧吧"));
    EXPECT_EQ(dlg.HintLabel()->text(), QStringLiteral("该处URL需要以 http://tieba.byname.example/f?kw= 贴吧名."));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Selecting all first makes the typed keys replace the old name, so the address must end in
    // "abc" alone. Key events, rather than setText, send the change through the path a user's
    // typing takes.
    dlg.NameEdit()->selectAll();
    QTest::keyClicks(dlg.NameEdit(), QStringLiteral("abc"));
    EXPECT_EQ(dlg.AddressEdit()->text(), QStringLiteral("http://tieba.byname.example/f?kw=abc"));
    dlg.OnOK();
    EXPECT_EQ(data.strAddress, "/f?kw=abc");
}

// ---- Open address ------------------------------------------------------------------------------

TEST(OpenDlg, AnAddressIsOfferedAndWithoutATabOnlyANewTabIsPossible)
{
    COpenDlg withTab(QStringLiteral("http://h/page"), false);
    EXPECT_EQ(withTab.AddressEdit()->text(), QStringLiteral("http://h/page"));
    EXPECT_FALSE(withTab.NewTabCheck()->isChecked());
    EXPECT_TRUE(withTab.NewTabCheck()->isEnabled());
    withTab.AddressEdit()->setText(QStringLiteral("http://h/other"));
    withTab.NewTabCheck()->setChecked(true);
    withTab.OnOK();
    EXPECT_EQ(withTab.result(), QDialog::Accepted);
    EXPECT_EQ(withTab.strAddress, QStringLiteral("http://h/other"));
    EXPECT_TRUE(withTab.bNewTab);

    // The second argument is false as above, yet with a null address the box comes up checked and
    // locked, and bNewTab is already true before OnOK has run.
    COpenDlg noTab(QString(), false);
    EXPECT_TRUE(noTab.bNewTab);
    EXPECT_TRUE(noTab.NewTabCheck()->isChecked());
    EXPECT_FALSE(noTab.NewTabCheck()->isEnabled());
}

// ---- Tab list ----------------------------------------------------------------------------------

struct TabListWorld
{
    // Builds a tab view with one page per title. The pages must exist before the active index is
    // set.
    explicit TabListWorld(std::vector<QString> titles, int active)
    {
        for (const QString& title : titles)
            tabs.AddPage(title, 0, new QLabel(title));
        tabs.SetActivePage(active);
    }
    // The dialog gets a pointer to tabs and two callbacks that capture this, so the world must
    // outlive the dialog and must not be moved meanwhile. The tests declare the world first, which
    // destroys it last. The callbacks just record their arguments for the test to compare.
    std::unique_ptr<CWindowsDlg> Dialog()
    {
        return std::make_unique<CWindowsDlg>(
            &tabs, [this](int index) { activated.push_back(index); },
            [this](int id, int high) { commands.emplace_back(id, high); });
    }
    // Walks the rows from the top, so the result is in ascending order however the entries were
    // selected and can be compared with a plain vector.
    static std::vector<int> Selected(const CWindowsDlg& dlg)
    {
        std::vector<int> rows;
        for (int i = 0; i < dlg.List()->count(); ++i)
            if (dlg.List()->item(i)->isSelected())
                rows.push_back(i);
        return rows;
    }
    CCustomTabView tabs;
    std::vector<int> activated;
    std::vector<std::pair<int, int>> commands;
};

TEST(WindowsDlg, ListsTheTabsByFullTitleButALoneBlankTab)
{
    TabListWorld blank({CCustomTabView::BlankPageTitle()}, 0);
    auto empty = blank.Dialog();
    EXPECT_EQ(empty->List()->count(), 0);
    EXPECT_FALSE(empty->ActivateButton()->isEnabled());
    EXPECT_FALSE(empty->CloseButton()->isEnabled());
    // A lone tab of a page (even one named by the blank page's address) is listed.
    for (const QString& title : {QStringLiteral("甲"), QStringLiteral("about:blank")}) {
        TabListWorld lone({title}, 0);
        auto dlg = lone.Dialog();
        // This has to be an ASSERT: with an empty list item(0) is null and the next line would
        // dereference it.
        ASSERT_EQ(dlg->List()->count(), 1) << title.toStdString();
        EXPECT_EQ(dlg->List()->item(0)->text(), title);
    }

    const QString longTitle = QStringLiteral("一个很长很长很长的帖子标题，远远超过标签上显示的长度");
    TabListWorld world({QStringLiteral("甲"), longTitle, QStringLiteral("丙")}, 1);
    auto dlg = world.Dialog();
    ASSERT_EQ(dlg->List()->count(), 3);
    EXPECT_EQ(dlg->List()->item(1)->text(), longTitle) << "the full title, not the shortened one";
    EXPECT_EQ(TabListWorld::Selected(*dlg), std::vector<int>{1}) << "the active tab's entry is selected";
    EXPECT_TRUE(dlg->ActivateButton()->isEnabled());
    // Entry 1 is still selected from the opening, so this makes two selected entries. Activating
    // is then off, while closing works on several at once.
    dlg->List()->item(2)->setSelected(true);
    EXPECT_FALSE(dlg->ActivateButton()->isEnabled()) << "activate needs exactly one entry";
    EXPECT_TRUE(dlg->CloseButton()->isEnabled());
}

TEST(WindowsDlg, ClosingSelectedEntriesAsATable)
{
    // One selection to close, the commands expected in their order, the number of entries left and
    // the rows selected afterwards.
    struct Row
    {
        std::vector<int> select;
        std::vector<std::pair<int, int>> commands;
        int left;
        std::vector<int> selectedAfter;
    };
    // The command's second value is the entry's position counted from one, and the highest goes
    // first: rows 0 and 2 send 3, then 1, so that closing one tab does not shift the positions
    // still to be sent. The selection then moves to the entry now at the lowest closed row:
    // closing 1 and 2 leaves a and d with row 1 selected, while closing row 3 leaves nothing there
    // to select. Selecting all four sends a single 32776 with 0.
    for (const Row& row : {Row{{0, 2}, {{32773, 3}, {32773, 1}}, 2, {0}},
                           Row{{3}, {{32773, 4}}, 3, {}},
                           Row{{1, 2}, {{32773, 3}, {32773, 2}}, 2, {1}},
                           Row{{0, 1, 2, 3}, {{32776, 0}}, 0, {}}}) {
        TabListWorld world({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}, 0);
        auto dlg = world.Dialog();
        // The dialog opens with the active tab's entry, row 0, selected. Without clearing it, row
        // 0 would be closed in each case.
        dlg->List()->clearSelection();
        for (int i : row.select)
            dlg->List()->item(i)->setSelected(true);
        dlg->OnCloseSelected();
        EXPECT_EQ(world.commands, row.commands);
        EXPECT_EQ(dlg->List()->count(), row.left);
        EXPECT_EQ(TabListWorld::Selected(*dlg), row.selectedAfter);
        EXPECT_EQ(dlg->CloseButton()->isEnabled(), !row.selectedAfter.empty());
    }
}

TEST(WindowsDlg, ActivatingTakesTheFirstSelectedEntryAndCloses)
{
    TabListWorld world({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 0);
    auto dlg = world.Dialog();
    dlg->show();
    dlg->List()->clearSelection();
    dlg->List()->item(2)->setSelected(true);
    // The signal is emitted by hand, which selects nothing, so the entry was selected beforehand
    // as a real double click would do. Tab 0 is the active one, so the expected 2 can only come
    // from the list.
    emit dlg->List()->itemDoubleClicked(dlg->List()->item(2));
    EXPECT_EQ(world.activated, std::vector<int>{2});
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_FALSE(dlg->isVisible());
}

// ---- Cache warning -----------------------------------------------------------------------------

class CacheWarning : public ::testing::Test
{
protected:
    // Puts the cache at 700 MB against a limit of 500, well over the 400 MB that are 80% of it.
    // The options hold a plain pointer to the settings, which the fixture keeps alive, and
    // messages to the main window are collected in posted.
    void SetUp() override
    {
        settings = std::make_unique<SettingsStore>(dir / "config", dir / "cache");
        settings->SetCacheLengthText("500");
        g_nCacheSizeMB = 700;
        options.pSettings = settings.get();
        options.currentBoardId = [] { return 17; };
        options.postToMainWindow = [this](Message msg) { posted.push_back(std::move(msg)); };
    }
    // The cache size is a global, so it is reset to keep this fixture's 700 out of later tests.
    void TearDown() override { g_nCacheSizeMB = 0; }

    // Declared first so that it is destroyed last: the settings store has files in this folder and
    // must be gone before the folder is.
    test::TempDir dir;
    std::unique_ptr<SettingsStore> settings;
    DownloadDlgOptions options;
    std::vector<Message> posted;
};

TEST_F(CacheWarning, OpensWithTheLimitProposedAndTheArrowsAboveTheCacheSize)
{
    CDownloadDlg dlg(options);
    EXPECT_EQ(dlg.LimitLabel()->text(), QStringLiteral("MB (目前缓存已超过原限定值500MB的80%)"));
    EXPECT_EQ(dlg.LimitEdit()->value(), 1000);
    EXPECT_EQ(dlg.LimitEdit()->minimum(), 710) << "never below the cache's size + 10";
    EXPECT_EQ(dlg.LimitEdit()->maximum(), 32767);
    // A spin box clamps a value below its range, so 5 becomes the minimum, 700 + 10 = 710.
    dlg.LimitEdit()->setValue(5);
    EXPECT_EQ(dlg.LimitEdit()->value(), 710);
    EXPECT_TRUE(dlg.RaiseRadio()->isChecked());
    EXPECT_FALSE(dlg.DatePicker()->isEnabled());
    EXPECT_TRUE(dlg.NoWarningCheck()->isChecked());
    EXPECT_TRUE(dlg.Progress()->isHidden());
    dlg.show();
    dlg.DeleteRadio()->click();
    EXPECT_TRUE(dlg.DatePicker()->isEnabled());
    EXPECT_FALSE(dlg.LimitEdit()->isEnabled());
}

TEST_F(CacheWarning, ARaisedLimitMustFitTheFreeSpace)
{
    // The extra 5 bytes make the free space a fraction over 100 MB. The message must still say
    // 100MB, and a raise by exactly 100 MB must fit.
    options.freeBytes = [] { return 100.0 * 1024 * 1024 + 5; }; // 100 MB free
    CDownloadDlg dlg(options);
    dlg.show();
    struct Row
    {
        int requested;
        bool accepted;
    };
    {
        BoxRecorder boxes;
        // The space needed is counted from the cache's present 700 MB, not from the old limit of
        // 500: 801 needs 101 MB and is refused, 800 needs 100 MB and passes. Counted from 500, the
        // 800 below would need 300 MB and fail too.
        dlg.LimitEdit()->setValue(801); // 101 MB more than the cache holds now
        dlg.OnOK();
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text,
                  QStringLiteral("磁盘空间不足，只有100MB,请重新设置合理的磁盘空间,或者删除旧的数据."));
        EXPECT_EQ(boxes.asked[0].caption, QString());
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(settings->GetCacheLengthText(), "500") << "nothing written";
    }
    BoxRecorder boxes;
    dlg.LimitEdit()->setValue(800); // exactly the free space
    dlg.NoWarningCheck()->setChecked(false);
    dlg.OnOK();
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(settings->GetCacheLengthText(), "800");
    EXPECT_FALSE(settings->GetNoCacheWarning());
    EXPECT_TRUE(fs::exists(settings->GetConfigFilePath())) << "the settings are saved";
}

TEST_F(CacheWarning, IgnoreKeepsTheWarningChoiceAndEndsWithFive)
{
    CDownloadDlg dlg(options);
    dlg.NoWarningCheck()->setChecked(true);
    // Leaving by Ignore still writes the check box to the settings, and the dialog ends with a
    // result of its own instead of the one OnOK gives.
    dlg.OnIgnore();
    EXPECT_EQ(dlg.result(), CDownloadDlg::kIgnore);
    EXPECT_TRUE(settings->GetNoCacheWarning());
}

// A store that reports what the test says, including paths outside the cache.
class ListedStore : public ITopicCleanupStore
{
public:
    // The dates vector belongs to the test and is written without a lock while the deletion runs,
    // so it must outlive the store and be read only after the deletion has ended.
    ListedStore(std::vector<std::string> folders, std::vector<std::string> files, std::vector<std::string>* dates)
        : m_folders(std::move(folders)), m_files(std::move(files)), m_dates(dates)
    {
    }
    // Logs the bare date, while the two delete calls add "topics " or "images ". One vector thus
    // shows both the order of the calls and the date text each received. The image query below
    // logs nothing, so a full run leaves three entries.
    std::vector<std::string> GetExpiredTopicFolders(const std::string& date) override
    {
        m_dates->push_back(date);
        return m_folders;
    }
    std::vector<std::string> GetExpiredImageFiles(const std::string&) override { return m_files; }
    void DeleteExpiredTopics(const std::string& date) override { m_dates->push_back("topics " + date); }
    void DeleteExpiredImages(const std::string& date) override { m_dates->push_back("images " + date); }
    // Reports success without logging, so a test with this store can't tell whether the release
    // calls were made.
    bool ReleaseTopicFolders(const std::vector<std::string>&, const std::string&) override { return true; }
    bool ReleaseImageFiles(const std::vector<std::string>&) override { return true; }

private:
    std::vector<std::string> m_folders;
    std::vector<std::string> m_files;
    std::vector<std::string>* m_dates;
};

// Runs the deletion through the dialog's own OK and waits for its end.
void DeleteBefore(CDownloadDlg& dlg, const QDate& date, BoxRecorder& boxes)
{
    dlg.show();
    dlg.DeleteRadio()->setChecked(true);
    dlg.DatePicker()->setDate(date);
    // OnOK may return while the deletion is still running, so the end is awaited through the
    // dialog's result turning 1. By then the closing message must already be recorded.
    dlg.OnOK();
    EXPECT_TRUE(dlg.IsDeleting() || dlg.result() == 1);
    // A failed ASSERT leaves this helper only, not the test that called it, so the caller's own
    // checks still run afterwards.
    ASSERT_TRUE(WaitFor([&] { return dlg.result() == 1; }));
    ASSERT_FALSE(boxes.asked.empty());
    EXPECT_EQ(boxes.asked.back().text, QStringLiteral("删除完成"));
    EXPECT_EQ(boxes.asked.back().caption, QStringLiteral("Palaverhall"));
    EXPECT_TRUE(dlg.Progress()->isHidden());
}

TEST_F(CacheWarning, DeletingByDateTouchesOnlyTheCacheAndPassesTheDateAsAValue)
{
    // The text ends with a separator, which the plain concatenations below rely on.
    const std::string cache = CacheFolderText();
    test::TempDir outside;
    // The cache is the program's: what an earlier run of this test left there goes first.
    fs::remove_all(cache + "old");
    fs::remove_all(cache + "127.0.0.1/pic");
    const std::string inside1 = cache + "old/topic1";
    const std::string inside2 = cache + "old/topic2";
    const std::string picture = cache + "127.0.0.1/pic/a";
    test::WriteFile(inside1 + "/page.htm", "x");
    test::WriteFile(inside2 + "/page.htm", "x");
    test::WriteFile(picture, "png");
    test::WriteFile(outside / "keep/page.htm", "precious");
    test::WriteFile(outside / "keep.png", "precious");
    // A link inside the cache to a folder outside it: never followed (it is left where it is, so a
    // link an earlier run of this test left is replaced first).
    fs::create_directories(cache + "old");
    // This removes the link itself and not the folder it points to. create_symlink throws if the
    // name is still taken.
    fs::remove(cache + "old/link");
    fs::create_symlink(outside / "keep", cache + "old/link");

    std::vector<std::string> dates;
    // The two valid folders stand first and last with three forbidden paths between them, so a
    // refused path must not stop the run. "../escape" begins with the cache's own path as text yet
    // leads out of it, so comparing prefixes alone would not catch it. The file list adds an empty
    // name and an outside picture.
    options.openStore = [&] {
        return std::make_unique<ListedStore>(
            std::vector<std::string>{inside1, outside / "keep", cache + "old/link", cache + "../escape", inside2},
            std::vector<std::string>{picture, "", outside / "keep.png"}, &dates);
    };
    CDownloadDlg dlg(options);
    BoxRecorder boxes;
    DeleteBefore(dlg, QDate(2010, 3, 5), boxes);

    EXPECT_FALSE(fs::exists(inside1));
    EXPECT_FALSE(fs::exists(inside2));
    EXPECT_FALSE(fs::exists(picture));
    // This one file guards two routes: the outside folder listed directly and the link inside the
    // cache that leads to it.
    EXPECT_EQ(test::ReadFile(outside / "keep/page.htm"), "precious");
    EXPECT_EQ(test::ReadFile(outside / "keep.png"), "precious");
    // Five folders and three files make 8. The refused and empty entries count as steps too, so
    // the bar still reaches its end.
    EXPECT_EQ(dlg.Progress()->maximum(), 8) << "one step per folder and file listed";
    EXPECT_EQ(dlg.Progress()->value(), 8);
    // The date goes out without leading zeros, "2010-3-5". The rows are deleted after the query,
    // topics before images.
    EXPECT_EQ(dates, (std::vector<std::string>{"2010-3-5", "topics 2010-3-5", "images 2010-3-5"}));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].id, WM_BOARD_PAGE_READ);
    EXPECT_EQ(posted[0].wParam, 17) << "the current board reloads";
    EXPECT_EQ(posted[0].lParam, 0);
}

TEST_F(CacheWarning, NothingExpiredFillsTheBarAndStillReportsDone)
{
    std::vector<std::string> dates;
    options.openStore = [&] { return std::make_unique<ListedStore>(std::vector<std::string>{}, std::vector<std::string>{}, &dates); };
    CDownloadDlg dlg(options);
    BoxRecorder boxes;
    DeleteBefore(dlg, QDate(1999, 12, 31), boxes);
    // With no entries a maximum of 0 would turn a progress bar into a busy indicator, so 10 of 10
    // is expected as a full bar.
    EXPECT_EQ(dlg.Progress()->maximum(), 10);
    EXPECT_EQ(dlg.Progress()->value(), 10);
    EXPECT_EQ(dates.front(), "1999-12-31");
}

// Fresh data.db and image.db that the program's clean-up store uses (the database holder's data.db
// and g_pImageDb) for as long as this lives.
struct RealCleanupDatabases
{
    // Both databases are created and opened before they are installed. The steps stop at the first
    // failure, and ok stays false for the test to assert on. The holder is swapped in either way,
    // so the destructor can always swap back.
    RealCleanupDatabases()
    {
        auto holder = std::make_unique<CLocalDatabase>();
        ok = CreateDatabaseFromSchema(db / "data.db", DataDbSchema()) &&
             CreateDatabaseFromSchema(db / "image.db", ImageDbSchema()) && holder->pDataDB->Open(db / "data.db") &&
             images.Open(db / "image.db");
        previous = CLocalDatabase::ReplaceInstance(std::move(holder));
        g_pImageDb.store(&images);
    }
    // The global image pointer is cleared while images still exists. ReplaceInstance hands back
    // the test's holder, which is dropped at once, so its data.db is closed before the temporary
    // folder goes.
    ~RealCleanupDatabases()
    {
        g_pImageDb.store(nullptr);
        CLocalDatabase::ReplaceInstance(std::move(previous));
    }

    // Declared before images so that the folder outlives the open database inside it.
    test::TempDir db;
    Database images;
    std::unique_ptr<CLocalDatabase> previous;
    bool ok = false;
};

// The real topic store on real databases: expired offline copies and pictures go, newer ones and
// anything outside the cache stay, and the rows follow.
TEST_F(CacheWarning, DeletesExpiredTopicsAndPicturesOfTheRealDatabases)
{
    RealCleanupDatabases real;
    ASSERT_TRUE(real.ok);
    Database& images = real.images;

    const std::string cache = CacheFolderText();
    test::TempDir outside;
    Database& data = *CLocalDatabase::GetInstance()->pDataDB;
    struct Topic
    {
        const char* url;
        std::string local;
        const char* date;
    };
    // Against the cut-off of 2011-01-01 three topics are expired and "/new" is not. "/outside" is
    // expired as well but its file lies outside the cache, so its row must go while the file
    // stays.
    for (const Topic& t : {Topic{"/old1", cache + "real/old1/p.htm", "2010-01-05 10:00"},
                           Topic{"/old2", cache + "real/old2/p.htm", "2010-02-01 09:00"},
                           Topic{"/new", cache + "real/new/p.htm", "2011-06-01 10:00"},
                           Topic{"/outside", outside / "t/p.htm", "2010-01-05 10:00"}}) {
        test::WriteFile(t.local, "page");
        // Both date columns get the same value, so a topic counts as expired whichever of them is
        // compared.
        ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (Url, DateTime, LocalName, LocalTime) VALUES (?, ?, ?, ?);",
                                 {t.url, t.date, t.local, t.date}));
    }
    test::WriteFile(cache + "real/pic/old", "png");
    test::WriteFile(outside / "pic", "png");
    for (auto [src, path] : {std::pair<std::string, std::string>{"http://h/old.png", cache + "real/pic/old"},
                             {"http://h/out.png", outside / "pic"}})
        ASSERT_TRUE(images.ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES (?, ?, ?);",
                                   {src, "2010-01-01 00:00:00", path}));

    CDownloadDlg dlg(options);
    BoxRecorder boxes;
    DeleteBefore(dlg, QDate(2011, 1, 1), boxes);

    EXPECT_FALSE(fs::exists(cache + "real/old1"));
    EXPECT_FALSE(fs::exists(cache + "real/old2"));
    EXPECT_FALSE(fs::exists(cache + "real/pic/old"));
    EXPECT_TRUE(fs::exists(cache + "real/new/p.htm"));
    EXPECT_TRUE(fs::exists(outside / "t/p.htm"));
    EXPECT_TRUE(fs::exists(outside / "pic"));
    // Two topic folders and one picture. Unlike the listed store above, the real one leaves the
    // two outside paths out of its lists, so they add no steps.
    EXPECT_EQ(dlg.Progress()->maximum(), 3);
    const DbScalar left = data.ExecScalar("SELECT COUNT(*) FROM topic_cache;");
    EXPECT_EQ(left.value, 1) << "only the newer topic row stays";
    // The outside picture's row is deleted too, although its file was kept.
    EXPECT_EQ(images.ExecScalar("SELECT COUNT(*) FROM image_cache;").value, 0);

}

// The real topic store, held at the deletion's start until the test lets it go on.
class GatedStore : public ITopicCleanupStore
{
public:
    // The default factory is a function that returns the function which makes the store, hence the
    // double call. Apart from the wait, every call is passed on to that store.
    explicit GatedStore(std::shared_future<void> gate) : m_inner(DefaultTopicCleanupFactory()()), m_gate(std::move(gate)) {}
    std::vector<std::string> GetExpiredTopicFolders(const std::string& date) override
    {
        // Blocks the thread that runs the deletion. The dialog's own thread must stay free
        // meanwhile, or the test could never reach the line that opens the gate. Once opened, the
        // gate lets later calls through at once.
        m_gate.wait();
        return m_inner->GetExpiredTopicFolders(date);
    }
    std::vector<std::string> GetExpiredImageFiles(const std::string& date) override { return m_inner->GetExpiredImageFiles(date); }
    void DeleteExpiredTopics(const std::string& date) override { m_inner->DeleteExpiredTopics(date); }
    void DeleteExpiredImages(const std::string& date) override { m_inner->DeleteExpiredImages(date); }
    bool ReleaseTopicFolders(const std::vector<std::string>& folders, const std::string& date) override
    {
        return m_inner->ReleaseTopicFolders(folders, date);
    }
    bool ReleaseImageFiles(const std::vector<std::string>& files) override { return m_inner->ReleaseImageFiles(files); }

private:
    std::unique_ptr<ITopicCleanupStore> m_inner;
    std::shared_future<void> m_gate;
};

// While its deletion runs the warning cannot be closed (Escape, the close box, its disabled
// buttons); destroyed all the same, it waits for the deletion, which ends in full: the cache and
// the databases agree afterwards.
TEST_F(CacheWarning, ADeletionUnderWayKeepsTheDialogOpenAndEndsInFull)
{
    RealCleanupDatabases real;
    ASSERT_TRUE(real.ok);
    Database& images = real.images;
    Database& data = *CLocalDatabase::GetInstance()->pDataDB;
    const std::string cache = CacheFolderText();
    // One entry from January and one from May, so that the first round's cut-off in March takes
    // item 0 and the second round's in June takes item 1.
    const char* dates[] = {"2010-01-05 10:00", "2010-05-05 10:00"};
    for (int i = 0; i < 2; ++i) {
        const std::string n = std::to_string(i);
        test::WriteFile(cache + "gated/t" + n + "/p.htm", "page");
        test::WriteFile(cache + "gated/pic" + n, "png");
        ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (Url, DateTime, LocalName, LocalTime) VALUES (?, ?, ?, ?);",
                                 {"/t" + n, dates[i], cache + "gated/t" + n + "/p.htm", dates[i]}));
        ASSERT_TRUE(images.ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES (?, ?, ?);",
                                   {"http://h/" + n, dates[i], cache + "gated/pic" + n}));
    }
    // Checks that rows and files tell the same story with the given number of items left. Items go
    // oldest first: with left = 1 item 1 must exist (1 >= 2 - 1) and item 0 must not; with left =
    // 0 neither index reaches 2, so both must be gone.
    auto agree = [&](int left) {
        EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM topic_cache;").value, left);
        EXPECT_EQ(images.ExecScalar("SELECT COUNT(*) FROM image_cache;").value, left);
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i);
            EXPECT_EQ(fs::exists(cache + "gated/t" + n), i >= 2 - left) << n;
            EXPECT_EQ(fs::exists(cache + "gated/pic" + n), i >= 2 - left) << n;
        }
    };
    // Finds a button by its caption, as the dialog is driven here through its real buttons. The
    // result is null if no caption matches, so it must be checked before use.
    auto button = [](CDownloadDlg& dlg, const QString& text) -> QPushButton* {
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    };

    // The rounds build on each other: the second one deletes what the first left, so their order
    // matters.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "dialog destroyed" : "dialog kept open");
        std::promise<void> gate;
        // A shared_future can be copied, so the lambda keeps one and gives a copy to each store it
        // makes. A plain future could not be copied.
        options.openStore = [shared = gate.get_future().share()] { return std::make_unique<GatedStore>(shared); };
        auto dlg = std::make_unique<CDownloadDlg>(options);
        BoxRecorder boxes;
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        dlg->DeleteRadio()->setChecked(true);
        dlg->DatePicker()->setDate(destroyed ? QDate(2010, 6, 1) : QDate(2010, 3, 1));
        QPushButton* ok = button(*dlg, QStringLiteral("确定"));
        QPushButton* ignore = button(*dlg, QStringLiteral("忽视"));
        ASSERT_TRUE(ok && ignore);
        QTest::mouseClick(ok, Qt::LeftButton);
        ASSERT_TRUE(dlg->IsDeleting());
        EXPECT_TRUE(dlg->Progress()->isVisible());
        EXPECT_FALSE(ok->isEnabled());
        EXPECT_FALSE(ignore->isEnabled());
        // A disabled button ignores the click, and the dialog must refuse Escape as well. close()
        // returns false when the close event is refused.
        QTest::mouseClick(ignore, Qt::LeftButton);
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        EXPECT_FALSE(dlg->close()) << "the close box";
        // Lets queued events run first, so a close that was merely delayed would show up in the
        // next check.
        test::Pump(100);
        EXPECT_TRUE(dlg->isVisible());

        if (destroyed) {
            // dlg.reset() blocks this thread until the deletion ends, so another thread has to
            // open the gate. The delay gives the destructor time to be already waiting when that
            // happens.
            std::thread opener([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                gate.set_value();
            });
            dlg.reset();
            opener.join();
            // Checked with no further waiting: if the destructor returned before the deletion had
            // finished, rows or files could still be there.
            agree(0);
            continue;
        }
        gate.set_value();
        ASSERT_TRUE(WaitFor([&] { return dlg->result() == 1; }));
        // Exactly one box in the whole round: the refused attempts to close the dialog must not
        // have raised any message.
        EXPECT_EQ(boxes.Texts(), std::vector<QString>{QStringLiteral("删除完成")});
        agree(1);
    }
}

} // namespace
} // namespace palaver
