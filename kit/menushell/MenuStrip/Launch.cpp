#include "kit/hub/VeltaSupervisor.h"
#include "kit/menushell/MenuStrip.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>

namespace LMStripLaunch {

QStringList folders() {
    return {LMMenuBar::home() + QStringLiteral("/Applications"), QStringLiteral("/Applications")};
}

std::optional<QString> bundlePath(const QString& bundle, const QStringList& folders) {
    if (bundle.isEmpty()) return std::nullopt;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString path = dir.filePath(name);
            const std::optional<QVariantMap> info =
                PropertyList::readDict(path + QStringLiteral("/Contents/Info.plist"));
            if (!info || PropertyList::string(*info, QStringLiteral("CFBundleIdentifier")) != bundle)
                continue;
            const std::optional<QString> program = LMLiveSystem::program(path);
            if (!program) continue;
            const QFileInfo file(*program);
            if (file.isFile() && file.isExecutable()) return path;
        }
    }
    return std::nullopt;
}

bool runsFrom(qint64 pid, const QString& path, const QString& proc) {
    if (pid <= 0 || path.isEmpty()) return false;
    const QString exe = QFileInfo(proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe"))
                            .canonicalFilePath();
    const QString bundle = QFileInfo(path).canonicalFilePath();
    return !exe.isEmpty() && !bundle.isEmpty() && exe.startsWith(bundle + QLatin1Char('/'));
}

std::optional<QString> launch(const QString& path) {
    const std::optional<QString> program = LMLiveSystem::program(path);
    if (!program) return QStringLiteral("no program in the bundle");
    return launchDetached(*program, {});
}

} // namespace LMStripLaunch
