#include "kit/hub/VeltaSupervisor.h"
#include "kit/hub/VeltaUpdater.h"

#include "kit/hub/VeltaHub.h"
#include "platform/AtomicFile.h"
#include "platform/Fd.h"
#include "platform/FilePieces.h"
#include "platform/Paths.h"
#include "platform/Setting.h"
#include "platform/Uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#ifndef LM_RELEASE_BASE
#define LM_RELEASE_BASE ""
#endif

namespace LMUpdater {

namespace {

Setting<QString>& baseSetting() {
    static Setting<QString> setting;
    return setting;
}

Setting<QString>& accessSetting() {
    static Setting<QString> setting;
    return setting;
}

// An access file is a few lines; anything much larger is no access file.
constexpr qint64 kAccessLimit = 64 * 1024;

// A line break would end the option early and let the rest stand as options of its own; a NUL would
// cut the line where curl reads it.
bool breaksLine(const QString& value) {
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')) ||
           value.contains(QChar(u'\0'));
}

bool outOfRoom(int error) {
    return error == ENOSPC || error == EDQUOT;
}

QString quoted(QString value) {
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// The file's text when it is a regular file of ours that group and others cannot read; the token in
// it admits this machine to the release server, so a file others could read or swap does not count.
std::optional<QByteArray> readAccessFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const Fd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        if (errno != ENOENT) qWarning("release server access file not read: it cannot be opened");
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || st.st_size > kAccessLimit) {
        qWarning("release server access file not used: it must be a regular file of this user that "
                 "group and others cannot read");
        return std::nullopt;
    }
    QByteArray text(static_cast<qsizetype>(st.st_size), '\0');
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, static_cast<size_t>(text.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    text.truncate(got);
    return text;
}

} // namespace

QString base() {
    return baseSetting().get([] {
        if (qEnvironmentVariableIsSet("DELMAR_GET")) return qEnvironmentVariable("DELMAR_GET");
        return QStringLiteral(LM_RELEASE_BASE);
    });
}

void setBase(const QString& base) {
    baseSetting().set(base);
}

QString accessFile() {
    return accessSetting().get(
        [] { return LMHub::home() + QStringLiteral("/.config/delmar-get/.env.local"); });
}

void setAccessFile(const QString& path) {
    accessSetting().set(path);
}

Access accessValues(const QString& text) {
    Access out;
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // A file saved with CRLF line ends: the CR is no part of the value.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        const QString keyPiece = line.left(eq);
        const QString valuePiece = line.mid(eq + 1);
        // The two pieces of the first "=", empty ones dropped: exactly two must be left.
        if (keyPiece.isEmpty() || valuePiece.isEmpty()) continue;
        const QString key = QString(keyPiece).remove(QStringLiteral("export "));
        qsizetype from = 0;
        qsizetype to = valuePiece.size();
        const auto trimmed = [](QChar c) { return c == u'"' || c == u'\'' || c == u' '; };
        while (from < to && trimmed(valuePiece[from]))
            ++from;
        while (to > from && trimmed(valuePiece[to - 1]))
            --to;
        const QString value = valuePiece.mid(from, to - from);
        if (key == QLatin1String("CF_ACCESS_CLIENT_ID")) out.id = value;
        if (key == QLatin1String("CF_ACCESS_CLIENT_SECRET")) out.secret = value;
    }
    return out;
}

Access access() {
    const std::optional<QByteArray> text = readAccessFile(accessFile());
    if (!text) return {};
    return accessValues(QString::fromUtf8(*text));
}

std::optional<QString> curlConfig(const QString& url, const std::optional<QString>& out,
                                  std::optional<qint64> largest) {
    if (breaksLine(url) || (out && breaksLine(*out))) return std::nullopt;
    QString config = QStringLiteral("url = ") + quoted(url) + QLatin1Char('\n');
    // A redirect fails the transfer (exit 47): curl would hand the access headers to whatever host
    // the redirect names.
    config += QStringLiteral("fail\nsilent\nshow-error\nlocation\nmax-redirs = 0\nretry = 3\n"
                             "connect-timeout = 15\n");
    if (out) config += QStringLiteral("output = ") + quoted(*out) + QLatin1Char('\n');
    if (largest) config += QStringLiteral("max-filesize = ") + QString::number(*largest) + QLatin1Char('\n');
    if (url.startsWith(QLatin1String("https://"))) {
        const Access token = access();
        if (breaksLine(token.id) || breaksLine(token.secret)) return std::nullopt;
        if (!token.id.isEmpty() && !token.secret.isEmpty()) {
            config += QStringLiteral("header = ") +
                      quoted(QStringLiteral("CF-Access-Client-Id: ") + token.id) + QLatin1Char('\n');
            config += QStringLiteral("header = ") +
                      quoted(QStringLiteral("CF-Access-Client-Secret: ") + token.secret) + QLatin1Char('\n');
        }
    }
    return config;
}

namespace {

// A regular file at `from` (never a FIFO or a device, links followed as a "file://" address does) copied
// in pieces to the new file `to`, no more than `limit` bytes.
Fetched copyFile(const QString& from, const QString& to, qint64 limit) {
    FilePieces source(from, limit);
    if (source.status() == FilePieces::Status::TooLarge) return {Fetched::Kind::tooLarge};
    if (!source.open()) return {Fetched::Kind::failed};
    const QString folder = to.left(to.lastIndexOf(QLatin1Char('/')));
    const Fd out(::open(QFile::encodeName(to).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return {outOfRoom(errno) ? Fetched::Kind::noSpace : Fetched::Kind::failed, folder};
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(piece.data(), piece.size());
        if (n < 0)
            return {source.status() == FilePieces::Status::TooLarge ? Fetched::Kind::tooLarge
                                                                    : Fetched::Kind::failed};
        if (n == 0) break;
        if (!writeAll(out.get(), piece.constData(), size_t(n)))
            return {outOfRoom(errno) ? Fetched::Kind::noSpace : Fetched::Kind::failed, folder};
    }
    return {Fetched::Kind::done};
}

// Room for `bytes` more in the folder's file system.
bool roomFor(const QString& folder, qint64 bytes) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) return true;
    return qint64(st.f_bavail) * qint64(st.f_frsize) >= bytes;
}

} // namespace

Fetched download(const QString& name, const QString& path, const QString& base, qint64 limit) {
    const QString address = base.endsWith(QLatin1Char('/')) ? base + name : base + QLatin1Char('/') + name;
    if (limit <= 0) return {Fetched::Kind::failed};
    if (address.startsWith(QLatin1String("file://"))) return copyFile(address.mid(7), path, limit);
    const std::optional<QString> config = curlConfig(address, path, limit);
    if (!config) return {Fetched::Kind::failed};
    // curl's own bound holds only for an answer that tells its size: one that streams without saying is
    // held by the file-size limit of the process, which ends curl at the limit's last byte.
    const QString curl = QStringLiteral("/usr/bin/curl");
    const QString prlimit = QStringLiteral("/usr/bin/prlimit");
    const QStringList options{QStringLiteral("-K"), QStringLiteral("-")};
    const bool bounded = QFileInfo(prlimit).isExecutable();
    const qint32 code = bounded
                            ? LMRun::run(prlimit,
                                         QStringList{QStringLiteral("--fsize=") + QString::number(limit),
                                                     QStringLiteral("--core=0"), QStringLiteral("--"), curl} +
                                             options,
                                         *config, 1800)
                                  .code
                            : LMRun::run(curl, options, *config, 1800).code;
    if (code == 0) return {Fetched::Kind::done};
    // 63: larger than the limit; SIGXFSZ: ended at the limit; 23: the output could not be written, which
    // a full disk is the usual cause of.
    if (code == 63 || (bounded && code == SIGXFSZ && QFileInfo(path).size() >= limit))
        return {Fetched::Kind::tooLarge};
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
    if (code == 23 && !roomFor(folder, limit - QFileInfo(path).size()))
        return {Fetched::Kind::noSpace, folder};
    return {Fetched::Kind::failed};
}

bool fetch(const QString& name, const QString& path, const QString& base, qint64 limit) {
    return download(name, path, base, limit).kind == Fetched::Kind::done;
}

std::optional<LMRelease> latest(const QString& base) {
    const QString path = Paths::temporary() + QStringLiteral("/velta-latest-") + upperUuid(newUuid()) +
                         QStringLiteral(".json");
    std::optional<QByteArray> bytes;
    if (fetch(QStringLiteral("latest.json"), path, base, latestLimit)) {
        FileContents file = readRegularFile(path, latestLimit);
        if (file.status == FileContents::Status::Read) bytes = std::move(file.data);
    }
    QFile::remove(path);
    if (!bytes) return std::nullopt;
    return LMRelease::decode(*bytes);
}

} // namespace LMUpdater
