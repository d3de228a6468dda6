#pragma once
// Thread message queues: the way background threads are commanded and report.
//
// A thread that receives messages owns a MessageQueue, created before the thread starts so that
// nothing posted early is lost. A message carries two numbers and, optionally, an owned payload of
// any type; a message that is never handled still frees its payload. Posting to a finished queue is
// a safe no-op that frees the payload at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeinfo>

namespace palaver {

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;

// Type-erased owner of a message payload.
class PayloadBase
{
public:
    virtual ~PayloadBase() = default;
    virtual const std::type_info& Type() const = 0;
};

template <class T>
class PayloadHolder final : public PayloadBase
{
public:
    explicit PayloadHolder(std::unique_ptr<T> value) : m_value(std::move(value)) {}
    const std::type_info& Type() const override { return typeid(T); }
    T* Get() const { return m_value.get(); }
    std::unique_ptr<T> Release() { return std::move(m_value); }

private:
    std::unique_ptr<T> m_value;
};

struct Message
{
    uint32_t id = 0;
    intptr_t wParam = 0;
    intptr_t lParam = 0;
    std::unique_ptr<PayloadBase> payload;

    Message() = default;
    Message(uint32_t msgId, intptr_t w = 0, intptr_t l = 0) : id(msgId), wParam(w), lParam(l) {}

    template <class T>
    static Message With(uint32_t msgId, std::unique_ptr<T> value, intptr_t w = 0, intptr_t l = 0)
    {
        Message msg(msgId, w, l);
        if (value)
            msg.payload = std::make_unique<PayloadHolder<T>>(std::move(value));
        return msg;
    }

    // The payload when it is of type T, else null. The message keeps ownership.
    template <class T>
    T* Payload() const
    {
        if (!payload || payload->Type() != typeid(T))
            return nullptr;
        return static_cast<PayloadHolder<T>*>(payload.get())->Get();
    }

    // Takes the payload out when it is of type T; a payload of another type stays (and is freed
    // with the message).
    template <class T>
    std::unique_ptr<T> Take()
    {
        if (!payload || payload->Type() != typeid(T))
            return nullptr;
        auto value = static_cast<PayloadHolder<T>*>(payload.get())->Release();
        payload.reset();
        return value;
    }
};

class MessageQueue
{
public:
    using Clock = std::chrono::steady_clock;

    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;
    ~MessageQueue();

    // Queues a message; false (and the payload freed) once the queue is finished.
    bool Post(Message msg);
    bool PostQuit(intptr_t exitCode = 0) { return Post(Message(WM_QUIT, exitCode)); }

    // Waits for the next message or timer tick. Returns false when the message is WM_QUIT (which is
    // still handed over in msg) or when the queue is finished, like a thread's message loop.
    bool Get(Message& msg);
    // As Get, but gives up after the timeout; an empty optional then.
    std::optional<bool> GetFor(Message& msg, std::chrono::milliseconds timeout);
    // Takes a message if one is ready now (timers included); false when none.
    bool Peek(Message& msg);

    // A timer posts WM_TIMER with wParam = id every period while it is set. Setting an id again
    // restarts it with the new period.
    void SetTimer(uintptr_t id, std::chrono::milliseconds period);
    void KillTimer(uintptr_t id);

    // Ends the queue: pending messages are dropped (their payloads freed) and later posts fail.
    void Finish();
    bool IsFinished() const;
    size_t Pending() const;

private:
    struct Timer
    {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };
    bool TakeReadyLocked(Message& msg, Clock::time_point now);
    std::optional<Clock::time_point> NextDueLocked() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Message> m_messages;
    std::map<uintptr_t, Timer> m_timers;
    bool m_finished = false;
};

} // namespace palaver
