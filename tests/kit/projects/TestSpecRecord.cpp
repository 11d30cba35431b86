/*
 * Decodes task cards from JSON, encodes them again and stores them on disk, checking that nothing
 * known is lost and that damaged fields do no wider harm. The shared fixture is the reference for
 * reading, for writing byte for byte and for saving, so a change of output format has to be made
 * there as well. Small inline cards, wrapped into a document by oneSpec(), cover wrong types,
 * nulls and unknown keys. The file tests work in temporary folders that vanish with their
 * QTemporaryDir.
 */
#include "kit/projects/Specs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// An unreadable fixture gives empty bytes instead of failing here; the callers check the decoded
// document before they use it.
QByteArray fixture() {
    QFile file(QStringLiteral(FIXTURES_DIR "/specs/full.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The text must carry its zone, as the "Z" does here; without one it would be read as local time
// and shifted by toUTC().
QDateTime utc(const char* text) {
    return QDateTime::fromString(QLatin1String(text), Qt::ISODate).toUTC();
}

// One task card in an otherwise empty document, for the tolerance cases.
std::optional<LMSpec> oneSpec(const QByteArray& specJson) {
    const std::optional<LMSpecsExport> document = LMSpecsExport::decode("{\"specs\":[" + specJson + "]}");
    // Gives nothing unless exactly one card came back, so a card dropped by the decoder fails the
    // test and is not taken for an empty card.
    if (!document || document->specs.size() != 1) return std::nullopt;
    return document->specs.front();
}

} // namespace

class TestSpecRecord : public QObject {
    Q_OBJECT

private slots:
    void fixtureReadsEveryField() {
        const std::optional<LMSpecsExport> document = LMSpecsExport::decode(fixture());
        QVERIFY(document);
        QCOMPARE(document->version, 1);
        QVERIFY(document->online);
        QCOMPARE(document->updated, utc("2025-03-07T09:05:00Z"));
        QCOMPARE(document->specs.size(), size_t(2));
        const LMSpec& spec = document->specs[0];
        QCOMPARE(spec.id, QStringLiteral("/home/anna/projects/game"));
        QCOMPARE(spec.code, QStringLiteral("P2"));
        QCOMPARE(spec.name, QStringLiteral("Игра"));
        QCOMPARE(spec.dir, QStringLiteral("/home/anna/Projects/game"));
        QCOMPARE(spec.understood, QStringLiteral("Игра про ёжика."));
        QCOMPARE(spec.understoodFull, QStringLiteral("Игра про ёжика. Полностью."));
        QCOMPARE(spec.tzFiles, QStringList{QStringLiteral("ТЗ.md")});
        // The optional is checked first because the next line dereferences it.
        QVERIFY(spec.asked);
        QCOMPARE(*spec.asked, LMSpecNote(utc("2025-03-01T08:00:00Z"),
                                         QStringLiteral("Сделай «игру» — быстро"), QStringLiteral("owner")));
        QCOMPARE(spec.comments.size(), size_t(2));
        // A comment without a date is kept, with its date absent.
        QCOMPARE(spec.comments[1],
                 LMSpecNote(std::nullopt, QStringLiteral("без даты"), QStringLiteral("owner")));
        QCOMPARE(spec.stages.size(), size_t(2));
        // Zero minutes is a real value here, unlike the second stage below, where minutes are
        // absent.
        QCOMPARE(spec.stages[0].minutes, std::optional<qint64>(0));
        QCOMPARE(spec.stages[0].percent, 100);
        QCOMPARE(spec.stages[0].finished, utc("2025-03-02T08:00:00Z"));
        QVERIFY(!spec.stages[1].minutes && !spec.stages[1].created);
        QCOMPARE(spec.steps, (QStringList{QStringLiteral("план"), QStringLiteral("код")}));
        QCOMPARE(spec.improved, QStringList{QStringLiteral("Добавил звук")});
        QCOMPARE(spec.outcome.label, QStringLiteral("готово"));
        QCOMPARE(spec.outcome.summary, QStringLiteral("Сводка"));
        QCOMPARE(spec.outcome.readme, QStringLiteral("/home/anna/Projects/game/README.md"));
        QCOMPARE(spec.outcome.review, 2);
        QCOMPARE(spec.outcome.commits.size(), size_t(1));
        QCOMPARE(spec.outcome.commits[0].subject, QStringLiteral("Fix \"quotes\" and \\ back"));
        QCOMPARE(spec.outcome.commits[0].hash, QStringLiteral("abc1234"));
        QCOMPARE(spec.outcome.commits[0].date, utc("2025-03-06T11:00:00Z"));
        QCOMPARE(spec.dates.created, utc("2025-03-01T08:00:00Z"));
        QCOMPARE(spec.dates.updated, utc("2025-03-05T12:30:15Z"));
        QCOMPARE(spec.dates.finished, utc("2025-03-07T09:05:00Z"));
        QCOMPARE(spec.timeline.size(), size_t(1));
        QCOMPARE(spec.percent, 40);
        QCOMPARE(spec.light, QStringLiteral("blue"));
        QCOMPARE(spec.state, QStringLiteral("делается: Второй"));
        QCOMPARE(spec.account, std::optional<QString>(QStringLiteral("anna")));
        QCOMPARE(spec.tzUpdated, utc("2025-03-04T00:00:00Z"));
        QCOMPARE(spec.tzFns,
                 std::optional<QStringList>({QStringLiteral("1. Меню"), QStringLiteral("2) Звук")}));
        // The second card must equal a fresh record with only its id set, so fields that bring no
        // value end up at the defaults of LMSpec.
        QCOMPARE(document->specs[1], [] {
            LMSpec empty;
            empty.id = QStringLiteral("b");
            return empty;
        }());
    }

    // Compact, sorted keys, "\/", every field that can't be absent written, the absent ones left out.
    void fixtureWritesBackByteForByte() {
        const QByteArray bytes = fixture();
        const std::optional<LMSpecsExport> document = LMSpecsExport::decode(bytes);
        QVERIFY(document);
        // Comparing raw bytes, not parsed JSON, makes key order, spacing and escaping part of the
        // check.
        QCOMPARE(document->encode(), bytes);
    }

    void tolerance_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<LMSpec>("expected");
        // Builds the expected card from the defaults plus the id "x" shared by the rows, so a row
        // states only what differs.
        auto with = [](auto change) {
            LMSpec spec;
            spec.id = QStringLiteral("x");
            change(spec);
            return spec;
        };
        QTest::newRow("no light") << QByteArray(R"({"id":"x"})") << with([](LMSpec&) {});
        QTest::newRow("null light") << QByteArray(R"({"id":"x","light":null})") << with([](LMSpec&) {});
        QTest::newRow("percent as text") << QByteArray(R"({"id":"x","percent":"40","code":"C"})")
                                         << with([](LMSpec& s) { s.code = QStringLiteral("C"); });
        // A fraction is refused, not rounded: 40.5 leaves percent at its default instead of 40.
        // The code next to it survives, which shows that only the one field is lost.
        QTest::newRow("percent with a fraction") << QByteArray(R"({"id":"x","percent":40.5,"code":"C"})")
                                                 << with([](LMSpec& s) { s.code = QStringLiteral("C"); });
        // One wrong element costs the whole list: the two good comments before "c" go too, and the
        // expected card has none.
        QTest::newRow("a string among comments")
            << QByteArray(R"({"id":"x","comments":[{"text":"a"},{"text":"b"},"c"]})") << with([](LMSpec&) {});
        QTest::newRow("empty comments") << QByteArray(R"({"id":"x","comments":[]})") << with([](LMSpec&) {});
        // Only whole seconds are read; a date with ".5" leaves tzUpdated absent.
        QTest::newRow("fractional tzUpdated")
            << QByteArray(R"({"id":"x","tzUpdated":"2025-03-04T00:00:00.5Z"})") << with([](LMSpec&) {});
        QTest::newRow("numeric tzUpdated")
            << QByteArray(R"({"id":"x","tzUpdated":1741046400})") << with([](LMSpec&) {});
        QTest::newRow("asked as text") << QByteArray(R"({"id":"x","asked":"text"})") << with([](LMSpec&) {});
        QTest::newRow("outcome as array") << QByteArray(R"({"id":"x","outcome":[]})") << with([](LMSpec&) {});
        QTest::newRow("nulls")
            << QByteArray(R"({"id":"x","asked":null,"account":null,"tzUpdated":null,"tzFns":null})")
            << with([](LMSpec&) {});
        // A damaged optional list becomes absent, not empty and not shortened to its good part.
        QTest::newRow("a number among tzFns")
            << QByteArray(R"({"id":"x","tzFns":["a",1]})") << with([](LMSpec&) {});
        // The same rule holds one level down: minutes given as text are dropped, while the stage
        // keeps its id and its percent of 5.
        QTest::newRow("one bad field spares the others")
            << QByteArray(
                   R"({"id":"x","light":7,"state":"s","stages":[{"id":"t","minutes":"3","percent":5}]})")
            << with([](LMSpec& s) {
                   s.state = QStringLiteral("s");
                   LMSpecStage stage;
                   stage.id = QStringLiteral("t");
                   stage.percent = 5;
                   s.stages = {stage};
               });
        QTest::newRow("unknown keys")
            << QByteArray(R"({"id":"x","extra":{"deep":1},"dates":{"when":1}})") << with([](LMSpec&) {});
    }
    void tolerance() {
        QFETCH(QByteArray, json);
        QFETCH(LMSpec, expected);
        const std::optional<LMSpec> spec = oneSpec(json);
        QVERIFY(spec);
        // The JSON comparison covers what a save would write, the one after it the record in
        // memory.
        QCOMPARE(spec->toJson(), expected.toJson());
        QVERIFY(*spec == expected);
    }

    void absentFieldsAreLeftOut() {
        const std::optional<LMSpec> spec = oneSpec(R"({"id":"x","asked":null,"account":null})");
        QVERIFY(spec);
        const QJsonObject json = spec->toJson();
        // The first two keys are null in the input and the last two are missing from it; both
        // cases have to end with no key in the output.
        for (const char* key : {"asked", "account", "tzUpdated", "tzFns"})
            QVERIFY2(!json.contains(QLatin1String(key)), key);
        // These two groups are written even though the input has neither.
        QVERIFY(json.contains(QLatin1String("outcome")) && json.contains(QLatin1String("dates")));
    }

    void stageMinutes() {
        LMSpecStage stage;
        QVERIFY(!stage.toJson().contains(QLatin1String("minutes")));
        stage.minutes = 0;
        // The fallback of -1 tells a missing or non-numeric value from a stored 0.
        QCOMPARE(stage.toJson().value(QLatin1String("minutes")).toInteger(-1), 0);
    }

    // A root that is not an object, no bytes at all or broken JSON gives no document. A foreign
    // version number is no reason to refuse, and neither is a "specs" value of the wrong type.
    void documentOuterShape_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("loads");
        QTest::newRow("array") << QByteArray("[]") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("not json") << QByteArray("{\"specs\":") << false;
        QTest::newRow("other version and keys")
            << QByteArray(R"({"version":7,"what":1,"specs":[{"id":"a","nope":2}]})") << true;
        QTest::newRow("specs not a list") << QByteArray(R"({"specs":{}})") << true;
    }
    void documentOuterShape() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, loads);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("specs.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes QFile's buffer; load() opens the path by itself and could otherwise find
        // the file still empty.
        file.close();
        const std::optional<LMSpecsExport> document = LMSpecsFile::load(path);
        QCOMPARE(document.has_value(), loads);
        // Rows that must not load end here, as there is nothing to save.
        if (!document) return;
        // What no field names is gone after the next save.
        LMSpecsFile::save(*document, path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray saved = file.readAll();
        QVERIFY(!saved.contains("what") && !saved.contains("nope"));
    }

    // The path lies two folders deep and neither exists yet, so save() has to create both. Saving
    // the same document twice must give the same bytes.
    void saveMakesPrivateFoldersAndIsStable() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("a/b/specs.json"));
        const std::optional<LMSpecsExport> document = LMSpecsExport::decode(fixture());
        QVERIFY(document);
        LMSpecsFile::save(*document, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray first = file.readAll();
        QCOMPARE(first, fixture());
        // The file is closed and opened again so that the second read sees what the second save
        // left at the path, and because open() fails on a QFile that is already open.
        file.close();
        LMSpecsFile::save(*document, path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), first);
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask strips the file type from st_mode and keeps the permission bits with setuid,
        // setgid and sticky. Only the owner may read and write: 0600.
        QCOMPARE(info.st_mode & 07777, 0600u);
        // Both levels are checked, since the parent folder could otherwise be left with wider
        // default rights than the inner one.
        for (const char* sub : {"a", "a/b"}) {
            QCOMPARE(::stat(QFile::encodeName(folder.filePath(QLatin1String(sub))).constData(), &info), 0);
            QCOMPARE(info.st_mode & 07777, 0700u);
        }
        QCOMPARE(LMSpecsFile::load(path), document);
    }

    void missingFileLoadsNone() {
        QTemporaryDir folder;
        QVERIFY(!LMSpecsFile::load(folder.filePath(QStringLiteral("none.json"))));
        // A folder in place of the file counts as no document, just like a missing file.
        QVERIFY(!LMSpecsFile::load(folder.path()));
    }

    void defaultPath() {
        // Only the text of the path is compared; nothing is read or written at the real location.
        QCOMPARE(LMSpecsFile::path(), QDir::homePath() + QStringLiteral("/Library/Caches/Lumora/specs.json"));
    }

    // Equal notes must share a hash or QSet would store duplicates. The reverse is not demanded:
    // unequal notes may collide, and only their inequality is checked. The set of a, b and a again
    // therefore holds two.
    void noteHashFollowsEquality() {
        const LMSpecNote a(utc("2025-03-01T08:00:00Z"), QStringLiteral("t"), QStringLiteral("k"));
        LMSpecNote b = a;
        QCOMPARE(qHash(a), qHash(b));
        b.date.reset();
        QVERIFY(a != b);
        QSet<LMSpecNote> set{a, b, a};
        QCOMPARE(set.size(), 2);
    }
};

// Nothing here needs a window, so the tests run with a core application only.
QTEST_GUILESS_MAIN(TestSpecRecord)
#include "TestSpecRecord.moc"
