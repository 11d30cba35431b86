// The phone-pairing window over a stand-in host: what it shows while entry is closed, while it waits
// and once a phone connected (rendered light and dark into the build folder), and how showing and
// closing treat the model.
#include "kit/devices/PairWindow.h"
#include "kit/look/Look.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Drives the shared pairing window with models that load from a Host whose answer the tests set
// and change between polls. Data goes from answer through the load task into the model, and from
// there into the labels that the tests find by object name. Time moves when a test advances the
// fixture's clock, so polls, the countdown and the self-closing come at chosen moments. The order
// matters: show first, wait for exposure and for the first load, and then change the answer,
// because the phones of that first load are the ones a new phone is told from.
struct Host {
    std::optional<LMPairData> answer;
    int loads = 0;
    // The task has no waiting point, so it counts and copies within one run; a later change of
    // answer shows up with the next load. The lambda keeps a pointer to the host, which therefore
    // has to exist whenever the model loads.
    LMPairModel::Load load() {
        return [this]() -> QCoro::Task<std::optional<LMPairData>> {
            ++loads;
            // A copy: the task takes what it returns, and the host's answer stays for the next load.
            std::optional<LMPairData> copy = answer;
            co_return copy;
        };
    }
    // Serves as both button actions of the model, since no test here presses a button.
    static LMPairModel::Action nothing() {
        return []() -> QCoro::Task<void> { co_return; };
    }
    // Russian is the default because most of the expected texts below are Russian.
    std::shared_ptr<LMPairModel> model(const QString& lang = "ru") {
        return std::make_shared<LMPairModel>(lang, QColor("#0A84FF"), load(), nothing(), nothing());
    }
};

// The code runs out 272 s after now, which is 4 * 60 + 32 and gives the "4:32" checked in
// renders(). The fields go by position, so their order must follow LMPairData.
LMPairData state(bool on, const QDateTime& now) {
    return {on,
            QStringLiteral("192.168.1.20:4791"),
            "lumora://pair?h=192.168.1.20&c=482913",
            "482 913",
            now.addSecs(272),
            {{"a", "iPhone Алекса", "iOS 27"}, {"b", "Pixel 9", "Android 16"}},
            0,
            std::nullopt,
            QStringLiteral("Телефон и Мак должны быть в одной сети."),
            {}};
}

// Gives null when the label does not exist, which the tests use to check that a page leaves a
// label out.
QLabel* named(QWidget* window, const char* name) {
    return window->findChild<QLabel*>(QString::fromLatin1(name));
}

} // namespace

// The fixture lives for the whole run and its clock is moved forward by several tests, so each
// test takes the current time from it instead of assuming a start time.
class TestPairWindow : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestPairWindow")};

private slots:
    // Saving an image does not create folders, so the target has to exist before the first render.
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }
    // Runs after each test and each data row, failed ones included. The window is shared, and one
    // left open would make the next show() keep the old model.
    void cleanup() { LMPairWindow::shared().close(); }

    void nothingBeforeShow();
    void renders_data();
    void renders();
    void appearance_data();
    void appearance();
    void adviceLines_data();
    void adviceLines();
    void secondShowKeepsTheModel();
    void closingStopsPolling();
    void connectedClosesItself();
};

// Uses a window of its own, not the shared one, to be sure that nothing was shown in it before.
// Closing it must do no harm.
void TestPairWindow::nothingBeforeShow() {
    LMPairWindow window;
    QVERIFY(!window.isOpen());
    window.close();
    QVERIFY(!window.isOpen());
}

// Two themes by three stages give six rows, and so six images.
void TestPairWindow::renders_data() {
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("stage");
    for (const char* theme : {"light", "dark"})
        for (const char* stage : {"closed", "waiting", "connected"})
            QTest::addRow("%s %s", theme, stage) << QString(theme) << QString(stage);
}

void TestPairWindow::renders() {
    QFETCH(QString, theme);
    QFETCH(QString, stage);
    Look::shared().setTheme(theme);
    Host host;
    // Closed differs from the other stages just in the first field: address, code and phones are
    // still in the data, and the page must not show the address.
    host.answer = state(stage != "closed", m_kit.clock().now());
    // Starts with a single phone, so that the one appended later is new to the model.
    if (stage == "connected") host.answer->phones = {{"a", "iPhone Алекса", "iOS 27"}};
    const std::shared_ptr<LMPairModel> model = host.model();
    LMPairWindow::shared().show(model);
    QWidget* window = LMPairWindow::shared().window();
    // The pointer is tested before the wait, which would otherwise be handed a null window.
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    // The load is asynchronous, so this retries while events run. In the connected stage it also
    // makes sure the first phone is known before the second is added.
    QTRY_VERIFY(model->data());
    if (stage == "connected") {
        host.answer->phones.append({"c", "Pixel 9", "Android 16"});
        // One poll interval: the next load brings "c", which was not in the first answer.
        m_kit.clock().advance(std::chrono::milliseconds(1500));
        QTRY_VERIFY(model->connected());
    }
    // Lets queued layout and paint work finish before the picture is taken.
    QCoreApplication::processEvents();
    const QImage image = window->grab().toImage();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/pair-window-%1-%2.png").arg(stage, theme)));
    // A rough but stable check that the theme reached the window: the mean lightness must lie on
    // the matching side of one half.
    QVERIFY(theme == "dark" ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);
    if (stage == "closed") {
        QVERIFY(window->findChild<QPushButton*>("allow"));
        QVERIFY(!named(window, "address"));
        QCOMPARE(named(window, "status")->text(), QString("Вход закрыт. Нажми «Разрешить»"));
    } else if (stage == "waiting") {
        QCOMPARE(named(window, "address")->text(), QString("192.168.1.20:4791"));
        QCOMPARE(named(window, "status")->text(), QString("Жду телефон: наведи камеру на QR"));
        // The clock has not moved in this stage, so the full 272 s are left.
        QCOMPARE(window->findChild<LMPairView*>()->countdown(), QString("Код действует 4:32"));
        // Moved after the picture was taken, so the image keeps 4:32. The code is now 28 s past
        // its end, and the countdown stops at zero instead of going negative.
        m_kit.clock().advance(std::chrono::seconds(300));
        QCOMPARE(window->findChild<LMPairView*>()->countdown(), QString("Код действует 0:00"));
    } else {
        // The connected page has no status label, so the phone's name is searched for among all
        // labels.
        QVERIFY(!named(window, "status"));
        const QList<QLabel*> labels = window->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Pixel 9"; }));
    }
}

// The host's appearance, when it gives one, stands over the application's look.
void TestPairWindow::appearance_data() {
    // Covers both the window that matches the application and the one that opposes it; the opposed
    // rows show which of the two settings wins.
    QTest::addColumn<QString>("theme");
    QTest::addColumn<bool>("dark");
    for (const char* theme : {"light", "dark"})
        for (const bool dark : {false, true})
            QTest::addRow("%s window in a %s app", dark ? "dark" : "light", theme) << QString(theme) << dark;
}

void TestPairWindow::appearance() {
    QFETCH(QString, theme);
    QFETCH(bool, dark);
    Look::shared().setTheme(theme);
    Host host;
    host.answer = state(true, m_kit.clock().now());
    const std::shared_ptr<LMPairModel> model = host.model();
    LMPairWindow::shared().show(model, dark ? LMColorScheme::dark : LMColorScheme::light);
    QWidget* window = LMPairWindow::shared().window();
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(model->data());
    QCoreApplication::processEvents();
    const QImage image = window->grab().toImage();
    // Both settings go into the file name, otherwise two rows would overwrite the same image.
    QVERIFY(image.save(
        QStringLiteral(RENDERS_DIR "/pair-window-%1-in-%2-app.png").arg(dark ? "dark" : "light", theme)));
    QVERIFY(dark ? meanLightness(image) < 0.5 : meanLightness(image) > 0.5);
    // A change of the look keeps the host's appearance.
    Look::shared().setTheme(theme == "dark" ? "light" : "dark");
    // Gives the window a chance to react to the new look, so that a wrong repaint would be seen by
    // the next grab.
    QCoreApplication::processEvents();
    // The flip turns a matching row into an opposed one: a dark window in a dark app is now a dark
    // window in a light app.
    QVERIFY(dark ? meanLightness(window->grab().toImage()) < 0.5
                 : meanLightness(window->grab().toImage()) > 0.5);
}

// A slow pairing shows the host's advice, each line a text of its own.
void TestPairWindow::adviceLines_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QString("light");
    QTest::newRow("dark") << QString("dark");
}

void TestPairWindow::adviceLines() {
    QFETCH(QString, theme);
    Look::shared().setTheme(theme);
    Host host;
    host.answer = state(true, m_kit.clock().now());
    const QStringList advice{"Проверь, что телефон в той же Wi-Fi.", "Выключи VPN на Маке и на телефоне.",
                             "Открой камеру заново и наведи на QR."};
    // The advice is in the data from the first load on; what holds it back is the model not being
    // slow yet.
    host.answer->help = advice;
    const std::shared_ptr<LMPairModel> model = host.model();
    LMPairWindow::shared().show(model);
    QWidget* window = LMPairWindow::shared().window();
    QVERIFY(window && QTest::qWaitForWindowExposed(window));
    QTRY_VERIFY(model->data());
    // Checked after the data has arrived, so the missing lines are not just a page that is still
    // empty.
    QVERIFY(window->findChildren<QLabel*>("adviceLine").isEmpty());
    // Just past the minute after which the model calls the pairing slow, and well before the code
    // ends at 272 s.
    m_kit.clock().advance(std::chrono::seconds(62));
    QTRY_VERIFY(model->slow());
    QCoreApplication::processEvents();
    QStringList shown;
    for (const QLabel* line : window->findChildren<QLabel*>("adviceLine")) {
        // A long line has to wrap instead of widening the window.
        QVERIFY(line->wordWrap());
        QVERIFY(line->isVisible());
        shown.append(line->text());
    }
    // Compares order and count as well as text, so joining the lines in one label would fail.
    QCOMPARE(shown, advice);
    const QImage image = window->grab().toImage();
    QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/pair-window-advice-%1.png").arg(theme)));
}

// While the window is open, a second show() leaves the first model in place and does not start the
// new one: its host sees no load.
void TestPairWindow::secondShowKeepsTheModel() {
    Host first;
    first.answer = state(true, m_kit.clock().now());
    Host second;
    const std::shared_ptr<LMPairModel> kept = first.model();
    LMPairWindow::shared().show(kept);
    QVERIFY(QTest::qWaitForWindowExposed(LMPairWindow::shared().window()));
    LMPairWindow::shared().show(second.model(), LMColorScheme::dark, false);
    // The window hands out a plain pointer, hence the get().
    QCOMPARE(LMPairWindow::shared().model(), kept.get());
    QVERIFY(LMPairWindow::shared().isOpen());
    QCOMPARE(second.loads, 0);
}

void TestPairWindow::closingStopsPolling() {
    Host host;
    host.answer = state(true, m_kit.clock().now());
    const std::shared_ptr<LMPairModel> model = host.model();
    LMPairWindow::shared().show(model);
    QVERIFY(QTest::qWaitForWindowExposed(LMPairWindow::shared().window()));
    // The first load comes from showing the window, without a move of the clock.
    QTRY_COMPARE(host.loads, 1);
    LMPairWindow::shared().window()->close(); // as the close button does
    QVERIFY(!LMPairWindow::shared().isOpen());
    QVERIFY(!model->polling());
    // Long enough for six intervals of 1500 ms, so polling that went on would raise the count.
    m_kit.clock().advance(std::chrono::seconds(10));
    QCoreApplication::processEvents();
    QCOMPARE(host.loads, 1);
    // Shown again: a new window, the model started anew.
    LMPairWindow::shared().show(model);
    QVERIFY(LMPairWindow::shared().isOpen());
    // The clock stands still here too: starting the model again loads at once instead of after an
    // interval.
    QTRY_COMPARE(host.loads, 2);
}

void TestPairWindow::connectedClosesItself() {
    Host host;
    host.answer = state(true, m_kit.clock().now());
    const std::shared_ptr<LMPairModel> model = host.model("en");
    LMPairWindow::shared().show(model);
    QVERIFY(QTest::qWaitForWindowExposed(LMPairWindow::shared().window()));
    QCOMPARE(LMPairWindow::shared().window()->windowTitle(), QString("Connect phone"));
    // The first answer must be in before "Nokia" is added. Otherwise the phone would count as
    // already known and no connection would be seen.
    QTRY_COMPARE(host.loads, 1);
    host.answer->phones.append({"new", "Nokia", "Android"});
    m_kit.clock().advance(std::chrono::milliseconds(1500));
    QTRY_VERIFY(model->connected());
    QVERIFY(LMPairWindow::shared().isOpen());
    // Together with the next step this pins the delay: still open 2100 ms after the connection,
    // closed by 2200 ms. The checks follow without running events, so the clock has to fire what
    // is due inside advance().
    m_kit.clock().advance(std::chrono::milliseconds(2100));
    QVERIFY(LMPairWindow::shared().isOpen());
    m_kit.clock().advance(std::chrono::milliseconds(100));
    QVERIFY(!LMPairWindow::shared().isOpen());
}

// Widgets need the full application object, unlike the parser tests.
QTEST_MAIN(TestPairWindow)
#include "TestPairWindow.moc"
