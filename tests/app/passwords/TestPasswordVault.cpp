#include "app/passwords/Passwords.h"
#include "tests/TestSupport.h"

#include "app/common/Keychain.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Json.h"
#include "platform/Uuid.h"
#include "tests/LockedKeyring.h"
#include "tests/SecretTool.h"
#include "tests/SelfRun.h"
#include "tests/Umask.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

Q_DECLARE_METATYPE(Login)

namespace {

// The fixture file was sealed by this code under this key; a change of the label, the cipher or the
// format stops it from opening.
QByteArray fixtureKeyBytes() {
    QByteArray raw;
    for (int i = 0; i < 32; ++i)
        raw.append(static_cast<char>(i));
    return raw;
}
Crypto::Key fixtureKey() {
    return *Crypto::Key::fromBytes(fixtureKeyBytes());
}

QByteArray fixture() {
    return readFile(QStringLiteral(FIXTURES_DIR "/passwords.seal"));
}

QDateTime at(const char* iso) {
    return *parseIsoDate(QString::fromLatin1(iso));
}

// The two logins the fixture holds.
QList<Login> fixtureLogins() {
    Login mail;
    mail.id = *parseUuid(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    mail.title = QStringLiteral("Почта «ё» — 🔑");
    mail.domain = QStringLiteral("mail.example.com");
    mail.username = QStringLiteral("anna@example.com");
    mail.password = QStringLiteral("p\"a/ss\\w0rd ✓");
    mail.notes = QStringLiteral("line one\nline two");
    mail.created = at("2024-02-29T08:15:30Z");
    mail.updated = at("2025-01-02T03:04:05Z");
    mail.lastUsed = at("2025-06-30T23:59:59Z");
    mail.uses = 42;
    Login git;
    git.id = *parseUuid(QStringLiteral("0E4F5D3A-1B2C-4D5E-8F90-A1B2C3D4E5F6"));
    git.title = QStringLiteral("git");
    git.domain = QStringLiteral("github.com");
    git.password = QStringLiteral("x");
    git.created = at("2023-12-31T00:00:00Z");
    git.updated = git.created;
    return {mail, git};
}

QJsonObject envelopeOf(const QByteArray& file) {
    return QJsonDocument::fromJson(file).object();
}

QByteArray withMember(const char* key, const QJsonValue& value) {
    QJsonObject envelope = envelopeOf(fixture());
    if (value.isUndefined())
        envelope.remove(QLatin1String(key));
    else
        envelope.insert(QLatin1String(key), value);
    return Json::write(envelope, Json::Compact);
}

QByteArray fixtureBox() {
    return QByteArray::fromBase64(envelopeOf(fixture()).value(QLatin1String("box")).toString().toLatin1());
}

QByteArray withBox(const QByteArray& box) {
    return withMember("box", QString::fromLatin1(box.toBase64()));
}

QByteArray fixedNonce() {
    return QByteArray(Crypto::nonceBytes, '\x5a');
}

// A file whose box seals `plain` under the fixture key with `aad`.
QByteArray sealedPlain(const QByteArray& plain, QByteArrayView aad = PasswordCrypto::aad()) {
    return withBox(*Crypto::sealGcm(plain, fixtureKey(), fixedNonce(), aad));
}

enum class Outcome { list, badFormat, badKey, listError };

Outcome outcomeOf(const PasswordCrypto::Opened& opened) {
    if (std::holds_alternative<QList<Login>>(opened)) return Outcome::list;
    if (std::holds_alternative<PasswordCrypto::ListError>(opened)) return Outcome::listError;
    return std::get<PasswordCrypto::Failure>(opened) == PasswordCrypto::Failure::badFormat
               ? Outcome::badFormat
               : Outcome::badKey;
}

// The fixture's first login in its JSON form, written by hand, for the decoding table to change.
QJsonObject completeObject() {
    return QJsonObject{{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                       {"title", QStringLiteral("Почта «ё» — 🔑")},
                       {"domain", "mail.example.com"},
                       {"username", "anna@example.com"},
                       {"password", QStringLiteral("p\"a/ss\\w0rd ✓")},
                       {"notes", "line one\nline two"},
                       {"created", "2024-02-29T08:15:30Z"},
                       {"updated", "2025-01-02T03:04:05Z"},
                       {"lastUsed", "2025-06-30T23:59:59Z"},
                       {"uses", 42}};
}

Login completeLogin() {
    return fixtureLogins().constFirst();
}

// A byte source that always fails, and one that gives the same byte forever.
bool failingSource(unsigned char*, std::size_t) {
    return false;
}
Crypto::RandomSource constantSource(unsigned char byte) {
    return [byte](unsigned char* out, std::size_t size) {
        std::fill(out, out + size, byte);
        return true;
    };
}

} // namespace

class TestPasswordVault : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loginJson_data();
    void loginJson();
    void loginJsonForm();
    void listErrorSaysWhere_data();
    void listErrorSaysWhere();

    void fixtureOpens();
    void readersTakeAnyMemberOrder();
    void sealForm();
    void open_data();
    void open();

    void firstUpsertMakesKeyAndFile();
    void keyAndNonceOnlyFromTheRandomSource();
    void randomFailureWritesNothing_data();
    void randomFailureWritesNothing();
    void damaged_data();
    void damaged();
    void keyGoneAfterLoadKeepsTheFile();
    void withoutKeyring_data();
    void withoutKeyring();
    void unreadableFileIsDamaged();
    void notAFileIsDamaged_data();
    void notAFileIsDamaged();
    void keyringLockedAtFirstLoad();
    void twoSavesDifferAndBothOpen();
    void updatedMovesOnlyWithThePassword();
    void orderKeptOnUpdateAndDelete();
    void markUsed();
    void deleteOfUnknownIdRewritesTheSameList();
    void titles_data();
    void titles();
    void searchFollowsItems();
    void privateFileUnderPermissiveUmask();
    void sharedVaultLivesInTheDataFolder();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("passwords.seal")); }
    // A vault with one saved login, and that login as stored.
    Login seeded(PasswordVault& vault);

    std::optional<QTemporaryDir> m_dir;
    QTemporaryDir m_data;
    FakeClock m_clock{at("2025-03-01T10:00:00Z")};
};

void TestPasswordVault::initTestCase() {
    // Test mode needs its own data folder; a child run brings one.
    QVERIFY(m_data.isValid());
    if (!qEnvironmentVariableIsSet("ARKEL_DATA_DIR"))
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
    // Never run these against the application's real items.
    QVERIFY2(Keychain::isTestService(), "run with ARKEL_KEYCHAIN_SERVICE set to a name ending in \".test\"");
}

void TestPasswordVault::init() {
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_clock.set(at("2025-03-01T10:00:00Z"));
    Clock::setShared(&m_clock);
    // A child may run without any keyring, or beside one it restarts; the parent clears the item
    // around it.
    if (LockedKeyring::besideOwnKeyring()) return;
    const bool cleared = Keychain::setData({}, KeychainAccount::passwordVaultKey);
    if (!isChildRun()) QVERIFY(cleared);
}

void TestPasswordVault::cleanup() {
    Clock::setShared(nullptr);
    if (LockedKeyring::besideOwnKeyring()) return m_dir.reset();
    const bool cleared = Keychain::setData({}, KeychainAccount::passwordVaultKey);
    if (!isChildRun()) QVERIFY(cleared);
    m_dir.reset();
}

// A vault first loaded while the keyring was locked cannot open its file, and says so; once the
// keyring is back, the next change reads the key and saves, without the view loading it again.
void TestPasswordVault::keyringLockedAtFirstLoad() {
    if (!isChildRun()) return LockedKeyring::runBesideOwnKeyring();
    const QByteArray bytes(32, 'k');
    QVERIFY(storeElsewhere(Keychain::service(), KeychainAccount::passwordVaultKey, bytes));
    const std::optional<Crypto::Key> key = Crypto::Key::fromBytes(bytes);
    QVERIFY(key);
    Login first = Login::make();
    first.title = QStringLiteral("Mail");
    first.password = QStringLiteral("first password");
    const std::optional<QByteArray> sealed = PasswordCrypto::seal({first}, *key);
    QVERIFY(sealed && writeFile(path(), *sealed));
    QVERIFY(LockedKeyring::restartLocked());

    PasswordVault vault(path());
    vault.load();
    QVERIFY(vault.damaged());
    Login second = Login::make();
    second.title = QStringLiteral("Bank");
    second.password = QStringLiteral("second password");
    QVERIFY(!vault.upsert(second));
    QCOMPARE(readFile(path()), *sealed);

    QVERIFY(LockedKeyring::unlock());
    QVERIFY(vault.upsert(second));
    QVERIFY(!vault.damaged());
    PasswordVault reread(path());
    reread.load();
    QCOMPARE(reread.items().size(), 2);
    QCOMPARE(reread.items().at(0).password, first.password);
    QCOMPARE(reread.items().at(1).password, second.password);
}

Login TestPasswordVault::seeded(PasswordVault& vault) {
    Login login = Login::make();
    login.title = QStringLiteral("Mail");
    login.domain = QStringLiteral("mail.example.com");
    login.password = QStringLiteral("first password");
    if (!vault.upsert(login)) return {};
    return vault.items().constFirst();
}

void TestPasswordVault::loginJson_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("decodes");
    QTest::addColumn<Login>("expected");

    const auto changed = [](const char* key, const QJsonValue& value) {
        QJsonObject o = completeObject();
        if (value.isUndefined())
            o.remove(QLatin1String(key));
        else
            o.insert(QLatin1String(key), value);
        return Json::write(o, Json::Compact);
    };
    Login neverUsed = completeLogin();
    neverUsed.lastUsed.reset();

    QTest::newRow("complete") << changed("uses", 42) << true << completeLogin();
    QTest::newRow("lastUsed absent") << changed("lastUsed", QJsonValue::Undefined) << true << neverUsed;
    QTest::newRow("lastUsed null") << changed("lastUsed", QJsonValue::Null) << true << neverUsed;
    QTest::newRow("id in lower case")
        << changed("id", "6f9619ff-8b86-d011-b42d-00c04fc964ff") << true << completeLogin();
    QTest::newRow("uses written with a zero fraction")
        << changed("uses", 42).replace("\"uses\":42", "\"uses\":42.0") << true << completeLogin();
    Login escaped = completeLogin();
    escaped.title = QStringLiteral("é/\n\"");
    QTest::newRow("escapes in a text")
        << changed("title", "x").replace("\"x\"", "\"\\u00e9\\/\\n\\\"\"") << true << escaped;
    QTest::newRow("other members passed over")
        << changed("extra", QJsonObject{{"deep", QJsonArray{1, QJsonObject{{"a", QJsonValue::Null}}}}})
        << true << completeLogin();
    QTest::newRow("date with an offset")
        << changed("created", "2024-02-29T11:15:30+03:00") << true << completeLogin();

    for (const char* key :
         {"id", "title", "domain", "username", "password", "notes", "created", "updated", "uses"})
        QTest::newRow(qPrintable(QStringLiteral("without %1").arg(QLatin1String(key))))
            << changed(key, QJsonValue::Undefined) << false << Login();
    QTest::newRow("id a number") << changed("id", 5) << false << Login();
    QTest::newRow("id not a UUID") << changed("id", "mail") << false << Login();
    QTest::newRow("id in braces") << changed("id", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}") << false
                                  << Login();
    QTest::newRow("title null") << changed("title", QJsonValue::Null) << false << Login();
    QTest::newRow("domain a number") << changed("domain", 1) << false << Login();
    QTest::newRow("username a list") << changed("username", QJsonArray{"a"}) << false << Login();
    QTest::newRow("password true") << changed("password", true) << false << Login();
    QTest::newRow("notes an object") << changed("notes", QJsonObject()) << false << Login();
    QTest::newRow("created a number") << changed("created", 1700000000) << false << Login();
    QTest::newRow("updated empty") << changed("updated", "") << false << Login();
    QTest::newRow("uses as text") << changed("uses", "42") << false << Login();
    QTest::newRow("uses fractional") << changed("uses", 1.5) << false << Login();
    QTest::newRow("lastUsed a number") << changed("lastUsed", 5) << false << Login();
    QTest::newRow("lastUsed not a date") << changed("lastUsed", "yesterday") << false << Login();
    QTest::newRow("created with fraction")
        << changed("created", "2024-02-29T08:15:30.500Z") << false << Login();
    QTest::newRow("lastUsed with fraction")
        << changed("lastUsed", "2025-06-30T23:59:59.1Z") << false << Login();
    // Read, it would be written back as year 10000, which no later load takes.
    QTest::newRow("date past what the file can hold")
        << changed("updated", "9999-12-31T23:30:00-01:00") << false << Login();
    // It has no UTF-8 form, so it could not be written back as read.
    QTest::newRow("title with an unpaired surrogate")
        << changed("title", "placeholder").replace("placeholder", "\\ud800") << false << Login();
    QTest::newRow("not an object") << QByteArray("[]") << false << Login();
    QTest::newRow("not UTF-8") << changed("title", "x").replace("\"x\"", "\"\xff\"") << false << Login();
    QTest::newRow("a trailing comma") << changed("uses", 42).replace("}", ",}") << false << Login();
}

void TestPasswordVault::loginJson() {
    QFETCH(QByteArray, json);
    QFETCH(bool, decodes);
    QFETCH(Login, expected);

    const Result<Login> decoded = loginFromJson(json);
    QCOMPARE(decoded.ok(), decodes);
    // In a list, one bad login makes the whole list unreadable.
    const QByteArray list = "[" + Json::write(completeObject(), Json::Compact) + "," + json + "]";
    QCOMPARE(loginsFromJson(list).ok(), decodes);
    if (!decodes) return;
    QCOMPARE(decoded.value(), expected);
    const Result<Login> again = loginFromJson(Json::write(toJson(decoded.value())));
    QVERIFY(again.ok());
    QCOMPARE(again.value(), expected);
}

void TestPasswordVault::loginJsonForm() {
    Login login = completeLogin();
    login.id = *parseUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    login.created = at("2024-02-29T08:15:30Z").addMSecs(999);
    login.lastUsed.reset();
    login.uses = 9'007'199'254'740'993; // beyond what a double holds exactly
    const QByteArray json = loginsToJson({login});

    QVERIFY2(json.startsWith("[{") && json.endsWith("}]") && !json.contains('\n') && !json.contains(": "),
             json);
    QVERIFY2(json.contains("\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\""), json);
    QVERIFY2(json.contains("\"created\":\"2024-02-29T08:15:30Z\""), json);
    QVERIFY2(json.contains("\"uses\":9007199254740993"), json);
    QVERIFY2(!json.contains("lastUsed"), json);
    const Result<QList<Login>> back = loginsFromJson(json);
    QVERIFY(back.ok());
    QCOMPARE(back->constFirst().uses, login.uses);
    QCOMPARE(back->constFirst().created, wholeSecond(login.created));
    QCOMPARE(back->constFirst().lastUsed, std::nullopt);
    QCOMPARE(loginsToJson({}), QByteArray("[]"));
}

void TestPasswordVault::listErrorSaysWhere_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    const QByteArray good = Json::write(completeObject(), Json::Compact);
    QTest::newRow("key missing") << "[" + good + ",{}]"
                                 << R"(login 1: "id" missing)";
    QTest::newRow("wrong type") << QByteArray(R"([{"uses":"1"}])") << R"(login 0: "uses" of another type)";
    // The keys inside a passed-over value take the reader's key buffer: the culprit is named before.
    QTest::newRow("escaped key before a broken nested object")
        << QByteArray(R"([{"x\ny":{"in\ner":"v","in\nest":[)") << "login 0: \"x\ny\" of another type";
    QTest::newRow("broken key") << QByteArray(R"([{"id)") << "login 0: not a complete object";
    QTest::newRow("not a list") << QByteArray("{}") << "not a JSON array of logins";
    QTest::newRow("not UTF-8") << QByteArray("[\"\xc3\"]") << "not UTF-8";
}

void TestPasswordVault::listErrorSaysWhere() {
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    const Result<QList<Login>> list = loginsFromJson(json);
    QVERIFY(!list.ok());
    QCOMPARE(list.error(), error);
    // Never a value: the passwords of the complete login stay out of it.
    QVERIFY(!list.error().contains(QStringLiteral("ss\\w0rd")));
}

void TestPasswordVault::fixtureOpens() {
    const PasswordCrypto::Opened opened = PasswordCrypto::open(fixture(), fixtureKey());
    QCOMPARE(outcomeOf(opened), Outcome::list);
    QCOMPARE(std::get<QList<Login>>(opened), fixtureLogins());
    QCOMPARE(PasswordCrypto::aad().size(), 21);
}

void TestPasswordVault::readersTakeAnyMemberOrder() {
    const QJsonObject envelope = envelopeOf(fixture());
    const Json::Ordered reversed{{QStringLiteral("box"), envelope.value(QLatin1String("box"))},
                                 {QStringLiteral("note"), QStringLiteral("passed over")},
                                 {QStringLiteral("alg"), envelope.value(QLatin1String("alg"))},
                                 {QStringLiteral("v"), envelope.value(QLatin1String("v"))}};
    for (const Json::Format format : {Json::Pretty, Json::Format{false, false}}) {
        const PasswordCrypto::Opened opened =
            PasswordCrypto::open(Json::write(reversed, format), fixtureKey());
        QCOMPARE(outcomeOf(opened), Outcome::list);
        QCOMPARE(std::get<QList<Login>>(opened), fixtureLogins());
    }
}

void TestPasswordVault::sealForm() {
    const std::optional<QByteArray> file = PasswordCrypto::seal(fixtureLogins(), fixtureKey());
    QVERIFY(file);
    static const QRegularExpression form(
        QStringLiteral("\\A\\{\"v\":1,\"alg\":\"AES-256-GCM\",\"box\":\"([A-Za-z0-9+\\\\/=]+)\"\\}\\z"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(*file));
    QVERIFY2(match.hasMatch(), file->constData());
    const QByteArray box = QByteArray::fromBase64(match.captured(1).remove(QLatin1Char('\\')).toLatin1());
    const std::optional<QByteArray> plain = Crypto::openGcm(box, fixtureKey(), PasswordCrypto::aad());
    QVERIFY(plain);
    QCOMPARE(box.size(), Crypto::nonceBytes + plain->size() + Crypto::tagBytes);
    QCOMPARE(*plain, loginsToJson(fixtureLogins()));
}

void TestPasswordVault::open_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<Outcome>("outcome");

    const QByteArray key = fixtureKeyBytes();
    const QString box = envelopeOf(fixture()).value(QLatin1String("box")).toString();
    const auto flipped = [](QByteArray bytes, qsizetype at) {
        bytes[at] = static_cast<char>(bytes.at(at) ^ 0x01);
        return bytes;
    };

    QTest::newRow("the fixture") << fixture() << key << Outcome::list;
    QTest::newRow("not JSON") << QByteArray("v=1") << key << Outcome::badFormat;
    QTest::newRow("empty") << QByteArray() << key << Outcome::badFormat;
    QTest::newRow("a JSON array") << QByteArray("[1]") << key << Outcome::badFormat;
    QTest::newRow("v 2") << withMember("v", 2) << key << Outcome::badFormat;
    QTest::newRow("v as text") << withMember("v", "1") << key << Outcome::badFormat;
    QTest::newRow("another alg") << withMember("alg", "AES-256-CBC") << key << Outcome::badFormat;
    QTest::newRow("alg in lower case") << withMember("alg", "aes-256-gcm") << key << Outcome::badFormat;
    for (const char* member : {"v", "alg", "box"})
        QTest::newRow(qPrintable(QStringLiteral("without %1").arg(QLatin1String(member))))
            << withMember(member, QJsonValue::Undefined) << key << Outcome::badFormat;
    QTest::newRow("box with a space")
        << withMember("box", box.left(8) + QLatin1Char(' ') + box.mid(8)) << key << Outcome::badFormat;
    QTest::newRow("box with a line break")
        << withMember("box", box.left(76) + QLatin1Char('\n') + box.mid(76)) << key << Outcome::badFormat;
    QTest::newRow("box not Base64") << withMember("box",
                                                  QString(box).replace(QLatin1Char('/'), QLatin1Char('_')))
                                    << key << Outcome::badFormat;
    QTest::newRow("box without padding")
        << withMember("box", QString(box).remove(QLatin1Char('='))) << key << Outcome::badFormat;
    QTest::newRow("box of 27 bytes") << withBox(fixtureBox().left(27)) << key << Outcome::badFormat;
    QTest::newRow("box of 28 bytes") << withBox(fixtureBox().left(28)) << key << Outcome::badKey;
    QTest::newRow("another key") << fixture() << flipped(key, 31) << Outcome::badKey;
    QTest::newRow("nonce byte altered") << withBox(flipped(fixtureBox(), 0)) << key << Outcome::badKey;
    QTest::newRow("ciphertext byte altered") << withBox(flipped(fixtureBox(), 40)) << key << Outcome::badKey;
    QTest::newRow("tag byte altered")
        << withBox(flipped(fixtureBox(), fixtureBox().size() - 1)) << key << Outcome::badKey;
    QTest::newRow("sealed under another label")
        << sealedPlain("[]", QByteArrayView("arkel-passwords-seal2")) << key << Outcome::badKey;
    QTest::newRow("sealed without a label") << sealedPlain("[]", {}) << key << Outcome::badKey;
    QTest::newRow("empty list") << sealedPlain("[]") << key << Outcome::list;
    QTest::newRow("inner object") << sealedPlain("{\"a\":1}") << key << Outcome::listError;
    QTest::newRow("inner not JSON") << sealedPlain("[{") << key << Outcome::listError;
    QJsonObject incomplete = completeObject();
    incomplete.remove(QLatin1String("uses"));
    QTest::newRow("inner login incomplete")
        << sealedPlain(Json::write(QJsonArray{completeObject(), incomplete}, Json::Compact)) << key
        << Outcome::listError;
}

void TestPasswordVault::open() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, key);
    QFETCH(Outcome, outcome);
    QCOMPARE(outcomeOf(PasswordCrypto::open(file, *Crypto::Key::fromBytes(key))), outcome);
}

void TestPasswordVault::firstUpsertMakesKeyAndFile() {
    PasswordVault vault(path());
    QCOMPARE(Keychain::getData(KeychainAccount::passwordVaultKey), std::nullopt);
    Login login = Login::make();
    login.title = QStringLiteral("Mail");
    login.domain = QStringLiteral("mail.example.com");
    login.password = QStringLiteral("secret");
    m_clock.advance(3600);
    QVERIFY(vault.upsert(login));

    const std::optional<QByteArray> key = Keychain::getData(KeychainAccount::passwordVaultKey);
    QVERIFY(key);
    QCOMPARE(key->size(), 32);
    const PasswordCrypto::Opened opened =
        PasswordCrypto::open(readFile(path()), *Crypto::Key::fromBytes(*key));
    QCOMPARE(outcomeOf(opened), Outcome::list);
    const QList<Login> stored = std::get<QList<Login>>(opened);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.constFirst().created, m_clock.now());
    QCOMPARE(stored.constFirst().updated, m_clock.now());
    QCOMPARE(stored.constFirst().password, QStringLiteral("secret"));
    QCOMPARE(vault.items(), stored);
    QVERIFY(!vault.damaged());
}

void TestPasswordVault::keyAndNonceOnlyFromTheRandomSource() {
    PasswordVault vault(path(), constantSource(0xAB));
    QVERIFY(!seeded(vault).id.isNull());
    QCOMPARE(Keychain::getData(KeychainAccount::passwordVaultKey),
             std::optional<QByteArray>(QByteArray(32, '\xAB')));
    const QByteArray box = QByteArray::fromBase64(
        envelopeOf(readFile(path())).value(QLatin1String("box")).toString().toLatin1());
    QCOMPARE(box.left(Crypto::nonceBytes), QByteArray(Crypto::nonceBytes, '\xAB'));
}

void TestPasswordVault::randomFailureWritesNothing_data() {
    QTest::addColumn<bool>("keyFirst");
    QTest::newRow("no key yet") << false;
    QTest::newRow("key and file there") << true;
}

void TestPasswordVault::randomFailureWritesNothing() {
    QFETCH(bool, keyFirst);
    QByteArray before;
    if (keyFirst) {
        PasswordVault first(path());
        QVERIFY(!seeded(first).id.isNull());
        before = readFile(path());
    }
    const std::optional<QByteArray> keyBefore = Keychain::getData(KeychainAccount::passwordVaultKey);
    PasswordVault vault(path(), failingSource);
    Login login = Login::make();
    login.title = QStringLiteral("Other");
    login.password = QStringLiteral("other");
    QVERIFY(!vault.upsert(login));
    QCOMPARE(readFile(path()), before);
    QCOMPARE(QFileInfo::exists(path()), keyFirst);
    QCOMPARE(Keychain::getData(KeychainAccount::passwordVaultKey), keyBefore);
    QCOMPARE(vault.items().size(), keyFirst ? 1 : 0);
}

void TestPasswordVault::damaged_data() {
    QTest::addColumn<QByteArray>("keyAfter");
    QTest::addColumn<QByteArray>("fileAfter");

    QTest::newRow("key missing") << QByteArray() << QByteArray();
    QTest::newRow("key of 31 bytes") << QByteArray(31, '\x01') << QByteArray();
    QTest::newRow("key of 33 bytes") << QByteArray(33, '\x01') << QByteArray();
    QTest::newRow("another key") << QByteArray(32, '\x01') << QByteArray();
    QTest::newRow("not a sealed file") << QByteArray() << QByteArray("{}");
    QTest::newRow("v 2") << QByteArray() << QByteArray("{\"v\":2,\"alg\":\"AES-256-GCM\",\"box\":\"\"}");
}

void TestPasswordVault::damaged() {
    QFETCH(QByteArray, keyAfter);
    QFETCH(QByteArray, fileAfter);

    PasswordVault vault(path());
    const Login login = seeded(vault);
    QVERIFY(!login.id.isNull());
    const std::optional<QByteArray> key = Keychain::getData(KeychainAccount::passwordVaultKey);
    if (!fileAfter.isEmpty()) {
        // Under the right key, the file itself is wrong.
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(fileAfter), fileAfter.size());
    } else {
        QVERIFY(Keychain::setData(keyAfter, KeychainAccount::passwordVaultKey));
    }
    const QByteArray fileBefore = readFile(path());
    const std::optional<QByteArray> keyBefore = Keychain::getData(KeychainAccount::passwordVaultKey);

    QSignalSpy damagedChanged(&vault, &PasswordVault::damagedChanged);
    vault.load();
    QVERIFY(vault.damaged());
    QCOMPARE(damagedChanged.size(), 1);
    QCOMPARE(vault.items(), QList<Login>{login});

    Login other = Login::make();
    other.title = QStringLiteral("Other");
    other.password = QStringLiteral("other");
    QVERIFY(!vault.upsert(other));
    QVERIFY(!vault.remove(login.id));
    vault.markUsed(login.id);
    QCOMPARE(readFile(path()), fileBefore);
    QCOMPARE(Keychain::getData(KeychainAccount::passwordVaultKey), keyBefore);
    QCOMPARE(vault.items(), QList<Login>{login});

    // A load that opens the file again clears it.
    if (fileAfter.isEmpty()) {
        QVERIFY(Keychain::setData(*key, KeychainAccount::passwordVaultKey));
        vault.load();
        QVERIFY(!vault.damaged());
        QCOMPARE(vault.items(), QList<Login>{login});
    }
}

void TestPasswordVault::keyGoneAfterLoadKeepsTheFile() {
    PasswordVault vault(path());
    const Login login = seeded(vault);
    QVERIFY(!login.id.isNull());
    const QByteArray before = readFile(path());
    // A keyring that is locked or has lost the item after the file opened: no new key over the file.
    QVERIFY(Keychain::setData({}, KeychainAccount::passwordVaultKey));
    Login changed = login;
    changed.password = QStringLiteral("second password");
    QVERIFY(!vault.upsert(changed));
    QCOMPARE(readFile(path()), before);
    QCOMPARE(Keychain::getData(KeychainAccount::passwordVaultKey), std::nullopt);
    QCOMPARE(vault.items(), QList<Login>{login});
}

void TestPasswordVault::withoutKeyring_data() {
    QTest::addColumn<bool>("fileThere");
    QTest::newRow("no file yet") << false;
    QTest::newRow("a file there") << true;
}

// No keyring to ask reads as no key: a file there is damaged, and nothing is written either way.
void TestPasswordVault::withoutKeyring() {
    QFETCH(bool, fileThere);
    if (!isChildRun()) {
        if (fileThere) {
            PasswordVault vault(path());
            QVERIFY(!seeded(vault).id.isNull());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("ARKEL_TEST_VAULT"), path());
        runInChild(env);
        QCOMPARE(QFileInfo::exists(path()), fileThere);
        return;
    }
    const QString file = qEnvironmentVariable("ARKEL_TEST_VAULT");
    const QByteArray before = readFile(file);
    PasswordVault vault(file);
    vault.load();
    QCOMPARE(vault.damaged(), fileThere);
    Login login = Login::make();
    login.title = QStringLiteral("Mail");
    login.password = QStringLiteral("secret");
    QVERIFY(!vault.upsert(login));
    QCOMPARE(readFile(file), before);
    QCOMPARE(QFileInfo::exists(file), fileThere);
    QVERIFY(vault.items().isEmpty());
}

void TestPasswordVault::unreadableFileIsDamaged() {
    // Root reads past the mode: the case means something only for an ordinary account.
    if (!runUnprivileged(true) || ::geteuid() == 0) return;
    PasswordVault vault(path());
    const Login login = seeded(vault);
    QVERIFY(!login.id.isNull());
    QVERIFY(QFile::setPermissions(path(), QFileDevice::WriteOwner));
    vault.load();
    QVERIFY(vault.damaged());
    QCOMPARE(vault.items(), QList<Login>{login});
    QVERIFY(!vault.remove(login.id));
    QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    PasswordVault reader(path());
    reader.load();
    QVERIFY(!reader.damaged());
    QCOMPARE(reader.items(), QList<Login>{login});
}

void TestPasswordVault::notAFileIsDamaged_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("a FIFO") << QStringLiteral("fifo");
    QTest::newRow("a link to /dev/zero") << QStringLiteral("zero");
    QTest::newRow("a sparse file of 1 GiB") << QStringLiteral("sparse");
}

// What would block the main thread, or fill memory, is never read: the vault is damaged at once.
void TestPasswordVault::notAFileIsDamaged() {
    QFETCH(QString, what);
    // In a child, so that a load that blocks fails the test instead of holding it.
    if (!isChildRun()) return runInChild(QProcessEnvironment::systemEnvironment());
    PasswordVault vault(path());
    const Login login = seeded(vault);
    QVERIFY(!login.id.isNull());
    const QByteArray name = QFile::encodeName(path());
    QVERIFY(QFile::remove(path()));
    if (what == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (what == QLatin1String("zero"))
        QCOMPARE(::symlink("/dev/zero", name.constData()), 0);
    else
        QVERIFY(writeFile(path(), {}) && ::truncate(name.constData(), 1LL << 30) == 0);
    vault.load();
    QVERIFY(vault.damaged());
    QCOMPARE(vault.items(), QList<Login>{login});
    QVERIFY(!vault.remove(login.id));
    QFileInfo after(path());
    QCOMPARE(after.isSymLink(), what == QLatin1String("zero"));
    if (what == QLatin1String("sparse")) QCOMPARE(after.size(), 1LL << 30);
}

void TestPasswordVault::twoSavesDifferAndBothOpen() {
    PasswordVault vault(path());
    const Login login = seeded(vault);
    const QByteArray first = readFile(path());
    QVERIFY(vault.upsert(login));
    const QByteArray second = readFile(path());
    QVERIFY(first != second);
    const Crypto::Key key = *Crypto::Key::fromBytes(*Keychain::getData(KeychainAccount::passwordVaultKey));
    for (const QByteArray& file : {first, second}) {
        const PasswordCrypto::Opened opened = PasswordCrypto::open(file, key);
        QCOMPARE(outcomeOf(opened), Outcome::list);
        QCOMPARE(std::get<QList<Login>>(opened), QList<Login>{login});
    }
    QCOMPARE(fixedNonce().size(), Crypto::nonceBytes);
    QVERIFY(envelopeOf(first).value(QLatin1String("box")).toString().left(16) !=
            envelopeOf(second).value(QLatin1String("box")).toString().left(16));
}

void TestPasswordVault::updatedMovesOnlyWithThePassword() {
    PasswordVault vault(path());
    const QDateTime made = m_clock.now();
    Login login = seeded(vault);
    QCOMPARE(login.updated, made);

    m_clock.advance(500);
    login.title = QStringLiteral("Renamed");
    login.notes = QStringLiteral("a note");
    QVERIFY(vault.upsert(login));
    QCOMPARE(vault.items().constFirst().updated, made);

    m_clock.advance(500);
    login.password = QStringLiteral("second password");
    QVERIFY(vault.upsert(login));
    QCOMPARE(vault.items().constFirst().updated, m_clock.now());
    QCOMPARE(vault.items().constFirst().created, made);

    PasswordVault reader(path());
    reader.load();
    QCOMPARE(reader.items(), vault.items());
}

void TestPasswordVault::orderKeptOnUpdateAndDelete() {
    PasswordVault vault(path());
    QList<Login> logins;
    for (const char* title : {"a", "b", "c"}) {
        Login login = Login::make();
        login.title = QLatin1String(title);
        login.password = QStringLiteral("pw");
        QVERIFY(vault.upsert(login));
        logins = vault.items();
    }
    Login middle = logins.at(1);
    middle.username = QStringLiteral("changed");
    QVERIFY(vault.upsert(middle));
    QCOMPARE(vault.items().at(1).username, QStringLiteral("changed"));
    QVERIFY(vault.remove(logins.at(0).id));
    QCOMPARE(vault.items().size(), 2);
    QCOMPARE(vault.items().at(0).title, QStringLiteral("b"));
    QCOMPARE(vault.items().at(1).title, QStringLiteral("c"));
}

void TestPasswordVault::markUsed() {
    PasswordVault vault(path());
    const Login login = seeded(vault);
    const QByteArray before = readFile(path());

    vault.markUsed(newUuid());
    QCOMPARE(readFile(path()), before);

    m_clock.advance(90);
    vault.markUsed(login.id);
    vault.markUsed(login.id);
    QCOMPARE(vault.items().constFirst().uses, 2);
    QCOMPARE(vault.items().constFirst().lastUsed, std::optional<QDateTime>(m_clock.now()));
    QCOMPARE(vault.items().constFirst().updated, login.updated);
    PasswordVault reader(path());
    reader.load();
    QCOMPARE(reader.items(), vault.items());
}

void TestPasswordVault::deleteOfUnknownIdRewritesTheSameList() {
    PasswordVault vault(path());
    const Login login = seeded(vault);
    const QByteArray before = readFile(path());
    QSignalSpy itemsChanged(&vault, &PasswordVault::itemsChanged);
    QVERIFY(vault.remove(newUuid()));
    QVERIFY(readFile(path()) != before);
    QCOMPARE(itemsChanged.size(), 1);
    QCOMPARE(vault.items(), QList<Login>{login});
}

void TestPasswordVault::titles_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("storedTitle");
    QTest::addColumn<QString>("storedDomain");
    QTest::addColumn<bool>("blank");

    QTest::newRow("empty") << ""
                           << "Mail.Example.com"
                           << "mail.example.com"
                           << "mail.example.com" << true;
    QTest::newRow("spaces only") << "   "
                                 << "example.com"
                                 << "example.com"
                                 << "example.com" << true;
    QTest::newRow("spaces and tabs") << " \t \t"
                                     << "example.com"
                                     << "example.com"
                                     << "example.com" << true;
    QTest::newRow("a line break stays") << "\n"
                                        << "example.com"
                                        << "\n"
                                        << "example.com" << false;
    QTest::newRow("no-break spaces") << QStringLiteral("\u00A0\u00A0") << "example.com"
                                     << "example.com"
                                     << "example.com" << true;
    QTest::newRow("ideographic spaces") << QStringLiteral("\u3000") << "example.com"
                                        << "example.com"
                                        << "example.com" << true;
    QTest::newRow("em, thin and narrow no-break spaces with a tab")
        << QStringLiteral("\u2003\u2009\t\u202F") << "example.com"
        << "example.com"
        << "example.com" << true;
    QTest::newRow("a name stays as typed") << " Mail "
                                           << "example.com"
                                           << " Mail "
                                           << "example.com" << false;
    QTest::newRow("full address as domain") << ""
                                            << "https://WWW.Example.com:8443/login?next=1"
                                            << "example.com"
                                            << "example.com" << true;
    QTest::newRow("blank both") << " "
                                << "  "
                                << ""
                                << "" << true;
}

void TestPasswordVault::titles() {
    QFETCH(QString, title);
    QFETCH(QString, domain);
    QFETCH(QString, storedTitle);
    QFETCH(QString, storedDomain);
    QFETCH(bool, blank);

    QCOMPARE(PasswordVault::isBlankTitle(title), blank);
    PasswordVault vault(path());
    Login login = Login::make();
    login.title = title;
    login.domain = domain;
    login.password = QStringLiteral("pw");
    QVERIFY(vault.upsert(login));
    QCOMPARE(vault.items().constFirst().title, storedTitle);
    QCOMPARE(vault.items().constFirst().domain, storedDomain);
}

void TestPasswordVault::searchFollowsItems() {
    PasswordVault vault(path());
    QVERIFY(vault.search().filter(QString()).isEmpty());
    const Login login = seeded(vault);
    QCOMPARE(vault.search().filter(QStringLiteral("MAIL")), QList<Login>{login});
    vault.markUsed(login.id);
    QCOMPARE(vault.search().frequent(5), vault.items());
    QVERIFY(vault.remove(login.id));
    QVERIFY(vault.search().filter(QString()).isEmpty());
}

void TestPasswordVault::privateFileUnderPermissiveUmask() {
    {
        const UmaskScope open(0);
        PasswordVault vault(path());
        QVERIFY(!seeded(vault).id.isNull());
        QCOMPARE(QFileInfo(path()).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                      QFileDevice::ReadUser | QFileDevice::WriteUser);
        // A rewrite over a file someone widened is private again.
        QVERIFY(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadOther | QFileDevice::ReadGroup));
        QVERIFY(vault.remove(newUuid()));
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0600u);
        // Nothing beside it: the temporary file was renamed, not left.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"passwords.seal"});
    }
    QVERIFY(runUnprivileged(true));
}

void TestPasswordVault::sharedVaultLivesInTheDataFolder() {
    if (!isChildRun()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ARKEL_DATA_DIR"), m_dir->filePath(QStringLiteral("data")));
        runInChild(env);
        return;
    }
    PasswordVault& vault = PasswordVault::shared();
    QCOMPARE(&vault, &PasswordVault::shared());
    const QString data = qEnvironmentVariable("ARKEL_DATA_DIR");
    QCOMPARE(vault.file(), QDir(data).filePath(QStringLiteral("passwords.seal")));
    QVERIFY(!seeded(vault).id.isNull());
    QVERIFY(QFileInfo::exists(QDir(data).filePath(QStringLiteral("passwords.seal"))));
}

QTEST_GUILESS_MAIN(TestPasswordVault)
#include "TestPasswordVault.moc"
