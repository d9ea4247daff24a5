/*
 * Guards a receiver's two texts with a mutex and its numbers with atomics, so each field is
 * consistent by itself, but not the fields together.
 */
#include "Discovery/Device.h"

Device::Device(const Device &other)
{
    {
        // Only the source needs locking; the new object is not yet shared.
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

QString Device::boundedName(const QString &name)
{
    if (name.size() <= kMaxNameLength)
        return name;
    qsizetype length = kMaxNameLength;
    // If unit 64 opens a surrogate pair, the cut falls at 63.
    if (name.at(length - 1).isHighSurrogate())
        --length;
    return name.left(length);
}

void Device::setMDevicename(const QString &name)
{
    QString bounded = boundedName(name);
    std::lock_guard lock(m_mutex);
    m_name = std::move(bounded);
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
