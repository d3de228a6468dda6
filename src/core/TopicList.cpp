/*
 * Loads, searches, flags and cleans up the topic and picture rows of the SQLite databases. The
 * single-board loaders note board and condition in a shared filter, build a statement and pass it
 * to LoadFromQuery, which turns rows into records the list owns. SearchTopics builds on the noted
 * filter, so a board has to be loaded or counted before it finds anything. Connections, settings
 * and filter are looked up per call, from the globals or from the context. In a clean-up the
 * getters come first, since the Release and Delete operations remove or empty the rows the getters
 * read.
 */
#include "TopicList.h"

#include "CacheFiles.h"
#include "CachePaths.h"
#include "LocalDatabase.h"
#include "Settings.h"
#include "TextUtil.h"

#include <algorithm>
#include <optional>

namespace palaver {

// Shared by all default-made lists and by lists whose context names no filter, so a load in one of
// them changes what a search in another covers.
TopicFilter g_strTopicFilter;

namespace {

namespace fs = std::filesystem;

// A cache folder as the stored paths are read against it: its text ending in "/".
std::string CacheFolderOf(const fs::path& root)
{
    std::string text = root.string();
    // An empty root stays empty; adding the slash would turn it into the root of the file system.
    if (!text.empty() && text.back() != '/')
        text += '/';
    return text;
}

// Constant text of each flag condition; never built from outside text.
const char* ConditionSql(TopicFlagCondition condition)
{
    // Each text starts with AND because it is appended to a WHERE clause that already tests the
    // board.
    switch (condition) {
    case TopicFlagCondition::All:
        return "";
    case TopicFlagCondition::Active:
        return " AND CareFlag <> 3 AND ReadFlag <> 1";
    case TopicFlagCondition::New:
        return " AND ReadFlag = 0";
    case TopicFlagCondition::Read:
        return " AND ReadFlag = 1";
    case TopicFlagCondition::NewReply:
        return " AND ReadFlag = 2";
    case TopicFlagCondition::Favorite:
        return " AND CareFlag = 1";
    case TopicFlagCondition::Followed:
        return " AND CareFlag = 2";
    case TopicFlagCondition::Ignored:
        return " AND CareFlag = 3";
    }
    // Reached only by a value outside the enumeration; the false condition then gives no rows
    // instead of the whole board.
    return " AND 0";
}

// Goes directly after the board test, so callers bind the click threshold and then the reply
// threshold right behind the board value.
constexpr const char* kThresholdSql = " AND ReadCount >= ? AND ReplyCount >= ?";
// Newest first; rows of one date newest stored first, so every load and page has one order (the
// board-and-date index gives it without sorting).
constexpr const char* kNewestFirstSql = " ORDER BY DateTime DESC, rowid DESC";

// Fills with zeros and never cuts: "3" at width 2 gives "03", while a text already as long as the
// width or longer comes back as it is.
std::string PadLeft(const std::string& text, size_t width)
{
    if (text.size() >= width)
        return text;
    return std::string(width - text.size(), '0') + text;
}

// The date text bound into the clean-up statements, or nothing when there is no date.
std::optional<std::string> CleanupDate(const std::string& strDate)
{
    // The callers test for this and leave before any statement runs.
    if (strDate.empty())
        return std::nullopt;
    return NormalizeSqlDate(strDate);
}

} // namespace

std::string NormalizeSqlDate(const std::string& strDate)
{
    const size_t first = strDate.find('-');
    const size_t last = strDate.rfind('-');
    // Without a dash both searches give npos; with a single dash both give the same position.
    if (first == std::string::npos || first == last)
        return strDate;
    // For 2009-3-7 the dashes are at 4 and 6, so the parts are "2009", "3" and "7" and the result
    // is 2009-03-07. SQLite's date() needs the padded form: for the short one it gives NULL, and a
    // comparison with NULL selects no row.
    return PadLeft(strDate.substr(0, first), 4) + "-" +
           PadLeft(strDate.substr(first + 1, last - first - 1), 2) + "-" +
           PadLeft(strDate.substr(last + 1), 2);
}

// Compares whole path components, not characters: against the root /c, the path /c2/x becomes
// ../c2/x and is refused, although its text begins with /c. Works on the text alone and never
// looks at the disk.
bool IsStrictlyInside(const fs::path& path, const fs::path& root)
{
    if (path.empty() || root.empty() || !path.is_absolute() || !root.is_absolute())
        return false;
    // Normalising first resolves a climb hidden in the middle: /c/a/../../x becomes /x and so
    // counts as outside /c.
    const fs::path normalPath = path.lexically_normal();
    fs::path normalRoot = root.lexically_normal();
    if (!normalRoot.has_filename())
        normalRoot = normalRoot.parent_path(); // drop the trailing separator
    const fs::path relative = normalPath.lexically_relative(normalRoot);
    if (relative.empty() || relative == ".")
        return false;
    // Only the first component decides: a normalised path that leaves the root begins with "..",
    // while a name such as "..x" is an ordinary entry inside it.
    const auto firstPart = *relative.begin();
    return firstPart != ".." && firstPart != ".";
}

CTopicList::CTopicList() = default;

// A null settings or filter pointer falls back to the process-wide one, but a null database does
// not, so such a list can never touch the program's own data.
CTopicList::CTopicList(const TopicStoreContext& context) : m_bUseGlobals(false), m_context(context) {}

CTopicList::~CTopicList() = default;

// May give null; each caller tests for it before running a statement.
Database* CTopicList::DataDb() const
{
    if (m_bUseGlobals)
        return CLocalDatabase::GetInstance()->pDataDB.get();
    return m_context.pDataDB;
}

Database* CTopicList::ImageDb() const
{
    if (m_bUseGlobals)
        return g_pImageDb.load();
    return m_context.pImageDB;
}

const SettingsStore& CTopicList::SettingsRef() const
{
    if (!m_bUseGlobals && m_context.pSettings)
        return *m_context.pSettings;
    return Settings();
}

// Const although it gives a changeable reference, because the filter lives outside the list.
TopicFilter& CTopicList::Filter() const
{
    if (!m_bUseGlobals && m_context.pFilter)
        return *m_context.pFilter;
    return g_strTopicFilter;
}

fs::path CTopicList::CacheRoot() const
{
    return fs::path(SettingsRef().GetCacheFolder());
}

void CTopicList::Clear()
{
    m_topics.clear();
}

// The pointers stay valid while the list grows, since each record has its own allocation and only
// the owning pointers move.
std::vector<TopicInfo*> CTopicList::GetTopics() const
{
    std::vector<TopicInfo*> topics;
    topics.reserve(m_topics.size());
    for (const auto& topic : m_topics)
        topics.push_back(topic.get());
    return topics;
}

// A null record is dropped, so users of GetTopics need not test the pointers.
void CTopicList::AddTopic(std::unique_ptr<TopicInfo> topic)
{
    if (topic)
        m_topics.push_back(std::move(topic));
}

// Runs before the statement in the loaders, so the filter names the requested board even when the
// load then fails.
void CTopicList::RememberFilter(int nBoardId, TopicFlagCondition condition)
{
    TopicFilter& filter = Filter();
    filter.bSet = true;
    filter.nBoardId = nBoardId;
    filter.condition = condition;
}

// The statement over a board's rows that pass the thresholds and the condition, newest first unless
// it counts; the values to bind are the board id, the two thresholds, then those of tail.
std::string CTopicList::BoardTopicsSql(bool bCount, TopicFlagCondition condition, const char* tail) const
{
    // Counting the New condition gives SELECT COUNT(*) FROM topic_cache WHERE BoardID = ? AND
    // ReadCount >= ? AND ReplyCount >= ? AND ReadFlag = 0; with the same conditions as the load,
    // so the count and the pages agree. The tail has to supply the closing semicolon.
    return std::string(bCount ? "SELECT COUNT(*)" : "SELECT *") + " FROM topic_cache WHERE BoardID = ?" +
           kThresholdSql + ConditionSql(condition) + (bCount ? "" : kNewestFirstSql) + tail;
}

bool CTopicList::LoadTopics(int nBoardId, TopicFlagCondition condition)
{
    RememberFilter(nBoardId, condition);
    const SettingsStore& settings = SettingsRef();
    return LoadFromQuery(BoardTopicsSql(false, condition, ";"),
                         {nBoardId, settings.GetMixClickNum(), settings.GetMixReplyNum()});
}

bool CTopicList::LoadTopicsPage(int nBoardId, TopicFlagCondition condition, int nOffset, int nLimit)
{
    RememberFilter(nBoardId, condition);
    // SQLite takes a negative LIMIT as no limit, so without this test such a page would load the
    // rest of the board.
    if (nLimit <= 0)
        return true;
    const SettingsStore& settings = SettingsRef();
    // LIMIT stands before OFFSET in the tail, so the limit is bound first. An offset of 40 with a
    // limit of 20 gives the 41st to 60th row; a negative offset counts as 0.
    return LoadFromQuery(BoardTopicsSql(false, condition, " LIMIT ? OFFSET ?;"),
                         {nBoardId, settings.GetMixClickNum(), settings.GetMixReplyNum(), nLimit,
                          std::max(0, nOffset)});
}

int CTopicList::CountTopics(int nBoardId, TopicFlagCondition condition)
{
    RememberFilter(nBoardId, condition);
    Database* db = DataDb();
    if (!db)
        return -1;
    const SettingsStore& settings = SettingsRef();
    const DbScalar count = db->ExecScalar(BoardTopicsSql(true, condition, ";"),
                                          {nBoardId, settings.GetMixClickNum(), settings.GetMixReplyNum()});
    // Keeps a failed statement (-1) apart from a board without matching rows (0).
    return count.ok ? static_cast<int>(count.value) : -1;
}

bool CTopicList::LoadActiveTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::Active);
}

bool CTopicList::LoadAllTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::All);
}

bool CTopicList::LoadNewTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::New);
}

bool CTopicList::LoadReadTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::Read);
}

bool CTopicList::LoadNewReplyTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::NewReply);
}

bool CTopicList::LoadFavoriteTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::Favorite);
}

bool CTopicList::LoadFollowedTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::Followed);
}

bool CTopicList::LoadIgnoredTopics(int nBoardId)
{
    return LoadTopics(nBoardId, TopicFlagCondition::Ignored);
}

bool CTopicList::LoadSummary(std::vector<int> vecBoardIds, int nCareFlag)
{
    // Sorting has to come first, since std::unique drops only neighbouring duplicates: 7, 3, 7
    // becomes 3, 7 and is bound as "[3,7]". The vector is a copy, so the caller's order is
    // untouched.
    std::sort(vecBoardIds.begin(), vecBoardIds.end());
    vecBoardIds.erase(std::unique(vecBoardIds.begin(), vecBoardIds.end()), vecBoardIds.end());
    if (vecBoardIds.empty())
        return true;

    // The board ids travel as one bound JSON array, so any number of boards fits one statement.
    std::string ids = "[";
    for (size_t i = 0; i < vecBoardIds.size(); ++i) {
        if (i)
            ids += ',';
        ids += std::to_string(vecBoardIds[i]);
    }
    ids += ']';

    const SettingsStore& settings = SettingsRef();
    const std::string sql =
        std::string("SELECT * FROM topic_cache WHERE BoardID IN (SELECT value FROM json_each(?))") +
        kThresholdSql + " AND CareFlag = ? ORDER BY DateTime DESC LIMIT ?;";
    // The values follow the question marks in the text: board ids, the two thresholds, the care
    // flag, the row limit. RememberFilter is not called, so a later search still works on the last
    // single board.
    return LoadFromQuery(sql, {ids, settings.GetMixClickNum(), settings.GetMixReplyNum(), nCareFlag,
                               settings.GetTopicNum()});
}

bool CTopicList::LoadFavoriteSummary(std::vector<int> vecBoardIds)
{
    return LoadSummary(std::move(vecBoardIds), 1);
}

bool CTopicList::LoadFollowedSummary(std::vector<int> vecBoardIds)
{
    return LoadSummary(std::move(vecBoardIds), 2);
}

bool CTopicList::SearchTopics(const std::string& strText, bool bByTitle)
{
    // A copy of the filter; searching reads it but does not change it, so repeated searches do not
    // narrow each other.
    const TopicFilter filter = Filter();
    const std::vector<std::string> words = SplitBlankWords(strText);
    // Text of nothing but blanks is refused here, so an empty word list further down can only mean
    // an empty text, which reloads the filter without a LIKE.
    if (!strText.empty() && words.empty())
        return false;
    if (!filter.bSet)
        return false;

    std::string sql =
        std::string("SELECT * FROM topic_cache WHERE BoardID = ?") + ConditionSql(filter.condition);
    DbParams params{filter.nBoardId};
    if (!words.empty()) {
        // The words "red car" give %red%car%, which finds "red old car" but not "car red".
        // Escaping each word keeps its own wildcards literal, and the ESCAPE clause below has to
        // name the same backslash.
        std::string pattern = "%";
        for (const std::string& word : words)
            pattern += EscapeLikePattern(word) + "%";
        sql += bByTitle ? " AND Title LIKE ? ESCAPE '\\'" : " AND Author LIKE ? ESCAPE '\\'";
        params.emplace_back(std::move(pattern));
    }
    sql += ';';
    return LoadFromQuery(sql, params);
}

// The statement has to deliver the topic_cache columns by name, which is why the loaders use
// SELECT *. Rows are added behind the records already there, so a caller wanting a fresh list
// clears it first.
bool CTopicList::LoadFromQuery(std::string_view sql, const DbParams& params)
{
    Database* db = DataDb();
    if (!db)
        return false;
    Query query = db->ExecQuery(sql, params);
    if (!query.Ok())
        return false;
    // An empty result is a success and leaves the list as it is.
    if (query.Eof())
        return query.Ok();

    // Columns are found by name once per statement.
    const int readFlag = query.FieldIndex("ReadFlag");
    const int careFlag = query.FieldIndex("CareFlag");
    const int autoReplyFlag = query.FieldIndex("AutoReplyFlag");
    const int title = query.FieldIndex("Title");
    const int url = query.FieldIndex("Url");
    const int author = query.FieldIndex("Author");
    const int replyCount = query.FieldIndex("ReplyCount");
    const int readCount = query.FieldIndex("ReadCount");
    const int dateTime = query.FieldIndex("DateTime");
    const int localName = query.FieldIndex("LocalName");
    const int localTime = query.FieldIndex("LocalTime");
    const int host = query.FieldIndex("Host");
    const int bookMark = query.FieldIndex("BookMark");
    const int markPostData = query.FieldIndex("MarkPostData");
    // Fetched once for the whole result, so all its rows are resolved against the same folder.
    const std::string cacheFolder = CacheFolderText();

    while (!query.Eof()) {
        auto topic = std::make_unique<TopicInfo>();
        topic->ReadFlag = query.GetIntField(readFlag);
        topic->CareFlag = query.GetIntField(careFlag);
        topic->AutoReplyFlag = query.GetIntField(autoReplyFlag);
        topic->Title = query.GetStringField(title);
        topic->Url = query.GetStringField(url);
        topic->Author = query.GetStringField(author);
        topic->ReplyCount = query.GetStringField(replyCount);
        topic->ReadCount = query.GetStringField(readCount);
        topic->Datetime = query.GetStringField(dateTime);
        // The record carries the usable path, not the stored text; FindByLocalName and
        // ResetTopicByLocalName take that path and convert it back for their comparison.
        topic->LocalName = RealCachePath(query.GetStringField(localName), cacheFolder);
        topic->LocalTime = query.GetStringField(localTime);
        topic->Host = query.GetStringField(host);
        topic->MarkPostData = query.GetStringField(markPostData);
        // A page reached by a form post is a file of the cache; otherwise the page's address path.
        topic->BookMark = topic->MarkPostData.empty() ? query.GetStringField(bookMark)
                                                      : RealCachePath(query.GetStringField(bookMark), cacheFolder);
        m_topics.push_back(std::move(topic));
        query.NextRow();
    }
    // A statement can fail after giving some rows, so its state is asked again; the records
    // appended until then stay.
    return query.Ok();
}

std::unique_ptr<TopicInfo> CTopicList::FindByLocalName(const std::string& strLocalName)
{
    // Rows without an offline copy hold an empty LocalName, so an empty name would match an
    // unrelated topic.
    if (strLocalName.empty())
        return nullptr;
    Database* db = DataDb();
    if (!db)
        return nullptr;
    auto topic = std::make_unique<TopicInfo>();
    const std::string cacheFolder = CacheFolderText();
    // By the stored form, or by the path itself in a row the start-up could not convert.
    Query query = db->ExecQuery("SELECT * FROM topic_cache WHERE LocalName IN (?, ?);",
                                {StoredCachePath(strLocalName, cacheFolder), strLocalName});
    // One record is overwritten for each row, which is why the last match wins and why no match
    // leaves it at its defaults.
    for (; query.Ok() && !query.Eof(); query.NextRow()) {
        topic->ReadFlag = query.GetIntField("ReadFlag");
        topic->CareFlag = query.GetIntField("CareFlag");
        topic->AutoReplyFlag = query.GetIntField("AutoReplyFlag");
        topic->Title = query.GetStringField("Title");
        topic->Url = query.GetStringField("Url");
        topic->Author = query.GetStringField("Author");
        topic->ReplyCount = query.GetStringField("ReplyCount");
        topic->ReadCount = query.GetStringField("ReadCount");
        topic->Datetime = query.GetStringField("DateTime");
        topic->LocalName = RealCachePath(query.GetStringField("LocalName"), cacheFolder);
        topic->LocalTime = query.GetStringField("LocalTime");
        topic->Host = query.GetStringField("Host");
    }
    // A failure part way also discards what was read, so a caller never gets a record from a
    // broken result.
    if (!query.Ok())
        return nullptr;
    return topic;
}

void CTopicList::ResetTopicByLocalName(const std::string& strLocalName)
{
    Database* db = DataDb();
    // With an empty name the update would match the rows that have no offline copy and mark them
    // all new. CareFlag and AutoReplyFlag are left alone in any case.
    if (strLocalName.empty() || !db)
        return;
    db->ExecDML("UPDATE topic_cache SET ReadFlag = 0, LocalName = '', LocalTime = '', "
                "LastPageName = '', BookMark = '', MarkPostData = '' WHERE LocalName IN (?, ?);",
                {StoredCachePath(strLocalName, CacheFolderText()), strLocalName});
}

// Changes the database only; a record already loaded keeps its old flag until it is set or loaded
// again.
void CTopicList::SetCareFlag(const std::string& strUrl, int nCareFlag)
{
    if (Database* db = DataDb())
        db->ExecDML("UPDATE topic_cache SET CareFlag = ? WHERE Url = ?;", {nCareFlag, strUrl});
}

void CTopicList::SetAutoReplyFlag(const std::string& strUrl, int nAutoReplyFlag)
{
    if (Database* db = DataDb())
        db->ExecDML("UPDATE topic_cache SET AutoReplyFlag = ? WHERE Url = ?;",
                    {nAutoReplyFlag, strUrl});
}

std::vector<std::string> CTopicList::GetExpiredImageFiles(const std::string& strDate)
{
    std::vector<std::string> files;
    const auto date = CleanupDate(strDate);
    Database* db = ImageDb();
    if (!date || !db)
        return files;
    const fs::path root = CacheRoot();
    // The comparison is by day and strict: for 2009-03-07 a picture of 2009-03-06 23:59 is old and
    // one of 2009-03-07 00:00 is not. A CreateData that date() cannot read gives NULL, and the row
    // is kept.
    Query query = db->ExecQuery(
        "SELECT FilePath FROM image_cache WHERE date(CreateData) < date(?);", {*date});
    for (; query.Ok() && !query.Eof(); query.NextRow()) {
        // As stored: the rows are released by that text; the clean-up deletes the file it names now.
        std::string path = query.GetStringField("FilePath");
        // The check runs on the resolved path, since that is what gets deleted, while the stored
        // text is returned. It keeps a stray row from naming a file outside the cache or the cache
        // folder itself.
        if (!path.empty() && IsStrictlyInside(RealCachePath(path, CacheFolderOf(root)), root))
            files.push_back(std::move(path));
    }
    return files;
}

std::vector<std::string> CTopicList::GetExpiredTopicFolders(const std::string& strDate)
{
    std::vector<std::string> folders;
    const auto date = CleanupDate(strDate);
    Database* db = DataDb();
    if (!date || !db)
        return folders;
    const fs::path root = CacheRoot();
    // Age is taken from LocalTime, the time of the offline copy, while the deletes go by DateTime.
    // A topic can therefore have an expired folder and still keep its row.
    Query query = db->ExecQuery(
        "SELECT LocalName FROM topic_cache WHERE date(LocalTime) < date(?) "
        "AND CareFlag NOT IN (1, 2) AND LocalName <> '';",
        {*date});
    for (; query.Ok() && !query.Eof(); query.NextRow()) {
        const std::string localName = query.GetStringField("LocalName");
        const size_t slash = localName.rfind('/');
        // A LocalName of a/b/5.html gives the folder a/b; two old topics stored there give it
        // twice.
        std::string folder = slash == std::string::npos ? localName : localName.substr(0, slash);
        if (IsStrictlyInside(RealCachePath(folder, CacheFolderOf(root)), root))
            folders.push_back(std::move(folder));
    }
    return folders;
}

void CTopicList::DeleteExpiredImages(const std::string& strDate)
{
    const auto date = CleanupDate(strDate);
    Database* db = ImageDb();
    if (!date || !db)
        return;
    db->ExecDML("DELETE FROM image_cache WHERE date(CreateData) < date(?);", {*date});
}

void CTopicList::DeleteExpiredTopics(const std::string& strDate)
{
    const auto date = CleanupDate(strDate);
    Database* db = DataDb();
    if (!date || !db)
        return;
    // Removes the LocalName texts along with the rows, so GetExpiredTopicFolders has to run before
    // this or their folders can no longer be found.
    db->ExecDML("DELETE FROM topic_cache WHERE date(DateTime) < date(?) AND CareFlag NOT IN (1, 2);",
                {*date});
}

bool CTopicList::ReleaseTopicFolders(const std::vector<std::string>& folders, const std::string& strDate)
{
    const auto date = CleanupDate(strDate);
    Database* db = DataDb();
    if (!date || !db)
        return false;
    // Covers all folders together: a failure at a later one also undoes the earlier ones, so the
    // caller can leave every folder on disk.
    Transaction tx(*db);
    if (!tx.Ok())
        return false;
    for (const auto& folder : folders) {
        // Every name below the folder: from folder + "/" up to, not including, folder + "0" ("0"
        // follows "/"), which the LocalName index finds without a scan.
        const DbParams below = {folder + "/", folder + "0", *date};
        // The delete has to precede the update, which empties the LocalName both ranges search by.
        // For the folder a/b the range takes a/b/5.html but not a/bc/1.html. The update tests
        // neither date nor CareFlag, because the folder goes for every topic in it, favourites
        // included; ReadFlag stays, unlike in ResetTopicByLocalName.
        if (!db->ExecDML("DELETE FROM topic_cache WHERE LocalName >= ?1 AND LocalName < ?2 "
                         "AND date(DateTime) < date(?3) AND CareFlag NOT IN (1, 2);",
                         below) ||
            !db->ExecDML("UPDATE topic_cache SET LocalName = '', LocalTime = '', LastPageName = '', BookMark = '', "
                         "MarkPostData = '' WHERE LocalName >= ?1 AND LocalName < ?2;",
                         {below[0], below[1]}))
            return false; // rolled back
    }
    return tx.Commit();
}

bool CTopicList::ReleaseImageFiles(const std::vector<std::string>& files)
{
    Database* db = ImageDb();
    // Without a connection there is success only when nothing was asked for, so a caller does not
    // delete files whose rows are still there.
    if (!db)
        return files.empty();
    if (files.empty())
        return true;
    // One statement for the batch: FilePath has no index, so the table is read once per batch.
    std::string sql = "DELETE FROM image_cache WHERE FilePath IN (";
    DbParams params;
    for (const auto& file : files) {
        // The list is still empty at the first file, so three files give "?, ?, ?". Each file
        // takes one bound value, so a batch has to fit SQLite's limit on parameters per statement.
        sql += params.empty() ? "?" : ", ?";
        params.emplace_back(file);
    }
    sql += ");";
    // A single statement takes effect as a whole or not at all, so no explicit transaction is
    // needed here.
    return static_cast<bool>(db->ExecDML(sql, params));
}

} // namespace palaver
