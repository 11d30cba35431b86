// The accept loop's seats on a real socket, and the descriptor limit a server raises at start.
#include "platform/Fd.h"
#include "platform/UnixSocket.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <cerrno>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

// What the serving threads saw: for each connection whose wait ended, whether its request counted.
struct Seen {
    std::mutex lock;
    std::vector<bool> working;
    void add(bool counted) {
        const std::lock_guard guard(lock);
        working.push_back(counted);
    }
    std::vector<bool> all() {
        const std::lock_guard guard(lock);
        return working;
    }
};

Fd connectTo(const QString& path) {
    const std::optional<sockaddr_un> address = UnixSocket::address(path);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!address ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
        fd.reset();
    return fd;
}

// Whether the server ends `fd` within `ms`.
bool ended(const Fd& fd, int ms) {
    pollfd end{fd.get(), POLLIN, 0};
    char byte = 0;
    return ::poll(&end, 1, ms) > 0 && ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
}

} // namespace

class TestUnixSocket : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir{QStringLiteral("/tmp/us-XXXXXX")};

    // A loop of `seats` seats whose connections wait `wait` for a one-byte request, then answer it.
    std::unique_ptr<UnixSocket::AcceptLoop> loop(int seats, std::chrono::milliseconds wait,
                                                 const std::shared_ptr<Seen>& seen) {
        UnixSocket::Listener listener =
            UnixSocket::listen(m_dir.filePath(QStringLiteral("s")), m_dir.filePath(QStringLiteral("t")), 16);
        if (!listener.fd) return nullptr;
        UnixSocket::AcceptLoop::Options options;
        options.maxConnections = seats;
        return std::make_unique<UnixSocket::AcceptLoop>(
            std::move(listener.fd), options, [seen, wait](UnixSocket::AcceptLoop::Seat& seat) {
                seat.awaitRequest(Clock::now() + wait);
                char byte = 0;
                const bool read = ::recv(seat.fd(), &byte, 1, 0) == 1;
                const bool counted = seat.working();
                seen->add(read && counted);
                if (counted) (void)::send(seat.fd(), "k", 1, MSG_NOSIGNAL);
            });
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Every seat taken by a connection that sends nothing: a new one takes the seat of the first, whose
    // wait then does not count as a request.
    void longestWaitingMakesRoom() {
        const auto seen = std::make_shared<Seen>();
        const auto served = loop(2, std::chrono::minutes(10), seen);
        QVERIFY(served);
        const QString path = m_dir.filePath(QStringLiteral("s"));
        const Fd first = connectTo(path);
        const Fd second = connectTo(path);
        const Fd third = connectTo(path);
        QVERIFY(first && second && third);
        QVERIFY(ended(first, 30'000));
        QCOMPARE(::send(third.get(), "x", 1, MSG_NOSIGNAL), ssize_t(1));
        char byte = 0;
        QCOMPARE(::recv(third.get(), &byte, 1, 0), ssize_t(1));
        QCOMPARE(byte, 'k');
        QVERIFY(!ended(second, 0));
        QTRY_COMPARE(seen->all(), (std::vector<bool>{false, true}));
    }

    // A request that has not arrived whole by its deadline ends the connection, seats free or not.
    void deadlineEndsTheWait() {
        const auto seen = std::make_shared<Seen>();
        const auto served = loop(8, std::chrono::milliseconds(100), seen);
        QVERIFY(served);
        const Fd idle = connectTo(m_dir.filePath(QStringLiteral("s")));
        QVERIFY(idle);
        QVERIFY(ended(idle, 30'000));
        QTRY_COMPARE(seen->all(), std::vector<bool>{false});
    }

    // The soft limit rises to the hard one, and with it the seats a loop may give.
    // One line reader for both framings: the agent's ends with a receive whose last byte is a line
    // feed (or the end of the stream), the bridge's at its first line feed.
    void readLine_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("firstFeed");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<int>("end");
        QTest::addColumn<QByteArray>("line");
        using End = UnixSocket::Line::End;
        QTest::newRow("last feed: two lines merge")
            << QByteArray("a\nb\n") << false << qsizetype(100) << int(End::feed) << QByteArray("a\nb");
        QTest::newRow("first feed: what follows is left")
            << QByteArray("a\nb\n") << true << qsizetype(100) << int(End::feed) << QByteArray("a");
        QTest::newRow("the end of the stream")
            << QByteArray("ab") << false << qsizetype(100) << int(End::closed) << QByteArray("ab");
        QTest::newRow("last feed: past the limit")
            << QByteArray(200, 'x') << false << qsizetype(100) << int(End::tooLong) << QByteArray();
        QTest::newRow("first feed: no feed in the receive that reaches the limit")
            << QByteArray(5000, 'x') + '\n'
            << true << qsizetype(100) << int(End::tooLong) << QByteArray();
        QTest::newRow("first feed: just over the limit within that receive")
            << QByteArray(200, 'x') + '\n'
            << true << qsizetype(100) << int(End::feed) << QByteArray(200, 'x');
    }
    void readLine() {
        QFETCH(QByteArray, sent);
        QFETCH(bool, firstFeed);
        QFETCH(qsizetype, limit);
        QFETCH(int, end);
        QFETCH(QByteArray, line);
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        Fd own(pair[0]);
        Fd peer(pair[1]);
        QVERIFY(writeAll(peer.get(), sent.constData(), size_t(sent.size())));
        peer.reset();
        const UnixSocket::Line got = UnixSocket::readLine(
            own.get(), limit, firstFeed ? UnixSocket::Framing::firstFeed : UnixSocket::Framing::lastFeed);
        QCOMPARE(int(got.end), end);
        QCOMPARE(got.bytes, line);
    }

    // A reply that its peer takes nothing of gives up after the stall, and says it waited; one the
    // peer has left fails at once.
    void writeAllGivesUp() {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        Fd own(pair[0]);
        Fd peer(pair[1]);
        QList<bool> heard;
        const QByteArray reply(8 << 20, 'r');
        QCOMPARE(UnixSocket::writeAll(own.get(), reply, std::chrono::milliseconds(50),
                                      [&heard](bool waiting) { heard << waiting; }),
                 ETIMEDOUT);
        QCOMPARE(heard, QList<bool>{true});
        peer.reset();
        QCOMPARE(UnixSocket::writeAll(own.get(), "more", std::chrono::milliseconds(50)), EPIPE);
    }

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
    }
};

QTEST_GUILESS_MAIN(TestUnixSocket)
#include "TestUnixSocket.moc"
