/*
 * Runs EnvFile::parse over a table of texts and checks both halves of its result: the name and
 * value pairs in order of appearance, and the numbers of the lines it could not take. parse_data()
 * fills the table and Qt Test calls parse() once for each row. The texts are built in memory, so
 * no file is read. Line numbers count from 1, and a pair or number that is missing, extra or out
 * of order fails the row.
 */
#include "app/envvault/EnvFile.h"

#include <QTest>

namespace {

using Pairs = QList<EnvFile::Pair>;
using Lines = QList<int>;

EnvFile::Pair pair(const char* name, const QString& value) {
    return {QString::fromLatin1(name), value};
}

} // namespace

class TestEnvFile : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void TestEnvFile::parse_data() {
    // QFETCH in parse() looks these columns up by name and type, so both places must change
    // together.
    QTest::addColumn<QString>("text");
    QTest::addColumn<Pairs>("entries");
    QTest::addColumn<Lines>("bad");

    const QString eleven = QStringLiteral("# комментарий\n"
                                          "export A_KEY=one\n"
                                          "B_KEY=\"two words\" \n"
                                          "C_KEY='no\\n#escape'\n"
                                          "D_KEY=three # хвост\n"
                                          "E_KEY=\"line1\n"
                                          "line2\"\n"
                                          "F_KEY=\n"
                                          "1BAD=x\n"
                                          "просто строка\n"
                                          "G_KEY=\"незакрытая");
    const Pairs elevenPairs{pair("A_KEY", QStringLiteral("one")), pair("B_KEY", QStringLiteral("two words")),
                            pair("C_KEY", QStringLiteral("no\\n#escape")),
                            pair("D_KEY", QStringLiteral("three")),
                            pair("E_KEY", QStringLiteral("line1\nline2"))};
    QTest::newRow("the eleven lines") << eleven << elevenPairs << Lines{9, 10, 11};
    // The line break inside E_KEY becomes CR LF too, yet the expected value keeps a bare line
    // feed, so the parser has to drop the CR of each such pair.
    QTest::newRow("the eleven lines with CR LF")
        << QString(eleven).replace(QStringLiteral("\n"), QStringLiteral("\r\n")) << elevenPairs
        << Lines{9, 10, 11};

    QTest::newRow("spaces around =") << QStringLiteral("KEY = value")
                                     << Pairs{pair("KEY", QStringLiteral("value"))} << Lines{};
    QTest::newRow("export and a tab is no prefix") << QStringLiteral("export\tKEY=v") << Pairs{} << Lines{1};
    QTest::newRow("export without =") << QStringLiteral("export KEY") << Pairs{} << Lines{1};
    QTest::newRow("empty name") << QStringLiteral("=v") << Pairs{} << Lines{1};
    QTest::newRow("# inside a plain value")
        << QStringLiteral("KEY=a#b") << Pairs{pair("KEY", QStringLiteral("a#b"))} << Lines{};
    QTest::newRow("# starts a plain value")
        << QStringLiteral("KEY=#abc") << Pairs{pair("KEY", QStringLiteral("#abc"))} << Lines{};
    // A # cuts a plain value short after a space, as in D_KEY. Trimming turns " # note" into "#
    // note", which has no space before the # any more, so it stays as the value.
    QTest::newRow("trimmed before the comment is looked for")
        << QStringLiteral("KEY= # note") << Pairs{pair("KEY", QStringLiteral("# note"))} << Lines{};
    QTest::newRow("tab and # stay") << QStringLiteral("KEY=a\t#b")
                                    << Pairs{pair("KEY", QStringLiteral("a\t#b"))} << Lines{};
    QTest::newRow("backtick is no quote")
        << QStringLiteral("KEY=`a b` # c") << Pairs{pair("KEY", QStringLiteral("`a b`"))} << Lines{};
    QTest::newRow("empty quotes dropped, not bad")
        << QStringLiteral("A=\"\"\nB=''\nC=") << Pairs{} << Lines{};
    QTest::newRow("escapes in double quotes")
        << QStringLiteral(R"(KEY="q\"uote back\\slash tab\tline\nx\y")")
        << Pairs{pair("KEY", QStringLiteral("q\"uote back\\slash tab\tline\nxy"))} << Lines{};
    QTest::newRow("single quotes verbatim")
        << QStringLiteral(R"(KEY='a\'b)") << Pairs{pair("KEY", QStringLiteral("a\\"))} << Lines{};
    QTest::newRow("text after the closing quote ignored")
        << QStringLiteral("KEY=\"v\"tail # x") << Pairs{pair("KEY", QStringLiteral("v"))} << Lines{};
    QTest::newRow("opening line trimmed, later lines kept whole")
        << QStringLiteral("KEY=\"a   \n  b \"  \nNEXT=n")
        << Pairs{pair("KEY", QStringLiteral("a\n  b ")), pair("NEXT", QStringLiteral("n"))} << Lines{};
    QTest::newRow("escape across a line end")
        << QStringLiteral("KEY=\"x\\\ny\"") << Pairs{pair("KEY", QStringLiteral("x\ny"))} << Lines{};
    QTest::newRow("single quotes over lines")
        << QStringLiteral("KEY='a\\\n# b'") << Pairs{pair("KEY", QStringLiteral("a\\\n# b"))} << Lines{};
    QTest::newRow("unclosed quote uses up the rest")
        << QStringLiteral("A=1\nB=\"x\nC=3\n\nD=4") << Pairs{pair("A", QStringLiteral("1"))} << Lines{2};
    // The value is x, a line feed and 65,536 times y, which makes 65,538 bytes and is over the
    // limit. Parsing goes on after its closing quote, which is how B is still found.
    QTest::newRow("a multi-line bad value counts under its first line")
        << QStringLiteral("A=\"x\n") + QString(65'536, QLatin1Char('y')) + QStringLiteral("\"\nB=2")
        << Pairs{pair("B", QStringLiteral("2"))} << Lines{1};
    QTest::newRow("name twice gives two pairs")
        << QStringLiteral("K=1\nK=2") << Pairs{pair("K", QStringLiteral("1")), pair("K", QStringLiteral("2"))}
        << Lines{};
    QTest::newRow("lone CR stays in its line")
        << QStringLiteral("A=1\rB=2") << Pairs{pair("A", QStringLiteral("1\rB=2"))} << Lines{};
    QTest::newRow("Unicode spaces trimmed, CR is not")
        << QStringLiteral("\u00a0 A=1\u2003\t\n  # c\nB=2\r")
        << Pairs{pair("A", QStringLiteral("1")), pair("B", QStringLiteral("2\r"))} << Lines{};
    // The limit counts UTF-8 bytes, not characters: U+0436 takes two, so 32,768 of them make
    // exactly 65,536.
    QTest::newRow("largest value kept") << QStringLiteral("A=") + QString(32'768, QChar(0x436))
                                        << Pairs{pair("A", QString(32'768, QChar(0x436)))} << Lines{};
    QTest::newRow("one byte more is a bad line")
        << QStringLiteral("A=") + QString(65'536, QLatin1Char('x')) + QStringLiteral("z\nB=2")
        << Pairs{pair("B", QStringLiteral("2"))} << Lines{1};
    QTest::newRow("empty text") << QString() << Pairs{} << Lines{};
}

void TestEnvFile::parse() {
    QFETCH(QString, text);
    QFETCH(Pairs, entries);
    QFETCH(Lines, bad);
    const EnvFile::Parsed parsed = EnvFile::parse(text);
    QCOMPARE(parsed.entries, entries);
    QCOMPARE(parsed.bad, bad);
}

QTEST_APPLESS_MAIN(TestEnvFile)
#include "TestEnvFile.moc"
