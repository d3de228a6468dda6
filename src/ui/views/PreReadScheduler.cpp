/*
 * Runs a single worker thread that feeds boards out site by site, driven by completion messages in
 * its queue. Run takes a snapshot of the lists, gives each site its first board through
 * HandOutNext, then sleeps until a WM_PREREAD_NEXT frees a site for another. The lists and
 * m_inProgress belong to that thread and need no lock; only m_handedOut is shared, under its
 * mutex.
 */
#include "PreReadScheduler.h"

#include "BoardEngine.h"
#include "CrashReport.h"
#include "ForumBoards.h"
#include "MessageSink.h"
#include "Messages.h"
#include "Settings.h"
#include "ThreadUtil.h"

#include <algorithm>

namespace palaver {

std::unique_ptr<CPreReadScheduler> CPreReadScheduler::Start(PreReadSchedulerContext context)
{
    // The thread keeps a raw pointer to the object, which stays valid when the unique_ptr is moved
    // to the caller. If the start fails, the destructor finds no joinable thread and returns at
    // once.
    std::unique_ptr<CPreReadScheduler> scheduler(new CPreReadScheduler(std::move(context)));
    if (!StartThread(scheduler->m_thread, kPreReadSchedulerThreadName, [s = scheduler.get()] { s->Run(); }))
        return nullptr;
    return scheduler;
}

CPreReadScheduler::CPreReadScheduler(PreReadSchedulerContext context) : m_context(std::move(context)) {}

CPreReadScheduler::~CPreReadScheduler()
{
    // Must finish before the members are destroyed, because Run uses them until it returns.
    Stop();
}

void CPreReadScheduler::Stop()
{
    m_queue->PostQuit(1);
    // After the first join the thread is no longer joinable, so a Stop followed by the destructor
    // is harmless.
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<int> CPreReadScheduler::HandedOut() const
{
    std::lock_guard lock(m_mtxHandedOut);
    return m_handedOut;
}

// Drops boards from the front until one qualifies: with 4, 7, 9 and only 7 chosen, 4 is discarded,
// 7 is sent and 9 remains. False means the list ran out with nothing sent.
bool CPreReadScheduler::HandOutNext(int bbs_id, std::vector<int>& ids)
{
    const bool all = m_context.pSettings->GetAllPreload();
    while (!ids.empty()) {
        const int boardId = ids.front();
        ids.erase(ids.begin());
        // Read by id under the engine's lock: the user-interface thread may remove the board.
        const std::optional<bool> preload = m_context.pEngine->GetBoardPreload(boardId);
        if (!preload || (!*preload && !all))
            continue;
        m_inProgress.emplace_back(boardId, bbs_id);
        {
            // The lock is released before the send, so a receiver calling HandedOut meanwhile is
            // not blocked.
            std::lock_guard lock(m_mtxHandedOut);
            m_handedOut.push_back(boardId);
        }
        m_context.sink->Send(Message(WM_PREREAD_BOARD, boardId, 0));
        return true;
    }
    return false;
}

void CPreReadScheduler::Run()
{
    ThreadCrashGuard guard(kCrashLabelThread);
    MessageQueue& queue = *m_queue;
    Message msg;

    // Let the view finish its creation; a quit meanwhile ends the thread.
    const auto until = std::chrono::steady_clock::now() + m_context.startDelay;
    for (;;) {
        // Measured against a fixed deadline, so messages do not lengthen the delay: one arriving
        // after 400 of 1000 ms leaves 600. Anything but a quit is discarded here.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const auto got = queue.GetFor(msg, left);
        if (!got)
            break;
        if (!*got) {
            queue.Finish();
            m_bRunning = false;
            return;
        }
    }

    CSiteBoardIndex::SiteBoards sites = m_context.pIndex->Snapshot();
    // Counts the sites that still have boards listed after their first hand-out; a site with a
    // single board is never counted.
    int open = 0;
    for (auto& [bbs_id, ids] : sites)
        if (!ids.empty() && HandOutNext(bbs_id, ids) && !ids.empty())
            ++open;

    while (open > 0 && queue.Get(msg)) {
        if (msg.id != WM_PREREAD_NEXT)
            continue;
        const int boardId = static_cast<int>(msg.wParam);
        auto it = std::find_if(m_inProgress.begin(), m_inProgress.end(),
                               [boardId](const auto& entry) { return entry.first == boardId; });
        // An unknown or repeated board id is ignored, so one completion cannot release two boards.
        if (it == m_inProgress.end())
            continue;
        const int bbs_id = it->second;
        m_inProgress.erase(it);
        auto site = std::find_if(sites.begin(), sites.end(), [bbs_id](const auto& entry) { return entry.first == bbs_id; });
        if (site == sites.end() || site->second.empty())
            continue;
        HandOutNext(bbs_id, site->second);
        // Checked whatever HandOutNext returned, since both sending the last board and finding
        // none chosen empty the list. The loop can therefore end while the last boards are still
        // being read.
        if (site->second.empty())
            --open;
    }
    queue.Finish(); // what arrives later is dropped
    m_bRunning = false;
}

} // namespace palaver
