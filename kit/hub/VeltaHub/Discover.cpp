#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaHub/Walk.h"
#include "platform/CodePoints.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// The names of the entries directly inside `folder`, as a folder listing decodes them; none when it
// cannot be listed. The descriptor stays open: `dup` gives the listing a descriptor of its own.
QStringList entryNames(const Fd& folder) {
    QStringList names;
    if (!folder) return names;
    DIR* const dir = ::fdopendir(::dup(folder.get()));
    if (dir == nullptr) return names;
    // A listing shares its position with the descriptor it was duplicated from: start at the top.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const char* const name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

} // namespace

namespace LMHubWalk {

QList<Candidate> candidates(Fd& projects) {
    QList<Candidate> out;
    const QString folder = LMHub::projects();
    // An empty setting lists the working folder, as a folder listing takes it, and its notes' paths
    // (which then begin at the root) are looked up whole.
    projects = Fd(::open(folder.isEmpty() ? "." : QFile::encodeName(folder).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool inside = !folder.isEmpty();
    struct Name {
        std::u32string key;
        QString name;
    };
    std::vector<Name> names;
    for (const QString& name : entryNames(projects)) {
        if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('_'))) continue;
        names.push_back({codePointKey(name.normalized(QString::NormalizationForm_C)), name});
    }
    // By code point after composition; names that compose alike as a folder listing sorts them.
    std::stable_sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    static const QString kinds[] = {QStringLiteral("decisions"), QStringLiteral("knowledge"),
                                    QStringLiteral("knowledge")};
    static const QString notes[] = {QStringLiteral("DECISIONS.md"), QStringLiteral("ЗНАНИЯ.md"),
                                    QStringLiteral("DISCOVERIES.md")};
    for (const Name& entry : names) {
        const QString dir = folder + QLatin1Char('/') + entry.name;
        const QByteArray below = QFile::encodeName(entry.name) + '/';
        for (int i = 0; i < 3; ++i) {
            const QString path = dir + QLatin1Char('/') + notes[i];
            if (inside)
                out.append(
                    {{kinds[i], entry.name, path}, projects.get(), below + QFile::encodeName(notes[i])});
            else
                out.append({{kinds[i], entry.name, path}, AT_FDCWD, QFile::encodeName(path)});
        }
    }

    const QString support = QFileInfo(LMHub::root()).path();
    const QString delmar = QFileInfo(support).path() + QStringLiteral("/DelmarOS");
    const auto add = [&](const QString& kind, const QString& project, const QString& path) {
        out.append({{kind, project, path}, AT_FDCWD, QFile::encodeName(path)});
    };
    add(QStringLiteral("registry"), QStringLiteral("lumora"), support + QStringLiteral("/projects.json"));
    add(QStringLiteral("settings"), QStringLiteral("delmar-os"), delmar + QStringLiteral("/state.json"));
    add(QStringLiteral("settings"), QStringLiteral("delmar-os"), delmar + QStringLiteral("/links.json"));
    add(QStringLiteral("settings"), QStringLiteral("lumora"), LMHub::settingsFile());
    return out;
}

} // namespace LMHubWalk

namespace LMHub {

QList<Found> discover() {
    QList<Found> found;
    Fd projects;
    for (const LMHubWalk::Candidate& candidate : LMHubWalk::candidates(projects)) {
        // Exists: links followed, a folder counts.
        struct stat st {};
        if (::fstatat(candidate.folder, candidate.name.constData(), &st, 0) == 0)
            found.append(candidate.found);
    }
    return found;
}

} // namespace LMHub
