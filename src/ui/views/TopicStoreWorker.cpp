/*
 * Runs topic database work on one thread fed by a queue of jobs. Load and Run add a job under the
 * mutex and wake the thread, which takes jobs from the front, runs them outside the lock and
 * passes load results to the handler with their generation. One condition variable serves the
 * thread, WaitIdle and the destructor, so notifications go to all waiters and each predicate
 * decides who proceeds. Execute does the loading itself and uses no member of the worker.
 */
#include "TopicStoreWorker.h"

#include "CrashReport.h"

#include <algorithm>

namespace palaver {

namespace {

// The rows [offset, offset + size) of a whole list, copied into a list of their own.
std::unique_ptr<CTopicList> Slice(const CTopicList& whole, const TopicStoreContext& context, int nOffset,
                                  int nSize)
{
    auto page = std::make_unique<CTopicList>(context);
    const std::vector<TopicInfo*> topics = whole.GetTopics();
    // Of 40 topics, offset 36 and size 36 copy rows 36 to 39; offset 72 puts begin past end, so
    // nothing is copied.
    const size_t begin = static_cast<size_t>(std::max(0, nOffset));
    const size_t end = std::min(topics.size(), begin + static_cast<size_t>(std::max(0, nSize)));
    for (size_t i = begin; i < end; ++i)
        page->AddTopic(std::make_unique<TopicInfo>(*topics[i]));
    return page;
}

} // namespace

CTopicStoreWorker::CTopicStoreWorker(TopicStoreContext context, ResultHandler onResult)
    : m_context(context), m_onResult(std::move(onResult))
{
    // Replaces whatever filter the caller's context named. It has to happen before the thread
    // starts, because the thread reads m_context without a lock.
    m_context.pFilter = &m_filter;
    m_thread = std::thread([this] { ThreadBody(); });
}

CTopicStoreWorker::~CTopicStoreWorker()
{
    {
        // A mark set just before the list goes is kept: the writes asked for still run; a list
        // nobody waits for any more is not loaded.
        std::unique_lock lock(m_mutex);
        m_bDraining = true;
        std::erase_if(m_jobs, [](const Job& job) { return job.bLoad; });
        m_cv.notify_all();
        // The wait releases the mutex, so the thread can go on taking jobs. After a timeout the
        // queue is cleared, but the running task is still joined, so destruction can take longer
        // than kDrainTimeout.
        m_cv.wait_for(lock, kDrainTimeout, [this] { return m_jobs.empty() && !m_bBusy; });
        m_bStop = true;
        m_jobs.clear();
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

uint64_t CTopicStoreWorker::Load(TopicLoadRequest request)
{
    uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = m_nNextGeneration++;
        // A load already running has left the queue and still delivers its result, recognisable by
        // its older generation. Queued writes stay, and the new load runs after them.
        std::erase_if(m_jobs, [](const Job& job) { return job.bLoad; });
        m_jobs.push_back(Job{true, generation, std::move(request), {}});
    }
    m_cv.notify_all();
    return generation;
}

void CTopicStoreWorker::Run(Task task)
{
    if (!task)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{false, 0, {}, std::move(task)});
    }
    m_cv.notify_all();
}

void CTopicStoreWorker::WaitIdle()
{
    std::unique_lock lock(m_mutex);
    // The last job leaves the queue before it runs, so an empty queue alone does not mean idle. A
    // task must not call this: it would wait for itself.
    m_cv.wait(lock, [this] { return m_bStop || (m_jobs.empty() && !m_bBusy); });
}

TopicLoadResult CTopicStoreWorker::Execute(const TopicLoadRequest& request, const TopicStoreContext& context)
{
    // A search names the single-board view it searches; the store's filter starts as that view.
    thread_local TopicFilter scratch;
    TopicStoreContext own = context;
    if (!own.pFilter)
        own.pFilter = &scratch;
    *own.pFilter = request.query.filter;

    TopicLoadResult result;
    result.request = request;
    const TopicListQuery& query = request.query;
    const int nSize = std::max(1, request.nPageSize);
    // Page 3 of 36 rows starts at offset 72; page 0 or below counts as page 1.
    const int nOffset = nSize * (std::max(1, request.nPage) - 1);

    if (query.kind == TopicListQuery::Kind::Board) {
        CTopicList store(own);
        bool bOk = true;
        if (request.bCount) {
            result.nTotal = store.CountTopics(query.nBoardId, query.condition);
            bOk = result.nTotal >= 0;
        }
        auto page = std::make_unique<CTopicList>(own);
        // The load stands left of the &&, so the rows are fetched even when the count failed; bOk
        // then stays false.
        if (request.bRows)
            bOk = page->LoadTopicsPage(query.nBoardId, query.condition, nOffset, nSize) && bOk;
        result.pTopics = std::move(page);
        result.bOk = bOk;
        return result;
    }

    // Summaries are short and searches have no order of their own: the whole list is loaded once
    // and the page cut out of it.
    CTopicList whole(own);
    switch (query.kind) {
    case TopicListQuery::Kind::FavoriteSummary:
        result.bOk = whole.LoadFavoriteSummary(query.vecBoards);
        break;
    case TopicListQuery::Kind::FollowedSummary:
        result.bOk = whole.LoadFollowedSummary(query.vecBoards);
        break;
    default:
        result.bOk = whole.SearchTopics(query.strText, query.bByTitle);
        break;
    }
    if (request.bCount)
        result.nTotal = static_cast<int>(whole.Count());
    // Without rows the result carries an empty list, so pTopics is not null on either path.
    result.pTopics = request.bRows ? Slice(whole, own, nOffset, nSize) : std::make_unique<CTopicList>(own);
    return result;
}

void CTopicStoreWorker::ThreadBody()
{
    ThreadCrashGuard crashGuard(kCrashLabelThread);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            // The previous job counts as finished only here, after its handler or task has
            // returned.
            m_bBusy = false;
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_bStop || m_bDraining || !m_jobs.empty(); });
            // While draining, the thread carries on until the queue is empty, unless m_bStop ends
            // it sooner.
            if (m_bStop || m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Set under the same lock as the pop, so no waiter sees an empty queue while the job
            // is yet to run.
            m_bBusy = true;
        }
        if (job.bLoad) {
            // The mutex is free during the load and the handler, so Load and Run do not block
            // behind the database.
            TopicLoadResult result = Execute(job.request, m_context);
            result.nGeneration = job.nGeneration;
            if (m_onResult)
                m_onResult(std::move(result));
        } else {
            CTopicList store(m_context);
            job.task(store, m_context.pDataDB);
        }
    }
}

} // namespace palaver
