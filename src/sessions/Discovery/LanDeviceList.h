#pragma once
// The receivers heard recently: the LAN list (one entry per address, in
// order of arrival), everything heard since the last 9 s check, and the
// table rows built from the LAN list.
//
// Thread rule: main thread only.

#include "Discovery/Device.h"
#include "Discovery/DeviceInformation.h"

#include <cstdint>
#include <vector>

class LanDeviceList {
public:
    // At most this many receivers are listed. A full list takes no new
    // address (those already listed stay until a check finds them silent), so
    // a flood of forged replies can neither grow the table nor push a real
    // receiver out of it.
    static constexpr size_t kMaxDevices = 100;

    // Notes the device as heard; replaces an entry of the same address whose
    // name or feature word changed (the new one goes to the end); appends a
    // new address while the list has room. False when the device was left out
    // because the list is full.
    bool addDevices(const DevicePtr &device);
    // Rebuilds the rows (nothing when the LAN list is empty); sorted by name
    // with the plain text comparison when sortByName. True when the rows
    // changed (the table needs a reload).
    bool deviceListConverToInformationDevice(bool sortByName);
    // The 9 s check: false when nothing was heard since the last check (the
    // caller empties everything); otherwise drops every entry not heard again
    // with the same name and feature word, and empties the heard list.
    bool compareDeviceList();
    void clear();

    // The first entry with that address, or nothing.
    DevicePtr deviceWithIp(const QString &ip) const;
    const std::vector<DevicePtr> &devices() const { return m_devices; }
    const std::vector<DeviceInformation> &rows() const { return m_rows; }
    std::vector<DeviceInformation> &rows() { return m_rows; }
    // What was heard since the last check that matters to it: one entry per
    // listed receiver heard unchanged, so it never outgrows the list.
    const std::vector<DevicePtr> &heard() const { return m_heard; }
    // New addresses left out because the list was full, since the start.
    std::uint64_t refused() const { return m_refused; }

private:
    std::vector<DevicePtr> m_devices;
    std::vector<DevicePtr> m_heard;
    std::vector<DeviceInformation> m_rows;
    std::vector<DeviceInformation> m_oldRows;
    bool m_heardAny = false;
    std::uint64_t m_refused = 0;
};
