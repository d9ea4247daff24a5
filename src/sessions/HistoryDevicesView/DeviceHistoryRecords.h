#pragma once
// The two device-history writes: one record per receiver when a connection
// ends, and the typed-address record (five at most) when such a connection
// starts. Inserts run on the device-history queue (inline when there is none).

#include "Discovery/Device.h"

#include <QString>

#include <utility>
#include <vector>

class DeviceHistoryRecords {
public:
    static constexpr int kMaxConnectByIp = 5;
    static void updateOrInsertHistory(const DevicePtr &device);
    static void updateOrInsertHistory_connectByIp(const DevicePtr &device);
    // The remembered typed addresses for the IP-or-PIN field's suggestions:
    // (address, name), newest first.
    static std::vector<std::pair<QString, QString>> connectByIpSuggestions();
};
