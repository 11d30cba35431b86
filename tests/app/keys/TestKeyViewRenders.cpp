/*
 * Puts the key widgets on screen with real models behind them and saves what they draw as PNG
 * files. The assertions look at model state and at whether each picture could be made; no picture
 * is compared with an earlier one. Set-up points HOME and the data folder into a temporary
 * directory and stores a fresh phrase in the keychain, and the slots share these along with the
 * Engine singleton's settings. Widgets that live on a page are drawn through RenderHost, while the
 * two sheets are windows of their own and go through renderWindow.
 */
#include "app/keys/KeyFileModel.h"
#include "app/keys/KeysModel.h"
#include "app/keys/KeysView.h"
#include "app/keys/OpenKeyFileView.h"
#include "app/keys/PhraseView.h"
#include "app/keys/SaveKeySheet.h"
#include "app/keys/ShowKeyButton.h"

#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "kit/glass/AccentButton.h"
#include "platform/FileDialogs.h"
#include "tests/TestSupport.h"
#include "tests/app/RenderHost.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// In milliseconds, so one minute. It is an upper bound for waits that end as soon as their
// condition holds.
constexpr int kLimit = 60'000;
const QString kFolder = QStringLiteral(RENDERS_DIR);

// The second run of this test renders in Russian: the names get "-ru".
QString named(const QString& name) {
    // Both runs write to kFolder, so without the suffix the second would replace the first one's
    // pictures.
    return isRussian() ? name + QStringLiteral("-ru") : name;
}

// A top-level window (a sheet) rendered in both themes.
bool renderWindow(QWidget& window, const QString& name) {
    for (const QString& theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        // The theme is set before the window is shown or grabbed, so each pass draws with its own
        // look.
        GlassLook::shared().setTheme(theme);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, kLimit)) return false;
        // Delivers events still queued after the exposure, such as layout and repaint requests,
        // before the picture is taken.
        QCoreApplication::processEvents();
        // In the Russian run "save-sheet" in the dark pass becomes "save-sheet-ru-dark.png".
        if (!window.grab().toImage().save(kFolder + QLatin1Char('/') + named(name) + QLatin1Char('-') +
                                          theme + QStringLiteral(".png")))
            return false;
    }
    // The window is still open here and the dark theme still set; callers close their sheet with
    // reject().
    return true;
}

} // namespace

// Every key view offscreen, light and dark, to PNG files in the build folder for people to look at.
class TestKeyViewRenders : public QObject {
    Q_OBJECT

    GlassFixture m_glass{QStringLiteral("app.delmar.key-view-renders")};
    QTemporaryDir m_dir;
    QString m_phrase;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString home = m_dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        qputenv("ARKEL_TEST_OWNER", "yes");
        // Must come before the first write: this test replaces the repository password and finally
        // empties it, so it may only go on with the test service. A failure here keeps Qt Test
        // from running the slots.
        QVERIFY(Keychain::isTestService());
        GlassLook::shared().setPersist(false);
        QVERIFY(QDir().mkpath(kFolder));
        // A failed phrase generation turns into an empty string, which the next check catches.
        m_phrase = Recovery::newPhrase().value_or(QString());
        QVERIFY(!m_phrase.isEmpty());
        QVERIFY(Keychain::set(m_phrase, KeychainAccount::repositoryPassword));
    }

    void cleanupTestCase() {
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
        FileDialogs::setStandIns({}, {});
        GlassLook::shared().setTheme(QStringLiteral("system"));
    }

    void keys() {
        // homePath() reads HOME, so this lies inside the temporary home made by initTestCase.
        const QString projects = QDir::homePath() + QStringLiteral("/Projects");
        QVERIFY(writeFile(projects + QStringLiteral("/shop/.env"), "A=1"));
        QVERIFY(writeFile(projects + QStringLiteral("/shop/android/key.properties"), "k"));
        QVERIFY(writeFile(projects + QStringLiteral("/api/.env.production"), "B=2"));
        Source source;
        source.id = QUuid::createUuid();
        source.path = projects;
        Place place = Place::make(PlaceKind::folder);
        place.path = m_dir.filePath(QStringLiteral("places/a"));
        // Changes a copy and writes it back whole, which leaves the settings other than sources
        // and places as they were.
        Settings s = Engine::shared().settings();
        s.sources = {source};
        s.places = {place};
        Engine::shared().setSettings(s);

        auto* view = new KeysView;
        RenderHost host(view, {760, 560});
        QVERIFY(host.show());
        // The search runs asynchronously once the view is shown, and files has no value until it
        // ends. The macro keeps the event loop turning meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(view->model().state().files.has_value(), kLimit);
        QCOMPARE(view->model().state().files->size(), 3);
        const QListWidget* list = view->findChild<QListWidget*>();
        QVERIFY(list);
        QCOMPARE(list->count(), 3);
        QVERIFY(list->item(0)->text().startsWith(QStringLiteral("~/Projects/")));
        QVERIFY(host.renderBoth(kFolder, named(QStringLiteral("keys"))));
    }

    // The phrase view in the middle of a page, light and dark.
    static bool renderPhrase(const QString& phrase, QSize size, const QString& name) {
        auto* view = new PhraseView(phrase);
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addStretch(1);
        column->addWidget(view);
        column->addStretch(1);
        RenderHost host(page, size);
        return host.renderBoth(kFolder, named(name));
    }

    void phrase() { QVERIFY(renderPhrase(m_phrase, {640, 360}, QStringLiteral("phrase"))); }

    // A typed password with a long piece: the piece wraps inside its cell.
    void typedPassword() {
        QString typed;
        // Adds 206 characters without a space, from "a0" through "z5" and "a6" to "y2". The letter
        // and digit cycles only meet again after 130 steps, so no pair repeats and a lost or
        // doubled line shows in the picture.
        for (int i = 0; i < 103; ++i)
            typed.append(QChar(u'a' + i % 26)).append(QChar(u'0' + i % 10));
        QVERIFY(renderPhrase(QStringLiteral("open ") + typed + QStringLiteral(" sesame"), {800, 480},
                             QStringLiteral("phrase-typed")));
    }

    void saveSheet() {
        Place place = Place::make(PlaceKind::folder);
        place.path = m_dir.filePath(QStringLiteral("places/a"));
        Settings s = Engine::shared().settings();
        s.places = {place};
        Engine::shared().setSettings(s);
        SaveKeySheet sheet(m_phrase, {});
        // The sheet has not been shown yet, so isVisible() would be false. isVisibleTo() asks
        // whether the toggle would appear together with the sheet.
        QVERIFY(sheet.placesToggle()->isVisibleTo(&sheet));
        sheet.passwordField()->setText(QStringLiteral("correct horse battery"));
        sheet.repeatField()->setText(QStringLiteral("correct horse"));
        // The two entries differ, yet the button is enabled: the mismatch is reported by save(),
        // not by blocking the button.
        QVERIFY(sheet.saveButton()->isEnabled());
        sheet.save();
        QCOMPARE(sheet.model().form().error,
                 std::optional<QString>(localized(QStringLiteral("Пароли не совпадают"))));
        QVERIFY(renderWindow(sheet, QStringLiteral("save-sheet")));
        // Closing empties what was typed.
        sheet.reject();
        QVERIFY(sheet.passwordField()->text().isEmpty());
        QVERIFY(sheet.repeatField()->text().isEmpty());
    }

    void openKeyFile() {
        const QString file = m_dir.filePath(QStringLiteral("Holdwell recovery key.arkelkey"));
        QVERIFY(writeFile(file, "not a key file"));
        // The lambda holds its own copy of the path because it stays installed after this slot
        // returns, until cleanupTestCase replaces it.
        FileDialogs::setStandIns({}, [file] { return FileChoice{true, file}; });
        auto* view = new OpenKeyFileView([](const QString&) {});
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addStretch(1);
        column->addWidget(view);
        column->addStretch(1);
        RenderHost host(page, {560, 220});
        QVERIFY(host.renderBoth(kFolder, named(QStringLiteral("open-key-file-empty"))));
        view->chooseFile();
        view->passwordField()->setText(QStringLiteral("secret"));
        view->open();
        // A file that is no key file at all gives the same message as a wrong password.
        QCOMPARE(view->model().form().error,
                 std::optional<QString>(localized(QStringLiteral("Неверный пароль"))));
        QVERIFY(host.renderBoth(kFolder, named(QStringLiteral("open-key-file"))));
    }

    void showKey() {
        auto* button = new ShowKeyButton;
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->addWidget(button, 0, Qt::AlignCenter);
        RenderHost host(page, {420, 120});
        QVERIFY(host.renderBoth(kFolder, named(QStringLiteral("show-key-button"))));
        // press() is a task, and the sheet is looked up only after it has ended. The owner's
        // answer was set to "yes" in initTestCase.
        QVERIFY(waitFor(button->model().press(), kLimit));
        QVERIFY(button->sheet());
        QVERIFY(renderWindow(*button->sheet(), QStringLiteral("show-key-sheet")));
        button->sheet()->reject();
    }
};

// Widgets need a full QApplication, which this macro creates when Qt Widgets is in use.
QTEST_MAIN(TestKeyViewRenders)
#include "TestKeyViewRenders.moc"
