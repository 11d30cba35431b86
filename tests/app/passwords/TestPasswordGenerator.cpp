#include "app/passwords/Passwords.h"

#include <QSet>
#include <QTest>

#include <cmath>
#include <deque>

Q_DECLARE_METATYPE(PasswordGenerator::Options)

namespace {

using PasswordGenerator::Options;

// Hands out the scripted bytes in order, counts the requests and fails once they are used up.
class ScriptedBytes {
public:
    explicit ScriptedBytes(std::deque<unsigned char> bytes)
        : m_bytes(std::move(bytes)) {}

    Crypto::RandomSource source() {
        return [this](unsigned char* out, std::size_t size) {
            ++m_requests;
            if (size != 1 || m_bytes.empty()) return false;
            *out = m_bytes.front();
            m_bytes.pop_front();
            return true;
        };
    }
    int requests() const { return m_requests; }
    std::size_t left() const { return m_bytes.size(); }

private:
    std::deque<unsigned char> m_bytes;
    int m_requests = 0;
};

Options with(qint64 length, bool upper, bool lower, bool digits, bool symbols) {
    return Options{length, upper, lower, digits, symbols};
}

} // namespace

class TestPasswordGenerator : public QObject {
    Q_OBJECT

private slots:
    void alphabets();
    void classes_data();
    void classes();
    void generate_data();
    void generate();
    void generatedNeverHoldLookAlikes();
    void incompleteDrawIsDrawnAgain();
    void failingSourceGivesNoPassword();
    void uniform_data();
    void uniform();
    void entropyBits_data();
    void entropyBits();
};

void TestPasswordGenerator::alphabets() {
    const PasswordGenerator::Alphabets& a = PasswordGenerator::alphabets();
    const QString all = a.upper + a.lower + a.digits + a.symbols;
    QCOMPARE(all.size(), 71);
    QCOMPARE(QSet<QChar>(all.begin(), all.end()).size(), 71);
    QCOMPARE(Options(), with(20, true, true, true, true));
}

void TestPasswordGenerator::classes_data() {
    QTest::addColumn<Options>("options");
    QTest::addColumn<QStringList>("expected");
    const PasswordGenerator::Alphabets& a = PasswordGenerator::alphabets();
    QTest::newRow("all, in the fixed order")
        << with(20, true, true, true, true) << QStringList{a.upper, a.lower, a.digits, a.symbols};
    QTest::newRow("symbols and upper")
        << with(20, true, false, false, true) << QStringList{a.upper, a.symbols};
    QTest::newRow("none gives lower") << with(20, false, false, false, false) << QStringList{a.lower};
}

void TestPasswordGenerator::classes() {
    QFETCH(Options, options);
    QFETCH(QStringList, expected);
    QCOMPARE(PasswordGenerator::classes(options), expected);
}

void TestPasswordGenerator::generate_data() {
    QTest::addColumn<Options>("options");
    QTest::addColumn<int>("length");

    QTest::newRow("defaults") << Options() << 20;
    QTest::newRow("3 gives 8") << with(3, true, true, true, true) << 8;
    QTest::newRow("negative gives 8") << with(-5, true, true, true, true) << 8;
    QTest::newRow("500 gives 128") << with(500, true, true, true, true) << 128;
    QTest::newRow("all four at 8") << with(8, true, true, true, true) << 8;
    QTest::newRow("every flag off") << with(12, false, false, false, false) << 12;
    QTest::newRow("digits only") << with(8, false, false, true, false) << 8;
    QTest::newRow("upper and symbols") << with(9, true, false, false, true) << 9;
}

void TestPasswordGenerator::generate() {
    QFETCH(Options, options);
    QFETCH(int, length);

    const QStringList classes = PasswordGenerator::classes(options);
    const QString pool = classes.join(QString());
    for (int round = 0; round < 200; ++round) {
        const std::optional<QString> password = PasswordGenerator::generate(options);
        QVERIFY(password);
        QCOMPARE(password->size(), length);
        for (const QChar c : *password)
            QVERIFY2(pool.contains(c), qPrintable(*password));
        for (const QString& alphabet : classes)
            QVERIFY2(std::any_of(password->begin(), password->end(),
                                 [&](QChar c) { return alphabet.contains(c); }),
                     qPrintable(*password));
    }
}

void TestPasswordGenerator::generatedNeverHoldLookAlikes() {
    QSet<QChar> seen;
    for (int round = 0; round < 2000; ++round) {
        const std::optional<QString> password = PasswordGenerator::generate(with(8, true, true, true, true));
        QVERIFY(password);
        for (const QChar c : *password) {
            QVERIFY2(!QStringLiteral("IOl01").contains(c), qPrintable(*password));
            seen.insert(c);
        }
    }
    // 16,000 draws over 71 characters reach every one of them.
    QCOMPARE(seen.size(), 71);
}

void TestPasswordGenerator::incompleteDrawIsDrawnAgain() {
    // Lower and digits: a pool of 25 + 8. Eight times "a" lacks a digit and is thrown away whole; the
    // next draw starts with "2" (position 25) and is kept as drawn, nothing moved into place.
    std::deque<unsigned char> bytes(8, 0);
    bytes.push_back(25);
    for (unsigned char b : {0, 1, 2, 3, 4, 5, 6})
        bytes.push_back(b);
    ScriptedBytes script(bytes);
    const std::optional<QString> password =
        PasswordGenerator::generate(with(8, false, true, true, false), script.source());
    QCOMPARE(password, std::optional<QString>(QStringLiteral("2abcdefg")));
    QCOMPARE(script.requests(), 16);
}

void TestPasswordGenerator::failingSourceGivesNoPassword() {
    ScriptedBytes script({1, 2, 3});
    QCOMPARE(PasswordGenerator::generate(Options(), script.source()), std::nullopt);
    QCOMPARE(script.requests(), 4);
}

void TestPasswordGenerator::uniform_data() {
    QTest::addColumn<int>("bound");
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("requests");

    QTest::newRow("71: 212 is taken") << 71 << QList<int>{212} << 212 % 71 << 1;
    QTest::newRow("71: 213 and up drawn again") << 71 << QList<int>{213, 255, 240, 70} << 70 << 4;
    QTest::newRow("71: 0") << 71 << QList<int>{0} << 0 << 1;
    QTest::newRow("33: limit 231") << 33 << QList<int>{231, 230} << 230 % 33 << 2;
    QTest::newRow("256: nothing rejected") << 256 << QList<int>{255} << 255 << 1;
    QTest::newRow("64 divides 256") << 64 << QList<int>{255} << 63 << 1;
    QTest::newRow("1: always 0") << 1 << QList<int>{255} << 0 << 1;
    QTest::newRow("0 is out of range") << 0 << QList<int>{5} << -1 << 0;
    QTest::newRow("257 is out of range") << 257 << QList<int>{5} << -1 << 0;
    QTest::newRow("source fails") << 71 << QList<int>{250} << -1 << 2;
}

void TestPasswordGenerator::uniform() {
    QFETCH(int, bound);
    QFETCH(QList<int>, bytes);
    QFETCH(int, expected);
    QFETCH(int, requests);

    ScriptedBytes script(std::deque<unsigned char>(bytes.begin(), bytes.end()));
    const std::optional<int> value = PasswordGenerator::uniform(bound, script.source());
    QCOMPARE(value, expected < 0 ? std::nullopt : std::optional<int>(expected));
    QCOMPARE(script.requests(), requests);
}

void TestPasswordGenerator::entropyBits_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<double>("bits");
    QTest::addColumn<int>("shown");

    QTest::newRow("empty") << QString() << 0.0 << 0;
    QTest::newRow("ten digits") << "0123456789" << 10 * std::log2(10) << 33;
    QTest::newRow("ten of both cases and digits") << "aB3dE5gH7j" << 10 * std::log2(62) << 59;
    QTest::newRow("ten of all four kinds") << "aB3$E5gH7j" << 10 * std::log2(95) << 65;
    QTest::newRow("default length, all kinds") << "aB3$aB3$aB3$aB3$aB3$" << 20 * std::log2(95) << 131;
    QTest::newRow("Chinese: no case, pool 2") << QStringLiteral("密码密码") << 4.0 << 4;
    QTest::newRow("a space is neither letter nor number") << "a b" << 3 * std::log2(59) << 17;
    QTest::newRow("Cyrillic lower case") << QStringLiteral("пароль") << 6 * std::log2(26) << 28;
    QTest::newRow("Cyrillic upper case and ё") << QStringLiteral("ПАРОЛЁ") << 6 * std::log2(26) << 28;
    QTest::newRow("sharp s is lower case") << QStringLiteral("ß") << std::log2(26) << 4;
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("٣٤٥") << 3 * std::log2(10) << 9;
    QTest::newRow("e and a combining accent are one character")
        << QStringLiteral("e\u0301") << std::log2(26) << 4;
    QTest::newRow("a family emoji is one character")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << std::log2(33) << 5;
    // Title case changes both ways: neither lower nor upper, a letter, so the pool is 0.
    QTest::newRow("title-case letter") << QStringLiteral("\u01C5") << 1.0 << 1;
}

void TestPasswordGenerator::entropyBits() {
    QFETCH(QString, password);
    QFETCH(double, bits);
    QFETCH(int, shown);
    const double estimate = PasswordGenerator::entropyBits(password);
    QVERIFY2(std::abs(estimate - bits) < 1e-9, qPrintable(QString::number(estimate)));
    QCOMPARE(static_cast<int>(estimate), shown);
}

QTEST_GUILESS_MAIN(TestPasswordGenerator)
#include "TestPasswordGenerator.moc"
