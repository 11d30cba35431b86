/*
 * Checks both ways to an LMHotKey, parsing a text and parsing a key code with modifier flags,
 * along with the way back through text() and the key table behind them. Both parsers return an
 * empty optional for a refused combination, so the tables hold refusals beside results. In the
 * expected values command is 0x100, shift 0x200, option 0x800 and control 0x1000.
 */
#include "kit/menubar/HotKey.h"

#include <QSet>
#include <QTest>

Q_DECLARE_METATYPE(std::optional<LMHotKey>)
Q_DECLARE_METATYPE(LMQuit::Modifiers)

namespace {
// Returns the optional type itself, because a cell must have exactly the type of its column and
// QCOMPARE wants the same type on both sides.
std::optional<LMHotKey> key(quint32 code, quint32 mods) {
    return LMHotKey{code, mods};
}
} // namespace

// Hot keys in the text form the hub stores, from texts and from key presses.
class TestHotKey : public QObject {
    Q_OBJECT

private slots:
    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<LMHotKey>>("expected");
        QTest::addColumn<QString>("shown");
        // Blanks and case do not count, and text() puts the modifiers in the fixed order ⌃⌥⇧⌘:
        // 0x300 is 0x100 + 0x200, shown as ⇧⌘.
        QTest::newRow("blank and lower case") << "⌘⇧ k" << key(40, 0x300) << "⇧⌘K";
        QTest::newRow("function key alone") << "F5" << key(96, 0) << "F5";
        // F passes without a modifier, as F5 does, whereas K below is refused.
        QTest::newRow("F alone") << "F" << key(3, 0) << "F";
        QTest::newRow("f12 lower") << "f12" << key(111, 0) << "F12";
        QTest::newRow("letter alone") << "K" << std::optional<LMHotKey>() << "";
        QTest::newRow("modifier alone") << "⌘" << std::optional<LMHotKey>() << "";
        QTest::newRow("plus sign") << "⌘+K" << std::optional<LMHotKey>() << "";
        QTest::newRow("words") << "cmd+k" << std::optional<LMHotKey>() << "";
        QTest::newRow("all four") << "⌃⌥⇧⌘⎋" << key(53, 0x1B00) << "⌃⌥⇧⌘⎋";
        // Modifiers may follow the key, and a repeated one counts once.
        QTest::newRow("after and repeated") << "K⌘⌘" << key(40, 0x100) << "⌘K";
        QTest::newRow("space bar any case") << "⌘space" << key(49, 0x100) << "⌘Space";
        QTest::newRow("control option") << "⌥⌃K" << key(40, 0x1800) << "⌃⌥K";
        QTest::newRow("page down") << "⌥pgdn" << key(121, 0x800) << "⌥PgDn";
        QTest::newRow("empty") << "" << std::optional<LMHotKey>() << "";
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(std::optional<LMHotKey>, expected);
        const std::optional<LMHotKey> got = LMHotKey::parse(text);
        QCOMPARE(got, expected);
        // A refused text has no value to call text() on, so its "shown" cell is not compared.
        if (got) QTEST(got->text(), "shown");
    }

    // The inner parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    void unknownCodeShowsQuestionMark() { QCOMPARE((LMHotKey{200, 0x1100}.text()), QStringLiteral("⌃⌘?")); }

    void tableIsOneToOne() {
        QSet<QString> names;
        QSet<quint32> codes;
        for (const auto& [name, code] : LMHotKey::keys()) {
            names.insert(name);
            codes.insert(code);
            // The modifier is needed because most bare letters would be refused.
            QCOMPARE(LMHotKey::parse(QStringLiteral("⌘") + name), key(code, 0x100));
        }
        // Sets drop repeats, so equal counts prove that no name or code occurs twice. A key added
        // to the table changes all three numbers.
        QCOMPARE(LMHotKey::keys().size(), 72);
        QCOMPARE(names.size(), 72);
        QCOMPARE(codes.size(), 72);
    }

    void press_data() {
        using M = LMQuit::Modifier;
        QTest::addColumn<int>("code");
        QTest::addColumn<LMQuit::Modifiers>("flags");
        QTest::addColumn<std::optional<LMHotKey>>("expected");
        QTest::newRow("control option K")
            << 40 << LMQuit::Modifiers(M::control | M::option) << key(40, 0x1800);
        QTest::newRow("K alone") << 40 << LMQuit::Modifiers() << std::optional<LMHotKey>();
        QTest::newRow("F5 alone") << 96 << LMQuit::Modifiers() << key(96, 0);
        // Caps lock, numeric pad and function flags must leave no trace in the stored modifiers,
        // so the result equals that of F5 alone.
        QTest::newRow("locks ignored")
            << 96 << LMQuit::Modifiers(M::capsLock | M::numericPad | M::function) << key(96, 0);
        QTest::newRow("command shift") << 1 << LMQuit::Modifiers(M::command | M::shift) << key(1, 0x300);
        QTest::newRow("outside the table")
            << 10 << LMQuit::Modifiers(M::command) << std::optional<LMHotKey>();
    }
    void press() {
        QFETCH(int, code);
        QFETCH(LMQuit::Modifiers, flags);
        // The cast to quint16 fits the overload for key presses; the column holds int to match the
        // plain literals in the rows.
        QTEST(LMHotKey::parse(quint16(code), flags), "expected");
    }
};

QTEST_GUILESS_MAIN(TestHotKey)
#include "TestHotKey.moc"
