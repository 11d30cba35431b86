/*
 * Builds the strip's menus as plain item lists and works out the settings that follow from a
 * choice in them. modulesMenu() turns a click position into a slot and then an entry through
 * LMStrip, and shows either that entry's moduleMenu() or the list behind the "+" counter.
 * addCommon() appends the shared tail to a menu that already exists. The settings functions take
 * their argument by value and return the changed copy, so saving it is up to the caller. Items
 * carry only an action and an argument; nothing is carried out here.
 */
#include "kit/menushell/MenuStrip.h"
#include "platform/PlatformWords.h"

#include <algorithm>

namespace LMStripMenus {

namespace {

using Item = LMStripMenuItem;
using Kind = Item::Kind;
using Action = Item::Action;

// Disabled, so it cannot be chosen; sensorsMenu() uses it for its reading lines as well.
Item header(const QString& title) {
    Item i;
    i.kind = Kind::header;
    i.title = title;
    i.enabled = false;
    return i;
}

// `arg` tells the receiver what to act on: a bundle id for the module actions, a sensor id for
// toggleSensor. `enabled` and `checked` keep their defaults, and callers change them afterwards.
Item action(const QString& title, const QString& image, Action what, const QString& arg = {}) {
    Item i;
    i.kind = Kind::action;
    i.title = title;
    i.image = image;
    i.action = what;
    i.arg = arg;
    return i;
}

Item separator() {
    Item i;
    i.kind = Kind::separator;
    i.enabled = false;
    return i;
}

Item submenu(const QString& title, const QString& image, QList<Item> children) {
    Item i;
    i.kind = Kind::submenu;
    i.title = title;
    i.image = image;
    i.children = std::move(children);
    return i;
}

QString sensorTitle(const QString& id) {
    if (id == QLatin1String("net")) return QStringLiteral("Сеть ↓/↑");
    if (id == QLatin1String("disk")) return QStringLiteral("Диск, занято");
    if (id == QLatin1String("mem")) return QStringLiteral("Память");
    if (id == QLatin1String("cpu")) return QStringLiteral("Процессор");
    if (id == QLatin1String("battery")) return QStringLiteral("Батарея");
    // An id without a title is shown as it is.
    return id;
}

} // namespace

QString mark(const QString& dot) {
    const QString d = LMMenuBar::normalDot(dot);
    if (d == QLatin1String("green")) return QStringLiteral("🟢");
    if (d == QLatin1String("yellow")) return QStringLiteral("🟡");
    if (d == QLatin1String("red")) return QStringLiteral("🔴");
    // Gray, "none" and whatever else normalDot() may return share the white mark.
    return QStringLiteral("⚪");
}

std::pair<int, int> modulesSplit(int count, const LMMenuBarSettings& settings) {
    // A limit below 1 counts as 1, so LMStrip::split's case for such limits has no counterpart
    // here. Kept in 64 bits until it is known to be below `count`, after which the casts to int
    // cannot lose anything.
    const qint64 limit = std::max<qint64>(1, settings.stripMax.value_or(LMStrip::defaultMax));
    // One slot goes to the counter: 8 entries with a limit of 6 give 5 shown and 3 behind it. A
    // limit of 1 with 4 entries gives 0 and 4.
    if (limit < count) return {int(limit - 1), count - int(limit - 1)};
    return {count, 0};
}

Menu moduleMenu(const LMStripEntry& e, const QString& lang, bool launchable) {
    QString title = mark(e.dot) + QLatin1Char(' ') + e.name + QStringLiteral(" — ") +
                    LMMenuBar::dotWord(e.dot, lang.isEmpty() ? QStringLiteral("ru") : lang);
    // The full title reads mark, name, dash, state word and then the module's own text, which is
    // left out together with its separator when empty.
    if (!e.text.isEmpty()) title += QStringLiteral(" · ") + e.text;
    Menu m{header(title), separator()};
    // A running module can be opened, restarted or quit; one that is not running can only be
    // launched. Taking it out of the strip is offered in both cases.
    if (e.alive) {
        m.append(action(QStringLiteral("Открыть"), QStringLiteral("macwindow"), Action::open, e.bundle));
        m.append(action(QStringLiteral("Перезапустить"), QStringLiteral("arrow.clockwise"), Action::restart,
                        e.bundle));
        m.append(action(QStringLiteral("Выйти из программы"), QStringLiteral("xmark.circle"), Action::quitApp,
                        e.bundle));
    } else {
        Item launch =
            action(QStringLiteral("Запустить"), QStringLiteral("play.fill"), Action::launch, e.bundle);
        // Only a bundle found and checked by its id starts; a path from a hub file alone never does.
        launch.enabled = launchable;
        m.append(launch);
    }
    m.append(separator());
    m.append(
        action(QStringLiteral("Убрать из ряда"), QStringLiteral("eye.slash"), Action::takeOut, e.bundle));
    return m;
}

Menu modulesMenu(const QList<LMStripEntry>& entries, const LMMenuBarSettings& settings, double x,
                 const QString& lang, const std::function<bool(const LMStripEntry&)>& launchable) {
    const auto [shown, more] = modulesSplit(int(entries.size()), settings);
    // The counter takes a slot of its own beside the shown entries.
    const int slotCount = shown + (more > 0 ? 1 : 0);
    // A click outside the slots counts as slot 0: the counter if there is one, otherwise the last
    // entry.
    const int s = LMStrip::slot(x, LMStrip::slotWidth, slotCount).value_or(0);
    if (more > 0 && s == 0) {
        Menu m{header(QStringLiteral("Ещё модули Вельты"))};
        // The entries behind the counter are those from index `shown` on, each with its full
        // module menu as a submenu.
        for (qsizetype i = shown; i < entries.size(); ++i) {
            const LMStripEntry& e = entries[i];
            m.append(submenu(mark(e.dot) + QLatin1Char(' ') + e.name, e.symbol,
                             moduleMenu(e, lang, launchable(e))));
        }
        return m;
    }
    // Slots run against the order of entries: with 5 shown and 3 more, slot 1 is entry 4 and slot
    // 5 is entry 0.
    const int index = LMStrip::entry(s, shown, more);
    // With no entries at all the index comes out as -1, and the caller gets an empty menu.
    if (index < 0 || index >= entries.size()) return {};
    return moduleMenu(entries[index], lang, launchable(entries[index]));
}

void addCommon(Menu& menu, const LMMenuBarSettings& fresh, const QList<LMMenuBarIconRecord>& registered,
               const QStringList& sensorIds) {
    menu.append(separator());
    if (!fresh.stripOff.isEmpty()) {
        Menu back;
        for (const QString& bundle : fresh.stripOff) {
            // A bundle taken out of the strip may since have lost its record. Its id then serves
            // as the title, so it can still be put back.
            const auto record =
                std::find_if(registered.begin(), registered.end(),
                             [&](const LMMenuBarIconRecord& r) { return r.bundle == bundle; });
            back.append(
                action(record == registered.end() ? bundle : record->name, {}, Action::putBack, bundle));
        }
        menu.append(submenu(QStringLiteral("Вернуть в ряд"), {}, back));
    }
    // Offered only while no sensor is on; single sensors are switched in sensorsMenu().
    if (sensorIds.isEmpty())
        menu.append(action(QStringLiteral("Показать датчики"),
                           QStringLiteral("gauge.with.dots.needle.33percent"), Action::showSensors));
    menu.append(action(QStringLiteral("Открыть Вельту"), QStringLiteral("square.grid.3x3.fill"),
                       Action::openHub, QStringLiteral("app.delmar.os")));
    menu.append(action(QStringLiteral("Выйти из Вельты"), QStringLiteral("power"), Action::quitHub));
}

Menu sensorsMenu(const QList<LMSensorReading>& readings, const QStringList& sensorIds, bool monitorFound,
                 bool systemMonitorFound) {
    Menu m{header(PlatformWords::apply(QStringLiteral("Датчики Мака")))};
    for (const LMSensorReading& r : readings)
        m.append(header(mark(r.dot) + QLatin1Char(' ') + r.detail));
    m.append(separator());
    // Unlike the system monitor below, this line is left out when its program is not found.
    if (monitorFound)
        m.append(action(QStringLiteral("Открыть Острел"), QStringLiteral("gauge.with.dots.needle.33percent"),
                        Action::openMonitor));
    // No system monitor installed: the line stays, disabled, so the menu keeps its shape.
    Item system = action(QStringLiteral("Мониторинг системы"), QStringLiteral("chart.bar.xaxis"),
                         Action::systemMonitor);
    system.enabled = systemMonitorFound;
    m.append(system);
    Menu choice;
    // Goes over the known sensors and not over `readings`, so a sensor that is off or has no
    // figure now can still be switched.
    for (const QString& id : LMStrip::allSensors) {
        Item i = action(sensorTitle(id), {}, Action::toggleSensor, id);
        i.checked = sensorIds.contains(id);
        choice.append(i);
    }
    m.append(submenu(QStringLiteral("Какие датчики показывать"), {}, choice));
    return m;
}

LMMenuBarSettings toggledSensor(LMMenuBarSettings fresh, const QStringList& sensorIds, const QString& id) {
    // Starts from the list in effect, not from fresh.sensors: while that is unset, the first
    // toggle turns the default set into an explicit one.
    QStringList list = sensorIds;
    if (!list.removeOne(id)) list.append(id);
    QStringList chosen;
    // Rebuilt in the order of allSensors, which also drops unknown ids and duplicates. Toggling
    // "cpu" in a list of "cpu" and "xyz" leaves "xyz", which is dropped, so the result is empty.
    for (const QString& known : LMStrip::allSensors)
        if (list.contains(known)) chosen.append(known);
    // An empty list is still a choice and means no sensors; only an unset one means the default.
    fresh.sensors = chosen;
    return fresh;
}

LMMenuBarSettings inStrip(LMMenuBarSettings fresh, const QString& bundle, bool on) {
    // Removed first in both cases, so a bundle stands in the list at most once however often it is
    // taken out.
    fresh.stripOff.removeAll(bundle);
    if (!on) fresh.stripOff.append(bundle);
    return fresh;
}

LMMenuBarSettings defaultSensors(LMMenuBarSettings fresh) {
    // Unset, not emptied: LMStrip::sensorIds() then goes back to the full set.
    fresh.sensors.reset();
    return fresh;
}

} // namespace LMStripMenus
