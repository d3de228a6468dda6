#pragma once
// The topic list view's own thread for the topic table: it loads the lists the view shows and makes
// the writes its row actions ask for, so the user-interface thread never waits on the database.
//
// Work runs one task at a time in the order asked. A list load that has not started yet is dropped
// when a newer load is asked for (the newest request wins); the view also drops the result of a
// load it no longer waits for, by its generation number.

#include "TopicList.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace palaver {

class Database;

// What a list shows.
struct TopicListQuery
{
    enum class Kind
    {
        Board,           // one board's topics under a flag condition, newest first
        FavoriteSummary, // favourite topics of several boards
        FollowedSummary, // followed topics of several boards
        Search,          // topics of a single-board view whose title or author holds words
    };
    Kind kind = Kind::Board;
    int nBoardId = 0;
    TopicFlagCondition condition = TopicFlagCondition::All;
    std::vector<int> vecBoards; // summaries
    TopicFilter filter;         // search: the single-board view searched
    std::string strText;        // search: the words
    bool bByTitle = true;

    bool operator==(const TopicListQuery&) const = default;
};

struct TopicLoadRequest
{
    TopicListQuery query;
    int nPage = 1; // 1-based page whose rows are wanted
    int nPageSize = 36;
    bool bRows = true;  // load the page's rows
    bool bCount = true; // count the whole list
};

struct TopicLoadResult
{
    uint64_t nGeneration = 0;
    TopicLoadRequest request;
    bool bOk = false;
    int nTotal = -1;                     // the list's length when counted
    std::unique_ptr<CTopicList> pTopics; // the page's rows, in list order
};

class CTopicStoreWorker
{
public:
    using ResultHandler = std::function<void(TopicLoadResult)>;
    using Task = std::function<void(CTopicList& store, Database* pDataDB)>;

    // onResult runs on the worker thread; it hands the result on to whoever waits for it.
    CTopicStoreWorker(TopicStoreContext context, ResultHandler onResult);
    CTopicStoreWorker(const CTopicStoreWorker&) = delete;
    CTopicStoreWorker& operator=(const CTopicStoreWorker&) = delete;
    // Drops the loads not started and carries out the writes already asked for (for at most
    // drainTimeout; writes not started by then are dropped), waits for the task running and ends
    // the thread.
    ~CTopicStoreWorker();
    static constexpr std::chrono::milliseconds kDrainTimeout{3000};

    // Queues a list load in place of any load not started yet; its generation number.
    uint64_t Load(TopicLoadRequest request);
    // Queues a task (a write) after the work asked for before it.
    void Run(Task task);
    // Waits until every task asked for so far has run (tests and shutdown).
    void WaitIdle();

    // Runs one request on a store now (the worker's body; also usable on its own). The request's
    // filter is written into the context's filter first (the calling thread's own when it names none).
    static TopicLoadResult Execute(const TopicLoadRequest& request, const TopicStoreContext& context);

private:
    struct Job
    {
        bool bLoad = false;
        uint64_t nGeneration = 0;
        TopicLoadRequest request;
        Task task;
    };
    void ThreadBody();

    TopicStoreContext m_context; // its filter is m_filter, touched by the worker thread only
    TopicFilter m_filter;
    ResultHandler m_onResult;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Job> m_jobs;
    bool m_bBusy = false;
    bool m_bDraining = false; // no more loads; the thread ends once the writes are done
    bool m_bStop = false;     // the thread ends after the task running
    uint64_t m_nNextGeneration = 1;
    std::thread m_thread;
};

} // namespace palaver
