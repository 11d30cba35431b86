// The descriptor limit a server raises at start.
#include "platform/Fd.h"
#include "platform/UnixSocket.h"

#include <QTest>

#include <sys/resource.h>

class TestUnixSocket : public QObject {
    Q_OBJECT

private slots:
    // The soft limit rises to the hard one, and with it the seats a loop may give.
    void descriptorLimitRaised() {
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (saved.rlim_max < 2048) QSKIP("the hard limit leaves no room to raise the soft one");
        rlimit low = saved;
        low.rlim_cur = 1024;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        QCOMPARE(UnixSocket::seats(1000), 256);
        QVERIFY(raiseDescriptorLimit());
        rlimit now{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
        const rlim_t raised = now.rlim_cur;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        QCOMPARE(raised, saved.rlim_max);
        QVERIFY(raiseDescriptorLimit());
    }
};

QTEST_GUILESS_MAIN(TestUnixSocket)
#include "TestUnixSocket.moc"
