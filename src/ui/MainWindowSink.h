#pragma once
// The main window's side of MessageSink: messages from any thread run on the user-interface thread.
//
// Post queues the message (a queued invocation). Send waits until the handler has run (a blocking
// queued invocation); on the user-interface thread itself it runs the handler at once, as a window
// procedure would. A Send from a worker gives up (0) once shutdown has begun, so the user-interface
// thread never waits on a worker that waits on it.

#include "MessageSink.h"

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

namespace palaver {

class CMainWindowSink : public MessageSink
{
public:
    using Handler = std::function<intptr_t(Message&)>;

    // The handler runs on the thread of target; messages for a destroyed target are dropped.
    CMainWindowSink(QObject* target, Handler handler);

    bool Post(Message msg) override;
    intptr_t Send(Message msg) override;

    // From now on posts are dropped and waiting senders give up.
    void BeginShutdown();
    bool ShuttingDown() const { return m_bShutdown->load(); }

private:
    QPointer<QObject> m_target;
    Handler m_handler;
    std::shared_ptr<std::atomic<bool>> m_bShutdown = std::make_shared<std::atomic<bool>>(false);
};

} // namespace palaver
