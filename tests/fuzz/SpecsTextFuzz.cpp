// The decisions file and the README and notes the improvement lines come from, as the projects hold
// them: at most ten decision notes of at most 700 characters, at most 15 improvement lines of at most
// 300, no two alike in letter case, and the same answer when asked again.
#include "kit/projects/Specs/Builder.h"
#include "platform/Text.h"
#include "tests/fuzz/Fuzz.h"

#include <QSet>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = Fuzz::text(data, size);
    const std::vector<LMSpecNote> notes = LMSpecsBuilder::decisionsMD(text);
    FUZZ_CHECK(notes.size() <= 10);
    for (const LMSpecNote& note : notes)
        FUZZ_CHECK(Text::graphemeCount(note.text) <= 700);

    const qsizetype half = text.size() / 2;
    const QStringList noteTexts = text.mid(half).split(QLatin1Char('\f'));
    const QStringList lines = LMSpecsBuilder::improved(text.left(half), noteTexts);
    FUZZ_CHECK(lines.size() <= 15);
    QSet<QString> lower;
    for (const QString& line : lines) {
        FUZZ_CHECK(Text::graphemeCount(line) <= 300);
        FUZZ_CHECK(!lower.contains(line.toLower()));
        lower.insert(line.toLower());
    }
    FUZZ_CHECK(LMSpecsBuilder::improved(text.left(half), noteTexts) == lines);
    return 0;
}
