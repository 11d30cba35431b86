/*
 * Tests the permission checks and the local-network probe in one program, a test class for each.
 * Where a desktop service is asked, a test starts a StandIns process on the session bus, runs the
 * check or the probe against it and compares the state; without a bus it is skipped. File and
 * device permissions are tried on temporary folders, in an unprivileged run, since root would pass
 * them all. The probe's class puts a fake clock in place of the shared one and moves it by hand,
 * while waiting for processes and events takes real time. Settings of the whole process are set
 * anew in init() or put back by the test that changed them.
 */
#include "kit/access/Access.h"
#include "platform/Clock.h"
#include "tests/SelfRun.h"
#include "tests/kit/access/AccessServices.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

// Runs the event loop until `done` holds or ten seconds pass.
template <typename F> bool waitUntil(F done) {
    // This is real time: it runs on while the fake clock stands still, so waiting here does not
    // bring a probe nearer to its deadline.
    return QTest::qWaitFor(done, 10'000);
}

// Makes an empty file with exactly this mode. The mode is set by chmod afterwards, because the one
// given at creation would be cut down by the process's umask. False when either step fails.
bool touch(const QString& path, mode_t mode) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

} // namespace

// The checks of each kind against stand-ins of the desktop's services.
class TestAccessChecks : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row. It undoes what tests below change: one clears the desktop file
    // name, another points automation at a service nobody owns.
    void init() {
        QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.os"));
        LMAccess::setAutomationTarget(QStringLiteral("org.freedesktop.FileManager1"));
    }

    void kindsAndAddresses() {
        // A new kind has to be counted here too; the loop below then checks that its raw name
        // leads back to it.
        QCOMPARE(LMAccess::allKinds().size(), 8);
        QCOMPARE(LMAccess::raw(LMAccessKind::localNetwork), QStringLiteral("localNetwork"));
        QCOMPARE(LMAccess::symbol(LMAccessKind::screen), QStringLiteral("rectangle.dashed.badge.record"));
        for (const LMAccessKind kind : LMAccess::allKinds())
            QCOMPARE(LMAccess::kindFrom(LMAccess::raw(kind)), kind);
        QCOMPARE(LMAccess::stateFrom(QStringLiteral("notDetermined")), LMAccessState::notDetermined);
        // Names are matched by case: "Granted" is no state, so the answer is empty and not a near
        // match.
        QCOMPARE(LMAccess::stateFrom(QStringLiteral("Granted")), std::nullopt);
        QCOMPARE(LMAccess::settingsURL(LMAccessKind::notifications),
                 QStringLiteral("x-apple.systempreferences:com.apple.Notifications-Settings.extension"));
        QCOMPARE(
            LMAccess::settingsURL(LMAccessKind::notifications, QStringLiteral("app.delmar.os")),
            QStringLiteral(
                "x-apple.systempreferences:com.apple.Notifications-Settings.extension?id=app.delmar.os"));
        // An id that may not stand in an address opens the pane itself.
        QCOMPARE(LMAccess::settingsURL(LMAccessKind::notifications, QStringLiteral("a&b=c")),
                 LMAccess::settingsURL(LMAccessKind::notifications));
        // The app's id is given here as well, yet the address comes out without it, unlike the one
        // for notifications.
        QCOMPARE(LMAccess::settingsURL(LMAccessKind::camera, QStringLiteral("app.delmar.os")),
                 QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"));
        QVERIFY(!LMAccess::hasSystemPrompt(LMAccessKind::fullDisk));
        QVERIFY(LMAccess::hasSystemPrompt(LMAccessKind::camera));
    }

    void notifications_data() {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<bool>("app");
        QTest::addColumn<LMAccessState>("expected");
        QTest::newRow("answering") << QStringList{"notifications=answer"} << true << LMAccessState::granted;
        QTest::newRow("slow") << QStringList{"notifications=slow"} << true << LMAccessState::unknown;
        QTest::newRow("absent") << QStringList{} << true << LMAccessState::unknown;
        QTest::newRow("not an app") << QStringList{"notifications=answer"} << false << LMAccessState::unknown;
    }
    void notifications() {
        if (!hasSessionBus()) QSKIP("no session bus");
        QFETCH(QStringList, services);
        QFETCH(bool, app);
        QFETCH(LMAccessState, expected);
        // Started even for an empty list, so the row without a service takes the same path as the
        // others. The process ends with this object, and the names it owned go with it.
        StandIns standIns(services);
        QVERIFY(standIns.ready());
        // The service answers in this row, so the unknown state can come only from the missing
        // desktop file name.
        if (!app) QGuiApplication::setDesktopFileName(QString());
        QCOMPARE(LMAccess::check(LMAccessKind::notifications), expected);
    }

    void accessibilityAndAutomation_data() {
        QTest::addColumn<QStringList>("services");
        QTest::addColumn<LMAccessKind>("kind");
        QTest::addColumn<LMAccessState>("expected");
        QTest::newRow("AT-SPI on") << QStringList{"a11y=on"} << LMAccessKind::accessibility
                                   << LMAccessState::granted;
        QTest::newRow("AT-SPI off") << QStringList{"a11y=off"} << LMAccessKind::accessibility
                                    << LMAccessState::notDetermined;
        // A missing service means different things by kind: without AT-SPI accessibility is
        // notDetermined, while automation without its target is unknown.
        QTest::newRow("no AT-SPI") << QStringList{} << LMAccessKind::accessibility
                                   << LMAccessState::notDetermined;
        QTest::newRow("file manager")
            << QStringList{"filemanager"} << LMAccessKind::automation << LMAccessState::granted;
        QTest::newRow("no file manager")
            << QStringList{} << LMAccessKind::automation << LMAccessState::unknown;
        QTest::newRow("local network")
            << QStringList{"avahi=items"} << LMAccessKind::localNetwork << LMAccessState::unknown;
    }
    void accessibilityAndAutomation() {
        if (!hasSessionBus()) QSKIP("no session bus");
        QFETCH(QStringList, services);
        QFETCH(LMAccessKind, kind);
        QFETCH(LMAccessState, expected);
        StandIns standIns(services);
        QVERIFY(standIns.ready());
        QCOMPARE(LMAccess::check(kind), expected);
    }

    void automationTargetIsTheSetting() {
        if (!hasSessionBus()) QSKIP("no session bus");
        StandIns standIns({QStringLiteral("filemanager")});
        QVERIFY(standIns.ready());
        // The file manager is running, so a check that asked for it by a fixed name would answer
        // granted here.
        LMAccess::setAutomationTarget(QStringLiteral("org.example.Nobody"));
        QCOMPARE(LMAccess::check(LMAccessKind::automation), LMAccessState::unknown);
    }

    // A layout is a list of words split at spaces. "Desktop/" is an open folder, "Documents" a
    // plain file, "Desktop/000" a folder with no permissions, and "user-dirs" writes the file that
    // names the folders. So "Work/000 user-dirs" closes Work and names it as the documents folder,
    // which gives false, while "Private/000" is closed but named nowhere and gives true.
    void fullDisk_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain home") << "" << true;
        QTest::newRow("all three folders") << "Desktop/ Documents/ Downloads/" << true;
        QTest::newRow("a file named Documents") << "Documents" << true;
        QTest::newRow("closed Desktop") << "Desktop/000" << false;
        QTest::newRow("closed folder named in user-dirs") << "Work/000 user-dirs" << false;
        QTest::newRow("closed folder nobody names") << "Private/000" << true;
    }
    void fullDisk() {
        // Root lists every folder: the unprivileged child is the run that counts.
        if (!runUnprivileged() || ::geteuid() == 0) return;
        QFETCH(QString, layout);
        QFETCH(bool, expected);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // Keeps the real user's folder settings out of the answer: the configuration looked up is
        // the one in the temporary home, and most rows have none there.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        QList<QString> closed;
        for (const QString& entry : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (entry == QLatin1String("user-dirs")) {
                QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config"))));
                QFile dirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
                QVERIFY(dirs.open(QIODevice::WriteOnly));
                // `$HOME` is written as it stands. For the row to give false, it has to be
                // resolved to the temporary home that is passed to fullDiskAccess(), where Work is
                // the closed folder.
                dirs.write("# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Work\"\n");
                continue;
            }
            const QString name = entry.section(QLatin1Char('/'), 0, 0);
            const QString path = home.filePath(name);
            if (!entry.contains(QLatin1Char('/'))) {
                QVERIFY(touch(path, 0600));
                continue;
            }
            QVERIFY(QDir().mkpath(path));
            if (entry.endsWith(QLatin1String("000"))) {
                QVERIFY(::chmod(QFile::encodeName(path).constData(), 0) == 0);
                // Remembered so that the folder can be opened again before the temporary home is
                // removed.
                closed << path;
            }
        }
        // The answer is kept and compared last. QCOMPARE leaves the function when it fails, and
        // the folders would then stay closed.
        const bool answer = LMAgent::fullDiskAccess(home.path());
        for (const QString& path : closed)
            ::chmod(QFile::encodeName(path).constData(), 0700);
        QCOMPARE(answer, expected);
    }

    // A device is a path and an octal mode. In ALSA's names a final "c" is a capture device and a
    // final "p" playback, so the first row has sound but no microphone. One usable device out of
    // two is enough for granted.
    void captureDevices_data() {
        QTest::addColumn<QStringList>("devices");
        QTest::addColumn<LMAccessKind>("kind");
        QTest::addColumn<LMAccessState>("expected");
        QTest::newRow("no microphone") << QStringList{"snd/pcmC0D0p:600", "snd/controlC0:600"}
                                       << LMAccessKind::microphone << LMAccessState::unknown;
        QTest::newRow("microphone allowed") << QStringList{"snd/pcmC0D0c:000", "snd/pcmC1D0c:600"}
                                            << LMAccessKind::microphone << LMAccessState::granted;
        QTest::newRow("microphone refused")
            << QStringList{"snd/pcmC0D0c:000"} << LMAccessKind::microphone << LMAccessState::denied;
        QTest::newRow("no camera") << QStringList{"snd/pcmC0D0c:600"} << LMAccessKind::camera
                                   << LMAccessState::unknown;
        QTest::newRow("camera allowed")
            << QStringList{"video0:600"} << LMAccessKind::camera << LMAccessState::granted;
        // Neither device can be opened for both reading and writing: video0 has no permissions and
        // video1 can only be read. Reading alone is thus not enough for granted.
        QTest::newRow("camera refused")
            << QStringList{"video0:000", "video1:400"} << LMAccessKind::camera << LMAccessState::denied;
    }
    void captureDevices() {
        if (!runUnprivileged() || ::geteuid() == 0) return;
        QFETCH(QStringList, devices);
        QFETCH(LMAccessKind, kind);
        QFETCH(LMAccessState, expected);
        QTemporaryDir dev;
        QVERIFY(dev.isValid());
        // touch() makes no folders, so "snd" has to exist before the sound devices are placed in
        // it.
        QVERIFY(QDir().mkpath(dev.filePath(QStringLiteral("snd"))));
        // "snd/pcmC1D0c:600" gives the path before the colon and the mode after it. Base 8
        // matters: 600 has to become 0600, which is 384, not six hundred.
        for (const QString& d : devices)
            QVERIFY(touch(dev.filePath(d.section(QLatin1Char(':'), 0, 0)),
                          d.section(QLatin1Char(':'), 1).toUInt(nullptr, 8)));
        LMAccess::setDeviceFolder(dev.path());
        const LMAccessState state = LMAccess::check(kind);
        // The device folder is shared by the whole process, so it goes back to /dev before the
        // comparison, which may leave the function.
        LMAccess::setDeviceFolder(QStringLiteral("/dev"));
        QCOMPARE(state, expected);
    }

    // Goes from no display to a broken address, a working X server and then two signs of Wayland.
    // The three variables are saved first, since the test rewrites them for the whole process.
    void screen() {
        const QByteArray display = qgetenv("DISPLAY");
        const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
        const QByteArray session = qgetenv("XDG_SESSION_TYPE");
        qunsetenv("WAYLAND_DISPLAY");
        qunsetenv("XDG_SESSION_TYPE");
        qunsetenv("DISPLAY");
        QCOMPARE(LMAccess::check(LMAccessKind::screen), LMAccessState::notDetermined);
        // An address without a number: the variable is set, but there is no server to connect to,
        // so being set must not be enough.
        qputenv("DISPLAY", ":");
        QCOMPARE(LMAccess::check(LMAccessKind::screen), LMAccessState::notDetermined);

        QProcess xvfb;
        // With -displayfd the server picks a free display itself and writes its number to the
        // given descriptor, here standard output. That avoids a clash with a display already in
        // use, and the line also shows that the server is up.
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY2(xvfb.waitForStarted(), "Xvfb is not installed");
        QVERIFY(waitUntil([&] { return xvfb.canReadLine(); }));
        const QByteArray number = xvfb.readLine().trimmed();
        // A line "99" becomes the address ":99".
        qputenv("DISPLAY", ":" + number);
        QCOMPARE(LMAccess::check(LMAccessKind::screen), LMAccessState::granted);
        // A Wayland session does not let one program see the others' windows.
        qputenv("WAYLAND_DISPLAY", "wayland-0");
        QCOMPARE(LMAccess::check(LMAccessKind::screen), LMAccessState::notDetermined);
        qunsetenv("WAYLAND_DISPLAY");
        // The session type alone has to be enough. The X server still runs and DISPLAY still
        // points to it, so nothing but this variable can change the answer from granted.
        qputenv("XDG_SESSION_TYPE", "wayland");
        QCOMPARE(LMAccess::check(LMAccessKind::screen), LMAccessState::notDetermined);
        xvfb.terminate();
        xvfb.waitForFinished();

        qputenv("DISPLAY", display);
        qputenv("WAYLAND_DISPLAY", wayland);
        qputenv("XDG_SESSION_TYPE", session);
    }

    void requestDeliversLaterOnTheMainThread_data() {
        QTest::addColumn<LMAccessKind>("kind");
        QTest::newRow("fullDisk") << LMAccessKind::fullDisk;
        QTest::newRow("notifications") << LMAccessKind::notifications;
        QTest::newRow("camera") << LMAccessKind::camera;
    }
    // The callback must come after request() has returned, once, and on the application's thread.
    // `inside` is true during the call and would show a callback made too early. The lambda holds
    // references to locals, so the test waits for it before it ends.
    void requestDeliversLaterOnTheMainThread() {
        QFETCH(LMAccessKind, kind);
        bool inside = true;
        int calls = 0;
        std::optional<LMAccessState> got;
        QThread* thread = nullptr;
        LMAccess::request(kind, [&](LMAccessState s) {
            ++calls;
            got = s;
            thread = QThread::currentThread();
            QVERIFY(!inside);
        });
        inside = false;
        QCOMPARE(calls, 0);
        QVERIFY(waitUntil([&] { return calls > 0; }));
        // Leaves time for a second delivery, which the count below would show.
        QTest::qWait(20);
        QCOMPARE(calls, 1);
        QCOMPARE(thread, QCoreApplication::instance()->thread());
        // Asking gives the same state as checking, for kinds that differ in how they are asked.
        QCOMPARE(*got, LMAccess::check(kind));
    }

    void openStartsTheMatchingPanel() {
        QStringList launched;
        // A copy of the hooks, put back before the comparisons. The lines below replace two of
        // them in the shared object, so no program is started and the real clipboard is left
        // alone.
        LMAccessDesktop saved = LMAccess::desktop();
        QString copied;
        LMAccess::desktop().launch = [&](const QString& program, const QStringList& args) {
            // Keeps the program's bare name, because its folder is temporary and differs from run
            // to run.
            launched << (QFileInfo(program).fileName() + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
            return true;
        };
        LMAccess::desktop().copyText = [&](const QString& text) { copied = text; };
        QTemporaryDir bin;
        // An empty file marked executable is enough: it has to be found in PATH, not run.
        QVERIFY(touch(bin.filePath(QStringLiteral("gnome-control-center")), 0755));
        const QByteArray path = qgetenv("PATH");
        // PATH holds this one folder, so the choice of panel does not depend on what the machine
        // has installed.
        qputenv("PATH", QFile::encodeName(bin.path()));
        LMAccess::open(LMAccessKind::camera);
        LMAccess::openFullDisk(QStringLiteral("/opt/delmar/os"));
        LMAccess::openScreen(LMAccessKind::notifications);
        qputenv("PATH", QByteArray());
        LMAccess::open(LMAccessKind::microphone); // not installed: nothing
        qputenv("PATH", path);
        LMAccess::desktop() = saved;
        // Three launches for four calls: the one for the microphone finds no program. Full disk
        // access opens the applications panel and also leaves the program's path on the clipboard.
        QCOMPARE(launched, (QStringList{"gnome-control-center camera", "gnome-control-center applications",
                                        "gnome-control-center notifications"}));
        QCOMPARE(copied, QStringLiteral("/opt/delmar/os"));
    }
};

// The local-network probe against a stand-in of Avahi, on the shared clock.
class TestLocalNetworkProbe : public QObject {
    Q_OBJECT

    FakeClock m_clock;

private slots:
    // The clock has to be in place before a probe starts, as its deadline is measured on it. An
    // invalid QVariant removes the property, so a service type declared by one test does not reach
    // the next.
    void init() {
        Clock::setShared(&m_clock);
        LMLocalNetworkProbe::setBusAddress(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        qApp->setProperty("NSBonjourServices", QVariant());
    }
    void cleanup() { Clock::setShared(nullptr); }

    // Both orders have to work: in the second row the signal is sent while the creating call is
    // still being handled, so the probe cannot yet know the browser's path from the reply.
    void grantedOnce_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("found after the browser is made") << "items";
        QTest::newRow("found before its creation is answered") << "early";
    }
    void grantedOnce() {
        if (!hasSessionBus()) QSKIP("no session bus");
        QFETCH(QString, mode);
        StandIns avahi({QStringLiteral("avahi=") + mode});
        QVERIFY(avahi.ready());
        QList<LMAccessState> got;
        LMLocalNetworkProbe::run(25.0, [&](LMAccessState s) { got << s; });
        QVERIFY(waitUntil([&] { return !got.isEmpty(); }));
        m_clock.advance(30);
        QTest::qWait(300);
        QCOMPARE(got, QList<LMAccessState>{LMAccessState::granted});
        // The probe has to release its browser once it is done. The output is gathered over time,
        // so the earlier browse line can still be checked afterwards.
        QVERIFY(waitUntil([&] { return avahi.output().contains("free"); }));
        QVERIFY(avahi.output().contains("browse _lm-velta._tcp"));
    }

    void timesOutOnTheClock() {
        if (!hasSessionBus()) QSKIP("no session bus");
        StandIns avahi({QStringLiteral("avahi=silent")});
        QVERIFY(avahi.ready());
        qApp->setProperty("NSBonjourServices", QStringList{QStringLiteral("_arkel._tcp")});
        QList<LMAccessState> got;
        LMLocalNetworkProbe::run(25.0, [&](LMAccessState s) { got << s; });
        // Moves the clock only once the browser has been asked for. The timeout is then due to a
        // search that found nothing, not to one that had not begun.
        QVERIFY(waitUntil([&] { return avahi.output().contains("browse _arkel._tcp"); }));
        // Stops one millisecond short of the limit: 24,999 and then 1 make 25,000, which is the
        // 25.0 seconds given to run(). The short wait lets a timer that fired too early show
        // itself.
        m_clock.advance(std::chrono::milliseconds(24'999));
        QTest::qWait(100);
        QVERIFY(got.isEmpty());
        m_clock.advance(std::chrono::milliseconds(1));
        QVERIFY(waitUntil([&] { return !got.isEmpty(); }));
        QCOMPARE(got, QList<LMAccessState>{LMAccessState::unknown});
    }

    // With no Avahi on the bus the probe does not answer at once: nothing may arrive in the first
    // 200 ms, and unknown follows when the clock reaches the limit.
    void noAvahiIsUnknown() {
        if (!hasSessionBus()) QSKIP("no session bus");
        QList<LMAccessState> got;
        LMLocalNetworkProbe::run(25.0, [&](LMAccessState s) { got << s; });
        QTest::qWait(200);
        QVERIFY(got.isEmpty());
        m_clock.advance(25);
        QVERIFY(waitUntil([&] { return !got.isEmpty(); }));
        QCOMPARE(got, QList<LMAccessState>{LMAccessState::unknown});
    }

    // A missing, empty or unusable declaration falls back to the default type. Of several declared
    // types the first is used, and a list of variants works as well as a list of strings.
    void serviceType_data() {
        QTest::addColumn<QVariant>("declared");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QVariant() << "_lm-velta._tcp";
        QTest::newRow("empty list") << QVariant(QStringList{}) << "_lm-velta._tcp";
        QTest::newRow("not a list") << QVariant(7) << "_lm-velta._tcp";
        QTest::newRow("list") << QVariant(QStringList{"_a._tcp", "_b._tcp"}) << "_a._tcp";
        QTest::newRow("variant list") << QVariant(QVariantList{QStringLiteral("_c._udp")}) << "_c._udp";
    }
    void serviceType() {
        QFETCH(QVariant, declared);
        QFETCH(QString, expected);
        qApp->setProperty("NSBonjourServices", declared);
        QCOMPARE(LMLocalNetworkProbe::serviceType(), expected);
    }

    // Four threads try to claim one LMOnce and exactly one may win. A race shows itself only now
    // and then, so it is run 200 times with fresh objects.
    void racingFinishesClaimOnce() {
        for (int round = 0; round < 200; ++round) {
            LMOnce once;
            std::atomic<int> winners{0};
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (int i = 0; i < 4; ++i)
                threads.emplace_back([&] {
                    // Spins until all threads have been made, so that they claim at nearly the
                    // same moment and not one after another as they start.
                    while (!go) {
                    }
                    if (once.claim()) ++winners;
                });
            go = true;
            // Joined before the count is read, and before the locals that the threads use by
            // reference go out of scope.
            for (std::thread& t : threads)
                t.join();
            QCOMPARE(winners.load(), 1);
        }
    }
};

// Written by hand because two test classes run in one program. The results are joined with a
// bitwise or, so a failure in either gives a status other than zero.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    int status = 0;
    {
        TestAccessChecks checks;
        status |= QTest::qExec(&checks, argc, argv);
    }
    // A child run is meant for the tests that ask for an unprivileged process, and those are all
    // in the first class.
    if (!isChildRun()) {
        TestLocalNetworkProbe probe;
        status |= QTest::qExec(&probe, argc, argv);
    }
    return status;
}

#include "TestAccessChecks.moc"
