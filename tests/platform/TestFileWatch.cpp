/*
 * Runs FileWatch on a real folder tree and checks which changes it reports, for which paths, and
 * what it says when it loses events. A test usually prepares the tree, attaches a Seen collector,
 * starts the watch and waits until it is ready, acts, and then waits for a report. To show that
 * something was not reported, it writes a sentinel file last and waits for that one, relying on
 * reports coming in order. The table in changes_data() builds its cases from small Step functions;
 * the other tests cover new, moved and skipped folders, limits, restarts and descriptors.
 */
#include "platform/FileWatch.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

using namespace std::chrono_literals;
using Change = FileWatch::Change;
using Changes = FileWatch::Changes;

// One step of a case, given the watched folder.
using Step = std::function<void(const QString& root)>;
// Needed for the Step columns of changes_data(), and placed at global scope as the macro demands.
Q_DECLARE_METATYPE(Step)

namespace {

// Creates missing parent folders first, so a step may name a path several levels down. The file
// closes on return. A failed check leaves just this helper: the failure is recorded, but the
// calling test runs on.
void writeFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY2(file.open(mode), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
}

// This and the makers below return Step and not a bare lambda, because a value in a data row must
// have exactly its column's type.
Step nothing() {
    return [](const QString&) {};
}
// Captured by value, since the step runs long after the data function that made it has returned.
// The name may climb out of the tree, as in "../outside/m".
Step put(const QString& name, const QByteArray& data) {
    return [=](const QString& root) { writeFile(root + QLatin1Char('/') + name, data); };
}
Step append(const QString& name) {
    return [=](const QString& root) { writeFile(root + QLatin1Char('/') + name, "more", QIODevice::Append); };
}
Step cutShort(const QString& name) {
    return [=](const QString& root) { QVERIFY(QFile::resize(root + QLatin1Char('/') + name, 0)); };
}
// Opened for writing and closed without a byte written.
Step openAndClose(const QString& name) {
    // ReadWrite keeps the contents, whereas Qt's WriteOnly alone would cut the file to nothing,
    // and that is a change worth reporting.
    return [=](const QString& root) { writeFile(root + QLatin1Char('/') + name, {}, QIODevice::ReadWrite); };
}
Step touchTimes(const QString& name) {
    // The null times set both stamps to now and leave the contents alone, which is why the row
    // using this step expects no report.
    return [=](const QString& root) {
        QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(root + QLatin1Char('/') + name).constData(), nullptr,
                            0) == 0);
    };
}
Step removeFile(const QString& name) {
    return [=](const QString& root) { QVERIFY(QFile::remove(root + QLatin1Char('/') + name)); };
}
// Both names are relative to the root and may lead to the outside folder. That folder lies in the
// same temporary folder, so this is a true rename and not a copy followed by a removal.
Step moveTo(const QString& from, const QString& to) {
    return [=](const QString& root) { QVERIFY(QDir(root).rename(from, to)); };
}
Step makeFolders(const QString& path) {
    return [=](const QString& root) { QVERIFY(QDir(root).mkpath(path)); };
}
Step removeFolder(const QString& name) {
    return [=](const QString& root) { QVERIFY(QDir(root).rmdir(name)); };
}
Step both(Step first, Step second) {
    return [=](const QString& root) {
        first(root);
        second(root);
    };
}

// Everything a watch reported, path by path, relative to the watched folder.
struct Seen {
    // Cut off the front of reported paths; anything that does not lie beneath it keeps its
    // absolute path.
    QString root;
    // Flags add up over all reports for a path until a test clears them, so a creation and a later
    // write show together.
    QHash<QString, Changes> changes;
    QList<FileWatch::Loss> losses;
    bool ready = false;

    // Call it before start(), so that early signals are not missed. The connections keep a pointer
    // to this object, which therefore must stay where it is once attached.
    void attach(FileWatch& watch, const QString& watched) {
        root = watched;
        QObject::connect(&watch, &FileWatch::changed, &watch, [this](const QList<FileWatch::Event>& events) {
            for (const FileWatch::Event& event : events) {
                // With root "/t/tree", the event path "/t/tree/a/b" loses 7 + 1 characters and
                // becomes "a/b". The slash in the test keeps a sibling such as "/t/tree2" from
                // matching.
                const QString path = event.path.startsWith(root + QLatin1Char('/'))
                                         ? event.path.mid(root.size() + 1)
                                         : event.path;
                changes[path] |= event.changes;
            }
        });
        QObject::connect(&watch, &FileWatch::eventsLost, &watch,
                         [this](FileWatch::Loss loss) { losses.append(loss); });
        QObject::connect(&watch, &FileWatch::ready, &watch, [this] { ready = true; });
    }
    // All the wanted flags must be there and extra ones do no harm: created alone does not satisfy
    // created with modified. With nothing wanted, any report for the path will do.
    bool has(const QString& path, Changes wanted = {}) const {
        return changes.contains(path) && (changes.value(path) & wanted) == wanted;
    }
    // Runs the event loop while it waits, which the watch's signals need to get through, and gives
    // up after 10 seconds.
    [[nodiscard]] bool waitFor(const QString& path, Changes wanted = {}) const {
        return QTest::qWaitFor([&] { return has(path, wanted); }, 10'000);
    }
};

// Returned by value, so a test can take these options and set one more, such as skip or
// watchLimit.
FileWatchOptions quick() {
    FileWatchOptions options;
    options.latency = 50ms;
    return options;
}

// The anonymous descriptors ("anon_inode:…") a child started now finds open.
QStringList inheritedDescriptors() {
    QProcess child;
    // The shell lists its own descriptors through $$, so what shows is what a child process really
    // received from the test.
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
    // A text that no real listing contains, so a child that hangs makes the comparison fail
    // instead of passing as an empty list.
    if (!child.waitForFinished(10'000)) return {QStringLiteral("child did not end")};
    QStringList found;
    // Pipes and files are left out, because their names can differ from one child to the next. An
    // inotify descriptor appears as "anon_inode:inotify".
    for (const QString& line : QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("anon_inode:"))) found.append(line);
    // Sorted so that two listings compare equal whatever the descriptor numbers were.
    found.sort();
    return found;
}

} // namespace

class TestFileWatch : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_temp;
    // The watched folder, set anew by init(); paths in the tests are built from it.
    QString m_root;
    // Counts on across tests and is raised before each use, so a sentinel already reported cannot
    // answer for a later one.
    int m_sentinels = 0;

    // A file written after the steps under test: once it is reported, so is everything before it.
    [[nodiscard]] bool sentinel(const Seen& seen) {
        const QString name = QStringLiteral("sentinel-%1").arg(++m_sentinels);
        writeFile(m_root + QLatin1Char('/') + name, "s");
        return seen.waitFor(name);
    }

    // Attaches before starting and returns once the watch says it is ready, so that what the test
    // does next falls under the watch. False means that start() refused or that no ready signal
    // came within 10 seconds.
    [[nodiscard]] bool startWatch(FileWatch& watch, Seen& seen, FileWatchOptions options = quick()) {
        seen.attach(watch, m_root);
        if (!watch.start({m_root}, std::move(options))) return false;
        return QTest::qWaitFor([&] { return seen.ready; }, 10'000);
    }

private slots:
    // QtTest calls this before every test function and every data row. Replacing m_temp deletes
    // the previous tree, so no case sees the files of another.
    void init() {
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        // The watched tree and, beside it, a folder the watch does not see.
        m_root = m_temp->path() + QStringLiteral("/tree");
        QVERIFY(QDir().mkpath(m_root));
        QVERIFY(QDir().mkpath(m_temp->path() + QStringLiteral("/outside")));
    }

    void changes_data() {
        QTest::addColumn<Step>("before");
        QTest::addColumn<Step>("act");
        QTest::addColumn<QString>("path");
        // No changes wanted: nothing at all may be reported for the path.
        QTest::addColumn<Changes>("wanted");
        QTest::addColumn<Changes>("unwanted");

        // In the rows below all the wanted flags must appear and none of the unwanted ones; a flag
        // named in neither column may go either way.
        const Changes none;
        QTest::newRow("empty file made")
            << nothing() << put("a", {}) << "a" << Changes{Change::file, Change::created}
            << Changes{Change::modified, Change::removed, Change::renamed, Change::folder};
        QTest::newRow("file made with data")
            << nothing() << put("a", "x") << "a" << Changes{Change::file, Change::created, Change::modified}
            << Changes{Change::removed, Change::renamed, Change::folder};
        QTest::newRow("file written")
            << put("a", "x") << append("a") << "a" << Changes{Change::file, Change::modified}
            << Changes{Change::created, Change::removed, Change::renamed};
        QTest::newRow("file cut short")
            << put("a", "xyz") << cutShort("a") << "a" << Changes{Change::file, Change::modified}
            << Changes{Change::created};
        QTest::newRow("file opened for writing, left as it was")
            << put("a", "x") << openAndClose("a") << "a" << none << none;
        QTest::newRow("file's times changed") << put("a", "x") << touchTimes("a") << "a" << none << none;
        QTest::newRow("file removed")
            << put("a", "x") << removeFile("a") << "a" << Changes{Change::file, Change::removed}
            << Changes{Change::created, Change::folder};
        // A rename is reported under both names as renamed, not as a removal of one and a creation
        // of the other; this row and the next look at one side each.
        QTest::newRow("file renamed: old name")
            << put("a", "x") << moveTo("a", "b") << "a" << Changes{Change::file, Change::renamed}
            << Changes{Change::created, Change::removed};
        QTest::newRow("file renamed: new name")
            << put("a", "x") << moveTo("a", "b") << "b" << Changes{Change::file, Change::renamed}
            << Changes{Change::created};
        // Just the arriving half of this move happens inside the tree, and it must still read as
        // renamed, not created.
        QTest::newRow("file moved in") << put("../outside/m", "x") << moveTo("../outside/m", "m") << "m"
                                       << Changes{Change::file, Change::renamed} << Changes{Change::created};
        QTest::newRow("file moved out") << put("a", "x") << moveTo("a", "../outside/a") << "a"
                                        << Changes{Change::file, Change::renamed} << Changes{Change::removed};
        QTest::newRow("folder made") << nothing() << makeFolders("d") << "d"
                                     << Changes{Change::folder, Change::created} << Changes{Change::file};
        QTest::newRow("folder removed") << makeFolders("d") << removeFolder("d") << "d"
                                        << Changes{Change::folder, Change::removed} << Changes{Change::file};
        QTest::newRow("folder renamed") << makeFolders("d") << moveTo("d", "e") << "e"
                                        << Changes{Change::folder, Change::renamed} << Changes{Change::file};
        QTest::newRow("file deep down written")
            << put("s/t/u/f", "x") << append("s/t/u/f") << "s/t/u/f"
            << Changes{Change::file, Change::modified} << Changes{Change::created};
        // The inner folders may be made before the watch of the outer one takes hold: found by listing.
        QTest::newRow("file in folders made at once")
            << nothing() << both(makeFolders("x/y/z"), put("x/y/z/f", "data")) << "x/y/z/f"
            << Changes{Change::file, Change::created, Change::modified} << Changes{Change::folder};
        QTest::newRow("folder in folders made at once")
            << nothing() << makeFolders("x/y/z") << "x/y/z" << Changes{Change::folder, Change::created}
            << Changes{Change::file};
    }
    void changes() {
        QFETCH(Step, before);
        QFETCH(Step, act);
        QFETCH(QString, path);
        QFETCH(Changes, wanted);
        QFETCH(Changes, unwanted);

        // Done before the watch exists, so the files it makes must not show up as created later.
        before(m_root);
        FileWatch watch;
        Seen seen;
        QVERIFY(startWatch(watch, seen));
        act(m_root);
        // After this, a missing report means that none was sent and not that it is still on its
        // way.
        QVERIFY(sentinel(seen));
        if (wanted == Changes()) {
            QVERIFY2(!seen.changes.contains(path), qPrintable(path));
            return;
        }
        // On failure this prints the flags that did arrive, in hexadecimal.
        QVERIFY2(seen.has(path, wanted), qPrintable(QString::number(seen.changes.value(path).toInt(), 16)));
        QCOMPARE(seen.changes.value(path) & unwanted, Changes());
    }

    // A file changed later inside a folder made after the start: seen through the folder's own watch.
    void newFolderIsWatched() {
        FileWatch watch;
        Seen seen;
        QVERIFY(startWatch(watch, seen));
        QVERIFY(QDir(m_root).mkpath(QStringLiteral("n/m")));
        QVERIFY(seen.waitFor(QStringLiteral("n/m"), Change::created));
        writeFile(m_root + QStringLiteral("/n/m/f"), "x");
        QVERIFY(seen.waitFor(QStringLiteral("n/m/f")));
        // The first write also brought a created flag; without clearing, the last check could not
        // tell the append from it.
        seen.changes.clear();
        writeFile(m_root + QStringLiteral("/n/m/f"), "y", QIODevice::Append);
        QVERIFY(seen.waitFor(QStringLiteral("n/m/f"), Change::modified));
        QVERIFY(!seen.has(QStringLiteral("n/m/f"), Change::created));
    }

    void folderMovedInIsWatched() {
        writeFile(m_temp->path() + QStringLiteral("/outside/d/e/f"), "x");
        FileWatch watch;
        Seen seen;
        QVERIFY(startWatch(watch, seen));
        QVERIFY(QDir(m_root).rename(QStringLiteral("../outside/d"), QStringLiteral("d")));
        QVERIFY(seen.waitFor(QStringLiteral("d"), Changes{Change::folder, Change::renamed}));
        // What came along is not new.
        QVERIFY(sentinel(seen));
        QVERIFY(!seen.changes.contains(QStringLiteral("d/e/f")));
        // The file sits two levels down, in d/e. An inotify watch covers one folder and not its
        // subfolders, so e needs a watch of its own after the move.
        writeFile(m_root + QStringLiteral("/d/e/f"), "y", QIODevice::Append);
        QVERIFY(seen.waitFor(QStringLiteral("d/e/f"), Change::modified));
    }

    // An inotify watch follows the folder itself and not its name, so after the rename the inner
    // folder e still reports, and its remembered path has to change from d/e to r/e. A stale path
    // would show up as d/e/f.
    void renamedFolderKeepsItsPaths() {
        writeFile(m_root + QStringLiteral("/d/e/f"), "x");
        FileWatch watch;
        Seen seen;
        QVERIFY(startWatch(watch, seen));
        QVERIFY(QDir(m_root).rename(QStringLiteral("d"), QStringLiteral("r")));
        QVERIFY(seen.waitFor(QStringLiteral("r"), Change::renamed));
        writeFile(m_root + QStringLiteral("/r/e/f"), "y", QIODevice::Append);
        QVERIFY(seen.waitFor(QStringLiteral("r/e/f"), Change::modified));
        QVERIFY(!seen.changes.contains(QStringLiteral("d/e/f")));
    }

    // The kernel's watch would go along with the moved folder, so it has to be dropped. If it
    // stayed, the write outside the tree would be reported under the old path d/f.
    void folderMovedOutIsLeft() {
        writeFile(m_root + QStringLiteral("/d/f"), "x");
        FileWatch watch;
        Seen seen;
        QVERIFY(startWatch(watch, seen));
        QVERIFY(QDir(m_root).rename(QStringLiteral("d"), QStringLiteral("../outside/d")));
        QVERIFY(seen.waitFor(QStringLiteral("d"), Change::renamed));
        writeFile(m_temp->path() + QStringLiteral("/outside/d/f"), "y", QIODevice::Append);
        QVERIFY(sentinel(seen));
        QVERIFY(!seen.changes.contains(QStringLiteral("d/f")));
    }

    void skippedFoldersAreNotEntered() {
        writeFile(m_root + QStringLiteral("/node_modules/p/f"), "x");
        QVERIFY(QDir(m_root).mkpath(QStringLiteral("a")));
        FileWatch watch;
        Seen seen;
        FileWatchOptions options = quick();
        // The callback gets a folder's full path. One node_modules exists before the start and
        // another is made later, so both the first listing and the handling of new folders have to
        // ask it.
        options.skip = [](const QString& folder) { return folder.endsWith(QLatin1String("/node_modules")); };
        QVERIFY(startWatch(watch, seen, options));

        writeFile(m_root + QStringLiteral("/node_modules/p/f"), "y", QIODevice::Append);
        QVERIFY(QDir(m_root).mkpath(QStringLiteral("a/node_modules")));
        // The folder itself is seen by its parent, nothing within it.
        QVERIFY(seen.waitFor(QStringLiteral("a/node_modules"), Changes{Change::folder, Change::created}));
        writeFile(m_root + QStringLiteral("/a/node_modules/g"), "x");
        QVERIFY(sentinel(seen));
        // The trailing slash makes the difference: "a/node_modules" itself may be reported,
        // "a/node_modules/g" may not.
        for (auto it = seen.changes.cbegin(); it != seen.changes.cend(); ++it)
            QVERIFY2(!it.key().contains(QLatin1String("node_modules/")), qPrintable(it.key()));
    }

    // The kernel's queue runs over while nobody reads it: reported, and a folder made meanwhile, whose
    // own event was lost, is watched all the same.
    void overflowIsReportedAndRecovered() {
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
        if (!limitFile.open(QIODevice::ReadOnly)) QSKIP("the queue length is not known");
        const int queued = limitFile.readAll().trimmed().toInt();
        // The test makes more files than the queue holds, so a very long queue would take too much
        // time and disk space.
        if (queued <= 0 || queued > 200'000) QSKIP("the queue is too long to run over here");

        FileWatch watch;
        Seen seen;
        QVERIFY(startWatch(watch, seen));
        watch.holdReading(true);
        // One file more than the queue holds: with a length of 16384 that is 16385 files, so a
        // single event for each already overflows it.
        for (int i = 0; i <= queued; ++i) {
            const QByteArray name = QFile::encodeName(m_root + QStringLiteral("/q%1").arg(i));
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        // Made after the queue is full, so the event that would announce it is dropped and the
        // watch has to find it by looking.
        QVERIFY(QDir(m_root).mkdir(QStringLiteral("late")));
        // Cleared before reading resumes, so the wait below sees the ready signal that follows the
        // recovery and not the one from the start.
        seen.ready = false;
        watch.holdReading(false);

        QVERIFY(QTest::qWaitFor([&] { return seen.losses.contains(FileWatch::Loss::overflow); }, 10'000));
        QVERIFY(QTest::qWaitFor([&] { return seen.ready; }, 10'000));
        // Recovery picks the folder up without reporting it as a change; just the write inside it,
        // below, shows that it is watched.
        QVERIFY(!seen.changes.contains(QStringLiteral("late")));
        writeFile(m_root + QStringLiteral("/late/f"), "x");
        QVERIFY(seen.waitFor(QStringLiteral("late/f"), Change::modified));
    }

    // Folders beyond the limit stay unwatched; the limit is told once and the rest goes on.
    void watchLimitIsReported() {
        for (const char* name : {"a", "b", "c", "d", "e"})
            QVERIFY(QDir(m_root).mkpath(QString::fromLatin1(name)));
        FileWatch watch;
        Seen seen;
        FileWatchOptions options = quick();
        // The root and its five folders would need more than three watches.
        options.watchLimit = 3;
        QVERIFY(startWatch(watch, seen, options));
        QCOMPARE(seen.losses, QList<FileWatch::Loss>{FileWatch::Loss::watchLimit});
        // The root is still watched after the limit was hit, or this file would go unnoticed.
        QVERIFY(sentinel(seen));
        // One more folder that cannot get a watch must not add a second loss.
        QVERIFY(QDir(m_root).mkpath(QStringLiteral("f")));
        QVERIFY(sentinel(seen));
        QCOMPARE(seen.losses, QList<FileWatch::Loss>{FileWatch::Loss::watchLimit});
    }

    void unwatchableFoldersDoNotStart() {
        FileWatch watch;
        QVERIFY(!watch.start({m_root + QStringLiteral("/missing")}));
        QVERIFY(!watch.running());
        QVERIFY(!watch.start({}));
        // One usable folder is enough: the missing one is passed over and the watch runs. With no
        // usable folder, or with an empty list, start() returns false.
        QVERIFY(watch.start({m_root + QStringLiteral("/missing"), m_root}));
        QVERIFY(watch.running());
    }

    // A new start replaces the running watch; after a stop nothing of the old one comes through.
    void restartReplacesTheWatch() {
        const QString first = m_temp->path() + QStringLiteral("/outside");
        FileWatch watch;
        Seen seen;
        // The collector cuts off m_root although the first watch is on another folder, so a report
        // from there would keep its absolute path; the check near the end looks for it in that
        // form.
        seen.attach(watch, m_root);
        QVERIFY(watch.start({first}, quick()));
        QVERIFY(QTest::qWaitFor([&] { return seen.ready; }, 10'000));
        QVERIFY(watch.start({m_root}, quick()));
        writeFile(first + QStringLiteral("/old"), "x");
        // Written without waiting for a second ready signal, so a file made while the new watch is
        // still starting must be reported too.
        QVERIFY(sentinel(seen));

        watch.stop();
        QVERIFY(!watch.running());
        // Made between stop and start. It is already there when the new watch begins, so it must
        // count as old and not as a change.
        writeFile(m_root + QStringLiteral("/after-stop"), "x");
        QVERIFY(watch.start({m_root}, quick()));
        QVERIFY(sentinel(seen));
        QVERIFY(!seen.changes.contains(first + QStringLiteral("/old")));
        QVERIFY(!seen.changes.contains(QStringLiteral("after-stop")));
    }

    void descriptorsStayWithTheProcess() {
        // Taken before the watch starts, as the test process may already hold descriptors of this
        // kind. After the start a child must see the same list, which requires the watch's own
        // descriptors to close on exec.
        const QStringList before = inheritedDescriptors();
        FileWatch watch;
        QVERIFY(watch.start({m_root}));
        QCOMPARE(inheritedDescriptors(), before);
    }
};

QTEST_GUILESS_MAIN(TestFileWatch)
#include "TestFileWatch.moc"
