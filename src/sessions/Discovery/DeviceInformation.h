#pragma once
// One row of the device tables and of the address suggestions.

#include <QString>

class DeviceInformation {
public:
    DeviceInformation() = default;
    DeviceInformation(const QString &ip, const QString &name) : m_ip(ip), m_name(name) {}

    QString deviceIP() const { return m_ip; }
    void setDeviceIP(const QString &ip) { m_ip = ip; }
    QString deviceName() const { return m_name; }
    void setDeviceName(const QString &name) { m_name = name; }

    friend bool operator==(const DeviceInformation &, const DeviceInformation &) = default;

private:
    QString m_ip;
    QString m_name;
};
