/*
 * Checks the helpers for files, folders, locks, dates, UUIDs and the clock against real temporary
 * folders and real system limits. A test usually builds a fixture, records it with describe or
 * statOf, runs one operation, and compares what is on disk afterwards, so that a refused or failed
 * operation is shown to have changed nothing. The umask, TMPDIR, descriptor limit and shared clock
 * belong to the whole process, so scope objects or guards change them and put them back. Many of
 * those scopes are closed before the checks, since the checks open files themselves. The anonymous
 * helpers report an absent path as mode 0 or an empty list instead of failing.
 */
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Fd.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/IsoDate.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/Umask.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// TMPDIR for the scope.
class TmpDirScope {
public:
    // Remembers whether the variable was set as well as its value, because qgetenv gives an empty
    // array both for an unset variable and for an empty one.
    explicit TmpDirScope(const QString& dir)
        : m_saved(qgetenv("TMPDIR"))
        , m_wasSet(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~TmpDirScope() {
        // Unset again if it was unset before: an empty TMPDIR left behind would be a different
        // environment for the tests that follow.
        if (m_wasSet)
            qputenv("TMPDIR", m_saved);
        else
            qunsetenv("TMPDIR");
    }
    // A copy would restore the variable a second time, at the end of its own scope.
    TmpDirScope(const TmpDirScope&) = delete;
    TmpDirScope& operator=(const TmpDirScope&) = delete;

private:
    QByteArray m_saved;
    bool m_wasSet;
};

// Uses lstat, so a symbolic link is described itself and a dangling one still counts as present. A
// failed call gives st_mode 0, which no existing entry has because its type bits are set; the
// tests use that 0 to mean that nothing is there or that it cannot be reached.
struct stat statOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) st.st_mode = 0;
    return st;
}

// Cuts off the type bits and keeps the permission, setuid, setgid and sticky bits: 0100640 for a
// regular file becomes 0640. An absent path gives 0.
unsigned modeOf(const QString& path) {
    return statOf(path).st_mode & 07777;
}

// Gives a marker text when the file cannot be opened, so a comparison fails with a visible reason
// instead of passing for an empty file.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString& dir) {
    // Hidden is needed to notice leftover temporaries, whose names begin with a dot, and System to
    // list dangling links. A test that compares the whole list thereby also proves that nothing
    // else was left in the folder.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

// Creates a fixture with exactly the given mode. The chmod comes last for two reasons: the mode at
// creation would be narrowed by the umask, and a file meant to be read-only has to be filled
// first.
bool writeFile(const QString& path, const QByteArray& data, unsigned mode) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// "<path below `root`> <kind> <mode> <mtime> <contents or link target>" for `root` itself (as ".")
// and everything below it, sorted; what a move must keep.
QStringList describe(const QString& root) {
    // A read-only file a.txt holding "a" gives a line such as "a.txt file a 444 1767225600". Names
    // are relative to the root, so the descriptions of a tree before and after a move can be
    // compared directly.
    QStringList lines;
    const auto add = [&](const QString& path) {
        const struct stat st = statOf(path);
        QString what;
        if (S_ISDIR(st.st_mode))
            what = QStringLiteral("folder");
        else if (S_ISLNK(st.st_mode))
            what = QStringLiteral("link ") + QFile::symLinkTarget(path).section(QLatin1Char('/'), -1);
        else
            what = QStringLiteral("file ") + QString::fromUtf8(contents(path));
        // The extra 1 skips the slash: with root "/t/cs", the path "/t/cs/inner" is cut at 6 and
        // leaves "inner".
        const QString relative = path == root ? QStringLiteral(".") : path.mid(root.size() + 1);
        lines.append(relative + QLatin1Char(' ') + what + QLatin1Char(' ') +
                     QString::number(st.st_mode & 07777, 8) + QLatin1Char(' ') +
                     QString::number(st.st_mtim.tv_sec));
    };
    // An absent root gives an empty list, so two descriptions of a missing path are equal;
    // moveNoReplace relies on this for a free target.
    if (statOf(root).st_mode == 0) return lines;
    add(root);
    if (S_ISDIR(statOf(root).st_mode)) {
        // The iterator is not told to follow links, so a link to a folder is listed as one entry
        // and what lies behind it stays out.
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            add(it.next());
    }
    // The iterator promises no order, and two equal trees must give equal lists.
    lines.sort();
    return lines;
}

// Ways to make an atomic write fail, each set up in the switch of atomicWriteFailureLeavesOldFile.
enum class Fault { FolderNotWritable, FolderMissing, TargetIsFolder, WriteFails };

// What stands at a path before it is read.
enum class Thing { Regular, Empty, Nothing, DanglingLink, LinkToRegular, Folder, Fifo, Device, NoReadRight };

// Sets access and modification time to the given number of seconds ago. A symbolic link is aged
// itself, not the file it points to.
bool setAge(const QString& path, qint64 seconds) {
    const timespec then{::time(nullptr) - static_cast<time_t>(seconds), 0};
    const timespec times[2] = {then, then};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

// The data tables below have columns of these types, which requires them to be known to Qt's
// meta-type system.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Thing)
Q_DECLARE_METATYPE(FileContents::Status)
Q_DECLARE_METATYPE(Flush)

class TestPlatformFiles : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of declaration. A slot ending in _data is not a test:
    // it fills the rows for the slot of the same name, which then runs once for each row.
    void lastComponent_data();
    void lastComponent();
    void atomicWriteMode_data();
    void atomicWriteMode();
    void atomicWriteReplacesInOneStep_data();
    void atomicWriteReplacesInOneStep();
    void atomicWriteFailureLeavesOldFile_data();
    void atomicWriteFailureLeavesOldFile();
    void atomicWriteRemovesStaleTemporaries_data();
    void atomicWriteRemovesStaleTemporaries();
    void atomicWritersSweepEachOther();
    void atomicWriteInFolderThatCannotBeSynced();
    void newFileNeverReplaces_data();
    void newFileNeverReplaces();
    void newFileAppearsWhole();
    void readRegularFile_data();
    void readRegularFile();
    void readRegularFileLimit_data();
    void readRegularFileLimit();
    void readRegularFilePieces_data();
    void readRegularFilePieces();
    void linkNewName();

    void makeDirModes_data();
    void makeDirModes();
    void makeDirKeepsExistingFolders();
    void makeDirRefusesFile();
    void makeFoldersTellsWhere();

    void temporaryIsPrivate_data();
    void temporaryIsPrivate();
    void temporaryWithMissingTmpdir();
    void temporaryRefusesForeignName_data();
    void temporaryRefusesForeignName();

    void moveNoReplace_data();
    void moveNoReplace();
    void moveThatCannotCopyAllLosesNothing_data();
    void moveThatCannotCopyAllLosesNothing();
    void entriesBelowFailsWhole();
    void intoItselfIsRefused_data();
    void intoItselfIsRefused();
    void copyIsWholeOrNothing_data();
    void copyIsWholeOrNothing();
    void folderNeverGoesIntoItself_data();
    void folderNeverGoesIntoItself();
    void tempFolderRemovesReadOnlyContent();

    void isoDateWrites_data();
    void isoDateWrites();
    void isoDateRoundTrip_data();
    void isoDateRoundTrip();
    void isoDateReads_data();
    void isoDateReads();
    void isoDateRefuses_data();
    void isoDateRefuses();
    void isoDateOptions_data();
    void isoDateOptions();

    void uuidUpperCase();
    void uuidParse_data();
    void uuidParse();

    void clockSwap();
};

void TestPlatformFiles::atomicWriteMode_data() {
    QTest::addColumn<unsigned>("mode");
    QTest::addColumn<unsigned>("mask");
    QTest::newRow("private, no umask") << 0600u << 0u;
    QTest::newRow("private, usual umask") << 0600u << 022u;
    // Creating the file with this mode alone would give 0644 & ~077 = 0600. The test expects 0644,
    // so the requested mode has to hold whatever the umask is.
    QTest::newRow("wider than the umask allows") << 0644u << 077u;
    QTest::newRow("group read") << 0640u << 0u;
}

void TestPlatformFiles::atomicWriteMode() {
    QFETCH(unsigned, mode);
    QFETCH(unsigned, mask);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        // The umask belongs to the process, so it is narrowed for the one call and restored before
        // the checks.
        const UmaskScope umask(mask);
        QCOMPARE(writeFileAtomically(path, "{}", mode), std::nullopt);
    }
    QCOMPARE(modeOf(path), mode);
    QCOMPARE(contents(path), QByteArray("{}"));
    // The listing includes hidden names, so this also shows that the temporary file is gone.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("settings.json")});
}

void TestPlatformFiles::atomicWriteReplacesInOneStep_data() {
    QTest::addColumn<Flush>("flush");
    QTest::newRow("flushed to disk") << Flush::toDisk;
    // Without the flushes the name still changes in one step.
    QTest::newRow("not flushed") << Flush::skip;
}

void TestPlatformFiles::atomicWriteReplacesInOneStep() {
    QFETCH(Flush, flush);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QVERIFY(writeFile(path, "old contents", 0644));
    // Compared below with the inode after the write. The reader opened next keeps the old inode in
    // use, so the file system cannot give the same number to the new file.
    const ino_t oldInode = statOf(path).st_ino;
    // A reader that opened the old file keeps seeing it whole: the new file took the name, nothing
    // was written into the old one.
    QFile reader(path);
    // Opened before the write, and the descriptor stays with the old file. Had the write gone into
    // that file, readAll below would return the new bytes.
    QVERIFY(reader.open(QIODevice::ReadOnly));

    QCOMPARE(writeFileAtomically(path, "new", 0600, nullptr, flush), std::nullopt);

    QCOMPARE(reader.readAll(), QByteArray("old contents"));
    QCOMPARE(contents(path), QByteArray("new"));
    QVERIFY(statOf(path).st_ino != oldInode);
    // The old file had 0644: the mode comes from the argument and is not taken over from the file
    // that is replaced.
    QCOMPARE(modeOf(path), 0600u);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("settings.json")});
}

void TestPlatformFiles::atomicWriteFailureLeavesOldFile_data() {
    QTest::addColumn<Fault>("fault");
    QTest::newRow("folder not writable") << Fault::FolderNotWritable;
    QTest::newRow("folder missing") << Fault::FolderMissing;
    QTest::newRow("target is a folder") << Fault::TargetIsFolder;
    QTest::newRow("write fails") << Fault::WriteFails;
}

void TestPlatformFiles::atomicWriteFailureLeavesOldFile() {
    QFETCH(Fault, fault);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkdir(folder));
    // Not const, because one case below changes which file has to keep its old contents; the
    // checks after the switch read whatever this names last.
    QString target = folder + QStringLiteral("/settings.json");
    QVERIFY(writeFile(target, "old", 0600));
    const QByteArray folderName = QFile::encodeName(folder);

    std::optional<QString> error;
    switch (fault) {
    case Fault::FolderNotWritable: {
        QVERIFY(::chmod(folderName.constData(), 0500) == 0);
        // Root may write into a read-only folder, so the override is given up for this case. The
        // probe then confirms that creating a file really fails; without that, the test could
        // blame the write for a fixture that did not work.
        const WithoutOverride asOthers;
        const int probe = ::open((folderName + "/probe").constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (probe >= 0) ::close(probe);
        QVERIFY2(probe < 0, "the fixture did not make the folder read-only");
        error = writeFileAtomically(target, "new");
        break;
    }
    case Fault::FolderMissing:
        // The target lies in a folder that does not exist, so the check after the switch covers
        // the untouched file in the parent.
        error = writeFileAtomically(folder + QStringLiteral("/missing/settings.json"), "new");
        break;
    case Fault::TargetIsFolder:
        // The rename fails after the temporary file was written in full.
        target = folder + QStringLiteral("/keep");
        // A file cannot be renamed over a folder. The folder also holds a file, whose contents the
        // checks below use to see that the folder was left alone.
        QVERIFY(QDir().mkdir(target));
        QVERIFY(writeFile(target + QStringLiteral("/inside"), "old", 0600));
        error = writeFileAtomically(target, "new");
        target += QStringLiteral("/inside");
        break;
    case Fault::WriteFails: {
        // The 64 bytes do not fit under a limit of 4, so writing the new contents breaks off. The
        // limit ends with this block, before the checks.
        const FileSizeLimit limit(4);
        error = writeFileAtomically(target, QByteArray(64, 'x'));
        break;
    }
    }
    ::chmod(folderName.constData(), 0700);

    QVERIFY(error.has_value());
    QVERIFY(!error->isEmpty());
    QCOMPARE(contents(target), QByteArray("old"));
    // Only the entries the fixture made may be there; a temporary left behind by the failed write
    // would show up in this list.
    const QStringList expected = fault == Fault::TargetIsFolder
                                     ? QStringList{QStringLiteral("keep"), QStringLiteral("settings.json")}
                                     : QStringList{QStringLiteral("settings.json")};
    QCOMPARE(entries(folder), expected);
}

// Rows for the sweep of leftovers. The first four pair both ages with both lock states: the lock
// decides, not the age. The others fix which names count as a leftover at all.
void TestPlatformFiles::atomicWriteRemovesStaleTemporaries_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("link");
    // Written by writeNewFile (as "settings-broken-17.json") instead of replacing settings.json.
    QTest::addColumn<bool>("newFile");
    QTest::addColumn<bool>("removed");
    QTest::newRow("left by a killed writer")
        << QStringLiteral(".settings.json.tmp-k1ll3d") << 120LL << false << false << false << true;
    QTest::newRow("left just now by a killed writer")
        << QStringLiteral(".settings.json.tmp-fr35h") << 0LL << false << false << false << true;
    QTest::newRow("just now, and a live writer holds it")
        << QStringLiteral(".settings.json.tmp-b05y") << 0LL << true << false << false << false;
    QTest::newRow("old, but a live writer holds it")
        << QStringLiteral(".settings.json.tmp-5l0w") << 120LL << true << false << false << false;
    // Replacing settings.json leaves the temporaries of other files alone. Compare the rows for
    // new files further down, where another file's leftover is swept.
    QTest::newRow("another file's") << QStringLiteral(".other.json.tmp-k1ll3d") << 120LL << false << false
                                    << false << false;
    // A dot stands where the hyphen of ".tmp-" belongs, so comparing only the start of the name up
    // to ".tmp" would take this file wrongly.
    QTest::newRow("a name that only begins the same")
        << QStringLiteral(".settings.json.tmp.k1ll3d") << 120LL << false << false << false << false;
    QTest::newRow("not hidden") << QStringLiteral("settings.json.tmp-k1ll3d") << 120LL << false << false
                                << false << false;
    // An old, unlocked link with a fitting name is still kept, and the test also looks at the file
    // it points to.
    QTest::newRow("a symbolic link") << QStringLiteral(".settings.json.tmp-l1nk") << 120LL << false << true
                                     << false << false;
    // A new file's name holds a time, so its killed writers' temporaries had other names.
    QTest::newRow("new file: another second's, killed")
        << QStringLiteral(".settings-broken-16.json.tmp-k1ll3d") << 0LL << false << false << true << true;
    // Writing a new file sweeps by the form of the name and not by one final name:
    // ".env-broken-3.json" has nothing in common with "settings-broken-17.json" except that form.
    QTest::newRow("new file: another file's, killed")
        << QStringLiteral(".env-broken-3.json.tmp-k1ll3d") << 0LL << false << false << true << true;
    QTest::newRow("new file: another second's, held by a live writer")
        << QStringLiteral(".settings-broken-16.json.tmp-5l0w") << 0LL << true << false << true << false;
    // Differs from the swept names by its upper-case suffix alone.
    QTest::newRow("new file: not a suffix of ours")
        << QStringLiteral(".settings-broken-16.json.tmp-K1LL") << 0LL << false << false << true << false;
    // Without the leading dot and the suffix ".tmp-k1ll3d", no final name is left between them, so
    // this is nobody's temporary.
    QTest::newRow("new file: no final name")
        << QStringLiteral("..tmp-k1ll3d") << 0LL << false << false << true << false;
    QTest::newRow("new file: another program's hidden file")
        << QStringLiteral(".lock") << 0LL << false << false << true << false;
    QTest::newRow("new file: a symbolic link")
        << QStringLiteral(".env-broken-3.json.tmp-l1nk") << 0LL << false << true << true << false;
}

void TestPlatformFiles::atomicWriteRemovesStaleTemporaries() {
    QFETCH(QString, name);
    QFETCH(qint64, age);
    QFETCH(bool, locked);
    QFETCH(bool, link);
    QFETCH(bool, newFile);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString leftover = dir.filePath(name);
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    if (link) {
        QVERIFY(writeFile(elsewhere, "kept", 0600));
        QVERIFY(QFile::link(elsewhere, leftover));
    } else {
        QVERIFY(writeFile(leftover, "half written", 0600));
    }
    // Done after the contents are written, since writing would set the modification time to now.
    QVERIFY(setAge(leftover, age));
    // Plays the live writer: the lock is held until the test function ends, so it covers the write
    // and its sweep.
    std::optional<FileLock> writer;
    if (locked) writer.emplace(leftover, FileLock::Wait::NoWait);

    const QString target =
        newFile ? QStringLiteral("settings-broken-17.json") : QStringLiteral("settings.json");
    // The two writers sweep by different rules, so the row says which one runs. Both have to
    // succeed whether or not the leftover is removed.
    if (newFile)
        QVERIFY(writeNewFile(dir.path(), QStringLiteral("settings-broken-17"), QStringLiteral(".json"), "new")
                    .ok());
    else
        QCOMPARE(writeFileAtomically(dir.filePath(target), "new"), std::nullopt);

    // Mode 0 means absent, so this compares the actual removal with the one the row expects.
    QCOMPARE(statOf(leftover).st_mode == 0, removed);
    QCOMPARE(contents(dir.filePath(target)), QByteArray("new"));
    if (link) QCOMPARE(contents(elsewhere), QByteArray("kept"));
    // Nothing but the target and the leftover (when kept).
    QStringList expected{target};
    if (!removed) expected.append(name);
    if (link) expected.append(QStringLiteral("elsewhere"));
    // entries returns its names sorted, so the expected list has to be sorted too: a leftover
    // starting with a dot comes before the target.
    expected.sort();
    QCOMPARE(entries(dir.path()), expected);
}

// Writers of one file in several threads (or processes) each sweep the folder for what killed writers
// left, while the others' temporaries come and go: none takes a live writer's temporary, every write
// lands, and the last one stays.
void TestPlatformFiles::atomicWritersSweepEachOther() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    // Six writers with 300 writes each make 1800 replacements of one name, which gives the sweeps
    // many live temporaries to run into.
    constexpr int kWriters = 6;
    constexpr int kWrites = 300;
    // One list for each thread, allocated up front, so the threads need no lock among themselves
    // and the vector never moves while they run.
    std::vector<QStringList> failures(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i)
                if (const std::optional<QString> failure = writeFileAtomically(
                        path, "writer " + QByteArray::number(w) + ", write " + QByteArray::number(i)))
                    failures[w].append(*failure);
        });
    // All threads are joined before anything is checked: they refer to locals of this function,
    // and the failure lists may be read only once nobody writes them.
    for (std::thread& writer : writers)
        writer.join();
    for (const QStringList& failed : failures)
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QStringLiteral("; "))));
    // Whichever writer renames last, it does so with its own last write; had it been an earlier
    // one, that writer would still have a rename to come. So the text ends in ", write 299", while
    // the writer's number is left open.
    QVERIFY2(contents(path).endsWith(", write " + QByteArray::number(kWrites - 1)),
             contents(path).constData());
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("settings.json")});
}

// A folder that can be written but not opened cannot be flushed after the rename. The new contents
// are in place all the same, so the write counts as done and the lost guarantee is only logged.
void TestPlatformFiles::atomicWriteInFolderThatCannotBeSynced() {
    if (!runUnprivileged()) return;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkdir(folder));
    const QString path = folder + QStringLiteral("/settings.json");
    QVERIFY(writeFile(path, "old", 0600));
    const QByteArray folderName = QFile::encodeName(folder);
    // Mode 0300 allows creating and renaming entries but not opening the folder for reading, which
    // is what syncing it would need.
    QVERIFY(::chmod(folderName.constData(), 0300) == 0);
    // A failed check returns early, and the temporary folder could then not list this one to
    // delete it.
    const auto restore = qScopeGuard([&folderName] { ::chmod(folderName.constData(), 0700); });

    // Announced before the write that causes it. Qt Test fails the test if no message matches, so
    // this also proves that the lost sync is reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("settings\\.json: replaced, but the "
                                                                         "folder could not be synced: .+")));
    std::optional<QString> error;
    {
        // Root could open the folder in spite of its mode, and the sync would then succeed.
        const WithoutOverride asOthers;
        error = writeFileAtomically(path, "new");
    }
    QCOMPARE(error, std::nullopt);
    // Reading rights come back before the checks, because entries has to list the folder.
    QVERIFY(::chmod(folderName.constData(), 0700) == 0);
    QCOMPARE(contents(path), QByteArray("new"));
    QCOMPARE(modeOf(path), 0600u);
    QCOMPARE(entries(folder), QStringList{QStringLiteral("settings.json")});
}

// The first free name is wanted: the plain one, then "-2", "-3" and so on. A name starting with
// "@" stands for a dangling link of the name without the "@".
void TestPlatformFiles::newFileNeverReplaces_data() {
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList() << QStringLiteral("settings-broken-17.json");
    QTest::newRow("first taken") << QStringList{QStringLiteral("settings-broken-17.json")}
                                 << QStringLiteral("settings-broken-17-2.json");
    QTest::newRow("two taken") << QStringList{QStringLiteral("settings-broken-17.json"),
                                              QStringLiteral("settings-broken-17-2.json")}
                               << QStringLiteral("settings-broken-17-3.json");
    // The search starts from the plain name each time, so a taken "-2" alone does not matter.
    QTest::newRow("a gap is used") << QStringList{QStringLiteral("settings-broken-17-2.json")}
                                   << QStringLiteral("settings-broken-17.json");
    // A test for existence that follows links would call this name free, as nothing stands behind
    // the link.
    QTest::newRow("a dangling link counts as taken")
        << QStringList{QStringLiteral("@settings-broken-17.json")}
        << QStringLiteral("settings-broken-17-2.json");
}

void TestPlatformFiles::newFileNeverReplaces() {
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (QString name : std::as_const(taken)) {
        if (name.startsWith(QLatin1Char('@')))
            QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(name.mid(1))));
        else
            QVERIFY(writeFile(dir.filePath(name), "earlier", 0644));
    }
    const Result<QString> written =
        writeNewFile(dir.path(), QStringLiteral("settings-broken-17"), QStringLiteral(".json"), "{nope");
    QVERIFY2(written.ok(), qPrintable(written.error()));
    QCOMPARE(*written, dir.filePath(expected));
    QCOMPARE(contents(*written), QByteArray("{nope"));
    QCOMPARE(modeOf(*written), 0600u);
    for (const QString& name : std::as_const(taken))
        if (!name.startsWith(QLatin1Char('@'))) QCOMPARE(contents(dir.filePath(name)), QByteArray("earlier"));
    // Writing through the dangling link would have created this file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));

    // The folder is not created on the way: a missing one is an error with a reason.
    const Result<QString> nowhere = writeNewFile(dir.filePath(QStringLiteral("missing")), QStringLiteral("x"),
                                                 QStringLiteral(".json"), "x");
    QVERIFY(!nowhere.ok());
    QVERIFY(!nowhere.error().isEmpty());
}

// The new name appears only by a rename of the written temporary, never as a file being filled, and a
// temporary that a killed writer left is swept.
void TestPlatformFiles::newFileAppearsWhole() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stale = dir.filePath(QStringLiteral(".settings-broken-17.json.tmp-killed"));
    QVERIFY(writeFile(stale, "{n", 0600));
    // Non-blocking, so the read loop below ends when the queue is empty instead of waiting for
    // further events.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    // The watch has to stand before the write, since inotify reports only what happens afterwards.
    // A file opened under its final name would show as created, a renamed one as moved in.
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_CREATE | IN_MOVED_TO) >=
            0);
    const Result<QString> written =
        writeNewFile(dir.path(), QStringLiteral("settings-broken-17"), QStringLiteral(".json"), "{nope");
    QVERIFY2(written.ok(), qPrintable(written.error()));
    QStringList events;
    // The bytes are read as inotify_event structures in place, so the buffer needs their
    // alignment.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        // One read may return several events of different lengths.
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The temporary is created in the same folder and raises events of its own; comparing
            // names leaves only those of the final file.
            if (event->len > 0 && QFile::decodeName(event->name) == QFileInfo(*written).fileName())
                events.append((event->mask & IN_CREATE) ? QStringLiteral("created")
                                                        : QStringLiteral("moved"));
            // The name follows the fixed part, padded to len bytes. With a fixed part of 16 and a
            // len of 32, the next event begins 48 bytes on.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    QCOMPARE(events, QStringList{QStringLiteral("moved")});
    QCOMPARE(contents(*written), QByteArray("{nope"));
    QCOMPARE(modeOf(*written), 0600u);
    // Hidden files are listed too, so the stale temporary from the start has to be gone.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QFileInfo(*written).fileName()});
}

void TestPlatformFiles::readRegularFile_data() {
    QTest::addColumn<Thing>("thing");
    QTest::addColumn<FileContents::Status>("status");
    QTest::addColumn<QByteArray>("data");
    // The length is given because the data holds a zero byte, at which a plain C string would end;
    // a reader that treats the file as text would lose "b".
    QTest::newRow("regular file") << Thing::Regular << FileContents::Status::Read << QByteArray("a\0b\n", 4);
    // An empty file is read successfully; it must not be taken for a missing one.
    QTest::newRow("empty file") << Thing::Empty << FileContents::Status::Read << QByteArray();
    QTest::newRow("nothing") << Thing::Nothing << FileContents::Status::Missing << QByteArray();
    // A link leading nowhere counts as missing, while a link to a regular file, in the next row,
    // is followed and read.
    QTest::newRow("dangling link") << Thing::DanglingLink << FileContents::Status::Missing << QByteArray();
    QTest::newRow("link to a file") << Thing::LinkToRegular << FileContents::Status::Read
                                    << QByteArray("a\0b\n", 4);
    QTest::newRow("folder") << Thing::Folder << FileContents::Status::NotRegular << QByteArray();
    // An ordinary open of a FIFO for reading waits until a writer comes, which is why the test
    // body runs in a child process.
    QTest::newRow("FIFO without a writer") << Thing::Fifo << FileContents::Status::NotRegular << QByteArray();
    QTest::newRow("device") << Thing::Device << FileContents::Status::NotRegular << QByteArray();
    QTest::newRow("no read right") << Thing::NoReadRight << FileContents::Status::Unreadable << QByteArray();
}

void TestPlatformFiles::readRegularFile() {
    QFETCH(Thing, thing);
    QFETCH(FileContents::Status, status);
    QFETCH(QByteArray, data);
    // In a child, so that a read that blocks fails the test instead of hanging it.
    if (!isChildRun()) {
        // The parent ends here; the fixture and the checks run in the child only.
        runInChild(QProcessEnvironment::systemEnvironment());
        return;
    }
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("settings.json"));
    const QByteArray encoded = QFile::encodeName(path);
    switch (thing) {
    case Thing::Regular:
        QVERIFY(writeFile(path, QByteArray("a\0b\n", 4), 0600));
        break;
    case Thing::Empty:
        QVERIFY(writeFile(path, {}, 0600));
        break;
    case Thing::Nothing:
        break;
    case Thing::DanglingLink:
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), path));
        break;
    case Thing::LinkToRegular:
        QVERIFY(writeFile(dir.filePath(QStringLiteral("real")), QByteArray("a\0b\n", 4), 0600));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("real")), path));
        break;
    case Thing::Folder:
        QVERIFY(QDir().mkdir(path));
        break;
    case Thing::Fifo:
        QVERIFY(::mkfifo(encoded.constData(), 0600) == 0);
        break;
    case Thing::Device:
        // Replaces the path inside the temporary folder, as a device cannot simply be created
        // there without privileges.
        path = QStringLiteral("/dev/zero");
        break;
    case Thing::NoReadRight:
        QVERIFY(writeFile(path, "secret", 0200));
        break;
    }
    // Root reads a file without read rights; the thread here cannot.
    const WithoutOverride asOthers;
    // The leading :: is needed: inside the class the plain name would find the test slot
    // readRegularFile. The same holds for the other helpers that share a name with a slot.
    const FileContents read = ::readRegularFile(path, 4096);
    QCOMPARE(read.status, status);
    QCOMPARE(read.data, data);
    // A missing file is a status without an error text; the statuses for a folder, FIFO, device or
    // unreadable file come with one.
    QCOMPARE(read.error.isEmpty(),
             status == FileContents::Status::Read || status == FileContents::Status::Missing);
}

void TestPlatformFiles::readRegularFileLimit_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<FileContents::Status>("status");
    // The limit itself is still allowed: 4096 bytes pass with a limit of 4096, and 4097 do not.
    QTest::newRow("at the limit") << qint64(4096) << qint64(4096) << FileContents::Status::Read;
    QTest::newRow("one byte over") << qint64(4097) << qint64(4096) << FileContents::Status::TooLarge;
    // 1 << 40 bytes, of which the disk holds next to none. Only a reader that stops early can
    // refuse it in reasonable time and memory.
    QTest::newRow("a sparse terabyte") << (qint64(1) << 40) << qint64(1) << FileContents::Status::TooLarge;
    // A file of the kernel's claims to be empty and is read until it ends: the limit holds while reading.
    QTest::newRow("more than its size says") << qint64(-1) << qint64(16) << FileContents::Status::TooLarge;
    // Adding 1 to this limit would overflow a qint64, so the reader cannot find an oversized file
    // by asking for limit + 1 bytes without care for this value.
    QTest::newRow("the largest limit there is")
        << qint64(4096) << std::numeric_limits<qint64>::max() << FileContents::Status::Read;
}

void TestPlatformFiles::readRegularFileLimit() {
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    QFETCH(FileContents::Status, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Used for the row with size -1; the rows with a real size replace it by a file of their own.
    QString path = QStringLiteral("/proc/self/status");
    if (size >= 0) {
        path = dir.filePath(QStringLiteral("big"));
        QVERIFY(writeFile(path, {}, 0600));
        // Extends the empty file without writing data, so the terabyte row costs neither time nor
        // space.
        QCOMPARE(::truncate(QFile::encodeName(path).constData(), size), 0);
    }
    const FileContents read = ::readRegularFile(path, limit);
    QCOMPARE(read.status, status);
    // Nothing is handed out of a file that is too large, not even the part within the limit.
    QCOMPARE(read.data.size(), status == FileContents::Status::Read ? size : 0);
    QCOMPARE(read.error.isEmpty(), status == FileContents::Status::Read);
    // Read from the start, the file gives what lies within the limit, by its path or inside its open folder.
    const qint64 within = size < 0 ? limit : std::min(size, limit);
    const FileContents start = ::readRegularFileStart(path, limit);
    QCOMPARE(start.status, FileContents::Status::Read);
    QCOMPARE(start.data.size(), within);
    const QFileInfo file(path);
    // O_PATH is enough, since the descriptor only serves as the place from which the name is
    // looked up.
    const Fd folder(::open(QFile::encodeName(file.path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(folder);
    const FileContents startAt =
        ::readRegularFileStartAt(folder.get(), QFile::encodeName(file.fileName()), limit);
    QCOMPARE(startAt.status, FileContents::Status::Read);
    QCOMPARE(startAt.data, start.data.left(within));
    QCOMPARE(::readRegularFileStartAt(folder.get(), "missing", limit).status, FileContents::Status::Missing);
    // The name "." is the folder itself, which opens but is no regular file.
    QCOMPARE(::readRegularFileStartAt(folder.get(), ".", limit).status, FileContents::Status::NotRegular);
}

void TestPlatformFiles::readRegularFilePieces_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("limit");
    // Pieces taken before the reader is told to stop; 0 for all of them.
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<FileContents::Status>("status");
    QTest::newRow("all of it") << qint64(200'000) << qint64(200'000) << 0 << FileContents::Status::Read;
    QTest::newRow("stopped after one piece")
        << qint64(200'000) << qint64(200'000) << 1 << FileContents::Status::Read;
    // One byte over the limit; the test expects no piece at all, not pieces up to the limit.
    QTest::newRow("too large") << qint64(200'001) << qint64(200'000) << 0 << FileContents::Status::TooLarge;
    QTest::newRow("empty") << qint64(0) << qint64(10) << 0 << FileContents::Status::Read;
}

// The file comes in pieces of a bounded size, in order, and nothing of a file over the limit.
void TestPlatformFiles::readRegularFilePieces() {
    QFETCH(qint64, size);
    QFETCH(qint64, limit);
    QFETCH(int, stopAfter);
    QFETCH(FileContents::Status, status);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    // A pattern with a period of 23 shows pieces that are swapped or repeated. For pieces of
    // 65,536 bytes, 65,536 % 23 is 9, so the second one would start with "j" and not with "a".
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 23);
    const QString path = dir.filePath(QStringLiteral("records"));
    QVERIFY(writeFile(path, data, 0600));
    QByteArray got;
    int pieces = 0;
    // With a bound of 65,536 bytes, the 200,000 bytes need at least four pieces, so the row that
    // reads everything really does see several.
    const FileContents read = ::readRegularFilePieces(path, limit, [&](QByteArrayView piece) {
        // qFatal and not QVERIFY, because QVERIFY returns without a value and this lambda has to
        // return a bool.
        if (piece.size() > 64 * 1024) qFatal("a piece of %lld bytes", qlonglong(piece.size()));
        got.append(piece);
        // False tells the reader to stop. The count is 1 after the first piece, so a stopAfter of
        // 0 is never met and the file is read to its end.
        return ++pieces != stopAfter;
    });
    QCOMPARE(read.status, status);
    // The bytes went to the callback; the result carries only the status.
    QVERIFY(read.data.isEmpty());
    if (status == FileContents::Status::TooLarge) {
        // The size has to be refused before the first call, or the callback would already have
        // used part of a file that is then rejected.
        QCOMPARE(pieces, 0);
    } else if (stopAfter > 0) {
        QCOMPARE(pieces, stopAfter);
        // Stopping early still counts as Read, and what arrived has to be the beginning of the
        // file. How long a piece is stays open.
        QCOMPARE(got, data.first(got.size()));
    } else {
        QCOMPARE(got, data);
    }
    const FileContents device =
        ::readRegularFilePieces(QStringLiteral("/dev/zero"), limit, [](QByteArrayView) {
            // The refusal has to come before any byte is passed on, so reaching the callback ends
            // the run.
            qFatal("a device handed on");
            return false;
        });
    QCOMPARE(device.status, FileContents::Status::NotRegular);
}

// A second name for a file, however large, that never replaces a name and outlives the first one's
// replacement.
void TestPlatformFiles::linkNewName() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QVERIFY(writeFile(path, "old", 0600));
    // Grows the file to 8 GiB without writing data. The first three bytes stay "old", and a second
    // name made by copying would have to go through all of it.
    QCOMPARE(::truncate(QFile::encodeName(path).constData(), qint64(8) << 30), 0);
    QVERIFY(writeFile(dir.filePath(QStringLiteral("kept.json")), "taken", 0600));
    const Result<QString> first =
        ::linkNewName(path, dir.path(), QStringLiteral("kept"), QStringLiteral(".json"));
    QVERIFY2(first.ok(), qPrintable(first.error()));
    // "kept.json" is taken, so the numbering of writeNewFile applies here too and gives
    // "kept-2.json".
    QCOMPARE(first.value(), dir.filePath(QStringLiteral("kept-2.json")));
    QCOMPARE(contents(dir.filePath(QStringLiteral("kept.json"))), QByteArray("taken"));
    // The replacement puts a new file under the first name. The second name still leads to the old
    // one, which the size and the first bytes below confirm.
    QCOMPARE(writeFileAtomically(path, "new"), std::nullopt);
    QCOMPARE(statOf(first.value()).st_size, qint64(8) << 30);
    // Only three bytes are read, because the file is still 8 GiB long.
    QCOMPARE(readRegularFileStart(first.value(), 3).data, QByteArray("old"));
    const Result<QString> nowhere = ::linkNewName(dir.filePath(QStringLiteral("gone")), dir.path(),
                                                  QStringLiteral("x"), QStringLiteral(""));
    QVERIFY(!nowhere.ok());
    // A source that does not exist must not leave an empty file under the new name.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("x"))));
}

void TestPlatformFiles::makeDirModes_data() {
    QTest::addColumn<unsigned>("mode");
    QTest::addColumn<unsigned>("mask");
    QTest::newRow("default, no umask") << 0700u << 0u;
    QTest::newRow("default, strict umask") << 0700u << 077u;
    // A plain mkdir would give 0755 & ~077 = 0700; the requested 0755 has to be set regardless.
    QTest::newRow("wider than the umask allows") << 0755u << 077u;
    QTest::newRow("narrower than usual") << 0750u << 022u;
}

void TestPlatformFiles::makeDirModes() {
    QFETCH(unsigned, mode);
    QFETCH(unsigned, mask);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // None of the three folders exists, so the loop below can check that the mode goes to every
    // folder made on the way and not just to the last.
    const QString deepest = dir.filePath(QStringLiteral("a/b/c"));
    {
        const UmaskScope umask(mask);
        QVERIFY(Paths::makeDir(deepest, mode));
    }
    for (const QString& created : {QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c")}) {
        QVERIFY2(S_ISDIR(statOf(dir.filePath(created)).st_mode), qPrintable(created));
        QCOMPARE(modeOf(dir.filePath(created)), mode);
    }
    // The default is private.
    const QString plain = dir.filePath(QStringLiteral("plain"));
    {
        const UmaskScope umask(0);
        QVERIFY(Paths::makeDir(plain));
    }
    QCOMPARE(modeOf(plain), 0700u);
}

void TestPlatformFiles::makeDirKeepsExistingFolders() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString existing = dir.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkdir(existing));
    // An uncommon mode, so that any resetting to 0700 or 0755 would be noticed.
    QVERIFY(::chmod(QFile::encodeName(existing).constData(), 0751) == 0);

    QVERIFY(Paths::makeDir(existing + QStringLiteral("/mine")));
    QCOMPARE(modeOf(existing), 0751u);
    QCOMPARE(modeOf(existing + QStringLiteral("/mine")), 0700u);

    // Asking for an existing folder succeeds, but the mode applies to new folders only.
    QVERIFY(Paths::makeDir(existing, 0700));
    QCOMPARE(modeOf(existing), 0751u);
}

void TestPlatformFiles::makeDirRefusesFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QVERIFY(writeFile(file, "x", 0600));
    QVERIFY(!Paths::makeDir(file));
    // A file in the middle of the path is refused as well, and it is not replaced to make way.
    QVERIFY(!Paths::makeDir(file + QStringLiteral("/below")));
    QCOMPARE(contents(file), QByteArray("x"));
}

// The reason names the folder that could not be made, with the system's error; the umask narrows
// new folders unless the mode is to be exact.
void TestPlatformFiles::makeFoldersTellsWhere() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("file"));
    QVERIFY(writeFile(file, "x", 0600));
    int errnum = 0;
    // Without an error the result is empty; otherwise it reads "<path>: <system error>", and the
    // error number is also stored through the last argument.
    const std::optional<QString> below =
        makeFolders(file + QStringLiteral("/a/b"), 0777, FolderMode::masked, &errnum);
    QCOMPARE(below, file + QStringLiteral("/a/b: ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    QCOMPARE(errnum, ENOTDIR);
    // Here the file stands at the very name that is wanted, so the system's error is EEXIST and
    // not ENOTDIR.
    QCOMPARE(makeFolders(file, 0777, FolderMode::masked, &errnum),
             file + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(EEXIST)));
    // Set after the fixture is made and in force to the end of the test. Masked folders get 0777 &
    // ~027 = 0750.
    const UmaskScope umask(027);
    // The trailing slash is accepted and changes nothing.
    QCOMPARE(makeFolders(dir.filePath(QStringLiteral("m/n/")), 0777, FolderMode::masked), std::nullopt);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("m"))), 0750u);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("m/n"))), 0750u);
    // Under the same umask a masked 0755 would become 0750; exact keeps 0755.
    QCOMPARE(makeFolders(dir.filePath(QStringLiteral("e/f")), 0755, FolderMode::exact), std::nullopt);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("e/f"))), 0755u);
    // Already there: nothing changes.
    QCOMPARE(makeFolders(dir.filePath(QStringLiteral("m")), 0700, FolderMode::exact), std::nullopt);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("m"))), 0750u);
}

void TestPlatformFiles::temporaryIsPrivate_data() {
    QTest::addColumn<unsigned>("mask");
    QTest::newRow("no umask") << 0u;
    QTest::newRow("usual umask") << 022u;
    // Would leave a folder its owner cannot write to.
    QTest::newRow("odd umask") << 0277u;
}

void TestPlatformFiles::temporaryIsPrivate() {
    QFETCH(unsigned, mask);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    // Declared after the folder, so TMPDIR is set back before the folder is deleted.
    const TmpDirScope tmp(base.path());
    QString dir;
    {
        const UmaskScope umask(mask);
        dir = Paths::temporary();
    }
    // The name carries the user id, so users who share one folder for temporaries do not meet at
    // the same name.
    QCOMPARE(dir, base.filePath(QStringLiteral("arkel-%1").arg(::getuid())));
    const struct stat st = statOf(dir);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 07777, 0700u);
    QCOMPARE(st.st_uid, ::getuid());
    // The second call finds the folder already there and has to accept it as its own.
    QCOMPARE(Paths::temporary(), dir);
}

// A TMPDIR that names no folder: a real private folder still, never an empty path.
void TestPlatformFiles::temporaryWithMissingTmpdir() {
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const TmpDirScope tmp(base.filePath(QStringLiteral("missing")));
    const QString dir = Paths::temporary();
    QVERIFY2(dir.startsWith(QLatin1Char('/')) && dir != QLatin1String("/"), qPrintable(dir));
    // The missing folder is not created to satisfy the variable; the private folder comes from
    // somewhere else.
    QVERIFY(!dir.startsWith(base.path()));
    const struct stat st = statOf(dir);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 07777, 0700u);
    QCOMPARE(st.st_uid, ::getuid());
}

void TestPlatformFiles::temporaryRefusesForeignName_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder open to others") << QStringLiteral("wide");
    QTest::newRow("link to a private folder") << QStringLiteral("link");
    QTest::newRow("file") << QStringLiteral("file");
    // Giving a folder to another user takes root, so the row exists only then.
    if (::getuid() == 0) QTest::newRow("folder of another user") << QStringLiteral("foreign");
}

// Anyone may create entries in a shared folder for temporaries, so the expected name can already
// be taken by something others control. Each kind builds one such entry, and temporary has to turn
// to another name.
void TestPlatformFiles::temporaryRefusesForeignName() {
    QFETCH(QString, kind);
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QString name = base.filePath(QStringLiteral("arkel-%1").arg(::getuid()));
    const QByteArray native = QFile::encodeName(name);
    if (kind == QLatin1String("wide")) {
        QVERIFY(QDir().mkdir(name));
        QVERIFY(::chmod(native.constData(), 0777) == 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QDir().mkdir(base.filePath(QStringLiteral("elsewhere"))));
        // The link leads to a folder of the user's own and is still refused: what counts is what
        // stands at the name itself.
        QVERIFY(QFile::link(base.filePath(QStringLiteral("elsewhere")), name));
    } else if (kind == QLatin1String("file")) {
        QVERIFY(writeFile(name, "x", 0600));
    } else {
        QVERIFY(QDir().mkdir(name));
        QVERIFY(::chmod(native.constData(), 0700) == 0);
        QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    }
    // The base itself stands for a shared /tmp.
    QVERIFY(::chmod(QFile::encodeName(base.path()).constData(), 01777) == 0);
    // Set only now, so the prepared entry is in place before temporary first looks at this base.
    const TmpDirScope tmp(base.path());

    const QString dir = Paths::temporary();
    QVERIFY(dir != name);
    const struct stat st = statOf(dir);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 07777, 0700u);
    QCOMPARE(st.st_uid, ::getuid());
    // One folder for the whole process, and the taken name is left as it was.
    QCOMPARE(Paths::temporary(), dir);
    // The folder that was refused must not be tightened to 0700 either.
    if (kind == QLatin1String("wide")) QCOMPARE(modeOf(name), 0777u);
    ::chown(native.constData(), ::getuid(), ::getgid());
}

void TestPlatformFiles::moveNoReplace_data() {
    QTest::addColumn<QString>("item");
    // What stands at the target already: nothing, a file, a dangling link or an empty folder.
    QTest::addColumn<QString>("taken");
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("file") << "file"
                          << "" << false;
    QTest::newRow("file onto a file") << "file"
                                      << "file" << false;
    // A plain rename would silently replace the link, so this row needs more than a test of
    // whether the link's target exists.
    QTest::newRow("file onto a dangling link") << "file"
                                               << "link" << false;
    QTest::newRow("read-only folder") << "folder"
                                      << "" << false;
    // A plain rename of a folder also succeeds onto an empty folder and replaces it; here that has
    // to be refused.
    QTest::newRow("folder onto an empty folder") << "folder"
                                                 << "folder" << false;
    QTest::newRow("link") << "link"
                          << "" << false;
    // A rename cannot cross file systems, so these rows need the item to be copied and the
    // original removed, with the same outcome as a rename.
    QTest::newRow("file to another file system") << "file"
                                                 << "" << true;
    QTest::newRow("read-only folder to another file system") << "folder"
                                                             << "" << true;
    QTest::newRow("link to another file system") << "link"
                                                 << "" << true;
    QTest::newRow("file to another file system onto a file") << "file"
                                                             << "file" << true;
    QTest::newRow("folder to another file system onto a dangling link") << "folder"
                                                                        << "link" << true;
}

void TestPlatformFiles::moveNoReplace() {
    QFETCH(QString, item);
    QFETCH(QString, taken);
    QFETCH(bool, otherFileSystem);
    QTemporaryDir dir;
    QTemporaryDir shm(QStringLiteral("/dev/shm/arkel-move-XXXXXX"));
    QVERIFY(dir.isValid());
    // Folders on one file system share a device number; then the rows would pass without the
    // copying they are meant for, so they are skipped.
    if (otherFileSystem && (!shm.isValid() || statOf(shm.path()).st_dev == statOf(dir.path()).st_dev))
        QSKIP("no second file system at /dev/shm");
    const QString from = dir.filePath(QStringLiteral("item"));
    // Into another folder: a folder that moves has its ".." rewritten.
    const QString into = (otherFileSystem ? shm.path() : dir.path()) + QStringLiteral("/into");
    QVERIFY(QDir().mkdir(into));
    const QString to = into + QStringLiteral("/moved");

    if (item == QLatin1String("file")) {
        QVERIFY(writeFile(from, "data", 0640));
    } else if (item == QLatin1String("link")) {
        // The link leads nowhere, so it can only be moved as a link; following it would fail.
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), from));
    } else {
        // Read-only all through, as restic restores a folder that was read-only.
        QVERIFY(QDir().mkpath(from + QStringLiteral("/inner")));
        QVERIFY(writeFile(from + QStringLiteral("/a.txt"), "a", 0444));
        QVERIFY(writeFile(from + QStringLiteral("/inner/b.txt"), "b", 0400));
        QVERIFY(QFile::link(QStringLiteral("a.txt"), from + QStringLiteral("/inner/to-a")));
        // The modes are narrowed after the contents are complete, since nothing can be added to
        // the folders afterwards.
        QVERIFY(::chmod(QFile::encodeName(from + QStringLiteral("/inner")).constData(), 0500) == 0);
        QVERIFY(::chmod(QFile::encodeName(from).constData(), 0555) == 0);
    }
    if (taken == QLatin1String("file")) QVERIFY(writeFile(to, "mine", 0600));
    if (taken == QLatin1String("link")) QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), to));
    if (taken == QLatin1String("folder")) QVERIFY(QDir().mkdir(to));
    // Taken before the call: item0 is compared with the target on success and with the source on
    // refusal, while target0 shows that whatever took the name is unchanged.
    const QStringList item0 = describe(from);
    const QStringList target0 = describe(to);

    std::optional<QString> error;
    {
        // Without root's override, the read-only folders have to be dealt with in the way any
        // other user would meet them.
        const WithoutOverride asOthers;
        error = ::moveNoReplace(from, to);
    }
    if (taken.isEmpty()) {
        QCOMPARE(error, std::nullopt);
        // Equal descriptions mean that the contents, the links, the modes and the modification
        // times in whole seconds all arrived.
        QCOMPARE(describe(to), item0);
        QCOMPARE(statOf(from).st_mode, 0u);
    } else {
        QVERIFY(error && error->startsWith(to + QStringLiteral(": ")));
        QCOMPARE(describe(from), item0);
        QCOMPARE(describe(to), target0);
        // Shows that nothing was written through the dangling link at the target.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("gone"))));
    }
    // Clears the read-only trees explicitly, for moved items on either file system, before the
    // temporary folders go.
    QVERIFY(removeTree(into) && removeTree(from));
}

namespace {

// A folder 30 levels deep with a file at every level, as `root`.
void makeDeepTree(const QString& root) {
    // Each round puts file-N beside level-N and goes down into it, so below the root there are 30
    // files and 30 folders, and the last folder is empty. A failed check here returns from the
    // helper only.
    QString folder = root;
    QVERIFY(QDir().mkdir(folder));
    for (int level = 0; level < 30; ++level) {
        QVERIFY(writeFile(folder + QStringLiteral("/file-%1").arg(level), QByteArray::number(level), 0600));
        folder += QStringLiteral("/level-%1").arg(level);
        QVERIFY(QDir().mkdir(folder));
    }
}

} // namespace

void TestPlatformFiles::moveThatCannotCopyAllLosesNothing_data() {
    QTest::addColumn<QString>("fault");
    // Every level of the copy holds two folders open: the descriptors run out half-way down.
    QTest::newRow("descriptors run out") << QStringLiteral("descriptors");
    // Root reads a closed folder anyway; the run as an unprivileged account shows what others meet.
    QTest::newRow("a folder half-way down cannot be read") << QStringLiteral("closed");
}

// Every round has to fail, whichever step is hit, and afterwards the source is complete and the
// target absent. A source removed too early or a partial copy left behind would break one of the
// two.
void TestPlatformFiles::moveThatCannotCopyAllLosesNothing() {
    QFETCH(QString, fault);
    if (!runUnprivileged()) return;
    QTemporaryDir dir;
    QTemporaryDir shm(QStringLiteral("/dev/shm/arkel-move-XXXXXX"));
    QVERIFY(dir.isValid());
    if (!shm.isValid() || statOf(shm.path()).st_dev == statOf(dir.path()).st_dev)
        QSKIP("no second file system at /dev/shm");
    const bool descriptors = fault == QLatin1String("descriptors");
    // Where the descriptors run out decides which step fails first: every count up to more than the
    // copy needs halfway.
    for (int spare = descriptors ? 8 : 0; spare <= (descriptors ? 40 : 0); ++spare) {
        const QString from = dir.filePath(QStringLiteral("tree"));
        makeDeepTree(from);
        QString closed = from;
        // Goes through level-0 to level-14, which is 15 of the 30 levels.
        for (int level = 0; level < 15; ++level)
            closed += QStringLiteral("/level-%1").arg(level);
        if (!descriptors) QVERIFY(::chmod(QFile::encodeName(closed).constData(), 0) == 0);
        // Recorded after the chmod, so both descriptions are taken with the same folder closed.
        const QStringList before = describe(from);
        const QString to = shm.filePath(QStringLiteral("moved"));

        std::optional<QString> error;
        int errnum = 0;
        {
            const WithoutOverride asOthers;
            // Optional, so that the limit exists in one of the two rows only. It ends with the
            // block, as describe needs descriptors of its own.
            std::optional<DescriptorLimit> few;
            if (descriptors) few.emplace(spare);
            error = ::moveNoReplace(from, to, &errnum);
        }
        const QByteArray where = "with " + QByteArray::number(spare) + " descriptors to spare";
        QVERIFY2(error.has_value(), where.constData());
        // The number has to name the original cause, not an error from the cleaning up that
        // follows it.
        QCOMPARE(errnum, descriptors ? EMFILE : EACCES);
        QCOMPARE(describe(from), before);
        QCOMPARE(statOf(to).st_mode, 0u);
        (void)::chmod(QFile::encodeName(closed).constData(), 0700);
        // The next round builds the tree anew, and makeDeepTree expects its root to be absent.
        QVERIFY(removeTree(from));
    }
}

void TestPlatformFiles::entriesBelowFailsWhole() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("tree"));
    makeDeepTree(root);
    // Up to 20 spare descriptors for 30 levels: the listing gets some way down and then runs out.
    // It has to report that instead of returning the names found so far.
    for (int spare = 2; spare <= 20; ++spare) {
        const DescriptorLimit few(spare);
        const Result<QList<QByteArray>> cut = ::entriesBelow(root);
        QVERIFY(!cut);
        // The slash after the root requires the message to name a place below it, where the
        // descriptors ran out, and not the root.
        QVERIFY2(cut.error().startsWith(root + QLatin1Char('/')), qPrintable(cut.error()));
        QVERIFY2(cut.error().endsWith(QString::fromLocal8Bit(std::strerror(EMFILE))),
                 qPrintable(cut.error()));
    }
    const Result<QList<QByteArray>> whole = ::entriesBelow(root);
    QVERIFY(whole);
    // Runs without the limit, as the last one ended with its round. The length is the number of
    // levels, although 60 names lie below the root.
    QCOMPARE(whole->size(), 30);
}

void TestPlatformFiles::intoItselfIsRefused_data() {
    QTest::addColumn<bool>("move");
    // Below the folder "cs", which holds "inner".
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");
    QTest::newRow("move into its own subfolder") << true << QStringLiteral("cs/inner/cs") << true;
    QTest::newRow("copy into its own subfolder") << false << QStringLiteral("cs/inner/cs") << true;
    QTest::newRow("copy into itself") << false << QStringLiteral("cs/copy") << true;
    // The way to the target goes through a link: the folder it names is what counts.
    QTest::newRow("move through a link into itself") << true << QStringLiteral("link/inner/cs") << true;
    // "cs2" begins with the text "cs" but lies beside it, so comparing paths as plain text without
    // the slash would refuse this row and the next.
    QTest::newRow("copy beside itself") << false << QStringLiteral("cs2") << false;
    QTest::newRow("move into a folder of the same name's start") << true << QStringLiteral("cs2/cs") << false;
}

void TestPlatformFiles::intoItselfIsRefused() {
    QFETCH(bool, move);
    QFETCH(QString, target);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("cs"));
    QVERIFY(QDir().mkpath(from + QStringLiteral("/inner")));
    QVERIFY(writeFile(from + QStringLiteral("/inner/a.txt"), "a", 0600));
    QVERIFY(QFile::link(from, dir.filePath(QStringLiteral("link"))));
    // Only a target inside cs2 needs that folder. When cs2 itself is the target of the copy, it
    // has to stay absent, and "cs2" does not match "cs2/".
    if (target.startsWith(QLatin1String("cs2/"))) QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("cs2"))));
    const QStringList before = describe(from);
    // Modification times with nanoseconds. Making an entry in a folder and deleting it again
    // changes them, which describe can miss because it shows whole seconds.
    const auto stamps = [&] {
        QList<qint64> out;
        for (const QString& folder : {from, from + QStringLiteral("/inner")}) {
            const struct stat st = statOf(folder);
            out << st.st_mtim.tv_sec << st.st_mtim.tv_nsec;
        }
        return out;
    };
    const QList<qint64> stamps0 = stamps();
    const QString to = dir.filePath(target);

    const std::optional<QString> error = move ? ::moveNoReplace(from, to) : ::copyNoReplace(from, to);
    if (!refused) {
        QCOMPARE(error, std::nullopt);
        QCOMPARE(describe(to), before);
        return;
    }
    // The message uses both paths as the caller gave them, also where the way leads through the
    // link.
    QCOMPARE(error, to + QStringLiteral(": lies inside ") + from);
    // Nothing was written on the way, not even for a moment.
    QCOMPARE(describe(from), before);
    QCOMPARE(stamps(), stamps0);
}

// Short of descriptors at every depth of a tree, in turn: a copy, and a move to another file system, either
// take the whole tree or fail and leave the original as it was, never a part of it.
void TestPlatformFiles::copyIsWholeOrNothing_data() {
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move to another file system") << true;
}

void TestPlatformFiles::copyIsWholeOrNothing() {
    QFETCH(bool, move);
    QTemporaryDir dir;
    QTemporaryDir shm(QStringLiteral("/dev/shm/arkel-whole-XXXXXX"));
    QVERIFY(dir.isValid());
    if (move && (!shm.isValid() || statOf(shm.path()).st_dev == statOf(dir.path()).st_dev))
        QSKIP("no second file system at /dev/shm");
    const QString from = dir.filePath(QStringLiteral("tree"));
    QString level = from;
    // Ten nested folders, each with a file: shallow enough for the later rounds to have
    // descriptors for the whole tree.
    for (int i = 0; i < 10; ++i) {
        level += QStringLiteral("/d");
        QVERIFY(QDir().mkpath(level));
        QVERIFY(writeFile(level + QStringLiteral("/f"), "x", 0600));
    }
    const QStringList whole = describe(from);
    const QString to = (move ? shm.path() : dir.path()) + QStringLiteral("/copy");
    int whole_ = 0;
    for (int spare = 1; spare <= 40; ++spare) {
        std::optional<QString> error;
        {
            // The limit covers the operation alone; describe and the clearing up below open
            // folders themselves.
            const DescriptorLimit few(spare);
            error = move ? ::moveNoReplace(from, to) : copyNoReplace(from, to);
        }
        if (error) {
            // A failed round must leave nothing at the target, which also keeps the name free for
            // the next round.
            QVERIFY2(statOf(to).st_mode == 0, qPrintable(QString::number(spare)));
            QCOMPARE(describe(from), whole);
            continue;
        }
        QVERIFY2(describe(to) == whole, qPrintable(QString::number(spare)));
        ++whole_;
        // Restores the starting state for the next round: a move is undone by moving back, a copy
        // by deleting it.
        if (move) {
            QCOMPARE(statOf(from).st_mode, 0u);
            QCOMPARE(::moveNoReplace(to, from), std::nullopt);
        } else {
            QVERIFY(removeTree(to));
        }
    }
    // If every round failed, the checks above would still pass, so at least one complete run is
    // required.
    QVERIFY(whole_ > 0);
}

// Into itself or below itself, a folder is refused before anything is made.
void TestPlatformFiles::folderNeverGoesIntoItself_data() {
    QTest::addColumn<bool>("move");
    QTest::addColumn<QString>("target");
    QTest::newRow("copy into itself") << false << "cs/inner";
    QTest::newRow("copy deep below itself") << false << "cs/a/b";
    QTest::newRow("move into itself") << true << "cs/inner";
    QTest::newRow("move below itself") << true << "cs/a/b";
}

void TestPlatformFiles::folderNeverGoesIntoItself() {
    QFETCH(bool, move);
    QFETCH(QString, target);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("cs/a"))));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("cs/a/f")), "x", 0600));
    const QStringList before = describe(dir.path());
    // The functions tested here take open folders and names within them, and the paths only for
    // their messages. So they cannot tell from the text of a path that the target lies inside.
    const Fd folder(::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const QString to = dir.filePath(target);
    // For "cs/inner" this is cs itself, for "cs/a/b" the folder cs/a below it.
    const QString parent = QFileInfo(to).path();
    const Fd into(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QVERIFY(folder && into);
    // True both when the folder is the named one and when it lies deeper inside it.
    QVERIFY(holds(folder.get(), "cs", into.get()));
    // The opposite case: "f" is absent from cs and a plain file in cs/a, so in neither row can it
    // hold the outer folder.
    QVERIFY(!holds(into.get(), "f", folder.get()));
    int errnum = 0;
    const QByteArray name = QFile::encodeName(QFileInfo(to).fileName());
    const std::optional<QString> error =
        move ? moveNoReplaceAt(folder.get(), "cs", into.get(), name, QStringLiteral("cs"), to, &errnum)
             : copyNoReplaceAt(folder.get(), "cs", into.get(), name, QStringLiteral("cs"), to, &errnum);
    QVERIFY(error);
    // The same error that rename gives for moving a folder into itself.
    QCOMPARE(errnum, EINVAL);
    // Describes the whole temporary folder, so a target made and left behind would be seen as
    // well.
    QCOMPARE(describe(dir.path()), before);
}

void TestPlatformFiles::tempFolderRemovesReadOnlyContent() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkdir(outside));
    QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "keep", 0444));
    QVERIFY(::chmod(QFile::encodeName(outside).constData(), 0555) == 0);
    // Deleting the work folder must remove the links to these entries without following them, and
    // must not loosen any mode here either.
    const QStringList outside0 = describe(outside);

    const QString path = dir.filePath(QStringLiteral("work"));
    {
        // The folder is removed by the destructor at the end of this block, and the checks after
        // it rely on that.
        const TempFolder work(path);
        QVERIFY(QDir().mkpath(path + QStringLiteral("/a/closed")));
        QVERIFY(writeFile(path + QStringLiteral("/a/closed/secret"), "x", 0400));
        QVERIFY(writeFile(path + QStringLiteral("/a/file"), "x", 0444));
        QVERIFY(QFile::link(outside, path + QStringLiteral("/a/to-folder")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), path + QStringLiteral("/a/to-file")));
        // Neither readable nor writable, then read-only above it.
        QVERIFY(::chmod(QFile::encodeName(path + QStringLiteral("/a/closed")).constData(), 0) == 0);
        // Modes are narrowed from the inside out, since a closed folder cannot be filled or passed
        // through any more by an ordinary user.
        QVERIFY(::chmod(QFile::encodeName(path + QStringLiteral("/a")).constData(), 0555) == 0);
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0555) == 0);
        // Declared after work and therefore ended before it: it serves the check of the fixture,
        // and the removal runs with the rights the test was started with.
        const WithoutOverride asOthers;
        // lstat fails for a name inside a folder without search rights, so mode 0 here means
        // unreachable, not absent.
        QVERIFY2(statOf(path + QStringLiteral("/a/closed/secret")).st_mode == 0,
                 "the fixture did not close the folder");
    }
    QCOMPARE(statOf(path).st_mode, 0u);
    QCOMPARE(describe(outside), outside0);
    // Made writable again, so the temporary folder can delete the file inside.
    QVERIFY(::chmod(QFile::encodeName(outside).constData(), 0755) == 0);
}

void TestPlatformFiles::isoDateWrites_data() {
    QTest::addColumn<QDateTime>("date");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTC") << QDateTime(QDate(2026, 1, 31), QTime(12, 0, 0), QTimeZone::utc())
                         << QStringLiteral("2026-01-31T12:00:00Z");
    // 01:30:05 at three hours ahead of UTC is 22:30:05 on the day before, which also turns the
    // year back to 2025.
    QTest::newRow("offset turned into UTC")
        << QDateTime(QDate(2026, 1, 1), QTime(1, 30, 5), QTimeZone(3 * 3600))
        << QStringLiteral("2025-12-31T22:30:05Z");
    // 10.999 seconds become 10: the fraction is cut off, not rounded.
    QTest::newRow("fraction dropped") << QDateTime(QDate(2026, 6, 1), QTime(8, 9, 10, 999), QTimeZone::utc())
                                      << QStringLiteral("2026-06-01T08:09:10Z");
}

void TestPlatformFiles::isoDateWrites() {
    QFETCH(QDateTime, date);
    QFETCH(QString, text);
    QCOMPARE(isoDate(date), text);
}

void TestPlatformFiles::isoDateRoundTrip_data() {
    QTest::addColumn<QDateTime>("date");
    QTest::newRow("whole second") << QDateTime::fromSecsSinceEpoch(1'767'225'600, QTimeZone::utc());
    QTest::newRow("with fraction") << QDateTime::fromMSecsSinceEpoch(1'767'225'600'750, QTimeZone::utc());
    QTest::newRow("local offset") << QDateTime(QDate(2026, 3, 29), QTime(2, 30, 0, 400),
                                               QTimeZone(-7 * 3600));
    // 1500 ms before 1970 is 23:59:58.5, so cutting the written fraction gives second 58, which is
    // -2. Dividing toward zero would give -1; isoDate and wholeSecond have to agree here.
    QTest::newRow("before 1970 with fraction") << QDateTime::fromMSecsSinceEpoch(-1'500, QTimeZone::utc());
}

void TestPlatformFiles::isoDateRoundTrip() {
    QFETCH(QDateTime, date);
    const std::optional<QDateTime> back = parseIsoDate(isoDate(date));
    QVERIFY(back.has_value());
    QCOMPARE(*back, wholeSecond(date));
    QCOMPARE(back->timeSpec(), Qt::UTC);
    QCOMPARE(back->time().msec(), 0);
    // A date with a fraction cannot come back equal to itself, which is why callers have to
    // compare with wholeSecond.
    QVERIFY(date.time().msec() == 0 || *back != date);
}

void TestPlatformFiles::isoDateReads_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds");
    // The first rows write the same moment in different zones and so share one number.
    QTest::newRow("Z") << QStringLiteral("2026-01-31T12:00:00Z") << qint64(1'769'860'800);
    QTest::newRow("offset with colon")
        << QStringLiteral("2026-01-31T15:00:00+03:00") << qint64(1'769'860'800);
    QTest::newRow("offset without colon")
        << QStringLiteral("2026-01-31T15:00:00+0300") << qint64(1'769'860'800);
    QTest::newRow("negative offset") << QStringLiteral("2026-01-31T06:30:00-05:30") << qint64(1'769'860'800);
    // 08:00 on 1 February less 20 hours is 12:00 on 31 January.
    QTest::newRow("offset beyond fourteen hours")
        << QStringLiteral("2026-02-01T08:00:00+20:00") << qint64(1'769'860'800);
    // 12:01 on 30 January plus 23:59 is again 12:00 on the 31st.
    QTest::newRow("largest negative offset")
        << QStringLiteral("2026-01-30T12:01:00-23:59") << qint64(1'769'860'800);
    QTest::newRow("leap day") << QStringLiteral("2024-02-29T00:00:00Z") << qint64(1'709'164'800);
    QTest::newRow("epoch") << QStringLiteral("1970-01-01T00:00:00Z") << qint64(0);
    QTest::newRow("a second before the epoch") << QStringLiteral("1969-12-31T23:59:59Z") << qint64(-1);
    // 2000 is divisible by 400 and so keeps its leap day, unlike 1900 among the refused dates.
    QTest::newRow("leap day of a 400th year")
        << QStringLiteral("2000-02-29T12:00:00Z") << qint64(951'825'600);
    QTest::newRow("first day of the calendar")
        << QStringLiteral("0001-01-01T00:00:00Z") << qint64(-62'135'596'800);
    QTest::newRow("last second of 9999") << QStringLiteral("9999-12-31T23:59:59Z") << qint64(253'402'300'799);
}

void TestPlatformFiles::isoDateReads() {
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    const std::optional<QDateTime> date = parseIsoDate(text);
    QVERIFY(date.has_value());
    QCOMPARE(date->toSecsSinceEpoch(), seconds);
    // The offset of the text is used up in the conversion and not kept in the result.
    QCOMPARE(date->timeSpec(), Qt::UTC);
}

void TestPlatformFiles::isoDateRefuses_data() {
    QTest::addColumn<QString>("text");
    // Without options any fraction is refused, even one of zeros, as isoDate never writes one.
    QTest::newRow("fraction") << QStringLiteral("2026-01-31T12:00:00.5Z");
    QTest::newRow("zero fraction") << QStringLiteral("2026-01-31T12:00:00.000Z");
    QTest::newRow("fraction before offset") << QStringLiteral("2026-01-31T12:00:00.25+01:00");
    QTest::newRow("no zone") << QStringLiteral("2026-01-31T12:00:00");
    QTest::newRow("date only") << QStringLiteral("2026-01-31");
    QTest::newRow("space for T") << QStringLiteral("2026-01-31 12:00:00Z");
    QTest::newRow("no day 30 in February") << QStringLiteral("2026-02-30T12:00:00Z");
    QTest::newRow("not a leap year") << QStringLiteral("2025-02-29T12:00:00Z");
    QTest::newRow("a 100th year is no leap year") << QStringLiteral("1900-02-29T12:00:00Z");
    QTest::newRow("no day 31 in April") << QStringLiteral("2026-04-31T12:00:00Z");
    QTest::newRow("day 0") << QStringLiteral("2026-01-00T12:00:00Z");
    QTest::newRow("month 0") << QStringLiteral("2026-00-10T12:00:00Z");
    QTest::newRow("year 0") << QStringLiteral("0000-01-01T00:00:00Z");
    QTest::newRow("hour 24") << QStringLiteral("2026-01-31T24:00:00Z");
    // A leap second is refused too, although some clocks write it.
    QTest::newRow("second 60") << QStringLiteral("2026-01-31T23:59:60Z");
    QTest::newRow("month 13") << QStringLiteral("2026-13-01T00:00:00Z");
    QTest::newRow("offset hours 24") << QStringLiteral("2026-01-31T12:00:00+24:00");
    QTest::newRow("offset minutes 60") << QStringLiteral("2026-01-31T12:00:00+01:60");
    QTest::newRow("offset hours only") << QStringLiteral("2026-01-31T12:00:00+01");
    QTest::newRow("single-digit month") << QStringLiteral("2026-1-31T12:00:00Z");
    QTest::newRow("short year") << QStringLiteral("26-01-31T12:00:00Z");
    QTest::newRow("leading blank") << QStringLiteral(" 2026-01-31T12:00:00Z");
    // One hour later in UTC this is 00:59:59 on the first day of the year 10000, which four digits
    // cannot hold.
    QTest::newRow("offset into year 10000") << QStringLiteral("9999-12-31T23:59:59-01:00");
    // In UTC this is 23:30 on the day before the first of year 1.
    QTest::newRow("offset before year 1") << QStringLiteral("0001-01-01T00:30:00+01:00");
    // In many regular expressions a closing $ also matches before a final newline, so this row
    // needs a stricter end.
    QTest::newRow("trailing newline") << QStringLiteral("2026-01-31T12:00:00Z\n");
    QTest::newRow("trailing text") << QStringLiteral("2026-01-31T12:00:00Zulu");
    // These are digits by Unicode's classification, but not the ASCII ones the format asks for.
    QTest::newRow("other digits") << QStringLiteral("٢٠٢٦-01-31T12:00:00Z");
    QTest::newRow("words") << QStringLiteral("yesterday");
    QTest::newRow("empty") << QString();
}

void TestPlatformFiles::isoDateRefuses() {
    QFETCH(QString, text);
    QCOMPARE(parseIsoDate(text), std::nullopt);
}

Q_DECLARE_METATYPE(IsoDateOptions)

namespace {
// Marks a row that must be refused. A value such as -1 would not do, because moments before 1970
// are negative.
constexpr qint64 kRefused = std::numeric_limits<qint64>::min();
}

void TestPlatformFiles::isoDateOptions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<IsoDateOptions>("options");
    // Milliseconds since 1970, or kRefused.
    QTest::addColumn<qint64>("msecs");
    const IsoDateOptions none;
    const IsoDateOptions fraction = IsoDateOption::fraction;
    const IsoDateOptions colon = IsoDateOption::zoneColon;
    const qint64 noon = 1'769'860'800'000; // 2026-01-31T12:00:00Z
    // Keeps the rows short; the text goes through fromUtf8 because the table column holds a
    // QString.
    const auto row = [](const char* tag, const char* text, IsoDateOptions options, qint64 msecs) {
        QTest::newRow(tag) << QString::fromUtf8(text) << options << msecs;
    };
    row("whole seconds, every form", "2026-01-31T12:00:00Z", kInternetDate, noon);
    row("fraction refused without the option", "2026-01-31T12:00:00.5Z", colon, kRefused);
    // The digits are a decimal fraction and not a count of milliseconds: ".5" is 500 ms and ".05"
    // in the next row is 50 ms.
    row("one digit", "2026-01-31T12:00:00.5Z", fraction, noon + 500);
    row("two digits", "2026-01-31T12:00:00.05Z", fraction, noon + 50);
    row("three digits", "2026-01-31T12:00:00.123Z", fraction, noon + 123);
    row("fraction before an offset", "2026-01-31T15:00:00.250+03:00", kInternetDate, noon + 250);
    row("fraction before a negative offset", "2026-01-31T06:30:00.9-05:30", kInternetDate, noon + 900);
    // More digits than milliseconds can hold are refused instead of being cut.
    row("four digits", "2026-01-31T12:00:00.1234Z", fraction, kRefused);
    row("dot without digits", "2026-01-31T12:00:00.Z", fraction, kRefused);
    row("fraction without zone", "2026-01-31T12:00:00.5", fraction, kRefused);
    row("comma for the dot", "2026-01-31T12:00:00,5Z", fraction, kRefused);
    row("other digits in the fraction", "2026-01-31T12:00:00.Ù¥Z", fraction, kRefused);
    // The zoneColon option narrows what is accepted: without it "+0300" is read, with it only
    // "+03:00", as the next row shows.
    row("offset without colon", "2026-01-31T15:00:00+0300", fraction, noon);
    row("offset without colon refused", "2026-01-31T15:00:00+0300", colon, kRefused);
    row("offset without colon after a fraction", "2026-01-31T15:00:00.5+0300", kInternetDate, kRefused);
    row("offset beyond fourteen hours", "2026-02-01T08:00:00.001+20:00", kInternetDate, noon + 1);
    row("offset minutes 60", "2026-01-31T12:00:00.5+01:60", kInternetDate, kRefused);
    row("no such day", "2024-02-30T10:11:12.5Z", kInternetDate, kRefused);
    // The last second before 1970 starts at -1000 ms, and half a second later it is -500.
    row("before 1970", "1969-12-31T23:59:59.5Z", fraction, -500);
    row("no options", "2026-01-31T15:00:00+03:00", none, noon);
}

void TestPlatformFiles::isoDateOptions() {
    QFETCH(QString, text);
    QFETCH(IsoDateOptions, options);
    QFETCH(qint64, msecs);
    const std::optional<QDateTime> date = parseIsoDate(text, options);
    if (msecs == kRefused) {
        QCOMPARE(date, std::nullopt);
        return;
    }
    QVERIFY(date.has_value());
    QCOMPARE(date->toMSecsSinceEpoch(), msecs);
    QCOMPARE(date->timeSpec(), Qt::UTC);
}

void TestPlatformFiles::uuidUpperCase() {
    const QUuid uuid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    // QUuid's own text has braces and lower-case letters; this form has neither.
    QCOMPARE(upperUuid(uuid), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));

    const QUuid fresh = newUuid();
    QVERIFY(!fresh.isNull());
    QCOMPARE(fresh.version(), QUuid::Random);
    // Two calls must not return the same value.
    QVERIFY(fresh != newUuid());
    const QString text = upperUuid(fresh);
    QCOMPARE(text, text.toUpper());
    QCOMPARE(parseUuid(text), fresh);
}

// Accepts one form only, in upper, lower or mixed case: 32 hexadecimal digits in groups of 8, 4,
// 4, 4 and 12 with hyphens between them, 36 characters in all.
void TestPlatformFiles::uuidParse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("upper case") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E") << true;
    QTest::newRow("lower case") << QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e") << true;
    QTest::newRow("mixed case") << QStringLiteral("0f8FAD5B-d9cb-469F-a165-70867728950E") << true;
    QTest::newRow("braces") << QStringLiteral("{0F8FAD5B-D9CB-469F-A165-70867728950E}") << false;
    QTest::newRow("no hyphens") << QStringLiteral("0F8FAD5BD9CB469FA16570867728950E") << false;
    QTest::newRow("urn") << QStringLiteral("urn:uuid:0F8FAD5B-D9CB-469F-A165-70867728950E") << false;
    // Has the right length and number of hyphens, so only a check of each position can refuse it.
    QTest::newRow("hyphens misplaced") << QStringLiteral("0F8FAD5BD-9CB-469F-A165-70867728950E") << false;
    QTest::newRow("not hexadecimal") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950G") << false;
    QTest::newRow("one digit short") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950") << false;
    QTest::newRow("one digit more") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E0") << false;
    QTest::newRow("trailing blank") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E ") << false;
    QTest::newRow("trailing newline") << QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E\n") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestPlatformFiles::uuidParse() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    const std::optional<QUuid> uuid = parseUuid(text);
    QCOMPARE(uuid.has_value(), accepted);
    // Whatever the case of the input, writing the value again gives upper case.
    if (accepted) QCOMPARE(upperUuid(*uuid), text.toUpper());
}

void TestPlatformFiles::clockSwap() {
    QVERIFY(dynamic_cast<const SystemClock*>(&Clock::shared()));

    FakeClock fake;
    QCOMPARE(fake.now(), QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc()));
    Clock::setShared(&fake);
    // A failed check returns early, and the shared clock would then point at a destroyed object.
    // Declared after the fake, the guard runs before the fake is gone.
    const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
    QCOMPARE(&Clock::shared(), &fake);
    // Moves the clock by seconds: the last digits go from 000 to 090, seen here through the shared
    // clock.
    fake.advance(90);
    QCOMPARE(Clock::shared().now(), QDateTime::fromSecsSinceEpoch(1'700'000'090, QTimeZone::utc()));
    const QDateTime later(QDate(2030, 5, 1), QTime(9, 0), QTimeZone::utc());
    fake.set(later);
    QCOMPARE(Clock::shared().now(), later);

    // A null pointer brings the system clock back; the guard repeats this at the end without
    // effect.
    Clock::setShared(nullptr);
    QVERIFY(dynamic_cast<const SystemClock*>(&Clock::shared()));
    QCOMPARE(Clock::shared().now().timeSpec(), Qt::UTC);
}

void TestPlatformFiles::lastComponent_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "/home/a/Projects"
                           << "Projects";
    QTest::newRow("trailing slash") << "/home/a/Projects/"
                                    << "Projects";
    QTest::newRow("several trailing slashes") << "/home/a/Projects///"
                                              << "Projects";
    QTest::newRow("relative") << "Projects"
                              << "Projects";
    // Dropping all trailing slashes would leave nothing of a root path, so "/" and "///" both give
    // "/". Only an empty path gives an empty name.
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("slashes alone") << "///"
                                   << "/";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPlatformFiles::lastComponent() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(Paths::lastComponent(path), name);
}

// Nothing here needs a window, so a main without a GUI application is enough and the tests run
// without a display.
QTEST_GUILESS_MAIN(TestPlatformFiles)
#include "TestPlatformFiles.moc"
