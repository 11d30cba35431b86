// Any line a person or an assistant wrote: the drawn text is no longer than the line, its runs lie in
// it in order without overlapping, and a text of many lines keeps one line end per line end.
#include "kit/projects/Smart.h"
#include "tests/fuzz/Fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = Fuzz::text(data, size);
    const LMSmart::Runs drawn = LMSmart::attributed(text);
    FUZZ_CHECK(drawn.text.count(QLatin1Char('\n')) == text.count(QLatin1Char('\n')));
    qsizetype end = 0;
    for (const LMSmart::Run& run : drawn.runs) {
        FUZZ_CHECK(run.start >= end && run.length > 0 && run.start + run.length <= drawn.text.size());
        end = run.start + run.length;
    }
    const QString first = text.section(QLatin1Char('\n'), 0, 0);
    FUZZ_CHECK(LMSmart::line(first).text.size() <= first.size() + 1);
    (void)LMSmart::classify(first);
    return 0;
}
