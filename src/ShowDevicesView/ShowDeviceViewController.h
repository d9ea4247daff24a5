#pragma once
// The device list view (LAN receivers and the Wi-Fi state).

#include <QWidget>

class SearchDeviceViewController;

class ShowDeviceViewController : public QWidget {
    Q_OBJECT
public:
    explicit ShowDeviceViewController(QWidget *parent = nullptr);
    void setSearchDeviceViewController(SearchDeviceViewController *search);
    SearchDeviceViewController *searchDeviceViewController() const { return m_search; }
    // Wi-Fi client delegate: the Wi-Fi name of an interface changed.
    void ssidDidChangeForWiFiInterfaceWithName(const QString &interfaceName);

private:
    SearchDeviceViewController *m_search = nullptr;
};
