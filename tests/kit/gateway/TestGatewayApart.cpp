#include "kit/gateway/Decisions.h"
#include "kit/gateway/QueueLive.h"
#include "tests/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

// The gateway as another program: another account's gets nothing, and the main thread stays
// responsive whatever its stream does.
namespace {

class GatewayProgram {
public:
    GatewayProgram(const QString& mode, bool asNobody) {
        QStringList command{QStringLiteral(GATEWAY_FAKE), mode};
        if (asNobody)
            command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid"),
                                  QStringLiteral("65534"),   QStringLiteral("--regid"),
                                  QStringLiteral("65534"),   QStringLiteral("--clear-groups"),
                                  QStringLiteral("--")} +
                      command;
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        m_process.start(command.first(), command.mid(1));
    }
    ~GatewayProgram() {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    // The port it listens on, once it said so.
    int port() {
        const QDeadlineTimer deadline(30'000);
        while (!m_output.contains('\n') && !deadline.hasExpired())
            QTest::qWait(5);
        return m_output.split('\n').value(0).mid(5).toInt();
    }
    QList<QByteArray> requests() const {
        QList<QByteArray> result;
        for (const QByteArray& line : m_output.split('\n'))
            if (line.startsWith("request ")) result.append(line.mid(8));
        return result;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The longest wait between two beats of a 10 ms timer on the main thread.
class Heartbeat {
public:
    Heartbeat() {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer,
                         [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_timer.start(10);
        m_since.start();
    }
    qint64 longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

// The longest pause of the main thread's heartbeat while a stream runs. Instrumented code runs two to
// three times slower; a stream read in one go would still block the thread for seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 longestGap = 400;
#else
constexpr qint64 longestGap = 200;
#endif

class TestGatewayApart : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    std::unique_ptr<LMQueueLive> board(int port) {
        auto b = std::make_unique<LMQueueLive>();
        b->port = port;
        b->queueFile = m_dir.filePath("works/queue.json");
        b->cacheFile = m_dir.filePath("cache/queue-status.json");
        return b;
    }

private slots:
    // The board and the fake are gone by now; their last requests end.
    void cleanup() { QVERIFY(waitForWebRequests()); }

    // Another account listening on the port gets no request at all, not even the page read.
    void anotherAccountsGateway_data() {
        QTest::addColumn<bool>("asNobody");
        QTest::newRow("this account's") << false;
        QTest::newRow("another account's") << true;
    }
    void anotherAccountsGateway() {
        QFETCH(bool, asNobody);
        if (asNobody && ::geteuid() != 0) QSKIP("needs root to run the gateway as another account");
        if (asNobody)
            QVERIFY2(QProcess::execute("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                   "test", "-x", QStringLiteral(GATEWAY_FAKE)}) == 0,
                     "the unprivileged account cannot run the fake gateway where it was built");
        GatewayProgram gateway("status", asNobody);
        const int port = gateway.port();
        auto b = board(port);
        b->start();
        LMDecisions::setPort(port);
        LMDecisions::clearToken();
        std::optional<LMGatewayResult> result;
        LMDecisions::call("/api/pending?all=1", std::nullopt, true,
                          [&result](const LMGatewayResult& r) { result = r; });
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value() && (b->up() || !b->error().isEmpty()), 30'000);
        if (!asNobody) {
            QTRY_VERIFY_WITH_TIMEOUT(b->up(), 30'000);
            QVERIFY(std::holds_alternative<QJsonValue>(*result));
            QVERIFY(gateway.requests().contains("/"));
            return;
        }
        QCOMPARE(b->error(), QStringLiteral("Tessalab не запущен (127.0.0.1:%1)").arg(port));
        QCOMPARE(std::get<LMBusyFailure>(*result).description, QStringLiteral("Tessalab не запущен"));
        QTest::qWait(300);
        QCOMPARE(gateway.requests(), QList<QByteArray>());
    }

    // Whatever the stream does, the main thread keeps beating.
    void mainThreadStaysResponsive_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("8 MB in small writes") << "flood";
        QTest::newRow("silent") << "silent";
        QTest::newRow("cut mid-event") << "cut";
    }
    void mainThreadStaysResponsive() {
        QFETCH(QString, mode);
        GatewayProgram gateway(mode, false);
        auto b = board(gateway.port());
        bool streamed = false;
        connect(b.get(), &LMQueueLive::changed, this,
                [&] { streamed = streamed || b->feed() == QStringLiteral("поток"); });
        Heartbeat heartbeat;
        b->start();
        QTRY_VERIFY_WITH_TIMEOUT(gateway.requests().contains("/api/stream?topic=queue"), 30'000);
        if (mode == QLatin1String("silent")) {
            QTRY_COMPARE_WITH_TIMEOUT(b->feed(), QStringLiteral("поток"), 30'000);
            QTest::qWait(1000);
        } else {
            // Opened well, then ended: the board leaves stream mode.
            QTRY_VERIFY_WITH_TIMEOUT(streamed && b->feed() != QStringLiteral("поток"), 120'000);
        }
        QVERIFY2(heartbeat.longest() < longestGap, qPrintable(QString::number(heartbeat.longest())));
    }
};

QTEST_GUILESS_MAIN(TestGatewayApart)
#include "TestGatewayApart.moc"
