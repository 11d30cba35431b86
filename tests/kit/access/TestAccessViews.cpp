#include "kit/access/AccessView.h"
#include "kit/access/FirstRunWindow.h"
#include "kit/access/Parts.h"
#include "kit/components/Components.h"
#include "kit/components/Layouts.h"
#include "kit/look/Look.h"
#include "platform/Clock.h"
#include "tests/kit/access/AccessServices.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>

namespace {

using K = LMAccessKind;
using S = LMAccessState;
using Row = LMAccessFirstRunModel::Row;
using Button = LMAgentCardForm::Button;

// Uses isHidden and not isVisible, so it also works on a window that was never shown: only buttons
// hidden on purpose are left out. The texts come in the order of the widget tree, which
// firstRunRowsShowTheirState compares.
QStringList buttonTexts(const QWidget* w) {
    QStringList texts;
    for (const QPushButton* b : w->findChildren<QPushButton*>())
        if (!b->isHidden()) texts << b->text();
    return texts;
}

// Leaves out empty labels but not hidden ones, so finding a text here does not prove that it can
// be seen.
QStringList labelTexts(const QWidget* w) {
    QStringList texts;
    for (const QLabel* l : w->findChildren<QLabel*>())
        if (!l->text().isEmpty()) texts << l->text();
    return texts;
}

// Children inherit the palette, and filling the background gives the grabbed picture the right
// ground for the theme. It has to be called before the picture is taken.
void paint(QWidget* w, bool dark) {
    w->setPalette(Look::appPalette(dark));
    w->setAutoFillBackground(true);
}

// A folder beside the test program, made on first use; calling it again when the folder exists
// does no harm.
QString rendersDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
    QDir().mkpath(dir);
    return dir;
}

// Saves the picture and checks that it shows more than a blank.
void render(QWidget* w, const QString& name) {
    // Children added to a shown window appear in the next turn of the loop.
    QCoreApplication::processEvents();
    // A window on screen keeps the size its test gave it. Anything else is first fitted to its
    // contents, within a fixed width if one was set.
    if (!w->isWindow() || !w->isVisible()) w->adjustSize();
    const QImage image = w->grab().toImage();
    // A failed check in here returns from this helper only. The test is marked as failed but goes
    // on after the call.
    QVERIFY(!image.isNull());
    QVERIFY(image.save(rendersDir() + QLatin1Char('/') + name + QStringLiteral(".png")));
    // Looks at every seventh pixel in both directions, so a picture 540 wide gives 78 samples a
    // line. A plain fill has one colour or a few; drawn text with smoothed edges soon passes
    // eight.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 8, qPrintable(name));
}

// Six rows that differ in kind and state, so one window shows the main cases together. The order
// matters: tests reach the full-disk row as rows()[5] and expect the buttons in row order. The
// request function does nothing and never calls Done, so no answer arrives through it.
std::shared_ptr<LMAccessFirstRunModel> sampleModel() {
    return LMAccessFirstRunModel::make(
        QStringLiteral("app.delmar.tessa"), QStringLiteral("TESSA"),
        {{K::notifications, S::granted, true, LMAccess::why(K::notifications), false},
         {K::camera, S::denied, true, LMAccess::why(K::camera), false},
         {K::automation, S::notDetermined, true, LMAccess::why(K::automation), false},
         {K::localNetwork, S::unknown, true, LMAccess::why(K::localNetwork), false},
         {K::screen, S::notDetermined, true, QStringLiteral("pictures of the screen for a test report"),
          true},
         {K::fullDisk, S::notDetermined, true, LMAccess::why(K::fullDisk), false}},
        27, [](K, LMAccessFirstRunModel::Done) {});
}

// Stands in for the agent and answers with whatever the test put into status and installAnswer.
class FakeAgent final : public LMAgent {
public:
    // Called on the panel's worker while the test reads the counter on the main thread, hence the
    // atomic. The count shows how often a panel really asked.
    Status ping(double) override {
        ++pings;
        return status;
    }
    std::atomic<int> pings{0};
    // A text here is the reason an install failed, which the panel shows as its note;
    // buildQuestion depends on that.
    std::optional<QString> install() override { return installAnswer; }
    bool restart() override { return true; }
    Status status;
    std::optional<QString> installAnswer;
};

} // namespace

// There is no init between tests, so a test that changes the language, the copy function or the
// install answer puts it back itself. The clock only moves on from where the last test left it.
class TestAccessViews : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeClock m_clock;
    // Shared by address with the code under test, like the clock above it, so both have to stay
    // registered no longer than this object lives.
    FakeAgent m_agent;
    QStringList m_launched;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The agent's program and build script are looked for in a home of this run's own, apart from
        // the other tests that make them.
        qputenv("HOME", QFile::encodeName(m_dir.filePath("home")));
        // Guards what follows: buildQuestion writes below this home and deletes its Projects
        // folder, so home() must point into the temporary folder and not at the real one.
        QCOMPARE(LMAgent::home(), m_dir.filePath("home"));
        // A fixed style keeps sizes and pictures from following the desktop the tests run on.
        QApplication::setStyle(QStringLiteral("Fusion"));
        LMAccess::setLanguage(QStringLiteral("en"));
        LMAccess::setReportsDir(m_dir.filePath("access"));
        LMAccess::setDeviceFolder(m_dir.filePath("dev"));
        // Records the arguments and reports success, so a press on a settings button opens nothing
        // on the machine.
        LMAccess::desktop().launch = [this](const QString&, const QStringList& a) {
            m_launched << a;
            return true;
        };
        // Keeps the real clipboard untouched. waitingFullDiskRowCopies puts a recording version
        // here for its own run.
        LMAccess::desktop().copyText = [](const QString&) {};
        LMAgent::setShared(&m_agent);
        Clock::setShared(&m_clock);
        // Gives the process a bundle id of its own. The report that closing a first-run window
        // rewrites is stored under it.
        QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.tessa"));
    }
    // Both pointers lead to members of this object and are withdrawn before it goes.
    void cleanupTestCase() {
        Clock::setShared(nullptr);
        LMAgent::setShared(nullptr);
    }

    // Covers the card's rules: a running agent offers a restart and one that is not running an
    // install, while the way to the settings is there in each case.
    void agentCard_data() {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("fullDisk");
        QTest::addColumn<bool>("appFound");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<LMAgentCardForm>("expected");
        using B = QList<Button>;
        // An agent that is not running has nothing to say about its access, so the state is
        // unknown rather than not granted.
        QTest::newRow("not installed")
            << false << false << false << false << false
            << LMAgentCardForm{
                   S::unknown, "access.agent.none",
                   false,      false,
                   {},         B{{"access.agent.install", true, true}, {"access.open", false, true}}};
        // Here the settings button carries the flag that the install button has in the first row,
        // because granting access is the next step. The program was found, so it can also be
        // revealed.
        QTest::newRow("running without access") << true << true << false << true << false
                                                << LMAgentCardForm{S::notDetermined,
                                                                   "access.agent.nofda",
                                                                   false,
                                                                   true,
                                                                   {},
                                                                   B{{"access.agent.restart", false, true},
                                                                     {"access.open", true, true},
                                                                     {"access.agent.reveal", false, true}}};
        // One that answers without its program in place is still not installed.
        QTest::newRow("running, not installed")
            << false << true << false << false << false
            << LMAgentCardForm{S::notDetermined,
                               "access.agent.none",
                               false,
                               true,
                               {},
                               B{{"access.agent.restart", false, true}, {"access.open", true, true}}};
        // The program is found here too, but with access granted there is no need to drag it
        // anywhere, and the reveal button is gone.
        QTest::newRow("running with access")
            << true << true << true << true << false
            << LMAgentCardForm{
                   S::granted, "access.agent.ok",
                   true,       false,
                   {},         B{{"access.agent.restart", false, true}, {"access.open", false, true}}};
        // Installed but not running leads back to the install button, as when it is missing; only
        // the status text and the reveal button differ.
        QTest::newRow("present, not running") << true << false << false << true << false
                                              << LMAgentCardForm{S::unknown,
                                                                 "access.agent.down",
                                                                 false,
                                                                 false,
                                                                 {},
                                                                 B{{"access.agent.install", true, true},
                                                                   {"access.open", false, true},
                                                                   {"access.agent.reveal", false, true}}};
        // Same input as "running with access" but busy. Only the last flag of the restart button
        // turns false; the settings can still be opened meanwhile.
        QTest::newRow("busy") << true << true << true << true << true
                              << LMAgentCardForm{
                                     S::granted,
                                     "access.agent.ok",
                                     true,
                                     false,
                                     {},
                                     B{{"access.agent.restart", false, false}, {"access.open", false, true}}};
    }
    void agentCard() {
        QFETCH(bool, installed);
        QFETCH(bool, running);
        QFETCH(bool, fullDisk);
        QFETCH(bool, appFound);
        QFETCH(bool, busy);
        QFETCH(LMAgentCardForm, expected);
        LMAgent::Status status;
        status.installed = installed;
        status.running = running;
        status.fullDisk = fullDisk;
        // Compares the whole form as a value, without building a widget, so the rules are checked
        // apart from the drawing.
        QCOMPARE(LMAgentCardForm::make(status, appFound, busy, {}), expected);
        for (const bool dark : {false, true}) {
            QWidget frame;
            paint(&frame, dark);
            auto* layout = new QVBoxLayout(&frame);
            // Built from the same row but with an error text added, so the pictures also show a
            // card with a note. The expected form does not cover that text.
            auto* card = new LMAccessAgentCard(
                LMAgentCardForm::make(status, appFound, busy,
                                      QStringLiteral("не записалась служба: нет места")),
                &frame);
            layout->addWidget(card);
            frame.setFixedWidth(540);
            QVERIFY(labelTexts(card).contains(LMAccess::t(expected.statusKey)));
            // Blanks in the row's name become hyphens, which gives names like
            // "access-agent-not-installed-dark".
            render(&frame, QStringLiteral("access-agent-%1-%2")
                               .arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'),
                                    dark ? "dark" : "light"));
        }
    }

    // Runs one mixed set of children through the height, the placement and the size hint, so that
    // the three are seen to agree.
    void wrapRowFlows() {
        QWidget holder;
        auto* wrap = new LMWrapRow(8, &holder);
        QList<QWidget*> children;
        // The height follows from the width: 20+100/10 = 30 for the narrow ones and 20+300/10 = 50
        // for the wide one.
        for (const int width : {100, 100, 100, 300}) {
            auto* w = new QWidget;
            w->setFixedSize(width, 20 + width / 10);
            wrap->addWidget(w);
            children << w;
        }
        // Two children take 100+8+100 = 208 of the 250; a third would need 316 and starts a new
        // line. The wide one gets a line to itself, so the lines are 30, 30 and 50 high with two
        // gaps of 8, 126 in all.
        QCOMPARE(wrap->heightForWidth(250), 30 + 8 + 30 + 8 + 50);
        wrap->setGeometry(QRect(0, 0, 250, 200));
        QCOMPARE(children[1]->geometry().topLeft(), QPoint(108, 0));
        // The second line starts below the first and one gap, at 30+8 = 38; the third follows at
        // 38+30+8 = 76.
        QCOMPARE(children[2]->geometry().topLeft(), QPoint(0, 38));
        // Wider than the row, alone on its line.
        QCOMPARE(children[3]->geometry().topLeft(), QPoint(0, 76));
        // The hint puts everything on one line, whatever the present width: 624 wide and as high
        // as the tallest child.
        QCOMPARE(wrap->sizeHint(), QSize(100 + 8 + 100 + 8 + 100 + 8 + 300, 50));
    }

    // Children at their own sizes, placed in the bounds given; -1 offers no width.
    void wrapRowTable_data() {
        QTest::addColumn<QList<QSize>>("children");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<QPoint>>("places");
        QTest::addColumn<QSize>("size");
        const QSize s100(100, 20);
        // An empty row still reports the width it was offered, but takes no height.
        QTest::newRow("no children") << QList<QSize>{} << 250 << QList<QPoint>{} << QSize(250, 0);
        QTest::newRow("no children, no width") << QList<QSize>{} << -1 << QList<QPoint>{} << QSize(0, 0);
        // The third child would end at 316, past 250, so it moves to y = 20+8 = 28 and the height
        // becomes 28+20 = 48.
        QTest::newRow("three in 250") << QList<QSize>{s100, s100, s100} << 250
                                      << QList<QPoint>{{0, 0}, {108, 0}, {0, 28}} << QSize(250, 48);
        // The trailing gap is not counted.
        QTest::newRow("three, no width") << QList<QSize>{s100, s100, s100} << -1
                                         << QList<QPoint>{{0, 0}, {108, 0}, {216, 0}} << QSize(316, 20);
        // A child that is too wide is neither shrunk nor does it widen the row: the reported width
        // stays 250.
        QTest::newRow("wider than the row, alone")
            << QList<QSize>{{300, 30}} << 250 << QList<QPoint>{{0, 0}} << QSize(250, 30);
        // The wide child ends the first line and lets nothing join its own. The lines start at 0,
        // 20+8 = 28 and 28+30+8 = 66, and 66+20 gives 86.
        QTest::newRow("wider than the row, between others")
            << QList<QSize>{s100, {300, 30}, s100} << 250 << QList<QPoint>{{0, 0}, {0, 28}, {0, 66}}
            << QSize(250, 86);
        // The tallest child of a line sets where the next one starts: 40+8 = 48, then 48+10 = 58
        // in total. Shorter children stay at the top of their line.
        QTest::newRow("next row below the tallest")
            << QList<QSize>{s100, {100, 40}, {100, 10}} << 250 << QList<QPoint>{{0, 0}, {108, 0}, {0, 48}}
            << QSize(250, 58);
        // 100+8+100 is exactly 208, and a child that ends on the edge still fits. The next row
        // takes one point away and the second child wraps.
        QTest::newRow("ending exactly at the edge stays")
            << QList<QSize>{s100, s100} << 208 << QList<QPoint>{{0, 0}, {108, 0}} << QSize(208, 20);
        QTest::newRow("one point past the edge wraps")
            << QList<QSize>{s100, s100} << 207 << QList<QPoint>{{0, 0}, {0, 28}} << QSize(207, 48);
    }
    void wrapRowTable() {
        QFETCH(QList<QSize>, children);
        QFETCH(int, width);
        QFETCH(QList<QPoint>, places);
        QFETCH(QSize, size);
        QWidget holder;
        auto* wrap = new LMWrapRow(8, &holder);
        QList<QWidget*> widgets;
        for (const QSize& child : children) {
            auto* w = new QWidget;
            w->setFixedSize(child);
            wrap->addWidget(w);
            widgets << w;
        }
        // Without an offered width the size comes from the hint, otherwise from the height for
        // that width; both must give the size in the table.
        const QSize reported = width < 0 ? wrap->sizeHint() : QSize(width, wrap->heightForWidth(width));
        QCOMPARE(reported, size);
        // Placement goes by the bounds alone, wherever they stand.
        const QPoint origin(10, 5);
        // The bounds are shifted by (10, 5) and are 500 high, more than the lines need. Positions
        // must move with the origin, and the spare height must not spread the lines out.
        wrap->setGeometry(QRect(origin, QSize(width < 0 ? size.width() : width, 500)));
        for (qsizetype i = 0; i < widgets.size(); ++i) {
            QCOMPARE(widgets[i]->pos(), origin + places[i]);
            // The layout only places its children; each keeps its own size, even one wider than
            // the bounds.
            QCOMPARE(widgets[i]->size(), children[i]);
        }
    }

    void wrapRowRenders() {
        for (const bool dark : {false, true}) {
            QWidget frame;
            paint(&frame, dark);
            auto* wrap = new LMWrapRow(8, &frame);
            for (const char* text : {"Install", "Open settings", "Show in files", "Recheck"})
                wrap->addWidget(new LMButton(QString::fromLatin1(text),
                                             qstrcmp(text, "Install") == 0 ? lmPrimary() : lmSecondary()));
            // Makes sure that 300 is too narrow for one line, so that the picture does show
            // wrapping.
            QVERIFY(wrap->heightForWidth(300) > wrap->sizeHint().height());
            frame.setFixedSize(300, wrap->heightForWidth(300));
            render(&frame, QStringLiteral("access-wraprow-%1").arg(dark ? "dark" : "light"));
        }
    }

    // The body: one column of sections 12 apart at the leading edge, named for accessibility, and
    // asking again each time it shows.
    void panelBody() {
        m_agent.status = {};
        m_agent.status.installed = true;
        m_agent.status.running = true;
        m_agent.status.pid = 4242;
        // Called after the fake's status is set and before the panel is built.
        LMAccessModel::prime();
        LMAccessView panel(false, [] {});
        QCOMPARE(panel.objectName(), QStringLiteral("lm.access"));
        QCOMPARE(panel.accessibleName(), QStringLiteral("lm.access"));
        auto* column = qobject_cast<QVBoxLayout*>(panel.layout());
        QVERIFY(column != nullptr);
        QCOMPARE(column->spacing(), 12);
        // Read after prime and after the panel was built, so the differences below count only the
        // pings caused by showing it.
        const int before = m_agent.pings;
        // Two rounds, since a panel that asked only the first time would pass a single one. The
        // difference must be 1 after the first show and 2 after the second.
        for (int shown = 1; shown <= 2; ++shown) {
            panel.resize(640, 900);
            panel.show();
            QVERIFY(QTest::qWaitForWindowExposed(&panel));
            // The ping runs on a worker of its own.
            QTRY_VERIFY(!panel.model().busy());
            QCOMPARE(m_agent.pings - before, shown);
            // The number was set on the fake, so finding it in the model proves that the worker's
            // answer arrived there.
            QCOMPARE(panel.model().agent().pid, 4242);
            panel.hide();
        }
        // Shown once more because the geometry is read next: the answer has to be in and pending
        // layout work done before positions mean anything.
        panel.show();
        QTRY_VERIFY(!panel.model().busy());
        QCoreApplication::processEvents();
        const int leading = column->contentsRect().left();
        int sections = 0;
        for (int i = 0; i < column->count(); ++i) {
            const QRect placed = column->itemAt(i)->geometry();
            // Items without a size, such as hidden ones, have no place in the column and are
            // passed over.
            if (placed.isEmpty()) continue;
            QCOMPARE(placed.left(), leading);
            ++sections;
        }
        // Keeps the loop from passing because it found next to nothing to compare.
        QVERIFY(sections >= 4);
    }

    // Builds the view without showing it and checks what each of the sample rows offers before and
    // after a press.
    void firstRunRowsShowTheirState() {
        auto model = sampleModel();
        LMAccessFirstRunView view(model, [] {});
        const QStringList buttons = buttonTexts(&view);
        // Allow for automation; Open setting for the denied camera and for full disk; Later and Done.
        QCOMPARE(buttons, (QStringList{"Open setting", "Allow", "Open setting", "Later", "Done"}));
        const QStringList labels = labelTexts(&view);
        QVERIFY(labels.contains(LMAccess::t("access.denied.note")));
        QVERIFY(labels.contains(LMAccess::t("first.restart")));
        QVERIFY(labels.contains(LMAccess::t("first.wait")));
        QVERIFY(labels.contains(LMAccess::t("first.lan.later")));
        QVERIFY(labels.contains(QStringLiteral("granted")));
        // The hint says that the path was copied, so it must not be there before the button is
        // pressed.
        QVERIFY(!labels.contains(LMAccess::t("first.fda.hint")));
        QVERIFY(view.findChild<QScrollArea*>() != nullptr);
        QCOMPARE(view.findChildren<QPushButton*>().last()->isDefault(), true);
        // The person's full-disk button: the path goes on the clipboard and the hint shows.
        QPushButton* fullDisk = view.findChildren<QPushButton*>()[2];
        // This is the third button in the tree, after the camera's and the one for automation, so
        // a change to the sample rows moves it.
        fullDisk->click();
        QCoreApplication::processEvents();
        // Index 5 is the full-disk row, the last in sampleModel.
        QVERIFY(model->rows()[5].asking);
        QVERIFY(labelTexts(&view).contains(LMAccess::t("first.fda.hint")));
    }

    // A full-disk row the run sent to the settings waits with the path not yet copied: the person's
    // press copies it, and can again.
    void waitingFullDiskRowCopies() {
        // Collects what would go on the clipboard. It is emptied for each theme, so each pass
        // checks exactly one copy.
        QStringList copied;
        LMAccess::desktop().copyText = [&](const QString& text) { copied << text; };
        for (const bool dark : {false, true}) {
            copied.clear();
            auto model = sampleModel();
            // This is how a run asks, without anyone pressing the button. The row must then wait
            // with nothing copied, so that the person's clipboard is not overwritten unasked.
            model->ask(K::fullDisk);
            QVERIFY(model->rows()[5].asking);
            QVERIFY(copied.isEmpty());
            // Tall enough for every row, the waiting one last, without scrolling.
            LMAccessFirstRunWindow window(model);
            // The window deletes itself when closed, which must not happen to one that lives on
            // the stack.
            window.setAttribute(Qt::WA_DeleteOnClose, false);
            paint(&window, dark);
            window.resize(540, 1000);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QVERIFY(labelTexts(&window).contains(LMAccess::t("first.wait")));
            QVERIFY(!labelTexts(&window).contains(LMAccess::t("first.fda.hint")));
            // Looked up by object name, as several rows can have a button with the same text.
            auto* copy = window.findChild<QPushButton*>("access.open.fullDisk");
            QVERIFY(copy != nullptr);
            QCOMPARE(copy->text(), LMAccess::t("access.open"));
            render(&window,
                   QStringLiteral("access-firstrun-fulldisk-waiting-%1").arg(dark ? "dark" : "light"));
            copy->click();
            QCoreApplication::processEvents();
            // One press copies exactly one text, the path of the running app's own bundle.
            QCOMPARE(copied, QStringList{LMAccess::mainBundle().path});
            QVERIFY(model->pathOnClipboard());
            QVERIFY(labelTexts(&window).contains(LMAccess::t("first.fda.hint")));
            QVERIFY(labelTexts(&window).contains(LMAccess::t("first.wait")));
            QVERIFY(window.findChild<QPushButton*>("access.open.fullDisk") != nullptr);
            render(&window,
                   QStringLiteral("access-firstrun-fulldisk-copied-%1").arg(dark ? "dark" : "light"));
            // The window goes out of scope here without being closed, so the polling that a close
            // would end is ended by hand.
            model->stopPolling();
        }
        // The recording function refers to a list that lives in this test, so it is replaced
        // before that list is gone.
        LMAccess::desktop().copyText = [](const QString&) {};
    }

    // Follows a window from creation to close: it stops the polling, gives up its place as
    // controller and deletes itself.
    void windowRendersAndCloses() {
        for (const bool dark : {false, true}) {
            auto model = sampleModel();
            // On the heap, because closing deletes it.
            auto* window = new LMAccessFirstRunWindow(model);
            paint(window, dark);
            QVERIFY(window->minimumWidth() >= 540 && window->minimumHeight() >= 420);
            QCOMPARE(window->windowTitle(), QStringLiteral("Permissions needed — TESSA"));
            window->resize(540, 520);
            const QImage image = window->grab().toImage();
            QVERIFY(image.save(rendersDir() +
                               QStringLiteral("/access-firstrun-%1.png").arg(dark ? "dark" : "light")));
            LMAccessFirstRun::setController(window);
            // Turns null once the window is destroyed, which lets the test watch for the deletion
            // without touching the object.
            QPointer<LMAccessFirstRunWindow> alive(window);
            model->runAll();
            QVERIFY(model->polling());
            window->close();
            // The polling and the controller must be gone as soon as close returns. The deletion
            // itself may come in a later turn of the loop, so that check waits.
            QVERIFY(!model->polling());
            QCOMPARE(LMAccessFirstRun::controller(), nullptr);
            QTRY_VERIFY(alive.isNull());
        }
        // The close rewrote the own report.
        QTRY_VERIFY(LMAccess::load(QStringLiteral("app.delmar.tessa")).has_value());
    }

    // Once everything is granted the window says so and stays for 2.5 seconds before it closes.
    // The delay runs on the fake clock, so the test can stop one millisecond short of it.
    void allGrantedClosesLater() {
        auto model = LMAccessFirstRunModel::make("app.delmar.snimki", "Снимки",
                                                 {{K::screen, S::notDetermined, false, "", true}}, 27,
                                                 [](K, LMAccessFirstRunModel::Done) {});
        S screen = S::notDetermined;
        // The check reads a local variable by reference, so the test can grant access later by
        // assigning to it.
        model->setCheck([&](K) { return screen; });
        auto* window = new LMAccessFirstRunWindow(model);
        QPointer<LMAccessFirstRunWindow> alive(window);
        window->show();
        model->runAll();
        screen = S::granted;
        // Moves the clock far enough for the polling to look again and find the grant.
        m_clock.advance(2);
        QVERIFY(model->allGranted());
        QVERIFY(!buttonTexts(window).contains("Later"));
        QVERIFY(labelTexts(window).contains(LMAccess::t("first.all")));
        paint(window, false);
        render(window, QStringLiteral("access-firstrun-all-light"));
        // Counted from the advance that found the grant: at 2499 ms the window must still be
        // there, and one more millisecond makes 2500 and closes it.
        m_clock.advance(std::chrono::milliseconds(2499));
        QVERIFY(window->isVisible());
        m_clock.advance(std::chrono::milliseconds(1));
        QTRY_VERIFY(alive.isNull());
    }

    // Checks the full panel with its title and Done button, then the compact one, which has
    // neither and shows the number still to enable.
    void panelLayout() {
        m_agent.status = {};
        m_agent.status.installed = true;
        m_agent.status.running = true;
        LMAccessModel::prime();
        for (const bool dark : {false, true}) {
            bool done = false;
            LMAccessView panel(false, [&] { done = true; });
            paint(&panel, dark);
            panel.setFixedWidth(640);
            QVERIFY(labelTexts(&panel).contains(LMAccess::t("access.title")));
            // The needs table has four apps that want full disk access. The agent is one of them
            // and is shown as the card, which leaves three rows with this title.
            QCOMPARE(labelTexts(&panel).count(LMAccess::title(K::fullDisk)),
                     3); // the agent's own row is the card
            QVERIFY(labelTexts(&panel).contains(LMAccess::t("access.agent.how")));
            QAbstractButton* doneButton = panel.findChild<QAbstractButton*>("access.done");
            QVERIFY(doneButton != nullptr);
            doneButton->click();
            QVERIFY(done);
            render(&panel, QStringLiteral("access-panel-%1").arg(dark ? "dark" : "light"));
            // The card is as tall as its wrapped texts: room to spare stays below the panel's texts.
            const auto* card = panel.findChild<LMAccessAgentCard*>();
            QVERIFY(card != nullptr);
            QCOMPARE(card->height(), card->heightForWidth(card->width()));
        }
        LMAccessView compact(true);
        QVERIFY(!labelTexts(&compact).contains(LMAccess::t("access.title")));
        QVERIFY(compact.findChild<QAbstractButton*>("access.done") == nullptr);
        // The text holds a bare "%d", so the number is put in here from the panel's own model and
        // does not rely on a fixed count.
        const QString pending =
            LMAccess::t("access.pending").replace("%d", QString::number(compact.model().pending()));
        QVERIFY(labelTexts(&compact).contains(pending));
    }

    void appNamesGiveWay_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("width");
        QTest::newRow("ru") << "ru" << 760;
        QTest::newRow("en") << "en" << 640;
        // Width 0 stands for the panel's own minimum, which is known only once it has been laid
        // out.
        QTest::newRow("ru, at its narrowest") << "ru" << 0;
    }
    // Where a row is short of room its "for <app>" line shows whole or ends in "…", in the width it has.
    void appNamesGiveWay() {
        QFETCH(QString, language);
        QFETCH(int, width);
        LMAccess::setLanguage(language);
        // Sets English again on each way out, including the early return of a failed check, so
        // later tests find the language they expect.
        const auto english = qScopeGuard([] { LMAccess::setLanguage(QStringLiteral("en")); });
        m_agent.status = {};
        m_agent.status.installed = true;
        m_agent.status.running = true;
        LMAccessModel::prime();
        for (const bool dark : {false, true}) {
            LMAccessView panel(false);
            paint(&panel, dark);
            panel.setFixedWidth(width > 0 ? width : 760);
            panel.show();
            QVERIFY(QTest::qWaitForWindowExposed(&panel));
            QTRY_VERIFY(!panel.model().busy());
            QCoreApplication::processEvents();
            // The panel is first shown at 760 and then shrunk to its minimum. The second turn of
            // the loop lets the rows be laid out again before they are measured.
            if (width == 0) {
                panel.setFixedWidth(panel.minimumSizeHint().width());
                QCoreApplication::processEvents();
            }
            const QString lead = QStringLiteral("· ") + LMAccess::t("access.for") + QLatin1Char(' ');
            int lines = 0, shortened = 0;
            for (const QLabel* label : panel.findChildren<QLabel*>()) {
                // Picks out the app lines by how they begin, and only those that would show with
                // the panel.
                if (!label->text().startsWith(lead) || !label->isVisibleTo(&panel)) continue;
                ++lines;
                // An elided label keeps the full text in text() and gives what it draws through
                // shownText(). An ordinary label draws all of its text, so that is what gets
                // measured.
                const auto* elided = dynamic_cast<const LMElidedLabel*>(label);
                const QString shown = elided != nullptr ? elided->shownText() : label->text();
                QVERIFY2(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width(),
                         qPrintable(shown));
                // A shortened line must end in the ellipsis and be longer than the lead, so that
                // more is left than the opening words.
                QVERIFY2(shown == label->text() ||
                             (shown.endsWith(QChar(0x2026)) && shown.size() > lead.size()),
                         qPrintable(shown));
                if (shown != label->text()) ++shortened;
            }
            // Without enough lines found, the checks in the loop would prove nothing.
            QVERIFY(lines >= 3);
            QVERIFY(shortened >= 1); // narrow enough to matter
            // Every wrapping text has the height of all its lines.
            for (const QLabel* label : panel.findChildren<QLabel*>()) {
                if (!label->wordWrap() || !label->isVisibleTo(&panel) || label->text().isEmpty()) continue;
                // A label lower than its wrapped text needs would cut off the last lines.
                QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(label->text()));
            }
            render(&panel, QStringLiteral("access-narrow-%1-%2-%3")
                               .arg(language)
                               .arg(width)
                               .arg(dark ? "dark" : "light"));
        }
    }

    // Without the agent's program the panel asks before it builds one, in the kit's language.
    void buildQuestion_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("question");
        QTest::newRow("en") << "en"
                            << "Run the agent build?";
        QTest::newRow("id") << "id"
                            << "Jalankan build agen?";
        QTest::newRow("ru") << "ru"
                            << "Запустить сборку агента?";
    }
    // Puts a build script where the model looks for it, starts an install without the agent's
    // program, and answers No to the question. The panel must then show the agent's own error.
    void buildQuestion() {
        QFETCH(QString, language);
        QFETCH(QString, question);
        const QString script = LMAccessModel::buildScript();
        // The question comes up only when the program is missing, and the script must not be left
        // from an earlier row, or the set-up below would not be this test's own.
        QVERIFY(!LMAgent::appPath() && !QFileInfo::exists(script));
        QVERIFY(QDir().mkpath(QFileInfo(script).path()));
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("exit 0\n") > 0);
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        LMAccess::setLanguage(language);
        // What the fake's install returns. It has to end up in the note after the No.
        m_agent.installAnswer = QStringLiteral("no agent program");

        LMAccessView panel(true);
        QString asked;
        // The question runs its own loop: answered from inside it, as the person would.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            // The timer keeps firing, so it does not matter when the box opens; ticks without a
            // box do nothing.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked = box->text();
                box->button(QMessageBox::No)->click();
            }
        });
        answer.start(10);
        panel.model().installAgent();
        // The result is only stored here. A check at this point could return early and skip the
        // clean-up below. The ten minutes are an upper limit, as the wait ends once the model is
        // idle.
        const bool ended = QTest::qWaitFor([&] { return !panel.model().busy(); }, 600'000);
        LMAccess::setLanguage(QStringLiteral("en"));
        m_agent.installAnswer.reset();
        // Takes the script away again, which the next row's first check needs.
        QDir(LMAgent::home() + QStringLiteral("/Projects")).removeRecursively();
        QVERIFY(ended);
        // The box must name the script that would run, on a line of its own below the question.
        QCOMPARE(asked, question + QLatin1Char('\n') + script);
        QCOMPARE(panel.model().note(), QStringLiteral("no agent program"));
    }

    void revealAsksTheFileManager() {
        if (!hasSessionBus()) QSKIP("no session bus");
        StandIns fm({QStringLiteral("filemanager")});
        QVERIFY(fm.ready());
        LMAccessView::reveal(QStringLiteral("/home/a/Applications/Delmar Agent.app"));
        // The path has to arrive as a file URL, with the blank in the name written as %20.
        QTRY_VERIFY(fm.output().contains("ShowItems file:///home/a/Applications/Delmar%20Agent.app"));
    }
};

QTEST_MAIN(TestAccessViews)
#include "TestAccessViews.moc"
