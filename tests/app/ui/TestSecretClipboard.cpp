/*
 * Copies secrets and checks that each is taken off the clipboard after its delay or at quit, while
 * text copied after it stays. Most tests write through Clipboard::system() and read back through
 * QClipboard, so they share one clipboard; the last uses a TestClipboard of its own. The callback
 * given to a copy tells a test that the delay's job has run, whether or not there was still a
 * secret to clear.
 */
#include "app/ui/SecretClipboard.h"
#include "platform/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>
#include <QtTest>

using namespace std::chrono_literals;

// On the real clipboard of the offscreen platform, with the minute shortened.
class TestSecretClipboard : public QObject {
    Q_OBJECT

    static QClipboard* board() { return QGuiApplication::clipboard(); }
    static QString text() { return board()->text(); }

    // The quit is posted through a zero timer because it must arrive inside exec(); called before
    // the loop starts, it would not end it. When exec() returns, aboutToQuit has been emitted, and
    // the application object still exists, so the clipboard can be read.
    static void quitSoon() {
        QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
    }

private slots:
    // Qt Test runs this before each test function and each data row, so no row starts with the
    // text of the one before.
    void init() { board()->clear(); }

    void marksTheCopyForClipboardManagers() {
        SecretClipboard::copy(Clipboard::system(), QStringLiteral("hunter2 ü"), {}, 60s);
        const QMimeData* data = board()->mimeData();
        QVERIFY(data);
        QVERIFY(data->hasFormat(QStringLiteral("text/plain")));
        QCOMPARE(data->text(), QStringLiteral("hunter2 ü"));
        // Klipper leaves a copy with this hint out of its history.
        QCOMPARE(data->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
    }

    void clearsOnlyWhatIsStillItsOwn_data() {
        QTest::addColumn<QString>("second");  // a second secret copied right after the first
        QTest::addColumn<QString>("foreign"); // then something copied by anyone else
        QTest::addColumn<QString>("afterFirst");
        QTest::addColumn<QString>("afterBoth");
        QTest::newRow("left alone") << QString() << QString() << QString() << QString();
        QTest::newRow("another copy kept") << QString() << "notes"
                                           << "notes"
                                           << "notes";
        // At 100 ms the first job finds "second" and must leave it; the second job empties the
        // clipboard at 400 ms.
        QTest::newRow("second secret cleared later") << "second" << QString() << "second" << QString();
        QTest::newRow("copy after two secrets kept") << "second"
                                                     << "notes"
                                                     << "notes"
                                                     << "notes";
    }

    void clearsOnlyWhatIsStillItsOwn() {
        QFETCH(QString, second);
        QFETCH(QString, foreign);
        QFETCH(QString, afterFirst);
        QFETCH(QString, afterBoth);

        int first = 0, later = 0;
        // The callbacks hold references to the local counters, so the test has to wait for both
        // jobs before it returns.
        SecretClipboard::copy(
            Clipboard::system(), QStringLiteral("first"), [&] { ++first; }, 100ms);
        if (!second.isEmpty())
            SecretClipboard::copy(
                Clipboard::system(), second, [&] { ++later; }, 400ms);
        if (!foreign.isEmpty()) board()->setText(foreign);

        QTRY_COMPARE(first, 1);
        QCOMPARE(text(), afterFirst);
        if (!second.isEmpty()) {
            QCOMPARE(later, 0);
            QTRY_COMPARE(later, 1);
        }
        QCOMPARE(text(), afterBoth);
        // Longer than the first delay of 100 ms, so a job that ran again would raise the count to
        // 2.
        QTest::qWait(150);
        QCOMPARE(first, 1);
    }

    void quitClearsAPendingSecretOnly_data() {
        QTest::addColumn<QString>("foreign");
        QTest::addColumn<QString>("afterQuit");
        QTest::newRow("secret still there") << QString() << QString();
        QTest::newRow("another copy") << "notes"
                                      << "notes";
    }

    void quitClearsAPendingSecretOnly() {
        QFETCH(QString, foreign);
        QFETCH(QString, afterQuit);
        // With 60 s to go, only the quit can clear the secret during the test.
        SecretClipboard::copy(Clipboard::system(), QStringLiteral("pending"), {}, 60s);
        if (!foreign.isEmpty()) board()->setText(foreign);
        quitSoon();
        QCOMPARE(text(), afterQuit);
    }

    void quitLeavesAClearedClipboardToOthers() {
        // The job has run: what is copied after it belongs to someone else, even the same text.
        bool done = false;
        SecretClipboard::copy(
            Clipboard::system(), QStringLiteral("gone"), [&] { done = true; }, 10ms);
        // The job must be over before the same text is set again, or it would still count as
        // pending at quit.
        QTRY_VERIFY(done);
        board()->setText(QStringLiteral("gone"));
        quitSoon();
        QCOMPARE(text(), QStringLiteral("gone"));
    }

    void testDoubleCountsEveryChange() {
        TestClipboard board;
        int calls = 0;
        SecretClipboard::copy(
            board, QStringLiteral("s"), [&] { ++calls; }, 10ms);
        QVERIFY(board.concealed());
        // The callback still comes once, but "mine" stays and is no longer concealed.
        board.copyElsewhere(QStringLiteral("mine"));
        QTRY_COMPARE(calls, 1);
        QCOMPARE(board.text(), QStringLiteral("mine"));
        QVERIFY(!board.concealed());
    }
};

// Creates the application object that QGuiApplication::clipboard() needs, then runs the private
// slots.
QTEST_MAIN(TestSecretClipboard)
#include "TestSecretClipboard.moc"
