// The settings file as the program finds it on disk.
#include "app/common/Settings.h"
#include "tests/fuzz/Fuzz.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList copiesAside(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("settings-*.json")}, QDir::Files);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    // One data folder for the whole run, emptied before each input: the environment is set once.
    static const QTemporaryDir folder;
    static const bool pointed = qputenv("ARKEL_DATA_DIR", folder.path().toUtf8());
    FUZZ_CHECK(folder.isValid() && pointed);
    FUZZ_CHECK(QDir(folder.path()).removeRecursively());
    const QString path = Store::settingsPath();
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(input) == input.size());
    }

    const Settings loaded = Store::load();
    // Loading never writes over the file, whatever it holds.
    FUZZ_CHECK(contents(path) == input);
    const QStringList asides = copiesAside(folder.path());
    if (!asides.isEmpty()) {
        // A file that does not decode is kept aside, byte for byte, and the defaults are used.
        FUZZ_CHECK(asides.size() == 1 && asides.first().startsWith(QLatin1String("settings-broken-")));
        FUZZ_CHECK(contents(folder.filePath(asides.first())) == input);
        FUZZ_CHECK(loaded == Settings());
        return 0;
    }

    // What was read is saved and read back as the same record, never as a broken file.
    FUZZ_CHECK(settingsFromJson(toJson(loaded)) == loaded);
    Store::save(loaded);
    FUZZ_CHECK(Store::load() == loaded);
    FUZZ_CHECK(copiesAside(folder.path()).isEmpty());
    return 0;
}
