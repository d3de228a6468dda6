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
    // Files SQLite found damaged: each kept aside (or, when it cannot be moved, left unused) and
    // made again as at a first start.
    std::vector<DamagedFileNotice> damaged;
    // Files that cannot be opened or written in this run for a reason that is not damage (a full
    // disk, an I/O error, no access): each stays as it is, is read only or not used in this run,
    // and is used again at the next start. A file whose folder cannot be written at all is not
    // named here (the folder is told).
    std::vector<DamagedFileNotice> unavailable;
};

// What SQLite makes of a database file at start-up.
enum class DatabaseFileState
{
    Usable,      // opens for reading and writing, with its main table
    ReadOnly,    // can be read but not written in this run (reason says why)
    Unavailable, // cannot be opened in this run, for a reason that is not damage
    Damaged,     // SQLite reports it damaged, or it is not a database of ours
};

struct DatabaseFileCheck
{
    DatabaseFileState state = DatabaseFileState::Usable;
    std::string reason; // empty when usable
};

// Opens the file with SQLite (which first applies its journal or write-ahead log, as any open
// does) and judges it only by what SQLite reports: the main table (fixed text of the caller's)
// must be there, and every table's own pages are read at both ends (the root page and the way down
// to the first and the last row: a few pages per table, however long); SQLite's own check of the
// whole file runs only when bThorough is set or the file is shorter than the pages SQLite counts. A full disk, an I/O error or a
// missing access right never counts as damage.
DatabaseFileCheck CheckDatabaseFile(const std::filesystem::path& path, std::string_view table,
                                    bool bThorough = false);

// The file beside a database that says the program met damage in it while running; the next
// start checks the whole file and keeps it aside when SQLite confirms the damage.
std::filesystem::path DamageMarkerPath(const std::filesystem::path& database);

// What the program does without one of its three database files (by its file name).
std::string FreshDatabaseAction(const std::filesystem::path& database);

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
