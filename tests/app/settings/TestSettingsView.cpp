/*
 * Drives the settings screen through its real widgets and checks each effect where it lands: the
 * engine's settings, the saved record, the keychain, the autostart folder or a fake Telegram
 * server. `init` puts settings, token and server back to a known state before each test, because
 * the engine and the keychain are shared by the whole process. A view is built after its starting
 * state is in place, and widgets are found by object name, so renaming one in the view breaks
 * these tests. Web replies arrive through the event loop, so the send test has to spin until the
 * model holds a result.
 */
#include "app/backup/Engine.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/settings/SettingsModel.h"
#include "app/settings/SettingsView.h"
#include "platform/LoginItem.h"
#include "tests/SelfRun.h"
#include "tests/WebFake.h"
#include "tests/app/ScreenFixture.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ScreenFixture;

namespace {

// Reads the whole record, changes one field and writes it back, so the other settings keep their
// values.
void useChat(const QString& chat) {
    Settings s = Engine::shared().settings();
    s.telegramChatId = chat;
    Engine::shared().setSettings(s);
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Serves as XDG_CONFIG_HOME, which keeps the autostart entries of the login tests out of the
    // real user's folder.
    QTemporaryDir m_config;
    QTemporaryDir m_defaults;
    // Replaced in `init`, so the request count in a test starts at zero.
    std::unique_ptr<WebFake> m_telegram;

    // The view is never shown here, so `isVisible` would be false in any case; `isHidden` reports
    // whether the view itself hid the widget. The parent is asked because the field is hidden
    // together with its row.
    static bool entryShown(const SettingsView& view) {
        return !view.findChild<QLineEdit*>(QStringLiteral("token"))->parentWidget()->isHidden();
    }

private slots:
    void initTestCase() {
        setUp(m_data, m_defaults);
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    // QTest calls this before each data row as well, so one row can't leave a token or a chat id
    // to the next. The service is set last because it needs the address of the new fake.
    void init() {
        Engine::shared().setSettings(Settings());
        (void)Keychain::set(QString(), KeychainAccount::telegramToken);
        m_telegram = std::make_unique<WebFake>();
        m_telegram->answer(200, R"({"ok":true})");
        Telegram::setService({m_telegram->url()});
    }

    // `sendTest` can end with its second request still unanswered, so requests are waited for
    // before the keychain is cleared.
    void cleanupTestCase() {
        QVERIFY(waitForWebRequests());
        (void)Keychain::set(QString(), KeychainAccount::telegramToken);
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
    }

    // Blanks at both ends go, Unicode ones included, but a line break stays: " 123:abc\n" loses
    // its leading space and is stored as "123:abc\n". An empty optional means that nothing may be
    // stored.
    void tokenTrimming_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::newRow("spaces") << "  123:abc  " << std::optional<QString>(QStringLiteral("123:abc"));
        QTest::newRow("tabs") << "\t123:abc\t " << std::optional<QString>(QStringLiteral("123:abc"));
        QTest::newRow("a line break is kept") << " 123:abc\n"
                                              << std::optional<QString>(QStringLiteral("123:abc\n"));
        QTest::newRow("blanks only") << " \t  " << std::optional<QString>();
        QTest::newRow("no-break and ideographic spaces")
            << QStringLiteral("\u00A0123:abc\u3000") << std::optional<QString>(QStringLiteral("123:abc"));
        QTest::newRow("Unicode blanks only")
            << QStringLiteral("\u00A0\u3000\u2003") << std::optional<QString>();
    }
    void tokenTrimming() {
        QFETCH(QString, typed);
        QFETCH(std::optional<QString>, stored);
        SettingsView view;
        auto* field = view.findChild<QLineEdit*>(QStringLiteral("token"));
        auto* save = view.findChild<QPushButton*>(QStringLiteral("saveToken"));
        QVERIFY(entryShown(view));
        QVERIFY(!save->isEnabled());
        field->setText(typed);
        // The button is enabled for rows of blanks too. Whether anything is left to store is
        // decided after trimming, at the click.
        QVERIFY(save->isEnabled());
        save->click();
        // The field gives the token up at once, whatever was stored.
        QCOMPARE(field->text(), QString());
        QCOMPARE(Keychain::getText(KeychainAccount::telegramToken), stored);
        // The entry row is on screen exactly when no token is stored, so a text of blanks leaves
        // it there for another try.
        QCOMPARE(entryShown(view), !stored.has_value());
        QCOMPARE(view.model().tokenStored(), stored.has_value());
    }

    void removeBringsTheEntryBack() {
        // The token must be in place before the view is built, so that the view starts with the
        // entry row hidden.
        QVERIFY(Keychain::set(QStringLiteral("123:abc"), KeychainAccount::telegramToken));
        SettingsView view;
        QVERIFY(!entryShown(view));
        view.findChild<QPushButton*>(QStringLiteral("removeToken"))->click();
        QVERIFY(!Keychain::getData(KeychainAccount::telegramToken));
        QVERIFY(entryShown(view));
    }

    void nonUtf8TokenIsNoToken() {
        // The two leading bytes can't occur in UTF-8, so data exists under the account but doesn't
        // decode to text. The view must then offer the entry row, or the user couldn't replace the
        // token.
        QVERIFY(Keychain::setData(QByteArray("\xff\xfe token", 8), KeychainAccount::telegramToken));
        SettingsView view;
        QVERIFY(!view.model().tokenStored());
        QVERIFY(entryShown(view));
    }

    // `requests` is 0 in the rows that lack a token or a chat id: these must be settled locally,
    // with a message that names what is missing. A chat id of blanks counts as missing.
    void sendTest_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QString>("chat");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("shown");
        QTest::newRow("200") << 200 << true << "42" << true << 1 << "Отправлено";
        QTest::newRow("500") << 500 << true << "42" << false << 1 << "Ошибка";
        QTest::newRow("no token") << 200 << false << "42" << false << 0 << "Нет токена бота";
        QTest::newRow("no chat") << 200 << true << "" << false << 0 << "Нет ID чата";
        QTest::newRow("a blank chat") << 200 << true << "  " << false << 0 << "Нет ID чата";
        QTest::newRow("neither") << 200 << false << "" << false << 0 << "Нет токена бота и ID чата";
        QTest::newRow("a chat id with blanks") << 200 << true << "  42 " << true << 1 << "Отправлено";
    }
    void sendTest() {
        QFETCH(int, status);
        QFETCH(bool, withToken);
        QFETCH(QString, chat);
        QFETCH(bool, sent);
        QFETCH(int, requests);
        QFETCH(QString, shown);
        // The body says ok in the 500 row as well, so that row shows that the HTTP status alone is
        // enough to make a send fail.
        m_telegram->answer(status, R"({"ok":true})");
        if (withToken) QVERIFY(Keychain::set(QStringLiteral("123:abc"), KeychainAccount::telegramToken));
        SettingsView view;
        // The fields keep their titles once filled.
        for (const QString& title : {QStringLiteral("Токен бота"), QStringLiteral("ID чата")}) {
            const auto labels = view.findChildren<QLabel*>();
            QVERIFY2(std::any_of(labels.begin(), labels.end(),
                                 [&](const QLabel* l) { return l->text() == localized(title); }),
                     qPrintable(title));
        }
        auto* chatField = view.findChild<QLineEdit*>(QStringLiteral("chatId"));
        // Real key presses go through the field's own signals. The settings must follow the
        // typing, with no save button between them.
        QTest::keyClicks(chatField, chat);
        // The settings hold the chat id as typed.
        QCOMPARE(Engine::shared().settings().telegramChatId, chat);
        auto* result = view.findChild<QLabel*>(QStringLiteral("sent"));
        QVERIFY(result->isHidden());
        auto* send = view.findChild<QPushButton*>(QStringLiteral("sendTest"));
        send->click();
        // `sent` is empty until the outcome is known, and then holds true or false. Rows that send
        // no request end here too, with false.
        QVERIFY(spinUntil([&] { return view.model().sent().has_value(); }, 60'000));
        QCOMPARE(*view.model().sent(), sent);
        QVERIFY(!result->isHidden());
        QCOMPARE(result->text(), localized(shown));
        QCOMPARE(m_telegram->requests().size(), requests);
        if (requests) {
            const QJsonObject body = QJsonDocument::fromJson(m_telegram->requests().first().body).object();
            QCOMPARE(body.value(QStringLiteral("text")).toString(), SettingsModel::testMessage());
            // The typed "  42 " stays as it is in the settings but goes out as "42", so the
            // trimming belongs to the sending.
            QCOMPARE(body.value(QStringLiteral("chat_id")).toString(), QStringLiteral("42"));
            // The token is part of the path, directly after "/bot", with no separator.
            QCOMPARE(m_telegram->requests().first().path(), QByteArray("/bot123:abc/sendMessage"));
        }
        // A second send hides the first result until its own arrives.
        m_telegram->silence();
        send->click();
        // With the fake silent, the state between click and answer lasts long enough to be
        // checked. Rows without a request wait for no answer, so they are left out.
        if (requests) {
            QVERIFY(!view.model().sent());
            QVERIFY(result->isHidden());
        }
    }

    // `sendTest` compares the body with this same function and would pass with any wording; the
    // text itself is pinned down here.
    void testMessage() {
        QCOMPARE(SettingsModel::testMessage(), QStringLiteral("🟢 ") + appName() + QStringLiteral(": ") +
                                                   localized(QStringLiteral("Работает")));
    }

    void loginToggle() {
        SettingsView view;
        auto* login = view.findChild<QCheckBox*>(QStringLiteral("login"));
        QVERIFY(!LoginItem::enabled());
        QVERIFY(!login->isChecked());
        login->click();
        // The file is looked for directly, so the test doesn't rest on `LoginItem` agreeing with
        // itself.
        QVERIFY(QFile::exists(m_config.path() + QStringLiteral("/autostart/app.delmar.arkel.desktop")));
        QVERIFY(login->isChecked());
        login->click();
        QVERIFY(!LoginItem::enabled());
        QVERIFY(!login->isChecked());
        // The status is read at each refresh: an entry made elsewhere shows.
        QVERIFY(LoginItem::registerApp());
        // The power setting has no bearing on the login item. Changing it is just a way to make
        // the view refresh and read the status again.
        view.model().setOnlyOnPower(true);
        QVERIFY(login->isChecked());
        // The entry would outlast this test, and `refusedLoginItemShowsOff` needs to begin without
        // one.
        QVERIFY(LoginItem::unregisterApp());
    }

    void refusedLoginItemShowsOff() {
        // Root writes into a read-only folder: the refusal shows only as another account.
        if (!runUnprivileged(true) || ::geteuid() == 0) return;
        const QString autostart = m_config.path() + QStringLiteral("/autostart");
        QVERIFY(QDir().mkpath(autostart));
        // Read and enter without write: the folder can be listed, but no entry can be created in
        // it.
        QVERIFY(QFile::setPermissions(autostart, QFile::ReadOwner | QFile::ExeOwner));
        // A failed QVERIFY returns early, so the write permission is given back by a guard.
        // Without it the temporary folder could keep a part that no later step can write to.
        const auto cleanup = qScopeGuard([&] {
            QFile::setPermissions(autostart, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        SettingsView view;
        auto* login = view.findChild<QCheckBox*>(QStringLiteral("login"));
        login->click();
        QVERIFY(!LoginItem::enabled());
        // The click ticks the box by itself; the view has to untick it once the entry turns out
        // not to exist.
        QVERIFY(!login->isChecked());
    }

    void lockSection() {
        SettingsView view;
        auto* always = view.findChild<QRadioButton*>(QStringLiteral("lockAlways"));
        auto* idle = view.findChild<QRadioButton*>(QStringLiteral("lockIdle"));
        auto* minutes = view.findChild<QSpinBox*>(QStringLiteral("lockMinutes"));
        // A fresh record: idle, 5 minutes, both conditions off.
        QVERIFY(idle->isChecked() && !always->isChecked());
        QCOMPARE(minutes->value(), 5);
        QVERIFY(!minutes->isHidden());
        // The label carries the current number of minutes, so it has to be rebuilt when the value
        // changes; `stepperBounds` checks that for other values.
        QCOMPARE(idle->text(),
                 fillPlaceholders(localized(QStringLiteral("Через %d мин без дела")), {QStringLiteral("5")}));
        QVERIFY(!view.findChild<QCheckBox*>(QStringLiteral("onlyOnPower"))->isChecked());
        QVERIFY(!view.findChild<QCheckBox*>(QStringLiteral("onlyOnWiFi"))->isChecked());

        always->click();
        QCOMPARE(Engine::shared().settings().lockMode, LockMode::always);
        // The minutes have no meaning in this mode. They are hidden but not reset, so going back
        // to idle finds the 5 again.
        QVERIFY(minutes->isHidden());
        idle->click();
        QCOMPARE(Engine::shared().settings().lockMode, LockMode::idle);
        QCOMPARE(minutes->value(), 5);
        // Loads the record from the store, which shows that the change was saved and not just held
        // in the engine's memory.
        QCOMPARE(Store::load().lockMode, LockMode::idle);
    }

    // The allowed range is 1 to 60 minutes, both included. Values outside it move to the nearer
    // bound and aren't rejected: 0 becomes 1 and 61 becomes 60.
    void stepperBounds_data() {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("kept");
        QTest::newRow("below") << 0 << 1;
        QTest::newRow("the lower bound") << 1 << 1;
        QTest::newRow("inside") << 17 << 17;
        QTest::newRow("the upper bound") << 60 << 60;
        QTest::newRow("above") << 61 << 60;
    }
    void stepperBounds() {
        QFETCH(int, asked);
        QFETCH(int, kept);
        SettingsView view;
        // Goes through the model and not the spin box, whose own range would hide a missing limit
        // in the model.
        view.model().setLockMinutes(asked);
        QCOMPARE(Engine::shared().settings().lockMinutes, kept);
        QCOMPARE(view.findChild<QSpinBox*>(QStringLiteral("lockMinutes"))->value(), kept);
        QCOMPARE(
            view.findChild<QRadioButton*>(QStringLiteral("lockIdle"))->text(),
            fillPlaceholders(localized(QStringLiteral("Через %d мин без дела")), {QString::number(kept)}));
        // The stepper itself stops at the bounds.
        auto* stepper = view.findChild<QSpinBox*>(QStringLiteral("lockMinutes"));
        // At 60 it steps up and at 1 it steps down, each time against the bound, so the stored
        // value must not move. For 17 the step is 0 and changes nothing.
        stepper->stepBy(kept == 60 ? 1 : kept == 1 ? -1 : 0);
        QCOMPARE(Engine::shared().settings().lockMinutes, kept);
    }

    void conditions() {
        SettingsView view;
        // Both boxes start off, since `init` stores a fresh record, so one click turns each of
        // them on.
        view.findChild<QCheckBox*>(QStringLiteral("onlyOnPower"))->click();
        view.findChild<QCheckBox*>(QStringLiteral("onlyOnWiFi"))->click();
        QVERIFY(Engine::shared().settings().onlyOnPower);
        QVERIFY(Engine::shared().settings().onlyOnWiFi);
        QVERIFY(Store::load().onlyOnPower && Store::load().onlyOnWiFi);
    }

    // Two pictures of the same screen: first with the token entry row, then with a token and a
    // chat id stored. The view comes from a factory, so the second one is built after the new
    // state has been set.
    void renders() {
        render(QStringLiteral(RENDERS_DIR), QStringLiteral("settings"), [] { return new SettingsView; },
               {640, 1000});
        QVERIFY(Keychain::set(QStringLiteral("123:abc"), KeychainAccount::telegramToken));
        useChat(QStringLiteral("42"));
        render(QStringLiteral(RENDERS_DIR), QStringLiteral("settings-token"), [] { return new SettingsView; },
               {640, 1000});
    }
};

// Widgets need a full QApplication, so the main function without a GUI wouldn't do here.
QTEST_MAIN(TestSettingsView)
#include "TestSettingsView.moc"
