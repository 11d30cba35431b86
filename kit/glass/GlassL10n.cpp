/*
 * Picks between Russian and English texts by one process-wide flag. text() asks ru(), which fills
 * the flag from the preferred languages on first use unless setRu() came first, and returns the
 * Russian text itself or its entry in en().
 */
#include "kit/glass/GlassL10n.h"

#include "platform/Languages.h"

#include <optional>

namespace GlassL10n {

namespace {

std::optional<bool>& flag() {
    static std::optional<bool> value;
    return value;
}

} // namespace

// Only the first entry counts: "ru-RU" gives true, while a list of "en" then "ru" gives false.
bool ruFor(const QStringList& preferredLanguages) {
    return !preferredLanguages.isEmpty() && preferredLanguages.first().startsWith(QLatin1String("ru"));
}

bool ru() {
    if (!flag()) flag() = ruFor(preferredLanguages());
    return *flag();
}

// Replaces a value ru() has already settled, but texts fetched earlier stay as they were, such as
// the names GlassLook::presets() keeps in its static list.
void setRu(bool russian) {
    flag() = russian;
}

const QHash<QString, QString>& en() {
    static const QHash<QString, QString> table{
        {QStringLiteral("Стекло"), QStringLiteral("Glass")},
        {QStringLiteral("Сплошной"), QStringLiteral("Solid")},
        {QStringLiteral("Светлый"), QStringLiteral("Light")},
        {QStringLiteral("Тёплый"), QStringLiteral("Warm")},
        {QStringLiteral("Холодный"), QStringLiteral("Cool")},
        {QStringLiteral("Тема"), QStringLiteral("Theme")},
        {QStringLiteral("Системная"), QStringLiteral("System")},
        {QStringLiteral("Светлая"), QStringLiteral("Light")},
        {QStringLiteral("Тёмная"), QStringLiteral("Dark")},
        {QStringLiteral("Дизайн"), QStringLiteral("Design")},
        {QStringLiteral("Дизайн 1"), QStringLiteral("Design 1")},
        {QStringLiteral("Дизайн 2"), QStringLiteral("Design 2")},
        {QStringLiteral("Пресет"), QStringLiteral("Preset")},
        {QStringLiteral("Свой акцент"), QStringLiteral("Custom accent")},
        {QStringLiteral("Сбросить"), QStringLiteral("Reset")},
    };
    return table;
}

QString text(const QString& russian) {
    if (ru()) return russian;
    // A text missing from the table is shown in Russian.
    return en().value(russian, russian);
}

} // namespace GlassL10n
