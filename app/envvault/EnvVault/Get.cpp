#include "app/envvault/EnvVault/Internal.h"

#include "app/common/Settings.h"
#include "app/envvault/EnvStore.h"
#include "platform/Fd.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/UnixSocket.h"

#include <QFile>

#include <csignal>

#include <sys/socket.h>
#include <sys/stat.h>

namespace EnvCLI {

namespace {

// "OK ", the Base64 of a value of up to 196,653 bytes and the line feed.
constexpr qsizetype kReplyLimit = 262'208;
// Longer than the bridge's own wait for the owner, so the owner's answer is what decides.
constexpr time_t kReplyWaitSeconds = 115;

const QString kNoAnswer = QStringLiteral("Нет ответа от Аркела");

// Standard Base64 with its padding, nothing else: a grant that does not decode is no grant.
std::optional<QByteArray> decodeBase64(const QString& text) {
    const QByteArray ascii = text.toLatin1();
    if (text.size() % 4 != 0 || QString::fromLatin1(ascii) != text) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

QString socketPath() {
    return Store::dir() + QStringLiteral("/vault.sock");
}

// The connection to the running application's socket; none when nothing listens there.
std::optional<Fd> connect() {
    const std::optional<sockaddr_un> address = UnixSocket::address(socketPath());
    if (!address) return std::nullopt;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0)
        return std::nullopt;
    return fd;
}

// A running application holds its single-instance lock for as long as it runs; the lock, not the
// socket, tells that it runs.
bool running() {
    // Where the kit's single-instance guard keeps the lock of the program named "arkel".
    return FileLock::heldBySomeone(Paths::applicationSupport() + QStringLiteral("/arkel/app.lock"));
}

} // namespace

int get(const QStringList& arguments, Streams streams) {
    if (arguments.size() != 1 || !EnvStore::validName(arguments.first())) {
        err(QStringLiteral("Как: arkel env-get ИМЯ"), streams);
        return 2;
    }
    const QString& name = arguments.first();
    const std::optional<Fd> connection = connect();
    if (!connection) {
        // Something else in the socket's place keeps even a running application from listening.
        struct stat st {};
        if (::lstat(QFile::encodeName(socketPath()).constData(), &st) == 0 && !S_ISSOCK(st.st_mode))
            err(QStringLiteral("Аркел не может принимать запросы: на месте сокета не сокет: ") + socketPath(),
                streams);
        else if (running())
            err(QStringLiteral("Аркел запущен, но не принимает запросы: сокета нет: ") + socketPath(),
                streams);
        else
            err(QStringLiteral("Аркел не запущен"), streams);
        return 4;
    }
    const timeval wait{kReplyWaitSeconds, 0};
    ::setsockopt(connection->get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (!EnvProtocol::write(connection->get(), QStringLiteral("GET ") + name)) {
        err(kNoAnswer, streams);
        return 4;
    }
    const std::optional<QString> reply = EnvProtocol::readLine(connection->get(), kReplyLimit);
    if (!reply) {
        err(kNoAnswer, streams);
        return 4;
    }
    if (*reply == QLatin1String("NOTFOUND")) {
        err(QStringLiteral("Нет такой записи: ") + name, streams);
        return 1;
    }
    if (*reply == QLatin1String("LOCKED")) {
        err(QStringLiteral("Связка ключей заблокирована: разблокируйте её и повторите"), streams);
        return 6;
    }
    if (reply->startsWith(QLatin1String("OK "))) {
        if (const std::optional<QByteArray> value = decodeBase64(reply->mid(3))) {
            // A reader that has gone makes the write fail instead of ending the program.
            std::signal(SIGPIPE, SIG_IGN);
            if (!writeAll(streams.out, value->constData(), static_cast<size_t>(value->size()))) {
                err(QStringLiteral("Не удалось передать значение: вывод закрыт"), streams);
                return 5;
            }
            return 0;
        }
    }
    err(QStringLiteral("Владелец не подтвердил доступ"), streams);
    return 3;
}

} // namespace EnvCLI
