#include "UserDatabases.h"

#include "DatabaseFailures.h"
#include "FailureReason.h"
#include "FileUtil.h"
#include "ProgramPaths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palaver {

namespace {

namespace fs = std::filesystem;

fs::path TempSibling(const fs::path& target)
{
    std::random_device random;
    return target.parent_path() /
           ("." + target.filename().string() + ".new" + std::to_string(::getpid()) + "-" +
            std::to_string(random()));
}

// Puts temp in place at target unless target exists meanwhile (link fails on an existing name).
bool PlaceNoReplace(const fs::path& temp, const fs::path& target, std::string* error)
{
    const bool ok = ::link(temp.c_str(), target.c_str()) == 0;
    const int linkError = errno;
    std::error_code ec;
    fs::remove(temp, ec);
    if (!ok && error)
        *error = "无法放到 " + target.string() + ": " + ErrnoReason(linkError);
    return ok;
}

bool Exists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

bool CopyPrepared(const fs::path& source, const fs::path& target, std::string* error)
{
    const auto bytes = ReadFileBytes(source);
    if (!bytes) {
        if (error)
            *error = "无法读取安装时准备好的 " + source.string() + ": " + ErrnoReason(errno);
        return false;
    }
    const fs::path temp = TempSibling(target);
    if (!WriteFileAtomic(temp, *bytes, 0644, true)) {
        if (error)
            *error = "无法写入 " + target.string() + ": " + ErrnoReason(errno);
        return false;
    }
    // The copy must open as a database before it replaces nothing.
    {
        Database check;
        if (!check.Open(temp)) {
            std::error_code ec;
            fs::remove(temp, ec);
            if (error)
                *error = "the prepared " + source.string() + " is not a database";
            return false;
        }
    }
    return PlaceNoReplace(temp, target, error);
}

DatabaseFileCheck Judged(DatabaseFileState state, std::string reason)
{
    return DatabaseFileCheck{state, std::move(reason)};
}

// The bytes of the pages the file's header counts, as written there; 0 without a header.
uint64_t HeaderBytes(const fs::path& path)
{
    std::string header(100, '\0');
    std::ifstream file(path, std::ios::binary);
    if (!file.read(header.data(), static_cast<std::streamsize>(header.size())))
        return 0;
    auto bigEndian = [&](size_t at, size_t width) {
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | static_cast<unsigned char>(header[at + i]);
        return value;
    };
    const uint64_t pageSize = bigEndian(16, 2) == 1 ? 65536 : bigEndian(16, 2);
    return pageSize * bigEndian(28, 4);
}

// "文件不完整 (...)" when the file holds fewer bytes than expected, else empty.
std::string ShortFileNote(const fs::path& path, uint64_t expected)
{
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    if (ec || size >= expected)
        return {};
    return "文件不完整 (" + std::to_string(size) + " 字节, 应有 " + std::to_string(expected) + " 字节)";
}

// The same for the pages SQLite counts in the file (with those still in its write-ahead log; the
// header's count when SQLite cannot read even that).
std::string ShortFileNote(Database& db, const fs::path& path)
{
    const DbScalar pages = db.ExecScalar("PRAGMA page_count;");
    const DbScalar pageSize = db.ExecScalar("PRAGMA page_size;");
    return ShortFileNote(path, pages.ok && pageSize.ok
                                   ? static_cast<uint64_t>(pages.value) * static_cast<uint64_t>(pageSize.value)
                                   : HeaderBytes(path));
}

// A failed read of an opened file: damage when SQLite says so, else a reason of this run.
DatabaseFileCheck ReadFailure(Database& db, const fs::path& path, const std::string& error, int code)
{
    if (IsDamageCode(code)) {
        const std::string note = ShortFileNote(db, path);
        return Judged(DatabaseFileState::Damaged, (note.empty() ? "已损坏" : note) + ": " + error);
    }
    return Judged(DatabaseFileState::Unavailable, "无法读取: " + DatabaseWriteProblem(path, error, code, 0));
}

bool IsPlainName(std::string_view name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c == '_' || std::isalnum(static_cast<unsigned char>(c)); });
}

struct TableEndsResult
{
    std::string error; // empty when every end was read
    int code = 0;
};

// The first and the last row of every table of the file, read from the table itself (never from an
// index that covers the columns asked): its root page and the pages down to each end, a few pages
// per table however long it is. Names that are not plain identifiers are no table of ours and are
// left to SQLite's whole-file check.
TableEndsResult ReadTableEnds(Database& db)
{
    std::vector<std::string> tables;
    {
        Query q = db.ExecQuery("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                               "ESCAPE '\\';");
        for (; q.Ok() && !q.Eof(); q.NextRow())
            tables.push_back(q.GetStringField("name"));
        if (!q.Ok())
            return {q.Error(), q.Code()};
    }
    for (const std::string& name : tables) {
        if (!IsPlainName(name))
            continue;
        for (const char* order : {"", " DESC"}) {
            Query q = db.ExecQuery("SELECT * FROM \"" + name + "\" NOT INDEXED ORDER BY rowid" + order + " LIMIT 1;");
            if (q.Ok())
                q.Finalize();
            if (!q.Ok())
                return {q.Error(), q.Code()};
        }
    }
    return {};
}

// SQLite's check of every page; empty when it finds nothing wrong, else its first finding.
std::string WholeFileProblem(Database& db, int& code)
{
    Query q = db.ExecQuery("PRAGMA quick_check(1);");
    code = q.Code();
    if (!q.Ok())
        return q.Error();
    const std::string verdict = q.Eof() ? std::string() : q.GetStringField(0);
    q.Finalize();
    code = q.Code();
    if (!q.Ok())
        return q.Error();
    return verdict == "ok" ? std::string() : verdict;
}

// One of the three files at start-up. A damaged one is moved aside (with its journal, write-ahead
// log and damage mark, which belong to it) and made again the way a first start makes it; one that
// cannot be used in this run for another reason is left as it is and named. False when making a
// file again fails.
bool SettleDatabase(const fs::path& path, std::string_view table,
                    const std::function<bool(std::string*)>& makeFresh, UserDatabasesResult& result)
{
    const fs::path marker = DamageMarkerPath(path);
    std::error_code ec;
    const bool bMarked = fs::exists(marker, ec);
    const DatabaseFileCheck check = CheckDatabaseFile(path, table, bMarked);
    switch (check.state) {
    case DatabaseFileState::Usable:
        if (bMarked)
            fs::remove(marker, ec); // SQLite finds the whole file sound now
        return true;
    case DatabaseFileState::ReadOnly:
    case DatabaseFileState::Unavailable: {
        // A folder that cannot be written at all is told as such, with every file in it.
        if (check.state == DatabaseFileState::ReadOnly && !FolderWriteProblem(path.parent_path()).empty())
            return true;
        DamagedFileNotice notice;
        notice.file = path;
        notice.reason = check.reason;
        notice.action = check.state == DatabaseFileState::ReadOnly
                            ? "文件保留不动; 本次运行只读取它, 改动不能保存; 下次启动时照常使用。"
                            : "文件保留不动; 本次运行不使用它, 改动不能保存; 下次启动时再打开它。";
        notice.bKeptInPlace = true;
        result.unavailable.push_back(std::move(notice));
        return true;
    }
    case DatabaseFileState::Damaged:
        break;
    }
    DamagedFileNotice notice = KeepDamagedFileWithNotice(path, check.reason, FreshDatabaseAction(path),
                                                         "程序不使用它。", {"-journal", "-wal", "-shm"});
    fs::remove(marker, ec);
    std::string error;
    const bool made = notice.bKeptInPlace || makeFresh(&error);
    if (!made) {
        notice.action += " (无法另建: " + error + ")";
        result.error = error;
    }
    result.damaged.push_back(std::move(notice));
    return made;
}

} // namespace

fs::path DamageMarkerPath(const fs::path& database)
{
    return database.string() + ".damaged";
}

std::string FreshDatabaseAction(const fs::path& database)
{
    const std::string name = database.filename().string();
    if (name == "conf.db")
        return "程序使用安装时准备好的配置数据库。";
    if (name == "image.db")
        return "程序使用新建的空图片数据库 (图片重新下载)。";
    return "程序使用新建的空数据库 (站点树中的版块还在, 帖子列表重新读取)。";
}

DatabaseFileCheck CheckDatabaseFile(const fs::path& path, std::string_view table, bool bThorough)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Judged(DatabaseFileState::Unavailable, "无法读取: " + ErrnoReason(errno));
    if (!S_ISREG(st.st_mode))
        return Judged(DatabaseFileState::Damaged, "不是普通文件");
    // SQLite opens it first: a journal or write-ahead log beside it is applied before anything is
    // judged, so a file a kill left short of its pages is whole again here.
    Database db;
    if (!db.Open(path)) {
        if ((db.LastOpenCode() & 0xff) == SQLITE_NOTADB)
            return Judged(DatabaseFileState::Damaged, "不是数据库文件");
        if (IsDamageCode(db.LastOpenCode())) {
            const std::string note = ShortFileNote(path, HeaderBytes(path));
            return Judged(DatabaseFileState::Damaged, (note.empty() ? "已损坏" : note) + ": " + db.LastOpenError());
        }
        return Judged(DatabaseFileState::Unavailable,
                      "无法打开: " + DatabaseWriteProblem(path, db.LastOpenError(), db.LastOpenCode(), db.LastOpenErrno()));
    }
    Query q = db.ExecQuery("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?;", {table});
    if (!q.Ok())
        return ReadFailure(db, path, q.Error(), q.Code());
    const bool bHasTable = !q.Eof() && q.GetIntField(0) != 0;
    q.Finalize();
    if (!bHasTable) {
        std::error_code ec;
        return Judged(DatabaseFileState::Damaged,
                      fs::file_size(path, ec) == 0 ? "空文件" : "缺少表 " + std::string(table));
    }
    // The table's first index page, and both ends of every table's own pages. A whole-file check
    // would cost a quarter of a second and more on every start once the topic table has grown;
    // damage further in is met where it is read, told then, and checked here at the next start
    // (the damage mark).
    DbScalar first = db.ExecScalar("SELECT count(*) FROM (SELECT 1 FROM " + std::string(table) + " LIMIT 1);");
    if (!first.ok)
        return ReadFailure(db, path, first.error, first.code);
    if (const TableEndsResult ends = ReadTableEnds(db); !ends.error.empty())
        return ReadFailure(db, path, ends.error, ends.code);
    // Fewer bytes on disk than the pages SQLite counts: whether that is damage is SQLite's to say,
    // so it checks the whole file.
    const std::string shortNote = ShortFileNote(db, path);
    if (bThorough || !shortNote.empty()) {
        int code = 0;
        const std::string problem = WholeFileProblem(db, code);
        if (!problem.empty() && code != 0 && !IsDamageCode(code))
            return ReadFailure(db, path, problem, code);
        if (!problem.empty())
            return Judged(DatabaseFileState::Damaged, (shortNote.empty() ? "已损坏" : shortNote) + ": " + problem);
    }
    if (db.IsReadOnly())
        return Judged(DatabaseFileState::ReadOnly,
                      "只能读取: " + DatabaseWriteProblem(path, db.LastOpenError().empty() ? "没有写入权限" : db.LastOpenError(),
                                                  db.LastOpenCode(), db.LastOpenErrno()));
    return {};
}

bool CreateDatabaseFromSchema(const fs::path& target, std::string_view schema, std::string* error)
{
    if (Exists(target)) {
        if (error)
            *error = target.string() + " exists";
        return false;
    }
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    const fs::path temp = TempSibling(target);
    {
        Database db;
        if (!db.Create(temp)) {
            if (error)
                *error = SqliteReason(db.LastOpenCode(), db.LastOpenError(), db.LastOpenErrno());
            return false;
        }
        const DbResult result = db.ExecScript(schema);
        db.Close();
        if (!result) {
            fs::remove(temp, ec);
            if (error)
                *error = SqliteReason(result.code, result.error, 0);
            return false;
        }
    }
    return PlaceNoReplace(temp, target, error);
}

UserDatabasesResult PrepareUserDatabases(const fs::path& homeDir, const fs::path& dataDir)
{
    UserDatabasesResult result;
    const fs::path conf = homeDir / "database" / "conf" / "conf.db";
    const fs::path data = homeDir / "database" / "user" / "data.db";
    const fs::path image = homeDir / "database" / "user" / "image.db";

    std::error_code ec;
    fs::create_directories(conf.parent_path(), ec);
    fs::create_directories(data.parent_path(), ec);

    const fs::path prepared = dataDir / "database" / "conf" / "conf.db";
    if (Exists(conf) &&
        !SettleDatabase(conf, "topic_conf", [&](std::string* error) { return CopyPrepared(prepared, conf, error); },
                        result))
        return result;
    if (Exists(data) &&
        !SettleDatabase(data, "topic_cache",
                        [&](std::string* error) { return CreateDatabaseFromSchema(data, DataDbSchema(), error); },
                        result))
        return result;
    if (Exists(image) &&
        !SettleDatabase(image, "image_cache",
                        [&](std::string* error) { return CreateDatabaseFromSchema(image, ImageDbSchema(), error); },
                        result))
        return result;

    if (!Exists(conf)) {
        if (!CopyPrepared(prepared, conf, &result.error))
            return result;
        result.copiedConf = true;
    }
    if (!Exists(data)) {
        if (!CreateDatabaseFromSchema(data, DataDbSchema(), &result.error))
            return result;
        result.createdData = true;
    }
    if (!Exists(image)) {
        if (!CreateDatabaseFromSchema(image, ImageDbSchema(), &result.error))
            return result;
        result.createdImage = true;
    }
    result.ok = true;
    return result;
}

UserDatabasesResult PrepareUserDatabases()
{
    return PrepareUserDatabases(ProgramPaths::HomeDir(), ProgramPaths::DataDir());
}

DbResult FillSitePortPlaceholder(Database& confDb, int port)
{
    Transaction transaction(confDb);
    DbResult failed;
    if (!transaction.Ok()) {
        failed.error = transaction.Error();
        return failed;
    }
    static constexpr const char* kUpdates[] = {
        "UPDATE topic_conf SET forum_url = replace(forum_url, ?1, ?2), "
        "bbs_host2 = replace(bbs_host2, ?1, ?2), login_url = replace(login_url, ?1, ?2);",
        "UPDATE board_conf SET map_url = replace(map_url, ?1, ?2), "
        "top_url = replace(top_url, ?1, ?2);",
        "UPDATE content_conf SET forum_url = replace(forum_url, ?1, ?2);",
    };
    const std::string portText = std::to_string(port);
    int changes = 0;
    for (const char* sql : kUpdates) {
        DbResult step = confDb.ExecDML(sql, {kSitePortPlaceholder, portText});
        if (!step)
            return step;
        changes += step.changes;
    }
    if (!transaction.Commit()) {
        failed.error = transaction.Error();
        return failed;
    }
    DbResult result;
    result.ok = true;
    result.code = 0;
    result.changes = changes;
    return result;
}

} // namespace palaver
