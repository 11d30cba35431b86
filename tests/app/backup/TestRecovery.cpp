/*
 * Checks the recovery phrase and the password-sealed key file that can hold it. The phrase tests
 * cover the word list, newly made phrases and the tidying of typed ones. The file tests seal and
 * open texts, and open one stored sample with a known password. Most of the refused files are that
 * sample with a single member changed, built by way of fixtureRecord and changed, so each row
 * fails for one reason. The tests share no mutable state and can run in any order.
 */
#include "app/backup/Recovery.h"

#include "platform/Json.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <functional>

namespace {

// Sealed once by this code and kept: a change of the format or of the key derivation breaks opening it.
const QString kFixturePassword = QStringLiteral("пароль Fixture-1");
// Must match what is sealed in the sample file. The letters outside ASCII also show that the text
// comes back from UTF-8 unharmed.
const QString kFixtureText = QStringLiteral("Ключ для проверки — «пример» ✓ acid zipper");

// FIXTURES_DIR is a string literal given by the build and joined to the file name at compile time.
// A sample that cannot be read gives empty bytes, which pinnedFixtureOpens and the salt check in
// rejected_data both notice.
QByteArray fixture() {
    QFile file(QStringLiteral(FIXTURES_DIR "/sample.arkelkey"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject fixtureRecord() {
    return QJsonDocument::fromJson(fixture()).object();
}

// The fixture's members with one change, written compactly; order and escaping do not matter to readers.
QByteArray changed(const std::function<void(QJsonObject&)>& change) {
    // A fresh copy is parsed for each call, so changes from different rows never add up.
    QJsonObject record = fixtureRecord();
    change(record);
    return Json::write(record, Json::Compact);
}

// Turns "A" into "B" and anything else into "A", so the letter surely differs and stays within the
// base64 alphabet. The position must lie inside the text and not on its padding.
QString flipFirstLetter(QString base64, qsizetype at) {
    base64[at] = base64.at(at) == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return base64;
}

// A failed sealing gives empty bytes, which the checks in the callers then reject.
QByteArray sealed(const QString& text, const QString& password, quint32 rounds) {
    const Result<QByteArray> file = KeyFile::seal(text, password, rounds);
    return file ? file.value() : QByteArray();
}

} // namespace

class TestRecovery : public QObject {
    Q_OBJECT

private slots:
    // With 256 words each word can carry 8 bits, so the size of the list is part of the phrase's
    // strength and not just a detail.
    void wordList() {
        const QStringList& words = Recovery::words();
        QCOMPARE(words.size(), 256);
        QCOMPARE(QSet<QString>(words.begin(), words.end()).size(), 256);
        // First, middle and last word are pinned, so that a list shifted or replaced in part does
        // not pass on its size alone.
        QCOMPARE(words.first(), QStringLiteral("acid"));
        QCOMPARE(words.at(128), QStringLiteral("giraffe"));
        QCOMPARE(words.last(), QStringLiteral("zipper"));
        // The \A and \z take in the whole word. A $ in place of \z would let a trailing newline
        // through.
        static const QRegularExpression word(QStringLiteral("\\A[a-z]{3,8}\\z"));
        for (qsizetype i = 0; i < words.size(); ++i) {
            QVERIFY2(word.match(words.at(i)).hasMatch(), qPrintable(words.at(i)));
            if (i > 0) QVERIFY(words.at(i - 1) < words.at(i));
            // Sorted, so a word that is a prefix of another sits right before it.
            if (i > 0) QVERIFY2(!words.at(i).startsWith(words.at(i - 1)), qPrintable(words.at(i)));
        }
    }

    void newPhraseShape() {
        const QStringList& words = Recovery::words();
        QSet<QString> seen;
        for (int round = 0; round < 50; ++round) {
            const std::optional<QString> phrase = Recovery::newPhrase();
            QVERIFY(phrase);
            // Follows from words of 3 to 8 letters: 24 times 3 plus 23 spaces is 95, and 24 times
            // 8 plus 23 is 215.
            QVERIFY(phrase->size() >= 95 && phrase->size() <= 215);
            QCOMPARE(phrase->count(QLatin1Char(' ')), 23);
            const QStringList parts = phrase->split(QLatin1Char(' '));
            QCOMPARE(parts.size(), 24);
            // The split keeps empty parts, so a doubled space would show up here as a word that is
            // not in the list.
            for (const QString& part : parts)
                QVERIFY2(words.contains(part), qPrintable(*phrase));
            seen.insert(*phrase);
        }
        // Chance repeats are out of the question with 24 words from 256. A smaller set would mean
        // that the choice is not random.
        QCOMPARE(seen.size(), 50);
    }

    void normalize_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("already normal") << "acid acorn actor"
                                        << "acid acorn actor";
        QTest::newRow("case") << "Acid ACORN aCtOr"
                              << "acid acorn actor";
        QTest::newRow("comma and space") << "Alpha,beta, gamma"
                                         << "alpha beta gamma";
        // The blank, the hyphen and the blank form one run of separators and become a single
        // space.
        QTest::newRow("hyphens") << "Alpha,beta - Gamma"
                                 << "alpha beta gamma";
        QTest::newRow("several spaces and blanks around") << "  acid   acorn \t actor  "
                                                          << "acid acorn actor";
        QTest::newRow("one word a line") << "acid\nacorn\r\nactor\n"
                                         << "acid acorn actor";
        QTest::newRow("commas only") << "acid,acorn,,actor"
                                     << "acid acorn actor";
        QTest::newRow("no-break space and line separator")
            << QStringLiteral("acid\u00A0acorn\u2028actor") << "acid acorn actor";
        // Nothing remains, not even one space.
        QTest::newRow("nothing but separators") << " ,-\n "
                                                << "";
        // Only blanks, commas and hyphens separate. Other marks stay in the word instead of being
        // dropped silently.
        QTest::newRow("other punctuation kept") << "acid.acorn; actor"
                                                << "acid.acorn; actor";
    }
    void normalize() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(Recovery::normalize(typed), stored);
    }

    // A round trip still passes if sealing and opening change together. This stored file does not,
    // so it guards the files people already have.
    void pinnedFixtureOpens() {
        QCOMPARE(KeyFile::open(fixture(), kFixturePassword), std::optional<QString>(kFixtureText));
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        QTest::newRow("phrase") << "acid acorn actor adult agent alarm"
                                << "correct horse";
        QTest::newRow("non-ASCII both")
            << QStringLiteral("Ключ «ё» — 🔑\n{\"a\":1}") << QStringLiteral("Пароль ё");
        // Empty is a legal text and a legal password: opening must give a value that is empty, not
        // the missing value that means failure.
        QTest::newRow("empty text, empty password") << ""
                                                    << "";
        // A decoder that takes a leading U+FEFF for a byte-order mark would drop it, but the text
        // has to come back complete.
        QTest::newRow("leading byte-order mark") << QStringLiteral("\uFEFFtext") << "p";
    }
    void roundTrip() {
        QFETCH(QString, text);
        QFETCH(QString, password);
        const Result<QByteArray> file = KeyFile::seal(text, password);
        QVERIFY2(file.ok(), qPrintable(file.error()));
        QCOMPARE(KeyFile::open(file.value(), password), std::optional<QString>(text));
    }

    // One member per line in the writer's order, the work factor of new files, a 16-byte salt and a
    // box of nonce, ciphertext and tag.
    void newFileForm() {
        const QString text = QStringLiteral("acid acorn");
        const QByteArray file = sealed(text, QStringLiteral("p"), KeyFile::defaultRounds);
        // The pattern allows backslashes in the base64 members, since JSON may write a slash as
        // "\/". They are removed before decoding.
        static const QRegularExpression form(QStringLiteral(
            "\\A\\{\\n  \"v\" : 1,\\n  \"kdf\" : \"pbkdf2-sha256\",\\n  \"iter\" : 1000000,\\n"
            "  \"salt\" : \"([A-Za-z0-9+\\\\/=]+)\",\\n  \"box\" : \"([A-Za-z0-9+\\\\/=]+)\"\\n\\}\\z"));
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(file));
        QVERIFY2(match.hasMatch(), file.constData());
        const auto decoded = [](QString base64) {
            return QByteArray::fromBase64(base64.remove(QLatin1Char('\\')).toLatin1());
        };
        QCOMPARE(decoded(match.captured(1)).size(), 16);
        // A nonce of 12 bytes, 10 bytes for "acid acorn" and a tag of 16 make 38.
        QCOMPARE(decoded(match.captured(2)).size(), 12 + text.toUtf8().size() + 16);
        // Salt and nonce are drawn anew for every file, so the same text and password must not
        // give the same bytes twice.
        QVERIFY(sealed(text, QStringLiteral("p"), KeyFile::defaultRounds) != file);
    }

    void readersAcceptAnyOrderAndExtraMembers() {
        // QJsonObject keeps its keys sorted, so what is written from it begins with "box" and not
        // with "v" as a new file does.
        QJsonObject record = fixtureRecord();
        record.insert(QStringLiteral("note"), QStringLiteral("ignored"));
        // Sorted keys, slashes escaped and not: all the same to a reader.
        for (const Json::Format format : {Json::Pretty, Json::Format{false, false}})
            QCOMPARE(KeyFile::open(Json::write(record, format), kFixturePassword),
                     std::optional<QString>(kFixtureText));
    }

    void rejected_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("password");
        const QString right = kFixturePassword;
        // insert replaces the member that is there. Capturing by reference is fine, because
        // changed calls the function before it returns.
        const auto set = [](const char* key, QJsonValue value) {
            return changed([&](QJsonObject& r) { r.insert(QLatin1String(key), value); });
        };
        const QString salt = fixtureRecord().value(QLatin1String("salt")).toString();
        const QString box = fixtureRecord().value(QLatin1String("box")).toString();

        QTest::newRow("password one letter off") << fixture() << QStringLiteral("пароль Fixture-2");
        QTest::newRow("password in other case") << fixture() << QStringLiteral("Пароль Fixture-1");
        QTest::newRow("password with trailing space") << fixture() << QString(right + QLatin1Char(' '));
        QTest::newRow("empty password") << fixture() << QString();

        QTest::newRow("version 2") << set("v", 2) << right;
        QTest::newRow("version as text") << set("v", QStringLiteral("1")) << right;
        QTest::newRow("other kdf") << set("kdf", QStringLiteral("pbkdf2-sha512")) << right;
        QTest::newRow("kdf in capitals") << set("kdf", QStringLiteral("PBKDF2-SHA256")) << right;
        QTest::newRow("iter negative") << set("iter", -1000000) << right;
        // Cutting off the fraction would give 1000000, a valid count, so the number has to be
        // refused and not rounded.
        QTest::newRow("iter fractional") << set("iter", 1000000.5) << right;
        // This is 2 to the power of 32, one more than a quint32 holds. Forced into 32 bits it
        // would wrap to 0.
        QTest::newRow("iter above 32 bits") << set("iter", 4294967296.0) << right;
        QTest::newRow("iter as text") << set("iter", QStringLiteral("1000000")) << right;
        for (const char* key : {"v", "kdf", "iter", "salt", "box"}) {
            QTest::newRow(qPrintable(QStringLiteral("without %1").arg(QLatin1String(key))))
                << changed([&](QJsonObject& r) { r.remove(QLatin1String(key)); }) << right;
        }

        // Qt's base64 decoder skips foreign characters by default, and would then give the right
        // salt. This row and the next two demand a strict reading.
        QTest::newRow("salt with line break")
            << set("salt", salt.left(8) + QLatin1Char('\n') + salt.mid(8)) << right;
        QTest::newRow("box with space") << set("box", box.left(8) + QLatin1Char(' ') + box.mid(8)) << right;
        QTest::newRow("salt without padding") << set("salt", QString(salt).remove(QLatin1Char('='))) << right;
        // Guards the row below: without a slash in the salt the replacement would change nothing,
        // and the row would hold a valid file.
        QVERIFY(salt.contains(QLatin1Char('/')));
        QTest::newRow("salt in URL-safe alphabet")
            << set("salt", QString(salt).replace(QLatin1Char('/'), QLatin1Char('_'))) << right;
        // The first letter lies in the 12 bytes of the nonce. Letter 40 begins at byte 30, in the
        // ciphertext, and the last group of four letters lies in the 16-byte tag.
        QTest::newRow("box nonce altered") << set("box", flipFirstLetter(box, 0)) << right;
        QTest::newRow("box ciphertext altered") << set("box", flipFirstLetter(box, 40)) << right;
        QTest::newRow("box tag altered") << set("box", flipFirstLetter(box, box.size() - 4)) << right;
        // 36 letters decode to 27 bytes, one less than nonce and tag need together, so there is no
        // room for a box at all.
        QTest::newRow("box cut short") << set("box", box.left(36)) << right;
        // Another salt leads to another key, and the tag no longer fits.
        QTest::newRow("salt altered") << set("salt", flipFirstLetter(salt, 0)) << right;

        QTest::newRow("not JSON") << QByteArray("v=1") << right;
        QTest::newRow("JSON array") << QByteArray("[1]") << right;
        QTest::newRow("empty") << QByteArray() << right;
    }
    void rejected() {
        QFETCH(QByteArray, file);
        QFETCH(QString, password);
        // A wrong password and a damaged file give the same empty result, so a caller cannot tell
        // them apart.
        QCOMPARE(KeyFile::open(file, password), std::nullopt);
    }

    // Files really sealed with these counts, so only the count's range decides.
    void roundsRange_data() {
        // Both bounds are inclusive: 100,000 and 20,000,000 open, one step beyond either does not.
        // The lower bound stops a weak count, the upper one caps the time that opening can take.
        QTest::addColumn<quint32>("rounds");
        QTest::addColumn<bool>("opens");
        QTest::newRow("99,999") << quint32(99'999) << false;
        QTest::newRow("100,000") << quint32(100'000) << true;
        QTest::newRow("20,000,000") << quint32(20'000'000) << true;
        QTest::newRow("20,000,001") << quint32(20'000'001) << false;
    }
    void roundsRange() {
        QFETCH(quint32, rounds);
        QFETCH(bool, opens);
        const QByteArray file = sealed(QStringLiteral("t"), QStringLiteral("p"), rounds);
        // Sealing takes a count that opening refuses. This makes sure that the file exists and
        // carries that count before the result of opening is judged.
        QVERIFY(file.contains("\"iter\" : " + QByteArray::number(rounds)));
        QCOMPARE(KeyFile::open(file, QStringLiteral("p")).has_value(), opens);
    }
};

QTEST_GUILESS_MAIN(TestRecovery)
#include "TestRecovery.moc"
