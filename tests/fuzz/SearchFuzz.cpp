// restic's answer to `find --json`. An input whose first line is a snapshot list searches those
// snapshots; otherwise three fixed ones, two of them at the same time.
#include "tests/fuzz/ResticJson.h"

namespace {

QList<Snapshot> fixedSnapshots() {
    const auto at = [](const char* time) { return QDateTime::fromString(QLatin1String(time), Qt::ISODate); };
    return {
        {QStringLiteral("old"),
         QStringLiteral("o"),
         at("2024-05-01T10:00:00Z"),
         {QStringLiteral("/d")},
         {},
         {}},
        {QStringLiteral("new"),
         QStringLiteral("n"),
         at("2024-06-01T10:00:00Z"),
         {QStringLiteral("/d")},
         {},
         {}},
        {QStringLiteral("twin"), QStringLiteral("t"), at("2024-06-01T10:00:00Z"), {}, QStringList{}, {}},
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = Fuzz::text(data, size);
    const qsizetype cut = input.indexOf(QLatin1Char('\n'));
    QList<Snapshot> snapshots = cut < 0 ? QList<Snapshot>() : SnapshotRules::snapshotList(input.left(cut));
    if (snapshots.isEmpty()) snapshots = fixedSnapshots();
    const QString output = cut < 0 ? input : input.mid(cut + 1);

    const QList<FoundItem> items = SnapshotRules::foundItems(output, snapshots);
    // Every hit is of a listed snapshot, newest snapshot first.
    for (qsizetype i = 0; i < items.size(); ++i) {
        FUZZ_CHECK(snapshots.contains(items[i].snapshot));
        if (i > 0) FUZZ_CHECK(items[i - 1].snapshot.time >= items[i].snapshot.time);
    }
    // Grouped back by snapshot, the hits read as the same list.
    QByteArray written = "[";
    for (qsizetype i = 0; i < items.size(); ++i) {
        const bool opens = i == 0 || items[i - 1].snapshot.id != items[i].snapshot.id;
        if (opens) {
            if (i > 0) written += "]},";
            written += "{\"snapshot\":" + Fuzz::jsonString(items[i].snapshot.id) + ",\"matches\":[";
        } else {
            written += ",";
        }
        written += "{\"path\":" + Fuzz::jsonString(items[i].path) + ",\"type\":\"" +
                   (items[i].isDir ? "dir" : "file") + "\"}";
    }
    written += items.isEmpty() ? "]" : "]}]";
    FUZZ_CHECK(SnapshotRules::foundItems(QString::fromUtf8(written), snapshots) == items);
    return 0;
}
