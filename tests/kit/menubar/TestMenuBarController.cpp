/*
 * Drives the icon controller LMMenuBarIcon without a screen, a real keyboard grab or real waiting
 * for its timers. A case writes settings into a fresh hub folder, builds the controller over a
 * fake status item, then calls apply to have changed settings read and moves the fake clock to
 * fire timers. The outcome is read from the fakes: visibility, clicks, image size, grabbed and
 * released keys. Clock, hot-key service and defaults are shared by the whole process, so they are
 * set once before the cases; a few cases also need helper processes or a session bus.
 */
#include "kit/basics/SingleInstance.h"
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Notices.h"
#include "tests/SelfRun.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FakeItem final : public LMBarItem {
public:
    bool visible = true;
    int clicks = 0;
    std::optional<QSizeF> size;
    bool isVisible() const override { return visible; }
    void setVisible(bool v) override { visible = v; }
    void setToolTip(const QString&) override {}
    std::optional<QSizeF> iconSize() const override { return size; }
    void setIconSize(const QSizeF& s) override { size = s; }
    void click() override { ++clicks; }
    QRect rect() const override { return {}; }
    // Plays the app changing its own image: it fires iconChanged, while setIconSize, the
    // controller's way in, stays silent and so cannot call back in a loop.
    void setIcon(const QSizeF& s) {
        size = s;
        if (iconChanged) iconChanged();
    }
};

class FakeHotKeys final : public LMHotKeySystem {
public:
    QList<LMHotKey> grabbed;
    QList<int> released;
    // init does not reset this. hotKeys expects the refs 1, 2 and 3, so a case that grabs a key
    // must come after it.
    int next = 1;
    std::optional<int> grab(const LMHotKey& key) override {
        grabbed.append(key);
        return next++;
    }
    void release(int ref) override { released.append(ref); }
};

const QString kBundle = QStringLiteral("app.delmar.wardel");

} // namespace

// One app's icon controller over a fake status item, a fake hot-key service and a clock the test moves.
class TestMenuBarController : public QObject {
    Q_OBJECT

    QTemporaryDir m_defaults;
    FakeClock m_clock{QDateTime::fromSecsSinceEpoch(1'766'150'000, Qt::UTC)};
    FakeHotKeys m_keys;
    std::unique_ptr<QTemporaryDir> m_root;
    // The controller gets this as a raw pointer. Each case's controller is a local, gone before
    // init replaces the item.
    std::unique_ptr<FakeItem> m_item;
    int m_opened = 0;

    QString root() const { return m_root->path(); }

    // With withOpen false the controller gets an empty open action, and a peek then clicks the
    // item instead.
    std::unique_ptr<LMMenuBarIcon> make(bool withOpen = true) {
        return std::make_unique<LMMenuBarIcon>(
            m_item.get(), QStringLiteral("eye.fill"), kBundle, LMMenuBar::Names{"Вардел", "Wardel"}, root(),
            withOpen ? std::function<void()>([this] { ++m_opened; }) : std::function<void()>());
    }

    void hide(bool hidden) {
        // A value returned from saving means failure, hence the negation. A failed check here
        // leaves only this helper; the case runs on but is marked failed.
        QVERIFY(!LMMenuBar::saveHidden(hidden ? QStringList{kBundle} : QStringList{}, root()));
    }

    void setHotKey(const std::optional<QString>& text) {
        LMMenuBarSettings s;
        if (text) s.hotkeys.insert(kBundle, *text);
        QVERIFY(!LMMenuBar::save(s, root(), false));
    }

private slots:
    void initTestCase() {
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_defaults.filePath(QStringLiteral("defaults"))));
        Clock::setShared(&m_clock);
        LMHotKeySystem::setShared(&m_keys);
    }
    void cleanupTestCase() {
        // Both shared pointers lead to members of this object, so they are cleared before it goes
        // away.
        LMHotKeySystem::setShared(nullptr);
        Clock::setShared(nullptr);
    }
    void init() {
        m_root = std::make_unique<QTemporaryDir>();
        m_item = std::make_unique<FakeItem>();
        m_opened = 0;
        m_keys.grabbed.clear();
        m_keys.released.clear();
        // This flag lives in the shared defaults, not in m_root, so a fresh folder does not undo
        // what the last case set.
        LMMenuBar::setSharedShow(kBundle, true);
    }

    // Hidden by the hub: a peek shows it for a minute, opens after 0.15 s, and a settings notice in
    // between does not hide it early.
    void peekOfAHiddenIcon() {
        hide(true);
        const auto icon = make();
        QVERIFY(!m_item->visible);
        QVERIFY(icon->hiddenBySettings());
        icon->peek();
        QVERIFY(m_item->visible);
        QCOMPARE(m_opened, 0);
        m_clock.advance(std::chrono::milliseconds(150));
        QCOMPARE(m_opened, 1);
        m_clock.advance(30);
        icon->apply();
        QVERIFY(m_item->visible);
        // 0.15 + 30 + 29.8 gives 59.95 s since the peek, just inside the minute; one more second
        // makes 60.95 and the icon goes.
        m_clock.advance(std::chrono::milliseconds(29'800));
        QVERIFY(m_item->visible);
        m_clock.advance(1);
        QVERIFY(!m_item->visible);
    }

    void peekOfAShownIconOnlyOpens() {
        const auto icon = make(false);
        QVERIFY(m_item->visible);
        icon->peek();
        m_clock.advance(1);
        QCOMPARE(m_item->clicks, 1);
        QVERIFY(m_item->visible);
        // No timer is left: an icon that was shown already needs no hiding afterwards.
        QCOMPARE(m_clock.pending(), 0);
    }

    // "Show" false hides the icon only while a host app runs, and never a host's own.
    void sharedShowNeedsARunningHost() {
        LMMenuBar::setSharedShow(kBundle, false);
        LMMenuBar::setSharedShow(LMMenuBar::hostBundle, false);
        const auto icon = make();
        FakeItem hostItem;
        const LMMenuBarIcon host(&hostItem, "gear", LMMenuBar::hostBundle, LMMenuBar::Names{"В", "V"}, root(),
                                 [] {});
        // The flag is false for both bundles, yet with no host announced it has no effect.
        QVERIFY(m_item->visible);
        QVERIFY(!LMMenuBar::runningHost());
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HELPER_BUNDLE", LMMenuBar::hostBundle);
        other.setProcessEnvironment(env);
        other.start(QStringLiteral(ANNOUNCED_APP));
        QVERIFY(other.waitForStarted(20'000) && other.waitForReadyRead(20'000));
        QCOMPARE(LMMenuBar::runningHost(), std::optional<QString>(LMMenuBar::hostBundle));
        icon->apply();
        const_cast<LMMenuBarIcon&>(host).apply();
        QVERIFY(!m_item->visible);
        QVERIFY(hostItem.visible);
        other.terminate();
        QVERIFY(other.waitForFinished(20'000));
        // The flag is still false; the host's exit alone brings the icon back.
        icon->apply();
        QVERIFY(m_item->visible);
        // init resets only kBundle's flag, so the host's is put back here.
        LMMenuBar::setSharedShow(LMMenuBar::hostBundle, true);
    }

    void hotKeys() {
        setHotKey(QStringLiteral("⌘K"));
        const auto icon = make();
        QCOMPARE(m_keys.grabbed, (QList<LMHotKey>{{40, 0x100}}));
        QCOMPARE(LMMenuBarIcon::hotKeyOwner(), icon.get());
        icon->apply();
        QCOMPARE(m_keys.grabbed.size(), 1);
        // A changed key frees the old grab, ref 1, and takes ref 2; the apply above with the same
        // key grabbed nothing.
        setHotKey(QStringLiteral("⌥F5"));
        icon->apply();
        QCOMPARE(m_keys.released, QList<int>{1});
        QCOMPARE(m_keys.grabbed.last(), (LMHotKey{96, 0x800}));
        // This spelling is not accepted: ref 2 is freed and nothing replaces it, so no key stays
        // in force.
        setHotKey(QStringLiteral("cmd+k"));
        icon->apply();
        QCOMPARE(m_keys.released, (QList<int>{1, 2}));
        QCOMPARE(m_keys.grabbed.size(), 2);
        QVERIFY(!icon->hotKey());
        // A press reaches the owner's peek after the handler returned.
        setHotKey(QStringLiteral("F5"));
        icon->apply();
        // The third grab got ref 3. The press is only queued: processEvents delivers it to peek,
        // and the clock step passes the delay before opening.
        m_keys.pressed(3);
        QCOMPARE(m_opened, 0);
        QCoreApplication::processEvents();
        m_clock.advance(1);
        QCOMPARE(m_opened, 1);
    }

    void lastRegistrantOwnsTheKeys() {
        setHotKey(QStringLiteral("F5"));
        const auto first = make();
        FakeItem other;
        const LMMenuBarIcon second(&other, "gear", QStringLiteral("app.delmar.kordan"),
                                   LMMenuBar::Names{"К", "K"}, root(), [] {});
        // Being built last is not enough: the second has no key in the settings, so the first
        // keeps ownership.
        QCOMPARE(LMMenuBarIcon::hotKeyOwner(), first.get());
        LMMenuBarSettings s;
        s.hotkeys.insert("app.delmar.kordan", "F6");
        QVERIFY(!LMMenuBar::save(s, root(), false));
        const_cast<LMMenuBarIcon&>(second).apply();
        QCOMPARE(LMMenuBarIcon::hotKeyOwner(), &second);
    }

    void reports() {
        const auto icon = make();
        const QString file = LMMenuBar::recordFile(root(), kBundle);
        std::optional<QJsonValue> json = LMMenuBar::readJSON(file);
        QVERIFY(json);
        QCOMPARE(json->toObject().value("dot").toString(), QStringLiteral("gray"));
        QVERIFY(!json->toObject().contains("why"));
        // The same values are not written again even with the file gone, so the comparison is with
        // the last report and not with the disk.
        QVERIFY(QFile::remove(file));
        icon->report("gray", "", "");
        QVERIFY(!QFileInfo::exists(file));
        // The text is cut from 200 to 160 characters, and blue is stored in its normal form green.
        icon->report("blue", "3/4", QString(200, QLatin1Char('x')));
        json = LMMenuBar::readJSON(file);
        QVERIFY(json);
        QCOMPARE(json->toObject().value("dot").toString(), QStringLiteral("green"));
        QCOMPARE(json->toObject().value("why").toString(), QString(160, QLatin1Char('x')));
        QCOMPARE(json->toObject().value("pid").toInt(), int(::getpid()));
        QCOMPARE(json->toObject().value("updated").toDouble(), m_clock.now().toMSecsSinceEpoch() / 1000.0);
    }

    // A write that failed is tried again at the next report with the same values.
    void failedWriteRetried() {
        // Root writes into a read-only folder: the case runs again as an unprivileged account.
        if (::geteuid() == 0 && !isChildRun()) {
            runInChild(QProcessEnvironment::systemEnvironment(),
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, QDir::tempPath());
            return;
        }
        QVERIFY(QDir().mkpath(LMMenuBar::iconsDir(root())));
        // Folder mode 0500 blocks new files, so the controller's first record fails; 0700 then
        // lets the repeat through. The same gray report is skipped in reports, where the first
        // write worked.
        QVERIFY(::chmod(QFile::encodeName(LMMenuBar::iconsDir(root())).constData(), 0500) == 0);
        const auto icon = make();
        const QString file = LMMenuBar::recordFile(root(), kBundle);
        QVERIFY(!QFileInfo::exists(file));
        QVERIFY(::chmod(QFile::encodeName(LMMenuBar::iconsDir(root())).constData(), 0700) == 0);
        icon->report("gray", "", "");
        QVERIFY(QFileInfo::exists(file));
    }

    void fitsTheButtonImage_data() {
        QTest::addColumn<QSizeF>("set");
        QTest::addColumn<QSizeF>("shown");
        QTest::newRow("square") << QSizeF(32, 32) << QSizeF(16, 16);
        QTest::newRow("text-like") << QSizeF(90, 30) << QSizeF(90, 30);
    }
    void fitsTheButtonImage() {
        QFETCH(QSizeF, set);
        m_item->size = set;
        const auto icon = make();
        QTEST(*m_item->size, "shown");
        m_item->setIcon(set);
        QTEST(*m_item->size, "shown");
    }

    // From another process the open notice reaches only the controller of its bundle.
    void openNotice() {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        const auto icon = make();
        for (const QString& bundle : {QStringLiteral("app.delmar.other"), kBundle})
            QCOMPARE(
                QProcess::execute(QStringLiteral(ANNOUNCED_APP), {"--post", LMMenuBar::openNotice(), bundle}),
                0);
        // The notice arrives in real time, and a pending timer shows that it did. Advancing the
        // fake clock any earlier would move past nothing.
        QVERIFY(QTest::qWaitFor([&] { return m_clock.pending() > 0; }, 20'000));
        m_clock.advance(1);
        QCOMPARE(m_opened, 1);
        QVERIFY(m_item->visible);
    }

    void settingsNoticeReapplies() {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        const auto icon = make();
        QVERIFY(m_item->visible);
        hide(true);
        // The case never calls apply, so the icon can only hide because a notice made the
        // controller read the settings.
        QVERIFY(!LMMenuBar::save(LMMenuBarSettings{}, root(), true));
        QVERIFY(QTest::qWaitFor([&] { return !m_item->visible; }, 20'000));
    }
};

QTEST_GUILESS_MAIN(TestMenuBarController)
#include "TestMenuBarController.moc"
