#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// A job's limits: slow after `slow` seconds, stuck after `stuck`.
struct LMBusyLimits {
    double slow;
    double stuck;
    bool operator==(const LMBusyLimits&) const = default;
};

// The runner's own errors. Two time-outs are equal when their seconds are.
struct LMBusyError {
    enum class Kind { timeout, cancelled };
    Kind kind = Kind::cancelled;
    double seconds = 0;

    static LMBusyError timeout(double seconds) { return {Kind::timeout, seconds}; }
    static LMBusyError cancelled() { return {Kind::cancelled, 0}; }
    bool operator==(const LMBusyError& other) const {
        return kind == other.kind && (kind != Kind::timeout || seconds == other.seconds);
    }
};

// Any other failure, as the platform's error records have it: a domain, a code, extra information and
// a description for the person.
struct LMBusyFailure {
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;
    QString description;

    bool operator==(const LMBusyFailure&) const = default;

    // A Qt Network failure under the URL loading codes it stands for (NSURLErrorDomain); a failure
    // without such a code keeps Qt's own number in the domain "QNetworkReply".
    static LMBusyFailure fromNetwork(QNetworkReply::NetworkError error, const QString& description);
};

inline constexpr const char* kLMURLErrorDomain = "NSURLErrorDomain";
// The user-information key of a time-out's seconds.
inline constexpr const char* kLMBusyTimeoutKey = "LMBusyTimeout";

using LMBusyProblem = std::variant<LMBusyError, LMBusyFailure>;
// A job's value, or why there is none.
template <typename T> using LMBusyResult = std::variant<T, LMBusyProblem>;

// What a job is told when the runner gives up on it. A job that checks it ends early; one that does
// not runs on, and its value is dropped.
class LMBusyCancel {
public:
    LMBusyCancel();
    bool isCancelled() const;
    // Runs `action` on cancellation (at once when already cancelled).
    void onCancel(std::function<void()> action) const;
    void cancel() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

namespace LMBusy {

// Russian when the first preferred language starts with "ru", or there is none; worked out once.
bool russian();
void setRussian(bool russian);
bool russianFor(const QStringList& preferredLanguages);

inline constexpr LMBusyLimits ui{8, 60};
inline constexpr LMBusyLimits ai{20, 120};

QString t(const QString& key);
// "stuck", "slow" or nothing.
std::optional<QString> level(const QDateTime& since, const QDateTime& now, const LMBusyLimits& limits);
// "45 s", "1:05", "1:00:05"; negative counts as 0.
QString fmtDur(double seconds);
// The same with a unit of one's own after the seconds under a minute ("45 с").
QString fmtDur(double seconds, const QString& unit);
QString text(const QDateTime& since, const QDateTime& now, const LMBusyLimits& limits);
QString timeoutText(const std::optional<double>& seconds);
QString message(const LMBusyProblem& error);

// The time-out as the clock's delay: at least 1 ms (also for a value that is not a number), at most
// what the clock can wait.
std::chrono::milliseconds deadline(double seconds);

namespace detail {
class Race final : public QObject {
    Q_OBJECT
public:
    bool done = false;
    void settle() {
        if (done) return;
        done = true;
        emit settled();
    }
signals:
    void settled();
};
} // namespace detail

template <typename T> using Job = std::function<QCoro::Task<LMBusyResult<T>>(LMBusyCancel)>;

// Races `job` against the shared clock. The job's value or its own error comes back as it is; at the
// deadline the call ends with LMBusyError::timeout(seconds) and tells the job to stop, even when the
// job ignores that: the job is then kept alive until it ends and its value is dropped. Runs on the
// caller's thread and starts no thread or process of its own.
template <typename T> QCoro::Task<LMBusyResult<T>> run(double seconds, Job<T> job) {
    auto race = std::make_shared<detail::Race>();
    auto outcome = std::make_shared<std::optional<LMBusyResult<T>>>();
    const LMBusyCancel cancel;
    // The job's coroutine owns what it needs and ends on its own, after this call if need be.
    const auto started = [](Job<T> work, LMBusyCancel token, std::shared_ptr<detail::Race> r,
                            std::shared_ptr<std::optional<LMBusyResult<T>>> out) -> QCoro::Task<void> {
        LMBusyResult<T> result = co_await work(token);
        if (r->done) co_return;
        *out = std::move(result);
        r->settle();
    };
    QCoro::Task<void> running = started(std::move(job), cancel, race, outcome);
    std::unique_ptr<ClockTimer> timer =
        Clock::shared().after(deadline(seconds), [race, outcome, seconds, cancel] {
            // Settling resumes the caller, which drops this timer and its action: work on copies.
            const auto r = race;
            const auto out = outcome;
            const LMBusyCancel stop = cancel;
            if (r->done) return;
            *out = LMBusyProblem(LMBusyError::timeout(seconds));
            // Marked first, so a job that ends on the cancellation does not replace the time-out.
            r->done = true;
            stop.cancel();
            emit r->settled();
        });
    if (!race->done) co_await qCoro(race.get(), &detail::Race::settled);
    timer.reset();
    co_return std::move(**outcome);
}

} // namespace LMBusy

// What the busy line shows at one moment.
struct LMBusyLineForm {
    enum class Tone { plain, slow, stuck, failed };
    Tone tone = Tone::plain;
    bool warning = false; // the warning symbol in place of the spinner
    QString text;
    bool retry = false;
    bool cancel = false;
    double fill = 0.06; // the capsule's opacity
    QString accessible;

    static LMBusyLineForm make(const std::optional<QDateTime>& since,
                               const std::optional<LMBusyProblem>& error, const LMBusyLimits& limits,
                               const QDateTime& now, bool hasRetry, bool hasCancel);
};
