#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"

#include "Platform/Log.h"

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kStartCode4[] = {0, 0, 0, 1};
constexpr std::uint8_t kStartCode3[] = {0, 0, 1};

// The length of the start code at `i` (4 or 3), or 0; only codes that lie
// wholly inside the data count.
int startCodeAt(Bytes d, std::size_t i)
{
    if (i + 3 < d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1)
        return 4;
    if (i + 2 < d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
        return 3;
    return 0;
}

bool beginsWith(Bytes d, Bytes code)
{
    if (d.size() < code.size())
        return false;
    for (std::size_t i = 0; i < code.size(); ++i)
        if (d[i] != code[i])
            return false;
    return true;
}

// The next unit from `searchPos` on: its start, length and start-code length.
// A unit ends where two zero bytes are followed by 0 or 1 (the next start
// code of either length); that test is made at offsets up to size - 4, so the
// packet's last three bytes always belong to the unit that reaches them.
struct Found {
    std::size_t start = 0;
    std::size_t length = 0;
    int startCodeLength = 0;
};

bool findNextNalu(Bytes d, std::size_t &searchPos, Found &out)
{
    std::size_t i = searchPos;
    int sc = 0;
    for (; i < d.size(); ++i)
        if ((sc = startCodeAt(d, i)) != 0)
            break;
    if (sc == 0)
        return false;
    const std::size_t start = i + std::size_t(sc);
    std::size_t k = start;
    std::size_t end = d.size();
    for (; d.size() >= 4 && k <= d.size() - 4; ++k) {
        if (d[k] == 0 && d[k + 1] == 0 && (d[k + 2] == 0 || d[k + 2] == 1)) {
            end = k;
            break;
        }
    }
    out = {start, end - start, sc};
    searchPos = end;
    return true;
}

void appendSample(std::vector<std::uint8_t> &out, Bytes unit)
{
    const auto n = std::uint32_t(unit.size());
    out.push_back(std::uint8_t(n >> 24));
    out.push_back(std::uint8_t(n >> 16));
    out.push_back(std::uint8_t(n >> 8));
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), unit.begin(), unit.end());
}

} // namespace

void H264DecoderBuffer::reorganizationNalu(Bytes unit, bool lastOfPacket)
{
    if (unit.empty())
        return;
    const std::int32_t type = unit[0] & 0x1f;
    if (type == 6 || type == 7 || type == 8) {
        m_single.clear();
        appendSample(m_single, unit);
        if (m_delegate)
            m_delegate->decoderBufferReceiveNaluPacketData(this, m_single, type);
        return;
    }
    if (m_bigNaluPacketData.size() + unit.size() + 4 > kMaxGathered) {
        // Only packets that keep ending in an SEI get here: what waits is dropped.
        if (m_droppedGathers++ % 100 == 0)
            Platform::LogWarn("H264 splitter: {} bytes of gathered units dropped", m_bigNaluPacketData.size());
        m_bigNaluPacketData.clear();
    }
    appendSample(m_bigNaluPacketData, unit);
    if (!lastOfPacket)
        return;
    if (m_delegate)
        m_delegate->decoderBufferReceiveNaluPacketData(this, m_bigNaluPacketData, type);
    m_bigNaluPacketData.clear();
}

void H264DecoderBuffer::pushNotFirstFrameData(Bytes packet)
{
    std::size_t searchPos = 0;
    Found unit;
    while (findNextNalu(packet, searchPos, unit) && unit.length > 0) {
        // Another start code where this unit ended (and not in the packet's
        // last bytes): more units of this packet follow.
        const bool more =
            startCodeAt(packet, searchPos) != 0 && searchPos + std::size_t(unit.startCodeLength) < packet.size();
        reorganizationNalu(packet.subspan(unit.start, unit.length), !more);
    }
}

void H264DecoderBuffer::parseDecoderParamData(Bytes part)
{
    // Cut with the 4-byte code, or else with the 3-byte one; a part that is
    // only its start code carries nothing.
    Bytes code = kStartCode4;
    if (!beginsWith(part, code))
        code = kStartCode3;
    if (!beginsWith(part, code) || part.size() == code.size())
        return;
    // The unit starts after the code the part really begins with.
    std::size_t skip = 0;
    if (part.size() >= 4 && beginsWith(part, kStartCode3))
        skip = 3;
    else if (part.size() >= 5 && beginsWith(part, kStartCode4))
        skip = 4;
    else
        return; // too short to hold a unit
    // A parameter-set part is routed as the last unit of its part.
    reorganizationNalu(part.subspan(skip), code.size() == 4);
}

void H264DecoderBuffer::pushFirstFrameData(Bytes packet)
{
    auto findIndexes = [&](Bytes code) {
        m_spsIndex = m_ppsIndex = 0;
        bool first = true;
        for (std::size_t i = 0; packet.size() >= 5 && i <= packet.size() - 5; ++i) {
            if (!beginsWith(packet.subspan(i), code))
                continue;
            if (first) {
                m_spsIndex = std::int32_t(i);
                first = false;
            } else {
                m_ppsIndex = std::int32_t(i);
                break;
            }
        }
    };
    findIndexes(kStartCode4);
    Platform::SysLog("sps index = {}, pps index = {}", m_spsIndex, m_ppsIndex);
    if (m_spsIndex == 0 && m_ppsIndex == 0)
        findIndexes(kStartCode3);
    // The SPS part always starts at 0: a codec packet begins with its start code.
    const auto pps = std::size_t(m_ppsIndex);
    parseDecoderParamData(packet.first(pps));
    parseDecoderParamData(packet.subspan(pps));
}
