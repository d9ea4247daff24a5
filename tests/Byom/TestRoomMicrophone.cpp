// The room microphone's road: block sizes of the conversion, type-4 audio
// through the real mirror receiver's SETUP to UDP 51065 (from the session
// receiver only), and a 1 kHz tone that reaches the virtual audio device's
// input "ZudaVorov_input" in a private PulseAudio.
#include "FakeRoomPeer.h"

#include "App/AppDelegate.h"
#include "AudioTools.h"
#include "BYOM/Manager/BYOMAudioManager.h"
#include "BYOM/Manager/BYOMManager.h"
#include "MirrorRx.h"
#include "PulseServer.h"
#include "Platform/VirtualAudioDevice.h"
#include "../MirrorRx/TestSupport.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QUdpSocket>

#include <cmath>

namespace {

// first is the position of the block's first sample within the whole tone. Blocks made with first
// = 0, 512, 1024 therefore join without a jump in phase, which the later check of the power at 1
// kHz depends on. The samples are 16-bit mono, so 512 of them make 1024 bytes, and an amplitude of
// 0.5 peaks at about 16383.
QByteArray toneBlock(int samples, long first, int rate, double hz = 1000, double amplitude = 0.5)
{
    QByteArray block(samples * 2, 0);
    auto *s = reinterpret_cast<std::int16_t *>(block.data());
    for (int i = 0; i < samples; ++i)
        s[i] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * double(first + i) / rate));
    return block;
}

// Returns as soon as atLeast datagrams are there, or with whatever came once ms has run out, so
// callers must check the count themselves. One poll empties the socket, so more than atLeast can
// come back. An expected silence costs the full ms.
std::vector<QByteArray> drain(QUdpSocket &socket, std::size_t atLeast, int ms = 3000)
{
    std::vector<QByteArray> got;
    testsupport::waitUntil(
        [&] {
            while (socket.hasPendingDatagrams()) {
                QByteArray d(int(socket.pendingDatagramSize()), 0);
                socket.readDatagram(d.data(), d.size());
                got.push_back(d);
            }
            return got.size() >= atLeast;
        },
        std::chrono::milliseconds(ms));
    return got;
}

} // namespace

TEST(RoomMicrophone, BlocksBecomeOneDatagramEachAtTheConvertedSize)
{
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    BYOMAudioManager audio(listener.localPort());

    // Before any audio session, and with a control type out of range: nothing.
    audio.sendAudioDataToDriver(toneBlock(512, 0, 44100));
    audio.reInitResampleHandle(-1);
    audio.sendAudioDataToDriver(toneBlock(512, 0, 44100));
    // Silence can be shown only by letting time pass: neither of the two blocks may have turned up
    // after 300 ms.
    EXPECT_TRUE(drain(listener, 1, 300).empty());

    // TCP 8700: 44100 Hz mono 16-bit, 512 samples -> 512 stereo float frames.
    audio.reInitResampleHandle(1);
    audio.sendAudioDataToDriver(toneBlock(512, 0, 44100));
    auto got = drain(listener, 1);
    ASSERT_EQ(got.size(), 1u);
    // 512 frames of two channels at four bytes a float: 512 * 2 * 4 = 4096.
    EXPECT_EQ(got[0].size(), 4096);
    // Left and right alternate, so frame 100 lies at f[200] and f[201]. The rate is unchanged, so
    // output frame 100 matches input sample 100: 0.5 / 1.414 * sin(2 pi * 2.268), about 0.351.
    const float *f = reinterpret_cast<const float *>(got[0].constData());
    EXPECT_NEAR(f[2 * 100], f[2 * 100 + 1], 1e-6) << "the mono sample goes to both channels";
    // The converter spreads mono over both channels at -3 dB each.
    EXPECT_NEAR(f[2 * 100], 0.5 / std::sqrt(2.0) * std::sin(2 * M_PI * 1000 * 100 / 44100.0), 1e-3);

    // TCP 8600: 22050 Hz; over a run of blocks about twice the frames.
    audio.reInitResampleHandle(2);
    // 512 samples at 22050 Hz last as long as 1024 at 44100 Hz. The sum may miss 10240 by up to 64
    // frames, while the last block alone must be within 2 of 1024: a shortfall over the first
    // blocks passes, one that persists does not.
    long frames = 0;
    for (int i = 0; i < 10; ++i)
        audio.sendAudioDataToDriver(toneBlock(512, 512L * i, 22050));
    got = drain(listener, 10);
    ASSERT_EQ(got.size(), 10u);
    // A frame here is two floats, thus 8 bytes.
    for (const QByteArray &d : got)
        frames += d.size() / 8;
    EXPECT_NEAR(double(frames), 10 * 1024.0, 64.0);
    EXPECT_NEAR(double(got.back().size() / 8), 1024.0, 2.0);
}

TEST(RoomMicrophone, TypeFourAudioFromTheSessionReceiverReachesTheMicrophonePort)
{
    QUdpSocket driver;
    if (!driver.bind(QHostAddress::LocalHost, BYOMAudioManager::kMicrophonePort))
        GTEST_SKIP() << "UDP 127.0.0.1:51065 is taken here (a running client's virtual audio device)";
    testsupport::TempXdg xdg;
    // The peer gives the same permission to whatever is asked. The CSeq is copied from the request
    // so that the reply belongs to it.
    FakeRoomPeer room(FakeRoomPeer::Framing::Rtsp, [](const PeerRequest &r, int) {
        return Answer{{rtspReply(headerValue(r.bytes, "CSeq"),
                                 "{\"byom_tx_avalible\":1,\"byom_rx_command\":\"byom_rx_allow\"}")}};
    });
    AppDelegate app;
    const std::uint16_t rtspPort = mrxtest::free_tcp_port();
    app.setMirrorRxPortsForTesting(rtspPort, mrxtest::free_tcp_port());
    app.startMirrorRxServicePack();
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.mirrorRxListening(); }, std::chrono::seconds(5)));
    BYOMManager *byom = BYOMManager::getInstance();
    ByomController::Options control;
    control.newControl.port = room.port();
    control.oldControlPort = refusedPort();

    struct Case {
        const char *session; // the session receiver's address
        bool expectSound;
    };
    for (const Case &c : {Case{"127.0.0.1", true}, Case{"127.0.0.2", false}}) {
        SCOPED_TRACE(c.session);
        byom->startBYOM(c.session, control);
        // The control type picks the conversion, and audio that comes before a conversion exists
        // is dropped, as the first test shows. Without this wait the first packets could get lost
        // and the count of 20 would not be reached.
        if (c.expectSound) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return byom->byomController()->getControlType() == 1; },
                                               std::chrono::seconds(5)));
        }
        mrxtest::RtspClient client(rtspPort);
        const auto setup = client.request(
            mrxtest::rtsp_request("SETUP", "rtsp://127.0.0.1/1", 1, "", mrxtest::stream_plist(96, 4096)));
        ASSERT_TRUE(setup);
        const std::string xml = mrxtest::plist_to_xml_with_plistutil(setup->body);
        const std::size_t k = xml.find("<key>dataPort</key>");
        ASSERT_NE(k, std::string::npos) << xml;
        // Searching from the key on finds the integer that belongs to it. The 9 skips the
        // characters of the opening tag, and stoi stops at the next one.
        const auto dataPort = static_cast<std::uint16_t>(std::stoi(xml.substr(xml.find("<integer>", k) + 9)));
        mrxtest::UdpSender sender;
        // Sequence numbers rise by one and timestamps by 512, the samples in a packet. The tone's
        // position moves by the same 512, so the packets form one unbroken stream.
        for (int i = 0; i < 20; ++i) {
            const QByteArray block = toneBlock(512, 512L * i, 44100);
            ASSERT_TRUE(
                sender.send_to(dataPort, mrxtest::rtp_packet(static_cast<std::uint16_t>(i), 512u * i,
                                                             std::vector<std::uint8_t>(block.begin(), block.end()))));
        }
        // The round with sound ends once 20 datagrams are in; the silent one waits its whole
        // second.
        const auto got = drain(driver, 20, c.expectSound ? 5000 : 1000);
        if (c.expectSound) {
            ASSERT_GE(got.size(), 20u);
            for (const QByteArray &d : got)
                EXPECT_EQ(d.size(), 4096);
        } else {
            EXPECT_TRUE(got.empty()) << "sound of another sender than the session receiver";
        }
        // The manager and the controller are single instances that outlast the round. The session
        // is stopped and the controller idle before the next round starts on them, or work left
        // from the first could reach into the second.
        client.tcp().close();
        byom->stopBYOM();
        ByomController::getInstance()->waitIdle();
    }
    app.stopMirrorRxService();
}

TEST(RoomMicrophone, AToneReachesTheVirtualMicrophoneInput)
{
    testsupport::TempXdg xdg;
    castsupport::PulseServer pulse;
    if (!pulse.ok())
        GTEST_SKIP() << pulse.reason();
    QUdpSocket probe;
    // Port 0 lets the system choose a free number. The probe is closed again before the device
    // starts, as the device needs that port itself.
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    Platform::VirtualAudioDevice::Options o;
    o.systemAudioPort = 9;
    o.microphonePort = port;
    Platform::VirtualAudioDevice device(o);
    std::string error;
    ASSERT_TRUE(device.start(error)) << error;

    QProcess rec;
    // Raw 32-bit floats in stereo at 44100 Hz, so the recorded bytes can be read below as an array
    // of floats without a header to skip.
    rec.start("parec", {"-d", "ZudaVorov_input", "--raw", "--format=float32le", "--rate=44100", "--channels=2",
                        "--latency-msec=20"});
    ASSERT_TRUE(rec.waitForStarted());
    BYOMAudioManager audio(port);
    audio.reInitResampleHandle(1);
    QByteArray got;
    long sent = 0;
    constexpr long kToneSamples = 2 * 44100;
    const auto start = std::chrono::steady_clock::now();
    // Two seconds of tone sent at its own pace (512 samples every 11.6 ms),
    // recorded for longer: the input's own latency is not judged here.
    testsupport::waitUntil(
        [&] {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Sends what is due by now plus 4410 samples, a lead of 100 ms that covers a late
            // poll. The first poll thus sends nine blocks (4608 samples), and sending ends with
            // the first block that reaches 88200.
            while (sent < elapsed * 44100 + 4410 && sent < kToneSamples) {
                audio.sendAudioDataToDriver(toneBlock(512, sent, 44100));
                sent += 512;
            }
            got += rec.readAllStandardOutput();
            return elapsed > 4.0;
        },
        std::chrono::seconds(10));
    rec.kill();
    rec.waitForFinished(3000);
    // Judged by power: the loudest quarter second carries the tone's level
    // (the mono source at -3 dB in each channel), and that power sits at 1 kHz.
    const float *f = reinterpret_cast<const float *>(got.constData());
    std::vector<float> left;
    // got.size() / 4 counts whole floats, and i + 1 must still lie inside, so a frame cut off at
    // the end of the recording is left out.
    for (qsizetype i = 0; i + 1 < got.size() / 4; i += 2)
        left.push_back(f[i]);
    // A quarter second at 44100 Hz. The window moves on by 2205 samples, 50 ms, so wherever the
    // tone begins in the recording, several windows lie wholly inside its two seconds.
    constexpr std::size_t kWindow = 11025;
    ASSERT_GT(left.size(), kWindow);
    std::size_t best = 0;
    double bestLevel = 0;
    for (std::size_t at = 0; at + kWindow <= left.size(); at += 2205) {
        const double level =
            castsupport::rms(std::vector<float>(left.begin() + long(at), left.begin() + long(at + kWindow)));
        if (level > bestLevel) {
            bestLevel = level;
            best = at;
        }
    }
    const std::vector<float> window(left.begin() + long(best), left.begin() + long(best + kWindow));
    const double level = bestLevel;
    // The first root is the -3 dB of the channel, the second turns a sine's peak into its RMS: 0.5
    // / 2 = 0.25.
    EXPECT_NEAR(level, 0.5 / std::sqrt(2.0) / std::sqrt(2.0), 0.05) << "the tone did not reach ZudaVorov_input whole";
    // Correlating with both cosine and sine makes the result independent of the tone's phase in
    // the window. For a sine of peak A over N samples the two sums combine to A * N / 2, so
    // toneRms becomes A / sqrt(2), the sine's own RMS. The window holds 250 whole periods of 1
    // kHz.
    double re = 0, im = 0;
    for (std::size_t i = 0; i < window.size(); ++i) {
        re += window[i] * std::cos(2 * M_PI * 1000 * double(i) / 44100);
        im += window[i] * std::sin(2 * M_PI * 1000 * double(i) / 44100);
    }
    const double toneRms = std::sqrt(2 * (re * re + im * im)) / double(window.size());
    // A ratio of 0.9 in level means that at least 81 % of the power lies at 1 kHz. Noise or clicks
    // of the right loudness would pass the level check above but not this one.
    EXPECT_GT(toneRms / level, 0.9) << "the power is the 1 kHz tone's";
}
