/*
 * Checks how the hub searches its records, lists its source files and reports inconsistencies,
 * using real files in a temporary folder. init() runs before each test function and each data row
 * and points the hub at a folder of its own; the test then writes the files its case needs and
 * compares what the hub returns. The search tests write one JSON object a line and expect whole
 * records in rank order. One test sets the byte-wise matcher directly against the decoding one.
 * The remaining tests lay out project folders, a registry and settings.
 */
#include "kit/hub/Velta.h"
#include "kit/hub/VeltaHub.h"
#include "kit/hub/VeltaHub/Lines.h"
#include "platform/Json.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

namespace {

using Records = QList<LMHubRecord>;
using Found = LMHub::Found;

LMHubRecord rec(const QString& heading, const QString& text, const QString& project = "p") {
    return {project, "knowledge", heading, text, "/n/" + project};
}

// One compact JSON object a line, each closed by a line feed, also the last. Tests that need a
// file ending without one drop it with chopped(1).
QByteArray linesOf(const Records& records) {
    QByteArray out;
    for (const LMHubRecord& r : records)
        out += Json::write(r.toJson(), {.pretty = false, .escapeSlashes = false}) + '\n';
    return out;
}

// The rows below name these records by position, and records of equal rank are expected in this
// order, so inserting or moving one changes the expected results.
const Records kIndex{
    rec("Сборка", "Qt и CMake, без лишнего"),
    rec("Планы", "собрать сборку заново"),
    rec("Ideas", "Build the hub first", "hub"),
    rec("Build", "hub app and its strips", "hub"),
    rec("Notes", "the build is green"),
    rec("ЗНАНИЯ", "Ёлка и ёж"),
    rec("Café", "cafe\u0301 au lait"),
    rec("Dotted", "\u0130stanbul"),
    rec("Head", "tail"),
};

} // namespace

Q_DECLARE_METATYPE(LMHubRecord)

class TestKnowledgeSearch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_base;

    QString project(const QString& name) const { return m_base + "/Projects/" + name; }

    // A project folder for every module of the catalogue, so that only the case at hand finds anything.
    void makeCatalogueFolders() {
        for (const LMModule& m : LMModule::all())
            QVERIFY(QDir().mkpath(project(m.project)));
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        // A function without data rows has no tag, which gives a name such as "discover-". A slash
        // in a tag would add a folder level.
        m_base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + "-" +
                                QString::fromUtf8(QTest::currentDataTag()));
        QVERIFY(QDir(m_base).removeRecursively());
        // The depth matters: the suite's files are looked for from the folder two levels above the
        // hub, here Support, as the discover() test shows by moving the root.
        LMHub::setRoot(m_base + "/Support/Lumora/hub");
        LMHub::setProjects(m_base + "/Projects");
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::addColumn<Records>("expected");
        // The ideographic space U+3000 is a blank too, so no word is left, and a query without
        // words finds nothing instead of everything.
        QTest::newRow("blanks only") << " \t\n\u3000" << 10 << Records{};
        QTest::newRow("limit 0") << "build" << 0 << Records{};
        QTest::newRow("two words, heading first") << "BUILD hub" << 10 << Records{kIndex[3], kIndex[2]};
        // Only the first word counts for the heading rank. "hub" is in neither heading, so the
        // heading "Build" gains nothing and file order decides: 2, then 3.
        QTest::newRow("heading holding only the second word")
            << "hub build" << 10 << Records{kIndex[2], kIndex[3]};
        QTest::newRow("one word, heading first, then file order")
            << "build" << 10 << Records{kIndex[3], kIndex[2], kIndex[4]};
        QTest::newRow("the limit keeps the best") << "build" << 2 << Records{kIndex[3], kIndex[2]};
        // Words match as parts of longer ones: "сборк" is found in "Сборка" and in "сборку".
        QTest::newRow("Cyrillic in any case") << "СБОРК" << 10 << Records{kIndex[0], kIndex[1]};
        QTest::newRow("ё") << "ЁЖ" << 10 << Records{kIndex[5]};
        QTest::newRow("composed query, decomposed note") << "caf\u00e9" << 10 << Records{kIndex[6]};
        QTest::newRow("decomposed query, composed heading") << "cafe\u0301 lait" << 10 << Records{kIndex[6]};
        // In the full mapping U+0130 becomes two characters, i and U+0307, so folding can lengthen
        // a text.
        QTest::newRow("full lower-case mapping") << "i\u0307stanbul" << 10 << Records{kIndex[7]};
        QTest::newRow("project words count") << "hub strips" << 10 << Records{kIndex[3]};
        QTest::newRow("no match across heading and text") << "headtail" << 10 << Records{};
        // Split at the blank, this is two words, one found in the heading and the other in the
        // text. The joined "headtail" above fits neither field.
        QTest::newRow("nor across the blank") << "head tail" << 10 << Records{kIndex[8]};
        QTest::newRow("every word must be there") << "build missing" << 10 << Records{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(int, limit);
        QFETCH(Records, expected);
        QCOMPARE(LMHub::search(query, limit), Records{});
        QVERIFY(writeFile(LMHub::recordsFile(), linesOf(kIndex)));
        QCOMPARE(LMHub::search(query, limit), expected);
    }

    // A records file far larger than what a search holds at once: matches before, between and after the
    // stretches it is read in are all found, in the same order, the last line without its line feed.
    void largeRecordsFile_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<Records>("expected");
        QTest::newRow("all") << 10 << Records{kIndex[3], kIndex[2], kIndex[4]};
        // With room for one record the search still has to read to the end, since the heading
        // match is the last line; stopping at the first hit would return the "Ideas" record.
        QTest::newRow("the limit") << 1 << Records{kIndex[3]};
    }
    void largeRecordsFile() {
        QFETCH(int, limit);
        QFETCH(Records, expected);
        // The filler holds no "build", so only the three placed records can match. At 168 bytes a
        // line, for example, count is 5242880 / 168 = 31207 lines on each side.
        const QByteArray filler = linesOf({rec("Filler", QString(90, QLatin1Char('x')))});
        // Over 4 MiB at each side of the middle match.
        const qsizetype count = (qsizetype(5) << 20) / filler.size();
        QByteArray lines = linesOf({kIndex[2]});
        lines.reserve(2 * count * filler.size() + 1024);
        for (qsizetype i = 0; i < count; ++i)
            lines += filler;
        lines += linesOf({kIndex[4]});
        for (qsizetype i = 0; i < count; ++i)
            lines += filler;
        // Without its line feed the last record ends with the file, so a reader that hands over
        // only closed lines would lose it.
        lines += linesOf({kIndex[3]}).chopped(1);
        QVERIFY(writeFile(LMHub::recordsFile(), lines));
        QCOMPARE(LMHub::search("build", limit), expected);
    }

    // Lines that do not decode as records, a line without a path among them, are passed over.
    void brokenLines() {
        QByteArray lines = linesOf({kIndex[2]});
        // This object lacks the path, yet its heading would rank it among the first if it were
        // taken. The line feeds stand in an ordinary literal because a raw one keeps \n as two
        // characters.
        lines += R"({"heading":"Build","kind":"knowledge","project":"p","text":"build"})"
                 "\n\n{not json}\n[1]\n";
        lines += R"({"heading":"Build","kind":"knowledge","path":7,"project":"p","text":"build"})"
                 "\n";
        lines += linesOf({kIndex[3]}).chopped(1);
        QVERIFY(writeFile(LMHub::recordsFile(), lines));
        QCOMPARE(LMHub::search("build", 10), (Records{kIndex[3], kIndex[2]}));
    }

    // Another writer may spell any character as an escape, or use a sign whose lower case is a letter.
    void spellings_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("query");
        QTest::newRow("escaped Cyrillic")
            << QByteArray("\\u0421\\u0431\\u043e\\u0440\\u043a\\u0430 идёт") << "сборка";
        QTest::newRow("escaped slash and quote") << QByteArray("a\\/b \\\"q\\\"") << "a/b \"q\"";
        // The sign takes three bytes in UTF-8 and its lower case is the one-byte ASCII k, so
        // comparing bytes after folding only ASCII letters would miss it.
        QTest::newRow("Kelvin sign") << QByteArray("\u212Aelvin") << "kelvin";
        QTest::newRow("Ohm sign") << QByteArray("\u2126mega") << "\u03c9mega";
        QTest::newRow("only capitals") << QByteArray("ПЛАН СБОРКИ") << "сборки";
        QTest::newRow("ß for the upper one") << QByteArray("GROẞ") << "groß";
    }
    void spellings() {
        QFETCH(QByteArray, text);
        QFETCH(QString, query);
        const QByteArray line =
            QByteArray(
                "{\"heading\":\"h\",\"kind\":\"knowledge\",\"path\":\"/n/p\",\"project\":\"p\",\"text\":\"") +
            text + "\"}";
        QVERIFY(writeFile(LMHub::recordsFile(), linesOf({kIndex[2]}) + line + "\n" + linesOf({kIndex[8]})));
        const Records found = LMHub::search(query, 10);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.first().path, QStringLiteral("/n/p"));
    }

    // Where the byte-wise verdict decides a line, it is the one decoding and folding give.
    void quickMatchAgreesWithExact() {
        // These texts hold letters that composing changes. и with U+0306 becomes й, which no
        // longer contains и, and e with U+0301 becomes é, so "cafe" is gone; x with U+0300 has no
        // composed form and still contains x.
        const QStringList texts{"Сборка идёт",  "СБОРКА ИДЁТ",   "ЁЖ и ёж",
                                "Ѐ Ѝ Ї Ў Џ",    "Qt and CMake",  "straße STRASSE",
                                "GROẞ",         "\u0130stanbul", "istanbul",
                                "cafe\u0301",   "café",          "\u212Aelvin",
                                "Kelvin",       "tab\tin",       "quote \"q\" and \\ back",
                                "a/b",          "ѐ ѝ ї ў џ й Й", "\u0418\u0306 split й",
                                "Ωmega \u2126", "ѠѡѢ old",       "",
                                "x\u0300y"};
        const QStringList queries{
            "сборка",         "ёж",   "ѐ",    "ї",      "qt cmake", "straße", "strasse", "groß", "istanbul",
            "i\u0307stanbul", "café", "cafe", "kelvin", "tab",      "\"q\"",  "a/b",     "й",    "ѡ",
            "ωmega",          "x",    "y",    "and",    "и"};
        for (const QString& heading : texts)
            for (const QString& text : texts) {
                // Project and path hold Cyrillic letters as well, so both matchers also have to
                // agree on which fields count: "и" occurs in the path.
                const LMHubRecord record{"Проект", "knowledge", heading, text, "/n/ЗНАНИЯ.md"};
                for (const QByteArray& line :
                     {LMHubLines::encode(record),
                      Json::write(record.toJson(), {.pretty = false, .escapeSlashes = true})}) {
                    for (const QString& query : queries) {
                        QStringList words;
                        for (const QString& word : query.toLower().split(' ', Qt::SkipEmptyParts))
                            words.append(word.normalized(QString::NormalizationForm_C));
                        // quickWords() turns the words into the form the byte-wise matcher takes;
                        // a query it cannot express gives an empty list, as for "straße" below.
                        const std::optional<LMHubLines::Match> quick =
                            LMHubLines::quickMatch(line, LMHubLines::quickWords(words));
                        // No verdict is a permitted answer, which leaves the line to exactMatch().
                        // Only a verdict that is given has to be right.
                        if (!quick) continue;
                        const std::optional<LMHubLines::Match> exact = LMHubLines::exactMatch(line, words);
                        QVERIFY(exact);
                        const QString what = QString::fromUtf8(line) + " / " + query;
                        QVERIFY2(quick->all == exact->all, qPrintable(what));
                        QVERIFY2(quick->heading == exact->heading, qPrintable(what));
                        QVERIFY2(quick->record == exact->record, qPrintable(what));
                    }
                }
            }
        // The fast form is taken for plain lines, so the comparison above is not empty.
        QVERIFY(LMHubLines::quickMatch(LMHubLines::encode(rec("Сборка", "Ёж")), {"ёж"}));
        QVERIFY(!LMHubLines::quickMatch(LMHubLines::encode(rec("Сборка", "caf\u00e9")), {"ёж"}));
        QVERIFY(LMHubLines::quickWords({"straße"}).isEmpty());
    }

    void discover() {
        const QString hub = LMHub::root();
        for (const QString& path :
             {project("beta/DECISIONS.md"), project("Alpha/DISCOVERIES.md"), project("Alpha/ЗНАНИЯ.md"),
              project("alpha/DECISIONS.md"), project(".hidden/DECISIONS.md"), project("_old/DECISIONS.md"),
              project("gamma/sub/DECISIONS.md"), project("e\u0301te/DECISIONS.md"),
              project("zeta/DECISIONS.md"), m_base + "/Support/DelmarOS/links.json",
              m_base + "/Support/Lumora/projects.json"})
            QVERIFY(writeFile(path, "x"));
        QVERIFY(writeFile(project("a-file"), "not a folder"));
        QVERIFY(QDir().mkpath(project("folder-as-note/DECISIONS.md")));
        // Project rows come first, sorted by folder name whatever the writing order, and in one
        // folder ЗНАНИЯ.md precedes DISCOVERIES.md. The last project keeps its decomposed spelling
        // in the result; sorted by that spelling, it would begin with a plain e and fall between
        // beta and folder-as-note.
        const QList<Found> expected{
            {"knowledge", "Alpha", project("Alpha/ЗНАНИЯ.md")},
            {"knowledge", "Alpha", project("Alpha/DISCOVERIES.md")},
            {"decisions", "alpha", project("alpha/DECISIONS.md")},
            {"decisions", "beta", project("beta/DECISIONS.md")},
            {"decisions", "folder-as-note", project("folder-as-note/DECISIONS.md")},
            {"decisions", "zeta", project("zeta/DECISIONS.md")},
            // "é" composed sorts after every ASCII letter.
            {"decisions", "e\u0301te", project("e\u0301te/DECISIONS.md")},
            {"registry", "lumora", m_base + "/Support/Lumora/projects.json"},
            {"settings", "delmar-os", m_base + "/Support/DelmarOS/links.json"},
        };
        QCOMPARE(LMHub::discover(), expected);
        LMHub::save(LMVeltaSettings{});
        QCOMPARE(LMHub::discover().last(), (Found{"settings", "lumora", hub + "/settings.json"}));

        // Another hub folder moves the suite's rows with it; the projects stay.
        LMHub::setRoot(m_base + "/Other/hub");
        QVERIFY(writeFile(m_base + "/DelmarOS/state.json", "{}"));
        const QList<Found> moved = LMHub::discover();
        // The first seven rows are those of the projects. After them only the new state.json is
        // left: the files under Support and the settings saved in the old hub are no longer seen.
        QCOMPARE(moved.mid(0, 7), expected.mid(0, 7));
        QCOMPARE(moved.mid(7), (QList<Found>{{"settings", "delmar-os", m_base + "/DelmarOS/state.json"}}));
    }

    void discoverWithoutProjects() {
        QVERIFY(writeFile(m_base + "/Support/Lumora/projects.json", "{}"));
        QCOMPARE(LMHub::discover(),
                 (QList<Found>{{"registry", "lumora", m_base + "/Support/Lumora/projects.json"}}));
    }

    // Each knowledge entry is "path=content". A null registry means that no registry file is
    // written.
    void check_data() {
        QTest::addColumn<QStringList>("knowledge");
        QTest::addColumn<QByteArray>("registry");
        QTest::addColumn<QStringList>("findings");
        const QString differ = "ЗНАНИЯ.md лежит в нескольких местах и различается";
        QTest::newRow("consistent") << QStringList{} << QByteArray() << QStringList{};
        QTest::newRow("two same knowledge files")
            << QStringList{"a/ЗНАНИЯ.md=same", "b/ЗНАНИЯ.md=same"} << QByteArray() << QStringList{};
        // The discoveries file is drawn in only once there are two knowledge files: here it causes
        // the finding, while in the next row, beside a single knowledge file, it does not.
        QTest::newRow("two same, and a different discoveries file")
            << QStringList{"a/ЗНАНИЯ.md=same", "b/ЗНАНИЯ.md=same", "c/DISCOVERIES.md=other"} << QByteArray()
            << QStringList{differ};
        QTest::newRow("one knowledge file, one different discoveries file")
            << QStringList{"a/ЗНАНИЯ.md=same", "b/DISCOVERIES.md=other"} << QByteArray() << QStringList{};
        QTest::newRow("two different knowledge files")
            << QStringList{"a/ЗНАНИЯ.md=one", "b/ЗНАНИЯ.md=two"} << QByteArray() << QStringList{differ};
        // Of seven entries, three name a folder that does not exist. The empty dir, the number,
        // the missing key and the existing "/" are not counted, and the first missing folder
        // serves as the example.
        QTest::newRow("registry: three missing, empty and odd dirs ignored")
            << QStringList{}
            << QByteArray(R"({"projects": [{"dir": "/gone/one"}, {"dir": ""}, {"dir": 5}, {"name": "x"},)"
                          R"( {"dir": "/gone/two"}, {"dir": "/"}, {"dir": "/gone/three"}]})")
            << QStringList{"В реестре папок, которых нет: 3 (например, /gone/one)"};
        // One entry that is no object voids the whole registry, so even /gone goes unreported. A
        // dir of the wrong type, as above, drops only its own entry.
        QTest::newRow("registry: an entry not an object")
            << QStringList{} << QByteArray(R"({"projects": [{"dir": "/gone"}, 1]})") << QStringList{};
        QTest::newRow("registry: projects not a list")
            << QStringList{} << QByteArray(R"({"projects": {"dir": "/gone"}})") << QStringList{};
        QTest::newRow("registry: an array")
            << QStringList{} << QByteArray(R"([{"dir": "/gone"}])") << QStringList{};
        QTest::newRow("registry: not JSON") << QStringList{} << QByteArray("{") << QStringList{};
        QTest::newRow("registry: all there")
            << QStringList{} << QByteArray(R"({"projects": [{"dir": "/"}], "version": 2})") << QStringList{};
    }
    void check() {
        QFETCH(QStringList, knowledge);
        QFETCH(QByteArray, registry);
        QFETCH(QStringList, findings);
        makeCatalogueFolders();
        for (const QString& file : knowledge)
            QVERIFY(writeFile(project(file.section('=', 0, 0)), file.section('=', 1).toUtf8()));
        if (!registry.isNull()) QVERIFY(writeFile(m_base + "/Support/Lumora/projects.json", registry));
        QCOMPARE(LMHub::check(), findings);
    }

    // Every module but the parts has its project folder; the findings keep the catalogue's order.
    void missingProjectFolders() {
        QStringList expected;
        for (const LMModule& m : LMModule::all())
            if (m.start != LMModule::Start::part) expected.append(m.ru + ": нет папки проекта " + m.project);
        QVERIFY(!expected.isEmpty());
        QCOMPARE(LMHub::check(), expected);

        makeCatalogueFolders();
        const LMModule first = LMModule::all().first();
        QVERIFY(QDir(project(first.project)).removeRecursively());
        // Modules can share a project folder, so removing one folder may bring several findings; a
        // part adds none even when its folder is gone.
        QStringList one;
        for (const LMModule& m : LMModule::all())
            if (m.start != LMModule::Start::part && m.project == first.project)
                one.append(m.ru + ": нет папки проекта " + m.project);
        QCOMPARE(LMHub::check(), one);
    }

    // The check reads through the file manager it is given.
    void fileManager() {
        // Its answers contradict the disk: every path exists, and each file's content is its own
        // path. The missing project folders thus go unreported, and two notes with equal bytes on
        // disk look different, which only happens if the check asks this object.
        struct Everything final : LMHubFileManager {
            bool exists(const QString&) const override { return true; }
            std::optional<QByteArray> contents(const QString& path, qint64) const override {
                return path.toUtf8();
            }
        };
        QVERIFY(writeFile(project("a/ЗНАНИЯ.md"), "same"));
        QVERIFY(writeFile(project("b/ЗНАНИЯ.md"), "same"));
        QCOMPARE(LMHub::check(Everything()),
                 QStringList{"ЗНАНИЯ.md лежит в нескольких местах и различается"});
    }
};

QTEST_GUILESS_MAIN(TestKnowledgeSearch)
#include "TestKnowledgeSearch.moc"
