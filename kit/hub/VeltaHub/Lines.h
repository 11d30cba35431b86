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
void append(QByteArray& out, QStringView heading, QStringView text, const QByteArray& middle);

// One line decoded on its own; none when it is not a whole record. With `pathOnly` the other members
// are checked but left empty.
std::optional<LMHubRecord> record(QStringView line, bool pathOnly = false);

// A line's verdict for a search: whether its record holds every word, and its heading the first; the
// record is filled in only when it holds them all.
struct Match {
    LMHubRecord record;
    bool all = false;
    bool heading = false;
};

// By decoding the line and folding its texts; none when the line is no record. The words are lower-cased
// and composed.
std::optional<Match> exactMatch(QByteArrayView line, const QStringList& words);

// The words' bytes for `quickMatch`; empty when one of them has a character outside its reach.
QList<QByteArray> quickWords(const QStringList& words);
// By bytes alone, without decoding, for a line in the writer's own form spelled in ASCII and basic
// Cyrillic only, whose lower case is found byte by byte and which no composition touches; none for any
// other line, or without words.
std::optional<Match> quickMatch(QByteArrayView line, const QList<QByteArray>& words);

} // namespace LMHubLines
