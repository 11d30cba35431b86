/*
 * Checks how the look file is parsed, located, watched and turned into a shown theme and an accent
 * hue, and when the panel program may be started. The table-driven tests compare one result per
 * row, while the watch tests write real files into a temporary folder and count the callbacks.
 * Time comes from one fake clock shared by the whole run, so polls and times of day are stepped by
 * hand. Paths are steered through environment variables, which a scoped guard puts back after use.
 */
#include "kit/look/LookBridge.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using Bridge = std::optional<LMLookBridgeChoice>;
// Lets QTest columns and QFETCH carry an optional choice. An empty one stands for input that must
// be rejected as a whole.
Q_DECLARE_METATYPE(Bridge)

namespace {

// Builds the choice expected from kBase, so style, theme and hue here must stay in step with that
// string. glass and tint keep the struct's own defaults, which have to compare equal to the 0
// written in kBase.
LMLookBridgeChoice choice(double radius = 1, double text = 1, std::optional<QString> accent = std::nullopt,
                          std::optional<QString> bg = std::nullopt) {
    LMLookBridgeChoice c;
    c.style = QStringLiteral("ocean");
    c.theme = QStringLiteral("dark");
    c.hue = 0.3;
    c.radius = radius;
    c.text = text;
    c.accent = std::move(accent);
    c.bg = std::move(bg);
    return c;
}

// Has neither braces nor a trailing comma, so whatever is passed to with() must be empty or begin
// with a comma.
constexpr const char* kBase = "\"style\":\"ocean\",\"theme\":\"dark\",\"hue\":0.3,\"glass\":0,\"tint\":0";

QByteArray with(const char* more) {
    return QByteArray("{") + kBase + more + "}";
}

// Sets an environment variable for one scope and restores it on leaving, even when a failed
// QVERIFY or QCOMPARE returns early from the test.
class EnvironmentValue {
public:
    EnvironmentValue(const char* name, const QString& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_was(qEnvironmentVariableIsSet(name)) {
        qputenv(name, QFile::encodeName(value));
    }
    // A variable that was unset is removed again rather than left empty, since qgetenv alone gives
    // an empty array in both cases.
    ~EnvironmentValue() {
        if (m_was)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the old value a second time, possibly over a newer setting.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char* m_name;
    QByteArray m_old;
    bool m_was;
};

} // namespace

class TestLookBridge : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Keeps its time from one test to the next, so the watch tests rely only on relative steps
    // with advance().
    FakeClock m_clock;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        Clock::setShared(&m_clock);
    }
    // The clock is a member of this object, so the shared pointer is cleared before the object
    // goes away.
    void cleanupTestCase() { Clock::setShared(nullptr); }

    void parse_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Bridge>("expected");
        QTest::newRow("the five it needs") << with("") << Bridge(choice());
        // From here to the row with tint as text, one required key is missing, out of range or of
        // the wrong type, and that alone rejects the whole file.
        QTest::newRow("hue 1.2")
            << QByteArray("{\"style\":\"a\",\"theme\":\"dark\",\"hue\":1.2,\"glass\":0,\"tint\":0}")
            << Bridge();
        QTest::newRow("glass -0.1")
            << QByteArray("{\"style\":\"a\",\"theme\":\"dark\",\"hue\":0,\"glass\":-0.1,\"tint\":0}")
            << Bridge();
        QTest::newRow("theme Dark")
            << QByteArray("{\"style\":\"a\",\"theme\":\"Dark\",\"hue\":0,\"glass\":0,\"tint\":0}")
            << Bridge();
        QTest::newRow("no style") << QByteArray("{\"theme\":\"dark\",\"hue\":0,\"glass\":0,\"tint\":0}")
                                  << Bridge();
        QTest::newRow("tint as text")
            << QByteArray("{\"style\":\"a\",\"theme\":\"dark\",\"hue\":0,\"glass\":0,\"tint\":\"0\"}")
            << Bridge();
        // An optional key of the wrong type is dropped and its default kept: the text "2" leaves
        // radius at 1.
        QTest::newRow("radius as text") << with(",\"radius\":\"2\"") << Bridge(choice());
        QTest::newRow("radius 7, unchecked") << with(",\"radius\":7") << Bridge(choice(7));
        QTest::newRow("text 1.5") << with(",\"text\":1.5") << Bridge(choice(1, 1.5));
        // Seven characters long, the same as a valid "#1a2B3c", so only the missing # can be the
        // reason for dropping it.
        QTest::newRow("accent without #") << with(",\"accent\":\"1a2b3c4\"") << Bridge(choice());
        QTest::newRow("accent of 6") << with(",\"accent\":\"#1a2b3\"") << Bridge(choice());
        // The length and the # are right here. A general number parser could accept "+1a2b3", so
        // the digits themselves have to be checked.
        QTest::newRow("accent with a sign") << with(",\"accent\":\"#+1a2b3\"") << Bridge(choice());
        QTest::newRow("accent and bg") << with(",\"accent\":\"#1a2B3c\",\"bg\":\"#000000\"")
                                       << Bridge(choice(1, 1, "#1a2B3c", "#000000"));
        QTest::newRow("unknown keys") << with(",\"sparkle\":[1,2],\"image\":\"sea\"") << Bridge(choice());
        QTest::newRow("an array") << QByteArray("[]") << Bridge();
        QTest::newRow("not JSON") << QByteArray("{") << Bridge();
    }
    void parse() {
        QFETCH(QByteArray, data);
        QFETCH(Bridge, expected);
        QCOMPARE(LMLookBridge::parse(data), expected);
    }

    void shownTheme_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<std::optional<QString>>("bg");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<QString>("shown");
        const std::optional<QString> none;
        // A valid background decides by its lightness and overrides the theme, so black over
        // "light" shows dark.
        QTest::newRow("black bg over light")
            << "light" << std::optional<QString>("#000000") << QTime(12, 0) << "dark";
        QTest::newRow("white bg over dark")
            << "dark" << std::optional<QString>("#FFFFFF") << QTime(12, 0) << "light";
        // These four rows pin both edges of "auto": light includes 07:00 and ends just before
        // 20:00.
        QTest::newRow("auto 19:59") << "auto" << none << QTime(19, 59) << "light";
        QTest::newRow("auto 20:00") << "auto" << none << QTime(20, 0) << "dark";
        QTest::newRow("auto 07:00") << "auto" << none << QTime(7, 0) << "light";
        QTest::newRow("auto 06:59") << "auto" << none << QTime(6, 59) << "dark";
        // "system" is passed through unresolved, even at 23:00 when "auto" would give dark.
        QTest::newRow("system") << "system" << none << QTime(23, 0) << "system";
        QTest::newRow("bad bg") << "light" << std::optional<QString>("#00000") << QTime(12, 0) << "light";
    }
    void shownTheme() {
        QFETCH(QString, theme);
        QFETCH(std::optional<QString>, bg);
        QFETCH(QTime, at);
        QFETCH(QString, shown);
        // The row's time is meant as local time, while the clock is set in UTC. Converting here
        // keeps the expected results the same in different time zones.
        m_clock.set(QDateTime(QDate(2026, 5, 1), at, Qt::LocalTime).toUTC());
        LMLookBridgeChoice c;
        c.theme = theme;
        c.bg = bg;
        QCOMPARE(c.shownTheme(), shown);
    }

    void accentHue_data() {
        QTest::addColumn<std::optional<QString>>("accent");
        QTest::addColumn<std::optional<double>>("hue");
        QTest::newRow("red") << std::optional<QString>("#FF0000") << std::optional<double>(0);
        QTest::newRow("green") << std::optional<QString>("#00FF00") << std::optional<double>(1.0 / 3);
        QTest::newRow("blue") << std::optional<QString>("#0000FF") << std::optional<double>(2.0 / 3);
        // Hue is a fraction of the full circle: magenta lies at 300 of 360 degrees, which is 5/6.
        QTest::newRow("magenta") << std::optional<QString>("#FF00FF") << std::optional<double>(5.0 / 6);
        // Grey has no hue of its own but still yields 0, unlike a missing or unreadable accent,
        // which yields no value.
        QTest::newRow("grey") << std::optional<QString>("#777777") << std::optional<double>(0);
        QTest::newRow("none") << std::optional<QString>() << std::optional<double>();
        QTest::newRow("not hex") << std::optional<QString>("#GG0000") << std::optional<double>();
    }
    void accentHue() {
        QFETCH(std::optional<QString>, accent);
        QFETCH(std::optional<double>, hue);
        LMLookBridgeChoice c;
        c.accent = accent;
        const std::optional<double> got = c.accentHue();
        // Returns on a mismatch, so got is known to hold a value when it is dereferenced below.
        QCOMPARE(got.has_value(), hue.has_value());
        if (hue) {
            QVERIFY(std::abs(*got - *hue) < 1e-12);
            // The range is half open: a full turn has to come out as 0, not 1.
            QVERIFY(*got >= 0 && *got < 1);
        }
    }

    // The file's place is worked out at every use.
    void path() {
        const QString file = m_dir.filePath(QStringLiteral("x/look.json"));
        {
            const EnvironmentValue set("LM_LOOK_FILE", file);
            QCOMPARE(LMLookBridge::path(), file);
        }
        const EnvironmentValue home("HOME", QStringLiteral("/home/other"));
        // The inner guard has already put back any earlier value, and the path under HOME is
        // expected only while this variable is unset.
        qunsetenv("LM_LOOK_FILE");
        QCOMPARE(LMLookBridge::path(), QStringLiteral("/home/other/.config/delmar/look.json"));
    }

    void watch() {
        const QString folder = m_dir.filePath(QStringLiteral("watched"));
        QVERIFY(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/look.json");
        const EnvironmentValue set("LM_LOOK_FILE", file);
        // writeFileAtomically gives a false value on success, hence the negation.
        QVERIFY(!writeFileAtomically(file, with(""), 0644));
        QList<LMLookBridgeChoice> got;
        auto watch = LMLookBridge::watch([&](const LMLookBridgeChoice& c) { got << c; });
        // The current choice comes at once.
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first(), choice());

        // The same content again brings nothing; each change comes once.
        QVERIFY(!writeFileAtomically(file, with(""), 0644));
        QVERIFY(!writeFileAtomically(file, with(",\"radius\":2"), 0644));
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got.last(), choice(2));
        // An unknown key changes the bytes but not the parsed choice, so only the radius 3 written
        // next may add a callback, taking the count from 2 to 3.
        QVERIFY(!writeFileAtomically(file, with(",\"radius\":2,\"unknown\":1"), 0644));
        QVERIFY(!writeFileAtomically(file, with(",\"radius\":3"), 0644));
        QTRY_COMPARE(got.size(), 3);
        // The wait lets late file notifications arrive and the 60 seconds set off the minute poll;
        // neither may deliver radius 3 again.
        QTest::qWait(200);
        m_clock.advance(60);
        QCOMPARE(got.size(), 3);
        QCOMPARE(got.last(), choice(3));

        // Gone with its handle.
        const int pending = m_clock.pending();
        watch.reset();
        QCOMPARE(m_clock.pending(), pending - 1);
        QVERIFY(!writeFileAtomically(file, with(",\"radius\":4"), 0644));
        QTest::qWait(200);
        m_clock.advance(60);
        QCOMPARE(got.size(), 3);
    }

    // Without its folder the watch goes on with the minute poll.
    void watchWithoutFolder() {
        const QString folder = m_dir.filePath(QStringLiteral("later"));
        const QString file = folder + QStringLiteral("/look.json");
        const EnvironmentValue set("LM_LOOK_FILE", file);
        QList<LMLookBridgeChoice> got;
        const auto watch = LMLookBridge::watch([&](const LMLookBridgeChoice& c) { got << c; });
        QVERIFY(got.isEmpty());
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!writeFileAtomically(file, with(""), 0644));
        // At 59 seconds the poll is not yet due although the file already exists; the next second
        // completes the minute and delivers it.
        m_clock.advance(59);
        QVERIFY(got.isEmpty());
        m_clock.advance(1);
        QCOMPARE(got.size(), 1);
        QCOMPARE(LMLookBridge::read(), Bridge(choice()));
    }

    void openPanel_data() {
        QTest::addColumn<bool>("present");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("opened");
        QTest::newRow("missing") << false << 0755 << false;
        QTest::newRow("an executable of the person's") << true << 0755 << true;
        QTest::newRow("not executable") << true << 0644 << false;
        // 0775 and 0757 are both executable, so the write bit for group or others is what refuses
        // them.
        QTest::newRow("group may write") << true << 0775 << false;
        QTest::newRow("others may write") << true << 0757 << false;
    }
    void openPanel() {
        QFETCH(bool, present);
        QFETCH(int, mode);
        QFETCH(bool, opened);
        // Each row gets a fresh home, so a marker left by an earlier row cannot be mistaken for a
        // start. It is declared before the HOME guard, so HOME is restored before the folder is
        // removed.
        const QTemporaryDir homeDir(m_dir.filePath(QStringLiteral("home-XXXXXX")));
        const QString home = homeDir.path();
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Applications")));
        const EnvironmentValue set("HOME", home);
        const QString marker = home + QStringLiteral("/started");
        const QString app = home + QStringLiteral("/Applications/Тиснель.app");
        if (present) {
            QFile file(app);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(("#!/bin/sh\necho started > '" + marker + "'\n").toUtf8());
            file.close();
            // The mode is set by chmod because the umask could strip the group and other write
            // bits at creation.
            QVERIFY(::chmod(QFile::encodeName(app).constData(), static_cast<mode_t>(mode)) == 0);
        }
        QCOMPARE(LMLookBridge::openPanel(), opened);
        if (opened) {
            // The script runs as a separate process, so its marker may appear only after openPanel
            // has returned.
            QTRY_VERIFY(QFile::exists(marker));
        } else {
            // Gives a wrongly started script time to leave its marker before its absence is
            // checked.
            QTest::qWait(100);
            QVERIFY(!QFile::exists(marker));
        }
        QVERIFY(runUnprivileged());
    }
};

// Provides an event loop for file notifications and waits without needing a display.
QTEST_GUILESS_MAIN(TestLookBridge)
#include "TestLookBridge.moc"
