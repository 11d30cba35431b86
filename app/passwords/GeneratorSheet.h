/*
 * Declares a dialog that owns its generator model and two callbacks, one that copies and one that
 * receives the note. Changes go through the model, then refresh() shows them.
 */
#pragma once

#include "app/passwords/PasswordModels.h"

#include <QDialog>

class AccentButton;
class InkLabel;
class QPushButton;
class WrapText;

// The sheet that makes a password by hand and copies it. Modal; starts from the default options.
class GeneratorSheet final : public QDialog {
    Q_OBJECT

public:
    explicit GeneratorSheet(NoteSink note, QWidget* parent = nullptr);
    GeneratorSheet(NoteSink note, SecretCopy copy, QWidget* parent = nullptr);

    const GeneratorModel& model() const { return m_model; }

private:
    void setOptions(const PasswordGenerator::Options& options);
    void refresh();

    GeneratorModel m_model;
    // May be empty; it is checked before the call.
    NoteSink m_note;
    SecretCopy m_copy;
    // Set once in the constructor, before its first refresh(), which uses it unchecked.
    WrapText* m_value = nullptr;
    InkLabel* m_length = nullptr;
    QPushButton* m_less = nullptr;
    QPushButton* m_more = nullptr;
    InkLabel* m_strength = nullptr;
    QPushButton* m_another = nullptr;
    QPushButton* m_close = nullptr;
    AccentButton* m_copyButton = nullptr;
};
