/*
 * Checks the widgets that show computer statistics by driving a process-wide reader and inspecting
 * the labels, dots, cards and charts that result. Most tests follow one path: use() puts a fixture
 * file in place, sets the clock and reloads the reader, then a view is built inside a Sheet,
 * rendered, and searched by object name. The environment must point at a temporary data folder
 * before the reader is first used, which is why that happens during static initialization. Reader,
 * theme, language and clock are shared between tests, so init() and use() bring them back to a
 * known state. Expected texts are Russian and compared exactly.
 */
#include "kit/components/Skins.h"
#include "kit/components/Sparkline.h"
#include "kit/look/Look.h"
#include "kit/stats/SystemStatsViews.h"
#include "platform/Symbols.h"
#include "tests/Renders.h"
#include "tests/kit/stats/StatsFixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

using Fit = SystemStatsMini::Fit;
// Lets a Fit value be stored in a QVariant, which the test-data column and QFETCH need.
Q_DECLARE_METATYPE(Fit)

namespace {

// Where the shared reader looks: set before its first use.
QString dataHome() {
    // Created on the first call and removed when the process ends, so each caller gets the same
    // path.
    static QTemporaryDir dir;
    return dir.path();
}

// The initializer runs before main(), so the variable is set before the application object exists
// and before a test can reach the shared reader. Setting it in a test would depend on nobody
// having asked for the path earlier.
const bool kDataHomeSet = [] {
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
    return true;
}();

// Returns a null image if the window is not exposed within Qt's default wait. Callers must notice
// that: they test isNull(), or rely on save() failing for a null image. Pending events are handled
// before the grab so that posted layout and update work is in the picture.
QImage render(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    QCoreApplication::processEvents();
    return view.grab().toImage();
}

// Searches the whole subtree, not just direct children, and keeps the order of the object tree, so
// callers can compare ordered lists. Visibility is not considered: a hidden label with that name
// would count too.
QStringList texts(const QWidget* root, const QString& name) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>(name))
        out.append(label->text());
    return out;
}

// A sheet in the current look holding `view` with a margin, as a host app would place it.
struct Sheet {
    // Lives by value inside the Sheet, so the window and all it holds go when the test function
    // returns.
    QWidget widget;
    // Takes over the view: adding it to the layout makes `widget` its parent, which deletes it.
    // Tests therefore create views with plain new and never delete them, and must not use the
    // pointer once the Sheet is gone.
    explicit Sheet(QWidget* view) {
        lmLook(&widget, true);
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(12, 12, 12, 12);
        // The alignment keeps the view at its own preferred size in the corner instead of letting
        // it fill the sheet; the stretch below takes the spare height.
        layout->addWidget(view, 0, Qt::AlignLeft | Qt::AlignTop);
        layout->addStretch(1);
    }
};

} // namespace

// The compact line and the panel over the shared reader, from fixture files, offscreen; their pictures
// stay in the build folder in light and dark.
class TestStatsViews : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestStatsViews")};
    // Declared before m_home so that it is destroyed after it: the folder outlives the object that
    // works in it.
    QTemporaryDir m_homeDir;
    std::unique_ptr<MonitorHome> m_home;

    // The same object for every test in the process, so its items, record and user count carry
    // over from one test to the next.
    LMSystemStatsReader& reader() { return LMSystemStatsReader::shared(); }
    // `fixture` in the monitor app's place (none: no file), read now.
    void use(const QString& fixture, bool installed = true) {
        const QString path = LMSystemStats::fileURL();
        // QFile::copy() refuses to overwrite, so the previous fixture has to go first. With an
        // empty fixture name this removal is the whole job.
        QFile::remove(path);
        if (!fixture.isEmpty()) {
            QDir().mkpath(QFileInfo(path).path());
            QVERIFY(QFile::copy(statsFixture(fixture), path));
        }
        // Clears whatever an earlier row installed; otherwise a "not installed" row would still
        // find the monitor app.
        QDir(m_home->home() + QStringLiteral("/Applications")).removeRecursively();
        if (installed) QVERIFY(m_home->installMonitor());
        // The clock goes back before the reload, because freshness is judged by the snapshot's age
        // on this clock and an earlier test may have advanced it. The moment equals 1773144000 in
        // epoch seconds, the "t" that the hand-written JSON below uses, so those records have age
        // zero.
        m_kit.clock().set(QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC));
        reader().reload();
    }

private slots:
    void initTestCase() {
        QVERIFY(kDataHomeSet);
        // Proves that the variable took effect in time; without it the tests could remove and
        // replace a file in the real data folder.
        QVERIFY(LMSystemStats::fileURL().startsWith(dataHome()));
        m_home = std::make_unique<MonitorHome>(m_homeDir.path());
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        LMStatStrings::setLanguage(QStringLiteral("ru"));
        reader().setItems({LMStatItem::cpu, LMStatItem::temp, LMStatItem::memory, LMStatItem::swap});
    }
    // Runs before every data row as well as every plain test. It undoes the dark theme and the
    // item choices that tests leave behind in shared objects.
    void init() {
        LMStatStrings::setLanguage(QStringLiteral("ru"));
        Look::shared().setTheme(QStringLiteral("light"));
        reader().setItems({LMStatItem::cpu, LMStatItem::temp, LMStatItem::memory, LMStatItem::swap});
    }
    void cleanupTestCase() { m_home.reset(); }

    // Every fit, live and not, installed or not, light and dark, into pictures; and what each shows.
    void mini_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<Fit>("fit");
        QTest::addColumn<QStringList>("shown"); // the values, or the state text
        QTest::addColumn<QString>("tooltip");
        // In the order of the four items that init() selects: processor, temperature, memory,
        // swap.
        const QStringList values{QStringLiteral("42%"), QStringLiteral("64°"), QStringLiteral("66%"),
                                 QStringLiteral("1,5 ГБ")};
        // The dot fit has no text of its own, so its tooltip carries one "title: value" line for
        // each selected item.
        const QString dotTip =
            QStringLiteral("Процессор: 42%\nТемпература: 64°\nПамять: 66%\nПодкачка: 1,5 ГБ");
        for (const char* theme : {"light", "dark"}) {
            // The tag joins theme and description, such as "light live dot". It also becomes the
            // picture's file name, so two rows with the same text would overwrite each other's
            // picture.
            const auto row = [&](const char* what, const char* fixture, bool installed, Fit fit,
                                 QStringList shown, QString tooltip) {
                QTest::addRow("%s %s", theme, what)
                    << QString::fromLatin1(theme) << QString::fromLatin1(fixture) << installed << fit << shown
                    << tooltip;
            };
            row("live full", "full", true, Fit::full, values, QString());
            row("live short", "full", true, Fit::shortForm, values, QString());
            row("live dot", "full", true, Fit::dot, {}, dotTip);
            // The short fit shows an abbreviated state and leaves the full sentence to the
            // tooltip; the full fit below has the same sentence in both places.
            row("stale short", "stale", true, Fit::shortForm, {QStringLiteral("Острел выкл")},
                QStringLiteral("Острел не запущен"));
            row("stale full", "stale", true, Fit::full, {QStringLiteral("Острел не запущен")},
                QStringLiteral("Острел не запущен"));
            row("stale dot", "stale", true, Fit::dot, {}, QStringLiteral("Острел не запущен"));
            row("missing, not installed, full", "", false, Fit::full,
                {QStringLiteral("Острел не установлен")}, QStringLiteral("Острел не установлен"));
            row("missing, not installed, short", "", false, Fit::shortForm, {QStringLiteral("нет Острела")},
                QStringLiteral("Острел не установлен"));
            // Row order matters here. The reader keeps a good snapshot through a failed read while
            // that snapshot is fresh, so directly after a live row this one would still show
            // values. The two rows above leave no file, which makes the reader drop its record.
            row("truncated, full", "truncated", true, Fit::full, {QStringLiteral("Острел не запущен")},
                QStringLiteral("Острел не запущен"));
            // This file does give a record, but one that never counts as fresh, so the line must
            // show the state and not a row of empty values.
            row("every field absent", "every-field-absent", true, Fit::full,
                {QStringLiteral("Острел не запущен")}, QStringLiteral("Острел не запущен"));
            // Extreme numbers do not make a snapshot stale: the values appear as in any live row
            // and there is no state tooltip.
            row("out of range", "out-of-range", true, Fit::full,
                {QStringLiteral("250%"), QStringLiteral("-40°"), QStringLiteral("400%"),
                 QStringLiteral("16 777 216 ТБ")},
                QString());
        }
    }
    void mini() {
        QFETCH(QString, theme);
        QFETCH(QString, fixture);
        QFETCH(bool, installed);
        QFETCH(Fit, fit);
        QFETCH(QStringList, shown);
        QFETCH(QString, tooltip);
        Look::shared().setTheme(theme);
        use(fixture, installed);
        auto* line = new SystemStatsMini(12, true, fit);
        Sheet sheet(line);
        const QImage image = render(sheet.widget, {360, 44});
        QVERIFY(!image.isNull());
        // Turns the tag into a file name: "light missing, not installed, full" becomes
        // "light-missing-not-installed-full", with spaces replaced first and commas dropped after.
        QString name = QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        name.remove(QLatin1Char(','));
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/stats-mini-%1.png").arg(name)));
        // The gap between 0.4 and 0.6 makes a mid-grey picture fail in either theme, so a theme
        // that was not applied is noticed.
        QVERIFY(theme == QLatin1String("dark") ? meanLightness(image) < 0.4 : meanLightness(image) > 0.6);

        // Values and state text are collected together, so a line showing both at once fails. For
        // the dot fit both lists must be empty.
        const QStringList got =
            texts(line, QStringLiteral("statValue")) + texts(line, QStringLiteral("statsState"));
        QCOMPARE(got, shown);
        QCOMPARE(line->toolTip(), tooltip);
        QCOMPARE(line->findChildren<LMStatDot*>().size(), 1);
        // Icons only in the full fit.
        QCOMPARE(line->findChildren<QLabel*>(QStringLiteral("statIcon")).size(),
                 fit == Fit::full && live() ? shown.size() : 0);
        if (fit == Fit::dot) QCOMPARE(line->layout()->contentsMargins(), QMargins(4, 4, 4, 4));
        const QColor dot = line->findChild<LMStatDot*>()->color();
        // live() is asked first because stats() may hold nothing; only a live record is
        // dereferenced for its worst level.
        QCOMPARE(dot, live() ? lmStatLevelColor(reader().stats()->worst()) : LMStatColor::idle());
        QCOMPARE(line->accessibleName(), QStringLiteral("Состояние компьютера"));
    }

    void groupsExplainAndColour() {
        // This fixture's processor load reads 250%, which gives the group a value at the bad level
        // to colour.
        use(QStringLiteral("out-of-range"));
        auto* line = new SystemStatsMini(12, true, Fit::full);
        Sheet sheet(line);
        QVERIFY(!render(sheet.widget, {360, 44}).isNull());
        const QWidget* cpu = line->findChild<QWidget*>(QStringLiteral("statGroup-cpu"));
        QVERIFY(cpu);
        QCOMPARE(cpu->toolTip(),
                 QStringLiteral("Процессор: ") + LMStatFormat::explain(LMStatItem::cpu, *reader().stats()));
        // Searched inside the processor's group, since the other groups have labels with the same
        // object name.
        const QLabel* value = cpu->findChild<QLabel*>(QStringLiteral("statValue"));
        QCOMPARE(value->palette().color(QPalette::WindowText), LMStatColor::bad());
    }

    void dotWithoutValuesHasAnEmptyTooltip() {
        use(QStringLiteral("full"));
        reader().setItems({LMStatItem::gpu});
        // Replaces the fixture with a record that has a timestamp and nothing else. It is fresh,
        // so no state text applies, yet the only selected item, the video card, has no value,
        // which leaves the tooltip nothing to list. The clock and the installed app from use()
        // stay in force, and the explicit reload is needed because no tick happens here.
        QVERIFY(writeFile(LMSystemStats::fileURL(), R"({"t":1773144000})"));
        reader().reload();
        auto* line = new SystemStatsMini(12, false, Fit::dot);
        Sheet sheet(line);
        QVERIFY(!render(sheet.widget, {100, 40}).isNull());
        QCOMPARE(line->toolTip(), QString());
        QCOMPARE(line->findChildren<LMStatDot*>().size(), 1);
    }

    void panel_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("installed");
        for (const char* theme : {"light", "dark"}) {
            QTest::addRow("%s live", theme) << theme << "full" << true;
            QTest::addRow("%s stale", theme) << theme << "stale" << true;
            QTest::addRow("%s not installed", theme) << theme << "" << false;
            QTest::addRow("%s out of range", theme) << theme << "out-of-range" << true;
            QTest::addRow("%s wrong types", theme) << theme << "wrong-types" << true;
            QTest::addRow("%s beyond range", theme) << theme << "beyond-range" << true;
            QTest::addRow("%s every field absent", theme) << theme << "every-field-absent" << true;
        }
    }
    void panel() {
        QFETCH(QString, theme);
        QFETCH(QString, fixture);
        QFETCH(bool, installed);
        Look::shared().setTheme(theme);
        use(fixture, installed);
        auto* panel = new SystemStatsPanel;
        // With the sheet's margin of 12 on each side, 400 fills the rendered width of 424 exactly.
        // It is also the width that the popover has in counting().
        panel->setFixedWidth(400);
        Sheet sheet(panel);
        const QImage image = render(sheet.widget, {424, 720});
        QVERIFY(!image.isNull());
        const QString name =
            QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/stats-panel-%1.png").arg(name)));
        QVERIFY(theme == QLatin1String("dark") ? meanLightness(image) < 0.4 : meanLightness(image) > 0.6);
        QCOMPARE(texts(panel, QStringLiteral("statsTitle")),
                 QStringList{QStringLiteral("Состояние компьютера")});
        QVERIFY(panel->findChild<QWidget*>(QStringLiteral("statsOpen")));
        // Live rows end here, their cards being covered by liveCards(). The checks below hold only
        // when there is nothing current to show.
        if (live()) {
            QVERIFY(!panel->findChild<QWidget*>(QStringLiteral("statsWhy")));
            return;
        }
        // Old values never show.
        QVERIFY(panel->cards().isEmpty());
        QCOMPARE(texts(panel, QStringLiteral("statsWhy")),
                 QStringList{installed ? QStringLiteral("Острел не запущен")
                                       : QStringLiteral("Острел не установлен")});
        // The launch button depends on the app being installed, while the button checked above
        // must exist in every state.
        QCOMPARE(panel->findChild<QWidget*>(QStringLiteral("statsLaunch")) != nullptr, installed);
    }

    // The monitor app caught rewriting its file: the cards stay as they were, never "not running".
    void halfWrittenKeepsTheCards_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }
    void halfWrittenKeepsTheCards() {
        QFETCH(QString, theme);
        Look::shared().setTheme(theme);
        use(QStringLiteral("full"));
        auto* panel = new SystemStatsPanel;
        panel->setFixedWidth(400);
        Sheet sheet(panel);
        QVERIFY(!render(sheet.widget, {424, 720}).isNull());
        const QVector<LMStatItem> cards = panel->cards();
        QVERIFY(!cards.isEmpty());
        // Valid JSON up to the point where it breaks off in the middle of a number, with a time
        // five seconds after the first snapshot, as the next write would have.
        QVERIFY(writeFile(LMSystemStats::fileURL(), "{\"v\":3,\"t\":1773144005,\"cpu\":4"));
        // The visible panel keeps the reader's timer running, so five seconds bring a tick that
        // reads the broken file. The earlier snapshot is then only 5 s old and still fresh, so it
        // has to stand.
        m_kit.clock().advance(5);
        QCoreApplication::processEvents();
        const QImage image = render(sheet.widget, {424, 720});
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/stats-panel-half-written-%1.png").arg(theme)));
        QVERIFY(theme == QLatin1String("dark") ? meanLightness(image) < 0.4 : meanLightness(image) > 0.6);
        QCOMPARE(panel->cards(), cards);
        QVERIFY(!panel->findChild<QWidget*>(QStringLiteral("statsWhy")));
        QCOMPARE(texts(panel, QStringLiteral("statsStatus")), QStringList{QStringLiteral("всё в порядке")});
    }

    void liveCards() {
        use(QStringLiteral("full"));
        auto* panel = new SystemStatsPanel;
        Sheet sheet(panel);
        QVERIFY(!render(sheet.widget, {424, 560}).isNull());
        using I = LMStatItem;
        // Nine cards although init() selected four items: the choice governs the compact line, not
        // the panel. The order is part of the check.
        QCOMPARE(panel->cards(), (QVector<I>{I::cpu, I::temp, I::memory, I::swap, I::fan, I::gpu, I::battery,
                                             I::net, I::studio}));
        QCOMPARE(texts(panel, QStringLiteral("statsStatus")), QStringList{QStringLiteral("всё в порядке")});
        // Five processes: the first three, the load's fraction dropped.
        QCOMPARE(texts(panel, QStringLiteral("statsTop")),
                 QStringList{QStringLiteral("Больше всего нагружают: Xcode 38%, qemu-system 21%, node 12%")});
        // Charts: the six series have ten samples each; battery, net and studio have none.
        QCOMPARE(panel->findChildren<LMSparkline*>().size(), 6);
        const LMSparkline* fan =
            panel->findChild<QWidget*>(QStringLiteral("statCard-fan"))->findChild<LMSparkline*>();
        // The fan chart has a set top of 5000, while the swap chart below must report none.
        QCOMPARE(fan->top(), std::optional<double>(5000));
        QVERIFY(
            !panel->findChild<QWidget*>(QStringLiteral("statCard-swap"))->findChild<LMSparkline*>()->top());
        QCOMPARE(fan->height(), 22);
        const QWidget* cpu = panel->findChild<QWidget*>(QStringLiteral("statCard-cpu"));
        QCOMPARE(cpu->toolTip(), LMStatFormat::explain(LMStatItem::cpu, *reader().stats()));

        // The explanations wrap over at most three lines, each whole; a longer one ends in "…".
        int cut = 0;
        for (const QLabel* note : panel->findChildren<QLabel*>(QStringLiteral("statExplanation"))) {
            // The label's text() stays the full explanation, while this property lists the lines
            // it shows. Comparing the two tells whether something was cut.
            const QStringList lines = note->property("shownLines").toStringList();
            QVERIFY(!lines.isEmpty() && lines.size() <= 3);
            QVERIFY(note->height() >= lines.size() * note->fontMetrics().lineSpacing());
            const QString shown = lines.join(QLatin1Char(' '));
            // Whitespace is collapsed on both sides so that the places where lines break do not
            // count as a difference.
            const bool whole = shown.simplified() == note->text().simplified();
            if (!whole) {
                ++cut;
                QVERIFY2(lines.last().endsWith(QStringLiteral("…")), qPrintable(lines.last()));
            }
            for (const QString& line : lines)
                QVERIFY(note->fontMetrics().horizontalAdvance(line) <= note->width());
        }
        // Makes sure the fixture has at least one explanation too long to fit; without it the
        // check for "…" could be passed over unnoticed.
        QVERIFY(cut > 0);
    }

    void panelEdgeCases_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QVector<LMStatItem>>("cards");
        QTest::addColumn<int>("charts");
        QTest::addColumn<QString>("top"); // empty: no line
        using I = LMStatItem;
        // The cards that appear even when the record holds only a time. The rows below add to this
        // list only where their data brings another card.
        const QVector<I> always{I::cpu, I::temp, I::memory, I::swap, I::net};
        // Of two alerts only the first becomes the status line.
        QTest::newRow("alert heads even when good")
            << QByteArray(R"({"t":1773144000,"alerts":["Диск почти полон","второе"]})") << "Диск почти полон"
            << always << 0 << "";
        // A processor load of 97 is enough to change the status without an alert.
        QTest::newRow("attention") << QByteArray(R"({"t":1773144000,"cpu":97})") << "есть на что посмотреть"
                                   << always << 0 << "";
        // An empty fan list gives no fan card, while a single session is enough for the studio
        // card.
        QTest::newRow("no fans, one Claude session")
            << QByteArray(R"({"t":1773144000,"fans":[],"claudeTotal":1})") << "всё в порядке"
            << QVector<I>{I::cpu, I::temp, I::memory, I::swap, I::net, I::studio} << 0 << "";
        // Missing samples are dropped before counting: [1,null,3] leaves two points and gets a
        // chart, [5,null] leaves one and gets none, so one chart in all.
        QTest::newRow("a gap leaves two points; one value no chart")
            << QByteArray(R"({"t":1773144000,"history":{"cpu":[1,null,3],"temp":[5,null]}})")
            << "всё в порядке" << always << 1 << "";
        // The process at 1e300 is skipped instead of spoiling the line, and 12.9 is cut to 12, not
        // rounded to 13.
        QTest::newRow("a load beyond any whole number is left out")
            << QByteArray(
                   R"({"t":1773144000,"topCPU":[{"name":"a","cpu":1e300,"memory":0},{"name":"b","cpu":12.9,"memory":0}]})")
            << "всё в порядке" << always << 0 << "Больше всего нагружают: b 12%";
    }
    void panelEdgeCases() {
        QFETCH(QByteArray, json);
        QFETCH(QString, status);
        QFETCH(QVector<LMStatItem>, cards);
        QFETCH(int, charts);
        QFETCH(QString, top);
        // Called for the clock and the installed app; its record is replaced by the row's JSON
        // before the panel is built.
        use(QStringLiteral("full"));
        QVERIFY(writeFile(LMSystemStats::fileURL(), json));
        reader().reload();
        auto* panel = new SystemStatsPanel;
        Sheet sheet(panel);
        QVERIFY(!render(sheet.widget, {424, 560}).isNull());
        QCOMPARE(texts(panel, QStringLiteral("statsStatus")), QStringList{status});
        QCOMPARE(panel->cards(), cards);
        QCOMPARE(panel->findChildren<LMSparkline*>().size(), charts);
        // No text means that the label must be absent, not present and empty.
        QCOMPARE(texts(panel, QStringLiteral("statsTop")), top.isEmpty() ? QStringList() : QStringList{top});
        if (charts == 1) {
            const LMSparkline* chart = panel->findChild<LMSparkline*>();
            // The gap is closed up: 1 and 3 become neighbours with no placeholder between them.
            QCOMPARE(chart->values(), (QVector<double>{1, 3}));
        }
    }

    // A line counts once; its open popover counts the panel inside once more.
    void counting() {
        use(QStringLiteral("full"));
        // Counted relative to this number because the reader is shared and need not start at zero.
        const int before = reader().users();
        auto* line = new SystemStatsMini(12, false, Fit::full);
        Sheet sheet(line);
        QVERIFY(!render(sheet.widget, {360, 44}).isNull());
        QCOMPARE(reader().users(), before + 1);
        QTest::mouseClick(line, Qt::LeftButton, {}, line->rect().center());
        QVERIFY(line->isOpen());
        QVERIFY(line->popover());
        QTRY_VERIFY_WITH_TIMEOUT(line->popover()->isVisible(), 10000);
        QCOMPARE(line->popover()->width(), 400);
        QVERIFY(line->popover()->findChild<SystemStatsPanel*>());
        QCOMPARE(reader().users(), before + 2);
        line->popover()->close();
        // Closing may take effect only after events are handled, so the count is read once the
        // line itself reports that it is closed.
        QTRY_VERIFY_WITH_TIMEOUT(!line->isOpen(), 10000);
        QCOMPARE(reader().users(), before + 1);
        // Hiding is enough to give up the line's use of the reader; the widget still exists at
        // this point.
        sheet.widget.hide();
        QCOMPARE(reader().users(), before);
    }

    void menu() {
        use(QStringLiteral("full"));
        reader().setItems({LMStatItem::swap, LMStatItem::cpu});
        auto* line = new SystemStatsMini(12, false, Fit::full);
        Sheet sheet(line);
        // The caller owns the menu. Declared after the sheet, it is destroyed before the line that
        // made it.
        std::unique_ptr<QMenu> menu(line->makeMenu());
        const QList<QAction*> actions = menu->actions();
        // Nine items, a separator and the entry for details.
        QCOMPARE(actions.size(), 11);
        QStringList titles;
        for (int i = 0; i < 9; ++i) {
            titles.append(actions[i]->text());
            // The menu keeps its own order whatever the stored one: processor is at 0 and swap at
            // 4, though they were set as swap, then processor. A selected item is recognised by
            // having an icon.
            const bool shown = i == 0 || i == 4;
            QCOMPARE(!actions[i]->icon().isNull(), shown);
        }
        QCOMPARE(titles, (QStringList{"Процессор", "Температура", "Вентилятор", "Память", "Подкачка", "Сеть",
                                      "Батарея", "Видеокарта", "Студия"}));
        QVERIFY(actions[9]->isSeparator());
        QCOMPARE(actions[10]->text(), QStringLiteral("Подробно"));
        // Index 1 is the temperature. Adding it also sorts the stored list, so swap, processor
        // becomes processor, temperature, swap.
        actions[1]->trigger();
        QCOMPARE(reader().items(),
                 (QVector<LMStatItem>{LMStatItem::cpu, LMStatItem::temp, LMStatItem::swap}));
        // The line redraws with the new choice.
        QCOMPARE(texts(line, QStringLiteral("statValue")),
                 (QStringList{QStringLiteral("42%"), QStringLiteral("64°"), QStringLiteral("1,5 ГБ")}));
    }

    // Every item's symbol, and the menu's check mark, has a picture.
    void symbolsAreBundled() {
        // Goes through all items, not the current selection, so a symbol missing for a rarely
        // chosen item is found too; the failure message names it.
        for (const LMStatItem item : LMStatItems::allCases())
            QVERIFY2(!Symbols::image(LMStatItems::symbol(item), QSize(16, 16), Qt::black).isNull(),
                     qPrintable(LMStatItems::symbol(item)));
        QVERIFY(Symbols::has(QStringLiteral("checkmark")));
    }

    void openButtonStartsTheMonitor() {
        // A stale snapshot with the app installed is a state in which the panel offers the launch
        // button.
        use(QStringLiteral("stale"));
        // A mark left by an earlier start would satisfy the wait below at once and prove nothing
        // about this click.
        QFile::remove(m_home->mark());
        auto* panel = new SystemStatsPanel;
        Sheet sheet(panel);
        QVERIFY(!render(sheet.widget, {424, 300}).isNull());
        auto* launch = panel->findChild<QAbstractButton*>(QStringLiteral("statsLaunch"));
        QVERIFY(launch);
        launch->click();
        // The app starts as a process of its own, so its mark appears some time after the click.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_home->mark()), 30000);
    }

private:
    // Both halves are needed: a stale record is still kept by the reader, and callers dereference
    // stats() on the strength of this answer.
    bool live() { return reader().stats() && reader().fresh(); }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestStatsViews)
#include "TestStatsViews.moc"
