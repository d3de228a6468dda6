/*
 * Edits the cache settings and runs the deletion of old cache data without blocking the window.
 * The controls are filled by Init and written by Apply, whereas a deletion starts at once and uses
 * the stored folder. DeleteBefore starts a worker thread that touches no widgets: it queues
 * OnProgress and OnFinished to the page's own thread, where the bar, buttons and m_bFinished
 * change. The thread holds a pointer to the page, so it must be joined before the page is
 * destroyed or another deletion starts.
 */
#include "PropPageDownload.h"

#include "BoardEngine.h"
#include "CacheFiles.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "NumberEdit.h"
#include "Settings.h"
#include "TopicCleanupStore.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <sys/stat.h>
#include <unistd.h>

namespace palaver {

namespace {

constexpr int kMaxFolderChars = 4095;

QString DefaultChooseFolder(QWidget* parent, const QString& title, const QString& start)
{
    return QFileDialog::getExistingDirectory(parent, title, start, QFileDialog::ShowDirsOnly);
}

} // namespace

// Tests the path from cheap text checks to the file system: absolute, not too long in bytes, not
// the root, then a real directory with the right owner and permissions. An empty path is refused
// before front() is called on it.
bool IsUsableCacheFolder(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.size() > kMaxFolderChars)
        return false;
    std::string text = path;
    // The slashes must go before lstat, which would follow a link written as "/home/me/link/" and
    // report its target. "/data/cache//" becomes "/data/cache", and "///" becomes "/", which is
    // refused below.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text == "/")
        return false; // the whole file system is never the cache
    struct stat info{};
    if (lstat(text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // Creating files in a directory needs search permission (X_OK) as well as write permission.
    return info.st_uid == geteuid() && access(text.c_str(), W_OK | X_OK) == 0;
}

// Year first and zero-padded, so these texts sort in date order: "2010-03-05" comes before
// "2010-11-01".
std::string CPropPageDownload::StoreDateText(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

CPropPageDownload::CPropPageDownload(SettingsStore& store, CachePageServices services, QWidget* parent)
    : COptionsPage(209, QStringLiteral("缓存"), store, parent), m_services(std::move(services))
{
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* size = new QHBoxLayout;
    m_cacheLength = new CNumberEdit(QStringLiteral("1024"), 9, 200, 32767, QStringLiteral("1025"));
    size->addWidget(m_cacheLength);
    size->addWidget(new QLabel(QStringLiteral("MB(建议500MB~1G).")));
    form->addRow(QStringLiteral("缓存大小:"), size);
    auto* folder = new QHBoxLayout;
    m_cacheFolder = new QLineEdit;
    m_cacheFolder->setObjectName(QStringLiteral("1026"));
    // QLineEdit cuts longer text, and counts UTF-16 units where IsUsableCacheFolder counts UTF-8
    // bytes. A text never has more units than bytes, so a chosen folder that passes the test is
    // shown whole.
    m_cacheFolder->setMaxLength(kMaxFolderChars);
    m_cacheFolder->setEnabled(false); // changed only through the folder chooser
    m_chooseFolder = new QPushButton(QStringLiteral("..."));
    m_chooseFolder->setObjectName(QStringLiteral("1027"));
    folder->addWidget(m_cacheFolder, 1);
    folder->addWidget(m_chooseFolder);
    form->addRow(QStringLiteral("缓存位置:"), folder);
    layout->addLayout(form);
    m_noWarning = new QCheckBox(QStringLiteral("当缓存容量告警，不需要警告提醒"));
    m_noWarning->setObjectName(QStringLiteral("1052"));
    layout->addWidget(m_noWarning);

    auto* cleanup = new QGroupBox(QStringLiteral("缓存清理"));
    auto* column = new QVBoxLayout(cleanup);
    auto* row = new QHBoxLayout;
    m_date = new QDateEdit(QDate::currentDate());
    m_date->setObjectName(QStringLiteral("1045"));
    m_date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_date->setCalendarPopup(true);
    m_delete = new QPushButton(QStringLiteral("删除"));
    m_delete->setObjectName(QStringLiteral("1040"));
    row->addWidget(new QLabel(QStringLiteral("将")));
    row->addWidget(m_date);
    row->addWidget(new QLabel(QStringLiteral("前的数据清除。")));
    row->addStretch();
    row->addWidget(m_delete);
    column->addLayout(row);
    auto* progressRow = new QHBoxLayout;
    m_progressLabel = new QLabel(QStringLiteral("删除进度"));
    m_progressLabel->setObjectName(QStringLiteral("1041"));
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("1020"));
    progressRow->addWidget(m_progressLabel);
    progressRow->addWidget(m_progress, 1);
    column->addLayout(progressRow);
    layout->addWidget(cleanup);
    layout->addStretch();
    m_progress->hide();
    m_progressLabel->hide();

    connect(m_chooseFolder, &QPushButton::clicked, this, &CPropPageDownload::ChooseFolder);
    connect(m_delete, &QPushButton::clicked, this, &CPropPageDownload::DeleteBefore);
}

// The worker uses this page until it ends, so the wait must come before any member is destroyed.
// It can last as long as the rest of the deletion.
CPropPageDownload::~CPropPageDownload()
{
    JoinWorker();
}

// Does nothing when no thread was started or it was joined already, so it can be called at any
// time from the page's thread.
void CPropPageDownload::JoinWorker()
{
    if (m_worker.joinable())
        m_worker.join();
}

void CPropPageDownload::Init()
{
    m_cacheLength->SetText(Store().GetCacheLengthText());
    m_cacheFolder->setText(QString::fromStdString(Store().GetCachePath()));
    m_noWarning->setChecked(Store().GetNoCacheWarning());
    m_progress->hide();
    m_progressLabel->hide();
}

// Only the shown text changes here; the store gets the folder in Apply. Cancelling the chooser or
// picking an unusable folder leaves the old text.
void CPropPageDownload::ChooseFolder()
{
    const auto choose = m_services.chooseFolder ? m_services.chooseFolder : DefaultChooseFolder;
    const QString chosen = choose(this, QStringLiteral("修改缓存目录"), m_cacheFolder->text());
    if (chosen.isEmpty())
        return;
    if (!IsUsableCacheFolder(chosen.toStdString())) {
        ShowMessageBox({this, QStringLiteral("不能使用该目录作为缓存目录：请选择您自己的、可以写入的文件夹。"), ProgramCaption(),
                        QMessageBox::Warning, QMessageBox::Ok});
        return;
    }
    m_cacheFolder->setText(chosen);
}

void CPropPageDownload::DeleteBefore()
{
    if (Deleting())
        return;
    // A finished thread stays joinable until joined, and assigning a new one to m_worker in that
    // state would terminate the program.
    JoinWorker(); // the previous deletion's thread has ended
    // A range of 0 to 0 makes the bar show a busy indicator until the first total arrives.
    m_progress->setRange(0, 0);
    m_progress->show();
    m_progressLabel->show();
    m_delete->setEnabled(false);
    emit deletingChanged(true);

    // Date and folder are copied before the thread starts, so it reads neither the controls nor
    // the settings. The folder is the stored one: a folder just chosen but not yet confirmed with
    // OK is not touched.
    const std::string date = StoreDateText(m_date->date());
    const std::string folder = Store().GetCacheFolder();
    TopicCleanupFactory factory =
        m_services.openCleanupStore ? m_services.openCleanupStore : DefaultTopicCleanupFactory();
    // Cleared before the thread starts, so that Deleting() is true as soon as m_worker holds it.
    m_bFinished = false;
    m_worker = std::thread([this, factory = std::move(factory), date, folder] {
        // The store is opened, used and released on the worker thread. If none can be opened,
        // nothing is deleted but OnFinished still runs, which unlocks the page.
        if (auto store = factory()) {
            DeleteExpiredCache(*store, date, folder, nullptr, [this](size_t nDone, size_t nTotal) {
                // Queued calls run in the page's thread in the order they were posted, so
                // OnFinished comes after the last OnProgress.
                QMetaObject::invokeMethod(
                    this, [this, nDone, nTotal] { OnProgress(nDone, nTotal); }, Qt::QueuedConnection);
            });
        }
        QMetaObject::invokeMethod(this, [this] { OnFinished(); }, Qt::QueuedConnection);
    });
}

// Shows nDone of nTotal, for example 50 of 200 as a quarter. Both are capped at INT_MAX because
// the bar takes int; a total of 3000000000 becomes 2147483647.
void CPropPageDownload::OnProgress(qulonglong nDone, qulonglong nTotal)
{
    if (nTotal == 0) {
        m_progress->setRange(0, 10); // nothing to delete: full at once
        m_progress->setValue(10);
        return;
    }
    m_progress->setRange(0, static_cast<int>(qMin<qulonglong>(nTotal, INT_MAX)));
    m_progress->setValue(static_cast<int>(qMin<qulonglong>(nDone, INT_MAX)));
}

void CPropPageDownload::OnFinished()
{
    m_bFinished = true;
    // The maximum is still 0 when no progress was reported, and the bar needs a real range before
    // it can be shown full.
    if (m_progress->maximum() == 0)
        m_progress->setRange(0, 10);
    m_progress->setValue(m_progress->maximum());
    // The current topic list is shown again without what was deleted.
    Message again(WM_BOARD_PAGE_READ, g_nCurrentBoardId.load(), 0);
    if (m_services.mainWindow)
        m_services.mainWindow->Post(std::move(again));
    else
        PostToMainWindow(std::move(again));
    // The box waits for the user, so the delete button and the sheet's buttons come back only
    // after it is dismissed.
    ShowMessageBox({this, QStringLiteral("删除完成"), ProgramCaption(), QMessageBox::Information, QMessageBox::Ok});
    m_progress->hide();
    m_progressLabel->hide();
    m_delete->setEnabled(true);
    emit deletingChanged(false);
    emit deletionFinished();
}

void CPropPageDownload::Apply(QStringList& refused)
{
    SettingsStore& store = Store();
    ApplyNumber(*m_cacheLength, QStringLiteral("缓存大小(MB)"), refused,
                [&store](const std::string& v) { store.SetCacheLengthText(v); });
    // No new folder test is needed for the text: it came from the store or passed ChooseFolder.
    store.SetCachePath(m_cacheFolder->text().toStdString());
    store.SetNoCacheWarning(m_noWarning->isChecked());
}

} // namespace palaver
