#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class InkLabel;
class OpenKeyModel;
class QLabel;
class QLineEdit;
class QPushButton;

// Picks a key file, takes its password and opens it; the opened text goes to `done` unchanged (a
// bare phrase or a transfer bundle: the caller tells them apart). Embedded by onboarding.
class OpenKeyFileView final : public QWidget {
    Q_OBJECT

public:
    explicit OpenKeyFileView(std::function<void(const QString&)> done, QWidget* parent = nullptr);
    ~OpenKeyFileView() override;

    const OpenKeyModel& model() const { return *m_model; }
    OpenKeyModel& model() { return *m_model; }
    QLineEdit* passwordField() const { return m_pass; }
    QPushButton* doneButton() const { return m_doneButton; }

    // The "Open Key File…" button: the open dialog, any file.
    void chooseFile();
    // "Done", or Return in the password field whatever its length.
    void open();

signals:
    // A file was chosen (its password row shows) or the choice went.
    void chosenChanged(bool chosen);

private:
    void refresh();

    std::unique_ptr<OpenKeyModel> m_model;
    std::function<void(const QString&)> m_done;
    QLabel* m_fileName;
    QWidget* m_passwordRow;
    QLineEdit* m_pass;
    QPushButton* m_doneButton;
    InkLabel* m_error;
};
