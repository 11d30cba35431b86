// The send book as another app may have left it, and the installer's history. A book that decodes
// writes back to the same book, stays decodable after a merge with itself and never grows past 200
// records there; the history's versions depend on its values, not their spelling, and a history with
// anything but records in it gives none.
#include "kit/devices/Send.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    if (const std::optional<LMSendBook> book = LMSendBook::decode(bytes)) {
        FUZZ_CHECK(LMSendBook::decode(book->encode()) == book);
        const LMSendBook merged = LMSendBook::merged(*book, *book);
        FUZZ_CHECK(merged.devices.size() <= book->devices.size());
        FUZZ_CHECK(merged.history.size() <= LMSendBook::keptHistory);
        FUZZ_CHECK(LMSendBook::decode(merged.encode()) == merged);
    }
    // What the history gives depends on its values alone, not on how the file spells them.
    const QHash<QString, QString> installed = LMSend::parseKestHistory(bytes, QStringLiteral("App"));
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonArray records = document.array();
    if (!std::all_of(records.begin(), records.end(), [](const QJsonValue& v) { return v.isObject(); }))
        FUZZ_CHECK(installed.isEmpty());
    if (document.isArray())
        FUZZ_CHECK(LMSend::parseKestHistory(document.toJson(QJsonDocument::Compact), QStringLiteral("App")) ==
                   installed);
    else
        FUZZ_CHECK(installed.isEmpty());
    return 0;
}
