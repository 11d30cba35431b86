/*
 * Checks how key files are recognised, found below the sources, backed up with restic and put back
 * into the home folder without overwriting anything. init() gives each test and data row its own
 * temporary folder and points HOME and ARKEL_DATA_DIR into it, so expected paths are built from
 * path() and m_home. Backup and restore tests first make a repository with newPlace(). Restore
 * tests fill it through snapshot(), which runs restic by hand as another computer would, and then
 * compare the counts of the report with the files on disk. runFolderEntries() shows whether lists
 * or restore folders with secrets were left behind.
 */
#include "app/backup/KeyVault.h"

#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Process.h"
#include "platform/Uuid.h"
#include "tests/HelperProgram.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above what any run here needs.
constexpr int kLimitMs = 600'000;

// newPlace() creates the repositories with it and restic() opens them with it, so both have to use
// this one value; the failure tests pass another one on purpose.
const QString kPassword =
    QStringLiteral("acid acorn actor adult agent alarm album alert alley amber angle ankle");

// Uses lstat, so a link's own mode is returned and not its target's. The failure value 0xFFFF lies
// above the mask 07777, which is 0xFFF, so it equals no real mode.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// QFileInfo::exists() follows links and says no to a dangling one. lstat reports the link itself,
// so a link that was placed by mistake is noticed.
bool existsNoFollow(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

Source source(const QString& path, bool enabled = true) {
    Source s;
    s.id = QUuid::createUuid();
    s.path = path;
    s.enabled = enabled;
    return s;
}

// restic run by hand, for snapshots as another computer made them: relative paths keep the tree
// below `cwd`, so "home/old/…" stands for that computer's home folder.
RunResult restic(const QString& repo, const QStringList& args, const QString& cwd = {}) {
    // The environment is spelled out in full. The cache lies beside the repository and so goes
    // away with the temporary folder, and the password does not appear among the arguments.
    Environment env{{QStringLiteral("RESTIC_REPOSITORY"), repo},
                    {QStringLiteral("RESTIC_PASSWORD"), kPassword},
                    {QStringLiteral("RESTIC_CACHE_DIR"), repo + QStringLiteral("-cache")},
                    {QStringLiteral("HOME"), QDir::homePath()},
                    {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}};
    ExecOptions options{.env = env};
    if (!cwd.isEmpty()) options.cwd = cwd;
    const std::optional<RunResult> r =
        ::waitFor(exec(QStringLiteral("/usr/bin/restic"), args, options), kLimitMs);
    return r.value_or(RunResult{});
}

// "success", restic's error line, or a note that the task never ended: a failure shows its reason.
QString backupOutcome(const Place& place, const QStringList& files, const QString& password) {
    // The outer optional is empty when the time limit ran out, the inner one when the backup had
    // no error. Otherwise the inner one holds the error text.
    const std::optional<std::optional<QString>> error =
        ::waitFor(KeyVault::backup(place, files, password), kLimitMs);
    if (!error) return QStringLiteral("<never ended>");
    return error->value_or(QStringLiteral("success"));
}

} // namespace

// The macro specialises a Qt template and has to stand at global scope, outside the unnamed
// namespace above.
Q_DECLARE_METATYPE(KeyVault::RestoreReport)

class TestKeyVault : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The home folder of the current test, without a trailing slash. init() makes it and sets HOME
    // to it.
    QString m_home;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }

    // Makes a folder place with an initialised repository below the temporary folder.
    Place newPlace(const QString& name) {
        Place place = Place::make(PlaceKind::folder);
        place.path = path(QStringLiteral("places/") + name);
        const std::optional<RunResult> init =
            ::waitFor(Restic::run(place, {QStringLiteral("init")}, kPassword), kLimitMs);
        // The function returns a Place, so QVERIFY with its plain return cannot be used. The
        // warning names the cause, and the test then fails at its own checks.
        if (!init || init->code != 0) qWarning("init: %s", init ? qPrintable(init->err) : "none");
        return place;
    }

    // A key-file snapshot of everything below `tree` (a folder under the temporary folder).
    void snapshot(const Place& place, const QString& tree, const QString& host, const QString& time,
                  const QString& kind = QStringLiteral("kind:keys")) {
        // Hidden entries are needed, or a .env at the top of the tree would be missed. For a tree
        // with home, srv and Users, these three names become the arguments, and restic runs inside
        // the tree.
        QStringList entries =
            QDir(path(tree)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The given time and host become those of the snapshot. Restore uses the date in the names
        // of renamed copies, and both values when it chooses among several snapshots.
        const RunResult r =
            restic(place.path,
                   QStringList{QStringLiteral("backup"), QStringLiteral("--tag"), kind,
                               QStringLiteral("--host"), host, QStringLiteral("--time"), time} +
                       entries,
                   path(tree));
        QVERIFY2(r.code == 0, qPrintable(r.err));
    }

    // Finds key-file lists and restore folders, since both begin with "keys-". An empty list after
    // a run means that neither stayed behind; a missing run folder gives an empty list too.
    QStringList runFolderEntries() const {
        return QDir(qEnvironmentVariable("ARKEL_DATA_DIR") + QStringLiteral("/run"))
            .entryList({QStringLiteral("keys-*")}, QDir::AllEntries | QDir::Hidden);
    }

private slots:
    void initTestCase() {
        // The interface language is fixed on first use: English here, Russian in a child run.
        if (!isChildRun()) qputenv("LANGUAGE", "en");
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_home = path(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_home));
        // KeyVault and the expected paths in the tests have to agree on the home folder, so it is
        // changed for the whole process and not just for restic.
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(path(QStringLiteral("data"))));
        // The roots are kept outside the test object, so those set by target() have to be taken
        // away for the tests that follow.
        KeyVault::setTestRoots({});
    }

    void isKeyFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("keyFile");
        QTest::newRow(".env") << ".env" << true;
        QTest::newRow(".env.local") << ".env.local" << true;
        QTest::newRow(".env.production") << ".env.production" << true;
        QTest::newRow(".envrc") << ".envrc" << true;
        // Case does not matter, neither here nor in the Key.Properties and cert.P12 rows.
        QTest::newRow(".ENV.Local") << ".ENV.Local" << true;
        QTest::newRow(".env.example") << ".env.example" << false;
        // The word "sample" rules the file out even when another part follows it, so looking at
        // the end of the name would not be enough.
        QTest::newRow(".env.sample.local") << ".env.sample.local" << false;
        QTest::newRow(".env.Template") << ".env.Template" << false;
        // The name has to begin with .env; having it as an extension does not count.
        QTest::newRow("app.env") << "app.env" << false;
        QTest::newRow("env") << "env" << false;
        QTest::newRow("key.properties") << "key.properties" << true;
        QTest::newRow("Key.Properties") << "Key.Properties" << true;
        QTest::newRow("key.properties.bak") << "key.properties.bak" << false;
        QTest::newRow("service-account.json") << "service-account.json" << true;
        QTest::newRow("service-account-prod.json") << "service-account-prod.json" << true;
        // Both ends are fixed: the name begins with service-account and ends in .json. This row
        // fails the first condition, the next one the second.
        QTest::newRow("my-service-account.json") << "my-service-account.json" << false;
        QTest::newRow("service-account.yaml") << "service-account.yaml" << false;
        QTest::newRow("AuthKey_X.p8") << "AuthKey_X.p8" << true;
        QTest::newRow("cert.P12") << "cert.P12" << true;
        QTest::newRow("release.jks") << "release.jks" << true;
        QTest::newRow("debug.keystore") << "debug.keystore" << true;
        QTest::newRow("Dev.mobileprovision") << "Dev.mobileprovision" << true;
        // The last extension decides, so a .p12 in the middle of the name is not enough.
        QTest::newRow("cert.p12.txt") << "cert.p12.txt" << false;
        QTest::newRow("Cyrillic name") << QStringLiteral("Ключ.p12") << true;
        // The Kelvin sign lower-cases to "k".
        QTest::newRow("Kelvin sign") << QStringLiteral("\u212Aey.properties") << true;
    }
    void isKeyFile() {
        QFETCH(QString, name);
        QFETCH(bool, keyFile);
        QCOMPARE(KeyVault::isKeyFile(name), keyFile);
    }

    void skipDirs() {
        const QSet<QString> expected{
            QStringLiteral("node_modules"), QStringLiteral(".git"),        QStringLiteral(".build"),
            QStringLiteral("build"),        QStringLiteral("DerivedData"), QStringLiteral(".next"),
            QStringLiteral("Pods"),         QStringLiteral(".dart_tool"),  QStringLiteral(".gradle"),
            QStringLiteral(".expo"),        QStringLiteral("venv"),        QStringLiteral(".venv"),
            QStringLiteral("__pycache__"),  QStringLiteral(".turbo"),      QStringLiteral("dist")};
        // Sets are compared, so a name added to the list or dropped from it has to be changed here
        // as well.
        QCOMPARE(KeyVault::skipDirs(), expected);
    }

    // One tree for all rows: each row names a file below the root and whether the walk takes it.
    void findFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("found");
        QTest::newRow("in the root") << "root/.env" << qint64(3) << true;
        QTest::newRow("one below") << "root/a/.env.local" << qint64(3) << true;
        // Folders between the root and the file are counted: 1/2/3/4/5 makes five and is still
        // walked, a sixth is not.
        QTest::newRow("five folders below") << "root/1/2/3/4/5/key.properties" << qint64(3) << true;
        QTest::newRow("six folders below") << "root/1/2/3/4/5/6/key.properties" << qint64(3) << false;
        // The size limit is exclusive: 1,999,999 bytes pass, and 2,000,000 in the next row do not.
        QTest::newRow("1,999,999 bytes") << "root/ok/cert.p12" << qint64(1'999'999) << true;
        QTest::newRow("2,000,000 bytes") << "root/big/cert.p12" << qint64(2'000'000) << false;
        QTest::newRow("not a key file") << "root/a/notes.txt" << qint64(3) << false;
        QTest::newRow("example") << "root/a/.env.example" << qint64(3) << false;
        QTest::newRow("in build") << "root/build/.env" << qint64(3) << false;
        // Folder names to skip are compared with their case, unlike the names of key files.
        // "build" is passed over and "Build" is walked.
        QTest::newRow("in Build") << "root/Build/.env" << qint64(3) << true;
        QTest::newRow("in node_modules below") << "root/a/node_modules/x/.env" << qint64(3) << false;
        QTest::newRow("in .git") << "root/.git/.env" << qint64(3) << false;
        QTest::newRow("in dist") << "root/a/dist/.env" << qint64(3) << false;
        // This folder and Tool.webapp are not entered, while the plain name "app" and the ending
        // ".apps" in the rows after them are ordinary folders.
        QTest::newRow("in Tool.app") << "root/Tool.app/.env" << qint64(3) << false;
        QTest::newRow("in Tool.webapp") << "root/Tool.webapp/.env" << qint64(3) << false;
        QTest::newRow("in a folder named app") << "root/app/.env" << qint64(3) << true;
        QTest::newRow("in Tool.apps") << "root/Tool.apps/.env" << qint64(3) << true;
        QTest::newRow("Cyrillic names") << QStringLiteral("root/Ключи/Ключ.p12") << qint64(3) << true;
        QTest::newRow("upper-case name") << "root/a/.ENV.Local" << qint64(3) << true;
        // The file is a proper key file in an existing folder; the source being switched off is
        // what keeps it out.
        QTest::newRow("disabled source") << "off/.env" << qint64(3) << false;
        QTest::newRow("outside the sources") << "other/.env" << qint64(3) << false;
        // No source covers this file. Outside test mode ~/.config is walked in addition to the
        // sources, which outsideTestMode() checks.
        QTest::newRow("home .config in test mode") << "home/.config/.env" << qint64(3) << false;
    }
    void findFiles() {
        QFETCH(QString, file);
        QFETCH(qint64, size);
        QFETCH(bool, found);
        // The bytes themselves do not matter, since the search goes by name, size and place.
        QVERIFY(writeFile(path(file), QByteArray(size, 'x')));
        // Neighbours, so the row's file is found among others.
        QVERIFY(writeFile(path(QStringLiteral("root/b/.env")), "x"));
        QVERIFY(writeFile(path(QStringLiteral("off/x/.env")), "x"));
        const QStringList files = KeyVault::findFiles(
            {source(path(QStringLiteral("root"))), source(path(QStringLiteral("off")), false)});
        // The row's own file is asked for by name. The two neighbours below confirm that the walk
        // ran at all and that it left out the disabled source.
        QCOMPARE(files.contains(path(file)), found);
        QVERIFY(files.contains(path(QStringLiteral("root/b/.env"))));
        QVERIFY(!files.contains(path(QStringLiteral("off/x/.env"))));
    }

    void findFilesSortedOnceFollowingFolderLinks() {
        // "b" and "B" are both present to fix the sort order, which goes by character code:
        // capital B comes before small a.
        for (const char* file : {"root/b/.env", "root/a/.env", "root/B/.env", "elsewhere/cert.p12"})
            QVERIFY(writeFile(path(QString::fromLatin1(file)), "x"));
        // A linked folder is entered, and its file is listed by the path through the link,
        // root/linked/cert.p12, not by the place it really lies in.
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), path(QStringLiteral("root/linked"))));
        // This link has a key file's name but leads nowhere, so it must not be listed: there is
        // nothing to back up.
        QVERIFY(QFile::link(path(QStringLiteral("missing")), path(QStringLiteral("root/a/.env.local"))));
        // The same files reached from two sources, and a trailing slash.
        const QStringList files = KeyVault::findFiles({source(path(QStringLiteral("root"))),
                                                       source(path(QStringLiteral("root/a/"))),
                                                       source(path(QStringLiteral("no-such-folder")))});
        // root/a/.env is reached from the first source and from the second, and still appears
        // once. The second source's trailing slash leaves no double slash in the path, and the
        // missing folder adds nothing.
        const QStringList expected{path(QStringLiteral("root/B/.env")), path(QStringLiteral("root/a/.env")),
                                   path(QStringLiteral("root/b/.env")),
                                   path(QStringLiteral("root/linked/cert.p12"))};
        QCOMPARE(files, expected);
    }

    void target_data() {
        QTest::addColumn<QString>("restored");
        QTest::addColumn<QString>("expected"); // relative to the home folder when it begins with "~"
        // The first two parts, Users or home and a user name, are replaced by this computer's home
        // folder. The old user name plays no part.
        QTest::newRow("Mac home") << "Users/old/Projects/a/.env.local"
                                  << "~/Projects/a/.env.local";
        QTest::newRow("Linux home") << "home/old/Projects/a/.env.local"
                                    << "~/Projects/a/.env.local";
        QTest::newRow("right in the home") << "Users/old/.env"
                                           << "~/.env";
        // Empty parts between slashes are dropped, so they do not shift the user name to another
        // position.
        QTest::newRow("empty components") << "Users//old/Projects//x.p12"
                                          << "~/Projects/x.p12";
        // The name is a key file's, so Library right below the home folder is what rules it out.
        QTest::newRow("under Library") << "Users/old/Library/x/.env"
                                       << "";
        QTest::newRow("Launch agent") << "Users/old/Library/LaunchAgents/x.plist"
                                      << "";
        // The file rule applies on the way back too: a script in a snapshot is not placed.
        QTest::newRow("not a key file") << "Users/old/Projects/a/run.sh"
                                        << "";
        QTest::newRow("outside the user folders") << "etc/.env"
                                                  << "";
        // Here .env stands where the user name belongs, so no path below a home folder is left.
        QTest::newRow("no user folder") << "Users/.env"
                                        << "";
        QTest::newRow("lower-case users") << "users/old/.env"
                                          << "";
        // A path with ".." is refused and not resolved; resolved, it would end in /etc/.env,
        // outside the home folder.
        QTest::newRow("climbs") << "Users/old/Projects/../../../etc/.env"
                                << "";
        // The test folders map back to their absolute paths and not into the home folder. Without
        // the key-file name or with ".." they are refused like the others, as the rows below show.
        QTest::newRow("test folder of a Mac") << "private/tmp/claude-1/a/.env"
                                              << "/private/tmp/claude-1/a/.env";
        QTest::newRow("test folder here") << "tmp/claude-1/a/.env"
                                          << "/tmp/claude-1/a/.env";
        QTest::newRow("test folder, not a key file") << "tmp/claude-1/a/run.sh"
                                                     << "";
        QTest::newRow("test folder climbing") << "tmp/claude-1/../../etc/.env"
                                              << "";
        QTest::newRow("test root") << "srv/t/a/.env"
                                   << "/srv/t/a/.env";
        // A root matches whole path parts. As plain text "/srv/t" is also the beginning of
        // "/srv/tt/a/.env", which must not count.
        QTest::newRow("test root's neighbour") << "srv/tt/a/.env"
                                               << "";
    }
    void target() {
        QFETCH(QString, restored);
        QFETCH(QString, expected);
        // Adds /srv/t to the places where files may be put back; the last two rows need it.
        KeyVault::setTestRoots({QString(), QStringLiteral("/srv/t")});
        // "~" stands for m_home, so "~/Projects/x.p12" becomes the home path followed by
        // /Projects/x.p12. A row without an expected path means that target() has to return
        // nothing.
        std::optional<QString> want;
        if (expected.startsWith(QLatin1Char('~')))
            want = m_home + expected.mid(1);
        else if (!expected.isEmpty())
            want = expected;
        QCOMPARE(KeyVault::target(restored), want);
    }

    // Outside test mode the test folders map nowhere and ~/.config is walked.
    void outsideTestMode() {
        // Test mode hangs on the name of the keychain service, which comes from the environment.
        // The parent starts this test again in a child process under another name and leaves the
        // checks to the child.
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("ARKEL_KEYCHAIN_SERVICE"), QStringLiteral("app.delmar.arkel.ctest"));
            runInChild(env);
            return;
        }
        QVERIFY(!Keychain::isTestService());
        // Setting roots has no effect outside test mode, as the second check below shows.
        KeyVault::setTestRoots({QStringLiteral("/srv/t")});
        QCOMPARE(KeyVault::target(QStringLiteral("tmp/claude-1/a/.env")), std::nullopt);
        QCOMPARE(KeyVault::target(QStringLiteral("srv/t/a/.env")), std::nullopt);
        QCOMPARE(KeyVault::target(QStringLiteral("home/old/a/.env")),
                 std::optional(m_home + QStringLiteral("/a/.env")));
        QVERIFY(writeFile(m_home + QStringLiteral("/.config/tool/.env"), "x"));
        // No source is given, so the result comes from ~/.config alone.
        QCOMPARE(KeyVault::findFiles({}), QStringList{m_home + QStringLiteral("/.config/tool/.env")});
    }

    void backupNothingRunsNothing() {
        // There is no repository at this path, so a run of restic would end in an error. Success
        // and a path that still does not exist show that an empty list ends the backup before
        // restic.
        Place nowhere = Place::make(PlaceKind::folder);
        nowhere.path = path(QStringLiteral("no-repository"));
        QCOMPARE(backupOutcome(nowhere, {}, kPassword), QStringLiteral("success"));
        QVERIFY(!QFileInfo::exists(nowhere.path));
    }

    void backupOneSnapshot() {
        const Place place = newPlace(QStringLiteral("p"));
        // The third file is never written, like a key file deleted between the search and the
        // backup. The outcome is a success all the same.
        const QStringList files{path(QStringLiteral("src/a b/.env")), path(QStringLiteral("src/Ключ.p12")),
                                path(QStringLiteral("src/gone/.env"))};
        QVERIFY(writeFile(files.at(0), "A=1"));
        QVERIFY(writeFile(files.at(1), "key"));
        QCOMPARE(backupOutcome(place, files, kPassword), QStringLiteral("success"));
        // The list of names handed to restic is removed once the run is over.
        QCOMPARE(runFolderEntries(), QStringList());

        const QJsonArray list =
            QJsonDocument::fromJson(
                restic(place.path, {QStringLiteral("snapshots"), QStringLiteral("--json")}).out.toUtf8())
                .array();
        QCOMPARE(list.size(), 1);
        const QJsonObject snapshot = list.first().toObject();
        // Restore finds its snapshots by the kind tag, so the tags are fixed here in full and in
        // order.
        QCOMPARE(snapshot.value(QLatin1String("tags")).toArray(),
                 QJsonArray({QStringLiteral("arkel"), QStringLiteral("kind:keys")}));
        const RunResult ls = restic(place.path, {QStringLiteral("ls"), QStringLiteral("latest")});
        // A name with a space and a Cyrillic one have to arrive in the snapshot unchanged.
        QVERIFY(ls.out.contains(files.at(0)));
        QVERIFY(ls.out.contains(files.at(1)));
    }

    // The stand-in records the arguments and the list, and answers 3 as restic does for unreadable files.
    void backupArgumentsListAndExitCode3() {
        const Place place = newPlace(QStringLiteral("p"));
        const QString log = path(QStringLiteral("args.txt"));
        // "$8" is the list's path: backup, --json, two --tag pairs and --files-from-raw are the
        // seven arguments before it. It is copied because KeyVault removes the list afterwards. If
        // the real restic fails, its own exit code comes back and not 3, so the test still notices
        // a true failure.
        const HelperProgram wrapper(QStringLiteral("restic"),
                                    QStringLiteral("#!/bin/sh\n"
                                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1'\n"
                                                   "cp \"$8\" '%1.list'\n"
                                                   "/usr/bin/restic \"$@\" >/dev/null && exit 3\n")
                                        .arg(log)
                                        .toUtf8());
        const QStringList files{path(QStringLiteral("src/.env")),
                                path(QStringLiteral("src/x/key.properties"))};
        for (const QString& file : files)
            QVERIFY(writeFile(file, "x"));
        // Exit code 3 means that a snapshot was made although some files could not be read, so it
        // does not count as an error.
        QCOMPARE(backupOutcome(place, files, kPassword), QStringLiteral("success"));

        const QStringList args = QString::fromUtf8(readFile(log)).split(QLatin1Char('\n'));
        QCOMPARE(args.mid(0, 7), (QStringList{"backup", "--json", "--tag", "arkel", "--tag", "kind:keys",
                                              "--files-from-raw"}));
        // The argument after the first seven is the list's path. Its name begins with "keys-",
        // which runFolderEntries() and removeLeftovers() go by.
        QVERIFY(QFileInfo(args.at(7)).fileName().startsWith(QLatin1String("keys-")));
        QVERIFY(args.at(7).endsWith(QLatin1String(".txt")));
        // Each name ended by a NUL, the last one too.
        QCOMPARE(readFile(log + QStringLiteral(".list")), (files.join(QChar(0)) + QChar(0)).toUtf8());
        // The list is gone from where restic read it, although the run answered 3.
        QVERIFY(!QFileInfo::exists(args.at(7)));
    }

    // Names are carried byte for byte, a line feed among them. One that is not UTF-8 cannot be named
    // to restic as text: the others are backed up and the outcome names it.
    void backupNamesOfAnyBytes() {
        const Place place = newPlace(QStringLiteral("p"));
        QVERIFY(writeFile(path(QStringLiteral("src/two\nlines/.env")), "A=1"));
        QVERIFY(writeFile(path(QStringLiteral("src/plain/.env")), "B=2"));
        // The byte E9 is é in Latin-1. In UTF-8 it would have to be followed by two continuation
        // bytes, and here a slash follows, so the name is not valid text.
        const QByteArray latin1 = QFile::encodeName(path(QStringLiteral("src/caf"))) + "\xe9";
        // The system calls take the raw bytes. Passed through a QString, the byte would not come
        // out as it went in.
        QVERIFY(::mkdir(latin1.constData(), 0700) == 0);
        const QByteArray notText = latin1 + "/.env";
        const int fd = ::open(notText.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0 && ::write(fd, "C=3", 3) == 3 && ::close(fd) == 0);

        // The search still lists the file with the odd name; it is the backup that sets it apart
        // and reports it.
        const QStringList files = KeyVault::findFiles({source(path(QStringLiteral("src")))});
        QCOMPARE(files.size(), 3);
        // The outcome is a message and not "success", yet the checks below find the other two
        // files in the snapshot.
        QCOMPARE(backupOutcome(place, files, kPassword),
                 fillPlaceholders(localized(QStringLiteral("Не сохранены ключи с именем не в UTF-8: %@")),
                                  {QFile::decodeName(notText)}));
        QCOMPARE(runFolderEntries(), QStringList());

        QStringList saved;
        const RunResult ls =
            restic(place.path, {QStringLiteral("ls"), QStringLiteral("--json"), QStringLiteral("latest")});
        // In the JSON listing a line feed inside a name is escaped, so each node stays on one
        // line. A plain listing would break such a name in two.
        for (const QString& line : ls.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject node = QJsonDocument::fromJson(line.toUtf8()).object();
            if (node.value(QLatin1String("type")).toString() == QLatin1String("file"))
                saved.append(node.value(QLatin1String("path")).toString());
        }
        saved.sort();
        QCOMPARE(saved, (QStringList{path(QStringLiteral("src/plain/.env")),
                                     path(QStringLiteral("src/two\nlines/.env"))}));
    }

    void backupFailureIsRestics() {
        const Place place = newPlace(QStringLiteral("p"));
        QVERIFY(writeFile(path(QStringLiteral("src/.env")), "x"));
        // The message has to come from restic, so that the person learns the real reason and not
        // just that the backup failed.
        const QString error =
            backupOutcome(place, {path(QStringLiteral("src/.env"))}, QStringLiteral("wrong"));
        QVERIFY2(error.contains(QLatin1String("wrong password"), Qt::CaseInsensitive), qPrintable(error));
        // A failed run has to remove its list as well.
        QCOMPARE(runFolderEntries(), QStringList());
    }

    void restoreAllPlacesWithoutOverwriting_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("English") << "en";
        QTest::newRow("Russian") << "ru";
    }
    void restoreAllPlacesWithoutOverwriting() {
        QFETCH(QString, language);
        // The language cannot change within a process once it has been used. The row that does not
        // match the current one is therefore run in a child with LANGUAGE set; this covers the
        // localized mark in the names of copies.
        if (language != QLatin1String(isRussian() ? "ru" : "en")) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("LANGUAGE"), language);
            runInChild(env);
            return;
        }
        const Place place = newPlace(QStringLiteral("p"));
        const auto old = [&](const char* rel, const QByteArray& data) {
            QVERIFY(writeFile(path(QStringLiteral("old/") + QString::fromUtf8(rel)), data));
        };
        // The contents tell what should become of each file: this one has no counterpart in the
        // home folder and is simply placed.
        old("home/old/Projects/a/.env.local", "new file");
        old("home/old/Projects/b/.env", "theirs");
        old("home/old/Projects/c/key.properties", "same");
        // A Mac's home folder and another user name in the same snapshot end up in the same home
        // folder here.
        old("Users/mac/Apps/x.p12", "from a Mac");
        // A key file by name, but below Library, so it counts as skipped.
        old("home/old/Library/x/.env", "never");
        old("home/old/Projects/linked/.env", "through a link");
        old("home/old/Projects/dangling/.env", "never");
        old("srv/.env", "outside the homes");
        // Links in the snapshot: to a file, and to a folder that holds a key file on this computer.
        QVERIFY(QDir().mkpath(path(QStringLiteral("old/home/old/Projects/d"))));
        // The link has a key file's name and an existing target. Placing it would leave a link in
        // the home folder, and following it would copy a file that the snapshot does not hold.
        QVERIFY(QFile::link(QStringLiteral("/etc/hostname"),
                            path(QStringLiteral("old/home/old/Projects/d/.env"))));
        QVERIFY(writeFile(path(QStringLiteral("outside/.env")), "not in the snapshot"));
        QVERIFY(
            QFile::link(path(QStringLiteral("outside")), path(QStringLiteral("old/home/old/Projects/e"))));
        snapshot(place, QStringLiteral("old"), QStringLiteral("old-mac"),
                 QStringLiteral("2025-03-14 12:00:00"));

        // The same path with other contents: this file has to stay, and the one from the snapshot
        // gets a name of its own.
        QVERIFY(writeFile(m_home + QStringLiteral("/Projects/b/.env"), "mine"));
        // The same path with the same contents: nothing is written, and the file is counted as the
        // same.
        QVERIFY(writeFile(m_home + QStringLiteral("/Projects/c/key.properties"), "same"));
        // The person's own links: ~/Projects/linked on another disk, ~/Projects/dangling to nothing.
        QVERIFY(QDir().mkpath(path(QStringLiteral("elsewhere"))));
        QVERIFY(QFile::link(path(QStringLiteral("elsewhere")), m_home + QStringLiteral("/Projects/linked")));
        QVERIFY(QFile::link(path(QStringLiteral("nowhere")), m_home + QStringLiteral("/Projects/dangling")));

        // Every file, link and other entry of the snapshot is counted once.
        int entries = 0;
        const RunResult ls =
            restic(place.path, {QStringLiteral("ls"), QStringLiteral("--json"), QStringLiteral("latest")});
        // Lines without a type, such as the one that describes the snapshot itself, are not
        // entries and are left out along with the folders.
        for (const QString& line : ls.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject node = QJsonDocument::fromJson(line.toUtf8()).object();
            const QString type = node.value(QLatin1String("type")).toString();
            if (!type.isEmpty() && type != QLatin1String("dir")) ++entries;
        }
        // Eight files and two links. The four numbers of each report below have to add up to this.
        QCOMPARE(entries, 10);

        const std::optional<Result<KeyVault::RestoreReport>> first =
            ::waitFor(KeyVault::restoreAll(place, kPassword), kLimitMs);
        QVERIFY(first && first->ok());
        QCOMPARE(first->value(),
                 (KeyVault::RestoreReport{.restored = 3, .same = 1, .renamed = 1, .skipped = 5}));

        // The copy lies beside the person's file, and the date in its name is the snapshot's, not
        // today's.
        const QString copy =
            m_home + QStringLiteral("/Projects/b/.env (") + restoredMark() + QStringLiteral(" 2025-03-14)");
        QCOMPARE(readFile(m_home + QStringLiteral("/Projects/a/.env.local")), QByteArray("new file"));
        QCOMPARE(readFile(m_home + QStringLiteral("/Apps/x.p12")), QByteArray("from a Mac"));
        QCOMPARE(readFile(m_home + QStringLiteral("/Projects/b/.env")), QByteArray("mine"));
        QCOMPARE(readFile(copy), QByteArray("theirs"));
        // Through the person's own link to the other disk.
        QCOMPARE(readFile(path(QStringLiteral("elsewhere/.env"))), QByteArray("through a link"));
        // Placed files may be read and written by the owner alone, whether they got their own name
        // or a copy's, and also behind a link.
        for (const QString& placed : {m_home + QStringLiteral("/Projects/a/.env.local"), copy,
                                      path(QStringLiteral("elsewhere/.env"))})
            QCOMPARE(modeOf(placed), 0600u);
        // Nothing made at a dangling link's target; the snapshot's links are neither placed nor followed.
        QVERIFY(!existsNoFollow(path(QStringLiteral("nowhere"))));
        // The check does not follow links, so a link placed here would be seen even if its target
        // were missing.
        QVERIFY(!existsNoFollow(m_home + QStringLiteral("/Projects/d/.env")));
        QVERIFY(!existsNoFollow(m_home + QStringLiteral("/Projects/e")));
        QCOMPARE(runFolderEntries(), QStringList());

        // Again: what is there now is the same, and the copy's name is taken.
        const std::optional<Result<KeyVault::RestoreReport>> second =
            ::waitFor(KeyVault::restoreAll(place, kPassword), kLimitMs);
        QVERIFY(second && second->ok());
        QCOMPARE(second->value(),
                 (KeyVault::RestoreReport{.restored = 0, .same = 4, .renamed = 0, .skipped = 6}));
        QCOMPARE(readFile(copy), QByteArray("theirs"));
        QCOMPARE(runFolderEntries(), QStringList());
    }

    // The restore folder on another file system than the home folder: files are copied in, just as
    // exclusively, instead of renamed.
    void restoreAcrossFileSystems() {
        // /dev/shm is usually a file system in memory. The data folder goes there while the home
        // folder stays below the normal temporary folder.
        QTemporaryDir data(QStringLiteral("/dev/shm/arkel-keys-XXXXXX"));
        struct stat shm {};
        struct stat home {};
        // Differing device numbers prove that there are two file systems. With a single one a
        // plain rename would work and the test would show nothing, so it is skipped.
        if (!data.isValid() || ::stat(QFile::encodeName(data.path()).constData(), &shm) != 0 ||
            ::stat(QFile::encodeName(m_home).constData(), &home) != 0 || shm.st_dev == home.st_dev)
            QSKIP("no second file system at /dev/shm");
        // Takes the place of the value from init() for this test; the next init() sets it again.
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(data.path()));
        const Place place = newPlace(QStringLiteral("p"));
        QVERIFY(writeFile(path(QStringLiteral("old/home/old/a/.env")), "new"));
        QVERIFY(writeFile(path(QStringLiteral("old/home/old/b/.env")), "theirs"));
        snapshot(place, QStringLiteral("old"), QStringLiteral("old-mac"),
                 QStringLiteral("2025-03-14 12:00:00"));
        QVERIFY(writeFile(m_home + QStringLiteral("/b/.env"), "mine"));

        const std::optional<Result<KeyVault::RestoreReport>> report =
            ::waitFor(KeyVault::restoreAll(place, kPassword), kLimitMs);
        QVERIFY(report && report->ok());
        // a/.env has no counterpart and is placed; b/.env meets a file with other contents and
        // becomes a copy. Both ways of placing a file are thus used across the border.
        QCOMPARE(report->value(),
                 (KeyVault::RestoreReport{.restored = 1, .same = 0, .renamed = 1, .skipped = 0}));
        const QString copy =
            m_home + QStringLiteral("/b/.env (") + restoredMark() + QStringLiteral(" 2025-03-14)");
        QCOMPARE(readFile(m_home + QStringLiteral("/a/.env")), QByteArray("new"));
        QCOMPARE(readFile(copy), QByteArray("theirs"));
        QCOMPARE(readFile(m_home + QStringLiteral("/b/.env")), QByteArray("mine"));
        QCOMPARE(modeOf(m_home + QStringLiteral("/a/.env")), 0600u);
        QCOMPARE(modeOf(copy), 0600u);
        QCOMPARE(runFolderEntries(), QStringList());
    }

    // restic restores a read-only folder read-only: the files still leave the restore folder, and no
    // secret stays behind in the data folder.
    void restoreOutOfReadOnlyFolders() {
        // Permission bits do not hold back root, so the test means something only under an
        // ordinary account.
        if (!runUnprivileged()) return;
        const Place place = newPlace(QStringLiteral("p"));
        QVERIFY(writeFile(path(QStringLiteral("old/home/old/ro/.env")), "A=1"));
        QVERIFY(writeFile(path(QStringLiteral("old/home/old/ro/inner/key.properties")), "B=2"));
        // Mode 0555 lets a folder be read but not changed. A file cannot be moved out of it until
        // its owner may write to the folder again.
        for (const char* folder : {"old/home/old/ro/inner", "old/home/old/ro"})
            QVERIFY(::chmod(QFile::encodeName(path(QString::fromLatin1(folder))).constData(), 0555) == 0);
        snapshot(place, QStringLiteral("old"), QStringLiteral("old-mac"),
                 QStringLiteral("2025-03-14 12:00:00"));

        const std::optional<Result<KeyVault::RestoreReport>> report =
            ::waitFor(KeyVault::restoreAll(place, kPassword), kLimitMs);
        QVERIFY(report && report->ok());
        // Both files arrive, the one in the read-only folder and the one in the read-only folder
        // inside it.
        QCOMPARE(report->value(),
                 (KeyVault::RestoreReport{.restored = 2, .same = 0, .renamed = 0, .skipped = 0}));
        QCOMPARE(readFile(m_home + QStringLiteral("/ro/.env")), QByteArray("A=1"));
        QCOMPARE(readFile(m_home + QStringLiteral("/ro/inner/key.properties")), QByteArray("B=2"));
        QCOMPARE(runFolderEntries(), QStringList());
        // The folders are made writable again, or the temporary folder could not delete what is in
        // them.
        for (const char* folder : {"old/home/old/ro", "old/home/old/ro/inner"})
            QVERIFY(::chmod(QFile::encodeName(path(QString::fromLatin1(folder))).constData(), 0755) == 0);
    }

    // A restore cut short leaves its folder in the data folder, read-only parts and secrets in it;
    // the next start removes it, and nothing that a link in it points to.
    void startRemovesLeftoverRestoreFolders() {
        // Root could delete from read-only folders without changing their mode, so an ordinary
        // account is needed here too.
        if (!runUnprivileged()) return;
        const QString run = qEnvironmentVariable("ARKEL_DATA_DIR") + QStringLiteral("/run");
        const QString left = run + QStringLiteral("/keys-restore-1F2E3D4C-0000-4000-8000-000000000000");
        QVERIFY(writeFile(left + QStringLiteral("/home/old/p/.env"), "A=1"));
        QVERIFY(writeFile(path(QStringLiteral("outside/.env")), "mine"));
        // The link has to be made before the folders turn read-only, since no entry can be added
        // to them afterwards.
        QVERIFY(QFile::link(path(QStringLiteral("outside")), left + QStringLiteral("/home/old/link")));
        // The empty entry in the list is the restore folder itself, so that it is read-only too.
        for (const char* folder : {"/home/old/p", "/home/old", ""})
            QVERIFY(::chmod(QFile::encodeName(left + QString::fromLatin1(folder)).constData(), 0555) == 0);
        QVERIFY(writeFile(run + QStringLiteral("/other.txt"), "kept"));
        // Changing the mode through a link would change its target. The mode is noted now and
        // compared after the removal, to show that the folder outside was not touched.
        const unsigned outsideMode = modeOf(path(QStringLiteral("outside")));

        // The engine's start has to do the cleaning by itself; the test does not call
        // removeLeftovers().
        Engine::shared().start();
        QCOMPARE(runFolderEntries(), QStringList());
        QCOMPARE(readFile(run + QStringLiteral("/other.txt")), QByteArray("kept"));
        QCOMPARE(readFile(path(QStringLiteral("outside/.env"))), QByteArray("mine"));
        QCOMPARE(modeOf(path(QStringLiteral("outside"))), outsideMode);
    }

    // A crash leaves the secret pipes and key-file lists of its runs; the next start removes them, but
    // nothing that a live process still holds, and nothing that is not ours.
    void startRemovesWhatNoProcessHolds() {
        // Whose descriptors can be read depends on the account.
        if (!runUnprivileged()) return;
        const QString run = qEnvironmentVariable("ARKEL_DATA_DIR") + QStringLiteral("/run");
        QVERIFY(QDir().mkpath(run));
        // Builds a name in the run folder from a prefix, a new upper-case UUID and a suffix: the
        // plain UUID names a secret pipe, with "keys-" and ".txt" it names a list.
        const auto entry = [&run](const char* prefix, const char* suffix = "") {
            return run + QLatin1Char('/') + QLatin1String(prefix) + upperUuid(newUuid()) +
                   QLatin1String(suffix);
        };
        // A pipe that no process has open, as a crashed run leaves it.
        const QString pipe = entry("");
        QVERIFY(::mkfifo(QFile::encodeName(pipe).constData(), 0600) == 0);
        // Looks like the pipe above but is in use: the object lives until the end of the test, so
        // the pipe must stay.
        const std::unique_ptr<SecretPipe> livePipe = SecretPipe::create(run, QStringLiteral("secret"));
        QVERIFY(livePipe);
        const QString list = entry("keys-", ".txt");
        QVERIFY(writeFile(list, "a\0"));
        const QString openList = entry("keys-", ".txt");
        QVERIFY(writeFile(openList, "b\0"));
        // The open descriptor is what protects this list. It belongs to the test process itself,
        // which counts as a live holder as well.
        QFile reader(openList);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        // A list caught while it was still being written, under its temporary name. The leading
        // dot hides it from runFolderEntries(), so it is checked by its path.
        const QString temporary = entry(".keys-", ".txt.tmp-x1y2z3");
        QVERIFY(writeFile(temporary, "c"));
        const QString restore = entry("keys-restore-");
        QVERIFY(writeFile(restore + QStringLiteral("/home/.env"), "A=1"));
        // Another process works in this restore folder.
        const QString busy = entry("keys-restore-");
        QVERIFY(QDir().mkpath(busy));
        // The process holds no file in the folder; having it as its working directory has to be
        // enough.
        QProcess worker;
        worker.setWorkingDirectory(busy);
        worker.start(QStringLiteral("/bin/sleep"), {QStringLiteral("1000")});
        // The folder is in use only from the moment the process runs, so its start is awaited
        // before the cleaning.
        QVERIFY(worker.waitForStarted());
        // A failed check leaves the function early; the guard still ends the process, which would
        // otherwise sleep on.
        const auto stop = qScopeGuard([&worker] {
            worker.kill();
            worker.waitForFinished();
        });
        // Named like a secret pipe but an ordinary file, so the name alone must not lead to its
        // removal.
        const QString notAPipe = entry("");
        QVERIFY(writeFile(notAPipe, "mine"));
        const QString other = run + QStringLiteral("/other.txt");
        QVERIFY(writeFile(other, "mine"));

        KeyVault::removeLeftovers();
        // exists() follows links and would call a dangling one gone, hence the second question.
        for (const QString& gone : {pipe, list, temporary, restore})
            QVERIFY2(!QFileInfo::exists(gone) && !QFileInfo(gone).isSymLink(), qPrintable(gone));
        // Two are kept for being open, one as a working directory, and the last two because they
        // are not the application's own.
        for (const QString& kept : {livePipe->path(), openList, busy, notAPipe, other})
            QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
    }

    void restoreChoosesSnapshot_data() {
        QTest::addColumn<QStringList>("snapshots"); // host|time|contents
        QTest::addColumn<QByteArray>("expected");
        // The host name decides which snapshots count as this computer's own.
        const QString here = QSysInfo::machineHostName();
        // The own snapshot of February wins over the other computer's of June, and over the own
        // one of January.
        QTest::newRow("this computer's latest over a newer other")
            << QStringList{here + "|2025-01-01 12:00:00|own old", here + "|2025-02-01 12:00:00|own",
                           "other|2025-06-01 12:00:00|other"}
            << QByteArray("own");
        // None is from this computer, so the latest time decides. It stands in the middle of the
        // list, so taking the first or the last entry would fail.
        QTest::newRow("latest of all without own")
            << QStringList{"one|2025-01-01 12:00:00|first", "two|2025-06-01 12:00:00|latest",
                           "three|2025-03-01 12:00:00|middle"}
            << QByteArray("latest");
        // A later snapshot replaces the choice only when its time is truly later; an equal one
        // leaves the first in place.
        QTest::newRow("equal times: the first listed")
            << QStringList{"one|2025-01-01 12:00:00|first", "two|2025-01-01 12:00:00|second"}
            << QByteArray("first");
    }
    void restoreChoosesSnapshot() {
        QFETCH(QStringList, snapshots);
        QFETCH(QByteArray, expected);
        const Place place = newPlace(QStringLiteral("p"));
        // The same file is written again before each snapshot, so the contents found after the
        // restore tell which snapshot was used.
        for (const QString& line : snapshots) {
            const QStringList parts = line.split(QLatin1Char('|'));
            QVERIFY(writeFile(path(QStringLiteral("old/home/old/.env")), parts.at(2).toUtf8()));
            snapshot(place, QStringLiteral("old"), parts.at(0), parts.at(1));
        }
        // restic lists equal times in no fixed order: a stand-in answers the listing with the real
        // snapshots in the order they were made.
        const QJsonArray real =
            QJsonDocument::fromJson(
                restic(place.path, {QStringLiteral("snapshots"), QStringLiteral("--json")}).out.toUtf8())
                .array();
        QJsonArray ordered;
        for (const QString& line : snapshots) {
            const QStringList parts = line.split(QLatin1Char('|'));
            // restic prints "2025-01-01T12:00:00" followed by the rest of the time, so the row's
            // blank becomes a T and the beginning is compared.
            const QString time = QString(parts.at(1)).replace(QLatin1Char(' '), QLatin1Char('T'));
            for (const QJsonValue& s : real) {
                const QJsonObject o = s.toObject();
                if (o.value(QLatin1String("hostname")).toString() == parts.at(0) &&
                    o.value(QLatin1String("time")).toString().startsWith(time))
                    ordered.append(o);
            }
        }
        // Host and time together are unique within a row. Equal sizes show that each snapshot was
        // matched once and none got lost.
        QCOMPARE(ordered.size(), snapshots.size());
        QVERIFY(writeFile(path(QStringLiteral("listing.json")), QJsonDocument(ordered).toJson()));
        const HelperProgram wrapper(QStringLiteral("restic"),
                                    QStringLiteral("#!/bin/sh\n"
                                                   "[ \"$1\" = snapshots ] && exec cat '%1'\n"
                                                   "exec /usr/bin/restic \"$@\"\n")
                                        .arg(path(QStringLiteral("listing.json")))
                                        .toUtf8());
        const std::optional<Result<KeyVault::RestoreReport>> report =
            ::waitFor(KeyVault::restoreAll(place, kPassword), kLimitMs);
        QVERIFY(report && report->ok());
        // home/old/.env in the snapshot maps to .env right in the home folder.
        QCOMPARE(readFile(m_home + QStringLiteral("/.env")), expected);
    }

    void restoreFailures() {
        const Place place = newPlace(QStringLiteral("p"));
        QVERIFY(writeFile(path(QStringLiteral("old/home/old/.env")), "x"));
        // The snapshot holds a key file but carries another kind tag, so restore must not consider
        // it, although it is the only one there is.
        snapshot(place, QStringLiteral("old"), QStringLiteral("h"), QStringLiteral("2025-01-01 12:00:00"),
                 QStringLiteral("kind:code"));
        std::optional<Result<KeyVault::RestoreReport>> r =
            ::waitFor(KeyVault::restoreAll(place, kPassword), kLimitMs);
        QVERIFY(r && !r->ok());
        QCOMPARE(r->error(), localized(QStringLiteral("Ничего не найдено")));

        // The password is tried on a repository that does hold a snapshot. restic's own message
        // has to come back and not the one for nothing found.
        r = ::waitFor(KeyVault::restoreAll(place, QStringLiteral("wrong")), kLimitMs);
        QVERIFY(r && !r->ok());
        QVERIFY2(r->error().contains(QLatin1String("wrong password"), Qt::CaseInsensitive),
                 qPrintable(r->error()));
        // Neither attempt may leave anything in the home folder or in the run folder.
        QVERIFY(!QFileInfo::exists(m_home + QStringLiteral("/.env")));
        QCOMPARE(runFolderEntries(), QStringList());
    }
};

// No display is needed; the application object provides the event loop that processes and
// coroutines run on.
QTEST_GUILESS_MAIN(TestKeyVault)
#include "TestKeyVault.moc"
