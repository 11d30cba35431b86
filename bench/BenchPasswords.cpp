// The password vault's load of 10,000 logins, the keyring read of its key included, against the floor
// of one bare AES-256-GCM decrypt of the same box plus a Qt JSON parse of its plaintext; and the
// search per keystroke while "gmail" is typed over those logins. Each figure is the median of
// several runs on a warm page cache.
#include "app/common/Keychain.h"
#include "app/passwords/Passwords.h"
#include "bench/BenchSpawn.h"
#include "bench/BenchSupport.h"
#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kLogins = 10'000;
constexpr int kRounds = 31;

// Logins shaped like a real vault's: sites, mail addresses, generated passwords, a note here and there.
QList<Login> makeLogins() {
    const QStringList sites{"gmail.com",      "github.com",       "bank.example.com", "shop.example.org",
                            "mail.yandex.ru", "news.example.net", "cloud.example.io", "forum.example.de"};
    QList<Login> logins;
    logins.reserve(kLogins);
    for (int i = 0; i < kLogins; ++i) {
        Login login = Login::make();
        const QString& site = sites.at(i % sites.size());
        login.title = QStringLiteral("%1 %2").arg(site.section(QLatin1Char('.'), 0, 0)).arg(i);
        login.domain = site;
        login.username =
            QStringLiteral("person%1@%2").arg(i % 97).arg(i % 3 == 0 ? "gmail.com" : "example.com");
        login.password = PasswordGenerator::generate().value_or(QString());
        if (i % 5 == 0) login.notes = QStringLiteral("Recovery codes are in the safe, shelf %1.").arg(i % 13);
        login.uses = i % 17;
        if (login.uses > 0) login.lastUsed = login.created.addSecs(-(i % 1000) * 60);
        logins.append(login);
    }
    return logins;
}

// The floor: what any reader of this file must do at the least.
QJsonDocument bareOpen(const QByteArray& box, const QByteArray& key) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(box.constData());
    const int length = static_cast<int>(box.size()) - Crypto::nonceBytes - Crypto::tagBytes;
    QByteArray tag = box.right(Crypto::tagBytes);
    QByteArray plain(length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const QByteArrayView aad = PasswordCrypto::aad();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    int written = 0;
    int last = 0;
    int aadWritten = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, Crypto::nonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
                           reinterpret_cast<const unsigned char*>(key.constData()), bytes) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &aadWritten, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out, &written, bytes + Crypto::nonceBytes, length) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, Crypto::tagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), out + written, &last) == 1;
    return ok ? QJsonDocument::fromJson(plain) : QJsonDocument();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    // The vault's key goes into a test service of this run's own, beside the vault's file.
    (void)useOwnService(dir);
    const QString path = dir.filePath(QStringLiteral("passwords.seal"));

    // The file as the vault writes it, sealed once here: 10,000 saves would only slow the set-up.
    const QList<Login> logins = makeLogins();
    const std::optional<Crypto::Key> key = PasswordCrypto::newKey();
    const QByteArray keyBytes = key ? key->toBytes() : QByteArray();
    const std::optional<QByteArray> file = key ? PasswordCrypto::seal(logins, *key) : std::nullopt;
    if (!file || !Keychain::setData(keyBytes, KeychainAccount::passwordVaultKey) ||
        writeFileAtomically(path, *file, 0600)) {
        std::fprintf(stderr, "could not set up the vault\n");
        return 1;
    }
    const QByteArray box = *Crypto::fromStrictBase64(PasswordCrypto::envelopeFromJson(*file)->box);

    PasswordVault vault(path);
    // Taken in turns, so a busy moment of the machine falls on both alike.
    std::vector<double> floors;
    std::vector<double> loads;
    bool wrong = false;
    for (int round = 0; round < kRounds && !wrong; ++round) {
        floors.push_back(timeOnce([&] {
            if (bareOpen(box, keyBytes).array().size() != kLogins) {
                std::fprintf(stderr, "the floor failed\n");
                wrong = true;
            }
        }));
        loads.push_back(timeOnce([&] {
            vault.load();
            if (vault.damaged() || vault.items().size() != kLogins) {
                std::fprintf(stderr, "the load failed\n");
                wrong = true;
            }
        }));
    }
    if (wrong) return 1;
    const double floor = median(floors);
    const double load = median(loads);
    std::printf("load, %d logins (%lld bytes): AES-GCM + JSON parse %.2f ms, PasswordVault::load %.2f ms\n",
                kLogins, static_cast<long long>(file->size()), floor * 1e3, load * 1e3);
    figure(load / floor <= 1.3, "      ratio %.2f (target <= 1.3)", load / floor);

    // One keystroke at a time, each answered from the vault's kept index; the first also builds it.
    const QString word = QStringLiteral("gmail");
    std::vector<double> keystrokes;
    std::vector<double> inPlace;
    double build = 0;
    for (int round = 0; round < kRounds; ++round) {
        vault.load();
        build = timeOnce([&] { (void)vault.search(); });
        for (qsizetype typed = 1; typed <= word.size(); ++typed) {
            keystrokes.push_back(timeOnce([&] { (void)vault.search().filter(word.left(typed)); }));
            inPlace.push_back(timeOnce([&] { (void)vault.search().rows(word.left(typed)); }));
        }
    }
    const double plain =
        timeMedian(kRounds, [&] { (void)PasswordSearch::filter(vault.items(), word.left(1)); });
    figure(median(keystrokes) < 5e-3,
           "search, %d logins, \"gmail\" typed: median %.2f ms a keystroke (target < 5 ms)", kLogins,
           median(keystrokes) * 1e3);
    std::printf("        positions only, no copies of the logins: %.2f ms a keystroke\n",
                median(inPlace) * 1e3);
    std::printf(
        "        index built once per change %.2f ms; the plain rule without it, for \"g\", %.2f ms\n",
        build * 1e3, plain * 1e3);
    return benchExit();
}
