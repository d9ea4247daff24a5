/*
 * Keeps a plain pointer to the search view, which it does not delete, and logs the interface name
 * when told of a Wi-Fi change.
 */
#include "ShowDevicesView/ShowDeviceViewController.h"

#include "Platform/Log.h"

ShowDeviceViewController::ShowDeviceViewController(QWidget *parent) : QWidget(parent)
{
    setAccessibleName("ShowDeviceViewController");
}

void ShowDeviceViewController::setSearchDeviceViewController(SearchDeviceViewController *search) { m_search = search; }

void ShowDeviceViewController::ssidDidChangeForWiFiInterfaceWithName(const QString &interfaceName)
{
    Platform::LogInfo("-- {} ssidDidChange---------", interfaceName);
}
