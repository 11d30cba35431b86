#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class SettingsModel;

class InkLabel;

// The settings screen: the look of the windows, the schedule's conditions and the login item, the
// application lock, and the Telegram alerts.
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(QWidget* parent = nullptr);

    const SettingsModel& model() const { return *m_model; }
    SettingsModel& model() { return *m_model; }

private:
    void refresh();

    SettingsModel* m_model;
    QCheckBox* m_login;
    QCheckBox* m_power;
    QCheckBox* m_wifi;
    QRadioButton* m_always;
    QRadioButton* m_idle;
    QSpinBox* m_minutes;
    QWidget* m_storedRow;
    QWidget* m_entryRow;
    QLineEdit* m_token;
    QPushButton* m_save;
    QLineEdit* m_chat;
    InkLabel* m_sent;
};
