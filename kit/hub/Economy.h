#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The savings module's summary: tokens and dollars per task and per day before and after the savings
// began, and what the paid services cost. The kit only reads it; the savings module writes it.

// The figures of one period.
struct LMEconomyPeriod {
    qint64 tasks = 0;
    double days = 0;
    double tokensPerTask = 0;
    double tokensPerDay = 0;
    double usdPerTask = 0;
    double usdPerDay = 0;

    bool operator==(const LMEconomyPeriod&) const = default;
};

// One paid service; `left` is shown as written.
struct LMEconomyService {
    QString name;
    std::optional<double> day;
    std::optional<double> month;
    std::optional<QString> left;
    std::optional<bool> low;

    bool operator==(const LMEconomyService&) const = default;
};

struct LMEconomySpend {
    double day = 0;
    double week = 0;
    double month = 0;
    QList<LMEconomyService> services;

    bool operator==(const LMEconomySpend&) const = default;
};

struct LMEconomySummary {
    enum class Tone { good, warn, bad, idle };

    qint64 format = 1;
    // Seconds on the callers' clock; 0 or less: never updated.
    double updated = 0;
    // The savings board's address.
    std::optional<QString> url;
    // When the period after the change began, shown as written.
    std::optional<QString> since;
    LMEconomyPeriod before;
    LMEconomyPeriod after;
    LMEconomySpend spend;

    bool operator==(const LMEconomySummary&) const = default;

    // Enough figures on both sides, and enough tasks after the change, to show a saving.
    bool ready() const;
    // Per cent of tokens saved per task and per day (negative: more spent); 0 without figures before.
    double savedPct() const;
    double savedDayPct() const;
    double savedUsdPerDay() const;
    // The names of the services running low, in list order.
    QStringList low() const;
    bool stale(double now) const;
    Tone tone(double now) const;

    // The one-line status text in `lang` ("en", "id", anything else Russian, by its first two letters).
    QString line(const QString& lang, double now) const;
    // A few lines of figures for the same languages.
    QStringList details(const QString& lang) const;

    // Every field under its own name, absent optionals left out.
    QJsonObject toJson() const;
};

QString lmToneName(LMEconomySummary::Tone tone);

namespace LMEconomy {

inline constexpr const char* moduleID = "tallyra";
inline constexpr const char* agent = "app.delmar.tallyra-stats";
inline constexpr int minTasks = 3;
inline constexpr double staleAfter = 1800;

// The words of one language.
struct Words {
    QString saving;
    QString tokens;
    QString perDay;
    QString collecting;
    QString spend;
    QString old;
    QString perTask;
    QString perDayLong;
    QString tasks;
    QString since;
    QString services;
    QString day;
    QString week;
    QString month;
    QString left;

    bool operator==(const Words&) const = default;
};

// $LM_ECONOMY_FILE when set and not empty, else the projects folder + "/tallyra/stats/summary.json".
QString file();
// False when the suite settings switch the savings module off.
bool enabled();
// None when the module is switched off (the file is then not touched), or the file cannot be read or
// decoded.
[[nodiscard]] std::optional<LMEconomySummary> load(const QString& path);
// Lenient: malformed fields take their defaults; none for bytes that are no JSON object or a format
// other than 1.
[[nodiscard]] std::optional<LMEconomySummary> decode(const QByteArray& bytes);
// The number under `key`: none when it is missing, no number or not finite.
[[nodiscard]] std::optional<double> num(const QJsonObject& json, const QString& key);

// The board's address: the summary's own when it is an http, https or file address, else the
// "index.html" beside the summary file when that exists; none otherwise.
[[nodiscard]] std::optional<QUrl> pageURL(const std::optional<LMEconomySummary>& summary,
                                          const QString& file);

Words words(const QString& lang);
// The kit text "economy." + `name` in the language the code's first two letters choose ("en", "id",
// else Russian), else in Russian.
QString phrase(const QString& lang, const QString& name);

// Number texts, always with a decimal point. Whole numbers past 64 bits are clamped to its range.
QString usd(double x);
QString tokens(double x);
QString pct(double x);

} // namespace LMEconomy
