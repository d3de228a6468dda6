#include "UserDatabases.h"

#include "FileUtil.h"
#include "ProgramPaths.h"

#include <random>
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

} // namespace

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

    if (!Exists(conf)) {
        if (!CopyPrepared(dataDir / "database" / "conf" / "conf.db", conf, &result.error))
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
