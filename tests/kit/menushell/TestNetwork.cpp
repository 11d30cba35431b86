#include "kit/menushell/Offline.h"
#include "tests/kit/menushell/Settle.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

// The network monitor against a stand-in NetworkManager on a private bus that stands for the system bus.
class TestNetwork : public QObject {
    Q_OBJECT

    QProcess m_bus;
    QProcess m_manager;

    bool say(const QByteArray& line) { return m_manager.write(line + '\n') == line.size() + 1; }

private slots:
    void initTestCase() {
        m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!m_bus.waitForStarted()) QSKIP("no dbus-daemon");
        QVERIFY(m_bus.waitForReadyRead(30'000));
        const QByteArray address = m_bus.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        // Before anything touches the system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        // Disconnected from the start: the app still begins online.
        m_manager.start(QStringLiteral(NETWORK_MANAGER_STAND_IN), {"20"});
        QVERIFY(m_manager.waitForReadyRead(30'000));
        QCOMPARE(m_manager.readLine().trimmed(), QByteArray("ready"));
    }
    void cleanupTestCase() {
        m_manager.closeWriteChannel();
        m_manager.waitForFinished(10'000);
        m_bus.terminate();
        m_bus.waitForFinished(10'000);
    }

    // Online until the first answer, which then arrives as one change.
    void onlineBeforeTheFirstAnswer() {
        LMNetwork& network = LMNetwork::shared();
        QVERIFY(network.online());
        QSignalSpy changes(&network, &LMNetwork::onlineChanged);
        QVERIFY(settle([&] { return !network.online(); }));
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
    }

    // Each real change once; an update equal to the last publishes nothing.
    void changesOnly() {
        LMNetwork& network = LMNetwork::shared();
        QSignalSpy changes(&network, &LMNetwork::onlineChanged);
        QVERIFY(say("state 70"));
        QVERIFY(say("state 70"));
        QVERIFY(say("state 70"));
        QVERIFY(say("state 20"));
        QVERIFY(settle([&] { return changes.count() >= 2; }));
        // The last word was offline, and it came after exactly one change to online.
        QVERIFY(settle([&] { return !network.online(); }));
        QCOMPARE(changes.count(), 2);
        QCOMPARE(changes.at(0).at(0).toBool(), true);
        QCOMPARE(changes.at(1).at(0).toBool(), false);
        QVERIFY(say("state 20"));
        QVERIFY(say("state 70"));
        QVERIFY(settle([&] { return network.online(); }));
        QCOMPARE(changes.count(), 3);
    }
};

QTEST_GUILESS_MAIN(TestNetwork)
#include "TestNetwork.moc"
