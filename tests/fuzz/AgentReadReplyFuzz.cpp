// A read's reply line, taken in pieces of a size the input's first byte gives: whatever the pieces, the
// client's decoder gives the bytes the whole line read as JSON gives, and bytes only when that does.
#include "kit/agent/Agent/Read.h"
#include "platform/Crypto.h"
#include "platform/Utf8.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

std::optional<QByteArray> wholeLine(QByteArray line) {
    if (line.endsWith('\n')) line.chop(1);
    const QJsonObject reply = QJsonDocument::fromJson(line).object();
    if (reply.value(QStringLiteral("ok")) != QJsonValue(true)) return std::nullopt;
    const QJsonValue data = reply.value(QStringLiteral("data"));
    return data.isString() ? Crypto::fromStrictBase64(data.toString()) : std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const qsizetype piece = qsizetype(data[0] % 16) + 1;
    const QByteArray line = Fuzz::bytes(data + 1, size - 1);
    LMAgentRead::Decoder decoder;
    for (qsizetype at = 0; at < line.size(); at += piece)
        decoder.feed(QByteArrayView(line).sliced(at, std::min(piece, line.size() - at)));
    const LMFilesResult<QByteArray> streamed = decoder.finish();
    // JSON text is UTF-8: only for such a line is there a whole reading to agree with.
    if (!strictUtf8(line).has_value()) return 0;
    const std::optional<QByteArray> whole = wholeLine(line);
    FUZZ_CHECK(streamed.ok() == whole.has_value());
    if (whole) FUZZ_CHECK(streamed.value() == *whole);
    return 0;
}
