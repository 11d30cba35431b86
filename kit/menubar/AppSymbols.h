#pragma once

#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

// The symbol a panel row draws: its own, else the symbol of the suite app its id names.
namespace LMAppSymbols {

inline const QString placeholder = QStringLiteral("macwindow");
// Symbols that count as none.
const QSet<QString>& blank();
// The suite's apps by bundle id and their symbols.
const QMap<QString, QString>& known();

// The trimmed symbol unless blank, else the bundle's known symbol, else `placeholder`.
QString resolve(const std::optional<QString>& symbol, const QString& bundle);
// What follows the first "icon:" in the id, else the id when it is a known bundle, else empty.
QString bundle(const QString& id);

} // namespace LMAppSymbols
