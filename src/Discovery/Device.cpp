/*
 * Lets threads share a device record: the two strings are guarded by a mutex and the other fields
 * are loaded one by one as atomics.
 */
#include "Discovery/Device.h"

Device::Device(const Device &other)
{
    {
        // Only the source is locked; no other thread can know the new object yet.
        std::lock_guard lock(other.m_mutex);
        m_name = other.m_name;
        m_hostIp = other.m_hostIp;
    }
    m_port = other.m_port.load();
    m_features = other.m_features.load();
    m_fps = other.m_fps.load();
    m_unReg = other.m_unReg.load();
}

QString Device::mDevicename() const
{
    std::lock_guard lock(m_mutex);
    return m_name;
}

void Device::setMDevicename(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_name = name;
}

QString Device::mHostIp() const
{
    std::lock_guard lock(m_mutex);
    return m_hostIp;
}

void Device::setMHostIp(const QString &ip)
{
    std::lock_guard lock(m_mutex);
    m_hostIp = ip;
}
