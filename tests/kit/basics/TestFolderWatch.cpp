/*
 * Checks LMFolderWatch against real folders in a temporary directory: how a path is split, when no
 * watch is made, which changes reach the callback and what remains after destruction. The
 * callbacks count into local variables and arrive through the event loop, so the tests wait with
 * QTRY_VERIFY, which keeps that loop running. Each test that writes uses its own subfolder, so
 * changes made by one do not reach another's watch.
 */
#include "kit/basics/FolderWatch.h"
#include "platform/AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Only the difference between two results means something, because listing the folder opens a
// descriptor of its own.
int openDescriptors() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

} // namespace

class TestFolderWatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void folderOf_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("folder");
        QTest::newRow("nested") << "/a/b/look.json"
                                << "/a/b";
        QTest::newRow("at the root") << "/look.json"
                                     << "/";
        QTest::newRow("relative") << "a/look.json"
                                  << "a";
        QTest::newRow("no slash") << "look.json"
                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void folderOf() {
        QFETCH(QString, file);
        QFETCH(QString, folder);
        QCOMPARE(LMFolderWatch::folderOf(file), folder);
    }

    void noFolderNoWatch() {
        QVERIFY(!LMFolderWatch::create(m_dir.filePath(QStringLiteral("missing/look.json")), [] {}));
        // A bare file name has an empty folder part, as the "no slash" row shows, and that gives
        // no watch either.
        QVERIFY(!LMFolderWatch::create(QStringLiteral("look.json"), [] {}));
    }

    // The file need not exist; its creation by atomic replacement is seen, on the main thread.
    void atomicReplacementIsSeen() {
        const QString folder = m_dir.filePath(QStringLiteral("replace"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/look.json");
        int calls = 0;
        bool onMain = true;
        const auto watch = LMFolderWatch::create(file, [&] {
            ++calls;
            // Once false, the flag stays false, so a single call on another thread is still
            // visible at the end.
            onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        });
        QVERIFY(watch);
        // A successful write gives a result that tests as false, hence the negation.
        QVERIFY(!writeFileAtomically(file, "{}", 0644));
        QTRY_VERIFY(calls >= 1);
        // One replacement may cause more than one call, so the test compares with a snapshot and
        // not with an exact count.
        const int afterCreation = calls;
        QVERIFY(!writeFileAtomically(file, "{\"a\":1}", 0644));
        QTRY_VERIFY(calls > afterCreation);
        QVERIFY(onMain);
    }

    // Only the folder's own entries count, not what happens in folders below it.
    void theFolderOnly() {
        const QString folder = m_dir.filePath(QStringLiteral("only"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/below")));
        int calls = 0;
        const auto watch = LMFolderWatch::create(folder + QStringLiteral("/look.json"), [&] { ++calls; });
        QVERIFY(watch);
        int probe = 0;
        // This second watch is a probe. That nothing arrived can only be judged once the event
        // loop has had time to deliver, and the probe's call shows that the write in the lower
        // folder was noticed.
        const auto below = LMFolderWatch::create(folder + QStringLiteral("/below/x"), [&] { ++probe; });
        QVERIFY(!writeFileAtomically(folder + QStringLiteral("/below/x"), "x", 0644));
        QTRY_VERIFY(probe >= 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void destructionStopsEverything() {
        const QString folder = m_dir.filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(folder));
        // Taken before the watch exists, so the same number afterwards shows that the watch gave
        // back every descriptor it opened.
        const int before = openDescriptors();
        int calls = 0;
        auto watch = LMFolderWatch::create(folder + QStringLiteral("/look.json"), [&] { ++calls; });
        QVERIFY(watch);
        QVERIFY(openDescriptors() > before);
        // A change already on its way is dropped with the watch as well.
        QVERIFY(!writeFileAtomically(folder + QStringLiteral("/look.json"), "1", 0644));
        // The event loop has not run since the write, so the change is still undelivered when the
        // watch goes.
        watch.reset();
        QCOMPARE(openDescriptors(), before);
        int probe = 0;
        // A new watch on the same folder serves as the probe: when it has reported the second
        // write, a call from the old one would have had its chance too.
        const auto other = LMFolderWatch::create(folder + QStringLiteral("/look.json"), [&] { ++probe; });
        QVERIFY(!writeFileAtomically(folder + QStringLiteral("/look.json"), "2", 0644));
        QTRY_VERIFY(probe >= 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestFolderWatch)
#include "TestFolderWatch.moc"
