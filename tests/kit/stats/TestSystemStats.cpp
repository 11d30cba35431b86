/*
 * Feeds short JSON snippets and one full fixture to the decoder and checks whether the text reads
 * at all, which values come through, when a record counts as fresh and which figures are worked
 * out from it. Two levels of absence matter: an empty result means the whole text was refused,
 * while an empty field sits inside a record that did read. The table-driven tests take their rows
 * from the slot of the same name ending in _data, which Qt Test runs first. Times are passed in as
 * seconds since the epoch, so no freshness result depends on the real clock.
 */
#include "kit/stats/SystemStats.h"

#include <QFile>
#include <QTest>

#include <limits>

namespace {

using Stats = std::optional<LMSystemStats>;

// The text ends at its first NUL byte. Some callers dereference the result straight away, which is
// valid only for snippets that read.
Stats decoded(const char* json) {
    return LMSystemStats::decode(QByteArray(json));
}

// Takes fractions because one row needs an age of 4.9 s; the cast drops whatever is finer than a
// millisecond.
QDateTime at(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000), Qt::UTC);
}

} // namespace

// The statistics file's strict decoder, its encoding, freshness and derived figures.
class TestSystemStats : public QObject {
    Q_OBJECT

private slots:
    // Each snippet decodes (or fails the whole file); `check` looks at what came out.
    void decodes_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        // Wraps the text in a QByteArray because Qt Test requires the streamed type to match the
        // column's declared type exactly.
        const auto row = [](const char* tag, const char* json, bool reads) {
            QTest::newRow(tag) << QByteArray(json) << reads;
        };
        row("empty object", "{}", true);
        row("unknown keys, nested too", R"({"zz":[1,{"a":null}],"fans":[{"rpm":1,"min":0,"max":2,"x":"y"}]})",
            true);
        row("null is absent", R"({"cpu":null,"history":null,"fans":null})", true);
        // The value decides, not the spelling: 55.5 is refused for a whole-number field, while
        // 55.0 in the next row is accepted.
        row("fraction in battery", R"({"battery":55.5})", false);
        row("whole real in battery", R"({"battery":55.0})", true);
        row("negative swap", R"({"swap":-1})", false);
        // This is 2^64 - 1, the top of the unsigned range; the next row is one higher and fails
        // the whole text.
        row("largest swap", R"({"swap":18446744073709551615})", true);
        row("swap beyond 64 bits", R"({"swap":18446744073709551616})", false);
        row("v beyond int64", R"({"v":9223372036854775808})", false);
        row("fan without min", R"({"fans":[{"rpm":2000,"max":5000}]})", false);
        row("proc without memory", R"({"topCPU":[{"name":"a","cpu":1}]})", false);
        row("proc memory negative", R"({"topMemory":[{"name":"a","cpu":1,"memory":-5}]})", false);
        // A null means "absent" only as the value of a key. As an element of these lists it fails
        // the whole text.
        row("null in cores", R"({"cores":[1,null,3]})", false);
        row("null in alerts", R"({"alerts":["a",null]})", false);
        row("null in fans", R"({"fans":[null]})", false);
        row("null in topCPU", R"({"topCPU":[null]})", false);
        row("null in topMemory", R"({"topMemory":[null]})", false);
        row("text for a number", R"({"cpu":"42"})", false);
        row("number for a flag", R"({"onAC":1})", false);
        row("history a number", R"({"history":5})", false);
        row("history forgiving", R"({"history":{"cpu":[1,null,3],"temp":"hot","fan":[1,"x"],"mem":{}}})",
            true);
        row("top level an array", "[]", false);
        row("not JSON", "{", false);
        row("trailing garbage", "{} x", false);
        // The largest double is about 1.8e308, so this has no finite value and is refused.
        row("number too large for a double", R"({"cpu":1e400})", false);
        // An ordinary literal, because a raw string would keep \xff as four characters. The byte
        // 0xFF never occurs in UTF-8.
        row("not UTF-8", "{\"alerts\":[\"\xff\"]}", false);
    }
    void decodes() {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        QCOMPARE(LMSystemStats::decode(json).has_value(), reads);
    }

    void emptyObjectHoldsNothing() {
        const Stats s = decoded("{}");
        QVERIFY(s);
        QCOMPARE(*s, LMSystemStats{});
        // A missing time isn't read as 0; if it were, the age here would be 0 and the record
        // fresh.
        QVERIFY(!s->isFresh(at(0)));
        QCOMPARE(s->encode(), QByteArray("{}"));
    }

    void historyIsForgivingKeyByKey() {
        const Stats s = decoded(R"({"history":{"cpu":[1,null,3],"temp":"hot","fan":[1,"x",2],"swap":null}})");
        QVERIFY(s && s->history);
        // The null stays as a gap in its place, so the 3 remains the third sample.
        const QVector<std::optional<double>> cpu{1.0, std::nullopt, 3.0};
        QCOMPARE(s->history->cpu, cpu);
        QVERIFY(s->history->temp.isEmpty());
        // One text element costs the whole series, including the valid 1 and 2 around it, but the
        // other series are unaffected.
        QVERIFY(s->history->fan.isEmpty());
        QVERIFY(s->history->mem.isEmpty() && s->history->swap.isEmpty() && s->history->gpu.isEmpty());
        QVERIFY(!decoded(R"({"history":null})")->history);
    }

    void bigNumbersKeepTheirDigits() {
        const Stats s =
            decoded(R"({"swap":18446744073709551615,"memTotal":9007199254740993,"v":-9223372036854775808})");
        QVERIFY(s);
        // Through a double this value would round up to 2^64, which no longer fits the type.
        QCOMPARE(*s->swap, std::numeric_limits<quint64>::max());
        QCOMPARE(*s->memTotal, quint64(9007199254740993ULL)); // 2^53 + 1: a double would lose the 1
        QCOMPARE(*s->v, std::numeric_limits<qint64>::min());
    }

    void freshness_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<double>("age");
        QTest::addColumn<bool>("fresh");
        // The rows fit a limit of three intervals plus 5 s, with the limit itself already stale:
        // interval 0 gives 5 and interval 10 gives 35. Without an interval the limit is 20, the
        // same as for an interval of 5.
        const QByteArray plain = R"({"t":1000})", ten = R"({"t":1000,"interval":10})",
                         zero = R"({"t":1000,"interval":0})";
        QTest::newRow("19 s without interval") << plain << 19.0 << true;
        QTest::newRow("20 s without interval") << plain << 20.0 << false;
        QTest::newRow("interval 10, 30 s") << ten << 30.0 << true;
        QTest::newRow("interval 10, 35 s") << ten << 35.0 << false;
        QTest::newRow("interval 0, 4.9 s") << zero << 4.9 << true;
        QTest::newRow("interval 0, 5 s") << zero << 5.0 << false;
        // The clock reads 700 against a record time of 1000; a negative age counts as fresh.
        QTest::newRow("in the future") << plain << -300.0 << true;
        QTest::newRow("no time") << QByteArray(R"({"interval":5})") << 0.0 << false;
    }
    void freshness() {
        QFETCH(QByteArray, json);
        QFETCH(double, age);
        QFETCH(bool, fresh);
        const Stats s = LMSystemStats::decode(json);
        QVERIFY(s);
        QCOMPARE(s->isFresh(at(1000 + age)), fresh);
    }

    void derivedFigures() {
        Stats s = decoded(
            R"({"swap":3758096384,"memTotal":0,"memUsed":5,"tempCPU":50,"tempGPU":92,)"
            R"("fans":[{"rpm":2000,"min":0,"max":5000},{"rpm":2000,"min":1,"max":6000}],"builders":2})");
        QVERIFY(s);
        // The unit is 2^30 bytes: 3758096384 / 1073741824 = 3.5, where a decimal gigabyte would
        // give about 3.76.
        QCOMPARE(*s->swapGB(), 3.5);
        // A total of 0 yields no percentage instead of a division by zero.
        QVERIFY(!s->memPercent());
        QCOMPARE(*s->hottest(), 92.0);
        QCOMPARE(s->fastestFan()->max, 5000.0); // the first of two at 2000 rpm
        // The emulators key is absent and counts as 0, leaving the 2 builders.
        QCOMPARE(s->studioCount(), 2);
        QVERIFY(!decoded(R"({"fans":[]})")->fastestFan());
        QCOMPARE(*decoded(R"({"memTotal":200,"memUsed":50})")->memPercent(), 25.0);
        const Stats none = decoded("{}");
        QVERIFY(!none->hottest() && !none->swapGB() && !none->fastestFan());
        QCOMPARE(none->studioCount(), 0);
        // Counts beyond the integer range saturate.
        QCOMPARE(decoded(R"({"emulators":9223372036854775807,"builders":5})")->studioCount(),
                 std::numeric_limits<qint64>::max());
    }

    void encodesBackToTheSameRecord() {
        // FIXTURES_DIR must be a string literal defined by the build, as it is joined to the path
        // at compile time.
        QFile file(QStringLiteral(FIXTURES_DIR "/stats/full.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const Stats s = LMSystemStats::decode(file.readAll());
        QVERIFY(s && s->history && s->topCPU && s->topCPU->size() == 5);
        QCOMPARE(LMSystemStats::decode(s->encode()), s);
        // An alert with a quote and a line break, escaped in the file.
        const Stats gaps =
            decoded("{\"history\":{\"cpu\":[1,null]},\"alerts\":[\"a \\\"quoted\\\"\\nline\"],\"cpu\":0.1}");
        // Needed before the comparison below, since two empty optionals would compare equal and
        // hide a failed decode.
        QVERIFY(gaps);
        QCOMPARE(LMSystemStats::decode(gaps->encode()), gaps);
        // Once a history exists, an empty series is written as an empty list, unlike absent
        // top-level fields, which are left out.
        QVERIFY(gaps->encode().contains(R"("temp":[])"));
        QVERIFY(gaps->encode().contains(R"("cpu":[1,null])"));
    }

    void fileIsUnderApplicationSupport() {
        // Only the tail is compared, so the test holds whatever folder comes before it.
        QVERIFY(LMSystemStats::fileURL().endsWith(QStringLiteral("/Ostrel/stats.json")));
    }
};

QTEST_MAIN(TestSystemStats)
#include "TestSystemStats.moc"
