/*
 * Rewrites the encoder's length-prefixed units, and its parameter sets, as units behind 4-byte
 * start codes. Input that holds nothing usable gives an empty payload, not an error.
 */
#include "Mirror/H264Packet.h"

#include "Platform/Log.h"

namespace {
constexpr char kStartCode[4] = {0, 0, 0, 1};
}

H264Packet H264Packet::packetizeSPS_PPS(const Platform::EncodedSample &sample)
{
    H264Packet p;
    if (!sample.format || sample.format->parameterSets.size() < 2 || sample.format->parameterSets[0].empty() ||
        sample.format->parameterSets[1].empty())
        return p;
    const auto &sps = sample.format->parameterSets[0];
    const auto &pps = sample.format->parameterSets[1];
    p.data.reserve(qsizetype(8 + sps.size() + pps.size()));
    p.data.append(kStartCode, 4);
    p.data.append(reinterpret_cast<const char *>(sps.data()), qsizetype(sps.size()));
    p.data.append(kStartCode, 4);
    p.data.append(reinterpret_cast<const char *>(pps.data()), qsizetype(pps.size()));
    return p;
}

H264Packet H264Packet::initWithCMSampleBuffer(const Platform::EncodedSample &sample)
{
    H264Packet p;
    p.packetizeAVC(sample.data.data(), sample.data.size());
    return p;
}

void H264Packet::packetizeAVC(const std::uint8_t *block, std::size_t total)
{
    data.clear();
    // A start code is as long as the length field it replaces, so the output never outgrows the
    // input.
    data.reserve(qsizetype(total));
    std::size_t offset = 0;
    // The first test keeps the unsigned total - 4 from wrapping on tiny input.
    while (total >= 4 && offset < total - 4) {
        const std::uint32_t length = (std::uint32_t(block[offset]) << 24) | (std::uint32_t(block[offset + 1]) << 16) |
                                     (std::uint32_t(block[offset + 2]) << 8) | block[offset + 3];
        // Compared by subtraction so that a huge length cannot overflow a sum. With 10 bytes in
        // all, a first length of 6 fits exactly, while 7 ends the walk.
        if (std::size_t(length) > total - offset - 4)
            break;
        data.append(kStartCode, 4);
        data.append(reinterpret_cast<const char *>(block + offset + 4), qsizetype(length));
        offset += 4 + length;
    }
    if (offset != total)
        Platform::SysLog("bufferoffset ==== {}  totalLen {}", offset, total);
}
