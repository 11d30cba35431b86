#include "kit/stats/SystemStats.h"
#include "platform/Defaults.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/kit/stats/StatsFixture.h"

#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

namespace {

const QString kKey = QStringLiteral("stats.items");

Defaults& store() {
    return *Defaults::suite(QStringLiteral("app.delmar.lumora"));
}

QVector<LMStatItem> itemsOf(const QStringList& ids) {
    QVector<LMStatItem> out;
    for (const QString& id : ids)
        out.append(*LMStatItems::fromId(id));
    return out;
}

} // namespace

// The shared reader over statistics files, on a clock the test moves, with its items in throw-away
// defaults and the monitor app found in a home of the test's own.
class TestStatsReader : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestStatsReader")};

    QString file(const QString& name = QStringLiteral("stats.json")) const {
        return m_kit.folder() + QLatin1Char('/') + name;
    }
    void put(const QString& fixture) {
        QFile::remove(file());
        QVERIFY(QFile::copy(statsFixture(fixture), file()));
    }

private slots:
    // Back to the moment the fixtures were written.
    void init() { m_kit.clock().set(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC)); }
    void cleanup() {
        (void)store().remove(kKey);
        QFile::remove(file());
    }

    // Each kind of file as the reader sees it: a record or none, and whether it counts as live.
    void files_data() {
        QTest::addColumn<QString>("fixture"); // empty: no file
        QTest::addColumn<bool>("record");
        QTest::addColumn<bool>("fresh");
        QTest::newRow("fresh") << "full" << true << true;
        QTest::newRow("stale, 20 s old with interval 5") << "stale" << true << false;
        QTest::newRow("missing") << "" << false << false;
        QTest::newRow("truncated") << "truncated" << false << false;
        QTest::newRow("wrong types") << "wrong-types" << false << false;
        QTest::newRow("integer beyond range") << "beyond-range" << false << false;
        QTest::newRow("every field absent") << "every-field-absent" << true << false;
        QTest::newRow("out-of-range values") << "out-of-range" << true << true;
    }
    void files() {
        QFETCH(QString, fixture);
        QFETCH(bool, record);
        QFETCH(bool, fresh);
        if (!fixture.isEmpty()) put(fixture);
        LMSystemStatsReader reader(file());
        QCOMPARE(reader.stats().has_value(), record);
        QCOMPARE(reader.fresh(), fresh);
        QCOMPARE(LMSystemStats::read(file()), reader.stats());
        // A good record survives a bad read only while it is fresh.
        if (!record) return;
        const std::optional<LMSystemStats> good = reader.stats();
        QVERIFY(writeFile(file(), "{"));
        reader.reload();
        QCOMPARE(reader.stats(), fresh ? good : std::nullopt);
        QCOMPARE(reader.fresh(), fresh);
    }

    // The monitor app caught rewriting its file: the last good snapshot stands, unchanged and live, as
    // long as it is fresh by its own interval; then the reader gives it up. A file that is gone is
    // nothing at once.
    void halfWrittenFile() {
        put(QStringLiteral("full"));
        LMSystemStatsReader reader(file());
        const std::optional<LMSystemStats> good = reader.stats();
        QVERIFY(good && reader.fresh());
        reader.retain();
        QSignalSpy stats(&reader, &LMSystemStatsReader::statsChanged);
        QSignalSpy fresh(&reader, &LMSystemStatsReader::freshChanged);
        put(QStringLiteral("truncated"));
        m_kit.clock().advance(5);
        QCOMPARE(reader.stats(), good);
        QVERIFY(reader.fresh());
        QCOMPARE(stats.count(), 0);
        QCOMPARE(fresh.count(), 0);
        // Written whole again: read as always.
        put(QStringLiteral("every-field-absent"));
        m_kit.clock().advance(5);
        QCOMPARE(*reader.stats(), LMSystemStats{});
        put(QStringLiteral("full"));
        m_kit.clock().advance(5);
        QCOMPARE(reader.stats(), good);
        // Half-written still when the snapshot is 20 s old (interval 5): the old one is given up.
        QVERIFY(writeFile(file(), "{\"t\":17731"));
        m_kit.clock().advance(4);
        reader.reload();
        QCOMPARE(reader.stats(), good);
        QVERIFY(reader.fresh());
        m_kit.clock().advance(1);
        QVERIFY(!reader.stats() && !reader.fresh());
        reader.release();

        m_kit.clock().set(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC));
        put(QStringLiteral("full"));
        reader.reload();
        QVERIFY(reader.stats());
        QFile::remove(file());
        reader.reload();
        QVERIFY(!reader.stats() && !reader.fresh());
    }

    // A FIFO in the file's place would block a plain read until something writes into it.
    void fifoIsNotRead() {
        QVERIFY(::mkfifo(QFile::encodeName(file()).constData(), 0600) == 0);
        LMSystemStatsReader reader(file());
        QVERIFY(!reader.stats());
        reader.reload();
        QVERIFY(!reader.stats() && !reader.fresh());
    }

    // A file the person may not read counts as no file. Run as the unprivileged account too, where the
    // mode is not passed over.
    void unreadableFileIsNoRecord() {
        if (!runUnprivileged()) return;
        put(QStringLiteral("full"));
        QVERIFY(QFile::setPermissions(file(), {}));
        std::unique_ptr<LMSystemStatsReader> made;
        {
            const WithoutOverride asAnyone;
            made = std::make_unique<LMSystemStatsReader>(file());
        }
        LMSystemStatsReader& reader = *made;
        QVERIFY(!reader.stats() && !reader.fresh());
        QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner);
        reader.reload();
        QVERIFY(reader.stats() && reader.fresh());
    }

    void largeFileIsNotRead() {
        QByteArray big = "{\"alerts\":[\"" + QByteArray(5 << 20, 'a') + "\"]}";
        QVERIFY(writeFile(file(), big));
        QVERIFY(!LMSystemStats::read(file()));
    }

    void countsAndTimer() {
        put(QStringLiteral("full"));
        LMSystemStatsReader reader(file());
        const int before = m_kit.clock().pending();
        QSignalSpy changes(&reader, &LMSystemStatsReader::statsChanged);
        // The first view reads at once: a file changed since the reader was made shows without a tick.
        put(QStringLiteral("every-field-absent"));
        reader.retain();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(*reader.stats(), LMSystemStats{});
        QCOMPARE(m_kit.clock().pending(), before + 1);
        // A second view does not read again, nor start a second timer.
        put(QStringLiteral("full"));
        reader.retain();
        QCOMPARE(changes.count(), 1);
        QCOMPARE(reader.users(), 2);
        QCOMPARE(m_kit.clock().pending(), before + 1);
        m_kit.clock().advance(5);
        QCOMPARE(changes.count(), 2);
        QVERIFY(reader.stats()->cpu);
        // One view goes: the timer keeps running; the other goes: it stops.
        reader.release();
        QVERIFY(reader.watching());
        reader.release();
        QVERIFY(!reader.watching());
        QCOMPARE(m_kit.clock().pending(), before);
        reader.release();
        QCOMPARE(reader.users(), 0);
        put(QStringLiteral("every-field-absent"));
        m_kit.clock().advance(30);
        QCOMPARE(changes.count(), 2);
    }

    void unchangedSnapshotPublishesNothing() {
        put(QStringLiteral("full"));
        LMSystemStatsReader reader(file());
        reader.retain();
        QSignalSpy stats(&reader, &LMSystemStatsReader::statsChanged);
        QSignalSpy fresh(&reader, &LMSystemStatsReader::freshChanged);
        put(QStringLiteral("full")); // written again, the same snapshot
        m_kit.clock().advance(5);
        m_kit.clock().advance(5);
        QCOMPARE(stats.count(), 0);
        QCOMPARE(fresh.count(), 0);
        // The monitor app stops writing: 20 s after its snapshot a tick finds it stale, the record kept.
        m_kit.clock().advance(10);
        QVERIFY(!reader.fresh());
        QCOMPARE(fresh.count(), 1);
        QVERIFY(reader.stats() && reader.stats()->cpu);
        QCOMPARE(stats.count(), 0);
        reader.release();
    }

    void readerGoneTimerHarmless() {
        put(QStringLiteral("full"));
        auto reader = std::make_unique<LMSystemStatsReader>(file());
        reader->retain();
        reader.reset();
        m_kit.clock().advance(10);
        QCOMPARE(m_kit.clock().pending(), 0);
    }

    void storedItems_data() {
        QTest::addColumn<std::optional<QStringList>>("stored");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("kept"); // what the store holds afterwards
        const QStringList defaults{QStringLiteral("cpu"), QStringLiteral("temp"), QStringLiteral("memory"),
                                   QStringLiteral("swap")};
        const QStringList odd{QStringLiteral("swap"), QStringLiteral("nonsense"), QStringLiteral("cpu")};
        const QStringList twice{QStringLiteral("cpu"), QStringLiteral("cpu")};
        QTest::newRow("an unknown word dropped")
            << std::optional(odd) << QStringList{QStringLiteral("swap"), QStringLiteral("cpu")} << odd;
        QTest::newRow("duplicates kept") << std::optional(twice) << twice << twice;
        QTest::newRow("missing") << std::optional<QStringList>() << defaults << defaults;
        QTest::newRow("empty") << std::optional(QStringList{}) << defaults << defaults;
        QTest::newRow("nothing known")
            << std::optional(QStringList{QStringLiteral("CPU")}) << defaults << defaults;
    }
    void storedItems() {
        QFETCH(std::optional<QStringList>, stored);
        QFETCH(QStringList, items);
        QFETCH(QStringList, kept);
        if (stored) QCOMPARE(store().setTextList(kKey, *stored), std::nullopt);
        LMSystemStatsReader reader(file());
        QCOMPARE(reader.items(), itemsOf(items));
        QCOMPARE(store().textList(kKey), kept);
    }

    void toggle() {
        QCOMPARE(store().setTextList(kKey, {QStringLiteral("cpu"), QStringLiteral("cpu")}), std::nullopt);
        LMSystemStatsReader reader(file());
        QSignalSpy changes(&reader, &LMSystemStatsReader::itemsChanged);
        reader.toggle(LMStatItem::cpu);
        QCOMPARE(reader.items(), itemsOf({QStringLiteral("cpu")}));
        reader.toggle(LMStatItem::cpu); // the last one stays
        QCOMPARE(reader.items(), itemsOf({QStringLiteral("cpu")}));
        QCOMPARE(changes.count(), 1);
        reader.setItems(itemsOf({QStringLiteral("swap"), QStringLiteral("cpu")}));
        QCOMPARE(store().textList(kKey), (QStringList{QStringLiteral("swap"), QStringLiteral("cpu")}));
        // Adding puts the list into the canonical order.
        reader.toggle(LMStatItem::temp);
        QCOMPARE(reader.items(),
                 itemsOf({QStringLiteral("cpu"), QStringLiteral("temp"), QStringLiteral("swap")}));
        QCOMPARE(store().textList(kKey),
                 (QStringList{QStringLiteral("cpu"), QStringLiteral("temp"), QStringLiteral("swap")}));
        reader.toggle(LMStatItem::cpu);
        QCOMPARE(store().textList(kKey), (QStringList{QStringLiteral("temp"), QStringLiteral("swap")}));
        // Another reader (another app of the suite) starts from the stored choice.
        LMSystemStatsReader other(file());
        QCOMPARE(other.items(), reader.items());
    }

    void pretend() {
        LMSystemStatsReader reader(file());
        reader.pretendFresh(true);
        QVERIFY(!reader.stats());
        QVERIFY(reader.fresh());
        reader.pretendFresh(std::nullopt);
        QVERIFY(!reader.fresh());
        put(QStringLiteral("full"));
        reader.pretendFresh(false);
        QVERIFY(reader.stats() && !reader.fresh());
        reader.pretendFresh(std::nullopt);
        QVERIFY(reader.fresh());
    }

    // The reader only reads: the file is the monitor app's.
    void neverWritesTheFile() {
        put(QStringLiteral("full"));
        QVERIFY(QFile::setPermissions(file(), QFile::ReadOwner));
        const QByteArray before = [&] {
            QFile f(file());
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        LMSystemStatsReader reader(file());
        reader.retain();
        m_kit.clock().advance(60);
        reader.release();
        QFile f(file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), before);
        QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner);
    }

    void monitorApp() {
        QTemporaryDir dir;
        const MonitorHome home(dir.path());
        QVERIFY(!LMSystemStatsReader::monitorInstalled());
        LMSystemStatsReader::openMonitor(); // nothing to open, nothing happens
        // A bundle of another identifier, even under the monitor's name, is not it.
        QVERIFY(home.install(QStringLiteral("Ostrel"), "app.delmar.other"));
        QVERIFY(!LMSystemStatsReader::monitorInstalled());
        QVERIFY(home.install(QStringLiteral("Острел"), "app.delmar.ostrel"));
        QVERIFY(LMSystemStatsReader::monitorInstalled());
        QVERIFY(LMSystemStatsReader::monitorPath()->endsWith(QStringLiteral("/Острел.app")));
        LMSystemStatsReader::openMonitor();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.mark()), 30000);
    }
};

QTEST_MAIN(TestStatsReader)
#include "TestStatsReader.moc"
