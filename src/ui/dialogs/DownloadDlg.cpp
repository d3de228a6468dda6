/*
 * Offers two remedies for a cache close to its limit and carries out the one chosen. OnOK either
 * stores a larger limit and closes at once, or gives a cut-off date to StartDeletion, whose worker
 * thread runs DeleteExpiredCache. The worker changes no widget itself: it queues OnProgress steps
 * and one last OnDeleted to the dialog's thread. OnDeleted joins the worker, posts
 * WM_BOARD_PAGE_READ for the current board and closes the dialog. m_bDeleting is read and written
 * on the dialog's thread alone, and blocks both buttons and reject() until OnDeleted runs.
 */
#include "DownloadDlg.h"

#include "BoardEngine.h"
#include "CacheFiles.h"
#include "MessageBoxes.h"
#include "MessageSink.h"
#include "Messages.h"
#include "Settings.h"
#include "TopicCleanupStore.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace palaver {

namespace {

constexpr int kLimitMax = 32767;

} // namespace

std::string CleanupDateText(const QDate& date)
{
    // An invalid date gives an empty text, which the worker takes to mean that nothing is to be
    // deleted.
    if (!date.isValid())
        return {};
    return CacheDateText(CivilDate{date.year(), date.month(), date.day()});
}

CDownloadDlg::CDownloadDlg(DownloadDlgOptions options, QWidget* parent) : QDialog(parent), m_options(std::move(options))
{
    setWindowTitle(QStringLiteral("Palaverhall：当前缓存容量告警，请进行配置"));
    m_raise = new QRadioButton(QStringLiteral("请将缓存限定值扩展到 "), this);
    m_limit = new QSpinBox(this);
    m_limitLabel = new QLabel(this);
    m_delete = new QRadioButton(QStringLiteral("将"), this);
    m_date = new QDateEdit(QDate::currentDate(), this);
    m_date->setCalendarPopup(true);
    auto* dateTail = new QLabel(QStringLiteral("前的文件删除。"), this);
    m_progress = new QProgressBar(this);
    m_noWarning = new QCheckBox(QStringLiteral("不需要警告提醒 (提示: 当缓存容量超额时,自动删除旧数据,直到满足要求)"), this);
    m_ignore = new QPushButton(QStringLiteral("忽视"), this);
    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setDefault(true);

    auto* grid = new QGridLayout;
    grid->addWidget(m_raise, 0, 0);
    grid->addWidget(m_limit, 0, 1);
    grid->addWidget(m_limitLabel, 0, 2);
    grid->addWidget(m_delete, 1, 0);
    grid->addWidget(m_date, 1, 1);
    grid->addWidget(dateTail, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ignore);
    buttons->addWidget(m_ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_progress);
    layout->addWidget(m_noWarning);
    layout->addLayout(buttons);

    // Opening.
    SettingsStore& settings = Store();
    m_limitLabel->setText(QStringLiteral("MB (目前缓存已超过原限定值") + QString::fromStdString(settings.GetCacheLengthText()) +
                          QStringLiteral("MB的80%)"));
    // With a stored limit of 32500 the proposal is 33000, above kLimitMax, so the top of the range
    // becomes 33000; a fixed top would clip the proposal to 32767.
    const int proposed = settings.GetCacheLength() + 500;
    // The arrows never go below the cache's present size + 10 MB.
    m_limit->setRange(g_nCacheSizeMB.load() + 10, std::max(kLimitMax, proposed));
    // setValue clamps to the range: with a limit of 500 and a cache of 1200 MB the range starts at
    // 1210, so the box shows 1210 and not 1000.
    m_limit->setValue(proposed);
    m_progress->setRange(0, 10);
    m_progress->hide();
    m_raise->setChecked(true);
    m_noWarning->setChecked(true);
    // setChecked does not emit clicked, so the enabled state has to be set once by hand.
    UpdateChoice();

    connect(m_raise, &QRadioButton::clicked, this, &CDownloadDlg::UpdateChoice);
    connect(m_delete, &QRadioButton::clicked, this, &CDownloadDlg::UpdateChoice);
    connect(m_ok, &QPushButton::clicked, this, &CDownloadDlg::OnOK);
    connect(m_ignore, &QPushButton::clicked, this, &CDownloadDlg::OnIgnore);
}

CDownloadDlg::~CDownloadDlg()
{
    // Destroying a std::thread that is still joinable ends the program, and the worker's queued
    // calls need this object, so wait for it here.
    if (m_worker.joinable())
        m_worker.join();
}

SettingsStore& CDownloadDlg::Store() const
{
    return m_options.pSettings ? *m_options.pSettings : Settings();
}

void CDownloadDlg::UpdateChoice()
{
    // The two radio buttons share a parent and exclude each other, so reading one tells the state
    // of both.
    const bool raise = m_raise->isChecked();
    m_limit->setEnabled(raise);
    m_date->setEnabled(!raise);
}

// Esc and the window's close button both end up here, so ignoring the call keeps the dialog open
// until the deletion has finished.
void CDownloadDlg::reject()
{
    if (!m_bDeleting)
        QDialog::reject();
}

void CDownloadDlg::OnIgnore()
{
    if (m_bDeleting)
        return;
    Store().SetNoCacheWarning(m_noWarning->isChecked());
    Store().SaveSettings();
    // kIgnore (5) differs from Accepted (1) and Rejected (0), so a caller can tell this button
    // from Esc, which stores nothing.
    done(kIgnore);
}

void CDownloadDlg::OnOK()
{
    if (m_bDeleting)
        return;
    SettingsStore& settings = Store();
    settings.SetNoCacheWarning(m_noWarning->isChecked());
    if (m_raise->isChecked()) {
        const long long requested = m_limit->value();
        const double freeBytes = m_options.freeBytes ? m_options.freeBytes()
                                                     : GetDiskFreeBytes(GetPathDrive(CacheFolderText()));
        const long long freeMB = static_cast<long long>(freeBytes / 1024 / 1024);
        // Only the growth beyond the present cache has to fit: a limit of 1000 with 400 MB in use
        // needs 600 MB free, so 500 MB free is refused. The dialog then stays open for another
        // choice.
        if (requested - g_nCacheSizeMB.load() > freeMB) {
            ShowMessageBox({this,
                            QStringLiteral("磁盘空间不足，只有%1MB,请重新设置合理的磁盘空间,或者删除旧的数据.").arg(freeMB),
                            QString(), QMessageBox::Warning, QMessageBox::Ok});
            return;
        }
        settings.SetCacheLengthText(std::to_string(requested));
        settings.SaveSettings();
        done(QDialog::Accepted);
        return;
    }
    StartDeletion(m_date->date());
}

void CDownloadDlg::StartDeletion(const QDate& date)
{
    m_bDeleting = true;
    m_ok->setEnabled(false);
    m_ignore->setEnabled(false);
    m_progress->setRange(0, 10);
    m_progress->setValue(0);
    m_progress->show();
    // The factory, date text and folder are taken here and passed to the worker by value, so it
    // never reads m_options or a widget.
    TopicCleanupFactory open = m_options.openStore ? m_options.openStore : DefaultTopicCleanupFactory();
    const std::string dateText = CleanupDateText(date);
    const std::string cacheFolder = CacheFolderText();
    // The worker reports on this dialog's thread; the dialog outlives it (its destructor joins).
    auto report = [this](std::function<void(CDownloadDlg&)> step) {
        // Queued calls posted by one thread run in the order they were posted, so OnDeleted comes
        // after each progress step. The dialog is the call's context object, so a step still
        // waiting when it is destroyed is dropped.
        QMetaObject::invokeMethod(this, [this, step = std::move(step)] { step(*this); }, Qt::QueuedConnection);
    };
    // Assigning to a joinable std::thread would end the program; the m_bDeleting check in OnOK and
    // the join in OnDeleted make sure m_worker is free here.
    m_worker = std::thread([open = std::move(open), dateText, cacheFolder, report] {
        // The cache watcher's own clean-up (both lists read first, only paths inside the cache
        // deleted), each step shown on the progress bar.
        std::unique_ptr<ITopicCleanupStore> store = open ? open() : nullptr;
        if (store && !dateText.empty())
            DeleteExpiredCache(*store, dateText, cacheFolder, nullptr, [&report](size_t done, size_t total) {
                // The counts are copied because the step runs later, after this callback has
                // returned; they become int as QProgressBar takes int.
                report([done = static_cast<int>(done), total = static_cast<int>(total)](CDownloadDlg& dlg) {
                    dlg.OnProgress(done, total);
                });
            });
        else
            report([](CDownloadDlg& dlg) { dlg.OnProgress(0, 0); });
        report([](CDownloadDlg& dlg) { dlg.OnDeleted(); });
    });
}

void CDownloadDlg::OnProgress(int done, int total)
{
    // A range of 0 to 0 would turn the bar into a busy indicator, so a total of 0 is shown as 10
    // of 10, a full bar.
    if (total > 0) {
        m_progress->setRange(0, total);
        m_progress->setValue(done);
    } else {
        m_progress->setRange(0, 10);
        m_progress->setValue(10);
    }
}

void CDownloadDlg::OnDeleted()
{
    // Posting this call was the worker's last action, so the join hardly waits.
    if (m_worker.joinable())
        m_worker.join();
    m_bDeleting = false;
    // The board is looked up now and not when the deletion began, so the one current at the end is
    // reloaded.
    const int boardId = m_options.currentBoardId ? m_options.currentBoardId() : g_nCurrentBoardId.load();
    Message reload(WM_BOARD_PAGE_READ, boardId, 0);
    if (m_options.postToMainWindow)
        m_options.postToMainWindow(std::move(reload));
    else
        PostToMainWindow(std::move(reload));
    ShowMessageBox({this, QStringLiteral("删除完成"), ProgramCaption(), QMessageBox::Information, QMessageBox::Ok});
    m_progress->hide();
    // OnOK set the warning choice but returned without saving on the deletion path; this call
    // saves it.
    Store().SaveSettings();
    done(QDialog::Accepted);
}

} // namespace palaver
