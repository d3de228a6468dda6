/*
 * Routes messages to one process-wide sink and provides a sink that stores what it receives, so
 * that other threads can wait for it and inspect it. With no sink set, posting returns false and
 * sending returns 0. In RecordingSink, one mutex guards both the stored messages and the handler.
 */
#include "MessageSink.h"

#include <algorithm>

namespace palaver {

namespace {
std::mutex g_sinkMutex;
std::shared_ptr<MessageSink> g_mainSink;
} // namespace

void SetMainWindowSink(std::shared_ptr<MessageSink> sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_mainSink = std::move(sink);
}

// Returns a shared copy, so the sink stays alive during Post or Send even if another thread
// replaces it, and g_sinkMutex is not held during those calls.
std::shared_ptr<MessageSink> MainWindowSink()
{
    std::lock_guard lock(g_sinkMutex);
    return g_mainSink;
}

bool PostToMainWindow(Message msg)
{
    auto sink = MainWindowSink();
    return sink ? sink->Post(std::move(msg)) : false;
}

intptr_t SendToMainWindow(Message msg)
{
    auto sink = MainWindowSink();
    return sink ? sink->Send(std::move(msg)) : 0;
}

void RecordingSink::Record(Message msg)
{
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(msg));
    }
    m_cv.notify_all();
}

bool RecordingSink::Post(Message msg)
{
    Record(std::move(msg));
    return true;
}

intptr_t RecordingSink::Send(Message msg)
{
    // The handler is copied and run outside the lock, so it may call this sink without deadlock.
    // Messages it posts here are recorded before the one being sent.
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_handler;
    }
    intptr_t result = handler ? handler(msg) : 0;
    Record(std::move(msg));
    return result;
}

void RecordingSink::SetSendHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

// Messages already recorded count, so the wait can end at once; on timeout the result is false.
bool RecordingSink::WaitForCount(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_messages.size() >= count; });
}

bool RecordingSink::WaitForId(uint32_t id, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] {
        return std::any_of(m_messages.begin(), m_messages.end(), [&](const Message& m) { return m.id == id; });
    });
}

size_t RecordingSink::Count() const
{
    std::lock_guard lock(m_mutex);
    return m_messages.size();
}

size_t RecordingSink::CountOf(uint32_t id) const
{
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_messages.begin(), m_messages.end(), [&](const Message& m) { return m.id == id; }));
}

std::vector<uint32_t> RecordingSink::Ids() const
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> ids;
    ids.reserve(m_messages.size());
    for (const auto& m : m_messages)
        ids.push_back(m.id);
    return ids;
}

// Empties the record, so later counts and waits see only messages that arrive afterwards.
std::vector<Message> RecordingSink::TakeAll()
{
    std::lock_guard lock(m_mutex);
    std::vector<Message> out;
    out.swap(m_messages);
    return out;
}

} // namespace palaver
