#pragma once
// Reports from background work to the main window.
//
// The user interface implements MessageSink with queued invocations (Post) and blocking-queued
// invocations (Send). A Send from a worker gives up once shutdown has begun, so the user-interface
// thread never waits on a worker that waits on it. Tests use RecordingSink.

#include "MessageQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace palaver {

class MessageSink
{
public:
    virtual ~MessageSink() = default;
    // Delivers the message later on the receiving thread; false when it cannot be delivered (the
    // payload is freed then).
    virtual bool Post(Message msg) = 0;
    // Delivers the message and waits until it was handled; the handler's result, or 0 when the
    // receiver is gone or shutting down.
    virtual intptr_t Send(Message msg) = 0;
};

// The process-wide main window. Unset (no window yet, or shut down), posts and sends are dropped.
void SetMainWindowSink(std::shared_ptr<MessageSink> sink);
std::shared_ptr<MessageSink> MainWindowSink();
bool PostToMainWindow(Message msg);
intptr_t SendToMainWindow(Message msg);

// Keeps every message it receives, for tests. Sent messages go to an optional handler first.
class RecordingSink : public MessageSink
{
public:
    using Handler = std::function<intptr_t(Message&)>;

    bool Post(Message msg) override;
    intptr_t Send(Message msg) override;

    void SetSendHandler(Handler handler);
    // Waits until at least count messages have arrived; false at the deadline.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until a message with this id has arrived; false at the deadline.
    bool WaitForId(uint32_t id, std::chrono::milliseconds timeout) const;

    size_t Count() const;
    size_t CountOf(uint32_t id) const;
    std::vector<uint32_t> Ids() const;
    // Takes the recorded messages out (payloads included), leaving the sink empty.
    std::vector<Message> TakeAll();

private:
    void Record(Message msg);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<Message> m_messages;
    Handler m_handler;
};

} // namespace palaver
