/*
 * Turns the state of a running job into words and flags for a busy line, and carries a
 * cancellation signal to the job. Elapsed time goes through level() to "slow" or "stuck", a
 * failure goes through message(), and LMBusyLineForm::make() merges the two into one form in which
 * an error outranks the clock. The words come from one table read through t(), whose language is a
 * process-wide flag settled by the first read or by setRussian(). The current time is passed in,
 * not read here, so a form depends only on its arguments and the language.
 */
#include "kit/components/Busy.h"

#include "platform/Languages.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

// Copies of a token point at this one record, so cancelling through one copy is seen by the
// others. It has no lock: the copies must not be used from two threads at once.
struct LMBusyCancel::State {
    bool cancelled = false;
    std::vector<std::function<void()>> actions;
};

LMBusyCancel::LMBusyCancel()
    : m_state(std::make_shared<State>()) {}

bool LMBusyCancel::isCancelled() const {
    return m_state->cancelled;
}

void LMBusyCancel::onCancel(std::function<void()> action) const {
    if (m_state->cancelled)
        action();
    else
        m_state->actions.push_back(std::move(action));
}

void LMBusyCancel::cancel() const {
    if (m_state->cancelled) return;
    // Set before the actions run, so an action that calls cancel() again returns at once, and one
    // that calls onCancel() has its action run immediately instead of being queued where nothing
    // would run it.
    m_state->cancelled = true;
    // Moved into a local, so the loop no longer touches m_state and still holds if an action drops
    // the last token.
    const std::vector<std::function<void()>> actions = std::move(m_state->actions);
    for (const auto& action : actions)
        action();
}

// The extra information stays empty, so a network time-out becomes code -1001 without seconds and
// message() gives "Server did not answer" with no duration after it.
LMBusyFailure LMBusyFailure::fromNetwork(QNetworkReply::NetworkError error, const QString& description) {
    const auto url = [&](qint64 code) {
        return LMBusyFailure{QString::fromLatin1(kLMURLErrorDomain), code, {}, description};
    };
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
        return url(-1200);
    case QNetworkReply::HostNotFoundError:
        return url(-1003);
    case QNetworkReply::ConnectionRefusedError:
        return url(-1004);
    case QNetworkReply::TimeoutError:
        return url(-1001);
    case QNetworkReply::OperationCanceledError:
        return url(-999);
    case QNetworkReply::RemoteHostClosedError:
        return url(-1005);
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
        return url(-1009);
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return url(-1020);
    default:
        // Such a failure skips the code table in message() and shows as "Error: " with the
        // description.
        return {QStringLiteral("QNetworkReply"), static_cast<qint64>(error), {}, description};
    }
}

namespace LMBusy {

namespace {

std::once_flag g_once;
std::atomic<bool> g_russian{true};

struct Row {
    const char* key;
    const char* ru;
    const char* en;
};

// clang-format off
const Row kTexts[] = {
    {"working", "работаю", "working"},
    {"slow", "долго…", "taking long…"},
    {"stuck", "похоже, зависло", "looks stuck"},
    {"retry", "Повторить", "Retry"},
    {"cancel", "Отмена", "Cancel"},
    {"offline", "Нет интернета", "No internet"},
    {"timeout", "Сервер не ответил", "Server did not answer"},
    {"in", "за", "in"},
    {"host", "Сервер недоступен", "Server unreachable"},
    {"cancelled", "Отменено", "Cancelled"},
    {"error", "Ошибка", "Error"},
    {"sec", "с", "s"},
};
// clang-format on

double elapsed(const QDateTime& since, const QDateTime& now) {
    return since.msecsTo(now) / 1000.0;
}

} // namespace

bool russianFor(const QStringList& preferred) {
    return preferred.isEmpty() || preferred.first().startsWith(QLatin1String("ru"));
}

bool russian() {
    std::call_once(g_once, [] { g_russian = russianFor(preferredLanguages()); });
    return g_russian;
}

void setRussian(bool russian) {
    // Uses up the once flag with an empty body. Without this, the first later call of russian()
    // would replace the value set here with the system's language.
    std::call_once(g_once, [] {});
    g_russian = russian;
}

QString t(const QString& key) {
    const bool ru = russian();
    for (const Row& row : kTexts)
        if (key == QLatin1String(row.key)) return QString::fromUtf8(ru ? row.ru : row.en);
    // An unknown key comes back unchanged, so a missing row shows up as its key and not as an
    // empty text.
    return key;
}

std::optional<QString> level(const QDateTime& since, const QDateTime& now, const LMBusyLimits& limits) {
    const double e = elapsed(since, now);
    // The larger limit is tested first, since a time past `stuck` is past `slow` too. With the
    // limits {8, 60}, 7.9 s gives nothing, 8 s "slow" and 60 s "stuck".
    if (e >= limits.stuck) return QStringLiteral("stuck");
    if (e >= limits.slow) return QStringLiteral("slow");
    return std::nullopt;
}

QString fmtDur(double seconds) {
    return fmtDur(seconds, t(QStringLiteral("sec")));
}

QString fmtDur(double seconds, const QString& unit) {
    // Not a number or beyond a day's worth of years: the safe ends of the range.
    constexpr double largest = 9.0e15;
    // NaN is handled apart because std::clamp would pass it through, and converting it to an
    // integer is undefined. Infinity ends at `largest`, which both a double and a qint64 hold
    // exactly.
    double x = std::isnan(seconds) ? 0 : std::clamp(std::floor(seconds), 0.0, largest);
    const auto n = static_cast<qint64>(x);
    if (n < 60) return QString::number(n) + QLatin1Char(' ') + unit;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (n < 3600) return QString::number(n / 60) + QLatin1Char(':') + two(n % 60);
    // 3725 s gives 3725 / 3600 = 1, then 125 / 60 = 2 and 3725 % 60 = 5, so "1:02:05".
    return QString::number(n / 3600) + QLatin1Char(':') + two((n % 3600) / 60) + QLatin1Char(':') +
           two(n % 60);
}

QString text(const QDateTime& since, const QDateTime& now, const LMBusyLimits& limits) {
    const double e = elapsed(since, now);
    return t(level(since, now, limits).value_or(QStringLiteral("working"))) + QStringLiteral(" · ") +
           fmtDur(e);
}

QString timeoutText(const std::optional<double>& seconds) {
    // Written as a negated comparison so that NaN, like zero and negative values, gives the text
    // without a duration.
    if (!seconds || !(*seconds > 0)) return t(QStringLiteral("timeout"));
    return t(QStringLiteral("timeout")) + QLatin1Char(' ') + t(QStringLiteral("in")) + QLatin1Char(' ') +
           fmtDur(*seconds);
}

QString message(const LMBusyProblem& problem) {
    if (const auto* own = std::get_if<LMBusyError>(&problem)) {
        if (own->kind == LMBusyError::Kind::timeout) return timeoutText(own->seconds);
        return t(QStringLiteral("cancelled"));
    }
    const auto& e = std::get<LMBusyFailure>(problem);
    if (e.domain == QLatin1String(kLMURLErrorDomain)) {
        switch (e.code) {
        case -1200:
        case -1006:
        case -1004:
        case -1003:
            return t(QStringLiteral("host"));
        case -1020:
        case -1018:
        case -1009:
        case -1005:
            return t(QStringLiteral("offline"));
        case -1001: {
            // A missing key yields an invalid QVariant. That, and a number stored as an integer,
            // counts as no seconds, so both give the plain time-out text.
            const QVariant v = e.userInfo.value(QLatin1String(kLMBusyTimeoutKey));
            const bool real = v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
            return timeoutText(real ? std::optional<double>(v.toDouble()) : std::nullopt);
        }
        case -999:
            return t(QStringLiteral("cancelled"));
        default:
            break;
        }
    }
    const QString d = e.description.trimmed();
    return d.isEmpty() ? t(QStringLiteral("error")) : t(QStringLiteral("error")) + QStringLiteral(": ") + d;
}

std::chrono::milliseconds deadline(double seconds) {
    // About 24 days: more than any job is given, and what a timer can still hold.
    constexpr double most = 2'000'000'000;
    // Rounding up keeps the wait from ending early: 0.0015 s is 1.5 ms and becomes 2 ms. Below 1
    // ms, negative or NaN becomes 1 ms.
    const double ms = std::isnan(seconds) ? 1 : std::clamp(seconds * 1000, 1.0, most);
    return std::chrono::milliseconds(static_cast<qint64>(std::ceil(ms)));
}

} // namespace LMBusy

LMBusyLineForm LMBusyLineForm::make(const std::optional<QDateTime>& since,
                                    const std::optional<LMBusyProblem>& error, const LMBusyLimits& limits,
                                    const QDateTime& now, bool hasRetry, bool hasCancel) {
    LMBusyLineForm form;
    const std::optional<QString> level = since ? LMBusy::level(*since, now, limits) : std::nullopt;
    // The error is tested first, so a job that failed after its `stuck` limit shows as failed. An
    // empty level compares unequal to "stuck", and a level that reaches the last branch can only
    // be "slow".
    if (error)
        form.tone = Tone::failed;
    else if (level == QLatin1String("stuck"))
        form.tone = Tone::stuck;
    else if (level)
        form.tone = Tone::slow;
    form.warning = error.has_value();
    if (error)
        form.text = LMBusy::message(*error);
    else if (!since)
        form.text = LMBusy::t(QStringLiteral("working"));
    else
        form.text = LMBusy::text(*since, now, limits);
    // Retry is offered after a failure or while stuck, Cancel only while there is no error; a
    // stuck job can therefore show both.
    form.retry = (error || level == QLatin1String("stuck")) && hasRetry;
    form.cancel = !error && hasCancel;
    form.fill = (error || level) ? 0.1 : 0.06;
    // Leaves out the elapsed time, so the accessible name stays the same from second to second
    // until the level changes.
    form.accessible = error ? LMBusy::message(*error) : LMBusy::t(level.value_or(QStringLiteral("working")));
    return form;
}
