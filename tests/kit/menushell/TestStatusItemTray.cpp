/*
 * Puts a real status item into a tray and works it from outside, the way a desktop does. The test
 * first restarts itself in a child process on a display, where a watcher process plays the tray
 * and reports over its output. The item's registration line gives the bus name, and calls to that
 * name must reach the panel and the quick menu. So the watcher has to be ready before the item is
 * made.
 */
#include "kit/hub/VeltaHub.h"
#include "kit/menubar/MenuPanel.h"
#include "kit/menushell/StatusItem.h"
#include "tests/DisplayRun.h"
#include "tests/kit/KitFixture.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMenu>
#include <QProcess>
#include <QTest>

// The status item in a real tray (StatusNotifierItem) against a stand-in watcher on the tests' private
// bus, on a virtual X display.
class TestStatusItemTray : public QObject {
    Q_OBJECT

private slots:
    void activateAndContext() {
        if (!isChildRun()) {
            if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
            return runInChildOnDisplay(QProcessEnvironment::systemEnvironment());
        }
        KitFixture kit(QStringLiteral("TestStatusItemTray"));
        LMHub::setRoot(kit.folder() + "/hub");
        QProcess watcher;
        watcher.start(QStringLiteral(TRAY_WATCHER));
        QVERIFY(watcher.waitForReadyRead(20'000));
        QCOMPARE(watcher.readLine().trimmed(), QByteArray("ready"));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());

        LMStatusItem item("lock.shield", LMStatusItem::Dot::green, std::nullopt, QStringLiteral("82%"));
        int built = 0;
        int quick = 0;
        item.setMenuModel([&] {
            ++built;
            return LMMenuModel{};
        });
        LMMenuPanel* panel = item.panel();
        // Both builders raise the same counter, so the later count of 1 shows that a single
        // opening ran just one of them.
        item.setMenuModel([&] {
            ++built;
            return LMMenuModel{};
        });
        QCOMPARE(item.panel(), panel);
        item.setQuickMenu([&] {
            ++quick;
            auto* menu = new QMenu;
            menu->addAction(QStringLiteral("Quit"));
            return menu;
        });
        QVERIFY(QTest::qWaitFor([&] { return watcher.canReadLine(); }, 20'000));
        const QByteArray registered = watcher.readLine().trimmed();
        QVERIFY2(registered.startsWith("registered "), registered.constData());
        QVERIFY(!item.isHidden());
        // "registered " is 11 characters long, so what follows it is the bus name to call.
        const QString service = QString::fromUtf8(registered.mid(11));

        // What a tray host does on a click and on a right click: from a connection of its own, without
        // waiting, as the item answers on this thread.
        QDBusConnection host =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("host"));
        QVERIFY(host.isConnected());
        const auto call = [&](const QString& method) {
            QDBusMessage m =
                QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                               QStringLiteral("org.kde.StatusNotifierItem"), method);
            // Activate and ContextMenu each take a screen position, x and y.
            m << 10 << 10;
            // The result says only that the message was queued, so the effects are waited for
            // below.
            return host.send(m);
        };
        QVERIFY(call(QStringLiteral("Activate")));
        QVERIFY(QTest::qWaitFor([&] { return panel->isOpen(); }, 20'000));
        QCOMPARE(built, 1);
        QVERIFY(call(QStringLiteral("ContextMenu")));
        QVERIFY(QTest::qWaitFor([&] { return quick == 1; }, 20'000));
        QVERIFY(!panel->isOpen());
        watcher.kill();
        watcher.waitForFinished();
    }
};

int main(int argc, char** argv) {
    return runTestsOnDisplay<TestStatusItemTray>(argc, argv);
}

#include "TestStatusItemTray.moc"
