// The dialog on the offscreen platform, sending through the real uploader to the fake service.

#include "FaultcourierDlg.h"
#include "HttpSend.h"

#include "IniFile.h"
#include "stowcrate/FileStorage.h"

#include "FakeStorage.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include <atomic>
#include <filesystem>

using namespace palaver;
using palaver::test::FakeStorage;
using palaver::test::RandomBytes;
using palaver::test::TempDir;
using palaver::test::WriteWholeFile;

namespace {

// One message the dialog asked to show. The recorder set in MakeDialog stores it and returns at
// once, so no modal window waits for a click that the test could not give.
struct Box
{
    QMessageBox::Icon icon;
    QString caption, text;
};

// Runs this thread's event loop until pred holds. The send ends on another thread, so whatever is
// queued to the dialog arrives only while events are processed here; a plain sleep would hold it
// up. pred is tested before the clock.
template <class Pred>
bool WaitFor(Pred pred, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Tests keep their dialog in a local variable, so it is destroyed before these members, which its
// send and message box functions reach through this.
class DialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv("no_proxy", "127.0.0.1", 1);
        stowcrate::SetLogWriter([](std::string_view) {});
        ASSERT_TRUE(fake.Running());
        WriteWholeFile(dir / "ERRORLOG 1.log", log);
        WriteWholeFile(dir / "CRASH 1.dmp", dump);
        IniFile crash;
        crash.Parse("[Crash Info]\nLog Path=" + dir.Path() + "\nDump Path=" + dir.Path() + "\nCashExe Path=/opt/pd/palaverdesk\n"
                    "Log File=ERRORLOG 1.log\nDump File=CRASH 1.dmp\n");
        files = CrashReportFilesFrom(crash, dir / "log");
        IniFile mailer;
        mailer.Parse("[Storage]\nHost=" + fake.BaseUrl().substr(7) + "\nPassword=secret-pw\n");
        sender = std::make_unique<CHttpSend>(MailerSettingsFrom(mailer), dir / "Mailer.ini");
    }
    void TearDown() override { stowcrate::SetLogWriter(nullptr); }

    // A dialog whose send goes through the uploader and records the thread it ran on.
    std::unique_ptr<CFaultcourierDlg> MakeDialog()
    {
        auto dialog = std::make_unique<CFaultcourierDlg>(files, [this] {
            sendThread = std::this_thread::get_id();
            sender->SetUser("reporter");
            return sender->Send(files.strDumpPath, files.strLogPath);
        });
        dialog->SetMessageBoxFunction([this](QMessageBox::Icon icon, const QString& caption, const QString& text) {
            boxes.push_back({icon, caption, text});
        });
        return dialog;
    }

    FakeStorage fake;
    TempDir dir;
    const std::string log = RandomBytes(2500, 5);
    const std::string dump = RandomBytes(12345, 6);
    CrashReportFiles files;
    std::unique_ptr<CHttpSend> sender;
    std::vector<Box> boxes;
    std::thread::id sendThread;
};

} // namespace

TEST_F(DialogTest, ShowsBothFilesAndSendsThemOffItsThread)
{
    auto dialog = MakeDialog();
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Crash数据发送"));
    QTableWidget* list = dialog->GetList();
    ASSERT_EQ(list->rowCount(), 2);
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->horizontalHeaderItem(0)->text(), QStringLiteral("FileName"));
    EXPECT_EQ(list->horizontalHeaderItem(1)->text(), QStringLiteral("Size"));
    EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("ERRORLOG 1.log"));
    // A KB is 1000 bytes here: the log's 2500 bytes give 2.50, where 1024 would give 2.44. The
    // dump's 12345 bytes are 12.345, shown as 12.35.
    EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("2.50KB"));
    EXPECT_EQ(list->item(1, 0)->text(), QStringLiteral("CRASH 1.dmp"));
    EXPECT_EQ(list->item(1, 1)->text(), QStringLiteral("12.35KB"));
    // Cross-multiplied to stay in whole numbers: widths of 199 and 133 out of 333 give 398 against
    // 399, and the tolerance of 5 takes up such rounding.
    EXPECT_NEAR(list->columnWidth(0) * 2, list->columnWidth(1) * 3, 5); // three fifths and two fifths
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(dialog->GetOkButton()->text(), QStringLiteral("确定"));
    EXPECT_EQ(dialog->GetCancelButton()->text(), QStringLiteral("取消"));
    EXPECT_TRUE(dialog->GetOkButton()->isDefault());

    std::vector<QString> opened;
    dialog->SetOpenFileFunction([&opened](const QString& path) { opened.push_back(path); });
    // Row 2 lies past the last row, so its double click must open nothing; the count of two below
    // depends on that.
    for (int row : {0, 1, 2})
        emit list->cellDoubleClicked(row, 0);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QString::fromStdString(dir / "ERRORLOG 1.log"));
    EXPECT_EQ(opened[1], QString::fromStdString(dir / "CRASH 1.dmp"));

    dialog->GetOkButton()->click();
    // click() runs the handler before it returns, so the button is already off here and a second
    // click cannot start a second send.
    EXPECT_FALSE(dialog->GetOkButton()->isEnabled());
    // Closing is refused while the send runs.
    dialog->reject();
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    EXPECT_NE(sendThread, std::this_thread::get_id());
    EXPECT_EQ(boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Success"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("已经成功发送ERRORLOG 1.log和CRASH 1.dmp"));
    // The reject() above must leave no trace: the dialog closes itself as Accepted once the send
    // has succeeded.
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(fake.Files().size(), 2u);
}

TEST_F(DialogTest, AFailedSendSaysSoAndStaysOpen)
{
    std::filesystem::remove(dir / "CRASH 1.dmp");
    auto dialog = MakeDialog();
    dialog->show();
    // The dump was removed before the dialog was built; its row stays and shows a size of zero.
    EXPECT_EQ(dialog->GetList()->item(1, 1)->text(), QStringLiteral("0.00KB"));
    dialog->GetOkButton()->click();
    ASSERT_TRUE(WaitFor([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(boxes[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("发送失败"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->GetOkButton()->isEnabled());

    // The user puts the dump back and tries again: both go up.
    WriteWholeFile(dir / "CRASH 1.dmp", dump);
    dialog->GetOkButton()->click();
    // boxes[0] is still the failure, so the retry has ended only when a second entry appears.
    ASSERT_TRUE(WaitFor([&] { return boxes.size() == 2; }));
    EXPECT_EQ(boxes[1].caption, QStringLiteral("Success"));
    // One login per attempt: the first send got past the login too and failed on the missing dump.
    EXPECT_EQ(fake.Requests("login_rest.php").size(), 2u);

    auto other = MakeDialog();
    other->show();
    other->GetCancelButton()->click();
    EXPECT_EQ(other->result(), QDialog::Rejected);
    EXPECT_FALSE(other->isVisible());
    EXPECT_EQ(boxes.size(), 2u);
}

int main(int argc, char** argv)
{
    // QApplication picks its platform plugin while it is constructed, so the variable has to be
    // set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Widgets need a live QApplication, hence a main of its own for these tests. Qt takes the
    // arguments it knows out of argc and argv, and GoogleTest then reads the rest.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
