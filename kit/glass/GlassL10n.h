#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The glass module's texts: written in Russian, shown in English unless the module's flag says Russian.
// The flag is the module's own; hosts set it at launch from their language.
namespace GlassL10n {

// Starts from the preferred languages on first use.
bool ru();
void setRu(bool russian);
// True when the first preferred language begins with "ru" (false for an empty list).
bool ruFor(const QStringList& preferredLanguages);
// Russian text -> English text.
const QHash<QString, QString>& en();
// The text to show for a Russian text.
QString text(const QString& russian);

} // namespace GlassL10n
