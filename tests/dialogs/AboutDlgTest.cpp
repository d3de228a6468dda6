// The about box on its real view file: each button's effect on the dialog and on the main window.
#include "AboutDlg.h"

#include "DialogTestSupport.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "TitleBarDrag.h"
#include "UiTestApp.h"
#include "ViewHost.h"
#include "WebProfiles.h"

#include <QTest>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace palaver {
namespace {

using test::RunScript;
using test::WaitFor;

// Clicks a button of the page and waits until the dialog heard it.
void Click(CAboutDlg& dlg, const char* id)
{
    // Set from the page's button event. The lambda holds it by reference, so the connection must
    // be cut before this function returns, or a later event would write to a variable that no
    // longer exists.
    bool clicked = false;
    auto connection = QObject::connect(dlg.View(), &CViewHost::viewEvent, [&](const QString& name, const QJsonObject&) {
        clicked = clicked || name == QLatin1String("button");
    });
    // The click happens in the page, and its event reaches the dialog separately from the script's
    // result, hence the wait after it.
    RunScript(dlg.View(), QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(id)));
    EXPECT_TRUE(WaitFor([&] { return clicked; })) << id;
    QObject::disconnect(connection);
}

// Runs all buttons on one dialog. Each row of the table states the full effect of its button,
// including what must not happen, so a button that both mails and opens a page would fail.
TEST(AboutDlg, EachButtonDoesItsOneThingAndTheTitleBarDrags)
{
    const fs::path resources = test::TestProfiles().Roots().resourceRoot;
    // Takes the place of the main window and keeps what the dialog posts to it. It is declared
    // before the dialog, which is given it by reference, and so outlives it.
    RecordingSink mainWindow;
    std::vector<QUrl> mailed;
    AboutOptions options;
    options.strHelpMailbox = "help@mail.test";
    // Records the address in place of starting a mail program. Returning true tells the dialog
    // that the mail was taken over, so it has no reason to show the mailbox in a message box.
    options.openMail = [&](const QUrl& url) {
        mailed.push_back(url);
        return true;
    };
    // Collects the message boxes the dialog would show, so none can block the test. In this test
    // none may be asked for, which is checked at the end.
    test::BoxAnswerer boxes;
    CAboutDlg dlg(test::TestProfiles(), mainWindow, nullptr, options);
    dlg.show();
    ASSERT_TRUE(test::WaitForView(dlg.View()));
    // The pages as a deployment configures them in the view file.
    RunScript(dlg.View(), QStringLiteral("document.getElementById('BTN_BBS').setAttribute('href', 'https://forum.test/');"
                                         "document.getElementById('BTN_COMMENT').setAttribute('href', 'https://forum.test/comment');"));

    ASSERT_TRUE(WaitFor([&] { return dlg.TitleBar()->IsCaption(QPoint(10, 10)); })) << "the page reported its title bar";
    // The button's position is measured next, and it would be that of another layout if the page
    // had not yet taken the dialog's size.
    ASSERT_TRUE(test::WaitForPageLayout(dlg.View()->Page())) << "the page never took the dialog's size";
    // Returns the centre of the close button as a two-element list, in page coordinates, which are
    // used below as a point for the title bar.
    const QVariant close = RunScript(dlg.View(), QStringLiteral("(r => [r.left + r.width / 2, r.top + r.height / 2])("
                                                                "document.getElementById('WIN_CLOSE').getBoundingClientRect())"));
    // The page reports its title bar again after each resize: the report of this size may come later.
    const QPoint closeCentre(close.toList().value(0).toInt(), close.toList().value(1).toInt());
    EXPECT_TRUE(WaitFor([&] { return !dlg.TitleBar()->IsCaption(closeCentre); }))
        << "the close button is not part of the caption";
    EXPECT_FALSE(dlg.TitleBar()->IsCaption(QPoint(10, 120))) << "the body is not the title bar";

    struct Row
    {
        const char* id;
        bool closes;
        std::string opened; // the address sent to the main window, "" for none
        bool mails;
    };
    // The two page buttons get their addresses from the attributes set above. The credits address
    // is a plain file path inside the resource folder, not a URL.
    const Row rows[] = {
        {"BTN_MAIL", false, "", true},
        {"WIN_CLOSE", true, "", false},
        {"BTN_BBS", true, "https://forum.test/", false},
        {"BTN_COMMENT", true, "https://forum.test/comment", false},
        {"BTN_THIRDPARTY", true, (resources / "credits.html").string(), false},
    };
    // Rows that close the dialog leave it hidden, so each pass shows it again and empties the mail
    // list. TakeAll has to empty the sink as well: otherwise BTN_COMMENT would find two messages,
    // its own and that of BTN_BBS.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        mailed.clear();
        dlg.show(); // the page stays loaded while the dialog is hidden
        Click(dlg, row.id);
        EXPECT_EQ(dlg.isVisible(), !row.closes);
        if (row.closes) {
            // Closing by any of these buttons is never an acceptance, even when a page was opened.
            EXPECT_NE(dlg.result(), QDialog::Accepted);
        }
        auto sent = mainWindow.TakeAll();
        if (row.opened.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].id, WM_OPEN_URL);
            // Checked before the payload is dereferenced on the next line.
            ASSERT_NE(sent[0].Payload<std::string>(), nullptr);
            EXPECT_EQ(*sent[0].Payload<std::string>(), row.opened);
        }
        EXPECT_EQ(mailed, row.mails ? std::vector<QUrl>{QUrl(QStringLiteral("mailto:help@mail.test"))}
                                    : std::vector<QUrl>{});
    }
    EXPECT_TRUE(boxes.asked.empty());
    EXPECT_TRUE(fs::is_regular_file(resources / "credits.html")) << "the credits page is shipped";
}

// Uses options without a mailbox, so the dialog falls back to the shipped settings, and leaves the
// page's buttons as the view file has them. The recording openMail is still set: it proves that no
// mail is started, as opposed to one that merely failed.
TEST(AboutDlg, TheShippedBoxConfiguresNoServiceAndEachServiceButtonSaysSo)
{
    RecordingSink mainWindow;
    std::vector<QUrl> mailed;
    AboutOptions options;
    options.openMail = [&](const QUrl& url) {
        mailed.push_back(url);
        return true;
    };
    test::BoxAnswerer boxes;
    CAboutDlg dlg(test::TestProfiles(), mainWindow, nullptr, options);
    EXPECT_EQ(dlg.HelpMailbox(), "") << "the shipped about.ini names no mailbox";
    dlg.show();
    ASSERT_TRUE(test::WaitForView(dlg.View()));
    for (const char* id : {"BTN_MAIL", "BTN_BBS", "BTN_COMMENT"}) {
        SCOPED_TRACE(id);
        // Cleared for each button, so the count of 1 below belongs to this click alone.
        boxes.asked.clear();
        Click(dlg, id);
        ASSERT_EQ(boxes.asked.size(), 1u);
        EXPECT_EQ(boxes.asked[0].text, ServiceNotConfiguredText());
        EXPECT_TRUE(dlg.isVisible()) << "the dialog stays";
    }
    EXPECT_EQ(mainWindow.Count(), 0u) << "no page opened";
    EXPECT_TRUE(mailed.empty());
}

TEST(AboutDlg, WithoutAMailProgramTheMailboxIsShownToCopy)
{
    RecordingSink mainWindow;
    AboutOptions options;
    options.strHelpMailbox = "help@mail.test";
    // Returning false plays a system on which no program takes mail addresses.
    options.openMail = [](const QUrl&) { return false; };
    test::BoxAnswerer boxes;
    CAboutDlg dlg(test::TestProfiles(), mainWindow, nullptr, options);
    // Calls the handler directly. The dialog is never shown, so the test does not depend on the
    // page being loaded.
    dlg.OnButton(QStringLiteral("BTN_MAIL"), {});
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_TRUE(boxes.asked[0].text.contains(QLatin1String("help@mail.test"))) << boxes.asked[0].text.toStdString();
    EXPECT_TRUE(boxes.asked[0].bSelectable);
    // The request only carries a flag, so the real box is built to see that the flag reaches the
    // widget.
    std::unique_ptr<QMessageBox> box = MakeMessageBox(boxes.asked[0]);
    // Masking with both flags ignores other interaction flags but still demands both, so selecting
    // by mouse alone would not be enough.
    EXPECT_EQ(box->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard),
              Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard)
        << "the user can copy the address";
    // The text contains a configured address, which must be shown literally and not be read as
    // rich text.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

TEST(AboutDlg, OnlyAPlainMailboxOrAWebPageIsUsed)
{
    RecordingSink mainWindow;
    test::BoxAnswerer boxes;
    // A mailbox with a query part, which in a mail link could add more than the recipient, one
    // without "@", and one with a space. None may reach openMail.
    for (const char* mailbox : {"help@mail.test?attach=/etc/passwd", "no-at-sign", "a b@c"}) {
        std::vector<QUrl> mailed;
        AboutOptions options;
        options.strHelpMailbox = mailbox;
        options.openMail = [&](const QUrl& url) {
            mailed.push_back(url);
            return true;
        };
        CAboutDlg dlg(test::TestProfiles(), mainWindow, nullptr, options);
        dlg.OnButton(QStringLiteral("BTN_MAIL"), {});
        EXPECT_TRUE(mailed.empty()) << mailbox;
    }
    // A page address that is not a web page is not handed on.
    CAboutDlg dlg(test::TestProfiles(), mainWindow, nullptr, {});
    dlg.OnButton(QStringLiteral("BTN_BBS"), QStringLiteral("file:///etc/passwd"));
    EXPECT_EQ(mainWindow.Count(), 0u);
    // Three mailboxes and one page address, each refused with one box. The boxes of all four
    // dialogs are collected in the same list.
    ASSERT_EQ(boxes.asked.size(), 4u);
    for (const MessageBoxRequest& request : boxes.asked)
        EXPECT_EQ(request.text, ServiceNotConfiguredText());
}

} // namespace
} // namespace palaver
