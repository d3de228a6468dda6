#pragma once
// "缓存": the cache size limit, the cache folder, the size warning switch, and the deletion of cached
// pages and pictures older than a chosen date.
//
// The deletion runs on a thread of its own with the progress shown on the page; it deletes only
// inside the cache folder (DeleteExpiredCache), then asks the main window to show the current topic
// list again (WM_BOARD_PAGE_READ with the current board) and says "删除完成". A deletion once started
// runs to its end, files and rows alike, so the cache and the topic store agree afterwards: the
// sheet cannot be closed while it runs (deletingChanged), and a page that goes away all the same
// waits for it.
//
// A cache folder chosen here must be a folder the user owns and can write; it is stored with a
// trailing "/".

#include "CacheWatcher.h"
#include "OptionsPages.h"

#include <QDate>
#include <functional>
#include <memory>
#include <thread>

class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;

namespace palaver {

class MessageSink;

// True when path names an existing folder (not a link) owned by the user that the user can write.
bool IsUsableCacheFolder(const std::string& path);

struct CachePageServices
{
    // Where WM_BOARD_PAGE_READ goes; null: the main window.
    std::shared_ptr<MessageSink> mainWindow;
    // The topic store the deletion works on; null: the process's databases.
    TopicCleanupFactory openCleanupStore;
    // Asks the user for a folder (title, start folder); an empty text when none was chosen.
    // Null: the desktop's folder chooser.
    std::function<QString(QWidget* parent, const QString& title, const QString& start)> chooseFolder;
};

class CPropPageDownload : public COptionsPage
{
    Q_OBJECT
public:
    CPropPageDownload(SettingsStore& store, CachePageServices services, QWidget* parent = nullptr);
    ~CPropPageDownload() override;

    // The "..." button: asks for a folder and shows it when it can be used.
    void ChooseFolder();
    // The "删除" button: deletes what is older than the date picker's date.
    void DeleteBefore();
    bool Deleting() const { return m_worker.joinable() && !m_bFinished; }
    // The date text the deletion passes to the topic store ("2010-03-05").
    static std::string StoreDateText(const QDate& date);

signals:
    void deletingChanged(bool bDeleting);
    void deletionFinished();

protected:
    void Init() override;
    void Apply(QStringList& refused) override;

private:
    void OnProgress(qulonglong nDone, qulonglong nTotal);
    void OnFinished();
    void JoinWorker();

    CachePageServices m_services;
    CNumberEdit* m_cacheLength;
    QLineEdit* m_cacheFolder;
    QPushButton* m_chooseFolder;
    QCheckBox* m_noWarning;
    QDateEdit* m_date;
    QPushButton* m_delete;
    QProgressBar* m_progress;
    QLabel* m_progressLabel;
    std::thread m_worker;
    bool m_bFinished = true;
};

} // namespace palaver
