#pragma once
// The topic list pane: the topics of the current board (or a favourite or followed summary of
// several boards) as a paged table drawn by resource/topic_view.htm. It filters the list by read and
// care state, searches it by title or author, opens topics and runs the row actions (care marks,
// dropping offline copies, pre-downloads), and tells the main window through its MessageSink.
//
// The rows of the shown page are the view's model, kept here keyed by the topic's address; the page
// draws them and reports clicks, checks and menu choices. Lists are loaded and the topic table
// written on the view's own store thread, so the user-interface thread never waits on the database;
// the newest list asked for wins. The view also owns the topic page processor (CContentProcess) and
// the work queue of 3 threads on which the main window runs the topic read items.

#include "BusyCacheFolders.h"
#include "CurrentBoard.h"
#include "TopicPageInfo.h"
#include "TopicRows.h"
#include "TopicStoreWorker.h"
#include "TopicViewKind.h"
#include "ViewHost.h"

#include <QJsonObject>
#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QWebEngineProfile;

namespace palaver {

class CContentProcess;
class CTopicList;
class CWorkQueue;
class Database;
class MessageSink;
class SettingsStore;
class W3Client;

// g_strCurrentBoardName and g_nDownloadingBoardId (CurrentBoard.h) are set by the main window when
// it shows a board or a summary; the view clears g_nDownloadingBoardId when the user refreshes, picks
// a view or opens the search box.

// What the topic list needs to know of a board the board engine reads.
struct TopicBoardFacts
{
    bool bPreload = false;           // marked for pre-reading
    std::string strCacheName;        // the name its topic folders are made under
    W3Client* pListClient = nullptr; // the site's clients (owned by the engine)
    W3Client* pPageClient = nullptr;
};

// The boards of the site tree, as the topic list sees them (the main window answers from the board
// engine; tests answer from a table).
class ITopicBoardDirectory
{
public:
    virtual ~ITopicBoardDirectory() = default;
    virtual std::optional<TopicBoardFacts> FindBoard(int nBoardId) const = 0;
};


// The actions of the row menu on the checked rows.
enum class RowActionKind
{
    Toggle,      // favourite / follow / ignore mark (care flag 1, 2, 3)
    Reset,       // drop the offline copies
    PreDownload, // queue downloads of their pages
};

// Where the view finds what it works on. Unset entries are the program's own.
struct TopicViewOptions
{
    Database* pDataDB = nullptr;              // topic table; null: the holder's data.db
    Database* pConfDB = nullptr;              // content rules; null: the holder's conf.db
    const SettingsStore* pSettings = nullptr; // null: Settings()
    const ITopicBoardDirectory* pBoards = nullptr;
};

class CHTMLTopicView : public CViewHost
{
    Q_OBJECT
public:
    // Topic reads run on kWorkThreads workers, at most kReadsPerSite of them for one forum site: a
    // site that answers slowly (until the transfers' time limits end its reads) leaves the others
    // workers to open topics of other sites.
    static constexpr unsigned kWorkThreads = 6;
    static constexpr unsigned kReadsPerSite = 2;

    CHTMLTopicView(QWebEngineProfile* profile, std::filesystem::path resourceRoot, MessageSink& sink,
                   TopicViewOptions options = {}, QWidget* parent = nullptr);
    ~CHTMLTopicView() override;

    // Loads the view file and, when it loads, the page processor's rules.
    bool Load() override;

    // ---- what the main window sets and calls -------------------------------------------------
    // The board shown next (0 for a summary) and whether it is marked for pre-reading.
    void SetBoard(int nBoardId, bool bPreload);
    void SetSummaryBoards(std::vector<int> vecBoards);
    // Shows the board set by SetBoard: its active topics, the "all_topic" view chosen, the busy mask
    // left up until the board's pages arrive. False when the view file is not loaded.
    bool ShowBoard();
    // The same for a board found in the board directory: sets the board, its pre-read mark and
    // g_strCurrentBoardName from it. False when the directory does not know the board.
    bool ShowBoard(int nBoardId);
    // The board shown is gone: the list shows nothing (no rows, no pages, no tool bar) and no
    // reload, search or row action reaches the board any more.
    void ClearBoard();
    // Reloads the current list from page 1 (the search again in search mode).
    void ReloadCurrentList();
    // Reloads the current list's length only: page count, page 1, pre-download marks; the rows stay
    // when they are of that list (else they are loaded again with it).
    void ReloadWithPaging();
    // Page count and page 1 again for a changed page size.
    void RebuildPages();
    // Takes the busy mask down once the list is there: now, or when the list loading arrives (the
    // main window: a board's reload waits for downloads).
    void HideBusyMask();
    // The view switch, by kind (the summaries included) or by the select's value names.
    void ApplyView(TopicViewKind kind);
    void ApplyView(const std::string& strName);
    // Runs the search again with the box's text and field (main window: Enter in the view, changed
    // thresholds in search mode).
    void RepeatSearch();
    // Shows page n of the list shown (the list its page count was taken from); ignored when n is
    // out of range, already shown or a list is loading.
    void RequestPage(int n);

    // ---- row actions -------------------------------------------------------------------------
    // Opens the topic of the row with that address (a row not on the page: nothing).
    void OpenTopic(const std::string& strUrl, bool bSameTab);
    // Runs an action on every checked row; nCareFlag names the mark of a toggle.
    void ForCheckedRows(RowActionKind kind, int nCareFlag = 0);
    // The automatic pre-download of page n, once per page until the page count is recomputed.
    // Asked while a list with rows is loading, it runs once that list's rows are there (when they
    // are page n's).
    void PreDownloadPage(int n);
    void SetRowBookmark(const std::string& strUrl, const std::string& strBookMark,
                        const std::string& strPostData);
    // Gives the row of strUrl its type back when it still shows "loading".
    void RestoreRowType(const std::string& strUrl, const std::string& strType);

    // The pre-download requests waiting for the main window (it takes them on WM_DOWNLOAD_TOPICS).
    std::list<PreDownloadRequest> TakePendingDownloads();
    const std::list<PreDownloadRequest>& PendingDownloads() const { return lstPendingDownloads; }
    // Queues a topic read item on the view's work queue, holding the topic's folder until it ran. A
    // topic's opening read (mode 0) is queued once: asked for again before it has run, nothing more
    // is queued (true).
    bool QueueReadWorkItem(std::unique_ptr<TopicPageInfo> record, int nMode);
    // Wraps a download item the main window queues elsewhere so that it holds its topic's folder.
    std::unique_ptr<WorkItemBase> HoldTopicFolder(std::unique_ptr<WorkItemBase> item,
                                                  const std::string& strLocalName);

    CContentProcess* ContentProcess() const { return pContentProcess.get(); }
    CWorkQueue& WorkQueue() { return workQueue; }
    CBusyCacheFolders& BusyFolders() { return m_busyFolders; }

    // ---- state -------------------------------------------------------------------------------
    int BoardId() const { return nBoardId; }
    int CurrentPage() const { return nCurPage; }
    int TotalPages() const { return nTotalPages; }
    int TotalTopics() const { return m_nTotalTopics; }
    bool SearchMode() const { return bSearchMode; }
    bool IsListLoading() const { return m_nWaitingGeneration != 0; }
    const CTopicPageRows& Rows() const { return m_rows; }
    const std::vector<bool>& PagePreloaded() const { return vecPagePreloaded; }
    // The model patch that carried the rows shown now (the page reports it drawn with rowsDrawn).
    qint64 RowsPatchNumber() const { return m_nRowsPatch; }
    int MouseButtons() const { return nMouseButtons; }
    int KeyboardState() const { return nKeyboardState; }
    // Waits (on the calling thread) until every database write asked for so far is done.
    void WaitForStoreWrites();

signals:
    // Enter was pressed inside the view (outside the page number box).
    void enterPressed();
    // A list asked for has arrived and its rows are in the model.
    void listLoaded();
    // The page drew the rows of model patch seq.
    void rowsDrawn(qint64 seq);

protected:
    void enterEvent(QEnterEvent* event) override;

private:
    // What to do with a list when it arrives.
    enum class Arrival
    {
        Rebuild,   // page count, page 1, rows
        Page,      // rows of the page asked for, then its automatic pre-download
        CountOnly, // page count and page 1, rows untouched
    };
    struct PendingLoad
    {
        Arrival arrival = Arrival::Rebuild;
        bool bHideMask = false;
        int nPage = 1;
    };

    void OnViewEvent(const QString& name, const QJsonObject& state);
    void OnMouse(const QJsonObject& state);
    void OnButton(const std::string& id);
    void OnMenuItem(const QJsonObject& state);
    void OnMenuRequest(const std::string& strUrl);
    void Search();
    void ResetSearchPrompt();
    // The box stops showing its prompt: empty, status "yes" (nothing when the user already types).
    void TakePromptAway();
    void SetSearchField(const std::string& strField);

    // Asks the store thread for a list.
    void StartLoad(const TopicListQuery& query, Arrival arrival, bool bHideMask, int nPage = 1);
    void OnLoadResult(std::shared_ptr<TopicLoadResult> result);
    TopicListQuery BoardQuery(TopicFlagCondition condition) const;
    // The list reloads and paging go to: the search in search mode, else the summary shown, else
    // the board's loader.
    std::optional<TopicListQuery> ReloadQuery() const;
    void ClearRows();
    // No list: no list awaited, no pages, the mask down.
    void ShowEmptyList();
    void ShowMask(bool bShow);
    void ShowToolbar(bool bShow);
    void FocusList();
    void SetPageNumbers();
    void PublishRows();
    int PageSize() const;
    const SettingsStore& SettingsRef() const;

    // Row actions (TopicViewActions.cpp).
    void SendDownload(uint32_t nMessage, std::unique_ptr<TopicPageInfo> record);
    bool ApplyRequestRule(const std::string& strUrl, int nPage);
    void ToggleRow(const std::string& strUrl, int nCareFlag);
    void ResetRow(const std::string& strUrl);
    void MarkTopicReadLater(const std::string& strUrl);
    void SendDownloadTopics();

    MessageSink& m_sink;
    TopicViewOptions m_options;
    Database* m_pDataDB = nullptr;

    // Spec state, in the order the pane keeps it.
    bool bSearchMode = false;
    int nMouseButtons = 0;
    int nKeyboardState = 0;
    int nBoardId = 0;
    bool bBoardPreload = false;
    std::vector<int> vecSummaryBoards;
    int nCurPage = 0;
    std::vector<bool> vecPagePreloaded;
    int nTotalPages = 0;
    std::unique_ptr<CContentProcess> pContentProcess;
    std::unique_ptr<CTopicList> pTopicList; // the shown page's topics as loaded
    std::list<PreDownloadRequest> lstPendingDownloads;
    std::set<std::string> m_laneHosts; // lanes of reads that carry no site client, by host
    CWorkQueue workQueue;
    // The board's loader for reloads and paging; empty until the first view is chosen.
    std::optional<TopicListQuery> pfnLoader;
    std::optional<TopicListQuery> m_summary; // the summary shown, if one is
    std::optional<TopicListQuery> m_search;  // the last search

    TopicFilter m_filter;                  // the single-board view a search searches
    std::optional<TopicListQuery> m_shown; // the list the shown rows come from
    CTopicPageRows m_rows;
    int m_nTotalTopics = 0;
    std::string m_strSearchField = "title";
    std::string m_strKwText;
    std::string m_strKwStatus = "no";
    std::string m_strSearchAreaStyle = "display:none";
    std::string m_strMenuUrl;
    int m_nFocusSerial = 0;
    qint64 m_nRowsPatch = 0;

    uint64_t m_nWaitingGeneration = 0;
    PendingLoad m_pending;
    int m_nPreDownloadWhenLoaded = 0; // a page whose pre-download waits for the list loading
    // A row clicked while the list was being read again: the page still showed it. Opened once
    // the list has arrived, when the topic is in it.
    std::string m_strOpenWhenLoaded;
    CBusyCacheFolders m_busyFolders;
    CBusyCacheFolders m_topicReads; // the topics whose opening read is queued or running
    std::unique_ptr<CTopicStoreWorker> m_store; // last: it is stopped first
};

} // namespace palaver
