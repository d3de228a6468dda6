// The user's databases after a kill, on a full or read-only disk, and with damage that the start-up
// check does not read: the start-up check (PrepareUserDatabases, as every start runs it) keeps
// every file SQLite can recover, never moves a file for a failure that is not damage, and keeps a
// file aside at the next start once damage was met in it while running.

#include "UserDatabases.h"

#include "Database.h"
#include "DatabaseFailures.h"
#include "FileUtil.h"
#include "FixtureServer.h"
#include "KillAtWrite.h"
#include "Settings.h"
#include "TopicList.h"
#include "WriteFailures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/mount.h>
#include <unistd.h>

using namespace palaver;
using palaver::test::ChildEnd;
using palaver::test::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path kStage = PALAVER_STAGE_DIR;

fs::path DataDb(const fs::path& home) { return home / "database/user/data.db"; }
fs::path ImageDb(const fs::path& home) { return home / "database/user/image.db"; }
fs::path ConfDb(const fs::path& home) { return home / "database/conf/conf.db"; }

int64_t Count(const fs::path& file, const std::string& sql)
{
    Database db;
    if (!db.Open(file))
        return -1;
    const DbScalar n = db.ExecScalar(sql);
    return n.ok ? n.value : -1;
}

bool IntegrityOk(const fs::path& file)
{
    return Count(file, "SELECT count(*) FROM pragma_integrity_check WHERE integrity_check = 'ok';") == 1;
}

// Topic rows with long titles, so that they fill many pages.
bool InsertTopics(Database& db, int from, int count, int titleBytes = 3000)
{
    Transaction tx(db);
    for (int i = from; i < from + count; ++i) {
        if (!db.ExecDML("INSERT INTO topic_cache (BoardID, Url, Title, ReadFlag) VALUES (7, ?, ?, ?);",
                        {"http://127.0.0.1/t" + std::to_string(i), std::string(titleBytes, 'a' + i % 26), i % 2}))
            return false;
    }
    return tx.Commit();
}

// The program's own states of its files: data.db and image.db run with a write-ahead log (the
// board reader and the picture plug-in switch them), conf.db with a rollback journal.
bool UseWriteAheadLog(Database& db)
{
    return static_cast<bool>(db.ExecScript("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
}

struct KillCase
{
    const char* name;
    std::function<void(const fs::path& home)> before; // in this process, every connection closed after
    std::function<bool(const fs::path& home)> work;    // in the child; arms the kill where it counts
    std::function<void(const fs::path& home)> check;   // after the start-up check
};

} // namespace

// SIGKILL at each write, in turn, of a checkpoint of data.db's write-ahead log, of a commit into
// image.db's log and of a commit of conf.db with its rollback journal: at the next start SQLite
// recovers the file, nothing is kept aside or made again, and every committed row is there.
TEST(UserDatabasesRecovery, AKillAtAnyWriteOfACheckpointOrCommitCostsNoRow)
{
    const std::vector<KillCase> cases = {
        {"checkpoint of data.db", {},
         [](const fs::path& home) {
             Database db;
             if (!db.Open(DataDb(home)) || !UseWriteAheadLog(db))
                 return false;
             for (int part = 0; part < 3; ++part)
                 if (!InsertTopics(db, part * 20, 20))
                     return false;
             test::ArmKillAtWrite();
             return static_cast<bool>(db.ExecScript("PRAGMA wal_checkpoint;"));
         },
         [](const fs::path& home) {
             EXPECT_EQ(Count(DataDb(home), "SELECT count(*) FROM topic_cache;"), 60);
             EXPECT_EQ(Count(DataDb(home), "SELECT sum(ReadFlag) FROM topic_cache;"), 30);
         }},
        {"commit into image.db's log", {},
         [](const fs::path& home) {
             Database db;
             if (!db.Open(ImageDb(home)) || !UseWriteAheadLog(db))
                 return false;
             auto add = [&db](int from) {
                 Transaction tx(db);
                 for (int i = from; i < from + 25; ++i)
                     if (!db.ExecDML("INSERT INTO image_cache (Src, Headers) VALUES (?, ?);",
                                     {"http://127.0.0.1/p" + std::to_string(i), std::string(2000, 'h')}))
                         return false;
                 return tx.Commit();
             };
             if (!add(0))
                 return false;
             test::ArmKillAtWrite();
             return add(25);
         },
         [](const fs::path& home) {
             const int64_t n = Count(ImageDb(home), "SELECT count(*) FROM image_cache;");
             EXPECT_TRUE(n == 25 || n == 50) << n << " rows";
         }},
        {"commit of conf.db",
         [](const fs::path& home) {
             Database db;
             ASSERT_TRUE(db.Open(ConfDb(home)));
             Transaction tx(db);
             for (int i = 0; i < 30; ++i)
                 ASSERT_TRUE(db.ExecDML("INSERT INTO content_conf (forum_url, template) VALUES ('old', ?);",
                                        {std::string(1500, 'o')}));
             ASSERT_TRUE(tx.Commit());
         },
         [](const fs::path& home) {
             Database db;
             if (!db.Open(ConfDb(home)))
                 return false;
             test::ArmKillAtWrite();
             Transaction tx(db);
             if (!db.ExecDML("DELETE FROM content_conf WHERE forum_url = 'old';"))
                 return false;
             for (int i = 0; i < 30; ++i)
                 if (!db.ExecDML("INSERT INTO content_conf (forum_url, template) VALUES ('new', ?);",
                                 {std::string(1500, 'n')}))
                     return false;
             return tx.Commit();
         },
         [](const fs::path& home) {
             const int64_t old = Count(ConfDb(home), "SELECT count(*) FROM content_conf WHERE forum_url = 'old';");
             const int64_t fresh = Count(ConfDb(home), "SELECT count(*) FROM content_conf WHERE forum_url = 'new';");
             EXPECT_TRUE((old == 30 && fresh == 0) || (old == 0 && fresh == 30)) << old << " old, " << fresh << " new";
             EXPECT_GE(Count(ConfDb(home), "SELECT count(*) FROM topic_conf;"), 3);
         }},
    };
    for (const KillCase& c : cases) {
        // Each try starts from a copy of one home: the first start's files and the case's rows.
        TempDir made;
        ASSERT_TRUE(PrepareUserDatabases(made.Path(), kStage).ok);
        if (c.before)
            c.before(made.Path());
        int kills = 0;
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(c.name) + ", killed at write " + std::to_string(nth));
            TempDir home;
            fs::copy(made.Path(), home.Path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
            const ChildEnd end = test::RunKilledAtWrite(nth, [&] { return c.work(home.Path()); });
            ASSERT_NE(end, ChildEnd::Failed);
            if (end == ChildEnd::Finished)
                break;
            ++kills;
            const UserDatabasesResult result = PrepareUserDatabases(home.Path(), kStage);
            ASSERT_TRUE(result.ok) << result.error;
            for (const DamagedFileNotice& notice : result.damaged)
                ADD_FAILURE() << "kept aside: " << notice.file << ": " << notice.reason;
            for (const DamagedFileNotice& notice : result.unavailable)
                ADD_FAILURE() << "not used: " << notice.file << ": " << notice.reason;
            EXPECT_FALSE(result.copiedConf || result.createdData || result.createdImage);
            for (const fs::path& file : {ConfDb(home.Path()), DataDb(home.Path()), ImageDb(home.Path())}) {
                EXPECT_TRUE(IntegrityOk(file)) << file;
                EXPECT_FALSE(fs::exists(file.string() + ".bad")) << file;
            }
            c.check(home.Path());
        }
        std::printf("%s: killed at each of its %d writes\n", c.name, kills);
        EXPECT_GT(kills, 3) << c.name << ": the work made too few writes to be killed in";
    }
}

namespace {

// A file system mounted over a folder of the test's, unmounted (lazily) at the end.
class TestMount
{
public:
    // A tmpfs of the given size ("2m"); null with the reason when mounting is not allowed here.
    static std::unique_ptr<TestMount> Tmpfs(const fs::path& folder, const std::string& size, std::string& why)
    {
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
            why = std::strerror(errno);
            return nullptr;
        }
        return std::unique_ptr<TestMount>(new TestMount(folder));
    }
    // The folder itself again, read-only.
    static std::unique_ptr<TestMount> ReadOnly(const fs::path& folder, std::string& why)
    {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = std::strerror(errno);
            return nullptr;
        }
        auto mounted = std::unique_ptr<TestMount>(new TestMount(folder));
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            why = std::strerror(errno);
            return nullptr;
        }
        return mounted;
    }
    ~TestMount() { ::umount2(m_folder.c_str(), MNT_DETACH); }

private:
    explicit TestMount(fs::path folder) : m_folder(std::move(folder)) {}
    fs::path m_folder;
};

// Fills the file system of folder to its last byte.
void Fill(const fs::path& folder)
{
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(65536, '\0');
    for (size_t chunk : {block.size(), size_t{1}})
        while (::write(fd, block.data(), chunk) > 0) {
        }
    ::close(fd);
}

// A home of the program's after a clean run: 36 topics of board 7, one of them read.
void SettleHome(const fs::path& home)
{
    ASSERT_TRUE(PrepareUserDatabases(home, kStage).ok);
    for (const fs::path& file : {DataDb(home), ImageDb(home)}) {
        Database db;
        ASSERT_TRUE(db.Open(file));
        ASSERT_TRUE(db.ExecScript("PRAGMA journal_mode=WAL;"));
    }
    Database data;
    ASSERT_TRUE(data.Open(DataDb(home)));
    ASSERT_TRUE(InsertTopics(data, 0, 36, 200));
    ASSERT_TRUE(data.ExecDML("UPDATE topic_cache SET ReadFlag = 0;"));
    ASSERT_TRUE(data.ExecDML("UPDATE topic_cache SET ReadFlag = 1 WHERE Url = 'http://127.0.0.1/t5';"));
}

const DamagedFileNotice* Named(const std::vector<DamagedFileNotice>& notices, const fs::path& file)
{
    for (const DamagedFileNotice& notice : notices)
        if (notice.file == file)
            return &notice;
    return nullptr;
}

// Records what the program would show in boxes: failed writes and damage met while running.
struct ToldBoxes
{
    ToldBoxes()
    {
        ResetWriteFailures();
        SetWriteFailureNotifier([this](UserDataKind, const std::string& text) { writes.push_back(text); });
        WatchDatabaseFailures([this](const DamagedFileNotice& notice) { damage.push_back(notice); });
    }
    ~ToldBoxes()
    {
        StopWatchingDatabaseFailures();
        SetWriteFailureNotifier({});
    }
    std::vector<std::string> writes;
    std::vector<DamagedFileNotice> damage;
};

} // namespace

// A full disk at start-up: data.db (in its write-ahead-log mode, which needs room for its shared
// memory file) is named with "磁盘已满", kept as it is and read in this run; its writes fail and
// are told once; once there is room again the next start uses it as before.
TEST(UserDatabasesRecovery, AFullDiskNeverMovesAFileAndItsWritesAreTold)
{
    TempDir base;
    const fs::path home = fs::path(base.Path()) / "home";
    fs::create_directories(home);
    std::string why;
    auto mounted = TestMount::Tmpfs(home, "4m", why);
    if (!mounted)
        GTEST_SKIP() << "no tmpfs can be mounted here (" << why << "), so no full disk can be made";
    SettleHome(home);
    const auto data = ReadFileBytes(DataDb(home));
    ASSERT_TRUE(data);
    Fill(home);

    const UserDatabasesResult full = PrepareUserDatabases(home, kStage);
    EXPECT_TRUE(full.ok) << full.error;
    for (const DamagedFileNotice& notice : full.damaged)
        ADD_FAILURE() << "kept aside: " << notice.file << ": " << notice.reason << " / " << notice.action;
    const DamagedFileNotice* named = Named(full.unavailable, DataDb(home));
    ASSERT_NE(named, nullptr);
    EXPECT_NE(named->reason.find("磁盘已满"), std::string::npos) << named->reason;
    EXPECT_NE(UnavailableFilesText(full.unavailable).find(DataDb(home).string()), std::string::npos);
    EXPECT_EQ(ReadFileBytes(DataDb(home)), data) << "left as it was";
    EXPECT_FALSE(fs::exists(DataDb(home).string() + ".bad"));

    {
        ToldBoxes told;
        Database db;
        ASSERT_TRUE(db.Open(DataDb(home))) << db.LastOpenError();
        EXPECT_TRUE(db.IsReadOnly());
        TopicFilter filter;
        CTopicList list(TopicStoreContext{&db, nullptr, nullptr, &filter});
        EXPECT_TRUE(list.LoadAllTopics(7));
        EXPECT_EQ(list.GetTopics().size(), 36u);
        EXPECT_FALSE(InsertTopics(db, 100, 3));
        list.SetCareFlag("http://127.0.0.1/t1", 1);
        ASSERT_EQ(told.writes.size(), 1u) << "told once for the kind";
        EXPECT_NE(told.writes[0].find("无法保存帖子列表和版块"), std::string::npos) << told.writes[0];
        EXPECT_NE(told.writes[0].find("磁盘已满"), std::string::npos) << told.writes[0];
        EXPECT_GE(WriteFailureCount(UserDataKind::TopicRows), 2);
        EXPECT_TRUE(told.damage.empty());
    }

    fs::remove(home / "filler");
    const UserDatabasesResult again = PrepareUserDatabases(home, kStage);
    EXPECT_TRUE(again.ok && again.damaged.empty() && again.unavailable.empty());
    EXPECT_EQ(Count(DataDb(home), "SELECT count(*) FROM topic_cache;"), 36);
    EXPECT_EQ(Count(DataDb(home), "SELECT count(*) FROM topic_cache WHERE ReadFlag = 1;"), 1);
    EXPECT_TRUE(IntegrityOk(DataDb(home)));
}

// A read-only home: the files are read, not named as unusable (the folder is told), not moved.
TEST(UserDatabasesRecovery, OnAReadOnlyHomeIntactFilesAreReadAndNotListed)
{
    TempDir home;
    SettleHome(home.Path());
    std::string why;
    auto mounted = TestMount::ReadOnly(home.Path(), why);
    if (!mounted)
        GTEST_SKIP() << "the home cannot be mounted read-only here (" << why << ")";
    const UserDatabasesResult result = PrepareUserDatabases(home.Path(), kStage);
    EXPECT_TRUE(result.ok) << result.error;
    for (const auto* list : {&result.damaged, &result.unavailable})
        for (const DamagedFileNotice& notice : *list)
            ADD_FAILURE() << "named: " << notice.file << ": " << notice.reason;
    Database db;
    ASSERT_TRUE(db.Open(DataDb(home.Path()))) << db.LastOpenError();
    EXPECT_TRUE(db.IsReadOnly());
    EXPECT_EQ(db.ExecScalar("SELECT count(*) FROM topic_cache;").value, 36);
    EXPECT_FALSE(fs::exists(DataDb(home.Path()).string() + ".bad"));
}

// Damage past the pages the start-up check reads: the first statement that meets it tells once
// which file it is and what to do; the next start has SQLite check the whole file and keeps it
// aside. A damage mark beside a file SQLite finds sound is dropped and the file kept.
TEST(UserDatabasesRecovery, DamageMetWhileRunningIsToldOnceAndKeptAsideAtTheNextStart)
{
    TempDir home;
    ASSERT_TRUE(PrepareUserDatabases(home.Path(), kStage).ok);
    const fs::path data = DataDb(home.Path());
    {
        Database db;
        ASSERT_TRUE(db.Open(data));
        ASSERT_TRUE(InsertTopics(db, 0, 400, 500));
    }
    {
        // Five pages of noise 36 KB into the file.
        std::mt19937 random(36);
        std::string noise(5 * 4096, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        std::fstream file(data, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(36 * 1024);
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    const auto damaged = ReadFileBytes(data);
    EXPECT_TRUE(PrepareUserDatabases(home.Path(), kStage).damaged.empty()) << "the start-up check reads the first pages only";

    {
        ToldBoxes told;
        Database db;
        ASSERT_TRUE(db.Open(data));
        TopicFilter filter;
        CTopicList list(TopicStoreContext{&db, nullptr, nullptr, &filter});
        EXPECT_FALSE(list.LoadAllTopics(7));
        ASSERT_EQ(told.damage.size(), 1u);
        EXPECT_EQ(told.damage[0].file, data);
        EXPECT_NE(told.damage[0].reason.find("malformed"), std::string::npos) << told.damage[0].reason;
        const std::string text = DamagedFilesText(told.damage);
        EXPECT_NE(text.find("以下数据文件无法使用"), std::string::npos) << text;
        EXPECT_NE(text.find(".bad"), std::string::npos) << text;
        EXPECT_TRUE(fs::exists(DamageMarkerPath(data)));
        list.Clear();
        EXPECT_FALSE(list.LoadAllTopics(7));
        db.ExecDML("UPDATE topic_cache SET CareFlag = 1;");
        EXPECT_EQ(told.damage.size(), 1u) << "told once per file";
    }

    const UserDatabasesResult next = PrepareUserDatabases(home.Path(), kStage);
    ASSERT_TRUE(next.ok) << next.error;
    ASSERT_EQ(next.damaged.size(), 1u);
    EXPECT_EQ(next.damaged[0].file, data);
    EXPECT_EQ(ReadFileBytes(data.string() + ".bad"), damaged) << "kept as it was";
    EXPECT_FALSE(fs::exists(DamageMarkerPath(data)));
    EXPECT_TRUE(IntegrityOk(data));
    EXPECT_EQ(Count(data, "SELECT count(*) FROM topic_cache;"), 0) << "made again";

    const fs::path image = ImageDb(home.Path());
    const auto sound = ReadFileBytes(image);
    ASSERT_TRUE(WriteFileAtomic(DamageMarkerPath(image), "database disk image is malformed\n"));
    const UserDatabasesResult checked = PrepareUserDatabases(home.Path(), kStage);
    EXPECT_TRUE(checked.damaged.empty());
    EXPECT_FALSE(fs::exists(DamageMarkerPath(image)));
    EXPECT_EQ(ReadFileBytes(image), sound);
}

// Damage met by statements the process's observer does not see (the interception plug-in's, in its
// own copy of the database layer) and handed in: told and marked as the program's own, once per
// file, and only while the program watches.
TEST(UserDatabasesRecovery, DamageHandedInFromThePlugInIsToldAsTheProgramsOwn)
{
    TempDir home;
    ASSERT_TRUE(PrepareUserDatabases(home.Path(), kStage).ok);
    const fs::path image = ImageDb(home.Path());
    DatabaseFailure failure;
    failure.file = image;
    failure.code = 11; // SQLITE_CORRUPT
    failure.message = "database disk image is malformed";
    failure.bDamaged = true;
    ReportDatabaseFailure(failure);
    EXPECT_FALSE(fs::exists(DamageMarkerPath(image))) << "nothing while the program does not watch";
    {
        ToldBoxes told;
        ReportDatabaseFailure(failure);
        ReportDatabaseFailure(failure);
        ASSERT_EQ(told.damage.size(), 1u) << "told once per file";
        EXPECT_EQ(told.damage[0].file, image);
        EXPECT_NE(told.damage[0].reason.find("malformed"), std::string::npos) << told.damage[0].reason;
        EXPECT_NE(DamagedFilesText(told.damage).find(".bad"), std::string::npos);
        EXPECT_TRUE(fs::exists(DamageMarkerPath(image)));
    }
}

// A commit of conf.db killed half way, and then the home read-only: the hot journal cannot be
// rolled back, so the file is not read as it stands (it may hold half of the commit); it is named
// as not usable in this run, left as it is, and recovered by the next start that can write.
TEST(UserDatabasesRecovery, AFileWithAJournalItCannotApplyIsNotReadAsItStands)
{
    TempDir made;
    ASSERT_TRUE(PrepareUserDatabases(made.Path(), kStage).ok);
    const auto before = ReadFileBytes(ConfDb(made.Path()));
    const int64_t sites = Count(ConfDb(made.Path()), "SELECT count(*) FROM topic_conf;");
    // Killed at the first write that changes the file itself, after its journal was written whole.
    TempDir home;
    const fs::path conf = ConfDb(home.Path());
    for (int nth = 1; nth < 100; ++nth) {
        fs::remove_all(home.Path() + "/database");
        fs::copy(made.Path(), home.Path(), fs::copy_options::recursive);
        const ChildEnd end = test::RunKilledAtWrite(nth, [&] {
            Database db;
            if (!db.Open(conf))
                return false;
            test::ArmKillAtWrite();
            return static_cast<bool>(db.ExecScript(
                "BEGIN; DELETE FROM topic_conf; INSERT INTO content_conf (forum_url) VALUES ('x'); COMMIT;"));
        });
        ASSERT_EQ(end, ChildEnd::Killed) << "the commit ended before it changed the file";
        if (ReadFileBytes(conf) != before)
            break;
    }
    ASSERT_NE(ReadFileBytes(conf), before);
    ASSERT_GT(fs::file_size(conf.string() + "-journal"), 0u);
    const auto files = ReadFileBytes(conf);
    {
        std::string why;
        auto mounted = TestMount::ReadOnly(home.Path(), why);
        if (!mounted)
            GTEST_SKIP() << "the home cannot be mounted read-only here (" << why << ")";
        Database db;
        EXPECT_FALSE(db.Open(conf)) << "read as it stands";
        const UserDatabasesResult result = PrepareUserDatabases(home.Path(), kStage);
        EXPECT_TRUE(result.damaged.empty());
        const DamagedFileNotice* named = Named(result.unavailable, conf);
        ASSERT_NE(named, nullptr);
        EXPECT_NE(named->action.find("下次启动"), std::string::npos) << named->action;
        EXPECT_NE(named->reason.find("磁盘只读"), std::string::npos) << "in the program's words: " << named->reason;
    }
    EXPECT_EQ(ReadFileBytes(conf), files);
    const UserDatabasesResult writable = PrepareUserDatabases(home.Path(), kStage);
    EXPECT_TRUE(writable.damaged.empty() && writable.unavailable.empty());
    EXPECT_EQ(Count(conf, "SELECT count(*) FROM topic_conf;"), sites) << "the commit rolled back";
    EXPECT_TRUE(IntegrityOk(conf));
}
