/*
 * Checks the fixed table of tabs and the navigation state that the views share. Each row of
 * table_data goes through Tabs in both directions, from tab to raw word and back, and through
 * Symbols, so a tab with a wrong title or a symbol that cannot be drawn fails under its own row
 * name. The navigation tests work on the one Nav::shared() object: Qt Test runs slots in
 * declaration order, so freshNavigation has to stay ahead of navigationChanges, which writes to
 * it.
 */
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "platform/Symbols.h"

#include <QSignalSpy>
#include <QTest>

class TestTabs : public QObject {
    Q_OBJECT

private slots:
    void freshNavigation() {
        // Before anything writes it: the first tab, and locked, so the first opening asks.
        QCOMPARE(Nav::shared().tab(), Tab::places);
        QVERIFY(Nav::shared().locked());
    }

    void table_data() {
        QTest::addColumn<Tab>("tab");
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("russian");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("symbol");
        // The raw word doubles as the row's name, so a failure says which tab it was. The literals
        // are read as UTF-8 because the titles hold Cyrillic.
        const auto row = [](Tab tab, const char* raw, const char* ru, const char* en, const char* symbol) {
            QTest::newRow(raw) << tab << QString::fromUtf8(raw) << QString::fromUtf8(ru)
                               << QString::fromUtf8(en) << QString::fromUtf8(symbol);
        };
        row(Tab::places, "places", "Места", "Places", "cloud");
        row(Tab::sources, "sources", "Что копировать", "What to Back Up", "folder");
        row(Tab::history, "history", "Копии", "Backups", "list.bullet.rectangle");
        row(Tab::restore, "restore", "Восстановить", "Restore", "clock.arrow.circlepath");
        row(Tab::passwords, "passwords", "Пароли", "Passwords", "person.badge.key");
        row(Tab::keys, "keys", "Аркел ключей", "Key Vault", "key");
        row(Tab::env, "env", "Вельта", "Environment", "terminal");
        row(Tab::devices, "devices", "Мои устройства", "My Devices", "iphone.and.arrow.forward");
        row(Tab::security, "security", "Безопасность", "Security", "shield.lefthalf.filled");
        row(Tab::settings, "settings", "Настройки", "Settings", "gearshape");
    }
    void table() {
        QFETCH(Tab, tab);
        QFETCH(QString, raw);
        QFETCH(QString, russian);
        QFETCH(QString, english);
        QFETCH(QString, symbol);
        QCOMPARE(Tabs::id(tab), raw);
        QCOMPARE(Tabs::fromRaw(raw), std::optional<Tab>(tab));
        QCOMPARE(Tabs::title(tab, true), russian);
        QCOMPARE(Tabs::title(tab, false), english);
        // Without a language argument the title follows isRussian(), so the expected text is
        // picked at run time and the row holds under either interface language.
        QCOMPARE(Tabs::title(tab), isRussian() ? russian : english);
        QCOMPARE(Tabs::symbol(tab), symbol);
        QVERIFY2(Symbols::has(symbol), qPrintable(symbol));
        QVERIFY(!Symbols::image(symbol, QSize(24, 24), Qt::black).isNull());
    }

    void sidebarOrder() {
        // The size of a std::array is part of its type: an eleventh tab would not compile here
        // until this list grows with it.
        const std::array<Tab, 10> expected = {Tab::places,    Tab::sources, Tab::history, Tab::restore,
                                              Tab::passwords, Tab::keys,    Tab::env,     Tab::devices,
                                              Tab::security,  Tab::settings};
        QCOMPARE(Tabs::all(), expected);
    }

    void notATab_data() {
        // Parsing is an exact match: no trimming, no case folding, and neither a title nor a
        // symbol name counts as a raw word.
        QTest::addColumn<QString>("raw");
        QTest::newRow("other letter case") << QStringLiteral("Restore");
        QTest::newRow("capitals") << QStringLiteral("SETTINGS");
        QTest::newRow("trailing blank") << QStringLiteral("restore ");
        QTest::newRow("leading blank") << QStringLiteral(" restore");
        QTest::newRow("empty") << QString();
        QTest::newRow("a title") << QStringLiteral("Места");
        QTest::newRow("a symbol") << QStringLiteral("cloud");
    }
    void notATab() {
        QFETCH(QString, raw);
        QCOMPARE(Tabs::fromRaw(raw), std::nullopt);
    }

    // The shell's own symbols are bundled too.
    void shellSymbols() {
        for (const char* name : {"lock.shield", "lock.fill"})
            QVERIFY2(Symbols::has(QString::fromLatin1(name)), name);
    }

    // Every change tells the views once; setting what is already there tells nothing.
    void navigationChanges() {
        Nav& nav = Nav::shared();
        QSignalSpy changed(&nav, &Nav::changed);
        nav.setTab(Tab::history);
        nav.setTab(Tab::history);
        nav.setLocked(false);
        nav.setLocked(false);
        // Four calls, two signals: places to history and locked to unlocked; the repeats are
        // silent. The two calls below come after this count and put the start values back.
        QCOMPARE(changed.count(), 2);
        QCOMPARE(nav.tab(), Tab::history);
        QVERIFY(!nav.locked());
        nav.setTab(Tab::places);
        nav.setLocked(true);
    }
};

QTEST_GUILESS_MAIN(TestTabs)
#include "TestTabs.moc"
