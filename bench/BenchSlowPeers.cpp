// Slow peers against the two servers on Unix sockets. The file agent, started as its user service
// starts it (soft descriptor limit 1024), with 256 idle and 256 trickling connections held open and
// opened again whenever it drops one: a normal ping (target: within 100 ms, median) and the agent's
// memory (target: under 64 MiB); the same with 64 key holders that ask for a 4 MiB read each and never
// read the reply (a ping within 100 ms, median of 20; memory under 64 MiB); its peak for one write line of
// 256 MiB (about one copy of the line). The environment bridge with 256
// trickling clients that reconnect when dropped: a normal `arkel env-get` (target: within 1 s, median). Each
// side with the load and at rest, in turn.
//
//   BenchSlowPeers [agent program [arkel program]]   (the built ones by default)
#include "app/common/Keychain.h"
#include "app/envvault/EnvBridge.h"
#include "app/envvault/EnvStore.h"
#include "bench/BenchSpawn.h"
#include "bench/BenchSupport.h"
#include "kit/agent/Agent.h"
#include "platform/Fd.h"
#include "platform/UnixSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdlePeers = 256;
constexpr int kTricklingPeers = 256;
// The load is in place (every seat taken, the listen queue full) before a side is timed.
constexpr std::chrono::milliseconds kSettle{1500};
constexpr double kPingLimit = 5;
constexpr int kKeyHolders = 64;
constexpr qint64 kLargeRead = 4 << 20;
constexpr int kHolderPings = 20;
constexpr qsizetype kWriteBytes = 192 << 20;
constexpr std::chrono::seconds kEnvGetLimit{15};

// Connections held open against a socket: the idle ones send nothing, the trickling ones a byte of a
// line that never ends every 50 ms; each that the server drops is opened again at once.
class SlowPeers {
public:
    SlowPeers(const QString& path, int idle, int trickling, QByteArray opening)
        : m_address(*UnixSocket::address(path))
        , m_opening(std::move(opening)) {
        for (int i = 0; i < idle + trickling; ++i)
            m_peers.push_back({Fd(), i >= idle, 0});
    }
    ~SlowPeers() { stop(); }

    void start() {
        m_stopping = false;
        m_dropped = 0;
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
        for (Peer& peer : m_peers)
            peer.fd.reset();
    }
    // The seconds of `measure`, run once the load is in place; `meanwhile` runs before the load goes.
    double during(const std::function<double()>& measure, const std::function<void()>& meanwhile = {}) {
        start();
        std::this_thread::sleep_for(kSettle);
        const double seconds = measure();
        if (meanwhile) meanwhile();
        stop();
        return seconds;
    }
    // Connections the server ended while the load ran.
    int dropped() const { return m_dropped; }

private:
    struct Peer {
        Fd fd;
        bool trickles = false;
        // Bytes of the opening sent so far; past it, the same byte again and again.
        qsizetype sent = 0;
    };

    void open(Peer& peer) {
        peer.fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        peer.sent = 0;
        // A full listen queue refuses at once: the peer tries again on the next pass.
        if (::connect(peer.fd.get(), reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0)
            peer.fd.reset();
    }
    void trickle(Peer& peer) {
        const char byte = peer.sent < m_opening.size() ? m_opening.at(peer.sent) : 'x';
        const ssize_t n = ::send(peer.fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == 1) ++peer.sent;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) drop(peer);
    }
    void drop(Peer& peer) {
        peer.fd.reset();
        ++m_dropped;
    }
    void run() {
        auto nextTrickle = Clock::now();
        std::vector<pollfd> wanted;
        std::vector<Peer*> owners;
        while (!m_stopping) {
            for (Peer& peer : m_peers)
                if (!peer.fd) open(peer);
            const bool trickleNow = Clock::now() >= nextTrickle;
            if (trickleNow) nextTrickle = Clock::now() + std::chrono::milliseconds(50);
            wanted.clear();
            owners.clear();
            for (Peer& peer : m_peers) {
                if (!peer.fd) continue;
                if (trickleNow && peer.trickles) trickle(peer);
                if (!peer.fd) continue;
                wanted.push_back({peer.fd.get(), POLLIN, 0});
                owners.push_back(&peer);
            }
            if (::poll(wanted.data(), wanted.size(), 10) <= 0) continue;
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (wanted[i].revents == 0) continue;
                char buffer[4096];
                const ssize_t n = ::recv(wanted[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) drop(*owners[i]);
            }
        }
    }

    sockaddr_un m_address;
    QByteArray m_opening;
    std::vector<Peer> m_peers;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_dropped = 0;
    std::thread m_thread;
};

// Key holders that ask for a large read and never read the reply: each connection the server ends is
// opened again at once and asks again.
class NeverReading {
public:
    NeverReading(const QString& path, int peers, QByteArray request)
        : m_address(*UnixSocket::address(path))
        , m_request(std::move(request))
        , m_peers(static_cast<size_t>(peers)) {}
    ~NeverReading() { stop(); }

    void start() {
        m_stopping = false;
        m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stopping = true;
        if (m_thread.joinable()) m_thread.join();
        for (Fd& peer : m_peers)
            peer.reset();
    }
    int dropped() const { return m_dropped; }

private:
    void open(Fd& peer) {
        peer.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0 ||
            ::send(peer.get(), m_request.constData(), size_t(m_request.size()), MSG_NOSIGNAL) !=
                m_request.size())
            peer.reset();
    }
    void run() {
        std::vector<pollfd> wanted;
        std::vector<Fd*> owners;
        while (!m_stopping) {
            wanted.clear();
            owners.clear();
            for (Fd& peer : m_peers) {
                if (!peer) open(peer);
                if (!peer) continue;
                // Only the end is looked for: nothing of a reply is ever read.
                wanted.push_back({peer.get(), POLLRDHUP, 0});
                owners.push_back(&peer);
            }
            if (::poll(wanted.data(), wanted.size(), 10) <= 0) continue;
            for (size_t i = 0; i < wanted.size(); ++i)
                if (wanted[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                    owners[i]->reset();
                    ++m_dropped;
                }
        }
    }

    sockaddr_un m_address;
    QByteArray m_request;
    std::vector<Fd> m_peers;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_dropped = 0;
    std::thread m_thread;
};

// One field of a process's status in MiB ("VmRSS", "VmHWM").
double statusMiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toDouble() / 1024;
    return 0;
}

void raiseOwnLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Seconds `program` takes to exit; `limit` and a kill when it takes longer.
double runWithin(const QByteArray& program, const QList<QByteArray>& arguments, std::chrono::seconds limit,
                 bool* succeeded) {
    pid_t pid = 0;
    const auto start = Clock::now();
    if (spawnProgram(program, arguments, {}, {}, &pid) != 0) {
        *succeeded = false;
        return 0;
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - start > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            *succeeded = false;
            return std::chrono::duration<double>(limit).count();
        }
        QThread::usleep(500);
    }
    *succeeded = *succeeded && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QCoro::Task<bool> yes() {
    co_return true;
}

int agentCase(const QString& program) {
    // Short: the socket's path must stay within 103 bytes.
    QTemporaryDir home(QStringLiteral("/tmp/b.XXXXXX"));
    LMAgent::setHome(home.path());
    LMAgent::setDir(home.filePath(QStringLiteral("Library/Application Support/Lumora/agent")));
    QProcess agent;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    agent.setProcessEnvironment(env);
    // Its log would have a line for every peer cut off.
    agent.setStandardErrorFile(QProcess::nullDevice());
    // As the user service starts it.
    agent.setChildProcessModifier([] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
        limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    });
    agent.start(program, {});
    for (int i = 0; i < 600 && !LMAgent::call(QStringLiteral("ping"), {}, 5); ++i)
        QThread::msleep(50);
    if (!LMAgent::call(QStringLiteral("ping"), {}, 5)) {
        std::fprintf(stderr, "the agent does not answer\n");
        return 1;
    }

    SlowPeers peers(LMAgent::socketPath(), kIdlePeers, kTricklingPeers, "{\"op\":\"ping\",\"pad\":\"");
    int failed = 0;
    double loadedRss = 0;
    const auto ping = [&] {
        const auto start = Clock::now();
        if (!LMAgent::call(QStringLiteral("ping"), {}, kPingLimit)) ++failed;
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    const Sides sides = alternateMeasured(
        kShortRounds,
        [&] {
            return peers.during(
                ping, [&] { loadedRss = std::max(loadedRss, statusMiB(agent.processId(), "VmRSS")); });
        },
        ping);
    // A ping that failed did not come within its time either.
    figure(failed == 0 && std::max(sides.a, sides.b) <= 0.1,
           "agent ping with %d idle and %d trickling peers: %.1f ms; at rest %.1f ms (medians of %d; "
           "target within 100 ms)%s",
           kIdlePeers, kTricklingPeers, sides.a * 1e3, sides.b * 1e3, kShortRounds,
           failed > 0 ? qPrintable(QStringLiteral(" — %1 pings failed").arg(failed)) : "");
    const double loadedPeak = statusMiB(agent.processId(), "VmHWM");
    figure(loadedPeak < 64,
           "agent memory: %.1f MiB resident under the load at most, peak %.1f MiB (target under 64 MiB); "
           "%d connections dropped in the last round",
           loadedRss, loadedPeak, peers.dropped());

    // Key holders that never read their replies, each asking for 4 MiB.
    const QString large = home.filePath(QStringLiteral("large"));
    {
        QFile file(large);
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(kLargeRead, 'a')) != kLargeRead)
            return 1;
    }
    const std::optional<QString> key = LMAgent::key();
    if (!key) return 1;
    NeverReading holders(LMAgent::socketPath(), kKeyHolders,
                         "{\"key\":\"" + key->toLatin1() + "\",\"op\":\"read\",\"path\":\"" +
                             QFile::encodeName(large) + "\"}\n");
    holders.start();
    std::this_thread::sleep_for(kSettle);
    failed = 0;
    double heldRss = 0;
    std::vector<double> pings;
    for (int i = 0; i < kHolderPings; ++i) {
        pings.push_back(ping());
        heldRss = std::max(heldRss, statusMiB(agent.processId(), "VmRSS"));
    }
    holders.stop();
    figure(failed == 0 && median(pings) <= 0.1,
           "agent ping with %d key holders that never read their 4 MiB replies: %.1f ms (median of %d; "
           "target within 100 ms)%s; %d of their connections ended meanwhile",
           kKeyHolders, median(pings) * 1e3, kHolderPings,
           failed > 0 ? qPrintable(QStringLiteral(" — %1 pings failed").arg(failed)) : "", holders.dropped());
    const double heldPeak = statusMiB(agent.processId(), "VmHWM");
    figure(heldPeak < 64,
           "agent memory with them: %.1f MiB resident at most, peak %.1f MiB (target under 64 MiB)", heldRss,
           heldPeak);

    // One write line of about 256 MiB: the agent holds it once, decoded where it lies.
    const QByteArray written(kWriteBytes, 'w');
    const QString data = QString::fromLatin1(written.toBase64());
    const LMFilesResult<QJsonObject> wrote = LMAgent::call(
        QStringLiteral("write"),
        {{QStringLiteral("path"), home.filePath(QStringLiteral("written"))}, {QStringLiteral("data"), data}},
        120);
    std::printf("agent memory for one write line of %.0f MiB: peak %.1f MiB (about one copy of the line)%s\n",
                double(data.size()) / (1 << 20), statusMiB(agent.processId(), "VmHWM"),
                wrote ? "" : " — the write failed");
    agent.terminate();
    agent.waitForFinished(30'000);
    return wrote ? 0 : 1;
}

int bridgeCase(const QByteArray& arkel) {
    QTemporaryDir data(QStringLiteral("/tmp/b.XXXXXX"));
    (void)useOwnService(data);
    const QString name = QStringLiteral("KEY_1");
    if (!Keychain::setData("value", EnvStore::account(name))) {
        std::fprintf(stderr, "the keyring does not take the key\n");
        return 1;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!EnvStore::save({{name, QStringLiteral("bench"), EnvEntry::Kind::value, now, now, {}, {}}})) return 1;
    EnvBridge::Options options;
    options.ownerCheck = [](QString) { return yes(); };
    EnvBridge bridge(options);
    bridge.start();
    // The first request opens access; the owner is asked on this thread, so it runs while the loop runs.
    {
        QProcess first;
        first.start(QString::fromUtf8(arkel), {QStringLiteral("env-get"), name});
        while (first.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (first.exitCode() != 0 || !bridge.isOpen()) {
            std::fprintf(stderr, "access did not open: %s\n", first.readAllStandardError().constData());
            return 1;
        }
    }
    SlowPeers peers(data.filePath(QStringLiteral("vault.sock")), 0, kTricklingPeers, "GET KEY_");
    bool succeeded = true;
    const auto get = [&] { return runWithin(arkel, {"env-get", name.toUtf8()}, kEnvGetLimit, &succeeded); };
    const Sides sides = alternateMeasured(
        kShortRounds, [&] { return peers.during(get); }, get);
    figure(succeeded && std::max(sides.a, sides.b) <= 1.0,
           "env-get with %d trickling, reconnecting clients: %.1f ms; at rest %.1f ms (medians of %d; "
           "target within 1 s)%s",
           kTricklingPeers, sides.a * 1e3, sides.b * 1e3, kShortRounds,
           succeeded ? "" : " — some env-get failed or was cut at the limit");
    (void)Keychain::setData({}, EnvStore::account(name));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    raiseOwnLimit();
    QCoreApplication app(argc, argv);
    const QString agent = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(DELMAR_AGENT);
    const QByteArray arkel = argc > 2 ? QByteArray(argv[2]) : QByteArray(ARKEL_EXE);
    const int agentCode = agentCase(agent);
    const int bridgeCode = bridgeCase(arkel);
    if (agentCode != 0 || bridgeCode != 0) return 1;
    return benchExit();
}
