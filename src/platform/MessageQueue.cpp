/*
 * Hands queued messages and timer ticks to a receiving thread, with one mutex guarding messages,
 * timers and the finished flag. Ticks are not queued: TakeReadyLocked makes one when the receiver
 * asks and a timer is due, so posted messages come first and Pending does not count ticks. Finish
 * is final, since nothing clears the flag.
 */
#include "MessageQueue.h"

namespace palaver {

MessageQueue::~MessageQueue()
{
    Finish();
}

bool MessageQueue::Post(Message msg)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_finished)
            return false; // msg (and its payload) is freed on return
        m_messages.push_back(std::move(msg));
    }
    // Notified after the lock is released, so the woken thread need not wait for it at once.
    m_cv.notify_one();
    return true;
}

// The caller must hold m_mutex, as for NextDueLocked.
bool MessageQueue::TakeReadyLocked(Message& msg, Clock::time_point now)
{
    if (!m_messages.empty()) {
        msg = std::move(m_messages.front());
        m_messages.pop_front();
        return true;
    }
    // The earliest due timer fires; a timer that fell behind fires once, not once per missed period.
    auto earliest = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->second.due <= now && (earliest == m_timers.end() || it->second.due < earliest->second.due))
            earliest = it;
    }
    if (earliest == m_timers.end())
        return false;
    // Counted from now, not from the old due time: with a period of 100 ms, a tick due at 1000 but
    // taken at 1350 is next due at 1450.
    earliest->second.due = now + earliest->second.period;
    msg = Message(WM_TIMER, static_cast<intptr_t>(earliest->first));
    return true;
}

std::optional<MessageQueue::Clock::time_point> MessageQueue::NextDueLocked() const
{
    std::optional<Clock::time_point> next;
    for (const auto& [id, timer] : m_timers) {
        if (!next || timer.due < *next)
            next = timer.due;
    }
    return next;
}

std::optional<bool> MessageQueue::GetFor(Message& msg, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_finished)
            return false;
        const auto now = Clock::now();
        // Tried before the deadline check, so a zero timeout still delivers what is ready.
        if (TakeReadyLocked(msg, now))
            return msg.id != WM_QUIT;
        if (now >= deadline)
            return std::nullopt;
        auto wakeAt = deadline;
        if (auto due = NextDueLocked(); due && *due < wakeAt)
            wakeAt = *due;
        // Waking proves nothing by itself, so the loop checks the state again; this covers
        // spurious wakeups, new messages and changed timers.
        m_cv.wait_until(lock, wakeAt);
    }
}

bool MessageQueue::Get(Message& msg)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_finished)
            return false;
        if (TakeReadyLocked(msg, Clock::now()))
            return msg.id != WM_QUIT;
        if (auto due = NextDueLocked())
            m_cv.wait_until(lock, *due);
        else
            m_cv.wait(lock);
    }
}

// Returns true for WM_QUIT as well, unlike Get, so the caller must look at msg.id.
bool MessageQueue::Peek(Message& msg)
{
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return false;
    return TakeReadyLocked(msg, Clock::now());
}

void MessageQueue::SetTimer(uintptr_t id, std::chrono::milliseconds period)
{
    // A zero period would leave the timer due again at once.
    if (period.count() <= 0)
        period = std::chrono::milliseconds(1);
    {
        std::lock_guard lock(m_mutex);
        m_timers[id] = Timer{period, Clock::now() + period};
    }
    // A waiting receiver must work out its wake time again, as the new timer may be due sooner.
    m_cv.notify_one();
}

void MessageQueue::KillTimer(uintptr_t id)
{
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
}

void MessageQueue::Finish()
{
    std::deque<Message> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_timers.clear();
        dropped.swap(m_messages);
    }
    // Wakes all waiting receivers, since each must see the finished flag and return.
    m_cv.notify_all();
    // dropped messages free their payloads here, outside the lock
}

bool MessageQueue::IsFinished() const
{
    std::lock_guard lock(m_mutex);
    return m_finished;
}

size_t MessageQueue::Pending() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

} // namespace palaver
