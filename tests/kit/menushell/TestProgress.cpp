/*
 * Tests how a task's progress is worked out and shown: stages become an exact percent and a number
 * of minutes left, and these become text, colour and the width of a bar. The calculations are
 * checked with tables against a fixed time. The choice to show hundredths lives in two stores, the
 * shared suite and the app's own defaults, and both are emptied before every test and row. Tests
 * that wait for a change notice need a session bus and use settle(), because bars and switches
 * learn of a change only some time after the write.
 */
#include "kit/components/Components.h"
#include "kit/menushell/Progress.h"
#include "kit/menushell/ProgressBar.h"
#include "kit/projects/Specs.h"
#include "platform/Defaults.h"
#include "tests/Renders.h"
#include "tests/kit/KitFixture.h"
#include "tests/kit/menushell/Settle.h"
#include "tests/kit/menushell/Sheet.h"

#include <QProcess>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

using Stage = LMProgress::Stage;
using Stages = QList<Stage>;

// A stage as a task card keeps it, to show the rules take any record with these fields.
struct CardStage {
    QString status;
    std::optional<QDateTime> created;
    // A plain int, while the stages made by done() carry a qint64. The rules have to accept
    // either.
    std::optional<int> minutes;
};
// The percent is the stored whole number that exact() checks its own result against. The light can
// override both.
struct Card {
    QList<CardStage> stages;
    int percent = 0;
    QString light;
};

// Stages with a status only: no start and no duration, so they add nothing to the typical length
// used by etaMinutes().
Stages of(const QStringList& statuses) {
    Stages out;
    for (const QString& s : statuses)
        out.append(Stage{s, std::nullopt, std::nullopt});
    return out;
}

Stages repeat(const QString& status, int n) {
    return of(QStringList(n, status));
}

// A finished stage with a known duration, the raw material for the median in etaMinutes().
Stage done(qint64 minutes) {
    return Stage{QStringLiteral("done"), std::nullopt, minutes};
}

// All starts and expected clock times are counted from this noon, so the results do not depend on
// when the tests run.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

} // namespace

// Both types are columns in the tables below. The macro has to stand outside any namespace, hence
// its place after the closing brace.
Q_DECLARE_METATYPE(Stages)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestProgress : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestProgress")};

    // hundredths() reads both stores, so a value left in either one would decide the next test.
    // The suite comes as a pointer and is skipped if it is null.
    static void clearStores() {
        if (Defaults* shared = Defaults::suite(LMProgress::sharedSuite))
            (void)shared->remove(LMProgress::key);
        (void)Defaults::standard().remove(LMProgress::key);
    }

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR))); }
    void init() { clearStores(); }

    void percent_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<bool>("hundredths");
        QTest::addColumn<QString>("text");
        QTest::newRow("hundred") << 100.0 << true << "100.00%";
        QTest::newRow("hundred whole") << 100.0 << false << "100%";
        // Values outside 0 to 100 are held at the ends: 250 reads as 100.00% and -4 as 0.00%.
        QTest::newRow("above") << 250.0 << true << "100.00%";
        QTest::newRow("below") << -4.0 << true << "0.00%";
        // Cutting -0.5 must not leave a minus sign before the zero.
        QTest::newRow("below whole") << -0.5 << false << "0%";
        // NaN fails every comparison, so a plain clamp could let it through. It has to read as
        // zero.
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << true << "0.00%";
        QTest::newRow("cut, not rounded") << 33.339 << true << "33.33%";
        // Cutting means that 100% is not shown before the work is complete: 99.9 gives 99%.
        QTest::newRow("whole cut") << 99.9 << false << "99%";
        // 29 of 50 as a program computes it is 57.999…: the 58 it stands for.
        QTest::newRow("29 of 50") << 29.0 / 50 * 100 << true << "58.00%";
        QTest::newRow("29 of 50 whole") << 29.0 / 50 * 100 << false << "58%";
        QTest::newRow("two thirds") << 200.0 / 3 << true << "66.66%";
        // The other side of the tolerance: 57.995 is short of 58 by far more than a floating-point
        // error, so it must stay at 57.99.
        QTest::newRow("just under") << 57.995 << true << "57.99%";
    }
    void percent() {
        QFETCH(double, value);
        QFETCH(bool, hundredths);
        QFETCH(QString, text);
        QCOMPARE(LMProgress::percent(value, hundredths), text);
    }

    // The expected value is the share of finished stages, with postponed ones left out, as long as
    // it rounds to the stored percent. If it does not, or if no stage counts, the stored percent
    // is used as it is.
    void exact_data() {
        QTest::addColumn<Stages>("stages");
        QTest::addColumn<int>("fallback");
        QTest::addColumn<double>("exact");
        QTest::newRow("no stages") << Stages() << 40 << 40.0;
        QTest::newRow("all postponed") << repeat("postponed", 3) << 12 << 12.0;
        // "review" counts as finished while "verify" does not: two done and one in review make 3
        // of 6, which is 50.
        QTest::newRow("3 of 6 with 50")
            << of({"done", "review", "done", "working", "queued", "verify"}) << 50 << 50.0;
        // The stages give 50, which disagrees with the stored 49, so the stored number wins.
        QTest::newRow("3 of 6 with 49")
            << of({"done", "done", "done", "working", "queued", "queued"}) << 49 << 49.0;
        QTest::newRow("2 of 3 with 67") << of({"done", "review", "working", "postponed"}) << 67 << 200.0 / 3;
        QTest::newRow("29 of 50") << repeat("done", 29) + repeat("queued", 21) << 58 << 58.0;
        // 1 of 8 is 12.5. It rounds up to the stored 13, so the finer 12.5 is kept.
        QTest::newRow("half rounds up")
            << of({"done", "queued", "queued", "queued", "queued", "queued", "queued", "queued"}) << 13
            << 12.5;
        QTest::newRow("postponed left out") << of({"done", "postponed", "postponed", "queued"}) << 50 << 50.0;
    }
    void exact() {
        QFETCH(Stages, stages);
        QFETCH(int, fallback);
        QFETCH(double, exact);
        // QCOMPARE allows a tiny relative difference between doubles, so the exact digits are
        // checked as text in exactReadsAsStored().
        QCOMPARE(LMProgress::exact(stages, fallback), exact);
    }

    // Every shown value is the stored one once rounded: 29 of 50 reads exactly 58.
    void exactReadsAsStored() {
        const double value = LMProgress::exact(repeat("done", 29) + repeat("queued", 21), 58);
        QCOMPARE(LMProgress::percent(value, true), QStringLiteral("58.00%"));
        // 2 of 3 is 66.666…, which rounds to the stored 67 and is cut to 66.66 for display.
        QCOMPARE(LMProgress::percent(LMProgress::exact(of({"done", "done", "queued"}), 67), true),
                 QStringLiteral("66.66%"));
    }

    void exactOfCard() {
        Card card{{{"done", std::nullopt, 5}, {"queued", std::nullopt, std::nullopt}}, 50, "yellow"};
        QCOMPARE(LMProgress::exact(card), 50.0);
        // One of two stages still makes 50, which no longer matches the stored number, so 10 is
        // returned.
        card.percent = 10;
        QCOMPARE(LMProgress::exact(card), 10.0);
        // A green light means 100, whatever the stages and the stored percent say.
        card.light = "green";
        QCOMPARE(LMProgress::exact(card), 100.0);
    }

    // The task card itself.
    void exactOfSpec() {
        LMSpec spec;
        spec.percent = 67;
        for (const char* status : {"done", "review", "queued", "postponed"}) {
            LMSpecStage stage;
            stage.status = QString::fromLatin1(status);
            spec.stages.push_back(stage);
        }
        // "done" and "review" are 2 of the 3 stages left once the postponed one is dropped, and
        // 66.67 rounds to 67.
        QCOMPARE(LMProgress::exact(spec), 200.0 / 3);
        spec.stages[2].status = QStringLiteral("working");
        spec.stages[2].created = kNow.addSecs(-5 * 60);
        spec.stages[0].minutes = 20;
        // The only known duration is 20 minutes, so that is the typical length. The working stage
        // is 5 minutes in, which leaves 15; the postponed stage adds nothing.
        QCOMPARE(LMProgress::etaMinutes(spec.stages, kNow), std::optional<qint64>(15));
        spec.light = QStringLiteral("green");
        QCOMPARE(LMProgress::exact(spec), 100.0);
    }

    void etaMinutes_data() {
        QTest::addColumn<Stages>("stages");
        QTest::addColumn<std::optional<qint64>>("minutes");
        // Sorted these are 10, 20, 30, 40. With an even count the upper of the two middle values
        // is taken, so the typical length is 30.
        const Stages durations{done(40), done(10), done(30), done(20)};
        // The queued stage counts its full 30. The working one would be at 30 - 50 = -20 and is
        // raised to 1, so the sum is 31.
        QTest::newRow("median 30, queued and working 50 minutes in")
            << durations + Stages{{"queued", std::nullopt, std::nullopt},
                                  {"working", kNow.addSecs(-50 * 60), std::nullopt}}
            << std::optional<qint64>(31);
        // Sorted 5, 7, 50: the median is 7, and the single long stage does not pull it up as a
        // mean would.
        QTest::newRow("odd count takes the middle")
            << Stages{done(5), done(50), done(7), {"queued", std::nullopt, std::nullopt}}
            << std::optional<qint64>(7);
        // A stage in "verify" is open too, and without a start nothing can be taken off its 30
        // minutes.
        QTest::newRow("working without a date counts whole")
            << durations + Stages{{"verify", std::nullopt, std::nullopt}} << std::optional<qint64>(30);
        QTest::newRow("working 10 minutes in")
            << durations + Stages{{"working", kNow.addSecs(-10 * 60), std::nullopt}}
            << std::optional<qint64>(20);
        QTest::newRow("longer than typical counts one")
            << durations + Stages{{"working", kNow.addSecs(-500 * 60), std::nullopt}}
            << std::optional<qint64>(1);
        // The date on a queued stage is ignored; otherwise 500 minutes would bring it down to 1.
        QTest::newRow("queued has no start")
            << durations + Stages{{"queued", kNow.addSecs(-500 * 60), std::nullopt}}
            << std::optional<qint64>(30);
        QTest::newRow("no durations") << of({"working", "queued"}) << std::optional<qint64>();
        // If zero counted as a duration, the typical length would be 0. Left out, there is nothing
        // to estimate from and the result is empty.
        QTest::newRow("zero minutes are no duration")
            << Stages{done(0), {"queued", std::nullopt, std::nullopt}} << std::optional<qint64>();
        // A known duration is not enough: with nothing open the answer is empty, not zero.
        QTest::newRow("no open stage")
            << Stages{done(10), {"postponed", std::nullopt, std::nullopt}} << std::optional<qint64>();
        // Each stage has half a minute left and counts as 1 before the sum is made, which gives 3.
        // Adding first would give 1.5.
        QTest::newRow("each open stage at least one") << Stages{done(1),
                                                                {"working", kNow.addSecs(-30), std::nullopt},
                                                                {"verify", kNow.addSecs(-30), std::nullopt},
                                                                {"working", kNow.addSecs(-30), std::nullopt}}
                                                      << std::optional<qint64>(3);
        // 150 seconds are 2.5 minutes, and 5 - 2.5 = 2.5 becomes 3.
        QTest::newRow("a half rounds away")
            << Stages{done(5), {"working", kNow.addSecs(-150), std::nullopt}} << std::optional<qint64>(3);
    }
    void etaMinutes() {
        QFETCH(Stages, stages);
        QFETCH(std::optional<qint64>, minutes);
        QCOMPARE(LMProgress::etaMinutes(stages, kNow), minutes);
    }

    void eta_data() {
        QTest::addColumn<std::optional<qint64>>("minutes");
        QTest::addColumn<bool>("russian");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << std::optional<qint64>() << true << "—";
        QTest::newRow("45 ru") << std::optional<qint64>(45) << true << "≈ осталось 45 мин · к 12:45";
        QTest::newRow("45 en") << std::optional<qint64>(45) << false << "≈ 45 min left · by 12:45";
        QTest::newRow("125 ru") << std::optional<qint64>(125) << true << "≈ осталось 2 ч 5 мин · к 14:05";
        // The minutes stay in the text even when they are zero: 120 is "2 h 0 min".
        QTest::newRow("120 en") << std::optional<qint64>(120) << false << "≈ 2 h 0 min left · by 14:00";
        // 721 minutes after noon is one minute past midnight. Only the time is shown, with no hint
        // of the next day.
        QTest::newRow("past midnight")
            << std::optional<qint64>(721) << false << "≈ 12 h 1 min left · by 00:01";
    }
    void eta() {
        QFETCH(std::optional<qint64>, minutes);
        QFETCH(bool, russian);
        QFETCH(QString, text);
        QCOMPARE(LMProgress::eta(minutes, kNow, russian), text);
    }

    // The colour changes at 34 and at 100, and the value is not rounded first: 33.9 keeps the
    // lowest colour and 99.99 does not yet get the final one.
    void color_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<QColor>("color");
        QTest::newRow("0") << 0.0 << QColor(0xFF, 0x95, 0x00);
        QTest::newRow("33.9") << 33.9 << QColor(0xFF, 0x95, 0x00);
        QTest::newRow("34") << 34.0 << QColor(0x00, 0x7A, 0xFF);
        QTest::newRow("99.99") << 99.99 << QColor(0x00, 0x7A, 0xFF);
        QTest::newRow("100") << 100.0 << QColor(0x34, 0xC7, 0x59);
    }
    void color() {
        QFETCH(double, percent);
        QFETCH(QColor, color);
        QCOMPARE(LMProgressBar::color(percent), color);
    }

    // The shared suite speaks first, the app's own defaults next; with neither, hundredths show.
    void hundredthsStores() {
        QVERIFY(LMProgress::hundredths());
        Defaults* shared = Defaults::suite(LMProgress::sharedSuite);
        QVERIFY(shared);
        QVERIFY(!Defaults::standard().setBool(LMProgress::key, false));
        QVERIFY(!LMProgress::hundredths());
        // Now the stores disagree, true in the suite against false in the app's own defaults, so
        // the next check shows which one comes first.
        QVERIFY(!shared->setBool(LMProgress::key, true));
        QVERIFY(LMProgress::hundredths());
        // Not a flag: the next store answers.
        QVERIFY(!shared->setText(LMProgress::key, QStringLiteral("no")));
        // The text is not read as a "no". The false comes from the app's own store, set a few
        // lines above.
        QVERIFY(!LMProgress::hundredths());

        LMProgress::setHundredths(true);
        QCOMPARE(shared->object(LMProgress::key), std::optional<Defaults::Value>(true));
        QCOMPARE(Defaults::standard().object(LMProgress::key), std::optional<Defaults::Value>(true));
    }

    void barTexts() {
        // Set before the bar is built, so that the bar starts out with whole percents.
        LMProgress::setHundredths(false);
        const LMProgressBar plain(66.666, QStringLiteral("≈ 5 min left · by 12:05"));
        QCOMPARE(plain.percentText(), QStringLiteral("66%"));
        QCOMPARE(plain.label(), QStringLiteral("66%, ≈ 5 min left · by 12:05"));
        QCOMPARE(plain.accessibleName(), plain.label());
        QVERIFY(plain.showsEta());
        // The dash is what eta() returns when there is no estimate, so the bar treats it like no
        // text at all.
        QVERIFY(!LMProgressBar(50, QStringLiteral("—")).showsEta());
        QVERIFY(!LMProgressBar(50, std::nullopt).showsEta());
        // The last argument switches the estimate off even though there is a text to show.
        QVERIFY(!LMProgressBar(50, QStringLiteral("≈ 5 min"), std::nullopt, 6, false).showsEta());
        QCOMPARE(LMProgressBar(140, std::nullopt).percentText(), QStringLiteral("100%"));
    }

    void fillWidth_data() {
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("width");
        QTest::newRow("none") << 0.0 << 0.0;
        // 0.5% of 200 is 1, which is raised to 6, the bar's fourth argument. Exactly 0% stays at
        // no width, so the dot appears only once something is done.
        QTest::newRow("a dot at least") << 0.5 << 6.0;
        QTest::newRow("half") << 50.0 << 100.0;
        // 130% would be 260 wide, so the fill is held at the full 200.
        QTest::newRow("beyond") << 130.0 << 200.0;
    }
    void fillWidth() {
        QFETCH(double, percent);
        QFETCH(double, width);
        QCOMPARE(LMProgressBar(percent, std::nullopt, std::nullopt, 6).fillWidth(200), width);
    }

    // Another app switches the preference; this app's bar and switch follow its notice.
    void hundredthsAcrossApps() {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        LMProgress::setHundredths(true);
        LMProgressBar bar(12.345);
        LMHundredthsToggle toggle(QStringLiteral("Hundredths"));
        QVERIFY(bar.hundredths());
        QVERIFY(toggle.isOn());
        QCOMPARE(bar.percentText(), QStringLiteral("12.34%"));
        // Only the shared suite carries the other app's choice here.
        (void)Defaults::standard().remove(LMProgress::key);

        // The helper runs as a separate process, so its change can reach these widgets only
        // through the shared suite and the notice.
        QCOMPARE(QProcess::execute(QStringLiteral(HUNDREDTHS_WRITER), {"off"}), 0);
        QVERIFY(settle([&] { return !bar.hundredths() && !toggle.isOn(); }));
        QCOMPARE(bar.percentText(), QStringLiteral("12%"));
        QCOMPARE(bar.accessibleName(), QStringLiteral("12%"));
        QVERIFY(!toggle.row()->isOn());

        // Switching back shows that the widgets still listen after the first notice.
        QCOMPARE(QProcess::execute(QStringLiteral(HUNDREDTHS_WRITER), {"on"}), 0);
        QVERIFY(settle([&] { return bar.hundredths() && toggle.isOn(); }));
    }

    // Switching here writes both stores and tells the other bars.
    void toggleWrites() {
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) QSKIP("no private session bus");
        LMProgress::setHundredths(true);
        LMHundredthsToggle toggle(QStringLiteral("Hundredths"));
        LMProgressBar bar(50);
        toggle.row()->toggle()->click();
        // The store is already up to date when the click returns, so this needs no waiting. The
        // other bar hears of it through the notice and does.
        QVERIFY(!LMProgress::hundredths());
        QVERIFY(settle([&] { return !bar.hundredths(); }));
    }

    void renders() {
        for (const bool dark : {false, true}) {
            Sheet sheet(dark);
            LMProgress::setHundredths(true);
            // One bar for each look: empty, the smallest dot, partly filled, full with the
            // estimate hidden, and one with its own colour and size.
            sheet.add(new LMProgressBar(0, std::nullopt));
            sheet.add(new LMProgressBar(0.4, QStringLiteral("≈ осталось 2 ч 5 мин · к 14:05")));
            sheet.add(new LMProgressBar(200.0 / 3, QStringLiteral("≈ 45 min left · by 12:45")));
            sheet.add(new LMProgressBar(100, QStringLiteral("—")));
            sheet.add(new LMProgressBar(58, std::nullopt, QColor(0xAF, 0x52, 0xDE), 10, false));
            sheet.add(new LMHundredthsToggle(QStringLiteral("Hundredths")));
            const QImage image = sheet.render({360, 260});
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/progress-%1.png").arg(dark ? "dark" : "light")));
            QCOMPARE(meanLightness(image) < 0.5, dark);
        }
        // The look is shared by the whole process and would otherwise keep the dark theme of the
        // last sheet.
        Look::shared().setTheme(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestProgress)
#include "TestProgress.moc"
