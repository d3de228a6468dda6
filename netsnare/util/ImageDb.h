#pragma once
// The plug-in's connections to the picture cache index image.db (table image_cache), one per thread,
// and the in-memory index of registered picture addresses that the browser's request filter asks.
//
// Every connection the plug-in opens carries temporary triggers that report each insert, update
// and delete of an image_cache row to the process's ImageIndex, whichever thread or connection
// makes it, so the index follows the table without ever reading it again.

#include "Database.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace palaver::netsnare {

struct ImageRow
{
    std::string strSrc;
    std::string strHeaders;
    std::string strFilePath;
};

// Opens an existing image database (never creates one) with the triggers that keep ImageIndex in
// step; null when the file cannot be opened or has no image_cache table.
std::unique_ptr<Database> OpenImageDb(const std::filesystem::path& path);
// The row of an address; nothing when there is none or the look-up fails.
std::optional<ImageRow> FindImageRow(Database& db, const std::string& src);
// Completes a captured picture's row: CreateData = date('now'), Headers, FilePath, by Src.
bool SetCaptured(Database& db, const std::string& src, const std::string& headers, const std::string& filePath);

// The registered picture addresses, keyed by a normal form of the address. Safe from any thread;
// the key function runs outside the index's lock, so look-ups never wait on one another's parsing.
class ImageIndex
{
public:
    using KeyFn = std::function<std::string(std::string_view)>;
    static ImageIndex& Instance();

    // How an address is brought to its key (the browser's form of the URL). Identity by default.
    void SetKeyFunction(KeyFn fn);
    void Add(std::string_view src);
    void Remove(std::string_view src);
    void Clear();
    // The stored Src of an address, when it is registered.
    std::optional<std::string> Find(std::string_view address) const;
    size_t Size() const;
    // Adds every Src of a connection's table; false when it cannot be read.
    bool Load(Database& db);

private:
    std::string Key(std::string_view address) const;
    mutable std::mutex m_mutex;
    std::shared_ptr<const KeyFn> m_key;
    std::unordered_map<std::string, std::string> m_map;
};

// The calling thread's connection to path, opened on first use and closed when the thread ends.
// A failed open is remembered: the thread gets null again without a new attempt.
Database* ThreadImageDb(const std::filesystem::path& path);
// Compacts and closes the calling thread's connection; the thread then gets null.
void ReleaseThreadImageDb();
// After a release (or a failed open), lets the calling thread's next ThreadImageDb open the file
// again: a new run of the program in the same process.
void RearmThreadImageDb();

} // namespace palaver::netsnare
