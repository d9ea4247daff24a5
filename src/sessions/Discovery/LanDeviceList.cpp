/*
 * Keeps receivers by address and ages them in rounds. addDevices() lists a device in m_devices and
 * notes it in m_heard; compareDeviceList() then drops what has no matching note and starts the
 * next round. The table rows are a separate copy, rebuilt when
 * deviceListConverToInformationDevice() is called, so a check alone leaves them as they were.
 */
#include "Discovery/LanDeviceList.h"

#include <algorithm>

namespace {
bool sameReceiver(const Device &a, const Device &b)
{
    return a.mHostIp() == b.mHostIp() && a.mDevicename() == b.mDevicename() &&
           a.mServer_features() == b.mServer_features();
}
} // namespace

bool LanDeviceList::addDevices(const DevicePtr &device)
{
    if (!device)
        return false;
    // Set before the room check, so a device refused by a full list still counts as something
    // heard at the next check.
    m_heardAny = true;
    const QString ip = device->mHostIp();
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const DevicePtr &d) { return d->mHostIp() == ip; });
    if (it != m_devices.end()) {
        if (!sameReceiver(**it, *device)) {
            m_devices.erase(it);
            m_devices.push_back(device);
            // What was heard of the replaced entry can no longer keep anything listed.
            std::erase_if(m_heard, [&](const DevicePtr &h) { return h->mHostIp() == ip; });
        }
    } else if (m_devices.size() < kMaxDevices) {
        m_devices.push_back(device);
    } else {
        ++m_refused;
        return false;
    }
    // The check keeps a listed entry when the same receiver was heard: one note per receiver does.
    if (std::none_of(m_heard.begin(), m_heard.end(), [&](const DevicePtr &h) { return sameReceiver(*h, *device); }))
        m_heard.push_back(device);
    return true;
}

bool LanDeviceList::deviceListConverToInformationDevice(bool sortByName)
{
    if (m_devices.empty())
        return false;
    // The previous rows are kept for the comparison at the end, which also notices a mere change
    // of order.
    m_oldRows = m_rows;
    std::vector<DeviceInformation> rows;
    rows.reserve(m_devices.size());
    for (const DevicePtr &d : m_devices)
        rows.emplace_back(d->mHostIp(), d->mDevicename());
    // A stable sort leaves receivers of equal name in order of arrival, so their rows do not swap
    // without cause.
    if (sortByName)
        std::stable_sort(rows.begin(), rows.end(), [](const DeviceInformation &a, const DeviceInformation &b) {
            return QString::compare(a.deviceName(), b.deviceName(), Qt::CaseSensitive) < 0;
        });
    m_rows = std::move(rows);
    return m_rows != m_oldRows;
}

bool LanDeviceList::compareDeviceList()
{
    if (!m_heardAny)
        return false;
    // Each check opens a new round: without another addDevices() the next one returns false.
    m_heardAny = false;
    std::erase_if(m_devices, [&](const DevicePtr &d) {
        return std::none_of(m_heard.begin(), m_heard.end(), [&](const DevicePtr &h) { return sameReceiver(*d, *h); });
    });
    m_heard.clear();
    return true;
}

void LanDeviceList::clear()
{
    m_devices.clear();
    m_heard.clear();
    m_heardAny = false;
    m_rows.clear();
    m_oldRows.clear();
}

DevicePtr LanDeviceList::deviceWithIp(const QString &ip) const
{
    auto it = std::find_if(m_devices.begin(), m_devices.end(), [&](const DevicePtr &d) { return d->mHostIp() == ip; });
    return it == m_devices.end() ? nullptr : *it;
}
