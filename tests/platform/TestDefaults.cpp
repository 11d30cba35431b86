/*
 * Exercises a key-value store that keeps each domain in a JSON file of its own. A typical test
 * writes through one Defaults object and reads through a second one on the same domain and folder,
 * which can know the values only from the file; others plant or inspect the file directly. The
 * tests share one temporary folder and stay apart by a domain name made from the running test and
 * row. A few change state of the whole process: environment variables, the shared clock and the
 * standard domain, which is settled at its first use.
 */
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <sys/stat.h>

// Lets a Value travel in a test column through QVariant. The macro has to stand outside any
// namespace, ahead of the addColumn and QFETCH that use the type.
Q_DECLARE_METATYPE(Defaults::Value)

namespace {

// Turns an empty optional into an invalid QVariant, so one column can hold either an expected
// value or the expectation of none.
QVariant optionalVariant(const auto& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    // The mask drops the file type and keeps the permission bits. A path that cannot be examined
    // gives 0, which fails a comparison with 0700 or 0600.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

QByteArray raw(const QString& path) {
    QFile file(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Plants a file past Defaults, replacing any content. A failed check marks the test as failed but
// returns from this helper only; the calling test goes on.
void writeRaw(const QString& path, const QByteArray& data) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

// Parses the file without Defaults, so that checks see what is really stored. A file that does not
// open or parse gives an empty object.
QJsonObject fileObject(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestDefaults : public QObject {
    Q_OBJECT

private:
    // One folder for the whole run, removed with the test object.
    QTemporaryDir m_dir;
    // A domain of its own for every test and data row.
    static QString domain() {
        // Row "bool true" of kindsStayApart becomes "kindsStayApart-bool_true". The result serves
        // as a file name and only blanks are replaced, so a row name must not hold a slash.
        QString name = QString::fromLatin1(QTest::currentTestFunction());
        if (const char* tag = QTest::currentDataTag()) name += QLatin1Char('-') + QString::fromUtf8(tag);
        return name.replace(QLatin1Char(' '), QLatin1Char('_'));
    }
    // Does not exist at first. Defaults creates it when it writes, while a test that plants a file
    // has to call mkpath before.
    QString folder() const { return m_dir.path() + QStringLiteral("/defaults"); }
    // The copies of this test's damaged domain files, by name.
    QStringList copies() const {
        // Sorted by name, so a plain copy comes before the same name with "-2", an order that
        // damagedFileIsKeptBeforeReplaced relies on.
        return QDir(folder()).entryList({domain() + QStringLiteral(".json.broken-*")},
                                        QDir::Files | QDir::Hidden, QDir::Name);
    }

private slots:
    void kindsStayApart_data() {
        QTest::addColumn<Defaults::Value>("stored");
        // A plain bool, unlike the columns after it: boolean() gives false where there is nothing
        // to read, not an empty optional.
        QTest::addColumn<bool>("boolean");
        QTest::addColumn<QVariant>("integer");
        QTest::addColumn<QVariant>("real");
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<QVariant>("data");

        const QVariant none;
        // The length is given because the leading zero byte would end the text at once. 0xFF
        // cannot occur in UTF-8, so these bytes cannot go into JSON as they are.
        const QByteArray bytes("\x00\xff/x", 4);
        // A stored bool is not a number: true reads neither as the integer 1 nor as 1.0.
        QTest::newRow("bool true") << Defaults::Value(true) << true << none << none << none << none;
        QTest::newRow("bool false") << Defaults::Value(false) << false << none << none << none << none;
        // Numbers cross over: the integer 5 also reads as 5.0, and as true because it is not zero.
        QTest::newRow("integer") << Defaults::Value(qint64(5)) << true << QVariant(qint64(5)) << QVariant(5.0)
                                 << none << none;
        QTest::newRow("integer zero")
            << Defaults::Value(qint64(0)) << false << QVariant(qint64(0)) << QVariant(0.0) << none << none;
        // A double reads as an integer only when nothing is lost: 222.0 gives 222, while 2.5 below
        // gives none rather than 2.
        QTest::newRow("whole double")
            << Defaults::Value(222.0) << true << QVariant(qint64(222)) << QVariant(222.0) << none << none;
        QTest::newRow("fractional double")
            << Defaults::Value(2.5) << true << none << QVariant(2.5) << none << none;
        // Texts read as a boolean by what they say: "2", "YES" and "True" give true, "dark", "0"
        // and "no" give false. They do not read as numbers, not even "2".
        QTest::newRow("text") << Defaults::Value(QStringLiteral("dark")) << false << none << none
                              << QVariant(QStringLiteral("dark")) << none;
        QTest::newRow("text of digits") << Defaults::Value(QStringLiteral("2")) << true << none << none
                                        << QVariant(QStringLiteral("2")) << none;
        QTest::newRow("text YES") << Defaults::Value(QStringLiteral("YES")) << true << none << none
                                  << QVariant(QStringLiteral("YES")) << none;
        QTest::newRow("text true") << Defaults::Value(QStringLiteral("True")) << true << none << none
                                   << QVariant(QStringLiteral("True")) << none;
        QTest::newRow("text 0") << Defaults::Value(QStringLiteral("0")) << false << none << none
                                << QVariant(QStringLiteral("0")) << none;
        QTest::newRow("text no") << Defaults::Value(QStringLiteral("no")) << false << none << none
                                 << QVariant(QStringLiteral("no")) << none;
        QTest::newRow("data") << Defaults::Value(bytes) << false << none << none << none << QVariant(bytes);
        // Bytes that would make a valid text still come back as data only.
        QTest::newRow("data that reads as text") << Defaults::Value(QByteArray("dark")) << false << none
                                                 << none << none << QVariant(QByteArray("dark"));
    }

    // Each kind reads back as itself, also from the file in a fresh object (as another process would).
    void kindsStayApart() {
        QFETCH(Defaults::Value, stored);
        QFETCH(bool, boolean);
        QFETCH(QVariant, integer);
        QFETCH(QVariant, real);
        QFETCH(QVariant, text);
        QFETCH(QVariant, data);

        Defaults writer(domain(), folder());
        // The setters return nullopt on success and a message on failure, so this comparison is
        // the check that the write went through.
        QCOMPARE(writer.set(QStringLiteral("k"), stored), std::nullopt);
        Defaults reader(domain(), folder());
        // The writer shows what the object that stored the value answers, the reader what came
        // through the file.
        for (const Defaults* d : {&writer, &reader}) {
            QVERIFY(d->object(QStringLiteral("k")) == stored);
            QCOMPARE(d->boolean(QStringLiteral("k")), boolean);
            QCOMPARE(optionalVariant(d->integer(QStringLiteral("k"))), integer);
            QCOMPARE(optionalVariant(d->real(QStringLiteral("k"))), real);
            QCOMPARE(optionalVariant(d->text(QStringLiteral("k"))), text);
            QCOMPARE(optionalVariant(d->data(QStringLiteral("k"))), data);
        }
    }

    // A list of texts is a kind of its own: no other kind reads it, and a file entry with anything but
    // texts in it is not taken for one.
    void textListsStayApart_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::newRow("two") << QStringList{QStringLiteral("swap"), QStringLiteral("cpu")};
        QTest::newRow("empty") << QStringList{};
        QTest::newRow("one text") << QStringList{QStringLiteral("dark")};
        // As a text of its own "2" reads as true; inside a list it must give neither true nor a
        // number.
        QTest::newRow("one text of digits") << QStringList{QStringLiteral("2")};
        // Order and repeats have to survive, as does a letter beyond ASCII. The null QString comes
        // back as an empty one, which compares equal.
        QTest::newRow("repeated and odd") << QStringList{QStringLiteral("ё"), QStringLiteral("ё"), QString()};
    }
    void textListsStayApart() {
        QFETCH(QStringList, stored);
        Defaults writer(domain(), folder());
        QCOMPARE(writer.setTextList(QStringLiteral("k"), stored), std::nullopt);
        Defaults reader(domain(), folder());
        for (const Defaults* d : {&writer, &reader}) {
            // For the empty row this asks for an optional holding an empty list; nullopt would not
            // compare equal.
            QCOMPARE(d->textList(QStringLiteral("k")), stored);
            QVERIFY(!d->boolean(QStringLiteral("k")));
            QVERIFY(!d->text(QStringLiteral("k")));
            QVERIFY(!d->data(QStringLiteral("k")));
            QVERIFY(!d->integer(QStringLiteral("k")));
        }
        // Fixes the form in the file, {"k":{"texts":[...]}}, since both directions changed
        // together would still pass the checks above.
        QCOMPARE(fileObject(writer.filePath())
                     .value(QStringLiteral("k"))
                     .toObject()
                     .value(QStringLiteral("texts")),
                 QJsonArray::fromStringList(stored));
        QVERIFY(!writer.textList(QStringLiteral("other")));
    }

    void textListWithOtherValuesIsNotOne() {
        QDir().mkpath(folder());
        const QString path = folder() + QLatin1Char('/') + domain() + QStringLiteral(".json");
        // One number among the texts spoils the whole entry: it is not read as a shorter list, and
        // contains() denies the key. The other entry shows that a single text is not taken for a
        // list of one.
        writeRaw(path, R"({"mixed":{"texts":["a",1]},"text":{"text":"a"}})");
        const Defaults d(domain(), folder());
        QVERIFY(!d.textList(QStringLiteral("mixed")));
        QVERIFY(!d.contains(QStringLiteral("mixed")));
        QVERIFY(!d.textList(QStringLiteral("text")));
    }

    void missingKeyReadsAsNothing() {
        const Defaults d(domain(), folder());
        QVERIFY(!d.object(QStringLiteral("absent")));
        QVERIFY(!d.boolean(QStringLiteral("absent")));
        QVERIFY(!d.integer(QStringLiteral("absent")));
        // Asking for values must not create the file.
        QVERIFY(!QFile::exists(d.filePath()));
    }

    void extremeNumbersRoundTrip() {
        // 2^62 + 1 needs 63 bits, while a double holds 53: passed through one, it would come back
        // as 2^62.
        const qint64 big = (qint64(1) << 62) + 1;
        const qint64 low = std::numeric_limits<qint64>::min();
        {
            // The scope ends the writing object first, so the values read below can come only from
            // the file.
            Defaults d(domain(), folder());
            QCOMPARE(d.setInteger(QStringLiteral("big"), big), std::nullopt);
            QCOMPARE(d.setInteger(QStringLiteral("low"), low), std::nullopt);
            QCOMPARE(d.setDouble(QStringLiteral("tiny"), 1e-300), std::nullopt);
            // 1.0 / 3 has no short decimal form; it comes back the same only if the file keeps
            // enough digits, up to 17.
            QCOMPARE(d.setDouble(QStringLiteral("third"), 1.0 / 3), std::nullopt);
        }
        const Defaults d(domain(), folder());
        QCOMPARE(d.integer(QStringLiteral("big")), big);
        QCOMPARE(d.integer(QStringLiteral("low")), low);
        QCOMPARE(d.real(QStringLiteral("tiny")), 1e-300);
        QCOMPARE(d.real(QStringLiteral("third")), 1.0 / 3);
    }

    void refusesNonFiniteNumbers() {
        Defaults d(domain(), folder());
        // JSON has no form for NaN or infinity. A refused value is not held in memory either,
        // unlike one whose write fails in failedWriteKeepsValueInMemory.
        QVERIFY(d.setDouble(QStringLiteral("n"), std::nan("")).has_value());
        QVERIFY(d.setDouble(QStringLiteral("n"), std::numeric_limits<double>::infinity()).has_value());
        QVERIFY(!d.contains(QStringLiteral("n")));
    }

    // One private JSON file per domain in a private folder, and nothing left over from the writes.
    void fileAndFolder() {
        // A folder no other test uses, so Defaults has to create it itself and the list of entries
        // below holds nothing foreign.
        const QString dir = folder() + QStringLiteral("/nested-") + domain();
        Defaults d(domain(), dir);
        // Repeated writes give leftovers a chance to pile up; the last one leaves 19, checked
        // below.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(d.setInteger(QStringLiteral("count"), i), std::nullopt);
        QCOMPARE(d.setText(QStringLiteral("path"), QStringLiteral("/a/b")), std::nullopt);
        // Only the owner may enter the folder or read the file, as the values may be private.
        QCOMPARE(modeOf(dir), 0700u);
        QCOMPARE(modeOf(d.filePath()), 0600u);
        QCOMPARE(d.filePath(), dir + QLatin1Char('/') + domain() + QStringLiteral(".json"));
        const QStringList entries = QDir(dir).entryList(QDir::Files | QDir::Hidden);
        // The lock file stays beside the JSON file between writes. Any further name, such as a
        // temporary file, fails the comparison.
        QCOMPARE(entries, QStringList({QLatin1Char('.') + domain() + QStringLiteral(".lock"),
                                       domain() + QStringLiteral(".json")}));
        const QJsonObject root = fileObject(d.filePath());
        QCOMPARE(root.value(QStringLiteral("count")).toObject().value(QStringLiteral("integer")).toInt(), 19);
        QCOMPARE(root.value(QStringLiteral("path")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("/a/b"));
    }

    // A write that cannot land leaves no temporary file behind and keeps the value for this run.
    void failedWriteKeepsValueInMemory() {
        Defaults d(domain(), folder());
        // A folder now stands where the file belongs, and a file cannot be renamed over a folder.
        // This stops root as well, which missing rights would not.
        QVERIFY(QDir().mkpath(d.filePath() + QStringLiteral("/blocker")));
        const auto failure = d.setText(QStringLiteral("theme"), QStringLiteral("dark"));
        QVERIFY(failure.has_value());
        QVERIFY2(failure->contains(d.filePath()), qPrintable(*failure));
        // The failed write is reported, yet the object goes on answering with the new value.
        QCOMPARE(d.text(QStringLiteral("theme")), QStringLiteral("dark"));
        // The names start with a dot, so without QDir::Hidden the list would be empty whatever was
        // left.
        const QStringList leftovers = QDir(folder()).entryList(
            {QLatin1Char('.') + domain() + QStringLiteral(".json.tmp*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(u' ')));
        QVERIFY(QDir(d.filePath()).removeRecursively());
    }

    // A damaged file reads as empty; before the first change replaces it, its bytes are kept aside, one
    // copy per damaged version, even several in one second.
    void damagedFileIsKeptBeforeReplaced() {
        // The names of the copies carry the clock's second. With this clock shared, both versions
        // fall into the same second and their names collide, which the second copy has to resolve.
        const FakeClock clock;
        Clock::setShared(&clock);
        // Runs on an early return from a failed check too. Declared after the clock, it is run
        // before the clock is destroyed, so no dangling pointer stays shared.
        const auto restore = qScopeGuard([] { Clock::setShared(nullptr); });
        Defaults d(domain(), folder());
        QVERIFY(QDir().mkpath(folder()));
        // The second version is valid JSON but no object at the top level, which counts as damaged
        // just the same.
        const QByteArrayList versions = {"{ not json", R"(["an", "array"])"};
        for (const QByteArray& damaged : versions) {
            writeRaw(d.filePath(), damaged);
            // In the second round the object still knew "on" and "again"; an empty list shows that
            // it noticed the file had changed and read it anew.
            QVERIFY(d.keys().isEmpty());
            // Reading alone copies nothing.
            QCOMPARE(copies().size(), versions.indexOf(damaged));
            // The first change sets the damaged bytes aside and writes a good file. The second one
            // finds that good file, so it must add no copy.
            QCOMPARE(d.setBool(QStringLiteral("on"), true), std::nullopt);
            QCOMPARE(d.setBool(QStringLiteral("again"), true), std::nullopt);
            // The keys come sorted, not in the order they were set.
            QCOMPARE(Defaults(domain(), folder()).keys(),
                     QStringList({QStringLiteral("again"), QStringLiteral("on")}));
        }
        const QString stem =
            domain() + QStringLiteral(".json.broken-") + QString::number(clock.now().toSecsSinceEpoch());
        // One copy for each version; the second gets "-2" instead of overwriting the first.
        QCOMPARE(copies(), QStringList({stem, stem + QStringLiteral("-2")}));
        QCOMPARE(raw(folder() + QLatin1Char('/') + stem), versions.at(0));
        QCOMPARE(raw(folder() + QLatin1Char('/') + stem + QStringLiteral("-2")), versions.at(1));
        // The copy may hold the same private values, so it is as closed to others as the file
        // itself.
        QCOMPARE(modeOf(folder() + QLatin1Char('/') + stem), 0600u);
        // A copy is no domain of its own.
        QVERIFY(!Defaults::suite(stem)->contains(QStringLiteral("on")));
    }

    // An empty file, or something that is no file at all, holds nothing to keep.
    void nothingToKeep_data() {
        QTest::addColumn<QString>("thing");
        QTest::newRow("empty file") << QStringLiteral("empty");
        QTest::newRow("FIFO") << QStringLiteral("fifo");
    }
    void nothingToKeep() {
        QFETCH(QString, thing);
        // In a child, so that a read that blocks fails the test instead of hanging it.
        if (!isChildRun()) {
            // The parent only starts the child and returns; the child runs this same slot, passes
            // the check above and does the work below.
            runInChild(QProcessEnvironment::systemEnvironment());
            return;
        }
        Defaults d(domain(), folder());
        QVERIFY(QDir().mkpath(folder()));
        if (thing == QLatin1String("empty")) writeRaw(d.filePath(), {});
        // Opening a FIFO for reading waits until some process opens it for writing, which nobody
        // does here. Defaults has to see that it is no regular file before it reads.
        if (thing == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(d.filePath()).constData(), 0600) == 0);
        QVERIFY(d.keys().isEmpty());
        QCOMPARE(d.setText(QStringLiteral("k"), QStringLiteral("v")), std::nullopt);
        // The write has put a regular file in place of whatever stood there.
        QVERIFY(QFileInfo(d.filePath()).isFile());
        QCOMPARE(Defaults(domain(), folder()).text(QStringLiteral("k")), QStringLiteral("v"));
        // With no bytes to lose, no copy is made, unlike for a damaged file.
        QVERIFY(copies().isEmpty());
    }

    // A damaged file whose copy cannot be made, or a file that cannot be read, is never replaced; the
    // change holds in memory until the file is read again, and the first change after the cause is
    // gone writes the file.
    void notReplacedWhenItCannotBeKept_data() {
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("damaged, no room for its copy") << false;
        QTest::newRow("no read right") << true;
    }
    void notReplacedWhenItCannotBeKept() {
        QFETCH(bool, unreadable);
        Defaults d(domain(), folder());
        QVERIFY(QDir().mkpath(folder()));
        // Larger than the room below, while the new file fits.
        const QByteArray before =
            unreadable ? QByteArray(R"({"old" : {"bool" : true}})") : QByteArray(4096, '{');
        writeRaw(d.filePath(), before);
        const QByteArray path = QFile::encodeName(d.filePath());
        if (unreadable) QVERIFY(::chmod(path.constData(), 0200) == 0);
        {
            // Root reads a file without read rights; the thread here cannot.
            std::optional<WithoutOverride> asOthers;
            // Optionals, so that each row sets up only its own obstacle; both end with the block,
            // before the files are examined.
            std::optional<FileSizeLimit> room;
            if (unreadable)
                asOthers.emplace();
            else
                room.emplace(1024);
            const std::optional<QString> failure = d.setBool(QStringLiteral("on"), true);
            QVERIFY(failure.has_value());
            QVERIFY2(failure->contains(d.filePath()), qPrintable(*failure));
            // The change is reported as failed but still holds in this object.
            QVERIFY(d.boolean(QStringLiteral("on")));
        }
        QVERIFY(copies().isEmpty());
        // The rights come back first, as raw() below could not read the file without them.
        if (unreadable) QVERIFY(::chmod(path.constData(), 0600) == 0);
        QCOMPARE(raw(d.filePath()), before);

        QCOMPARE(d.setBool(QStringLiteral("again"), true), std::nullopt);
        // The file that was unreadable is now read: its "old" returns and replaces what was in
        // memory, so "on" is gone. The damaged file yields nothing, so "on" is still held and gets
        // written along with "again".
        const QStringList expected = unreadable ? QStringList{QStringLiteral("again"), QStringLiteral("old")}
                                                : QStringList{QStringLiteral("again"), QStringLiteral("on")};
        QCOMPARE(Defaults(domain(), folder()).keys(), expected);
        // Now that there is room, the damaged bytes are set aside; the readable file was sound and
        // needs no copy.
        QCOMPARE(copies().size(), unreadable ? 0 : 1);
    }

    // Entries of a kind this build does not know survive other writes untouched.
    void foreignEntriesAreKept() {
        Defaults d(domain(), folder());
        QVERIFY(QDir().mkpath(folder()));
        QFile file(d.filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // "later" has a kind that is not known, "odd" a known kind with a value that does not fit
        // it. Both have to be invisible to readers and still be carried along by writes.
        file.write(R"({"later" : {"list" : [1, 2]}, "odd" : {"integer" : 1.5}, "x" : {"integer" : 1}})");
        file.close();
        QCOMPARE(d.keys(), QStringList{QStringLiteral("x")});
        QVERIFY(!d.object(QStringLiteral("odd")));
        QCOMPARE(d.setInteger(QStringLiteral("y"), 2), std::nullopt);
        const QJsonObject root = fileObject(d.filePath());
        QCOMPARE(
            root.value(QStringLiteral("later")).toObject().value(QStringLiteral("list")).toArray().size(), 2);
        // Carried over as 1.5, neither rounded to an integer nor dropped.
        QCOMPARE(root.value(QStringLiteral("odd")).toObject().value(QStringLiteral("integer")).toDouble(),
                 1.5);
        // Setting a key replaces whatever was there, known or not.
        QCOMPARE(d.setText(QStringLiteral("later"), QStringLiteral("now")), std::nullopt);
        QCOMPARE(Defaults(domain(), folder()).text(QStringLiteral("later")), QStringLiteral("now"));
    }

    // Two writers of one domain (two programs sharing a suite) keep each other's keys.
    void writersShareTheFile() {
        Defaults first(domain(), folder());
        Defaults second(domain(), folder());
        QCOMPARE(first.setText(QStringLiteral("a"), QStringLiteral("one")), std::nullopt);
        // This object was made before the file existed, so the read has to look at the file again.
        QCOMPARE(second.text(QStringLiteral("a")), QStringLiteral("one"));
        QCOMPARE(second.setText(QStringLiteral("b"), QStringLiteral("two")), std::nullopt);
        // The first object has not read "b" yet. It has to merge the file's present content before
        // it writes; writing only what it knew would lose "b".
        QCOMPARE(first.setText(QStringLiteral("c"), QStringLiteral("three")), std::nullopt);
        QCOMPARE(second.remove(QStringLiteral("a")), std::nullopt);
        const QStringList expected{QStringLiteral("b"), QStringLiteral("c")};
        // After the removal by the second object, the first must neither show "a" nor bring it
        // back.
        QCOMPARE(first.keys(), expected);
        QCOMPARE(Defaults(domain(), folder()).keys(), expected);
    }

    void announcesChanges() {
        Defaults d(domain(), folder());
        QSignalSpy spy(&d, &Defaults::changed);
        QCOMPARE(d.setBool(QStringLiteral("k"), true), std::nullopt);
        QCOMPARE(d.setBool(QStringLiteral("k"), true), std::nullopt);
        QCOMPARE(d.remove(QStringLiteral("k")), std::nullopt);
        // Two sets and one removal: setting a value equal to the present one is announced as well.
        QCOMPARE(spy.count(), 3);
        for (const auto& call : spy)
            QCOMPARE(call.at(0).toString(), QStringLiteral("k"));
        QVERIFY(!d.contains(QStringLiteral("k")));
    }

    void suites_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opens");
        QTest::newRow("suite") << QStringLiteral("app.delmar.shared") << true;
        // Dots within a name are fine. The names refused below would give no file name, or a path
        // that leads elsewhere.
        QTest::newRow("team prefix") << QStringLiteral("K8Z3RW1YQP.app.delmar.velta") << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
    }

    void suites() {
        QFETCH(QString, name);
        QFETCH(bool, opens);
        // Set before suite() is called, so the files land in the temporary folder and not in that
        // of the person running the tests.
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(folder()));
        Defaults* const suite = Defaults::suite(name);
        QCOMPARE(suite != nullptr, opens);
        if (!suite) return;
        // The same name gives the same object again, so callers share it and must not delete it.
        QCOMPARE(Defaults::suite(name), suite);
        QCOMPARE(suite->filePath(), folder() + QLatin1Char('/') + name + QStringLiteral(".json"));
    }

    void folderFollowsTheEnvironment() {
        // Only an absolute path counts here; with a relative one the folder comes from
        // XDG_DATA_HOME.
        qputenv("ARKEL_DEFAULTS_DIR", "relative/is/ignored");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path()));
        QCOMPARE(Defaults::folder(), m_dir.path() + QStringLiteral("/delmar/defaults"));
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(folder()));
        // The absolute path wins while XDG_DATA_HOME is still set, and the change shows at once
        // because the environment is read again on each call.
        QCOMPARE(Defaults::folder(), folder());
    }

    void standardDomainIsFixedAtFirstUse() {
        // Folder and domain have to be set before the first standard(). No test that runs earlier
        // in this process may call it, or the domain would already be settled.
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(folder()));
        Defaults::setStandardDomain(QStringLiteral("app.delmar.test"));
        Defaults& standard = Defaults::standard();
        QCOMPARE(standard.domain(), QStringLiteral("app.delmar.test"));
        Defaults::setStandardDomain(QStringLiteral("app.delmar.other"));
        // The later name has no effect: the object that was handed out stays, and references to it
        // stay valid.
        QCOMPARE(&Defaults::standard(), &standard);
        // Asking for the standard domain as a suite leads to the same object, not to a second one
        // on the same file.
        QCOMPARE(Defaults::suite(QStringLiteral("app.delmar.test")), &standard);
    }
};

QTEST_GUILESS_MAIN(TestDefaults)
#include "TestDefaults.moc"
