/*
 * Keeps the given device and port; start and stop only flip m_started.
 */
#include "RemoteControl/RemoteController.h"

RemoteController::RemoteController(DevicePtr device, std::uint16_t port) : m_device(std::move(device)), m_port(port) {}

void RemoteController::startController() { m_started = true; }
void RemoteController::stopController() { m_started = false; }
