/*
 * Checks how module settings are turned into bytes and back by two stores: one keeps a JSON file
 * per module under the hub, the other keeps JSON data under a key in a defaults suite. The edition
 * decides which store is made. Both are held to the same contract: a save returns an empty
 * optional on success and a failure otherwise, while a load that finds nothing usable returns
 * empty values. Folder locations are set once; before each case the hub is removed and a new suite
 * is chosen, so no case sees another's settings.
 */
#include "kit/hub/ModuleSettings.h"
#include "kit/hub/VeltaHub.h"
#include "platform/Defaults.h"
#include "tests/Restrictions.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Lets QTest carry these values in a data column. It has to stand at global scope, ahead of the
// first use.
Q_DECLARE_METATYPE(LMValues)

namespace {

// The mask keeps at most 07777, so 0xffff can never equal a real mode and a missing file fails the
// comparison.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xffff;
}

QByteArray fixture(const char* name) {
    return readFile(QStringLiteral(FIXTURES_DIR "/modules/") + QLatin1String(name));
}

// Listed with mode first on purpose of comparison: the saved bytes below have limit first, so they
// show the writer's key order and not this one.
const LMValues kLimitAndMode{{QStringLiteral("mode"), QStringLiteral("fast")}, {QStringLiteral("limit"), 5}};

} // namespace

// Both settings stores in a hub and a defaults folder of the test's own, and the reader they share.
class TestSettingsStores : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Raised before use, so the first suite is test.modules.1 and no name comes twice.
    int m_suites = 0;

    QString hub() const { return m_dir.filePath(QStringLiteral("hub")); }
    QString defaultsFolder() const { return m_dir.filePath(QStringLiteral("defaults")); }
    // A suite of this case's own: suites stay open for the whole process.
    QString freshSuite() { return QStringLiteral("test.modules.%1").arg(++m_suites); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Set before any case opens a suite, so the defaults land in the temporary folder.
        qputenv("ARKEL_DEFAULTS_DIR", QFile::encodeName(defaultsFolder()));
        LMHub::setRoot(hub());
    }
    void init() {
        // Removing a folder that does not exist succeeds, so this also holds before the first
        // case. A plain file at that path would be left alone.
        QVERIFY(QDir(hub()).removeRecursively());
        LMDefaultsSettingsStore::setSuite(freshSuite());
    }

    void editions_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<LMEdition>>("edition");
        QTest::newRow("owner") << "owner" << std::optional<LMEdition>(LMEdition::owner);
        QTest::newRow("store") << "store" << std::optional<LMEdition>(LMEdition::store);
        QTest::newRow("Owner") << "Owner" << std::optional<LMEdition>();
        QTest::newRow("empty") << "" << std::optional<LMEdition>();
    }
    // Matching is exact: Owner with a capital gives no edition. Known names must also convert back
    // to the same text.
    void editions() {
        QFETCH(QString, raw);
        QFETCH(std::optional<LMEdition>, edition);
        QCOMPARE(LMEdition::fromRaw(raw), edition);
        if (edition) QCOMPARE(edition->raw(), raw);
    }

    void storesOfEditions() {
        QCOMPARE(LMEdition::current(), LMEdition::owner);
        // The cast yields null for any other store type, so the check is on the concrete class
        // behind the common pointer.
        QVERIFY(dynamic_cast<const LMFileSettingsStore*>(LMSettingsStores::make(LMEdition::owner).get()));
        QVERIFY(dynamic_cast<const LMDefaultsSettingsStore*>(LMSettingsStores::make(LMEdition::store).get()));
        QVERIFY(dynamic_cast<const LMFileSettingsStore*>(LMSettingsStores::current().get()));
        QCOMPARE(LMFileSettingsStore().place(), hub() + "/settings");
        QCOMPARE(LMFileSettingsStore::path("notes"), hub() + "/settings/notes.json");
        // Only the name is looked at here and nothing is saved. The next init() replaces the
        // suite.
        LMDefaultsSettingsStore::setSuite(LMDefaultsSettingsStore::appGroup);
        QCOMPARE(LMDefaultsSettingsStore().place(),
                 QStringLiteral("UserDefaults(K8Z3RW1YQP.app.delmar.velta)"));
    }

    void decode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<LMValues>("expected");
        // Fractions, exponents, null, arrays and objects are left out; 0 and 1 stay integers.
        QTest::newRow("members") << fixture("members.json")
                                 << LMValues{{"b", 2},
                                             {"c", true},
                                             {"d", QStringLiteral("a \"text\" with é")},
                                             {"i", 0},
                                             {"j", 1}};
        QTest::newRow("a top-level array") << fixture("top-array.json") << LMValues();
        QTest::newRow("null") << fixture("top-null.json") << LMValues();
        QTest::newRow("broken JSON") << fixture("broken.json") << LMValues();
        QTest::newRow("empty") << QByteArray() << LMValues();
        QTest::newRow("an empty object") << QByteArray("{}") << LMValues();
        // 9223372036854775808 is one more than the largest signed 64-bit integer, so a is left
        // out, while the negative number is exactly the smallest one and is kept.
        QTest::newRow("beyond 64 bits") << QByteArray(R"({"a":9223372036854775808,"b":-9223372036854775808})")
                                        << LMValues{{"b", std::numeric_limits<qint64>::min()}};
        // Text after a complete object voids the whole result, including the member already read.
        QTest::newRow("after the object") << QByteArray(R"({"a":1} x)") << LMValues();
        QTest::newRow("a broken member ends it all") << QByteArray(R"({"a":1,"b":[1,}})") << LMValues();
        // The byte C3 opens a two-byte sequence, but a quote follows, so the text is not valid
        // UTF-8 and nothing is kept.
        QTest::newRow("bad UTF-8") << QByteArray("{\"a\":\"\xc3\"}") << LMValues();
    }
    void decode() {
        QFETCH(QByteArray, bytes);
        QFETCH(LMValues, expected);
        QCOMPARE(LMFileSettingsStore::decode(bytes), expected);
    }

    // A missing file and a missing key both mean defaults still apply: the result is empty values,
    // not an error.
    void neverSaved() {
        QCOMPARE(LMFileSettingsStore().load("notes"), LMValues());
        QCOMPARE(LMDefaultsSettingsStore().load("notes"), LMValues());
    }

    void fileBytes() {
        const LMFileSettingsStore store;
        QCOMPARE(store.save("notes", kLimitAndMode), std::nullopt);
        const QString path = LMFileSettingsStore::path("notes");
        // The exact layout is fixed: sorted keys, two spaces of indent, a space on both sides of
        // the colon and no final newline.
        QCOMPARE(readFile(path), QByteArray("{\n  \"limit\" : 5,\n  \"mode\" : \"fast\"\n}"));
        // Settings are readable and writable by the owner alone, and their folder is closed to
        // everyone else.
        QCOMPARE(modeOf(path), 0600u);
        QCOMPARE(modeOf(LMFileSettingsStore::dir()), 0700u);
        QCOMPARE(store.load("notes"), kLimitAndMode);
        // Slashes stay plain.
        QCOMPARE(store.save("notes", {{"path", QStringLiteral("/tmp/a")}}), std::nullopt);
        QCOMPARE(readFile(path), QByteArray("{\n  \"path\" : \"/tmp/a\"\n}"));
        QCOMPARE(store.save("notes", {}), std::nullopt);
        // An empty object keeps a blank line between its braces, and still loads as empty values.
        QCOMPARE(readFile(path), QByteArray("{\n\n}"));
        QCOMPARE(store.load("notes"), LMValues());
    }

    // An id that is no plain file name never leads out of the settings folder.
    void unsafeIds() {
        const LMFileSettingsStore store;
        QVERIFY(QDir().mkpath(hub()));
        // This is the file that the id ../settings would reach if it were simply joined to the
        // settings folder.
        QVERIFY(writeFile(hub() + "/settings.json", R"({"disabled":["x"]})"));
        QCOMPARE(store.load("../settings"), LMValues());
        const std::optional<LMSettingsFailure> failure = store.save("../settings", kLimitAndMode);
        QVERIFY(failure);
        QVERIFY2(failure->description().contains("../settings"), qPrintable(failure->description()));
        // This failure carries a description but no LMSettingsError, unlike the defaults store's
        // failures below.
        QCOMPARE(failure->error(), std::nullopt);
        QCOMPARE(readFile(hub() + "/settings.json"), QByteArray(R"({"disabled":["x"]})"));
        // The id is refused before anything is created, so not even the settings folder appears.
        QVERIFY(!QFile::exists(LMFileSettingsStore::dir()));
    }

    void fileStoreFailure() {
        // A file where the hub folder would be.
        QVERIFY(writeFile(hub(), "not a folder"));
        const std::optional<LMSettingsFailure> failure = LMFileSettingsStore().save("notes", kLimitAndMode);
        QVERIFY(failure);
        QCOMPARE(failure->error(), std::nullopt);
        QVERIFY(!failure->description().isEmpty());
        // init() clears only a folder, so this file has to go here or the following cases could
        // not create the hub.
        QVERIFY(QFile::remove(hub()));
    }

    void defaultsBytes() {
        const LMDefaultsSettingsStore store;
        const QString suite = LMDefaultsSettingsStore::suite();
        QCOMPARE(store.save("notes", kLimitAndMode), std::nullopt);
        // The same values as in the file store, but in compact form without spaces or line breaks.
        QCOMPARE(Defaults::suite(suite)->data("lm.settings.notes"),
                 QByteArray(R"({"limit":5,"mode":"fast"})"));
        QCOMPARE(store.load("notes"), kLimitAndMode);
        QCOMPARE(store.save("notes", {}), std::nullopt);
        QCOMPARE(Defaults::suite(suite)->data("lm.settings.notes"), QByteArray("{}"));
        // Another kind of value under the key is no data.
        QCOMPARE(Defaults::suite(suite)->setText("lm.settings.notes", R"({"limit":5})"), std::nullopt);
        QCOMPARE(store.load("notes"), LMValues());
        // The defaults hold what the shared reader reads.
        QCOMPARE(Defaults::suite(suite)->setData("lm.settings.notes", fixture("members.json")), std::nullopt);
        // Both sides decode the same fixture, so the two stores cannot drift apart in what they
        // accept.
        QCOMPARE(store.load("notes"), LMFileSettingsStore::decode(fixture("members.json")));
    }

    void defaultsSuiteThatCannotBeNamed() {
        // A suite name with a path in it opens no store: saving reports that name back, and
        // loading gives empty values.
        LMDefaultsSettingsStore::setSuite("../elsewhere");
        const LMDefaultsSettingsStore store;
        QCOMPARE(store.save("notes", kLimitAndMode),
                 LMSettingsFailure(LMSettingsError::noStore("../elsewhere")));
        QCOMPARE(store.load("notes"), LMValues());
        QCOMPARE(LMSettingsError::noStore("../elsewhere").description(),
                 QStringLiteral("noStore(\"../elsewhere\")"));
    }

    // A lost write is a failure too, and the value stays what is on disk.
    void defaultsFolderNotWritable() {
        const LMDefaultsSettingsStore store;
        const QString suite = LMDefaultsSettingsStore::suite();
        QCOMPARE(store.save("notes", kLimitAndMode), std::nullopt);
        // Without write permission the folder can still be listed and entered, so loads keep
        // working while saves fail.
        QVERIFY(QFile::setPermissions(defaultsFolder(), QFile::ReadOwner | QFile::ExeOwner));
        {
            // The restriction lasts for this block only, and the folder's permissions are given
            // back after it ends.
            const WithoutOverride asUser;
            QCOMPARE(store.save("notes", {{"limit", 6}}), LMSettingsFailure(LMSettingsError::noStore(suite)));
            // A key never written before is tried as well, so both replacing and creating are
            // covered.
            QCOMPARE(store.save("other", {{"limit", 6}}), LMSettingsFailure(LMSettingsError::noStore(suite)));
            // The limit is still 5: the refused 6 must not linger in memory and be handed out as
            // if saved.
            QCOMPARE(store.load("notes"), kLimitAndMode);
            QCOMPARE(store.load("other"), LMValues());
        }
        // Write access returns for whatever runs next and for the removal of the temporary folder.
        QVERIFY(
            QFile::setPermissions(defaultsFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Read once more now that writing is possible, to show that the refused value was not
        // stored late.
        QCOMPARE(store.load("notes"), kLimitAndMode);
    }
};

QTEST_GUILESS_MAIN(TestSettingsStores)
#include "TestSettingsStores.moc"
