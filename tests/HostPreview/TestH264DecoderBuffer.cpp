// The Annex-B splitter: what the delegate gets for each kind of packet, and a
// round trip over a stream made by the x264 backend.

#include "HostPreview/PreviewVersionTwo/DecodeH264/H264DecoderBuffer.h"
#include "PreviewTestKit.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The defaulted comparison lets EXPECT_EQ match a whole list of delegate calls, bytes and type
// together.
struct Call {
    Bytes data;
    int type;
    bool operator==(const Call &) const = default;
};

struct Recorder : H264DecoderBufferDelegate {
    std::vector<Call> calls;
    void decoderBufferReceiveNaluPacketData(H264DecoderBuffer *, std::span<const std::uint8_t> d,
                                            std::int32_t t) override
    {
        // The span does not own its bytes, so they are copied for comparison after the push has
        // returned.
        calls.push_back({Bytes(d.begin(), d.end()), t});
    }
};

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes sc4 = {0, 0, 0, 1}, sc3 = {0, 0, 1};
// The low five bits of a unit's first byte give the type the cases expect: 0x67 & 0x1f is 7 and
// 0x68 & 0x1f is 8. Likewise 0x65 gives 5, 0x41 gives 1 and 0x06 gives 6.
const Bytes sps = {0x67, 0x42, 0xc0, 0x1e, 0xda}, pps = {0x68, 0xce, 0x3c, 0x80};
const Bytes idr = {0x65, 0x88, 0x84, 0x21}, slice1 = {0x41, 0x9a, 0x10}, slice2 = {0x41, 0x9b, 0x22, 0x07},
            sei = {0x06, 0x05, 0x02, 0xaa};

// Builds the expected form of a sample: each unit behind its length as four big-endian bytes
// instead of a start code. The five-byte sps becomes 00 00 00 05 followed by its bytes, and
// several units simply follow one another.
Bytes sample(std::initializer_list<Bytes> units)
{
    Bytes out;
    for (const auto &u : units) {
        const auto n = std::uint32_t(u.size());
        out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

} // namespace

TEST(H264DecoderBuffer, PacketsGiveTheseSamples)
{
    struct Packet {
        // Chooses the entry point: true goes to pushFirstFrameData, false to
        // pushNotFirstFrameData.
        bool codec;
        Bytes bytes;
    };
    struct Case {
        const char *name;
        std::vector<Packet> packets;
        std::vector<Call> expected;
    };
    // Slices of one packet arrive joined in a single call, while parameter sets and SEI units each
    // get their own. The three-slice case expects type 1 although its first unit is of type 5.
    // Where two start codes touch, nothing of the packet is delivered, not even the complete unit
    // before them.
    const std::vector<Case> cases = {
        {"codec packet, 4-byte codes", {{true, cat({sc4, sps, sc4, pps})}}, {{sample({sps}), 7}, {sample({pps}), 8}}},
        {"codec packet, 3-byte codes", {{true, cat({sc3, sps, sc3, pps})}}, {{sample({sps}), 7}, {sample({pps}), 8}}},
        {"codec packet, 4 then 3-byte code",
         {{true, cat({sc4, sps, sc3, pps})}},
         {{sample({sps}), 7}, {sample({pps}), 8}}},
        {"codec packet with one start code: one unit to the end",
         {{true, cat({sc4, sps, pps})}},
         {{sample({cat({sps, pps})}), 7}}},
        {"codec packet that is only a start code", {{true, sc4}}, {}},
        {"codec packet without start code", {{true, cat({sps, pps})}}, {}},
        {"one IDR slice", {{false, cat({sc4, idr})}}, {{sample({idr}), 5}}},
        {"one slice, 3-byte code", {{false, cat({sc3, slice1})}}, {{sample({slice1}), 1}}},
        {"SPS, PPS, IDR in one frame packet",
         {{false, cat({sc4, sps, sc4, pps, sc4, idr})}},
         {{sample({sps}), 7}, {sample({pps}), 8}, {sample({idr}), 5}}},
        {"three slices: one sample",
         {{false, cat({sc4, idr, sc3, slice1, sc4, slice2})}},
         {{sample({idr, slice1, slice2}), 1}}},
        {"last unit an SEI: the slices wait for the next packet",
         {{false, cat({sc4, slice1, sc4, sei})}, {false, cat({sc4, slice2})}},
         {{sample({sei}), 6}, {sample({slice1, slice2}), 1}}},
        {"a start code right after another ends the packet", {{false, cat({sc4, idr, sc4, sc4, slice1})}}, {}},
        {"an empty first unit: nothing of the packet", {{false, cat({sc3, sc3, idr})}}, {}},
        {"start code at the very end: the unit before it is the last",
         {{false, cat({sc4, idr, sc4})}},
         {{sample({idr}), 5}}},
        {"no start code", {{false, idr}}, {}},
        {"empty packet", {{false, {}}}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new buffer for each case, since slices held back by one packet would otherwise surface
        // in the next case's calls.
        H264DecoderBuffer buffer;
        Recorder r;
        buffer.setDelegate(&r);
        for (const auto &p : c.packets) {
            if (p.codec)
                buffer.pushFirstFrameData(p.bytes);
            else
                buffer.pushNotFirstFrameData(p.bytes);
        }
        EXPECT_EQ(r.calls, c.expected);
    }
}

TEST(H264DecoderBuffer, GatheredUnitsAreBoundedAcrossPackets)
{
    H264DecoderBuffer buffer;
    Recorder r;
    buffer.setDelegate(&r);
    // Ending on an SEI makes the buffer hold the slice, as in the table's SEI case, so ten packets
    // try to gather over 10 MiB. The 0x55 filler contains no zero byte and so cannot form a start
    // code.
    const Bytes big = cat({sc4, {0x41}, Bytes(1024 * 1024, 0x55), sc4, sei});
    for (int i = 0; i < 10; ++i)
        buffer.pushNotFirstFrameData(big);
    EXPECT_LE(buffer.gatheredBytes(), H264DecoderBuffer::kMaxGathered);
    EXPECT_GT(buffer.droppedGathers(), 0u);
}

TEST(H264DecoderBuffer, RoundTripOverTheEncodersStream)
{
    const previewtest::Stream s = previewtest::makeStream(320, 240, 12, {0x102030, 0xf0e0d0, 0x40a040}, {0, 6});
    ASSERT_EQ(s.samples.size(), 12u);
    H264DecoderBuffer buffer;
    Recorder r;
    buffer.setDelegate(&r);
    const QByteArray codec = s.codecPacket();
    buffer.pushFirstFrameData({reinterpret_cast<const std::uint8_t *>(codec.constData()), size_t(codec.size())});
    // Stops here unless both parameter sets came, because the next lines index the two calls.
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0], (Call{sample({Bytes(s.sps.begin(), s.sps.end())}), 7}));
    EXPECT_EQ(r.calls[1], (Call{sample({Bytes(s.pps.begin(), s.pps.end())}), 8}));
    for (size_t i = 0; i < s.samples.size(); ++i) {
        SCOPED_TRACE(i);
        // Leaves only this packet's calls, so a slice delivered one packet late shows up as a
        // mismatch.
        r.calls.clear();
        const QByteArray packet = s.framePacket(i);
        buffer.pushNotFirstFrameData(
            {reinterpret_cast<const std::uint8_t *>(packet.constData()), size_t(packet.size())});
        // SEI units come one by one; the picture's slices come back exactly as encoded.
        Bytes slices;
        for (const auto &c : r.calls)
            if (c.type != 6)
                slices.insert(slices.end(), c.data.begin(), c.data.end());
        Bytes expected;
        const auto &d = s.samples[i].data;
        // Walks the encoder's length-prefixed units: a prefix of 00 00 00 05 gives n = 5, and off
        // moves on by 9 to the next prefix.
        for (size_t off = 0; off + 4 <= d.size();) {
            const size_t n =
                (size_t(d[off]) << 24) | (size_t(d[off + 1]) << 16) | (size_t(d[off + 2]) << 8) | d[off + 3];
            // The prefix is copied along with the unit, because the delegate's samples carry
            // prefixes too. SEI units are left out on both sides.
            if ((d[off + 4] & 0x1f) != 6)
                expected.insert(expected.end(), d.begin() + long(off), d.begin() + long(off + 4 + n));
            off += 4 + n;
        }
        EXPECT_EQ(slices, expected);
    }
}
