#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/common/Nav.h"
#include "app/security/SecurityModel.h"
#include "app/security/SecurityView.h"
#include "app/shell/RootView.h"
#include "app/ui/ViewParts.h"
#include "platform/Clock.h"
#include "platform/Symbols.h"
#include "tests/app/ScreenFixture.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace ScreenFixture;

namespace {

const QString kReminder = QStringLiteral("Пора проверить 2FA для GitHub, Google и Apple");
const QString kReminderEnglish = QStringLiteral("Time to review 2FA for GitHub, Google and Apple");

void useAlerts(const QStringList& alerts) {
    Settings s = Engine::shared().settings();
    s.alerts = alerts;
    Engine::shared().setSettings(s);
}

QStringList shownAlerts(const SecurityView& view) {
    QStringList out;
    for (const QLabel* label : view.findChildren<QLabel*>(QStringLiteral("alert")))
        out.append(label->text());
    return out;
}

} // namespace

class TestSecurityView : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_work;
    QTemporaryDir m_defaults;
    FakeClock m_clock;

private slots:
    void initTestCase() {
        setUp(m_data, m_defaults);
        Clock::setShared(&m_clock);
    }

    void cleanupTestCase() {
        Clock::setShared(nullptr);
        (void)Keychain::set(QString(), KeychainAccount::repositoryPassword);
    }

    void init() { Engine::shared().setSettings(Settings()); }

    // Inside the real root view: the cards' headers line up with their content, the 2FA links are in
    // the look's accent, and "Mark as Reviewed" is as wide as its label.
    void cardsLinksAndReviewButton() {
        Settings s;
        s.setupDone = true;
        Engine::shared().setSettings(s);
        Nav::shared().setLocked(false);
        Nav::shared().setTab(Tab::security);
        RootView root;
        root.resize(760, 520);
        root.show();
        QWidget* page = root.page();
        const auto x = [&](const QWidget* w) { return w->mapTo(&root, QPoint(0, 0)).x(); };
        const QLabel* header = nullptr;
        const QLabel* first = nullptr;
        for (const QLabel* label : page->findChildren<QLabel*>()) {
            if (label->text() == localized(QStringLiteral("Двухэтапный вход (2FA)"))) header = label;
            if (label->text() == localized(QStringLiteral("Включите 2FA и проверяйте раз в 3 месяца:")))
                first = label;
        }
        QVERIFY(header && first);
        QCOMPARE(x(first), x(header));
        int links = 0;
        for (const QPushButton* button : page->findChildren<QPushButton*>()) {
            if (!button->toolTip().startsWith(QLatin1String("https://"))) continue;
            ++links;
            QCOMPARE(x(button) + button->contentsRect().left(), x(first));
            QCOMPARE(button->palette().color(QPalette::ButtonText),
                     ViewParts::color(ViewParts::Ink::accent, button->palette()));
        }
        QCOMPARE(links, int(SecurityModel::links().size()));
        const auto* review = page->findChild<QPushButton*>(QStringLiteral("markReviewed"));
        QVERIFY(review);
        QCOMPARE(review->width(), review->sizeHint().width());
        // The root view's screens put the real key button in; the other cases look at the stand-in.
        SecurityView::setKeyButtonFactory({});
    }

    void ransomAlarmsGo() {
        useAlerts({QStringLiteral("🦠 Много изменений: /a"),
                   QStringLiteral("🔑 Похоже на ключ: x"), kReminder,
                   QStringLiteral("🦠 Много изменений: /a"),
                   QStringLiteral("🌐 Новый открытый репозиторий: y"),
                   QStringLiteral("🦠 Много изменений: /b")});
        SecurityView view;
        auto* dismiss = view.findChild<QPushButton*>(QStringLiteral("dismissRansom"));
        QVERIFY(!dismiss->isHidden());
        QCOMPARE(shownAlerts(view).size(), 6);
        dismiss->click();
        const QStringList kept{QStringLiteral("🔑 Похоже на ключ: x"), kReminder,
                               QStringLiteral("🌐 Новый открытый репозиторий: y")};
        QCOMPARE(Engine::shared().settings().alerts, kept);
        QCOMPARE(Store::load().alerts, kept);
        QVERIFY(dismiss->isHidden());
        // The reminder shows in the interface language, whichever it was stored in.
        QCOMPARE(shownAlerts(view), (QStringList{kept.at(0), localized(kReminder), kept.at(2)}));
    }

    void noAlerts() {
        SecurityView view;
        QVERIFY(view.findChildren<QLabel*>(QStringLiteral("alert")).isEmpty());
        QVERIFY(view.findChild<QPushButton*>(QStringLiteral("dismissRansom"))->isHidden());
        // The calm text shows, and the scan's caption says it never ran.
        bool calm = false;
        for (const QLabel* label : view.findChildren<QLabel*>())
            calm = calm || (label->text() == localized(QStringLiteral("Тревог нет")) && !label->isHidden());
        QVERIFY(calm);
        QVERIFY(view.model().scanCaption().endsWith(QStringLiteral(": ") +
                                                    localized(QStringLiteral("ещё не было"))));
    }

    void reminder_data() {
        QTest::addColumn<QStringList>("alerts");
        QTest::addColumn<QStringList>("kept");
        const QString other = QStringLiteral("🔑 Похоже на ключ: x");
        QTest::newRow("Russian") << QStringList{other, kReminder} << QStringList{other};
        QTest::newRow("English, added before the language changed")
            << QStringList{kReminderEnglish, other} << QStringList{other};
        QTest::newRow("both, and twice")
            << QStringList{kReminder, other, kReminderEnglish, kReminder} << QStringList{other};
        QTest::newRow("none: only the date is stored") << QStringList{other} << QStringList{other};
        QTest::newRow("a longer text stays")
            << QStringList{kReminder + QStringLiteral("!")} << QStringList{kReminder + QStringLiteral("!")};
    }
    void reminder() {
        QFETCH(QStringList, alerts);
        QFETCH(QStringList, kept);
        useAlerts(alerts);
        SecurityView view;
        auto* reviewed = view.findChild<QLabel*>(QStringLiteral("reviewed"));
        QVERIFY(reviewed->isHidden());
        view.findChild<QPushButton*>(QStringLiteral("markReviewed"))->click();
        QCOMPARE(Engine::shared().settings().alerts, kept);
        QCOMPARE(Engine::shared().settings().twoFAReviewed, std::optional<QDateTime>(m_clock.now()));
        QVERIFY(!reviewed->isHidden());
        QCOMPARE(reviewed->text(),
                 fillPlaceholders(localized(QStringLiteral("Проверено: %@")), {relativeDate(m_clock.now())}));
    }

    // The screen lists the reminder once and in the interface language, however it was stored.
    void reminderShownOnce_data() {
        QTest::addColumn<QStringList>("alerts");
        const QString other = QStringLiteral("🔑 repo/.env");
        QTest::newRow("Russian") << QStringList{other, kReminder};
        QTest::newRow("English") << QStringList{other, kReminderEnglish};
        QTest::newRow("both") << QStringList{other, kReminder, kReminderEnglish};
    }
    void reminderShownOnce() {
        QFETCH(QStringList, alerts);
        useAlerts(alerts);
        SecurityView view;
        QCOMPARE(shownAlerts(view), (QStringList{QStringLiteral("🔑 repo/.env"), localized(kReminder)}));
    }

    void checkMark_data() {
        QTest::addColumn<std::optional<bool>>("lastCheckOK");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<int>("ink");
        QTest::newRow("never") << std::optional<bool>() << "checkmark.seal.fill"
                               << int(ViewParts::Ink::secondary);
        QTest::newRow("passed") << std::optional<bool>(true) << "checkmark.seal.fill"
                                << int(ViewParts::Ink::green);
        QTest::newRow("failed") << std::optional<bool>(false) << "xmark.octagon.fill"
                                << int(ViewParts::Ink::red);
    }
    void checkMark() {
        QFETCH(std::optional<bool>, lastCheckOK);
        QFETCH(QString, symbol);
        QFETCH(int, ink);
        Settings s = Engine::shared().settings();
        s.lastCheckOK = lastCheckOK;
        Engine::shared().setSettings(s);
        SecurityView view;
        auto* mark = view.findChild<SymbolLabel*>(QStringLiteral("checkMark"));
        QCOMPARE(mark->symbol(), symbol);
        QCOMPARE(int(mark->ink()), ink);
        QVERIFY(Symbols::has(symbol));
    }

    void verifyStampsTheCheck() {
        const QString folder = m_work.path() + QStringLiteral("/Файлы *");
        QVERIFY(writeFile(folder + QStringLiteral("/-a b.txt"), "some data"));
        Place place = makeRepository(m_work.path() + QStringLiteral("/repo"));
        QVERIFY(backUp(place, {folder}));
        place.initialized = true;
        usePlaces({place});
        SecurityView view;
        auto* verify = view.findChild<QPushButton*>(QStringLiteral("verify"));
        QVERIFY(verify->isEnabled());
        verify->click();
        QVERIFY(Engine::shared().running());
        QVERIFY(!verify->isEnabled());
        QVERIFY(spinUntil([] { return !Engine::shared().running(); }));
        QVERIFY(verify->isEnabled());
        QCOMPARE(Engine::shared().settings().lastCheck, std::optional<QDateTime>(m_clock.now()));
        QCOMPARE(Engine::shared().settings().lastCheckOK, std::optional<bool>(true));
        QCOMPARE(view.findChild<SymbolLabel*>(QStringLiteral("checkMark"))->ink(), ViewParts::Ink::green);
        QCOMPARE(view.findChild<QLabel*>(QStringLiteral("lastCheck"))->text(), relativeDate(m_clock.now()));
    }

    void scanRunsOnce() {
        // A code source holding a repository with a committed key, for the scan to find.
        const QString code = m_work.path() + QStringLiteral("/code");
        const QString repository = code + QStringLiteral("/site");
        QVERIFY(writeFile(repository + QStringLiteral("/config.txt"), "key = AKIAIOSFODNN7EXAMPLE\n"));
        const auto git = [&](const QStringList& args) {
            QProcess p;
            p.setWorkingDirectory(repository);
            p.start(QStringLiteral("/usr/bin/git"),
                    QStringList{QStringLiteral("-c"), QStringLiteral("user.name=t"), QStringLiteral("-c"),
                                QStringLiteral("user.email=t@t")} +
                        args);
            return p.waitForFinished(60'000) && p.exitCode() == 0;
        };
        QVERIFY(git({QStringLiteral("init"), QStringLiteral("-q")}));
        QVERIFY(git({QStringLiteral("add"), QStringLiteral(".")}));
        QVERIFY(git({QStringLiteral("commit"), QStringLiteral("-qm"), QStringLiteral("first")}));
        Settings s = Engine::shared().settings();
        s.sources = {Source{QUuid::createUuid(), code, SourceKind::code, true}};
        Engine::shared().setSettings(s);

        SecurityView view;
        auto* scan = view.findChild<QPushButton*>(QStringLiteral("scan"));
        QCOMPARE(scan->text(), localized(QStringLiteral("Проверить сейчас")));
        scan->click();
        QVERIFY(view.model().scanning());
        QCOMPARE(scan->text(), localized(QStringLiteral("Проверка…")));
        QVERIFY(!scan->isEnabled());
        QVERIFY(spinUntil([&] { return !view.model().scanning(); }));
        QVERIFY(scan->isEnabled());
        QCOMPARE(Engine::shared().settings().lastSecurityScan, std::optional<QDateTime>(m_clock.now()));
        const QStringList shown = shownAlerts(view);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().startsWith(QStringLiteral("🔑 ")), qPrintable(shown.first()));
    }

    void ransomWatchToggle() {
        SecurityView view;
        auto* toggle = view.findChild<QCheckBox*>(QStringLiteral("ransomWatch"));
        QVERIFY(toggle->isChecked());
        toggle->click();
        QVERIFY(!Engine::shared().settings().ransomWatch);
        QVERIFY(!Store::load().ransomWatch);
    }

    void linksOpenInTheBrowser() {
        UrlRecorder browser;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); });
        SecurityView view;
        QList<QUrl> expected;
        for (const SecurityModel::Link& link : SecurityModel::links()) {
            expected.append(link.url);
            QPushButton* button = nullptr;
            for (QPushButton* b : view.findChildren<QPushButton*>())
                if (b->text() == link.title) button = b;
            QVERIFY2(button, qPrintable(link.title));
            button->click();
        }
        QCOMPARE(browser.opened, expected);
        QCOMPARE(expected.size(), 4);
        for (const QUrl& url : expected)
            QCOMPARE(url.scheme(), QStringLiteral("https"));
    }

    void recoveryKeySlot() {
        {
            SecurityView view;
            auto* standIn = view.findChild<QPushButton*>(QStringLiteral("showKeyStandIn"));
            QVERIFY(standIn);
            QCOMPARE(standIn->text(), localized(QStringLiteral("Показать ключ восстановления")));
        }
        SecurityView::setKeyButtonFactory([] {
            auto* button = new QPushButton(QStringLiteral("key button"));
            button->setObjectName(QStringLiteral("provided"));
            return button;
        });
        const auto cleanup = qScopeGuard([] { SecurityView::setKeyButtonFactory({}); });
        SecurityView view;
        QVERIFY(view.findChild<QPushButton*>(QStringLiteral("provided")));
        QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("showKeyStandIn")));
    }

    void renders() {
        Settings s = Engine::shared().settings();
        s.alerts = {QStringLiteral("🦠 412 files changed in 2 minutes"),
                    QStringLiteral("🔑 Похоже на ключ: ~/Projects/site/.env"), kReminder};
        s.lastCheck = m_clock.now().addDays(-3);
        s.lastCheckOK = false;
        s.twoFAReviewed = m_clock.now().addDays(-40);
        Engine::shared().setSettings(s);
        render(QStringLiteral(RENDERS_DIR), QStringLiteral("security"), [] { return new SecurityView; },
               {760, 980});
    }
};

QTEST_MAIN(TestSecurityView)
#include "TestSecurityView.moc"
