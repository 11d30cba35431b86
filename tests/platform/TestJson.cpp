/*
 * Pins down the exact bytes Json::write produces and the order in which Json::keyLess sorts keys.
 * Values go in as QJsonValue, Json::Ordered or a vector of Ordered, and the output is compared as
 * bytes, so spacing, escapes and key order all count. Plain objects are written in keyLess order,
 * while an Ordered keeps the order in which its keys were added. The data methods hold the cases,
 * and the short methods beside them make the one call under test.
 */
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <limits>

// Lets an Ordered travel in a QVariant, which the test table needs for its column and QFETCH.
Q_DECLARE_METATYPE(Json::Ordered)

class TestJson : public QObject {
    Q_OBJECT

private slots:
    void bytes_data();
    void bytes();
    void keyOrder_data();
    void keyOrder();
    void keyOrderSortsAList();
    void ordered_data();
    void ordered();
    void orderedArray_data();
    void orderedArray();
};

void TestJson::bytes_data() {
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("pretty");
    QTest::addColumn<bool>("escapeSlashes");
    QTest::addColumn<QByteArray>("expected");

    // The keys are given as b, a and expected as a, b. Pretty output indents by two spaces and
    // puts a space on both sides of the colon.
    const QJsonObject nested{{QStringLiteral("b"), QJsonArray{true}}, {QStringLiteral("a"), 1}};
    QTest::newRow("pretty") << QJsonValue(nested) << true << true
                            << QByteArray("{\n  \"a\" : 1,\n  \"b\" : [\n    true\n  ]\n}");
    QTest::newRow("compact") << QJsonValue(nested) << false << true << QByteArray("{\"a\":1,\"b\":[true]}");
    QTest::newRow("pretty deeper") << QJsonValue(QJsonArray{QJsonObject{{QStringLiteral("k"), QJsonValue()}}})
                                   << true << true << QByteArray("[\n  {\n    \"k\" : null\n  }\n]");

    // Pretty output puts an empty line inside an empty container, and the closing bracket returns
    // to the container's own indent. Compact output has nothing between the brackets.
    const QJsonObject empties{{QStringLiteral("list"), QJsonArray{}}, {QStringLiteral("map"), QJsonObject{}}};
    QTest::newRow("pretty empty containers")
        << QJsonValue(empties) << true << true
        << QByteArray("{\n  \"list\" : [\n\n  ],\n  \"map\" : {\n\n  }\n}");
    QTest::newRow("pretty empty array at top")
        << QJsonValue(QJsonArray{}) << true << true << QByteArray("[\n\n]");
    QTest::newRow("pretty empty object at top")
        << QJsonValue(QJsonObject{}) << true << true << QByteArray("{\n\n}");
    QTest::newRow("compact empty containers")
        << QJsonValue(empties) << false << true << QByteArray("{\"list\":[],\"map\":{}}");

    // A bare string at the top is a valid input too; QJsonDocument would take only an array or an
    // object.
    const QJsonValue path(QStringLiteral("https://a/b"));
    QTest::newRow("slashes escaped") << path << false << true << QByteArray("\"https:\\/\\/a\\/b\"");
    QTest::newRow("slashes raw") << path << false << false << QByteArray("\"https://a/b\"");
    // Keys pass through the same escaping as values.
    QTest::newRow("slash in key") << QJsonValue(QJsonObject{{QStringLiteral("a/b"), 0}}) << false << true
                                  << QByteArray("{\"a\\/b\":0}");

    QTest::newRow("quotes and backslashes") << QJsonValue(QStringLiteral("say \"hi\" \\ bye")) << false
                                            << true << QByteArray("\"say \\\"hi\\\" \\\\ bye\"");
    QTest::newRow("named controls") << QJsonValue(QStringLiteral("\b\f\n\r\t")) << false << true
                                    << QByteArray("\"\\b\\f\\n\\r\\t\"");
    // The explicit length is needed because the text starts with a zero byte, at which a plain C
    // string would end.
    QTest::newRow("other controls lower-case hex")
        << QJsonValue(QString::fromLatin1("\x00\x01\x1b\x1f", 4)) << false << true
        << QByteArray("\"\\u0000\\u0001\\u001b\\u001f\"");
    // 0x7f lies outside the range below 0x20 that JSON requires to be escaped, so it is written as
    // it is.
    QTest::newRow("delete and space stay")
        << QJsonValue(QStringLiteral("\x7f ")) << false << true << QByteArray("\"\x7f \"");
    // 0xd800 is followed by a letter, 0xdfff has no high half before it, and 0xdbff is followed by
    // the emoji's own high half. All three are escaped, while the emoji must still be recognised
    // as a pair and written as UTF-8.
    QTest::newRow("unpaired surrogates escaped")
        << QJsonValue(QLatin1Char('a') + QString(QChar(0xd800)) + QLatin1Char('b') + QChar(0xdfff) +
                      QChar(0xdbff) + QStringLiteral("🦠"))
        << false << true << (QByteArray("\"a\\ud800b\\udfff\\udbff") + QStringLiteral("🦠\"").toUtf8());
    // Written in pieces of a few thousand units: a pair, an escape and a lone unit around each cut.
    QString longText;
    QByteArray longBytes = "\"";
    // A round adds 4095 + 2 + 1 + 1 + 1 = 4100 units. A cut after 4096 units would fall between
    // the two halves of the first emoji; the halves must then not be taken for lone ones.
    for (int i = 0; i < 5; ++i) {
        longText += QString(4095, QLatin1Char('a')) + QStringLiteral("🦠\"ж") + QChar(0xdc00);
        longBytes += QByteArray(4095, 'a') + QStringLiteral("🦠").toUtf8() + "\\\"" +
                     QStringLiteral("ж").toUtf8() + "\\udc00";
    }
    // The opening quote was put in at the start; the closing one is added here.
    QTest::newRow("long string across pieces") << QJsonValue(longText) << false << true << longBytes + "\"";
    QTest::newRow("non-ASCII raw UTF-8") << QJsonValue(QStringLiteral("ёж — «🦠»")) << false << true
                                         << QStringLiteral("\"ёж — «🦠»\"").toUtf8();

    // This is 2^53 + 1, which a double cannot hold: a detour through double would print a last
    // digit of 2.
    QTest::newRow("int64 beyond double")
        << QJsonValue(qint64(9007199254740993)) << false << true << QByteArray("9007199254740993");
    QTest::newRow("int64 max") << QJsonValue(std::numeric_limits<qint64>::max()) << false << true
                               << QByteArray("9223372036854775807");
    QTest::newRow("int64 min") << QJsonValue(std::numeric_limits<qint64>::min()) << false << true
                               << QByteArray("-9223372036854775808");
    QTest::newRow("zero") << QJsonValue(0) << false << true << QByteArray("0");
    QTest::newRow("negative int") << QJsonValue(-5) << false << true << QByteArray("-5");
    // A double without a fraction loses its point, so it looks the same as the integer 2.
    QTest::newRow("whole double") << QJsonValue(2.0) << false << true << QByteArray("2");
    QTest::newRow("tenth") << QJsonValue(0.1) << false << true << QByteArray("0.1");
    // The sum is not the double nearest to 0.3, so all 17 digits are needed to read the same value
    // back, whereas 0.1 above needs one.
    QTest::newRow("sum of tenths") << QJsonValue(0.1 + 0.2) << false << true
                                   << QByteArray("0.30000000000000004");
    QTest::newRow("negative fraction") << QJsonValue(-0.25) << false << true << QByteArray("-0.25");
    QTest::newRow("many digits") << QJsonValue(123456.7) << false << true << QByteArray("123456.7");
    // Beyond the range of qint64, hence an exponent, written with its sign and at least two
    // digits, as the next row shows too.
    QTest::newRow("large double") << QJsonValue(1e20) << false << true << QByteArray("1e+20");
    QTest::newRow("small double") << QJsonValue(1e-7) << false << true << QByteArray("1e-07");
    QTest::newRow("plain small double") << QJsonValue(0.0001) << false << true << QByteArray("0.0001");
    // 3e+05 would be shorter, but plain digits are expected at this size.
    QTest::newRow("whole double beyond 1e5") << QJsonValue(300000.0) << false << true << QByteArray("300000");
    QTest::newRow("fraction beyond 1e5") << QJsonValue(100000.5) << false << true << QByteArray("100000.5");
    QTest::newRow("booleans and null") << QJsonValue(QJsonArray{true, false, QJsonValue()}) << false << true
                                       << QByteArray("[true,false,null]");
    // JSON has no notation for these, so null keeps the document readable by any parser.
    QTest::newRow("numbers JSON cannot hold are null")
        << QJsonValue(QJsonArray{std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity()})
        << false << true << QByteArray("[null,null,null]");
}

void TestJson::bytes() {
    QFETCH(QJsonValue, value);
    QFETCH(bool, pretty);
    QFETCH(bool, escapeSlashes);
    QFETCH(QByteArray, expected);
    // Format takes the line layout first and the slash escaping second; both are bool, so a swap
    // would compile.
    QCOMPARE(Json::write(value, Json::Format{pretty, escapeSlashes}), expected);
}

// In every row `first` must sort before `second`; the reverse is checked by keyOrder().
void TestJson::keyOrder_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    QTest::newRow("plain") << QStringLiteral("alerts") << QStringLiteral("bucket");
    // Comparing code units would put "Banana" first, since 'B' is 66 and 'a' is 97.
    QTest::newRow("case ignored") << QStringLiteral("apple") << QStringLiteral("Banana");
    QTest::newRow("camel case") << QStringLiteral("lastCheck") << QStringLiteral("lastcheckOK");
    // Character by character "a10" would come first, as '1' is below '2'. The whole runs are
    // compared instead, 2 against 10.
    QTest::newRow("digit runs by value") << QStringLiteral("a2") << QStringLiteral("a10");
    // A run can be too long for a 64-bit integer, so its value has to be compared without
    // converting it to one.
    QTest::newRow("long digit runs") << QStringLiteral("v99999999999999999999")
                                     << QStringLiteral("v100000000000000000000");
    QTest::newRow("leading zeros by value") << QStringLiteral("a007") << QStringLiteral("a10");
    QTest::newRow("prefix first") << QStringLiteral("last") << QStringLiteral("lastCheck");
    QTest::newRow("empty first") << QString() << QStringLiteral("a");
    // Keys equal but for case or zeros still get an order of their own.
    QTest::newRow("upper before lower") << QStringLiteral("A") << QStringLiteral("a");
    // Both runs are worth 1, so the spelling decides. Without a tie-break the two keys would count
    // as equal and their order would depend on the input.
    QTest::newRow("zeros tie broken") << QStringLiteral("a01") << QStringLiteral("a1");
    QTest::newRow("digit before letter") << QStringLiteral("a9") << QStringLiteral("aa");
    // The second key ends in the Arabic-Indic digit two. Read as a number it would come before 10;
    // as a letter it comes after.
    QTest::newRow("digits of other scripts are letters") << QStringLiteral("x10") << QStringLiteral("x٢");
}

void TestJson::keyOrder() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    // Less one way, not less the other way, and not less than itself: std::sort relies on all
    // three.
    QVERIFY(Json::keyLess(first, second));
    QVERIFY(!Json::keyLess(second, first));
    QVERIFY(!Json::keyLess(first, first));
}

void TestJson::keyOrderSortsAList() {
    // A mix where a non-transitive order would give a different sequence for a different start.
    QStringList keys{QStringLiteral("b"),   QStringLiteral("a10"), QStringLiteral("A2"),
                     QStringLiteral("a2"),  QStringLiteral("a٢"),  QStringLiteral("a"),
                     QStringLiteral("a02"), QStringLiteral("B1"),  QStringLiteral("_x"),
                     QStringLiteral("a1b"), QStringLiteral("a1"),  QStringLiteral("aa")};
    // "A2", "a02" and "a2" all read as a, then 2, and stand together by tie-break. "a1b" comes
    // before them because 1 against 2 decides before the b is reached. "_x" leads because '_' is
    // below the lower-case letters, though above the upper-case ones.
    const QStringList expected{QStringLiteral("_x"),  QStringLiteral("a"),   QStringLiteral("a1"),
                               QStringLiteral("a1b"), QStringLiteral("A2"),  QStringLiteral("a02"),
                               QStringLiteral("a2"),  QStringLiteral("a10"), QStringLiteral("aa"),
                               QStringLiteral("a٢"),  QStringLiteral("b"),   QStringLiteral("B1")};
    // The second pass starts from the reversed list and must reach the same sequence. Two
    // reversals leave `keys` as it was.
    for (int pass = 0; pass < 2; ++pass) {
        QStringList sorted = keys;
        std::sort(sorted.begin(), sorted.end(), Json::keyLess);
        QCOMPARE(sorted, expected);
        std::reverse(keys.begin(), keys.end());
    }

    // Brings the same order to the writer: the object keeps its keys in an order of its own, so
    // the writer has to rearrange them by keyLess.
    QJsonObject object;
    for (const QString& key : keys)
        object.insert(key, 0);
    QByteArray written = Json::write(object, Json::Compact);
    QByteArray wanted = "{";
    for (const QString& key : expected)
        wanted += '"' + key.toUtf8() + "\":0,";
    // Each key added a comma after its value; the last comma becomes the closing brace.
    wanted.back() = '}';
    QCOMPARE(written, wanted);
}

void TestJson::ordered_data() {
    QTest::addColumn<Json::Ordered>("object");
    QTest::addColumn<bool>("pretty");
    QTest::addColumn<QByteArray>("expected");

    // Keys that would sort the other way round.
    const Json::Ordered record{{QStringLiteral("v"), 1},
                               {QStringLiteral("kdf"), QStringLiteral("a/b")},
                               {QStringLiteral("box"), QJsonArray{2, QJsonObject{{QStringLiteral("z"), 0},
                                                                                 {QStringLiteral("a"), 0}}}}};
    // Sorted, the keys would be box, kdf, v. The plain object inside the array still has its z and
    // a swapped, as the order given holds only for the Ordered itself.
    QTest::newRow("pretty, in the order given")
        << record << true
        << QByteArray("{\n  \"v\" : 1,\n  \"kdf\" : \"a\\/b\",\n  \"box\" : [\n    2,\n    {\n"
                      "      \"a\" : 0,\n      \"z\" : 0\n    }\n  ]\n}");
    QTest::newRow("compact, plain objects inside still sorted")
        << record << false << QByteArray("{\"v\":1,\"kdf\":\"a\\/b\",\"box\":[2,{\"a\":0,\"z\":0}]}");

    // A value may be an Ordered as well, and it keeps its own order at depth: ru stays before en,
    // and name before id.
    Json::Ordered nested;
    nested.add(QStringLiteral("name"), Json::Ordered{{QStringLiteral("ru"), QStringLiteral("Заметки")},
                                                     {QStringLiteral("en"), QStringLiteral("Notes")}});
    nested.add(QStringLiteral("id"), 7);
    QTest::newRow("nested ordered keeps its order")
        << nested << true
        << QStringLiteral("{\n  \"name\" : {\n    \"ru\" : \"Заметки\",\n    \"en\" : \"Notes\"\n  },\n"
                          "  \"id\" : 7\n}")
               .toUtf8();

    // Adding b again changes its value from 1 to 3 in the first place. It neither moves behind a
    // nor appears twice.
    Json::Ordered replaced{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}};
    replaced.add(QStringLiteral("b"), 3);
    QTest::newRow("a key added again keeps its place")
        << replaced << false << QByteArray("{\"b\":3,\"a\":2}");

    // An empty Ordered has the same layout as an empty plain object in bytes_data().
    QTest::newRow("empty, pretty") << Json::Ordered{} << true << QByteArray("{\n\n}");
    QTest::newRow("empty, compact") << Json::Ordered{} << false << QByteArray("{}");
}

void TestJson::ordered() {
    QFETCH(Json::Ordered, object);
    QFETCH(bool, pretty);
    QFETCH(QByteArray, expected);
    // Slashes are escaped in every row, which is why "a/b" is expected with a backslash.
    QCOMPARE(Json::write(object, Json::Format{pretty, true}), expected);
}

void TestJson::orderedArray_data() {
    QTest::addColumn<bool>("pretty");
    QTest::addColumn<int>("count");
    // Two layouts by three counts give six rows: 0 tests the empty array, 1 an element without a
    // comma, 3 the commas between elements.
    for (const bool pretty : {true, false})
        for (const int count : {0, 1, 3})
            QTest::addRow("%s, %d", pretty ? "pretty" : "compact", count) << pretty << count;
}

// Laid out exactly as the plain writer lays out an array of objects whose keys happen to be sorted.
void TestJson::orderedArray() {
    QFETCH(bool, pretty);
    QFETCH(int, count);
    std::vector<Json::Ordered> ordered;
    QJsonArray plain;
    for (int i = 0; i < count; ++i) {
        // The keys are added in sorted order, so both writers must agree byte for byte. The slash
        // in the second key and the inner array bring escaping and deeper indents into the
        // comparison.
        ordered.push_back(Json::Ordered{{QStringLiteral("a"), i}, {QStringLiteral("b/c"), QJsonArray{i}}});
        plain.append(QJsonObject{{QStringLiteral("a"), i}, {QStringLiteral("b/c"), QJsonArray{i}}});
    }
    const Json::Format format{pretty, true};
    QCOMPARE(Json::write(ordered, format), Json::write(plain, format));

    // The order given wins over the sorted one.
    const std::vector<Json::Ordered> reversed{
        Json::Ordered{{QStringLiteral("z"), 1}, {QStringLiteral("a"), 2}}};
    QCOMPARE(Json::write(reversed, Json::Compact), QByteArray("[{\"z\":1,\"a\":2}]"));
}

QTEST_GUILESS_MAIN(TestJson)
#include "TestJson.moc"
