#include "kit/projects/Specs.h"

#include "platform/Paths.h"

#include <QDir>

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

QString lmSpecsFolderKey(const QString& path) {
    QString expanded = path;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded = Paths::home() + expanded.mid(1);
    QString clean = expanded.isEmpty() ? expanded : QDir::cleanPath(expanded);
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean.normalized(QString::NormalizationForm_C).toLower();
}
