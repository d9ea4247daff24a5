/*
 * Masks single bits of a receiver's feature word; 0x240, for example, passes all three tests,
 * since the TV test wants its bit clear.
 */
#include "Discovery/DeviceFeatures.h"

#include "Platform/Log.h"

bool DeviceFeatures::hasPsw(std::int64_t features) { return (features & kPassword) != 0; }

bool DeviceFeatures::isTVversion(std::int64_t features)
{
    Platform::LogInfo(" isTVversion feature:{}", features);
    return (features & kNotTvEdition) == 0;
}

bool DeviceFeatures::isWindowsVersion(std::int64_t features)
{
    Platform::LogInfo("isWindowsVersion feature:{}", features);
    return (features & kWindows) != 0;
}
