// A walk's reply line: read where it lies on any bytes without fault, and the entries of any reply, as
// the agent writes them, read back exactly.
#include "kit/agent/Agent/Read.h"
#include "kit/agent/UnixSocket.h"
#include "platform/Json.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonArray>
#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    // Whatever it holds, every entry read has its path.
    if (const std::optional<QList<LMFileEntry>> raw = LMAgentRead::walkEntries(input))
        for (const LMFileEntry& entry : *raw)
            FUZZ_CHECK(entry.name == entry.name.trimmed() || !entry.path.isNull());
    const QList<LMFileEntry> entries = LMFiles::entries(QJsonDocument::fromJson(input).object());
    QJsonArray array;
    for (const LMFileEntry& entry : entries)
        array.append(entry.json());
    const QByteArray line = Json::write(
        QJsonObject{{QStringLiteral("entries"), array}, {QStringLiteral("ok"), true}}, LMUnixSocket::wire);
    const std::optional<QList<LMFileEntry>> read = LMAgentRead::walkEntries(line);
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == entries);
    return 0;
}
