/*
 * Opens connections to the picture table and keeps an in-memory index of its addresses in step.
 * Temporary triggers pass row changes to a function registered on the connection, and that
 * function edits the process-wide index, while Load brings in the rows that were there before. A
 * thread finds its connection in a thread-local slot, which also remembers a failed open or a
 * release until it is rearmed.
 */
#include "ImageDb.h"

#include <vector>

namespace palaver::netsnare {

namespace {

// netsnare_image_changed('+' or '-', Src): a row with that Src appeared or went away.
constexpr const char* kChangedFunction = "netsnare_image_changed";

// Temporary triggers belong to the connection and leave the file's schema alone, so a program
// without this function can still change the table. A changed Src is reported as "-" first and "+"
// second: if both spellings share one key, the reverse order would drop the row from the index.
constexpr std::string_view kTriggers =
    "CREATE TEMP TRIGGER IF NOT EXISTS netsnare_image_ins AFTER INSERT ON main.image_cache "
    "BEGIN SELECT netsnare_image_changed('+', NEW.Src); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS netsnare_image_upd AFTER UPDATE OF Src ON main.image_cache "
    "BEGIN SELECT netsnare_image_changed('-', OLD.Src); SELECT netsnare_image_changed('+', NEW.Src); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS netsnare_image_del AFTER DELETE ON main.image_cache "
    "BEGIN SELECT netsnare_image_changed('-', OLD.Src); END;";

void ImageChanged(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        return;
    if (args[0] == "+")
        ImageIndex::Instance().Add(args[1]);
    else if (args[0] == "-")
        ImageIndex::Instance().Remove(args[1]);
}

} // namespace

std::unique_ptr<Database> OpenImageDb(const std::filesystem::path& path)
{
    auto db = std::make_unique<Database>();
    if (!db->Open(path))
        return nullptr;
    // Many threads write picture rows at once: a write-ahead log keeps readers and writers apart and
    // spares a file sync per row.
    db->ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    if (!db->RegisterFunction(kChangedFunction, 2, ImageChanged))
        return nullptr;
    // Fails when the file has no image_cache table: then it is of no use.
    if (!db->ExecScript(kTriggers))
        return nullptr;
    return db;
}

// Src is compared as stored, not by the index's key, so pass the spelling that ImageIndex::Find
// returns.
std::optional<ImageRow> FindImageRow(Database& db, const std::string& src)
{
    Query q = db.ExecQuery("SELECT Src, Headers, FilePath FROM image_cache WHERE Src = ?1 LIMIT 1;", {src});
    if (!q.Ok() || q.Eof())
        return std::nullopt;
    return ImageRow{q.GetStringField("Src"), q.GetStringField("Headers"), q.GetStringField("FilePath")};
}

bool SetCaptured(Database& db, const std::string& src, const std::string& headers, const std::string& filePath)
{
    return static_cast<bool>(
        db.ExecDML("UPDATE image_cache SET CreateData = date('now','localtime'), Headers = ?1, FilePath = ?2 WHERE Src = ?3;",
                   {headers, filePath, src}));
}

ImageIndex& ImageIndex::Instance()
{
    static ImageIndex index;
    return index;
}

// Entries already in the map keep the keys they were made with, so set the function before filling
// the index.
void ImageIndex::SetKeyFunction(KeyFn fn)
{
    auto key = fn ? std::make_shared<const KeyFn>(std::move(fn)) : nullptr;
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
}

std::string ImageIndex::Key(std::string_view address) const
{
    // The copied pointer keeps the function alive during the call even if SetKeyFunction replaces
    // it meanwhile. Since the mutex is taken here and is not recursive, callers must get their key
    // before they lock.
    std::shared_ptr<const KeyFn> key;
    {
        std::lock_guard lock(m_mutex);
        key = m_key;
    }
    return key ? (*key)(address) : std::string(address);
}

void ImageIndex::Add(std::string_view src)
{
    std::string key = Key(src);
    std::lock_guard lock(m_mutex);
    m_map[std::move(key)] = std::string(src);
}

void ImageIndex::Remove(std::string_view src)
{
    const std::string key = Key(src);
    std::lock_guard lock(m_mutex);
    m_map.erase(key);
}

void ImageIndex::Clear()
{
    std::lock_guard lock(m_mutex);
    m_map.clear();
}

std::optional<std::string> ImageIndex::Find(std::string_view address) const
{
    const std::string key = Key(address);
    std::lock_guard lock(m_mutex);
    auto it = m_map.find(key);
    if (it == m_map.end())
        return std::nullopt;
    return it->second;
}

size_t ImageIndex::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_map.size();
}

bool ImageIndex::Load(Database& db)
{
    std::vector<std::string> all;
    {
        Query q = db.ExecQuery("SELECT Src FROM image_cache;");
        if (!q.Ok())
            return false;
        const int src = q.FieldIndex("Src");
        for (; !q.Eof(); q.NextRow())
            all.push_back(q.GetStringField(src));
        // Tells the end of the rows from a read that broke off; a partial list adds nothing to the
        // index.
        if (!q.Ok())
            return false;
    }
    for (const auto& s : all)
        Add(s);
    return true;
}

namespace {

// bSet false means no attempt yet. bSet with a null db means the open failed or the connection was
// released, and the thread keeps getting null until RearmThreadImageDb.
struct ThreadSlot
{
    bool bSet = false;
    std::filesystem::path path;
    std::unique_ptr<Database> db;
};

ThreadSlot& Slot()
{
    thread_local ThreadSlot slot; // destroyed, and its connection closed, when the thread ends
    return slot;
}

} // namespace

Database* ThreadImageDb(const std::filesystem::path& path)
{
    ThreadSlot& slot = Slot();
    // A slot that failed or was released is not reset by a new path; it answers null for that one
    // too.
    if (slot.bSet && slot.db && slot.path != path)
        slot = ThreadSlot{}; // another home's database: that connection is closed
    if (!slot.bSet) {
        slot.db = OpenImageDb(path);
        slot.path = path;
        slot.bSet = true;
    }
    return slot.db.get();
}

void RearmThreadImageDb()
{
    ThreadSlot& slot = Slot();
    if (slot.bSet && !slot.db)
        slot = ThreadSlot{};
}

void ReleaseThreadImageDb()
{
    ThreadSlot& slot = Slot();
    if (slot.db) {
        slot.db->Compact();
        slot.db->Close();
    }
    slot.db.reset();
    // Set even when the thread had no connection, so that a later ThreadImageDb call does not open
    // one.
    slot.bSet = true;
}

} // namespace palaver::netsnare
