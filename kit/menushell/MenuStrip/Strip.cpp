/*
 * Decides what stands in the strip, in which order and slot, and what the sensors say. entries()
 * filters and sorts the registered icons, split() divides them between the strip and the "+"
 * counter, and slot(), entry() and slotOfEntry() convert between a click, a slot and an index.
 * Slots count from 0 at the left while entries are laid out from the right, so the two run in
 * opposite directions. For sensors, sensorIds() picks the ids and readings() turns a sample into
 * texts, symbols and dots in that order. No state is kept between calls.
 */
#include "kit/menushell/MenuStrip.h"

#include <QCollator>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

#include <signal.h>

namespace LMStrip {

namespace {

const QString hubBundle = QStringLiteral("app.delmar.os");

qint64 percent(double value) {
    return static_cast<qint64>(std::round(value));
}

QString gigabytes(double bytes) {
    // Decimal gigabytes without a fraction: 16,400,000,000 bytes read as 16.
    return QString::asprintf("%.0f ГБ", bytes / 1'000'000'000.0);
}

QString fillDot(double value, double yellow) {
    // Tests the unrounded value: 84.6 is shown as 85% but stays green with a yellow limit of 85.
    if (value >= 95) return QStringLiteral("red");
    if (value >= yellow) return QStringLiteral("yellow");
    return QStringLiteral("green");
}

} // namespace

bool defaultAlive(const LMMenuBarIconRecord& record) {
    // Signal 0 delivers nothing and only checks that the process can be signaled. The pid must be
    // positive, since zero and negative numbers stand for process groups.
    return record.pid > 0 && ::kill(record.pid, 0) == 0;
}

bool defaultAppExists(const QString& path) {
    return !path.isEmpty() && QFileInfo::exists(path);
}

QString liveDot(const QString& reported, bool alive) {
    if (!alive) return QStringLiteral("gray");
    const QString dot = LMMenuBar::normalDot(reported);
    // A running module is never shown as gray, which is kept for those that do not run.
    if (dot == QLatin1String("gray") || dot == QLatin1String("none")) return QStringLiteral("green");
    return dot;
}

QList<LMStripEntry> entries(const QList<LMMenuBarIconRecord>& registered, const QList<LMModule>& modules,
                            const QStringList& hidden, const QStringList& disabled,
                            const LMMenuBarSettings& settings,
                            const std::function<bool(const LMMenuBarIconRecord&)>& alive,
                            const std::function<bool(const QString&)>& appExists) {
    const QSet<QString> hiddenSet(hidden.begin(), hidden.end());
    const QSet<QString> off(settings.stripOff.begin(), settings.stripOff.end());
    QSet<QString> disabledBundles;
    for (const LMModule& m : modules)
        if (disabled.contains(m.id)) disabledBundles.insert(m.bundle);
    QList<bool> live;
    live.reserve(registered.size());
    QSet<QString> liveSymbols;
    for (const LMMenuBarIconRecord& r : registered) {
        // Asked once for each record and remembered, so both passes see the same answer even if a
        // process ends in between.
        live.append(alive(r));
        if (live.back()) liveSymbols.insert(r.symbol);
    }

    QList<LMStripEntry> out;
    QSet<QString> seen;
    for (qsizetype i = 0; i < registered.size(); ++i) {
        const LMMenuBarIconRecord& r = registered[i];
        // The strip takes the icons listed as hidden, apart from the hub itself, those the user
        // took out and those of disabled modules.
        if (!hiddenSet.contains(r.bundle) || r.bundle == hubBundle || off.contains(r.bundle) ||
            disabledBundles.contains(r.bundle))
            continue;
        // A module that does not run keeps its place only while its application exists and no
        // running one uses the same symbol.
        if (!live[i] && (!appExists(r.app) || liveSymbols.contains(r.symbol))) continue;
        // Checked after the filters, so a record they reject does not block a later one of the
        // same bundle.
        if (seen.contains(r.bundle)) continue;
        seen.insert(r.bundle);
        // The text of a module that does not run is dropped, since it would be out of date.
        out.append(LMStripEntry{r.bundle, r.name, r.symbol, liveDot(r.dot, live[i]),
                                live[i] ? r.text : QString(), live[i], r.app});
    }

    // An entry's position in the module list, or nothing for a bundle that is not in it.
    const auto place = [&](const LMStripEntry& e) -> std::optional<qsizetype> {
        for (qsizetype i = 0; i < modules.size(); ++i)
            if (modules[i].bundle == e.bundle) return i;
        return std::nullopt;
    };
    // The C locale's collator compares code units and ignores numeric mode; fall back to a real one.
    QLocale locale;
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator{locale};
    // Digits compare as numbers, so "Disk 2" comes before "Disk 10".
    collator.setNumericMode(true);
    std::stable_sort(out.begin(), out.end(), [&](const LMStripEntry& a, const LMStripEntry& b) {
        // Entries from the module list come first and keep its order; the others follow by name.
        const std::optional<qsizetype> pa = place(a), pb = place(b);
        if (pa && pb) return *pa < *pb;
        if (pa || pb) return pa.has_value();
        return collator.compare(a.name, b.name) < 0;
    });
    // The order from the settings is applied last, on top of this default one.
    return LMMenuBar::ordered(out, settings.order, [](const LMStripEntry& e) { return e.bundle; });
}

std::pair<int, int> split(int count, int max) {
    // Without room for even one slot, a lone entry is still shown, while several all go behind the
    // counter: 4 entries give 0 and 4.
    if (max < 1) return count > 1 ? std::pair{0, count} : std::pair{count, 0};
    // The counter uses one of the `max` slots: 8 entries with a max of 6 give 5 shown and 3 behind
    // it.
    if (max < count) return {max - 1, count - max + 1};
    return {count, 0};
}

int entry(int slot, int shown, int more) {
    // With 5 shown, slot 1 is entry 4 and slot 5 is entry 0. Slot 0, the counter, gives 5, the
    // first entry behind it. The result is not checked for range, so callers must do that, as
    // modulesMenu() does.
    if (more > 0) return slot == 0 ? shown : shown - slot;
    return shown - 1 - slot;
}

int slotOfEntry(int index, int shown, int more) {
    // The reverse of entry(): index `shown` stands for the counter.
    if (index == shown) return 0;
    return (more > 0 ? shown : shown - 1) - index;
}

std::optional<int> slot(double x, double width, int count) {
    // Written as negated comparisons so that NaN is refused along with zero and negative values.
    if (count <= 0 || !(width > 0) || !(x >= 0)) return std::nullopt;
    const double s = std::trunc(x / width);
    // Compared before the cast, so a huge x cannot overflow the int. With a width of 24, x = 50
    // falls in slot 2, and with 3 slots x = 72 is already outside.
    if (s < count) return static_cast<int>(s);
    return std::nullopt;
}

QString rate(double v) {
    // Under a thousand bytes reads as "0", and so do negative rates and NaN.
    if (!(v >= 0) || v < 1000) return QStringLiteral("0");
    if (v < 1'000'000) return QString::number(percent(v / 1000)) + QLatin1Char('K');
    const double m = v / 1'000'000;
    // One decimal below ten, none above: 2,340,000 gives "2.3M" and 12,600,000 gives "13M".
    if (m < 10) return QString::asprintf("%.1fM", m);
    if (!std::isfinite(m)) return QStringLiteral("0");
    return QString::number(std::round(m), 'f', 0) + QLatin1Char('M');
}

QStringList sensorIds(const LMMenuBarSettings& settings, bool batteryIconShown) {
    QStringList out;
    for (const QString& id : settings.sensors.value_or(allSensors))
        if (allSensors.contains(id)) out.append(id);
    // Only the default set gives way to the battery's own icon; a battery the user chose stays.
    if (!settings.sensors && batteryIconShown) out.removeAll(QStringLiteral("battery"));
    return out;
}

QList<LMSensorReading> readings(const LMSensorSample& s, const QStringList& ids) {
    QList<LMSensorReading> out;
    for (const QString& id : ids) {
        if (id == QLatin1String("net")) {
            // One line shows both directions, so a single missing rate leaves the whole reading
            // out.
            if (!s.netIn || !s.netOut) continue;
            const QString in = rate(*s.netIn), outRate = rate(*s.netOut);
            out.append(
                {id, QStringLiteral("arrow.up.arrow.down"), QStringLiteral("↓") + in,
                 QStringLiteral("↑") + outRate,
                 QStringLiteral("Сеть: ↓ ") + in + QStringLiteral("/с · ↑ ") + outRate + QStringLiteral("/с"),
                 QStringLiteral("green")});
        } else if (id == QLatin1String("disk")) {
            // A zero total would make the division below meaningless.
            if (!s.diskUsed || !s.diskTotal || *s.diskTotal == 0) continue;
            const double used = double(*s.diskUsed), total = double(*s.diskTotal);
            const double p = used / total * 100;
            // Unsigned numbers would wrap if use exceeded the total, so free space stops at zero.
            const quint64 free = *s.diskUsed > *s.diskTotal ? 0 : *s.diskTotal - *s.diskUsed;
            const QString pt = QString::number(percent(p)) + QLatin1Char('%');
            out.append({id, QStringLiteral("internaldrive"), pt, std::nullopt,
                        QStringLiteral("Диск: занято ") + pt + QStringLiteral(" · свободно ") +
                            gigabytes(double(free)),
                        fillDot(p, 85)});
        } else if (id == QLatin1String("mem")) {
            if (!s.memUsed || !s.memTotal || *s.memTotal == 0) continue;
            const double used = double(*s.memUsed), total = double(*s.memTotal);
            const double p = used / total * 100;
            const QString pt = QString::number(percent(p)) + QLatin1Char('%');
            out.append({id, QStringLiteral("memorychip"), pt, std::nullopt,
                        QStringLiteral("Память: ") + pt + QStringLiteral(" · ") + gigabytes(used) +
                            QStringLiteral(" из ") + gigabytes(total),
                        fillDot(p, 85)});
        } else if (id == QLatin1String("cpu")) {
            if (!s.cpu) continue;
            const QString pt = QString::number(percent(*s.cpu)) + QLatin1Char('%');
            // The processor turns yellow at 80, earlier than disk and memory at 85; all three turn
            // red at 95.
            out.append({id, QStringLiteral("cpu"), pt, std::nullopt, QStringLiteral("Процессор: ") + pt,
                        fillDot(*s.cpu, 80)});
        } else if (id == QLatin1String("battery")) {
            if (!s.battery) continue;
            const int level = *s.battery;
            const bool charging = s.charging.value_or(false);
            QString symbol, dot = QStringLiteral("green");
            // Charging is tested first, so its dot stays green even at 5%. Otherwise the upper
            // bounds are inclusive: 10 is red, 11 is yellow, 20 is yellow with the quarter symbol,
            // and 21 is green with the same symbol.
            if (charging)
                symbol = QStringLiteral("battery.100percent.bolt");
            else if (level <= 10)
                symbol = QStringLiteral("battery.0percent"), dot = QStringLiteral("red");
            else if (level <= 15)
                symbol = QStringLiteral("battery.0percent"), dot = QStringLiteral("yellow");
            else if (level <= 20)
                symbol = QStringLiteral("battery.25percent"), dot = QStringLiteral("yellow");
            else if (level <= 40)
                symbol = QStringLiteral("battery.25percent");
            else if (level <= 70)
                symbol = QStringLiteral("battery.75percent");
            else
                symbol = QStringLiteral("battery.100percent");
            const QString pt = QString::number(level) + QLatin1Char('%');
            out.append(
                {id, symbol, pt, std::nullopt,
                 QStringLiteral("Батарея: ") + pt + (charging ? QStringLiteral(" · заряжается") : QString()),
                 dot});
        }
    }
    return out;
}

} // namespace LMStrip
