#include "kit/hub/VeltaHub.h"
#include "platform/CodePoints.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace LMHub {

QList<Found> discover() {
    QList<Found> found;
    const auto add = [&](const QString& kind, const QString& project, const QString& path) {
        if (QFileInfo::exists(path)) found.append({kind, project, path});
    };

    const QString folder = projects();
    struct Name {
        QString key;
        QString name;
    };
    std::vector<Name> names;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('_'))) continue;
        names.push_back({name.normalized(QString::NormalizationForm_C), name});
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const Name& a, const Name& b) { return codePointLess(a.key, b.key); });
    for (const Name& entry : names) {
        const QString dir = folder + QLatin1Char('/') + entry.name;
        add(QStringLiteral("decisions"), entry.name, dir + QStringLiteral("/DECISIONS.md"));
        add(QStringLiteral("knowledge"), entry.name, dir + QStringLiteral("/ЗНАНИЯ.md"));
        add(QStringLiteral("knowledge"), entry.name, dir + QStringLiteral("/DISCOVERIES.md"));
    }

    const QString support = QFileInfo(root()).path();
    const QString delmar = QFileInfo(support).path() + QStringLiteral("/DelmarOS");
    add(QStringLiteral("registry"), QStringLiteral("lumora"), support + QStringLiteral("/projects.json"));
    add(QStringLiteral("settings"), QStringLiteral("delmar-os"), delmar + QStringLiteral("/state.json"));
    add(QStringLiteral("settings"), QStringLiteral("delmar-os"), delmar + QStringLiteral("/links.json"));
    add(QStringLiteral("settings"), QStringLiteral("lumora"), settingsFile());
    return found;
}

} // namespace LMHub
