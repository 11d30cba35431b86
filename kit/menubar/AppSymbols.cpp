/*
 * Picks the symbol for a row from two fixed tables, one of symbols that count as none and one from
 * bundle id to symbol. `bundle` gets a bundle id out of a row's id, and `resolve` takes a bundle
 * id as its second choice after the row's own symbol. Both tables are built at first use and
 * handed out by const reference, so callers share one copy.
 */
#include "kit/menubar/AppSymbols.h"

namespace LMAppSymbols {

const QSet<QString>& blank() {
    static const QSet<QString> names{QStringLiteral("app"), QStringLiteral("app.fill"),
                                     QStringLiteral("square"), QStringLiteral("square.fill")};
    return names;
}

const QMap<QString, QString>& known() {
    // The catalogue's apps with their symbols, and the suite's two further apps.
    static const QMap<QString, QString> table{
        {QStringLiteral("app.delmar.os"), QStringLiteral("square.grid.3x3.fill")},
        {QStringLiteral("app.delmar.tessa"), QStringLiteral("tray.full.fill")},
        {QStringLiteral("app.delmar.wardel"), QStringLiteral("eye.fill")},
        {QStringLiteral("app.delmar.axis-os"), QStringLiteral("brain.head.profile")},
        {QStringLiteral("app.delmar.kordan"), QStringLiteral("point.3.filled.connected.trianglepath.dotted")},
        {QStringLiteral("app.delmar.kestrin"), QStringLiteral("iphone.and.arrow.forward")},
        {QStringLiteral("app.delmar.marven.mac"), QStringLiteral("antenna.radiowaves.left.and.right")},
        {QStringLiteral("app.delmar.tovrin"), QStringLiteral("av.remote.fill")},
        {QStringLiteral("app.tarnel"), QStringLiteral("wrench.and.screwdriver.fill")},
        {QStringLiteral("app.delmar.miravel"), QStringLiteral("person.crop.circle.badge.plus")},
        {QStringLiteral("app.delmar.lisanta"), QStringLiteral("sparkles")},
        {QStringLiteral("app.delmar.voltana"), QStringLiteral("battery.100percent.bolt")},
        {QStringLiteral("app.delmar.garvel"), QStringLiteral("eye.fill")},
        {QStringLiteral("app.delmar.korvana"), QStringLiteral("menubar.rectangle")},
        {QStringLiteral("app.delmar.ostrel"), QStringLiteral("gauge.with.dots.needle.50percent")},
    };
    return table;
}

QString resolve(const std::optional<QString>& symbol, const QString& bundle) {
    // An absent symbol and one of spaces alone both come out empty here and fall through to the
    // table.
    const QString own = symbol.value_or(QString()).trimmed();
    if (!own.isEmpty() && !blank().contains(own)) return own;
    // An unknown bundle gives an empty string, and a table entry has to pass the same blank test
    // as the row's own symbol.
    const QString theirs = known().value(bundle);
    if (!theirs.isEmpty() && !blank().contains(theirs)) return theirs;
    return placeholder;
}

QString bundle(const QString& id) {
    const QString mark = QStringLiteral("icon:");
    const qsizetype at = id.indexOf(mark);
    // "icon:app.tarnel" gives "app.tarnel". What follows the mark is not checked against the
    // table, so it may be unknown or empty.
    if (at >= 0) return id.mid(at + mark.size());
    return known().contains(id) ? id : QString();
}

} // namespace LMAppSymbols
