// Hostile or broken peers on the receiver's ports: each is cut off or ignored, and the service
// goes on answering.
#include "ServiceHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace mrxtest;

namespace {

class AbuseTest : public ServiceTest {};

// Each case gets a connection of its own that must be closed by the service, and a normal request
// is answered after each one, so a case that harmed the service is named by the trace.
TEST_F(AbuseTest, RtspPeersThatBreakTheLimitsOrTheGrammarAreCutOff)
{
    struct Case {
        const char *name;
        std::string bytes;
    };
    // The second case announces a body of 5 MiB and sends none of it, so the header alone must
    // bring the close. The third gives its length, 22, because the bytes include zeros.
    const std::vector<Case> cases = {
        {"header over the limit", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX-Pad: " + std::string(90000, 'p') + "\r\n\r\n"},
        {"content-length over the limit", "POST /auth-setup RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 5242880\r\n\r\n"},
        {"garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03garbage\r\n\r\n", 22)},
        {"binary after a good request", rtsp_request("OPTIONS", "*", 1) + std::string(64, '\xff')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TcpClient peer(rtsp_port_);
        ASSERT_TRUE(peer.connected());
        // The result is not checked: the service may close while the long header is still being
        // written, and the send then fails rightly.
        peer.send_all(c.bytes);
        EXPECT_TRUE(peer.wait_closed());
        expect_answers_options();
    }
}

TEST_F(AbuseTest, StreamHeaderAnnouncingMoreThanTwoMebibytesClosesThatConnection)
{
    TcpClient bad(stream_port_);
    ASSERT_TRUE(bad.connected());
    std::string header = stream_packet(0x101, "");
    // One byte over the limit: 2097153.
    const uint32_t length = 2 * 1024 * 1024 + 1;
    // Overwrites the first four bytes of the header with the length, lowest byte first: 01 00 20
    // 00.
    for (int i = 0; i < 4; ++i)
        header[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    // Far fewer bytes follow than announced, so the close has to come from the header and not from
    // a full payload.
    ASSERT_TRUE(bad.send_all(header + std::string(4096, 'z')));
    EXPECT_TRUE(bad.wait_closed());

    // A second connection works straight away: the close is confined to the one that broke the
    // limit.
    TcpClient good(stream_port_);
    ASSERT_TRUE(good.send_all(stream_packet(0x201, "camera")));
    ASSERT_TRUE(recorder_.wait_video(1));
    EXPECT_EQ(recorder_.videos()[0].data, "camera");
    expect_answers_options();
}

// Each from a host of its own: one host may hold only a share of the connections.
TEST_F(AbuseTest, MoreRtspConnectionsThanTheLimitWaitUntilOneCloses)
{
    // Keeps the 48 clients alive, and with them their connections, until the test closes one.
    std::vector<std::unique_ptr<RtspClient>> clients;
    std::vector<std::string> hosts;
    for (int i = 0; i < 48; ++i) {
        hosts.push_back("127.0.1." + std::to_string(i + 1));
        clients.push_back(std::make_unique<RtspClient>(rtsp_port_, hosts.back().c_str()));
        // A reply shows that the service itself has taken the connection; a successful connect
        // would not, since the system completes it for the backlog too.
        ASSERT_TRUE(clients.back()->request(rtsp_request("OPTIONS", "*", i))) << i;
    }
    RtspClient waiting(rtsp_port_, "127.0.2.1"); // sits in the listen backlog
    ASSERT_TRUE(waiting.connected());
    ASSERT_TRUE(waiting.send(rtsp_request("OPTIONS", "*", 100)));
    // Wall-clock: a connection left in the listen backlog gives no sign of it.
    EXPECT_FALSE(waiting.tcp().readable_within(300ms));

    // Frees one place. The request sent earlier has been waiting in the socket and is answered
    // without being sent again; its CSeq of 100 tells it from the others.
    clients.front()->tcp().close();
    const auto reply = waiting.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("CSeq"), "100");
}

TEST_F(AbuseTest, MoreStreamConnectionsThanTheLimitWaitUntilOneCloses)
{
    std::vector<std::unique_ptr<TcpClient>> senders;
    for (int i = 0; i < 8; ++i) {
        const std::string host = "127.0.1." + std::to_string(i + 1);
        senders.push_back(std::make_unique<TcpClient>(stream_port_, 0, host.c_str()));
        ASSERT_TRUE(senders.back()->send_all(stream_packet(0x101, "s" + std::to_string(i))));
        // Waiting for each packet before the next sender connects fixes the order of the record,
        // so the ninth sender's packet is at index 8.
        ASSERT_TRUE(recorder_.wait_video(static_cast<size_t>(i + 1)));
    }
    TcpClient ninth(stream_port_);
    ASSERT_TRUE(ninth.connected());
    ASSERT_TRUE(ninth.send_all(stream_packet(0x101, "ninth")));
    // Wall-clock: a connection left in the listen backlog gives no sign of it.
    EXPECT_FALSE(recorder_.wait_video(9, 300ms));

    senders.front()->close();
    ASSERT_TRUE(recorder_.wait_video(9));
    EXPECT_EQ(recorder_.videos()[8].data, "ninth");
    expect_answers_options();
}

TEST_F(AbuseTest, AudioFromAnotherSenderThanTheRtspPeerIsIgnored)
{
    RtspClient client(rtsp_port_);
    const auto setup = client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 1, "", stream_plist(96, 4096)));
    ASSERT_TRUE(setup);
    const std::string xml = plist_to_xml_with_plistutil(setup->body);
    const size_t k = xml.find("<key>dataPort</key>");
    ASSERT_NE(k, std::string::npos);
    // The audio port is chosen by the service and read from the SETUP reply; 9 is the length of
    // the integer tag that is skipped.
    const auto port = static_cast<uint16_t>(std::stoi(xml.substr(xml.find("<integer>", k) + 9)));

    UdpSender spoofer("127.0.0.2"); // another host of the loopback network
    ASSERT_TRUE(spoofer.valid());
    // The two fills differ, so the recorded bytes tell which sender a packet came from.
    const std::vector<uint8_t> fake(100, 0xee), real(100, 0x11);
    // The other host sends first and with lower sequence numbers, so a service that settled on the
    // first sender, or on the number alone, would be caught.
    ASSERT_TRUE(spoofer.send_to(port, rtp_packet(500, 0, fake)));
    ASSERT_TRUE(spoofer.send_to(port, rtp_packet(501, 0, fake)));
    UdpSender peer;
    ASSERT_TRUE(peer.send_to(port, rtp_packet(502, 0, real)));
    ASSERT_TRUE(recorder_.wait_audio(1));
    ASSERT_TRUE(spoofer.send_to(port, rtp_packet(503, 0, fake)));
    // Number 503 never comes from the real peer, so the record must hold 502, a filler of 2048
    // zero bytes, and 504.
    ASSERT_TRUE(peer.send_to(port, rtp_packet(504, 0, real)));
    ASSERT_TRUE(recorder_.wait_audio(3));

    // Had the spoofed packets been taken, 500 would have come first and 503 would fill the gap.
    const std::string real_text(real.begin(), real.end());
    const auto audio = recorder_.audios();
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].data, real_text);
    EXPECT_EQ(audio[1].data, std::string(2048, '\0'));
    EXPECT_EQ(audio[2].data, real_text);
    for (const auto &a : audio)
        EXPECT_EQ(a.peer, "127.0.0.1");
    expect_answers_options();
}

} // namespace
