#include "app/envvault/EnvBridge.h"

#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"

#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "app/security/Lock.h"
#include "platform/Clock.h"
#include "platform/Fd.h"
#include "platform/IsoDate.h"
#include "platform/OwnerAuth.h"
#include "platform/UnixSocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

constexpr qsizetype kRequestLimit = 4'000'000;
constexpr int kBacklog = 16;
constexpr qint64 kRefusalStandsMs = 60'000;

// A program path for a log line or the prompt: control characters could forge a line.
QString printable(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    return text;
}

QString programOf(pid_t pid) {
    if (pid <= 0) return {};
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    if (n <= 0) return {};
    return printable(QFile::decodeName(QByteArray(target, n)));
}

// "NAME, /usr/bin/python3, pid 4242": the owner sees who asks.
QString requester(const QString& name, pid_t pid, const QString& exe) {
    QString text = name;
    if (!exe.isEmpty()) text += QStringLiteral(", ") + exe;
    if (pid > 0) text += QStringLiteral(", pid ") + QString::number(pid);
    return text;
}

} // namespace

struct EnvBridge::Core : std::enable_shared_from_this<Core> {
    // Who is on the other end, as the kernel tells it.
    struct Peer {
        pid_t pid = 0;
        // The peer's program; empty when it cannot be read.
        QString exe;
    };

    // One request waiting for the owner's answer; the first answer counts.
    class Waiter {
    public:
        void give(bool granted) {
            {
                const std::lock_guard guard(m_mutex);
                if (m_answer) return;
                m_answer = granted;
            }
            m_ready.notify_all();
        }
        // The answer, or none when `wait` passes first.
        std::optional<bool> await(std::chrono::milliseconds wait) {
            std::unique_lock lock(m_mutex);
            m_ready.wait_for(lock, wait, [this] { return m_answer.has_value(); });
            return m_answer;
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::optional<bool> m_answer;
    };

    explicit Core(Options o)
        : options(std::move(o)) {}

    const Options options;
    // Main thread only.
    QPointer<EnvBridge> bridge;

    // The approval: closed, prompting (`waiters` not empty), open (`approved`), refused (`refusedAt`
    // younger than 60 s).
    mutable std::mutex approval;
    bool approved = false;
    std::optional<QDateTime> refusedAt;
    std::vector<std::shared_ptr<Waiter>> waiters;
    // Counts the prompts: an answer counts only for the current one, and only while its requests
    // wait (close() takes them).
    quint64 prompt = 0;

    // One line at a time in the access log.
    std::mutex logLock;

    void serve(UnixSocket::AcceptLoop::Seat& seat);
    bool approve(const QString& name, const Peer& peer);
    void requestApproval(const QString& name, const Peer& peer, const std::shared_ptr<Waiter>& waiter);
    void answered(quint64 number, bool granted);
    void log(const QString& word, const QString& name, const Peer& peer);
    // Closes access and voids a prompt that is up (`voided`); whether access was open.
    bool close(bool& voided);
    // On the main thread: asks the owner, then hands the answer to the prompt's requests.
    static QCoro::Task<> askOwner(std::weak_ptr<Core> weak, quint64 number, QString reason);
};

void EnvBridge::Core::serve(UnixSocket::AcceptLoop::Seat& seat) {
    const int connection = seat.fd();
    // The bound is the whole request's: a peer sending a byte now and then holds no seat for long.
    seat.awaitRequest(seat.accepted() + options.ioTimeout);
    // The loop has let only this user's peers in; the kernel names the process for the log.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return;
    const Peer peer{credentials.pid, programOf(credentials.pid)};
    const std::optional<QString> line = EnvProtocol::readLine(connection, kRequestLimit);
    if (!seat.working()) return;
    const EnvProtocol::Answer result = EnvProtocol::answer(
        line,
        []() -> std::optional<QList<EnvEntry>> {
            bool locked = false;
            QList<EnvEntry> keys = EnvStore::known(&locked);
            if (locked) return std::nullopt;
            return keys;
        },
        [](const QString& name) { return Keychain::lookup(EnvStore::account(name)); },
        [&](const QString& name) { return approve(name, peer); });
    if (result.logged) log(*result.logged, result.name, peer);
    if (result.reply) (void)seat.reply((*result.reply + QLatin1Char('\n')).toUtf8());
}

bool EnvBridge::Core::approve(const QString& name, const Peer& peer) {
    const auto waiter = std::make_shared<Waiter>();
    requestApproval(name, peer, waiter);
    return waiter->await(options.ownerWait).value_or(false);
}

void EnvBridge::Core::requestApproval(const QString& name, const Peer& peer,
                                      const std::shared_ptr<Waiter>& waiter) {
    std::unique_lock lock(approval);
    if (approved) {
        lock.unlock();
        waiter->give(true);
        return;
    }
    if (refusedAt && refusedAt->msecsTo(Clock::shared().now()) < kRefusalStandsMs) {
        lock.unlock();
        waiter->give(false);
        return;
    }
    waiters.push_back(waiter);
    // A prompt is up: this request shares its answer.
    if (waiters.size() > 1) return;
    const quint64 number = ++prompt;
    lock.unlock();

    QString reason =
        fillPlaceholders(localized(QStringLiteral("Помощники просят ключи Вельты (%@). Доступ откроется до "
                                                  "выхода из Аркела или кнопки «Закрыть доступ».")),
                         {requester(name, peer.pid, peer.exe)});
    QCoreApplication* app = QCoreApplication::instance();
    // Nobody to ask without an event loop: the answer is no.
    if (!app) return answered(number, false);
    QMetaObject::invokeMethod(
        app,
        [weak = weak_from_this(), number, reason = std::move(reason)] { askOwner(weak, number, reason); },
        Qt::QueuedConnection);
}

void EnvBridge::Core::answered(quint64 number, bool granted) {
    std::vector<std::shared_ptr<Waiter>> taken;
    bool changed = false;
    {
        const std::lock_guard guard(approval);
        // Voided by close(): the late answer changes nothing.
        if (number != prompt || waiters.empty()) return;
        changed = approved != granted;
        approved = granted;
        refusedAt = granted ? std::nullopt : std::optional<QDateTime>(Clock::shared().now());
        taken.swap(waiters);
    }
    for (const auto& waiter : taken)
        waiter->give(granted);
    // Answers arrive on the main thread, where the bridge lives.
    if (changed && bridge) emit bridge->isOpenChanged(granted);
}

void EnvBridge::Core::log(const QString& word, const QString& name, const Peer& peer) {
    const QString exe = peer.exe.isEmpty() ? QStringLiteral("?") : peer.exe;
    const QByteArray line = (isoDate(Clock::shared().now()) + QLatin1Char(' ') + word + QLatin1Char(' ') +
                             name + QStringLiteral(" pid=") + QString::number(peer.pid) +
                             QStringLiteral(" exe=") + exe + QLatin1Char('\n'))
                                .toUtf8();
    const QByteArray path = QFile::encodeName(Store::dir() + QStringLiteral("/env-access.log"));
    const std::lock_guard guard(logLock);
    // Without O_NONBLOCK a FIFO put in the log's place would hold every grant at the open.
    const Fd fd(::open(path.constData(),
                       O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    (void)writeAll(fd.get(), line.constData(), static_cast<size_t>(line.size()));
}

bool EnvBridge::Core::close(bool& voided) {
    std::vector<std::shared_ptr<Waiter>> taken;
    bool wasOpen = false;
    {
        const std::lock_guard guard(approval);
        wasOpen = approved;
        approved = false;
        refusedAt.reset();
        taken.swap(waiters);
    }
    voided = !taken.empty();
    for (const auto& waiter : taken)
        waiter->give(false);
    return wasOpen;
}

QCoro::Task<> EnvBridge::Core::askOwner(std::weak_ptr<Core> weak, quint64 number, QString reason) {
    std::function<QCoro::Task<bool>(QString)> check;
    if (const auto core = weak.lock())
        check = core->options.ownerCheck;
    else
        co_return;
    bool granted = false;
    if (check)
        granted = co_await check(reason);
    else
        granted = co_await OwnerCheck::confirm(reason);
    if (const auto core = weak.lock()) core->answered(number, granted);
}

int EnvBridge::seats(int cap) {
    return UnixSocket::seats(cap);
}

EnvBridge& EnvBridge::shared() {
    static EnvBridge bridge;
    return bridge;
}

EnvBridge::EnvBridge()
    : EnvBridge(Options{}) {}

EnvBridge::EnvBridge(Options options, QObject* parent)
    : QObject(parent)
    , m_core(std::make_shared<Core>(std::move(options))) {
    m_core->bridge = this;
}

EnvBridge::~EnvBridge() = default;

void EnvBridge::start() {
    if (m_loop) return;
    const QString folder = Store::dir();
    const QString path = folder + QStringLiteral("/vault.sock");
    const QString fresh = folder + QStringLiteral("/.vault.new");
    UnixSocket::Listener listener = UnixSocket::listen(path, fresh, kBacklog);
    if (!listener.fd) {
        // Helpers then hear only that nothing answers; the log says why.
        qWarning("environment-key bridge off: %s", qUtf8Printable(listener.failure(path, fresh)));
        return;
    }
    UnixSocket::AcceptLoop::Options options;
    options.maxConnections = m_core->options.maxConnections;
    options.ioTimeout = m_core->options.ioTimeout;
    options.replyStall = m_core->options.ioTimeout;
    options.onAcceptError = m_core->options.onAcceptError;
    m_loop = std::make_unique<UnixSocket::AcceptLoop>(
        std::move(listener.fd), std::move(options),
        [core = m_core](UnixSocket::AcceptLoop::Seat& seat) { core->serve(seat); });
}

bool EnvBridge::listening() const {
    return m_loop != nullptr;
}

bool EnvBridge::isOpen() const {
    const std::lock_guard guard(m_core->approval);
    return m_core->approved;
}

void EnvBridge::close() {
    bool voided = false;
    if (m_core->close(voided)) emit isOpenChanged(false);
    // The prompt's answer would change nothing now: it leaves the screen, and the next request asks anew.
    if (voided) OwnerAuth::cancelPrompts();
}

int EnvBridge::waiting() const {
    const std::lock_guard guard(m_core->approval);
    return static_cast<int>(m_core->waiters.size());
}
