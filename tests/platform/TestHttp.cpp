/*
 * Runs Http::send against servers in the same process and compares the error, status and body it
 * delivers. A data row describes one server behaviour; the test method builds a server from it,
 * sends one request to the server's url() and checks the response. CannedServer gives fixed
 * answers, StreamingServer bodies too large or too slow to prepare as one block. Both live in the
 * test's thread, so they answer only while the event loop runs during the wait. The last test
 * sends nothing and checks how Http::Service joins addresses.
 */
#include "platform/Http.h"
#include "tests/TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

// Longer than the largest request time-out below, 20'000 ms, so that a request's own deadline ends
// it before the test gives up waiting.
constexpr int kLimit = 30'000;

// A loopback server that answers every request with the same bytes, then closes the connection or
// keeps it open without another byte.
class CannedServer {
public:
    CannedServer(QByteArray answer, bool hold)
        : m_answer(std::move(answer))
        , m_hold(hold) {
        // The slots capture `this`, so the object has to stay where it was built; the QTcpServer
        // member already rules out a copy or a move.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // The buffer belongs to the server, not to the connection. That is enough
                    // because each row builds a new server and sends one request.
                    m_request += socket->readAll();
                    // The request may arrive in several pieces. The blank line ends its headers,
                    // and a request without a body is complete there.
                    if (!m_request.contains("\r\n\r\n")) return;
                    socket->write(m_answer);
                    // disconnectFromHost() closes only after the pending bytes are written, so the
                    // client gets the whole answer first.
                    if (!m_hold) socket->disconnectFromHost();
                });
            }
        });
        // Without a port argument the system picks a free one, which url() reads back; url() is
        // therefore of use only after this.
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/path").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    const QByteArray m_answer;
    const bool m_hold;
    QByteArray m_request;
};

// A loopback server that answers every request with `head`, then sends body bytes of its own: one
// every `pace` when a pace is given, else as fast as the connection takes them. After `total`
// bytes it holds the connection open without another byte.
class StreamingServer {
public:
    StreamingServer(QByteArray head, qint64 total, std::chrono::milliseconds pace = {})
        : m_head(std::move(head))
        , m_total(total)
        , m_pace(pace) {
        // Accepted sockets are children of m_server and go with it, along with the timers and
        // slots tied to them.
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, request = QByteArray()]() mutable {
                                     request += socket->readAll();
                                     // The "sent" property doubles as the mark that the answer has
                                     // begun. Without this check, more bytes from the client would
                                     // send a second head into the body.
                                     if (request.contains("\r\n\r\n") && !socket->property("sent").isValid())
                                         start(socket);
                                 });
        });
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }

private:
    // Keeps the byte count on the socket, so two connections would each get a full body. The count
    // must be set before anything is sent, as the request slot and more() both read it.
    void start(QTcpSocket* socket) {
        socket->setProperty("sent", qint64(0));
        socket->write(m_head);
        if (m_pace.count() > 0) {
            auto* timer = new QTimer(socket);
            // The first tick comes one pace after the head. Once more() has nothing left, the
            // timer stops but the connection stays open.
            QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
                if (!more(socket, 1)) timer->stop();
            });
            timer->start(m_pace);
            return;
        }
        // Tops the queue up in pieces of 64 KiB while less than 256 KiB wait: from empty, four
        // pieces go in and the loop stops. A body of 64 MiB thus never sits in memory whole, even
        // if the client stops reading.
        const auto flood = [this, socket] {
            while (socket->bytesToWrite() < (qint64(256) << 10) && more(socket, qint64(64) << 10)) {
            }
        };
        // Written bytes make room in the queue, so this signal keeps the body flowing after the
        // first call to flood().
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, flood);
        flood();
    }
    // Sends up to `size` more bytes; false once all are sent.
    bool more(QTcpSocket* socket, qint64 size) {
        const qint64 sent = socket->property("sent").toLongLong();
        // The last piece is cut to what is left. With a total of 1001 and a size of 65536, the
        // first call sends 1001 bytes and the next gets 0 and returns false.
        const qint64 now = std::min(size, m_total - sent);
        if (now <= 0) return false;
        socket->write(QByteArray(now, 'x'));
        socket->setProperty("sent", sent + now);
        return true;
    }

    QTcpServer m_server;
    const QByteArray m_head;
    const qint64 m_total;
    const std::chrono::milliseconds m_pace;
};

// A qint64, so that products such as 64 * kMiB have the exact type of the qint64 columns they are
// streamed into.
constexpr qint64 kMiB = qint64(1) << 20;

} // namespace

class TestHttp : public QObject {
    Q_OBJECT

private slots:
    // A row with a transport error expects status 0 and an empty body, even where a status line
    // and part of the body had arrived.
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
        // The server writes nothing and closes, so there is not even a status line to report.
        QTest::newRow("nothing at all") << QByteArray() << false << true << 0 << QByteArray();
        // Six of the 100 declared bytes arrive before the close, so the length shows that the
        // answer is incomplete.
        QTest::newRow("body cut off by a close")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":") << false << true << 0
            << QByteArray();
        // Same bytes as above, but the connection stays open: nothing except the request's
        // time-out can end this one.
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
        // Short because the stalling row lasts the full time; the others are over as soon as the
        // server has answered or closed.
        request.timeout = std::chrono::milliseconds(500);
        const std::optional<Http::Response> response = waitFor(Http::send(std::move(request)), kLimit);
        QVERIFY(response);
        QCOMPARE(response->error.has_value(), transportError);
        QCOMPARE(response->status, status);
        QCOMPARE(response->body, body);
    }

    // Neither a server that never stops sending nor one that sends a byte now and then can hold a
    // request past its deadline or fill the memory.
    void limits_data() {
        // A pace of 0 means as fast as possible, an empty error means success, and `received` is
        // the body size the caller must get.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("paceMs");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<qint64>("maxBody");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("received");

        // No length is declared, so the body would end with a close that never comes. Only
        // counting the received bytes can stop it.
        const QByteArray open("HTTP/1.1 200 OK\r\n\r\n");
        const auto sized = [](qint64 length) {
            return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
        };
        const QString late = QStringLiteral("No complete answer within 0.5 s");
        const QString tooLarge = QStringLiteral("The answer is larger than 4.0 MiB");
        // All 1000 bytes would take 100 s. Each byte is progress, so a time-out that restarts with
        // new data would not fire; the 500 ms must cover the whole request.
        QTest::newRow("a byte every 100 ms past the deadline")
            << sized(1000) << qint64(1000) << 100 << 500 << Http::maxBodyBytes << late << qint64(0);
        // Sixteen times the cap, with a time-out long enough that the size is the reason for the
        // failure.
        QTest::newRow("an endless body")
            << open << 64 * kMiB << 0 << 20'000 << Http::maxBodyBytes << tooLarge << qint64(0);
        QTest::newRow("a declared length above the cap")
            << sized(1024 * kMiB) << 64 * kMiB << 0 << 20'000 << Http::maxBodyBytes << tooLarge << qint64(0);
        // The limit is inclusive. Since the server holds the connection open, the declared length
        // is what completes the answer.
        QTest::newRow("a body of exactly the cap")
            << sized(4 * kMiB) << 4 * kMiB << 0 << 20'000 << Http::maxBodyBytes << QString() << 4 * kMiB;
        QTest::newRow("one byte above a cap the caller set")
            << sized(1001) << qint64(1001) << 0 << 20'000 << qint64(1000)
            << QStringLiteral("The answer is larger than 1000 bytes") << qint64(0);
        // 6 MiB lies above the 4 MiB default and below the 8 MiB asked for, so the row fails if
        // the default still applies.
        QTest::newRow("a caller that accepts more")
            << sized(6 * kMiB) << 6 * kMiB << 0 << 20'000 << 8 * kMiB << QString() << 6 * kMiB;
    }
    void limits() {
        QFETCH(QByteArray, head);
        QFETCH(qint64, total);
        QFETCH(int, paceMs);
        QFETCH(int, timeoutMs);
        QFETCH(qint64, maxBody);
        QFETCH(QString, error);
        QFETCH(qint64, received);

        StreamingServer server(head, total, std::chrono::milliseconds(paceMs));
        Http::Request request;
        request.url = server.url();
        request.timeout = std::chrono::milliseconds(timeoutMs);
        request.maxBody = maxBody;
        const std::optional<Http::Response> response = waitFor(Http::send(std::move(request)), kLimit);
        QVERIFY(response);
        // A missing error becomes an empty string, which lets one column cover success and
        // failure.
        QCOMPARE(response->error.value_or(QString()), error);
        QCOMPARE(response->body.size(), received);
    }

    // The base's final slashes are dropped because the path brings its own, while the base's path
    // stays. Resolving "/v1/x?a=1" as a relative reference would lose "/api". The question mark
    // must still start the query.
    void serviceAddress_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("address");
        QTest::newRow("plain") << "https://api.example"
                               << "https://api.example/v1/x?a=1";
        QTest::newRow("final slashes") << "http://127.0.0.1:8080//"
                                       << "http://127.0.0.1:8080/v1/x?a=1";
        QTest::newRow("with a path") << "https://example.org/api/"
                                     << "https://example.org/api/v1/x?a=1";
    }
    void serviceAddress() {
        QFETCH(QString, base);
        QFETCH(QString, address);
        const Http::Service service{QUrl(base)};
        QCOMPARE(service.address(QStringLiteral("/v1/x?a=1")).toString(), address);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "TestHttp.moc"
