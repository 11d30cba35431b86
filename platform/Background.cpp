#include "platform/Background.h"

#include <QMetaObject>
#include <QObject>

namespace Background::detail {

void Handoff::DeleteLater::operator()(QObject* object) const {
    object->deleteLater();
}

bool Handoff::suspend(std::coroutine_handle<> waiter) {
    const std::lock_guard lock(m_mutex);
    if (m_done) return false;
    m_waiter = waiter;
    // Made here, so that it belongs to the awaiting thread.
    m_receiver.reset(new QObject);
    return true;
}

void Handoff::finish() {
    const std::lock_guard lock(m_mutex);
    m_done = true;
    // Posted under the lock, so the receiver cannot go meanwhile.
    if (m_receiver)
        QMetaObject::invokeMethod(
            m_receiver.get(), [self = shared_from_this()] { self->resume(); }, Qt::QueuedConnection);
}

void Handoff::resume() {
    std::coroutine_handle<> waiter;
    {
        const std::lock_guard lock(m_mutex);
        waiter = std::exchange(m_waiter, {});
    }
    // Outside the lock: the resumed coroutine ends the await, which takes the lock again.
    if (waiter) waiter.resume();
}

void Handoff::abandon() {
    const std::lock_guard lock(m_mutex);
    // A resumption already posted finds no waiter, and one not yet posted never is.
    m_waiter = {};
    m_receiver.reset();
}

} // namespace Background::detail
