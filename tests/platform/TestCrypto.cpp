/*
 * Holds the cryptographic helpers to published vectors, to round trips and to inputs they must
 * refuse. A refusal shows as an empty optional or as false, so several checks tell an empty result
 * from no result. The slots share no state and need no order. Where a slot has a twin ending in
 * _data, QTest runs it once per row and QFETCH picks up the row's columns by name.
 */
#include "platform/Crypto.h"

#include <QTest>

#include <algorithm>

namespace {

// fromBytes gives an optional and the star takes its value unchecked, which holds because exactly
// keyBytes bytes go in. Another length gives nullopt, as boxLimits shows for 31 and 33, and the
// star would then be undefined behaviour.
Crypto::Key keyOf(char byte) {
    return *Crypto::Key::fromBytes(QByteArray(Crypto::keyBytes, byte));
}

} // namespace

class TestCrypto : public QObject {
    Q_OBJECT

private slots:
    // Hashed in pieces of any size, the digest is the one of the whole; an empty input too.
    void sha256InPieces() {
        QByteArray data(100'003, '\0');
        // i * 7 alone repeats every 256 bytes, that is every four 64-byte blocks; i / 251 shifts
        // the pattern along the way, so blocks mixed up or hashed twice do not go unnoticed.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 251);
        // Sizes around SHA-256's block of 64 bytes: pieces of 63 straddle the block edges, pieces
        // of 64 meet them. 100'003 is no multiple of 63, 64 or 4096, so the last piece is short
        // (35 bytes for 64) and std::min keeps it inside the data.
        for (const qsizetype piece :
             {qsizetype(1), qsizetype(63), qsizetype(64), qsizetype(4096), data.size()}) {
            Crypto::Sha256 hash;
            for (qsizetype at = 0; at < data.size(); at += piece)
                hash.add(QByteArrayView(data.constData() + at, std::min(piece, data.size() - at)));
            QCOMPARE(hash.result(), Crypto::sha256(data));
        }
        // The loop above compares Crypto with itself; this is the known digest of no input, with
        // add() not called at all.
        Crypto::Sha256 empty;
        QCOMPARE(empty.result().toHex(),
                 QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    }

    void base64RoundTrips() {
        // Every padding form: lengths 0 to 7 give no, two and one padding letters in turn.
        for (int length = 0; length < 8; ++length) {
            QByteArray bytes;
            // Gives FF, DA, B5, 90, 6B, 46, 21. The first four are negative where char is signed,
            // and the first three encode to "/9q1", so a letter that differs in the URL alphabet
            // is met too.
            for (int i = 0; i < length; ++i)
                bytes.append(static_cast<char>(0xFF - 37 * i));
            const QString text = QString::fromLatin1(bytes.toBase64());
            // Length 0 has to give an optional that holds no bytes, not nullopt.
            QCOMPARE(Crypto::fromStrictBase64(text), std::optional<QByteArray>(bytes));
            QCOMPARE(Crypto::fromStrictBase64(QByteArrayView(bytes.toBase64())),
                     std::optional<QByteArray>(bytes));
            // Decoded over the text itself, the bytes the same.
            QByteArray inPlace = bytes.toBase64();
            // Four bytes make eight letters, so the decoded bytes fit at the start of their own
            // text. The array keeps its length and only the returned size tells how much of it
            // counts, hence left() below.
            const std::optional<qsizetype> size =
                Crypto::fromStrictBase64InPlace(inPlace.data(), inPlace.size());
            QCOMPARE(size, std::optional<qsizetype>(bytes.size()));
            QCOMPARE(inPlace.left(bytes.size()), bytes);
        }
    }

    void base64Refused_data() {
        QTest::addColumn<QString>("text");
        // Near misses of valid text: QUJD stands for "ABC" and QQ== for "A". A lenient decoder
        // would take some of these, by supplying the missing padding or by skipping the blank.
        QTest::newRow("length not a multiple of 4") << "QUJDQQ";
        QTest::newRow("padding left out") << "QUI";
        QTest::newRow("padding inside") << "QQ==QUJD";
        QTest::newRow("three padding letters") << "Q===";
        QTest::newRow("only padding") << "====";
        QTest::newRow("padding then a letter") << "QQ=B";
        QTest::newRow("URL-safe letter") << "QU_D";
        QTest::newRow("URL-safe letter in the padded group") << "QUJDQ-==";
        QTest::newRow("a blank") << "QUJD QUJD";
        QTest::newRow("a line break") << "QUJD\nQUJD";
        // Its low seven bits are "A".
        QTest::newRow("a unit beyond ASCII") << QStringLiteral("QUJ\u0141");
        QTest::newRow("a unit beyond ASCII in the padded group") << QStringLiteral("QUJDQ\u0141==");
        // As a byte its low seven bits are "A".
        QTest::newRow("a Latin-1 letter") << QStringLiteral("QUJ\u00C1");
    }
    void base64Refused() {
        QFETCH(QString, text);
        QCOMPARE(Crypto::fromStrictBase64(text), std::nullopt);
        // The same letters as bytes, where they fit in one.
        if (QString::fromLatin1(text.toLatin1()) == text) {
            // U+0141 does not survive the trip through Latin-1, so its two rows skip this part;
            // U+00C1 goes on as the byte 0xC1.
            QCOMPARE(Crypto::fromStrictBase64(QByteArrayView(text.toLatin1())), std::nullopt);
            QByteArray inPlace = text.toLatin1();
            QCOMPARE(Crypto::fromStrictBase64InPlace(inPlace.data(), inPlace.size()), std::nullopt);
        }
    }

    void boxes_data() {
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("openAad");
        QTest::addColumn<char>("openKey");
        QTest::addColumn<bool>("opens");
        QTest::newRow("same key, same label") << QByteArray("label") << QByteArray("label") << 'k' << true;
        QTest::newRow("no label either way") << QByteArray() << QByteArray() << 'k' << true;
        QTest::newRow("another label") << QByteArray("label") << QByteArray("labek") << 'k' << false;
        QTest::newRow("label left out") << QByteArray("label") << QByteArray() << 'k' << false;
        QTest::newRow("another key") << QByteArray("label") << QByteArray("label") << 'j' << false;
    }
    void boxes() {
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, openAad);
        QFETCH(char, openKey);
        QFETCH(bool, opens);
        const QByteArray plain("the plaintext");
        const std::optional<QByteArray> box = Crypto::sealGcm(plain, keyOf('k'), QByteArray(12, 'n'), aad);
        QVERIFY(box);
        // 12 bytes of nonce, 13 of ciphertext and 16 of tag, 41 in all. The nonce leads in the
        // clear, so openGcm needs none passed in.
        QCOMPARE(box->size(), 12 + plain.size() + 16);
        QVERIFY(box->startsWith(QByteArray(12, 'n')));
        // A wrong key or label has to give nothing at all, not altered plaintext.
        QCOMPARE(Crypto::openGcm(*box, keyOf(openKey), openAad),
                 opens ? std::optional<QByteArray>(plain) : std::nullopt);
    }

    void boxLimits() {
        QCOMPARE(Crypto::sealGcm("x", keyOf('k'), QByteArray(11, 'n')), std::nullopt);
        const std::optional<QByteArray> empty = Crypto::sealGcm({}, keyOf('k'), QByteArray(12, 'n'));
        QVERIFY(empty);
        // Nonce and tag alone: 12 + 0 + 16. It opens to an optional with an empty plaintext, while
        // 27 bytes cannot hold both parts and give nullopt.
        QCOMPARE(empty->size(), 28);
        QCOMPARE(Crypto::openGcm(*empty, keyOf('k')), std::optional<QByteArray>(QByteArray()));
        QCOMPARE(Crypto::openGcm(empty->left(27), keyOf('k')), std::nullopt);
        // A key of the wrong length is neither padded nor cut to fit.
        QCOMPARE(Crypto::Key::fromBytes(QByteArray(31, 'k')), std::nullopt);
        QCOMPARE(Crypto::Key::fromBytes(QByteArray(33, 'k')), std::nullopt);
    }

    // RFC 8032's first two vectors, then each byte of key, message and signature changed in turn.
    void ed25519_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        QTest::newRow("empty message")
            << QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
            << QByteArray()
            << QByteArray::fromHex(
                   "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                   "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::newRow("one byte")
            << QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")
            << QByteArray::fromHex("72")
            << QByteArray::fromHex(
                   "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e"
                   "458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
    }
    void ed25519() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        // The unchanged triple goes first: a verifier that refused everything would pass all the
        // checks below.
        QVERIFY(Crypto::verifyEd25519(key, message, signature));
        // Takes the array by value, so the fetched vector stays intact and each round differs from
        // it in a single bit.
        const auto flipped = [](QByteArray bytes, qsizetype i) {
            bytes[i] = static_cast<char>(bytes[i] ^ 0x01);
            return bytes;
        };
        for (qsizetype i = 0; i < signature.size(); ++i)
            QVERIFY(!Crypto::verifyEd25519(key, message, flipped(signature, i)));
        for (qsizetype i = 0; i < key.size(); ++i)
            QVERIFY(!Crypto::verifyEd25519(flipped(key, i), message, signature));
        // Appending works for the empty message too, which has no byte to flip. The lines after it
        // hold key and signature to exactly 32 and 64 bytes.
        QVERIFY(!Crypto::verifyEd25519(key, message + 'x', signature));
        QVERIFY(!Crypto::verifyEd25519(key.left(31), message, signature));
        QVERIFY(!Crypto::verifyEd25519(key, message, signature + 'x'));
        QVERIFY(!Crypto::verifyEd25519(key, message, signature.left(63)));
    }

    void randomComesOnlyFromTheSource() {
        int calls = 0;
        const Crypto::RandomSource failing = [&](unsigned char*, std::size_t) {
            ++calls;
            return false;
        };
        QCOMPARE(Crypto::randomBytes(12, failing), std::nullopt);
        QVERIFY(!Crypto::Key::random(failing));
        // One call for each of the two: a source that fails is neither asked again nor replaced by
        // another.
        QCOMPARE(calls, 2);
        const std::optional<QByteArray> a = Crypto::randomBytes(32);
        const std::optional<QByteArray> b = Crypto::randomBytes(32);
        // Two equal draws of 32 random bytes are too unlikely to happen, so equality would mean a
        // constant source.
        QVERIFY(a && b && a->size() == 32 && *a != *b);
    }
};

// Runs the slots under a QCoreApplication, with no display needed. The moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCrypto)
#include "TestCrypto.moc"
