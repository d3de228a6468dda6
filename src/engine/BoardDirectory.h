#pragma once
// The user's board tree (board_inf of data.db): importing a site's board map from its pages or from
// a shipped map file, the board lists the board configuration dialog shows, the dialog's collected
// choices written in one transaction, single edits from the main window, and the clean-up of the
// confirmed board-tree markup.
//
// CBoardDirectory does the work synchronously on the calling thread; CBoardConfThread (below) runs it
// on the board-configuration thread, driven by thread messages. Board lists and markup travel inside
// the messages as owned payloads, so no container is shared between threads.

#include "Database.h"
#include "MessageQueue.h"
#include "MessageSink.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace palaver {

// One row of board_inf.
struct BoardInfo
{
    int board_id = 0;
    int type = 2; // 1 a group, 2 a board
    std::string name;
    std::string href;
    int select_set = 0; // 0 not chosen, 1 chosen, 2 partly chosen (groups)
    int preload = 0;
    int is_loaded = 0;
    int bbs_id = 0;
    int group_id = 0; // parent group, 0 at the top of a site
    bool operator==(const BoardInfo&) const = default;
};

// A check or pre-read change made in the board configuration dialog.
struct BoardSelectChange
{
    int nBoardId = 0;
    int nKind = 0; // 0 pre-read of a board, 1 choice of all boards of a group, 2 choice of one row
    int nSelect = 0;
    int nPreload = 0;
};

// One entry of a site's board ranking.
struct TopBoardEntry
{
    std::string text;  // the board's name as shown
    std::string value; // the ranking's value (its address or count)
    bool operator==(const TopBoardEntry&) const = default;
};
using TopBoardList = std::vector<TopBoardEntry>;

// One row of board_conf: how a site's board map is imported.
struct BoardMapConf
{
    int map_update = 0;
    std::string map_url;
    std::string map_group_inf;
    int map_group_class = 0;
    std::string map_item_inf;
    std::string map_reserve;
    std::string top_url;
    std::string top_range;
    std::string top_inf;
};

// Boards of one site by parent group (0 = top level), in the order the database returned them.
using GroupBoards = std::map<int, std::vector<BoardInfo>>;

// Payload of WM_BOARD_LIST_READY to the dialog: the boards of the site just read.
struct BoardListReady
{
    int bbs_id = 0;
    GroupBoards boards;
    // The site's board-map expressions that cannot be used, one line each (which and why).
    std::vector<std::string> problems;
};

// Payload of WM_BOARDCONF_COMMIT: the markup of each site's board tree as confirmed in the dialog.
struct SiteOptions
{
    std::map<int, std::string> markup; // bbs_id -> markup
};

// Payload of WM_BOARD_LIST_READY to the notify thread after a commit: the cleaned markup per site
// and the sites left with no chosen board.
struct CommittedBoardTree
{
    std::map<int, std::string> siteOptions;
    std::vector<int> emptySites;
};

// Payload of WM_BOARDCONF_SET_TARGET: where the import results go.
struct BoardConfTarget
{
    std::shared_ptr<MessageSink> sink;
};

// Payload of WM_BOARDCONF_FOLLOW_TREE: every group (type 1) and board (type 2) of the site tree as
// the tree file holds it, with its name, and for a board its address and pre-read choice; bbs_id
// and group_id say where it stands.
struct TreeBoards
{
    std::vector<BoardInfo> nodes;
};

// The highest board_id in use; every new row takes the next number.
extern std::atomic<int> g_nMaxBoardId;

// Downloads a page and gives its text as UTF-8; "" on any failure.
using PageFetcher = std::function<std::string(const std::string& url)>;
// The default: a fresh HTTP client with the map's user agent, decoded by the page's declared charset.
std::string FetchBoardMapPage(const std::string& url);
// Text of raw page bytes: UTF-8 when the page declares UTF-8 or nothing, else GBK.
std::string DecodeMapText(std::string_view bytes);

// Parsing of map texts. Records get board_id = ++nextId in creation order, bbs_id = bbsId.
std::vector<BoardInfo> ParseGroupedMap(const std::string& text, const BoardMapConf& conf, int bbsId, int& nextId);
std::vector<BoardInfo> ParseFlatMap(const std::string& text, const BoardMapConf& conf, int bbsId, int& nextId);
// Groups of a class-1 map page: (group, href of its page or "" for the map page itself).
struct MapGroupLink
{
    BoardInfo group;
    std::string href;
};
std::vector<MapGroupLink> ParseGroupList(const std::string& text, const BoardMapConf& conf, int bbsId, int& nextId);
// Boards of one class-1 group page: at most 21.
std::vector<BoardInfo> ParseGroupPageBoards(const std::string& text, const BoardMapConf& conf, int bbsId,
                                            int groupId, int& nextId);
// The ranking entries of a text (none when top_inf is empty or nothing matches).
TopBoardList ParseRanking(const std::string& text, const BoardMapConf& conf);

// Removes unchecked boards and wholly unchecked groups from a site's board-tree markup and squeezes
// the white space; "" when nothing chosen is left.
std::string CleanSiteMarkup(const std::string& markup);
// The markup of one site's board tree from its boards (names and addresses escaped).
std::string BuildSiteMarkup(const GroupBoards& boards);
std::string EscapeMarkup(std::string_view text);

class CBoardDirectory
{
public:
    struct Options
    {
        Database* pDataDB = nullptr; // board_inf
        Database* pConfDB = nullptr; // board_conf, topic_conf
        std::filesystem::path originDir; // shipped map files (resource/boards/origin)
        PageFetcher fetch;               // empty: FetchBoardMapPage
        // A whole import (every page it fetches) ends within this time.
        std::chrono::milliseconds importTimeLimit{60000};
    };

    explicit CBoardDirectory(Options options);

    // Sets g_nMaxBoardId to the largest board_id (0 for an empty table); unchanged on an error.
    void InitMaxBoardId();

    struct ImportResult
    {
        bool imported = false;         // the whole map was read and stored: it is not fetched again
        bool partial = false;          // what was read is stored, but a page of the map was missing
        bool failed = false;           // an insert failed; everything rolled back
        std::unique_ptr<TopBoardList> ranking; // null when there is none
        bool rankingPosted = false;    // a ranking text was found (the message is sent)
        std::vector<std::string> problems; // expressions of the site's row that cannot be used
    };
    // map_update of a site whose map was read in part (a page failed or the import's time ran
    // out): what was read is stored, and the next import fetches the map again and adds the rest.
    static constexpr int kMapReadInPart = 2;
    // Board-map import of a site, steps 1 to 5 (not the board list).
    ImportResult ImportMap(int bbsId);
    // Every board_inf row of the site by group; nothing on a database error.
    std::optional<GroupBoards> ReadBoardList(int bbsId);

    void AddSelectChange(const BoardSelectChange& change);
    size_t PendingCount() const { return m_pending.size(); }
    // Cleans the markup (when any) and runs the pending batch in one transaction.
    std::optional<CommittedBoardTree> Commit(const SiteOptions* options);

    bool UpdateBoard(const BoardInfo& info);
    bool AddBoard(const BoardInfo& info);
    bool SetSelected(const BoardInfo& info);
    bool Rename(const BoardInfo& info);
    bool AddGroup(const BoardInfo& info);
    bool Deselect(const BoardInfo& info);
    // The site tree wins: board_inf is made to agree with the tree (a rename, a delete or an
    // addition that reached one of them and not the other, by a kill or a failed write). Every
    // group and board of the tree gets its row, made when missing, with the tree's name and, for a
    // board, its address and pre-read choice, and is chosen (a partly chosen group stays so); every
    // chosen row the tree does not hold is no longer chosen (a board's pre-read goes with it). One
    // transaction. The rows changed, or -1 on a database error (then nothing changed).
    int FollowTree(const std::vector<BoardInfo>& tree);

    std::optional<BoardMapConf> ReadMapConf(int bbsId);

private:
    struct PendingStatement
    {
        std::string sql;
        DbParams params;
    };
    std::string ReadMapFile(const std::string& name) const;
    // Empty once the import's time is up: an import of many pages still ends in bounded time.
    std::string Fetch(const std::string& url) const;
    // A page of the map itself: one that gives no text leaves the map read in part.
    std::string FetchMapPage(const std::string& url);
    // Reads the map by the site's method; records in map order, groups before their boards.
    std::vector<BoardInfo> ReadMap(const BoardMapConf& conf, int bbsId, bool bAgain, std::string& mapText);
    // True when a top-level group of that name is stored for the site with at least one row under it.
    bool StoredGroupHasRows(int bbsId, const std::string& name);
    // The records of a map read again that are not stored yet, their parents those already stored.
    std::vector<BoardInfo> UnstoredRecords(std::vector<BoardInfo> records, int bbsId);
    bool InsertRecords(const std::vector<BoardInfo>& records);
    void SetMapUpdate(int bbsId, int value);

    Options m_options;
    std::vector<PendingStatement> m_pending;
    std::chrono::steady_clock::time_point m_importDeadline = std::chrono::steady_clock::time_point::max();
    bool m_bMapPageMissing = false;
};

// The board-configuration thread.
class CBoardConfThread
{
public:
    // Starts the thread; notifyQueue receives WM_BOARD_LIST_READY after each commit (may be null).
    static std::unique_ptr<CBoardConfThread> Start(CBoardDirectory::Options options,
                                                   std::shared_ptr<MessageQueue> notifyQueue);
    CBoardConfThread(const CBoardConfThread&) = delete;
    CBoardConfThread& operator=(const CBoardConfThread&) = delete;
    // Posts WM_QUIT and joins.
    ~CBoardConfThread();

    // The queue the thread reads: post WM_BOARDCONF_* here.
    const std::shared_ptr<MessageQueue>& Queue() const { return m_queue; }
    bool Post(Message msg) { return m_queue->Post(std::move(msg)); }
    void Stop();

private:
    CBoardConfThread() = default;
    void Run(CBoardDirectory::Options options);

    std::shared_ptr<MessageQueue> m_queue = std::make_shared<MessageQueue>();
    std::shared_ptr<MessageQueue> m_notifyQueue;
    std::shared_ptr<MessageSink> m_target;
    std::thread m_thread;
};

// Starts the board-configuration thread on the process-wide databases and the shipped map folder.
// Null when the thread cannot be made; the caller then shows kBoardConfThreadErrorText.
std::unique_ptr<CBoardConfThread> StartBoardConfThread(std::shared_ptr<MessageQueue> notifyQueue);
inline constexpr const char* kBoardConfThreadErrorText = "ERROR: Cannot create thread!!!";
inline constexpr const char* kBoardConfThreadName = "board configuration";

} // namespace palaver
