/*
 * Builds a duplicate-free list of language tags from the locale variables of an environment:
 * preferredLanguages passes each raw value to toTag and keeps a tag only where it first turns up.
 */
#include "platform/Languages.h"

namespace {

// "ru_RU.UTF-8@euro" -> "ru-RU"; empty for "C", "POSIX" and blanks.
QString toTag(QString locale) {
    locale = locale.trimmed();
    if (const qsizetype at = locale.indexOf(QLatin1Char('@')); at >= 0) locale.truncate(at);
    if (const qsizetype dot = locale.indexOf(QLatin1Char('.')); dot >= 0) locale.truncate(dot);
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")) return {};
    return locale.replace(QLatin1Char('_'), QLatin1Char('-'));
}

} // namespace

QStringList preferredLanguages(const QProcessEnvironment& env) {
    QStringList result;
    const auto add = [&result](const QString& locale) {
        const QString tag = toTag(locale);
        if (!tag.isEmpty() && !result.contains(tag)) result.append(tag);
    };
    // An unset LANGUAGE splits into one empty entry, which toTag turns into an empty tag and add
    // drops.
    for (const QString& entry : env.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':')))
        add(entry);
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        add(env.value(QString::fromLatin1(name)));
    return result;
}
