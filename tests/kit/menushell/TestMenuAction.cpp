#include "kit/menushell/MenuAction.h"

#include <QAction>
#include <QPointer>
#include <QTest>

// A closure as a menu item's target: it runs on the item's trigger and lives exactly as long as the item.
class TestMenuAction : public QObject {
    Q_OBJECT

private slots:
    void firesOnTrigger() {
        QAction action(QStringLiteral("Open"));
        int runs = 0;
        LMMenuAction::attach(&action, [&] { ++runs; });
        action.trigger();
        action.trigger();
        QCOMPARE(runs, 2);
    }

    // The item owns its target: a menu that is gone takes the closure with it, and nothing runs later.
    void livesWithItsItem() {
        auto* menu = new QObject;
        auto* item = new QAction(QStringLiteral("Quit"), menu);
        auto holder = std::make_shared<int>(0);
        QPointer<LMMenuAction> target = LMMenuAction::attach(item, [holder] { ++*holder; });
        QCOMPARE(target->parent(), item);
        item->trigger();
        QCOMPARE(*holder, 1);
        delete menu;
        QVERIFY(target.isNull());
        // Only this test's copy of the captured value is left.
        QCOMPARE(holder.use_count(), 1L);
    }

    void emptyClosureDoesNothing() {
        LMMenuAction action({});
        action.fire();
    }
};

QTEST_MAIN(TestMenuAction)
#include "TestMenuAction.moc"
