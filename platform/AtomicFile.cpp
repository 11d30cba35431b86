#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

QByteArray randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    return QByteArray::number(static_cast<qulonglong>(rng()), 36);
}

} // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& data, unsigned mode) {
    const QFileInfo target(path);
    const QByteArray finalName = QFile::encodeName(target.absoluteFilePath());
    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tempName = QFile::encodeName(target.absolutePath()) + "/." + QFile::encodeName(target.fileName()) +
                   ".tmp-" + randomSuffix();
        fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    static_cast<mode_t>(mode));
        if (fd < 0 && errno != EEXIST) return errnoText("create");
    }
    if (fd < 0) return QStringLiteral("create: no free temporary name");

    const auto fail = [&](const char* what) {
        const QString reason = errnoText(what);
        ::close(fd);
        ::unlink(tempName.constData());
        return reason;
    };
    // The umask may have narrowed the mode at creation; set it exactly before the first byte.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod");
    const char* cursor = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, cursor, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write");
        cursor += n;
        left -= n;
    }
    if (::fsync(fd) != 0) return fail("fsync");
    if (::close(fd) != 0) {
        const QString reason = errnoText("close");
        ::unlink(tempName.constData());
        return reason;
    }
    if (::rename(tempName.constData(), finalName.constData()) != 0) {
        const QString reason = errnoText("rename");
        ::unlink(tempName.constData());
        return reason;
    }
    return std::nullopt;
}
