#pragma once
// The two device-history writes: one record per receiver when a connection
// ends, and the typed-address record (five at most) when such a connection
// starts. Inserts run on the device-history queue (inline when there is none).

#include "Discovery/Device.h"

class DeviceHistoryRecords {
public:
    static constexpr int kMaxConnectByIp = 5;
    static void updateOrInsertHistory(const DevicePtr &device);
    static void updateOrInsertHistory_connectByIp(const DevicePtr &device);
};
