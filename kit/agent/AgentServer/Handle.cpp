#include "kit/agent/AgentServer.h"

#include "kit/agent/Agent.h"
#include "kit/agent/AgentServer/Reply.h"
#include "kit/agent/UnixSocket.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/Files.h"
#include "platform/Json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kDefaultMax = 268'435'456;

const QString kPathRefused = QStringLiteral("путь вне дома или секрет");

using LMAgentReply::Answer;

// A reply, or a failure of the operation still to be told apart by the error mapping.
using Reply = std::variant<Answer, LMFilesError>;

QJsonObject success(QJsonObject fields = {}) {
    fields.insert(QStringLiteral("ok"), true);
    return fields;
}

QJsonObject noFullDisk() {
    return LMAgentServer::fail(QStringLiteral("нет «Полного доступа к диску»"), QStringLiteral("nofda"));
}

QJsonObject error(const QString& text) {
    return LMAgentServer::fail(text, QStringLiteral("error"));
}

QJsonObject denied() {
    return LMAgentServer::fail(kPathRefused, QStringLiteral("denied"));
}

QJsonObject entryReply(const QString& path) {
    const std::optional<LMFileEntry> entry = LMLocalFiles::entry(path);
    return success({{QStringLiteral("entry"), entry ? entry->json() : QJsonObject()}});
}

// The path a descriptor stands for now, as the kernel tells it.
QString openedPath(int fd) {
    char target[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(link.constData(), target, sizeof target);
    return n > 0 ? QFile::decodeName(QByteArray(target, n)) : QString();
}

QString procPath(int fd) {
    return QStringLiteral("/proc/self/fd/") + QString::number(fd);
}

// With the process's usual mode; an existing folder is no error.
LMFilesStatus makePath(const QString& path) {
    int errnum = 0;
    if (const std::optional<QString> reason = makeFolders(path, 0777, FolderMode::masked, &errnum))
        return LMFilesError::io(*reason, errnum);
    return LMFilesDone{};
}

bool exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

// One request, its path fields already checked.
class Request {
public:
    Request(const QJsonObject& fields, QString home)
        : m_fields(fields)
        , m_home(std::move(home)) {}

    // The field's allowed path; none when missing, not a string or refused.
    std::optional<QString> path(const QString& field) const {
        const QJsonValue value = m_fields.value(field);
        return LMAgentServer::allowed(
            value.isString() ? std::optional<QString>(value.toString()) : std::nullopt, m_home);
    }
    qint64 integer(const QString& field, qint64 otherwise) const {
        return Json::integer(m_fields.value(field)).value_or(otherwise);
    }
    QJsonValue value(const QString& field) const { return m_fields.value(field); }
    const QString& home() const { return m_home; }
    // Reading failed: for want of full disk access, or for what the file is.
    QJsonObject unreadable(const QString& path) const {
        return LMAgent::fullDiskAccess(m_home) ? error(QStringLiteral("не читается ") + path) : noFullDisk();
    }

private:
    const QJsonObject& m_fields;
    const QString m_home;
};

QJsonArray entryArray(const QList<LMFileEntry>& entries) {
    QJsonArray array;
    for (const LMFileEntry& entry : entries)
        array.append(entry.json());
    return array;
}

// The very bytes the wire form of an array of the entries' objects gives, written without building
// them: a walk's reply can hold a great many.
QByteArray entriesJson(const QList<LMFileEntry>& entries) {
    QByteArray out;
    out.reserve(entries.size() * 160 + 2);
    out += '[';
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const LMFileEntry& entry = entries.at(i);
        if (i > 0) out += ',';
        // The keys in the writer's sorted order.
        out += entry.isDir ? "{\"dir\":true,\"mtime\":" : "{\"dir\":false,\"mtime\":";
        out += Json::write(QJsonValue(entry.mtime), LMUnixSocket::wire);
        out += ",\"name\":";
        Json::writeString(out, entry.name, LMUnixSocket::wire);
        out += ",\"path\":";
        Json::writeString(out, entry.path, LMUnixSocket::wire);
        out += ",\"size\":";
        out += QByteArray::number(entry.size);
        out += '}';
    }
    out += ']';
    return out;
}

Reply list(const Request&, const QString& path) {
    const LMFilesResult<QList<LMFileEntry>> entries = LMLocalFiles::list(path);
    if (!entries) return entries.error();
    return success({{QStringLiteral("entries"), entryArray(*entries)}});
}

Reply walk(const Request& request, const QString& path) {
    const int depth = static_cast<int>(std::clamp<qint64>(request.integer(QStringLiteral("depth"), 0), 0, 8));
    QSet<QString> skip = LMFiles::defaultSkip;
    const QJsonValue given = request.value(QStringLiteral("skip"));
    if (given.isArray()) {
        const QJsonArray names = given.toArray();
        if (std::all_of(names.begin(), names.end(), [](const QJsonValue& name) { return name.isString(); })) {
            skip.clear();
            for (const QJsonValue& name : names)
                skip.insert(name.toString());
        }
    }
    Answer answer(success());
    answer.entries = entriesJson(LMLocalFiles::walk(path, depth, skip));
    return answer;
}

Reply stat(const Request&, const QString& path) {
    const std::optional<LMFileEntry> entry = LMLocalFiles::entry(path);
    if (!entry) return success({{QStringLiteral("exists"), false}});
    return success({{QStringLiteral("exists"), true}, {QStringLiteral("entry"), entry->json()}});
}

Reply newest(const Request& request, const QString& path) {
    const int depth = static_cast<int>(std::clamp<qint64>(request.integer(QStringLiteral("depth"), 1), 0, 4));
    const std::optional<double> mtime = LMLocalFiles::newest(path, depth);
    if (!mtime) return error(QStringLiteral("нет папки ") + path);
    return success({{QStringLiteral("mtime"), *mtime}});
}

// Sized and read on the opened file, which is checked again where it really is: a link swapped in
// after the path's check, one to a huge file or a FIFO gets no further.
Reply read(const Request& request, const QString& path) {
    const qint64 max = request.integer(QStringLiteral("max"), kDefaultMax);
    const QString tooLarge = QStringLiteral("файл больше %1 байт").arg(max);
    const std::optional<LMFileEntry> entry = LMLocalFiles::entry(path);
    if (!entry) return error(QStringLiteral("нет файла ") + path);
    if (entry->isDir) return error(QStringLiteral("это папка: ") + path);
    if (entry->size > max) return error(tooLarge);
    // O_PATH: opening touches nothing, not even a FIFO or a device.
    const Fd fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? error(QStringLiteral("нет файла ") + path) : request.unreadable(path);
    if (!LMAgentServer::allowed(openedPath(fd.get()), request.home())) return denied();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return request.unreadable(path);
    if (st.st_size > max) return error(tooLarge);
    FileContents contents = readRegularFile(procPath(fd.get()), max);
    if (contents.status == FileContents::Status::TooLarge) return error(tooLarge);
    if (contents.status != FileContents::Status::Read) return request.unreadable(path);
    return Answer(success({{QStringLiteral("entry"), entry->json()}}),
                  std::exchange(contents.data, {}).toBase64());
}

// Written into the folder as it was opened and checked again: a link swapped into the way meanwhile
// cannot send the bytes elsewhere.
Reply write(const Request& request, const QString& path) {
    const QJsonValue given = request.value(QStringLiteral("data"));
    const std::optional<QByteArray> data =
        given.isString() ? Crypto::fromStrictBase64(given.toString()) : std::nullopt;
    if (!data) return error(QStringLiteral("нет данных"));
    const QString folder = folderOf(path);
    if (const LMFilesStatus made = makePath(folder); !made) return made.error();
    const Fd fd(::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return LMFilesError::system(QStringLiteral("open ") + folder, errno);
    const QString name = path.mid(folder.size() + (folder == QLatin1String("/") ? 0 : 1));
    const QString opened = openedPath(fd.get());
    if (opened.isEmpty() || !LMAgentServer::allowed(opened + QLatin1Char('/') + name, request.home()))
        return denied();
    const QString through = procPath(fd.get());
    if (const LMFilesStatus written = LMLocalFiles::write(*data, through + QLatin1Char('/') + name);
        !written) {
        LMFilesError failure = written.error();
        failure.text.replace(through, folder);
        return failure;
    }
    return entryReply(path);
}

Reply mkdir(const Request&, const QString& path) {
    if (const LMFilesStatus made = makePath(path); !made) return made.error();
    return success();
}

Reply trash(const Request&, const QString& path) {
    if (!exists(path)) return error(QStringLiteral("нет ") + path);
    if (const LMFilesStatus done = LMLocalFiles::trash(path); !done) return done.error();
    return success();
}

// copy and move: `from` is checked first, then `to`.
Reply transfer(const Request& request, LMFilesStatus (*operation)(const QString&, const QString&)) {
    const std::optional<QString> from = request.path(QStringLiteral("from"));
    if (!from) return denied();
    const std::optional<QString> to = request.path(QStringLiteral("to"));
    if (!to) return denied();
    if (!exists(*from)) return error(QStringLiteral("нет ") + *from);
    if (const LMFilesStatus done = operation(*from, *to); !done) return done.error();
    return entryReply(*to);
}

using PathOperation = Reply (*)(const Request&, const QString&);

const QHash<QString, PathOperation>& pathOperations() {
    static const QHash<QString, PathOperation> operations = {
        {QStringLiteral("list"), list},   {QStringLiteral("walk"), walk},
        {QStringLiteral("stat"), stat},   {QStringLiteral("newest"), newest},
        {QStringLiteral("read"), read},   {QStringLiteral("write"), write},
        {QStringLiteral("mkdir"), mkdir}, {QStringLiteral("trash"), trash},
    };
    return operations;
}

// What a failed operation tells the peer: a refusal for want of full disk access is said as such.
QJsonObject mapped(const LMFilesError& failure, const QString& home) {
    const bool permission = failure.errnum == EACCES || failure.errnum == EPERM ||
                            failure.text.startsWith(QLatin1String("нет доступа"));
    if (failure.kind == LMFilesError::Kind::io && permission && !LMAgent::fullDiskAccess(home))
        return noFullDisk();
    const QString description = failure.description();
    return error(description.isEmpty() ? failure.text : description);
}

} // namespace

QJsonObject LMAgentServer::fail(const QString& message, const QString& code) {
    return {
        {QStringLiteral("ok"), false}, {QStringLiteral("error"), message}, {QStringLiteral("code"), code}};
}

bool LMAgentServer::fullDiskAccess(const QString& home) {
    return LMAgent::fullDiskAccess(home);
}

Answer LMAgentReply::answer(const QJsonObject& request, const QString& key, const QString& home) {
    const QJsonValue given = request.value(QStringLiteral("key"));
    // An empty key of the server's own opens nothing.
    if (key.isEmpty() || !given.isString() || !Crypto::equal(given.toString().toUtf8(), key.toUtf8()))
        return LMAgentServer::fail(QStringLiteral("неверный ключ вельты"), QStringLiteral("denied"));
    const QJsonValue opValue = request.value(QStringLiteral("op"));
    const QString op = opValue.isString() ? opValue.toString() : QString();
    if (op == QLatin1String("ping"))
        return success({{QStringLiteral("version"), LMAgent::version},
                        {QStringLiteral("pid"), static_cast<qint64>(::getpid())},
                        {QStringLiteral("fullDisk"), LMAgentServer::fullDiskAccess(home)},
                        {QStringLiteral("home"), home}});
    if (!LMAgentServer::fullDiskAccess(home)) return noFullDisk();
    const Request fields(request, home);
    Reply reply;
    if (op == QLatin1String("copy")) {
        reply = transfer(fields, LMLocalFiles::copy);
    } else if (op == QLatin1String("move")) {
        reply = transfer(fields, LMLocalFiles::move);
    } else if (const auto operation = pathOperations().constFind(op); operation != pathOperations().cend()) {
        const std::optional<QString> path = fields.path(QStringLiteral("path"));
        if (!path) return denied();
        reply = (*operation)(fields, *path);
    } else {
        return LMAgentServer::fail(QStringLiteral("неизвестная операция «") + op + QStringLiteral("»"),
                                   QStringLiteral("badop"));
    }
    if (const LMFilesError* failure = std::get_if<LMFilesError>(&reply)) return mapped(*failure, home);
    return std::get<Answer>(std::move(reply));
}

std::pair<QByteArray, QByteArray> LMAgentReply::around(const Answer& answer) {
    const QByteArray rest = Json::write(answer.fields, LMUnixSocket::wire);
    // "entries" sorts before "ok", the one other key of a walk's reply.
    if (!answer.entries.isEmpty()) return {QByteArrayLiteral("{\"entries\":"), "," + rest.sliced(1) + '\n'};
    if (answer.data.isEmpty()) return {rest + '\n', {}};
    // "data" sorts before every other key of a read's reply, and Base64 needs no escape.
    return {QByteArrayLiteral("{\"data\":\""), "\"," + rest.sliced(1) + '\n'};
}

QJsonObject LMAgentServer::handle(const QJsonObject& request, const QString& key, const QString& home) {
    Answer answer = LMAgentReply::answer(request, key, home);
    if (!answer.data.isEmpty())
        answer.fields.insert(QStringLiteral("data"), QString::fromLatin1(answer.data));
    if (!answer.entries.isEmpty())
        answer.fields.insert(QStringLiteral("entries"), QJsonDocument::fromJson(answer.entries).array());
    return std::move(answer.fields);
}
