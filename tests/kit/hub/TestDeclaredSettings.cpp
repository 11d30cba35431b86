/*
 * Checks how a module's settings are declared, from the smallest part upwards: three-language
 * texts, single JSON values, key syntax, the values a setting takes, and the list of problems
 * found in a whole set. Most tests come in pairs, where a function ending in _data fills a table
 * and Qt Test runs its partner once per row, fetching the columns by name. The builders in the
 * unnamed namespace supply sound settings, so that a row spells out just what it breaks. No test
 * changes anything that another one reads, so each can run alone.
 */
#include "kit/hub/ModuleSettings.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

// addColumn and QFETCH carry table cells by meta-type, so the column types are declared here,
// outside the namespaces as the macro requires.
Q_DECLARE_METATYPE(LMText)
Q_DECLARE_METATYPE(LMValue)
Q_DECLARE_METATYPE(LMSetting)

namespace {

// Complete in all three languages, so a setting built with it adds no missing-title line to the
// expected problems.
const LMText kTitle{QStringLiteral("Режим"), QStringLiteral("Mode"), QStringLiteral("Mode")};

// The arguments follow the member order ru, en, id; swapping two of them still compiles. The bytes
// are read as UTF-8, so the source has to stay in that encoding.
LMText text(const char* ru, const char* en, const char* id) {
    return {QString::fromUtf8(ru), QString::fromUtf8(en), QString::fromUtf8(id)};
}

// FIXTURES_DIR must be a string literal supplied by the build, because it is glued to the folder
// name at compile time.
QByteArray fixture(const char* name) {
    return readFile(QStringLiteral(FIXTURES_DIR "/modules/") + QLatin1String(name));
}

// The lower bound is also the default, so the default lies in the range whenever lower <= upper:
// range(1, 10) declares the value 1 with step 1.
LMSetting range(qint64 lower, qint64 upper) {
    return LMSetting::integer(QStringLiteral("limit"), lower, kTitle, LMIntRange{lower, upper}, 1);
}

// The default is not matched against the options here. options({}) therefore keeps "a" with
// nothing to choose from, which the rows for problems() rely on.
LMSetting options(const QStringList& values, const QString& value = QStringLiteral("a")) {
    QList<LMChoice> choices;
    // A repeated value is appended again, not merged, so options({"a", "a"}) really holds two
    // choices.
    for (const QString& option : values)
        choices.append({option, text("Вариант", "Option", "Pilihan")});
    return LMSetting::choice(QStringLiteral("mode"), value, kTitle, choices);
}

} // namespace

// The three-language texts, setting values, declared settings and the checks of a declaration.
class TestDeclaredSettings : public QObject {
    Q_OBJECT

private slots:
    // A known code picks its own text, while an unknown or empty code gives English. The last row
    // shows that the fallback depends on the code alone: an empty Russian text comes back empty,
    // not replaced by English.
    void textInLanguage_data() {
        QTest::addColumn<LMText>("title");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("expected");
        const LMText all = text("Журнал", "Log", "Catatan");
        QTest::newRow("ru") << all << "ru"
                            << "Журнал";
        QTest::newRow("en") << all << "en"
                            << "Log";
        QTest::newRow("id") << all << "id"
                            << "Catatan";
        QTest::newRow("de gives English") << all << "de"
                                          << "Log";
        QTest::newRow("no code gives English") << all << ""
                                               << "Log";
        QTest::newRow("an empty Russian text stays empty") << text("", "Log", "Catatan") << "ru"
                                                           << "";
    }
    void textInLanguage() {
        QFETCH(LMText, title);
        QFETCH(QString, language);
        QFETCH(QString, expected);
        QCOMPARE(title.text(language), expected);
    }

    // Spaces and tabs alone count as missing, a line break does not. The codes are expected in the
    // order ru, en, id, whichever of them are absent.
    void missing_data() {
        QTest::addColumn<LMText>("title");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("complete") << text("Журнал", "Log", "Catatan") << QStringList();
        QTest::newRow("two blanks") << text("Журнал", "  ", "Catatan") << QStringList{"en"};
        QTest::newRow("a tab and a blank") << text("Журнал", "Log", "\t ") << QStringList{"id"};
        QTest::newRow("a lone line break is text") << text("Журнал", "Log", "\n") << QStringList();
        QTest::newRow("an empty Russian text") << text("", "Log", "Catatan") << QStringList{"ru"};
        QTest::newRow("none at all") << text("", "", "") << QStringList{"ru", "en", "id"};
    }
    void missing() {
        QFETCH(LMText, title);
        QFETCH(QStringList, expected);
        QCOMPARE(title.missing(), expected);
    }

    // All three languages must be present and be strings. One bad member refuses the whole text;
    // it does not yield a partly filled one.
    void textJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<std::optional<LMText>>("expected");
        QTest::newRow("all three") << QByteArray(R"({"en":"Log","id":"Catatan","ru":"Журнал"})")
                                   << std::optional(text("Журнал", "Log", "Catatan"));
        QTest::newRow("one missing") << QByteArray(R"({"en":"Log","ru":"Журнал"})")
                                     << std::optional<LMText>();
        QTest::newRow("one a number")
            << QByteArray(R"({"en":"Log","id":1,"ru":"Журнал"})") << std::optional<LMText>();
        QTest::newRow("an array") << QByteArray(R"(["Журнал","Log","Catatan"])") << std::optional<LMText>();
    }
    void textJson() {
        QFETCH(QByteArray, json);
        QFETCH(std::optional<LMText>, expected);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        // object() on an array document returns an empty object, so without this choice the array
        // row would test an empty object instead.
        const QJsonValue value =
            document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
        QCOMPARE(LMText::fromJson(value), expected);
        // A text that was read must survive writing and reading again. Rows that expect a refusal
        // have nothing to write.
        if (expected) QCOMPARE(LMText::fromJson(expected->toJson()), expected);
    }

    // The literal decides the case: a number is never a boolean, and 1.0 is no integer.
    void valueFromJson_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::optional<LMValue>>("expected");
        QTest::newRow("1") << fixture("value-one.json") << std::optional<LMValue>(1);
        QTest::newRow("true") << fixture("value-true.json") << std::optional<LMValue>(true);
        QTest::newRow("the text 1") << fixture("value-digit.json")
                                    << std::optional<LMValue>(QStringLiteral("1"));
        QTest::newRow("1.5") << fixture("value-fraction.json") << std::optional<LMValue>();
        QTest::newRow("1.0") << fixture("value-real-one.json") << std::optional<LMValue>();
        // Worth 1000, a whole number, yet refused: the exponent alone makes the literal no
        // integer.
        QTest::newRow("1e3") << QByteArray("1e3") << std::optional<LMValue>();
        QTest::newRow("smallest") << QByteArray("-9223372036854775808")
                                  << std::optional<LMValue>(std::numeric_limits<qint64>::min());
        // One more than the largest qint64, 9223372036854775807. It must be refused, neither
        // clamped nor rounded to a double.
        QTest::newRow("beyond 64 bits") << QByteArray("9223372036854775808") << std::optional<LMValue>();
        QTest::newRow("null") << QByteArray("null") << std::optional<LMValue>();
        QTest::newRow("an array") << QByteArray("[1]") << std::optional<LMValue>();
        QTest::newRow("two values") << QByteArray("1 2") << std::optional<LMValue>();
        // The byte 0xFF never occurs in UTF-8, so this quoted string cannot be decoded.
        QTest::newRow("bad UTF-8") << QByteArray("\"\xff\"") << std::optional<LMValue>();
    }
    void valueFromJson() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::optional<LMValue>, expected);
        QCOMPARE(LMValue::fromJson(bytes), expected);
        if (expected) {
            // QJsonDocument writes an array or an object at the top, so the value travels in a
            // one-element array and the brackets are cut off afterwards: [1] is 3 bytes long, and
            // sliced(1, 1) leaves 1.
            const QByteArray again =
                QJsonDocument(QJsonArray{expected->toJson()}).toJson(QJsonDocument::Compact);
            QCOMPARE(LMValue::fromJson(again.sliced(1, again.size() - 2)), expected);
        }
    }

    void values() {
        // The braces around QString() matter: with parentheses the line would declare a function
        // called word. The three values are the empty-looking ones of their types, so a mix-up
        // between false, 0 and the empty text would show.
        const LMValue flag(false), number(0), word{QString()};
        QCOMPARE(flag.boolean(), false);
        QCOMPARE(flag.integer(), std::nullopt);
        QCOMPARE(number.integer(), 0);
        QCOMPARE(number.boolean(), std::nullopt);
        QCOMPARE(word.string(), QString());
        QCOMPARE(word.integer(), std::nullopt);
        // Different cases are never equal, even where C++ itself would convert false to 0 or a
        // reader would take the text "0" for the number.
        QVERIFY(!(flag == number));
        QVERIFY(LMValue(QStringLiteral("0")) != number);
    }

    // Lower-case Latin letters, digits, dot, hyphen and underscore pass, up to 64 characters
    // inclusive. A dot is fine inside a key but not at its start, as a.b-c_9 and .hidden show.
    void safe_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("safe");
        QTest::newRow("a") << "a" << true;
        QTest::newRow("a.b-c_9") << "a.b-c_9" << true;
        QTest::newRow("64 letters") << QString(64, u'x') << true;
        QTest::newRow("65 letters") << QString(65, u'x') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow(".hidden") << ".hidden" << false;
        QTest::newRow("Mode") << "Mode" << false;
        QTest::newRow("a space") << "my mode" << false;
        QTest::newRow("Cyrillic") << "режим" << false;
        QTest::newRow("a slash") << "a/b" << false;
        QTest::newRow("up a folder") << "../settings" << false;
    }
    void safe() {
        QFETCH(QString, text);
        QFETCH(bool, safe);
        QCOMPARE(LMSetting::safe(text), safe);
    }

    void accepts_data() {
        QTest::addColumn<LMSetting>("setting");
        QTest::addColumn<LMValue>("value");
        QTest::addColumn<bool>("accepts");
        const LMSetting flag = LMSetting::boolean(QStringLiteral("on"), true, kTitle);
        // No range is given, so the type is the one limit left and both ends of qint64 must be
        // accepted below.
        const LMSetting unbounded = LMSetting::integer(QStringLiteral("count"), 0, kTitle);
        const LMSetting word = LMSetting::string(QStringLiteral("name"), QString(), kTitle);
        QTest::newRow("bool takes a bool") << flag << LMValue(false) << true;
        // Types are matched without conversion: 0 does not pass for false here, nor the text "5"
        // for an integer further down.
        QTest::newRow("bool refuses 0") << flag << LMValue(0) << false;
        QTest::newRow("range takes its top") << range(1, 10) << LMValue(10) << true;
        QTest::newRow("range takes its bottom") << range(1, 10) << LMValue(1) << true;
        QTest::newRow("range refuses 11") << range(1, 10) << LMValue(11) << false;
        QTest::newRow("range refuses 0") << range(1, 10) << LMValue(0) << false;
        QTest::newRow("int refuses a text") << range(1, 10) << LMValue(QStringLiteral("5")) << false;
        QTest::newRow("no range takes the largest")
            << unbounded << LMValue(std::numeric_limits<qint64>::max()) << true;
        QTest::newRow("no range takes the smallest")
            << unbounded << LMValue(std::numeric_limits<qint64>::min()) << true;
        // Counting from 0 in steps of 5 never reaches 7, yet 7 is accepted: the step does not
        // restrict stored values.
        QTest::newRow("the step is not consulted")
            << LMSetting::integer(QStringLiteral("count"), 0, kTitle, std::nullopt, 5) << LMValue(7) << true;
        QTest::newRow("string takes the empty text") << word << LMValue(QString()) << true;
        QTest::newRow("string refuses a bool") << word << LMValue(true) << false;
        QTest::newRow("choice takes a") << options({"a", "b"}) << LMValue(QStringLiteral("a")) << true;
        // Options are compared with regard to case, and the next row shows that an integer is not
        // taken as an index into them.
        QTest::newRow("choice refuses A") << options({"a", "b"}) << LMValue(QStringLiteral("A")) << false;
        QTest::newRow("choice refuses an int") << options({"a", "b"}) << LMValue(0) << false;
    }
    void accepts() {
        QFETCH(LMSetting, setting);
        QFETCH(LMValue, value);
        QFETCH(bool, accepts);
        QCOMPARE(setting.accepts(value), accepts);
    }

    // Builds settings through the factories and reads the parts back: the key returns as id(),
    // range and step land together in kind, and a note that was not passed stays unset, which
    // differs from an empty text.
    void factories() {
        const LMText note = text("Пояснение", "Note", "Catatan");
        const LMSetting limit =
            LMSetting::integer(QStringLiteral("limit"), 5, kTitle, LMIntRange{1, 10}, 5, note);
        QCOMPARE(limit.id(), QStringLiteral("limit"));
        QCOMPARE(limit.kind, LMSettingKind::integer(LMIntRange{1, 10}, 5));
        QCOMPARE(limit.value, LMValue(5));
        QCOMPARE(limit.note, note);
        const LMSetting mode = options({"a", "b"}, QStringLiteral("b"));
        QCOMPARE(mode.kind.type, LMSettingKind::Case::choice);
        QCOMPARE(mode.value, LMValue(QStringLiteral("b")));
        QCOMPARE(LMSetting::boolean(QStringLiteral("on"), true, kTitle).note, std::nullopt);
        // Every field takes part in equality, the note's absence too.
        LMSetting other = limit;
        other.note.reset();
        QVERIFY(other != limit);
        // Start again from limit. Otherwise the missing note would already make the two differ and
        // the changed step would prove nothing.
        other = limit;
        other.kind.step = 1;
        QVERIFY(other != limit);
        // Equal settings must hash alike, or QHash and QSet would fail to find a copy.
        QCOMPARE(qHash(limit), qHash(LMSetting(limit)));
    }

    // The expected lists are compared in order, so a row fixes the sequence of the messages as
    // well as their wording. One setting can give several messages, because a fault found early
    // does not end its checks.
    void problems_data() {
        QTest::addColumn<QList<LMSetting>>("settings");
        QTest::addColumn<QStringList>("expected");
        const LMSetting mode = options({"a", "b"});
        QTest::newRow("none") << QList<LMSetting>() << QStringList();
        QTest::newRow("valid") << QList<LMSetting>{mode, range(1, 10)} << QStringList();
        // Three uses give two messages: the first use of a key is fine and each later one is
        // reported.
        QTest::newRow("mode three times")
            << QList<LMSetting>{mode, mode, mode}
            << QStringList{"ключ «mode» повторяется", "ключ «mode» повторяется"};
        LMSetting upper = mode;
        upper.key = QStringLiteral("Mode");
        // A bad key is reported for both copies and still takes part in the search for repeats,
        // hence three lines.
        QTest::newRow("an unsafe key, repeated")
            << QList<LMSetting>{upper, upper}
            << QStringList{"ключ «Mode»: только a-z, 0-9, точка, дефис, минус",
                           "ключ «Mode»: только a-z, 0-9, точка, дефис, минус", "ключ «Mode» повторяется"};
        // The title lacks en (a blank) and id (empty), the note lacks ru. A note is checked just
        // when there is one: mode has none and passes in the valid row.
        LMSetting untitled = mode;
        untitled.title = text("Режим", " ", "");
        untitled.note = text("", "Note", "Catatan");
        QTest::newRow("title and note missing")
            << QList<LMSetting>{untitled}
            << QStringList{"mode: нет подписи (en, id)", "mode: нет пояснения (ru)"};
        // 0 lies below the range and a step of 0 is below 1. The two faults are independent and
        // both are reported.
        QTest::newRow("default 0 outside 1...5 with step 0")
            << QList<LMSetting>{LMSetting::integer(QStringLiteral("limit"), 0, kTitle, LMIntRange{1, 5}, 0)}
            << QStringList{"limit: умолчание не подходит к типу", "limit: шаг меньше 1"};
        // Spelled out field by field, in the order key, kind, value, title, note, because the row
        // needs a default whose type does not fit the kind.
        QTest::newRow("bool with a text default")
            << QList<LMSetting>{{QStringLiteral("on"), LMSettingKind::boolean(),
                                 LMValue(QStringLiteral("yes")), kTitle, std::nullopt}}
            << QStringList{"on: умолчание не подходит к типу"};
        // With nothing to choose from, the default "a" cannot match either, so an empty list gives
        // two messages.
        QTest::newRow("no options") << QList<LMSetting>{options({})}
                                    << QStringList{"mode: умолчание не подходит к типу",
                                                   "mode: нет вариантов"};
        // The default matches an option, so the repeat is the single fault. In the next row "c"
        // matches neither and both faults appear.
        QTest::newRow("two options a")
            << QList<LMSetting>{options({"a", "a"})} << QStringList{"mode: варианты повторяются"};
        QTest::newRow("two options a, default neither")
            << QList<LMSetting>{options({"a", "a"}, QStringLiteral("c"))}
            << QStringList{"mode: умолчание не подходит к типу", "mode: варианты повторяются"};
        // Option titles are reported as key.value, so the line points to one choice; the complete
        // option b adds nothing.
        LMSetting untitledOptions = options({"a", "b", "c"});
        untitledOptions.kind.choices[0].title = text("", "", "Pilihan");
        untitledOptions.kind.choices[2].title = text("Вариант", "Option", "");
        QTest::newRow("options without titles")
            << QList<LMSetting>{untitledOptions}
            << QStringList{"mode.a: нет подписи (ru, en)", "mode.c: нет подписи (id)"};
    }
    void problems() {
        QFETCH(QList<LMSetting>, settings);
        QFETCH(QStringList, expected);
        QCOMPARE(LMSetting::problems(settings), expected);
    }
};

// Supplies main() with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestDeclaredSettings)
#include "TestDeclaredSettings.moc"
