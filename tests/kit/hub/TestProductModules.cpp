/*
 * Checks how LMModuleRegistry judges a list of module types and how it opens them. One group of
 * tests feeds hand-built types to problems() and create(), which must agree; the other opens the
 * sample classes Notes and Tasks, whose static make() functions count their calls and reach the
 * registry and a latch through globals. Those globals have to be set before open() needs them, and
 * init() clears them before each test and each data row. The last test covers the shared settings
 * a type leads to.
 */
#include "kit/hub/ProductModule.h"
#include "kit/hub/VeltaHub.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(QList<LMModuleType>)

namespace {

const LMText kTitle{QStringLiteral("Заметки"), QStringLiteral("Notes"), QStringLiteral("Catatan")};

// The defaults fit the registry's product app.delmar.notes used here, so a row changes just the
// part it wants refused. The module made is a plain LMProductModule, which opening() relies on to
// show a cast that gives null.
LMModuleType type(const QString& id, const QString& product = QStringLiteral("app.delmar.notes"),
                  const LMText& title = kTitle, const QList<LMSetting>& settings = {}) {
    return {id, product, title, settings, [] { return std::make_shared<LMProductModule>(); }};
}

// The last argument is the step; 0 is below the smallest one allowed, 1, and gives the message
// about limit in the rows below.
LMSetting stepZero() {
    return LMSetting::integer("limit", 1, kTitle, std::nullopt, 0);
}

// The registry the test modules' `make()` reach.
LMModuleRegistry* g_registry = nullptr;
std::atomic<int> g_notesMade{0};
std::atomic<int> g_tasksMade{0};
// Every opening thread has arrived before the first `make()` returns.
std::latch* g_arrived = nullptr;

class Notes : public LMProductModule {
public:
    static QString id() { return QStringLiteral("notes"); }
    static QString product() { return QStringLiteral("app.delmar.notes"); }
    static LMText title() { return kTitle; }
    static QList<LMSetting> settings() { return {LMSetting::boolean("sync", true, kTitle)}; }
    static std::shared_ptr<Notes> make() {
        // Counted before the wait, so a second maker shows in the count even while it is held at
        // the latch.
        ++g_notesMade;
        if (g_arrived) g_arrived->wait();
        return std::make_shared<Notes>();
    }
};

// Opens the notes module while it is made, on the same thread.
class Tasks : public LMProductModule {
public:
    static QString id() { return QStringLiteral("tasks"); }
    static QString product() { return QStringLiteral("app.delmar.notes"); }
    static LMText title() {
        return {QStringLiteral("Задачи"), QStringLiteral("Tasks"), QStringLiteral("Tugas")};
    }
    static QList<LMSetting> settings() { return {}; }
    static std::shared_ptr<Tasks> make() {
        ++g_tasksMade;
        auto made = std::make_shared<Tasks>();
        // This nested open() runs while the registry is still making tasks, so a plain lock held
        // around make() would stop the thread on itself. The result is kept for the test to
        // compare with a later open().
        made->notes = g_registry->open<Notes>();
        return made;
    }
    std::shared_ptr<Notes> notes;
};

std::shared_ptr<LMModuleRegistry> created(const QList<LMModuleType>& types) {
    const LMModuleRegistryResult result = LMModuleRegistry::create(QStringLiteral("app.delmar.notes"), types);
    return result ? result.value() : nullptr;
}

} // namespace

// The registry's checks of a list of module types, and the instances it makes.
class TestProductModules : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        LMHub::setRoot(m_dir.path());
    }
    void init() {
        g_notesMade = 0;
        g_tasksMade = 0;
        g_registry = nullptr;
        g_arrived = nullptr;
    }

    void problems_data() {
        QTest::addColumn<QList<LMModuleType>>("types");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("none") << QList<LMModuleType>() << QStringList();
        QTest::newRow("valid") << QList<LMModuleType>{type("notes"), type("tasks")} << QStringList();
        // The repeat is reported once, at the second type, not for both.
        QTest::newRow("notes twice") << QList<LMModuleType>{type("notes"), type("notes")}
                                     << QStringList{"id «notes» повторяется"};
        QTest::newRow("Notes") << QList<LMModuleType>{type("Notes")}
                               << QStringList{"id «Notes»: только a-z, 0-9, точка, дефис, минус"};
        // The characters are all fine here; the length alone is refused, with the same message as
        // a wrong character.
        QTest::newRow("65 letters") << QList<LMModuleType>{type(QString(65, u'n'))}
                                    << QStringList{"id «" + QString(65, u'n') +
                                                   "»: только a-z, 0-9, точка, дефис, минус"};
        QTest::newRow("a foreign product")
            << QList<LMModuleType>{type("notes", "app.delmar.tasks")}
            << QStringList{"notes: продукт «app.delmar.tasks», а реестр «app.delmar.notes»"};
        // A title of one blank counts as missing, and the message names just the languages that
        // lack one.
        QTest::newRow("a title without English")
            << QList<LMModuleType>{type("notes", "app.delmar.notes", {"Заметки", " ", "Catatan"})}
            << QStringList{"notes: нет названия (en)"};
        QTest::newRow("a step of 0") << QList<LMModuleType>{type("notes", "app.delmar.notes", kTitle,
                                                                 {stepZero()})}
                                     << QStringList{"notes: limit: шаг меньше 1"};
        // Every problem of every type, in the order of the types and, within one, of the checks.
        QTest::newRow("several types")
            << QList<LMModuleType>{type("Notes", "app.delmar.tasks"), type("tasks"),
                                   type("Notes", "app.delmar.notes", {"", "", ""}, {stepZero(), stepZero()})}
            << QStringList{"id «Notes»: только a-z, 0-9, точка, дефис, минус",
                           "Notes: продукт «app.delmar.tasks», а реестр «app.delmar.notes»",
                           "id «Notes»: только a-z, 0-9, точка, дефис, минус",
                           "id «Notes» повторяется",
                           "Notes: нет названия (ru, en, id)",
                           "Notes: limit: шаг меньше 1",
                           "Notes: ключ «limit» повторяется",
                           "Notes: limit: шаг меньше 1"};
    }
    // create() must fail exactly when problems() finds something, and carry the same list. In the
    // row of several types the first type gives two messages, the second none and the third six,
    // eight in all; the repeated key limit is named before the step of the second setting that has
    // it.
    void problems() {
        QFETCH(QList<LMModuleType>, types);
        QFETCH(QStringList, expected);
        QCOMPARE(LMModuleRegistry::problems("app.delmar.notes", types), expected);
        const LMModuleRegistryResult result = LMModuleRegistry::create("app.delmar.notes", types);
        QCOMPARE(result.ok(), expected.isEmpty());
        if (result) return;
        QCOMPARE(result.error(), LMModuleError{expected});
        QCOMPARE(result.error().description(), "Реестр модулей: " + expected.join("; "));
    }

    void emptyRegistry() {
        const std::shared_ptr<LMModuleRegistry> registry = created({});
        QVERIFY(registry);
        QCOMPARE(registry->product(), QStringLiteral("app.delmar.notes"));
        QVERIFY(registry->ids().isEmpty());
        QVERIFY(registry->openIDs().isEmpty());
    }

    void opening() {
        const std::shared_ptr<LMModuleRegistry> registry =
            created({LMModuleType::of<Tasks>(), LMModuleType::of<Notes>(), type("other")});
        QVERIFY(registry);
        g_registry = registry.get();
        QCOMPARE(registry->ids(), (QStringList{"tasks", "notes", "other"}));
        QCOMPARE(registry->type("notes")->title, kTitle);
        QCOMPARE(registry->type("missing"), nullptr);
        QVERIFY(!registry->isOpen("notes"));

        const std::shared_ptr<Notes> notes = registry->open<Notes>();
        QVERIFY(notes);
        QVERIFY(registry->isOpen("notes"));
        // Opening by id and by class leads to one instance: the pointers match and make() has run
        // once.
        QCOMPARE(registry->open("notes"), notes);
        QCOMPARE(g_notesMade.load(), 1);
        QCOMPARE(registry->open("missing"), nullptr);
        // An instance of another class is not given as that class.
        QCOMPARE(registry->open("other") != nullptr, true);
        QCOMPARE(std::dynamic_pointer_cast<Notes>(registry->open("other")), nullptr);
        // In the order of the types, not of opening.
        QCOMPARE(registry->openIDs(), (QStringList{"notes", "other"}));
    }

    // A `make()` that opens another module on its own thread does not wait for itself.
    void makeOpensAnother() {
        const std::shared_ptr<LMModuleRegistry> registry =
            created({LMModuleType::of<Tasks>(), LMModuleType::of<Notes>()});
        QVERIFY(registry);
        // Tasks::make() follows this pointer, so it has to be set before open<Tasks>().
        g_registry = registry.get();
        const std::shared_ptr<Tasks> tasks = registry->open<Tasks>();
        QVERIFY(tasks && tasks->notes);
        QCOMPARE(registry->open<Notes>(), tasks->notes);
        QCOMPARE(g_notesMade.load(), 1);
        QCOMPARE(g_tasksMade.load(), 1);
        // Notes was finished first, inside Tasks::make(), yet tasks leads, as in the list of
        // types.
        QCOMPARE(registry->openIDs(), (QStringList{"tasks", "notes"}));
    }

    void eightThreadsMakeOnce() {
        const std::shared_ptr<LMModuleRegistry> registry = created({LMModuleType::of<Notes>()});
        QVERIFY(registry);
        constexpr int threads = 8;
        std::latch arrived(threads);
        g_arrived = &arrived;
        // Sized up front, so that each thread writes its own slot and needs no lock.
        std::vector<std::shared_ptr<LMProductModule>> opened(threads);
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i)
            running.emplace_back([&, i] {
                // Each thread counts down before open(). The other way round, the thread inside
                // make() would wait at the latch for its own arrival and never return. The first
                // make() cannot return until all eight have come this far; without the latch it
                // could be over before the other threads had even started, and nothing would
                // compete.
                arrived.count_down();
                opened[i] = registry->open("notes");
            });
        for (std::thread& thread : running)
            thread.join();
        QCOMPARE(g_notesMade.load(), 1);
        for (const std::shared_ptr<LMProductModule>& module : opened)
            QCOMPARE(module, opened.front());
        // Eight null pointers would also be equal, so one is checked for being there.
        QVERIFY(opened.front());
    }

    // A module type reaches its shared settings, an empty declaration included.
    void values() {
        LMModuleSettings::forgetShared();
        const LMModuleType notes = LMModuleType::of<Notes>();
        // The comparison is of pointers: the type and a direct call with the same id must lead to
        // one settings object, not to two with equal values.
        QCOMPARE(notes.values(), LMModuleSettings::shared("notes", Notes::settings()));
        QCOMPARE(notes.values()->boolean("sync"), true);
        const std::shared_ptr<LMModuleSettings> tasks = LMModuleType::of<Tasks>().values();
        QVERIFY(tasks->declared().isEmpty());
        QCOMPARE(tasks->module(), QStringLiteral("tasks"));
    }
};

QTEST_GUILESS_MAIN(TestProductModules)
#include "TestProductModules.moc"
