/*
 * Checks the search for a key name in the user's projects by running it over files written into a
 * temporary home. HOME points there for the whole run and is put back at the end, and the Projects
 * folder is removed before each test, so a test sees just the files it writes. The searches go
 * through one helper that waits for the asynchronous result and turns a timeout into a marker.
 */
#include "app/envvault/EnvUsage.h"
#include "app/envvault/EnvVault/Internal.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kLimit = 120'000;

} // namespace

class TestEnvUsage : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // HOME as it was before the run, given back in cleanupTestCase.
    QByteArray m_savedHome;

    QString projects() const { return m_home.filePath(QStringLiteral("Projects")); }
    // The marker keeps a search that ran out of time apart from one that found nothing. With an
    // empty list in its place, rows that expect no match would pass on a timeout.
    QStringList find(const QString& name) {
        return waitFor(EnvUsage::find(name), kLimit).value_or(QStringList{QStringLiteral("<did not end>")});
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void arguments();
    void find_data();
    void find();
    void firstHundredInTextOrder();
    void withoutProjectsFolder();
};

void TestEnvUsage::initTestCase() {
    QVERIFY(m_home.isValid());
    m_savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_home.path()));
}

void TestEnvUsage::cleanupTestCase() {
    qputenv("HOME", m_savedHome);
}

void TestEnvUsage::init() {
    // Removing a folder that does not exist counts as success, so this also holds before the first
    // test. withoutProjectsFolder relies on the folder being gone.
    QVERIFY(QDir(projects()).removeRecursively());
}

void TestEnvUsage::arguments() {
    QCOMPARE(EnvUsage::included(),
             QStringList({"--include=*.md", "--include=*.sh", "--include=*.zsh", "--include=*.py",
                          "--include=*.swift", "--include=*.dart", "--include=*.ts", "--include=*.tsx",
                          "--include=*.js", "--include=*.mjs", "--include=*.cs", "--include=*.yml",
                          "--include=*.yaml", "--include=*.toml", "--include=*.plist"}));
    QCOMPARE(EnvUsage::excluded(),
             QStringList({"--exclude-dir=.build", "--exclude-dir=.dart_tool", "--exclude-dir=.expo",
                          "--exclude-dir=.git", "--exclude-dir=.gradle", "--exclude-dir=.next",
                          "--exclude-dir=.turbo", "--exclude-dir=.venv", "--exclude-dir=DerivedData",
                          "--exclude-dir=Pods", "--exclude-dir=__pycache__", "--exclude-dir=build",
                          "--exclude-dir=dist", "--exclude-dir=node_modules", "--exclude-dir=venv",
                          "--exclude-dir=Library", "--exclude-dir=Temp", "--exclude-dir=Logs"}));
}

void TestEnvUsage::find_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("whole word in sources, skipped folders and endings left out")
        << QStringLiteral("MESHY_API_KEY")
        << QStringList{"~/Projects/app/src/client.ts", "~/Projects/app/tools/deploy.sh",
                       "~/Projects/notes.md"};
    QTest::newRow("inside a longer word is no match") << QStringLiteral("MESHY_API") << QStringList{};
    // As a regular expression, A.C would also match the ABC in pattern.md. Just dots.md is
    // expected.
    QTest::newRow("taken as a fixed string") << QStringLiteral("A.C") << QStringList{"~/Projects/dots.md"};
    // The leading hyphen must not be taken for an option of the search command.
    QTest::newRow("a name like an option is searched for")
        << QStringLiteral("-rf") << QStringList{"~/Projects/notes.md"};
    QTest::newRow("case-sensitive") << QStringLiteral("meshy_api_key") << QStringList{};
}

void TestEnvUsage::find() {
    QFETCH(QString, name);
    QFETCH(QStringList, paths);
    const QByteArray mention = "export const key = process.env.MESHY_API_KEY;\n";
    const QStringList found{"app/src/client.ts", "app/tools/deploy.sh", "notes.md"};
    // Paths that hold the same mention but must not be reported, because of a folder on the way or
    // because of the file's ending.
    const QStringList skipped{"app/node_modules/pkg/index.js",
                              "app/a/build/out.ts",
                              "app/sub/Library/x.md",
                              "app/.git/hooks/pre.sh",
                              "app/.env",
                              "app/config.json",
                              "app/src/client.tsx.bak",
                              "deep/x/y/dist/z.yml",
                              "app/Logs/today.md"};
    for (const QString& path : found + skipped)
        QVERIFY(writeFile(projects() + QLatin1Char('/') + path, mention));
    // Replaces the notes.md written by the loop, so that it holds both the key and the text -rf.
    QVERIFY(writeFile(projects() + QStringLiteral("/notes.md"), "see MESHY_API_KEY and rm -rf\n"));
    // The length is given because the data contains NUL bytes: 2 bytes, 13 letters and a last NUL
    // make 16. The ending is a searched one, yet the file is not among the expected paths.
    QVERIFY(writeFile(projects() + QStringLiteral("/binary.md"), QByteArray("\0\1MESHY_API_KEY\0", 16)));
    QVERIFY(writeFile(projects() + QStringLiteral("/dots.md"), "A.C but not ABC\n"));
    QVERIFY(writeFile(projects() + QStringLiteral("/pattern.md"), "ABC\n"));
    QCOMPARE(find(name), paths);
}

void TestEnvUsage::firstHundredInTextOrder() {
    QStringList all;
    for (int i = 0; i < 150; ++i) {
        const QString rel = QStringLiteral("p/f%1.md").arg(i);
        QVERIFY(writeFile(projects() + QLatin1Char('/') + rel, "KEY_150\n"));
        all.append(QStringLiteral("~/Projects/") + rel);
    }
    // Text order is not number order: f1.md is followed by f10.md and f100.md, long before f2.md.
    // The hundredth of the 150 paths is f53.md, so a result cut off before sorting, or sorted by
    // number, would differ.
    std::sort(all.begin(), all.end());
    QCOMPARE(find(QStringLiteral("KEY_150")), all.first(100));
}

void TestEnvUsage::withoutProjectsFolder() {
    QCOMPARE(find(QStringLiteral("ANY_KEY")), QStringList());
}

QTEST_GUILESS_MAIN(TestEnvUsage)
#include "TestEnvUsage.moc"
