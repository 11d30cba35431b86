/*
 * Runs the doctor's whole check list against a machine built in a temporary folder and compares
 * the resulting lines by position, verdict and text. Before each test and each data row, init()
 * rebuilds a machine on which every line passes, so a test changes just what it is about and runs
 * the list again. Commands are answered from a table keyed by the full command line, paths under
 * /sys/ are moved into the folder, and key files and records are real files whose permission bits
 * count. Tests pick lines by index, so a line added or moved shifts those indexes.
 */
#include "kit/hub/VeltaDoctor.h"
#include "tests/Restrictions.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// agent_data() stores a whole status in a data column, and test columns need a type known to the
// metatype system.
Q_DECLARE_METATYPE(LMAgent::Status)

namespace {

using Line = LMVeltaDoctor::Line;

// The absolute paths are part of the answer table's keys. A doctor that started a tool by another
// path would get the 127 answer instead of the prepared one.
const QString kFindmnt = QStringLiteral("/usr/bin/findmnt");
const QString kLsblk = QStringLiteral("/usr/bin/lsblk");
const QString kLsof = QStringLiteral("/usr/bin/lsof");

// Fields are set by name, so the argument order here does not depend on the order of the fields in
// the struct.
LMAgent::Status agentStatus(bool running, bool fullDisk, bool installed) {
    LMAgent::Status s;
    s.running = running;
    s.fullDisk = fullDisk;
    s.installed = installed;
    return s;
}

// The tools answer from a table (a tool without an answer cannot start), sysfs lies in a fixture
// folder, and the agent answers as told; the home, the hub and the agent key are real files.
class FakeWorld final : public LMVeltaDoctor::World {
public:
    // The folder comes without a slash at its end, since each path appended to it starts with one.
    explicit FakeWorld(const QString& folder)
        : m_folder(folder) {}

    // The match is exact, for example "/usr/bin/lsblk -nso TYPE /dev/mapper/root". One option
    // more, or a line end left on the device name, finds no answer.
    QMap<QString, LMRun::Out> answers; // program + " " + arguments
    // Holds each command asked for, also those without an answer, so a test can tell a wrong
    // verdict from a question that was not put.
    QStringList calls;
    LMAgent::Status agent = agentStatus(true, true, true);
    QStringList secrets{QStringLiteral("sk-live-")};

    // The time-out is part of the contract: any value but 10 gives code 1. For findmnt that is a
    // failure, so the disk line would turn false and allPass() would notice.
    LMRun::Out run(const QString& path, const QStringList& arguments, double timeout) override {
        const QString call = (QStringList{path} + arguments).join(QLatin1Char(' '));
        calls << call;
        if (timeout != 10) return {1, QStringLiteral("unexpected time-out")};
        // 127 is the shell's code for a command that was not found; ports_data() uses the same
        // pair for a missing lsof.
        return answers.value(call, LMRun::Out{127, QStringLiteral("No such file or directory")});
    }
    std::optional<QByteArray> read(const QString& path) override {
        // "/sys/module/x" becomes folder + "/sys/module/x". Other paths go through unchanged,
        // because home(), hubRoot() and agentKey() already point into the folder.
        return World::read(path.startsWith(QLatin1String("/sys/")) ? m_folder + path : path);
    }
    LMAgent::Status ping(double timeout) override {
        pinged = timeout;
        return agent;
    }
    QString home() override { return m_folder + QStringLiteral("/home"); }
    QString hubRoot() override { return m_folder + QStringLiteral("/hub"); }
    QString agentKey() override { return m_folder + QStringLiteral("/agent/agent.key"); }
    bool looksSecret(const QString& text) override {
        for (const QString& s : secrets)
            if (text.contains(s)) return true;
        return false;
    }

    // Starts at 0, so the comparison with 2.0 in allPass() also fails when the agent was not asked
    // at all.
    double pinged = 0;

private:
    QString m_folder;
};

// Has to return void, because QVERIFY leaves the function with a plain return. A failure here ends
// put() alone: it is recorded, and the calling test goes on.
void put(const QString& path, const QByteArray& bytes,
         QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    // The mode is set last, after the content is written, so that a file can end up read-only or
    // with no permission at all. Setting it explicitly also makes the result independent of the
    // umask.
    QVERIFY(f.setPermissions(mode));
}

const QFile::Permissions k644 = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions k600 = QFile::ReadOwner | QFile::WriteOwner;

// Both are absolute, as the doctor asks for them. The tests drop the first slash (+ 1 or mid(1))
// before path(), since QTemporaryDir::filePath() takes relative names.
const char* const kEfiVar = "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char* const kAppArmor = "/sys/module/apparmor/parameters/enabled";

} // namespace

// The security self-check with its tools, files and agent faked: every line's verdicts.
class TestVeltaDoctor : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Created after the folder, whose path it copies. init() replaces both, and replacing the
    // folder object deletes the previous test's files.
    std::unique_ptr<FakeWorld> m_world;

    QString path(const QString& relative) const { return m_dir->filePath(relative); }

    // A machine where every check passes.
    void allWell() {
        put(path(kAppArmor + 1), "Y\n");
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end. The first four bytes are the variable's attributes; the fifth is the value, here 1
        // for on.
        put(path(kEfiVar + 1), QByteArray("\x06\x00\x00\x00\x01", 5));
        const QString home = m_world->home();
        // The tool's answer ends with a line end, but the lsblk keys below end with the device
        // name. The doctor has to trim the one to reach the other.
        m_world->answers[kFindmnt + " -nvo SOURCE -T /"] = {0, "/dev/mapper/root\n"};
        m_world->answers[kFindmnt + " -nvo SOURCE -T " + home] = {0, "/dev/mapper/home\n"};
        // With -s, lsblk walks from the device down to the disk it lies on. The encrypted layer
        // may come first, as here, or further down, as for the home folder, where it follows
        // "lvm".
        m_world->answers[kLsblk + " -nso TYPE /dev/mapper/root"] = {0, "crypt\npart\ndisk\n"};
        m_world->answers[kLsblk + " -nso TYPE /dev/mapper/home"] = {0, "lvm\ncrypt\npart\ndisk\n"};
        // The two ports that matter listen on loopback, one over IPv4 and one over IPv6. Port 631
        // is open to every address on purpose: a foreign port must not spoil the line.
        m_world->answers[kLsof + " -nP -iTCP -sTCP:LISTEN"] = {
            0, "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n"
               "TESSA 41 me 5u IPv4 0x1 0t0 TCP 127.0.0.1:4747 (LISTEN)\n"
               "axis_os 42 me 6u IPv6 0x2 0t0 TCP [::1]:4949 (LISTEN)\n"
               "cupsd 7 root 7u IPv4 0x3 0t0 TCP *:631 (LISTEN)\n"};
        // With one closed key file in place, the passing verdict rests on a file that was really
        // looked at, not on an empty folder.
        put(home + "/.config/tool/.env.local", "KEY=1", k600);
        put(m_world->hubRoot() + "/records.jsonl", "{\"text\":\"nothing to see\"}\n");
        put(m_world->agentKey(), "abc", k600);
    }

    // Each call goes through all checks anew, so a test may change the world and call it again
    // without a fresh start.
    QList<Line> check() { return LMVeltaDoctor::run(*m_world); }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_world = std::make_unique<FakeWorld>(m_dir->path());
        QVERIFY(QDir().mkpath(m_world->home()));
        allWell();
    }

    // Comparing the whole list fixes the number of lines, their order and their texts, which the
    // other tests rely on when they use an index.
    void allPass() {
        const QList<Line> lines = check();
        const QList<Line> want{
            {true, "Защита системы (AppArmor)"},
            {true, "Secure Boot"},
            {true, "LUKS (шифрование диска)"},
            {true, "Файлы ключей закрыты (600)"},
            {true, "TESSA и Axis OS слушают только этот компьютер"},
            {true, "В общих знаниях нет ключей"},
            {true, "Ключ агента вельты закрыт (600)"},
            {true, "Агент вельты работает, «Полный доступ к диску» есть"},
        };
        QCOMPARE(lines, want);
        QCOMPARE(m_world->pinged, 2.0);
    }

    // The two lines that read the kernel's and the firmware's files.
    void systemFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content"); // "-": no file
        // Index into the doctor's list: 0 is AppArmor, 1 is Secure Boot.
        QTest::addColumn<int>("line");
        QTest::addColumn<bool>("ok");
        const QString armor = kAppArmor, efi = kEfiVar;
        QTest::newRow("AppArmor Y") << armor << QByteArray("Y\n") << 0 << true;
        QTest::newRow("AppArmor Y without line end") << armor << QByteArray("Y") << 0 << true;
        QTest::newRow("AppArmor N") << armor << QByteArray("N\n") << 0 << false;
        QTest::newRow("AppArmor y") << armor << QByteArray("y\n") << 0 << false;
        QTest::newRow("AppArmor empty") << armor << QByteArray() << 0 << false;
        QTest::newRow("no AppArmor") << armor << QByteArray("-") << 0 << false;
        QTest::newRow("Secure Boot on") << efi << QByteArray("\x06\x00\x00\x00\x01", 5) << 1 << true;
        QTest::newRow("Secure Boot off") << efi << QByteArray("\x06\x00\x00\x00\x00", 5) << 1 << false;
        QTest::newRow("other value") << efi << QByteArray("\x06\x00\x00\x00\x02", 5) << 1 << false;
        // The first attribute byte is 1 while the value at offset 4 is 0. Code that searched all
        // the bytes for a 1, or read the first one, would wrongly report on.
        QTest::newRow("one in the attributes only")
            << efi << QByteArray("\x01\x00\x00\x00\x00", 5) << 1 << false;
        // Four bytes end right before the value, so reading offset 4 without a length check would
        // run past the end.
        QTest::newRow("attributes only") << efi << QByteArray("\x06\x00\x00\x00", 4) << 1 << false;
        QTest::newRow("no variable") << efi << QByteArray("-") << 1 << false;
    }
    void systemFiles() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(int, line);
        QFETCH(bool, ok);
        // Removing the file is needed because allWell() has already written it. An empty content
        // is another case and does write a file, one of zero bytes.
        if (content == "-")
            QVERIFY(QFile::remove(path(file.mid(1))));
        else
            put(path(file.mid(1)), content);
        const QList<Line> lines = check();
        QCOMPARE(lines.at(line).ok, ok);
        // These two lines keep their text whatever the verdict, so the text is compared for
        // failing rows too.
        QCOMPARE(lines.at(line).text,
                 line == 0 ? QStringLiteral("Защита системы (AppArmor)") : QStringLiteral("Secure Boot"));
    }

    void luks_data() {
        QTest::addColumn<QString>("rootTypes");
        QTest::addColumn<QString>("homeTypes");
        // Applied to the query for "/" alone. The one for the home folder still succeeds, so a
        // single failed query has to be enough for a false verdict.
        QTest::addColumn<int>("findmntCode");
        QTest::addColumn<bool>("ok");
        QTest::newRow("both encrypted") << "crypt\npart\ndisk\n"
                                        << "crypt\ndisk\n"
                                        << 0 << true;
        QTest::newRow("home plain") << "crypt\npart\ndisk\n"
                                    << "part\ndisk\n"
                                    << 0 << false;
        QTest::newRow("root plain") << "part\ndisk\n"
                                    << "crypt\n"
                                    << 0 << false;
        // "crypto" contains "crypt", so the types must be compared line by line as whole words and
        // not searched as one text.
        QTest::newRow("a type that only contains the word") << "crypto\n"
                                                            << "crypt\n"
                                                            << 0 << false;
        QTest::newRow("findmnt fails") << "crypt\n"
                                       << "crypt\n"
                                       << 1 << false;
        QTest::newRow("findmnt cannot start") << "crypt\n"
                                              << "crypt\n"
                                              << 127 << false;
    }
    void luks() {
        QFETCH(QString, rootTypes);
        QFETCH(QString, homeTypes);
        QFETCH(int, findmntCode);
        QFETCH(bool, ok);
        m_world->answers[kLsblk + " -nso TYPE /dev/mapper/root"] = {0, rootTypes};
        m_world->answers[kLsblk + " -nso TYPE /dev/mapper/home"] = {0, homeTypes};
        // Just the code changes; the device name stays in the output. The failing rows therefore
        // show that a plausible output does not outweigh a bad code.
        m_world->answers[kFindmnt + " -nvo SOURCE -T /"].code = findmntCode;
        QCOMPARE(check().at(2), (Line{ok, "LUKS (шифрование диска)"}));
        // A misspelt command would be answered with 127 and give false as well. This makes sure
        // the failing rows fail for the right reason.
        QVERIFY(m_world->calls.contains(kFindmnt + " -nvo SOURCE -T /"));
    }

    void keyFiles() {
        const QString config = m_world->home() + "/.config";
        for (const char* tool : {"a", "b", "c"})
            put(config + "/" + tool + "/.env.local", "K=1", k644);
        put(config + "/d/.env.local", "K=1", k600);
        // Mode 0620: the group may write but not read. That already counts as open, so a test for
        // read bits alone would miss it.
        put(config + "/e/.env.local", "K=1", QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup);
        // Only the folders directly inside count, and only their ".env.local".
        put(config + "/.env.local", "K=1", k644);
        // One level too deep, and in the next line the wrong name. Both are open to others and
        // still must not be reported.
        put(config + "/f/g/.env.local", "K=1", k644);
        put(config + "/f/.env", "K=1", k644);
        QDir().mkpath(config + "/empty");
        QStringList open = LMVeltaDoctor::openSecrets(*m_world, config);
        // The order in which folders are listed is not part of the contract, so it is fixed here
        // before the comparison.
        open.sort();
        QCOMPARE(open, QStringList({config + "/a/.env.local", config + "/b/.env.local",
                                    config + "/c/.env.local", config + "/e/.env.local"}));
        // The four are a, b, c and e. The file in d and the one from allWell() are 0600 and do not
        // count. Unlike the first two lines, this one changes its text when it fails.
        QCOMPARE(check().at(3), (Line{false, "Открыты для других: 4 файл(ов) ключей"}));
        // A folder that does not exist gives an empty list, the same as one with nothing open.
        QCOMPARE(LMVeltaDoctor::openSecrets(*m_world, m_world->home() + "/nowhere"), QStringList());
    }

    void ports_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output");
        QTest::addColumn<bool>("ok");
        const QString head = "COMMAND PID USER FD TYPE DEVICE SIZE/OFF NODE NAME\n";
        QTest::newRow("loopback") << 0 << head + "TESSA 1 me 5u IPv4 0x1 0t0 TCP 127.0.0.1:4747 (LISTEN)\n"
                                  << true;
        QTest::newRow("gateway everywhere") << 0 << head + "TESSA 1 me 5u IPv4 0x1 0t0 TCP *:4747 (LISTEN)\n"
                                            << false;
        // The blank line at the end has no columns to take apart. It must be skipped without
        // hiding the open port before it.
        QTest::newRow("knowledge base everywhere")
            << 0 << head + "axis 1 me 5u IPv6 0x1 0t0 TCP *:4949 (LISTEN)\n\n"
            << false;
        QTest::newRow("another port everywhere") << 0 << head + "x 1 me 5u IPv4 0x1 0t0 TCP *:8080 (LISTEN)\n"
                                                 << true;
        // "*:47470" begins with "*:4747", so the port has to be compared to its end.
        QTest::newRow("a longer port everywhere")
            << 0 << head + "x 1 me 5u IPv4 0x1 0t0 TCP *:47470 (LISTEN)\n"
            << true;
        // lsof also exits with 1 when it finds nothing, so code 1 with no output means that nobody
        // listens and the line passes.
        QTest::newRow("nothing listens") << 1 << QString() << true;
        // A tool that did not run vouches for nothing.
        QTest::newRow("no lsof") << 127 << "No such file or directory" << false;
        // The output is as empty as in the passing row, so the code alone tells the two apart. A
        // run ended by a signal carries the signal's number.
        QTest::newRow("lsof stopped at its time-out") << int(SIGTERM) << QString() << false;
        QTest::newRow("lsof killed after it") << int(SIGKILL) << QString() << false;
    }
    void ports() {
        QFETCH(int, code);
        QFETCH(QString, output);
        QFETCH(bool, ok);
        m_world->answers[kLsof + " -nP -iTCP -sTCP:LISTEN"] = {code, output};
        QCOMPARE(check().at(4), (Line{ok, "TESSA и Axis OS слушают только этот компьютер"}));
    }

    void knowledge() {
        const QString records = m_world->hubRoot() + "/records.jsonl";
        // Contains the marker from FakeWorld::secrets in the middle of a record, so finding it
        // takes a search and not a comparison of whole values.
        put(records, "{\"text\":\"token sk-live-123\"}\n");
        QCOMPARE(check().at(5), (Line{false, "В общих знаниях нет ключей"}));
        // No records file means there is nothing that could hold a key, so the line passes. A file
        // that exists but cannot be read, further down, fails instead.
        QVERIFY(QFile::remove(records));
        QCOMPARE(check().at(5), (Line{true, "В общих знаниях нет ключей"}));
        // Present but unreadable (also for root, whose override is taken away here).
        put(records, "{}\n", QFile::Permissions());
        // Comes after put() and lives until the function ends, so the check below runs while it is
        // in force.
        WithoutOverride unprivileged;
        QCOMPARE(check().at(5), (Line{false, "В общих знаниях нет ключей"}));
    }

    void agentKey() {
        put(m_world->agentKey(), "abc", k644);
        QList<Line> lines = check();
        QCOMPARE(lines.size(), 8);
        QCOMPARE(lines.at(6), (Line{false, "Ключ агента вельты открыт для других"}));
        // Mode 0400 is stricter than the 600 named in the text and passes too: what counts is that
        // nobody but the owner gets in.
        put(m_world->agentKey(), "abc", QFile::ReadOwner);
        QCOMPARE(check().at(6), (Line{true, "Ключ агента вельты закрыт (600)"}));
        // Without the key the line is left out, and the agent's line is the seventh.
        QVERIFY(QFile::remove(m_world->agentKey()));
        lines = check();
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.at(6).text, QStringLiteral("Агент вельты работает, «Полный доступ к диску» есть"));
    }

    void agent_data() {
        QTest::addColumn<LMAgent::Status>("status");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        QTest::newRow("running with full disk access")
            << agentStatus(true, true, true) << true << "Агент вельты работает, «Полный доступ к диску» есть";
        QTest::newRow("no full disk access")
            << agentStatus(true, false, true) << false << "Агенту вельты не дан «Полный доступ к диску»";
        // Full disk access is set, yet the missing answer decides the text: whether the agent runs
        // is judged before what it may do.
        QTest::newRow("not answering")
            << agentStatus(false, true, true) << false << "Агент вельты не отвечает";
        // A missing agent is a valid state and not a failure, so the verdict is true although each
        // field is false.
        QTest::newRow("not installed") << agentStatus(false, false, false) << true
                                       << "Агент вельты не поставлен (защищённые папки программы не трогают)";
    }
    void agent() {
        QFETCH(LMAgent::Status, status);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        m_world->agent = status;
        // Taken from the end, since its index is 7 with a key file and 6 without one.
        QCOMPARE(check().last(), (Line{ok, text}));
    }

    // The system's own tools, run for real: the lines come out in their order whatever the verdicts.
    void realTools() {
        // Overrides neither run() nor read(), so the base class starts the installed tools and
        // reads the actual /sys/.
        class Real final : public LMVeltaDoctor::World {
        public:
            explicit Real(QString folder)
                : m_folder(std::move(folder)) {}
            // A default status leads to the "not installed" text expected at the end.
            LMAgent::Status ping(double) override { return {}; }
            QString home() override { return m_folder; }
            QString hubRoot() override { return m_folder + QStringLiteral("/hub"); }
            QString agentKey() override { return m_folder + QStringLiteral("/agent.key"); }
            bool looksSecret(const QString&) override { return false; }

        private:
            QString m_folder;
        };
        // The home is the folder itself, which has no .config, so the key file line keeps its
        // passing text. allWell() put the agent key at agent/agent.key, not at agent.key, so that
        // line is left out and seven remain.
        Real real(m_dir->path());
        QStringList texts;
        for (const Line& line : LMVeltaDoctor::run(real))
            texts << line.text;
        // Verdicts are not compared, because they depend on the machine the test runs on.
        QCOMPARE(texts,
                 QStringList({"Защита системы (AppArmor)", "Secure Boot", "LUKS (шифрование диска)",
                              "Файлы ключей закрыты (600)", "TESSA и Axis OS слушают только этот компьютер",
                              "В общих знаниях нет ключей",
                              "Агент вельты не поставлен (защищённые папки программы не трогают)"}));
    }
};

QTEST_GUILESS_MAIN(TestVeltaDoctor)
#include "TestVeltaDoctor.moc"
