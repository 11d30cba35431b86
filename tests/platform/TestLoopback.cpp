/*
 * Checks how the sockets listening on a port are sorted into own, foreign or none for an account
 * that connects to 127.0.0.1. The tables are read below a root that setProcRoot() holds for the
 * whole process: two tests point it elsewhere, and cleanup() resets it after each test so that
 * liveTables() reads the kernel's own. owners() is tested on table text passed in directly.
 */
#include "platform/Loopback.h"

#include <QTcpServer>
#include <QTest>

#include <unistd.h>

// Lets the enum travel through a test data column.
Q_DECLARE_METATYPE(Loopback::Listeners)

class TestLoopback : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { Loopback::setProcRoot({}); }

    // The fixture's tables hold account 1000's and 1001's sockets, one port per case.
    void fixtureTables_data() {
        QTest::addColumn<int>("port");
        QTest::addColumn<uint>("uid");
        QTest::addColumn<Loopback::Listeners>("expected");
        using L = Loopback::Listeners;
        // The same socket is judged for two accounts: own for 1000, who holds it, and foreign for
        // 1001.
        QTest::newRow("127.0.0.1, own") << 4747 << 1000u << L::own;
        QTest::newRow("127.0.0.1, another account's") << 4747 << 1001u << L::foreign;
        QTest::newRow("0.0.0.0") << 4748 << 1000u << L::foreign;
        QTest::newRow("::") << 4749 << 1000u << L::foreign;
        QTest::newRow("::ffff:127.0.0.1") << 4750 << 1000u << L::foreign;
        QTest::newRow("::1 takes no IPv4") << 4751 << 1000u << L::none;
        QTest::newRow("a connection is no listener") << 4752 << 1000u << L::own;
        QTest::newRow("127.0.0.2") << 4753 << 1000u << L::none;
        QTest::newRow("own IPv4 beside a foreign ::") << 4754 << 1000u << L::foreign;
        QTest::newRow("port only as a remote end") << 4755 << 1000u << L::none;
        QTest::newRow("own IPv4 beside a foreign ::1") << 4756 << 1000u << L::own;
        QTest::newRow("another port") << 4757 << 1000u << L::none;
    }
    void fixtureTables() {
        QFETCH(int, port);
        QFETCH(uint, uid);
        QFETCH(Loopback::Listeners, expected);
        Loopback::setProcRoot(QStringLiteral(FIXTURES_DIR "/proc-net"));
        QCOMPARE(Loopback::check(static_cast<quint16>(port), uid), expected);
    }

    void unreadableTablesHoldNobody() {
        Loopback::setProcRoot(QStringLiteral("/nonexistent"));
        QCOMPARE(Loopback::check(4747, 1000), Loopback::Listeners::none);
        QVERIFY(!Loopback::ownListener(4747));
    }

    void brokenLinesAreSkipped() {
        const QByteArray table = "header\n"
                                 "0: 0100007F:128B 00000000:0000 0A 0:0 00:0 0 notanumber 0 1\n"
                                 "1: 0100007F 00000000:0000 0A 0:0 00:0 0 1001 0 1\n"
                                 "2: 0100007F:128B 00000000:0000 0A\n"
                                 "3: 0100007F:128B 00000000:0000 0A 0:0 00:0 0 1000 0 1\n";
        QCOMPARE(Loopback::owners(table, 4747, false), QList<uint>{1000});
        // A short IPv6 address column is no address.
        QVERIFY(Loopback::owners("h\n0: 0000:128B 0:0 0A 0:0 00:0 0 1000 0 1\n", 4747, true).isEmpty());
    }

    // The kernel's own tables on this machine: a server of this process is this account's.
    void liveTables() {
        QTcpServer server;
        // Without a port given, the system picks a free one, so it can be read only after
        // listen().
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const quint16 port = server.serverPort();
        QCOMPARE(Loopback::check(port, ::getuid()), Loopback::Listeners::own);
        QVERIFY(Loopback::ownListener(port));
        // Asking for the next user id stands in for a second account, which need not exist.
        QCOMPARE(Loopback::check(port, ::getuid() + 1), Loopback::Listeners::foreign);
        server.close();
        QCOMPARE(Loopback::check(port, ::getuid()), Loopback::Listeners::none);

        QTcpServer any;
        QVERIFY(any.listen(QHostAddress::Any));
        QCOMPARE(Loopback::check(any.serverPort(), ::getuid() + 1), Loopback::Listeners::foreign);
    }
};

QTEST_GUILESS_MAIN(TestLoopback)
#include "TestLoopback.moc"
