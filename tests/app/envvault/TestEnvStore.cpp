/*
 * Exercises the env index store against real files and Keychain items: the name rule, the exact
 * bytes written, what a load accepts, how put decides its outcome, how a document section is
 * found, and which keys stay known when the index is unusable. The index lives in a temporary
 * folder that ARKEL_DATA_DIR points to and that is emptied before each data row. Time comes from
 * one shared fake clock, so stored dates and file names can be compared exactly. Keychain tests
 * take their names from name(), which records them so that cleanup can delete the items
 * afterwards. One test runs itself again in a child process to get a Keychain that cannot be
 * reached.
 */
#include "app/envvault/EnvStore.h"
#include "app/envvault/EnvVault/Internal.h"
#include "tests/TestSupport.h"

#include "app/common/Keychain.h"
#include "platform/Clock.h"
#include "platform/Uuid.h"
#include "tests/SelfRun.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The trailing Z in the literals makes the result a UTC time. Text that does not parse gives an
// invalid date, the kind of entry saveRefusesWhatWouldNotLoad expects save to reject.
QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// A name no other run uses that passes the name rule.
QString freshName(const char* what) {
    // The hyphens have to go because the name rule rejects them. The prefix comes first so that a
    // UUID starting with a digit cannot make the name invalid; it must itself start with a letter
    // or an underscore.
    return QString::fromLatin1(what) + QLatin1Char('_') + upperUuid(newUuid()).remove(QLatin1Char('-'));
}

// Holds both forms of mention that docSection_data looks up: plain text under a heading, and a
// table row whose first cell names the section. The text is UTF-8 with Cyrillic, so it is read
// with fromUtf8, not fromLatin1.
const char* const kDocument = "## RevenueCat (01.11)\n"
                              "- ключ как `REVENUECAT_SECRET_V2`\n"
                              "## Ключи\n"
                              "| **Meshy** (3D) | путь | `MESHY_API_KEY` |\n";

} // namespace

// Qt Test pairs a slot with the _data slot of the same name and runs init and cleanup around each
// data row, so no row sees the files or Keychain items of the one before.
class TestEnvStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    // Shared by address with the code under test, so it must live as long as the test object.
    // Tests compare stored dates with its now() for equality and move it on with advance.
    FakeClock m_clock;
    // Names handed out since the last cleanup. Cleanup also runs after a failed test, so items
    // stored before the failure are removed too.
    QStringList m_names;

    // The name is recorded before the caller can store anything under it, so a test that stops
    // halfway leaves no item behind.
    QString name(const char* what) {
        m_names.append(freshName(what));
        return m_names.constLast();
    }
    QString dataFile(const QString& file) const { return m_data.filePath(file); }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void validName_data();
    void validName();
    void saveBytes();
    void saveEmpty();
    void saveRefusesWhatWouldNotLoad();
    void roundTrip();
    void loadFailures_data();
    void loadFailures();
    void putOutcomes();
    void putWithoutItem_data();
    void putWithoutItem();
    void putFailsWithoutKeychain();
    void docSection_data();
    void docSection();
    void brokenIndexCopiedAsideByWriterOnly();
    void writerRefusesWhatItCannotRead_data();
    void writerRefusesWhatItCannotRead();
    void knownKeys_data();
    void knownKeys();
};

void TestEnvStore::initTestCase() {
    QVERIFY(m_data.isValid());
    // Test mode needs its own data folder.
    qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
    // The tests write and delete Keychain items, so a run outside the test service has to stop
    // here: a failure in initTestCase keeps the test functions from running. The child run skips
    // this check.
    if (!isChildRun()) QVERIFY(Keychain::isTestService());
    Clock::setShared(&m_clock);
}

void TestEnvStore::init() {
    // A fresh data folder per case.
    QDir(m_data.path()).removeRecursively();
    // removeRecursively deletes the folder itself along with its contents, so it has to be made
    // again before a test writes an index into it.
    QVERIFY(QDir().mkpath(m_data.path()));
    qputenv("ARKEL_DATA_DIR", QFile::encodeName(m_data.path()));
}

void TestEnvStore::cleanup() {
    // Setting empty data removes the item, which putWithoutItem uses as well. It must also succeed
    // where there is no item, since LISTED in knownKeys is never stored. A failed check leaves the
    // function before the list is cleared, so the names are tried again after the next row.
    for (const QString& n : std::as_const(m_names))
        QVERIFY(Keychain::setData({}, EnvStore::account(n)));
    m_names.clear();
}

// The rows pin down the rule: an ASCII letter or underscore first, then ASCII letters, digits or
// underscores, with 1 to 128 characters in total. Case is not restricted.
void TestEnvStore::validName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("space") << QStringLiteral("A B") << false;
    QTest::newRow("leading digit") << QStringLiteral("1BAD") << false;
    QTest::newRow("Cyrillic letter") << QStringLiteral("KEYЖ") << false;
    QTest::newRow("hyphen") << QStringLiteral("MY-KEY") << false;
    // A QString carries its length, so this name has two characters. A check that stopped at the
    // NUL would see just "A" and accept it.
    QTest::newRow("NUL byte") << QStringLiteral("A") + QChar(0) << false;
    QTest::newRow("APNS_P8") << QStringLiteral("APNS_P8") << true;
    QTest::newRow("leading underscore") << QStringLiteral("_HIDDEN") << true;
    QTest::newRow("lower case kept") << QStringLiteral("my_key") << true;
    QTest::newRow("digit inside") << QStringLiteral("K9") << true;
    // This row and the next mark the length limit from both sides: 128 characters pass and 129 do
    // not.
    QTest::newRow("128 letters") << QString(128, QLatin1Char('A')) << true;
    QTest::newRow("129 letters") << QString(129, QLatin1Char('A')) << false;
}

void TestEnvStore::validName() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(EnvStore::validName(name), valid);
}

// Pins the file format byte for byte, so a change in key order, spacing or escaping shows up here
// even if load could still read the result.
void TestEnvStore::saveBytes() {
    const EnvEntry b{QStringLiteral("B"),        QStringLiteral("Вельта Delmar"),
                     EnvEntry::Kind::file,       at("2026-03-01T09:15:42Z"),
                     at("2026-03-02T10:00:00Z"), QStringLiteral("/home/me/.env"),
                     QStringLiteral("Ключи")};
    // With no source and no section, this entry shows that absent optionals are left out of the
    // file rather than written as null.
    const EnvEntry a{
        QStringLiteral("A"),        QStringLiteral("g"), EnvEntry::Kind::value, at("2026-01-31T12:00:00Z"),
        at("2026-01-31T12:00:00Z"), std::nullopt,        std::nullopt};
    // B is passed before A, yet A comes first in the expected bytes: save sorts by name.
    QVERIFY(EnvStore::save({b, a}));
    // The format has a two-space indent, a space on both sides of the colon, keys in alphabetical
    // order, slashes escaped as \/, Cyrillic kept as UTF-8, and no newline after the closing
    // bracket.
    QCOMPARE(readFile(EnvStore::indexPath()), QByteArray("[\n"
                                                         "  {\n"
                                                         "    \"added\" : \"2026-01-31T12:00:00Z\",\n"
                                                         "    \"group\" : \"g\",\n"
                                                         "    \"kind\" : \"value\",\n"
                                                         "    \"name\" : \"A\",\n"
                                                         "    \"updated\" : \"2026-01-31T12:00:00Z\"\n"
                                                         "  },\n"
                                                         "  {\n"
                                                         "    \"added\" : \"2026-03-01T09:15:42Z\",\n"
                                                         "    \"docSection\" : \"Ключи\",\n"
                                                         "    \"group\" : \"Вельта Delmar\",\n"
                                                         "    \"kind\" : \"file\",\n"
                                                         "    \"name\" : \"B\",\n"
                                                         "    \"source\" : \"\\/home\\/me\\/.env\",\n"
                                                         "    \"updated\" : \"2026-03-02T10:00:00Z\"\n"
                                                         "  }\n"
                                                         "]"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(EnvStore::indexPath()).constData(), &st), 0);
    // The mask keeps the set-id and sticky bits as well as the nine permission bits, so the mode
    // must be exactly 0600: read and write for the owner and nothing else.
    QCOMPARE(st.st_mode & 07777, 0600u);
}

void TestEnvStore::saveEmpty() {
    QVERIFY(EnvStore::save({}));
    // The bytes are checked as well as the load, because load also returns an empty list for a
    // file it cannot use and so would not tell the two apart.
    QCOMPARE(readFile(EnvStore::indexPath()), QByteArray("[\n\n]"));
    QCOMPARE(EnvStore::load(), QList<EnvEntry>());
}

void TestEnvStore::saveRefusesWhatWouldNotLoad() {
    // Puts known content in place first, so the last check can show that a refused save leaves the
    // existing file as it was.
    QVERIFY(EnvStore::save({}));
    // Both dates are default-constructed and therefore invalid. Written out, such an entry could
    // not be read back, and load drops the whole list over one bad entry.
    EnvEntry undated{QStringLiteral("A"), QStringLiteral("g"), EnvEntry::Kind::value, {}, {}, {}, {}};
    QVERIFY(!EnvStore::save({undated}));
    QCOMPARE(readFile(EnvStore::indexPath()), QByteArray("[\n\n]"));
}

void TestEnvStore::roundTrip() {
    // Equal names keep their order: the sort is stable.
    const QList<EnvEntry> entries{
        {QStringLiteral("Z"), QStringLiteral("one"), EnvEntry::Kind::value, at("2026-01-01T00:00:00Z"),
         at("2026-01-01T00:00:00Z"), std::nullopt, QStringLiteral("s")},
        {QStringLiteral("M"), QStringLiteral("first"), EnvEntry::Kind::file, at("2026-01-02T00:00:00Z"),
         at("2026-01-03T00:00:00Z"), QStringLiteral("~/x"), std::nullopt},
        {QStringLiteral("M"), QStringLiteral("second"), EnvEntry::Kind::value, at("2026-01-02T00:00:00Z"),
         at("2026-01-02T00:00:00Z"), std::nullopt, std::nullopt},
    };
    // The input order Z, M "first", M "second" comes back as M "first", M "second", Z. Between
    // them the entries cover a section without a source, a source without a section, and neither.
    QVERIFY(EnvStore::save(entries));
    QCOMPARE(EnvStore::load(), (QList<EnvEntry>{entries[1], entries[2], entries[0]}));
}

// Loading is all or nothing. In the row "second is broken" a good entry followed by {} gives 0,
// not 1, so a caller never gets part of a damaged index.
void TestEnvStore::loadFailures_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("count");
    // The object stands without array brackets, so rows can alter it before wrapping it. They work
    // on a copy because replace, prepend and append change the array in place.
    const QByteArray good = R"({"added":"2026-01-01T00:00:00Z","group":"g","kind":"value","name":"A",)"
                            R"("updated":"2026-01-01T00:00:00Z"})";
    QTest::newRow("good entry") << "[" + good + "]" << 1;
    QTest::newRow("null optionals and unknown keys")
        << QByteArray(
               R"([{"added":"2026-01-01T00:00:00Z","group":"g","kind":"file","name":"A","source":null,)"
               R"("docSection":null,"extra":1,"updated":"2026-01-01T00:00:00Z"}])")
        << 1;
    QTest::newRow("not JSON") << QByteArray("[{") << 0;
    // The same object that loads inside an array is refused at the top level.
    QTest::newRow("object, not array") << good << 0;
    QTest::newRow("first lacks updated")
        << QByteArray(R"([{"added":"2026-01-01T00:00:00Z","group":"g","kind":"value","name":"A"},)") + good +
               "]"
        << 0;
    QTest::newRow("second is broken") << "[" + good + ",{}]" << 0;
    QTest::newRow("other kind")
        << QByteArray(good).replace("\"value\"", "\"secret\"").prepend("[").append("]") << 0;
    QTest::newRow("name a number") << QByteArray(good).replace("\"A\"", "7").prepend("[").append("]") << 0;
    QTest::newRow("source a number")
        << QByteArray(good).replace("}", ",\"source\":1}").prepend("[").append("]") << 0;
    // Added dates must be whole seconds with a zone. This row adds half a second and the next one
    // drops the Z, and either is enough to lose the list.
    QTest::newRow("date with fraction")
        << QByteArray(good)
               .replace("\"added\":\"2026-01-01T00:00:00Z\"", "\"added\":\"2026-01-01T00:00:00.5Z\"")
               .prepend("[")
               .append("]")
        << 0;
    QTest::newRow("date without zone")
        << QByteArray(good)
               .replace("\"added\":\"2026-01-01T00:00:00Z\"", "\"added\":\"2026-01-01T00:00:00\"")
               .prepend("[")
               .append("]")
        << 0;
    QTest::newRow("empty file") << QByteArray() << 0;
}

void TestEnvStore::loadFailures() {
    QFETCH(QByteArray, content);
    QFETCH(int, count);
    // Writes the index directly rather than through save, which would refuse or normalise such
    // content.
    QVERIFY(writeFile(EnvStore::indexPath(), content));
    QCOMPARE(EnvStore::load().size(), count);
}

// Takes one key through the four outcomes in turn: added, same, conflict, updated. Each step
// starts from the list and the Keychain item the previous one left, so the order of the blocks
// matters.
void TestEnvStore::putOutcomes() {
    const QString key = name("PUT");
    QList<EnvEntry> entries;
    // Read before the first put. The clock stands still until advance is called, so a new entry
    // gets this exact time as both its added and its updated date.
    const QDateTime first = m_clock.now();

    QCOMPARE(EnvStore::put(entries, key, "one", EnvEntry::Kind::value, QStringLiteral("g1"),
                           QStringLiteral("/a/.env"), QStringLiteral("S1"), false),
             EnvStore::Outcome::added);
    QCOMPARE(entries, (QList<EnvEntry>{{key, QStringLiteral("g1"), EnvEntry::Kind::value, first, first,
                                        QStringLiteral("/a/.env"), QStringLiteral("S1")}}));
    QCOMPARE(Keychain::getData(EnvStore::account(key)), std::optional<QByteArray>("one"));

    // The same bytes: group and source follow the import, the section stays when none is found,
    // and neither the kind nor the time changes.
    m_clock.advance(60);
    // The clock has moved and the kind passed is file, yet the expected entry keeps value and the
    // first time. That separates a repeated import from a real change.
    QCOMPARE(EnvStore::put(entries, key, "one", EnvEntry::Kind::file, QStringLiteral("g2"),
                           QStringLiteral("/b/.env"), std::nullopt, false),
             EnvStore::Outcome::same);
    QCOMPARE(entries, (QList<EnvEntry>{{key, QStringLiteral("g2"), EnvEntry::Kind::value, first, first,
                                        QStringLiteral("/b/.env"), QStringLiteral("S1")}}));

    // Other bytes without replacing: nothing changes, in the index or the Keychain.
    const QList<EnvEntry> before = entries;
    QCOMPARE(EnvStore::put(entries, key, "two", EnvEntry::Kind::value, QStringLiteral("g3"),
                           QStringLiteral("/c/.env"), QStringLiteral("S3"), false),
             EnvStore::Outcome::conflict);
    QCOMPARE(entries, before);
    QCOMPARE(Keychain::getData(EnvStore::account(key)), std::optional<QByteArray>("one"));

    // Replacing allowed.
    m_clock.advance(60);
    // Taken after both advances. The updated entry carries this time as its updated date and keeps
    // the first one as its added date, and now the kind follows the import too.
    const QDateTime later = m_clock.now();
    QCOMPARE(EnvStore::put(entries, key, "two", EnvEntry::Kind::file, QStringLiteral("g3"),
                           QStringLiteral("/c/.env"), QStringLiteral("S3"), true),
             EnvStore::Outcome::updated);
    QCOMPARE(entries, (QList<EnvEntry>{{key, QStringLiteral("g3"), EnvEntry::Kind::file, first, later,
                                        QStringLiteral("/c/.env"), QStringLiteral("S3")}}));
    QCOMPARE(Keychain::getData(EnvStore::account(key)), std::optional<QByteArray>("two"));
}

// Covers an entry that is still listed while its Keychain item is gone.
void TestEnvStore::putWithoutItem_data() {
    QTest::addColumn<bool>("replace");
    QTest::addColumn<EnvStore::Outcome>("outcome");
    QTest::newRow("without replacing") << false << EnvStore::Outcome::conflict;
    QTest::newRow("replacing") << true << EnvStore::Outcome::updated;
}

void TestEnvStore::putWithoutItem() {
    QFETCH(bool, replace);
    QFETCH(EnvStore::Outcome, outcome);
    const QString key = name("GONE");
    QList<EnvEntry> entries;
    QCOMPARE(EnvStore::put(entries, key, "v", EnvEntry::Kind::value, QStringLiteral("g"),
                           QStringLiteral("/x"), std::nullopt, false),
             EnvStore::Outcome::added);
    // Removes the item without going through the store, so the list still names a key that has no
    // value.
    QVERIFY(Keychain::setData({}, EnvStore::account(key)));
    // The bytes are the ones first stored, but there is nothing left to compare them with, so put
    // does not answer same. Without leave to replace it reports a conflict and stores nothing;
    // with it, the item is created again and the outcome is updated.
    QCOMPARE(EnvStore::put(entries, key, "v", EnvEntry::Kind::value, QStringLiteral("g"),
                           QStringLiteral("/x"), std::nullopt, replace),
             outcome);
    QCOMPARE(Keychain::getData(EnvStore::account(key)),
             replace ? std::optional<QByteArray>("v") : std::optional<QByteArray>());
}

// The body runs in two processes. The parent starts the child and returns, and the child skips the
// first block and makes the actual checks.
void TestEnvStore::putFailsWithoutKeychain() {
    if (!isChildRun()) {
        // A bus address that leads nowhere: every Keychain call fails.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The address goes into the child's environment alone, so the parent keeps a working
        // Keychain for the other tests.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + m_data.filePath(QStringLiteral("no-bus")));
        runInChild(env);
        return;
    }
    // Fixed names are enough here because no item can be stored, so there is nothing to hand to
    // cleanup.
    const EnvEntry existing{QStringLiteral("OLD"), QStringLiteral("g"), EnvEntry::Kind::value, m_clock.now(),
                            m_clock.now(),         std::nullopt,        std::nullopt};
    QList<EnvEntry> entries{existing};
    // Replacing is allowed in both calls, so the outcome cannot be a conflict and has to come from
    // the Keychain. NEW must not be added to the list, and OLD must keep its group and its missing
    // section although other ones are passed.
    QCOMPARE(EnvStore::put(entries, QStringLiteral("NEW"), "v", EnvEntry::Kind::value, QStringLiteral("g"),
                           QStringLiteral("/x"), std::nullopt, true),
             EnvStore::Outcome::failed);
    QCOMPARE(EnvStore::put(entries, QStringLiteral("OLD"), "v", EnvEntry::Kind::value, QStringLiteral("h"),
                           QStringLiteral("/x"), QStringLiteral("S"), true),
             EnvStore::Outcome::failed);
    QCOMPARE(entries, QList<EnvEntry>{existing});
}

// Each row gives a document, a name and the expected section: the first table cell if the mention
// is in a table row, otherwise the nearest heading above. A mention counts when it is a whole word
// outside a heading.
void TestEnvStore::docSection_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("name");
    QTest::addColumn<std::optional<QString>>("section");
    const QString doc = QString::fromUtf8(kDocument);
    const QString crlf = QString(doc).replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    // An empty section and no section are different results: some("") means a heading was found
    // with nothing in it, none means no usable mention.
    const auto some = [](const char* text) { return std::optional<QString>(QString::fromUtf8(text)); };
    const std::optional<QString> none;

    QTest::newRow("plain mention under a heading")
        << doc << QStringLiteral("REVENUECAT_SECRET_V2") << some("RevenueCat (01.11)");
    QTest::newRow("table row: first cell without asterisks")
        << doc << QStringLiteral("MESHY_API_KEY") << some("Meshy (3D)");
    // MESHY_API is the start of MESHY_API_KEY in the document. The underscore after it counts as
    // part of the word, so this is not a mention.
    QTest::newRow("followed by _ is no mention") << doc << QStringLiteral("MESHY_API") << none;
    QTest::newRow("CR LF, plain mention")
        << crlf << QStringLiteral("REVENUECAT_SECRET_V2") << some("RevenueCat (01.11)");
    QTest::newRow("CR LF, table row") << crlf << QStringLiteral("MESHY_API_KEY") << some("Meshy (3D)");
    // Lines end at \n, so the whole text is one heading line, and a mention inside a heading does
    // not count.
    QTest::newRow("lone CR ends no line")
        << QStringLiteral("## H\rKEY here") << QStringLiteral("KEY") << none;
    QTest::newRow("before any heading") << QStringLiteral("KEY\n## After") << QStringLiteral("KEY") << none;
    QTest::newRow("only in a heading") << QStringLiteral("## KEY\ntext") << QStringLiteral("KEY") << none;
    QTest::newRow("heading of only hashes is empty")
        << QStringLiteral("###\nKEY") << QStringLiteral("KEY") << some("");
    // Without its asterisks and spaces the first cell is empty, so the heading above is used
    // instead.
    QTest::newRow("cell of asterisks gives the heading")
        << QStringLiteral("# Top\n| ** * | KEY |") << QStringLiteral("KEY") << some("Top");
    QTest::newRow("cell trimmed of tabs")
        << QStringLiteral("# Top\n|\t**A**\t| KEY |") << QStringLiteral("KEY") << some("A");
    QTest::newRow("first mention wins")
        << QStringLiteral("# One\nKEY\n# Two\nKEY") << QStringLiteral("KEY") << some("One");
    // KEYS is rejected because a letter follows, and the search has to go on along the same line
    // to reach the separate KEY.
    QTest::newRow("later whole word on the same line")
        << QStringLiteral("# H\nKEYS and KEY") << QStringLiteral("KEY") << some("H");
    QTest::newRow("letter before") << QStringLiteral("# H\naKEY") << QStringLiteral("KEY") << none;
    QTest::newRow("Cyrillic letter after") << QStringLiteral("# H\nKEYж") << QStringLiteral("KEY") << none;
    QTest::newRow("digit after") << QStringLiteral("# H\nKEY2") << QStringLiteral("KEY") << none;
    // U+1D400 is a letter stored as two UTF-16 units. A check of just the unit before KEY would
    // see half of a pair, not a letter, and would wrongly take this for a mention.
    QTest::newRow("letter outside the BMP before")
        << QStringLiteral("# H\n") + QString::fromUcs4(U"\U0001D400") + QStringLiteral("KEY")
        << QStringLiteral("KEY") << none;
    QTest::newRow("punctuation around")
        << QStringLiteral("# H\n(`KEY`)") << QStringLiteral("KEY") << some("H");
    QTest::newRow("case-sensitive") << QStringLiteral("# H\nkey") << QStringLiteral("KEY") << none;
    // Stripping stops at the first character that is neither # nor a space. Here that is the tab,
    // so the tab and the second # stay in the section.
    QTest::newRow("heading drops # and spaces only")
        << QStringLiteral("#\t# Tab\nKEY") << QStringLiteral("KEY") << some("\t# Tab");
    QTest::newRow("empty document") << QString() << QStringLiteral("KEY") << none;
}

void TestEnvStore::docSection() {
    QFETCH(QString, document);
    QFETCH(QString, name);
    QFETCH(std::optional<QString>, section);
    QCOMPARE(EnvStore::docSection(name, document), section);
}

void TestEnvStore::brokenIndexCopiedAsideByWriterOnly() {
    // Well-formed JSON whose entry lacks most of its fields, so it is the content that makes the
    // index broken, not the syntax.
    const QByteArray broken = "[{\"name\":\"A\"}]";
    QVERIFY(writeFile(EnvStore::indexPath(), broken));
    const QDir folder(m_data.path());
    const QStringList pattern{QStringLiteral("env-broken-*")};

    // A reader gets an empty list and leaves no copy behind. Copying is left to the writer, which
    // is about to replace the file.
    QCOMPARE(EnvStore::load(), QList<EnvEntry>());
    QCOMPARE(folder.entryList(pattern, QDir::Files), QStringList());

    {
        // The block ends the writer's life before the index is read again below.
        std::optional<EnvStore::Writer> writer = EnvStore::Writer::begin();
        QVERIFY(writer);
        QCOMPARE(writer->entries(), QList<EnvEntry>());
        // The copy is named after the shared clock's time in seconds since the epoch, so the test
        // can work out the exact file name.
        const QString stamp = QString::number(m_clock.now().toSecsSinceEpoch());
        QCOMPARE(folder.entryList(pattern, QDir::Files), QStringList{"env-broken-" + stamp + ".json"});
        QCOMPARE(readFile(dataFile("env-broken-" + stamp + ".json")), broken);
        // entries() gives access to the writer's own list, so the append is what save then writes
        // over the broken index.
        writer->entries().append({QStringLiteral("A"), QStringLiteral("g"), EnvEntry::Kind::value,
                                  m_clock.now(), m_clock.now(), std::nullopt, std::nullopt});
        QVERIFY(writer->save());
    }
    QCOMPARE(EnvStore::load().size(), 1);

    // A good index is not copied.
    {
        std::optional<EnvStore::Writer> writer = EnvStore::Writer::begin();
        QVERIFY(writer);
        QCOMPARE(writer->entries().size(), 1);
    }
    QCOMPARE(folder.entryList(pattern, QDir::Files).size(), 1);
}

void TestEnvStore::writerRefusesWhatItCannotRead_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
}

// A damaged file can be copied aside and replaced, but a folder or a FIFO in its place cannot be
// read at all. There begin returns nothing, so no writer exists that could save over it.
void TestEnvStore::writerRefusesWhatItCannotRead() {
    QFETCH(QString, kind);
    const QByteArray path = QFile::encodeName(EnvStore::indexPath());
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(EnvStore::indexPath()));
    else
        QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    // A plain open of a FIFO for reading waits for a writer, and none comes here, so a load that
    // opened it that way would hang the test.
    QCOMPARE(EnvStore::load(), QList<EnvEntry>());
    QVERIFY(!EnvStore::Writer::begin());
}

void TestEnvStore::knownKeys_data() {
    QTest::addColumn<QString>("index");
    // Whether the keys the bridge knows are the index's own (with its group), else the Keychain's.
    QTest::addColumn<bool>("fromIndex");
    QTest::newRow("a good index") << QStringLiteral("good") << true;
    // A missing index counts as a usable, empty one. The stored key must then not appear, although
    // the Keychain holds it.
    QTest::newRow("no index") << QStringLiteral("missing") << true;
    QTest::newRow("damaged") << QStringLiteral("damaged") << false;
    QTest::newRow("a folder in its place") << QStringLiteral("folder") << false;
    QTest::newRow("a FIFO in its place") << QStringLiteral("fifo") << false;
    QTest::newRow("larger than any index") << QStringLiteral("huge") << false;
}

// The keys the bridge answers from: the index, or, when the index cannot be used, what the Keychain
// holds; the index itself is left as it is.
void TestEnvStore::knownKeys() {
    QFETCH(QString, index);
    QFETCH(bool, fromIndex);
    // LISTED goes into the index at most and STORED into the Keychain alone, so the names that
    // come back tell which source was used.
    const QString listed = name("LISTED");
    const QString stored = name("STORED");
    QVERIFY(Keychain::setData("value", EnvStore::account(stored)));
    const QByteArray path = QFile::encodeName(EnvStore::indexPath());
    if (index == QLatin1String("good"))
        QVERIFY(EnvStore::save({{listed, QStringLiteral("g"), EnvEntry::Kind::value, m_clock.now(),
                                 m_clock.now(), std::nullopt, std::nullopt}}));
    if (index == QLatin1String("damaged")) QVERIFY(writeFile(EnvStore::indexPath(), "[{\"name\":"));
    if (index == QLatin1String("folder")) QVERIFY(QDir().mkdir(EnvStore::indexPath()));
    if (index == QLatin1String("fifo")) QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    if (index == QLatin1String("huge")) {
        // The file starts as a valid empty list and is then stretched with zero bytes to one byte
        // past the limit. Truncate sets the size without the test having to write that much data.
        QVERIFY(writeFile(EnvStore::indexPath(), "[]"));
        QCOMPARE(::truncate(path.constData(), EnvStore::kIndexLimit + 1), 0);
    }
    struct stat before {};
    // lstat looks at the entry itself and does not open it, so it works for a folder or a FIFO
    // too. For the missing index it fails, and the check after the call expects it to fail again.
    const bool there = ::lstat(path.constData(), &before) == 0;

    QStringList names;
    for (const EnvEntry& entry : EnvStore::known())
        names.append(entry.name);
    // From the index the names must match exactly. From the Keychain membership is enough, so
    // other items under the same service do not disturb the check.
    if (fromIndex)
        QCOMPARE(names, index == QLatin1String("good") ? QStringList{listed} : QStringList{});
    else
        QVERIFY2(names.contains(stored) && !names.contains(listed), qPrintable(names.join(u' ')));
    struct stat after {};
    QCOMPARE(::lstat(path.constData(), &after) == 0, there);
    // The same inode means the index was not swapped for a new file while the keys were looked up.
    if (there) QCOMPARE(after.st_ino, before.st_ino);
}

// This main creates no GUI application, so the tests run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestEnvStore)
#include "TestEnvStore.moc"
