#include "tests/app/ArkelProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

Ran run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {}) {
    QProcess process;
    if (!env.isEmpty()) process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return finish(process);
}

Ran install(const QStringList& arguments) {
    return run(QStringLiteral(CMAKE_COMMAND),
               QStringList{QStringLiteral("--install"), QStringLiteral(BUILD_DIR)} + arguments);
}

bool writeFile(const QString& path, const QByteArray& text, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return false;
    file.close();
    return !executable ||
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A copy of the tree's script `name` in `root`/scripts, where it finds what it looks for beside it.
bool copyScript(const QString& root, const QString& name) {
    return QDir().mkpath(root + QStringLiteral("/scripts")) &&
           QFile::copy(QStringLiteral(SOURCE_DIR "/scripts/") + name,
                       root + QStringLiteral("/scripts/") + name);
}

// The environment with `root`/stubs first on PATH, holding each of `stubs` (name, script).
QProcessEnvironment withStubs(const QString& root, const QList<std::pair<QString, QByteArray>>& stubs) {
    const QString dir = root + QStringLiteral("/stubs");
    QDir().mkpath(dir);
    for (const auto& [name, script] : stubs)
        if (!writeFile(dir + QLatin1Char('/') + name, script, true)) return {};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), dir + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    return env;
}

// A copy of deps.sh whose loopback S3 server's packages count as installed from their lock file, so
// that only the distribution's packages are in question.
bool depsTree(const QString& root) {
    const QString s3 = root + QStringLiteral("/tests/s3");
    return copyScript(root, QStringLiteral("deps.sh")) &&
           QDir().mkpath(s3 + QStringLiteral("/node_modules")) &&
           writeFile(s3 + QStringLiteral("/package-lock.json"), "{}\n") &&
           writeFile(s3 + QStringLiteral("/node_modules/.installed-lock.json"), "{}\n");
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The install step of the build folder, into throw-away folders: what it places and that the placed
// programs run from there.
class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void programsMenuEntryAndAgent() {
        QVERIFY(m_dir.isValid());
        // Blanks, a dollar and a percent sign, each of which the menu entry must escape.
        const QString prefix = m_dir.filePath(QStringLiteral("pre fix$HOME%u"));
        const Ran installed = install({QStringLiteral("--prefix"), prefix});
        QVERIFY2(installed.code == 0, installed.err.constData());

        QVERIFY(QFileInfo(prefix + QStringLiteral("/lib/arkel/arkel")).isExecutable());
        QVERIFY(QFileInfo::exists(prefix + QStringLiteral("/lib/arkel/arkel-app.so")));
        QVERIFY(QFileInfo::exists(prefix +
                                  QStringLiteral("/share/icons/hicolor/scalable/apps/app.delmar.arkel.svg")));
        const QFileInfo link(prefix + QStringLiteral("/bin/arkel"));
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), prefix + QStringLiteral("/lib/arkel/arkel"));
        // The agent is installed apart, into the applications folder.
        QVERIFY(!QFileInfo::exists(prefix + QStringLiteral("/Delmar Agent.app")));

        QFile entry(prefix + QStringLiteral("/share/applications/app.delmar.arkel.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QByteArray text = entry.readAll();
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        const QByteArray exec =
            "\nExec=\"" + QFile::encodeName(m_dir.path()) + "/pre fix\\\\$HOME%%u/bin/arkel\"\n";
        QVERIFY2(text.contains(exec), text.constData());
        QVERIFY(text.contains("\nIcon=app.delmar.arkel\n"));
        // The windows' X11 class (TestShellEndToEnd), so that panels give them the entry's icon.
        QVERIFY(text.contains("\nStartupWMClass=Holdwell\n"));

        // Run through bin/: the program, and its module found beside the real file.
        const Ran help = run(prefix + QStringLiteral("/bin/arkel"), {QStringLiteral("--help")});
        QVERIFY2(help.code == 0, help.err.constData());
        QProcessEnvironment bare = withoutDisplay(QProcessEnvironment::systemEnvironment());
        bare.insert(QStringLiteral("ARKEL_DATA_DIR"), m_dir.filePath(QStringLiteral("data")));
        bare.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
        const Ran started = run(prefix + QStringLiteral("/bin/arkel"), {}, bare);
        QVERIFY2(started.err.startsWith("Holdwell cannot start: there is no display"),
                 started.err.constData());

        const QString apps = m_dir.filePath(QStringLiteral("Applications"));
        const Ran agent = install(
            {QStringLiteral("--component"), QStringLiteral("agent"), QStringLiteral("--prefix"), apps});
        QVERIFY2(agent.code == 0, agent.err.constData());
        const QString program = apps + QStringLiteral("/Delmar Agent.app/Contents/MacOS/delmar-agent");
        QVERIFY(QFileInfo(program).isExecutable());
        QCOMPARE(QDir(apps).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Delmar Agent.app")});
        const Ran agentHelp = run(program, {QStringLiteral("--help")});
        QCOMPARE(agentHelp.code, 0);
        QVERIFY(agentHelp.out.startsWith("delmar-agent — "));
    }

    // On a machine that has every package (the tests' own setup installed them), the setup calls no
    // package manager: each name it checks is a package that can be installed.
    void setupWithEverythingCallsNoPackageManager_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("run") << QStringLiteral("run");
        QTest::newRow("test") << QStringLiteral("test");
    }
    void setupWithEverythingCallsNoPackageManager() {
        QFETCH(QString, mode);
        QTemporaryDir tree;
        QVERIFY(tree.isValid() && depsTree(tree.path()));
        const QString log = tree.filePath(QStringLiteral("called"));
        const QByteArray record =
            "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + QFile::encodeName(log) + "'\n";
        const QProcessEnvironment env = withStubs(
            tree.path(), {{"apt-get", record}, {"apt", record}, {"sudo", record}, {"dpkg", record}});
        QVERIFY(!env.isEmpty());
        const Ran ran =
            run(QStringLiteral("bash"), {tree.filePath(QStringLiteral("scripts/deps.sh")), mode}, env);
        QCOMPARE(readAll(log), QByteArray());
        QVERIFY2(ran.code == 0, ran.err.constData());
    }

    // On a fresh machine the setup asks for every package by a name the distribution installs, not a
    // name another package only provides.
    void freshMachineAsksForRealPackages() {
        const Ran known =
            run(QStringLiteral("apt-cache"),
                {QStringLiteral("show"), QStringLiteral("--no-all-versions"), QStringLiteral("dpkg")});
        if (known.code != 0 || !known.out.contains("Package: dpkg"))
            QSKIP("apt-cache has no package lists here");
        QTemporaryDir tree;
        QVERIFY(tree.isValid() && depsTree(tree.path()));
        const QString log = tree.filePath(QStringLiteral("called"));
        const QProcessEnvironment env = withStubs(
            tree.path(), {{"dpkg-query", "#!/bin/sh\nexit 1\n"},
                          {"apt-get", "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(log) + "'\n"},
                          {"sudo", "#!/bin/sh\nexec \"$@\"\n"}});
        QVERIFY(!env.isEmpty());
        const Ran ran = run(QStringLiteral("bash"),
                            {tree.filePath(QStringLiteral("scripts/deps.sh")), QStringLiteral("test")}, env);
        QVERIFY2(ran.code == 0, ran.err.constData());
        const QStringList calls =
            QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0], QStringLiteral("update -qq"));
        const QString install = QStringLiteral("install -y -qq --no-install-recommends ");
        QVERIFY2(calls[1].startsWith(install), qPrintable(calls[1]));
        const QStringList names = calls[1].mid(install.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY(names.contains(QStringLiteral("restic")) && names.contains(QStringLiteral("xvfb")));

        const Ran shown =
            run(QStringLiteral("apt-cache"),
                QStringList{QStringLiteral("show"), QStringLiteral("--no-all-versions")} + names);
        QSet<QString> packages;
        for (const QString& line : QString::fromUtf8(shown.out).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("Package: "))) packages.insert(line.mid(9).trimmed());
        for (const QString& name : names)
            QVERIFY2(packages.contains(name), qPrintable(name + QStringLiteral(" is no package of its own")));
    }

    // install.sh installs the programs stripped: no symbol table and no debug sections are left in
    // what it puts in place, and the program still runs from there.
    void installScriptStrips() {
        QTemporaryDir tree;
        QVERIFY(tree.isValid() && copyScript(tree.path(), QStringLiteral("install.sh")));
        // The build is this one's; the script's own build step has nothing left to do.
        QVERIFY(writeFile(tree.filePath(QStringLiteral("scripts/build.sh")), "#!/bin/sh\nexit 0\n"));
        QVERIFY(QFile::link(QStringLiteral(BUILD_DIR), tree.filePath(QStringLiteral("build"))));
        QProcessEnvironment env = withStubs(tree.path(), {{"systemctl", "#!/bin/sh\nexit 0\n"}});
        QVERIFY(!env.isEmpty());
        const QString prefix = tree.filePath(QStringLiteral("prefix"));
        const QString apps = tree.filePath(QStringLiteral("Applications"));
        env.insert(QStringLiteral("ARKEL_PREFIX"), prefix);
        env.insert(QStringLiteral("ARKEL_APPLICATIONS"), apps);
        const Ran installed =
            run(QStringLiteral("bash"), {tree.filePath(QStringLiteral("scripts/install.sh"))}, env);
        QVERIFY2(installed.code == 0, installed.err.constData());

        for (const QString& file :
             {prefix + QStringLiteral("/lib/arkel/arkel"), prefix + QStringLiteral("/lib/arkel/arkel-app.so"),
              apps + QStringLiteral("/Delmar Agent.app/Contents/MacOS/delmar-agent")}) {
            const Ran sections =
                run(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"), file});
            QVERIFY2(sections.code == 0 && sections.out.contains(".text"), qPrintable(file));
            QVERIFY2(!sections.out.contains(".symtab") && !sections.out.contains(".debug_"),
                     qPrintable(file));
        }
        const Ran help = run(prefix + QStringLiteral("/bin/arkel"), {QStringLiteral("--help")});
        QVERIFY2(help.code == 0, help.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "TestInstall.moc"
