/*
 * Builds the settings form for the shared glass look and keeps it in step with that look. form()
 * turns a look into a plain snapshot of texts, options and indices, and refresh() copies such a
 * snapshot into the widgets. A person's action travels the other way: a handler writes to the
 * look, and the look's changed signal leads back to refresh(). An index means something only
 * against the option order that form() gives, so both directions take their options from it.
 */
#include "kit/glass/GlassLookSettings.h"

#include "kit/glass/GlassL10n.h"
#include "kit/glass/GlassLook.h"
#include "kit/glass/GlassSegmented.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The slider works in tenths of a degree so the hue moves smoothly.
constexpr int kHueSteps = 10;

// Finds the first option whose second member, the stored value, equals `value`. A value that
// matches no option gives -1, which the controls show as nothing chosen.
template <typename List, typename T> int indexOf(const List& options, const T& value) {
    for (int i = 0; i < options.size(); ++i)
        if (options.at(i).second == value) return i;
    return -1;
}

// Keeps the order of the options, so an index in the segmented control is also an index into the
// form's list.
QStringList titles(const auto& options) {
    QStringList list;
    for (const auto& option : options)
        list.append(option.first);
    return list;
}

// The returned layout has no parent yet; the caller's addLayout() takes ownership of it. The
// trailing stretch absorbs spare width, so the label and its control stay together on the left.
QHBoxLayout* row(QLabel* label, QWidget* control) {
    auto* layout = new QHBoxLayout;
    layout->setSpacing(8);
    layout->addWidget(label);
    layout->addWidget(control);
    layout->addStretch(1);
    return layout;
}

} // namespace

// Reads only the look and touches no widget, so the handlers can call it again at any time to
// translate an index into a value.
GlassLookSettings::Form GlassLookSettings::form(const GlassLook& look) {
    using GlassL10n::text;
    Form f;
    f.themeLabel = text(QStringLiteral("Тема"));
    f.themes = {{text(QStringLiteral("Системная")), QStringLiteral("system")},
                {text(QStringLiteral("Светлая")), QStringLiteral("light")},
                {text(QStringLiteral("Тёмная")), QStringLiteral("dark")}};
    f.themeIndex = indexOf(f.themes, look.theme());
    f.designLabel = text(QStringLiteral("Дизайн"));
    f.designs = {{text(QStringLiteral("Дизайн 1")), 1}, {text(QStringLiteral("Дизайн 2")), 2}};
    f.designIndex = indexOf(f.designs, look.design());
    f.presetLabel = text(QStringLiteral("Пресет"));
    // Preset names are used as the look gives them, unlike the other titles, which pass through
    // text().
    for (const GlassLook::Preset& preset : GlassLook::presets())
        f.presets.append({preset.name, preset.id});
    f.presetIndex = indexOf(f.presets, look.preset());
    f.accentLabel = text(QStringLiteral("Свой акцент"));
    f.customAccent = look.customAccent();
    f.showsHue = look.customAccent();
    f.hue = look.hue();
    f.resetTitle = text(QStringLiteral("Сбросить"));
    f.resetEnabled = !look.isDefault();
    return f;
}

GlassLookSettings::GlassLookSettings(QWidget* parent)
    : QWidget(parent)
    , m_look(GlassLook::shared())
    , m_themeLabel(new QLabel(this))
    , m_theme(new GlassSegmented(this))
    , m_designLabel(new QLabel(this))
    , m_design(new GlassSegmented(this))
    , m_presetLabel(new QLabel(this))
    , m_preset(new QComboBox(this))
    , m_customAccent(new QCheckBox(this))
    , m_hue(new QSlider(Qt::Horizontal, this))
    , m_reset(new QPushButton(this)) {
    for (QLabel* label : {m_themeLabel, m_designLabel, m_presetLabel})
        label->setTextFormat(Qt::PlainText);
    m_theme->setObjectName(QStringLiteral("theme"));
    m_design->setObjectName(QStringLiteral("design"));
    m_preset->setObjectName(QStringLiteral("preset"));
    m_customAccent->setObjectName(QStringLiteral("customAccent"));
    m_hue->setObjectName(QStringLiteral("hue"));
    m_reset->setObjectName(QStringLiteral("reset"));
    // With ten steps to a degree the range is 0 to 3600: an arrow key moves the hue by 10 steps,
    // or 1 degree, and a page step by 150, or 15 degrees.
    m_hue->setRange(0, 360 * kHueSteps);
    m_hue->setSingleStep(kHueSteps);
    m_hue->setPageStep(15 * kHueSteps);
    m_hue->setMinimumWidth(240);
    // Assistive tools name each control by its label.
    m_themeLabel->setBuddy(m_theme);
    m_designLabel->setBuddy(m_design);
    m_presetLabel->setBuddy(m_preset);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addLayout(row(m_themeLabel, m_theme));
    layout->addLayout(row(m_designLabel, m_design));
    layout->addLayout(row(m_presetLabel, m_preset));
    layout->addWidget(m_customAccent, 0, Qt::AlignLeft);
    layout->addWidget(m_hue);
    layout->addWidget(m_reset, 0, Qt::AlignLeft);

    // The segment number is looked up in a fresh form, whose order matches what refresh() put on
    // screen. The bounds check covers an index that the list no longer has.
    connect(m_theme, &GlassSegmented::activated, this, [this](int i) {
        const Form f = form(m_look);
        if (i >= 0 && i < f.themes.size()) m_look.setTheme(f.themes.at(i).second);
    });
    connect(m_design, &GlassSegmented::activated, this, [this](int i) {
        const Form f = form(m_look);
        if (i >= 0 && i < f.designs.size()) m_look.setDesign(f.designs.at(i).second);
    });
    // Each item carries its preset id as data, stored by refresh(), so no lookup by position is
    // needed.
    connect(m_preset, &QComboBox::activated, this,
            [this](int i) { m_look.setPreset(m_preset->itemData(i).toString()); });
    connect(m_customAccent, &QCheckBox::clicked, this, [this](bool on) { m_look.setCustomAccent(on); });
    // The cast makes this a floating-point division: slider value 2175 becomes 217.5 degrees,
    // where integer division would drop the tenth.
    connect(m_hue, &QSlider::valueChanged, this,
            [this](int value) { m_look.setHue(static_cast<double>(value) / kHueSteps); });
    connect(m_reset, &QPushButton::clicked, this, [this] { m_look.reset(); });
    connect(&m_look, &GlassLook::changed, this, &GlassLookSettings::refresh);
    // Labels, options and choices are all still empty here; this first call fills them.
    refresh();
}

void GlassLookSettings::refresh() {
    const Form f = form(m_look);
    m_themeLabel->setText(f.themeLabel);
    // Options go in before the index, because setCurrentIndex() checks the index against the
    // current list and turns one outside it into -1.
    m_theme->setOptions(titles(f.themes));
    m_theme->setCurrentIndex(f.themeIndex);
    m_designLabel->setText(f.designLabel);
    m_design->setOptions(titles(f.designs));
    m_design->setCurrentIndex(f.designIndex);
    m_presetLabel->setText(f.presetLabel);
    {
        const QSignalBlocker block(m_preset);
        // The items are filled on the first pass and kept while the count stays the same, so later
        // refreshes only move the selection.
        if (m_preset->count() != f.presets.size()) {
            m_preset->clear();
            for (const auto& [name, id] : f.presets)
                m_preset->addItem(name, id);
        }
        // Adding the first item to an empty combo box selects it, so the real choice is set after
        // filling; -1 leaves the box without a selection.
        m_preset->setCurrentIndex(f.presetIndex);
    }
    {
        const QSignalBlocker block(m_customAccent);
        m_customAccent->setText(f.accentLabel);
        m_customAccent->setChecked(f.customAccent);
    }
    {
        // valueChanged also fires for setValue(). Unblocked, a hue of 217.34 would be rounded to
        // step 2173 and written back to the look as 217.3.
        const QSignalBlocker block(m_hue);
        m_hue->setValue(static_cast<int>(std::lround(f.hue * kHueSteps)));
    }
    m_hue->setVisible(f.showsHue);
    m_reset->setText(f.resetTitle);
    m_reset->setEnabled(f.resetEnabled);
}
