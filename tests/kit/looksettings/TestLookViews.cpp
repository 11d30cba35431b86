/*
 * Drives the look settings, the gear and the look panel with simulated clicks and keys, then
 * checks the Look they changed, the shared look file, and the sizes and colours drawn. The tests
 * share one Look::shared() and one look file; initTestCase() sets the paths and init() restores a
 * known state before each run. Host and PanelHost put the views into windows, Writes counts
 * replacements of the file, and Follower runs a second process that reports the looks it applies.
 * Many steps are followed by drain(), so that work left to the event loop is finished before the
 * next check.
 */
#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/look/Look.h"
#include "kit/looksettings/LookForms.h"
#include "kit/looksettings/LookGear.h"
#include "kit/looksettings/LookSettings.h"
#include "kit/looksettings/LookSettings/Tabs.h"
#include "platform/FileDialogs.h"
#include "tests/TestSupport.h"
#include "tests/kit/KitFixture.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives back a null image when the window does not come up in time. Callers notice either through
// isNull() or because saving a null image fails.
QImage render(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    return view.grab().toImage();
}

// The format follows from the suffix of the name, and the folder has to exist already. The
// returned path is what the file picker tests hand on as the chosen file.
QString picture(const QString& folder, const QString& name, QColor colour) {
    QImage image(64, 40, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = folder + QLatin1Char('/') + name;
    image.save(path);
    return path;
}

// The settings view in a window of its own, as a host shows it.
struct Host {
    explicit Host(bool compact, const QString& tab = QStringLiteral("themes"), bool preview = false,
                  bool snapshot = false) {
        // The snapshot mark goes on the window before the look is applied and the view is built,
        // so the view is drawn as a snapshot from its first moment.
        window.setProperty("lmSnapshot", snapshot);
        lmLook(&window, true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(14, 14, 14, 14);
        view = new LMLookSettings(compact, preview, tab);
        // The layout already sits on the window, so adding the view makes the window its parent
        // and owner. The raw pointer is good for as long as the Host lives.
        column->addWidget(view);
        column->addStretch(1);
        window.resize(compact ? 400 : 640, 900);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    QWidget window;
    LMLookSettings* view;
};

// The look panel at its own size in a window, as the gear opens it.
struct PanelHost {
    // Unlike Host, this does not wait for the window to be exposed, so the tests that use it do so
    // themselves before they click or measure.
    PanelHost() {
        lmLook(&window, true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        panel = new LMLookPanel;
        column->addWidget(panel);
        window.resize(400, 620);
        window.show();
    }
    QWidget window;
    LMLookPanel* panel;
};

// Clicks the middle of the segment in the control's own coordinates, so the test goes through the
// same hit testing as a real click.
void clickSegment(LMSegmented* control, int index) {
    QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(index).center());
}

// Searches the whole tree under root by object name and type, and gives null when there is no
// match. Some tests use that to prove that a widget is not there.
template <typename T> T* named(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
}

// Counts the writes of one file as the other apps' folder watches see them: each atomic replacement is
// one name moved into the folder (the writer closes its file only after that).
class Writes {
public:
    // The folder is watched and not the file, because a replaced file is a new one and a watch on
    // the old one would see nothing more. Events count from here on, so a test finishes its own
    // setup before it creates this object. The folder has to exist.
    explicit Writes(const QString& file)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        , m_name(QFile::encodeName(QFileInfo(file).fileName())) {
        (void)::inotify_add_watch(m_fd, QFile::encodeName(QFileInfo(file).path()).constData(),
                                  IN_MOVED_TO | IN_CREATE);
    }
    ~Writes() { ::close(m_fd); }
    // A copy would close the same descriptor a second time in its destructor.
    Writes(const Writes&) = delete;
    Writes& operator=(const Writes&) = delete;
    bool ok() const { return m_fd >= 0; }

    // The writes since the last call; the kernel queued them as they happened.
    int take() {
        int count = 0;
        // The buffer is read as inotify_event records, so it has to be aligned like one.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            // The descriptor does not block, so an empty queue makes read() return -1, and that
            // ends the count. With a blocking descriptor the call would hang here once all events
            // were read.
            if (got <= 0) return count;
            for (qsizetype at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Other names in the folder, such as a temporary file that is about to be renamed,
                // are passed over. The name in an event is padded with zero bytes, which the
                // comparison with a C string ignores.
                if (event->len > 0 && m_name == event->name) ++count;
                // Records vary in length: a fixed head followed by len bytes of name. Stepping by
                // the head alone would land inside the name.
                at += static_cast<qsizetype>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
    QByteArray m_name;
};

// Another suite app following the shared look, with defaults of its own; it tells each look it applies.
class Follower {
public:
    // The second process gets a defaults folder of its own, so the shared file is what links the
    // two. The environment has to be set before start(), since a running process does not take it
    // over.
    Follower(const QString& file, const QString& defaults) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ARKEL_DEFAULTS_DIR"), defaults);
        env.insert(QStringLiteral("LM_LOOK_FILE"), file);
        m_process.setProcessEnvironment(env);
        m_process.start(QStringLiteral(LOOK_PUBLISHER), {QStringLiteral("watch")});
    }
    // The watcher is ended by force, and the wait makes sure it is gone before the QProcess object
    // is destroyed.
    ~Follower() {
        m_process.kill();
        m_process.waitForFinished();
    }
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;

    // The looks it applied before it told `line`, which it is waited for.
    std::optional<QStringList> until(const QString& line) {
        QStringList before;
        for (;;) {
            // A line is read only when it has arrived whole. The 30 seconds apply to each wait,
            // not to the sum of them, and the result is empty when the time runs out or the
            // process ends. Lines read are used up, so the next call goes on after the line that
            // was found.
            while (!m_process.canReadLine())
                if (!m_process.waitForReadyRead(30'000)) return std::nullopt;
            const QString next = QString::fromUtf8(m_process.readLine()).trimmed();
            if (next == line) return before;
            before.append(next);
        }
    }
    // Builds the very line the second process is expected to print for a look, so looks are
    // compared as encoded text. A choice that cannot be encoded leaves just the word with nothing
    // after it.
    static QString applied(const LMLookChoice& choice) {
        return QStringLiteral("applied ") + QString::fromUtf8(choice.encode().value_or(QByteArray()));
    }

private:
    QProcess m_process;
};

// The look's own preset of the "system" theme (the classic one).
std::optional<LMPreset> systemPreset() {
    // The theme must be written out as "system"; a preset that leaves its theme empty does not
    // count. The result is empty when there is none, which callers check before they use it.
    for (const LMPreset& p : Look::shared().presets())
        if (p.theme == QLatin1String("system")) return p;
    return std::nullopt;
}

// The texts of `root` on show drawn lighter than any text of a light look.
QStringList lightTexts(const QWidget* root) {
    // Finds labels that kept the colours of a dark look after a change to a light one. Lightness
    // runs from 0 to 255, and each label is asked for the role it draws its text with, so labels
    // in a special role are judged by the right colour.
    QStringList light;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root) && !label->text().isEmpty() &&
            label->palette().color(label->foregroundRole()).lightness() > 170)
            light.append(label->text());
    return light;
}

} // namespace

// The look settings, the gear and the panel as widgets, offscreen, over a temporary shared look file;
// and their renders, light and dark, compact and full, in the build folder.
class TestLookViews : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestLookViews")};
    QString m_file;

    std::optional<LMLookChoice> shared() const { return LMEnvironmentLook::read(); }

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        m_file = m_kit.folder() + QStringLiteral("/delmar/look.json");
        // The folder has to be there before the first write and before Writes puts its watch on
        // it.
        QDir().mkpath(QFileInfo(m_file).path());
        // The path is set before the first change to the shared Look, so reads and writes of the
        // look file from here on go to the test's own folder.
        LMEnvironmentLook::setPath(m_file);
        // The picture tests choose these two by the names "sea" and "sand", which are the file
        // names without their suffix.
        picture(m_kit.pictures(), QStringLiteral("sea.png"), QColor(40, 140, 200));
        picture(m_kit.pictures(), QStringLiteral("sand.png"), QColor(220, 190, 120));
        Look::shared().setTheme(QStringLiteral("light"));
        Look::shared().setTogether(true);
    }
    void init() {
        Look& look = Look::shared();
        look.setTogether(true);
        // reset() brings the theme back to "system", so the light theme has to be set after it.
        // The undo point and the saved looks are cleared on top, since a look left by an earlier
        // test would change which buttons and rows show.
        look.reset();
        look.setTheme(QStringLiteral("light"));
        look.setUndoChoice(std::nullopt);
        look.setMine({});
        LMLookMine::save({});
        // Several tests prove that nothing was published by the file not being there, so each run
        // has to start without it.
        QFile::remove(m_file);
        // Drops the picker of an earlier test, whose function may refer to variables that ended
        // with that test.
        FileDialogs::setImagePicker({});
        drain();
    }

    void gearOpensThePanelAndUndoes() {
        QWidget host;
        host.resize(300, 200);
        LMLookGear* gear = lmLookGear(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // The gear keeps 10 points from the top and the right edge of its host: 300 - 30 - 10 =
        // 260.
        QCOMPARE(gear->geometry(), QRect(260, 10, 30, 30));
        QCOMPARE(gear->toolTip(), QStringLiteral("Appearance of the whole Velta suite"));
        Look& look = Look::shared();
        // These changes come before the click because the gear takes the look it opens on as the
        // undo point. Undo therefore has to lead back to the hue 0.2 and not to the default.
        look.setStyle(QStringLiteral("custom"));
        look.setHue(0.2);
        drain();
        QTest::mouseClick(gear, Qt::LeftButton);
        QVERIFY(gear->isOpen());
        LMLookPanel* panel = gear->panel();
        QVERIFY(panel);
        QCOMPARE(panel->window()->size(), QSize(400, 620));
        // Nothing has changed since the panel opened, so there is nothing to take back yet.
        QVERIFY(!panel->undoButton()->isVisibleTo(panel));
        // A hue change made in the panel shows undo; undo takes the old hue back and shares it.
        look.setHue(0.6);
        QVERIFY(panel->undoButton()->isVisibleTo(panel));
        QTest::mouseClick(panel->undoButton(), Qt::LeftButton);
        QCOMPARE(look.hue(), 0.2);
        QVERIFY(!panel->undoButton()->isVisibleTo(panel));
        // The change to 0.6 came from code and is not published; the click on undo is, so the file
        // now holds the restored hue.
        QVERIFY(shared());
        QCOMPARE(shared()->hue, 0.2);
        QCOMPARE(shared()->style, QStringLiteral("custom"));
        // Opening again starts a fresh undo point.
        panel->window()->close();
        // Lets the closing of the window run its course before the gear is clicked again. The
        // panel is then asked for anew, since the pointer above belongs to the first opening.
        drain();
        QTest::mouseClick(gear, Qt::LeftButton);
        QVERIFY(!gear->panel()->undoButton()->isVisibleTo(gear->panel()));
        QCOMPARE(gear->panel()->settings()->tab(), QStringLiteral("themes"));
    }

    void oneClickOneWrite_data() {
        QTest::addColumn<QString>("click");
        QTest::addColumn<int>("writes");
        QTest::newRow("preset") << "preset" << 1;
        QTest::newRow("saved look") << "saved look" << 1;
        QTest::newRow("reset") << "reset" << 1;
        QTest::newRow("undo") << "undo" << 1;
        // Taking the shared look is no change of this app's own.
        QTest::newRow("together on") << "together on" << 0;
    }
    // A click that changes the look as a whole writes the shared file once, with the finished look, and
    // another app applies that once; no half-taken look ever reaches the file.
    void oneClickOneWrite() {
        QFETCH(QString, click);
        QFETCH(int, writes);
        Look& look = Look::shared();
        // The look of the other app, used by the "together on" run. It differs from this app's
        // look in several fields, so taking just part of it would be noticed.
        LMLookChoice theirs;
        theirs.style = QStringLiteral("mint");
        theirs.glass = 0.6;
        theirs.theme = QStringLiteral("dark");
        theirs.text = 1.1;
        // Style, glass and text size all leave their defaults, so reset and undo have several
        // fields to bring back in one go.
        look.setStyle(QStringLiteral("rose"));
        look.setGlass(0.5);
        look.setTextScale(1.2);
        // The look is saved as "Evening" and then reset, so the later click on its chip has a real
        // change to make.
        if (click == QLatin1String("saved look")) {
            look.setStyle(QStringLiteral("ocean"));
            look.saveMine(QStringLiteral("Evening"));
            look.reset();
        } else if (click == QLatin1String("undo")) {
            // The undo point is marked while the style is "rose"; the two changes after it are
            // what the click has to take back.
            look.markUndo();
            look.setStyle(QStringLiteral("gold"));
            look.setTheme(QStringLiteral("dark"));
        } else if (click == QLatin1String("together on")) {
            // Sharing is off before the file is written, so this app goes on with its own look
            // until the click turns sharing on.
            look.setTogether(false);
            LMEnvironmentLook::write(theirs);
        }
        Follower follower(m_file, m_kit.folder() + QStringLiteral("/follower"));
        // Waiting for "ready" makes sure the other process is watching before the click. It also
        // uses up all it printed while starting, so the later lists begin empty.
        QVERIFY(follower.until(QStringLiteral("ready")));

        PanelHost host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        LMLookPanel* panel = host.panel;
        LMLookSettings* view = panel->settings();
        // Writes caused by the setup have to be over before counting starts, or they would be
        // added to those of the click.
        drain();
        Writes counted(m_file);
        QVERIFY(counted.ok());
        if (click == QLatin1String("preset")) {
            // The tile is found by the accessible name of the preset. The cast relies on the grid
            // holding LMTile widgets.
            LMTile* sea = nullptr;
            for (QWidget* tile : view->currentTab()->findChild<LMTileGrid*>()->tiles())
                if (tile->accessibleName() == QStringLiteral("Море")) sea = static_cast<LMTile*>(tile);
            QVERIFY(sea);
            QTest::mouseClick(sea, Qt::LeftButton);
            QCOMPARE(look.style(), QStringLiteral("custom"));
        } else if (click == QLatin1String("saved look")) {
            LMButton* chip = nullptr;
            for (LMButton* b : view->mineRow()->findChildren<LMButton*>())
                if (b->text() == QLatin1String("Evening")) chip = b;
            QVERIFY(chip);
            QTest::mouseClick(chip, Qt::LeftButton);
            QCOMPARE(look.style(), QStringLiteral("ocean"));
        } else if (click == QLatin1String("reset")) {
            QTest::mouseClick(view->resetButton(), Qt::LeftButton);
            QVERIFY(look.isDefault());
        } else if (click == QLatin1String("undo")) {
            QVERIFY(panel->undoButton()->isVisibleTo(panel));
            QTest::mouseClick(panel->undoButton(), Qt::LeftButton);
            QCOMPARE(look.style(), QStringLiteral("rose"));
        } else {
            QTest::mouseClick(view->togetherRow()->toggle(), Qt::LeftButton);
            // After sharing is switched on, the whole look equals the one in the file, not just
            // the fields that happened to differ.
            QVERIFY(look.snapshotChoice() == theirs);
        }
        drain();
        QCOMPARE(counted.take(), writes);
        QVERIFY(shared());
        // The file must hold the complete current look. For "together on" this also shows that the
        // other app's look was left as it was.
        QVERIFY(*shared() == look.snapshotChoice());

        // The other app applied the finished look and nothing before it, nor anything more up to a
        // last look written after all of it.
        if (writes > 0) {
            const std::optional<QStringList> before =
                follower.until(Follower::applied(look.snapshotChoice()));
            QVERIFY(before);
            QCOMPARE(*before, QStringList());
        }
        // A last look unlike the others serves as an end mark. Once the other process reports it,
        // any extra look it applied in between would stand in the list, so no fixed pause is
        // needed to show that there was none.
        LMLookChoice last;
        last.style = QStringLiteral("graphite");
        last.glass = 0.77;
        LMEnvironmentLook::write(last);
        const std::optional<QStringList> after = follower.until(Follower::applied(last));
        QVERIFY(after);
        QCOMPARE(*after, QStringList());
    }

    void panelOutlivesItsDialogs_data() {
        QTest::addColumn<QString>("pick");
        QTest::newRow("own colour") << "own colour";
        QTest::newRow("from file") << "from file";
    }
    // A dialog opened from the look panel leaves the panel open, and the look before the panel opened
    // can still be taken back.
    void panelOutlivesItsDialogs() {
        QFETCH(QString, pick);
        QWidget host;
        host.resize(600, 300);
        LMLookGear* gear = lmLookGear(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        Look& look = Look::shared();
        // The look to come back to is set before the panel opens, and the hue is changed again
        // once it is open, so the undo button has a reason to show.
        look.setStyle(QStringLiteral("custom"));
        look.setHue(0.2);
        QTest::mouseClick(gear, Qt::LeftButton);
        LMLookPanel* panel = gear->panel();
        QVERIFY(panel);
        look.setHue(0.6);
        // The person answers the dialog with a click into it, as anywhere outside the panel.
        const auto answer = [](QDialog* dialog) {
            // The click goes to the dialog's window and not to a widget, so it passes through the
            // application's handling of modal and pop-up windows, which is where a panel would get
            // closed.
            QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, QPoint(4, 4));
            if (auto* colours = qobject_cast<QColorDialog*>(dialog))
                colours->setCurrentColor(QColor(0x33, 0x66, 0x99));
            dialog->accept();
        };
        // The dialog runs an event loop of its own inside the click that opens it, so the test
        // cannot go on to answer it. This timer fires in that inner loop, and it has to be started
        // before the click.
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                // Stopped before the answer is given, so the same dialog is not answered again
                // while the click is handled.
                poll.stop();
                answer(dialog);
            }
        });
        poll.start(10);
        if (pick == QLatin1String("own colour")) {
            clickSegment(panel->settings()->tabBar(), 1);
            QAbstractButton* well = nullptr;
            for (QAbstractButton* b : panel->settings()->currentTab()->findChildren<QAbstractButton*>())
                if (b->accessibleName() == QLatin1String("Own accent")) well = b;
            QVERIFY(well);
            // The click comes back after the dialog has been accepted, so the colour can be
            // checked straight away: 33, 66 and 99 in hex give #336699.
            QTest::mouseClick(well, Qt::LeftButton);
            QCOMPARE(look.ownAccent(), std::optional<QString>(QStringLiteral("#336699")));
        } else {
            const QString file = picture(m_kit.folder(), QStringLiteral("picked.png"), QColor(90, 40, 200));
            // The desktop's file dialog, standing in: modal like it.
            FileDialogs::setImagePicker([&](QWidget* parent) {
                // exec() blocks like a real file dialog and gives the timer above the loop it
                // needs. The chosen path is returned after the dialog was answered.
                QDialog dialog(parent);
                dialog.resize(300, 200);
                dialog.exec();
                return std::optional<QString>(file);
            });
            clickSegment(panel->settings()->tabBar(), 2);
            QTest::mouseClick(named<LMButton>(panel->settings(), QStringLiteral("pick")), Qt::LeftButton);
            QVERIFY(look.image());
        }
        drain();
        QVERIFY(gear->isOpen());
        // The same pointer shows that the panel stayed, and was not closed and built again behind
        // the dialog.
        QCOMPARE(gear->panel(), panel);
        QVERIFY(panel->undoButton()->isVisibleTo(panel));
        QTest::mouseClick(panel->undoButton(), Qt::LeftButton);
        // Undo goes back to the look before the opening, so it takes away the change of hue as
        // well as whatever came out of the dialog.
        QCOMPARE(look.hue(), 0.2);
        QCOMPARE(look.ownAccent(), std::nullopt);
        QCOMPARE(look.image(), std::nullopt);
    }

    void popupSitsUnderTheGear() {
        // Called without a screen, the frame is not pushed back inside any limits. It starts at
        // the gear's lower edge, 40 + 30 = 70, and is centred on the gear: the middle of 500 to
        // 529 is 514, and half of the width of 400 is taken off.
        const QRect frame = LMLookGear::popupFrame(QRect(500, 40, 30, 30));
        QCOMPARE(frame.size(), QSize(400, 620));
        QCOMPARE(frame.top(), 70);
        QCOMPARE(frame.left(), 514 - 200);
    }

    void popupStaysOnTheScreen_data() {
        QTest::addColumn<QRect>("gear");
        QTest::addColumn<QRect>("frame");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("room all round") << QRect(500, 40, 30, 30) << QRect(314, 70, 400, 620);
        // The three edge rows show how the frame gives way. On the right it stops at 1920 - 400 =
        // 1520. On the left 24 - 200 would be negative, so it becomes 0. Low on the screen 930 +
        // 620 goes past 1080, so the frame moves above the gear, to 900 - 620 = 280.
        QTest::newRow("at the right edge") << QRect(1880, 40, 30, 30) << QRect(1520, 70, 400, 620);
        QTest::newRow("at the left edge") << QRect(10, 40, 30, 30) << QRect(0, 70, 400, 620);
        QTest::newRow("low, room above") << QRect(500, 900, 30, 30) << QRect(314, 280, 400, 620);
    }
    void popupStaysOnTheScreen() {
        QFETCH(QRect, gear);
        QFETCH(QRect, frame);
        QCOMPARE(LMLookGear::popupFrame(gear, QRect(0, 0, 1920, 1080)), frame);
    }

    // A window at the screen's right edge opens the panel whole on the screen, its undo button too.
    void panelOpensOnTheScreen() {
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        QWidget host;
        // The window ends at the right edge of the usable area, and the gear sits near its right
        // side. A panel 400 wide centred on the gear would stick out, so it has to be moved.
        host.setGeometry(area.right() - 300, area.top() + 40, 300, 200);
        LMLookGear* gear = lmLookGear(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(gear, Qt::LeftButton);
        QVERIFY(gear->isOpen());
        const QRect frame = gear->panel()->window()->geometry();
        // Compares with the usable area and not the full screen, so the space of a task bar counts
        // as outside. The message gives the frame's position and size.
        QVERIFY2(area.contains(frame), qPrintable(QStringLiteral("%1 %2 %3 %4")
                                                      .arg(frame.x())
                                                      .arg(frame.y())
                                                      .arg(frame.width())
                                                      .arg(frame.height())));
        gear->panel()->window()->close();
    }

    void resetShowsOnlyOffTheDefault() {
        // init() leaves the theme on "light", which is already a change from the default and would
        // show the button at once.
        Look::shared().setTheme(QStringLiteral("system"));
        Host host(true);
        QVERIFY(!host.view->resetButton()->isVisibleTo(host.view));
        Look::shared().setGlass(0.5);
        QVERIFY(host.view->resetButton()->isVisibleTo(host.view));
        QTest::mouseClick(host.view->resetButton(), Qt::LeftButton);
        QVERIFY(Look::shared().isDefault());
        QVERIFY(!host.view->resetButton()->isVisibleTo(host.view));
    }

    // A change without a person's event (a pull, a timer, other code) is not written back; a click is.
    void onlyThePersonsChangesArePublished() {
        Host host(true, QStringLiteral("color"));
        drain();
        Look::shared().setStyle(QStringLiteral("mint"));
        drain();
        // init() removed the file, so its absence proves that the change made by code was not
        // written.
        QVERIFY(!QFile::exists(m_file));
        auto* ocean = named<LMTile>(host.view, QStringLiteral("ocean"));
        QVERIFY(ocean);
        QTest::mouseClick(ocean, Qt::LeftButton);
        QCOMPARE(Look::shared().style(), QStringLiteral("ocean"));
        QVERIFY(shared());
        // The click takes the change through the path that publishes; until now the file did not
        // exist, so this look was written by the click.
        QCOMPARE(shared()->style, QStringLiteral("ocean"));
        drain();
        // Control went back to the loop: a later change by code stays local.
        Look::shared().setStyle(QStringLiteral("rose"));
        QCOMPARE(shared()->style, QStringLiteral("ocean"));
        // Drawn for a snapshot, not even a click is written through the change watcher.
        host.window.setProperty("lmSnapshot", true);
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("gold")), Qt::LeftButton);
        // The click still changes the look itself; the snapshot mark holds back just the write,
        // and the file keeps the earlier style.
        QCOMPARE(Look::shared().style(), QStringLiteral("gold"));
        QCOMPARE(shared()->style, QStringLiteral("ocean"));
    }

    // A key press on a slider is a person's change too.
    void keysPublish() {
        Host host(false, QStringLiteral("text"));
        // The slider for the text size is recognised by its value, since it is the one standing at
        // 1.0.
        LMLookSlider* size = nullptr;
        for (LMLookSlider* s : host.view->currentTab()->findChildren<LMLookSlider*>())
            if (std::abs(s->real() - 1.0) < 0.01) size = s;
        QVERIFY(size);
        size->setFocus();
        QTest::keyClick(size, Qt::Key_PageUp);
        QVERIFY(Look::shared().textScale() > 1.0);
        QVERIFY(shared());
        // The file has to hold the same value the look now has, so nothing is rounded on the way
        // out.
        QCOMPARE(shared()->text, Look::shared().textScale());
    }

    void theTogetherSwitchWritesNothing() {
        Host host(true);
        QTest::mouseClick(host.view->togetherRow()->toggle(), Qt::LeftButton);
        QVERIFY(!Look::shared().together());
        // Leaving the shared look is a person's click as well, but it changes no part of the look,
        // so there is nothing to write.
        QVERIFY(!QFile::exists(m_file));
        QTest::mouseClick(host.view->togetherRow()->toggle(), Qt::LeftButton);
        QVERIFY(Look::shared().together());
    }

    void hueRowOnlyForTheOwnStyle() {
        Host host(false, QStringLiteral("color"));
        auto* custom = named<LMTile>(host.view, QStringLiteral("custom"));
        QTest::mouseClick(custom, Qt::LeftButton);
        // The list is taken once and used again after the style has changed, so the test counts on
        // the sliders being hidden and shown, not destroyed and made anew.
        const QList<LMLookSlider*> sliders = host.view->currentTab()->findChildren<LMLookSlider*>();
        QVERIFY(std::any_of(sliders.begin(), sliders.end(),
                            [&](LMLookSlider* s) { return s->isVisibleTo(host.view) && s->width() == 220; }));
        const int visibleWithHue = static_cast<int>(std::count_if(
            sliders.begin(), sliders.end(), [&](LMLookSlider* s) { return s->isVisibleTo(host.view); }));
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("violet")), Qt::LeftButton);
        const int visibleWithout = static_cast<int>(std::count_if(
            sliders.begin(), sliders.end(), [&](LMLookSlider* s) { return s->isVisibleTo(host.view); }));
        // The difference must be exactly one: the hue row goes away with another style and no
        // other slider does.
        QCOMPARE(visibleWithHue, visibleWithout + 1);
    }

    // Without own colours the wells show the palette's and no Remove shows; Remove takes a colour away.
    void ownColours() {
        Host host(false, QStringLiteral("color"));
        const auto removes = [&] {
            // Buttons that exist but are hidden are not counted, since each colour's button may be
            // there all the time. The text is matched in English, which is why tests that switch
            // the language switch it back.
            int shown = 0;
            for (LMButton* b : host.view->currentTab()->findChildren<LMButton*>())
                if (b->text() == QLatin1String("Remove") && b->isVisibleTo(host.view)) ++shown;
            return shown;
        };
        QCOMPARE(removes(), 0);
        const QList<QLabel*> labels = host.view->currentTab()->findChildren<QLabel*>();
        // Looks at the text of the labels anew on each call, so the same function serves before
        // and after the colours change.
        const auto contrast = [&] {
            for (QLabel* l : labels)
                if (l->text().startsWith(QLatin1String("Text contrast"))) return l->text();
            return QString();
        };
        QVERIFY(!contrast().contains(QStringLiteral(" · ")));
        Look::shared().setOwnAccent(QStringLiteral("#FF0000"));
        // One own colour brings exactly one button: the background and the text are still those of
        // the palette.
        QCOMPARE(removes(), 1);
        for (LMButton* b : host.view->currentTab()->findChildren<LMButton*>())
            if (b->text() == QLatin1String("Remove") && b->isVisibleTo(host.view))
                QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(Look::shared().ownAccent(), std::nullopt);
        QCOMPARE(removes(), 0);
        // An own text colour the palette had to move shows the note.
        Look::shared().setOwnInk(QStringLiteral("#FAFAFA"));
        // init() chose the light theme, where text that is almost white cannot be read, so the
        // palette has to shift this colour.
        QVERIFY(contrast().endsWith(QStringLiteral(" · Colour shifted slightly to stay readable")));
    }

    void sliderIgnoresTheWheel() {
        LMLookSlider slider(0, 1);
        slider.setReal(0.5);
        // A turn of 120 is one notch of a usual mouse wheel, and a plain QSlider would move on it.
        // Ignoring it keeps a person who scrolls the settings from changing a value under the
        // pointer.
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&slider, &wheel);
        QCOMPARE(slider.real(), 0.5);
    }

    void savedLooksRow() {
        Host host(true);
        QWidget* row = host.view->mineRow();
        // Nothing is saved yet, so the row shows on the themes tab and goes away on the colour
        // tab. Once a look is saved, the end of this test finds it on another tab too.
        QVERIFY(row->isVisibleTo(host.view));
        clickSegment(host.view->tabBar(), 1);
        QCOMPARE(host.view->tab(), QStringLiteral("color"));
        QVERIFY(!row->isVisibleTo(host.view));
        clickSegment(host.view->tabBar(), 0);
        QVERIFY(row->isVisibleTo(host.view));
        QTest::mouseClick(named<LMButton>(row, QStringLiteral("save")), Qt::LeftButton);
        auto* field = named<QLineEdit>(row, QStringLiteral("name"));
        auto* ok = named<LMButton>(row, QStringLiteral("ok"));
        QVERIFY(field->isVisibleTo(host.view));
        // The field is empty when it opens, so there is no name to save under and the button stays
        // off.
        QVERIFY(!ok->isEnabled());
        // A name of spaces enables OK, saves nothing and closes the row.
        QTest::keyClicks(field, QStringLiteral(" "));
        QVERIFY(ok->isEnabled());
        QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!field->isVisibleTo(host.view));
        QVERIFY(Look::shared().mine().isEmpty());
        QTest::mouseClick(named<LMButton>(row, QStringLiteral("save")), Qt::LeftButton);
        QTest::keyClicks(field, QStringLiteral("Evening"));
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(Look::shared().mine().size(), 1);
        drain();
        clickSegment(host.view->tabBar(), 3);
        QVERIFY(row->isVisibleTo(host.view));
    }

    // A look saved from the panel shows as a chip of the row at once, inside the row's visible part,
    // in the panel that saved it.
    void savedLookShowsAtOnce() {
        PanelHost host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        QWidget* row = host.panel->settings()->mineRow();
        QTest::mouseClick(named<LMButton>(row, QStringLiteral("save")), Qt::LeftButton);
        QTest::keyClicks(named<QLineEdit>(row, QStringLiteral("name")), QStringLiteral("Evening"));
        QTest::mouseClick(named<LMButton>(row, QStringLiteral("ok")), Qt::LeftButton);
        drain();
        LMButton* chip = nullptr;
        for (LMButton* b : row->findChildren<LMButton*>())
            if (b->text() == QLatin1String("Evening")) chip = b;
        QVERIFY(chip);
        QVERIFY(chip->isVisible());
        // isVisible() is also true for a chip that is cut off at the row's edge. So its rectangle
        // is moved into the row's coordinates and has to lie inside the row completely.
        const QRect shown(chip->mapTo(row, QPoint(0, 0)), chip->size());
        QVERIFY2(row->rect().contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                             .arg(shown.x())
                                                             .arg(shown.y())
                                                             .arg(shown.width())
                                                             .arg(shown.height())
                                                             .arg(row->width())
                                                             .arg(row->height())));
    }

    // A saved look that fails the checks is shown but never taken.
    void invalidSavedLookIsNotApplied() {
        // The style is a good one and just the accent is not a valid colour, so the test also
        // shows that the good part is not taken on its own.
        LMLookChoice bad;
        bad.style = QStringLiteral("ocean");
        bad.accent = QStringLiteral("blue");
        LMLookChoice good;
        good.style = QStringLiteral("mint");
        Look::shared().setMine({{QStringLiteral("Broken"), bad}, {QStringLiteral("Fine"), good}});
        Host host(true);
        const QList<LMButton*> chips = host.view->mineRow()->findChildren<LMButton*>();
        LMButton* broken = nullptr;
        LMButton* fine = nullptr;
        for (LMButton* chip : chips) {
            if (chip->text() == QLatin1String("Broken")) broken = chip;
            if (chip->text() == QLatin1String("Fine")) fine = chip;
        }
        QVERIFY(broken && fine);
        QTest::mouseClick(broken, Qt::LeftButton);
        // "violet" is the style that the reset in init() left, so the click on the broken look
        // changed nothing.
        QCOMPARE(Look::shared().style(), QStringLiteral("violet"));
        QVERIFY(!Look::shared().ownAccent());
        QTest::mouseClick(fine, Qt::LeftButton);
        QCOMPARE(Look::shared().style(), QStringLiteral("mint"));
        // A valid saved look is both applied and written to the shared file by the same click.
        QCOMPARE(shared()->style, QStringLiteral("mint"));
    }

    void setChipsAndPresetTiles() {
        Host host(true);
        const QList<LMSkinSet> sets = Look::shared().sets();
        const LMSkinSet& other = sets.last();
        // Choosing a set changes what the tab lists and not the look, so this key has to be the
        // same after the click and no file may appear.
        const QString before = Look::shared().choiceKey();
        auto* chip = named<QAbstractButton>(host.view, other.id);
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(host.view->setID, std::optional<QString>(other.id));
        QCOMPARE(Look::shared().choiceKey(), before);
        QVERIFY(!QFile::exists(m_file));
        drain();
        // The grid is looked up after the click and the drain, so it is the one that shows the
        // chosen set, and its tiles are compared with that set.
        auto* grid = host.view->currentTab()->findChild<LMTileGrid*>();
        QCOMPARE(grid->tiles().size(), other.presets.size());
        auto* tile = static_cast<LMTile*>(grid->tiles().first());
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(Look::shared().isOn(other.presets.first()));
        QVERIFY(shared());
        // The whole look is compared, so a preset that reached the file with a field left behind
        // would fail.
        QCOMPARE(*shared(), Look::shared().snapshotChoice());
    }

    // A chip takes the look saved under its name now, also after the name was saved again.
    void savingAgainReplacesTheChipsLook() {
        Host host(true);
        Look& look = Look::shared();
        look.setStyle(QStringLiteral("ocean"));
        look.saveMine(QStringLiteral("Evening"));
        drain();
        look.setStyle(QStringLiteral("rose"));
        look.setGlass(0.4);
        // Saving under a name already in use replaces that look. The row was built before, so its
        // chip has to lead to the new look and not to the one it was made for.
        look.saveMine(QStringLiteral("Evening"));
        // Without the reset, the look would already be the saved one and the click on the chip
        // would prove nothing.
        look.reset();
        drain();
        QList<LMButton*> chips;
        for (LMButton* b : host.view->mineRow()->findChildren<LMButton*>())
            if (b->text() == QLatin1String("Evening") && b->isVisibleTo(host.view)) chips.append(b);
        QCOMPARE(chips.size(), 1);
        QTest::mouseClick(chips.first(), Qt::LeftButton);
        QCOMPARE(look.style(), QStringLiteral("rose"));
        QCOMPARE(look.glass(), 0.4);
        QCOMPARE(shared()->style, QStringLiteral("rose"));
    }

    // Sets and presets that the host adds or changes later show without the tab being made again.
    void setsFollowTheLook() {
        Look& look = Look::shared();
        // init() does not touch the extra sets or the presets, and the Look is shared by all
        // tests. The guard puts them back even when a check fails and leaves the function early.
        const QList<LMPreset> presets = look.presets();
        const auto restore = qScopeGuard([&] {
            look.setExtraSets({});
            look.setPresets(presets);
        });
        Host host(true);
        // The grid is searched for on each call, so the names come from the tiles on show at that
        // moment, even if the grid was replaced.
        const auto tileNames = [&] {
            QStringList names;
            for (QWidget* tile : host.view->currentTab()->findChild<LMTileGrid*>()->tiles())
                names.append(tile->accessibleName());
            return names;
        };
        QVERIFY(!named<QAbstractButton>(host.view, QStringLiteral("later")));
        look.setExtraSets(
            {{QStringLiteral("later"),
              QStringLiteral("Later"),
              {LMPreset{.name = "Dusk", .style = "rose", .hue = 0, .glass = 0.3, .tint = 0, .theme = ""}}}});
        auto* chip = named<QAbstractButton>(host.view, QStringLiteral("later"));
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton);
        // There is no drain between the click and this check, so the tiles have to change within
        // the click itself.
        QCOMPARE(tileNames(), QStringList{QStringLiteral("Dusk")});
        // The app's own presets, replaced while its set is shown.
        QTest::mouseClick(named<QAbstractButton>(host.view, QStringLiteral("app")), Qt::LeftButton);
        look.setPresets(
            {LMPreset{.name = "Only", .style = "gold", .hue = 0, .glass = 0, .tint = 0, .theme = ""}});
        QCOMPARE(tileNames(), QStringList{QStringLiteral("Only")});
        look.setExtraSets({});
        drain();
        // The removed set's chip is looked for after a drain, which gives the loop time to finish
        // its removal.
        QVERIFY(!named<QAbstractButton>(host.view, QStringLiteral("later")));
    }

    void densityControlsMoveEachOther() {
        Host host(false, QStringLiteral("shape"));
        auto* picker = named<LMSegmented>(host.view, QStringLiteral("density"));
        clickSegment(picker, 2);
        // Segment 2 is the widest step, 1.25, and the label and the slider's value have to follow
        // it.
        QCOMPARE(Look::shared().density(), 1.25);
        const QList<QLabel*> labels = host.view->currentTab()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QLatin1String("Density 125 %"); }));
        Look::shared().setDensity(0.85);
        // 0.85 is not one of the three steps. The control shows the nearest rule's choice, the
        // first segment, since values below 0.9 count as 0.8.
        QCOMPARE(picker->currentIndex(), 0);
        // An unknown kind leaves no tile chosen, and a click on a tile has to work from that state
        // too.
        Look::shared().setWorking(QStringLiteral("no-such-kind"));
        QTest::mouseClick(named<QAbstractButton>(host.view, QStringLiteral("wave")), Qt::LeftButton);
        QCOMPARE(Look::shared().working(), QStringLiteral("wave"));
    }

    // Drawn for a snapshot, every working tile shows the same still symbol; the chosen one stays framed.
    void snapshotWorkingTiles() {
        Look::shared().setWorking(QStringLiteral("orbit"));
        Host host(true, QStringLiteral("shape"), false, true);
        for (const LMTokens::Named& kind : LMTokens::working()) {
            auto* tile = named<QAbstractButton>(host.view, kind.id);
            QVERIFY(tile);
            // The moving indicator exists inside each tile but is hidden, so two renders of the
            // same look do not differ by the moment they were taken.
            QVERIFY(!tile->findChild<LMWorking*>()->isVisibleTo(tile));
        }
        Host live(true, QStringLiteral("shape"));
        QVERIFY(named<QAbstractButton>(live.view, QStringLiteral("orbit"))
                    ->findChild<LMWorking*>()
                    ->isVisibleTo(live.view));
    }

    void pictureTiles() {
        // The veil starts at 1.0 so that choosing a picture has to lower it, as the rule in
        // LMLookForm says.
        Look::shared().setImageVeil(1.0);
        Host host(true, QStringLiteral("image"));
        const QList<QLabel*> labels = host.view->currentTab()->findChildren<QLabel*>();
        const auto shows = [&](const QString& text) {
            return std::any_of(labels.begin(), labels.end(),
                               [&](QLabel* l) { return l->isVisibleTo(host.view) && l->text() == text; });
        };
        // Without a picture there is nothing to dim, so the label for the veil is not on show.
        QVERIFY(!shows(LMLookForm::veilLabel(1.0)));
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("sea")), Qt::LeftButton);
        QCOMPARE(Look::shared().image(), std::optional<QString>("sea"));
        QCOMPARE(Look::shared().imageVeil(), 0.5);
        QVERIFY(shows(LMLookForm::veilLabel(0.5)));
        // 0.98 lies just below the border of 0.99, so the next picture leaves it alone. Choosing
        // no picture clears the image and leaves the veil as well.
        Look::shared().setImageVeil(0.98);
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("sand")), Qt::LeftButton);
        QCOMPARE(Look::shared().imageVeil(), 0.98);
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("none")), Qt::LeftButton);
        QCOMPARE(Look::shared().image(), std::nullopt);
        QCOMPARE(Look::shared().imageVeil(), 0.98);
    }

    void pickingAFile() {
        Host host(true, QStringLiteral("image"));
        const QString good = picture(m_kit.folder(), QStringLiteral("photo.png"), QColor(200, 40, 90));
        // The name ends like a picture but the content is plain text, so the refusal has to come
        // from opening the file and not from its suffix.
        const QString bad = m_kit.folder() + QStringLiteral("/notes.png");
        QVERIFY(writeFile(bad, "not a picture"));
        QString next = bad;
        // The picker refers to the variable, so setting `next` later changes what the following
        // click picks.
        FileDialogs::setImagePicker([&](QWidget*) { return std::optional<QString>(next); });
        // A veil of 0.9 is below the border of 0.99, so a picked picture must not change it; this
        // is checked after the good file.
        Look::shared().setImageVeil(0.9);
        QTest::mouseClick(named<LMButton>(host.view, QStringLiteral("pick")), Qt::LeftButton);
        QCOMPARE(host.view->problem,
                 std::optional<QString>(QStringLiteral("This file does not open as a picture.")));
        QVERIFY(named<QLabel>(host.view, QStringLiteral("problem"))->isVisibleTo(host.view));
        QCOMPARE(Look::shared().image(), std::nullopt);
        const QStringList before = host.view->names;
        next = good;
        QTest::mouseClick(named<LMButton>(host.view, QStringLiteral("pick")), Qt::LeftButton);
        // The message about the bad file has to go away once a picture is taken.
        QVERIFY(!host.view->problem);
        QVERIFY(Look::shared().image());
        // A picked picture gets an id that starts with "my-", and one more name joins the list of
        // tiles.
        QVERIFY(Look::shared().image()->startsWith(QLatin1String("my-")));
        QCOMPARE(host.view->names.size(), before.size() + 1);
        QCOMPARE(Look::shared().imageVeil(), 0.9);
        QCOMPARE(shared()->image, Look::shared().image());
        // Cancelled: nothing changes.
        FileDialogs::setImagePicker([](QWidget*) { return std::optional<QString>(); });
        const std::optional<QString> chosen = Look::shared().image();
        QTest::mouseClick(named<LMButton>(host.view, QStringLiteral("pick")), Qt::LeftButton);
        QCOMPARE(Look::shared().image(), chosen);
    }

    void generating_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("makes");
        // The small script copies a ready picture to the path in its second argument, so the test
        // needs no network. The other one ends with an error code and makes no file.
        QTest::newRow("makes a picture")
            << QStringLiteral("import os, shutil, sys\n"
                              "shutil.copy(os.environ['FAKE_PICTURE'], sys.argv[2])\n")
            << true;
        QTest::newRow("fails") << QStringLiteral("import sys\nsys.exit(1)\n") << false;
    }
    void generating() {
        QFETCH(QString, script);
        QFETCH(bool, makes);
        const QString home =
            m_kit.folder() + QStringLiteral("/home-") + QString::fromLatin1(QTest::currentDataTag());
        const QByteArray oldHome = qgetenv("HOME");
        // The tool is looked up under the home folder, so the test gives each row a home of its
        // own. The guard restores the real one even if a check fails.
        qputenv("HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        const QString tool = home + QStringLiteral("/Projects/axis-kit/tools/gen_image_fal.py");
        QVERIFY(writeFile(tool, script.toUtf8()));
        // The script is left without the right to execute, so the view has to run it through an
        // interpreter and cannot start it directly.
        QVERIFY(::chmod(QFile::encodeName(tool).constData(), 0644) == 0);
        qputenv("FAKE_PICTURE",
                QFile::encodeName(picture(m_kit.folder(), QStringLiteral("made.png"), Qt::darkGreen)));

        Host host(true, QStringLiteral("image"));
        auto* button = named<LMButton>(host.view, QStringLiteral("generate"));
        QVERIFY(!button->isEnabled());
        QTest::keyClicks(named<QLineEdit>(host.view, QStringLiteral("prompt")), QStringLiteral(" "));
        QVERIFY(button->isEnabled());
        QTest::keyClicks(named<QLineEdit>(host.view, QStringLiteral("prompt")),
                         QStringLiteral("sea at dawn"));
        QTest::mouseClick(button, Qt::LeftButton);
        // The tool runs beside the window, so right after the click the view is busy, the button
        // says so and a second click is not possible.
        QVERIFY(host.view->busy);
        QCOMPARE(button->text(), QStringLiteral("Drawing…"));
        QVERIFY(!button->isEnabled());
        // Keeps the event loop running while it waits, which the view needs to hear that the
        // process has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!host.view->busy, 60'000);
        QCOMPARE(button->text(), QStringLiteral("Generate"));
        // The prompt is kept as typed, with the space from the first check at its start, both
        // after success and after failure.
        QCOMPARE(host.view->prompt, QStringLiteral(" sea at dawn"));
        if (makes) {
            QVERIFY(Look::shared().image());
            QVERIFY(Look::shared().image()->startsWith(QLatin1String("gen-")));
            QVERIFY(host.view->names.contains(*Look::shared().image()));
            // The picture arrives long after the click, when no event of the person is being
            // handled, and it still has to reach the shared file.
            QCOMPARE(shared()->image, Look::shared().image());
            QVERIFY(!host.view->problem);
        } else {
            QCOMPARE(Look::shared().image(), std::nullopt);
            QVERIFY(host.view->problem);
        }
    }

    void nothingIsCutInThePanel_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("Russian") << "ru";
        QTest::newRow("English") << "en";
    }
    // At the panel's width, in either language, every tab's labels and segment titles show whole, in
    // the fonts they are drawn with, and every control lies inside the part of the panel's scroller that
    // shows, beside its scroll bar rather than under it.
    void nothingIsCutInThePanel() {
        QFETCH(QString, language);
        LM::setLanguage(language);
        // The language is global and other tests compare English texts, so it goes back to English
        // however this test ends.
        const auto restore = qScopeGuard([] { LM::setLanguage(QStringLiteral("en")); });
        // The own style and a chosen picture bring out the rows that are otherwise hidden, the hue
        // slider and the veil among them, so they are measured too.
        Look::shared().setStyle(QStringLiteral("custom"));
        Look::shared().setImage(QStringLiteral("sea"));
        PanelHost host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        LMLookPanel* panel = host.panel;
        auto* scroller = panel->findChild<QScrollArea*>();
        QVERIFY(scroller);
        QWidget* viewport = scroller->viewport();
        QStringList cut;
        for (int tab = 0; tab < LMLookForm::tabs().size(); ++tab) {
            clickSegment(panel->settings()->tabBar(), tab);
            drain();
            for (QWidget* w : scroller->widget()->findChildren<QWidget*>()) {
                const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<LMSegmented*>(w) ||
                                     qobject_cast<LMLookSlider*>(w) || qobject_cast<QLabel*>(w);
                if (!control || !w->isVisibleTo(panel)) continue;
                // Inside a scroller of its own (a row of chips) a control may lie off to the side.
                bool inner = false;
                for (QWidget* up = w->parentWidget(); up && up != scroller; up = up->parentWidget())
                    inner = inner || qobject_cast<QAbstractScrollArea*>(up) != nullptr;
                // This is the position one past the widget's last pixel, seen from the visible
                // part of the scroller. A value equal to the width still fits, and a larger one
                // lies under the scroll bar or outside.
                const int right = w->mapTo(viewport, QPoint(w->width(), 0)).x();
                if (!inner && right > viewport->width())
                    cut.append(QStringLiteral("%1 %2 past the scroll bar by %3")
                                   .arg(LMLookForm::tabs().at(tab), w->metaObject()->className())
                                   .arg(right - viewport->width()));
            }
            for (LMSegmented* control : panel->findChildren<LMSegmented*>()) {
                if (!control->isVisibleTo(panel)) continue;
                for (int i = 0; i < control->options().size(); ++i)
                    if (control->elides(i)) cut.append(control->options().at(i));
            }
            for (QLabel* label : panel->findChildren<QLabel*>()) {
                // Labels that wrap are passed over, since they break into lines and their full
                // text may be wider than the label.
                if (!label->isVisibleTo(panel) || label->wordWrap() || label->text().isEmpty()) continue;
                if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width())
                    cut.append(label->text());
            }
        }
        // The set chips belong to the themes tab, so the panel goes back to it before they are
        // looked up.
        clickSegment(panel->settings()->tabBar(), 0);
        drain();
        // The set chips keep their names whole, with their padding, and the row scrolls instead.
        for (const LMSkinSet& set : Look::shared().sets()) {
            auto* chip = named<QAbstractButton>(panel, set.id);
            QVERIFY(chip);
            QFont f = chip->font();
            f.setPointSizeF(12);
            f.setWeight(QFont::DemiBold);
            // The width is worked out from the font the chip is meant to be drawn in, 12 points
            // and half bold, with 20 points added for the padding.
            if (QFontMetrics(f).horizontalAdvance(chip->text()) + 20 > chip->width())
                cut.append(chip->text());
        }
        // The picture is saved before the final check, so it is there to look at when the test
        // fails.
        QVERIFY(host.window.grab().save(QStringLiteral(RENDERS_DIR "/look-panel-%1.png").arg(language)));
        // The bar of tabs is on show with each tab, so a title cut there would be listed once for
        // each of them.
        cut.removeDuplicates();
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
    }

    void themeSegmentsShowWhole_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("Russian") << "ru";
        QTest::newRow("English") << "en";
    }
    // In the panel's colour tab each theme's title shows whole whichever is chosen, and the chosen one
    // is drawn in the size it has when another is chosen.
    void themeSegmentsShowWhole() {
        QFETCH(QString, language);
        LM::setLanguage(language);
        const auto restore = qScopeGuard([] { LM::setLanguage(QStringLiteral("en")); });
        PanelHost host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        clickSegment(host.panel->settings()->tabBar(), 1);
        drain();
        const QList<LMSegmented*> segments =
            host.panel->settings()->currentTab()->findChildren<LMSegmented*>();
        QVERIFY(!segments.isEmpty());
        // The control for the theme is taken by its place, the last one in the tab, and the count
        // of four options guards that choice.
        LMSegmented* theme = segments.last();
        QCOMPARE(theme->options().size(), 4);
        QStringList wrong;
        for (int chosen = 0; chosen < theme->options().size(); ++chosen) {
            clickSegment(theme, chosen);
            drain();
            QCOMPARE(theme->currentIndex(), chosen);
            // Picks a segment that is not the chosen one: the second when the first is chosen,
            // otherwise the first.
            const int other = chosen == 0 ? 1 : 0;
            for (int i = 0; i < theme->options().size(); ++i) {
                // shownTitle() is the text as drawn, so a shortened title differs from its option.
                if (theme->shownTitle(i) != theme->options().at(i))
                    wrong.append(
                        QStringLiteral("%1 drawn as %2").arg(theme->options().at(i), theme->shownTitle(i)));
                if (i != other) continue;
                // The same segment's size when it is chosen and when it is not.
                const double unchosen = theme->titleFont(other).pointSizeF();
                clickSegment(theme, other);
                if (theme->titleFont(other).pointSizeF() != unchosen)
                    wrong.append(QStringLiteral("%1 chosen at %2, else %3")
                                     .arg(theme->options().at(other))
                                     .arg(theme->titleFont(other).pointSizeF())
                                     .arg(unchosen));
                // Goes back to the chosen segment, so the remaining titles of this round are
                // checked in the state the round is about.
                clickSegment(theme, chosen);
            }
        }
        // Brings the control into the visible part, so the saved picture shows it.
        host.panel->findChild<QScrollArea*>()->ensureWidgetVisible(theme);
        drain();
        QVERIFY(
            host.window.grab().save(QStringLiteral(RENDERS_DIR "/look-panel-color-%1.png").arg(language)));
        wrong.removeDuplicates();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(" | "))));
    }

    void savedLooksShowWhole_data() {
        QTest::addColumn<int>("saved");
        QTest::newRow("two") << 2;
        QTest::newRow("seven") << 7;
    }
    // However many looks are saved, every chip of the row, the save chip last, shows whole at its own
    // width inside the panel's visible part.
    void savedLooksShowWhole() {
        QFETCH(int, saved);
        LM::setLanguage(QStringLiteral("ru"));
        const auto restore = qScopeGuard([] { LM::setLanguage(QStringLiteral("en")); });
        const QStringList names{QStringLiteral("Вечер"), QStringLiteral("Утро"),   QStringLiteral("Работа"),
                                QStringLiteral("Ночь"),  QStringLiteral("Дорога"), QStringLiteral("Кино"),
                                QStringLiteral("Чтение")};
        // The looks differ in name alone, which is enough here, since the test is about the room
        // the chips take.
        for (int i = 0; i < saved; ++i)
            Look::shared().saveMine(names.at(i));
        PanelHost host;
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        drain();
        QWidget* row = host.panel->settings()->mineRow();
        QWidget* viewport = host.panel->findChild<QScrollArea*>()->viewport();
        QStringList cut;
        int chips = 0;
        for (LMButton* chip : row->findChildren<LMButton*>()) {
            if (!chip->isVisibleTo(row)) continue;
            ++chips;
            const QRect shown(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
            // A chip narrower than its size hint was squeezed, and one past either side is cut.
            // right() is the last pixel inside, so it has to stay below the viewport's width.
            if (chip->width() < chip->sizeHint().width() || shown.left() < 0 ||
                shown.right() >= viewport->width())
                cut.append(QStringLiteral("%1 at %2..%3 of %4")
                               .arg(chip->text())
                               .arg(shown.left())
                               .arg(shown.right())
                               .arg(viewport->width()));
        }
        // The extra one is the save chip, so seven saved looks make eight. Hidden buttons of the
        // row were passed over above.
        QCOMPARE(chips, saved + 1);
        QVERIFY(host.window.grab().save(QStringLiteral(RENDERS_DIR "/look-panel-saved-%1.png").arg(saved)));
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(" | "))));
    }

    // From dark to a light "system" in one batch (a preset, undo), the panel's title and the preview's
    // lines take the light look's colours, also in a window whose own look is applied after its
    // content was built, so that the content hears of the change before the window's palette follows.
    void darkToSystemRecolours_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("preset") << "preset";
        QTest::newRow("undo") << "undo";
    }
    void darkToSystemRecolours() {
        QFETCH(QString, how);
        Look& look = Look::shared();
        look.setTheme(QStringLiteral("system"));
        // The test needs a desktop scheme that is light, since "system" follows it and the checks
        // below expect light colours.
        QVERIFY(!lmAppearanceIsDark());
        // The undo point is marked while the theme is "system", so undoing the change to dark
        // leads back to it.
        look.markUndo();
        look.setTheme(QStringLiteral("dark"));
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* panel = new LMLookPanel;
        auto* preview = new LMLookPreview;
        column->addWidget(preview);
        column->addWidget(panel);
        // The look is applied after the panel and the preview were added. Moving this line up
        // would remove the very order of events the test is for.
        lmLook(&window, true);
        window.resize(400, 900);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto title = [&] { return panel->findChild<QLabel*>(QStringLiteral("title")); };
        // Light text proves that the dark look really was in place; without this the checks after
        // the change could pass on a window that had been light throughout.
        QVERIFY(title()->palette().color(QPalette::WindowText).lightness() > 128);
        QVERIFY(preview->bodyLabel()->palette().color(QPalette::WindowText).lightness() > 128);
        if (how == QLatin1String("preset")) {
            const std::optional<LMPreset> classic = systemPreset();
            QVERIFY(classic);
            look.use(*classic);
        } else {
            QVERIFY(panel->undoButton()->isVisibleTo(panel));
            QTest::mouseClick(panel->undoButton(), Qt::LeftButton);
        }
        QCOMPARE(look.theme(), QStringLiteral("system"));
        QVERIFY(!lmAppearanceIsDark());
        // The expected colour is asked for in its light form by name, so it does not depend on
        // what the widgets believe the scheme to be.
        const QColor text = Look::textColor().resolve(false);
        QCOMPARE(title()->palette().color(QPalette::WindowText), text);
        QCOMPARE(preview->bodyLabel()->palette().color(QPalette::WindowText), text);
        // Every other text of the panel too, the saved looks' row and the captions among them.
        const QStringList light = lightTexts(&window);
        QVERIFY2(light.isEmpty(), qPrintable(light.join(QStringLiteral(" | "))));
    }

    // The same through the gear's own pop-up, the colour tab open and a look saved: the saved looks'
    // heading, every caption and the own-colour wells take the light look's colours at once, whether a
    // preset, undo or the tab's theme segment brings "system" back. The pop-up window hears of the
    // toolkit's palette only after the panel inside it has drawn.
    void darkToSystemInThePopup_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("preset") << "preset";
        QTest::newRow("undo") << "undo";
        QTest::newRow("segment") << "segment";
    }
    void darkToSystemInThePopup() {
        QFETCH(QString, how);
        Look& look = Look::shared();
        look.setTheme(QStringLiteral("system"));
        QVERIFY(!lmAppearanceIsDark());
        look.saveMine(QStringLiteral("Evening"));
        // The gear takes the look it opens on as the undo point.
        const bool undo = how == QLatin1String("undo");
        // For undo the panel has to open on the light look, because the gear takes that as the
        // undo point, so dark is set later. The other two ways start dark.
        if (!undo) look.setTheme(QStringLiteral("dark"));
        QWidget host;
        lmLook(&host, true);
        host.resize(500, 300);
        LMLookGear* gear = lmLookGear(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QTest::mouseClick(gear, Qt::LeftButton, {}, QPoint(15, 15));
        QTRY_VERIFY(gear->panel());
        LMLookPanel* panel = gear->panel();
        QVERIFY(QTest::qWaitForWindowExposed(panel->window()));
        clickSegment(panel->settings()->tabBar(), 1);
        drain();
        if (undo) look.setTheme(QStringLiteral("dark"));
        // Makes sure the panel is dark before it is switched back, whichever way the run took to
        // get there.
        QVERIFY(lmIsDark(panel->settings()));
        if (how == QLatin1String("preset")) {
            const std::optional<LMPreset> classic = systemPreset();
            QVERIFY(classic);
            look.use(*classic);
        } else if (undo) {
            QVERIFY(panel->undoButton()->isVisibleTo(panel));
            QTest::mouseClick(panel->undoButton(), Qt::LeftButton);
        } else {
            const QList<LMSegmented*> segments =
                panel->settings()->currentTab()->findChildren<LMSegmented*>();
            QVERIFY(!segments.isEmpty());
            // The first segment of the theme control is "system", and the check of the theme below
            // confirms it.
            clickSegment(segments.last(), 0);
        }
        QCOMPARE(look.theme(), QStringLiteral("system"));
        QVERIFY(!lmAppearanceIsDark());
        // The list gathers whatever still has the colours of the dark look: first the texts, then
        // the wells below.
        QStringList dark = lightTexts(panel);
        const LMPalette light = LMPaletteBox::shared().palette(false);
        const std::pair<const char*, QColor> wells[] = {{"Own background", light.bg.color()},
                                                        {"Own text", light.text.color()}};
        for (const auto& [name, colour] : wells)
            for (QAbstractButton* well : panel->findChildren<QAbstractButton*>())
                if (well->accessibleName() == QLatin1String(name) &&
                    well->grab().toImage().pixel(well->width() / 2, well->height() / 2) != colour.rgb())
                    dark.append(QLatin1String(name));
        QVERIFY2(dark.isEmpty(), qPrintable(dark.join(QStringLiteral(" | "))));
    }

    void renders_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("theme");
        // Each tab gets four rows, compact and full in light and dark, so a new tab in
        // LMLookForm::tabs() is rendered without a change here.
        for (const QString& tab : LMLookForm::tabs())
            for (const bool compact : {true, false})
                for (const char* theme : {"light", "dark"})
                    QTest::addRow("%s %s %s", qPrintable(tab), compact ? "compact" : "full", theme)
                        << tab << compact << QString::fromLatin1(theme);
    }
    void renders() {
        QFETCH(QString, tab);
        QFETCH(bool, compact);
        QFETCH(QString, theme);
        Look& look = Look::shared();
        look.setTheme(theme);
        // A chosen picture and an own text colour fill the two tabs that would otherwise show
        // little; the text colour is set to suit the theme.
        if (tab == QLatin1String("image")) look.setImage(QStringLiteral("sea"));
        if (tab == QLatin1String("color"))
            look.setOwnInk(theme == QLatin1String("dark") ? QStringLiteral("#E4DCFF")
                                                          : QStringLiteral("#2A2060"));
        Host host(compact, tab, true, true);
        // The window grows from the 900 points Host gave it to 1100 before it is drawn.
        const QImage image = render(host.window, {compact ? 400 : 640, 1100});
        QVERIFY(!image.isNull());
        const QString name =
            QStringLiteral(RENDERS_DIR "/look-settings-%1-%2-%3.png")
                .arg(tab, compact ? QStringLiteral("compact") : QStringLiteral("full"), theme);
        QVERIFY(image.save(name));
        // The chosen tab is the one shown; the window follows the theme.
        QCOMPARE(host.view->tabBar()->currentIndex(), LMLookForm::tabs().indexOf(tab));
        // The point lies 3 pixels in from the lower left corner, inside the 14 point margin, so it
        // shows the window's background and no control.
        const double l = image.pixelColor(3, image.height() - 3).lightnessF();
        QVERIFY2(theme == QLatin1String("dark") ? l < 0.3 : l > 0.8, qPrintable(QString::number(l)));
        // Full rows put every slider at 220 points; compact ones span the column.
        for (LMLookSlider* s : host.view->findChildren<LMLookSlider*>()) {
            // Hidden sliders and those in a parent narrower than 100 points are passed over, since
            // their widths say nothing about the rows. In compact form the column is at most 400 -
            // 28 = 372 wide, so 300 is a low bar for filling it.
            if (!s->isVisibleTo(host.view) || qobject_cast<QWidget*>(s->parent())->width() < 100) continue;
            if (!compact) QCOMPARE(s->width(), 220);
            if (compact) QVERIFY(s->width() > 300);
        }
    }

    void panelRenders_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void panelRenders() {
        QFETCH(QString, theme);
        Look::shared().setTheme(theme);
        QWidget host;
        // Marked as a snapshot before the panel is built.
        host.setProperty("lmSnapshot", true);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* panel = new LMLookPanel;
        layout->addWidget(panel);
        const QImage image = render(host, {400, 620});
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/look-panel-%1.png").arg(theme)));
        QWidget gearHost;
        lmLook(&gearHost, true);
        lmLookGear(&gearHost);
        const QImage gear = render(gearHost, {200, 80});
        QVERIFY(gear.save(QStringLiteral(RENDERS_DIR "/look-gear-%1.png").arg(theme)));
        // The gear's symbol shows in the text colour at the circle's centre area.
        const QColor text = Look::textColor().resolve(theme == QLatin1String("dark"));
        bool inked = false;
        // In a host 200 wide the gear starts at 200 - 30 - 10 = 160 across and 10 down. The scan
        // stops at the first pixel close to the text colour in lightness; an exact match would
        // fail on the soft edges of the drawn symbol.
        for (int x = 155; x < 175 && !inked; ++x)
            for (int y = 15; y < 35 && !inked; ++y)
                inked = std::abs(gear.pixelColor(x, y).lightness() - text.lightness()) < 30;
        QVERIFY(inked);
    }
};

// This starts a full QApplication, which widgets need, unlike the tests that run without a GUI.
QTEST_MAIN(TestLookViews)
#include "TestLookViews.moc"
