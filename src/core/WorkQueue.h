#pragma once
// CWorkQueue: a fixed pool of worker threads fed from one first-in, first-out queue of work items.
//
// The queue owns every item it holds. A worker takes the next item, runs Execute with its thread's
// value and then destroys it; an item still queued when the queue stops (or added after it stopped)
// has Discard called exactly once and is destroyed without running. An exception that leaves Execute
// is caught and reported, and the worker goes on with the next item.
//
// Stop never kills a thread: it tells the workers to end after their current item and waits for
// them up to a limit. A worker still busy after the limit is left to end by itself (it keeps the
// queue's shared state alive) and Stop reports it. Cancel first makes the current items' transfers
// end, so an owner that cancels before stopping does not wait on the network.
//
// Lanes keep one slow source from holding every worker: with a lane limit below the thread count,
// items of other lanes always find a worker.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace palaver {

class WorkItemBase
{
public:
    virtual ~WorkItemBase() = default;
    // Runs the item on a worker thread; nThreadValue is that thread's value (0 when the queue was
    // started without values). The queue destroys the item when Execute returns.
    virtual void Execute(int nThreadValue) = 0;
    // The item was queued but never run: release what it holds. It is destroyed afterwards.
    virtual void Discard() = 0;
};

// Receives the text of an exception that left an item's Execute.
using WorkErrorReporter = std::function<void(const std::string& strQueueLabel, const std::string& strError)>;

class CWorkQueue
{
public:
    static constexpr unsigned kMaxThreads = 64;
    // Priority kinds: 1 below normal, 3 above normal, anything else normal.
    static constexpr int kPriorityBelowNormal = 1;
    static constexpr int kPriorityNormal = 2;
    static constexpr int kPriorityAboveNormal = 3;

    CWorkQueue();
    CWorkQueue(const CWorkQueue&) = delete;
    CWorkQueue& operator=(const CWorkQueue&) = delete;
    // Stops the queue when its owner has not.
    virtual ~CWorkQueue();

    // Starts nThreads workers (1 to 64), each labelled strLabel (crash reports, debuggers) and given
    // pThreadValues[i] (or 0 when pThreadValues is empty). False when the queue was started before, the
    // count is out of range, or a thread cannot be made: then no thread is left running.
    bool Start(unsigned nThreads, int nPriorityKind, const std::vector<int>& pThreadValues = {},
               const std::string& strLabel = "WorkQueue");
    // Queues the item. False (the item discarded) when it is null or the queue has stopped. Items
    // added before Start wait for it. Safe from any thread. Items of one lane (a non-null key the
    // caller chooses, e.g. one per forum site) run at most SetLaneLimit at a time; an item whose lane
    // is full waits while later items of other lanes go ahead.
    bool AddItem(std::unique_ptr<WorkItemBase> pWorkItem, const void* pLane = nullptr);
    // 0 (the default): lanes are not limited.
    void SetLaneLimit(unsigned nLimit);
    // Ends the workers after their current items, waits up to timeout for them, then discards every
    // item still queued. True when every worker ended in time. Must not be called from a worker.
    bool Stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sets the stop of the worker threads (ThreadStop.h): the transfers the running items make end
    // at once, whatever client carries them, and every later one fails. Safe from any thread; for
    // an owner about to Stop the queue.
    void Cancel();

    size_t QueuedCount() const;
    bool IsStopped() const;
    unsigned ThreadCount() const;
    void SetErrorReporter(WorkErrorReporter reporter);

protected:
    // Makes one worker thread running body. A seam for tests: false stands for a thread that could
    // not be made.
    virtual bool CreateWorkerThread(unsigned nIndex, std::function<void()> body, std::thread& thread);

private:
    struct State;
    static void WorkerProc(const std::shared_ptr<State>& state, int nThreadValue, int nPriorityKind,
                           const std::string& strLabel);

    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
    bool m_bStarted = false;
};

} // namespace palaver
