#include "kit/menushell/MenuScroller.h"

#include <QScrollBar>
#include <QTest>

namespace {

// Content of a fixed height at any width.
QWidget* block(int height) {
    auto* w = new QWidget;
    w->setMinimumHeight(height);
    w->setFixedHeight(height);
    return w;
}

} // namespace

// The scrolling rows keep their place across content changes.
class TestMenuScroller : public QObject {
    Q_OBJECT

private slots:
    void restore_data() {
        QTest::addColumn<int>("scrolled");
        QTest::addColumn<int>("newHeight");
        QTest::addColumn<int>("offset");
        // A 400-high window over 1000 points of rows.
        QTest::newRow("kept at 300") << 300 << 1000 << 300;
        QTest::newRow("shrunk to 120") << 300 << 520 << 120;
        QTest::newRow("top stays at the top") << 0 << 1000 << 0;
    }
    void restore() {
        QFETCH(int, scrolled);
        QFETCH(int, newHeight);
        QFETCH(int, offset);
        LMMenuScroller scroller;
        scroller.resize(316, 400);
        scroller.setContent(block(1000));
        scroller.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scroller));
        scroller.verticalScrollBar()->setValue(scrolled);
        QCOMPARE(int(scroller.offset()), scrolled);
        scroller.setContent(block(newHeight));
        QCOMPARE(int(scroller.offset()), offset);
    }

    // Before the view has a width, the rows are laid out 316 wide.
    void widthBeforeLayout() {
        LMMenuScroller scroller;
        scroller.resize(0, 0);
        QWidget* content = block(50);
        scroller.setContent(content);
        QCOMPARE(content->width(), 316);
    }
};

QTEST_MAIN(TestMenuScroller)
#include "TestMenuScroller.moc"
