// A hostile host on the network: floods of idle and slow connections, unfinished requests and
// packets held open, idle audio sessions. The receiver keeps serving the session's receiver and
// holds only what its bounds allow.
#include "Poll.h"
#include "ServiceHarness.h"
#include "ThreadsNamed.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace mrxtest;

namespace {

constexpr const char *kSessionReceiver = "127.0.0.1";
constexpr const char *kHostile = "127.0.0.2";

// Hosts of their own, 127.0.<net>.1 and up.
std::string host(int net, int i) { return "127.0." + std::to_string(net) + "." + std::to_string(i + 1); }

using Connections = std::vector<std::unique_ptr<TcpClient>>;

// How many of the connections the receiver has not closed.
size_t count_open(Connections &connections)
{
    size_t open = 0;
    for (auto &c : connections) {
        if (!c->connected())
            continue;
        char byte;
        const ssize_t n = recv(c->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            ++open;
    }
    return open;
}

// Context switches of those threads so far: each time one went to sleep and woke again.
long long context_switches(const std::vector<std::string> &tids)
{
    long long total = 0;
    for (const auto &tid : tids) {
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// The data port named by an audio SETUP reply, 0 when none.
int audio_setup(RtspClient &client, int cseq)
{
    const auto reply = client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", cseq, "", stream_plist(96, 4096)));
    if (!reply)
        return -1;
    const std::string xml = plist_to_xml_with_plistutil(reply->body);
    const size_t k = xml.find("<key>dataPort</key>");
    if (k == std::string::npos)
        return -1;
    return std::stoi(xml.substr(xml.find("<integer>", k) + 9));
}

class HostilePeerTest : public ServiceTest {};

TEST_F(HostilePeerTest, IdleAndSlowFloodsOfOneHostLeaveTheSessionReceiverServed)
{
    // The default time-outs: only the share per host keeps the flood out.
    Connections rtsp, stream;
    for (int i = 0; i < 60; ++i) {
        rtsp.push_back(std::make_unique<TcpClient>(rtsp_port_, 0, kHostile));
        stream.push_back(std::make_unique<TcpClient>(stream_port_, 0, kHostile));
    }
    for (int i = 0; i < 60; ++i) {
        auto slow_rtsp = std::make_unique<TcpClient>(rtsp_port_, 0, kHostile);
        slow_rtsp->send_all("OPTIONS * RTSP/1.0\r\nCSeq: ");
        rtsp.push_back(std::move(slow_rtsp));
        auto slow_stream = std::make_unique<TcpClient>(stream_port_, 0, kHostile);
        slow_stream->send_all(stream_packet(0x101, "frame").substr(0, 40));
        stream.push_back(std::move(slow_stream));
    }

    RtspClient session(rtsp_port_, kSessionReceiver);
    ASSERT_TRUE(session.connected());
    const auto reply = session.request(rtsp_request("OPTIONS", "*", 5), 1000ms);
    ASSERT_TRUE(reply) << "no OPTIONS answer within a second";
    EXPECT_EQ(reply->header("CSeq"), "5");
    TcpClient camera(stream_port_, 0, kSessionReceiver);
    ASSERT_TRUE(camera.send_all(stream_packet(0x201, "camera")));
    ASSERT_TRUE(recorder_.wait_video(1, 1000ms));
    EXPECT_EQ(recorder_.videos()[0].peer, kSessionReceiver);

    // What the hostile host still holds is its share.
    EXPECT_EQ(count_open(rtsp), 8u);
    EXPECT_EQ(count_open(stream), 4u);
}

TEST_F(HostilePeerTest, HostsHoldingEverySlotGiveWayToAHostWithoutOne)
{
    // Six hosts take all 48 RTSP connections, two hosts all 8 stream connections, each its share.
    Connections rtsp, stream;
    for (int i = 0; i < 48; ++i) {
        rtsp.push_back(std::make_unique<TcpClient>(rtsp_port_, 0, host(6, i / 8).c_str()));
        ASSERT_TRUE(rtsp.back()->send_all(rtsp_request("OPTIONS", "*", i)));
        ASSERT_FALSE(rtsp.back()->read_exactly(1, 2000ms).empty()) << i;
    }
    for (int i = 0; i < 8; ++i) {
        stream.push_back(std::make_unique<TcpClient>(stream_port_, 0, host(7, i / 4).c_str()));
        ASSERT_TRUE(stream.back()->send_all(stream_packet(0x101, "held")));
    }
    ASSERT_TRUE(recorder_.wait_video(8));

    RtspClient session(rtsp_port_, kSessionReceiver);
    const auto reply = session.request(rtsp_request("OPTIONS", "*", 99), 1000ms);
    ASSERT_TRUE(reply) << "no OPTIONS answer within a second";
    EXPECT_EQ(reply->header("CSeq"), "99");
    TcpClient camera(stream_port_, 0, kSessionReceiver);
    ASSERT_TRUE(camera.send_all(stream_packet(0x201, "camera")));
    ASSERT_TRUE(recorder_.wait_video(9, 1000ms));
    EXPECT_EQ(recorder_.videos()[8].peer, kSessionReceiver);
    // One connection of a full host made the room.
    EXPECT_EQ(count_open(rtsp), 47u);
    EXPECT_EQ(count_open(stream), 7u);
}

class ShortTimeoutTest : public ServiceTest {
protected:
    MirrorRxConfig make_config() override
    {
        MirrorRxConfig config = test_config();
        config.header_timeout_ms = 400;
        config.idle_timeout_ms = 1200;
        return config;
    }
};

TEST_F(ShortTimeoutTest, SilentAndTricklingPeersAreClosedWhileALiveSessionStays)
{
    struct Case {
        const char *name;
        bool stream;
        std::string first;   // sent at once
        std::string trickle; // then one byte every 100 ms (empty: silence)
    };
    const std::vector<Case> cases = {
        {"rtsp silent", false, "", ""},
        {"rtsp silent after a request", false, rtsp_request("OPTIONS", "*", 1), ""},
        {"rtsp head trickled", false, "OPTIONS * RTSP/1.0\r\n", std::string(100, 'X')},
        {"stream silent", true, "", ""},
        {"stream header trickled", true, "", stream_packet(0x101, "f").substr(0, 127)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient peer(c.stream ? stream_port_ : rtsp_port_, 0, kHostile);
        ASSERT_TRUE(peer.connected());
        if (!c.first.empty())
            peer.send_all(c.first);
        bool closed = false;
        if (c.trickle.empty()) {
            closed = peer.wait_closed(5000ms);
        } else {
            // Bytes keep coming, so only the head's own time-out can close it.
            for (size_t i = 0; i < c.trickle.size() && !closed; ++i) {
                peer.send_all(c.trickle.substr(i, 1));
                closed = peer.wait_closed(100ms);
            }
        }
        EXPECT_TRUE(closed);
    }

    // A session that keeps talking outlives several idle time-outs.
    RtspClient live(rtsp_port_, kSessionReceiver);
    TcpClient frames(stream_port_, 0, kSessionReceiver);
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(live.request(rtsp_request("OPTIONS", "*", i), 1000ms)) << i;
        ASSERT_TRUE(frames.send_all(stream_packet(0x101, "f" + std::to_string(i)))) << i;
        // Wall-clock: the receiver's idle time-out runs on its own steady clock.
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_TRUE(recorder_.wait_video(16));
}

TEST_F(HostilePeerTest, UnfinishedRequestsAndPacketsOfManyConnectionsStayWithinTheBudget)
{
    const MirrorRxConfig limits = test_config();
    // Six hosts hold all 48 RTSP connections, each with 1 MiB of a 4 MB body; two hosts hold all
    // 8 stream connections, each with 1.9 MiB of a 2 MiB packet.
    Connections rtsp, stream;
    const std::string chunk(64 * 1024, 'b');
    for (int i = 0; i < 48; ++i) {
        rtsp.push_back(std::make_unique<TcpClient>(rtsp_port_, 0, host(3, i / 8).c_str()));
        rtsp.back()->send_all("SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Type: image/jpeg\r\n"
                              "Content-Length: 4000000\r\n\r\n");
    }
    for (int i = 0; i < 8; ++i) {
        stream.push_back(std::make_unique<TcpClient>(stream_port_, 0, host(4, i / 4).c_str()));
        stream.back()->send_all(stream_packet(0x101, std::string(2 * 1024 * 1024 - 128, 'p')).substr(0, 1900 * 1024));
    }
    for (int round = 0; round < 16; ++round) {
        for (auto &c : rtsp)
            c->send_all(chunk);
    }
    // The kernel holds much of what was sent until the receiver reads it: wait for its first cuts.
    testsupport::pollUntil([&] { return count_open(rtsp) < rtsp.size() && count_open(stream) < stream.size(); }, 20s);

    RtspClient session(rtsp_port_, kSessionReceiver);
    const auto reply = session.request(rtsp_request("OPTIONS", "*", 9), 1000ms);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(session.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 10, "", stream_plist(110))));

    const MirrorRxUsage usage = mirror_rxservice_usage(service_);
    EXPECT_LE(usage.rtsp_pending_peak, limits.rtsp_pending_budget);
    EXPECT_LE(usage.stream_pending_peak, limits.stream_pending_budget);
    // The budget was used, not avoided: the connections did hold data.
    EXPECT_GT(usage.rtsp_pending_peak, limits.rtsp_pending_budget / 2);
    EXPECT_GT(usage.stream_pending_peak, limits.stream_pending_budget / 2);
    EXPECT_LT(count_open(rtsp), rtsp.size());
    EXPECT_LT(count_open(stream), stream.size());
}

TEST_F(ShortTimeoutTest, SoundOfASessionKeepsItsSilentRtspConnection)
{
    RtspClient client(rtsp_port_);
    const int port = audio_setup(client, 1);
    ASSERT_GT(port, 0);
    UdpSender sender;
    // Nothing more on RTSP for twice the idle time-out, while the sound goes on.
    for (uint16_t seq = 0; seq < 12; ++seq) {
        ASSERT_TRUE(sender.send_to(static_cast<uint16_t>(port), rtp_packet(seq, 0, std::vector<uint8_t>(100, 1))));
        // Wall-clock: the receiver's idle time-out runs on its own steady clock.
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(client.tcp().wait_closed(10ms));
    EXPECT_TRUE(recorder_.wait_audio(12));
    // Once the sound stops too, the connection is idle.
    EXPECT_TRUE(client.tcp().wait_closed(5000ms));
}

class ManyAudioSessionsTest : public ServiceTest {
protected:
    MirrorRxConfig make_config() override
    {
        MirrorRxConfig config = test_config();
        config.audio_sessions = 48;
        config.audio_sessions_per_peer = 48;
        config.rtsp_connections_per_peer = 48;
        return config;
    }
};

TEST_F(ManyAudioSessionsTest, IdleAudioSessionsSleepUntilAPacketComes)
{
    std::vector<std::unique_ptr<RtspClient>> clients;
    std::vector<int> ports;
    for (int i = 0; i < 48; ++i) {
        clients.push_back(std::make_unique<RtspClient>(rtsp_port_));
        ports.push_back(audio_setup(*clients.back(), i));
        ASSERT_GT(ports.back(), 0) << i;
    }
    std::vector<std::string> tids;
    testsupport::pollUntil([&] { return (tids = testsupport::threadsNamed("rx.audio")).size() >= 48; }, 1000ms);
    ASSERT_EQ(tids.size(), 48u);

    // Wall-clock: a thread's wake-ups are counted by the kernel over real time.
    std::this_thread::sleep_for(200ms); // the sessions settle
    const long long before = context_switches(tids);
    std::this_thread::sleep_for(1000ms);
    const long long idle = context_switches(tids) - before;
    // Waking on a timer costs every session hundreds of wake-ups a second; sleeping costs none.
    EXPECT_LT(idle, 48);

    // A packet still wakes its session at once.
    UdpSender sender;
    ASSERT_TRUE(sender.send_to(static_cast<uint16_t>(ports[7]), rtp_packet(100, 0, std::vector<uint8_t>(100, 1))));
    ASSERT_TRUE(recorder_.wait_audio(1));
}

TEST_F(HostilePeerTest, AudioSessionsAreBoundedInAllAndPerHost)
{
    // Four hosts with eight RTSP connections each, every connection asking for sound.
    std::vector<std::unique_ptr<RtspClient>> clients;
    std::vector<int> granted(4, 0);
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<RtspClient>(rtsp_port_, host(5, i % 4).c_str()));
        const int port = audio_setup(*clients.back(), i);
        ASSERT_GE(port, 0) << i;
        if (port > 0)
            ++granted[static_cast<size_t>(i % 4)];
    }
    for (int g : granted)
        EXPECT_EQ(g, 4);
    EXPECT_EQ(testsupport::threadsNamed("rx.audio").size(), 16u);

    // A session's end gives its place back.
    clients[0]->tcp().close();
    int port = 0;
    for (int attempt = 0; attempt < 100 && port <= 0; ++attempt) {
        // Until the receiver has seen the close, the host's share of connections is still full.
        RtspClient again(rtsp_port_, host(5, 0).c_str());
        port = audio_setup(again, 100 + attempt);
        if (port > 0)
            break;
        // The close reaches the receiver's thread on the kernel's time; nothing here reports it.
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_GT(port, 0);
}

} // namespace
