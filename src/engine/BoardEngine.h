#pragma once
// CBoardEngine: the board reader engine.
//
// It keeps the forum sites of the site tree (ForumSiteInfo, with the HTTP clients each site is
// fetched through) and the boards being read (BoardThreadInfo). Every board that is read has a
// reader thread of its own with its own MessageQueue: it fetches the board's list pages on demand
// and on a timer, cuts the topic rows out with the site's pattern (TopicListRules.h) and merges them
// into data.db's topic_cache, one transaction per page. Reports go to the main window through
// PostToMainWindow.
//
// Threads are never killed. A reader reads through a client of its own whose transfers the engine
// can cancel (and under its board's thread stop, ThreadStop.h, for any other client), so
// RemoveBoard and the engine's destruction cancel the board's transfer, ask the reader to quit and
// join it. A reader that ends by itself (six idle timer ticks, or a flush while
// not shown) first makes sure nothing was posted to it meanwhile; messages posted to a board whose
// reader has ended start a new reader rather than vanish.
//
// The site and board lists are guarded by one lock: they are changed on the user-interface and
// forum-management threads and walked by the finders there and on the pre-read scheduler. A reader
// thread works only on its own board record and its site record.

#include "MessageQueue.h"
#include "TopicList.h"
#include "TopicListRules.h"
#include "W3Client.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace palaver {

class CLocalDatabase;
class CWorkQueue;
class Database;
class SettingsStore;
struct PreReadJob;
struct PagePreDownload;
struct OpenTopicPage;
class WorkItemBase;
class CContentProcess;

// The board shown in the topic list (0: none, or a summary of several boards). Written by the main
// window, read by the reader threads.
extern std::atomic<int> g_nCurrentBoardId;

// Where a topic's offline copy lies; gathered by the pre-download work items and written to the
// topic table by the board's reader thread.
struct LocalPageUpdate
{
    std::string Url;
    std::string LocalName;
    std::string LocalTime;
};
using PageUpdateList = std::list<std::unique_ptr<LocalPageUpdate>>;

// Payload of WM_BOARD_NEED_LOGIN: the site that needs a login and the notice the main window shows
// for it (readers never show message boxes themselves).
struct BoardNeedLogin
{
    std::string forum_url;
    std::string strText;
    std::string strCaption;
};

inline constexpr const char* kNeedLoginText = "该版块需要一定权限才能访问，请您先登录";
inline constexpr const char* kBoardNoticeCaption = "Palaverhall友情提示";
inline constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; )";
// A board reader that cannot be started: the user-interface code that asked for it tells the user
// with this text (program caption) and goes on without the reader.
inline constexpr const char* kBoardReaderThreadErrorText = "ERROR: Cannot create thread!!!";
inline constexpr const char* kBoardReaderThreadName = "board reader";

// One forum site of the site tree.
struct ForumSiteInfo
{
    int bbs_id = 0;
    int nClass = 0; // the six-digit field map of filter
    int nBoardCount = 0;
    int page_num = 1;
    int page_type = 0;
    std::string page_inf;
    int need_login = 0;
    std::atomic<bool> bConnected{false};
    std::string forum_url;
    std::string bbs_host2;
    std::string login_url;
    std::string filter;
    // Connected to forum_url; fetches the site's list pages for the work items.
    std::unique_ptr<W3Client> pListClient;
    // Connected to bbs_host2 when set, else the list client; fetches topic pages.
    W3Client* pPageClient = nullptr;
    std::unique_ptr<W3Client> pOwnPageClient;
    // Serialises the (re)connection of the list client by the site's readers.
    std::mutex mtxConnect;
};

// Payload of WM_BOARD_READ_FAILED when the reason is known beyond the network and the page: a line
// the main window adds to its notice (a site expression that cannot be used).
struct BoardReadFailure
{
    std::string strReason;
};

// One board being read. Made by the site tree view; owned by the engine once added.
struct BoardThreadInfo
{
    int board_id = 0;
    // Marked for pre-reading: set on the user-interface thread, read by the pre-read scheduler.
    std::atomic<bool> bPreload{false};
    intptr_t hElement = 0; // the board's element in the site tree view
    std::string strCacheName;
    int nUnchangedRun = 0;
    std::string strBoardUrl; // path of the board's list page on the site (UTF-8)
    ForumSiteInfo* pSite = nullptr;
    std::unique_ptr<CTopicList> pTopics;
    W3RequestHandle hRequest; // the answer of the page being read (reader thread only)
    // Why the last fetch failed when that is more than the network or the page (reader thread only).
    std::string strFailReason;

    // Pending offline-copy updates, written by the reader on WM_FLUSH_TOPIC_UPDATES.
    std::mutex mtxUpdates;
    PageUpdateList lstPageUpdates;

    // The reader thread. nThreadId is 0 when no reader runs.
    std::atomic<uint32_t> nThreadId{0};

private:
    friend class CBoardEngine;
    std::mutex mtxReader;
    std::thread reader;
    std::unique_ptr<MessageQueue> pQueue;
    std::unique_ptr<W3Client> pReadClient; // the reader's own client, cancellable per board
    std::atomic<bool> bStop{false};
};

// Where the engine finds its files, settings and collaborators. Defaults are the program's own.
struct BoardEngineOptions
{
    std::filesystem::path confDbPath; // empty: ProgramPaths::ConfDatabasePath()
    std::filesystem::path dataDbPath; // empty: ProgramPaths::UserDatabaseDir() / "data.db"
    std::filesystem::path logDir;     // empty: ProgramPaths::LogDir()
    std::filesystem::path cacheDir;   // empty: the settings' cache path, else ProgramPaths::CacheDir()
    SettingsStore* pSettings = nullptr; // null: Settings()
    SiteRoleTable roles;
    // The reader's timer period; unset: the setting refreshTime in minutes, at least 180000 ms.
    std::optional<std::chrono::milliseconds> timerPeriod;
    // The start-up date used to complete forum dates; unset: the settings' date texts.
    std::optional<StartupDate> startupDate;
    int nWorkerCount = 10;
    std::string strAgent = kDefaultAgent;
    // Tells whether the user is logged in on a site; unset: the site login settings.
    std::function<bool(const std::string& forum_url)> isLoggedIn;
};

// The results of FetchBoard.
enum FetchResult : int { kFetchDone = 0, kFetchNeedLogin = 1, kFetchFirstPageFailed = 2, kFetchLaterPageFailed = 3 };

class CBoardEngine
{
public:
    // Opens conf.db and data.db through the database holder (results ignored: statements on a
    // connection that did not open fail cleanly). Sets g_nCurrentBoardId to 0.
    explicit CBoardEngine(BoardEngineOptions options = {});
    CBoardEngine(const CBoardEngine&) = delete;
    CBoardEngine& operator=(const CBoardEngine&) = delete;
    // Cancels every transfer of the engine first (its work items', its readers' and any through
    // its sites' clients), then stops the work queue (waiting at most a second), ends every reader
    // (quit, join), compacts data.db and closes both databases. The sites' clients are kept,
    // cancelled, for the rest of the process: others may still hold them.
    ~CBoardEngine();

    // Connects every site that has boards and starts the work queue. The site configured for the
    // desktop cookie (roles) gets desktop=1 in the shared cookie jar for its configured address.
    void Start();

    // Registration by the site tree view. The engine owns the records from then on.
    ForumSiteInfo* AddSite(std::unique_ptr<ForumSiteInfo> site);
    BoardThreadInfo* AddBoard(std::unique_ptr<BoardThreadInfo> board);
    // Makes and connects a site's clients as Start does (for sites added after Start).
    void ConnectSite(ForumSiteInfo& site);
    // Makes (when missing) and connects the site's list client alone, under its connect lock; true
    // when it is connected. The site configured for the desktop cookie gets it then, so a site that
    // is first read after Start has it too.
    bool ConnectListClient(ForumSiteInfo& site);

    // Fills the site's rule from its topic_conf row; see the defaults in the source.
    bool LoadSiteConf(ForumSiteInfo& site);
    // Starts the board's reader unless one runs; its id (0 when the thread could not be made: the
    // caller tells the user).
    uint32_t StartBoardThread(BoardThreadInfo& board);
    // Asks the board's reader to fetch now (starting a reader when none runs). False when no reader
    // could be started, as for PostToBoardThread.
    bool RefreshBoard(BoardThreadInfo& board);
    // Delivers a message to the board's reader; when none runs, one is started so the message is
    // still handled (a read or pre-read request is served by the new reader's first fetch). False
    // when that reader could not be started (the message is dropped: the caller tells the user).
    bool PostToBoardThread(BoardThreadInfo& board, Message msg);
    // Gives a board a new list page address: its reader (its transfer cancelled) is ended first, so
    // no fetch reads the address while it changes; then the board is read again at once (false when
    // no reader could be started for that).
    bool ChangeBoardUrl(BoardThreadInfo& board, std::string strUrl);
    // Appends updates to the board's pending list and has its reader write them. False when no
    // reader could be started: the updates wait in the list for the board's next reader.
    bool FlushTopicUpdates(BoardThreadInfo& board, PageUpdateList updates);
    // Ends the board's reader (its transfer cancelled), deletes its rows and cache folder and the
    // record. Returns promptly even while the board's answer is stalled.
    void RemoveBoard(BoardThreadInfo& board);

    // Finders: the first match from the front of the lists.
    BoardThreadInfo* FindBoardThread(int board_id) const;
    // Whether the board is marked for pre-reading, read under the lists' lock (so a board removed
    // meanwhile is never reached); nothing when the engine has no such board.
    std::optional<bool> GetBoardPreload(int board_id) const;
    ForumSiteInfo* FindSite(int bbs_id) const;
    ForumSiteInfo* GetBoardSite(int board_id) const;
    int GetBoardSiteId(int board_id) const;
    uint32_t GetBoardThreadId(int board_id) const;
    std::thread::id GetBoardThreadHandle(int board_id) const;
    W3Client* GetListClient(int board_id) const;
    W3Client* GetPageClient(int board_id) const;
    int GetSiteBoardCount(int bbs_id) const;
    ForumSiteInfo* FindSiteByUrlText(const std::string& text) const;
    W3Client* FindListClientByUrlText(const std::string& text) const;

    // One complete fetch of a board's topic list (FetchResult).
    int FetchBoard(BoardThreadInfo& board);

    // The steps of one page (reader thread). ParseTopicListPage reads the board's answer into its
    // topics list and returns the decoded page, or "" when the status is not 2xx or no row was cut.
    // bKeepUnparsed: a page of no row is kept in the log folder for the user to compare with the
    // site's filter (not for a page that is no page of the board).
    std::string ParseTopicListPage(BoardThreadInfo& board, std::string& strPreviousDate, bool bKeepUnparsed = true);
    bool StoreTopics(BoardThreadInfo& board);
    bool BuildPageUrl(BoardThreadInfo& board, const std::string& strPageText, int nextPage, std::string& path);

    // Pre-read bookkeeping (PreRead.cpp).
    std::unique_ptr<PreReadJob> CreatePreReadJob(int board_id);
    // Under g_csPreReadJobs: the board's first job, filled with its topics not yet downloaded in
    // their current state; nullptr when the board has no job or the load failed. A job left with
    // nothing pending is taken out of g_lstPreReadJobs and handed over in finished.
    PreReadJob* FillPreReadJob(int board_id, std::unique_ptr<PreReadJob>& finished);
    void WriteLocalPageUpdates(PageUpdateList updates);

    // Queues the next pages of an open topic on the work queue, one item each made by the factory
    // the topic-page code installs; the number queued.
    using PagePreDownloadFactory = std::function<std::unique_ptr<WorkItemBase>(const PagePreDownload& item, W3Client* pClient,
                                                                              CContentProcess* pProcess)>;
    // Default: a CPreDownloadWorkItem per page (tests put their own).
    void SetPagePreDownloadFactory(PagePreDownloadFactory factory) { m_pagePreDownloadFactory = std::move(factory); }
    size_t QueuePagePreDownloads(const std::vector<std::string>& links, const OpenTopicPage& page, CContentProcess* pProcess);

    CWorkQueue& WorkQueue() { return *m_pWorkQueue; }
    Database& DataDb() const;
    Database& ConfDb() const;
    const SiteRoleTable& Roles() const { return m_options.roles; }
    std::chrono::milliseconds TimerPeriod() const;
    std::filesystem::path CacheDir() const;
    std::filesystem::path LogDir() const;

private:
    uint32_t StartReaderLocked(BoardThreadInfo& board, std::optional<Message> first);
    void ReaderThread(BoardThreadInfo* board);
    bool EndReaderIfIdle(BoardThreadInfo& board);
    void ReportFetch(const BoardThreadInfo& board, int result, intptr_t loginParam);
    void RequestReaderStop(BoardThreadInfo& board);
    void JoinReader(BoardThreadInfo& board);
    void DeleteBoardCacheFolder(const std::string& strCacheName);
    void StartWorkQueue();
    void SetDesktopCookie(ForumSiteInfo& site);
    SettingsStore& SettingsRef() const;
    StartupDate Today() const;
    bool IsLoggedIn(const std::string& forum_url) const;

    BoardEngineOptions m_options;
    CLocalDatabase* m_pDatabases;
    mutable std::mutex m_csLists;
    std::list<std::unique_ptr<ForumSiteInfo>> m_sites;
    std::list<std::unique_ptr<BoardThreadInfo>> m_boards;
    std::unique_ptr<CWorkQueue> m_pWorkQueue;
    int m_nWorkerCount;
    PagePreDownloadFactory m_pagePreDownloadFactory;
    std::atomic<uint32_t> m_nNextThreadId{0};
};

// The reader's timer period for a refreshTime setting in minutes: at least 180000 ms.
std::chrono::milliseconds ReaderTimerPeriod(int nRefreshMinutes);

} // namespace palaver
