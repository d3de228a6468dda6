/*
 * Scopes form a linked stack per thread: destroy each on the thread that made it, newest first.
 */
#include "ThreadStop.h"

namespace palaver {

namespace {

thread_local const ThreadStopScope* t_pInnermost = nullptr;

} // namespace

ThreadStopScope::ThreadStopScope(const std::atomic<bool>* pFlag) : m_pFlag(pFlag), m_pOuter(t_pInnermost)
{
    t_pInnermost = this;
}

ThreadStopScope::~ThreadStopScope()
{
    t_pInnermost = m_pOuter;
}

bool CurrentThreadStopRequested()
{
    // Walks outward, so a set outer flag counts even when the inner one is clear.
    for (const ThreadStopScope* scope = t_pInnermost; scope; scope = scope->m_pOuter)
        if (scope->m_pFlag && scope->m_pFlag->load())
            return true;
    return false;
}

} // namespace palaver
