/*
 * Measures the cache folder from a background thread of lowest priority and deletes old topics and
 * images once it has grown to the configured limit. The thread waits a first delay, checks, then
 * checks again on each timer message or cleans when a message asks for it. A cleanup moves its
 * cut-off date closer to today, stage by stage, until the folder is small enough. The thread and
 * its owner share one State, whose stop flag also cuts a running deletion short. The free
 * functions at the end keep one program-wide watcher under a mutex.
 */
#include "CacheWatcher.h"

#include "CacheFiles.h"
#include "CachePaths.h"
#include "CrashReport.h"
#include "MessageSink.h"
#include "Messages.h"
#include "Settings.h"
#include "ThreadUtil.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace palaver {

// Holds the result of the latest Measure of whichever watcher ran it; 0 until then, and also for a
// folder below 1 MB.
std::atomic<int> g_nCacheSizeMB{0};

namespace {

constexpr uintptr_t kTimerId = 1;

std::optional<CivilDate> LocalToday()
{
    const time_t now = time(nullptr);
    tm local{};
    if (!localtime_r(&now, &local))
        return std::nullopt;
    // tm counts years from 1900 and months from 0.
    return CivilDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

} // namespace

// Month and day are not padded: 5 March 2024 gives "2024-3-5".
std::string CacheDateText(const CivilDate& date)
{
    return std::to_string(date.year) + "-" + std::to_string(date.month) + "-" + std::to_string(date.day);
}

// Cut-off dates from the oldest to the newest: a month, 7, 3 and 1 days back. Stepping into the
// previous month counts it as 30 days, hence 23, 27 and 29. For 5 March the stages are 5 February,
// 28 February, 2 March and 4 March; in January the year goes back too.
std::array<CivilDate, 4> CleanupStageDates(const CivilDate& today)
{
    const int y = today.year, m = today.month, d = today.day;
    const int py = m == 1 ? y - 1 : y;
    const int pm = m == 1 ? 12 : m - 1;
    return {CivilDate{py, pm, d}, d > 7 ? CivilDate{y, m, d - 7} : CivilDate{py, pm, d + 23},
            d > 3 ? CivilDate{y, m, d - 3} : CivilDate{py, pm, d + 27},
            d > 1 ? CivilDate{y, m, d - 1} : CivilDate{py, pm, d + 29}};
}

void DeleteExpiredCache(ITopicCleanupStore& store, const std::string& date, const std::string& cacheFolder,
                        const std::atomic<bool>* stop, const CleanupProgress& progress)
{
    const std::vector<std::string> folders = store.GetExpiredTopicFolders(date);
    const std::vector<std::string> files = store.GetExpiredImageFiles(date);
    const auto stopped = [stop] { return stop && stop->load(); };
    const size_t total = folders.size() + files.size();
    size_t done = 0;
    const auto advance = [&] {
        if (progress)
            progress(done, total);
        ++done;
    };
    // Reports 0 of total before any work; each path then reports its own completion, so three
    // paths give 0, 1, 2 and 3 of 3.
    advance();
    if (const auto root = CacheRoot::Open(cacheFolder, false)) {
        // Rows first, then the batch's files: a kill in between leaves files no row names, never
        // a row whose file is gone.
        const auto inBatches = [&](const std::vector<std::string>& paths, auto release, auto remove) {
            for (size_t first = 0; first < paths.size(); first += kCleanupBatch) {
                // Stop is looked at between batches only: a batch whose rows were released also
                // gets its files removed.
                if (stopped())
                    return false;
                const std::vector<std::string> batch(
                    paths.begin() + static_cast<std::ptrdiff_t>(first),
                    paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), first + kCleanupBatch)));
                const bool released = release(batch);
                for (const auto& path : batch) {
                    // When the rows could not be released they may still name these files, so the
                    // files stay; the paths count as progress all the same.
                    if (released)
                        remove(path);
                    advance();
                }
            }
            return true;
        };
        if (!inBatches(
                folders, [&](const auto& batch) { return store.ReleaseTopicFolders(batch, date); },
                [&](const std::string& folder) { root->DeleteTree(RealCachePath(folder, cacheFolder)); }))
            return;
        // Takes the batch by value, so erasing the empty paths leaves the caller's list, and its
        // progress count, whole.
        const auto releaseFiles = [&](std::vector<std::string> batch) {
            std::erase(batch, std::string()); // an empty path names no file (and no row is released for it)
            return store.ReleaseImageFiles(batch);
        };
        const auto deleteFile = [&](const std::string& file) {
            if (!file.empty())
                root->DeleteFile(RealCachePath(file, cacheFolder));
        };
        if (!inBatches(files, releaseFiles, deleteFile))
            return;
    }
    if (stopped())
        return;
    store.DeleteExpiredTopics(date);
    store.DeleteExpiredImages(date);
}

struct CCacheWatcher::State
{
    explicit State(CacheWatcherOptions o) : options(std::move(o)) {}

    SettingsStore& Store() const { return options.settings ? *options.settings : CacheSettings(); }

    std::string Folder() const
    {
        return Store().GetCacheFolder();
    }

    int Measure()
    {
        const std::string folder = Folder();
        const double bytes = options.measure ? options.measure(folder) : GetFolderSize(folder);
        // Whole megabytes, rounded down: 1.9 MB counts as 1.
        const int mb = bytes > 0 ? static_cast<int>(bytes / 1048576.0) : 0;
        sizeMB.store(mb);
        g_nCacheSizeMB.store(mb);
        return mb;
    }

    void CheckCacheSize()
    {
        const int mb = Measure();
        const int limit = Store().GetCacheLength();
        // The warning level is 80% of the limit, rounded down: with a limit of 512 a check acts
        // from 409 MB.
        if (mb < static_cast<int>(limit * 0.8))
            return;
        // Without the warning the cleanup starts by itself, but it measures again and deletes
        // nothing below the full limit, so between 80% and 100% nothing happens.
        if (Store().GetNoCacheWarning()) {
            CleanCacheStaged();
            return;
        }
        Message full(WM_CACHE_FULL, 0, 0);
        if (options.sink)
            options.sink->Post(std::move(full));
        else
            PostToMainWindow(std::move(full));
    }

    void CleanCacheStaged()
    {
        const int limit = Store().GetCacheLength();
        if (Measure() < limit)
            return;
        // Without a date nothing can be told old; nothing is deleted then.
        const auto today = options.today ? options.today() : LocalToday();
        if (!today)
            return;
        const auto stages = CleanupStageDates(*today);
        int mb = DeleteCacheBefore(CacheDateText(stages[0]));
        // Cleaning goes on to 75% of the limit, below the warning level, so that the next check
        // does not act again at once. With a limit of 1000 the first stage runs in any case, and
        // later ones only while 750 MB or more remain.
        const int target = static_cast<int>(limit * 0.75);
        for (size_t i = 1; i < stages.size() && mb >= target && !stop.load(); ++i)
            mb = DeleteCacheBefore(CacheDateText(stages[i]));
    }

    // An empty folder means the configured one. Without a cleanup store nothing is deleted and the
    // size is only measured anew.
    int DeleteCacheBefore(const std::string& date, const std::string& folder = {})
    {
        if (options.openCleanupStore) {
            if (auto store = options.openCleanupStore())
                DeleteExpiredCache(*store, date, folder.empty() ? Folder() : folder, &stop);
        }
        return Measure();
    }

    void Run()
    {
        SetCurrentThreadPriority(ThreadPriority::Lowest);
        {
            std::unique_lock lock(mutex);
            // Waiting on the condition variable rather than sleeping lets Stop end the first delay
            // early.
            cv.wait_for(lock, options.firstDelay, [this] { return stop.load(); });
        }
        if (!stop.load()) {
            CheckCacheSize();
            queue.SetTimer(kTimerId, options.period);
            Message msg;
            while (!stop.load() && queue.Get(msg)) {
                if (msg.id == WM_TIMER)
                    CheckCacheSize();
                else if (msg.id == WM_CACHE_CLEAN_NOW)
                    CleanCacheStaged();
            }
            queue.KillTimer(kTimerId);
        }
        queue.Finish();
        // Set last and under the mutex: Stop waits for done with a timeout, which a plain join
        // could not do.
        std::lock_guard lock(mutex);
        done = true;
        cv.notify_all();
    }

    CacheWatcherOptions options;
    MessageQueue queue;
    // Nothing sets it back to false, so a watcher serves for one run; StartCacheWatcher makes a
    // new one each time.
    std::atomic<bool> stop{false};
    std::atomic<int> sizeMB{0};
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
};

CCacheWatcher::CCacheWatcher(CacheWatcherOptions options) : m_state(std::make_shared<State>(std::move(options))) {}

CCacheWatcher::~CCacheWatcher()
{
    Stop();
}

bool CCacheWatcher::Start()
{
    if (m_state->thread.joinable())
        return false;
    // The thread keeps its state alive, so a thread that outlives a timed-out Stop stays safe.
    return StartThread(m_state->thread, kCacheWatcherThreadName,
                       [state = m_state] { RunThreadBody(kCrashLabelThread, [&] { state->Run(); }); });
}

bool CCacheWatcher::Stop(std::chrono::milliseconds timeout)
{
    State& s = *m_state;
    if (!s.thread.joinable())
        return true;
    {
        std::lock_guard lock(s.mutex);
        // Set under the mutex so that the thread cannot test the flag, miss the notification and
        // then sleep out its whole first delay.
        s.stop.store(true);
        s.cv.notify_all();
    }
    // Wakes the thread when it is past the first delay and waits in its message loop, where the
    // condition variable does not reach it.
    s.queue.PostQuit();
    std::unique_lock lock(s.mutex);
    if (!s.cv.wait_for(lock, timeout, [&] { return s.done; })) {
        lock.unlock();
        // A joinable std::thread must not be destroyed, so the late thread is let go; a second
        // Stop, as from the destructor, then returns true at once.
        s.thread.detach();
        return false;
    }
    lock.unlock();
    s.thread.join();
    return true;
}

bool CCacheWatcher::IsRunning() const
{
    std::lock_guard lock(m_state->mutex);
    // A thread that has finished stays joinable until Stop joins it, so done is needed as well.
    return m_state->thread.joinable() && !m_state->done;
}

bool CCacheWatcher::Post(Message msg)
{
    return m_state->queue.Post(std::move(msg));
}

// Runs in the calling thread, not the watcher's, and returns when the check, with any cleanup it
// starts, is over.
void CCacheWatcher::CheckCacheSize()
{
    m_state->CheckCacheSize();
}

void CCacheWatcher::CleanCacheStaged()
{
    m_state->CleanCacheStaged();
}

int CCacheWatcher::DeleteCacheBefore(const std::string& date, const std::string& cacheFolder)
{
    return m_state->DeleteCacheBefore(date, cacheFolder);
}

int CCacheWatcher::CacheSizeMB() const
{
    return m_state->sizeMB.load();
}

namespace {
std::mutex g_watcherMutex;
std::unique_ptr<CCacheWatcher> g_watcher;
} // namespace

bool StartCacheWatcher(CacheWatcherOptions options)
{
    std::lock_guard lock(g_watcherMutex);
    if (g_watcher)
        return false;
    auto watcher = std::make_unique<CCacheWatcher>(std::move(options));
    if (!watcher->Start())
        return false;
    g_watcher = std::move(watcher);
    return true;
}

bool StopCacheWatcher(std::chrono::milliseconds timeout)
{
    std::unique_ptr<CCacheWatcher> watcher;
    {
        std::lock_guard lock(g_watcherMutex);
        // Taken out under the lock but stopped outside it, so that PostToCacheWatcher returns
        // false meanwhile instead of blocking for up to the timeout.
        watcher = std::move(g_watcher);
    }
    return !watcher || watcher->Stop(timeout);
}

bool PostToCacheWatcher(Message msg)
{
    std::lock_guard lock(g_watcherMutex);
    return g_watcher && g_watcher->Post(std::move(msg));
}

} // namespace palaver
