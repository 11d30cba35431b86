#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <utility>

// What the server's sources share: a reply whose file bytes are kept apart from the object, so that
// a large read goes onto the line as its Base64 is, never through a JSON string of its own.
namespace LMAgentReply {

struct Answer {
    Answer(QJsonObject f = {}, QByteArray d = {})
        : fields(std::move(f))
        , data(std::move(d)) {}
    QJsonObject fields;
    // The Base64 of the file read, the reply's "data"; empty for every other reply.
    QByteArray data;
    // A walk's "entries", the array already in its wire form; empty for every other reply.
    QByteArray entries;
    // What goes on the line between the two pieces of `around`.
    const QByteArray& middle() const { return data.isEmpty() ? entries : data; }
};

// The reply to one decoded request.
Answer answer(const QJsonObject& request, const QString& key, const QString& home);
// What goes before and after `answer.middle()` on the reply's line, the line feed included: together
// the very bytes the wire form of the whole object gives.
std::pair<QByteArray, QByteArray> around(const Answer& answer);

} // namespace LMAgentReply
