/*
 * Drives the restore model, its view and the file reveal against real restic repositories built in
 * a temporary folder. One source tree and two repositories are made before the first test and
 * shared by the rest, so what a test leaves on disk is what later tests see. Model work is
 * asynchronous: a test starts an operation, spins the event loop until loading() turns false, then
 * checks the state. Control files next to a restic wrapper hold chosen calls back, which makes
 * results arrive in a set order. The variable ARKEL_TEST_OWNER decides whether the owner check
 * lets a load or restore through.
 */
#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/restore/DateText.h"
#include "app/restore/RestoreModel.h"
#include "app/restore/RestoreView.h"
#include "kit/glass/GlassLook.h"
#include "platform/FileReveal.h"
#include "tests/HelperProgram.h"
#include "tests/app/ScreenFixture.h"

#include <QAbstractItemModelTester>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <memory>

using namespace ScreenFixture;

// Stands in for the desktop's file manager on the session bus and notes what it was asked to show.
class FakeFileManager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Grows in order of arrival over several calls, so a test can check both the count and the
    // sequence.
    QStringList shown;

public slots:
    // The slot's name and argument types form the D-Bus method that callers look up, an array of
    // strings and a string. Renaming it or changing a type would leave their calls unanswered.
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

namespace {

// restic, passed through; a listing of the folder named in the file "slow-dir", or of the snapshots of
// the repository named in "slow-repo", waits until the file "release" appears, so a test decides when
// it ends.
const QByteArray kResticWrapper = R"SH(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = snapshots ] && [ -f "$here/slow-repo" ] && [ "$RESTIC_REPOSITORY" = "$(cat "$here/slow-repo")" ]; then
  while [ ! -f "$here/release" ]; do sleep 0.05; done
fi
if [ "$1" = ls ] && [ -f "$here/slow-dir" ]; then
  slow=$(cat "$here/slow-dir")
  for arg in "$@"; do
    if [ "$arg" = "$slow" ]; then
      while [ ! -f "$here/release" ]; do sleep 0.05; done
    fi
  done
fi
exec /usr/bin/restic "$@"
)SH";

// Keeps the order of the nodes, so comparing the result with a list also checks the sorting.
QStringList paths(const QList<Node>& nodes) {
    QStringList out;
    for (const Node& n : nodes)
        out.append(n.path);
    return out;
}

} // namespace

// QtTest runs the private slots in the order they are declared, with initTestCase first, init
// before each test and cleanupTestCase last. A slot ending in _data supplies the rows for the test
// of the same name. The helpers above the slots are ordinary methods and are not run as tests.
class TestRestoreView : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Holds the source folders and both repositories; the folder goes away with the test object.
    QTemporaryDir m_work;
    QTemporaryDir m_defaults;
    // Absolute and without a trailing slash, since src() adds the separator and tests compare it
    // directly with dir().
    QString m_src;
    QString m_other;
    // Two snapshots of m_src.
    Place m_place;
    // One snapshot of m_src and m_other together.
    Place m_pair;
    // A member, so that the wrapper lasts through all tests. The script looks for its control
    // files in its own folder, which tests reach through HelperProgram::folder().
    std::unique_ptr<HelperProgram> m_wrapper;

    QString src(const QString& relative) const { return m_src + QLatin1Char('/') + relative; }

    // True at once when nothing is loading, so call it after the operation has been started. The
    // result says whether the load ended in time and has to be checked.
    static bool idle(const RestoreModel& model) {
        return spinUntil([&] { return !model.loading(); });
    }
    // A model on screen the way the view makes it: first place chosen, newest snapshot open.
    void appeared(RestoreModel& model) {
        // Relies on m_place being first in the list of places and having exactly two snapshots of
        // the single folder m_src.
        model.appear();
        QVERIFY(idle(model));
        QCOMPARE(model.snaps().size(), 2);
        QCOMPARE(model.dir(), m_src);
    }

private slots:
    void initTestCase() {
        // Comes first, before anything is written or any model is made.
        setUp(m_data, m_defaults);
        // Fixes local time for the whole process, so that 14:05 UTC reads as 2:05 PM in the date
        // tests on any machine. tzset() makes the C library take up the changed variable.
        qputenv("TZ", "UTC");
        tzset();
        m_wrapper = std::make_unique<HelperProgram>(QStringLiteral("restic"), kResticWrapper);

        // The space in the folder name, and the spaces, Cyrillic letters, asterisk and leading
        // dashes in the file names below, are there to break careless quoting, pattern matching
        // and option parsing. Each file holds "old " and its relative path, so a restored copy
        // shows which file it came from.
        m_src = m_work.path() + QStringLiteral("/My Files");
        for (const char* file : {"Папка с файлами/отчёт 1.txt", "star*.txt", "-x Привет.txt", "-xray",
                                 "x-ray.txt", "Gone/gone file.txt", "Slow/s.txt", "Fast/f.txt", "Fast/g.txt"})
            QVERIFY(writeFile(src(QString::fromUtf8(file)), QByteArray("old ") + file));
        m_place = makeRepository(m_work.path() + QStringLiteral("/repo"));
        // The first snapshot has to be taken before "Gone" is deleted, as it is the only one in
        // this repository that holds "Gone/gone file.txt".
        QVERIFY(backUp(m_place, {m_src}));
        // The second snapshot lacks "Gone" and has a file of its own.
        QVERIFY(QDir(src(QStringLiteral("Gone"))).removeRecursively());
        // Five bytes long, which the size check in firstAppearance counts on.
        QVERIFY(writeFile(src(QStringLiteral("later.txt")), "later"));
        QVERIFY(backUp(m_place, {m_src}));

        m_other = m_work.path() + QStringLiteral("/Other");
        QVERIFY(writeFile(m_other + QStringLiteral("/o.txt"), "o"));
        m_pair = makeRepository(m_work.path() + QStringLiteral("/pair"));
        // Taken after the changes above, so this snapshot has no "Gone" either. Its two paths are
        // what sends the model to the root instead of a backed-up folder.
        QVERIFY(backUp(m_pair, {m_src, m_other}));
        // The order matters: the model opens the first place by itself, and most tests expect that
        // to be m_place.
        usePlaces({m_place, m_pair});
    }

    // Runs before each test, so a refusal set by one test does not carry over into the next.
    void init() { qputenv("ARKEL_TEST_OWNER", "yes"); }

    void cleanupTestCase() {
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
        GlassLook::shared().setTheme(QStringLiteral("system"));
    }

    // ---- first appearance ----

    void firstAppearance() {
        RestoreModel model;
        // Checks the row model's signals and indexes at every change and reports a breach as a
        // test failure. It is attached before appear(), so the first filling of the list is
        // covered too.
        QAbstractItemModelTester tester(model.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.appear();
        // The place is chosen and loading is set before appear() returns, without a turn of the
        // event loop.
        QCOMPARE(model.placeId(), std::optional<QUuid>(m_place.id));
        QVERIFY(model.loading());
        QVERIFY(idle(model));
        QCOMPARE(model.snaps().size(), 2);
        // Newest first, and the newest is the one chosen.
        QVERIFY(model.snaps().at(0).time >= model.snaps().at(1).time);
        QCOMPARE(model.snap(), std::optional<Snapshot>(model.snaps().first()));
        QCOMPARE(model.dir(), m_src);
        QVERIFY(paths(model.nodes()).contains(src(QStringLiteral("later.txt"))));
        QCOMPARE(model.rows()->rowCount(), model.nodes().size());
        // Folders first, with the accent symbol; files with their size.
        const QModelIndex first = model.rows()->index(0);
        QCOMPARE(first.data(RestoreRows::symbolRole).toString(), QStringLiteral("folder.fill"));
        QCOMPARE(first.data(RestoreRows::detailRole).toString(), QString());
        QVERIFY(first.data(RestoreRows::accentRole).toBool());
        const int later = model.rows()->rowOf(src(QStringLiteral("later.txt")));
        QCOMPARE(model.rows()->index(later).data(RestoreRows::detailRole).toString(), byteCount(5));
        // Nothing is selected yet.
        QVERIFY(!model.canRestore());
        QCOMPARE(model.note(), localized(QStringLiteral(
                                   "Ничего не затирается: файл кладётся рядом с подписью «восстановлено».")));
    }

    void severalPathsOpenTheRoot() {
        RestoreModel model;
        model.appear();
        QVERIFY(idle(model));
        // With one backed-up path the model opens that path; with two there is no single folder to
        // open, so it starts at the root.
        model.choosePlace(m_pair.id);
        QVERIFY(idle(model));
        QCOMPARE(model.snaps().size(), 1);
        QCOMPARE(model.snap()->paths.size(), 2);
        QCOMPARE(model.dir(), QStringLiteral("/"));
        QVERIFY(!model.canGoUp());
    }

    void ownerRefusesTheLoad() {
        // Set before appear(), so the very first load is refused. The model must still come to
        // rest, with no snapshots and no listing.
        qputenv("ARKEL_TEST_OWNER", "no");
        RestoreModel model;
        model.appear();
        QVERIFY(idle(model));
        QVERIFY(model.snaps().isEmpty());
        QVERIFY(!model.snap());
        QVERIFY(model.nodes().isEmpty());
    }

    void noPlaces() {
        usePlaces({});
        RestoreModel model;
        model.appear();
        QVERIFY(!model.placeId());
        QVERIFY(!model.loading());
        QVERIFY(!model.canSearch());
        // Later tests need both places again, in the same order.
        usePlaces({m_place, m_pair});
    }

    // ---- browsing ----

    void goUp_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("a subfolder") << "sub"
                                     << "";
        // Going up may leave the backed-up folder, as its parents can be listed in the snapshot
        // too.
        QTest::newRow("the backed-up folder") << ""
                                              << "..";
        // The parent of a one-level path has to come out as "/" and not as an empty string.
        QTest::newRow("a folder below the root") << "/tmp"
                                                 << "/";
        // Going up from the root stays there.
        QTest::newRow("the root") << "/"
                                  << "/";
    }
    void goUp() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        // Empty stands for the backed-up folder, ".." for its parent.
        const auto resolve = [this](const QString& p) {
            if (p.isEmpty()) return m_src;
            // absolutePath() drops the last part: "/w/My Files" gives "/w".
            if (p == QLatin1String("..")) return QFileInfo(m_src).absolutePath();
            if (p == QLatin1String("sub")) return src(QStringLiteral("Папка с файлами"));
            return p;
        };
        RestoreModel model;
        appeared(model);
        model.open(resolve(from));
        QVERIFY(idle(model));
        QCOMPARE(model.dir(), resolve(from));
        model.goUp();
        QVERIFY(idle(model));
        QCOMPARE(model.dir(), resolve(to));
    }

    void doubleOpenKeepsTheNewerListing() {
        RestoreModel model;
        appeared(model);
        const QString slow = src(QStringLiteral("Slow"));
        const QString fast = src(QStringLiteral("Fast"));
        // Has to exist before open(slow), because the wrapper looks for it once, when it starts.
        // It compares whole arguments, so only a listing of exactly this folder waits.
        QVERIFY(writeFile(HelperProgram::folder() + QStringLiteral("/slow-dir"), slow.toUtf8()));
        // Runs even when a check fails and returns early. A leftover "release" would let later
        // held calls pass straight through.
        const auto cleanup = qScopeGuard([] {
            QFile::remove(HelperProgram::folder() + QStringLiteral("/slow-dir"));
            QFile::remove(HelperProgram::folder() + QStringLiteral("/release"));
        });
        model.open(slow);
        // The second listing overtakes the first, which is still held by the wrapper.
        model.open(fast);
        QVERIFY(spinUntil([&] { return model.dir() == fast; }));
        // The slow listing still runs, and the screen says so.
        QVERIFY(model.loading());
        // Now the older listing ends last. Its result must be dropped, or dir() would jump back to
        // "Slow".
        QVERIFY(writeFile(HelperProgram::folder() + QStringLiteral("/release"), ""));
        QVERIFY(idle(model));
        QCOMPARE(model.dir(), fast);
        QCOMPARE(paths(model.nodes()),
                 (QStringList{src(QStringLiteral("Fast/f.txt")), src(QStringLiteral("Fast/g.txt"))}));
    }

    void aChangeOfPlaceDropsTheLoadUnderWay() {
        RestoreModel model;
        appeared(model);
        // Written only after the first load has finished; earlier, that load would itself wait for
        // "release".
        QVERIFY(
            writeFile(HelperProgram::folder() + QStringLiteral("/slow-repo"), m_place.repository().toUtf8()));
        const auto cleanup = qScopeGuard([] {
            QFile::remove(HelperProgram::folder() + QStringLiteral("/slow-repo"));
            QFile::remove(HelperProgram::folder() + QStringLiteral("/release"));
        });
        // Away to the other place and back starts a slow load of the first; then the other again.
        model.choosePlace(m_pair.id);
        model.choosePlace(m_place.id);
        model.choosePlace(m_pair.id);
        QVERIFY(spinUntil([&] { return model.dir() == QLatin1String("/"); }));
        // The held snapshot listing of m_place is still running although the chosen place is
        // already on screen.
        QVERIFY(model.loading());
        QVERIFY(writeFile(HelperProgram::folder() + QStringLiteral("/release"), ""));
        QVERIFY(idle(model));
        QCOMPARE(model.placeId(), std::optional<QUuid>(m_pair.id));
        // One snapshot belongs to m_pair; two would mean that the late answer for m_place had
        // replaced it.
        QCOMPARE(model.snaps().size(), 1);
        QCOMPARE(model.snap()->paths.size(), 2);
        QCOMPARE(model.dir(), QStringLiteral("/"));
    }

    // ---- search ----

    void shortQueryDoesNotSearch() {
        RestoreModel model;
        appeared(model);
        model.setQuery(QStringLiteral("x"));
        QVERIFY(!model.canSearch());
        // Asking for a search with too short a query starts nothing, so loading() is checked
        // without waiting.
        model.search();
        QVERIFY(!model.loading());
        QVERIFY(!model.found());
        // One character as a reader counts it, though two in UTF-16.
        model.setQuery(QStringLiteral("🦠"));
        QVERIFY(!model.canSearch());
        model.setQuery(QStringLiteral("xr"));
        QVERIFY(model.canSearch());
    }

    void leadingDashQueryIsAName() {
        RestoreModel model;
        QAbstractItemModelTester tester(model.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        appeared(model);
        // Passed on carelessly, a leading dash would be read as an option. The pattern must match
        // "-x Привет.txt" and "-xray" but not "x-ray.txt", where the dash comes second.
        model.setQuery(QStringLiteral("-x*"));
        model.search();
        QVERIFY(idle(model));
        QVERIFY(model.found());
        QStringList hits;
        for (const FoundItem& item : *model.found())
            hits.append(item.path);
        // Both files are in both snapshots, so a path can turn up twice. The sort puts the name
        // with the space first, since a space sorts before "r".
        hits.removeDuplicates();
        hits.sort();
        QCOMPARE(hits, (QStringList{src(QStringLiteral("-x Привет.txt")), src(QStringLiteral("-xray"))}));
        // The list keeps a row for each hit, repeated paths included, so it is compared with
        // found() and not with the reduced hits.
        QCOMPARE(model.rows()->rowCount(), model.found()->size());
        // Hits show their snapshot's time and plain symbols.
        const QModelIndex hit = model.rows()->index(0);
        QCOMPARE(hit.data(RestoreRows::detailRole).toString(),
                 abbreviatedDateTime(model.found()->first().snapshot.time));
        QCOMPARE(hit.data(RestoreRows::symbolRole).toString(), QStringLiteral("doc"));
        QVERIFY(!hit.data(RestoreRows::accentRole).toBool());
        // Closing the results brings back the folder, nothing selected.
        model.setSelected(model.found()->first().identity());
        model.closeResults();
        QVERIFY(!model.found());
        QVERIFY(!model.selected());
        QCOMPARE(model.rows()->rowCount(), model.nodes().size());
    }

    void searchWithoutHits() {
        RestoreModel model;
        appeared(model);
        model.setQuery(QStringLiteral("nothing-like-this"));
        model.search();
        QVERIFY(idle(model));
        // A search that found nothing leaves an empty list, unlike the unset value that means no
        // results are being shown.
        QVERIFY(model.found() && model.found()->isEmpty());
        QCOMPARE(model.rows()->rowCount(), 0);
    }

    // ---- restore ----

    void hitRestoresFromItsOwnSnapshot() {
        FakeFileManager manager;
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.isConnected());
        // The object is registered before the name, so a caller that sees the name can already
        // reach the object.
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                   QDBusConnection::ExportAllSlots));
        // Fails if another program on this session bus already owns the name.
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        // Declared after manager, so it runs before manager is destroyed. Giving up the name also
        // matters to revealFallsBackToTheParentFolder, which needs it unowned.
        const auto cleanup = qScopeGuard([&] {
            bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        });

        RestoreModel model;
        appeared(model);
        // Only the older snapshot holds the file; the picker shows the newer one.
        model.setQuery(QStringLiteral("gone file"));
        model.search();
        QVERIFY(idle(model));
        QCOMPARE(model.found()->size(), 1);
        const FoundItem hit = model.found()->first();
        // Index 1 is the older of the two snapshots, as the list runs newest first.
        QCOMPARE(hit.snapshot, model.snaps().at(1));
        QVERIFY(model.snap() != hit.snapshot);
        model.setSelected(hit.identity());
        QVERIFY(model.canRestore());

        // The folder that held it is back, empty: the copy goes beside the original's place.
        QVERIFY(QDir().mkpath(src(QStringLiteral("Gone"))));
        // The stamp comes from the snapshot's time, not the time of the restore, and has no
        // seconds. For a snapshot of 31 January 2025, 14:05, it is "2025-01-31 14-05", so a second
        // restore of the same hit wants the same name and gets " 2" added.
        const QString stamp = hit.snapshot.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"));
        const QString first = src(QStringLiteral("Gone/gone file (%1 %2).txt").arg(restoredMark(), stamp));
        const QString second = src(QStringLiteral("Gone/gone file (%1 %2 2).txt").arg(restoredMark(), stamp));
        model.restore();
        QVERIFY(idle(model));
        QCOMPARE(model.message(), fillPlaceholders(localized(QStringLiteral("Восстановлено: %@")), {first}));
        QCOMPARE(readFile(first), QByteArray("old Gone/gone file.txt"));
        // The selection survives the first restore, so the same hit can be restored again.
        model.restore();
        QVERIFY(idle(model));
        QCOMPARE(model.message(), fillPlaceholders(localized(QStringLiteral("Восстановлено: %@")), {second}));
        QCOMPARE(readFile(first), QByteArray("old Gone/gone file.txt"));
        QCOMPARE(readFile(second), QByteArray("old Gone/gone file.txt"));
        // Two files and no more: the original name was not created again.
        QCOMPARE(QDir(src(QStringLiteral("Gone"))).entryList(QDir::Files).size(), 2);
        // Each restored copy was shown in the file manager.
        QVERIFY(spinUntil([&] { return manager.shown.size() == 2; }, 30'000));
        QCOMPARE(manager.shown, (QStringList{QUrl::fromLocalFile(first).toString(QUrl::FullyEncoded),
                                             QUrl::fromLocalFile(second).toString(QUrl::FullyEncoded)}));
        // Leaves the source tree without "Gone", as initTestCase did.
        QVERIFY(QDir(src(QStringLiteral("Gone"))).removeRecursively());
    }

    void browsedFileRestoresBesideItself() {
        RestoreModel model;
        QStringList revealed;
        // Takes the place of the file manager, so this test needs no D-Bus service.
        model.setReveal([&](const QString& path) { revealed.append(path); });
        appeared(model);
        const QString original = src(QStringLiteral("star*.txt"));
        // With different content on disk, an overwritten original would show. The asterisk in the
        // name must be taken literally on the way to restic.
        QVERIFY(writeFile(original, "changed since"));
        model.setSelected(original);
        model.restore();
        QVERIFY(idle(model));
        const QString stamp = model.snap()->time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"));
        const QString copy = src(QStringLiteral("star* (%1 %2).txt").arg(restoredMark(), stamp));
        // Exactly one reveal, and already made by the time loading() turns false.
        QCOMPARE(revealed, QStringList{copy});
        QCOMPARE(readFile(copy), QByteArray("old star*.txt"));
        QCOMPARE(readFile(original), QByteArray("changed since"));
        QVERIFY(QFile::remove(copy));
    }

    void ownerRefusesTheRestore() {
        RestoreModel model;
        QStringList revealed;
        model.setReveal([&](const QString& path) { revealed.append(path); });
        appeared(model);
        // Taken before the attempt and including hidden entries, so even a partial copy left in
        // the folder would make the lists differ.
        const QStringList before =
            QDir(m_src).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        model.setSelected(src(QStringLiteral("later.txt")));
        // Only now, because the load before it needs the owner's consent.
        qputenv("ARKEL_TEST_OWNER", "no");
        model.restore();
        QVERIFY(idle(model));
        // A refusal is not reported as an error: no message is set at all.
        QVERIFY(!model.message());
        QVERIFY(revealed.isEmpty());
        QCOMPARE(QDir(m_src).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    void failedRestoreShowsTheError() {
        RestoreModel model;
        appeared(model);
        // The model accepts a selection that is not in the snapshot; the failure appears only when
        // the restore runs.
        model.setSelected(src(QStringLiteral("no such file")));
        model.restore();
        QVERIFY(idle(model));
        QCOMPARE(model.message(), localized(QStringLiteral("Ошибка")) + QStringLiteral(": ") +
                                      localized(QStringLiteral("Ничего не найдено")));
    }

    // ---- the reveal ----

    void revealFallsBackToTheParentFolder() {
        // The fallback is reached only when nobody offers the file manager service, so a desktop
        // session that runs one fails here at once.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.FileManager1")));
        UrlRecorder opener;
        // Catches "file" addresses inside the process, so that no real file manager is opened. The
        // handler is removed before opener is destroyed, as the guard is declared after it.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        std::optional<FileReveal::Way> way;
        // The answer comes through a callback, possibly after show() has returned; way stays unset
        // until then.
        FileReveal::show(src(QStringLiteral("later.txt")), [&](FileReveal::Way w) { way = w; });
        QVERIFY(spinUntil([&] { return way.has_value(); }, 30'000));
        QCOMPARE(*way, FileReveal::Way::parentFolder);
        // The folder is opened, not the file in it.
        QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(m_src)});
    }

    // ---- texts ----

    void dateText_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("English") << "en_US"
                                 << "Jan 31, 2025, 2:05 PM";
        QTest::newRow("Russian") << "ru_RU"
                                 << "31 янв. 2025 г., 14:05";
    }
    void dateText() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const QDateTime time(QDate(2025, 1, 31), QTime(14, 5), Qt::UTC);
        // Some versions of the locale data put a narrow no-break space, U+202F, before "PM".
        // Turning it into a plain space lets one expected text serve them all.
        QCOMPARE(abbreviatedDateTime(time, QLocale(locale)).replace(QChar(0x202F), QLatin1Char(' ')),
                 expected);
    }

    void snapshotLabel() {
        Snapshot snapshot;
        snapshot.time = QDateTime(QDate(2025, 1, 31), QTime(14, 5), Qt::UTC);
        // The label shows only the last part of each path, joined with commas. The trailing slash
        // on the second path must not produce an empty name.
        snapshot.paths = {QStringLiteral("/home/meg/My Files"), QStringLiteral("/home/meg/Папка/")};
        QCOMPARE(RestoreModel::snapshotLabel(snapshot),
                 abbreviatedDateTime(snapshot.time) + QStringLiteral(" · My Files, Папка"));
    }

    // ---- the screen ----

    void renders() {
        render(
            QStringLiteral(RENDERS_DIR), QStringLiteral("restore-browsing"), [] { return new RestoreView; },
            {860, 560},
            [](QWidget* screen) {
                // The cast holds because the factory passed to render() makes a RestoreView.
                auto* view = static_cast<RestoreView*>(screen);
                QVERIFY(idle(view->model()));
                // Folders come first, so the last node is a file, and the picture shows the screen
                // with a file selected.
                view->model().setSelected(view->model().nodes().last().path);
            });
        render(
            QStringLiteral(RENDERS_DIR), QStringLiteral("restore-results"), [] { return new RestoreView; },
            {860, 560},
            [](QWidget* screen) {
                auto* view = static_cast<RestoreView*>(screen);
                QVERIFY(idle(view->model()));
                view->model().setQuery(QStringLiteral("txt"));
                view->model().search();
                QVERIFY(idle(view->model()));
            });
    }

    void viewFollowsTheModel() {
        RestoreView view;
        view.resize(800, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The test does not call appear(): the view starts the first load on its own.
        QVERIFY(idle(view.model()));
        // The widgets are found by object name, so renaming one in the view gives null here.
        auto* find = view.findChild<QPushButton*>(QStringLiteral("find"));
        auto* restore = view.findChild<QPushButton*>(QStringLiteral("restore"));
        auto* list = view.findChild<QListView*>(QStringLiteral("list"));
        QVERIFY(find && restore && list);
        // No query and no selection yet, so neither button has anything to act on.
        QVERIFY(!find->isEnabled());
        QVERIFY(!restore->isEnabled());
        // Typing goes through the real field, which checks the whole way from the field to the
        // model's query and back to the button.
        QTest::keyClicks(view.findChild<QLineEdit*>(QStringLiteral("query")), QStringLiteral("later"));
        QVERIFY(find->isEnabled());
        // A click on a row selects its entry.
        const int row = view.model().rows()->rowOf(src(QStringLiteral("later.txt")));
        // Goes through the selection model, so the test does not depend on where the row is drawn.
        list->selectionModel()->select(view.model().rows()->index(row), QItemSelectionModel::ClearAndSelect);
        QCOMPARE(view.model().selected(), std::optional<QString>(src(QStringLiteral("later.txt"))));
        QVERIFY(restore->isEnabled());
        // A double click on a file opens nothing; on a folder it opens the folder.
        emit list->doubleClicked(view.model().rows()->index(row));
        // Checked without waiting: opening a folder would have set loading() by now.
        QVERIFY(!view.model().loading());
        emit list->doubleClicked(
            view.model().rows()->index(view.model().rows()->rowOf(src(QStringLiteral("Fast")))));
        QVERIFY(idle(view.model()));
        QCOMPARE(view.model().dir(), src(QStringLiteral("Fast")));
        // The new listing must not inherit the selected row, or a different file would seem
        // chosen.
        QVERIFY(list->selectionModel()->selectedRows().isEmpty());
    }
};

// Both classes with Q_OBJECT are declared in this source file, so their meta-object code has to be
// included here, after the declarations.
QTEST_MAIN(TestRestoreView)
#include "TestRestoreView.moc"
