#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Files.h"
#include "platform/Uuid.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"
#include "tests/app/ResticStandIn.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kLimit = 300'000;
// Stored again before each test, so a repository made with it counts as the person's own.
const QString kPassword = QStringLiteral("correct horse battery staple");
// Twelve words joined by hyphens: to the blank-only word count one piece, a password of the person's own.
const QString kOwnPassword =
    QStringLiteral("Correct-Horse-Battery-Staple-Orbit-Lemon-Violin-Candle-Harbor-Maple-Quartz-Ember");

// Reads the place back from the engine's settings, not from the test's local copy, which the
// engine does not update. Callers dereference the result directly, so use it only for an id that
// was put into the settings.
std::optional<Place> stored(const QUuid& id) {
    for (const Place& p : Engine::shared().settings().places)
        if (p.id == id) return p;
    return std::nullopt;
}

// Asks restic directly, bypassing the engine and its stored password, so it proves which password
// a repository really takes. A missing repository and a wrong password both give false.
bool opens(const Place& place, const QString& password) {
    const QStringList args{QStringLiteral("cat"), QStringLiteral("config")};
    const std::optional<RunResult> r = waitFor(Restic::run(place, args, password), kLimit);
    return r && r->code == 0;
}

} // namespace

class TestPlaceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Held by pointer because it may only be built once initTestCase has set the environment.
    std::unique_ptr<ResticStandIn> m_restic;
    // Numbers the folders places/1, places/2 and so on, so no test or data row finds a repository
    // left by an earlier one.
    int m_places = 0;

    // Only chooses a path. Nothing is created on disk and the place is not in the settings until
    // setPlaces is called; tests that expect an absent folder rely on this.
    Place folderPlace() {
        Place p = Place::make(PlaceKind::folder);
        p.path = m_root.filePath(QStringLiteral("places/%1").arg(++m_places));
        return p;
    }

    // Replaces the whole list of places but carries every other setting over, since it edits a
    // copy of the current settings.
    void setPlaces(const QList<Place>& places) {
        Settings s = Engine::shared().settings();
        s.places = places;
        Engine::shared().setSettings(s);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        // Set before the first use of Engine::shared(), so the engine's data lands under the
        // temporary root.
        qputenv("ARKEL_DATA_DIR", m_root.filePath(QStringLiteral("data")).toUtf8());
        // The iCloud test builds and deletes a Library folder under this home, which must
        // therefore never be the real one.
        qputenv("HOME", m_root.filePath(QStringLiteral("home")).toUtf8());
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("home"))));
        // A service name given from outside wins over this default.
        if (!qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE"))
            qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.placetest.test");
        // The tests overwrite and clear the repository password and the GitHub token. If this
        // check fails, Qt Test runs none of the test functions.
        QVERIFY(Keychain::isTestService());
        m_restic = std::make_unique<ResticStandIn>();
    }
    // Qt Test calls this before each test function and before each data row, so recorded restic
    // calls never carry over from one row to the next.
    void init() {
        // Earlier tests may leave the password cleared, set to "earlier" or replaced by a
        // generated phrase.
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        (void)m_restic->take();
    }
    void cleanupTestCase() {
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
        (void)Keychain::set(QString(), KeychainAccount::gitHubToken);
        m_restic.reset();
    }

    // A GitHub place is tested through its token alone, even without a repository password.
    void githubPlaceAsksOnlyTheToken() {
        WebFake github;
        // The login given here must reappear at the end of the result text, after the colon.
        github.answer(200, R"({"login":"octo"})");
        GitHub::setService({github.url()});
        QVERIFY(Keychain::set(QStringLiteral("ghp_token"), KeychainAccount::gitHubToken));
        // With a folder place this same state gives the "key needed" answer, so success below
        // shows that the password is not consulted.
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        Place place = Place::make(PlaceKind::github);
        // A marker: if the check wrote to the stored place, this text would be gone.
        place.lastError = QStringLiteral("old");
        setPlaces({place});

        const std::optional<Engine::TestResult> result = waitFor(Engine::shared().test(place), kLimit);
        QVERIFY(result);
        QVERIFY(result->ok);
        QCOMPARE(result->text, localized(QStringLiteral("Работает")) + QStringLiteral(": octo"));
        // One request to /user and no restic call is the whole check for this kind of place.
        QCOMPARE(github.requests().size(), 1);
        QCOMPARE(github.requests().first().path(), QByteArray("/user"));
        QVERIFY(m_restic->take().isEmpty());
        // The token's answer is handed back as it is; the place is left alone.
        QCOMPARE(stored(place.id)->lastError, place.lastError);
    }

    // The missing password has to be noticed before restic starts: no call is recorded and the
    // place's folder is not created.
    void withoutPasswordNoResticRuns() {
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        const Place place = folderPlace();
        setPlaces({place});
        const std::optional<Engine::TestResult> result = waitFor(Engine::shared().test(place), kLimit);
        QVERIFY(result);
        QVERIFY(!result->ok);
        QCOMPARE(result->text, localized(QStringLiteral("Нужен ключ")));
        QVERIFY(m_restic->take().isEmpty());
        QVERIFY(!QFileInfo::exists(place.path));
    }

    void restic_data() {
        // "none": nothing at the place's path; "ours": a repository with the stored password;
        // "other": one with another password.
        QTest::addColumn<QString>("repository");
        // Whether the place is in the engine's settings when it is tested.
        QTest::addColumn<bool>("saved");
        // The flag the place carries into the check. When true, the engine skips "cat config" and
        // "init".
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        // Expected calls in order. Each entry holds just the subcommand and the argument after it,
        // not the full command line.
        QTest::addColumn<QStringList>("calls");
        const QString works = localized(QStringLiteral("Работает"));
        const QString wrong = localized(QStringLiteral("Неверный пароль"));
        const QString config = QStringLiteral("cat config");
        const QString init = QStringLiteral("init --repository-version");
        const QString stats = QStringLiteral("stats --mode");

        // The longest path: "cat config" finds no repository, "init" creates one, then "stats"
        // reads its size.
        QTest::newRow("new place is created")
            << "none" << true << false << true << works << QStringList{config, init, stats};
        // Here "cat config" succeeds, so "init" must not run.
        QTest::newRow("existing repository")
            << "ours" << true << false << true << works << QStringList{config, stats};
        // Trusted without asking: only the usage refresh reaches the repository, and its failure is silent.
        QTest::newRow("initialised, repository gone")
            << "none" << true << true << true << works << QStringList{stats};
        // A refused password must not be taken for a missing repository: the check stops after
        // "cat config", with no "init" and no "stats".
        QTest::newRow("wrong password") << "other" << true << false << false << wrong << QStringList{config};
        // The check may have created the repository; nothing is stored for a place not saved yet.
        QTest::newRow("unsaved place")
            << "none" << false << false << false << QString() << QStringList{config, init};
    }
    void restic() {
        QFETCH(QString, repository);
        QFETCH(bool, saved);
        QFETCH(bool, initialized);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        QFETCH(QStringList, calls);

        Place place = folderPlace();
        place.initialized = initialized;
        if (repository != QLatin1String("none")) {
            const QString password =
                repository == QLatin1String("ours") ? kPassword : QStringLiteral("another");
            // The repository is made through restic directly, so the engine learns nothing of it
            // and the place keeps the initialized flag of its row.
            const QStringList initArgs{QStringLiteral("init")};
            const std::optional<RunResult> made = waitFor(Restic::run(place, initArgs, password), kLimit);
            QVERIFY(made && made->code == 0);
        }
        // Old values are planted so that the end of the test can tell what the check clears from
        // what it must keep.
        place.lastError = QStringLiteral("old error");
        place.lastBackup = QDateTime(QDate(2026, 5, 1), QTime(8, 0), Qt::UTC);
        // A bystander. It shows whether the engine writes to the wrong entry, and it is the only
        // stored place in the unsaved row.
        const Place other = folderPlace();
        setPlaces(saved ? QList<Place>{other, place} : QList<Place>{other});
        const Settings before = Engine::shared().settings();
        (void)m_restic->take();

        const std::optional<Engine::TestResult> result = waitFor(Engine::shared().test(place), kLimit);
        QVERIFY(result);
        QCOMPARE(result->ok, ok);
        QCOMPARE(result->text, text);
        QCOMPARE(m_restic->take(), calls);

        if (!saved) {
            // The settings are compared whole, so neither a new place nor any changed field can
            // slip through.
            QVERIFY(Engine::shared().settings() == before);
            // Although the result was not ok, "init" did run, and the repository it left opens
            // with the stored password.
            QVERIFY(opens(place, kPassword));
            return;
        }
        const Place after = *stored(place.id);
        QCOMPARE(after.lastBackup, place.lastBackup);
        // Success clears the old error. A failed check leaves it as it was and reports the reason
        // only in its result.
        QCOMPARE(after.lastError, ok ? std::optional<QString>() : place.lastError);
        // The flag ends up equal to the outcome: a successful check turns it on, and a wrong
        // password leaves it off.
        QCOMPARE(after.initialized, ok);
        // The usage comes from the repository when there is one to ask.
        QCOMPARE(after.usedBytes.has_value(), ok && !initialized);
        QVERIFY(*stored(other.id) == other);
    }

    // What the repository password becomes, read back from the Secret Service.
    void usePassword_data() {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("stored"); // empty: the earlier password stays
        // The normalised form of a phrase: lower case, single spaces, no punctuation. Several rows
        // below must arrive at exactly this text.
        const QString twelve =
            QStringLiteral("abandon ability able about above absent absorb abstract absurd "
                           "abuse access accident");
        // Eleven words, one short of a phrase, so the capitals must survive.
        const QString eleven = QStringLiteral("The Quick brown Fox jumps over the lazy Dog at Noon");

        QTest::newRow("own password of hyphen-joined words") << kOwnPassword << kOwnPassword;
        QTest::newRow("own password, trimmed")
            << QStringLiteral("  \t") + kOwnPassword + QStringLiteral("\n") << kOwnPassword;
        QTest::newRow("11 words, capitals kept") << eleven << eleven;
        // Ten words plus "eleven-twelve" make eleven pieces at blanks. The hyphen does not split a
        // piece, so the text stays as typed.
        QTest::newRow("11 words and a hyphenated pair") << QStringLiteral("one two three four five six seven "
                                                                          "eight nine ten eleven-twelve")
                                                        << QStringLiteral("one two three four five six seven "
                                                                          "eight nine ten eleven-twelve");
        QTest::newRow("12 words") << twelve << twelve;
        QTest::newRow("12 words, capitals and blank runs")
            << QStringLiteral(
                   "  Abandon ABILITY able   about above absent absorb abstract absurd abuse access "
                   "Accident ")
            << twelve;
        // Split at blanks this gives twelve pieces, each but the last ending in a comma, and the
        // commas are dropped.
        QTest::newRow("12 words, commas after words")
            << QStringLiteral(
                   "abandon, ability, able, about, above, absent, absorb, abstract, absurd, abuse, "
                   "access, accident")
            << twelve;
        // The hyphens stand alone between blanks, so they are separators and vanish, unlike the
        // one inside "eleven-twelve".
        QTest::newRow("12 words, hyphens between words")
            << QStringLiteral(
                   "abandon - ability - able - about - above - absent - absorb - abstract - absurd - "
                   "abuse - access - accident")
            << twelve;
        // Without a blank this is a single piece, hence a password: commas and the capital A stay.
        QTest::newRow("commas only") << QStringLiteral(
                                            "Abandon,ability,able,about,above,absent,absorb,abstract,"
                                            "absurd,abuse,access,accident")
                                     << QStringLiteral(
                                            "Abandon,ability,able,about,above,absent,absorb,abstract,"
                                            "absurd,abuse,access,accident");
        // Line breaks do not count as blanks here, so this too is one piece. Only the last line
        // break is trimmed; the inner ones and the capital stay.
        QTest::newRow("line breaks only")
            << QStringLiteral("Abandon\nability\nable\nabout\nabove\nabsent\n"
                              "absorb\nabstract\nabsurd\nabuse\naccess\naccident\n")
            << QStringLiteral("Abandon\nability\nable\nabout\nabove\nabsent\n"
                              "absorb\nabstract\nabsurd\nabuse\naccess\naccident");
        // Twelve pieces at blanks, some holding a line break: a phrase, normalised across the lines.
        QTest::newRow("lines of blank-separated words")
            << QStringLiteral("abandon ability able about\nabove absent absorb abstract\nabsurd abuse access "
                              "accident x1 x2 x3")
            << twelve + QStringLiteral(" x1 x2 x3");
        QTest::newRow("blank") << QStringLiteral(" \n\t ") << QString();
    }
    void usePassword() {
        QFETCH(QString, entered);
        QFETCH(QString, stored);
        // An empty expected text stands for "no usable password", whether the function returns
        // nothing or an empty string.
        QCOMPARE(Engine::normalizedPassword(entered).value_or(QString()), stored);
        // A known earlier value makes it visible whether the entered text replaced it.
        QVERIFY(Keychain::set(QStringLiteral("earlier"), KeychainAccount::repositoryPassword));
        // The return value is false for the blank row too, so it cannot tell whether the password
        // was kept; reading it back below does.
        QVERIFY(!Engine::shared().usePassword(entered));
        QCOMPARE(Engine::password(),
                 std::optional<QString>(stored.isEmpty() ? QStringLiteral("earlier") : stored));
    }

    // The person's own password opens the repository they made with it.
    void ownPasswordOpensItsRepository() {
        // The repository is made with the raw text, while the engine gets it through usePassword.
        // Had normalisation altered a single character, the check would answer "wrong password".
        Place place = folderPlace();
        const QStringList initArgs{QStringLiteral("init")};
        const std::optional<RunResult> made = waitFor(Restic::run(place, initArgs, kOwnPassword), kLimit);
        QVERIFY(made && made->code == 0);
        setPlaces({place});

        QVERIFY(!Engine::shared().usePassword(kOwnPassword));
        const std::optional<Engine::TestResult> result = waitFor(Engine::shared().test(place), kLimit);
        QVERIFY(result);
        QCOMPARE(result->text, localized(QStringLiteral("Работает")));
        QVERIFY(result->ok);
    }

    // An iCloud Drive place works only where the sync client's folder is there: without it the check
    // and the backup fail, say so, and make nothing under the home folder.
    void iCloudDriveWorksOnlyWhereItsFolderExists_data() {
        QTest::addColumn<bool>("synced");
        QTest::newRow("no iCloud Drive folder") << false;
        QTest::newRow("iCloud Drive folder") << true;
    }
    void iCloudDriveWorksOnlyWhereItsFolderExists() {
        QFETCH(bool, synced);
        const QString home = m_root.filePath(QStringLiteral("home"));
        const QString drive = home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
        // Clears what the other row may have left, so the outcome does not depend on row order.
        QVERIFY(removeTree(home + QStringLiteral("/Library")));
        if (synced) QVERIFY(QDir().mkpath(drive));
        Place place = Place::make(PlaceKind::icloud);
        place.path = drive + QStringLiteral("/Arkel");
        // Trusted earlier: the folder is still asked for before each use.
        place.initialized = !synced;
        // Built by hand instead of with setPlaces because the backup below also needs a source.
        Settings s = Engine::shared().settings();
        s.places = {place};
        const QString folder = m_root.filePath(QStringLiteral("source"));
        QVERIFY(QDir().mkpath(folder));
        // Opening for writing creates an empty file, and the temporary QFile closes it at once.
        QVERIFY(QFile(folder + QStringLiteral("/a.txt")).open(QIODevice::WriteOnly));
        s.sources = {Source{newUuid(), folder, SourceKind::files, true}};
        Engine::shared().setSettings(s);
        (void)m_restic->take();

        const QString off =
            localized(QStringLiteral("iCloud Drive выключен на этом компьютере: нет синхронизируемой папки "
                                     "~/Library/Mobile Documents/com~apple~CloudDocs"));
        // Guards the translation: the text must equal the English sentence exactly when the
        // language is not Russian, so a missing translation fails here.
        QCOMPARE(off == QStringLiteral("iCloud Drive is off on this computer: there is no synced folder "
                                       "~/Library/Mobile Documents/com~apple~CloudDocs"),
                 !isRussian());
        const std::optional<Engine::TestResult> result = waitFor(Engine::shared().test(place), kLimit);
        QVERIFY(result);
        QCOMPARE(result->ok, synced);
        QCOMPARE(result->text, synced ? localized(QStringLiteral("Работает")) : off);
        // Only completion is checked here; whether the backup worked is read from the stored place
        // below.
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::files}, false), kLimit));
        // A successful backup leaves no error. Without the folder, the stored error is the same
        // sentence the check returned.
        QCOMPARE(stored(place.id)->lastError,
                 synced ? std::optional<QString>() : std::optional<QString>(off));
        QCOMPARE(stored(place.id)->lastBackup.has_value(), synced);
        if (synced) {
            QVERIFY(opens(place, kPassword));
        } else {
            QVERIFY(m_restic->take().isEmpty());
            // The whole Library folder must still be absent, which shows that neither the check
            // nor the backup created any part of the path.
            QVERIFY(!QFileInfo::exists(home + QStringLiteral("/Library")));
        }
    }

    // A new phrase replaces the stored one without asking; repositories open only with their own.
    void createPasswordReplacesTheStoredOne() {
        const std::optional<QString> first = Engine::shared().createPassword();
        QVERIFY(first);
        // Splitting at single spaces also checks the spacing: a doubled space would yield an empty
        // word and a count other than 24.
        const QStringList words = first->split(QLatin1Char(' '));
        QCOMPARE(words.size(), 24);
        for (const QString& word : words)
            QVERIFY2(Recovery::words().contains(word), qPrintable(word));
        // The phrase is already stored when createPassword returns, with no call to usePassword.
        QCOMPARE(Engine::password(), first);

        const Place place = folderPlace();
        setPlaces({place});
        // This check creates the repository, locking it to the first phrase.
        std::optional<Engine::TestResult> result = waitFor(Engine::shared().test(place), kLimit);
        QVERIFY(result && result->ok);
        QVERIFY(opens(place, *first));

        const std::optional<QString> second = Engine::shared().createPassword();
        QVERIFY(second);
        QVERIFY(*second != *first);
        QCOMPARE(Engine::password(), second);
        // A fresh copy of the place, not yet trusted: its repository refuses the new phrase.
        setPlaces({place});
        // A place still marked initialized would skip "cat config" and pass. The local copy never
        // received that flag, so the refusal comes to light.
        result = waitFor(Engine::shared().test(place), kLimit);
        QVERIFY(result);
        QVERIFY(!result->ok);
        QCOMPARE(result->text, localized(QStringLiteral("Неверный пароль")));
    }
};

// Provides an application object without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestPlaceTest)
#include "TestPlaceTest.moc"
