/*
 * Declares a pane that shows one login through a model of its own. Copying, editing and notes go
 * out through callbacks, while deletion and usage marks go to the vault.
 */
#pragma once

#include "app/passwords/PasswordModels.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class AccentButton;
class InkLabel;
class QMessageBox;
class QPushButton;
class QVBoxLayout;
class WrapText;

// One login in the passwords window's detail pane.
class LoginDetail final : public QWidget {
    Q_OBJECT

public:
    LoginDetail(const Login& login, const QList<Advice>& advice, NoteSink note, std::function<void()> edit,
                PasswordVault& vault, SecretCopy copy, QWidget* parent = nullptr);

    // Shows another login, or this one changed; a new id hides the password again.
    void show(const Login& login, const QList<Advice>& advice);
    const LoginDetailModel& model() const { return m_model; }

private:
    void refresh();
    void askDelete();

    LoginDetailModel m_model;
    NoteSink m_note;
    // Runs on the edit button; when empty, the button does nothing.
    std::function<void()> m_editAction;
    // Not owned; it has to outlive the pane.
    PasswordVault& m_vault;
    SecretCopy m_copy;
    InkLabel* m_title = nullptr;
    InkLabel* m_domain = nullptr;
    InkLabel* m_username = nullptr;
    WrapText* m_password = nullptr;
    InkLabel* m_strength = nullptr;
    QPushButton* m_copyUsername = nullptr;
    QPushButton* m_reveal = nullptr;
    AccentButton* m_copyPassword = nullptr;
    QVBoxLayout* m_tips = nullptr;
    // The box holding the notes' label and text, hidden when the login has no notes.
    QWidget* m_notes = nullptr;
    InkLabel* m_notesText = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_remove = nullptr;
    // Becomes null by itself when the closed question is deleted.
    QPointer<QMessageBox> m_confirm;
};
