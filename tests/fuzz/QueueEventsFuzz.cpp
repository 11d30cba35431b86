// An event stream as the queue board's reader splits it: the events do not depend on how the bytes
// are cut into arrivals (the first input byte picks a cut), none is empty, and there are no more of
// them than blank lines.
#include "kit/gateway/SSEReader.h"
#include "tests/fuzz/Fuzz.h"

namespace {

QList<QByteArray> events(const QList<QByteArray>& arrivals) {
    QList<QByteArray> seen;
    LMSSEReader reader;
    reader.onEvent = [&seen](const QByteArray& payload) { seen.append(payload); };
    for (const QByteArray& bytes : arrivals)
        reader.feed(bytes);
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const QByteArray stream = Fuzz::bytes(data + 1, size - 1);
    const qsizetype cut = stream.isEmpty() ? 0 : data[0] % (stream.size() + 1);
    const QList<QByteArray> whole = events({stream});
    FUZZ_CHECK(events({stream.left(cut), stream.mid(cut)}) == whole);
    QList<QByteArray> bytes;
    for (const char c : stream)
        bytes.append(QByteArray(1, c));
    FUZZ_CHECK(events(bytes) == whole);
    FUZZ_CHECK(whole.size() <= stream.count("\n\n"));
    for (const QByteArray& payload : whole)
        FUZZ_CHECK(!payload.isEmpty());
    return 0;
}
