#pragma once
// The cache-capacity warning ("Palaverhall：当前缓存容量告警，请进行配置"), shown when the cache has
// reached 80% of its limit. The user either raises the limit (refused when the disk lacks the room)
// or deletes the cached pages and pictures older than a date. The deletion runs on a thread of its
// own with a progress bar, touches only files inside the cache, and the date is passed as a date
// value. The dialog ends with 1 ("确定") or 5 ("忽视"; the main window then asks the cache watcher
// to clean).

#include "CacheWatcher.h"

#include <QDate>
#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QCheckBox;
class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace palaver {

class SettingsStore;

struct DownloadDlgOptions
{
    SettingsStore* pSettings = nullptr;           // null: Settings()
    std::function<double()> freeBytes;            // null: free bytes of the cache folder's disk
    TopicCleanupFactory openStore;                // null: DefaultTopicCleanupFactory()
    std::function<int()> currentBoardId;          // null: g_nCurrentBoardId
    std::function<void(Message)> postToMainWindow; // null: PostToMainWindow
};

class CDownloadDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kIgnore = 5;

    explicit CDownloadDlg(DownloadDlgOptions options = {}, QWidget* parent = nullptr);
    ~CDownloadDlg() override;

    // "确定" and "忽视".
    void OnOK();
    void OnIgnore();
    bool IsDeleting() const { return m_bDeleting; }

    QRadioButton* RaiseRadio() const { return m_raise; }
    QRadioButton* DeleteRadio() const { return m_delete; }
    QSpinBox* LimitEdit() const { return m_limit; }
    QLabel* LimitLabel() const { return m_limitLabel; }
    QDateEdit* DatePicker() const { return m_date; }
    QProgressBar* Progress() const { return m_progress; }
    QCheckBox* NoWarningCheck() const { return m_noWarning; }

protected:
    void reject() override;

private:
    SettingsStore& Store() const;
    void UpdateChoice();
    void StartDeletion(const QDate& date);
    void OnProgress(int done, int total);
    void OnDeleted();

    DownloadDlgOptions m_options;
    QRadioButton* m_raise = nullptr;
    QRadioButton* m_delete = nullptr;
    QSpinBox* m_limit = nullptr;
    QLabel* m_limitLabel = nullptr;
    QDateEdit* m_date = nullptr;
    QProgressBar* m_progress = nullptr;
    QCheckBox* m_noWarning = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_ignore = nullptr;
    bool m_bDeleting = false;
    std::thread m_worker;
};

// The clean-up date text the topic store reads ("2010-3-5") of a date value.
std::string CleanupDateText(const QDate& date);

} // namespace palaver
