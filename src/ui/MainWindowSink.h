#pragma once
// The main window's side of MessageSink: messages from any thread run on the user-interface thread.
//
// Post queues the message (a queued invocation). Send waits until the handler has run (a blocking
// queued invocation); on the user-interface thread itself it runs the handler at once, as a window
// procedure would. A Send from a worker gives up (0) once shutdown has begun, so the user-interface
// thread never waits on a worker that waits on it.
//
// A target may go away while other threads post to it: the check that it is alive and the queueing
// happen under one lock, and the sink shuts down under that lock when the target is destroyed (or
// its owner calls BeginShutdown first). Messages queued before then are dropped, never handled.

#include "MessageSink.h"

#include <QObject>
#include <QPointer>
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

    // From now on posts are dropped, queued messages are not handled and waiting senders give up.
    // Returns once no other thread is queueing a message to the target.
    void BeginShutdown();
    bool ShuttingDown() const;

private:
    struct Gate;
    QPointer<QObject> m_target;
    Handler m_handler;
    std::shared_ptr<Gate> m_gate;
};

} // namespace palaver
