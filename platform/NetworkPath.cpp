/*
 * Reduces the system's reports on transport medium and reachability to one flag: both signals lead
 * to update, which recomputes it and emits changed only when it flips.
 */
#include "platform/NetworkPath.h"

#include <QNetworkInformation>

NetworkPath::NetworkPath(QObject* parent)
    : QObject(parent) {
    // Without such a backend nothing is connected and the flag keeps its initial true.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::TransportMedium)) return;
    QNetworkInformation* info = QNetworkInformation::instance();
    connect(info, &QNetworkInformation::transportMediumChanged, this, &NetworkPath::update);
    connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkPath::update);
    // Nobody can be connected to changed yet, so a first false is seen only by asking
    // onWiFiOrEthernet.
    update();
}

void NetworkPath::update() {
    const QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return;
    const auto medium = info->transportMedium();
    // An unknown medium while connected is a backend that cannot tell: it must not stop backups.
    const bool offline = info->reachability() == QNetworkInformation::Reachability::Disconnected;
    const bool onWiFi = medium == QNetworkInformation::TransportMedium::WiFi ||
                        medium == QNetworkInformation::TransportMedium::Ethernet ||
                        (medium == QNetworkInformation::TransportMedium::Unknown && !offline);
    if (onWiFi == m_onWiFi) return;
    m_onWiFi = onWiFi;
    emit changed(onWiFi);
}
