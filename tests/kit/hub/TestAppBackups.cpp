/*
 * Checks LMAppBackups against folders and scripts made in a temporary directory. The listing tests
 * build a backup tree on disk and compare what is read back from it. The tool tests write a small
 * bash script to the path set as the tool before the first test, call rollBack and compare the
 * Outcome drawn from exit status and output. That path is shared by the whole process, so a test
 * that points it elsewhere has to put it back.
 */
#include "kit/hub/AppBackups.h"
#include "platform/Paths.h"
#include "tests/SelfRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

// The data tables carry these optionals through Qt's metatype system in addColumn and QFETCH. The
// macro specialises a global template, so it has to stay outside the unnamed namespace.
Q_DECLARE_METATYPE(std::optional<LMAppBackups::Name>)
Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {

using LMAppBackups::Item;
using LMAppBackups::Name;

// Creates the parent folders first and reports a short write as false. The file is closed on
// return, so a script written here can be run straight away.
bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QDateTime local(int y, int mo, int d, int h, int mi, int s) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// Runs the tool to its end on this thread's loop.
LMAppBackups::Outcome rollBack(const QString& app, const std::optional<Item>& item) {
    // Empty until the callback runs, which tells "not finished yet" apart from a finished run that
    // failed.
    std::optional<LMAppBackups::Outcome> outcome;
    LMAppBackups::rollback(app, item, [&](bool success, const QString& message) {
        outcome = LMAppBackups::Outcome{success, message};
    });
    // On a timeout the QTRY macro does a bare return, which a function with a result cannot
    // contain; the lambda gives it a void function to leave.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 60'000); }();
    // After a timeout the test is already marked as failed, and the default Outcome only gives the
    // caller something to compare.
    return outcome.value_or(LMAppBackups::Outcome{});
}

} // namespace

// App-version backups: the folder, the names of backups, the list newest first, menu titles, and the
// version tool as it is run, only when it is the person's own.
class TestAppBackups : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString scriptPath() const { return m_dir.filePath(QStringLiteral("tools/appver.sh")); }
    // Sets the mode on each call, because a newly created file has no execute bit and truncating
    // an existing one keeps its old mode. A failed check leaves only this function, not the
    // calling test.
    void placeScript(const QByteArray& body) const {
        QVERIFY(writeFile(scriptPath(), "#!/bin/bash\n" + body + "\n"));
        QVERIFY(QFile::setPermissions(scriptPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

private slots:
    // QtTest runs this before the other tests. Only the path is registered here; the script itself
    // is written later by the tests that need it.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        LMAppBackups::setScript(scriptPath());
    }

    void root() {
        // The account's folder, not HOME.
        const QString fallback = Paths::accountHome() + QStringLiteral("/Projects/_app-backups");
        // The fallback is computed before HOME changes, so a root that followed HOME would now
        // differ from it. The change lasts for the rest of the process.
        qputenv("HOME", "/nonexistent-home");
        QProcessEnvironment env;
        QCOMPARE(LMAppBackups::root(env), fallback);
        // A variable that is set but empty counts as unset; otherwise the root would become an
        // empty path.
        env.insert(QStringLiteral("LM_BACKUPS"), QString());
        QCOMPARE(LMAppBackups::root(env), fallback);
        env.insert(QStringLiteral("LM_BACKUPS"), QStringLiteral("/srv/backups"));
        QCOMPARE(LMAppBackups::root(env), QStringLiteral("/srv/backups"));
        QVERIFY(LMAppBackups::script() == scriptPath());
    }

    void name() {
        QCOMPARE(LMAppBackups::name(QStringLiteral("/Applications/Вардел.app")), QStringLiteral("Вардел"));
        // A trailing slash must not yield an empty name, and a blank inside the name stays.
        QCOMPARE(LMAppBackups::name(QStringLiteral("/a/Delmar OS.app/")), QStringLiteral("Delmar OS"));
    }

    // A valid name is stamp, "__", version, ".noindex". An empty N() means the folder is no backup
    // at all, while a Name without a date is a backup whose stamp could not be read.
    void parse_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<std::optional<Name>>("name");
        using N = std::optional<Name>;
        QTest::newRow("a backup") << "2025-03-01_14-05-09__1.4.2.noindex"
                                  << N(Name{local(2025, 3, 1, 14, 5, 9), QStringLiteral("1.4.2")});
        // The split is at the first mark: "a" is the stamp, and the second "__" stays within the
        // version "b__c".
        QTest::newRow("a stamp that does not parse")
            << "a__b__c.noindex" << N(Name{std::nullopt, QStringLiteral("b__c")});
        // The stamp has the right shape, but February has no 30th day, so only the date is lost
        // and version "2" survives.
        QTest::newRow("no day like that")
            << "2025-02-30_14-05-09__2.noindex" << N(Name{std::nullopt, QStringLiteral("2")});
        QTest::newRow("nothing around the mark") << "__.noindex" << N(Name{std::nullopt, QString()});
        QTest::newRow("without the ending") << "2025-03-01_14-05-09__1.4.2" << N();
        QTest::newRow("without the mark") << "2025-03-01_14-05-09-1.4.2.noindex" << N();
    }
    void parse() {
        QFETCH(QString, folder);
        QFETCH(std::optional<Name>, name);
        QCOMPARE(LMAppBackups::parse(folder), name);
    }

    // The tree is root/app/backup/app.app. Three folders should be listed and four left out, each
    // of those for one defect.
    void list() {
        const QString root = m_dir.filePath(QStringLiteral("backups"));
        const QString app = QStringLiteral("Вардел");
        const auto backup = [&](const char* folder) {
            return root + QLatin1Char('/') + app + QLatin1Char('/') + QString::fromUtf8(folder);
        };
        const auto withApp = [&](const char* folder) {
            QVERIFY(QDir().mkpath(backup(folder) + QLatin1Char('/') + app + QStringLiteral(".app/Contents")));
        };
        withApp("2025-03-01_14-05-09__1.4.2.noindex");
        withApp("2025-01-02_10-00-00__1.4.1.noindex");
        // The first line with the prefix wins: "1.4.3 (60)" replaces the 1.4.1 of the folder name,
        // and the later "9" is ignored.
        QVERIFY(writeFile(backup("2025-01-02_10-00-00__1.4.1.noindex") + QStringLiteral("/ВЕРСИЯ.txt"),
                          "сохранено: 2 января\nверсия: 1.4.3 (60)\nверсия: 9\n"));
        withApp("a__b__c.noindex");
        // Dated later than the listed ones but without the ".noindex" ending, so it must not
        // appear. The next folder has the ending but no mark.
        withApp("2025-05-01_00-00-00__1.6");
        withApp("nomark.noindex");
        // A well-formed name is not enough: without the app's bundle inside there is nothing to
        // restore.
        QVERIFY(QDir().mkpath(backup("2025-04-01_00-00-00__1.5.noindex")));
        // Another app's bundle is not this one's.
        QVERIFY(QDir().mkpath(backup("2025-06-01_00-00-00__1.7.noindex") + QStringLiteral("/Other.app")));

        const QList<Item> items = LMAppBackups::list(app, root);
        // The undated backup comes first, then March before January. This is also the order of the
        // folder names sorted backwards.
        const QList<Item> expected{
            {QStringLiteral("a__b__c.noindex"), QStringLiteral("b__c"), std::nullopt,
             backup("a__b__c.noindex") + QStringLiteral("/Вардел.app")},
            {QStringLiteral("2025-03-01_14-05-09__1.4.2.noindex"), QStringLiteral("1.4.2"),
             local(2025, 3, 1, 14, 5, 9),
             backup("2025-03-01_14-05-09__1.4.2.noindex") + QStringLiteral("/Вардел.app")},
            {QStringLiteral("2025-01-02_10-00-00__1.4.1.noindex"), QStringLiteral("1.4.3 (60)"),
             local(2025, 1, 2, 10, 0, 0),
             backup("2025-01-02_10-00-00__1.4.1.noindex") + QStringLiteral("/Вардел.app")},
        };
        QCOMPARE(items, expected);
        // An unknown app and a missing root both give an empty list.
        QVERIFY(LMAppBackups::list(QStringLiteral("Нет такой"), root).isEmpty());
        QVERIFY(LMAppBackups::list(app, m_dir.filePath(QStringLiteral("missing"))).isEmpty());
    }

    // The folder name says 1.0, so "1.0" as the result means that the text file was passed over.
    void versionFile_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("version");
        QTest::newRow("the line, kept as written") << QByteArray("версия: 2.0 beta \n") << "2.0 beta ";
        QTest::newRow("no such line") << QByteArray("сохранено вчера\n") << "1.0";
        // The prefix has to start the line and includes the blank after the colon, as the next row
        // shows.
        QTest::newRow("indented") << QByteArray("  версия: 2.0\n") << "1.0";
        QTest::newRow("without the blank") << QByteArray("версия:2.0\n") << "1.0";
        // The version line is readable by itself, but the byte 0xFF cannot occur in UTF-8 and the
        // whole file is then disregarded.
        QTest::newRow("not UTF-8") << QByteArray("версия: 2.0\n\xff\n") << "1.0";
        QTest::newRow("empty") << QByteArray() << "1.0";
    }
    void versionFile() {
        QFETCH(QByteArray, text);
        QFETCH(QString, version);
        QTemporaryDir root;
        const QString backup = root.filePath(QStringLiteral("N/2025-03-01_14-05-09__1.0.noindex"));
        QVERIFY(QDir().mkpath(backup + QStringLiteral("/N.app")));
        QVERIFY(writeFile(backup + QStringLiteral("/ВЕРСИЯ.txt"), text));
        const QList<Item> items = LMAppBackups::list(QStringLiteral("N"), root.path());
        // Checked before first(), which must not be called on an empty list.
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().version, version);
    }

    void title_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<std::optional<QDateTime>>("date");
        QTest::addColumn<QString>("title");
        const std::optional<QDateTime> march = local(2025, 3, 1, 14, 5, 9);
        // The build number "(60)" is dropped, and so are the seconds: 14:05:09 becomes 14:05.
        QTest::newRow("a build in brackets") << "1.4.3 (60)" << march << "1.4.3 · 1 мар., 14:05";
        QTest::newRow("a build after a plus") << "2.0+build.3" << std::optional<QDateTime>() << "2.0";
        // A bracket is cut only as a build number after a version; "beta" ends in a letter, so its
        // "(57)" is kept.
        QTest::newRow("brackets after a letter stay")
            << "beta (57)" << std::optional<QDateTime>() << "beta (57)";
        QTest::newRow("a blank inside the brackets")
            << "1.0 (a b)" << std::optional<QDateTime>() << "1.0 (a b)";
        QTest::newRow("no date") << "1.4.2" << std::optional<QDateTime>() << "1.4.2";
        // The hour keeps its leading zero and the year is not shown.
        QTest::newRow("December") << "3" << std::optional<QDateTime>(local(2024, 12, 31, 9, 7, 0))
                                  << "3 · 31 дек., 09:07";
    }
    void title() {
        QFETCH(QString, version);
        QFETCH(std::optional<QDateTime>, date);
        QFETCH(QString, title);
        QCOMPARE(LMAppBackups::title(Item{QStringLiteral("f"), version, date, QStringLiteral("/x")}), title);
    }

    void tool_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message");
        // The bare echo at the end prints an empty line, which is skipped, so the message is the
        // last line with text in it.
        QTest::newRow("the last line")
            << QByteArray("echo saving; echo 'откат к 1.4.2'; echo") << true << "откат к 1.4.2";
        // With no output the exit status chooses between two fixed phrases.
        QTest::newRow("silent success") << QByteArray("exit 0") << true << "Откат выполнен";
        QTest::newRow("silent failure") << QByteArray("exit 1") << false << "Откат не удался";
        QTest::newRow("standard error joined")
            << QByteArray("echo one; echo 'нет такой версии' >&2; exit 2") << false << "нет такой версии";
        // The script gets three arguments: the command, the app's name and the backup's folder
        // name, not its version.
        QTest::newRow("the arguments")
            << QByteArray("echo \"$#: $*\"") << true << "3: rollback Вардел 2025__1.noindex";
        // Output that is not UTF-8 is no message: the exit status picks the words.
        QTest::newRow("undecodable success")
            << QByteArray("printf 'done \\xFF\\n'") << true << "Откат выполнен";
        // 0xC3 opens a two-byte sequence that "(" cannot finish. The valid "ok" line before it is
        // discarded too.
        QTest::newRow("undecodable failure")
            << QByteArray("printf 'ok\\n\\xC3(\\n'; exit 3") << false << "Откат не удался";
    }
    void tool() {
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QString, message);
        placeScript(body);
        const Item item{QStringLiteral("2025__1.noindex"), QStringLiteral("1"), std::nullopt,
                        QStringLiteral("/x")};
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(rollBack(QStringLiteral("Вардел"), item), (LMAppBackups::Outcome{success, message}));
    }

    // Without an item the third argument is left out, not passed empty: bash would count an empty
    // one and print 3.
    void withoutItem() {
        placeScript("echo \"$#: $*\"");
        QCOMPARE(rollBack(QStringLiteral("Вардел"), std::nullopt),
                 (LMAppBackups::Outcome{true, QStringLiteral("2: rollback Вардел")}));
    }

    // `done` comes later, on the main thread, never inside the call.
    void doneLater() {
        placeScript("exit 0");
        bool called = false;
        QThread* thread = nullptr;
        LMAppBackups::rollback(QStringLiteral("N"), std::nullopt, [&](bool, const QString&) {
            called = true;
            thread = QThread::currentThread();
        });
        // Has to stand before the QTRY line, which runs the event loop and so lets the callback
        // through.
        QVERIFY(!called);
        QTRY_VERIFY_WITH_TIMEOUT(called, 60'000);
        QCOMPARE(thread, QCoreApplication::instance()->thread());
    }

    // A script someone else could have written is never run.
    void notOwn_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("group may write") << "group";
        QTest::newRow("others may write") << "others";
        QTest::newRow("a link") << "link";
        QTest::newRow("another account's") << "account";
    }
    void notOwn() {
        QFETCH(QString, kind);
        // Only root can give a file to another account, while the other rows run only if
        // runUnprivileged() agrees.
        if (kind == QLatin1String("account")) {
            if (::getuid() != 0) QSKIP("needs root to give the file away");
        } else if (!runUnprivileged()) {
            return;
        }
        const QString mark = m_dir.filePath(QStringLiteral("ran"));
        QFile::remove(mark);
        // The script's one effect is to create the mark, so a missing mark proves that it never
        // ran.
        placeScript("touch '" + mark.toUtf8() + "'");
        const QString real = scriptPath();
        const QString linked = m_dir.filePath(QStringLiteral("tools/linked.sh"));
        if (kind == QLatin1String("group"))
            QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteGroup));
        if (kind == QLatin1String("others"))
            QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::WriteOther));
        // The target is the owner's own file with mode 0700, so the link alone is the ground for
        // refusal. An old link is removed first because QFile::link does not overwrite.
        if (kind == QLatin1String("link")) {
            QFile::remove(linked);
            QVERIFY(QFile::link(real, linked));
            LMAppBackups::setScript(linked);
        }
        if (kind == QLatin1String("account"))
            QCOMPARE(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);
        const LMAppBackups::Outcome outcome = rollBack(QStringLiteral("N"), std::nullopt);
        // Restored before the checks, since a failing check returns at once and would leave later
        // tests with the linked path.
        LMAppBackups::setScript(real);
        QCOMPARE(outcome.success, false);
        QVERIFY2(outcome.message.startsWith(QStringLiteral("Не запустился appver.sh: ")),
                 qPrintable(outcome.message));
        QVERIFY(outcome.message.contains(QStringLiteral("не свой файл")));
        QVERIFY(!QFile::exists(mark));
        // Truncating would keep a foreign owner, so the file is removed and the next placeScript
        // creates a new one.
        QFile::remove(real);
    }

    // Earlier tests leave their script behind, hence the removal. The message must name the full
    // path that was looked for.
    void missingScript() {
        QFile::remove(scriptPath());
        const LMAppBackups::Outcome outcome = rollBack(QStringLiteral("N"), std::nullopt);
        QCOMPARE(outcome, (LMAppBackups::Outcome{
                              false, QStringLiteral("Не запустился appver.sh: нет файла ") + scriptPath()}));
    }
};

QTEST_GUILESS_MAIN(TestAppBackups)
#include "TestAppBackups.moc"
