#include "platform/Power.h"

#include <QDir>
#include <QFile>

namespace Power {

namespace {

QString readValue(const QString& dir, const char* name) {
    QFile f(dir + QLatin1Char('/') + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
}

} // namespace

bool onMains(const QString& sysfsRoot) {
    bool discharging = false;
    const QDir root(sysfsRoot);
    for (const QString& entry : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QString dir = root.filePath(entry);
        const QString type = readValue(dir, "type");
        if (type == QLatin1String("Battery")) {
            // Peripheral batteries (mice, headsets) say nothing about this machine's supply.
            if (readValue(dir, "scope") == QLatin1String("Device")) continue;
            if (readValue(dir, "status") == QLatin1String("Discharging")) discharging = true;
        } else if (readValue(dir, "online") == QLatin1String("1")) {
            return true;
        }
    }
    return !discharging;
}

} // namespace Power
