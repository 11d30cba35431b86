/*
 * Compares the texts read for one project folder and sets the default projects root below the home
 * folder.
 */
#include "kit/projects/Specs.h"

#include "platform/Paths.h"

// Task files compare by name and text in list order, so the same files in another order count as a
// change.
bool LMSpecFiles::operator==(const LMSpecFiles& other) const {
    auto names = [](const std::vector<LMSpecText>& tz) {
        QStringList out;
        for (const LMSpecText& file : tz)
            out << file.name;
        return out;
    };
    auto texts = [](const std::vector<LMSpecText>& tz) {
        QStringList out;
        for (const LMSpecText& file : tz)
            out << file.text;
        return out;
    };
    return names(tz) == names(other.tz) && texts(tz) == texts(other.tz) && card == other.card &&
           readme == other.readme && otzyv == other.otzyv && decisions == other.decisions &&
           commits == other.commits && firstCommit == other.firstCommit;
}

LMSpecsInput::LMSpecsInput()
    : root(Paths::home() + QStringLiteral("/Projects")) {}
