// The reply template dialog through its real controls: numbers, one template shown, adding,
// deleting, the counter, and storing on every way of closing unless the shown text is too long.

#include "UiTestApp.h"

#include "AddQuickReplyDlg.h"
#include "FixtureServer.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "Settings.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using Texts = std::vector<std::string>;

// Reads the list through the control, so the tests compare what the user sees and not the dialog's
// own data.
QStringList Numbers(const CAddQuickReplyDlg& dlg)
{
    QStringList numbers;
    for (int i = 0; i < dlg.NumberList()->count(); ++i)
        numbers << dlg.NumberList()->itemText(i);
    return numbers;
}

// The expected numbers: 4 gives "1" to "4", and 0 an empty list.
QStringList CountingTo(int n)
{
    QStringList numbers;
    for (int i = 1; i <= n; ++i)
        numbers << QString::number(i);
    return numbers;
}

std::string Shown(const CAddQuickReplyDlg& dlg)
{
    return dlg.TextEdit()->toPlainText().toStdString();
}

// Chooses a number the way the user does: keys on the list.
void ChooseNumber(CAddQuickReplyDlg& dlg, int index)
{
    QComboBox* list = dlg.NumberList();
    // Home goes to the first entry whatever was chosen before, so that exactly "index" steps down
    // reach the wanted one.
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

// Puts the dialog over a store in a temporary folder, catches what it posts to the main window,
// and answers its message boxes. The tests act through keys and clicks and then look at the
// controls, the store and the file.
class ReplyTemplateDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(test::TestHome().empty()); // the program's QApplication is up
        SetMainWindowSink(sink);
        // Answers OK at once and notes the request. A real box would wait for a click and hang the
        // test.
        SetMessageBoxHandler([this](const MessageBoxRequest& request) {
            boxes.push_back(request);
            return QMessageBox::Ok;
        });
    }
    void TearDown() override
    {
        // The handler refers to this fixture, so it must not stay behind when the fixture is
        // destroyed.
        SetMessageBoxHandler({});
        SetMainWindowSink(nullptr);
    }

    // The dialog over a store holding these templates.
    std::unique_ptr<CAddQuickReplyDlg> Open(const Texts& templates)
    {
        store.SetReplyTemplates(templates);
        // Throws away whatever storing the templates may have posted, so the counts in the tests
        // start with the dialog.
        sink->TakeAll();
        auto dlg = std::make_unique<CAddQuickReplyDlg>(store);
        dlg->show();
        return dlg;
    }

    Texts StoredInFile()
    {
        // A second store over the same folder reads the file itself. Asking the first one would
        // only show what it holds in memory.
        SettingsStore reread(fs::path(config.Path()), "");
        reread.LoadSettings();
        return reread.GetReplyTemplates();
    }

    // Declared before the store, whose initializer needs this path; members are set up in the
    // order of declaration.
    test::TempDir config;
    SettingsStore store{fs::path(config.Path()), ""};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::vector<MessageBoxRequest> boxes;
};

TEST_F(ReplyTemplateDialogTest, OpensOnANewEmptyEntryAndTheCloseBoxStoresTheNonEmptyOnes)
{
    auto dlg = Open({"one", "two", "three"});
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("回复模板"));
    // Three templates and one new entry make four numbers. The new one is chosen, which is index 3
    // because the list counts from zero.
    EXPECT_EQ(Numbers(*dlg), CountingTo(4));
    EXPECT_EQ(dlg->NumberList()->currentIndex(), 3);
    EXPECT_EQ(Shown(*dlg), "");
    EXPECT_TRUE(dlg->DeleteButton()->isEnabled());
    EXPECT_EQ(dlg->Counter()->text(), QStringLiteral("您只能输入 2000 个字符,已输入 0 个字符"));
    EXPECT_EQ(sink->Count(), 0u) << "nothing is stored before the dialog closes";

    // The new entry is the one shown, so the text goes into it without a click on "增加" first.
    QTest::keyClicks(dlg->TextEdit(), QStringLiteral("four"));
    EXPECT_EQ(dlg->Counter()->text(), QStringLiteral("您只能输入 2000 个字符,已输入 4 个字符"));
    // "增加" leaves an empty entry behind: never stored.
    QTest::mouseClick(dlg->AddButton(), Qt::LeftButton);
    EXPECT_EQ(Numbers(*dlg), CountingTo(5));
    EXPECT_EQ(dlg->Templates(), (Texts{"one", "two", "three", "four", ""}));
    ASSERT_TRUE(dlg->close());
    EXPECT_FALSE(dlg->isVisible());
    // The close box counts as a rejection, yet the templates are stored. Callers cannot take this
    // result as "nothing changed".
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(boxes.empty());
    // The empty fifth entry is dropped only on storing; the dialog itself still listed it.
    const Texts expected{"one", "two", "three", "four"};
    EXPECT_EQ(store.GetReplyTemplates(), expected);
    EXPECT_EQ(StoredInFile(), expected) << "config.xml is written on closing";
    EXPECT_EQ(sink->CountOf(WM_REPLY_TEMPLATES_CHANGED), 1u) << "the main window rebuilds the pane's menu";
}

TEST_F(ReplyTemplateDialogTest, NumbersFollowTemplateOrderPastNineAndChoosingOneShowsAndEditsIt)
{
    Texts templates;
    // Eleven templates are needed to tell the order apart: sorted as text, "10" and "11" would
    // come before "2".
    for (int i = 1; i <= 11; ++i)
        templates.push_back("template " + std::to_string(i));
    auto dlg = Open(templates);
    EXPECT_EQ(Numbers(*dlg), CountingTo(12));
    const struct
    {
        // The index is one less than the number shown, so index 9 is "template 10". Index 11 is
        // the new empty entry.
        int index;
        std::string shown;
    } rows[] = {{9, "template 10"}, {10, "template 11"}, {0, "template 1"}, {11, ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        ChooseNumber(*dlg, row.index);
        EXPECT_EQ(dlg->NumberList()->currentIndex(), row.index);
        EXPECT_EQ(Shown(*dlg), row.shown);
    }
    // Editing a chosen template changes that entry; OK stores it.
    ChooseNumber(*dlg, 1);
    // The text is added at the end, so choosing a template also has to put the cursor behind its
    // last character.
    QTest::keyClicks(dlg->TextEdit(), QStringLiteral(" edited"));
    EXPECT_EQ(dlg->Templates()[1], "template 2 edited");
    EXPECT_EQ(dlg->Templates()[0], "template 1");
    // OK stores as well. The count of 11 shows that the untouched new entry was left out.
    dlg->accept();
    EXPECT_EQ(store.GetReplyTemplates()[1], "template 2 edited");
    EXPECT_EQ(store.GetReplyTemplates().size(), 11u);
}

TEST_F(ReplyTemplateDialogTest, AfterAddTheKeysTypedGoIntoTheNewTemplate)
{
    auto dlg = Open({"one"});
    dlg->activateWindow();
    // Without an active window there is no focus widget, and the checks below would say nothing
    // about the dialog.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    // Typed where the keyboard is, as the user does: first into the box, then after a click on "增加".
    auto type = [](const QString& text) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "the keyboard goes somewhere";
        QTest::keyClicks(focus, text);
    };
    ASSERT_EQ(QApplication::focusWidget(), dlg->TextEdit()) << "the dialog opens with the cursor in the box";
    type(QStringLiteral("two"));
    QTest::mouseClick(dlg->AddButton(), Qt::LeftButton);
    // The click must not leave the keyboard on the button, or the next text would be lost.
    EXPECT_EQ(QApplication::focusWidget(), dlg->TextEdit());
    type(QStringLiteral("three"));
    QTest::mouseClick(dlg->AddButton(), Qt::LeftButton);
    EXPECT_EQ(dlg->Templates(), (Texts{"one", "two", "three", ""}));
    // Esc ends here too, and it stores just as the close box does.
    dlg->reject();
    EXPECT_EQ(store.GetReplyTemplates(), (Texts{"one", "two", "three"}));
}

TEST_F(ReplyTemplateDialogTest, TheLabelsShowTheirWholeTextBesideTheListAndAboveTheBox)
{
    auto dlg = Open({});
    // An empty name matches any label and only direct children are searched, so this is the first
    // label of the dialog. If it were the counter, the last check would fail, as a label
    // intersects itself.
    auto* title = dlg->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* label : dlg->findChildren<QLabel*>()) {
        SCOPED_TRACE(label->text().toStdString());
        // The longest the counter says: past the limit, by a whole order.
        const QString longest = label == dlg->Counter() ? QStringLiteral("您只能输入 2000 个字符,已输入 20000 个字符")
                                                         : label->text();
        // Measured with the label's own font, so the check holds for whichever font the test
        // machine has.
        const QFontMetrics metrics = label->fontMetrics();
        EXPECT_GE(label->width(), metrics.horizontalAdvance(longest)) << "wide enough";
        EXPECT_GE(label->height(), metrics.height()) << "high enough";
        EXPECT_FALSE(label->geometry().intersects(dlg->NumberList()->geometry()));
        EXPECT_FALSE(label->geometry().intersects(dlg->TextEdit()->geometry()));
        EXPECT_TRUE(dlg->rect().contains(label->geometry()));
    }
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->geometry().intersects(dlg->Counter()->geometry()));
}

// Blanks and a line break count as no text: the entry is kept as it is and no new one is made.
TEST_F(ReplyTemplateDialogTest, AddWithBlanksOnlyDoesNothing)
{
    auto dlg = Open({"kept"});
    QTest::keyClicks(dlg->TextEdit(), QStringLiteral("   "));
    QTest::keyClick(dlg->TextEdit(), Qt::Key_Return);
    QTest::mouseClick(dlg->AddButton(), Qt::LeftButton);
    // Still the stored template and the new entry, as before the click.
    EXPECT_EQ(Numbers(*dlg), CountingTo(2));
    EXPECT_EQ(dlg->NumberList()->currentIndex(), 1);
    EXPECT_EQ(Shown(*dlg), "   \n") << "the blanks stay in the box";
    EXPECT_TRUE(dlg->isVisible()) << "Enter inside the text box is a line break, not OK";
}

// Deleting index k selects k - 1, or stays at 0 for the first. Deleting index 2 of "a", "b", "c"
// and the new entry leaves "a", "b" and the new entry with index 1 shown.
TEST_F(ReplyTemplateDialogTest, DeletingSelectsTheEntryBeforeAndTheLastEntryStaysAsAnEmptyOne)
{
    const struct
    {
        const char* name;
        Texts templates;
        int select;
        const char* typed;
        Texts remaining;
        int selected;
        std::string shown;
        bool deleteEnabled;
    } rows[] = {
        {"first", {"a", "b", "c"}, 0, "", {"b", "c", ""}, 0, "b", true},
        {"k > 0", {"a", "b", "c"}, 2, "", {"a", "b", ""}, 1, "b", true},
        {"the new entry", {"a", "b"}, 2, "typed", {"a", "b"}, 1, "b", true},
        {"the only entry", {}, 0, "typed", {""}, 0, "", false},
        {"down to one empty entry", {"a"}, 0, "", {""}, 0, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto dlg = Open(row.templates);
        ChooseNumber(*dlg, row.select);
        // Text is typed into the chosen entry only where the row has some; in the fourth row it is
        // what gives the button something to delete.
        QTest::keyClicks(dlg->TextEdit(), QString::fromUtf8(row.typed));
        QTest::mouseClick(dlg->DeleteButton(), Qt::LeftButton);
        EXPECT_EQ(dlg->Templates(), row.remaining);
        EXPECT_EQ(Numbers(*dlg), CountingTo(int(row.remaining.size())));
        EXPECT_EQ(dlg->NumberList()->currentIndex(), row.selected);
        EXPECT_EQ(Shown(*dlg), row.shown);
        EXPECT_EQ(dlg->DeleteButton()->isEnabled(), row.deleteEnabled);
        dlg->reject();
        Texts stored;
        // What the store should hold: the remaining entries without the empty ones. In the last
        // two rows that is nothing.
        for (const std::string& text : row.remaining)
            if (!text.empty())
                stored.push_back(text);
        EXPECT_EQ(store.GetReplyTemplates(), stored);
    }
}

// Tries both sides of the limit: 2000 characters are accepted, one more blocks "增加" and closing
// until it is removed.
TEST_F(ReplyTemplateDialogTest, The2001stCharacterDisablesAddAndKeepsTheDialogOpenOnEveryClose)
{
    auto dlg = Open({"short"});
    dlg->TextEdit()->setPlainText(QString(1999, QLatin1Char('x')));
    // Setting the text leaves the cursor at the start. Moving it makes "y" and "z" the last two
    // characters, which the stored text at the end depends on.
    dlg->TextEdit()->moveCursor(QTextCursor::End);
    QTest::keyClick(dlg->TextEdit(), Qt::Key_Y);
    EXPECT_TRUE(dlg->AddButton()->isEnabled()) << "2000 characters are allowed";
    QTest::keyClick(dlg->TextEdit(), Qt::Key_Z);
    EXPECT_FALSE(dlg->AddButton()->isEnabled());
    EXPECT_EQ(dlg->Counter()->text(), QStringLiteral("您只能输入 2000 个字符,已输入 2001 个字符"));

    // The close box, Esc, and Enter outside the text box: each refused with the box.
    dlg->close();
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    dlg->AddButton()->setFocus();
    dlg->NumberList()->setFocus();
    QTest::keyClick(dlg->NumberList(), Qt::Key_Return);
    // One box for each try and none for passing the limit by typing, which only disables the
    // button and updates the counter.
    ASSERT_EQ(boxes.size(), 3u);
    for (const MessageBoxRequest& box : boxes) {
        EXPECT_EQ(box.text, QStringLiteral("回复模板内容不能超过2000字符! "));
        EXPECT_EQ(box.caption, QString());
        EXPECT_EQ(box.parent, dlg.get());
    }
    EXPECT_TRUE(dlg->isVisible());
    // The whole store is held back and not just the entry that is too long.
    EXPECT_EQ(store.GetReplyTemplates(), Texts{"short"}) << "nothing stored while refused";
    EXPECT_EQ(sink->CountOf(WM_REPLY_TEMPLATES_CHANGED), 0u);

    // One character less and Enter closes as OK.
    dlg->TextEdit()->moveCursor(QTextCursor::End);
    // Takes away the "z", which leaves 1999 "x" and the "y": exactly 2000 again.
    QTest::keyClick(dlg->TextEdit(), Qt::Key_Backspace);
    EXPECT_TRUE(dlg->AddButton()->isEnabled());
    dlg->NumberList()->setFocus();
    // The same key on the same control as in the refused try, so only the length decides between
    // refusing and closing.
    QTest::keyClick(dlg->NumberList(), Qt::Key_Return);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(store.GetReplyTemplates(), (Texts{"short", std::string(1999, 'x') + "y"}));
}

} // namespace
} // namespace palaver
