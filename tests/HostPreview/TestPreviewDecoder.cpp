// The preview decoder behind the real mirror receiver on loopback: packets
// streamed as a room receiver streams them, pictures counted where the window
// gets them; the watchdog with hand-driven timers; the receiver's TEARDOWN.

#include "PreviewTestKit.h"

#include <DrivenTime.h>

#include "App/AppDelegate.h"
#include "HostPreview/PreviewVersionTwo/DecodeH264/H264Decoder.h"
#include "MediaTools.h"
#include "MirrorRx.h"
#include "../MirrorRx/ServiceHarness.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using namespace previewtest;

namespace {

// Stands in for the preview window: it keeps what the decoder hands its delegate, so a test can
// compare totals after each step. The lists have no lock of their own; the tests read them after
// letting the main loop run.
struct RecordingWindow : H264DecoderDelegate {
    std::vector<std::shared_ptr<const Platform::DecodedPicture>> pictures;
    std::vector<std::int64_t> results;
    int exits = 0;
    void h264Decoder(const std::shared_ptr<const Platform::DecodedPicture> &p) override { pictures.push_back(p); }
    void exitPreview() override { ++exits; }
    void detectFirstFrameResult(std::int64_t r) override { results.push_back(r); }
};

// Runs the whole path of a packet: a TCP client on loopback, the receiver service started by
// AppDelegate, the shared decoder from SessionGlobals, and then the recording delegate.
class PreviewDecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        xdg = std::make_unique<testsupport::TempXdg>();
        chooseReceiver("127.0.0.1");
        rtspPort = mrxtest::free_tcp_port();
        // Nothing is bound to the first port yet, so the second call may return the same number;
        // it is asked again until the two differ.
        do
            streamPort = mrxtest::free_tcp_port();
        while (streamPort == rtspPort);
        // Set before the start, so that the service listens where the stream client and the RTSP
        // client connect.
        app.setMirrorRxPortsForTesting(rtspPort, streamPort);
        app.startMirrorRxServicePack();
        decoder = SessionGlobals::getH264Decoder();
        ASSERT_TRUE(decoder);
        decoder->setDelegate(window);
        // Connecting before the service listens could be refused, so the client is made after this
        // wait.
        ASSERT_TRUE(testsupport::waitUntil([&] { return app.mirrorRxListening(); }));
        stream = std::make_unique<mrxtest::TcpClient>(streamPort);
        ASSERT_TRUE(stream->connected());
    }
    void TearDown() override
    {
        // The client goes first, then the service, and the chosen device is cleared last so that
        // the next test does not inherit it.
        stream.reset();
        app.stopMirrorRxService();
        VemoraGlobal::setChoseDevice(nullptr);
    }

    // Sends one packet and waits until the decoder has dealt with it and the
    // main loop has handed over what came out.
    void send(uint16_t type, const QByteArray &payload, bool expectDecode)
    {
        // Taken before the packet is sent: read afterwards, it could already include the new
        // picture, and the wait for a higher count would run out.
        const auto before = decoder->picturesDecoded();
        // A failed ASSERT returns from send() alone; the calling test goes on with its next step.
        ASSERT_TRUE(stream->send_all(mrxtest::stream_packet(type, payload.toStdString())));
        // Wall-clock: the receiver's stream thread gives no sign for a packet
        // that makes no picture, nor for a picture it drops.
        if (expectDecode)
            ASSERT_TRUE(testsupport::waitUntil([&] { return decoder->picturesDecoded() > before; }));
        else
            testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(150));
        // The condition is never true, so this just runs the main loop for 20 ms: the decoder's
        // counter may rise before the delegate has been given the picture.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }

    std::unique_ptr<testsupport::TempXdg> xdg;
    uint16_t rtspPort = 0, streamPort = 0;
    AppDelegate app;
    std::shared_ptr<H264Decoder> decoder;
    // The fixture holds its own reference, so the records stay readable whatever the decoder does
    // with the one it is given.
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::unique_ptr<mrxtest::TcpClient> stream;
};

} // namespace

TEST_F(PreviewDecoderTest, FivePicturesDroppedAfterEachCodecPacketOnlyTheReceiversPacketsCount)
{
    const std::vector<unsigned> colours = {0x2060c0, 0xc04020, 0x20c040};
    const Stream s = makeStream(320, 240, 24, colours, {0, 8, 16});
    ASSERT_EQ(s.samples.size(), 24u);
    struct Step {
        const char *what;
        std::function<void()> run;
        // The total since the start of the test, not the step's own share: 0, 3, 4, 4, 5.
        size_t shownAfter;
    };
    // The steps share one decoder and one connection, and each starts from the state the previous
    // one left, so they cannot be reordered or run alone.
    const std::vector<Step> steps = {
        {"codec packet, five frames: all dropped",
         [&] {
             // A codec packet makes no picture, hence false. The frames pass true although the
             // window gets nothing: a dropped picture still raises picturesDecoded().
             send(0x100, s.codecPacket(), false);
             for (size_t i = 0; i < 5; ++i)
                 send(0x101, s.framePacket(i), true);
         },
         0},
        {"the sixth to eighth are shown",
         [&] {
             for (size_t i = 5; i < 8; ++i)
                 send(0x101, s.framePacket(i), true);
         },
         3},
        {"a second codec packet drops five again",
         [&] {
             // Six frames follow, 8 to 13: five are dropped and frame 13 is shown, which takes the
             // total from 3 to 4.
             send(0x100, s.codecPacket(), false);
             for (size_t i = 8; i < 14; ++i)
                 send(0x101, s.framePacket(i), true);
         },
         4},
        {"another receiver's session: nothing is decoded",
         [&] {
             // The same connection goes on sending from its old address; what changes is the
             // chosen receiver, so the packets no longer belong to the session. The choice is put
             // back for the next step.
             chooseReceiver("127.0.0.2");
             send(0x100, s.codecPacket(), false);
             send(0x101, s.framePacket(14), false);
             chooseReceiver("127.0.0.1");
         },
         4},
        {"after destroy nothing until the next codec packet",
         [&] {
             // Frame 15 makes no picture because no codec packet has come since destroy(). After
             // the new one, frames 16 to 20 are dropped and 21 is shown.
             decoder->destroy();
             send(0x101, s.framePacket(15), false);
             send(0x100, s.codecPacket(), false);
             for (size_t i = 16; i < 22; ++i)
                 send(0x101, s.framePacket(i), true);
         },
         5},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(window->pictures.size(), step.shownAfter);
    }

    // The first shown picture (frame 5) against ffmpeg's BGRA of the same frame.
    QTemporaryDir dir;
    const QString path = dir.filePath("s.h264");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Samples 0 to 5 are written, not just the sixth, because an H.264 frame may be predicted from
    // the ones before it.
    f.write(castsupport::annexBStream({s.samples.begin(), s.samples.begin() + 6}));
    f.close();
    // Passthrough keeps ffmpeg from repeating or leaving out frames to hold a rate, so six samples
    // must give exactly six raw pictures, as the size check below demands.
    const auto ref = castsupport::runTool("ffmpeg", {"-v", "error", "-f", "h264", "-i", path, "-fps_mode",
                                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    const size_t frameBytes = 320 * 240 * 4;
    ASSERT_EQ(size_t(ref.out.size()), frameBytes * 6);
    std::vector<std::uint8_t> ours(frameBytes);
    ASSERT_TRUE(window->pictures[0]->toBgra(ours.data(), 320 * 4, 320, 240));
    double sum = 0;
    // Skips five whole pictures of 307200 bytes each to reach frame 5, the first one the window
    // was shown.
    const auto *theirs = reinterpret_cast<const std::uint8_t *>(ref.out.constData()) + frameBytes * 5;
    // Every fourth byte is alpha and is left out, which is why the mean below divides by three
    // bytes a pixel, not four.
    for (size_t i = 0; i < frameBytes; ++i)
        if (i % 4 != 3)
            sum += std::pow(double(ours[i]) - double(theirs[i]), 2);
    const double mse = sum / double(320 * 240 * 3);
    // Peak signal-to-noise ratio in decibels: more than 40 means a mean squared error under 65025
    // / 10000, about 6.5. Identical pictures would divide by zero, so they count as 99.
    EXPECT_GT(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), 40.0);
}

TEST_F(PreviewDecoderTest, HostileParameterSetsMakeNoSessionAndAGoodCodecPacketRecovers)
{
    const Stream s = makeStream(320, 240, 7, {0x808080}, {0});
    // An SPS announcing 8192 x 16 pictures (baseline, level 4.0).
    const QByteArray wide = QByteArray::fromHex("67420028da00200e40");
    // The byte arrays are given explicit lengths because the start codes contain zero bytes, at
    // which a plain literal would be cut. The 7 covers a four-byte start code and three bytes of
    // SPS.
    const struct {
        const char *name;
        QByteArray packet;
    } hostile[] = {
        {"SPS of 3 bytes", QByteArray("\x00\x00\x00\x01\x67\x42\x00", 7) + QByteArray("\x00\x00\x00\x01", 4) + s.pps},
        {"picture wider than 4096",
         QByteArray("\x00\x00\x00\x01", 4) + wide + QByteArray("\x00\x00\x00\x01", 4) + s.pps},
        {"garbage", QByteArray(600, '\x01')},
    };
    for (const auto &h : hostile) {
        SCOPED_TRACE(h.name);
        send(0x100, h.packet, false);
        // A frame follows each bad packet, so a session made in spite of it would show up as a
        // decoded picture.
        send(0x101, s.framePacket(0), false);
        EXPECT_FALSE(decoder->isSessionUsable());
    }
    EXPECT_EQ(decoder->picturesDecoded(), 0u);
    // No destroy() or reconnect comes in between: the codec packet alone must bring the session
    // up. Of the seven frames five are dropped, which leaves two.
    send(0x100, s.codecPacket(), false);
    for (size_t i = 0; i < 7; ++i)
        send(0x101, s.framePacket(i), true);
    EXPECT_EQ(window->pictures.size(), 2u);
}

TEST_F(PreviewDecoderTest, TeardownFromTheSessionReceiverEndsThePreviewFromAnotherNot)
{
    // Each call opens a new RTSP connection. Draining the main queue matters most for the refused
    // case: without it, zero exits could just mean that the exit had not run yet.
    auto teardown = [&] {
        mrxtest::RtspClient client(rtspPort);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(
            client.request(mrxtest::rtsp_request("TEARDOWN", "rtsp://127.0.0.1/1", 4, "", mrxtest::stream_plist(119))));
        // The end of the preview is put on the main queue before the reply is sent.
        ASSERT_TRUE(testsupport::drainMainQueue());
    };
    // The request itself does not change between the two calls; it is the chosen receiver that
    // first differs from the client's address and then matches it.
    chooseReceiver("127.0.0.2");
    teardown();
    EXPECT_EQ(window->exits, 0);
    chooseReceiver("127.0.0.1");
    teardown();
    EXPECT_EQ(window->exits, 1);
}

// Uses a decoder of its own with no service or socket: ticks are fired by hand and the codec
// packet is passed straight to decodeFrameData.
TEST(PreviewWatchdog, TicksAndResultsWithAndWithoutTheCodecPacket)
{
    testsupport::TempXdg xdg;
    chooseReceiver("127.0.0.1");
    const Stream s = makeStream(160, 96, 1, {0x808080}, {0});
    const QByteArray codec = s.codecPacket();
    struct Case {
        const char *name;
        bool safeMode;
        int codecAfterTick; // the codec packet arrives before this tick; -1 never
        // What the delegate is told, one value a tick: 1 and 2 while the codec packet is missing,
        // then -1 on the third tick, or 0 on the first tick after the packet came. Both -1 and 0
        // stop the timer.
        std::vector<std::int64_t> results;
        double interval;
    };
    // In the third case ticks 0 and 1 report 1 and 2, the packet arrives before tick 2, and that
    // tick reports 0 instead of -1.
    const Case cases[] = {
        {"no packet", false, -1, {1, 2, -1}, 4.0},
        {"packet before the first tick", false, 0, {0}, 4.0},
        {"packet after the second tick", false, 2, {1, 2, 0}, 4.0},
        {"safe mode, no packet", true, -1, {1, 2, -1}, 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the watchdog is started, because the interval it asks for depends on the
        // mode.
        VemoraGlobal::setIsSafeMode(c.safeMode);
        H264Decoder decoder;
        testsupport::DrivenTime timers;
        // Must come before startDetectFirstFrame(), so that the timer it makes is one the test can
        // fire.
        decoder.setTimerFactory(timers.factory());
        auto window = std::make_shared<RecordingWindow>();
        decoder.setDelegate(window);
        decoder.startDetectFirstFrame();
        EXPECT_EQ(timers.interval("detectFirstFrameTimer"), c.interval);
        // The longest case needs three ticks; the bound of 10 ends the loop if the timer were
        // never stopped, and the checks below then fail instead of the test hanging.
        for (int tick = 0; timers.isActive("detectFirstFrameTimer") && tick < 10; ++tick) {
            if (tick == c.codecAfterTick)
                decoder.decodeFrameData(reinterpret_cast<const std::uint8_t *>(codec.constData()),
                                        std::uint32_t(codec.size()), 0, "127.0.0.1");
            timers.fire("detectFirstFrameTimer");
        }
        EXPECT_EQ(window->results, c.results);
        EXPECT_FALSE(timers.isActive("detectFirstFrameTimer"));
    }
    // Both are process-wide settings, put back for the tests that run later.
    VemoraGlobal::setIsSafeMode(false);
    VemoraGlobal::setChoseDevice(nullptr);
}
