#include "kit/devices/Macs.h"

#include "platform/AtomicFile.h"

namespace LMMacs {

std::optional<QString> kordanToken(const QString& home) {
    // A token is a short line; a huge file, or anything but a regular file, is no token file.
    const FileContents file =
        readRegularFile(home + QStringLiteral("/Library/Application Support/Kordan/api.token"), 64 * 1024);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    const QString token = QString::fromUtf8(file.data).trimmed();
    if (token.isEmpty()) return std::nullopt;
    return token;
}

} // namespace LMMacs
