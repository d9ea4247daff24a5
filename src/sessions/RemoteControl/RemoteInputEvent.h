#pragma once
// One reverse-control record as the receiver sends it on TCP 52020: four
// big-endian 32-bit words.

#include <cstddef>
#include <cstdint>

struct RemoteInputEvent {
    static constexpr std::size_t kWireSize = 16;

    std::uint32_t type = 0;
    std::int32_t value = 0;
    std::uint32_t tv_sec = 0;
    std::uint32_t tv_nsec = 0;

    // Decodes exactly kWireSize bytes; the caller checks the length.
    static RemoteInputEvent decode(const unsigned char *bytes)
    {
        auto word = [bytes](std::size_t i) {
            const unsigned char *p = bytes + 4 * i;
            return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                   std::uint32_t(p[3]);
        };
        RemoteInputEvent e;
        e.type = word(0);
        e.value = std::int32_t(word(1));
        e.tv_sec = word(2);
        e.tv_nsec = word(3);
        return e;
    }
};
