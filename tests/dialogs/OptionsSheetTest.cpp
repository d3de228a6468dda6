// The options sheet on a store of its own: which pages write what on OK, nothing on Cancel, the
// bounded numbers, the reply page's templates, the cache page's folder and deletion by date, and
// the proxy password.
#include "OptionsSheet.h"

#include "BoardEngine.h"
#include "DialogTestSupport.h"
#include "FileUtil.h"
#include "FixtureServer.h"
#include "MessageSink.h"
#include "Messages.h"
#include "NumberEdit.h"
#include "PropPageReply.h"
#include "Settings.h"
#include "TopicList.h"
#include "UiTestApp.h"
#include "UserDatabases.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <future>
#include <thread>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::BoxAnswerer;
using test::WaitFor;

// Looks a control up by its object name below the given parent. The ids are unique only within a
// page ("1027" is the folder button on the cache page and the password field on the network page),
// so pass the page and not the sheet. The check is an EXPECT because a function returning a value
// cannot use ASSERT.
template <class T>
T* Control(QWidget* parent, const char* id)
{
    T* control = parent->findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(control, nullptr) << id;
    return control;
}

// Goes through the real button, so a disabled OK or Cancel would ignore the click just as it does
// for a user.
void Press(COptionsSheet& sheet, QDialogButtonBox::StandardButton which)
{
    sheet.findChild<QDialogButtonBox*>()->button(which)->click();
}

// Sends key events instead of setting the text, so that the field's own input filter takes part:
// "4x2" typed into a number field arrives as "42". A line edit is emptied first and its text is
// thus replaced. In a plain text edit the keys are added to what is already there.
void Type(QWidget* edit, const QString& text)
{
    if (auto* line = qobject_cast<QLineEdit*>(edit))
        line->clear();
    QTest::keyClicks(edit, text);
}

// Gives each test a fresh store in a temporary folder and a recording main window. A test usually
// changes the store, calls Show(), moves to a page with ShowPage(), works its controls and presses
// OK or Cancel, then compares the store and the recorded messages.
class OptionsSheetTest : public ::testing::Test
{
protected:
    // The sink is registered globally, so TearDown has to take it out again, or the next test
    // would start with this one's window.
    void SetUp() override { SetMainWindowSink(mainWindow); }
    void TearDown() override { SetMainWindowSink(nullptr); }

    // A sheet shown on the test's store, with the folder chooser and the cache services of the test.
    std::unique_ptr<COptionsSheet> Show(CachePageServices services = {})
    {
        // A test that passes services for the chooser or the clean-up need not name the main
        // window: the recording one is filled in here.
        if (!services.mainWindow)
            services.mainWindow = mainWindow;
        auto sheet = std::make_unique<COptionsSheet>(store, sites, std::move(services));
        sheet->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
        return sheet;
    }
    // Making the tab current is what fills a page for the first time. Until then its controls hold
    // nothing to test and OK passes the page over. The page is returned as a plain widget, ready
    // for Control().
    QWidget* ShowPage(COptionsSheet& sheet, COptionsPage* page)
    {
        sheet.Tabs()->setCurrentWidget(page);
        return page;
    }

    // Declared first because the store's paths are built from it. Members are destroyed in reverse
    // order, so the folder also outlives the store.
    test::TempDir dir;
    SettingsStore store{fs::path(dir.Path()) / "config", fs::path(dir.Path()).string() + "/cache/"};
    // The map sorts by id, whatever the order written here: Alpha (1) is entry 0 of the site list
    // and Gamma (3) is entry 1. The reply tests rely on these positions.
    std::map<int, std::string> sites{{3, "Gamma"}, {1, "Alpha"}};
    std::shared_ptr<RecordingSink> mainWindow = std::make_shared<RecordingSink>();
};

// Checks the lazy pages. The stored cache length "abc" is no valid number, so if OK also applied
// the unseen cache page, it would either change the value or raise a box. Neither may happen,
// while the topic page that was opened does write its new number.
TEST_F(OptionsSheetTest, PagesFillWhenFirstShownAndOkWritesOnlyThose)
{
    store.SetCacheLengthText("abc");
    store.SetCachePath("/somewhere/else/");
    store.SetNoCacheWarning(true);
    store.SetTopicNumText("50");
    auto sheet = Show();
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("系统配置"));
    QStringList captions;
    for (int i = 0; i < sheet->Tabs()->count(); ++i)
        captions << sheet->Tabs()->tabText(i);
    EXPECT_EQ(captions, test::Texts({"全局", "列表", "回复", "缓存", "Curiochest"}));
    EXPECT_TRUE(sheet->GlobalPage()->IsInitialised());
    EXPECT_FALSE(sheet->TopicPage()->IsInitialised());
    EXPECT_FALSE(sheet->DownloadPage()->IsInitialised());
    EXPECT_FALSE(sheet->DisplayPage()->isVisible());
    EXPECT_FALSE(sheet->NetworkPage()->isVisible());

    QWidget* topic = ShowPage(*sheet, sheet->TopicPage());
    EXPECT_TRUE(sheet->TopicPage()->IsInitialised());
    EXPECT_EQ(Control<QLineEdit>(topic, "1010")->text(), QStringLiteral("50"));
    Type(Control<QLineEdit>(topic, "1010"), QStringLiteral("80"));

    // Has to be in place before OK is pressed, since refused numbers are reported while the click
    // is still being handled.
    BoxAnswerer boxes;
    Press(*sheet, QDialogButtonBox::Ok);
    EXPECT_EQ(sheet->Result(), 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_EQ(store.GetTopicNumText(), "80");
    EXPECT_EQ(store.GetCacheLengthText(), "abc") << "the cache page was never shown";
    EXPECT_EQ(store.GetCachePath(), "/somewhere/else/");
    EXPECT_TRUE(store.GetNoCacheWarning());
    EXPECT_EQ(mainWindow->CountOf(WM_REPLY_TEMPLATES_CHANGED), 0u) << "the reply page was never shown";
    EXPECT_FALSE(fs::exists(store.GetConfigFilePath())) << "saving is the caller's job";
}

// Ties each check box of the global page to its own setting, in both directions: store to box on
// showing, box to store on OK.
TEST_F(OptionsSheetTest, GlobalSwitchesMapToTheirSettings)
{
    // Pointers to the store's member functions let one loop drive all the switches. A new switch
    // needs only a new row.
    struct Row
    {
        const char* id;
        void (SettingsStore::*set)(bool);
        bool (SettingsStore::*get)() const;
    };
    const Row rows[] = {
        {"1023", &SettingsStore::SetActivateNewWnd, &SettingsStore::GetActivateNewWnd},
        {"1044", &SettingsStore::SetCloseTips, &SettingsStore::GetCloseTips},
        {"1049", &SettingsStore::SetActivatePreDownload, &SettingsStore::GetActivatePreDownload},
        {"1051", &SettingsStore::SetAllPreload, &SettingsStore::GetAllPreload},
        {"1007", &SettingsStore::SetFullScreen, &SettingsStore::GetFullScreen},
        {"1008", &SettingsStore::SetSameTabOpen, &SettingsStore::GetSameTabOpen},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        // Exactly one setting is on in each round, so two boxes wired to each other's settings
        // would show up. With all of them on or all off, such a mix-up would pass unnoticed.
        for (const Row& other : rows)
            (store.*other.set)(&other == &row);
        auto sheet = Show();
        for (const Row& other : rows)
            EXPECT_EQ(Control<QCheckBox>(sheet->GlobalPage(), other.id)->isChecked(), &other == &row) << other.id;
        // The box was ticked, so this click clears it and OK must store false.
        Control<QCheckBox>(sheet->GlobalPage(), row.id)->click();
        Press(*sheet, QDialogButtonBox::Ok);
        EXPECT_FALSE((store.*row.get)());
    }
}

// The message belongs to the change from off to on, not to the state. The first sheet makes that
// change and sends one message; the second finds the switch on and leaves it.
TEST_F(OptionsSheetTest, SwitchingOnAllPreloadStartsThePreReadingOnce)
{
    store.SetAllPreload(false);
    auto first = Show();
    Control<QCheckBox>(first->GlobalPage(), "1051")->click();
    Press(*first, QDialogButtonBox::Ok);
    EXPECT_TRUE(store.GetAllPreload());
    EXPECT_EQ(mainWindow->CountOf(WM_START_PREREAD), 1u);

    auto again = Show();
    EXPECT_TRUE(Control<QCheckBox>(again->GlobalPage(), "1051")->isChecked());
    Press(*again, QDialogButtonBox::Ok);
    // The sink is not emptied between the two sheets, so a count still at 1 means that the second
    // OK added nothing.
    EXPECT_EQ(mainWindow->CountOf(WM_START_PREREAD), 1u) << "already on: nothing more to start";
}

// Changes something on each of the five pages, then cancels. The edits must stay in the pages' own
// copies.
TEST_F(OptionsSheetTest, CancelWritesNothing)
{
    store.SetReplyTemplates({"first"});
    store.SetAutoReplyMap({{3, AutoReplyInfo{true, "thanks"}}});
    // Drops whatever has been recorded up to here, so that the final count of 0 speaks of the
    // sheet alone.
    mainWindow->TakeAll();
    // Copies the values into a tuple. Taken once before the sheet opens and once after Cancel, the
    // two can be compared as a whole.
    const auto snapshot = [this] {
        return std::make_tuple(store.GetActivateNewWnd(), store.GetMixClickNumText(), store.GetReplyTemplates(),
                               store.GetAutoReplyMap(), store.GetNoCacheWarning(), store.GetViewType(),
                               store.GetShowTopicText());
    };
    const auto before = snapshot();
    auto sheet = Show();
    Control<QCheckBox>(sheet->GlobalPage(), "1023")->click();
    Type(Control<QLineEdit>(ShowPage(*sheet, sheet->TopicPage()), "1012"), QStringLiteral("99"));
    QWidget* reply = ShowPage(*sheet, sheet->ReplyPage());
    Type(Control<QPlainTextEdit>(reply, "1032"), QStringLiteral(" more"));
    // Entry 1 is site 3, the one with a stored automatic reply, so the next click switches its
    // reply off in the page's copy.
    Control<QComboBox>(reply, "1038")->setCurrentIndex(1);
    Control<QCheckBox>(reply, "1036")->click();
    Control<QCheckBox>(ShowPage(*sheet, sheet->DownloadPage()), "1052")->click();
    QWidget* tool = ShowPage(*sheet, sheet->ToolPage());
    Control<QRadioButton>(tool, "1054")->click();
    // Without this the test could pass for the wrong reason: if the clicks had not reached the
    // page, an unchanged store would prove nothing about Cancel.
    ASSERT_NE(sheet->ReplyPage()->AutoReplies().at(3), store.GetAutoReplyMap().at(3)) << "the page changed its copy";

    Press(*sheet, QDialogButtonBox::Cancel);
    EXPECT_EQ(sheet->Result(), 2);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(snapshot() == before);
    EXPECT_EQ(mainWindow->Count(), 0u);
}

// Walks through the reply page in one go: first adding, removing and limiting templates, then the
// automatic reply of each site, and at the end what OK stores. Each step builds on the state left
// by the one before, so the order matters.
TEST_F(OptionsSheetTest, ReplyTemplatesAndAutomaticReplies)
{
    store.SetReplyTemplates({});
    store.SetAutoReplyMap({{3, AutoReplyInfo{true, "thanks"}}});
    mainWindow->TakeAll();
    auto sheet = Show();
    QWidget* page = ShowPage(*sheet, sheet->ReplyPage());
    auto* numbers = Control<QComboBox>(page, "1028");
    auto* text = Control<QPlainTextEdit>(page, "1032");
    auto* add = Control<QPushButton>(page, "1030");
    auto* remove = Control<QPushButton>(page, "1031");
    // Reads the number list afresh on each call, because adding and removing templates rebuilds or
    // renumbers it.
    const auto items = [numbers] {
        QStringList out;
        for (int i = 0; i < numbers->count(); ++i)
            out << numbers->itemText(i);
        return out;
    };
    EXPECT_EQ(items(), test::Texts({"1"})) << "no stored template: one empty one";
    EXPECT_FALSE(remove->isEnabled());
    Type(text, QStringLiteral("hello"));
    EXPECT_TRUE(remove->isEnabled()) << "typing enables deleting";

    add->click();
    EXPECT_EQ(items(), test::Texts({"1", "2"}));
    EXPECT_EQ(numbers->currentIndex(), 1);
    EXPECT_TRUE(text->toPlainText().isEmpty());
    add->click();
    EXPECT_EQ(items(), test::Texts({"1", "2"})) << "an empty template is not followed by another";
    Type(text, QStringLiteral("second"));
    // Changing the number must keep the text just typed for template 2 before it loads template 1.
    // The check after the removal below finds "second" again and so proves that it was kept.
    numbers->setCurrentIndex(0);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("hello"));
    // Removes template 1, "hello". The former template 2 moves up, takes number 1 and is shown.
    remove->click();
    EXPECT_EQ(items(), test::Texts({"1"})) << "renumbered";
    EXPECT_EQ(text->toPlainText(), QStringLiteral("second"));
    remove->click();
    EXPECT_EQ(items(), test::Texts({"1"})) << "the only template is emptied, not removed";
    EXPECT_TRUE(text->toPlainText().isEmpty());
    EXPECT_FALSE(remove->isEnabled());
    // The field is empty at this point, so the 600 typed characters are the whole text and exactly
    // the first 511 of them must remain.
    Type(text, QString(600, QLatin1Char('x')));
    EXPECT_EQ(sheet->ReplyPage()->Templates(), std::vector<std::string>{std::string(511, 'x')}) << "at most 511";

    auto* siteList = Control<QComboBox>(page, "1038");
    auto* autoReply = Control<QCheckBox>(page, "1036");
    auto* autoText = Control<QPlainTextEdit>(page, "1037");
    EXPECT_EQ(siteList->itemText(0), QStringLiteral("Alpha")) << "sites in ascending id order";
    EXPECT_FALSE(autoReply->isChecked());
    EXPECT_FALSE(autoText->isEnabled());
    // Moves to site 3, whose stored reply is switched on with the text "thanks". Site 1 has no
    // entry and therefore started unticked, with its text field disabled.
    siteList->setCurrentIndex(1);
    EXPECT_TRUE(autoReply->isChecked());
    EXPECT_EQ(autoText->toPlainText(), QStringLiteral("thanks"));
    EXPECT_TRUE(autoText->isEnabled());
    // Switching the reply off disables the text but must not lose it: the entry stored for site 3
    // is {false, "thanks"}.
    autoReply->click();
    EXPECT_FALSE(autoText->isEnabled());
    // Back at site 1, the tick has to come before the typing, as the text field takes input only
    // while the reply is on. This makes a new entry {true, "auto"}.
    siteList->setCurrentIndex(0);
    autoReply->click();
    Type(autoText, QStringLiteral("auto"));

    Press(*sheet, QDialogButtonBox::Ok);
    EXPECT_EQ(store.GetReplyTemplates(), std::vector<std::string>{std::string(511, 'x')});
    // Both sites were edited in one visit, so this also shows that changing the site keeps the
    // edits of the one being left.
    const auto entries = store.GetAutoReplyMap();
    EXPECT_EQ(entries.at(3), (AutoReplyInfo{false, "thanks"}));
    EXPECT_EQ(entries.at(1), (AutoReplyInfo{true, "auto"}));
    EXPECT_EQ(mainWindow->CountOf(WM_REPLY_TEMPLATES_CHANGED), 1u);
}

// Types one value per round and presses OK. A refused value leaves the setting as it was and
// raises one box; an accepted one is stored in normal form, so "007" becomes "7".
TEST_F(OptionsSheetTest, BadNumbersKeepTheStoredValueAndAreNamed)
{
    struct Row
    {
        const char* id;
        const char* typed;
        std::string (SettingsStore::*get)() const;
        const char* stored; // after OK; "" when the field is refused (the old value stays)
    };
    const Row rows[] = {
        {"1012", "", &SettingsStore::GetMixClickNumText, ""},
        {"1012", "4x2", &SettingsStore::GetMixClickNumText, "42"}, // letters cannot be typed
        {"1009", "007", &SettingsStore::GetMixReplyNumText, "7"},
        {"1010", "0", &SettingsStore::GetTopicNumText, ""},
        {"1013", "2", &SettingsStore::GetRefreshTimeText, ""}, // at least 3 minutes
        {"1013", "3", &SettingsStore::GetRefreshTimeText, "3"},
        {"1024", "199", &SettingsStore::GetCacheLengthText, ""},
        {"1024", "32768", &SettingsStore::GetCacheLengthText, ""},
        {"1024", "800", &SettingsStore::GetCacheLengthText, "800"},
    };
    // All five numbers are set back in each round, since OK writes every field of a shown page.
    // They must also be valid here, or a second field could be refused along with the one under
    // test.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.id) + " '" + row.typed + "'");
        store.SetMixClickNumText("11");
        store.SetMixReplyNumText("12");
        store.SetTopicNumText("36");
        store.SetRefreshTimeText("5");
        store.SetCacheLengthText("500");
        // Read through the row's getter before the sheet opens. For a refused "199" in field 1024
        // this is "500", and it must still be "500" after OK.
        const std::string old = (store.*row.get)();
        auto sheet = Show();
        // Only field 1024 is on the cache page, the others are on the topic page. The cast gives
        // both branches of the choice a common pointer type.
        COptionsPage* page = std::string(row.id) == "1024" ? static_cast<COptionsPage*>(sheet->DownloadPage())
                                                           : sheet->TopicPage();
        Type(Control<QLineEdit>(ShowPage(*sheet, page), row.id), QString::fromLatin1(row.typed));
        BoxAnswerer boxes;
        Press(*sheet, QDialogButtonBox::Ok);
        // An empty expected text marks a refusal. For "2" in field 1013 that means one box and the
        // old "5"; for "3" no box and "3" stored.
        const bool refused = *row.stored == '\0';
        EXPECT_EQ((store.*row.get)(), refused ? old : std::string(row.stored));
        // An ASSERT, because the lines below read the first box and need it to exist.
        ASSERT_EQ(boxes.asked.size(), refused ? 1u : 0u);
        if (refused) {
            EXPECT_TRUE(boxes.asked[0].text.contains(QStringLiteral("已保留原来的设置"))) << boxes.asked[0].text.toStdString();
            EXPECT_EQ(boxes.asked[0].caption, QStringLiteral("Palaverhall"));
        }
    }
    // Tries the number field by itself, without a sheet, at the two ends of its range from 200 to
    // 32767. A step up from 32767 stays there instead of leaving the range.
    CNumberEdit size(QStringLiteral("size"), 9, 200, 32767, QStringLiteral("spin"));
    size.SetText("32767");
    size.Step(1);
    EXPECT_EQ(size.Text(), QStringLiteral("32767"));
    size.SetText("");
    // One step from an empty field gives 200 and not 201: the lower end is itself the first value.
    size.Step(1);
    EXPECT_EQ(size.Text(), QStringLiteral("200")) << "an empty field steps from the lower end";
}

// Offers the page one folder it may take and five choices it must refuse: a link, a plain file, a
// missing folder, the root and a relative path. A refusal is reported at once, when the folder is
// chosen, and OK then leaves the old path in place.
TEST_F(OptionsSheetTest, ChosenCacheFolderMustBeTheUsersOwnAndIsStoredWithASlash)
{
    const fs::path good = fs::path(dir.Path()) / "new cache";
    fs::create_directories(good);
    const fs::path link = fs::path(dir.Path()) / "link";
    // The link leads to the very folder that is accepted under its own name, so only its being a
    // link can be the reason for the refusal.
    fs::create_directory_symlink(good, link);
    const fs::path file = fs::path(dir.Path()) / "plain.txt";
    std::ofstream(file) << "x";
    struct Row
    {
        std::string chosen;
        bool accepted;
    };
    const Row rows[] = {
        {good.string(), true},
        {link.string(), false},
        {file.string(), false},
        {(fs::path(dir.Path()) / "missing").string(), false},
        {"/", false},
        {"relative/path", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.chosen);
        // Set back in each round, because the accepted first row would otherwise leave its own
        // path behind as the old value.
        store.SetCachePath("/old/cache/");
        CachePageServices services;
        QString title;
        // Stands in for the folder dialog and returns the row's choice. It keeps the caption by
        // reference, so title has to be declared outside and live as long as the sheet may call
        // this.
        services.chooseFolder = [&](QWidget*, const QString& caption, const QString&) {
            title = caption;
            return QString::fromStdString(row.chosen);
        };
        auto sheet = Show(std::move(services));
        QWidget* page = ShowPage(*sheet, sheet->DownloadPage());
        EXPECT_FALSE(Control<QLineEdit>(page, "1026")->isEnabled()) << "changed only through the chooser";
        BoxAnswerer boxes;
        Control<QPushButton>(page, "1027")->click();
        EXPECT_EQ(title, QStringLiteral("修改缓存目录"));
        // Counted before OK is pressed, which pins the report to the choice itself.
        EXPECT_EQ(boxes.asked.size(), row.accepted ? 0u : 1u);
        Press(*sheet, QDialogButtonBox::Ok);
        // The chosen text has no slash at its end, so the stored path must be the choice plus "/".
        EXPECT_EQ(store.GetCachePath(), row.accepted ? row.chosen + "/" : std::string("/old/cache/"));
    }
}

// Fresh data.db and image.db in the test's folder, open, and the cache folder set.
bool OpenCacheWorld(const fs::path& folder, SettingsStore& store, Database& data, Database& image, const fs::path& cache)
{
    // The chain stops at the first step that fails, and each database is created before it is
    // opened. Callers assert on the result, as nothing after it works without both databases.
    store.SetCachePath(cache.string());
    return CreateDatabaseFromSchema(folder / "data.db", DataDbSchema()) &&
           CreateDatabaseFromSchema(folder / "image.db", ImageDbSchema()) && data.Open(folder / "data.db") &&
           image.Open(folder / "image.db");
}

// The topic list store's clean-up on the test's own databases.
class ListCleanupStore : public ITopicCleanupStore
{
public:
    // The context holds the addresses of the test's databases and settings, so those must outlive
    // this store and any deletion that uses it. The overrides pass straight on to the topic list,
    // so the real deletion code runs.
    explicit ListCleanupStore(const TopicStoreContext& context) : m_list(context) {}
    std::vector<std::string> GetExpiredTopicFolders(const std::string& d) override { return m_list.GetExpiredTopicFolders(d); }
    std::vector<std::string> GetExpiredImageFiles(const std::string& d) override { return m_list.GetExpiredImageFiles(d); }
    void DeleteExpiredTopics(const std::string& d) override { m_list.DeleteExpiredTopics(d); }
    void DeleteExpiredImages(const std::string& d) override { m_list.DeleteExpiredImages(d); }
    bool ReleaseTopicFolders(const std::vector<std::string>& f, const std::string& d) override
    {
        return m_list.ReleaseTopicFolders(f, d);
    }
    bool ReleaseImageFiles(const std::vector<std::string>& f) override { return m_list.ReleaseImageFiles(f); }

private:
    CTopicList m_list;
};

// Runs two deletions from the same page, one that finds old entries and one that finds none. It
// checks the thread used, the progress bar, the message to the main window and which files are
// left on disk.
TEST_F(OptionsSheetTest, DeletionByDateRunsAwayFromTheWindowAndOnlyInsideTheCache)
{
    const fs::path cache = fs::path(dir.Path()) / "cache";
    const fs::path outside = fs::path(dir.Path()) / "outside";
    Database data, image;
    ASSERT_TRUE(OpenCacheWorld(fs::path(dir.Path()), store, data, image, cache));
    // One cached file with its database entry. The last field is what is expected at the end:
    // whether the file must be gone after both runs.
    struct File
    {
        fs::path path;
        const char* date;
        bool topic;
        int careFlag;
        bool gone;
    };
    // The first run deletes up to 2010-03-05: entries of January are old, those of 9 March are
    // not. An old file still stays if its topic has the care flag set or if it lies outside the
    // cache folder.
    const File files[] = {
        {cache / "Board" / "old" / "index.html", "2010-01-04 10:00:00", true, 0, true},
        {cache / "Board" / "favourite" / "index.html", "2010-01-04 10:00:00", true, 1, false},
        {cache / "Board" / "recent" / "index.html", "2010-03-09 08:00:00", true, 0, false},
        {outside / "topic" / "index.html", "2010-01-04 10:00:00", true, 0, false},
        {cache / "img" / "old.jpg", "2010-01-04", false, 0, true},
        {cache / "img" / "new.jpg", "2010-03-09", false, 0, false},
        {outside / "old.jpg", "2010-01-04", false, 0, false},
    };
    int n = 0;
    for (const File& f : files) {
        ASSERT_TRUE(WriteFileAtomic(f.path, "data", 0644, true));
        const std::string url = "http://f/" + std::to_string(++n);
        if (f.topic) {
            ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (BoardID, Url, LocalName, LocalTime, DateTime, CareFlag) "
                                     "VALUES (1, ?, ?, ?, ?, ?)",
                                     {url, f.path.string(), f.date, f.date, f.careFlag}));
        } else {
            ASSERT_TRUE(image.ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES (?, ?, ?)",
                                      {url, f.date, f.path.string()}));
        }
    }

    // This locale writes its digits with other characters than 0 to 9. A date text made with it
    // would no longer match the form of the stored dates, and the wrong entries would be picked.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt)); // the date text never follows the locale
    // Any number that is not the default would do. It has to come back as wParam of the message
    // sent after each deletion.
    g_nCurrentBoardId = 7;
    // Set on the thread that opens the clean-up store and read here only after the finishing box
    // has appeared.
    std::thread::id workerThread;
    CachePageServices services;
    services.openCleanupStore = [&]() -> std::unique_ptr<ITopicCleanupStore> {
        workerThread = std::this_thread::get_id();
        return std::make_unique<ListCleanupStore>(TopicStoreContext{&data, &image, &store, nullptr});
    };
    auto sheet = Show(std::move(services));
    QWidget* page = ShowPage(*sheet, sheet->DownloadPage());
    auto* progress = Control<QProgressBar>(page, "1020");
    auto* button = Control<QPushButton>(page, "1040");
    EXPECT_FALSE(progress->isVisible());

    struct Run
    {
        QDate date;
        int maximum; // of the progress bar when the deletion ends
    };
    // Nothing is older than 2000-01-01, so the second run has no work. Its bar must end full all
    // the same, at 10 of 10, where the first run ends at 2 of 2.
    for (const Run& run : {Run{QDate(2010, 3, 5), 2}, Run{QDate(2000, 1, 1), 10}}) {
        SCOPED_TRACE(run.date.toString(Qt::ISODate).toStdString());
        Control<QDateEdit>(page, "1045")->setDate(run.date);
        std::vector<std::pair<QString, std::pair<int, int>>> boxes; // text, progress (value, maximum)
        // The bar is read inside the handler because it is hidden again once the box is answered.
        // Afterwards its state at the end could no longer be seen.
        SetMessageBoxHandler([&](const MessageBoxRequest& request) {
            boxes.push_back({request.text, {progress->value(), progress->maximum()}});
            return QMessageBox::Ok;
        });
        mainWindow->TakeAll();
        // The click returns while the deletion is still under way, so the disabled button and the
        // visible bar can be checked straight after it.
        button->click();
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(progress->isVisible());
        ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
        // The handler refers to locals of this round, so it must be taken out before they go out
        // of scope.
        SetMessageBoxHandler({});
        EXPECT_EQ(boxes[0].first, QStringLiteral("删除完成"));
        EXPECT_EQ(boxes[0].second, std::make_pair(run.maximum, run.maximum)) << "full when done";
        EXPECT_NE(workerThread, std::this_thread::get_id()) << "the deletion ran on its own thread";
        EXPECT_TRUE(button->isEnabled());
        EXPECT_FALSE(progress->isVisible());
        auto sent = mainWindow->TakeAll();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].id, WM_BOARD_PAGE_READ);
        EXPECT_EQ(sent[0].wParam, 7) << "the current board is shown again";
        EXPECT_EQ(sent[0].lParam, 0);
    }
    // The default locale and the current board are shared by the whole process. They are put back
    // so that later tests do not inherit them.
    QLocale::setDefault(QLocale::c());
    g_nCurrentBoardId = 0;
    for (const File& f : files)
        EXPECT_EQ(fs::exists(f.path), !f.gone) << f.path;
    EXPECT_TRUE(fs::exists(outside / "topic")) << "nothing outside the cache is touched";
    EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM topic_cache").value, 2) << "old rows go, kept offline copy or not";
    EXPECT_EQ(image.ExecScalar("SELECT COUNT(*) FROM image_cache").value, 1);
    // Year first and padded with zeros, so that comparing such texts gives the same order as
    // comparing the dates.
    EXPECT_EQ(CPropPageDownload::StoreDateText(QDate(2010, 3, 5)), "2010-03-05");
}

// A clean-up store that holds the deletion at its start until the test lets it go on.
class GatedCleanupStore : public ListCleanupStore
{
public:
    GatedCleanupStore(const TopicStoreContext& context, std::shared_future<void> gate)
        : ListCleanupStore(context), m_gate(std::move(gate))
    {
    }
    // Blocks the thread that carries out the deletion, not the window's. The test can try
    // everything it likes on the sheet until it opens the gate, and from then on the real clean-up
    // follows.
    std::vector<std::string> GetExpiredTopicFolders(const std::string& d) override
    {
        m_gate.wait();
        return ListCleanupStore::GetExpiredTopicFolders(d);
    }

private:
    std::shared_future<void> m_gate;
};

// While "删除" runs the sheet cannot be closed (OK and Cancel disabled, Escape and the close box do
// nothing); a sheet destroyed all the same waits for the deletion, which ends in full: the cache
// and the topic store agree afterwards.
TEST_F(OptionsSheetTest, ADeletionUnderWayKeepsTheSheetOpenAndEndsInFull)
{
    const fs::path cache = fs::path(dir.Path()) / "cache";
    Database data, image;
    ASSERT_TRUE(OpenCacheWorld(fs::path(dir.Path()), store, data, image, cache));
    // Two generations of topics and pictures: one deleted with the sheet kept open, one with the
    // sheet destroyed during the deletion.
    const char* dates[] = {"2010-01-04", "2010-05-04"};
    // Topic and picture 0 date from January, topic and picture 1 from May. The first round deletes
    // up to 1 March and takes only number 0; the second deletes up to 1 June and takes number 1.
    for (int i = 0; i < 2; ++i) {
        const fs::path page = cache / "Board" / ("topic" + std::to_string(i)) / "index.html";
        const fs::path picture = cache / "img" / ("pic" + std::to_string(i));
        ASSERT_TRUE(WriteFileAtomic(page, "data", 0644, true));
        ASSERT_TRUE(WriteFileAtomic(picture, "data", 0644, true));
        const std::string url = "http://f/" + std::to_string(i);
        const std::string when = std::string(dates[i]) + " 10:00:00";
        ASSERT_TRUE(data.ExecDML("INSERT INTO topic_cache (BoardID, Url, LocalName, LocalTime, DateTime, CareFlag) "
                                 "VALUES (1, ?, ?, ?, ?, 0)",
                                 {url, page.string(), when, when}));
        ASSERT_TRUE(image.ExecDML("INSERT INTO image_cache (Src, CreateData, FilePath) VALUES (?, ?, ?)",
                                  {url, dates[i], picture.string()}));
    }
    // Checks rows and files together for the number of generations left. With 1 left, number 0
    // must be gone and number 1 present; with 0 left, both are gone from the disk and from the
    // databases.
    auto agree = [&](int left) {
        EXPECT_EQ(data.ExecScalar("SELECT COUNT(*) FROM topic_cache").value, left);
        EXPECT_EQ(image.ExecScalar("SELECT COUNT(*) FROM image_cache").value, left);
        EXPECT_EQ(fs::exists(cache / "Board" / "topic0"), left > 1);
        EXPECT_EQ(fs::exists(cache / "img" / "pic0"), left > 1);
        EXPECT_EQ(fs::exists(cache / "Board" / "topic1"), left > 0);
        EXPECT_EQ(fs::exists(cache / "img" / "pic1"), left > 0);
    };
    std::vector<QString> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& request) {
        boxes.push_back(request.text);
        return QMessageBox::Ok;
    });

    // The order is fixed: the later date of the second round would also remove what the first
    // round expects to find still there.
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "sheet destroyed" : "sheet kept open");
        // A promise can be fulfilled only once, so each round needs a gate of its own.
        std::promise<void> gate;
        CachePageServices services;
        // A shared future can be copied, which lets the callable be copied as well and hand the
        // same gate to each store it opens.
        services.openCleanupStore = [&, shared = gate.get_future().share()]() -> std::unique_ptr<ITopicCleanupStore> {
            return std::make_unique<GatedCleanupStore>(TopicStoreContext{&data, &image, &store, nullptr}, shared);
        };
        auto sheet = Show(std::move(services));
        QWidget* page = ShowPage(*sheet, sheet->DownloadPage());
        Control<QDateEdit>(page, "1045")->setDate(destroyed ? QDate(2010, 6, 1) : QDate(2010, 3, 1));
        boxes.clear();
        QTest::mouseClick(Control<QPushButton>(page, "1040"), Qt::LeftButton);
        // From here until the gate opens the deletion cannot finish, so the checks below do not
        // depend on how fast it runs.
        ASSERT_TRUE(sheet->DownloadPage()->Deleting());
        EXPECT_TRUE(Control<QProgressBar>(page, "1020")->isVisible()) << "the bar shows it working";

        auto* buttons = sheet->findChild<QDialogButtonBox*>();
        EXPECT_FALSE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
        EXPECT_FALSE(buttons->button(QDialogButtonBox::Cancel)->isEnabled());
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QTest::keyClick(sheet.get(), Qt::Key_Escape);
        EXPECT_FALSE(sheet->close()) << "the close box";
        // Called directly to get past the disabled buttons: the two handlers must themselves
        // refuse while a deletion is running.
        sheet->OnCancel();
        sheet->OnOk();
        // Lets queued events run, so that a close that was merely postponed would show before the
        // sheet is checked. Result 0 means neither OK (1) nor Cancel (2) has taken effect.
        test::Pump(100);
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->Result(), 0);

        if (destroyed) {
            // Gone before the deletion could go on: its destruction waits for it to end in full.
            std::thread opener([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                gate.set_value();
            });
            sheet.reset();
            opener.join();
            // Checked without waiting: the work must already be complete when the destructor
            // returns.
            agree(0);
            continue;
        }
        gate.set_value();
        ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
        EXPECT_EQ(boxes, std::vector<QString>{QStringLiteral("删除完成")});
        // The box is answered from within the end of the deletion, so the buttons may come back
        // only a little later.
        ASSERT_TRUE(WaitFor([&] { return buttons->button(QDialogButtonBox::Cancel)->isEnabled(); }));
        EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isEnabled());
        agree(1);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(sheet->Result(), 2);
    }
    SetMessageBoxHandler({});
}

// Uses the network page alone, without a sheet, and a new page for each case so that each one
// starts from what the store then holds. The cases are an untouched mask, a new password and the
// proxy switched off; last comes the saved file.
TEST_F(OptionsSheetTest, ProxyPasswordIsNeverShownAndAnUntouchedMaskKeepsIt)
{
    store.SetProxyEnabled(true);
    store.SetProxyAddr("proxy.example");
    store.SetProxyPassword("s3cret-pw");
    {
        CPropPageNetwork page(store);
        // Does what the first showing does in a sheet. Without it the page would not count as
        // shown and would apply nothing.
        page.EnsureInitialised();
        auto* password = Control<QLineEdit>(&page, "1027");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_EQ(password->text(), CPropPageNetwork::PasswordMask());
        EXPECT_FALSE(password->text().contains(QStringLiteral("s3cret")));
        // Changes a different field, so the check of the address shows that the page really was
        // applied while the password stayed.
        Type(Control<QLineEdit>(&page, "1033"), QStringLiteral("other.example"));
        QStringList refused;
        page.ApplyIfShown(refused);
        EXPECT_EQ(store.GetProxyAddr(), "other.example");
        EXPECT_EQ(store.GetProxyPassword(), "s3cret-pw") << "an untouched mask keeps the stored password";
    }
    {
        CPropPageNetwork page(store);
        page.EnsureInitialised();
        // Type() clears the field first, so the mask is gone and "n3w" alone becomes the password.
        Type(Control<QLineEdit>(&page, "1027"), QStringLiteral("n3w"));
        QStringList refused;
        page.ApplyIfShown(refused);
        EXPECT_EQ(store.GetProxyPassword(), "n3w");
    }
    {
        CPropPageNetwork page(store);
        page.EnsureInitialised();
        auto* useProxy = Control<QCheckBox>(&page, "1022");
        // The proxy was enabled above, so this click switches it off. OK must then store the
        // switch but none of the texts.
        useProxy->click();
        EXPECT_FALSE(Control<QLineEdit>(&page, "1033")->isEnabled());
        Type(Control<QLineEdit>(&page, "1034"), QStringLiteral("ignored"));
        QStringList refused;
        page.ApplyIfShown(refused);
        EXPECT_FALSE(store.GetProxyEnabled());
        EXPECT_EQ(store.GetProxyUser(), "") << "unchecked: the stored texts stay";
        EXPECT_EQ(store.GetProxyPassword(), "n3w");
    }
    // Nothing above has touched the disk: applying a page changes only the store in memory. The
    // file exists from this call on.
    ASSERT_TRUE(store.SaveSettings());
    std::ifstream in(store.GetConfigFilePath());
    // The extra parentheses around the first iterator keep the line from being read as the
    // declaration of a function.
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written.find("n3w"), std::string::npos) << "never written in clear";
}

// With topic browsing (1055) chosen, the boxes for the parts of a topic are stored. With picture
// browsing (1054) they are disabled and their settings stay.
TEST_F(OptionsSheetTest, ToolPageStoresThePartsOnlyForTopicBrowsing)
{
    store.SetViewType(true);
    store.SetShowTopicSign(true);
    auto sheet = Show();
    QWidget* page = ShowPage(*sheet, sheet->ToolPage());
    auto* sign = Control<QCheckBox>(page, "1058");
    EXPECT_TRUE(Control<QRadioButton>(page, "1055")->isChecked());
    EXPECT_TRUE(sign->isEnabled());
    // Cleared before the mode changes, so the page holds a different value from the store when OK
    // is pressed. The stored true must survive that.
    sign->click();
    Control<QRadioButton>(page, "1054")->click();
    EXPECT_FALSE(sign->isEnabled());
    Press(*sheet, QDialogButtonBox::Ok);
    EXPECT_FALSE(store.GetViewType());
    EXPECT_TRUE(store.GetShowTopicSign()) << "picture browsing keeps the parts as they were";

    auto again = Show();
    page = ShowPage(*again, again->ToolPage());
    EXPECT_FALSE(Control<QCheckBox>(page, "1058")->isEnabled());
    // Back to topic browsing, which enables the box again. It still shows the stored true, so the
    // click below clears it and this time OK does store false.
    Control<QRadioButton>(page, "1055")->click();
    EXPECT_TRUE(Control<QCheckBox>(page, "1058")->isEnabled());
    Control<QCheckBox>(page, "1058")->click();
    Press(*again, QDialogButtonBox::Ok);
    EXPECT_TRUE(store.GetViewType());
    EXPECT_FALSE(store.GetShowTopicSign());
}

} // namespace
} // namespace palaver
