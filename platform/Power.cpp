/*
 * Decides from the supply folders below a given root whether the machine has external power: one
 * non-battery supply online settles it, otherwise a discharging battery means no.
 */
#include "platform/Power.h"

#include "platform/AtomicFile.h"

#include <QDir>

namespace Power {

namespace {

QString readValue(const QString& dir, const char* name) {
    // A power supply's attribute is one short word.
    const FileContents file = readRegularFile(dir + QLatin1Char('/') + QLatin1String(name), 4096);
    // A failed read gives an empty string, so a battery without a readable "scope" still counts.
    return file.status == FileContents::Status::Read ? QString::fromLatin1(file.data).trimmed() : QString();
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
            // No return yet: a supply listed later may be online and outweigh this.
            if (readValue(dir, "status") == QLatin1String("Discharging")) discharging = true;
        } else if (readValue(dir, "online") == QLatin1String("1")) {
            return true;
        }
    }
    // With no entries at all, this yields true.
    return !discharging;
}

} // namespace Power
