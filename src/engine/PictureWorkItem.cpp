/*
 * Keeps the picture side of the offline cache: a row in image_cache ties a picture address to its
 * cache file, and a background item may fetch the picture over HTTP. The work item first saves a
 * row with an empty header block and saves the same ImageCacheItem again, now with headers, once
 * the bytes are on disk. A download that fails in between leaves that first row as it is. Saving
 * copes with a busy database and with a table that lacks the unique index.
 */
#include "PictureWorkItem.h"

#include "CacheFiles.h"
#include "CachePaths.h"
#include "ContentProcess.h"
#include "Database.h"
#include "FileUtil.h"
#include "LocalDatabase.h"
#include "W3Client.h"

#include <chrono>
#include <thread>

namespace palaver {

namespace {

constexpr int kSqliteError = 1;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSaveAttempts = 6;
constexpr size_t kMaxPictureBytes = 32u * 1024 * 1024;

// SQLite keeps the primary code in the low byte of an extended result code, so the mask catches
// the variants too: 261 & 0xFF is 5, which is busy.
bool IsBusy(const DbResult& result)
{
    const int primary = result.code & 0xFF;
    return primary == kSqliteBusy || primary == kSqliteLocked;
}

// The same write for a database whose image_cache has no unique index on Src: look up and insert
// or update inside one transaction.
DbResult SaveWithoutIndex(Database& db, const ImageCacheItem& item)
{
    Transaction transaction(db);
    DbResult result;
    // A transaction that cannot start is reported as busy whatever the cause, so the caller's loop
    // tries again instead of giving up.
    if (!transaction.Ok()) {
        result.error = transaction.Error();
        result.code = kSqliteBusy;
        return result;
    }
    const DbScalar count = db.ExecScalar("SELECT COUNT(*) FROM image_cache WHERE Src = ?;", {item.strSrc});
    if (!count) {
        result.error = count.error;
        return result;
    }
    if (count.value == 0)
        result = db.ExecDML(std::string("INSERT INTO image_cache (Src, CreateData, Headers, FilePath) VALUES (?, ") +
                                kSqlLocalToday + ", ?, ?);",
                            {item.strSrc, item.strHeaders, StoredCachePath(item.strFilePath)});
    else
        result = db.ExecDML(std::string("UPDATE image_cache SET CreateData = ") + kSqlLocalToday +
                                ", Headers = ?, FilePath = ? WHERE Src = ?;",
                            {item.strHeaders, StoredCachePath(item.strFilePath), item.strSrc});
    // A failed statement skips the commit. A failed commit turns the good result into a busy one,
    // so the caller repeats the look-up and the write together.
    if (result && !transaction.Commit()) {
        result.ok = false;
        result.code = kSqliteBusy;
    }
    return result;
}

} // namespace

bool ImageCacheItem::SaveToImageCache(Database* db) const
{
    // The global pointer is loaded once, so each attempt of this call uses the same connection
    // even if the global changes meanwhile.
    Database* target = db ? db : g_pImageDb.load();
    if (!target)
        return false;
    // One statement, so two items of the same picture can never make two rows.
    static const std::string upsert = std::string("INSERT INTO image_cache (Src, CreateData, Headers, FilePath) "
                                                  "VALUES (?, ") +
                                      kSqlLocalToday +
                                      ", ?, ?) ON CONFLICT(Src) DO UPDATE SET CreateData = excluded.CreateData, "
                                      "Headers = excluded.Headers, FilePath = excluded.FilePath;";
    bool useUpsert = true;
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        DbResult result = useUpsert ? target->ExecDML(upsert, {strSrc, strHeaders, StoredCachePath(strFilePath)})
                                    : SaveWithoutIndex(*target, *this);
        if (result)
            return true;
        // SQLite rejects the upsert with its general error code and a message naming the clause
        // when Src has no unique index. Only that pair switches to the two-step write; the switch
        // uses up one of the six attempts but does not sleep.
        if (useUpsert && (result.code & 0xFF) == kSqliteError && result.error.find("ON CONFLICT") != std::string::npos) {
            useUpsert = false;
            continue;
        }
        // Other errors end the loop at once. For a busy database the pause doubles with the
        // attempt: 20 ms after the first, 40 ms after the second, 640 ms after the sixth.
        if (!IsBusy(result))
            return false;
        // The connection already waited its busy timeout; give the other writer a moment more.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
    }
    return false;
}

bool ImageCacheItem::WriteImageFile(Database* db) const
{
    if (bytes.empty())
        return false;
    if (!WriteOfflinePage(strFilePath, bytes, UserDataKind::Picture))
        return false;
    // The row follows the file, so headers are not stored for a file that could not be written.
    // True tells that the file was written; the outcome of this save is not part of it.
    SaveToImageCache(db);
    return true;
}

std::string BuildHeaderBlock(long nStatus, const std::vector<std::pair<std::string, std::string>>& headers)
{
    // Only 200 gets a reason phrase; a 404 starts with "HTTP/1.1 404". Headers keep their order
    // and repeated names, and with no headers the empty line follows the status line directly.
    std::string block = "HTTP/1.1 " + std::to_string(nStatus) + (nStatus == 200 ? " OK" : "") + "\r\n";
    for (const auto& [name, value] : headers)
        block += name + ": " + value + "\r\n";
    block += "\r\n";
    return block;
}

CPreDownloadPicWorkItem::CPreDownloadPicWorkItem(std::string pictureUrl, std::string refererUrl, std::string filePath,
                                                 bool downloadNow)
    : bDownloadNow(downloadNow), strPictureUrl(std::move(pictureUrl)), strRefererUrl(std::move(refererUrl)),
      strFilePath(std::move(filePath))
{
}

void CPreDownloadPicWorkItem::Execute(int)
{
    DownloadPicture();
}

bool CPreDownloadPicWorkItem::DownloadPicture()
{
    ImageCacheItem item{strPictureUrl, {}, strFilePath, {}};
    // This replaces the headers an existing row had, so the picture counts as not captured until
    // the final save.
    item.SaveToImageCache(m_pImageDb);
    if (!bDownloadNow)
        return false;

    const std::string origin = AddressOrigin(strPictureUrl);
    W3Client client(m_pShare);
    if (!client.ConnectUrl(origin, "", "", kPictureAgent))
        return false;
    client.SetTimeouts(PictureTimeouts(dwTimeout));
    client.SetMaxBodyBytes(kMaxPictureBytes);

    // The cut relies on the origin being the start of the address. The rest may be empty or begin
    // with a query, but a request path needs its slash: "?x=1" becomes "/?x=1".
    std::string path = strPictureUrl.substr(origin.size());
    if (path.empty() || path.front() != '/')
        path.insert(0, "/");
    W3RequestHandle request;
    if (!client.RequestOnHandle(path, &request, kRequestGet, strRefererUrl) || !request)
        return false;
    // An error page would otherwise be stored as the picture.
    if (request->StatusCode() != 200)
        return false;
    item.bytes = request->Body();
    if (item.bytes.empty())
        return false;
    item.strHeaders = BuildHeaderBlock(request->StatusCode(), request->Headers());
    // A block of exactly 4096 bytes is already replaced. The short fixed block is not empty, so
    // the row still counts as captured.
    if (item.strHeaders.size() >= kMaxHeaderBlockBytes)
        item.strHeaders = kSynthesizedHeaders;
    return item.WriteImageFile(m_pImageDb);
}

} // namespace palaver
