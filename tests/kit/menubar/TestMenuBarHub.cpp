/*
 * Tests the state that menu-bar apps share through LMMenuBar. The rule cases run in memory from
 * tables; the storage cases work in a temporary hub folder and read back what was written; others
 * cover the shared defaults, notices over the session bus and the names read from bundles and
 * desktop entries. The defaults folder and the fake clock serve the whole process and are set once
 * first. The clock is never advanced, so stamped records have one known time.
 */
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Notices.h"
#include "tests/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Settings = LMMenuBarSettings;

struct Item {
    QString id;
    int n;
};

// Leaves updated unset, since registerRecord stamps it; a comparison with a stored record has to
// fill it in first.
LMMenuBarIconRecord record(const QString& bundle) {
    LMMenuBarIconRecord r;
    r.bundle = bundle;
    r.name = QStringLiteral("Вардел");
    r.nameEn = QStringLiteral("Wardel");
    r.symbol = QStringLiteral("eye.fill");
    r.dot = QStringLiteral("green");
    r.pid = 4242;
    r.app = QStringLiteral("/opt/wardel");
    return r;
}

// Waits for the event, with a generous limit as a safety net only.
template <typename F> bool settle(F done) {
    // qWaitFor runs the event loop between checks, and that is what delivers the notices being
    // counted.
    return QTest::qWaitFor(done, 20'000);
}

} // namespace

Q_DECLARE_METATYPE(LMMenuBarSettings)
Q_DECLARE_METATYPE(std::optional<QStringList>)
Q_DECLARE_METATYPE(std::optional<LMMenuBar::Names>)

// The menu-bar state the suite's apps share through the hub folder: the rules over the settings, the
// writes with their notices, and the names an app gives itself.
class TestMenuBarHub : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakeClock m_clock{QDateTime::fromSecsSinceEpoch(1'766'150'000, Qt::UTC)};

private slots:
    void initTestCase() {
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("defaults"))));
        Clock::setShared(&m_clock);
    }
    // m_clock is a member, so the shared pointer to it is cleared before this object goes.
    void cleanupTestCase() { Clock::setShared(nullptr); }

    // The mode decides which list changes: without one icon setShown edits hidden and leaves
    // pinned unset, with it pinned changes and hidden stays as it was.
    void setShown_data() {
        QTest::addColumn<Settings>("before");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("oneIcon");
        QTest::addColumn<QStringList>("hidden");
        QTest::addColumn<std::optional<QStringList>>("pinned");
        const QStringList defaults{"x"};
        // Both old copies of y go and one is added at the end: a, y, y becomes a, y.
        QTest::newRow("hide appends once") << Settings{.hidden = {"a", "y", "y"}} << "y" << false << false
                                           << QStringList{"a", "y"} << std::optional<QStringList>();
        QTest::newRow("show removes every copy") << Settings{.hidden = {"y", "a", "y"}} << "y" << true
                                                 << false << QStringList{"a"} << std::optional<QStringList>();
        // pinned is unset, so the list starts as the default x and y is added to it.
        QTest::newRow("one icon starts from the defaults")
            << Settings{} << "y" << true << true << QStringList{} << std::optional<QStringList>({"x", "y"});
        // An empty list is not the same as an unset one: unset would bring the defaults back at
        // the next change, undoing the unpinning.
        QTest::newRow("one icon unpinning leaves an empty list")
            << Settings{.pinned = QStringList{"y"}} << "y" << false << true << QStringList{}
            << std::optional<QStringList>(QStringList{});
        // Pinning what is pinned already moves it to the end: y, z becomes z, y.
        QTest::newRow("one icon keeps hidden alone")
            << Settings{.hidden = {"y"}, .pinned = QStringList{"y", "z"}} << "y" << true << true
            << QStringList{"y"} << std::optional<QStringList>({"z", "y"});
    }
    void setShown() {
        QFETCH(Settings, before);
        QFETCH(QString, bundle);
        QFETCH(bool, shown);
        QFETCH(bool, oneIcon);
        Settings s = before;
        LMMenuBar::setShown(bundle, shown, s, oneIcon, {QStringLiteral("x")});
        QTEST(s.hidden, "hidden");
        QTEST(s.pinned, "pinned");
    }

    void ordered_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QStringList>("expected");
        // c and a are placed first in the wanted order, the second c counts for nothing, and b and
        // d follow as they stood.
        QTest::newRow("repeats ignored") << QStringList{"a", "b", "c", "d"} << QStringList{"c", "a", "c"}
                                         << QStringList{"c", "a", "b", "d"};
        QTest::newRow("no order") << QStringList{"d", "a"} << QStringList{} << QStringList{"d", "a"};
        QTest::newRow("unplaced keep their order")
            << QStringList{"z", "b", "y", "a"} << QStringList{"a", "b"} << QStringList{"a", "b", "z", "y"};
    }
    void ordered() {
        QFETCH(QStringList, items);
        QFETCH(QStringList, order);
        QList<Item> list;
        for (qsizetype i = 0; i < items.size(); ++i)
            list.append({items.at(i), int(i)});
        QStringList ids;
        for (const Item& it : LMMenuBar::ordered(list, order, [](const Item& it) { return it.id; }))
            ids.append(it.id);
        QTEST(ids, "expected");
    }

    // The target is an offset into the list as it was before the move, from 0 to 4 for four items:
    // the moved ones go in front of the item that stood there.
    void moved_data() {
        QTest::addColumn<QList<qsizetype>>("from");
        QTest::addColumn<qsizetype>("to");
        QTest::addColumn<QStringList>("expected");
        const QStringList same{"a", "b", "c", "d"};
        // Offset 3 is d: taking out a and putting it before d gives b, c, a, d. Counted after the
        // removal, 3 would have meant the end.
        QTest::newRow("first to before the last")
            << QList<qsizetype>{0} << qsizetype(3) << QStringList{"b", "c", "a", "d"};
        // The picks come as 3, 1 but keep their list order, so b precedes d.
        QTest::newRow("two to the front")
            << QList<qsizetype>{3, 1} << qsizetype(0) << QStringList{"b", "d", "a", "c"};
        QTest::newRow("onto itself") << QList<qsizetype>{1} << qsizetype(1) << same;
        // Offset 1 is in front of b and 2 right behind it, so both leave b in place.
        QTest::newRow("to the next offset") << QList<qsizetype>{1} << qsizetype(2) << same;
        QTest::newRow("to the end") << QList<qsizetype>{0} << qsizetype(4) << QStringList{"b", "c", "d", "a"};
        QTest::newRow("outside offsets ignored") << QList<qsizetype>{9, -1} << qsizetype(0) << same;
        // 99 is held to 4, the same as moving to the end.
        QTest::newRow("target past the end held")
            << QList<qsizetype>{0} << qsizetype(99) << QStringList{"b", "c", "d", "a"};
    }
    void moved() {
        QFETCH(QList<qsizetype>, from);
        QFETCH(qsizetype, to);
        QTEST(LMMenuBar::moved({"a", "b", "c", "d"}, from, to), "expected");
    }

    // normalDot folds the colours into green, yellow, red, none and gray, with gray for what it
    // does not know. dotWord takes the dot as given, accepts a language with a region after _ or
    // -, and falls back to English, as for de and an empty tag.
    void dots_data() {
        QTest::addColumn<QString>("dot");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<QString>("word");
        QTest::newRow("purple") << "purple"
                                << "en_GB"
                                << "green"
                                << "working";
        QTest::newRow("blue ru") << "blue"
                                 << "ru"
                                 << "green"
                                 << "работает";
        QTest::newRow("orange id") << "orange"
                                   << "id-ID"
                                   << "yellow"
                                   << "menunggu Anda";
        QTest::newRow("yellow ru") << "yellow"
                                   << "ru_RU"
                                   << "yellow"
                                   << "ждёт вас";
        QTest::newRow("red") << "red"
                             << "de"
                             << "red"
                             << "broken";
        QTest::newRow("red id") << "red"
                                << "id"
                                << "red"
                                << "rusak";
        // none keeps its own normal form but shares its word with gray.
        QTest::newRow("none") << "none"
                              << "ru"
                              << "none"
                              << "выключено";
        QTest::newRow("empty") << ""
                               << "ru"
                               << "gray"
                               << "выключено";
        // Case matters: Green is not green.
        QTest::newRow("unknown") << "Green"
                                 << ""
                                 << "gray"
                                 << "off";
        QTest::newRow("gray id") << "gray"
                                 << "id"
                                 << "gray"
                                 << "mati";
    }
    void dots() {
        QFETCH(QString, dot);
        QFETCH(QString, lang);
        QTEST(LMMenuBar::normalDot(dot), "normal");
        QTEST(LMMenuBar::dotWord(dot, lang), "word");
    }

    void oneIcon_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("expected");
        // Only a JSON false switches the one-icon mode off. A text, a missing member, broken JSON
        // or no file at all count as true.
        QTest::newRow("false") << QByteArray(R"({"oneIcon": false})") << false;
        QTest::newRow("true") << QByteArray(R"({"oneIcon": true})") << true;
        QTest::newRow("a text") << QByteArray(R"({"oneIcon": "false"})") << true;
        QTest::newRow("missing member") << QByteArray(R"({"role": "main"})") << true;
        QTest::newRow("an array") << QByteArray(R"([false])") << true;
        QTest::newRow("not JSON") << QByteArray("{oneIcon: false") << true;
        QTest::newRow("no file") << QByteArray() << true;
    }
    void oneIcon() {
        QFETCH(QByteArray, file);
        QTemporaryDir root;
        // The test is for null, not for empty, so only the row without a file skips the write.
        if (!file.isNull()) QVERIFY(writeFile(LMMenuBar::veltaSettingsFile(root.path()), file));
        QTEST(LMMenuBar::oneIcon(root.path()), "expected");
    }

    void hiddenRoundTrip() {
        QTemporaryDir root;
        // b before a shows that the stored order is kept, not sorted.
        QVERIFY(!LMMenuBar::saveHidden({"b", "a"}, root.path()));
        QCOMPARE(LMMenuBar::hidden(root.path()), (QStringList{"b", "a"}));
    }

    // The record is stamped with the clock, written, read back and forgotten; a bundle id that would
    // leave the icons folder builds no path at all.
    void registerAndForget() {
        QTemporaryDir root;
        QVERIFY(!LMMenuBar::registerRecord(record("app.delmar.wardel"), root.path(), false));
        const QList<LMMenuBarIconRecord> read = LMMenuBar::registered(root.path());
        QCOMPARE(read.size(), 1);
        LMMenuBarIconRecord expected = record("app.delmar.wardel");
        expected.updated = 1'766'150'000;
        QCOMPARE(read.first(), expected);
        LMMenuBar::forget(QStringLiteral("app.delmar.wardel"), root.path());
        QVERIFY(LMMenuBar::registered(root.path()).isEmpty());
    }

    void unsafeBundles_data() {
        QTest::addColumn<QString>("bundle");
        QTest::newRow("parent") << "../outside";
        QTest::newRow("slash") << "app/x";
        QTest::newRow("empty") << "";
        QTest::newRow("dot only") << ".";
    }
    void unsafeBundles() {
        QFETCH(QString, bundle);
        QTemporaryDir root;
        QVERIFY(writeFile(root.filePath("outside.json"), "{}"));
        QVERIFY(LMMenuBar::registerRecord(record(bundle), root.path() + "/hub", false).has_value());
        // The refusal comes before any folder is made, so even the root is absent.
        QVERIFY(!QFileInfo::exists(root.filePath("hub")));
        LMMenuBar::forget(bundle, root.path() + "/hub/icons/x");
        QVERIFY(QFileInfo::exists(root.filePath("outside.json")));
    }

    // A write that fails says so, so a caller can try again.
    void failedWriteReported() {
        QTemporaryDir root;
        // A plain file in the folder's place makes the write fail for root too, which permission
        // bits would not.
        QVERIFY(writeFile(root.filePath("icons"), "a file where the folder goes"));
        QVERIFY(LMMenuBar::registerRecord(record("app.delmar.wardel"), root.path(), false).has_value());
        QVERIFY(LMMenuBar::save(Settings{}, root.filePath("icons"), false).has_value());
    }

    void sharedDefaults() {
        QVERIFY(LMMenuBar::sharedDefaults());
        // An app that has no setting gives an empty optional, so callers can tell it from a stored
        // false.
        QCOMPARE(LMMenuBar::sharedShow("app.delmar.x"), std::optional<bool>());
        LMMenuBar::setSharedShow("app.delmar.x", false);
        QCOMPARE(LMMenuBar::sharedShow("app.delmar.x"), std::optional<bool>(false));
        // Written past setSharedShow to store a text where a boolean belongs: it reads as unset,
        // neither true nor false.
        QVERIFY(!LMMenuBar::sharedDefaults()->setText("menubar.show.app.delmar.y", "no"));
        QCOMPARE(LMMenuBar::sharedShow("app.delmar.y"), std::optional<bool>());
        QVERIFY(!LMMenuBar::sharedDefaults()->setInteger("menubar.priority.app.delmar.y", 3));
        QCOMPARE(LMMenuBar::sharedPriority("app.delmar.y"), std::optional<qint64>(3));
        QVERIFY(!LMMenuBar::sharedDefaults()->setText("menubar.group.app.delmar.y", "tools"));
        QCOMPARE(LMMenuBar::sharedGroup("app.delmar.y"), std::optional<QString>("tools"));
        QCOMPARE(LMMenuBar::sharedGroup("app.delmar.x"), std::optional<QString>());
    }

    void rootDefaultsUnderHome() {
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/someone");
        QCOMPARE(LMMenuBar::home(), QStringLiteral("/home/someone"));
        // An empty HOME must not come through as it is: the path below would then begin at
        // /Library.
        qputenv("HOME", "");
        QVERIFY(!LMMenuBar::home().isEmpty());
        qputenv("HOME", "/home/someone");
        QCOMPARE(LMMenuBar::root(), QStringLiteral("/home/someone/Library/Application Support/Lumora/hub"));
        // An explicit root wins over the home folder and stays set for the process, so the path
        // from home has to be checked first and later cases pass their own root.
        LMMenuBar::setRoot(QStringLiteral("/tmp/hub"));
        QCOMPARE(LMMenuBar::root(), QStringLiteral("/tmp/hub"));
        qputenv("HOME", home);
    }

    // The notices go over the session bus, each with its object; saving with notify false posts nothing.
    void notices() {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        QTemporaryDir root;
        int settingsSeen = 0, registeredSeen = 0, openSeen = 0, anyRegisteredSeen = 0;
        const auto a = Notices::observe(LMMenuBar::settingsNotice(), QString(), [&] { ++settingsSeen; });
        const auto b =
            Notices::observe(LMMenuBar::registeredNotice(), "app.delmar.wardel", [&] { ++registeredSeen; });
        const auto c = Notices::observe(LMMenuBar::openNotice(), "app.delmar.wardel", [&] { ++openSeen; });
        const auto any = Notices::observeAny(LMMenuBar::registeredNotice(), [&] { ++anyRegisteredSeen; });
        // The observers are in place before anything is posted, since a notice sent earlier would
        // be missed, and their handles stay in scope to the end.
        QVERIFY(a && b && c && any);
        // A silent save: were it to post, settingsSeen would reach 2 with the one below.
        QVERIFY(!LMMenuBar::save(Settings{}, root.path(), false));
        QVERIFY(!LMMenuBar::registerRecord(record("app.delmar.wardel"), root.path(), true));
        QVERIFY(!LMMenuBar::registerRecord(record("app.delmar.other"), root.path(), true));
        // The request for the other app goes out before the one that counts, so a wrong match
        // would show in openSeen.
        LMMenuBar::requestOpen("app.delmar.other");
        LMMenuBar::requestOpen("app.delmar.wardel");
        QVERIFY(!LMMenuBar::save(Settings{}, root.path(), true));
        QVERIFY(settle([&] {
            return settingsSeen == 1 && registeredSeen == 1 && openSeen == 1 && anyRegisteredSeen == 2;
        }));
        QCOMPARE(settingsSeen, 1);
        QCOMPARE(registeredSeen, 1);
    }

    void localizedName_data() {
        QTest::addColumn<QByteArray>("strings");
        QTest::addColumn<std::optional<QString>>("expected");
        // The display name wins although it comes second, and blanks around the equals sign are
        // optional.
        QTest::newRow("display name") << QByteArray("CFBundleName = \"Б\";\nCFBundleDisplayName=\"Вардел\";")
                                      << std::optional<QString>("Вардел");
        QTest::newRow("name only") << QByteArray("/* x */ CFBundleName  =  \"Battery\";")
                                   << std::optional<QString>("Battery");
        // An empty name counts as none, so a caller can fall back.
        QTest::newRow("empty value") << QByteArray("CFBundleDisplayName = \"\";") << std::optional<QString>();
        QTest::newRow("nothing") << QByteArray("other = \"x\";") << std::optional<QString>();
    }
    void localizedName() {
        QFETCH(QByteArray, strings);
        QTEST(LMMenuBar::localizedName(strings), "expected");
    }

    // A bundle with only a Russian strings table: Russian from it, English the base name.
    void ownNamesOfABundle() {
        QTemporaryDir dir;
        const QString app = dir.filePath("Вардел.app");
        QVERIFY(writeFile(app + "/Contents/Info.plist",
                          "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key>"
                          "<string>Wardel</string></dict></plist>"));
        QVERIFY(writeFile(app + "/Contents/Resources/ru.lproj/InfoPlist.strings",
                          "CFBundleDisplayName = \"Вардел\";"));
        QCOMPARE(LMMenuBar::ownNames(app), (LMMenuBar::Names{"Вардел", "Wardel"}));
        // A bundle that is not there yields the running program's own name.
        QCOMPARE(LMMenuBar::ownNames(dir.filePath("none.app")).first, QCoreApplication::applicationName());
    }

    void desktopNames_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<std::optional<LMMenuBar::Names>>("expected");
        // The names come as Russian, then English. Name[en] beats the plain Name.
        QTest::newRow("both")
            << QByteArray("[Desktop Entry]\nName=Battery\nName[ru]=Батарея\nName[en]=Battery Pro\n")
            << std::optional<LMMenuBar::Names>({"Батарея", "Battery Pro"});
        // The plain Name serves for both languages, and blanks around the equals sign are dropped.
        QTest::newRow("plain only") << QByteArray("[Desktop Entry]\nName = Battery\n")
                                    << std::optional<LMMenuBar::Names>({"Battery", "Battery"});
        // Keys count only inside the Desktop Entry group, so the Russian name of the action is not
        // taken.
        QTest::newRow("other group ignored")
            << QByteArray("[Desktop Action x]\nName[ru]=Нет\n[Desktop Entry]\nName=Battery\n")
            << std::optional<LMMenuBar::Names>({"Battery", "Battery"});
        // The plain Name is required: a translation alone gives nothing.
        QTest::newRow("no name") << QByteArray("[Desktop Entry]\nName[ru]=Батарея\n")
                                 << std::optional<LMMenuBar::Names>();
    }
    void desktopNames() {
        QFETCH(QByteArray, entry);
        QTEST(LMMenuBar::desktopNames(entry), "expected");
    }
};

QTEST_GUILESS_MAIN(TestMenuBarHub)
#include "TestMenuBarHub.moc"
