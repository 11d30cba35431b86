#include "Uuid.h"

#include <QRegularExpression>

QString upperUuid(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

QUuid newUuid() { return QUuid::createUuid(); }

std::optional<QUuid> parseUuid(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    return QUuid::fromString(text);
}
