#pragma once
// The Wi-Fi client: the current Wi-Fi name and its changes, from
// NetworkManager over the system D-Bus. Without NetworkManager (or without a
// system bus) there is no Wi-Fi name; callers then fall back to the own
// address (see VemoraGlobal::isConnectWIFI).
//
// Thread rule: main thread only.

#include "Platform/HostStateBackends.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Platform {

class WifiClient : public QObject {
    Q_OBJECT
public:
    static WifiClient &shared();
    // The shared client's Wi-Fi name as the sessions' Wi-Fi backend.
    static std::shared_ptr<WifiState> backend();

    // The SSID of the active Wi-Fi connection, "" when there is none.
    QString ssid() const;
    // The name of the interface that carries the Wi-Fi connection, or of the
    // default-route interface when there is no Wi-Fi.
    QString interfaceName() const;
    // Calls the handler on the main thread whenever the SSID may have changed
    // (NetworkManager's state or primary connection changed). Returns false
    // when NetworkManager cannot be reached.
    bool startMonitoringSSID(std::function<void(const QString &)> handler);

private slots:
    void onNetworkManagerChanged();

private:
    WifiClient() = default;
    std::function<void(const QString &)> m_handler;
    QString m_lastSsid;
    bool m_monitoring = false;
};

} // namespace Platform
