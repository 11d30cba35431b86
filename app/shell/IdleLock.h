#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

// Locking the main window: the next unlock asks the owner, and the window shows the lock screen.
void lockWindow();

// The main window as the idle rule sees it.
enum class WindowState { never, shown, minimised, closed };

// The idle rule, without widgets: the time of the last input, and a tick every 30 s that locks once
// setup is done and nothing was typed or clicked for longer than the lock minutes, whatever the
// window's state (a window closed long ago asks again when it opens), and closes the window when it
// is on screen. Input is seen through an application event filter. Main thread; times from
// Clock::shared().
class IdleLock final : public QObject {
    Q_OBJECT
public:
    enum class Step { none, lock, lockAndClose };

    // What a tick does.
    static Step decide(bool setupDone, int lockMinutes, WindowState window, qint64 idleMsecs);

    using WindowProbe = std::function<WindowState()>;
    explicit IdleLock(WindowProbe window, QObject* parent = nullptr);
    ~IdleLock() override;

    // Watches the application's input and starts the 30-second tick.
    void start();
    // One tick, as the timer runs it.
    void tick();
    // An input event now.
    void touch();
    QDateTime lastEvent() const { return m_lastEvent; }

signals:
    // The tick locked and the window is on screen.
    void closeWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowProbe m_window;
    QDateTime m_lastEvent;
    std::unique_ptr<ClockTimer> m_timer;
};
