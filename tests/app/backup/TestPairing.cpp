/*
 * Checks that pairing a phone gives it a working key in each cloud place it can reach, and nothing
 * more. A test puts places into the shared Engine's settings, pairs through its devices context,
 * then opens the returned text with a separately written decoder and compares payload, device
 * listing and repositories. Restic is real throughout, but reached through a script that sends
 * addresses other than the loopback server's to local folders. initTestCase has to run first, as
 * it sets the data directory, the repository password and that script. Settings, keyring and
 * repositories carry over between tests, so the pairing tests set their own places and use their
 * own bucket names.
 */
#include "app/backup/Devices.h"
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Uuid.h"
#include "tests/HelperProgram.h"
#include "tests/QrReader.h"
#include "tests/S3Server.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

namespace {

const QString kPassword = QStringLiteral("correct horse battery staple");
// Ten minutes, in the milliseconds that waitForFinished takes: a bound for runs that hang, not an
// expected duration.
constexpr int kLimit = 600'000;
const QString kAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");

// The phone's reading of a pairing text, written from the format alone: prefix, URL-safe Base64
// without padding, salt, PBKDF2-HMAC-SHA256 of the code, AES-256-GCM with nonce first and tag last.
struct Opened {
    QByteArray payload;
    // Length of everything behind the prefix after Base64 decoding, so a test can prove that no
    // bytes besides salt, nonce, ciphertext and tag were sent.
    qsizetype decodedSize = 0;
};

// Gives nullopt for a wrong prefix, broken Base64, too few bytes or a wrong code, so a test can
// use it for refusals as well. The code has to come without its hyphen, because the key is derived
// from exactly these characters.
std::optional<Opened> openPairing(const QString& text, const QString& code) {
    if (!text.startsWith(QLatin1String("arkel1:"))) return std::nullopt;
    // The prefix "arkel1:" is 7 characters long.
    QString body = text.mid(7);
    // The decoder below is called with the standard Base64 alphabet, so the two URL-safe
    // characters are mapped back first.
    body.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Restores the padding: a body of 62 characters leaves a remainder of 2 and gets two '='.
    while (body.size() % 4)
        body += QLatin1Char('=');
    const auto decoded =
        QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // 44 bytes are salt, nonce and tag around an empty ciphertext. Anything shorter would make the
    // slices below overlap.
    if (!decoded || decoded.decoded.size() < 16 + 12 + 16) return std::nullopt;
    const QByteArray bytes = decoded.decoded;
    const QByteArray salt = bytes.left(16);
    const QByteArray nonce = bytes.mid(16, 12);
    const QByteArray tag = bytes.right(16);
    // The ciphertext starts after salt and nonce (16 + 12 = 28) and ends before the tag. Of 100
    // decoded bytes it is the 56 from offset 28.
    const QByteArray cipher = bytes.mid(28, bytes.size() - 28 - 16);
    const QByteArray secret = code.toUtf8();
    unsigned char key[32];
    // Salt length, iteration count and hash must equal those used for sealing. Any difference
    // gives another key, which shows up only as a failed tag check further down.
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()),
                          reinterpret_cast<const unsigned char*>(salt.constData()), 16, 200'000, EVP_sha256(),
                          32, key) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // GCM does not pad, so the plaintext is exactly as long as the ciphertext.
    QByteArray plain(cipher.size(), '\0');
    int length = 0, last = 0;
    // The tag has to be set before EVP_DecryptFinal_ex, which is the step that verifies it. Until
    // that returns 1 the bytes in plain are unverified, so they are handed out only when the whole
    // chain succeeded. The && stops at the first failing step, and the context is freed on either
    // outcome.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key,
                           reinterpret_cast<const unsigned char*>(nonce.constData())) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &length,
                          reinterpret_cast<const unsigned char*>(cipher.constData()),
                          int(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<char*>(tag.constData())) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + length, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    return Opened{plain, bytes.size()};
}

// Builds the object expected in the payload for one place. The secret is derived as "sk/" plus the
// key id, a pattern that kS3Key, kR2Key and the keys stored by cloud() follow, so "AK-S3" gives
// "sk/AK-S3".
QJsonObject phonePlace(const QString& kind, const QString& name, const QString& endpoint,
                       const QString& bucket, const QString& region, const QString& keyId) {
    return {
        {"kind", kind},      {"name", name},     {"endpoint", endpoint}, {"bucket", bucket},
        {"prefix", "arkel"}, {"region", region}, {"accessKeyId", keyId}, {"secretAccessKey", "sk/" + keyId}};
}

// The cases that need the loopback S3 server skip when Node.js is missing.
#define REQUIRE_S3()                                                                                         \
    do {                                                                                                     \
        if (!m_s3) QSKIP(qPrintable(m_s3Missing));                                                           \
    } while (false)

// The loopback server's keys, one per kind of place, so the payload shows which place's keys it took.
const S3Server::AccessKey kS3Key{QStringLiteral("AK-S3"), QStringLiteral("sk/AK-S3")};
const S3Server::AccessKey kR2Key{QStringLiteral("AK-R2"), QStringLiteral("sk/AK-R2")};
// Long enough that a few places overflow a QR code.
const S3Server::AccessKey kLongKey{QString(60, QLatin1Char('K')), QString(80, QLatin1Char('s'))};

} // namespace

// S3 and R2 places at the loopback S3 server are served by real restic there. Places of addresses this
// machine cannot reach (Amazon's, Backblaze's) go to folder repositories: a stand-in in the helpers
// folder maps each such address to a folder named after its bucket. For buckets named "vanishing…" the
// place's cloud keys leave the keyring while the phone's key is added.
class TestPairing : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Holds the folder repositories and the file that vanishingFile() names.
    QTemporaryDir m_repos;
    // Stays null when the server cannot run here. Tests that use it must begin with REQUIRE_S3,
    // which then skips with the reason in m_s3Missing.
    std::unique_ptr<S3Server> m_s3;
    QString m_s3Missing;
    // Created only after the S3 server, because the script's text contains that server's address.
    std::unique_ptr<HelperProgram> m_restic;

    // Holds the keyring account that the restic script is to clear. The script reads it at the
    // moment of "key add", so a test can write it long after the script was made.
    QString vanishingFile() const { return m_repos.filePath(QStringLiteral("vanishing-account")); }
    // Must match the script's mapping, which turns the slash in "f-s3/arkel" into an underscore:
    // the repository is the folder "f-s3_arkel".
    QString repoFolder(const QString& bucket) const {
        return m_repos.filePath(bucket + QStringLiteral("_arkel"));
    }

    // Makes a place and, unless withKeys is false, stores cloud keys named after the bucket, such
    // as "AK-b2-all". A failed save only warns, since QVERIFY cannot be used in a function that
    // returns a value.
    Place cloud(PlaceKind kind, const QString& bucket, const QString& endpoint = {},
                std::optional<QString> region = std::nullopt, bool withKeys = true) {
        Place place = Place::make(kind);
        place.bucket = bucket;
        place.endpoint = endpoint;
        place.region = std::move(region);
        if (withKeys && !CloudKeys{QStringLiteral("AK-") + bucket, QStringLiteral("sk/AK-") + bucket,
                                   QStringLiteral("tok")}
                             .save(place.id))
            qWarning("the keys of %s were not stored", qPrintable(bucket));
        return place;
    }

    // A place at the loopback S3 server with one of its keys.
    Place served(PlaceKind kind, const QString& bucket, const S3Server::AccessKey& key) const {
        Place place = Place::make(kind);
        place.bucket = bucket;
        // Dereferences m_s3, so callers need REQUIRE_S3 before they get here.
        place.endpoint = m_s3->endpoint();
        if (!CloudKeys{key.id, key.secret, QStringLiteral("tok")}.save(place.id))
            qWarning("the keys of %s were not stored", qPrintable(bucket));
        return place;
    }

    // What the phone does with one object of the payload: restic with nothing but that object's
    // address and keys, and the device password.
    RunResult openAsThePhone(const QJsonObject& place, const QString& password) const {
        // A fresh home and cache folder for each call, so nothing left by the app's own restic
        // runs can help to open the repository.
        QTemporaryDir cache;
        // Starts empty rather than as a copy of this process's environment: the child gets the
        // variables inserted below and no others.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        env.insert(QStringLiteral("HOME"), cache.path());
        env.insert(QStringLiteral("RESTIC_CACHE_DIR"), cache.path());
        env.insert(QStringLiteral("RESTIC_PASSWORD"), password);
        env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), place.value("accessKeyId").toString());
        env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), place.value("secretAccessKey").toString());
        const QString region = place.value("region").toString();
        env.insert(QStringLiteral("AWS_DEFAULT_REGION"), region);
        QProcess restic;
        restic.setProcessEnvironment(env);
        // The absolute path goes past the helper script, so the request really reaches the address
        // in the payload. Reading the config needs both the cloud keys, to fetch it, and the
        // password, to decrypt it.
        restic.start(QStringLiteral("/usr/bin/restic"),
                     {QStringLiteral("-r"),
                      QStringLiteral("s3:%1/%2/%3")
                          .arg(place.value("endpoint").toString(), place.value("bucket").toString(),
                               place.value("prefix").toString()),
                      QStringLiteral("-o"), QStringLiteral("s3.region=") + region, QStringLiteral("cat"),
                      QStringLiteral("config")});
        // The code -1 fails the caller's check for 0, and the text "<stuck>" appears as the
        // reason.
        if (!restic.waitForFinished(kLimit)) return RunResult{-1, {}, QStringLiteral("<stuck>")};
        return RunResult{restic.exitCode(), QString::fromUtf8(restic.readAllStandardOutput()),
                         QString::fromUtf8(restic.readAllStandardError())};
    }

    // Replaces the whole list of places and leaves the other settings as they were. Call it before
    // pair() or devicesOf(), which take their context from the engine at the moment of the call.
    static void setPlaces(const QList<Place>& places) {
        Settings s = Engine::shared().settings();
        s.places = places;
        Engine::shared().setSettings(s);
    }

    // Runs the coroutine to its end. A timeout becomes a failed result with the error "<stuck>",
    // so tests handle it like any other refusal.
    static Result<Devices::Pairing> pair(const QString& name) {
        return waitFor(Devices::pair(Engine::shared().devicesContext(), name), kLimit)
            .value_or(Result<Devices::Pairing>::failure("<stuck>"));
    }

    // Removes the hyphen shown to the user, then opens the text. If that fails the result is an
    // empty object, so the caller's comparisons fail on missing values instead of crashing.
    static QJsonObject payloadOf(const Devices::Pairing& pairing) {
        QString code = pairing.code;
        code.remove(QLatin1Char('-'));
        const std::optional<Opened> opened = openPairing(pairing.text, code);
        if (!opened) return {};
        return QJsonDocument::fromJson(opened->payload).object();
    }

    // Devices whose label equals host exactly. A listing that timed out counts as empty, so it
    // makes a size check fail.
    static QList<Device> devicesOf(const QString& host) {
        QList<Device> found;
        const Devices::Listing listing =
            waitFor(Devices::list(Engine::shared().devicesContext()), kLimit).value_or(Devices::Listing{});
        for (const Device& device : listing.devices)
            if (device.host == host) found.append(device);
        return found;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_repos.isValid());
        // Set before any code here touches Engine::shared(), so the temporary folder is in place
        // from the engine's first use.
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
        // The suite overwrites and finally empties the repository password, so it must stop here
        // unless the keychain is on its test service.
        QVERIFY(Keychain::isTestService());
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        m_s3Missing = S3Server::missing();
        // An empty reason means that the server can run. It is given three keys and refuses
        // others, which aFailingPlaceKeepsTheKeysBeforeIt relies on.
        if (m_s3Missing.isEmpty()) {
            m_s3 = std::make_unique<S3Server>(QStringList{},
                                              QList<S3Server::AccessKey>{kS3Key, kR2Key, kLongKey});
            QVERIFY2(m_s3->running(), qPrintable(m_s3->error()));
        }
        // Addresses of the loopback server go to restic unchanged.
        const QByteArray served = m_s3 ? QByteArrayLiteral("case $RESTIC_REPOSITORY in 's3:") +
                                             m_s3->endpoint().toUtf8() +
                                             QByteArrayLiteral("/'*) exec /usr/bin/restic \"$@\";; esac\n")
                                       : QByteArray();
        const QByteArray script =
            QByteArrayLiteral("#!/bin/bash\n"
                              "repo=${RESTIC_REPOSITORY#s3:}; repo=${repo#*://}; repo=${repo#*/}\n"
                              "bucket=${repo%%/*}\n"
                              "if [ \"$1 $2\" = 'key add' ]; then case $bucket in vanishing*)\n"
                              "  DBUS_SESSION_BUS_ADDRESS='") +
            qgetenv("DBUS_SESSION_BUS_ADDRESS") + QByteArrayLiteral("' secret-tool clear service '") +
            Keychain::service().toUtf8() + QByteArrayLiteral("' account \"$(cat '") +
            QFile::encodeName(vanishingFile()) +
            QByteArrayLiteral("')\";;\n"
                              "esac; fi\n") +
            served + QByteArrayLiteral("export RESTIC_REPOSITORY='") + QFile::encodeName(m_repos.path()) +
            QByteArrayLiteral("'/${repo//\\//_}\n"
                              "args=(); while [ $# -gt 0 ]; do [ \"$1\" = -o ] && { shift 2; continue; }; "
                              "args+=(\"$1\"); shift; done\n"
                              "exec /usr/bin/restic \"${args[@]}\"\n");
        m_restic = std::make_unique<HelperProgram>(QStringLiteral("restic"), script);
    }

    void cleanupTestCase() { (void)Keychain::set(QString(), KeychainAccount::repositoryPassword); }

    void codesUseTheAlphabetEvenly() {
        // Collects characters over all 200 codes. The test shows that each one turns up, not how
        // often it does.
        QSet<QChar> seen;
        for (int i = 0; i < 200; ++i) {
            const std::optional<QString> code = Devices::newCode();
            QVERIFY(code);
            QCOMPARE(code->size(), 10);
            for (const QChar c : *code) {
                QVERIFY2(kAlphabet.contains(c), qPrintable(*code));
                seen.insert(c);
            }
        }
        // 2,000 draws miss one of 32 characters with a chance of about 10^-26.
        QCOMPARE(seen.size(), 32);
    }

    void pairsWithEveryCloudPlace() {
        REQUIRE_S3();
        const Place s3 = served(PlaceKind::s3, QStringLiteral("s3-all"), kS3Key);
        const Place r2 = served(PlaceKind::r2, QStringLiteral("r2-all"), kR2Key);
        // This address lies outside the machine, so the script keeps the repository in a folder.
        // The stored key id is "AK-b2-all".
        const Place b2 = cloud(PlaceKind::b2, QStringLiteral("b2-all"),
                               QStringLiteral("https://s3.eu-central-003.backblazeb2.com"));
        setPlaces({s3, r2, b2});

        const Result<Devices::Pairing> pairing = pair(QStringLiteral("iPhone"));
        QVERIFY2(pairing.ok(), qPrintable(pairing.error()));
        // The label is the given name, a middle dot and four characters of the alphabet, for
        // example "iPhone · K7QM".
        QVERIFY(QRegularExpression(QStringLiteral("^iPhone · [A-HJ-NP-Z2-9]{4}$"))
                    .match(pairing->device)
                    .hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[A-HJ-NP-Z2-9]{5}-[A-HJ-NP-Z2-9]{5}$"))
                    .match(pairing->code)
                    .hasMatch());
        QVERIFY(pairing->text.startsWith(QLatin1String("arkel1:")));
        // These characters belong to standard Base64 and its padding, so finding one would mean
        // the text is not URL-safe.
        for (const QChar c : {QLatin1Char('+'), QLatin1Char('/'), QLatin1Char('=')})
            QVERIFY(!pairing->text.contains(c));

        QString code = pairing->code;
        code.remove(QLatin1Char('-'));
        const std::optional<Opened> opened = openPairing(pairing->text, code);
        QVERIFY(opened);
        // Ciphertext and payload have equal lengths, so a payload of 300 bytes must come from
        // exactly 344 decoded ones.
        QCOMPARE(opened->decodedSize, 16 + 12 + opened->payload.size() + 16);
        // Changes only the last of the ten characters, to B if it was A and otherwise to A. The
        // result is a well-formed but different code, and the tag check must refuse it.
        QVERIFY(!openPairing(pairing->text, code.left(9) + (code.endsWith('A') ? 'B' : 'A')));
        const QJsonObject payload = QJsonDocument::fromJson(opened->payload).object();
        // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the full
        // list also proves that no further field goes to the phone.
        QCOMPARE(QStringList(payload.keys()), (QStringList{"device", "password", "places", "v"}));
        QCOMPARE(payload.value("v"), QJsonValue(1));
        QCOMPARE(payload.value("device").toString(), pairing->device);
        const QString password = payload.value("password").toString();
        // 32 random-length-independent bytes make 44 Base64 characters, counting one '=' at the
        // end.
        QCOMPARE(password.size(), 44);
        QCOMPARE(QByteArray::fromBase64(password.toLatin1()).size(), 32);
        const QJsonArray places = payload.value("places").toArray();
        // Compares the whole array, so the order of the settings counts too. None of the places
        // has a region set: S3 falls back to "us-east-1", R2 gets "auto" and B2 an empty string.
        QCOMPARE(places,
                 (QJsonArray{phonePlace("s3", "Amazon S3", m_s3->endpoint(), "s3-all", "us-east-1", "AK-S3"),
                             phonePlace("r2", "Cloudflare R2", m_s3->endpoint(), "r2-all", "auto", "AK-R2"),
                             phonePlace("b2", "Backblaze B2", b2.endpoint, "b2-all", "", "AK-b2-all")}));

        // One device with a key in every place, listed under the label and the phone's user name.
        const QList<Device> devices = devicesOf(pairing->device);
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices[0].user, QStringLiteral("arkel-device"));
        QCOMPARE(devices[0].keys.size(), 3);
        // Three keys alone could sit in the same place. Three different place ids prove that there
        // is one in each.
        QSet<QUuid> keyPlaces;
        for (const Device::KeyRef& key : devices[0].keys)
            keyPlaces.insert(key.placeId);
        QCOMPARE(keyPlaces, (QSet<QUuid>{s3.id, r2.id, b2.id}));
        // The phone, knowing only the payload, opens the served repositories with its password...
        for (int i = 0; i < 2; ++i) {
            // Covers the two loopback places only. The B2 address leads off this machine, and
            // openAsThePhone does not use the script that would map it to a folder.
            const RunResult opened = openAsThePhone(places.at(i).toObject(), password);
            QVERIFY2(opened.code == 0, qPrintable(opened.err));
            // This field is part of restic's decrypted repository config, so its presence shows
            // that the password really opened the repository.
            QVERIFY(opened.out.contains(QLatin1String("\"chunker_polynomial\"")));
        }
        // ...and its key opens every repository.
        for (const Place& place : {s3, r2, b2}) {
            // Runs restic through the app with the phone's password in place of the repository's
            // own, so the B2 folder can be checked as well.
            const RunResult opens =
                waitFor(Restic::run(place, {QStringLiteral("cat"), QStringLiteral("config")}, password),
                        kLimit)
                    .value_or(RunResult{});
            QVERIFY2(opens.code == 0, qPrintable(opens.err));
        }

        // What a phone's camera reads is the text.
        QCOMPARE(QString::fromUtf8(readQrCode(pairing->qr)).trimmed(), pairing->text);

        // A second pairing of the same name is another device.
        const Result<Devices::Pairing> again = pair(QStringLiteral("iPhone"));
        QVERIFY(again.ok());
        // The name is the same, so the four characters after the dot must differ.
        QVERIFY(again->device != pairing->device);
    }

    // The column "which" is an index into the list in the test below, so rows and list entries
    // must keep the same order.
    void offersOnlyPlacesThePhoneReaches_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("offered");
        QTest::newRow("S3") << 0 << true;
        QTest::newRow("R2") << 1 << true;
        QTest::newRow("B2 with its S3 address") << 2 << true;
        QTest::newRow("B2 without an address") << 3 << false;
        QTest::newRow("B2 over plain HTTP") << 4 << false;
        QTest::newRow("disabled S3") << 5 << false;
        QTest::newRow("S3 without cloud keys") << 6 << false;
        QTest::newRow("R2 without endpoint") << 7 << false;
        QTest::newRow("folder") << 8 << false;
    }

    void offersOnlyPlacesThePhoneReaches() {
        QFETCH(int, which);
        QFETCH(bool, offered);
        // The list is built anew for each row, though only the entry at "which" goes into the
        // settings.
        QList<Place> all{cloud(PlaceKind::s3, "f-s3"),
                         cloud(PlaceKind::r2, "f-r2", "https://a.r2.cloudflarestorage.com"),
                         cloud(PlaceKind::b2, "f-b2", "https://s3.us-west-004.backblazeb2.com"),
                         cloud(PlaceKind::b2, "f-b2-none"),
                         cloud(PlaceKind::b2, "f-b2-http", "http://s3.us-west-004.backblazeb2.com"),
                         cloud(PlaceKind::s3, "f-s3-off"),
                         cloud(PlaceKind::s3, "f-s3-nokeys", {}, {}, false),
                         cloud(PlaceKind::r2, "f-r2-noend"),
                         Place::make(PlaceKind::folder)};
        // Index 5 is "f-s3-off" and index 8 is the folder place.
        all[5].enabled = false;
        all[8].path = m_repos.filePath(QStringLiteral("folder-place"));
        setPlaces({all[which]});
        QCOMPARE(Devices::places(Engine::shared().devicesContext()).size(), offered ? 1 : 0);
        // Offered rows end here without pairing. The others go on to prove that pairing refuses
        // them.
        if (offered) return;
        const Result<Devices::Pairing> refused = pair(QStringLiteral("Pad"));
        // The Russian text is the lookup key. Passing it through localized() lets the comparison
        // hold in whichever language the tests run.
        QCOMPARE(refused.error(),
                 localized(QStringLiteral("Для телефона нужно облако R2, S3 или B2 с S3-адресом")));
        // The refusal has to come before restic creates a repository.
        QVERIFY(!QFileInfo::exists(repoFolder(all[which].bucket)));
    }

    void tellsThePhoneAddressAndRegion_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("endpoint");
        // Optional, so that a region never set can be told from a blank one. The first two rows
        // expect the same default for both.
        QTest::addColumn<std::optional<QString>>("region");
        QTest::addColumn<QString>("phoneEndpoint");
        QTest::addColumn<QString>("phoneRegion");
        // The kind travels through the table as an int and is cast back to PlaceKind in the test.
        const auto s3 = int(PlaceKind::s3);
        QTest::newRow("S3 without region")
            << s3 << QString() << std::optional<QString>() << "https://s3.us-east-1.amazonaws.com"
            << "us-east-1";
        QTest::newRow("S3 with a blank region")
            << s3 << QString() << std::optional<QString>(" ") << "https://s3.us-east-1.amazonaws.com"
            << "us-east-1";
        QTest::newRow("S3 in its region")
            << s3 << QString() << std::optional<QString>("eu-west-2") << "https://s3.eu-west-2.amazonaws.com"
            << "eu-west-2";
        // An endpoint that was entered reaches the phone unchanged, plain HTTP included, and so
        // does its region.
        QTest::newRow("S3-compatible server")
            << s3 << "http://127.0.0.1:9000" << std::optional<QString>("garage") << "http://127.0.0.1:9000"
            << "garage";
        // The region "weur" is set on purpose: R2 must report "auto" regardless.
        QTest::newRow("R2") << int(PlaceKind::r2) << "https://x.r2.cloudflarestorage.com"
                            << std::optional<QString>("weur") << "https://x.r2.cloudflarestorage.com"
                            << "auto";
        // Here the region "eu" is set, and the phone must still get an empty one.
        QTest::newRow("B2") << int(PlaceKind::b2) << "https://s3.eu-central-003.backblazeb2.com"
                            << std::optional<QString>("eu") << "https://s3.eu-central-003.backblazeb2.com"
                            << "";
    }

    void tellsThePhoneAddressAndRegion() {
        QFETCH(int, kind);
        QFETCH(QString, endpoint);
        QFETCH(std::optional<QString>, region);
        QFETCH(QString, phoneEndpoint);
        QFETCH(QString, phoneRegion);
        // Gives each row its own repository: "S3 in its region" becomes "where-s3-in-its-region".
        const QString bucket = QStringLiteral("where-") +
                               QString::fromLatin1(QTest::currentDataTag()).toLower().replace(' ', '-');
        setPlaces({cloud(PlaceKind(kind), bucket, endpoint, region)});
        const Result<Devices::Pairing> pairing = pair(QStringLiteral("Tablet"));
        QVERIFY2(pairing.ok(), qPrintable(pairing.error()));
        // If the text cannot be opened, this ends up as an empty object and the endpoint
        // comparison fails.
        const QJsonObject place = payloadOf(*pairing).value("places").toArray().at(0).toObject();
        QCOMPARE(place.value("endpoint").toString(), phoneEndpoint);
        QCOMPARE(place.value("region").toString(), phoneRegion);
    }

    void aFailingPlaceKeepsTheKeysBeforeIt() {
        REQUIRE_S3();
        const Place good = served(PlaceKind::s3, QStringLiteral("kept-first"), kS3Key);
        // The server refuses a key it does not know.
        const Place bad = served(PlaceKind::r2, QStringLiteral("refused-second"),
                                 {QStringLiteral("AK-unknown"), QStringLiteral("sk")});
        // The order matters: the good place gets its key before the second one fails, and that key
        // must remain.
        setPlaces({good, bad});
        const Result<Devices::Pairing> pairing = pair(QStringLiteral("Watch"));
        QVERIFY(!pairing.ok());
        // The error has to name the repository that failed and pass on the server's own words.
        QVERIFY2(pairing.error().contains(m_s3->repository(bad.bucket, QStringLiteral("arkel"))) &&
                     pairing.error().contains(QLatin1String("Access Denied")),
                 qPrintable(pairing.error()));
        QVERIFY(!m_s3->hasBucket(bad.bucket));

        const Devices::Listing listing =
            waitFor(Devices::list(Engine::shared().devicesContext()), kLimit).value_or(Devices::Listing{});
        // A failed pairing returns no label, so the device is found by the name in front of the
        // dot instead of through devicesOf().
        const auto device = std::find_if(listing.devices.begin(), listing.devices.end(), [](const Device& d) {
            return d.host.startsWith(QStringLiteral("Watch · "));
        });
        QVERIFY(device != listing.devices.end());
        QCOMPARE(device->user, QStringLiteral("arkel-device"));
        // The key id is not known in advance and is taken from the device itself, so what is
        // checked is that there is exactly one key and that it belongs to the good place. value(0)
        // copes with an empty list, which then fails the comparison.
        QCOMPARE(device->keys, (QList<Device::KeyRef>{{good.id, device->keys.value(0).keyId}}));
    }

    void aPlaceWhoseKeysVanishKeepsItsKeyOutOfThePayload() {
        REQUIRE_S3();
        const Place first = served(PlaceKind::s3, QStringLiteral("vanishing-keys"), kS3Key);
        const Place second = served(PlaceKind::r2, QStringLiteral("stays"), kR2Key);
        setPlaces({first, second});
        QFile account(vanishingFile());
        // Written before pairing starts, because the script reads the account when it is asked for
        // "key add" on the vanishing bucket.
        QVERIFY(account.open(QIODevice::WriteOnly) &&
                account.write(CloudKeys::account(first.id).toUtf8()) > 0);
        // Closing flushes the account name to disk, where the script's cat can see it.
        account.close();
        const Result<Devices::Pairing> pairing = pair(QStringLiteral("Reader"));
        QVERIFY2(pairing.ok(), qPrintable(pairing.error()));
        // Proves that the script did remove the keys. Without this the payload check would not
        // show what caused the missing place.
        QVERIFY(!CloudKeys::load(first.id));
        const QJsonArray places = payloadOf(*pairing).value("places").toArray();
        QCOMPARE(places.size(), 1);
        QCOMPARE(places.at(0).toObject().value("bucket").toString(), QStringLiteral("stays"));

        // With its keys back, the place shows the phone's key it kept.
        QVERIFY((CloudKeys{kS3Key.id, kS3Key.secret, {}}.save(first.id)));
        const QList<Device> devices = devicesOf(pairing->device);
        QCOMPARE(devices.size(), 1);
        // One key in "stays" and one in "vanishing-keys": adding the key there succeeded although
        // the place was left out of the payload.
        QCOMPARE(devices[0].keys.size(), 2);
    }

    void needsTheRepositoryPassword() {
        setPlaces({cloud(PlaceKind::s3, QStringLiteral("no-password"))});
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        const Result<Devices::Pairing> pairing = pair(QStringLiteral("Pad"));
        // Restored before the checks, because a failing QCOMPARE leaves the function at once and
        // later tests would run without a password.
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        QCOMPARE(pairing.error(), localized(QStringLiteral("Нужен ключ")));
        QVERIFY(!QFileInfo::exists(repoFolder(QStringLiteral("no-password"))));
    }

    void tooManyPlacesFailBeforeAnyKey() {
        REQUIRE_S3();
        // Keys the server knows: any restic run would make the bucket and add a key.
        QList<Place> many;
        // Each key pair has 60 + 80 = 140 characters, so 14 places carry 1,960 in keys alone, over
        // 2,600 in Base64. Addresses and field names come on top, while the largest QR code holds
        // 2,953 bytes.
        for (int i = 0; i < 14; ++i)
            many.append(served(PlaceKind::s3, QStringLiteral("crowd-%1").arg(i), kLongKey));
        setPlaces(many);
        const Result<Devices::Pairing> pairing = pair(QStringLiteral("Crowd"));
        QCOMPARE(pairing.error(), QStringLiteral("qr"));
        for (const Place& place : many)
            QVERIFY(!m_s3->hasBucket(place.bucket));
        // Read back from the engine, since the places in "many" are copies that pairing cannot
        // mark. A place marked as initialized here would have no repository behind it.
        for (const Place& place : Engine::shared().settings().places)
            QVERIFY(!place.initialized);

        // The same places fit one at a time: the refusal was the text's size, not the places.
        setPlaces({many.first()});
        const Result<Devices::Pairing> one = pair(QStringLiteral("Crowd"));
        QVERIFY2(one.ok(), qPrintable(one.error()));
        QVERIFY(m_s3->hasBucket(many.first().bucket));
        QCOMPARE(devicesOf(one->device).size(), 1);
    }

    void pairingWaitsForTheOtherDeviceOperations() {
        const Place place = cloud(PlaceKind::s3, QStringLiteral("in-turn"));
        setPlaces({place});
        // Started together: the listing runs after the pairing, so it finds the new key.
        std::optional<Result<Devices::Pairing>> pairing;
        std::optional<Devices::Listing> listing;
        QEventLoop loop;
        // The closures outlive their coroutines, which refer to them.
        const auto pairNow = [&]() -> QCoro::Task<> {
            pairing = co_await Devices::pair(Engine::shared().devicesContext(), QStringLiteral("Queue"));
            if (listing) loop.quit();
        };
        const auto listNow = [&]() -> QCoro::Task<> {
            listing = co_await Devices::list(Engine::shared().devicesContext());
            if (pairing) loop.quit();
        };
        // QCoro tasks start running as soon as they are called, so the pairing is under way before
        // the listing begins. Swapping these two lines would change what is tested.
        QCoro::Task<> pairTask = pairNow();
        QCoro::Task<> listTask = listNow();
        // A quit() before exec() has no effect, so if both had finished without suspending,
        // entering the loop would wait forever.
        if (!pairing || !listing) loop.exec();
        QVERIFY(pairing && pairing->ok());
        const auto device = std::find_if(listing->devices.begin(), listing->devices.end(),
                                         [&](const Device& d) { return d.host == (*pairing)->device; });
        QVERIFY(device != listing->devices.end());
    }
};

// Provides a QCoreApplication, and with it the event loop that the coroutines need, without
// requiring a display. The include after it is needed because a class with Q_OBJECT is defined in
// this .cpp.
QTEST_GUILESS_MAIN(TestPairing)
#include "TestPairing.moc"
