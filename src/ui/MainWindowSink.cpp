/*
 * Carries messages from any thread to a handler on the target's thread, either queued (Post) or
 * with a wait for the result (Send). Both queue under the gate's mutex, which closing also takes,
 * so the target cannot finish closing the gate halfway through a queueing call. Once the gate is
 * closed, queued messages are dropped and waiting senders return 0.
 */
#include "MainWindowSink.h"

#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace palaver {

// Shared by the sink, the target's destruction and the messages in flight, so none of them needs
// another to be alive.
struct CMainWindowSink::Gate
{
    std::mutex mutex; // held while a message is queued to the target, and to close the gate
    std::atomic<bool> closed{false};

    void Close()
    {
        std::lock_guard lock(mutex);
        closed.store(true);
    }
};

namespace {

// Held by shared pointer on both sides, because Send may give up at shutdown while the queued call
// still has to write its result.
struct PendingSend
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    intptr_t result = 0;
};

} // namespace

CMainWindowSink::CMainWindowSink(QObject* target, Handler handler)
    : m_target(target), m_handler(std::move(handler)), m_gate(std::make_shared<Gate>())
{
    // Captures the gate and not the sink, so it still works if the sink is destroyed before the
    // target.
    if (target)
        QObject::connect(target, &QObject::destroyed, [gate = m_gate] { gate->Close(); });
}

bool CMainWindowSink::ShuttingDown() const
{
    return m_gate->closed.load();
}

bool CMainWindowSink::Post(Message msg)
{
    auto holder = std::make_shared<Message>(std::move(msg));
    std::lock_guard lock(m_gate->mutex);
    QObject* target = m_target.data();
    if (!target || m_gate->closed.load())
        return false;
    return QMetaObject::invokeMethod(
        target,
        [handler = m_handler, holder, gate = m_gate] {
            // Tested again on delivery, since the gate may have closed while the message was
            // waiting in the event queue.
            if (!gate->closed.load())
                handler(*holder);
        },
        Qt::QueuedConnection);
}

intptr_t CMainWindowSink::Send(Message msg)
{
    auto pending = std::make_shared<PendingSend>();
    auto holder = std::make_shared<Message>(std::move(msg));
    std::shared_ptr<Gate> gate = m_gate;
    {
        std::unique_lock lock(gate->mutex);
        QObject* target = m_target.data();
        if (!target)
            return 0;
        if (QThread::currentThread() == target->thread()) {
            // Waiting for its own event loop would hang, so the target's thread calls the handler
            // directly. The mutex is released first because the handler may itself post, and
            // locking it twice would deadlock.
            lock.unlock();
            return m_handler(*holder);
        }
        if (gate->closed.load())
            return 0;
        const bool queued = QMetaObject::invokeMethod(
            target,
            [handler = m_handler, holder, pending, gate] {
                const intptr_t result = gate->closed.load() ? 0 : handler(*holder);
                std::lock_guard done(pending->mutex);
                pending->result = result;
                pending->done = true;
                pending->cv.notify_all();
            },
            Qt::QueuedConnection);
        if (!queued)
            return 0;
    }
    std::unique_lock lock(pending->mutex);
    // Closing the gate does not signal this condition variable, so the wait wakes every 20 ms to
    // look at it.
    while (!pending->done) {
        if (gate->closed.load())
            return 0;
        pending->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    return pending->result;
}

void CMainWindowSink::BeginShutdown()
{
    m_gate->Close();
}

} // namespace palaver
