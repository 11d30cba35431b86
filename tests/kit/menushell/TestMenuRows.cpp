#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "kit/menushell/MenuBlocks.h"
#include "kit/menushell/MenuRows.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/Sheet.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QTest>

namespace {

LMMenuButtonSpec spec(const QString& title) {
    LMMenuButtonSpec s;
    s.title = title;
    return s;
}

void hover(QWidget& widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&widget, &enter);
}

} // namespace

class TestMenuRows : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestMenuRows")};

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }

    void drawnSymbol() {
        QCOMPARE(lmDrawnSymbol("lock.shield"), QStringLiteral("lock.shield"));
        QCOMPARE(lmDrawnSymbol("no.such.symbol"), QStringLiteral("macwindow"));
        QCOMPARE(lmDrawnSymbol(""), QStringLiteral("macwindow"));
    }

    // Hovered and enabled: the accent fill, and a click runs. Disabled: dimmed, no fill, nothing runs.
    void enabledAndDisabled_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("enabled") << true;
        QTest::newRow("disabled") << false;
    }
    void enabledAndDisabled() {
        QFETCH(bool, enabled);
        int runs = 0;
        LMMenuButtonSpec s = spec("Open");
        s.enabled = enabled;
        s.pill = QStringLiteral("3");
        s.run = [&] { ++runs; };
        LMMenuButton button(s);
        hover(button);
        QVERIFY(button.hovered());
        QCOMPARE(button.background(false).alpha() > 0, enabled);
        if (enabled) {
            QColor want = Look::accentColor().resolve(false);
            want.setAlphaF(want.alphaF() * 0.2);
            QCOMPARE(button.background(false), want);
        }
        button.resize(button.sizeHint().expandedTo(QSize(316, 0)));
        QTest::mouseClick(&button, Qt::LeftButton);
        button.click();
        QCOMPARE(runs, enabled ? 2 : 0);
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button.graphicsEffect());
        QCOMPARE(effect != nullptr, !enabled);
        if (effect) QCOMPARE(effect->opacity(), 0.45);
    }

    // A top-level row without an icon keeps the icon's place; the same row one level down has none.
    void iconPlace() {
        LMMenuButtonSpec top = spec("Plain");
        LMMenuButtonSpec nested = top;
        nested.depth = 1;
        LMMenuButtonSpec withIcon = nested;
        withIcon.icon = QStringLiteral("lock.shield");
        const int w0 = LMMenuButton(top).sizeHint().width();
        const int w1 = LMMenuButton(nested).sizeHint().width();
        QCOMPARE(w0 - w1, 26);
        QCOMPARE(LMMenuButton(withIcon).sizeHint().width(), w0);
    }

    void tooltip() {
        LMMenuButtonSpec s = spec("Open");
        QCOMPARE(LMMenuButton(s).toolTip(), QString());
        s.hint = QStringLiteral("Opens the app (⌘K)");
        QCOMPARE(LMMenuButton(s).toolTip(), QStringLiteral("Opens the app (⌘K)"));
    }

    // The setter runs before the panel is told, so the rebuilt panel shows the new state.
    void toggleOrder() {
        QStringList calls;
        bool state = true;
        LMMenuToggle t{"wifi", "Wi-Fi", "wifi.router.fill", [&] { return state; },
                       [&](bool on) {
                           state = on;
                           calls << QStringLiteral("set %1").arg(on);
                       }};
        LMMenuToggleRow row(t, 0, [&] { calls << QStringLiteral("changed %1").arg(state); });
        QVERIFY(row.row()->isOn());
        row.row()->toggle()->click();
        QCOMPARE(calls, QStringList({"set 0", "changed 0"}));
        hover(row);
        QVERIFY(row.hovered());
    }

    void lookButton() {
        int runs = 0;
        LMMenuLookButton button([&] { ++runs; });
        QCOMPARE(button.accessibleName(), QStringLiteral("lm-menu-look"));
        button.resize(316, button.sizeHint().height());
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(runs, 1);
    }

    void renders() {
        for (const bool dark : {false, true}) {
            Sheet sheet(dark);
            LMMenuButtonSpec a = spec("Open Battery");
            a.icon = QStringLiteral("lock.shield");
            a.value = QStringLiteral("82%");
            sheet.add(new LMMenuButton(a));
            LMMenuButtonSpec b = spec("Updates");
            b.pill = QStringLiteral("3");
            b.tone = LMMenuTone::orange;
            b.chevron = QStringLiteral("chevron.down");
            sheet.add(new LMMenuButton(b));
            LMMenuButtonSpec c = spec("Disabled with a pill");
            c.enabled = false;
            c.pill = QStringLiteral("off");
            sheet.add(new LMMenuButton(c));
            LMMenuButtonSpec d =
                spec("A very long title that does not fit into the row and is cut at its end");
            d.depth = 1;
            d.icon = QStringLiteral("no.such.symbol");
            sheet.add(new LMMenuButton(d));
            bool on = true;
            sheet.add(new LMMenuToggleRow(
                {"t", "Start at login", "folder.fill", [&] { return on; }, [](bool) {}}, 0, {}));
            sheet.add(new LMMenuLookButton({}));
            const QImage image = sheet.render({332, 300});
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/menu-rows-%1.png").arg(dark ? "dark" : "light")));
            QCOMPARE(meanLightness(image) < 0.5, dark);
        }
        Look::shared().setTheme(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestMenuRows)
#include "TestMenuRows.moc"
