#pragma once
// Setting up the user's database files at first start, and the schemas they are made from.
//
// The user's home folder (ProgramPaths::HomeDir) keeps database/conf/conf.db (a copy of the
// prepared one shipped in the data folder) and database/user/data.db and image.db (made empty from
// the schemas). Files that exist are never touched; a file is made under a temporary name and put
// in place only when it is whole, so an interrupted first start leaves no half-made database.

#include "DamagedFiles.h"
#include "Database.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace palaver {

// The schemas of the three files, as built into the program from data/schema.
std::string_view ConfDbSchema();
std::string_view DataDbSchema();
std::string_view ImageDbSchema();

struct UserDatabasesResult
{
    bool ok = false;
    bool copiedConf = false;   // conf.db was copied from the data folder
    bool createdData = false;  // data.db was made from its schema
    bool createdImage = false; // image.db was made from its schema
    std::string error;         // what failed, when ok is false
    // Files that could not be opened or read whole: each kept aside (or, when it cannot be moved,
    // left unused) and made again as at a first start.
    std::vector<DamagedFileNotice> damaged;
};

// Why the database file cannot be used (cannot be read, not a database, cut short, without its main
// table, that table unreadable); empty when it can. table is fixed text of the caller's. Reads the
// file's header and the table's first page, not the whole file.
std::string DatabaseFileProblem(const std::filesystem::path& path, std::string_view table);

// Makes whatever of the three files is missing under homeDir; a file that is there but cannot be
// used is kept aside first and then made again. The prepared conf.db is taken from
// dataDir/database/conf/conf.db.
UserDatabasesResult PrepareUserDatabases(const std::filesystem::path& homeDir,
                                         const std::filesystem::path& dataDir);
// The same for the program's own folders (ProgramPaths).
UserDatabasesResult PrepareUserDatabases();

// Makes a new database file at target from a schema; false (and no file) when target exists or a
// statement of the schema fails.
bool CreateDatabaseFromSchema(const std::filesystem::path& target, std::string_view schema,
                              std::string* error = nullptr);

// The shipped site addresses hold this text in place of the port of the fake forum server.
inline constexpr std::string_view kSitePortPlaceholder = "@PORT@";

// Writes the port into every address of a conf.db whose rows still hold the placeholder.
DbResult FillSitePortPlaceholder(Database& confDb, int port);

} // namespace palaver
