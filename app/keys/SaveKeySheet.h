#pragma once

#include <QDialog>

#include <functional>
#include <memory>

class AccentButton;
class InkLabel;
class QCheckBox;
class QLabel;
class QLineEdit;
class SaveKeyModel;

// Asks for a password and seals the phrase, or the whole setup for a move to a new computer, into a
// key file where the person chooses. A modal dialog made afresh for each opening; what is typed lives
// only in it and goes on success and when it closes.
class SaveKeySheet final : public QDialog {
    Q_OBJECT

public:
    // `done` receives the confirmation after a successful save, just before the sheet closes.
    SaveKeySheet(const QString& phrase, std::function<void(const QString&)> done, QWidget* parent = nullptr);
    ~SaveKeySheet() override;

    const SaveKeyModel& model() const { return *m_model; }
    SaveKeyModel& model() { return *m_model; }
    QLineEdit* passwordField() const { return m_p1; }
    QLineEdit* repeatField() const { return m_p2; }
    QCheckBox* placesToggle() const { return m_toggle; }
    AccentButton* saveButton() const { return m_save; }

    // The "Save" button's action: checks, asks for the file through the save dialog, seals, writes.
    void save();

    void done(int result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();

    std::unique_ptr<SaveKeyModel> m_model;
    std::function<void(const QString&)> m_done;
    QLineEdit* m_p1;
    QLineEdit* m_p2;
    QWidget* m_toggleRow;
    QCheckBox* m_toggle;
    QLabel* m_toggleText;
    InkLabel* m_saveHint;
    InkLabel* m_error;
    AccentButton* m_save;
};
