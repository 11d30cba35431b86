// The key-file walk against find(1) with the same pruning (skipped folder names, application bundles,
// five folder levels, the size limit) on a generated tree of 200,000 entries. Each figure is the
// median of several runs on a warm page cache.
#include "app/backup/KeyVault.h"
#include "bench/BenchSpawn.h"
#include "bench/BenchSupport.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Projects shaped like real ones: sources a few levels deep, dependency and build folders that the
// walk prunes, an application bundle, and a key file here and there.
class TreeMaker {
public:
    // The root folder must exist before make() runs, since folders are created one level at a time
    // beneath it.
    explicit TreeMaker(QString root)
        : m_root(std::move(root)) {}

    // Adds whole projects until the count reaches `entries`, and returns the real total, which can
    // overshoot because the limit is tested only before a project and before each source module. A
    // full project makes 411 entries, so a request for 200,000 ends after 487 projects with
    // 200,157 if every creation succeeds.
    qint64 make(qint64 entries) {
        for (int project = 0; m_count < entries; ++project) {
            const QString p = QStringLiteral("p%1").arg(project);
            folder(p);
            file(p + QStringLiteral("/.env"));
            file(p + QStringLiteral("/.env.example"));
            file(p + QStringLiteral("/README.md"));
            for (int a = 0; a < 4 && m_count < entries; ++a) {
                const QString src = p + QStringLiteral("/src/m%1/sub/deep/deeper").arg(a);
                folderPath(src);
                for (int f = 0; f < 30; ++f)
                    file(src + QStringLiteral("/f%1.ts").arg(f));
                file(src + QStringLiteral("/service-account.json"));
                folderPath(src + QStringLiteral("/toodeep"));
                file(src + QStringLiteral("/toodeep/.env"));
            }
            // Each of these folders also gets a .env, so a walk that failed to prune one would
            // report extra files and the counts in main would differ.
            for (const char* pruned :
                 {"node_modules/pkg/lib", ".git/objects/ab", "build/out", "Tool.app/Contents"}) {
                const QString dir = p + QLatin1Char('/') + QLatin1String(pruned);
                folderPath(dir);
                for (int f = 0; f < 60; ++f)
                    file(dir + QStringLiteral("/x%1.js").arg(f));
                file(dir + QStringLiteral("/.env"));
            }
            folderPath(p + QStringLiteral("/android/app"));
            file(p + QStringLiteral("/android/app/release.keystore"));
            file(p + QStringLiteral("/android/key.properties"));
        }
        return m_count;
    }

private:
    // mkdir fails on a folder that exists, so only new folders are counted.
    void folder(const QString& rel) {
        if (QDir().mkdir(m_root + QLatin1Char('/') + rel)) ++m_count;
    }
    // Goes down the path part by part so that each new folder is counted, which a single mkpath
    // would not report. For p0/src/m1/sub/deep/deeper, p0 and src exist already from m0, so four
    // are added.
    void folderPath(const QString& rel) {
        QString sofar;
        for (const QString& part : rel.split(QLatin1Char('/'))) {
            sofar += (sofar.isEmpty() ? QString() : QStringLiteral("/")) + part;
            if (!QFileInfo::exists(m_root + QLatin1Char('/') + sofar)) folder(sofar);
        }
    }
    // Does not create parents: the folder has to be made first, or the file is neither written nor
    // counted.
    void file(const QString& rel) {
        QFile f(m_root + QLatin1Char('/') + rel);
        if (f.open(QIODevice::WriteOnly)) {
            f.write("x=1\n");
            ++m_count;
        }
    }

    QString m_root;
    qint64 m_count = 0;
};

// Builds "( folder to skip, -prune ) -o ( non-folder with a key-file name, under the size limit,
// -print )". A pruned folder makes the left side true, so the right side is not tried for it. The
// root is depth 0, so a file in p0/src/m0/sub/deep is at depth 6, the last one looked at, and
// files in "deeper" are at 7. The arguments reach find without a shell, so brackets and wildcards
// need no quoting.
QStringList findArguments(const QString& root) {
    QStringList args{root,
                     QStringLiteral("-mindepth"),
                     QStringLiteral("1"),
                     QStringLiteral("-maxdepth"),
                     QStringLiteral("6"),
                     QStringLiteral("("),
                     QStringLiteral("-type"),
                     QStringLiteral("d"),
                     QStringLiteral("(")};
    bool first = true;
    for (const QString& name : KeyVault::skipDirs()) {
        if (!first) args << QStringLiteral("-o");
        args << QStringLiteral("-name") << name;
        first = false;
    }
    // This -o relies on at least one skipped name before it. The leading "?" asks for a character
    // before the dot, so Tool.app matches and a folder named just .app does not.
    args << QStringLiteral("-o") << QStringLiteral("-name") << QStringLiteral("?*.*app")
         << QStringLiteral(")") << QStringLiteral("-prune") << QStringLiteral(")") << QStringLiteral("-o")
         << QStringLiteral("(") << QStringLiteral("!") << QStringLiteral("-type") << QStringLiteral("d")
         << QStringLiteral("(") << QStringLiteral("(") << QStringLiteral("-iname") << QStringLiteral(".env*");
    // The exclusions sit in the same brackets as .env*, so they apply to that pattern alone:
    // .env.example is dropped, while service-account-example.json would still match.
    for (const char* word : {"*example*", "*sample*", "*template*"})
        args << QStringLiteral("!") << QStringLiteral("-iname") << QLatin1String(word);
    args << QStringLiteral(")") << QStringLiteral("-o") << QStringLiteral("-iname")
         << QStringLiteral("key.properties") << QStringLiteral("-o") << QStringLiteral("-iname")
         << QStringLiteral("service-account*.json");
    for (const char* suffix : {"*.p8", "*.p12", "*.jks", "*.keystore", "*.mobileprovision"})
        args << QStringLiteral("-o") << QStringLiteral("-iname") << QLatin1String(suffix);
    // The size test is strict: 1,999,999 bytes pass and 2,000,000 do not. The explicit -print
    // turns off find's default printing, which would list the pruned folders as well.
    args << QStringLiteral(")") << QStringLiteral("-size") << QStringLiteral("-2000000c")
         << QStringLiteral("-print") << QStringLiteral(")");
    return args;
}

// One line is one path, as no generated name holds a newline. The -1 lifts QProcess's default time
// limit, and the measured time includes starting find.
qsizetype runFind(const QStringList& args) {
    QProcess find;
    find.start(QStringLiteral("/usr/bin/find"), args);
    find.waitForFinished(-1);
    return find.readAllStandardOutput().count('\n');
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(Paths::temporary() + QStringLiteral("/bench-XXXXXX"));
    // A folder apart from the tree, so that whatever the service keeps there cannot add to the
    // entries walked.
    QTemporaryDir data(Paths::temporary() + QStringLiteral("/bench-XXXXXX"));
    if (!dir.isValid() || !data.isValid()) return 1;
    // A test service keeps the walk to the given folder: outside test mode it would add ~/.config.
    (void)useOwnService(data);
    const QString root = dir.filePath(QStringLiteral("tree"));
    QDir().mkdir(root);
    const qint64 entries = TreeMaker(root).make(200'000);

    Source source;
    source.path = root;
    const QStringList args = findArguments(root);
    // An untimed pass of both sides comes first: it checks that they find equally many files,
    // without which the ratio would mean little, and it warms the page cache for the rounds.
    qsizetype ours = KeyVault::findFiles({source}).size();
    const qsizetype theirs = runFind(args);
    if (ours != theirs) {
        std::fprintf(stderr, "found %lld, find found %lld\n", qlonglong(ours), qlonglong(theirs));
        return 1;
    }

    const Sides sides = alternate(
        kShortRounds, [&] { ours = KeyVault::findFiles({source}).size(); }, [&] { runFind(args); });
    const double walk = sides.a, find = sides.b;
    std::printf("key-file walk, %lld entries, %lld key files: find %.3f s, KeyVault::findFiles %.3f s\n",
                qlonglong(entries), qlonglong(ours), find, walk);
    // Above 1 the walk is slower than find: 0.55 s against 0.50 s gives 1.10 and meets the target.
    figure(walk / find <= 1.2, "                    ratio %.2f (target <= 1.2)", walk / find);
    return benchExit();
}
