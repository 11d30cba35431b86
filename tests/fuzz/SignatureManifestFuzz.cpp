// A bundle's signature manifest: what parses names one bundle with a plain identifier and name, only
// plain relative paths, fixed modes, lower-case hashes, sizes where given and links that never climb, and
// writes back to exactly the bytes it came from.
#include "kit/hub/VeltaUpdater.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    const std::optional<LMUpdater::SignedManifest> manifest = LMUpdater::parseSignatureManifest(bytes);
    if (!manifest) return 0;
    FUZZ_CHECK(!manifest->id.isEmpty() && !manifest->id.contains('/') && !manifest->id.contains('\t'));
    FUZZ_CHECK(!manifest->name.isEmpty() && !manifest->name.contains('/') && manifest->name != "..");
    QByteArray written = "bundle\t" + manifest->id + '\t' + manifest->name + '\n';
    for (const LMUpdater::SignedEntry& e : manifest->entries) {
        FUZZ_CHECK(!e.path.isEmpty() && !e.path.startsWith('/') && !e.path.contains("//"));
        for (const QByteArray& part : e.path.split('/'))
            FUZZ_CHECK(part != "." && part != "..");
        if (e.link) {
            FUZZ_CHECK(!e.target.isEmpty() && !e.target.startsWith('/'));
            for (const QByteArray& part : e.target.split('/'))
                FUZZ_CHECK(part != "..");
            written += e.path + '\t' + e.target + '\n';
        } else {
            FUZZ_CHECK(e.mode == 0755 || e.mode == 0644);
            FUZZ_CHECK(e.sha256.size() == 64 && e.sha256 == e.sha256.toLower());
            FUZZ_CHECK(!e.size || *e.size >= 0);
            written += e.path + '\t' + (e.mode == 0755 ? "0755" : "0644") + '\t' + e.sha256 +
                       (e.size ? '\t' + QByteArray::number(*e.size) : QByteArray()) + '\n';
        }
    }
    FUZZ_CHECK(written == bytes);
    return 0;
}
