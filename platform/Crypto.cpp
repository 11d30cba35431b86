/*
 * Puts OpenSSL's libcrypto behind Qt byte types: random bytes, keys, key derivation, AES-256-GCM,
 * digests and Ed25519 checks, with a strict Base64 decoder beside them. Failure comes back as an
 * empty optional, false or an empty array, and a half-filled secret buffer is wiped before it is
 * let go. The two GCM functions share one layout, nonce then ciphertext then tag, so a change to
 * either must be made in both. The one-shot digests reuse a context per thread, while the
 * piecewise one owns its context and can be finished once.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace Crypto {

namespace {

// Freeing through the smart pointer covers the early returns too, and EVP_CIPHER_CTX_free also
// clears the key schedule held in the context.
struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytesOf(QByteArrayView data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}
// The non-const data() detaches a shared array first, so writes through this pointer reach this
// array alone. The pointer holds only until the array is resized.
unsigned char* bytesOf(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

// The value of each letter of the standard alphabet; 0x80 for anything else, "=" among them.
constexpr std::array<unsigned char, 128> kBase64Values = [] {
    std::array<unsigned char, 128> values{};
    // Letter values need six bits (0 to 63), so bit 7 is free to mark a bad letter and survives
    // when many values are ORed together.
    values.fill(0x80);
    const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(letters[i])] = i;
    return values;
}();

// A unit's value, with 0x80 set when it is no letter of the alphabet.
unsigned base64Value(char16_t c) {
    // The mask keeps the index inside the table, but it folds U+0141 onto 0x41, the letter A. The
    // extra flag for units above 0x7F is what turns such a unit down.
    return kBase64Values[c & 0x7F] | (c > 0x7F ? 0x80u : 0u);
}

} // namespace

bool secureRandom(unsigned char* out, std::size_t size) {
    // RAND_bytes takes an int count, so a larger size is refused rather than narrowed, and only a
    // return of 1 means the bytes were filled.
    return size <= INT_MAX && RAND_bytes(out, static_cast<int>(size)) == 1;
}

std::optional<QByteArray> randomBytes(int count, const RandomSource& source) {
    if (count < 0) return std::nullopt;
    QByteArray bytes(count, '\0');
    // A source may have filled part of the buffer before it failed, hence the wipe.
    if (!source(bytesOf(bytes), static_cast<std::size_t>(count))) {
        wipe(bytes);
        return std::nullopt;
    }
    return bytes;
}

Key::~Key() {
    // Each copy of a key has its own array and clears it here. A plain memset on an object about
    // to die could be optimised away.
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

std::optional<Key> Key::fromBytes(QByteArrayView bytes) {
    // The copy below has no bound of its own: this check is what keeps it inside the fixed array.
    if (bytes.size() != keyBytes) return std::nullopt;
    Key key;
    std::copy(bytes.begin(), bytes.end(), key.m_bytes.begin());
    return key;
}

std::optional<Key> Key::random(const RandomSource& source) {
    Key key;
    // On failure the local key's destructor clears whatever the source had written.
    if (!source(key.m_bytes.data(), key.m_bytes.size())) return std::nullopt;
    return key;
}

QByteArray Key::toBytes() const {
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), keyBytes);
}

// OpenSSL takes the lengths and the rounds as int, so each is checked before it is cast. The
// result goes straight into the caller's key, which must not be used when this returns false.
bool pbkdf2Sha256(QByteArrayView secret, QByteArrayView salt, quint32 rounds, Key& key) {
    return secret.size() <= INT_MAX && salt.size() <= INT_MAX && rounds <= INT_MAX &&
           PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), bytesOf(salt),
                             static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(), keyBytes,
                             key.data()) == 1;
}

std::optional<QByteArray> sealGcm(QByteArrayView plain, const Key& key, QByteArrayView nonce,
                                  QByteArrayView aad) {
    // The whole box has to fit an int, the same limit openGcm puts on its input, so the longest
    // plaintext is 28 bytes short of INT_MAX. The caller must never use a nonce twice under one
    // key: GCM loses its protection then.
    if (nonce.size() != nonceBytes || plain.size() > INT_MAX - nonceBytes - tagBytes || aad.size() > INT_MAX)
        return std::nullopt;
    const Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    // Five bytes of plaintext make a box of 33: nonce at 0 to 11, ciphertext at 12 to 16, tag at
    // 17 to 32.
    QByteArray out(nonceBytes + plain.size() + tagBytes, '\0');
    std::copy(nonce.begin(), nonce.end(), out.begin());
    unsigned char* cipherText = bytesOf(out) + nonceBytes;
    int written = 0;
    int last = 0;
    int aadWritten = 0;
    // The order is fixed: choose the cipher, set the nonce length, then give key and nonce.
    // Additional data goes in with a null output before any plaintext, and the tag can be read
    // only after the final step.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), bytesOf(nonce)) != 1 ||
        (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &aadWritten, bytesOf(aad),
                                             static_cast<int>(aad.size())) != 1) ||
        EVP_EncryptUpdate(ctx.get(), cipherText, &written, bytesOf(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &last) != 1 || written + last != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagBytes, cipherText + plain.size()) != 1) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

std::optional<QByteArray> openGcm(QByteArrayView box, const Key& key, QByteArrayView aad) {
    if (box.size() < nonceBytes + tagBytes || box.size() > INT_MAX || aad.size() > INT_MAX)
        return std::nullopt;
    const Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const unsigned char* nonce = bytesOf(box);
    const unsigned char* cipherText = nonce + nonceBytes;
    // A box of 33 bytes leaves 5 of ciphertext. One of exactly 28 leaves 0, an empty plaintext
    // that the tag still has to confirm.
    const int length = static_cast<int>(box.size()) - nonceBytes - tagBytes;
    // The tag control takes a writable pointer although it only reads.
    QByteArray tag = box.last(tagBytes).toByteArray();
    QByteArray plain(length, '\0');
    int written = 0;
    int last = 0;
    int aadWritten = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &aadWritten, bytesOf(aad),
                                             static_cast<int>(aad.size())) != 1) ||
        EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &written, cipherText, length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + written, &last) != 1) {
        // The update step has already written plaintext here, but only the final step compares the
        // tag. Nothing decrypted may leave this function before that comparison succeeds.
        wipe(plain);
        return std::nullopt;
    }
    return plain;
}

namespace {

// Over UTF-16 units or Latin-1 bytes alike, into `o`, which may be the text's own start: each group is
// read before its bytes go out, and they never pass it. The bytes' count, or none.
template <typename Unit>
std::optional<qsizetype> strictBase64Into(const Unit* text, qsizetype size, char* o) {
    if (size % 4 != 0) return std::nullopt;
    if (size == 0) return 0;
    // Padding only as the last one or two letters of the last group.
    const qsizetype padding = text[size - 1] != '=' ? 0 : (text[size - 2] == '=' ? 2 : 1);
    // Eight letters ending in "==" hold 8 / 4 * 3 - 2 = 4 bytes.
    const qsizetype count = size / 4 * 3 - padding;
    const Unit* in = text;
    const Unit* const whole = in + (padding == 0 ? size : size - 4);
    // Without a branch a group: one check of all the letters at the end.
    unsigned bad = 0;
    // "TWFu" has the values 19, 22, 5 and 46, which pack into 77, 97 and 110, the bytes of "Man".
    // A "=" in one of these groups counts as a bad letter.
    for (; in < whole; in += 4) {
        const unsigned a = base64Value(in[0]), b = base64Value(in[1]), c = base64Value(in[2]),
                       d = base64Value(in[3]);
        bad |= a | b | c | d;
        *o++ = static_cast<char>(a << 2 | b >> 4);
        *o++ = static_cast<char>((b & 0xF) << 4 | c >> 2);
        *o++ = static_cast<char>((c & 0x3) << 6 | d);
    }
    // "TQ==" gives 19 and 16, hence the single byte 77. With two padding letters the third value
    // is set to 0, since looking up its "=" would mark the text as bad.
    if (padding > 0) {
        const unsigned a = base64Value(in[0]), b = base64Value(in[1]),
                       c = padding == 1 ? base64Value(in[2]) : 0;
        bad |= a | b | c;
        *o++ = static_cast<char>(a << 2 | b >> 4);
        if (padding == 1) *o++ = static_cast<char>((b & 0xF) << 4 | c >> 2);
    }
    if (bad & 0x80) return std::nullopt;
    return count;
}

template <typename Unit> std::optional<QByteArray> strictBase64(const Unit* text, qsizetype size) {
    // The size must be known to be a multiple of four before the padding is looked at: a text that
    // is not empty then has a second-last letter to read. The buffer is made exactly as long as
    // the decoder will write.
    if (size % 4 != 0) return std::nullopt;
    const qsizetype padding = size == 0 || text[size - 1] != '=' ? 0 : (text[size - 2] == '=' ? 2 : 1);
    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    if (!strictBase64Into(text, size, out.data())) {
        wipe(out);
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<QByteArray> fromStrictBase64(QStringView text) {
    return strictBase64(text.utf16(), text.size());
}

std::optional<QByteArray> fromStrictBase64(QByteArrayView text) {
    // Read as unsigned, a byte such as 0xE9 becomes the unit U+00E9 and is refused like any other
    // letter outside ASCII.
    return strictBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::optional<qsizetype> fromStrictBase64InPlace(char* text, qsizetype size) {
    return strictBase64Into(reinterpret_cast<const unsigned char*>(text), size, text);
}

void wipe(QByteArray& bytes) {
    // Only this array's buffer is cleared. When it is shared, data() detaches first and the other
    // holders keep their bytes, so wipe the last holder.
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
}

namespace {

// One digest's implementation and context, fetched and made once per thread: setting them up again
// for every short input costs more than hashing it.
class Hasher {
public:
    // Either call may yield null. The constructor does not report it; hashing then returns an
    // empty array, and the free functions accept null.
    explicit Hasher(const char* name)
        : m_md(EVP_MD_fetch(nullptr, name, nullptr))
        , m_ctx(EVP_MD_CTX_new()) {}
    ~Hasher() {
        EVP_MD_CTX_free(m_ctx);
        EVP_MD_free(m_md);
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    QByteArray operator()(QByteArrayView data) {
        if (!m_md || !m_ctx) return {};
        QByteArray out(EVP_MD_get_size(m_md), '\0');
        unsigned int size = 0;
        // Initialising again resets the context, so a finished or failed hash leaves nothing
        // behind for the next one.
        if (EVP_DigestInit_ex2(m_ctx, m_md, nullptr) != 1 ||
            EVP_DigestUpdate(m_ctx, data.data(), static_cast<size_t>(data.size())) != 1 ||
            EVP_DigestFinal_ex(m_ctx, bytesOf(out), &size) != 1)
            return {};
        out.truncate(static_cast<qsizetype>(size));
        return out;
    }

private:
    EVP_MD* m_md;
    EVP_MD_CTX* m_ctx;
};

} // namespace

QByteArray sha1(QByteArrayView data) {
    // A digest context cannot serve two threads at once; one per thread needs no lock.
    thread_local Hasher hasher("SHA1");
    return hasher(data);
}

bool verifyEd25519(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) {
    // The calls below pass 32 and 64 as fixed lengths, so shorter input would be read past its
    // end.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), 32), EVP_PKEY_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signs the message itself: no digest is named, and the message goes in one call.
    return key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), bytesOf(signature), 64, bytesOf(message),
                            static_cast<size_t>(message.size())) == 1;
}

QByteArray sha256(QByteArrayView data) {
    thread_local Hasher hasher("SHA256");
    return hasher(data);
}

// The second initialiser reads m_ctx, so m_ctx has to stay declared before m_ok.
Sha256::Sha256()
    : m_ctx(EVP_MD_CTX_new())
    , m_ok(m_ctx != nullptr &&
           EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha256(), nullptr) == 1) {}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx));
}

// A failure sticks: later pieces are skipped and result() comes back empty, so a digest with a gap
// in its data is not handed out.
void Sha256::add(QByteArrayView data) {
    m_ok = m_ok && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data.data(),
                                    static_cast<size_t>(data.size())) == 1;
}

QByteArray Sha256::result() {
    QByteArray out(32, '\0');
    unsigned int size = 0;
    if (!m_ok || EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), bytesOf(out), &size) != 1 || size != 32)
        out.clear();
    // A finished context takes no more data. Clearing the flag makes a later add() do nothing and
    // a second result() return empty.
    m_ok = false;
    return out;
}

bool equal(QByteArrayView a, QByteArrayView b) {
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), static_cast<size_t>(a.size())) == 0;
}

} // namespace Crypto
