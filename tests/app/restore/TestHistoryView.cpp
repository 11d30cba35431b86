/*
 * Checks the backup history: its labels, its list model and its behaviour inside the real window,
 * using repositories filled by real restic runs. `initTestCase` makes one repository with two
 * snapshots and an empty one, and the tests that follow read them. Listing is asynchronous, so a
 * test starts it by showing a page or calling `appear`, waits, and only then reads counts and
 * rows. A wrapper around restic can hold back the listing of one repository, which lets a test
 * decide the order in which two answers arrive.
 */
#include "app/backup/Snapshots.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/restore/HistoryView.h"
#include "app/shell/RootView.h"
#include "platform/Symbols.h"
#include "tests/HelperProgram.h"
#include "tests/app/RootFixture.h"
#include "tests/app/ScreenFixture.h"
#include "tests/app/shell/Settle.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace ScreenFixture;

namespace {

// restic, passed through; listing the snapshots of the repository named in the file "slow-repo" waits
// until the file "release" appears, so a test decides when it ends, and notes its end in "done".
const QByteArray kResticWrapper = R"SH(#!/bin/sh
here=$(dirname "$0")
if [ "$1" = snapshots ] && [ -f "$here/slow-repo" ] && [ "$RESTIC_REPOSITORY" = "$(cat "$here/slow-repo")" ]; then
  while [ ! -f "$here/release" ]; do sleep 0.05; done
  /usr/bin/restic "$@"
  code=$?
  : > "$here/done"
  exit $code
fi
exec /usr/bin/restic "$@"
)SH";

// Tags are optional, so a snapshot without the field and one with an empty list are different
// inputs. `kinds_data` has a row for each, and both must end in the same labels.
Snapshot withTags(std::optional<QStringList> tags) {
    Snapshot s;
    s.id = QStringLiteral("0123456789abcdef");
    s.short_id = QStringLiteral("01234567");
    s.time = QDateTime(QDate(2025, 1, 31), QTime(14, 5), Qt::UTC);
    s.paths = {QStringLiteral("/data")};
    s.tags = std::move(tags);
    return s;
}

} // namespace

// No `init` restores the settings between tests here, so the places set in `initTestCase` stay in
// force. A test that changes them has to call `usePlaces` with both repositories again before it
// ends, or later ones see the wrong list.
class TestHistoryView : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_work;
    QTemporaryDir m_defaults;
    // Holds two snapshots and is the first place in the settings, which makes it the one a model
    // shows when it first appears.
    Place m_two;
    Place m_empty;
    // A member, so that the wrapper stays in place after `initTestCase` has returned and serves
    // the later tests.
    std::unique_ptr<HelperProgram> m_wrapper;

    // An empty list counts as loaded. Only an unset value means that the answer is still to come,
    // which keeps "no backups" apart from "not known yet".
    static bool loaded(const HistoryModel& model) {
        return spinUntil([&] { return model.snaps().has_value(); });
    }

private slots:
    void initTestCase() {
        setUp(m_data, m_defaults);
        m_wrapper = std::make_unique<HelperProgram>(QStringLiteral("restic"), kResticWrapper);
        // The spaces and Cyrillic letters here, and the leading dash and the star in the file name
        // below, make sure that paths reach restic whole, neither split nor expanded.
        const QString code = m_work.path() + QStringLiteral("/Проекты с пробелом");
        const QString files = m_work.path() + QStringLiteral("/Documents");
        QVERIFY(writeFile(code + QStringLiteral("/main.cpp"), "int main() {}"));
        QVERIFY(writeFile(files + QStringLiteral("/-note*.txt"), "note"));
        // The order of the two backups matters: code first, then files with two folders, so
        // `countsWhenLoaded` can expect the files copy at the top.
        m_two = makeRepository(m_work.path() + QStringLiteral("/repo"));
        QVERIFY(restic(m_two,
                       {QStringLiteral("backup"), QStringLiteral("--tag"), QStringLiteral("kind:code"), code})
                    .code == 0);
        QVERIFY(restic(m_two, {QStringLiteral("backup"), QStringLiteral("--tag"),
                               QStringLiteral("kind:files"), files, code})
                    .code == 0);
        m_empty = makeRepository(m_work.path() + QStringLiteral("/empty"));
        usePlaces({m_two, m_empty});
    }

    void cleanupTestCase() { (void)Keychain::set(QString(), KeychainAccount::repositoryPassword); }

    void kinds_data() {
        QTest::addColumn<std::optional<QStringList>>("tags");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("kind");
        // Always gives a list, even an empty one. The row "no tags" builds an unset optional
        // itself to cover the other case.
        const auto list = [](std::initializer_list<const char*> tags) {
            QStringList out;
            for (const char* t : tags)
                out.append(QString::fromUtf8(t));
            return std::optional<QStringList>(out);
        };
        QTest::newRow("code") << list({"kind:code"}) << "code"
                              << "chevron.left.forwardslash.chevron.right"
                              << localized(QStringLiteral("Код"));
        QTest::newRow("files") << list({"kind:files"}) << "files"
                               << "doc.on.doc" << localized(QStringLiteral("Файлы"));
        QTest::newRow("keys") << list({"kind:keys"}) << "keys"
                              << "key" << localized(QStringLiteral("Ключи"));
        QTest::newRow("phone") << list({"kind:phone"}) << "phone"
                               << "iphone" << localized(QStringLiteral("Телефон"));
        QTest::newRow("no tags") << std::optional<QStringList>() << ""
                                 << "doc.on.doc"
                                 << "";
        // An empty list must act like missing tags: no kind, no label and the plain document
        // symbol.
        QTest::newRow("an empty tag list") << list({}) << ""
                                           << "doc.on.doc"
                                           << "";
        QTest::newRow("nothing after kind:") << list({"kind:"}) << ""
                                             << "doc.on.doc"
                                             << "";
        QTest::newRow("two kind tags, the first decides") << list({"kind:keys", "kind:code"}) << "keys"
                                                          << "key" << localized(QStringLiteral("Ключи"));
        // The prefix has to match as a whole: "host:mac" is passed over, "kinds:code" too because
        // an "s" stands where the colon should be, and "kind:files" then gives "files".
        QTest::newRow("other tags before") << list({"host:mac", "kinds:code", "kind:files"}) << "files"
                                           << "doc.on.doc" << localized(QStringLiteral("Файлы"));
        // The tag is passed on as it stands, "music", but it has no label, and the symbol falls
        // back to the one for files.
        QTest::newRow("an unknown kind") << list({"kind:music"}) << "music"
                                         << "doc.on.doc"
                                         << "";
        QTest::newRow("case counts") << list({"Kind:code"}) << ""
                                     << "doc.on.doc"
                                     << "";
    }
    void kinds() {
        QFETCH(std::optional<QStringList>, tags);
        QFETCH(QString, tag);
        QFETCH(QString, symbol);
        QFETCH(QString, kind);
        const Snapshot snapshot = withTags(tags);
        QCOMPARE(HistoryView::tag(snapshot), tag);
        QCOMPARE(HistoryView::symbol(snapshot), symbol);
        QCOMPARE(HistoryView::kind(snapshot), kind);
        // Also asks the symbol set for the name, so a misspelling made both in the table and in
        // the view would still fail.
        QVERIFY2(Symbols::has(symbol), qPrintable(symbol));
    }

    // The home folder is shortened to "~" only where it starts the path and ends at a folder
    // boundary. The rows go through both edges of that rule.
    void home_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("shown");
        QTest::newRow("the home folder") << "/home/meg"
                                         << "/home/meg"
                                         << "~";
        QTest::newRow("below it") << "/home/meg/x"
                                  << "/home/meg"
                                  << "~/x";
        QTest::newRow("a home given with a slash") << "/home/meg/x"
                                                   << "/home/meg/"
                                                   << "~/x";
        // "/home/megan/x" begins with the letters "/home/meg", but the next character is "a" and
        // not a slash, so it lies outside the home folder and stays whole.
        QTest::newRow("a longer name") << "/home/megan/x"
                                       << "/home/meg"
                                       << "/home/megan/x";
        QTest::newRow("not at the start") << "/srv/home/meg/x"
                                          << "/home/meg"
                                          << "/srv/home/meg/x";
        // Only the leading occurrence is replaced; the second "/home/meg" is an ordinary part of
        // the path.
        QTest::newRow("twice") << "/home/meg/home/meg"
                               << "/home/meg"
                               << "~/home/meg";
        QTest::newRow("outside") << "/home/meg2"
                                 << "/home/meg"
                                 << "/home/meg2";
        // With "/" as home every absolute path would lie below it, so nothing is shortened and
        // "/x" stays "/x".
        QTest::newRow("root as home") << "/x"
                                      << "/"
                                      << "/x";
    }
    void home() {
        QFETCH(QString, path);
        QFETCH(QString, home);
        QFETCH(QString, shown);
        QCOMPARE(HistoryModel::shownPath(path, home), shown);
    }

    void countsWhenLoaded() {
        HistoryModel model;
        // Attached before the first load, so it watches every change of the rows in this test and
        // reports a model that breaks Qt's rules as a test failure.
        QAbstractItemModelTester tester(model.rows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(!model.countText());
        model.appear();
        QCOMPARE(model.placeId(), std::optional<QUuid>(m_two.id));
        // `appear` has chosen the first place but its listing is still running, so there is no
        // count yet, not even a zero.
        QVERIFY(!model.countText());
        QVERIFY(loaded(model));
        QCOMPARE(model.countText(),
                 fillPlaceholders(localized(QStringLiteral("Всего копий: %d")), {QStringLiteral("2")}));
        QCOMPARE(model.rows()->rowCount(), 2);
        // Newest first: the files copy, of two folders.
        const QModelIndex newest = model.rows()->index(0);
        QCOMPARE(newest.data(HistoryRows::kindRole).toString(), localized(QStringLiteral("Файлы")));
        QCOMPARE(newest.data(HistoryRows::pathsRole).toString(),
                 m_work.path() + QStringLiteral("/Documents, ") + m_work.path() +
                     QStringLiteral("/Проекты с пробелом"));
        QCOMPARE(newest.data(HistoryRows::shortIdRole).toString(), model.snaps()->first().short_id);

        model.choosePlace(m_empty.id);
        // Choosing another place drops the old count at once, so the number of one place never
        // stands beside the name of another.
        QVERIFY(!model.countText());
        QVERIFY(loaded(model));
        // A loaded repository without backups says zero, whereas one still loading has no count
        // text at all.
        QCOMPARE(model.countText(),
                 fillPlaceholders(localized(QStringLiteral("Всего копий: %d")), {QStringLiteral("0")}));
        QCOMPARE(model.rows()->rowCount(), 0);
    }

    void aChangeOfPlaceDropsTheLoadUnderWay() {
        // The wrapper compares this file with `RESTIC_REPOSITORY`, so only the listing of the
        // first place is held back, while the empty one goes straight through.
        QVERIFY(
            writeFile(HelperProgram::folder() + QStringLiteral("/slow-repo"), m_two.repository().toUtf8()));
        // Runs even when a check fails. If "slow-repo" stayed behind, later listings of the same
        // repository would wait for a release that no one gives.
        const auto cleanup = qScopeGuard([] {
            QFile::remove(HelperProgram::folder() + QStringLiteral("/slow-repo"));
            QFile::remove(HelperProgram::folder() + QStringLiteral("/release"));
            QFile::remove(HelperProgram::folder() + QStringLiteral("/done"));
        });
        HistoryModel model;
        model.appear();
        // Changes the place while the first listing hangs in the wrapper, so two loads are now
        // under way and the second one finishes first.
        model.choosePlace(m_empty.id);
        QVERIFY(loaded(model));
        QCOMPARE(model.snaps()->size(), 0);
        QVERIFY(writeFile(HelperProgram::folder() + QStringLiteral("/release"), ""));
        // The slow answer for the first place arrives and is dropped.
        QVERIFY(spinUntil([] { return QFile::exists(HelperProgram::folder() + QStringLiteral("/done")); }));
        // "done" says only that restic has ended; its output still has to travel through the event
        // loop to the model. The pause gives the late answer time to arrive, and a model that
        // accepted it would show two snapshots here.
        QTest::qWait(500);
        QCOMPARE(model.snaps()->size(), 0);
        QCOMPARE(model.placeId(), std::optional<QUuid>(m_empty.id));
    }

    void aPlaceThatLeftKeepsTheList() {
        HistoryModel model;
        model.appear();
        QVERIFY(loaded(model));
        usePlaces({m_empty});
        // The id is no longer among the places, so the choice is ignored and the two snapshots
        // already loaded stay.
        model.choosePlace(m_two.id);
        QCOMPARE(model.snaps()->size(), 2);
        usePlaces({m_two, m_empty});
    }

    // Inside the real root view: a repository that already held backups when it became a place (made
    // by another computer) lists them on the Backups tab, and from then on the place's card and the Key
    // Vault tell its latest backups instead of "never".
    void listedBackupsAreTheLatest() {
        // The keys backup is made first and the code backup second, so in the list, newest first,
        // `made.first()` is the code one and `made.last()` the keys one.
        const Place existing = makeRepository(m_work.path() + QStringLiteral("/existing"));
        QVERIFY(restic(existing, {QStringLiteral("backup"), QStringLiteral("--tag"),
                                  QStringLiteral("kind:keys"), m_work.path() + QStringLiteral("/Documents")})
                    .code == 0);
        QVERIFY(restic(existing, {QStringLiteral("backup"), QStringLiteral("--tag"),
                                  QStringLiteral("kind:code"), m_work.path() + QStringLiteral("/Documents")})
                    .code == 0);
        const QList<Snapshot> made = SnapshotRules::snapshotList(
            restic(existing, {QStringLiteral("snapshots"), QStringLiteral("--json")}).out);
        QCOMPARE(made.size(), 2);
        Settings s = Engine::shared().settings();
        s.setupDone = true;
        s.places = {existing};
        // Clears the recorded run of the keys backup, so the time on the keys page below can come
        // only from the listed snapshots.
        s.lastKeysRun.reset();
        Engine::shared().setSettings(s);
        const std::unique_ptr<RootView> root = shownRoot(Tab::history);
        auto* count = root->page()->findChild<QLabel*>(QStringLiteral("count"));
        QVERIFY(count);
        // Waits until the listing has reached the label before leaving the tab, since the other
        // pages learn the times from that listing.
        QVERIFY(spinUntil([&] {
            return count->text() == fillPlaceholders(localized(QStringLiteral("Всего копий: %d")), {"2"});
        }));

        const QString never = relativeDate(std::nullopt);
        const QString newest = relativeDate(made.first().time);
        Nav::shared().setTab(Tab::places);
        auto* caption = root->page()->findChild<QLabel*>(QStringLiteral("caption"));
        QVERIFY(caption);
        QVERIFY2(caption->text().contains(newest) && !caption->text().contains(never),
                 qPrintable(caption->text()));
        Nav::shared().setTab(Tab::keys);
        auto* status = root->page()->findChild<QLabel*>(QStringLiteral("status"));
        QVERIFY(status);
        // Must tell the time of the keys snapshot, not that of the newer code snapshot which the
        // place's card shows.
        QVERIFY2(status->text().endsWith(QStringLiteral(": ") + relativeDate(made.last().time)),
                 qPrintable(status->text()));
        settle(root->page());
        usePlaces({m_two, m_empty});
    }

    // Inside the real root view: a backup of the shown place that ends while the tab is open shows
    // its snapshot without a change of tab.
    void aBackupOfTheShownPlaceReloadsTheList() {
        const Place fresh = makeRepository(m_work.path() + QStringLiteral("/fresh"));
        Settings s = Engine::shared().settings();
        s.setupDone = true;
        s.places = {fresh};
        s.sources = {Source{QUuid::createUuid(), m_work.path() + QStringLiteral("/Documents"),
                            SourceKind::files, true}};
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::history);
        RootView root;
        root.resize(760, 520);
        root.show();
        auto* count = root.page()->findChild<QLabel*>(QStringLiteral("count"));
        QVERIFY(count);
        const auto total = [](int n) {
            return fillPlaceholders(localized(QStringLiteral("Всего копий: %d")), {QString::number(n)});
        };
        // Waits for the zero first. It proves that the first listing is over, so the later change
        // to one can come only from a reload.
        QVERIFY(spinUntil([&] { return count->text() == total(0); }));
        const QWidget* page = root.page();
        QVERIFY(waitFor(Engine::shared().backup({SourceKind::files}, false), kLimit));
        QVERIFY(spinUntil([&] { return count->text() == total(1); }));
        // The same page object as before the backup, so the list was reloaded in place and the
        // page was not built again.
        QCOMPARE(root.page(), page);
        usePlaces({m_two, m_empty});
        // The source added for this test is taken out again as well, since the settings carry over
        // to the tests that follow.
        s = Engine::shared().settings();
        s.sources = {};
        Engine::shared().setSettings(s);
    }

    // Reached by the keyboard, the snapshot list marks its current row, in the app's own window.
    void focusedListShowsItsRing() {
        Settings s = Engine::shared().settings();
        s.setupDone = true;
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::history);
        RootView root;
        root.resize(760, 520);
        root.show();
        root.activateWindow();
        // Keyboard focus exists only in the active window, so without this wait `hasFocus` below
        // could fail for no fault of the list.
        QVERIFY(QTest::qWaitForWindowActive(&root));
        auto* page = qobject_cast<HistoryView*>(root.page());
        QVERIFY(page);
        QVERIFY(loaded(page->model()));
        auto* list = page->findChild<QListView*>(QStringLiteral("list"));
        QVERIFY(list);
        QVERIFY(spinUntil([&] { return list->model()->rowCount() == 2; }));
        list->setCurrentIndex(list->model()->index(1, 0));
        // Making a row current also selects it. The selection is cleared and the current row
        // stays, so the two pictures can differ only by the mark for focus.
        list->selectionModel()->clearSelection();
        const QRect row = list->visualRect(list->currentIndex());
        const auto shot = [&] {
            // Lets the repaint after a change of focus run before the row is grabbed.
            QCoreApplication::processEvents();
            return list->viewport()->grab(row).toImage();
        };
        list->clearFocus();
        QVERIFY(!list->hasFocus());
        const QImage plain = shot();
        // Gives the focus as the Tab key would, because the mark is meant for those who reach the
        // list by keyboard.
        list->setFocus(Qt::TabFocusReason);
        QVERIFY(list->hasFocus());
        const QImage focused = shot();
        QVERIFY(!plain.isNull());
        QVERIFY(focused != plain);
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        QVERIFY(focused.save(QStringLiteral(RENDERS_DIR "/history-focused-row.png")));
    }

    void restoreButtonOpensTheRestoreTab() {
        // Starts from another tab, so that ending on the restore tab can only be the work of the
        // click.
        Nav::shared().setTab(Tab::history);
        HistoryView view;
        view.findChild<QPushButton*>(QStringLiteral("toRestore"))->click();
        QCOMPARE(Nav::shared().tab(), Tab::restore);
    }

    void renders() {
        // The last argument runs on the screen and waits for the snapshots, so that the pictures
        // show a filled list and not one still loading.
        render(
            QStringLiteral(RENDERS_DIR), QStringLiteral("history"), [] { return new HistoryView; },
            {820, 420},
            [](QWidget* screen) { QVERIFY(loaded(static_cast<const HistoryView*>(screen)->model())); });
    }
};

QTEST_MAIN(TestHistoryView)
#include "TestHistoryView.moc"
