#pragma once

#include "kit/hub/VeltaHub.h"

#include <QByteArrayView>
#include <QStringView>

#include <functional>
#include <optional>

// What the index and the search share of "records.jsonl".
namespace LMHubLines {

// Calls `each` with every non-empty line of `bytes` (split at line feeds), as read and as text; a line
// that is not valid UTF-8 is passed over, as no JSON reader would take it.
void forEach(const QByteArray& bytes, const std::function<void(QByteArrayView line, QStringView text)>& each);

// One record as its line: compact, keys sorted, slashes plain, no line feed.
QByteArray encode(const LMHubRecord& record);
// The members of a line between its heading and its text, which all records of one source share.
QByteArray middle(const QString& kind, const QString& path, const QString& project);
// Appends a record's line given its heading, its text and the middle of its source.
void append(QByteArray& out, const QString& heading, const QString& text, const QByteArray& middle);

// One line decoded on its own; none when it is not a whole record. With `pathOnly` the other members
// are checked but left empty.
std::optional<LMHubRecord> record(QStringView line, bool pathOnly = false);

} // namespace LMHubLines
