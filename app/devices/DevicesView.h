#pragma once

#include "app/backup/Devices.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class DevicesModel;
class InkLabel;
class QLabel;
class QLineEdit;
#include <QMessageBox>
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// The devices tab: this computer and the paired phones, pairing a new phone through a QR code and a
// typed code, and revoking a device after a confirmation and the owner's check. Its listing starts
// when it is first shown; make a new one for each showing.
class DevicesView final : public QWidget {
    Q_OBJECT

public:
    explicit DevicesView(QWidget* parent = nullptr);
    ~DevicesView() override;

    const DevicesModel& model() const { return *m_model; }
    DevicesModel& model() { return *m_model; }
    // The pairing panel's QR code, drawn 220 by 220 without smoothing.
    QLabel* qrLabel() const { return m_qr; }
    // The open revocation dialog, if any.
    QMessageBox* confirmation() const { return m_dialog; }

    static constexpr int qrSide = 220;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildRows();

    DevicesModel* m_model;
    bool m_started = false;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QProgressBar* m_spinner;
    QLineEdit* m_name;
    QPushButton* m_pair;
    QWidget* m_panel;
    QLabel* m_qr;
    QPushButton* m_reveal;
    QLabel* m_enterCode;
    QLabel* m_code;
    InkLabel* m_message;
    QPointer<QMessageBox> m_dialog;
    std::optional<QList<Device>> m_shownDevices;
};
