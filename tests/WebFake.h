#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <functional>
#include <utility>

// One request as the fake received it.
struct WebRequest {
    QByteArray method;
    // Path and query as sent, e.g. "/user/repos?page=2".
    QByteArray target;
    // Names in lower case.
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray path() const {
        return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
    }
    QByteArray query() const {
        return target.indexOf('?') < 0 ? QByteArray() : target.mid(target.indexOf('?') + 1);
    }
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
};

struct WebAnswer {
    int status = 200;
    QByteArray body;
    // Read the request and never answer: the client's time-out has to end it.
    bool silent = false;
    // Written after the fake's own, as given ("Location" of a redirect).
    QList<std::pair<QByteArray, QByteArray>> headers = {};
};

// A loopback HTTP/1.1 server that answers each request through a handler, the way the web service it
// stands in for would, and keeps every request it got.
class WebFake {
public:
    using Handler = std::function<WebAnswer(const WebRequest&)>;

    WebFake() {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    ~WebFake() {
        for (const QPointer<QTcpSocket>& socket : std::as_const(m_sockets))
            if (socket) socket->abort();
    }
    WebFake(const WebFake&) = delete;
    WebFake& operator=(const WebFake&) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // The same answer to every request.
    void answer(int status, QByteArray body) {
        m_handler = [status, body = std::move(body)](const WebRequest&) { return WebAnswer{status, body}; };
    }
    void silence() {
        m_handler = [](const WebRequest&) { return WebAnswer{200, {}, true}; };
    }
    const QList<WebRequest>& requests() const { return m_requests; }
    void clear() { m_requests.clear(); }

private:
    void serve(QTcpSocket* socket) {
        m_sockets.append(socket);
        socket->setParent(&m_server);
        QObject::connect(
            socket, &QTcpSocket::readyRead, socket, [this, socket, buffer = QByteArray()]() mutable {
                buffer += socket->readAll();
                // Several requests may come over one kept-alive connection.
                while (true) {
                    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
                    if (headEnd < 0) return;
                    WebRequest request;
                    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
                    const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
                    request.method = start.value(0);
                    request.target = start.value(1);
                    for (qsizetype i = 1; i < lines.size(); ++i) {
                        const qsizetype colon = lines[i].indexOf(':');
                        if (colon > 0)
                            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                                   lines[i].mid(colon + 1).trimmed());
                    }
                    const qsizetype length = request.header("content-length").toLongLong();
                    if (buffer.size() < headEnd + 4 + length) return;
                    request.body = buffer.mid(headEnd + 4, length);
                    buffer.remove(0, headEnd + 4 + length);
                    m_requests.append(request);

                    const WebAnswer answer = m_handler ? m_handler(request) : WebAnswer{404, {}};
                    if (answer.silent) continue;
                    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) +
                                      " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
                                      QByteArray::number(answer.body.size()) + "\r\n";
                    for (const auto& [name, value] : answer.headers)
                        head += name + ": " + value + "\r\n";
                    socket->write(head + "\r\n" + answer.body);
                }
            });
    }

    QTcpServer m_server;
    Handler m_handler;
    QList<WebRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
};
