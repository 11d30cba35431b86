/*
 * Finds out which version of a project is built for each kind of device and which one is installed
 * where, and runs the `kest` tool for the other methods. `refresh` reads the project's build
 * script, its git history and Кестрин's JSON files in the background, then stores the results in
 * `m_versions` and `m_kestInstalled` and emits `changed`. `installed` answers from memory, looking
 * at the app's own history first and at those stored results second. Missing or malformed data
 * leads to empty results, not to errors.
 */
#include "kit/devices/Send.h"

#include "kit/devices/Elsewhere/Read.h"

#include "platform/Background.h"
#include "platform/Process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace {

// Starts with a slash because it is appended directly to the home folder's path.
const QString kestrinFolder = QStringLiteral("/Library/Application Support/Кестрин");
// git answers a count at once; a hung one gives none.
constexpr double gitSeconds = 30;
// The installer's builds take minutes; one that takes longer counts as failed.
constexpr double kestSeconds = 15 * 60;

// Qt gives an empty object for a missing key or a value of another type, so broken JSON or an
// unknown project ends as an empty entry and callers need no checks of their own.
QJsonObject projectEntry(const QByteArray& readiness, const QString& project) {
    const QJsonValue projects = QJsonDocument::fromJson(readiness).object().value(QStringLiteral("проекты"));
    return projects.toObject().value(project).toObject();
}

} // namespace

// Reads the version from the script's text without running it. `VERSION="1.4"` gives 1.4, with
// quotes and spaces stripped from both ends. The line has to begin with the prefix, so an indented
// assignment is not seen.
std::optional<QString> LMSend::macVersion(const QString& buildSh) {
    const QLatin1String prefix("VERSION=");
    for (const QString& line : buildSh.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(prefix)) continue;
        QString value = line.mid(prefix.size());
        const auto trimmed = [](QChar c) {
            return c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char(' ');
        };
        while (!value.isEmpty() && trimmed(value.front()))
            value.remove(0, 1);
        while (!value.isEmpty() && trimmed(value.back()))
            value.chop(1);
        // A value containing "$" is computed by the shell and means nothing here; the search goes
        // on to the next matching line.
        if (!value.isEmpty() && !value.contains(QLatin1Char('$'))) return value;
    }
    return std::nullopt;
}

// A kind without a non-empty string version gets no entry at all, so a caller can tell "unknown"
// by its absence.
LMVersions LMSend::phoneVersions(const QByteArray& readiness, const QString& project) {
    const QJsonObject entry = projectEntry(readiness, project);
    LMVersions versions;
    const std::pair<LMDevice::Kind, QString> kinds[] = {{LMDevice::Kind::iphone, QStringLiteral("ios")},
                                                        {LMDevice::Kind::android, QStringLiteral("android")}};
    for (const auto& [kind, key] : kinds) {
        const QJsonValue version = entry.value(key).toObject().value(QStringLiteral("версия"));
        if (version.isString() && !version.toString().isEmpty()) versions.insert(kind, version.toString());
    }
    return versions;
}

// Blocks on files and on git, so `refresh` calls it off the main flow. The name is checked first
// because it becomes part of a path.
LMVersions LMSend::readVersions(const QString& project) {
    LMVersions versions;
    if (!LMElsewhere::safeId(project)) return versions;
    const QString folder = LMElsewhere::home() + QStringLiteral("/Projects/") + project;
    // The Mac entry depends on a readable build.sh. Version 1.4 with 128 commits reads "1.4
    // (128)"; if one part is missing, the other stands alone.
    if (const std::optional<QByteArray> buildSh = LMRead::file(folder + QStringLiteral("/build.sh"))) {
        QStringList parts;
        if (const std::optional<QString> version = macVersion(QString::fromUtf8(*buildSh)))
            parts.append(*version);
        ExecOptions options{.timeout = gitSeconds};
        const RunResult count = execBlocking(QStringLiteral("/usr/bin/git"),
                                             {QStringLiteral("-C"), folder, QStringLiteral("rev-list"),
                                              QStringLiteral("--count"), QStringLiteral("HEAD")},
                                             std::move(options));
        // Output from a git that was ended by a signal, as on a time-out, is not trusted as a
        // count.
        const QString commits = count.signalled ? QString() : count.out.trimmed();
        if (!commits.isEmpty()) parts.append(QLatin1Char('(') + commits + QLatin1Char(')'));
        versions.insert(LMDevice::Kind::mac, parts.join(QLatin1Char(' ')));
    }
    const std::optional<QByteArray> readiness =
        LMRead::file(LMElsewhere::home() + kestrinFolder + QStringLiteral("/готовность.json"));
    if (!readiness) return versions;
    const LMVersions phones = phoneVersions(*readiness, project);
    for (auto it = phones.begin(); it != phones.end(); ++it)
        versions.insert(it.key(), it.value());
    return versions;
}

// Keeps one record per device, the one with the latest date, and returns its version text by
// device id. Version "2.0" with build "7" becomes "2.0 (7)". Records of other apps, or without a
// string device id and version, are skipped.
QHash<QString, QString> LMSend::parseKestHistory(const QByteArray& bytes, const QString& appName) {
    const std::optional<QJsonArray> records = LMRead::objects(bytes);
    if (!records) return {};
    struct Chosen {
        QString date;
        QString text;
    };
    QHash<QString, Chosen> chosen;
    for (const QJsonValue& value : *records) {
        const QJsonObject r = value.toObject();
        if (r.value(QLatin1String("appName")) != QJsonValue(appName)) continue;
        const QJsonValue device = r.value(QLatin1String("deviceId"));
        const QJsonValue version = r.value(QLatin1String("version"));
        if (!device.isString() || !version.isString()) continue;
        const QString date = r.value(QLatin1String("date")).toString();
        const QString build = r.value(QLatin1String("build")).toString();
        QString text = version.toString();
        if (!build.isEmpty()) text += QStringLiteral(" (") + build + QLatin1Char(')');
        const auto it = chosen.constFind(device.toString());
        // Dates are compared as text, which gives time order only while they share one format that
        // sorts that way. On equal dates the record later in the file replaces the earlier one.
        if (it != chosen.constEnd() && it->date > date) continue;
        chosen.insert(device.toString(), {date, text});
    }
    QHash<QString, QString> installed;
    for (auto it = chosen.begin(); it != chosen.end(); ++it)
        installed.insert(it.key(), it->text);
    return installed;
}

// The history names apps by display name, not by project folder, so the name is looked up in the
// readiness file first. Without one there, the project's own name is used; without either file the
// result is empty.
QHash<QString, QString> LMSend::readKestHistory(const QString& project) {
    const std::optional<QByteArray> readiness =
        LMRead::file(LMElsewhere::home() + kestrinFolder + QStringLiteral("/готовность.json"));
    if (!readiness) return {};
    const std::optional<QByteArray> history =
        LMRead::file(LMElsewhere::home() + kestrinFolder + QStringLiteral("/история.json"));
    if (!history) return {};
    const QJsonValue name = projectEntry(*readiness, project).value(QStringLiteral("имя"));
    return parseKestHistory(*history, name.isString() ? name.toString() : project);
}

// Searches the app's own history from its end for a successful "device" install on this device,
// then falls back to what Кестрин recorded.
std::optional<QString> LMSend::installed(const QString& project, const LMDevice& device) const {
    for (auto it = m_book.history.crbegin(); it != m_book.history.crend(); ++it) {
        if (it->project != project || it->deviceId != device.id || !it->ok ||
            it->method != QLatin1String("device"))
            continue;
        // The search stops at the first match even if it has no version: an older record would
        // name a build that has since been replaced.
        if (!it->version.isEmpty()) return it->version;
        break;
    }
    // Кестрин's records are consulted for phones only.
    if (device.kind == LMDevice::Kind::mac) return std::nullopt;
    const QHash<QString, QString> phones = m_kestInstalled.value(project);
    const auto it = phones.constFind(device.id);
    if (it == phones.constEnd()) return std::nullopt;
    return *it;
}

// Blocks until the tool ends, so call it from background work. The codes 127 and 126 follow the
// shell's convention for a command not found and one that could not be run, and the text beside
// them is what the person sees.
std::pair<int, QString> LMSend::kest(const QStringList& arguments) {
    const std::optional<QString> tool = LMElsewhere::kestBin();
    if (!tool) return {127, QStringLiteral("Кестрин не установлен (~/Projects/kestrin)")};
    // Error output is merged into the normal output, so the callers' search for a first line finds
    // the tool's complaints too.
    ExecOptions options{.mergeOutput = true, .timeout = kestSeconds};
    const RunResult result = execBlocking(*tool, arguments, std::move(options));
    if (result.code == -1 && !result.signalled) return {126, result.err};
    // Ended by a signal (its own, or the time-out's): the signal's number, as the exit status of a
    // process ended by a signal reads.
    return {result.code, result.out};
}

// Starts a reread and returns at once; the new values are there when `changed` is emitted.
void LMSend::refresh(const QString& project) {
    const QPointer<LMSend> self(this);
    const auto run = [](QPointer<LMSend> self, QString project) -> QCoro::Task<void> {
        // Both reads work from the project name alone and touch no members, so they can run in the
        // background. The members are changed only after the wait.
        const auto read = [project] { return std::pair(readVersions(project), readKestHistory(project)); };
        const std::pair<LMVersions, QHash<QString, QString>> found = co_await Background::run(read);
        if (!self) co_return;
        // Both results replace the old ones together, before the signal, so a listener sees a
        // matching pair. Empty results are stored as well and clear what was known before.
        self->m_versions.insert(project, found.first);
        self->m_kestInstalled.insert(project, found.second);
        emit self->changed();
    };
    [[maybe_unused]] const QCoro::Task<void> started = run(self, project);
}
