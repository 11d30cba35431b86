/*
 * Checks how a busy state is put into words and how the runner races a coroutine job against a
 * deadline. The wording tests pass start and current times in directly, while the runner tests
 * move the fixture's clock by hand, so no real waiting takes place. After each clock step drain()
 * lets the woken coroutines run, and only then is the result read. The wording language is
 * process-wide and goes back to English before each test.
 */
#include "kit/components/Busy.h"
#include "tests/kit/KitFixture.h"

#include <QTest>

#include <cmath>
#include <limits>

// Qt Test keeps column values by meta type, so both types must be declared before addColumn and
// QFETCH can carry them.
Q_DECLARE_METATYPE(LMBusyProblem)
Q_DECLARE_METATYPE(std::optional<double>)

using namespace std::chrono_literals;

namespace {

// Builds a failure in the URL error domain. Its description must not appear for codes that have a
// text of their own; it shows only for an unmapped one, as in the -1100 row.
LMBusyFailure url(qint64 code, QVariantMap info = {}) {
    return {QString::fromLatin1(kLMURLErrorDomain), code, std::move(info), QStringLiteral("ignored")};
}

// Sleeps on the shared clock; with a token, wakes early when the runner gives up.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds d, const LMBusyCancel* cancel) {
    // The gate and the flag are shared because the timer and cancel callbacks hold them too, and a
    // callback may still exist after this coroutine has finished.
    auto gate = std::make_shared<LMBusy::detail::Race>();
    auto woken = std::make_shared<bool>(false);
    // Waits on the shared clock, the one the fixture moves, so the sleep ends only when a test
    // advances time far enough or the token is cancelled.
    const auto timer = Clock::shared().after(d, [gate] { gate->settle(); });
    if (cancel)
        cancel->onCancel([gate, woken] {
            *woken = true;
            // The flag is set before the gate settles, so the waiter finds it already true when it
            // resumes.
            gate->settle();
        });
    // If the gate has already settled, its signal is past and awaiting it would never resume, so
    // the wait is skipped.
    if (!gate->done) co_await qCoro(gate.get(), &LMBusy::detail::Race::settled);
    // True means the full time passed, false that cancelling cut it short.
    co_return !*woken;
}

// What a job reports back to its test. It is held by shared_ptr in both, because a job can go on
// after the runner has given its answer and the lambda that started it is gone.
struct JobLog {
    bool ended = false;
    // Set from the sleep's result in the cooperative job and from the token itself in the stubborn
    // one.
    bool sawCancel = false;
};

} // namespace

// The wording tests read now() from the fixture's clock and count from there, so they do not
// depend on the date it holds. race() is the common driver for runner tests that can be measured
// in whole seconds.
class TestBusy : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestBusy")};

    // Runs `job` against `seconds` on the fake clock, moving it in whole-second steps up to `upTo`;
    // gives the result and the second at which it came.
    std::pair<std::optional<LMBusyResult<int>>, int> race(double seconds, LMBusy::Job<int> job, int upTo) {
        // Stays empty until the runner answers, which is what the loop below watches for.
        std::optional<LMBusyResult<int>> got;
        const auto wait = [&]() -> QCoro::Task<> {
            got = co_await LMBusy::run<int>(seconds, std::move(job));
        };
        // A QCoro task starts as soon as it is called, so the runner is already under way here.
        // The coroutine writes to locals of this function by reference.
        const QCoro::Task<> running = wait();
        // Runs once before the clock moves, so a job that never waits is reported at second 0.
        drain();
        int at = 0;
        // The limit keeps a runner that never answers from hanging the test: the result stays
        // empty and the caller's QVERIFY fails.
        while (!got && at < upTo) {
            m_kit.clock().advance(1s);
            ++at;
            drain();
        }
        return {got, at};
    }

private slots:
    // The Russian checks switch the language themselves, often halfway through a test, so each
    // data row has to start again from English.
    void init() { LMBusy::setRussian(false); }

    void fmtDur_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        // Parts of a second are cut off, not rounded; rounding 59.9 would give 60 and change the
        // form to "1:00".
        QTest::newRow("59.9") << 59.9 << "59 s"
                              << "59 с";
        QTest::newRow("60") << 60.0 << "1:00"
                            << "1:00";
        QTest::newRow("65") << 65.0 << "1:05"
                            << "1:05";
        QTest::newRow("3599") << 3599.0 << "59:59"
                              << "59:59";
        QTest::newRow("3600") << 3600.0 << "1:00:00"
                              << "1:00:00";
        QTest::newRow("3605") << 3605.0 << "1:00:05"
                              << "1:00:05";
        // 3725 is 1 hour, 2 minutes and 5 seconds. Minutes are padded to two digits only once
        // there are hours, as "1:05" for 65 seconds shows.
        QTest::newRow("3725") << 3725.0 << "1:02:05"
                              << "1:02:05";
        // A negative time, such as a start later than now, counts as zero, and so does a value
        // that is not a number.
        QTest::newRow("negative") << -5.0 << "0 s"
                                  << "0 с";
        QTest::newRow("not a number") << std::nan("") << "0 s"
                                      << "0 с";
        // Infinity is capped before it becomes whole seconds: 2500000000000 hours are
        // 9,000,000,000,000,000 seconds, which a double still holds exactly.
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "2500000000000:00:00"
                                  << "2500000000000:00:00";
    }
    void fmtDur() {
        QFETCH(double, seconds);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QCOMPARE(LMBusy::fmtDur(seconds), english);
        LMBusy::setRussian(true);
        QCOMPARE(LMBusy::fmtDur(seconds), russian);
    }

    // With the ui limits each level begins exactly on its bound: 7900 ms has no level, 8000 is
    // already slow, and 60000 is already stuck.
    void level_data() {
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("level"); // empty: none
        QTest::newRow("7.9 s") << 7900 << "";
        QTest::newRow("8 s") << 8000 << "slow";
        QTest::newRow("59.9 s") << 59900 << "slow";
        QTest::newRow("60 s") << 60000 << "stuck";
    }
    void level() {
        QFETCH(int, ms);
        QFETCH(QString, level);
        const QDateTime since = m_kit.clock().now();
        const std::optional<QString> got = LMBusy::level(since, since.addMSecs(ms), LMBusy::ui);
        // No level is compared as an empty string, since the data column cannot hold an absent
        // value.
        QCOMPARE(got.value_or(QString()), level);
    }

    // The text joins the level's words and the duration from the same two times, so 65 seconds
    // gives the stuck wording with "1:05". Below the first limit it still says "working".
    void text() {
        const QDateTime since = m_kit.clock().now();
        QCOMPARE(LMBusy::text(since, since.addSecs(65), LMBusy::ui), QStringLiteral("looks stuck · 1:05"));
        QCOMPARE(LMBusy::text(since, since.addSecs(5), LMBusy::ui), QStringLiteral("working · 5 s"));
        QCOMPARE(LMBusy::text(since, since.addSecs(45), LMBusy::ui), QStringLiteral("taking long… · 45 s"));
        LMBusy::setRussian(true);
        QCOMPARE(LMBusy::text(since, since.addSecs(65), LMBusy::ui),
                 QStringLiteral("похоже, зависло · 1:05"));
        // An unknown key comes back as itself.
        QCOMPARE(LMBusy::t(QStringLiteral("no such key")), QStringLiteral("no such key"));
    }

    // Seconds are named only when there is a positive number to show; absent, zero and negative
    // all give the short sentence.
    void timeoutText_data() {
        QTest::addColumn<std::optional<double>>("seconds");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::newRow("none") << std::optional<double>() << "Server did not answer"
                              << "Сервер не ответил";
        QTest::newRow("0") << std::optional<double>(0) << "Server did not answer"
                           << "Сервер не ответил";
        QTest::newRow("negative") << std::optional<double>(-3) << "Server did not answer"
                                  << "Сервер не ответил";
        QTest::newRow("30") << std::optional<double>(30) << "Server did not answer in 30 s"
                            << "Сервер не ответил за 30 с";
    }
    void timeoutText() {
        QFETCH(std::optional<double>, seconds);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QCOMPARE(LMBusy::timeoutText(seconds), english);
        LMBusy::setRussian(true);
        QCOMPARE(LMBusy::timeoutText(seconds), russian);
    }

    void message_data() {
        QTest::addColumn<LMBusyProblem>("error");
        QTest::addColumn<QString>("text");
        // Wraps the different error types as one LMBusyProblem, the exact type the column expects.
        const auto p = [](auto e) { return LMBusyProblem(e); };
        QTest::newRow("time-out 2") << p(LMBusyError::timeout(2)) << "Server did not answer in 2 s";
        QTest::newRow("time-out 0") << p(LMBusyError::timeout(0)) << "Server did not answer";
        QTest::newRow("cancelled") << p(LMBusyError::cancelled()) << "Cancelled";
        // The url codes fall into groups that share one text each; the row names tell which group
        // a code belongs to.
        QTest::newRow("offline -1009") << p(url(-1009)) << "No internet";
        QTest::newRow("offline -1005") << p(url(-1005)) << "No internet";
        QTest::newRow("offline -1020") << p(url(-1020)) << "No internet";
        QTest::newRow("offline -1018") << p(url(-1018)) << "No internet";
        QTest::newRow("host -1200") << p(url(-1200)) << "Server unreachable";
        QTest::newRow("host -1006") << p(url(-1006)) << "Server unreachable";
        QTest::newRow("host -1004") << p(url(-1004)) << "Server unreachable";
        QTest::newRow("host -1003") << p(url(-1003)) << "Server unreachable";
        // The url failure itself does not say how long the wait was, so the seconds come from its
        // info map under the kit's own key.
        QTest::newRow("timed out with 45") << p(url(-1001, {{QString::fromLatin1(kLMBusyTimeoutKey), 45.0}}))
                                           << "Server did not answer in 45 s";
        QTest::newRow("timed out without seconds") << p(url(-1001)) << "Server did not answer";
        // The value must really be a number: "45" as text is passed over, although QVariant could
        // convert it.
        QTest::newRow("timed out, seconds as text")
            << p(url(-1001, {{QString::fromLatin1(kLMBusyTimeoutKey), QStringLiteral("45")}}))
            << "Server did not answer";
        QTest::newRow("url cancelled") << p(url(-999)) << "Cancelled";
        QTest::newRow("other url code") << p(url(-1100)) << "Error: ignored";
        // A description of nothing but white space counts as missing, so no "Error: " with an
        // empty tail appears. In the next row the ends are trimmed before the text is shown.
        QTest::newRow("blank description")
            << p(LMBusyFailure{QStringLiteral("disk"), 5, {}, QStringLiteral("  \n\t ")}) << "Error";
        QTest::newRow("description") << p(LMBusyFailure{
                                            QStringLiteral("disk"), 5, {}, QStringLiteral("  disk full\n")})
                                     << "Error: disk full";
        // Qt network errors end up with the same texts as the url codes. The "x" must not surface
        // in these rows; only an error without a text of its own, such as "not found" below, shows
        // its description.
        QTest::newRow("Qt: host not found")
            << p(LMBusyFailure::fromNetwork(QNetworkReply::HostNotFoundError, QStringLiteral("x")))
            << "Server unreachable";
        QTest::newRow("Qt: time-out")
            << p(LMBusyFailure::fromNetwork(QNetworkReply::TimeoutError, QStringLiteral("x")))
            << "Server did not answer";
        QTest::newRow("Qt: refused") << p(LMBusyFailure::fromNetwork(QNetworkReply::ConnectionRefusedError,
                                                                     QStringLiteral("x")))
                                     << "Server unreachable";
        QTest::newRow("Qt: TLS") << p(LMBusyFailure::fromNetwork(QNetworkReply::SslHandshakeFailedError,
                                                                 QStringLiteral("x")))
                                 << "Server unreachable";
        // A connection closed by the other side counts as being offline, while a refused one above
        // counts as an unreachable server.
        QTest::newRow("Qt: closed") << p(LMBusyFailure::fromNetwork(QNetworkReply::RemoteHostClosedError,
                                                                    QStringLiteral("x")))
                                    << "No internet";
        QTest::newRow("Qt: cancelled")
            << p(LMBusyFailure::fromNetwork(QNetworkReply::OperationCanceledError, QStringLiteral("x")))
            << "Cancelled";
        QTest::newRow("Qt: not found")
            << p(LMBusyFailure::fromNetwork(QNetworkReply::ContentNotFoundError, QStringLiteral("Not Found")))
            << "Error: Not Found";
    }
    void message() {
        QFETCH(LMBusyProblem, error);
        QFETCH(QString, text);
        QCOMPARE(LMBusy::message(error), text);
    }

    // Only the first language decides, so Russian in second place after Ukrainian does not count.
    // An empty list means Russian.
    void russian_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<bool>("russian");
        QTest::newRow("ru-RU") << QStringList{"ru-RU", "en"} << true;
        QTest::newRow("ru") << QStringList{"ru"} << true;
        QTest::newRow("none") << QStringList{} << true;
        QTest::newRow("Ukrainian first") << QStringList{"uk-UA", "ru"} << false;
        QTest::newRow("English") << QStringList{"en-GB"} << false;
    }
    void russian() {
        QFETCH(QStringList, languages);
        QFETCH(bool, russian);
        QCOMPARE(LMBusy::russianFor(languages), russian);
    }

    // Both values are assigned in turn, so at least one differs from what the system's languages
    // would choose, and that one shows the assignment wins.
    void assignedLanguageHolds() {
        LMBusy::setRussian(true);
        QVERIFY(LMBusy::russian());
        QCOMPARE(LMBusy::t(QStringLiteral("retry")), QStringLiteral("Повторить"));
        LMBusy::setRussian(false);
        QCOMPARE(LMBusy::t(QStringLiteral("retry")), QStringLiteral("Retry"));
    }

    // Two time-outs are equal only if their seconds are equal too; the runner tests rely on this
    // when they compare with timeout(2).
    void errorsCompare() {
        QCOMPARE(LMBusyError::timeout(2), LMBusyError::timeout(2));
        QVERIFY(!(LMBusyError::timeout(2) == LMBusyError::timeout(3)));
        QVERIFY(!(LMBusyError::timeout(2) == LMBusyError::cancelled()));
    }

    // Zero, negative and not-a-number values are raised to one millisecond, so the runner always
    // has a real wait ahead of it.
    void deadline() {
        QCOMPARE(LMBusy::deadline(0), 1ms);
        QCOMPARE(LMBusy::deadline(-4), 1ms);
        QCOMPARE(LMBusy::deadline(std::nan("")), 1ms);
        QCOMPARE(LMBusy::deadline(2), 2000ms);
        // Infinity must turn into a very long wait, here over 480 hours, and not into an
        // overflowed or tiny one.
        QVERIFY(LMBusy::deadline(std::numeric_limits<double>::infinity()) > std::chrono::hours(24 * 20));
    }

    void quickJobGivesItsValue() {
        auto log = std::make_shared<JobLog>();
        const auto [got, at] = race(
            2,
            [log](LMBusyCancel cancel) -> QCoro::Task<LMBusyResult<int>> {
                // Ends at second 1, ahead of the deadline at second 2, so the job's own value
                // wins.
                co_await sleepFor(1s, &cancel);
                log->ended = true;
                co_return 42;
            },
            10);
        QVERIFY(got);
        QCOMPARE(at, 1);
        QCOMPARE(std::get<int>(*got), 42);
        QVERIFY(log->ended);
        // The sleeper went with the call.
        QCOMPARE(m_kit.clock().pending(), 0);
    }

    // The job asks for five seconds but passes its token to the sleep, so the runner can wake it
    // at second 2.
    void cooperativeJobIsStoppedAtTheDeadline() {
        auto log = std::make_shared<JobLog>();
        const auto [got, at] = race(
            2,
            [log](LMBusyCancel cancel) -> QCoro::Task<LMBusyResult<int>> {
                const bool slept = co_await sleepFor(5s, &cancel);
                log->ended = true;
                log->sawCancel = !slept;
                if (!slept) co_return LMBusyProblem(LMBusyError::cancelled());
                co_return 5;
            },
            10);
        QVERIFY(got);
        QCOMPARE(at, 2);
        // The caller gets the time-out, not the cancelled error the job returns once it is woken.
        QCOMPARE(std::get<LMBusyProblem>(*got), LMBusyProblem(LMBusyError::timeout(2)));
        // The runner may answer before the woken job has finished, so the job gets one more turn
        // before its log is read.
        drain();
        QVERIFY(log->ended);
        QVERIFY(log->sawCancel);
    }

    // The runner does not wait for a job that ignores it; the job ends later and its value goes.
    void stubbornJobStillTimesOutAtTheDeadline() {
        auto log = std::make_shared<JobLog>();
        const auto [got, at] = race(
            2,
            [log](LMBusyCancel cancel) -> QCoro::Task<LMBusyResult<int>> {
                // Without a token only the clock can end this sleep.
                co_await sleepFor(5s, nullptr);
                // The job keeps its own copy of the token, which still reads as cancelled three
                // seconds after the runner gave up.
                log->sawCancel = cancel.isCancelled();
                log->ended = true;
                co_return 5;
            },
            10);
        QVERIFY(got);
        QCOMPARE(at, 2);
        QCOMPARE(std::get<LMBusyProblem>(*got), LMBusyProblem(LMBusyError::timeout(2)));
        QVERIFY(!log->ended);
        // Three more seconds on top of the two already passed bring the clock to 5, where the
        // job's sleep ends.
        m_kit.clock().advance(3s);
        drain();
        QVERIFY(log->ended);
        QVERIFY(log->sawCancel);
    }

    void jobErrorPassesThrough() {
        const auto [got, at] = race(
            2,
            [](LMBusyCancel) -> QCoro::Task<LMBusyResult<int>> {
                co_return LMBusyProblem(
                    LMBusyFailure{QStringLiteral("disk"), 28, {}, QStringLiteral("full")});
            },
            10);
        QVERIFY(got);
        // The job fails without waiting, so its error arrives in the first drain, before the clock
        // has moved.
        QCOMPARE(at, 0);
        QCOMPARE(LMBusy::message(std::get<LMBusyProblem>(*got)), QStringLiteral("Error: full"));
    }

    // race() moves a whole second at a time and could not show a one-millisecond wait, so this
    // test starts the runner itself.
    void zeroTimeOutWaitsOneMillisecond() {
        std::optional<LMBusyResult<int>> got;
        const auto wait = [&]() -> QCoro::Task<> {
            got = co_await LMBusy::run<int>(0, [](LMBusyCancel cancel) -> QCoro::Task<LMBusyResult<int>> {
                // An hour is far beyond the deadline, so the job's value cannot arrive first.
                co_await sleepFor(1h, &cancel);
                co_return 1;
            });
        };
        const QCoro::Task<> running = wait();
        drain();
        // Nothing may come before the clock moves: a zero time-out is a short wait, not an instant
        // failure.
        QVERIFY(!got);
        m_kit.clock().advance(1ms);
        drain();
        QVERIFY(got);
        // The error carries the zero that was asked for and not the millisecond used, so its
        // message names no seconds.
        QCOMPARE(std::get<LMBusyProblem>(*got), LMBusyProblem(LMBusyError::timeout(0)));
    }

    // The retry and cancel columns say what the caller offers; the shows columns say what the line
    // really displays. Tones travel as int, so the enum needs no meta type.
    void lineForm_data() {
        QTest::addColumn<int>("since"); // seconds ago; -1: not started
        QTest::addColumn<bool>("failed");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("tone");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("showsRetry");
        QTest::addColumn<bool>("showsCancel");
        QTest::addColumn<double>("fill");
        using T = LMBusyLineForm::Tone;
        // Without a start there is no duration to show, only the word, yet cancel is already
        // available.
        QTest::newRow("not started") << -1 << false << true << true << int(T::plain) << "working" << false
                                     << true << 0.06;
        QTest::newRow("not started, no cancel")
            << -1 << false << true << false << int(T::plain) << "working" << false << false << 0.06;
        QTest::newRow("5 s") << 5 << false << true << true << int(T::plain) << "working · 5 s" << false
                             << true << 0.06;
        // Slow changes the wording and the tone but does not bring up retry, even though the
        // caller offers it.
        QTest::newRow("slow") << 45 << false << true << true << int(T::slow) << "taking long… · 45 s" << false
                              << true << 0.1;
        // 130 seconds is past the 60-second limit. Only now does a running job show retry, and
        // cancel stays beside it.
        QTest::newRow("stuck") << 130 << false << true << true << int(T::stuck) << "looks stuck · 2:10"
                               << true << true << 0.1;
        // An error overrides the time: five seconds would be a plain line, but the tone and text
        // come from the failure. Cancel goes away, as nothing is left to stop.
        QTest::newRow("failed") << 5 << true << true << true << int(T::failed) << "No internet" << true
                                << false << 0.1;
        QTest::newRow("failed, no retry")
            << 5 << true << false << true << int(T::failed) << "No internet" << false << false << 0.1;
    }
    void lineForm() {
        QFETCH(int, since);
        QFETCH(bool, failed);
        QFETCH(bool, retry);
        QFETCH(bool, cancel);
        QFETCH(int, tone);
        QFETCH(QString, text);
        QFETCH(bool, showsRetry);
        QFETCH(bool, showsCancel);
        QFETCH(double, fill);
        const QDateTime now = m_kit.clock().now();
        // The column counts seconds back from now, so 45 puts the start 45 seconds earlier and a
        // negative number means no start at all.
        const std::optional<QDateTime> start = since < 0 ? std::nullopt : std::optional(now.addSecs(-since));
        const std::optional<LMBusyProblem> error =
            failed ? std::optional<LMBusyProblem>(url(-1009)) : std::nullopt;
        const LMBusyLineForm f = LMBusyLineForm::make(start, error, LMBusy::ui, now, retry, cancel);
        QCOMPARE(int(f.tone), tone);
        QCOMPARE(f.text, text);
        // The warning mark belongs to failures only; a stuck line does not set it.
        QCOMPARE(f.warning, failed);
        QCOMPARE(f.retry, showsRetry);
        QCOMPARE(f.cancel, showsCancel);
        // For doubles QCOMPARE allows a tiny relative difference, so the fill need not match to
        // the last bit.
        QCOMPARE(f.fill, fill);
    }
};

// Runs under a QCoreApplication, so no display is needed: the line is checked as plain values and
// not as a drawn widget.
QTEST_GUILESS_MAIN(TestBusy)
#include "TestBusy.moc"
