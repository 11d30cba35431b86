/*
 * Checks what the tray shows for a given state: the status menu, the dock menu, the status text,
 * the tooltip and the icon. A test fills Settings, stateOf turns them into a MenuState at the
 * fixed time kNow, and the functions under test turn that into entries or text. Menus are compared
 * as a list of lines from linesOf or searched by title with find. Expected texts are written in
 * Russian and pass through t, so the tests hold in whichever language localized answers. The data
 * folder and the locale are set once, before the first test.
 */
#include "app/common/L10n.h"
#include "app/shell/Menus.h"
#include "app/shell/StatusIcon.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

namespace {

// All times are counted from this instant instead of the clock, so relative dates and the ends of
// pauses come out the same on every run.
const QDateTime kNow(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC);

// Must be called while the tests run and not in a static initialiser, so that initTestCase has set
// the environment before the first lookup.
QString t(const char* russian) {
    return localized(QString::fromUtf8(russian));
}

// Only the kind and the enabled flag are chosen here; tests that need a last backup or an error
// set them on the copy they get.
Place place(PlaceKind kind, bool enabled = true) {
    Place p = Place::make(kind);
    p.enabled = enabled;
    return p;
}

// The status is derived by Engine::statusFor from the same settings, running flag and time that go
// into the state, so the parts agree. Progress and the open bridge have no influence on it. Tests
// that want a status these settings would not give overwrite it afterwards.
MenuState stateOf(const Settings& settings, bool running = false, const QString& progress = {},
                  bool bridgeOpen = false) {
    MenuState state;
    state.settings = settings;
    state.running = running;
    state.progress = progress;
    state.bridgeOpen = bridgeOpen;
    state.now = kNow;
    state.status = Engine::statusFor(settings, running, kNow, true);
    return state;
}

// A menu as lines: "-" for a separator, the title, and "(off)" for a disabled entry.
QStringList linesOf(const QList<MenuEntry>& menu) {
    // Each entry gives exactly one line, separators included, so an index into the lines is also
    // an index into the menu. Tests such as placeLines and bridgeOpen rely on this.
    QStringList lines;
    for (const MenuEntry& e : menu)
        lines.append(e.separator ? QStringLiteral("-")
                                 : e.title + (e.enabled ? QString() : QStringLiteral(" (off)")));
    return lines;
}

// Gives the first entry with this title, or null when there is none. The pointer leads into the
// list passed in, so callers keep the menu in a variable for as long as they use it.
const MenuEntry* find(const QList<MenuEntry>& menu, const QString& title) {
    for (const MenuEntry& e : menu)
        if (!e.separator && e.title == title) return &e;
    return nullptr;
}

} // namespace

class TestMenus : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;

private slots:
    // Qt Test calls this once, before the other slots and their data functions. Should the folder
    // be missing, the check fails here and no test runs.
    void initTestCase() {
        QVERIFY(m_data.isValid());
        qputenv("ARKEL_DATA_DIR", m_data.path().toUtf8());
        // Fixes the form of short times, which the pause test builds through a default QLocale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // With default Settings the setup is not done and there are no places, so the backup and the
    // check are off while restoring, passwords and settings can already be used. The full
    // comparison also fixes the order and the separators.
    void firstStartReadsInOrder() {
        const QList<MenuEntry> menu = statusMenu(stateOf(Settings()));
        const QStringList expected{
            t("Нет мест для копий") + " (off)",
            "-",
            t("Добавить место для копий…"),
            "-",
            t("Копия сейчас") + " (off)",
            "-",
            t("Восстановить…"),
            t("Пауза на час"),
            t("Проверить копии сейчас") + " (off)",
            "-",
            t("Пароли…"),
            t("Новый пароль в буфер"),
            "-",
            t("Ключи Вельты…"),
            t("Открыть Аркел…"),
            t("Мои устройства"),
            t("Настройки"),
            "-",
            t("Выйти"),
        };
        QCOMPARE(linesOf(menu), expected);
    }

    void actionsAndKeys_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("key");
        // The Russian title serves as the row's name and, translated, as the title to look for.
        // The action goes through the table as an int, and actionsAndKeys casts the entry's action
        // in the same way.
        const auto row = [](const char* ru, MenuAction action, const char* key) {
            QTest::newRow(ru) << t(ru) << int(action) << QString::fromLatin1(key);
        };
        row("Добавить место для копий…", MenuAction::openPlaces, "");
        row("Копия сейчас", MenuAction::backupNow, "b");
        row("Восстановить…", MenuAction::openRestore, "r");
        row("Пауза на час", MenuAction::pauseHour, "");
        row("Проверить копии сейчас", MenuAction::verifyNow, "");
        row("Пароли…", MenuAction::openPasswords, "p");
        row("Новый пароль в буфер", MenuAction::copyNewPassword, "g");
        row("Ключи Вельты…", MenuAction::openEnv, "");
        // Two entries lead to openPlaces, this one and the one that adds a place. They differ in
        // title and key, so find has to go by the title.
        row("Открыть Аркел…", MenuAction::openPlaces, "o");
        row("Мои устройства", MenuAction::openDevices, "");
        row("Настройки", MenuAction::openSettings, ",");
        row("Выйти", MenuAction::quit, "q");
    }
    void actionsAndKeys() {
        QFETCH(QString, title);
        QFETCH(int, action);
        QFETCH(QString, key);
        // The menu of the first start is used because it holds every title of the table; the entry
        // that adds a place is gone once setup is done and a place exists.
        const QList<MenuEntry> menu = statusMenu(stateOf(Settings()));
        const MenuEntry* entry = find(menu, title);
        QVERIFY(entry);
        QCOMPARE(int(entry->action), action);
        QCOMPARE(entry->key, key);
    }

    // Setup being done is what enables the backup and the check, even with no place yet. The entry
    // that adds a place stays, and without places there is no heading for the last copies.
    void setupDoneWithoutPlaces() {
        Settings s;
        s.setupDone = true;
        const QList<MenuEntry> menu = statusMenu(stateOf(s));
        QVERIFY(find(menu, t("Добавить место для копий…")));
        QVERIFY(find(menu, t("Копия сейчас"))->enabled);
        QVERIFY(find(menu, t("Проверить копии сейчас"))->enabled);
        QVERIFY(!find(menu, t("Последние копии")));
    }

    void placesAfterSetupDropTheAddEntry() {
        Settings s;
        s.setupDone = true;
        s.places = {place(PlaceKind::folder)};
        const QStringList lines = linesOf(statusMenu(stateOf(s)));
        QVERIFY(!lines.contains(t("Добавить место для копий…")));
        // The first line and the sixth are taken from the result itself, so their text is not
        // judged here. What is fixed is the order between them: separator, backup, separator,
        // heading.
        QCOMPARE(lines.mid(0, 6), (QStringList{lines.first(), "-", t("Копия сейчас"), "-",
                                               t("Последние копии") + " (off)", lines.at(5)}));
    }

    // Place lines: a marker for the state, the kind's title, " — " and the last copy.
    // A place's error shows as one line: its first line that says anything, cut short at a character
    // boundary when it is long; the tooltip keeps all of it.
    void errorLine_data() {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        // 79 characters, one below the limit of 80. With "y" added there are 80 and all stay; with
        // "yz" there are 81, and the line becomes the 79 and the ellipsis, 80 again.
        const QString long79 = QString(79, QLatin1Char('x'));
        QTest::newRow("one line") << QStringLiteral("Fatal: unable to open config file")
                                  << QStringLiteral("Fatal: unable to open config file");
        QTest::newRow("restic's lines")
            << QStringLiteral("Fatal: unable to open repository\nat s3: 403\r\nretry")
            << QStringLiteral("Fatal: unable to open repository");
        // The first line is empty and the second holds only blanks, so the third is the first that
        // says anything.
        QTest::newRow("empty lines first")
            << QStringLiteral("\n  \nlock held\n") << QStringLiteral("lock held");
        QTest::newRow("80 characters stay whole") << long79 + QLatin1Char('y') << long79 + QLatin1Char('y');
        QTest::newRow("81 are cut") << long79 + QStringLiteral("yz") << long79 + QStringLiteral("…");
        // A flag is two code points and four UTF-16 units but counts as one character. 78 letters
        // and three flags make 81, so 79 stay: the letters and one whole flag, then the ellipsis.
        // A cut by units would split a flag.
        QTest::newRow("at a character") << QString(78, QLatin1Char('a')) + QStringLiteral("🇫🇷🇩🇪🇮🇹")
                                        << QString(78, QLatin1Char('a')) + QStringLiteral("🇫🇷…");
        // Text that looks like an entity is shown as it is, neither decoded nor escaped again.
        QTest::newRow("& stays") << QStringLiteral("a&lt;busy") << QStringLiteral("a&lt;busy");
    }
    void errorLine() {
        QFETCH(QString, error);
        QFETCH(QString, line);
        Settings s;
        s.setupDone = true;
        Place p = place(PlaceKind::sftp, true);
        p.lastError = error;
        s.places = {p};
        const QList<MenuEntry> menu = statusMenu(stateOf(s));
        // Several entries have the action openPlaces; the place's own line is told from them by
        // its tooltip, which carries the error.
        const auto at = std::find_if(menu.begin(), menu.end(), [](const MenuEntry& e) {
            return e.action == MenuAction::openPlaces && !e.separator && e.toolTip.size() > 0;
        });
        QVERIFY(at != menu.end());
        QCOMPARE(at->toolTip, error);
        // The entry right below the place holds the shortened line, set in by four blanks.
        QCOMPARE((at + 1)->title, QStringLiteral("    ") + line);
    }

    void placeLines_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("backedUp");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("marker");
        QTest::newRow("never backed up") << true << false << false << QStringLiteral("⚪️");
        QTest::newRow("backed up") << true << true << false << QStringLiteral("🟢");
        // An error decides the marker whether or not there was a copy before; the next row has
        // both and is red as well.
        QTest::newRow("error, never backed up") << true << false << true << QStringLiteral("🔴");
        QTest::newRow("error after a copy") << true << true << true << QStringLiteral("🔴");
        // The marker stays empty because a disabled place has no line to compare it with.
        QTest::newRow("disabled") << false << true << false << QString();
    }
    void placeLines() {
        QFETCH(bool, enabled);
        QFETCH(bool, backedUp);
        QFETCH(bool, failed);
        QFETCH(QString, marker);
        Settings s;
        s.setupDone = true;
        Place p = place(PlaceKind::sftp, enabled);
        if (backedUp) p.lastBackup = kNow.addSecs(-7200);
        if (failed) p.lastError = QStringLiteral("Fatal: unable to open config file");
        // The second place is disabled in every row. It must leave no trace, which the separator
        // checked at the end proves.
        s.places = {p, place(PlaceKind::r2, false)};
        const QList<MenuEntry> menu = statusMenu(stateOf(s));
        const QStringList lines = linesOf(menu);
        // The heading stands whenever there are places, even with none enabled.
        const qsizetype heading = lines.indexOf(t("Последние копии") + " (off)");
        // The status line comes first, so a heading that exists is never at 0; a missing one gives
        // -1 and fails here too.
        QVERIFY(heading > 0);
        const MenuEntry& next = menu.at(heading + 1);
        // With both places disabled nothing stands under the heading, so the separator follows
        // directly and there is no line to check further.
        if (!enabled) {
            QVERIFY(next.separator);
            return;
        }
        // The date comes from relativeDate on both sides, so its wording is not judged here. Only
        // the text for a place never backed up is spelled out, in the last check.
        QCOMPARE(next.title, marker + QLatin1Char(' ') + title(PlaceKind::sftp) + QStringLiteral(" — ") +
                                 relativeDate(p.lastBackup, kNow, isRussian()));
        QVERIFY(next.title.startsWith(marker + QLatin1Char(' ')));
        QCOMPARE(next.action, MenuAction::openPlaces);
        QVERIFY(next.enabled);
        QCOMPARE(next.toolTip, failed ? *p.lastError : QString());
        // An error shows on a disabled line of its own under the place's line.
        qsizetype after = heading + 2;
        // The error line moves the end of the block down by one. With the heading at 4 and the
        // place at 5, the separator is expected at 6 without an error and at 7 with one.
        if (failed) {
            const MenuEntry& error = menu.at(after++);
            QCOMPARE(error.title.trimmed(), *p.lastError);
            QVERIFY(!error.enabled);
            QCOMPARE(error.action, MenuAction::none);
        }
        // The disabled second place has no line.
        QVERIFY(menu.at(after).separator);
        if (!backedUp) QVERIFY(next.title.endsWith(QStringLiteral(" — ") + t("ещё не было")));
    }

    // The white marker is U+26AA U+FE0F, the dash an em dash between blanks.
    void markersByteForByte() {
        // Setup is left undone on purpose of nothing else: place lines appear as soon as there is
        // a place.
        Settings s;
        s.places = {place(PlaceKind::folder)};
        const QList<MenuEntry> menu = statusMenu(stateOf(s));
        const MenuEntry* line = nullptr;
        // The entry that adds a place may share the action, so the marker's first character is
        // asked for as well.
        for (const MenuEntry& e : menu)
            if (e.action == MenuAction::openPlaces && e.title.startsWith(QChar(0x26AA))) line = &e;
        QVERIFY(line);
        // Three UTF-16 units are compared: the circle, the variation selector and the blank, which
        // make 3 + 3 + 1 = 7 bytes in UTF-8.
        QCOMPARE(line->title.left(3).toUtf8(), QByteArray("\xE2\x9A\xAA\xEF\xB8\x8F "));
        QVERIFY(line->title.toUtf8().contains(" \xE2\x80\x94 "));
    }

    void duringARun_data() {
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("line");
        // The progress is the caller's finished text and is shown unchanged, so the expected line
        // does not go through t. Only without progress does the general text take its place.
        QTest::newRow("with progress") << QStringLiteral("Внешний диск · Projects — 42%")
                                       << QStringLiteral("Внешний диск · Projects — 42%");
        QTest::newRow("without progress") << QString() << t("Идёт копия…");
    }
    void duringARun() {
        QFETCH(QString, progress);
        QFETCH(QString, line);
        Settings s;
        s.setupDone = true;
        s.places = {place(PlaceKind::folder)};
        const MenuState state = stateOf(s, true, progress);
        const QList<MenuEntry> menu = statusMenu(state);
        QCOMPARE(menu.first().title, line);
        // While a copy runs, the status line is only there to be read, and neither menu may offer
        // to start a second one.
        QVERIFY(!menu.first().enabled);
        QVERIFY(!find(menu, t("Копия сейчас"))->enabled);
        QVERIFY(!find(menu, t("Проверить копии сейчас"))->enabled);
        QVERIFY(!dockMenu(state).first().enabled);
        QCOMPARE(statusToolTip(state), line);
    }

    void pause_data() {
        QTest::addColumn<int>("endsIn");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("action");
        QTest::newRow("in force") << 1800 << t("Снять паузу") << int(MenuAction::resume);
        QTest::newRow("expired") << -60 << t("Пауза на час") << int(MenuAction::pauseHour);
        // A pause that ends exactly now is already over: the end has to lie after the current time
        // to count.
        QTest::newRow("ends now") << 0 << t("Пауза на час") << int(MenuAction::pauseHour);
    }
    void pause() {
        QFETCH(int, endsIn);
        QFETCH(QString, entry);
        QFETCH(int, action);
        Settings s;
        s.setupDone = true;
        s.pausedUntil = kNow.addSecs(endsIn);
        const MenuState state = stateOf(s);
        const QList<MenuEntry> menu = statusMenu(state);
        const MenuEntry* found = find(menu, entry);
        QVERIFY(found);
        QCOMPARE(int(found->action), action);
        QCOMPARE(state.status == Status::paused, endsIn > 0);
        if (endsIn > 0) {
            // The end is kept in UTC and shown in local time. kNow plus 1800 seconds is 12:30 UTC,
            // so the expected hour depends on the machine's time zone and is converted here in the
            // same way.
            const QString time =
                QLocale().toString(s.pausedUntil->toLocalTime().time(), QLocale::ShortFormat);
            QCOMPARE(menu.first().title, fillPlaceholders(t("Пауза до %@"), {time}));
            QCOMPARE(statusToolTip(state), menu.first().title);
            // The expected text above goes through fillPlaceholders too, so a placeholder left on
            // both sides would compare as equal. This check catches that.
            QVERIFY(!menu.first().title.contains(QStringLiteral("%@")));
        }
    }

    // The status says paused while the settings hold no end. The text must then fill the
    // placeholder with nothing rather than read a missing time.
    void pausedWithoutEnd() {
        MenuState state = stateOf(Settings());
        state.status = Status::paused;
        QCOMPARE(statusText(state), fillPlaceholders(t("Пауза до %@"), {QString()}));
    }

    void bridgeOpen() {
        const QString close = t("Закрыть доступ помощникам");
        const QList<MenuEntry> open = statusMenu(stateOf(Settings(), false, {}, true));
        const qsizetype at = linesOf(open).indexOf(close);
        // A missing entry gives -1 and stops the test here, before the index is used for the entry
        // and its two neighbours.
        QVERIFY(at > 0);
        QCOMPARE(open.at(at).action, MenuAction::closeEnv);
        QCOMPARE(linesOf(open).at(at - 1), t("Ключи Вельты…"));
        QCOMPARE(linesOf(open).at(at + 1), t("Открыть Аркел…"));
        QVERIFY(!linesOf(statusMenu(stateOf(Settings()))).contains(close));
    }

    void statusTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("no places") << int(Status::none) << t("Нет мест для копий")
                                   << QColor(0x8E, 0x8E, 0x93);
        QTest::newRow("ok") << int(Status::ok) << t("Всё сохранено") << QColor(0x34, 0xC7, 0x59);
        QTest::newRow("running") << int(Status::running) << t("Идёт копия…") << QColor(0x00, 0x7A, 0xFF);
        QTest::newRow("error") << int(Status::error) << t("Ошибка") << QColor(0xFF, 0x3B, 0x30);
        // The state has no end for the pause, so the expected text has an empty time. The colour
        // is the same grey as for no places.
        QTest::newRow("paused") << int(Status::paused) << fillPlaceholders(t("Пауза до %@"), {QString()})
                                << QColor(0x8E, 0x8E, 0x93);
    }
    void statusTexts() {
        QFETCH(int, status);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        MenuState state = stateOf(Settings());
        // Overwrites the status that stateOf derived, so each text and colour is tested without
        // settings that lead to it.
        state.status = Status(status);
        QCOMPARE(statusText(state), text);
        QCOMPARE(statusToolTip(state), text);
        QCOMPARE(statusColour(Status(status)), colour);
        // The progress is the tooltip whenever there is one.
        state.progress = QStringLiteral("Проверка целостности · Внешний диск");
        QCOMPARE(statusToolTip(state), state.progress);
    }

    // The status says no more than is true: places without a folder to back up, and places that never
    // had a backup, are named for what they lack.
    void statusIsNeverMoreThanTrue_data() {
        QTest::addColumn<QList<Place>>("places");
        QTest::addColumn<bool>("withSource");
        QTest::addColumn<QString>("text");
        Place backedUp = place(PlaceKind::folder);
        backedUp.lastBackup = kNow.addSecs(-60);
        const Place never = place(PlaceKind::folder);
        const QString chooseFolders = t("Сначала выберите папки в «Что копировать»");
        const QString notYet = t("Ещё не было копии: %@");
        QTest::newRow("nothing") << QList<Place>{} << false << t("Нет мест для копий");
        QTest::newRow("only a disabled place")
            << QList<Place>{place(PlaceKind::folder, false)} << false << t("Нет мест для копий");
        // This place has never been backed up either, but the missing folders are named first, as
        // no copy can be made without them.
        QTest::newRow("a place, no folder") << QList<Place>{never} << false << chooseFolders;
        QTest::newRow("never backed up")
            << QList<Place>{never} << true << fillPlaceholders(notYet, {title(PlaceKind::folder)});
        // One place without a copy is enough to withhold "all saved", and the text names that
        // place and not the one already backed up.
        QTest::newRow("one of two never backed up")
            << QList<Place>{backedUp, place(PlaceKind::icloud)} << true
            << fillPlaceholders(notYet, {title(PlaceKind::icloud)});
        QTest::newRow("a disabled place does not count")
            << QList<Place>{backedUp, place(PlaceKind::icloud, false)} << true << t("Всё сохранено");
        QTest::newRow("all backed up") << QList<Place>{backedUp} << true << t("Всё сохранено");
    }
    void statusIsNeverMoreThanTrue() {
        QFETCH(QList<Place>, places);
        QFETCH(bool, withSource);
        QFETCH(QString, text);
        Settings s;
        s.setupDone = true;
        s.places = places;
        // Without a source the settings have places but nothing to copy into them, which is the
        // case the rows with withSource false describe.
        if (withSource) s.sources = {Source{QUuid::createUuid(), m_data.path(), SourceKind::files, true}};
        const MenuState state = stateOf(s);
        QCOMPARE(statusText(state), text);
        QCOMPARE(statusMenu(state).first().title, text);
    }

    void dockMenuEntries_data() {
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("running");
        QTest::newRow("first start") << false << false;
        QTest::newRow("ready") << true << false;
        QTest::newRow("running") << true << true;
    }
    void dockMenuEntries() {
        QFETCH(bool, setupDone);
        QFETCH(bool, running);
        Settings s;
        s.setupDone = setupDone;
        const QList<MenuEntry> dock = dockMenu(stateOf(s, running));
        // Only the first entry changes with the state: it needs setup to be done and no run in
        // progress. Dock entries have neither a key nor a tooltip, even where the status menu has
        // a key, such as "b" for the backup.
        const QList<MenuEntry> expected{
            {false, t("Копия сейчас"), MenuAction::backupNow, {}, setupDone && !running, {}},
            {false, t("Восстановить…"), MenuAction::openRestore, {}, true, {}},
            {false, t("Пароли…"), MenuAction::openPasswords, {}, true, {}},
            {false, t("Новый пароль в буфер"), MenuAction::copyNewPassword, {}, true, {}},
            {false, t("Мои устройства"), MenuAction::openDevices, {}, true, {}},
            {false, t("Настройки"), MenuAction::openSettings, {}, true, {}},
        };
        QCOMPARE(dock, expected);
        // With no dock to show them, every one of its entries is in the status menu as well.
        const QList<MenuEntry> status = statusMenu(stateOf(s, running));
        // Title and action are compared instead of whole entries, because the keys of the status
        // menu would make equal entries differ.
        for (const MenuEntry& entry : dock)
            QVERIFY2(std::any_of(status.begin(), status.end(),
                                 [&](const MenuEntry& e) {
                                     return e.title == entry.title && e.action == entry.action;
                                 }),
                     qPrintable(entry.title));
    }

    // The icon: the lock on the left in its ink, the dot at the lower right in the status's colour.
    // The lock in the panel's text colour: dark on a light panel, light on a dark one.
    void iconPerStatus_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("darkPanel");
        // Two panels and five statuses make ten rows; a new status has to be added to this list to
        // be drawn here.
        for (const bool dark : {false, true})
            for (const Status s : {Status::none, Status::ok, Status::running, Status::error, Status::paused})
                QTest::addRow("%s %d", dark ? "dark" : "light", int(s)) << int(s) << dark;
    }
    void iconPerStatus() {
        QFETCH(int, status);
        QFETCH(bool, darkPanel);
        const int size = 64;
        const QImage image = StatusIcon::image(Status(status), size, darkPanel);
        // The panel's own text colour would read there: the lock stands out from it.
        const QColor panel = darkPanel ? QColor(0x20, 0x20, 0x22) : QColor(0xEE, 0xEE, 0xF0);
        // The light panel has a lightness of about 0.94, so the ink must lie below 0.24; the dark
        // one has about 0.13, so the ink must lie above 0.83.
        QVERIFY(qAbs(StatusIcon::lockInk(darkPanel).lightnessF() - panel.lightnessF()) > 0.7);
        QCOMPARE(image.size(), QSize(size, size));
        // Picks a pixel inside the dot, away from its blended edge. For 64 the radius is 10.88, so
        // x is 64 - 10.88 - 2 = 51.12 and y is 64 - 10.88 - 6.4 = 46.72, which round to (51, 47).
        // If the dot's place or size changes, this has to follow.
        const qreal radius = size * 0.17;
        const QPoint dot(qRound(size - radius - 2), qRound(size - radius - size * 0.1));
        QCOMPARE(image.pixelColor(dot).rgb(), statusColour(Status(status)).rgb());
        // Some of the lock is drawn in its ink, and the top right stays clear.
        bool inked = false;
        // Looks through the left half for one pixel of exactly the ink's colour. Blended edge
        // pixels do not match, so part of the lock has to be filled fully.
        for (int y = 0; y < size && !inked; ++y)
            for (int x = 0; x < size / 2 && !inked; ++x)
                inked = image.pixelColor(x, y).rgb() == StatusIcon::lockInk(darkPanel).rgb();
        QVERIFY(inked);
        QCOMPARE(image.pixelColor(size - 2, 1).alpha(), 0);
    }
};

// Unlike the guiless main of the entry tests, this one creates a graphical application where Qt
// Gui is linked, so a platform plugin must be able to start.
QTEST_MAIN(TestMenus)
#include "TestMenus.moc"
