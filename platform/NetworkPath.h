#pragma once

#include <QObject>

// Watches the network path: whether it currently runs over Wi-Fi or wired Ethernet.
class NetworkPath final : public QObject {
    Q_OBJECT

public:
    explicit NetworkPath(QObject* parent = nullptr);

    // True until the system first reports, and whenever it cannot tell.
    bool onWiFiOrEthernet() const { return m_onWiFi; }

signals:
    void changed(bool onWiFiOrEthernet);

private:
    void update();
    bool m_onWiFi = true;
};
