/*
 * Drives the steps panel and its small glyph widgets through Qt Test and checks what they show,
 * animate and call back. States are built relative to a clock that the test advances by hand, so
 * elapsed times and stall thresholds are reached without real waiting, while animations still run
 * in real time and are polled with timeouts. The helpers chain: a list of statuses becomes steps,
 * the steps become a state, and the state becomes a shown panel whose callbacks bump counters. App
 * activity and the look are shared by the whole process, so one test's setting reaches the next
 * unless it is set again.
 */
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/gateway/AppActive.h"
#include "kit/gateway/StepGlyphs.h"
#include "kit/gateway/StepsPanel.h"
#include "kit/look/Look.h"
#include "tests/kit/KitFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// One fixed accent goes to the panels and glyphs, so a log line's colour can be compared with it
// exactly.
const QColor kAccent(10, 120, 250);
using Act = LMStepsPanelModel::Action;

// Turns a list of statuses into steps with ids p1, p2 and so on, starting 20 s apart from t0, in
// milliseconds. The ids matter: the panel's rows are later looked up by object names such as
// "step-p2".
std::vector<LMStep> plan(const QStringList& statuses, double t0) {
    std::vector<LMStep> out;
    const QStringList titles{"Разобрать задачу", "Найти место ошибки",  "Поправить разбор дат",
                             "Прогнать тесты",   "Собрать и проверить", "Написать заметку"};
    // Titles wrap around after the sixth, so a longer list of statuses would repeat them rather
    // than read past the end.
    for (int i = 0; i < statuses.size(); ++i) {
        LMStep s{QStringLiteral("p%1").arg(i + 1),
                 titles[i % titles.size()],
                 {},
                 statuses[i],
                 t0 + i * 20000.0,
                 {}};
        // Finished steps last 15 s: with t0 = 0 the second one starts at 20000 and ends at 35000.
        // Other statuses keep an empty end.
        if (statuses[i] == "done" || statuses[i] == "error") s.end = t0 + i * 20000.0 + 15000;
        // A step that waits or was skipped has not begun, so the start given above is taken away
        // again.
        if (statuses[i] == "wait" || statuses[i] == "skip") s.start.reset();
        out.push_back(s);
    }
    return out;
}

// Tallies of the panel's callbacks. The callbacks hold a reference to it, so declare it before the
// panel in a test: it is then destroyed after the panel.
struct Counts {
    int retry = 0;
    int proceed = 0;
    int stop = 0;
    int wait = 0;
};

} // namespace

// The step glyphs and the steps panel on the offscreen platform: their animations against the app's
// activity, the snooze on a clock the test moves, the buttons, folding, the log, and renders light and dark.
class TestStepsPanel : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestStepsPanel")};

    // The test clock's time in milliseconds since the epoch, as a double like the times in the
    // states. It moves on between tests, so states are built from it and not from fixed dates.
    double now() { return static_cast<double>(m_kit.clock().now().toMSecsSinceEpoch()); }

    // A running plan begun 200 s ago, with p1 done, p2 in progress and p3 waiting. The last sign
    // of life lies idle milliseconds back, which is what brings up the stall banner: 0 gives a
    // quiet panel, 130000 a slow one. Naming a tool moves the stall thresholds up.
    LMStepsState live(double idle, const QString& tool = {}) {
        LMStepsState s;
        s.source = "plan";
        s.phase = "running";
        s.started = now() - 200000;
        s.last = now() - idle;
        // The steps share the run's start as t0, so p2 began 180 s before now.
        s.steps = plan({"done", "now", "wait"}, *s.started);
        s.activity = LMStepActivity{tool.isEmpty() ? "Думаю…" : "Команда: ninja", now() - idle, tool};
        return s;
    }

    // With all set to false the four actions are null, which lets a test see which buttons the
    // panel still offers. The panel starts unfolded.
    std::unique_ptr<LMStepsPanel> panel(const LMStepsState& s, Counts& c, bool all = true) {
        auto p = std::make_unique<LMStepsPanel>(s, QStringLiteral("Arkel"), kAccent, 6, false,
                                                all ? LMStepsPanel::Action([&c] { ++c.retry; }) : nullptr,
                                                all ? LMStepsPanel::Action([&c] { ++c.proceed; }) : nullptr,
                                                all ? LMStepsPanel::Action([&c] { ++c.stop; }) : nullptr,
                                                all ? LMStepsPanel::Action([&c] { ++c.wait; }) : nullptr);
        p->resize(440, 300);
        // Needed for the visibility checks: isVisible() is false for any child of a window that
        // has not been shown.
        p->show();
        return p;
    }

private slots:
    void initTestCase() {
        // QImage::save() does not create directories, so the folder for the renders has to exist
        // before the first picture is written.
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        Look::shared().setStyle(QStringLiteral("ocean"));
    }
    // Runs before each test function and each data row, undoing a test that left the app inactive.
    // Without it the glyphs would rest and the animation checks would fail.
    void init() { LMAppActive::shared().setActive(true); }

    void appActivity() {
        LMAppActive& app = LMAppActive::shared();
        QSignalSpy changes(&app, &LMAppActive::activeChanged);
        app.setActive(false);
        // Setting the same value again must not signal: of the three calls two change something,
        // hence the count of 2 below.
        app.setActive(false);
        QCOMPARE(app.property("active").toBool(), false);
        app.setActive(true);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
    }

    void clock() {
        Counts c;
        const auto p = panel(live(0), c);
        // 200 s since the start read as 3:20, and one second on the test clock makes it 3:21.
        QCOMPARE(p->model().elapsed, QStringLiteral("идёт 3:20"));
        m_kit.clock().advance(1);
        QCOMPARE(p->model().elapsed, QStringLiteral("идёт 3:21"));
        LMStepsState done = live(0);
        done.phase = "done";
        // The new state starts 200 s before now and ends 5 s after it, so the run measures 205 s,
        // or 3:25, wherever the clock stands.
        done.ended = now() + 5000;
        p->setState(done);
        // A finished run is measured to its end and redrawn hourly.
        QCOMPARE(p->model().elapsed, QStringLiteral("3:25"));
        const int pending = m_kit.clock().pending();
        // One second short of the hour: the text stands still and the clock's pending count is
        // what it was.
        m_kit.clock().advance(3599);
        QCOMPARE(p->model().elapsed, QStringLiteral("3:25"));
        QCOMPARE(m_kit.clock().pending(), pending);
    }

    // The running count and the other times are drawn in the look's own font, each digit centred in a
    // cell of the widest digit's width: the text keeps its width as the digits change.
    void digitsKeepTheirWidth() {
        Counts c;
        const auto p = panel(live(0), c);
        LMDigitsLabel* elapsed = nullptr;
        // The label is found by its text, which is known because the clock has not moved since the
        // state was built.
        for (LMDigitsLabel* label : p->findChildren<LMDigitsLabel*>())
            if (label->text() == QStringLiteral("идёт 3:20")) elapsed = label;
        QVERIFY(elapsed);
        QCOMPARE(elapsed->font().family(), Look::shared().font(12).family());
        const QFont f = elapsed->font();
        const QFontMetricsF m(f);
        // The cell must hold the widest digit, so each of the ten is measured against it.
        const double cell = LMDigitsLabel::cell(f);
        for (char d = '0'; d <= '9'; ++d)
            QVERIFY(m.horizontalAdvance(QLatin1Char(d)) <= cell);
        const double words =
            m.horizontalAdvance(QStringLiteral("идёт ")) + m.horizontalAdvance(QLatin1Char(':'));
        // Three digits with very different shapes give one width: the plain text and the colon at
        // their natural advance plus three cells. 4:70 is no real time, but only its digits count
        // here.
        for (const char* text : {"идёт 1:11", "идёт 8:08", "идёт 4:70"})
            QVERIFY(std::abs(LMDigitsLabel::textWidth(QString::fromUtf8(text), f) - (words + 3 * cell)) <
                    0.01);
        // A label asks for just that width.
        LMDigitsLabel one;
        one.setFont(f);
        one.setText(QStringLiteral("1"));
        // The size hint is in whole pixels, so the fractional cell is rounded up; rounding down
        // would clip the digit.
        QCOMPARE(one.sizeHint().width(), int(std::ceil(cell)));
    }

    void dotWithoutLifeHasNoRing() {
        LMPulseDot dot(kAccent, false, false);
        dot.show();
        // A dot that is not live has no ring at all, as opposed to a live one at rest, whose ring
        // keeps its starting values.
        QVERIFY(!dot.ring());
        QVERIFY(!dot.animating());
    }

    void glyphsRestWhileInactive() {
        // Set before the glyphs exist, so this covers widgets created while the app is inactive;
        // the switches further down cover widgets already on screen.
        LMAppActive::shared().setActive(false);
        LMPulseDot dot(kAccent, true, false);
        LMStepIcon icon(QStringLiteral("now"), kAccent);
        LMStepsBar bar(std::nullopt, true, {kAccent});
        bar.resize(200, 5);
        for (QWidget* w : std::initializer_list<QWidget*>{&dot, &icon, &bar})
            w->show();
        QVERIFY(!dot.animating() && !icon.animating() && !bar.animating());
        QCOMPARE(dot.ring(), std::make_pair(0.6, 0.9));
        QCOMPARE(icon.glow(), 0.0);
        // The fill is an offset and a width. At rest the sweeping part covers -64 to 0, just left
        // of the bar's edge.
        QCOMPARE(bar.fill(), std::make_pair(-64.0, 64.0));

        LMAppActive::shared().setActive(true);
        QVERIFY(dot.animating() && icon.animating() && bar.animating());
        LMAppActive::shared().setActive(false);
        QVERIFY(!dot.animating() && !icon.animating() && !bar.animating());
        // Going inactive must put the values back to rest and not freeze them wherever the
        // animation had got to.
        QCOMPARE(dot.ring(), std::make_pair(0.6, 0.9));
        QCOMPARE(bar.fill().first, -64.0);
    }

    void glyphsStartWhenShown() {
        LMStepIcon done(QStringLiteral("done"), kAccent);
        LMStepIcon now(QStringLiteral("now"), kAccent);
        // Nothing animates before the widget is shown, even with the app active and the status in
        // progress.
        QVERIFY(!now.animating());
        now.show();
        done.show();
        QVERIFY(now.animating());
        QVERIFY(!done.animating());
        // A change of status alone must stop the glow, with the icon still visible.
        now.set(QStringLiteral("done"), kAccent);
        QVERIFY(!now.animating());
    }

    void barStub_data() {
        QTest::addColumn<double>("percent"); // NaN: none
        QTest::addColumn<double>("width");
        // Nothing, no percent and a negative percent all leave a stub 5 wide. On the 200 wide bar
        // 50 gives 100, and 150 is held to the full 200.
        QTest::newRow("0") << 0.0 << 5.0;
        QTest::newRow("none") << qQNaN() << 5.0;
        QTest::newRow("-3") << -3.0 << 5.0;
        QTest::newRow("50") << 50.0 << 100.0;
        QTest::newRow("150") << 150.0 << 200.0;
    }
    void barStub() {
        QFETCH(double, percent);
        QFETCH(double, width);
        // The data column carries plain doubles, so NaN is turned back into an absent percent
        // here.
        LMStepsBar bar(qIsNaN(percent) ? std::nullopt : std::optional<double>(percent), false, {kAccent});
        bar.resize(200, 5);
        QCOMPARE(bar.fill(), std::make_pair(0.0, width));
    }

    void barMovesToANewPercent() {
        LMStepsBar bar(10, false, {kAccent});
        bar.resize(200, 5);
        bar.show();
        bar.set(60, false, {kAccent});
        // Right after the call the bar is still on its way from 10 to 60; a jump straight to the
        // new value would fail here.
        QVERIFY(bar.shown() < 60);
        QTRY_COMPARE_WITH_TIMEOUT(bar.shown(), 60.0, 10000);
    }

    void snooze_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<double>("idle");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<QString>("level");
        // Idle time is in milliseconds, the threshold in seconds. Each row starts past its
        // threshold, such as 130 s against 120, so the banner is up from the start. A running tool
        // gets longer limits: 240 and 900 in place of 120 and 480.
        QTest::newRow("slow") << "" << 130000.0 << 120 << "slow";
        QTest::newRow("stuck") << "" << 500000.0 << 480 << "stuck";
        QTest::newRow("slow, long tool") << "Bash" << 250000.0 << 240 << "slow";
        QTest::newRow("stuck, long tool") << "Bash" << 950000.0 << 900 << "stuck";
    }
    void snooze() {
        QFETCH(QString, tool);
        QFETCH(double, idle);
        QFETCH(int, threshold);
        QFETCH(QString, level);
        Counts c;
        const auto p = panel(live(idle, tool), c);
        QVERIFY(p->bannerBox()->isVisible());
        QCOMPARE(p->model().stall->level, level);
        QAbstractButton* wait = p->bannerButton(Act::wait);
        QVERIFY(wait);
        wait->click();
        QCOMPARE(c.wait, 1);
        // The panel remembers the moment of the click, and silence is then counted from there and
        // not from the last activity.
        QCOMPARE(p->snoozed(), now());
        QVERIFY(!p->bannerBox()->isVisible());
        m_kit.clock().advance(threshold - 1);
        // One second early this level must not be back, though a lower one may be: in the stuck
        // row 479 s have passed, well beyond the 120 s for slow.
        QVERIFY(!p->model().stall || p->model().stall->level != level);
        m_kit.clock().advance(1);
        QCOMPARE(p->model().stall->level, level);
        QVERIFY(p->bannerBox()->isVisible());
        // The banner that came back must carry a working button, so a second click is counted too.
        p->bannerButton(Act::wait)->click();
        QCOMPARE(c.wait, 2);
    }

    void snoozeWithoutWaitAction() {
        Counts c;
        const auto p = panel(live(130000), c, false);
        // Waiting works without a callback because the snooze is the panel's own doing. The stop
        // buttons have nothing to call, so they are left out.
        p->bannerButton(Act::wait)->click();
        QVERIFY(!p->bannerBox()->isVisible());
        QVERIFY(!p->bannerButton(Act::stopAndRetry));
        QVERIFY(!p->bannerButton(Act::stop));
    }

    void buttons() {
        Counts c;
        const auto p = panel(live(130000), c);
        // Stop and retry calls the retry action alone; the stop count of 1 below comes from the
        // separate stop button.
        p->bannerButton(Act::stopAndRetry)->click();
        p->bannerButton(Act::stop)->click();
        QCOMPARE(c.retry, 1);
        QCOMPARE(c.stop, 1);
        LMStepsState failed = live(0);
        failed.phase = "error";
        failed.ended = now();
        failed.steps[1].status = "error";
        p->setState(failed);
        QVERIFY(p->bannerBox()->isVisible());
        // The plain retry of a failed run shares its callback with stop and retry, which is why
        // the count reaches 2.
        p->bannerButton(Act::retry)->click();
        p->bannerButton(Act::proceed)->click();
        QCOMPARE(c.retry, 2);
        QCOMPARE(c.proceed, 1);
        QCOMPARE(c.stop, 1);
        QCOMPARE(c.wait, 0);
    }

    void folding() {
        Counts c;
        // 130 s of silence bring up the banner, so the test can see that folding leaves it in
        // place.
        LMStepsState s = live(130000);
        s.log = {LMStepLog{1, now(), "tool", "Читаю App"}};
        s.activity->title = "Читаю App";
        const auto p = panel(s, c);
        QVERIFY(p->stepsBox()->isVisible() && p->activityBox()->isVisible() && p->logBox()->isVisible());
        p->foldButton()->click();
        QVERIFY(p->collapsed());
        // The steps fold with an animation and are hidden at its end, so this one is polled. The
        // activity and the log are checked right after it.
        QTRY_VERIFY_WITH_TIMEOUT(!p->stepsBox()->isVisible(), 10000);
        QVERIFY(!p->activityBox()->isVisible() && !p->logBox()->isVisible());
        QVERIFY(p->bannerBox()->isVisible());
        // The panel's own choices outlive new states.
        p->setState(s);
        QVERIFY(p->collapsed());
        QVERIFY(!p->stepsBox()->isVisible());
        p->foldButton()->click();
        QVERIFY(p->stepsBox()->isVisible() && p->logBox()->isVisible());
        // The animation limits the box's height while it opens. The limit has to be lifted at the
        // end, or steps added later would be cut off.
        QTRY_COMPARE_WITH_TIMEOUT(p->stepsBox()->maximumHeight(), QWIDGETSIZE_MAX, 10000);
    }

    void logFollowsItsLastLine() {
        Counts c;
        LMStepsState s = live(0);
        for (qint64 n = 163; n <= 412; ++n)
            s.log.push_back(LMStepLog{n, now(), n % 2 ? "text" : "tool", QStringLiteral("строка %1").arg(n)});
        const auto p = panel(s, c);
        QVERIFY(!p->logArea()->isVisible());
        p->logButton()->click();
        QVERIFY(p->logArea()->isVisible());
        QVERIFY(p->logArea()->height() <= 200);
        const auto labels = p->logArea()->widget()->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 200);
        // The count in the title is the number of the last line, 412, and not the 250 entries held
        // or the 200 drawn.
        QCOMPARE(p->logButton()->text(), QStringLiteral("▾ Что делает помощник — журнал (412)"));
        QScrollBar* bar = p->logArea()->verticalScrollBar();
        // The scroll range is known once the layout has run in the event loop, so it is awaited
        // before the position is compared.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, 10000);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(0);
        s.log.push_back(LMStepLog{413, now(), "ok", "✓ готово"});
        p->setState(s);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 10000);
        QLabel* tool = nullptr;
        for (QLabel* l : p->logArea()->widget()->findChildren<QLabel*>())
            if (l->property("lmLine").toLongLong() == 214) tool = l;
        QVERIFY(tool);
        QCOMPARE(tool->property("lmColor").value<QColor>(), kAccent);
    }

    // A streamed line that grew since it was shown is drawn with its new text.
    void grownLineRedrawn() {
        Counts c;
        LMStepsState s = live(0);
        s.log.push_back(LMStepLog{1, now(), "text", "Hel"});
        const auto p = panel(s, c);
        p->logButton()->click();
        const auto line = [&p] {
            for (QLabel* l : p->logArea()->widget()->findChildren<QLabel*>())
                if (l->property("lmLine").toLongLong() == 1) return l;
            return static_cast<QLabel*>(nullptr);
        };
        QVERIFY(line() && line()->text().contains("Hel"));
        QLabel* shown = line();
        s.log.back().text = QStringLiteral("Hello, world");
        p->setState(s);
        // The same label must be reused, found by the line's number, with its text replaced.
        QCOMPARE(line(), shown);
        QVERIFY2(line()->text().contains("Hello, world"), qPrintable(line()->text()));
    }

    // The log's colours follow a switch between light and dark.
    void logFollowsTheScheme() {
        Counts c;
        LMStepsState s = live(0);
        s.log.push_back(LMStepLog{1, now(), "text", "ответ"});
        Look::shared().setTheme("light");
        const auto p = panel(s, c);
        p->logButton()->click();
        QLabel* l = p->logArea()->widget()->findChild<QLabel*>();
        QVERIFY(l);
        const QColor light = l->property("lmColor").value<QColor>();
        const QString before = l->text();
        Look::shared().setTheme("dark");
        // Lets events posted by the theme switch reach the log before its colours are read.
        QCoreApplication::processEvents();
        const QColor dark = l->property("lmColor").value<QColor>();
        // These are text colours, so they run against the theme: dark ink on light, light ink on
        // dark.
        QVERIFY2(light.lightnessF() < 0.5 && dark.lightnessF() > 0.5,
                 qPrintable(light.name() + " " + dark.name()));
        QVERIFY(l->text() != before);
        // The colour is written into the label's rich text as well, so changing the property alone
        // would leave the old ink on screen.
        QVERIFY(l->text().contains(dark.name(QColor::HexArgb)));
        // The look is shared, so the theme is put back for the tests that follow.
        Look::shared().setTheme("light");
    }

    // Redraws change a step row in place: the icon of the step in progress, and its glow, live on.
    void rowsKeptAcrossRedraws() {
        Counts c;
        LMStepsState s = live(0);
        const auto p = panel(s, c);
        auto* icon = p->stepsBox()->findChild<QWidget*>("step-p2")->findChild<LMStepIcon*>();
        QVERIFY(icon && icon->animating());
        auto* glow = icon->findChild<QVariantAnimation*>();
        QVERIFY(glow);
        // A mark to recognise the running glow by: a rebuilt or restarted animation would not
        // stand at 400 after the redraw.
        glow->setCurrentTime(400);
        m_kit.clock().advance(1);
        QCOMPARE(p->stepsBox()->findChild<QWidget*>("step-p2")->findChild<LMStepIcon*>(), icon);
        QCOMPARE(glow->currentTime(), 400);
        QVERIFY(icon->animating());
        // The step done: the same row, its icon changed.
        s.steps[1].status = "done";
        s.steps[1].end = now();
        s.steps[2].status = "now";
        s.steps[2].start = now();
        p->setState(s);
        QCOMPARE(p->stepsBox()->findChild<QWidget*>("step-p2")->findChild<LMStepIcon*>(), icon);
        QCOMPARE(icon->status(), QStringLiteral("done"));
        // Three steps, three icons: a replaced row left behind in the box would show up as a
        // fourth.
        QCOMPARE(p->stepsBox()->findChildren<LMStepIcon*>().size(), 3);
    }

    // The glow and the ring have room of their own: round, never cut off by the glyph's box.
    void glyphsHaveRoom() {
        LMStepIcon icon("now", kAccent);
        icon.show();
        QCOMPARE(icon.size(), QSize(24, 24));
        auto* glow = icon.findChild<QVariantAnimation*>();
        QVERIFY(glow && icon.animating());
        glow->setCurrentTime(800);
        QCOMPARE(icon.glow(), 0.25);
        QImage picture(icon.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        // Empty render flags leave out the window background that render() paints by default. With
        // it the transparent corners checked below would be filled.
        icon.render(&picture, QPoint(), QRegion(), QWidget::RenderFlags());
        // Inside the glow's circle but outside the icon's 16 points; the corners are outside the circle.
        QVERIFY(picture.pixelColor(12, 1).alpha() > 0);
        QVERIFY(picture.pixelColor(1, 12).alpha() > 0);
        QCOMPARE(picture.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(picture.pixelColor(22, 22).alpha(), 0);

        LMPulseDot dot(kAccent, true, false);
        dot.show();
        auto* ring = dot.findChild<QVariantAnimation*>();
        QVERIFY(ring && dot.animating());
        ring->setCurrentTime(1000);
        // At rest this value is 0.6; past 1.5 the ring is well outside the dot, so its ink can be
        // looked for there.
        QVERIFY(dot.ring()->first > 1.5);
        QImage rang(dot.size(), QImage::Format_ARGB32_Premultiplied);
        rang.fill(Qt::transparent);
        dot.render(&rang, QPoint(), QRegion(), QWidget::RenderFlags());
        // Ink beyond the dot's own 10 points.
        const int edge = LMPulseDot::room;
        bool outside = false;
        for (int y = 0; y < rang.height(); ++y)
            for (int x = 0; x < rang.width(); ++x)
                if ((x < edge - 1 || x > edge + 10 || y < edge - 1 || y > edge + 10) &&
                    rang.pixelColor(x, y).alpha() > 0)
                    outside = true;
        QVERIFY(outside);
    }

    void renders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void renders() {
        QFETCH(QString, theme);
        Look::shared().setTheme(theme);
        const bool dark = theme == QLatin1String("dark");
        LMAppActive::shared().setActive(true);

        Counts c;
        struct Case {
            const char* name;
            LMStepsState state;
            bool collapsed = false;
            bool log = false;
        };
        std::vector<Case> cases;
        // A run without a percent, so the bar sweeps; this case is caught in motion below.
        LMStepsState sweeping;
        sweeping.phase = "running";
        sweeping.started = now() - 42000;
        sweeping.last = now();
        sweeping.steps = {
            LMStep{"s1", "Разбираюсь в задаче", {}, "done", now() - 42000, now() - 30000},
            LMStep{"s2", "Изучаю код (3)", "App.cpp, Steps.h, Feed.cpp", "now", now() - 30000, {}}};
        sweeping.activity = LMStepActivity{"Читаю Feed.cpp", now() - 4000, "Read"};
        cases.push_back({"live", sweeping});
        cases.push_back({"slow", live(250000, "Bash")});
        LMStepsState stuck = live(500000);
        stuck.percent = 33.33;
        cases.push_back({"stuck", stuck});
        LMStepsState waiting = live(0);
        waiting.phase = "waiting";
        cases.push_back({"waiting", waiting});
        LMStepsState failed = live(0);
        failed.phase = "error";
        failed.error = "сборка не прошла: 3 ошибки";
        failed.ended = now();
        failed.steps[1].status = "error";
        failed.steps[1].end = now();
        cases.push_back({"error", failed});
        LMStepsState done;
        done.source = "plan";
        done.phase = "done";
        done.percent = 100;
        done.started = now() - 187000;
        done.ended = now();
        done.steps = plan({"done", "done", "done", "skip"}, *done.started);
        cases.push_back({"done", done});
        cases.push_back({"collapsed", live(130000), true});
        LMStepsState logged = live(0);
        const QStringList kinds{"note", "tool", "ok", "text", "err"};
        for (qint64 n = 1; n <= 12; ++n)
            logged.log.push_back(LMStepLog{n, now() - (12 - n) * 5000.0, kinds[n % 5],
                                           QStringLiteral("Строка журнала %1").arg(n)});
        cases.push_back({"log", logged, false, true});

        for (const Case& k : cases) {
            QWidget sheet;
            lmLook(&sheet, true);
            sheet.setProperty("lmSnapshot", true);
            auto* column = new QVBoxLayout(&sheet);
            column->setContentsMargins(16, 16, 16, 16);
            // The layout hands the panel to the sheet, which deletes it at the end of each round.
            // The counters were declared outside the loop and outlive it.
            auto* p = new LMStepsPanel(
                k.state, QStringLiteral("Arkel"), kAccent, 6, k.collapsed, [&c] { ++c.retry; },
                [&c] { ++c.proceed; }, [&c] { ++c.stop; }, [&c] { ++c.wait; });
            column->addWidget(p);
            column->addStretch(1);
            sheet.resize(480, 420);
            sheet.show();
            QVERIFY(QTest::qWaitForWindowExposed(&sheet));
            if (k.log) p->logButton()->click();
            drain();
            if (k.state.phase == QLatin1String("running") && !k.state.percent &&
                k.name == std::string_view("live")) {
                // Caught mid-sweep.
                const auto* bar = p->findChild<LMStepsBar*>();
                QVERIFY(bar->animating());
                // Polled until the fill starts between 20% and 50% of the width, so the picture
                // shows it inside the bar and not at rest off its left edge.
                QTRY_VERIFY_WITH_TIMEOUT(
                    bar->fill().first > 0.2 * bar->width() && bar->fill().first < 0.5 * bar->width(), 20000);
            }
            const QImage image = sheet.grab().toImage();
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/steps-panel-%1-%2.png").arg(k.name, theme)));
            // Three pixels in from the bottom left corner is within the 16 point margin, so this
            // reads the sheet's background and tells whether the theme took hold.
            const double corner = image.pixelColor(3, image.height() - 3).lightnessF();
            QVERIFY2(dark ? corner < 0.35 : corner > 0.7, k.name);
        }

        QWidget glyphs;
        lmLook(&glyphs, true);
        auto* column = new QVBoxLayout(&glyphs);
        auto* icons = new QHBoxLayout;
        for (const char* status : {"done", "error", "now", "wait", "skip"})
            icons->addWidget(new LMStepIcon(QString::fromLatin1(status), kAccent));
        icons->addWidget(new LMPulseDot(kAccent, true, false));
        icons->addWidget(new LMPulseDot(LMStepsColors::bad(), false, false));
        icons->addStretch(1);
        column->addLayout(icons);
        column->addWidget(new LMStepsBar(0, false, {kAccent, LMStepsColors::second()}));
        column->addWidget(new LMStepsBar(50, false, {kAccent, LMStepsColors::second()}));
        // Stops the glow and the ring already created and keeps the sweep below from starting, so
        // this picture does not depend on when it is taken. init() turns activity on again for the
        // next row.
        LMAppActive::shared().setActive(false);
        auto* sweep = new LMStepsBar(std::nullopt, true, {kAccent, LMStepsColors::second()});
        column->addWidget(sweep);
        glyphs.resize(240, 90);
        glyphs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&glyphs));
        const QImage image = glyphs.grab().toImage();
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/step-glyphs-%1.png").arg(theme)));
    }
};

QTEST_MAIN(TestStepsPanel)
#include "TestStepsPanel.moc"
