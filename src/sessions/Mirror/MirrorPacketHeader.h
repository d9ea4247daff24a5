#pragma once
// The 128-byte header in front of every packet of the mirror stream (the
// cast's video on TCP 51030, and what the mirror receiver reads). All
// multi-byte fields are little-endian on the wire, whatever the host order.
//
//   offset  width  field
//   0       u32    payload length in bytes (the header not counted)
//   4       u16    packet type
//   6       u16    0
//   8       u32    time stamp, fraction of a second in units of 2^-32 s
//   12      u32    time stamp, whole seconds
//   16      112    0
//
// Bytes 8 to 15 together are a little-endian unsigned 64-bit 32.32
// fixed-point time whose upper half is the seconds.
//
// Header only and free of Qt, so the mirror receiver can use it as it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

struct MirrorPacketHeader {
    std::uint32_t payloadLength = 0;
    std::uint16_t type = 0;
    std::uint16_t reserved = 0;
    std::uint32_t timeFraction = 0;
    std::uint32_t timeSeconds = 0;
    std::uint8_t padding[112] = {};

    static constexpr std::size_t kSize = 128;

    // Packet types of a cast.
    static constexpr std::uint16_t kTypeCodecConfiguration = 0x100; // SPS and PPS behind start codes
    static constexpr std::uint16_t kTypeFrame = 0x101;              // the NAL units of one picture
    static constexpr std::uint16_t kTypeSafeModeFrame = 0x103;      // a frame after the safe-mode transform

    // A header for a payload, stamped with a monotonic time in milliseconds:
    // the whole seconds, and the millisecond remainder in units of 2^-32 s.
    static MirrorPacketHeader make(std::uint16_t packetType, std::uint32_t length, std::uint64_t uptimeMs)
    {
        MirrorPacketHeader h;
        h.payloadLength = length;
        h.type = packetType;
        h.timeSeconds = std::uint32_t(uptimeMs / 1000);
        h.timeFraction = std::uint32_t(double(uptimeMs % 1000) * 1000.0 * 4294967296.0 * 1e-6);
        return h;
    }

    // The 32.32 fixed-point time of bytes 8 to 15.
    std::uint64_t timestamp() const { return (std::uint64_t(timeSeconds) << 32) | timeFraction; }

    std::array<std::uint8_t, kSize> toBytes() const
    {
        std::array<std::uint8_t, kSize> b{};
        putLE(b.data() + 0, payloadLength, 4);
        putLE(b.data() + 4, type, 2);
        putLE(b.data() + 6, reserved, 2);
        putLE(b.data() + 8, timeFraction, 4);
        putLE(b.data() + 12, timeSeconds, 4);
        std::memcpy(b.data() + 16, padding, sizeof padding);
        return b;
    }

    // Reads a header from at least kSize bytes; nothing when fewer are given.
    static std::optional<MirrorPacketHeader> fromBytes(const std::uint8_t *data, std::size_t size)
    {
        if (!data || size < kSize)
            return std::nullopt;
        MirrorPacketHeader h;
        h.payloadLength = std::uint32_t(getLE(data + 0, 4));
        h.type = std::uint16_t(getLE(data + 4, 2));
        h.reserved = std::uint16_t(getLE(data + 6, 2));
        h.timeFraction = std::uint32_t(getLE(data + 8, 4));
        h.timeSeconds = std::uint32_t(getLE(data + 12, 4));
        std::memcpy(h.padding, data + 16, sizeof h.padding);
        return h;
    }

private:
    static void putLE(std::uint8_t *p, std::uint64_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            p[i] = std::uint8_t(v >> (8 * i));
    }
    static std::uint64_t getLE(const std::uint8_t *p, int bytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(p[i]) << (8 * i);
        return v;
    }
};

static_assert(sizeof(MirrorPacketHeader) == MirrorPacketHeader::kSize, "the wire header is 128 bytes");
static_assert(offsetof(MirrorPacketHeader, padding) == 16, "fields of the wire header are packed");
