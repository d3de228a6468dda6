/*
 * Runs queued work items on a fixed set of worker threads, with an optional cap on how many items
 * of one lane run at once. Start launches workers that loop in WorkerProc: wait, take the first
 * item allowed to run, execute and destroy it, give its lane place back and report any exception.
 * What the workers share sits in State, guarded by its mutex apart from the atomic cancel flag,
 * and each worker co-owns it, so it may outlive the queue object. Items, discards and the reporter
 * run with the mutex released. Stopping is final: a stopped queue neither starts again nor accepts
 * items.
 */
#include "WorkQueue.h"

#include "CrashReport.h"

#include "ThreadStop.h"
#include "ThreadUtil.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <map>

namespace palaver {

struct CWorkQueue::State
{
    mutable std::mutex mutex;
    std::condition_variable itemOrStop;
    std::condition_variable workerEnded;
    struct Queued
    {
        std::unique_ptr<WorkItemBase> item;
        const void* lane = nullptr;
    };
    std::deque<Queued> queue;
    // An entry exists only while its count is above zero; WorkerProc erases it at zero, so old
    // lane keys do not pile up. Counts are kept even without a limit, so a limit set later already
    // takes the running items into account.
    std::map<const void*, unsigned> running; // items running per lane
    unsigned laneLimit = 0;
    bool stopping = false;
    std::atomic<bool> cancelled{false}; // the workers' thread stop
    unsigned liveWorkers = 0;
    std::string label;
    WorkErrorReporter reporter;

    // The first queued item that may run now; end() when none. Called with the mutex held.
    std::deque<Queued>::iterator NextRunnable()
    {
        // Scans from the front, so order is kept except past full lanes. With laneLimit 1 and an
        // item of lane A running, a queue of A, B yields B, and A stays in front for the next
        // search.
        return std::find_if(queue.begin(), queue.end(), [this](const Queued& q) {
            if (!q.lane || laneLimit == 0)
                return true;
            auto it = running.find(q.lane);
            return it == running.end() || it->second < laneLimit;
        });
    }
};

namespace {

void DiscardItem(std::unique_ptr<WorkItemBase> item)
{
    if (!item)
        return;
    try {
        item->Discard();
    } catch (...) {
        // Discard only releases what the item holds; a failure there changes nothing for the queue.
    }
}

void DefaultReporter(const std::string& label, const std::string& error)
{
    std::fprintf(stderr, "work item failed on %s: %s\n", label.c_str(), error.c_str());
}

} // namespace

CWorkQueue::CWorkQueue() : m_state(std::make_shared<State>())
{
}

CWorkQueue::~CWorkQueue()
{
    Stop();
}

bool CWorkQueue::CreateWorkerThread(unsigned, std::function<void()> body, std::thread& thread)
{
    try {
        thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool CWorkQueue::Start(unsigned nThreads, int nPriorityKind, const std::vector<int>& pThreadValues,
                       const std::string& strLabel)
{
    // An empty value list is accepted; a non-empty one needs an entry for each thread, because
    // pThreadValues[i] is read below.
    if (m_bStarted || nThreads == 0 || nThreads > kMaxThreads ||
        (!pThreadValues.empty() && pThreadValues.size() < nThreads))
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return false;
        m_state->label = strLabel;
    }
    m_bStarted = true;
    for (unsigned i = 0; i < nThreads; ++i) {
        const int value = pThreadValues.empty() ? 0 : pThreadValues[i];
        {
            std::lock_guard lock(m_state->mutex);
            // Counted before the thread exists. Otherwise a worker that ends at once could
            // decrement first and wrap the unsigned count.
            ++m_state->liveWorkers;
        }
        // The thread body captures this copy and not the queue object, so a worker that Stop
        // detaches still has valid state.
        std::shared_ptr<State> state = m_state;
        std::thread thread;
        if (!CreateWorkerThread(i, [state, value, nPriorityKind, strLabel] { WorkerProc(state, value, nPriorityKind, strLabel); },
                                thread)) {
            {
                std::lock_guard lock(m_state->mutex);
                --m_state->liveWorkers;
            }
            // Ends the workers already made. It also sets stopping, so a failed Start cannot be
            // repeated on the same queue.
            Stop();
            return false;
        }
        m_threads.push_back(std::move(thread));
    }
    return true;
}

void CWorkQueue::WorkerProc(const std::shared_ptr<State>& state, int nThreadValue, int nPriorityKind,
                            const std::string& strLabel)
{
    // Labelled, and with its own signal stack, so even a stack overflow in an item is reported.
    ThreadCrashGuard crashGuard(strLabel.c_str());
    ThreadStopScope stopScope(&state->cancelled);
    // Raising a thread above normal needs privileges the program does not ask for: kind 3 runs normal.
    if (nPriorityKind == kPriorityBelowNormal)
        SetCurrentThreadPriority(ThreadPriority::BelowNormal);
    while (true) {
        std::unique_ptr<WorkItemBase> item;
        const void* lane = nullptr;
        {
            std::unique_lock lock(state->mutex);
            state->itemOrStop.wait(lock, [&] { return state->stopping || state->NextRunnable() != state->queue.end(); });
            // Stop wins over queued items: they are discarded by Stop.
            if (state->stopping)
                break;
            auto next = state->NextRunnable();
            item = std::move(next->item);
            lane = next->lane;
            state->queue.erase(next);
            // Done under the same lock that took the item out, so no other worker can pass the
            // lane check in between.
            if (lane)
                ++state->running[lane];
        }
        std::string error;
        try {
            item->Execute(nThreadValue);
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty())
                error = "exception";
        } catch (...) {
            error = "unknown exception";
        }
        try {
            // Destroyed while the item still counts against its lane and with the mutex free, so
            // its destructor may add items. An error from Execute is kept in preference to one
            // from here.
            item.reset();
        } catch (...) {
            if (error.empty())
                error = "exception while destroying a work item";
        }
        if (lane) {
            std::lock_guard lock(state->mutex);
            if (--state->running[lane] == 0)
                state->running.erase(lane);
            // An item of that lane may have been waiting for this one.
            state->itemOrStop.notify_all();
        }
        if (!error.empty()) {
            WorkErrorReporter reporter;
            std::string label;
            {
                std::lock_guard lock(state->mutex);
                // Copied so that the reporter runs unlocked and may itself call AddItem or
                // SetErrorReporter.
                reporter = state->reporter;
                label = state->label;
            }
            try {
                (reporter ? reporter : WorkErrorReporter(&DefaultReporter))(label, error);
            } catch (...) {
            }
        }
    }
    std::lock_guard lock(state->mutex);
    --state->liveWorkers;
    state->workerEnded.notify_all();
}

bool CWorkQueue::AddItem(std::unique_ptr<WorkItemBase> pWorkItem, const void* pLane)
{
    if (!pWorkItem)
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->stopping) {
            m_state->queue.push_back({std::move(pWorkItem), pLane});
            m_state->itemOrStop.notify_one();
            return true;
        }
    }
    // The lock is already released here, so Discard may call back into the queue.
    DiscardItem(std::move(pWorkItem));
    return false;
}

bool CWorkQueue::Stop(std::chrono::milliseconds timeout)
{
    std::deque<State::Queued> leftovers;
    bool allEnded;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->stopping = true;
        m_state->itemOrStop.notify_all();
        // Workers left by an earlier Stop that timed out are no longer waited for.
        if (m_threads.empty())
            allEnded = m_state->liveWorkers == 0;
        else
            allEnded = m_state->workerEnded.wait_for(lock, timeout, [&] { return m_state->liveWorkers == 0; });
        // Emptied under the lock but discarded below without it, for the same reason as in
        // AddItem.
        leftovers.swap(m_state->queue);
    }
    for (std::thread& t : m_threads) {
        if (!t.joinable())
            continue;
        if (allEnded)
            t.join();
        else
            t.detach(); // it holds the shared state and ends after its current item
    }
    m_threads.clear();
    while (!leftovers.empty()) {
        DiscardItem(std::move(leftovers.front().item));
        leftovers.pop_front();
    }
    return allEnded;
}

void CWorkQueue::SetLaneLimit(unsigned nLimit)
{
    std::lock_guard lock(m_state->mutex);
    m_state->laneLimit = nLimit;
    // A higher limit can make several queued items runnable at once, so all workers are woken. A
    // lower one leaves running items alone: with 3 running and a new limit of 2, the lane starts
    // its next item once the count is down to 1.
    m_state->itemOrStop.notify_all();
}

void CWorkQueue::Cancel()
{
    m_state->cancelled.store(true);
}

size_t CWorkQueue::QueuedCount() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->queue.size();
}

bool CWorkQueue::IsStopped() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->stopping;
}

unsigned CWorkQueue::ThreadCount() const
{
    // Counts the thread handles still held, so it is 0 after Stop even while a detached worker
    // finishes its item.
    return static_cast<unsigned>(m_threads.size());
}

void CWorkQueue::SetErrorReporter(WorkErrorReporter reporter)
{
    std::lock_guard lock(m_state->mutex);
    m_state->reporter = std::move(reporter);
}

} // namespace palaver
