// Unpacking an update archive against the signed list it carries: whatever the bytes, nothing lands
// outside the folder, nothing but what the list names is written, and no file holds more than the list
// gives it. The list's signature is taken as good here, so the fuzzer reaches everything after it.
#include "kit/hub/VeltaUpdater.h"
#include "platform/Files.h"
#include "tests/fuzz/Fuzz.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    QTemporaryDir dir;
    FUZZ_CHECK(dir.isValid());
    const int fd = ::memfd_create("archive", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size());
    std::optional<LMUpdater::SignedManifest> list;
    const LMUpdater::Unpacked got = LMUpdater::unpack(
        fd, bytes.size(), QStringLiteral("A"),
        [&](const QByteArray& text, const QByteArray&) {
            list = LMUpdater::parseSignatureManifest(text);
            return true;
        },
        dir.filePath(QStringLiteral("in/x")));
    ::close(fd);
    const QString root = dir.filePath(QStringLiteral("in/x/A.app/"));
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        FUZZ_CHECK(path == dir.filePath(QStringLiteral("in")) ||
                   path.startsWith(dir.filePath(QStringLiteral("in/"))));
        const QFileInfo info(path);
        if (!info.isFile() || info.isSymLink()) continue;
        FUZZ_CHECK(list && path.startsWith(root));
        const QByteArray name = QFile::encodeName(path.mid(root.size()));
        if (name.startsWith("Contents/Signature/")) continue;
        bool listed = false;
        for (const LMUpdater::SignedEntry& entry : list->entries)
            if (entry.path == name) {
                listed = true;
                FUZZ_CHECK(!entry.link && (!entry.size || info.size() <= *entry.size));
            }
        FUZZ_CHECK(listed);
    }
    if (got.kind == LMUpdater::Unpacked::Kind::done) FUZZ_CHECK(list);
    (void)removeTree(dir.path());
    return 0;
}
