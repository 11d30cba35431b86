#pragma once

#include "kit/agent/Files.h"
#include "platform/Fd.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// What the server's sources share: a reply whose large parts are kept apart from the object, so that
// a read's Base64 goes onto the line in pieces as the file is read, and a walk's entries as they were
// written, never through a JSON value of their own.
namespace LMAgentReply {

struct Answer {
    Answer(QJsonObject f = {})
        : fields(std::move(f)) {}
    QJsonObject fields;
    // A read: the file opened, and the size it had then, which bounds what is sent; its Base64 is the
    // reply's "data". Unset for every other reply.
    Fd file;
    qint64 size = 0;
    // A walk's "entries", the array already in its wire form; empty for every other reply.
    QByteArray entries;
};

// A request line that begins with its "data" as plain Base64, read without making that a JSON string:
// the other fields, and the Base64 where it lies in the line (none when a later "data" stands for it).
struct Parsed {
    QJsonObject fields;
    std::optional<QByteArrayView> data;
};
// None for any other line, which is read as JSON; the two readings agree.
std::optional<Parsed> parse(const QByteArray& line);

// A write's "data" taken from the line: its bytes, none when it is no strict Base64.
struct Data {
    std::optional<QByteArrayView> bytes;
};

// The reply to one decoded request; `data`, when given, stands for the request's "data".
Answer answer(const QJsonObject& request, const QString& key, const QString& home,
              const std::optional<Data>& data = std::nullopt);
// What goes before and after the reply's "data" or "entries" on its line, the line feed included:
// together with them the very bytes the wire form of the whole object gives.
std::pair<QByteArray, QByteArray> around(const Answer& answer);
// The Base64 of a read's file, `answer.size` bytes at most, handed to `put` piece by piece; false when
// the file cannot be read or `put` fails. A file that shrank meanwhile gives what it still had.
bool encodeData(const Answer& answer, const std::function<bool(const QByteArray&)>& put);

} // namespace LMAgentReply
