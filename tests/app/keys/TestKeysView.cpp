/*
 * Tests the model of the keys tab without any widget. The functions that only compute, statusLine,
 * form and shortPath, get hand-made input, while show and restore run to their end against a real
 * restic repository and a keychain. initTestCase creates that repository and stores its password
 * once. The owner's answer lives in the process environment and the places in the Engine
 * singleton, so init sets both again before each test; a test that removes the password has to put
 * it back itself.
 */
#include "app/keys/KeysModel.h"

#include "app/backup/Engine.h"
#include "app/backup/KeyVault.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Process.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kLimit = 600'000;
// Serves both to create the repository and as the keychain entry. The two must agree, or the model
// could not open what initTestCase made.
const QString kPassword =
    QStringLiteral("acid acorn actor adult agent alarm album alert alley amber angle ankle");

// Two calls give places with different ids even for equal arguments, so a test keeps the returned
// value when it compares ids later.
Place place(PlaceKind kind, const QString& path = {}) {
    Place p = Place::make(kind);
    p.path = path;
    return p;
}

// The note shown while there is no result yet. It says that missing keys return to their places,
// differing ones are put next to the existing files, and nothing is overwritten.
QString hint() {
    return localized(QStringLiteral("Недостающие ключи вернутся на свои места, отличающиеся — лягут рядом. "
                                    "Ничего не затирается."));
}

} // namespace

// The keys tab's model against real restic on folder places and the private Secret Service.
class TestKeysView : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_home;
    // Built once, so its id stays the same through all tests and its path keeps pointing at the
    // repository.
    Place m_place;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Replaces both lists at once: leaving out sources empties them, it does not keep the earlier
    // ones. Other settings are carried over from the current copy.
    static void setSettings(const QList<Place>& places, const QList<Source>& sources = {}) {
        Settings s = Engine::shared().settings();
        s.places = places;
        s.sources = sources;
        Engine::shared().setSettings(s);
    }

    // "yes" lets a restore go on and "no" refuses it. The value holds for the whole process until
    // it is set again.
    static void setOwner(const char* answer) { qputenv("ARKEL_TEST_OWNER", answer); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_home = path(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(path(QStringLiteral("data"))));
        // Checked before the password is written, so that a run without the test service stops
        // before it changes an entry.
        QVERIFY(Keychain::isTestService());
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        m_place = place(PlaceKind::folder, path(QStringLiteral("places/keys")));
        // Without init the folder would hold no repository and restic would refuse later commands.
        // An empty result means that the wait ran out, reported as "stuck"; otherwise a failure
        // shows restic's own error text.
        const std::optional<RunResult> init =
            waitFor(Restic::run(m_place, {QStringLiteral("init")}, kPassword), kLimit);
        QVERIFY2(init && init->code == 0, init ? qPrintable(init->err) : "stuck");
    }

    void cleanupTestCase() { (void)Keychain::set(QString(), KeychainAccount::repositoryPassword); }

    // Qt Test calls this before every test function and again for each data row, which undoes a
    // "no" or a changed list of places left by the test before.
    void init() {
        setOwner("yes");
        setSettings({m_place});
    }

    void statusLine_data() {
        QTest::addColumn<std::optional<qsizetype>>("count");
        QTest::addColumn<std::optional<QDateTime>>("last");
        QTest::addColumn<QString>("expected");
        const QString found = localized(QStringLiteral("Найдено")) + QStringLiteral(": ");
        const QString latest =
            QStringLiteral(" · ") + localized(QStringLiteral("Последние копии")) + QStringLiteral(": ");
        const QString never = localized(QStringLiteral("ещё не было"));
        const QDateTime hourAgo = QDateTime::currentDateTimeUtc().addSecs(-3600);
        // A missing count means that the search has not finished and shows "…", whereas the zero
        // of the next row is a finished search and shows "0".
        QTest::newRow("searching, never backed up")
            << std::optional<qsizetype>() << std::optional<QDateTime>()
            << found + QStringLiteral("…") + latest + never;
        QTest::newRow("nothing found") << std::optional<qsizetype>(0) << std::optional<QDateTime>()
                                       << found + QStringLiteral("0") + latest + never;
        // The expected text calls relativeDate too, so this row checks where the date goes in the
        // line, not how it is worded.
        QTest::newRow("three, an hour ago")
            << std::optional<qsizetype>(3) << std::optional<QDateTime>(hourAgo)
            << found + QStringLiteral("3") + latest + relativeDate(hourAgo);
    }
    void statusLine() {
        QFETCH(std::optional<qsizetype>, count);
        QFETCH(std::optional<QDateTime>, last);
        QFETCH(QString, expected);
        // The same pair is checked twice: here directly, and below through form(), which has to
        // derive the count from the list of files.
        QCOMPARE(KeysModel::statusLine(count, last), expected);
        KeysModel::State state;
        // Only the length matters, so a count of 3 becomes the same path three times. Without a
        // count files stays unset, and form() must then give no paths at all.
        if (count) state.files = QStringList(int(*count), QStringLiteral("/x/.env"));
        const KeysModel::Form form = KeysModel::form(state, {.lastKeysRun = last});
        QCOMPARE(form.status, expected);
        QCOMPARE(form.paths.size(), count.value_or(0));
    }

    void enabledStates_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("hasPlace");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("backup");
        QTest::addColumn<bool>("restore");
        // The row where nothing stands in the way; the rows below each take something from it. A
        // run under way blocks only the backup, a restore in progress or a missing choice blocks
        // only the restore, and having no place blocks both.
        QTest::newRow("ready") << false << true << true << false << true << true;
        QTest::newRow("a run under way") << true << true << true << false << false << true;
        QTest::newRow("no restic place") << false << false << false << false << false << false;
        QTest::newRow("no choice") << false << true << false << false << true << false;
        QTest::newRow("restoring") << false << true << true << true << true << false;
    }
    void enabledStates() {
        QFETCH(bool, running);
        QFETCH(bool, hasPlace);
        QFETCH(bool, chosen);
        QFETCH(bool, busy);
        const Place p = place(PlaceKind::folder, QStringLiteral("/srv/p"));
        KeysModel::State state;
        // An empty list, not an unset one: the search is over and found nothing. As the "ready"
        // row expects backup to be enabled, finding no files must not switch it off.
        state.files = QStringList();
        if (chosen) state.placeId = p.id;
        state.busy = busy;
        KeysModel::Inputs inputs{.running = running};
        if (hasPlace) inputs.places = {p};
        const KeysModel::Form form = KeysModel::form(state, inputs);
        QTEST(form.backupEnabled, "backup");
        QTEST(form.restoreEnabled, "restore");
        QCOMPARE(form.spinner, busy);
        // With one place the choice can only be entry 0; -1 stands for no entry selected.
        QCOMPARE(form.placeIndex, chosen && hasPlace ? 0 : -1);
    }

    // Two places of one kind share their title and keep their own ids.
    void pickerEntries() {
        const Place a = place(PlaceKind::folder, QStringLiteral("/a"));
        const Place b = place(PlaceKind::folder, QStringLiteral("/b"));
        KeysModel::State state;
        state.placeId = b.id;
        const KeysModel::Form form = KeysModel::form(state, {.places = {a, b}});
        QCOMPARE(form.places.size(), 2);
        QCOMPARE(form.places[0].first, title(PlaceKind::folder));
        QCOMPARE(form.places[1].first, title(PlaceKind::folder));
        QCOMPARE(form.places[0].second, a.id);
        QCOMPARE(form.places[1].second, b.id);
        // The chosen place is b, so the index is 1. Looking it up by title would stop at 0,
        // because both titles are equal.
        QCOMPARE(form.placeIndex, 1);
    }

    void shortPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("shown");
        QTest::newRow("inside") << "/home/al/x/.env"
                                << "/home/al"
                                << "~/x/.env";
        // The path equals the home exactly, so nothing follows the tilde, not even a slash.
        QTest::newRow("the home itself") << "/home/al"
                                         << "/home/al"
                                         << "~";
        // "/home/al" is a prefix of this path as text but not as a folder. Cutting it off without
        // looking for the separator would give "~ex/x/.env".
        QTest::newRow("a longer name") << "/home/alex/x/.env"
                                       << "/home/al"
                                       << "/home/alex/x/.env";
        QTest::newRow("outside") << "/srv/x/.env"
                                 << "/home/al"
                                 << "/srv/x/.env";
        // The home must match at the start of the path, not somewhere inside it.
        QTest::newRow("home further in") << "/srv/home/al/.env"
                                         << "/home/al"
                                         << "/srv/home/al/.env";
        // The slash at the end of the home must not swallow the one after the tilde, which would
        // give "~.env".
        QTest::newRow("home with a slash") << "/home/al/.env"
                                           << "/home/al/"
                                           << "~/.env";
        // Every absolute path lies below "/", so shortening would only turn "/etc/.env" into
        // "~/etc/.env". With the root as home, paths stay in full.
        QTest::newRow("root home") << "/etc/.env"
                                   << "/"
                                   << "/etc/.env";
    }
    void shortPath() {
        QFETCH(QString, path);
        QFETCH(QString, home);
        QTEST(KeysModel::shortPath(path, home), "shown");
    }

    // The showing's search finds the key files of the sources and chooses the first place.
    void searchOnShowing() {
        const QString src = path(QStringLiteral("src"));
        QVERIFY(writeFile(src + QStringLiteral("/app/.env"), "A=1"));
        // Lies beside the key file, so the exact list expected below also proves that ordinary
        // files are left out.
        QVERIFY(writeFile(src + QStringLiteral("/app/notes.txt"), "no key"));
        Source source;
        source.id = QUuid::createUuid();
        source.path = src;
        // Put first in the settings on purpose: the model has to pass over it and choose m_place,
        // the first place that restic can use.
        const Place github = place(PlaceKind::github);
        setSettings({github, m_place}, {source});

        KeysModel model;
        // Building the model does not search. Until show() has run, files is unset and the status
        // has its single "…", as no place name or path adds another.
        QVERIFY(!model.state().files);
        QCOMPARE(model.form().status.count(QStringLiteral("…")), 1);
        QVERIFY(waitFor(model.show(), kLimit));
        QCOMPARE(*model.state().files, QStringList{src + QStringLiteral("/app/.env")});
        QCOMPARE(model.state().placeId, std::optional<QUuid>(m_place.id));
        // Outside the home folder: in full.
        QCOMPARE(model.form().paths, QStringList{src + QStringLiteral("/app/.env")});
    }

    // Without a restic place none is chosen and both buttons are off.
    void noResticPlace() {
        setSettings({place(PlaceKind::github)});
        KeysModel model;
        QVERIFY(waitFor(model.show(), kLimit));
        QVERIFY(!model.state().placeId);
        const KeysModel::Form form = model.form();
        QVERIFY(form.places.isEmpty());
        QVERIFY(!form.backupEnabled);
        QVERIFY(!form.restoreEnabled);
    }

    // A model gone before its search ends drops the result.
    void searchAfterTheViewIsGone() {
        auto model = std::make_unique<KeysModel>();
        // QCoro tasks start when they are called, so the search is under way before reset()
        // destroys the model. The rest of the coroutine runs inside waitFor, where it must not
        // touch the model any more; the task itself still has to end.
        QCoro::Task<> search = model->show();
        model.reset();
        QVERIFY(waitFor(std::move(search), kLimit));
    }

    void restoreCountsAndRefusal() {
        // Another computer's key-file snapshot: three files new here, two the same, one different.
        const QString old = path(QStringLiteral("old"));
        QVERIFY(writeFile(old + QStringLiteral("/home/old/Projects/a/.env"), "new a"));
        QVERIFY(writeFile(old + QStringLiteral("/home/old/Projects/b/.env.local"), "new b"));
        QVERIFY(writeFile(old + QStringLiteral("/home/old/Projects/c/key.properties"), "new c"));
        QVERIFY(writeFile(old + QStringLiteral("/home/old/Projects/d/.env"), "same d"));
        QVERIFY(writeFile(old + QStringLiteral("/home/old/Projects/e/.env"), "same e"));
        QVERIFY(writeFile(old + QStringLiteral("/home/old/Projects/f/.env"), "theirs"));
        // restic is started directly here, so the repository, password and cache folder are passed
        // by hand in place of what Restic::run would arrange.
        Environment env{{QStringLiteral("RESTIC_REPOSITORY"), m_place.path},
                        {QStringLiteral("RESTIC_PASSWORD"), kPassword},
                        {QStringLiteral("RESTIC_CACHE_DIR"), path(QStringLiteral("cache"))},
                        {QStringLiteral("HOME"), m_home},
                        {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
        // Running in "old" lets the backup name the relative folder "home". The snapshot then
        // holds /home/old/Projects/..., like one from another computer, and not the path of the
        // temporary directory.
        const ExecOptions options{.env = env, .cwd = old};
        // The host name is a foreign one, and restore() still has to take this snapshot, the only
        // one in the repository. Its files belong to /home/old and must come back under m_home.
        const std::optional<RunResult> backup =
            waitFor(exec(QStringLiteral("/usr/bin/restic"),
                         {QStringLiteral("backup"), QStringLiteral("--tag"), QStringLiteral("kind:keys"),
                          QStringLiteral("--host"), QStringLiteral("old-mac"), QStringLiteral("home")},
                         options),
                    kLimit);
        QVERIFY2(backup && backup->code == 0, backup ? qPrintable(backup->err) : "stuck");
        // Only d, e and f exist here. Files a, b and c are missing and get restored (3), d and e
        // have equal content (2), and f differs (1), which gives the counts expected below.
        QVERIFY(writeFile(m_home + QStringLiteral("/Projects/d/.env"), "same d"));
        QVERIFY(writeFile(m_home + QStringLiteral("/Projects/e/.env"), "same e"));
        QVERIFY(writeFile(m_home + QStringLiteral("/Projects/f/.env"), "mine"));

        KeysModel model;
        QVERIFY(waitFor(model.show(), kLimit));
        QCOMPARE(model.form().note, hint());

        // Refused: nothing restored, no text, the button usable again.
        setOwner("no");
        // Created after show(), so it records only what restore() emits. A refusal has to signal a
        // change too, although the state ends up as it began.
        QSignalSpy changes(&model, &KeysModel::changed);
        QVERIFY(waitFor(model.restore(), kLimit));
        QVERIFY(!changes.isEmpty());
        QVERIFY(!model.state().busy);
        QVERIFY(!model.state().message);
        QCOMPARE(model.form().note, hint());
        QVERIFY(model.form().restoreEnabled);
        QVERIFY(!QFile::exists(m_home + QStringLiteral("/Projects/a/.env")));

        setOwner("yes");
        QVERIFY(waitFor(model.restore(), kLimit));
        // The numbers fill the placeholders in order: returned 3, already in place 2, put beside
        // 1.
        const QString counts = fillPlaceholders(
            localized(QStringLiteral("Возвращено: %d, уже на месте: %d, положено рядом: %d")),
            {QStringLiteral("3"), QStringLiteral("2"), QStringLiteral("1")});
        QCOMPARE(model.state().message, std::optional<QString>(counts));
        QCOMPARE(model.form().note, counts);
        QVERIFY(!model.state().busy);
        QCOMPARE(readFile(m_home + QStringLiteral("/Projects/a/.env")), QByteArray("new a"));
        // The differing file keeps its local content; the count of files put beside covers the
        // snapshot's "theirs".
        QCOMPARE(readFile(m_home + QStringLiteral("/Projects/f/.env")), QByteArray("mine"));

        // A refusal after a result keeps that result.
        setOwner("no");
        QVERIFY(waitFor(model.restore(), kLimit));
        QCOMPARE(model.form().note, counts);

        // A new showing starts with the hint and the first place again.
        const Place second = place(PlaceKind::folder, path(QStringLiteral("places/other")));
        setSettings({m_place, second});
        // The choice belongs to this model alone. The next one reads the same settings and still
        // starts with m_place, since choosing does not reorder or save the places.
        model.choose(second.id);
        QCOMPARE(model.state().placeId, std::optional<QUuid>(second.id));
        KeysModel again;
        QVERIFY(waitFor(again.show(), kLimit));
        QCOMPARE(again.form().note, hint());
        QCOMPARE(again.state().placeId, std::optional<QUuid>(m_place.id));
    }

    // A failing restore shows the error after "Error: "; the tab stays usable.
    void restoreFailure() {
        // No repository was ever created at this path, so restic fails although the place is in
        // the settings and the owner agrees.
        const Place missing = place(PlaceKind::folder, path(QStringLiteral("places/none")));
        setSettings({missing});
        KeysModel model;
        QVERIFY(waitFor(model.show(), kLimit));
        QVERIFY(waitFor(model.restore(), kLimit));
        const QString prefix = localized(QStringLiteral("Ошибка")) + QStringLiteral(": ");
        QVERIFY2(model.state().message && model.state().message->startsWith(prefix) &&
                     model.state().message->size() > prefix.size(),
                 qPrintable(model.state().message.value_or(QStringLiteral("<none>"))));
        // Enabled again means that busy was cleared on the failing path as well.
        QVERIFY(model.form().restoreEnabled);
    }

    // A missing password, or a chosen place that is gone, does nothing and shows nothing.
    void restoreWithoutWhatItNeeds() {
        KeysModel model;
        QVERIFY(waitFor(model.show(), kLimit));
        // Removed only after show(), so the model still holds the id of m_place while the settings
        // no longer have it. restore() must look the place up again and stop quietly.
        setSettings({});
        QVERIFY(waitFor(model.restore(), kLimit));
        QVERIFY(!model.state().message && !model.state().busy);

        // m_place comes back with the same id, so the model's choice is valid again and the
        // missing password is the only obstacle left.
        setSettings({m_place});
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        QVERIFY(waitFor(model.restore(), kLimit));
        QVERIFY(!model.state().message && !model.state().busy);
        // init does not set the password, so it is put back here for any test that runs
        // afterwards.
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
    }
};

// The model needs an event loop for its tasks but no windows, so a QCoreApplication is enough and
// the test runs without a display.
QTEST_GUILESS_MAIN(TestKeysView)
#include "TestKeysView.moc"
