/*
 * Works out which bundles lose their own menu-bar icon. The catalogue and the icon records are
 * merged into one list of ids, which LMMenuBar::hiddenList then judges together with the settings
 * and the default pins.
 */
#include "kit/hub/Velta.h"
#include "kit/hub/VeltaSupervisor.h"

#include <QSet>

namespace LMOneIcon {

bool hostInstalled() {
    return LMMenuBar::hostInstalled();
}

QStringList known(const QList<LMMenuBarIconRecord>& registered) {
    QStringList out;
    QSet<QString> seen;
    // The set answers the duplicate check while the list keeps the order: A, B, then A again gives
    // A, B.
    const auto add = [&](const QString& bundle) {
        if (bundle.isEmpty() || seen.contains(bundle)) return;
        seen.insert(bundle);
        out.append(bundle);
    };
    for (const LMModule& module : LMModule::all())
        add(module.bundle);
    for (const LMMenuBarIconRecord& record : registered)
        add(record.bundle);
    return out;
}

QStringList defaultPinned() {
    QStringList out;
    for (const LMModule& module : LMModule::all())
        if (!module.fold && !module.bundle.isEmpty() && module.bundle != LMMenuBar::hostBundle)
            out.append(module.bundle);
    return out;
}

QStringList hiddenBundles(const LMVeltaSettings& settings, const std::optional<LMMenuBarSettings>& menubar,
                          const std::optional<QList<LMMenuBarIconRecord>>& registered, bool veltaInstalled) {
    // An empty optional means reading from the hub; a given but empty record list is used as it
    // is.
    const LMMenuBarSettings bar = menubar ? *menubar : LMMenuBar::settings(LMHub::root());
    const QList<LMMenuBarIconRecord> records =
        registered ? *registered : LMMenuBar::registered(LMHub::root());
    return LMMenuBar::hiddenList(known(records), bar, settings.oneIcon, veltaInstalled, defaultPinned());
}

} // namespace LMOneIcon
