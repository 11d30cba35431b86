/*
 * Feeds small property lists to PropertyList and checks what comes back: a value when the input is
 * well formed, an empty optional when it is not. The value cases are table driven, so Qt Test
 * fills the table in values_data and then calls values once per row. The remaining slots build
 * their own input for nesting depth, flat string tables and reading from disk. Slots share no
 * state, so they can run alone or in any order.
 */
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

// QTest passes column values through the meta-type system, so this optional must be declared at
// global scope before addColumn and QFETCH use it.
Q_DECLARE_METATYPE(std::optional<QVariant>)

namespace {

// Puts newlines around the body, so every document built here also has whitespace between the root
// and its value. The body is read as a C string and ends at the first NUL.
QByteArray plist(const char* body) {
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n") +
           body + "\n</plist>\n";
}

} // namespace

// Property lists in their XML form: every value type, and what leaves a file without one reading.
class TestPropertyList : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the input, then the expected result in column order. V(x) means parsing
    // succeeds with x, while V() is an empty optional and means the whole document is refused,
    // with no partial result.
    void values_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<std::optional<QVariant>>("value");
        using V = std::optional<QVariant>;
        QTest::newRow("string") << plist("<string>1.4.2 (57)</string>") << V(QStringLiteral("1.4.2 (57)"));
        QTest::newRow("string kept as written")
            << plist("<string>  a\n b </string>") << V(QStringLiteral("  a\n b "));
        // The three pieces join into one string: "a&b<" from the escaped text, then "<c>" taken
        // literally from the CDATA section.
        QTest::newRow("entities and CDATA")
            << plist("<string>a&amp;b&lt;<![CDATA[<c>]]></string>") << V(QStringLiteral("a&b<<c>"));
        QTest::newRow("empty string") << plist("<string/>") << V(QString());
        QTest::newRow("Cyrillic") << plist("<string>Вардел</string>") << V(QStringLiteral("Вардел"));
        QTest::newRow("integer") << plist("<integer> -42 </integer>") << V(qint64(-42));
        QTest::newRow("integer, largest")
            << plist("<integer>9223372036854775807</integer>") << V(qint64(9223372036854775807LL));
        // One more than the largest qint64 in the row above. It must be refused, not wrapped round
        // or clamped.
        QTest::newRow("integer, too large") << plist("<integer>9223372036854775808</integer>") << V();
        QTest::newRow("integer, hexadecimal") << plist("<integer>0x10</integer>") << V();
        QTest::newRow("integer, empty") << plist("<integer></integer>") << V();
        QTest::newRow("real") << plist("<real>2.5</real>") << V(2.5);
        QTest::newRow("real, not a number") << plist("<real>two</real>") << V();
        QTest::newRow("true") << plist("<true/>") << V(true);
        QTest::newRow("false") << plist("<false/>") << V(false);
        QTest::newRow("true with content") << plist("<true>no</true>") << V();
        // The line break and tabs split the Base64 text. Joined it is "aGVsbG8=", which decodes to
        // "hello".
        QTest::newRow("data, wrapped") << plist("<data>\n\taGVs\n\tbG8=\n</data>") << V(QByteArray("hello"));
        QTest::newRow("data, not Base64") << plist("<data>a*b=</data>") << V();
        QTest::newRow("date") << plist("<date>2025-03-01T14:05:09Z</date>")
                              << V(QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9), Qt::UTC));
        QTest::newRow("date, not a date") << plist("<date>yesterday</date>") << V();
        QTest::newRow("array") << plist("<array><string>a</string><integer>1</integer></array>")
                               << V(QVariantList{QStringLiteral("a"), qint64(1)});
        QTest::newRow("empty dict") << plist("<dict/>") << V(QVariantMap{});
        QTest::newRow("nested dict") << plist("<dict><key>a</key><dict><key>b</key><true/></dict></dict>")
                                     << V(QVariantMap{
                                            {QStringLiteral("a"), QVariantMap{{QStringLiteral("b"), true}}}});
        QTest::newRow("comment between elements")
            << plist("<dict><!-- c --><key>a</key><!-- c --><string>x</string></dict>")
            << V(QVariantMap{{QStringLiteral("a"), QStringLiteral("x")}});
        // A repeated key refuses the document; neither the first nor the last value wins.
        QTest::newRow("a key twice") << plist("<dict><key>a</key><true/><key>a</key><false/></dict>") << V();
        QTest::newRow("a key without value") << plist("<dict><key>a</key></dict>") << V();
        QTest::newRow("a value without key") << plist("<dict><string>x</string></dict>") << V();
        QTest::newRow("text between elements") << plist("<dict>x<key>a</key><true/></dict>") << V();
        QTest::newRow("an element inside a string") << plist("<string>a<b/></string>") << V();
        QTest::newRow("unknown element") << plist("<set/>") << V();
        QTest::newRow("two values") << plist("<true/><false/>") << V();
        QTest::newRow("no value") << plist("") << V();
        QTest::newRow("not a plist root") << QByteArray("<dict/>") << V();
        QTest::newRow("not closed") << QByteArray("<plist><dict><key>a</key><true/>") << V();
        QTest::newRow("binary") << QByteArray("bplist00\xd1\x01\x02", 11) << V();
        // This is well-formed XML in which the two references would expand to 20 letters, yet the
        // expected result is a refusal.
        QTest::newRow("declared entity") << QByteArray("<?xml version=\"1.0\"?>\n"
                                                       "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">]>\n"
                                                       "<plist><string>&a;&a;</string></plist>")
                                         << V();
        QTest::newRow("undeclared entity") << plist("<string>&nope;</string>") << V();
    }
    void values() {
        QFETCH(QByteArray, xml);
        QFETCH(std::optional<QVariant>, value);
        const std::optional<QVariant> read = PropertyList::parse(xml);
        // Compared first because a failed QCOMPARE returns from the slot. Past this line both
        // optionals are filled or both empty, so the dereference below is valid.
        QCOMPARE(read.has_value(), value.has_value());
        if (value) QCOMPARE(*read, *value);
    }

    // Deep nesting ends at the bound rather than the stack.
    void depth() {
        // Builds levels opening tags followed by as many closing ones: 2 gives
        // <array><array></array></array>.
        const auto nested = [](int levels) {
            return plist((QByteArray("<array>").repeated(levels) + QByteArray("</array>").repeated(levels))
                             .constData());
        };
        // Exactly maxDepth arrays are accepted and one more is refused, so the plist root does not
        // count as a level. The last input is about 1.5 MB of tags.
        QVERIFY(PropertyList::parse(nested(PropertyList::maxDepth)));
        QVERIFY(!PropertyList::parse(nested(PropertyList::maxDepth + 1)));
        QVERIFY(!PropertyList::parse(nested(100'000)));
    }

    void strings() {
        const auto table = PropertyList::parseStrings(
            plist("<dict><key>CFBundleName</key><string>Вардел</string><key>x</key><string/></dict>"));
        // The extra parentheses keep the commas inside the braces from being taken as separate
        // macro arguments.
        QCOMPARE(table, (QMap<QString, QString>{{QStringLiteral("CFBundleName"), QStringLiteral("Вардел")},
                                                {QStringLiteral("x"), QString()}}));
        // One value that is not a string refuses the whole table; the entry is not skipped or
        // converted.
        QVERIFY(!PropertyList::parseStrings(plist("<dict><key>n</key><integer>1</integer></dict>")));
        QVERIFY(!PropertyList::parseStrings(plist("<array/>")));
    }

    void readDict() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Info.plist"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(plist("<dict><key>CFBundleShortVersionString</key><string>2.0</string>"
                         "<key>CFBundleVersion</key><integer>7</integer></dict>"));
        // Closing flushes the buffered bytes, which readDict needs because it opens the file again
        // by its path.
        file.close();
        const std::optional<QVariantMap> info = PropertyList::readDict(path);
        QVERIFY(info);
        QCOMPARE(PropertyList::string(*info, QStringLiteral("CFBundleShortVersionString")),
                 QStringLiteral("2.0"));
        // Of another type is no string.
        QCOMPARE(PropertyList::string(*info, QStringLiteral("CFBundleVersion")), std::nullopt);
        QCOMPARE(PropertyList::string(*info, QStringLiteral("absent")), std::nullopt);
        // The same file was read above without the second argument. With 16 it is refused, as its
        // XML declaration alone is longer than 16 bytes.
        QVERIFY(!PropertyList::readDict(path, 16));
        QVERIFY(!PropertyList::readDict(dir.filePath(QStringLiteral("missing"))));
        // A directory in place of a file gives an empty result, as the missing path does.
        QVERIFY(!PropertyList::readDict(dir.path()));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestPropertyList)
#include "TestPropertyList.moc"
