#pragma once
// A live row of the history view picked for connection.

#include "Discovery/Device.h"

class DevicesManager;

class HistoryDeviceOperator {
public:
    virtual ~HistoryDeviceOperator() = default;
    virtual void connectOperator(const DevicePtr &device, DevicesManager *deviceManager) = 0;
};
