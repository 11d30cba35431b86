/*
 * Checks the text helpers against tables of Unicode samples: graphemeCount must count what a
 * reader sees as one character, and trimmedBlanks and isBlankText must agree on what a blank is.
 * Each test function takes one row, calls the helper and compares the result with the row's
 * expected column.
 */
#include "platform/Text.h"

#include <QTest>

class TestText : public QObject {
    Q_OBJECT

private slots:
    void graphemeCount_data();
    void graphemeCount();
    void blanks_data();
    void blanks();
};

void TestText::graphemeCount_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("count");

    QTest::newRow("empty") << QString() << qsizetype(0);
    QTest::newRow("ASCII") << QStringLiteral("Arkel 2!") << qsizetype(8);
    QTest::newRow("CR LF is one") << QStringLiteral("a\r\nb") << qsizetype(3);
    // Seven code points but six characters, as the accent joins the e before it.
    QTest::newRow("combining accent") << QStringLiteral("Ame\u0301lie") << qsizetype(6);
    QTest::newRow("two combining marks on one letter") << QStringLiteral("a\u0308\u0301") << qsizetype(1);
    QTest::newRow("precomposed and decomposed alike") << QStringLiteral("\u00E9e\u0301") << qsizetype(2);
    // Three people and two joiners are five code points, or eight UTF-16 units, yet one visible
    // character.
    QTest::newRow("family joined by ZWJ")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << qsizetype(1);
    QTest::newRow("skin tone") << QStringLiteral("\U0001F44D\U0001F3FD") << qsizetype(1);
    QTest::newRow("ZWJ with skin tone")
        << QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB") << qsizetype(1);
    // Regional indicators pair up from the left, so four of them make two flags.
    QTest::newRow("two flags") << QStringLiteral("\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA") << qsizetype(2);
    QTest::newRow("CJK") << QStringLiteral("密码箱") << qsizetype(3);
    QTest::newRow("CJK beyond the first plane") << QStringLiteral("\U00020000\U0002A6D6") << qsizetype(2);
    QTest::newRow("Hangul jamo make one syllable") << QStringLiteral("\u1100\u1161\u11A8") << qsizetype(1);
}

void TestText::graphemeCount() {
    QFETCH(QString, text);
    // QTEST compares with the named column, whose type must match exactly; hence the qsizetype
    // casts in the rows.
    QTEST(Text::graphemeCount(text), "count");
}

void TestText::blanks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    QTest::addColumn<bool>("blank");

    QTest::newRow("empty") << QString() << QString() << true;
    QTest::newRow("spaces and tabs") << " \t \t" << QString() << true;
    QTest::newRow("no-break spaces") << QStringLiteral("\u00A0\u00A0") << QString() << true;
    QTest::newRow("ideographic space") << QStringLiteral("\u3000") << QString() << true;
    QTest::newRow("ogham, em, thin, narrow no-break, math spaces")
        << QStringLiteral("\u1680\u2003\u2009\u202F\u205F") << QString() << true;
    // Only the outer blanks go; the no-break space and the plain space between A and b stay.
    QTest::newRow("trimmed at both ends, inside kept")
        << QStringLiteral("\u3000\tA\u00A0 b\u2002 ") << QStringLiteral("A\u00A0 b") << false;
    // Here the helper differs from QString::trimmed, which would strip the line ends too.
    QTest::newRow("line ends are text") << "\n a \r"
                                        << "\n a \r" << false;
    QTest::newRow("a line break alone is text") << "\n"
                                                << "\n"
                                                << false;
    QTest::newRow("zero-width space and BOM are no blanks")
        << QStringLiteral("\u200B\uFEFF") << QStringLiteral("\u200B\uFEFF") << false;
    // The emoji takes two UTF-16 units, and trimming beside it must not split them.
    QTest::newRow("beyond the first plane")
        << QStringLiteral(" \U0001F600\u00A0") << QStringLiteral("\U0001F600") << false;
}

void TestText::blanks() {
    QFETCH(QString, text);
    QTEST(Text::trimmedBlanks(text), "trimmed");
    // In every row the text is blank exactly when its trimmed form is empty.
    QTEST(Text::isBlankText(text), "blank");
}

QTEST_GUILESS_MAIN(TestText)
#include "TestText.moc"
