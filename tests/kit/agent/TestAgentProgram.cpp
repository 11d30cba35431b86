// The agent program delmar-agent itself, under a short throw-away HOME: every operation through the
// client and the facade, SIGTERM, and as root a peer of another user, an agent without the power to
// pass file modes and a set-user-id copy.
#include "kit/agent/Agent.h"
#include "kit/agent/Files.h"
#include "kit/agent/UnixSocket.h"
#include "platform/Fd.h"
#include "platform/UnixSocket.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/kit/agent/AgentTests.h"

#include <QJsonArray>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QByteArray kAgent = DELMAR_AGENT;

QString base64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// The running agent: started with `launcher` before it, its log lines read as they come.
class Agent {
public:
    Agent(const QString& home, const QStringList& launcher = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // The trash is the home folder's.
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardInputFile(QProcess::nullDevice());
        m_process.setReadChannel(QProcess::StandardError);
        QStringList command = launcher;
        command << QString::fromLocal8Bit(kAgent);
        m_process.start(command.takeFirst(), command);
    }
    ~Agent() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30'000);
        }
    }
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    // Waits until a log line begins with `start`; false when the agent ends or nothing comes for a
    // generous while.
    bool waitFor(const QString& start) {
        for (;;) {
            for (const QString& line : lines())
                if (line.startsWith(start)) return true;
            if (m_process.state() == QProcess::NotRunning) return false;
            if (!m_process.waitForReadyRead(60'000)) return false;
        }
    }
    bool listening() { return waitFor(QStringLiteral("агент слушает ")); }
    QStringList lines() {
        m_log += QString::fromUtf8(m_process.readAllStandardError());
        QStringList lines = m_log.split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    }

private:
    QProcess m_process;
    QString m_log;
};

bool runningAsRoot() {
    return ::geteuid() == 0;
}

} // namespace

class TestAgentProgram : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ShortDir> m_home;
    QString home() const { return m_home->path(); }
    QString dir() const { return home() + QStringLiteral("/Library/Application Support/Lumora/agent"); }
    QString sock() const { return dir() + QStringLiteral("/agent.sock"); }
    QString at(const QString& name) const { return home() + QLatin1Char('/') + name; }

    // One request through the client, the whole reply or its failure.
    static LMFilesResult<QJsonObject> call(const char* op, const QJsonObject& args = {}) {
        return LMAgent::call(QString::fromLatin1(op), args, 60);
    }

private slots:
    void init() {
        // A child of foreignPeer is only a client.
        if (isChildRun()) return;
        m_home = std::make_unique<ShortDir>('a');
        QVERIFY(m_home->isValid());
        LMAgent::setHome(home());
        LMAgent::setDir(dir());
        LMAgent::setSystemTCC(home() + QStringLiteral("/no-tcc.db"));
        LMFiles::setCacheDir(home() + QStringLiteral("/Library/Caches/Lumora/files"));
    }
    void cleanup() { m_home.reset(); }

    void startsWithItsKeyAndSocket() {
        Agent agent(home());
        QVERIFY(agent.listening());
        QCOMPARE(typeAndMode(dir()), mode_t(S_IFDIR | 0700));
        QCOMPARE(typeAndMode(LMAgent::keyPath()), mode_t(S_IFREG | 0600));
        QCOMPARE(typeAndMode(sock()), mode_t(S_IFSOCK | 0600));
        QVERIFY(LMAgent::key());
        LMSystemAgent system;
        const LMAgent::Status status = system.ping(60);
        QVERIFY2(status.ready(), qPrintable(status.error));
        QCOMPARE(status.version, 1);
        QCOMPARE(qint64(status.pid), agent.pid());
        const LMFilesResult<QJsonObject> pong = call("ping");
        QVERIFY(pong);
        QCOMPARE(pong->value(QStringLiteral("home")).toString(), home());
    }

    // A second start meets the key the first one made.
    void keepsItsKey() {
        QString first;
        {
            Agent agent(home());
            QVERIFY(agent.listening());
            first = *LMAgent::key();
        }
        Agent again(home());
        QVERIFY(again.listening());
        QCOMPARE(*LMAgent::key(), first);
        QVERIFY(call("ping"));
    }

    // A folder and key loosened since the last start are closed again before anything is served; a second
    // agent for the same home says one is running and leaves the first one's socket alone.
    void closesItsFilesAndRunsOnce() {
        {
            Agent agent(home());
            QVERIFY(agent.listening());
        }
        QCOMPARE(::chmod(QFile::encodeName(dir()).constData(), 0777), 0);
        QCOMPARE(::chmod(QFile::encodeName(LMAgent::keyPath()).constData(), 0644), 0);
        Agent agent(home());
        QVERIFY(agent.listening());
        QCOMPARE(typeAndMode(dir()), mode_t(S_IFDIR | 0700));
        QCOMPARE(typeAndMode(LMAgent::keyPath()), mode_t(S_IFREG | 0600));
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(sock()).constData(), &before), 0);
        Agent second(home());
        QVERIFY(second.waitFor(QStringLiteral("агент уже запущен: ") + sock()));
        QVERIFY(second.process().waitForFinished(60'000));
        QCOMPARE(second.process().exitCode(), 1);
        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(sock()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(call("ping"));
    }

    // Asked what it is, it says so and ends without making or serving anything.
    void helpSaysWhatItIs_data() {
        QTest::addColumn<QString>("flag");
        QTest::newRow("--help") << QStringLiteral("--help");
        QTest::newRow("-h") << QStringLiteral("-h");
    }
    void helpSaysWhatItIs() {
        QFETCH(QString, flag);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        process.setProcessEnvironment(env);
        process.start(QString::fromLocal8Bit(kAgent), {flag});
        QVERIFY(process.waitForFinished(60'000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(out.startsWith(QStringLiteral("delmar-agent — ")), qPrintable(out));
        QVERIFY2(out.contains(sock()), qPrintable(out));
        QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/Library")));
    }

    // A folder that cannot be closed (another's) is said in the log, and nothing is served.
    void refusesAFolderItCannotClose() {
        if (!runningAsRoot()) QSKIP("only root can give the folder to another account");
        {
            Agent agent(home());
            QVERIFY(agent.listening());
        }
        QCOMPARE(::chown(QFile::encodeName(home()).constData(), 65534, 65534), 0);
        QCOMPARE(::chown(QFile::encodeName(LMAgent::keyPath()).constData(), 65534, 65534), 0);
        for (const char* folder :
             {"/Library", "/Library/Application Support", "/Library/Application Support/Lumora"})
            QCOMPARE(::chown(QFile::encodeName(home() + QLatin1String(folder)).constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(QFile::encodeName(dir()).constData(), 0777), 0);
        Agent agent(home(), {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                             QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
        QVERIFY(agent.waitFor(QStringLiteral("не закрыть папку агента ") + dir()));
        QVERIFY(agent.process().waitForFinished(60'000));
        QCOMPARE(agent.process().exitCode(), 1);
        QCOMPARE(call("ping").error(), LMFilesError::needsAgent());
        QCOMPARE(::chown(QFile::encodeName(home()).constData(), 0, 0), 0);
    }

    // A link put in the place of the agent's folder or of its key is refused with its log line, and
    // neither it nor what it leads to is set or written.
    void refusesALinkInItsPlace_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("the folder a link to another folder") << true;
        QTest::newRow("the key a link to another file") << false;
    }
    void refusesALinkInItsPlace() {
        QFETCH(bool, folder);
        const QString elsewhere = at("elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0755), 0);
        const QString file = elsewhere + QStringLiteral("/file");
        QVERIFY(writeFile(file, "mine"));
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        const QString link = folder ? dir() : LMAgent::keyPath();
        QVERIFY(QDir().mkpath(folder ? QFileInfo(dir()).path() : dir()));
        QVERIFY(QFile::link(folder ? elsewhere : file, link));
        Agent agent(home());
        QVERIFY(agent.waitFor((folder ? QStringLiteral("не закрыть папку агента ") + dir()
                                      : QStringLiteral("не закрыть ключ агента ") + LMAgent::keyPath())));
        QVERIFY(agent.process().waitForFinished(60'000));
        QCOMPARE(agent.process().exitCode(), 1);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(typeAndMode(elsewhere), mode_t(S_IFDIR | 0755));
        QCOMPARE(typeAndMode(file), mode_t(S_IFREG | 0644));
        QCOMPARE(readFile(file), QByteArray("mine"));
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("file")});
    }

    void sigtermRemovesTheSocket() {
        Agent agent(home());
        QVERIFY(agent.listening());
        QVERIFY(QFileInfo::exists(sock()));
        QCOMPARE(::kill(pid_t(agent.pid()), SIGTERM), 0);
        QVERIFY(agent.process().waitForFinished(60'000));
        QCOMPARE(agent.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(agent.process().exitCode(), 0);
        QVERIFY(!QFileInfo::exists(sock()));
        QVERIFY(QFileInfo::exists(LMAgent::keyPath()));
        QCOMPARE(call("ping").error(), LMFilesError::needsAgent());
    }

    void everyOperation() {
        Agent agent(home());
        QVERIFY(agent.listening());
        QVERIFY(call("mkdir", {{"path", at("docs/a")}}));
        QVERIFY(QFileInfo(at("docs/a")).isDir());

        const QByteArray bytes("line one\nline two\0end", 22);
        const LMFilesResult<QJsonObject> written =
            call("write", {{"path", at("docs/a/f.txt")}, {"data", base64(bytes)}});
        QVERIFY(written);
        QCOMPARE(readFile(at("docs/a/f.txt")), bytes);
        const QJsonObject entry = written->value(QStringLiteral("entry")).toObject();
        QCOMPARE(entry.value(QStringLiteral("path")).toString(), at("docs/a/f.txt"));
        QCOMPARE(entry.value(QStringLiteral("size")).toInteger(), 22);

        const LMFilesResult<QJsonObject> read = call("read", {{"path", at("docs/a/f.txt")}});
        QVERIFY(read);
        QCOMPARE(QByteArray::fromBase64(read->value(QStringLiteral("data")).toString().toLatin1()), bytes);

        const LMFilesResult<QJsonObject> stat = call("stat", {{"path", at("docs/a/f.txt")}});
        QVERIFY(stat);
        QCOMPARE(stat->value(QStringLiteral("exists")), QJsonValue(true));
        QCOMPARE(call("stat", {{"path", at("docs/none")}})->value(QStringLiteral("exists")),
                 QJsonValue(false));

        const LMFilesResult<QJsonObject> list = call("list", {{"path", at("docs")}});
        QVERIFY(list);
        QCOMPARE(LMFiles::entries(*list).size(), 1);
        const LMFilesResult<QJsonObject> walk = call("walk", {{"path", at("docs")}, {"depth", 3}});
        QVERIFY(walk);
        QCOMPARE(LMFiles::entries(*walk).size(), 2);
        const LMFilesResult<QJsonObject> newest = call("newest", {{"path", at("docs")}});
        QVERIFY(newest);
        QVERIFY(newest->value(QStringLiteral("mtime")).toDouble() > 0);

        const LMFilesResult<QJsonObject> copied =
            call("copy", {{"from", at("docs/a/f.txt")}, {"to", at("docs/b.txt")}});
        QVERIFY(copied);
        QCOMPARE(readFile(at("docs/b.txt")), bytes);
        QCOMPARE(copied->value(QStringLiteral("entry")).toObject().value(QStringLiteral("path")).toString(),
                 at("docs/b.txt"));
        QVERIFY(call("move", {{"from", at("docs/b.txt")}, {"to", at("docs/c.txt")}}));
        QVERIFY(!QFileInfo::exists(at("docs/b.txt")));
        QCOMPARE(readFile(at("docs/c.txt")), bytes);
        QVERIFY(call("trash", {{"path", at("docs/c.txt")}}));
        QVERIFY(!QFileInfo::exists(at("docs/c.txt")));

        QCOMPARE(call("read", {{"path", QStringLiteral("/etc/hostname")}}).error(),
                 LMFilesError::denied(QStringLiteral("путь вне дома или секрет")));
        QCOMPARE(call("read", {{"path", LMAgent::keyPath()}}).error(),
                 LMFilesError::denied(QStringLiteral("путь вне дома или секрет")));
        QCOMPARE(call("read", {{"path", at("docs/none")}}).error(),
                 LMFilesError::agent(QStringLiteral("нет файла ") + at("docs/none")));
        QCOMPARE(call("frob").error(), LMFilesError::agent(QStringLiteral("неизвестная операция «frob»")));
        // Each refusal is one line of the agent's log.
        QVERIFY(agent.waitFor(QStringLiteral("frob : неизвестная операция «frob»")));
        QVERIFY(agent.lines().contains(QStringLiteral("read /etc/hostname: путь вне дома или секрет")));
    }

    // The facade sends what lies in the person's folders to the agent.
    void throughTheFacade() {
        Agent agent(home());
        QVERIFY(agent.listening());
        const QString file = at("Documents/notes/n.md");
        QVERIFY(LMFiles::isProtected(file, home()));
        QVERIFY(LMFiles::write("# notes\n", file, false));
        QCOMPARE(readFile(file), QByteArray("# notes\n"));
        QCOMPARE(LMFiles::read(file, 1000, false).value(), QByteArray("# notes\n"));
        QCOMPARE(LMFiles::list(at("Documents/notes"), false).value().size(), 1);
        QVERIFY(LMFiles::stat(file, false));
        QCOMPARE(LMFiles::exists(at("Documents/none"), false), std::optional<bool>(false));
        QVERIFY(LMFiles::copy(file, at("Documents/copy.md"), false));
        QVERIFY(LMFiles::move(at("Documents/copy.md"), at("Documents/moved.md"), false));
        QCOMPARE(LMFiles::read(at("Documents/moved.md"), 1000, false).value(), QByteArray("# notes\n"));

        // A cached copy this process may open, kept while its source stays as it is.
        const LMFilesResult<QString> copy = LMFiles::materialize(file);
        QVERIFY(copy);
        QVERIFY(copy->startsWith(LMFiles::cacheDir() + QLatin1Char('/')));
        QCOMPARE(readFile(*copy), QByteArray("# notes\n"));
        QCOMPARE(typeAndMode(*copy), mode_t(S_IFREG | 0600));
        QCOMPARE(LMFiles::materialize(file).value(), *copy);
        LMFiles::pruneCache(1);
        QVERIFY(QFileInfo::exists(*copy));
        // Its folder dated a second back: the clock's milliseconds could still read as before the copy.
        const timespec aSecondAgo[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 1, 0}};
        const QByteArray folder = QFile::encodeName(QFileInfo(*copy).path());
        QCOMPARE(::utimensat(AT_FDCWD, folder.constData(), aSecondAgo, AT_SYMLINK_NOFOLLOW), 0);
        LMFiles::pruneCache(0);
        QVERIFY(!QFileInfo::exists(*copy));

        // Without the agent the facade says what is missing.
        QCOMPARE(::kill(pid_t(agent.pid()), SIGTERM), 0);
        QVERIFY(agent.process().waitForFinished(60'000));
        QCOMPARE(LMFiles::read(file, 1000, false).error(), LMFilesError::needsAgent());
    }

    // A line that is not JSON gets the key's refusal, and the connection serves on.
    void oneConnectionServesOn() {
        Agent agent(home());
        QVERIFY(agent.listening());
        const std::optional<sockaddr_un> address = UnixSocket::address(sock());
        const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        QCOMPARE(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)), 0);
        QVERIFY(LMUnixSocket::writeAll(fd.get(), "{not json\n"));
        QCOMPARE(LMUnixSocket::readLine(fd.get(), 1 << 20).value(),
                 QByteArray("{\"code\":\"denied\",\"error\":\"неверный ключ вельты\",\"ok\":false}"));
        QVERIFY(LMUnixSocket::writeAll(fd.get(),
                                       "{\"op\":\"ping\",\"key\":\"" + LMAgent::key()->toLatin1() + "\"}\n"));
        QVERIFY(LMUnixSocket::readLine(fd.get(), 1 << 20).value().contains("\"ok\":true"));
        QVERIFY(agent.waitFor(QStringLiteral("? : неверный ключ вельты")));
    }

    // A process of another user is closed without a word; one log line names it.
    void foreignPeer() {
        if (isChildRun()) {
            const std::optional<sockaddr_un> address =
                UnixSocket::address(qEnvironmentVariable("AGENT_SOCKET"));
            // Again and again: the log says it once.
            for (int i = 0; i < 20; ++i) {
                const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
                QCOMPARE(
                    ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)),
                    0);
                (void)LMUnixSocket::writeAll(fd.get(), "{\"op\":\"ping\"}\n");
                const timeval wait{60, 0};
                ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                char byte = 0;
                const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
                QVERIFY2(n <= 0 && !(n < 0 && errno == EAGAIN), "the agent answered or held a foreign peer");
            }
            return;
        }
        if (!runningAsRoot()) QSKIP("only root can connect as another user");
        Agent agent(home());
        QVERIFY(agent.listening());
        // The way to the socket opened to everyone, as a mistaken mode would.
        for (QString path = dir(); path.size() >= home().size(); path = QFileInfo(path).path())
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0711), 0);
        QCOMPARE(::chmod(QFile::encodeName(sock()).constData(), 0666), 0);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AGENT_SOCKET"), sock());
        runInChild(env,
                   {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                    QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"), QStringLiteral("--")});
        QVERIFY(agent.waitFor(QStringLiteral("чужой пользователь")));
        // Still serving its own user; what it logged before this answer is all it logs.
        QVERIFY(call("ping"));
        QCOMPARE(agent.lines().filter(QStringLiteral("чужой пользователь")),
                 QStringList{QStringLiteral("чужой пользователь uid=65534 — отказ")});
    }

    // Root without the power to pass file modes meets them as a person does: a closed file cannot be
    // read, a closed Documents folder means no full disk access.
    void withoutPassingModes() {
        if (!runningAsRoot())
            QSKIP("as any other user the modes hold anyway; the server's own tests cover it");
        QVERIFY(writeFile(at("closed.txt"), "secret"));
        QCOMPARE(::chmod(QFile::encodeName(at("closed.txt")).constData(), 0), 0);
        QVERIFY(QDir().mkpath(at("Documents")));
        Agent agent(home(),
                    {QStringLiteral("setpriv"), QStringLiteral("--inh-caps=-dac_override,-dac_read_search"),
                     QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), QStringLiteral("--")});
        QVERIFY(agent.listening());
        QCOMPARE(call("read", {{"path", at("closed.txt")}}).error(),
                 LMFilesError::agent(QStringLiteral("не читается ") + at("closed.txt")));
        QCOMPARE(::chmod(QFile::encodeName(at("Documents")).constData(), 0), 0);
        QCOMPARE(call("read", {{"path", at("closed.txt")}}).error(), LMFilesError::noFullDisk());
        QCOMPARE(call("list", {{"path", home()}}).error(), LMFilesError::noFullDisk());
        LMSystemAgent system;
        const LMAgent::Status status = system.ping(60);
        QVERIFY(status.running && !status.fullDisk && !status.ready());
        ::chmod(QFile::encodeName(at("Documents")).constData(), 0700);
    }

    // A set-user-id copy refuses before it makes or opens anything.
    void setUserIdCopy() {
        if (!runningAsRoot()) QSKIP("only root can give a copy another owner");
        const QString copy = at("bin/delmar-agent");
        QVERIFY(QDir().mkpath(at("bin")));
        QVERIFY(QFile::copy(QString::fromLocal8Bit(kAgent), copy));
        const QByteArray name = QFile::encodeName(copy);
        struct statvfs mount {};
        QCOMPARE(::statvfs(name.constData(), &mount), 0);
        if (mount.f_flag & ST_NOSUID) QSKIP("the temporary folder is mounted without set-user-id programs");
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(name.constData(), 04755), 0);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home());
        process.setProcessEnvironment(env);
        process.start(copy, {});
        QVERIFY(process.waitForFinished(60'000));
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(process.readAllStandardError().startsWith(
                     "агент не запускается с чужими правами: uid=0 euid=65534"),
                 "no refusal");
        QVERIFY(!QFileInfo::exists(dir()));
    }
};

QTEST_GUILESS_MAIN(TestAgentProgram)
#include "TestAgentProgram.moc"
