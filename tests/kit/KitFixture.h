#pragma once

#include "kit/basics/Strings.h"
#include "kit/look/LookImages.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The kit over throw-away defaults and picture folders, in English, on a clock the test moves. Make it
// before anything touches the shared look.
class KitFixture {
public:
    explicit KitFixture(const QString& domain) {
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("defaults"))));
        Defaults::setStandardDomain(domain);
        QDir().mkpath(pictures());
        LMLookImages::setBundled(pictures());
        LM::setLanguage(QStringLiteral("en"));
        Clock::setShared(&m_clock);
    }
    ~KitFixture() { Clock::setShared(nullptr); }
    KitFixture(const KitFixture&) = delete;
    KitFixture& operator=(const KitFixture&) = delete;

    QString folder() const { return m_dir.path(); }
    QString pictures() const { return m_dir.filePath(QStringLiteral("pictures")); }
    FakeClock& clock() { return m_clock; }

private:
    QTemporaryDir m_dir;
    FakeClock m_clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC)};
};

// Lets queued work (coroutine resumptions, deferred deletes) run without waiting for time to pass.
inline void drain() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
