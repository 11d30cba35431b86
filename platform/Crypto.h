#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QStringView>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

// The application's cryptography, all of it through OpenSSL's libcrypto: AES-256-GCM boxes,
// PBKDF2-HMAC-SHA256 and the system's secure random source. Nothing here is hand-written crypto.
namespace Crypto {

inline constexpr int keyBytes = 32;
inline constexpr int nonceBytes = 12;
inline constexpr int tagBytes = 16;

// Fills `size` bytes at `out` and says whether it did. When it did not, nothing may be made of
// the bytes, and no other source may stand in.
using RandomSource = std::function<bool(unsigned char* out, std::size_t size)>;

// The system's secure random generator.
bool secureRandom(unsigned char* out, std::size_t size);

// `count` bytes of `source`; none when it fails.
[[nodiscard]] std::optional<QByteArray> randomBytes(int count, const RandomSource& source = secureRandom);

// A 256-bit symmetric key; its bytes are wiped when it goes out of scope.
class Key {
public:
    Key() = default;
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key();

    // None unless `bytes` holds exactly 32 bytes.
    static std::optional<Key> fromBytes(QByteArrayView bytes);
    // 32 bytes of `source`; none when it fails.
    static std::optional<Key> random(const RandomSource& source = secureRandom);

    // A copy of the bytes; the caller wipes it when done.
    QByteArray toBytes() const;

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }

private:
    std::array<unsigned char, keyBytes> m_bytes{};
};

// Derives `key` from `secret` and `salt` with PBKDF2-HMAC-SHA256 over `rounds` rounds.
[[nodiscard]] bool pbkdf2Sha256(QByteArrayView secret, QByteArrayView salt, quint32 rounds, Key& key);

// The combined box of `plain`: the 12-byte nonce, the ciphertext and the 16-byte tag, with `aad`
// authenticated alongside. None when `nonce` is not 12 bytes or the cipher fails.
[[nodiscard]] std::optional<QByteArray> sealGcm(QByteArrayView plain, const Key& key, QByteArrayView nonce,
                                                QByteArrayView aad = {});

// The plaintext of a combined box; none when the box is shorter than nonce and tag or does not
// authenticate under `key` and `aad`.
[[nodiscard]] std::optional<QByteArray> openGcm(QByteArrayView box, const Key& key, QByteArrayView aad = {});

// Standard Base64 with its padding and nothing else: no line breaks, blanks or URL-safe letters.
[[nodiscard]] std::optional<QByteArray> fromStrictBase64(QStringView text);
// The same over Latin-1 bytes.
[[nodiscard]] std::optional<QByteArray> fromStrictBase64(QByteArrayView text);
// The same decoded over the text's own start, so a large one is held once: the bytes' count, or none
// (the text is then spoilt).
[[nodiscard]] std::optional<qsizetype> fromStrictBase64InPlace(char* text, qsizetype size);

// Digests of `data`: 20 and 32 raw bytes (toHex() for the usual text).
QByteArray sha1(QByteArrayView data);
QByteArray sha256(QByteArrayView data);

// SHA-256 over data given in pieces, for what is too large to hold whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(QByteArrayView data);
    // The 32 raw bytes of all that was added; empty when the digest failed. Ends the hashing.
    QByteArray result();

private:
    void* m_ctx;
    bool m_ok;
};

// Whether `signature` (64 bytes) is an Ed25519 signature of `message` by the 32-byte raw
// `publicKey`; false for keys and signatures of any other size.
[[nodiscard]] bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// Whether `a` and `b` hold the same bytes, in a time that does not depend on where they differ (only
// on their lengths).
bool equal(QByteArrayView a, QByteArrayView b);

// Overwrites the bytes in a way the compiler may not drop.
void wipe(QByteArray& bytes);

} // namespace Crypto
