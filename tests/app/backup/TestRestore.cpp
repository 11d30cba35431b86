/*
 * Exercises backup code from two sides: the readers of restic's JSON and the naming rules get
 * hand-written text, while the shared Engine lists, searches, restores from and checks real restic
 * repositories in temporary folders. initTestCase must succeed first, because it makes the source
 * folder, two snapshots of it, the keychain entries and the time zone that the later slots rely
 * on. It then changes the source on disk, so a restore can be told apart from what is there now.
 * The Engine, its settings, the fake clock and the source folder are shared by the slots, so
 * copies and settings left by one are seen by the next. Check results are read from the Engine's
 * settings and from the message that a fake Telegram server receives.
 */
#include "app/backup/Engine.h"
#include "app/backup/Restic.h"
#include "app/backup/Services.h"
#include "app/backup/Snapshots.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/WebFake.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

#include <sys/stat.h>

namespace {

// Used twice: restic() passes it directly when it makes repositories and backups, and initTestCase
// stores it in the keychain for the Engine. Both must be the same, or the Engine could not open
// what restic() made.
const QString kPassword = QStringLiteral("correct horse battery staple");
const QString kTelegramToken = QStringLiteral("123456:restore-test");
// A bound far above what any restic run here needs.
constexpr int kLimit = 600'000;

// Expected times are built in UTC, so they do not depend on the Tokyo time zone that initTestCase
// sets for the process.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// What a restore may leave behind in a folder: nothing whose name marks a restore's temporary folder.
QStringList restoreLeftovers(const QString& folder) {
    // The names start with a dot, so without QDir::Hidden the list would come back empty even when
    // a temporary folder was left, and the checks against an empty list would prove nothing.
    return QDir(folder).entryList({QStringLiteral(".arkel-restore-*")}, QDir::AllEntries | QDir::Hidden);
}

// Gives the permission bits of the entry itself. lstat does not follow a link, and a failed call
// gives 0xFFFF, which no real mode can equal because real ones are masked to at most 07777.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// "<path below `folder`> <mode in octal>" for `folder` itself (as ".") and everything below it, sorted.
QStringList modesBelow(const QString& folder) {
    // The iterator below does not return the starting folder, so its own line is added here. When
    // `folder` is really a file, this is the whole result, as in the row that expects just ".
    // 444".
    QStringList lines{QStringLiteral(". ") + QString::number(modeOf(folder), 8)};
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts off the folder and one slash by length, so `folder` must come without a slash at
        // its end.
        lines.append(path.mid(folder.size() + 1) + QLatin1Char(' ') + QString::number(modeOf(path), 8));
    }
    // Iteration order depends on the file system, so expected lists must be written in sorted
    // order. For example "Ice 555" comes before "Ice/ice.txt 444", because a blank sorts before a
    // slash, and both come before "cold.txt 444", because capitals sort first.
    lines.sort();
    return lines;
}

// "<path below `folder`>" for each folder and "<path>=<contents>" for each file below it, sorted.
QStringList contentsBelow(const QString& folder) {
    QStringList lines;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // relativeFilePath copes with a slash at the end of `folder`, which the "Apps/" row of
        // restore_data passes in.
        const QString relative = QDir(folder).relativeFilePath(path);
        // An empty folder still gives a line, so the comparison also notices when "My Docs/sub" is
        // missing from a restored copy.
        lines.append(QFileInfo(path).isDir() ? relative : relative + QLatin1Char('=') + readFile(path));
    }
    lines.sort();
    return lines;
}

// A name of 80 letters that each carry a combining accent: 3 bytes a letter, 244 bytes in all.
QString longName() {
    // Together with the 28 bytes of " (restored 2024-05-01 10-11)" this makes 272 bytes, over the
    // 255 that a file name may have on common file systems.
    return QStringLiteral("e\u0301").repeated(80) + QStringLiteral(".txt");
}

// Builds one line in the form of restic's JSON listing. The values are pasted in without escaping,
// so they must not contain quotes or backslashes, and `extra` must begin with its own comma, as in
// `,"size":7`. The four values are put in at once, so a percent sign in a name is not taken for a
// placeholder.
QString nodeLine(const QString& name, const QString& type, const QString& path, const QString& extra = {}) {
    return QStringLiteral(R"({"name":"%1","type":"%2","path":"%3"%4})").arg(name, type, path, extra);
}

// A snapshot for the tests that need no repository: the short id is the first eight characters of
// the id, and the two optional fields at the end are left unset.
Snapshot snapshotAt(const QString& id, const QDateTime& time) {
    return Snapshot{id, id.left(8), time, {QStringLiteral("/data")}, std::nullopt, std::nullopt};
}

// Runs restic for `place` and waits for it.
RunResult restic(const Place& place, const QStringList& args) {
    // A run that does not end within the limit becomes an ordinary result with code -1000 and the
    // text "stuck", so callers check just the code and still get a readable message.
    return waitFor(Restic::run(place, args, kPassword), kLimit)
        .value_or(RunResult{-1000, {}, QStringLiteral("stuck")});
}

// The result is a fresh place with nothing but its path filled in; the caller adds it to the
// Engine's settings where a test needs it there.
Place folderPlace(const QString& repository) {
    Place place = Place::make(PlaceKind::folder);
    place.path = repository;
    return place;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot once for every
// row of its "_data" partner. The helpers above the slots are not run as tests because they are
// not slots.
class TestRestore : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // HOME points here during the tests, so the Downloads folder that a restore falls back to is
    // below this folder and not in the real home.
    QTemporaryDir m_home;
    // Holds the source folder, the main repository and, below "check", the repositories and
    // sources that verify() builds.
    QTemporaryDir m_work;
    // The backed-up folder; its snapshots live in the repository of m_place.
    QString m_src;
    // The main repository as a place. It is handed to the Engine directly, and a test that needs
    // it in the settings puts it there itself.
    Place m_place;
    // Newest first, as the Engine returns them: index 0 contains later.txt, index 1 was taken
    // before that file existed. The data rows refer to snapshots by these two indexes.
    QList<Snapshot> m_snapshots;
    // Where the check's Telegram messages go, and the clock that stamps it.
    std::unique_ptr<WebFake> m_telegram;
    // The shared clock points at this member, so cleanupTestCase has to take it out again before
    // the test object goes away.
    FakeClock m_clock;

    // Paths are joined as plain text, so a slash at the end of `relative` is kept; the "Apps/" row
    // needs that.
    QString src(const QString& relative) const { return m_src + QLatin1Char('/') + relative; }
    QString downloads() const { return m_home.path() + QStringLiteral("/Downloads"); }
    // The snapshot's time as a clock nine hours ahead of UTC shows it, the way restored names carry it.
    static QString stamp(const Snapshot& snapshot) {
        // Adds the nine hours by hand instead of asking the system for local time, so the expected
        // name does not rest on the conversion being tested. 23:30 UTC on 1 May becomes
        // "2024-05-02 08-30". Tokyo has no summer time, so nine hours is right all year.
        return snapshot.time.addSecs(9 * 3600).toString(QStringLiteral("yyyy-MM-dd HH-mm"));
    }

    void makeRepository(const QString& path) {
        const RunResult init =
            restic(folderPlace(path),
                   {QStringLiteral("init"), QStringLiteral("--repository-version"), QStringLiteral("2")});
        QVERIFY2(init.code == 0, qPrintable(init.err));
    }
    // Backs up with restic itself and not through the Engine, so the listing and restore tests
    // work on snapshots that the Engine did not make.
    void backUp(const Place& place, const QString& folder) {
        const RunResult backup = restic(place, {QStringLiteral("backup"), QStringLiteral("--json"), folder});
        QVERIFY2(backup.code == 0, qPrintable(backup.err));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_home.isValid() && m_work.isValid());
        // The data folder and HOME are redirected before anything here asks for Engine::shared(),
        // so settings and restored files go to temporary folders.
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        qputenv("HOME", m_home.path().toUtf8());
        // CTest gives every test a service of its own; run by hand, the test takes one too.
        if (!qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE"))
            qputenv("ARKEL_KEYCHAIN_SERVICE", "app.delmar.arkel.restore.test");
        // Stops before the first keychain write unless the test service is in use. A failure in
        // initTestCase makes Qt Test skip the remaining tests, so the person's own keychain
        // entries are not touched.
        QVERIFY(Keychain::isTestService());
        // Restored names carry the snapshot's time on the person's clock: make that clock differ from UTC.
        qputenv("TZ", "Asia/Tokyo");
        // The C library may keep the zone it has already read, so it is told to read TZ again.
        tzset();
        QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword));
        QVERIFY(Keychain::set(kTelegramToken, KeychainAccount::telegramToken));
        // From here on code that asks the shared clock gets m_clock, which lets tests pick the
        // time of a check or a listing exactly.
        Clock::setShared(&m_clock);

        m_src = m_work.path() + QStringLiteral("/src");
        // The names cover blanks, Cyrillic, leading dashes, a backslash and characters with a
        // meaning in patterns. Two have a neighbour that they would match as a pattern:
        // "report[1].txt" matches report1.txt, and "star*.txt" matches star-other.txt. A.txt and
        // a.txt need a file system that tells upper and lower case apart.
        const QStringList files{
            QStringLiteral("My Docs/a b.txt"), QStringLiteral("Папка/файл.txt"),
            QStringLiteral("-dash/-file.txt"), QStringLiteral("Apps/x.txt"),
            QStringLiteral("Zeta/z.txt"),      QStringLiteral("Gone/gone.txt"),
            QStringLiteral("A.txt"),           QStringLiteral("a.txt"),
            QStringLiteral("b.txt"),           QStringLiteral("back\\slash.txt"),
            QStringLiteral("report[1].txt"),   QStringLiteral("report1.txt"),
            QStringLiteral("star*.txt"),       QStringLiteral("star-other.txt"),
            QStringLiteral("what?.txt"),       QStringLiteral("Long/") + longName(),
            QStringLiteral("Frozen/cold.txt"), QStringLiteral("Frozen/Ice/ice.txt"),
        };
        // Each file contains "old " and its own relative path, so a restored file can be checked
        // for both its version and its identity.
        for (const QString& file : files)
            QVERIFY(writeFile(src(file), "old " + file.toUtf8()));
        // An empty folder, which the file list above cannot produce.
        QVERIFY(QDir().mkpath(src(QStringLiteral("My Docs/sub"))));
        // Read-only files in read-only folders, as restic then restores them.
        for (const char* file : {"Frozen/cold.txt", "Frozen/Ice/ice.txt"})
            QVERIFY(QFile::setPermissions(src(QString::fromLatin1(file)),
                                          QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        // The folders lose their write permission after their files are in place, since nothing
        // can be created in a 0555 folder by an ordinary user. The backups then record these
        // modes.
        for (const char* folder : {"Frozen/Ice", "Frozen"})
            QVERIFY(::chmod(QFile::encodeName(src(QString::fromLatin1(folder))).constData(), 0555) == 0);

        const QString repository = m_work.path() + QStringLiteral("/repo");
        makeRepository(repository);
        m_place = folderPlace(repository);
        backUp(m_place, m_src);
        // Added between the two backups, so the snapshots differ by this file and a search for it
        // must find the newer one alone.
        QVERIFY(writeFile(src(QStringLiteral("later.txt")), "later"));
        backUp(m_place, m_src);

        // What changed since: a restore must leave all of it as it is now. The folder that held
        // read-only things may take copies now.
        QVERIFY(::chmod(QFile::encodeName(src(QStringLiteral("Frozen"))).constData(), 0755) == 0);
        // Both snapshots hold "old report[1].txt", so a restore has to bring back that text beside
        // this one without changing this one.
        QVERIFY(writeFile(src(QStringLiteral("report[1].txt")), "edited since"));
        // Leaves "Gone/gone.txt" in the snapshots with no folder on disk to return to, which is
        // the case where a copy goes to Downloads.
        QVERIFY(QDir(src(QStringLiteral("Gone"))).removeRecursively());

        // Uses the Engine's own listing, so the snapshots passed to it later are in the form it
        // hands out. A listing that times out gives an empty list and fails the count below.
        m_snapshots = waitFor(Engine::shared().snapshots(m_place), kLimit).value_or(QList<Snapshot>());
        QCOMPARE(m_snapshots.size(), 2);
    }

    void init() {
        // Runs before every test row, so each row starts with an empty list of requests. That is
        // why the check tests can expect exactly one message.
        m_telegram = std::make_unique<WebFake>();
        m_telegram->answer(200, R"({"ok":true})");
        Telegram::setService({m_telegram->url()});
    }

    void cleanupTestCase() {
        // Requests still under way are waited for while the fake server and the test's settings
        // still exist.
        QVERIFY(waitForWebRequests());
        Clock::setShared(nullptr);
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
        (void)Keychain::set(QString(), KeychainAccount::telegramToken);
    }

    // ---- reading restic's answers ----

    void resticDate_data() {
        // A row whose expected date is invalid stands for text that must be refused.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // The zone is applied and the fraction is cut to milliseconds: 10:11:12.918273645 at
        // +02:00 is 08:11:12.918 in UTC.
        QTest::newRow("nine fraction digits")
            << "2024-05-01T10:11:12.918273645+02:00" << utc(2024, 5, 1, 8, 11, 12, 918);
        QTest::newRow("no fraction") << "2024-05-01T10:11:12Z" << utc(2024, 5, 1, 10, 11, 12);
        QTest::newRow("negative zone")
            << "2024-05-01T10:11:12.918273-03:00" << utc(2024, 5, 1, 13, 11, 12, 918);
        // Rounding would carry .999999999 into the next second, 10:11:13; cutting keeps
        // 10:11:12.999.
        QTest::newRow("cut, not rounded")
            << "2024-05-01T10:11:12.999999999Z" << utc(2024, 5, 1, 10, 11, 12, 999);
        // The digits are a fraction and not a count of milliseconds, so ".5" means 500 ms, not 5.
        QTest::newRow("one digit") << "2024-05-01T10:11:12.5Z" << utc(2024, 5, 1, 10, 11, 12, 500);
        QTest::newRow("fraction without zone") << "2024-05-01T10:11:12.918273645" << QDateTime();
        QTest::newRow("empty fraction") << "2024-05-01T10:11:12.+02:00" << QDateTime();
        QTest::newRow("letters in a long fraction") << "2024-05-01T10:11:12.1234abc+02:00" << QDateTime();
        QTest::newRow("zone without colon") << "2024-05-01T10:11:12+0200" << QDateTime();
        QTest::newRow("no such day") << "2024-02-30T10:11:12Z" << QDateTime();
        QTest::newRow("date only") << "2024-05-01" << QDateTime();
    }
    void resticDate() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const Result<QDateTime> date = parseResticDate(text);
        if (!expected.isValid()) {
            QVERIFY(!date);
            // The error is the refused text itself, unchanged.
            QCOMPARE(date.error(), text);
            return;
        }
        QVERIFY2(date.ok(), qPrintable(date.error()));
        QCOMPARE(*date, expected);
        // Checked apart from the value, because two QDateTime values compare equal when they mean
        // the same moment, even if their zones differ.
        QCOMPARE(date->timeSpec(), Qt::UTC);
    }

    void snapshotList() {
        const QString first = QStringLiteral(
            R"({"id":"aaaa1111","short_id":"aaaa","time":"2024-05-01T10:00:00.5Z","paths":["/a"],"tags":null})");
        // 12:00:00.5 at +02:00 is the same moment as 10:00:00.5 UTC in `first`, so these two
        // records tie although their texts differ.
        const QString twin = QStringLiteral(
            R"({"id":"bbbb2222","short_id":"bbbb","time":"2024-05-01T12:00:00.5+02:00","paths":["/b"],"hostname":"mac"})");
        // Comes last in the input but has the latest time, so it must move to the front. The
        // unknown "extra" key must not spoil the record.
        const QString newest = QStringLiteral(
            R"({"id":"cccc3333","short_id":"cccc","time":"2024-06-01T10:00:00Z","paths":[],"tags":["arkel"],"extra":1})");
        const QList<Snapshot> list =
            SnapshotRules::snapshotList(QLatin1Char('[') + first + QLatin1Char(',') + twin +
                                        QLatin1Char(',') + newest + QLatin1Char(']'));
        QCOMPARE(list.size(), 3);
        // Newest first; the two of equal time keep restic's order.
        QCOMPARE(list[0].id, QStringLiteral("cccc3333"));
        QCOMPARE(list[1].id, QStringLiteral("aaaa1111"));
        QCOMPARE(list[2].id, QStringLiteral("bbbb2222"));
        QCOMPARE(list[0].tags, QStringList{QStringLiteral("arkel")});
        // A JSON null reads as no value, not as an empty list.
        QCOMPARE(list[1].tags, std::nullopt);
        QCOMPARE(list[2].hostname, QStringLiteral("mac"));

        // One record that does not read spoils the whole list.
        const QString noZone =
            QStringLiteral(R"({"id":"dddd","short_id":"dd","time":"2024-05-01T10:00:00.123456","paths":[]})");
        QVERIFY(SnapshotRules::snapshotList(QLatin1Char('[') + first + QLatin1Char(',') + noZone +
                                            QLatin1Char(']'))
                    .isEmpty());
        // An error message in place of JSON gives an empty list.
        QVERIFY(SnapshotRules::snapshotList(QStringLiteral("Fatal: wrong password")).isEmpty());
    }

    void nodeFromJson_data() {
        QTest::addColumn<QString>("json");
        // The name read, or none when the record must not decode.
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("size");
        const QString base = QStringLiteral(R"("type":"file","path":"/p")");
        // A null `name` becomes a null QString, which nodeFromJson() reads as "must not decode",
        // and a size of -1 means that the node has none. The default suits rows that are not about
        // sizes.
        const auto row = [&](const char* tag, const QString& json, const char* name, qint64 size = -1) {
            QTest::newRow(tag) << json << (name ? QString::fromUtf8(name) : QString()) << size;
        };
        row("plain", "{\"name\":\"n\"," + base + ",\"size\":7}", "n", 7);
        row("escapes in keys and values",
            QStringLiteral(R"({"n\u0061me":"a\"b\\c\/d\u00e9\n\ud83d\ude00","type":"file","path":"/p"})"),
            "a\"b\\c/dé\n😀");
        row("blanks everywhere", " {\n\t\"name\" : \"n\" ,\r\n" + base + " } \n", "n");
        // Values under keys that the reader does not know must still be read past correctly,
        // including nested ones, to reach the fields that follow.
        row("unknown values of every kind",
            "{\"x\":{\"a\":[1,-2.5e+3,true,false,null,{}],\"b\":[]},\"name\":\"n\"," + base + ",\"y\":0}",
            "n");
        row("size written as a real", "{\"name\":\"n\"," + base + ",\"size\":4.0}", "n", 4);
        // A size counts as whole by its value and not by its spelling: 4.0 gives 4 and 1e3 gives
        // 1000, while 4.5 below makes the whole record fail.
        row("size with an exponent", "{\"name\":\"n\"," + base + ",\"size\":1e3}", "n", 1000);
        // Null is the same as absent for the optional fields size and mtime; for the required
        // name, two groups further down, it is an error.
        row("size null", "{\"name\":\"n\"," + base + ",\"size\":null,\"mtime\":null}", "n");
        row("size with a fraction", "{\"name\":\"n\"," + base + ",\"size\":4.5}", nullptr);
        row("size as text", "{\"name\":\"n\"," + base + ",\"size\":\"4\"}", nullptr);
        row("name null", "{\"name\":null," + base + "}", nullptr);
        row("name missing", "{" + base + "}", nullptr);
        row("name a number", "{\"name\":5," + base + "}", nullptr);
        row("bad date", "{\"name\":\"n\"," + base + ",\"mtime\":\"yesterday\"}", nullptr);
        row("text after the object", "{\"name\":\"n\"," + base + "} x", nullptr);
        row("leading zero", "{\"name\":\"n\"," + base + ",\"x\":01}", nullptr);
        row("bare dot", "{\"name\":\"n\"," + base + ",\"x\":1.}", nullptr);
        row("trailing comma", "{\"name\":\"n\"," + base + ",}", nullptr);
        row("control character in a string", "{\"name\":\"a\tb\"," + base + "}", nullptr);
        row("unknown escape", "{\"name\":\"a\\qb\"," + base + "}", nullptr);
        row("cut short", "{\"name\":\"n\"," + base, nullptr);
        row("an array", "[{\"name\":\"n\"," + base + "}]", nullptr);
    }
    void nodeFromJson() {
        QFETCH(QString, json);
        QFETCH(QString, name);
        QFETCH(qint64, size);
        const std::optional<Node> node = Node::fromJson(json);
        // isNull and not isEmpty: a null string marks a record that must fail, which an empty but
        // valid name would not.
        QCOMPARE(node.has_value(), !name.isNull());
        if (!node) return;
        QCOMPARE(node->name, name);
        QCOMPARE(node->size.value_or(-1), size);
        // What decodes is JSON by the standard reader's rules too.
        QVERIFY(QJsonDocument::fromJson(json.toUtf8()).isObject());
    }

    void folderEntries_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QStringList>("expected");
        // The listing begins with a record about the snapshot, which has no name or type and must
        // not show up as an entry.
        const QString snapshotRecord = QStringLiteral(
            R"({"time":"2024-05-01T10:11:12.9Z","paths":["/d"],"id":"ff","struct_type":"snapshot"})");
        // The asked folder "/d" is in the listing too and must be left out of its own contents.
        // The rest arrives mixed and comes out with Apps and Zeta before the two files.
        QTest::newRow("folders first, then names") << QStringList{snapshotRecord,
                                                                  nodeLine("d", "dir", "/d"),
                                                                  nodeLine("b.txt", "file", "/d/b.txt"),
                                                                  nodeLine("Apps", "dir", "/d/Apps"),
                                                                  nodeLine("a.txt", "file", "/d/a.txt"),
                                                                  nodeLine("Zeta", "dir", "/d/Zeta")}
                                                   << "/d" << QStringList{"Apps", "Zeta", "a.txt", "b.txt"};
        // a.txt and A.txt tie when case is ignored, so they stay in the order given; sorting by
        // character code would put A.txt and B before a.txt.
        QTest::newRow("equal in lower case keep restic's order")
            << QStringList{nodeLine("a.txt", "file", "/d/a.txt"), nodeLine("A.txt", "file", "/d/A.txt"),
                           nodeLine("B", "file", "/d/B")}
            << "/d" << QStringList{"a.txt", "A.txt", "B"};
        // The link "a" sorts after the folder "z", because a symlink is grouped with the files
        // whatever it points to.
        QTest::newRow("a link is no folder")
            << QStringList{nodeLine("z", "dir", "/d/z"), nodeLine("a", "symlink", "/d/a")} << "/d"
            << QStringList{"z", "a"};
        // Unlike in snapshotList(), a line that does not read costs just that line. The bad ones
        // are a time without a zone, a fractional size and text that is not JSON.
        QTest::newRow("bad entries dropped alone")
            << QStringList{nodeLine("bad", "file", "/d/bad", R"(,"mtime":"2024-05-01T10:11:12.123456")"),
                           nodeLine("half", "file", "/d/half", R"(,"size":1.5)"), "not json",
                           nodeLine("ok", "file", "/d/ok",
                                    R"(,"size":7,"mtime":"2024-05-01T10:11:12.1234Z")")}
            << "/d" << QStringList{"ok"};
        // "é" written as e and a combining accent is the same folder as the composed one.
        QTest::newRow("own entry in another normal form")
            << QStringList{nodeLine(QString::fromUtf8("caf\u00e9"), "dir", QString::fromUtf8("/caf\u00e9")),
                           nodeLine("x", "file", QString::fromUtf8("/caf\u00e9/x"))}
            << QString::fromUtf8("/cafe\u0301") << QStringList{"x"};
    }
    void folderEntries() {
        QFETCH(QStringList, lines);
        QFETCH(QString, dir);
        QFETCH(QStringList, expected);
        QStringList names;
        for (const Node& node :
             SnapshotRules::folderEntries(lines.join(QLatin1Char('\n')) + QLatin1Char('\n'), dir))
            names.append(node.name);
        QCOMPARE(names, expected);
    }

    void searchPattern_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("sent");
        QTest::newRow("plain word") << "report"
                                    << "*report*";
        // A pattern that already has a star goes to restic as typed, so "*.pdf" keeps meaning
        // "ends with .pdf". Without a star it is wrapped in two, which turns it into "contains".
        QTest::newRow("star kept") << "*.pdf"
                                   << "*.pdf";
        QTest::newRow("other wildcards still wrapped") << "report?"
                                                       << "*report?*";
        QTest::newRow("empty") << ""
                               << "**";
        // The wrapping also puts a star before the dash, so restic cannot take this pattern for an
        // option.
        QTest::newRow("leading dash") << "-v"
                                      << "*-v*";
    }
    void searchPattern() {
        QFETCH(QString, pattern);
        QFETCH(QString, sent);
        QCOMPARE(SnapshotRules::searchPattern(pattern), sent);
    }

    void foundItems() {
        // This order, newer first, is the one the results must follow, although the output below
        // names "old" before "new".
        const QList<Snapshot> snapshots{snapshotAt(QStringLiteral("new"), utc(2024, 6, 1, 0, 0, 0)),
                                        snapshotAt(QStringLiteral("old"), utc(2024, 5, 1, 0, 0, 0))};
        // Besides the usual matches this has a snapshot id that is not in the list, "gone", and a
        // record whose matches are null; both add nothing. That leaves one match from "new" and
        // two from "old".
        const QString output = QStringLiteral(
            R"([{"matches":[{"path":"/d/r.txt","type":"file"},{"path":"/d/r","type":"dir"}],"snapshot":"old"},)"
            R"({"matches":[{"path":"/d/r.txt","type":"file"}],"snapshot":"gone"},)"
            R"({"matches":null,"snapshot":"new"},)"
            R"({"matches":[{"path":"/d/r.txt","type":"file","size":3}],"hits":1,"snapshot":"new"}])");
        const QList<FoundItem> items = SnapshotRules::foundItems(output, snapshots);
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].snapshot.id, QStringLiteral("new"));
        QCOMPARE(items[1].path, QStringLiteral("/d/r.txt"));
        QCOMPARE(items[2].path, QStringLiteral("/d/r"));
        QVERIFY(!items[1].isDir);
        QVERIFY(items[2].isDir);
        // The identity is the snapshot's id followed directly by the path, so the same path in two
        // snapshots gives two identities, as the next check shows.
        QCOMPARE(items[0].identity(), QStringLiteral("new/d/r.txt"));
        QVERIFY(items[0].identity() != items[1].identity());

        // Without known snapshots no match can be assigned, so nothing is returned.
        QVERIFY(SnapshotRules::foundItems(output, {}).isEmpty());
        // A match without a type makes the result empty.
        QVERIFY(SnapshotRules::foundItems(QStringLiteral(R"([{"matches":[{"path":"/x"}],"snapshot":"new"}])"),
                                          snapshots)
                    .isEmpty());
    }

    void restoredName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("file") << "report.pdf"
                              << "restored" << 1 << "report (restored 2024-05-01 10-11).pdf";
        // The number appears from the second try on; a first copy carries none.
        QTest::newRow("second") << "report.pdf"
                                << "restored" << 2 << "report (restored 2024-05-01 10-11 2).pdf";
        QTest::newRow("folder") << "Photos"
                                << "restored" << 1 << "Photos (restored 2024-05-01 10-11)";
        // The mark goes before the last dot, so the file keeps the ending ".gz".
        QTest::newRow("last dot only") << "archive.tar.gz"
                                       << "restored" << 1 << "archive.tar (restored 2024-05-01 10-11).gz";
        // A dot at the very start does not begin an extension, so the mark goes at the end of the
        // whole name.
        QTest::newRow("hidden name") << ".env"
                                     << "restored" << 1 << ".env (restored 2024-05-01 10-11)";
        QTest::newRow("Russian") << "отчёт.pdf"
                                 << "восстановлено" << 3 << "отчёт (восстановлено 2024-05-01 10-11 3).pdf";
    }
    void restoredName() {
        QFETCH(QString, name);
        QFETCH(QString, mark);
        QFETCH(int, n);
        QFETCH(QString, expected);
        QCOMPARE(SnapshotRules::restoredName(name, mark, QStringLiteral("2024-05-01 10-11"), n), expected);
    }

    void literalPattern() {
        // A backslash is put before the star, the opening bracket, the question mark and the
        // backslash itself. The closing bracket, the blank and the dash stay as they are, since
        // without an open bracket they have no special meaning.
        QCOMPARE(SnapshotRules::literalPattern(QStringLiteral("/a/star*[x]?\\b c-")),
                 QStringLiteral("/a/star\\*\\[x]\\?\\\\b c-"));
    }

    // ---- against a real repository ----

    void snapshotsNewestFirst() {
        QVERIFY(m_snapshots[0].time > m_snapshots[1].time);
        for (const Snapshot& snapshot : m_snapshots) {
            QCOMPARE(snapshot.paths, QStringList{m_src});
            QVERIFY(snapshot.id.startsWith(snapshot.short_id));
        }
    }

    // A listing counts the backups it finds as the place's latest, whoever made them: its last backup
    // moves forward to the newest snapshot, never back, and never past now. The key files' time moves
    // only for a snapshot of the key files.
    void listingTellsTheLatestBackup_data() {
        // The three numbers are seconds relative to the newest snapshot's time: the last backup
        // known before, the clock during the listing, and the last backup expected afterwards.
        QTest::addColumn<std::optional<qint64>>("known");
        QTest::addColumn<qint64>("clock");
        QTest::addColumn<qint64>("latest");
        const qint64 hour = 3600;
        QTest::newRow("never backed up") << std::optional<qint64>() << hour << qint64(0);
        QTest::newRow("an older backup known") << std::optional<qint64>(-24 * hour) << hour << qint64(0);
        // A backup known to be 60 seconds newer than the snapshot stays, because a listing does
        // not move the time back.
        QTest::newRow("a newer backup known") << std::optional<qint64>(60) << hour << qint64(60);
        // The clock is an hour behind the snapshot, so the time is held at the clock: both are
        // -3600.
        QTest::newRow("a clock behind the snapshot") << std::optional<qint64>() << -hour << -hour;
    }
    void listingTellsTheLatestBackup() {
        QFETCH(std::optional<qint64>, known);
        QFETCH(qint64, clock);
        QFETCH(qint64, latest);
        const QDateTime newest = m_snapshots.first().time;
        const QDateTime before = m_clock.now();
        m_clock.set(newest.addSecs(clock));
        // Puts the clock back even when a check below fails, since a failed check returns from the
        // function at once.
        const auto restoreClock = qScopeGuard([&] { m_clock.set(before); });
        Place place = m_place;
        // Set on a copy, so m_place itself stays as it is for the other tests. The listing below
        // gets m_place, while the result is read from the copy kept in the settings.
        if (known) place.lastBackup = newest.addSecs(*known);
        Settings s = Engine::shared().settings();
        s.places = {place};
        s.lastKeysRun.reset();
        Engine::shared().setSettings(s);
        QCOMPARE(waitFor(Engine::shared().snapshots(m_place), kLimit).value_or(QList<Snapshot>()),
                 m_snapshots);
        QCOMPARE(Engine::shared().settings().places.first().lastBackup,
                 std::optional(newest.addSecs(latest)));
        QVERIFY(!Engine::shared().settings().lastKeysRun);
        // Takes the place out again so that later tests start without it in the Engine's settings.
        s.places.clear();
        Engine::shared().setSettings(s);
    }

    void list_data() {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QStringList>("expected");
        // Folders come first and each group is sorted without regard to case: report1.txt is
        // before "report[1].txt" because "1" sorts before "[", and "star*.txt" is before
        // star-other.txt because "*" sorts before "-". Gone is listed although it no longer exists
        // on disk, since the listing comes from the snapshot.
        QTest::newRow("backed-up folder")
            << m_src << QStringList{"-dash",          "Apps",        "Frozen",        "Gone",
                                    "Long",           "My Docs",     "Zeta",          "Папка",
                                    "A.txt",          "a.txt",       "b.txt",         "back\\slash.txt",
                                    "later.txt",      "report1.txt", "report[1].txt", "star*.txt",
                                    "star-other.txt", "what?.txt"};
        QTest::newRow("folder with a blank")
            << src(QStringLiteral("My Docs")) << QStringList{"sub", "a b.txt"};
        // The root shows the first part of the source's absolute path: for /tmp/x/src the section
        // at index 1 is "tmp", as index 0 is the empty text before the first slash.
        QTest::newRow("root") << "/" << QStringList{m_src.section(QLatin1Char('/'), 1, 1)};
    }
    void list() {
        QFETCH(QString, dir);
        QFETCH(QStringList, expected);
        const QList<Node> nodes =
            waitFor(Engine::shared().list(m_place, m_snapshots.first(), dir), kLimit).value();
        QStringList names;
        for (const Node& node : nodes) {
            names.append(node.name);
            // At the root the path is "/" and the name; joining as for other folders would give
            // two slashes.
            QCOMPARE(node.path, dir == QLatin1String("/") ? QLatin1Char('/') + node.name
                                                          : dir + QLatin1Char('/') + node.name);
            // Files must have a size and folders must have none.
            QCOMPARE(node.size.has_value(), !node.isDir());
            QVERIFY(node.mtime.has_value());
        }
        QCOMPARE(names, expected);
    }

    void find_data() {
        QTest::addColumn<QString>("pattern");
        // "<snapshot index>:<path below the backed-up folder>", a "/" at the end for a folder.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("plain words, every snapshot")
            << "a b" << QStringList{"0:My Docs/a b.txt", "1:My Docs/a b.txt"};
        // later.txt is missing from the first backup, so the older snapshot must give no result.
        QTest::newRow("case ignored, newest only") << "LATER" << QStringList{"0:later.txt"};
        QTest::newRow("star sent as given, leading dash")
            << "-file*" << QStringList{"0:-dash/-file.txt", "1:-dash/-file.txt"};
        QTest::newRow("Cyrillic in other case")
            << "ФАЙЛ" << QStringList{"0:Папка/файл.txt", "1:Папка/файл.txt"};
        // The folder and the file in it both match because the word is searched for in any case;
        // the results keep the newest snapshot first.
        QTest::newRow("folder and what is in it")
            << "Gone" << QStringList{"0:Gone/", "0:Gone/gone.txt", "1:Gone/", "1:Gone/gone.txt"};
        QTest::newRow("nothing") << "no-such-name" << QStringList{};
    }
    void find() {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        const QList<FoundItem> items = waitFor(Engine::shared().find(m_place, pattern), kLimit).value();
        QStringList found;
        QSet<QString> identities;
        for (const FoundItem& item : items) {
            // Turns the snapshot into its index for the expected text. A snapshot that is neither
            // of the two gives -1 and so fails the comparison.
            const int index = item.snapshot == m_snapshots[0] ? 0 : item.snapshot == m_snapshots[1] ? 1 : -1;
            QVERIFY(item.path.startsWith(m_src + QLatin1Char('/')));
            found.append(QString::number(index) + QLatin1Char(':') + item.path.mid(m_src.size() + 1) +
                         (item.isDir ? QStringLiteral("/") : QString()));
            identities.insert(item.identity());
        }
        QCOMPARE(found, expected);
        // A set drops duplicates, so equal sizes prove that no two results share an identity.
        QCOMPARE(identities.size(), items.size());
    }

    void restore_data() {
        // Every row restores a different item, and a new row must do so too: the copies stay on
        // disk, so a repeated item would find its first name taken. Nothing may be restored into
        // My Docs or Apps either, because restore() compares the copies with those folders as they
        // are now.
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("snapshot");
        // Where the copies land ("" for beside the original) and their names; %1 is the stamp.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("file with pattern characters, older snapshot") << "report[1].txt" << 1 << ""
                                                                      << "report[1] (restored %1).txt"
                                                                      << "report[1] (restored %1 2).txt";
        QTest::newRow("backslash") << "back\\slash.txt" << 0 << ""
                                   << "back\\slash (restored %1).txt"
                                   << "back\\slash (restored %1 2).txt";
        QTest::newRow("star") << "star*.txt" << 0 << ""
                              << "star* (restored %1).txt"
                              << "star* (restored %1 2).txt";
        QTest::newRow("question mark") << "what?.txt" << 0 << ""
                                       << "what? (restored %1).txt"
                                       << "what? (restored %1 2).txt";
        QTest::newRow("leading dash") << "-dash/-file.txt" << 0 << "-dash"
                                      << "-file (restored %1).txt"
                                      << "-file (restored %1 2).txt";
        QTest::newRow("Cyrillic") << "Папка/файл.txt" << 0 << "Папка"
                                  << "файл (restored %1).txt"
                                  << "файл (restored %1 2).txt";
        QTest::newRow("folder with a blank") << "My Docs" << 0 << ""
                                             << "My Docs (restored %1)"
                                             << "My Docs (restored %1 2)";
        // The snapshot has the file, but its folder was removed in initTestCase. The test does not
        // create Downloads, so the restore has to.
        QTest::newRow("original folder gone: Downloads") << "Gone/gone.txt" << 0 << "<downloads>"
                                                         << "gone (restored %1).txt"
                                                         << "gone (restored %1 2).txt";
        QTest::newRow("folder named with a slash at the end") << "Apps/" << 0 << ""
                                                              << "Apps (restored %1)"
                                                              << "Apps (restored %1 2)";
        // The marked names stay within 255 bytes: whole letters come off the stem, 6 and then 7 of them.
        const QString letter = QStringLiteral("e\u0301");
        // The first mark has 28 bytes and the second 30. 74 letters give 222 + 28 + 4 = 254 bytes
        // and 73 give 219 + 30 + 4 = 253; one letter more would pass 255 both times. The letter
        // and its accent are cut together.
        QTest::newRow("name that the mark makes too long")
            << QStringLiteral("Long/") + longName() << 0 << "Long"
            << letter.repeated(74) + " (restored %1).txt" << letter.repeated(73) + " (restored %1 2).txt";
    }
    void restore() {
        if (isRussian()) QSKIP("the names below are the English ones");
        QFETCH(QString, item);
        QFETCH(int, snapshot);
        QFETCH(QString, folder);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const Snapshot& from = m_snapshots[snapshot];
        const QString path = src(item);
        const QString destination = folder == QLatin1String("<downloads>") ? downloads()
                                    : folder.isEmpty()                     ? m_src
                                                                           : src(folder);
        const QFileInfo original(path);
        const QByteArray before = original.isFile() ? readFile(path) : QByteArray();

        // Restores the same item twice, so the second run finds the first copy in the way and has
        // to take the name with the 2.
        for (const QString& name : {first, second}) {
            const Result<QString> restored =
                waitFor(Engine::shared().restore(m_place, from, path), kLimit).value();
            QVERIFY2(restored.ok(), qPrintable(restored.error()));
            QCOMPARE(*restored, destination + QLatin1Char('/') + name.arg(stamp(from)));
            QVERIFY(QFile::encodeName(QFileInfo(*restored).fileName()).size() <= 255);
            if (QFileInfo(*restored).isDir()) {
                // As the folder is now: nothing in it changed since.
                QCOMPARE(contentsBelow(*restored), contentsBelow(path));
            } else {
                // Compared with the text from the time of the backup, not with the file now there:
                // for "report[1].txt" the original says "edited since" but the copy must say "old
                // report[1].txt".
                QCOMPARE(readFile(*restored), "old " + item.toUtf8());
            }
            QCOMPARE(restoreLeftovers(destination), QStringList());
        }
        // Skipped for folders and for the removed file, which have no current contents to compare.
        if (original.isFile()) QCOMPARE(readFile(path), before);
        // Only the item itself came back, no namesake its name would match as a pattern.
        QVERIFY(!QFileInfo::exists(src(QStringLiteral("star-other (restored %1).txt").arg(stamp(from)))));
        QVERIFY(!QFileInfo::exists(src(QStringLiteral("report1 (restored %1).txt").arg(stamp(from)))));
    }

    void restoreNeverOverwrites() {
        if (isRussian()) QSKIP("the names below are the English ones");
        const Snapshot& from = m_snapshots[0];
        QStringList taken;
        // Takes the unnumbered name and the numbers 2 to 100, each with its own text, so that any
        // overwritten file would show.
        for (int n = 1; n <= 100; ++n) {
            const QString name = SnapshotRules::restoredName(QStringLiteral("b.txt"),
                                                             QStringLiteral("restored"), stamp(from), n);
            taken.append(src(name));
            QVERIFY(writeFile(taken.last(), "mine " + QByteArray::number(n)));
        }
        const Result<QString> restored =
            waitFor(Engine::shared().restore(m_place, from, src(QStringLiteral("b.txt"))), kLimit).value();
        QVERIFY(!restored.ok());
        // The error names the last of the hundred, which shows that the restore gives up after
        // that one.
        QVERIFY(restored.error().contains(taken.last()));
        for (int n = 1; n <= 100; ++n)
            QCOMPARE(readFile(taken[n - 1]), "mine " + QByteArray::number(n));
        QCOMPARE(readFile(src(QStringLiteral("b.txt"))), QByteArray("old b.txt"));
        QCOMPARE(restoreLeftovers(m_src), QStringList());
        // Removes the hundred files so that they do not stay in the shared source folder.
        for (const QString& path : taken)
            QFile::remove(path);
    }

    // restic keeps the modes of folders, 0555 too: the item still leaves its temporary copy, and
    // keeps its own modes where it lands.
    void restoreFromReadOnlyFolder_data() {
        QTest::addColumn<QString>("item");
        // Where the copy lands below the backed-up folder, its name, and its modes ("." for itself).
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("modes");
        QTest::newRow("read-only file in a read-only folder")
            << "Frozen/cold.txt"
            << "Frozen"
            << "cold (restored %1).txt" << QStringList{". 444"};
        QTest::newRow("read-only folder in a read-only folder")
            << "Frozen/Ice"
            << "Frozen"
            << "Ice (restored %1)" << QStringList{". 555", "ice.txt 444"};
        // Modes come from the snapshot, not from the disk: Frozen was set to 0755 after the
        // backup, but its copy must have 555 again. This copy lands directly in the source folder.
        QTest::newRow("read-only folder")
            << "Frozen"
            << ""
            << "Frozen (restored %1)" << QStringList{". 555", "Ice 555", "Ice/ice.txt 444", "cold.txt 444"};
    }
    void restoreFromReadOnlyFolder() {
        if (isRussian()) QSKIP("the names below are the English ones");
        // Permission bits do not hold root back, so for root a read-only folder would be no
        // obstacle and this test would show nothing. The test ends here when the call returns
        // false.
        if (!runUnprivileged(true)) return;
        QFETCH(QString, item);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QStringList, modes);
        const Snapshot& from = m_snapshots[0];
        const QString destination = folder.isEmpty() ? m_src : src(folder);
        const Result<QString> restored =
            waitFor(Engine::shared().restore(m_place, from, src(item)), kLimit).value();
        QVERIFY2(restored.ok(), qPrintable(restored.error()));
        QCOMPARE(*restored, destination + QLatin1Char('/') + name.arg(stamp(from)));
        QCOMPARE(modesBelow(*restored), modes);
        if (QFileInfo(*restored).isFile()) QCOMPARE(readFile(*restored), "old " + item.toUtf8());
        QCOMPARE(restoreLeftovers(destination), QStringList());
    }

    // A dangling link takes its name as much as anything else: the next name is used, the link stays.
    void restorePassesDanglingLink() {
        const Snapshot& from = m_snapshots[0];
        const QString nowhere = m_work.filePath(QStringLiteral("nowhere"));
        // Builds the names with restoredMark(), the mark in the current language, so this test
        // need not be skipped in Russian.
        const auto candidate = [&](int n) {
            return src(SnapshotRules::restoredName(QStringLiteral("A.txt"), restoredMark(), stamp(from), n));
        };
        // The link occupies the first name but points to nothing. QFileInfo::exists follows links
        // and would report false for that name, so it is not enough to tell whether a name is
        // free.
        QVERIFY(QFile::link(nowhere, candidate(1)));
        const Result<QString> restored =
            waitFor(Engine::shared().restore(m_place, from, src(QStringLiteral("A.txt"))), kLimit).value();
        QVERIFY2(restored.ok(), qPrintable(restored.error()));
        QCOMPARE(*restored, candidate(2));
        QCOMPARE(readFile(*restored), QByteArray("old A.txt"));
        QCOMPARE(QFileInfo(candidate(1)).symLinkTarget(), nowhere);
        // Writing through the link would have created its target; the target must still be absent.
        QVERIFY(!QFileInfo::exists(nowhere));
        QCOMPARE(restoreLeftovers(m_src), QStringList());
    }

    void restoreMissingItem() {
        const Result<QString> restored =
            waitFor(Engine::shared().restore(m_place, m_snapshots[0], src(QStringLiteral("never-there.txt"))),
                    kLimit)
                .value();
        // The item is in neither snapshot. The error is the one meaning that nothing was found,
        // and no temporary folder remains.
        QCOMPARE(restored.error(), localized(QStringLiteral("Ничего не найдено")));
        QCOMPARE(restoreLeftovers(m_src), QStringList());
    }

    void withoutPassword() {
        QVERIFY(Keychain::set(QString(), KeychainAccount::repositoryPassword));
        // Set up right after the password is removed, so it comes back even when a check fails;
        // the verify tests further down need it.
        const auto restoreKey =
            qScopeGuard([] { QVERIFY(Keychain::set(kPassword, KeychainAccount::repositoryPassword)); });
        Engine& engine = Engine::shared();
        const Result<QString> restored =
            waitFor(engine.restore(m_place, m_snapshots[0], src("b.txt")), kLimit).value();
        // Of the four calls, restore is the one that reports the missing key as an error. The
        // other three finish in time and give empty lists.
        QCOMPARE(restored.error(), localized(QStringLiteral("Нужен ключ")));
        QCOMPARE(restoreLeftovers(m_src), QStringList());
        QVERIFY(waitFor(engine.snapshots(m_place), kLimit).value().isEmpty());
        QVERIFY(waitFor(engine.list(m_place, m_snapshots[0], m_src), kLimit).value().isEmpty());
        QVERIFY(waitFor(engine.find(m_place, QStringLiteral("b")), kLimit).value().isEmpty());
    }

    // ---- the backup check ----

    void verify_data() {
        QTest::addColumn<QStringList>("repositories");
        QTest::addColumn<bool>("passed");
        // The report lines after the heading, "<title>" standing for the place kind's title.
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("binary file read back") << QStringList{"binary"} << true << QStringList{"✅ <title>"};
        // The check must also pass when a backup has nothing but an empty file and one of a
        // million bytes.
        QTest::newRow("only empty and large files")
            << QStringList{"large"} << true << QStringList{"✅ <title>"};
        // One damaged place makes the whole check fail, but the place before it still gets its own
        // good line. An expected line that ends with ": " is just a beginning, since the reason
        // after it comes from the failed check.
        QTest::newRow("second one damaged")
            << QStringList{"binary", "damaged"} << false << QStringList{"✅ <title>", "❌ <title>: "};
    }
    void verify() {
        QFETCH(QStringList, repositories);
        QFETCH(bool, passed);
        QFETCH(QStringList, lines);

        // One repository per content; the damaged one is a copy whose every pack lost some bytes.
        const QString base = m_work.path() + QStringLiteral("/check");
        // The first row to run builds all the repositories and later rows reuse them, so any
        // single row also works when run alone.
        if (!QFileInfo::exists(base)) {
            const auto copy = [](const QString& from, const QString& to) {
                return QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to}) == 0;
            };
            // A repository's configuration and keys are files in its folder, so the copies of this
            // empty one open with the same password and need no init of their own.
            const QString empty = base + QStringLiteral("/empty");
            makeRepository(empty);
            QVERIFY(copy(empty, base + QStringLiteral("/binary")));
            QVERIFY(copy(empty, base + QStringLiteral("/large")));

            // Not valid UTF-8: its decoded text is longer than the file.
            QByteArray bytes;
            // The values run from 0x80 to 0xFF and start over, so there is no ASCII byte among
            // them.
            for (int i = 0; i < 1000; ++i)
                bytes.append(static_cast<char>(0x80 + i % 128));
            QVERIFY(writeFile(base + QStringLiteral("/binary-src/data.bin"), bytes));
            backUp(folderPlace(base + QStringLiteral("/binary")), base + QStringLiteral("/binary-src"));
            QVERIFY(writeFile(base + QStringLiteral("/large-src/empty"), {}));
            QVERIFY(writeFile(base + QStringLiteral("/large-src/big"), QByteArray(1'000'000, 'x')));
            backUp(folderPlace(base + QStringLiteral("/large")), base + QStringLiteral("/large-src"));

            // Copied after the backup into "binary" and before any damage, so that the intact
            // repository stays usable beside it.
            QVERIFY(copy(base + QStringLiteral("/binary"), base + QStringLiteral("/damaged")));
            QDirIterator packs(base + QStringLiteral("/damaged/data"), QDir::Files,
                               QDirIterator::Subdirectories);
            while (packs.hasNext()) {
                QFile pack(packs.next());
                // restic keeps its pack files read-only, so the owner first needs write
                // permission.
                QVERIFY(pack.setPermissions(pack.permissions() | QFile::WriteOwner));
                QVERIFY(pack.open(QIODevice::ReadWrite));
                // Opening for reading and writing does not cut the file, and the 64 zero bytes
                // replace what is there from a third of the way in. The file is still present and
                // its repository still opens, so the damage shows when the contents are read.
                QVERIFY(pack.seek(pack.size() / 3));
                QCOMPARE(pack.write(QByteArray(64, '\0')), 64);
            }
        }

        m_clock.set(utc(2026, 3, 1, 9, 0, 0));

        Engine& engine = Engine::shared();
        Settings s = engine.settings();
        s.telegramChatId = QStringLiteral("42");
        s.places.clear();
        for (const QString& name : repositories)
            s.places.append(folderPlace(base + QLatin1Char('/') + name));
        // Starts from the opposite of the expected outcome, and without a time, so the checks
        // below cannot pass on values that were there before.
        s.lastCheckOK = !passed;
        s.lastCheck.reset();
        engine.setSettings(s);

        QStringList progress;
        // Collects the progress texts while the check runs. It is disconnected right afterwards
        // because the lambda holds a reference to the local list, while the Engine lives on.
        const auto connection = connect(&engine, &Engine::progressChanged, this,
                                        [&](const QString& text) { progress.append(text); });
        QVERIFY(waitFor(engine.verify(), kLimit));
        disconnect(connection);

        QCOMPARE(engine.settings().lastCheckOK, passed);
        QCOMPARE(engine.settings().lastCheck, m_clock.now());
        QVERIFY(!engine.running());
        QCOMPARE(engine.progress(), QString());
        const QString step = localized(QStringLiteral("Проверка целостности")) + QStringLiteral(" · ") +
                             title(PlaceKind::folder);
        // Once even in the row with two places, since both have the same title and so the same
        // text.
        QCOMPARE(progress.count(step), 1);

        // The message may still be on its way when verify() is done, so its arrival is awaited for
        // up to 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_telegram->requests().size(), 1, 30'000);
        const QStringList message = QJsonDocument::fromJson(m_telegram->requests().first().body)
                                        .object()
                                        .value(QStringLiteral("text"))
                                        .toString()
                                        .split(QLatin1Char('\n'));
        const QString heading =
            (passed ? QStringLiteral("🟢 ") : QStringLiteral("🔴 ")) + appName() + QStringLiteral(" — ") +
            localized(QStringLiteral("Проверка копий")) + QStringLiteral(": ") +
            localized(passed ? QStringLiteral("всё в порядке") : QStringLiteral("есть ошибки"));
        QCOMPARE(message.value(0), heading);
        // The heading and one line per place, nothing else. This also makes the indexing in the
        // loop below safe.
        QCOMPARE(message.size(), lines.size() + 1);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString expected =
                QString(lines[i]).replace(QStringLiteral("<title>"), title(PlaceKind::folder));
            if (expected.endsWith(QStringLiteral(": ")))
                QVERIFY2(message[i + 1].startsWith(expected) && message[i + 1].size() > expected.size(),
                         qPrintable(message[i + 1]));
            else
                QCOMPARE(message[i + 1], expected);
        }
    }

    void verifyWithNothingToCheck_data() {
        QTest::addColumn<QVariant>("lastOutcome");
        // An invalid QVariant stands for "never checked" and becomes an empty optional in the
        // settings.
        QTest::newRow("last check failed") << QVariant(false);
        QTest::newRow("last check passed") << QVariant(true);
        QTest::newRow("never checked") << QVariant();
    }
    void verifyWithNothingToCheck() {
        QFETCH(QVariant, lastOutcome);
        m_clock.set(utc(2026, 4, 1, 9, 0, 0));

        Engine& engine = Engine::shared();
        Settings s = engine.settings();
        s.telegramChatId = QStringLiteral("42");
        // Points at the good repository but is switched off. Together with the github place this
        // gives a list that is not empty and still has nothing to check.
        Place disabled = folderPlace(m_place.path);
        disabled.enabled = false;
        Place github = Place::make(PlaceKind::github);
        s.places = {disabled, github};
        s.lastCheckOK = lastOutcome.isValid() ? std::optional<bool>(lastOutcome.toBool()) : std::nullopt;
        engine.setSettings(s);

        QVERIFY(waitFor(engine.verify(), kLimit));
        // Nothing failed: an earlier failure no longer keeps the status red.
        QCOMPARE(engine.settings().lastCheckOK, std::optional<bool>(true));
        QCOMPARE(engine.settings().lastCheck, m_clock.now());
        QVERIFY(!engine.running());
        // The overall status must follow the new outcome, also in the row that starts with a
        // failed check.
        QVERIFY(engine.status() != Status::error);

        QTRY_COMPARE_WITH_TIMEOUT(m_telegram->requests().size(), 1, 30'000);
        const QString message = QJsonDocument::fromJson(m_telegram->requests().first().body)
                                    .object()
                                    .value(QStringLiteral("text"))
                                    .toString();
        // With no places checked the message is the heading and its line break, with no place
        // lines after it.
        QCOMPARE(message, QStringLiteral("🟢 ") + appName() + QStringLiteral(" — ") +
                              localized(QStringLiteral("Проверка копий")) + QStringLiteral(": ") +
                              localized(QStringLiteral("всё в порядке")) + QLatin1Char('\n'));
    }

    void verifyWhileRunning() {
        Engine& engine = Engine::shared();
        Settings s = engine.settings();
        s.places = {m_place};
        s.lastCheck.reset();
        engine.setSettings(s);
        // Acts as if another run were going on. verify() must then still finish, but without
        // recording a check, so lastCheck stays empty.
        engine.setRunning(true);
        QVERIFY(waitFor(engine.verify(), kLimit));
        // The flag is on the shared Engine and would otherwise outlast this test.
        engine.setRunning(false);
        QCOMPARE(engine.settings().lastCheck, std::nullopt);
    }
};

// Provides an event loop without needing a display, which the waiting and the web requests depend
// on. The moc file is included below because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestRestore)
#include "TestRestore.moc"
