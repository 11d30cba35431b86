/*
 * Checks how an app bundle is found by its id, started, matched to a running process, ended and
 * restarted. The tests that need bundles build them in temporary folders, so the outcome depends
 * on what each test puts there rather than on installed apps. Process checks use a made-up process
 * tree or real sleeping programs, and the restart test runs on a fake clock.
 */
#include "kit/menushell/MenuStrip.h"
#include "platform/Clock.h"
#include "tests/kit/menushell/StripApps.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestStripLaunch : public QObject {
    Q_OBJECT

private slots:
    void bundleIsFoundByItsOwnId() {
        QTemporaryDir home, system;
        makeApp(home.path(), "A Other", "app.y", "other");
        // Neither home bundle for app.x may be chosen: this one names a program by a path that
        // climbs out of the bundle, the next one names a file that is not there. The search must
        // go on to the second folder.
        makeApp(home.path(), "B Climb", "app.x", "../../../bin/sh", {});
        makeApp(home.path(), "C NoProgram", "app.x", "missing", {});
        const QString good = makeApp(system.path(), "D Good", "app.x", "good");
        const QString first = makeApp(home.path(), "E Home", "app.z", "z");
        makeApp(system.path(), "F System", "app.z", "z");
        const QStringList folders{home.path(), system.path()};
        QCOMPARE(LMStripLaunch::bundlePath("app.x", folders), std::optional<QString>(good));
        // Both folders hold a valid app.z, and the one listed first wins.
        QCOMPARE(LMStripLaunch::bundlePath("app.z", folders), std::optional<QString>(first));
        QCOMPARE(LMStripLaunch::bundlePath("app.none", folders), std::nullopt);
        QCOMPARE(LMStripLaunch::bundlePath("", folders), std::nullopt);
    }

    // A record's `app` path that points at a bundle of another id starts nothing.
    void mismatchedBundleLaunchesNothing() {
        QTemporaryDir home;
        const QString foreign = makeApp(home.path(), "Foreign", "app.other", "run");
        QCOMPARE(LMStripLaunch::bundlePath("app.x", {home.path()}), std::nullopt);
        const LMStripEntry dead{"app.x", "X", "x", "gray", {}, false, foreign};
        // The lookup goes by the entry's id, not its stored path, so the foreign bundle cannot
        // make the menu item enabled.
        const bool launchable = LMStripLaunch::bundlePath(dead.bundle, {home.path()}).has_value();
        const LMStripMenus::Menu menu = LMStripMenus::moduleMenu(dead, "ru", launchable);
        QCOMPARE(menu[2].title, QStringLiteral("Запустить"));
        QVERIFY(!menu[2].enabled);
        QVERIFY(!QFile::exists(foreign + "/Contents/MacOS/run.ran"));
    }

    void launchRunsTheProgram() {
        QTemporaryDir home;
        const QString app = makeApp(home.path(), "Good", "app.x", "good");
        QCOMPARE(LMStripLaunch::launch(app), std::nullopt);
        // The started program leaves the .ran file itself, some time after launch returns, hence
        // the wait. An empty result from launch means success, a value means failure.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app + "/Contents/MacOS/good.ran"), 30000);
        QVERIFY(LMStripLaunch::launch(home.path() + "/Missing.app").has_value());
    }

    void signalsOnlyProcessesOfTheBundle() {
        QTemporaryDir root;
        const QString app = makeApp(root.path(), "Good", "app.x", "good");
        // A small copy of the layout of /proc, where each pid's folder has an exe link to its
        // program. Pid 13 gets no folder, so it stands for a process that is gone.
        const QString proc = root.path() + "/proc";
        QDir().mkpath(proc + "/10");
        QDir().mkpath(proc + "/11");
        QDir().mkpath(proc + "/12");
        QVERIFY(QFile::link(app + "/Contents/MacOS/good", proc + "/10/exe"));
        QVERIFY(QFile::link("/bin/sh", proc + "/11/exe"));
        // A sibling folder whose name starts like the bundle's.
        const QString twin = makeApp(root.path(), "Good.app-twin/X", "app.x", "good");
        // This path begins with the same characters as the bundle's path, so a bare prefix
        // comparison would accept pid 12. The match has to end at a folder boundary.
        QVERIFY(QFile::link(twin + "/Contents/MacOS/good", proc + "/12/exe"));
        QVERIFY(LMStripLaunch::runsFrom(10, app, proc));
        QVERIFY(!LMStripLaunch::runsFrom(11, app, proc));
        QVERIFY(!LMStripLaunch::runsFrom(12, app, proc));
        QVERIFY(!LMStripLaunch::runsFrom(13, app, proc));
        QVERIFY(!LMStripLaunch::runsFrom(0, app, proc));
        QVERIFY(!LMStripLaunch::runsFrom(QCoreApplication::applicationPid(), app));
    }

    void monitors() {
        QTemporaryDir home, system, bin;
        QCOMPARE(LMStripLaunch::monitorApp({home.path(), system.path()}), std::nullopt);
        makeApp(home.path(), "Острел", "app.delmar.ostrel", "missing", {}); // no program: not found
        const QString found = makeApp(system.path(), "Острел", "app.delmar.ostrel", "ostrel");
        QCOMPARE(LMStripLaunch::monitorApp({home.path(), system.path()}), std::optional<QString>(found));

        QCOMPARE(LMStripLaunch::systemMonitor(bin.path()), std::nullopt);
        // The first pass has one file in the folder, the second has both and expects
        // gnome-system-monitor, so the loop also fixes which one is preferred.
        for (const QString name : {"plasma-systemmonitor", "gnome-system-monitor"}) {
            QFile f(bin.path() + "/" + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            f.close();
            QCOMPARE(LMStripLaunch::systemMonitor(bin.path()), std::optional<QString>(f.fileName()));
        }
    }

    // The record's pid belongs to a process outside the bundle: nothing is signalled. A process running
    // the bundle's own program is.
    void terminateSignalsOnlyTheBundlesProcess() {
        QTemporaryDir home;
        const QString app = makeApp(home.path(), "Sleeper", "app.test.sleeper", "sleeper", {});
        // A real binary is copied because a script's process would show its interpreter as the
        // running program, outside the bundle. The copy works only while the target does not
        // exist, which is why the bundle is made without a program.
        QVERIFY(QFile::copy("/bin/sleep", app + "/Contents/MacOS/sleeper"));
        QFile::setPermissions(app + "/Contents/MacOS/sleeper",
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QProcess foreign, own;
        foreign.start("/bin/sleep", {"60"});
        own.start(app + "/Contents/MacOS/sleeper", {"60"});
        QVERIFY(foreign.waitForStarted() && own.waitForStarted());
        QVERIFY(!LMStripLaunch::terminate("app.test.sleeper", foreign.processId(), app));
        // The right process is still left alone when no bundle path is known to check it against.
        QVERIFY(!LMStripLaunch::terminate("app.test.sleeper", own.processId(), std::nullopt));
        QVERIFY(LMStripLaunch::terminate("app.test.sleeper", own.processId(), app));
        QVERIFY(own.waitForFinished(30000));
        QCOMPARE(own.exitStatus(), QProcess::CrashExit); // ended by the signal
        QCOMPARE(foreign.state(), QProcess::Running);
        foreign.kill();
        foreign.waitForFinished();
    }

    void restartWaitsForTheOldProcess_data() {
        QTest::addColumn<int>("goneAtMs"); // -1: never
        QTest::addColumn<int>("launchedAtMs");
        // Even when the old process is gone at once, the launch comes no earlier than 2 s.
        QTest::newRow("gone at once") << 0 << 2000;
        QTest::newRow("gone at 5 s") << 5000 << 5000;
        // A process that never goes away delays the launch to 10 s but does not prevent it.
        QTest::newRow("never gone") << -1 << 10000;
    }
    void restartWaitsForTheOldProcess() {
        QFETCH(int, goneAtMs);
        QFETCH(int, launchedAtMs);
        FakeClock clock;
        Clock::setShared(&clock);
        const QDateTime start = clock.now();
        std::optional<qint64> launchedAt;
        int launches = 0;
        // Without the check for a negative value, -1 would count as already gone, since the
        // elapsed time is at least 0.
        LMStripRestart restart([&] { return goneAtMs >= 0 && start.msecsTo(clock.now()) >= goneAtMs; },
                               [&] {
                                   ++launches;
                                   launchedAt = start.msecsTo(clock.now());
                               });
        // 60 steps of 250 ms make 15 s. The latest launch is due at step 40, so 20 more steps
        // remain in which a second launch would show up in the count.
        for (int i = 0; i < 60; ++i)
            clock.advance(std::chrono::milliseconds(250));
        QCOMPARE(launches, 1);
        QCOMPARE(launchedAt, std::optional<qint64>(launchedAtMs));
        QVERIFY(restart.done());
        Clock::setShared(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestStripLaunch)
#include "TestStripLaunch.moc"
