#pragma once

#include <QObject>

// Whether this application is the active one; the step glyphs animate only while it is. Lives on the
// main thread for the life of the process.
class LMAppActive final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)

public:
    static LMAppActive& shared();
    bool active() const { return m_active; }
    // The one way the flag changes: the application's state changes and tests (an offscreen test has no
    // focus to lose) both come here.
    void setActive(bool active);

signals:
    void activeChanged(bool active);

private:
    LMAppActive();
    bool m_active = true;
};
