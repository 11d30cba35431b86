/*
 * Drives the look model inside a GUI application and checks what it reads from its defaults, what
 * the setters store, how often it applies, and the colours, sizes and fonts that follow. A case
 * gets its model from make(), on a defaults domain of its own, with applies counted in m_applied.
 * Colours are checked through the shared LMPaletteBox, which must hold what LMPalette::make()
 * gives for the expected options. The box, the application's palette, the clock, the pictures
 * folder and the standard defaults belong to the whole process. init() therefore puts the clock
 * back to noon and clears the saved looks, and cases that change the theme have to allow for what
 * the application shows.
 */
#include "kit/basics/Strings.h"
#include "kit/look/Look.h"
#include "kit/look/LookImages.h"
#include "kit/look/PaletteCore.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "tests/Monospace.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace LMPaletteCore;

using LookStep = std::function<void(Look&)>;
using LookCheck = std::function<bool(const Look&)>;
// Column types that Qt does not know by itself must be declared at global scope, and the optional
// forms count as types of their own.
Q_DECLARE_METATYPE(LookStep)
Q_DECLARE_METATYPE(LookCheck)
Q_DECLARE_METATYPE(Defaults::Value)
Q_DECLARE_METATYPE(std::optional<Defaults::Value>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(LMPreset)

namespace {

// Names just four options; the others, such as tint and contrast, keep their defaults, so it fits
// models that leave those alone.
LMPalette::Options options(const LMRGB& a, const LMRGB& b, double glass, bool image) {
    return {.a = a, .b = b, .glass = glass, .image = image};
}

// The light and dark palettes the box should hold for these options.
bool boxHolds(LMPalette::Options o) {
    // The options come by value because both variants are built from them; whatever dark the
    // caller set is overwritten.
    o.dark = false;
    const LMPalette light = LMPalette::make(o);
    o.dark = true;
    return LMPaletteBox::shared().l() == light && LMPaletteBox::shared().d() == LMPalette::make(o);
}

// Daylight goes by the local hour, so the time is built as local and then turned into UTC. A case
// at 20:00 thus means the same in whatever time zone the test runs. The date is fixed to keep the
// run repeatable.
QDateTime localAt(int hour, int minute) {
    return QDateTime(QDate(2026, 3, 10), QTime(hour, minute), Qt::LocalTime).toUTC();
}

} // namespace

// The members belong to the one test object and live through the whole run, while models are local
// to a case.
class TestLook : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Installed as the shared clock by address, so it must be taken out again in cleanupTestCase()
    // before this object goes.
    FakeClock m_clock;
    // Kept until the end of the run, so that a model does not outlive the domain it was given.
    // Being held by pointer, a domain stays at its address when the vector grows, and m_d stays
    // valid.
    std::vector<std::unique_ptr<Defaults>> m_domains;
    // The domain of the latest make(). After a second make() in one case it no longer points to
    // the first model's domain.
    Defaults* m_d = nullptr;
    // Raised before use, giving look-1, look-2 and so on, so that no model finds values stored for
    // another.
    int m_domain = 0;
    // Counts applies since the last make(), from all models still alive, as their callbacks share
    // it.
    int m_applied = 0;

    // A model on a fresh defaults domain; `stored` is written into the domain first.
    std::unique_ptr<Look> make(const QList<std::pair<QString, Defaults::Value>>& stored = {}) {
        m_d = m_domains
                  .emplace_back(std::make_unique<Defaults>(QStringLiteral("look-%1").arg(++m_domain),
                                                           m_dir.filePath("defaults")))
                  .get();
        // The values have to be in the domain before the model is built, since the model takes its
        // start from them.
        for (const auto& [key, value] : stored)
            (void)m_d->set(key, value);
        auto look = std::make_unique<Look>(*m_d, QStringLiteral("look."));
        // Set to zero before the callback is connected, so a case counts from a finished model.
        // Cases that prepare the model with setters first reset it themselves.
        m_applied = 0;
        look->setOnApply([this] { ++m_applied; });
        return look;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("standard"))));
        Defaults::setStandardDomain(QStringLiteral("TestLook"));
        // Pictures are looked up here by name without extension: "sea" finds sea.png, made below.
        LMLookImages::setBundled(m_dir.filePath(QStringLiteral("pictures")));
        QDir().mkpath(m_dir.filePath(QStringLiteral("pictures")));
        // The size is not arbitrary to the tests: the "picture as text" row expects a backdrop of
        // 64 by 48.
        QImage sea(64, 48, QImage::Format_RGB32);
        sea.fill(Qt::cyan);
        QVERIFY(sea.save(m_dir.filePath(QStringLiteral("pictures/sea.png"))));
        Clock::setShared(&m_clock);
        // Fixes the language because sets() compares a title in Russian.
        LM::setLanguage(QStringLiteral("ru"));
    }
    // The shared clock must not go on pointing at a member of a destroyed test object.
    void cleanupTestCase() { Clock::setShared(nullptr); }
    // At noon "auto" shows light; cases about the evening move the clock themselves. Without a
    // shared path, the saved looks are kept in the standard defaults, which is why that key is
    // cleared too.
    void init() {
        m_clock.set(localAt(12, 0));
        LMEnvironmentLook::setPath(std::nullopt);
        (void)Defaults::standard().remove(QStringLiteral("look.mine"));
    }

    void freshStore() {
        const auto look = make();
        QCOMPARE(look->style(), QStringLiteral("violet"));
        QCOMPARE(look->hue(), 0.72);
        QCOMPARE(look->glass(), 0.0);
        QCOMPARE(look->tint(), 0.0);
        QCOMPARE(look->theme(), QStringLiteral("system"));
        QCOMPARE(look->textScale(), 1.0);
        QCOMPARE(look->contrast(), 0.0);
        QCOMPARE(look->radiusScale(), 1.0);
        QCOMPARE(look->density(), 1.0);
        QCOMPARE(look->ownAccent(), std::nullopt);
        QCOMPARE(look->ownBg(), std::nullopt);
        QCOMPARE(look->ownInk(), std::nullopt);
        QCOMPARE(look->image(), std::nullopt);
        QCOMPARE(look->imageBlur(), 0.0);
        // The veil starts at 0.5 even though there is no picture yet, so a first picture is veiled
        // without further settings.
        QCOMPARE(look->imageVeil(), 0.5);
        QCOMPARE(look->fontID(), QStringLiteral("system"));
        QCOMPARE(look->working(), QStringLiteral("dots"));
        QVERIFY(look->together());
        QVERIFY(look->daylight());
        QCOMPARE(look->presets(), LMTokens::presets());
        QVERIFY(look->isDefault());
        // Creation writes nothing and leaves the application's palette alone.
        QVERIFY(m_d->keys().isEmpty());
        QVERIFY(!QFile::exists(m_d->filePath()));
        QCOMPARE(m_applied, 0);
        QVERIFY(
            boxHolds(options(LMRGB(QStringLiteral("#8C6BFF")), LMRGB(QStringLiteral("#40C7F2")), 0, false)));
    }

    // A stored value of the wrong type is ignored, not converted, and the default shows instead:
    // hue stored as the text "0.5" reads as 0.72. The one conversion in these rows is from an
    // integer to a real.
    void typeStrictReads_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<Defaults::Value>("stored");
        QTest::addColumn<LookCheck>("check");
        const auto row = [](const char* name, const char* key, Defaults::Value v, LookCheck check) {
            QTest::newRow(name) << QString::fromLatin1(key) << v << check;
        };
        row("hue as text", "look.hue", QStringLiteral("0.5"), [](const Look& l) { return l.hue() == 0.72; });
        row("hue as double", "look.hue", 0.25, [](const Look& l) { return l.hue() == 0.25; });
        row("radius as integer", "look.radius", qint64(2),
            [](const Look& l) { return l.radiusScale() == 2; });
        // True must not turn into a glass of 1.
        row("glass as flag", "look.glass", true, [](const Look& l) { return l.glass() == 0; });
        // Nor may an integer 0 count as false: together keeps its default, true.
        row("together as integer", "look.together", qint64(0), [](const Look& l) { return l.together(); });
        row("together as flag", "look.together", false, [](const Look& l) { return !l.together(); });
        row("style as number", "look.style", 3.0, [](const Look& l) { return l.style() == "violet"; });
        row("style as text", "look.style", QStringLiteral("mint"),
            [](const Look& l) { return l.style() == "mint"; });
        row("own accent as data", "look.ownAccent", QByteArray("#FF0000"),
            [](const Look& l) { return !l.ownAccent(); });
        row("picture as text", "look.image", QStringLiteral("sea"),
            [](const Look& l) { return l.image() == "sea" && l.backdrop().size() == QSize(64, 48); });
        // The name is kept when its picture cannot be found and just the backdrop is empty, so the
        // person's choice survives until the picture is back.
        row("missing picture", "look.image", QStringLiteral("gone"),
            [](const Look& l) { return l.image() == "gone" && l.backdrop().isNull(); });
        row("font under its key", "look.font", QStringLiteral("mono"),
            [](const Look& l) { return l.fontID() == "mono"; });
        // Keys count with their prefix: this model was built with "look." and does not see
        // "glass.hue".
        row("another prefix", "glass.hue", 0.1, [](const Look& l) { return l.hue() == 0.72; });
    }
    void typeStrictReads() {
        QFETCH(QString, key);
        QFETCH(Defaults::Value, stored);
        QFETCH(LookCheck, check);
        const auto look = make({{key, stored}});
        // Looking at a value must not repair or remove what is stored, wrong type included;
        // comparing the file's bytes shows that.
        const QByteArray before = readFile(m_d->filePath());
        QVERIFY(check(*look));
        QCOMPARE(readFile(m_d->filePath()), before);
    }

    void assignmentsStore_data() {
        QTest::addColumn<LookStep>("step");
        QTest::addColumn<QString>("key");
        QTest::addColumn<std::optional<Defaults::Value>>("stored");
        const auto row = [](const char* name, LookStep step, const char* key,
                            std::optional<Defaults::Value> v) {
            QTest::newRow(name) << step << QString::fromLatin1(key) << v;
        };
        using V = Defaults::Value;
        // Setting the value that already shows still writes it. That matters for configure(),
        // which treats a stored style as the person's own choice.
        row(
            "same style again", [](Look& l) { l.setStyle("violet"); }, "look.style",
            V(QStringLiteral("violet")));
        row(
            "hue", [](Look& l) { l.setHue(0.3); }, "look.hue", V(0.3));
        row(
            "text scale", [](Look& l) { l.setTextScale(1.2); }, "look.text", V(1.2));
        // Set from an integer but stored as the real 2.0. The comparison with the stored value
        // includes its type.
        row(
            "radius", [](Look& l) { l.setRadiusScale(2); }, "look.radius", V(2.0));
        row(
            "font", [](Look& l) { l.setFontID("serif"); }, "look.font", V(QStringLiteral("serif")));
        row(
            "veil", [](Look& l) { l.setImageVeil(0.2); }, "look.imageVeil", V(0.2));
        row(
            "own ink", [](Look& l) { l.setOwnInk("#102030"); }, "look.ownInk", V(QStringLiteral("#102030")));
        // None removes the key instead of storing an empty text. The first call is there so that
        // there is something to remove.
        row(
            "own ink removed",
            [](Look& l) {
                l.setOwnInk("#102030");
                l.setOwnInk(std::nullopt);
            },
            "look.ownInk", std::nullopt);
        row(
            "picture", [](Look& l) { l.setImage("sea"); }, "look.image", V(QStringLiteral("sea")));
    }
    void assignmentsStore() {
        QFETCH(LookStep, step);
        QFETCH(QString, key);
        QFETCH(std::optional<Defaults::Value>, stored);
        const auto look = make();
        int changes = 0;
        connect(look.get(), &Look::changed, this, [&] { ++changes; });
        step(*look);
        QCOMPARE(m_d->object(key), stored);
        // At least one rather than exactly one, because the "own ink removed" step calls its
        // setter twice.
        QVERIFY(m_applied >= 1);
        QVERIFY(changes >= 1);
        // The stored value is what a new model starts from.
        Look again(*m_d, QStringLiteral("look."));
        // The key spans the whole look, so this also shows that the new model has not picked up a
        // difference in some other field.
        QCOMPARE(again.choiceKey(), look->choiceKey());
    }

    // Whether the look is shared does not change how it appears, so the flag is stored without an
    // apply.
    void togetherStoresWithoutApplying() {
        const auto look = make();
        look->setTogether(false);
        QCOMPARE(m_d->object("look.together"), std::optional<Defaults::Value>(false));
        look->setTogether(true);
        QCOMPARE(m_d->object("look.together"), std::optional<Defaults::Value>(true));
        QCOMPARE(m_applied, 0);
    }

    void oneApplyPerBatch_data() {
        QTest::addColumn<LookStep>("step");
        QTest::addColumn<LookCheck>("check");
        // Fills the optional fields too, so that the batch runs through as many setters as it can.
        // If one of them applied by itself, the count would go above 1.
        LMPreset full{.name = "all",
                      .style = "ocean",
                      .hue = 0.4,
                      .glass = 0.5,
                      .tint = 0.1,
                      .theme = "dark",
                      .text = 1.2,
                      .contrast = 0.3,
                      .radius = 1.5,
                      .density = 0.9,
                      .accent = "#112233",
                      .image = "sea",
                      .font = "serif",
                      .working = "wave",
                      .blur = 20,
                      .veil = 0.3};
        // The lambda keeps its own copy of the preset, since the row is used after this function
        // has returned.
        QTest::newRow("a full preset")
            << LookStep([full](Look& l) { l.use(full); }) << LookCheck([](const Look& l) {
                   return l.style() == "ocean" && l.ownAccent() == "#112233" && l.image() == "sea" &&
                          l.imageBlur() == 20 && l.store().text("look.working") == "wave";
               });
        LMLookChoice choice;
        choice.style = "rose";
        choice.theme = "light";
        choice.image = "sea";
        // The choice names a blur but no veil: the blur must arrive as 5 while the veil takes its
        // default, 0.5.
        choice.blur = 5;
        QTest::newRow("a choice") << LookStep([choice](Look& l) {
            l.use(choice);
        }) << LookCheck([](const Look& l) {
            return l.style() == "rose" && l.imageBlur() == 5 && l.imageVeil() == 0.5 &&
                   l.store().real("look.imageBlur") == 5.0 && !l.backdrop().isNull();
        });
        // Two batches in one step, use() and then reset(), which is why the test expects 2 applies
        // for this row and 1 for the others. The preset comes first so that reset() has a picture
        // and own colours to clear.
        QTest::newRow("reset") << LookStep([full](Look& l) {
            l.use(full);
            l.reset();
        }) << LookCheck([](const Look& l) { return l.isDefault() && !l.image() && l.backdrop().isNull(); });
    }
    void oneApplyPerBatch() {
        QFETCH(LookStep, step);
        QFETCH(LookCheck, check);
        const auto look = make();
        // Observers hear of a batch once, when all of it is in place.
        int announced = 0;
        // The look's key as an observer sees it during the signal. Had the signal come in the
        // middle of a batch, this would differ from the final key compared below.
        QString seen;
        connect(look.get(), &Look::changed, this, [&] {
            ++announced;
            seen = look->choiceKey();
        });
        step(*look);
        QVERIFY(check(*look));
        QCOMPARE(m_applied, QTest::currentDataTag() == QByteArray("reset") ? 2 : 1);
        QCOMPARE(announced, m_applied);
        QCOMPARE(seen, look->choiceKey());
        // A batch must let go of the hold it works under; left on, it would keep back later
        // applies.
        QVERIFY(!look->holding());
    }

    // "system" shows the desktop's preference as the portal tells it, and follows it when the portal
    // goes (here to GNOME's default, light).
    void systemFollowsTheDesktop() {
        // A small program plays the portal, and PORTAL_STAND_IN must be its path as a string
        // literal. Started with 1, it makes the desktop count as dark.
        QProcess portal;
        portal.start(QStringLiteral(PORTAL_STAND_IN), {QStringLiteral("1")});
        // Its "ready" line has to arrive before the model is made, otherwise the check would race
        // against the program's start.
        QVERIFY(portal.waitForReadyRead(30'000));
        QCOMPARE(portal.readLine(), QByteArray("ready\n"));
        const auto look = make();
        QCOMPARE(look->theme(), QStringLiteral("system"));
        look->apply();
        // At once when the portal was there first, else once the bus tells that it came.
        QTRY_VERIFY_WITH_TIMEOUT(lmAppearanceIsDark(), 30'000);
        portal.terminate();
        QVERIFY(portal.waitForFinished(30'000));
        // The loss of the portal is told over the bus, so the event loop must run for it to
        // arrive. QTRY keeps it running, where a plain QVERIFY would look too early.
        QTRY_VERIFY_WITH_TIMEOUT(!lmAppearanceIsDark(), 30'000);
    }

    void applyIsHeldBack() {
        const auto look = make();
        look->setHolding(true);
        // A hold keeps back the apply and the signal but not the storing: the new glass is in the
        // defaults at once.
        look->setGlass(0.5);
        look->apply();
        QCOMPARE(m_applied, 0);
        QCOMPARE(m_d->real("look.glass"), std::optional<double>(0.5));
        int announced = 0;
        // Connected after the glass was set, so the count below concerns the tint alone.
        connect(look.get(), &Look::changed, this, [&] { ++announced; });
        look->setTint(0.2);
        QCOMPARE(announced, 0);
        // Letting go sends one signal for what was held back but does not apply. The count of 1
        // further down comes from the explicit apply().
        look->setHolding(false);
        QCOMPARE(announced, 1);
        look->apply();
        QCOMPARE(m_applied, 1);
    }

    void glassWithPicture_data() {
        QTest::addColumn<double>("glass");
        QTest::addColumn<double>("veil");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<double>("built");
        // With a picture the veil sets a lowest glass for the palette, 0.45 at veil 0.5. A glass
        // of 0.2 is raised to it, 0.6 in the next row is above it and stays, and without a picture
        // 0.2 is used as it is.
        QTest::newRow("veil 0.5 raises glass 0.2") << 0.2 << 0.5 << true << 0.45;
        QTest::newRow("glass 0.6 stays") << 0.6 << 0.5 << true << 0.6;
        QTest::newRow("no picture") << 0.2 << 0.5 << false << 0.2;
    }
    void glassWithPicture() {
        QFETCH(double, glass);
        QFETCH(double, veil);
        QFETCH(bool, picture);
        QFETCH(double, built);
        const auto look = make();
        look->setStyle("mint");
        look->setGlass(glass);
        look->setImageVeil(veil);
        // A picture that cannot be found still raises the glass.
        if (picture) look->setImage("nowhere");
        // Compares the palette's glass, not look->glass(): the raise concerns what is built.
        QVERIFY(boxHolds(
            options(LMRGB(QStringLiteral("#1FBF8C")), LMRGB(QStringLiteral("#8CE661")), built, picture)));
    }

    void ownAccentTurnsTheSecond() {
        const auto look = make();
        look->setOwnAccent("#FF5500");
        const LMRGB own(QStringLiteral("#FF5500"));
        // The second colour comes from the own accent, not from the style: lightness and chroma
        // stay and the hue angle moves on by 0.7. The test does the same steps by hand to get its
        // expected value.
        const Triple lch = to_lch(triple(own));
        const LMRGB second = rgb(from_lch(lch[0], lch[1], lch[2] + 0.7));
        QVERIFY(boxHolds(options(own, second, 0, false)));
        // pair() must agree with the pair the palettes were built from.
        QCOMPARE(look->pair().first, own.color());
        QCOMPARE(look->pair().second, second.color());
    }

    void shownTheme_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<std::optional<QString>>("ownBg");
        QTest::addColumn<QString>("shown");
        // An own background decides over the chosen theme. #101418 is dark, so dark is shown
        // although the theme says light, because light-theme text on it could not be read.
        QTest::newRow("dark own background over light")
            << "light" << std::optional<QString>("#101418") << "dark";
        QTest::newRow("light own background over dark")
            << "dark" << std::optional<QString>("#F0F0F0") << "light";
        QTest::newRow("light") << "light" << std::optional<QString>() << "light";
        QTest::newRow("dark") << "dark" << std::optional<QString>() << "dark";
        // Depends on the noon that init() sets.
        QTest::newRow("auto at noon") << "auto" << std::optional<QString>() << "light";
        QTest::newRow("system") << "system" << std::optional<QString>() << "system";
    }
    void shownTheme() {
        QFETCH(QString, theme);
        QFETCH(std::optional<QString>, ownBg);
        QFETCH(QString, shown);
        // Taken before the model exists, because the setters below replace the application's
        // palette and this is what must come back.
        const QPalette desktop = QGuiApplication::palette();
        const auto look = make();
        look->setTheme(theme);
        look->setOwnBg(ownBg);
        QCOMPARE(look->shownTheme(), shown);
        if (shown == QLatin1String("system")) {
            // None leaves the scheme to the desktop; a fixed theme gives a definite one.
            QCOMPARE(look->colorScheme(), std::nullopt);
            QCOMPARE(QGuiApplication::palette(), desktop);
            return;
        }
        const bool dark = shown == QLatin1String("dark");
        QCOMPARE(look->colorScheme(), dark ? LMColorScheme::dark : LMColorScheme::light);
        QCOMPARE(QGuiApplication::palette(), Look::appPalette(dark));
        QCOMPARE(lmAppearanceIsDark(), dark);
        // The desktop's own palette comes back with "system".
        look->setOwnBg(std::nullopt);
        // The own background has to go first: while it is set it outranks the theme, and "system"
        // would not show. The return also leaves the application clean for the next case.
        look->setTheme("system");
        QCOMPARE(QGuiApplication::palette(), desktop);
    }

    // The day runs from 07:00, included, to 20:00, not included. The rows stand one minute either
    // side of both changes.
    void daylight_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<bool>("day");
        QTest::newRow("19:59") << 19 << 59 << true;
        QTest::newRow("20:00") << 20 << 0 << false;
        QTest::newRow("06:59") << 6 << 59 << false;
        QTest::newRow("07:00") << 7 << 0 << true;
    }
    void daylight() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(bool, day);
        // The clock is set before the model is made, because the model notes the daylight at its
        // creation and nothing ticks it here.
        m_clock.set(localAt(hour, minute));
        const auto look = make();
        QCOMPARE(look->daylight(), day);
    }

    // The ticks of an evening and a morning under "auto".
    void daylightTicks() {
        m_clock.set(localAt(19, 59));
        const auto look = make();
        look->setTheme("auto");
        // Choosing the theme applied the look already; from here the count is for ticks alone.
        m_applied = 0;
        // Still day, as at creation. A tick that finds no change must not apply, or the app would
        // be redrawn at each one.
        look->tickDaylight();
        QCOMPARE(look->shownTheme(), QStringLiteral("light"));
        QCOMPARE(m_applied, 0);
        // One minute on, the day ends: the tick applies once and changes the application's palette
        // too.
        m_clock.set(localAt(20, 0));
        look->tickDaylight();
        QCOMPARE(look->shownTheme(), QStringLiteral("dark"));
        QCOMPARE(QGuiApplication::palette(), Look::appPalette(true));
        QCOMPARE(m_applied, 1);
        // Still night, so the count stays at 1.
        m_clock.set(localAt(20, 30));
        look->tickDaylight();
        QCOMPARE(m_applied, 1);
        m_clock.set(localAt(7, 0).addDays(1));
        look->tickDaylight();
        QCOMPARE(look->shownTheme(), QStringLiteral("light"));
        QCOMPARE(m_applied, 2);
        // Another theme notes the daylight without applying.
        look->setTheme("system");
        m_applied = 0;
        m_clock.set(localAt(22, 0).addDays(1));
        look->tickDaylight();
        // The flag has moved on although nothing was applied, so a later change to "auto" starts
        // from the right time of day.
        QVERIFY(!look->daylight());
        QCOMPARE(m_applied, 0);
    }

    void configure() {
        const auto look = make();
        // An unknown name must leave the model as it was: no app name and no apply.
        look->configure("no such app");
        QCOMPARE(look->appName(), std::nullopt);
        QCOMPARE(m_applied, 0);

        // Takes whichever app comes first in the table, so the case does not depend on a certain
        // app's tokens.
        const QString word = LMTokens::apps().firstKey();
        const LMAppTokens& row = LMTokens::apps().first();
        look->configure(word);
        QCOMPARE(look->appName(), std::optional<QString>(row.name));
        QCOMPARE(look->defaults(), row.defaults);
        QCOMPARE(look->presets(), row.presets);
        QCOMPARE(look->style(), row.defaults.style);
        QCOMPARE(look->theme(), row.defaults.theme);
        // The app's style is written to the store, not merely shown.
        QCOMPARE(m_d->text("look.style"), std::optional<QString>(row.defaults.style));

        // A stored style keeps the person's look.
        const auto second = make({{QStringLiteral("look.style"), QStringLiteral("ember")}});
        second->configure(word);
        QCOMPARE(second->style(), QStringLiteral("ember"));
        QCOMPARE(second->appName(), std::optional<QString>(row.name));
        QCOMPARE(m_applied, 0);
        // The first set bears the app's name here; sets() shows the general title it has before
        // configure().
        QCOMPARE(second->sets().first().name, row.name);
    }

    void metrics() {
        const auto look = make();
        look->setTextScale(1.2);
        // Sizes are scaled and then rounded to whole points: 13 times 1.2 is 15.6, which gives 16.
        QCOMPARE(look->size(13), 16.0);
        look->setTextScale(1);
        // A half goes up: 12.5 becomes 13 at scale 1.
        QCOMPARE(look->size(12.5), 13.0);
        look->setDensity(1.5);
        look->setRadiusScale(0.5);
        look->setContrast(0.4);
        // 8 times the density 1.5 is 12. Below, 10 times the radius scale 0.5 is 5, and contrast
        // 0.4 widens a stroke of 1 to 1.4.
        QCOMPARE(look->space(8), 12.0);
        QCOMPARE(look->corner(10), 5.0);
        QCOMPARE(look->stroke(), 1.4);
    }

    void fonts() {
        const auto look = make();
        look->setFontID("mono");
        QCOMPARE(look->fontDesign(), LMFontDesign::monospaced);
        QCOMPARE(look->font(13).styleHint(), QFont::Monospace);
        QCOMPARE(look->font(13).pointSizeF(), 13.0);
        // A style hint is only a wish to the font system. Measuring the advances shows that the
        // face found is really monospaced.
        QVERIFY(evenAdvances(look->font(13)));
        // A design passed to font() wins over the one chosen in the look.
        QCOMPARE(look->font(13, QFont::Normal, LMFontDesign::serif).styleHint(), QFont::Serif);
        look->setFontID("rounded");
        QCOMPARE(look->fontDesign(), LMFontDesign::rounded);
        // The rounded design has no family of its own here: it uses the system's general font, so
        // the names must be equal.
        QCOMPARE(look->font(13).family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        QVERIFY(!evenAdvances(look->font(13))); // the measure tells a proportional face apart
        // An unknown id is accepted but falls back to the standard design, which lets a look from
        // elsewhere name a font this copy does not know.
        look->setFontID("no such font");
        QCOMPARE(look->fontDesign(), LMFontDesign::standard);
        look->setTextScale(1.2);
        look->setFontID("serif");
        QCOMPARE(look->body().pointSizeF(), 16.0);
        QCOMPARE(look->body().styleHint(), QFont::Serif);
        QCOMPARE(look->font(20, QFont::Bold).weight(), QFont::Bold);
    }

    // At veil 0.5 the opacity falls along a line: 0.2 at glass 0.9, 0.6 at 0.675, and so 1.0 at
    // 0.45, the lowest glass seen in glassWithPicture(). Below that it stays at 1.0. At veil 0 it
    // is 1.0 even with glass 0.9.
    void backdropOpacity_data() {
        QTest::addColumn<double>("veil");
        QTest::addColumn<double>("glass");
        QTest::addColumn<double>("opacity");
        QTest::newRow("veil 0.5 glass 0.3") << 0.5 << 0.3 << 1.0;
        QTest::newRow("veil 0.5 glass 0.675") << 0.5 << 0.675 << 0.6;
        QTest::newRow("veil 0.5 glass 0.9") << 0.5 << 0.9 << 0.2;
        QTest::newRow("veil 0 glass 0.9") << 0.0 << 0.9 << 1.0;
    }
    void backdropOpacity() {
        QFETCH(double, veil);
        QFETCH(double, glass);
        QFETCH(double, opacity);
        // No picture is set: the opacity follows from veil and glass alone.
        const auto look = make();
        look->setImageVeil(veil);
        look->setGlass(glass);
        // Values such as 0.6 have no exact binary form, hence the small tolerance.
        QVERIFY(std::abs(look->backdropOpacity() - opacity) < 1e-9);
    }

    void pairs() {
        const auto look = make();
        look->setStyle("sunset");
        look->setOwnAccent("#00AAFF");
        QCOMPARE(look->pair().first, LMRGB(QStringLiteral("#00AAFF")).color());
        // Styles are picked by position, ocean at 1 and sunset at 2, so a new order in the token
        // table breaks this case.
        const LMStyle& ocean = LMTokens::styles().at(1);
        // Asked for a style by name, pair() gives that style's own colours and leaves out the own
        // accent that the plain call returns.
        QCOMPARE(look->pair(QStringLiteral("ocean")), std::make_pair(ocean.a, ocean.b));
        look->setOwnAccent(std::nullopt);
        const LMStyle& sunset = LMTokens::styles().at(2);
        QCOMPARE(look->pair(), std::make_pair(sunset.a, sunset.b));
        // An unknown style gets violet's colours, so there is no empty or black result.
        QCOMPARE(Look::pair(QStringLiteral("unknown"), 0), Look::pair(QStringLiteral("violet"), 0));
        const auto custom = Look::pair(QStringLiteral("custom"), 0.95);
        // The second hue wraps round the circle: 0.95 moved on by 0.11 is 1.06, which is 0.06.
        // Without the wrap the value would be outside the range for a hue.
        QCOMPARE(custom.second, Look::hsv(0.06, 0.55, 0.93).color());
        // Reading a hue back from a stored colour does not give the exact number, so a small error
        // is allowed.
        QVERIFY(std::abs(custom.second.hsvHueF() - 0.06) < 0.005);
        QCOMPARE(custom.first, Look::hsv(0.95, 0.62, 0.96).color());
    }

    // Live colours made before a change show it, and the linked roles stand where they are linked.
    void liveColoursFollow() {
        const auto look = make();
        // Fetched before the style changes and kept as a reference. The test is that this same
        // object gives the new colours later.
        const LMLiveColor& accent = Look::accentColor();
        look->setStyle("ocean");
        for (const bool dark : {false, true}) {
            const LMPalette p = LMPaletteBox::shared().palette(dark);
            QCOMPARE(accent.resolve(dark), p.accent.color());
            // Several roles have no colour of their own: accent2 gives the accent, fill2 the first
            // fill, faint gives dim, and surface, raised and line give the background. A change to
            // one of the linked palette values changes both roles.
            QCOMPARE(Look::accent2Color().resolve(dark), p.accent.color());
            QCOMPARE(Look::fillColor().resolve(dark), p.fillA.color());
            QCOMPARE(Look::fill2Color().resolve(dark), p.fillA.color());
            QCOMPARE(Look::textColor().resolve(dark), p.text.color());
            QCOMPARE(Look::dimColor().resolve(dark), p.dim.color());
            QCOMPARE(Look::faintColor().resolve(dark), p.dim.color());
            for (const LMLiveColor* c : {&Look::surfaceColor(), &Look::raisedColor(), &Look::lineColor()})
                QCOMPARE(c->resolve(dark), p.bg.color());
        }
        const QColor before = accent.resolve(false);
        look->setStyle("sunset");
        // Guards the next check: if both styles had the same accent, a live colour that did not
        // follow would go unnoticed.
        QVERIFY(accent.resolve(false) != before);
        QCOMPARE(accent.resolve(false), LMPaletteBox::shared().l().accent.color());
        QCOMPARE(look->glassOn(), 1 - LMPaletteBox::shared().l().scrim);
        const QLinearGradient g = look->gradient(QRectF(0, 0, 10, 10));
        // First and last stop have the same colour, so the gradient paints as a flat fill.
        QCOMPARE(g.stops().first().second, g.stops().last().second);
    }

    void presetPalette() {
        // An empty style says the preset leaves the style open. Its glass 0.1 and tint 0.2 then do
        // not count either: the expected palette uses the current mint, 0.3 and 0.05.
        LMPreset p{.name = "p", .style = "", .hue = 0, .glass = 0.1, .tint = 0.2, .theme = ""};
        // Without a style the current values count.
        const LMPalette current = LMPalette::make({.a = LMRGB(QStringLiteral("#1FBF8C")),
                                                   .b = LMRGB(QStringLiteral("#8CE661")),
                                                   .glass = 0.3,
                                                   .tint = 0.05,
                                                   .contrast = 0.2});
        QCOMPARE(Look::palette(p, false, "mint", 0, 0.3, 0.05, 0.2), current);
        // With a style of its own the preset's values count: tint 0.2, contrast 0.5 and ocean's
        // colours. Its glass of 0.1 is raised to 0.45 by the picture, as in a model with the
        // default veil.
        p.style = "ocean";
        p.image = "sea";
        p.contrast = 0.5;
        const LMPalette own = LMPalette::make({.a = LMRGB(QStringLiteral("#2178FA")),
                                               .b = LMRGB(QStringLiteral("#2EDBCC")),
                                               .dark = true,
                                               .glass = 0.45,
                                               .tint = 0.2,
                                               .contrast = 0.5,
                                               .image = true});
        // The same current values are passed as before, and none of them may show in the result.
        QCOMPARE(Look::palette(p, true, "mint", 0, 0.3, 0.05, 0.2), own);
    }

    void presets_data() {
        QTest::addColumn<LMPreset>("preset");
        QTest::addColumn<LookCheck>("check");
        // An empty style and absent optional fields leave the model's own values, so the rose
        // style, the accent and the picture all stay.
        QTest::newRow("only a theme")
            << LMPreset{.name = "t", .style = "", .theme = "dark"} << LookCheck([](const Look& l) {
                   return l.theme() == "dark" && l.style() == "rose" && l.ownAccent() == "#FF0000" &&
                          l.image() == "sea";
               });
        // An empty image removes the picture, where an absent one, as in the row above, leaves it.
        QTest::newRow("empty picture removes it")
            << LMPreset{.name = "i", .style = "", .theme = "", .image = ""}
            << LookCheck([](const Look& l) { return !l.image() && l.backdrop().isNull(); });
        // A style that came with an own accent left on top would not look like itself, so the
        // accent goes. The picture is a separate matter and stays.
        QTest::newRow("a style clears own colours")
            << LMPreset{.name = "s", .style = "mint", .hue = 0.2, .glass = 0.3, .tint = 0.1, .theme = ""}
            << LookCheck(
                   [](const Look& l) { return l.style() == "mint" && !l.ownAccent() && l.image() == "sea"; });
    }
    void presets() {
        QFETCH(LMPreset, preset);
        QFETCH(LookCheck, check);
        const auto look = make();
        // A start with a style, an own colour and a picture, so that both a wrong removal and a
        // wrong leftover would show.
        look->setStyle("rose");
        look->setOwnAccent("#FF0000");
        look->setImage("sea");
        look->use(preset);
        QVERIFY(check(*look));
        // A preset just used must count as on, even when it names a few fields only; what it
        // leaves open must not be compared.
        QVERIFY(look->isOn(preset));
    }

    void isOn_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<double>("hue");
        QTest::addColumn<bool>("on");
        // The hue makes colours only for the custom style. For ocean the model's 0.1 against the
        // preset's 0.9 makes no difference.
        QTest::newRow("ocean ignores the hue") << "ocean" << 0.1 << true;
        QTest::newRow("custom compares it") << "custom" << 0.1 << false;
        // 0.895 against 0.9 is 0.005 apart and still counts as the same. This is coarser than the
        // comparison of choices, where 0.002 is already a difference.
        QTest::newRow("custom, same hue") << "custom" << 0.895 << true;
    }
    void isOn() {
        QFETCH(QString, style);
        QFETCH(double, hue);
        QFETCH(bool, on);
        const auto look = make();
        look->setStyle(style);
        look->setHue(hue);
        // The text scale is 1.005 against the model's 1, so the rows that expect true also need
        // the tolerance here.
        const LMPreset preset{
            .name = "p", .style = style, .hue = 0.9, .glass = 0, .tint = 0, .theme = "", .text = 1.005};
        QCOMPARE(look->isOn(preset), on);
    }

    void undo() {
        const auto look = make();
        QVERIFY(!look->canUndo());
        look->markUndo();
        // A mark alone offers nothing to undo, since the look is still the one marked.
        QVERIFY(!look->canUndo());
        look->setGlass(0.5);
        // The mark has to be made before the change: undo() goes back to the marked look, not to
        // the one before the last setter.
        QVERIFY(look->canUndo());
        look->undo();
        QCOMPARE(look->glass(), 0.0);
        QVERIFY(!look->canUndo());
        // The mark is still there after undo(). canUndo() is false because the look equals it
        // again, not because it was dropped.
        QVERIFY(look->undoChoice());
    }

    void resetKeepsTogetherAndSaves() {
        const auto look = make();
        look->setTogether(false);
        look->saveMine("kept");
        look->setGlass(0.4);
        // reset() concerns how the look appears. The sharing flag and the saved looks are not part
        // of that and must survive it.
        look->reset();
        QVERIFY(!look->together());
        QCOMPARE(look->mine().size(), 1);
        QCOMPARE(look->glass(), 0.0);
    }

    void choiceKey() {
        const auto look = make();
        // The fields are joined by single spaces and whole reals keep their ".0". The five spaces
        // in a row are four empty fields, the three own colours and the picture.
        QCOMPARE(look->choiceKey(),
                 QStringLiteral("violet 0.72 0.0 0.0 system 1.0 0.0 1.0 1.0     0.0 0.5 system dots"));
        look->setGlass(0.3);
        const QString key = look->choiceKey();
        const LMLookChoice choice = look->snapshotChoice();
        look->setGlass(0.3004);
        // The key is exact while choices compare with a tolerance: going from 0.3 to 0.3004
        // changes the key, yet the two choices are equal. Use the key to notice a change and == to
        // judge whether it matters.
        QVERIFY(look->choiceKey() != key);
        QVERIFY(look->snapshotChoice() == choice);
        look->setGlass(0.302);
        QVERIFY(!(look->snapshotChoice() == choice));
    }

    void savedLooks() {
        const auto look = make();
        // The name is trimmed first, and with nothing left there is nothing to save.
        look->saveMine(" \n ");
        QVERIFY(look->mine().isEmpty());
        look->saveMine("Вечер");
        look->setGlass(0.5);
        // Trimmed, this is the name saved before, so it replaces that entry: one look, now with
        // glass 0.5.
        look->saveMine("  Вечер\n");
        QCOMPARE(look->mine().size(), 1);
        QCOMPARE(look->mine().first().name, QStringLiteral("Вечер"));
        QCOMPARE(look->mine().first().choice.glass, 0.5);
        // Removing does not trim, unlike saving: with the leading space the name matches no entry
        // and the list stays.
        look->removeMine(" Вечер");
        QCOMPARE(look->mine().size(), 1);
        QCOMPARE(LMLookMine::list(), look->mine());

        // Another app saved meanwhile: its save stays.
        QList<LMMyLook> theirs = LMLookMine::list();
        // Written behind the model's back, so look->mine() does not know of it yet.
        theirs.append({QStringLiteral("theirs"), LMLookChoice{}});
        LMLookMine::save(theirs);
        // Saving must start from the stored list, not from the model's own copy, or the other
        // app's entry would be lost.
        look->saveMine("mine");
        QCOMPARE(look->mine().size(), 3);
        // A new look goes to the front and the entries already stored keep their order behind it.
        QCOMPARE(look->mine().at(0).name, QStringLiteral("mine"));
        QCOMPARE(look->mine().at(2).name, QStringLiteral("theirs"));
        look->removeMine("Вечер");
        QCOMPARE(LMLookMine::list().size(), 2);

        // A store this copy cannot read is put aside, not overwritten.
        (void)Defaults::standard().setData("look.mine", "{\"newer\":true}");
        // Makes the model take in the replaced store; an object where a list is expected reads as
        // no looks.
        look->reloadMine();
        QVERIFY(look->mine().isEmpty());
        look->saveMine("after");
        QCOMPARE(Defaults::standard().data("look.mine.broken"),
                 std::optional<QByteArray>("{\"newer\":true}"));
        // The new list holds just the look saved now; the unreadable content is under its own key.
        QCOMPARE(LMLookMine::list().size(), 1);
        // Made afresh, a model lists what is stored.
        QCOMPARE(make()->mine(), LMLookMine::list());
    }

    void sets() {
        const auto look = make();
        const LMSkinSet extra{"x", "Extra", {}};
        look->setExtraSets({extra});
        const QList<LMSkinSet> sets = look->sets();
        // The two beside the skins are the app's own set, first, and the extra one after it.
        QCOMPARE(sets.size(), 2 + LMTokens::skins().size());
        QCOMPARE(sets.first().id, QStringLiteral("app"));
        QCOMPARE(sets.first().name, QStringLiteral("Основные"));
        QCOMPARE(sets.at(1).id, QStringLiteral("x"));
    }

    void snapshot() {
        const auto look = make();
        LMLookChoice fresh = look->snapshotChoice();
        // A value still at its default is left out: the font shows as "system" in the model but is
        // absent here. Blur and veil are absent because there is no picture for them.
        QCOMPARE(fresh.font, std::nullopt);
        QCOMPARE(fresh.working, std::nullopt);
        QCOMPARE(fresh.image, std::nullopt);
        QCOMPARE(fresh.blur, std::nullopt);
        QCOMPARE(fresh.veil, std::nullopt);
        // An empty image in a choice has to end as no picture in the model, not as a picture with
        // an empty name.
        fresh.image = "";
        fresh.font = "mono";
        look->use(fresh);
        QCOMPARE(look->image(), std::nullopt);
        QCOMPARE(look->imageBlur(), 0.0);
        QCOMPARE(look->imageVeil(), 0.5);
        QCOMPARE(look->fontID(), QStringLiteral("mono"));
        look->setImage("sea");
        // With a picture the veil is written even at its default of 0.5, so the choice carries it
        // along with the picture.
        QCOMPARE(look->snapshotChoice().veil, std::optional<double>(0.5));
    }
};

// Unlike the guiless main, this one creates a GUI application, which the palettes, fonts and
// backdrops here need.
QTEST_MAIN(TestLook)
#include "TestLook.moc"
