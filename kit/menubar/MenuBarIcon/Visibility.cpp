/*
 * Decides which icons stay out of the menu bar. `isHidden` gives the answer for one bundle from
 * the same two lists that `setShown` edits, and `hiddenList` applies it to all known bundles.
 */
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QSet>

namespace LMMenuBar {

QString home() {
    // An empty `HOME` counts as unset.
    const QString env = qEnvironmentVariable("HOME");
    return env.isEmpty() ? Paths::accountHome() : env;
}

const QStringList& hostBundles() {
    static const QStringList hosts{QStringLiteral("app.delmar.korvana"), hostBundle};
    return hosts;
}

bool isHost(const QString& bundle) {
    return hostBundles().contains(bundle);
}

bool hostInstalled() {
    const QString app = QStringLiteral("/Applications/Delmar OS.app");
    return QFileInfo::exists(home() + app) || QFileInfo::exists(app);
}

// A host is not hidden whatever the lists say. The pinned list counts only when one-icon mode is
// on and a host is installed; if either is missing, the hidden list decides, so an unpinned icon
// stays visible unless it is named there.
bool isHidden(const QString& bundle, const LMMenuBarSettings& settings, bool oneIcon, bool hostInstalled,
              const QStringList& defaultPinned) {
    if (isHost(bundle)) return false;
    if (oneIcon && hostInstalled) return !settings.pinned.value_or(defaultPinned).contains(bundle);
    return settings.hidden.contains(bundle);
}

QStringList hiddenList(const QStringList& known, const LMMenuBarSettings& settings, bool oneIcon,
                       bool hostInstalled, const QStringList& defaultPinned) {
    QStringList out;
    // Makes a repeated bundle count once, while `out` keeps the order of `known`.
    QSet<QString> seen;
    for (const QString& bundle : known) {
        if (seen.contains(bundle)) continue;
        seen.insert(bundle);
        if (isHidden(bundle, settings, oneIcon, hostInstalled, defaultPinned)) out.append(bundle);
    }
    return out;
}

} // namespace LMMenuBar
