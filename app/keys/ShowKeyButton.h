#pragma once

#include <QPointer>
#include <QPushButton>

#include <QDialog>
class ShowKeyModel;

// "Show Recovery Key": after the owner confirms, at every press, the recovery phrase in a sheet with
// the phrase view and its copy and save buttons. Embedded by the security tab.
class ShowKeyButton final : public QPushButton {
    Q_OBJECT

public:
    explicit ShowKeyButton(QWidget* parent = nullptr);
    ~ShowKeyButton() override;

    ShowKeyModel& model() { return *m_model; }
    // The open sheet, if any.
    QDialog* sheet() const { return m_sheet; }

private:
    void refresh();

    ShowKeyModel* m_model;
    QPointer<QDialog> m_sheet;
};
