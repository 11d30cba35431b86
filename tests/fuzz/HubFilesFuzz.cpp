// The hub files another app may have written: the suite settings, the menu-bar settings, an icon record,
// the hidden icons, the module statuses and a line of the knowledge index. Whatever reads, writes in the
// hub's form and reads back as the same value; nothing that reads fails.
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaHub/Lines.h"
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Json.h"
#include "tests/fuzz/Fuzz.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// Whether `line` holds an escape JSON does not have, or one of half a surrogate pair (Qt's reader takes
// "\=" and the like).
bool badEscape(QByteArrayView line) {
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        if (line[i] != '\\') continue;
        const char next = line[i + 1];
        if (!QByteArrayView("\"\\/bfnrtu").contains(next)) return true;
        if (next == 'u') {
            bool hex = false;
            const uint unit =
                line.sliced(i + 2, std::min<qsizetype>(4, line.size() - i - 2)).toUInt(&hex, 16);
            if (!hex || i + 6 > line.size() || (unit >= 0xD800 && unit <= 0xDFFF)) return true;
        }
        ++i;
    }
    return false;
}

QJsonValue reparsed(const QJsonValue& value) {
    const QJsonDocument document = QJsonDocument::fromJson(LMMenuBar::encode(value));
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    static const QTemporaryDir folder;
    FUZZ_CHECK(folder.isValid());
    const QString root = folder.path();
    for (const QString& path : {LMMenuBar::settingsFile(root), LMMenuBar::hiddenFile(root)}) {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   file.write(input) == input.size());
    }
    const std::optional<QJsonValue> json = LMMenuBar::readJSON(LMMenuBar::settingsFile(root));
    const QJsonValue value = json.value_or(QJsonValue());

    const LMVeltaSettings velta = LMVeltaSettings::fromJson(value);
    FUZZ_CHECK(LMVeltaSettings::fromJson(reparsed(velta.toJson())) == velta);

    const LMMenuBarSettings bar = LMMenuBar::settings(root);
    FUZZ_CHECK(bar == LMMenuBarSettings::fromJson(value));
    FUZZ_CHECK(LMMenuBarSettings::fromJson(reparsed(bar.toJson())) == bar);

    const QStringList hidden = LMMenuBar::hidden(root);
    FUZZ_CHECK(Json::texts(reparsed(QJsonArray::fromStringList(hidden))) == hidden);

    if (const std::optional<LMMenuBarIconRecord> record = LMMenuBarIconRecord::fromJson(value))
        FUZZ_CHECK(LMMenuBarIconRecord::fromJson(reparsed(record->toJson())) == record);

    if (const std::optional<LMModuleStatus> status = LMModuleStatus::fromJson(value.toObject()))
        FUZZ_CHECK(LMModuleStatus::fromJson(reparsed(status->toJson()).toObject()) == status);

    if (const std::optional<LMHubSource> source = LMHubSource::fromJson(value))
        FUZZ_CHECK(LMHubSource::fromJson(reparsed(source->toJson())) == source);

    // Each line of the index reads as a record exactly when the general JSON reader makes one of it, and
    // a record stays one line, whatever its texts hold.
    LMHubLines::forEach(input, [](QByteArrayView line, QStringView text) {
        const std::optional<LMHubRecord> record = LMHubLines::record(text);
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
        const std::optional<LMHubRecord> general =
            document.isObject() ? LMHubRecord::fromJson(document.object()) : std::nullopt;
        // Qt's reader also takes a raw control character inside a string and unknown escapes, which JSON
        // does not allow.
        const bool control = std::any_of(line.begin(), line.end(), [](char c) { return uchar(c) < 0x20; });
        FUZZ_CHECK(record == general || (!record && (control || badEscape(line))));
        // Where the search's byte-wise verdict decides a line, it is the decoding one.
        QStringList words;
        const QString source = record ? record->heading + QLatin1Char(' ') + record->text : text.toString();
        for (const QString& word : source.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, 2))
            words.append(word.normalized(QString::NormalizationForm_C));
        if (!words.isEmpty())
            if (const std::optional<LMHubLines::Match> quick =
                    LMHubLines::quickMatch(line, LMHubLines::quickWords(words))) {
                const std::optional<LMHubLines::Match> exact = LMHubLines::exactMatch(line, words);
                FUZZ_CHECK(exact && exact->all == quick->all && exact->heading == quick->heading &&
                           exact->record == quick->record);
            }
        if (!record) return;
        const QByteArray written = LMHubLines::encode(*record);
        FUZZ_CHECK(written == Json::write(record->toJson(), {.pretty = false, .escapeSlashes = false}));
        FUZZ_CHECK(!written.contains('\n'));
        FUZZ_CHECK(LMHubLines::record(QString::fromUtf8(written)) == record);
    });
    return 0;
}
