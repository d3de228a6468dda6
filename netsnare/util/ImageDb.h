#pragma once
// The plug-in's connection to the picture cache index image.db (table image_cache), one per thread,
// and the in-memory index of registered picture addresses that the browser's request filter asks.
//
// Every connection the plug-in opens carries temporary triggers that report each insert, update
// and delete of an image_cache row to the process's ImageIndex, whichever thread or connection
// makes it, so the index follows the table without ever reading it again.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace palaver::netsnare {

struct ImageRow
{
    std::string strSrc;
    std::string strHeaders;
    std::string strFilePath;
};

class ImageDb
{
public:
    // Opens an existing database file (never creates one); null when it cannot be opened.
    static std::unique_ptr<ImageDb> Open(const std::filesystem::path& path);
    ImageDb(const ImageDb&) = delete;
    ImageDb& operator=(const ImageDb&) = delete;
    ~ImageDb();

    bool IsOpen() const { return m_db != nullptr; }
    // The row of an address; nothing when there is none or the look-up fails.
    std::optional<ImageRow> Find(const std::string& src);
    // Completes a captured picture's row: CreateData = date('now'), Headers, FilePath, by Src.
    bool SetCaptured(const std::string& src, const std::string& headers, const std::string& filePath);
    // Calls fn with every Src; false when the table cannot be read.
    bool ForEachSrc(const std::function<void(const std::string&)>& fn);
    // Runs one statement with text values bound in order (the main program's row writes).
    bool Exec(std::string_view sql, const std::vector<std::string>& values = {});
    bool Compact();
    void Close();

private:
    explicit ImageDb(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
    std::mutex m_mutex; // statements on one connection are serialised
};

// The registered picture addresses, keyed by a normal form of the address.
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
    // Fills the index from a connection's table.
    bool Load(ImageDb& db);

private:
    std::string Key(std::string_view address) const;
    mutable std::mutex m_mutex;
    KeyFn m_key;
    std::unordered_map<std::string, std::string> m_map;
};

// The calling thread's connection to path, opened on first use and closed when the thread ends.
// A failed open is remembered: the thread gets null again without a new attempt.
ImageDb* ThreadImageDb(const std::filesystem::path& path);
// Compacts and closes the calling thread's connection; the thread then gets null.
void ReleaseThreadImageDb();

} // namespace palaver::netsnare
