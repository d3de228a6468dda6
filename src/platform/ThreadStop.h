#pragma once
// A stop request that reaches whatever a thread is doing. The owner of a thread installs its stop
// flag for the thread's whole run with a ThreadStopScope; long operations on the thread (the HTTP
// client's transfers, whichever client carries them) look at CurrentThreadStopRequested() and end
// when the flag is set. So an owner can cancel work it cannot see into, such as the temporary
// clients a work item makes.

#include <atomic>

namespace palaver {

class ThreadStopScope
{
public:
    // pFlag must outlive the scope; null installs nothing.
    explicit ThreadStopScope(const std::atomic<bool>* pFlag);
    ThreadStopScope(const ThreadStopScope&) = delete;
    ThreadStopScope& operator=(const ThreadStopScope&) = delete;
    ~ThreadStopScope();

private:
    friend bool CurrentThreadStopRequested();
    const std::atomic<bool>* m_pFlag;
    const ThreadStopScope* m_pOuter;
};

// True when a flag installed on the calling thread (by any scope still alive there) is set.
bool CurrentThreadStopRequested();

} // namespace palaver
