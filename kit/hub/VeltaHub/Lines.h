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

// One line decoded on its own; none when it is not a whole record.
std::optional<LMHubRecord> record(QStringView line);

} // namespace LMHubLines
