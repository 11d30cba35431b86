#include "kit/hub/VeltaHub.h"
#include "kit/menushell/MenuStripTray.h"
#include "tests/DisplayRun.h"
#include "tests/kit/KitFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

// The strip's items in a real tray (StatusNotifierItem) against a stand-in watcher on the tests' private
// bus, on a virtual X display.
class TestMenuStripDisplay : public QObject {
    Q_OBJECT

    QProcess m_watcher;

    // The watcher's next line, within the wait.
    QByteArray next() {
        if (!m_watcher.canReadLine() && !QTest::qWaitFor([&] { return m_watcher.canReadLine(); }, 20'000))
            return {};
        return m_watcher.readLine().trimmed();
    }
    // The services of the next `n` lines starting with `word`, in the order they came.
    QStringList expect(const QByteArray& word, int n) {
        QStringList services;
        for (int i = 0; i < n; ++i) {
            const QByteArray line = next();
            if (!line.startsWith(word + ' ')) return services << QString::fromUtf8("unexpected: " + line);
            services.append(QString::fromUtf8(line.mid(word.size() + 1)));
        }
        return services;
    }

private slots:
    void itemsInTheTray() {
        if (!isChildRun()) {
            if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
            return runInChildOnDisplay(QProcessEnvironment::systemEnvironment());
        }
        KitFixture kit(QStringLiteral("TestMenuStripDisplay"));
        const QString root = kit.folder() + "/hub";
        LMHub::setRoot(root);
        const QString sys = kit.folder() + "/sys";
        QVERIFY(QDir().mkpath(sys + "/proc"));
        QFile meminfo(sys + "/proc/meminfo");
        QVERIFY(meminfo.open(QIODevice::WriteOnly));
        meminfo.write("MemTotal: 1000 kB\nMemAvailable: 250 kB\n");
        meminfo.close();
        QStringList bundles;
        for (int n = 1; n <= 2; ++n) {
            LMMenuBarIconRecord r;
            r.bundle = QStringLiteral("app.test.m%1").arg(n);
            r.name = QStringLiteral("Модуль %1").arg(n);
            r.symbol = "lock.shield";
            r.dot = "green";
            r.pid = qint32(QCoreApplication::applicationPid());
            QVERIFY(!LMMenuBar::registerRecord(r, root, false));
            bundles.append(r.bundle);
        }
        QVERIFY(!LMMenuBar::saveHidden(bundles, root));
        LMMenuBarSettings settings;
        settings.sensors = QStringList{"mem"};
        QVERIFY(!LMMenuBar::save(settings, root, false));

        m_watcher.start(QStringLiteral(TRAY_WATCHER));
        QVERIFY(m_watcher.waitForReadyRead(20'000));
        QCOMPARE(m_watcher.readLine().trimmed(), QByteArray("ready"));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());

        LMMenuStrip strip;
        strip.sampler().setRoot(sys);
        strip.reload();
        // Two module slots and the memory cell, registered in the order they were made.
        const QStringList first = expect("registered", 3);
        QCOMPARE(first.size(), 3);
        QVERIFY2(!first.join(' ').contains("unexpected"), qPrintable(first.join(' ')));

        // A tray host activating the right-hand slot, from a connection of its own.
        QDBusConnection host =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
        QVERIFY(host.isConnected());
        QDBusMessage activate = QDBusMessage::createMethodCall(
            first[1], QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
            QStringLiteral("Activate"));
        activate << 10 << 10;
        QVERIFY(host.send(activate));
        QVERIFY(QTest::qWaitFor([&] { return strip.openMenu() != nullptr; }, 20'000));
        QVERIFY2(strip.openMenu()->actions().value(0)->text().startsWith("🟢 Модуль 1 — "),
                 qPrintable(strip.openMenu()->actions().value(0)->text()));
        strip.openMenu()->close();

        // One module left: its group is made anew; the sensors off: the cell goes.
        QVERIFY(!LMMenuBar::saveHidden({bundles[0]}, root));
        strip.reload();
        QStringList gone = expect("gone", 2);
        gone.sort();
        QStringList firstTwo = first.mid(0, 2);
        firstTwo.sort();
        QCOMPARE(gone, firstTwo);
        QCOMPARE(expect("registered", 1).size(), 1);
        settings.sensors = QStringList{};
        QVERIFY(!LMMenuBar::save(settings, root, false));
        strip.reload();
        QCOMPARE(expect("gone", 1), QStringList{first[2]});
        m_watcher.kill();
        m_watcher.waitForFinished();
    }
};

int main(int argc, char** argv) {
    return runTestsOnDisplay<TestMenuStripDisplay>(argc, argv);
}

#include "TestMenuStripDisplay.moc"
