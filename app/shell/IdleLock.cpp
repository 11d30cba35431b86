/*
 * Locks the main window after too long without input. Events pass through eventFilter, where
 * touch() moves the time of the last input forward; a repeating timer runs tick(), which measures
 * the idle time and acts on what decide() answers. start() needs the application object to exist,
 * since the filter is installed on it.
 */
#include "app/shell/IdleLock.h"

#include "app/backup/Engine.h"
#include "app/common/Nav.h"
#include "app/security/Lock.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>

void lockWindow() {
    Lock::lock();
    Nav::shared().setLocked(true);
}

IdleLock::Step IdleLock::decide(bool setupDone, int lockMinutes, WindowState window, qint64 idleMsecs) {
    // Strictly longer: with 5 minutes, 300000 ms does nothing and 300001 ms locks. Widening before
    // the multiplication keeps a large setting from overflowing int.
    if (!setupDone || idleMsecs <= qint64(lockMinutes) * 60'000) return Step::none;
    return window == WindowState::shown ? Step::lockAndClose : Step::lock;
}

IdleLock::IdleLock(WindowProbe window, QObject* parent)
    : QObject(parent)
    , m_window(std::move(window))
    , m_lastEvent(Clock::shared().now()) {}

IdleLock::~IdleLock() {
    // The application object may already be gone when this one is destroyed.
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

void IdleLock::start() {
    if (m_timer) return;
    QCoreApplication::instance()->installEventFilter(this);
    m_timer = Clock::shared().after(
        std::chrono::seconds(30), [this] { tick(); }, Clock::Repeat::repeating);
}

void IdleLock::tick() {
    const Settings& settings = Engine::shared().settings();
    const qint64 idle = m_lastEvent.msecsTo(Clock::shared().now());
    const Step step = decide(settings.setupDone, settings.lockMinutes, m_window(), idle);
    if (step == Step::none) return;
    // Locked before the signal, so whoever closes the window finds it locked already. The last
    // input time stays as it was, so later ticks lock again until there is input.
    lockWindow();
    if (step == Step::lockAndClose) emit closeWindow();
}

void IdleLock::touch() {
    m_lastEvent = Clock::shared().now();
    Lock::touch();
}

bool IdleLock::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const Qt::MouseButton button = static_cast<const QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::RightButton) touch();
        break;
    }
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        touch();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
