// One discovery reply as the list views take it: parsed into a receiver,
// merged into the LAN list, the rows rebuilt.
#include "Discovery/DevicesManager.h"
#include "Discovery/LanDeviceList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const DevicePtr device = DevicesManager::parseReply(bytes, "192.168.1.9", 100);
    if (!device)
        return 0;
    if (device->mDevicename().size() > Device::kMaxNameLength)
        __builtin_trap();
    LanDeviceList list;
    list.addDevices(device);
    list.addDevices(device->copy());
    list.deviceListConverToInformationDevice(true);
    if (list.rows().size() != 1 || !list.compareDeviceList())
        __builtin_trap();
    return 0;
}
