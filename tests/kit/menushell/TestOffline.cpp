/*
 * Checks the words shown beside saved data while there is no connection, the rule for when such
 * data is stale, and the banner that displays them. The text and age functions receive the present
 * time as an argument, so their tests need no clock, while the banner takes it from the fixture's
 * shared clock. The language is static state, so tests choose it at the start and cleanup()
 * restores Russian after each.
 */
#include "kit/menushell/Offline.h"
#include "kit/menushell/OfflineBanner.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/Sheet.h"

#include <QTest>

namespace {

// Local times, so "the same day" does not hang on the machine's zone.
QDateTime at(int day, int hour, int minute) {
    // Only the day and time vary within one fixed month. The tests mostly take the 10th as today,
    // so a smaller day number means an earlier day.
    return QDateTime(QDate(2026, 3, day), QTime(hour, minute));
}

} // namespace

// Lets QVariant carry the type, which the test tables need for their columns and QFETCH for
// reading them.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

class TestOffline : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestOffline")};

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }
    // QTest calls this after every test function and every data row, failed ones included, so an
    // English row cannot affect the next one.
    void cleanup() { LMOffline::setRussian(true); }

    void texts_data() {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::newRow("ru title") << true << "title"
                                  << "Офлайн";
        QTest::newRow("en title") << false << "title"
                                  << "Offline";
        QTest::newRow("ru tail") << true << "tail"
                                 << "обновлю, как появится связь";
        QTest::newRow("en tail") << false << "tail"
                                 << "will refresh when back online";
        QTest::newRow("ru since") << true << "since"
                                  << "данные от";
        QTest::newRow("en help")
            << false << "help"
            << "Showing a saved copy. It refreshes by itself once the connection is back.";
        QTest::newRow("unknown") << true << "nowhere"
                                 << "nowhere";
        // Keys are case-sensitive: "Title" is not "title", and an unknown key comes back unchanged
        // in either language.
        QTest::newRow("unknown en") << false << "Title"
                                    << "Title";
    }
    void texts() {
        QFETCH(bool, russian);
        QFETCH(QString, key);
        QFETCH(QString, text);
        LMOffline::setRussian(russian);
        QCOMPARE(LMOffline::t(key), text);
    }

    void line_data() {
        QTest::addColumn<bool>("russian");
        QTest::addColumn<std::optional<QDateTime>>("since");
        QTest::addColumn<QString>("line");
        // Measured from the 10th at 18:00. The tail is passed in and added as it stands, so it
        // remains Russian in the English rows.
        QTest::newRow("ru today") << true << std::optional(at(10, 9, 5)) << "данные от 09:05, хвост";
        QTest::newRow("en today") << false << std::optional(at(10, 0, 0)) << "data from 00:00, хвост";
        // Only 18 hours and 1 minute old, yet the date is shown: what counts is the calendar day,
        // not an age of 24 hours.
        QTest::newRow("en other day")
            << false << std::optional(at(9, 23, 59)) << "data from 9 Mar 23:59, хвост";
        // Without a date the line is the tail alone, with no comma in front.
        QTest::newRow("no date") << true << std::optional<QDateTime>() << "хвост";
    }
    void line() {
        QFETCH(bool, russian);
        QFETCH(std::optional<QDateTime>, since);
        QFETCH(QString, line);
        LMOffline::setRussian(russian);
        QCOMPARE(LMOffline::line(since, QStringLiteral("хвост"), at(10, 18, 0)), line);
    }

    // Another day in Russian: the day and the month's short name come before the time.
    void russianOtherDay() {
        const QString stamp = LMOffline::stamp(at(2, 7, 30), at(10, 18, 0));
        QVERIFY2(stamp.startsWith(QStringLiteral("2 ")) && stamp.endsWith(QStringLiteral(" 07:30")),
                 qPrintable(stamp));
        QVERIFY2(stamp.contains(QStringLiteral("мар")), qPrintable(stamp));
    }

    void stale_data() {
        QTest::addColumn<std::optional<QDateTime>>("since");
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("stale");
        const QDateTime now = at(10, 12, 0);
        // A copy of unknown age is stale however long the allowed time is.
        QTest::newRow("no date") << std::optional<QDateTime>() << 1e9 << true;
        // The limit itself is still fresh: 600 s is not more than 600.
        QTest::newRow("exactly after") << std::optional(now.addSecs(-600)) << 600.0 << false;
        QTest::newRow("a second more") << std::optional(now.addSecs(-601)) << 600.0 << true;
        QTest::newRow("fresh") << std::optional(now.addSecs(-10)) << 600.0 << false;
        // An age of 600.001 s is over the limit, so it must not be cut to whole seconds before the
        // comparison.
        QTest::newRow("a millisecond more") << std::optional(now.addMSecs(-600'001)) << 600.0 << true;
    }
    void stale() {
        QFETCH(std::optional<QDateTime>, since);
        QFETCH(double, after);
        QFETCH(bool, stale);
        // The same moment as in the data function; the ages in the rows hold only while the two
        // agree.
        QCOMPARE(LMOffline::stale(since, after, at(10, 12, 0)), stale);
    }

    void tooltip() {
        LMOffline::setRussian(false);
        const QString help = LMOffline::t(QStringLiteral("help"));
        QCOMPARE(LMOffline::tooltip(std::nullopt, at(10, 12, 0)), help);
        // The date follows the help text after a space, without a tail. With no date, the help
        // text stands alone.
        QCOMPARE(LMOffline::tooltip(at(10, 8, 15), at(10, 12, 0)), help + QStringLiteral(" data from 08:15"));
    }

    // The banner reads its copy's age at the shared clock's time.
    void bannerLine() {
        LMOffline::setRussian(true);
        m_kit.clock().set(at(10, 12, 0));
        const LMOfflineBanner banner(LMOffline::t(QStringLiteral("title")), at(10, 11, 40),
                                     LMOffline::t(QStringLiteral("tail")));
        QCOMPARE(banner.line(), QStringLiteral("данные от 11:40, обновлю, как появится связь"));
        // The same banner now reports the day as well, so its line is worked out at each call and
        // not fixed on construction.
        m_kit.clock().set(at(11, 9, 0));
        QVERIFY(banner.line().startsWith(QStringLiteral("данные от 10 ")));
    }

    void renders() {
        LMOffline::setRussian(true);
        m_kit.clock().set(at(10, 12, 0));
        for (const bool dark : {false, true}) {
            Sheet sheet(dark);
            // Three banners cover the three forms of the line: a copy from today, one from another
            // day and one with no date.
            auto* dated = sheet.add(new LMOfflineBanner(LMOffline::t(QStringLiteral("title")), at(10, 11, 40),
                                                        LMOffline::t(QStringLiteral("tail"))));
            sheet.add(new LMOfflineBanner(LMOffline::t(QStringLiteral("title")), at(3, 8, 0),
                                          LMOffline::t(QStringLiteral("tail"))));
            sheet.add(new LMOfflineBanner(LMOffline::t(QStringLiteral("title")), std::nullopt,
                                          LMOffline::t(QStringLiteral("tail"))));
            const QImage image = sheet.render({620, 150});
            QVERIFY(!image.isNull());
            QVERIFY(image.save(
                QStringLiteral(RENDERS_DIR "/offline-banner-%1.png").arg(dark ? "dark" : "light")));
            QCOMPARE(meanLightness(image) < 0.5, dark);
            // The capsule is as wide as its words, not the sheet.
            QVERIFY(dated->width() < 560);
            QCOMPARE(dated->width(), dated->sizeHint().width());
        }
        // The theme is shared by the whole process, so it is put back to light after the dark
        // sheet.
        Look::shared().setTheme(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestOffline)
#include "TestOffline.moc"
