/*
 * Checks the 128-byte mirror packet header both ways: make() splits a millisecond time into whole
 * seconds and a 32-bit binary fraction, toBytes() writes the fields little-endian, and fromBytes()
 * reads them back or returns nothing.
 */
#include "Mirror/MirrorPacketHeader.h"

#include <gtest/gtest.h>

TEST(MirrorPacketHeader, WireBytesOfAFrameHeader)
{
    const auto h = MirrorPacketHeader::make(MirrorPacketHeader::kTypeFrame, 1000, 2500);
    const auto b = h.toBytes();
    // 2500 ms is 2 s plus half of 2^32 (0x80000000); the fraction precedes the seconds, so bytes 8
    // to 15 read as one little-endian 64-bit timestamp.
    const std::uint8_t head[16] = {0xE8, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b[size_t(i)], head[i]) << "byte " << i;
    for (size_t i = 16; i < 128; ++i)
        EXPECT_EQ(b[i], 0) << "byte " << i;
    EXPECT_EQ(h.timestamp(), (std::uint64_t(2) << 32) | 0x80000000u);
}

TEST(MirrorPacketHeader, TimeStampTable)
{
    // The last row is the largest time whose seconds still fit 32 bits.
    struct Case {
        std::uint64_t ms;
        std::uint32_t seconds;
        std::uint32_t fraction;
    } cases[] = {
        {0, 0, 0},    {999, 0, 4290672328u}, // 0.999 s in units of 2^-32 s, truncated
        {1000, 1, 0}, {1001, 1, 4294967},    {4294967295999ull, 4294967295u, 4290672328u},
    };
    for (const auto &c : cases) {
        const auto h = MirrorPacketHeader::make(MirrorPacketHeader::kTypeCodecConfiguration, 0, c.ms);
        EXPECT_EQ(h.timeSeconds, c.seconds) << c.ms;
        EXPECT_EQ(h.timeFraction, c.fraction) << c.ms;
    }
}

TEST(MirrorPacketHeader, ReadsBackAndRefusesShortInput)
{
    // Four different length bytes, so a swapped order would show.
    auto h = MirrorPacketHeader::make(MirrorPacketHeader::kTypeSafeModeFrame, 0x01020304, 123456);
    const auto b = h.toBytes();
    const auto back = MirrorPacketHeader::fromBytes(b.data(), b.size());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->payloadLength, 0x01020304u);
    EXPECT_EQ(back->type, MirrorPacketHeader::kTypeSafeModeFrame);
    EXPECT_EQ(back->timestamp(), h.timestamp());
    // One byte short of a header.
    EXPECT_FALSE(MirrorPacketHeader::fromBytes(b.data(), 127).has_value());
    EXPECT_FALSE(MirrorPacketHeader::fromBytes(nullptr, 128).has_value());
}
