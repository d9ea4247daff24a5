// The video of a cast under a private Xvfb, on both capture roads: what the
// receiver gets on its video port must decode, at the encoding size, show
// what is on the screen, and follow the receiver's encoder changes.
#include "App/VemoraGlobal.h"
#include "FakeRoomReceiver.h"
#include "MediaTools.h"
#include "Mirror/SafeModeTransform.h"
#include "Mirror/VideoDisplaySession.h"
#include "Mirror/VideoSessionBase.h"
#include "PlistRead.h"
#include "Rtsp/RTSPClient.h"
#include "DrivenTime.h"
#include "TestSupport.h"
#include "ProcessRunner.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using testsupport::FakeRoomReceiver;
using testsupport::RoomCastPorts;
using testsupport::MirrorPacket;
using testsupport::RtspRequest;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenW = 1280;
constexpr int kScreenH = 720;

// NAL unit types of an Annex-B payload.
std::vector<int> nalTypes(const QByteArray &p)
{
    std::vector<int> types;
    for (qsizetype i = 0; i + 4 < p.size(); ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1) {
            types.push_back(p[i + 4] & 0x1f);
            i += 3;
        }
    return types;
}
bool isKeyFrame(const MirrorPacket &p)
{
    const auto t = nalTypes(p.payload);
    return std::find(t.begin(), t.end(), 5) != t.end();
}

class CastVideo : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (!testsupport::haveProgram("Xvfb"))
            GTEST_SKIP() << "Xvfb is not installed: cast video tests skipped";
        if (!testsupport::haveProgram("ffmpeg") || !testsupport::haveProgram("ffprobe"))
            GTEST_SKIP() << "ffmpeg/ffprobe are not installed: cast video tests skipped";
        std::string reason;
        xvfb = testsupport::XServer::startXvfb(kScreenW, kScreenH, &reason);
        ASSERT_TRUE(xvfb) << reason;
        ASSERT_TRUE(xvfb->paint(0, 0, kScreenW, kScreenH, 0x102060));
        device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        opts.rtspPort = rx.rtspPort();
        opts.videoPort = rx.videoPort();
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        opts.systemAudioPort = probe.localPort();
        probe.close();
        opts.heartbeatInterval = 0.1;
        // The cast's timers (heartbeat, re-send, restart) run on driven time;
        // capture and encoding run on their own threads in real time, and
        // the packets' time stamps stay on the steady clock.
        opts.timers = time.factory();
        opts.displayName = xvfb->display();
        opts.screenInputRoad = GetParam();
        VemoraGlobal::setIsSafeMode(false);
    }
    void TearDown() override
    {
        VemoraGlobal::setIsSafeMode(false);
        if (client) {
            client->stopMirror();
            testsupport::waitUntil([&] { return !client->isBusy(); }, 3s);
            client.reset();
        }
        // A client that holds itself lets go once its stop is done.
        testsupport::waitUntil([&] { return made.expired(); }, 3s);
    }
    void start()
    {
        client = RTSPClient::create(device, opts);
        made = client;
        client->setMonitorCallback([this](std::int32_t c) { codes.push_back(c); });
        client->startMrror();
    }
    size_t framePackets(size_t from = 0) const
    {
        size_t n = 0;
        for (size_t i = from; i < rx.packets.size(); ++i)
            n += rx.packets[i].type == 0x101 || rx.packets[i].type == 0x103;
        return n;
    }
    bool waitFrames(size_t n, size_t from = 0, std::chrono::milliseconds t = 8s)
    {
        return testsupport::waitUntil([&] { return framePackets(from) >= n; }, t);
    }
    // Heartbeat periods until `n` OPTIONS have arrived.
    bool optionsArrive(size_t n)
    {
        return time.advanceUntil([&] { return rx.requestsOf("OPTIONS").size() >= n; }, opts.heartbeatInterval);
    }
    // Driven time in capture periods (50 ms at 20 frames per second), each
    // with a moment of real time for capture, encoder and socket.
    void periods(int n)
    {
        for (int i = 0; i < n; ++i) {
            time.advance(0.05);
            // Wall-clock: capture and encoder run on their own threads in real time.
            testsupport::waitUntil([] { return false; }, 30ms);
        }
    }
    // Frames while the screen changes (the screen-input road sends nothing
    // for a still screen): a small square moves until n frames came.
    bool framesWhileChanging(size_t n, size_t from = 0)
    {
        int step = 0;
        return testsupport::waitUntil(
            [&] {
                if (framePackets(from) >= n)
                    return true;
                xvfb->paint(1200 - (step % 40) * 4, 680, 8, 8, 0x808000u + unsigned(step));
                ++step;
                // Wall-clock: the X server draws and the capture sees it in real time.
                testsupport::waitUntil([] { return false; }, 20ms);
                return false;
            },
            8s);
    }
    // The payloads of packets [from, to) as one Annex-B file.
    QString streamFile(size_t from, size_t to, const char *name)
    {
        QByteArray bytes;
        for (size_t i = from; i < to && i < rx.packets.size(); ++i)
            bytes += rx.packets[i].payload;
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }
    // Encoder changes answered once, on the next OPTIONS.
    void answerNextOptionsWith(const QByteArray &json)
    {
        auto pending = std::make_shared<QByteArray>(json);
        rx.setPolicy([this, pending](const RtspRequest &r) -> std::optional<QByteArray> {
            if (r.method == "OPTIONS" && !pending->isEmpty()) {
                const QByteArray body = *pending;
                pending->clear();
                return RoomCastPorts::okReply(r.cseq(), body, "application/json");
            }
            return rx.defaultReply(r);
        });
    }

    std::unique_ptr<testsupport::XServer> xvfb;
    testsupport::DrivenTime time;
    FakeRoomReceiver room{{.cast = true}};
    RoomCastPorts &rx = room.cast();
    CastOptions opts;
    DevicePtr device;
    std::vector<std::int32_t> codes;
    std::shared_ptr<RTSPClient> client;
    std::weak_ptr<RTSPClient> made; // the last client made, also once the test let go of it
    QTemporaryDir dir;
};

} // namespace

// Frame rates and the moment a painted picture shows depend on the speed of
// the build; under the thread checker (several times slower) those cases
// judge the machine, not the code, and are left to the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadChecked = true;
#else
constexpr bool kThreadChecked = false;
#endif

TEST_P(CastVideo, StreamDecodesAtTheEncodingSizeAndShowsTheScreen)
{
    if (kThreadChecked)
        GTEST_SKIP() << "timing-bound; not judged under ThreadSanitizer";
    start();
    ASSERT_TRUE(framesWhileChanging(2));
    const size_t mark = rx.packets.size();
    ASSERT_TRUE(xvfb->paint(100, 100, 400, 300, 0xE02020));
    // A frame already on its way may predate the paint; frames made for
    // later changes (away from the regions judged below) cannot.
    ASSERT_TRUE(framesWhileChanging(3, mark));
    client->stopMirror();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 3s));
    const auto &packets = rx.packets;

    // Packets: the first is the codec configuration; every key frame follows
    // one directly; configurations come only before key frames.
    ASSERT_GE(packets.size(), 4u);
    EXPECT_EQ(packets[0].type, 0x100);
    EXPECT_EQ(nalTypes(packets[0].payload), (std::vector<int>{7, 8}));
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto &p = packets[i];
        EXPECT_TRUE(p.type == 0x100 || p.type == 0x101) << i;
        EXPECT_EQ(p.header.mid(16), QByteArray(112, 0)) << i;
        EXPECT_EQ(p.header.mid(6, 2), QByteArray(2, 0)) << i;
        if (p.type == 0x101 && isKeyFrame(p)) {
            EXPECT_TRUE(i > 0 && packets[i - 1].type == 0x100) << "key frame " << i << " without configuration";
        }
        if (p.type == 0x100) {
            EXPECT_TRUE(i + 1 < packets.size() && isKeyFrame(packets[i + 1])) << "configuration " << i;
        }
    }
    // Header time: the monotonic clock when the packet was written, in 32.32.
    const double sent = double(packets.back().seconds) + packets.back().fraction / 4294967296.0;
    EXPECT_NEAR(sent, double(packets.back().atUs) / 1e6, 1.0);

    int w = 0, h = 0;
    QString error;
    const auto pictures = castsupport::decodeH264File(streamFile(0, packets.size(), "cast.h264"), w, h, error);
    ASSERT_FALSE(pictures.empty()) << error.toStdString();
    EXPECT_EQ(w, kScreenW);
    EXPECT_EQ(h, kScreenH);
    EXPECT_EQ(pictures.size(), framePackets());
    const auto red = castsupport::averageRgb(pictures.back(), w, 200, 200, 200, 100);
    EXPECT_GT(red.r, 180);
    EXPECT_LT(red.g, 70);
    EXPECT_LT(red.b, 70);
    const auto blue = castsupport::averageRgb(pictures.back(), w, 800, 400, 200, 200);
    EXPECT_NEAR(blue.r, 0x10, 20);
    EXPECT_NEAR(blue.b, 0x60, 20);
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

TEST_P(CastVideo, EncoderChangeRestartsAtTheNewSizeAndIgnoresValuesOutOfRange)
{
    if (kThreadChecked)
        GTEST_SKIP() << "timing-bound; not judged under ThreadSanitizer";
    start();
    ASSERT_TRUE(framesWhileChanging(2));
    VideoSessionBase *video = client->videoSession();
    ASSERT_EQ(video->screenWidth(), kScreenW);
    ASSERT_EQ(video->screenHeight(), kScreenH);

    // Out of range: a size beyond the screen, a frame rate above 60.
    answerNextOptionsWith(R"({"casting_win_width":5000,"casting_win_height":3000,"Framerate":120,"feature":1})");
    ASSERT_TRUE(optionsArrive(4));
    periods(4);
    EXPECT_EQ(video->frameRestarts(), 0u);
    EXPECT_EQ(video->screenWidth(), kScreenW);
    EXPECT_EQ(video->fps(), 20);

    const size_t mark = rx.packets.size();
    answerNextOptionsWith(R"({"casting_win_width":640,"casting_win_height":360,"Framerate":30,"feature":1})");
    ASSERT_TRUE(time.advanceUntil([&] { return video->frameRestarts() == 1; }, opts.heartbeatInterval));
    EXPECT_EQ(video->screenWidth(), 640);
    EXPECT_EQ(video->screenHeight(), 360);
    EXPECT_EQ(video->fps(), 30);
    // The restarted capture (50 ms later) begins with a new configuration
    // and key frame.
    size_t config = 0;
    ASSERT_TRUE(time.advanceUntil(
        [&] {
            for (size_t i = mark; i < rx.packets.size(); ++i)
                if (rx.packets[i].type == 0x100) {
                    config = i;
                    return true;
                }
            return false;
        },
        0.05));
    ASSERT_TRUE(framesWhileChanging(3, config));
    const size_t end = rx.packets.size();
    int w = 0, h = 0;
    QString error;
    const auto pictures = castsupport::decodeH264File(streamFile(config, end, "after.h264"), w, h, error);
    ASSERT_FALSE(pictures.empty()) << error.toStdString();
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);

    // The same values again change nothing.
    answerNextOptionsWith(R"({"casting_win_width":640,"casting_win_height":360,"Framerate":30,"feature":1})");
    ASSERT_TRUE(optionsArrive(rx.requestsOf("OPTIONS").size() + 8));
    EXPECT_EQ(video->frameRestarts(), 1u);
}

TEST_P(CastVideo, KeyFrameRequestsMakeEveryFrameAKeyFrame)
{
    if (kThreadChecked)
        GTEST_SKIP() << "timing-bound; not judged under ThreadSanitizer";
    start();
    ASSERT_TRUE(waitFrames(1));
    answerNextOptionsWith(R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":20,"feature":1,)"
                          R"("idr_req":1})");
    ASSERT_TRUE(time.advanceUntil([&] { return client->videoSession()->idrReq() == 1; }, opts.heartbeatInterval));
    const size_t mark = rx.packets.size();
    ASSERT_TRUE(framesWhileChanging(framePackets() + 5));
    // Pictures already in the encoder when the request came may still be
    // ordinary; from the first key frame on, every one is a key frame.
    size_t first = mark;
    while (first < rx.packets.size() && !(rx.packets[first].type == 0x101 && isKeyFrame(rx.packets[first])))
        ++first;
    size_t keys = 0, configs = 0;
    for (size_t i = first; i < rx.packets.size(); ++i) {
        const auto &p = rx.packets[i];
        if (p.type == 0x101) {
            EXPECT_TRUE(isKeyFrame(p)) << i;
            EXPECT_EQ(rx.packets[i - 1].type, 0x100) << i;
            ++keys;
        } else if (p.type == 0x100) {
            ++configs;
        }
    }
    EXPECT_GE(keys, 3u);
    EXPECT_EQ(configs + 1, keys); // the first one's configuration lies before `first`
}

// The display-stream road keeps no pixels of a sent picture (its one capture
// buffer goes back once the encoder has converted it): a key frame due on a
// still screen has the screen grabbed again and is still the same picture.
TEST_P(CastVideo, KeyFramesOfAStillScreenAreGrabbedAgain)
{
    if (GetParam())
        GTEST_SKIP() << "the screen-input road sends nothing for a still screen";
    if (kThreadChecked)
        GTEST_SKIP() << "timing-bound; not judged under ThreadSanitizer";
    start();
    ASSERT_TRUE(framesWhileChanging(2));
    periods(4); // the last change sent; the screen stays still from here
    answerNextOptionsWith(R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":20,"feature":1,)"
                          R"("idr_req":1})");
    ASSERT_TRUE(time.advanceUntil([&] { return client->videoSession()->idrReq() == 1; }, opts.heartbeatInterval));
    const size_t mark = rx.packets.size();
    size_t keys = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            periods(1);
            keys = 0;
            for (size_t i = mark; i < rx.packets.size(); ++i)
                keys += rx.packets[i].type == 0x101 && isKeyFrame(rx.packets[i]);
            return keys >= 3;
        },
        8s));
    client->stopMirror();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 3s));
    int w = 0, h = 0;
    QString error;
    const auto pictures = castsupport::decodeH264File(streamFile(0, rx.packets.size(), "still-keys.h264"), w, h, error);
    ASSERT_EQ(pictures.size(), framePackets()) << error.toStdString();
    const size_t after = framePackets(mark);
    ASSERT_GE(after, 3u);
    for (size_t i = pictures.size() - after; i < pictures.size(); ++i) {
        const auto a = castsupport::averageRgb(pictures[i], w, 200, 200, 400, 200);
        EXPECT_NEAR(a.r, 0x10, 20) << "picture " << i;
        EXPECT_NEAR(a.b, 0x60, 20) << "picture " << i;
    }
}

TEST_P(CastVideo, SafeModeFramesAreTransformedButNotTheConfiguration)
{
    VemoraGlobal::setIsSafeMode(true);
    start();
    ASSERT_TRUE(framesWhileChanging(2));
    client->stopMirror();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 3s));
    const auto t = SafeModeTransform::fromSettings();
    // Undo the transform: sums[p[i]] = out[i]; byte = sum - addend.
    const auto &add = SafeModeTransform::defaultAddends();
    const auto &perm = SafeModeTransform::defaultPermutation();
    QByteArray stream;
    int frames = 0;
    for (const auto &p : rx.packets) {
        EXPECT_NE(p.type, 0x101);
        if (p.type == 0x100) {
            EXPECT_TRUE(p.payload.startsWith(QByteArray("\x00\x00\x00\x01\x67", 5)));
            stream += p.payload;
        } else if (p.type == 0x103) {
            ++frames;
            QByteArray plain = p.payload;
            if (plain.size() >= 16)
                for (int i = 0; i < 16; ++i)
                    plain[perm[size_t(i)]] = char(std::uint8_t(p.payload[i]) - add[perm[size_t(i)]]);
            EXPECT_TRUE(plain.startsWith(QByteArray("\x00\x00\x00\x01", 4)));
            EXPECT_EQ(t.apply(plain), p.payload);
            stream += plain;
        }
    }
    EXPECT_GE(frames, 2);
    const QString path = dir.filePath("safe.h264");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(stream);
    f.close();
    int w = 0, h = 0;
    QString error;
    EXPECT_EQ(int(castsupport::decodeH264File(path, w, h, error).size()), frames) << error.toStdString();
}

TEST_P(CastVideo, PauseSendsNothingAndResumeGoesOn)
{
    start();
    ASSERT_TRUE(framesWhileChanging(2));
    client->setMirrorPause(true);
    EXPECT_TRUE(client->getPauseMark());
    // What was in the encoder arrives: nothing new for 700 ms (a slow build,
    // such as the thread-checking one, takes longer than a fixed wait).
    size_t paused = framePackets();
    for (int i = 0; i < 20; ++i) {
        // Wall-clock: the encoder's thread gives no sign that it is empty.
        testsupport::waitUntil([] { return false; }, 700ms);
        const size_t now = framePackets();
        if (now == paused)
            break;
        paused = now;
    }
    ASSERT_TRUE(xvfb->paint(300, 300, 100, 100, 0x00FF00));
    periods(8); // a change and many re-send periods
    EXPECT_EQ(framePackets(), paused);
    EXPECT_TRUE(rx.videoOpen());
    client->setMirrorPause(false);
    EXPECT_TRUE(framesWhileChanging(paused + 1));
}

TEST_P(CastVideo, StillScreenIsResentOnlyOnTheDisplayStreamRoad)
{
    if (kThreadChecked)
        GTEST_SKIP() << "timing-bound; not judged under ThreadSanitizer";
    start();
    ASSERT_TRUE(framesWhileChanging(2));
    periods(4);
    if (auto *display = dynamic_cast<VideoDisplaySession *>(client->videoSession())) {
        // The screen is still once the last change has been sent and repeated.
        const std::uint64_t repeats = display->framesRepeated();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                periods(1);
                return display->framesRepeated() > repeats;
            },
            8s));
    }
    const size_t before = framePackets();
    const std::uint64_t encoderCallsBefore = client->videoSession()->encoderCalls();
    periods(12);
    // Wall-clock: the last frame is encoded and sent on the encoder's own thread.
    testsupport::waitUntil([] { return false; }, 100ms);
    const size_t during = framePackets() - before;
    if (GetParam()) {
        EXPECT_LE(during, 1u) << "the screen-input road sends only changes";
    } else {
        // 20 frames per second: 12 periods of a still screen, one re-send per period.
        EXPECT_GE(during, 8u);
        EXPECT_LE(during, 14u);
        auto *display = dynamic_cast<VideoDisplaySession *>(client->videoSession());
        ASSERT_NE(display, nullptr);
        EXPECT_GT(display->framesResent(), 0u);
        // The re-sends of a picture already sent are repeats made without the encoder.
        EXPECT_EQ(display->encoderCalls(), encoderCallsBefore);
        EXPECT_GE(display->framesRepeated(), during - 1);
        // The receiver decodes one picture per frame packet, the repeats
        // equal to the picture before them.
        int w = 0, h = 0;
        QString error;
        const auto pictures = castsupport::decodeH264File(streamFile(0, rx.packets.size(), "still.h264"), w, h, error);
        ASSERT_EQ(pictures.size(), framePackets()) << error.toStdString();
        for (size_t i = pictures.size() - during; i < pictures.size(); ++i)
            EXPECT_TRUE(pictures[i] == pictures[i - 1]) << "picture " << i;
    }
}

TEST_P(CastVideo, LostVideoConnectionReportsFailure)
{
    start();
    ASSERT_TRUE(waitFrames(1));
    rx.closeVideo();
    ASSERT_TRUE(testsupport::waitUntil([&] { return codes.size() >= 2; }, 5s));
    EXPECT_EQ(codes, (std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CONNECT_FAILED}));
    EXPECT_FALSE(client->videoSession()->isBusy());
    EXPECT_FALSE(client->videoSession()->isCapturing());
}

INSTANTIATE_TEST_SUITE_P(Roads, CastVideo, ::testing::Values(false, true), [](const ::testing::TestParamInfo<bool> &i) {
    return i.param ? std::string("ScreenInput") : std::string("DisplayStream");
});

TEST(CastVideoExtended, ExtendedDisplayIsCastAndRemovedAfterwards)
{
    if (kThreadChecked)
        GTEST_SKIP() << "timing-bound; not judged under ThreadSanitizer";
    if (!testsupport::haveProgram("ffmpeg") || !testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    std::string reason;
    auto server = testsupport::XServer::startXorgDummy(&reason);
    if (!server)
        GTEST_SKIP() << "extended-display cast needs Xorg with the dummy driver: " << reason;
    for (bool screenInput : {false, true}) {
        SCOPED_TRACE(screenInput ? "screen-input road" : "display-stream road");
        VemoraGlobal::setCastSourceType(1);
        FakeRoomReceiver room{{.cast = true}};
        RoomCastPorts &rx = room.cast();
        CastOptions opts;
        opts.rtspPort = rx.rtspPort();
        opts.videoPort = rx.videoPort();
        opts.remoteControlPort = rx.remoteControlPort();
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        opts.systemAudioPort = probe.localPort();
        probe.close();
        opts.heartbeatInterval = 0.2;
        opts.displayName = server->display();
        opts.screenInputRoad = screenInput;
        auto device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        auto client = RTSPClient::create(device, opts);
        ASSERT_TRUE(client->videoSession()->isCastSourceExtendDisplay());
        EXPECT_EQ(client->videoSession()->screenWidth(), 1728);
        EXPECT_EQ(client->videoSession()->screenHeight(), 1080);
        client->startMrror();
        auto *vd = client->videoSession()->virtualDisplay();
        ASSERT_NE(vd, nullptr);
        const auto bounds = vd->bounds();
        ASSERT_TRUE(bounds.has_value()) << vd->lastError().toStdString();

        // The extended display shows teal with a red block; the main one stays black.
        testsupport::ScreenPainter painter(server->display());
        ASSERT_TRUE(painter.paint(bounds->x, bounds->y, bounds->width, bounds->height, 0x00A0A0));
        ASSERT_TRUE(painter.paint(bounds->x + 200, bounds->y + 200, 800, 600, 0xE02020));
        auto frames = [&] {
            size_t n = 0;
            for (const auto &p : rx.packets)
                n += p.type == 0x101;
            return n;
        };
        int step = 0;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                if (frames() >= 4)
                    return true;
                painter.paint(bounds->x + 2400 - (step % 30) * 4, bounds->y + 1500, 8, 8, 0x008080u + unsigned(step));
                ++step;
                // Wall-clock: the X server draws and the capture sees it in real time.
                testsupport::waitUntil([] { return false; }, 30ms);
                return false;
            },
            10s));
        EXPECT_NE(VemoraGlobal::getVirtualDisplayID(), 0);
        client->stopMirror();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 3s));

        const auto setup = rx.requestsOf("SETUP");
        ASSERT_FALSE(setup.empty());
        EXPECT_EQ(firstStream(setup[0].body).value("extend_screen").toULongLong(), 1u);
        QTemporaryDir dir;
        QByteArray bytes;
        for (const auto &p : rx.packets)
            bytes += p.payload;
        const QString path = dir.filePath("extended.h264");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        int w = 0, h = 0;
        QString error;
        const auto pictures = castsupport::decodeH264File(path, w, h, error);
        ASSERT_FALSE(pictures.empty()) << error.toStdString();
        EXPECT_EQ(w, 1728);
        EXPECT_EQ(h, 1080);
        // 2560 x 1600 scaled by 0.675: the block lies at 135..675 x 135..540.
        const auto red = castsupport::averageRgb(pictures.back(), w, 250, 250, 200, 150);
        EXPECT_GT(red.r, 180);
        EXPECT_LT(red.g, 70);
        const auto teal = castsupport::averageRgb(pictures.back(), w, 1000, 700, 200, 150);
        EXPECT_LT(teal.r, 40);
        EXPECT_GT(teal.g, 130);
        EXPECT_GT(teal.b, 130);

        // The display went with the cast.
        client.reset();
        EXPECT_EQ(testsupport::runWithDisplay(server->display(), {"xrandr"}).find("2560x1600+"), std::string::npos);
        VemoraGlobal::setCastSourceType(0);
    }
}
