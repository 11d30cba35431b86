#pragma once

#include "kit/agent/Files.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>

#include <optional>

// Reads, walks and writes through the agent for the file facade, with the large parts of their lines
// taken in pieces: a read's Base64 is decoded as it arrives, a write's encoded as it is sent, a walk's
// entries are read where they lie, so that a large file or walk never becomes a JSON value here.
namespace LMAgentRead {

// `args` ("path", "max") as for LMAgent::call's "read"; its failures, and `agent` "агент не прислал
// данные" for a reply without Base64 "data".
LMFilesResult<QByteArray> bytes(const QJsonObject& args, double timeout);
// `args` ("path", "depth", "skip") as for LMAgent::call's "walk"; the reply's entries as
// `LMFiles::entries` reads them.
LMFilesResult<QList<LMFileEntry>> walk(const QJsonObject& args, double timeout);
// "write" of `data` to `path`, its Base64 made piece by piece as the line goes out.
LMFilesStatus write(const QString& path, const QByteArray& data, double timeout);

// A read's reply line taken in the pieces it arrives in: the bytes of its "data" decoded as they come
// when the line begins with them, the line read whole as JSON otherwise; the result is what the whole
// line read as JSON would give.
class Decoder {
public:
    // `room`: the most bytes the reply may hold (the read's "max"), made room for at once so that the
    // bytes are never copied as they grow; only what arrives is touched.
    explicit Decoder(qint64 room = 0)
        : m_room(room) {}
    // A piece of the line, its line feed included in the last one.
    void feed(QByteArrayView piece);
    // The bytes, or the failure the whole line says.
    LMFilesResult<QByteArray> finish();
    // Bytes taken so far.
    qsizetype size() const { return m_seen; }

private:
    enum class Phase { head, data, tail, whole };
    void decodeSome();

    Phase m_phase = Phase::head;
    // The line so far while it is not yet told apart, and whole when it is no plain read.
    QByteArray m_line;
    // Base64 not decoded yet: less than a quartet, or a quartet with padding.
    QByteArray m_carry;
    QByteArray m_out;
    QByteArray m_tail;
    bool m_bad = false;
    qsizetype m_seen = 0;
    qint64 m_room = 0;
};

// A walk's reply line, its entries read where they lie; none when it is no successful reply in the
// shapes the agent writes ("entries" a list), which the caller then reads as JSON.
std::optional<QList<LMFileEntry>> walkEntries(const QByteArray& line);

} // namespace LMAgentRead
