/*
 * Builds a modal dialog around a GeneratorModel and keeps its widgets in step with it. The length
 * arrows, the class checkboxes and the redraw button change the model first, then refresh()
 * rewrites the texts and button states from it, so the model is the one source of truth. Copying
 * hands the value to the copy function, passes the returned note to the sink and accepts the
 * dialog; closing rejects it and leaves the clipboard alone.
 */
#include "app/passwords/GeneratorSheet.h"

#include "app/common/L10n.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AccentButton.h"
#include "kit/glass/GlassBackground.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

GeneratorSheet::GeneratorSheet(NoteSink note, QWidget* parent)
    : GeneratorSheet(std::move(note), concealedCopy, parent) {}

// The model is built before the body runs and already holds a password, so the closing refresh()
// has something to show. An empty `note` is allowed, but `copy` is called without a check and has
// to be callable.
GeneratorSheet::GeneratorSheet(NoteSink note, SecretCopy copy, QWidget* parent)
    : QDialog(parent)
    , m_note(std::move(note))
    , m_copy(std::move(copy)) {
    setModal(true);
    setWindowTitle(localized(QStringLiteral("Генератор паролей")));
    // With the width fixed, the height depends on the content alone; refresh() relies on this when
    // it resizes.
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(new InkLabel(localized(QStringLiteral("Генератор паролей")), TextStyle::headline));

    auto* box = new QWidget;
    auto* inBox = new QVBoxLayout(box);
    inBox->setContentsMargins(10, 10, 10, 10);
    // Broken anywhere: a password without symbols has no place to break between words.
    m_value = new WrapText(TextStyle::title3Mono);
    m_value->setObjectName(QStringLiteral("value"));
    inBox->addWidget(m_value);
    column->addWidget(glassCard(box));

    // A stepper: the length and its two arrows.
    auto* stepper = new QHBoxLayout;
    m_length = new InkLabel(QString());
    stepper->addWidget(m_length);
    stepper->addStretch(1);
    m_less = new QPushButton(QStringLiteral("−"));
    m_more = new QPushButton(QStringLiteral("+"));
    m_less->setObjectName(QStringLiteral("less"));
    m_more->setObjectName(QStringLiteral("more"));
    for (QPushButton* step : {m_less, m_more}) {
        step->setFixedWidth(32);
        // Holding an arrow keeps clicking it, and each click that changes the length draws a new
        // password. It stops at a limit, where refresh() disables the button.
        step->setAutoRepeat(true);
        stepper->addWidget(step);
    }
    connect(m_less, &QPushButton::clicked, this, [this] {
        // Asks for one less without a bounds check: the model clamps, so a step below the shortest
        // length changes nothing.
        m_model.setLength(m_model.options().length - 1);
        refresh();
    });
    connect(m_more, &QPushButton::clicked, this, [this] {
        m_model.setLength(m_model.options().length + 1);
        refresh();
    });
    column->addLayout(stepper);

    const struct {
        const char* name;
        const char* text;
        // A pointer to member lets one loop body read and write a different flag for each row.
        bool PasswordGenerator::Options::*member;
    } classes[] = {
        {"upper", "Заглавные буквы", &PasswordGenerator::Options::upper},
        {"lower", "Строчные буквы", &PasswordGenerator::Options::lower},
        {"digits", "Цифры", &PasswordGenerator::Options::digits},
        {"symbols", "Знаки (!#$%…)", &PasswordGenerator::Options::symbols},
    };
    for (const auto& [name, text, member] : classes) {
        auto* toggle = new QCheckBox(localized(QString::fromUtf8(text)));
        toggle->setObjectName(QLatin1String(name));
        // Set before the signal is connected, so the initial state does not count as a change and
        // draw another password.
        toggle->setChecked(m_model.options().*member);
        // The init-capture copies the pointer out of the structured binding, which a lambda cannot
        // capture by name before C++20. The copy also outlives the local table.
        connect(toggle, &QCheckBox::toggled, this, [this, member = member](bool on) {
            PasswordGenerator::Options options = m_model.options();
            options.*member = on;
            setOptions(options);
        });
        column->addWidget(toggle);
    }

    m_strength = new InkLabel(QString(), TextStyle::caption, Ink::secondary);
    m_strength->setObjectName(QStringLiteral("strength"));
    column->addWidget(m_strength);

    auto* buttons = new QHBoxLayout;
    m_another = new QPushButton(localized(QStringLiteral("Ещё вариант")));
    m_another->setObjectName(QStringLiteral("another"));
    connect(m_another, &QPushButton::clicked, this, [this] {
        m_model.another();
        refresh();
    });
    buttons->addWidget(m_another);
    buttons->addStretch(1);
    m_close = new QPushButton(localized(QStringLiteral("Закрыть")));
    m_close->setObjectName(QStringLiteral("close"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(m_close);
    m_copyButton = new AccentButton(localized(QStringLiteral("Скопировать")));
    m_copyButton->setObjectName(QStringLiteral("copy"));
    connect(m_copyButton, &QPushButton::clicked, this, [this] {
        // The copy comes first because it returns the note's text; the dialog closes only after
        // the sink has it.
        const QString note = m_model.copy(m_copy);
        if (m_note) m_note(note);
        accept();
    });
    buttons->addWidget(m_copyButton);
    column->addLayout(buttons);
    // The sheet is not visible yet, so this fills in the texts and skips the resizing branch.
    refresh();
}

void GeneratorSheet::setOptions(const PasswordGenerator::Options& options) {
    m_model.setOptions(options);
    refresh();
}

void GeneratorSheet::refresh() {
    m_value->setText(m_model.value());
    // A longer password takes more lines: the sheet's height follows, at its fixed width. The layouts
    // between would hear of the value's new height only as the event loop turns.
    if (isVisible()) {
        // Marks the geometry of the value and its ancestors below the sheet as stale, so the
        // height asked for next is measured from the new text and not from cached hints.
        for (QWidget* w = m_value; w != nullptr && w != this; w = w->parentWidget())
            w->updateGeometry();
        resize(width(), layout()->totalHeightForWidth(width()));
    }
    m_length->setText(m_model.lengthText());
    // Strict comparisons: at exactly the shortest length the minus arrow is off, at exactly the
    // longest the plus arrow is.
    m_less->setEnabled(m_model.options().length > GeneratorModel::kShortest);
    m_more->setEnabled(m_model.options().length < GeneratorModel::kLongest);
    m_strength->setText(m_model.strengthText());
}
