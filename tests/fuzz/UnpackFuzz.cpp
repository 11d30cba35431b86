// Unpacking an update archive: whatever the bytes, nothing lands outside the folder, and the files
// written below it never hold more than the limit the archive is unpacked with.
#include "kit/hub/VeltaUpdater.h"
#include "platform/Files.h"
#include "tests/fuzz/Fuzz.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr qint64 limit = 256 * 1024;
    const QByteArray bytes = Fuzz::bytes(data, size);
    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    (void)LMUpdater::unpack(bytes, dir.filePath(QStringLiteral("in/x")), limit);
    qint64 written = 0;
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        FUZZ_CHECK(path == dir.filePath(QStringLiteral("in")) ||
                   path.startsWith(dir.filePath(QStringLiteral("in/"))));
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink()) written += info.size();
    }
    FUZZ_CHECK(written <= limit);
    (void)removeTree(dir.path());
    return 0;
}
