/*
 * Pins down how access needs, their texts and the saved reports behave. Most tests write a report
 * through save, remember or report, move a fake clock, then read the file back with load or
 * reports, so states, times and names are compared as they come off the disk. The overview tests
 * skip the disk and pass agent status, reports and a live check in directly. Language, reports
 * folder, clock and application names are process-wide, so init sets them again before each test.
 * The hostile-id test also counts what is in the shared temporary folder, so it has to stand
 * before the tests that write there.
 */
#include "kit/access/Access.h"
#include "kit/basics/Strings.h"
#include "platform/Clock.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

using K = LMAccessKind;
using S = LMAccessState;

// A whole second in UTC. Reports keep whole seconds, so this value survives a save and load
// unchanged, and offsets below 1000 ms stay within the same second, which the same-second tests
// rely on.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'770'000'000, Qt::UTC);

// Builds a report in memory with the bundle id doubling as the app name and kStart as the check
// time. With no asked kinds the asked map stays absent rather than empty; otherwise each listed
// kind gets a time 60 seconds before the check.
LMAccessReport makeReport(const QString& bundle, const QMap<QString, QString>& states,
                          const QStringList& asked = {}) {
    LMAccessReport r{bundle, bundle, kStart, states, std::nullopt, std::nullopt};
    if (!asked.isEmpty()) {
        r.asked = QMap<QString, QDateTime>{};
        for (const QString& k : asked)
            r.asked->insert(k, kStart.addSecs(-60));
    }
    return r;
}

} // namespace

// The needs table, the texts and the reports in the hub with the overview over them.
class TestAccessRegistry : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Handed to Clock::setShared by address in init, so code under test that reads the shared
    // clock sees a time that moves only through set and advance.
    FakeClock m_clock{kStart};

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // No live check may wait on a bus in these tests.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    }
    // Runs before each test and before each data row. The folder is named after the test function
    // without the row's tag, so rows of one test share a folder and find what earlier rows wrote.
    // The folder is only named here, not created. Clearing the desktop file name leaves the
    // process with no bundle id of its own until a test sets one.
    void init() {
        LMAccess::setReportsDir(m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction())));
        Clock::setShared(&m_clock);
        m_clock.set(kStart);
        LMAccess::setLanguage(QStringLiteral("en"));
        QGuiApplication::setDesktopFileName(QString());
        QGuiApplication::setApplicationDisplayName(QString());
    }
    // The shared clock is a member of this object, so the pointer to it is withdrawn after each
    // test rather than left behind.
    void cleanup() { Clock::setShared(nullptr); }

    // Builds the folder from LMAgent::home() but expects it under the HOME variable, so it covers
    // both the home lookup and the file name, which is the bundle id plus ".json". Nothing is
    // written; init moves the folder back before the next test.
    void reportsDirFollowsHome() {
        LMAccess::setReportsDir(LMAgent::home() +
                                QStringLiteral("/Library/Application Support/Lumora/hub/access"));
        QCOMPARE(LMAccess::reportFile(QStringLiteral("app.delmar.os")),
                 qEnvironmentVariable("HOME") +
                     QStringLiteral("/Library/Application Support/Lumora/hub/access/app.delmar.os.json"));
    }

    // Fixes the size and make-up of the table, so adding an app or a kind has to be repeated here.
    // The counts also cross-check one another and the number of items that overviewWalksTheTable
    // expects.
    void needsTableShape() {
        const QList<LMAccessNeed>& rows = LMAccess::macNeeds();
        QCOMPARE(rows.size(), 36);
        // The first two rows are compared whole, including the order of their kinds, because that
        // order decides which items the overview lists first.
        QCOMPARE(rows[0], (LMAccessNeed{"app.delmar.agent", "Агент вельты", {K::fullDisk}, {}}));
        QCOMPARE(rows[1],
                 (LMAccessNeed{
                     "app.delmar.os", "Вельта Делмара", {K::localNetwork, K::notifications, K::camera}, {}}));
        QCOMPARE(LMAccess::agentBundle, QStringLiteral("app.delmar.agent"));
        QMap<int, int> shape;
        QHash<K, int> totals;
        QSet<QString> bundles;
        int withReasons = 0;
        for (const LMAccessNeed& n : rows) {
            QVERIFY2(!bundles.contains(n.bundle), qPrintable(n.bundle));
            bundles.insert(n.bundle);
            QVERIFY(LMAccess::validBundle(n.bundle));
            ++shape[n.kinds.size()];
            // A set drops repeats, so equal sizes mean that no kind is listed twice in a row.
            // Overview ids are made of kind and bundle, and a repeat would give two items the same
            // id.
            QCOMPARE(QSet<K>(n.kinds.cbegin(), n.kinds.cend()).size(), n.kinds.size());
            for (const K k : n.kinds)
                ++totals[k];
            if (!n.why.isEmpty()) ++withReasons;
            for (auto it = n.why.cbegin(); it != n.why.cend(); ++it) {
                // The key must be the raw name of a known kind, as the result of kindFrom is
                // dereferenced, and that kind must be one the row itself asks for.
                QVERIFY(n.kinds.contains(*LMAccess::kindFrom(it.key())));
                // A row that gives its own reason has to give it in all three languages, so the
                // fallbacks tested in reasons() are not needed for the real table.
                QCOMPARE(QSet<QString>(it->keyBegin(), it->keyEnd()), (QSet<QString>{"en", "id", "ru"}));
            }
        }
        // Number of kinds in a row against number of such rows. It adds up to 20+10+4+1+1 = 36
        // rows and 20·1+10·2+4·3+1·4+1·5 = 61 needs.
        QCOMPARE(shape, (QMap<int, int>{{1, 20}, {2, 10}, {3, 4}, {4, 1}, {5, 1}}));
        // The same needs counted by kind: 15+11+11+7+5+4+4+4 = 61 again. One more kind in a row
        // changes this map, the shape above and the count in overviewWalksTheTable.
        QCOMPARE(totals, (QHash<K, int>{{K::notifications, 15},
                                        {K::localNetwork, 11},
                                        {K::automation, 11},
                                        {K::microphone, 7},
                                        {K::accessibility, 5},
                                        {K::fullDisk, 4},
                                        {K::camera, 4},
                                        {K::screen, 4}}));
        QCOMPARE(withReasons, 5);
        // The app names are the look table's.
        QCOMPARE(LMAccess::need(QStringLiteral("app.delmar.tessa"))->app, QStringLiteral("TESSA"));
        QCOMPARE(LMAccess::phoneNeeds().size(), 2);
        QCOMPARE(LMAccess::plistTexts().size(), 4);
    }

    // The lookup is by exact id. The row with other capitals must miss, and an empty id counts as
    // unknown rather than as an error.
    void needLookup_data() {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<bool>("found");
        QTest::newRow("hub") << "app.delmar.os" << true;
        QTest::newRow("vault") << "app.delmar.arkel" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other case") << "App.Delmar.OS" << false;
    }
    void needLookup() {
        QFETCH(QString, bundle);
        QFETCH(bool, found);
        QCOMPARE(LMAccess::need(bundle).has_value(), found);
        // An unknown bundle yields an empty list of kinds, so callers can loop over it without
        // looking the row up first.
        QCOMPARE(LMAccess::kinds(bundle).isEmpty(), !found);
    }

    // Walks the fallback for a reason: the language asked for, then English, then whatever
    // language the row has, and for a kind without a reason of its own the general text from
    // why().
    void reasons() {
        const LMAccessNeed only{"x", "x", {K::camera}, {{"camera", {{"ru", "только по-русски"}}}}};
        // English is asked for and missing, and English is also the fallback, so the Russian text
        // is the one left to show.
        QCOMPARE(only.reason(K::camera, QStringLiteral("en")), QStringLiteral("только по-русски"));
        const LMAccessNeed english{"x", "x", {K::camera}, {{"camera", {{"en", "English only"}}}}};
        QCOMPARE(english.reason(K::camera, QStringLiteral("id")), QStringLiteral("English only"));
        QCOMPARE(english.reason(K::camera, QStringLiteral("ru")), QStringLiteral("English only"));
        // The row has a reason for the camera only. For the microphone its English text must not
        // be borrowed; the general reason is used instead.
        QCOMPARE(english.reason(K::microphone, QStringLiteral("ru")), LMAccess::why(K::microphone));
        QCOMPARE(LMAccess::reason(K::camera, std::nullopt), QStringLiteral("phone QR code and video"));
        // The hub's row carries no reasons, so it reads the same as a call without a bundle.
        QCOMPARE(LMAccess::reason(K::camera, QStringLiteral("app.delmar.os")),
                 QStringLiteral("phone QR code and video"));
        // This bundle has its own Indonesian reason, which must win over the general one. The
        // language is left changed, since init sets it back.
        LMAccess::setLanguage(QStringLiteral("id"));
        QCOMPARE(LMAccess::reason(K::camera, QStringLiteral("app.delmar.kordan")),
                 QStringLiteral("untuk membaca kode QR dokumen"));
    }

    // The change goes through the kit's own setter, not the one init uses, and must still reach
    // the access texts. The second switch shows that the language is followed on each change, not
    // read once.
    void followsTheKitLanguage() {
        LM::setLanguage(QStringLiteral("en"));
        QCOMPARE(LMAccess::language(), QStringLiteral("en"));
        LM::setLanguage(QStringLiteral("id"));
        QCOMPARE(LMAccess::language(), QStringLiteral("id"));
    }

    // The Russian key set serves as the reference and the other two must equal it exactly, so a
    // key that is missing or left over in one language fails.
    void textsTable() {
        const auto& table = LMAccess::table();
        QCOMPARE(table.size(), 3);
        const QSet<QString> ru(table["ru"].keyBegin(), table["ru"].keyEnd());
        QCOMPARE(ru.size(), 57); // the panel's, the first-run window's and the build question
        QVERIFY(ru.contains(QStringLiteral("access.agent.build")));
        QCOMPARE(QSet<QString>(table["en"].keyBegin(), table["en"].keyEnd()), ru);
        QCOMPARE(QSet<QString>(table["id"].keyBegin(), table["id"].keyEnd()), ru);
        // Keys are composed from the raw name of a kind, as in "access.k.camera" and
        // "access.why.camera". A new kind therefore needs both texts in each language before it
        // can be shown.
        for (const K k : LMAccess::allKinds()) {
            QVERIFY(ru.contains(QStringLiteral("access.k.") + LMAccess::raw(k)));
            QVERIFY(ru.contains(QStringLiteral("access.why.") + LMAccess::raw(k)));
        }
        // The key checks above would let an empty text through, and it would show as a blank
        // label.
        for (const QString& code : {QStringLiteral("ru"), QStringLiteral("en"), QStringLiteral("id")})
            for (auto it = table[code].cbegin(); it != table[code].cend(); ++it)
                QVERIFY(!it->isEmpty());
    }

    void textLookup_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("id camera") << "id"
                                   << "access.k.camera"
                                   << "Kamera";
        // A language without a table reads English instead of failing.
        QTest::newRow("fr reads English") << "fr"
                                          << "access.k.camera"
                                          << "Camera";
        // A key found nowhere comes back as itself, so a missing text shows up on screen as its
        // key.
        QTest::newRow("missing key") << "ru"
                                     << "access.nothing"
                                     << "access.nothing";
        QTest::newRow("ru state") << "ru"
                                  << "access.s.notDetermined"
                                  << "не дано";
        QTest::newRow("en state") << "en"
                                  << "access.s.notDetermined"
                                  << "not granted";
        // The placeholder comes back untouched. Filling in the number is left to the caller.
        QTest::newRow("pending") << "en"
                                 << "access.pending"
                                 << "Left to enable: %d";
    }
    void textLookup() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        LMAccess::setLanguage(language);
        QCOMPARE(LMAccess::t(key), expected);
    }

    void startLanguage_data() {
        QTest::addColumn<QStringList>("preferred");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ru-RU") << QStringList{"ru-RU"} << "ru";
        QTest::newRow("id-ID") << QStringList{"id-ID"} << "id";
        // "in" is the older code for Indonesian, which some systems still report.
        QTest::newRow("in-ID") << QStringList{"in-ID"} << "id";
        QTest::newRow("uk-UA") << QStringList{"uk-UA"} << "en";
        // Only the first preference counts. German has no table, so English is taken although
        // Russian, which has one, stands second.
        QTest::newRow("de-DE") << QStringList{"de-DE", "ru-RU"} << "en";
        QTest::newRow("none") << QStringList{} << "en";
    }
    void startLanguage() {
        QFETCH(QStringList, preferred);
        QFETCH(QString, expected);
        QCOMPARE(LMAccess::languageFor(preferred), expected);
    }

    // Reads a report from a fixture file, checks single fields, then encodes it again. The encoder
    // adds no final newline while the fixture ends in one, hence the '\n' added before comparing.
    // A change in key order, escaping or date form breaks this comparison.
    void fixtureRoundTrip() {
        const QByteArray fixture = readFile(QStringLiteral(FIXTURES_DIR "/access-report.json"));
        const std::optional<LMAccessReport> r = LMAccess::decode(fixture);
        QVERIFY(r);
        QCOMPARE(r->bundle, QStringLiteral("app.delmar.wardel"));
        QCOMPARE(r->path, QStringLiteral("/opt/delmar/wardel"));
        QCOMPARE(r->state(K::notifications), S::denied);
        // Asked and not asked are both checked, since wasAsked reads a map that is separate from
        // the states.
        QVERIFY(r->wasAsked(K::fullDisk));
        QVERIFY(!r->wasAsked(K::automation));
        QCOMPARE(r->checked, QDateTime(QDate(2026, 3, 2), QTime(18, 40, 12), Qt::UTC));
        // Written back byte for byte: sorted keys, escaped slashes, whole-second dates.
        QCOMPARE(LMAccess::encode(*r) + '\n', fixture);
    }

    // An unknown key is skipped, so a report with extra fields still reads. A missing check time,
    // a state that is not a string, or text that is not JSON gives no report at all rather than a
    // partial one.
    void decodeIsTolerantOfExtraKeysOnly() {
        QVERIFY(LMAccess::decode(
            R"({"bundle":"a","app":"b","checked":"2026-01-01T00:00:00Z","states":{},"new":1})"));
        QVERIFY(!LMAccess::decode(R"({"bundle":"a","app":"b","states":{}})"));
        QVERIFY(!LMAccess::decode(
            R"({"bundle":"a","app":"b","checked":"2026-01-01T00:00:00Z","states":{"camera":1}})"));
        QVERIFY(!LMAccess::decode("not json"));
        LMAccessReport r = makeReport("a.b", {{"camera", "granted"}});
        // Rounding would turn 700 ms into the next second. The expected kStart shows that the
        // fraction is cut off instead.
        r.checked = kStart.addMSecs(700);
        QCOMPARE(LMAccess::decode(LMAccess::encode(r))->checked, kStart);
    }

    // Ids that must not become file names: those that would step into another folder, those that
    // start or end with a dot, and those with blanks or line breaks.
    void hostileIds_data() {
        QTest::addColumn<QString>("bundle");
        QTest::newRow("parent") << "../escape";
        QTest::newRow("slash") << "app/delmar";
        QTest::newRow("empty") << "";
        QTest::newRow("dot only") << ".";
        QTest::newRow("leading dot") << ".hidden";
        QTest::newRow("trailing dot") << "app.";
        QTest::newRow("blank") << "app delmar";
        QTest::newRow("newline") << "app\n";
    }
    // Tries each id on the three calls that write: remember, report and save. An empty path from
    // reportFile is how an id is refused, and the writers must then leave the disk alone without
    // failing.
    void hostileIds() {
        QFETCH(QString, bundle);
        QCOMPARE(LMAccess::reportFile(bundle), QString());
        LMAccess::remember(K::camera, S::granted, bundle, QStringLiteral("x"), std::nullopt, kStart);
        LMAccess::report(bundle, QStringLiteral("x"), QList<K>{K::camera}, true);
        LMAccess::save(makeReport(bundle, {{"camera", "granted"}}));
        // Counts entries, hidden ones too, in the whole temporary folder and not just in this
        // test's own. That catches a file which landed beside the reports folder, but it needs the
        // tests before this one to write nothing.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                 0);
        // The reports folder must not be created for a refused id either.
        QCOMPARE(QDir(LMAccess::reportsDir()).exists(), false);
    }

    // The file name and the bundle inside must agree. The copy stored under tessa still says
    // app.delmar.os, so it is dropped and does not show up as a second report.
    void reportsTakeOnlyReportsUnderTheirOwnName() {
        LMAccess::save(makeReport("app.delmar.os", {{"camera", "granted"}}));
        QVERIFY(QDir().mkpath(LMAccess::reportsDir()));
        // A file that names another app inside, and one that is no report.
        QFile::copy(LMAccess::reportFile("app.delmar.os"), LMAccess::reportsDir() + "/app.delmar.tessa.json");
        // A file that cannot be parsed is passed over and must not cost the readable report its
        // place in the result.
        QFile junk(LMAccess::reportsDir() + "/app.delmar.kordan.json");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("{");
        junk.close();
        const QHash<QString, LMAccessReport> all = LMAccess::reports();
        QCOMPARE(all.keys(), QStringList{"app.delmar.os"});
    }

    // A report with an explicit list replaces the states with exactly those kinds, while what was
    // asked, the app name and the path carry over from the earlier answer.
    void reportWritesTheListedKinds() {
        LMAccess::remember(K::screen, S::denied, "app.delmar.tessa", "TESSA", QStringLiteral("/opt/tessa"),
                           kStart);
        m_clock.advance(5);
        LMAccess::report(QStringLiteral("app.delmar.tessa"), std::nullopt,
                         QList<K>{K::localNetwork, K::fullDisk}, true);
        const LMAccessReport r = *LMAccess::load("app.delmar.tessa");
        QCOMPARE(r.app, QStringLiteral("TESSA"));
        QCOMPARE(r.checked, kStart.addSecs(5));
        // The states are held in a QMap, so the keys come out sorted and not in the order of the
        // list passed in.
        QCOMPARE(r.states.keys(), (QStringList{"fullDisk", "localNetwork"}));
        // No answer about the local network was ever stored here, and the live check yields none,
        // so the kind is written as unknown rather than left out.
        QCOMPARE(r.states["localNetwork"], QStringLiteral("unknown"));
        // Dropped from the states, kept in asked; an explicit bundle keeps the old path.
        QVERIFY(r.wasAsked(K::screen));
        QCOMPARE(r.path, QStringLiteral("/opt/tessa"));
    }

    // With no list given, report goes through the kinds of the bundle's needs row. The check finds
    // nothing for the local network, so the refusal the person gave earlier stays. The 60 seconds
    // between the two calls make sure it is not the same-second rule that keeps it.
    void askedAnswerOutlivesAnUnknownCheck() {
        LMAccess::remember(K::localNetwork, S::denied, "app.delmar.os", "", std::nullopt, kStart);
        m_clock.advance(60);
        LMAccess::report(QStringLiteral("app.delmar.os"), std::nullopt, std::nullopt, true);
        const LMAccessReport r = *LMAccess::load("app.delmar.os");
        QCOMPARE(r.state(K::localNetwork), S::denied);
        // The name was passed as an empty string, so it was taken from the needs row.
        QCOMPARE(r.app, QStringLiteral("Вельта Делмара"));
        QCOMPARE(r.state(K::notifications), S::unknown);
    }

    // The answer is remembered at 100 ms. A report at 400 ms falls into the same whole second and
    // keeps it; one at 1400 ms falls into the next second and takes the live result.
    void sameSecondRule_data() {
        QTest::addColumn<int>("laterMs");
        QTest::addColumn<bool>("kept");
        QTest::newRow("same second") << 400 << true;
        QTest::newRow("next second") << 1400 << false;
    }
    void sameSecondRule() {
        QFETCH(int, laterMs);
        QFETCH(bool, kept);
        // The live full-disk check is never denied: a remembered refusal shows which one won.
        const QString live = LMAccess::raw(LMAccess::check(K::fullDisk));
        // The stored time loses its 100 ms and reads back as kStart, so the comparison can only be
        // made by whole seconds and not by the distance between the two calls.
        m_clock.set(kStart.addMSecs(100));
        LMAccess::remember(K::fullDisk, S::denied, "app.delmar.arkhiv", "Архив", std::nullopt, m_clock.now());
        m_clock.set(kStart.addMSecs(laterMs));
        LMAccess::report(QStringLiteral("app.delmar.arkhiv"), std::nullopt, std::nullopt, true);
        QCOMPARE(LMAccess::load("app.delmar.arkhiv")->states["fullDisk"],
                 kept ? QStringLiteral("denied") : live);
    }

    // Follows one stored answer through two reports, first within its second and then after it.
    void sameSecondCopiesTheStoredAnswer() {
        // A stored answer that the same-second rule copies, normalised, even against a live grant.
        LMAccessReport r = makeReport("app.delmar.arkhiv", {{"fullDisk", "maybe"}}, {"fullDisk"});
        r.checked = kStart;
        LMAccess::save(r);
        m_clock.set(kStart.addMSecs(900));
        LMAccess::report(QStringLiteral("app.delmar.arkhiv"), std::nullopt, std::nullopt, true);
        // "maybe" is not a known state. At 900 ms it is still the stored answer that is copied,
        // but it is written as unknown, so the odd text does not survive the rewrite.
        QCOMPARE(LMAccess::load("app.delmar.arkhiv")->states["fullDisk"], QStringLiteral("unknown"));
        // Three seconds on, the stored answer no longer holds and the live check decides.
        m_clock.set(kStart.addSecs(3));
        LMAccess::report(QStringLiteral("app.delmar.arkhiv"), std::nullopt, std::nullopt, true);
        QCOMPARE(LMAccess::load("app.delmar.arkhiv")->state(K::fullDisk), LMAccess::check(K::fullDisk));
    }

    // A second answer updates the state and the check time, but the time of the first question
    // stays. Passing no path the second time leaves the stored one in place.
    void firstAskedKept() {
        LMAccess::remember(K::camera, S::denied, "app.delmar.kadr", "Кадр", QStringLiteral("/a"), kStart);
        LMAccess::remember(K::camera, S::granted, "app.delmar.kadr", "Кадр", std::nullopt,
                           kStart.addSecs(90));
        const LMAccessReport r = *LMAccess::load("app.delmar.kadr");
        QCOMPARE(r.asked->value("camera"), kStart);
        QCOMPARE(r.checked, kStart.addSecs(90));
        QCOMPARE(r.state(K::camera), S::granted);
        QCOMPARE(r.path, QStringLiteral("/a"));
    }

    // The order for an app's name: the one given, then the display name if the bundle is the
    // running app's own, then the needs row, then the bundle id.
    void oneNameRule_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("expected");
        QTest::newRow("given") << "Свой"
                               << "Показ"
                               << "app.delmar.kadr"
                               << "Свой";
        QTest::newRow("display name of its own") << ""
                                                 << "Показ"
                                                 << "app.delmar.kadr"
                                                 << "Показ";
        QTest::newRow("needs row") << ""
                                   << ""
                                   << "app.delmar.kadr"
                                   << "Кадр";
        // The display name describes the running app, which is app.delmar.kadr here, so it must
        // not be put on another bundle's report.
        QTest::newRow("another's bundle") << ""
                                          << "Показ"
                                          << "app.delmar.merna"
                                          << "Мерна";
        QTest::newRow("bundle id") << ""
                                   << ""
                                   << "app.example.x"
                                   << "app.example.x";
    }
    void oneNameRule() {
        QFETCH(QString, given);
        QFETCH(QString, display);
        QFETCH(QString, bundle);
        QFETCH(QString, expected);
        QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.kadr"));
        QGuiApplication::setApplicationDisplayName(display);
        // The first three rows write the same file, so the name from the row before is still on
        // disk. The second row finds "Свой" there and must still end up with "Показ".
        LMAccess::remember(K::camera, S::granted, bundle, given, std::nullopt, kStart);
        QCOMPARE(LMAccess::load(bundle)->app, expected);
        // remember takes an empty string for "no name" while report takes nullopt, so the value is
        // converted to give both calls the same case.
        LMAccess::report(bundle, given.isEmpty() ? std::nullopt : std::optional<QString>(given),
                         QList<K>{K::camera}, true);
        QCOMPARE(LMAccess::load(bundle)->app, expected);
    }

    // Leaving the bundle out means the running app reports on itself, and only that may start the
    // first-run starter. It also needs a bundle id and a row in the needs table.
    void ownReportStartsTheStarterOnlyForItself() {
        static int starts = 0;
        LMRuntime::add(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start"), [] { ++starts; });
        // The bundle is named here, so this counts as a report about some app and starts nothing,
        // even for an id the process takes on further down.
        LMAccess::report(QStringLiteral("app.delmar.kadr"), std::nullopt, std::nullopt, true);
        QCOMPARE(starts, 0);
        LMAccess::report(std::nullopt, std::nullopt, std::nullopt, true); // no bundle id: nothing
        QCOMPARE(starts, 0);
        QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.arkel")); // no needs row
        LMAccess::report(std::nullopt, std::nullopt, std::nullopt, true);
        QCOMPARE(starts, 0);
        QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.kadr"));
        LMAccess::report(std::nullopt, std::nullopt, std::nullopt, true);
        QCOMPARE(starts, 1);
        // A report on itself records the path of the running program.
        QCOMPARE(LMAccess::load("app.delmar.kadr")->path, QCoreApplication::applicationFilePath());
        // The handler is registered for the whole process, so it is taken out again before the
        // next test.
        LMRuntime::remove(QStringLiteral("LMAccessFirstRunStarter"));
    }

    // The number in a row's name is the rule it covers. Where two could apply, the lower one wins:
    // the agent's status beats a stored grant (3), and the live check of the app itself beats a
    // stored refusal (4).
    void overviewRules_data() {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<LMAccessKind>("kind");
        QTest::addColumn<QString>("stored"); // "" for no report
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("self");
        QTest::addColumn<QString>("agent"); // none, down, nofda, ok; loose: running, not installed
        QTest::addColumn<LMAccessState>("state");
        QTest::addColumn<QString>("detail");
        QTest::newRow("1 lan asked denied") << "app.delmar.os" << K::localNetwork << "denied" << true << ""
                                            << "none" << S::denied << "access.denied.note";
        QTest::newRow("1 lan asked granted") << "app.delmar.os" << K::localNetwork << "granted" << true << ""
                                             << "none" << S::granted << "";
        // A stored grant for the local network counts only if the person was asked; otherwise the
        // state stays unknown, with a note.
        QTest::newRow("2 lan never asked") << "app.delmar.os" << K::localNetwork << "granted" << false << ""
                                           << "none" << S::unknown << "access.lan.note";
        // The live check in this test answers notDetermined, yet unknown is expected, so the
        // network rule is applied before the one for the app itself.
        QTest::newRow("2 lan for itself")
            << "app.delmar.os" << K::localNetwork << "" << false << "app.delmar.os"
            << "none" << S::unknown << "access.lan.note";
        QTest::newRow("3 agent missing") << "app.delmar.agent" << K::fullDisk << "granted" << true << ""
                                         << "none" << S::unknown << "access.agent.none";
        // The two results come from different facts: the state from the agent running without
        // access, the text from it not being installed.
        QTest::newRow("3 agent running, not installed")
            << "app.delmar.agent" << K::fullDisk << "" << false << ""
            << "loose" << S::notDetermined << "access.agent.none";
        QTest::newRow("3 agent down") << "app.delmar.agent" << K::fullDisk << "" << false << ""
                                      << "down" << S::unknown << "access.agent.down";
        QTest::newRow("3 agent without") << "app.delmar.agent" << K::fullDisk << "" << false << ""
                                         << "nofda" << S::notDetermined << "access.agent.nofda";
        QTest::newRow("3 agent with") << "app.delmar.agent" << K::fullDisk << "" << false << ""
                                      << "ok" << S::granted << "";
        QTest::newRow("4 self") << "app.delmar.os" << K::camera << "denied" << true << "app.delmar.os"
                                << "none" << S::notDetermined << "";
        // Unlike the local network, a stored grant for the camera counts without having been
        // asked.
        QTest::newRow("5 granted") << "app.delmar.kadr" << K::camera << "granted" << false << ""
                                   << "none" << S::granted << "";
        QTest::newRow("6 denied asked") << "app.delmar.kadr" << K::camera << "denied" << true << ""
                                        << "none" << S::denied << "access.denied.note";
        // The state is denied either way, but the note appears only when the person was asked.
        QTest::newRow("6 denied not asked") << "app.delmar.kadr" << K::camera << "denied" << false << ""
                                            << "none" << S::denied << "";
        QTest::newRow("7 not determined") << "app.delmar.kadr" << K::camera << "notDetermined" << false << ""
                                          << "none" << S::notDetermined << "";
        QTest::newRow("8 stored unknown") << "app.delmar.kadr" << K::camera << "unknown" << true << ""
                                          << "none" << S::unknown << "access.noreport";
        QTest::newRow("8 stored no state") << "app.delmar.kadr" << K::camera << "yes" << true << ""
                                           << "none" << S::unknown << "access.noreport";
        // "-" stands for a report that exists but has no entry for this kind. It must read the
        // same as having no report at all, which is the last row.
        QTest::newRow("8 stored missing") << "app.delmar.kadr" << K::camera << "-" << false << ""
                                          << "none" << S::unknown << "access.noreport";
        QTest::newRow("9 no report") << "app.delmar.kadr" << K::camera << "" << false << ""
                                     << "none" << S::unknown << "access.noreport";
    }
    // Turns one row into a reports map and an agent status, runs the overview over the whole
    // table, and picks out the one item the row is about.
    void overviewRules() {
        QFETCH(QString, bundle);
        QFETCH(LMAccessKind, kind);
        QFETCH(QString, stored);
        QFETCH(bool, asked);
        QFETCH(QString, self);
        QFETCH(QString, agent);
        QFETCH(LMAccessState, state);
        QFETCH(QString, detail);
        QHash<QString, LMAccessReport> reports;
        if (!stored.isEmpty()) {
            QMap<QString, QString> states;
            if (stored != QLatin1String("-")) states.insert(LMAccess::raw(kind), stored);
            reports.insert(
                bundle, makeReport(bundle, states, asked ? QStringList{LMAccess::raw(kind)} : QStringList{}));
        }
        LMAgent::Status status;
        // Only "none" and "loose" count as not installed, and "loose" is running all the same. An
        // agent that is "down" is installed but not running.
        status.installed = agent != QLatin1String("none") && agent != QLatin1String("loose");
        status.running = agent == QLatin1String("nofda") || agent == QLatin1String("ok") ||
                         agent == QLatin1String("loose");
        status.fullDisk = agent == QLatin1String("ok");
        // The last argument replaces the live check with a fixed answer, so the result for the app
        // itself does not depend on the machine. It differs from the stored "denied" in row 4,
        // which shows which of the two was used.
        const QList<LMAccessItem> items =
            LMAccess::overview(status, reports, self.isEmpty() ? std::nullopt : std::optional<QString>(self),
                               [](LMAccessKind) { return S::notDetermined; });
        // An item's id is the raw kind, a bar and the bundle, such as "camera|app.delmar.os".
        const QString id = LMAccess::raw(kind) + QLatin1Char('|') + bundle;
        const auto it =
            std::find_if(items.cbegin(), items.cend(), [&](const LMAccessItem& i) { return i.id() == id; });
        QVERIFY(it != items.cend());
        QCOMPARE(it->state, state);
        QCOMPARE(it->detail, detail.isEmpty() ? QString() : LMAccess::t(detail));
        QCOMPARE(it->app, LMAccess::need(bundle)->app);
    }

    // Without any report or agent there is still one item for each need, 61 as counted in
    // needsTableShape, in the order of the table: the agent's only kind first, then the hub's
    // first one.
    void overviewWalksTheTable() {
        const QList<LMAccessItem> items =
            LMAccess::overview(LMAgent::Status{}, QHash<QString, LMAccessReport>{}, std::nullopt);
        QCOMPARE(items.size(), 61);
        QSet<QString> ids;
        for (const LMAccessItem& i : items)
            ids.insert(i.id());
        QCOMPARE(ids.size(), 61);
        QCOMPARE(items.first().id(), QStringLiteral("fullDisk|app.delmar.agent"));
        QCOMPARE(items[1].id(), QStringLiteral("localNetwork|app.delmar.os"));
    }

    // The count of what is left to enable skips the local network in any state, even denied, and
    // skips what is granted. The two items added at the end are a denied camera and an unknown
    // screen, which makes 2.
    void pendingLeavesTheNetworkOut() {
        const QList<LMAccessItem> items{{K::localNetwork, "a", "a", S::unknown, {}},
                                        {K::camera, "a", "a", S::granted, {}},
                                        {K::localNetwork, "b", "b", S::denied, {}}};
        QCOMPARE(LMAccess::pending(items), 0);
        QCOMPARE(LMAccess::pending(items + QList<LMAccessItem>{{K::camera, "b", "b", S::denied, {}},
                                                               {K::screen, "b", "b", S::unknown, {}}}),
                 2);
    }
};

// The test class is declared in a source file, so the code moc generates for it is included below,
// after the class.
QTEST_MAIN(TestAccessRegistry)
#include "TestAccessRegistry.moc"
