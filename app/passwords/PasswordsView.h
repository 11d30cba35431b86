/*
 * Declares a widget that holds its model by value, so the model lives exactly as long as the view,
 * and keeps its child widgets by pointer. The widget classes are only forward declared here.
 */
#pragma once

#include "app/passwords/PasswordModels.h"

#include <QPointer>
#include <QWidget>

class AccentButton;
class Clipboard;
class GeneratorSheet;
class InkLabel;
class LoginDetail;
class LoginEditor;
class QLineEdit;
class QPushButton;
class QTreeView;
class QVBoxLayout;

// The passwords tab: the vault's logins as a searchable list, the audit's tips and the chosen login.
class PasswordsView final : public QWidget {
    Q_OBJECT

public:
    explicit PasswordsView(QWidget* parent = nullptr);
    // Over another vault, clipboard and copy, for tests.
    PasswordsView(PasswordVault& vault, SecretCopy copy, const Clipboard& clipboard,
                  QWidget* parent = nullptr);

    const PasswordsModel& model() const { return m_model; }
    PasswordsModel& model() { return m_model; }

    // "Из буфера".
    void fromClipboard();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void openEditor(const Login& login);
    void openGenerator();

    PasswordsModel m_model;
    SecretCopy m_copy;
    // A reference, not a copy: the clipboard handed to the constructor must outlive the view.
    const Clipboard& m_clipboard;
    QPushButton* m_generatorButton = nullptr;
    QPushButton* m_clipboardButton = nullptr;
    AccentButton* m_add = nullptr;
    QWidget* m_damaged = nullptr;
    InkLabel* m_damagedText = nullptr;
    QWidget* m_advice = nullptr;
    InkLabel* m_adviceHeading = nullptr;
    QVBoxLayout* m_adviceRows = nullptr;
    QLineEdit* m_search = nullptr;
    QTreeView* m_list = nullptr;
    QVBoxLayout* m_pane = nullptr;
    QWidget* m_placeholder = nullptr;
    InkLabel* m_placeholderText = nullptr;
    // QPointer turns null by itself when the widget it points to is destroyed, so test it before
    // use. The raw pointers around it give no such sign.
    QPointer<LoginDetail> m_detail;
    InkLabel* m_foot = nullptr;
    QPointer<LoginEditor> m_editor;
    QPointer<GeneratorSheet> m_generator;
};
