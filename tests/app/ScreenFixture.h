#pragma once

#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "kit/glass/AuroraBackground.h"
#include "kit/glass/GlassLook.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>
#include <memory>

// Takes the addresses the desktop's opener is handed (QDesktopServices::setUrlHandler).
class UrlRecorder final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// What the screen tests share: a data folder and a test Keychain service of their own, folder places
// with real restic repositories, and pictures of a screen on the window's aurora.
namespace ScreenFixture {

inline const QString& password() {
    static const QString text = QStringLiteral("screen test password");
    return text;
}
// A bound far above what any restic run here needs.
constexpr int kLimit = 600'000;

// Points the data folder at `data` and the defaults (the glass look's choices) at `defaults`, takes a test
// Keychain service and stores the repository password.
inline void setUp(const QTemporaryDir& data, const QTemporaryDir& defaults) {
    QVERIFY(data.isValid() && defaults.isValid());
    qputenv("ARKEL_DATA_DIR", data.path().toUtf8());
    qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(defaults.path()));
    GlassLook::shared().setPersist(false);
    if (!qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE"))
        qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.screens.test");
    QVERIFY(Keychain::isTestService());
    QVERIFY(Keychain::set(password(), KeychainAccount::repositoryPassword));
}

inline RunResult restic(const Place& place, const QStringList& args) {
    return waitFor(Restic::run(place, args, password()), kLimit)
        .value_or(RunResult{-1000, {}, QStringLiteral("stuck")});
}

// A folder place over a new repository at `path`.
inline Place makeRepository(const QString& path) {
    Place place = Place::make(PlaceKind::folder);
    place.path = path;
    const RunResult init = restic(place, {QStringLiteral("init")});
    if (init.code != 0) qWarning("restic init: %s", qPrintable(init.err));
    return place;
}

inline bool backUp(const Place& place, const QStringList& folders) {
    const RunResult backup = restic(place, QStringList{QStringLiteral("backup")} + folders);
    if (backup.code != 0) qWarning("restic backup: %s", qPrintable(backup.err));
    return backup.code == 0;
}

inline void usePlaces(const QList<Place>& places) {
    Settings s = Engine::shared().settings();
    s.places = places;
    Engine::shared().setSettings(s);
}

// Runs the event loop until `done` holds; false when it still does not after the limit.
inline bool spinUntil(const std::function<bool()>& done, int limitMs = kLimit) {
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// Draws `make()`'s screen on the aurora, light and dark, as "<name>-light.png" and "<name>-dark.png"
// in `folder`; the pictures stay for people to look at.
inline void render(const QString& folder, const QString& name, const std::function<QWidget*()>& make,
                   QSize size = {860, 620}, const std::function<void(QWidget*)>& prepare = {}) {
    QVERIFY(QDir().mkpath(folder));
    for (const char* theme : {"light", "dark"}) {
        GlassLook::shared().setTheme(QString::fromLatin1(theme));
        AuroraBackground aurora;
        auto* layout = new QVBoxLayout(&aurora);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* screen = make();
        layout->addWidget(screen);
        aurora.resize(size);
        aurora.show();
        QVERIFY(QTest::qWaitForWindowExposed(&aurora));
        if (prepare) prepare(screen);
        QCoreApplication::processEvents();
        const QImage image = aurora.grab().toImage();
        QVERIFY(!image.isNull());
        const QString path = folder + QStringLiteral("/%1-%2.png").arg(name, QString::fromLatin1(theme));
        QVERIFY2(image.save(path), qPrintable(path));
    }
    GlassLook::shared().setTheme(QStringLiteral("system"));
}

} // namespace ScreenFixture
