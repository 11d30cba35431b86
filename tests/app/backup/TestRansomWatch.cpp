/*
 * Tests the watch that raises an alarm when many different files change within two minutes, first
 * with lists of made-up paths and then with real changes in temporary folders. Paths reach the
 * watch through record or from its FileWatch stream; skipped folders are left out, and at the
 * threshold the alarm becomes a line in the engine's alerts and a Telegram message. The tests
 * share one engine, one fake clock and one Telegram fake, so each case starts by moving the clock
 * past the window and the cool-down of the one before. Tests with real files must wait until the
 * stream is ready before they change anything.
 */
#include "app/backup/RansomWatch.h"

#include "app/backup/Engine.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Tells the watch's own alerts from the others: a new alarm replaces alerts that start with this
// mark and leaves the rest.
const QString kMark = QStringLiteral("🦠");

// `count` distinct files in `folder`, numbered from `from`.
QStringList files(const QString& folder, int count, int from = 0) {
    QStringList paths;
    // files("/p/src", 399) makes f0 to f398, and files("/p/src", 1, 399) makes only f399, the one
    // path that brings them to 400.
    for (int i = from; i < from + count; ++i)
        paths.append(QStringLiteral("%1/f%2.txt").arg(folder).arg(i));
    return paths;
}

// Reads all settings, changes one field and writes them back, so the sources and the Telegram chat
// stay as they are.
void setAlerts(const QStringList& alerts) {
    Settings s = Engine::shared().settings();
    s.alerts = alerts;
    Engine::shared().setSettings(s);
}

QStringList alarms() {
    QStringList found;
    for (const QString& alert : Engine::shared().settings().alerts)
        if (alert.startsWith(kMark)) found.append(alert);
    return found;
}

// The line an alarm over `count` files in `folders` shows, in the interface's language.
QString alarmLine(int count, const QString& folders) {
    // The places are numbered differently: in Russian %1 is the minutes and %2 the count, while
    // the English text has the minutes written out and %1 is the count.
    const QString text =
        isRussian() ? QStringLiteral("За %1 минуты изменено %2 файлов. Старые копии не удаляются, пока вы "
                                     "не проверите.")
                          .arg(2)
                          .arg(count)
                    : QStringLiteral("%1 files changed in 2 minutes. Old backups are kept until you check.")
                          .arg(count);
    return QStringLiteral("🦠 ") + text + QLatin1Char(' ') + folders;
}

// What Telegram gets for an alarm line.
QString message(const QString& line) {
    // The program's name in the message depends on the language too, so both parts must be built
    // under the same one.
    const QString name = isRussian() ? QStringLiteral("Аркел") : QStringLiteral("Holdwell");
    return QStringLiteral("⚠️ ") + name + QStringLiteral(" — ") + line;
}

// A failed check leaves only this helper: the test is marked as failed, but its caller goes on.
// The default mode empties an existing file, and empty data just creates one.
void write(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QFile file(path);
    QVERIFY2(file.open(mode), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

// 400 files with some data in `root`, as a mass change finds them.
QStringList filled(const QString& root) {
    // Callers make these files before they start the watch, so that writing the first data cannot
    // count as a change.
    const QStringList paths = files(root, RansomWatch::threshold);
    for (const QString& path : paths)
        write(path, "data");
    return paths;
}

void encrypt(const QStringList& paths) {
    // Appending takes a file from "data" to "dataencrypted" in one write, with no moment at which
    // it is empty.
    for (const QString& path : paths)
        write(path, "encrypted", QIODevice::Append);
}

// Waits until every folder below the watched ones has its watch.
bool ready(FileWatch* stream) {
    if (!stream) return false;
    // The spy sees only signals sent after this line. Call ready straight after starting the
    // watch, before events are processed; if the signal has already gone out, this waits ten
    // seconds and returns false.
    QSignalSpy spy(stream, &FileWatch::ready);
    return spy.wait(10'000);
}

// The watch's warnings while it lives.
class WatchWarnings {
public:
    // The list outlives the object, so lines left by an earlier test are cleared before the
    // handler is put in place.
    WatchWarnings() {
        lines().clear();
        m_previous = qInstallMessageHandler(&WatchWarnings::handle);
    }
    ~WatchWarnings() { qInstallMessageHandler(m_previous); }
    // A copy would put the previous handler back when it dies, while the original still expects to
    // be collecting.
    WatchWarnings(const WatchWarnings&) = delete;
    WatchWarnings& operator=(const WatchWarnings&) = delete;

    // Static because Qt takes a plain function as message handler, and such a function has no
    // object to store the lines in.
    static QStringList& lines() {
        static QStringList seen;
        return seen;
    }
    // The warnings that contain `part`.
    QStringList with(const QString& part) const { return lines().filter(part); }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
        // Keeps only the watch's own warnings, so a test can demand that exactly one was given.
        // Nothing goes on to the previous handler, so other messages are not printed meanwhile.
        if (type == QtWarningMsg && text.startsWith(QLatin1String("ransomware watch"))) lines().append(text);
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// The engine is shared by the whole process, so what one test leaves in its settings is there for
// the next. Tests that start a real watch switch it off before their temporary folder goes.
class TestRansomWatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Serves as the shared clock from initTestCase to cleanupTestCase, so minutes and hours pass
    // by advance instead of by waiting.
    FakeClock m_clock;
    std::unique_ptr<WebFake> m_telegram;

    // The texts that reached the Telegram fake.
    QStringList messages() const {
        // Keeps the order of arrival. A request without a readable "text" gives an empty string,
        // so it still shows up in a comparison.
        QStringList texts;
        for (const WebRequest& request : m_telegram->requests())
            texts.append(
                QJsonDocument::fromJson(request.body).object().value(QStringLiteral("text")).toString());
        return texts;
    }

    // Replaces the whole list of sources. Saving the settings is enough to start, change or stop
    // the watch; no call to restart is needed.
    void setWatch(bool on, const QStringList& sources) {
        Settings s = Engine::shared().settings();
        s.ransomWatch = on;
        s.sources.clear();
        for (const QString& path : sources)
            s.sources.append(Source{QUuid::createUuid(), path, SourceKind::files, true});
        Engine::shared().setSettings(s);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid());
        // Has to come before the first use of Engine::shared(), so that the engine works in the
        // temporary folder and not in the user's data.
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        // A service name given from outside is kept, which lets a test run choose its own.
        if (!qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE"))
            qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.ransomwatch.test");
        // Guards the write below: if this is not a test service, the setup stops here and a real
        // Telegram token is not overwritten.
        QVERIFY(Keychain::isTestService());
        Clock::setShared(&m_clock);

        m_telegram = std::make_unique<WebFake>();
        m_telegram->answer(200, R"({"ok":true})");
        Telegram::setService({m_telegram->url()});
        QVERIFY(Keychain::set(QStringLiteral("123456:AAwatch"), KeychainAccount::telegramToken));
        Settings s = Engine::shared().settings();
        s.telegramChatId = QStringLiteral("42");
        Engine::shared().setSettings(s);
        // Made now, so that it follows the engine's folder changes from here on.
        (void)Engine::shared().ransomWatch();
    }

    void cleanupTestCase() {
        // Messages may still be under way; they have to end before the settings and the token are
        // taken from under them.
        QVERIFY(waitForWebRequests());
        setWatch(false, {});
        (void)Keychain::set(QString(), KeychainAccount::telegramToken);
        // The shared clock points to a member of this object, so it must be let go before the
        // object is destroyed.
        Clock::setShared(nullptr);
    }

    // Every case starts long after the previous one: its changes have left the window and the
    // cool-down is over.
    void init() {
        m_clock.advance(10 * 3'600);
        setAlerts({});
        // Without this, messages() would also return what the previous case sent.
        m_telegram->clear();
    }

    void threshold_data() {
        QTest::addColumn<QList<int>>("batches");
        QTest::addColumn<int>("secondsBetween");
        QTest::addColumn<bool>("oneFile");
        // The count the alarm tells; 0: no alarm.
        QTest::addColumn<int>("alarm");

        QTest::newRow("399 files") << QList<int>{399} << 0 << false << 0;
        QTest::newRow("400 files") << QList<int>{400} << 0 << false << 400;
        // The batches are 30 seconds apart, so both are in the window and one more file is enough.
        QTest::newRow("399, then a 400th") << QList<int>{399, 1} << 30 << false << 400;
        // 400 reports of a single path count as one file, because the watch counts different
        // paths.
        QTest::newRow("one file 400 times") << QList<int>{100, 100, 100, 100} << 1 << true << 0;
        // After 150 seconds the first 300 have left the two-minute window, so only 300 count.
        QTest::newRow("300, then 300 others 150 s later") << QList<int>{300, 300} << 150 << false << 0;
        // Exactly 120 seconds is still inside the window. The alarm tells 600 and not 400, because
        // a batch is added whole before the count is compared and told.
        QTest::newRow("300, then 300 others 120 s later") << QList<int>{300, 300} << 120 << false << 600;
    }
    void threshold() {
        QFETCH(QList<int>, batches);
        QFETCH(int, secondsBetween);
        QFETCH(bool, oneFile);
        QFETCH(int, alarm);

        // Runs on across the batches, so that without oneFile no path comes twice.
        int made = 0;
        for (const int size : batches) {
            QStringList paths;
            for (int i = 0; i < size; ++i)
                paths.append(oneFile ? QStringLiteral("/w/same.txt") : QStringLiteral("/w/f%1").arg(made++));
            Engine::shared().ransomWatch().record(paths);
            m_clock.advance(secondsBetween);
        }
        if (alarm == 0) {
            QVERIFY(alarms().isEmpty());
            QVERIFY(m_telegram->requests().isEmpty());
            return;
        }
        // The alert is in the settings as soon as record returns, so it is compared at once; the
        // message travels over the network and needs the retrying check.
        QCOMPARE(alarms(), QStringList{alarmLine(alarm, QStringLiteral("/w"))});
        QTRY_COMPARE(messages(), QStringList{message(alarms().first())});
    }

    void ignored_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ignored");
        QTest::newRow("plain file") << "/home/u/Docs/a.txt" << false;
        // One skipped name anywhere among the path's folders is enough, however deep the file lies
        // below it.
        QTest::newRow("node_modules") << "/home/u/p/node_modules/x/index.js" << true;
        QTest::newRow(".git") << "/home/u/p/.git/objects/ab/cd" << true;
        QTest::newRow("DerivedData") << "/home/u/p/DerivedData/x.o" << true;
        QTest::newRow("dist") << "/home/u/p/dist/app.js" << true;
        QTest::newRow("a skipped name as the last piece") << "/home/u/p/build" << true;
        QTest::newRow("empty pieces") << "//home//u//.git//" << true;
        // Names are compared as whole pieces and with their case: "my.git" is not ".git", and
        // "Node_Modules" is not "node_modules".
        QTest::newRow("a name that only contains one") << "/home/u/p/my.git/a" << false;
        QTest::newRow("another case") << "/home/u/p/Node_Modules/a" << false;
        // For restore folders the start of a piece is enough, since the rest of the name varies;
        // in the middle of a name it means nothing.
        QTest::newRow("restore folder") << "/home/u/Docs/.arkel-restore-2024/a.txt" << true;
        QTest::newRow("restore prefix inside a name") << "/home/u/Docs/x.arkel-restore-2024/a.txt" << false;
    }
    void ignored() {
        QFETCH(QString, path);
        QFETCH(bool, ignored);
        QCOMPARE(RansomWatch::ignored(path), ignored);
    }

    void ignoredPathsDoNotCount() {
        // 1,500 ignored paths come first. If they counted at all, the alarm would already be there
        // after the 399 real ones.
        Engine::shared().ransomWatch().record(files(QStringLiteral("/p/node_modules/lib"), 500));
        Engine::shared().ransomWatch().record(files(QStringLiteral("/p/.git/objects"), 500));
        Engine::shared().ransomWatch().record(files(QStringLiteral("/p/.arkel-restore-1/Docs"), 500));
        Engine::shared().ransomWatch().record(files(QStringLiteral("/p/src"), 399));
        QVERIFY(alarms().isEmpty());
        Engine::shared().ransomWatch().record(files(QStringLiteral("/p/src"), 1, 399));
        // Neither the count nor the list of folders includes the ignored paths.
        QCOMPARE(alarms(), QStringList{alarmLine(400, QStringLiteral("/p/src"))});
        QTRY_COMPARE(messages(), QStringList{message(alarms().first())});
    }

    void alarmNamesThreeFoldersAndTellsTelegram() {
        QStringList paths;
        // Five folders with 80 files each make 400. They come unsorted and with equal counts, so
        // the expected a, b, c shows that the names are sorted before the first three are taken.
        for (const QString& folder : {QStringLiteral("/w/e"), QStringLiteral("/w/a"), QStringLiteral("/w/d"),
                                      QStringLiteral("/w/b"), QStringLiteral("/w/c")})
            paths += files(folder, 80);
        Engine::shared().ransomWatch().record(paths);

        const QString line = alarmLine(400, QStringLiteral("/w/a, /w/b, /w/c"));
        QCOMPARE(alarms(), QStringList{line});
        QTRY_COMPARE(messages(), QStringList{message(line)});
    }

    void otherAlertsAreKept() {
        setAlerts({QStringLiteral("🦠 an older alarm"), QStringLiteral("🔑 a leaked key"),
                   QStringLiteral("a reminder")});
        Engine::shared().ransomWatch().record(files(QStringLiteral("/w"), 400));
        // The older alarm goes, the other alerts keep their order, and the new alarm is added at
        // the end.
        QCOMPARE(Engine::shared().settings().alerts,
                 (QStringList{QStringLiteral("🔑 a leaked key"), QStringLiteral("a reminder"),
                              alarmLine(400, QStringLiteral("/w"))}));
        QTRY_COMPARE(messages(), QStringList{message(alarms().first())});
    }

    void coolDown_data() {
        QTest::addColumn<int>("minutesLater");
        QTest::addColumn<bool>("secondAlarm");
        QTest::newRow("30 minutes later") << 30 << false;
        QTest::newRow("61 minutes later") << 61 << true;
    }
    void coolDown() {
        QFETCH(int, minutesLater);
        QFETCH(bool, secondAlarm);

        // The two batches are in different folders, so the alarm line tells which of them raised
        // it.
        Engine::shared().ransomWatch().record(files(QStringLiteral("/first"), 400));
        const QString first = alarmLine(400, QStringLiteral("/first"));
        QCOMPARE(alarms(), QStringList{first});
        // The first message must be in before the clock moves, or a late arrival could pass for a
        // second alarm.
        QTRY_COMPARE(m_telegram->requests().size(), 1);

        m_clock.advance(minutesLater * 60);
        Engine::shared().ransomWatch().record(files(QStringLiteral("/second"), 400));
        // Gives a second message, if one was wrongly sent, a turn to arrive before the count is
        // checked.
        QCoreApplication::processEvents();
        if (!secondAlarm) {
            // During the cool-down neither the alerts nor Telegram change, although the second
            // batch is large enough by itself.
            QCOMPARE(alarms(), QStringList{first});
            QCOMPARE(m_telegram->requests().size(), 1);
            return;
        }
        // In the alerts the second alarm replaces the first, while Telegram has received both.
        QCOMPARE(alarms(), QStringList{alarmLine(400, QStringLiteral("/second"))});
        QTRY_COMPARE(messages(), (QStringList{message(first), message(alarms().first())}));
    }

    // The watch follows the setting and the engine's folders.
    void watchFollowsTheSetting() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        setWatch(false, {folder.path()});
        // Even a direct restart with a folder that exists opens no stream while the setting is
        // off.
        Engine::shared().ransomWatch().restart({folder.path()});
        QVERIFY(!Engine::shared().ransomWatch().stream());

        setWatch(true, {folder.path()});
        QVERIFY(Engine::shared().ransomWatch().stream());
        setWatch(false, {folder.path()});
        QVERIFY(!Engine::shared().ransomWatch().stream());
        // With no existing folder to watch there is no stream, just as with an empty list, so
        // callers must be ready for null.
        setWatch(true, {folder.path() + QStringLiteral("/missing")});
        QVERIFY(!Engine::shared().ransomWatch().stream());
        setWatch(true, {});
        QVERIFY(!Engine::shared().ransomWatch().stream());
    }

    // Folders beyond the watch limit stay unseen: told once a watch, with the folder and the remedy,
    // while the folders that are watched still raise the alarm.
    void watchLimitIsToldOnceAndTheRestStillCounts() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString root = folder.path();
        const QStringList paths = filled(root);
        for (const char* name : {"a", "b", "c", "d"})
            QVERIFY(QDir(root).mkdir(QString::fromLatin1(name)));
        WatchWarnings warnings;
        // Two watches cannot cover the root and its four subfolders. The limit has to be set
        // before setWatch starts the stream, and it is put back at once so that it does not reach
        // later watches.
        Engine::shared().ransomWatch().setWatchLimit(2);
        setWatch(true, {root});
        Engine::shared().ransomWatch().setWatchLimit(0);
        QVERIFY(ready(Engine::shared().ransomWatch().stream()));
        // Two more folders that appear while the watch runs; they must not bring a second warning.
        QVERIFY(QDir(root).mkdir(QStringLiteral("e")));
        QVERIFY(QDir(root).mkdir(QStringLiteral("e/f")));

        encrypt(paths);
        QTRY_VERIFY_WITH_TIMEOUT(!alarms().isEmpty(), 10'000);
        // The changed files lie directly in the root, which has its watch. The count is exactly
        // 400 because the new folders do not count.
        QCOMPARE(alarms(), QStringList{alarmLine(400, root)});
        const QStringList told = warnings.with(QStringLiteral("fs.inotify.max_user_watches"));
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(root), qPrintable(told.first()));
        // The earlier check looks for the setting's name; this one makes sure that no differently
        // worded warning came along.
        QCOMPARE(warnings.lines().size(), 1);
        setWatch(false, {});
    }

    // An overflow of the kernel's queue loses changes: told once a watch with the folder, the watch goes
    // on, and the lost changes raise nothing.
    void overflowIsToldOnceAndTheWatchGoesOn() {
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        if (!limitFile.open(QIODevice::ReadOnly)) QSKIP("the queue length is not known");
        const int queued = limitFile.readAll().trimmed().toInt();
        // Each of the three overflows below needs more new files than the queue holds, so a very
        // long queue would make the test too slow.
        if (queued <= 0 || queued > 200'000) QSKIP("the queue is too long to run over here");

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString root = folder.path();
        const QStringList paths = filled(root);
        WatchWarnings warnings;
        setWatch(true, {root});
        FileWatch* stream = Engine::shared().ransomWatch().stream();
        QVERIFY(ready(stream));
        int losses = 0;
        connect(stream, &FileWatch::eventsLost, this, [&](FileWatch::Loss loss) {
            if (loss == FileWatch::Loss::overflow) ++losses;
        });

        for (int round = 1; round <= 2; ++round) {
            // While reading is held, the kernel's events pile up. The loop makes queued + 1 files,
            // each good for at least one event, so the queue must run over. The round in the name
            // keeps the files new each time.
            stream->holdReading(true);
            for (int i = 0; i <= queued; ++i)
                write(QStringLiteral("%1/r%2-%3").arg(root).arg(round).arg(i), {});
            stream->holdReading(false);
            // The second round may start only when the first loss has been reported, or two
            // overflows could merge into one.
            QTRY_VERIFY_WITH_TIMEOUT(losses == round, 10'000);
        }
        const QStringList told = warnings.with(QStringLiteral("queue ran over"));
        // Two overflows on the same watch, but one warning.
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(root), qPrintable(told.first()));
        QCOMPARE(warnings.lines().size(), 1);
        QVERIFY(Engine::shared().settings().alerts.isEmpty());

        // The same object as before: an overflow does not lead to a new stream, and the one in use
        // still delivers the changes made next.
        QCOMPARE(Engine::shared().ransomWatch().stream(), stream);
        encrypt(paths);
        QTRY_VERIFY_WITH_TIMEOUT(!alarms().isEmpty(), 10'000);
        QCOMPARE(alarms(), QStringList{alarmLine(400, root)});

        // A new watch tells again.
        Engine::shared().ransomWatch().restart({root});
        QVERIFY(Engine::shared().ransomWatch().stream());
        // restart has made a new stream, so the counter must be connected again; the earlier
        // connection belongs to the old one.
        connect(Engine::shared().ransomWatch().stream(), &FileWatch::eventsLost, this,
                [&](FileWatch::Loss loss) {
                    if (loss == FileWatch::Loss::overflow) ++losses;
                });
        Engine::shared().ransomWatch().stream()->holdReading(true);
        for (int i = 0; i <= queued; ++i)
            write(QStringLiteral("%1/r3-%2").arg(root).arg(i), {});
        Engine::shared().ransomWatch().stream()->holdReading(false);
        QTRY_VERIFY_WITH_TIMEOUT(losses == 3, 10'000);
        // One warning for each watch, not for each of the three overflows.
        QTRY_COMPARE(warnings.with(QStringLiteral("queue ran over")).size(), 2);
        setWatch(false, {});
    }

    // Real changes in a real folder: files that are only made and folders count for nothing; 400
    // files written, renamed or removed raise the alarm.
    void realChangesRaiseTheAlarm() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString root = folder.path();
        for (int i = 0; i < 400; ++i)
            write(QStringLiteral("%1/f%2").arg(root).arg(i), "data");
        setWatch(true, {root});
        const FileWatch* stream = Engine::shared().ransomWatch().stream();
        QVERIFY(stream);
        // A flag is used here instead of the helper ready(), so that both signals are connected
        // before any events are processed.
        bool ready = false;
        QStringList delivered;
        connect(stream, &FileWatch::ready, this, [&] { ready = true; });
        // Collects every delivered path, also those that do not count towards the alarm, so the
        // test can tell how far the stream has come.
        connect(stream, &FileWatch::changed, this, [&](const QList<FileWatch::Event>& events) {
            for (const FileWatch::Event& event : events)
                delivered.append(event.path);
        });
        QTRY_VERIFY_WITH_TIMEOUT(ready, 10'000);

        // 450 new files and 450 new folders: either group alone would pass the threshold if it
        // counted.
        for (int i = 0; i < 450; ++i) {
            write(QStringLiteral("%1/new%2").arg(root).arg(i), {});
            QVERIFY(QDir(root).mkdir(QStringLiteral("d%1").arg(i)));
        }
        // The last change of this part: once it is through, so is everything before it.
        QVERIFY(QDir(root).rmdir(QStringLiteral("d449")));
        const QString last = QStringLiteral("%1/d449").arg(root);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.contains(last), 10'000);
        QVERIFY(alarms().isEmpty());

        // By the remainder, 134 files are written to, 133 renamed and 133 removed, so each kind of
        // change alone stays below the threshold and all of them must count.
        for (int i = 0; i < 400; ++i) {
            const QString path = QStringLiteral("%1/f%2").arg(root).arg(i);
            if (i % 3 == 0) write(path, "encrypted", QIODevice::Append);
            if (i % 3 == 1) QVERIFY(QFile::rename(path, path + QStringLiteral(".locked")));
            if (i % 3 == 2) QVERIFY(QFile::remove(path));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!alarms().isEmpty(), 10'000);
        // The count is that of the batch that crossed the threshold: at most all 533 paths (renamed
        // files count under both names).
        bool matches = false;
        // How the changes are split into batches is not fixed, so every count from 400 to 133 × 2
        // + 134 + 133 = 533 is accepted. Later batches leave the line alone, as the cool-down is
        // running.
        for (int count = RansomWatch::threshold; count <= 533; ++count)
            matches = matches || alarms() == QStringList{alarmLine(count, root)};
        QVERIFY2(matches, qPrintable(alarms().join(QLatin1Char('\n'))));
        QTRY_COMPARE(messages(), QStringList{message(alarms().first())});
        setWatch(false, {});
    }
};

QTEST_GUILESS_MAIN(TestRansomWatch)
#include "TestRansomWatch.moc"
