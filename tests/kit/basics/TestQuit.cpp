/*
 * Tests the quit functions in two ways. The key rule and the initial state are checked directly,
 * while anything that really quits runs in a separate helper process, because it would end the
 * test itself. runHelper starts the helper in a chosen mode and returns its exit code and output
 * lines, and the tests judge how it ended from these two.
 */
#include "kit/basics/Quit.h"

#include <QProcess>
#include <QTest>

using LMQuit::Modifier;

Q_DECLARE_METATYPE(LMQuit::Modifiers)

namespace {

struct Run {
    // Stays -1 when the helper timed out or crashed, so it matches no expected code.
    int exitCode = -1;
    QList<QByteArray> lines;
};

Run runHelper(const QString& mode) {
    QProcess process;
    process.start(QStringLiteral(QUIT_HELPER), {mode});
    Run run;
    if (!process.waitForFinished(20000)) {
        process.kill();
        // After the kill the process still has to be waited for, so that the QProcess is not
        // destroyed while it runs.
        process.waitForFinished();
        return run;
    }
    if (process.exitStatus() == QProcess::NormalExit) run.exitCode = process.exitCode();
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) run.lines << line;
    return run;
}

} // namespace

class TestQuit : public QObject {
    Q_OBJECT

private slots:
    void quitKey_data() {
        QTest::addColumn<LMQuit::Modifiers>("modifiers");
        QTest::addColumn<QString>("chars");
        QTest::addColumn<bool>("quits");
        QTest::newRow("command q") << LMQuit::Modifiers(Modifier::command) << "q" << true;
        QTest::newRow("command Q") << LMQuit::Modifiers(Modifier::command) << "Q" << true;
        QTest::newRow("command shift q") << (Modifier::command | Modifier::shift) << "q" << false;
        QTest::newRow("command option q") << (Modifier::command | Modifier::option) << "q" << false;
        QTest::newRow("command control q") << (Modifier::command | Modifier::control) << "q" << false;
        // Caps lock counts as a modifier here, so the chord is refused; only command alone passes.
        QTest::newRow("caps lock on") << (Modifier::command | Modifier::capsLock) << "q" << false;
        QTest::newRow("function key") << (Modifier::command | Modifier::function) << "q" << false;
        QTest::newRow("numeric pad") << (Modifier::command | Modifier::numericPad) << "q" << false;
        QTest::newRow("help") << (Modifier::command | Modifier::help) << "q" << false;
        QTest::newRow("q alone") << LMQuit::Modifiers() << "q" << false;
        QTest::newRow("command w") << LMQuit::Modifiers(Modifier::command) << "w" << false;
        QTest::newRow("two letters") << LMQuit::Modifiers(Modifier::command) << "qq" << false;
        // The typed character decides and not the key's position, so a Cyrillic letter does not
        // quit.
        QTest::newRow("cyrillic") << LMQuit::Modifiers(Modifier::command) << "й" << false;
    }
    void quitKey() {
        QFETCH(LMQuit::Modifiers, modifiers);
        QFETCH(QString, chars);
        QFETCH(bool, quits);
        QCOMPARE(LMQuit::isQuitKey(modifiers, &chars), quits);
    }

    // A null pointer means that the event carries no characters, and that is never the quit key.
    void quitKeyNeedsCharacters() { QVERIFY(!LMQuit::isQuitKey(Modifier::command, nullptr)); }

    void notQuittingAtStart() {
        QVERIFY(!LMQuit::isQuitting());
        QVERIFY(!LMQuit::shortcutInstalled());
    }

    void refusedQuitStillEndsTheProcess() {
        // One request however often quit() is called; the application refuses it, and the process
        // ends with 0 anyway, without leaving its event loop.
        const Run run = runHelper(QStringLiteral("twice"));
        // The helper returns 3 after its event loop, so 0 means that the process was ended from
        // somewhere else.
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.count("quit-request"), 1);
        // The list compares whole lines, so "not quitting" would not satisfy this.
        QVERIFY(run.lines.contains("quitting"));
        QVERIFY(!run.lines.contains("ended"));
    }

    void menuItemQuits() {
        const Run run = runHelper(QStringLiteral("menu"));
        QVERIFY(run.lines.contains("item Выйти Ctrl+Q"));
        // No filter refuses the request in this mode, so the event loop ends and the helper gets
        // to its last line.
        QVERIFY(run.lines.contains("ended"));
        QCOMPARE(run.exitCode, 3); // the application's own ending, before the forced one
    }

    void shortcutCatchesOnlyTheQuitKey() {
        const Run run = runHelper(QStringLiteral("key"));
        QVERIFY(run.lines.contains("installed"));
        // The two other chords reach the window; the quit key is swallowed and quits.
        QCOMPARE(run.lines.count("window-key"), 2);
        // The order matters: the helper reports "not quitting" after the two chords with extra
        // modifiers and "quitting" after plain Ctrl+Q.
        const qsizetype notYet = run.lines.indexOf("not quitting");
        QVERIFY(notYet >= 0);
        QVERIFY(run.lines.indexOf("quitting") > notYet);
        QVERIFY(run.lines.contains("ended"));
        QCOMPARE(run.exitCode, 3);
    }
};

QTEST_GUILESS_MAIN(TestQuit)
#include "TestQuit.moc"
