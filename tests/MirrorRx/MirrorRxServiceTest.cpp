// The receiver service as a room receiver sees it: challenge, set-up, the mirror stream and sound.
#include "Base64.h"
#include "ServiceHarness.h"

#include <gtest/gtest.h>

#include <fdk-aac/aacenc_lib.h>

#include <arpa/inet.h>
#include <cmath>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace mrxtest;

namespace {

std::vector<uint8_t> base64_decode(const std::string &text)
{
    std::unique_ptr<mirrorrx::base64_codec, decltype(&mirrorrx::base64_codec_destroy)> codec(
        mirrorrx::base64_codec_create(nullptr, false, false), mirrorrx::base64_codec_destroy);
    std::vector<uint8_t> out;
    mirrorrx::base64_codec_decode(codec.get(), out, text.data(), static_cast<int>(text.size()));
    return out;
}

TEST_F(ServiceTest, ChallengeAnswerVerifiesWithOpensslAgainstOurPublicKey)
{
    RtspClient client(rtsp_port_);
    const auto reply = client.request(
        rtsp_request("OPTIONS", "*", 1, "Apple-Challenge: EBESExQVFhcYGRobHB0eHw==\r\n")); // bytes 0x10..0x1f
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->header("Public"));
    const auto answer = reply->header("Apple-Response");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 342u);
    EXPECT_EQ(reply->raw,
              "RTSP/1.0 200 OK\r\nCSeq: 1\r\nApple-Jack-Status: connected; type=analog\r\nApple-Response: " + *answer +
                  "\r\n\r\n");

    TempDir dir;
    write_file(dir.file("key.pem"), test_key_pem());
    const std::vector<uint8_t> signature = base64_decode(*answer);
    write_file(dir.file("sig.bin"), std::string(signature.begin(), signature.end()));
    ASSERT_EQ(
        run_command({"openssl", "rsa", "-in", dir.file("key.pem"), "-pubout", "-out", dir.file("pub.pem")}).status, 0);
    const CommandResult recovered =
        run_command({"openssl", "pkeyutl", "-verifyrecover", "-pubin", "-inkey", dir.file("pub.pem"), "-in",
                     dir.file("sig.bin"), "-out", dir.file("data.bin")});
    ASSERT_EQ(recovered.status, 0) << recovered.output;

    // Challenge, the connection's local address, the hardware address, zeros up to 32 bytes.
    std::string expected;
    for (int b = 0x10; b <= 0x1f; ++b)
        expected.push_back(static_cast<char>(b));
    expected += std::string("\x7f\x00\x00\x01", 4);
    expected.append(kTestHardwareAddress.begin(), kTestHardwareAddress.end());
    expected.append(6, '\0');
    EXPECT_EQ(read_file(dir.file("data.bin")), expected);
}

TEST_F(ServiceTest, VideoSetupReportsTheBoundStreamPort)
{
    RtspClient client(rtsp_port_);
    const auto reply = client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 2, "", stream_plist(110)));
    ASSERT_TRUE(reply);
    const std::string xml = plist_to_xml_with_plistutil(reply->body);
    EXPECT_NE(xml.find("<key>dataPort</key>\n\t\t\t<integer>" + std::to_string(stream_port_) + "</integer>"),
              std::string::npos)
        << xml;
}

// NAL units of an Annex-B stream, each with its start code.
std::vector<std::string> split_nal_units(const std::string &stream)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<std::string> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
        units.push_back(stream.substr(starts[k], end - starts[k]));
    }
    return units;
}

int nal_type(const std::string &unit)
{
    const size_t header = unit[2] == 1 ? 3 : 4;
    return unit[header] & 0x1f;
}

TEST_F(ServiceTest, H264StreamInRandomChunksArrivesWholeInOrderAndRoutedByType)
{
    TempDir dir;
    const std::string file = dir.file("testsrc.h264");
    const CommandResult made = run_command({"ffmpeg",    "-hide_banner", "-loglevel", "error",
                                            "-f",        "lavfi",        "-i",        "testsrc=size=1280x720:rate=30",
                                            "-frames:v", "24",           "-c:v",      "libx264",
                                            "-preset",   "ultrafast",    "-g",        "12",
                                            "-pix_fmt",  "yuv420p",      "-f",        "h264",
                                            file});
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<std::string> units = split_nal_units(read_file(file));
    ASSERT_GT(units.size(), 24u);

    // The screen: parameter sets as one configuration packet, then each other unit as a frame;
    // the camera the same again, with packets that must be dropped in between.
    std::string config;
    std::vector<std::string> frames;
    for (const auto &u : units) {
        if (nal_type(u) == 7 || nal_type(u) == 8)
            config += u;
        else
            frames.push_back(u);
    }
    std::string stream;
    std::vector<VideoCall> expected;
    stream += stream_packet(0x100, config);
    expected.push_back({0, 0, config, "127.0.0.1"});
    for (const auto &f : frames) {
        stream += stream_packet(0x101, f);
        expected.push_back({0, 1, f, "127.0.0.1"});
    }
    stream += stream_packet(0x103, "dropped");
    stream += stream_packet(0x300, "dropped too");
    stream += stream_packet(0x101, ""); // a packet of length 0 carries nothing
    stream += stream_packet(0x200, config);
    expected.push_back({1, 0, config, "127.0.0.1"});
    for (const auto &f : frames) {
        stream += stream_packet(0x201, f);
        expected.push_back({1, 1, f, "127.0.0.1"});
    }
    stream += stream_packet(0x100, std::string(1024, 'x')); // no parameter set is this large: dropped

    TcpClient sender(stream_port_);
    ASSERT_TRUE(sender.connected());
    std::mt19937 rng(12345);
    for (size_t pos = 0; pos < stream.size();) {
        const size_t n = std::min<size_t>(rng() % 20000 + 1, stream.size() - pos);
        ASSERT_TRUE(sender.send_all(stream.data() + pos, n));
        pos += n;
    }
    ASSERT_TRUE(recorder_.wait_video(expected.size()));
    // Nothing more comes once the last expected packet is in: a last sentinel proves it.
    ASSERT_TRUE(sender.send_all(stream_packet(0x201, "end")));
    ASSERT_TRUE(recorder_.wait_video(expected.size() + 1));
    const auto got = recorder_.videos();
    ASSERT_EQ(got.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, expected[i].kind);
        EXPECT_EQ(got[i].flag, expected[i].flag);
        EXPECT_EQ(got[i].peer, expected[i].peer);
        EXPECT_TRUE(got[i].data == expected[i].data) << "payload differs, " << got[i].data.size() << " bytes";
    }
    EXPECT_EQ(got.back().data, "end");
}

// AAC-ELD access units of a 1 kHz stereo tone, encoded as the cast encodes them.
std::vector<std::vector<uint8_t>> encode_tone(size_t count)
{
    HANDLE_AACENCODER encoder = nullptr;
    std::vector<std::vector<uint8_t>> units;
    if (aacEncOpen(&encoder, 0, 2) != AACENC_OK)
        return units;
    const std::pair<AACENC_PARAM, UINT> params[] = {{AACENC_AOT, AOT_ER_AAC_ELD}, {AACENC_SAMPLERATE, 44100},
                                                    {AACENC_CHANNELMODE, MODE_2}, {AACENC_GRANULE_LENGTH, 480},
                                                    {AACENC_SBR_MODE, 0},         {AACENC_BITRATE, 192000},
                                                    {AACENC_TRANSMUX, TT_MP4_RAW}};
    for (const auto &[param, value] : params)
        if (aacEncoder_SetParam(encoder, param, value) != AACENC_OK)
            return units;
    if (aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr) != AACENC_OK)
        return units;
    AACENC_InfoStruct info{};
    aacEncInfo(encoder, &info);
    EXPECT_EQ(info.frameLength, 480u);
    EXPECT_EQ(std::vector<uint8_t>(info.confBuf, info.confBuf + info.confSize),
              (std::vector<uint8_t>{0xf8, 0xe8, 0x50, 0x00}));

    long sample = 0;
    std::vector<int16_t> pcm(960);
    std::vector<uint8_t> out(4096);
    while (units.size() < count) {
        for (size_t i = 0; i < 480; ++i, ++sample) {
            const auto v = static_cast<int16_t>(0.5 * 32767 * std::sin(2 * M_PI * 1000.0 * sample / 44100.0));
            pcm[2 * i] = v;
            pcm[2 * i + 1] = v;
        }
        void *in_ptr = pcm.data();
        INT in_id = IN_AUDIO_DATA, in_size = static_cast<INT>(pcm.size() * 2), in_el = 2;
        void *out_ptr = out.data();
        INT out_id = OUT_BITSTREAM_DATA, out_size = static_cast<INT>(out.size()), out_el = 1;
        AACENC_BufDesc in_desc{1, &in_ptr, &in_id, &in_size, &in_el};
        AACENC_BufDesc out_desc{1, &out_ptr, &out_id, &out_size, &out_el};
        AACENC_InArgs in_args{960, 0};
        AACENC_OutArgs out_args{};
        if (aacEncEncode(encoder, &in_desc, &out_desc, &in_args, &out_args) != AACENC_OK)
            break;
        if (out_args.numOutBytes > 0)
            units.emplace_back(out.begin(), out.begin() + out_args.numOutBytes);
    }
    aacEncClose(&encoder);
    return units;
}

uint16_t audio_data_port(const std::string &xml)
{
    const size_t k = xml.find("<key>dataPort</key>");
    return k == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(xml.substr(xml.find("<integer>", k) + 9)));
}

TEST_F(ServiceTest, AacEldAudioIsDecodedInSequenceOrderAcrossReorderingDuplicatesAndWrap)
{
    const std::vector<std::vector<uint8_t>> units = encode_tone(60);
    ASSERT_EQ(units.size(), 60u);

    RtspClient client(rtsp_port_);
    const auto setup = client.request(rtsp_request("SETUP", "rtsp://127.0.0.1/1", 1, "", stream_plist(96, 0)));
    ASSERT_TRUE(setup);
    const uint16_t port = audio_data_port(plist_to_xml_with_plistutil(setup->body));
    ASSERT_NE(port, 0);

    UdpSender sender;
    const uint16_t first_seq = 65530; // wraps to 0 at the seventh packet
    auto send = [&](int i) {
        ASSERT_TRUE(sender.send_to(port, rtp_packet(static_cast<uint16_t>(first_seq + i), 480u * i, units[i])));
    };
    // In order; then 10, 12, 11 (late), 12 again, 13; then the rest in order. Each group is
    // sent once the previous one was delivered, so no datagram waits in a full socket queue.
    for (int i = 0; i < 10; ++i)
        send(i);
    ASSERT_TRUE(recorder_.wait_audio(10));
    for (int i : {10, 12, 11, 12, 13})
        send(i);
    ASSERT_TRUE(recorder_.wait_audio(14));
    for (int i = 14; i < 60; ++i) {
        send(i);
        if (i % 10 == 9) {
            ASSERT_TRUE(recorder_.wait_audio(static_cast<size_t>(i + 1)));
        }
    }
    ASSERT_TRUE(recorder_.wait_audio(60));

    const auto audio = recorder_.audios();
    ASSERT_EQ(audio.size(), 60u);
    const auto inits = recorder_.events_with("audio_init");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_NE(inits[0].find("16/2/44100 type 2 peer ''"), std::string::npos) << inits[0];
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(audio[i].peer, "127.0.0.1");
        EXPECT_EQ(audio[i].buffer_type, 2);
        EXPECT_EQ(audio[i].session, audio[0].session);
        if (i == 11) { // the late packet's place: 2048 bytes of silence
            EXPECT_EQ(audio[i].data, std::string(2048, '\0'));
        } else {
            EXPECT_EQ(audio[i].data.size(), 1920u); // 480 stereo samples of 16 bits
        }
    }

    // The tone comes out: frequency by zero crossings and level of the left channel.
    std::vector<double> left;
    for (size_t i = 20; i < 60; ++i) {
        const auto *samples = reinterpret_cast<const int16_t *>(audio[i].data.data());
        for (size_t s = 0; s < 480; ++s)
            left.push_back(samples[2 * s] / 32768.0);
    }
    int crossings = 0;
    double energy = 0;
    for (size_t s = 1; s < left.size(); ++s) {
        crossings += (left[s - 1] < 0) != (left[s] < 0);
        energy += left[s] * left[s];
    }
    const double frequency = crossings / 2.0 / (left.size() / 44100.0);
    const double rms = std::sqrt(energy / left.size());
    EXPECT_NEAR(frequency, 1000.0, 30.0);
    EXPECT_NEAR(rms, 0.3536, 0.05);

    client.tcp().close();
    ASSERT_TRUE(recorder_.wait_event_prefix("audio_stop"));
    EXPECT_NE(recorder_.events_with("audio_stop")[0].find("type 2 peer '127.0.0.1'"), std::string::npos);
}

TEST_F(ServiceTest, PreviewTeardownReachesTheApplication)
{
    RtspClient client(rtsp_port_);
    const auto reply = client.request(rtsp_request("TEARDOWN", "rtsp://127.0.0.1/1", 4, "", stream_plist(119)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header("Connection"), "close");
    EXPECT_TRUE(client.tcp().wait_closed());
    EXPECT_EQ(recorder_.count("exit_preview 127.0.0.1"), 1u);
}

TEST(MirrorRxService, StopDestroyInitAndStartListenOnTheSamePortsAgain)
{
    Recorder recorder;
    const IFPCallBack table = recorder.ifp_table();
    const uint16_t rtsp = free_tcp_port();
    const uint16_t stream = free_tcp_port();
    mirror_rxservice *service = mirror_rxservice_init(&table, test_config(rtsp, stream));
    ASSERT_EQ(mirror_rxservice_start(service), 0);
    MirrorRxListenState state = mirror_rxservice_listen_state(service);
    EXPECT_TRUE(state.rtsp_listening && state.stream_listening);
    EXPECT_EQ(state.rtsp_port, rtsp);
    EXPECT_EQ(state.stream_port, stream);

    RtspClient held(rtsp); // a connected peer does not keep the ports
    ASSERT_TRUE(held.request(rtsp_request("OPTIONS", "*", 1)));
    mirror_rxservice_stop(service);
    state = mirror_rxservice_listen_state(service);
    EXPECT_FALSE(state.rtsp_listening);
    EXPECT_FALSE(state.stream_listening);
    EXPECT_TRUE(held.tcp().wait_closed());
    EXPECT_FALSE(TcpClient(rtsp).connected());
    EXPECT_FALSE(TcpClient(stream).connected());
    mirror_rxservice_destroy(service);

    service = mirror_rxservice_init(&table, test_config(rtsp, stream));
    ASSERT_EQ(mirror_rxservice_start(service), 0);
    state = mirror_rxservice_listen_state(service);
    EXPECT_TRUE(state.rtsp_listening && state.stream_listening);
    RtspClient again(rtsp);
    EXPECT_TRUE(again.request(rtsp_request("OPTIONS", "*", 2)));
    mirror_rxservice_stop(service);
    mirror_rxservice_destroy(service);
}

TEST(MirrorRxService, PortInUseIsReportedAndTheOtherServerStillRuns)
{
    // Someone else listens on the RTSP port.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(other, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(other, reinterpret_cast<sockaddr *>(&addr), &len);

    Recorder recorder;
    const IFPCallBack table = recorder.ifp_table();
    mirror_rxservice *service = mirror_rxservice_init(&table, test_config(ntohs(addr.sin_port), 0));
    EXPECT_EQ(mirror_rxservice_start(service), -1);
    const MirrorRxListenState state = mirror_rxservice_listen_state(service);
    EXPECT_FALSE(state.rtsp_listening);
    EXPECT_TRUE(state.stream_listening);
    mirror_rxservice_stop(service);
    mirror_rxservice_destroy(service);
    close(other);
}

TEST(MirrorRxService, WithoutAUsableKeyOnlyTheMirrorStreamRuns)
{
    Recorder recorder;
    IFPCallBack table = recorder.ifp_table();
    MirrorRxConfig config = test_config();
    config.private_key_pem = "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n";
    mirror_rxservice *service = mirror_rxservice_init(&table, config);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(mirror_rxservice_start(service), -1);
    const MirrorRxListenState state = mirror_rxservice_listen_state(service);
    EXPECT_FALSE(state.rtsp_listening);
    ASSERT_TRUE(state.stream_listening);
    TcpClient sender(state.stream_port);
    ASSERT_TRUE(sender.send_all(stream_packet(0x101, "frame")));
    EXPECT_TRUE(recorder.wait_video(1));
    mirror_rxservice_stop(service);
    mirror_rxservice_destroy(service);

    // A table without audio callbacks has no RTSP side either.
    table.audio_stop = nullptr;
    service = mirror_rxservice_init(&table, test_config());
    EXPECT_EQ(mirror_rxservice_start(service), -1);
    mirror_rxservice_stop(service);
    mirror_rxservice_destroy(service);
}

} // namespace
