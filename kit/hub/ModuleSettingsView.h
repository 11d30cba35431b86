#pragma once

#include "kit/hub/ModuleSettings.h"
#include "kit/hub/ProductModule.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class LMButton;
class QLabel;
class QToolButton;
class QVBoxLayout;

// The stepper of an integer setting: the value in even digits beside a button up and a button down,
// each of which stops at its end of the range, or of 64 bits when there is none.
class LMModuleStepper final : public QWidget {
    Q_OBJECT

public:
    LMModuleStepper(qint64 step, std::optional<LMIntRange> range, QWidget* parent = nullptr);

    qint64 value() const { return m_value; }
    // Shows the value without announcing it.
    void setValue(qint64 value);
    QLabel* valueLabel() const { return m_label; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

    // One step up or down from `value`, held at the end it would pass; nothing at that end already, or
    // for a step below 1.
    static std::optional<qint64> next(qint64 value, qint64 step, std::optional<LMIntRange> range, bool up);

signals:
    // The person stepped to `value`.
    void stepped(qint64 value);

private:
    void press(bool up);

    const qint64 m_step;
    const std::optional<LMIntRange> m_range;
    qint64 m_value = 0;
    QLabel* m_label;
    QToolButton* m_up;
    QToolButton* m_down;
};

// One module's settings in a titled panel: a row per declared setting with a control for its kind, the
// last write's problem, and a button back to the defaults while any value is off them. Every change
// goes through the module's settings, so a refused or unsaved one springs back.
class LMModuleSettingsSection final : public QWidget {
    Q_OBJECT

public:
    LMModuleSettingsSection(const LMText& title, std::shared_ptr<LMModuleSettings> settings,
                            QWidget* parent = nullptr);

    const std::shared_ptr<LMModuleSettings>& settings() const { return m_settings; }
    // The text of the last failed write; nothing after a write that worked.
    std::optional<QString> problem() const { return m_problem; }
    QLabel* problemLabel() const { return m_problemLabel; }
    LMButton* resetButton() const { return m_reset; }
    // The key's control, named by the key: an LMToggleRow, LMModuleStepper, QLineEdit, LMSegmented or
    // QComboBox.
    QWidget* control(const QString& key) const { return m_controls.value(key); }

private:
    QWidget* row(const LMSetting& setting, const QString& language);
    // Every write ends here: the problem line, and the controls back at the stored values.
    void finish(const std::optional<LMSettingsFailure>& failure);
    void showValues();

    std::shared_ptr<LMModuleSettings> m_settings;
    std::optional<QString> m_problem;
    QHash<QString, QWidget*> m_controls;
    QList<QLabel*> m_titles;
    QList<QLabel*> m_notes;
    QList<QLabel*> m_numbers;
    QLabel* m_problemLabel;
    LMButton* m_reset;
};

// The settings form of an app's product modules: a section for each module that declares settings,
// in the given order, or a line saying there are none.
class LMModuleSettingsView final : public QWidget {
    Q_OBJECT

public:
    struct Module {
        QString id;
        LMText title;
        std::shared_ptr<LMModuleSettings> settings;
    };

    explicit LMModuleSettingsView(const LMModuleRegistry& registry, QWidget* parent = nullptr);
    explicit LMModuleSettingsView(const QList<LMModuleType>& types, QWidget* parent = nullptr);

    const QList<Module>& modules() const { return m_modules; }
    LMModuleSettingsSection* section(const QString& id) const;
    // Only when no module declares settings.
    QLabel* emptyLabel() const { return m_empty; }

private:
    QList<Module> m_modules;
    QLabel* m_empty = nullptr;
};
