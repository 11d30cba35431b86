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
#include <QLineEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

QImage render(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return {};
    return view.grab().toImage();
}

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
        window.setProperty("lmSnapshot", snapshot);
        lmLook(&window, true);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(14, 14, 14, 14);
        view = new LMLookSettings(compact, preview, tab);
        column->addWidget(view);
        column->addStretch(1);
        window.resize(compact ? 400 : 640, 900);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    QWidget window;
    LMLookSettings* view;
};

void clickSegment(LMSegmented* control, int index) {
    QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(index).center());
}

template <typename T> T* named(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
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
        QDir().mkpath(QFileInfo(m_file).path());
        LMEnvironmentLook::setPath(m_file);
        picture(m_kit.pictures(), QStringLiteral("sea.png"), QColor(40, 140, 200));
        picture(m_kit.pictures(), QStringLiteral("sand.png"), QColor(220, 190, 120));
        Look::shared().setTheme(QStringLiteral("light"));
        Look::shared().setTogether(true);
    }
    void init() {
        Look& look = Look::shared();
        look.reset();
        look.setTheme(QStringLiteral("light"));
        look.setUndoChoice(std::nullopt);
        look.setMine({});
        LMLookMine::save({});
        QFile::remove(m_file);
        FileDialogs::setImagePicker({});
        drain();
    }

    void gearOpensThePanelAndUndoes() {
        QWidget host;
        host.resize(300, 200);
        LMLookGear* gear = lmLookGear(&host);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(gear->geometry(), QRect(260, 10, 30, 30));
        QCOMPARE(gear->toolTip(), QStringLiteral("Appearance of the whole Velta suite"));
        Look& look = Look::shared();
        look.setStyle(QStringLiteral("custom"));
        look.setHue(0.2);
        drain();
        QTest::mouseClick(gear, Qt::LeftButton);
        QVERIFY(gear->isOpen());
        LMLookPanel* panel = gear->panel();
        QVERIFY(panel);
        QCOMPARE(panel->window()->size(), QSize(400, 620));
        QVERIFY(!panel->undoButton()->isVisibleTo(panel));
        // A hue change made in the panel shows undo; undo takes the old hue back and shares it.
        look.setHue(0.6);
        QVERIFY(panel->undoButton()->isVisibleTo(panel));
        QTest::mouseClick(panel->undoButton(), Qt::LeftButton);
        QCOMPARE(look.hue(), 0.2);
        QVERIFY(!panel->undoButton()->isVisibleTo(panel));
        QVERIFY(shared());
        QCOMPARE(shared()->hue, 0.2);
        QCOMPARE(shared()->style, QStringLiteral("custom"));
        // Opening again starts a fresh undo point.
        panel->window()->close();
        drain();
        QTest::mouseClick(gear, Qt::LeftButton);
        QVERIFY(!gear->panel()->undoButton()->isVisibleTo(gear->panel()));
        QCOMPARE(gear->panel()->settings()->tab(), QStringLiteral("themes"));
    }

    void popupSitsUnderTheGear() {
        const QRect frame = LMLookGear::popupFrame(QRect(500, 40, 30, 30));
        QCOMPARE(frame.size(), QSize(400, 620));
        QCOMPARE(frame.top(), 70);
        QCOMPARE(frame.left(), 514 - 200);
    }

    void resetShowsOnlyOffTheDefault() {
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
        QVERIFY(!QFile::exists(m_file));
        auto* ocean = named<LMTile>(host.view, QStringLiteral("ocean"));
        QVERIFY(ocean);
        QTest::mouseClick(ocean, Qt::LeftButton);
        QCOMPARE(Look::shared().style(), QStringLiteral("ocean"));
        QVERIFY(shared());
        QCOMPARE(shared()->style, QStringLiteral("ocean"));
        drain();
        // Control went back to the loop: a later change by code stays local.
        Look::shared().setStyle(QStringLiteral("rose"));
        QCOMPARE(shared()->style, QStringLiteral("ocean"));
        // Drawn for a snapshot, not even a click is written through the change watcher.
        host.window.setProperty("lmSnapshot", true);
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("gold")), Qt::LeftButton);
        QCOMPARE(Look::shared().style(), QStringLiteral("gold"));
        QCOMPARE(shared()->style, QStringLiteral("ocean"));
    }

    // A key press on a slider is a person's change too.
    void keysPublish() {
        Host host(false, QStringLiteral("text"));
        LMLookSlider* size = nullptr;
        for (LMLookSlider* s : host.view->currentTab()->findChildren<LMLookSlider*>())
            if (std::abs(s->real() - 1.0) < 0.01) size = s;
        QVERIFY(size);
        size->setFocus();
        QTest::keyClick(size, Qt::Key_PageUp);
        QVERIFY(Look::shared().textScale() > 1.0);
        QVERIFY(shared());
        QCOMPARE(shared()->text, Look::shared().textScale());
    }

    void theTogetherSwitchWritesNothing() {
        Host host(true);
        QTest::mouseClick(host.view->togetherRow()->toggle(), Qt::LeftButton);
        QVERIFY(!Look::shared().together());
        QVERIFY(!QFile::exists(m_file));
        QTest::mouseClick(host.view->togetherRow()->toggle(), Qt::LeftButton);
        QVERIFY(Look::shared().together());
    }

    void hueRowOnlyForTheOwnStyle() {
        Host host(false, QStringLiteral("color"));
        auto* custom = named<LMTile>(host.view, QStringLiteral("custom"));
        QTest::mouseClick(custom, Qt::LeftButton);
        const QList<LMLookSlider*> sliders = host.view->currentTab()->findChildren<LMLookSlider*>();
        QVERIFY(std::any_of(sliders.begin(), sliders.end(),
                            [&](LMLookSlider* s) { return s->isVisibleTo(host.view) && s->width() == 220; }));
        const int visibleWithHue = static_cast<int>(std::count_if(
            sliders.begin(), sliders.end(), [&](LMLookSlider* s) { return s->isVisibleTo(host.view); }));
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("violet")), Qt::LeftButton);
        const int visibleWithout = static_cast<int>(std::count_if(
            sliders.begin(), sliders.end(), [&](LMLookSlider* s) { return s->isVisibleTo(host.view); }));
        QCOMPARE(visibleWithHue, visibleWithout + 1);
    }

    // Without own colours the wells show the palette's and no Remove shows; Remove takes a colour away.
    void ownColours() {
        Host host(false, QStringLiteral("color"));
        const auto removes = [&] {
            int shown = 0;
            for (LMButton* b : host.view->currentTab()->findChildren<LMButton*>())
                if (b->text() == QLatin1String("Remove") && b->isVisibleTo(host.view)) ++shown;
            return shown;
        };
        QCOMPARE(removes(), 0);
        const QList<QLabel*> labels = host.view->currentTab()->findChildren<QLabel*>();
        const auto contrast = [&] {
            for (QLabel* l : labels)
                if (l->text().startsWith(QLatin1String("Text contrast"))) return l->text();
            return QString();
        };
        QVERIFY(!contrast().contains(QStringLiteral(" · ")));
        Look::shared().setOwnAccent(QStringLiteral("#FF0000"));
        QCOMPARE(removes(), 1);
        for (LMButton* b : host.view->currentTab()->findChildren<LMButton*>())
            if (b->text() == QLatin1String("Remove") && b->isVisibleTo(host.view))
                QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(Look::shared().ownAccent(), std::nullopt);
        QCOMPARE(removes(), 0);
        // An own text colour the palette had to move shows the note.
        Look::shared().setOwnInk(QStringLiteral("#FAFAFA"));
        QVERIFY(contrast().endsWith(QStringLiteral(" · Colour shifted slightly to stay readable")));
    }

    void sliderIgnoresTheWheel() {
        LMLookSlider slider(0, 1);
        slider.setReal(0.5);
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&slider, &wheel);
        QCOMPARE(slider.real(), 0.5);
    }

    void savedLooksRow() {
        Host host(true);
        QWidget* row = host.view->mineRow();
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

    // A saved look that fails the checks is shown but never taken.
    void invalidSavedLookIsNotApplied() {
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
        QCOMPARE(Look::shared().style(), QStringLiteral("violet"));
        QVERIFY(!Look::shared().ownAccent());
        QTest::mouseClick(fine, Qt::LeftButton);
        QCOMPARE(Look::shared().style(), QStringLiteral("mint"));
        QCOMPARE(shared()->style, QStringLiteral("mint"));
    }

    void setChipsAndPresetTiles() {
        Host host(true);
        const QList<LMSkinSet> sets = Look::shared().sets();
        const LMSkinSet& other = sets.last();
        const QString before = Look::shared().choiceKey();
        auto* chip = named<QAbstractButton>(host.view, other.id);
        QVERIFY(chip);
        QTest::mouseClick(chip, Qt::LeftButton);
        QCOMPARE(host.view->setID, std::optional<QString>(other.id));
        QCOMPARE(Look::shared().choiceKey(), before);
        QVERIFY(!QFile::exists(m_file));
        drain();
        auto* grid = host.view->currentTab()->findChild<LMTileGrid*>();
        QCOMPARE(grid->tiles().size(), other.presets.size());
        auto* tile = static_cast<LMTile*>(grid->tiles().first());
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(Look::shared().isOn(other.presets.first()));
        QVERIFY(shared());
        QCOMPARE(*shared(), Look::shared().snapshotChoice());
    }

    void densityControlsMoveEachOther() {
        Host host(false, QStringLiteral("shape"));
        auto* picker = named<LMSegmented>(host.view, QStringLiteral("density"));
        clickSegment(picker, 2);
        QCOMPARE(Look::shared().density(), 1.25);
        const QList<QLabel*> labels = host.view->currentTab()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QLatin1String("Density 125 %"); }));
        Look::shared().setDensity(0.85);
        QCOMPARE(picker->currentIndex(), 0);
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
            QVERIFY(!tile->findChild<LMWorking*>()->isVisibleTo(tile));
        }
        Host live(true, QStringLiteral("shape"));
        QVERIFY(named<QAbstractButton>(live.view, QStringLiteral("orbit"))
                    ->findChild<LMWorking*>()
                    ->isVisibleTo(live.view));
    }

    void pictureTiles() {
        Look::shared().setImageVeil(1.0);
        Host host(true, QStringLiteral("image"));
        const QList<QLabel*> labels = host.view->currentTab()->findChildren<QLabel*>();
        const auto shows = [&](const QString& text) {
            return std::any_of(labels.begin(), labels.end(),
                               [&](QLabel* l) { return l->isVisibleTo(host.view) && l->text() == text; });
        };
        QVERIFY(!shows(LMLookForm::veilLabel(1.0)));
        QTest::mouseClick(named<LMTile>(host.view, QStringLiteral("sea")), Qt::LeftButton);
        QCOMPARE(Look::shared().image(), std::optional<QString>("sea"));
        QCOMPARE(Look::shared().imageVeil(), 0.5);
        QVERIFY(shows(LMLookForm::veilLabel(0.5)));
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
        const QString bad = m_kit.folder() + QStringLiteral("/notes.png");
        QVERIFY(writeFile(bad, "not a picture"));
        QString next = bad;
        FileDialogs::setImagePicker([&](QWidget*) { return std::optional<QString>(next); });
        Look::shared().setImageVeil(0.9);
        QTest::mouseClick(named<LMButton>(host.view, QStringLiteral("pick")), Qt::LeftButton);
        QCOMPARE(host.view->problem,
                 std::optional<QString>(QStringLiteral("This file does not open as a picture.")));
        QVERIFY(named<QLabel>(host.view, QStringLiteral("problem"))->isVisibleTo(host.view));
        QCOMPARE(Look::shared().image(), std::nullopt);
        const QStringList before = host.view->names;
        next = good;
        QTest::mouseClick(named<LMButton>(host.view, QStringLiteral("pick")), Qt::LeftButton);
        QVERIFY(!host.view->problem);
        QVERIFY(Look::shared().image());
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
        qputenv("HOME", QFile::encodeName(home));
        const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
        const QString tool = home + QStringLiteral("/Projects/axis-kit/tools/gen_image_fal.py");
        QVERIFY(writeFile(tool, script.toUtf8()));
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
        QVERIFY(host.view->busy);
        QCOMPARE(button->text(), QStringLiteral("Drawing…"));
        QVERIFY(!button->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!host.view->busy, 60'000);
        QCOMPARE(button->text(), QStringLiteral("Generate"));
        QCOMPARE(host.view->prompt, QStringLiteral(" sea at dawn"));
        if (makes) {
            QVERIFY(Look::shared().image());
            QVERIFY(Look::shared().image()->startsWith(QLatin1String("gen-")));
            QVERIFY(host.view->names.contains(*Look::shared().image()));
            QCOMPARE(shared()->image, Look::shared().image());
            QVERIFY(!host.view->problem);
        } else {
            QCOMPARE(Look::shared().image(), std::nullopt);
            QVERIFY(host.view->problem);
        }
    }

    void renders_data() {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QString>("theme");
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
        if (tab == QLatin1String("image")) look.setImage(QStringLiteral("sea"));
        if (tab == QLatin1String("color"))
            look.setOwnInk(theme == QLatin1String("dark") ? QStringLiteral("#E4DCFF")
                                                          : QStringLiteral("#2A2060"));
        Host host(compact, tab, true, true);
        const QImage image = render(host.window, {compact ? 400 : 640, 1100});
        QVERIFY(!image.isNull());
        const QString name =
            QStringLiteral(RENDERS_DIR "/look-settings-%1-%2-%3.png")
                .arg(tab, compact ? QStringLiteral("compact") : QStringLiteral("full"), theme);
        QVERIFY(image.save(name));
        // The chosen tab is the one shown; the window follows the theme.
        QCOMPARE(host.view->tabBar()->currentIndex(), LMLookForm::tabs().indexOf(tab));
        const double l = image.pixelColor(3, image.height() - 3).lightnessF();
        QVERIFY2(theme == QLatin1String("dark") ? l < 0.3 : l > 0.8, qPrintable(QString::number(l)));
        // Full rows put every slider at 220 points; compact ones span the column.
        for (LMLookSlider* s : host.view->findChildren<LMLookSlider*>()) {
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
        for (int x = 155; x < 175 && !inked; ++x)
            for (int y = 15; y < 35 && !inked; ++y)
                inked = std::abs(gear.pixelColor(x, y).lightness() - text.lightness()) < 30;
        QVERIFY(inked);
    }
};

QTEST_MAIN(TestLookViews)
#include "TestLookViews.moc"
