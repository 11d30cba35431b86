/*
 * Checks how an autostart entry is written, judged and removed, and which program it names. Before
 * each test init() makes a new temporary folder and sets it as configuration folder and home
 * through the environment, which keeps the account's real entry out of the tests. The tests then
 * call registerApp() and unregisterApp(), or put a file in place with writeEntry(), and look at
 * the file and at enabled(). The choice of program is tested apart, with programFor() taking its
 * candidates as an argument.
 */
#include "platform/LoginItem.h"
#include "tests/SelfRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Gives the permission bits with setuid, setgid and sticky; the mask drops the file type. A failed
// stat gives 0xFFFF, which lies above 07777 and so equals no mode a test could expect.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// The configuration folder starts out empty, so the autostart folder is made first. Old content is
// cut off, and a short write counts as failure.
bool writeEntry(const QByteArray& text) {
    if (!QDir().mkpath(QFileInfo(LoginItem::entryPath()).absolutePath())) return false;
    QFile file(LoginItem::entryPath());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

// The autostart entry in a throw-away configuration folder of each test.
class TestLoginItem : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_config;

private slots:
    // Runs before each test and each data row. Assigning the new folder destroys the previous
    // object, which removes the old folder with all that a test left in it.
    void init() {
        m_config = std::make_unique<QTemporaryDir>();
        QVERIFY(m_config->isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config->path()));
        // No installed copy of the machine's own may stand in for the program under test.
        qputenv("HOME", QFile::encodeName(m_config->path()));
        // Also undoes the PATH that installedCandidates() sets, which would otherwise last for the
        // tests after it.
        qputenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    }

    void entryFollowsTheConfigurationFolder() {
        QCOMPARE(LoginItem::entryPath(),
                 m_config->path() + QStringLiteral("/autostart/app.delmar.arkel.desktop"));
        QVERIFY(!LoginItem::enabled());
    }

    // Registers three times: with nothing installed, with an installed copy, and once more with
    // nothing changed. Each time the entry has to be replaced, not added to.
    void registerWritesAnEntryForThisProgram() {
        QVERIFY(LoginItem::registerApp());
        QVERIFY(LoginItem::enabled());
        QFile file(LoginItem::entryPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
        QVERIFY(text.contains(QStringLiteral("\nType=Application\n")));
        // The path stands in quotes, so blanks in it do not split the command. The line feeds on
        // both sides pin the whole line and rule out extra arguments.
        QVERIFY(text.contains(QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() +
                              QStringLiteral("\"\n")));
        // Installed since: a build now starts the installed program at login, an installed one itself.
        const QString installed = m_config->path() + QStringLiteral("/.local/bin/arkel");
        QVERIFY(QDir().mkpath(QFileInfo(installed).path()));
        // QFile::copy() carries the permissions over, so the copy is executable; without that bit
        // it would not count as installed.
        QVERIFY(QFile::copy(QStringLiteral("/bin/true"), installed));
        QVERIFY(LoginItem::registerApp());
        // The expected program depends on where this test binary lies, so the test holds both
        // inside and outside a build folder.
        const QString program = LoginItem::isBuild(QCoreApplication::applicationFilePath())
                                    ? installed
                                    : QCoreApplication::applicationFilePath();
        QFile again(LoginItem::entryPath());
        QVERIFY(again.open(QIODevice::ReadOnly));
        QVERIFY(again.readAll().contains("\nExec=\"" + program.toUtf8() + "\"\n"));
        // Entry and folder are open to the owner alone: 0600 to read and write, 0700 to list and
        // enter as well.
        QCOMPARE(modeOf(LoginItem::entryPath()), 0600u);
        QCOMPARE(modeOf(QFileInfo(LoginItem::entryPath()).absolutePath()), 0700u);
        // Again: the same entry, still one file.
        QVERIFY(LoginItem::registerApp());
        // A leftover temporary file or a second entry would raise the count to 2.
        QCOMPARE(QDir(QFileInfo(LoginItem::entryPath()).absolutePath()).entryList(QDir::Files).size(), 1);
    }

    // A build names an installed copy when there is one, so the login item outlives the build folder.
    void programFor_data() {
        QTest::addColumn<QString>("running");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("expected");
        const QString build = QStringLiteral("/src/arkel/build/app/arkel");
        // The data function runs once, before init() makes the folder for each row, so the real
        // path is not known yet. The test puts it in for this marker.
        const QString base = QStringLiteral("<base>");
        QTest::newRow("a build, nothing installed") << build << QStringList{base + "/none"} << build;
        // Nothing is ever made at /none, so the search has to go on to the second candidate.
        QTest::newRow("a build, an installed copy")
            << build << QStringList{base + "/none", base + "/bin/arkel"} << base + "/bin/arkel";
        QTest::newRow("the first installed copy")
            << build << QStringList{base + "/bin/arkel", base + "/other/arkel"} << base + "/bin/arkel";
        QTest::newRow("not executable") << build << QStringList{base + "/plain/arkel"} << build;
        QTest::newRow("a folder") << build << QStringList{base + "/folder/arkel"} << build;
        // The link is executable but leads to build/app/arkel, so it has to be judged by its
        // target and passed over.
        QTest::newRow("a link into a build") << build << QStringList{base + "/linked/arkel"} << build;
        // A program running from outside a build folder names itself, even though an installed
        // copy exists.
        QTest::newRow("installed and running")
            << QStringLiteral("/opt/arkel/lib/arkel/arkel") << QStringList{base + "/bin/arkel"}
            << QStringLiteral("/opt/arkel/lib/arkel/arkel");
        // The folder name must match as a whole: build-asan only starts with "build", so the
        // running program is kept.
        QTest::newRow("build-asan is no build folder")
            << QStringLiteral("/src/build-asan/app/arkel") << QStringList{base + "/bin/arkel"}
            << QStringLiteral("/src/build-asan/app/arkel");
    }
    void programFor() {
        QFETCH(QString, running);
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        const QString base = m_config->path();
        // Writes a small script that is never run; only its execute bit matters to the choice.
        const auto executable = [](const QString& path, bool runs) {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write("#!/bin/sh\n") > 0 &&
                   file.setPermissions(runs ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            : QFile::ReadOwner | QFile::WriteOwner);
        };
        // All rows share this layout: two executables, a file without the execute bit, a folder,
        // and a link into a build folder. The row only decides which of them are offered.
        QVERIFY(executable(base + "/bin/arkel", true));
        QVERIFY(executable(base + "/other/arkel", true));
        QVERIFY(executable(base + "/plain/arkel", false));
        QVERIFY(QDir().mkpath(base + "/folder/arkel"));
        QVERIFY(executable(base + "/build/app/arkel", true));
        QVERIFY(QDir().mkpath(base + "/linked"));
        QVERIFY(QFile::link(base + "/build/app/arkel", base + "/linked/arkel"));
        for (QString& path : installed)
            path.replace(QStringLiteral("<base>"), base);
        expected.replace(QStringLiteral("<base>"), base);
        QCOMPARE(LoginItem::programFor(running, installed), expected);
    }

    void installedCandidates() {
        // Only absolute entries may count: "relative" and the empty one between the two colons are
        // dropped. The home folder's .local/bin comes first although PATH does not name it.
        qputenv("PATH", "/usr/local/bin:relative::/usr/bin");
        QCOMPARE(LoginItem::installedCandidates(),
                 (QStringList{m_config->path() + QStringLiteral("/.local/bin/arkel"),
                              QStringLiteral("/usr/local/bin/arkel"), QStringLiteral("/usr/bin/arkel")}));
    }

    void unregisterRemovesTheEntry() {
        QVERIFY(LoginItem::registerApp());
        QVERIFY(LoginItem::unregisterApp());
        QVERIFY(!QFileInfo::exists(LoginItem::entryPath()));
        QVERIFY(!LoginItem::enabled());
        // Nothing to remove is no failure.
        QVERIFY(LoginItem::unregisterApp());
    }

    void hiddenEntries_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("enabled");
        // Has no Hidden key, so on its own it counts as enabled; the rows add one line to it.
        const QByteArray head = "[Desktop Entry]\nType=Application\nExec=/usr/bin/arkel\n";
        QTest::newRow("plain") << head << true;
        QTest::newRow("Hidden=true") << head + "Hidden=true\n" << false;
        QTest::newRow("blanks around") << head + "  Hidden = true \n" << false;
        QTest::newRow("Hidden=false") << head + "Hidden=false\n" << true;
        // The key must match whole; a search for the text "Hidden=true" would wrongly hit this
        // line.
        QTest::newRow("another key") << head + "X-Hidden=true\n" << true;
        // Here no line feed comes before the key, so a search that expects one would miss it.
        QTest::newRow("as the first line") << QByteArray("Hidden=true\n") + head << false;
        QTest::newRow("empty file") << QByteArray() << true;
    }
    void hiddenEntries() {
        QFETCH(QByteArray, entry);
        QFETCH(bool, enabled);
        QVERIFY(writeEntry(entry));
        QCOMPARE(LoginItem::enabled(), enabled);
    }

    // A folder in the entry's place is no entry.
    void folderInTheEntrysPlace() {
        // Makes a folder of the entry's own name, so a bare check for existence would take it for
        // an entry.
        QVERIFY(QDir().mkpath(LoginItem::entryPath()));
        QVERIFY(!LoginItem::enabled());
    }

    // The configuration folder cannot take the autostart folder: registering fails and leaves nothing.
    void unwritableFolderFails() {
        if (!runUnprivileged()) return;
        const QString config = m_config->path();
        // The folder can be listed and entered, but nothing can be created in it.
        QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // The result is kept and judged only after the permissions are back, since a failing
        // QVERIFY leaves the function at once.
        const bool registered = LoginItem::registerApp();
        QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
        if (::geteuid() == 0) return; // root passes every permission check; the child above ran it
        QVERIFY(!registered);
        QVERIFY(!LoginItem::enabled());
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "TestLoginItem.moc"
