/*
 * Builds the texts, colours and entries of the status menu as plain data, without making any
 * widgets. MenuState::current() copies what is needed from the engine, the bridge and the clock,
 * and the other functions work from that copy, so they can be called with a state made by hand.
 * statusMenu puts the status line, the place lines and the actions together, while tabOpenedBy
 * maps an action to the tab it opens. The rule that an enabled place without a backup is not
 * "saved" is shared by the text and the dot's colour through neverBackedUp.
 */
#include "app/shell/Menus.h"

#include "app/common/L10n.h"
#include "app/envvault/EnvBridge.h"
#include "platform/Clock.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

QString t(const char* russian) {
    return localized(QString::fromUtf8(russian));
}

// An empty `key` means no shortcut. It is read as Latin-1, so it has to be a plain character,
// unlike the UTF-8 title.
MenuEntry item(const char* russian, MenuAction action, const char* key = "", bool enabled = true) {
    return {false, t(russian), action, QString::fromLatin1(key), enabled, {}};
}

bool paused(const MenuState& state) {
    // A pause whose end has passed counts as none, even if the setting still holds the old time;
    // an end equal to `now` has passed too.
    return state.settings.pausedUntil && *state.settings.pausedUntil > state.now;
}

// The enabled places that have never had a backup, by their kinds' titles.
QStringList neverBackedUp(const Settings& settings) {
    QStringList never;
    // Disabled places are left out, and two places of one kind give the same title twice.
    for (const Place& place : settings.places)
        if (place.enabled && !place.lastBackup) never.append(title(place.kind));
    return never;
}

// The place lines: one per enabled place, a marker for its state, its kind and its last copy.
QString placeLine(const Place& place, const QDateTime& now) {
    // The error is tested first: a place that was copied yesterday and failed today gets the red
    // marker, while the date after it is still yesterday's.
    const QString marker = place.lastError    ? QStringLiteral("🔴")
                           : place.lastBackup ? QStringLiteral("🟢")
                                              : QStringLiteral("⚪️");
    return marker + QLatin1Char(' ') + title(place.kind) + QStringLiteral(" — ") +
           relativeDate(place.lastBackup, now, isRussian());
}

// An error as one menu line: its first line that says anything (restic's errors run over several),
// cut to a length a menu shows whole, at a character boundary, with "…" where it was cut.
QString errorLine(const QString& error) {
    constexpr int kLongest = 80;
    QString first;
    // Turning "\r" into "\n" splits at a lone carriage return too; "\r\n" then gives an extra
    // blank line, which the loop skips. If no line says anything, `first` ends up empty and so
    // does the result.
    for (const QString& line :
         QString(error).replace(QLatin1Char('\r'), QLatin1Char('\n')).split(QLatin1Char('\n'))) {
        first = line.trimmed();
        if (!first.isEmpty()) break;
    }
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, first);
    qsizetype cut = 0;
    int seen = 0;
    while (characters.toNextBoundary() != -1) {
        // The cut is noted one character early to leave room for the "…". With 80 characters the
        // text comes back whole; with 81 the first 79 are kept and the "…" makes 80. Characters
        // are graphemes, so an emoji or a letter with a combining accent counts once and is not
        // split.
        if (++seen == kLongest - 1) cut = characters.position();
        if (seen > kLongest) return first.left(cut) + QStringLiteral("…");
    }
    return first;
}

} // namespace

std::optional<Tab> tabOpenedBy(MenuAction action) {
    switch (action) {
    case MenuAction::openPlaces:
        return Tab::places;
    case MenuAction::openRestore:
        return Tab::restore;
    case MenuAction::openPasswords:
        return Tab::passwords;
    case MenuAction::openEnv:
        return Tab::env;
    case MenuAction::openDevices:
        return Tab::devices;
    case MenuAction::openSettings:
        return Tab::settings;
    // Actions that open no tab, such as backupNow or quit, and also none.
    default:
        return std::nullopt;
    }
}

MenuState MenuState::current() {
    const Engine& engine = Engine::shared();
    MenuState state;
    state.status = engine.status();
    state.progress = engine.progress();
    state.running = engine.running();
    state.settings = engine.settings();
    state.bridgeOpen = EnvBridge::shared().isOpen();
    // Read once, so that the pause and the dates of the place lines are measured against the same
    // moment.
    state.now = Clock::shared().now();
    return state;
}

QString statusText(const MenuState& state) {
    // With no default here, a compiler that warns about switches can point out a status left
    // unhandled.
    switch (state.status) {
    case Status::none: {
        const QList<Place>& places = state.settings.places;
        // With a place to back up to, what is missing is the folder to back up.
        if (std::any_of(places.begin(), places.end(), [](const Place& p) { return p.enabled; }))
            return t("Сначала выберите папки в «Что копировать»");
        return t("Нет мест для копий");
    }
    case Status::ok: {
        // A place that has never had a backup holds nothing yet: it is named, not counted as saved.
        const QStringList never = neverBackedUp(state.settings);
        if (!never.isEmpty())
            return fillPlaceholders(t("Ещё не было копии: %@"), {never.join(QStringLiteral(", "))});
        return t("Всё сохранено");
    }
    case Status::running:
        return t("Идёт копия…");
    case Status::error:
        return t("Ошибка");
    case Status::paused: {
        const std::optional<QDateTime>& until = state.settings.pausedUntil;
        // The end of the pause may be missing even in this status; the time is then left blank
        // instead of reading an empty optional.
        const QString time =
            until ? QLocale().toString(until->toLocalTime().time(), QLocale::ShortFormat) : QString();
        return fillPlaceholders(t("Пауза до %@"), {time});
    }
    }
    return {};
}

QString statusLine(const MenuState& state) {
    // Progress replaces the text only during a run, and an empty progress falls back to the
    // general "running" text.
    if (state.status == Status::running && !state.progress.isEmpty()) return state.progress;
    return statusText(state);
}

QString statusToolTip(const MenuState& state) {
    // Unlike statusLine, this does not look at the status: any progress text is shown while there
    // is one.
    return state.progress.isEmpty() ? statusText(state) : state.progress;
}

QColor statusColour(Status status) {
    switch (status) {
    case Status::ok:
        return QColor(0x34, 0xC7, 0x59);
    case Status::running:
        return QColor(0x00, 0x7A, 0xFF);
    case Status::error:
        return QColor(0xFF, 0x3B, 0x30);
    // No places and a pause share the neutral grey below.
    case Status::none:
    case Status::paused:
        break;
    }
    return QColor(0x8E, 0x8E, 0x93);
}

QColor dotColour(const MenuState& state) {
    // Follows the text of statusText: with two enabled places, one copied and one never, the
    // status is ok but the dot is grey, not green.
    if (state.status == Status::ok && !neverBackedUp(state.settings).isEmpty())
        return statusColour(Status::none);
    return statusColour(state.status);
}

QList<MenuEntry> statusMenu(const MenuState& state) {
    const Settings& s = state.settings;
    // Shared by the two entries that start work, the backup and the check: neither can be chosen
    // during a run or before setup is done.
    const bool canRun = !state.running && s.setupDone;
    QList<MenuEntry> menu;
    menu.append({false, statusLine(state), MenuAction::none, {}, false, {}});
    menu.append(MenuEntry::line());
    // Also offered when places exist but setup was not finished.
    if (s.places.isEmpty() || !s.setupDone) {
        menu.append(item("Добавить место для копий…", MenuAction::openPlaces));
        menu.append(MenuEntry::line());
    }
    menu.append(item("Копия сейчас", MenuAction::backupNow, "b", canRun));
    if (!s.places.isEmpty()) {
        menu.append(MenuEntry::line());
        menu.append(item("Последние копии", MenuAction::none, "", false));
        for (const Place& place : s.places) {
            if (!place.enabled) continue;
            // Choosing a place line opens the places tab. The last field carries the error in
            // full, while the line below it shows the shortened form.
            menu.append({false,
                         placeLine(place, state.now),
                         MenuAction::openPlaces,
                         {},
                         true,
                         place.lastError.value_or(QString())});
            // Tray hosts draw no tooltips of menu entries: the error gets a line of its own.
            if (place.lastError)
                menu.append({false,
                             QStringLiteral("    ") + errorLine(*place.lastError),
                             MenuAction::none,
                             {},
                             false,
                             {}});
        }
    }
    menu.append(MenuEntry::line());
    menu.append(item("Восстановить…", MenuAction::openRestore, "r"));
    // One slot for two opposite actions; a pause that has run out offers a new one again.
    menu.append(paused(state) ? item("Снять паузу", MenuAction::resume)
                              : item("Пауза на час", MenuAction::pauseHour));
    menu.append(item("Проверить копии сейчас", MenuAction::verifyNow, "", canRun));
    menu.append(MenuEntry::line());
    menu.append(item("Пароли…", MenuAction::openPasswords, "p"));
    menu.append(item("Новый пароль в буфер", MenuAction::copyNewPassword, "g"));
    menu.append(MenuEntry::line());
    menu.append(item("Ключи Вельты…", MenuAction::openEnv));
    // Present just while the bridge is open, so the entries after it shift by one.
    if (state.bridgeOpen) menu.append(item("Закрыть доступ помощникам", MenuAction::closeEnv));
    menu.append(item("Открыть Аркел…", MenuAction::openPlaces, "o"));
    // There is no dock: its entries all live here too.
    menu.append(item("Мои устройства", MenuAction::openDevices));
    menu.append(item("Настройки", MenuAction::openSettings, ","));
    menu.append(MenuEntry::line());
    menu.append(item("Выйти", MenuAction::quit, "q"));
    return menu;
}

QList<MenuEntry> dockMenu(const MenuState& state) {
    // Repeats the condition of canRun in statusMenu; a change to one belongs in the other as well.
    // The entries carry no shortcut keys.
    return {
        item("Копия сейчас", MenuAction::backupNow, "", !state.running && state.settings.setupDone),
        item("Восстановить…", MenuAction::openRestore),
        item("Пароли…", MenuAction::openPasswords),
        item("Новый пароль в буфер", MenuAction::copyNewPassword),
        item("Мои устройства", MenuAction::openDevices),
        item("Настройки", MenuAction::openSettings),
    };
}
