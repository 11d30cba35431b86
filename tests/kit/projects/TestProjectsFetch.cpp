/*
 * Checks LMProjectsScan::fetchQueue against real local sockets. A good fetch takes two requests:
 * the page at "/", which carries a token in a meta tag, then the queue with that token in a
 * header. The tests count the requests to see how far a fetch got, and expect an empty optional
 * for each kind of failure. The fake server runs on its own thread because the fetch may block the
 * calling one, and the last test runs this same program again as a listener under another account.
 */
#include "kit/projects/Projects.h"

#include "tests/SelfRun.h"
#include "tests/WebFake.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

const QByteArray kPage = "<html><head><meta name=\"tok\" content=\"00ff3a\"></head></html>";
// Two items, which is the count the successful rows of the table expect.
const QByteArray kQueue =
    R"({"items": [{"id": "1", "title": "Колода", "dir": "/p/solitaire", "status": "working"},
                                        {"id": "2", "title": "Меню", "dir": "/p/chess", "status": "queued"}],
                              "counts": {}, "paused": false})";

// The fake gateway on a thread of its own, so a call that blocks the main thread still gets answers.
class GatewayFake {
public:
    // The thread must be running before the first onThread call, which waits for that thread's
    // event loop. WebFake is created inside the call so that it belongs to the server's thread.
    GatewayFake() {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        onThread([this] { m_fake = std::make_unique<WebFake>(); });
    }
    ~GatewayFake() {
        // The fake is destroyed on the thread it lives on, and before quit: once the event loop
        // has ended, a blocking call would wait forever.
        onThread([this] { m_fake.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    int port() {
        int port = 0;
        onThread([&] { port = m_fake->url().port(); });
        return port;
    }
    void setHandler(WebFake::Handler handler) {
        onThread([&] { m_fake->setHandler(std::move(handler)); });
    }
    QList<WebRequest> requests() {
        QList<WebRequest> list;
        onThread([&] { list = m_fake->requests(); });
        return list;
    }

private:
    // Runs the work on the server's thread and returns when it is done, so callers may capture
    // locals by reference. Calling it from the server's thread itself would deadlock.
    void onThread(const std::function<void()>& work) {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_context;
    std::unique_ptr<WebFake> m_fake;
};

// The gateway as it answers: the page with its token, the queue only with that token.
WebAnswer gateway(const WebRequest& request, const QByteArray& queue) {
    if (request.path() == "/") return {200, kPage};
    // Compares the full target with its query, where the page check looks at the path alone. A
    // missing or wrong token falls through to the 401.
    if (request.target == "/api/queue?action=status" && request.header("x-token") == "00ff3a")
        return {200, queue};
    return {401, "{}"};
}

// Runs the fetch on the calling thread or on a fresh one. Waiting for the worker before reading
// the result is what makes the shared local variable usable without a lock.
std::optional<QList<LMQueueItem>> fetchFrom(bool worker, int port, double timeout) {
    if (!worker) return LMProjectsScan::fetchQueue(port, timeout);
    std::optional<QList<LMQueueItem>> result;
    std::unique_ptr<QThread> thread(
        QThread::create([&] { result = LMProjectsScan::fetchQueue(port, timeout); }));
    thread->start();
    thread->wait();
    return result;
}

} // namespace

class TestProjectsFetch : public QObject {
    Q_OBJECT

private slots:
    void answers_data() {
        QTest::addColumn<bool>("worker");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<int>("queueStatus");
        QTest::addColumn<QByteArray>("queue");
        // -1 stands for an empty optional, which keeps a failed fetch apart from a queue with no
        // items.
        QTest::addColumn<int>("items");
        QTest::addColumn<int>("requests");
        for (const bool worker : {false, true}) {
            const QByteArray from = worker ? " from a worker" : " from the main thread";
            QTest::newRow("queue" + from) << worker << kPage << 200 << kQueue << 2 << 2;
            // Without a token the fetch stops after the page, hence one request. The rows that
            // fail on the queue's answer count two.
            QTest::newRow("page without token" + from)
                << worker << QByteArray("<html>") << 200 << kQueue << -1 << 1;
            QTest::newRow("a 401" + from) << worker << kPage << 401 << kQueue << -1 << 2;
            QTest::newRow("another shape" + from)
                << worker << kPage << 200 << QByteArray(R"({"items": {}})") << -1 << 2;
        }
        // The token is there, but behind 200000 spaces: the fetch does not look that far into the
        // page and gives up without asking for the queue.
        QTest::newRow("token past the page's start")
            << false << QByteArray(200000, ' ') + kPage << 200 << kQueue << -1 << 1;
    }
    void answers() {
        QFETCH(QByteArray, page);
        QFETCH(int, queueStatus);
        QFETCH(QByteArray, queue);
        GatewayFake fake;
        fake.setHandler([=](const WebRequest& request) {
            if (request.path() == "/") return WebAnswer{200, page};
            WebAnswer answer = gateway(request, queue);
            // Only an accepted request gets the row's status, so a request with a wrong token
            // keeps its 401 and cannot pass as a success.
            if (answer.status == 200) answer.status = queueStatus;
            return answer;
        });
        QFETCH(bool, worker);
        const std::optional<QList<LMQueueItem>> items = fetchFrom(worker, fake.port(), 5);
        QTEST(items ? int(items->size()) : -1, "items");
        const QList<WebRequest> requests = fake.requests();
        QTEST(int(requests.size()), "requests");
        if (items) {
            QCOMPARE(items->at(0).title, QStringLiteral("Колода"));
            QCOMPARE(requests[1].header("x-token"), QByteArray("00ff3a"));
            QCOMPARE(requests[1].target, QByteArray("/api/queue?action=status"));
        }
    }

    // A server that never answers holds each request for the time-out and a second more.
    void silentServer() {
        GatewayFake fake;
        fake.setHandler([](const WebRequest&) { return WebAnswer{200, {}, true}; });
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!LMProjectsScan::fetchQueue(fake.port(), 0.2));
        // Generous: only a request that is never given up would pass this bound.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        // The fetch gives up on the page: it neither tries again nor goes on to the queue.
        QCOMPARE(fake.requests().size(), 1);
    }

    void nobodyListens() {
        // Listening briefly gets a port number from the system; after the close, a connection to
        // it should be refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const int port = closed.serverPort();
        closed.close();
        QVERIFY(!LMProjectsScan::fetchQueue(port, 1));
    }

    // A listener of another account on the port is never sent the request.
    void otherAccount() {
        if (childRole() == u"listener") {
            // The other account's side: the first connection it takes tells what came.
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            std::printf("port %d\n", server.serverPort());
            // Output to a pipe is buffered, so without the flush the parent would wait for the
            // port while the child waits for a connection.
            std::fflush(stdout);
            QVERIFY(server.waitForNewConnection(60000));
            QTcpSocket* socket = server.nextPendingConnection();
            socket->waitForReadyRead(10000);
            // Anything that does not start with the sentinel's bytes counts as a request, even a
            // connection that sent nothing.
            std::printf("took %s\n", socket->readAll().startsWith("END") ? "sentinel" : "request");
            std::fflush(stdout);
            return;
        }
        // Stands after the listener's branch because the child no longer runs as root and would
        // otherwise skip its own part.
        if (::geteuid() != 0) QSKIP("needs root to run a listener as another account");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ARKEL_TEST_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("ARKEL_TEST_CHILD_ROLE"), QStringLiteral("listener"));
        QProcess listener;
        listener.setProcessEnvironment(env);
        listener.setWorkingDirectory(QStringLiteral("/"));
        listener.start(QStringLiteral("setpriv"),
                       childCommand({QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--clear-groups"), QStringLiteral("--")})
                           << QStringLiteral("-silent"));
        QVERIFY(listener.waitForStarted());
        QByteArray said;
        const auto line = [&](const QByteArray& prefix) {
            // Reading drains the process's buffer, so the output is collected in one place and
            // searched from the start each time. The prefix picks our lines out from those QTest
            // prints.
            said += listener.readAllStandardOutput();
            for (const QByteArray& l : said.split('\n'))
                if (l.startsWith(prefix)) return l.mid(prefix.size()).trimmed();
            return QByteArray();
        };
        // Also ends when the child exits, so a failed start is reported at once with its output
        // rather than after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!line("port ").isEmpty() || listener.state() == QProcess::NotRunning, 30000);
        const int port = line("port ").toInt();
        QVERIFY2(port > 0, (said + listener.readAllStandardError()).constData());
        // An empty result alone proves little, since a request that was sent and then timed out
        // looks the same. The sentinel below settles whether a connection was made.
        QVERIFY(!LMProjectsScan::fetchQueue(port, 1));
        // Sent after the call ended: it is the first connection the listener takes unless the call made one.
        QTcpSocket sentinel;
        sentinel.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(sentinel.waitForConnected(10000));
        sentinel.write("END");
        QVERIFY(sentinel.waitForBytesWritten(10000));
        QVERIFY(listener.waitForFinished(60000));
        QCOMPARE(line("took "), QByteArray("sentinel"));
    }
};

QTEST_GUILESS_MAIN(TestProjectsFetch)
#include "TestProjectsFetch.moc"
