/*
 * Sends failures of database statements on to the user: damage leads to a marker file, a line on
 * stderr and the notifier, other failures to ReportWriteFailure with a readable reason. OnFailure
 * makes that choice for both ways in, the observer set by WatchDatabaseFailures and direct calls
 * of ReportDatabaseFailure. The notifier, the files already told and the watching flag share one
 * mutex, which is let go before a marker is written or the notifier runs.
 */
#include "DatabaseFailures.h"

#include "Database.h"
#include "FailureReason.h"
#include "FileUtil.h"
#include "UserDatabases.h"
#include "WriteFailures.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <sqlite3.h>
#include <sys/statvfs.h>

namespace palaver {

namespace {

namespace fs = std::filesystem;

struct WatchState
{
    std::mutex mutex;
    DamagedDatabaseNotifier notifier;
    std::set<fs::path> told; // files whose damage was told in this run
    bool bWatching = false;
};

WatchState& State()
{
    static WatchState state;
    return state;
}

UserDataKind KindOf(const fs::path& database)
{
    // A file name that matches neither test counts as topic rows, so a further database needs its
    // own case here to be reported as another kind.
    const std::string name = database.filename().string();
    if (name == "image.db")
        return UserDataKind::Picture;
    if (name == "conf.db")
        return UserDataKind::SiteConf;
    return UserDataKind::TopicRows;
}

void OnDamage(const DatabaseFailure& failure)
{
    DamagedDatabaseNotifier notifier;
    {
        std::lock_guard lock(State().mutex);
        // insert gives false for a path already in the set, so when two threads meet the same
        // damage only one goes on.
        if (!State().told.insert(failure.file).second)
            return;
        // Copied so that it can be called without the lock; a notifier that called back into the
        // watching functions would otherwise wait for a mutex its own thread holds.
        notifier = State().notifier;
    }
    // The mark carries SQLite's message; the next start checks the whole file before it acts.
    WriteFileAtomic(DamageMarkerPath(failure.file), failure.message + "\n", 0644, true);
    const DamagedFileNotice notice = RunningDamageNotice(failure.file, failure.message);
    const std::string text = DamagedFilesText({notice});
    std::fprintf(stderr, "palaverdesk: %s\n", text.c_str());
    if (notifier)
        notifier(notice);
}

void OnFailure(const DatabaseFailure& failure)
{
    if (failure.bDamaged)
        OnDamage(failure);
    else
        ReportWriteFailure(KindOf(failure.file), failure.file,
                           DatabaseWriteProblem(failure.file, failure.message, failure.code, failure.systemErrno));
}

} // namespace

std::string DatabaseWriteProblem(const fs::path& database, const std::string& message, int code, int systemErrno)
{
    struct statvfs fsInfo {};
    const bool bKnown = ::statvfs(database.parent_path().c_str(), &fsInfo) == 0;
    // SQLite's extended codes keep the primary code in the low byte: 778 (SQLITE_IOERR_WRITE) &
    // 0xff is 10, SQLITE_IOERR. f_bavail counts the blocks open to unprivileged users.
    const bool bFull = (code & 0xff) == SQLITE_FULL || systemErrno == ENOSPC || (bKnown && fsInfo.f_bavail == 0);
    // SQLite calls a file read-only also when its disk is; the file system tells which it is.
    if (systemErrno == 0 && bKnown && (fsInfo.f_flag & ST_RDONLY) != 0)
        systemErrno = EROFS;
    std::string reason;
    // Without a message or a code there is nothing of SQLite's to explain, so errno alone gives
    // the reason, or a general phrase when it is 0 too.
    if (message.empty() && code == 0)
        reason = systemErrno != 0 ? ErrnoReason(systemErrno) : std::string("无法写入");
    else
        reason = SqliteReason(code, message, systemErrno);
    const std::string full = "磁盘已满";
    // A reason that already begins with the phrase stays as it is; another reason X becomes "磁盘已满
    // (X)".
    if (bFull && reason.compare(0, full.size(), full) != 0)
        reason = full + " (" + reason + ")";
    return reason;
}

DamagedFileNotice RunningDamageNotice(const fs::path& database, const std::string& reason)
{
    DamagedFileNotice notice;
    notice.file = database;
    notice.reason = "已损坏: " + reason;
    notice.action = "本次运行照常继续, 损坏处的数据读不出, 改动可能保存不了。请退出程序再启动: 启动时 SQLite "
                    "检查整个文件, 确认损坏就把它改名保留 (文件名后加 .bad), " +
                    FreshDatabaseAction(database) + " 改名保留的文件中还能读出的数据可以用 sqlite3 的 .recover "
                    "命令取回。";
    notice.bKeptInPlace = true;
    return notice;
}

void WatchDatabaseFailures(DamagedDatabaseNotifier notifier)
{
    {
        std::lock_guard lock(State().mutex);
        State().notifier = std::move(notifier);
        State().told.clear();
        State().bWatching = true;
    }
    // Installed last, so that the first failure it delivers finds the new notifier and an empty
    // told set.
    SetDatabaseFailureObserver(OnFailure);
}

void StopWatchingDatabaseFailures()
{
    SetDatabaseFailureObserver({});
    std::lock_guard lock(State().mutex);
    State().notifier = {};
    State().bWatching = false;
}

void ReportDatabaseFailure(const DatabaseFailure& failure)
{
    {
        std::lock_guard lock(State().mutex);
        if (!State().bWatching)
            return;
    }
    // The lock above must have ended by now, since OnDamage takes the same mutex.
    OnFailure(failure);
}

} // namespace palaver
