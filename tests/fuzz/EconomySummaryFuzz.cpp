// The savings module's summary file: whatever decodes is written and decodes again to the same summary,
// and its texts and board address come out in every language without failing.
#include "kit/hub/Economy.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonDocument>
#include <QStringList>

namespace {

// Qt's JSON writer replaces a lone surrogate: such a text cannot come back unit for unit.
bool writable(const QString& text) {
    return QString::fromUtf8(text.toUtf8()) == text;
}

bool writable(const LMEconomySummary& s) {
    QStringList texts{s.url.value_or(QString()), s.since.value_or(QString())};
    for (const LMEconomyService& service : s.spend.services)
        texts << service.name << service.left.value_or(QString());
    for (const QString& text : texts)
        if (!writable(text)) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<LMEconomySummary> summary = LMEconomy::decode(Fuzz::bytes(data, size));
    if (!summary) return 0;
    FUZZ_CHECK(summary->format == 1);
    for (const char* lang : {"ru", "en", "id"}) {
        for (const double now : {0.0, summary->updated, summary->updated + 1801}) {
            const QString line = summary->line(QString::fromLatin1(lang), now);
            FUZZ_CHECK(!line.isEmpty());
        }
        const QStringList details = summary->details(QString::fromLatin1(lang));
        FUZZ_CHECK(details.size() >= 4);
    }
    const std::optional<QUrl> page = LMEconomy::pageURL(summary, QStringLiteral("/nonexistent/summary.json"));
    if (page) {
        const QString scheme = page->scheme();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                   scheme == QLatin1String("file"));
    }
    if (!writable(*summary)) return 0;
    const QByteArray written = QJsonDocument(summary->toJson()).toJson(QJsonDocument::Compact);
    const std::optional<LMEconomySummary> again = LMEconomy::decode(written);
    FUZZ_CHECK(again && *again == *summary);
    return 0;
}
