#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// UUIDs as the stored files write them: upper-case, hyphenated, no braces.
QString upperUuid(const QUuid& uuid);
QUuid newUuid();
// Accepts only the standard 36-character hyphenated form (either case).
std::optional<QUuid> parseUuid(QStringView text);
