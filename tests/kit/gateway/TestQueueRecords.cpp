/*
 * Follows a queue reply from JSON to snapshot, to the figures drawn from it, and to the cache and
 * back. LMQueueLive::parse is lenient: it gives nothing when the overall shape is wrong, but a
 * field of the wrong type just falls back. LMQueueCache::decode is strict and refuses the whole
 * text for one missing or mistyped field. The two forms also count time differently, in
 * milliseconds since 1970 for the reply and in seconds since 2001 for the cache, so the tests
 * compare both with one fixed instant.
 */
#include "kit/gateway/QueueLive.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

LMQueueItem itemWith(const QString& status) {
    LMQueueItem item;
    item.status = status;
    return item;
}

// The same instant is 1700000000000 in a reply and 721692800 in the cache, which is 1700000000
// less the 978307200 seconds between the starts of 1970 and 2001.
const QDateTime kStarted = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);

} // namespace

class TestQueueRecords : public QObject {
    Q_OBJECT

private slots:
    void shapeThatYieldsNothing_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("not JSON") << QByteArray("<html>");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("an empty object") << QByteArray("{}");
        // Counts alone do not make a reply: without an items array there is no snapshot, while an
        // empty array gives one full of zeros.
        QTest::newRow("no items") << QByteArray(R"({"counts":{}})");
        QTest::newRow("items a string") << QByteArray(R"({"items":"x"})");
        // One entry that is not an object spoils the whole reply. The empty object before it would
        // be accepted alone, since the fields of an item may be absent.
        QTest::newRow("an item that is a string") << QByteArray(R"({"items":[{},"x"]})");
    }
    void shapeThatYieldsNothing() {
        QFETCH(QByteArray, reply);
        QCOMPARE(LMQueueLive::parse(reply), std::nullopt);
    }

    void counters_data() {
        QTest::addColumn<QByteArray>("reply");
        // The figures are compared by position with the list built in counters(), so the two
        // orders have to change together.
        QTest::addColumn<QList<qint64>>(
            "expected"); // working queued needsDecision failed review done postponed total
        QTest::newRow("empty items") << QByteArray(R"({"items":[]})")
                                     << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 0};
        // "working" is given as 2, but "verify" is not given and is counted from the items as 1;
        // the two add up to 3. The missing total becomes the number of items, 1.
        QTest::newRow("each key falls back on its own")
            << QByteArray(R"({"counts":{"working":2},"items":[{"status":"verify"}]})")
            << QList<qint64>{3, 0, 0, 0, 0, 0, 0, 1};
        QTest::newRow("failed and error") << QByteArray(R"({"counts":{"failed":1,"error":2},"items":[]})")
                                          << QList<qint64>{0, 0, 0, 3, 0, 0, 0, 0};
        // "Working" with a capital fits no counter but still belongs to the total, so six items
        // give five counted ones and a total of 6.
        QTest::newRow("counted from the items")
            << QByteArray(R"({"items":[{"status":"queued"},{"status":"done"},{"status":"review"},)"
                          R"({"status":"postponed"},{"status":"needsDecision"},{"status":"Working"}]})")
            << QList<qint64>{0, 1, 1, 0, 1, 1, 1, 6};
        // 4.9 becomes 4 and 9.99 becomes 9. The text "7" is not a number, so queued is counted
        // from the items instead and gives 1. A given total is kept even though there is one item.
        QTest::newRow("total and counts given, fractions cut")
            << QByteArray(
                   R"({"counts":{"done":4.9,"queued":"7"},"total":9.99,"items":[{"status":"queued"}]})")
            << QList<qint64>{0, 1, 0, 0, 0, 4, 0, 9};
        // 9.3e18 is above the largest qint64, about 9.22e18, so it is held there, and adding
        // "verify" must not wrap round to a negative number. At the other end -1e300 is held at
        // the minimum and -5 more leaves it there.
        QTest::newRow("past 64 bits: held at the end, sums saturate")
            << QByteArray(R"({"counts":{"working":9.3e18,"verify":9223372036854775807,"failed":-1e300,)"
                          R"("error":-5},"total":1e300,"items":[]})")
            << QList<qint64>{
                   std::numeric_limits<qint64>::max(), 0, 0, std::numeric_limits<qint64>::min(), 0, 0, 0,
                   std::numeric_limits<qint64>::max()};
    }
    void counters() {
        QFETCH(QByteArray, reply);
        QFETCH(QList<qint64>, expected);
        const std::optional<LMQueueSnapshot> snapshot = LMQueueLive::parse(reply);
        // QVERIFY leaves the test when there is no snapshot, so the dereference below is not
        // reached with an empty optional.
        QVERIFY(snapshot);
        const LMQueueCounts& c = snapshot->counts;
        QCOMPARE((QList<qint64>{c.working, c.queued, c.needsDecision, c.failed, c.review, c.done, c.postponed,
                                c.total}),
                 expected);
    }

    void itemFields() {
        const QString note = QString(250, QLatin1Char('n'));
        // A letter with a combining mark is one character; the cut keeps it whole.
        const QString marked = QString(199, QLatin1Char('x')) + QStringLiteral("e\u0301tail");
        // The first item is mostly well typed, the second has wrong types in most fields, and the
        // third leaves most out. All three have to survive, since a bad field must not cost the
        // item.
        const QJsonObject reply{
            {"paused", true},
            {"items", QJsonArray{
                          QJsonObject{{"id", "a"},
                                      {"list", "main"},
                                      {"title", 5},
                                      {"note", note},
                                      {"question", QString(300, QLatin1Char('q'))},
                                      {"runningMin", 12.9},
                                      {"started", 1'700'000'000'000.0},
                                      {"boost", QJsonObject{}},
                                      {"yieldTo", "b"}},
                          QJsonObject{{"id", "b"},
                                      {"note", marked},
                                      {"runningMin", "12"},
                                      {"started", "soon"},
                                      {"boost", true},
                                      {"yieldTo", 3}},
                          QJsonObject{{"boost", QJsonObject{{"power", true}}}, {"runningMin", -2.5}},
                      }}};
        const std::optional<LMQueueSnapshot> snapshot = LMQueueLive::parse(QJsonDocument(reply).toJson());
        QVERIFY(snapshot);
        QVERIFY(snapshot->paused);
        QCOMPARE(snapshot->items.size(), 3);
        const LMQueueItem& a = snapshot->items[0];
        // A number is not turned into the text "5"; the title stays empty.
        QCOMPARE(a.title, QString());
        QCOMPARE(a.list, QStringLiteral("main"));
        QCOMPARE(a.note, note.left(200));
        // The limit of 200 characters applies to the note; the question of 300 comes through
        // whole.
        QCOMPARE(a.question.size(), 300);
        // Fractions are cut towards zero, 12.9 to 12 here and -2.5 to -2 in the third item.
        QCOMPARE(a.runningMin, 12);
        QCOMPARE(a.started, kStarted);
        // The presence of a boost object means boost is on, even when it is empty, and power is
        // then false. In the second item boost is the bare value true, which is not an object, so
        // both fields stay unset.
        QCOMPARE(a.boost, true);
        QCOMPARE(a.boostPower, false);
        QCOMPARE(a.yieldTo, QStringLiteral("b"));
        const LMQueueItem& b = snapshot->items[1];
        // The 199 letters and the marked e make 200 characters but 201 UTF-16 units. Cutting by
        // units would drop the accent.
        QCOMPARE(b.note, QString(199, QLatin1Char('x')) + QStringLiteral("e\u0301"));
        QCOMPARE(b.runningMin, 0);
        QCOMPARE(b.started, std::nullopt);
        QCOMPARE(b.boost, std::nullopt);
        QCOMPARE(b.boostPower, std::nullopt);
        QCOMPARE(b.yieldTo, std::nullopt);
        QCOMPARE(snapshot->items[2].boostPower, true);
        QCOMPARE(snapshot->items[2].runningMin, -2);
    }

    void lights_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("light");
        QTest::addColumn<bool>("active");
        QTest::newRow("working") << "working"
                                 << "blue" << true;
        QTest::newRow("verify") << "verify"
                                << "blue" << true;
        QTest::newRow("queued") << "queued"
                                << "yellow" << true;
        // Postponed shares its colour with queued yet is not active, so activity cannot be derived
        // from the colour.
        QTest::newRow("postponed") << "postponed"
                                   << "yellow" << false;
        QTest::newRow("needsDecision") << "needsDecision"
                                       << "orange" << true;
        QTest::newRow("failed") << "failed"
                                << "red" << false;
        QTest::newRow("error") << "error"
                               << "red" << false;
        QTest::newRow("review") << "review"
                                << "green" << false;
        QTest::newRow("done") << "done"
                              << "green" << false;
        // A status that is not recognised is green and inactive. The comparison is case sensitive,
        // so "Working" ends up there too.
        QTest::newRow("empty") << ""
                               << "green" << false;
        QTest::newRow("capital W") << "Working"
                                   << "green" << false;
    }
    void lights() {
        QFETCH(QString, status);
        QFETCH(QString, light);
        QFETCH(bool, active);
        QCOMPARE(itemWith(status).light(), light);
        QCOMPARE(itemWith(status).isActive(), active);
    }

    // The counters all differ, so a wrong sum shows up as a different number: green is 5 review +
    // 6 done = 11, and yellow would read 9 if postponed were added. An unknown colour gives 0.
    void countsByColour() {
        LMQueueCounts counts;
        counts.working = 1;
        counts.queued = 2;
        counts.needsDecision = 3;
        counts.failed = 4;
        counts.review = 5;
        counts.done = 6;
        counts.postponed = 7;
        counts.total = 28;
        QCOMPARE(counts.count("blue"), 1);
        QCOMPARE(counts.count("yellow"), 2); // postponed belongs to no colour
        QCOMPARE(counts.count("orange"), 3);
        QCOMPARE(counts.count("red"), 4);
        QCOMPARE(counts.count("green"), 11);
        QCOMPARE(counts.count("purple"), 0);
        QCOMPARE(counts.ready(), 11);
    }

    void percent_data() {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("review");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("percent");
        // A total of zero has to give 0 instead of a division by zero.
        QTest::newRow("no tasks") << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        // 1 of 8 is 12.5, which rounds up to 13. In the next row the one finished task is in
        // review, which counts towards the percentage just as done does.
        QTest::newRow("1 of 8") << qint64(1) << qint64(0) << qint64(8) << qint64(13);
        QTest::newRow("1 of 3") << qint64(0) << qint64(1) << qint64(3) << qint64(33);
        QTest::newRow("2 of 3") << qint64(1) << qint64(1) << qint64(3) << qint64(67);
        QTest::newRow("1 of 200, a half away from zero")
            << qint64(1) << qint64(0) << qint64(200) << qint64(1);
    }
    void percent() {
        QFETCH(qint64, done);
        QFETCH(qint64, review);
        QFETCH(qint64, total);
        QFETCH(qint64, percent);
        LMQueueCounts counts;
        counts.done = done;
        counts.review = review;
        counts.total = total;
        QCOMPARE(counts.percent(), percent);
    }

    // Of the five statuses, needsDecision, queued and verify are active and keep their order; a
    // single one of them is a decision.
    void activeAndDecisions() {
        LMQueueSnapshot snapshot;
        for (const char* status : {"done", "needsDecision", "queued", "failed", "verify"})
            snapshot.items.append(itemWith(QString::fromLatin1(status)));
        QCOMPARE(snapshot.active().size(), 3);
        QCOMPARE(snapshot.active()[0].status, QStringLiteral("needsDecision"));
        QCOMPARE(snapshot.active()[2].status, QStringLiteral("verify"));
        QCOMPARE(snapshot.decisions().size(), 1);
    }

    // The file the projects scan reads too: read, written back compactly, read the same.
    void cacheFixtureRoundTrip() {
        const QByteArray file = readFile(QStringLiteral(FIXTURES_DIR "/gateway/queue-status.json"));
        const std::optional<LMQueueSnapshot> snapshot = LMQueueCache::decode(file);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->counts.total, 3);
        QVERIFY(snapshot->paused);
        QCOMPARE(snapshot->items[0].started, kStarted);
        QCOMPARE(snapshot->items[0].yieldTo, QStringLiteral("t2"));
        QCOMPARE(snapshot->items[1].started, std::nullopt);
        // Half a second past the shared instant: fractions of a second in the cache must not be
        // lost on reading.
        QCOMPARE(snapshot->items[2].started, kStarted.addMSecs(500));
        const QByteArray written = LMQueueCache::encode(*snapshot);
        QVERIFY(!written.contains('\n'));
        QVERIFY(written.contains("\"started\":721692800"));
        // An unset boost must not be written as null.
        QVERIFY(!written.contains("\"boost\":null"));
        // Compares two optionals, so it fails both when decode gives nothing and when a field
        // changed on the way.
        QCOMPARE(LMQueueCache::decode(written), snapshot);
    }

    // Takes the path from a live reply to the cache, where the unit and the start of the time
    // scale both change, and checks that the boost power survives too.
    void statusToCache() {
        const std::optional<LMQueueSnapshot> snapshot =
            LMQueueLive::parse(R"({"items":[{"id":"a","started":1700000000000,"boost":{"power":true}}]})");
        QVERIFY(snapshot);
        const QByteArray written = LMQueueCache::encode(*snapshot);
        QVERIFY(written.contains("\"started\":721692800"));
        QCOMPARE(LMQueueCache::decode(written), snapshot);
    }

    // Each row damages the fixture in one way: "drop" names a key to remove, or "key" and "value"
    // replace a field of an item. An empty string leaves that kind of damage out.
    void cacheThatIsNotRead_data() {
        QTest::addColumn<QString>("drop");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("no paused") << "paused" << QString() << QJsonValue();
        QTest::newRow("an item without note") << "note" << QString() << QJsonValue();
        QTest::newRow("no total") << "total" << QString() << QJsonValue();
        // parse would cut this fraction; decode refuses it.
        QTest::newRow("runningMin a fraction") << QString() << "runningMin" << QJsonValue(1.5);
        QTest::newRow("title a number") << QString() << "title" << QJsonValue(3);
        // An object is the form the reply uses for boost, and the cache does not accept it.
        QTest::newRow("boost an object") << QString() << "boost" << QJsonValue(QJsonObject());
        QTest::newRow("started a string") << QString() << "started" << QJsonValue("now");
    }
    void cacheThatIsNotRead() {
        QFETCH(QString, drop);
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QJsonObject top =
            QJsonDocument::fromJson(readFile(QStringLiteral(FIXTURES_DIR "/gateway/queue-status.json")))
                .object();
        QJsonObject counts = top.value("counts").toObject();
        QJsonArray items = top.value("items").toArray();
        // The damage goes into the second item, so a sound first item must not be enough for the
        // cache to be read.
        QJsonObject first = items[1].toObject();
        if (drop == "paused") top.remove("paused");
        if (drop == "note") first.remove("note");
        if (drop == "total") counts.remove("total");
        if (!key.isEmpty()) first.insert(key, value);
        // QJsonObject and QJsonArray values taken out above are copies. The item goes back into
        // the array before the array goes back into the top object, or the damage would be lost.
        items[1] = first;
        top.insert("items", items);
        top.insert("counts", counts);
        QVERIFY(LMQueueCache::decode(QJsonDocument(top).toJson()) == std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestQueueRecords)
#include "TestQueueRecords.moc"
