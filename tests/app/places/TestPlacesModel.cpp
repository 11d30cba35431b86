/*
 * Checks which values makePlace() gives a new place, which folder it picks for Google Drive, and
 * how the places and sources lists grow and change. Table-driven tests pair a slot with its _data
 * slot and build a fresh temporary home or folder for each row. The list tests go through the one
 * shared Engine, which outlives a test, so each of them calls setSettings() with its own starting
 * list before it acts. Results are then read back from Store::load() or the engine, and a spy on
 * settingsChanged counts the saves.
 */
#include "app/backup/Engine.h"
#include "app/places/PlacesModel.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

// QTest::addColumn and QFETCH carry values by meta type, so an enum used as a column type has to
// be known to the meta-type system.
Q_DECLARE_METATYPE(PlaceKind)
Q_DECLARE_METATYPE(SourceKind)

// New places' defaults and the folders the sources list adds, in temporary homes and folders.
class TestPlacesModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // QVERIFY returns from the function it stands in: a failed mkpath marks the test as failed and
    // ends this helper, but the calling test runs on.
    static void makeDirs(const QString& base, const QStringList& folders) {
        for (const QString& folder : folders)
            QVERIFY(QDir().mkpath(base + QLatin1Char('/') + folder));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // initTestCase runs once before the other slots, so the variable is set before a test
        // first calls Engine::shared() or Store::load().
        qputenv("ARKEL_DATA_DIR", m_root.filePath(QStringLiteral("data")).toUtf8());
    }

    void commonValues_data() {
        QTest::addColumn<PlaceKind>("kind");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("path");
        // QCOMPARE treats a null and an empty QString as equal, so these columns ask for no text,
        // not for null in particular.
        const QString none;
        QTest::newRow("r2") << PlaceKind::r2 << "arkel"
                            << "https://ACCOUNT_ID.r2.cloudflarestorage.com" << none;
        QTest::newRow("b2") << PlaceKind::b2 << "arkel" << none << none;
        QTest::newRow("s3") << PlaceKind::s3 << "arkel" << none << none;
        // HOME is a marker that the test replaces with the row's temporary home, whose name is not
        // known while the table is built.
        QTest::newRow("icloud") << PlaceKind::icloud << "arkel" << none
                                << "HOME/Library/Mobile Documents/com~apple~CloudDocs/Arkel";
        // The fresh home has no Library/CloudStorage, so there is no folder to find and the path
        // stays empty.
        QTest::newRow("gdrive without the app") << PlaceKind::gdrive << "arkel" << none << none;
        QTest::newRow("dropbox") << PlaceKind::dropbox << "Arkel" << none << none;
        QTest::newRow("onedrive") << PlaceKind::onedrive << "Arkel" << none << none;
        QTest::newRow("yandex") << PlaceKind::yandex << "Arkel" << none << none;
        QTest::newRow("sftp") << PlaceKind::sftp << "arkel" << none << none;
        QTest::newRow("folder") << PlaceKind::folder << "arkel" << none << none;
        QTest::newRow("github") << PlaceKind::github << "arkel" << none << none;
    }
    // The home is empty in every row, so a path expected here, as for icloud, is composed from the
    // home's name and does not depend on the folder being there.
    void commonValues() {
        QFETCH(PlaceKind, kind);
        QFETCH(QString, prefix);
        QFETCH(QString, endpoint);
        QFETCH(QString, path);
        const QTemporaryDir home;
        const Place place = makePlace(kind, home.path());
        // A second place made from the same arguments shows that the id is new on each call and
        // not derived from the kind or home.
        const Place again = makePlace(kind, home.path());
        QCOMPARE(place.kind, kind);
        QVERIFY(!place.id.isNull());
        QVERIFY(place.id != again.id);
        QCOMPARE(place.prefix, prefix);
        QCOMPARE(place.endpoint, endpoint);
        // replace() changes the string in place, so it works on a copy. With a home of /tmp/h the
        // icloud row becomes /tmp/h/Library/Mobile Documents/com~apple~CloudDocs/Arkel.
        QCOMPARE(place.path, QString(path).replace(QStringLiteral("HOME"), home.path()));
        QVERIFY(place.enabled);
        QVERIFY(!place.initialized);
        QVERIFY(place.bucket.isEmpty());
        QVERIFY(!place.region && !place.host && !place.port && !place.user && !place.driveId &&
                !place.driveType);
        QVERIFY(!place.lockDays && !place.lastPrune && !place.lastBackup && !place.lastError &&
                !place.usedBytes);
        // Nothing is made on disk.
        QVERIFY(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    // The rows fix the order of choice: first the account folder, by name among those starting
    // with GoogleDrive-, then inside it My Drive, then Мой диск, then the account folder itself.
    // Arkel is appended to whichever is chosen.
    void googleDriveFolder_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("expected");
        QTest::newRow("my drive") << QStringList{"GoogleDrive-a@x.com/My Drive"}
                                  << "GoogleDrive-a@x.com/My Drive/Arkel";
        QTest::newRow("russian drive")
            << QStringList{"GoogleDrive-a@x.com/Мой диск"} << "GoogleDrive-a@x.com/Мой диск/Arkel";
        // The Russian folder is created first, so the result cannot come from creation order.
        QTest::newRow("my drive over the russian one")
            << QStringList{"GoogleDrive-a@x.com/Мой диск", "GoogleDrive-a@x.com/My Drive"}
            << "GoogleDrive-a@x.com/My Drive/Arkel";
        QTest::newRow("neither: the root")
            << QStringList{"GoogleDrive-a@x.com/Other"} << "GoogleDrive-a@x.com/Arkel";
        // The account is settled before its inner folder: ann sorts before zed and wins, although
        // only zed has the preferred My Drive.
        QTest::newRow("the first of two by name")
            << QStringList{"GoogleDrive-zed@x.com/My Drive", "GoogleDrive-ann@x.com/Мой диск"}
            << "GoogleDrive-ann@x.com/Мой диск/Arkel";
        QTest::newRow("other providers ignored")
            << QStringList{"Dropbox/My Drive", "OneDrive-Personal", "GoogleDrive-b@x.com"}
            << "GoogleDrive-b@x.com/Arkel";
        // The prefix match is case-sensitive, so googledrive-lower does not count as an account.
        QTest::newRow("no google drive") << QStringList{"Dropbox", "googledrive-lower"} << "";
        QTest::newRow("empty cloud storage") << QStringList{} << "";
    }
    void googleDriveFolder() {
        QFETCH(QStringList, folders);
        QFETCH(QString, expected);
        const QTemporaryDir home;
        const QString base = home.path() + QStringLiteral("/Library/CloudStorage");
        // Made even when the row lists no folders, so that the empty row tests an existing but
        // empty folder, unlike the missing one in commonValues().
        QVERIFY(QDir().mkpath(base));
        makeDirs(base, folders);
        // An empty expectation means no path at all; joining it to the base would wrongly ask for
        // the base with a trailing slash.
        QCOMPARE(makePlace(PlaceKind::gdrive, home.path()).path,
                 expected.isEmpty() ? QString() : base + QLatin1Char('/') + expected);
    }

    // A cloud-storage folder that cannot be listed counts as empty.
    void googleDriveFolderUnreadable() {
        // Root lists any folder: as root, the unprivileged child run is the check.
        if (!runUnprivileged() || ::geteuid() == 0) return;
        const QTemporaryDir home;
        const QString base = home.path() + QStringLiteral("/Library/CloudStorage");
        // This folder would be chosen if the listing worked, so an empty path can only come from
        // the failed listing.
        QVERIFY(QDir().mkpath(base + QStringLiteral("/GoogleDrive-a@x.com/My Drive")));
        QVERIFY(QFile::setPermissions(base, QFile::WriteOwner));
        // The result is kept and compared only after the permissions are restored. A failing
        // QCOMPARE returns at once, and the temporary folder could then not be listed for its
        // removal.
        const QString path = makePlace(PlaceKind::gdrive, home.path()).path;
        QVERIFY(QFile::setPermissions(base, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(path, QString());
    }

    void addPlaceAppendsOneAtTheEnd() {
        Engine& engine = Engine::shared();
        Settings settings;
        Place first = Place::make(PlaceKind::folder);
        settings.places = {first};
        engine.setSettings(settings);
        // Created after setSettings(), so the starting list is not counted among the saves.
        QSignalSpy saves(&engine, &Engine::settingsChanged);
        addPlace(engine, PlaceKind::dropbox);
        // The same kind twice is allowed: places are not merged by kind, and the two differ by id.
        // One starting place plus two gives the three expected below.
        addPlace(engine, PlaceKind::dropbox);
        QCOMPARE(saves.size(), 2);
        const QList<Place> places = Store::load().places;
        QCOMPARE(places.size(), 3);
        QCOMPARE(places.at(0), first);
        QCOMPARE(places.at(1).kind, PlaceKind::dropbox);
        QCOMPARE(places.at(1).prefix, QStringLiteral("Arkel"));
        QVERIFY(places.at(1).id != places.at(2).id);
    }

    // gitEntry names what the test puts at .git: a folder, a file, a link, or one in a child
    // folder; empty means nothing.
    void sourceKinds_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("gitEntry");
        QTest::addColumn<SourceKind>("kind");
        QTest::newRow("a .git folder") << "work/app"
                                       << "dir" << SourceKind::code;
        QTest::newRow("a .git file") << "work/worktree"
                                     << "file" << SourceKind::code;
        // A check that follows the link would find nothing, so this row requires the .git entry
        // itself to count, whatever it points to.
        QTest::newRow("a dangling .git link") << "work/linked"
                                              << "link" << SourceKind::code;
        QTest::newRow("Projects without .git") << "a/Projects"
                                               << "" << SourceKind::code;
        // Only the exact spelling Projects makes a folder code by its name; other casing falls
        // back to files.
        QTest::newRow("projects without .git") << "b/projects"
                                               << "" << SourceKind::files;
        QTest::newRow("PROJECTS without .git") << "c/PROJECTS"
                                               << "" << SourceKind::files;
        QTest::newRow("a plain folder") << "Documents"
                                        << "" << SourceKind::files;
        QTest::newRow("a .git inside a child only") << "photos"
                                                    << "child" << SourceKind::files;
    }
    void sourceKinds() {
        QFETCH(QString, folder);
        QFETCH(QString, gitEntry);
        QFETCH(SourceKind, kind);
        const QTemporaryDir dir;
        const QString path = dir.path() + QLatin1Char('/') + folder;
        QVERIFY(QDir().mkpath(path));
        if (gitEntry == QLatin1String("dir")) QVERIFY(QDir().mkpath(path + QStringLiteral("/.git")));
        if (gitEntry == QLatin1String("file")) {
            QFile file(path + QStringLiteral("/.git"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("gitdir: /elsewhere\n");
        }
        // The target, gone, is never created, which leaves the link dangling.
        if (gitEntry == QLatin1String("link"))
            QVERIFY(QFile::link(dir.path() + QStringLiteral("/gone"), path + QStringLiteral("/.git")));
        if (gitEntry == QLatin1String("child")) QVERIFY(QDir().mkpath(path + QStringLiteral("/sub/.git")));
        const QList<Source> added = addSources({}, {path});
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().path, path);
        QCOMPARE(added.first().kind, kind);
        QVERIFY(added.first().enabled);
        QVERIFY(!added.first().id.isNull());
    }

    void duplicatesAreSkippedAndEachFolderIsOneSave() {
        const QTemporaryDir dir;
        const QString a = dir.path() + QStringLiteral("/a");
        const QString b = dir.path() + QStringLiteral("/b");
        const QString c = dir.path() + QStringLiteral("/c");
        for (const QString& path : {a, b, c})
            QVERIFY(QDir().mkpath(path));
        Engine& engine = Engine::shared();
        Settings settings;
        settings.sources = addSources({}, {b});
        engine.setSettings(settings);

        QSignalSpy saves(&engine, &Engine::settingsChanged);
        // b is a source already; a trailing slash is another text, so another folder.
        appendSources(engine, {c, b, a, c, a + QLatin1Char('/')});
        // Starting from b, the calls go: c added, b skipped, a added, c skipped as just added, a/
        // added. That is three saves for five paths; skipped ones save nothing.
        QCOMPARE(saves.size(), 3);
        QStringList paths;
        for (const Source& source : Store::load().sources)
            paths.append(source.path);
        // The inner parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(paths, (QStringList{b, c, a, a + QLatin1Char('/')}));
    }

    void rowEditsAndRemovalFindTheSourceById() {
        const QTemporaryDir dir;
        Engine& engine = Engine::shared();
        Settings settings;
        settings.sources =
            addSources({}, {dir.path() + QStringLiteral("/x"), dir.path() + QStringLiteral("/y"),
                            dir.path() + QStringLiteral("/z")});
        engine.setSettings(settings);
        // A copy taken before the edits, so it still supplies the ids and the original values
        // after the engine's list has changed.
        const QList<Source> before = engine.settings().sources;
        setSourceEnabled(engine, before.at(1).id, false);
        setSourceKind(engine, before.at(1).id, SourceKind::code);
        QCOMPARE(engine.settings().sources.at(1).enabled, false);
        QCOMPARE(engine.settings().sources.at(1).kind, SourceKind::code);
        QCOMPARE(engine.settings().sources.at(0), before.at(0));
        removeSource(engine, before.at(1).id);
        QCOMPARE(Store::load().sources, (QList<Source>{before.at(0), before.at(2)}));
        QSignalSpy saves(&engine, &Engine::settingsChanged);
        // The id now belongs to no source, while z has moved up to index 1. The call must change
        // nothing and save nothing, rather than fall on the row that took the old position.
        setSourceEnabled(engine, before.at(1).id, true);
        QCOMPARE(saves.size(), 0);
    }
};

// The tests need no windows, so this main runs them without a GUI application. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestPlacesModel)
#include "TestPlacesModel.moc"
