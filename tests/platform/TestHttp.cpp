#include "Http.h"
#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

constexpr int kLimit = 30'000;

// A loopback server that answers every request with the same bytes, then closes the connection or
// keeps it open without another byte.
class CannedServer {
public:
    CannedServer(QByteArray answer, bool hold)
        : m_answer(std::move(answer))
        , m_hold(hold) {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_request += socket->readAll();
                    if (!m_request.contains("\r\n\r\n")) return;
                    socket->write(m_answer);
                    if (!m_hold) socket->disconnectFromHost();
                });
            }
        });
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/path").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    const QByteArray m_answer;
    const bool m_hold;
    QByteArray m_request;
};

} // namespace

class TestHttp : public QObject {
    Q_OBJECT

private slots:
    void answers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<bool>("transportError");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("complete") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false
                                  << false << 200 << QByteArray("hello");
        QTest::newRow("an error status is an answer")
            << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing") << false << false
            << 404 << QByteArray("missing");
        // Tokens travel in headers: the redirect is not followed, and it is what came back.
        QTest::newRow("redirect to another host is the answer")
            << QByteArray(
                   "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.invalid/\r\nContent-Length: 0\r\n\r\n")
            << false << false << 302 << QByteArray();
        QTest::newRow("nothing at all") << QByteArray() << false << true << 0 << QByteArray();
        QTest::newRow("body cut off by a close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":") << false << true << 0
            << QByteArray();
        QTest::newRow("body stalls until the time-out")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":") << true << true << 0
            << QByteArray();
    }
    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hold);
        QFETCH(bool, transportError);
        QFETCH(int, status);
        QFETCH(QByteArray, body);

        CannedServer server(answer, hold);
        Http::Request request;
        request.url = server.url();
        request.timeout = std::chrono::milliseconds(500);
        const std::optional<Http::Response> response = waitFor(Http::send(std::move(request)), kLimit);
        QVERIFY(response);
        QCOMPARE(response->error.has_value(), transportError);
        QCOMPARE(response->status, status);
        QCOMPARE(response->body, body);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "TestHttp.moc"
