/*
 * Checks where the hub keeps its files, how its settings are read and written, and what others can
 * see while a save is under way. HOME and the hub's folders are shared by the whole process, so
 * init() points them at an emptied home before each test and data row, and cleanup() puts HOME
 * back. The default folders can be seen just once per process, so that test runs in a child in
 * which nothing has been set. The last two tests take the reader's side: a second thread reading
 * during saves, and a listener woken by the notice.
 */
#include "kit/hub/Velta.h"
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaSupervisor.h"
#include "platform/Notices.h"
#include "platform/Paths.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/Umask.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. On failure
// 0xffff comes back, which is above 07777 and so equals no mode a test could expect.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xffff;
}

// Runs the event loop until `done` holds; a bound only for a fault.
bool settle(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30'000);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    // Asks once more instead of keeping a result, so the condition must bear being called
    // repeatedly.
    return done();
}

} // namespace

Q_DECLARE_METATYPE(LMVeltaSettings)

class TestVeltaHub : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Kept as raw bytes, so restoring it does not pass through a text decoding.
    QByteArray m_home;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_home = qgetenv("HOME");
    }

    void init() {
        // That case's child starts from nothing.
        if (isChildRun() && QTest::currentTestFunction() == QByteArrayView("defaultFolders")) return;
        // Each case in a home of its own, with the hub where the suite puts it.
        const QString home = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        // All rows of a data-driven test share the function's name and so the folder. Without the
        // removal, a row would find the settings file of the row before it.
        QVERIFY(QDir(home).removeRecursively());
        QVERIFY(QDir().mkpath(home));
        qputenv("HOME", QFile::encodeName(home));
        // Set explicitly because the defaults stay as first read: changing HOME alone would leave
        // the hub in an earlier test's home.
        LMHub::setRoot(home + "/Library/Application Support/Lumora/hub");
        LMHub::setProjects(home + "/Projects");
    }

    // Runs after a failed test as well. The hub's folders are left as they are, since the next
    // init() sets them again.
    void cleanup() { qputenv("HOME", m_home); }

    // The defaults come from the home folder at their first read, and stay.
    void defaultFolders() {
        // The parent just starts the child with HOME set to "first" and returns; the checks below
        // run in the child.
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", m_dir.filePath("first"));
            runInChild(env);
            return;
        }
        const QString first = qEnvironmentVariable("HOME");
        QCOMPARE(LMHub::home(), first);
        QCOMPARE(LMHub::root(), first + "/Library/Application Support/Lumora/hub");
        QCOMPARE(LMHub::projects(), first + "/Projects");
        // home() looks at the environment on each call and follows the change, while root() and
        // projects() keep the folder of their first read.
        qputenv("HOME", QFile::encodeName(first + "-second"));
        QCOMPARE(LMHub::home(), first + "-second");
        QCOMPARE(LMHub::root(), first + "/Library/Application Support/Lumora/hub");
        QCOMPARE(LMHub::projects(), first + "/Projects");
        // An empty HOME counts as none, and the account's home folder takes its place.
        qputenv("HOME", "");
        QCOMPARE(LMHub::home(), Paths::accountHome());
        // Every file follows a root set later at once.
        LMHub::setRoot("/elsewhere/hub");
        QCOMPARE(LMHub::settingsFile(), QStringLiteral("/elsewhere/hub/settings.json"));
        QCOMPARE(LMHub::statusFile(), QStringLiteral("/elsewhere/hub/status.json"));
        QCOMPARE(LMHub::sourcesFile(), QStringLiteral("/elsewhere/hub/sources.json"));
        QCOMPARE(LMHub::recordsFile(), QStringLiteral("/elsewhere/hub/records.jsonl"));
    }

    void settingsRead_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<LMVeltaSettings>("expected");
        QTest::newRow("only oneIcon, false")
            << QByteArray(R"({"oneIcon": false})") << LMVeltaSettings{.oneIcon = false};
        // A value of the wrong type costs just its own key, which keeps its default; autoUpdate
        // beside it is still read.
        QTest::newRow("disabled a text, role null, autoUpdate false")
            << QByteArray(R"({"disabled": "wardel", "role": null, "autoUpdate": false})")
            << LMVeltaSettings{.autoUpdate = false};
        QTest::newRow("every key, and one unknown")
            << QByteArray(R"({"disabled": ["zev", "kordan"], "oneIcon": false, "autoUpdate": false,)"
                          R"( "role": "second", "extra": 1})")
            << LMVeltaSettings{{"zev", "kordan"}, false, false, "second"};
        // One wrong element discards the whole list, so "zev" is not kept either, while role is
        // read as usual.
        QTest::newRow("disabled holding a number")
            << QByteArray(R"({"disabled": ["zev", 1], "role": "second"})")
            << LMVeltaSettings{.role = "second"};
        // 0 is not taken for false; both keys keep their defaults.
        QTest::newRow("booleans as numbers")
            << QByteArray(R"({"oneIcon": 0, "autoUpdate": 0})") << LMVeltaSettings{};
        QTest::newRow("an array") << QByteArray(R"([{"oneIcon": false}])") << LMVeltaSettings{};
        QTest::newRow("not JSON") << QByteArray("oneIcon: false") << LMVeltaSettings{};
        QTest::newRow("empty") << QByteArray() << LMVeltaSettings{};
    }
    void settingsRead() {
        QFETCH(QByteArray, json);
        QFETCH(LMVeltaSettings, expected);
        // No file exists yet, and that reads as the defaults. It also proves that the row starts
        // from an empty home.
        QCOMPARE(LMHub::settings(), LMVeltaSettings{});
        QVERIFY(writeFile(LMHub::settingsFile(), json));
        QCOMPARE(LMHub::settings(), expected);
    }

    // A hub that does not exist yet: its folders come 0700, its files 0600 whatever the umask, keys
    // sorted, paths with plain slashes.
    void writingRule_data() {
        QTest::addColumn<int>("umask");
        QTest::newRow("open umask") << 0;
        QTest::newRow("strict umask") << 077;
    }
    void writingRule() {
        QFETCH(int, umask);
        if (!runUnprivileged()) return;
        const UmaskScope mask(static_cast<mode_t>(umask));
        const QString home = LMMenuBar::home();
        QVERIFY(QDir().mkpath(home + "/Library"));
        // Set with chmod because under umask 077 the new folder would come out as 0700. The test
        // needs a wider mode here to show that saving leaves an existing folder alone.
        QVERIFY(::chmod(QFile::encodeName(home + "/Library").constData(), 0755) == 0);

        // The values are disabled, oneIcon, autoUpdate and role, in this order; the file lists
        // them by name. The slashes are there to show that they are not written as "\/".
        LMHub::save(LMVeltaSettings{{"a/b"}, false, true, "main/x"});
        // Compared byte by byte, with the blank before each colon and no line end after the last
        // brace.
        QCOMPARE(readFile(LMHub::settingsFile()),
                 QByteArray("{\n  \"autoUpdate\" : true,\n  \"disabled\" : [\n    \"a/b\"\n  ],\n"
                            "  \"oneIcon\" : false,\n  \"role\" : \"main/x\"\n}"));
        QCOMPARE(modeOf(LMHub::settingsFile()), 0600u);
        // Saving the settings writes the list of hidden icons too, under the same rule for modes.
        QCOMPARE(modeOf(LMMenuBar::hiddenFile(LMHub::root())), 0600u);
        QCOMPARE(modeOf(home + "/Library"), 0755u);
        QCOMPARE(modeOf(home + "/Library/Application Support"), 0700u);
        QCOMPARE(modeOf(home + "/Library/Application Support/Lumora"), 0700u);
        QCOMPARE(modeOf(LMHub::root()), 0700u);
        // No temporary file is left beside them.
        QCOMPARE(QDir(LMHub::root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"icons-hidden.json", "settings.json"}));
        QCOMPARE(LMHub::settings(), (LMVeltaSettings{{"a/b"}, false, true, "main/x"}));
    }

    void saveReportsWhatFailed() {
        if (!runUnprivileged()) return;
        const QString blocked = LMMenuBar::home() + "/blocked";
        QVERIFY(writeFile(blocked, "a file, not a folder"));
        // A returned value means failure. Here a folder would have to be created beneath a plain
        // file; in the next line that file itself stands where the folder should be.
        QVERIFY(LMHub::save(QByteArray("x"), blocked + "/hub/file").has_value());
        QVERIFY(LMHub::saveJSON(QJsonArray{}, blocked + "/file").has_value());
        // The hub folder does not exist at this point, so a successful save has to create it
        // first.
        QVERIFY(!LMHub::saveJSON(QJsonArray{"a/b"}, LMHub::root() + "/x.json").has_value());
        QCOMPARE(readFile(LMHub::root() + "/x.json"), QByteArray("[\n  \"a/b\"\n]"));
    }

    // A reader in another thread sees the old file or the new one, never a part.
    void readerNeverSeesAPart() {
        const LMVeltaSettings small{.role = "small"};
        LMVeltaSettings large;
        // Twenty thousand names make a file of several hundred kilobytes, long enough for a write
        // in place to be caught halfway.
        for (int i = 0; i < 20'000; ++i)
            large.disabled.append(QStringLiteral("module-%1").arg(i));
        // The file must exist before the reader starts; otherwise its first reads would match
        // neither version and count as torn.
        LMHub::save(small);
        std::atomic<bool> stop = false;
        std::atomic<int> reads = 0;
        std::atomic<int> torn = 0;
        std::thread reader([&] {
            while (!stop) {
                const QByteArray bytes = readFile(LMHub::settingsFile());
                const LMVeltaSettings read =
                    LMVeltaSettings::fromJson(QJsonDocument::fromJson(bytes).object());
                // Both versions differ from the defaults. Bytes cut short do not parse, give an
                // empty object and so are counted.
                if (read != small && read != large) ++torn;
                ++reads;
            }
        });
        // At least 200 saves, and more until the reader has got through 200 reads. A thread that
        // starts late therefore cannot make the test pass without having looked.
        for (int i = 0; i < 200 || reads < 200; ++i)
            LMHub::save(i % 2 == 0 ? large : small);
        // Stop first, then join, and compare after that. No QVERIFY may stand between start and
        // join: its early return would destroy a running std::thread, which ends the process.
        stop = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
    }

    // An app that reacts to the notice already reads the new list of hidden icons.
    void hiddenListBeforeTheNotice() {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        QVERIFY(QDir().mkpath(LMMenuBar::home() + "/Applications/Delmar OS.app"));
        QVERIFY(LMOneIcon::hostInstalled());
        // With oneIcon off the list is empty, so a listener that still read the old list would be
        // recognised by that.
        LMHub::save(LMVeltaSettings{.oneIcon = false});
        QCOMPARE(LMMenuBar::hidden(LMHub::root()), QStringList());

        QList<QStringList> seen;
        // The callback reads the list at the moment the notice arrives, which is what another app
        // would find. The watch is held until the end of the test so that it can still be called.
        const std::unique_ptr<Notices::Watch> watch = Notices::observe(
            LMHub::noticeName, QString(), [&] { seen.append(LMMenuBar::hidden(LMHub::root())); });
        QVERIFY(watch);
        LMHub::save(LMVeltaSettings{.oneIcon = true});
        QVERIFY(settle([&] { return !seen.isEmpty(); }));
        const QStringList expected =
            LMOneIcon::hiddenBundles(LMVeltaSettings{}, std::nullopt, std::nullopt, true);
        // If the expected list were empty, the old one would match it and the order would go
        // unproved.
        QVERIFY(!expected.isEmpty());
        // The first reading counts; a later one could be right even if the notice had gone out too
        // early.
        QCOMPARE(seen.first(), expected);
    }
};

QTEST_GUILESS_MAIN(TestVeltaHub)
#include "TestVeltaHub.moc"
