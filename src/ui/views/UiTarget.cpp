#include "UiTarget.h"

#include <QMetaObject>
#include <QObject>
#include <mutex>

namespace palaver {

struct CUiTarget::State
{
    std::mutex mutex;
    QObject* target = nullptr;
};

CUiTarget::CUiTarget(QObject* target) : m_state(std::make_shared<State>())
{
    m_state->target = target;
    // Emitted on the window's thread while it is being destroyed; a Post in progress finishes first,
    // and what it queued is dropped with the window's posted events.
    QObject::connect(target, &QObject::destroyed, [state = m_state] {
        std::lock_guard lock(state->mutex);
        state->target = nullptr;
    });
}

bool CUiTarget::Post(std::function<void()> fn) const
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->target)
        return false;
    return QMetaObject::invokeMethod(m_state->target, std::move(fn), Qt::QueuedConnection);
}

bool CUiTarget::Alive() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->target != nullptr;
}

} // namespace palaver
