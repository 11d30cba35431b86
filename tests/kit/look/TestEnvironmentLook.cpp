/*
 * Checks how a look choice is judged valid, compared, turned into JSON and back, and stored, in a
 * shared look file or in the defaults. The storing cases first decide where data goes: after
 * setPath(m_file) the saved looks live in a file beside the shared look, and without a path they
 * live in the defaults under look.mine. init() takes both places back to empty before a case, so
 * cases do not build on each other. Table cases about single fields carry a Change, a function
 * that alters a choice in place. Two cases run their checks in a child process, one for its
 * environment and one because a read could block.
 */
#include "kit/look/EnvironmentLook.h"
#include "kit/look/LookBridge.h"
#include "kit/look/LookImages.h"
#include "platform/Defaults.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <sys/stat.h>

using Change = std::function<void(LMLookChoice&)>;
// QTest::addColumn and QFETCH carry a std::function only once it is a declared metatype. The macro
// has to stand at global scope, ahead of the first column that uses it.
Q_DECLARE_METATYPE(Change)

namespace {

QByteArray fixture(const char* name) {
    // FIXTURES_DIR must be a string literal from the build, because it is joined to "/" by literal
    // concatenation inside the macro.
    return readFile(QStringLiteral(FIXTURES_DIR "/") + QLatin1String(name));
}

// The fixture's choice with one key replaced, removed (an undefined value) or added.
QByteArray withKey(const QString& key, const QJsonValue& value) {
    // QJsonObject sorts its keys, so the result no longer has the fixture's field order. Use it
    // for decoding, not where bytes are compared with the fixture.
    QJsonObject o = QJsonDocument::fromJson(fixture("look.json")).object();
    // Undefined and Null are different inputs: withKey("density", Undefined) has no such key,
    // while withKey("accent", Null) holds "accent":null.
    if (value.isUndefined())
        o.remove(key);
    else
        o.insert(key, value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// NaN fails every ordered comparison, so a range check written as "below the minimum or above the
// maximum" would let it through. The NaN rows guard against that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

// QtTest runs a private slot once for each row of the slot of the same name ending in _data, or
// once when there is none. Helpers therefore must not be private slots, or they would run as
// tests.
class TestEnvironmentLook : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set in init(). Two folder levels below m_dir do not exist at that point, so a first write
    // has to create both.
    QString m_file;

private slots:
    // Runs once, ahead of the first init(). The defaults folder is named before the standard
    // domain is chosen and before a case touches the store.
    void initTestCase() {
        // For an invalid folder filePath() returns an empty string, and the paths built below
        // would lose their base, so stop here.
        QVERIFY(m_dir.isValid());
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("defaults"))));
        Defaults::setStandardDomain(QStringLiteral("TestEnvironmentLook"));
    }

    // QtTest calls this before each data row as well as each plain case, so rows of one table do
    // not see each other's files or saved looks.
    void init() {
        // Each case starts without a shared look file and without saved looks in the defaults.
        LMEnvironmentLook::setPath(std::nullopt);
        (void)Defaults::standard().remove(QStringLiteral("look.mine"));
        (void)Defaults::standard().remove(QStringLiteral("look.mine.broken"));
        // The folder goes as a whole, with the look, the saved looks and a .broken copy; a later
        // case can then rely on an absent folder.
        QDir(m_dir.filePath(QStringLiteral("look"))).removeRecursively();
        m_file = m_dir.filePath(QStringLiteral("look/sub/look.json"));
    }

    // Nothing of the shared look file exists in a unit-test process, whatever the environment says.
    void noFileInATestProcess() {
        // The parent only starts the child and returns. The checks below run in the child, which
        // has LM_LOOK_FILE in its environment from the start.
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LM_LOOK_FILE"), m_file);
            runInChild(env);
            return;
        }
        QCOMPARE(LMEnvironmentLook::path(), std::nullopt);
        LMEnvironmentLook::write(LMLookChoice{});
        // The overload for bytes reports whether it stored them. The document is a good one, so
        // false here comes from having no path.
        QVERIFY(!LMEnvironmentLook::write(fixture("look.json")));
        QCOMPARE(LMEnvironmentLook::read(), std::nullopt);
        QCOMPARE(LMEnvironmentLook::modified(), std::nullopt);
        QVERIFY(!QFile::exists(m_file));
        // Without a path the saved looks go to the defaults, so saving still works while no file
        // or folder appears.
        LMLookMine::save({{QStringLiteral("a"), LMLookChoice{}}});
        QVERIFY(Defaults::standard().data(QStringLiteral("look.mine")).has_value());
        QCOMPARE(LMLookMine::path(), std::nullopt);
        QVERIFY(!QDir(m_dir.filePath(QStringLiteral("look"))).exists());
    }

    // Apart from the last row, a row changes at most one field of a fresh choice. The first row
    // shows the fresh choice to be valid, so a refusal comes from the changed field.
    void validity_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("valid");
        // Taking the lambda as a Change converts it to the column's type. A bare lambda streamed
        // into the row would have its own type and not match the column.
        const auto row = [](const char* name, Change change, bool valid) {
            QTest::newRow(name) << change << valid;
        };
        row(
            "fresh", [](LMLookChoice&) {}, true);
        row(
            "accent mixed case", [](LMLookChoice& c) { c.accent = "#1a2B3c"; }, true);
        // Seven characters, the same as a good colour, so the length alone does not refuse it: the
        // missing # must.
        row(
            "accent without #", [](LMLookChoice& c) { c.accent = "1a2b3c4"; }, false);
        row(
            "accent too short", [](LMLookChoice& c) { c.accent = "#1a2b3"; }, false);
        row(
            "accent not hex", [](LMLookChoice& c) { c.accent = "#1a2b3g"; }, false);
        // Again seven characters. A number parser such as strtol in base 16 would accept "+1a2b3",
        // so the characters after # have to be checked as hex digits themselves.
        row(
            "accent with a sign", [](LMLookChoice& c) { c.accent = "#+1a2b3"; }, false);
        row(
            "accent empty", [](LMLookChoice& c) { c.accent = ""; }, false);
        row(
            "bg not hex", [](LMLookChoice& c) { c.bg = "#GGGGGG"; }, false);
        // The same trap as the sign: number parsers skip leading blanks and would read 12345.
        row(
            "ink with a space", [](LMLookChoice& c) { c.ink = "# 12345"; }, false);
        // An empty image is valid although an empty accent is not: it says that there is no
        // picture, and Look::use() removes the picture for it.
        row(
            "image empty", [](LMLookChoice& c) { c.image = ""; }, true);
        row(
            "image my- and seconds", [](LMLookChoice& c) { c.image = "my-1700000000"; }, true);
        row(
            "image letters digits underscore", [](LMLookChoice& c) { c.image = "Sea_2"; }, true);
        row(
            "image with extension", [](LMLookChoice& c) { c.image = "sea.jpg"; }, false);
        row(
            "image of 65", [](LMLookChoice& c) { c.image = QString(65, QLatin1Char('a')); }, false);
        row(
            "image of 64", [](LMLookChoice& c) { c.image = QString(64, QLatin1Char('a')); }, true);
        // QChar::isLetter() says yes to these letters, so the check has to be for ASCII rather
        // than for letters in general.
        row(
            "image Cyrillic", [](LMLookChoice& c) { c.image = QStringLiteral("море"); }, false);
        row(
            "theme Dark", [](LMLookChoice& c) { c.theme = "Dark"; }, false);
        row(
            "theme auto", [](LMLookChoice& c) { c.theme = "auto"; }, true);
        // Both ends of the range belong to it: 0.5 and 2 pass, 2.0001 does not.
        row(
            "text 0.5", [](LMLookChoice& c) { c.text = 0.5; }, true);
        row(
            "text 2", [](LMLookChoice& c) { c.text = 2; }, true);
        row(
            "text 2.0001", [](LMLookChoice& c) { c.text = 2.0001; }, false);
        row(
            "radius 0", [](LMLookChoice& c) { c.radius = 0; }, true);
        row(
            "radius 3", [](LMLookChoice& c) { c.radius = 3; }, true);
        row(
            "density 0.49", [](LMLookChoice& c) { c.density = 0.49; }, false);
        row(
            "hue 1", [](LMLookChoice& c) { c.hue = 1; }, true);
        row(
            "hue -0.01", [](LMLookChoice& c) { c.hue = -0.01; }, false);
        row(
            "glass NaN", [](LMLookChoice& c) { c.glass = kNaN; }, false);
        row(
            "tint infinite", [](LMLookChoice& c) { c.tint = kInf; }, false);
        row(
            "contrast 1.01", [](LMLookChoice& c) { c.contrast = 1.01; }, false);
        row(
            "blur 60", [](LMLookChoice& c) { c.blur = 60; }, true);
        row(
            "blur 60.5", [](LMLookChoice& c) { c.blur = 60.5; }, false);
        // An absent value is not held to the range; the next row shows that a present one is.
        row(
            "veil absent", [](LMLookChoice& c) { c.veil.reset(); }, true);
        row(
            "veil 1.5", [](LMLookChoice& c) { c.veil = 1.5; }, false);
        // Style, font and working are not compared with the known names. A valid look can
        // therefore name a style this copy lacks, and whoever shows it needs a fallback, as
        // Look::pair() has with violet.
        row(
            "unknown style and font",
            [](LMLookChoice& c) {
                c.style = "?";
                c.font = "x";
                c.working = "";
            },
            true);
    }
    void validity() {
        QFETCH(Change, change);
        QFETCH(bool, valid);
        LMLookChoice c;
        change(c);
        QCOMPARE(c.isValid(), valid);
    }

    // Reals count as equal when they are close, with the limit somewhere between 0.0005 and 0.002;
    // texts must match exactly, case included. An absent blur or veil compares as 0, an absent
    // text differs from an empty one.
    void equality_data() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("equal");
        const auto row = [](const char* name, Change change, bool equal) {
            QTest::newRow(name) << change << equal;
        };
        row(
            "hue 0.0004 off", [](LMLookChoice& c) { c.hue += 0.0004; }, true);
        row(
            "hue 0.002 off", [](LMLookChoice& c) { c.hue += 0.002; }, false);
        row(
            "glass 0.3004", [](LMLookChoice& c) { c.glass = 0.3004; }, true);
        row(
            "glass 0.302", [](LMLookChoice& c) { c.glass = 0.302; }, false);
        // The difference to NaN is NaN, so "difference below the limit" is false and the choices
        // differ. Turned round to "difference above the limit means different", the check would
        // call them equal.
        row(
            "density NaN", [](LMLookChoice& c) { c.density = kNaN; }, false);
        row(
            "style case", [](LMLookChoice& c) { c.style = "Ocean"; }, false);
        row(
            "theme", [](LMLookChoice& c) { c.theme = "light"; }, false);
        // None counts as 0, and 0.0005 is within the limit of 0.
        row(
            "blur 0.0005 against none", [](LMLookChoice& c) { c.blur = 0.0005; }, true);
        row(
            "veil 0 against none", [](LMLookChoice& c) { c.veil = 0; }, true);
        row(
            "veil 0.5 against none", [](LMLookChoice& c) { c.veil = 0.5; }, false);
        // For texts none and empty stay apart: one leaves the picture unmentioned, the other says
        // there is none.
        row(
            "image empty against none", [](LMLookChoice& c) { c.image = ""; }, false);
        row(
            "font set against none", [](LMLookChoice& c) { c.font = "mono"; }, false);
        row(
            "accent case", [](LMLookChoice& c) { c.accent = "#AABBCC"; }, false);
    }
    void equality() {
        QFETCH(Change, change);
        QFETCH(bool, equal);
        LMLookChoice base;
        // These values give the rows their numbers: glass 0.3004 is 0.0004 away and equal, 0.302
        // is 0.002 away and not. The lower-case accent is what the "accent case" row differs from.
        base.style = "ocean";
        base.glass = 0.3;
        base.accent = "#aabbcc";
        LMLookChoice other = base;
        change(other);
        QCOMPARE(base == other, equal);
        // The comparison has to be symmetric, also when the absent value is on the other side.
        QCOMPARE(other == base, equal);
    }

    // The file's exact form: compact, keys in field order, "/" escaped, and back byte for byte.
    void fixturesRoundTrip() {
        const QByteArray look = fixture("look.json");
        const std::optional<LMLookChoice> choice = LMLookChoice::decode(look);
        QVERIFY(choice);
        QCOMPARE(choice->style, QStringLiteral("ocean"));
        QCOMPARE(choice->blur, std::optional<double>(12));
        QCOMPARE(choice->image, std::optional<QString>(QStringLiteral("my-1700000000")));
        QVERIFY(choice->isValid());
        // The encoder must reproduce the fixture byte for byte, so even a final newline added to
        // it by an editor would fail this line.
        QCOMPARE(choice->encode(), std::optional<QByteArray>(look));

        const QByteArray presets = fixture("look-presets.json");
        const std::optional<QList<LMMyLook>> looks = LMLookMine::decode(presets);
        QVERIFY(looks);
        QCOMPARE(looks->size(), 2);
        // The slash is there for the escaping: the file has it as \/, decoding gives a plain / and
        // encoding must write the escape again.
        QCOMPARE(looks->at(1).name, QStringLiteral("Дом/работа"));
        QCOMPARE(looks->at(1).choice.accent, std::nullopt);
        QCOMPARE(LMLookMine::encode(*looks), std::optional<QByteArray>(presets));
    }

    // Decoding looks at the presence and type of keys, not at ranges: a document can decode and
    // still not be valid, as a theme of "Dark" does in listKeepsInvalidEntries().
    void decoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decodes");
        QTest::newRow("no density") << withKey("density", QJsonValue::Undefined) << false;
        QTest::newRow("no style") << withKey("style", QJsonValue::Undefined) << false;
        QTest::newRow("unknown key") << withKey("sparkle", true) << true;
        // Null means absent for an optional field such as accent or blur. For a required one, see
        // "hue null", it fails the document.
        QTest::newRow("null accent") << withKey("accent", QJsonValue::Null) << true;
        QTest::newRow("null blur") << withKey("blur", QJsonValue::Null) << true;
        QTest::newRow("accent a number") << withKey("accent", 7) << false;
        // A number in quotes is not converted; the type must be right, not only the content.
        QTest::newRow("hue a text") << withKey("hue", "0.5") << false;
        QTest::newRow("theme a number") << withKey("theme", 1) << false;
        QTest::newRow("hue null") << withKey("hue", QJsonValue::Null) << false;
        QTest::newRow("integral text scale") << withKey("text", 1) << true;
        // 1e999 lies beyond the largest double, about 1.8e308, and must fail rather than become
        // infinity. The row needs the exact text "hue":0.72 in the fixture: without it replace()
        // would change nothing and the document would decode.
        QTest::newRow("a number out of range of reals")
            << QByteArray(fixture("look.json")).replace("\"hue\":0.72", "\"hue\":1e999") << false;
        QTest::newRow("an array") << QByteArray("[]") << false;
        QTest::newRow("garbage after") << fixture("look.json") + "x" << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void decoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decodes);
        const std::optional<LMLookChoice> c = LMLookChoice::decode(bytes);
        QCOMPARE(c.has_value(), decodes);
        // What decodes must also encode, hence the unchecked dereference, and the second decoding
        // has to give an equal choice.
        if (c) QCOMPARE(LMLookChoice::decode(*c->encode()), c);
    }

    void nullsAreLeftOut() {
        const std::optional<LMLookChoice> c = LMLookChoice::decode(withKey("accent", QJsonValue::Null));
        QVERIFY(c);
        QCOMPARE(c->accent, std::nullopt);
        QVERIFY(!c->encode()->contains("accent"));
        // Looks for null anywhere, so it also covers the other optional fields, not just the
        // accent.
        QVERIFY(!c->encode()->contains("null"));
    }

    // JSON has no way to write NaN or infinity. The rows take two required fields and an optional
    // one, since both kinds must refuse.
    void nonFiniteRealsDoNotEncode_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("hue NaN") << Change([](LMLookChoice& c) { c.hue = kNaN; });
        QTest::newRow("radius infinite") << Change([](LMLookChoice& c) { c.radius = kInf; });
        QTest::newRow("veil -infinite") << Change([](LMLookChoice& c) { c.veil = -kInf; });
    }
    void nonFiniteRealsDoNotEncode() {
        QFETCH(Change, change);
        LMLookChoice c;
        change(c);
        QCOMPARE(c.encode(), std::nullopt);
        // One choice that cannot be encoded fails the whole list, so no list with a gap is
        // produced.
        QCOMPARE(LMLookMine::encode({{QStringLiteral("x"), c}}), std::nullopt);

        // Nothing is written: the file keeps what it had.
        LMEnvironmentLook::setPath(m_file);
        // Puts a good file in place first; otherwise there would be nothing to show as kept.
        LMEnvironmentLook::write(LMLookChoice{});
        const QByteArray before = readFile(m_file);
        LMEnvironmentLook::write(c);
        QCOMPARE(readFile(m_file), before);
        LMLookMine::save({{QStringLiteral("x"), c}});
        // Here no saved looks file existed, and a failed save must not leave an empty one behind.
        QVERIFY(!QFile::exists(*LMLookMine::path()));
    }

    void writeOnlyWhatDiffers() {
        LMEnvironmentLook::setPath(m_file);
        LMLookChoice c = *LMLookChoice::decode(fixture("look.json"));
        // The first publish makes the missing folders.
        LMEnvironmentLook::write(c);
        QCOMPARE(readFile(m_file), fixture("look.json"));
        const std::optional<LMFileStamp> first = LMEnvironmentLook::modified();
        QVERIFY(first);

        // The hue is now 0.7204 against 0.72 in the file. That is equal by the choice's own
        // comparison, so the file is not replaced and its stamp stays.
        c.hue += 0.0004;
        LMEnvironmentLook::write(c);
        QCOMPARE(LMEnvironmentLook::modified(), first);
        QCOMPARE(readFile(m_file), fixture("look.json"));

        // Now 0.7224, which is 0.0024 from the 0.72 still in the file and beyond the limit, so
        // this one is written.
        c.hue += 0.002;
        LMEnvironmentLook::write(c);
        QVERIFY(LMEnvironmentLook::modified() != first);
        QCOMPARE(LMEnvironmentLook::read()->hue, c.hue);
        QVERIFY(runUnprivileged());
    }

    void writeDocumentAsReceived() {
        LMEnvironmentLook::setPath(m_file);
        const QByteArray spaced =
            QJsonDocument::fromJson(fixture("look.json")).toJson(QJsonDocument::Indented);
        // The overload for bytes stores them as given, indentation included, where the overload
        // for a choice writes the compact form.
        QVERIFY(LMEnvironmentLook::write(spaced));
        QCOMPARE(readFile(m_file), spaced);
        QCOMPARE(LMEnvironmentLook::data(), std::optional<QByteArray>(spaced));

        // Two ways to be refused: this document decodes but is not valid, the next does not
        // decode. Neither may touch the file.
        QVERIFY(!LMEnvironmentLook::write(withKey("theme", "Dark")));
        QVERIFY(!LMEnvironmentLook::write(withKey("density", QJsonValue::Undefined)));
        QCOMPARE(readFile(m_file), spaced);
    }

    // A stamp tells an atomic replacement apart even within the same tick of the clock.
    void stampSeesEveryReplacement() {
        LMEnvironmentLook::setPath(m_file);
        LMEnvironmentLook::write(LMLookChoice{});
        const std::optional<LMFileStamp> before = LMEnvironmentLook::modified();
        LMLookChoice other;
        // The style has to differ from the default, because write() skips a choice equal to the
        // stored one and the stamp would not move.
        other.style = "mint";
        LMEnvironmentLook::write(other);
        const std::optional<LMFileStamp> after = LMEnvironmentLook::modified();
        QVERIFY(before && after);
        // In an atomic replacement the new file exists beside the old one until it is renamed over
        // it. Both exist at once, so they cannot share an inode, even if their times are equal.
        QVERIFY(before->inode != after->inode);
        QVERIFY(before != after);
    }

    void savedLooksFile() {
        LMEnvironmentLook::setPath(m_file);
        // The saved looks have no path of their own: it is a fixed name in the folder of the
        // shared look, and changes with setPath().
        QCOMPARE(*LMLookMine::path(), m_dir.filePath(QStringLiteral("look/sub/look-presets.json")));
        QVERIFY(LMLookMine::list().isEmpty());
        const LMLookChoice c;
        // The store accepts two entries of one name. Replacing an entry of the same name is the
        // work of Look::saveMine(), not of this layer.
        LMLookMine::save({{QStringLiteral("twin"), c}, {QStringLiteral("twin"), c}});
        QCOMPARE(LMLookMine::list().size(), 2);
        // None leaves the file as it is.
        LMLookMine::setData(std::nullopt);
        QCOMPARE(LMLookMine::list().size(), 2);
        // The unit-test store stays untouched while there is a file.
        QVERIFY(!Defaults::standard().contains(QStringLiteral("look.mine")));
        QVERIFY(runUnprivileged());
    }

    void listIsAllOrNothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        // A good entry that stands first in the broken lists: it must be dropped with the rest,
        // not returned as a partial list.
        const QByteArray good = "{\"name\":\"a\",\"choice\":" + fixture("look.json") + "}";
        QTest::newRow("an object") << fixture("look.json");
        QTest::newRow("one broken element") << "[" + good + ",{\"name\":\"b\"}]";
        QTest::newRow("a name that is a number")
            << "[" + good + ",{\"name\":1,\"choice\":" + fixture("look.json") + "}]";
        QTest::newRow("not JSON") << QByteArray("[{");
    }
    void listIsAllOrNothing() {
        QFETCH(QByteArray, bytes);
        // No path is set here, so the bytes go to the defaults. setData() stores them unchecked,
        // which is how broken content gets in.
        LMLookMine::setData(bytes);
        QVERIFY(LMLookMine::list().isEmpty());
    }

    void accept_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("count");
        // The name is quoted by encoding it as an array of one and cutting the brackets: ["a"]
        // becomes "a". JSON escapes in the name come out right that way.
        const auto entry = [](const QString& name, const QByteArray& choice) {
            return "{\"name\":" +
                   QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                   ",\"choice\":" + choice + "}";
        };
        const QByteArray look = fixture("look.json");
        QTest::newRow("empty array") << QByteArray("[]") << true << 0;
        // The letter takes two bytes in UTF-8, so this name is 120 bytes long and passes: the
        // limit of 60 is not one of bytes.
        QTest::newRow("60 characters") << "[" + entry(QString(60, QChar(u'я')), look) + "]" << true << 1;
        QTest::newRow("61 characters")
            << "[" + entry(QString(61, QLatin1Char('a')), look) + "]" << false << -1;
        // Sixty letters with an accent each: 120 code units, 60 characters as the person sees them.
        QTest::newRow("60 with combining marks")
            << "[" + entry(QString::fromUtf8("e\xcc\x81").repeated(60), look) + "]" << true << 1;
        // accept() asks for valid choices, not just ones that decode; list() does not.
        QTest::newRow("invalid theme") << "[" + entry("a", withKey("theme", "Dark")) + "]" << false << -1;
        QTest::newRow("empty and duplicate names")
            << "[" + entry("", look) + "," + entry("x", look) + "," + entry("x", look) + "]" << true << 3;
        QTest::newRow("not decodable") << QByteArray("{}") << false << -1;
    }
    void accept() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QFETCH(int, count);
        LMEnvironmentLook::setPath(m_file);
        // Something must be stored first, so that a refusal can be seen to leave it alone. An
        // accepted list replaces it: "empty array" ends with 0 entries, not 1.
        LMLookMine::save({{QStringLiteral("before"), LMLookChoice{}}});
        const QByteArray before = readFile(*LMLookMine::path());
        QCOMPARE(LMLookMine::accept(bytes), accepted);
        if (!accepted) {
            QCOMPARE(readFile(*LMLookMine::path()), before);
            return;
        }
        QCOMPARE(LMLookMine::list().size(), count);
        // Stored in the writer's own form.
        QCOMPARE(readFile(*LMLookMine::path()), *LMLookMine::encode(LMLookMine::list()));
    }

    // A stored entry that is not valid is still listed.
    void listKeepsInvalidEntries() {
        LMLookMine::setData("[{\"name\":\"a\",\"choice\":" + withKey("theme", "Dark") + "}]");
        QCOMPARE(LMLookMine::list().size(), 1);
        QCOMPARE(LMLookMine::list().first().choice.theme, QStringLiteral("Dark"));
    }

    // Content that does not decode is kept aside before a change overwrites it.
    void brokenContentIsMovedAside() {
        LMEnvironmentLook::setPath(m_file);
        const QByteArray broken = "[{\"name\":\"from a newer kit\",\"choice\":{\"style\":1}}]";
        // init() removed the folder and nothing has been saved yet, so writing the file directly
        // needs the folder made by hand.
        QDir().mkpath(QFileInfo(*LMLookMine::path()).path());
        QVERIFY(writeFile(*LMLookMine::path(), broken));
        // listForChange() does more than read: content that does not decode is moved aside before
        // the empty list is returned, so a following save overwrites nothing.
        QVERIFY(LMLookMine::listForChange().isEmpty());
        QCOMPARE(readFile(*LMLookMine::path() + QStringLiteral(".broken")), broken);
        // Moved, not copied: the original name must be free afterwards.
        QVERIFY(!QFile::exists(*LMLookMine::path()));

        // The same rule for the store in the defaults, where the content moves to a second key
        // instead of a second file.
        LMEnvironmentLook::setPath(std::nullopt);
        LMLookMine::setData(broken);
        QVERIFY(LMLookMine::listForChange().isEmpty());
        QCOMPARE(Defaults::standard().data(QStringLiteral("look.mine.broken")),
                 std::optional<QByteArray>(broken));

        // Good content stays where it is.
        LMLookMine::save({{QStringLiteral("kept"), LMLookChoice{}}});
        QCOMPARE(LMLookMine::listForChange().size(), 1);
        QCOMPARE(Defaults::standard().data(QStringLiteral("look.mine.broken")),
                 std::optional<QByteArray>(broken));
        QVERIFY(runUnprivileged());
    }

    void oddFilesReadAsNothing_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        // Nine rows, three places by three kinds of file. The test body branches on these very
        // words, so a change here needs the same change there.
        for (const char* file : {"shared look", "saved looks", "bridge"})
            for (const char* kind : {"FIFO", "link to /dev/zero", "too large"})
                QTest::addRow("%s, %s", file, kind) << QString::fromLatin1(file) << QString::fromLatin1(kind);
    }
    // What is no look file at a look file's place is not read: a FIFO would block the app at start, a
    // device or a huge file would fill its memory.
    void oddFilesReadAsNothing() {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        // In a child, so that a read that blocks fails the test instead of hanging it.
        if (!isChildRun()) {
            runInChild(QProcessEnvironment::systemEnvironment());
            return;
        }
        LMEnvironmentLook::setPath(m_file);
        // Neither mkfifo() nor a link creates the folders above it.
        QVERIFY(QDir().mkpath(QFileInfo(m_file).path()));
        const bool mine = file == QLatin1String("saved looks");
        const QString target = mine ? *LMLookMine::path() : m_file;
        const QByteArray encoded = QFile::encodeName(target);
        if (kind == QLatin1String("FIFO")) {
            // Opening a FIFO for reading waits until someone opens it for writing, and here nobody
            // does.
            QVERIFY(::mkfifo(encoded.constData(), 0644) == 0);
        } else if (kind == QLatin1String("link to /dev/zero")) {
            // The device reports a size of 0 and never ends, so a check of the size alone would
            // let it pass.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), target));
        } else {
            // A good document, but for the blanks after it that take it past any look file's size.
            const QByteArray good =
                mine ? "[{\"name\":\"big\",\"choice\":" + fixture("look.json") + "}]" : fixture("look.json");
            // JSON allows blanks after the document, so it would decode. With the limit's worth of
            // blanks added to a document that is not empty, the file is certain to be over the
            // limit.
            QVERIFY(writeFile(target, good + QByteArray(kLMLookFileLimit, ' ')));
        }
        if (file == QLatin1String("shared look")) {
            QCOMPARE(LMEnvironmentLook::data(), std::nullopt);
            QCOMPARE(LMEnvironmentLook::read(), std::nullopt);
        } else if (mine) {
            QVERIFY(LMLookMine::list().isEmpty());
            // A change replaces what is no list; a file too large to read goes aside first.
            QVERIFY(LMLookMine::listForChange().isEmpty());
            // Of the three kinds, only the large file is kept as .broken, since it may hold real
            // looks. A FIFO or a link to a device has no content to keep.
            QCOMPARE(QFile::exists(target + QStringLiteral(".broken")), kind == QLatin1String("too large"));
            LMLookMine::save({{QStringLiteral("new"), LMLookChoice{}}});
            QCOMPARE(LMLookMine::list().size(), 1);
        } else {
            qputenv("LM_LOOK_FILE", encoded);
            QCOMPARE(LMLookBridge::read(), std::nullopt);
        }
    }

    void safeNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("my- and seconds") << "my-1700000000" << true;
        QTest::newRow("underscore") << "a_B9" << true;
        // Empty is refused here although a choice may have an empty image: there it means no
        // picture, here it would have to name a file.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("64") << QString(64, QLatin1Char('x')) << true;
        QTest::newRow("65") << QString(65, QLatin1Char('x')) << false;
        QTest::newRow("dot") << "sea.jpg" << false;
        // Such a name would lead out of the pictures folder.
        QTest::newRow("slash") << "../x" << false;
        QTest::newRow("space") << "a b" << false;
        QTest::newRow("Cyrillic") << QStringLiteral("мор") << false;
        // QChar::isDigit() accepts this digit, so the test has to be for the ASCII range.
        QTest::newRow("full-width digit") << QStringLiteral("１") << false;
    }
    void safeNames() {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(LMLookImages::isSafe(name), safe);
    }
};

// The guiless main creates a QCoreApplication, which is enough here, and the test runs without a
// display.
QTEST_GUILESS_MAIN(TestEnvironmentLook)
#include "TestEnvironmentLook.moc"
