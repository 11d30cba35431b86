/*
 * Turns a system reading into what a person sees: a short value, a colour level and an explaining
 * sentence per item. The caller hands an LMSystemStats to value, level or explain; value formats
 * the numbers, level passes them to the LMStatThresholds functions, and explain picks a text key
 * and lets filled put the numbers in. Texts come from one constant table, looked up by t in the
 * language that languageState holds under a mutex. worst folds separate levels into one. The item
 * ids join the parts: they serve as saved names and, behind "stats.", as title keys.
 */
#include "kit/stats/SystemStats.h"

#include "kit/basics/Strings.h"
#include "platform/Languages.h"
#include "platform/PlatformWords.h"

#include <QHash>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

using Texts = QHash<QString, QString>;

// Two tables with the same keys; "%@", "%d", "%p", "%e", "%s", "%b", "%c" are filled by explain.
const QHash<QString, Texts>& table() {
    // The lambda runs once, on the first call. After that the tables are only read, so lookups
    // take no lock.
    static const QHash<QString, Texts> tables = [] {
        // One row holds both languages, so a key cannot be added to one table and forgotten in the
        // other.
        struct Row {
            const char* key;
            const char* ru;
            const char* en;
        };
        // Figures inside the sentences, such as 70° and 90°, are plain text. explain picks a
        // sentence by the LMStatThresholds constants, so after a change to a threshold the wording
        // needs checking too.
        static const Row rows[] = {
            {"stats.title", "Состояние Мака", "Mac status"},
            {"stats.open", "Подробно", "Details"},
            {"stats.launch", "Запустить «Острел»", "Launch Ostrel"},
            {"stats.ok", "всё в порядке", "all good"},
            {"stats.attention", "есть на что посмотреть", "worth a look"},
            {"stats.notrunning", "Острел не запущен", "Ostrel is not running"},
            {"stats.notinstalled", "Острел не установлен", "Ostrel is not installed"},
            {"stats.notrunning.short", "Острел выкл", "Ostrel off"},
            {"stats.notinstalled.short", "нет Острела", "no Ostrel"},
            {"stats.nodata", "нет данных", "no data"},
            {"stats.top", "Больше всего нагружают", "Top load"},
            {"stats.cpu", "Процессор", "CPU"},
            {"stats.temp", "Температура", "Temperature"},
            {"stats.fan", "Вентилятор", "Fan"},
            {"stats.memory", "Память", "Memory"},
            {"stats.swap", "Подкачка", "Swap"},
            {"stats.net", "Сеть", "Network"},
            {"stats.battery", "Батарея", "Battery"},
            {"stats.gpu", "Видеокарта", "GPU"},
            {"stats.studio", "Студия", "Studio"},
            {"stats.swap.ok", "Подкачка %@ ГБ — это нормально, памяти хватает.",
             "Swap %@ GB — fine, memory is enough."},
            {"stats.swap.bad", "Подкачка %@ ГБ: памяти не хватает, Мак использует диск — от этого тормозит.",
             "Swap %@ GB: not enough memory, the Mac uses the disk — that is why it is slow."},
            {"stats.swap.who", "Больше всего занимает %@ — закройте, если не нужен.",
             "Biggest user: %@ — close it if not needed."},
            {"stats.temp.ok", "Процессор %@ °C — прохладно, до 70° всё в порядке.",
             "CPU %@ °C — cool, up to 70° is fine."},
            {"stats.temp.warm",
             "Процессор %@ °C — тепло, это нормально под нагрузкой; выше 90° Мак начнёт сбрасывать частоту.",
             "CPU %@ °C — warm, normal under load; above 90° the Mac throttles."},
            {"stats.temp.hot",
             "Процессор %@ °C — горячо, Мак сбрасывает частоту от нагрева. Дайте ему остыть.",
             "CPU %@ °C — hot, the Mac is throttling. Let it cool down."},
            {"stats.fan.none", "Вентиляторов нет.", "No fans."},
            {"stats.fan.quiet", "Вентилятор тихий: %d об/мин (%p% от максимума).",
             "Fan is quiet: %d rpm (%p% of max)."},
            {"stats.fan.working", "Вентилятор работает: %d об/мин (%p%). Шумит, потому что Мак греется.",
             "Fan is working: %d rpm (%p%). Noisy because the Mac is warm."},
            {"stats.fan.full", "Вентилятор на полную: %d об/мин (%p%). Мак сильно греется.",
             "Fan at full speed: %d rpm (%p%). The Mac is very hot."},
            {"stats.fan.who", "Греет больше всего: %@.", "Heating most: %@."},
            {"stats.pressure.ok",
             "Давление памяти зелёное: Мак справляется, даже если занято много — это важнее процента.",
             "Memory pressure green: the Mac copes, even if a lot is used."},
            {"stats.pressure.warn",
             "Давление памяти жёлтое: Мак сжимает память и начинает использовать диск. Закройте что-нибудь "
             "тяжёлое.",
             "Memory pressure yellow: compressing and swapping. Close something heavy."},
            {"stats.pressure.bad",
             "Давление памяти красное: Мак задыхается, всё тормозит. Закройте эмуляторы и лишние сессии.",
             "Memory pressure red: everything is slow. Close emulators and extra sessions."},
            {"stats.cpu.ok", "Процессор загружен на %@% — есть запас.", "CPU at %@% — headroom left."},
            {"stats.cpu.busy", "Процессор загружен на %@% — всё занято, программы ждут друг друга.",
             "CPU at %@% — fully busy, apps wait for each other."},
            {"stats.battery.ac", "Мак от сети.", "On power."},
            {"stats.battery.on", "Мак на батарее, %@%.", "On battery, %@%."},
            {"stats.battery.studio", "Мак на батарее (%@%), студия работает — подключите зарядку.",
             "On battery (%@%) while the studio works — plug in."},
            {"stats.gpu.line",
             "Загрузка видеокарты. Кто именно грузит — macOS без прав администратора не отдаёт.",
             "GPU load. macOS does not tell which app without admin rights."},
            // The hyphen of Wi‑Fi does not break.
            {"stats.net.line", "Приём и отдача сейчас (Wi\u2011Fi, Ethernet, модем).",
             "Download and upload right now."},
            {"stats.studio.line", "Эмуляторов %e, симуляторов %s, сборок %b, Claude %c.",
             "Emulators %e, simulators %s, builds %b, Claude %c."},
        };
        // insert replaces an earlier value, so of two rows with the same key the later one would
        // win, in both languages.
        QHash<QString, Texts> out;
        for (const Row& row : rows) {
            out[QStringLiteral("ru")].insert(QString::fromUtf8(row.key), QString::fromUtf8(row.ru));
            out[QStringLiteral("en")].insert(QString::fromUtf8(row.key), QString::fromUtf8(row.en));
        }
        return out;
    }();
    return tables;
}

// code is read and written only with lock held, by language() and setLanguage(). Its first value
// is worked out from the user's preferred languages when the object is made.
struct Language {
    std::mutex lock;
    QString code = LM::languageFor(preferredLanguages());
};

// A function-local static is made on first use by exactly one thread, so callers that arrive
// together share the same mutex.
Language& languageState() {
    static Language state;
    return state;
}

QString whole(qint64 n) {
    return QString::number(n);
}

// Looks the text up first and puts the values in afterwards, so PlatformWords::apply, which t
// runs, never touches a value such as a program name. For "stats.fan.quiet", %d = 1200 and %p = 20
// give "Fan is quiet: 1200 rpm (20% of max)."; the percent sign after %p is part of the text and
// stays.
QString filled(const QString& key, std::initializer_list<std::pair<const char*, QString>> values) {
    QString text = LMStatStrings::t(key);
    // Replacement goes in list order and also scans values already put in. A value that contained
    // a later placeholder would be rewritten, so calls with several placeholders pass only
    // numbers, and a name goes in alone.
    for (const auto& [placeholder, value] : values)
        text.replace(QLatin1String(placeholder), value);
    return text;
}

// Level of the fastest fan, or nothing when there is no fan or no usable maximum to measure it
// against. Callers turn nothing into good.
std::optional<LMStatLevel> fanLevel(const LMSystemStats& s) {
    const std::optional<LMSystemStats::Fan> f = s.fastestFan();
    // The negated form refuses NaN along with zero and negative maximums, so the division below
    // has a positive divisor.
    if (!f || !(f->max > 0)) return std::nullopt;
    // Speed as a percentage of the maximum: 3000 rpm out of 6000 is judged as 50.
    return LMStatThresholds::fan(f->rpm / f->max * 100);
}

} // namespace

// ---- levels and colours ----

namespace LMStatColor {
// Each colour is built on the first call and copied out from then on.
QColor good() {
    static const QColor c = QColor::fromRgbF(0.2039f, 0.7804f, 0.349f);
    return c;
}
QColor warn() {
    static const QColor c = QColor::fromRgbF(1, 0.8f, 0);
    return c;
}
QColor bad() {
    static const QColor c = QColor::fromRgbF(1, 0.2314f, 0.1882f);
    return c;
}
QColor idle() {
    static const QColor c = QColor::fromRgbF(0.5569f, 0.5569f, 0.5765f);
    return c;
}
} // namespace LMStatColor

// bad leaves the switch and is returned at the end, so a value outside the enum also comes out red
// and every path returns a colour.
QColor lmStatLevelColor(LMStatLevel level) {
    switch (level) {
    case LMStatLevel::good:
        return LMStatColor::good();
    case LMStatLevel::warn:
        return LMStatColor::warn();
    case LMStatLevel::bad:
        break;
    }
    return LMStatColor::bad();
}

// The range is tested before the cast, so a stray number such as 3 gives nothing instead of a
// level that no switch names.
std::optional<LMStatLevel> lmStatLevel(int rawValue) {
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return LMStatLevel(rawValue);
}

namespace LMStatThresholds {

namespace {
// Both limits are inclusive, and bad has to be tested first because a value past it is past warn
// too. A missing value is good, so an absent sensor raises no alarm; NaN fails both comparisons
// and is good as well.
LMStatLevel bounds(std::optional<double> value, double warn, double bad) {
    if (!value) return LMStatLevel::good;
    if (*value >= bad) return LMStatLevel::bad;
    if (*value >= warn) return LMStatLevel::warn;
    return LMStatLevel::good;
}
} // namespace

LMStatLevel cpu(std::optional<double> percent) {
    return bounds(percent, cpuWarn, cpuBad);
}
LMStatLevel temp(std::optional<double> celsius) {
    return bounds(celsius, tempWarn, tempBad);
}
LMStatLevel swap(std::optional<double> gib) {
    return bounds(gib, swapWarnGB, swapBadGB);
}
LMStatLevel fan(std::optional<double> percentOfMax) {
    return bounds(percentOfMax, fanWarn, fanBad);
}
// Matches exact values, not a scale: 2 and 4 are the levels that explain describes as yellow and
// red. Anything else, 3 or a missing value included, is good.
LMStatLevel pressure(std::optional<qint64> level) {
    if (level == 4) return LMStatLevel::bad;
    if (level == 2) return LMStatLevel::warn;
    return LMStatLevel::good;
}
// Only a known charge with onAC known to be false can raise a level. An empty onAC differs from
// false, so it also returns good here.
LMStatLevel battery(std::optional<qint64> percent, std::optional<bool> onAC) {
    if (!percent || onAC != false) return LMStatLevel::good;
    // The lower limit comes first, because a charge of 10 or less may also lie under batteryLow.
    if (*percent <= 10) return LMStatLevel::bad;
    if (*percent <= batteryLow) return LMStatLevel::warn;
    return LMStatLevel::good;
}
// Unlike pressure this is a rising scale, so values above 2 stay bad.
LMStatLevel thermal(qint64 state) {
    if (state >= 2) return LMStatLevel::bad;
    if (state == 1) return LMStatLevel::warn;
    return LMStatLevel::good;
}

} // namespace LMStatThresholds

// The overall level is the most serious of the seven below. GPU load, network and studio counts do
// not take part, though the GPU temperature can through hottest().
LMStatLevel LMSystemStats::worst() const {
    const LMStatLevel levels[] = {
        LMStatThresholds::cpu(cpu),
        LMStatThresholds::temp(hottest()),
        LMStatThresholds::swap(swapGB()),
        LMStatThresholds::pressure(memPressure),
        fanLevel(*this).value_or(LMStatLevel::good),
        LMStatThresholds::battery(battery, onAC),
        LMStatThresholds::thermal(thermal.value_or(0)),
    };
    // std::max on the enum works only while its values rise from good through warn to bad;
    // reordering them would change the result.
    LMStatLevel out = LMStatLevel::good;
    for (const LMStatLevel level : levels)
        out = std::max(out, level);
    return out;
}

// ---- items ----

namespace LMStatItems {

// Order matters: toggle in the reader sorts the shown items by this list. An item left out here
// could not be found by fromId, so it would be lost when saved choices are loaded.
const QVector<LMStatItem>& allCases() {
    static const QVector<LMStatItem> all{LMStatItem::cpu,     LMStatItem::temp, LMStatItem::fan,
                                         LMStatItem::memory,  LMStatItem::swap, LMStatItem::net,
                                         LMStatItem::battery, LMStatItem::gpu,  LMStatItem::studio};
    return all;
}

// What the reader shows when the saved choice is missing or holds no known id.
const QVector<LMStatItem>& defaults() {
    static const QVector<LMStatItem> shown{LMStatItem::cpu, LMStatItem::temp, LMStatItem::memory,
                                           LMStatItem::swap};
    return shown;
}

// Indexed by the enum value, so the order must follow the LMStatItem declaration. These strings
// are saved in the settings and form the title keys; renaming one would drop that item from saved
// choices.
QString id(LMStatItem item) {
    static const char* const ids[] = {"cpu", "temp",    "fan", "memory", "swap",
                                      "net", "battery", "gpu", "studio"};
    return QString::fromLatin1(ids[int(item)]);
}

// The inverse of id, found by trying each item. An unknown or misspelled id gives nothing, which
// lets the reader pass over it.
std::optional<LMStatItem> fromId(const QString& raw) {
    for (const LMStatItem item : allCases())
        if (id(item) == raw) return item;
    return std::nullopt;
}

// Picture names, indexed by the enum value just as in id, so a new item needs an entry at the same
// position in both arrays.
QString symbol(LMStatItem item) {
    static const char* const symbols[] = {"cpu",
                                          "thermometer.medium",
                                          "fanblades",
                                          "memorychip",
                                          "arrow.left.arrow.right",
                                          "arrow.up.arrow.down",
                                          "battery.75percent",
                                          "rectangle.3.group",
                                          "hammer"};
    return QString::fromLatin1(symbols[int(item)]);
}

// Builds the table key from the id: memory becomes "stats.memory". An item without such a row
// would show the bare key.
QString title(LMStatItem item) {
    return LMStatStrings::t(QStringLiteral("stats.") + id(item));
}

} // namespace LMStatItems

// ---- texts ----

namespace LMStatStrings {

// Returns a copy made under the lock, so the caller can use it while another thread calls
// setLanguage.
QString language() {
    Language& s = languageState();
    const std::lock_guard guard(s.lock);
    return s.code;
}

void setLanguage(const QString& language) {
    Language& s = languageState();
    const std::lock_guard guard(s.lock);
    s.code = language;
}

// Tries the current language, then Russian, then gives the key back. language() has released its
// lock by the time the tables are searched.
QString t(const QString& key) {
    const QHash<QString, Texts>& tables = table();
    if (const auto lang = tables.constFind(language()); lang != tables.cend())
        if (const auto text = lang->constFind(key); text != lang->cend()) return PlatformWords::apply(*text);
    // Also reached when setLanguage was given a code that has no table, since codes are not
    // checked there.
    if (const auto ru = tables.constFind(QStringLiteral("ru")); ru != tables.cend())
        if (const auto text = ru->constFind(key); text != ru->cend()) return PlatformWords::apply(*text);
    // A missing text shows up as its own key on screen, not as an empty label.
    return key;
}

QString num(double value, int digits) {
    return LM::num(value, digits, language());
}

} // namespace LMStatStrings

// ---- formats ----

namespace LMStatFormat {

// Drops the fraction and clamps to the qint64 range, because casting a double that does not fit is
// undefined behaviour. NaN becomes 0: 1999.9 gives 1999 and 1e30 gives the largest qint64.
qint64 truncated(double value) {
    // 2^63 itself does not fit.
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<qint64>::min();
    return qint64(value);
}

// Halves go away from zero, so 69.5 becomes 70 and -2.5 becomes -3. The clamping is left to
// truncated.
qint64 rounded(double value) {
    return truncated(std::round(value));
}

// Divides by 1024 until the number is below 1024 or the last unit is reached, so huge sizes stay
// in the last unit. 1610612736 bytes take three divisions and become 1.5 in the fourth unit.
QString gb(quint64 bytes) {
    static const char* const units[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
    double x = double(bytes);
    int unit = 0;
    while (x >= 1024 && unit < 4) {
        x /= 1024;
        ++unit;
    }
    // One decimal only for values under 10 in the two largest units, where a whole number would
    // hide too much; 12.4 is shown without a fraction.
    const int digits = x < 10 && unit >= 3 ? 1 : 0;
    return LMStatStrings::num(x, digits) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

// Steps by 1000 here, not by 1024 as in gb. 1500 per second becomes 1.5 in the second unit, while
// 999 stays in the first.
QString rate(double perSecond) {
    static const char* const units[] = {"Б/с", "КБ/с", "МБ/с", "ГБ/с"};
    double a = perSecond >= 0 ? perSecond : 0; // NaN too
    int unit = 0;
    while (a >= 1000 && unit < 3) {
        a /= 1000;
        ++unit;
    }
    // Plain bytes get no fraction; in larger units values under 10 get one decimal.
    const int digits = unit > 0 && a < 10 ? 1 : 0;
    return LMStatStrings::num(a, digits) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

// The short text for one item, or nothing when its reading is missing, so the caller can tell no
// data from zero.
std::optional<QString> value(LMStatItem item, const LMSystemStats& s) {
    const auto percent = [](std::optional<double> v) -> std::optional<QString> {
        if (!v) return std::nullopt;
        return whole(rounded(*v)) + QLatin1Char('%');
    };
    switch (item) {
    case LMStatItem::cpu:
        return percent(s.cpu);
    case LMStatItem::temp: {
        // tempCPUMax wins when present, even over a higher tempCPU. level and explain use
        // hottest() instead, which also looks at the GPU.
        const std::optional<double> t = s.tempCPUMax ? s.tempCPUMax : s.tempCPU;
        if (!t) return std::nullopt;
        return whole(rounded(*t)) + QStringLiteral("°");
    }
    case LMStatItem::fan: {
        const std::optional<LMSystemStats::Fan> f = s.fastestFan();
        if (!f) return std::nullopt;
        return whole(truncated(f->rpm));
    }
    case LMStatItem::memory:
        return percent(s.memPercent());
    case LMStatItem::swap:
        if (!s.swap) return std::nullopt;
        return gb(*s.swap);
    case LMStatItem::net:
        // Both directions are needed; with one of them missing no half line is shown.
        if (!s.netIn || !s.netOut) return std::nullopt;
        return QStringLiteral("↓") + rate(*s.netIn) + QStringLiteral(" ↑") + rate(*s.netOut);
    case LMStatItem::battery:
        if (!s.battery) return std::nullopt;
        // A missing charging flag compares unequal to true and adds no sign. The second character,
        // U+FE0E, asks for the plain text form of the bolt, not the colour emoji.
        return whole(*s.battery) + QLatin1Char('%') +
               (s.charging == true ? QStringLiteral("\u26A1\uFE0E") : QString());
    case LMStatItem::gpu:
        return percent(s.gpu);
    case LMStatItem::studio:
        break;
    }
    // studioCount treats missing counts as zero, so this item has a value even in an empty record.
    return whole(s.studioCount());
}

// Colour for a single item, from the same threshold functions that worst uses. Memory is judged by
// pressure, not by the percentage that value shows.
LMStatLevel level(LMStatItem item, const LMSystemStats& s) {
    switch (item) {
    case LMStatItem::cpu:
        return LMStatThresholds::cpu(s.cpu);
    case LMStatItem::temp:
        return LMStatThresholds::temp(s.hottest());
    case LMStatItem::fan:
        return fanLevel(s).value_or(LMStatLevel::good);
    case LMStatItem::memory:
        return LMStatThresholds::pressure(s.memPressure);
    case LMStatItem::swap:
        return LMStatThresholds::swap(s.swapGB());
    case LMStatItem::battery:
        return LMStatThresholds::battery(s.battery, s.onAC);
    case LMStatItem::gpu:
        // The GPU has no limits of its own and borrows those of the processor.
        return LMStatThresholds::cpu(s.gpu);
    case LMStatItem::net:
    case LMStatItem::studio:
        break;
    }
    // Network and studio numbers have no limits, so they stay good whatever they are.
    return LMStatLevel::good;
}

// A full sentence for one item. Where a number is needed and missing, it gives the "no data" text,
// so unlike value it returns a string on every path.
QString explain(LMStatItem item, const LMSystemStats& s) {
    const QString nodata = LMStatStrings::t(QStringLiteral("stats.nodata"));
    switch (item) {
    case LMStatItem::cpu: {
        if (!s.cpu) return nodata;
        // The choice uses the exact value and the text the rounded one, so just under the limit
        // the "ok" sentence can show the limit itself.
        const char* key = *s.cpu >= LMStatThresholds::cpuWarn ? "stats.cpu.busy" : "stats.cpu.ok";
        return filled(QString::fromLatin1(key), {{"%@", whole(rounded(*s.cpu))}});
    }
    case LMStatItem::temp: {
        const std::optional<double> h = s.hottest();
        if (!h) return nodata;
        // Tested from the hottest limit down, with the same constants as LMStatThresholds::temp,
        // so sentence and colour change together.
        const char* key = *h >= LMStatThresholds::tempBad    ? "stats.temp.hot"
                          : *h >= LMStatThresholds::tempWarn ? "stats.temp.warm"
                                                             : "stats.temp.ok";
        return filled(QString::fromLatin1(key), {{"%@", whole(rounded(*h))}});
    }
    case LMStatItem::fan: {
        const std::optional<LMSystemStats::Fan> f = s.fastestFan();
        if (!f) return LMStatStrings::t(QStringLiteral("stats.fan.none"));
        const bool scaled = f->max > 0;
        // Cut to a whole percent before the comparisons, so 4790 of 6000 rpm, about 79.8, counts
        // as 79 and is still "working"; 80 is the first "full" value.
        const qint64 p = scaled ? truncated(f->rpm / f->max * 100) : 0;
        // The limits 40 and 79 belong to the wording only; the colour comes from fanWarn and
        // fanBad. A fan without a usable maximum gets the quiet sentence.
        const char* key = !scaled || p < 40 ? "stats.fan.quiet"
                          : p > 79          ? "stats.fan.full"
                                            : "stats.fan.working";
        QString text = filled(QString::fromLatin1(key), {{"%d", whole(truncated(f->rpm))}, {"%p", whole(p)}});
        // The first entry of topCPU is named, and only from a load of 50 upwards, so a nearly idle
        // program is not blamed for the heat.
        if (s.topCPU && !s.topCPU->isEmpty() && s.topCPU->front().cpu >= 50)
            text +=
                QLatin1Char(' ') + filled(QStringLiteral("stats.fan.who"), {{"%@", s.topCPU->front().name}});
        return text;
    }
    case LMStatItem::memory:
        if (s.memPressure == 4) return LMStatStrings::t(QStringLiteral("stats.pressure.bad"));
        if (s.memPressure == 2) return LMStatStrings::t(QStringLiteral("stats.pressure.warn"));
        return LMStatStrings::t(QStringLiteral("stats.pressure.ok"));
    case LMStatItem::swap: {
        const std::optional<double> g = s.swapGB();
        if (!g) return nodata;
        // Below the warning limit a decimal is shown, as small amounts differ by fractions; from
        // the limit on a whole number is enough. This is the limit at which the level leaves good.
        QString text = *g < LMStatThresholds::swapWarnGB
                           ? filled(QStringLiteral("stats.swap.ok"), {{"%@", LMStatStrings::num(*g, 1)}})
                           : filled(QStringLiteral("stats.swap.bad"), {{"%@", LMStatStrings::num(*g, 0)}});
        // Names the first entry of topMemory as it stands in the record; the list is not sorted
        // here.
        if (s.topMemory && !s.topMemory->isEmpty())
            text += QLatin1Char(' ') +
                    filled(QStringLiteral("stats.swap.who"), {{"%@", s.topMemory->front().name}});
        return text;
    }
    case LMStatItem::net:
        return LMStatStrings::t(QStringLiteral("stats.net.line"));
    case LMStatItem::battery:
        if (!s.battery) return nodata;
        if (s.onAC == true) return LMStatStrings::t(QStringLiteral("stats.battery.ac"));
        // Running emulators, simulators or builds change the advice to plugging in. Both texts
        // take the charge through the same placeholder.
        return filled(QString::fromLatin1(s.studioCount() > 0 ? "stats.battery.studio" : "stats.battery.on"),
                      {{"%@", whole(*s.battery)}});
    case LMStatItem::gpu:
        return LMStatStrings::t(QStringLiteral("stats.gpu.line"));
    case LMStatItem::studio:
        break;
    }
    // Missing counts are written as 0. The last value joins busy and total, so 2 busy out of 5
    // reads "2/5".
    return filled(
        QStringLiteral("stats.studio.line"),
        {{"%e", whole(s.emulators.value_or(0))},
         {"%s", whole(s.simulators.value_or(0))},
         {"%b", whole(s.builders.value_or(0))},
         {"%c", whole(s.claudeBusy.value_or(0)) + QLatin1Char('/') + whole(s.claudeTotal.value_or(0))}});
}

} // namespace LMStatFormat
