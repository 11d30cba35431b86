/*
 * Exercises the keychain wrapper against a live secret store and checks how the service name and
 * the test mode follow the environment. Cases that need another environment run in two halves: the
 * parent half prepares variables and calls runInChild(), and the same slot, entered again with
 * isChildRun() true, makes the checks and returns. Before anything is written, initTestCase() sets
 * a private data folder and insists on a test service. Account names are recorded before their
 * items are written, so cleanup() can delete the items after each row, even one that failed
 * halfway.
 */
#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/common/Settings.h"
#include "app/envvault/EnvStore.h"
#include "app/keys/TransferBundle.h"
#include "platform/SecretStore.h"
#include "tests/SecretTool.h"
#include "tests/SelfRun.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The service expected when ARKEL_KEYCHAIN_SERVICE is not set. Writes under it are confined to
// testServiceLeavesNormalOneAlone().
const QString kNormalService = QStringLiteral("app.delmar.arkel");

// What "ARKEL_DATA_DIR" is for a child.
enum class DataDir { Own, Unset, Empty };

// The place and the environment key whose accounts stand for the accounts made with an id.
const QUuid kPlace = QUuid::fromString(QStringLiteral("{6d1e2f30-4a5b-4c6d-8e7f-9a0b1c2d3e04}"));
const QString kEnvName = QStringLiteral("TRAVELLING_KEY");

// The whole account for a name of `KeychainAccount::all`: a prefix made whole with the place's or
// the key's.
QString wholeAccount(const QString& name) {
    // The prefixes are compared as whole names, so an entry that is already a full account, such
    // as gitHubToken, falls through and comes back unchanged.
    if (name == KeychainAccount::placeKeysPrefix) return CloudKeys::account(kPlace);
    if (name == KeychainAccount::envKeyPrefix) return EnvStore::account(kEnvName);
    return name;
}

// Whether the transfer bundle takes the secret of the account to a new computer; none for an
// account nobody has decided about yet.
std::optional<bool> travels(const QString& name) {
    using namespace KeychainAccount;
    // The recovery phrase, the places' keys, both tokens and the environment keys are the setup.
    for (const QString& carried :
         {repositoryPassword, placeKeysPrefix, gitHubToken, telegramToken, envKeyPrefix})
        if (name == carried) return true;
    // The vault key opens only the password vault's file, and the bundle does not carry the vault.
    if (name == passwordVaultKey) return false;
    // No value makes the data function of transferBundleCarriesItsAccounts() fail, so an account
    // added to KeychainAccount::all has to be decided on here first.
    return std::nullopt;
}

} // namespace

// Lets DataDir be a column type for addColumn() and QFETCH. The macro has to stand at global
// scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(DataDir)

class TestKeychain : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void serviceFromEnvironment_data();
    void serviceFromEnvironment();
    void serviceReadOnce();

    void storeAndRead_data();
    void storeAndRead();
    void replaceKeepsTheItem();
    void emptyDeletes_data();
    void emptyDeletes();
    void textMustBeUtf8_data();
    void textMustBeUtf8();
    void testServiceLeavesNormalOneAlone();
    void withoutSecretService();
    void transferBundleCarriesItsAccounts_data();
    void transferBundleCarriesItsAccounts();

private:
    // Records the name before handing it out. A check that fails right after a write leaves the
    // slot at once, and cleanup() still knows what to delete.
    QString account(const char* what) {
        m_accounts.append(unique(what));
        return m_accounts.constLast();
    }
    QStringList m_accounts;
    // Accounts written under kNormalService. They are kept apart because Keychain works on this
    // process's own service, so cleanup() has to remove these through SecretStore with the service
    // named.
    QStringList m_normalAccounts;
    // Lives as long as the test object, so the folder outlasts every slot and every child that is
    // given its path.
    QTemporaryDir m_data;
};

void TestKeychain::initTestCase() {
    // A child must keep exactly the environment its parent built: a data folder set here would
    // undo the Unset and Empty rows. Asking for the test mode here would also bring the expected
    // warning before the slot has registered it.
    if (isChildRun()) return;
    // Test mode needs a data folder of its own.
    QVERIFY(m_data.isValid());
    // Has to come before isTestService() below: with a ".test" service but no data folder the mode
    // is refused and the answer is false.
    qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
    // Never run these against the application's real items.
    QVERIFY2(Keychain::isTestService(), "run with ARKEL_KEYCHAIN_SERVICE set to a name ending in \".test\"");
}

// Qt Test calls this after each data row, in a child as well. Empty data means delete, and
// deleting a missing item succeeds, so a slot may already have deleted its own accounts.
void TestKeychain::cleanup() {
    for (const QString& name : std::as_const(m_accounts))
        QVERIFY(Keychain::setData({}, name));
    for (const QString& name : std::as_const(m_normalAccounts))
        QVERIFY(SecretStore::remove(kNormalService, name));
    // Reached when all deletions worked. A failed QVERIFY returns earlier, so the names stay
    // listed and the next cleanup() tries them again.
    m_accounts.clear();
    m_normalAccounts.clear();
}

void TestKeychain::serviceFromEnvironment_data() {
    // Tells an absent variable from an empty one: the first two rows both carry QString() as
    // value, yet the first expects the normal service and the second an empty name.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("testService");
    QTest::addColumn<DataDir>("dataDir");
    QTest::addColumn<bool>("refused");
    QTest::newRow("not set") << false << QString() << kNormalService << false << DataDir::Own << false;
    QTest::newRow("set but empty") << true << QString() << QString() << false << DataDir::Own << false;
    QTest::newRow("test service") << true << QStringLiteral("app.delmar.arkel.selftest.test")
                                  << QStringLiteral("app.delmar.arkel.selftest.test") << true << DataDir::Own
                                  << false;
    QTest::newRow("only the ending counts")
        << true << QStringLiteral(".test") << QStringLiteral(".test") << true << DataDir::Own << false;
    QTest::newRow("taken unchanged") << true << QStringLiteral(" spaced out.test")
                                     << QStringLiteral(" spaced out.test") << true << DataDir::Own << false;
    // This row and the next two pin the rule for the ending: the dot belongs to it, it must stand
    // at the very end, and its case counts. The name is still used as given; just the test mode
    // stays off.
    QTest::newRow("ending without dot")
        << true << QStringLiteral("app.delmar.arkeltest") << QStringLiteral("app.delmar.arkeltest") << false
        << DataDir::Own << false;
    QTest::newRow("test in the middle") << true << QStringLiteral("app.test.arkel")
                                        << QStringLiteral("app.test.arkel") << false << DataDir::Own << false;
    QTest::newRow("other case") << true << QStringLiteral("app.delmar.arkel.TEST")
                                << QStringLiteral("app.delmar.arkel.TEST") << false << DataDir::Own << false;
    // The test mode never reaches the real data folder.
    QTest::newRow("test service, no data folder")
        << true << QStringLiteral("app.delmar.arkel.selftest.test")
        << QStringLiteral("app.delmar.arkel.selftest.test") << false << DataDir::Unset << true;
    QTest::newRow("test service, empty data folder")
        << true << QStringLiteral("app.delmar.arkel.selftest.test")
        << QStringLiteral("app.delmar.arkel.selftest.test") << false << DataDir::Empty << true;
    // A missing data folder is a reason to refuse the start under a test service, not under the
    // normal one.
    QTest::newRow("normal service, no data folder")
        << false << QString() << kNormalService << false << DataDir::Unset << false;
}

void TestKeychain::serviceFromEnvironment() {
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QFETCH(bool, testService);
    QFETCH(DataDir, dataDir);
    QFETCH(bool, refused);
    if (isChildRun()) {
        QCOMPARE(Keychain::service(), expected);
        // Registered ahead of the first isTestService() call, which is where the warning is due.
        // Qt Test also fails the row if the message does not come.
        if (refused)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("ARKEL_DATA_DIR.*not starting")));
        QCOMPARE(Keychain::isTestService(), testService);
        // Said once, however often the mode is asked for.
        QCOMPARE(Keychain::isTestService(), testService);
        const std::optional<QString> refusal = Keychain::startRefusal();
        QCOMPARE(refusal.has_value(), refused);
        if (refused) {
            // The refusal has to name both the missing variable and the service that asked for the
            // test mode.
            QVERIFY2(refusal->contains(QLatin1String("ARKEL_DATA_DIR")), qPrintable(*refusal));
            QVERIFY2(refusal->contains(expected), qPrintable(*refusal));
        }
        // Without this return the child would go on to start a child of its own.
        return;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both variables are set in the parent, so they are taken out before the row's values go in.
    // Otherwise "not set" would inherit the parent's test service, and DataDir::Unset, which
    // inserts nothing, its folder.
    env.remove(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"));
    if (set) env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"), value);
    env.remove(QStringLiteral("ARKEL_DATA_DIR"));
    if (dataDir == DataDir::Own) env.insert(QStringLiteral("ARKEL_DATA_DIR"), m_data.path());
    if (dataDir == DataDir::Empty) env.insert(QStringLiteral("ARKEL_DATA_DIR"), QString());
    runInChild(env);
}

void TestKeychain::serviceReadOnce() {
    const QString first = Keychain::service();
    QCOMPARE(first, qEnvironmentVariable("ARKEL_KEYCHAIN_SERVICE"));
    const QByteArray saved = qgetenv("ARKEL_KEYCHAIN_SERVICE");
    qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.changed.test");
    const QString later = Keychain::service();
    // Restored before the comparison, since a failing QCOMPARE returns at once and would leave the
    // changed name to later slots and their children.
    qputenv("ARKEL_KEYCHAIN_SERVICE", saved);
    QCOMPARE(later, first);
}

void TestKeychain::storeAndRead_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("text") << QByteArray("hunter2");
    // The length is given because a QByteArray made from a bare char pointer ends at the first
    // NUL, which here is the first byte.
    QTest::newRow("binary with NUL bytes") << QByteArray("\0\x01\xff\0key\0", 8);
    QTest::newRow("32-byte key") << QByteArray(32, '\x00');
}

void TestKeychain::storeAndRead() {
    QFETCH(QByteArray, data);
    const QString name = account("data");
    QCOMPARE(Keychain::getData(name), std::nullopt);
    QVERIFY(Keychain::setData(data, name));
    QCOMPARE(Keychain::getData(name), data);
    // Counted by a search outside Keychain: one write makes one item.
    QCOMPARE(search(Keychain::service(), name).count, 1);

    const QString text = QStringLiteral("пароль ёж — 🦠");
    // Replaces the bytes stored above under the same name. The last check shows that text is kept
    // as plain UTF-8, so getData() and getText() read the same item.
    QVERIFY(Keychain::set(text, name));
    QCOMPARE(Keychain::getText(name), text);
    QCOMPARE(Keychain::getData(name), text.toUtf8());
}

void TestKeychain::replaceKeepsTheItem() {
    const QString name = account("replace");
    // The item is made by something other than Keychain, so the write below has to find and update
    // an item it did not create.
    QVERIFY(storeElsewhere(Keychain::service(), name, "first"));
    const Listing before = search(Keychain::service(), name);

    QVERIFY(Keychain::set(QStringLiteral("second"), name));
    QCOMPARE(Keychain::getText(name), QStringLiteral("second"));
    const Listing after = search(Keychain::service(), name);
    QCOMPARE(after.count, 1);
    // Equal values here mean that the item was changed in place. Deleting it and making a new one
    // could lose its creation time or an attribute set by someone else.
    for (const char* kept : {"path", "label", "created", "attribute.origin"})
        QCOMPARE(after.fields.value(QString::fromLatin1(kept)),
                 before.fields.value(QString::fromLatin1(kept)));
}

void TestKeychain::emptyDeletes_data() {
    QTest::addColumn<bool>("asText");
    QTest::newRow("empty data") << false;
    QTest::newRow("empty text") << true;
}

void TestKeychain::emptyDeletes() {
    QFETCH(bool, asText);
    // Runs both ways of clearing through the same steps: an empty text and an empty byte array
    // must each delete the item, not store an empty secret.
    const auto clear = [asText](const QString& name) {
        return asText ? Keychain::set(QString(), name) : Keychain::setData(QByteArray(), name);
    };
    const QString name = account("delete");
    QVERIFY(Keychain::set(QStringLiteral("value"), name));
    QVERIFY(clear(name));
    QCOMPARE(Keychain::getData(name), std::nullopt);
    QCOMPARE(Keychain::getText(name), std::nullopt);
    QCOMPARE(search(Keychain::service(), name).count, 0);
    // Missing, and the keyring said so.
    const SecretStore::Lookup found = Keychain::lookup(name);
    QVERIFY(!found.value);
    QVERIFY(!found.error);
    // Nothing there: still success, and nothing is made.
    QVERIFY(clear(name));
    QCOMPARE(search(Keychain::service(), name).count, 0);
}

void TestKeychain::textMustBeUtf8_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("ghp_token") << true << QStringLiteral("ghp_token");
    QTest::newRow("Cyrillic and emoji")
        << QStringLiteral("ключ 🔑").toUtf8() << true << QStringLiteral("ключ 🔑");
    // A NUL is valid UTF-8, so the text must come back with all three characters and not end after
    // the "a".
    QTest::newRow("NUL inside") << QByteArray("a\0b", 3) << true << QString::fromLatin1("a\0b", 3);
    QTest::newRow("invalid byte") << QByteArray("\xff\xfe", 2) << false << QString();
    QTest::newRow("lone continuation byte") << QByteArray("abc\x80") << false << QString();
    // These bytes carry the value 0x2F, which fits in one byte, and UTF-8 forbids the longer form.
    // In the next row the bytes ED A0 80 would give U+D800, half of a surrogate pair.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false << QString();
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << false << QString();
    // E2 opens a sequence of three bytes, but just one more follows.
    QTest::newRow("cut off at the end") << QByteArray("abc\xe2\x82") << false << QString();
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false << QString();
}

void TestKeychain::textMustBeUtf8() {
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QFETCH(QString, text);
    const QString name = account("text");
    QVERIFY(Keychain::setData(data, name));
    // Storing bytes does not judge them. The UTF-8 check belongs to getText(), which gives no
    // value for invalid data instead of a text with replacement characters, while getData() still
    // returns the bytes.
    QCOMPARE(Keychain::getData(name), data);
    if (valid)
        QCOMPARE(Keychain::getText(name), text);
    else
        QCOMPARE(Keychain::getText(name), std::nullopt);
}

void TestKeychain::testServiceLeavesNormalOneAlone() {
    // Writes to the normal service: only ever into the throw-away keyring of the test services.
    if (!qEnvironmentVariableIsSet("ARKEL_SERVICES_ROOT"))
        QSKIP("needs the private keyring of scripts/test-services.sh");
    // If both services were the same, the two writes below would meet in one item and the test
    // would show nothing.
    QVERIFY(Keychain::service() != kNormalService);
    const QString shared = account("shared");
    // The name goes into both lists because an item is made under each service, and each has its
    // own way of being removed.
    m_normalAccounts.append(shared);
    QVERIFY(SecretStore::store(kNormalService, shared, "normal"));

    QCOMPARE(Keychain::getData(shared), std::nullopt);
    QVERIFY(Keychain::set(QStringLiteral("test"), shared));
    QCOMPARE(Keychain::getText(shared), QStringLiteral("test"));
    QCOMPARE(SecretStore::read(kNormalService, shared), QByteArray("normal"));

    // Deletes under the test service while the same account exists under the normal one. The
    // checks after it show that the deletion stayed within its own service.
    QVERIFY(Keychain::setData({}, shared));
    QCOMPARE(Keychain::getData(shared), std::nullopt);
    QCOMPARE(SecretStore::read(kNormalService, shared), QByteArray("normal"));
    QCOMPARE(search(kNormalService, shared).count, 1);
    QCOMPARE(search(Keychain::service(), shared).count, 0);
}

void TestKeychain::withoutSecretService() {
    if (isChildRun()) {
        // Used directly instead of through account(): cleanup() would try to delete a recorded
        // name, and without a secret service that deletion fails.
        const QString name = KeychainAccount::gitHubToken;
        QCOMPARE(Keychain::getData(name), std::nullopt);
        QCOMPARE(Keychain::getText(name), std::nullopt);
        QVERIFY(!Keychain::set(QStringLiteral("value"), name));
        // Deleting fails here too, although deleting a missing item succeeds when the keyring can
        // be reached.
        QVERIFY(!Keychain::setData({}, name));
        // Told apart from a missing item.
        const SecretStore::Lookup found = Keychain::lookup(name);
        QVERIFY(!found.value);
        QVERIFY(found.error);
        QCOMPARE(found.error->kind, SecretStore::Failure::NoService);
        return;
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the child at a socket path inside a folder just made, where no bus listens, so the
    // secret service cannot be reached.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("bus")));
    runInChild(env);
}

void TestKeychain::transferBundleCarriesItsAccounts_data() {
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("carried");
    for (const QString& name : KeychainAccount::all) {
        const std::optional<bool> carried = travels(name);
        QVERIFY2(carried,
                 qPrintable(QStringLiteral("say whether the transfer bundle carries \"%1\"").arg(name)));
        // The row is named after the entry in the list, while its data holds the full account,
        // which for a prefix includes the fixed place id or variable name.
        QTest::newRow(qPrintable(name)) << wholeAccount(name) << *carried;
    }
}

// Each account's secret alone on this computer, a bundle made of it, and that bundle applied on a
// new computer (a data folder and a keyring service of its own, in a child): a secret that travels
// arrives under the same account, any other stays behind.
void TestKeychain::transferBundleCarriesItsAccounts() {
    QFETCH(QString, account);
    QFETCH(bool, carried);
    // Worked out from the account name, so parent and child get the same bytes without passing
    // them along, and a secret that arrives under the wrong account does not match.
    const QByteArray secret = "secret of " + account.toUtf8();

    if (isChildRun()) {
        const std::optional<TransferBundle> bundle =
            TransferBundle::parse(qEnvironmentVariable("TRANSFER_BUNDLE"));
        QVERIFY(bundle);
        const std::optional<QString> failed = bundle->apply();
        // Read first, deleted next, compared last: these items are not in m_accounts, and a failed
        // comparison would return and leave them in the keyring. The repository password goes too,
        // since it travels in each row's bundle.
        const std::optional<QByteArray> arrived = Keychain::getData(account);
        // The new computer's keyring service is this test's too: nothing of it stays.
        QVERIFY(Keychain::setData({}, account));
        QVERIFY(Keychain::setData({}, KeychainAccount::repositoryPassword));
        QCOMPARE(failed, std::nullopt);
        QCOMPARE(arrived, carried ? std::optional<QByteArray>(secret) : std::nullopt);
        return;
    }

    // The setup the accounts made with an id belong to; a repository password, which the keys view
    // shows as the phrase it seals.
    Settings settings;
    Place place = Place::make(PlaceKind::s3);
    // Replaces the id from make() with the fixed one, so the place's key account is the one the
    // row was built with, in the parent and in the child.
    place.id = kPlace;
    settings.places = {place};
    Engine::shared().setSettings(settings);
    EnvEntry entry;
    entry.name = kEnvName;
    entry.group = QStringLiteral("ai");
    entry.added = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::UTC);
    entry.updated = entry.added;
    QVERIFY(EnvStore::save({entry}));
    // In the repositoryPassword row the name is listed twice, which is harmless because the second
    // deletion finds nothing and succeeds.
    m_accounts << KeychainAccount::repositoryPassword << account;
    QVERIFY(Keychain::set(QStringLiteral("alpha beta gamma"), KeychainAccount::repositoryPassword));
    QVERIFY(Keychain::setData(secret, account));
    // Read back instead of reusing the literal: in the repositoryPassword row the line above has
    // just replaced "alpha beta gamma" with that row's secret, and the bundle has to be made with
    // what is stored.
    const std::optional<QString> phrase = Keychain::getText(KeychainAccount::repositoryPassword);
    QVERIFY(phrase);
    const Result<QString> made = TransferBundle::make(*phrase);
    // The shared settings and the environment entries are emptied before the result is checked,
    // since a failed check returns and would leave them to the next row.
    Engine::shared().setSettings(Settings());
    QVERIFY(EnvStore::save({}));
    QVERIFY2(made.ok(), qPrintable(made.error()));

    QTemporaryDir newData;
    QVERIFY(newData.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ARKEL_DATA_DIR"), newData.path());
    // chopped(5) takes off ".test", which initTestCase() has made sure of, and the new name ends
    // in it again. So "app.delmar.arkel.selftest.test" becomes
    // "app.delmar.arkel.selftest.new-computer.test", and the child is in test mode too, with its
    // own keyring items.
    env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"),
               Keychain::service().chopped(5) + ".new-computer.test");
    env.insert(QStringLiteral("TRANSFER_BUNDLE"), *made);
    runInChild(env);
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "TestKeychain.moc"
