/*
 * Reads the savings summary from a JSON file and turns it into short texts for display. `load`
 * checks the module switch, reads the bytes and hands them to `decode`, which builds the summary
 * through the `period`, `spend` and `service` helpers. From then on the summary is plain data: its
 * methods derive percentages, staleness and tone on each call, and `line` and `details` join them
 * with words from the kit's text table and the number formats at the end. Nothing is cached here,
 * and the time comes from the caller as `now`, in the same seconds as `updated`.
 */
#include "kit/hub/Economy.h"

#include "kit/basics/Strings.h"
#include "kit/hub/VeltaHub.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// A summary is a few hundred bytes; a file far beyond that is no summary.
constexpr qint64 kSummaryLimit = qint64(1) << 20;

const QString kDot = QStringLiteral(" · ");
const QString kArrow = QStringLiteral(" → ");
const QChar kMinus(0x2212);

// Half away from zero, clamped to 64 bits where the figure does not fit.
qint64 whole(double x) {
    const double r = std::round(x);
    // 2^63 is exactly representable; everything from it up no longer fits.
    constexpr double limit = 9223372036854775808.0;
    // NaN fails both comparisons below and would reach the cast, whose result is undefined for it.
    if (std::isnan(r)) return 0;
    if (r >= limit) return std::numeric_limits<qint64>::max();
    // Strictly less, because -2^63 itself is a valid 64-bit value, while +2^63 above is not.
    if (r < -limit) return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(r);
}

QString wholeText(double x) {
    return QString::number(whole(x));
}

// printf's "%.Nf" in the C locale, whatever locale the process runs in.
QString fixed(double x, int digits) {
    // The largest double has 309 digits before the point, so with a sign, the point and the one or
    // two decimals asked for here the text fits, and the error code needs no check.
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// The language by its first two letters: "en", "id", else Russian.
QString languageOf(const QString& lang) {
    // The match is case-sensitive: "en-US" gives "en", while "EN" and an empty code give "ru".
    const QString prefix = lang.left(2);
    if (prefix == QLatin1String("en") || prefix == QLatin1String("id")) return prefix;
    return QStringLiteral("ru");
}

// An empty text counts as present; only a missing key or a value of another type gives none.
std::optional<QString> text(const QJsonObject& json, const QString& key) {
    const QJsonValue v = json.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

double numberOr(const QJsonObject& json, const QString& key, double fallback) {
    return LMEconomy::num(json, key).value_or(fallback);
}

// Lenient field by field: a bad figure becomes 0 and the others stay. A value that is no object
// gives an all-zero period, which keeps `ready` false.
LMEconomyPeriod period(const QJsonValue& value) {
    if (!value.isObject()) return {};
    const QJsonObject json = value.toObject();
    LMEconomyPeriod p;
    // Cut before `whole` rounds: 2.9 tasks count as 2, not as 3, which would already reach
    // `minTasks`.
    if (const std::optional<double> tasks = LMEconomy::num(json, QStringLiteral("tasks")))
        p.tasks = whole(std::trunc(*tasks));
    p.days = numberOr(json, QStringLiteral("days"), 0);
    p.tokensPerTask = numberOr(json, QStringLiteral("tokensPerTask"), 0);
    p.tokensPerDay = numberOr(json, QStringLiteral("tokensPerDay"), 0);
    p.usdPerTask = numberOr(json, QStringLiteral("usdPerTask"), 0);
    p.usdPerDay = numberOr(json, QStringLiteral("usdPerDay"), 0);
    return p;
}

// A key that is present must hold its type; a null counts as absent.
template <typename T, typename Check, typename Take>
bool optionalField(const QJsonObject& json, const QString& key, std::optional<T>& out, Check check,
                   Take take) {
    // `out` is written only on success, so an absent key leaves the optional empty and still
    // returns true. False means a wrong type and nothing else.
    const QJsonValue v = json.value(key);
    if (v.isUndefined() || v.isNull()) return true;
    if (!check(v)) return false;
    out = take(v);
    return true;
}

// Strict: one malformed service empties the whole list.
std::optional<LMEconomyService> service(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject json = value.toObject();
    LMEconomyService s;
    // The name is the one required field, though it may be empty.
    const std::optional<QString> name = text(json, QStringLiteral("name"));
    if (!name) return std::nullopt;
    s.name = *name;
    const auto isNumber = [](const QJsonValue& v) { return v.isDouble(); };
    const auto toNumber = [](const QJsonValue& v) { return v.toDouble(); };
    // The chain stops at the first field of a wrong type. With "low": "yes" the day, month and
    // left figures are already taken, but the whole service is dropped below.
    const bool ok =
        optionalField(json, QStringLiteral("day"), s.day, isNumber, toNumber) &&
        optionalField(json, QStringLiteral("month"), s.month, isNumber, toNumber) &&
        optionalField(
            json, QStringLiteral("left"), s.left, [](const QJsonValue& v) { return v.isString(); },
            [](const QJsonValue& v) { return v.toString(); }) &&
        optionalField(
            json, QStringLiteral("low"), s.low, [](const QJsonValue& v) { return v.isBool(); },
            [](const QJsonValue& v) { return v.toBool(); });
    if (!ok) return std::nullopt;
    return s;
}

LMEconomySpend spend(const QJsonValue& value) {
    if (!value.isObject()) return {};
    const QJsonObject json = value.toObject();
    LMEconomySpend s;
    // The totals are read before the services and do not depend on them, so a malformed list costs
    // only the list.
    s.day = numberOr(json, QStringLiteral("day"), 0);
    s.week = numberOr(json, QStringLiteral("week"), 0);
    s.month = numberOr(json, QStringLiteral("month"), 0);
    const QJsonValue services = json.value(QStringLiteral("services"));
    if (!services.isArray()) return s;
    for (const QJsonValue& item : services.toArray()) {
        const std::optional<LMEconomyService> one = service(item);
        if (!one) {
            // Services accepted so far go too: if the third of five is malformed, the first two
            // are cleared, while day, week and month are kept.
            s.services.clear();
            return s;
        }
        s.services << *one;
    }
    return s;
}

// The keys must stay the ones `period` reads, or a written summary would come back with zeros.
QJsonObject periodJson(const LMEconomyPeriod& p) {
    return {
        {QStringLiteral("tasks"), p.tasks},
        {QStringLiteral("days"), p.days},
        {QStringLiteral("tokensPerTask"), p.tokensPerTask},
        {QStringLiteral("tokensPerDay"), p.tokensPerDay},
        {QStringLiteral("usdPerTask"), p.usdPerTask},
        {QStringLiteral("usdPerDay"), p.usdPerDay},
    };
}

// Figures before → after, with their change and their dollars.
QString comparison(const QString& label, double tokensBefore, double tokensAfter, double saved,
                   double usdBefore, double usdAfter) {
    // With 12000 and 9000 tokens, 25 per cent saved, and 0.4 and 0.3 dollars this gives "label:
    // 12K → 9K (−25%) · $0.40 → $0.30".
    return label + QStringLiteral(": ") + LMEconomy::tokens(tokensBefore) + kArrow +
           LMEconomy::tokens(tokensAfter) + QStringLiteral(" (") + LMEconomy::pct(saved) +
           QStringLiteral(")") + kDot + LMEconomy::usd(usdBefore) + kArrow + LMEconomy::usd(usdAfter);
}

} // namespace

QString lmToneName(LMEconomySummary::Tone tone) {
    switch (tone) {
    case LMEconomySummary::Tone::good:
        return QStringLiteral("good");
    case LMEconomySummary::Tone::warn:
        return QStringLiteral("warn");
    case LMEconomySummary::Tone::bad:
        return QStringLiteral("bad");
    case LMEconomySummary::Tone::idle:
        break;
    }
    // Reached by `idle` and by a value outside the enumeration.
    return QStringLiteral("idle");
}

bool LMEconomySummary::ready() const {
    // The positive token figures also keep the division in `savedPct` meaningful. The number of
    // tasks before the change is not considered.
    return before.tokensPerTask > 0 && after.tokensPerTask > 0 && after.tasks >= LMEconomy::minTasks;
}

double LMEconomySummary::savedPct() const {
    // 200 tokens before and 150 after give 25; 250 after gives -25. There is no lower bound: 600
    // after gives -200.
    return before.tokensPerTask > 0 ? (1 - after.tokensPerTask / before.tokensPerTask) * 100 : 0;
}

double LMEconomySummary::savedDayPct() const {
    // Needs its own guard, since `ready` says nothing about the figures per day.
    return before.tokensPerDay > 0 ? (1 - after.tokensPerDay / before.tokensPerDay) * 100 : 0;
}

double LMEconomySummary::savedUsdPerDay() const {
    // Positive when less is spent now. It does not check `ready`, so without figures before it is
    // simply minus the present cost.
    return before.usdPerDay - after.usdPerDay;
}

QStringList LMEconomySummary::low() const {
    QStringList names;
    for (const LMEconomyService& s : spend.services)
        if (s.low.value_or(false)) names << s.name;
    return names;
}

bool LMEconomySummary::stale(double now) const {
    // Exactly 1800 seconds is still fresh, and so is a time ahead of `now`, since the difference
    // is negative. A summary without "updated" decodes to 0 and is therefore stale at any time.
    return updated <= 0 || now - updated > LMEconomy::staleAfter;
}

LMEconomySummary::Tone LMEconomySummary::tone(double now) const {
    // Checked first, so old figures turn idle however good the saving was.
    if (stale(now)) return Tone::idle;
    if (!ready()) return Tone::warn;
    const double p = savedPct();
    // The unrounded figure decides: 9.6 gives `warn`, although `line` shows it as 10%.
    if (p >= 10) return Tone::good;
    return p >= 0 ? Tone::warn : Tone::bad;
}

QString LMEconomySummary::line(const QString& lang, double now) const {
    const LMEconomy::Words w = LMEconomy::words(lang);
    QStringList pieces;
    if (ready()) {
        // The sign is written by hand and the word changes with it: 25 gives the saving word and
        // "−25%", -25 gives the tokens word and "+25%".
        const double p = savedPct();
        const QString n = wholeText(std::fabs(p)) + QLatin1Char('%');
        pieces << (p >= 0 ? w.saving + QLatin1Char(' ') + kMinus + n : w.tokens + QStringLiteral(" +") + n);
        // `usd` shows negative amounts as $0.00, so extra spending is passed as its absolute value
        // with a plus in front: -2.5 becomes "+$2.50". A saving carries no sign.
        const double d = savedUsdPerDay();
        pieces << (d >= 0 ? QString() : QStringLiteral("+")) + LMEconomy::usd(std::fabs(d)) + w.perDay;
    } else {
        // Progress towards `minTasks`, such as "(2/3)". The count can be past the minimum, as in
        // "(5/3)", when one side has no token figures.
        pieces << w.saving + QStringLiteral(": ") + w.collecting + QStringLiteral(" (") +
                      QString::number(after.tasks) + QLatin1Char('/') + QString::number(LMEconomy::minTasks) +
                      QLatin1Char(')');
    }
    pieces << w.spend + QLatin1Char(' ') + LMEconomy::usd(spend.day);
    if (const QStringList names = low(); !names.isEmpty())
        pieces << QStringLiteral("💳 ") + names.join(QStringLiteral(", "));
    // Stale figures are still shown, only marked as old at the end.
    if (stale(now)) pieces << w.old;
    return pieces.join(kDot);
}

QStringList LMEconomySummary::details(const QString& lang) const {
    const LMEconomy::Words w = LMEconomy::words(lang);
    QStringList lines;
    // Unlike `line`, this does not wait for `ready`: without figures before the change the
    // comparison starts from 0 and shows "0%".
    lines << comparison(w.perTask, before.tokensPerTask, after.tokensPerTask, savedPct(), before.usdPerTask,
                        after.usdPerTask);
    lines << comparison(w.perDayLong, before.tokensPerDay, after.tokensPerDay, savedDayPct(),
                        before.usdPerDay, after.usdPerDay);
    QString tasks = w.tasks + QStringLiteral(": ") + QString::number(before.tasks) + kArrow +
                    QString::number(after.tasks);
    if (since) tasks += kDot + w.since + QLatin1Char(' ') + *since;
    lines << tasks;
    lines << w.services + QStringLiteral(": ") + LMEconomy::usd(spend.day) + QLatin1Char(' ') + w.day + kDot +
                 LMEconomy::usd(spend.week) + QLatin1Char(' ') + w.week + kDot + LMEconomy::usd(spend.month) +
                 QLatin1Char(' ') + w.month;
    for (const LMEconomyService& s : spend.services) {
        const bool low = s.low.value_or(false);
        // A service is listed when it states what is left or runs low. One that is low without a
        // `left` text gets a dash in its place.
        if (!s.left && !low) continue;
        lines << (low ? QStringLiteral("💳") : QStringLiteral("•")) + QLatin1Char(' ') + s.name +
                     QStringLiteral(": ") + w.left + QLatin1Char(' ') + s.left.value_or(QStringLiteral("—"));
    }
    return lines;
}

// Mirrors `decode`: the keys are the same, and an omitted optional reads back as absent. `format`
// is written as it stands, but `decode` accepts only 1.
QJsonObject LMEconomySummary::toJson() const {
    QJsonArray services;
    for (const LMEconomyService& s : spend.services) {
        QJsonObject one{{QStringLiteral("name"), s.name}};
        if (s.day) one.insert(QStringLiteral("day"), *s.day);
        if (s.month) one.insert(QStringLiteral("month"), *s.month);
        if (s.left) one.insert(QStringLiteral("left"), *s.left);
        if (s.low) one.insert(QStringLiteral("low"), *s.low);
        services.append(one);
    }
    QJsonObject json{
        {QStringLiteral("format"), format},
        {QStringLiteral("updated"), updated},
        {QStringLiteral("before"), periodJson(before)},
        {QStringLiteral("after"), periodJson(after)},
        {QStringLiteral("spend"), QJsonObject{{QStringLiteral("day"), spend.day},
                                              {QStringLiteral("week"), spend.week},
                                              {QStringLiteral("month"), spend.month},
                                              {QStringLiteral("services"), services}}},
    };
    if (url) json.insert(QStringLiteral("url"), *url);
    if (since) json.insert(QStringLiteral("since"), *since);
    return json;
}

namespace LMEconomy {

std::optional<double> num(const QJsonObject& json, const QString& key) {
    // JSON keeps no integers apart from floating point: an integer reads as the same number.
    const QJsonValue v = json.value(key);
    // A number written as a text, such as "5", is not converted and gives none.
    if (!v.isDouble()) return std::nullopt;
    const double x = v.toDouble();
    if (!std::isfinite(x)) return std::nullopt;
    return x;
}

QString file() {
    const QString env = qEnvironmentVariable("LM_ECONOMY_FILE");
    if (!env.isEmpty()) return env;
    // The environment is consulted on every call, so a changed variable takes effect at the next
    // one.
    return LMHub::projects() + QStringLiteral("/tallyra/stats/summary.json");
}

bool enabled() {
    // The settings list what is switched off, so a module they do not mention is enabled.
    return !LMHub::settings().disabled.contains(QLatin1String(moduleID));
}

std::optional<LMEconomySummary> load(const QString& path) {
    if (!enabled()) return std::nullopt;
    // Another program writes it: whatever stands there is read only as a regular file of a summary's size.
    const FileContents file = readRegularFile(path, kSummaryLimit);
    // Every other read outcome looks the same to the caller: no summary.
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return decode(file.data);
}

std::optional<LMEconomySummary> decode(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject json = doc.object();

    LMEconomySummary s;
    // What is no whole number of 64 bits reads as missing.
    s.format = Json::integer(json.value(QStringLiteral("format"))).value_or(1);
    // A missing or unusable format has already become 1 and passes; a stated 2 ends here, before
    // any field is interpreted.
    if (s.format != 1) return std::nullopt;
    s.updated = numberOr(json, QStringLiteral("updated"), 0);
    s.url = text(json, QStringLiteral("url"));
    s.since = text(json, QStringLiteral("since"));
    s.before = period(json.value(QStringLiteral("before")));
    s.after = period(json.value(QStringLiteral("after")));
    s.spend = spend(json.value(QStringLiteral("spend")));
    return s;
}

std::optional<QUrl> pageURL(const std::optional<LMEconomySummary>& summary, const QString& file) {
    if (summary && summary->url) {
        // Only what a browser opens as a page: no custom schemes that start other programs.
        const QUrl url(*summary->url, QUrl::StrictMode);
        const QString scheme = url.scheme();
        if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                              scheme == QLatin1String("file")))
            return url;
    }
    // Also reached when the summary's own address is refused. For "/a/stats/summary.json" the page
    // is "/a/stats/index.html".
    const QString page = QFileInfo(file).path() + QStringLiteral("/index.html");
    if (QFileInfo::exists(page)) return QUrl::fromLocalFile(page);
    return std::nullopt;
}

QString phrase(const QString& lang, const QString& name) {
    const LM::Table table = LM::table();
    const QString key = QStringLiteral("economy.") + name;
    // The last resort is the key itself, so a text missing in both languages shows as, say,
    // "economy.saving".
    return table.value(languageOf(lang)).value(key, table.value(QStringLiteral("ru")).value(key, key));
}

Words words(const QString& lang) {
    const auto word = [&](const char* name) { return phrase(lang, QLatin1String(name)); };
    // Filled by position: the order must match the fields of `Words`. All are texts, so a swap
    // would still compile.
    return {word("saving"),   word("tokens"),  word("perDay"),     word("collecting"), word("spend"),
            word("old"),      word("perTask"), word("perDayLong"), word("tasks"),      word("since"),
            word("services"), word("day"),     word("week"),       word("month"),      word("left")};
}

QString usd(double x) {
    // Negative amounts (and what is no number) show as nothing spent.
    if (!(x > 0)) x = 0;
    // Cents show only below 10: 4.256 gives "$4.26", 12.7 gives "$13". The tier is chosen before
    // rounding, so 9.996 gives "$10.00". Amounts from 100 go through `whole`, which also clamps
    // infinity.
    if (x >= 100) return QLatin1Char('$') + wholeText(x);
    return QLatin1Char('$') + fixed(x, x >= 10 ? 0 : 2);
}

QString tokens(double x) {
    const struct {
        double size;
        char unit;
    } units[] = {{1e9, 'B'}, {1e6, 'M'}, {1e3, 'K'}};
    // Largest unit first, so the first one that fits wins. NaN fits none and ends as "0" through
    // `wholeText`.
    for (const auto& [size, unit] : units) {
        if (!(x >= size)) continue;
        const double scaled = x / size;
        // One decimal below ten units, with a bare ".0" removed: 1500 gives "1.5K", 2000 gives
        // "2K", 12345 gives "12K". Rounding never moves to the next unit, so 999999 gives "1000K".
        const QString number =
            scaled < 10 ? fixed(scaled, 1).replace(QStringLiteral(".0"), QString()) : wholeText(scaled);
        return number + QLatin1Char(unit);
    }
    return x < 0 ? QStringLiteral("0") : wholeText(x);
}

QString pct(double x) {
    const qint64 n = whole(std::fabs(x));
    // Tested after rounding, so 0.4 and -0.4 both show "0%" without a sign.
    if (n == 0) return QStringLiteral("0%");
    // The sign tells how the tokens moved, not the saving: 25 saved gives "−25%", -25 gives
    // "+25%".
    return (x > 0 ? QString(kMinus) : QStringLiteral("+")) + QString::number(n) + QLatin1Char('%');
}

} // namespace LMEconomy
