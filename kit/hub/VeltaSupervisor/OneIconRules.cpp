#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaSupervisor.h"
#include "platform/Notices.h"

#include <QJsonArray>

namespace LMOneIcon {

void apply(const LMMenuBarSettings& menubar, const LMVeltaSettings& velta, bool veltaInstalled) {
    const QString root = LMHub::root();
    LMMenuBar::writeJSON(menubar.toJson(), LMMenuBar::settingsFile(root));
    const QStringList hidden = hiddenBundles(velta, menubar, LMMenuBar::registered(root), veltaInstalled);
    // Both files are in place before any app hears the notice and reads them.
    LMMenuBar::writeJSON(QJsonArray::fromStringList(hidden), LMMenuBar::hiddenFile(root));
    Notices::post(LMHub::noticeName, QString());
}

} // namespace LMOneIcon
