#pragma once

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// How far a task card has got: the suite-wide hundredths preference, the percentage text, the
// exact percentage from the stages, and the time left.
namespace LMProgress {

inline const QString key = QStringLiteral("lm.hundredths");
inline const QString sharedSuite = QStringLiteral("app.delmar.lumora.shared");
inline const QString changed = QStringLiteral("app.delmar.lumora.hundredths.changed");

// The shared suite's flag, else the app's own, else true.
bool hundredths();
// Stores the flag in the shared suite and the app's own defaults, then tells every app.
void setHundredths(bool on);

// Clamped to 0…100 (not a number counts as 0) and cut down, never rounded: "33.33%" or "33%". The cut
// is taken after rounding to nine decimals, so a value computed as 57.999… reads as the 58 it stands for.
QString percent(double value, bool hundredths);

// What the rules read of a stage; every stage record with these fields converts.
struct Stage {
    QString status;
    std::optional<QDateTime> created;
    std::optional<qint64> minutes;
};

template <typename S> Stage stageOf(const S& stage) {
    Stage out{stage.status, std::nullopt, std::nullopt};
    if (stage.created) out.created = QDateTime(*stage.created);
    if (stage.minutes) out.minutes = qint64(*stage.minutes);
    return out;
}

template <typename List> QList<Stage> stagesOf(const List& stages) {
    QList<Stage> out;
    for (const auto& stage : stages)
        out.append(stageOf(stage));
    return out;
}

// finished × 100 ÷ counted (postponed stages left out; done and review finished) when it rounds to
// `fallback`, else `fallback`; `fallback` too when nothing counts.
double exactStages(const QList<Stage>& stages, int fallback);
template <typename List> double exact(const List& stages, int fallback) {
    return exactStages(stagesOf(stages), fallback);
}
// 100 for a finished ("green") card, else its stages against its stored percentage.
template <typename Card> double exact(const Card& card) {
    if (card.light == QLatin1String("green")) return 100;
    return exact(card.stages, int(card.percent));
}

// The open stages' minutes left from the median of the known durations; at least 1; none without
// durations or open stages.
std::optional<qint64> etaMinutesOf(const QList<Stage>& stages, const QDateTime& now);
template <typename List> std::optional<qint64> etaMinutes(const List& stages, const QDateTime& now) {
    return etaMinutesOf(stagesOf(stages), now);
}

// "—" without minutes; else "≈ осталось 2 ч 5 мин · к 14:05" or "≈ 2 h 5 min left · by 14:05".
QString eta(const std::optional<qint64>& minutes, const QDateTime& now, bool russian);
template <typename List> QString etaOf(const List& stages, const QDateTime& now, bool russian) {
    return eta(etaMinutes(stages, now), now, russian);
}

// Green from 100, blue from 34, orange below.
QColor color(double percent);

} // namespace LMProgress
