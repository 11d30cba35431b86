/*
 * Runs the application's shell on live widgets. A test puts settings into the shared Engine and
 * the tab and lock into the shared Nav, builds a RootView or an AppDelegate, and then reads which
 * page, window, menu rows or tray picture result. Those shared objects outlive each test, so
 * init() resets the setup flag, lock mode, tab, lock and owner's answer before every one. Places,
 * folders and the stored password are not reset there, and a test that depends on them sets them
 * itself. Starting state goes in before the view or delegate is built, and later changes check
 * that the live one follows.
 */
#include "app/backup/Engine.h"
#include "app/backup/Recovery.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/keys/OpenKeyFileView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Menus.h"
#include "app/shell/Pages.h"
#include "app/shell/RootView.h"
#include "app/ui/ViewParts.h"
#include "kit/basics/Strings.h"
#include "kit/glass/AccentButton.h"
#include "kit/glass/GlassLook.h"
#include "kit/glass/GlassPalette.h"
#include "kit/look/Look.h"
#include "platform/Defaults.h"
#include "platform/FileDialogs.h"
#include "tests/TestSupport.h"
#include "tests/app/shell/Settle.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Copies the current settings and changes two fields, so places and folders from an earlier test
// stay. Leaving out the mode is not neutral: it puts the lock mode back to idle.
void setSettings(bool setupDone, LockMode mode = LockMode::idle) {
    Settings s = Engine::shared().settings();
    s.setupDone = setupDone;
    s.lockMode = mode;
    Engine::shared().setSettings(s);
}

// The answer stays in the process environment until the next call. A test can therefore confirm
// one opening and refuse the following one, which shows whether the second opening asked at all.
void ownerAnswers(bool yes) {
    qputenv("ARKEL_TEST_OWNER", yes ? "yes" : "no");
}

// Searches the whole subtree by object name and by type, so a name on a widget of another class
// counts as missing. Callers use the result without a check; the warning then tells which name was
// absent before the null pointer is used.
template <typename W = QPushButton> W* named(const QWidget* root, const char* name) {
    W* widget = root->findChild<W*>(QLatin1String(name));
    if (widget == nullptr) qWarning("no widget named %s", name);
    return widget;
}

// Waits for the delegate's answer and folds it into one bool: no answer in time reads as false,
// the same as a refusal.
bool open(AppDelegate& delegate, Tab tab) {
    return waitFor(delegate.openWindow(tab), 60'000).value_or(false);
}

// One folder place that never had a backup, one folder to back up and a repository password: what a
// run needs. The password goes when the guard does.
auto readyToBackUp(const QTemporaryDir& data) {
    (void)Keychain::set(QStringLiteral("tray password"), KeychainAccount::repositoryPassword);
    // Both lists are replaced, not extended, so a run sees exactly one place and one folder
    // whatever earlier tests left behind. No backup time is set here; a test that needs one adds
    // it afterwards.
    Settings s = Engine::shared().settings();
    Place place = Place::make(PlaceKind::folder);
    place.path = data.filePath(QStringLiteral("ready-place"));
    s.places = {place};
    s.sources = {Source{QUuid::createUuid(), data.path(), SourceKind::files, true}};
    Engine::shared().setSettings(s);
    // The caller has to keep this guard in a named variable. As a discarded temporary it would end
    // with the statement and clear the password before the test used it. The settings written
    // above are not undone.
    return qScopeGuard([] { (void)Keychain::set(QString(), KeychainAccount::repositoryPassword); });
}

} // namespace

// The root view's three states, its sidebar and screens, and the delegate's window: opening it behind
// the owner check, and what closing, minimising and leaving the application do to the lock.
class TestShellViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    GlassFixture m_glass{QStringLiteral("app.delmar.arkel")};

private slots:
    // Qt Test calls this once, ahead of the first init(), so the data directory and the owner
    // check's source are settled before this class first touches the Engine.
    void initTestCase() {
        QVERIFY(m_data.isValid());
        // The test service's owner check answers from ARKEL_TEST_OWNER.
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
    }
    // Runs before every data row too, not just before every function. The start is the closed one:
    // locked, with an owner who refuses. A test that needs an open window has to ask for it with
    // ownerAnswers(true) or by unlocking Nav.
    void init() {
        setSettings(true);
        Nav::shared().setTab(Tab::places);
        Nav::shared().setLocked(true);
        ownerAnswers(false);
    }

    // Unfinished setup wins over the lock: both of its rows expect onboarding. The lock decides
    // only once setup is done.
    void stateTable_data() {
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("state");
        QTest::newRow("setup not done, locked") << false << true << int(RootView::State::onboarding);
        QTest::newRow("setup not done, open") << false << false << int(RootView::State::onboarding);
        QTest::newRow("locked") << true << true << int(RootView::State::locked);
        QTest::newRow("open") << true << false << int(RootView::State::split);
    }
    // Checks the rule twice with the same inputs: first the plain function, then a view built from
    // the shared settings and navigation, so a view that reads its state some other way fails
    // here.
    void stateTable() {
        QFETCH(bool, setupDone);
        QFETCH(bool, locked);
        QFETCH(int, state);
        QCOMPARE(int(RootView::stateFor(setupDone, locked)), state);
        setSettings(setupDone);
        Nav::shared().setLocked(locked);
        RootView root;
        QCOMPARE(int(root.state()), state);
        QVERIFY(root.page());
        // One comparison covers presence and absence: the split state needs a sidebar, while
        // onboarding and the lock screen must have none.
        QCOMPARE(root.sidebar() != nullptr, state == int(RootView::State::split));
        if (state == int(RootView::State::locked)) {
            // The expected caption goes through localized() as well, with the Russian text as its
            // key, so the check holds in whichever interface language the test runs.
            auto* unlock = root.page()->findChild<AccentButton*>(QStringLiteral("unlock"));
            QVERIFY(unlock);
            QCOMPARE(unlock->text(), localized(QStringLiteral("Разблокировать")));
        }
    }

    // The root follows the settings and the navigation as they change.
    void followsChanges() {
        setSettings(false);
        RootView root;
        QCOMPARE(root.state(), RootView::State::onboarding);
        setSettings(true);
        // init() left the navigation locked, so finishing setup leads to the lock screen first and
        // not straight to the split view.
        QCOMPARE(root.state(), RootView::State::locked);
        Nav::shared().setLocked(false);
        QCOMPARE(root.state(), RootView::State::split);
        QCOMPARE(root.page()->objectName(), QStringLiteral("page-places"));
        Nav::shared().setLocked(true);
        QCOMPARE(root.state(), RootView::State::locked);
        QVERIFY(!root.sidebar());
    }

    void sidebar() {
        Nav::shared().setLocked(false);
        RootView root;
        QListWidget* list = root.sidebar();
        QVERIFY(list);
        // Row number and enum value are the same thing here: item(int(tab)) is used directly for
        // every tab. The order of Tab is thus the order of the sidebar, and adding a tab changes
        // this count.
        QCOMPARE(list->count(), 10);
        for (const Tab tab : Tabs::all()) {
            QCOMPARE(list->item(int(tab))->text(), Tabs::title(tab));
            QVERIFY(!list->item(int(tab))->icon().isNull());
        }
        QCOMPARE(list->currentRow(), int(Tab::places));
        QCOMPARE(list->parentWidget()->width(), 190);
        // The minimum size sits two parents above the page. Other tests give the root this same
        // 760 by 520 when they want the tightest layout.
        QCOMPARE(root.page()->parentWidget()->parentWidget()->minimumSize(), QSize(760, 520));

        // Choosing a row writes the tab and shows its screen, built anew each time.
        list->setCurrentRow(int(Tab::history));
        QCOMPARE(Nav::shared().tab(), Tab::history);
        QCOMPARE(root.page()->objectName(), QStringLiteral("page-history"));
        // A QPointer turns null when its widget is deleted, so the old page can be watched without
        // touching freed memory.
        const QPointer<QWidget> first = root.page();
        list->setCurrentRow(int(Tab::keys));
        // The old page has to be out of sight at once, but it may be deleted later from the event
        // loop. That is why the next line waits instead of comparing directly.
        QVERIFY(!first || !first->isVisible());
        QTRY_VERIFY(first.isNull());
        list->setCurrentRow(int(Tab::history));
        QCOMPARE(root.page()->objectName(), QStringLiteral("page-history"));

        // A cleared selection keeps the tab.
        list->setCurrentRow(-1);
        QCOMPARE(Nav::shared().tab(), Tab::history);

        // A write from outside moves the selection and the screen.
        Nav::shared().setTab(Tab::restore);
        // The sidebar and Nav write to each other, so this direction needs its own check: the row
        // follows a tab that was set without a click.
        QCOMPARE(list->currentRow(), int(Tab::restore));
        QCOMPARE(root.page()->objectName(), QStringLiteral("page-restore"));
    }

    // The program's picture at the sizes panels ask for: the blue badge round the white shield.
    void programIcon() {
        const QIcon icon = MainWindow::programIcon();
        QVERIFY(!icon.isNull());
        for (const int side : {16, 24, 32, 48, 64, 128, 256})
            QVERIFY2(icon.availableSizes().contains(QSize(side, side)), qPrintable(QString::number(side)));
        const QImage picture = icon.pixmap(QSize(128, 128)).toImage();
        QCOMPARE(picture.size(), QSize(128, 128));
        // Three sample points on the 128-pixel picture: (2, 2) lies in the corner outside the
        // rounded badge and must be transparent, (20, 64) lies near the left edge on the blue, and
        // (64, 66) lies near the middle on the white shield.
        QCOMPARE(picture.pixelColor(2, 2).alpha(), 0);
        QCOMPARE(picture.pixelColor(20, 64).rgb(), QColor(0x2e, 0x6b, 0xd8).rgb());
        QCOMPARE(picture.pixelColor(64, 66).rgb(), QColor(Qt::white).rgb());
    }

    // The strings are the codes handed to the portal process: "1" asks for dark and "2" for light.
    // Both directions are run, so a view stuck in either scheme fails one row.
    void systemKeepsTheDesktopsScheme_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("darkFirst");
        QTest::newRow("dark, then light") << QStringLiteral("1") << QStringLiteral("2") << true;
        QTest::newRow("light, then dark") << QStringLiteral("2") << QStringLiteral("1") << false;
    }
    // With the look on "system", the desktop's scheme changes while the window is up; every change of
    // the appearance settings afterwards keeps the root view in the desktop's new scheme.
    void systemKeepsTheDesktopsScheme() {
        QFETCH(QString, first);
        QFETCH(QString, then);
        QFETCH(bool, darkFirst);
        // The child process plays the desktop's settings portal. It prints "ready" once it is up
        // and "sent" after passing on a change, and the test reads those lines before going on, so
        // a scheme is never expected before it was announced.
        QProcess portal;
        portal.start(QStringLiteral(PORTAL_STAND_IN), {first});
        QVERIFY(portal.waitForReadyRead(30'000));
        QCOMPARE(portal.readLine(), QByteArray("ready\n"));
        GlassLook& glass = GlassLook::shared();
        // Declared before the window, so it runs after the window is destroyed. The glass then
        // still holds a function returning that dead window, so setWindow({}) has to come before
        // reset(). Closing the write channel gives the child end of input, and it is waited for
        // afterwards.
        const auto restore = qScopeGuard([&] {
            portal.closeWriteChannel();
            portal.waitForFinished();
            glass.setWindow({});
            glass.reset();
        });
        glass.reset();
        Look::shared().setTheme(QStringLiteral("system"));
        Look::shared().apply();
        Nav::shared().setLocked(false);
        MainWindow window;
        window.resize(MainWindow::kSize);
        glass.setWindow([&window] { return &window; });
        glass.apply();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Reads the palette the root view really has, not the stored theme, which stays "system"
        // throughout and would tell nothing.
        const auto dark = [&] { return GlassPalette::scheme(window.root()->palette()) == ColorScheme::dark; };
        QTRY_COMPARE_WITH_TIMEOUT(dark(), darkFirst, 30'000);
        portal.write(then.toLatin1() + '\n');
        QVERIFY(portal.waitForReadyRead(30'000));
        QCOMPARE(portal.readLine(), QByteArray("sent\n"));
        // The change arrives from another process, so it is waited for. In the row "dark, then
        // light" darkFirst is true, and the wait ends when dark() becomes false.
        QTRY_COMPARE_WITH_TIMEOUT(dark(), !darkFirst, 30'000);
        // The changes pile up on one another and are not undone in between. The last one, reset,
        // must also leave the theme on "system" and the view in the desktop's newer scheme.
        const std::pair<const char*, std::function<void()>> changes[] = {
            {"design 2", [&] { glass.setDesign(2); }},
            {"own accent", [&] { glass.setCustomAccent(true); }},
            {"hue", [&] { glass.setHue(60); }},
            {"preset", [&] { glass.setPreset(QStringLiteral("warm")); }},
            {"reset", [&] { glass.reset(); }},
        };
        for (const auto& [what, change] : changes) {
            change();
            // Windows take the application's new palette from the event queue.
            QCoreApplication::processEvents();
            QCOMPARE(glass.theme(), QStringLiteral("system"));
            QVERIFY2(dark() == !darkFirst, what);
            // A correct palette does not prove correct painting, so the window's pixels are
            // measured too. After "dark, then light" the mean must be above 0.6, after "light,
            // then dark" below 0.4; a half-changed window in between fails both.
            const double lightness = meanLightness(window.grab().toImage());
            QVERIFY2(darkFirst ? lightness > 0.6 : lightness < 0.4,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what)).arg(lightness)));
        }
    }

    // Every way out of onboarding, inside the real root view: the onboarding screen goes while the
    // signal of its own button (or of its question's) still runs, and must outlive it.
    void onboardingWaysOut_data() {
        QTest::addColumn<QString>("way");
        QTest::newRow("I wrote it down") << QStringLiteral("wrote");
        QTest::newRow("done with a typed password") << QStringLiteral("typed");
        QTest::newRow("use the password already here") << QStringLiteral("use");
        QTest::newRow("key file, by its button") << QStringLiteral("key file button");
        QTest::newRow("key file, by Return") << QStringLiteral("key file return");
    }
    void onboardingWaysOut() {
        QFETCH(QString, way);
        setSettings(false);
        // The "use" row needs a stored password before onboarding starts, since that is what makes
        // the start button ask a question. The other rows clear it, so nothing carries over from
        // the row before.
        QVERIFY(Keychain::set(way == QLatin1String("use") ? QStringLiteral("an earlier password") : QString(),
                              KeychainAccount::repositoryPassword));
        const QString keyFile = m_data.filePath(QStringLiteral("move.arkelkey"));
        QFile file(keyFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The first string is the password carried in the file, the second the one that opens it.
        // The key file rows type the second into the password field below, so the two have to stay
        // the same.
        file.write(KeyFile::seal(QStringLiteral("a password from the old computer"),
                                 QStringLiteral("sealed with this"))
                       .value());
        file.close();
        // Answers the file question with this path at once, so chooseFile() shows no dialog that
        // would wait for a person.
        FileDialogs::setStandIns({}, [keyFile] { return FileChoice{true, keyFile}; });

        RootView root;
        root.resize(900, 640);
        root.show();
        QCOMPARE(root.state(), RootView::State::onboarding);
        // Held weakly because the click that ends onboarding also gets rid of this widget. Every
        // later use has to allow for null.
        const QPointer<QWidget> onboarding = root.page();
        if (way == QLatin1String("wrote")) {
            named(onboarding, "start")->click();
            named(onboarding, "wrote")->click();
        } else if (way == QLatin1String("typed")) {
            named(onboarding, "connectExisting")->click();
            QTest::keyClicks(named<QLineEdit>(onboarding, "typed"), QStringLiteral("a typed old password"));
            named(onboarding, "done")->click();
        } else if (way == QLatin1String("use")) {
            named(onboarding, "start")->click();
            // The question is found after click() has returned, so it must be opened without a
            // blocking loop. With exec() the test would hang in the click above.
            QMessageBox* question = onboarding->findChild<QMessageBox*>();
            QVERIFY(question);
            named(question, "use")->click();
        } else {
            named(onboarding, "connectExisting")->click();
            // Both key file rows share these steps and part only at the end: one clicks the view's
            // own button, the other presses Return in the password field.
            auto* opener = onboarding->findChild<OpenKeyFileView*>();
            QVERIFY(opener);
            opener->chooseFile();
            opener->passwordField()->setText(QStringLiteral("sealed with this"));
            if (way.endsWith(QLatin1String("button")))
                opener->doneButton()->click();
            else
                QTest::keyClick(opener->passwordField(), Qt::Key_Return);
        }
        FileDialogs::setStandIns({}, {});
        // init() locked the navigation, so reaching the split state shows that leaving onboarding
        // also unlocked it; setupDone alone would give the lock screen. There is no waiting here:
        // the switch happens within the click or key press.
        QCOMPARE(root.state(), RootView::State::split);
        QVERIFY(Engine::shared().settings().setupDone);
        QVERIFY(!onboarding || !onboarding->isVisible());
        // Deletion is left to the event loop, because the button whose signal is running belongs
        // to this screen. The wait proves that the screen does go in the end and is not merely
        // hidden.
        QTRY_VERIFY(onboarding.isNull());
    }

    // With a key file chosen, onboarding shows one "Готово" (the file's) and the file's password field
    // has the focus; typing an old password brings the typed entry's own button back.
    void onboardingWithAKeyFileHasOneDone() {
        setSettings(false);
        const QString keyFile = m_data.filePath(QStringLiteral("chosen.arkelkey"));
        // The content is not a real sealed file. That is enough, as the test only chooses the file
        // and never opens it with a password.
        QVERIFY(writeFile(keyFile, "sealed"));
        FileDialogs::setStandIns({}, [keyFile] { return FileChoice{true, keyFile}; });
        const auto restore = qScopeGuard([] { FileDialogs::setStandIns({}, {}); });
        RootView root;
        root.resize(760, 520);
        root.show();
        // Qt reports a focus widget only for an active window, so without this wait the focus
        // check further down could not succeed.
        QVERIFY(QTest::qWaitForWindowActive(&root));
        QWidget* onboarding = root.page();
        named(onboarding, "connectExisting")->click();
        // Counts by visibility and caption, as a person would see it, so it does not matter which
        // part of the screen owns a button.
        const auto shownDone = [&] {
            int n = 0;
            for (const QPushButton* button : onboarding->findChildren<QPushButton*>())
                if (button->isVisible() && button->text() == localized(QStringLiteral("Готово"))) ++n;
            return n;
        };
        // The count runs 1, 1, 2. First the typed entry's button shows, then the key file's button
        // takes its place, and typing an old password adds the first one again.
        QCOMPARE(shownDone(), 1);
        auto* opener = onboarding->findChild<OpenKeyFileView*>();
        QVERIFY(opener);
        opener->chooseFile();
        QCOMPARE(shownDone(), 1);
        QVERIFY(opener->doneButton()->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), opener->passwordField());
        QTest::keyClicks(named<QLineEdit>(onboarding, "typed"), QStringLiteral("old"));
        QCOMPARE(shownDone(), 2);
    }

    // A lock or a tab change while a folder panel is open replaces the screen that opened it; the
    // panel then answers as cancelled and the screen that is gone is not touched.
    void screenGoesUnderAnOpenFolderPanel_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("trigger");
        // Two screens with three triggers each give six rows. Qt Test stores a const char* as a
        // QString, which is why the button names fit a QString column.
        for (const auto& [tab, button] :
             {std::pair{Tab::sources, "addFolder"}, std::pair{Tab::places, "choose"}}) {
            const QString on = Tabs::id(tab) + QStringLiteral(", ");
            QTest::newRow(qPrintable(on + QStringLiteral("idle minutes")))
                << int(tab) << button << QStringLiteral("idle");
            QTest::newRow(qPrintable(on + QStringLiteral("focus lost")))
                << int(tab) << button << QStringLiteral("focus");
            QTest::newRow(qPrintable(on + QStringLiteral("tab from the status menu")))
                << int(tab) << button << QStringLiteral("tab");
        }
    }
    void screenGoesUnderAnOpenFolderPanel() {
        QFETCH(int, tab);
        QFETCH(QString, button);
        QFETCH(QString, trigger);
        Settings s = Engine::shared().settings();
        s.setupDone = true;
        // Losing focus locks only in mode "always", so that trigger needs it. The idle trigger and
        // the tab change run in mode idle, where focus plays no part.
        s.lockMode = trigger == QLatin1String("focus") ? LockMode::always : LockMode::idle;
        // Starts with no folders and one known place, so a chosen folder that slips through shows
        // up at the end as a new source or a changed path.
        s.sources.clear();
        Place place = Place::make(PlaceKind::folder);
        place.path = m_data.filePath(QStringLiteral("place"));
        s.places = {place};
        Engine::shared().setSettings(s);
        // Lives outside the inner block, so the delegate is destroyed while its clock still
        // exists. The shared pointer is cleared only after that.
        FakeClock clock;
        Clock::setShared(&clock);
        ownerAnswers(true);
        {
            AppDelegate delegate;
            QVERIFY(open(delegate, Tab(tab)));
            // Taken after the window opened on the tested tab. It must turn null by the end, which
            // shows that the screen was replaced and really deleted.
            const QPointer<QWidget> screen = delegate.window()->root()->page();
            QVERIFY(screen);
            const QString chosen = m_data.filePath(QStringLiteral("chosen"));
            // A panel as the desktop runs one: a dialog of the screen, open in an event loop of its own,
            // a plain one, that the person started from the window's event loop. The window locks or
            // changes tab while it is open; the screen's deletion is then posted for the window's loop,
            // which the panel's loop never runs for it. The panel answers a folder whatever happened
            // meanwhile, as one whose answer was already on its way does.
            bool stayedOpen = false;
            // Runs inside the button's click handler, so everything the trigger does happens while
            // the screen's own code is still on the call stack.
            FileDialogs::setFolderChooser([&](QWidget* parent, const FileDialogs::FolderRequest&) {
                // Being a child of the asking widget, the dialog can vanish together with it. The
                // weak pointer lets the code below notice that.
                const QPointer<QDialog> panel = new QDialog(parent);
                panel->show();
                if (trigger == QLatin1String("idle")) {
                    // One second past the limit: with 5 lock minutes the clock moves 5 * 60 + 1 =
                    // 301 seconds. The tick is then called by hand, so no real time passes.
                    clock.advance(Engine::shared().settings().lockMinutes * 60 + 1);
                    delegate.idleLock().tick();
                } else if (trigger == QLatin1String("focus")) {
                    delegate.applicationDidResignActive();
                } else {
                    (void)delegate.openWindow(Tab::settings);
                }
                QEventLoop loop;
                QObject::connect(panel, &QDialog::finished, &loop, &QEventLoop::quit);
                // A panel left open would keep its loop for good: it ends after one turn either way.
                QTimer::singleShot(0, &loop, [&] {
                    // Read after one turn of the loop, by which time the lock or tab change must
                    // have closed the panel. A panel already deleted counts as closed too.
                    stayedOpen = panel && panel->isVisible();
                    loop.quit();
                });
                loop.exec();
                // The pointer is null if the panel went with its screen, and deleting null does
                // nothing.
                delete panel.data();
                return QStringList{chosen};
            });
            // The click is made from a running loop because Qt ties a deferred deletion to the
            // loop level it was posted at. Called directly from the test, the nesting would differ
            // from a person's click and the screen's deletion could come at another moment.
            QEventLoop window;
            QTimer::singleShot(0, &window, [&] {
                named(screen, qPrintable(button))->click();
                window.quit();
            });
            window.exec();
            QVERIFY(!stayedOpen);
            QTRY_VERIFY(screen.isNull());
            // The chooser did return a folder, so both of these would change if the handler had
            // used the answer: Sources would have gained an entry, Places another path.
            QVERIFY(Engine::shared().settings().sources.isEmpty());
            QCOMPARE(Engine::shared().settings().places.value(0).path, place.path);
        }
        Clock::setShared(nullptr);
    }

    // The status menu shows a place's error as it is: an "&" in it is a character, not a shortcut.
    void statusMenuShowsAmpersands() {
        MenuState state;
        state.settings.setupDone = true;
        Place place = Place::make(PlaceKind::folder);
        place.path = m_data.filePath(QStringLiteral("amp"));
        // The text holds two kinds of "&": one directly before a letter, which a menu would take
        // as a shortcut, and one before a space.
        place.lastError = QStringLiteral("lock &lt;busy & held");
        state.settings.places = {place};
        state.now = QDateTime::currentDateTimeUtc();
        AppDelegate delegate;
        QMenu menu;
        delegate.fillMenu(menu, statusMenu(state));
        QStringList shown;
        for (const QAction* action : menu.actions()) {
            // No mnemonic means that each "&" was doubled. iconText() is derived from the text and
            // folds "&&" back into "&", so the list holds what a person reads, and trimming
            // removes any indent.
            QVERIFY2(QKeySequence::mnemonic(action->text()).isEmpty(), qPrintable(action->text()));
            shown.append(action->iconText().trimmed());
        }
        QVERIFY2(shown.contains(*place.lastError), qPrintable(shown.join(QLatin1Char('|'))));
    }

    // Labels show names, paths, hosts and servers' words: none of them reads its text as markup.
    void everyLabelIsPlainText() {
        // A QLabel left at its default format guesses whether its text is markup, so each must be
        // set to plain text explicitly. Empty labels and those that start as a link are passed
        // over. A failure in the lambda returns from the lambda only, but Qt Test still records
        // it.
        const auto check = [](const QWidget* screen, const QString& where) {
            for (const QLabel* label : screen->findChildren<QLabel*>()) {
                if (label->text().isEmpty() || label->text().startsWith(QLatin1String("<a href="))) continue;
                QVERIFY2(label->textFormat() == Qt::PlainText,
                         qPrintable(where + QStringLiteral(": ") + label->text()));
            }
        };
        setSettings(false);
        {
            RootView root;
            check(&root, QStringLiteral("onboarding"));
        }
        setSettings(true);
        RootView root;
        check(&root, QStringLiteral("lock screen"));
        Nav::shared().setLocked(false);
        // One root view is kept while the tab changes, so root.page() has to be read again on each
        // turn; the page from the turn before is being discarded.
        for (const Tab tab : Tabs::all()) {
            Nav::shared().setTab(tab);
            check(root.page(), Tabs::id(tab));
        }
    }

    // At the smallest window the restore screen's choices stand apart, each inside the screen.
    void restoreAtTheSmallestWindow() {
        Settings s = Engine::shared().settings();
        s.setupDone = true;
        Place place = Place::make(PlaceKind::folder);
        place.path = m_data.filePath(QStringLiteral("small"));
        s.places = {place};
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::restore);
        RootView root;
        root.resize(760, 520);
        root.show();
        QWidget* page = root.page();
        QVERIFY(page);
        QList<QWidget*> parts;
        // Gathers what a person can tell apart: visible labels with text and the two choosers by
        // name. Plain containers are left out, since they overlap their contents by design.
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            if (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->text().isEmpty()) parts.append(w);
            if (w->objectName() == QLatin1String("place") || w->objectName() == QLatin1String("snapshot"))
                parts.append(w);
        }
        // Without this floor the loops below would pass on an empty list, for example after an
        // object name changed.
        QVERIFY(parts.size() >= 4);
        // The parts have different parents, so all rectangles are mapped to the root's coordinates
        // before they are compared.
        const QRect screen(page->mapTo(&root, QPoint(0, 0)), page->size());
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QRect a(parts[i]->mapTo(&root, QPoint(0, 0)), parts[i]->size());
            QVERIFY2(screen.contains(a), qPrintable(parts[i]->objectName()));
            for (qsizetype j = i + 1; j < parts.size(); ++j) {
                // A part inside another always overlaps it, so such pairs are skipped. The rest
                // are compared once each, as j starts after i: four parts make at most six pairs.
                if (parts[i]->isAncestorOf(parts[j]) || parts[j]->isAncestorOf(parts[i])) continue;
                const QRect b(parts[j]->mapTo(&root, QPoint(0, 0)), parts[j]->size());
                QVERIFY2(
                    !a.intersects(b),
                    qPrintable(
                        QStringLiteral("%1 over %2").arg(parts[i]->objectName(), parts[j]->objectName())));
            }
        }
    }

    // "Back Up Keys Now" without a folder to back up says what is missing.
    void keysBackupWithoutFoldersSaysWhatIsMissing() {
        Settings s = Engine::shared().settings();
        Place place = Place::make(PlaceKind::folder);
        place.path = m_data.filePath(QStringLiteral("keys-place"));
        s.places = {place};
        s.sources = {};
        Engine::shared().setSettings(s);
        // With a place and a password present, the folder list is the only thing missing, so the
        // note can have no other reason.
        QVERIFY(Keychain::set(QStringLiteral("keys tab password"), KeychainAccount::repositoryPassword));
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::keys);
        RootView root;
        root.resize(760, 520);
        root.show();
        QPushButton* backUp = named(root.page(), "backUpKeys");
        QLabel* note = named<QLabel>(root.page(), "note");
        QVERIFY(backUp && note);
        // The button stays enabled although nothing can be backed up; it is the click that
        // explains why. The note is compared right after the click, so it has to be set within the
        // handler.
        QVERIFY(backUp->isEnabled());
        backUp->click();
        QCOMPARE(note->text(), localized(QStringLiteral("Сначала выберите папки в «Что копировать»")));
        QVERIFY(!Engine::shared().running());
        settle(root.page());
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
    }

    // No screen names a Mac thing: each text shows the Linux build's words.
    void screensSayTheLinuxWords() {
        // The Unicode option makes "\b" treat Cyrillic letters as word characters; without it no
        // boundary would be found between a space and "М". The letter range takes the case endings
        // of the Russian word. The command sign stands outside the group because it is no word
        // character.
        static const QRegularExpression mac(
            QStringLiteral("\\b(Мак[а-я]*|Mac|Macs|macOS|Touch ID|Keychain|Finder)\\b|⌘"),
            QRegularExpression::UseUnicodePropertiesOption);
        // Takes labels, buttons and placeholders without asking whether they are visible, so a
        // text shown only in some later state is checked as well.
        const auto shown = [](const QWidget* page) {
            QStringList texts;
            for (const QLabel* label : page->findChildren<QLabel*>())
                texts.append(label->text());
            for (const QAbstractButton* button : page->findChildren<QAbstractButton*>())
                texts.append(button->text());
            for (const QLineEdit* field : page->findChildren<QLineEdit*>())
                texts.append(field->placeholderText());
            return texts;
        };
        Nav::shared().setLocked(false);
        QStringList all;
        // Before setup the root shows onboarding whatever the tab, so that pass stops after the
        // first one. The second pass goes through every screen.
        for (const bool setupDone : {false, true}) {
            setSettings(setupDone);
            for (const Tab tab : Tabs::all()) {
                Nav::shared().setTab(tab);
                RootView root;
                root.resize(760, 520);
                root.show();
                QVERIFY(root.page());
                all += shown(root.page());
                settle(root.page());
                if (!setupDone) break;
            }
        }
        for (const QString& text : all)
            QVERIFY2(!mac.match(text).hasMatch(), qPrintable(text));
        // The texts that named them now say what Linux has.
        QVERIFY(all.contains(localized(QStringLiteral("Замок Touch ID"))));
        // Finding these two on the collected screens proves that the search really reached them;
        // otherwise the loop above could pass because a screen was never read.
        QVERIFY(all.contains(localized(QStringLiteral("Запускать при входе в Мак"))));
        // The second argument picks the language outright, true for Russian and false for English,
        // so both wordings are checked whatever the interface language is.
        QCOMPARE(localized(QStringLiteral("Замок Touch ID"), true),
                 QStringLiteral("Замок паролем учётной записи"));
        QCOMPARE(localized(QStringLiteral("Замок Touch ID"), false), QStringLiteral("Account password lock"));
    }

    // In a Russian interface Qt's own texts are Russian too: a text field's menu on a screen, the
    // standard buttons of the owner prompt and of the questions.
    void qtTextsFollowTheInterface() {
        // Has to come before any widget is built: the menu and the button boxes take their texts
        // when they are created.
        QVERIFY(AppDelegate::useInterfaceLanguage(true));
        setSettings(true);
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::passwords);
        RootView root;
        root.resize(760, 520);
        root.show();
        QLineEdit* field = root.page()->findChild<QLineEdit*>();
        QVERIFY(field);
        // Qt hands ownership of this menu to the caller, hence the unique_ptr.
        std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
        QStringList actions;
        // Qt puts the shortcut after a tab in the same text. Cutting at the tab leaves
        // "&Копировать", and separators have no text to compare.
        for (const QAction* action : menu->actions())
            if (!action->isSeparator()) actions.append(action->text().section(u'\t', 0, 0));
        QVERIFY2(actions.contains(QStringLiteral("&Копировать")), qPrintable(actions.join(u'|')));
        QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The "&" marks a shortcut letter and its presence depends on the platform's style, so it
        // is removed before comparing.
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Отмена"));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));

        QCOMPARE(LM::t(QStringLiteral("look.dark")), QStringLiteral("Тёмная"));

        // Switching back has to take the Russian texts away again. A fresh button box is made for
        // this check, and the last call returns to the language isRussian() reports, so later
        // tests are not left in English.
        QVERIFY(AppDelegate::useInterfaceLanguage(false));
        QDialogButtonBox english(QDialogButtonBox::Cancel);
        QCOMPARE(english.button(QDialogButtonBox::Cancel)->text().remove(u'&'), QStringLiteral("Cancel"));
        QCOMPARE(LM::t(QStringLiteral("look.dark")), QStringLiteral("Dark"));
        (void)AppDelegate::useInterfaceLanguage(isRussian());
    }

    // Every screen has its title, in the one title style; the key vault and the devices keep their
    // large one.
    void everyScreenHasItsTitle() {
        setSettings(true);
        Nav::shared().setLocked(false);
        QLabel reference;
        // The expected size is derived from a plain label's font instead of a fixed number, so the
        // test holds with any system font size.
        const QFont titleFont = ViewParts::font(ViewParts::TextStyle::title, reference.font());
        for (const Tab tab : Tabs::all()) {
            Nav::shared().setTab(tab);
            RootView root;
            root.resize(760, 520);
            root.show();
            // The title is the screen's topmost text.
            QLabel* title = nullptr;
            // Starts at the largest int so that the first visible label wins. Later ones replace
            // it only when strictly higher, so of two at the same height the one found first
            // stays.
            int top = INT_MAX;
            for (QLabel* label : root.page()->findChildren<QLabel*>()) {
                const int y = label->mapTo(&root, QPoint(0, 0)).y();
                if (label->isVisible() && !label->text().isEmpty() && y < top) {
                    title = label;
                    top = y;
                }
            }
            QVERIFY2(title, qPrintable(Tabs::id(tab)));
            settle(root.page());
            const QString what = Tabs::id(tab) + QStringLiteral(": ") + title->text();
            // For these two tabs it is enough that the title is larger than the common style. All
            // the others need exactly its size, and bold.
            if (tab == Tab::keys || tab == Tab::devices)
                QVERIFY2(title->font().pointSizeF() > titleFont.pointSizeF(), qPrintable(what));
            else
                QVERIFY2(title->font().pointSizeF() == titleFont.pointSizeF() && title->font().bold(),
                         qPrintable(what));
        }
    }

    // Every tab has its screen in the table.
    void everyTabHasAScreen() {
        for (const Tab tab : Tabs::all()) {
            // The page is made without a parent, so the test owns it and frees it on every turn.
            std::unique_ptr<QWidget> page(Pages::make(tab));
            QVERIFY(page);
        }
        std::unique_ptr<QWidget> onboarding(Pages::onboarding());
        QVERIFY(onboarding);
    }

    // The tab survives the lock screen.
    void lockKeepsTheTab() {
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::security);
        RootView root;
        // Locking throws the split view and its sidebar away, so the tab can survive only in Nav.
        // Unlocking builds the page again from there.
        Nav::shared().setLocked(true);
        Nav::shared().setLocked(false);
        QCOMPARE(root.page()->objectName(), QStringLiteral("page-security"));
    }

    void unlockButton_data() {
        QTest::addColumn<bool>("owner");
        QTest::newRow("owner confirms") << true;
        QTest::newRow("owner refuses") << false;
    }
    void unlockButton() {
        QFETCH(bool, owner);
        ownerAnswers(owner);
        // Devices differs from the tab that init() sets, so the page shown after unlocking proves
        // that it was taken from Nav and is not a default.
        Nav::shared().setTab(Tab::devices);
        RootView root;
        auto* unlock = root.page()->findChild<AccentButton*>(QStringLiteral("unlock"));
        QVERIFY(unlock);
        unlock->click();
        // With the owner refusing, both values stay as they were before the click. The comparison
        // follows the click directly, so the answer is expected within it.
        QCOMPARE(Nav::shared().locked(), !owner);
        QCOMPARE(root.state(), owner ? RootView::State::split : RootView::State::locked);
        if (owner) QCOMPARE(root.page()->objectName(), QStringLiteral("page-devices"));
    }

    // A refused owner check leaves the window closed and the navigation as it was.
    void refusedOpen() {
        // init() already made the owner refuse. The tab differs from the one asked for below, so a
        // change made before the check would be noticed.
        Nav::shared().setTab(Tab::history);
        AppDelegate delegate;
        QVERIFY(!open(delegate, Tab::restore));
        QVERIFY(!delegate.window());
        QCOMPARE(Nav::shared().tab(), Tab::history);
        QVERIFY(Nav::shared().locked());
    }

    void confirmedOpen() {
        ownerAnswers(true);
        AppDelegate delegate;
        QVERIFY(open(delegate, Tab::settings));
        MainWindow* window = delegate.window();
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QCOMPARE(window->size(), MainWindow::kSize);
        QCOMPARE(window->windowTitle(), appName());
        QCOMPARE(Nav::shared().tab(), Tab::settings);
        QVERIFY(!Nav::shared().locked());
        QCOMPARE(window->root()->page()->objectName(), QStringLiteral("page-settings"));

        // Again while it is open: the same window, on the new tab, without asking.
        ownerAnswers(false);
        QVERIFY(open(delegate, Tab::restore));
        // Compared by address: a second window of the same look would not pass.
        QCOMPARE(delegate.window(), window);
        QCOMPARE(window->root()->page()->objectName(), QStringLiteral("page-restore"));
    }

    // Before setup is done the window opens without asking, locked or not.
    void setupNotDoneOpensWithoutAsking() {
        setSettings(false);
        AppDelegate delegate;
        // init() left the navigation locked and the owner refusing, so this opening could not
        // succeed if the question were asked.
        QVERIFY(open(delegate, Tab::places));
        QVERIFY(delegate.window()->isVisible());
        QCOMPARE(delegate.window()->root()->state(), RootView::State::onboarding);
    }

    void closing_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("locks");
        QTest::newRow("mode always") << int(LockMode::always) << true;
        QTest::newRow("mode idle") << int(LockMode::idle) << false;
    }
    void closing() {
        QFETCH(int, mode);
        QFETCH(bool, locks);
        setSettings(true, LockMode(mode));
        ownerAnswers(true);
        AppDelegate delegate;
        QVERIFY(open(delegate, Tab::places));
        // Closing only hides the window; the delegate keeps the object, which is why it can still
        // be asked for its visibility afterwards.
        QVERIFY(delegate.window()->close());
        QVERIFY(!delegate.window()->isVisible());
        QCOMPARE(Nav::shared().locked(), locks);
        // Reopening within the idle time asks nothing in mode idle.
        ownerAnswers(false);
        // The owner now refuses, so the outcome shows whether the question came. In mode "always"
        // the close locked the navigation, the opening fails and the window stays hidden; in mode
        // idle it opens again.
        QCOMPARE(open(delegate, Tab::places), !locks);
        QCOMPARE(delegate.window()->isVisible(), !locks);
    }

    void resignActive_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("locks");
        QTest::newRow("always") << int(LockMode::always) << true << true;
        QTest::newRow("idle") << int(LockMode::idle) << true << false;
        // This row differs from the first only in the setup flag: before setup is done, losing
        // focus does not lock even in mode "always".
        QTest::newRow("always, before setup") << int(LockMode::always) << false << false;
    }
    void resignActive() {
        QFETCH(int, mode);
        QFETCH(bool, setupDone);
        QFETCH(bool, locks);
        setSettings(setupDone, LockMode(mode));
        ownerAnswers(true);
        AppDelegate delegate;
        QVERIFY(open(delegate, Tab::places));
        // Called directly, so the test does not depend on a desktop that really moves the focus.
        delegate.applicationDidResignActive();
        QCOMPARE(Nav::shared().locked(), locks);
        // The window stays open.
        QVERIFY(delegate.window()->isVisible());
    }

    // Minimising locks in both modes, also before setup is done.
    void minimisingLocks_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("setupDone");
        QTest::newRow("idle") << int(LockMode::idle) << true;
        QTest::newRow("always") << int(LockMode::always) << true;
        QTest::newRow("before setup") << int(LockMode::idle) << false;
    }
    void minimisingLocks() {
        QFETCH(int, mode);
        QFETCH(bool, setupDone);
        setSettings(setupDone, LockMode(mode));
        ownerAnswers(true);
        AppDelegate delegate;
        QVERIFY(open(delegate, Tab::places));
        // init() locked the navigation, so this shows that opening had unlocked it in every row.
        // The lock seen after minimising is therefore new.
        QVERIFY(!Nav::shared().locked());
        delegate.window()->showMinimized();
        QVERIFY(Nav::shared().locked());
        // Before setup the navigation is locked as well, yet the root keeps onboarding, because
        // unfinished setup wins over the lock.
        QCOMPARE(delegate.window()->root()->state(),
                 setupDone ? RootView::State::locked : RootView::State::onboarding);
    }

    // The idle tick closes a window on screen and leaves a minimised one.
    void idleTick_data() {
        QTest::addColumn<bool>("minimised");
        QTest::newRow("on screen") << false;
        QTest::newRow("minimised") << true;
    }
    void idleTick() {
        QFETCH(bool, minimised);
        FakeClock clock;
        Clock::setShared(&clock);
        ownerAnswers(true);
        {
            AppDelegate delegate;
            QVERIFY(open(delegate, Tab::places));
            if (minimised) delegate.window()->showMinimized();
            // Moves the fake clock one second beyond the limit, so 10 minutes would give 601
            // seconds, and then ticks by hand. In the minimised row the navigation is locked
            // already, and the tick only has to leave the window alone.
            clock.advance(Engine::shared().settings().lockMinutes * 60 + 1);
            delegate.idleLock().tick();
            QVERIFY(Nav::shared().locked());
            // Qt counts a minimised window as visible, so both properties equal the row's flag:
            // true and true when minimised, false and false once the window on screen was closed.
            QCOMPARE(delegate.window()->isVisible(), minimised);
            QCOMPARE(delegate.window()->isMinimized(), minimised);
        }
        Clock::setShared(nullptr);
    }

    // The entries that open a tab open the window on it; pausing and resuming go to the engine.
    void menuActions_data() {
        QTest::addColumn<int>("action");
        QTest::addColumn<Tab>("tab");
        QTest::newRow("places") << int(MenuAction::openPlaces) << Tab::places;
        QTest::newRow("restore") << int(MenuAction::openRestore) << Tab::restore;
        QTest::newRow("passwords") << int(MenuAction::openPasswords) << Tab::passwords;
        QTest::newRow("environment keys") << int(MenuAction::openEnv) << Tab::env;
        QTest::newRow("devices") << int(MenuAction::openDevices) << Tab::devices;
        QTest::newRow("settings") << int(MenuAction::openSettings) << Tab::settings;
    }
    void menuActions() {
        QFETCH(int, action);
        QFETCH(Tab, tab);
        // Starts on a tab other than the expected one, so an action that leaves the tab alone
        // cannot pass. Only the places row needs history as its start.
        Nav::shared().setTab(tab == Tab::places ? Tab::history : Tab::places);
        ownerAnswers(true);
        AppDelegate delegate;
        delegate.perform(MenuAction(action));
        QVERIFY(delegate.window() && delegate.window()->isVisible());
        QCOMPARE(Nav::shared().tab(), tab);
    }

    // The tray's dot is green only once every enabled place has had a backup: a place that never had
    // one leaves it grey, as the menu's first line says.
    void trayDotIsGreenOnlyWhenAllIsSaved_data() {
        QTest::addColumn<bool>("backedUp");
        QTest::addColumn<QColor>("dot");
        QTest::newRow("never backed up") << false << QColor(0x8E, 0x8E, 0x93);
        QTest::newRow("backed up") << true << QColor(0x34, 0xC7, 0x59);
    }
    void trayDotIsGreenOnlyWhenAllIsSaved() {
        QFETCH(bool, backedUp);
        QFETCH(QColor, dot);
        const auto forget = readyToBackUp(m_data);
        Settings s = Engine::shared().settings();
        if (backedUp) s.places.first().lastBackup = QDateTime::currentDateTimeUtc();
        Engine::shared().setSettings(s);
        // The engine's status is ok in both rows, so the dot cannot be chosen from the status
        // alone; the place's last backup has to count too.
        QCOMPARE(Engine::shared().status(), Status::ok);
        AppDelegate delegate;
        delegate.refreshIcon();
        const int size = 64;
        const QImage icon = delegate.item()->icon().pixmap(size, size).toImage();
        QCOMPARE(icon.size(), QSize(size, size));
        // The test works out the dot's centre for itself. At size 64 the radius is 10.88, x is 64
        // - 10.88 - 2 = 51.12, rounded to 51, and y is 64 - 10.88 - 6.4 = 46.72, rounded to 47. If
        // the drawing moves the dot, these factors have to follow.
        const qreal radius = size * 0.17;
        const QPoint centre(qRound(size - radius - 2), qRound(size - radius - size * 0.1));
        QCOMPARE(icon.pixelColor(centre).rgb(), dot.rgb());
    }

    // An open tray menu follows the engine: when a backup ends while it is open, its rows say so at
    // once and "Back Up Now" can be chosen again; the rows stay the same rows, changed in place.
    void openTrayMenuFollowsTheRun() {
        const auto forget = readyToBackUp(m_data);
        Settings s = Engine::shared().settings();
        const QString progress = QStringLiteral("External Drive · data — 42%");
        // The run is only marked as running; no backup is started. The guard below takes the mark
        // away even when a check fails halfway, so later tests do not find a busy engine.
        Engine::shared().setRunning(true);
        Engine::shared().setProgress(progress, s.places.first().id);
        const auto stop = qScopeGuard([] {
            Engine::shared().setProgress(QString(), std::nullopt);
            Engine::shared().setRunning(false);
        });

        AppDelegate delegate;
        QMenu* menu = delegate.menu();
        // popup() returns at once, whereas exec() would block here and the engine could not be
        // changed while the menu is open.
        menu->popup(QPoint(20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const auto row = [&](const QString& title) -> QAction* {
            for (QAction* action : menu->actions())
                if (action->text() == title) return action;
            return nullptr;
        };
        QCOMPARE(menu->actions().first()->text(), progress);
        QAction* backUp = row(localized(QStringLiteral("Копия сейчас")));
        QVERIFY(backUp && !backUp->isEnabled());
        // Keeps the action pointers. The comparison near the end is by address, so a menu cleared
        // and filled again with equal texts fails, and backUp stays valid only because the rows
        // are kept.
        const QList<QAction*> rows = menu->actions();

        // Plays the end of a run by hand: progress goes, the place gets its backup time, and
        // running ends. The menu has to catch up with all three while it stays open.
        Engine::shared().setProgress(QString(), std::nullopt);
        s.places.first().lastBackup = QDateTime::currentDateTimeUtc();
        Engine::shared().setSettings(s);
        Engine::shared().setRunning(false);
        QVERIFY(menu->isVisible());
        QTRY_COMPARE(menu->actions().first()->text(), localized(QStringLiteral("Всё сохранено")));
        QVERIFY(backUp->isEnabled());
        QCOMPARE(menu->actions(), rows);
        // Only the start of the row is fixed: the green mark, the kind of place and the dash. What
        // follows is left open.
        const QString line = QStringLiteral("🟢 ") + title(PlaceKind::folder) + QStringLiteral(" — ");
        QVERIFY(std::any_of(rows.begin(), rows.end(),
                            [&](const QAction* a) { return a->text().startsWith(line); }));
        menu->hide();
    }

    // "Back Up Now" with nowhere to back up to, or nothing to back up, opens the window where that is
    // set up instead of doing nothing.
    void backUpNowWithNothingToDoShowsWhatIsMissing_data() {
        QTest::addColumn<bool>("withPlace");
        QTest::addColumn<Tab>("tab");
        QTest::newRow("no place") << false << Tab::places;
        QTest::newRow("a place, no folder") << true << Tab::sources;
    }
    void backUpNowWithNothingToDoShowsWhatIsMissing() {
        QFETCH(bool, withPlace);
        QFETCH(Tab, tab);
        // Exactly one half is missing in each row: a folder but no place, or a place but no
        // folder. The expected tab is where the missing half is added.
        Settings s = Engine::shared().settings();
        s.places.clear();
        s.sources.clear();
        if (withPlace) {
            Place place = Place::make(PlaceKind::folder);
            place.path = m_data.filePath(QStringLiteral("nothing-place"));
            s.places = {place};
        } else {
            s.sources = {Source{QUuid::createUuid(), m_data.path(), SourceKind::files, true}};
        }
        Engine::shared().setSettings(s);
        Nav::shared().setTab(Tab::history);
        ownerAnswers(true);
        AppDelegate delegate;
        const QList<MenuEntry> menu = statusMenu(MenuState::current());
        // The entry has to be enabled even though nothing can run, because choosing it is what
        // leads the person to the right tab.
        const auto backUp = std::find_if(
            menu.begin(), menu.end(), [](const MenuEntry& e) { return e.action == MenuAction::backupNow; });
        QVERIFY(backUp != menu.end() && backUp->enabled);
        delegate.perform(MenuAction::backupNow);
        // Waits, since the window may open only after the owner's answer has come back through the
        // event loop.
        QTRY_VERIFY(delegate.window() && delegate.window()->isVisible());
        QCOMPARE(Nav::shared().tab(), tab);
        QVERIFY(!Engine::shared().running());
        // Only the row without a place lands on the places tab, so the hint about adding one is
        // looked for only there.
        if (!withPlace) {
            auto* hint = delegate.window()->root()->page()->findChild<QLabel*>(QStringLiteral("empty"));
            QVERIFY(hint && hint->isVisible());
            QCOMPARE(hint->text(), localized(QStringLiteral("Сначала добавьте место для копий")));
        }
    }

    void pauseAndResume() {
        AppDelegate delegate;
        // pausedUntil is either empty or holds a time, and the status follows it. Neither action
        // may open a window, which the last check confirms.
        delegate.perform(MenuAction::pauseHour);
        QVERIFY(Engine::shared().settings().pausedUntil);
        QCOMPARE(Engine::shared().status(), Status::paused);
        delegate.perform(MenuAction::resume);
        QVERIFY(!Engine::shared().settings().pausedUntil);
        QVERIFY(!delegate.window());
    }

    // The reopen handler brings the window back on the tab it showed last.
    void reopenShowsTheLastTab() {
        // In mode idle the close does not lock, and the owner would confirm in any case, so only
        // the choice of tab can make this test fail.
        setSettings(true, LockMode::idle);
        ownerAnswers(true);
        AppDelegate delegate;
        QVERIFY(open(delegate, Tab::passwords));
        QVERIFY(delegate.window()->close());
        delegate.reopen();
        QVERIFY(delegate.window()->isVisible());
        QCOMPARE(Nav::shared().tab(), Tab::passwords);
    }

    // The frame is kept under "ArkelMain" and the next window takes it.
    void frameIsKept() {
        {
            // The first window is closed and destroyed before the stored frame is read, so the
            // second can only have its size from the stored data.
            MainWindow window;
            window.show();
            window.resize(900, 640);
            window.move(40, 30);
            QVERIFY(window.close());
        }
        QVERIFY(Defaults::standard().data(MainWindow::frameKey()));
        MainWindow next;
        // Only the size is compared, not the position that was set with move().
        QCOMPARE(next.size(), QSize(900, 640));
        // An empty result means that the removal gave no error. The stored frame must not stay, as
        // confirmedOpen() expects a new window at MainWindow::kSize.
        QVERIFY(Defaults::standard().remove(MainWindow::frameKey()) == std::nullopt);
    }
};

// Supplies main() with a QApplication, which the widgets here need. The generated moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestShellViews)
#include "TestShellViews.moc"
