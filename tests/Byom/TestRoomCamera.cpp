// The room camera end to end inside the client: an x264-made 1280x720
// stream sent as camera packets (0x200 codec configuration, 0x201 frames)
// through the real mirror receiver reaches the camera file sink; ffprobe
// counts every frame, and the pictures equal a reference decode (PSNR).
// Packets of another sender than the session receiver give nothing.
#include "FakeRoomPeer.h"

#include "../MirrorRx/ServiceHarness.h"
#include "App/AppDelegate.h"
#include "BYOM/Camera/Decoder/BYOMCameraDecoder.h"
#include "BYOM/Manager/BYOMManager.h"
#include "MediaTools.h"
#include "Platform/UserDefaults.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <thread>

namespace {

struct Stream {
    std::string config;              // start code + SPS + start code + PPS
    std::vector<std::string> frames; // one access unit each, Annex-B
};

// Cuts an Annex-B stream into the codec configuration and access units (one
// slice per picture, as x264 makes them here).
Stream cutStream(const std::string &annexB)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= annexB.size(); ++i) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            starts.push_back(i > 0 && annexB[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    Stream s;
    std::string pending;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : annexB.size();
        const std::string unit = annexB.substr(starts[k], end - starts[k]);
        const std::size_t header = unit[2] == 1 ? 3 : 4;
        const int type = unit[header] & 0x1f;
        if (type == 7 || type == 8) {
            if (s.frames.empty())
                s.config += unit;
        } else if (type == 1 || type == 5) {
            s.frames.push_back(pending + unit);
            pending.clear();
        } else {
            pending += unit;
        }
    }
    return s;
}

// The pictures of a 4:2:0 y4m file.
std::vector<QByteArray> y4mFrames(const QString &path, int width, int height)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const qsizetype frameBytes = qsizetype(width) * height * 3 / 2;
    std::vector<QByteArray> frames;
    qsizetype at = all.indexOf('\n') + 1;
    while (at > 0 && at < all.size()) {
        const qsizetype body = all.indexOf('\n', at) + 1;
        if (body <= 0 || body + frameBytes > all.size())
            break;
        frames.push_back(all.mid(body, frameBytes));
        at = body + frameBytes;
    }
    return frames;
}

double psnr(const QByteArray &a, const QByteArray &b)
{
    double se = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const double d = double(std::uint8_t(a[i])) - double(std::uint8_t(b[i]));
        se += d * d;
    }
    if (se == 0)
        return 100;
    return 10 * std::log10(255.0 * 255.0 / (se / double(a.size())));
}

} // namespace

TEST(RoomCamera, APacedStreamReachesTheCameraFileFrameForFrameAndOnlyFromTheSessionReceiver)
{
    testsupport::TempXdg xdg;
    QTemporaryDir dir;
    const QString h264 = dir.filePath("camera.h264");
    const auto made = castsupport::runTool(
        "ffmpeg", {"-v",        "error", "-y",   "-f",       "lavfi",   "-i",       "testsrc=size=1280x720:rate=30",
                   "-frames:v", "30",    "-c:v", "libx264",  "-preset", "veryfast", "-bf",
                   "0",         "-g",    "15",   "-pix_fmt", "yuv420p", "-f",       "h264",
                   h264});
    if (!made.started)
        GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_EQ(made.exitCode, 0) << made.err.constData();
    const QString reference = dir.filePath("reference.y4m");
    ASSERT_EQ(castsupport::runTool("ffmpeg", {"-v", "error", "-y", "-f", "h264", "-i", h264, "-pix_fmt", "yuv420p",
                                              "-f", "yuv4mpegpipe", reference})
                  .exitCode,
              0);
    QFile in(h264);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const Stream stream = cutStream(in.readAll().toStdString());
    ASSERT_EQ(stream.frames.size(), 30u);

    const QString sink = dir.filePath("room-camera.y4m");
    Platform::UserDefaults::standard().setString("virtualCameraSink", sink);
    AppDelegate app;
    const std::uint16_t streamPort = mrxtest::free_tcp_port();
    app.setMirrorRxPortsForTesting(mrxtest::free_tcp_port(), streamPort);
    app.startMirrorRxServicePack();
    ASSERT_TRUE(testsupport::waitUntil([&] { return app.mirrorRxListening(); }, std::chrono::seconds(5)));
    BYOMManager *byom = BYOMManager::getInstance();
    BYOMCameraDecoder *decoder = byom->byomCameraDecoder();
    ByomController::Options control;
    control.newControl.port = refusedPort();
    control.oldControlPort = refusedPort();

    // Each frame goes out once the main thread has taken the one before, so
    // the newest-picture slot never has to replace one (a loaded machine).
    auto send = [&](mrxtest::TcpClient &sender, bool lockstep) {
        const std::uint64_t start = decoder->picturesHandedOver();
        EXPECT_TRUE(sender.send_all(mrxtest::stream_packet(0x200, stream.config)));
        for (std::size_t i = 0; i < stream.frames.size(); ++i) {
            EXPECT_TRUE(sender.send_all(mrxtest::stream_packet(0x201, stream.frames[i])));
            if (lockstep) {
                EXPECT_TRUE(testsupport::waitUntil([&] { return decoder->picturesHandedOver() - start >= i + 1; },
                                                   std::chrono::seconds(5)));
            }
        }
    };

    // Another sender than the session receiver: nothing is decoded.
    byom->startBYOM("127.0.0.2", control);
    {
        const std::uint64_t before = decoder->picturesDecoded();
        mrxtest::TcpClient other(streamPort);
        ASSERT_TRUE(other.connected());
        send(other, false);
        // Wall-clock: the receiver's stream thread gives no sign for packets it does not decode.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_EQ(decoder->picturesDecoded(), before);
    }

    byom->startBYOM("127.0.0.1", control);
    byom->setupCam();
    const std::uint64_t handedBefore = decoder->picturesHandedOver();
    const std::uint64_t replacedBefore = decoder->picturesReplaced();
    {
        mrxtest::TcpClient sender(streamPort);
        ASSERT_TRUE(sender.connected());
        send(sender, true);
        EXPECT_EQ(decoder->picturesHandedOver() - handedBefore, 30u);
        EXPECT_EQ(decoder->picturesReplaced(), replacedBefore);
    }
    byom->teardownCam(); // the camera file is complete
    // A main thread that stalls: only the newest picture waits for it.
    {
        const std::uint64_t decoded = decoder->picturesDecoded(), handed = decoder->picturesHandedOver(),
                            replaced = decoder->picturesReplaced();
        mrxtest::TcpClient sender(streamPort);
        ASSERT_TRUE(sender.connected());
        EXPECT_TRUE(sender.send_all(mrxtest::stream_packet(0x200, stream.config)));
        for (const std::string &frame : stream.frames)
            EXPECT_TRUE(sender.send_all(mrxtest::stream_packet(0x201, frame)));
        for (int i = 0; i < 1000 && decoder->picturesDecoded() - decoded < 30; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // no events: the main thread stalls
        ASSERT_EQ(decoder->picturesDecoded() - decoded, 30u);
        // The main loop runs again: every picture is either handed over or replaced.
        testsupport::waitUntil(
            [&] { return decoder->picturesHandedOver() - handed + decoder->picturesReplaced() - replaced >= 30; });
        EXPECT_EQ(decoder->picturesHandedOver() - handed, 1u);
        EXPECT_EQ(decoder->picturesReplaced() - replaced, 29u);
    }
    byom->stopBYOM();
    app.stopMirrorRxService();
    Platform::UserDefaults::standard().setString("virtualCameraSink", QString());

    const auto probe = castsupport::runTool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                        "-show_entries", "stream=nb_read_frames,width,height", "-of",
                                                        "default=noprint_wrappers=1", sink});
    EXPECT_EQ(probe.out.trimmed().toStdString(), "width=1280\nheight=720\nnb_read_frames=30") << probe.err.constData();

    const auto ours = y4mFrames(sink, 1280, 720);
    const auto theirs = y4mFrames(reference, 1280, 720);
    ASSERT_EQ(ours.size(), 30u);
    ASSERT_EQ(theirs.size(), 30u);
    double worst = 100;
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::min(worst, psnr(ours[i], theirs[i]));
    EXPECT_GE(worst, 50.0) << "the camera pictures differ from a reference decode";
}
