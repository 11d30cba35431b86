/*
 * Fixes the rules for version texts, for deciding which build is newer, and for accepting a
 * release manifest. Most tests are tables of input and exact result. The text functions are
 * checked against each other, since what key() appends text() must remove, and the ordering is
 * checked in two steps, first the list of numbers and then the comparison with the build number.
 * For the manifest one valid sample serves both sides: it must decode to expected(), and changed()
 * breaks a single key of it for most of the refused rows.
 */
#include "kit/hub/VeltaUpdater.h"
#include "kit/hub/Version.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

// Lets parts_data() keep a list of numbers in a data column.
Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// The delimiter "json" is needed because the text contains )" after the build number, which would
// end a plain raw string. The keys "extra" and "note" are unknown ones that decoding must pass
// over.
const char* kManifest =
    R"json({"format": 2, "version": "2026.12", "built": "2026-12-19T10:00:00Z", "extra": 1,
  "files": [{"id": "os", "app": "Delmar OS", "version": "2.4.1 (118)", "build": 118, "zip": "os.zip",
             "sha256": "00ff", "size": 1234, "open": true, "note": "ignored"},
            {"id": "notes", "app": "Notes", "version": "1.0", "build": 3, "zip": "n/notes.zip",
             "sha256": "ab", "size": 0, "open": false}]})json";

// The values follow the order of the struct's fields, so a field inserted there has to be inserted
// here too. The second file covers the low ends, size 0 and open false.
LMRelease expected() {
    return {2,
            QStringLiteral("2026.12"),
            QStringLiteral("2026-12-19T10:00:00Z"),
            {{QStringLiteral("os"), QStringLiteral("Delmar OS"), QStringLiteral("2.4.1 (118)"), 118,
              QStringLiteral("os.zip"), QStringLiteral("00ff"), 1234, true},
             {QStringLiteral("notes"), QStringLiteral("Notes"), QStringLiteral("1.0"), 3,
              QStringLiteral("n/notes.zip"), QStringLiteral("ab"), 0, false}}};
}

// The manifest with one key of the top or of the first file entry replaced (null: removed).
QByteArray changed(const char* key, const QJsonValue& value, bool inFile) {
    // Qt's JSON values are copies, so editing one does not reach the document it came from. Each
    // level is taken out here and put back below.
    QJsonObject top = QJsonDocument::fromJson(kManifest).object();
    QJsonArray files = top.value(QStringLiteral("files")).toArray();
    QJsonObject file = files.at(0).toObject();
    QJsonObject& target = inFile ? file : top;
    // Null is the mark for removal, so a key that holds a JSON null cannot be produced with this
    // helper.
    if (value.isNull())
        target.remove(QLatin1String(key));
    else
        target.insert(QLatin1String(key), value);
    if (inFile) {
        // The edited entry goes back into the array and the array into the top object. Without
        // both steps the result would be the unchanged, valid manifest.
        files.replace(0, file);
        top.insert(QStringLiteral("files"), files);
    }
    return QJsonDocument(top).toJson();
}

} // namespace

// Version texts without build suffixes, the order of builds, and the release manifest's strict records.
class TestVersion : public QObject {
    Q_OBJECT

private slots:
    void text_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("text");
        QTest::newRow("parenthesised build") << "2.4.1 (118)"
                                             << "2.4.1";
        QTest::newRow("plus build") << "2.4.1+118"
                                    << "2.4.1";
        QTest::newRow("letters") << "2.4 (beta)"
                                 << "2.4";
        // The blank before the bracket follows a letter, and a suffix is recognised just after a
        // digit.
        QTest::newRow("after a letter it stays") << "v (3)"
                                                 << "v (3)";
        // Letters, digits and dots may stand inside the brackets; a dash makes it ordinary text.
        QTest::newRow("a dash is no suffix") << "1.0 (4-5)"
                                             << "1.0 (4-5)";
        // "+a" follows the 1 and " (x.y)" follows the 2. Both go, and "1 2" is left.
        QTest::newRow("every suffix, wherever") << "1+a 2 (x.y)"
                                                << "1 2";
        // " (a)" follows the 1 and goes. "+b" follows the bracket in the input and stays, although
        // it stands right after the 1 in the result: the text is gone through once.
        QTest::newRow("only after a digit of the text") << "1 (a)+b"
                                                        << "1+b";
        QTest::newRow("no blank trimmed") << " 1.2 "
                                          << " 1.2 ";
        QTest::newRow("empty") << ""
                               << "";
    }
    void text() {
        QFETCH(QString, version);
        QFETCH(QString, text);
        QCOMPARE(LMVersion::text(version), text);
    }

    void change_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("text");
        // Both sides shorten to "2.4.1", so an arrow between them would say nothing. The right
        // side is then replaced by the words for a new build.
        QTest::newRow("new build") << "2.4.1 (117)"
                                   << "2.4.1 (118)"
                                   << "2.4.1 → новая сборка";
        QTest::newRow("new version") << "2.4.1"
                                     << "2.5"
                                     << "2.4.1 → 2.5";
        // An empty left side is kept as it is, so the result begins with a blank.
        QTest::newRow("nothing before") << ""
                                        << "1.0+7"
                                        << " → 1.0";
        QTest::newRow("not installed") << "—"
                                       << "1.0"
                                       << "— → 1.0";
    }
    void change() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, text);
        QCOMPARE(LMVersion::change(from, to), text);
    }

    void key_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("key");
        QTest::newRow("build added") << "1.3"
                                     << "57"
                                     << "1.3 (57)";
        // An empty second part adds no brackets, and neither does one equal to the first, as the
        // next row shows.
        QTest::newRow("empty second") << "1.3"
                                      << ""
                                      << "1.3";
        QTest::newRow("same") << "1.3"
                              << "1.3"
                              << "1.3";
    }
    void key() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, key);
        QCOMPARE(LMVersion::key(first, second), key);
        // What key adds, text takes away again.
        QCOMPARE(LMVersion::text(LMVersion::key(first, second)), first);
    }

    void current() {
        QTemporaryDir bundle;
        QVERIFY(QDir().mkpath(bundle.filePath("Contents")));
        QFile plist(bundle.filePath("Contents/Info.plist"));
        // No bundle file yet: the fallback, without its suffix.
        QCOMPARE(LMVersion::current(bundle.path(), "3.1 (9)"), QStringLiteral("3.1"));
        QVERIFY(plist.open(QIODevice::WriteOnly));
        // The key is there but holds an integer. It is not converted to text, and the fallback is
        // used as if the file were missing.
        plist.write("<plist><dict><key>CFBundleShortVersionString</key><integer>2</integer></dict></plist>");
        plist.close();
        QCOMPARE(LMVersion::current(bundle.path(), "3.1+9"), QStringLiteral("3.1"));
        // Truncating is needed because the same file is written a second time; current() must then
        // see the new content and keep no earlier answer.
        QVERIFY(plist.open(QIODevice::WriteOnly | QIODevice::Truncate));
        plist.write(
            "<plist><dict><key>CFBundleShortVersionString</key><string>2.4.1 (118)</string></dict></plist>");
        plist.close();
        // The bundle's own version wins over the fallback and loses its suffix in the same way.
        QCOMPARE(LMVersion::current(bundle.path(), "3.1"), QStringLiteral("2.4.1"));
    }

    void parts_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QList<qint64>>("parts");
        QTest::newRow("parenthesised build") << "1.2.3 (45)" << QList<qint64>{1, 2, 3};
        QTest::newRow("plus build") << "1.2.3+45" << QList<qint64>{1, 2, 3};
        // The suffix has to go before the text is split at the dots; otherwise "2)" would become a
        // third piece.
        QTest::newRow("dotted build") << "1.0 (beta.2)" << QList<qint64>{1, 0};
        // This bracket is no suffix and stays, so the second piece is "0 (4-5)". That is not an
        // integer and counts as 0.
        QTest::newRow("no suffix, not an integer") << "1.0 (4-5)" << QList<qint64>{1, 0};
        // An empty piece is left out, not counted as 0, so 3 moves up to second place.
        QTest::newRow("empty piece dropped") << "1..3" << QList<qint64>{1, 3};
        QTest::newRow("letters") << "1.x" << QList<qint64>{1, 0};
        QTest::newRow("empty") << "" << QList<qint64>{};
        // The plus stands at the start and not after a digit, so it is a sign and not the
        // beginning of a suffix.
        QTest::newRow("signs") << "+2.-3" << QList<qint64>{2, -3};
        QTest::newRow("blank inside a piece") << "1. 2" << QList<qint64>{1, 0};
        // The first piece is the largest 64-bit number. The second is one more and does not fit,
        // which gives 0 and not the nearest possible value.
        QTest::newRow("64-bit range")
            << "9223372036854775807.9223372036854775808" << QList<qint64>{9223372036854775807, 0};
    }
    void parts() {
        QFETCH(QString, version);
        QFETCH(QList<qint64>, parts);
        QCOMPARE(LMVersionOrder::parts(version), parts);
    }

    void newer_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<qint64>("aBuild");
        QTest::addColumn<QString>("b");
        QTest::addColumn<qint64>("bBuild");
        QTest::addColumn<bool>("newer");
        // As numbers 10 is above 9, although "10" sorts before "9" as text. The higher build
        // number on the other side has no say, since the versions already differ.
        QTest::newRow("numbers, not text") << "1.10" << qint64(0) << "1.9" << qint64(99) << true;
        QTest::newRow("and back") << "1.9" << qint64(99) << "1.10" << qint64(0) << false;
        // {1, 2} is filled up to {1, 2, 0} and equals the other side, so build 5 against 3
        // decides.
        QTest::newRow("missing counts 0, build decides")
            << "1.2" << qint64(5) << "1.2.0" << qint64(3) << true;
        // Newer is meant strictly: the same version and build is not newer than itself.
        QTest::newRow("equal") << "1.2" << qint64(3) << "1.2" << qint64(3) << false;
        // The 7 in the text is ignored. What counts is the separate build number, 3 on both sides.
        QTest::newRow("suffix ignored") << "1.2" << qint64(3) << "1.2 (7)" << qint64(3) << false;
        QTest::newRow("older build") << "1.2" << qint64(2) << "1.2" << qint64(3) << false;
        // The fourth place is 1 against a missing 0, which decides before build 9 is looked at.
        QTest::newRow("longer list") << "1.2.0.1" << qint64(0) << "1.2" << qint64(9) << true;
    }
    void newer() {
        QFETCH(QString, a);
        QFETCH(qint64, aBuild);
        QFETCH(QString, b);
        QFETCH(qint64, bBuild);
        QFETCH(bool, newer);
        QCOMPARE(LMVersionOrder::newer(a, aBuild, b, bBuild), newer);
    }

    void manifest() {
        const std::optional<LMRelease> release = LMRelease::decode(kManifest);
        QVERIFY(release);
        QCOMPARE(*release, expected());
        // Written back: exactly the named keys, and it reads the same.
        const QJsonObject written = release->toJson();
        // QJsonObject returns its keys sorted, so the lists are in alphabetical order. The unknown
        // keys of the sample are gone.
        QCOMPARE(written.keys(), (QStringList{"built", "files", "format", "version"}));
        QCOMPARE(written.value("files").toArray().at(0).toObject().keys(),
                 (QStringList{"app", "build", "id", "open", "sha256", "size", "version", "zip"}));
        QCOMPARE(LMRelease::decode(QJsonDocument(written).toJson()), release);
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no format") << changed("format", QJsonValue(), false);
        QTest::newRow("format a text") << changed("format", "2", false);
        // A fraction is refused instead of being cut to 2; size is treated the same way further
        // down.
        QTest::newRow("format a fraction") << changed("format", 2.5, false);
        QTest::newRow("built a number") << changed("built", 1, false);
        QTest::newRow("files an object") << changed("files", QJsonObject(), false);
        QTest::newRow("no open") << changed("open", QJsonValue(), true);
        // 1 does not pass for true. A number in place of a boolean makes the whole manifest
        // invalid, unlike in the settings, where just the key falls back.
        QTest::newRow("open a number") << changed("open", 1, true);
        QTest::newRow("build a text") << changed("build", "118", true);
        QTest::newRow("no sha256") << changed("sha256", QJsonValue(), true);
        QTest::newRow("size a fraction") << changed("size", 1.5, true);
        QTest::newRow("an array") << QByteArray("[]");
        QTest::newRow("not JSON") << QByteArray("{\"format\": 1,");
        QTest::newRow("empty") << QByteArray();
    }
    void refused() {
        QFETCH(QByteArray, bytes);
        // One bad entry leaves no release at all, not one with the remaining files.
        QCOMPARE(LMRelease::decode(bytes), std::nullopt);
    }

    void emptyFiles() {
        const std::optional<LMRelease> release =
            LMRelease::decode(R"({"format": 1, "version": "", "built": "", "files": []})");
        QVERIFY(release);
        QVERIFY(release->files.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVersion)
#include "TestVersion.moc"
