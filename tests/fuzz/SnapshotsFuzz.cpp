// restic's answer to `snapshots --json`, and one snapshot record.
#include "tests/fuzz/ResticJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = Fuzz::text(data, size);

    const QList<Snapshot> list = SnapshotRules::snapshotList(text);
    for (qsizetype i = 1; i < list.size(); ++i)
        FUZZ_CHECK(list[i - 1].time >= list[i].time);
    // Written back, the list reads as the same list (already in order, so in the same order).
    QByteArray written = "[";
    bool writable = true;
    for (qsizetype i = 0; i < list.size() && writable; ++i) {
        const std::optional<QByteArray> one = Fuzz::snapshotJson(list[i]);
        writable = one.has_value();
        if (!one) break;
        FUZZ_CHECK(Snapshot::fromJson(QString::fromUtf8(*one)) == list[i]);
        written += (i ? "," : "") + *one;
    }
    if (writable) FUZZ_CHECK(SnapshotRules::snapshotList(QString::fromUtf8(written + "]")) == list);

    // One record reads the same alone and as a list of one.
    const std::optional<Snapshot> single = Snapshot::fromJson(text);
    if (single) {
        FUZZ_CHECK(SnapshotRules::snapshotList(QLatin1Char('[') + text + QLatin1Char(']')) ==
                   QList<Snapshot>{*single});
        if (const std::optional<QByteArray> one = Fuzz::snapshotJson(*single))
            FUZZ_CHECK(Snapshot::fromJson(QString::fromUtf8(*one)) == *single);
    }
    return 0;
}
