#include "kit/basics/SingleInstance.h"

#include "kit/basics/Runtime.h"
#include "kit/basics/Strings.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr int kAnswerMs = 1000;

// The held lock: one per process, kept until unlock() or the end of the process.
FileLock g_lock;
// The lock that needs no folder: a name in the abstract socket namespace, held while it is bound.
int g_nameLock = -1;
QByteArray g_nameLockKey;
QPointer<LMSingleInstanceHost> g_host;

void writeSystemLog(const QString& line) {
    const QByteArray text = line.toUtf8();
    // The line is data, never a format.
    syslog(LOG_NOTICE, "%s", text.constData());
    // Also on standard error, where someone who started the copy from a terminal sees it.
    std::fprintf(stderr, "%s\n", text.constData());
    std::fflush(stderr);
}

bool safeName(const QString& id) {
    return !id.isEmpty() && !id.startsWith(QLatin1Char('.')) && !id.contains(QLatin1Char('/'));
}

// The folder of announcements: private to this user, or nothing when it is not.
QString announceDir() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString base =
        runtime.startsWith(QLatin1Char('/')) && QFileInfo(runtime).isDir() ? runtime : Paths::temporary();
    const QString dir = base + QStringLiteral("/lumora");
    if (!Paths::makeDir(dir, 0700)) return {};
    struct stat st {};
    if (lstat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return {};
    return dir;
}

// One request, one answer line, on a blocking socket; empty on any failure.
QByteArray ask(const QString& address, const QByteArray& request,
               QLocalSocket::LocalSocketError* error = nullptr) {
    QLocalSocket socket;
    socket.connectToServer(address);
    if (!socket.waitForConnected(kAnswerMs)) {
        if (error != nullptr) *error = socket.error();
        return {};
    }
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(kAnswerMs)) return {};
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(kAnswerMs)) return {};
    }
    return socket.readLine().trimmed();
}

// Binds the abstract socket name for `key`: a lock that holds while this process lives and needs no
// writable folder. True when this process holds it now; none when no socket could be made at all.
std::optional<bool> holdNameLock(const QByteArray& key) {
    if (g_nameLock >= 0 && g_nameLockKey == key) return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A leading zero byte puts the name in the abstract namespace: no file, gone with the process.
    const qsizetype length = std::min<qsizetype>(key.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, key.constData(), static_cast<size_t>(length));
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) return false;
        return std::nullopt;
    }
    if (g_nameLock >= 0) ::close(g_nameLock);
    g_nameLock = fd;
    g_nameLockKey = key;
    return true;
}

// Named after the account and the application, so that copies of one application of one account meet.
QByteArray nameLockKey(const QString& name) {
    QString id = LMSingleInstance::bundleIdentifier();
    if (id.isEmpty()) id = name;
    return "lumora/" + QByteArray::number(static_cast<qulonglong>(getuid())) + '/' + id.toUtf8() + '/' +
           name.toUtf8();
}

bool alive(qint64 pid) {
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

} // namespace

bool LMRunningApp::activate() const {
    return ask(address, "forward") == "ok";
}

namespace LMSingleInstance {

const QStringList& copyPrefixes() {
    static const QStringList list = {
        QStringLiteral("--snapshot"),   QStringLiteral("--shot"),         QStringLiteral("--shots"),
        QStringLiteral("--screenshot"), QStringLiteral("--snap"),         QStringLiteral("--frame-file"),
        QStringLiteral("--screen"),     QStringLiteral("--demo"),         QStringLiteral("--headless"),
        QStringLiteral("--stub"),       QStringLiteral("--allow-copies"),
    };
    return list;
}

const QStringList& copyEnv() {
    static const QStringList list = {QStringLiteral("LM_SANDBOX"), QStringLiteral("LM_ALLOW_COPIES")};
    return list;
}

void exitProcess(int code) {
    std::exit(code);
}

bool allowsCopies(const QStringList& args, const QProcessEnvironment& env) {
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        for (const QString& prefix : copyPrefixes()) {
            if (arg == prefix || arg.startsWith(prefix + QLatin1Char('=')) ||
                arg.startsWith(prefix + QLatin1Char('-')))
                return true;
        }
    }
    for (const QString& name : copyEnv()) {
        const QString value = env.value(name);
        if (!value.isEmpty() && value != QLatin1String("0") && value != QLatin1String("false")) return true;
    }
    return false;
}

QString lockURL(const QString& name, const std::optional<QString>& dir) {
    if (dir) return QDir(*dir).filePath(QStringLiteral("app.lock"));
    return QDir(QDir(Paths::applicationSupport()).filePath(name)).filePath(QStringLiteral("app.lock"));
}

bool tryLock(const QString& name, const std::optional<QString>& dir) {
    const QString path = lockURL(name, dir);
    (void)QDir().mkpath(QFileInfo(path).path());
    FileLock lock(path, FileLock::Wait::NoWait, 0644, FileLock::Links::Follow);
    if (lock.state() == FileLock::State::Unopened) {
        // A folder that cannot be written must not let two copies run: the lock without a file decides.
        const std::optional<bool> held = holdNameLock(nameLockKey(name));
        writeSystemLog(LM::t(QStringLiteral("single.unopened")).arg(path));
        // Not even a socket: nothing can tell, and that must not stop the start.
        return held.value_or(true);
    }
    if (!lock.held()) return false;
    g_lock = std::move(lock);
    const QByteArray pid = QByteArray::number(static_cast<qint64>(getpid())) + '\n';
    if (ftruncate(g_lock.fd(), 0) == 0)
        (void)!pwrite(g_lock.fd(), pid.constData(), static_cast<size_t>(pid.size()), 0);
    return true;
}

void unlock() {
    g_lock.release();
    if (g_nameLock >= 0) ::close(g_nameLock);
    g_nameLock = -1;
    g_nameLockKey.clear();
}

QString bundleIdentifier() {
    return QGuiApplication::desktopFileName();
}

std::optional<LMRunningApp> other(const std::optional<QString>& bundleID, qint64 pid) {
    if (!bundleID || !safeName(*bundleID)) return std::nullopt;
    const QString dir = announceDir();
    if (dir.isEmpty()) return std::nullopt;

    const QString prefix = *bundleID + QLatin1Char('.');
    std::vector<qint64> pids;
    for (const QString& entry : QDir(dir).entryList(QDir::System | QDir::Files | QDir::Hidden)) {
        if (!entry.startsWith(prefix)) continue;
        bool ok = false;
        const qint64 candidate = entry.mid(prefix.size()).toLongLong(&ok);
        if (ok && candidate > 0 && QString::number(candidate) == entry.mid(prefix.size()))
            pids.push_back(candidate);
    }
    std::sort(pids.begin(), pids.end());

    for (const qint64 candidate : pids) {
        if (candidate == pid) continue;
        const QString address = dir + QLatin1Char('/') + prefix + QString::number(candidate);
        if (!alive(candidate)) {
            QFile::remove(address); // left behind by a copy that did not end cleanly
            continue;
        }
        QLocalSocket::LocalSocketError error = QLocalSocket::UnknownSocketError;
        const QByteArray answer = ask(address, "pid", &error);
        if (answer.isEmpty()) {
            if (error == QLocalSocket::ConnectionRefusedError) QFile::remove(address);
            continue;
        }
        if (answer.toLongLong() != candidate) continue;
        return LMRunningApp{candidate, *bundleID, address};
    }
    return std::nullopt;
}

bool enforce(const std::optional<QString>& name, bool activateOther, const ExitFunction& exit) {
    const QStringList args =
        QCoreApplication::instance() != nullptr ? QCoreApplication::arguments() : QStringList{};
    const QString bundleID = bundleIdentifier();
    if (allowsCopies(args, QProcessEnvironment::systemEnvironment())) {
        if (safeName(bundleID)) LMSingleInstanceHost::announce(bundleID);
        return true;
    }

    if (const std::optional<LMRunningApp> running = other(bundleID, getpid())) {
        if (activateOther) (void)running->activate();
        writeSystemLog(LM::t(QStringLiteral("single.running")).arg(running->pid));
        exit(0);
        return false;
    }

    if (name && !tryLock(*name)) {
        writeSystemLog(LM::t(QStringLiteral("single.taken")).arg(lockURL(*name)));
        exit(0);
        return false;
    }

    if (safeName(bundleID)) LMSingleInstanceHost::announce(bundleID);
    // The first-run permission flow, when the program has it.
    (void)LMRuntime::send(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start"));
    return true;
}

} // namespace LMSingleInstance

LMSingleInstanceHost::LMSingleInstanceHost(QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this)) {
    connect(m_server, &QLocalServer::newConnection, this, &LMSingleInstanceHost::serve);
}

LMSingleInstanceHost::~LMSingleInstanceHost() {
    // Closing removes the socket file, so later copies do not knock on a door nobody opens.
    m_server->close();
}

LMSingleInstanceHost* LMSingleInstanceHost::current() {
    return g_host.data();
}

QString LMSingleInstanceHost::address() const {
    return m_server->fullServerName();
}

LMSingleInstanceHost* LMSingleInstanceHost::announce(const QString& bundleID) {
    if (g_host) return g_host.data();
    if (QCoreApplication::instance() == nullptr || !safeName(bundleID)) return nullptr;
    const QString dir = announceDir();
    if (dir.isEmpty()) return nullptr;
    const QString address = dir + QLatin1Char('/') + bundleID + QLatin1Char('.') + QString::number(getpid());
    QLocalServer::removeServer(address);
    auto* host = new LMSingleInstanceHost(QCoreApplication::instance());
    if (!host->m_server->listen(address)) {
        delete host;
        return nullptr;
    }
    g_host = host;
    return host;
}

void LMSingleInstanceHost::serve() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64) socket->disconnectFromServer();
                return;
            }
            const QByteArray request = socket->readLine().trimmed();
            if (request == "pid") {
                socket->write(QByteArray::number(static_cast<qint64>(getpid())) + '\n');
            } else if (request == "forward") {
                socket->write("ok\n");
                if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
                    for (QWindow* window : QGuiApplication::topLevelWindows()) {
                        if (!window->isVisible()) continue;
                        window->raise();
                        window->requestActivate();
                    }
                }
                emit comeForward();
            }
            socket->disconnectFromServer();
        });
    }
}
