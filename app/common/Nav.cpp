/*
 * Gives each tab its stable id, title and symbol name from one constant table, and keeps the
 * window's current tab and lock state. The functions in Tabs find a row by the tab's enum
 * position, while fromRaw searches by the raw text. Nav stores a new value first and then emits
 * changed, so a slot reads the new state; setting the same value again emits nothing.
 */
#include "app/common/Nav.h"

#include "app/common/L10n.h"

namespace {

struct TabRow {
    Tab tab;
    const char* raw;
    const char* title;
    const char* symbol;
    // The English title where the translation table's entry for the title means something else.
    const char* english = nullptr;
};

constexpr TabRow rows[] = {
    {Tab::places, "places", "Места", "cloud"},
    {Tab::sources, "sources", "Что копировать", "folder"},
    {Tab::history, "history", "Копии", "list.bullet.rectangle"},
    {Tab::restore, "restore", "Восстановить", "clock.arrow.circlepath"},
    {Tab::passwords, "passwords", "Пароли", "person.badge.key"},
    {Tab::keys, "keys", "Аркел ключей", "key"},
    // The table reads "Вельта" as the vault's name, "Velta"; as a tab it reads "Environment".
    {Tab::env, "env", "Вельта", "terminal", "Environment"},
    {Tab::devices, "devices", "Мои устройства", "iphone.and.arrow.forward"},
    {Tab::security, "security", "Безопасность", "shield.lefthalf.filled"},
    {Tab::settings, "settings", "Настройки", "gearshape"},
};

// Indexes by the enumerator's value, so the rows have to stay in the order of the enum: Tab::env
// is 6 and must find its row at rows[6].
const TabRow& row(Tab tab) {
    return rows[static_cast<int>(tab)];
}

} // namespace

namespace Tabs {

const std::array<Tab, 10>& all() {
    static const std::array<Tab, 10> tabs = {Tab::places,    Tab::sources, Tab::history, Tab::restore,
                                             Tab::passwords, Tab::keys,    Tab::env,     Tab::devices,
                                             Tab::security,  Tab::settings};
    return tabs;
}

std::optional<Tab> fromRaw(const QString& raw) {
    for (const TabRow& r : rows)
        if (raw == QLatin1String(r.raw)) return r.tab;
    return std::nullopt;
}

QString id(Tab tab) {
    return QString::fromLatin1(row(tab).raw);
}

QString title(Tab tab, bool russian) {
    // Tab::env gives "Environment" here; the other rows leave english null and use the table.
    if (!russian && row(tab).english != nullptr) return QString::fromLatin1(row(tab).english);
    return localized(QString::fromUtf8(row(tab).title), russian);
}

QString title(Tab tab) {
    return title(tab, isRussian());
}

QString symbol(Tab tab) {
    return QString::fromLatin1(row(tab).symbol);
}

} // namespace Tabs

Nav& Nav::shared() {
    // Never deleted, so the reference stays valid even while static objects are destroyed at exit.
    static Nav* nav = new Nav;
    return *nav;
}

void Nav::setTab(Tab tab) {
    if (tab == m_tab) return;
    m_tab = tab;
    emit changed();
}

void Nav::setLocked(bool locked) {
    if (locked == m_locked) return;
    m_locked = locked;
    emit changed();
}
