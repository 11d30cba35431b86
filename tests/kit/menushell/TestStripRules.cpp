/*
 * Checks the rules behind the strip: which position to store, in which process it starts, when the
 * battery icon counts as shown, and how change notices are gathered into reloads. The first three
 * are functions of their arguments, so tables or direct calls cover them. The reload tests put a
 * FakeClock in as the shared clock before they build LMStripReloads, move time by hand, and take
 * the clock out again at the end.
 */
#include "kit/menushell/MenuStrip.h"
#include "platform/Clock.h"

#include <QProcessEnvironment>
#include <QTest>
#include <QVariant>

class TestStripRules : public QObject {
    Q_OBJECT

private slots:
    void positions_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("written"); // -1 when the stored one stays
        QTest::newRow("nothing") << QVariant() << 306.0;
        QTest::newRow("first build 330") << QVariant(330.0) << 306.0;
        QTest::newRow("first build 320") << QVariant(320) << 306.0;
        QTest::newRow("chosen 500") << QVariant(500.0) << -1.0;
        // Text is not taken for a number even when it reads like one, so it is replaced, whereas
        // the number 500 is kept.
        QTest::newRow("not a number") << QVariant(QStringLiteral("500")) << 306.0;
    }
    void positions() {
        QFETCH(QVariant, stored);
        QFETCH(double, written);
        // An empty optional means nothing is to be written; it becomes -1, which no row expects as
        // a real position.
        QCOMPARE(LMStripRules::positionToStore(stored, LMStripRules::modulesPosition).value_or(-1), written);
        QCOMPARE(LMStripRules::positionKey("app.delmar.os.strip.modules"),
                 QStringLiteral("NSStatusItem Preferred Position app.delmar.os.strip.modules"));
    }

    void startsOnlyInTheHub_data() {
        QTest::addColumn<std::optional<QString>>("bundle");
        QTest::addColumn<std::optional<QString>>("strip");
        QTest::addColumn<bool>("starts");
        const std::optional<QString> hub = QStringLiteral("app.delmar.os"), unset;
        QTest::newRow("hub") << hub << unset << true;
        QTest::newRow("LM_STRIP 0") << hub << std::optional<QString>("0") << false;
        QTest::newRow("LM_STRIP empty") << hub << std::optional<QString>("") << true;
        QTest::newRow("LM_STRIP 00") << hub << std::optional<QString>("00") << true;
        QTest::newRow("another app") << std::optional<QString>("app.delmar.os.x") << unset << false;
        QTest::newRow("no bundle") << unset << unset << false;
    }
    void startsOnlyInTheHub() {
        QFETCH(std::optional<QString>, bundle);
        QFETCH(std::optional<QString>, strip);
        QFETCH(bool, starts);
        QProcessEnvironment env;
        // An unset value leaves the variable out, which differs from inserting an empty one. The
        // environment starts empty, so an LM_STRIP set for the test run has no influence. Only the
        // exact text "0" prevents the start.
        if (strip) env.insert("LM_STRIP", *strip);
        QCOMPARE(LMStripRules::startsIn(bundle, env), starts);
    }

    void batteryIcon() {
        LMMenuBarIconRecord dead, live;
        dead.bundle = live.bundle = "app.delmar.voltana";
        dead.pid = 0;
        live.pid = 42;
        const auto alive = [](const LMMenuBarIconRecord& r) { return r.pid == 42; };
        QVERIFY(!LMStripRules::batteryIconShown({}, {}, alive));
        QVERIFY(!LMStripRules::batteryIconShown({dead}, {}, alive));
        // One live record is enough, even behind a dead one with the same bundle id. Naming that
        // bundle in the second list hides it again.
        QVERIFY(LMStripRules::batteryIconShown({dead, live}, {}, alive));
        QVERIFY(!LMStripRules::batteryIconShown({live}, {"app.delmar.voltana"}, alive));
    }

    void burstGivesOneReload() {
        FakeClock clock;
        Clock::setShared(&clock);
        int reloads = 0;
        LMStripReloads reloader([&] { ++reloads; });
        // Notices come at 0, 60 and so on up to 540 ms, and the loop leaves the clock at 600. The
        // delay runs from the first notice: restarted by each one, it would end at 1240 ms, not
        // 700.
        for (int i = 0; i < 10; ++i) {
            reloader.changed();
            clock.advance(std::chrono::milliseconds(60));
        }
        QCOMPARE(reloads, 0);
        clock.advance(std::chrono::milliseconds(100));
        QCOMPARE(reloads, 1); // 0.7 s after the first notice
        reloader.changed();
        reloader.changed();
        clock.advance(std::chrono::milliseconds(699));
        QCOMPARE(reloads, 1);
        clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(reloads, 2);
        clock.advance(std::chrono::seconds(5));
        QCOMPARE(reloads, 2);
        Clock::setShared(nullptr);
    }

    void reloadThatReportsAChange() {
        FakeClock clock;
        Clock::setShared(&clock);
        int reloads = 0;
        // Declared before the object is made so that the callback can reach the reloader it
        // belongs to; it runs only once the pointer is set.
        std::unique_ptr<LMStripReloads> reloader;
        reloader = std::make_unique<LMStripReloads>([&] {
            if (++reloads == 1) reloader->changed();
        });
        reloader->changed();
        // The first second runs reload one, whose own notice asks for another; the next second
        // runs that. A reloader still counting itself as pending during the callback would lose
        // this notice.
        clock.advance(1);
        clock.advance(1);
        QCOMPARE(reloads, 2);
        QVERIFY(!reloader->pending());
        Clock::setShared(nullptr);
    }
};

QTEST_GUILESS_MAIN(TestStripRules)
#include "TestStripRules.moc"
