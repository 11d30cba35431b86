/*
 * Checks how project folders are found below a home folder and described from what lies in them.
 * The tests follow the path of a scan: reading limited text, collecting candidates, finding the
 * Flutter app, deriving names, kind, platforms and ids, then setting light, state, percent and
 * order from queue tasks and spec cards. Most build a small tree in a ProjectsHome and call one
 * step; some run a whole scan, and two of these compare it with the separate steps. Game folders
 * and not-game names are settings that outlast a call, so a test that sets them clears them before
 * its checks.
 */
#include "kit/projects/Projects.h"
#include "tests/Restrictions.h"
#include "tests/SelfRun.h"
#include "tests/kit/projects/ProjectsFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringEncoder>
#include <QTest>

#include <sys/stat.h>

namespace {

// The empty defaults let a test tie a task to a folder through `dir`, or leave `dir` empty and
// give just the gateway's project name.
LMQueueItem task(const QString& status, const QString& title = {}, const QString& dir = {},
                 const QString& project = {}) {
    LMQueueItem item;
    item.status = status;
    item.title = title;
    item.dir = dir;
    item.project = project;
    return item;
}

// A Flutter app at `relative` below the home folder, with a pubspec of `name` and an Android folder.
void flutterApp(const ProjectsHome& home, const QString& relative, const QString& name,
                const QByteArray& more = {}) {
    // The word "flutter" in the pubspec and a platform folder are both needed for the app to be
    // recognised. `more` lands right after the dependencies, so it must bring its own two-space
    // indent and final newline, as "  flame: 1\n" does.
    home.write(relative + QStringLiteral("/pubspec.yaml"),
               "name: " + name.toUtf8() +
                   "\nversion: 1.2.0+7\ndependencies:\n  flutter:\n    sdk: flutter\n" + more);
    home.mkdir(relative + QStringLiteral("/android"));
}

// Splits letters such as "Й" into a base letter and a mark. Text without such letters comes back
// unchanged and would not exercise anything.
QString nfd(const QString& text) {
    return text.normalized(QString::NormalizationForm_D);
}

} // namespace

class TestProjectsScan : public QObject {
    Q_OBJECT

private slots:
    void readLimits() {
        ProjectsHome home;
        const QString small = home.write(QStringLiteral("small.txt"), "short");
        QCOMPARE(LMProjectsScan::read(small, 200000), QStringLiteral("short"));
        const QString large = home.write(QStringLiteral("large.txt"), QByteArray(300000, 'a'));
        // The limit counts bytes; with one byte per letter, 300000 are cut to exactly 200000.
        QCOMPARE(LMProjectsScan::read(large, 200000).size(), 200000);
        // An empty path, a missing file and a folder all read as empty text, so callers need no
        // separate error path.
        QCOMPARE(LMProjectsScan::read(QString(), 10), QString());
        QCOMPARE(LMProjectsScan::read(home.path(QStringLiteral("missing")), 10), QString());
        QCOMPARE(LMProjectsScan::read(home.root(), 10), QString());
    }

    // Cut inside a two-byte letter, the text stays UTF-8 rather than turning into UTF-16 noise.
    void readCutCyrillic() {
        ProjectsHome home;
        const QString path = home.write(QStringLiteral("ru.txt"), QStringLiteral("Пасьянс").toUtf8());
        // Each of these letters takes two bytes. Five bytes hold "Па" and half of "с", and the
        // half is dropped; four end exactly between letters and give the same text.
        QCOMPARE(LMProjectsScan::read(path, 5), QStringLiteral("Па"));
        QCOMPARE(LMProjectsScan::read(path, 4), QStringLiteral("Па"));
        const QString emoji = home.write(QStringLiteral("e.txt"), QStringLiteral("a😀").toUtf8());
        // One byte for "a" and four for the emoji: the limit leaves three of those four, and the
        // whole unfinished tail has to go.
        QCOMPARE(LMProjectsScan::read(emoji, 4), QStringLiteral("a"));
        // A broken sequence inside the text is no UTF-8, whatever the limit.
        const QString broken = home.write(QStringLiteral("b.txt"), "a\xD0z");
        // 0xD0 opens a two-byte letter but "z" cannot continue it. The limit did not cause this,
        // so nothing is trimmed and the text is refused as a whole.
        QCOMPARE(LMProjectsScan::read(broken, 100), QString());
    }

    void readUtf16() {
        ProjectsHome home;
        // The byte order mark at the front is what tells this text from UTF-8.
        QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        const QByteArray bytes = encoder.encode(QStringLiteral("\"CFBundleDisplayName\" = \"Пасьянс\";"));
        const QString path = home.write(QStringLiteral("InfoPlist.strings"), bytes);
        QCOMPARE(LMProjectsScan::read(path, 20000), QStringLiteral("\"CFBundleDisplayName\" = \"Пасьянс\";"));
    }

    // A limit inside a code unit or between the halves of a surrogate pair keeps the text before it.
    void readUtf16Cut_data() {
        QTest::addColumn<bool>("little");
        QTest::addColumn<QString>("text");
        // Qt Test wants the type in a row to be exactly that of its column, hence the explicit
        // qint64 in the rows.
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("expected");
        // Two bytes of mark, then two per letter.
        QTest::newRow("inside a letter")
            << true << QStringLiteral("Пасьянс") << qint64(7) << QStringLiteral("Па");
        // Nine bytes are two of mark, six for "Пас" and half of the next letter, which is dropped.
        QTest::newRow("big-endian, inside a letter")
            << false << QStringLiteral("Пасьянс") << qint64(9) << QStringLiteral("Пас");
        // Eight bytes end exactly after the third letter, so nothing is lost.
        QTest::newRow("between letters")
            << true << QStringLiteral("Пасьянс") << qint64(8) << QStringLiteral("Пас");
        // The bytes of "a😀b" run: mark 0-1, "a" 2-3, high surrogate 4-5, low surrogate 6-7, "b"
        // 8-9. Six bytes end with a lone high surrogate, which must not stay in the text.
        QTest::newRow("after a high surrogate")
            << true << QStringLiteral("a😀b") << qint64(6) << QStringLiteral("a");
        // Here both an odd byte and the high surrogate before it have to be dropped.
        QTest::newRow("inside a low surrogate")
            << false << QStringLiteral("a😀b") << qint64(7) << QStringLiteral("a");
        // Eight bytes include both halves, so the emoji is kept.
        QTest::newRow("after the pair") << true << QStringLiteral("a😀b") << qint64(8) << QStringLiteral("a😀");
    }

    void readUtf16Cut() {
        QFETCH(bool, little);
        QFETCH(QString, text);
        QFETCH(qint64, limit);
        QFETCH(QString, expected);
        ProjectsHome home;
        QStringEncoder encoder(little ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
                               QStringEncoder::Flag::WriteBom);
        const QString path = home.write(QStringLiteral("InfoPlist.strings"), encoder.encode(text));
        QCOMPARE(LMProjectsScan::read(path, limit), expected);
    }

    // An open-me file whose name is stored decomposed ("Й" as "И" and a breve) is found, under the
    // name it has on disk, and makes its folder a project.
    void readmeDecomposed_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("joined") << QStringLiteral("ОТКРОЙМЕНЯ.md");
        QTest::newRow("spaced") << QStringLiteral("ОТКРОЙ МЕНЯ.md");
        QTest::newRow("hyphenated") << QStringLiteral("ОТКРОЙ-МЕНЯ.md");
    }

    void readmeDecomposed() {
        QFETCH(QString, name);
        ProjectsHome home;
        // Confirms that the two spellings really differ; otherwise the test would pass without
        // testing decomposed names.
        QVERIFY(nfd(name) != name);
        const QString file = home.write(QStringLiteral("Projects/app/") + nfd(name), "# Пасьянс\n");
        const QString folder = home.project(QStringLiteral("app"));
        // QString compares code units, so a path put together from the composed spelling would
        // fail here even though it looks the same.
        QCOMPARE(LMProjectsScan::readme(folder), file);
        QVERIFY(LMProjectsScan::isProject(folder));
        const QList<LMProject> found = LMProjectsScan::scan(home.root(), QList<LMQueueItem>());
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.front().readme, file);
    }

    // Of a composed and a decomposed spelling of the names, the first name in order wins.
    void readmeOrder() {
        ProjectsHome home;
        home.write(QStringLiteral("Projects/app/ОТКРОЙ-МЕНЯ.md"), "# B\n");
        const QString first =
            home.write(QStringLiteral("Projects/app/") + nfd(QStringLiteral("ОТКРОЙ МЕНЯ.md")), "# A\n");
        // The spaced name wins although it was written second and is stored decomposed, so neither
        // the age of a file nor its form on disk decides.
        QCOMPARE(LMProjectsScan::readme(home.project(QStringLiteral("app"))), first);
    }

    // A FIFO at a marker's name is never opened for a writer that does not come.
    void readFifo() {
        ProjectsHome home;
        const QString fifo = home.path(QStringLiteral("Projects/app/ОТКРОЙМЕНЯ.md"));
        home.mkdir(QStringLiteral("Projects/app"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opening a FIFO for reading normally blocks until a writer appears, so a reader that does
        // not check the file type would hang on this line.
        QCOMPARE(LMProjectsScan::read(fifo, 4000), QString());
        const LMProject p =
            LMProjectsScan::inspect(home.project(QStringLiteral("app")), {QStringLiteral("scan")});
        // The name alone makes it the open-me file; that its text reads as empty does not matter.
        QCOMPARE(p.readme, fifo);
    }

    // What cannot be read counts as absent: an unreadable names file, an unlistable project folder.
    void unreadable() {
        // Mode 0 does not stop a process that may override permissions, and the checks below would
        // then fail for the wrong reason.
        if (!runUnprivileged()) return;
        const WithoutOverride noOverride;
        ProjectsHome home;
        const QString names = home.write(QStringLiteral("Projects/a/names.json"), R"({"en": "Secret"})");
        home.write(QStringLiteral("Projects/a/index.html"), "<html>");
        QVERIFY(::chmod(QFile::encodeName(names).constData(), 0) == 0);
        QCOMPARE(LMProjectsScan::read(names, 100), QString());
        const LMProject a =
            LMProjectsScan::inspect(home.project(QStringLiteral("a")), {QStringLiteral("scan")});
        // The names file is skipped, so the English name is made from the folder: "a" becomes "A".
        QCOMPARE(a.nameEn, QStringLiteral("A"));
        QCOMPARE(a.kind, QStringLiteral("site"));
        const QString closed = home.mkdir(QStringLiteral("Projects/closed"));
        // Written before the folder is closed. With this task file the folder would count as a
        // project if it could be listed.
        home.write(QStringLiteral("Projects/closed/ТЗ.md"), "# Закрыто");
        QVERIFY(::chmod(QFile::encodeName(closed).constData(), 0) == 0);
        QVERIFY(LMProjectsScan::entries(closed).isEmpty());
        QVERIFY(LMProjectsScan::tzFiles(closed).isEmpty());
        const QList<LMProject> found = LMProjectsScan::scan(home.root(), QList<LMQueueItem>());
        // The closed folder is left out without failing the scan of its neighbour.
        QCOMPARE(found.size(), 1);
        // The rights are given back so that the tree can be listed and deleted again.
        QVERIFY(::chmod(QFile::encodeName(closed).constData(), 0700) == 0);
    }

    // A scan answers what it can from the folders it has listed and opens the rest by their names in
    // open folders: over links, a FIFO, a file where a folder is looked for, a name stored decomposed
    // and a folder listed before the one above it, it describes each project as inspection on its own
    // (which asks the file system every time) does.
    void scanAsInspection() {
        ProjectsHome home;
        // The first project has its app one level down and a name, an id or an icon in many
        // places, so that a wrong answer from a cached listing shows up in some field.
        home.write(QStringLiteral("Projects/fl/ТЗ.md"), "# ТЗ: «Мой Проект»\n");
        home.write(QStringLiteral("Projects/fl/app/pubspec.yaml"),
                   "name: fl_app\nversion: 2.3.4+5\nflutter:\n");
        home.write(QStringLiteral("Projects/fl/app/ios/Runner/ru.lproj/InfoPlist.strings"),
                   "CFBundleDisplayName = \"Пример P2 Phone\";\n");
        home.write(
            QStringLiteral("Projects/fl/app/ios/Runner.xcodeproj/project.pbxproj"),
            "PRODUCT_BUNDLE_IDENTIFIER = com.a.RunnerTests;\nPRODUCT_BUNDLE_IDENTIFIER = com.a.app;\n");
        home.write(QStringLiteral("Projects/fl/app/android/app/build.gradle"), "applicationId \"com.a.g\"\n");
        home.write(QStringLiteral("Projects/fl/app/store/play/icon_512.png"), "x");
        // The app lies two levels down while the project folder has a page of its own.
        home.write(QStringLiteral("Projects/deep/code/mobile/pubspec.yaml"), "name: deep\nflutter: x\n");
        home.mkdir(QStringLiteral("Projects/deep/code/mobile/android/app"));
        home.write(QStringLiteral("Projects/deep/index.html"), "<html>");
        // A native project: its platforms have to be read from the text of these files, and its
        // build script offers two app names.
        home.write(QStringLiteral("Projects/mac/Package.swift"), "executableTarget .macOS");
        home.write(QStringLiteral("Projects/mac/Thing.xcodeproj/project.pbxproj"), "SDKROOT = iphoneos;");
        home.write(QStringLiteral("Projects/mac/build.sh"), "cp build/Пример-2.app x; cp build/Пример.app y");
        home.write(QStringLiteral("Projects/outside/app/pubspec.yaml"), "name: linked\nflutter");
        home.mkdir(QStringLiteral("Projects/outside/app/ios"));
        // The first argument is the target and the second the new link. A link to a project folder
        // is a project of its own, with the path of the link.
        QCOMPARE(::symlink(QFile::encodeName(home.project(QStringLiteral("outside"))).constData(),
                           QFile::encodeName(home.project(QStringLiteral("linked"))).constData()),
                 0);
        home.write(QStringLiteral("Projects/half/ТЗ-v2.md"), "# Линк");
        QCOMPARE(::symlink(QFile::encodeName(home.project(QStringLiteral("outside/app"))).constData(),
                           QFile::encodeName(home.project(QStringLiteral("half/app"))).constData()),
                 0);
        // A dangling link: its name is in the folder's listing although no file can be reached
        // through it. A scan that trusted the listing alone would differ from inspection.
        QCOMPARE(
            ::symlink("/nonexistent", QFile::encodeName(home.project(QStringLiteral("half/index.html")))), 0);
        home.write(QStringLiteral("Projects/fifo/ТЗ.md"), "# x");
        QCOMPARE(
            ::mkfifo(QFile::encodeName(home.project(QStringLiteral("fifo/ОТКРОЙМЕНЯ.md"))).constData(), 0600),
            0);
        // Files stand where folders are expected, so a name in a listing must not be taken for a
        // folder.
        home.write(QStringLiteral("Projects/file/ios"), "x");
        home.write(QStringLiteral("Projects/file/pubspec.yaml"), "flutter");
        home.write(QStringLiteral("Projects/file/ProjectSettings"), "x");
        home.mkdir(QStringLiteral("Projects/file/Assets"));
        // "И" with U+0306 is the decomposed "Й", so the marker can be found only by comparing
        // normalized names.
        home.write(QStringLiteral("Projects/dec/ОТКРОИ\u0306МЕНЯ.md"), "# «Разложено»\n");
        home.mkdir(QStringLiteral("Projects/unity/ProjectSettings"));
        home.mkdir(QStringLiteral("Projects/unity/Assets"));
        const QList<LMProject> scanned = LMProjectsScan::scan(home.root(), QList<LMQueueItem>());
        // These are fl, deep, mac, outside, linked, half, fifo, file, dec and unity.
        QCOMPARE(scanned.size(), 10);
        QList<LMProject> inspected;
        for (const LMProject& p : scanned)
            inspected.append(LMProjectsScan::inspect(p.dir, p.sources));
        // A scan finishes with the status step, which sets the light and sorts; inspection alone
        // does not, and the lists could not be compared without this. The queue and the cards are
        // empty, as they are for the scan.
        LMProjectsScan::applyStatus(inspected, {}, {});
        LMProjectsExport a, b;
        a.projects = scanned;
        b.projects = inspected;
        // Encoding both covers the stored fields and the order of the projects in a single
        // comparison, and leaves both build times at their default.
        QCOMPARE(LMProjectsFile::encode(a), LMProjectsFile::encode(b));
    }

    void all() {
        // The result holds the first group of each match, so "b3" gives nothing.
        QCOMPARE(LMProjectsScan::all(QStringLiteral("a(\\d)"), QStringLiteral("a1 a2 b3")),
                 (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
        // A pattern that does not compile gives an empty list instead of an error.
        QCOMPARE(LMProjectsScan::all(QStringLiteral("(unclosed"), QStringLiteral("unclosed")), QStringList());
        // The match on "a" leaves the group unset and is skipped; the match on "b" fills it.
        QCOMPARE(LMProjectsScan::all(QStringLiteral("a|(b)"), QStringLiteral("ab")),
                 QStringList{QStringLiteral("b")});
        // The pattern matches but has no group to return.
        QCOMPARE(LMProjectsScan::all(QStringLiteral("plain"), QStringLiteral("plain")), QStringList());
        // Unicode word letters, as in ICU.
        QCOMPARE(LMProjectsScan::all(QStringLiteral("id=(\\w+)"), QStringLiteral("id=ёлка")),
                 QStringList{QStringLiteral("ёлка")});
    }

    void projectDir_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("folder");
        QTest::newRow("below, in a subfolder") << "/h/Projects/app/lib/src"
                                               << "/h/Projects"
                                               << "/h/Projects/app";
        // The slash at the end of the root must not count as part of a folder name.
        QTest::newRow("the folder itself") << "/h/Projects/app"
                                           << "/h/Projects/"
                                           << "/h/Projects/app";
        // The comparison ignores case. The result takes the root in the root's own spelling and
        // the project's folder name as the path spells it.
        QTest::newRow("other case") << "/H/projects/App/x"
                                    << "/h/Projects"
                                    << "/h/Projects/App";
        // The root has no project folder in the path, so the answer is none.
        QTest::newRow("the root itself") << "/h/Projects"
                                         << "/h/Projects"
                                         << "";
        QTest::newRow("outside") << "/h/Other/app"
                                 << "/h/Projects"
                                 << "";
        // "/h/Projects2" begins with the text of the root but is not below it: the match must end
        // at a folder boundary.
        QTest::newRow("a longer sibling") << "/h/Projects2/app"
                                          << "/h/Projects"
                                          << "";
        // A first folder that begins with a dot is no project, whatever lies below it.
        QTest::newRow("hidden") << "/h/Projects/.cache/app"
                                << "/h/Projects"
                                << "";
        // The dots are resolved before the first folder below the root is taken; otherwise the
        // answer would be "x".
        QTest::newRow("dots resolved") << "/h/Projects/x/../app/y"
                                       << "/h/Projects"
                                       << "/h/Projects/app";
        // Both sides are normalized just for the comparison. The root part of the answer stays
        // decomposed, as the root was given.
        QTest::newRow("decomposed root")
            << QStringLiteral("/h/Проёкты/игра/lib") << nfd(QStringLiteral("/h/Проёкты"))
            << nfd(QStringLiteral("/h/Проёкты/")) + QStringLiteral("игра");
        // The other way round: the root is composed and the folder name keeps the decomposed form
        // it has in the path.
        QTest::newRow("decomposed path")
            << nfd(QStringLiteral("/h/Проёкты/ёж/lib")) << QStringLiteral("/h/Проёкты")
            << QStringLiteral("/h/Проёкты/") + nfd(QStringLiteral("ёж"));
    }
    void projectDir() {
        QFETCH(QString, path);
        QFETCH(QString, root);
        QFETCH(QString, folder);
        // The empty text in a row stands for no result.
        QCOMPARE(LMProjectsScan::projectDir(path, root).value_or(QString()), folder);
    }

    void projectDirTilde() {
        ProjectsHome home;
        // No shell expands "~" in a task's folder, so it has to be resolved here.
        QCOMPARE(LMProjectsScan::projectDir(QStringLiteral("~/Projects/app/src"), home.root()),
                 home.project(QStringLiteral("app")));
    }

    void flutterSearch() {
        ProjectsHome home;
        // A pubspec without ios or android is no Flutter app.
        home.write(QStringLiteral("Projects/plain/pubspec.yaml"), "name: plain\nflutter:\n");
        QCOMPARE(LMProjectsScan::flutterRoot(home.project(QStringLiteral("plain"))), QString());
        // "flutter" in a comment is enough.
        home.write(QStringLiteral("Projects/comment/pubspec.yaml"), "name: comment\n# made with flutter\n");
        home.mkdir(QStringLiteral("Projects/comment/ios"));
        QCOMPARE(LMProjectsScan::flutterRoot(home.project(QStringLiteral("comment"))),
                 home.project(QStringLiteral("comment")));
        // Of an app in /app and one in the project's own name, the one named like the folder.
        flutterApp(home, QStringLiteral("Projects/word-master/app"), QStringLiteral("other_thing"));
        flutterApp(home, QStringLiteral("Projects/word-master/word-master"),
                   QStringLiteral("word_master_client"));
        QCOMPARE(LMProjectsScan::flutterRoot(home.project(QStringLiteral("word-master"))),
                 home.project(QStringLiteral("word-master/word-master")));
        // None named so: the first one found.
        flutterApp(home, QStringLiteral("Projects/chess/app"), QStringLiteral("one"));
        // Neither "one" nor "two" resembles "chess", so the choice falls back on the order of
        // search.
        flutterApp(home, QStringLiteral("Projects/chess/zeta"), QStringLiteral("two"));
        QCOMPARE(LMProjectsScan::flutterRoot(home.project(QStringLiteral("chess"))),
                 home.project(QStringLiteral("chess/app")));
        // Two levels down, by name.
        flutterApp(home, QStringLiteral("Projects/deep/first"), QStringLiteral("unrelated"));
        // An app named like the project wins over an unrelated one, even though that one lies a
        // level nearer.
        flutterApp(home, QStringLiteral("Projects/deep/code/deep_app"), QStringLiteral("deep_app"));
        QCOMPARE(LMProjectsScan::flutterRoot(home.project(QStringLiteral("deep"))),
                 home.project(QStringLiteral("deep/code/deep_app")));
    }

    void candidates() {
        ProjectsHome home;
        // "arcade" makes the otherwise empty folder "Arcade" a candidate, so the match ignores
        // case. Being listed does not help ".hidden" and "_old".
        LMProjectsScan::setGameFolders(
            {QStringLiteral("arcade"), QStringLiteral(".hidden"), QStringLiteral("_old")});
        for (const char* name : {".hidden", "_old", "build", "plain", "Arcade", "site", "queued", "outside"})
            home.mkdir(QStringLiteral("Projects/") + QLatin1String(name));
        home.write(QStringLiteral("Projects/site/index.html"), "<html>");
        // These two hold a page like "site" does and are still left out, so the folder name is
        // tested as well as the markers.
        home.write(QStringLiteral("Projects/build/index.html"), "<html>");
        home.write(QStringLiteral("Projects/_old/index.html"), "<html>");
        home.mkdir(QStringLiteral("Elsewhere/tool"));
        home.write(QStringLiteral("Projects/zz/ТЗ.md"), "# x");
        home.write(QStringLiteral("Projects/file.txt"), "not a folder");
        // The listed folder outside Projects counts without any marker, the missing one is
        // dropped, and "site/" loses its slash so that it can merge with the scanned folder.
        const QStringList games{home.path(QStringLiteral("Elsewhere/tool")),
                                home.path(QStringLiteral("Elsewhere/gone")),
                                home.project(QStringLiteral("site/"))};
        // A task deep in a project stands for the project's folder. A task in the outside tool
        // adds no "queue" source to it, since that folder is not below Projects, and "_old" and
        // ".hidden" do not get in this way either.
        const QList<LMQueueItem> queue{
            task(QStringLiteral("queued"), {}, home.project(QStringLiteral("queued/lib/src"))),
            task(QStringLiteral("queued"), {}, home.project(QStringLiteral("site"))),
            task(QStringLiteral("queued"), {}, home.project(QStringLiteral("_old/x"))),
            task(QStringLiteral("queued"), {}, home.path(QStringLiteral("Elsewhere/tool"))),
            task(QStringLiteral("queued"), {}, home.project(QStringLiteral(".hidden/x")))};
        const QList<LMProjectsScan::Candidate> found = LMProjectsScan::candidates(home.root(), games, queue);
        // The folders of the games file come first, then those found by listing, then those known
        // just from tasks. A folder found again keeps its place and gains a source, so "site" ends
        // with three.
        const QList<LMProjectsScan::Candidate> expected{
            {home.path(QStringLiteral("Elsewhere/tool")), {QStringLiteral("games")}},
            {home.project(QStringLiteral("site")),
             {QStringLiteral("games"), QStringLiteral("scan"), QStringLiteral("queue")}},
            {home.project(QStringLiteral("Arcade")), {QStringLiteral("scan")}},
            {home.project(QStringLiteral("zz")), {QStringLiteral("scan")}},
            {home.project(QStringLiteral("queued")), {QStringLiteral("queue")}},
        };
        // Cleared before the comparisons: a failing QCOMPARE returns from the function and would
        // leave the setting to later tests.
        LMProjectsScan::setGameFolders({});
        QCOMPARE(found.size(), expected.size());
        // A difference in size has already ended the test, so both indexes are in range.
        for (qsizetype i = 0; i < found.size(); ++i) {
            QCOMPARE(found[i].dir, expected[i].dir);
            QCOMPARE(found[i].sources, expected[i].sources);
        }
    }

    void gamesFile_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("folders");
        // "~/b" is expanded and the relative path is dropped. "HOME" is a marker for the test's
        // own home, which does not exist yet when the rows are made.
        QTest::newRow("texts") << QByteArray(R"({"projects": ["/a", "~/b", "rel"]})")
                               << QStringList{QStringLiteral("/a"), QStringLiteral("HOME/b")};
        // One item that is not text empties the whole list, whereas a relative path loses just its
        // own place.
        QTest::newRow("a number inside") << QByteArray(R"({"projects": ["/a", 1]})") << QStringList();
        QTest::newRow("no key") << QByteArray(R"({"other": ["/a"]})") << QStringList();
        QTest::newRow("an array") << QByteArray(R"(["/a"])") << QStringList();
        QTest::newRow("bad JSON") << QByteArray("{") << QStringList();
    }
    void gamesFile() {
        ProjectsHome home;
        QFETCH(QStringList, folders);
        folders.replaceInStrings(QStringLiteral("HOME"), home.home());
        QFETCH(QByteArray, json);
        QCOMPARE(LMProjectsScan::games(home.write(QStringLiteral("g.json"), json)), folders);
    }

    void inspectNames_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pubspecName");
        QTest::addColumn<QString>("nameRu");
        QTest::addColumn<QString>("nameEn");
        // "p12_puzzle_app" loses the stage mark in front and "app" at the end, which leaves
        // "Puzzle".
        QTest::newRow("stage and app") << "puzzle"
                                       << "p12_puzzle_app"
                                       << ""
                                       << "Puzzle";
        // The pubspec name goes before the folder name: "words" plays no part once "client" is cut
        // from the end.
        QTest::newRow("client") << "words"
                                << "word_master_client"
                                << ""
                                << "Word Master";
        // A name made from the folder keeps its "app"; it is cut from pubspec names, as in the
        // first row.
        QTest::newRow("folder words") << "my-cool-app"
                                      << ""
                                      << ""
                                      << "My Cool App";
    }
    void inspectNames() {
        ProjectsHome home;
        QFETCH(QString, folder);
        QFETCH(QString, pubspecName);
        // Without a pubspec the folder gets a task file with no heading, so no name can come from
        // that file either.
        if (!pubspecName.isEmpty())
            flutterApp(home, QStringLiteral("Projects/") + folder, pubspecName);
        else
            home.write(QStringLiteral("Projects/") + folder + QStringLiteral("/ТЗ.md"), "no heading");
        const LMProject p = LMProjectsScan::inspect(home.project(folder), {QStringLiteral("scan")});
        QTEST(p.nameRu, "nameRu");
        QTEST(p.nameEn, "nameEn");
    }

    void inspectFlutter() {
        ProjectsHome home;
        flutterApp(home, QStringLiteral("Projects/Solitaire/app"), QStringLiteral("solitaire"),
                   "  flame: ^1.0\n");
        home.write(QStringLiteral("Projects/Solitaire/app/android/app/build.gradle"),
                   "android {\n  defaultConfig {\n    applicationId \"com.example.solitaire\"\n  }\n}\n");
        // The ids of the tests, the extension and the widget come before the app's own, so taking
        // the first match would give the wrong id.
        home.write(QStringLiteral("Projects/Solitaire/app/ios/Runner.xcodeproj/project.pbxproj"),
                   "PRODUCT_BUNDLE_IDENTIFIER = com.example.solitaire.RunnerTests;\n"
                   "PRODUCT_BUNDLE_IDENTIFIER = \"com.example.solitaire.ShareExtension\";\n"
                   "PRODUCT_BUNDLE_IDENTIFIER = com.example.solitaire.Widget;\n"
                   "PRODUCT_BUNDLE_IDENTIFIER = com.example.solitaire;\n");
        home.write(QStringLiteral("Projects/Solitaire/app/assets/icon/icon.png"), "png");
        home.write(QStringLiteral("Projects/Solitaire/Solitaire.md"), "");
        // The phrase in quotes becomes the name, not the whole title.
        home.write(QStringLiteral("Projects/Solitaire/ТЗ.md"), "# Пасьянс «Косынка»\n");
        const LMProject p =
            LMProjectsScan::inspect(home.project(QStringLiteral("Solitaire")), {QStringLiteral("scan")});
        // The id is the normalized path, so it stays the same when a task or a card spells the
        // folder differently.
        QCOMPARE(p.id, LMQueueLive::norm(home.project(QStringLiteral("Solitaire"))));
        QCOMPARE(p.folder, QStringLiteral("Solitaire"));
        QCOMPARE(p.flutterRoot, home.project(QStringLiteral("Solitaire/app")));
        // The order is fixed: iOS comes first although the Android folder was created before it.
        QCOMPARE(p.platforms, (QStringList{QStringLiteral("ios"), QStringLiteral("android")}));
        QCOMPARE(p.version, QStringLiteral("1.2.0+7"));
        QCOMPARE(p.androidId, QStringLiteral("com.example.solitaire"));
        QCOMPARE(p.iosId, QStringLiteral("com.example.solitaire"));
        QCOMPARE(p.tz, QStringList{QStringLiteral("ТЗ.md")});
        QCOMPARE(p.nameRu, QStringLiteral("Косынка"));
        QCOMPARE(p.kind, QStringLiteral("game"));
        QCOMPARE(p.icon, home.project(QStringLiteral("Solitaire/app/assets/icon/icon.png")));
    }

    void iosIdsAllSkipped() {
        ProjectsHome home;
        flutterApp(home, QStringLiteral("Projects/a"), QStringLiteral("a"));
        home.write(
            QStringLiteral("Projects/a/ios/Runner.xcodeproj/project.pbxproj"),
            "PRODUCT_BUNDLE_IDENTIFIER = a.RunnerTests;\nPRODUCT_BUNDLE_IDENTIFIER = a.NotifyExtension;\n");
        // When each id belongs to tests or an extension, the answer is empty; there is no falling
        // back to the first one.
        QCOMPARE(LMProjectsScan::inspect(home.project(QStringLiteral("a")), {}).iosId, QString());
    }

    void nativeIdsIgnored() {
        ProjectsHome home;
        home.write(QStringLiteral("Projects/mac/Package.swift"), "executableTarget(.macOS)");
        home.write(QStringLiteral("Projects/mac/ios/x.xcodeproj/project.pbxproj"),
                   "SDKROOT = iphoneos;\nPRODUCT_BUNDLE_IDENTIFIER = com.example.mac;\n");
        const LMProject p =
            LMProjectsScan::inspect(home.project(QStringLiteral("mac")), {QStringLiteral("scan")});
        QCOMPARE(p.platforms, (QStringList{QStringLiteral("ios"), QStringLiteral("mac")}));
        // The project file does hold an id, but for a native project it is not taken, and neither
        // is a version. The platforms are still recognised.
        QCOMPARE(p.iosId, QString());
        QCOMPARE(p.version, QString());
    }

    void kind_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("notGame");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("platforms");
        // A name that ends in a slash makes a folder; otherwise the text after "=" is the content
        // of the file.
        const QStringList unity{QStringLiteral("ProjectSettings/"), QStringLiteral("Assets/")};
        // A Unity project counts as built for both phones although it has neither an ios nor an
        // android folder.
        QTest::newRow("Unity") << unity << QStringList() << false << "game"
                               << QStringList{QStringLiteral("ios"), QStringLiteral("android")};
        // The not-game list overrides the sign that would make the folder a game, here the engine
        // and two rows below the games file. The platforms stay as they are.
        QTest::newRow("Unity, not a game") << unity << QStringList() << true << "app"
                                           << QStringList{QStringLiteral("ios"), QStringLiteral("android")};
        QTest::newRow("games file") << QStringList() << QStringList{QStringLiteral("games")} << false
                                    << "game" << QStringList();
        QTest::newRow("games file, not a game")
            << QStringList() << QStringList{QStringLiteral("games")} << true << "app" << QStringList();
        QTest::newRow("site") << QStringList{QStringLiteral("index.html")} << QStringList() << false << "site"
                              << QStringList{QStringLiteral("web")};
        // A page beside an Android project no longer makes a site: the kind becomes "app", and
        // "web" remains as one of the platforms.
        QTest::newRow("site with Android")
            << QStringList{QStringLiteral("index.html"), QStringLiteral("android/settings.gradle")}
            << QStringList() << false << "app"
            << QStringList{QStringLiteral("android"), QStringLiteral("web")};
        // The title alone decides the kind here. There is no page, so no web platform is claimed.
        QTest::newRow("site by its title") << QStringList{QStringLiteral("ОТКРОЙМЕНЯ.md=# Сайт студии")}
                                           << QStringList() << false << "site" << QStringList();
        QTest::newRow("game by a word") << QStringList{QStringLiteral("ТЗ-v2.md=# Головоломка")}
                                        << QStringList() << false << "game" << QStringList();
        QTest::newRow("plain") << QStringList{QStringLiteral("ТЗ.md=# Заметки")} << QStringList() << false
                               << "app" << QStringList();
    }
    void kind() {
        ProjectsHome home;
        QFETCH(QStringList, files);
        QFETCH(bool, notGame);
        home.mkdir(QStringLiteral("Projects/thing"));
        for (const QString& file : files) {
            // The first part is the name. The second call takes the rest after the first "=", so
            // content may contain further "=" signs.
            const QString name = file.section(u'=', 0, 0);
            if (name.endsWith(u'/'))
                home.mkdir(QStringLiteral("Projects/thing/") + name);
            else
                home.write(QStringLiteral("Projects/thing/") + name, file.section(u'=', 1).toUtf8());
        }
        LMProjectsScan::setNotGames(notGame ? QSet<QString>{QStringLiteral("thing")} : QSet<QString>());
        QFETCH(QStringList, sources);
        const LMProject p = LMProjectsScan::inspect(home.project(QStringLiteral("thing")), sources);
        // Cleared before the checks, as a failed check would leave the setting behind.
        LMProjectsScan::setNotGames({});
        QTEST(p.kind, "kind");
        QTEST(p.platforms, "platforms");
    }

    void names_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("ru");
        QTest::addColumn<QString>("en");
        const QString ruStrings = QStringLiteral("ios/Runner/ru.lproj/InfoPlist.strings=");
        const QString enStrings = QStringLiteral("ios/Runner/en.lproj/InfoPlist.strings=");
        // Both sources give a name, and the names file is asked first.
        QTest::newRow("names file wins")
            << QStringList{QStringLiteral("names.json={\"ru\": \"Шахматы\", \"en\": \"Chess\"}"),
                           ruStrings + QStringLiteral("CFBundleDisplayName = \"Другое\";")}
            << "Шахматы"
            << "Chess";
        // The number under "ru" is ignored without spoiling "en". The two languages are filled
        // separately, so the strings file supplies the missing Russian name.
        QTest::newRow("names file with English only")
            << QStringList{QStringLiteral("names.json={\"en\": \"Chess\", \"ru\": 5}"),
                           ruStrings + QStringLiteral("CFBundleDisplayName = \"Шахматы\";")}
            << "Шахматы"
            << "Chess";
        // The letters decide the language, not the folder: Cyrillic text from en.lproj becomes the
        // Russian name.
        QTest::newRow("English strings in Russian")
            << QStringList{enStrings + QStringLiteral("\"CFBundleDisplayName\" = \"Шашки\";")} << "Шашки"
            << "";
        // This does not work the other way: Latin text from ru.lproj is dropped and does not
        // become the English name.
        QTest::newRow("Russian strings without Cyrillic")
            << QStringList{ruStrings + QStringLiteral("CFBundleName = \"Chess\";")} << ""
            << "";
        // CFBundleName serves when there is no display name.
        QTest::newRow("bundle name after display name")
            << QStringList{enStrings + QStringLiteral("CFBundleName = \"Chess\";")} << ""
            << "Chess";
        // "$(PRODUCT_NAME)" is filled in by the build and "@string/other" points elsewhere, so
        // neither is a name. The search has to go on until Info.plist gives real text.
        QTest::newRow("build variable and resource")
            << QStringList{enStrings + QStringLiteral("CFBundleDisplayName = \"$(PRODUCT_NAME)\";"),
                           QStringLiteral(
                               "android/app/src/main/AndroidManifest.xml=android:label=\"@string/app\" "),
                           QStringLiteral(
                               "android/app/src/main/res/values/strings.xml=<string name=\"app_name\">"
                               "@string/other</string>"),
                           QStringLiteral("ios/Runner/Info.plist=<key>CFBundleDisplayName</"
                                          "key><string>Draughts</string>")}
            << ""
            << "Draughts";
        // The attribute after the resource name must not keep the tag from being recognised.
        QTest::newRow("Android Russian resources")
            << QStringList{QStringLiteral(
                               "android/app/src/main/res/values-ru/strings.xml=<string name=\"app_name\">"
                               "Шашки</string>"),
                           QStringLiteral(
                               "android/app/src/main/res/values/strings.xml=<string name=\"app_name\" "
                               "translatable=\"false\">Draughts</string>")}
            << "Шашки"
            << "Draughts";
        // For English, "en-US" goes before "en", although "en" comes first in the file.
        QTest::newRow("store listings")
            << QStringList{QStringLiteral("store/play/listing.json={\"ru-RU\": {\"title\": \"Лото\"}}"),
                           QStringLiteral("store/appstore/listing.json={\"en\": {\"name\": \"Bingo\"}, "
                                          "\"en-US\": {\"name\": \"Lotto\"}}")}
            << "Лото"
            << "Lotto";
        // The last of three names is chosen: "Пример-2" ends in a number and "тестовый" begins
        // with a small letter.
        QTest::newRow("build scripts")
            << QStringList{QStringLiteral(
                   "build.sh=cp -r build/Пример-2.app /tmp\ncp -r build/тестовый.app /x\n"
                   "cp -r build/Пример.app /y\n")}
            << "Пример"
            << "";
        // In the script the quotes have backslashes before them, and these must not become part of
        // the name.
        QTest::newRow("script display name")
            << QStringList{QStringLiteral("mac/build.sh=plutil CFBundleDisplayName = \\\"Notes\\\" x")} << ""
            << "Notes";
        // The marks are cut one after another from the end: first "Phone", then "P2".
        QTest::newRow("stage and device marks")
            << QStringList{enStrings + QStringLiteral("CFBundleDisplayName = \"Пример P2 Phone\";")}
            << "Пример"
            << "";
        // A stage mark may also stand in front, in brackets and with the Cyrillic "П".
        QTest::newRow("stage mark in brackets")
            << QStringList{enStrings + QStringLiteral("CFBundleDisplayName = \"(П12) Пример\";")} << "Пример"
            << "";
        // The mark is cut before the two names are compared. Both are then "Chess", and equal
        // names are stored once, in the Russian field.
        QTest::newRow("maker's mark, same names")
            << QStringList{QStringLiteral("names.json={\"ru\": \"Chess by Delmar\", \"en\": \"Chess\"}")}
            << "Chess"
            << "";
        // The blank lines, the heading signs, the bold marks and the text after the dash are all
        // removed from the title.
        QTest::newRow("open-me title")
            << QStringList{QStringLiteral("ОТКРОЙМЕНЯ.md=\n\n## **Шашки** — настольная игра\n")} << "Шашки"
            << "";
        // A heading that begins with the open-me phrase gives no name at all, not even from the
        // words after the dash.
        QTest::newRow("open-me phrase itself")
            << QStringList{QStringLiteral("ОТКРОЙМЕНЯ.md=# Открой меня — Шашки\n")} << ""
            << "";
        // The notes file also has a quoted title and its "-" sorts before "_", yet the name comes
        // from the versioned task file.
        QTest::newRow("task file quoted")
            << QStringList{QStringLiteral("ТЗ_v3.md=# ТЗ: игра «Морской бой»\n"),
                           QStringLiteral("ТЗ-заметки.md=# «Другое»")}
            << "Морской бой"
            << "";
        // Unlike the title of an open-me file, the title of a task file is used only for a quoted
        // phrase in it.
        QTest::newRow("task file without quotes")
            << QStringList{QStringLiteral("ТЗ.md=# Морской бой\n")} << ""
            << "";
        // "Ё" (U+0401) and "ё" (U+0451) lie outside the range from "А" to "я", so a test for that
        // range alone would take "Ёж" for an English name.
        QTest::newRow("Ё and ё are Russian letters")
            << QStringList{enStrings + QStringLiteral("CFBundleDisplayName = \"Ёж\";"),
                           QStringLiteral(
                               "ios/Runner/Info.plist=<key>CFBundleDisplayName</key><string>ёлка</string>")}
            << "Ёж"
            << "";
        // These letters are Cyrillic in Unicode but outside the accepted set, so the name counts
        // as not Russian.
        QTest::newRow("Cyrillic letters outside А to я are not")
            << QStringList{enStrings + QStringLiteral("CFBundleDisplayName = \"Ӑӑ\";")} << ""
            << "Ӑӑ";
        // The digit after "P" is an Arabic-Indic three: a digit of another script completes a
        // stage mark too. "Mobile" is cut as a device mark.
        QTest::newRow("stage mark with another script's digit")
            << QStringList{QStringLiteral("names.json={\"ru\": \"Игра P٣\", \"en\": \"Game Mobile\"}")}
            << "Игра"
            << "Game";
        // "Пять" begins with the stage letter, but no digit follows, so the word is kept.
        QTest::newRow("П without a digit stays")
            << QStringList{QStringLiteral("names.json={\"ru\": \"Проект Пять\"}")} << "Проект Пять"
            << "";
        QTest::newRow("heading past 15 lines")
            << QStringList{QStringLiteral("ОТКРОЙМЕНЯ.md=") + QStringLiteral("line\n").repeated(15) +
                           QStringLiteral("# Шашки\n")}
            << ""
            << "";
    }
    void names() {
        ProjectsHome home;
        QFETCH(QStringList, files);
        home.mkdir(QStringLiteral("Projects/n"));
        for (const QString& file : files)
            home.write(QStringLiteral("Projects/n/") + file.section(u'=', 0, 0),
                       file.section(u'=', 1).toUtf8());
        const LMProjectsScan::Names found =
            LMProjectsScan::names(home.project(QStringLiteral("n")), QString());
        QTEST(found.ru.value_or(QString()), "ru");
        QTEST(found.en.value_or(QString()), "en");

        // A scan, which answers what it can from its own listings, finds the same names.
        LMProjectsScan::setGameFolders({QStringLiteral("n")});
        const QList<LMProject> scanned = LMProjectsScan::scan(home.root(), QList<LMQueueItem>());
        LMProjectsScan::setGameFolders({});
        QCOMPARE(scanned.size(), 1);
        QFETCH(QString, ru);
        QFETCH(QString, en);
        QCOMPARE(scanned[0].nameRu, ru);
        // `names` reports just what it found, while a scanned project needs some name: with
        // neither language found, the folder "n" gives "N". A Russian name alone leaves the
        // English one empty.
        QCOMPARE(scanned[0].nameEn, en.isEmpty() && ru.isEmpty() ? QStringLiteral("N") : en);
    }

    // Quoted phrases (every title), then what a plain title gives.
    void nameIn_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("name");
        // Two letters are the least that a quoted name may have, and the row below shows that one
        // letter is passed over in favour of a later phrase.
        QTest::newRow("two letters") << "Игра «Аб»" << false << "Аб";
        QTest::newRow("one letter, then a good one") << "«А» и «Бв»" << false << "Бв";
        // A phrase of 31 letters is skipped, not shortened, and the search goes on to the next
        // one.
        QTest::newRow("too long, then a good one")
            << QStringLiteral("«") + QString(31, u'Я') + QStringLiteral("» «Ок»") << false << "Ок";
        // Thirty letters are still accepted, which fixes the upper limit.
        QTest::newRow("thirty letters")
            << QStringLiteral("«") + QString(30, u'Я') + QStringLiteral("»") << false << QString(30, u'Я');
        // The phrase runs from the first opening mark to the first closing one, so nested quotes
        // are not balanced.
        QTest::newRow("a quote inside runs to the first closing mark")
            << "«Внешний «Внутренний» хвост»" << false << "Внешний «Внутренний";
        QTest::newRow("never closed") << "«Открыто" << false << "";
        // A quoted phrase has to begin with a capital letter to count as a name.
        QTest::newRow("lower case") << "«шахматы»" << false << "";
        // Each emoji takes two QChars but counts once: 1 + 29 makes 30 characters in 59 units,
        // which is within the limit. A check on size() would refuse it.
        QTest::newRow("letters beyond the first plane count once")
            << QStringLiteral("«Я") + QStringLiteral("😀").repeated(29) + QStringLiteral("»") << false
            << QStringLiteral("Я") + QStringLiteral("😀").repeated(29);
        // One more emoji makes 31 characters, so the phrase is refused.
        QTest::newRow("and not too often")
            << QStringLiteral("«Я") + QStringLiteral("😀").repeated(30) + QStringLiteral("»") << false << "";
        // With `plain` set, a title without quotes can give a name: the stage number is cut from
        // the front and the text from the colon on is dropped.
        QTest::newRow("stage number") << "P3 Тетрис: аркада" << true << "Тетрис";
        QTest::newRow("stage number, lower case") << "p3 Тетрис" << true << "Тетрис";
        // The colon after the task word belongs to that word, so here the name is what follows it.
        QTest::newRow("task word, lower case") << "тз: Шахматы" << true << "Шахматы";
        // "X3" looks like a stage number but has another letter, so it stays in the name.
        QTest::newRow("other first letter kept") << "X3 Шахматы" << true << "X3 Шахматы";
    }
    void nameIn() {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QTEST(LMProjectsScan::nameIn(text, plain).value_or(QString()), "name");
    }

    void sortedNames_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("order");
        // The order goes by code point. The emoji is U+1F600, but its first UTF-16 unit is 0xD83D,
        // below 0xE000, so comparing QStrings directly would put it first.
        QTest::newRow("beyond the first plane after U+E000")
            << QStringList{QStringLiteral("😀"), QStringLiteral("\uE000")}
            << QStringList{QStringLiteral("\uE000"), QStringLiteral("😀")};
        // The same case at the border: U+10000 starts with the unit 0xD800, which is below 0xFFFD
        // although the code point is above it.
        QTest::newRow("replacement mark before the next plane")
            << QStringList{QStringLiteral("a𐀀"), QStringLiteral("a\uFFFD")}
            << QStringList{QStringLiteral("a\uFFFD"), QStringLiteral("a𐀀")};
        QTest::newRow("a prefix first") << QStringList{QStringLiteral("ab"), QStringLiteral("a")}
                                        << QStringList{QStringLiteral("a"), QStringLiteral("ab")};
        // Decomposed, "ё" starts with "е" and would sort before "ж". Its composed form, U+0451,
        // comes after "ж" (U+0436), and the list still returns the spelling it was given.
        QTest::newRow("by the composed form")
            << QStringList{nfd(QStringLiteral("ё")), QStringLiteral("ж"), QStringLiteral("е")}
            << QStringList{QStringLiteral("е"), QStringLiteral("ж"), nfd(QStringLiteral("ё"))};
        // The two are equal when composed, so the sort has to be stable to keep them in place.
        QTest::newRow("equal forms keep their order")
            << QStringList{nfd(QStringLiteral("ёж")), QStringLiteral("ёж")}
            << QStringList{nfd(QStringLiteral("ёж")), QStringLiteral("ёж")};
    }
    void sortedNames() {
        QFETCH(QStringList, names);
        QTEST(LMProjectsScan::sorted(names), "order");
    }

    void taskFiles() {
        ProjectsHome home;
        for (const char* name : {"ТЗ.md", "ТЗ-v2.md", "тз.md", "ТЗ.MD", "ТЗ", "xТЗ.md", "ОТКРОЙМЕНЯ.md"})
            home.write(QStringLiteral("Projects/t/") + QString::fromUtf8(name), "x");
        // The name must start with the capital "ТЗ" and end in a lower-case ".md". The result is
        // sorted, and "-" comes before ".", so the version file is first.
        QCOMPARE(LMProjectsScan::tzFiles(home.project(QStringLiteral("t"))),
                 (QStringList{QStringLiteral("ТЗ-v2.md"), QStringLiteral("ТЗ.md")}));
    }

    void status_data() {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("done");
        // "review" counts as done: 2 of 3 is 66.7, rounded to 67. The failed task turns the light
        // red but gives no state text.
        QTest::newRow("done, review, failed") << QStringList{"done", "review", "failed"} << "red"
                                              << "" << 67 << 2;
        // The working task decides although it is second, and the state shows its title.
        QTest::newRow("queued then working") << QStringList{"queued", "working"} << "blue"
                                             << "делается: T2" << 0 << 0;
        // Both statuses mean work in progress, and the first such task gives the title.
        QTest::newRow("working then verify") << QStringList{"working", "verify"} << "blue"
                                             << "делается: T1" << 0 << 0;
        // A task waiting for a decision goes before a queued one, wherever it stands in the queue.
        QTest::newRow("decision before queue") << QStringList{"queued", "needsDecision"} << "orange"
                                               << "ждёт решения: T2" << 0 << 0;
        QTest::newRow("queued") << QStringList{"done", "queued"} << "yellow"
                                << "ждёт очереди: T2" << 50 << 1;
        QTest::newRow("postponed") << QStringList{"postponed"} << "green"
                                   << "" << 0 << 0;
        // 1 of 8 is 12.5, which rounds up to 13. An unknown status adds to the total but not to
        // the tasks done.
        QTest::newRow("one of eight") << QStringList{"done", "x", "x", "x", "x", "x", "x", "x"} << "green"
                                      << "" << 13 << 1;
        // Without tasks there is no percent at all, which the check turns into -1 to tell it from
        // 0.
        QTest::newRow("none") << QStringList() << "gray"
                              << "" << -1 << 0;
    }
    void status() {
        QFETCH(QStringList, statuses);
        QList<LMQueueItem> queue;
        // The titles count from 1, so "T2" in a row is its second status. The tasks lie in a
        // subfolder, which still belongs to the project.
        for (qsizetype i = 0; i < statuses.size(); ++i)
            queue.append(task(statuses[i], QStringLiteral("T%1").arg(i + 1), QStringLiteral("/p/app/sub")));
        // "/p/application" begins with the text of "/p/app" but is another folder. If it were
        // counted, the light would turn blue and the total would be one too high.
        queue.append(
            task(QStringLiteral("working"), QStringLiteral("elsewhere"), QStringLiteral("/p/application")));
        LMProject p;
        p.dir = QStringLiteral("/p/app");
        p.folder = QStringLiteral("app");
        // Inspection is bypassed here, so the id has to be set by hand in the normalized form that
        // real records have.
        p.id = LMQueueLive::norm(p.dir);
        QList<LMProject> list{p};
        LMProjectsScan::applyStatus(list, queue, {});
        QTEST(list[0].light, "light");
        QTEST(list[0].state, "state");
        QTEST(int(list[0].percent.value_or(-1)), "percent");
        QTEST(int(list[0].tasksDone), "done");
        QCOMPARE(list[0].tasksTotal, statuses.size());
    }

    // The gateway's project name counts only when no task names the folder.
    void statusByProjectName() {
        LMProject p;
        p.dir = QStringLiteral("/p/Chess");
        p.folder = QStringLiteral("Chess");
        QList<LMProject> list{p};
        // The task has no folder, so just the name can link it, and "chess" matches "Chess"
        // without regard to case.
        LMProjectsScan::applyStatus(
            list, {task(QStringLiteral("working"), QStringLiteral("a"), QString(), QStringLiteral("chess"))},
            {});
        QCOMPARE(list[0].light, QStringLiteral("blue"));
    }

    void summary_data() {
        QTest::addColumn<QString>("queued");
        QTest::addColumn<QByteArray>("card");
        QTest::addColumn<QString>("light");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("state");
        // A 0 on the card does not replace the 50 counted from one done task of two; the code on
        // the card does replace the old one.
        QTest::newRow("percent 0 keeps 50")
            << "done,queued" << QByteArray(R"("percent": 0, "code": "AB")") << "yellow" << 50 << "AB"
            << "ждёт очереди: T2";
        // With no tasks there is no counted percent to protect, so the card's 0 is taken.
        QTest::newRow("percent 0 without tasks")
            << "" << QByteArray(R"("percent": 0)") << "gray" << 0 << "old"
            << "";
        // A percent above 0 wins over the counted one, and 40.0 is accepted as a whole number.
        QTest::newRow("percent 40 over 50")
            << "done,queued" << QByteArray(R"("percent": 40.0)") << "yellow" << 40 << "old"
            << "ждёт очереди: T2";
        // The card's light and state replace what a failed task gives.
        QTest::newRow("light over red")
            << "failed" << QByteArray(R"("light": "blue", "state": "пишется")") << "blue" << 0 << "old"
            << "пишется";
        // A task in progress is stronger than the card's light, and an empty code on the card
        // leaves the old one in place.
        QTest::newRow("light under a task")
            << "working" << QByteArray(R"("light": "green", "code": "")") << "blue" << 0 << "old"
            << "делается: T1";
        // The fraction is not rounded to 2 or 3 but ends as 0, and a light that is a number is
        // ignored.
        QTest::newRow("fractional percent")
            << "" << QByteArray(R"("percent": 2.5, "light": 3)") << "gray" << 0 << "old"
            << "";
    }
    void summary() {
        ProjectsHome home;
        QFETCH(QString, queued);
        QFETCH(QByteArray, card);
        const QString dir = home.project(QStringLiteral("App"));
        QList<LMQueueItem> queue;
        // Splitting an empty text would otherwise give one empty status, and with it a task where
        // the row wants none.
        const QStringList statuses = queued.split(u',', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < statuses.size(); ++i)
            queue.append(task(statuses[i], QStringLiteral("T%1").arg(i + 1), dir));
        // The card names the folder with "~", another case and a trailing slash.
        const QString file =
            home.write(QStringLiteral("specs.json"),
                       R"({"specs": [{"dir": 5}, {"dir": "~/projects/app/", )" + card + "}]}");
        LMProject p;
        p.dir = dir;
        p.folder = QStringLiteral("App");
        p.id = LMQueueLive::norm(dir);
        p.code = QStringLiteral("old");
        QList<LMProject> list{p};
        // The first entry of the file has a number as its folder; it is passed over and the card
        // after it still counts. The card's own path matches because both sides are normalized.
        LMProjectsScan::applyStatus(list, queue, LMProjectsScan::specs(file));
        QTEST(list[0].light, "light");
        QTEST(int(list[0].percent.value_or(-1)), "percent");
        QTEST(list[0].code, "code");
        QTEST(list[0].state, "state");
    }

    void specsRejected() {
        ProjectsHome home;
        // An entry that is no object at all rejects the whole file, including the good card before
        // it.
        QVERIFY(
            LMProjectsScan::specs(home.write(QStringLiteral("a.json"), R"({"specs": [{"dir": "/a"}, 1]})"))
                .isEmpty());
        // The cards have to lie under "specs" in an object; a bare array gives nothing.
        QVERIFY(LMProjectsScan::specs(home.write(QStringLiteral("b.json"), R"([{"dir": "/a"}])")).isEmpty());
        QVERIFY(LMProjectsScan::specs(home.path(QStringLiteral("none.json"))).isEmpty());
        // "/a" and "/A/" normalize to the same key, and the later card replaces the earlier one.
        QCOMPARE(LMProjectsScan::specs(
                     home.write(QStringLiteral("c.json"), R"({"specs": [{"dir": "/a", "code": "X"},
            {"dir": "/A/", "code": "Y"}]})"))
                     .value(QStringLiteral("/a"))
                     .code,
                 QStringLiteral("Y"));
    }

    void order() {
        const auto make = [](const QString& name, const QString& light) {
            LMProject p;
            p.folder = name;
            p.light = light;
            return p;
        };
        QList<LMProject> list{make(QStringLiteral("Project 10"), QStringLiteral("green")),
                              make(QStringLiteral("z"), QStringLiteral("red")),
                              make(QStringLiteral("Project 2"), QStringLiteral("gray")),
                              make(QStringLiteral("b"), QStringLiteral("yellow")),
                              make(QStringLiteral("c"), QStringLiteral("orange")),
                              make(QStringLiteral("d"), QStringLiteral("blue")),
                              make(QStringLiteral("project 1"), QStringLiteral("green"))};
        LMProjectsScan::applyStatus(list, {}, {});
        // With no tasks every light is gray: the names alone decide.
        QStringList names;
        for (const LMProject& p : list)
            names.append(p.folder);
        // Case is ignored and digits compare as numbers: 1, 2, 10 rather than 1, 10, 2.
        QCOMPARE(names, (QStringList{"b", "c", "d", "project 1", "Project 2", "Project 10", "z"}));
        list = {make(QStringLiteral("Project 10"), QStringLiteral("green")),
                make(QStringLiteral("z"), QStringLiteral("red")),
                make(QStringLiteral("Project 2"), QStringLiteral("gray")),
                make(QStringLiteral("b"), QStringLiteral("yellow")),
                make(QStringLiteral("c"), QStringLiteral("orange")),
                make(QStringLiteral("d"), QStringLiteral("blue"))};
        // Called directly, the comparison sees the lights set above: blue, orange, yellow and red
        // in turn, ahead of the gray and green projects. "Project 2" also precedes "Project 10" by
        // number.
        std::stable_sort(list.begin(), list.end(), LMProjectsScan::order);
        names.clear();
        for (const LMProject& p : list)
            names.append(p.folder);
        QCOMPARE(names, (QStringList{"d", "c", "b", "z", "Project 2", "Project 10"}));
    }

    // The status step's sort gives what a sort by `order` gives, equal names keeping their places.
    void statusOrder() {
        QList<LMProject> list;
        LMProjectsScan::SpecsSummary specs;
        const QList<std::pair<QString, QString>> folders{
            {QStringLiteral("x10"), QString()},
            {QStringLiteral("X9"), QStringLiteral("red")},
            {QString(), QString()},
            {QStringLiteral("ёж"), QString()},
            {QStringLiteral("Ёж"), QString()},
            {QStringLiteral("b"), QStringLiteral("blue")},
            {QStringLiteral("Б"), QStringLiteral("red")},
            {QString(), QStringLiteral("blue")},
            {QStringLiteral("a 2"), QString()},
            {QStringLiteral("A 10"), QString()},
        };
        for (qsizetype i = 0; i < folders.size(); ++i) {
            LMProject p;
            // The index serves as the id, so entries with equal folder names can still be told
            // apart after sorting, and it is also the key of the card.
            p.id = QString::number(i);
            p.folder = folders[i].first;
            if (!folders[i].second.isEmpty()) {
                LMProjectsScan::SpecEntry entry;
                entry.light = folders[i].second;
                specs.insert(p.id, entry);
            }
            list.append(p);
        }
        // The copy has to be taken before applyStatus, which sorts `list` in place.
        QList<LMProject> expected = list;
        // With no tasks the light is the card's, or gray without one. A missing key gives a
        // default entry whose light is empty.
        for (LMProject& p : expected)
            p.light = specs.value(p.id).light.isEmpty() ? QStringLiteral("gray") : specs.value(p.id).light;
        // A stable sort, since "ёж" and "Ёж" differ only in case and have to keep their places.
        std::stable_sort(expected.begin(), expected.end(), LMProjectsScan::order);
        LMProjectsScan::applyStatus(list, {}, specs);
        const auto ids = [](const QList<LMProject>& projects) {
            QStringList out;
            for (const LMProject& p : projects)
                out.append(p.id);
            return out;
        };
        QCOMPARE(ids(list), ids(expected));
    }

    void newDirs() {
        ProjectsHome home;
        for (const char* name : {"known", "fresh", ".hidden", "tz", "_under"})
            home.mkdir(QStringLiteral("Projects/") + QLatin1String(name));
        const QList<LMQueueItem> queue{task({}, {}, home.project(QStringLiteral("known/x"))),
                                       task({}, {}, home.project(QStringLiteral("fresh/lib"))),
                                       task({}, {}, home.project(QStringLiteral(".hidden/x"))),
                                       task({}, {}, home.project(QStringLiteral("gone"))),
                                       task({}, {}, home.project(QStringLiteral("tz"))),
                                       task({}, {}, home.project(QStringLiteral("_under"))),
                                       task({}, {}, home.path(QStringLiteral("outside/x")))};
        // Known under another spelling of the same folder.
        const QSet<QString> found = LMProjectsScan::newDirs(
            queue, {LMQueueLive::norm(home.project(QStringLiteral("KNOWN/")))}, home.root());
        // Left out are the known folder, the hidden one, the missing one, "tz" and the one outside
        // Projects. "_under" is reported, although `candidates` passes over a folder with a
        // leading underscore. The result holds normalized paths, not the spelling on disk.
        QCOMPARE(found, (QSet<QString>{LMQueueLive::norm(home.project(QStringLiteral("fresh"))),
                                       LMQueueLive::norm(home.project(QStringLiteral("_under")))}));
    }

    void scanWhole() {
        ProjectsHome home;
        home.write(QStringLiteral("Projects/site/index.html"), "<html>");
        flutterApp(home, QStringLiteral("Projects/game"), QStringLiteral("game"), "  flame: 1\n");
        // No path to this file is handed to the scan; it looks for the cards in this place below
        // the home folder by itself.
        home.write(QStringLiteral("Library/Caches/Lumora/specs.json"),
                   QStringLiteral(R"({"specs": [{"dir": "%1", "code": "S1", "light": "orange"}]})")
                       .arg(home.project(QStringLiteral("site")))
                       .toUtf8());
        const QList<LMProject> found = LMProjectsScan::scan(
            home.root(), QList<LMQueueItem>{task(QStringLiteral("queued"), QStringLiteral("t"),
                                                 home.project(QStringLiteral("game")))});
        QCOMPARE(found.size(), 2);
        // By name "game" would come first, but the orange light from the card ranks ahead of the
        // yellow one from the queued task.
        QCOMPARE(found[0].folder, QStringLiteral("site"));
        QCOMPARE(found[0].light, QStringLiteral("orange"));
        QCOMPARE(found[0].code, QStringLiteral("S1"));
        QCOMPARE(found[1].kind, QStringLiteral("game"));
        QCOMPARE(found[1].light, QStringLiteral("yellow"));
        // The folder was found by its files and again through its task, and is still one project
        // with both sources.
        QCOMPARE(found[1].sources, (QStringList{QStringLiteral("scan"), QStringLiteral("queue")}));
    }
};

QTEST_GUILESS_MAIN(TestProjectsScan)
#include "TestProjectsScan.moc"
