/*
 * Checks how one module's settings are loaded, checked, saved and shared. A test builds an
 * LMModuleSettings from declaration(), writes through it, and then compares the values in memory,
 * the JSON on disk and the valuesChanged signals it counted. The hub root is moved once to a
 * temporary folder, and init() empties the settings folder and drops the shared instances before
 * each test, so no test sees what another wrote. FailingStore takes the place of the file store
 * where a save has to fail.
 */
#include "kit/hub/ModuleSettings.h"
#include "kit/hub/VeltaHub.h"
#include "tests/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Lets a QVariant carry LMValues, so that writes() can take the signal's argument back out of the
// spy with value<LMValues>().
Q_DECLARE_METATYPE(LMValues)

namespace {

// The same text goes into all three languages, so no result here depends on the language in use.
LMText title(const char* en) {
    return {QString::fromUtf8(en), QString::fromUtf8(en), QString::fromUtf8(en)};
}

// A flag, a bounded stepped number, a text and a choice.
QList<LMSetting> declaration() {
    // With the range 1...10 and a step of 5, 7 is within bounds but off the steps, while 11 is out
    // of bounds; writes() tells the two apart.
    return {
        LMSetting::boolean("sync", true, title("Sync")),
        LMSetting::integer("limit", 5, title("Limit"), LMIntRange{1, 10}, 5),
        LMSetting::string("name", "notes", title("Name")),
        LMSetting::choice("mode", "fast", title("Mode"), {{"fast", title("Fast")}, {"slow", title("Slow")}})};
}

// Has to list the same keys and defaults as declaration(), because tests compare whole value sets
// with it.
const LMValues kDefaults{
    {"sync", true}, {"limit", 5}, {"name", QStringLiteral("notes")}, {"mode", QStringLiteral("fast")}};

// Remembers what it was given and refuses every save.
class FailingStore final : public LMSettingsStore {
public:
    explicit FailingStore(LMValues stored)
        : m_stored(std::move(stored)) {}
    QString place() const override { return QStringLiteral("nowhere"); }
    // Gives the same values for any module, before and after a save, since save() keeps nothing.
    LMValues load(const QString&) const override { return m_stored; }
    // Counts the call before refusing it, so a test can tell a failed save from a write that was
    // turned down earlier.
    std::optional<LMSettingsFailure> save(const QString&, const LMValues&) const override {
        ++saves;
        return LMSettingsFailure::file(QStringLiteral("disk full"));
    }
    // Mutable because save() is const in the interface.
    mutable int saves = 0;

private:
    LMValues m_stored;
};

} // namespace

// One module's values over the file store of a hub of the test's own, over a store that fails, and
// the process-wide shared instances.
class TestModuleSettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString file(const QString& module) const { return LMFileSettingsStore::path(module); }
    // Builds a new instance on each call, past the shared cache, so a second call reads the file
    // again. The object is constructed straight in the caller's variable; a QObject could not be
    // copied or moved there.
    LMModuleSettings over(const char* module) {
        return LMModuleSettings(QString::fromLatin1(module), declaration(),
                                LMSettingsStores::make(LMEdition::owner));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Has to come before init(), which deletes the settings folder: by then the root must
        // already point into the temporary folder.
        LMHub::setRoot(m_dir.path());
    }
    void init() {
        // removeRecursively() also returns true when the folder does not exist, as before the
        // first write.
        QVERIFY(QDir(LMFileSettingsStore::dir()).removeRecursively());
        // Shared instances hold their values in memory and would outlive the deleted files.
        LMModuleSettings::forgetShared();
    }

    void startsAtTheDefaults() {
        LMModuleSettings settings = over("notes");
        QCOMPARE(settings.values(), kDefaults);
        QVERIFY(settings.isDefault());
        QCOMPARE(settings.module(), QStringLiteral("notes"));
        QCOMPARE(settings.store().place(), LMFileSettingsStore::dir());
        QCOMPARE(settings.boolean("sync"), true);
        QCOMPARE(settings.integer("limit"), 5);
        // A choice is held as the id of its option, so it is read as a string.
        QCOMPARE(settings.string("mode"), QStringLiteral("fast"));
        // Reads of another kind give nothing.
        QCOMPARE(settings.integer("sync"), std::nullopt);
        QCOMPARE(settings.setting("mode")->kind.choices.size(), 2);
        // An undeclared key has no setting and no value, yet it counts as being at its default.
        QCOMPARE(settings.setting("missing"), std::nullopt);
        QCOMPARE(settings.value("missing"), std::nullopt);
        QVERIFY(settings.isDefault("missing"));
        // Loading without a file does not create one.
        QVERIFY(!QFile::exists(file("notes")));
    }

    // What the declaration no longer allows loads as the default; the file stays as it is.
    void wrongStoredValuesLoadAsDefaults() {
        // "yes" is no bool, 99 is outside 1...10, "medium" is no option and "extra" is not
        // declared. Values are judged one by one, so "work" still loads beside the refused ones.
        const QByteArray stored = R"({"sync":"yes","limit":99,"name":"work","mode":"medium","extra":1})";
        QVERIFY(writeFile(file("notes"), stored));
        LMModuleSettings settings = over("notes");
        LMValues expected = kDefaults;
        expected.insert("name", QStringLiteral("work"));
        QCOMPARE(settings.values(), expected);
        QVERIFY(!settings.isDefault());
        // The stored 99 gave way to 5, so limit counts as default although the file still holds
        // another number.
        QVERIFY(settings.isDefault("limit"));
        QVERIFY(!settings.isDefault("name"));
        QCOMPARE(readFile(file("notes")), stored);
    }

    void writes_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<LMValue>("value");
        // An empty error means that the write has to succeed; writes() branches on it.
        QTest::addColumn<std::optional<LMSettingsError>>("error");
        QTest::newRow("11 beyond 1...10")
            << "limit" << LMValue(11) << std::optional(LMSettingsError::wrongValue("limit"));
        // Only the range limits what can be stored. The step does not, so 7 is accepted with a
        // step of 5.
        QTest::newRow("7 between steps of 5") << "limit" << LMValue(7) << std::optional<LMSettingsError>();
        QTest::newRow("an unknown option") << "mode" << LMValue(QStringLiteral("medium"))
                                           << std::optional(LMSettingsError::wrongValue("mode"));
        QTest::newRow("an option") << "mode" << LMValue(QStringLiteral("slow"))
                                   << std::optional<LMSettingsError>();
        QTest::newRow("a bool for a text")
            << "name" << LMValue(true) << std::optional(LMSettingsError::wrongValue("name"));
        // Nothing is converted: the text "true" is not taken for the bool.
        QTest::newRow("a text for a bool") << "sync" << LMValue(QStringLiteral("true"))
                                           << std::optional(LMSettingsError::wrongValue("sync"));
        QTest::newRow("an undeclared key")
            << "extra" << LMValue(1) << std::optional(LMSettingsError::undeclared("extra"));
    }
    void writes() {
        QFETCH(QString, key);
        QFETCH(LMValue, value);
        QFETCH(std::optional<LMSettingsError>, error);
        LMModuleSettings settings = over("notes");
        QSignalSpy told(&settings, &LMModuleSettings::valuesChanged);
        const std::optional<LMSettingsFailure> failure = settings.set(key, value);
        if (error) {
            QCOMPARE(failure, LMSettingsFailure(*error));
            QCOMPARE(failure->error(), error);
            // A refused write leaves no trace: the values stay, no signal is sent and no file
            // appears.
            QCOMPARE(settings.values(), kDefaults);
            QCOMPARE(told.count(), 0);
            QVERIFY(!QFile::exists(file("notes")));
            return;
        }
        QCOMPARE(failure, std::nullopt);
        QCOMPARE(settings.value(key), value);
        QCOMPARE(told.count(), 1);
        QCOMPARE(told.first().first().value<LMValues>(), settings.values());
        // Only the written key reaches the file, as the other three are at their defaults.
        QCOMPARE(LMFileSettingsStore::decode(readFile(file("notes"))), (LMValues{{key, value}}));
        // Another instance reads what was written.
        QCOMPARE(over("notes").value(key), value);
    }

    // The typed forms check the kind as the value form does.
    void typedWrites() {
        LMModuleSettings settings = over("notes");
        QCOMPARE(settings.set("name", true), LMSettingsFailure(LMSettingsError::wrongValue("name")));
        QCOMPARE(settings.set("sync", 1), LMSettingsFailure(LMSettingsError::wrongValue("sync")));
        QCOMPARE(settings.set("limit", qint64(10)), std::nullopt);
        QCOMPARE(settings.set("limit", QStringLiteral("10")),
                 LMSettingsFailure(LMSettingsError::wrongValue("limit")));
        // Option ids are compared with their case, so "Slow" is refused and "slow" is taken.
        QCOMPARE(settings.set("mode", QStringLiteral("Slow")),
                 LMSettingsFailure(LMSettingsError::wrongValue("mode")));
        QCOMPARE(settings.set("mode", QStringLiteral("slow")), std::nullopt);
        QCOMPARE(settings.set("sync", false), std::nullopt);
        // An empty text is a value of its own. It differs from the default "notes", so it is
        // stored rather than treated as missing.
        QCOMPARE(settings.set("name", QString()), std::nullopt);
        QCOMPARE(LMFileSettingsStore::decode(readFile(file("notes"))),
                 (LMValues{
                     {"limit", 10}, {"mode", QStringLiteral("slow")}, {"name", QString()}, {"sync", false}}));
    }

    // Only values off their defaults are stored; at the defaults the entry is an empty object.
    void writeThrough() {
        LMModuleSettings settings = over("notes");
        QCOMPARE(settings.set("limit", 10), std::nullopt);
        QCOMPARE(settings.set("mode", QStringLiteral("slow")), std::nullopt);
        // Compares the bytes, so the indentation, the spacing and the order of the keys are fixed
        // too.
        QCOMPARE(readFile(file("notes")), QByteArray("{\n  \"limit\" : 10,\n  \"mode\" : \"slow\"\n}"));
        // Writing the default value takes the key out of the file, just as a reset does.
        QCOMPARE(settings.set("limit", 5), std::nullopt);
        QCOMPARE(readFile(file("notes")), QByteArray("{\n  \"mode\" : \"slow\"\n}"));
        // values() still lists the four declared settings, whatever the file leaves out.
        QCOMPARE(settings.values().size(), 4);
        QCOMPARE(settings.reset("mode"), std::nullopt);
        QCOMPARE(LMFileSettingsStore::decode(readFile(file("notes"))), LMValues());
        QCOMPARE(settings.reset("extra"), LMSettingsFailure(LMSettingsError::undeclared("extra")));

        QCOMPARE(settings.set("sync", false), std::nullopt);
        QCOMPARE(settings.set("name", QStringLiteral("work")), std::nullopt);
        QVERIFY(!settings.isDefault());
        // Made after the writes above, so it counts only what resetAll() sends.
        QSignalSpy told(&settings, &LMModuleSettings::valuesChanged);
        QCOMPARE(settings.resetAll(), std::nullopt);
        // Two values change, sync and name, but the signal comes once.
        QCOMPARE(told.count(), 1);
        QCOMPARE(readFile(file("notes")), QByteArray("{\n\n}"));
        QCOMPARE(settings.values(), kDefaults);
        QVERIFY(settings.isDefault());
    }

    // A stored entry that holds refused or undeclared values keeps them until the next write.
    void loadWritesNothing() {
        const QByteArray stored = R"({"limit":99,"extra":1})";
        QVERIFY(writeFile(file("notes"), stored));
        LMModuleSettings settings = over("notes");
        settings.reload();
        QCOMPARE(readFile(file("notes")), stored);
        QCOMPARE(settings.set("sync", false), std::nullopt);
        // The write builds the entry anew from the accepted values that are off their defaults, so
        // 99 and "extra" are gone.
        QCOMPARE(LMFileSettingsStore::decode(readFile(file("notes"))), (LMValues{{"sync", false}}));
    }

    void reloadSeesAnotherWriter() {
        LMModuleSettings settings = over("notes");
        QSignalSpy told(&settings, &LMModuleSettings::valuesChanged);
        QVERIFY(writeFile(file("notes"), R"({"limit":10})"));
        // The instance does not notice the new file by itself: 5 stays until reload().
        QCOMPARE(settings.integer("limit"), 5);
        settings.reload();
        QCOMPARE(settings.integer("limit"), 10);
        QCOMPARE(told.count(), 1);
    }

    void failedSaveChangesNothing() {
        // The test keeps its own pointer to the store, to read the save count later.
        auto store = std::make_shared<FailingStore>(LMValues{{"limit", 10}});
        LMModuleSettings settings("notes", declaration(), store);
        QCOMPARE(settings.integer("limit"), 10);
        QSignalSpy told(&settings, &LMModuleSettings::valuesChanged);
        // 5 is a valid value, so this write passes the checks and fails only in the store.
        const std::optional<LMSettingsFailure> failure = settings.set("limit", 5);
        QCOMPARE(failure, LMSettingsFailure::file("disk full"));
        QCOMPARE(failure->description(), QStringLiteral("disk full"));
        QCOMPARE(settings.resetAll(), LMSettingsFailure::file("disk full"));
        QCOMPARE(settings.reset("limit"), LMSettingsFailure::file("disk full"));
        // One save each for set(), resetAll() and reset().
        QCOMPARE(store->saves, 3);
        // New values count only once they are saved, so the loaded 10 stays and no signal is sent.
        QCOMPARE(settings.integer("limit"), 10);
        QVERIFY(!settings.isDefault());
        QCOMPARE(told.count(), 0);
        // A refusal never reaches the store.
        QCOMPARE(settings.set("limit", 11), LMSettingsFailure(LMSettingsError::wrongValue("limit")));
        QCOMPARE(store->saves, 3);
    }

    // The first declaration of a repeated key counts, and the key is stored once.
    void repeatedKey() {
        const QList<LMSetting> declared{LMSetting::integer("limit", 5, title("Limit"), LMIntRange{1, 10}),
                                        LMSetting::integer("limit", 50, title("Limit"), LMIntRange{40, 60})};
        // 45 fits the second range, 40...60, but the first one, 1...10, decides, so it loads as 5.
        QVERIFY(writeFile(file("notes"), R"({"limit":45})"));
        LMModuleSettings settings("notes", declared, LMSettingsStores::make(LMEdition::owner));
        QCOMPARE(settings.integer("limit"), 5);
        QVERIFY(settings.isDefault());
        QCOMPARE(settings.set("limit", 45), LMSettingsFailure(LMSettingsError::wrongValue("limit")));
        // 50 is the second declaration's own default and is refused all the same.
        QCOMPARE(settings.set("limit", 50), LMSettingsFailure(LMSettingsError::wrongValue("limit")));
        QCOMPARE(settings.set("limit", 7), std::nullopt);
        QCOMPARE(readFile(file("notes")), QByteArray("{\n  \"limit\" : 7\n}"));
        QCOMPARE(settings.values().size(), 1);
        QCOMPARE(settings.resetAll(), std::nullopt);
        QCOMPARE(readFile(file("notes")), QByteArray("{\n\n}"));
        QVERIFY(settings.isDefault());
    }

    void emptyDeclaration() {
        LMModuleSettings settings("notes", {}, LMSettingsStores::make(LMEdition::owner));
        QVERIFY(settings.values().isEmpty());
        QVERIFY(settings.isDefault());
        // With nothing to store, resetAll() still writes the entry, as an empty object.
        QCOMPARE(settings.resetAll(), std::nullopt);
        QCOMPARE(readFile(file("notes")), QByteArray("{\n\n}"));
    }

    void sharedInstances() {
        // first and second are held until the test ends, so a new instance cannot land on an old
        // address and make the pointer comparisons mislead.
        const std::shared_ptr<LMModuleSettings> first = LMModuleSettings::shared("notes", declaration());
        QCOMPARE(first->store().place(), LMFileSettingsStore::dir());
        QCOMPARE(LMModuleSettings::shared("notes", declaration()), first);
        QVERIFY(LMModuleSettings::shared("tasks", declaration()) != first);
        // A declaration that differs in any field, a title here, replaces the cached instance.
        QList<LMSetting> retitled = declaration();
        retitled[2].title.id = QStringLiteral("Nama");
        const std::shared_ptr<LMModuleSettings> second = LMModuleSettings::shared("notes", retitled);
        QVERIFY(second != first);
        QCOMPARE(LMModuleSettings::shared("notes", retitled), second);
        QVERIFY(LMModuleSettings::shared("notes", declaration()) != second);
    }

    void forgetShared() {
        const std::shared_ptr<LMModuleSettings> first = LMModuleSettings::shared("notes", declaration());
        // Written after first has loaded. The cached instance therefore still says 5, and only one
        // built after forgetShared() reads 10.
        QVERIFY(writeFile(file("notes"), R"({"limit":10})"));
        QCOMPARE(LMModuleSettings::shared("notes", declaration())->integer("limit"), 5);
        LMModuleSettings::forgetShared();
        const std::shared_ptr<LMModuleSettings> fresh = LMModuleSettings::shared("notes", declaration());
        QVERIFY(fresh != first);
        QCOMPARE(fresh->integer("limit"), 10);
        // The one handed out before keeps working.
        QCOMPARE(first->set("sync", false), std::nullopt);
        QCOMPARE(first->boolean("sync"), false);
    }
};

// No widgets are made, so an application without a GUI is enough. The .moc include below is needed
// because a Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestModuleSettings)
#include "TestModuleSettings.moc"
