/*
 * Follows a savings summary from JSON bytes to menu entries: decoding, the figures derived from
 * it, its tone, its texts in three languages and the page it opens. Most tables start from one
 * worked example and its variants, and compare exact texts. The test object owns a temporary
 * folder that holds the summary file, the hub's root and the projects folder, while
 * LM_ECONOMY_FILE names the summary. That folder and that variable are shared by all tests:
 * cleanup() removes the page after each row, the tests that load a summary write it first, and the
 * test that changes the variable sets it again at its end.
 */
#include "kit/hub/Economy.h"
#include "kit/hub/EconomyMenu.h"
#include "kit/hub/VeltaHub.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

// Lets a whole summary serve as a table cell for addColumn and QFETCH.
Q_DECLARE_METATYPE(LMEconomySummary)

namespace {

// A fixed present moment in seconds, the unit of updated. It is passed in explicitly, so ages do
// not depend on when the tests run.
const double kNow = 1'000'000;

// Lets JSON be written with apostrophes instead of escaped quotes. Each apostrophe is replaced, so
// the JSON cannot contain one in its texts. The array comes by value, and replace() changes that
// copy alone.
QByteArray quoted(QByteArray json) {
    return json.replace('\'', '"');
}

// The savings of the worked example: a third fewer tokens per task, a dollar a day less.
LMEconomySummary example() {
    LMEconomySummary s;
    // 100 seconds old at kNow, well within the 1800 seconds for which a summary counts as fresh.
    s.updated = kNow - 100;
    // The order is tasks, days, tokensPerTask, tokensPerDay, usdPerTask, usdPerDay. From before to
    // after, 150000 tokens per task fall to 100000 and 3 dollars per day to 2.
    s.before = {40, 10, 150000, 2'400'000, 0.5, 3};
    s.after = {5, 2, 100000, 1'800'000, 0.25, 2};
    s.spend.day = 3.4;
    return s;
}

// Tokens per task rise from 150000 to 160000, about 6.7 per cent, and the cost per day from 3 to 4
// dollars. The tokens per day keep their fall of a quarter.
LMEconomySummary worse() {
    LMEconomySummary s = example();
    s.after.tokensPerTask = 160000;
    s.after.usdPerDay = 4;
    return s;
}

// Two finished tasks are one short of the three that ready() asks for, so the figures are not
// shown yet although they are good.
LMEconomySummary collecting() {
    LMEconomySummary s = example();
    s.after.tasks = 2;
    s.spend.day = 0;
    return s;
}

// The services cover the mixes of left and low that matter to the texts: both set, left alone,
// neither, and low alone. In the one with neither, the numbers are set but no detail line is
// expected.
LMEconomySummary withServices() {
    LMEconomySummary s = example();
    s.since = QStringLiteral("12.03");
    s.spend.week = 20.5;
    s.spend.month = 123.4;
    s.spend.services = {
        {QStringLiteral("fal.ai"), 1.5, 20, QStringLiteral("$4"), true},
        {QStringLiteral("OpenRouter"), std::nullopt, std::nullopt, QStringLiteral("12 000"), false},
        {QStringLiteral("Quiet"), 2, 30, std::nullopt, std::nullopt},
        {QStringLiteral("Card"), std::nullopt, std::nullopt, std::nullopt, true},
    };
    return s;
}

QByteArray write(const LMEconomySummary& s) {
    return QJsonDocument(s.toJson()).toJson();
}

} // namespace

// The savings summary: its lenient reading, its figures and number texts, its lines in three
// languages and its menu entries.
class TestEconomy : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString summaryFile() const { return m_dir.filePath(QStringLiteral("stats/summary.json")); }

private slots:
    // Everything that is read or written is moved into the temporary folder before the first test,
    // so the user's own hub settings and projects stay out of it. The stats folder is made here
    // because QFile creates files but not their folders.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("stats"))));
        qputenv("LM_ECONOMY_FILE", QFile::encodeName(summaryFile()));
        LMHub::setRoot(m_dir.filePath(QStringLiteral("hub")));
        LMHub::setProjects(m_dir.filePath(QStringLiteral("Projects")));
    }
    // Qt Test calls this after every row, so a page created for one row is not found by the next
    // one that expects none. Removing a file that is not there just returns false.
    void cleanup() { QFile::remove(m_dir.filePath(QStringLiteral("stats/index.html"))); }

    // Reading is lenient: a field of the wrong type takes its default. Refused are bytes that are
    // not JSON, a top level that is no object, and a whole format number other than 1.
    void decode_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<LMEconomySummary>("summary");

        const LMEconomySummary defaults;
        QTest::newRow("empty object") << QByteArray("{}") << true << defaults;
        QTest::newRow("format 1") << QByteArray("{\"format\":1}") << true << defaults;
        QTest::newRow("format 1.0") << QByteArray("{\"format\":1.0}") << true << defaults;
        QTest::newRow("format 2") << QByteArray("{\"format\":2}") << false << defaults;
        QTest::newRow("format 0") << QByteArray("{\"format\":0}") << false << defaults;
        // The text "2" is no number, so it does not count as format 2 but as no format at all,
        // which is accepted like the empty object.
        QTest::newRow("format a text reads as missing")
            << QByteArray("{\"format\":\"2\"}") << true << defaults;
        QTest::newRow("format with a fraction reads as missing")
            << QByteArray("{\"format\":2.5}") << true << defaults;
        QTest::newRow("not JSON") << QByteArray("{\"format\":1") << false << defaults;
        QTest::newRow("an array") << QByteArray("[]") << false << defaults;
        QTest::newRow("a number") << QByteArray("1") << false << defaults;
        QTest::newRow("nothing") << QByteArray() << false << defaults;

        LMEconomySummary s;
        s.updated = 12.5;
        s.url = QStringLiteral("https://board.example/");
        s.since = QStringLiteral("вчера");
        QTest::newRow("top fields") << quoted(
                                           "{'updated':12.5,'url':'https://board.example/','since':'вчера'}")
                                    << true << s;
        QTest::newRow("updated a text") << quoted("{'updated':'12'}") << true << defaults;
        QTest::newRow("texts of another type") << quoted("{'url':5,'since':true}") << true << defaults;
        QTest::newRow("null fields") << quoted("{'updated':null,'url':null,'before':null,'spend':null}")
                                     << true << defaults;

        s = {};
        s.after.tasks = 4;
        // The fraction is cut towards zero: 4.9 gives 4 and, in the next row, -4.9 gives -4, where
        // rounding down would give -5.
        QTest::newRow("tasks truncated") << quoted("{'after':{'tasks':4.9}}") << true << s;
        s.after.tasks = -4;
        QTest::newRow("negative tasks truncated") << quoted("{'after':{'tasks':-4.9}}") << true << s;
        // 1e30 does not fit into qint64, and C++ leaves such a conversion from double undefined,
        // so the limit has to be applied before it.
        s.after.tasks = std::numeric_limits<qint64>::max();
        QTest::newRow("tasks past 64 bits clamped") << quoted("{'after':{'tasks':1e30}}") << true << s;
        // Start afresh, or the clamped task count would stay in the expected summary.
        s = {};
        s.before = {3, 7, 150000, 2e6, 0.5, 3};
        QTest::newRow("a period")
            << quoted(
                   "{'before':{'tasks':3,'days':7,'tokensPerTask':150000,'tokensPerDay':2e6,'usdPerTask':0.5,"
                   "'usdPerDay':3}}")
            << true << s;
        // Three fields have the wrong type and become 0, while days, tokensPerDay and usdPerDay
        // next to them keep their values.
        s.before = {0, 7, 0, 2e6, 0, 3};
        QTest::newRow("a period's bad fields take defaults")
            << quoted(
                   "{'before':{'tasks':'3','days':7,'tokensPerTask':[1],'tokensPerDay':2e6,'usdPerTask':true,"
                   "'usdPerDay':3}}")
            << true << s;
        QTest::newRow("a period of another type")
            << quoted("{'before':5,'after':'x','spend':[]}") << true << defaults;

        // The second service has nothing but a name. Its null day reads as no value, and the
        // service stays in the list.
        s = {};
        s.spend = {1,
                   2,
                   3,
                   {{QStringLiteral("a"), 0.5, 9, QStringLiteral("$1"), true},
                    {QStringLiteral("b"), {}, {}, {}, {}}}};
        QTest::newRow("services") << quoted("{'spend':{'day':1,'week':2,'month':3,'services':[{'name':'a','"
                                            "day':0.5,'month':9,'left':'$1',"
                                            "'low':true},{'name':'b','day':null}]}}")
                                  << true << s;
        // From here on one bad service empties the whole list, even when a good one stands before
        // it, while day, week and month keep their values. This is stricter than for a period,
        // where just the bad field is lost.
        s.spend.services.clear();
        QTest::newRow("second service without a name")
            << quoted("{'spend':{'day':1,'week':2,'month':3,'services':[{'name':'a'},{'left':'$1'}]}}")
            << true << s;
        QTest::newRow("low as a number")
            << quoted("{'spend':{'day':1,'week':2,'month':3,'services':[{'name':'a','low':1}]}}") << true
            << s;
        QTest::newRow("day as a text")
            << quoted("{'spend':{'day':1,'week':2,'month':3,'services':[{'name':'a','day':'1'}]}}") << true
            << s;
        QTest::newRow("left as a number")
            << quoted("{'spend':{'day':1,'week':2,'month':3,'services':[{'name':'a','left':4}]}}") << true
            << s;
        QTest::newRow("a service that is no object")
            << quoted("{'spend':{'day':1,'week':2,'month':3,'services':['a']}}") << true << s;
        QTest::newRow("services no list")
            << quoted("{'spend':{'day':1,'week':2,'month':3,'services':{}}}") << true << s;
    }
    void decode() {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(LMEconomySummary, summary);
        const std::optional<LMEconomySummary> got = LMEconomy::decode(json);
        QCOMPARE(got.has_value(), decodes);
        // Rows that expect a refusal end here, as there is no summary to compare.
        if (!got) return;
        // Compared as JSON and again with ==, so that the writer and the equality are both put to
        // the test.
        QCOMPARE(got->toJson(), summary.toJson());
        QVERIFY(*got == summary);
        // What is written reads back the same.
        QCOMPARE(LMEconomy::decode(write(*got)), got);
    }

    // An old summary is idle whatever its figures say. A fresh one is bad when tokens per task
    // rose, good when they fell by more than a tenth, and warn in between or while there are too
    // few tasks.
    void staleAndTone_data() {
        QTest::addColumn<LMEconomySummary>("summary");
        QTest::addColumn<double>("now");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<QString>("tone");
        LMEconomySummary s = example();
        QTest::newRow("saved a third") << s << kNow << false << "good";
        // An age of exactly 1800 seconds is still fresh; half a second more is not.
        QTest::newRow("half an hour old") << s << s.updated + 1800 << false << "good";
        QTest::newRow("just past half an hour") << s << s.updated + 1800.5 << true << "idle";
        QTest::newRow("more tokens") << worse() << kNow << false << "bad";
        // 1 - 140000 / 150000 is about 6.7 per cent, less than the tenth that good needs.
        s.after.tokensPerTask = 140000;
        QTest::newRow("saved under ten per cent") << s << kNow << false << "warn";
        // 1 - 135000 / 150000 falls a hair short of a tenth in floating point.
        s.after.tokensPerTask = 135000;
        QTest::newRow("saved a tenth, as computed") << s << kNow << false << "warn";
        s.after.tokensPerTask = 134999;
        QTest::newRow("saved just over a tenth") << s << kNow << false << "good";
        // No change at all is warn, not bad: bad needs an actual rise.
        s.after.tokensPerTask = 150000;
        QTest::newRow("saved nothing") << s << kNow << false << "warn";
        // The tokens in this sample fell by a third, but with two tasks that does not count as
        // good yet.
        QTest::newRow("not enough tasks") << collecting() << kNow << false << "warn";
        s = example();
        // At the time 10 an age of 10 seconds would pass as fresh, so 0 has to be treated as never
        // updated.
        s.updated = 0;
        QTest::newRow("never updated") << s << 10.0 << true << "idle";
        // Read as a number, 999999 would be one second old and fresh. As a text it is dropped, and
        // the summary counts as old.
        const LMEconomySummary fromText = *LMEconomy::decode(quoted("{'updated':'999999'}"));
        QTest::newRow("updated as a text") << fromText << kNow << true << "idle";
    }
    void staleAndTone() {
        QFETCH(LMEconomySummary, summary);
        QFETCH(double, now);
        QFETCH(bool, stale);
        QFETCH(QString, tone);
        QCOMPARE(summary.stale(now), stale);
        QCOMPARE(lmToneName(summary.tone(now)), tone);
    }

    void derived() {
        const LMEconomySummary s = withServices();
        QVERIFY(s.ready());
        // (150000 - 100000) / 150000 is a third, which a double cannot hold exactly, hence the
        // tolerance.
        QVERIFY(qAbs(s.savedPct() - 100.0 / 3) < 1e-9);
        // Taken from the tokens per day, 2.4 million down to 1.8 million. The dollars per day, 3
        // down to 2, would give a third instead.
        QVERIFY(qAbs(s.savedDayPct() - 25) < 1e-9);
        QCOMPARE(s.savedUsdPerDay(), 1.0);
        // A service is listed just when low is set and true; false and unset are both left out.
        QCOMPARE(s.low(), QStringList({"fal.ai", "Card"}));
        // Without a before period there is nothing to divide by, so the percentages must come out
        // as 0 and not as NaN.
        LMEconomySummary none;
        QCOMPARE(none.savedPct(), 0.0);
        QCOMPARE(none.savedDayPct(), 0.0);
        QVERIFY(!none.ready());
        LMEconomySummary three = example();
        three.after.tasks = 3;
        QVERIFY(three.ready());
        // Enough tasks are not sufficient: without a baseline per task there is nothing to compare
        // with.
        three.before.tokensPerTask = 0;
        QVERIFY(!three.ready());
    }

    // Dollars have two decimals below 10 and none from there on, tokens get K, M or B, and
    // percentages a sign. Negative amounts of dollars and tokens show as zero, and results beyond
    // 64 bits stop at the largest qint64.
    void numbers_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("x");
        QTest::addColumn<QString>("text");
        QTest::newRow("usd 99.5 by the format") << "usd" << 99.5 << "$100";
        QTest::newRow("usd 100.4") << "usd" << 100.4 << "$100";
        // From 100 on a half goes away from zero. Below 100 the number format rounds, with an
        // exact half going to the even digit, so 10.5 gives $10.
        QTest::newRow("usd 100.5 rounds away from zero") << "usd" << 100.5 << "$101";
        QTest::newRow("usd 123.4") << "usd" << 123.4 << "$123";
        QTest::newRow("usd 10") << "usd" << 10.0 << "$10";
        QTest::newRow("usd 10.5 by the format, half to even") << "usd" << 10.5 << "$10";
        QTest::newRow("usd 3.4") << "usd" << 3.4 << "$3.40";
        // The number of decimals is chosen before rounding: 9.999 is below 10, keeps two decimals
        // and so becomes $10.00, not $10.
        QTest::newRow("usd 9.999") << "usd" << 9.999 << "$10.00";
        QTest::newRow("usd 0.125 by the format, half to even") << "usd" << 0.125 << "$0.12";
        QTest::newRow("usd -3") << "usd" << -3.0 << "$0.00";
        QTest::newRow("usd past 64 bits") << "usd" << 1e300 << "$9223372036854775807";
        QTest::newRow("tokens 1000") << "tokens" << 1000.0 << "1K";
        // Below ten units one decimal is kept, and a zero there is dropped: 1050 gives 1.1K but
        // 1000 gives 1K. From ten units on there are no decimals.
        QTest::newRow("tokens 1050") << "tokens" << 1050.0 << "1.1K";
        QTest::newRow("tokens 2500") << "tokens" << 2500.0 << "2.5K";
        QTest::newRow("tokens 9960") << "tokens" << 9960.0 << "10K";
        QTest::newRow("tokens 10500 rounds away from zero") << "tokens" << 10500.0 << "11K";
        QTest::newRow("tokens 23456") << "tokens" << 23456.0 << "23K";
        // The unit is also picked before rounding: 999999 is below a million, so it is 999.999
        // thousand and rounds to 1000K, not 1M. In the same way 999.6 becomes 1000 and not 1K.
        QTest::newRow("tokens 999999") << "tokens" << 999999.0 << "1000K";
        QTest::newRow("tokens 34 million") << "tokens" << 34e6 << "34M";
        QTest::newRow("tokens 2 million") << "tokens" << 2e6 << "2M";
        QTest::newRow("tokens 2.5 billion") << "tokens" << 2.5e9 << "2.5B";
        QTest::newRow("tokens 999.6") << "tokens" << 999.6 << "1000";
        QTest::newRow("tokens 0.5") << "tokens" << 0.5 << "1";
        QTest::newRow("tokens -5") << "tokens" << -5.0 << "0";
        // B is the largest unit, so 1e30 leaves 1e21 of them, which is cut to the largest qint64.
        QTest::newRow("tokens past 64 bits") << "tokens" << 1e30 << "9223372036854775807B";
        QTest::newRow("pct 0.4") << "pct" << 0.4 << "0%";
        QTest::newRow("pct -0.4") << "pct" << -0.4 << "0%";
        // The argument is the share saved, the text is the change in use, so the sign turns round:
        // 23 saved reads as minus 23%, and -15.5 as +16%. The minus is the typographic sign, not a
        // hyphen. A value that rounds to 0 has no sign.
        QTest::newRow("pct 23") << "pct" << 23.0 << "−23%";
        QTest::newRow("pct -15.5") << "pct" << -15.5 << "+16%";
        QTest::newRow("pct 0.5") << "pct" << 0.5 << "−1%";
        QTest::newRow("pct past 64 bits") << "pct" << -1e300 << "+9223372036854775807%";
    }
    void numbers() {
        QFETCH(QString, kind);
        QFETCH(double, x);
        QFETCH(QString, text);
        // A locale with a decimal comma must not leak into the texts.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::Russian));
        // Any kind other than usd and tokens is formatted as a percentage, so a misspelt kind in a
        // row would not be noticed here.
        const QString got = kind == QLatin1String("usd")      ? LMEconomy::usd(x)
                            : kind == QLatin1String("tokens") ? LMEconomy::tokens(x)
                                                              : LMEconomy::pct(x);
        // Put back before the comparison, because a failing QCOMPARE leaves the function at once
        // and the Russian locale would stay set for later tests.
        QLocale::setDefault(before);
        QCOMPARE(got, text);
    }

    // The line has three forms: savings, more tokens, and data still being collected. The language
    // may carry a region, joined with a hyphen or an underscore, as en-GB and id_ID show.
    void lines_data() {
        QTest::addColumn<LMEconomySummary>("summary");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<double>("now");
        QTest::addColumn<QString>("line");
        QTest::newRow("saving, ru") << example() << "ru" << kNow
                                    << "Экономия −33% · $1.00/день · расходы $3.40";
        QTest::newRow("saving, en") << example() << "en-GB" << kNow
                                    << "Savings −33% · $1.00/day · spend $3.40";
        QTest::newRow("saving, id") << example() << "id" << kNow << "Hemat −33% · $1.00/hari · biaya $3.40";
        // When tokens rise, the first word changes from savings to tokens and both figures carry a
        // plus: 160000 against 150000 is +7%, and 4 against 3 dollars is +$1.00.
        QTest::newRow("more tokens, ru")
            << worse() << "ru" << kNow << "Токены +7% · +$1.00/день · расходы $3.40";
        QTest::newRow("more tokens, en")
            << worse() << "en" << kNow << "Tokens +7% · +$1.00/day · spend $3.40";
        QTest::newRow("more tokens, id")
            << worse() << "id_ID" << kNow << "Token +7% · +$1.00/hari · biaya $3.40";
        // The brackets hold the finished tasks and the number needed, here 2 of 3.
        QTest::newRow("collecting, ru")
            << collecting() << "ru" << kNow << "Экономия: копим данные (2/3) · расходы $0.00";
        QTest::newRow("collecting, en")
            << collecting() << "en" << kNow << "Savings: collecting data (2/3) · spend $0.00";
        QTest::newRow("collecting, id")
            << collecting() << "id" << kNow << "Hemat: mengumpulkan data (2/3) · biaya $0.00";
        // An unknown code gives Russian here, whereas LMText falls back to English.
        QTest::newRow("unknown language is Russian")
            << collecting() << "de" << kNow << "Экономия: копим данные (2/3) · расходы $0.00";
        // 1801 seconds after kNow the summary is 1901 seconds old, past the limit of 1800. The
        // names of the low services come next to last, and the note on old data closes the line.
        QTest::newRow("low and old, ru") << withServices() << "ru" << kNow + 1801
                                         << "Экономия −33% · $1.00/день · расходы $3.40 · 💳 fal.ai, Card · "
                                            "данные старые";
        QTest::newRow("low and old, en")
            << withServices() << "en" << kNow + 1801
            << "Savings −33% · $1.00/day · spend $3.40 · 💳 fal.ai, Card · data is old";
        QTest::newRow("low and old, id")
            << withServices() << "id" << kNow + 1801
            << "Hemat −33% · $1.00/hari · biaya $3.40 · 💳 fal.ai, Card · data lama";
    }
    void lines() {
        QFETCH(LMEconomySummary, summary);
        QFETCH(QString, lang);
        QFETCH(double, now);
        QFETCH(QString, line);
        QCOMPARE(summary.line(lang, now), line);
    }

    // Four lines on tasks, days, task counts and paid services come first, then one line for each
    // service with something to report. A low one is marked with a card, others with a dot.
    void details_data() {
        QTest::addColumn<LMEconomySummary>("summary");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("lines");
        // The third service is missing because it has neither left nor low. The last one is low
        // with no known remainder, so a dash takes its place. The week's 20.5 shows as $20 because
        // the half goes to the even digit.
        QTest::newRow("ru") << withServices() << "ru"
                            << QStringList{"На задачу: 150K → 100K (−33%) · $0.50 → $0.25",
                                           "В день: 2.4M → 1.8M (−25%) · $3.00 → $2.00",
                                           "Задач: 40 → 5 · «после» с 12.03",
                                           "Платные сервисы: $3.40 сегодня · $20 неделя · $123 месяц",
                                           "💳 fal.ai: осталось $4",
                                           "• OpenRouter: осталось 12 000",
                                           "💳 Card: осталось —"};
        QTest::newRow("en") << withServices() << "en"
                            << QStringList{"Per task: 150K → 100K (−33%) · $0.50 → $0.25",
                                           "Per day: 2.4M → 1.8M (−25%) · $3.00 → $2.00",
                                           "Tasks: 40 → 5 · after since 12.03",
                                           "Paid services: $3.40 today · $20 week · $123 month",
                                           "💳 fal.ai: left $4",
                                           "• OpenRouter: left 12 000",
                                           "💳 Card: left —"};
        QTest::newRow("id") << withServices() << "id"
                            << QStringList{"Per tugas: 150K → 100K (−33%) · $0.50 → $0.25",
                                           "Per hari: 2.4M → 1.8M (−25%) · $3.00 → $2.00",
                                           "Tugas: 40 → 5 · sesudah sejak 12.03",
                                           "Layanan berbayar: $3.40 hari ini · $20 minggu · $123 bulan",
                                           "💳 fal.ai: sisa $4",
                                           "• OpenRouter: sisa 12 000",
                                           "💳 Card: sisa —"};
        // The variable hides the function of the same name, so the call needs the leading :: to
        // reach it.
        LMEconomySummary worse = ::worse();
        // With no since the task line ends after the counts, and without services just the totals
        // remain. Dollars per day rise here while the percentage still says -25%, as it follows
        // the tokens.
        QTest::newRow("without since or services")
            << worse << "en"
            << QStringList{"Per task: 150K → 160K (+7%) · $0.50 → $0.25",
                           "Per day: 2.4M → 1.8M (−25%) · $3.00 → $4.00", "Tasks: 40 → 5",
                           "Paid services: $3.40 today · $0.00 week · $0.00 month"};
    }
    void details() {
        QFETCH(LMEconomySummary, summary);
        QFETCH(QString, lang);
        QFETCH(QStringList, lines);
        QCOMPARE(summary.details(lang), lines);
    }

    // The words stand in the order in which the test lists the members, so a new word has to go to
    // the same place in all four rows.
    void words_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("en") << "en"
                            << QStringList{"Savings", "Tokens",      "/day",          "collecting data",
                                           "spend",   "data is old", "Per task",      "Per day",
                                           "Tasks",   "after since", "Paid services", "today",
                                           "week",    "month",       "left"};
        QTest::newRow("id") << "id" << QStringList{"Hemat",
                                                   "Token",
                                                   "/hari",
                                                   "mengumpulkan data",
                                                   "biaya",
                                                   "data lama",
                                                   "Per tugas",
                                                   "Per hari",
                                                   "Tugas",
                                                   "sesudah sejak",
                                                   "Layanan berbayar",
                                                   "hari ini",
                                                   "minggu",
                                                   "bulan",
                                                   "sisa"};
        QTest::newRow("ru") << "ru"
                            << QStringList{"Экономия", "Токены",        "/день",           "копим данные",
                                           "расходы",  "данные старые", "На задачу",       "В день",
                                           "Задач",    "«после» с",     "Платные сервисы", "сегодня",
                                           "неделя",   "месяц",         "осталось"};
        QTest::newRow("empty code") << "" << QStringList{"Экономия",     "Токены",          "/день",
                                                         "копим данные", "расходы",         "данные старые",
                                                         "На задачу",    "В день",          "Задач",
                                                         "«после» с",    "Платные сервисы", "сегодня",
                                                         "неделя",       "месяц",           "осталось"};
    }
    void words() {
        QFETCH(QString, lang);
        QFETCH(QStringList, words);
        const LMEconomy::Words w = LMEconomy::words(lang);
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        QCOMPARE((QStringList{w.saving, w.tokens, w.perDay, w.collecting, w.spend, w.old, w.perTask,
                              w.perDayLong, w.tasks, w.since, w.services, w.day, w.week, w.month, w.left}),
                 words);
    }

    // The summary's own address comes first if its scheme is http, https or file. Otherwise the
    // index.html beside the summary is used if it exists, and without one there is no address.
    void pageURL_data() {
        QTest::addColumn<QString>("url"); // empty: none
        QTest::addColumn<bool>("page");   // an index.html beside the summary
        QTest::addColumn<QString>("found");
        const QString index = QUrl::fromLocalFile(m_dir.filePath("stats/index.html")).toString();
        QTest::newRow("https") << "https://board.example/x?y=1" << false << "https://board.example/x?y=1";
        // Both an address and a page exist here, and the address wins.
        QTest::newRow("http before the page") << "http://127.0.0.1:8080/" << true << "http://127.0.0.1:8080/";
        QTest::newRow("file") << "file:///tmp/board.html" << false << "file:///tmp/board.html";
        QTest::newRow("no url, no page") << "" << false << "";
        QTest::newRow("no url, a page") << "" << true << index;
        // An address that cannot be used is treated like a missing one, so the page beside the
        // summary takes over in this row and the next.
        QTest::newRow("no scheme") << "board.html" << true << index;
        QTest::newRow("another scheme") << "javascript:alert(1)" << true << index;
        QTest::newRow("another scheme, no page") << "x-help:open" << false << "";
        // The scheme is accepted, but a host name cannot contain a space, so QUrl finds the
        // address invalid.
        QTest::newRow("no address") << "http://exa mple/" << false << "";
    }
    void pageURL() {
        QFETCH(QString, url);
        QFETCH(bool, page);
        QFETCH(QString, found);
        // An empty file is enough, since the lookup depends on the page being there and not on its
        // content.
        if (page) {
            QFile f(m_dir.filePath("stats/index.html"));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        LMEconomySummary s = example();
        // An empty cell leaves url unset, which is how the example comes.
        if (!url.isEmpty()) s.url = url;
        const std::optional<QUrl> got = LMEconomy::pageURL(s, summaryFile());
        QCOMPARE(got ? got->toString() : QString(), found);
        // Without a summary only the page beside the file counts.
        const std::optional<QUrl> beside = LMEconomy::pageURL(std::nullopt, summaryFile());
        QCOMPARE(beside, page ? std::optional(QUrl::fromLocalFile(m_dir.filePath("stats/index.html")))
                              : std::nullopt);
    }

    void menu_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<bool>("page");
        QTest::addColumn<QString>("title"); // empty: no second entry
        QTest::newRow("en, no page") << "en" << false << "";
        QTest::newRow("en") << "en" << true << "Open savings board";
        QTest::newRow("id") << "id" << true << "Buka papan hemat";
        QTest::newRow("ru") << "ru" << true << "Открыть табло экономии";
        QTest::newRow("ru, no page") << "ru" << false << "";
        QTest::newRow("unknown language") << "fr" << true << "Открыть табло экономии";
    }
    void menu() {
        QFETCH(QString, lang);
        QFETCH(bool, page);
        QFETCH(QString, title);
        // menuEntries() is not told where the summary lies, so this page is found through
        // LM_ECONOMY_FILE, set in initTestCase().
        const QString index = m_dir.filePath("stats/index.html");
        if (page) {
            QFile f(index);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QList<QUrl> opened;
        // Notes the address instead of opening it, so a test run starts no browser and can check
        // what would have been opened.
        const auto open = [&](const QUrl& url) { opened << url; };
        // Without a summary the menu stays empty, even in rows where a page exists.
        QVERIFY(LMEconomy::menuEntries(lang, std::nullopt, kNow, open).empty());

        const LMEconomySummary s = worse();
        const LMMenuEntries entries = LMEconomy::menuEntries(lang, s, kNow, open);
        // The line of text is there whenever a summary is; the row that opens the board needs a
        // page as well.
        QCOMPARE(entries.size(), title.isEmpty() ? 1u : 2u);
        const LMMenuEntry::Info* info = entries.at(0).as<LMMenuEntry::Info>();
        QVERIFY(info);
        QCOMPARE(info->text, s.line(lang, kNow));
        QCOMPARE(info->tone, std::optional(LMMenuTone::red));
        QCOMPARE(info->symbol, std::optional<QString>("chart.line.downtrend.xyaxis"));
        QVERIFY(info->strong);
        // Without a page there is no second entry to look at.
        if (title.isEmpty()) return;

        const LMMenuRow* row = entries.at(1).as<LMMenuRow>();
        QVERIFY(row);
        QCOMPARE(row->id, QStringLiteral("economy.open"));
        QCOMPARE(row->title, title);
        QCOMPARE(row->symbol, std::optional<QString>("arrow.up.right.square"));
        QCOMPARE(row->pill, std::nullopt);
        QCOMPARE(row->tone, std::nullopt);
        QCOMPARE(row->value, std::nullopt);
        QCOMPARE(row->cmdKey, std::nullopt);
        QCOMPARE(row->hint, std::nullopt);
        QVERIFY(row->enabled);
        QVERIFY(!row->keepOpen);
        // Building the entries must not open anything; that happens when the row is run.
        QVERIFY(opened.isEmpty());
        row->run();
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(index)});
    }

    // One row for each tone: good is green, warn yellow, bad red and idle gray. The last row makes
    // the good example 3700 seconds old, which turns it idle.
    void menuTones_data() {
        QTest::addColumn<LMEconomySummary>("summary");
        QTest::addColumn<double>("now");
        QTest::addColumn<LMMenuTone>("tone");
        QTest::newRow("good") << example() << kNow << LMMenuTone::green;
        QTest::newRow("warn") << collecting() << kNow << LMMenuTone::yellow;
        QTest::newRow("bad") << worse() << kNow << LMMenuTone::red;
        QTest::newRow("idle") << example() << kNow + 3600 << LMMenuTone::gray;
    }
    void menuTones() {
        QFETCH(LMEconomySummary, summary);
        QFETCH(double, now);
        QFETCH(LMMenuTone, tone);
        // The empty callback is enough here because no row is run.
        const LMMenuEntries entries = LMEconomy::menuEntries("en", summary, now, {});
        QCOMPARE(entries.at(0).as<LMMenuEntry::Info>()->tone, std::optional(tone));
    }

    void load() {
        const QString path = summaryFile();
        // An earlier test or run order may have left a summary, and the first check needs the file
        // to be absent.
        QFile::remove(path);
        QCOMPARE(LMEconomy::load(path), std::nullopt);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(write(withServices()));
        // Closing writes out the buffer; until then load() could find an incomplete file.
        f.close();
        QCOMPARE(LMEconomy::load(path), std::optional(withServices()));
        QFile bad(path);
        QVERIFY(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Valid JSON in a format that is refused gives the same result as a missing file.
        bad.write("{\"format\": 2}");
        bad.close();
        QCOMPARE(LMEconomy::load(path), std::nullopt);
    }

    // Switched off in the suite settings, the module's summary is not even read.
    void switchedOff() {
        const QString path = summaryFile();
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(write(example()));
        f.close();
        LMVeltaSettings settings;
        // The module's id stands behind another one, so the whole list has to be searched. Below,
        // the other id stays alone and must not switch this module off.
        settings.disabled = QStringList{QStringLiteral("os"), QStringLiteral("tallyra")};
        QCOMPARE(LMHub::saveJSON(settings.toJson(), LMHub::settingsFile()), std::nullopt);
        QVERIFY(!LMEconomy::enabled());
        // The file holds a sound summary, so the empty result can come from the switch alone.
        QCOMPARE(LMEconomy::load(path), std::nullopt);
        // The settings file outlives this test, so ending with the module switched on also keeps
        // load() working for whatever runs afterwards.
        settings.disabled = QStringList{QStringLiteral("os")};
        QCOMPARE(LMHub::saveJSON(settings.toJson(), LMHub::settingsFile()), std::nullopt);
        QVERIFY(LMEconomy::enabled());
        QCOMPARE(LMEconomy::load(path), std::optional(example()));
    }

    // The variable wins when it has a value. Set but empty, it counts as not set, and the path is
    // then built below the projects folder given in initTestCase().
    void file() {
        QCOMPARE(LMEconomy::file(), summaryFile());
        qputenv("LM_ECONOMY_FILE", "");
        QCOMPARE(LMEconomy::file(), m_dir.filePath(QStringLiteral("Projects/tallyra/stats/summary.json")));
        qunsetenv("LM_ECONOMY_FILE");
        QCOMPARE(LMEconomy::file(), m_dir.filePath(QStringLiteral("Projects/tallyra/stats/summary.json")));
        // Set again because the variable belongs to the whole process, and other tests find the
        // page through it.
        qputenv("LM_ECONOMY_FILE", QFile::encodeName(summaryFile()));
    }
};

// Menu entries are checked as plain data, so a QCoreApplication without a display is enough.
QTEST_GUILESS_MAIN(TestEconomy)
#include "TestEconomy.moc"
