#pragma once
// Tests on a receiver's feature word (32 bits held sign-extended in 64).
// Bits 20, 21 and 24 are tested by VemoraGlobal.

#include <cstdint>

class DeviceFeatures {
public:
    static constexpr std::int64_t kPassword = 0x40;      // bit 6: a password is configured
    static constexpr std::int64_t kNotTvEdition = 0x100; // bit 8 clear: TV edition
    static constexpr std::int64_t kWindows = 0x200;      // bit 9: Windows receiver

    static bool hasPsw(std::int64_t features);
    // True when bit 8 is clear.
    static bool isTVversion(std::int64_t features);
    static bool isWindowsVersion(std::int64_t features);
};
