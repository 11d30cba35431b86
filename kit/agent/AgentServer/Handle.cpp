#include "kit/agent/AgentServer.h"

#include "kit/agent/Agent.h"
#include "kit/agent/AgentServer/Confined.h"
#include "kit/agent/AgentServer/Reply.h"
#include "kit/agent/AgentServer/Trash.h"
#include "kit/agent/Files/Listing.h"
#include "kit/agent/UnixSocket.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <utility>
#include <variant>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kDefaultMax = 268'435'456;
// Bytes of a read encoded at a time: a multiple of 3, so no piece but the last needs padding.
constexpr qint64 kPiece = 3 * 16 * 1024;

const QString kPathRefused = QStringLiteral("путь вне дома или секрет");

using LMAgentReply::Answer;
using LMConfined::Area;
using LMConfined::Place;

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

QString joined(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString folderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

// A descriptor for the listings, which take theirs.
int handOver(const Fd& fd) {
    return ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
}

// The status of a place as `LMLocalFiles::entry` gives it: links followed for what it is, the item's
// own size and time.
std::optional<LMFileEntry> entryOf(const Place& place) {
    if (!place.exists()) return std::nullopt;
    LMFileEntry found{place.path, Paths::lastComponent(place.path), S_ISDIR(place.st.st_mode)};
    struct stat own {};
    if (place.holder &&
        ::fstatat(place.holder.get(), place.name.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0) {
        found.size = own.st_size;
        found.mtime = double(own.st_mtim.tv_sec) + double(own.st_mtim.tv_nsec) / 1e9;
    }
    return found;
}

// The rules of the agent's listings: a link counts only where it leads inside the area, and a walk
// never enters a secret place.
LMListing::Rules rulesOf(const Area& area) {
    return {[&area](int folder, const QString& real, const QByteArray& name) {
                return LMConfined::linkTarget(area, folder, real, name);
            },
            [&area](const QString& real) { return !area.secret(real); }};
}

// One request, its path fields found in the allowed area.
class Request {
public:
    Request(const QJsonObject& fields, QString home, const std::optional<LMAgentReply::Data>& data)
        : m_fields(fields)
        , m_home(std::move(home))
        , m_area(m_home)
        , m_data(data) {}

    // Where the field's path leads; none when missing, not a string or refused.
    std::optional<Place> place(const QString& field) const {
        const QJsonValue value = m_fields.value(field);
        if (!value.isString() || m_home.isEmpty()) return std::nullopt;
        return LMConfined::find(m_area, value.toString());
    }
    qint64 integer(const QString& field, qint64 otherwise) const {
        return Json::integer(m_fields.value(field)).value_or(otherwise);
    }
    QJsonValue value(const QString& field) const { return m_fields.value(field); }
    // The bytes of "data", strictly Base64; none when missing or not. Those decoded in the line stay
    // there.
    std::optional<QByteArray> data() const {
        if (m_data) {
            if (!m_data->bytes) return std::nullopt;
            return QByteArray::fromRawData(m_data->bytes->data(), m_data->bytes->size());
        }
        const QJsonValue given = m_fields.value(QStringLiteral("data"));
        return given.isString() ? Crypto::fromStrictBase64(given.toString()) : std::nullopt;
    }
    const Area& area() const { return m_area; }
    // Reading failed: for want of full disk access, or for what the file is.
    QJsonObject unreadable(const QString& path) const {
        return LMAgent::fullDiskAccess(m_home) ? error(QStringLiteral("не читается ") + path) : noFullDisk();
    }
    // The entry of `path` after an operation, or an empty object when it cannot be read back.
    QJsonObject entryReply(const QString& path) const {
        const std::optional<Place> found = LMConfined::find(m_area, path);
        const std::optional<LMFileEntry> entry = found ? entryOf(*found) : std::nullopt;
        return success({{QStringLiteral("entry"), entry ? entry->json() : QJsonObject()}});
    }
    // The folder `path` made where missing, opened for writing into; a refusal or the failure.
    std::variant<Fd, Reply> folder(const QString& path) const {
        const LMConfined::Made made = LMConfined::makeFolders(m_area, path);
        if (made.refused) return Reply(denied());
        if (made.tooDeep)
            return Reply(LMFilesError::io(QStringLiteral("путь слишком глубок: ") + path, ENAMETOOLONG));
        if (!made.place) return Reply(LMFilesError::system(made.failedAt, made.error));
        Fd opened = LMConfined::reopen(*made.place, O_RDONLY | O_DIRECTORY);
        if (!opened) return Reply(LMFilesError::system(path, errno));
        m_madeReal = made.place->atReal;
        return opened;
    }
    // The real path of the folder `folder` last gave.
    const QString& madeReal() const { return m_madeReal; }

private:
    const QJsonObject& m_fields;
    const QString m_home;
    const Area m_area;
    const std::optional<LMAgentReply::Data> m_data;
    mutable QString m_madeReal;
};

// The shortest text that reads back as the time, as the JSON writer gives it.
void appendTime(QByteArray& out, double mtime) {
    if (std::trunc(mtime) == mtime && std::abs(mtime) < 1e16)
        out += QByteArray::number(static_cast<qint64>(mtime));
    else
        out += Json::write(QJsonValue(mtime), LMUnixSocket::wire);
}

// The very bytes of an entry's object in the writer's wire form, written without building it: a walk's
// reply can hold a great many.
void appendEntry(QByteArray& out, const LMFileEntry& entry) {
    // The keys in the writer's sorted order.
    out += entry.isDir ? "{\"dir\":true,\"mtime\":" : "{\"dir\":false,\"mtime\":";
    appendTime(out, entry.mtime);
    out += ",\"name\":";
    Json::writeString(out, entry.name, LMUnixSocket::wire);
    out += ",\"path\":";
    Json::writeString(out, entry.path, LMUnixSocket::wire);
    out += ",\"size\":";
    out += QByteArray::number(entry.size);
    out += '}';
}

Reply list(const Request& request, const Place& place) {
    const QString& path = place.path;
    if (!place.exists()) return LMFilesError::io(QStringLiteral("нет папки ") + path, place.error);
    if (!S_ISDIR(place.st.st_mode)) return LMFilesError::io(QStringLiteral("не папка: ") + path, ENOTDIR);
    const Fd folder = LMConfined::reopen(place, O_RDONLY | O_DIRECTORY);
    std::optional<QList<LMFileEntry>> entries;
    if (folder) entries = LMListing::list(handOver(folder), path, place.atReal, rulesOf(request.area()));
    if (!entries) return LMFilesError::io(QStringLiteral("нет доступа к ") + path, errno);
    QJsonArray array;
    for (const LMFileEntry& entry : *entries)
        array.append(entry.json());
    return success({{QStringLiteral("entries"), array}});
}

// Every entry below the place as a walk meets it; nothing for what is no folder.
void walkPlace(const Request& request, const Place& place, int depth, const QSet<QString>& skip,
               const std::function<void(LMFileEntry&&)>& found) {
    if (!place.isFolder()) return;
    const Fd folder = LMConfined::reopen(place, O_RDONLY | O_DIRECTORY);
    if (folder)
        LMListing::walk(handOver(folder), place.path, place.atReal, depth, skip, rulesOf(request.area()),
                        found);
}

Reply walk(const Request& request, const Place& place) {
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
    answer.entries = "[";
    walkPlace(request, place, depth, skip, [&answer](LMFileEntry&& entry) {
        if (answer.entries.size() > 1) answer.entries += ',';
        appendEntry(answer.entries, entry);
    });
    answer.entries += ']';
    return answer;
}

Reply stat(const Request&, const Place& place) {
    const std::optional<LMFileEntry> entry = entryOf(place);
    if (!entry) return success({{QStringLiteral("exists"), false}});
    return success({{QStringLiteral("exists"), true}, {QStringLiteral("entry"), entry->json()}});
}

Reply newest(const Request& request, const Place& place) {
    const int depth = static_cast<int>(std::clamp<qint64>(request.integer(QStringLiteral("depth"), 1), 0, 4));
    const std::optional<LMFileEntry> own = entryOf(place);
    if (!own) return error(QStringLiteral("нет папки ") + place.path);
    double latest = own->mtime;
    walkPlace(request, place, depth, {},
              [&latest](LMFileEntry&& entry) { latest = std::max(latest, entry.mtime); });
    return success({{QStringLiteral("mtime"), latest}});
}

// Sized on the file as it is opened, through the descriptors that were checked: a link swapped in
// meanwhile, one to a huge file or a FIFO gets no further. What is sent stops at the size seen then.
Reply read(const Request& request, const Place& place) {
    const qint64 max = request.integer(QStringLiteral("max"), kDefaultMax);
    const QString& path = place.path;
    const QString tooLarge = QStringLiteral("файл больше %1 байт").arg(max);
    const std::optional<LMFileEntry> entry = entryOf(place);
    if (!entry) return error(QStringLiteral("нет файла ") + path);
    if (entry->isDir) return error(QStringLiteral("это папка: ") + path);
    if (place.st.st_size > max) return error(tooLarge);
    if (!S_ISREG(place.st.st_mode)) return request.unreadable(path);
    Fd file = LMConfined::reopen(place, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!file) return errno == ENOENT ? error(QStringLiteral("нет файла ") + path) : request.unreadable(path);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return request.unreadable(path);
    if (st.st_size > max) return error(tooLarge);
    Answer answer(success({{QStringLiteral("entry"), entry->json()}}));
    answer.file = std::move(file);
    answer.size = st.st_size;
    return answer;
}

// Written into the folder as it was found and opened: a link swapped into the way meanwhile cannot
// send the bytes elsewhere.
Reply write(const Request& request, const Place& place) {
    const std::optional<QByteArray> data = request.data();
    if (!data) return error(QStringLiteral("нет данных"));
    const QString folder = folderOf(place.path);
    std::variant<Fd, Reply> opened = request.folder(folder);
    if (Reply* refused = std::get_if<Reply>(&opened)) return std::move(*refused);
    const Fd& fd = std::get<Fd>(opened);
    if (!request.area().allows(joined(request.madeReal(), QFile::decodeName(place.name)))) return denied();
    // A file written anew keeps the permissions it had.
    struct stat st {};
    const unsigned mode =
        ::fstatat(fd.get(), place.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            ? unsigned(st.st_mode & 07777)
            : defaultFileMode();
    int errnum = 0;
    if (const std::optional<QString> reason =
            writeFileAtomicallyAt(fd.get(), place.name, *data, mode, &errnum))
        return LMFilesError::io(place.path + QStringLiteral(": ") + *reason, errnum);
    return request.entryReply(place.path);
}

Reply mkdir(const Request& request, const Place& place) {
    std::variant<Fd, Reply> made = request.folder(place.path);
    if (Reply* failed = std::get_if<Reply>(&made)) return std::move(*failed);
    return success();
}

// Into the home folder's trash where the item lies on its file system, else into `.Trash-<uid>` at the
// top of the item's own; every folder of the way found and opened like the request's own paths.
Reply trash(const Request& request, const Place& place) {
    if (!place.exists()) return error(QStringLiteral("нет ") + place.path);
    if (const LMFilesStatus done = LMAgentTrash::put(request.area(), place); !done) return done.error();
    return success();
}

// Whether every link in the item `name` of `folder` (real path `real`), and below it, leads where the rules
// allow, as judged where it now lies.
bool linksAllowed(const Area& area, int folder, const QString& real, const QByteArray& name) {
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
    if (S_ISLNK(st.st_mode)) return !LMConfined::linkTarget(area, folder, real, name).refused;
    if (!S_ISDIR(st.st_mode)) return true;
    const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0) return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(inner), ::closedir);
    if (!dir) {
        ::close(inner);
        return false;
    }
    const QString innerReal = joined(real, QFile::decodeName(name));
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray child(entry->d_name);
        if (child == "." || child == "..") continue;
        if (!linksAllowed(area, ::dirfd(dir.get()), innerReal, child)) return false;
    }
    return true;
}

// copy and move: `from` is checked first, then `to`.
Reply transfer(const Request& request, bool move) {
    const std::optional<Place> from = request.place(QStringLiteral("from"));
    if (!from) return denied();
    const std::optional<Place> to = request.place(QStringLiteral("to"));
    if (!to) return denied();
    if (!from->exists()) return error(QStringLiteral("нет ") + from->path);
    struct stat taken {};
    if (!move && to->holder &&
        ::fstatat(to->holder.get(), to->name.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
        return LMFilesError::io(QStringLiteral("занято: ") + to->path +
                                    QStringLiteral(" — копирую только на новое место"),
                                EEXIST);
    // Before any folder is made for it: the target's nearest folder that exists.
    if (holds(from->holder.get(), from->name, to->holder ? to->holder.get() : to->at.get()))
        return LMFilesError::io(LMListing::intoItself(to->path), EINVAL);
    std::variant<Fd, Reply> opened = request.folder(folderOf(to->path));
    if (Reply* refused = std::get_if<Reply>(&opened)) return std::move(*refused);
    const Fd& folder = std::get<Fd>(opened);
    if (!request.area().allows(joined(request.madeReal(), QFile::decodeName(to->name)))) return denied();
    int errnum = 0;
    const std::optional<QString> reason = move ? moveNoReplaceAt(from->holder.get(), from->name, folder.get(),
                                                                 to->name, from->path, to->path, &errnum)
                                               : copyNoReplaceAt(from->holder.get(), from->name, folder.get(),
                                                                 to->name, from->path, to->path, &errnum);
    if (reason) {
        if (errnum == EINVAL) return LMFilesError::io(LMListing::intoItself(to->path), EINVAL);
        return LMFilesError::io(*reason, errnum);
    }
    // A link copied as it is may lead elsewhere from its new place, or the source may have been swapped
    // for a link after its check: a copy that holds a link the rules refuse is taken back.
    if (!move && !linksAllowed(request.area(), folder.get(), request.madeReal(), to->name)) {
        (void)removeTreeAt(folder.get(), to->name);
        return denied();
    }
    return request.entryReply(to->path);
}

using PathOperation = Reply (*)(const Request&, const Place&);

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

std::optional<LMAgentReply::Parsed> LMAgentReply::parse(const QByteArray& line) {
    // The client writes the key, op and v first and a write's "data" after them: the first member of
    // that name, begun by an unescaped quote right after "{" or ",", is taken where it lies.
    static const QByteArray head = "\"data\":\"";
    const qsizetype begin = line.indexOf(head);
    if (begin < 1 || (line.at(begin - 1) != '{' && line.at(begin - 1) != ',')) return std::nullopt;
    const qsizetype from = begin + head.size();
    const qsizetype end = line.indexOf('"', from);
    if (end < 0) return std::nullopt;
    // Plain Base64 letters only: the JSON string is then exactly these bytes.
    for (qsizetype i = from; i < end; ++i) {
        const char c = line.at(i);
        if (c < 0x20 || c > 0x7e || c == '\\') return std::nullopt;
    }
    // What stands before it must close as an object of its own: "data" is then one of the line's own
    // members, never one inside a value.
    QJsonDocument before;
    if (line.at(begin - 1) == '{') {
        // The object's own opening brace, with nothing but blanks before it.
        for (qsizetype i = 0; i < begin - 1; ++i)
            if (line.at(i) != ' ' && line.at(i) != '\t' && line.at(i) != '\r' && line.at(i) != '\n')
                return std::nullopt;
        before = QJsonDocument(QJsonObject());
    } else {
        // A comma follows a member: "{" alone before it reads as "{}" here but is no JSON.
        before = QJsonDocument::fromJson(line.first(begin - 1) + '}');
        if (before.isObject() && before.object().isEmpty()) return std::nullopt;
    }
    if (!before.isObject()) return std::nullopt;
    const std::optional<QJsonObject> rest = LMUnixSocket::membersAfter(QByteArrayView(line).sliced(end + 1));
    if (!rest) return std::nullopt;
    // As JSON reads a repeated name: the later member holds.
    QJsonObject fields = before.object();
    fields.remove(QStringLiteral("data"));
    const QJsonObject& after = *rest;
    for (auto it = after.begin(); it != after.end(); ++it)
        fields.insert(it.key(), it.value());
    Parsed parsed{fields, std::nullopt};
    // A later "data" is the one JSON keeps.
    if (!after.contains(QStringLiteral("data"))) parsed.data = QByteArrayView(line).sliced(from, end - from);
    return parsed;
}

Answer LMAgentReply::answer(const QJsonObject& request, const QString& key, const QString& home,
                            const std::optional<Data>& data) {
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
    const Request fields(request, home, data);
    Reply reply;
    if (op == QLatin1String("copy") || op == QLatin1String("move")) {
        reply = transfer(fields, op == QLatin1String("move"));
    } else if (const auto operation = pathOperations().constFind(op); operation != pathOperations().cend()) {
        const std::optional<Place> place = fields.place(QStringLiteral("path"));
        if (!place) return denied();
        reply = (*operation)(fields, *place);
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
    if (!answer.file) return {rest + '\n', {}};
    // "data" sorts before every other key of a read's reply, and Base64 needs no escape.
    return {QByteArrayLiteral("{\"data\":\""), "\"," + rest.sliced(1) + '\n'};
}

bool LMAgentReply::encodeData(const Answer& answer, const std::function<bool(const QByteArray&)>& put) {
    QByteArray piece(static_cast<qsizetype>(std::min(kPiece, std::max<qint64>(answer.size, 1))),
                     Qt::Uninitialized);
    qint64 sent = 0;
    while (sent < answer.size) {
        const qint64 want = std::min<qint64>(piece.size(), answer.size - sent);
        qint64 got = 0;
        // A whole piece, so that only the last one is padded.
        while (got < want) {
            const ssize_t n = ::pread(answer.file.get(), piece.data() + got, size_t(want - got), sent + got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            got += n;
        }
        if (got > 0 && !put(QByteArray::fromRawData(piece.constData(), qsizetype(got)).toBase64()))
            return false;
        sent += got;
        if (got < want) break;
    }
    return true;
}

QJsonObject LMAgentServer::handle(const QJsonObject& request, const QString& key, const QString& home) {
    Answer answer = LMAgentReply::answer(request, key, home);
    if (answer.file) {
        QByteArray data;
        if (!LMAgentReply::encodeData(answer, [&data](const QByteArray& piece) {
                data += piece;
                return true;
            }))
            return LMAgentServer::fail(QStringLiteral("не читается"), QStringLiteral("error"));
        answer.fields.insert(QStringLiteral("data"), QString::fromLatin1(data));
    }
    if (!answer.entries.isEmpty())
        answer.fields.insert(QStringLiteral("entries"), QJsonDocument::fromJson(answer.entries).array());
    return std::move(answer.fields);
}
