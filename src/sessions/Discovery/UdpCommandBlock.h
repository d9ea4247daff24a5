#pragma once
// The 50-byte request block sent to a receiver's UDP 48689: five big-endian
// 32-bit words, then 30 bytes of ASCII text padded with zeros. The discovery
// probe is one of them; the version-1 preview sends others.

#include <QByteArray>

#include <array>
#include <cstdint>

struct UdpCommandBlock {
    static constexpr int kSize = 50;
    static constexpr int kTextOffset = 20;
    static constexpr int kTextCapacity = kSize - kTextOffset;

    std::uint32_t command = 0;
    std::uint32_t word1 = 0;
    std::uint32_t word2 = 0;
    // word3 is the text's length and is written from the text.
    std::uint32_t word4 = 0;
    QByteArray text; // at most kTextCapacity bytes are written

    // Exactly kSize bytes.
    QByteArray toBytes() const;
    // Nothing unless the datagram is exactly kSize bytes long.
    static bool fromBytes(const QByteArray &bytes, UdpCommandBlock *out);

    // The discovery probe: text "FindQuorixBox:", everything else zero.
    static UdpCommandBlock searchProbe();
};
