// The queue's event-stream reader against curl on the same stream: the fake gateway sends 256 MB of
// 1 KiB events in 64 KiB writes, once to LMSSEReader (split into events on the main thread) and
// once to `curl -sN` into /dev/null. The figure is the ratio of the two times; the target is 1.5 at
// most; each figure is the median of three runs.
#include "bench/BenchSupport.h"
#include "kit/gateway/Gateway.h"
#include "kit/gateway/SSEReader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>

#include <cstdio>

namespace {

constexpr int kMegabytes = 256;

// The fake gateway as a program of its own, so that its writing does not share this main thread.
int startGateway(QProcess& process) {
    process.start(QStringLiteral(GATEWAY_FAKE), {QStringLiteral("bench"), QString::number(kMegabytes)});
    QByteArray line;
    while (!line.contains('\n') && process.waitForReadyRead(30'000))
        line += process.readAllStandardOutput();
    return line.split('\n').value(0).mid(5).toInt();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QProcess gateway;
    const int port = startGateway(gateway);
    if (port <= 0) {
        std::fprintf(stderr, "the fake gateway did not start\n");
        return 1;
    }
    const QString address = QStringLiteral("http://127.0.0.1:%1/api/stream?topic=queue").arg(port);

    qint64 events = 0;
    const Sides sides = alternate(
        kLongRounds,
        [&] {
            events = 0;
            QEventLoop loop;
            LMSSEReader stream;
            stream.onEvent = [&events](const QByteArray&) { ++events; };
            stream.onClose = [&loop] { loop.quit(); };
            Http::Request request =
                LMGateway::request(port, QLatin1String(LMGateway::streamPath), std::chrono::hours(1));
            request.headers = {{"x-token", "abc123"}, {"Accept", "text/event-stream"}};
            stream.start(std::move(request));
            loop.exec();
        },
        [&] {
            QProcess::execute(QStringLiteral("curl"),
                              {QStringLiteral("-sN"), QStringLiteral("-H"), QStringLiteral("x-token: abc123"),
                               QStringLiteral("-o"), QStringLiteral("/dev/null"), address});
        });
    const double reader = sides.a, curl = sides.b;
    gateway.kill();
    gateway.waitForFinished();

    const double ratio = reader / curl;
    figure(ratio <= 1.5,
           "LMSSEReader: %.2f s for %lld events of %d MB; curl -sN: %.2f s; ratio %.2f (target <= 1.5)",
           reader, static_cast<long long>(events), kMegabytes, curl, ratio);
    if (events != (qint64(kMegabytes) << 10)) return 1;
    return benchExit();
}
