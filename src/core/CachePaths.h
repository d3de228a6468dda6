#pragma once
// How the databases keep the paths of files in the cache folder, and how those texts become paths
// again: the one place where stored and real cache paths meet.
//
// data.db (topic_cache LocalName, LastPageName, and BookMark when it names a page file: with
// MarkPostData, for a page reached by a form post; otherwise it holds the page's address path) and
// image.db (image_cache FilePath) keep a file of the cache by its part below the cache folder
// ("board/GUID/t.html"), so a home moved or restored to another path finds its files. Rows written
// by earlier versions hold absolute paths; one whose file is no longer there is read by its part
// below the cache folder, the longest tail of it that names a file or folder in the cache folder
// now. Everything else (an address, a path outside the cache folder) is kept and read as it is.
//
// The same rule keeps the cache folder setting in config.xml relative to the home when it lies
// there (the folder passed is then the home).

#include <filesystem>
#include <string>

namespace palaver {

class Database;

// The text to store for path: its part below cacheFolder when it lies strictly inside it, else
// path as it is.
std::string StoredCachePath(const std::string& path, const std::string& cacheFolder);
// The path a stored text names now: a relative text below cacheFolder; an absolute one outside it
// by its part below a level named as the cache folder when that is in cacheFolder (a moved or
// copied home), else as it is unless it is gone and a tail of it is in cacheFolder; empty,
// addresses and anything else as they are.
std::string RealCachePath(const std::string& stored, const std::string& cacheFolder);

// The same for the configured cache folder (CacheFolderText).
std::string StoredCachePath(const std::string& path);
std::string RealCachePath(const std::string& stored);

// The path a stored folder setting (the cache folder, relative to the home) names now: as
// RealCachePath with the home for the folder, except that an absolute folder outside the home that
// still exists is kept, unless it lies in another home (this home is a copy of it, made when the
// setting was written absolute), which gives the same place in this home.
std::string RealHomeFolderPath(const std::string& stored, const std::string& homeFolder);
// True when path lies in a home of the program (a folder holding database/user/data.db) other
// than homeFolder (with an empty homeFolder: any home).
bool IsInOtherHome(const std::string& path, const std::string& homeFolder);

// Rows of topic_cache that still hold an absolute path of a file in the cache (written by earlier
// versions, or before the home was moved or copied) get the stored form; a path still in another
// home (this home is a copy of it, without that file) is dropped, and a row without its copy is a
// topic without one (no local time, no posted page); others whose files cannot be placed (gone, or
// in a folder not there now) keep their text. Reads only the rows with an absolute LocalName
// (through its index). The number of rows changed; -1 when a statement failed.
int StoreTopicCachePathsRelative(Database& dataDb, const std::string& cacheFolder, const std::string& homeFolder = {});
// The same for the configured cache folder (CacheFolderText), once per cache folder: marker holds
// the folder of the last conversion that went through, so a start in the same place (the normal
// case) reads no row and rows that cannot be placed are looked for again only after a move.
int StoreTopicCachePathsRelativeOnce(Database& dataDb, const std::filesystem::path& marker);

} // namespace palaver
