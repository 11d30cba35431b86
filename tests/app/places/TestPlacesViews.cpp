/*
 * Drives the onboarding, places, place card and sources widgets with clicks and key presses, then
 * checks the result in the widgets, the shared Engine settings and the Keychain. That state is
 * process-wide, as are Nav, Clock and GlassLook, so `init` puts back the settings, two stored
 * secrets and the injected factories before each test. Tests about the whole window store settings
 * with `setupDone`, choose a tab in Nav and then build a RootView, whose current page they search
 * by object name. The last test puts each screen on the window's background and saves a picture of
 * it for each theme.
 */
#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/onboarding/OnboardingModel.h"
#include "app/onboarding/OnboardingView.h"
#include "app/places/PlaceCard.h"
#include "app/places/PlacesModel.h"
#include "app/places/PlacesView.h"
#include "app/places/SourcesView.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AuroraBackground.h"
#include "platform/FileDialogs.h"
#include "tests/Renders.h"
#include "tests/TestSupport.h"
#include "tests/app/RootFixture.h"
#include "tests/kit/glass/GlassFixture.h"

#include "app/common/Nav.h"
#include "app/shell/RootView.h"
#include "platform/Clock.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace {

// Reads the current settings back first and changes only the list of places, so whatever else a
// test has stored there stays as it was.
void setPlaces(const QList<Place>& places) {
    Settings s = Engine::shared().settings();
    s.places = places;
    Engine::shared().setSettings(s);
}

// A view on the window's background, as the window shows it.
struct Framed {
    // Owns the view as well: adding it to the layout makes it a child of this frame, which deletes
    // it. A view passed in must therefore come from `new` and must not be deleted by the test.
    std::unique_ptr<AuroraBackground> frame = std::make_unique<AuroraBackground>();
    explicit Framed(QWidget* view) {
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
    }
    // May be called again on the same frame after the model has moved to another screen, as
    // `renders` does for the onboarding. If the window is not exposed in time the result is a null
    // image, which `save` in `renders` reports as a failure.
    QImage render(QSize size) {
        frame->resize(size);
        frame->show();
        if (!QTest::qWaitForWindowExposed(frame.get())) return {};
        // Lets layout and paint events still in the queue run, so that the grab shows the finished
        // state.
        QApplication::processEvents();
        return frame->grab().toImage();
    }
};

// Searches the whole tree below `in`, not just direct children, and gives null when nothing has
// that type and name. Tests use this both ways: some wait for a widget to come into being, others
// dereference the result at once.
template <typename T> T* child(QWidget* in, const char* name) {
    return in->findChild<T*>(QString::fromLatin1(name));
}

// An iCloud Drive place on a computer without the sync client's folder, on the places tab of the
// real root view.
struct OffCard {
    // Installed as the shared clock before the root view is built, so the window starts at noon
    // UTC on 1 June 2026 and moves on only when a test calls `advance`.
    FakeClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC)};
    QString drive;
    std::unique_ptr<RootView> root;
    explicit OffCard(const QString& home) {
        Clock::setShared(&clock);
        drive = home + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
        // All users of this fixture share one home folder, and a test may have created the drive
        // folder in it. Without this removal the place would look usable and the warning would be
        // missing.
        QDir(home + QStringLiteral("/Library")).removeRecursively();
        Settings s;
        s.setupDone = true;
        s.places = {makePlace(PlaceKind::icloud, home)};
        Engine::shared().setSettings(s);
        root = shownRoot(Tab::places);
    }
    // The root view goes first, while the fake clock is still installed. The shared pointer is
    // cleared next, because it points at the member `clock`, which dies right after this body.
    ~OffCard() {
        root.reset();
        Clock::setShared(nullptr);
    }
    // Looks the badge up on the current page at every call. A change of tab builds the page anew,
    // so a pointer kept from before the change could be left dangling.
    Badge* badge(const char* name) const { return root->page()->findChild<Badge*>(QLatin1String(name)); }
    // Runs the text through `localized`, so comparisons with a badge hold in whichever language
    // the tests run.
    static QString off() {
        return localized(QStringLiteral("iCloud Drive выключен на этом компьютере: нет синхронизируемой "
                                        "папки ~/Library/Mobile Documents/com~apple~CloudDocs"));
    }
};

} // namespace

// The onboarding, places, card and sources screens: what they show and do through their widgets,
// and pictures of them in both schemes in the build folder.
class TestPlacesViews : public QObject {
    Q_OBJECT

    GlassFixture m_glass{QStringLiteral("app.delmar.places-views")};
    // One folder for the whole run: what a test writes below it is still there for later tests, so
    // each uses its own subfolder or clears what it needs absent.
    QTemporaryDir m_root;

    // Runs from `init` before every test function and every data row. A failed check here makes Qt
    // Test skip the test itself, so no test starts with a password left by an earlier one.
    void reset() {
        Engine::shared().setSettings(Settings());
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        QVERIFY(Keychain::set(QString(), KeychainAccount::gitHubToken));
        // The choosers and factories that tests install may capture local variables by reference.
        // They are dropped here because those variables are gone once the test that set them has
        // returned.
        FileDialogs::setFolderChooser({});
        OnboardingView::setPhraseViewFactory({});
        OnboardingView::setKeyFileViewFactory({});
    }

    // One place of each card section, set up as the renders show them.
    QList<Place> everySection() {
        Place r2 = makePlace(PlaceKind::r2, QString());
        r2.endpoint = QStringLiteral("https://0123456789abcdef0123456789abcdef.r2.cloudflarestorage.com");
        r2.bucket = QStringLiteral("backups");
        // `renders` expects this card's lock label to be visible, so the place needs a lock period
        // here.
        r2.lockDays = 7;
        r2.lastBackup = QDateTime::currentDateTimeUtc().addSecs(-3 * 3600);
        // More than 2,147,483,647, so the amount does not fit a signed 32-bit integer.
        r2.usedBytes = 2'250'000'000;
        (void)CloudKeys{QStringLiteral("AK"), QStringLiteral("sk"), std::nullopt}.save(r2.id);
        // Only the third key field is filled, with a token in JSON. `renders` expects such a card
        // to offer removing the key and to hide the sign-in button.
        Place dropbox = makePlace(PlaceKind::dropbox, QString());
        (void)CloudKeys{QString(), QString(), QStringLiteral("{\"access_token\":\"t\"}")}.save(dropbox.id);
        Place github = makePlace(PlaceKind::github, QString());
        (void)Keychain::set(QStringLiteral("ghp_token"), KeychainAccount::gitHubToken);
        Place sftp = makePlace(PlaceKind::sftp, QString());
        sftp.host = QStringLiteral("nas.local");
        // `renders` checks that the error badge shows on this card and stays hidden on the S3
        // card, which has no error.
        sftp.lastError =
            QStringLiteral("ssh: handshake failed: the server's key changed; the pinned key is kept");
        Place s3 = makePlace(PlaceKind::s3, QString());
        Place folder = makePlace(PlaceKind::folder, QString());
        folder.path = QStringLiteral("/media/anna/Backup Disk/Arkel");
        // The order is part of the contract with `renders`, which picks cards by index: 0 R2, 1
        // Dropbox, 2 GitHub, 3 SFTP with its error, 4 S3 without keys. Insert a new place at the
        // end or adjust those indexes.
        return {r2, dropbox, github, sftp, s3, folder};
    }

private slots:
    // Runs once, before the first `init`, so the variables already point into the temporary folder
    // when `reset` first touches the settings and the Keychain.
    void initTestCase() {
        QVERIFY(m_root.isValid());
        qputenv("HOME", m_root.filePath(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CONFIG_HOME", m_root.filePath(QStringLiteral("config")).toUtf8());
        qputenv("ARKEL_DATA_DIR", m_root.filePath(QStringLiteral("data")).toUtf8());
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("home"))));
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        GlassLook::shared().setPersist(false);
    }

    void init() { reset(); }

    // ---- onboarding ----

    void onboardingEmbedsTheKeyViews() {
        QString shownPhrase;
        // Stands in for the real phrase view and records the phrase it is handed, so the test can
        // compare it with the stored password.
        OnboardingView::setPhraseViewFactory([&](const QString& phrase) {
            shownPhrase = phrase;
            return new QWidget;
        });
        OnboardingView::setKeyFileViewFactory([](std::function<void(const QString&)> done) {
            auto* open = new QPushButton(QStringLiteral("open"));
            open->setObjectName(QStringLiteral("openKeyFile"));
            QObject::connect(open, &QPushButton::clicked, open,
                             [done] { done(QStringLiteral("a password of mine")); });
            return open;
        });
        OnboardingView view;
        // `init` left no stored password, so the start button leads straight to the phrase screen.
        // With a stored one the view asks first, as `replaceQuestionUsesTheStoredPassword` shows.
        QTest::mouseClick(child<QPushButton>(&view, "start"), Qt::LeftButton);
        QCOMPARE(view.model().screen(), OnboardingModel::Screen::phrase);
        // By the time the phrase is on screen it is already the stored password, not merely a
        // proposal.
        QCOMPARE(std::optional<QString>(shownPhrase), Engine::password());

        // A second view over the same Keychain: the password from the key file must take the place
        // of the phrase that the first view stored.
        OnboardingView again;
        again.model().showExisting();
        QTest::mouseClick(child<QPushButton>(&again, "openKeyFile"), Qt::LeftButton);
        QCOMPARE(Engine::password(), QStringLiteral("a password of mine"));
        QVERIFY(again.model().finished());
        QVERIFY(Engine::shared().settings().setupDone);
    }

    void doneFollowsTheTypedText() {
        OnboardingView view;
        view.model().showExisting();
        auto* typed = child<QLineEdit>(&view, "typed");
        auto* done = child<QPushButton>(&view, "done");
        QCOMPARE(typed->echoMode(), QLineEdit::Password);
        // Pins the shortest accepted password at eight characters: "passwor" has seven and leaves
        // the button disabled, and the "d" typed next makes eight and enables it.
        QTest::keyClicks(typed, QStringLiteral("passwor"));
        QVERIFY(!done->isEnabled());
        QTest::keyClicks(typed, QStringLiteral("d"));
        QVERIFY(done->isEnabled());
        // Return in the field does nothing.
        QTest::keyClick(typed, Qt::Key_Return);
        QVERIFY(!view.model().finished());
        QTest::mouseClick(done, Qt::LeftButton);
        QVERIFY(view.model().finished());
        // Once the password is stored, the typed copy must not linger in the field.
        QVERIFY(typed->text().isEmpty());
        QCOMPARE(Engine::password(), QStringLiteral("password"));
    }

    void replaceQuestionUsesTheStoredPassword() {
        QVERIFY(Keychain::set(QStringLiteral("kept password"), KeychainAccount::repositoryPassword));
        OnboardingView view;
        QSignalSpy finished(&view, &OnboardingView::finished);
        view.show();
        // A password is already in the Keychain, so this click opens a question instead of
        // replacing it with a new phrase.
        QTest::mouseClick(child<QPushButton>(&view, "start"), Qt::LeftButton);
        // The click has returned while the question is still open, so the box must not block in a
        // loop of its own. If it did, this line would not be reached until someone answered.
        QMessageBox* question = view.replaceQuestion();
        QVERIFY(question);
        QCOMPARE(question->text(), localized(QStringLiteral("На этом Маке уже есть пароль копий")));
        QTest::mouseClick(child<QPushButton>(question, "use"), Qt::LeftButton);
        // Keeping the stored password ends the onboarding at once, with exactly one `finished`
        // signal and the Keychain value untouched.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(Engine::password(), QStringLiteral("kept password"));
    }

    // ---- places ----

    void addMenuOffersEveryKindInOrder() {
        PlacesView view;
        const QList<QAction*> actions = view.addButton()->menu()->actions();
        QCOMPARE(actions.size(), 11);
        for (int i = 0; i < 11; ++i) {
            // The menu must follow `allPlaceKinds` position by position, so a kind added or moved
            // there has to show up here in the same place.
            QCOMPARE(actions[i]->text(), title(allPlaceKinds()[i]));
            QVERIFY(!actions[i]->icon().isNull());
        }
        QVERIFY(view.cards().isEmpty());
        // Triggering an action adds a place to the settings and a card to the open view. The first
        // kind starts with the R2 endpoint template filled in, and the cards keep the order of the
        // settings.
        actions[0]->trigger();
        actions[8]->trigger();
        QCOMPARE(view.cards().size(), 2);
        QCOMPARE(Engine::shared().settings().places.at(0).endpoint, r2EndpointTemplate());
        QCOMPARE(view.cards().at(1)->placeId(), Engine::shared().settings().places.at(1).id);
    }

    void typingKeepsTheCard() {
        Place s3 = makePlace(PlaceKind::s3, QString());
        setPlaces({s3, makePlace(PlaceKind::folder, QString())});
        PlacesView view;
        view.show();
        PlaceCard* card = view.cards().first();
        QLineEdit* bucket = nullptr;
        // The bucket field has no object name, so it is found by exclusion: not the card's first
        // line edit, no placeholder, and normal echo, which leaves out password fields. `!bucket`
        // keeps the first match, so reordering the card's fields can change what this finds.
        for (QLineEdit* edit : card->findChildren<QLineEdit*>())
            if (edit->placeholderText().isEmpty() && edit->echoMode() == QLineEdit::Normal && !bucket &&
                edit->objectName().isEmpty() && edit != card->findChildren<QLineEdit*>().first())
                bucket = edit;
        QVERIFY(bucket);
        bucket->setFocus();
        QTest::keyClicks(bucket, QStringLiteral("photos"));
        // Every key press changes the settings, yet the card must remain the same object. A
        // rebuilt card would take the focus away in mid-word and leave `bucket` dangling.
        QCOMPARE(view.cards().first(), card);
        // Reads the places back through `Store`, so typing alone must have saved them, without a
        // button press.
        QCOMPARE(Store::load().places.first().bucket, QStringLiteral("photos"));
        QCOMPARE(bucket->text(), QStringLiteral("photos"));
    }

    // A running backup's progress shows on the card of its place only, and goes when the run ends.
    void progressOnTheRunningPlacesCard() {
        // Both places are folders without a path, so nothing but the id can tell the view which
        // card the progress belongs to.
        const Place first = makePlace(PlaceKind::folder, QString());
        const Place second = makePlace(PlaceKind::folder, QString());
        setPlaces({first, second});
        PlacesView view;
        view.show();
        const auto progress = [&](int card) {
            return view.cards().at(card)->findChild<QLabel*>(QStringLiteral("progress"));
        };
        QVERIFY(progress(0) && progress(1));
        QVERIFY(progress(0)->isHidden() && progress(1)->isHidden());
        Engine::shared().setProgress(QStringLiteral("Folder · Documents — 42%"), second.id);
        QVERIFY(progress(0)->isHidden());
        QVERIFY(!progress(1)->isHidden());
        QCOMPARE(progress(1)->text(), QStringLiteral("Folder · Documents — 42%"));
        // An empty text with no place id marks the end of a run and must hide the line again.
        Engine::shared().setProgress(QString(), std::nullopt);
        QVERIFY(progress(1)->isHidden());
    }

    void removeButtonClosesTheList() {
        const QList<Place> places{makePlace(PlaceKind::folder, QString()),
                                  makePlace(PlaceKind::s3, QString()),
                                  makePlace(PlaceKind::github, QString())};
        setPlaces(places);
        PlacesView view;
        view.show();
        // Removes the middle one of three, and the button lies inside the very card its click
        // removes. Afterwards index 1 must hold what was at index 2, which shows that the right
        // card went and the order stayed.
        QTest::mouseClick(child<QPushButton>(view.cards().at(1), "remove"), Qt::LeftButton);
        QCOMPARE(view.cards().size(), 2);
        QCOMPARE(view.cards().at(1)->placeId(), places.at(2).id);
        QCOMPARE(Engine::shared().settings().places, (QList<Place>{places.at(0), places.at(2)}));
    }

    // The press starts the test and returns; the card shows the answer when it comes.
    void checkButtonShowsTheAnswer() {
        QVERIFY(Keychain::set(QStringLiteral("correct horse battery staple"),
                              KeychainAccount::repositoryPassword));
        Place place = makePlace(PlaceKind::folder, QString());
        // Nothing has created this folder yet. The check must still succeed and leave the place
        // marked as initialized, so it covers the setup of a new repository too.
        place.path = m_root.filePath(QStringLiteral("check-repo"));
        setPlaces({place});
        // A card is given only an id and takes the rest from the Engine settings, so the place has
        // to be stored before the card is made.
        PlaceCard card(place.id);
        card.show();
        auto* check = child<QPushButton>(&card, "test");
        QVERIFY(check->isEnabled());
        QTest::mouseClick(check, Qt::LeftButton);
        // Right after the click the answer is still to come: the button carries the interim text
        // and is disabled, which keeps a second check from starting meanwhile.
        QCOMPARE(check->text(), localized(QStringLiteral("Проверка…")));
        QVERIFY(!check->isEnabled());
        // The result badge does not exist until the answer arrives, so its existence is what is
        // waited for. The limit of two minutes is generous because a repository is really made
        // here.
        QTRY_VERIFY_WITH_TIMEOUT(child<Badge>(&card, "result"), 120'000);
        QCOMPARE(child<Badge>(&card, "result")->text(), localized(QStringLiteral("Работает")));
        QCOMPARE(child<Badge>(&card, "result")->symbolName(), QStringLiteral("checkmark.circle.fill"));
        QVERIFY(check->isEnabled());
        QVERIFY(Engine::shared().settings().places.first().initialized);
    }

    void chooseFolderGoesThroughThePanel() {
        Place place = makePlace(PlaceKind::folder, QString());
        // Starts as true so that the test can see the flag being cleared when the folder changes.
        place.initialized = true;
        setPlaces({place});
        FileDialogs::FolderRequest asked;
        QStringList answer;
        // Returns whatever `answer` holds at the moment of the click. It is empty for the first
        // click, which acts as a cancelled panel, and holds one path for the second.
        FileDialogs::setFolderChooser([&](QWidget*, const FileDialogs::FolderRequest& request) {
            asked = request;
            return answer;
        });
        PlaceCard card(place.id);
        QTest::mouseClick(child<QPushButton>(&card, "choose"), Qt::LeftButton);
        QVERIFY(asked.canCreate && !asked.multiple);
        // Cancelling must leave the whole place as it was, the `initialized` flag included.
        QCOMPARE(Engine::shared().settings().places.first(), place);
        answer = {QStringLiteral("/media/disk")};
        QTest::mouseClick(child<QPushButton>(&card, "choose"), Qt::LeftButton);
        QCOMPARE(Engine::shared().settings().places.first().path, QStringLiteral("/media/disk"));
        // The flag spoke of the repository in the former folder and says nothing about the new
        // one, so a change of path has to drop it.
        QVERIFY(!Engine::shared().settings().places.first().initialized);
    }

    // ---- sources ----

    void sourcesRowsFollowTheSettings() {
        const QString base = m_root.filePath(QStringLiteral("folders"));
        for (const char* name : {"Projects", "photos", "notes"})
            QVERIFY(QDir().mkpath(base + QLatin1Char('/') + QLatin1String(name)));
        // "notes" is a source before the panel opens, and the panel then returns it again among
        // its three folders.
        appendSources(Engine::shared(), {base + QStringLiteral("/notes")});
        FileDialogs::FolderRequest asked;
        FileDialogs::setFolderChooser([&](QWidget*, const FileDialogs::FolderRequest& request) {
            asked = request;
            return QStringList{base + QStringLiteral("/Projects"), base + QStringLiteral("/notes"),
                               base + QStringLiteral("/photos")};
        });
        SourcesView view;
        view.show();
        QCOMPARE(view.rows().size(), 1);
        QTest::mouseClick(child<QPushButton>(&view, "addFolder"), Qt::LeftButton);
        QVERIFY(asked.multiple);
        // One row before plus three chosen folders, less the duplicate "notes", gives three rows
        // and not four.
        QCOMPARE(view.rows().size(), 3);
        const QList<Source> sources = Engine::shared().settings().sources;
        // Both folders are empty, so their names alone decide: "Projects" becomes code and
        // "photos" becomes files.
        QCOMPARE(sources.at(1).kind, SourceKind::code);
        QCOMPARE(sources.at(2).kind, SourceKind::files);
        QCOMPARE(child<InkLabel>(view.rows().at(1), "name")->text(), QStringLiteral("Projects"));
        QCOMPARE(child<QComboBox>(view.rows().at(1), "kind")->currentIndex(), 0);

        child<QCheckBox>(view.rows().at(2), "enabled")->click();
        QVERIFY(!Engine::shared().settings().sources.at(2).enabled);
        QTest::mouseClick(child<QPushButton>(view.rows().at(0), "trash"), Qt::LeftButton);
        QCOMPARE(view.rows().size(), 2);
        // The second source is compared with itself, because its `enabled` flag has changed since
        // `sources` was copied. Its identity is checked by id in the next step instead.
        QCOMPARE(Engine::shared().settings().sources,
                 (QList<Source>{sources.at(1), Engine::shared().settings().sources.at(1)}));
        QCOMPARE(Engine::shared().settings().sources.at(1).id, sources.at(2).id);
    }

    // Several folders at once need Qt's own panel with lists that select more than one.
    void thePanelChoosesSeveralFolders() {
        QFileDialog* seen = nullptr;
        bool extended = false;
        // `chooseFolders` does not return until the panel closes, so the timer is set beforehand
        // and fires inside the panel's own event loop, where the dialog is the active modal
        // widget.
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!seen) return;
            extended = true;
            for (QAbstractItemView* list : seen->findChildren<QAbstractItemView*>(QStringLiteral("listView")))
                extended = extended && list->selectionMode() == QAbstractItemView::ExtendedSelection;
            // Closes the panel without a choice, which lets `chooseFolders` return, with an empty
            // list.
            seen->reject();
        });
        const QStringList chosen =
            FileDialogs::chooseFolders(nullptr, {.multiple = true, .canCreate = false});
        QVERIFY(seen);
        QVERIFY(extended);
        QVERIFY(chosen.isEmpty());
    }

    // ---- pictures ----

    // Inside the real root view the card's time since the last backup moves on while the tab stays
    // open, as the tray's does.
    void relativeTimesAdvance() {
        FakeClock clock(QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC));
        Clock::setShared(&clock);
        // Declared after the clock and before the root view, so on leaving the test the view goes
        // first, then the shared pointer is cleared, and only then does the clock die, even when a
        // check fails half-way.
        const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
        Place place = makePlace(PlaceKind::folder, QString());
        place.path = m_root.filePath(QStringLiteral("disk"));
        place.lastBackup = clock.now();
        Settings s;
        s.setupDone = true;
        s.places = {place};
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::places);
        RootView root;
        root.resize(760, 520);
        root.show();
        auto* caption = root.page()->findChild<InkLabel*>(QStringLiteral("caption"));
        QVERIFY(caption);
        const auto ago = [&](const QDateTime& now) {
            return relativeDate(place.lastBackup, now, isRussian());
        };
        QVERIFY2(caption->text().contains(ago(clock.now())), qPrintable(caption->text()));
        clock.advance(5 * 60);
        // Checked without waiting and through the same label pointer: the advance of the clock
        // must itself update the caption in place, without building the page again.
        QVERIFY2(caption->text().contains(ago(clock.now())), qPrintable(caption->text()));
        // Makes sure that five minutes change the wording at all. If both texts were equal, the
        // check above would pass for a caption that never moved.
        QVERIFY(ago(clock.now()) != ago(*place.lastBackup));
    }

    // The card says why the place cannot work from the start, and again once the page is built anew
    // (another tab and back); the line goes when the folder is there.
    void iCloudDriveOffShowsOnTheCard() {
        OffCard card(m_root.filePath(QStringLiteral("home")));
        QVERIFY(QTest::qWaitForWindowExposed(card.root.get()));
        QVERIFY(card.badge("error") && card.badge("error")->isVisible());
        QCOMPARE(card.badge("error")->text(), OffCard::off());
        Nav::shared().setTab(Tab::sources);
        Nav::shared().setTab(Tab::places);
        QVERIFY(card.badge("error") && card.badge("error")->isVisible());
        QCOMPARE(card.badge("error")->text(), OffCard::off());

        // The folder appearing is not enough by itself. The card looks again as time passes, so
        // the clock is moved on by a minute before the badge is expected to be hidden.
        QVERIFY(QDir().mkpath(card.drive));
        card.clock.advance(60);
        QVERIFY(card.badge("error")->isHidden());
    }

    // The check's answer beside the buttons is drawn whole in the lines it may take, in either
    // language: the first lines, the last cut with "…", none cut at the top or the bottom.
    void checkAnswerIsDrawnWhole() {
        QVERIFY(Keychain::set(QStringLiteral("card password"), KeychainAccount::repositoryPassword));
        OffCard card(m_root.filePath(QStringLiteral("home")));
        QVERIFY(QTest::qWaitForWindowExposed(card.root.get()));
        QTest::mouseClick(card.root->page()->findChild<QPushButton*>(QStringLiteral("test")), Qt::LeftButton);
        QTRY_VERIFY(card.badge("result"));
        QApplication::processEvents();
        // Checking a place that cannot work gives the same reason that its card already shows as a
        // warning.
        QCOMPARE(card.badge("result")->text(), OffCard::off());
        // Both badges carry the same text but have different room: the warning may take three
        // lines, the answer beside the buttons only two.
        for (const auto& [name, lines] : {std::pair{"error", 3}, std::pair{"result", 2}}) {
            const InkLabel* text = card.badge(name)->findChild<InkLabel*>();
            QVERIFY(text && text->isVisible());
            // The height the text asks for at its present width. A label lower than that would cut
            // its lines at the top or the bottom.
            const int needs = text->heightForWidth(text->width());
            QVERIFY2(text->height() >= needs,
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(name).arg(text->height()).arg(needs)));
            QVERIFY(text->shownLines().size() <= lines);
            // The message must begin with the first line shown, so a label that drew lines from
            // the middle of the text would fail.
            QVERIFY(OffCard::off().startsWith(text->shownLines().first()));
        }
        // Beside the buttons the answer takes two lines; the rest is in its tooltip.
        const InkLabel* answer = card.badge("result")->findChild<InkLabel*>();
        QVERIFY(answer->shownLines().last().endsWith(QStringLiteral("…")));
        QCOMPARE(answer->toolTip(), OffCard::off());
    }

    // Inside the real root view each switch that enables a place or a folder is named for what it
    // switches.
    void enableSwitchesAreNamed() {
        const QString folder = m_root.filePath(QStringLiteral("named/Projects"));
        QVERIFY(QDir().mkpath(folder));
        Place place = makePlace(PlaceKind::folder, QString());
        place.path = m_root.filePath(QStringLiteral("disk"));
        Settings s;
        s.setupDone = true;
        s.places = {place};
        s.sources = {Source{QUuid::createUuid(), folder, SourceKind::code, true}};
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(false);
        // The accessible name joins the word for "enabled", a colon and what the switch controls:
        // the title of the kind for a place, the last part of the path for a folder, here
        // "Projects".
        const QString on = localized(QStringLiteral("Включено")) + QStringLiteral(": ");
        for (const auto& [tab, name] : {std::pair{Tab::places, on + title(PlaceKind::folder)},
                                        std::pair{Tab::sources, on + "Projects"}}) {
            // The tab is chosen before the window is built, and each pass builds its own root
            // view, so the page found below is the one for this tab.
            Nav::shared().setTab(tab);
            RootView root;
            root.resize(760, 520);
            root.show();
            auto* box = root.page()->findChild<QCheckBox*>(QStringLiteral("enabled"));
            QVERIFY(box);
            QCOMPARE(box->accessibleName(), name);
        }
    }

    // Inside the real root view the places screen shows a scroll bar only with something to scroll.
    void scrollBarOnlyWhenThereIsMore() {
        Settings s;
        s.setupDone = true;
        s.places = {makePlace(PlaceKind::folder, QString())};
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::places);
        RootView root;
        root.resize(760, 520);
        root.show();
        auto* scroll = root.page()->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        // One card fits into a window 520 pixels high, six do not. The five more arrive through
        // the settings while the window is open, and as layout follows later the last check has to
        // wait.
        for (int i = 0; i < 5; ++i)
            s.places.append(makePlace(PlaceKind::folder, QString()));
        Engine::shared().setSettings(s);
        QTRY_VERIFY(scroll->verticalScrollBar()->isVisible());
    }

    // Each row runs `renders` once, with `init` before it, so the dark pass starts from the same
    // empty settings and Keychain as the light one.
    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void renders() {
        QFETCH(QString, theme);
        GlassLook::shared().setTheme(theme);
        const bool dark = theme == QLatin1String("dark");
        // Keeps the pictures of the two languages apart, for example "sources-dark" and
        // "sources-dark-ru", so one run does not overwrite the other.
        const QString variant = theme + (isRussian() ? QStringLiteral("-ru") : QString());
        const auto save = [&](const QString& name, const QImage& image) {
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/%1-%2.png").arg(name, variant)));
            // Proves that the theme reached the screen: a dark picture must average below 0.4 in
            // lightness and a light one above 0.6. A failed check leaves only this lambda, and the
            // pictures after it are still made.
            QVERIFY2(dark ? meanLightness(image) < 0.4 : meanLightness(image) > 0.6, qPrintable(name));
        };

        {
            auto* view = new OnboardingView;
            Framed framed(view);
            save(QStringLiteral("onboarding-start"), framed.render({720, 560}));
            // This also stores a password, and the next block depends on it: the same call on a
            // new view then finds one and asks about replacing it.
            view->model().start();
            save(QStringLiteral("onboarding-phrase"), framed.render({720, 560}));
        }
        {
            auto* view = new OnboardingView;
            Framed framed(view);
            view->model().showExisting();
            // Five characters, fewer than the eight needed, so the picture shows the screen with
            // its button still disabled.
            view->model().setTyped(QStringLiteral("short"));
            save(QStringLiteral("onboarding-existing"), framed.render({720, 560}));
            // Stored: the start screen asks whether to keep it.
            view->model().cancelExisting();
            view->model().start();
            QVERIFY(view->replaceQuestion());
            QApplication::processEvents();
            // The question is a window of its own, so it is grabbed directly and not through the
            // frame, and the lightness limits of `save` are not applied to it.
            const QImage question = view->replaceQuestion()->grab().toImage();
            QVERIFY(!question.isNull());
            QVERIFY(question.save(QStringLiteral(RENDERS_DIR "/onboarding-replace-%1.png").arg(variant)));
            view->replaceQuestion()->close();
        }
        {
            auto* view = new PlacesView;
            Framed framed(view);
            save(QStringLiteral("places-empty"), framed.render({720, 360}));
        }
        {
            setPlaces(everySection());
            auto* view = new PlacesView;
            Framed framed(view);
            // Rendering shows the frame, and `isVisible` is true only inside a shown window, so
            // the checks below depend on this having run.
            const QImage all = framed.render({760, 1500});
            save(QStringLiteral("places-cards"), all);
            QCOMPARE(view->cards().size(), 6);
            const PlaceCard* r2 = view->cards().at(0);
            QVERIFY(child<Badge>(const_cast<PlaceCard*>(r2), "lockLabel")->isVisible());
            QVERIFY(child<QPushButton>(view->cards().at(1), "removeKey")->isVisible());
            QVERIFY(!child<QPushButton>(view->cards().at(1), "signIn")->isVisible());
            QVERIFY(child<QPushButton>(view->cards().at(2), "removeKey")->isVisible());
            QVERIFY(child<Badge>(view->cards().at(3), "error")->isVisible());
            QVERIFY(!child<Badge>(view->cards().at(4), "error")->isVisible());
            QVERIFY(!child<QPushButton>(view->cards().at(4), "save")->isEnabled());
        }
        {
            // The card of a place that cannot work here, its three-line warning whole.
            const QString home = m_root.filePath(QStringLiteral("home"));
            // An earlier test leaves the drive folder behind in this home. Removing it brings the
            // warning back, and the call also succeeds when the folder is not there.
            QVERIFY(QDir(home + QStringLiteral("/Library")).removeRecursively());
            setPlaces({makePlace(PlaceKind::icloud, home)});
            QVERIFY(Keychain::set(QStringLiteral("render password"), KeychainAccount::repositoryPassword));
            auto* view = new PlacesView;
            Framed framed(view);
            (void)framed.render({560, 330});
            QTest::mouseClick(child<QPushButton>(view->cards().at(0), "test"), Qt::LeftButton);
            QTRY_VERIFY(child<Badge>(view->cards().at(0), "result"));
            save(QStringLiteral("places-icloud-off"), framed.render({560, 330}));
            QVERIFY(child<Badge>(view->cards().at(0), "error")->isVisible());
        }
        {
            const QString base = m_root.filePath(QStringLiteral("render-folders"));
            for (const char* name : {"Projects", "Documents", "Photos/2026 — Отпуск"})
                QVERIFY(QDir().mkpath(base + QLatin1Char('/') + QLatin1String(name)));
            Settings s = Engine::shared().settings();
            s.sources =
                addSources({}, {base + QStringLiteral("/Projects"), base + QStringLiteral("/Documents"),
                                base + QStringLiteral("/Photos/2026 — Отпуск")});
            // Switches off the second folder, "Documents", so that the picture shows both states
            // of a row.
            s.sources[1].enabled = false;
            Engine::shared().setSettings(s);
            auto* view = new SourcesView;
            Framed framed(view);
            save(QStringLiteral("sources"), framed.render({720, 400}));
        }
    }
};

QTEST_MAIN(TestPlacesViews)
#include "TestPlacesViews.moc"
