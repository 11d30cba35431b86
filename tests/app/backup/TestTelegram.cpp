/*
 * Sends Telegram messages to a local WebFake and checks both the request that arrives and the
 * result the completion reports. init() gives each test a fresh fake, points the service at it and
 * stores a good token; a test then changes the chat, the token or the fake's answer. Input that
 * cannot be sent is refused inside send() itself, while a real request reports later from the
 * event loop, so tests check or wait accordingly.
 */
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "tests/WebFake.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const QString kToken = QStringLiteral("123456:AAtest-token_x");

// Where a completion reports; shared so that a late call after the test cannot write to a dead frame.
struct Outcome {
    // Kept apart from accepted, so a reported failure can be told from a completion that has not
    // come yet.
    bool called = false;
    bool accepted = false;
};

// The lambda holds its own shared_ptr, so the outcome lives as long as either the test or the
// pending request needs it.
std::shared_ptr<Outcome> sendTracked(const QString& chat, const QString& text) {
    auto outcome = std::make_shared<Outcome>();
    Telegram::send(chat, text, [outcome](bool accepted) {
        outcome->called = true;
        outcome->accepted = accepted;
    });
    return outcome;
}

// Global because a Qt message handler is a plain function and cannot capture a list.
QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& message) {
    captured.append(message);
}

} // namespace

class TestTelegram : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Held by pointer so that init() can replace it and noAnswerFails can destroy it in the middle
    // of a test.
    std::unique_ptr<WebFake> m_fake;
    // The chat every message goes to.
    QString m_chat;

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        // A service name set from outside is kept. The check that follows stops the whole class
        // unless it is a test service, because the tests overwrite and clear the stored token.
        if (!qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE"))
            qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.telegram.test");
        QVERIFY(Keychain::isTestService());
    }

    void init() {
        m_fake = std::make_unique<WebFake>();
        m_fake->answer(200, R"({"ok":true})");
        // Also undoes the short time-out or the closed address that noAnswerFails leaves in the
        // service.
        Telegram::setService({m_fake->url()});
        QVERIFY(Keychain::set(kToken, KeychainAccount::telegramToken));
        m_chat = QStringLiteral("42");
    }

    void cleanupTestCase() { (void)Keychain::set(QString(), KeychainAccount::telegramToken); }

    void withoutTokenFailsAtOnce() {
        QVERIFY(Keychain::set(QString(), KeychainAccount::telegramToken));
        const auto outcome = sendTracked(m_chat, QStringLiteral("x"));
        // Checked with no event loop in between: the completion has to run before send() returns.
        QVERIFY(outcome->called);
        QVERIFY(!outcome->accepted);
        // Gives a request sent by mistake a chance to reach the fake before the list is found
        // empty.
        QCoreApplication::processEvents();
        QVERIFY(m_fake->requests().isEmpty());
    }

    // The token becomes part of the URL path, so a character that would change the path or start a
    // query has to stop the message. A chat of blanks counts as empty.
    void notSendableFailsAtOnce_data() {
        QTest::addColumn<QString>("chat");
        QTest::addColumn<QString>("token");
        QTest::newRow("empty chat") << QString() << kToken;
        QTest::newRow("chat of blanks") << QStringLiteral(" \t  ") << kToken;
        QTest::newRow("token with a slash") << QStringLiteral("42") << QStringLiteral("123:AA/../getMe");
        QTest::newRow("token with a query") << QStringLiteral("42") << QStringLiteral("123:AA?x=1");
        QTest::newRow("token with a blank") << QStringLiteral("42") << QStringLiteral("123:AA b");
        // A good token followed by a line break: the check has to cover the whole string, its end
        // included.
        QTest::newRow("token with a line break") << QStringLiteral("42") << kToken + QLatin1Char('\n');
    }
    void notSendableFailsAtOnce() {
        QFETCH(QString, chat);
        QFETCH(QString, token);
        m_chat = chat;
        QVERIFY(Keychain::set(token, KeychainAccount::telegramToken));
        const auto outcome = sendTracked(m_chat, QStringLiteral("x"));
        QVERIFY(outcome->called);
        QVERIFY(!outcome->accepted);
        QCoreApplication::processEvents();
        QVERIFY(m_fake->requests().isEmpty());
    }

    void sendsTheMessageAsIs() {
        // The blanks around the chat are trimmed, giving -100123, while the text below has to keep
        // its leading blanks and its last line break.
        m_chat = QStringLiteral(" \t-100123\t ");
        const QString text = QStringLiteral("  🔴 Аркел — сбой\nвторая строка\n");
        const auto outcome = sendTracked(m_chat, text);
        // A request that went out reports later, from the event loop.
        QVERIFY(!outcome->called);
        QTRY_VERIFY(outcome->called);
        QVERIFY(outcome->accepted);

        QCOMPARE(m_fake->requests().size(), 1);
        const WebRequest& request = m_fake->requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        // For the test token this is /bot123456:AAtest-token_x/sendMessage, with the colon left
        // unescaped.
        QCOMPARE(request.target, QByteArray("/bot") + kToken.toUtf8() + "/sendMessage");
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // Exactly chat_id and text; an extra field would fail here.
        QCOMPARE(body.size(), 2);
        // The id goes out as a JSON string even though it looks like a number.
        QVERIFY(body.value(QStringLiteral("chat_id")).isString());
        QCOMPARE(body.value(QStringLiteral("chat_id")).toString(), QStringLiteral("-100123"));
        QCOMPARE(body.value(QStringLiteral("text")).toString(), text);
    }

    // Only the HTTP status decides: 200 is accepted even when the body says false or is not JSON,
    // and the other statuses listed are failures.
    void outcomeIsTheStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("200") << 200 << QByteArray(R"({"ok":true})") << true;
        QTest::newRow("200 whatever the body says") << 200 << QByteArray(R"({"ok":false})") << true;
        QTest::newRow("200 with a body that is not JSON") << 200 << QByteArray("<html>") << true;
        QTest::newRow("400 wrong chat") << 400 << QByteArray(R"({"ok":false})") << false;
        QTest::newRow("401 wrong token") << 401 << QByteArray(R"({"ok":false})") << false;
        QTest::newRow("500") << 500 << QByteArray() << false;
    }
    void outcomeIsTheStatus() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, accepted);
        m_fake->answer(status, body);
        const auto outcome = sendTracked(m_chat, QStringLiteral("x"));
        QTRY_VERIFY(outcome->called);
        QCOMPARE(outcome->accepted, accepted);
    }

    void noAnswerFails_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("time-out") << true;
        QTest::newRow("nobody listening") << false;
    }
    void noAnswerFails() {
        QFETCH(bool, silent);
        if (silent) {
            m_fake->silence();
            // A short time-out, so the silent row ends after about 300 ms.
            Telegram::setService({m_fake->url(), std::chrono::milliseconds(300)});
        } else {
            // The address is read before the fake is destroyed; afterwards nothing listens there
            // and the connection fails.
            const QUrl closed = m_fake->url();
            m_fake.reset();
            Telegram::setService({closed});
        }
        captured.clear();
        // Installed before sending, so that warnings logged on the failing path are caught too.
        const QtMessageHandler previous = qInstallMessageHandler(capture);
        const auto outcome = sendTracked(m_chat, QStringLiteral("x"));
        QTRY_VERIFY(outcome->called);
        qInstallMessageHandler(previous);
        QVERIFY(!outcome->accepted);
        // The token stands in the address; nothing may write it out.
        for (const QString& line : std::as_const(captured))
            QVERIFY2(!line.contains(kToken), qPrintable(line));
    }

    // Without a completion there is no outcome to wait for, so the request reaching the fake is
    // the evidence.
    void withoutCompletionStillSends() {
        Telegram::send(m_chat, QStringLiteral("alert"));
        QTRY_COMPARE(m_fake->requests().size(), 1);
    }
};

// The network replies and the QTRY waits need the event loop of a QCoreApplication, but no
// display.
QTEST_GUILESS_MAIN(TestTelegram)
#include "TestTelegram.moc"
