/*
 * Tests the first-run pages: the stored flag that says an app's pages were seen, and the view that
 * walks through them and sets that flag. The flag tests open stores of their own under the
 * fixture's folder, while the view tests read the flag from Defaults::standard(), which init()
 * clears before every test function and data row. They drive the view by clicking its buttons and
 * then compare index, button text, callback count and flag. The render test also changes the
 * shared language and theme, so it has to put both back.
 */
#include "kit/components/Components.h"
#include "kit/menushell/Onboarding.h"
#include "kit/menushell/OnboardingView.h"
#include "platform/Defaults.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/Sheet.h"

#include <QLabel>
#include <QTest>

namespace {

// Symbols repeat by remainder, so a fourth page would get the first symbol again. With n = 0 the
// list is empty, which is the "no pages" case further down.
QList<LMOnboardingPage> pages(int n) {
    QList<LMOnboardingPage> out;
    const QStringList symbols{"lock.shield", "folder.fill", "magnifyingglass"};
    for (int i = 0; i < n; ++i)
        out.append(
            LMOnboardingPage(symbols.at(i % symbols.size()), QStringLiteral("Page %1").arg(i + 1),
                             QStringLiteral("What page %1 says about the app, long enough to wrap onto "
                                            "a second line in the view.")
                                 .arg(i + 1)));
    return out;
}

} // namespace

// Lets the stored value type travel through a data table column and QFETCH.
Q_DECLARE_METATYPE(Defaults::Value)

class TestOnboarding : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestOnboarding")};

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }
    // Clicking through the view leaves the flag set in the standard store, so without this the
    // next row would start as already seen.
    void init() { (void)Defaults::standard().remove(LMOnboarding::key("Battery")); }

    // Seen per app, in whichever store the app passes.
    void flags() {
        Defaults store(QStringLiteral("onboarding-flags"), m_kit.folder() + "/flags");
        QVERIFY(LMOnboarding::needed("Battery", store));
        LMOnboarding::done("Battery", store);
        QVERIFY(!LMOnboarding::needed("Battery", store));
        // Pins both the spelling of the key and the stored type. Changing either one would make
        // flags that are already on disk unreadable.
        QCOMPARE(store.object("lm.onboarded.Battery"), std::optional<Defaults::Value>(true));
        // Another app, and the app's own defaults, are untouched.
        QVERIFY(LMOnboarding::needed("Clock", store));
        QVERIFY(LMOnboarding::needed("Battery", Defaults::standard()));
        LMOnboarding::reset("Battery", store);
        QVERIFY(LMOnboarding::needed("Battery", store));
        // needed() would also be true for a stored false, so only this check shows that reset()
        // removes the key.
        QVERIFY(!store.contains("lm.onboarded.Battery"));
    }

    // Only a true flag counts as seen.
    void flagKinds_data() {
        QTest::addColumn<Defaults::Value>("value");
        QTest::addColumn<bool>("needed");
        QTest::newRow("true") << Defaults::Value(true) << false;
        QTest::newRow("false") << Defaults::Value(false) << true;
        QTest::newRow("text") << Defaults::Value(QStringLiteral("yes")) << true;
        // The integer 1 is not converted to a flag, so the pages are still due.
        QTest::newRow("number") << Defaults::Value(qint64(1)) << true;
    }
    void flagKinds() {
        QFETCH(Defaults::Value, value);
        QFETCH(bool, needed);
        Defaults store(QStringLiteral("onboarding-kinds"), m_kit.folder() + "/kinds");
        // A false result is the success case: the row "true" can pass the next check only if the
        // value was really stored.
        QVERIFY(!store.set("lm.onboarded.Battery", value));
        QCOMPARE(LMOnboarding::needed("Battery", store), needed);
    }

    // Two pages built from the same arguments get different ids, and equality follows them: a page
    // equals itself but not its twin.
    void pagesAreNeverEqual() {
        const LMOnboardingPage a("star", "Title", "Text");
        const LMOnboardingPage b("star", "Title", "Text");
        QVERIFY(a.id != b.id);
        QVERIFY(!(a == b));
        QVERIFY(a == a);
    }

    // The primary button's words and what it does, page by page; the view always marks the app's own
    // defaults.
    void primaryButton_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("labels");
        // Even without pages there is one button to press, and a single click finishes.
        QTest::newRow("no pages") << 0 << QStringList{"Start"};
        QTest::newRow("one page") << 1 << QStringList{"Start"};
        QTest::newRow("three pages") << 3 << QStringList{"Next", "Next", "Start"};
    }
    void primaryButton() {
        QFETCH(int, count);
        QFETCH(QStringList, labels);
        int finished = 0;
        LMOnboardingView view("Battery", pages(count), [&] { ++finished; });
        // The number of labels is also the number of clicks. Everything is checked before each
        // click, so for three pages the callback count and the flag must stay unchanged through
        // two clicks and change on the third.
        for (int i = 0; i < labels.size(); ++i) {
            QCOMPARE(view.index(), i);
            QCOMPARE(view.nextButton()->text(), labels.at(i));
            QCOMPARE(finished, 0);
            QVERIFY(LMOnboarding::needed("Battery", Defaults::standard()));
            view.nextButton()->click();
        }
        QCOMPARE(finished, 1);
        QVERIFY(!LMOnboarding::needed("Battery", Defaults::standard()));
    }

    void skipFromAnyPage_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("first") << 0;
        QTest::newRow("middle") << 1;
        QTest::newRow("last") << 2;
    }
    void skipFromAnyPage() {
        QFETCH(int, page);
        int finished = 0;
        LMOnboardingView view("Battery", pages(3), [&] { ++finished; });
        for (int i = 0; i < page; ++i)
            view.nextButton()->click();
        QCOMPARE(view.skipButton()->text(), QStringLiteral("Skip"));
        view.skipButton()->click();
        QCOMPARE(finished, 1);
        // Skipping finishes from where the person is and does not move to the last page first.
        QCOMPARE(view.index(), page);
        QVERIFY(!LMOnboarding::needed("Battery", Defaults::standard()));
    }

    void noPagesShowNothing() {
        LMOnboardingView view("Battery", {}, [] {});
        view.resize(520, 300);
        view.show();
        // A child of a hidden window is never visible, so the checks below would prove nothing
        // before the window is really shown.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(!view.findChild<QLabel*>("onboardingTitle")->isVisible());
        QVERIFY(!view.findChild<QWidget*>("onboardingDots")->isVisible());
    }

    void renders_data() {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("page");
        for (const bool dark : {false, true}) {
            const char* theme = dark ? "dark" : "light";
            QTest::addRow("%s-first-of-3", theme) << dark << 3 << 0;
            QTest::addRow("%s-last-of-3", theme) << dark << 3 << 2;
            QTest::addRow("%s-none", theme) << dark << 0 << 0;
        }
    }
    void renders() {
        QFETCH(bool, dark);
        QFETCH(int, count);
        QFETCH(int, page);
        LM::setLanguage(QStringLiteral("ru"));
        Sheet sheet(dark);
        auto* view = sheet.add(new LMOnboardingView("Battery", pages(count), [] {}));
        for (int i = 0; i < page; ++i)
            view->nextButton()->click();
        const QImage image = sheet.render({560, 380});
        // The label is read while Russian is still set. Language and theme go back before the
        // first check, because a failed check leaves the function at once and would pass them on
        // to later tests.
        const QString label = view->nextButton()->text();
        LM::setLanguage(QStringLiteral("en"));
        Look::shared().setTheme(QStringLiteral("light"));
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/onboarding-%1.png").arg(QTest::currentDataTag())));
        QCOMPARE(meanLightness(image) < 0.5, dark);
        // For three pages, page 0 gives 3 > 1 and the "next" word, page 2 gives 3 > 3 and the
        // "start" word. No pages gives 0 > 1, so "start" as well.
        QCOMPARE(label, count > page + 1 ? QStringLiteral("Дальше") : QStringLiteral("Начать"));
        if (count) {
            const auto* text = view->findChild<QLabel*>("onboardingText");
            QVERIFY(text->width() <= 420);
            // Never cut: as tall as its words need at its width.
            QVERIFY(text->height() >= text->heightForWidth(text->width()));
            // Taller than one line means that the sample text really wrapped, so the height check
            // above covered more than one line.
            QVERIFY(text->height() > text->fontMetrics().height());
        }
    }
};

QTEST_MAIN(TestOnboarding)
#include "TestOnboarding.moc"
