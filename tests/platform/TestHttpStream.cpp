/*
 * Checks what Http::stream reports through its head, chunk and end calls, and the request options
 * it shares with Http::send. A WebFake serves the answers, recording() writes every call into a
 * shared Record, and the test waits for the end count to rise before it looks at the rest. The
 * handle returned by Http::stream has to be kept until then, since destroying it silences the
 * stream. Later tests cover requests restricted to this account's own listeners and bodies cut at
 * a size limit.
 */
#include "platform/Http.h"
#include "platform/Loopback.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Everything one stream reported, in order.
struct Record {
    // Heads and ends are counted rather than flagged, so that a call made twice shows up as 2.
    int heads = 0;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    int chunks = 0;
    int ends = 0;
    // Empty after a clean end, but also before any end; it means something only once `ends` is 1.
    std::optional<QString> error;
};

// The default of 60 s exceeds the 30 s the tests wait, so the total time-out plays no part unless
// a test passes a shorter one.
Http::Request requestTo(const QUrl& url, std::chrono::milliseconds total = 60s) {
    Http::Request request;
    request.url = url;
    request.timeout = total;
    return request;
}

// Calls that fill `record`; `verdict` answers the head.
Http::StreamCalls recording(const std::shared_ptr<Record>& record, bool verdict = true) {
    Http::StreamCalls calls;
    // The calls hold the record by shared pointer, so it stays valid whether the stream or the
    // test lets go first.
    calls.head = [record, verdict](int status, const Http::Headers& headers) {
        ++record->heads;
        record->status = status;
        for (const auto& [name, value] : headers)
            if (name.compare("content-type", Qt::CaseInsensitive) == 0) record->contentType = value;
        return verdict;
    };
    // How the network splits the bytes is not fixed. Tests therefore compare the joined body and
    // use the count only to tell none or one from more.
    calls.chunk = [record](const QByteArray& chunk) {
        ++record->chunks;
        record->body += chunk;
    };
    calls.end = [record](const std::optional<QString>& error) {
        ++record->ends;
        record->error = error;
    };
    return calls;
}

} // namespace

class TestHttpStream : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and data row, also after a failed check, so the
    // root set by ownLoopback() cannot leak into the next one.
    void cleanup() { Loopback::setProcRoot({}); }

    void piecesInOrderThenOneEnd() {
        WebFake fake;
        // The second event is split before its final newline: the stream hands over bytes as they
        // come and does not wait for whole events.
        fake.setHandler([](const WebRequest&) {
            return webStream({{"data: a\n\n"}, {"data: b\n", 20ms}, {"\n"}}, WebEnd::close);
        });
        const auto record = std::make_shared<Record>();
        const auto stream = Http::stream(requestTo(fake.url().resolved(QUrl("/s"))), 10s, recording(record));
        QCOMPARE(record->heads, 0); // nothing before the call returns
        QTRY_COMPARE_WITH_TIMEOUT(record->ends, 1, 30'000);
        QCOMPARE(record->heads, 1);
        QCOMPARE(record->status, 200);
        QCOMPARE(record->contentType, QByteArray("text/event-stream"));
        QCOMPARE(record->body, QByteArray("data: a\n\ndata: b\n\n"));
        QCOMPARE(record->error, std::nullopt);
        QCOMPARE(fake.requests().size(), 1);
    }

    // `how` picks the fake's behaviour, the time-outs and the caller's verdict together;
    // `headSeen` tells whether the head call is expected before the error.
    void endsThatAreErrors_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("headSeen");
        QTest::newRow("cut mid-event") << 0 << true;
        QTest::newRow("silent after the head, idle time-out") << 1 << true;
        QTest::newRow("a trickle past the total time-out") << 2 << true;
        QTest::newRow("head refused by the caller") << 3 << true;
        QTest::newRow("nobody listens") << 4 << false;
    }
    void endsThatAreErrors() {
        QFETCH(int, how);
        QFETCH(bool, headSeen);
        WebFake fake;
        fake.setHandler([how](const WebRequest&) {
            if (how == 0) return webStream({{"data: whole\n\n"}, {"data: ha"}}, WebEnd::cut);
            if (how == 1) return webStream({{"data: x\n\n"}}, WebEnd::hold);
            if (how == 2) {
                WebAnswer trickle = webStream({}, WebEnd::hold);
                // The function returns another part on each call, so this body never runs out.
                // With 20 ms per part, far below the idle limit of 10 s, the total time-out of 600
                // ms has to end it.
                trickle.parts = [] { return std::optional<WebPart>(WebPart{": tick\n", 20ms}); };
                return trickle;
            }
            // Used by case 3. Case 4 also gets this handler but sends its request to another port.
            return webStream({{"{}"}}, WebEnd::hold, "application/json");
        });
        QUrl url = fake.url();
        // Listening for a moment yields a port that was free. The server is destroyed at the end
        // of the block, so the connection is then refused.
        if (how == 4) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url.setPort(closed.serverPort());
        }
        const auto record = std::make_shared<Record>();
        Http::Request request = requestTo(url, how == 2 ? 600ms : 60s);
        // Each time-out case shortens one limit and leaves the other long: case 1 has 300 ms idle
        // against 60 s in total, case 2 has 600 ms in total against 10 s idle.
        const auto stream = Http::stream(request, how == 1 ? 300ms : 10s, recording(record, how != 3));
        QTRY_COMPARE_WITH_TIMEOUT(record->ends, 1, 30'000);
        QVERIFY(record->error.has_value());
        QCOMPARE(record->heads, headSeen ? 1 : 0);
        // The half event is delivered too; the error tells the caller that the rest is missing.
        if (how == 0) QCOMPARE(record->body, QByteArray("data: whole\n\ndata: ha"));
        // The verdict comes before the body: after a refusal no piece may be passed on.
        if (how == 3) QCOMPARE(record->chunks, 0);
        // Leaves time for a second end call, which the wait above would not notice as it stops at
        // the first.
        QTest::qWait(50);
        QCOMPARE(record->ends, 1);
    }

    // After cancel() nothing is reported, not even when the server closes the stream at that moment.
    void cancelReportsNothing_data() {
        QTest::addColumn<bool>("inHead");
        QTest::newRow("from the first piece") << false;
        QTest::newRow("from the head") << true;
    }
    void cancelReportsNothing() {
        QFETCH(bool, inHead);
        WebFake fake;
        fake.setHandler([](const WebRequest&) {
            return webStream({{"data: 1\n\n"}, {"data: 2\n\n"}, {"data: 3\n\n"}}, WebEnd::close);
        });
        const auto record = std::make_shared<Record>();
        // Declared before the calls, which capture it by reference. It is filled when Http::stream
        // returns, and that is early enough because no call is made before then.
        std::unique_ptr<Http::Stream> stream;
        Http::StreamCalls calls = recording(record);
        if (inHead)
            calls.head = [&stream, record](int, const Http::Headers&) {
                ++record->heads;
                stream->cancel();
                return true;
            };
        else
            calls.chunk = [&stream, record](const QByteArray&) {
                ++record->chunks;
                // Destroys the stream from inside its own call. This comes last so that the lambda
                // touches none of its captures once their owner may be gone.
                stream.reset();
            };
        stream = Http::stream(requestTo(fake.url()), 10s, std::move(calls));
        QTRY_VERIFY_WITH_TIMEOUT(record->heads + record->chunks > 0, 30'000);
        // The fake has written all and closed by now; let every event of that run.
        QVERIFY(waitForWebRequests(30'000));
        QTest::qWait(100);
        QCOMPARE(record->ends, 0);
        // Three pieces are sent, yet the count must stop at the one that destroyed the stream.
        QCOMPARE(record->chunks, inHead ? 0 : 1);
    }

    // The end call may delete the stream that is making it. Head and chunk stay unset here, so the
    // stream must also cope with missing calls.
    void destroyedFromItsEnd() {
        WebFake fake;
        fake.setHandler([](const WebRequest&) { return webStream({{"x"}}, WebEnd::close); });
        int ends = 0;
        std::unique_ptr<Http::Stream> stream;
        Http::StreamCalls calls;
        calls.end = [&](const std::optional<QString>&) {
            ++ends;
            stream.reset();
        };
        stream = Http::stream(requestTo(fake.url()), 10s, std::move(calls));
        QTRY_COMPARE_WITH_TIMEOUT(ends, 1, 30'000);
        QVERIFY(!stream);
    }

    // A request for this account's own server goes out only when every listener is its own.
    void ownLoopback_data() {
        // An empty root stands for the default that cleanup() restores. With a root that does not
        // exist, the listener's owner cannot be found, and the request must fail rather than go
        // out.
        QTest::addColumn<QString>("procRoot");
        QTest::addColumn<bool>("reaches");
        QTest::newRow("this process's server") << QString() << true;
        QTest::newRow("tables that show nobody") << QStringLiteral("/nonexistent") << false;
    }
    void ownLoopback() {
        QFETCH(QString, procRoot);
        QFETCH(bool, reaches);
        WebFake fake;
        fake.setHandler([](const WebRequest& request) {
            if (request.path() == "/s") return webStream({{"ok"}}, WebEnd::close);
            return WebAnswer{200, "page"};
        });
        // The setting is global to the process and applies to both requests below.
        Loopback::setProcRoot(procRoot);

        Http::Request page = requestTo(fake.url());
        page.ownLoopback = true;
        const auto answer = waitFor(Http::send(page), 30'000);
        QVERIFY(answer);
        QCOMPARE(!answer->error, reaches);

        Http::Request stream = requestTo(fake.url().resolved(QUrl("/s")));
        stream.ownLoopback = true;
        const auto record = std::make_shared<Record>();
        const auto handle = Http::stream(stream, 10s, recording(record));
        QTRY_COMPARE_WITH_TIMEOUT(record->ends, 1, 30'000);
        QCOMPARE(!record->error, reaches);
        // Counts at the server: 2 for the page and the stream, or 0, which shows that the refusal
        // came before a request was sent.
        QCOMPARE(fake.requests().size(), reaches ? 2 : 0);
    }

    // The flag wants the address itself: the name "localhost" is refused even though the server
    // behind it is this process's own.
    void ownLoopbackWantsTheLoopbackAddress() {
        WebFake fake;
        fake.answer(200, "page");
        QUrl url = fake.url();
        url.setHost(QStringLiteral("localhost"));
        Http::Request request = requestTo(url);
        request.ownLoopback = true;
        const auto answer = waitFor(Http::send(request), 30'000);
        QVERIFY(answer && answer->error);
        QCOMPARE(fake.requests().size(), 0);
    }

    void keepPrefix_data() {
        QTest::addColumn<bool>("streamedPage");
        QTest::newRow("with a length") << false;
        QTest::newRow("in chunks") << true;
    }
    void keepPrefix() {
        QFETCH(bool, streamedPage);
        QByteArray page(300'000, 'p');
        // Five bytes replace five, so the page keeps its 300'000 bytes. The marker lies within the
        // kept part and reveals a prefix taken from the wrong place.
        page.replace(100, 5, "<tok>");
        WebFake fake;
        fake.setHandler([&](const WebRequest&) {
            if (!streamedPage) return WebAnswer{200, page};
            QList<WebPart> parts;
            // Makes 300 parts of 1000 bytes, so the limit of 200'000 is reached in the middle of
            // the transfer.
            for (qsizetype at = 0; at < page.size(); at += 1000)
                parts.append({page.mid(at, 1000)});
            return webStream(parts, WebEnd::close, "text/html");
        });
        Http::Request request = requestTo(fake.url());
        request.maxBody = 200'000;
        // Turns the size limit from an error into a cut: status 200, no error, and exactly the
        // first 200'000 bytes.
        request.keepPrefix = true;
        const auto kept = waitFor(Http::send(request), 30'000);
        QVERIFY(kept);
        QCOMPARE(kept->error, std::nullopt);
        QCOMPARE(kept->status, 200);
        QCOMPARE(kept->body, page.left(200'000));

        // The same request without the flag must fail, which proves that the page really exceeds
        // the limit.
        request.keepPrefix = false;
        const auto refused = waitFor(Http::send(request), 30'000);
        QVERIFY(refused && refused->error);
    }

    // A body below the limit must come back unpadded and without an error, and an error status
    // such as 401 keeps its body.
    void shortBodyKeptWhole() {
        WebFake fake;
        fake.answer(401, "no");
        Http::Request request = requestTo(fake.url());
        request.maxBody = 200'000;
        request.keepPrefix = true;
        const auto answer = waitFor(Http::send(request), 30'000);
        QVERIFY(answer && !answer->error);
        QCOMPARE(answer->status, 401);
        QCOMPARE(answer->body, QByteArray("no"));
    }
};

QTEST_GUILESS_MAIN(TestHttpStream)
#include "TestHttpStream.moc"
