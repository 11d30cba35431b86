/*
 * Tests a reader of server-sent events on three levels: data() and acceptable() as plain
 * functions, feed() with bytes handed over directly, and start() and cancel() against a fake web
 * server. What the reader reports through its three callbacks is gathered in a Seen record.
 * listen() has to install the callbacks before bytes are fed or a request is started. The network
 * tests then wait in the event loop, because the callbacks arrive from there.
 */
#include "kit/gateway/SSEReader.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// The lists keep repeated calls visible: a second verdict would be a second element in opens, not
// an overwritten flag.
struct Seen {
    QList<bool> opens;
    QList<QByteArray> events;
    int closes = 0;
};

// The callbacks hold a reference to seen, so it has to be alive whenever the reader reports
// something.
void listen(LMSSEReader& reader, Seen& seen) {
    reader.onOpen = [&seen](bool ok) { seen.opens.append(ok); };
    reader.onEvent = [&seen](const QByteArray& payload) { seen.events.append(payload); };
    reader.onClose = [&seen] { ++seen.closes; };
}

Http::Request streamRequest(const WebFake& fake) {
    Http::Request request;
    request.url = fake.url().resolved(QUrl("/api/stream?topic=queue"));
    request.headers = {{"Accept", "text/event-stream"}};
    return request;
}

} // namespace

class TestSSEReader : public QObject {
    Q_OBJECT

private slots:
    void dataOf_data() {
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("payload");
        QTest::newRow("event line and data") << "event: queue\ndata: {\"a\":1}"
                                             << "{\"a\":1}";
        // Data lines are joined with a line break, and the space after the colon is optional.
        QTest::newRow("two data lines") << "data: a\ndata:b"
                                        << "a\nb";
        // All leading spaces go, not just the single one that the event stream format strips.
        QTest::newRow("every leading space") << "data:    x"
                                             << "x";
        QTest::newRow("only a comment") << ": keep-alive"
                                        << "";
        QTest::newRow("id and retry skipped") << "id: 4\nretry: 10\ndata: z"
                                              << "z";
        // An empty data line still counts as a line, hence the line break at the start of the
        // payload.
        QTest::newRow("an empty data line") << "data:\ndata: y"
                                            << "\ny";
        QTest::newRow("carriage returns stay") << "data: a\r"
                                               << "a\r";
    }
    void dataOf() {
        QFETCH(QString, block);
        QFETCH(QString, payload);
        QCOMPARE(LMSSEReader::data(block), payload);
    }

    void verdict_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("ok");
        QTest::newRow("event stream with a character set")
            << 200 << QByteArray("text/event-stream; charset=utf-8") << true;
        QTest::newRow("JSON") << 200 << QByteArray("application/json") << false;
        // The right type does not help when the status is a refusal; both have to fit.
        QTest::newRow("refused") << 401 << QByteArray("text/event-stream") << false;
        QTest::newRow("no type") << 200 << QByteArray() << false;
        QTest::newRow("case matters") << 200 << QByteArray("Text/Event-Stream") << false;
    }
    void verdict() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(bool, ok);
        Http::Headers headers;
        // An empty type in a row stands for an answer without the header, not for a header with an
        // empty value.
        if (!type.isEmpty()) headers.append({"Content-Type", type});
        QCOMPARE(LMSSEReader::acceptable(status, headers), ok);
    }

    // However the bytes are cut into arrivals, the same events come out in order, each once.
    void arrivals_data() {
        QTest::addColumn<QList<QByteArray>>("arrivals");
        QTest::addColumn<QList<QByteArray>>("events");
        QTest::newRow("two in one") << QList<QByteArray>{"data: 1\n\ndata: 2\n\n"}
                                    << QList<QByteArray>{"1", "2"};
        // The two line breaks that end the first event come in separate arrivals, so the reader
        // has to keep the unfinished part. "data: 3" is not followed by an empty line and gives no
        // event.
        QTest::newRow("boundary in a later arrival")
            << QList<QByteArray>{"data: 1\n", "\n", "data: 2\n\nda", "ta: 3"} << QList<QByteArray>{"1", "2"};
        QTest::newRow("byte by byte")
            << QList<QByteArray>{"d", "a", "t", "a", ":", "x", "\n", "\n"} << QList<QByteArray>{"x"};
        // An event ends at two line feeds in a row. With CR LF there is a carriage return between
        // them, so both events stay in the buffer.
        QTest::newRow("CR LF line ends never end an event")
            << QList<QByteArray>{"data: 1\r\n\r\ndata: 2\r\n\r\n"} << QList<QByteArray>{};
        QTest::newRow("comments give nothing")
            << QList<QByteArray>{": hi\n\ndata: y\n\n"} << QList<QByteArray>{"y"};
        // The byte FF cannot occur in UTF-8. It becomes U+FFFD, which is EF BF BD in UTF-8, and
        // the rest of the event is kept.
        QTest::newRow("bad UTF-8 is replaced")
            << QList<QByteArray>{"data: \xff!\n\n"} << QList<QByteArray>{"\xef\xbf\xbd!"};
    }
    void arrivals() {
        QFETCH(QList<QByteArray>, arrivals);
        QFETCH(QList<QByteArray>, events);
        LMSSEReader reader;
        Seen seen;
        listen(reader, seen);
        for (const QByteArray& bytes : arrivals)
            reader.feed(bytes);
        QCOMPARE(seen.events, events);
    }

    // An event that does not end must not make the buffer grow without limit. The first feed is
    // over the cap and is dropped at once; the nine that follow must stay within it at each step.
    void capDropsAnEndlessEvent() {
        LMSSEReader reader;
        Seen seen;
        listen(reader, seen);
        reader.feed("data: " + QByteArray(9'000'000, 'x'));
        QCOMPARE(reader.buffered(), 0);
        const QByteArray mb(1'000'000, 'x');
        for (int i = 0; i < 9; ++i) {
            reader.feed(mb);
            QVERIFY(reader.buffered() <= LMSSEReader::maxBuffer);
        }
        // The leading line breaks end whatever is left of the x bytes. That block has no data line
        // and gives no event, so the reader is back in step for "after".
        reader.feed("\n\ndata: after\n\n");
        QCOMPARE(seen.events, (QList<QByteArray>{"after"}));
    }

    void liveStream() {
        WebFake fake;
        // The second event is split inside the word "data" and again between its two line breaks.
        // "cut" has no empty line after it when the connection breaks, so it must not be reported.
        fake.setHandler([](const WebRequest&) {
            return webStream({{"data: one\n\nda"}, {"ta: two\n", 20ms}, {"\ndata: cut"}}, WebEnd::cut);
        });
        LMSSEReader reader;
        Seen seen;
        listen(reader, seen);
        reader.start(streamRequest(fake));
        // Runs the event loop until the close is reported; the 30 seconds are a limit, not a
        // delay.
        QTRY_COMPARE_WITH_TIMEOUT(seen.closes, 1, 30'000);
        QCOMPARE(seen.opens, QList<bool>{true});
        QCOMPARE(seen.events, (QList<QByteArray>{"one", "two"}));
        QCOMPARE(fake.requests().value(0).header("accept"), QByteArray("text/event-stream"));
    }

    void refusedAnswer_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("401") << 401 << QByteArray("text/event-stream");
        QTest::newRow("JSON") << 200 << QByteArray("application/json");
    }
    void refusedAnswer() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        WebFake fake;
        // Qt reads a refusal's whole body before it reports the refusal.
        fake.setHandler(
            [&](const WebRequest&) { return webStream({{"data: x\n\n"}}, WebEnd::close, type, status); });
        LMSSEReader reader;
        Seen seen;
        listen(reader, seen);
        reader.start(streamRequest(fake));
        QTRY_COMPARE_WITH_TIMEOUT(seen.closes, 1, 30'000);
        QCOMPARE(seen.opens, QList<bool>{false});
        // The refused body holds a complete event, "x", which must not get through after the
        // verdict was false. The close is still reported once.
        QVERIFY(seen.events.isEmpty());
    }

    // The owner cancels at the moment the gateway closes: no end is reported, whatever comes after.
    void cancelRacingTheClose_data() {
        QTest::addColumn<bool>("fromOpen");
        QTest::newRow("cancel on the verdict") << true;
        QTest::newRow("cancel on the event before the close") << false;
    }
    void cancelRacingTheClose() {
        QFETCH(bool, fromOpen);
        WebFake fake;
        fake.setHandler([](const WebRequest&) { return webStream({{"data: last\n\n"}}, WebEnd::close); });
        LMSSEReader reader;
        Seen seen;
        listen(reader, seen);
        // Replaces one of the callbacks set by listen() with one that cancels from inside the
        // call. The onClose counter stays, so an end reported after the cancel would be seen.
        if (fromOpen)
            reader.onOpen = [&](bool ok) {
                seen.opens.append(ok);
                reader.cancel();
            };
        else
            reader.onEvent = [&](const QByteArray& payload) {
                seen.events.append(payload);
                reader.cancel();
            };
        reader.start(streamRequest(fake));
        QTRY_VERIFY_WITH_TIMEOUT(!seen.opens.isEmpty(), 30'000);
        QVERIFY(waitForWebRequests(30'000));
        // The test proves that something does not happen, so it gives a late close time to arrive
        // after the requests are over.
        QTest::qWait(100);
        QCOMPARE(seen.closes, 0);
    }
};

QTEST_GUILESS_MAIN(TestSSEReader)
#include "TestSSEReader.moc"
