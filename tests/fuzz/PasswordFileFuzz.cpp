// libFuzzer target for the sealed password file and the login list inside it.
// - Any text taken as the sealed list: when it decodes, the list encodes and decodes to the same value,
//   and the encoding is stable.
// - The same text sealed under the key: opening gives that list, or the list's own decoding failure.
// - Any text taken as the file, under a key it was not sealed with: a failure, never a list or a crash.
#include "app/passwords/Passwords.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const Crypto::Key& fuzzKey() {
    static const Crypto::Key key = *Crypto::Key::fromBytes(QByteArray(Crypto::keyBytes, '\x2a'));
    return key;
}

// Runs repeat: the nonce is fixed.
bool fixedNonce(unsigned char* out, std::size_t size) {
    std::memset(out, 0x5a, size);
    return true;
}

void require(bool holds) {
    if (!holds) std::abort();
}

QByteArray sealedText(const QByteArray& plain) {
    const std::optional<QByteArray> nonce = Crypto::randomBytes(Crypto::nonceBytes, fixedNonce);
    const std::optional<QByteArray> box = Crypto::sealGcm(plain, fuzzKey(), *nonce, PasswordCrypto::aad());
    require(box.has_value());
    return PasswordCrypto::toJson(
        PasswordCrypto::Envelope{1, QStringLiteral("AES-256-GCM"), QString::fromLatin1(box->toBase64())});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const Result<QList<Login>> list = loginsFromJson(input);
    if (list) {
        const QByteArray encoded = loginsToJson(list.value());
        const Result<QList<Login>> again = loginsFromJson(encoded);
        require(again.ok() && again.value() == list.value());
        require(loginsToJson(again.value()) == encoded);
    }

    const PasswordCrypto::Opened sealed = PasswordCrypto::open(sealedText(input), fuzzKey());
    if (list)
        require(std::holds_alternative<QList<Login>>(sealed) &&
                std::get<QList<Login>>(sealed) == list.value());
    else
        require(std::holds_alternative<PasswordCrypto::ListError>(sealed));

    const PasswordCrypto::Opened opened = PasswordCrypto::open(input, fuzzKey());
    require(!std::holds_alternative<QList<Login>>(opened));
    return 0;
}
