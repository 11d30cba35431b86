#include "kit/agent/Agent.h"

#include "kit/agent/Agent/Read.h"
#include "kit/agent/UnixSocket.h"
#include "platform/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/Fd.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/JsonStream.h"
#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

#include <fcntl.h>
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

namespace {

// The agent's folder, made where missing, opened without following a link and checked as this user's
// own folder before anything is set or written in it; 0700 then. A link or anything else in its place
// is refused and left as it is.
LMFilesResult<Fd> privateFolder() {
    const QString folder = LMAgent::dir();
    const QString refused = QStringLiteral("не закрыть папку агента ") + folder;
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    int errnum = 0;
    if (slash > 0)
        if (const std::optional<QString> reason =
                makeFolders(folder.left(slash), 0700, FolderMode::exact, &errnum))
            return LMFilesError::io(*reason, errnum);
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return LMFilesError::system(refused, errno);
    Fd opened(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return LMFilesError::system(refused, errno == ENOTDIR ? ELOOP : errno);
    struct stat st {};
    if (::fstat(opened.get(), &st) != 0) return LMFilesError::system(refused, errno);
    if (st.st_uid != ::geteuid()) return LMFilesError::system(refused, EPERM);
    if ((st.st_mode & 07777) != 0700 && ::fchmod(opened.get(), 0700) != 0)
        return LMFilesError::system(refused, errno);
    return opened;
}

} // namespace

LMFilesResult<QString> LMAgent::ensureKey() {
    LMFilesResult<Fd> opened = privateFolder();
    if (!opened) return opened.error();
    const int folder = opened->get();
    const QString refused = QStringLiteral("не закрыть ключ агента ") + keyPath();
    struct stat own {};
    if (::fstatat(folder, "agent.key", &own, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(own.st_mode)) return LMFilesError::system(refused, ELOOP);
        if (S_ISREG(own.st_mode)) {
            struct stat read {};
            const FileContents file = readRegularFileAt(folder, "agent.key", kKeyFileLimit, &read);
            // Only the file that was looked at: one swapped in meanwhile is no key.
            if (read.st_dev != own.st_dev || read.st_ino != own.st_ino)
                return LMFilesError::system(refused, EAGAIN);
            const QString key = QString::fromUtf8(file.data).trimmed();
            if (file.status == FileContents::Status::Read && !key.isEmpty()) {
                const Fd keyFile(
                    ::openat(folder, "agent.key", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
                struct stat again {};
                if (!keyFile || ::fstat(keyFile.get(), &again) != 0 || again.st_ino != own.st_ino ||
                    again.st_dev != own.st_dev || again.st_uid != ::geteuid() ||
                    ((again.st_mode & 07777) != 0600 && ::fchmod(keyFile.get(), 0600) != 0))
                    return LMFilesError::system(refused, errno ? errno : EPERM);
                return key;
            }
        }
    }
    const std::optional<QByteArray> bytes = Crypto::randomBytes(32);
    if (!bytes) return LMFilesError::io(keyFailure());
    const QByteArray key = bytes->toHex();
    // Written under a temporary name with its mode set from the first byte, then renamed.
    if (writeFileAtomicallyAt(folder, "agent.key", key, 0600)) return LMFilesError::io(keyFailure());
    return QString::fromLatin1(key);
}

namespace {

// The request line of `op` with `args`, the key and the version; none without a key.
std::optional<QByteArray> requestLine(const QString& op, const QJsonObject& args) {
    const std::optional<QString> key = LMAgent::key();
    if (!key) return std::nullopt;
    // The key first: the agent reads a connection's first line only a little way until it has seen
    // the key, and a write's data would come before it in sorted order.
    Json::Ordered request{
        {QStringLiteral("key"), *key}, {QStringLiteral("op"), op}, {QStringLiteral("v"), LMAgent::version}};
    for (auto it = args.begin(); it != args.end(); ++it)
        if (it.key() != QLatin1String("key") && it.key() != QLatin1String("op") &&
            it.key() != QLatin1String("v"))
            request.add(it.key(), it.value());
    return Json::write(request, LMUnixSocket::wire) + '\n';
}

// One request line written and its reply line read; none sent without a key.
LMFilesResult<QByteArray> exchange(const QString& op, const QJsonObject& args, double timeout) {
    const std::optional<QByteArray> line = requestLine(op, args);
    if (!line) return LMFilesError::needsAgent();
    return LMUnixSocket::roundTrip(LMAgent::socketPath(), *line, timeout);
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

LMFilesError noData() {
    return LMFilesError::agent(QStringLiteral("агент не прислал данные"));
}

// A reply read as JSON: its "data" decoded.
LMFilesResult<QByteArray> dataOf(const QJsonDocument& document) {
    const LMFilesResult<QJsonObject> reply = interpret(document);
    if (!reply) return reply.error();
    const QJsonValue data = reply->value(QStringLiteral("data"));
    std::optional<QByteArray> bytes =
        data.isString() ? Crypto::fromStrictBase64(data.toString()) : std::nullopt;
    if (!bytes) return noData();
    return std::move(*bytes);
}

const QByteArray kDataHead = "{\"data\":\"";

QByteArray withoutLineFeed(QByteArray line) {
    if (line.endsWith('\n')) line.chop(1);
    return line;
}

// Receives the reply line of a request already written, handing each piece to `take`.
LMFilesStatus receiveLine(int fd, const std::function<void(QByteArrayView)>& take) {
    constexpr qsizetype chunk = 65'536;
    QByteArray buffer(chunk, Qt::Uninitialized);
    qsizetype total = 0;
    bool empty = true;
    for (;;) {
        const LMFilesResult<qsizetype> n = LMUnixSocket::receive(fd, buffer.data(), chunk);
        if (!n) return n.error();
        if (*n == 0) break;
        total += *n;
        const bool ends = buffer.at(*n - 1) == '\n';
        empty = empty && *n == 1 && ends && total == 1;
        take(QByteArrayView(buffer.constData(), *n));
        if (ends) break;
        if (total > LMUnixSocket::lineLimit)
            return LMFilesError::io(QStringLiteral("ответ агента слишком большой"));
    }
    if (total == 0 || empty) return LMFilesError::agent(QStringLiteral("агент закрыл связь без ответа"));
    return LMFilesDone{};
}

// A JSON number's text in ASCII, for the conversions without a locale: a walk's reply holds hundreds of
// thousands of numbers.
std::array<char, 64> asciiOf(QStringView text) {
    std::array<char, 64> ascii{};
    const qsizetype size = std::min<qsizetype>(text.size(), qsizetype(ascii.size()) - 1);
    for (qsizetype i = 0; i < size; ++i)
        ascii[size_t(i)] = char(text.at(i).unicode());
    return ascii;
}

double numberOf(QStringView text) {
    if (text.size() >= 63) return text.toDouble();
    const std::array<char, 64> ascii = asciiOf(text);
    double value = 0;
    const auto [end, failed] = std::from_chars(ascii.data(), ascii.data() + text.size(), value);
    return failed == std::errc() && end == ascii.data() + text.size() ? value : 0;
}

// The number when its value is whole and fits, else 0.
qint64 wholeNumber(QStringView text) {
    if (text.size() >= 63) return 0;
    const std::array<char, 64> ascii = asciiOf(text);
    long long whole = 0;
    const auto [end, failed] = std::from_chars(ascii.data(), ascii.data() + text.size(), whole);
    if (failed == std::errc() && end == ascii.data() + text.size()) return whole;
    const double number = numberOf(text);
    return std::trunc(number) == number && std::abs(number) < 9.2e18 ? qint64(number) : 0;
}

// A key compared where it lies: a walk's reply holds half a million of them.
bool is(QStringView key, std::u16string_view word) {
    return std::u16string_view(key.utf16(), size_t(key.size())) == word;
}

} // namespace

void LMAgentRead::Decoder::feed(QByteArrayView piece) {
    m_seen += piece.size();
    switch (m_phase) {
    case Phase::head: {
        m_line += piece;
        if (m_line.size() < kDataHead.size()) {
            if (!kDataHead.startsWith(m_line)) m_phase = Phase::whole;
            return;
        }
        if (!m_line.startsWith(kDataHead)) {
            m_phase = Phase::whole;
            return;
        }
        const QByteArray rest = m_line.sliced(kDataHead.size());
        m_line.clear();
        m_phase = Phase::data;
        // No more than a whole line's Base64 can hold.
        if (m_room > 0) m_out.reserve(qsizetype(std::min<qint64>(m_room, LMUnixSocket::lineLimit / 4 * 3)));
        m_seen -= rest.size();
        feed(rest);
        return;
    }
    case Phase::data: {
        const char* at = piece.data();
        const qsizetype size = piece.size();
        const char* quote = static_cast<const char*>(std::memchr(at, '"', size_t(size)));
        const qsizetype plain = quote ? quote - at : size;
        if (std::memchr(at, '\\', size_t(plain)) != nullptr) {
            // An escape: the line is read whole as JSON, as it came. What is decoded already gives back
            // its letters exactly (whole quartets without padding); letters found to be no Base64 were
            // let go, and one that is none stands for them, so that this value stays none while a later
            // "data" may still be the one JSON keeps.
            m_line = kDataHead + m_out.toBase64() + (m_bad ? "!" : "") + m_carry + piece.toByteArray();
            m_out.clear();
            m_carry.clear();
            m_phase = Phase::whole;
            return;
        }
        m_carry += QByteArrayView(at, plain);
        if (!quote) {
            decodeSome();
            return;
        }
        if (!m_bad) {
            if (std::optional<QByteArray> last = Crypto::fromStrictBase64(m_carry))
                m_out += *last;
            else
                m_bad = true;
        }
        m_carry.clear();
        m_tail = piece.sliced(plain + 1).toByteArray();
        m_phase = Phase::tail;
        return;
    }
    case Phase::tail:
        m_tail += piece;
        return;
    case Phase::whole:
        m_line += piece;
        return;
    }
}

void LMAgentRead::Decoder::decodeSome() {
    if (m_bad) {
        m_carry.clear();
        return;
    }
    // Whole quartets before any padding: padding may only end the data, so more than a quartet after
    // it is no Base64.
    const qsizetype padding = m_carry.indexOf('=');
    qsizetype usable = padding < 0 ? m_carry.size() : padding;
    usable -= usable % 4;
    if (padding >= 0 && m_carry.size() - usable > 4) {
        m_bad = true;
        m_carry.clear();
        return;
    }
    if (usable == 0) return;
    std::optional<QByteArray> bytes = Crypto::fromStrictBase64(QByteArrayView(m_carry).first(usable));
    if (!bytes) {
        m_bad = true;
        m_carry.clear();
        return;
    }
    m_out += *bytes;
    // A new small buffer: one that only lost its front would keep growing at its end.
    m_carry = QByteArray(m_carry.constData() + usable, m_carry.size() - usable);
}

LMFilesResult<QByteArray> LMAgentRead::Decoder::finish() {
    switch (m_phase) {
    case Phase::head:
    case Phase::whole:
        return dataOf(QJsonDocument::fromJson(withoutLineFeed(m_line)));
    case Phase::data:
        return LMFilesError::agent(QStringLiteral("непонятный ответ агента"));
    case Phase::tail:
        break;
    }
    const std::optional<QJsonObject> rest = LMUnixSocket::membersAfter(withoutLineFeed(m_tail));
    if (!rest) return LMFilesError::agent(QStringLiteral("непонятный ответ агента"));
    // A later "data" is the one JSON keeps.
    if (rest->contains(QStringLiteral("data"))) return dataOf(QJsonDocument(*rest));
    const LMFilesResult<QJsonObject> reply = interpret(QJsonDocument(*rest));
    if (!reply) return reply.error();
    if (m_bad) return noData();
    // The room not needed goes back.
    if (m_out.capacity() > m_out.size()) m_out.squeeze();
    return std::move(m_out);
}

std::optional<QList<LMFileEntry>> LMAgentRead::walkEntries(const QByteArray& line) {
    const QString text = QString::fromUtf8(line);
    JsonStream json(text);
    QList<LMFileEntry> entries;
    // An entry takes a hundred bytes or more on the line.
    entries.reserve(line.size() / 100);
    bool ok = false;
    const auto entry = [&json, &entries] {
        LMFileEntry found;
        std::optional<QString> path;
        std::optional<QString> name;
        const bool read = json.object([&](QStringView key) {
            if (is(key, u"path")) {
                const std::optional<QStringView> value = json.string();
                path = value ? std::optional<QString>(value->toString()) : std::nullopt;
                return value ? true : json.skip();
            }
            if (is(key, u"name")) {
                const std::optional<QStringView> value = json.string();
                name = value ? std::optional<QString>(value->toString()) : std::nullopt;
                return value ? true : json.skip();
            }
            if (is(key, u"dir")) {
                const std::optional<bool> value = json.boolean();
                found.isDir = value.value_or(false);
                return value ? true : json.skip();
            }
            if (is(key, u"size")) {
                // A whole number, else none.
                const std::optional<QStringView> value = json.number();
                found.size = value ? wholeNumber(*value) : 0;
                return value ? true : json.skip();
            }
            if (is(key, u"mtime")) {
                const std::optional<QStringView> value = json.number();
                found.mtime = value ? numberOf(*value) : 0;
                return value ? true : json.skip();
            }
            return json.skip();
        });
        if (!read) return false;
        if (path) {
            found.path = *path;
            found.name = name ? *name : Paths::lastComponent(found.path);
            entries.append(std::move(found));
        }
        return true;
    };
    const bool read = json.object([&](QStringView key) {
        if (is(key, u"ok")) {
            const std::optional<bool> value = json.boolean();
            ok = value.value_or(false);
            return value ? true : json.skip();
        }
        if (is(key, u"entries")) {
            entries.clear();
            if (json.array([&] { return entry() || json.skip(); })) return true;
            return false;
        }
        return json.skip();
    });
    if (!read || !json.atEnd() || !ok) return std::nullopt;
    return entries;
}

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
    const std::optional<QByteArray> request = requestLine(QStringLiteral("read"), args);
    if (!request) return LMFilesError::needsAgent();
    const LMFilesResult<Fd> fd = LMUnixSocket::open(LMAgent::socketPath(), timeout);
    if (!fd) return fd.error();
    if (const LMFilesStatus sent = LMUnixSocket::writeAll(fd->get(), *request); !sent) return sent.error();
    // A large file never becomes a JSON string on this side, nor its Base64 a line of its own.
    Decoder decoder(Json::integer(args.value(QStringLiteral("max"))).value_or(0));
    if (const LMFilesStatus received =
            receiveLine(fd->get(), [&decoder](QByteArrayView piece) { decoder.feed(piece); });
        !received)
        return received.error();
    return decoder.finish();
}

LMFilesResult<QList<LMFileEntry>> LMAgentRead::walk(const QJsonObject& args, double timeout) {
    const LMFilesResult<QByteArray> line = exchange(QStringLiteral("walk"), args, timeout);
    if (!line) return line.error();
    if (std::optional<QList<LMFileEntry>> entries = walkEntries(*line)) return std::move(*entries);
    const LMFilesResult<QJsonObject> reply = interpret(QJsonDocument::fromJson(*line));
    if (!reply) return reply.error();
    return LMFiles::entries(*reply);
}

LMFilesStatus LMAgentRead::write(const QString& path, const QByteArray& data, double timeout) {
    // The key, op and v go first, then the path, then "data" last, its Base64 made in pieces as it goes
    // out: the agent has seen the key before the line grows long.
    const std::optional<QByteArray> head =
        requestLine(QStringLiteral("write"), {{QStringLiteral("path"), path}});
    if (!head) return LMFilesError::needsAgent();
    const LMFilesResult<Fd> fd = LMUnixSocket::open(LMAgent::socketPath(), timeout);
    if (!fd) return fd.error();
    // Without its closing "}" and line feed.
    const QByteArray opening = head->chopped(2) + ",\"data\":\"";
    if (const LMFilesStatus sent = LMUnixSocket::writeAll(fd->get(), opening); !sent) return sent.error();
    constexpr qsizetype piece = 3 * 256 * 1024;
    for (qsizetype at = 0; at < data.size(); at += piece) {
        const QByteArray encoded =
            QByteArray::fromRawData(data.constData() + at, std::min(piece, data.size() - at)).toBase64();
        if (const LMFilesStatus sent = LMUnixSocket::writeAll(fd->get(), encoded); !sent) return sent.error();
    }
    if (const LMFilesStatus sent = LMUnixSocket::writeAll(fd->get(), "\"}\n"); !sent) return sent.error();
    const LMFilesResult<QByteArray> line = LMUnixSocket::readLine(fd->get(), LMUnixSocket::lineLimit);
    if (!line) return line.error();
    const LMFilesResult<QJsonObject> reply = interpret(QJsonDocument::fromJson(*line));
    if (!reply) return reply.error();
    return LMFilesDone{};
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
