#pragma once

#include "kit/projects/Specs.h"

#include <QByteArray>
#include <QJsonValue>

#include <optional>
#include <utility>

// The gateway's queue and chief answers and the chief's memory and log files, read tolerantly: a
// missing key or a value of another type gives the field's default; only a wrong outer shape refuses.
namespace LMSpecsParse {

// The body of the queue's status; none unless an object with "items" as an array of objects.
std::optional<std::vector<LMSpecTask>> tasks(const QByteArray& body);
// The chief's programs and its memory as compact JSON (none when "memory" is no object or array);
// none unless an object with "programs" as an array of objects.
std::optional<std::pair<std::vector<LMSpecProgram>, std::optional<QByteArray>>> chief(const QByteArray& body);
// The owner's entries of the chief's log, in order; empty when the file is refused.
std::vector<LMSpecNote> ownerLog(const QByteArray& bytes);
// The chief's memory into `input`'s decisions, their keys and the stopped folders; an unreadable
// memory leaves them as they were.
void memory(const QByteArray& bytes, LMSpecsInput& input);

// A JSON number as a real; none for anything else.
std::optional<double> num(const QJsonValue& value);
// A moment since 1970: milliseconds above 1e11, else seconds; none unless a number above 0.
std::optional<QDateTime> stamp(const QJsonValue& value);
// Milliseconds since 1970 as a date, none outside the years 1 to 9999: the specs file writes
// four-digit years, and a date it could not read back would lose the whole cache.
std::optional<QDateTime> moment(double ms);

} // namespace LMSpecsParse
