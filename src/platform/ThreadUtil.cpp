/*
 * Labels threads, starts them and lowers their priority, turning a failed start or priority change
 * into a false result. The label is per thread; the refusal hook is shared by the whole process
 * and guarded by one mutex.
 */
#include "ThreadUtil.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace palaver {

namespace {
thread_local char t_label[kThreadLabelSize] = {};

std::mutex g_refusalMutex;
std::function<bool(std::string_view)> g_refuseStart;

bool StartRefused(std::string_view purpose)
{
    std::lock_guard lock(g_refusalMutex);
    // The hook runs with the mutex held, so it must not call StartThread or SetThreadStartRefusal:
    // either would lock the same mutex again.
    return g_refuseStart && g_refuseStart(purpose);
}
} // namespace

bool StartThread(std::thread& out, std::string_view purpose, std::function<void()> body)
{
    if (StartRefused(purpose))
        return false;
    try {
        // The out thread must not be joinable here, as assigning over a running one ends the
        // program.
        out = std::thread(std::move(body));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void SetThreadStartRefusal(std::function<bool(std::string_view purpose)> refuse)
{
    std::lock_guard lock(g_refusalMutex);
    g_refuseStart = std::move(refuse);
}

void SetThreadLabel(const char* label)
{
    if (!label)
        label = "";
    std::strncpy(t_label, label, kThreadLabelSize - 1);
    t_label[kThreadLabelSize - 1] = '\0';
    // Linux allows 16 bytes with the terminator and rejects a longer name outright, so the label
    // is cut first.
    char shortName[16];
    std::strncpy(shortName, label, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(pthread_self(), shortName);
}

const char* CurrentThreadLabel() noexcept
{
    return t_label;
}

bool SetCurrentThreadPriority(ThreadPriority priority)
{
    int nice = 0;
    switch (priority) {
    case ThreadPriority::Lowest:
        nice = 19;
        break;
    case ThreadPriority::BelowNormal:
        nice = 5;
        break;
    case ThreadPriority::Normal:
        return true;
    }
    // On Linux the nice value belongs to the thread (its task id), not the whole process.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int current = getpriority(PRIO_PROCESS, tid);
    // A higher nice value means lower priority: a thread at 10 asked for BelowNormal (5) stays at
    // 10 and reports success.
    if (current >= nice)
        return true;
    return setpriority(PRIO_PROCESS, tid, nice) == 0;
}

} // namespace palaver
