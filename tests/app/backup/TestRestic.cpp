/*
 * Checks how Restic starts the restic program and what it makes of the way a run ends. Some tests
 * put a script in restic's place that prints its arguments, environment and passwords, which parse
 * turns into a Report to compare. Others drive the real restic against repositories in temporary
 * folders or behind a local SSH server, up to killing processes and looking at the locks they
 * leave. Processes are followed through /proc, so the tests need Linux. All share the data folder
 * and the environment that initTestCase sets up, and each test has to leave the folder for
 * password pipes usable for the next.
 */
#include "app/backup/Restic.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Settings.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "tests/HelperProgram.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/app/SshServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Far above what any run here needs; only a hang reaches it.
constexpr int kLimitMs = 120'000;

// Long, distinctive texts, since invocation searches every argument and variable for them and a
// short one could turn up by accident.
const QString kPassword = QStringLiteral("correct horse battery staple");
const QString kNewPassword = QStringLiteral("a new key's password");

// A stand-in restic that reports what it was given: each argument, its whole environment as the
// kernel handed it over, and what it read from the password files.
const QByteArray kReportingRestic = R"sh(#!/bin/sh
for a in "$@"; do printf 'arg=%s\n' "$a"; done
tr '\0' '\n' < /proc/$$/environ | sed 's/^/env=/'
prev=
for a in "$@"; do
  case "$prev" in
    --password-file) printf 'password=%s\n' "$(cat "$a")" ;;
    --new-password-file) printf 'new-password=%s\n' "$(cat "$a")" ;;
  esac
  prev=$a
done
)sh";

// What one run of the reporting script saw. A member stays empty if the script printed no such
// line, which is how a run without a new password is recognised.
struct Report {
    // In the order given, which the tests compare too.
    QStringList args;
    Environment env;
    QString password;
    QString newPassword;
};

// Splits only at the first "=" of each level, so values may contain more of them. From "env=A=b=c"
// the key is "env", the name "A" and the value "b=c". A value must not contain a line break,
// because each line is read by itself.
Report parse(const QString& out) {
    Report r;
    for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString key = line.section(QLatin1Char('='), 0, 0);
        const QString value = line.section(QLatin1Char('='), 1);
        if (key == QLatin1String("arg"))
            r.args << value;
        else if (key == QLatin1String("env"))
            r.env.insert(value.section(QLatin1Char('='), 0, 0), value.section(QLatin1Char('='), 1));
        else if (key == QLatin1String("password"))
            r.password = value;
        else if (key == QLatin1String("new-password"))
            r.newPassword = value;
    }
    return r;
}

// A folder "source" in `parent` holding one small file; empty on failure.
QString makeSource(const QString& parent) {
    const QString source = parent + QStringLiteral("/source");
    // The file object may name a path whose folder does not exist yet: mkpath comes first in the
    // condition below, and the file is opened only if that worked.
    QFile file(source + QStringLiteral("/notes.txt"));
    if (!QDir().mkpath(source) || !file.open(QIODevice::WriteOnly) || file.write("kept safe\n") < 0)
        return {};
    return source;
}

// Waits (up to a bound far above what it needs) until `done` holds; whether it does in the end.
bool eventually(const std::function<bool()>& done) {
    // The condition is tried before the clock is looked at, so one that holds already costs no
    // wait, and one that comes true during the last pause still counts.
    QDeadlineTimer bound(60'000);
    while (!done()) {
        if (bound.hasExpired()) return false;
        // Waits with the event loop running, so that processes and timers of the test go on
        // meanwhile.
        QTest::qWait(10);
    }
    return true;
}

// A folder place whose repository restic has just made in `folder`; its path empty when it could not.
Place madeRepository(const QString& folder) {
    Place place = Place::make(PlaceKind::folder);
    // This path doubles as the sign of success. It is emptied below when init fails or does not
    // end, and callers have to check it before they use the place.
    place.path = folder + QStringLiteral("/repo");
    const QStringList init{QStringLiteral("init")};
    // An empty optional means that the run did not end within the limit, while a code other than 0
    // means that restic itself gave up.
    const std::optional<RunResult> made = waitFor(Restic::run(place, init, kPassword), kLimitMs);
    if (!made || made->code != 0) {
        qWarning("restic init: %s", made ? qPrintable(made->err) : "no end");
        place.path.clear();
    }
    return place;
}

// The locks that restic holds in a folder repository (not one it is still writing).
QStringList locksOf(const Place& place) {
    // Read from the disk at every call, so it can be polled. A locks folder that does not exist
    // reads as no locks.
    QStringList locks = QDir(place.path + QStringLiteral("/locks")).entryList(QDir::Files);
    locks.removeIf([](const QString& name) { return name.contains(QLatin1String("-tmp-")); });
    return locks;
}

// The process has gone and was reaped: as restic tells a lock's holder from a live one.
bool isGone(pid_t pid) {
    // A killed process keeps its entry in /proc until its parent has waited for it, so one that is
    // dead but not reaped still counts as present.
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// A pid that no process has now: one that ran and was reaped.
pid_t goneProcess() {
    const pid_t pid = ::fork();
    // _exit and not exit: the child is a copy of the test program and must not run its exit
    // handlers or write out its buffered output a second time.
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// The restic processes whose arguments hold `word`.
QList<pid_t> resticsWith(const QString& word) {
    QList<pid_t> found;
    // /proc also lists folders that are not processes. They have no command line of this form, so
    // the comparison below drops them.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray command = readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // The kernel separates the arguments with zero bytes. With that byte added, the whole
        // first argument has to match, and a program whose path merely begins the same way is not
        // taken.
        if (command.startsWith(QFile::encodeName(Restic::binary()) + '\0') && command.contains(word.toUtf8()))
            found.append(static_cast<pid_t>(pid.toInt()));
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(Place)
Q_DECLARE_METATYPE(std::optional<CloudKeys>)

class TestRestic : public QObject {
    Q_OBJECT

private:
    // Stays for the whole run and holds the data folder as well as the marker files by which a
    // test sees whether restic was started.
    QTemporaryDir m_temp;
    // Empty until initTestCase has run. The expected paths of the pipes and of the known hosts
    // file are built from it.
    QString m_data;
    // Where the pipes for the passwords are made. Several tests check at their end that it is
    // empty.
    QString runDir() const { return m_data + QStringLiteral("/run"); }

    // The variables every run gets, whatever the kind of place. Nothing else may be there apart
    // from what the kind adds, so the test compares complete environments and notices anything
    // that leaks in from its own.
    Environment baseEnv(const Place& place) const {
        return {
            {QStringLiteral("HOME"), Paths::home()},
            {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
            {QStringLiteral("RESTIC_REPOSITORY"), place.repository()},
            {QStringLiteral("RESTIC_CACHE_DIR"), Paths::caches() + QStringLiteral("/Arkel/restic")},
            {QStringLiteral("RESTIC_PROGRESS_FPS"), QStringLiteral("0.5")},
            {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
        };
    }

private slots:
    void initTestCase() {
        QVERIFY(m_temp.isValid());
        m_data = m_temp.filePath(QStringLiteral("data"));
        // Set before any test uses Restic or Rclone, so that pipes and pinned host keys end up in
        // the temporary folder.
        qputenv("ARKEL_DATA_DIR", m_data.toUtf8());
        qunsetenv("ARKEL_TEST_RCLONE_TYPE");
        // Stand-ins left behind by a run that crashed.
        QDir(HelperProgram::folder()).removeRecursively();
        // Ours, not restic's: none of these may reach it.
        qputenv("RESTIC_PASSWORD", "from the terminal");
        // baseEnv lists neither of these names, so invocation fails on its comparison of the
        // environment if one gets through.
        qputenv("https_proxy", "http://proxy.invalid:3128");
    }

    void timeout_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("seconds");
        // Commands that walk through or move the data of a repository get 21,600 seconds, which is
        // six hours. The ones in the next group get 1,800, half an hour.
        for (const char* word :
             {"backup", "check", "restore", "forget", "prune", "dump", "copy", "ls", "find"})
            QTest::newRow(word) << QStringList{QString::fromLatin1(word), QStringLiteral("--json")}
                                << 21'600.0;
        for (const char* word : {"snapshots", "init", "cat", "stats", "key", "unlock"})
            QTest::newRow(word) << QStringList{QString::fromLatin1(word)} << 1'800.0;
        QTest::newRow("no arguments") << QStringList() << 1'800.0;
        // Only the first argument decides: "key backup" has the short limit although "backup"
        // alone has the long one.
        QTest::newRow("long word not first")
            << QStringList{QStringLiteral("key"), QStringLiteral("backup")} << 1'800.0;
    }
    void timeout() {
        QFETCH(QStringList, arguments);
        QFETCH(double, seconds);
        QCOMPARE(Restic::timeout(arguments), seconds);
    }

    void binary() {
        QCOMPARE(Restic::binary(), QStringLiteral("/usr/bin/restic"));
        const HelperProgram restic(QStringLiteral("restic"), kReportingRestic);
        QCOMPARE(Restic::binary(), restic.path());
    }

    // Asking for the path is what creates the folder, so a caller needs no step of its own for it.
    void cacheDirIsMade() {
        const QString dir = Restic::cacheDir();
        QCOMPARE(dir, Paths::caches() + QStringLiteral("/Arkel/restic"));
        QVERIFY(QFileInfo(dir).isDir());
    }

    // kindEnv holds only what a kind adds to baseEnv. The expected arguments carry placeholders
    // for the pipes, whose paths are not known before the run.
    void invocation_data() {
        QTest::addColumn<Place>("place");
        QTest::addColumn<std::optional<CloudKeys>>("keys");
        QTest::addColumn<bool>("withNewPassword");
        QTest::addColumn<Environment>("kindEnv");
        QTest::addColumn<QStringList>("expectedArgs");
        // The same three values serve every kind that needs keys. The rows show which variable
        // each one ends up in, or that it is left out.
        const CloudKeys keys{QStringLiteral("key-id"), QStringLiteral("key-secret"),
                             QStringLiteral("{\"t\":1}")};
        const QStringList caller{QStringLiteral("snapshots"), QStringLiteral("--json")};
        // The caller's own arguments come first, then the password file, and any options for the
        // kind of storage follow last.
        const QStringList withPassword =
            caller + QStringList{QStringLiteral("--password-file"), QStringLiteral("<pipe>")};

        Place folder = Place::make(PlaceKind::folder);
        folder.path = QStringLiteral("/backups/repo");
        QTest::newRow("folder") << folder << std::optional<CloudKeys>() << false << Environment()
                                << withPassword;
        // The option for the new password goes in front of the one for the current password.
        QTest::newRow("folder with a new password")
            << folder << std::optional<CloudKeys>() << true << Environment()
            << caller + QStringList{QStringLiteral("--new-password-file"), QStringLiteral("<new pipe>"),
                                    QStringLiteral("--password-file"), QStringLiteral("<pipe>")};

        Place r2 = Place::make(PlaceKind::r2);
        r2.endpoint = QStringLiteral("https://acc.r2.cloudflarestorage.com");
        r2.bucket = QStringLiteral("b");
        // Set to a real region on purpose: R2 must get "auto" in both the variable and the option
        // regardless.
        r2.region = QStringLiteral("eu-central-1");
        QTest::newRow("r2 ignores its region")
            << r2 << std::optional<CloudKeys>(keys) << false
            << Environment{{QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("key-id")},
                           {QStringLiteral("AWS_SECRET_ACCESS_KEY"), QStringLiteral("key-secret")},
                           {QStringLiteral("AWS_DEFAULT_REGION"), QStringLiteral("auto")}}
            << withPassword + QStringList{QStringLiteral("-o"), QStringLiteral("s3.region=auto"),
                                          QStringLiteral("-o"), QStringLiteral("s3.bucket-lookup=path")};

        Place s3 = Place::make(PlaceKind::s3);
        s3.bucket = QStringLiteral("b");
        const auto s3Env = [](const QString& region) {
            return Environment{{QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("key-id")},
                               {QStringLiteral("AWS_SECRET_ACCESS_KEY"), QStringLiteral("key-secret")},
                               {QStringLiteral("AWS_DEFAULT_REGION"), region}};
        };
        // With no region set, "us-east-1" is expected, and it has to be the same in the variable
        // and in the option.
        QTest::newRow("s3 without region")
            << s3 << std::optional<CloudKeys>(keys) << false << s3Env(QStringLiteral("us-east-1"))
            << withPassword + QStringList{QStringLiteral("-o"), QStringLiteral("s3.region=us-east-1")};
        // The row before has taken its copy already, so the place can be changed and used again.
        s3.region = QStringLiteral("eu-central-1");
        QTest::newRow("s3 in eu-central-1")
            << s3 << std::optional<CloudKeys>(keys) << false << s3Env(QStringLiteral("eu-central-1"))
            << withPassword + QStringList{QStringLiteral("-o"), QStringLiteral("s3.region=eu-central-1")};
        // An empty or blank region is no region: "s3.region=" would leave restic without a usable one.
        for (const QString& blank : {QString(), QStringLiteral(" \t")}) {
            s3.region = blank;
            QTest::newRow(blank.isEmpty() ? "s3 with empty region" : "s3 with blank region")
                << s3 << std::optional<CloudKeys>(keys) << false << s3Env(QStringLiteral("us-east-1"))
                << withPassword + QStringList{QStringLiteral("-o"), QStringLiteral("s3.region=us-east-1")};
        }

        Place b2 = Place::make(PlaceKind::b2);
        b2.bucket = QStringLiteral("b");
        QTest::newRow("b2 has no options")
            << b2 << std::optional<CloudKeys>(keys) << false
            << Environment{{QStringLiteral("B2_ACCOUNT_ID"), QStringLiteral("key-id")},
                           {QStringLiteral("B2_ACCOUNT_KEY"), QStringLiteral("key-secret")}}
            << withPassword;

        // Taken from Rclone::binary() and not written out, because the path depends on where
        // rclone is installed on the machine.
        const QString program = QStringLiteral("rclone.program=") + Rclone::binary();
        QTest::newRow("dropbox")
            << Place::make(PlaceKind::dropbox) << std::optional<CloudKeys>(keys) << false
            << Environment{{QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("dropbox")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_TOKEN"), QStringLiteral("{\"t\":1}")}}
            << withPassword + QStringList{QStringLiteral("-o"), program};

        // Port 1 refuses at once: the host key cannot be pinned, and the run goes on to rclone, which
        // then refuses the unknown server itself.
        Place sftp = Place::make(PlaceKind::sftp);
        // No run reaches a server with these values. The row is about the variables and arguments
        // handed to restic even when the first contact fails.
        sftp.host = QStringLiteral("127.0.0.1");
        sftp.port = QStringLiteral("1");
        sftp.user = QStringLiteral("backup");
        sftp.prefix = QStringLiteral("/srv/backup");
        // The second key member becomes the password variable. The first one, "key-id", appears
        // nowhere, as sftp takes the user from the place.
        QTest::newRow("sftp")
            << sftp << std::optional<CloudKeys>(keys) << false
            << Environment{{QStringLiteral("RCLONE_CONFIG"), QStringLiteral("/dev/null")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_TYPE"), QStringLiteral("sftp")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_HOST"), QStringLiteral("127.0.0.1")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_PORT"), QStringLiteral("1")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_USER"), QStringLiteral("backup")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_PASS"), QStringLiteral("key-secret")},
                           {QStringLiteral("RCLONE_CONFIG_ARKEL_KNOWN_HOSTS_FILE"),
                            m_data + QStringLiteral("/known_hosts")}}
            << withPassword + QStringList{QStringLiteral("-o"), program};
    }
    void invocation() {
        QFETCH(Place, place);
        QFETCH(std::optional<CloudKeys>, keys);
        QFETCH(bool, withNewPassword);
        QFETCH(Environment, kindEnv);
        QFETCH(QStringList, expectedArgs);
        // run is given only the place, so the keys have to be in the keychain under its id
        // beforehand. They are removed right after the run, ahead of the checks, since a failing
        // check would return and leave them there.
        if (keys) QVERIFY(keys->save(place.id));
        const HelperProgram restic(QStringLiteral("restic"), kReportingRestic);

        const RunResult result =
            waitFor(Restic::run(place, {QStringLiteral("snapshots"), QStringLiteral("--json")}, kPassword,
                                withNewPassword ? std::optional<QString>(kNewPassword) : std::nullopt),
                    kLimitMs)
                .value();
        (void)Keychain::setData({}, CloudKeys::account(place.id));
        QCOMPARE(result.code, 0);
        Report report = parse(result.out);

        Environment expectedEnv = baseEnv(place);
        // Adds the variables of the kind to the common ones. A name found in both would take the
        // kind's value.
        expectedEnv.insert(kindEnv);
        QCOMPARE(report.env, expectedEnv);

        // The password files are named pipes in the data folder's "run" folder, gone after the run.
        QStringList pipes;
        // Starts at 1 because a pipe is recognised by the option in front of it.
        for (qsizetype i = 1; i < report.args.size(); ++i) {
            if (report.args[i - 1] == QLatin1String("--password-file") ||
                report.args[i - 1] == QLatin1String("--new-password-file")) {
                QCOMPARE(QFileInfo(report.args[i]).path(), runDir());
                // The script did read a password from this path, so its absence now shows that the
                // pipe was removed after the run.
                QVERIFY(!QFileInfo::exists(report.args[i]));
                pipes << report.args[i];
                // The changing path gives way to a fixed word, so the list can be compared below.
                // The option in front is untouched, which is why it can still be asked here.
                report.args[i] = report.args[i - 1] == QLatin1String("--password-file")
                                     ? QStringLiteral("<pipe>")
                                     : QStringLiteral("<new pipe>");
            }
        }
        QCOMPARE(report.args, expectedArgs);
        QCOMPARE(report.password, kPassword);
        // Without a new password the script must have found no such option, and the member is
        // empty.
        QCOMPARE(report.newPassword, withNewPassword ? kNewPassword : QString());
        // A set drops duplicates, so equal sizes mean that two passwords went through two
        // different pipes.
        QCOMPARE(pipes.size(), QSet<QString>(pipes.begin(), pipes.end()).size());
        // Arguments and environment can be read from outside through /proc, so neither password
        // may appear in them, not even as part of a longer value.
        for (const QString& value : report.args + report.env.values()) {
            QVERIFY(!value.contains(kPassword));
            QVERIFY(!value.contains(kNewPassword));
        }
    }

    void networkPlaceWithoutKeys() {
        Place b2 = Place::make(PlaceKind::b2);
        b2.bucket = QStringLiteral("b");
        const QString marker = m_temp.filePath(QStringLiteral("restic-started"));
        const HelperProgram restic(QStringLiteral("restic"), "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
        const RunResult result =
            waitFor(Restic::run(b2, {QStringLiteral("snapshots")}, kPassword), kLimitMs).value();
        // Code -1 does not come from restic: the run is given up before the start, with a message
        // in the user's language.
        QCOMPARE(result, (RunResult{-1, QString(), localized(QStringLiteral("Нужен ключ"))}));
        QVERIFY(!QFileInfo::exists(marker));
    }

    void passwordPipeCannotBeMade() {
        // A file where the pipes' folder belongs: no pipe can be made in it.
        QVERIFY(QDir(runDir()).removeRecursively());
        // The data folder itself must exist for the blocking file to be created in it, and this
        // test may be the first to need it.
        QVERIFY(QDir().mkpath(m_data));
        QFile blocker(runDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Removes the blocking file however the test ends. Were it to stay, no later run could
        // make its pipes.
        const auto cleanup = qScopeGuard([&] { QFile::remove(runDir()); });
        const QString marker = m_temp.filePath(QStringLiteral("restic-started"));
        const HelperProgram restic(QStringLiteral("restic"), "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");

        const RunResult result =
            waitFor(Restic::run(Place::make(PlaceKind::folder), {QStringLiteral("snapshots")}, kPassword),
                    kLimitMs)
                .value();
        // As with missing keys, -1 stands for a run that never began, and the marker checked at
        // the end confirms it.
        QCOMPARE(result.code, -1);
        QCOMPARE(result.out, QString());
        // Which pipe, where, and why, as one line for the place's error.
        QCOMPARE(result.err, QStringLiteral("Could not make the pipe that hands the repository password to "
                                            "restic in %1: %2")
                                 .arg(runDir(), QString::fromLocal8Bit(std::strerror(ENOTDIR))));
        // The message is a single line, so the short form has nothing to cut away and keeps both
        // the folder and the cause.
        QCOMPARE(result.shortError(), result.err);
        QVERIFY(!result.err.contains(kPassword));
        QVERIFY(!QFileInfo::exists(marker));
    }

    // The steps build on each other: init makes the repository, backup adds one snapshot, and the
    // listing has to find exactly that one. The last step then tries another password on the same
    // repository.
    void realResticOnAFolder() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString source = makeSource(work.path());
        QVERIFY(!source.isEmpty());

        Place place = Place::make(PlaceKind::folder);
        place.path = work.filePath(QStringLiteral("repo"));

        const RunResult init =
            waitFor(Restic::run(place, {QStringLiteral("init")}, kPassword), kLimitMs).value();
        QVERIFY2(init.code == 0, qPrintable(init.err));

        QStringList lines;
        // The last argument receives each line of output, while the complete output is still
        // returned in the result. Nothing is given for the new password, so that no second pipe is
        // made.
        const RunResult backup =
            waitFor(Restic::run(place,
                                {QStringLiteral("backup"), QStringLiteral("--json"), QStringLiteral("--tag"),
                                 QStringLiteral("arkel"), source},
                                kPassword, std::nullopt, [&lines](const QString& line) { lines << line; }),
                    kLimitMs)
                .value();
        QVERIFY2(backup.code == 0, qPrintable(backup.err));
        QVERIFY(!lines.isEmpty());
        // With --json restic prints one JSON object a line, and a backup that went well closes
        // with the summary.
        QCOMPARE(
            QJsonDocument::fromJson(lines.last().toUtf8()).object().value(QStringLiteral("message_type")),
            QJsonValue(QStringLiteral("summary")));

        const RunResult snapshots =
            waitFor(Restic::run(place, {QStringLiteral("snapshots"), QStringLiteral("--json")}, kPassword),
                    kLimitMs)
                .value();
        QVERIFY2(snapshots.code == 0, qPrintable(snapshots.err));
        const QJsonArray list = QJsonDocument::fromJson(snapshots.out.toUtf8()).array();
        // One backup, one snapshot. The path and the tag below show that the caller's arguments
        // reached restic unchanged.
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().toObject().value(QStringLiteral("paths")).toArray(), QJsonArray{source});
        QCOMPARE(list.first().toObject().value(QStringLiteral("tags")).toArray(),
                 QJsonArray{QStringLiteral("arkel")});

        // The pipe carried the real password: another one is refused.
        const RunResult wrong =
            waitFor(Restic::run(place, {QStringLiteral("snapshots")}, QStringLiteral("wrong")), kLimitMs)
                .value();
        QVERIFY(wrong.code != 0);
        QVERIFY2(wrong.shortError().contains(QLatin1String("wrong password")),
                 qPrintable(wrong.shortError()));
        // Holds after the refused run too, so the pipes are removed on failure as well as on
        // success.
        QVERIFY(QDir(runDir()).isEmpty());
    }

    void sftpThroughRcloneWithPinnedHostKey() {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        SshServer server(work.filePath(QStringLiteral("sshd")));
        // The code 77 says that the server cannot run here, which skips the test. Any other code
        // but 0 is a failure.
        const int started = server.call(QStringLiteral("start"));
        if (started == 77) QSKIP("the SFTP server needs root");
        QCOMPARE(started, 0);

        // Rclone expects the password in its configuration in obscured form. The plain one would
        // not be understood.
        const std::optional<QString> obscured = waitFor(Rclone::obscure(server.password), kLimitMs).value();
        QVERIFY(obscured);
        Place place = Place::make(PlaceKind::sftp);
        place.host = QStringLiteral("127.0.0.1");
        place.port = server.port;
        place.user = server.user;
        // The id of the place makes the folder on the server unique, so runs do not meet in it and
        // the guard below can delete it whole.
        place.prefix = server.home + QStringLiteral("/arkel-") + upperUuid(place.id);
        const CloudKeys keys{QString(), *obscured, std::nullopt};
        QVERIFY(keys.save(place.id));
        // The keys and the folder on the server lie outside the temporary folder and would outlast
        // the test without this.
        const auto cleanup = qScopeGuard([&] {
            (void)Keychain::setData({}, CloudKeys::account(place.id));
            QDir(place.prefix).removeRecursively();
        });
        // Starts without any known server, so that the key found afterwards can only have been
        // pinned by the init below.
        QFile::remove(Rclone::knownHostsPath());

        const RunResult init =
            waitFor(Restic::run(place, {QStringLiteral("init")}, kPassword), kLimitMs).value();
        QVERIFY2(init.code == 0, qPrintable(init.err));
        const QByteArray pinned = readFile(Rclone::knownHostsPath());
        // The known hosts format wants the address in brackets as soon as a port is given with it.
        // The line holds address, key and a closing newline, and nothing else may be in the file.
        QCOMPARE(pinned, (QStringLiteral("[127.0.0.1]:") + server.port + QLatin1Char(' ') + server.hostKey() +
                          QLatin1Char('\n'))
                             .toUtf8());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(Rclone::knownHostsPath()).constData(), &st), 0);
        // The mask drops the bits for the type of file and keeps the permissions: reading and
        // writing for the owner, nothing for others.
        QCOMPARE(st.st_mode & 07777, 0600u);

        const QString source = makeSource(work.path());
        QVERIFY(!source.isEmpty());
        // The first run pinned the key. This one and the listing after it have to get through with
        // the key already in the file.
        const RunResult backup =
            waitFor(Restic::run(place, {QStringLiteral("backup"), source}, kPassword), kLimitMs).value();
        QVERIFY2(backup.code == 0, qPrintable(backup.err));
        const RunResult snapshots =
            waitFor(Restic::run(place, {QStringLiteral("snapshots"), QStringLiteral("--json")}, kPassword),
                    kLimitMs)
                .value();
        QVERIFY2(snapshots.code == 0, qPrintable(snapshots.err));
        QCOMPARE(QJsonDocument::fromJson(snapshots.out.toUtf8()).array().size(), 1);

        // Someone else answers at that address now.
        QCOMPARE(server.call(QStringLiteral("rekey")), 0);
        // Same address, same password, another host key: the run must fail instead of accepting
        // the new key.
        const RunResult refused =
            waitFor(Restic::run(place, {QStringLiteral("snapshots"), QStringLiteral("--json")}, kPassword),
                    kLimitMs)
                .value();
        QVERIFY(refused.code != 0);
        // The expected text is made by handing hostKeyRefusal a result with the words of a
        // mismatch. This ties the run to that message without repeating its wording here.
        QCOMPARE(refused.err, *Rclone::hostKeyRefusal(
                                  place, RunResult{1, {}, QStringLiteral("knownhosts: key mismatch")}));
        QCOMPARE(refused.shortError(), refused.err);
        QVERIFY(refused.err.contains(QStringLiteral("127.0.0.1:") + server.port));
        // The refused key was neither added nor put in place of the old one, so the next run will
        // refuse it too.
        QCOMPARE(readFile(Rclone::knownHostsPath()), pinned);
    }

    void lockHolder_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("stale");
        const QString here = QSysInfo::machineHostName();
        // The process has ended and been waited for, so its number is free. The number of the test
        // itself, taken next, belongs to a process that is surely alive.
        const QString gone = QString::number(goneProcess());
        const QString alive = QString::number(::getpid());
        // Begins directly after the host name, so the name has to be cut off at " by" and not at
        // the end of the line.
        const QString tail =
            QStringLiteral(" by someone (UID 1000, GID 1000)\nlock was created at 2026-01-01 "
                           "10:00:00 (31m0s ago)\nstorage ID 1a2b3c4d\nthe `unlock` command "
                           "can be used to remove stale locks\n");
        // A lock is stale when two things come together: it was taken on this host, and the
        // process no longer exists here. The rows below take away one of the two at a time.
        QTest::newRow("gone process of this host")
            << 1
            << "unable to create lock in backend: repository is already locked by PID " + gone + " on " +
                   here + tail
            << true << true;
        // Two differences have to be coped with at once: exit code 11 instead of 1, and the word
        // "exclusively" between "locked" and "by PID".
        QTest::newRow("exclusive lock, newer restic's wording")
            << 11
            << "Fatal: unable to create lock in backend: repository is already locked exclusively by PID " +
                   gone + " on " + here + tail
            << true << true;
        QTest::newRow("live process of this host")
            << 1 << "repository is already locked by PID " + alive + " on " + here + tail << true << false;
        // That a number is unused here says nothing about a process on another machine, so this
        // lock must count as live.
        QTest::newRow("another host")
            << 1 << "repository is already locked by PID " + gone + " on not-" + here + tail << true << false;
        QTest::newRow("another failure")
            << 1 << QStringLiteral("Fatal: wrong password or no key found\n") << false << false;
        // The code is what decides first: with 0 the text is not taken as a lock, even if it reads
        // like one.
        QTest::newRow("a success that mentions a lock")
            << 0 << "repository is already locked by PID " + gone + " on " + here + tail << false << false;
    }
    void lockHolder() {
        QFETCH(int, code);
        QFETCH(QString, err);
        QFETCH(bool, held);
        QFETCH(bool, stale);
        const std::optional<Restic::LockHolder> holder = Restic::lockHolder(RunResult{code, {}, err});
        QCOMPARE(holder.has_value(), held);
        // Staleness can only be asked of a holder that was found. In the rows without one the
        // column has no bearing.
        if (holder) QCOMPARE(Restic::isStale(*holder), stale);
    }

    // A restic killed with SIGKILL leaves its lock; an exclusive command then unlocks (the lock's
    // holder is gone) and runs. A live holder's lock is never touched.
    void staleLockIsRemoved_data() {
        // The two rows run the same steps up to the kill and differ in what the check may do about
        // the lock.
        QTest::addColumn<bool>("killed");
        QTest::newRow("holder killed") << true;
        QTest::newRow("holder alive") << false;
    }
    void staleLockIsRemoved() {
        QFETCH(bool, killed);
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const Place place = madeRepository(work.path());
        QVERIFY(!place.path.isEmpty());

        // A backup from standard input holds its lock until that input ends.
        QProcess holder;
        // Starts out empty and gets just these three. This restic runs without Restic::run, so it
        // takes its password from the environment and no pipe is involved.
        QProcessEnvironment env;
        env.insert(QStringLiteral("RESTIC_REPOSITORY"), place.path);
        env.insert(QStringLiteral("RESTIC_PASSWORD"), kPassword);
        env.insert(QStringLiteral("RESTIC_CACHE_DIR"), work.filePath(QStringLiteral("cache")));
        holder.setProcessEnvironment(env);
        holder.start(Restic::binary(), {QStringLiteral("backup"), QStringLiteral("--stdin")});
        QVERIFY(holder.waitForStarted());
        // Declared after the process, so it runs before the process object is destroyed, also when
        // a check fails halfway and returns.
        const auto ended = qScopeGuard([&holder] {
            holder.kill();
            holder.waitForFinished();
        });
        QVERIFY(eventually([&] { return !locksOf(place).isEmpty(); }));
        const QStringList lock = locksOf(place);
        if (killed) {
            // SIGKILL cannot be caught, so restic has no chance to remove its lock.
            QVERIFY(::kill(static_cast<pid_t>(holder.processId()), SIGKILL) == 0);
            // The wait also reaps the process. Until then its number would still be in /proc, and
            // the lock would seem to have a living holder.
            QVERIFY(holder.waitForFinished());
            // Makes sure that the lock did survive. Otherwise the check would succeed with nothing
            // to clear away and prove nothing.
            QCOMPARE(locksOf(place), lock);
        }

        const RunResult check =
            waitFor(Restic::run(place, {QStringLiteral("check")}, kPassword), kLimitMs).value();
        if (killed) {
            QVERIFY2(check.code == 0, qPrintable(check.err));
            // Neither the stale lock nor the one that the check took for itself is left.
            QCOMPARE(locksOf(place), QStringList());
        } else {
            QVERIFY(check.code != 0);
            QVERIFY2(check.err.contains(QLatin1String("already locked")), qPrintable(check.err));
            // The very same lock is still there, so it was not removed and taken anew in between.
            QCOMPARE(locksOf(place), lock);
            // Ending the input lets the waiting backup finish. That it ends with 0 shows that the
            // refused check did it no harm.
            holder.write("saved");
            holder.closeWriteChannel();
            QVERIFY(holder.waitForFinished(kLimitMs));
            QCOMPARE(holder.exitCode(), 0);
        }
        QVERIFY(QDir(runDir()).isEmpty());
    }

    // The program killed in the middle of a backup: restic ends with it and leaves its lock, which the
    // next exclusive command finds stale.
    void resticEndsWithUs() {
        // This test runs in two processes. The one started further down enters here with the
        // repository and source given in its environment, begins a backup and is killed in the
        // middle of it.
        if (isChildRun()) {
            Place place = Place::make(PlaceKind::folder);
            place.path = qEnvironmentVariable("ARKEL_TEST_REPO");
            const QStringList args{QStringLiteral("backup"), qEnvironmentVariable("ARKEL_TEST_SOURCE")};
            (void)waitFor(Restic::run(place, args, kPassword), kLimitMs);
            return;
        }
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const Place place = madeRepository(work.path());
        QVERIFY(!place.path.isEmpty());
        // Holes to read for far longer than this test takes.
        const QString source = work.filePath(QStringLiteral("large"));
        QVERIFY(writeFile(source, {}));
        // The size is 2 to the power of 40 bytes, one TiB, but the file has no data and takes up
        // next to no space. The shift is done in 64 bits because an int could not hold the result.
        QVERIFY(::truncate(QFile::encodeName(source).constData(), qint64(1) << 40) == 0);

        // The child inherits everything, including the data folder set in initTestCase, and gets
        // the two paths on top.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ARKEL_TEST_REPO"), place.path);
        env.insert(QStringLiteral("ARKEL_TEST_SOURCE"), source);
        const std::unique_ptr<QProcess> program = startChild(env, QStringLiteral("program"));
        QVERIFY(program);
        // Should the test fail, a restic might still be reading the large file. It is found by the
        // path of that file, which no other process has among its arguments.
        const auto noOrphan = qScopeGuard([&source] {
            for (const pid_t pid : resticsWith(source))
                ::kill(pid, SIGKILL);
        });
        // The kill has to wait for the lock, otherwise the run might end before there is one to
        // leave behind.
        QVERIFY(eventually([&] { return !locksOf(place).isEmpty(); }));
        // Looked up while the program is still alive, because the number is needed afterwards to
        // see whether restic has gone.
        const QList<pid_t> restic = resticsWith(source);
        QCOMPARE(restic.size(), 1);

        QVERIFY(::kill(static_cast<pid_t>(program->processId()), SIGKILL) == 0);
        QVERIFY(program->waitForFinished());
        // Restic is not a child of this process, so it cannot be waited for here. Its entry in
        // /proc is polled until it has ended and been reaped.
        QVERIFY2(eventually([&] { return isGone(restic.first()); }), "restic outlived the program");
        const RunResult check =
            waitFor(Restic::run(place, {QStringLiteral("check")}, kPassword), kLimitMs).value();
        // A success means that the lock left behind was recognised as stale and removed, since an
        // exclusive command could not have run beside it.
        QVERIFY2(check.code == 0, qPrintable(check.err));
        QCOMPARE(locksOf(place), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRestic)
#include "TestRestic.moc"
