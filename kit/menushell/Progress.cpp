/*
 * Turns stage records and percentages into the numbers, words and colours of a progress display.
 * The only stored state is one boolean preference, kept both in the shared suite and in the app's
 * own store; setHundredths() writes the two and then posts a notice for observers to read it
 * again. The other functions keep no state, and those that need the current time are given it.
 * Stage lists go through exactStages() and etaMinutesOf(), and percent() and eta() make text of
 * such results.
 */
#include "kit/menushell/Progress.h"

#include "platform/Defaults.h"
#include "platform/Notices.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace LMProgress {

namespace {

// A missing store, a missing key and a value that is not a boolean all give nothing, so the caller
// can go on to its next source.
std::optional<bool> flagIn(const Defaults* defaults) {
    if (!defaults) return std::nullopt;
    const std::optional<Defaults::Value> value = defaults->object(key);
    if (const bool* on = value ? std::get_if<bool>(&*value) : nullptr) return *on;
    return std::nullopt;
}

// Drops the binary noise below nine decimals before a value is cut down.
double settled(double value) {
    // For example, 0.57 × 100 comes out just below 57 in binary, and a bare floor would cut it to
    // 56.
    return std::round(value * 1e9) / 1e9;
}

bool isOpen(const QString& status) {
    return status == QLatin1String("working") || status == QLatin1String("verify") ||
           status == QLatin1String("queued");
}

} // namespace

bool hundredths() {
    if (const std::optional<bool> shared = flagIn(Defaults::suite(sharedSuite))) return *shared;
    return flagIn(&Defaults::standard()).value_or(true);
}

void setHundredths(bool on) {
    // Either store may be unwritable; the other one and the notice still carry the choice.
    if (Defaults* shared = Defaults::suite(sharedSuite)) (void)shared->setBool(key, on);
    (void)Defaults::standard().setBool(key, on);
    // Posted after both writes, so an observer that calls hundredths() finds the new value.
    Notices::post(changed, QString());
}

QString percent(double value, bool hundredths) {
    // NaN is caught first, as std::clamp would hand it back unchanged.
    const double v = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 100.0);
    // Scaling by 100 puts the cut after the second decimal: 66.6666 becomes 6666.66, then 6666,
    // then 66.66.
    if (hundredths) return QString::asprintf("%.2f%%", std::floor(settled(v * 100)) / 100);
    return QString::number(qint64(std::floor(settled(v)))) + QLatin1Char('%');
}

double exactStages(const QList<Stage>& stages, int fallback) {
    qint64 counted = 0;
    qint64 finished = 0;
    for (const Stage& stage : stages) {
        if (stage.status == QLatin1String("postponed")) continue;
        ++counted;
        if (stage.status == QLatin1String("done") || stage.status == QLatin1String("review")) ++finished;
    }
    if (counted == 0) return fallback;
    const double value = double(finished) * 100 / double(counted);
    // Two finished stages of three give 66.67, which rounds to 67. A fallback of 67 therefore
    // yields 66.67, while a fallback of 50 disagrees with the stages and is returned itself.
    return std::llround(value) == fallback ? value : double(fallback);
}

// Durations of 10, 20 and 60 make 20 the typical one. A queued stage then adds 20 and a working
// stage created 5 minutes ago adds 15, giving 35.
std::optional<qint64> etaMinutesOf(const QList<Stage>& stages, const QDateTime& now) {
    QList<qint64> durations;
    for (const Stage& stage : stages)
        if (stage.minutes && *stage.minutes > 0) durations.append(*stage.minutes);
    std::sort(durations.begin(), durations.end());
    const bool anyOpen =
        std::any_of(stages.begin(), stages.end(), [](const Stage& stage) { return isOpen(stage.status); });
    if (durations.isEmpty() || !anyOpen) return std::nullopt;
    // An even count takes the upper middle value: 10, 20, 30 and 40 give 30.
    const double typical = double(durations.at(durations.size() / 2));
    double sum = 0;
    for (const Stage& stage : stages) {
        if (!isOpen(stage.status)) continue;
        if (stage.status != QLatin1String("queued") && stage.created) {
            const double passed = double(stage.created->secsTo(now)) / 60.0;
            // A stage that has run past the typical duration still counts as one minute, so it
            // never lowers the sum.
            sum += std::max(1.0, typical - passed);
        } else {
            sum += typical;
        }
    }
    const qint64 minutes = std::llround(sum);
    return minutes < 2 ? 1 : minutes;
}

QString eta(const std::optional<qint64>& minutes, const QDateTime& now, bool russian) {
    if (!minutes) return QStringLiteral("—");
    const qint64 m = *minutes;
    const QString min = russian ? QStringLiteral(" мин") : QStringLiteral(" min");
    // 59 stays "59 min", 60 becomes "1 h 0 min" and 125 becomes "2 h 5 min".
    const QString duration = m < 60 ? QString::number(m) + min
                                    : QString::number(m / 60) +
                                          (russian ? QStringLiteral(" ч ") : QStringLiteral(" h ")) +
                                          QString::number(m % 60) + min;
    const QString by = QLocale().toString(now.addSecs(m * 60).toLocalTime(), QStringLiteral("HH:mm"));
    if (russian) return QStringLiteral("≈ осталось ") + duration + QStringLiteral(" · к ") + by;
    return QStringLiteral("≈ ") + duration + QStringLiteral(" left · by ") + by;
}

QColor color(double percent) {
    if (percent >= 100) return QColor(0x34, 0xC7, 0x59);
    if (percent >= 34) return QColor(0x00, 0x7A, 0xFF);
    return QColor(0xFF, 0x95, 0x00);
}

} // namespace LMProgress
