// The gateway's queue and chief answers and the chief's memory and log files: none of the readers
// fails on any input, a refused body is refused whole, caps hold, every date is one the specs file
// writes and reads back, and the memory keeps one key per decision.
#include "kit/projects/Specs/Parse.h"
#include "platform/IsoDate.h"
#include "platform/Text.h"
#include "tests/fuzz/Fuzz.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    if (const auto tasks = LMSpecsParse::tasks(input)) {
        for (const LMSpecTask& t : *tasks) {
            FUZZ_CHECK(Text::graphemeCount(t.text) <= 4000 && Text::graphemeCount(t.note) <= 1500);
            FUZZ_CHECK(Text::graphemeCount(t.question) <= 800 && Text::graphemeCount(t.answer) <= 800);
            for (const auto& date : {t.created, t.updated, t.finished})
                FUZZ_CHECK(!date || (date->isValid() && parseIsoDate(isoDate(*date)) == wholeSecond(*date)));
        }
    }
    if (const auto chief = LMSpecsParse::chief(input)) {
        // The memory handed on is JSON the memory reader takes as a document.
        if (chief->second) FUZZ_CHECK(!QJsonDocument::fromJson(*chief->second).isNull());
    }
    for (const LMSpecNote& note : LMSpecsParse::ownerLog(input)) {
        FUZZ_CHECK(note.kind == QLatin1String("owner"));
        FUZZ_CHECK(!note.date || parseIsoDate(isoDate(*note.date)) == wholeSecond(*note.date));
    }
    LMSpecsInput spec;
    spec.decisionKeys << QStringLiteral("kept");
    spec.decisions.emplace_back(std::nullopt, QStringLiteral("kept"), QStringLiteral("decision"));
    LMSpecsParse::memory(input, spec);
    FUZZ_CHECK(spec.decisions.size() == size_t(spec.decisionKeys.size()));
    return 0;
}
