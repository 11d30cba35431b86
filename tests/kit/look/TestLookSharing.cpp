#include "kit/basics/FolderWatch.h"
#include "kit/look/Look.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

LMLookChoice lookOf(const char* style, double glass) {
    LMLookChoice c;
    c.style = QString::fromLatin1(style);
    c.glass = glass;
    return c;
}

// Gives the file back its earlier modification time, as if nothing had happened to it.
void backdate(const QString& path, const LMFileStamp& stamp) {
    const timespec times[2] = {{0, UTIME_OMIT},
                               {stamp.mtimeNs / 1'000'000'000, stamp.mtimeNs % 1'000'000'000}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
}

// Rewrites the file in place, keeping its inode.
void overwrite(const QString& path, const QByteArray& data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

} // namespace

class TestLookSharing : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeClock m_clock;
    std::vector<std::unique_ptr<Defaults>> m_domains;
    Defaults* m_d = nullptr;
    QString m_file;
    int m_applied = 0;

    std::unique_ptr<Look> make() {
        m_d = m_domains
                  .emplace_back(std::make_unique<Defaults>(QStringLiteral("reader-%1").arg(m_domains.size()),
                                                           m_dir.filePath(QStringLiteral("defaults"))))
                  .get();
        auto look = std::make_unique<Look>(*m_d, QStringLiteral("look."));
        m_applied = 0;
        look->setOnApply([this] { ++m_applied; });
        return look;
    }

    // Another suite app, with defaults of its own, publishes a look.
    void publishFromAnotherApp(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ARKEL_DEFAULTS_DIR"), m_dir.filePath(QStringLiteral("publisher")));
        env.insert(QStringLiteral("LM_LOOK_FILE"), m_file);
        QProcess publisher;
        publisher.setProcessEnvironment(env);
        publisher.start(QStringLiteral(LOOK_PUBLISHER), QStringList{QStringLiteral("publish")} + arguments);
        QVERIFY(publisher.waitForFinished(60'000));
        QCOMPARE(publisher.exitCode(), 0);
        QCOMPARE(publisher.readAllStandardOutput(), QByteArray("published\n"));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("standard"))));
        Defaults::setStandardDomain(QStringLiteral("TestLookSharing"));
        Clock::setShared(&m_clock);
    }
    void cleanupTestCase() { Clock::setShared(nullptr); }
    void init() {
        m_file = m_dir.filePath(QStringLiteral("shared/look.json"));
        QDir(m_dir.filePath(QStringLiteral("shared"))).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("shared"))));
        LMEnvironmentLook::setPath(m_file);
    }

    void path_data() {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("from the environment") << true << "/some/where/look.json"
                                              << "[/some/where/look.json]";
        QTest::newRow("empty, as it is") << true << ""
                                         << "[]";
        QTest::newRow("in the home folder") << false << ""
                                            << "[/home/someone/.config/delmar/look.json]";
    }
    // A program that is no unit test has a shared look file.
    void path() {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QStringLiteral("/home/someone"));
        if (set)
            env.insert(QStringLiteral("LM_LOOK_FILE"), value);
        else
            env.remove(QStringLiteral("LM_LOOK_FILE"));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(LOOK_PUBLISHER), {QStringLiteral("path")});
        QVERIFY(program.waitForFinished(60'000));
        QCOMPARE(program.readAllStandardOutput(),
                 (expected + QLatin1Char('\n') + expected + QLatin1Char('\n')).toUtf8());
    }

    // Two apps share a look through the file: the other app's look arrives with the watch event, is
    // stored, and nothing goes back to the file.
    void twoApps() {
        const auto look = make();
        look->joinEnvironment();
        publishFromAnotherApp({QStringLiteral("ocean"), QStringLiteral("0.3")});
        const QByteArray published = readFile(m_file);
        const std::optional<LMFileStamp> stamp = LMEnvironmentLook::modified();
        QVERIFY(published.contains("\"style\":\"ocean\""));
        // The fake clock stands still: only the folder watch can bring it.
        QTRY_COMPARE_WITH_TIMEOUT(look->style(), QStringLiteral("ocean"), 20'000);
        QCOMPARE(look->glass(), 0.3);
        QCOMPARE(m_d->text(QStringLiteral("look.style")), std::optional<QString>(QStringLiteral("ocean")));
        QCOMPARE(m_d->real(QStringLiteral("look.glass")), std::optional<double>(0.3));
        QCOMPARE(m_applied, 1);
        QCOMPARE(look->lastSeen(), stamp);
        QCOMPARE(readFile(m_file), published);
        QCOMPARE(LMEnvironmentLook::modified(), stamp);
        // The other app kept the look in its own defaults.
        QVERIFY(readFile(m_dir.filePath(QStringLiteral("publisher/publisher.json"))).contains("ocean"));

        // With sharing off here, nothing passes in either direction.
        look->setTogether(false);
        int seen = 0;
        const auto probe = LMFolderWatch::create(m_file, [&] { ++seen; });
        publishFromAnotherApp({QStringLiteral("mint"), QStringLiteral("0.6")});
        QTRY_VERIFY(seen > 0);
        QTest::qWait(200);
        look->pullEnvironment(false);
        QCOMPARE(look->style(), QStringLiteral("ocean"));
        QCOMPARE(m_d->text(QStringLiteral("look.style")), std::optional<QString>(QStringLiteral("ocean")));
        const QByteArray theirs = readFile(m_file);
        look->setGlass(0.9);
        look->publishEnvironment();
        QCOMPARE(readFile(m_file), theirs);

        // With sharing off there, its changes do not reach the file.
        publishFromAnotherApp({QStringLiteral("rose"), QStringLiteral("0.1"), QStringLiteral("off")});
        QCOMPARE(readFile(m_file), theirs);

        // Switched on again, the file's look is taken at once.
        look->setTogether(true);
        QCOMPARE(look->style(), QStringLiteral("mint"));
    }

    void pulls() {
        const auto look = make();
        look->joinEnvironment();
        QCOMPARE(m_applied, 0);

        // A new look from elsewhere is taken.
        LMEnvironmentLook::write(lookOf("sunset", 0.2));
        look->pullEnvironment(false);
        QCOMPARE(look->style(), QStringLiteral("sunset"));
        QCOMPARE(m_applied, 1);
        QCOMPARE(look->lastSeen(), LMEnvironmentLook::modified());

        // The same look written again: its time is remembered, nothing is applied.
        QVERIFY(!writeFileAtomically(m_file, readFile(m_file), 0644));
        look->pullEnvironment(false);
        QCOMPARE(look->lastSeen(), LMEnvironmentLook::modified());
        QCOMPARE(m_applied, 1);

        // The own write is not taken back as a change.
        look->setTint(0.1);
        m_applied = 0;
        look->publishEnvironment();
        QCOMPARE(look->lastSeen(), LMEnvironmentLook::modified());
        QCOMPARE(LMEnvironmentLook::read()->tint, 0.1);

        // A change that keeps the time is only seen by a forced pull.
        const LMFileStamp stamp = *LMEnvironmentLook::modified();
        overwrite(m_file, *lookOf("graphite", 0).encode());
        backdate(m_file, stamp);
        QCOMPARE(LMEnvironmentLook::modified(), std::optional<LMFileStamp>(stamp));
        look->pullEnvironment(false);
        QCOMPARE(look->style(), QStringLiteral("sunset"));
        look->pullEnvironment(true);
        QCOMPARE(look->style(), QStringLiteral("graphite"));
        QCOMPARE(m_applied, 1);
        // A forced pull of the own look applies nothing.
        look->pullEnvironment(true);
        QCOMPARE(m_applied, 1);

        // An invalid look is passed over until the file changes again.
        LMLookChoice bad = lookOf("rose", 0);
        bad.theme = "Dark";
        LMEnvironmentLook::write(bad);
        look->pullEnvironment(false);
        QCOMPARE(look->style(), QStringLiteral("graphite"));
        QCOMPARE(look->lastSeen(), LMEnvironmentLook::modified());
        LMEnvironmentLook::write(lookOf("rose", 0));
        look->pullEnvironment(false);
        QCOMPARE(look->style(), QStringLiteral("rose"));

        // No file: nothing changes.
        QVERIFY(QFile::remove(m_file));
        look->pullEnvironment(true);
        QCOMPARE(look->style(), QStringLiteral("rose"));
    }

    // A file that cannot be read leaves the stamp alone, so the next pull tries again.
    void unreadableFile() {
        const auto look = make();
        LMEnvironmentLook::write(lookOf("ocean", 0));
        QVERIFY(::chmod(QFile::encodeName(m_file).constData(), 0) == 0);
        look->pullEnvironment(false);
        if (::geteuid() != 0) {
            QCOMPARE(look->style(), QStringLiteral("violet"));
            QCOMPARE(look->lastSeen(), std::nullopt);
        }
        QVERIFY(::chmod(QFile::encodeName(m_file).constData(), 0644) == 0);
        look->pullEnvironment(false);
        QCOMPARE(look->style(), QStringLiteral("ocean"));
        QVERIFY(runUnprivileged());
    }

    // The minute timer pulls and checks the daylight.
    void minuteTimer() {
        m_clock.set(QDateTime(QDate(2026, 3, 10), QTime(19, 58, 30), Qt::LocalTime).toUTC());
        auto look = make();
        look->setTheme(QStringLiteral("auto"));
        look->joinEnvironment();
        m_applied = 0;
        LMLookChoice deep = lookOf("deep", 0.1);
        deep.theme = QStringLiteral("auto");
        LMEnvironmentLook::write(deep);
        m_clock.advance(60);
        QCOMPARE(look->style(), QStringLiteral("deep"));
        QVERIFY(look->daylight());
        m_clock.advance(60);
        QVERIFY(!look->daylight());
        QCOMPARE(look->shownTheme(), QStringLiteral("dark"));
        // Gone with the model.
        const int pending = m_clock.pending();
        look.reset();
        QCOMPARE(m_clock.pending(), pending - 1);
    }

    void withoutPathNothingRuns() {
        LMEnvironmentLook::setPath(std::nullopt);
        m_clock.set(QDateTime(QDate(2026, 3, 10), QTime(19, 59), Qt::LocalTime).toUTC());
        const auto look = make();
        look->setTheme(QStringLiteral("auto"));
        const int before = m_clock.pending();
        look->joinEnvironment();
        QCOMPARE(m_clock.pending(), before);
        m_clock.advance(3600);
        QVERIFY(look->daylight());
        look->publishEnvironment();
        QVERIFY(!QFile::exists(m_file));
    }

    void undoPublishes() {
        const auto look = make();
        look->markUndo();
        look->setStyle(QStringLiteral("neon"));
        look->publishEnvironment();
        look->undo();
        QCOMPARE(LMEnvironmentLook::read()->style, QStringLiteral("violet"));
        QCOMPARE(look->lastSeen(), LMEnvironmentLook::modified());
    }
};

QTEST_MAIN(TestLookSharing)
#include "TestLookSharing.moc"
