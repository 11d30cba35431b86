/*
 * Drives JsonStream over short texts and compares what each read returns with what it leaves
 * unread. Most tests come in pairs: a _data function fills a table, and the slot of the same base
 * name runs once per row on a new reader over that row's text. The typed reads give an optional
 * result, and an empty one must leave the input where it was, which several tests check by trying
 * another read on the same reader. The last two tests pass callbacks to object() and array(); such
 * a callback must consume the value itself, and its result decides whether the walk goes on.
 */
#include "platform/JsonStream.h"

#include <QJsonDocument>
#include <QTest>

#include <limits>
#include <utility>

class TestJsonStream : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot whose name ends in _data to fill the table for the slot it is named
    // after. The link is the name alone, so renaming one of a pair breaks it without a compile
    // error.
    void values_data();
    void values();
    void strings_data();
    void strings();
    void integers_data();
    void integers();
    void unsignedIntegers_data();
    void unsignedIntegers();
    void literals_data();
    void literals();
    void brokenStringConsumesNothing();
    void objectMembers();
    void nullLeavesOtherValues();
};

void TestJsonStream::values_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reads");
    // Keeps the rows to the column order declared above: the << operators fill columns by
    // position, and a wrong type shows only at run time.
    const auto row = [](const char* tag, const QString& text, bool reads) {
        QTest::newRow(tag) << text << reads;
    };
    row("string", QStringLiteral(R"("abc")"), true);
    row("numbers", QStringLiteral("[0,-0,1.5,-2.5e+3,1E-2,10,-7]"), true);
    row("literals", QStringLiteral("[true,false,null]"), true);
    row("nested", QStringLiteral(R"({"a":{"b":[1,{"c":[]}]},"d":{},"e":[[]]})"), true);
    row("blanks everywhere", QStringLiteral(" {\n\t\"a\" : [ 1 ,\r\n 2 ] , \"b\":\"\" } \n"), true);
    // Puts a floor under any nesting limit: a hundred arrays, each closed again, must still read.
    row("a hundred deep", QString(100, u'[') + QString(100, u']'), true);
    // Several refused texts begin with a valid value. In "01" or "1 2" a reader could take the
    // first digit and stop, so these rows count on the end check that follows skip().
    row("leading zero", QStringLiteral("01"), false);
    row("bare dot", QStringLiteral("1."), false);
    row("dot first", QStringLiteral(".5"), false);
    row("plus sign", QStringLiteral("+1"), false);
    row("minus alone", QStringLiteral("-"), false);
    row("exponent without digits", QStringLiteral("1e+"), false);
    row("cut literal", QStringLiteral("nul"), false);
    row("capital literal", QStringLiteral("True"), false);
    row("trailing comma in an object", QStringLiteral(R"({"a":1,})"), false);
    row("trailing comma in an array", QStringLiteral("[1,]"), false);
    row("missing colon", QStringLiteral(R"({"a" 1})"), false);
    row("key not a string", QStringLiteral("{a:1}"), false);
    row("unclosed array", QStringLiteral("[1,2"), false);
    row("two values", QStringLiteral("1 2"), false);
    // An empty text is at its end from the start, so here skip() itself has to fail.
    row("nothing", QString(), false);
    // Refused rather than read by recursion that would exhaust the stack.
    row("far too deep", QString(100'000, u'['), false);
}

// The cross-check puts the text in brackets, so the standard reader gets an array whatever kind of
// value the row holds and isArray() serves for all of them.
void TestJsonStream::values() {
    QFETCH(QString, text);
    QFETCH(bool, reads);
    JsonStream reader(text);
    // skip() passes over one value and atEnd() then demands that no more than blanks follow. For
    // "1 2" the 2 left over makes the result false; for the row ending in a blank and a line feed
    // it stays true.
    QCOMPARE(reader.skip() && reader.atEnd(), reads);
    // What reads is JSON by the standard reader's rules too.
    if (reads) QVERIFY(QJsonDocument::fromJson(('[' + text + ']').toUtf8()).isArray());
}

void TestJsonStream::strings_data() {
    QTest::addColumn<QString>("text");
    // The decoded string, or a null string when it must be refused.
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral(R"("abc")") << QStringLiteral("abc");
    // QStringLiteral("") is empty but not null, so this row expects a decoded empty string.
    // QString() in its place would demand a refusal.
    QTest::newRow("empty") << QStringLiteral(R"("")") << QStringLiteral("");
    // Holds the eight two-character escapes of JSON in one string; the bar at the end shows that
    // reading goes on after the last of them.
    QTest::newRow("escapes") << QStringLiteral(R"("a\"b\\c\/d\b\f\n\r\t|")")
                             << QStringLiteral("a\"b\\c/d\b\f\n\r\t|");
    QTest::newRow("escape after plain text")
        << QStringLiteral(R"("plain then \u00e9")") << QStringLiteral("plain then é");
    QTest::newRow("surrogate pair") << QStringLiteral(R"("\ud83d\ude00")") << QStringLiteral("😀");
    QTest::newRow("upper-case hex") << QStringLiteral(R"("\u00C9")") << QStringLiteral("É");
    QTest::newRow("not ASCII as it stands") << QStringLiteral(R"("Папка ё")") << QStringLiteral("Папка ё");
    // This literal is not a raw one, so the text holds a real tab, which JSON allows in a string
    // only as an escape.
    QTest::newRow("control character") << QStringLiteral("\"a\tb\"") << QString();
    QTest::newRow("control character after an escape") << QStringLiteral("\"\\n\tb\"") << QString();
    QTest::newRow("unknown escape") << QStringLiteral(R"("a\qb")") << QString();
    QTest::newRow("short unicode escape") << QStringLiteral(R"("\u12")") << QString();
    QTest::newRow("bad hex digit") << QStringLiteral(R"("\u12g4")") << QString();
    QTest::newRow("unterminated") << QStringLiteral(R"("abc)") << QString();
    QTest::newRow("unterminated after an escape") << QStringLiteral(R"("a\n)") << QString();
    // The backslash is the last unit of the text, so the decoder has to check for the end before
    // it looks at the escaped character.
    QTest::newRow("backslash at the end") << QStringLiteral(R"("a\)") << QString();
    QTest::newRow("single quotes") << QStringLiteral("'a'") << QString();

    // Long runs are passed over several units at a time: the unit that ends a run is found wherever it
    // stands, also beside units whose low byte looks like it (U+0122, U+5C5C, U+FF22).
    const QString run = QStringLiteral("ab\u0122\u5c5c\uff22\u2022cd0123456789xy");
    // The run has 20 units, so the special unit stands at 21 places, from before the first to
    // after the last, with four rows for each: 84 in all. At 0 the part before is empty but must
    // not be null, since null means refusal.
    for (qsizetype at = 0; at <= run.size(); ++at) {
        const QString before = run.left(at);
        const QString after = run.mid(at);
        // The string ends at the first quote and the rest is left over. At 2 the expected text is
        // just "ab".
        QTest::newRow(qPrintable(QStringLiteral("run ended by the quote at %1").arg(at)))
            << QString(u'"' + before + u'"' + after + u'"') << before;
        // Both sides must be joined around the decoded line feed: at 2 the result is "ab", the
        // line feed, then the other 18 units.
        QTest::newRow(qPrintable(QStringLiteral("escape at %1 in a run").arg(at)))
            << QString(u'"' + before + QStringLiteral("\\n") + after + u'"')
            << QString(before + u'\n' + after);
        // 0x1F is the highest control character that JSON forbids unescaped; the next unit, 0x20,
        // is the ordinary blank.
        QTest::newRow(qPrintable(QStringLiteral("control character at %1 in a run").arg(at)))
            << QString(u'"' + before + QChar(0x1F) + after + u'"') << QString();
        QTest::newRow(qPrintable(QStringLiteral("unterminated run of %1").arg(at)))
            << QString(u'"' + before) << QString();
    }
}

// Presence is compared first, so the text is looked at only where there is some. Input after the
// closing quote goes unchecked, and the rows that end a run with a quote rely on that.
void TestJsonStream::strings() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    JsonStream reader(text);
    const std::optional<QStringView> value = reader.string();
    QCOMPARE(value.has_value(), !expected.isNull());
    if (value) QCOMPARE(value->toString(), expected);
}

void TestJsonStream::integers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("expected");
    const auto row = [](const char* tag, const char* text, std::optional<qint64> expected) {
        QTest::newRow(tag) << QString::fromLatin1(text) << expected;
    };
    row("whole", "4", 4);
    row("negative", "-7", -7);
    row("minus zero", "-0", 0);
    // A number is whole by its value, not its spelling: 4.0 is 4, 1e3 is 1000 and 2.5e1 is 25,
    // while 4.5 keeps a fraction and is refused.
    row("written as a real", "4.0", 4);
    row("with an exponent", "1e3", 1000);
    row("fraction and exponent", "2.5e1", 25);
    row("largest", "9223372036854775807", std::numeric_limits<qint64>::max());
    // The negative range reaches one further than the positive one, so these digits fit only
    // together with their minus sign.
    row("smallest", "-9223372036854775808", std::numeric_limits<qint64>::min());
    row("with a fraction", "4.5", std::nullopt);
    // 1e19 is whole but above the largest qint64, about 9.22e18, and must give nothing rather than
    // wrap round.
    row("beyond 64 bits", "1e19", std::nullopt);
    row("text", "\"4\"", std::nullopt);
    row("null", "null", std::nullopt);
}

void TestJsonStream::integers() {
    QFETCH(QString, text);
    QFETCH(std::optional<qint64>, expected);
    JsonStream reader(text);
    QCOMPARE(reader.integer(), expected);
}

void TestJsonStream::unsignedIntegers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<quint64>>("expected");
    const auto row = [](const char* tag, const char* text, std::optional<quint64> expected) {
        QTest::newRow(tag) << QString::fromLatin1(text) << expected;
    };
    const quint64 largest = std::numeric_limits<quint64>::max();
    row("zero", "0", 0);
    // Minus zero equals zero, so the sign alone is no ground for refusal; -1 further down is
    // refused for its value.
    row("minus zero", "-0", 0);
    row("minus zero as a real", "-0.0e5", 0);
    row("whole", "4", 4);
    row("largest", "18446744073709551615", largest);
    row("largest written as a real", "18446744073709551615.000", largest);
    // Moving the point one place gives exactly 18446744073709551615. A double would round that to
    // the next number up, the one refused below, so only exact work on the digits can pass both
    // rows.
    row("largest with an exponent", "1844674407370955161.5e1", largest);
    row("beyond 64 bits by one", "18446744073709551616", std::nullopt);
    row("beyond by one, as a real", "18446744073709551616.0", std::nullopt);
    row("with a fraction", "4.5", std::nullopt);
    // The last digit is too small for a double to hold beside the 1, yet it makes the number a
    // fraction.
    row("tiny fraction", "1.0000000000000000000001", std::nullopt);
    // Two places to the left, 4500 drops two zeros and gives 45, while 4501 would be 45.01.
    row("negative exponent that leaves a whole", "4500e-2", 45);
    row("negative exponent that leaves a fraction", "4501e-2", std::nullopt);
    row("huge exponent", "1e400", std::nullopt);
    // The exponent itself does not fit in 64 bits and must not wrap to a small one that would
    // pass. With a zero in front, as in the next row, its size does not matter.
    row("exponent beyond any integer", "1e99999999999999999999", std::nullopt);
    row("zero with a huge exponent", "0e99999999999999999999", 0);
    row("leading zeros of a real", "0.0004e4", 4);
    row("negative", "-1", std::nullopt);
    row("text", "\"4\"", std::nullopt);
    row("null", "null", std::nullopt);
}

// Refused rows are skipped whole afterwards, so each of them must still be one valid JSON value
// with nothing behind it.
void TestJsonStream::unsignedIntegers() {
    QFETCH(QString, text);
    QFETCH(std::optional<quint64>, expected);
    JsonStream reader(text);
    QCOMPARE(reader.unsignedInteger(), expected);
    // A refused value is left for the next reader.
    if (!expected) QVERIFY(reader.skip() && reader.atEnd());
}

void TestJsonStream::literals_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<bool>>("boolean");
    QTest::addColumn<QString>("number"); // as written; null when it is no number
    // QString::fromLatin1() turns a null pointer into a null string, which is how a row says that
    // number() must give nothing.
    const auto row = [](const char* tag, const char* text, std::optional<bool> boolean, const char* number) {
        QTest::newRow(tag) << QString::fromLatin1(text) << boolean << QString::fromLatin1(number);
    };
    // The blank in front checks that boolean() passes over leading blanks.
    row("true", " true", true, nullptr);
    row("false", "false", false, nullptr);
    row("one is no boolean", "1", std::nullopt, "1");
    row("zero", "0", std::nullopt, "0");
    row("real as written", "2.0", std::nullopt, "2.0");
    row("exponent as written", "-1e3", std::nullopt, "-1e3");
    // number() hands back the text as written, so the 64-bit range does not limit it.
    row("beyond 64 bits", "99999999999999999999", std::nullopt, "99999999999999999999");
    row("text", "\"true\"", std::nullopt, nullptr);
    row("null", "null", std::nullopt, nullptr);
    row("minus alone", "-", std::nullopt, nullptr);
    // The valid start "-1" must not be handed out on its own; the number counts as a whole or not
    // at all.
    row("cut fraction", "-1.", std::nullopt, nullptr);
    row("cut exponent", "2e", std::nullopt, nullptr);
}

void TestJsonStream::literals() {
    QFETCH(QString, text);
    QFETCH(std::optional<bool>, boolean);
    QFETCH(QString, number);
    JsonStream reader(text);
    // boolean() goes first on the same reader, so in the number rows number() succeeds only if the
    // failed try moved nothing. In the boolean rows number() finds the text used up.
    QCOMPARE(reader.boolean(), boolean);
    const std::optional<QStringView> literal = reader.number();
    QCOMPARE(literal.has_value(), !number.isNull());
    if (literal) QCOMPARE(literal->toString(), number);
    // What one read does not take is left whole for the next, so a reader may try each kind in turn.
    if (boolean || !number.isNull()) {
        QVERIFY(reader.atEnd());
    } else {
        // A reader that has tried nothing is the measure. Both must agree on skip() and on the
        // end, whether the value is valid, like the quoted "true", or broken, like "2e".
        JsonStream fresh(text);
        QCOMPARE(reader.skip(), fresh.skip());
        QCOMPARE(reader.atEnd(), fresh.atEnd());
    }
}

void TestJsonStream::brokenStringConsumesNothing() {
    // Were the broken string passed over, the 1 inside it would read as the next value.
    const QString text = QStringLiteral(R"("x\q 1")");
    // The string fails at \q, after the x has been passed. The later reads must again meet the
    // opening quote and fail there.
    JsonStream reader(text);
    QVERIFY(!reader.string());
    QVERIFY(!reader.number());
    QVERIFY(!reader.skip());
}

void TestJsonStream::objectMembers() {
    // Keys and values with escapes decode apart: reading a value leaves its key as it was.
    const QString text = QStringLiteral(R"({"a\u0062":"c\u0064", "skipped":{"x":[1,"y"]}, "e":"", "f":"g"})");
    JsonStream reader(text);
    QList<std::pair<QString, QString>> members;
    // The callback gets each key and must read or skip its value before it returns true, or the
    // walk would not find the next comma or the closing brace.
    const bool read = reader.object([&](QStringView key) {
        if (key == u"skipped") {
            members.append({key.toString(), QStringLiteral("<skipped>")});
            return reader.skip();
        }
        const QString name = key.toString();
        const std::optional<QStringView> value = reader.string();
        if (value) members.append({name, value->toString()});
        // An empty string still has a value, so "e" is stored and the walk goes on; a value of
        // another kind would end it.
        return value.has_value();
    });
    QVERIFY(read);
    QVERIFY(reader.atEnd());
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("ab"), QStringLiteral("cd")},
        {QStringLiteral("skipped"), QStringLiteral("<skipped>")},
        {QStringLiteral("e"), QStringLiteral("")},
        {QStringLiteral("f"), QStringLiteral("g")}};
    QCOMPARE(members, expected);

    // A member that cannot be read ends the whole object.
    JsonStream stopped(text);
    int seen = 0;
    QVERIFY(!stopped.object([&](QStringView) {
        ++seen;
        return false;
    }));
    // The text has four members, so a count of 1 shows that the callback is not called again after
    // it returns false.
    QCOMPARE(seen, 1);
}

void TestJsonStream::nullLeavesOtherValues() {
    const QString text = QStringLiteral(R"([null, "null", null])");
    JsonStream reader(text);
    QStringList seen;
    const bool read = reader.array([&] {
        // null() takes only the bare word. On the quoted "null" it must return false and consume
        // nothing, or string() would not find its opening quote.
        if (reader.null()) {
            seen.append(QStringLiteral("<null>"));
            return true;
        }
        const std::optional<QStringView> value = reader.string();
        if (value) seen.append(value->toString());
        return value.has_value();
    });
    QVERIFY(read);
    QCOMPARE(seen, (QStringList{QStringLiteral("<null>"), QStringLiteral("null"), QStringLiteral("<null>")}));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class stands in this source file.
QTEST_GUILESS_MAIN(TestJsonStream)
#include "TestJsonStream.moc"
