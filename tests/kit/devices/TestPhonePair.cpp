// The pairing window's texts, its status line, countdown and new-phone rule, its QR code, and the model
// that polls a stand-in host on a clock moved by hand.
#include "kit/devices/PhonePair.h"
#include "platform/Clock.h"
#include "tests/QrReader.h"

#include <QCoro/QCoroTimer>

#include <QTest>

// Checks the pure parts of the pairing, from texts to QR code, by tables, and then runs
// LMPairModel against a Host with a prepared line of answers. A model test starts the model, moves
// the shared fake clock by poll intervals and waits for the load count to rise before it looks at
// the state. The load count also proves the opposite, that a stopped or connected model no longer
// asks. The clock must be installed before a model is made, and it keeps its time from one test to
// the next. The metatype declaration lets optional data travel through the status table.
Q_DECLARE_METATYPE(std::optional<LMPairData>)

namespace {

// The clock's first moment and the base for the times in the data. It stays put while the clock
// moves on, so answers built from it remain equal in every test.
const QDateTime start = QDateTime::fromSecsSinceEpoch(1'790'000'000, Qt::UTC);

// An open host with an address, no wrong tries and no block, the state whose status line is
// "waiting". The rows below spoil one or two fields of it.
LMPairData ready(QList<LMPairPhone> phones = {}) {
    return {true,
            QStringLiteral("192.168.1.20"),
            "lumora://pair?c=123",
            "123-456",
            start.addSecs(300),
            std::move(phones),
            0,
            std::nullopt,
            {},
            {}};
}

// The name is made from the id, so the test can tell from "Phone y" which phone was announced.
LMPairPhone phone(const QString& id) {
    return {id, "Phone " + id, "iOS"};
}

// A host whose answers the test lines up; each load takes the next one, the last one repeats.
struct Host {
    QList<std::optional<LMPairData>> answers;
    int loads = 0;
    int allows = 0;
    int codes = 0;
    // An allow that waits until the test lets it go.
    bool holdAllow = false;
    // Set by the test through the pointer while a waiting allow looks at it.
    std::shared_ptr<bool> released = std::make_shared<bool>(false);

    LMPairModel::Load load() {
        return [this]() -> QCoro::Task<std::optional<LMPairData>> {
            // The index stops at the last answer: with three answers, loads 0, 1 and 2 take their
            // own and load 3 takes the third again. The empty list is handled first, since its
            // last index would be -1.
            const std::optional<LMPairData> answer =
                answers.isEmpty() ? std::nullopt : answers[std::min<qsizetype>(loads, answers.size() - 1)];
            // Raised after the answer is picked, because the old count is the index.
            ++loads;
            co_return answer;
        };
    }
    // Counts at the start, so a held call is visible before it ends. The wait uses real 5 ms
    // sleeps, not the fake clock, so a test has to let events run after it sets released.
    LMPairModel::Action allow() {
        return [this]() -> QCoro::Task<void> {
            ++allows;
            while (holdAllow && !*released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        };
    }
    // Finishes at once, so taps on it do not overlap the way a held allow does.
    LMPairModel::Action newCode() {
        return [this]() -> QCoro::Task<void> {
            ++codes;
            co_return;
        };
    }
};

} // namespace

// The tests share one clock that just moves forward. They therefore check spans of time after
// their own start(), not absolute times.
class TestPhonePair : public QObject {
    Q_OBJECT

    FakeClock m_clock{start};

private slots:
    // Makes the code under test read this clock, whose time changes when a test advances it.
    void initTestCase() { Clock::setShared(&m_clock); }
    // Takes the pointer back before m_clock is destroyed together with the test object.
    void cleanupTestCase() { Clock::setShared(nullptr); }

    void languages_data();
    void languages();
    void clock_data();
    void clock();
    void status_data();
    void status();
    void fresh_data();
    void fresh();
    void qrReadsBack_data();
    void qrReadsBack();
    void connectsTheNewPhoneOnce();
    void equalStatesPublishOnce();
    void buttons();
    void slowAfterAMinute();
};

// Language codes match by exact lower case. "EN", an empty code and the unsupported "de" all fall
// back to Russian.
void TestPhonePair::languages_data() {
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("blocked5");
    // In Russian and English through the Linux words; other languages keep theirs.
    QTest::addColumn<QString>("noNet");

    const QString ruNoNet = QStringLiteral("Компьютер не в сети: подключи Wi-Fi");
    QTest::newRow("en") << "en"
                        << "Connect phone"
                        << "Too many wrong attempts: wait 5 min"
                        << "The computer is offline: connect to Wi-Fi";
    // The words for being offline still name the Mac here, while the English and Russian ones
    // speak of a computer.
    QTest::newRow("id") << "id"
                        << "Hubungkan ponsel"
                        << "Terlalu banyak percobaan: tunggu 5 menit"
                        << "Mac tidak terhubung: sambungkan Wi-Fi";
    QTest::newRow("EN") << "EN"
                        << "Подключить телефон"
                        << "Много неверных попыток: подожди 5 мин" << ruNoNet;
    QTest::newRow("empty") << ""
                           << "Подключить телефон"
                           << "Много неверных попыток: подожди 5 мин" << ruNoNet;
    QTest::newRow("de") << "de"
                        << "Подключить телефон"
                        << "Много неверных попыток: подожди 5 мин" << ruNoNet;
}

void TestPhonePair::languages() {
    QFETCH(QString, lang);
    QFETCH(QString, title);
    QFETCH(QString, blocked5);
    QFETCH(QString, noNet);
    const LMPairText text = LMPairText::of(lang);
    QCOMPARE(text.title, title);
    // The minutes are put into the sentence, so a language may place the number where its grammar
    // wants it.
    QCOMPARE(text.blocked(5), blocked5);
    QCOMPARE(text.noNet, noNet);
    // The text shown before any data ends in the single ellipsis character, not in three dots.
    QVERIFY(text.core.endsWith(QChar(0x2026)));
}

// There is no hours part: 3600 s is 60 full minutes and reads "60:00". Seconds are padded to two
// digits, minutes are not, and a time already past reads as zero.
void TestPhonePair::clock_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    for (const auto& [s, t] : std::initializer_list<std::pair<qint64, const char*>>{{-3, "0:00"},
                                                                                    {0, "0:00"},
                                                                                    {59, "0:59"},
                                                                                    {61, "1:01"},
                                                                                    {299, "4:59"},
                                                                                    {600, "10:00"},
                                                                                    {3600, "60:00"}})
        QTest::newRow(t) << s << QString(t);
}

void TestPhonePair::clock() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(LMPair::clock(seconds), text);
}

// The rows fix the order of the checks: no data, closed, blocked, no address, wrong tries,
// waiting. Where two reasons hold at once, the row shows which one is named.
void TestPhonePair::status_data() {
    QTest::addColumn<std::optional<LMPairData>>("data");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("good");

    const LMPairText ru = LMPairText::of("ru");
    // Changes a fresh copy of the ready state, so a row shows just what differs and cannot affect
    // another row.
    const auto with = [](auto change) {
        LMPairData d = ready();
        change(d);
        return std::optional<LMPairData>(d);
    };
    QTest::newRow("no data") << std::optional<LMPairData>() << ru.core << false;
    // The block has 600 s to run, yet a closed entry is what the user has to act on first.
    QTest::newRow("closed beats a block") << with([](LMPairData& d) {
        d.on = false;
        d.blockedUntil = start.addSecs(600);
    }) << ru.closed << false;
    // Half a minute is told as 1 minute, never as 0.
    QTest::newRow("block beats no address") << with([](LMPairData& d) {
        d.addr.reset();
        d.blockedUntil = start.addSecs(30);
    }) << ru.blocked(1) << false;
    QTest::newRow("60 s block") << with([](LMPairData& d) { d.blockedUntil = start.addSecs(60); })
                                << ru.blocked(1) << false;
    // Minutes are rounded up: 60 s is 1, and 61 s is already 2, so the user is not told to come
    // back too early.
    QTest::newRow("61 s block") << with([](LMPairData& d) { d.blockedUntil = start.addSecs(61); })
                                << ru.blocked(2) << false;
    // A block counts while its end lies after now. When both are equal it is over, and the text is
    // the normal one.
    QTest::newRow("block ending now is none")
        << with([](LMPairData& d) { d.blockedUntil = start; }) << ru.waiting << true;
    QTest::newRow("no address") << with([](LMPairData& d) { d.addr.reset(); }) << ru.noNet << false;
    // A count below zero is treated like no wrong try at all.
    QTest::newRow("tries -1") << with([](LMPairData& d) { d.tries = -1; }) << ru.waiting << true;
    QTest::newRow("tries 1") << with([](LMPairData& d) { d.tries = 1; }) << ru.wrong << false;
}

void TestPhonePair::status() {
    QFETCH(std::optional<LMPairData>, data);
    QFETCH(QString, text);
    QFETCH(bool, good);
    // The time is passed in, so the moved clock has no influence on these rows.
    QCOMPARE(LMPair::status(data, LMPairText::of("ru"), start), std::pair(text, good));
}

// Tells a missing baseline from an empty one. Missing means that no phones were seen yet, so none
// can be called new; empty means there were none, so any phone is new.
void TestPhonePair::fresh_data() {
    QTest::addColumn<std::optional<QSet<QString>>>("known");
    QTest::addColumn<QStringList>("now");
    QTest::addColumn<QString>("found");

    QTest::newRow("no baseline") << std::optional<QSet<QString>>() << QStringList{"a"} << "";
    QTest::newRow("empty baseline: the last")
        << std::optional<QSet<QString>>(QSet<QString>{}) << QStringList{"a", "b"} << "b";
    // Both "b" and "c" are new, and the later one in the list is chosen.
    QTest::newRow("known a") << std::optional<QSet<QString>>({"a"}) << QStringList{"a", "b", "c"} << "c";
    // A phone that disappeared is not a change to report.
    QTest::newRow("all known") << std::optional<QSet<QString>>({"a", "b"}) << QStringList{"a"} << "";
}

void TestPhonePair::fresh() {
    QFETCH(std::optional<QSet<QString>>, known);
    QFETCH(QStringList, now);
    QFETCH(QString, found);
    QList<LMPairPhone> phones;
    for (const QString& id : now)
        phones.append(phone(id));
    const std::optional<LMPairPhone> p = LMPair::fresh(known, phones);
    // Finding no phone is turned into an empty text, so that both outcomes fit in one column.
    QCOMPARE(p ? p->id : QString(), found);
}

void TestPhonePair::qrReadsBack_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("pairing link") << "lumora://pair?host=192.168.1.20&code=123-456&key=Zx8";
    // Text outside ASCII shows that the code carries UTF-8 bytes.
    QTest::newRow("cyrillic") << "Подключить · телефон";
}

void TestPhonePair::qrReadsBack() {
    QFETCH(QString, text);
    const std::optional<QImage> image = LMPair::qr(text);
    QVERIFY(image);
    // The size has to be a whole multiple of 12 pixels.
    QCOMPARE(image->width() % 12, 0);
    // Reads the picture back with a reader and compares the text, so the test does not depend on
    // the exact pattern drawn.
    QCOMPARE(QString::fromUtf8(readQrCode(*image)), text);
}

// Follows three answers: nothing, then "x", then "x" and "y". The empty answer sets no baseline,
// the second makes "x" known, and the third makes "y" the new phone.
void TestPhonePair::connectsTheNewPhoneOnce() {
    Host host;
    host.answers = {std::nullopt, ready({phone("x")}), ready({phone("x"), phone("y")})};
    LMPairModel model("ru", Qt::blue, host.load(), host.allow(), host.newCode());
    int connections = 0;
    model.setOnConnected([&] { ++connections; });
    model.start();
    // The first load belongs to start() itself; the clock has not moved yet.
    QTRY_COMPARE(host.loads, 1);
    QCOMPARE(model.data(), std::nullopt);
    m_clock.advance(std::chrono::milliseconds(1500));
    QTRY_COMPARE(host.loads, 2);
    // "x" was there in the first real answer, so it is not taken for a phone that just connected.
    QVERIFY(!model.connected());
    m_clock.advance(std::chrono::milliseconds(1500));
    QTRY_VERIFY(model.connected());
    QCOMPARE(*model.connected(), QString("Phone y"));
    QCOMPARE(connections, 1);
    // A connection ends the polling, which the unchanged count of 3 after another 10 s confirms
    // below.
    QVERIFY(!model.polling());
    // Later answers change nothing.
    const std::optional<LMPairData> shown = model.data();
    // "z" would be new by the baseline rule, but a connected model no longer takes answers.
    model.apply(ready({phone("z")}));
    QCOMPARE(model.data(), shown);
    QCOMPARE(connections, 1);
    m_clock.advance(std::chrono::seconds(10));
    QCOMPARE(host.loads, 3);
    // Opened again: the shown state stays until an answer, the phones already there are the baseline.
    model.start();
    // A new start forgets the connection and can report another one.
    QVERIFY(!model.connected());
    QCOMPARE(model.data(), shown);
    model.stop();
}

// An answer equal to the one shown must not emit changed, or the window would be redrawn at each
// poll for nothing.
void TestPhonePair::equalStatesPublishOnce() {
    Host host;
    host.answers = {ready()};
    LMPairModel model("en", Qt::blue, host.load(), host.allow(), host.newCode());
    int changes = 0;
    connect(&model, &LMPairModel::changed, this, [&] { ++changes; });
    model.start();
    QTRY_COMPARE(host.loads, 1);
    // Taken after the first load, since start() and the first answer may emit changes of their
    // own.
    const int afterFirst = changes;
    for (int i = 0; i < 3; ++i)
        m_clock.advance(std::chrono::milliseconds(1500));
    // One load from start() and three from the moved clock.
    QTRY_COMPARE(host.loads, 4);
    QCOMPARE(changes, afterFirst);
    model.apply(std::nullopt); // an absent answer never clears what is shown
    QCOMPARE(model.data(), std::optional<LMPairData>(ready()));
    model.stop();
    m_clock.advance(std::chrono::seconds(10));
    // After stop() ten more seconds bring no load.
    QCOMPARE(host.loads, 4);
}

// The model is not started here, so the loads counted below come from the buttons and not from
// polling.
void TestPhonePair::buttons() {
    Host host;
    host.answers = {ready()};
    host.holdAllow = true;
    LMPairModel model("ru", Qt::blue, host.load(), host.allow(), host.newCode());
    model.tapAllow();
    model.tapAllow();
    QVERIFY(model.allowing());
    // The second tap came while the first allow was still held, so it was dropped.
    QCOMPARE(host.allows, 1);
    *host.released = true;
    QTRY_VERIFY(!model.allowing());
    // A finished allow loads once, which brings the new state without waiting for a poll.
    QTRY_COMPARE(host.loads, 1);
    model.tapNew();
    model.tapNew();
    // Unlike allow, both taps go through. Each is followed by a load of its own, which raises the
    // count from 1 to 3.
    QCOMPARE(host.codes, 2);
    QTRY_COMPARE(host.loads, 3);
}

// At exactly 60 s the pairing is not slow yet; at 61.5 s, one poll interval later, it is.
void TestPhonePair::slowAfterAMinute() {
    Host host;
    host.answers = {ready()};
    LMPairModel model("ru", Qt::blue, host.load(), host.allow(), host.newCode());
    model.start();
    m_clock.advance(std::chrono::seconds(60));
    QVERIFY(!model.slow());
    m_clock.advance(std::chrono::milliseconds(1500));
    QTRY_VERIFY(model.slow());
    // Starting again begins a new minute, so a reopened window does not show advice at once.
    model.start();
    QVERIFY(!model.slow());
    model.stop();
}

// The model and the QR image work without a window, so no display is needed.
QTEST_GUILESS_MAIN(TestPhonePair)
#include "TestPhonePair.moc"
