#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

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
};

// The reply to one decoded request.
Answer answer(const QJsonObject& request, const QString& key, const QString& home);
// The reply's line with its line feed: the very bytes the wire form of the whole object gives.
QByteArray line(const Answer& answer);

} // namespace LMAgentReply
