/*
 * Checks how file errors and file entries behave as values, and then runs the local file
 * operations against real files in temporary folders. A test that needs a tree lays it out below
 * its own QTemporaryDir, calls LMLocalFiles on it and compares the result whole, so order, status
 * and error text are checked together. Slots with a `_data` partner run once per row of that
 * partner's table. The tests share no fields, but the process's working folder, environment and
 * umask are common to them, so a test that changes one of these has to put it back.
 */
#include "kit/agent/Files.h"
#include "platform/CodePoints.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"
#include "tests/Umask.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The bytes are returned by value, so a pointer from constData() on the result lives until the end
// of the full expression. Use it inside the system call and don't keep it.
QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Lays out `items` below `root`: "a/" a folder, "a" a file, "a>b" a link to b.
bool layOut(const QString& root, const QStringList& items) {
    // Items are made in the order given, and the first failure stops the loop with the earlier
    // ones left in place. A name like "a/b/c" is used without "a/b/" before it, so this counts on
    // writeFile to make the parents.
    for (const QString& item : items) {
        // The link test comes first, so an item holding ">" is a link whatever it ends in. The
        // part after the first ">" is stored as it stands: "to-folder>folder" resolves beside the
        // link, and the target need not exist, which is how dangling links are made.
        if (item.contains(QLatin1Char('>'))) {
            const QString link = root + QLatin1Char('/') + item.section(QLatin1Char('>'), 0, 0);
            if (::symlink(encoded(item.section(QLatin1Char('>'), 1)).constData(),
                          encoded(link).constData()) != 0)
                return false;
        } else if (item.endsWith(QLatin1Char('/'))) {
            // mkpath also succeeds for a folder that is already there, so a list may name a folder
            // that an earlier item created.
            if (!QDir().mkpath(root + QLatin1Char('/') + item)) return false;
        } else if (!writeFile(root + QLatin1Char('/') + item, "x")) {
            return false;
        }
    }
    return true;
}

bool setTime(const QString& path, double seconds) {
    // Splits the time into whole seconds and nanoseconds: 1700000000.25 gives 1700000000 and
    // 250000000. Fractions such as .25 and .5 are exact in binary, so tests can compare the time
    // they read back with plain equality. Expects a time that is not negative, as nanoseconds may
    // not be below zero.
    const timespec time{static_cast<time_t>(seconds),
                        static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    // Access time comes first and modification time second. Both get the same value.
    const timespec times[2] = {time, time};
    // With AT_SYMLINK_NOFOLLOW, a link given here gets the time itself and its target keeps its
    // own.
    return ::utimensat(AT_FDCWD, encoded(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Follows links and drops the file type bits, leaving values such as 0644. A failed stat gives 0,
// which looks the same as a file with no permissions, so compare the result with a mode other than
// 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(encoded(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Keeps the order of the entries, so a comparison with a list of names also checks the sorting.
QStringList names(const QList<LMFileEntry>& entries) {
    QStringList found;
    for (const LMFileEntry& entry : entries)
        found << entry.name;
    return found;
}

// The entries' paths below `root`.
QStringList relative(const QList<LMFileEntry>& entries, const QString& root) {
    // Cuts off the root and the slash after it: with root "/t/x", "/t/x/a/b" loses 5 characters
    // and becomes "a/b". The root must come without a trailing slash, or the first letter of every
    // path would go too.
    QStringList found;
    for (const LMFileEntry& entry : entries)
        found << entry.path.mid(root.size() + 1);
    return found;
}

// The walk taken the long way: each folder's names by code point of their composed forms, each
// entry's status by its whole path.
void walkedByPath(const QString& path, int depth, const QSet<QString>& skip, QList<LMFileEntry>& found) {
    // Hidden and System are asked for so that QDir leaves nothing out by itself: dangling links,
    // for one, are listed under System. The loop below then decides what is dropped.
    QStringList names =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // U+00E9 and "e" followed by U+0301 have the same composed form, so neither sorts before the
    // other. The stable sort leaves such a pair in the order entryList gave them.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return codePointLess(a.normalized(QString::NormalizationForm_C),
                             b.normalized(QString::NormalizationForm_C));
    });
    for (const QString& name : names) {
        // A dot name is dropped before its status is read, so a hidden folder is neither reported
        // nor entered.
        if (name.startsWith(QLatin1Char('.'))) continue;
        const std::optional<LMFileEntry> entry = LMLocalFiles::entry(path + QLatin1Char('/') + name);
        // An entry without a status, such as a dangling link or a link to itself, is left out and
        // the walk goes on.
        if (!entry) continue;
        found.append(*entry);
        // The folder is already appended here, so it comes before its contents, and a bundle or a
        // skipped name is still listed though not entered. Depth 0 stops at the entries of the
        // starting folder. As depth falls by one per level, links that lead back up can't make the
        // recursion endless.
        if (entry->isDir && !entry->isBundle() && depth > 0 && !skip.contains(name))
            walkedByPath(entry->path, depth - 1, skip, found);
    }
}

} // namespace

// File errors, file entries and the file operations with the process's own rights.
class TestLocalFiles : public QObject {
    Q_OBJECT

private slots:
    void descriptions_data() {
        // The kind travels as an int, which Qt Test can store without registering the enum as a
        // metatype. The test casts it back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("description");
        // A denial gets a prefix before its text, while the agent and io kinds show their text
        // unchanged.
        QTest::newRow("denied") << int(LMFilesError::Kind::denied) << "путь вне дома или секрет"
                                << "агент отказал: путь вне дома или секрет";
        QTest::newRow("agent") << int(LMFilesError::Kind::agent) << "агент не прислал данные"
                               << "агент не прислал данные";
        QTest::newRow("io") << int(LMFilesError::Kind::io) << "нет папки /x"
                            << "нет папки /x";
        // The last two kinds carry no text of their own: the whole sentence comes from the kind,
        // so the text column is empty.
        QTest::newRow("needsAgent")
            << int(LMFilesError::Kind::needsAgent) << ""
            << "нужен агент вельты: Вельта Делмара → Настройки → «Доступы вельты» → «Поставить агента»";
        QTest::newRow("noFullDisk") << int(LMFilesError::Kind::noFullDisk) << ""
                                    << "агенту вельты нужен «Полный доступ к диску» (один раз): Вельта "
                                       "Делмара → Настройки → «Доступы вельты»";
    }
    void descriptions() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(QString, description);
        const LMFilesError error{LMFilesError::Kind(kind), text};
        QCOMPARE(error.description(), description);
    }

    void errorsCompareByKindAndText() {
        // The error number takes no part in equality: 0 or EACCES, the two are equal. That is why
        // tests that care about the number compare errnum separately after comparing the error.
        QCOMPARE(LMFilesError::io(QStringLiteral("a")), LMFilesError::io(QStringLiteral("a"), EACCES));
        QVERIFY(!(LMFilesError::io(QStringLiteral("a")) == LMFilesError::agent(QStringLiteral("a"))));
        QVERIFY(!(LMFilesError::io(QStringLiteral("a")) == LMFilesError::io(QStringLiteral("b"))));
        QCOMPARE(LMFilesError::needsAgent(), LMFilesError::needsAgent());
    }

    void systemErrorsCarryTheNumber() {
        // The text is the given words, a colon and the system's message. The expectation calls
        // strerror too, so it holds whatever language the system answers in.
        const LMFilesError error = LMFilesError::system(QStringLiteral("open /x"), ENOENT);
        QCOMPARE(error.kind, LMFilesError::Kind::io);
        QCOMPARE(error.text, QStringLiteral("open /x: ") + QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(error.errnum, ENOENT);
    }

    void wireForm_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<double>("mtime");
        // The path ends in "b" but the name is "c", which shows that a given name wins over the
        // last part of the path. The next row leaves the name out and gets "b.txt" from the path.
        QTest::newRow("whole") << QByteArray(R"({"path":"/a/b","name":"c","dir":true,"size":5,"mtime":1.5})")
                               << true << "c" << true << qint64(5) << 1.5;
        QTest::newRow("no name") << QByteArray(R"({"path":"/a/b.txt","size":5})") << true << "b.txt" << false
                                 << qint64(5) << 0.0;
        // A size that is not whole is not rounded: 5.5 becomes 0, and the entry is still accepted.
        QTest::newRow("fractional size")
            << QByteArray(R"({"path":"/a/b","size":5.5})") << true << "b" << false << qint64(0) << 0.0;
        QTest::newRow("integer mtime") << QByteArray(R"({"path":"/a/b","mtime":1700000000})") << true << "b"
                                       << false << qint64(0) << 1700000000.0;
        // The wire form's folder key is "dir". The stored form's "isDir" is ignored here, so the
        // flag stays false.
        QTest::newRow("stored key is no folder flag")
            << QByteArray(R"({"path":"/a/b","isDir":true})") << true << "b" << false << qint64(0) << 0.0;
        // Fields of the wrong type count as absent: the name falls back to "b" from the path, and
        // the text "yes" does not make a folder.
        QTest::newRow("name of another type") << QByteArray(R"({"path":"/a/b","name":3,"dir":"yes"})") << true
                                              << "b" << false << qint64(0) << 0.0;
        // The path is the one field that can't be filled in. In this row and the next the entry is
        // refused, and the remaining columns are filler that the test does not read.
        QTest::newRow("no path") << QByteArray(R"({"name":"b","dir":true})") << false << "" << false
                                 << qint64(0) << 0.0;
        QTest::newRow("path of another type")
            << QByteArray(R"({"path":7})") << false << "" << false << qint64(0) << 0.0;
    }
    void wireForm() {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        const std::optional<LMFileEntry> entry =
            LMFileEntry::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(entry.has_value(), accepted);
        // A refused entry is an empty optional, so the test must end before the fields are read
        // through it.
        if (!accepted) return;
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        QFETCH(qint64, size);
        QFETCH(double, mtime);
        QCOMPARE(entry->name, name);
        QCOMPARE(entry->isDir, isDir);
        QCOMPARE(entry->size, size);
        QCOMPARE(entry->mtime, mtime);
    }

    void bothFormsRoundTrip() {
        // The size is above 4294967295, so a form that squeezed it into 32 bits would not give it
        // back. The name is not ASCII, and the fraction of the time is exact in a double.
        const LMFileEntry entry{QStringLiteral("/a/Проект.app"), QStringLiteral("Проект.app"), true,
                                8'000'000'000, 1700000000.25};
        const QJsonObject wire = entry.json();
        // QJsonObject returns its keys sorted, so the expected lists are alphabetical and don't
        // follow the order of the fields.
        QCOMPARE(wire.keys(), (QStringList{"dir", "mtime", "name", "path", "size"}));
        QCOMPARE(LMFileEntry::fromJson(wire), entry);
        const QJsonObject stored = entry.coded();
        QCOMPARE(stored.keys(), (QStringList{"isDir", "mtime", "name", "path", "size"}));
        QCOMPARE(LMFileEntry::fromCoded(stored), entry);
        // The wire form is not the stored one.
        QCOMPARE(LMFileEntry::fromCoded(wire), std::nullopt);
    }

    void storedFormIsStrict_data() {
        QTest::addColumn<QByteArray>("json");
        // Each row spoils a single field and keeps the others valid, so a refusal can be laid to
        // that field. A missing name or a fractional size, which the wire form tolerates, is
        // refused here.
        QTest::newRow("no mtime") << QByteArray(R"({"path":"/a","name":"a","isDir":false,"size":1})");
        QTest::newRow("no name") << QByteArray(R"({"path":"/a","isDir":false,"size":1,"mtime":0})");
        QTest::newRow("folder flag a number")
            << QByteArray(R"({"path":"/a","name":"a","isDir":1,"size":1,"mtime":0})");
        QTest::newRow("fractional size")
            << QByteArray(R"({"path":"/a","name":"a","isDir":false,"size":1.5,"mtime":0})");
        QTest::newRow("mtime a text")
            << QByteArray(R"({"path":"/a","name":"a","isDir":false,"size":1,"mtime":"0"})");
    }
    void storedFormIsStrict() {
        QFETCH(QByteArray, json);
        QCOMPARE(LMFileEntry::fromCoded(QJsonDocument::fromJson(json).object()), std::nullopt);
    }

    void derivedValues_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<bool>("bundle");
        // The extension comes back in lower case, so "Tool.APP" counts as a package. Being a
        // package takes both the extension and the folder flag, as the plain file "notes.app"
        // shows.
        QTest::newRow("package") << "Tool.APP" << true << "app" << true;
        QTest::newRow("project") << "Old.xcodeproj" << true << "xcodeproj" << true;
        QTest::newRow("file named like a package") << "notes.app" << false << "app" << false;
        // The extension is what follows the last dot, so "a.tar.gz" gives "gz". A dot that opens
        // the name or ends it gives no extension.
        QTest::newRow("two dots") << "a.tar.gz" << false << "gz" << false;
        QTest::newRow("hidden name") << ".profile" << false << "" << false;
        QTest::newRow("trailing dot") << "a." << true << "" << false;
        QTest::newRow("no dot") << "Makefile" << false << "" << false;
        QTest::newRow("ordinary folder") << "src" << true << "" << false;
    }
    void derivedValues() {
        QFETCH(QString, name);
        QFETCH(bool, isDir);
        QFETCH(QString, ext);
        QFETCH(bool, bundle);
        // The entry is built in memory with a path that need not exist: both values are worked out
        // from the name and the flag, without touching the disk.
        const LMFileEntry entry{QStringLiteral("/x/") + name, name, isDir, 0, 0};
        QCOMPARE(entry.ext(), ext);
        QCOMPARE(entry.isBundle(), bundle);
    }

    void dateAndHash() {
        const LMFileEntry entry{QStringLiteral("/a"), QStringLiteral("a"), false, 1, 1700000000.5};
        // The half second must survive as 500 milliseconds, and the time is read as UTC.
        QCOMPARE(entry.date(), QDateTime::fromMSecsSinceEpoch(1700000000500, Qt::UTC));
        LMFileEntry same = entry;
        QCOMPARE(qHash(same), qHash(entry));
        // Two equal entries collapse into one, and the copy with another mtime is then added
        // beside it, making 2. Were mtime left out of equality the set would hold 1.
        QSet<LMFileEntry> set{entry, same};
        same.mtime = 1700000001;
        set.insert(same);
        QCOMPARE(set.size(), 2);
    }

    void listsHiddenEntriesByCodePoint() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        // An empty folder is a success with no entries, unlike the failures tested further down,
        // which carry an error.
        QVERIFY(LMLocalFiles::list(root).ok());
        QCOMPARE(LMLocalFiles::list(root)->size(), 0);
        // "é" typed decomposed sorts as the composed letter, after "f"; beyond the first plane comes last.
        const QString decomposed = QStringLiteral("e\u0301");
        // This separates code points from UTF-16 units. The emoji is U+1F600, above U+FF21, but
        // its first surrogate is 0xD83D, below 0xFF21, so a sort by units would put it before that
        // letter.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        QVERIFY(layOut(root,
                       {"B", "a", "Z", ".hidden", "f", decomposed, QStringLiteral("\uFF21"), emoji, "sub/"}));
        const LMFilesResult<QList<LMFileEntry>> listed = LMLocalFiles::list(root);
        QVERIFY(listed.ok());
        // Composition serves the ordering alone: the decomposed name comes back as it was written,
        // not as the single letter U+00E9.
        QCOMPARE(names(*listed), (QStringList{".hidden", "B", "Z", "a", "f", "sub", decomposed,
                                              QStringLiteral("\uFF21"), emoji}));
        // The indexes follow the sorted list: ".hidden" is 0, "B" is 1 and "sub" is 5. "B" is one
        // byte long because layOut writes "x" into its files.
        const LMFileEntry& sub = listed->at(5);
        QCOMPARE(sub.path, root + QStringLiteral("/sub"));
        QVERIFY(sub.isDir);
        QVERIFY(!listed->at(1).isDir);
        QCOMPARE(listed->at(1).size, 1);
    }

    void listingFailures_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("missing") << "gone"
                                 << "нет папки ";
        QTest::newRow("a file") << "file"
                                << "не папка: ";
        // The link itself exists, but what counts is where it leads, so the message is the one for
        // a missing folder.
        QTest::newRow("a dangling link") << "dangling"
                                         << "нет папки ";
    }
    void listingFailures() {
        QFETCH(QString, item);
        QFETCH(QString, prefix);
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"file", "dangling>nowhere"}));
        const QString path = dir.filePath(item);
        const LMFilesResult<QList<LMFileEntry>> listed = LMLocalFiles::list(path);
        QVERIFY(!listed.ok());
        // Equality covers the kind and the whole text, path included, but not the error number.
        QCOMPARE(listed.error(), LMFilesError::io(prefix + path));
    }

    void closedFolderIsNoAccess() {
        // Mode bits don't hold back a process with the right to override them, so the test
        // continues only after runUnprivileged returns true, and it keeps noOverride alive to the
        // end.
        if (!runUnprivileged()) return;
        const WithoutOverride noOverride;
        QTemporaryDir dir;
        const QString closed = dir.filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkdir(closed));
        QVERIFY(::chmod(encoded(closed).constData(), 0) == 0);
        // The mode goes back to 0700 right after the call and before the checks. A failing QVERIFY
        // returns from the test at once and would leave a closed folder for the temporary folder's
        // cleanup.
        const LMFilesResult<QList<LMFileEntry>> listed = LMLocalFiles::list(closed);
        ::chmod(encoded(closed).constData(), 0700);
        QVERIFY(!listed.ok());
        QCOMPARE(listed.error(), LMFilesError::io(QStringLiteral("нет доступа к ") + closed));
        QCOMPARE(listed.error().errnum, EACCES);
        // A walk goes on past it.
        QVERIFY(layOut(dir.path(), {"after"}));
        QVERIFY(::chmod(encoded(closed).constData(), 0) == 0);
        // The closed folder itself still appears, since its status is read through its parent,
        // which is open. Its contents are simply missing, as the walk has no way to report an
        // error.
        const QList<LMFileEntry> walked = LMLocalFiles::walk(dir.path(), 3, {});
        ::chmod(encoded(closed).constData(), 0700);
        QCOMPARE(names(walked), (QStringList{"after", "closed"}));
    }

    void links() {
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"folder/", "folder/inside", "to-folder>folder", "dangling>nowhere"}));
        // The status follows the link, so a link that leads nowhere has no entry, just like a
        // missing path.
        QCOMPARE(LMLocalFiles::entry(dir.filePath(QStringLiteral("dangling"))), std::nullopt);
        const std::optional<LMFileEntry> link =
            LMLocalFiles::entry(dir.filePath(QStringLiteral("to-folder")));
        QVERIFY(link);
        // The folder flag describes the target, while the size checked next is the link's own. The
        // entry thus combines two statuses.
        QVERIFY(link->isDir);
        // The link's own size: the length of what it points to.
        QCOMPARE(link->size, qint64(std::strlen("folder")));
        QCOMPARE(names(*LMLocalFiles::list(dir.path())), (QStringList{"folder", "to-folder"}));
        // Entered like any folder.
        QCOMPARE(relative(LMLocalFiles::walk(dir.path(), 1, {}), dir.path()),
                 (QStringList{"folder", "folder/inside", "to-folder", "to-folder/inside"}));
    }

    void entryOfItself() {
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"file"}));
        const QString path = dir.filePath(QStringLiteral("file"));
        // Set after the file is written, because writing would bring the time back to the present.
        QVERIFY(setTime(path, 1700000000.25));
        const std::optional<LMFileEntry> entry = LMLocalFiles::entry(path);
        QVERIFY(entry);
        // Compares the whole entry. The size is 1 for the single "x", and .25 is exact in a
        // double, so the time needs no tolerance.
        QCOMPARE(*entry, (LMFileEntry{path, QStringLiteral("file"), false, 1, 1700000000.25}));
        QCOMPARE(LMLocalFiles::entry(dir.filePath(QStringLiteral("gone"))), std::nullopt);
    }

    void walks_data() {
        QTest::addColumn<int>("depth");
        QTest::addColumn<QStringList>("skip");
        QTest::addColumn<QStringList>("expected");
        // The full result leaves out the dot names at both levels and the contents of "Tool.app".
        // Capitals come before small letters, hence "Tool.app" first.
        const QStringList all{"Tool.app",         "a",         "a/b", "a/b/c", "node_modules",
                              "node_modules/dep", "notes.app", "z"};
        // Depth counts the levels below the folder's own entries: 0 gives those alone, 1 adds
        // "a/b", and "a/b/c" needs 2.
        QTest::newRow("depth 0") << 0 << QStringList{}
                                 << QStringList{"Tool.app", "a", "node_modules", "notes.app", "z"};
        QTest::newRow("depth 1") << 1 << QStringList{}
                                 << QStringList{"Tool.app",         "a",         "a/b", "node_modules",
                                                "node_modules/dep", "notes.app", "z"};
        QTest::newRow("deep") << 8 << QStringList{} << all;
        // A skipped folder is not entered but is still listed: "node_modules" stays and
        // "node_modules/dep" goes.
        QTest::newRow("skip") << 8 << QStringList{"node_modules"}
                              << QStringList{"Tool.app",     "a",         "a/b", "a/b/c",
                                             "node_modules", "notes.app", "z"};
        // Skipping goes by bare name at whatever level it is met, so "b" stops the walk at "a/b"
        // although the folder lies inside "a".
        QTest::newRow("skip at every level")
            << 8 << QStringList{"b"}
            << QStringList{"Tool.app", "a", "a/b", "node_modules", "node_modules/dep", "notes.app", "z"};
        // Counts on the default set holding "node_modules" but neither "a" nor "b". A change to
        // that set may have to be matched here.
        QTest::newRow("default skip")
            << 8 << QStringList(LMFiles::defaultSkip.begin(), LMFiles::defaultSkip.end())
            << QStringList{"Tool.app", "a", "a/b", "a/b/c", "node_modules", "notes.app", "z"};
    }
    void walks() {
        QFETCH(int, depth);
        QFETCH(QStringList, skip);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"a/b/c", "a/.git/", "a/.git/HEAD", ".hidden/", ".hidden/x", "Tool.app/",
                                    "Tool.app/Contents", "node_modules/dep", "notes.app", "z"}));
        const QSet<QString> skipSet(skip.begin(), skip.end());
        QCOMPARE(relative(LMLocalFiles::walk(dir.path(), depth, skipSet), dir.path()), expected);
    }

    // Read through each folder's descriptor, the walk gives what each path's own status gives: odd and
    // non-ASCII names in code-point order, links to folders entered, dangling links left out, and a
    // result that grows while folders below are walked.
    void walkAgreesWithEachPathsStatus() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        // The two spellings of "é" are different names with the same composed form. The counts
        // below need a filesystem that keeps them apart.
        const QStringList names{"z",
                                "a b",
                                "quote\"d",
                                "back\\slash",
                                QStringLiteral("tab\tline\n\u0001"),
                                QStringLiteral("e\u0301"),
                                QStringLiteral("\u00e9a"),
                                QStringLiteral("\u00e9"),
                                QStringLiteral("Z\u0308"),
                                QStringLiteral("\u03a9"),
                                QString::fromUcs4(U"\U0001F600"),
                                QStringLiteral("~"),
                                ".hidden"};
        // Each name is used twice: for a folder of 40 files below "d" and for a file directly in
        // the root. Odd names are thus met both as folders to enter and as plain entries.
        for (const QString& name : names) {
            QVERIFY(QDir().mkpath(root + QStringLiteral("/d/") + name));
            for (int i = 0; i < 40; ++i)
                QVERIFY(writeFile(root + QStringLiteral("/d/") + name + QStringLiteral("/f%1").arg(i), "x"));
            QVERIFY(layOut(root, {name}));
        }
        // "loop" points to itself, so resolving it fails and it has no entry, like the dangling
        // link. "to d" leads to the folder "d", which doubles everything below it.
        QVERIFY(layOut(root, {"to d>d", "to file>z", "dangling>none", "loop>loop"}));
        QList<LMFileEntry> expected;
        // Depth 3 is more than the tree needs, as files such as "d/z/f0" lie at depth 2. The total
        // is 15 + 984 = 999: 12 visible files, "d" and two working links in the root, then 41
        // entries for each of 12 folders, taken twice.
        walkedByPath(root, 3, {}, expected);
        QCOMPARE(LMLocalFiles::walk(root, 3, {}), expected);
        // The root's 15, and twice 12 folders of 40 files: through "d" and through the link to it.
        QCOMPARE(expected.size(), 15 + 2 * 12 * 41);
        // Equality alone would not show a mistake made by both walks, so these lines check the
        // expected list itself for the broken links and for a path reached through "to d".
        QVERIFY(!relative(expected, root).contains(QStringLiteral("dangling")));
        QVERIFY(!relative(expected, root).contains(QStringLiteral("loop")));
        QVERIFY(relative(expected, root).contains(QStringLiteral("to d/a b/f1")));
        // A listing, unlike a walk, includes ".hidden": 13 names and then "d", "to d" and "to
        // file" make 16.
        QCOMPARE(LMLocalFiles::list(root)->size(), names.size() + 3);
    }

    void walkOfNoFolderIsEmpty() {
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"file"}));
        // The walk returns a bare list without an error, so a file, a missing path and an empty
        // folder look the same to the caller.
        QVERIFY(LMLocalFiles::walk(dir.filePath(QStringLiteral("file")), 3, {}).isEmpty());
        QVERIFY(LMLocalFiles::walk(dir.filePath(QStringLiteral("gone")), 3, {}).isEmpty());
    }

    void newest() {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("root"));
        // Everything is created before any time is set, because making an entry inside a folder
        // moves that folder's own time to the present.
        QVERIFY(layOut(dir.path(), {"root/sub/deep", "root/top", "root/.hidden"}));
        QVERIFY(setTime(root + QStringLiteral("/sub/deep"), 5000.5));
        QVERIFY(setTime(root + QStringLiteral("/.hidden"), 9000));
        QVERIFY(setTime(root + QStringLiteral("/top"), 3000));
        // The folders get old times as well. Left at the present, "sub" or the root could outrank
        // the 5000.5 expected from the file.
        QVERIFY(setTime(root + QStringLiteral("/sub"), 2000));
        QVERIFY(setTime(root, 1000));
        // Depth 1 reaches "sub/deep" with 5000.5, while the hidden file's 9000 is ignored. Depth 0
        // sees "top" with 3000 and "sub" with 2000, and gives 3000.
        QCOMPARE(LMLocalFiles::newest(root, 1), 5000.5);
        QCOMPARE(LMLocalFiles::newest(root, 0), 3000.0);
        // A plain file answers with its own time whatever the depth, and a missing path gives no
        // value, not 0.
        QCOMPARE(LMLocalFiles::newest(root + QStringLiteral("/top"), 4), 3000.0);
        QCOMPARE(LMLocalFiles::newest(dir.filePath(QStringLiteral("gone")), 4), std::nullopt);
    }

    void reads_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<QString>("failure");
        // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9, and the
        // message names the limit, not the size. An empty file passes even with 0.
        QTest::newRow("within") << "ten" << qint64(10) << "";
        QTest::newRow("one over") << "ten" << qint64(9) << "файл больше 9 байт: ";
        QTest::newRow("empty") << "empty" << qint64(0) << "";
        QTest::newRow("a folder") << "folder" << qint64(100) << "нет файла ";
        QTest::newRow("missing") << "gone" << qint64(100) << "нет файла ";
        // Opening a FIFO for reading normally waits for a writer, and none comes here, so it has
        // to be refused without such a wait.
        QTest::newRow("a FIFO") << "fifo" << qint64(100) << "нет файла ";
        // The limit of 1048576 must be held against the target. The link's own size is 3, the
        // length of "big", and would pass.
        QTest::newRow("a link to a big file") << "to-big" << qint64(1 << 20) << "файл больше 1048576 байт: ";
        QTest::newRow("a link to the small file") << "to-ten" << qint64(10) << "";
    }
    void reads() {
        QFETCH(QString, item);
        QFETCH(qint64, max);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        // The links are made before their targets, which works because a link's target is not
        // looked up when it is created.
        QVERIFY(layOut(dir.path(), {"folder/", "to-big>big", "to-ten>ten"}));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("empty")), {}));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("ten")), "0123456789"));
        QVERIFY(::mkfifo(encoded(dir.filePath(QStringLiteral("fifo"))).constData(), 0600) == 0);
        // 300 MiB that take no room: a read sized by the link instead would go through.
        QFile big(dir.filePath(QStringLiteral("big")));
        // resize only sets the length, 314572800 bytes, and on a filesystem with sparse files no
        // blocks are filled. The number still fits in an int.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(300 << 20));
        big.close();
        const QString path = dir.filePath(item);
        const LMFilesResult<QByteArray> read = LMLocalFiles::read(path, max);
        if (failure.isEmpty()) {
            // The message asks ok() again because the macro may evaluate it even when the read
            // went well, and then there is no error to describe.
            QVERIFY2(read.ok(), read.ok() ? "" : qPrintable(read.error().description()));
            QCOMPARE(*read, readFile(path));
        } else {
            QVERIFY(!read.ok());
            QCOMPARE(read.error(), LMFilesError::io(failure + path));
        }
    }

    void closedFileIsNoFile() {
        if (!runUnprivileged()) return;
        const WithoutOverride noOverride;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("closed"));
        QVERIFY(writeFile(path, "secret"));
        // No mode is put back here: removing a file takes rights on its folder, not on the file.
        QVERIFY(::chmod(encoded(path).constData(), 0) == 0);
        const LMFilesResult<QByteArray> read = LMLocalFiles::read(path, 100);
        QVERIFY(!read.ok());
        // The text is the same as for a missing file, so the error number checked next is what
        // tells a closed file from an absent one.
        QCOMPARE(read.error(), LMFilesError::io(QStringLiteral("нет файла ") + path));
        QCOMPARE(read.error().errnum, EACCES);
    }

    void writesMakeFoldersAndKeepTheMode() {
        // Fixes the umask so that the mode of a new file can be predicted: 0666 without 022 is
        // 0644.
        const UmaskScope mask(022);
        QTemporaryDir dir;
        const QString fresh = dir.filePath(QStringLiteral("a/b/new.txt"));
        QVERIFY(LMLocalFiles::write("new", fresh).ok());
        QCOMPARE(readFile(fresh), QByteArray("new"));
        QCOMPARE(modeOf(fresh), mode_t(0644));
        // 0640 is a mode that creation under this umask would not give. If the second write left a
        // file with fresh permissions, the check would find 0644.
        QVERIFY(::chmod(encoded(fresh).constData(), 0640) == 0);
        QVERIFY(LMLocalFiles::write("newer", fresh).ok());
        QCOMPARE(readFile(fresh), QByteArray("newer"));
        QCOMPARE(modeOf(fresh), mode_t(0640));
    }

    void writeUnderAFileFails() {
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"file"}));
        // The folder "inner" would have to be made below a plain file, so the failure comes while
        // the parents are being created.
        const LMFilesStatus written = LMLocalFiles::write("x", dir.filePath(QStringLiteral("file/inner/x")));
        QVERIFY(!written.ok());
        QCOMPARE(written.error().kind, LMFilesError::Kind::io);
        QCOMPARE(written.error().errnum, ENOTDIR);
        QVERIFY(written.error().text.startsWith(dir.filePath(QStringLiteral("file/inner"))));
    }

    void writeIntoClosedFolderFails() {
        if (!runUnprivileged()) return;
        const WithoutOverride noOverride;
        QTemporaryDir dir;
        const QString closed = dir.filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkdir(closed));
        // 0500 lets the folder be read and entered but not written, so what fails is the creation
        // of the file, not the way to it.
        QVERIFY(::chmod(encoded(closed).constData(), 0500) == 0);
        const LMFilesStatus written = LMLocalFiles::write("x", closed + QStringLiteral("/x"));
        ::chmod(encoded(closed).constData(), 0700);
        QVERIFY(!written.ok());
        QCOMPARE(written.error().errnum, EACCES);
        // A failed write must leave nothing behind under the target name.
        QVERIFY(!QFile::exists(closed + QStringLiteral("/x")));
    }

    void copyOnlyToNewPlaces_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("a file") << "other";
        QTest::newRow("a folder") << "folder";
        // A check that follows links would find nothing at this path. The copy must still take it
        // as occupied, because the link itself is there.
        QTest::newRow("a dangling link") << "dangling";
    }
    void copyOnlyToNewPlaces() {
        QFETCH(QString, target);
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"folder/", "dangling>nowhere"}));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("source")), "source"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("other")), "other"));
        const QString to = dir.filePath(target);
        const LMFilesStatus copied = LMLocalFiles::copy(dir.filePath(QStringLiteral("source")), to);
        QVERIFY(!copied.ok());
        QCOMPARE(copied.error(), LMFilesError::io(QStringLiteral("занято: ") + to +
                                                  QStringLiteral(" — копирую только на новое место")));
        // The refusal must come before anything is changed: both files keep their contents, and
        // the folder stays empty, so the source was not put inside it either.
        QCOMPARE(readFile(dir.filePath(QStringLiteral("source"))), QByteArray("source"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("other"))), QByteArray("other"));
        QVERIFY(LMLocalFiles::list(dir.filePath(QStringLiteral("folder")))->isEmpty());
    }

    void copyMakesFoldersAndTakesFoldersWhole() {
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"tree/a/b", "tree/c", "file"}));
        const QString file = dir.filePath(QStringLiteral("new/deeper/file"));
        QVERIFY(LMLocalFiles::copy(dir.filePath(QStringLiteral("file")), file).ok());
        QCOMPARE(readFile(file), QByteArray("x"));
        const QString tree = dir.filePath(QStringLiteral("copies/tree"));
        QVERIFY(LMLocalFiles::copy(dir.filePath(QStringLiteral("tree")), tree).ok());
        // Walking the copy gives paths relative to its own root, so the list shows that the
        // contents landed directly in "copies/tree" and not one level deeper.
        QCOMPARE(relative(LMLocalFiles::walk(tree, 8, {}), tree), (QStringList{"a", "a/b", "c"}));
        // The original must still be there, which sets a copy apart from a move.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("tree/a/b"))));
        const LMFilesStatus missing =
            LMLocalFiles::copy(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("gone2")));
        QVERIFY(!missing.ok());
        QCOMPARE(missing.error().errnum, ENOENT);
    }

    void moves() {
        QTemporaryDir dir;
        QVERIFY(layOut(dir.path(), {"tree/a", "other"}));
        // Neither "new" nor "new/place" exists yet, so the move has to make the parents first.
        const QString to = dir.filePath(QStringLiteral("new/place/tree"));
        QVERIFY(LMLocalFiles::move(dir.filePath(QStringLiteral("tree")), to).ok());
        QVERIFY(QFile::exists(to + QStringLiteral("/a")));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("tree"))));
        // Never onto what is there.
        const LMFilesStatus onto = LMLocalFiles::move(dir.filePath(QStringLiteral("other")), to);
        QVERIFY(!onto.ok());
        QCOMPARE(onto.error().kind, LMFilesError::Kind::io);
        // The target is a folder with something in it, and either number is accepted as the
        // system's way of saying so.
        QVERIFY(onto.error().errnum == EEXIST || onto.error().errnum == ENOTEMPTY);
        // After a refused move both sides must be as they were: the source in its place and the
        // target's contents intact.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("other"))));
        QVERIFY(QFile::exists(to + QStringLiteral("/a")));
    }

    // Also where the data folder is not there yet: the trash is made in it, never in the working folder.
    void trash() {
        QTemporaryDir dir;
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        // The home trash lies in "Trash" below this folder, so the test's files go there and not
        // into the user's own trash. "share" is deliberately not created.
        qputenv("XDG_DATA_HOME", encoded(dir.filePath(QStringLiteral("share"))));
        const QString savedFolder = QDir::currentPath();
        QVERIFY(QDir().mkdir(dir.filePath(QStringLiteral("work"))));
        // The working folder starts out empty, so a trash made by a relative path would show up in
        // it and fail the isEmpty check below.
        QVERIFY(QDir::setCurrent(dir.filePath(QStringLiteral("work"))));
        // Locals are destroyed in reverse order, so this guard runs before the temporary folder is
        // removed. The process has then left "work" by the time it is deleted, also when a check
        // returns early.
        const auto restore = qScopeGuard([&] {
            qputenv("XDG_DATA_HOME", saved);
            QDir::setCurrent(savedFolder);
        });
        QVERIFY(layOut(dir.path(), {"doomed"}));
        const QString path = dir.filePath(QStringLiteral("doomed"));
        QVERIFY(LMLocalFiles::trash(path).ok());
        QVERIFY(!QFile::exists(path));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("share/Trash/files/doomed"))));
        QVERIFY(QDir(dir.filePath(QStringLiteral("work"))).isEmpty());
        // The path is gone after the first call, so the second one reports the system's ENOENT
        // text for it.
        const LMFilesStatus again = LMLocalFiles::trash(path);
        QVERIFY(!again.ok());
        QCOMPARE(again.error(), LMFilesError::system(path, ENOENT));
    }

    void sha1_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // The digest is expected as 40 hexadecimal digits in lower case. Empty text has a digest
        // like any other and is not an error.
        QTest::newRow("empty") << ""
                               << "da39a3ee5e6b4b0d3255bfef95601890afd80709";
        QTest::newRow("abc") << "abc"
                             << "a9993e364706816aba3e25717850c26c9cd0d89d";
        // The encoding shows in text that is not ASCII: these 6 letters are 12 bytes in UTF-8, and
        // other bytes would give another digest.
        QTest::newRow("Cyrillic, as UTF-8") << "привет"
                                            << "e24505f94db2b5df4c7c2596b0788e720e073021";
    }
    void sha1() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(LMLocalFiles::sha1(text), digest);
    }
};

// Runs the tests under QCoreApplication, so no display is needed. The moc include below belongs to
// it, since the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestLocalFiles)
#include "TestLocalFiles.moc"
