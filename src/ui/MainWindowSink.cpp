#include "MainWindowSink.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <mutex>

namespace palaver {

namespace {

struct PendingSend
{
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    intptr_t result = 0;
};

} // namespace

CMainWindowSink::CMainWindowSink(QObject* target, Handler handler) : m_target(target), m_handler(std::move(handler)) {}

bool CMainWindowSink::Post(Message msg)
{
    QObject* target = m_target.data();
    if (!target || ShuttingDown())
        return false;
    auto holder = std::make_shared<Message>(std::move(msg));
    Handler handler = m_handler;
    return QMetaObject::invokeMethod(
        target, [handler, holder] { handler(*holder); }, Qt::QueuedConnection);
}

intptr_t CMainWindowSink::Send(Message msg)
{
    QObject* target = m_target.data();
    if (!target)
        return 0;
    if (QThread::currentThread() == target->thread())
        return m_handler(msg);
    if (ShuttingDown())
        return 0;
    auto pending = std::make_shared<PendingSend>();
    auto holder = std::make_shared<Message>(std::move(msg));
    Handler handler = m_handler;
    auto shutdown = m_bShutdown;
    bool queued = QMetaObject::invokeMethod(
        target,
        [handler, holder, pending, shutdown] {
            intptr_t result = shutdown->load() ? 0 : handler(*holder);
            std::lock_guard lock(pending->mutex);
            pending->result = result;
            pending->done = true;
            pending->cv.notify_all();
        },
        Qt::QueuedConnection);
    if (!queued)
        return 0;
    std::unique_lock lock(pending->mutex);
    while (!pending->done) {
        if (shutdown->load())
            return 0;
        pending->cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    return pending->result;
}

void CMainWindowSink::BeginShutdown()
{
    m_bShutdown->store(true);
}

} // namespace palaver
