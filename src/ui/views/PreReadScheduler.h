#pragma once
// The pre-read scheduler: hands the boards chosen for pre-reading to the main window one board per
// site at a time, so that each site is read by at most one pre-read at once while different sites
// go on in parallel.
//
// Its thread works on its own copy of the sites' board lists (taken after a short delay, so the view
// can finish its creation): from each site it hands out the first board chosen for pre-reading
// (every board while the setting bAllPreload is on) with WM_PREREAD_BOARD, sent through the main
// window's sink, and waits for that board's WM_PREREAD_NEXT before handing out the site's next one.
// It ends when no site has boards left, or on WM_QUIT.
//
// WM_PREREAD_BOARD carries the board id in wParam (lParam 0): the main window looks the record up
// on its own thread, so a board removed in the meantime is never reached through a stale pointer.

#include "MessageQueue.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace palaver {

class CBoardEngine;
class CSiteBoardIndex;
class MessageSink;
class SettingsStore;

inline constexpr const char* kPreReadSchedulerThreadName = "pre-read scheduler";

struct PreReadSchedulerContext
{
    CBoardEngine* pEngine = nullptr;
    const CSiteBoardIndex* pIndex = nullptr;
    std::shared_ptr<MessageSink> sink; // receives WM_PREREAD_BOARD (sent)
    const SettingsStore* pSettings = nullptr;
    std::chrono::milliseconds startDelay{1000};
};

class CPreReadScheduler
{
public:
    // Starts the thread; null when it cannot be made.
    static std::unique_ptr<CPreReadScheduler> Start(PreReadSchedulerContext context);
    CPreReadScheduler(const CPreReadScheduler&) = delete;
    CPreReadScheduler& operator=(const CPreReadScheduler&) = delete;
    // Asks the thread to quit (WM_QUIT with wParam 1) and waits for it.
    ~CPreReadScheduler();

    // True until the thread has ended (its id cleared).
    bool Running() const { return m_bRunning; }
    // WM_PREREAD_NEXT (wParam the board id) and WM_QUIT go here.
    bool Post(Message msg) { return m_queue->Post(std::move(msg)); }
    void Stop();

    // What the thread handed out, in order (board ids), for diagnostics and tests.
    std::vector<int> HandedOut() const;

private:
    explicit CPreReadScheduler(PreReadSchedulerContext context);
    void Run();
    bool HandOutNext(int bbs_id, std::vector<int>& ids);

    PreReadSchedulerContext m_context;
    std::shared_ptr<MessageQueue> m_queue = std::make_shared<MessageQueue>();
    std::atomic<bool> m_bRunning{true};
    std::vector<std::pair<int, int>> m_inProgress; // board id, bbs_id (thread only)
    mutable std::mutex m_mtxHandedOut;
    std::vector<int> m_handedOut;
    std::thread m_thread;
};

} // namespace palaver
