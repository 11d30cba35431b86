/*
 * Drives the devices tab from listing through revoking to pairing, on the model alone where that
 * is enough and through the real widgets where a dialog or a drawn panel matters. A test hands its
 * places to the shared Engine with setPlaces, then starts reload(), pair(), revoke() or
 * finishPairing() and waits for it before reading state(), the raw data, or form(), what the view
 * shows. The Engine, the keyring entry and the owner's answer are shared between tests; init()
 * resets the last two, and a test that needs places sets its own.
 */
#include "app/devices/DevicesModel.h"
#include "app/devices/DevicesView.h"

#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Paths.h"
#include "tests/TestSupport.h"
#include "tests/app/RenderHost.h"
#include "tests/app/RootFixture.h"
#include "tests/app/S3StandIn.h"
#include "tests/kit/glass/GlassFixture.h"

#include <QAbstractButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Milliseconds, ten minutes: a ceiling for a wait on restic, not a delay, since a wait ends as
// soon as its result is there.
constexpr int kLimit = 600'000;
const QString kPassword = QStringLiteral("correct horse battery staple");
// The user name on a phone's restic key. addPhoneKey writes it by hand; the pairing test counts
// phones by it, so a real pairing has to write the same one.
const QString kDevice = QStringLiteral("arkel-device");

QString failure(const QString& text) {
    return localized(QStringLiteral("Ошибка")) + QStringLiteral(": ") + text;
}

QString revokedText() {
    return localized(
        QStringLiteral("Доступ отозван. Если на устройстве были ключи облака — выпустите новые в «Местах»."));
}

} // namespace

// The devices tab's model against real restic on folder places and, for pairing, S3 places served
// from folders; its view rendered with a pairing shown.
class TestDevicesView : public QObject {
    Q_OBJECT

    GlassFixture m_glass{QStringLiteral("app.delmar.devices-view")};
    QTemporaryDir m_data;
    QTemporaryDir m_repos;

    // With init false the path is handed out but no repository is made there, which is how the
    // failing places are built.
    Place folderPlace(const QString& name, bool init = true) {
        Place place = Place::make(PlaceKind::folder);
        place.path = m_repos.filePath(name);
        if (init) {
            const std::optional<RunResult> r =
                waitFor(Restic::run(place, {QStringLiteral("init")}, kPassword), kLimit);
            // QVERIFY2 leaves its function with a bare return, which a function returning a Place
            // cannot have, so it sits in a void lambda. A failure is recorded, yet the place is
            // still returned.
            [&] { QVERIFY2(r && r->code == 0, r ? qPrintable(r->err) : "stuck"); }();
        }
        return place;
    }
    // Adds a further key to the repository, as a paired phone would have: its own host name and
    // its own password, under the shared user name. The repository's password opens it for that.
    static void addPhoneKey(const Place& place, const QString& host) {
        const std::optional<RunResult> r =
            waitFor(Restic::run(place,
                                {QStringLiteral("key"), QStringLiteral("add"), QStringLiteral("--host"), host,
                                 QStringLiteral("--user"), kDevice},
                                kPassword, QStringLiteral("phone password ") + host),
                    kLimit);
        QVERIFY2(r && r->code == 0, r ? qPrintable(r->err) : "stuck");
    }
    // Starts from a copy of the current settings so that nothing but the places changes. They stay
    // in the shared Engine after the test, until another test sets its own.
    static void setPlaces(const QList<Place>& places) {
        Settings s = Engine::shared().settings();
        s.places = places;
        Engine::shared().setSettings(s);
    }
    static void setOwner(const char* answer) { qputenv("ARKEL_TEST_OWNER", answer); }
    // Gives -1 both for an unknown host and before the first listing, when devices holds no value.
    // Row 0 is this computer, so tests ask for more than 0 when they look for a phone.
    static qsizetype rowOf(const DevicesModel& model, const QString& host) {
        const QList<Device> devices = model.state().devices.value_or(QList<Device>{});
        for (qsizetype i = 0; i < devices.size(); ++i)
            if (devices[i].host == host) return i;
        return -1;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_repos.isValid());
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
        // Checked before the first write: a failure in initTestCase skips the tests, so the
        // password is not put into the user's own keyring.
        QVERIFY(Keychain::isTestService());
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        GlassLook::shared().setPersist(false);
    }

    void cleanupTestCase() {
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
        GlassLook::shared().setTheme(QStringLiteral("system"));
    }

    void init() {
        // Runs before each test and each data row. One test ends with the owner saying no, and
        // another empties the password; without this the next test would inherit that.
        setOwner("yes");
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
    }

    void nameRule_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false << "" << false;
        QTest::newRow("spaces only") << "   " << false << "" << false;
        QTest::newRow("tabs and spaces") << " \t \t" << false << "" << false;
        // Blank means more than ASCII here: no-break spaces (U+00A0) and ideographic spaces
        // (U+3000) are trimmed too, which leaves nothing to pair with.
        QTest::newRow("no-break spaces only") << QStringLiteral("\u00A0\u00A0") << false << "" << false;
        QTest::newRow("ideographic spaces only") << QStringLiteral("\u3000\u3000") << false << "" << false;
        QTest::newRow("Unicode spaces around")
            << QStringLiteral("\u2003\u202FPixel 8\u00A0\u3000") << false << "Pixel 8" << true;
        QTest::newRow("a name") << "iPhone" << false << "iPhone" << true;
        QTest::newRow("spaces around") << "  Pixel 8\t " << false << "Pixel 8" << true;
        // Line breaks are not trimmed: of "\nPixel " the trailing space goes and the leading break
        // stays, unlike QString::trimmed(), which would take both.
        QTest::newRow("line break kept") << "\nPixel " << false << "\nPixel" << true;
        QTest::newRow("while pairing") << "iPhone" << true << "iPhone" << false;
    }
    void nameRule() {
        QFETCH(QString, typed);
        QFETCH(bool, busy);
        QTEST(DevicesModel::trimmedName(typed), "name");
        DevicesModel::State state;
        state.name = typed;
        state.busy = busy;
        // form() is worked out from a State alone, so the button rule needs no repository. The
        // state holds the name as typed; the button wants a name left after trimming and no
        // pairing under way.
        QTEST(DevicesModel::form(state).pairEnabled, "enabled");
    }

    void thisComputerAndAPhone() {
        const Place place = folderPlace(QStringLiteral("rows"));
        addPhoneKey(place, QStringLiteral("Pixel-K7QX"));
        setPlaces({place});
        DevicesModel model;
        QVERIFY(model.form().spinner);
        QVERIFY(model.form().rows.isEmpty());
        QVERIFY(waitFor(model.reload(), kLimit));
        const DevicesModel::Form form = model.form();
        QVERIFY(!form.spinner);
        QVERIFY(!form.message);
        QCOMPARE(form.rows.size(), 2);
        const Device self = model.state().devices->at(0);
        QVERIFY(self.isThisMac);
        QCOMPARE(form.rows[0].title,
                 self.host + QStringLiteral(" · ") + localized(QStringLiteral("этот Мак")));
        QCOMPARE(form.rows[0].symbol, QStringLiteral("laptopcomputer"));
        QVERIFY(!form.rows[0].revocable);
        QCOMPARE(form.rows[0].created.size(), 16);
        QCOMPARE(form.rows[1], (DevicesModel::Row{QStringLiteral("iphone"), QStringLiteral("Pixel-K7QX"),
                                                  model.state().devices->at(1).created, true}));
        // This computer's row cannot be put up for revocation.
        model.askRevoke(0, self);
        QVERIFY(!model.state().confirm);
    }

    void noPasswordListsNothing() {
        setPlaces({folderPlace(QStringLiteral("nopass"))});
        // The repository exists and was made with kPassword; the emptied keyring entry is what
        // stops the listing. That is shown as an empty list, not as an error and not as an endless
        // spinner.
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        DevicesModel model;
        QVERIFY(waitFor(model.reload(), kLimit));
        const DevicesModel::Form form = model.form();
        QVERIFY(form.rows.isEmpty());
        QVERIFY(!form.spinner);
        QVERIFY(!form.message);
    }

    void everyPlaceFailing() {
        const Place a = folderPlace(QStringLiteral("gone-a"), false);
        const Place b = folderPlace(QStringLiteral("gone-b"), false);
        setPlaces({a, b});
        DevicesModel model;
        QVERIFY(waitFor(model.reload(), kLimit));
        // Asks for the same listing directly to learn the wording of the errors, so the expected
        // message follows the installed restic instead of a fixed text.
        const Devices::Listing listing =
            waitFor(Devices::list(Engine::shared().devicesContext()), kLimit).value_or(Devices::Listing{});
        QCOMPARE(listing.errors.size(), 2);
        // An empty list, not an absent one: the listing is over, which is what ends the spinner.
        QCOMPARE(model.state().devices, std::optional<QList<Device>>(QList<Device>{}));
        QVERIFY(!model.form().spinner);
        QCOMPARE(model.form().message,
                 std::optional<QString>(failure(listing.errors.join(QStringLiteral("; ")))));
    }

    // Inside the real root view, a place that cannot work on this computer is not asked (restic's
    // words never come up for it) and one without a repository is named as such: the tab says why in
    // the interface language.
    void unlistedPlacesSayWhyInTheInterfaceLanguage() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray realHome = qgetenv("HOME");
        // An empty home has no iCloud folder. It is set before Paths::iCloudDrive() is asked for
        // the path below, and the guard puts the real home back on each way out, a failed check
        // included.
        qputenv("HOME", QFile::encodeName(home.path()));
        const auto restore = qScopeGuard([&] { qputenv("HOME", realHome); });
        Place icloud = Place::make(PlaceKind::icloud);
        icloud.path = Paths::iCloudDrive() + QStringLiteral("/Arkel");
        const Place missing = folderPlace(QStringLiteral("never-made"), false);
        Settings s = Engine::shared().settings();
        s.setupDone = true;
        s.places = {icloud, missing};
        Engine::shared().setSettings(s);
        const std::unique_ptr<RootView> root = shownRoot(Tab::devices);
        auto* message = root->page()->findChild<QLabel*>(QStringLiteral("message"));
        QVERIFY(message);
        QTRY_VERIFY_WITH_TIMEOUT(message->isVisible(), kLimit);
        const QString off =
            localized(QStringLiteral("iCloud Drive выключен на этом компьютере: нет синхронизируемой папки "
                                     "~/Library/Mobile Documents/com~apple~CloudDocs"));
        const QString noRepository = localized(QStringLiteral("Хранилище копий здесь не найдено"));
        QCOMPARE(message->text(),
                 failure(title(PlaceKind::icloud) + QStringLiteral(": ") + off + QStringLiteral("; ") +
                         title(PlaceKind::folder) + QStringLiteral(": ") + noRepository));
        // Looking for the iCloud folder must not create it, or the next look would find one.
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("Library"))));
    }

    // Through the view's confirmation dialog: cancelled, refused by the owner, then confirmed.
    void revokeCancelledAndConfirmed() {
        const Place place = folderPlace(QStringLiteral("revoke"));
        addPhoneKey(place, QStringLiteral("lost-phone"));
        addPhoneKey(place, QStringLiteral("kept-phone"));
        setPlaces({place});
        auto* view = new DevicesView;
        RenderHost host(view, {760, 560});
        DevicesModel& model = view->model();
        QVERIFY(waitFor(model.reload(), kLimit));
        const qsizetype row = rowOf(model, QStringLiteral("lost-phone"));
        QVERIFY(row > 0);
        const Device lost = model.state().devices->at(row);

        // A row drawn for another device does not put this one up.
        model.askRevoke(row, model.state().devices->at(rowOf(model, QStringLiteral("kept-phone"))));
        QVERIFY(!model.state().confirm);
        QVERIFY(!view->confirmation());

        // Finds the button by its role, not by its position or text. It goes through
        // confirmation() unguarded, so call it while a dialog is up.
        const auto destructive = [&]() -> QAbstractButton* {
            for (QAbstractButton* button : view->confirmation()->buttons())
                if (view->confirmation()->buttonRole(button) == QMessageBox::DestructiveRole) return button;
            return nullptr;
        };
        model.askRevoke(row, lost);
        QVERIFY(model.form().confirming);
        QVERIFY(view->confirmation());
        QCOMPARE(view->confirmation()->text(), localized(QStringLiteral("Отозвать доступ?")));
        QVERIFY(destructive());
        QCOMPARE(destructive()->text(), localized(QStringLiteral("Отозвать доступ")));
        view->confirmation()->reject();
        QVERIFY(!model.form().confirming);
        // The model forgets the question at once, but the dialog may go a little later, so its end
        // is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(!view->confirmation(), kLimit);
        // With nothing put up for revocation, revoke() changes nothing: this computer and both
        // phones remain.
        QVERIFY(waitFor(model.revoke(), kLimit));
        QCOMPARE(model.state().devices->size(), 3);
        QVERIFY(!model.state().message);

        // Refused by the owner: nothing happens, nothing is shown.
        setOwner("no");
        model.askRevoke(row, lost);
        QVERIFY(waitFor(model.revoke(), kLimit));
        QVERIFY(!model.state().confirm);
        QVERIFY(!model.state().message);
        QCOMPARE(model.state().devices->size(), 3);
        // The dialog of the refused round has to be gone before the next askRevoke(), or the check
        // for a new dialog could find the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!view->confirmation(), kLimit);

        setOwner("yes");
        model.askRevoke(row, lost);
        QVERIFY(view->confirmation());
        destructive()->click();
        // The click takes the question down immediately, while the revocation itself is still
        // under way; the row's disappearance marks its end.
        QVERIFY(!model.state().confirm);
        QTRY_VERIFY_WITH_TIMEOUT(rowOf(model, QStringLiteral("lost-phone")) == -1, kLimit);
        QCOMPARE(model.state().message, std::optional<QString>(revokedText()));
        QVERIFY(rowOf(model, QStringLiteral("kept-phone")) > 0);

        // A later listing that succeeds leaves the result under the box.
        QVERIFY(waitFor(model.reload(), kLimit));
        QCOMPARE(model.state().message, std::optional<QString>(revokedText()));
    }

    // Without a place a phone can use the pairing fails, and only after the owner was asked.
    void noUsablePlace() {
        setPlaces({folderPlace(QStringLiteral("folder-only"))});
        DevicesModel model;
        model.setName(QStringLiteral("iPhone"));
        setOwner("no");
        QVERIFY(waitFor(model.pair(), kLimit));
        QVERIFY(!model.state().message);
        QVERIFY(!model.state().busy);
        // A refusal keeps the typed name; a pairing that succeeds clears it, as pairingOnAnS3Place
        // checks.
        QCOMPARE(model.state().name, QStringLiteral("iPhone"));

        setOwner("yes");
        QVERIFY(waitFor(model.pair(), kLimit));
        QCOMPARE(model.state().message, std::optional<QString>(failure(localized(QStringLiteral(
                                            "Для телефона нужно облако R2, S3 или B2 с S3-адресом")))));
        QVERIFY(!model.state().pairing);
        QVERIFY(!model.state().busy);

        // A pairing the owner refuses clears the earlier message and shows none.
        setOwner("no");
        QVERIFY(waitFor(model.pair(), kLimit));
        QVERIFY(!model.state().message);
    }

    void pairingOnAnS3Place() {
        const S3StandIn s3(m_repos.path(), m_repos.filePath(QStringLiteral("vanishing-account")));
        Place place = Place::make(PlaceKind::s3);
        place.bucket = QStringLiteral("phones");
        const CloudKeys keys{QStringLiteral("AK-phones"), QStringLiteral("sk/AK-phones"), std::nullopt};
        QVERIFY(keys.save(place.id));
        setPlaces({place});

        auto* view = new DevicesView;
        RenderHost host(view, {760, 720});
        DevicesModel& model = view->model();
        // Shown, the view lists the devices itself. Waiting for that listing keeps it from landing in
        // the middle of the steps below, with the devices of before a pairing.
        QVERIFY(host.show());
        QTRY_VERIFY_WITH_TIMEOUT(model.state().devices.has_value(), kLimit);
        model.setName(QStringLiteral("  iPhone "));
        QVERIFY(waitFor(model.pair(), kLimit));
        QVERIFY2(model.state().pairing, qPrintable(model.state().message.value_or(QString())));
        QVERIFY(model.state().name.isEmpty());
        QVERIFY(model.state().pairing->device.startsWith(QStringLiteral("iPhone · ")));
        DevicesModel::Form form = model.form();
        QVERIFY(form.panel);
        QVERIFY(!form.codeShown);
        // The pairing already holds its code, but the form gives an empty one until revealCode().
        QVERIFY(form.code.isEmpty());
        QVERIFY(!form.message);

        // The panel as the person sees it, in both themes; the code drawn only in its two colours.
        QVERIFY(host.renderBoth(QStringLiteral(RENDERS_DIR), QStringLiteral("devices-pairing")));
        QCOMPARE(view->qrLabel()->size(), QSize(DevicesView::qrSide, DevicesView::qrSide));
        // Exact black and white, after both themes were rendered: a theme's tint or a grey from
        // scaling would add a third colour to the set and fail.
        QCOMPARE(RenderHost::colours(*view->qrLabel()), (std::set<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}));

        model.revealCode();
        form = model.form();
        QVERIFY(form.codeShown);
        QCOMPARE(form.code, model.state().pairing->code);
        QVERIFY(host.renderBoth(QStringLiteral(RENDERS_DIR), QStringLiteral("devices-code")));

        // finishPairing() also leaves a fresh list: the phone is looked for below without another
        // reload().
        QVERIFY(waitFor(model.finishPairing(), kLimit));
        QVERIFY(!model.form().panel);
        QVERIFY(!model.state().showCode);
        bool listed = false;
        for (const Device& device : *model.state().devices)
            listed |= device.user == kDevice && device.host.startsWith(QStringLiteral("iPhone · "));
        QVERIFY(listed);
        QVERIFY(host.renderBoth(QStringLiteral(RENDERS_DIR), QStringLiteral("devices")));

        // "Done" before the code was revealed closes the panel the same way; both phones stay listed.
        model.setName(QStringLiteral("iPad"));
        QVERIFY(waitFor(model.pair(), kLimit));
        QVERIFY(model.form().panel && !model.form().codeShown);
        QVERIFY(waitFor(model.finishPairing(), kLimit));
        QVERIFY(!model.form().panel);
        // Counted by user name, which leaves this computer's own key out: iPhone and iPad make 2.
        int phones = 0;
        for (const Device& device : *model.state().devices)
            phones += device.user == kDevice ? 1 : 0;
        QCOMPARE(phones, 2);
    }
};

QTEST_MAIN(TestDevicesView)
#include "TestDevicesView.moc"
