/*
 * Decodes small JSON records and checks how LMStatFormat turns them into value texts, levels and
 * sentences, then tests the text tables, item ids, colours and number helpers directly. A row
 * names just the fields it needs; the rest of the record stays absent, which is a case of its own.
 * The language is state shared by the tests, so `init` sets Russian before each run, and a `_data`
 * function that builds texts has to set it itself. Many rows come in pairs on both sides of a
 * limit, to pin down where a level changes.
 */
#include "kit/stats/SystemStats.h"

#include <QTest>

#include <limits>

namespace {

// For records that must decode; a failure ends the run, as there is nothing to compare.
LMSystemStats record(const char* json) {
    const std::optional<LMSystemStats> s = LMSystemStats::decode(QByteArray(json));
    if (!s) qFatal("fixture does not decode: %s", json);
    return *s;
}

// Builds an expected sentence from the text table itself, so the rows check the choice of key and
// the values filled in, not the wording. The wording is tested in `languages` and
// `textsOfBothTables`.
QString text(const char* key, std::initializer_list<std::pair<const char*, QString>> fill = {}) {
    QString t = LMStatStrings::t(QString::fromLatin1(key));
    for (const auto& [placeholder, value] : fill)
        t.replace(QLatin1String(placeholder), value);
    return t;
}

// Sizes are counted in powers of 1024, while the rates below go by powers of 1000.
constexpr quint64 GiB = 1ULL << 30;
constexpr quint64 MiB = 1ULL << 20;

} // namespace

Q_DECLARE_METATYPE(LMStatItem)
Q_DECLARE_METATYPE(LMStatLevel)

// Levels, value texts, sentences and number forms of the statistics, in Russian and English.
class TestStatFormat : public QObject {
    Q_OBJECT

private slots:
    // Runs before each row as well, so a test that switches the language cannot change the texts
    // of the next one.
    void init() { LMStatStrings::setLanguage(QStringLiteral("ru")); }

    // One item of one record: its value, level, and sentence (by key and fill, in the current language).
    void items_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<LMStatItem>("item");
        QTest::addColumn<QString>("value"); // null: none
        QTest::addColumn<LMStatLevel>("level");
        QTest::addColumn<QString>("sentence");
        using I = LMStatItem;
        using L = LMStatLevel;
        // `value` may be null, for an item without a value. It then becomes a null QString, which
        // `items` tells apart from an empty text.
        const auto row = [](const char* tag, const char* json, I item, const char* value, L level,
                            const QString& sentence) {
            QTest::newRow(tag) << QByteArray(json) << item << (value ? QString::fromUtf8(value) : QString())
                               << level << sentence;
        };
        // A data function runs before the first `init` of its test, and `text` reads the table at
        // once. Without this line the sentences would come in the language an earlier test left
        // behind.
        LMStatStrings::setLanguage(QStringLiteral("ru"));
        row("cpu 80", R"({"cpu":80})", I::cpu, "80%", L::warn, text("stats.cpu.busy", {{"%@", "80"}}));
        // The level is judged on the raw number and the text on the rounded one: 79.99 shows as
        // 80% like the row above but stays below the limit of 80.
        row("cpu 79.99", R"({"cpu":79.99})", I::cpu, "80%", L::good, text("stats.cpu.ok", {{"%@", "80"}}));
        row("cpu 95", R"({"cpu":95})", I::cpu, "95%", L::bad, text("stats.cpu.busy", {{"%@", "95"}}));
        row("cpu absent", "{}", I::cpu, nullptr, L::good, text("stats.nodata"));
        // 1e300 does not fit 64 bits and is held at the largest qint64 value.
        row("cpu beyond int64", R"({"cpu":1e300})", I::cpu, "9223372036854775807%", L::bad,
            text("stats.cpu.busy", {{"%@", "9223372036854775807"}}));
        row("temp 69.6", R"({"tempCPU":69.6})", I::temp, "70°", L::good,
            text("stats.temp.ok", {{"%@", "70"}}));
        // The value shows the processor's 65, while level and sentence follow the hotter reading,
        // 92.
        row("temp max 65, gpu 92", R"({"tempCPUMax":65,"tempGPU":92})", I::temp, "65°", L::bad,
            text("stats.temp.hot", {{"%@", "92"}}));
        row("temp 75", R"({"tempCPU":75})", I::temp, "75°", L::warn, text("stats.temp.warm", {{"%@", "75"}}));
        row("fan 3000 of 5000", R"({"fans":[{"rpm":3000,"min":0,"max":5000}]})", I::fan, "3000", L::warn,
            text("stats.fan.working", {{"%d", "3000"}, {"%p", "60"}}));
        // Both figures are cut, not rounded: 2999.7 gives 2999, and its 59.99 percent of 5000
        // gives 59, just short of the 60 at which the level rises.
        row("fan 2999 of 5000", R"({"fans":[{"rpm":2999.7,"min":0,"max":5000}]})", I::fan, "2999", L::good,
            text("stats.fan.working", {{"%d", "2999"}, {"%p", "59"}}));
        // With a top speed of 0 there is no share to work out, and the percentage is 0 instead of
        // a division by zero.
        row("fan max 0", R"({"fans":[{"rpm":1200,"min":0,"max":0}]})", I::fan, "1200", L::good,
            text("stats.fan.quiet", {{"%d", "1200"}, {"%p", "0"}}));
        // 4500 of 5000 is 90 percent. A process at 50 is named in a second sentence, joined by a
        // space; at 49.9 in the next row it is not.
        row("fan full, heavy process", R"({"fans":[{"rpm":4500,"min":0,"max":5000}],
            "topCPU":[{"name":"Xcode","cpu":50,"memory":1}]})",
            I::fan, "4500", L::bad,
            text("stats.fan.full", {{"%d", "4500"}, {"%p", "90"}}) + ' ' +
                text("stats.fan.who", {{"%@", "Xcode"}}));
        row("fan, process at 49.9", R"({"fans":[{"rpm":1000,"min":0,"max":5000}],
            "topCPU":[{"name":"Xcode","cpu":49.9,"memory":1}]})",
            I::fan, "1000", L::good, text("stats.fan.quiet", {{"%d", "1000"}, {"%p", "20"}}));
        row("no fans", R"({"fans":[]})", I::fan, nullptr, L::good, text("stats.fan.none"));
        // The level follows `memPressure`: 99 percent in use is still good at pressure 1. The two
        // rows below give no sizes, so they have a level but no value.
        row("pressure 1 at 99 %", R"({"memPressure":1,"memTotal":100,"memUsed":99})", I::memory, "99%",
            L::good, text("stats.pressure.ok"));
        row("pressure 2", R"({"memPressure":2})", I::memory, nullptr, L::warn, text("stats.pressure.warn"));
        row("pressure 4", R"({"memPressure":4})", I::memory, nullptr, L::bad, text("stats.pressure.bad"));
        row("swap 4 GiB", R"({"swap":4294967296})", I::swap, "4 ГБ", L::warn,
            text("stats.swap.bad", {{"%@", "4"}}));
        // 3758096384 is 3.5 × 1024³, below the 4 of the row above. The value carries its unit, the
        // sentence gets the bare number, and the process from `topMemory` is named after it.
        row("swap 3.5 GiB", R"({"swap":3758096384,"topMemory":[{"name":"qemu","cpu":1,"memory":5}]})",
            I::swap, "3,5 ГБ", L::good,
            text("stats.swap.ok", {{"%@", "3,5"}}) + ' ' + text("stats.swap.who", {{"%@", "qemu"}}));
        row("swap 16 GiB", R"({"swap":17179869184})", I::swap, "16 ГБ", L::bad,
            text("stats.swap.bad", {{"%@", "16"}}));
        // A value needs both directions; one alone gives none.
        row("net one side only", R"({"netIn":5})", I::net, nullptr, L::good, text("stats.net.line"));
        row("net", R"({"netIn":35400,"netOut":1500})", I::net, "↓35 КБ/с ↑1,5 КБ/с", L::good,
            text("stats.net.line"));
        // On battery the limits 10 and 20 belong to the worse side: 10 is bad, 11 and 20 warn, 21
        // is good.
        row("battery 10 on battery", R"({"battery":10,"onAC":false})", I::battery, "10%", L::bad,
            text("stats.battery.on", {{"%@", "10"}}));
        row("battery 11 on battery", R"({"battery":11,"onAC":false})", I::battery, "11%", L::warn,
            text("stats.battery.on", {{"%@", "11"}}));
        row("battery 20 on battery", R"({"battery":20,"onAC":false})", I::battery, "20%", L::warn,
            text("stats.battery.on", {{"%@", "20"}}));
        row("battery 21 on battery", R"({"battery":21,"onAC":false})", I::battery, "21%", L::good,
            text("stats.battery.on", {{"%@", "21"}}));
        // The battery limits need `onAC` to be false; when it is absent even 5 percent is good.
        // The negative charge below is shown as it came and is bad.
        row("battery 5 onAC absent", R"({"battery":5})", I::battery, "5%", L::good,
            text("stats.battery.on", {{"%@", "5"}}));
        row("battery negative", R"({"battery":-3,"onAC":false})", I::battery, "-3%", L::bad,
            text("stats.battery.on", {{"%@", "-3"}}));
        row("battery 50 with emulators", R"({"battery":50,"onAC":false,"emulators":2})", I::battery, "50%",
            L::good, text("stats.battery.studio", {{"%@", "50"}}));
        // U+FE0E after the lightning sign asks for its plain text form instead of the emoji.
        row("battery charging", R"({"battery":80,"charging":true,"onAC":true})", I::battery,
            "80%\u26A1\uFE0E", L::good, text("stats.battery.ac"));
        row("gpu 99", R"({"gpu":99})", I::gpu, "99%", L::bad, text("stats.gpu.line"));
        row("gpu 80", R"({"gpu":80})", I::gpu, "80%", L::warn, text("stats.gpu.line"));
        // The value counts the builder and not the two from `claudeBusy`, which appear in the
        // sentence alone. The 0 after the slash stands for a field the record lacks.
        row("studio claude 2/0", R"({"claudeBusy":2,"builders":1})", I::studio, "1", L::good,
            text("stats.studio.line", {{"%e", "0"}, {"%s", "0"}, {"%b", "1"}, {"%c", "2/0"}}));
        row("studio absent", "{}", I::studio, "0", L::good,
            text("stats.studio.line", {{"%e", "0"}, {"%s", "0"}, {"%b", "0"}, {"%c", "0/0"}}));
    }
    void items() {
        QFETCH(QByteArray, json);
        QFETCH(LMStatItem, item);
        QFETCH(QString, value);
        QFETCH(LMStatLevel, level);
        QFETCH(QString, sentence);
        const std::optional<LMSystemStats> s = LMSystemStats::decode(json);
        QVERIFY(s);
        QCOMPARE(LMStatFormat::value(item, *s).value_or(QString()), value);
        // QCOMPARE treats a null and an empty QString as equal, so the line above would miss an
        // empty text in place of no value.
        QCOMPARE(LMStatFormat::value(item, *s).has_value(), !value.isNull());
        QCOMPARE(LMStatFormat::level(item, *s), level);
        QCOMPARE(LMStatFormat::explain(item, *s), sentence);
    }

    void sizesAndRates_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("isRate");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("expected");
        // Sizes and rates share one column of doubles. The sizes below reach 2^51 at most and come
        // through exactly.
        const auto gb = [](const char* lang, quint64 bytes, const char* out) {
            QTest::addRow("gb %s %llu", lang, (unsigned long long)bytes)
                << QString::fromLatin1(lang) << false << double(bytes) << QString::fromUtf8(out);
        };
        const auto rate = [](const char* lang, double perSecond, const char* out) {
            QTest::addRow("rate %s %g", lang, perSecond)
                << QString::fromLatin1(lang) << true << perSecond << QString::fromUtf8(out);
        };
        gb("ru", 0, "0 Б");
        gb("ru", 1536 * MiB, "1,5 ГБ");
        // The language changes the decimal and grouping signs; the unit letters stay Russian.
        gb("en", 1536 * MiB, "1.5 ГБ");
        gb("ru", 512 * MiB, "512 МБ");
        // The unit is picked before rounding: 1023.9 MiB is under one GiB, so it stays in МБ and
        // then rounds to 1024.
        gb("ru", quint64(1023.9 * MiB), "1 024 МБ");
        gb("en", 1023 * GiB, "1,023 ГБ");
        // ТБ is the largest unit for sizes and ГБ for rates; beyond them the number just grows, as
        // in the last row, 2.5e12 / 1e9 = 2500.
        gb("ru", 2048ULL * 1024 * GiB, "2 048 ТБ");
        rate("ru", -5, "0 Б/с");
        rate("ru", std::nan(""), "0 Б/с");
        rate("ru", 999, "999 Б/с");
        rate("ru", 1500, "1,5 КБ/с");
        rate("en", 1500, "1.5 КБ/с");
        rate("ru", 35400, "35 КБ/с");
        rate("en", 2.5e12, "2,500 ГБ/с");
    }
    void sizesAndRates() {
        QFETCH(QString, language);
        QFETCH(bool, isRate);
        QFETCH(double, amount);
        QFETCH(QString, expected);
        LMStatStrings::setLanguage(language);
        QCOMPARE(isRate ? LMStatFormat::rate(amount) : LMStatFormat::gb(quint64(amount)), expected);
    }

    void largestSizeDoesNotOverflow() {
        // 2^64 - 1 bytes over 2^40 rounds to 2^24 = 16777216. The size is passed directly because
        // a double would round it up to 2^64, which no longer fits a quint64.
        QCOMPARE(LMStatFormat::gb(std::numeric_limits<quint64>::max()), QStringLiteral("16 777 216 ТБ"));
    }

    void worst_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<LMStatLevel>("worst");
        QTest::newRow("nothing") << QByteArray("{}") << LMStatLevel::good;
        // The thermal state counts by itself, with no temperature in the record.
        QTest::newRow("thermal 1") << QByteArray(R"({"thermal":1})") << LMStatLevel::warn;
        QTest::newRow("thermal 3") << QByteArray(R"({"thermal":3})") << LMStatLevel::bad;
        // Graphics load and used memory stay out of the worst level, although 99 is bad for the
        // gpu item itself.
        QTest::newRow("gpu 99 does not count") << QByteArray(R"({"gpu":99})") << LMStatLevel::good;
        QTest::newRow("memory percent does not count")
            << QByteArray(R"({"memTotal":100,"memUsed":100})") << LMStatLevel::good;
        QTest::newRow("fan") << QByteArray(R"({"fans":[{"rpm":4600,"min":0,"max":5000}]})")
                             << LMStatLevel::bad;
        QTest::newRow("battery on battery")
            << QByteArray(R"({"battery":15,"onAC":false,"cpu":10})") << LMStatLevel::warn;
        // 85 percent of cpu is a warning and 16 GiB of swap is bad; one bad reading decides.
        QTest::newRow("highest wins") << QByteArray(R"({"cpu":85,"swap":17179869184})") << LMStatLevel::bad;
    }
    void worst() {
        QFETCH(QByteArray, json);
        QFETCH(LMStatLevel, worst);
        QCOMPARE(LMSystemStats::decode(json)->worst(), worst);
    }

    void languages_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("swap");
        QTest::newRow("ru") << "ru"
                            << "Процессор"
                            << "Подкачка 3,5 ГБ — это нормально, памяти хватает.";
        QTest::newRow("en") << "en"
                            << "CPU"
                            << "Swap 3.5 GB — fine, memory is enough.";
        // Not a language of the table: Russian texts, numbers in US form.
        QTest::newRow("de") << "de"
                            << "Процессор"
                            << "Подкачка 3.5 ГБ — это нормально, памяти хватает.";
    }
    void languages() {
        QFETCH(QString, language);
        QFETCH(QString, title);
        QFETCH(QString, swap);
        LMStatStrings::setLanguage(language);
        QCOMPARE(LMStatItems::title(LMStatItem::cpu), title);
        QCOMPARE(LMStatFormat::explain(LMStatItem::swap, record(R"({"swap":3758096384})")), swap);
        // An unknown key comes back as it is, so a text missing from the table shows up as its
        // key.
        QCOMPARE(LMStatStrings::t(QStringLiteral("no.such.key")), QStringLiteral("no.such.key"));
    }

    void textsOfBothTables() {
        LMStatStrings::setLanguage(QStringLiteral("en"));
        QCOMPARE(LMStatStrings::t(QStringLiteral("stats.notinstalled.short")), QStringLiteral("no Ostrel"));
        QCOMPARE(LMStatStrings::t(QStringLiteral("stats.launch")), QStringLiteral("Launch Ostrel"));
        LMStatStrings::setLanguage(QStringLiteral("ru"));
        QCOMPARE(LMStatStrings::t(QStringLiteral("stats.launch")), QStringLiteral("Запустить «Острел»"));
        // The hyphen is U+2011, which does not break at a line end; a plain one would fail here.
        QVERIFY(LMStatStrings::t(QStringLiteral("stats.net.line")).contains(QStringLiteral("Wi\u2011Fi")));
        QCOMPARE(LMStatStrings::t(QStringLiteral("stats.notrunning.short")), QStringLiteral("Острел выкл"));
    }

    void emptyRecordIsAllGood() {
        const LMSystemStats none;
        // Absent readings must not raise an alarm. The studio item alone has a value here, its 0.
        for (const LMStatItem item : LMStatItems::allCases()) {
            QCOMPARE(LMStatFormat::level(item, none), LMStatLevel::good);
            QCOMPARE(LMStatFormat::value(item, none).has_value(), item == LMStatItem::studio);
        }
        QCOMPARE(none.worst(), LMStatLevel::good);
    }

    void itemsLevelsAndColours() {
        QCOMPARE(LMStatItems::allCases().size(), 9);
        const QVector<LMStatItem> defaults{LMStatItem::cpu, LMStatItem::temp, LMStatItem::memory,
                                           LMStatItem::swap};
        QCOMPARE(LMStatItems::defaults(), defaults);
        for (const LMStatItem item : LMStatItems::allCases())
            QCOMPARE(LMStatItems::fromId(LMStatItems::id(item)), item);
        // Ids are matched with their letter case.
        QVERIFY(!LMStatItems::fromId(QStringLiteral("CPU")));
        QCOMPARE(LMStatItems::symbol(LMStatItem::temp), QStringLiteral("thermometer.medium"));
        QCOMPARE(lmStatLevel(2), LMStatLevel::bad);
        // Numbers outside 0 to 2 give no level; they are not pulled to the nearest one.
        QVERIFY(!lmStatLevel(3) && !lmStatLevel(-1));
        QVERIFY(LMStatLevel::good < LMStatLevel::warn && LMStatLevel::warn < LMStatLevel::bad);
        QCOMPARE(lmStatLevelColor(LMStatLevel::warn), QColor::fromRgbF(1, 0.8f, 0));
        // Kept to 16 bits a channel.
        QVERIFY(qAbs(LMStatColor::idle().greenF() - 0.5569f) < 1e-4f);
        QVERIFY(qAbs(LMStatColor::good().redF() - 0.2039f) < 1e-4f);
    }

    void roundingSaturates_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<qint64>("rounded");
        QTest::addColumn<qint64>("truncated");
        const qint64 top = std::numeric_limits<qint64>::max(), low = std::numeric_limits<qint64>::min();
        QTest::newRow("79.5") << 79.5 << qint64(80) << qint64(79);
        // Halves go away from zero, so -0.5 rounds to -1, while cutting gives 0.
        QTest::newRow("-0.5") << -0.5 << qint64(-1) << qint64(0);
        QTest::newRow("12.9") << 12.9 << qint64(13) << qint64(12);
        // 2^63 is one more than the largest qint64, and a plain cast of it is undefined in C++.
        // Values out of range stop at the nearer end, and NaN becomes 0.
        QTest::newRow("2^63") << 9223372036854775808.0 << top << top;
        QTest::newRow("-1e300") << -1e300 << low << low;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << top << top;
        QTest::newRow("NaN") << std::nan("") << qint64(0) << qint64(0);
    }
    void roundingSaturates() {
        QFETCH(double, value);
        QFETCH(qint64, rounded);
        QFETCH(qint64, truncated);
        QCOMPARE(LMStatFormat::rounded(value), rounded);
        QCOMPARE(LMStatFormat::truncated(value), truncated);
    }
};

QTEST_MAIN(TestStatFormat)
#include "TestStatFormat.moc"
