#pragma once
// Reverse control of a cast (the receiver's touches and keys driving this
// computer over TCP 52020). Not built yet: the cast holds one and starts and
// stops it at the right moments, and nothing connects.

#include "Discovery/Device.h"

#include <cstdint>

class RemoteController {
public:
    RemoteController(DevicePtr device, std::uint16_t port);
    void startController();
    void stopController();
    bool isStarted() const { return m_started; }

private:
    DevicePtr m_device;
    std::uint16_t m_port;
    bool m_started = false;
};
