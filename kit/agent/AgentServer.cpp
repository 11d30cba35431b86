#include "kit/agent/AgentServer.h"

#include "kit/agent/AgentServer/Reply.h"
#include "kit/agent/UnixSocket.h"
#include "platform/Crypto.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/JsonStream.h"
#include "platform/UnixSocket.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 16;
// How long a connection may take to send the whole of its next request once its key has been seen,
// and each single receive.
constexpr std::chrono::seconds kIdle{600};
// How long a reply may wait for its peer to take any of it.
constexpr std::chrono::seconds kReplyStall{5};
// A peer of another account is logged once in so long, however often it connects.
constexpr std::chrono::seconds kForeignInterval{60};
// Until then: its first request, whole, within a few seconds of the accept, and at most so long
// before the line shows its key.
constexpr std::chrono::seconds kFirstWait{5};
constexpr qsizetype kFirstLimit = 65'536;
// Connections served at once; more wait in the listen queue, or take the seat of the one that has
// waited longest for its request.
constexpr int kConnections = 64;
const char* const kAcceptThread = "delmar-agent-accept";

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A request's value as it goes into a log line; control characters could forge a line.
QString printed(const QJsonValue& value) {
    QString text;
    if (value.isString())
        text = value.toString();
    else if (!value.isUndefined())
        text = QString::fromUtf8(Json::write(QJsonArray{value}, Json::Compact).chopped(1).mid(1));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
    return text;
}

// Whether the object that `arrived` begins has a member "key" with the text `key`, before any
// member it cannot read there.
bool keyShown(QByteArrayView arrived, const QString& key) {
    const QString text = QString::fromUtf8(arrived);
    JsonStream json(text);
    bool shown = false;
    (void)json.object([&](QStringView name) {
        if (name != u"key") return json.skip();
        const std::optional<QStringView> value = json.string();
        shown = value && Crypto::equal(value->toUtf8(), key.toUtf8());
        // Nothing more is needed from the line here.
        return false;
    });
    return shown;
}

// The socket's own name beside it, one character shorter for the dot in front: the same paths fit.
QString freshName(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const QString fresh = name.size() > 1 && !name.startsWith(QLatin1Char('.'))
                              ? QLatin1Char('.') + name.chopped(1)
                              : QStringLiteral(".~") + name;
    return path.left(slash + 1) + fresh;
}

} // namespace

struct LMAgentServer::Core : std::enable_shared_from_this<Core> {
    Core(QString s, QString k, QString h, std::function<void(const QString&)> l)
        : socketPath(std::move(s))
        , key(std::move(k))
        , home(std::move(h))
        , log(std::move(l)) {}

    const QString socketPath;
    const QString key;
    const QString home;
    const std::function<void(const QString&)> log;
    std::atomic<bool> running{false};
    // One server per socket: held while it serves.
    FileLock lock;
    std::unique_ptr<UnixSocket::AcceptLoop> loop;
    // When each refused account was last logged; the accept thread's own.
    std::map<uid_t, std::chrono::steady_clock::time_point> foreignSaid;

    void say(const QString& line) const {
        if (log) log(line);
    }
    void foreign(uid_t peer);
    void serve(UnixSocket::AcceptLoop::Seat& seat) const;
};

void LMAgentServer::Core::foreign(uid_t peer) {
    const auto now = std::chrono::steady_clock::now();
    // The accounts of one machine are few; the ones said long ago are forgotten first.
    std::erase_if(foreignSaid, [now](const auto& said) { return now - said.second >= kForeignInterval; });
    const auto [said, fresh] = foreignSaid.try_emplace(peer, now);
    if (!fresh) return;
    say(QStringLiteral("чужой пользователь uid=") + QString::number(peer) + QStringLiteral(" — отказ"));
}

namespace {

// A write's Base64 where it lies in the line, decoded there: a large write is held once.
std::optional<LMAgentReply::Data> decodedInPlace(QByteArray& line,
                                                 const std::optional<QByteArrayView>& data) {
    if (!data) return std::nullopt;
    const qsizetype at = data->data() - line.constData();
    char* const start = line.data() + at;
    const std::optional<qsizetype> size = Crypto::fromStrictBase64InPlace(start, data->size());
    if (!size) return LMAgentReply::Data{std::nullopt};
    return LMAgentReply::Data{QByteArrayView(start, *size)};
}

} // namespace

void LMAgentServer::Core::serve(UnixSocket::AcceptLoop::Seat& seat) const {
    const int connection = seat.fd();
    // A peer of this user that has not shown the key yet may be anyone's program: it gets a short
    // wait and a small line until its key is seen.
    bool keyed = false;
    seat.awaitRequest(seat.accepted() + kFirstWait);
    const auto shown = [&](QByteArrayView arrived) -> qsizetype {
        if (!keyShown(arrived, key)) return 0;
        seat.keep(std::chrono::steady_clock::now() + kIdle);
        return LMUnixSocket::lineLimit;
    };
    for (;;) {
        LMFilesResult<QByteArray> read = keyed ? LMUnixSocket::readLine(connection, LMUnixSocket::lineLimit)
                                               : LMUnixSocket::readLine(connection, kFirstLimit, shown);
        if (!read || !seat.working()) return;
        QByteArray line = std::move(read).value();
        // A write's Base64 stays where it lies in the line.
        std::optional<LMAgentReply::Parsed> parsed = LMAgentReply::parse(line);
        if (!parsed) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            // Read as JSON, the line itself is held no longer.
            line = QByteArray();
            parsed =
                LMAgentReply::Parsed{document.isObject() ? document.object() : QJsonObject(), std::nullopt};
        }
        const QJsonObject& request = parsed->fields;
        const QJsonValue given = request.value(QStringLiteral("key"));
        keyed = keyed || (given.isString() && Crypto::equal(given.toString().toUtf8(), key.toUtf8()));
        const std::optional<LMAgentReply::Data> data = decodedInPlace(line, parsed->data);
        const LMAgentReply::Answer answer = LMAgentReply::answer(request, key, home, data);
        const QJsonObject& reply = answer.fields;
        if (reply.value(QStringLiteral("ok")) != QJsonValue(true)) {
            QJsonValue where = request.value(QStringLiteral("path"));
            if (where.isUndefined()) where = request.value(QStringLiteral("from"));
            const QJsonValue op = request.value(QStringLiteral("op"));
            say((op.isUndefined() ? QStringLiteral("?") : printed(op)) + QLatin1Char(' ') + printed(where) +
                QStringLiteral(": ") + printed(reply.value(QStringLiteral("error"))));
        }
        // Written in pieces: a read's Base64 as the file is read, never a line of its own.
        const auto [before, after] = LMAgentReply::around(answer);
        if (!seat.reply(before)) return;
        if (answer.file) {
            if (!LMAgentReply::encodeData(answer,
                                          [&seat](const QByteArray& piece) { return seat.reply(piece); }))
                return;
        } else if (!seat.reply(answer.entries)) {
            return;
        }
        if (!seat.reply(after)) return;
        seat.awaitRequest(std::chrono::steady_clock::now() + (keyed ? kIdle : kFirstWait));
    }
}

std::optional<LMFilesError> LMAgentServer::borrowedIdentity() {
    // A set-user-id or set-group-id copy would serve one person's files to another.
    if (::geteuid() == ::getuid() && ::getegid() == ::getgid()) return std::nullopt;
    return LMFilesError::io(
        QStringLiteral("агент не запускается с чужими правами: uid=%1 euid=%2 gid=%3 egid=%4")
            .arg(::getuid())
            .arg(::geteuid())
            .arg(::getgid())
            .arg(::getegid()));
}

LMAgentServer::LMAgentServer(QString socketPath, QString key, QString home,
                             std::function<void(const QString&)> log)
    : m_core(std::make_shared<Core>(std::move(socketPath), std::move(key), std::move(home), std::move(log))) {
}

LMAgentServer::~LMAgentServer() {
    stop();
}

LMFilesStatus LMAgentServer::start() {
    if (std::optional<LMFilesError> refusal = borrowedIdentity()) return std::move(*refusal);
    if (m_core->loop) return LMFilesDone{};
    const QString& path = m_core->socketPath;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? path.left(slash) : QStringLiteral("/");
    int errnum = 0;
    if (const std::optional<QString> reason = makeFolders(folder, 0700, FolderMode::exact, &errnum))
        return LMFilesError::io(*reason, errnum);
    if (const LMFilesResult<sockaddr_un> address = LMUnixSocket::address(path); !address)
        return address.error();
    // Another agent on this socket keeps it: this one says so and touches nothing.
    FileLock lock(path + QStringLiteral(".lock"), FileLock::Wait::NoWait);
    if (lock.state() == FileLock::State::Refused)
        return LMFilesError::io(QStringLiteral("агент уже запущен: ") + path, EAGAIN);
    if (!lock.held()) return LMFilesError::system(path + QStringLiteral(".lock"), errno);
    const QString fresh = freshName(path);
    UnixSocket::Listener listener = UnixSocket::listen(path, fresh, kBacklog);
    if (!listener.fd) return LMFilesError::io(listener.failure(path, fresh), listener.error);
    m_core->lock = std::move(lock);
    m_core->running = true;
    UnixSocket::AcceptLoop::Options options;
    options.maxConnections = kConnections;
    options.ioTimeout = kIdle;
    options.replyStall = kReplyStall;
    options.onForeignPeer = [core = m_core](uid_t peer) { core->foreign(peer); };
    options.onAcceptError = [weak = std::weak_ptr<Core>(m_core)](int error) {
        const auto core = weak.lock();
        if (core && core->running && error != EINVAL && error != EBADF)
            core->say(QStringLiteral("accept: ") + systemText(error));
    };
    // Linux keeps 15 bytes of it: "delmar-agent-ac".
    options.threadName = kAcceptThread;
    m_core->loop = std::make_unique<UnixSocket::AcceptLoop>(
        std::move(listener.fd), std::move(options),
        [core = m_core](UnixSocket::AcceptLoop::Seat& seat) { core->serve(seat); });
    return LMFilesDone{};
}

void LMAgentServer::stop() {
    m_core->running = false;
    if (!m_core->loop) return;
    m_core->loop.reset();
    (void)::unlink(QFile::encodeName(m_core->socketPath).constData());
    m_core->lock.release();
}
