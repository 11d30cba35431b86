/*
 * Drives the tray item in two ways. One test runs it in a child process against a separate watcher
 * program and follows its registration and departure through the lines that program prints. The
 * other needs no watcher and checks that a click and a new icon reach their callbacks.
 */
#include "kit/menubar/BarIconImage.h"
#include "kit/menubar/TrayItem.h"
#include "tests/DisplayRun.h"

#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

// The real tray item (StatusNotifierItem) against a stand-in watcher on the tests' private bus, on a
// virtual X display: it registers when shown and leaves the bus when hidden.
class TestTrayItem : public QObject {
    Q_OBJECT

private slots:
    void registersAndHides() {
        // The outer process only starts the child and returns; everything below runs in the child.
        if (!isChildRun()) {
            if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
            return runInChildOnDisplay(QProcessEnvironment::systemEnvironment());
        }
        QProcess watcher;
        watcher.start(QStringLiteral(TRAY_WATCHER));
        // The watcher prints this line once it owns its bus name. Making the item earlier could
        // find no tray to register with.
        QVERIFY(watcher.waitForReadyRead(20'000));
        QCOMPARE(watcher.readLine().trimmed(), QByteArray("ready"));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());

        LMTrayItem item;
        QImage glyph(16, 16, QImage::Format_ARGB32_Premultiplied);
        glyph.fill(Qt::white);
        item.setIcon(LMBarIconStyle::image(glyph, {16, 16}, QColor(Qt::green)), {21, 16});
        item.setToolTip(QStringLiteral("Wardel — working"));
        QCOMPARE(item.rect(), QRect());
        item.setVisible(true);
        // qWaitFor keeps the event loop turning, which the item's own D-Bus traffic needs as much
        // as the watcher's output does. A blocking read would stall the item.
        QVERIFY(QTest::qWaitFor([&] { return watcher.canReadLine(); }, 20'000));
        const QByteArray registered = watcher.readLine().trimmed();
        QVERIFY2(registered.startsWith("registered "), registered.constData());
        item.setVisible(false);
        QVERIFY(!item.isVisible());
        QVERIFY(QTest::qWaitFor([&] { return watcher.canReadLine(); }, 20'000));
        // "registered " is 11 characters long, so mid(11) leaves the service name: the very name
        // that registered has to leave the bus.
        QCOMPARE(watcher.readLine().trimmed(), "gone " + registered.mid(11));
        watcher.kill();
        watcher.waitForFinished();
    }

    void clickOpens() {
        LMTrayItem item;
        int left = 0;
        connect(&item, &LMTrayItem::activated, this, [&](Qt::MouseButton b) { left += b == Qt::LeftButton; });
        item.click();
        QCOMPARE(left, 1);
        int fitted = 0;
        item.iconChanged = [&] { ++fitted; };
        // Even a null icon reports one change, and its size is kept.
        item.setIcon(QIcon(), {32, 32});
        QCOMPARE(fitted, 1);
        QCOMPARE(item.iconSize(), std::optional<QSizeF>(QSizeF(32, 32)));
    }
};

int main(int argc, char** argv) {
    return runTestsOnDisplay<TestTrayItem>(argc, argv);
}

#include "TestTrayItem.moc"
