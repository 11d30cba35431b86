/*
 * Checks one project record and its stored JSON form: the names derived from it, the search match,
 * the totals by kind, and loading, decoding, encoding and saving. A slot with a `_data` partner
 * runs once for each row that the partner adds. The file tests start from the projects.json
 * fixture, and both its values and its exact bytes matter: rows cut and replace pieces of its
 * text, and a round trip must give it back unchanged. Tests that save make a ProjectsHome first.
 */
#include "kit/projects/Projects.h"
#include "tests/kit/projects/ProjectsFixture.h"

#include "platform/IsoDate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <sys/stat.h>

namespace {

LMProject named(const QString& folder, const QString& ru, const QString& en) {
    LMProject p;
    p.folder = folder;
    p.nameRu = ru;
    p.nameEn = en;
    return p;
}

// A file that cannot be opened gives the same empty array as an empty file, so two equal reads
// prove something only if the bytes are also known to hold content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QString fixture() {
    // FIXTURES_DIR has to be defined as a quoted literal, since the compiler joins it to the text
    // after it.
    return QStringLiteral(FIXTURES_DIR "/projects/projects.json");
}

} // namespace

class TestProjectsRecord : public QObject {
    Q_OBJECT

private slots:
    void both_data() {
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("both");
        QTest::addColumn<QString>("name");
        // The Russian name comes first in the pair and is also the one that `name` returns.
        QTest::newRow("two names") << "Пасьянс"
                                   << "Solitaire"
                                   << "Пасьянс / Solitaire"
                                   << "Пасьянс";
        // Names that differ only in case count as one, in the spelling of the Russian field.
        QTest::newRow("equal but for case") << "Chess"
                                            << "CHESS"
                                            << "Chess"
                                            << "Chess";
        QTest::newRow("Russian alone") << "Шахматы"
                                       << ""
                                       << "Шахматы"
                                       << "Шахматы";
        QTest::newRow("English alone") << ""
                                       << "Chess"
                                       << "Chess"
                                       << "Chess";
        QTest::newRow("no names") << ""
                                  << ""
                                  << "folder"
                                  << "folder";
    }
    void both() {
        QFETCH(QString, ru);
        QFETCH(QString, en);
        const LMProject p = named(QStringLiteral("folder"), ru, en);
        QTEST(p.both(), "both");
        QTEST(p.name(), "name");
    }

    void matches_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("matches");
        QTest::newRow("folder, other case") << "chess" << true;
        // The query has to equal a whole value: "chess club" contains the folder name and still
        // fails, and "Cafe" fails against "Café" because the accent counts.
        QTest::newRow("a name contains it") << "chess club" << false;
        QTest::newRow("part of a name") << "Cafe" << false;
        // "e" followed by U+0301 and the single letter "é" are canonically equal but differ in
        // code units, so a plain string comparison would miss this.
        QTest::newRow("combining accent") << QStringLiteral("cafe\u0301") << true;
        QTest::newRow("store id") << "COM.EXAMPLE.CHESS" << true;
        QTest::newRow("code") << "ch-1" << true;
        // The record's Russian name is empty, so testing for equality alone would let an empty
        // query match it.
        QTest::newRow("empty") << "" << false;
    }
    void matches() {
        QFETCH(QString, query);
        LMProject p = named(QStringLiteral("Chess"), QString(), QStringLiteral("Café"));
        p.androidId = QStringLiteral("com.example.chess");
        p.code = QStringLiteral("CH-1");
        QTEST(p.matches(query), "matches");
    }

    void counts() {
        LMProject game, app, site, tool;
        game.kind = QStringLiteral("game");
        site.kind = QStringLiteral("site");
        tool.kind = QStringLiteral("tool");
        // `app` keeps its default kind and counts as an app, while "tool" falls into none of the
        // totals: five projects give 2 + 1 + 1.
        const LMProjectsExport e({game, app, site, tool, game}, QStringLiteral("/r"), std::nullopt);
        QCOMPARE(e.version, 1);
        QCOMPARE(e.games, 2);
        QCOMPARE(e.apps, 1);
        QCOMPARE(e.sites, 1);
    }

    // The stored form, read and written back, gives the same bytes.
    void roundTrip() {
        ProjectsHome home;
        const QByteArray stored = readAll(fixture());
        const std::optional<LMProjectsExport> document = LMProjectsFile::load(fixture());
        QVERIFY(document);
        QCOMPARE(document->projects.size(), 2);
        QCOMPARE(document->built, QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
        QCOMPARE(document->projects[0].nameRu, QStringLiteral("Пасьянс"));
        // A missing percent stays an empty optional, distinct from 0.
        QVERIFY(!document->projects[1].percent);
        // Comparing bytes pins key order, spacing and escaping too, which a comparison of loaded
        // documents would let slip.
        QCOMPARE(LMProjectsFile::encode(*document), stored);
        const QString copy = home.path(QStringLiteral("out/projects.json"));
        LMProjectsFile::save(*document, copy);
        QCOMPARE(readAll(copy), stored);
        QVERIFY(stored.contains("\"dir\" : \"\\/Users\\/anna\\/Projects\\/solitaire\""));
    }

    void rejected_data() {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        QTest::addColumn<bool>("loads");
        // The rows that load show what is tolerated: another version number, a missing or null
        // optional value, and a key that is not known.
        QTest::newRow("version 2") << QByteArray("\"version\" : 1") << QByteArray("\"version\" : 2") << true;
        // The comma goes with the pair, so the text remains valid JSON and the row tests the
        // missing field rather than a syntax error.
        QTest::newRow("no percent") << QByteArray("\"percent\" : 50,") << QByteArray() << true;
        QTest::newRow("null percent")
            << QByteArray("\"percent\" : 50") << QByteArray("\"percent\" : null") << true;
        QTest::newRow("no built") << QByteArray("\"built\" : \"2025-03-01T09:30:00Z\",") << QByteArray()
                                  << true;
        QTest::newRow("unknown key") << QByteArray("\"apps\" : 1,") << QByteArray("\"apps\" : 1, \"x\" : [],")
                                     << true;
        // From here on the document is refused. `code` is required, unlike `percent` and `built`,
        // and a value of the wrong type is not skipped but fails the whole document.
        QTest::newRow("no code") << QByteArray("\"code\" : \"SOL\",") << QByteArray() << false;
        QTest::newRow("kind a number")
            << QByteArray("\"kind\" : \"game\"") << QByteArray("\"kind\" : 1") << false;
        QTest::newRow("tz with a number") << QByteArray("\"ТЗ.md\"") << QByteArray("3") << false;
        // A stored time has whole seconds and a zone; breaking either rule refuses the document.
        QTest::newRow("fractional date") << QByteArray("09:30:00Z") << QByteArray("09:30:00.5Z") << false;
        QTest::newRow("date without zone") << QByteArray("09:30:00Z") << QByteArray("09:30:00") << false;
        QTest::newRow("fractional count")
            << QByteArray("\"tasksDone\" : 1") << QByteArray("\"tasksDone\" : 1.5") << false;
        QTest::newRow("no projects") << QByteArray("\"projects\"") << QByteArray("\"other\"") << false;
    }
    void rejected() {
        QFETCH(QByteArray, from);
        QByteArray bytes = readAll(fixture());
        // If the fixture no longer held the text, indexOf would give -1 and the row would not make
        // the change it is named for.
        QVERIFY(bytes.contains(from));
        QFETCH(QByteArray, to);
        bytes.replace(bytes.indexOf(from), from.size(), to);
        QTEST(bool(LMProjectsFile::decode(bytes)), "loads");
    }

    // A document that differs only in its build time is not written: bytes and time stay.
    void equalSaveKeepsFile() {
        ProjectsHome home;
        const QString path = LMProjectsFile::path();
        std::optional<LMProjectsExport> document = LMProjectsFile::load(fixture());
        LMProjectsFile::save(*document, path);
        const QByteArray before = readAll(path);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Rewriting the same bytes would leave the content equal but move this time, so it is
        // compared down to the nanosecond.
        const timespec written = st.st_mtim;
        document->built = document->built->addSecs(3600);
        LMProjectsFile::save(*document, path);
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mtim.tv_sec, written.tv_sec);
        QCOMPARE(st.st_mtim.tv_nsec, written.tv_nsec);
        QCOMPARE(readAll(path), before);

        // A real change is written, and the build time moved an hour ahead above goes to disk with
        // it.
        document->projects[0].light = QStringLiteral("red");
        LMProjectsFile::save(*document, path);
        QCOMPARE(LMProjectsFile::load(path)->projects[0].light, QStringLiteral("red"));
        QCOMPARE(LMProjectsFile::load(path)->built, document->built);
    }

    // A file that does not load is written over.
    void brokenFileReplaced() {
        ProjectsHome home;
        // This is well-formed JSON, but it lacks the `projects` list that decoding requires.
        const QString path = home.write(QStringLiteral("p.json"), "{\"version\": 1}");
        LMProjectsExport empty({}, QStringLiteral("/r"),
                               QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        LMProjectsFile::save(empty, path);
        const QByteArray bytes = readAll(path);
        QVERIFY(bytes.contains("\"projects\" : ["));
        QVERIFY(bytes.contains("\"built\" : \"2026-01-02T03:04:05Z\""));
        // An optional equals a plain value only when it holds one, so this also proves that the
        // file now loads.
        QCOMPARE(LMProjectsFile::load(path), empty);
    }

    void privateModes() {
        ProjectsHome home;
        LMProjectsFile::save(LMProjectsExport({}, QString(), std::nullopt), LMProjectsFile::path());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(LMProjectsFile::path()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(LMProjectsFile::path()).absolutePath()).constData(), &st),
                 0);
        // The folder must give nothing to group and others; the owner's bits are left open here.
        QCOMPARE(st.st_mode & 0077, 0u);
    }
};

// Starts a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestProjectsRecord)
#include "TestProjectsRecord.moc"
