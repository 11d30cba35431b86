// One page of GitHub's list of the account's repositories.
#include "app/backup/Services.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Reads the input as JSON and passes it to GitHub::readPage, which must refuse anything but an
// array. A page it accepts counts every array element, keeps at most that many repositories under
// lower-case names, and survives being written back and read again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(Fuzz::bytes(data, size), &error);
    if (error.error != QJsonParseError::NoError) return 0;
    const QJsonValue json = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    const std::optional<GitHub::Page> page = GitHub::readPage(json);
    if (!document.isArray()) {
        FUZZ_CHECK(!page);
        return 0;
    }
    if (!page) return 0;
    FUZZ_CHECK(page->entries == document.array().size());
    FUZZ_CHECK(page->repos.size() <= page->entries);
    QJsonArray written;
    for (auto it = page->repos.cbegin(); it != page->repos.cend(); ++it) {
        FUZZ_CHECK(it.key() == it.key().toLower());
        written.append(
            QJsonObject{{QStringLiteral("full_name"), it.key()}, {QStringLiteral("private"), it.value()}});
    }
    // The repositories written back as GitHub lists them read as the same page.
    const std::optional<GitHub::Page> again = GitHub::readPage(written);
    // Only the kept repositories were written, so if three elements gave two repositories, the
    // second reading counts two entries, not three.
    FUZZ_CHECK(again && again->repos == page->repos && again->entries == page->repos.size());
    return 0;
}
