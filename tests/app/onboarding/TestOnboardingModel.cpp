/*
 * Drives OnboardingModel through its ways to a finished setup: a new phrase, a kept password, a
 * typed one, or the content of a key file. Each test acts on a fresh model and then looks at what
 * it left in the keychain, the engine's settings, the settings file, the navigation lock and the
 * login item. That state is shared by all tests, so init() resets it before every test and every
 * data row. The case without a keyring runs in a child process, because the bus address has to be
 * set before that process starts.
 */
#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/keys/TransferBundle.h"
#include "app/onboarding/OnboardingModel.h"
#include "platform/LoginItem.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Lower case with single blanks, the form in which the model is expected to store a typed phrase,
// so it serves as both input and expected result.
const QString kPhrase24 =
    QStringLiteral("abandon ability able about above absent absorb abstract absurd abuse access accident "
                   "account accuse achieve acid acoustic acquire across act action actor actress actual");

// Goes through localized() instead of comparing with a fixed text, so the expected message follows
// the language the tests run in.
QString saveErrorText() {
    return localized(QStringLiteral("Не удалось сохранить пароль в Связке ключей"));
}

} // namespace

// The first-run screen's decisions and effects, against the private Secret Service and a throw-away
// home and data folder.
class TestOnboardingModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    QString home() const { return m_root.filePath(QStringLiteral("home")); }

    // A fresh computer: no password, no settings, no login item, no Projects folder.
    void reset() {
        // An empty password is how the tests express "none stored"; afterwards start() must create
        // a phrase without asking.
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        Engine::shared().setSettings(Settings());
        QFile::remove(LoginItem::entryPath());
        QDir(home() + QStringLiteral("/Projects")).removeRecursively();
        // Locked again so that verifyFinished() proves this test's model did the unlocking, not an
        // earlier one.
        Nav::shared().setLocked(true);
    }

    // Checks the flag in the running engine and again in the file, since a setting held only in
    // memory would bring onboarding back at the next start.
    void verifyFinished(const OnboardingModel& model) {
        QVERIFY(model.finished());
        QVERIFY(Engine::shared().settings().setupDone);
        QVERIFY(Store::load().setupDone);
        QVERIFY(!Nav::shared().locked());
        QVERIFY(LoginItem::enabled());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_root.isValid());
        QVERIFY(QDir().mkpath(home()));
        // Must come before the first use of the engine or LoginItem, or they could work with the
        // real home. The child runs this too and gets folders under its own m_root.
        qputenv("HOME", home().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
        qputenv("ARKEL_DATA_DIR", m_root.filePath(QStringLiteral("data")).toUtf8());
    }

    void init() {
        // reset() writes to the keychain, which fails in the child that has no keyring. The child
        // starts from new folders anyway.
        if (!isChildRun()) reset();
    }

    void startWithoutPasswordShowsTheNewPhraseOnce() {
        OnboardingModel model;
        QCOMPARE(model.screen(), OnboardingModel::Screen::start);
        model.start();
        QVERIFY(!model.askReplace());
        QCOMPARE(model.screen(), OnboardingModel::Screen::phrase);
        QVERIFY(model.phrase());
        QCOMPARE(model.phrase()->split(QLatin1Char(' ')).size(), 24);
        // The phrase is already stored when it is shown, before finish() is called.
        QCOMPARE(Engine::password(), model.phrase());
        QVERIFY(!model.saveError());
        QVERIFY(!model.finished());

        // A rebuilt screen starts over and finds the stored password.
        OnboardingModel rebuilt;
        QCOMPARE(rebuilt.screen(), OnboardingModel::Screen::start);
        QVERIFY(!rebuilt.phrase());
        rebuilt.start();
        QVERIFY(rebuilt.askReplace());

        // Copied first because finish() clears the phrase from the model, and the last line still
        // needs it.
        const QString phrase = *model.phrase();
        model.finish();
        QVERIFY(!model.phrase());
        verifyFinished(model);
        QCOMPARE(Engine::password(), phrase);
    }

    void startWithPasswordAsksAndKeepsIt() {
        QVERIFY(Keychain::set(QStringLiteral("the old password"), KeychainAccount::repositoryPassword));
        OnboardingModel model;
        model.start();
        QVERIFY(model.askReplace());
        QVERIFY(!model.phrase());
        QCOMPARE(model.screen(), OnboardingModel::Screen::start);
        model.dismissReplace();
        QVERIFY(!model.askReplace());
        // Asks a second time and then finishes with the question open: finish() must close it and
        // leave the old password alone.
        model.start();
        model.finish();
        QVERIFY(!model.askReplace());
        verifyFinished(model);
        QCOMPARE(Engine::password(), QStringLiteral("the old password"));
    }

    void replacingStoresANewPhrase() {
        QVERIFY(Keychain::set(QStringLiteral("the old password"), KeychainAccount::repositoryPassword));
        OnboardingModel model;
        model.start();
        // create() is the confirmed replacement. It overwrites the stored password at once, but
        // setup is not done until finish() is called.
        model.create();
        QVERIFY(!model.askReplace());
        QVERIFY(model.phrase());
        QCOMPARE(Engine::password(), model.phrase());
        QVERIFY(!Engine::shared().settings().setupDone);
    }

    void storedValueThatIsNotTextCountsAsNone() {
        // These three bytes are not valid UTF-8, so the value can't be read as text and start()
        // goes ahead without the replace question.
        QVERIFY(Keychain::setData(QByteArray("\xff\xfe\xfd", 3), KeychainAccount::repositoryPassword));
        OnboardingModel model;
        model.start();
        QVERIFY(!model.askReplace());
        QVERIFY(model.phrase());
    }

    void doneNeedsEightCharacters_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("7 letters") << "abcdefg" << false;
        QTest::newRow("8 letters") << "abcdefgh" << true;
        // Seven characters but 13 bytes in UTF-8, so a limit counted in bytes would wrongly let it
        // through.
        QTest::newRow("7 Cyrillic") << "пароль1" << false;
        QTest::newRow("8 Cyrillic") << "парольщи" << true;
        // A thumb with a skin-tone modifier is one character of four UTF-16 units.
        QTest::newRow("6 letters and an emoji with a modifier") << "abcdef👍🏽" << false;
        QTest::newRow("7 letters and an emoji with a modifier") << "abcdefg👍🏽" << true;
        // Eight UTF-16 units, but the last "e" and its accent form one character, which leaves
        // seven.
        QTest::newRow("7 letters and a combining accent") << "abcdefe\u0301" << false;
        QTest::newRow("8 blanks") << "        " << false;
        QTest::newRow("empty") << "" << false;
    }
    void doneNeedsEightCharacters() {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        OnboardingModel model;
        model.showExisting();
        model.setTyped(typed);
        QCOMPARE(model.canSubmit(), enabled);
        // A press on the disabled button changes nothing.
        model.submitTyped();
        // Each row runs after its own reset(), so a password can be present here only if this
        // submitTyped() stored it.
        QCOMPARE(model.finished(), enabled);
        QCOMPARE(Engine::password().has_value(), enabled);
    }

    void typedPhraseIsStoredNormalised() {
        OnboardingModel model;
        model.showExisting();
        QCOMPARE(model.screen(), OnboardingModel::Screen::existing);
        // Upper case, doubled blanks, leading blanks and a final line break must all be gone from
        // what is stored.
        QString typed = kPhrase24.toUpper();
        typed.replace(QStringLiteral(" "), QStringLiteral("  "));
        model.setTyped(QStringLiteral("  ") + typed + QStringLiteral("\n"));
        model.submitTyped();
        QVERIFY(model.typed().isEmpty());
        QCOMPARE(Engine::password(), kPhrase24);
        verifyFinished(model);
    }

    void cancelKeepsTheTypedText() {
        OnboardingModel model;
        model.showExisting();
        model.setTyped(QStringLiteral("half typed"));
        model.cancelExisting();
        QCOMPARE(model.screen(), OnboardingModel::Screen::start);
        model.showExisting();
        QCOMPARE(model.typed(), QStringLiteral("half typed"));
        QVERIFY(!model.finished());
    }

    void finishAddsProjectsAndSavesBoth() {
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/Projects")));
        QVERIFY(Keychain::set(QStringLiteral("the old password"), KeychainAccount::repositoryPassword));
        OnboardingModel model;
        // finish() works without start(): the stored password stays, and an existing Projects
        // folder in the home becomes the first source.
        model.finish();
        verifyFinished(model);
        // The file holds the source and the flag: the flag's assignment started from the settings with
        // the source in them.
        const Settings saved = Store::load();
        QCOMPARE(saved.sources.size(), 1);
        QCOMPARE(saved.sources.first().path, home() + QStringLiteral("/Projects"));
        QCOMPARE(saved.sources.first().kind, SourceKind::code);
        QVERIFY(saved.sources.first().enabled);
    }

    void keyFileWithABundleIsApplied() {
        Place place = Place::make(PlaceKind::folder);
        place.path = m_root.filePath(QStringLiteral("backups"));
        Settings settings;
        settings.places = {place};
        Engine::shared().setSettings(settings);
        const Result<QString> bundle = TransferBundle::make(kPhrase24);
        QVERIFY(bundle.ok());
        // Wipes the place and settings again, so the place found at the end can only have come out
        // of the bundle.
        reset();

        OnboardingModel model;
        model.showExisting();
        model.keyFileOpened(bundle.value());
        verifyFinished(model);
        QCOMPARE(Engine::password(), kPhrase24);
        QCOMPARE(Engine::shared().settings().places.size(), 1);
        QCOMPARE(Engine::shared().settings().places.first().id, place.id);
    }

    void keyFileWithAPhraseIsThePassword() {
        OnboardingModel model;
        model.showExisting();
        // The text does not begin with a brace, so it isn't a bundle and is taken as the password
        // itself.
        model.keyFileOpened(kPhrase24);
        verifyFinished(model);
        QCOMPARE(Engine::password(), kPhrase24);
        QVERIFY(Engine::shared().settings().places.isEmpty());
    }

    // Without a keyring nothing can be stored: onboarding stays with the error, whichever way the
    // password came.
    void noKeyringShowsTheErrorAndDoesNotFinish() {
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // No socket is ever created at this path, so each attempt to store or read a secret in
            // the child fails.
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_root.filePath(QStringLiteral("no-bus")));
            return runInChild(env);
        }
        OnboardingModel model;
        model.start();
        QCOMPARE(model.screen(), OnboardingModel::Screen::start);
        QVERIFY(!model.phrase());
        QCOMPARE(model.saveError(), saveErrorText());

        model.showExisting();
        model.setTyped(QStringLiteral("a password of mine"));
        model.submitTyped();
        QCOMPARE(model.saveError(), saveErrorText());
        QVERIFY(!model.finished());
        // A failed save leaves the user on the screen where the password was typed, so it can be
        // tried again.
        QCOMPARE(model.screen(), OnboardingModel::Screen::existing);

        const QString text = QStringLiteral("{\"phrase\":\"") + kPhrase24 +
                             QStringLiteral("\",\"v\":1,\"places\":[],\"sources\":[],\"secrets\":{}}");
        // Makes sure the text is a valid bundle, so that the error below comes from applying it
        // and not from a text that failed to parse.
        QVERIFY(TransferBundle::parse(text));
        model.keyFileOpened(text);
        QVERIFY(model.saveError());
        model.keyFileOpened(kPhrase24);
        QCOMPARE(model.saveError(), saveErrorText());
        QVERIFY(!model.finished());
        // With no password kept, the setup must not count as done and the app has to stay locked,
        // whichever of the four attempts was made.
        QVERIFY(!Engine::shared().settings().setupDone);
        QVERIFY(Nav::shared().locked());
    }
};

// No GUI application is created: the model is tested through its methods, without the screen that
// shows it.
QTEST_GUILESS_MAIN(TestOnboardingModel)
#include "TestOnboardingModel.moc"
