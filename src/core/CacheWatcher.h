#pragma once
// The cache watcher: a low-priority thread that measures the cache folder every five minutes, asks
// the main window to warn the user (WM_CACHE_FULL) when it reaches 80% of the size limit, and cleans
// old cached pages and pictures in stages once the limit itself is reached.
//
// The watcher owns a MessageQueue: WM_CACHE_CLEAN_NOW runs the staged clean-up, WM_QUIT ends it.
// Stop is cooperative (a clean-up gives up between two deletions) and the join is bounded.

#include "MessageQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace palaver {

class MessageSink;
class SettingsStore;

// The topic database operations the clean-up needs (the topic list store provides them). Each takes
// a date text "Y-M-D" without leading zeros; rows older than that date are expired.
class ITopicCleanupStore
{
public:
    virtual ~ITopicCleanupStore() = default;
    // Folders of the offline copies of expired topics (favourite and followed topics excluded).
    virtual std::vector<std::string> GetExpiredTopicFolders(const std::string& date) = 0;
    // Files of expired pictures.
    virtual std::vector<std::string> GetExpiredImageFiles(const std::string& date) = 0;
    virtual void DeleteExpiredTopics(const std::string& date) = 0;
    virtual void DeleteExpiredImages(const std::string& date) = 0;
    // Before a batch of those folders or files is deleted, the rows that point into it go, in one
    // transaction, so no row is ever left pointing at a deleted file (a kill half way leaves at most
    // one batch of files that no row names). Topic rows whose offline copy lies in one of the
    // folders are deleted when DeleteExpiredTopics would delete them, and otherwise forget their
    // offline copy; picture rows whose file is one of the files are deleted. False when that failed:
    // the batch is then left on disk.
    virtual bool ReleaseTopicFolders(const std::vector<std::string>& folders, const std::string& date) = 0;
    virtual bool ReleaseImageFiles(const std::vector<std::string>& files) = 0;
};
// Makes a throw-away store for one clean-up.
using TopicCleanupFactory = std::function<std::unique_ptr<ITopicCleanupStore>()>;

struct CivilDate
{
    int year = 0;
    int month = 0; // 1-12
    int day = 0;   // 1-31
};
// "2010-3-5": decimal, "-" between, no leading zeros.
std::string CacheDateText(const CivilDate& date);
// The dates of the four clean-up stages for today: about a month, a week, three days and one day
// back (days beyond the previous month's end are passed as they are).
std::array<CivilDate, 4> CleanupStageDates(const CivilDate& today);

// The cache folder's size in whole megabytes as last measured; 0 before the first measurement.
extern std::atomic<int> g_nCacheSizeMB;

// Told how far a clean-up is: (entries done, entries in all), once before the first deletion and
// after each folder or file.
using CleanupProgress = std::function<void(size_t nDone, size_t nTotal)>;

// How many folders or files go together with their rows.
inline constexpr size_t kCleanupBatch = 100;

// Deletes what the store reports as expired before date: the topic folders, then the non-empty
// picture files (each only when it lies inside cacheFolder), batch by batch, each batch's rows
// before its files; then the remaining expired rows. Gives up between two batches when stop
// becomes set.
void DeleteExpiredCache(ITopicCleanupStore& store, const std::string& date, const std::string& cacheFolder,
                        const std::atomic<bool>* stop = nullptr, const CleanupProgress& progress = {});

struct CacheWatcherOptions
{
    SettingsStore* settings = nullptr;                    // null: CacheSettings()
    std::shared_ptr<MessageSink> sink;                    // null: the main window
    TopicCleanupFactory openCleanupStore;                 // null: nothing is deleted
    std::function<std::optional<CivilDate>()> today;      // null: the local date
    std::function<double(const std::string&)> measure;   // null: GetFolderSize
    std::chrono::milliseconds firstDelay{5000};
    std::chrono::milliseconds period{300000};
};

class CCacheWatcher
{
public:
    explicit CCacheWatcher(CacheWatcherOptions options = {});
    CCacheWatcher(const CCacheWatcher&) = delete;
    CCacheWatcher& operator=(const CCacheWatcher&) = delete;
    // Stops the thread (bounded).
    ~CCacheWatcher();

    // Starts the thread; false when it cannot be created (the caller tells the user).
    bool Start();
    // Asks the thread to end and waits up to timeout; false when it did not end in time (it is then
    // left to finish on its own and touches nothing but its own state).
    bool Stop(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    bool IsRunning() const;
    // Posts a thread message (WM_CACHE_CLEAN_NOW); false when the watcher has ended.
    bool Post(Message msg);

    // The steps, also callable directly.
    void CheckCacheSize();
    void CleanCacheStaged();
    // Deletes what expired before date, then measures again. Returns the new size in megabytes.
    int DeleteCacheBefore(const std::string& date, const std::string& cacheFolder);
    int CacheSizeMB() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What start-up tells the user when the watcher's thread cannot be made (it goes on without one).
inline constexpr const char* kCannotCreateThreadText = "ERROR: Cannot create thread!!!";
inline constexpr const char* kCannotCreateThreadCaption = "Browser";

inline constexpr const char* kCacheWatcherThreadName = "cache watcher";

// The process's watcher, started once at start-up and stopped at shutdown before the databases close.
bool StartCacheWatcher(CacheWatcherOptions options = {});
bool StopCacheWatcher(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
bool PostToCacheWatcher(Message msg);

} // namespace palaver
