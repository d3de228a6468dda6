#pragma once
// The topic list store: a list of TopicInfo records (rows of data.db's topic_cache) with the
// loaders the topic list view uses, the search, the flag updates the user interface needs, the
// look-up and reset by offline file name, and the clean-up of old topics and pictures by date.
//
// Thresholds: every loader but the search and the empty-text reload passes only rows whose
// ReadCount is at least GetMixClickNum() and whose ReplyCount is at least GetMixReplyNum() of the
// settings, read at each call. The summaries are limited to GetTopicNum() rows.
//
// The loaders append to the list (callers Clear first) and return false when the statement failed,
// keeping the records appended before the failure.
//
// A default-made list works on the holder's pDataDB, g_pImageDb, Settings() and g_strTopicFilter;
// a list made with a TopicStoreContext works on exactly what the context names (tests, tools).

#include "Database.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace palaver {

class SettingsStore;

// One topic_cache row. Texts are UTF-8; ReplyCount and ReadCount are the counts as text.
struct TopicInfo
{
    int32_t ReadFlag = 0;  // 0 new, 1 read, 2 read but changed since
    int32_t CareFlag = 0;  // 0 none, 1 favourite, 2 followed, 3 ignored
    std::string Title;
    std::string Url;
    std::string Author;
    std::string ReplyCount;
    std::string ReadCount;
    std::string Datetime;
    std::string LocalName;
    std::string LocalTime;
    std::string Host;
    std::string BookMark;
    std::string MarkPostData;
    int32_t AutoReplyFlag = 0;
};

// The flag condition of a single-board view.
enum class TopicFlagCondition
{
    All,      // no condition ("all_topic")
    Active,   // CareFlag not 3 and ReadFlag not 1 (the default view of a board)
    New,      // ReadFlag 0 ("new_topic")
    Read,     // ReadFlag 1 ("readed_topic")
    NewReply, // ReadFlag 2 ("new_reply")
    Favorite, // CareFlag 1 ("favorite")
    Followed, // CareFlag 2 ("attension")
    Ignored,  // CareFlag 3 ("ignore")
};

// The filter of the current single-board view: board and flag condition of the last single-board
// load, without thresholds or order. Empty (bSet false) until the first such load.
struct TopicFilter
{
    bool bSet = false;
    int nBoardId = 0;
    TopicFlagCondition condition = TopicFlagCondition::All;
    bool operator==(const TopicFilter&) const = default;
};

// The process-wide filter; written and read on the user-interface thread only.
extern TopicFilter g_strTopicFilter;

// What a list works on when it is not the process-wide set.
struct TopicStoreContext
{
    Database* pDataDB = nullptr;             // topic table; null: every statement fails
    Database* pImageDB = nullptr;            // picture index; null: no image connection
    const SettingsStore* pSettings = nullptr; // thresholds and cache folder; null: Settings()
    TopicFilter* pFilter = nullptr;          // null: g_strTopicFilter
};

class CTopicList
{
public:
    CTopicList();
    explicit CTopicList(const TopicStoreContext& context);
    CTopicList(const CTopicList&) = delete;
    CTopicList& operator=(const CTopicList&) = delete;
    ~CTopicList();

    // Deletes every record and empties the list.
    void Clear();
    // The records in list order; they stay owned by the list until its next Clear.
    std::vector<TopicInfo*> GetTopics() const;
    size_t Count() const { return m_topics.size(); }
    // Appends a record (the board reader fills a list with the rows of a page).
    void AddTopic(std::unique_ptr<TopicInfo> topic);

    // Single-board loaders: rows of the board passing the thresholds and the flag condition,
    // newest first by DateTime. Each remembers its board and condition as the current filter.
    bool LoadActiveTopics(int nBoardId);
    bool LoadAllTopics(int nBoardId);
    bool LoadNewTopics(int nBoardId);
    bool LoadReadTopics(int nBoardId);
    bool LoadNewReplyTopics(int nBoardId);
    bool LoadFavoriteTopics(int nBoardId);
    bool LoadFollowedTopics(int nBoardId);
    bool LoadIgnoredTopics(int nBoardId);
    bool LoadTopics(int nBoardId, TopicFlagCondition condition);
    // One page of what LoadTopics would load: its rows from nOffset on, at most nLimit of them, in
    // the same order (rows of one date newest stored first, so pages never share or skip a row).
    // Remembers the board and condition as LoadTopics does.
    bool LoadTopicsPage(int nBoardId, TopicFlagCondition condition, int nOffset, int nLimit);
    // How many rows LoadTopics would load; -1 when the statement failed. Remembers the board and
    // condition as LoadTopics does.
    int CountTopics(int nBoardId, TopicFlagCondition condition);

    // Favourite (followed) rows of any of the boards, passing the thresholds, newest first, at most
    // GetTopicNum() rows. No boards: no rows. The current filter stays as it is.
    bool LoadFavoriteSummary(std::vector<int> vecBoardIds);
    bool LoadFollowedSummary(std::vector<int> vecBoardIds);

    // Rows of the current filter whose Title (bByTitle) or Author holds all words of strText in
    // their order, anything between them; no thresholds, no order. An empty text reloads the
    // current filter alone; a text of only blanks, or no current filter, loads nothing and gives
    // false. The words match literally ("%" and "_" included), ASCII letters in any case.
    bool SearchTopics(const std::string& strText, bool bByTitle);

    // Runs one SELECT on the topic table and appends one record per row.
    bool LoadFromQuery(std::string_view sql, const DbParams& params);

    // The last row whose LocalName equals strLocalName (BookMark and MarkPostData left empty); an
    // empty record when no row has it; nullptr for an empty name or a failed statement.
    std::unique_ptr<TopicInfo> FindByLocalName(const std::string& strLocalName);
    // Marks the rows of that offline file new again and forgets their offline copy, bookmark and
    // last page. An empty name changes nothing.
    void ResetTopicByLocalName(const std::string& strLocalName);
    // Sets CareFlag (0 none, 1 favourite, 2 followed, 3 ignored) / AutoReplyFlag of the row with
    // this address. Failures are dropped.
    void SetCareFlag(const std::string& strUrl, int nCareFlag);
    void SetAutoReplyFlag(const std::string& strUrl, int nAutoReplyFlag);

    // Clean-up by date. strDate is year-month-day with "-" (leading zeros optional); a row is old
    // when the date part of its column is before it. An empty or malformed date selects nothing.
    // Favourite and followed topics (CareFlag 1, 2) are always kept.
    //
    // GetExpiredImageFiles: FilePath of every old image_cache row (by CreateData), on the image
    //   connection; empty paths and paths not strictly inside the cache folder are left out.
    //   Both getters give the paths as stored (CachePaths.h), the texts the Release operations
    //   match; the files and folders to delete are their RealCachePath.
    // GetExpiredTopicFolders: for every old topic_cache row (by LocalTime) with an offline copy,
    //   the folder of its LocalName (the text before its last "/"), one entry per row; folders not
    //   strictly inside the cache folder (the cache folder itself included) are left out.
    // DeleteExpiredImages: deletes the old image_cache rows (by CreateData).
    // DeleteExpiredTopics: deletes the old topic_cache rows (by DateTime).
    // The getters return what they collected before a failure; the deletes drop failures. Without
    // an image connection the image getter returns nothing and the image delete does nothing.
    std::vector<std::string> GetExpiredImageFiles(const std::string& strDate);
    std::vector<std::string> GetExpiredTopicFolders(const std::string& strDate);
    void DeleteExpiredImages(const std::string& strDate);
    void DeleteExpiredTopics(const std::string& strDate);
    // Before the clean-up deletes these folders or files, in one transaction each: the topic rows
    // whose LocalName lies in one of the folders are deleted when old by DateTime (favourites and
    // followed topics excepted) and otherwise forget their offline copy; the image_cache rows whose
    // FilePath is one of the files are deleted. False on a database error (nothing is changed) or a
    // malformed date.
    bool ReleaseTopicFolders(const std::vector<std::string>& folders, const std::string& strDate);
    bool ReleaseImageFiles(const std::vector<std::string>& files);

private:
    Database* DataDb() const;
    Database* ImageDb() const;
    const SettingsStore& SettingsRef() const;
    TopicFilter& Filter() const;
    std::filesystem::path CacheRoot() const;
    bool LoadSummary(std::vector<int> vecBoardIds, int nCareFlag);
    void RememberFilter(int nBoardId, TopicFlagCondition condition);
    std::string BoardTopicsSql(bool bCount, TopicFlagCondition condition, const char* tail) const;

    bool m_bUseGlobals = true;
    TopicStoreContext m_context;
    std::vector<std::unique_ptr<TopicInfo>> m_topics;
};

// Pads a year-month-day date to four, two and two digits (2009-3-7 gives 2009-03-07); a text
// without two "-" comes back unchanged.
std::string NormalizeSqlDate(const std::string& strDate);

// True when path lies strictly inside root (after resolving "." and ".." in the text; both must be
// absolute). The root itself is not inside.
bool IsStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& root);

} // namespace palaver
