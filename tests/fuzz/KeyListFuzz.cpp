// restic's answer to `key list --json`, and its creation times.
#include "app/backup/Devices.h"
#include "tests/fuzz/Fuzz.h"

namespace {

void checkCreated(const QString& created) {
    const std::optional<QDateTime> time = Devices::createdTime(created);
    if (!time) return;
    FUZZ_CHECK(time->isValid());
    // Written back the way restic writes it, the time reads the same.
    FUZZ_CHECK(Devices::createdTime(time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) == time);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = Fuzz::text(data, size);
    checkCreated(text);
    const std::optional<QList<RepoKey>> keys = Devices::decodeKeys(text);
    if (!keys) return 0;
    QByteArray written = "[";
    for (qsizetype i = 0; i < keys->size(); ++i) {
        const RepoKey& key = keys->at(i);
        checkCreated(key.created);
        written += QByteArray(i ? "," : "") + "{\"current\":" + (key.current ? "true" : "false") +
                   ",\"id\":" + Fuzz::jsonString(key.id) + ",\"userName\":" + Fuzz::jsonString(key.userName) +
                   ",\"hostName\":" + Fuzz::jsonString(key.hostName) +
                   ",\"created\":" + Fuzz::jsonString(key.created) + "}";
    }
    // Written back, the keys read as the same list.
    FUZZ_CHECK(Devices::decodeKeys(QString::fromUtf8(written + "]")) == keys);
    return 0;
}
