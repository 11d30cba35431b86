#include "tests/app/ArkelProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
};

QTEST_GUILESS_MAIN(TestInstall)
#include "TestInstall.moc"
