/*
 * Four Qt widgets put the password vault on screen: a tab with the searchable list, a pane for one
 * login, an editor sheet and a generator sheet. Each pairs with a model from PasswordModels.h that
 * holds its state and rules, so the widget itself keeps mainly child pointers, callbacks and a
 * refresh(). Edits, deletions and use counts go through the models to one PasswordVault. The
 * widgets that need the vault hold it by reference, so it must outlive them. Messages for the foot
 * line travel back through a NoteSink.
 */
#pragma once

#include "app/passwords/PasswordViews/PasswordModels.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>

// Forward declarations are enough for the pointers here; code that calls into these classes, or
// converts such a pointer to QWidget*, must include their own headers.
class AccentButton;
class Clipboard;
class InkLabel;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class QVBoxLayout;

// Hands the window's foot-line message on.
using NoteSink = std::function<void(const QString& note)>;

// The sheet that makes a password by hand and copies it. Modal; starts from the default options.
class GeneratorSheet final : public QDialog {
    Q_OBJECT

public:
    explicit GeneratorSheet(NoteSink note, QWidget* parent = nullptr);
    GeneratorSheet(NoteSink note, SecretCopy copy, QWidget* parent = nullptr);

    const GeneratorModel& model() const { return m_model; }
    QPushButton* lessButton() const { return m_less; }
    QPushButton* moreButton() const { return m_more; }
    // Upper, lower, digits, symbols.
    QList<QCheckBox*> switches() const { return m_switches; }
    QPushButton* anotherButton() const { return m_another; }
    QPushButton* closeButton() const { return m_close; }
    AccentButton* copyButton() const { return m_copyButton; }
    InkLabel* valueLabel() const { return m_value; }
    InkLabel* strengthLabel() const { return m_strength; }

private:
    void setOptions(const PasswordGenerator::Options& options);
    void refresh();

    // Default options mean 20 characters with all four classes on. The model holds the length
    // within 8…64, although PasswordGenerator itself would accept up to 128.
    GeneratorModel m_model;
    NoteSink m_note;
    SecretCopy m_copy;
    InkLabel* m_value = nullptr;
    InkLabel* m_length = nullptr;
    QPushButton* m_less = nullptr;
    QPushButton* m_more = nullptr;
    QList<QCheckBox*> m_switches;
    InkLabel* m_strength = nullptr;
    QPushButton* m_another = nullptr;
    QPushButton* m_close = nullptr;
    AccentButton* m_copyButton = nullptr;
};

// One login in the passwords window's detail pane.
class LoginDetail final : public QWidget {
    Q_OBJECT

public:
    LoginDetail(const Login& login, const QList<Advice>& advice, NoteSink note, std::function<void()> edit,
                PasswordVault& vault, SecretCopy copy, QWidget* parent = nullptr);

    // Shows another login, or this one changed; a new id hides the password again.
    void show(const Login& login, const QList<Advice>& advice);
    const LoginDetailModel& model() const { return m_model; }

    // While the password is hidden its bullets stop at 16, so a 20-character password shows 16 and
    // the label's length says nothing certain about the real one.
    InkLabel* passwordLabel() const { return m_password; }
    InkLabel* usernameLabel() const { return m_username; }
    // Orange follows the weak rule, where length alone may not suffice: ten lower-case letters
    // give 10 × log2(26), about 47 bits, still under the required 60.
    InkLabel* strengthLabel() const { return m_strength; }
    QPushButton* revealButton() const { return m_reveal; }
    // Copying is also a write: LoginDetailModel::copy counts a use in the vault, and the search
    // order puts the most used logins first.
    QPushButton* copyUsernameButton() const { return m_copyUsername; }
    AccentButton* copyPasswordButton() const { return m_copyPassword; }
    QPushButton* editButton() const { return m_edit; }
    QPushButton* removeButton() const { return m_remove; }
    // The delete confirmation while it is open.
    QMessageBox* confirmation() const { return m_confirm; }
    // The tip lines, in order.
    QStringList tips() const;
    bool showsNotes() const;

private:
    void refresh();
    void askDelete();

    LoginDetailModel m_model;
    NoteSink m_note;
    // Supplied by the creator, so the pane can ask for editing without knowing about LoginEditor.
    std::function<void()> m_editAction;
    PasswordVault& m_vault;
    SecretCopy m_copy;
    InkLabel* m_title = nullptr;
    InkLabel* m_domain = nullptr;
    InkLabel* m_username = nullptr;
    InkLabel* m_password = nullptr;
    InkLabel* m_strength = nullptr;
    QPushButton* m_copyUsername = nullptr;
    QPushButton* m_reveal = nullptr;
    AccentButton* m_copyPassword = nullptr;
    QVBoxLayout* m_tips = nullptr;
    QWidget* m_notes = nullptr;
    InkLabel* m_notesText = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_remove = nullptr;
    // A QPointer, so it turns null by itself once the message box is destroyed.
    QPointer<QMessageBox> m_confirm;
};

// The sheet that creates or changes one login. It edits its own copy; only a save stores it.
class LoginEditor final : public QDialog {
    Q_OBJECT

public:
    // `done` hears true after a save, false on a cancel.
    LoginEditor(const Login& login, std::function<void(bool saved)> done, PasswordVault& vault,
                QWidget* parent = nullptr);

    const LoginEditorModel& model() const { return m_model; }
    QLineEdit* titleField() const { return m_title; }
    QLineEdit* domainField() const { return m_domain; }
    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* passwordField() const { return m_password; }
    QPlainTextEdit* notesField() const { return m_notes; }
    QPushButton* generateButton() const { return m_generate; }
    QPushButton* cancelButton() const { return m_cancel; }
    AccentButton* saveButton() const { return m_save; }
    InkLabel* weakTip() const { return m_weak; }
    InkLabel* errorLabel() const { return m_error; }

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

// The passwords tab: the vault's logins as a searchable list, the audit's tips and the chosen login.
class PasswordsView final : public QWidget {
    Q_OBJECT

public:
    explicit PasswordsView(QWidget* parent = nullptr);
    // Over another vault, clipboard and copy, for tests.
    PasswordsView(PasswordVault& vault, SecretCopy copy, const Clipboard& clipboard,
                  QWidget* parent = nullptr);

    PasswordsModel& model() { return m_model; }
    QPushButton* generatorButton() const { return m_generatorButton; }
    QPushButton* clipboardButton() const { return m_clipboardButton; }
    AccentButton* addButton() const { return m_add; }
    QWidget* damagedWarning() const { return m_damaged; }
    QWidget* advicePanel() const { return m_advice; }
    QList<QPushButton*> adviceButtons() const;
    QLineEdit* searchField() const { return m_search; }
    QTreeView* list() const { return m_list; }
    // Null while no login pane exists, so check it before use; the same goes for editor() and
    // generator().
    LoginDetail* detail() const { return m_detail; }
    InkLabel* placeholder() const { return m_placeholderText; }
    InkLabel* footLine() const { return m_foot; }
    LoginEditor* editor() const { return m_editor; }
    GeneratorSheet* generator() const { return m_generator; }

    // "Из буфера".
    void fromClipboard();

protected:
    // Qt also delivers this event when a minimised window is restored, not only after show().
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // The login's id decides the outcome of a save: an id the vault already has is replaced in
    // place, an unknown one is appended.
    void openEditor(const Login& login);
    void openGenerator();

    // Destroyed before the child widgets, which the QWidget base destructor deletes later; a
    // child's destructor must therefore not reach into it.
    PasswordsModel m_model;
    SecretCopy m_copy;
    // Not owned: the clipboard passed to the constructor must live as long as the view, so never
    // pass a temporary.
    const Clipboard& m_clipboard;
    QPushButton* m_generatorButton = nullptr;
    QPushButton* m_clipboardButton = nullptr;
    AccentButton* m_add = nullptr;
    QWidget* m_damaged = nullptr;
    QWidget* m_advice = nullptr;
    InkLabel* m_adviceHeading = nullptr;
    // Filled from PasswordsModel::adviceRows(), which gives only the first findings: with
    // kAdviceRows at 4, seven findings leave three without a row.
    QVBoxLayout* m_adviceRows = nullptr;
    QLineEdit* m_search = nullptr;
    QTreeView* m_list = nullptr;
    QVBoxLayout* m_pane = nullptr;
    QWidget* m_placeholder = nullptr;
    InkLabel* m_placeholderText = nullptr;
    QPointer<LoginDetail> m_detail;
    InkLabel* m_foot = nullptr;
    QPointer<LoginEditor> m_editor;
    QPointer<GeneratorSheet> m_generator;
};
