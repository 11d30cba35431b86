#include "kit/agent/Agent.h"

#include "kit/agent/Agent/Read.h"
#include "kit/agent/UnixSocket.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Json.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <sys/stat.h>

namespace {

// Far more than the 64 characters of a key: anything larger is no key.
constexpr qint64 kKeyFileLimit = 4096;

QString keyFailure() {
    return QStringLiteral("не записался ключ агента ") + LMAgent::keyPath();
}

} // namespace

std::optional<QString> LMAgent::key() {
    const FileContents file = readRegularFile(keyPath(), kKeyFileLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    const QString key = QString::fromUtf8(file.data).trimmed();
    if (key.isEmpty()) return std::nullopt;
    return key;
}

LMFilesResult<QString> LMAgent::ensureKey() {
    if (std::optional<QString> existing = key()) return std::move(*existing);
    const QString folder = dir();
    int errnum = 0;
    if (const std::optional<QString> reason = makeFolders(folder, 0700, FolderMode::exact, &errnum))
        return LMFilesError::io(*reason, errnum);
    // The folder holds the key: only its owner may enter, whoever made it before.
    (void)::chmod(QFile::encodeName(folder).constData(), 0700);
    const std::optional<QByteArray> bytes = Crypto::randomBytes(32);
    if (!bytes) return LMFilesError::io(keyFailure());
    const QByteArray key = bytes->toHex();
    // Written under a temporary name with its mode set from the first byte, then renamed.
    if (writeFileAtomically(keyPath(), key, 0600)) return LMFilesError::io(keyFailure());
    return QString::fromLatin1(key);
}

namespace {

// One request line written and its reply line read; none sent without a key.
LMFilesResult<QByteArray> exchange(const QString& op, const QJsonObject& args, double timeout) {
    const std::optional<QString> key = LMAgent::key();
    if (!key) return LMFilesError::needsAgent();
    // The key first: the agent reads a connection's first line only a little way until it has seen
    // the key, and a write's data would come before it in sorted order.
    Json::Ordered request{
        {QStringLiteral("key"), *key}, {QStringLiteral("op"), op}, {QStringLiteral("v"), LMAgent::version}};
    for (auto it = args.begin(); it != args.end(); ++it)
        if (it.key() != QLatin1String("key") && it.key() != QLatin1String("op") &&
            it.key() != QLatin1String("v"))
            request.add(it.key(), it.value());
    return LMUnixSocket::roundTrip(LMAgent::socketPath(), Json::write(request, LMUnixSocket::wire) + '\n',
                                   timeout);
}

// The client's table: the whole reply when its "ok" is true, else the failure it says.
LMFilesResult<QJsonObject> interpret(const QJsonDocument& document) {
    if (!document.isObject()) return LMFilesError::agent(QStringLiteral("непонятный ответ агента"));
    QJsonObject reply = document.object();
    if (reply.value(QStringLiteral("ok")) == QJsonValue(true)) return reply;
    const QJsonValue error = reply.value(QStringLiteral("error"));
    const QString code = reply.value(QStringLiteral("code")).toString();
    if (code == QLatin1String("denied")) return LMFilesError::denied(error.toString());
    if (code == QLatin1String("nofda")) return LMFilesError::noFullDisk();
    return LMFilesError::agent(error.isString() ? error.toString() : QStringLiteral("ошибка агента"));
}

// The bytes of a successful read's line as the agent writes it, "data" first and its Base64 plain,
// taken from the line itself; none for any other line, which is then read as JSON.
std::optional<QByteArray> plainData(const QByteArray& line) {
    static const QByteArray head = "{\"data\":\"";
    if (!line.startsWith(head)) return std::nullopt;
    const qsizetype end = line.indexOf('"', head.size());
    if (end < 0 || end + 1 >= line.size() || line.at(end + 1) != ',') return std::nullopt;
    const QJsonDocument rest = QJsonDocument::fromJson("{" + line.sliced(end + 2));
    const QJsonObject fields = rest.object();
    if (fields.value(QStringLiteral("ok")) != QJsonValue(true) || fields.contains(QStringLiteral("data")))
        return std::nullopt;
    return Crypto::fromStrictBase64(QByteArrayView(line).sliced(head.size(), end - head.size()));
}

} // namespace

LMFilesResult<QJsonObject> LMAgent::call(const QString& op, const QJsonObject& args, double timeout) {
    LMFilesResult<QByteArray> line = exchange(op, args, timeout);
    if (!line) return line.error();
    QJsonDocument document;
    {
        // The line goes once it is read: a large reply is not held twice for longer than that.
        const QByteArray bytes = std::move(line).value();
        document = QJsonDocument::fromJson(bytes);
    }
    return interpret(document);
}

LMFilesResult<QByteArray> LMAgentRead::bytes(const QJsonObject& args, double timeout) {
    const LMFilesResult<QByteArray> line = exchange(QStringLiteral("read"), args, timeout);
    if (!line) return line.error();
    // A large file never becomes a JSON string on this side.
    if (std::optional<QByteArray> data = plainData(*line)) return std::move(*data);
    const LMFilesResult<QJsonObject> reply = interpret(QJsonDocument::fromJson(*line));
    if (!reply) return reply.error();
    const QJsonValue data = reply->value(QStringLiteral("data"));
    std::optional<QByteArray> bytes =
        data.isString() ? Crypto::fromStrictBase64(data.toString()) : std::nullopt;
    if (!bytes) return LMFilesError::agent(QStringLiteral("агент не прислал данные"));
    return std::move(*bytes);
}

LMAgent::Status LMSystemAgent::ping(double timeout) {
    Status status;
    status.installed = appPath().has_value();
    status.service = QFileInfo::exists(servicePath());
    const LMFilesResult<QJsonObject> reply = call(QStringLiteral("ping"), {}, timeout);
    if (!reply) {
        status.error = reply.error().description();
        return status;
    }
    status.running = true;
    status.fullDisk = reply->value(QStringLiteral("fullDisk")).toBool(false);
    status.version = static_cast<int>(Json::integer(reply->value(QStringLiteral("version"))).value_or(0));
    status.pid = static_cast<int>(Json::integer(reply->value(QStringLiteral("pid"))).value_or(0));
    return status;
}
