// The local AI gateway as another program on a loopback port, for the tests and the benchmark that
// need it outside their own process (another account, or a main thread of its own). Prints
// "port N" once it listens and "request TARGET" for every request it gets.
//
//   GatewayFake status | flood | silent | cut | bench MB
//
// Every mode serves the page and an empty status; the stream is refused (status), sends 8 MB of
// events in small writes then closes (flood), holds still after its head (silent), sends one event
// and part of another then breaks off (cut), or sends MB megabytes of 1 KiB events in 64 KiB writes
// (bench).
#include "tests/kit/gateway/FakeGateway.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// One event of exactly `size` bytes, blank line included, that reads as a whole status.
QByteArray event(qsizetype size) {
    const QByteArray head = R"(data: {"items":[{"id":"t","status":"working","note":")";
    const QByteArray tail = "\"}]}\n\n";
    return head + QByteArray(size - head.size() - tail.size(), 'n') + tail;
}

// `total` bytes of `eventSize`-byte events, `write` bytes to a part.
std::function<std::optional<WebPart>()> events(qint64 total, qsizetype eventSize, qsizetype write) {
    QByteArray block;
    while (block.size() < write)
        block += event(eventSize);
    block.truncate(write - write % eventSize);
    return [block, left = total]() mutable -> std::optional<WebPart> {
        if (left <= 0) return std::nullopt;
        left -= block.size();
        return WebPart{block};
    };
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    FakeGateway gateway;
    gateway.on("/api/queue?action=status", 200, R"({"items":[]})");
    gateway.on("/api/pending?all=1", 200, "[]");
    gateway.on("/api/stream?topic=queue", [mode, args](const WebRequest&) {
        if (mode == QLatin1String("flood")) {
            WebAnswer answer = webStream({}, WebEnd::close);
            answer.parts = events(qint64(8) << 20, 1024, 1024);
            return answer;
        }
        if (mode == QLatin1String("silent")) return webStream({}, WebEnd::hold);
        if (mode == QLatin1String("cut"))
            return webStream({{event(1024) + event(1024).left(300)}}, WebEnd::cut);
        if (mode == QLatin1String("bench")) {
            WebAnswer answer = webStream({}, WebEnd::close);
            answer.parts = events(args.value(1).toLongLong() << 20, 1024, 64 * 1024);
            return answer;
        }
        return WebAnswer{404, "{}"};
    });
    std::printf("port %d\n", gateway.port());
    std::fflush(stdout);
    gateway.onRequest = [](const WebRequest& request) {
        std::printf("request %s\n", request.target.constData());
        std::fflush(stdout);
    };
    return app.exec();
}
