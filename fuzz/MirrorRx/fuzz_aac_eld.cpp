// Access units of the mirrored screen's sound into the AAC-ELD decoder, one after another on the
// same decoder, each into an output buffer of a chosen room. The input is two bytes of output
// room, then units: two bytes of length, then its bytes.
#include "AacEldDecoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace mirrorrx;

namespace {
// The library is not instrumented: a write past the room it was given shows in this guard.
constexpr size_t kGuard = 256;
constexpr uint8_t kGuardByte = 0xa5;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int capacity = (data[0] << 8 | data[1]) % 4100;
    std::unique_ptr<aac_eld_decoder, decltype(&aac_eld_decoder_close)> decoder(aac_eld_decoder_open(),
                                                                               aac_eld_decoder_close);
    if (!decoder)
        __builtin_trap(); // the fixed configuration always opens
    std::vector<uint8_t> output(static_cast<size_t>(capacity) + kGuard);
    size_t pos = 2;
    while (size - pos >= 2) {
        size_t length = size_t{data[pos]} << 8 | data[pos + 1];
        pos += 2;
        length = std::min(length, size - pos);
        const std::vector<uint8_t> unit(data + pos, data + pos + length);
        pos += length;
        std::fill(output.begin(), output.end(), kGuardByte);
        int produced = -1;
        const int result = aac_eld_decoder_decode(decoder.get(), unit.data(), static_cast<int>(unit.size()),
                                                  output.data(), capacity, &produced);
        if (result == 0 ? (produced <= 0 || produced > capacity) : produced != 0)
            __builtin_trap();
        for (size_t i = static_cast<size_t>(capacity); i < output.size(); ++i)
            if (output[i] != kGuardByte)
                __builtin_trap();
    }
    return 0;
}
