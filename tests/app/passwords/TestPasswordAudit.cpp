#include "app/passwords/Passwords.h"

#include "app/common/L10n.h"
#include "platform/IsoDate.h"
#include "platform/Uuid.h"

#include <QTest>

namespace {

const QDateTime kNow = *parseIsoDate(u"2025-03-01T10:00:00Z");

// A login the tables name by its title; its id is derived from the title so the expected findings
// can name it too.
QUuid idOf(const QString& title) {
    return QUuid::createUuidV5(QUuid(), title);
}

Login login(const QString& title, const QString& password, qint64 ageSeconds = 0) {
    Login l;
    l.id = idOf(title);
    l.title = title;
    l.password = password;
    l.created = kNow.addSecs(-ageSeconds);
    l.updated = l.created;
    return l;
}

Login used(const QString& title, qint64 uses, std::optional<qint64> secondsAgo, const QString& domain = {},
           const QString& username = {}) {
    Login l = login(title, QStringLiteral("pw"));
    l.domain = domain;
    l.username = username;
    l.uses = uses;
    if (secondsAgo) l.lastUsed = kNow.addSecs(-*secondsAgo);
    return l;
}

QStringList titles(const QList<Login>& logins) {
    QStringList out;
    for (const Login& l : logins)
        out.append(l.title);
    return out;
}

// "title:kind" per finding, in order.
QStringList described(const QList<Advice>& findings, const QList<Login>& logins) {
    QStringList out;
    for (const Advice& a : findings) {
        const auto it =
            std::find_if(logins.begin(), logins.end(), [&](const Login& l) { return l.id == a.login; });
        out.append((it == logins.end() ? QStringLiteral("?") : it->title) + QLatin1Char(':') +
                   Advice::rawValue(a.kind));
    }
    return out;
}

constexpr qint64 kYear = 31'536'000;
const QString kStrong = QStringLiteral("Vq7$mZ2#pL9@"); // 12 characters of all four kinds
const QString kStrong2 = QStringLiteral("Hn4&tR8!wK3%");

} // namespace

class TestPasswordAudit : public QObject {
    Q_OBJECT

private slots:
    void isWeak_data();
    void isWeak();
    void commonList();
    void audit_data();
    void audit();
    void advice();
    void filter_data();
    void filter();
    void order_data();
    void order();
    void frequent();
    void indexAgreesWithThePlainRule();
};

void TestPasswordAudit::isWeak_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("weak");

    QTest::newRow("empty") << QString() << true;
    QTest::newRow("9 characters of all kinds") << "Zq8$kP2@x" << true;
    QTest::newRow("10 of both cases and digits, 59.5 bits") << "aB3dE5gH7j" << true;
    QTest::newRow("10 with a symbol, 65.7 bits") << "aB3$E5gH7j" << false;
    QTest::newRow("common entry in capitals") << "QWERTYUIOP" << true;
    QTest::newRow("common entry of digits") << "1234567890" << true;
    QTest::newRow("10 lower-case letters and digits, 51.7 bits") << "sunshine12" << true;
    QTest::newRow("9 emoji are 9 characters") << QStringLiteral("😀😀😀😀😀😀😀😀😀") << true;
    QTest::newRow("long lower-case passphrase") << "correcthorsebatterystaple" << false;
}

void TestPasswordAudit::isWeak() {
    QFETCH(QString, password);
    QFETCH(bool, weak);
    QCOMPARE(PasswordAudit::isWeak(password), weak);
}

void TestPasswordAudit::commonList() {
    const QSet<QString>& common = PasswordAudit::common();
    QCOMPARE(common.size(), 26);
    for (const QString& entry : common)
        QCOMPARE(entry, entry.toLower());
    QVERIFY(common.contains(QStringLiteral("passw0rd")));
}

void TestPasswordAudit::audit_data() {
    QTest::addColumn<QList<Login>>("logins");
    QTest::addColumn<QStringList>("findings");

    QTest::newRow("empty list") << QList<Login>{} << QStringList{};
    QTest::newRow("only empty passwords")
        << QList<Login>{login("a", QString(), 2 * kYear), login("b", QString())} << QStringList{};
    QTest::newRow("strong and fresh") << QList<Login>{login("a", kStrong)} << QStringList{};
    QTest::newRow("reuse by the exact text")
        << QList<Login>{login("a", kStrong), login("b", kStrong2), login("c", kStrong)}
        << QStringList{"a:reused", "c:reused"};
    QTest::newRow("another letter case is not reuse")
        << QList<Login>{login("a", kStrong), login("b", kStrong.toLower())} << QStringList{};
    QTest::newRow("exactly 365 days is not old") << QList<Login>{login("a", kStrong, kYear)} << QStringList{};
    QTest::newRow("a second more is old")
        << QList<Login>{login("a", kStrong, kYear + 1)} << QStringList{"a:old"};
    QTest::newRow("weak, reused, old in that order, logins in list order")
        << QList<Login>{login("x", kStrong2), login("a", QStringLiteral("qwerty"), kYear + 1),
                        login("b", QStringLiteral("qwerty"))}
        << QStringList{"a:weak", "a:reused", "a:old", "b:weak", "b:reused"};
}

void TestPasswordAudit::audit() {
    QFETCH(QList<Login>, logins);
    QFETCH(QStringList, findings);
    QCOMPARE(described(PasswordAudit::audit(logins, kNow), logins), findings);
}

void TestPasswordAudit::advice() {
    const QUuid id = *parseUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    QCOMPARE((Advice{id, Advice::Kind::reused}).id(),
             QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF-reused"));
    for (const Advice::Kind kind : {Advice::Kind::weak, Advice::Kind::reused, Advice::Kind::old}) {
        QCOMPARE(Advice::kindFromRaw(Advice::rawValue(kind)), std::optional<Advice::Kind>(kind));
        const QString text = Advice{id, kind}.text();
        QVERIFY(!text.isEmpty());
        // Outside a Russian interface the tip comes from the English table.
        if (!isRussian()) QVERIFY2(!englishTable().key(text).isEmpty(), qPrintable(text));
    }
    QCOMPARE(Advice::kindFromRaw(QStringLiteral("Weak")), std::nullopt);
    QCOMPARE(Advice::kindFromRaw(QString()), std::nullopt);
    QCOMPARE(localized(QStringLiteral("Пароль не меняли больше года. Лучше сменить."), false),
             QStringLiteral("Not changed for over a year. Better change it."));
}

void TestPasswordAudit::filter_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("no query") << "" << QStringList{"Mail", "Bank", "Почта", "Git"};
    QTest::newRow("only blanks") << " \t\n " << QStringList{"Mail", "Bank", "Почта", "Git"};
    QTest::newRow("one term in the title, any case") << "MAIL" << QStringList{"Mail"};
    QTest::newRow("a term in the domain") << "bank.example" << QStringList{"Bank"};
    QTest::newRow("a term in the username") << "anna@" << QStringList{"Mail", "Почта"};
    QTest::newRow("two terms across fields, either order") << "ya.ru anna" << QStringList{"Почта"};
    QTest::newRow("two terms, one missing") << "anna bank" << QStringList{};
    QTest::newRow("Cyrillic in other case") << QStringLiteral("ПОЧ") << QStringList{"Почта"};
    QTest::newRow("notes are not searched") << "holiday" << QStringList{};
    QTest::newRow("passwords are not searched") << "hunter2" << QStringList{};
}

void TestPasswordAudit::filter() {
    QFETCH(QString, query);
    QFETCH(QStringList, titles);

    Login mail = login(QStringLiteral("Mail"), QStringLiteral("hunter2"));
    mail.domain = QStringLiteral("mail.example.com");
    mail.username = QStringLiteral("anna@example.com");
    mail.notes = QStringLiteral("holiday");
    Login bank = login(QStringLiteral("Bank"), QStringLiteral("x"));
    bank.domain = QStringLiteral("bank.example.org");
    Login pochta = login(QStringLiteral("Почта"), QStringLiteral("y"));
    pochta.domain = QStringLiteral("ya.ru");
    pochta.username = QStringLiteral("anna@ya.ru");
    Login git = login(QStringLiteral("Git"), QStringLiteral("z"));
    // All tie on use, so the titles alone order them; give them uses so only the query decides.
    QList<Login> logins{mail, bank, pochta, git};
    for (qsizetype i = 0; i < logins.size(); ++i)
        logins[i].uses = 10 - i;

    QCOMPARE(::titles(PasswordSearch::filter(logins, query)), titles);
    QCOMPARE(::titles(PasswordSearch::Index(logins).filter(query)), titles);
}

void TestPasswordAudit::order_data() {
    QTest::addColumn<QList<Login>>("logins");
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("more uses first, whatever the titles")
        << QList<Login>{used("a", 1, 10), used("z", 3, 1000)} << QStringList{"z", "a"};
    QTest::newRow("equal uses: the latest use first")
        << QList<Login>{used("a", 2, 500), used("b", 2, 5)} << QStringList{"b", "a"};
    QTest::newRow("never used after any use")
        << QList<Login>{used("a", 0, std::nullopt), used("b", 0, 100 * kYear)} << QStringList{"b", "a"};
    QTest::newRow("never used: titles without regard to case")
        << QList<Login>{used("beta", 0, std::nullopt), used("Alpha", 0, std::nullopt),
                        used("alpha2", 0, std::nullopt), used("Gamma", 0, std::nullopt)}
        << QStringList{"Alpha", "alpha2", "beta", "Gamma"};
    QTest::newRow("same time: titles decide")
        << QList<Login>{used("b", 1, 60), used("A", 1, 60)} << QStringList{"A", "b"};
    QTest::newRow("a tie on all three keeps the vault's order")
        << QList<Login>{used("Mail", 1, 60, "second.example"), used("mail", 1, 60, "first.example"),
                        used("MAIL", 1, 60, "third.example")}
        << QStringList{"Mail", "mail", "MAIL"};
}

void TestPasswordAudit::order() {
    QFETCH(QList<Login>, logins);
    QFETCH(QStringList, titles);
    QCOMPARE(::titles(PasswordSearch::filter(logins, QString())), titles);
    QCOMPARE(::titles(PasswordSearch::Index(logins).filter(QString())), titles);
}

void TestPasswordAudit::frequent() {
    const QList<Login> logins{used("a", 0, std::nullopt), used("b", 1, 30), used("c", 0, 20),
                              used("d", 4, 9000), used("e", 0, std::nullopt)};
    QCOMPARE(titles(PasswordSearch::frequent(logins, 5)), (QStringList{"d", "b"}));
    QCOMPARE(titles(PasswordSearch::frequent(logins, 1)), QStringList{"d"});
    QCOMPARE(titles(PasswordSearch::frequent(logins, 0)), QStringList{});
    const PasswordSearch::Index index(logins);
    QCOMPARE(titles(index.frequent(5)), (QStringList{"d", "b"}));
    QCOMPARE(titles(index.frequent(1)), QStringList{"d"});
}

// The index keeps texts and sort keys; it must answer exactly as the rule does.
void TestPasswordAudit::indexAgreesWithThePlainRule() {
    const QStringList names{"mail",  "Mail", "MAIL",  "Bank", "bank", "Почта", "почта", "Élan", "elan",
                            "Zebra", "zeta", "Ärger", "arg",  "Ёлка", "Елка",  "",      " ",    "10 mail"};
    QList<Login> logins;
    for (int i = 0; i < 400; ++i) {
        Login l = used(names.at(i % names.size()), (i * 7) % 3,
                       i % 5 == 0 ? std::nullopt : std::optional<qint64>((i * 13) % 4),
                       QStringLiteral("d%1.example.com").arg(i % 11),
                       QStringLiteral("user%1@gmail.com").arg(i % 6));
        l.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        logins.append(l);
    }
    const PasswordSearch::Index index(logins);
    for (const char* query : {"", "g", "gm", "gmail", "mail", "MAIL d1", "почта", "zz", "e"}) {
        const QString q = QString::fromUtf8(query);
        const QList<Login> expected = PasswordSearch::filter(logins, q);
        QCOMPARE(index.filter(q), expected);
        QList<Login> inPlace;
        for (const qsizetype row : index.rows(q))
            inPlace.append(index.logins().at(row));
        QCOMPARE(inPlace, expected);
    }
    QCOMPARE(index.frequent(5), PasswordSearch::frequent(logins, 5));
    QCOMPARE(index.frequent(1000), PasswordSearch::frequent(logins, 1000));
}

QTEST_GUILESS_MAIN(TestPasswordAudit)
#include "TestPasswordAudit.moc"
