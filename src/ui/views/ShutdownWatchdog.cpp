/*
 * Keeps at most one active countdown behind a global pointer: arming starts a detached thread that
 * sleeps on the countdown's condition variable, while disarming sets its flag, wakes it and
 * forgets it, so that arming works again afterwards.
 */
#include "ShutdownWatchdog.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace palaver {

namespace {

struct Countdown
{
    std::mutex mutex;
    std::condition_variable cv;
    bool bDisarmed = false;
};

std::mutex g_mtxWatchdog;
Countdown* g_pActive = nullptr; // deliberately never freed: the waiting thread may outlive main

} // namespace

void ArmShutdownWatchdog(std::chrono::milliseconds delay)
{
    std::lock_guard lock(g_mtxWatchdog);
    if (g_pActive)
        return;
    auto* countdown = new Countdown();
    const auto deadline = std::chrono::steady_clock::now() + delay;
    try {
        std::thread([countdown, deadline] {
            std::unique_lock wait(countdown->mutex);
            // The predicate absorbs spurious wakeups and also sees a disarm that came before the
            // wait began. It gives false only when the deadline has passed with the flag still
            // unset.
            if (!countdown->cv.wait_until(wait, deadline, [countdown] { return countdown->bDisarmed; }))
                std::_Exit(0);
        }).detach();
    } catch (const std::system_error&) {
        delete countdown; // no thread: nothing can end the process early
        return;
    }
    g_pActive = countdown;
}

void DisarmShutdownWatchdog()
{
    std::lock_guard lock(g_mtxWatchdog);
    if (!g_pActive)
        return;
    {
        std::lock_guard wait(g_pActive->mutex);
        g_pActive->bDisarmed = true;
    }
    g_pActive->cv.notify_all();
    g_pActive = nullptr;
}

bool IsShutdownWatchdogArmed()
{
    std::lock_guard lock(g_mtxWatchdog);
    return g_pActive != nullptr;
}

} // namespace palaver
