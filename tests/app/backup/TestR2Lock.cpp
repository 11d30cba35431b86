/*
 * Runs R2Lock::apply against a local Cloudflare fake and checks both the requests it sends and the
 * outcome it reports: nullopt for success, a localized error text otherwise. A call checks the
 * place's endpoint and bucket, reads the bucket's rules with GET, swaps the rules that belong to
 * its own prefix and sends the whole list back with PUT. A new fake is made before each data row,
 * so a test first sets the fake's rules or answers and then calls apply. A failure before the PUT
 * must leave the stored rules as they were.
 */
#include "app/backup/Services.h"
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "tests/app/CloudflareFake.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// QTest keeps table cells by their meta-type; two of the tables below have a whole WebAnswer as a
// column.
Q_DECLARE_METATYPE(WebAnswer)

namespace {

// 32 hex digits, the form the endpoint check accepts. The id stands in the endpoint's host and
// must come back in the request path.
const QString kAccount = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kToken = QStringLiteral("cf-token");

Place r2Place(const QString& prefix, const QString& bucket = QStringLiteral("backups")) {
    Place place = Place::make(PlaceKind::r2);
    place.endpoint = QStringLiteral("https://") + kAccount + QStringLiteral(".r2.cloudflarestorage.com");
    place.bucket = bucket;
    place.prefix = prefix;
    return place;
}

// Text that does not parse gives an empty array and no error, so a typo in the JSON shows up only
// as a failed comparison.
QJsonArray parseArray(const char* json) {
    return QJsonDocument::fromJson(json).array();
}

QJsonObject rule(const QString& id, const QString& prefix, qint64 maxAge) {
    return QJsonObject{{"id", id},
                       {"enabled", true},
                       {"prefix", prefix},
                       {"condition", QJsonObject{{"type", "Age"}, {"maxAgeSeconds", maxAge}}}};
}

// Looked up at each call, so the expected text is in the same language as the one apply returns.
QString endpointText() {
    return localized(QStringLiteral("Адрес (endpoint)")) + QLatin1Char('?');
}
QString rejectedText() {
    return localized(QStringLiteral("Токен Cloudflare не подошёл"));
}

} // namespace

// Cloudflare's bucket-lock interface as the fake speaks it: GET gives the rules, PUT replaces them.
class TestR2Lock : public QObject {
    Q_OBJECT

    std::unique_ptr<CloudflareFake> m_cf;

    // waitFor runs an event loop until the coroutine ends, so a test reads as plain sequential
    // code while requests are answered.
    std::optional<QString> apply(const Place& place, int days, const QString& token = kToken) {
        return QCoro::waitFor(R2Lock::apply(place, token, days));
    }
    QList<WebRequest> puts() const { return m_cf->puts(); }

private slots:
    // Replies go with deleteLater: the last ones must go before the process ends, or they count as leaks.
    // An aborted reply's counterpart in the network thread is deleted by a call queued to that thread,
    // which is lost if the thread stops first: give it a moment to run.
    void cleanupTestCase() {
        m_cf.reset();
        // The null receiver means every object with a pending deletion. The event type has to be
        // named, because ordinary event processing outside a running loop leaves deferred
        // deletions waiting.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(500);
    }

    // Runs before each data row too. The service must be set again because the new fake has its
    // own address; giving only the address also drops the 300 ms time-out that some tests set.
    void init() {
        m_cf = std::make_unique<CloudflareFake>();
        R2Lock::setService({m_cf->web.url()});
    }

    void requestsTheBucketsLock() {
        QCOMPARE(apply(r2Place(QStringLiteral("arkel")), 7), std::nullopt);
        QCOMPARE(m_cf->web.requests().size(), 2);
        // The account comes from the host's first label and the bucket from the place; the prefix
        // has no part in the path and goes only into the rules.
        const QByteArray path = "/client/v4/accounts/" + kAccount.toUtf8() + "/r2/buckets/backups/lock";
        for (const WebRequest& request : m_cf->web.requests()) {
            QCOMPARE(request.target, path);
            QCOMPARE(request.header("Authorization"), QByteArray("Bearer cf-token"));
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        }
        // The read has to come first: PUT replaces the whole list, so other people's rules survive
        // only if they were fetched before.
        QCOMPARE(m_cf->web.requests().at(0).method, QByteArray("GET"));
        QCOMPARE(m_cf->web.requests().at(1).method, QByteArray("PUT"));
    }

    void badPlaceSendsNothing_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("error");
        const QString account = QStringLiteral("https://") + kAccount;
        QTest::newRow("no address") << QString() << "backups" << endpointText();
        QTest::newRow("no scheme") << kAccount + ".r2.cloudflarestorage.com"
                                   << "backups" << endpointText();
        QTest::newRow("another domain") << account + ".r2.example.com"
                                        << "backups" << endpointText();
        // The host ends in "r2.cloudflarestorage.com" but not in ".r2.cloudflarestorage.com", so a
        // suffix check without the leading dot would let it pass.
        QTest::newRow("domain without the dot") << "https://evilr2.cloudflarestorage.com"
                                                << "backups" << endpointText();
        QTest::newRow("account id not hex") << "https://account.r2.cloudflarestorage.com"
                                            << "backups" << endpointText();
        // Here a label stands between the account and "r2", so the part before the domain is no
        // longer a bare account id.
        QTest::newRow("jurisdiction in the host") << account + ".eu.r2.cloudflarestorage.com"
                                                  << "backups" << endpointText();
        const QString bucket = localized(QStringLiteral("Бакет")) + QLatin1Char('?');
        const QString endpoint = account + ".r2.cloudflarestorage.com";
        // The bucket becomes one piece of the request path. A slash would lead to another bucket's
        // lock, and a question mark would turn the rest of the path into a query.
        QTest::newRow("bucket with a slash") << endpoint << "backups/../other" << bucket;
        QTest::newRow("bucket with a query") << endpoint << "b?x=1" << bucket;
        QTest::newRow("bucket in upper case") << endpoint << "Backups" << bucket;
        QTest::newRow("bucket too short") << endpoint << "ab" << bucket;
        QTest::newRow("bucket ending in a hyphen") << endpoint << "backups-" << bucket;
        QTest::newRow("empty bucket") << endpoint << "" << bucket;
    }
    void badPlaceSendsNothing() {
        QFETCH(QString, endpoint);
        QFETCH(QString, bucket);
        QFETCH(QString, error);
        Place place = r2Place(QStringLiteral("arkel"), bucket);
        place.endpoint = endpoint;
        QCOMPARE(apply(place, 7), std::optional<QString>(error));
        // The place is judged before anything is sent, so the token does not leave the process for
        // a bad address.
        QVERIFY(m_cf->web.requests().isEmpty());
    }

    void rules_data() {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("days");
        QTest::addColumn<QJsonArray>("before");
        QTest::addColumn<QJsonArray>("after");
        const qint64 week = 7 * 86'400;
        // With no prefix the ids say "root" and the folders start the rule's prefix directly,
        // without a leading slash.
        QTest::newRow("empty prefix")
            << QString() << 7 << QJsonArray()
            << QJsonArray{rule("arkel-root-config", "config", week), rule("arkel-root-keys", "keys/", week),
                          rule("arkel-root-data", "data/", week),
                          rule("arkel-root-snapshots", "snapshots/", week)};
        // Outer slashes are dropped. The inner one stays in the rule's prefix but becomes a hyphen
        // in the id: "/team/mac/" gives "arkel-team-mac-keys" for "team/mac/keys/".
        QTest::newRow("prefix with slashes")
            << "/team/mac/" << 30 << QJsonArray()
            << QJsonArray{rule("arkel-team-mac-config", "team/mac/config", 2'592'000),
                          rule("arkel-team-mac-keys", "team/mac/keys/", 2'592'000),
                          rule("arkel-team-mac-data", "team/mac/data/", 2'592'000),
                          rule("arkel-team-mac-snapshots", "team/mac/snapshots/", 2'592'000)};
        // Three rules to leave alone: one with a foreign id, one with no id at all, and one named
        // in our style but for another prefix.
        const QJsonArray others = parseArray(R"([
            {"id":"logs-keep","enabled":true,"prefix":"logs/","condition":{"type":"Age","maxAgeSeconds":60}},
            {"enabled":false,"prefix":"x/","condition":{"type":"Indefinite"}},
            {"id":"arkel-other-data","enabled":true,"prefix":"other/data/","condition":{"type":"Age","maxAgeSeconds":5}}
        ])");
        QJsonArray withOurs = others;
        // Ours are mixed in between the others with a stale age of 1 second, so the result shows
        // that they are picked out wherever they stand and that the others keep their order.
        withOurs.insert(1, rule("arkel-arkel-index", "arkel/index/", 1));
        withOurs.append(rule("arkel-arkel-data", "arkel/data/", 1));
        withOurs.append(rule("arkel-arkel-config", "arkel/config", 1));
        QJsonArray replaced = others;
        // New rules go after the kept ones. The slash is taken out of the id only, so "keys/"
        // gives "arkel-arkel-keys"; two days are 172,800 seconds.
        for (const char* folder : {"config", "keys/", "data/", "snapshots/"})
            replaced.append(rule("arkel-arkel-" + QString::fromLatin1(folder).remove('/'),
                                 "arkel/" + QString::fromLatin1(folder), 2 * 86'400));
        QTest::newRow("others kept, ours replaced, index dropped") << "arkel" << 2 << withOurs << replaced;
        QTest::newRow("removal keeps others") << "arkel" << 0 << withOurs << others;
        QTest::newRow("negative days remove") << "arkel" << -3 << withOurs << others;
    }
    void rules() {
        QFETCH(QString, prefix);
        QFETCH(int, days);
        QFETCH(QJsonArray, before);
        QFETCH(QJsonArray, after);
        m_cf->rules = before;
        QCOMPARE(apply(r2Place(prefix), days), std::nullopt);
        // Removal also takes one PUT, with a list that lacks our rules.
        QCOMPARE(puts().size(), 1);
        const QJsonObject sent = QJsonDocument::fromJson(puts().first().body).object();
        QCOMPARE(sent.keys(), QStringList{QStringLiteral("rules")});
        // Arrays compare in order, so a changed order of rules fails here as well.
        QCOMPARE(sent.value(QStringLiteral("rules")).toArray(), after);
    }

    void refusedReadChangesNothing_data() {
        QTest::addColumn<WebAnswer>("answer");
        QTest::addColumn<QString>("token");
        QTest::newRow("success false")
            << WebAnswer{403, R"({"success":false,"errors":[{"code":10000}]})"} << kToken;
        QTest::newRow("success missing") << WebAnswer{200, R"({"result":{"rules":[]}})"} << kToken;
        QTest::newRow("success as text") << WebAnswer{200, R"({"success":"true"})"} << kToken;
        QTest::newRow("not JSON") << WebAnswer{200, "<html>"} << kToken;
        QTest::newRow("an array") << WebAnswer{200, "[true]"} << kToken;
        QTest::newRow("time-out") << WebAnswer{200, {}, true} << kToken;
        // Put into a header as it is, this token would start a second header line. It must end in
        // the same error as a refused token.
        QTest::newRow("token with a line break") << WebAnswer{} << kToken + "\r\nX-Other: 1";
    }
    void refusedReadChangesNothing() {
        QFETCH(WebAnswer, answer);
        QFETCH(QString, token);
        m_cf->getAnswer = answer;
        R2Lock::setService({m_cf->web.url(), std::chrono::milliseconds(300)});
        QCOMPARE(apply(r2Place(QStringLiteral("arkel")), 7, token), std::optional<QString>(rejectedText()));
        // Writing after a failed read would replace a list nobody has seen and so lose the other
        // rules.
        QVERIFY(puts().isEmpty());
    }

    void writeIsJudgedByTheBody_data() {
        QTest::addColumn<WebAnswer>("answer");
        QTest::addColumn<bool>("ok");
        QTest::newRow("200 with success false") << WebAnswer{200, R"({"success":false})"} << false;
        // The status code does not decide: a 500 whose body says success true counts as done, a
        // 200 without it does not.
        QTest::newRow("500 with success true") << WebAnswer{500, R"({"success":true})"} << true;
        QTest::newRow("200 not JSON") << WebAnswer{200, "ok"} << false;
        QTest::newRow("time-out") << WebAnswer{200, {}, true} << false;
    }
    void writeIsJudgedByTheBody() {
        QFETCH(WebAnswer, answer);
        QFETCH(bool, ok);
        m_cf->putAnswer = [answer](const WebRequest&) { return answer; };
        R2Lock::setService({m_cf->web.url(), std::chrono::milliseconds(300)});
        const std::optional<QString> outcome = apply(r2Place(QStringLiteral("arkel")), 7);
        // The read has already succeeded with this token, so a failed write gives the general
        // error and not the one about the token.
        QCOMPARE(outcome, ok ? std::nullopt : std::optional<QString>(localized(QStringLiteral("Ошибка"))));
    }
};

// The tests need an event loop but no display. The moc file is included last because the Q_OBJECT
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestR2Lock)
#include "TestR2Lock.moc"
