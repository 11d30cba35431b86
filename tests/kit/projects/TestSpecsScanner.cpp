/*
 * Builds throwaway project trees, with real git repositories and FIFOs, and compares what
 * LMSpecsScanner reads from them. The scanner() helper points both of its paths into the temporary
 * home, which init() empties before a test runs. Calls to scan() and files() go through
 * onWorker(), which runs them on another thread and waits. A scanner keeps its findings between
 * calls, so tests that call the same one twice depend on the file times they set in between.
 */
#include "kit/gateway/QueueLive.h"
#include "kit/projects/Specs/Scanner.h"

#include "tests/GitFixture.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <sys/stat.h>
#include <sys/time.h>

using namespace Qt::StringLiterals;

namespace {

// Creates missing parent folders first, because QFile does not. Old content is replaced, and a
// short write counts as failure.
bool write(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Sets the file's change time to `seconds` since 1970.
bool setTime(const QString& path, qint64 seconds) {
    // The first entry is the access time and the second the modification time. Microseconds are
    // zero, so two files given the same seconds have equal times.
    const timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return ::utimes(QFile::encodeName(path).constData(), times) == 0;
}

// The scanner runs git through the worker's blocking runner, as the board does.
template <typename F> auto onWorker(F work) {
    // std::launch::async forces a separate thread. get() blocks until the work is done, so lambdas
    // may capture the caller's locals by reference.
    return std::async(std::launch::async, work).get();
}

// Keeps the order of files.tz, so comparing the result checks the sorting as well as the set of
// names.
QStringList names(const LMSpecFiles& files) {
    QStringList out;
    for (const LMSpecText& tz : files.tz)
        out << tz.name;
    return out;
}

} // namespace

class TestSpecsScanner : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Returns a new scanner with nothing kept from earlier tests. Without the two paths it would
    // look into the real home folder, as defaults() shows.
    LMSpecsScanner scanner() const {
        LMSpecsScanner s;
        s.root = m_home.filePath(u"Projects"_s);
        s.cardsDir = m_home.filePath(u"Projects/tz/cards"_s);
        return s;
    }
    QString project(const QString& name) const { return m_home.filePath(u"Projects/"_s + name); }

private slots:
    // Qt Test calls this before each test function and each data row. The removal takes the
    // temporary folder itself too, so mkpath has to create it again together with Projects.
    void init() {
        QDir(m_home.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_home.filePath(u"Projects"_s)));
    }

    void defaults() {
        const LMSpecsScanner s;
        QCOMPARE(s.root, QDir::homePath() + u"/Projects"_s);
        QCOMPARE(s.cardsDir, QDir::homePath() + u"/Projects/tz/cards"_s);
    }

    void candidates() {
        // Only the first three names qualify: "ТЗ.txt" has the wrong ending and "xТЗ.md" does not
        // begin with ТЗ.
        for (const QString& name : {u"ТЗ-2.md"_s, u"ТЗ.md"_s, u"ТЗ-10.md"_s, u"ТЗ.txt"_s, u"xТЗ.md"_s})
            QVERIFY(write(project(u"Game/"_s + name), name.toUtf8()));
        // Folders beginning with an underscore or a dot are passed over even when they hold a ТЗ
        // file.
        QVERIFY(write(project(u"_Hidden/ТЗ.md"_s), "x"));
        QVERIFY(write(project(u".dot/ТЗ.md"_s), "x"));
        // A README alone does not make a folder a candidate; the second scan below has to ask for
        // this one by path.
        QVERIFY(write(project(u"Plain/README.md"_s), "# Plain"));
        QVERIFY(write(project(u"file.md"_s), "not a folder"));
        LMSpecsScanner s = scanner();
        const QHash<QString, LMSpecFiles> found = onWorker([&] { return s.scan({}, {}); });
        QCOMPARE(found.keys(), QStringList{project(u"Game"_s)});
        // The bare name comes first and the others follow in text order, so "ТЗ-10" stands before
        // "ТЗ-2".
        QCOMPARE(names(found.value(project(u"Game"_s))),
                 (QStringList{u"ТЗ.md"_s, u"ТЗ-10.md"_s, u"ТЗ-2.md"_s}));
        QCOMPARE(found.value(project(u"Game"_s)).tz[0].text, u"ТЗ.md"_s);

        const QString outside = m_home.filePath(u"Elsewhere"_s);
        QVERIFY(QDir().mkpath(outside));
        const auto withExtra = onWorker([&] {
            return s.scan({project(u"Plain"_s), outside, m_home.filePath(u"none"_s)}, {});
        });
        // Game is found by itself, while Plain and the folder outside the root are there because
        // they were asked for. The path that does not exist adds no entry, which makes three.
        QCOMPARE(withExtra.size(), 3);
        QVERIFY(withExtra.value(project(u"Plain"_s)).tz.empty());
        QCOMPARE(withExtra.value(project(u"Plain"_s)).readme, u"# Plain"_s);
        QVERIFY(withExtra.contains(outside));
    }

    void readmeChoiceAndDecomposedNames() {
        const QString dir = project(u"App"_s);
        // Й stored as И and a combining breve.
        const QString decomposed = u"ОТКРОИ\u0306 МЕНЯ.md"_s;
        // Both files could serve as the readme; "ОТКРОЙ МЕНЯ.md" wins although its name is stored
        // decomposed.
        QVERIFY(write(dir + u"/README.md"_s, "readme"));
        QVERIFY(write(dir + u'/' + decomposed, "open me"));
        QVERIFY(write(dir + u"/ОТЗЫВ-2.md"_s, "b"));
        QVERIFY(write(dir + u"/ОТЗЫВ-1.md"_s, "a"));
        QVERIFY(write(dir + u"/DECISIONS.md"_s, "## d"));
        LMSpecsScanner s = scanner();
        const LMSpecFiles f = onWorker([&] { return s.files(dir, {}); });
        QCOMPARE(f.readme, u"open me"_s);
        // The path keeps the spelling found on disk. A composed spelling could name no file at all
        // where the file system compares names byte by byte.
        QCOMPARE(f.readmePath, dir + u'/' + decomposed);
        // The two files are joined with a line break in name order, not in the order they were
        // written.
        QCOMPARE(f.otzyv, u"a\nb"_s);
        QCOMPARE(f.decisions, u"## d"_s);
        // There is no ТЗ file, so tzTouched stays empty while touched is set by the other files.
        // The folder is no repository, hence no commits.
        QVERIFY(f.touched && !f.tzTouched && f.commits.empty() && !f.firstCommit);
    }

    void limits() {
        const QString dir = project(u"Big"_s);
        QByteArray big(24999, 'a');
        big += "\xD0\x96"; // a two-byte letter across the limit
        // Puts the two bytes of the letter at offsets 19999 and 20000 and leaves the length at
        // 25001. A limit of 20000 bytes then keeps only the first half of the letter.
        big = big.left(19999) + "\xD0\x96" + big.mid(20001);
        QVERIFY(write(dir + u"/ТЗ.md"_s, big));
        LMSpecsScanner s = scanner();
        const LMSpecFiles f = onWorker([&] { return s.files(dir, {}); });
        // The lone half turns into one replacement character; the text before it is unharmed.
        QCOMPARE(f.tz[0].text, QString(19999, u'a') + QChar(0xFFFD));
    }

    void fifoReadsEmpty() {
        const QString dir = project(u"Fifo"_s);
        QVERIFY(QDir().mkpath(dir));
        // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody
        // does here, so a plain open would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(dir + u"/ТЗ.md"_s).constData(), 0600), 0);
        LMSpecsScanner s = scanner();
        const LMSpecFiles f = onWorker([&] { return s.files(dir, {}); });
        QCOMPARE(names(f), QStringList{u"ТЗ.md"_s});
        QCOMPARE(f.tz[0].text, QString());
    }

    void unreadableReadsEmpty() {
        // Root can open a file whatever its mode bits say, so the check below has a meaning only
        // without that power.
        if (!runUnprivileged()) return;
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ТЗ.md"_s);
        QVERIFY(write(path, "secret"));
        QVERIFY(QFile::setPermissions(path, {}));
        {
            const WithoutOverride asAnyone;
            // A file that cannot be opened gives the same empty string as an empty file; the
            // caller gets no separate error.
            QCOMPARE(LMSpecsScanner::read(path, 100), QString());
        }
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
        QCOMPARE(LMSpecsScanner::read(path, 3), u"sec"_s);
    }

    // A stamp that stays the same reads nothing; the card, its code and the stamped files change it.
    void stamp() {
        const QString dir = project(u"Game"_s);
        const QString tz = dir + u"/ТЗ.md"_s;
        const QString cards = m_home.filePath(u"Projects/tz/cards"_s);
        QVERIFY(write(tz, "one"));
        QVERIFY(write(cards + u"/P1.txt"_s, "card one"));
        QVERIFY(write(cards + u"/P2.txt"_s, "card two"));
        // The ТЗ file and both cards start with one common time, so a later difference comes only
        // from what a step changes.
        QVERIFY(setTime(tz, 1'600'000'000) && setTime(cards + u"/P1.txt"_s, 1'600'000'000) &&
                setTime(cards + u"/P2.txt"_s, 1'600'000'000));
        LMSpecsScanner s = scanner();
        // The lambda uses the same scanner for every call, which is what lets a finding outlive
        // the call that made it.
        auto files = [&](const QString& code) { return onWorker([&] { return s.files(dir, code); }); };
        QCOMPARE(files(u"P1"_s).card, u"card one"_s);

        // Changed behind the stamp's back: the kept finding stands.
        QVERIFY(write(tz, "two") && setTime(tz, 1'600'000'000));
        // The new file is not one the scanner reads, and its arrival must not count as a change of
        // the project.
        QVERIFY(write(dir + u"/notes.txt"_s, "unrelated"));
        QCOMPARE(files(u"P1"_s).tz[0].text, u"one"_s);

        // Another code whose card has the same time reads that card, and the folder again.
        const LMSpecFiles other = files(u"P2"_s);
        QCOMPARE(other.card, u"card two"_s);
        QCOMPARE(other.tz[0].text, u"two"_s);

        QVERIFY(write(tz, "three") && setTime(tz, 1'600'000'000));
        // The ТЗ file has new text but its old time; the card's time moves on by 100 seconds, and
        // that is enough to read the folder again.
        QVERIFY(setTime(cards + u"/P2.txt"_s, 1'600'000'100));
        QCOMPARE(files(u"P2"_s).tz[0].text, u"three"_s);

        QVERIFY(setTime(tz, 1'600'000'200));
        const LMSpecFiles touched = files(u"P2"_s);
        QCOMPARE(touched.tzTouched, QDateTime::fromSecsSinceEpoch(1'600'000'200, Qt::UTC));
        // The ТЗ time is later than the card's. notes.txt was written just now and is later still,
        // yet it does not count.
        QCOMPARE(touched.touched, touched.tzTouched);
    }

    // A file time past the year 9999 gives no date: the specs file could not write it back.
    void timesPastYear9999() {
        // A file system that holds such times (ext4 stops at 2446).
        QTemporaryDir memory(u"/dev/shm/specs-scanner-XXXXXX"_s);
        if (!memory.isValid()) QSKIP("no /dev/shm here");
        const QString dir = memory.filePath(u"Far"_s);
        QVERIFY(write(dir + u"/ТЗ.md"_s, "t"));
        // This is the first second of the year 10000 in UTC.
        QVERIFY(setTime(dir + u"/ТЗ.md"_s, 253'402'300'800));
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(dir + u"/ТЗ.md"_s).constData(), &info) == 0);
        // Reads the time back, since a file system may store a smaller one without an error, and
        // the checks below would then prove nothing.
        if (info.st_mtim.tv_sec != 253'402'300'800) QSKIP("the file system cuts such times");
        LMSpecsScanner s = scanner();
        s.root = memory.path();
        const LMSpecFiles far = onWorker([&] { return s.files(dir, {}); });
        QCOMPARE(far.tz.size(), size_t(1));
        // Only the date is refused; the file itself is still listed.
        QVERIFY(!far.tzTouched);
        QVERIFY(!far.touched);

        // One second earlier is the last moment allowed. The changed time also makes the same
        // scanner read the folder again.
        QVERIFY(setTime(dir + u"/ТЗ.md"_s, 253'402'300'799));
        const LMSpecFiles last = onWorker([&] { return s.files(dir, {}); });
        QCOMPARE(last.tzTouched, QDateTime::fromSecsSinceEpoch(253'402'300'799, Qt::UTC));
    }

    void cardsOnlyForPlainCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("card");
        // Dots, dashes and underscores are accepted inside a code; the rows below refuse a slash,
        // a leading dot and an empty code.
        QTest::newRow("plain") << u"P2.b-c_d"_s << true;
        QTest::newRow("up") << u"../x"_s << false;
        QTest::newRow("slash") << u"a/b"_s << false;
        QTest::newRow("hidden") << u".x"_s << false;
        QTest::newRow("empty") << QString() << false;
    }
    void cardsOnlyForPlainCodes() {
        QFETCH(QString, code);
        QFETCH(bool, card);
        QCOMPARE(LMSpecsScanner::plainCode(code), card);
        const QString dir = project(u"Game"_s);
        QVERIFY(write(dir + u"/ТЗ.md"_s, "t"));
        // The folder has to exist before a path such as cards/../x.txt can be resolved through it.
        QVERIFY(QDir().mkpath(m_home.filePath(u"Projects/tz/cards"_s)));
        // The card file is written for refused codes too, so an empty card comes from refusing the
        // code and not from a missing file.
        QVERIFY(write(m_home.filePath(u"Projects/tz/cards/"_s + code + u".txt"_s), "card"));
        QVERIFY(write(m_home.filePath(u"Projects/tz/x.txt"_s), "escaped"));
        LMSpecsScanner s = scanner();
        // The codes are keyed by the normalised folder, while the result is keyed by the folder as
        // spelled on disk.
        const auto found = onWorker([&] { return s.scan({}, {{LMQueueLive::norm(dir), code}}); });
        QCOMPARE(found.value(dir).card, card ? u"card"_s : QString());
    }

    void history() {
        const QString dir = project(u"Repo"_s);
        QVERIFY(GitFixture::init(dir));
        // Git takes only the committer date from this variable, and that is the date the checks
        // below expect.
        qputenv("GIT_COMMITTER_DATE", "1500000000 +0000");
        QVERIFY(GitFixture::commitAll(dir, u"root"_s));
        // A second root from an unrelated history, merged in.
        QVERIFY(GitFixture::git(dir, {u"checkout"_s, u"-q"_s, u"--orphan"_s, u"other"_s}));
        qputenv("GIT_COMMITTER_DATE", "1400000000 +0000");
        QVERIFY(GitFixture::commitAll(dir, u"other root"_s));
        QVERIFY(GitFixture::git(dir, {u"checkout"_s, u"-q"_s, u"main"_s}));
        qputenv("GIT_COMMITTER_DATE", "1600000000 +0000");
        // Git refuses to merge histories without a common ancestor unless this option is given.
        // Afterwards main reaches two root commits.
        QVERIFY(GitFixture::git(
            dir, {u"merge"_s, u"-q"_s, u"--allow-unrelated-histories"_s, u"-m"_s, u"merge"_s, u"other"_s}));
        // 250 characters in all. The cut falls at the two spaces, which are dropped before the
        // mark, so 197 letters and the mark remain.
        const QString longSubject = QString(197, u'я') + u"  "_s + QString(51, u'ж');
        for (int i = 0; i < 5; ++i)
            QVERIFY(GitFixture::commitAll(dir, i == 4 ? longSubject : u"c%1"_s.arg(i)));
        // The environment belongs to the whole process, so the date would otherwise carry over
        // into commits of later tests.
        qunsetenv("GIT_COMMITTER_DATE");
        QVERIFY(write(dir + u"/ТЗ.md"_s, "t"));
        LMSpecsScanner s = scanner();
        const LMSpecFiles f = onWorker([&] { return s.files(dir, {}); });
        // The history has eight commits: two roots, the merge and the five from the loop. Only the
        // newest five are returned, newest first.
        QCOMPARE(f.commits.size(), size_t(5));
        QCOMPARE(f.commits[0].subject, QString(197, u'я') + u'…');
        QCOMPARE(f.commits[1].subject, u"c3"_s);
        QCOMPARE(f.commits[0].date, QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
        QVERIFY(!f.commits[0].hash.isEmpty());
        // The older of the two roots counts, although it came in through the merged branch.
        QCOMPARE(f.firstCommit, QDateTime::fromSecsSinceEpoch(1'400'000'000, Qt::UTC));
    }

    // A folder that cannot be listed still has its history read when it is asked for; one that can be
    // listed but not entered gives its names and nothing of what they hold.
    void folderRights() {
        if (!runUnprivileged()) return;
        const QString hidden = project(u"Hidden"_s), closed = project(u"Closed"_s);
        for (const QString& dir : {hidden, closed}) {
            QVERIFY(GitFixture::init(dir));
            QVERIFY(write(dir + u"/ТЗ.md"_s, "t"));
            QVERIFY(GitFixture::commitAll(dir));
        }
        // Without the read right names cannot be listed, but the folder can still be entered, so
        // git works inside it.
        QVERIFY(QFile::setPermissions(hidden, QFile::WriteOwner | QFile::ExeOwner));
        // Without the execute right names can be listed, but nothing below the folder can be
        // opened.
        QVERIFY(QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner));
        // Gives the rights back on any way out, including a failed check that returns early;
        // otherwise the folders could not be emptied afterwards.
        const auto reopen = qScopeGuard([&] {
            for (const QString& dir : {hidden, closed})
                QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        LMSpecsScanner s = scanner();
        const QHash<QString, LMSpecFiles> found = onWorker([&] {
            // Created inside the lambda so that it is in force on the thread that runs the scan.
            const WithoutOverride asAnyone;
            return s.scan({hidden}, {});
        });
        QVERIFY(found.contains(hidden));
        QVERIFY(found[hidden].tz.empty());
        QCOMPARE(found[hidden].commits.size(), size_t(1));
        QCOMPARE(names(found[closed]), QStringList{u"ТЗ.md"_s});
        QCOMPARE(found[closed].tz[0].text, QString());
        QVERIFY(found[closed].commits.empty());
    }

    void brokenHistory() {
        const QString dir = project(u"Index"_s);
        QVERIFY(write(dir + u"/.git/index"_s, "not an index"));
        QVERIFY(write(dir + u"/ТЗ.md"_s, "t"));
        LMSpecsScanner s = scanner();
        const LMSpecFiles f = onWorker([&] { return s.files(dir, {}); });
        // Git fails on this folder, and the failure shows as an empty history.
        QVERIFY(f.commits.empty());
        QVERIFY(!f.firstCommit);
    }

    // git blocked on a FIFO as HEAD ends at the time-out and counts as failed.
    void hungGit() {
        const QString dir = project(u"Hung"_s);
        QVERIFY(GitFixture::init(dir));
        QVERIFY(GitFixture::commitAll(dir));
        // mkfifo fails when the name is taken, so the real HEAD has to go first.
        QVERIFY(QFile::remove(dir + u"/.git/HEAD"_s));
        QCOMPARE(::mkfifo(QFile::encodeName(dir + u"/.git/HEAD"_s).constData(), 0600), 0);
        LMSpecsScanner s = scanner();
        // Nobody writes to the FIFO, so git would not end by itself; this limit bounds the wait.
        s.gitTimeout = 0.5;
        const LMSpecFiles f = onWorker([&] { return s.files(dir, {}); });
        QVERIFY(f.commits.empty());
        QVERIFY(!f.firstCommit);
    }
};

QTEST_GUILESS_MAIN(TestSpecsScanner)
#include "TestSpecsScanner.moc"
