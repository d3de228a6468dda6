#include "ImageDb.h"

#include <sqlite3.h>

namespace palaver::netsnare {

namespace {

constexpr int kBusyTimeoutMs = 5000;

struct StmtDeleter
{
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

Stmt Prepare(sqlite3* db, std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK)
        return nullptr;
    return Stmt(raw);
}

std::string Column(sqlite3_stmt* s, int i)
{
    const auto* text = sqlite3_column_text(s, i);
    return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, i)))
                : std::string();
}

// netsnare_image_changed(old Src or NULL, new Src or NULL), called by the temporary triggers.
void ImageChanged(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc == 2) {
        auto text = [](sqlite3_value* v) -> std::optional<std::string> {
            if (sqlite3_value_type(v) == SQLITE_NULL)
                return std::nullopt;
            const auto* t = sqlite3_value_text(v);
            return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_value_bytes(v)));
        };
        if (auto oldSrc = text(argv[0]))
            ImageIndex::Instance().Remove(*oldSrc);
        if (auto newSrc = text(argv[1]))
            ImageIndex::Instance().Add(*newSrc);
    }
    sqlite3_result_null(context);
}

constexpr const char* kTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS netsnare_image_ins AFTER INSERT ON main.image_cache "
    "BEGIN SELECT netsnare_image_changed(NULL, NEW.Src); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS netsnare_image_upd AFTER UPDATE OF Src ON main.image_cache "
    "BEGIN SELECT netsnare_image_changed(OLD.Src, NEW.Src); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS netsnare_image_del AFTER DELETE ON main.image_cache "
    "BEGIN SELECT netsnare_image_changed(OLD.Src, NULL); END;";

} // namespace

std::unique_ptr<ImageDb> ImageDb::Open(const std::filesystem::path& path)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::unique_ptr<ImageDb> db(new ImageDb(raw));
    if (rc != SQLITE_OK) {
        return nullptr; // the destructor closes the handle
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    if (sqlite3_create_function(raw, "netsnare_image_changed", 2, SQLITE_UTF8, nullptr, ImageChanged, nullptr,
                                nullptr) != SQLITE_OK)
        return nullptr;
    // Fails when the file is no database or has no image_cache table: then it is of no use.
    if (sqlite3_exec(raw, kTriggers, nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    return db;
}

ImageDb::~ImageDb()
{
    Close();
}

void ImageDb::Close()
{
    std::lock_guard lock(m_mutex);
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

std::optional<ImageRow> ImageDb::Find(const std::string& src)
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return std::nullopt;
    Stmt s = Prepare(m_db, "SELECT Src, Headers, FilePath FROM image_cache WHERE Src = ?1 LIMIT 1;");
    if (!s || sqlite3_bind_text(s.get(), 1, src.data(), static_cast<int>(src.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return std::nullopt;
    if (sqlite3_step(s.get()) != SQLITE_ROW)
        return std::nullopt;
    return ImageRow{Column(s.get(), 0), Column(s.get(), 1), Column(s.get(), 2)};
}

bool ImageDb::Exec(std::string_view sql, const std::vector<std::string>& values)
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return false;
    Stmt s = Prepare(m_db, sql);
    if (!s)
        return false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (sqlite3_bind_text(s.get(), static_cast<int>(i + 1), values[i].data(), static_cast<int>(values[i].size()),
                              SQLITE_TRANSIENT) != SQLITE_OK)
            return false;
    }
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    }
    return rc == SQLITE_DONE;
}

bool ImageDb::SetCaptured(const std::string& src, const std::string& headers, const std::string& filePath)
{
    return Exec("UPDATE image_cache SET CreateData = date('now'), Headers = ?1, FilePath = ?2 WHERE Src = ?3;",
                {headers, filePath, src});
}

bool ImageDb::ForEachSrc(const std::function<void(const std::string&)>& fn)
{
    std::lock_guard lock(m_mutex);
    if (!m_db)
        return false;
    Stmt s = Prepare(m_db, "SELECT Src FROM image_cache;");
    if (!s)
        return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
        fn(Column(s.get(), 0));
    return rc == SQLITE_DONE;
}

bool ImageDb::Compact()
{
    std::lock_guard lock(m_mutex);
    return m_db && sqlite3_exec(m_db, "VACUUM;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ImageIndex& ImageIndex::Instance()
{
    static ImageIndex index;
    return index;
}

void ImageIndex::SetKeyFunction(KeyFn fn)
{
    std::lock_guard lock(m_mutex);
    m_key = std::move(fn);
}

std::string ImageIndex::Key(std::string_view address) const
{
    return m_key ? m_key(address) : std::string(address);
}

void ImageIndex::Add(std::string_view src)
{
    std::lock_guard lock(m_mutex);
    m_map[Key(src)] = std::string(src);
}

void ImageIndex::Remove(std::string_view src)
{
    std::lock_guard lock(m_mutex);
    m_map.erase(Key(src));
}

void ImageIndex::Clear()
{
    std::lock_guard lock(m_mutex);
    m_map.clear();
}

std::optional<std::string> ImageIndex::Find(std::string_view address) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_map.find(Key(address));
    if (it == m_map.end())
        return std::nullopt;
    return it->second;
}

size_t ImageIndex::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_map.size();
}

bool ImageIndex::Load(ImageDb& db)
{
    std::vector<std::string> all;
    if (!db.ForEachSrc([&all](const std::string& src) { all.push_back(src); }))
        return false;
    for (const auto& src : all)
        Add(src);
    return true;
}

namespace {

struct ThreadSlot
{
    bool bSet = false;
    std::unique_ptr<ImageDb> db;
};

ThreadSlot& Slot()
{
    thread_local ThreadSlot slot; // destroyed, and its connection closed, when the thread ends
    return slot;
}

} // namespace

ImageDb* ThreadImageDb(const std::filesystem::path& path)
{
    ThreadSlot& slot = Slot();
    if (!slot.bSet) {
        slot.db = ImageDb::Open(path);
        slot.bSet = true;
    }
    return slot.db.get();
}

void ReleaseThreadImageDb()
{
    ThreadSlot& slot = Slot();
    if (slot.db) {
        slot.db->Compact();
        slot.db->Close();
    }
    slot.db.reset();
    slot.bSet = true;
}

} // namespace palaver::netsnare
