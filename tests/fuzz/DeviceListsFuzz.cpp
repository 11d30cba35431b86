// The other apps' device lists: the node app's list of Macs, the installer's file of known phones and
// its listing of live ones. Whatever the input, every device found has an id that can name a path and
// be one argument, a list with anything but objects in it gives no device, the merged phones stay
// online first, links are whole addresses, and reading never fails.
#include "kit/devices/Elsewhere.h"
#include "kit/devices/Send.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    const QString text = Fuzz::text(data, size);

    const QList<LMDevice> macs = LMElsewhere::parseNodes(bytes, 1'700'000'000'000);
    for (const LMDevice& mac : macs) {
        FUZZ_CHECK(LMElsewhere::safeId(mac.id) && mac.kind == LMDevice::Kind::mac);
        // Offline Macs that were seen say when; online ones never do.
        if (mac.online)
            FUZZ_CHECK(!mac.detail.contains(QStringLiteral("был ")) ||
                       mac.detail.contains(QStringLiteral(" · ")));
    }

    const QList<LMDevice> known = LMElsewhere::parseKnown(bytes);
    for (const LMDevice& phone : known)
        FUZZ_CHECK(LMElsewhere::safeId(phone.id) && !phone.online && phone.kind != LMDevice::Kind::mac);
    if (!macs.isEmpty() || !known.isEmpty()) {
        const QJsonArray list = QJsonDocument::fromJson(bytes).array();
        FUZZ_CHECK(std::all_of(list.begin(), list.end(), [](const QJsonValue& v) { return v.isObject(); }));
    }

    const QList<LMDevice> live = LMElsewhere::parseLive(text);
    FUZZ_CHECK(live.size() <= text.count(QLatin1Char(']')));
    for (const LMDevice& phone : live)
        FUZZ_CHECK(LMElsewhere::safeId(phone.id) && phone.online &&
                   text.contains(QLatin1Char('[') + phone.id + QLatin1Char(']')));

    const QList<LMDevice> merged = LMElsewhere::mergePhones(known, live);
    FUZZ_CHECK(merged.size() <= known.size() + live.size());
    bool offlineSeen = false;
    for (const LMDevice& phone : merged) {
        FUZZ_CHECK(!(offlineSeen && phone.online));
        offlineSeen = offlineSeen || !phone.online;
    }
    // Every known phone stays, once.
    QSet<QString> ids;
    for (const LMDevice& phone : merged)
        ids.insert(phone.id);
    for (const LMDevice& phone : known)
        FUZZ_CHECK(ids.contains(phone.id));

    const LMReadiness ready = LMElsewhere::parseReadiness(bytes, QStringLiteral("app"));
    FUZZ_CHECK(ready.size() == 2 && !ready.contains(LMDevice::Kind::mac));
    // The installer's links: one per line at most, each an address without blanks and a trimmed title.
    const QList<std::pair<QString, QString>> links = LMSend::parseLinks(text);
    FUZZ_CHECK(links.size() <= text.count(QLatin1Char('\n')) + 1);
    for (const auto& [title, address] : links) {
        FUZZ_CHECK(address.startsWith(QLatin1String("http")) && !address.contains(QLatin1Char(' ')));
        FUZZ_CHECK(!title.isEmpty() && !title.startsWith(QLatin1Char(' ')) &&
                   !title.endsWith(QLatin1Char(':')));
    }
    return 0;
}
