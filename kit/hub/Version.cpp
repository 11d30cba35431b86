/*
 * Builds version texts for display; change() and current() strip build suffixes through text(),
 * while key() joins its arguments as they are.
 */
#include "kit/hub/Version.h"

#include "platform/PropertyList.h"

#include <QRegularExpression>

namespace LMVersion {

QString text(const QString& version) {
    // The lookbehind requires a digit without removing it: "2.4.1+118" becomes "2.4.1", but
    // "beta+118" stays whole.
    static const QRegularExpression suffix(
        QStringLiteral(R"((?<=[0-9])( \([0-9A-Za-z.]+\)|\+[0-9A-Za-z.]+))"));
    return QString(version).remove(suffix);
}

QString change(const QString& oldVersion, const QString& newVersion) {
    const QString a = text(oldVersion);
    const QString b = text(newVersion);
    // "2.4.1 (118)" and "2.4.1 (119)" both reduce to "2.4.1", so an arrow between them would show
    // no difference.
    if (a == b) return a + QStringLiteral(" → новая сборка");
    return a + QStringLiteral(" → ") + b;
}

QString key(const QString& first, const QString& second) {
    if (second.isEmpty() || second == first) return first;
    return first + QStringLiteral(" (") + second + QLatin1Char(')');
}

QString current(const QString& bundle, const QString& fallback) {
    const std::optional<QVariantMap> info =
        PropertyList::readDict(bundle + QStringLiteral("/Contents/Info.plist"));
    const std::optional<QString> version =
        info ? PropertyList::string(*info, QStringLiteral("CFBundleShortVersionString")) : std::nullopt;
    return text(version.value_or(fallback));
}

} // namespace LMVersion
