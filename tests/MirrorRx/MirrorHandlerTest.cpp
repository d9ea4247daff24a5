// Reassembly of the mirror stream into packets.
#include "MirrorHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace mirrorrx;

namespace {

struct Packet {
    int type;
    std::string payload;
    bool operator==(const Packet &) const = default;
};

struct Sink {
    std::vector<Packet> packets;
    std::vector<std::string> peers;
};

void record(void *owner, const char *peer, const uint8_t *data, int length, int type)
{
    auto *sink = static_cast<Sink *>(owner);
    sink->packets.push_back({type, std::string(reinterpret_cast<const char *>(data), static_cast<size_t>(length))});
    sink->peers.emplace_back(peer);
}

std::string header(uint32_t length, uint16_t type)
{
    std::string h(128, '\0');
    for (int i = 0; i < 4; ++i)
        h[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    h[4] = static_cast<char>(type);
    h[5] = static_cast<char>(type >> 8);
    h[8] = '\x7f'; // a time stamp the reader skips
    return h;
}

std::string wire(const std::vector<Packet> &packets)
{
    std::string out;
    for (const auto &p : packets)
        out += header(static_cast<uint32_t>(p.payload.size()), static_cast<uint16_t>(p.type)) + p.payload;
    return out;
}

struct HandlerFree {
    void operator()(mirror_handler *h) const { mirror_handler_destroy(h); }
};

class MirrorHandlerTest : public ::testing::Test {
protected:
    MirrorHandlerTest()
    {
        callbacks_.video_process_data = record;
        handler_.reset(mirror_handler_create(&callbacks_, &sink_));
    }

    int feed(const std::string &bytes)
    {
        return mirror_handler_add_data(handler_.get(), "10.0.0.9", reinterpret_cast<const uint8_t *>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    }

    rx_callbacks_s callbacks_{};
    Sink sink_;
    std::unique_ptr<mirror_handler, HandlerFree> handler_;
};

TEST_F(MirrorHandlerTest, PacketsCutAnywhereArriveWholeAndInOrder)
{
    const std::vector<Packet> packets = {
        {0x100, std::string(37, 'c')}, {0x101, std::string(3000, 'f')}, {0x103, "x"}, {0x201, std::string(130, 'g')}};
    const std::string bytes = wire(packets);
    for (size_t split = 1; split < bytes.size(); split += 7) {
        SCOPED_TRACE(split);
        sink_.packets.clear();
        ASSERT_EQ(feed(bytes.substr(0, split)), 0);
        ASSERT_EQ(feed(bytes.substr(split)), 0);
        EXPECT_EQ(sink_.packets, packets);
        EXPECT_EQ(mirror_handler_pending(handler_.get()), 0);
    }
    // Random cuts, many packets.
    std::mt19937 rng(7);
    std::vector<Packet> many;
    for (int i = 0; i < 200; ++i)
        many.push_back({0x101 + (i % 2) * 0x100, std::string(rng() % 5000 + 1, static_cast<char>('a' + i % 26))});
    const std::string stream = wire(many);
    sink_.packets.clear();
    for (size_t pos = 0; pos < stream.size();) {
        const size_t n = std::min<size_t>(rng() % 3000 + 1, stream.size() - pos);
        ASSERT_EQ(feed(stream.substr(pos, n)), 0);
        pos += n;
    }
    EXPECT_EQ(sink_.packets, many);
    EXPECT_EQ(sink_.peers.back(), "10.0.0.9");
}

TEST_F(MirrorHandlerTest, ZeroLengthHeaderIsSkipped)
{
    const Packet p{0x101, "frame"};
    ASSERT_EQ(feed(header(0, 0x101) + wire({p})), 0);
    EXPECT_EQ(sink_.packets, std::vector<Packet>{p});
    sink_.packets.clear();
    ASSERT_EQ(feed(header(0, 0x100)), 0); // alone, then followed by a packet
    ASSERT_EQ(feed(wire({p})), 0);
    EXPECT_EQ(sink_.packets, std::vector<Packet>{p});
}

TEST_F(MirrorHandlerTest, PacketsUpToTheLimitPassAndLargerOnesAreRefused)
{
    const Packet largest{0x201, std::string(DATA_MEMORY_LEN - 128, 'L')};
    const std::string bytes = wire({largest});
    for (size_t pos = 0; pos < bytes.size(); pos += 65536)
        ASSERT_EQ(feed(bytes.substr(pos, 65536)), 0);
    ASSERT_EQ(sink_.packets.size(), 1u);
    EXPECT_EQ(sink_.packets[0], largest);

    EXPECT_EQ(feed(header(DATA_MEMORY_LEN - 127, 0x101)), -2);
    std::unique_ptr<mirror_handler, HandlerFree> fresh(mirror_handler_create(&callbacks_, &sink_));
    const std::string top_bit = header(0x80000000u, 0x101);
    EXPECT_EQ(mirror_handler_add_data(fresh.get(), "p", reinterpret_cast<const uint8_t *>(top_bit.data()), 64), 0);
    EXPECT_EQ(mirror_handler_add_data(fresh.get(), "p", reinterpret_cast<const uint8_t *>(top_bit.data()) + 64, 64),
              -2);
    EXPECT_EQ(mirror_handler_add_data(fresh.get(), nullptr, reinterpret_cast<const uint8_t *>("x"), 1), -1);
}

} // namespace
