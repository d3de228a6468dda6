#pragma once
// CPreDownloadPicWorkItem looks after one picture of an offline topic page: it records the picture
// in image_cache with the cache file it belongs in and, for background downloads, fetches it,
// writes the file and stores the answer's header block. An empty header block tells the browser's
// interception plug-in that the picture is still to be captured.

#include "WorkQueue.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace palaver {

class Database;
class W3Share;

// The header block stored when the answer's own headers cannot be had.
inline constexpr const char* kSynthesizedHeaders = "HTTP/1.1 200 OK\r\nCache-Control: no-store, no-cache\r\n\r\n";
// Header blocks this long or longer are replaced by the synthesized block.
inline constexpr size_t kMaxHeaderBlockBytes = 4096;
inline constexpr const char* kPictureAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";

struct ImageCacheItem
{
    std::string strSrc;
    std::string strHeaders;
    std::string strFilePath;
    std::string bytes;

    // Inserts or updates the one row of strSrc (CreateData today, Headers, FilePath) on db, or on
    // g_pImageDb when db is null; nothing without a connection. A busy database is retried.
    bool SaveToImageCache(Database* db = nullptr) const;
    // Writes bytes (when there are any) to strFilePath inside the cache folder, then the row.
    bool WriteImageFile(Database* db = nullptr) const;
};

class CPreDownloadPicWorkItem : public WorkItemBase
{
public:
    CPreDownloadPicWorkItem(std::string pictureUrl, std::string refererUrl, std::string filePath, bool downloadNow);

    void Execute(int nThreadValue) override;
    void Discard() override {}

    // Records the row and, when asked, downloads the picture. True when the picture was written.
    bool DownloadPicture();

    // Seams for tests and tools: the database (null: g_pImageDb) and the HTTP share.
    void SetImageDb(Database* db) { m_pImageDb = db; }
    void SetShare(W3Share* share) { m_pShare = share; }

    // No byte for this long ends the download; a picture of a server that drips ends after the
    // total of PictureTimeouts all the same (pictures may be large: longer than a page).
    std::chrono::milliseconds dwTimeout{60000};
    bool bDownloadNow;
    std::string strPictureUrl;
    std::string strRefererUrl;
    std::string strFilePath;

private:
    Database* m_pImageDb = nullptr;
    W3Share* m_pShare = nullptr;
};

// The header block of an answer: status line, headers, empty line, CR LF separated.
std::string BuildHeaderBlock(long nStatus, const std::vector<std::pair<std::string, std::string>>& headers);

} // namespace palaver
