/*
 * Runs the arkel program as a child process and compares its stdout, stderr and exit code with
 * exact expected texts, for the verbs that import keys into the Keychain and list them. init()
 * gives each data row a fresh work folder, and environment() points the child at a data folder, a
 * home and a Keychain service of the test's own. State passes between runs in two places, the
 * index data/env.json and the Keychain items. cleanup() finds the items to clear through that
 * index, so it has to run before the next init() deletes the folder. The later tests damage, lock
 * or block one of the two places and check what the other still holds.
 */
#include "app/common/Keychain.h"
#include "app/envvault/EnvStore.h"
#include "platform/Uuid.h"
#include "tests/LockedKeyring.h"
#include "tests/SecretTool.h"
#include "tests/TestSupport.h"
#include "tests/app/ArkelProcess.h"
#include "tests/app/EnvFixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Files = QMap<QString, QByteArray>;
using Runs = QList<QStringList>;

// The last column of env-list is looked up here. A_KEY stands under the heading Сервисы and
// AuthKey_X.p8 in the table row Ключ APNs, so those become their sections; a key found in neither
// way, such as B_KEY, is listed with a dash.
const QByteArray kDocument = "## Apple\n"
                             "| **Ключ APNs** | AuthKey_X.p8 |\n"
                             "## Сервисы\n"
                             "- `A_KEY` живёт тут\n";

// Special files a row asks for by their content.
const QByteArray kFifo = "<fifo>";
// makeFile() compares the whole content with these markers, so a row cannot ask for an ordinary
// file holding exactly such a text.
const QByteArray kFolder = "<folder>";
// A file of 1 GiB that holds no block on the disk.
const QByteArray kSparse = "<sparse>";

// Creates one entry of a row's file map and returns false if the system refuses. The parent folder
// must exist, and for a FIFO or a folder the path must still be free.
bool makeFile(const QString& path, const QByteArray& content) {
    if (content == kFifo) return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    // An empty file is stretched by truncate() to 1 << 30 bytes, so its size reads as 1 GiB while
    // nothing is written.
    if (content == kSparse)
        return writeFile(path, {}) && ::truncate(QFile::encodeName(path).constData(), 1LL << 30) == 0;
    if (content == kFolder) return QDir().mkdir(path);
    return writeFile(path, content);
}

QStringList args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out.append(QString::fromUtf8(a));
    return out;
}

// Ends each line with a newline, the last one too: {"a", "b"} gives "a\nb\n", just as the program
// prints it.
QByteArray lines(std::initializer_list<const char*> list) {
    QByteArray out;
    for (const char* line : list)
        out += QByteArray(line) + '\n';
    return out;
}

} // namespace

class TestEnvCLI : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once in initTestCase(), before Qt Test calls the _data functions, so
    // entryExitCodes_data() can build its expected message from it.
    QString m_service;

    QString work() const { return m_dir.filePath(QStringLiteral("work")); }
    // init() does not create this folder. An import makes it, or a test that needs an index
    // beforehand does.
    QString data() const { return m_dir.filePath(QStringLiteral("work/data")); }
    // Environment of a child run. HOME lies inside the work folder, so a path starting with a
    // tilde resolves there. ownerSays stands in for the owner's confirmation of --update; without
    // it such a run ends with code 3.
    QProcessEnvironment environment(bool ownerSays) const {
        QProcessEnvironment env =
            arkelEnvironment(data(), m_service, m_dir.filePath(QStringLiteral("work/doc.md")));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("work/home")));
        if (ownerSays) env.insert(QStringLiteral("ARKEL_TEST_OWNER"), QStringLiteral("yes"));
        return env;
    }
    // Expected texts name the folders by placeholders.
    QByteArray expand(QByteArray text) const { return text.replace("%WORK%", QFile::encodeName(work())); }
    // Walks the index and overwrites the Keychain item of each listed name with empty data. An
    // item the index does not list is left alone, so a test that leaves one behind has to clear it
    // itself.
    void removeItems() {
        // EnvStore runs in this process here, so the variable must name the test's data folder
        // before load() looks for the index.
        qputenv("ARKEL_DATA_DIR", QFile::encodeName(data()));
        for (const EnvEntry& entry : EnvStore::load())
            (void)Keychain::setData({}, EnvStore::account(entry.name));
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name plus _data by name alone, and calls it
    // once per row, with init() and cleanup() around each call.
    void entryExitCodes_data();
    void entryExitCodes();
    void verbs_data();
    void verbs();
    void unreadableToTheAccount_data();
    void unreadableToTheAccount();
    void concurrentImportsBothLand();
    void damagedIndexKeepsTheKeychainKeys();
    void damagedIndexWaitsForAnUnlockedKeychain();
    void failedSaveNamesTheWrittenKeys();
};

// A failed check here makes Qt Test skip the test functions, so none of them runs without the
// test's own Keychain service. The service name is read after useOwnKeychainService() has chosen
// it.
void TestEnvCLI::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(useOwnKeychainService("TestEnvCLI"));
    m_service = Keychain::service();
}

// Starts each row from nothing: the old work folder goes with its index, and only the home and the
// document come back. A first env-list therefore meets no index at all.
void TestEnvCLI::init() {
    QDir(work()).removeRecursively();
    QVERIFY(QDir().mkpath(work() + QStringLiteral("/home")));
    QVERIFY(writeFile(m_dir.filePath(QStringLiteral("work/doc.md")), kDocument));
}

void TestEnvCLI::cleanup() {
    // A child beside a keyring of its own leaves it with its services.
    if (!LockedKeyring::besideOwnKeyring()) removeItems();
}

void TestEnvCLI::entryExitCodes_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ownDataFolder");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("err");
    // Code 2 stands for wrong arguments or an unusable input file throughout these tables, 1 for a
    // run that failed or was only partly done, 3 for a refused confirmation.
    QTest::newRow("verb's own code: usage")
        << args({"env-get"}) << true << 2 << QByteArray("Как: arkel env-get ИМЯ\n");
    QTest::newRow("verb's own code: nothing listed") << args({"env-list"}) << true << 0 << QByteArray();
    // Before any verb: the test service would otherwise reach the real data folder and keyring items.
    QTest::newRow("a test service without its data folder")
        << args({"env-list"}) << false << 1
        << ("ARKEL_KEYCHAIN_SERVICE names the test service \"" + m_service.toUtf8() +
            "\", which runs only with ARKEL_DATA_DIR naming a data folder of its own; not starting.\n");
}

void TestEnvCLI::entryExitCodes() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, ownDataFolder);
    QFETCH(int, code);
    QFETCH(QByteArray, err);
    QProcessEnvironment env = environment(false);
    // The service name stays in the environment while the data folder goes, which is the
    // combination the program must refuse.
    if (!ownDataFolder) env.remove(QStringLiteral("ARKEL_DATA_DIR"));
    const Ran ran = runArkel(arguments, env, work());
    // stderr is compared first because a failed QCOMPARE leaves the function: the message then
    // shows up in the log instead of a bare exit code.
    QCOMPARE(ran.err, err);
    QCOMPARE(ran.out, QByteArray());
    QCOMPARE(ran.code, code);
}

// Each row streams its values in the order of these columns. Qt Test checks their types, but out,
// err and listing are all QByteArray, so swapping two of them is noticed only when the row fails.
void TestEnvCLI::verbs_data() {
    QTest::addColumn<Files>("files");
    QTest::addColumn<Runs>("before");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("ownerSays");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // What env-list prints afterwards.
    QTest::addColumn<QByteArray>("listing");

    const QByteArray envUsage = "Как: arkel import-env <файл.env> [--group Вельта] [--update]\n";
    const QByteArray fileUsage =
        "Как: arkel import-file <путь> --name ИМЯ [--group Вельта] [--update] (имя: латиница, цифры, _)\n";
    const Files good{{"a.env", "A_KEY=one\nB_KEY=two\n"}};
    // The second number counts the keys read in this run, not those in the index: a name given
    // twice makes it 2 with one written, and importing C_KEY beside two older keys still prints 1.
    // Skipped lines are not counted.
    const QByteArray goodOut = lines({"A_KEY: добавлено", "B_KEY: добавлено", "Готово: 2 записано, 2 всего"});
    // Tab-separated columns: name, kind, group, section. Without --group the group is Вельта
    // Delmar.
    const QByteArray goodList =
        lines({"A_KEY\tзначение\tВельта Delmar\tСервисы", "B_KEY\tзначение\tВельта Delmar\t—"});
    const QByteArray notConfirmed = "Замена не подтверждена\n";

    // import-env: arguments
    QTest::newRow("import-env without arguments")
        << good << Runs{} << args({"import-env"}) << false << 2 << QByteArray() << envUsage << QByteArray();
    // b.env is never created, yet the answer is the usage text: the arguments are judged before a
    // file is opened.
    QTest::newRow("import-env with two paths") << good << Runs{} << args({"import-env", "a.env", "b.env"})
                                               << false << 2 << QByteArray() << envUsage << QByteArray();
    // With no value after it, --group is left among the plain arguments, which makes two paths and
    // so the usage error.
    QTest::newRow("--group last stays an argument")
        << good << Runs{} << args({"import-env", "a.env", "--group"}) << false << 2 << QByteArray()
        << envUsage << QByteArray();
    // One --update is taken as the option and the second is left over as a path. The owner would
    // agree here, so code 2 can come only from the arguments.
    QTest::newRow("second --update stays an argument")
        << good << Runs{} << args({"import-env", "a.env", "--update", "--update"}) << true << 2
        << QByteArray() << envUsage << QByteArray();
    // --group takes whatever follows it. The word --update becomes the group's name and no longer
    // asks for a replacement, so the run succeeds without the owner's consent.
    QTest::newRow("--update taken as the group's value")
        << good << Runs{} << args({"import-env", "a.env", "--group", "--update"}) << false << 0 << goodOut
        << QByteArray() << lines({"A_KEY\tзначение\t--update\tСервисы", "B_KEY\tзначение\t--update\t—"});

    // import-env: files
    QTest::newRow("good keys") << good << Runs{} << args({"import-env", "a.env"}) << false << 0 << goodOut
                               << QByteArray() << goodList;
    // Blank lines and comments, indented ones included, are neither keys nor skipped lines, so the
    // code is 0 and not 1.
    QTest::newRow("only comments still writes the index")
        << Files{{"c.env", "# one\n\n  # two\n"}} << Runs{} << args({"import-env", "c.env"}) << false << 0
        << lines({"Готово: 0 записано, 0 всего"}) << QByteArray() << QByteArray();
    QTest::newRow("skipped lines") << Files{{"s.env", "A_KEY=one\nbad line\nB_KEY=two\n9X=1\n"}} << Runs{}
                                   << args({"import-env", "s.env"}) << false << 1
                                   << lines({"A_KEY: добавлено", "B_KEY: добавлено", "пропущены строки: 2, 4",
                                             "Готово: 2 записано, 2 всего"})
                                   << QByteArray() << goodList;
    // The value is 64 KiB plus one byte. Just that line is dropped, unlike import-file below,
    // where the same size ends the whole run with code 2.
    QTest::newRow("a value too large is a skipped line")
        << Files{{"l.env", "A_KEY=one\nBIG=" + QByteArray(65'537, 'x') + "\n"}} << Runs{}
        << args({"import-env", "l.env"}) << false << 1
        << lines({"A_KEY: добавлено", "пропущены строки: 2", "Готово: 1 записано, 1 всего"}) << QByteArray()
        << lines({"A_KEY\tзначение\tВельта Delmar\tСервисы"});
    // The first line is already in force when the second is compared with it, so the second counts
    // as a different value and needs --update.
    QTest::newRow("a name twice: the second is in conflict")
        << Files{{"t.env", "A_KEY=one\nA_KEY=two\n"}} << Runs{} << args({"import-env", "t.env"}) << false << 1
        << lines({"A_KEY: добавлено", "A_KEY: другое значение (не заменено, нужен --update)",
                  "Готово: 1 записано, 2 всего"})
        << QByteArray() << lines({"A_KEY\tзначение\tВельта Delmar\tСервисы"});
    // Nothing is written to the Keychain, yet the group changes from G to the default:
    // descriptions are saved for unchanged keys too.
    QTest::newRow("re-import: unchanged, the group back to the default")
        << good << Runs{args({"import-env", "a.env", "--group", "G"})} << args({"import-env", "a.env"})
        << false << 0
        << lines({"A_KEY: без изменений", "B_KEY: без изменений", "Готово: 0 записано, 2 всего"})
        << QByteArray() << goodList;
    // The listing shows no values, so the replacement is seen only in the word обновлено.
    QTest::newRow("other values replaced once the owner confirms")
        << Files{{"a.env", "A_KEY=one\n"}, {"b.env", "A_KEY=uno\n"}} << Runs{args({"import-env", "a.env"})}
        << args({"import-env", "b.env", "--update"}) << true << 0
        << lines({"A_KEY: обновлено", "Готово: 1 записано, 1 всего"}) << QByteArray()
        << lines({"A_KEY\tзначение\tВельта Delmar\tСервисы"});
    // No key exists yet, so nothing would be replaced, and the refusal still ends the run:
    // --update itself calls for the confirmation.
    QTest::newRow("--update refused: nothing written")
        << good << Runs{} << args({"import-env", "a.env", "--update"}) << false << 3 << QByteArray()
        << notConfirmed << QByteArray();
    // The owner would refuse here, which gives code 3; getting 2 shows that the file is read
    // first.
    QTest::newRow("an unreadable file ends the run before the owner is asked")
        << Files{{"n.env", "\xff\xfe"}} << Runs{} << args({"import-env", "n.env", "--update"}) << false << 2
        << QByteArray() << QByteArray("Файл не читается: n.env\n") << QByteArray();
    QTest::newRow("missing file") << Files{} << Runs{} << args({"import-env", "missing.env"}) << false << 2
                                  << QByteArray() << QByteArray("Файл не читается: missing.env\n")
                                  << QByteArray();
    // The message names the expanded path under the HOME set by environment(). verbs() puts the
    // real folder in place of %WORK%.
    QTest::newRow("tilde expanded in the message")
        << Files{} << Runs{} << args({"import-env", "~/nope.env"}) << false << 2 << QByteArray()
        << QByteArray("Файл не читается: %WORK%/home/nope.env\n") << QByteArray();
    // The byte 0xFF never occurs in UTF-8. It spoils the whole file with code 2 rather than being
    // reported as one skipped line.
    QTest::newRow("not UTF-8") << Files{{"n.env", "A=\xff\n"}} << Runs{} << args({"import-env", "n.env"})
                               << false << 2 << QByteArray() << QByteArray("Файл не читается: n.env\n")
                               << QByteArray();
    // Opening a FIFO for reading normally blocks until a writer comes, and here none does; the run
    // has to end with a message instead of hanging.
    QTest::newRow("import-env of a FIFO")
        << Files{{"pipe", kFifo}} << Runs{} << args({"import-env", "pipe"}) << false << 2 << QByteArray()
        << QByteArray("Файл не читается: pipe\n") << QByteArray();
    // This device never reaches an end of file, so a plain read to the end would not return.
    QTest::newRow("import-env of /dev/zero")
        << Files{} << Runs{} << args({"import-env", "/dev/zero"}) << false << 2 << QByteArray()
        << QByteArray("Файл не читается: /dev/zero\n") << QByteArray();
    QTest::newRow("import-env of a sparse file of 1 GiB")
        << Files{{"big.env", kSparse}} << Runs{} << args({"import-env", "big.env"}) << false << 2
        << QByteArray() << QByteArray("Файл больше 4 МБ — это не .env: big.env\n") << QByteArray();
    // The first line takes 10 bytes, so 10 + 4,194,304 - 9 = 4,194,305, one more than 4 MiB.
    QTest::newRow("import-env of a file one byte over 4 MiB")
        << Files{{"big.env", "A_KEY=one\n" + QByteArray(4 * 1024 * 1024 - 9, '#')}} << Runs{}
        << args({"import-env", "big.env"}) << false << 2 << QByteArray()
        << QByteArray("Файл больше 4 МБ — это не .env: big.env\n") << QByteArray();
    // Here 10 + 4,194,304 - 10 is exactly 4 MiB, the largest size accepted. The filler is one long
    // comment line, so it adds neither a key nor a skipped line.
    QTest::newRow("import-env of a file of 4 MiB")
        << Files{{"big.env", "A_KEY=one\n" + QByteArray(4 * 1024 * 1024 - 10, '#')}} << Runs{}
        << args({"import-env", "big.env"}) << false << 0
        << lines({"A_KEY: добавлено", "Готово: 1 записано, 1 всего"}) << QByteArray()
        << lines({"A_KEY\tзначение\tВельта Delmar\tСервисы"});
    // On Linux a folder can be opened for reading and fails only when it is read, so a successful
    // open does not prove that there is a file.
    QTest::newRow("import-env of a folder")
        << Files{{"dir", kFolder}} << Runs{} << args({"import-env", "dir"}) << false << 2 << QByteArray()
        << QByteArray("Файл не читается: dir\n") << QByteArray();

    // import-file
    const QByteArray fileAdded = lines({"KEY_FILE: добавлено", "Готово: 1 записано, 1 всего"});
    QTest::newRow("import-file without --name")
        << Files{{"k.p8", "x"}} << Runs{} << args({"import-file", "k.p8"}) << false << 2 << QByteArray()
        << fileUsage << QByteArray();
    QTest::newRow("import-file with --name last")
        << Files{{"k.p8", "x"}} << Runs{} << args({"import-file", "k.p8", "--name"}) << false << 2
        << QByteArray() << fileUsage << QByteArray();
    QTest::newRow("import-file with a name holding a space")
        << Files{{"k.p8", "x"}} << Runs{} << args({"import-file", "k.p8", "--name", "A B"}) << false << 2
        << QByteArray() << fileUsage << QByteArray();
    QTest::newRow("import-file with two paths")
        << Files{{"k.p8", "x"}} << Runs{} << args({"import-file", "k.p8", "k.p8", "--name", "K"}) << false
        << 2 << QByteArray() << fileUsage << QByteArray();
    // --group swallows --name, which leaves K as a second path and the key without a name.
    QTest::newRow("--group before --name: the name is the group's value")
        << Files{{"k.p8", "x"}} << Runs{} << args({"import-file", "k.p8", "--group", "--name", "K"}) << false
        << 2 << QByteArray() << fileUsage << QByteArray();
    // Exactly 64 KiB is still accepted, and zero bytes count as content. KEY_FILE is not in the
    // document, so the section comes from the file's name, AuthKey_X.p8.
    QTest::newRow("import-file of 65,536 bytes")
        << Files{{"AuthKey_X.p8", QByteArray(65'536, '\0')}} << Runs{}
        << args({"import-file", "AuthKey_X.p8", "--name", "KEY_FILE"}) << false << 0 << fileAdded
        << QByteArray() << lines({"KEY_FILE\tфайл\tВельта Delmar\tКлюч APNs"});
    QTest::newRow("import-file of 65,537 bytes")
        << Files{{"big", QByteArray(65'537, 'x')}} << Runs{}
        << args({"import-file", "big", "--name", "KEY_FILE"}) << false << 2 << QByteArray()
        << QByteArray("Файл больше 64 КБ — в Связку ключей не положить\n") << QByteArray();
    // A file without a single byte gets the same answer as one that cannot be read.
    QTest::newRow("import-file of an empty file")
        << Files{{"empty", ""}} << Runs{} << args({"import-file", "empty", "--name", "KEY_FILE"}) << false
        << 2 << QByteArray() << QByteArray("Файл не читается: empty\n") << QByteArray();
    QTest::newRow("import-file of /dev/zero")
        << Files{} << Runs{} << args({"import-file", "/dev/zero", "--name", "KEY_FILE"}) << false << 2
        << QByteArray() << QByteArray("Файл не читается: /dev/zero\n") << QByteArray();
    QTest::newRow("import-file of a FIFO")
        << Files{{"pipe", kFifo}} << Runs{} << args({"import-file", "pipe", "--name", "KEY_FILE"}) << false
        << 2 << QByteArray() << QByteArray("Файл не читается: pipe\n") << QByteArray();
    QTest::newRow("import-file of a missing file")
        << Files{} << Runs{} << args({"import-file", "gone", "--name", "KEY_FILE"}) << false << 2
        << QByteArray() << QByteArray("Файл не читается: gone\n") << QByteArray();
    // Both A_KEY and AuthKey_X.p8 occur in the document, under different headings. The listing
    // shows Сервисы, so the key's name wins over the file's.
    QTest::newRow("import-file: the name's own section first")
        << Files{{"AuthKey_X.p8", "k"}} << Runs{} << args({"import-file", "AuthKey_X.p8", "--name", "A_KEY"})
        << false << 0 << lines({"A_KEY: добавлено", "Готово: 1 записано, 1 всего"}) << QByteArray()
        << lines({"A_KEY\tфайл\tВельта Delmar\tСервисы"});
    QTest::newRow("import-file with --update refused")
        << Files{{"k.p8", "x"}} << Runs{} << args({"import-file", "k.p8", "--name", "KEY_FILE", "--update"})
        << false << 3 << QByteArray() << notConfirmed << QByteArray();
    // Equal bytes need no --update, and the new group is saved although nothing is written.
    // Neither KEY_FILE nor k.p8 is in the document, hence the dash.
    QTest::newRow("import-file: same bytes again, other group")
        << Files{{"k.p8", "x"}} << Runs{args({"import-file", "k.p8", "--name", "KEY_FILE"})}
        << args({"import-file", "k.p8", "--name", "KEY_FILE", "--group", "Mine"}) << false << 0
        << lines({"KEY_FILE: без изменений", "Готово: 0 записано, 1 всего"}) << QByteArray()
        << lines({"KEY_FILE\tфайл\tMine\t—"});

    // env-list
    QTest::newRow("env-list without an index") << Files{} << Runs{} << args({"env-list", "ignored"}) << false
                                               << 0 << QByteArray() << QByteArray() << QByteArray();
}

// Creates the row's files, does its earlier runs, then the run under test, and finally asks a
// separate env-list process what is stored. That last step reads the saved index, so it also shows
// that a refused run left nothing behind.
void TestEnvCLI::verbs() {
    QFETCH(Files, files);
    QFETCH(Runs, before);
    QFETCH(QStringList, arguments);
    QFETCH(bool, ownerSays);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, listing);

    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(makeFile(work() + QLatin1Char('/') + it.key(), it.value()));
    // Earlier runs have the owner's consent and must succeed; otherwise the row would be checking
    // a different starting state.
    for (const QStringList& earlier : before)
        QCOMPARE(runArkel(earlier, environment(true), work()).code, 0);

    const Ran ran = runArkel(arguments, environment(ownerSays), work());
    QCOMPARE(ran.err, expand(err));
    QCOMPARE(ran.out, expand(out));
    QCOMPARE(ran.code, code);

    const Ran listed = runArkel({QStringLiteral("env-list")}, environment(false), work());
    QCOMPARE(listed.out, listing);
    QCOMPARE(listed.code, 0);
}

// %WORK% also stands in the arguments here, because the folder is known only once the test has
// found out whether it runs as root.
void TestEnvCLI::unreadableToTheAccount_data() {
    QTest::addColumn<QString>("unreadable");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("import-env of a file without read permission")
        << QStringLiteral("a.env") << args({"import-env", "%WORK%/a.env"}) << 2
        << QByteArray("Файл не читается: %WORK%/a.env\n");
    QTest::newRow("import-file of a file without read permission")
        << QStringLiteral("a.env") << args({"import-file", "%WORK%/a.env", "--name", "K"}) << 2
        << QByteArray("Файл не читается: %WORK%/a.env\n");
    // An unreadable index gives code 1, while an unreadable file named on the command line gives
    // 2.
    QTest::newRow("env-list of an index without read permission")
        << QStringLiteral("data/env.json") << args({"env-list"}) << 1
        << QByteArray("Описания ключей не читаются: %WORK%/data/env.json: open: Permission denied\n");
    // Saving over an index nobody could read would lose it; nothing is stored either.
    QTest::newRow("an index without read permission is not replaced")
        << QStringLiteral("data/env.json") << args({"import-env", "%WORK%/b.env"}) << 1
        << QByteArray("Не удалось сохранить описания\n");
}

// Prepares the files, takes all permissions from one of them, runs the program and then checks
// that the index still holds its original bytes, whichever file was closed.
void TestEnvCLI::unreadableToTheAccount() {
    QFETCH(QString, unreadable);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QByteArray, err);

    // Root reads every file: the case runs as the unprivileged account, in folders it owns.
    const bool asNobody = runningAsRoot();
    // QTemporaryDir makes its folder accessible to its owner alone, so another account could not
    // reach work() inside m_dir. This one is handed over below when the test runs as root, and is
    // otherwise unused.
    QTemporaryDir shared(QStringLiteral("/tmp/arkel-cli-XXXXXX"));
    QVERIFY(shared.isValid());
    const QString folder = asNobody ? shared.path() : work();
    // expand() would insert work(), which is the wrong folder when the test runs as root.
    const auto expandIn = [&](QByteArray text) { return text.replace("%WORK%", QFile::encodeName(folder)); };
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/data")));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/home")));
    QVERIFY(writeFile(folder + QStringLiteral("/a.env"), "A_KEY=one\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/b.env"), "B_KEY=two\n"));
    QVERIFY(writeFile(folder + QStringLiteral("/data/env.json"), "[]"));
    // Mode 0 shuts out the file's owner as well, so giving the file to the unprivileged account
    // afterwards does not make it readable.
    QVERIFY(QFile::setPermissions(folder + QLatin1Char('/') + unreadable, {}));
    if (asNobody)
        for (const QString& path :
             {QString(), QStringLiteral("/data"), QStringLiteral("/home"), QStringLiteral("/a.env"),
              QStringLiteral("/b.env"), QStringLiteral("/data/env.json")})
            QCOMPARE(::chown(QFile::encodeName(folder + path).constData(), 65534, 65534), 0);

    QProcessEnvironment env =
        arkelEnvironment(folder + QStringLiteral("/data"), m_service, folder + QStringLiteral("/doc.md"));
    env.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    QStringList expanded;
    for (const QString& a : std::as_const(arguments))
        expanded.append(QString::fromUtf8(expandIn(a.toUtf8())));
    const Ran ran = runArkel(expanded, env, folder, asNobody);
    QCOMPARE(ran.err, expandIn(err));
    QCOMPARE(ran.out, QByteArray());
    QCOMPARE(ran.code, code);
    // Permissions come back before the index is opened below, as a test not run as root could not
    // read it either; cleanup() needs it readable too.
    QVERIFY(
        QFile::setPermissions(folder + QLatin1Char('/') + unreadable, QFile::ReadOwner | QFile::WriteOwner));
    QFile index(folder + QStringLiteral("/data/env.json"));
    QVERIFY(index.open(QIODevice::ReadOnly));
    QCOMPARE(index.readAll(), QByteArray("[]"));
}

// Guards against a lost update. If both runs loaded the empty index and each saved its own 40
// keys, the later save would drop the other's, leaving 40 entries instead of 80.
void TestEnvCLI::concurrentImportsBothLand() {
    // Each import holds many keys, so the two runs overlap between loading and saving the index.
    QByteArray first;
    QByteArray second;
    for (int i = 0; i < 40; ++i) {
        first += "FIRST_" + QByteArray::number(i) + "=v" + QByteArray::number(i) + "\n";
        second += "SECOND_" + QByteArray::number(i) + "=w" + QByteArray::number(i) + "\n";
    }
    QVERIFY(writeFile(work() + QStringLiteral("/first.env"), first));
    QVERIFY(writeFile(work() + QStringLiteral("/second.env"), second));

    QProcess a;
    QProcess b;
    // Both children are started before either is waited for; waiting in between would run them one
    // after the other.
    startArkel(a, {QStringLiteral("import-env"), QStringLiteral("first.env")}, environment(false), work());
    startArkel(b, {QStringLiteral("import-env"), QStringLiteral("second.env")}, environment(false), work());
    const Ran ranA = finish(a);
    const Ran ranB = finish(b);
    QCOMPARE(ranA.code, 0);
    QCOMPARE(ranB.code, 0);

    qputenv("ARKEL_DATA_DIR", QFile::encodeName(data()));
    const QList<EnvEntry> entries = EnvStore::load();
    QCOMPARE(entries.size(), 80);
    for (const EnvEntry& entry : entries) {
        // The expected value is rebuilt from the name: FIRST_7 gives "v" and the part after the
        // first underscore, so "v7", and SECOND_7 gives "w7".
        const QByteArray expected = (entry.name.startsWith(QLatin1String("FIRST_")) ? "v" : "w") +
                                    entry.name.section(QLatin1Char('_'), 1).toUtf8();
        // The index shows only that a key is listed, so the stored value is read from the Keychain
        // as well.
        QCOMPARE(Keychain::getData(EnvStore::account(entry.name)), std::optional<QByteArray>(expected));
    }
}

// Imports two keys, cuts their index off in the middle, and expects the next import to rebuild the
// list from the names in the Keychain.
void TestEnvCLI::damagedIndexKeepsTheKeychainKeys() {
    QVERIFY(writeFile(work() + QStringLiteral("/a.env"), "A_KEY=one\nB_KEY=two\n"));
    QVERIFY(writeFile(work() + QStringLiteral("/c.env"), "C_KEY=three\n"));
    QCOMPARE(runArkel(args({"import-env", "a.env", "--group", "G"}), environment(false), work()).code, 0);
    const QString index = data() + QStringLiteral("/env.json");
    // Only the index is overwritten; the items A_KEY and B_KEY stay in the Keychain.
    QVERIFY(writeFile(index, "[{\"name\": \"A_KEY\""));

    // Listing says why there is nothing to list.
    const Ran listed = runArkel(args({"env-list"}), environment(false), work());
    QCOMPARE(listed.err,
             "Описания ключей не читаются: " + QFile::encodeName(index) + ": not a list of keys\n");
    QCOMPARE(listed.out, QByteArray());
    QCOMPARE(listed.code, 1);

    // An import keeps the file aside, says where, and keeps listing the keys the Keychain holds.
    const Ran ran = runArkel(args({"import-env", "c.env"}), environment(false), work());
    QCOMPARE(ran.out, lines({"C_KEY: добавлено", "Готово: 1 записано, 1 всего"}));
    QCOMPARE(ran.code, 0);
    // The copy's name holds a number unknown beforehand, so it is matched and captured to open the
    // file. Paths are escaped because a dot would match any character, and the two-argument arg()
    // fills both places in one pass, leaving percent signs within a path alone. The closing 2
    // counts A_KEY and B_KEY.
    const QRegularExpression said(
        QStringLiteral("^Описания ключей %1 повреждены, копия: (%2/env-broken-[0-9]+\\.json)\\. Ключи из "
                       "Связки ключей остаются в списке, без описаний: 2\n$")
            .arg(QRegularExpression::escape(index), QRegularExpression::escape(data())));
    const QRegularExpressionMatch match = said.match(QString::fromUtf8(ran.err));
    QVERIFY2(match.hasMatch(), ran.err.constData());
    QCOMPARE(readFile(match.captured(1)), QByteArray("[{\"name\": \"A_KEY\""));

    const Ran after = runArkel(args({"env-list"}), environment(false), work());
    // The recovered keys have lost the group G and their section, even A_KEY, which the document
    // mentions. C_KEY was imported normally and has the default group.
    QCOMPARE(after.out,
             lines({"A_KEY\tзначение\t\t—", "B_KEY\tзначение\t\t—", "C_KEY\tзначение\tВельта Delmar\t—"}));
    QCOMPARE(after.code, 0);
}

// A locked keychain hides its keys: a damaged index met then stays as it is and the import says the
// keychain is locked; once it is unlocked the keys it holds are listed again.
void TestEnvCLI::damagedIndexWaitsForAnUnlockedKeychain() {
    // The first call starts this test again as a child beside a keyring of its own and returns;
    // the steps below run in that child.
    if (!isChildRun()) return LockedKeyring::runBesideOwnKeyring();
    // Puts the item into the Keychain without an import, so no good index ever existed for it. It
    // has to be stored before the keyring is restarted locked.
    QVERIFY(storeElsewhere(m_service, EnvStore::account(QStringLiteral("A_KEY")), "one"));
    QVERIFY(QDir().mkpath(data()));
    const QString index = data() + QStringLiteral("/env.json");
    QVERIFY(writeFile(index, "[{\"name\": \"A_KEY\""));
    QVERIFY(writeFile(work() + QStringLiteral("/c.env"), "C_KEY=three\n"));
    QVERIFY(LockedKeyring::restartLocked());

    const Ran locked = runArkel(args({"import-env", "c.env"}), environment(false), work());
    // After the keyring's own line in the log.
    QVERIFY2(locked.err.endsWith("\nСвязка ключей заблокирована: разблокируйте её и повторите\n"),
             locked.err.constData());
    QCOMPARE(locked.code, 1);
    // The damaged bytes are still in place and no copy was set aside. Rebuilding now would have
    // produced a list without A_KEY, since a locked keychain does not show it.
    QCOMPARE(readFile(index), QByteArray("[{\"name\": \"A_KEY\""));
    QCOMPARE(QDir(data()).entryList({QStringLiteral("env-broken-*")}, QDir::Files), QStringList());

    QVERIFY(LockedKeyring::unlock());
    // The same command as before, now unlocked: it rebuilds the list, so A_KEY returns without a
    // description and C_KEY is added.
    const Ran ran = runArkel(args({"import-env", "c.env"}), environment(false), work());
    QCOMPARE(ran.code, 0);
    const Ran listed = runArkel(args({"env-list"}), environment(false), work());
    QCOMPARE(listed.out, lines({"A_KEY\tзначение\t\t—", "C_KEY\tзначение\tВельта Delmar\t—"}));
    QCOMPARE(listed.code, 0);
}

// Lets the Keychain writes succeed and the index write fail, then checks that the message names
// exactly the keys left without a description.
void TestEnvCLI::failedSaveNamesTheWrittenKeys() {
    QVERIFY(writeFile(work() + QStringLiteral("/b.env"), "B_KEY=two\n"));
    QVERIFY(writeFile(work() + QStringLiteral("/a.env"), "A_KEY=one\nB_KEY=two\nC_KEY=three\n"));
    // B_KEY is stored beforehand with the same value, so the failing run finds it unchanged and
    // must not name it among the written keys.
    QCOMPARE(runArkel(args({"import-env", "b.env"}), environment(false), work()).code, 0);
    const QByteArray before = readFile(data() + QStringLiteral("/env.json"));

    // No file may grow past 64 bytes, so the index cannot be written; the Keychain is no file.
    QProcess process;
    process.setProcessEnvironment(environment(false));
    process.setWorkingDirectory(work());
    process.setStandardInputFile(QProcess::nullDevice());
    // A write past the limit raises SIGXFSZ, which by default kills the process. The shell ignores
    // it, and an ignored signal stays ignored across exec, so the write returns an error that the
    // program can report. The argument after the script becomes $0, which passes the program's
    // path without quoting it into the script.
    process.start(QStringLiteral("/bin/sh"),
                  {QStringLiteral("-c"),
                   QStringLiteral("trap '' XFSZ; exec prlimit --fsize=64 \"$0\" import-env a.env"),
                   QStringLiteral(ARKEL_EXE)});
    const Ran ran = finish(process);
    QCOMPARE(ran.err, QByteArray("Не удалось сохранить описания; в Связку ключей записаны: A_KEY, C_KEY\n"));
    QCOMPARE(ran.out, QByteArray());
    QCOMPARE(ran.code, 1);
    // The failed save leaves the earlier index byte for byte, still listing B_KEY.
    QCOMPARE(readFile(data() + QStringLiteral("/env.json")), before);
    QCOMPARE(Keychain::getData(EnvStore::account(QStringLiteral("A_KEY"))), std::optional<QByteArray>("one"));
    // A_KEY and C_KEY are in the Keychain but not in the index, so cleanup() would not find them;
    // B_KEY is listed and left to it.
    for (const QString& name : {QStringLiteral("A_KEY"), QStringLiteral("C_KEY")})
        QVERIFY(Keychain::setData({}, EnvStore::account(name)));
}

// Runs without a GUI application, so no display is needed. The .moc file is included below because
// the Q_OBJECT class is defined in this source file rather than in a header.
QTEST_GUILESS_MAIN(TestEnvCLI)
#include "TestEnvCLI.moc"
