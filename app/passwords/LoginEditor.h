#pragma once

#include "app/passwords/PasswordModels.h"

#include <QDialog>

#include <functional>

class AccentButton;
class InkLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The sheet that creates or changes one login. It edits its own copy; only a save stores it.
class LoginEditor final : public QDialog {
    Q_OBJECT

public:
    // `done` hears true after a save, false on a cancel.
    LoginEditor(const Login& login, std::function<void(bool saved)> done, PasswordVault& vault,
                QWidget* parent = nullptr);

    const LoginEditorModel& model() const { return m_model; }

    // Escape is the cancel action.
    void reject() override;

private:
    void take();
    void refresh();
    void save();

    LoginEditorModel m_model;
    std::function<void(bool)> m_done;
    PasswordVault& m_vault;
    bool m_reported = false;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_domain = nullptr;
    QLineEdit* m_username = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_generate = nullptr;
    InkLabel* m_weak = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    InkLabel* m_error = nullptr;
    QPushButton* m_cancel = nullptr;
    AccentButton* m_save = nullptr;
};
