// The one policy of the suite's two socket servers, the file agent and the environment-key bridge,
// run against both alike: seats given back, deadlines on requests, peers of other accounts, lines too
// long, and replies that are never read.
#include "app/envvault/EnvBridge.h"
#include "kit/agent/Agent.h"
#include "kit/agent/AgentServer.h"
#include "platform/Fd.h"
#include "platform/UnixSocket.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/app/BridgeClient.h"
#include "tests/app/EnvFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QByteArray kKey = "5f4dcc3b5aa765d61d8327deb882cf995f4dcc3b5aa765d61d8327deb882cf99";
// Far more than a socket holds unread.
constexpr qsizetype kLargeReply = 4 << 20;

enum class Case { seats, deadline, foreignPeer, oversizedLine, replyNeverRead };

// One raw connection to a server under test.
class Peer {
public:
    explicit Peer(const QString& path) {
        const std::optional<sockaddr_un> address = UnixSocket::address(path);
        m_fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!address ||
            ::connect(m_fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
            m_fd.reset();
    }
    bool connected() const { return bool(m_fd); }
    // How much of `bytes` went out before the server stopped taking them.
    qsizetype send(const QByteArray& bytes) {
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            pollfd room{m_fd.get(), POLLOUT, 0};
            if (::poll(&room, 1, 60'000) <= 0) break;
            const ssize_t n = ::send(m_fd.get(), bytes.constData() + sent, size_t(bytes.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            sent += n;
        }
        return sent;
    }
    // Everything the server sends until it ends the connection; none when it does not end it within a
    // minute.
    std::optional<QByteArray> untilEnd() {
        QByteArray got;
        for (;;) {
            pollfd ready{m_fd.get(), POLLIN, 0};
            if (::poll(&ready, 1, 60'000) <= 0) return std::nullopt;
            char buffer[65'536];
            const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return got;
            got.append(buffer, n);
        }
    }
    // What the server sends up to its first line feed; none when no line comes within a minute.
    std::optional<QByteArray> line() {
        QByteArray got;
        while (!got.endsWith('\n')) {
            pollfd ready{m_fd.get(), POLLIN, 0};
            if (::poll(&ready, 1, 60'000) <= 0) return std::nullopt;
            char byte = 0;
            const ssize_t n = ::recv(m_fd.get(), &byte, 1, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return std::nullopt;
            got.append(byte);
        }
        return got;
    }
    // Whether the server ends the connection within a minute, nothing of what it sent read.
    bool endedUnread() {
        pollfd end{m_fd.get(), POLLRDHUP, 0};
        return ::poll(&end, 1, 60'000) == 1 && (end.revents & (POLLRDHUP | POLLHUP));
    }
    // Whether the connection is still open after the server had `ms` to end it.
    bool open(int ms) {
        pollfd ready{m_fd.get(), POLLIN, 0};
        return ::poll(&ready, 1, ms) == 0;
    }

private:
    Fd m_fd;
};

// Run in a child as the account 65534: connects, sends `request` and says what came back: 0 the
// connection closed without a byte, 1 a reply came, 2 no connection.
int asStranger(const QString& path, const QByteArray& request) {
    const std::optional<sockaddr_un> address = UnixSocket::address(path);
    if (!address) return 2;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
            ::_exit(2);
        (void)::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        const timeval wait{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char byte = 0;
        const ssize_t n = ::recv(fd, &byte, 1, 0);
        // Closed with the request unread, the connection is reset.
        ::_exit(n == 0 || (n < 0 && errno != EAGAIN) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
    return WEXITSTATUS(status);
}

// Either server, started, with what the cases send it.
struct Server {
    QString socket;
    // A request answered at once with a short reply, and one whose reply is far larger than the socket
    // holds; each with its line feed.
    QByteArray request;
    QByteArray reply;
    QByteArray largeRequest;
    // A request that trickles in: what it begins with.
    QByteArray opening;
    // A line beyond the server's limit, without its end.
    qsizetype tooLong = 0;
    int seats = 0;
    std::unique_ptr<LMAgentServer> agent;
    std::unique_ptr<EnvBridge> bridge;
};

} // namespace

class TestServerPolicy : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> m_root;
    QStringList m_names;

    QString root(const QString& name) const { return m_root->filePath(name); }

    // The server `kind` listening, or a failure.
    std::unique_ptr<Server> start(const QString& kind) {
        auto server = std::make_unique<Server>();
        if (kind == QLatin1String("agent")) {
            const QString home = root(QStringLiteral("home"));
            if (!QDir().mkpath(home)) return nullptr;
            LMAgent::setSystemTCC(root(QStringLiteral("no-tcc.db")));
            LMAgent::setDir(home + QStringLiteral("/agent"));
            const QString file = home + QStringLiteral("/large");
            if (!writeFile(file, QByteArray(kLargeReply, 'a'))) return nullptr;
            server->socket = root(QStringLiteral("a/agent.sock"));
            server->agent = std::make_unique<LMAgentServer>(server->socket, QString::fromLatin1(kKey), home,
                                                            std::function<void(const QString&)>());
            if (!server->agent->start()) return nullptr;
            server->request = "{\"key\":\"" + kKey + "\",\"op\":\"ping\"}\n";
            server->reply = "\"ok\":true";
            server->largeRequest =
                "{\"key\":\"" + kKey + "\",\"op\":\"read\",\"path\":\"" + file.toUtf8() + "\"}\n";
            server->opening = "{\"key\":\"" + kKey + "\",\"op\":\"ping\",\"pad\":\"";
            server->tooLong = 8 << 20;
            server->seats = UnixSocket::seats(64);
        } else {
            if (!storeKeys({{QStringLiteral("KEY"), "value"},
                            {QStringLiteral("LARGE"), QByteArray(kLargeReply, 'v')}},
                           m_names))
                return nullptr;
            EnvBridge::Options options = ownerAnswering(true);
            options.maxConnections = 16;
            server->bridge = std::make_unique<EnvBridge>(options);
            server->bridge->start();
            if (!server->bridge->listening()) return nullptr;
            server->socket = root(QStringLiteral("data/vault.sock"));
            server->request = "GET KEY\n";
            server->reply = "OK dmFsdWU=\n";
            server->largeRequest = "GET LARGE\n";
            server->opening = "GET KE";
            server->tooLong = 8 << 20;
            server->seats = UnixSocket::seats(16);
            // Access opens with the first request: the owner answers on this thread.
            BridgeClient first(server->socket, server->request);
            if (first.reply() != server->reply) return nullptr;
        }
        return server;
    }

private slots:
    void initTestCase() { QVERIFY(useOwnKeychainService("TestServerPolicy")); }
    void init() {
        m_root.emplace(QDir::tempPath() + QStringLiteral("/p.XXXXXX"));
        QVERIFY(m_root->isValid());
        QVERIFY(QDir().mkpath(root(QStringLiteral("data"))));
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(root(QStringLiteral("data"))));
    }
    void cleanup() {
        removeKeys(m_names);
        m_root.reset();
    }

    void policy_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("row");
        const std::pair<const char*, Case> cases[] = {
            {"every seat idle, a request still answered", Case::seats},
            {"a request trickling in ended at its deadline", Case::deadline},
            {"a peer of another account closed unanswered", Case::foreignPeer},
            {"a line past the limit ended unanswered", Case::oversizedLine},
            {"replies never read give their seats back", Case::replyNeverRead}};
        for (const char* kind : {"agent", "bridge"})
            for (const auto& [name, which] : cases)
                QTest::addRow("%s: %s", kind, name) << QString::fromLatin1(kind) << int(which);
    }
    void policy() {
        QFETCH(QString, kind);
        QFETCH(int, row);
        const Case which = Case(row);
        // The reply's deadline holds for every account.
        if (which == Case::replyNeverRead && !runUnprivileged(true)) return;
        if (which == Case::foreignPeer && ::geteuid() != 0) QSKIP("another account needs root to be");
        const std::unique_ptr<Server> server = start(kind);
        QVERIFY(server);
        switch (which) {
        case Case::seats: {
            std::vector<std::unique_ptr<Peer>> idle;
            for (int i = 0; i < server->seats; ++i) {
                idle.push_back(std::make_unique<Peer>(server->socket));
                QVERIFY(idle.back()->connected());
            }
            Peer asking(server->socket);
            QCOMPARE(asking.send(server->request), server->request.size());
            const QByteArray reply = asking.line().value_or("<none>");
            QVERIFY2(reply.contains(server->reply), reply.constData());
            break;
        }
        case Case::deadline: {
            Peer slow(server->socket);
            QVERIFY(slow.connected());
            qsizetype sent = 0;
            // A byte every 100 ms, far longer than a request may take.
            while (sent < 600 && slow.open(100))
                sent +=
                    slow.send(QByteArray(1, sent < server->opening.size() ? server->opening.at(sent) : 'x'));
            QVERIFY2(sent < 600, qPrintable(QString::number(sent)));
            QCOMPARE(slow.untilEnd().value_or("<open>"), QByteArray());
            break;
        }
        case Case::foreignPeer: {
            // Reachable for the other account; only the peer rule keeps it out.
            for (const QString& folder : {m_root->path(), QFileInfo(server->socket).path()})
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(server->socket).constData(), 0666), 0);
            QCOMPARE(asStranger(server->socket, server->request), 0);
            break;
        }
        case Case::oversizedLine: {
            Peer flooding(server->socket);
            QVERIFY(flooding.connected());
            const qsizetype sent = flooding.send(QByteArray(server->tooLong, 'x'));
            QVERIFY2(sent < server->tooLong, qPrintable(QString::number(sent)));
            QCOMPARE(flooding.untilEnd().value_or("<open>"), QByteArray());
            break;
        }
        case Case::replyNeverRead: {
            std::vector<std::unique_ptr<Peer>> stuck;
            for (int i = 0; i < server->seats; ++i) {
                stuck.push_back(std::make_unique<Peer>(server->socket));
                QCOMPARE(stuck.back()->send(server->largeRequest), server->largeRequest.size());
            }
            // Every seat holds a reply nobody takes; a request still gets its answer.
            Peer asking(server->socket);
            QCOMPARE(asking.send(server->request), server->request.size());
            const QByteArray reply = asking.line().value_or("<none>");
            QVERIFY2(reply.contains(server->reply), reply.constData());
            // And the replies not taken are ended, cut short.
            for (const std::unique_ptr<Peer>& peer : stuck) {
                QVERIFY(peer->endedUnread());
                const std::optional<QByteArray> cut = peer->untilEnd();
                QVERIFY(cut);
                QVERIFY2(cut->size() < kLargeReply, qPrintable(QString::number(cut->size())));
            }
            break;
        }
        }
    }
};

QTEST_GUILESS_MAIN(TestServerPolicy)
#include "TestServerPolicy.moc"
