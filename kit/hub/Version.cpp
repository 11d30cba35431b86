#include "kit/hub/Version.h"

#include <QRegularExpression>

namespace LMVersion {

QString text(const QString& version) {
    static const QRegularExpression suffix(
        QStringLiteral(R"((?<=[0-9])( \([0-9A-Za-z.]+\)|\+[0-9A-Za-z.]+))"));
    return QString(version).remove(suffix);
}

QString change(const QString& oldVersion, const QString& newVersion) {
    const QString a = text(oldVersion);
    const QString b = text(newVersion);
    if (a == b) return a + QStringLiteral(" → новая сборка");
    return a + QStringLiteral(" → ") + b;
}

QString key(const QString& first, const QString& second) {
    if (second.isEmpty() || second == first) return first;
    return first + QStringLiteral(" (") + second + QLatin1Char(')');
}

} // namespace LMVersion
