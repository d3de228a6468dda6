#pragma once
// Pre-read bookkeeping: one PreReadJob per board whose unread topics are being downloaded in the
// background, the process-wide list of jobs under g_csPreReadJobs, the planning of an open topic's
// next-page downloads, and the writes that record where a topic's offline copy lies and where the
// user stopped reading it.
//
// The engine's side of these (CreatePreReadJob, FillPreReadJob, WriteLocalPageUpdates,
// QueuePagePreDownloads) are members of CBoardEngine; the free functions here need no engine.

#include "PageRecords.h"
#include "BoardEngine.h"
#include "TextUtil.h"

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace palaver {

class Database;
class WorkItemBase;
class CContentProcess;

// One unread topic still to be downloaded (a topic_cache row's texts).
struct PreReadTopic
{
    std::string Url;
    std::string Datetime;
    std::string Host;
    std::string LocalName;
    std::string LocalTime;
};

// The pre-read of one board.
struct PreReadJob
{
    int board_id = 0;
    int nPending = 0; // topics queued and not yet finished (under g_csPreReadJobs)
    intptr_t hBoardElement = 0;
    std::string strCacheName;
    std::deque<std::unique_ptr<PreReadTopic>> queTopics;
    PageUpdateList lstPageUpdates; // under g_csPreReadJobs
};

using BookmarkList = std::list<std::unique_ptr<BookmarkInfo>>;

// The jobs in creation order, and their lock (which also guards every job's nPending and
// lstPageUpdates).
extern std::list<std::unique_ptr<PreReadJob>> g_lstPreReadJobs;
extern CSpinCriticalSection g_csPreReadJobs;

// The most candidate topics a job takes from a board.
inline constexpr int kPreReadTopicLimit = 36;

// Loads the board's candidate topics (neither ignored nor read, newest first, at most 36) into the
// job. With bOnlyStale only topics whose LocalTime differs from their Datetime are taken. Each
// taken topic adds one to nPending. False when a statement failed (what was loaded stays).
bool LoadPreReadCandidates(Database& db, int board_id, PreReadJob& job, bool bOnlyStale);

// Records the reading positions (BookMark, MarkPostData by Url); a failed row is skipped.
void SaveTopicBookmarks(Database& db, BookmarkList bookmarks);
void SaveTopicBookmarks(BookmarkList bookmarks); // on the holder's data.db

// Makes the relative href links of an HTML text absolute against baseUrl.
void RewriteRelativeHrefs(std::string& html, const std::string& baseUrl);

// One next page of an open topic to download.
struct PagePreDownload
{
    bool bLastPage = false;
    std::string strFolder; // the topic's offline folder, with its trailing "/"
    std::string strUrl;    // absolute address
    std::string strHost;   // the topic's site (its Host), whose rule builds the page
};

// What QueuePagePreDownloads needs of the page being shown.
struct OpenTopicPage
{
    int board_id = 0;
    std::string LocalName; // the offline file of the page
    std::string Url;       // the page's address or path
    std::string Host;      // scheme and host of the topic's site
};

// The absolute address of a link on the page at pageAddress: a whole address as it is, a
// root-relative link on the page's scheme and authority, any other in the page's folder.
std::string NextPageAddress(const std::string& link, const std::string& pageAddress);

// The next pages of an open topic, in link order: links made absolute against the topic's page
// address (the scheme and authority of its Host with its Url), empty links skipped, the last link
// (and on the next-to-last host also the one before it) marked as the last page.
std::vector<PagePreDownload> PlanPagePreDownloads(const std::vector<std::string>& links,
                                                  const OpenTopicPage& page,
                                                  const std::string& strNextToLastHost);

} // namespace palaver
