// The knowledge index over 500 projects: a first run against sha256sum reading the same notes, a run
// with nothing changed against stat looking at them; and a search over 100,000 records against
// grep -ci counting the lines that hold the word.
#include "bench/BenchSupport.h"
#include "kit/hub/VeltaHub.h"
#include "platform/Json.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kProjects = 500;
constexpr int kRecords = 100'000;

bool write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A decision log and a knowledge file much like a person's: headings, list items, paragraphs.
bool makeProjects(const QString& folder, QStringList& files) {
    for (int p = 0; p < kProjects; ++p) {
        const QString dir = folder + QStringLiteral("/project-%1").arg(p, 3, 10, QLatin1Char('0'));
        QByteArray log = "# Решения\n\n";
        for (int i = 0; i < 16; ++i) {
            if (i % 5 == 0) log += "\n## Этап " + QByteArray::number(i / 5) + "\n\n";
            log += "- " + QByteArray::number(i) +
                   ": взяли Qt 6 и CMake для сборки, потому что так проще проверять на CI\n"
                   "  и держать одну сборку для всех программ набора\n";
        }
        QByteArray knowledge = "# Знания\n\n";
        for (int i = 0; i < 8; ++i)
            knowledge += "Абзац " + QByteArray::number(i) +
                         " о том, как устроен проект: файлы лежат в ~/Projects, записи идут в хаб,\n"
                         "а поиск читает их построчно. Build notes and the hub's own words.\n\n";
        for (const auto& [name, data] : {std::pair{"DECISIONS.md", log}, {"ЗНАНИЯ.md", knowledge}}) {
            const QString path = dir + QLatin1Char('/') + QString::fromUtf8(name);
            if (!write(path, data)) return false;
            files.append(path);
        }
    }
    return true;
}

// One run of a tool.
void runProcess(const QString& program, const QStringList& arguments,
                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess child;
    child.setProcessEnvironment(env);
    // GNU grep writing to /dev/null stops at its first match, as with -q: its count comes through a
    // pipe, so that it reads the whole file.
    if (program != QLatin1String("grep")) child.setStandardOutputFile(QProcess::nullDevice());
    child.start(program, arguments);
    child.waitForFinished(-1);
    (void)child.readAllStandardOutput();
}

double timeProcess(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    return timeMedian(kShortRounds, [&] { runProcess(program, arguments, env); });
}

// The tools' times hold their start-up, which the index's do not: their run over an empty file
// shows how much of a ratio that is.
void printWithoutStartUp(double ours, double tool, double startUp) {
    std::printf("  the tool's start-up %.1f ms; without it ratio %.2f\n", startUp * 1e3,
                ours / std::max(tool - startUp, 1e-6));
}

bool removeIndex() {
    return (!QFile::exists(LMHub::sourcesFile()) || QFile::remove(LMHub::sourcesFile())) &&
           (!QFile::exists(LMHub::recordsFile()) || QFile::remove(LMHub::recordsFile()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) return 1;
    LMHub::setRoot(dir.filePath(QStringLiteral("Support/Lumora/hub")));
    LMHub::setProjects(dir.filePath(QStringLiteral("Projects")));
    QStringList files;
    if (!makeProjects(LMHub::projects(), files)) return 1;

    qint64 records = 0;
    // Removing the last round's index is set-up, not part of the run: it stays out of the timed part.
    const Sides firstSides = alternateMeasured(
        kShortRounds,
        [&] {
            if (!removeIndex()) std::abort();
            return timeOnce([&] {
                const Result<LMHubReport> report = LMHub::sync();
                if (!report || report->changed != files.size()) std::abort();
                records = report->records;
            });
        },
        [&] { return timeOnce([&] { runProcess(QStringLiteral("sha256sum"), files); }); });
    const double first = firstSides.a, sha256sum = firstSides.b;
    const Sides unchangedSides = alternate(
        kShortRounds,
        [&] {
            const Result<LMHubReport> report = LMHub::sync();
            if (!report || report->changed != 0) std::abort();
        },
        [&] { runProcess(QStringLiteral("stat"), files); });
    const double unchanged = unchangedSides.a, stat = unchangedSides.b;
    figure(first / sha256sum <= 2.0,
           "sync, %d projects, %lld records: first %.1f ms, sha256sum %.1f ms, ratio %.2f (at most 2.0)",
           kProjects, static_cast<long long>(records), first * 1e3, sha256sum * 1e3, first / sha256sum);
    printWithoutStartUp(first, sha256sum,
                        timeProcess(QStringLiteral("sha256sum"), {QStringLiteral("/dev/null")}));
    figure(unchanged / stat <= 2.0, "sync, nothing changed: %.1f ms, stat %.1f ms, ratio %.2f (at most 2.0)",
           unchanged * 1e3, stat * 1e3, unchanged / stat);
    printWithoutStartUp(unchanged, stat, timeProcess(QStringLiteral("stat"), {QStringLiteral("/dev/null")}));

    // An index of 100,000 records, one in twenty holding the word looked for in some case.
    QByteArray index;
    for (int i = 0; i < kRecords; ++i) {
        const LMHubRecord record{
            QStringLiteral("project-%1").arg(i % kProjects), QStringLiteral("decisions"),
            QStringLiteral("Этап %1").arg(i % 7),
            QStringLiteral("- %1: взяли Qt 6 и CMake для %2, потому что так проще проверять")
                .arg(i)
                .arg(i % 20 == 0 ? QStringLiteral("СБОРКИ") : QStringLiteral("работы")),
            LMHub::projects() + QStringLiteral("/project-%1/DECISIONS.md").arg(i % kProjects)};
        index += Json::write(record.toJson(), {.pretty = false, .escapeSlashes = false}) + '\n';
    }
    if (!write(LMHub::recordsFile(), index)) return 1;
    qsizetype found = 0;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const Sides searchSides = alternate(
        kShortRounds, [&] { found = LMHub::search(QStringLiteral("сборки"), kRecords).size(); },
        [&] {
            runProcess(QStringLiteral("grep"),
                       {QStringLiteral("-ci"), QStringLiteral("сборки"), LMHub::recordsFile()}, env);
        });
    const double search = searchSides.a, grep = searchSides.b;
    figure(search / grep <= 3.0,
           "search, %d records, %lld found: %.1f ms, grep -ci %.1f ms, ratio %.2f (at most 3)", kRecords,
           static_cast<long long>(found), search * 1e3, grep * 1e3, search / grep);
    printWithoutStartUp(
        search, grep,
        timeProcess(QStringLiteral("grep"),
                    {QStringLiteral("-ci"), QStringLiteral("сборки"), QStringLiteral("/dev/null")}, env));
    return benchExit();
}
