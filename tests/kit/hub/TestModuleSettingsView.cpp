/*
 * Drives the module settings form with clicks and keys and checks that the controls, the stored
 * values and the file agree. Window builds an LMModuleSettingsView from module types, and
 * control() finds a setting's control by its key. notesValues() returns the instance the form
 * itself writes to, so a test can change one side and look at the other. Language, theme and
 * shared settings are process-wide: init() resets them before each test, and a test that needs
 * another language sets it before building its Window. Two of the tests also save pictures to
 * RENDERS_DIR.
 */
#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/components/Skins.h"
#include "kit/hub/ModuleSettingsView.h"
#include "kit/hub/VeltaHub.h"
#include "kit/look/Look.h"
#include "tests/Renders.h"
#include "tests/Restrictions.h"
#include "tests/TestSupport.h"
#include "tests/kit/KitFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace {

// Takes the languages in the order of LMText's fields: Russian, English, Indonesian.
LMText text(const char* ru, const char* en, const char* id) {
    return {QString::fromUtf8(ru), QString::fromUtf8(en), QString::fromUtf8(id)};
}

// The ends of the 64-bit range, where a plain value + step would overflow, which is undefined for
// signed numbers.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// One setting of every kind, the choices at three and at four options.
class Notes : public LMProductModule {
public:
    static QString id() { return QStringLiteral("notes"); }
    static QString product() { return QStringLiteral("app.delmar.notes"); }
    static LMText title() { return text("Заметки", "Notes", "Catatan"); }
    // The kinds and sizes here decide which controls the form builds: mode, with three options,
    // becomes an LMSegmented, and level, with four, a QComboBox. limit has a range of 1...10 and a
    // step of 1, while count has no range and a step of 5, so only the 64-bit limits stop it. Only
    // sync and limit carry a note. Tests rely on these defaults and on the order of the options.
    static QList<LMSetting> settings() {
        return {LMSetting::boolean(
                    "sync", true, text("Синхронизация", "Sync", "Sinkron"),
                    text("Между всеми компьютерами.", "Across all computers.", "Di semua komputer.")),
                LMSetting::integer("limit", 5, text("Предел", "Limit", "Batas"), LMIntRange{1, 10}, 1,
                                   text("Заметок в списке.", "Notes in the list.", "Catatan dalam daftar.")),
                LMSetting::integer("count", 0, text("Счёт", "Count", "Hitungan"), std::nullopt, 5),
                LMSetting::string("name", "", text("Имя", "Name", "Nama")),
                LMSetting::choice("mode", "fast", text("Режим", "Mode", "Mode"),
                                  {{"fast", text("Быстро", "Fast", "Cepat")},
                                   {"even", text("Ровно", "Even", "Rata")},
                                   {"slow", text("Медленно", "Slow", "Lambat")}}),
                LMSetting::choice("level", "low", text("Уровень", "Level", "Tingkat"),
                                  {{"low", text("Низкий", "Low", "Rendah")},
                                   {"mid", text("Средний", "Middle", "Sedang")},
                                   {"high", text("Высокий", "High", "Tinggi")},
                                   {"top", text("Предельный", "Top", "Puncak")}})};
    }
    static std::shared_ptr<Notes> make() { return std::make_shared<Notes>(); }
};

// A second module with a setting, so that tests can see that a change in Notes leaves another
// section alone.
class Tasks : public LMProductModule {
public:
    static QString id() { return QStringLiteral("tasks"); }
    static QString product() { return QStringLiteral("app.delmar.notes"); }
    static LMText title() { return text("Задачи", "Tasks", "Tugas"); }
    static QList<LMSetting> settings() {
        return {LMSetting::boolean("remind", false, text("Напоминать", "Remind", "Ingatkan"))};
    }
    static std::shared_ptr<Tasks> make() { return std::make_shared<Tasks>(); }
};

// Declares no settings, so the form gives it no section; alone, it makes the form show its empty
// text.
class Plain : public LMProductModule {
public:
    static QString id() { return QStringLiteral("plain"); }
    static QString product() { return QStringLiteral("app.delmar.notes"); }
    static LMText title() { return text("Простой", "Plain", "Polos"); }
    static QList<LMSetting> settings() { return {}; }
    static std::shared_ptr<Plain> make() { return std::make_shared<Plain>(); }
};

// Plain comes first, so the form has to skip it: Notes is then at index 0 of the view's modules
// and Tasks at index 1.
QList<LMModuleType> allTypes() {
    return {LMModuleType::of<Plain>(), LMModuleType::of<Notes>(), LMModuleType::of<Tasks>()};
}

// The form in a window of the kit's look, as an app's settings window holds it.
struct Window {
    QWidget sheet;
    // Owned by sheet: adding it to the sheet's layout makes it a child widget, which is deleted
    // along with the sheet.
    LMModuleSettingsView* view;

    explicit Window(const QList<LMModuleType>& types) {
        lmLook(&sheet, true);
        auto* column = new QVBoxLayout(&sheet);
        column->setContentsMargins(20, 20, 20, 20);
        view = new LMModuleSettingsView(types);
        column->addWidget(view);
        // Less the margins of 20 on both sides, the form gets a width of 520.
        sheet.resize(560, 640);
    }
    LMModuleSettingsSection* notes() const { return view->section("notes"); }
    // Gives null when the control is of another class than T, so a QVERIFY on the result also
    // checks which kind of control was built. The window's types must include Notes, as section()
    // gives null for a module without a section and that pointer is used here unchecked.
    template <typename T> T* control(const char* key) const {
        return qobject_cast<T*>(notes()->control(key));
    }
    // Texts of the labels that would be seen once the sheet is shown. isVisibleTo() asks only
    // about the widgets below the sheet, so this also works in tests that never show it.
    QStringList labels() const {
        QStringList texts;
        for (const QLabel* label : sheet.findChildren<QLabel*>())
            if (label->isVisibleTo(&sheet)) texts.append(label->text());
        return texts;
    }
    // Shows the sheet and waits until it is on screen before taking the picture. A null image
    // means that the wait timed out, so callers check isNull() first.
    QImage render() {
        sheet.show();
        if (!QTest::qWaitForWindowExposed(&sheet)) return {};
        return sheet.grab().toImage();
    }
};

} // namespace

// The module settings form offscreen: its sections and controls, writes and their failures, the kit's
// languages, and renders light and dark, in Russian and English, into the build folder.
class TestModuleSettingsView : public QObject {
    Q_OBJECT

    KitFixture m_kit{QStringLiteral("TestModuleSettingsView")};

    // A subfolder of the fixture's folder, so that init() can delete it whole without touching
    // anything beside it.
    QString hub() const { return m_kit.folder() + "/hub"; }
    // The hub folder and its settings folder.
    void writable(bool yes) const {
        // Without the execute bit the owner could not enter the folder or reach the files in it,
        // so only the write bit changes. Folders that do not exist are passed over, so something
        // must have been saved before writable(false) can have an effect.
        const QFile::Permissions read = QFile::ReadOwner | QFile::ExeOwner;
        for (const QString& folder : {hub(), LMFileSettingsStore::dir()})
            if (QFile::exists(folder)) QFile::setPermissions(folder, yes ? read | QFile::WriteOwner : read);
    }
    // The shared instance for Notes, the same one the view holds, as sections() checks. Call it
    // after init(), which forgets the earlier instances.
    std::shared_ptr<LMModuleSettings> notesValues() const { return LMModuleType::of<Notes>().values(); }

private slots:
    void initTestCase() {
        QVERIFY(QDir().mkpath(QStringLiteral(RENDERS_DIR)));
        // Every path used below follows from this root, so it is set before the first init().
        LMHub::setRoot(hub());
    }
    void init() {
        QVERIFY(QDir(hub()).removeRecursively());
        // Instances from the test before would still hold its values, although their files are
        // gone.
        LMModuleSettings::forgetShared();
        LM::setLanguage("en");
        Look::shared().setTheme("light");
    }
    // Runs after a failed test too. If unwritableHub() stops halfway, the folders would otherwise
    // stay read-only and the next init() could not delete them.
    void cleanup() { writable(true); }

    void empty_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QList<LMModuleType>>("types");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no modules, English") << "en" << QList<LMModuleType>() << "Modules have no settings.";
        QTest::newRow("no modules, Russian") << "ru" << QList<LMModuleType>() << "У модулей нет настроек.";
        // A module without settings counts the same as no module at all.
        QTest::newRow("only a module without settings, Indonesian")
            << "id" << QList<LMModuleType>{LMModuleType::of<Plain>()} << "Modul tidak punya pengaturan.";
    }
    void empty() {
        QFETCH(QString, language);
        QFETCH(QList<LMModuleType>, types);
        QFETCH(QString, expected);
        LM::setLanguage(language);
        Window window(types);
        QVERIFY(window.view->modules().isEmpty());
        QVERIFY(window.view->findChildren<LMModuleSettingsSection*>().isEmpty());
        // Compares the whole list, so no title or other label may show beside the sentence.
        QCOMPARE(window.labels(), QStringList{expected});
        // In the secondary ink, not the plain text colour.
        QVERIFY(window.view->emptyLabel()->palette().color(QPalette::WindowText) !=
                window.sheet.palette().color(QPalette::WindowText));
    }

    // A section for each module with settings, in the registry's order, at its defaults too.
    void sections() {
        const LMModuleRegistryResult registry = LMModuleRegistry::create("app.delmar.notes", allTypes());
        // Has to hold before registry.value() is used on the next line.
        QVERIFY(registry);
        LMModuleSettingsView view(*registry.value());
        QCOMPARE(view.modules().size(), 2);
        QCOMPARE(view.modules()[0].id, QStringLiteral("notes"));
        QCOMPARE(view.modules()[1].id, QStringLiteral("tasks"));
        // Compares pointers: the view works on the shared instance and not on a copy of its own.
        QCOMPARE(view.modules()[0].settings, notesValues());
        QCOMPARE(view.emptyLabel(), nullptr);
        const QList<LMModuleSettingsSection*> sections = view.findChildren<LMModuleSettingsSection*>();
        QCOMPARE(sections.size(), 2);
        QCOMPARE(sections[0]->objectName(), QStringLiteral("notes"));
        // The section shows the module's title "Notes" in capitals.
        QCOMPARE(sections[0]->findChild<LMSection*>()->titleLabel()->text(), QStringLiteral("NOTES"));
        QVERIFY(sections[0]->findChild<LMPanel*>());
        // The registry does hold Plain, but the form built no section for it.
        QCOMPARE(view.section("plain"), nullptr);
    }

    void controls() {
        Window window(allTypes());
        // The sheet is never shown in this test; building the form is enough to set up the
        // controls and their values.
        const auto* sync = window.control<LMToggleRow>("sync");
        QVERIFY(sync);
        QVERIFY(sync->isOn());
        QCOMPARE(sync->subtitleLabel()->text(), QStringLiteral("Across all computers."));
        const auto* limit = window.control<LMModuleStepper>("limit");
        QVERIFY(limit);
        QCOMPARE(limit->valueLabel()->text(), QStringLiteral("5"));
        QCOMPARE(limit->valueLabel()->font().family(),
                 Look::shared().font(13, QFont::Normal, LMFontDesign::monospaced).family());
        // The note in caption size under the title.
        QVERIFY(window.labels().contains("Notes in the list."));
        // The check above has found such a label, so this loop cannot pass just because it met
        // none.
        for (QLabel* label : window.notes()->findChildren<QLabel*>())
            if (label->text() == "Notes in the list.")
                QCOMPARE(label->font().pointSizeF(), Look::shared().font(11).pointSizeF());
        const auto* name = window.control<QLineEdit>("name");
        QVERIFY(name);
        // The field has no value yet, and the setting's title stands in it as the placeholder.
        QCOMPARE(name->placeholderText(), QStringLiteral("Name"));
        QVERIFY(name->maximumWidth() <= 260);
        const auto* mode = window.control<LMSegmented>("mode");
        QVERIFY(mode);
        QCOMPARE(mode->options(), (QStringList{"Fast", "Even", "Slow"}));
        QCOMPARE(mode->currentIndex(), 0);
        const auto* level = window.control<QComboBox>("level");
        QVERIFY(level);
        QCOMPARE(level->count(), 4);
        QCOMPARE(level->itemText(3), QStringLiteral("Top"));
        QCOMPARE(level->currentText(), QStringLiteral("Low"));
        // The label for a failed write exists from the start and stays hidden until there is a
        // problem.
        QVERIFY(!window.notes()->problemLabel()->isVisibleTo(&window.sheet));
    }

    // Each control writes through the module's settings, the text field on every keystroke.
    void controlsWrite() {
        Window window(allTypes());
        window.sheet.show();
        // The simulated clicks and keys below go to a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&window.sheet));
        const std::shared_ptr<LMModuleSettings> values = notesValues();
        window.control<LMToggleRow>("sync")->toggle()->click();
        QCOMPARE(values->boolean("sync"), false);
        QTest::mouseClick(window.control<LMModuleStepper>("limit")->upButton(), Qt::LeftButton);
        QCOMPARE(values->integer("limit"), 6);
        auto* name = window.control<QLineEdit>("name");
        // Two keystrokes, with no Enter and no change of focus. Finding "ab" afterwards, in memory
        // and in the file, shows that typing alone is enough to save.
        QTest::keyClicks(name, "ab");
        QCOMPARE(values->string("name"), QStringLiteral("ab"));
        QCOMPARE(LMFileSettingsStore::decode(readFile(LMFileSettingsStore::path("notes"))).value("name"),
                 LMValue(QStringLiteral("ab")));
        auto* mode = window.control<LMSegmented>("mode");
        // Segments count from 0, so 2 is the third option, slow.
        QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(2).center());
        QCOMPARE(values->string("mode"), QStringLiteral("slow"));
        QCOMPARE(mode->currentIndex(), 2);
        auto* level = window.control<QComboBox>("level");
        // One press of Down goes from low, at index 0, to mid, at index 1.
        QTest::keyClick(level, Qt::Key_Down);
        QCOMPARE(values->string("level"), QStringLiteral("mid"));
        // A change made elsewhere shows at once.
        QCOMPARE(values->set("name", QStringLiteral("work")), std::nullopt);
        QCOMPARE(name->text(), QStringLiteral("work"));
        QCOMPARE(values->set("level", QStringLiteral("top")), std::nullopt);
        QCOMPARE(level->currentText(), QStringLiteral("Top"));
        QVERIFY(!window.notes()->problem());
    }

    void steps_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<std::optional<LMIntRange>>("range");
        QTest::addColumn<bool>("up");
        // Empty means that there is nowhere to go in that direction.
        QTest::addColumn<std::optional<qint64>>("expected");
        const std::optional<LMIntRange> oneToTen = LMIntRange{1, 10};
        const std::optional<LMIntRange> none;
        QTest::newRow("up") << qint64(5) << qint64(1) << oneToTen << true << std::optional<qint64>(6);
        QTest::newRow("down") << qint64(5) << qint64(1) << oneToTen << false << std::optional<qint64>(4);
        QTest::newRow("at the top") << qint64(10) << qint64(1) << oneToTen << true << std::optional<qint64>();
        QTest::newRow("at the bottom")
            << qint64(1) << qint64(1) << oneToTen << false << std::optional<qint64>();
        // 8 + 5 would be 13, past the end of 1...10, so the step is cut short and lands on 10.
        // Going down, 3 - 5 would be -2 and lands on 1.
        QTest::newRow("held at the top")
            << qint64(8) << qint64(5) << oneToTen << true << std::optional<qint64>(10);
        QTest::newRow("held at the bottom")
            << qint64(3) << qint64(5) << oneToTen << false << std::optional<qint64>(1);
        QTest::newRow("unbounded up") << qint64(-5) << qint64(5) << none << true << std::optional<qint64>(0);
        QTest::newRow("unbounded down")
            << qint64(0) << qint64(5) << none << false << std::optional<qint64>(-5);
        // Only 2 is left up to the largest number while the step is 5, so the sum must not be
        // formed before the room left is known. The result stops at the largest number instead of
        // wrapping round.
        QTest::newRow("held at 64 bits")
            << kMax - 2 << qint64(5) << none << true << std::optional<qint64>(kMax);
        QTest::newRow("at 64 bits") << kMax << qint64(5) << none << true << std::optional<qint64>();
        QTest::newRow("held at the least")
            << kMin + 2 << qint64(5) << none << false << std::optional<qint64>(kMin);
        QTest::newRow("at the least") << kMin << qint64(5) << none << false << std::optional<qint64>();
        // The largest possible step from the least number fits: kMin + kMax is -1, so nothing has
        // to be cut.
        QTest::newRow("the whole range in one step")
            << kMin << kMax << none << true << std::optional<qint64>(-1);
        // A step of 0 would leave the value at 5, so it counts as no step, just like standing at
        // an end.
        QTest::newRow("a step of 0") << qint64(5) << qint64(0) << none << true << std::optional<qint64>();
    }
    void steps() {
        QFETCH(qint64, value);
        QFETCH(qint64, step);
        QFETCH(std::optional<LMIntRange>, range);
        QFETCH(bool, up);
        QFETCH(std::optional<qint64>, expected);
        // Static and free of widgets, so the arithmetic is tested apart from the buttons;
        // stepperEnds() does the same through clicks.
        QCOMPARE(LMModuleStepper::next(value, step, range, up), expected);
    }

    // The stepper stops at the range's ends, and without one at the 64-bit limits.
    void stepperEnds() {
        Window window(allTypes());
        window.sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.sheet));
        const std::shared_ptr<LMModuleSettings> values = notesValues();
        auto* limit = window.control<LMModuleStepper>("limit");
        // Set through the values and not through the control, so this also checks that the stepper
        // follows and switches its buttons.
        QCOMPARE(values->set("limit", 10), std::nullopt);
        QCOMPARE(limit->valueLabel()->text(), QStringLiteral("10"));
        QVERIFY(!limit->upButton()->isEnabled());
        QTest::mouseClick(limit->downButton(), Qt::LeftButton);
        QCOMPARE(values->integer("limit"), 9);
        QCOMPARE(values->set("limit", 1), std::nullopt);
        QVERIFY(!limit->downButton()->isEnabled());
        QVERIFY(limit->upButton()->isEnabled());

        auto* count = window.control<LMModuleStepper>("count");
        // With no range declared, set() takes numbers this close to the 64-bit limit. The click
        // then asks for 5 more where only 2 are left, and the value stops at kMax.
        QCOMPARE(values->set("count", kMax - 2), std::nullopt);
        QTest::mouseClick(count->upButton(), Qt::LeftButton);
        QCOMPARE(values->integer("count"), kMax);
        // The number is shown in full, with no separators between the digits and no rounding.
        QCOMPARE(count->valueLabel()->text(), QStringLiteral("9223372036854775807"));
        QVERIFY(!count->upButton()->isEnabled());
        // Going down there is room for 3 of the 5, so one click lands on kMin.
        QCOMPARE(values->set("count", kMin + 3), std::nullopt);
        QTest::mouseClick(count->downButton(), Qt::LeftButton);
        QCOMPARE(values->integer("count"), kMin);
        QVERIFY(!count->downButton()->isEnabled());
        QCOMPARE(count->valueLabel()->text(), QStringLiteral("-9223372036854775808"));
    }

    void resetButton() {
        Window window(allTypes());
        LMModuleSettingsSection* notes = window.notes();
        // At the defaults there is nothing to reset, so the button is hidden.
        QVERIFY(!notes->resetButton()->isVisibleTo(&window.sheet));
        QCOMPARE(notes->resetButton()->text(), QStringLiteral("Reset"));
        window.control<LMToggleRow>("sync")->toggle()->click();
        QVERIFY(notes->resetButton()->isVisibleTo(&window.sheet));
        // The other module's button stays away.
        QVERIFY(!window.view->section("tasks")->resetButton()->isVisibleTo(&window.sheet));
        notes->resetButton()->click();
        QVERIFY(notesValues()->isDefault());
        QVERIFY(window.control<LMToggleRow>("sync")->isOn());
        QVERIFY(!notes->problem());
        QVERIFY(!notes->resetButton()->isVisibleTo(&window.sheet));
        // The entry stays in place as an empty object; the file is not deleted.
        QCOMPARE(readFile(LMFileSettingsStore::path("notes")), QByteArray("{\n\n}"));
    }

    void languages_data() {
        // section, title, note and option come from the module's own texts, while reset is a fixed
        // text of the kit. The two can end up in different languages, which the "de" row shows.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("reset");
        QTest::newRow("id") << "id"
                            << "CATATAN"
                            << "Batas"
                            << "Catatan dalam daftar."
                            << "Cepat"
                            << "Atur ulang";
        // Titles in English, the kit's fixed texts in Russian.
        QTest::newRow("de") << "de"
                            << "NOTES"
                            << "Limit"
                            << "Notes in the list."
                            << "Fast"
                            << "Как было";
        QTest::newRow("ru") << "ru"
                            << "ЗАМЕТКИ"
                            << "Предел"
                            << "Заметок в списке."
                            << "Быстро"
                            << "Как было";
    }
    void languages() {
        QFETCH(QString, language);
        QFETCH(QString, section);
        QFETCH(QString, title);
        QFETCH(QString, note);
        QFETCH(QString, option);
        QFETCH(QString, reset);
        LM::setLanguage(language);
        // The chosen code is kept as given, "de" included, although the texts shown fall back to
        // other languages.
        QCOMPARE(LM::language(), language);
        // Built after the language is set: this covers a form opened in a language, not a switch
        // while it is open.
        Window window(allTypes());
        QCOMPARE(window.notes()->findChild<LMSection*>()->titleLabel()->text(), section);
        const QStringList labels = window.labels();
        QVERIFY2(labels.contains(title), qPrintable(labels.join(" | ")));
        QVERIFY(labels.contains(note));
        QCOMPARE(window.control<LMSegmented>("mode")->options().first(), option);
        QCOMPARE(window.notes()->resetButton()->text(), reset);
    }

    // With a hub folder that cannot be written, the change is refused, said so in the kit's language, and
    // the control shows the stored value again.
    void unwritableHub() {
        LM::setLanguage("ru");
        Window window(allTypes());
        window.sheet.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window.sheet));
        const std::shared_ptr<LMModuleSettings> values = notesValues();
        // This write also creates the folders. Without it writable(false) would find nothing to
        // lock, since init() has deleted the hub folder.
        QCOMPARE(values->set("name", QStringLiteral("work")), std::nullopt);
        writable(false);
        LMModuleSettingsSection* notes = window.notes();
        {
            // Lives to the end of this block, so the writes that have to fail all belong inside
            // it.
            const WithoutOverride asUser;
            auto* sync = window.control<LMToggleRow>("sync");
            sync->toggle()->click();
            // The click turned the switch off, the save failed, and the form put it back on to
            // match the stored value.
            QVERIFY(sync->isOn());
            QCOMPARE(values->boolean("sync"), true);
            // The store's own reason, after the kit's word for an error.
            const std::optional<LMSettingsFailure> reason = LMFileSettingsStore().save("notes", {});
            QVERIFY(reason);
            QCOMPARE(notes->problem(), "Ошибка: " + reason->description());
            QCOMPARE(notes->problemLabel()->text(), *notes->problem());
            QVERIFY(notes->problemLabel()->isVisibleTo(&window.sheet));

            auto* name = window.control<QLineEdit>("name");
            // For a moment the field would read "works". The write is refused, so it goes back to
            // "work".
            QTest::keyClicks(name, "s");
            QCOMPARE(name->text(), QStringLiteral("work"));
            QTest::mouseClick(window.control<LMModuleStepper>("limit")->upButton(), Qt::LeftButton);
            QCOMPARE(window.control<LMModuleStepper>("limit")->valueLabel()->text(), QStringLiteral("5"));
            auto* mode = window.control<LMSegmented>("mode");
            // Segment 1 is even; the refused write leaves the choice at index 0, fast.
            QTest::mouseClick(mode, Qt::LeftButton, {}, mode->segmentRect(1).center());
            QCOMPARE(mode->currentIndex(), 0);

            // The red line in both appearances.
            for (const char* theme : {"light", "dark"}) {
                Look::shared().setTheme(theme);
                const QImage image = window.render();
                QVERIFY(!image.isNull());
                QVERIFY(
                    image.save(QStringLiteral(RENDERS_DIR "/module-settings-error-ru-%1.png").arg(theme)));
            }
        }
        // Must come before the click below, which is expected to save.
        writable(true);
        // The next write that works clears the line.
        window.control<LMToggleRow>("sync")->toggle()->click();
        QCOMPARE(values->boolean("sync"), false);
        QVERIFY(!notes->problem());
        QVERIFY(!notes->problemLabel()->isVisibleTo(&window.sheet));
    }

    void renders_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("theme");
        // Makes four rows, from "en light" to "ru dark"; language and theme also name the picture,
        // so no row overwrites another's.
        for (const char* language : {"en", "ru"})
            for (const char* theme : {"light", "dark"})
                QTest::addRow("%s %s", language, theme) << language << theme;
    }
    void renders() {
        QFETCH(QString, language);
        QFETCH(QString, theme);
        LM::setLanguage(language);
        Look::shared().setTheme(theme);
        // One value off its default, so the reset button shows.
        QCOMPARE(notesValues()->set("limit", 7), std::nullopt);
        QCOMPARE(notesValues()->set("name", QStringLiteral("work")), std::nullopt);
        Window window(allTypes());
        const QImage image = window.render();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(RENDERS_DIR "/module-settings-%1-%2.png").arg(language, theme)));
        const bool dark = theme == "dark";
        // Shows that the theme really reached the picture: a dark one must average below 0.4 and a
        // light one above 0.6. Anything in between fails for both, and the measured number is
        // printed.
        QVERIFY2(dark ? meanLightness(image) < 0.4 : meanLightness(image) > 0.6,
                 qPrintable(QString::number(meanLightness(image))));
        QVERIFY(window.notes()->resetButton()->isVisibleTo(&window.sheet));
        // Tasks is still at its defaults, so its button stays hidden while the one for Notes
        // shows.
        QVERIFY(!window.view->section("tasks")->resetButton()->isVisibleTo(&window.sheet));
        // With room to spare the text field is as wide as it may be.
        QCOMPARE(window.control<QLineEdit>("name")->width(), 260);
    }
};

// Widgets need a full QApplication, which this macro sets up when Qt Widgets is in use.
QTEST_MAIN(TestModuleSettingsView)
#include "TestModuleSettingsView.moc"
