/*
 * Tests the cache watcher's size check, staged clean-up and thread control against an in-memory
 * store and a recording message sink, plus the arithmetic of the stage dates. The fixture joins
 * these through the watcher's options, with a limit of 500 MB and 20 March 2010 as today. Tests
 * call the watcher directly or run it on its own thread, then judge it by the store's call log,
 * the messages sent and the files left on disk. The log outlives the stores that write to it, and
 * a mutex guards it while the watcher's thread runs.
 */
#include "CacheWatcher.h"
#include "CacheFiles.h"
#include "FixtureServer.h"
#include "MessageSink.h"
#include "Messages.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

using namespace palaver;
using palaver::test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Turns a date into a number so that dates without leading zeros sort properly: as text
// "2010-3-13" comes before "2010-3-2", as keys 20100313 comes after 20100302. Text without three
// numbers gives -1, which sorts before real dates, so a row with such a date counts as expired.
int DateKey(const std::string& text)
{
    int y = 0, m = 0, d = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3)
        return -1;
    return y * 10000 + m * 100 + d;
}

// Topic rows and picture rows with their dates; records every call.
class FakeCleanupStore : public ITopicCleanupStore
{
public:
    struct Row
    {
        std::string date;
        std::string path;
    };
    struct Data
    {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<Row> topics, images;
        std::vector<std::string> calls;
    };
    explicit FakeCleanupStore(std::shared_ptr<Data> data) : m_data(std::move(data)) {}

    std::vector<std::string> GetExpiredTopicFolders(const std::string& date) override
    {
        return Expired(m_data->topics, "folders " + date, date);
    }
    std::vector<std::string> GetExpiredImageFiles(const std::string& date) override
    {
        return Expired(m_data->images, "files " + date, date);
    }
    void DeleteExpiredTopics(const std::string& date) override { Delete(m_data->topics, "delete topics " + date, date); }
    void DeleteExpiredImages(const std::string& date) override { Delete(m_data->images, "delete images " + date, date); }
    // The rows go with the final deletes here; what goes before each batch is the real store's.
    bool ReleaseTopicFolders(const std::vector<std::string>&, const std::string&) override { return true; }
    bool ReleaseImageFiles(const std::vector<std::string>&) override { return true; }

private:
    // The comparison is strict: with a cut-off of 2010-3-13, a row of 12 March is reported and one
    // of 13 March is not. The call is logged even when no row matches.
    std::vector<std::string> Expired(const std::vector<Row>& rows, const std::string& call, const std::string& date)
    {
        std::lock_guard lock(m_data->mutex);
        Record(call);
        std::vector<std::string> out;
        for (const auto& row : rows)
            if (DateKey(row.date) < DateKey(date))
                out.push_back(row.path);
        return out;
    }
    void Delete(std::vector<Row>& rows, const std::string& call, const std::string& date)
    {
        std::lock_guard lock(m_data->mutex);
        Record(call);
        std::erase_if(rows, [&](const Row& r) { return DateKey(r.date) < DateKey(date); });
    }
    // The caller must hold the mutex; it is not recursive, so locking it again here would hang.
    // The notification wakes a test waiting for the log to grow.
    void Record(const std::string& call)
    {
        m_data->calls.push_back(call);
        m_data->cv.notify_all();
    }
    std::shared_ptr<Data> m_data;
};

// A sparse file of the given size in megabytes: measured at full size, costs no disk.
void SparseFile(const fs::path& path, int megabytes)
{
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(megabytes) * 1048576), 0);
    ::close(fd);
}

// The stages lie one month, seven days, three days and one day back. A step over a month's start
// counts the earlier month as 30 days: for 2 March, 2 - 3 + 30 gives 29, hence 2010-2-29, a day
// that year did not have.
TEST(CacheCleanupDates, StagesStepBackAcrossMonthAndYear)
{
    struct Row
    {
        CivilDate today;
        std::array<const char*, 4> dates;
    } rows[] = {
        {{2010, 1, 1}, {"2009-12-1", "2009-12-24", "2009-12-28", "2009-12-30"}},
        {{2010, 3, 5}, {"2010-2-5", "2010-2-28", "2010-3-2", "2010-3-4"}},
        {{2010, 3, 20}, {"2010-2-20", "2010-3-13", "2010-3-17", "2010-3-19"}},
        {{2010, 3, 2}, {"2010-2-2", "2010-2-25", "2010-2-29", "2010-3-1"}},
        {{2010, 12, 8}, {"2010-11-8", "2010-12-1", "2010-12-5", "2010-12-7"}},
    };
    for (const auto& row : rows) {
        const auto stages = CleanupStageDates(row.today);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(CacheDateText(stages[i]), row.dates[i]) << CacheDateText(row.today) << " stage " << i + 1;
    }
}

class Watcher : public ::testing::Test
{
protected:
    void SetUp() override
    {
        cache = fs::path(tmp.Path()) / "cache";
        fs::create_directories(cache);
        settings.SetCachePath(cache.string());
        settings.SetCacheLengthText("500");
        data = std::make_shared<FakeCleanupStore::Data>();
    }

    CacheWatcherOptions Options()
    {
        CacheWatcherOptions o;
        o.settings = &settings;
        o.sink = sink;
        o.openCleanupStore = [d = data] { return std::make_unique<FakeCleanupStore>(d); };
        o.today = [] { return std::optional<CivilDate>(CivilDate{2010, 3, 20}); };
        return o;
    }
    // Returns a copy made under the lock, because the watcher's thread may append to the log
    // meanwhile.
    std::vector<std::string> Calls()
    {
        std::lock_guard lock(data->mutex);
        return data->calls;
    }

    TempDir tmp;
    fs::path cache;
    // Must stay below tmp: members are initialised in the order of their declaration, and this one
    // reads tmp's path.
    SettingsStore settings{fs::path(tmp.Path()) / "config", ""};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<FakeCleanupStore::Data> data;
};

// With a limit of 500 MB the warning starts at 400, so 399 stays silent. Cleaning needs both the
// limit reached and warnings switched off: 500 without warnings cleans, 650 with them merely
// warns, and 450 without them does nothing.
TEST_F(Watcher, SizeCheckWarnsAtEightyPercentAndCleansOnlyAtTheLimit)
{
    struct Row
    {
        int sizeMB;
        bool noWarning;
        size_t warnings;
        bool cleanupRan;
    } rows[] = {
        {399, false, 0, false}, {400, false, 1, false}, {450, true, 0, false},
        {399, true, 0, false},  {500, true, 0, true},   {650, false, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.sizeMB) + (row.noWarning ? " no warning" : " warning"));
        sink->TakeAll();
        data->calls.clear();
        settings.SetNoCacheWarning(row.noWarning);
        auto options = Options();
        // The extra 1000 bytes check that a part of a megabyte does not raise the whole number
        // reported.
        options.measure = [mb = row.sizeMB](const std::string&) { return mb * 1048576.0 + 1000; };
        CCacheWatcher watcher(options);
        watcher.CheckCacheSize();
        EXPECT_EQ(watcher.CacheSizeMB(), row.sizeMB);
        EXPECT_EQ(sink->CountOf(WM_CACHE_FULL), row.warnings);
        EXPECT_EQ(!Calls().empty(), row.cleanupRan);
    }
}

TEST_F(Watcher, StagedCleanupStopsOnceBelowThreeQuartersOfTheLimit)
{
    // 620 MB: 240 MB from January, 10 MB from 1 March, 370 MB from 18 March; today is 20 March.
    SparseFile(cache / "board" / "A" / "page.html", 240);
    SparseFile(cache / "board" / "B" / "page.html", 10);
    SparseFile(cache / "board" / "C" / "page.html", 370);
    SparseFile(cache / "pic" / "old.jpg", 0);
    data->topics = {{"2010-1-15", (cache / "board" / "A").string()},
                    {"2010-3-1", (cache / "board" / "B").string()},
                    {"2010-3-18", (cache / "board" / "C").string()}};
    // The second row has no path: it must go with the others without making the clean-up delete
    // anything in its name.
    data->images = {{"2010-1-2", (cache / "pic" / "old.jpg").string()}, {"2010-1-2", ""}};
    CCacheWatcher watcher(Options());
    watcher.CleanCacheStaged();
    const std::vector<std::string> expected = {
        "folders 2010-2-20",       "files 2010-2-20",         "delete topics 2010-2-20",
        "delete images 2010-2-20", // 380 MB left, still at or above 375: one more stage
        "folders 2010-3-13",       "files 2010-3-13",         "delete topics 2010-3-13",
        "delete images 2010-3-13", // 370 MB: done
    };
    // The order counts: paths are asked for before the rows are deleted, since afterwards the
    // store has none left to report.
    EXPECT_EQ(Calls(), expected);
    EXPECT_FALSE(fs::exists(cache / "board" / "A"));
    EXPECT_FALSE(fs::exists(cache / "board" / "B"));
    // C, dated 18 March, is newer than the third cut-off, 2010-3-17, too, so only the fourth stage
    // could have taken it; its survival shows that the loop ended early.
    EXPECT_TRUE(fs::exists(cache / "board" / "C"));
    EXPECT_FALSE(fs::exists(cache / "pic" / "old.jpg"));
    EXPECT_EQ(watcher.CacheSizeMB(), 370);
    EXPECT_EQ(g_nCacheSizeMB.load(), 370);
}

TEST_F(Watcher, StagedCleanupRunsAllFourStagesAtMost)
{
    SparseFile(cache / "recent" / "page.html", 600); // nothing the store reports is old enough
    CCacheWatcher watcher(Options());
    watcher.CleanCacheStaged();
    size_t stages = 0;
    // A stage asks for the folders once, so these calls count the stages; rfind with position 0
    // tests for the prefix.
    for (const auto& call : Calls())
        stages += call.rfind("folders ", 0) == 0;
    EXPECT_EQ(stages, 4u);
    EXPECT_EQ(Calls().back(), "delete images 2010-3-19");
}

TEST_F(Watcher, ExpiredPathsOutsideTheCacheAreNeverDeleted)
{
    const fs::path outside = fs::path(tmp.Path()) / "outside";
    SparseFile(outside / "keep.txt", 1);
    SparseFile(cache / "page.html", 1);
    fs::create_symlink(outside, cache / "link");
    // Rows old enough to be due that name the cache folder itself, its parent, a folder beside it,
    // a link leading out and a relative path upwards.
    data->topics = {{"2009-1-1", cache.string()},
                    {"2009-1-1", (cache / "..").string()},
                    {"2009-1-1", outside.string()},
                    {"2009-1-1", (cache / "link").string()},
                    {"2009-1-1", "../outside"}};
    // The last two paths begin with the cache folder's name but lead out of it, through the link
    // and through "..", so comparing the start of the text would not be enough.
    data->images = {{"2009-1-1", (outside / "keep.txt").string()},
                    {"2009-1-1", (cache / "link" / "keep.txt").string()},
                    {"2009-1-1", (cache / ".." / "outside" / "keep.txt").string()}};
    CCacheWatcher watcher(Options());
    watcher.DeleteCacheBefore("2010-1-1", cache.string() + "/");
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(cache / "page.html"));
    EXPECT_TRUE(fs::is_symlink(cache / "link"));
    EXPECT_TRUE(data->topics.empty()); // the rows go all the same
}

TEST_F(Watcher, ThreadWarnsOnEveryTickAndStopsWhenAsked)
{
    settings.SetNoCacheWarning(false);
    auto options = Options();
    options.measure = [](const std::string&) { return 420.0 * 1048576; };
    options.firstDelay = 0ms;
    options.period = 20ms;
    CCacheWatcher watcher(options);
    ASSERT_TRUE(watcher.Start());
    EXPECT_TRUE(sink->WaitForCount(3, 10s)); // the first check and two timer ticks
    for (uint32_t id : sink->Ids())
        EXPECT_EQ(id, WM_CACHE_FULL);
    EXPECT_TRUE(watcher.Stop(5s));
    EXPECT_FALSE(watcher.IsRunning());
    EXPECT_FALSE(watcher.Post(Message(WM_CACHE_CLEAN_NOW)));
}

TEST_F(Watcher, CleanNowMessageRunsTheStagedCleanup)
{
    settings.SetNoCacheWarning(false);
    auto options = Options();
    options.measure = [](const std::string&) { return 700.0 * 1048576; };
    options.firstDelay = 0ms;
    // The timer stays out of this test, and as warnings are on, the check at the start does not
    // clean. The logged calls can therefore come from the posted message alone.
    options.period = 1h;
    CCacheWatcher watcher(options);
    ASSERT_TRUE(watcher.Start());
    ASSERT_TRUE(watcher.Post(Message(WM_CACHE_CLEAN_NOW)));
    {
        std::unique_lock lock(data->mutex);
        // The size stays at 700 MB, so four stages of four logged calls run: 16. The predicate
        // reads the log directly because the mutex is already held when it runs; Calls() would
        // lock it twice.
        EXPECT_TRUE(data->cv.wait_for(lock, 10s, [&] { return data->calls.size() >= 16; }));
    }
    EXPECT_TRUE(watcher.Stop(5s));
    EXPECT_EQ(sink->CountOf(WM_CACHE_FULL), 1u);
}

TEST_F(Watcher, StopDuringTheFirstDelayIsPrompt)
{
    auto options = Options();
    // The thread is still waiting when Stop is called; if the delay were not cut short, Stop would
    // use up its five seconds.
    options.firstDelay = 1h;
    CCacheWatcher watcher(options);
    ASSERT_TRUE(watcher.Start());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(watcher.Stop(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(sink->Count(), 0u);
}

TEST_F(Watcher, ProcessWideWatcherTakesThreadMessages)
{
    auto options = Options();
    options.measure = [](const std::string&) { return 900.0 * 1048576; };
    options.firstDelay = 1h;
    // One watcher serves the process: posting fails before the start and after the stop, and a
    // second start is refused while the first runs. The test must stop it, or later tests would
    // meet a running one.
    EXPECT_FALSE(PostToCacheWatcher(Message(WM_CACHE_CLEAN_NOW)));
    ASSERT_TRUE(StartCacheWatcher(options));
    EXPECT_FALSE(StartCacheWatcher(options));
    EXPECT_TRUE(PostToCacheWatcher(Message(WM_CACHE_CLEAN_NOW)));
    EXPECT_TRUE(StopCacheWatcher(5s));
    EXPECT_FALSE(PostToCacheWatcher(Message(WM_CACHE_CLEAN_NOW)));
}

} // namespace
