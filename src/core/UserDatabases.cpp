#include "UserDatabases.h"

#include "FileUtil.h"
#include "ProgramPaths.h"
#include "UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <random>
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
    std::error_code ec;
    fs::remove(temp, ec);
    if (!ok && error)
        *error = "cannot put " + target.string() + " in place";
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
            *error = "cannot read the prepared " + source.string();
        return false;
    }
    const fs::path temp = TempSibling(target);
    if (!WriteFileAtomic(temp, *bytes, 0644, true)) {
        if (error)
            *error = "cannot write " + target.string();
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

uint32_t BigEndian(const std::string& bytes, size_t at, size_t width)
{
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// One of the three files at start-up: a damaged one is moved aside (with its journal and write-ahead
// log, which belong to it) and made again the way a first start makes it. False when that fails.
bool RepairIfDamaged(const fs::path& path, std::string_view table, const char* freshAction,
                     const std::function<bool(std::string*)>& makeFresh, UserDatabasesResult& result)
{
    const std::string reason = DatabaseFileProblem(path, table);
    if (reason.empty())
        return true;
    DamagedFileNotice notice =
        KeepDamagedFileWithNotice(path, reason, freshAction, "程序不使用它。", {"-journal", "-wal", "-shm"});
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

std::string DatabaseFileProblem(const fs::path& path, std::string_view table)
{
    constexpr size_t kHeader = 100;
    std::string header(kHeader, '\0');
    struct stat st {};
    {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0)
            return std::string("无法读取: ") + std::strerror(errno);
        if (!S_ISREG(st.st_mode))
            return "不是普通文件";
        const ssize_t got = ::pread(fd.Get(), header.data(), kHeader, 0);
        if (got < 0)
            return std::string("无法读取: ") + std::strerror(errno);
        header.resize(static_cast<size_t>(got));
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    constexpr std::string_view kMagic("SQLite format 3\0", 16);
    if (header.size() < kHeader || std::string_view(header).substr(0, kMagic.size()) != kMagic)
        return size == 0 ? "空文件" : "不是数据库文件";
    uint64_t pageSize = BigEndian(header, 16, 2);
    if (pageSize == 1)
        pageSize = 65536;
    const uint64_t pages = BigEndian(header, 28, 4);
    // The page count in the header holds when the file was last written by a current SQLite (the
    // two change counters agree).
    if (pages != 0 && BigEndian(header, 24, 4) == BigEndian(header, 92, 4) && size < pages * pageSize)
        return "文件不完整 (" + std::to_string(size) + " 字节, 应有 " + std::to_string(pages * pageSize) + " 字节)";
    Database db;
    if (!db.Open(path))
        return "无法打开: " + db.LastOpenError();
    Query q = db.ExecQuery("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?;", {table});
    if (!q.Ok())
        return "无法读取: " + q.Error();
    if (q.Eof() || q.GetIntField(0) == 0)
        return "缺少表 " + std::string(table);
    // The table's first page is read too. A whole-file check (quick_check) would cost a quarter of a
    // second and more on every start once the topic table has grown; a damaged page further in is
    // met, and reported, where it is read.
    DbScalar first = db.ExecScalar("SELECT count(*) FROM (SELECT 1 FROM " + std::string(table) + " LIMIT 1);");
    if (!first.ok)
        return "无法读取: " + first.error;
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
                *error = db.LastOpenError();
            return false;
        }
        const DbResult result = db.ExecScript(schema);
        db.Close();
        if (!result) {
            fs::remove(temp, ec);
            if (error)
                *error = result.error;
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
        !RepairIfDamaged(conf, "topic_conf", "程序使用安装时准备好的配置数据库。",
                         [&](std::string* error) { return CopyPrepared(prepared, conf, error); }, result))
        return result;
    if (Exists(data) &&
        !RepairIfDamaged(data, "topic_cache", "程序使用新建的空数据库 (站点树中的版块还在, 帖子列表重新读取)。",
                         [&](std::string* error) { return CreateDatabaseFromSchema(data, DataDbSchema(), error); },
                         result))
        return result;
    if (Exists(image) &&
        !RepairIfDamaged(image, "image_cache", "程序使用新建的空图片数据库 (图片重新下载)。",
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
