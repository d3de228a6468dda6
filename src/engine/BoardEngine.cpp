/*
 * Keeps each board's topic list up to date: a reader thread per board downloads the list pages,
 * cuts them into topic rows, stores the rows in topic_cache and tells the main window by posted
 * messages. Callers reach a reader through PostToBoardThread, which queues the message for a
 * running reader or starts one, and a new reader fetches before it looks at its queue. FetchBoard
 * takes one page at a time through ParseTopicListPage, StoreTopics and BuildPageUrl. The board's
 * mtxReader guards its reader's start, end, queue and thread object, while m_csLists guards the
 * site and board lists. Stopping takes two steps in this order: RequestReaderStop, which does not
 * wait, then JoinReader, which does.
 */
#include "BoardEngine.h"

#include "CacheFiles.h"
#include "Charset.h"
#include "CookieSetting.h"
#include "CrashReport.h"
#include "Database.h"
#include "FileUtil.h"
#include "LocalDatabase.h"
#include "Messages.h"
#include "MessageSink.h"
#include "PreRead.h"
#include "ProgramPaths.h"
#include "Settings.h"
#include "SiteRuleCheck.h"
#include "ThreadStop.h"
#include "ThreadUtil.h"
#include "TopicList.h"
#include "W3Route.h"
#include "W3Share.h"
#include "WorkQueue.h"

namespace palaver {

std::atomic<int> g_nCurrentBoardId{0};

namespace {

constexpr uintptr_t kReaderTimerId = 1;
// Timer ticks without the board being the current one before its reader ends. With a 3-minute
// period and no other message that is 6 x 3 = 18 minutes after the last requested fetch.
constexpr int kIdleTicksBeforeEnd = 6;
constexpr int kUnchangedRunEndsPage = 6;
// The run of unchanged rows carries over from page to page within a fetch. If page 1 stops at a
// run of 6 and nothing new follows, each next page stops at its first unchanged row (7, 8, ...),
// so 16 is reached on page 11, unless page_num ends the fetch earlier.
constexpr int kUnchangedRunEndsFetch = 16;
constexpr std::chrono::milliseconds kTimerFloor{180000};

// A first-page failure is told to the main window by ReportFetch. A later one is not: the pages
// before it are stored and were announced already.
int FailureFor(int page) { return page == 1 ? kFetchFirstPageFailed : kFetchLaterPageFailed; }

// The address that answered a request for path when it is another one (the request was redirected
// elsewhere); "" when the answer came from the path asked for.
std::string AnsweredElsewhere(const W3Request& answer, const std::string& path)
{
    UrlParts parts;
    // Only the path is compared, so the same path on another host or scheme counts as the page
    // asked for. A missing or unsplittable final address is not taken as a redirect.
    if (answer.EffectiveUrl().empty() || !SplitUrlParts(answer.EffectiveUrl(), parts) || parts.strPath == path)
        return {};
    return answer.EffectiveUrl();
}

// How long the engine's destruction waits for its work items once their transfers are cancelled.
constexpr std::chrono::milliseconds kShutdownWait{1000};

// Keeps a client that others may still point at, cancelled, until the process ends.
void RetireClient(std::unique_ptr<W3Client> client)
{
    // Null for a site that has no second host or was never connected.
    if (!client)
        return;
    client->Cancel();
    static std::mutex mutex;
    // Never destroyed: a thread may still use a retired client while the process exits.
    static auto& retired = *new std::vector<std::unique_ptr<W3Client>>();
    std::lock_guard lock(mutex);
    retired.push_back(std::move(client));
}

} // namespace

std::chrono::milliseconds ReaderTimerPeriod(int nRefreshMinutes)
{
    // Multiplied as long long, since int would overflow above 35791 minutes. Zero, negative
    // numbers and anything up to 3 minutes give the floor of 180000 ms; 5 gives 300000 ms.
    const long long period = static_cast<long long>(nRefreshMinutes) * 60000;
    if (period <= kTimerFloor.count())
        return kTimerFloor;
    return std::chrono::milliseconds(period);
}

// Opens both databases but starts no worker thread. Start does that, once the sites and boards
// have been added.
CBoardEngine::CBoardEngine(BoardEngineOptions options)
    : m_options(std::move(options)), m_pDatabases(CLocalDatabase::GetInstance()),
      m_pWorkQueue(std::make_unique<CWorkQueue>()), m_nWorkerCount(m_options.nWorkerCount)
{
    g_nCurrentBoardId = 0;
    const auto confPath = m_options.confDbPath.empty() ? ProgramPaths::ConfDatabasePath() : m_options.confDbPath;
    const auto dataPath = m_options.dataDbPath.empty() ? ProgramPaths::UserDatabaseDir() / "data.db" : m_options.dataDbPath;
    m_pDatabases->pConfDB->Open(confPath);
    if (m_pDatabases->pDataDB->Open(dataPath)) {
        // The topic table takes a transaction per list page from every reader: a write-ahead log
        // synced at checkpoints keeps those commits cheap; a power cut can lose at most the last
        // pages read, which the next refresh reads again.
        m_pDatabases->pDataDB->ExecScript("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    }
}

CBoardEngine::~CBoardEngine()
{
    std::list<std::unique_ptr<BoardThreadInfo>> boards;
    std::list<std::unique_ptr<ForumSiteInfo>> sites;
    {
        // The lists are emptied under the lock and worked on outside it, so the finders give
        // nothing from here on and nobody waits for m_csLists while threads are being joined.
        std::lock_guard lock(m_csLists);
        boards.swap(m_boards);
        sites.swap(m_sites);
    }
    // Every transfer ends before anything is waited for: the work items' (whatever client they
    // use), the readers', and whoever else reads through the sites' clients (the reply thread).
    m_pWorkQueue->Cancel();
    for (auto& site : sites) {
        if (site->pListClient)
            site->pListClient->Cancel();
        if (site->pOwnPageClient)
            site->pOwnPageClient->Cancel();
    }
    for (auto& board : boards)
        RequestReaderStop(*board);
    m_pWorkQueue->Stop(kShutdownWait);
    // A reader does nothing that outlasts its cancelled transfer or a database statement.
    for (auto& board : boards)
        JoinReader(*board);
    boards.clear();
    // The sites' clients were handed to work items, page records and reply requests, which may
    // still hold them (a worker that overran the wait, the reply thread): they stay, cancelled,
    // for the rest of the process rather than be freed under them.
    for (auto& site : sites) {
        RetireClient(std::move(site->pListClient));
        RetireClient(std::move(site->pOwnPageClient));
    }
    sites.clear();
    // Compacted and closed only after the readers were joined, since they write topic_cache until
    // their last page.
    DataDb().Compact();
    m_pDatabases->pDataDB->Close();
    m_pDatabases->pConfDB->Close();
}

Database& CBoardEngine::DataDb() const { return *m_pDatabases->pDataDB; }
Database& CBoardEngine::ConfDb() const { return *m_pDatabases->pConfDB; }

// This and the accessors down to IsLoggedIn take their value from the engine's options when one is
// given there, and otherwise from the process-wide source.
SettingsStore& CBoardEngine::SettingsRef() const
{
    return m_options.pSettings ? *m_options.pSettings : Settings();
}

StartupDate CBoardEngine::Today() const
{
    return m_options.startupDate ? *m_options.startupDate : StartupDate::FromSettings(SettingsRef());
}

std::chrono::milliseconds CBoardEngine::TimerPeriod() const
{
    if (m_options.timerPeriod)
        return *m_options.timerPeriod;
    // Worked out anew each time a reader sets its timer, not once at its start.
    return ReaderTimerPeriod(DecimalValue(SettingsRef().GetRefreshTimeText()));
}

std::filesystem::path CBoardEngine::CacheDir() const
{
    if (!m_options.cacheDir.empty())
        return m_options.cacheDir;
    return std::filesystem::path(SettingsRef().GetCacheFolder());
}

std::filesystem::path CBoardEngine::LogDir() const
{
    return m_options.logDir.empty() ? ProgramPaths::LogDir() : m_options.logDir;
}

bool CBoardEngine::IsLoggedIn(const std::string& forum_url) const
{
    if (m_options.isLoggedIn)
        return m_options.isLoggedIn(forum_url);
    std::string domain;
    return CCookieSetting::GetInstance()->IsLoggedIn(forum_url, domain);
}

void CBoardEngine::StartWorkQueue()
{
    m_pWorkQueue->Start(static_cast<unsigned>(m_nWorkerCount), CWorkQueue::kPriorityBelowNormal, {}, "palaver desk thread");
}

// ---------------------------------------------------------------------------------------------
// Sites and boards

ForumSiteInfo* CBoardEngine::AddSite(std::unique_ptr<ForumSiteInfo> site)
{
    std::lock_guard lock(m_csLists);
    m_sites.push_back(std::move(site));
    // The list holds owning pointers, so this address stays valid while other sites are added,
    // until the engine is destroyed.
    return m_sites.back().get();
}

BoardThreadInfo* CBoardEngine::AddBoard(std::unique_ptr<BoardThreadInfo> board)
{
    // FetchBoard and its helpers use pTopics without a check, so each board gets a list before it
    // can be found.
    if (!board->pTopics)
        board->pTopics = std::make_unique<CTopicList>();
    std::lock_guard lock(m_csLists);
    m_boards.push_back(std::move(board));
    return m_boards.back().get();
}

// False only on a database error, which leaves the other fields as they were. A forum without a
// row gives true, with bbs_id 0, login needed and an empty filter; FetchBoard refuses an empty
// filter with a reason, so such a site is never requested.
bool CBoardEngine::LoadSiteConf(ForumSiteInfo& site)
{
    Query q = ConfDb().ExecQuery(
        "SELECT bbs_id, bbs_host2, login_url, need_login, class, filter, page_num, page_type, page_inf "
        "FROM topic_conf WHERE forum_url = ?;",
        {site.forum_url});
    if (!q.Ok()) {
        site.page_num = 1;
        site.page_type = 0;
        return false;
    }
    if (q.Eof()) {
        site.bbs_id = 0;
        site.need_login = 1;
        site.page_num = 1;
        site.page_type = 0;
        site.filter.clear();
        return true;
    }
    site.bbs_id = q.GetIntField("bbs_id");
    site.bbs_host2 = q.GetStringField("bbs_host2");
    site.login_url = q.GetStringField("login_url");
    site.need_login = q.GetIntField("need_login");
    site.nClass = q.GetIntField("class");
    site.filter = q.GetStringField("filter");
    site.page_num = q.GetIntField("page_num");
    site.page_type = q.GetIntField("page_type");
    site.page_inf = q.GetStringField("page_inf");
    return true;
}

bool CBoardEngine::ConnectListClient(ForumSiteInfo& site)
{
    std::lock_guard lock(site.mtxConnect);
    // Tested again under the lock: FetchBoard looks at bConnected without it, so several readers
    // of one site can arrive here together, and only the first should connect.
    if (site.bConnected)
        return true;
    if (!site.pListClient)
        site.pListClient = std::make_unique<W3Client>();
    site.bConnected = site.pListClient->ConnectUrl(Utf8ToGbk(site.forum_url), "", "", m_options.strAgent);
    // Whenever the site is connected (at start, or first read later), so its first request has it.
    SetDesktopCookie(site);
    return site.bConnected;
}

void CBoardEngine::SetDesktopCookie(ForumSiteInfo& site)
{
    const SiteRoleTable& roles = m_options.roles;
    if (roles.strDesktopCookieForumUrl.empty() || site.forum_url != roles.strDesktopCookieForumUrl)
        return;
    // Into the shared jar, so every client of the site sends it from its first request on.
    const std::string& url = roles.strDesktopCookieUrl.empty() ? site.forum_url : roles.strDesktopCookieUrl;
    UrlParts parts;
    // An address that cannot be split gives no host to set the cookie for, so none is set.
    if (!SplitUrlParts(url, parts))
        return;
    W3Cookie cookie;
    cookie.strName = "desktop";
    cookie.strValue = "1";
    cookie.strDomain = ToLower(parts.strHost);
    cookie.strPath = "/";
    // ConnectListClient makes the client before it calls here, so the cookie lands in the jar that
    // client uses; the default jar serves a site without a client.
    W3Share& share = site.pListClient ? *site.pListClient->Share() : W3Share::Default();
    share.AddCookie(cookie);
}

void CBoardEngine::ConnectSite(ForumSiteInfo& site)
{
    // Takes mtxConnect itself and releases it again, so the lock below must come after this call
    // and not around it.
    ConnectListClient(site);
    std::lock_guard lock(site.mtxConnect);
    if (!site.bbs_host2.empty()) {
        site.pOwnPageClient = std::make_unique<W3Client>();
        site.pOwnPageClient->ConnectUrl(Utf8ToGbk(site.bbs_host2), "", "", m_options.strAgent);
        // pPageClient owns nothing. It points at the client for the second host when bbs_host2 is
        // set, and at the list client otherwise.
        site.pPageClient = site.pOwnPageClient.get();
    } else {
        site.pPageClient = site.pListClient.get();
    }
}

void CBoardEngine::Start()
{
    // The pointers are collected first so that connecting does not hold m_csLists. They stay valid
    // because sites leave the list only in the destructor. Sites without boards are left out; a
    // board added to one later gets its list client connected by its first fetch.
    std::vector<ForumSiteInfo*> sites;
    {
        std::lock_guard lock(m_csLists);
        for (auto& site : m_sites)
            if (site->nBoardCount > 0)
                sites.push_back(site.get());
    }
    // Connected before the work queue starts, so the workers find the clients in place.
    for (ForumSiteInfo* site : sites)
        ConnectSite(*site);
    StartWorkQueue();
}

// ---------------------------------------------------------------------------------------------
// Finders

BoardThreadInfo* CBoardEngine::FindBoardThread(int board_id) const
{
    // The lock covers the search only. The pointer returned is good until RemoveBoard is called
    // for that board or the engine is destroyed.
    std::lock_guard lock(m_csLists);
    for (const auto& board : m_boards)
        if (board->board_id == board_id)
            return board.get();
    return nullptr;
}

std::optional<bool> CBoardEngine::GetBoardPreload(int board_id) const
{
    // The flag is copied while the lock is held, so the caller keeps no pointer to the board. No
    // value means an unknown board, which is different from false.
    std::lock_guard lock(m_csLists);
    for (const auto& board : m_boards)
        if (board->board_id == board_id)
            return board->bPreload.load();
    return std::nullopt;
}

ForumSiteInfo* CBoardEngine::FindSite(int bbs_id) const
{
    // Sites without a topic_conf row all have bbs_id 0, so a search for 0 gives the first of them.
    std::lock_guard lock(m_csLists);
    for (const auto& site : m_sites)
        if (site->bbs_id == bbs_id)
            return site.get();
    return nullptr;
}

ForumSiteInfo* CBoardEngine::GetBoardSite(int board_id) const
{
    const BoardThreadInfo* board = FindBoardThread(board_id);
    return board ? board->pSite : nullptr;
}

int CBoardEngine::GetBoardSiteId(int board_id) const
{
    // 0 stands for an unknown board as well as for a site without a topic_conf row.
    const ForumSiteInfo* site = GetBoardSite(board_id);
    return site ? site->bbs_id : 0;
}

uint32_t CBoardEngine::GetBoardThreadId(int board_id) const
{
    const BoardThreadInfo* board = FindBoardThread(board_id);
    // The engine's own number for the reader, not one of the system; 0 means that no reader is
    // running.
    return board ? board->nThreadId.load() : 0;
}

std::thread::id CBoardEngine::GetBoardThreadHandle(int board_id) const
{
    BoardThreadInfo* board = FindBoardThread(board_id);
    if (!board)
        return {};
    // A reader that ended by itself keeps its id here until it is joined. The default id comes
    // back for an unknown board and for one without a thread.
    std::lock_guard lock(board->mtxReader);
    return board->reader.get_id();
}

W3Client* CBoardEngine::GetListClient(int board_id) const
{
    const ForumSiteInfo* site = GetBoardSite(board_id);
    return site ? site->pListClient.get() : nullptr;
}

W3Client* CBoardEngine::GetPageClient(int board_id) const
{
    const ForumSiteInfo* site = GetBoardSite(board_id);
    return site ? site->pPageClient : nullptr;
}

int CBoardEngine::GetSiteBoardCount(int bbs_id) const
{
    const ForumSiteInfo* site = FindSite(bbs_id);
    return site ? site->nBoardCount : 0;
}

ForumSiteInfo* CBoardEngine::FindSiteByUrlText(const std::string& text) const
{
    // Goes through the boards, not the sites, so a site without a board is not found. With several
    // matches the board added first decides.
    std::lock_guard lock(m_csLists);
    for (const auto& board : m_boards)
        if (board->pSite && board->pSite->forum_url.find(text) != std::string::npos)
            return board->pSite;
    return nullptr;
}

W3Client* CBoardEngine::FindListClientByUrlText(const std::string& text) const
{
    ForumSiteInfo* site = FindSiteByUrlText(text);
    return site ? site->pListClient.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reader threads

uint32_t CBoardEngine::StartReaderLocked(BoardThreadInfo& board, std::optional<Message> first)
{
    // The caller holds board.mtxReader. With a reader already running, first is not posted, so
    // PostToBoardThread comes here only when there is none.
    if (board.nThreadId != 0)
        return board.nThreadId;
    // A reader that ended by itself has left its loop for good; wait for its last instructions.
    if (board.reader.joinable())
        board.reader.join();
    // Made once and kept for the board's later readers. It holds the address of bStop, so that a
    // transfer under way notices the stop.
    if (!board.pReadClient) {
        board.pReadClient = std::make_unique<W3Client>();
        board.pReadClient->SetStopFlag(&board.bStop);
    }
    // A former stop left the flag set and the client cancelled. Both are cleared before the thread
    // runs, or its first transfer would end at once.
    board.bStop = false;
    board.pReadClient->ResetCancel();
    // Each reader gets a queue of its own, because the last one was finished when its reader
    // ended.
    board.pQueue = std::make_unique<MessageQueue>();
    if (first)
        board.pQueue->Post(std::move(*first));
    // 0 is kept for "no reader", so it is skipped when the counter wraps around.
    uint32_t id = ++m_nNextThreadId;
    if (id == 0)
        id = ++m_nNextThreadId;
    board.nThreadId = id;
    if (!StartThread(board.reader, kBoardReaderThreadName, [this, pBoard = &board] { ReaderThread(pBoard); })) {
        board.nThreadId = 0;
        board.pQueue->Finish(); // what was posted for the reader is freed
        return 0;
    }
    return id;
}

uint32_t CBoardEngine::StartBoardThread(BoardThreadInfo& board)
{
    std::lock_guard lock(board.mtxReader);
    return StartReaderLocked(board, std::nullopt);
}

bool CBoardEngine::PostToBoardThread(BoardThreadInfo& board, Message msg)
{
    // EndReaderIfIdle takes the same lock, so a reader seen running here cannot end between the
    // test and the post.
    std::lock_guard lock(board.mtxReader);
    if (board.nThreadId != 0) {
        board.pQueue->Post(std::move(msg));
        return true;
    }
    // Without a reader there is nothing to stop, and starting one just to end it would cost a
    // fetch.
    if (msg.id == WM_QUIT)
        return true;
    // A new reader fetches first anyway, which serves a read or pre-read request.
    const bool servedByFirstFetch = msg.id == WM_BOARD_READ_NOW || msg.id == WM_BOARD_PREREAD_NOW;
    // Other messages wait in the new queue until the first fetch is over. WM_FLUSH_TOPIC_UPDATES
    // for a board without a reader therefore reads the board's list first and writes the updates
    // after it.
    return StartReaderLocked(board, servedByFirstFetch ? std::nullopt : std::optional<Message>(std::move(msg))) != 0;
}

bool CBoardEngine::RefreshBoard(BoardThreadInfo& board)
{
    return PostToBoardThread(board, Message(WM_BOARD_READ_NOW, 1, 0));
}

bool CBoardEngine::ChangeBoardUrl(BoardThreadInfo& board, std::string strUrl)
{
    // The reader uses strBoardUrl without a lock, so it must be gone before the address changes.
    // RefreshBoard then starts a new one, whose first fetch uses the new address.
    RequestReaderStop(board);
    JoinReader(board);
    board.strBoardUrl = std::move(strUrl);
    return RefreshBoard(board);
}

bool CBoardEngine::FlushTopicUpdates(BoardThreadInfo& board, PageUpdateList updates)
{
    {
        std::lock_guard lock(board.mtxUpdates);
        board.lstPageUpdates.splice(board.lstPageUpdates.end(), updates);
    }
    // The message is only a signal; the updates themselves wait in lstPageUpdates. After two calls
    // in quick succession the first message writes both lists and the second finds nothing left.
    return PostToBoardThread(board, Message(WM_FLUSH_TOPIC_UPDATES, reinterpret_cast<intptr_t>(&board), 0));
}

// Called by the reader on itself. After true it must leave its loop at once, since the board
// already counts as having no reader; after false it goes on serving its queue.
bool CBoardEngine::EndReaderIfIdle(BoardThreadInfo& board)
{
    std::lock_guard lock(board.mtxReader);
    MessageQueue& queue = *board.pQueue;
    queue.KillTimer(kReaderTimerId);
    // Something posted while the reader was deciding to end is still served, unless the board is
    // being stopped.
    if (!board.bStop && queue.Pending() > 0)
        return false;
    queue.Finish();
    // From here on a new reader may be started. StartReaderLocked joins this thread while holding
    // mtxReader, which cannot block for good because the thread does not take that mutex again
    // after this.
    board.nThreadId = 0;
    return true;
}

// Of the results only a needed login and a failed first page are told. loginParam is the board's
// id for the reader's opening fetch and 0 for a requested one.
void CBoardEngine::ReportFetch(const BoardThreadInfo& board, int result, intptr_t loginParam)
{
    // A stop cuts the transfer off, which looks like a failure to FetchBoard; the user is not told
    // of it.
    if (board.bStop)
        return;
    if (result == kFetchNeedLogin) {
        auto notice = std::make_unique<BoardNeedLogin>(BoardNeedLogin{board.pSite->forum_url, kNeedLoginText, kBoardNoticeCaption});
        PostToMainWindow(Message::With(WM_BOARD_NEED_LOGIN, std::move(notice), 0, loginParam));
    } else if (result == kFetchFirstPageFailed) {
        // No reason means that the page could not be fetched or gave no rows. A reason comes from
        // the checks of the site's expressions and travels with the message.
        if (board.strFailReason.empty()) {
            PostToMainWindow(Message(WM_BOARD_READ_FAILED, board.board_id, 0));
            return;
        }
        std::fprintf(stderr, "palaverdesk: board %d: %s\n", board.board_id, board.strFailReason.c_str());
        PostToMainWindow(Message::With(WM_BOARD_READ_FAILED, std::make_unique<BoardReadFailure>(BoardReadFailure{board.strFailReason}),
                                       board.board_id, 0));
    }
}

void CBoardEngine::ReaderThread(BoardThreadInfo* pBoard)
{
    ThreadCrashGuard guard("palaver desk thread");
    BoardThreadInfo& board = *pBoard;
    // Every transfer of the reader ends when its board is stopped, also one through a temporary
    // client (a next page on another server).
    ThreadStopScope stopScope(&board.bStop);
    // Can be held without the lock: the queue is replaced only by StartReaderLocked, after the
    // former reader was joined.
    MessageQueue& queue = *board.pQueue;

    ReportFetch(board, FetchBoard(board), board.board_id);
    // Set after the fetch, so the period counts from its end and a slow download does not use it
    // up. The read and timer cases below kill the timer before fetching for the same reason.
    queue.SetTimer(kReaderTimerId, TimerPeriod());
    int idle = 0;

    Message msg;
    for (;;) {
        // False asks the reader to end. When messages are still pending and the board is not being
        // stopped, EndReaderIfIdle refuses and the loop serves them.
        if (!queue.Get(msg)) {
            if (EndReaderIfIdle(board))
                return;
            continue;
        }
        switch (msg.id) {
        case WM_BOARD_READ_NOW:
        case WM_BOARD_PREREAD_NOW:
            queue.KillTimer(kReaderTimerId);
            idle = 0;
            ReportFetch(board, FetchBoard(board), 0);
            queue.SetTimer(kReaderTimerId, TimerPeriod());
            break;
        case WM_TIMER:
            queue.KillTimer(kReaderTimerId);
            ++idle;
            if (g_nCurrentBoardId == board.board_id) {
                // The result is dropped on purpose of the timer path: a failed automatic refresh
                // shows neither a login notice nor an error, only WM_BOARD_REFRESHED follows.
                FetchBoard(board);
                if (!board.bStop)
                    PostToMainWindow(Message(WM_BOARD_REFRESHED, board.board_id, 0));
                idle = 0;
            } else if (idle >= kIdleTicksBeforeEnd && EndReaderIfIdle(board)) {
                return;
            }
            queue.SetTimer(kReaderTimerId, TimerPeriod());
            break;
        case WM_FLUSH_TOPIC_UPDATES: {
            PageUpdateList updates;
            {
                std::lock_guard lock(board.mtxUpdates);
                updates.swap(board.lstPageUpdates);
            }
            // Written after mtxUpdates is released, so FlushTopicUpdates never waits for the
            // database.
            WriteLocalPageUpdates(std::move(updates));
            // A board that is not the current one needs no reader once its updates are written, so
            // the thread ends here without waiting for the idle ticks.
            if (g_nCurrentBoardId != board.board_id && EndReaderIfIdle(board))
                return;
            queue.SetTimer(kReaderTimerId, TimerPeriod());
            break;
        }
        default:
            break;
        }
    }
}

void CBoardEngine::RequestReaderStop(BoardThreadInfo& board)
{
    std::lock_guard lock(board.mtxReader);
    // Set before the cancel: the cut-off transfer returns into FetchBoard and then ReportFetch,
    // which must find the flag already set. Nothing waits here, so the destructor can signal all
    // boards before it joins the first.
    board.bStop = true;
    if (board.pReadClient)
        board.pReadClient->Cancel();
    if (board.pQueue)
        board.pQueue->PostQuit(1);
}

void CBoardEngine::JoinReader(BoardThreadInfo& board)
{
    std::thread reader;
    {
        std::lock_guard lock(board.mtxReader);
        // Moved out under the lock but joined without it, because the reader needs mtxReader in
        // EndReaderIfIdle to end; joining with the lock held would block both. The board's own
        // reader must not call this, as it would wait for itself.
        reader = std::move(board.reader);
    }
    if (reader.joinable())
        reader.join();
    std::lock_guard lock(board.mtxReader);
    if (board.pQueue)
        board.pQueue->Finish();
    board.nThreadId = 0;
}

void CBoardEngine::RemoveBoard(BoardThreadInfo& board)
{
    // The reader has to be gone before the rows are deleted, or a page it was still storing would
    // bring some of them back. The reference passed in is dead once this method returns.
    RequestReaderStop(board);
    JoinReader(board);

    DataDb().ExecDML("DELETE FROM topic_cache WHERE BoardID = ?;", {board.board_id});
    if (!board.strCacheName.empty())
        DeleteBoardCacheFolder(board.strCacheName);

    // Declared before the lock, so it is destroyed after it: the board is freed with m_csLists
    // already released.
    std::unique_ptr<BoardThreadInfo> removed;
    std::lock_guard lock(m_csLists);
    for (auto it = m_boards.begin(); it != m_boards.end(); ++it) {
        if (it->get() == &board) {
            removed = std::move(*it);
            m_boards.erase(it);
            break;
        }
    }
}

void CBoardEngine::DeleteBoardCacheFolder(const std::string& strCacheName)
{
    // Only ever a folder strictly inside the cache: a board name such as ".." deletes nothing else.
    const auto root = CacheRoot::Open(CacheDir().string(), false);
    if (root)
        root->DeleteTree(MakeCacheName(strCacheName));
}

// ---------------------------------------------------------------------------------------------
// Fetching

int CBoardEngine::FetchBoard(BoardThreadInfo& board)
{
    ForumSiteInfo& site = *board.pSite;
    std::string path = Utf8ToGbk(board.strBoardUrl);
    // Every fetch judges the board afresh: a run of unchanged rows left from the last fetch would
    // otherwise stop the first page before any new topic below the pinned ones is reached.
    board.nUnchangedRun = 0;
    board.strFailReason.clear();
    // A rule that cannot be used reads nothing: told as such, not as a forum that is down.
    const auto problems = SiteExpressionProblems(
        site.bbs_id, site.forum_url,
        {{"topic_conf.filter", site.filter}, {"topic_conf.page_inf", site.page_type == 1 ? site.page_inf : ""}});
    for (const std::string& problem : problems)
        board.strFailReason += (board.strFailReason.empty() ? "" : "\n") + problem;
    // Replaces whatever was collected above, since without a filter no row can be cut at all.
    if (site.filter.empty())
        board.strFailReason = SiteExpressionProblemText(site.bbs_id, site.forum_url, "topic_conf.filter", "empty");
    if (!board.strFailReason.empty())
        return kFetchFirstPageFailed;

    // Login is demanded only for the board being the current one. In the background the same site
    // is read without it, and no notice comes up for a board the user is not looking at.
    if (site.need_login == 1 && !IsLoggedIn(site.forum_url) && g_nCurrentBoardId == board.board_id)
        return kFetchNeedLogin;
    if (!site.bConnected && !ConnectListClient(site))
        return kFetchFirstPageFailed;
    // StartReaderLocked gives each reader a client of its own, so cancelling one board leaves the
    // transfers of the site's other boards running.
    W3Client* client = board.pReadClient ? board.pReadClient.get() : site.pListClient.get();
    if (!client->IsConnected() && !client->ConnectUrl(Utf8ToGbk(site.forum_url), "", "", m_options.strAgent))
        return kFetchFirstPageFailed;

    // The number of topics the window wants, 36 when the setting is zero or less. It does not
    // limit the fetch; it only decides which page number is posted below.
    int wanted = SettingsRef().GetTopicNum();
    if (wanted <= 0)
        wanted = 36;
    // Lives for the whole fetch, so the date completion on one page can go on from where the page
    // before left off.
    std::string previousDate;
    if (site.page_num < 1)
        return kFetchDone;

    const SiteRole role = m_options.roles.RoleOf(site.forum_url);
    for (int page = 1; page <= site.page_num; ++page) {
        if (board.bStop)
            return FailureFor(page);
        // A next page may be a whole address, also of another server.
        W3Route route;
        if (!route.Use(client, Utf8ToGbk(site.forum_url), path, m_options.strAgent) ||
            !route.Client()->RequestOnHandle(route.Path(), &board.hRequest, kRequestGet)) {
            board.hRequest.reset();
            return FailureFor(page);
        }
        // A later page answered from another address (a redirect to the site's front page) is no
        // page of the board: finding no row in it says nothing of the filter, which found the first.
        const std::string moved = page > 1 ? AnsweredElsewhere(*board.hRequest, route.Path()) : std::string();
        const std::string text = ParseTopicListPage(board, previousDate, moved.empty());
        if (text.empty() && !moved.empty())
            std::fprintf(stderr, "palaverdesk: board %d: list page %d (%s) was answered by %s, no list page of the board\n",
                         board.board_id, page, route.Path().c_str(), moved.c_str());
        if (text.empty()) {
            board.hRequest.reset();
            board.pTopics->Clear();
            return FailureFor(page);
        }
        // Stored before the message is posted, so the window finds the page's rows in the
        // database.
        StoreTopics(board);
        // With 36 wanted, 20 rows a page and page_num 5, page 1 posts 1 and leaves 16, page 2
        // posts 2 and leaves -4, pages 3 and 4 post 0, and page 5 posts 5 as the last one.
        if (wanted > 0 || page == site.page_num) {
            wanted -= static_cast<int>(board.pTopics->Count());
            PostToMainWindow(Message(WM_BOARD_PAGE_READ, board.board_id, page));
        } else {
            PostToMainWindow(Message(WM_BOARD_PAGE_READ, board.board_id, 0));
        }
        // ParseTopicListPage adds to this list, so rows left here would be stored and counted
        // again with the next page.
        board.pTopics->Clear();
        if (page == site.page_num || board.nUnchangedRun >= kUnchangedRunEndsFetch) {
            board.hRequest.reset();
            return kFetchDone;
        }
        // No address for a next page is the normal end of a shorter board, not a failure.
        if (!BuildPageUrl(board, text, page + 1, path)) {
            board.hRequest.reset();
            return kFetchDone;
        }
        path = FixPagePath(role, path);
        // Released at the end of each pass and on each return after the request, while route, and
        // with it a temporary client, still exists.
        board.hRequest.reset();
    }
    return kFetchDone;
}

std::string CBoardEngine::ParseTopicListPage(BoardThreadInfo& board, std::string& strPreviousDate, bool bKeepUnparsed)
{
    W3Request* answer = board.hRequest.get();
    if (W3Client::QueryStatusOnHandle(answer) != 2)
        return {};
    // Collected whole before decoding, since a character of several bytes may be split between two
    // buffers. The raw bytes are also what is kept in the log folder when no row is found.
    std::string bytes;
    char buffer[1024];
    for (size_t n; (n = W3Client::ReadOnHandle(buffer, sizeof buffer, answer)) > 0;)
        bytes.append(buffer, n);

    std::string page = DecodeListPage(bytes, W3Client::QueryHeaderOnHandle(answer, "Content-Type"));
    const ForumSiteInfo& site = *board.pSite;
    const TopicRowRule rule{site.filter, site.nClass, m_options.roles.RoleOf(site.forum_url), board.strBoardUrl};
    const StartupDate today = Today();
    TopicDateCompleter dates(today, strPreviousDate);
    std::vector<TopicInfo> rows;
    if (CutTopicRows(rule, page, dates, rows) != CutResult::Rows) {
        if (!bKeepUnparsed)
            return {};
        // One name per board, such as RegexErrorBoardID12.html for board 12, so repeated failures
        // do not pile up files. The longest int gives 33 characters, well within the buffer.
        char name[64];
        std::snprintf(name, sizeof name, "RegexErrorBoardID%d.html", board.board_id);
        WriteFileAtomic(LogDir() / name, bytes, 0644, true);
        return {};
    }
    for (TopicInfo& row : rows)
        board.pTopics->AddTopic(std::make_unique<TopicInfo>(std::move(row)));
    return page;
}

bool CBoardEngine::StoreTopics(BoardThreadInfo& board)
{
    const ForumSiteInfo& site = *board.pSite;
    const std::string& host = site.bbs_host2.empty() ? site.forum_url : site.bbs_host2;
    const std::vector<TopicInfo*> topics = board.pTopics->GetTopics();
    if (topics.empty())
        return true;

    Database& db = DataDb();
    Transaction transaction(db);
    if (!transaction.Ok())
        return true;
    // Looked up by Url alone, so a topic already stored under another board is updated there and
    // not inserted a second time. The statements are prepared once and reused for each row of the
    // page.
    Statement select = db.Prepare("SELECT ReadFlag, CareFlag, Url, DateTime FROM topic_cache WHERE Url = ?;");
    Statement insert = db.Prepare(
        "INSERT INTO topic_cache (BoardID, ReadFlag, CareFlag, Title, Url, Author, ReplyCount, ReadCount, DateTime, Host) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    Statement updateRead = db.Prepare(
        "UPDATE topic_cache SET ReadFlag = 2, Title = ?, ReplyCount = ?, ReadCount = ?, DateTime = ?, LastPageName = '' "
        "WHERE Url = ?;");
    Statement update = db.Prepare("UPDATE topic_cache SET Title = ?, ReplyCount = ?, ReadCount = ?, DateTime = ? WHERE Url = ?;");

    for (const TopicInfo* row : topics) {
        int readFlag = 0;
        int careFlag = 0;
        std::string storedDate;
        bool found = false;
        {
            // The inner block ends the query before the insert or update for the same row runs.
            Query q = select.ExecQuery({row->Url});
            if (!q.Ok())
                continue;
            if (!q.Eof()) {
                found = true;
                readFlag = q.GetIntField("ReadFlag");
                careFlag = q.GetIntField("CareFlag");
                storedDate = q.GetStringField("DateTime");
            }
        }
        if (!found) {
            if (insert.Execute({board.board_id, row->ReadFlag, row->CareFlag, row->Title, row->Url, row->Author,
                                row->ReplyCount, row->ReadCount, row->Datetime, host}))
                board.nUnchangedRun = 0;
            continue;
        }
        // The same date counts as no change, and title and counts are then not rewritten. Only a
        // new topic sets the run back to 0; a row with a changed date neither raises nor clears
        // it.
        if (storedDate == row->Datetime) {
            if (++board.nUnchangedRun >= kUnchangedRunEndsPage)
                break;
            continue;
        }
        // Such a row keeps its stored values, the old date included, so it differs again on the
        // next fetch and does not count as unchanged.
        if (careFlag == 3)
            continue;
        // ReadFlag 1 turns into 2 and LastPageName is emptied. The next change of the same topic
        // finds 2 and takes the plain update, which leaves both alone.
        if (readFlag == 1)
            updateRead.Execute({row->Title, row->ReplyCount, row->ReadCount, row->Datetime, row->Url});
        else
            update.Execute({row->Title, row->ReplyCount, row->ReadCount, row->Datetime, row->Url});
    }
    // Also reached after the early break, so the rows handled before it are kept.
    transaction.Commit();
    return true;
}

bool CBoardEngine::BuildPageUrl(BoardThreadInfo& board, const std::string& strPageText, int nextPage, std::string& path)
{
    const ForumSiteInfo& site = *board.pSite;
    // A site whose role puts its own folder in front of its page links keeps its links as captured.
    const bool bOwnFolder = RoleFixesPagePaths(m_options.roles.RoleOf(site.forum_url));
    const PagingRule rule{site.page_type, site.page_inf, board.strBoardUrl, bOwnFolder ? std::string() : site.forum_url};
    return BuildNextPagePath(rule, strPageText, nextPage, path);
}

} // namespace palaver
