#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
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

// One write of a streamed answer, made after `pause`.
struct WebPart {
    QByteArray bytes;
    std::chrono::milliseconds pause{0};
};

// How a streamed answer ends once its parts are written.
enum class WebEnd {
    close, // an orderly end of the body
    hold,  // the connection stays open without another byte
    cut,   // the connection is reset at once
};

struct WebAnswer {
    int status = 200;
    QByteArray body;
    // Read the request and never answer: the client's time-out has to end it.
    bool silent = false;
    // Written after the fake's own, as given ("Location" of a redirect).
    QList<std::pair<QByteArray, QByteArray>> headers = {};
    // Set: the answer is streamed in chunks. The head goes at once, then each part that
    // `parts` gives (nothing: no more), each written once the socket has taken the one before, so a
    // slow reader slows the fake; then `end`. `body` is not used.
    std::function<std::optional<WebPart>()> parts = {};
    WebEnd end = WebEnd::close;
    QByteArray contentType = "application/json";
    // Read the request and close the connection without an answer.
    bool hangUp = false;
};

// The parts of a streamed answer from a list.
inline std::function<std::optional<WebPart>()> webParts(QList<WebPart> list) {
    return [list = std::move(list), next = qsizetype(0)]() mutable -> std::optional<WebPart> {
        if (next >= list.size()) return std::nullopt;
        return list[next++];
    };
}

// A streamed answer of the given parts.
inline WebAnswer webStream(QList<WebPart> parts, WebEnd end, QByteArray type = "text/event-stream",
                           int status = 200) {
    WebAnswer answer;
    answer.status = status;
    answer.parts = webParts(std::move(parts));
    answer.end = end;
    answer.contentType = std::move(type);
    return answer;
}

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
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket, buffer = QByteArray()]() mutable {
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

                                 WebAnswer answer = m_handler ? m_handler(request) : WebAnswer{404, {}};
                                 if (answer.silent) continue;
                                 if (answer.hangUp) {
                                     socket->disconnectFromHost();
                                     return;
                                 }
                                 if (answer.parts) {
                                     // The rest of this connection belongs to the stream.
                                     QObject::disconnect(socket, &QTcpSocket::readyRead, socket, nullptr);
                                     stream(socket, std::move(answer));
                                     return;
                                 }
                                 QByteArray head =
                                     "HTTP/1.1 " + QByteArray::number(answer.status) +
                                     " Answer\r\nContent-Type: " + answer.contentType +
                                     "\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                                 for (const auto& [name, value] : answer.headers)
                                     head += name + ": " + value + "\r\n";
                                 socket->write(head + "\r\n" + answer.body);
                             }
                         });
    }

    // Writes the head, then one part at a time: the next once fewer than 64 KiB wait in the socket
    // (after its pause), so the reader's pace sets the fake's.
    static void stream(QTcpSocket* socket, WebAnswer answer) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) +
                          " Answer\r\nContent-Type: " + answer.contentType +
                          "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
        for (const auto& [name, value] : answer.headers)
            head += name + ": " + value + "\r\n";
        socket->write(head + "\r\n");
        struct Feed {
            std::function<std::optional<WebPart>()> parts;
            WebEnd end = WebEnd::close;
            std::optional<WebPart> waiting;
            bool pausing = false;
            bool done = false;
        };
        auto feed = std::make_shared<Feed>();
        feed->parts = std::move(answer.parts);
        feed->end = answer.end;
        auto pump = std::make_shared<std::function<void()>>();
        *pump = [socket, feed, weakPump = std::weak_ptr<std::function<void()>>(pump)] {
            while (!feed->done && !feed->pausing && socket->bytesToWrite() < (qint64(64) << 10)) {
                if (!feed->waiting) feed->waiting = feed->parts();
                if (!feed->waiting) {
                    feed->done = true;
                    if (feed->end == WebEnd::close) {
                        socket->write("0\r\n\r\n");
                        socket->disconnectFromHost();
                    }
                    // Without the last chunk the client sees a body cut short.
                    if (feed->end == WebEnd::cut) socket->disconnectFromHost();
                    return;
                }
                if (feed->waiting->pause.count() > 0) {
                    feed->pausing = true;
                    const auto pause = feed->waiting->pause;
                    feed->waiting->pause = {};
                    QTimer::singleShot(pause, socket, [feed, weakPump] {
                        feed->pausing = false;
                        if (const auto again = weakPump.lock()) (*again)();
                    });
                    return;
                }
                const QByteArray& bytes = feed->waiting->bytes;
                if (!bytes.isEmpty())
                    socket->write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
                feed->waiting.reset();
            }
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [pump] { (*pump)(); });
        (*pump)();
    }

    QTcpServer m_server;
    Handler m_handler;
    QList<WebRequest> m_requests;
    QList<QPointer<QTcpSocket>> m_sockets;
};
