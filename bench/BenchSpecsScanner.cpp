// The task-card files scanner over 300 project folders: a scan with every stamp unchanged against a plain
// program making the same listings and stat calls (target ≤ 1.5), and a cold scan of folders with git
// histories against the same two git commands per folder run directly (target ≤ 1.2).
#include "bench/BenchSupport.h"
#include "kit/projects/Specs/Scanner.h"
#include "platform/Process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <dirent.h>
#include <future>
#include <sys/stat.h>

namespace {

constexpr int kFolders = 300;

bool write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

bool git(const QString& dir, const QStringList& arguments) {
    QProcess child;
    child.setWorkingDirectory(dir);
    child.start(QStringLiteral("/usr/bin/git"),
                QStringList{QStringLiteral("-c"), QStringLiteral("user.name=Bench"), QStringLiteral("-c"),
                            QStringLiteral("user.email=bench@example.invalid")} +
                    arguments);
    return child.waitForFinished(60'000) && child.exitCode() == 0;
}

bool makeFolders(const QString& root, bool withGit) {
    const QByteArray tz =
        "# ТЗ: «Игра»\n\n**Суть.** Игра про ёжика в лесу.\n\n- [ ] F1. меню\n- [ ] F2. звук\n";
    for (int i = 0; i < kFolders; ++i) {
        const QString dir = root + QStringLiteral("/game-%1").arg(i, 3, 10, QLatin1Char('0'));
        for (const auto& [name, data] : {std::pair{"ТЗ.md", tz},
                                         {"ТЗ-2.md", tz},
                                         {"README.md", QByteArray("# Игра\n- бонус: звук\n")},
                                         {"ОТЗЫВ.md", QByteArray("хорошо\n")},
                                         {"DECISIONS.md", QByteArray("## Решение 01.02.2025\nтак\n")},
                                         {"main.cpp", QByteArray("int main() {}\n")}})
            if (!write(dir + QLatin1Char('/') + QString::fromUtf8(name), data)) return false;
        if (withGit &&
            !(git(dir, {QStringLiteral("init"), QStringLiteral("-q")}) &&
              git(dir, {QStringLiteral("add"), QStringLiteral("-A")}) &&
              git(dir, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")}) &&
              git(dir, {QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("second"),
                        QStringLiteral("--allow-empty")})))
            return false;
    }
    return true;
}

// What an unchanged scan must do at the least: list the root and each folder, stat each stamped file,
// and look for the two history files.
void plainListing(const QByteArray& root) {
    DIR* top = ::opendir(root.constData());
    if (!top) return;
    while (const dirent* entry = ::readdir(top)) {
        if (entry->d_name[0] == '.') continue;
        const QByteArray dir = root + '/' + entry->d_name;
        DIR* folder = ::opendir(dir.constData());
        if (!folder) continue;
        struct stat info {};
        while (const dirent* file = ::readdir(folder)) {
            const QByteArray name(file->d_name);
            if (name.endsWith(".md")) ::stat((dir + '/' + name).constData(), &info);
        }
        ::closedir(folder);
        ::stat((dir + "/.git/logs/HEAD").constData(), &info);
        ::stat((dir + "/.git/index").constData(), &info);
    }
    ::closedir(top);
}

// Each side in turn, as `alternate`, but B before A every other round (A B, B A, …): what one side leaves
// behind for the next (children still being reaped, warm caches) falls on both alike.
Sides alternateTurned(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
    std::vector<double> as, bs;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 1) bs.push_back(timeOnce(b));
        as.push_back(timeOnce(a));
        if (i % 2 == 0) bs.push_back(timeOnce(b));
    }
    return {median(as), median(bs)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir plain, histories;
    if (!makeFolders(plain.path(), false) || !makeFolders(histories.path(), true)) {
        std::fprintf(stderr, "could not make the folders\n");
        return 1;
    }
    // The scanner runs git through the blocking runner of a worker thread, as the board does; its
    // baselines run the same way, a thread of their own each round.
    auto onWorker = [](auto work) { return std::async(std::launch::async, work).get(); };

    LMSpecsScanner warm;
    warm.root = plain.path();
    onWorker([&] { return warm.scan({}, {}).size(); });
    const QByteArray root = QFile::encodeName(plain.path());
    const Sides unchanged = alternateTurned(
        kShortRounds, [&] { onWorker([&] { return warm.scan({}, {}).size(); }); },
        [&] {
            onWorker([&] {
                plainListing(root);
                return 0;
            });
        });
    const double scanner = unchanged.a, floor = unchanged.b;
    figure(
        scanner / floor <= 1.5,
        "unchanged scan of %d folders: %.2f ms, plain listing and stat: %.2f ms, ratio %.2f (target ≤ 1.5)",
        kFolders, scanner * 1e3, floor * 1e3, scanner / floor);

    const QStringList dirs = QDir(histories.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Git's start-up varies much between runs on a busy machine: more rounds than a long case has.
    const Sides coldSides = alternateTurned(
        2 * kLongRounds - 1,
        [&] {
            LMSpecsScanner fresh;
            fresh.root = histories.path();
            onWorker([&] { return fresh.scan({}, {}).size(); });
        },
        [&] {
            onWorker([&] {
                for (const QString& name : dirs) {
                    const QString dir = histories.path() + QLatin1Char('/') + name;
                    (void)execBlocking(QStringLiteral("/usr/bin/git"),
                                       {QStringLiteral("-C"), dir, QStringLiteral("log"),
                                        QStringLiteral("-n"), QStringLiteral("5"),
                                        QStringLiteral("--format=%h%x09%ct%x09%s")});
                    (void)execBlocking(QStringLiteral("/usr/bin/git"),
                                       {QStringLiteral("-C"), dir, QStringLiteral("log"),
                                        QStringLiteral("--max-parents=0"), QStringLiteral("--format=%ct"),
                                        QStringLiteral("HEAD")});
                }
                return 0;
            });
        });
    const double cold = coldSides.a, direct = coldSides.b;
    figure(cold / direct <= 1.2,
           "cold scan with git of %d folders: %.0f ms, the git commands alone: %.0f ms, ratio %.2f (target ≤ "
           "1.2)",
           kFolders, cold * 1e3, direct * 1e3, cold / direct);
    return benchExit();
}
