/*
 * Checks who can take a file lock while a FileLock holds it, and after it is let go by release,
 * destruction, a move or the sudden end of its process. Two probes ask the question: the flock
 * tool stands for another process, and a second FileLock on the same path for a rival in this one.
 * The crash case needs a real process to die, so the same test function has a child half and a
 * parent half, which meet through files in a shared folder.
 */
#include "platform/FileLock.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <optional>

namespace {

// Whether another process could take the lock now: util-linux flock(1), without waiting.
bool freeForOtherProcess(const QString& path) {
    // The tool runs "true" once it has the lock, so exit code 0 means the lock was free. A tool
    // that is missing, crashes or takes longer than 60 seconds counts as not free.
    QProcess tool;
    tool.start(QStringLiteral("flock"), {QStringLiteral("--nonblock"), path, QStringLiteral("true")});
    return tool.waitForFinished(60'000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// The temporary FileLock is destroyed at the end of the return statement, so the probe keeps
// nothing. A flock belongs to the open file and not to the process, which is why a second lock
// from the same process is refused like a stranger's.
bool freeForThisProcess(const QString& path) {
    return FileLock(path, FileLock::Wait::NoWait).held();
}

enum class LetGo { Release, Destroy, MoveThenDestroy };

} // namespace

// Lets a test data column carry the enum. The macro must stand at global scope, so it follows the
// closed namespace.
Q_DECLARE_METATYPE(LetGo)

class TestFileLock : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A child run ends without cleaning up: it makes no folder of its own.
        if (isChildRun()) return;
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    void excludesOthersUntilLetGo_data() {
        QTest::addColumn<LetGo>("letGo");
        QTest::newRow("released") << LetGo::Release;
        QTest::newRow("destroyed") << LetGo::Destroy;
        QTest::newRow("moved, then destroyed") << LetGo::MoveThenDestroy;
    }
    void excludesOthersUntilLetGo() {
        QFETCH(LetGo, letGo);
        const QString path = m_dir->filePath(QStringLiteral("held.lock"));
        // Built inside the optional so that the Destroy case can end its life with reset() in the
        // middle of the test.
        std::optional<FileLock> lock(std::in_place, path, FileLock::Wait::Block);
        QVERIFY(lock->held());
        QVERIFY(lock->fd() >= 0);
        // Refused means the file could be opened but the lock was taken; a file that cannot be
        // opened gives Unopened, as cannotOpen() checks.
        QCOMPARE(FileLock(path, FileLock::Wait::NoWait).state(), FileLock::State::Refused);
        QVERIFY(!freeForOtherProcess(path));

        switch (letGo) {
        case LetGo::Release:
            lock->release();
            QVERIFY(!lock->held());
            QCOMPARE(lock->fd(), -1);
            break;
        case LetGo::Destroy:
            lock.reset();
            break;
        case LetGo::MoveThenDestroy: {
            FileLock moved = std::move(*lock);
            QVERIFY(moved.held());
            QVERIFY(!lock->held());
            QCOMPARE(lock->fd(), -1);
            lock.reset();
            // The moved-from lock let nothing go.
            QVERIFY(!freeForThisProcess(path));
            QVERIFY(!freeForOtherProcess(path));
            // Leaving these braces destroys moved, the real holder by now, so the checks after the
            // switch must find the lock free.
            break;
        }
        }

        QVERIFY(freeForThisProcess(path));
        QVERIFY(freeForOtherProcess(path));
    }

    // A holder that ends without letting go (killed, crashed) leaves the lock free even while a
    // child it started lives on: the child never got the descriptor.
    void holderEndsWhileItsChildLives() {
        // This half runs in the process started by runInChild() below; it takes the lock, starts a
        // long sleeper and dies. The parent skips it and judges what is left.
        if (isChildRun()) {
            const QString shared = qEnvironmentVariable("FILELOCK_DIR");
            const FileLock lock(shared + QStringLiteral("/holder.lock"), FileLock::Wait::Block);
            QVERIFY(lock.held());
            qint64 pid = 0;
            QVERIFY(QProcess::startDetached(QStringLiteral("sleep"), {QStringLiteral("600")}, {}, &pid));
            QFile out(shared + QStringLiteral("/child.pid"));
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(QByteArray::number(pid));
            // The bytes must be written out here: _Exit() runs no destructors, so anything still
            // in QFile's buffer would be lost.
            out.close();
            std::_Exit(0); // no destructor, no unlock
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FILELOCK_DIR"), m_dir->path());
        runInChild(env);
        const QString path = m_dir->filePath(QStringLiteral("holder.lock"));
        QFile in(m_dir->filePath(QStringLiteral("child.pid")));
        QVERIFY(in.open(QIODevice::ReadOnly));
        const pid_t sleeper = static_cast<pid_t>(in.readAll().toLongLong());
        // Checked before the guard is set up: unreadable text converts to 0, and kill() with pid 0
        // would signal this test's whole process group.
        QVERIFY(sleeper > 0);
        const auto stop = qScopeGuard([sleeper] { ::kill(sleeper, SIGKILL); });
        // Signal 0 delivers nothing and just asks whether the process exists. The sleeper must
        // still be alive, or a free lock would prove nothing about inherited descriptors.
        QVERIFY(::kill(sleeper, 0) == 0);
        QVERIFY(freeForThisProcess(path));
        QVERIFY(freeForOtherProcess(path));
    }

    // A lock held here shows to anyone asking, and only while it is held; asking takes no lock.
    void seenHeldFromOutside() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("app.lock"));
        // The folder is new and app.lock does not exist yet; a missing file counts as not held.
        QVERIFY(!FileLock::heldBySomeone(path));
        {
            FileLock lock(path, FileLock::Wait::NoWait);
            QVERIFY(lock.held());
            QVERIFY(FileLock::heldBySomeone(path));
            QVERIFY(!FileLock::heldBySomeone(dir.filePath(QStringLiteral("other.lock"))));
        }
        QVERIFY(!FileLock::heldBySomeone(path));
        FileLock again(path, FileLock::Wait::NoWait);
        QVERIFY(again.held());
    }

    void listsFlock_data() {
        QTest::addColumn<QByteArray>("locks");
        QTest::addColumn<bool>("held");
        // The wanted entry is the second line, after a lock of another kind on another file, so
        // stopping at the first line would miss it.
        QTest::newRow("held") << QByteArray("1: POSIX  ADVISORY  WRITE 88 fe:00:7 0 EOF\n"
                                            "2: FLOCK  ADVISORY  WRITE 1234 fe:00:10954516 0 EOF\n")
                              << true;
        // The arrow marks a request still waiting for the lock, which is no holder even though the
        // file matches.
        QTest::newRow("a waiter only")
            << QByteArray("2: -> FLOCK  ADVISORY  WRITE 99 fe:00:10954516 0 EOF\n") << false;
        // The same file, but locked through the POSIX interface, which is separate from flock.
        QTest::newRow("a record lock")
            << QByteArray("1: POSIX  ADVISORY  WRITE 88 fe:00:10954516 0 EOF\n") << false;
        // The number 109545160 begins with the wanted 10954516, so a plain prefix or substring
        // search would wrongly match.
        QTest::newRow("another file")
            << QByteArray("1: FLOCK  ADVISORY  WRITE 1234 fe:00:109545160 0 EOF\n") << false;
        QTest::newRow("nothing") << QByteArray() << false;
    }
    void listsFlock() {
        QFETCH(QByteArray, locks);
        QFETCH(bool, held);
        QCOMPARE(FileLock::listsFlock(locks, "fe:00:10954516"), held);
    }

    void cannotOpen_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<FileLock::Links>("links");
        QTest::addColumn<FileLock::State>("state");
        QTest::newRow("folder missing")
            << QStringLiteral("missing/x.lock") << FileLock::Links::Follow << FileLock::State::Unopened;
        QTest::newRow("symbolic link refused")
            << QStringLiteral("link.lock") << FileLock::Links::Refuse << FileLock::State::Unopened;
        QTest::newRow("symbolic link followed")
            << QStringLiteral("link.lock") << FileLock::Links::Follow << FileLock::State::Held;
        QTest::newRow("a folder") << QStringLiteral("folder.lock") << FileLock::Links::Follow
                                  << FileLock::State::Unopened;
    }
    void cannotOpen() {
        QFETCH(QString, name);
        QFETCH(FileLock::Links, links);
        QFETCH(FileLock::State, state);
        const QString target = m_dir->filePath(QStringLiteral("target.lock"));
        // The rows share one folder and QFile::link() fails when the name exists, so the link of
        // the row before goes first. The test never creates target.lock itself: the followed link
        // has to bring it into being.
        QFile::remove(m_dir->filePath(QStringLiteral("link.lock")));
        QVERIFY(QFile::link(target, m_dir->filePath(QStringLiteral("link.lock"))));
        QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("folder.lock")));

        const FileLock lock(m_dir->filePath(name), FileLock::Wait::NoWait, 0600, links);
        QCOMPARE(lock.state(), state);
        // A descriptor is there exactly when the lock is held; the Unopened rows must show a
        // negative one.
        QCOMPARE(lock.fd() >= 0, state == FileLock::State::Held);
        // A followed link locks the file it names.
        if (lock.held()) QVERIFY(!freeForOtherProcess(target));
    }

private:
    // Empty in a child run, which gets the parent's folder through FILELOCK_DIR. In the parent the
    // test functions share it and keep apart by file name.
    std::optional<QTemporaryDir> m_dir;
};

QTEST_GUILESS_MAIN(TestFileLock)
#include "TestFileLock.moc"
