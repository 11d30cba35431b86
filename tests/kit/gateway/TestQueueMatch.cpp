/*
 * Pins down how queue tasks are matched to a project. LMQueueLive::norm turns a folder path into a
 * comparison key, and LMQueueLive::items picks tasks by folder or, when no folder matches, by
 * project name. Both tests are driven by tables: Qt Test runs the _data slot first, then the slot
 * of the same name once for each row, where QFETCH reads the columns by name. The rows share no
 * state, so one can be added or dropped alone.
 */
#include "kit/gateway/QueueLive.h"
#include "platform/Paths.h"

#include <QTest>

// A test column needs a registered metatype, and std::optional<QString> has to be declared as one
// here, at global scope, before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

LMQueueItem task(const QString& id, const QString& dir, const QString& project = {},
                 const QString& status = "working") {
    LMQueueItem item;
    item.id = id;
    item.dir = dir;
    item.project = project;
    item.status = status;
    return item;
}

// Keeps the order of the result, so comparing ids checks both which tasks were picked and their
// order.
QStringList ids(const QList<LMQueueItem>& items) {
    QStringList result;
    for (const LMQueueItem& item : items)
        result.append(item.id);
    return result;
}

} // namespace

class TestQueueMatch : public QObject {
    Q_OBJECT

private slots:
    void norm_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        // The home folder is lowered here because the key is lower case throughout; a home with
        // capitals in its path would otherwise fail the row.
        QTest::newRow("tilde and a final slash")
            << "~/Projects/App/" << Paths::home().toLower() + "/projects/app";
        QTest::newRow("a lone slash") << "/"
                                      << "/";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("empty and dot components") << "/a//b/./c/"
                                                  << "/a/b/c";
        QTest::newRow("double dots by the text") << "/a/b/../c"
                                                 << "/a/c";
        // The letter e followed by U+0301 has to become the single U+00E9, so a folder name
        // spelled either way gives one key.
        QTest::newRow("decomposed accent, upper case") << "/Work/Cafe\u0301"
                                                       << "/work/caf\u00e9";
        QTest::newRow("a tilde inside stays") << "/a/~/b"
                                              << "/a/~/b";
    }
    void norm() {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QCOMPARE(LMQueueLive::norm(path), key);
    }

    void items_data() {
        QTest::addColumn<QList<LMQueueItem>>("tasks");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<std::optional<QString>>("project");
        QTest::addColumn<QStringList>("expected");
        // Against /w/App, "sub" lies below it and "same" equals it once case and the final slash
        // are gone. /w/AppTwo shares the leading letters but not a whole component, so a bare
        // prefix test would be wrong.
        const QList<LMQueueItem> tasks{task("sub", "/w/App/tools"), task("sibling", "/w/AppTwo"),
                                       task("same", "/W/app/"), task("empty", "", "App")};
        QTest::newRow("folder, subfolder, case; not the sibling")
            << tasks << QStringList{"/w/App"} << std::optional<QString>() << QStringList{"sub", "same"};
        QTest::newRow("composed and decomposed")
            << QList<LMQueueItem>{task("a", "/w/Caf\u00e9")} << QStringList{"/w/Cafe\u0301"}
            << std::optional<QString>() << QStringList{"a"};
        QTest::newRow("empty folders are skipped")
            << QList<LMQueueItem>{task("a", "/w/x")} << QStringList{"", "/w/x"} << std::optional<QString>()
            << QStringList{"a"};
        // None of the three folders lies in /w/App, so the name decides, ignoring case. Task c
        // sits in the parent folder, which is no match.
        QTest::newRow("by name when no folder matches")
            << QList<LMQueueItem>{task("a", "/elsewhere", "app"), task("b", "", "APP"),
                                  task("c", "/w", "other")}
            << QStringList{"/w/App"} << std::optional<QString>("App") << QStringList{"a", "b"};
        QTest::newRow("no name, no match")
            << QList<LMQueueItem>{task("a", "/elsewhere", "app")} << QStringList{"/w/App"}
            << std::optional<QString>() << QStringList{};
        QTest::newRow("an empty name matches nothing")
            << QList<LMQueueItem>{task("a", "/elsewhere", "")} << QStringList{"/w/App"}
            << std::optional<QString>("") << QStringList{};
        // The name is a fallback for the whole list, not for each task: one folder match is enough
        // to leave out a task that fits by name alone.
        QTest::newRow("a folder match shuts the name out")
            << QList<LMQueueItem>{task("folder", "/w/App"), task("name", "/x", "App")}
            << QStringList{"/w/App"} << std::optional<QString>("App") << QStringList{"folder"};
        // As a plain prefix "/" would take in every absolute path, so /w must not count as its
        // subfolder.
        QTest::newRow("the root holds only itself")
            << QList<LMQueueItem>{task("root", "/"), task("deep", "/w")} << QStringList{"/"}
            << std::optional<QString>() << QStringList{"root"};
    }
    void items() {
        QFETCH(QList<LMQueueItem>, tasks);
        QFETCH(QStringList, dirs);
        QFETCH(std::optional<QString>, project);
        QFETCH(QStringList, expected);
        QCOMPARE(ids(LMQueueLive::items(tasks, dirs, project)), expected);
    }
};

QTEST_GUILESS_MAIN(TestQueueMatch)
#include "TestQueueMatch.moc"
