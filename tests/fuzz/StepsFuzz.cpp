// An assistant's event lines fed to a run's tracker, and the same bytes read as a snapshot another app
// wrote. Nothing fails; the snapshot keeps its promises to readers (at most 300 lines, each trimmed, not
// empty, at most 600 characters, numbered upwards; unique step ids; a percentage within 0 to 100); and
// whatever reads writes back in a form that reads as the same value.
#include "kit/gateway/Steps.h"
#include "platform/Text.h"
#include "tests/fuzz/Fuzz.h"

#include <QSet>

namespace {

void checkSnapshot(const LMStepsState& s) {
    FUZZ_CHECK(s.log.size() <= 300);
    qint64 previous = 0;
    for (const LMStepLog& line : s.log) {
        FUZZ_CHECK(line.n > previous);
        previous = line.n;
        FUZZ_CHECK(!line.text.isEmpty() && line.text == line.text.trimmed());
        FUZZ_CHECK(Text::graphemeCount(line.text) <= 600);
    }
    QSet<QString> ids;
    for (const LMStep& step : s.steps) {
        FUZZ_CHECK(!ids.contains(step.id));
        ids.insert(step.id);
    }
    if (s.percent) FUZZ_CHECK(*s.percent >= 0 && *s.percent <= 100);
    FUZZ_CHECK(LMStepsJson::write(s).size() > 0);
}

// Escapes can spell half a surrogate pair, which no writer gives back unit for unit.
void checkRoundTrip(const LMStepsState& s, bool exact) {
    const QByteArray written = LMStepsJson::write(s);
    const auto again = LMStepsJson::read(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(LMStepsJson::write(*again) == written);
    if (exact) FUZZ_CHECK(*again == s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = Fuzz::bytes(data, size);
    const bool exact = !input.contains("\\u");
    LMSteps steps;
    double t = 0;
    for (const QByteArray& line : input.split('\n')) {
        steps.feedLine(line, t);
        t += 1000;
        checkSnapshot(steps.state());
    }
    steps.stop(t);
    const LMStepsState s = steps.state();
    checkSnapshot(s);
    FUZZ_CHECK(!s.running());
    checkRoundTrip(s, exact);
    (void)LMSteps::summary(s, t);
    (void)LMSteps::stallOf(s, t, 0);

    if (const auto read = LMStepsJson::read(input)) {
        checkRoundTrip(*read, exact);
        (void)LMSteps::summary(*read, t);
        (void)LMSteps::stallOf(*read, t, t);
    }
    return 0;
}
