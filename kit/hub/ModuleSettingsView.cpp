/*
 * Shows module settings as a form: the view makes a section for each module that declares
 * settings, and a section makes a row with a fitting control for each key. A user's edit goes from
 * the control to LMModuleSettings::set, and finish() then shows any failure and calls
 * showValues(), which puts the current values back into the controls. Changes made elsewhere
 * arrive through valuesChanged and take the same last step. Fonts, colours and spacing are set in
 * the callbacks given to lmFollowLook.
 */
#include "kit/hub/ModuleSettingsView.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The widest a text field gets; its minimum is half of this, 130.
constexpr int kFieldWidth = 260;
// More options than this are a pop-up menu.
constexpr qsizetype kSegments = 3;

// Changes one role in a copy of the label's own palette, so its other colours stay as they are.
void setTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Depends on whether the widget is dark at the moment, so it is asked again in each look callback,
// not stored.
QColor secondaryInk(const QWidget* widget) {
    return LMInk(LMHierarchy::secondary).foreground({lmIsDark(widget), false}, widget->palette());
}

// Scales a length by the density of the look and rounds to the nearest pixel: 10 at a density of
// 1.25 is 12.5 and gives 13.
int points(double value) {
    return static_cast<int>(std::lround(value * Look::shared().density()));
}

// Plain text is set explicitly because QLabel otherwise guesses, and would render a title that
// looks like markup. The label has no parent until a layout takes it in.
QLabel* plainLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// ---- stepper

LMModuleStepper::LMModuleStepper(qint64 step, std::optional<LMIntRange> range, QWidget* parent)
    : QWidget(parent)
    , m_step(step)
    , m_range(range)
    , m_label(plainLabel(QString()))
    , m_up(new QToolButton)
    , m_down(new QToolButton) {
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    // Two buttons of 12 pixels without spacing stand 24 high beside the number.
    for (QToolButton* button : {m_up, m_down}) {
        button->setAutoRaise(false);
        button->setFixedSize(20, 12);
        buttons->addWidget(button);
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addLayout(buttons);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_up, &QToolButton::clicked, this, [this] { press(true); });
    connect(m_down, &QToolButton::clicked, this, [this] { press(false); });
    lmFollowLook(this, [this] {
        // Monospaced, so the value keeps its width as its digits change.
        m_label->setFont(Look::shared().font(LMTokens::font::body, QFont::Normal, LMFontDesign::monospaced));
    });
    // Gives the label and the buttons a defined state until the owner sets the real value.
    setValue(0);
}

// Shows the value as given, without clamping it or emitting stepped. Each button is enabled
// exactly when next() finds somewhere to go in its direction.
void LMModuleStepper::setValue(qint64 value) {
    m_value = value;
    m_label->setText(QString::asprintf("%lld", static_cast<long long>(value)));
    m_up->setEnabled(next(value, m_step, m_range, true).has_value());
    m_down->setEnabled(next(value, m_step, m_range, false).has_value());
}

// Gives the value one step away, or nothing if there is no move. The last step is cut short at the
// bound: 8 with step 5 in a range of 0 to 10 goes up to 10, not 13.
std::optional<qint64> LMModuleStepper::next(qint64 value, qint64 step, std::optional<LMIntRange> range,
                                            bool up) {
    // A step of 0 would never move and a negative one would swap the directions, so both buttons
    // are off.
    if (step < 1) return std::nullopt;
    const qint64 lower = range ? range->lower : std::numeric_limits<qint64>::min();
    const qint64 upper = range ? range->upper : std::numeric_limits<qint64>::max();
    // Also covers a value already outside the range: from 15 with an upper bound of 10 there is no
    // way up, but a step down of 2 leads to 13 and is clamped to 10.
    if (up ? value >= upper : value <= lower) return std::nullopt;
    qint64 moved = 0;
    // Signed overflow is undefined in C++, so the builtins detect it. Without a range, a step past
    // the largest qint64 ends at that number.
    const bool overflow =
        up ? __builtin_add_overflow(value, step, &moved) : __builtin_sub_overflow(value, step, &moved);
    if (overflow) moved = up ? upper : lower;
    // std::clamp requires its low bound not to exceed the high one; the max keeps that true for a
    // reversed range.
    return std::clamp(moved, lower, std::max(lower, upper));
}

void LMModuleStepper::press(bool up) {
    // Only proposes the new value. m_value changes when the owner calls setValue(), so a refused
    // change leaves the old number showing.
    if (const std::optional<qint64> moved = next(m_value, m_step, m_range, up)) emit stepped(*moved);
}

// ---- section

LMModuleSettingsSection::LMModuleSettingsSection(const LMText& title,
                                                 std::shared_ptr<LMModuleSettings> settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(std::move(settings))
    , m_problemLabel(plainLabel(QString()))
    , m_reset(new LMButton(LM::t(QStringLiteral("look.reset")), lmSecondary())) {
    // Read once: the texts of the rows are fixed when the section is built.
    const QString language = LM::language();
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    QList<QString> shown;
    for (const LMSetting& setting : m_settings->declared()) {
        // A repeated key shows once, as its first declaration.
        if (shown.contains(setting.key)) continue;
        shown.append(setting.key);
        column->addWidget(row(setting, language));
    }

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 0, 0);
    m_problemLabel->setWordWrap(true);
    // The problem takes the width while there is one; without it the stretch keeps the button right.
    bottom->addWidget(m_problemLabel, 1, Qt::AlignVCenter);
    bottom->addStretch(0);
    bottom->addWidget(m_reset, 0, Qt::AlignVCenter);
    column->addLayout(bottom);
    // Goes through finish() like a single edit, so a failed reset shows its reason too.
    connect(m_reset, &LMButton::clicked, this, [this] { finish(m_settings->resetAll()); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LMSection(title.text(language), new LMPanel(content, 16)));

    // Catches changes that did not start in this section. With this as the context, the connection
    // ends with the section, and a signal from another thread is queued to the section's own.
    connect(m_settings.get(), &LMModuleSettings::valuesChanged, this, [this] { showValues(); });
    // Comes after the rows are built, because row() fills the two label lists used here.
    lmFollowLook(this, [this, column] {
        const Look& look = Look::shared();
        column->setSpacing(points(10));
        for (QLabel* label : std::as_const(m_titles))
            label->setFont(look.font(LMTokens::font::body));
        for (QLabel* note : std::as_const(m_notes)) {
            note->setFont(look.font(LMTokens::font::caption));
            setTextColour(note, secondaryInk(note));
        }
        m_problemLabel->setFont(look.font(LMTokens::font::caption));
        setTextColour(m_problemLabel, LMTokens::status::bad().resolve(lmIsDark(m_problemLabel)));
    });
    // Nothing has failed yet; this hides the problem label, fills the controls for the first time
    // and decides whether the reset button shows.
    finish(std::nullopt);
}

// Builds the control for the setting's kind, connects its edits to set() and files it in
// m_controls under the key, where showValues() looks it up. The lambdas capture the key by value,
// since they outlive this call.
QWidget* LMModuleSettingsSection::row(const LMSetting& setting, const QString& language) {
    const QString key = setting.key;
    const QString title = setting.title.text(language);
    const std::optional<QString> note =
        setting.note ? std::optional(setting.note->text(language)) : std::nullopt;

    // A toggle row carries its own title and note, so it is the whole row and skips the labels
    // built below.
    if (setting.kind.type == LMSettingKind::Case::boolean) {
        auto* toggle = new LMToggleRow(title, note);
        connect(toggle, &LMToggleRow::toggled, this,
                [this, key](bool on) { finish(m_settings->set(key, on)); });
        toggle->setObjectName(key);
        m_controls.insert(key, toggle);
        return toggle;
    }

    QWidget* control = nullptr;
    switch (setting.kind.type) {
    case LMSettingKind::Case::boolean:
        break;
    case LMSettingKind::Case::integer: {
        auto* stepper = new LMModuleStepper(setting.kind.step, setting.kind.range);
        connect(stepper, &LMModuleStepper::stepped, this,
                [this, key](qint64 value) { finish(m_settings->set(key, value)); });
        control = stepper;
        break;
    }
    case LMSettingKind::Case::string: {
        auto* field = new QLineEdit;
        field->setPlaceholderText(title);
        field->setAccessibleName(title);
        field->setMaximumWidth(kFieldWidth);
        field->setMinimumWidth(kFieldWidth / 2);
        field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // textEdited comes only from the user's typing, not from setText(), so filling the field
        // does not write back. Each keystroke is saved at once.
        connect(field, &QLineEdit::textEdited, this,
                [this, key](const QString& text) { finish(m_settings->set(key, text)); });
        control = field;
        break;
    }
    case LMSettingKind::Case::choice: {
        const QList<LMChoice> choices = setting.kind.choices;
        if (choices.size() > kSegments) {
            auto* menu = new QComboBox;
            // The option's value travels as item data; the visible text depends on the language
            // and cannot identify it.
            for (const LMChoice& choice : choices)
                menu->addItem(choice.title.text(language), choice.value);
            menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            menu->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            // activated is emitted when the user picks an item, not when showValues() sets the
            // index.
            connect(menu, &QComboBox::activated, this, [this, key, menu](int index) {
                finish(m_settings->set(key, menu->itemData(index).toString()));
            });
            control = menu;
        } else {
            QStringList titles;
            for (const LMChoice& choice : choices)
                titles.append(choice.title.text(language));
            auto* segments = new LMSegmented(titles);
            segments->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            // The choices are captured as a copy, as the local list is gone by the time of a
            // click. QList::value() gives an empty choice for an index out of range instead of
            // reading past the end.
            connect(segments, &LMSegmented::activated, this, [this, key, choices](int index) {
                finish(m_settings->set(key, choices.value(index).value));
            });
            control = segments;
        }
        // The title is a separate label, so assistive tools need the name on the control itself.
        control->setAccessibleName(title);
        break;
    }
    }
    control->setObjectName(key);
    m_controls.insert(key, control);

    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* titleLabel = plainLabel(title);
    titleLabel->setWordWrap(true);
    // Kept so that the look callback can set the font again.
    m_titles.append(titleLabel);
    texts->addWidget(titleLabel);
    if (note) {
        QLabel* noteLabel = plainLabel(*note);
        noteLabel->setWordWrap(true);
        m_notes.append(noteLabel);
        texts->addWidget(noteLabel);
    }
    // A text field takes what room there is up to its width; the other controls their natural size.
    const bool flexible = setting.kind.type == LMSettingKind::Case::string;
    row->addLayout(texts, 1);
    row->addSpacing(12);
    row->addWidget(control, flexible ? 100 : 0, Qt::AlignVCenter);
    return line;
}

// Every edit ends here, whether it worked or not. A success clears the message left by an earlier
// failure.
void LMModuleSettingsSection::finish(const std::optional<LMSettingsFailure>& failure) {
    if (failure)
        m_problem = LM::t(QStringLiteral("common.error")) + QStringLiteral(": ") + failure->description();
    else
        m_problem.reset();
    m_problemLabel->setText(m_problem.value_or(QString()));
    m_problemLabel->setVisible(m_problem.has_value());
    // A failed set() emits no valuesChanged, so this call is what returns the control to the value
    // still in force.
    showValues();
}

// Copies the current values into the controls, each according to its widget type. The fallbacks
// false, 0 and empty text stand in where the settings have no value of that type.
void LMModuleSettingsSection::showValues() {
    for (const LMSetting& setting : m_settings->declared()) {
        QWidget* control = m_controls.value(setting.key);
        // Setting a control from code can emit the signals a user's edit does; blocked, they
        // cannot start another write.
        const QSignalBlocker quiet(control);
        if (auto* toggle = qobject_cast<LMToggleRow*>(control)) {
            toggle->setOn(m_settings->boolean(setting.key).value_or(false));
        } else if (auto* stepper = qobject_cast<LMModuleStepper*>(control)) {
            stepper->setValue(m_settings->integer(setting.key).value_or(0));
        } else if (auto* field = qobject_cast<QLineEdit*>(control)) {
            // Left alone while it matches, so typing keeps its place.
            const QString text = m_settings->string(setting.key).value_or(QString());
            // setText() moves the cursor to the end, which would disturb typing in the middle of a
            // word.
            if (field->text() != text) field->setText(text);
        } else if (auto* segments = qobject_cast<LMSegmented*>(control)) {
            const QString value = m_settings->string(setting.key).value_or(QString());
            const QList<LMChoice>& choices = setting.kind.choices;
            const auto at = std::find_if(choices.begin(), choices.end(),
                                         [&](const LMChoice& choice) { return choice.value == value; });
            // The index is the position in the declared list, the order in which the segments were
            // made; -1 means that no option has this value.
            segments->setCurrentIndex(at == choices.end() ? -1 : static_cast<int>(at - choices.begin()));
        } else if (auto* menu = qobject_cast<QComboBox*>(control)) {
            // findData() gives -1 when nothing matches, which leaves the menu without a current
            // item.
            menu->setCurrentIndex(menu->findData(m_settings->string(setting.key).value_or(QString())));
        }
    }
    // Shown only while at least one setting differs from its default.
    m_reset->setVisible(!m_settings->isDefault());
}

// ---- form

namespace {

// Types without settings are left out, so they get no empty section, and a form with none at all
// shows the notice instead.
QList<LMModuleSettingsView::Module> withSettings(const QList<LMModuleType>& types) {
    QList<LMModuleSettingsView::Module> modules;
    for (const LMModuleType& type : types)
        if (!type.settings.isEmpty()) modules.append({type.id, type.title, type.values()});
    return modules;
}

} // namespace

LMModuleSettingsView::LMModuleSettingsView(const LMModuleRegistry& registry, QWidget* parent)
    : LMModuleSettingsView(registry.types(), parent) {}

LMModuleSettingsView::LMModuleSettingsView(const QList<LMModuleType>& types, QWidget* parent)
    : QWidget(parent)
    , m_modules(withSettings(types)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    if (m_modules.isEmpty()) {
        m_empty = plainLabel(LM::t(QStringLiteral("modules.empty")));
        m_empty->setWordWrap(true);
        column->addWidget(m_empty, 0, Qt::AlignLeft);
    }
    for (const Module& module : std::as_const(m_modules)) {
        auto* section = new LMModuleSettingsSection(module.title, module.settings);
        // section() finds the widget by this name, so it has to be the module id.
        section->setObjectName(module.id);
        column->addWidget(section);
    }
    // Takes up the spare height, so the sections stay together at the top.
    column->addStretch(1);
    lmFollowLook(this, [this, column] {
        column->setSpacing(points(18));
        // The label exists only in an empty form; the spacing above applies either way.
        if (!m_empty) return;
        m_empty->setFont(Look::shared().font(LMTokens::font::body));
        setTextColour(m_empty, secondaryInk(m_empty));
    });
}

// Looks among the direct children only, which the sections became when the column took them in.
// Null for an unknown id and for a module without settings.
LMModuleSettingsSection* LMModuleSettingsView::section(const QString& id) const {
    return findChild<LMModuleSettingsSection*>(id, Qt::FindDirectChildrenOnly);
}
