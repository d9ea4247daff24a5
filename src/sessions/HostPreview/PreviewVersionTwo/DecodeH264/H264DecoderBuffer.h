#pragma once
// Turns the H.264 byte stream of the mirror stream (NAL units behind 3- or
// 4-byte start codes) into length-prefixed samples (each unit behind its
// 4-byte big-endian length). Parameter sets and SEI units go to the delegate
// one by one as they are met; the other units of one packet are gathered and
// handed over as one sample, with the type of the packet's last unit.
//
// Units are cut as spans of the packet; the only copy is the one into the
// sample being built. What the delegate gets is valid during the call only.
//
// Thread rule: one thread at a time (the caller's); the delegate is called
// synchronously from inside the push.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class H264DecoderBuffer;

class H264DecoderBufferDelegate {
public:
    virtual ~H264DecoderBufferDelegate() = default;
    // One sample: one or more units, each behind its 4-byte length.
    virtual void decoderBufferReceiveNaluPacketData(H264DecoderBuffer *buffer,
                                                    std::span<const std::uint8_t> naluPacketData,
                                                    std::int32_t naluType) = 0;
};

class H264DecoderBuffer {
public:
    // Gathered units held across packets (a packet that ends with an SEI
    // leaves its slices waiting); beyond this the waiting units are dropped.
    static constexpr std::size_t kMaxGathered = 4 * 1024 * 1024;

    void setDelegate(H264DecoderBufferDelegate *delegate) { m_delegate = delegate; }

    // The codec-configuration packet: a start code, the SPS, a start code, the PPS.
    void pushFirstFrameData(std::span<const std::uint8_t> packet);
    // A frame packet: one or more units, each behind a start code.
    void pushNotFirstFrameData(std::span<const std::uint8_t> packet);

    // Offsets of the first and second start code of the last codec packet.
    std::int32_t spsIndex() const { return m_spsIndex; }
    std::int32_t ppsIndex() const { return m_ppsIndex; }
    std::size_t gatheredBytes() const { return m_bigNaluPacketData.size(); }
    std::uint64_t droppedGathers() const { return m_droppedGathers; }

private:
    // Converts one unit and routes it: SEI and parameter sets at once, others
    // gathered until `lastOfPacket`.
    void reorganizationNalu(std::span<const std::uint8_t> unit, bool lastOfPacket);
    void parseDecoderParamData(std::span<const std::uint8_t> part);

    H264DecoderBufferDelegate *m_delegate = nullptr;
    std::int32_t m_spsIndex = 0;
    std::int32_t m_ppsIndex = 0;
    std::vector<std::uint8_t> m_bigNaluPacketData; // kept between packets; its memory is reused
    std::vector<std::uint8_t> m_single;            // one parameter set or SEI in sample form
    std::uint64_t m_droppedGathers = 0;
};
