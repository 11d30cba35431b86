/*
 * Drives a menu search bar through real key presses and clicks, checking that its field, clear
 * button and change signal stay in step. A second test puts a live bar and a measuring bar in one
 * window and asks each for the focus. Both wait for their window first, since visibility and focus
 * mean nothing before that.
 */
#include "kit/menushell/MenuSearchBar.h"
#include "tests/kit/KitFixture.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

class TestMenuSearchBar : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestMenuSearchBar")};

private slots:
    // The clear button shows from the first character and goes when the field empties, by hand or by it.
    void clearButton() {
        LMMenuSearchBar bar(true);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QSignalSpy queries(&bar, &LMMenuSearchBar::queryChanged);
        QVERIFY(!bar.clearButton()->isVisible());
        QCOMPARE(bar.field()->placeholderText(), QStringLiteral("Find an app"));
        QTest::keyClicks(bar.field(), "b");
        QVERIFY(bar.clearButton()->isVisible());
        QTest::keyClick(bar.field(), Qt::Key_Backspace);
        QVERIFY(!bar.clearButton()->isVisible());
        QTest::keyClicks(bar.field(), "bat");
        bar.clearButton()->click();
        QCOMPARE(bar.query(), QString());
        QVERIFY(!bar.clearButton()->isVisible());
        QCOMPARE(queries.last().at(0).toString(), QString());
        // One signal per edit: "b", backspace, three letters of "bat", then a single one for the
        // clear.
        QCOMPARE(queries.count(), 6);
    }

    // Each opening focuses a live bar; a measuring bar never takes the focus.
    void focus() {
        QWidget window;
        auto* live = new LMMenuSearchBar(true, &window);
        auto* measuring = new LMMenuSearchBar(false, &window);
        measuring->move(0, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        live->focus();
        QVERIFY(QTest::qWaitFor([&] { return live->field()->hasFocus(); }));
        // Takes the focus off the field, so the second call has something to bring back.
        window.setFocus();
        live->focus();
        QVERIFY(QTest::qWaitFor([&] { return live->field()->hasFocus(); }));
        measuring->focus();
        QVERIFY(!measuring->field()->hasFocus());
        // With this policy, Tab and clicks pass the field by too.
        QCOMPARE(measuring->field()->focusPolicy(), Qt::NoFocus);
    }
};

QTEST_MAIN(TestMenuSearchBar)
#include "TestMenuSearchBar.moc"
