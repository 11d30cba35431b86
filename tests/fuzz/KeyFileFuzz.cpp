// A key file handed to the program, and texts sealed into new ones.
#include "app/backup/Recovery.h"
#include "tests/fuzz/Fuzz.h"

namespace {

// Every authentic seed of the corpus seals this text under this password.
const QString kPassword = QStringLiteral("fuzz password");
const QString kSealed = QStringLiteral("fuzz seed text");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Nobody can make an authentic file without the password: whatever else opens is a fault.
    const std::optional<QString> opened = KeyFile::open(Fuzz::bytes(data, size), kPassword);
    FUZZ_CHECK(!opened || *opened == kSealed);

    // Any text comes back from its file under its password, and only under it.
    const QString text = Fuzz::text(data, size);
    const Result<QByteArray> file = KeyFile::seal(text, kPassword, KeyFile::minRounds);
    FUZZ_CHECK(file.ok());
    FUZZ_CHECK(KeyFile::open(*file, kPassword) == text);
    FUZZ_CHECK(!KeyFile::open(*file, kPassword + QLatin1Char(' ')));
    return 0;
}
