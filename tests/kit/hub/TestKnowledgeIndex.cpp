/*
 * Checks how notes below a projects folder become the hub's index, which is a JSON file of sources
 * and a file with one JSON record to a line. The tests work on real files: they write notes, run a
 * sync, then compare its report with what the two files hold, often after a second run over
 * unchanged, touched or damaged files. Before each test function and each data row, init() empties
 * that function's folder and points LMHub's root and projects folder into it, so no test may count
 * on files from another. generic() builds both files by a second route from the same discovery and
 * parsing, as the yardstick for the bytes a sync writes. Parsing, hashing, the digest and the
 * secret patterns are also called directly.
 */
#include "kit/hub/VeltaHub.h"
#include "platform/Json.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Records = QList<LMHubRecord>;

// A text that looks like a key to the index, built here so that nothing in the tree looks like one.
QString run(int count, char letter = 'a') {
    return QString(count, QLatin1Char(letter));
}

// A file that is missing or is not JSON gives an empty document and so an empty list, which means
// first() on the result needs a file known to hold at least one source.
QList<QJsonObject> sourcesOnDisk() {
    QList<QJsonObject> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(readFile(LMHub::sourcesFile())).array())
        out.append(v.toObject());
    return out;
}

// The newline after the last record leaves an empty piece at the end of the split, and an index
// without records is a single newline, so empty pieces are passed over. The result of fromJson()
// is dereferenced unchecked: call this only when each line left is a valid record.
Records recordsOnDisk() {
    Records out;
    for (const QByteArray& line : readFile(LMHub::recordsFile()).split('\n'))
        if (!line.isEmpty()) out.append(*LMHubRecord::fromJson(QJsonDocument::fromJson(line).object()));
    return out;
}

// Sets the access and the modification time alike, to the nanosecond. The flags are 0, so a link
// is followed and its target gets the time.
bool setModified(const QString& path, qint64 seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Tells a file that was replaced from one left alone: a new file renamed over the old one has
// another inode even when its bytes are equal. A failed stat gives 0, so callers check for that
// first, or two failures would compare as the same file.
ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Project, kind and path are the very arguments parse() passes to LMHub::parse(), so the rows need
// to spell out only heading and text.
LMHubRecord rec(const QString& heading, const QString& text) {
    return {"p", "decisions", heading, text, "/p/DECISIONS.md"};
}

// What a fixture puts below the projects folder: a file with its bytes, a folder (a name ending in "/")
// or a link (bytes beginning with "->", then its target).
using Entries = QList<std::pair<QString, QByteArray>>;

// Entries are made in order and the first failure ends the work, leaving what was made so far. The
// ending "/" is tested before the bytes, so a folder's bytes are ignored.
bool make(const QString& folder, const Entries& entries) {
    // Names may lead out of the folder with "..", which needs it there.
    if (!QDir().mkpath(folder)) return false;
    for (const auto& [name, bytes] : entries) {
        const QString path = folder + "/" + name;
        if (name.endsWith('/')) {
            if (!QDir().mkpath(path)) return false;
        } else if (bytes.startsWith("->")) {
            // symlink() makes no parent folders, so they come first. It does not look at the
            // target either, which lets a row make a link that leads nowhere. A relative target
            // counts from the link's own folder: "->../elsewhere" at Projects/linked leads to a
            // sibling of Projects.
            if (!QDir().mkpath(QFileInfo(path).path()) ||
                ::symlink(bytes.mid(2).constData(), QFile::encodeName(path).constData()) != 0)
                return false;
        } else if (!writeFile(path, bytes)) {
            return false;
        }
    }
    return true;
}

// The index's two files as the generic JSON writer puts the sources and records of what discovery
// finds, each note parsed and its secrets left out.
std::pair<QByteArray, QByteArray> generic() {
    // Works from the files as they are now and takes nothing from an earlier sync, so it must be
    // called after the last change to a note and before the next one.
    QJsonArray sources;
    QByteArray records;
    for (const LMHub::Found& found : LMHub::discover()) {
        // Discovery goes by name and may return a folder called DECISIONS.md, as the "links" row
        // has it. Such an entry gets neither a source nor records.
        if (!QFileInfo(found.path).isFile()) continue;
        const QByteArray bytes = readFile(found.path);
        // stat() follows links, so a linked note is given the modification time of the file its
        // bytes come from.
        struct stat st {};
        if (::stat(QFile::encodeName(found.path).constData(), &st) != 0) continue;
        qint64 count = 0;
        // Sources of other kinds, such as the registry, are still listed with their hash and time,
        // but with a count of 0.
        if (found.kind == "decisions" || found.kind == "knowledge") {
            for (const LMHubRecord& record :
                 LMHub::parse(QString::fromUtf8(bytes), found.project, found.kind, found.path)) {
                // The check comes before the count, so a source's number of records is the number
                // of its lines in the records file and not the number of items in the note.
                if (LMHub::looksSecret(record.text)) continue;
                records += Json::write(record.toJson(), {.pretty = false, .escapeSlashes = false}) + '\n';
                ++count;
            }
        }
        // Seconds and fraction are turned into doubles and then added, the same steps
        // modificationTimeRoundTrip() uses for its expected value. Another order of rounding could
        // change the last digit and with it the bytes.
        const double modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
        sources.append(
            LMHubSource{found.kind, found.project, found.path, LMHub::sha(bytes), modified, count}.toJson());
    }
    // An index without records is one newline and not an empty file; noSources() holds the sync to
    // the same.
    return {Json::write(sources, {.pretty = true, .escapeSlashes = false}),
            records.isEmpty() ? "\n" : records};
}

} // namespace

// QFETCH and addColumn need both types known to the meta-object system; the list of records
// follows from its element type. Entries has to be named by its alias, as the comma inside the
// pair would split the macro's argument.
Q_DECLARE_METATYPE(LMHubRecord)
Q_DECLARE_METATYPE(Entries)

class TestKnowledgeIndex : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set anew by init(); note() builds its paths from it, so a path from note() is good for the
    // running row only.
    QString m_projects;

    QString note(const QString& project, const QString& name) const {
        return m_projects + "/" + project + "/" + name;
    }

    // Turns a failed run into a report with the digest "failed", which can equal no real digest of
    // twelve hex digits, and logs the error. A test that expects a failure calls LMHub::sync()
    // itself, since this wrapper hides it.
    LMHubReport sync() {
        Result<LMHubReport> report = LMHub::sync();
        if (!report) qWarning() << report.error();
        return report ? report.value() : LMHubReport{.digest = "failed"};
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // The name is the function's and not the row's, so the rows of one function share a
        // folder. That is why it is removed first; removing a folder that does not exist counts as
        // success.
        const QString base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QVERIFY(QDir(base).removeRecursively());
        m_projects = base + "/Projects";
        // The hub sits two levels below Support because the registry is looked for beside the hub
        // folder and the suite's files one level further up.
        LMHub::setRoot(base + "/Support/Lumora/hub");
        LMHub::setProjects(m_projects);
    }

    void parse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Records>("expected");
        // The blank line ends the paragraph and the newline at the end of the text is dropped,
        // while the indent of the second line stays as written.
        QTest::newRow("heading, paragraph of two lines, list item")
            << "## Plan\nfirst line\n    second line\n\n- an item\n"
            << Records{rec("Plan", "first line\n    second line"), rec("Plan", "- an item")};
        // A list item needs no blank line before it. Lines after it belong to it, indented or not,
        // until a blank line: "still it" is part of the item, "after" is not.
        QTest::newRow("paragraph straight before a list item")
            << "a paragraph\n* an item\n  its continuation\nstill it\n\nafter"
            << Records{rec("", "a paragraph"), rec("", "* an item\n  its continuation\nstill it"),
                       rec("", "after")};
        // A bare "#" is a heading with no text. It clears the one before, so "more" stands under
        // "" and not under "Old".
        QTest::newRow("a heading alone")
            << "# Old\ntext\n#\nmore" << Records{rec("Old", "text"), rec("", "more")};
        // Blanks around the title are cut, those inside it kept: the spaces after "###" and the "
        // \t" at the end go, the two spaces and the tab between the words stay.
        QTest::newRow("a heading ends the paragraph")
            << "one\n###   Deep  \ttitle \t\ntwo" << Records{rec("", "one"), rec("Deep  \ttitle", "two")};
        QTest::newRow("no heading") << "one\n\ntwo" << Records{rec("", "one"), rec("", "two")};
        // The fences are ordinary text. The first one is a paragraph under no heading, the "#"
        // line then sets a heading, and the closing fence becomes a paragraph under it.
        QTest::newRow("code blocks are not known")
            << "```\n# not a heading\n```" << Records{rec("", "```"), rec("not a heading", "```")};
        // A no-break space, a tab and an em space make a blank line, so blank is meant in the
        // Unicode sense and not just as ASCII spaces.
        QTest::newRow("a line of blanks ends a paragraph")
            << "one\n\u00a0\t\u2003\ntwo" << Records{rec("", "one"), rec("", "two")};
        QTest::newRow("no list without its blank") << "-item\n*item" << Records{rec("", "-item\n*item")};
        // A carriage return stays part of its line: in a heading, inside a paragraph, and on a line that
        // is then not blank.
        QTest::newRow("CRLF") << "## Plan\r\nfirst\r\n  second\r\n\r\n- item\r\n\nnext\r\n"
                              << Records{rec("Plan\r", "first\r\n  second"), rec("Plan\r", "- item"),
                                         rec("Plan\r", "next")};
        QTest::newRow("a lone CR stays") << "a\rb\n" << Records{rec("", "a\rb")};
        QTest::newRow("empty") << "" << Records{};
        QTest::newRow("only headings") << "# a\n# b\n" << Records{};
    }
    void parse() {
        QFETCH(QString, text);
        QFETCH(Records, expected);
        QCOMPARE(LMHub::parse(text, "p", "decisions", "/p/DECISIONS.md"), expected);
    }

    void sha() {
        // The known SHA-256 of no bytes at all, which fixes both the algorithm and the lower-case
        // hex form; 32 bytes give the 64 digits checked next.
        QCOMPARE(LMHub::sha(""),
                 QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(LMHub::sha("abc").size(), 64);
    }

    void digest() {
        const LMHubSource a{"decisions", "b", "/x/b/DECISIONS.md", "11", 1, 1};
        const LMHubSource b{"knowledge", "a", "/x/a/ЗНАНИЯ.md", "22", 2, 0};
        const LMHubSource json{"settings", "lumora", "/x/settings.json", "33", 3, 0};
        // One line for each note, "project/file name:hash", sorted and joined without a newline at
        // the end; the digest is the first twelve hex digits of its hash. Project "a" comes first
        // although its source is passed second, and the settings source leaves no line.
        const QString expected = LMHub::sha("a/ЗНАНИЯ.md:22\nb/DECISIONS.md:11").left(12);
        QCOMPARE(LMHub::digest({a, b, json}), expected);
        // The order of the sources must not matter, or the digest would change with no note
        // changed.
        QCOMPARE(LMHub::digest({json, b, a}), expected);
        // A note moved to another project changes it.
        LMHubSource moved = a;
        moved.project = "c";
        QVERIFY(LMHub::digest({moved, b}) != expected);
        QCOMPARE(LMHub::digest({}), LMHub::sha("").left(12));
    }

    // Two projects, two notes each, the registry and the hub's settings: a second run keeps every byte.
    void secondRunKeepsEveryByte_data() {
        QTest::addColumn<bool>("settings");
        QTest::newRow("with the hub's settings") << true;
        QTest::newRow("without them") << false;
    }
    void secondRunKeepsEveryByte() {
        QFETCH(bool, settings);
        QVERIFY(writeFile(note("alpha", "DECISIONS.md"), "# Решения\n- взяли Qt/C++\n- без лишнего\n"));
        QVERIFY(writeFile(note("alpha", "ЗНАНИЯ.md"), "Абзац о «главном» — и ещё.\n"));
        QVERIFY(writeFile(note("beta", "DISCOVERIES.md"), "## Find\nsomething found\n"));
        QVERIFY(writeFile(QFileInfo(LMHub::root()).path() + "/projects.json", R"({"projects": []})"));
        if (settings) LMHub::save(LMVeltaSettings{});

        const LMHubReport first = sync();
        // Three notes and the registry make four sources, the settings a fifth. The four records
        // are alpha's two items, its one paragraph and beta's one paragraph.
        QCOMPARE(first.sources, settings ? 5 : 4);
        QCOMPARE(first.records, 4);
        // There is no earlier sources file to compare with, so the first run counts each source as
        // changed.
        QCOMPARE(first.changed, first.sources);
        QCOMPARE(first.skippedSecrets, QStringList());
        const QByteArray records = readFile(LMHub::recordsFile());
        const QByteArray sources = readFile(LMHub::sourcesFile());
        // Keys stand in alphabetical order, Cyrillic is written as it is, and the slash in
        // "Qt/C++" is not escaped.
        QCOMPARE(records.split('\n').first(),
                 QByteArray(R"({"heading":"Решения","kind":"decisions","path":")" +
                            note("alpha", "DECISIONS.md").toUtf8() +
                            R"(","project":"alpha","text":"- взяли Qt/C++"})"));
        // The last record ends in a newline too. "text" is the last key by name, hence the quote
        // and brace before it.
        QVERIFY(records.endsWith("\"}\n"));
        QVERIFY(!sources.contains("\\/"));
        const ino_t recordsInode = inodeOf(LMHub::recordsFile());
        const ino_t sourcesInode = inodeOf(LMHub::sourcesFile());
        QVERIFY(recordsInode != 0 && sourcesInode != 0);
        // QJsonObject hands out its keys sorted, so this checks which fields a source has, not
        // their order in the file.
        QCOMPARE(sourcesOnDisk().first().keys(),
                 (QStringList{"hash", "kind", "modified", "path", "project", "records"}));

        const LMHubReport second = sync();
        // With settings present one source still counts as changed on a run where no note was
        // touched. The comparisons below ask that this alters neither the digest nor a byte of the
        // files.
        QCOMPARE(second.changed, settings ? 1 : 0);
        QCOMPARE(second.digest, first.digest);
        QCOMPARE(second.records, first.records);
        QCOMPARE(readFile(LMHub::recordsFile()), records);
        QCOMPARE(readFile(LMHub::sourcesFile()), sources);
        // Files that already hold these bytes are not replaced.
        QCOMPARE(inodeOf(LMHub::recordsFile()), recordsInode);
        QCOMPARE(inodeOf(LMHub::sourcesFile()), sourcesInode);
    }

    // Whatever the names, links and notes, the index's files hold exactly what the generic writer gives
    // for them: on a first run, and on a run that keeps some notes and reads a changed one again.
    void filesAsTheGenericWriterPutsThem_data() {
        QTest::addColumn<Entries>("entries");
        // The notes discovery finds, below the projects folder, in order.
        QTest::addColumn<QStringList>("found");
        // Long enough to match the GitHub pattern, so the item that holds it must be missing from
        // the records while the items around it stay.
        const QByteArray token = "gh" + QByteArray("p_") + QByteArray(36, 'Z');
        // Puts together what a JSON writer must treat with care: quotes, backslashes, control
        // characters, DEL, a combining accent, a character outside the basic plane, broken UTF-8,
        // CRLF and the U+2028 separator.
        const QByteArray text = "# «Заголовок» with \"quotes\" \\ and \x01\x1f\t\n"
                                "- a \"quoted\" item \\ back\\slash / slash\n  continued\x7f\n\n"
                                "Абзац ё 𝔸 e\xcc\x81 \xff\xfe broken \xe2\x80 bytes\r\nand CRLF\r\n\r\n"
                                "- " +
                                token + "\n- after\u2028the separator\n";
        // The same in valid UTF-8 throughout.
        const QByteArray valid = QByteArray(text).replace("\xff\xfe broken \xe2\x80 bytes", "unbroken");
        // The expected order goes by character code and not by language: "Zeta" comes before
        // "alpha", and the two spellings of é stay two projects, the one that begins with a plain
        // "e" first. The "bom" notes begin with one and with two byte order marks, which must come
        // out as QString::fromUtf8() leaves them.
        QTest::newRow("names and texts of every kind")
            << Entries{{"say \"hi\"/DECISIONS.md", text},
                       {"back\\slash/ЗНАНИЯ.md", valid},
                       {"tab\tand\x01control\nline/DISCOVERIES.md", text},
                       {"ёж/DECISIONS.md", "ёж\n"},
                       {"e\u0301/DECISIONS.md", "composed later\n"},
                       {"\u00e9/DECISIONS.md", "composed\n"},
                       {"Zeta/DECISIONS.md", "Z\n"},
                       {"alpha/DECISIONS.md", "a\n"},
                       {"𝔸/ЗНАНИЯ.md", text},
                       {"bom/DECISIONS.md",
                        "\xEF\xBB\xBF# после метки\n- «item» \\ \xEF\xBF\xBF\xF4\x8F\xBF\xBF\n"},
                       {"bom/ЗНАНИЯ.md", "\xEF\xBB\xBF\xEF\xBB\xBFtwo marks\n"}}
            << QStringList{"Zeta/DECISIONS.md",
                           "alpha/DECISIONS.md",
                           "back\\slash/ЗНАНИЯ.md",
                           "bom/DECISIONS.md",
                           "bom/ЗНАНИЯ.md",
                           "say \"hi\"/DECISIONS.md",
                           "tab\tand\x01control\nline/DISCOVERIES.md",
                           "e\u0301/DECISIONS.md",
                           "\u00e9/DECISIONS.md",
                           "ёж/DECISIONS.md",
                           "𝔸/ЗНАНИЯ.md"};
        // A linked folder and a linked note are followed, and a link to nothing is not found. The
        // folder named DECISIONS.md is found, but as it is no regular file generic() gives it no
        // source, and the sync must agree.
        QTest::newRow("links") << Entries{{"../elsewhere/DECISIONS.md", "- through a linked folder\n"},
                                          {"../note.md", "# linked\nnote\n"},
                                          {"linked", "->../elsewhere"},
                                          {"real/ЗНАНИЯ.md", "->../../note.md"},
                                          {"real/DISCOVERIES.md", "->missing.md"},
                                          {"real/DECISIONS.md/", {}}}
                               << QStringList{"linked/DECISIONS.md", "real/DECISIONS.md", "real/ЗНАНИЯ.md"};
        // Notes count only directly below a project, and projects beginning with "." or "_" are
        // passed over. An empty note is found all the same, though it yields no records.
        QTest::newRow("empty notes and nested folders")
            << Entries{{"empty/DECISIONS.md", {}},
                       {"empty/ЗНАНИЯ.md", "# only\n## headings\n"},
                       {"nested/deeper/DECISIONS.md", "- too deep\n"},
                       {"nested/DISCOVERIES.md", "found\n"},
                       {".hidden/DECISIONS.md", "- hidden\n"},
                       {"_under/DECISIONS.md", "- under\n"},
                       {"file.md", "a file among the projects\n"}}
            << QStringList{"empty/DECISIONS.md", "empty/ЗНАНИЯ.md", "nested/DISCOVERIES.md"};
    }
    void filesAsTheGenericWriterPutsThem() {
        QFETCH(Entries, entries);
        QFETCH(QStringList, found);
        QVERIFY(make(m_projects, entries));
        QVERIFY(writeFile(QFileInfo(LMHub::root()).path() + "/projects.json", R"({"projects": ["/a\\b"]})"));
        LMHub::save(LMVeltaSettings{});
        QStringList paths;
        for (const LMHub::Found& f : LMHub::discover())
            paths.append(f.path);
        QStringList expected;
        for (const QString& name : found)
            expected.append(m_projects + "/" + name);
        // Discovery lists the registry and the settings after the notes, so only the beginning of
        // its list is compared.
        QCOMPARE(paths.mid(0, expected.size()), expected);

        QVERIFY(LMHub::sync().ok());
        auto [sources, records] = generic();
        QCOMPARE(readFile(LMHub::sourcesFile()), sources);
        QCOMPARE(readFile(LMHub::recordsFile()), records);

        // One note changed, the others kept.
        const QString changed = expected.first();
        QVERIFY(writeFile(changed, readFile(changed) + "\n- one more \"item\"\n"));
        // A source stores a modification time but no size, so the sync knows a changed note by its
        // time. A fixed time makes sure it differs from the one just stored, however quickly the
        // write followed the first run.
        QVERIFY(setModified(changed, 1766150000, 5));
        QVERIFY(LMHub::sync().ok());
        std::tie(sources, records) = generic();
        QCOMPARE(readFile(LMHub::sourcesFile()), sources);
        QCOMPARE(readFile(LMHub::recordsFile()), records);
    }

    // The third item of a decision log holds a token: only that item stays out, and only its path is told.
    void tokenInAListItem() {
        const QString token = "gh" + QString("p_") + run(36, 'Z');
        const QString log = note("alpha", "DECISIONS.md");
        QVERIFY(writeFile(log, ("# Log\n- one\n- two\n- three uses " + token + "\n- four\n").toUtf8()));
        const LMHubReport report = sync();
        QCOMPARE(report.skippedSecrets, QStringList{log});
        // The item after the token keeps its place and its heading; leaving one record out does
        // not end the reading of the note.
        QCOMPARE(recordsOnDisk(), (Records{{"alpha", "decisions", "Log", "- one", log},
                                           {"alpha", "decisions", "Log", "- two", log},
                                           {"alpha", "decisions", "Log", "- four", log}}));
        // The count is of records written, so three and not the four items in the note.
        QCOMPARE(sourcesOnDisk().first().value("records").toInt(), 3);
        for (const QString& file : {LMHub::recordsFile(), LMHub::sourcesFile()})
            QVERIFY(!readFile(file).contains(token.toUtf8()));
    }

    // A CRLF note keeps its carriage returns in the records, inside a paragraph as at a heading; a line
    // that holds only one is no blank line.
    void crlfNote() {
        // With "\r\n" the line after "# Next" holds a carriage return and is not blank, so it
        // opens the last paragraph. The record's text is still "last", because blanks and carriage
        // returns at both ends of a text are cut, while a heading keeps its own "\r".
        const QByteArray lf = "# Plan\nfirst\nsecond\n\n- item\n# Next\n\nlast\n";
        QVERIFY(writeFile(note("a", "DECISIONS.md"), QByteArray(lf).replace("\n", "\r\n")));
        QCOMPARE(sync().records, 3);
        const Records records = recordsOnDisk();
        QCOMPARE(records.size(), 3);
        QCOMPARE(records.at(0).heading, QStringLiteral("Plan\r"));
        QCOMPARE(records.at(0).text, QStringLiteral("first\r\nsecond"));
        QCOMPARE(records.at(1).text, QStringLiteral("- item"));
        QCOMPARE(records.at(2).heading, QStringLiteral("Next\r"));
        QCOMPARE(records.at(2).text, QStringLiteral("last"));
    }

    // A lost records file no longer empties the index: the notes whose lines went missing are read again.
    void deletedRecordsFile() {
        QVERIFY(writeFile(note("a", "DECISIONS.md"), "- one\n- two\n"));
        QVERIFY(writeFile(note("b", "ЗНАНИЯ.md"), "paragraph\n"));
        QVERIFY(writeFile(note("c", "ЗНАНИЯ.md"), "# only a heading\n"));
        const LMHubReport first = sync();
        const QByteArray records = readFile(LMHub::recordsFile());
        // The sources file stays and the notes keep their times, so nothing but the missing
        // records can tell the next run that "a" and "b" must be read again.
        QVERIFY(QFile::remove(LMHub::recordsFile()));
        const LMHubReport second = sync();
        // The note without records had none to lose.
        QCOMPARE(second.changed, 2);
        QCOMPARE(second.sources, 3);
        QCOMPARE(second.records, first.records);
        QCOMPARE(second.digest, first.digest);
        QCOMPARE(readFile(LMHub::recordsFile()), records);

        // A damaged line is dropped: its note is read again, the others are kept.
        QByteArray damaged = records;
        // The line is still valid JSON but no valid record, as its text is a number. That leaves
        // note "b" with no line where its source says one.
        damaged.replace("\"text\":\"paragraph\"", "\"text\":7");
        QVERIFY(writeFile(LMHub::recordsFile(), damaged));
        QCOMPARE(sync().changed, 1);
        QCOMPARE(readFile(LMHub::recordsFile()), records);
    }

    // A damaged sources file has every source read again.
    void damagedSourcesFile() {
        QVERIFY(writeFile(note("a", "DECISIONS.md"), "- one\n"));
        QCOMPARE(sync().changed, 1);
        QCOMPARE(sync().changed, 0);
        QByteArray sources = readFile(LMHub::sourcesFile());
        // The count turns from a number into a string, so the file parses but its source does not
        // hold. The pattern relies on the pretty writer's blanks around the colon; were it not to
        // match, the file would stay whole and the next run would report 0 changed.
        QVERIFY(writeFile(LMHub::sourcesFile(), sources.replace("\"records\" : 1", "\"records\" : \"1\"")));
        QCOMPARE(sync().changed, 1);
        QVERIFY(writeFile(LMHub::sourcesFile(), "not json"));
        QCOMPARE(sync().changed, 1);
    }

    // What a power loss may leave of an index file written without a flush: nothing, its first part, or
    // zeros where its bytes never reached the disk. The next run reads the notes it lost again and
    // writes the very files the last run did.
    void indexFileLeftShort_data() {
        QTest::addColumn<bool>("sourcesFile");
        QTest::addColumn<QString>("left");
        // Two files by three kinds of damage give six rows.
        for (const bool sourcesFile : {false, true})
            for (const QString left : {"empty", "first part", "zeros"})
                QTest::addRow("%s, %s", sourcesFile ? "sources" : "records", qPrintable(left))
                    << sourcesFile << left;
    }
    void indexFileLeftShort() {
        QFETCH(bool, sourcesFile);
        QFETCH(QString, left);
        QVERIFY(writeFile(note("a", "DECISIONS.md"), "# Log\n- one\n- two\n"));
        QVERIFY(writeFile(note("b", "ЗНАНИЯ.md"), "first paragraph\n\nsecond paragraph\n"));
        QVERIFY(writeFile(note("c", "DECISIONS.md"), "- only item\n"));
        const LMHubReport first = sync();
        const QByteArray sources = readFile(LMHub::sourcesFile());
        const QByteArray records = readFile(LMHub::recordsFile());

        const QString file = sourcesFile ? LMHub::sourcesFile() : LMHub::recordsFile();
        const QByteArray whole = sourcesFile ? sources : records;
        // Half of the sources file is no complete JSON array. Half of the records file may still
        // hold whole lines before the one cut through, so there some notes may be kept.
        const QByteArray damaged = left == "empty"        ? QByteArray()
                                   : left == "first part" ? whole.left(whole.size() / 2)
                                                          : QByteArray(whole.size(), '\0');
        QVERIFY(writeFile(file, damaged));
        const LMHubReport second = sync();
        // How many notes are read again depends on the file and on where the cut falls, so the
        // test asks only that it is not none.
        QVERIFY(second.changed > 0);
        QCOMPARE(second.records, first.records);
        QCOMPARE(second.digest, first.digest);
        QCOMPARE(readFile(LMHub::sourcesFile()), sources);
        QCOMPARE(readFile(LMHub::recordsFile()), records);
    }

    // The stored modification time reads back as the very number the file system gives.
    void modificationTimeRoundTrip_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<long>("nanoseconds");
        QTest::newRow("nanoseconds") << qint64(1766150000) << 123456789L;
        QTest::newRow("whole seconds") << qint64(1766150000) << 0L;
        // 1.000000001 needs ten significant digits; a writer that kept six would store 1 and have
        // the note read again on each run.
        QTest::newRow("just after 1970") << qint64(1) << 1L;
        // Doubles of this size lie about two millionths of a second apart, so the sum rounds to
        // 10000000000. The stored number has to match that rounded value and not the exact time.
        QTest::newRow("far ahead") << qint64(9999999999) << 999999999L;
    }
    void modificationTimeRoundTrip() {
        QFETCH(qint64, seconds);
        QFETCH(long, nanoseconds);
        const QString path = note("a", "DECISIONS.md");
        QVERIFY(writeFile(path, "- one\n"));
        QVERIFY(setModified(path, seconds, nanoseconds));
        QCOMPARE(sync().changed, 1);
        // Compared exactly on purpose: a difference in the last bit would make an untouched note
        // look changed, which the next sync checks by expecting 0.
        QCOMPARE(sourcesOnDisk().first().value("modified").toDouble(),
                 double(seconds) + double(nanoseconds) / 1e9);
        QCOMPARE(sync().changed, 0);
        // Touched, same content: read again, same hash and digest.
        const QByteArray sources = readFile(LMHub::sourcesFile());
        const QString digest = sync().digest;
        // A whole second is a step that a double can still tell apart in all four rows; one
        // nanosecond would be lost in the larger ones.
        QVERIFY(setModified(path, seconds + 1, nanoseconds));
        const LMHubReport touched = sync();
        QCOMPARE(touched.changed, 1);
        QCOMPARE(touched.digest, digest);
        QCOMPARE(sourcesOnDisk().first().value("hash"), QJsonDocument::fromJson(sources)[0]["hash"]);
    }

    void noSources() {
        // The projects folder was never made here, and that is no error: the run succeeds, writes
        // both files, and reports nothing but the digest of an empty text.
        const LMHubReport report = sync();
        QCOMPARE(report, (LMHubReport{.digest = LMHub::sha("").left(12)}));
        QCOMPARE(readFile(LMHub::sourcesFile()), QByteArray("[\n\n]"));
        QCOMPARE(readFile(LMHub::recordsFile()), QByteArray("\n"));
    }

    // The registry and the suite's files are tracked, never indexed; an empty note is tracked too.
    void trackedOnly() {
        const QString registry = QFileInfo(LMHub::root()).path() + "/projects.json";
        const QString state = QFileInfo(QFileInfo(LMHub::root()).path()).path() + "/DelmarOS/state.json";
        // The text has the form of a list item, so it would turn up as a record if the registry
        // were parsed like a note.
        QVERIFY(writeFile(registry, "- not a note\n"));
        QVERIFY(writeFile(state, "{}"));
        QVERIFY(writeFile(note("a", "ЗНАНИЯ.md"), ""));
        const LMHubReport report = sync();
        QCOMPARE(report.records, 0);
        QCOMPARE(report.sources, 3);
        // Notes come first, then the registry, then the suite's file; the indexes below rest on
        // that order.
        const QList<QJsonObject> sources = sourcesOnDisk();
        QCOMPARE(sources.at(1).value("kind"), QJsonValue("registry"));
        QCOMPARE(sources.at(1).value("hash"), QJsonValue(LMHub::sha("- not a note\n")));
        QCOMPARE(sources.at(2).value("path"), QJsonValue(state));
        for (const QJsonObject& source : sources)
            QCOMPARE(source.value("records"), QJsonValue(0));
        // Just the note enters the digest, with the hash of its empty content. The time and count
        // given here are 0 because the digest does not use them.
        QCOMPARE(report.digest,
                 LMHub::digest({{"knowledge", "a", note("a", "ЗНАНИЯ.md"), LMHub::sha(""), 0, 0}}));
    }

    // A note that cannot be read leaves the index; nothing is told of it.
    void unreadableNote() {
        // Permission bits do not hold back a process with root's rights, so the body goes on only
        // if runUnprivileged() returns true. The object on the next line has a name so that it
        // lives until the test ends.
        if (!runUnprivileged()) return;
        const WithoutOverride asAnyone;
        const QString path = note("a", "DECISIONS.md");
        QVERIFY(writeFile(path, "- one\n"));
        QVERIFY(writeFile(note("b", "DECISIONS.md"), "- two\n"));
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        const LMHubReport report = sync();
        // The note without permissions is missing from the sources as well, not kept there with a
        // count of 0, and the run does not fail because of it.
        QCOMPARE(report.sources, 1);
        QCOMPARE(report.records, 1);
    }

    void writeFailureEndsTheRun() {
        if (!runUnprivileged()) return;
        QVERIFY(writeFile(note("a", "DECISIONS.md"), "- one\n"));
        // A folder in the place of the sources file makes writing that file fail, whatever the
        // rights on the folders around it.
        QVERIFY(QDir().mkpath(LMHub::sourcesFile()));
        QVERIFY(!LMHub::sync().ok());
        // After the failure there must be no records file either, or the index would hold records
        // without the sources they belong to.
        QVERIFY(!QFileInfo::exists(LMHub::recordsFile()));
    }

    // Each pattern finds its key, and passes over a string one step short of one.
    void secretPatterns_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("secret");
        const QString dash = "-";
        const QString pem = dash.repeated(5) + "BEGIN ";
        QTest::newRow("openai") << "sk" + dash + run(20) << true;
        // One character short of the twenty needed. The other "short" rows likewise stay one below
        // their own limit.
        QTest::newRow("openai, short") << "sk" + dash + run(19) << false;
        QTest::newRow("openai, project key") << "sk" + dash + "proj" + dash + run(20, 'Q') << true;
        QTest::newRow("google") << "AI" + QString("za") + run(30, '_') << true;
        QTest::newRow("google, short") << "AI" + QString("za") + run(29) << false;
        for (const char kind : {'p', 'o', 'u', 's', 'r'})
            QTest::addRow("github %c", kind)
                << "gh" + QString(QLatin1Char(kind)) + "_" + run(30, '7') << true;
        QTest::newRow("github, other kind") << "gh" + QString("x_") + run(40) << false;
        QTest::newRow("github, short") << "gh" + QString("p_") + run(29) << false;
        // An underscore does not count here, so 29 letters and one underscore are too few. In the
        // fine-grained form below it does count, and the same ending makes 30.
        QTest::newRow("github, no underscore in it") << "gh" + QString("p_") + run(29) + "_" << false;
        QTest::newRow("github fine-grained") << "github" + QString("_pat_") + run(29) + "_" << true;
        QTest::newRow("github fine-grained, short") << "github" + QString("_pat_") + run(29) << false;
        QTest::newRow("private key") << pem + "PRIVATE KEY" + dash.repeated(5) << true;
        QTest::newRow("private key of a type") << "x " + pem + "OPENSSH PRIVATE KEY" << true;
        QTest::newRow("encrypted private key") << pem + "ENCRYPTED RSA PRIVATE KEY" << true;
        QTest::newRow("public key") << pem + "PUBLIC KEY" << false;
        // Words between BEGIN and PRIVATE KEY must be in capitals; none, one or two of them are
        // accepted above.
        QTest::newRow("private key, lower-case type") << pem + "rsa PRIVATE KEY" << false;
        QTest::newRow("suite key") << "LUMORA" + dash + "KEY" + dash + "1." + run(20) << true;
        QTest::newRow("suite key, short") << "LUMORA" + dash + "KEY" + dash + "1." + run(19) << false;
        QTest::newRow("suite key, lower-case word")
            << "lumora" + dash + "KEY" + dash + "1." + run(30) << false;
        QTest::newRow("suite key, no digit") << "LUMORA" + dash + "KEY" + dash + "v." + run(30) << false;
        QTest::newRow("slack bot") << "xo" + QString("xb") + dash + run(20, '-') << true;
        QTest::newRow("slack user") << "xo" + QString("xp") + dash + run(20) << true;
        QTest::newRow("slack, other kind") << "xo" + QString("xa") + dash + run(30) << false;
        QTest::newRow("slack, short") << "xo" + QString("xb") + dash + run(19) << false;
        QTest::newRow("telegram") << "bot " + QString("12345678") + ":" + run(35) + " here" << true;
        QTest::newRow("telegram, ten digits") << QString("1234567890") + ":" + run(35) << true;
        QTest::newRow("telegram, seven digits") << QString("1234567") + ":" + run(35) << false;
        // Eight to ten digits are accepted. With eleven, the last ten must not be taken for a
        // match, so the digits need a boundary before them, and the Cyrillic letter in a later row
        // shows that it is a Unicode one.
        QTest::newRow("telegram, eleven digits") << QString("12345678901") + ":" + run(35) << false;
        // Exactly 35 characters: a longer run is no match, not a match on its first part.
        QTest::newRow("telegram, 36 after the colon") << QString("12345678") + ":" + run(36) << false;
        QTest::newRow("telegram, after a letter") << "ж" + QString("12345678") + ":" + run(35) << false;
        QTest::newRow("password") << "pass" + QString("word = ") + run(16) << true;
        QTest::newRow("password, quoted") << "pass" + QString("wd:\"") + run(16, '/') + "\"" << true;
        QTest::newRow("api key in capitals") << "API" + QString("_KEY: '") + run(16, '+') << true;
        QTest::newRow("api-key") << "api" + QString("-key=") + run(16) << true;
        QTest::newRow("apikey") << "Api" + QString("Key=") + run(16) << true;
        QTest::newRow("secret") << "SEC" + QString("RET=") + run(16) << true;
        QTest::newRow("token") << "the tok" + QString("en: ") + run(20) << true;
        QTest::newRow("password, short") << "pass" + QString("word = ") + run(15) << false;
        // The word has to stand directly before the sign, so the plural does not count, and the
        // next row shows that it may not be the end of a longer word either.
        QTest::newRow("passwords") << "pass" + QString("words = ") + run(20) << false;
        QTest::newRow("inside a word") << "mytok" + QString("en=") + run(20) << false;
        QTest::newRow("password, other sign") << "pass" + QString("word -> ") + run(20) << false;
        QTest::newRow("plain prose") << QString("ключ лежит в связке, пароль не пишем") << false;
        // Letters that caseless matching takes for ASCII ones.
        QTest::newRow("long s") << "pa\u017F" + QString("sword=") + run(16) << true;
        QTest::newRow("kelvin sign") << "to\u212A" + QString("en=") + run(16) << true;
        QTest::newRow("api kelvin sign") << "api\u212A" + QString("ey=") + run(16) << true;
        // Together the pieces make the nine digits 123456789 after a Cyrillic word, with a full
        // stop straight after the key.
        QTest::newRow("telegram in text") << "бот 1" + QString("23456789:") + run(35) + "." << true;
        // The cheap test takes a text some characters at a time: a key found at every place among them.
        for (int at = 0; at <= 9; ++at) {
            // The dash is neither ASCII nor a letter, so it moves the key along by one character
            // without taking away the word boundary some patterns need before it.
            const QString before = QString("—").repeated(at);
            QTest::addRow("github after %d", at) << before + "gh" + QString("p_") + run(30, '7') << true;
            QTest::addRow("telegram after %d", at) << before + QString("12345678:") + run(35) << true;
            QTest::addRow("token after %d", at) << before + "Tok" + QString("en=") + run(16) << true;
        }
    }
    void secretPatterns() {
        QFETCH(QString, text);
        QFETCH(bool, secret);
        // The number is fixed so that a new pattern cannot come in unnoticed. secretCandidates()
        // answers with one bit for each pattern, bit i standing for pattern i, and the loop below
        // relies on both having the same order.
        QCOMPARE(LMHub::secretPatterns().size(), 9);
        QCOMPARE(LMHub::looksSecret(text), secret);
        // The cheap test never rules out a pattern that matches.
        for (qsizetype i = 0; i < LMHub::secretPatterns().size(); ++i)
            if (LMHub::secretPatterns()[i].match(text).hasMatch())
                QVERIFY((LMHub::secretCandidates(text) >> i & 1U) != 0);
        // The index leaves a secret out, and tells only the note's path.
        const QString path = note("p", "ЗНАНИЯ.md");
        // The blank line makes the text a record of its own, so a secret takes only itself out and
        // "kept" stays: one record instead of two.
        QVERIFY(writeFile(path, ("kept\n\n" + text + "\n").toUtf8()));
        const LMHubReport report = sync();
        QCOMPARE(report.records, secret ? 1 : 2);
        QCOMPARE(report.skippedSecrets, secret ? QStringList{path} : QStringList{});
        const Records records = recordsOnDisk();
        QCOMPARE(
            std::any_of(records.begin(), records.end(), [&](const LMHubRecord& r) { return r.text == text; }),
            !secret);
    }

    // Every character the caseless pattern takes for a letter of its words is one the cheap test folds.
    void secretWordLetters() {
        // The class holds the letters of the words the caseless pattern looks for; repeated
        // letters do no harm in it. Both options are needed for characters outside ASCII to match
        // by case folding.
        const QRegularExpression letter(QStringLiteral("^[passwordsecretapikeytoken]$"),
                                        QRegularExpression::UseUnicodePropertiesOption |
                                            QRegularExpression::CaseInsensitiveOption);
        // Starts after ASCII, whose letters match as themselves, and goes through the rest of
        // Unicode. Surrogates are skipped because they are no characters on their own.
        for (char32_t c = 0x80; c <= QChar::LastValidCodePoint; ++c) {
            if (QChar::isSurrogate(c)) continue;
            const QString one = QString::fromUcs4(&c, 1);
            if (!letter.match(one).hasMatch()) continue;
            // The long s folds to "s" and the Kelvin sign to "k", the two cases
            // secretPatterns_data() has rows for. Any other match fails and prints its code in
            // hex, which tells what the cheap test would have to fold as well.
            QVERIFY2(c == 0x17F || c == 0x212A, qPrintable(QString::number(c, 16)));
        }
    }
};

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc file has to
// be included after the class, because Q_OBJECT is used in a source file and not in a header.
QTEST_GUILESS_MAIN(TestKnowledgeIndex)
#include "TestKnowledgeIndex.moc"
