// The audio session's jitter buffer.
#include "RxBuffer.h"
#include "RxCallbacks.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace mirrorrx;

namespace {

// Feeds hand-made packets into the jitter buffer and compares what it hands back, entry by entry.
// Where order is tested, the payload spells its own sequence number, so lost, repeated or
// misplaced packets show in the output. The first packet into an empty buffer sets where delivery
// begins. A dequeue with resends off fills gaps with silence, while one with resends on stops at a
// gap until the packet comes.
struct BufferFree {
    void operator()(rx_buffer *b) const { rx_buffer_destroy(b); }
};
using BufferPtr = std::unique_ptr<rx_buffer, BufferFree>;

// A raw PCM packet whose payload names its sequence number.
std::vector<uint8_t> packet(uint16_t seq)
{
    const std::string text = "pcm" + std::to_string(seq);
    return mrxtest::rtp_packet(seq, 0, std::vector<uint8_t>(text.begin(), text.end()));
}

// Everything the buffer gives now: the payload text, or "silence" for 2048 zero bytes.
std::vector<std::string> drain(rx_buffer *buffer, bool no_resend = true)
{
    std::vector<std::string> out;
    int length = 0;
    while (const uint8_t *audio = rx_buffer_dequeue(buffer, &length, no_resend)) {
        // Both checks are needed: all_of is true for an empty range, so without the length test an
        // entry of length 0 would count as silence.
        if (length == RX_BUFFER_SLOT_SIZE && std::all_of(audio, audio + length, [](uint8_t b) { return b == 0; }))
            out.emplace_back("silence");
        else
            out.emplace_back(reinterpret_cast<const char *>(audio), static_cast<size_t>(length));
    }
    return out;
}

using Lines = std::vector<std::string>;

TEST(RxBuffer, DeliversInSequenceOrder)
{
    struct Case {
        const char *name;
        std::vector<uint16_t> arrivals;
        Lines expected;
    };
    // In the first case 12 arrives while 11 is missing, so draining gives silence for 11 at once
    // and then 12; the late 11 is behind the read position by then and is dropped. Between 65535
    // and 1 just 0 is missing, hence a single silence. After 100, packet 140 lies too far ahead to
    // be bridged, and delivery restarts there.
    const std::vector<Case> cases = {
        {"late packet becomes silence and is dropped", {10, 12, 11, 13}, {"pcm10", "silence", "pcm12", "pcm13"}},
        {"duplicate delivered once", {5, 5, 6, 6}, {"pcm5", "pcm6"}},
        {"wrap from 65535 to 0", {65534, 65535, 0, 1}, {"pcm65534", "pcm65535", "pcm0", "pcm1"}},
        {"gap over the wrap", {65535, 1}, {"pcm65535", "silence", "pcm1"}},
        {"40 ahead restarts the window", {100, 140, 141}, {"pcm100", "pcm140", "pcm141"}},
        {"31 ahead fills the gap with silence", {100, 103}, {"pcm100", "silence", "silence", "pcm103"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BufferPtr buffer(rx_buffer_init(RX_BUFFER_MIC_PCM));
        Lines got;
        for (uint16_t seq : c.arrivals) {
            const auto bytes = packet(seq);
            rx_buffer_queue(buffer.get(), bytes.data(), static_cast<int>(bytes.size()), true);
            for (auto &line : drain(buffer.get()))
                got.push_back(line);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(RxBuffer, QueueResults)
{
    BufferPtr buffer(rx_buffer_init(RX_BUFFER_RAW_PCM));
    // The results mean: 1 stored, 0 ignored as a duplicate or too late, -1 refused. A payload of
    // 2048 bytes still fits a slot, 2049 does not.
    auto queue = [&](const std::vector<uint8_t> &bytes) {
        return rx_buffer_queue(buffer.get(), bytes.data(), static_cast<int>(bytes.size()), true);
    };
    EXPECT_EQ(queue(std::vector<uint8_t>(11, 0)), -1);                           // shorter than a header
    EXPECT_EQ(queue(mrxtest::rtp_packet(1, 0, std::vector<uint8_t>(2049))), -1); // larger than a slot
    EXPECT_EQ(queue(mrxtest::rtp_packet(1, 0, std::vector<uint8_t>(2048, 7))), 1);
    EXPECT_EQ(queue(mrxtest::rtp_packet(1, 0, std::vector<uint8_t>(2048, 7))), 0); // held duplicate
    EXPECT_EQ(queue(packet(3)), 1);
    EXPECT_EQ(queue(packet(0)), 0); // before the first held
    // With resends allowed, the missing entry 2 is waited for until it comes.
    int length = 0;
    // Delivers entry 1. Entry 2 is missing while 3 is held, so the next call returns null rather
    // than silence.
    ASSERT_NE(rx_buffer_dequeue(buffer.get(), &length, false), nullptr);
    EXPECT_EQ(length, 2048);
    EXPECT_EQ(rx_buffer_dequeue(buffer.get(), &length, false), nullptr);
    EXPECT_EQ(queue(packet(2)), 1);
    EXPECT_EQ(drain(buffer.get(), false), (Lines{"pcm2", "pcm3"}));
    EXPECT_EQ(rx_buffer_queue(buffer.get(), nullptr, 20, true), -1);
    std::vector<uint8_t> huge(32769);
    EXPECT_EQ(rx_buffer_queue(buffer.get(), huge.data(), static_cast<int>(huge.size()), true), -1);
}

TEST(RxBuffer, FlushToANumberOrToNothing)
{
    BufferPtr buffer(rx_buffer_init(RX_BUFFER_MIC_PCM));
    for (uint16_t seq : {20, 21, 23}) {
        const auto bytes = packet(seq);
        rx_buffer_queue(buffer.get(), bytes.data(), static_cast<int>(bytes.size()), true);
    }
    rx_buffer_flush(buffer.get(), 30);
    EXPECT_TRUE(drain(buffer.get()).empty());
    for (uint16_t seq : {25, 30, 31}) { // 25 is before the new start
        const auto bytes = packet(seq);
        rx_buffer_queue(buffer.get(), bytes.data(), static_cast<int>(bytes.size()), true);
    }
    EXPECT_EQ(drain(buffer.get()), (Lines{"pcm30", "pcm31"}));

    // Unlike the flush to 30, this sets no start number, which is why 7 is accepted afterwards
    // although 31 was the last one delivered.
    rx_buffer_flush(buffer.get(), RX_FLUSH_EMPTY);
    EXPECT_TRUE(drain(buffer.get()).empty());
    const auto bytes = packet(7); // an empty buffer starts again at any number
    rx_buffer_queue(buffer.get(), bytes.data(), static_cast<int>(bytes.size()), true);
    EXPECT_EQ(drain(buffer.get()), (Lines{"pcm7"}));
}

TEST(RxBuffer, AacEldEntryThatDoesNotDecodeHasLengthZero)
{
    BufferPtr buffer(rx_buffer_init(RX_BUFFER_AAC_ELD));
    const auto bytes = mrxtest::rtp_packet(1, 0, std::vector<uint8_t>(200, 0x5a));
    ASSERT_EQ(rx_buffer_queue(buffer.get(), bytes.data(), static_cast<int>(bytes.size()), true), 1);
    // Starts at -1 so that the 0 checked below must have been written by the dequeue; the entry
    // itself is still returned, not skipped.
    int length = -1;
    ASSERT_NE(rx_buffer_dequeue(buffer.get(), &length, true), nullptr);
    EXPECT_EQ(length, 0);
}

} // namespace
