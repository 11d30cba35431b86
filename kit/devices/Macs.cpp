#include "kit/devices/Macs.h"

#include <QFile>

namespace LMMacs {

std::optional<QString> kordanToken(const QString& home) {
    QFile file(home + QStringLiteral("/Library/Application Support/Kordan/api.token"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A token is a short line; a huge file is no token file.
    const QString token = QString::fromUtf8(file.read(64 * 1024)).trimmed();
    if (token.isEmpty()) return std::nullopt;
    return token;
}

} // namespace LMMacs
