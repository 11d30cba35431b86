#pragma once

#include "kit/devices/Send.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

// The card of the person's devices for one project: rows with readiness, versions and an install
// button, progress while an install runs, installing on all, and a confirmation before a long build.
class LMDevicesList final : public QWidget {
    Q_OBJECT

public:
    LMDevicesList(QString project, QString name, QString via, LMElsewhere& elsewhere = LMElsewhere::shared(),
                  LMSend& send = LMSend::shared(), QWidget* parent = nullptr);

    // Which confirmation is open: "*" for all devices, else a device id.
    const std::optional<QString>& confirmation() const { return m_confirm; }

private:
    void rebuild();
    void devicesChanged();

    QString m_project;
    QString m_name;
    QString m_via;
    LMElsewhere& m_elsewhere;
    LMSend& m_send;
    QVBoxLayout* m_column;
    std::optional<QString> m_confirm;
    QList<LMDevice> m_seen;
};
