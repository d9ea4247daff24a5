// The RTSP dialogue of the receiver, driven over loopback by a fake room receiver.
#include "Recorder.h"
#include "Rx.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>
#include <vector>

using namespace mirrorrx;
using namespace mrxtest;

namespace {

// Runs a receiver on a free loopback port, plays the sender against it over real sockets and
// checks both sides: the reply bytes that come back and the events that the receiver's callbacks
// leave in a recorder. Requests on one connection are answered in order, and several tests rely on
// that. Expected audio events are waited for, since they need not be there yet when a reply
// arrives. The last test builds its own receivers, to show what init and start refuse.
constexpr uint8_t kHardwareAddress[6] = {0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee};

struct RxDestroy {
    void operator()(rx_s *rx) const { rx_destroy(rx); }
};

// Gives each test a started receiver and an own recorder, so event counts do not carry over from
// one test to the next. A failed ASSERT in SetUp makes gtest skip the test body, so the tests can
// use rx_ and port_ without checking them.
class RtspHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        table_ = recorder_.rx_table();
        const rx_options options{"127.0.0.1", 300};
        rx_.reset(rx_init(48, &table_, test_key_pem().c_str(), &options));
        ASSERT_TRUE(rx_);
        rx_set_log_level(rx_.get(), 8);
        rx_set_log_callback(rx_.get(), Recorder::log_line, &recorder_);
        rx_set_stream_port(rx_.get(), 51030);
        // port_ goes in as 0 and comes back as the port that was picked.
        ASSERT_EQ(rx_start(rx_.get(), &port_, kHardwareAddress, 6), 1);
        ASSERT_NE(port_, 0);
    }

    // Declared before rx_ because members are destroyed in reverse order: the receiver goes first,
    // while the recorder and the callback table that it was given still exist.
    Recorder recorder_;
    rx_callbacks_s table_{};
    std::unique_ptr<rx_s, RxDestroy> rx_;
    uint16_t port_ = 0;
};

// All cases share one connection, so their order matters: TEARDOWN comes last because its reply
// ends the connection. The FLUSH and SET_PARAMETER cases need that no audio session was set up
// before them.
TEST_F(RtspHandlerTest, RepliesByteForByte)
{
    const std::string jack = "Apple-Jack-Status: connected; type=analog\r\n";
    const std::string auth32 = "0123456789abcdef0123456789ABCDEF";
    struct Case {
        const char *name;
        std::string request;
        std::string reply;
    };
    // Lengths are worked out by hand: "Volume 1.000000" is 6 + 1 + 8 = 15 bytes, and 20000 times
    // 'a' plus the closing 'z' is 20001. The 'z' shows that the echo keeps its last byte. A SETUP
    // of type 5 still gets a Session header, but no body.
    const std::vector<Case> cases = {
        {"OPTIONS", rtsp_request("OPTIONS", "*", 5),
         "RTSP/1.0 200 OK\r\nCSeq: 5\r\n" + jack +
             "Public: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n\r\n"},
        {"GET_PARAMETER", rtsp_request("GET_PARAMETER", "rtsp://127.0.0.1/1", 6),
         "RTSP/1.0 200 OK\r\nCSeq: 6\r\n" + jack +
             "Content-Type: text/parameters\r\nContent-Length: 15\r\n\r\nVolume 1.000000"},
        {"RECORD", rtsp_request("RECORD", "rtsp://127.0.0.1/1", 7),
         "RTSP/1.0 200 OK\r\nCSeq: 7\r\n" + jack + "Audio-Latency: 3750\r\n\r\n"},
        {"FLUSH without audio", rtsp_request("FLUSH", "rtsp://127.0.0.1/1", 8, "RTP-Info: seq=1000;rtptime=0\r\n"),
         "RTSP/1.0 200 OK\r\nCSeq: 8\r\n" + jack + "\r\n"},
        {"SET_PARAMETER without audio",
         rtsp_request("SET_PARAMETER", "rtsp://127.0.0.1/1", 9, "Content-Type: text/parameters\r\n",
                      "volume: -3.0\r\n"),
         "RTSP/1.0 200 OK\r\nCSeq: 9\r\n" + jack + "\r\n"},
        {"POST /auth-setup", rtsp_request("POST", "/auth-setup", 10, "", auth32),
         "RTSP/1.0 200 OK\r\nCSeq: 10\r\n" + jack + "Content-Length: 32\r\n\r\n" + auth32},
        {"POST /auth-setup, 20000 bytes", rtsp_request("POST", "/auth-setup", 17, "", std::string(20000, 'a') + "z"),
         "RTSP/1.0 200 OK\r\nCSeq: 17\r\n" + jack + "Content-Length: 20001\r\n\r\n" + std::string(20000, 'a') + "z"},
        {"POST elsewhere", rtsp_request("POST", "/fp-setup", 11, "", auth32),
         "RTSP/1.0 200 OK\r\nCSeq: 11\r\n" + jack + "\r\n"},
        {"DESCRIBE", rtsp_request("DESCRIBE", "rtsp://127.0.0.1/1", 12),
         "RTSP/1.0 200 OK\r\nCSeq: 12\r\n" + jack + "\r\n"},
        {"SETUP without body", rtsp_request("SETUP", "rtsp://127.0.0.1/1", 13),
         "RTSP/1.0 200 OK\r\nCSeq: 13\r\n" + jack + "\r\n"},
        {"SETUP of an unknown stream", rtsp_request("SETUP", "rtsp://127.0.0.1/1", 14, "", stream_plist(5)),
         "RTSP/1.0 200 OK\r\nCSeq: 14\r\n" + jack + "Session: AABBFBBC\r\n\r\n"},
        {"HTTP/1.1 request line", "OPTIONS * HTTP/1.1\r\nCSeq: 15\r\n\r\n",
         "RTSP/1.0 200 OK\r\nCSeq: 15\r\n" + jack +
             "Public: ANNOUNCE, SETUP, RECORD, PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER\r\n\r\n"},
        {"TEARDOWN without body", rtsp_request("TEARDOWN", "rtsp://127.0.0.1/1", 16),
         "RTSP/1.0 200 OK\r\nCSeq: 16\r\n" + jack + "Connection: close\r\n\r\n"},
    };
    RtspClient client(port_);
    ASSERT_TRUE(client.connected());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = client.request(c.request);
        ASSERT_TRUE(reply);
        // Compared as a bool, with at most 300 characters printed, because EXPECT_EQ would dump
        // the 20001-byte bodies on a mismatch.
        EXPECT_TRUE(reply->raw == c.reply) << reply->raw.substr(0, 300);
    }
    EXPECT_TRUE(client.tcp().wait_closed());
    // Two heartbeats, one for each OPTIONS request: CSeq 5 and the HTTP/1.1 line with CSeq 15. The
    // other methods cause none.
    EXPECT_EQ(recorder_.count("heartbeat 127.0.0.1"), 2u);
    EXPECT_EQ(recorder_.count("log RX not initialized at FLUSH"), 1u);
    EXPECT_EQ(recorder_.count("log RX not initialized at SET_PARAMETER"), 1u);
    // SETUP without a body, SETUP of type 5 and TEARDOWN without a body must not run a video or
    // preview callback.
    EXPECT_TRUE(recorder_.events_with("video_").empty());
    EXPECT_TRUE(recorder_.events_with("exit_preview").empty());
}

TEST_F(RtspHandlerTest, RequestWithoutCSeqGetsNoReplyAndTheConnectionStays)
{
    RtspClient client(port_);
    // If this request without a CSeq were answered, request() below would read that reply first
    // and the CSeq check would fail.
    ASSERT_TRUE(client.send("OPTIONS * RTSP/1.0\r\n\r\n"));
    // Replies come in order on the connection: the first one read is the RECORD's.
    const auto reply = client.request(rtsp_request("RECORD", "*", 2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("CSeq"), "2");
}

TEST_F(RtspHandlerTest, PipelinedRequestsAreAnsweredInOrder)
{
    RtspClient client(port_);
    // One write carries three requests, so the receiver must split them itself and keep what
    // follows the first for later.
    ASSERT_TRUE(client.send(rtsp_request("OPTIONS", "*", 1) + rtsp_request("GET_PARAMETER", "*", 2) +
                            rtsp_request("RECORD", "*", 3)));
    for (const char *cseq : {"1", "2", "3"}) {
        const auto reply = client.read_reply();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->header("CSeq"), cseq);
    }
}

TEST_F(RtspHandlerTest, VideoSetupReportsTheStreamPort)
{
    RtspClient client(port_);
    const auto reply = client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 3, "", stream_plist(110)));
    ASSERT_TRUE(reply);
    // The comparison stops before Content-Length, since the length follows from the encoded list.
    // Were that header absent, find would return npos, substr would keep the whole reply and the
    // check would fail.
    EXPECT_EQ(reply->raw.substr(0, reply->raw.find("Content-Length")),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nApple-Jack-Status: connected; type=analog\r\nSession: AABBFBBC\r\n");
    EXPECT_FALSE(reply->header("Content-Type"));
    const std::string xml = plist_to_xml_with_plistutil(reply->body);
    EXPECT_NE(xml.find("<key>streams</key>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<key>type</key>\n\t\t\t<integer>110</integer>\n\t\t\t<key>dataPort</key>\n\t\t\t"
                       "<integer>51030</integer>\n\t\t</dict>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(recorder_.count("video_setup 127.0.0.1"), 1u);

    // TEARDOWN picks its callback by stream type: 110 ends the video with video_close, while 119
    // in the next test calls exit_preview.
    const auto close = client.request(rtsp_request("TEARDOWN", "rtsp://127.0.0.1/1", 4, "", stream_plist(110)));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->header("Connection"), "close");
    EXPECT_EQ(recorder_.count("video_close 127.0.0.1"), 1u);
    EXPECT_TRUE(recorder_.events_with("exit_preview").empty());
}

TEST_F(RtspHandlerTest, PreviewTeardownCallsExitPreviewAndClosesDroppingWhatFollows)
{
    RtspClient client(port_);
    ASSERT_TRUE(client.send(rtsp_request("TEARDOWN", "rtsp://127.0.0.1/1", 9, "", stream_plist(119)) +
                            rtsp_request("OPTIONS", "*", 10)));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("CSeq"), "9");
    EXPECT_EQ(reply->header("Connection"), "close");
    std::string rest;
    EXPECT_TRUE(client.tcp().wait_closed(5000ms, &rest));
    EXPECT_EQ(rest, ""); // the OPTIONS behind it was dropped
    EXPECT_EQ(recorder_.count("exit_preview 127.0.0.1"), 1u);
    // No heartbeat means that the OPTIONS was not even handled; an empty rest alone would only
    // show that no reply got out.
    EXPECT_EQ(recorder_.count("heartbeat 127.0.0.1"), 0u);
}

// The UDP ports of an audio SETUP reply.
struct AudioPorts {
    uint16_t data = 0, control = 0;
};

// Finds the key, then the first integer element after it. The 9 skips the opening integer tag, and
// stoi stops at the first character that is not a digit, so 40000 followed by its closing tag
// gives 40000. A missing key gives 0, which the caller asserts against.
AudioPorts audio_ports(const std::string &xml)
{
    AudioPorts ports;
    auto value_after = [&](const std::string &key) -> uint16_t {
        const size_t k = xml.find("<key>" + key + "</key>");
        if (k == std::string::npos)
            return 0;
        const size_t v = xml.find("<integer>", k);
        return static_cast<uint16_t>(std::stoi(xml.substr(v + 9)));
    };
    ports.data = value_after("dataPort");
    ports.control = value_after("controlPort");
    return ports;
}

TEST_F(RtspHandlerTest, AudioSetupRunsASessionThatTakesParametersAndEndsWithTheConnection)
{
    RtspClient client(port_);
    const auto setup = client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 1, "", stream_plist(96, 4096)));
    ASSERT_TRUE(setup);
    const std::string xml = plist_to_xml_with_plistutil(setup->body);
    EXPECT_NE(xml.find("<integer>96</integer>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("timingPort"), std::string::npos);
    const AudioPorts ports = audio_ports(xml);
    ASSERT_NE(ports.data, 0);
    ASSERT_NE(ports.control, 0);
    ASSERT_TRUE(recorder_.wait_event_prefix("audio_init"));
    const std::string init = recorder_.events_with("audio_init")[0];
    // The peer is empty because no audio packet has come yet; the stop event at the end carries
    // the address.
    EXPECT_NE(init.find("16/2/44100 type 4 peer ''"), std::string::npos) << init;

    auto parameter = [&](int cseq, const std::string &type, const std::string &body) {
        const auto reply = client.request(
            rtsp_request("SET_PARAMETER", "rtsp://127.0.0.1/1", cseq, "Content-Type: " + type + "\r\n", body));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->body, "");
    };
    // -200 is raised to the floor of -144.00, while the -20.5 after it passes unchanged.
    parameter(2, "text/parameters", "volume: -200\r\n");
    EXPECT_TRUE(recorder_.wait_event("volume -144.00"));
    parameter(3, "text/parameters", "volume: -20.5\r\n");
    EXPECT_TRUE(recorder_.wait_event("volume -20.50"));
    parameter(4, "text/parameters", "progress: 10/20/30\r\n");
    EXPECT_TRUE(recorder_.wait_event("progress 10/20/30"));
    parameter(5, "image/jpeg", std::string(100, 'j'));
    EXPECT_TRUE(recorder_.wait_event("coverart 100"));
    parameter(6, "application/x-dmap-tagged", std::string(40, 'm'));
    EXPECT_TRUE(recorder_.wait_event("metadata 40"));

    // Flush to 1000: older packets are gone, delivery resumes at 1000.
    ASSERT_TRUE(client.request(rtsp_request("FLUSH", "rtsp://127.0.0.1/1", 7, "RTP-Info: seq=1000;rtptime=5\r\n")));
    // Audio travels over UDP, which has no order relative to the RTSP connection, so the packets
    // are held back until the flush has been seen to happen.
    ASSERT_TRUE(recorder_.wait_event_prefix("audio_flush"));
    UdpSender sender;
    ASSERT_TRUE(sender.valid());
    const std::vector<uint8_t> old_pcm(64, 1), pcm(64, 2);
    sender.send_to(ports.data, rtp_packet(999, 0, old_pcm));
    sender.send_to(ports.data, rtp_packet(1000, 0, pcm));
    ASSERT_TRUE(recorder_.wait_audio(1));
    const auto audio = recorder_.audios();
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].data, std::string(pcm.begin(), pcm.end()));
    EXPECT_EQ(audio[0].peer, "127.0.0.1");
    EXPECT_EQ(audio[0].buffer_type, 4);

    // The end of the connection ends the session: one stop, with the last sender.
    client.tcp().close();
    ASSERT_TRUE(recorder_.wait_event_prefix("audio_stop"));
    const auto stops = recorder_.events_with("audio_stop");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_NE(stops[0].find("type 4 peer '127.0.0.1'"), std::string::npos) << stops[0];
}

TEST_F(RtspHandlerTest, SecondAudioSetupStopsTheFirstSessionBeforeTheNextStarts)
{
    RtspClient client(port_);
    ASSERT_TRUE(client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 1, "", stream_plist(96))));
    ASSERT_TRUE(client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 2, "", stream_plist(96, 0x40000))));
    ASSERT_TRUE(recorder_.wait_event_count("audio_init", 2));
    std::vector<std::string> order;
    for (const auto &e : recorder_.events())
        if (e.rfind("audio_", 0) == 0)
            order.push_back(e.substr(0, e.find(" type")));
    // At least three, because the first session's stop must lie between the two starts; further
    // audio events are not ruled out.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0].substr(0, 10), "audio_init");
    EXPECT_EQ(order[1].substr(0, 10), "audio_stop");
    EXPECT_EQ(order[2].substr(0, 10), "audio_init");
    EXPECT_NE(recorder_.events_with("audio_init")[0].find("type 2"), std::string::npos); // AAC-ELD by default
    EXPECT_NE(recorder_.events_with("audio_init")[1].find("type 1"), std::string::npos); // raw PCM
}

TEST_F(RtspHandlerTest, AnnounceReadsTheAnnouncedKey)
{
    // The key a sender would announce, encrypted to our public key.
    BIO *bio = BIO_new_mem_buf(test_key_pem().data(), static_cast<int>(test_key_pem().size()));
    // A private key also holds the public half, so the test key can encrypt here, and the
    // receiver, given the same key in SetUp, can decrypt.
    EVP_PKEY *pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(pkey, nullptr);
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    // OAEP with SHA-1 has to match the receiver's decryption, or no 16-byte key comes out for the
    // aeskeylen check below.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1());
    const unsigned char aes[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    unsigned char cipher[256];
    // Goes in as the room in cipher and comes out as the number of bytes written; 256 bytes are
    // enough for an RSA key of up to 2048 bits.
    size_t cipherlen = sizeof cipher;
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, cipher, &cipherlen, aes, sizeof aes), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    // A 256-byte cipher makes 4 * 86 = 344 base64 characters, and EVP_EncodeBlock adds a closing
    // zero byte, so 400 is enough.
    unsigned char b64[400];
    const int b64len = EVP_EncodeBlock(b64, cipher, static_cast<int>(cipherlen));
    std::string key_text(reinterpret_cast<char *>(b64), static_cast<size_t>(b64len));
    // Drops the padding, so the key goes out in the same unpadded form as the aesiv line, whose 22
    // characters stand for 16 bytes.
    while (!key_text.empty() && key_text.back() == '=')
        key_text.pop_back();

    const std::string sdp =
        "v=0\r\nc=IN IP4 127.0.0.1\r\na=rtpmap:96 mpeg4-generic/44100/2\r\na=rsaaeskey:" + key_text +
        "\r\na=aesiv:AAECAwQFBgcICQoLDA0ODw\r\n";
    RtspClient client(port_);
    const auto reply =
        client.request(rtsp_request("ANNOUNCE", "rtsp://127.0.0.1/1", 1, "Content-Type: application/sdp\r\n", sdp));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->raw, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nApple-Jack-Status: connected; type=analog\r\n\r\n");
    EXPECT_EQ(recorder_.count("log aeskeylen: 16"), 1u);
    EXPECT_EQ(recorder_.count("log aesivlen: 16"), 1u);
    EXPECT_TRUE(recorder_.events_with("audio_init").empty()); // made, not started
    // Parameters now reach the made session without complaint.
    ASSERT_TRUE(client.request(rtsp_request("FLUSH", "*", 2)));
    // A FLUSH without a session logs this line once in RepliesByteForByte, so its absence shows
    // that ANNOUNCE made one.
    EXPECT_EQ(recorder_.count("log RX not initialized at FLUSH"), 0u);
}

TEST_F(RtspHandlerTest, PeerThatNeverReadsIsDroppedWithoutHoldingUpOthers)
{
    // A small receive window and a large echoed reply: the reply cannot leave our side.
    TcpClient stuck(port_, 4096);
    ASSERT_TRUE(stuck.connected());
    // The size must exceed what the socket buffers of both sides can hold; otherwise the whole
    // echo would leave and no time-out would occur.
    const std::string body(4 * 1024 * 1024, 'e');
    ASSERT_TRUE(stuck.send_all(rtsp_request("POST", "/auth-setup", 1, "", body)));

    // Others are answered while it is stuck.
    RtspClient other(port_);
    const auto reply = other.request(rtsp_request("OPTIONS", "*", 2));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("CSeq"), "2");

    // After the send time-out (300 ms here) it is dropped; what it reads then is only part of
    // the reply, followed by the end of the connection.
    ASSERT_TRUE(recorder_.wait_event_prefix("log Rx Error in sending data: peer stopped reading", 10000ms));
    std::string got;
    EXPECT_TRUE(stuck.wait_closed(10000ms, &got));
    // A complete reply would hold the whole body plus headers, so anything shorter than the body
    // proves that it was cut off.
    EXPECT_LT(got.size(), body.size());
    RtspClient after(port_);
    EXPECT_TRUE(after.request(rtsp_request("OPTIONS", "*", 3)));
}

TEST(RtspReceiver, InitAndStartPreconditions)
{
    Recorder recorder;
    rx_callbacks_s table = recorder.rx_table();
    table.audio_destroy = nullptr;
    EXPECT_EQ(rx_init(48, &table, test_key_pem().c_str()), nullptr);
    // The table is made whole again, so that the next two refusals come from the 100 and from the
    // bad key alone.
    table = recorder.rx_table();
    EXPECT_EQ(rx_init(100, &table, test_key_pem().c_str()), nullptr);
    EXPECT_EQ(rx_init(48, &table, "not a key"), nullptr);

    std::unique_ptr<rx_s, RxDestroy> rx(rx_init(1, &table, test_key_pem().c_str()));
    ASSERT_TRUE(rx);
    const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    uint16_t port = 0;
    // Seven bytes of hardware address are refused, while the six in SetUp are accepted; after the
    // failure nothing listens and port keeps its 0.
    EXPECT_EQ(rx_start(rx.get(), &port, seven, 7), -1);
    EXPECT_FALSE(rx_is_listening(rx.get()));
    EXPECT_EQ(port, 0);
}

} // namespace
