#include "App/settings.h"
#include "Audio/VEAudioSession.h"
#include "BplistBuilder.h"
#include "FakeRoomReceiver.h"
#include "Mirror/MirrorPacketHeader.h"
#include "Mirror/VideoSessionBase.h"
#include "PlistRead.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "RemoteControl/RemoteController.h"
#include "Rtsp/RTSPClient.h"
#include "DrivenTime.h"
#include "Platform/SessionBackends.h"
#include "SilentPort.h"
#include "TestSupport.h"

#include <atomic>
#include <gtest/gtest.h>

#include <QTcpServer>

#include <algorithm>
#include <fstream>

using testsupport::FakeRoomReceiver;
using testsupport::RoomCastPorts;
using testsupport::RtspRequest;
using namespace std::chrono_literals;

namespace {

class RtspCast : public ::testing::Test {
protected:
    void SetUp() override
    {
        Platform::UserDefaults::standard().setString("VemoraMacClientName", "Meeting PC");
        settings::setKeepAspectValue(1);
        device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        opts.rtspPort = rx.rtspPort();
        opts.videoPort = rx.videoPort();
        opts.remoteControlPort = rx.remoteControlPort();
        opts.systemAudioPort = freeUdpPort();
        opts.heartbeatInterval = 0.1;
        opts.rtspConnectTimeout = 0.4;
        opts.videoConnectTimeout = 0.4;
        opts.screenInputRoad = false;
        // These tests look at the conversation: no X server or sound server,
        // and the heartbeat runs on driven time.
        opts.backends = Platform::SessionBackends::null();
        opts.timers = time.factory();
        opts.clock = time.clock();
    }
    void TearDown() override
    {
        if (client) {
            client->stopMirror();
            testsupport::waitUntil([&] { return !client->isBusy(); }, 3s);
            client.reset();
        }
        // A client that holds itself lets go once its stop is done (socket work, not timers).
        testsupport::waitUntil([&] { return made.expired(); }, 3s);
        Platform::UserDefaults::standard().removeObject("VemoraMacClientName");
    }
    static quint16 freeUdpPort()
    {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0);
        return s.localPort();
    }
    void start()
    {
        client = RTSPClient::create(device, opts);
        made = client;
        client->setMonitorCallback([this](std::int32_t c) { codes.push_back(c); });
        client->startMrror();
    }
    // One heartbeat period on the driven clock.
    void tick() { time.advance(opts.heartbeatInterval); }
    // The first OPTIONS goes out at once; each further one needs a period.
    // Drives periods until `options` OPTIONS have arrived.
    bool heartbeatRunning(size_t options = 3)
    {
        if (!testsupport::waitUntil([&] { return !rx.requestsOf("OPTIONS").empty(); }, 5s))
            return false;
        for (size_t have = rx.requestsOf("OPTIONS").size(); have < options; ++have) {
            tick();
            if (!testsupport::waitUntil([&] { return rx.requestsOf("OPTIONS").size() > have; }, 5s))
                return false;
        }
        return true;
    }

    testsupport::TempXdg xdg;
    testsupport::DrivenTime time;
    FakeRoomReceiver room{{.cast = true}};
    RoomCastPorts &rx = room.cast();
    CastOptions opts;
    DevicePtr device;
    std::vector<std::int32_t> codes;
    std::shared_ptr<RTSPClient> client;
    std::weak_ptr<RTSPClient> made; // the last client made, also once the test let go of it
};

} // namespace

TEST_F(RtspCast, SetupRequestsHeartbeatAndTeardown)
{
    start();
    ASSERT_TRUE(heartbeatRunning());
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});

    const auto &video = rx.requests.at(0);
    EXPECT_EQ(video.method, "SETUP");
    EXPECT_EQ(video.url, "rtsp://127.0.0.1");
    EXPECT_TRUE(video.raw.startsWith("SETUP rtsp://127.0.0.1 RTSP/1.0\r\n"));
    EXPECT_EQ(video.headerOrder, (QList<QByteArray>{"CSeq", "AspectRatio", "Content-Length", "User-Agent"}));
    EXPECT_EQ(video.cseq(), 1);
    EXPECT_EQ(video.headers.value("AspectRatio"), "1");
    EXPECT_EQ(video.headers.value("Content-Length").toInt(), video.body.size());
    EXPECT_EQ(video.headers.value("User-Agent"), "Vemora (Vemora 1.0)");
    const auto vs = firstStream(video.body);
    EXPECT_EQ(vs.keys(), (QStringList{"MacOSXStream", "machine_name", "showKeyboardMenu", "type"}));
    EXPECT_EQ(vs.value("type").toULongLong(), 110u);
    EXPECT_EQ(vs.value("machine_name").toByteArray(), "Meeting PC");

    // The video and reverse-control connections are made when the video
    // SETUP is answered.
    EXPECT_EQ(rx.videoConnections, 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rx.remoteConnections == 1; }, 3s));

    const auto &audio = rx.requests.at(1);
    EXPECT_EQ(audio.method, "SETUP");
    EXPECT_EQ(audio.cseq(), 2);
    EXPECT_EQ(audio.headerOrder, (QList<QByteArray>{"CSeq", "Content-Length", "User-Agent"}));
    const auto as = firstStream(audio.body);
    EXPECT_EQ(as.value("type").toULongLong(), 96u);
    EXPECT_EQ(as.value("audioFormat").toULongLong(), 16777216u);
    ASSERT_NE(client->audioSession(), nullptr);
    EXPECT_EQ(client->audioSession()->dataPort(), rx.audioPort());

    const auto options = rx.requestsOf("OPTIONS");
    EXPECT_EQ(options[0].cseq(), 3);
    EXPECT_EQ(options[0].headerOrder, (QList<QByteArray>{"CSeq", "User-Agent"}));
    EXPECT_TRUE(options[0].body.isEmpty());
    // One OPTIONS at once, then one per period.
    time.advance(opts.heartbeatInterval);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rx.requestsOf("OPTIONS").size() == options.size() + 1; }, 3s));
    // None before the next period is over: the teardown, sent on the same
    // connection nine tenths into it, comes next.
    time.advance(opts.heartbeatInterval * 0.9);

    // The owner stops and lets go at once; the client still finishes its stop.
    client->stopMirror();
    client.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !rx.rtspOpen() && !rx.videoOpen() && !rx.remoteOpen(); }, 3s));
    EXPECT_EQ(rx.requestsOf("OPTIONS").size(), options.size() + 1) << "an OPTIONS before its period";
    ASSERT_FALSE(rx.requests.empty());
    EXPECT_EQ(rx.requests.back().method, "TEARDOWN");
    const auto teardown = rx.requestsOf("TEARDOWN");
    ASSERT_EQ(teardown.size(), 1u);
    EXPECT_EQ(firstStream(teardown[0].body).value("type").toULongLong(), 110u);
    EXPECT_EQ(teardown[0].url, "rtsp://127.0.0.1");
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

TEST_F(RtspCast, SixUnansweredOptionsEndTheCast)
{
    rx.setPolicy([this](const RtspRequest &r) -> std::optional<QByteArray> {
        if (r.method == "OPTIONS")
            return std::nullopt;
        return rx.defaultReply(r);
    });
    start();
    ASSERT_TRUE(heartbeatRunning(7));
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
    tick();
    ASSERT_TRUE(testsupport::waitUntil([&] { return codes.size() >= 3; }, 5s));
    EXPECT_EQ(codes, (std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT,
                                                MIRROR_SOCKET_CONNECT_FAILED}));
    // The first OPTIONS and six more by the heartbeat, then the tick that ends it.
    EXPECT_EQ(rx.requestsOf("OPTIONS").size(), 7u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy() && !rx.videoOpen(); }, 3s));
}

TEST_F(RtspCast, AnsweredOptionsRestartTheCount)
{
    std::atomic<size_t> n{0};
    rx.setPolicy([&](const RtspRequest &r) -> std::optional<QByteArray> {
        // Only every fifth OPTIONS is answered: never six in a row unanswered.
        if (r.method == "OPTIONS" && (n++ % 5) != 4)
            return std::nullopt;
        return rx.defaultReply(r);
    });
    start();
    ASSERT_TRUE(heartbeatRunning(1));
    for (size_t have = 1; have < 20; ++have) {
        // A receiver answers long before the next second: the period goes on only
        // once the client has read the answer (on a slow run the next tick could
        // otherwise come first and count that OPTIONS as unanswered).
        if (have % 5 == 0) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return client->heartbeatMisses() == 0; }, 5s)) << have;
        }
        tick();
        ASSERT_TRUE(testsupport::waitUntil([&] { return rx.requestsOf("OPTIONS").size() > have; }, 5s)) << have;
    }
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

TEST_F(RtspCast, OwnerStoppingOnHeartbeatFailureHearsNothingMore)
{
    rx.setPolicy([this](const RtspRequest &r) -> std::optional<QByteArray> {
        if (r.method == "OPTIONS")
            return std::nullopt;
        return rx.defaultReply(r);
    });
    client = RTSPClient::create(device, opts);
    made = client;
    std::weak_ptr<RTSPClient> weak = client;
    client->setMonitorCallback([&](std::int32_t c) {
        codes.push_back(c);
        if (c == MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT) {
            client->stopMirror();
            client.reset();
        }
    });
    client->startMrror();
    ASSERT_TRUE(heartbeatRunning(7));
    tick();
    ASSERT_TRUE(testsupport::waitUntil([&] { return weak.expired(); }, 5s));
    // The client is gone with its callback: nothing more can be reported.
    time.advance(1.0);
    EXPECT_EQ(codes,
              (std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CLOSE_BY_HEARTBEAT_TIMEOUT}));
    // The receiver's end sees the video connection close.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !rx.videoOpen(); }, 3s));
}

TEST_F(RtspCast, ReceiverClosingReportsFailedThenServerExit)
{
    start();
    ASSERT_TRUE(heartbeatRunning());
    rx.closeRtsp();
    ASSERT_TRUE(testsupport::waitUntil([&] { return codes.size() >= 3; }, 3s));
    EXPECT_EQ(codes, (std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS, MIRROR_SOCKET_CONNECT_FAILED,
                                                MIRROR_SOCKET_CLOSE_BY_SERVEREXIT}));
    EXPECT_FALSE(client->isBusy());
    // Every part of the cast stopped: the video connection is closed by us.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !rx.videoOpen() && !rx.remoteOpen(); }, 3s));
}

TEST_F(RtspCast, RefusedConnectionReportsFailedOnly)
{
    QTcpServer gone;
    gone.listen(QHostAddress::LocalHost, 0);
    opts.rtspPort = gone.serverPort();
    gone.close();
    start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 3s));
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_FAILED});
}

TEST_F(RtspCast, ConnectTimeOutReportsTimeoutAndStaysBusy)
{
    testsupport::SilentPort hang;
    opts.rtspPort = hang.port();
    start();
    // Wall clock: the connect time-out is the socket's own timer.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !codes.empty(); }, 3s));
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CLOSE_BY_TIMEOUT});
    EXPECT_TRUE(client->isBusy());
    client->stopMirror(); // nothing left to stop; no code
    // Wall-clock: a late report would come from the socket's own thread, which marks no end.
    testsupport::waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(codes.size(), 1u);
    client.reset(); // the owner drops a timed-out client and makes a new one
}

TEST_F(RtspCast, StopWhileConnectingCancelsEverything)
{
    testsupport::SilentPort hang;
    opts.rtspPort = hang.port();
    start();
    // The stop goes to the socket's queue after the connect that start() put there.
    client->stopMirror();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 2s));
    // Wall-clock: past the connect time-out (the socket's own timer, on its
    // own thread): no time-out report, no restart, no request.
    testsupport::waitUntil([] { return false; }, 600ms);
    EXPECT_TRUE(codes.empty());
    EXPECT_TRUE(rx.requests.empty());
    EXPECT_EQ(rx.videoConnections, 0);
}

TEST_F(RtspCast, StopWhileTheVideoConnectionIsBeingMadeCancelsIt)
{
    testsupport::SilentPort hang;
    opts.videoPort = hang.port();
    opts.videoConnectTimeout = 5;
    start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rx.requestsOf("SETUP").size() >= 2; }, 3s));
    client->stopMirror();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy() && !client->videoSession()->isBusy(); }, 3s));
    // Free the backlog: a video connection still under way would now get in
    // (its SYN is sent again about a second after the first: the kernel's
    // retry, hence the wall clock).
    const int fillers = 3;
    int accepted = 0;
    testsupport::waitUntil(
        [&] {
            accepted += hang.acceptAll();
            return false;
        },
        1500ms);
    EXPECT_LE(accepted, fillers);
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

TEST_F(RtspCast, ScreenChangeSendsSetParameterWithTheAspectRatio)
{
    start();
    ASSERT_TRUE(heartbeatRunning(1));
    settings::setKeepAspectValue(0);
    client->sendScreenChange();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !rx.requestsOf("SET_PARAMETER").empty(); }, 3s));
    const auto sp = rx.requestsOf("SET_PARAMETER")[0];
    EXPECT_EQ(sp.headers.value("AspectRatio"), "0");
    EXPECT_FALSE(sp.headers.contains("Content-Length"));
    const size_t before = rx.requests.size();
    tick();
    ASSERT_TRUE(testsupport::waitUntil([&] { return rx.requests.size() > before; }, 3s));
    EXPECT_FALSE(rx.requests.back().headers.contains("AspectRatio"));
    // Only the first request and SET_PARAMETER carried it.
    int with = 0;
    for (const auto &r : rx.requests)
        with += r.headers.contains("AspectRatio") ? 1 : 0;
    EXPECT_EQ(with, 2);
}

TEST_F(RtspCast, EncoderChangeInAnOptionsReplyIsPostedForTheRoad)
{
    for (bool screenInput : {false, true}) {
        SCOPED_TRACE(screenInput ? "screen-input road" : "display-stream road");
        codes.clear();
        rx.requests.clear();
        opts.screenInputRoad = screenInput;
        const QByteArray json = R"({"casting_win_width":1280,"casting_win_height":720,"Framerate":-5,)"
                                R"("feature":1,"idr_req":1})";
        rx.setPolicy([&](const RtspRequest &r) -> std::optional<QByteArray> {
            if (r.method == "OPTIONS")
                return RoomCastPorts::okReply(r.cseq(), json, "application/json");
            return rx.defaultReply(r);
        });
        std::vector<QVariantMap> posted;
        const std::string name = screenInput ? "changeEncoderAttributeRelatedForM1" : "changeEncoderAttributeRelated";
        const std::string other = screenInput ? "changeEncoderAttributeRelated" : "changeEncoderAttributeRelatedForM1";
        int wrong = 0;
        auto &nc = Platform::NotificationCenter::defaultCenter();
        nc.addObserver(name, this, [&](const Platform::Notification &n) { posted.push_back(n.userInfo); });
        nc.addObserver(other, this, [&](const Platform::Notification &) { ++wrong; });
        start();
        ASSERT_TRUE(testsupport::waitUntil([&] { return posted.size() >= 1; }, 5s));
        tick();
        ASSERT_TRUE(testsupport::waitUntil([&] { return posted.size() >= 2; }, 5s));
        nc.removeObserver(this);
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(posted[0].value("encoder_width").toString(), "1280");
        EXPECT_EQ(posted[0].value("encoder_fps").toString(), "20");
        EXPECT_EQ(posted[0].value("encoder_req_idr").toString(), "1");
        // The video session took the key-frame request.
        EXPECT_EQ(client->videoSession()->idrReq(), 1);
        client->stopMirror();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 3s));
        client.reset();
    }
}

TEST_F(RtspCast, AudioSetupReplyWithoutPortLeavesTheCastSilentButAlive)
{
    rx.setPolicy([this](const RtspRequest &r) -> std::optional<QByteArray> {
        if (r.method == "SETUP" && r.cseq() == 2)
            return RoomCastPorts::okReply(r.cseq());
        return rx.defaultReply(r);
    });
    start();
    ASSERT_TRUE(heartbeatRunning());
    EXPECT_EQ(client->audioSession(), nullptr);
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

TEST_F(RtspCast, WholeCastRunsOnTheNullBackendsWithoutAnXServer)
{
    // No display to fall back on: the screen comes from the null backend.
    struct NoDisplay {
        QByteArray saved = qgetenv("DISPLAY");
        NoDisplay() { qunsetenv("DISPLAY"); }
        ~NoDisplay()
        {
            if (!saved.isNull())
                qputenv("DISPLAY", saved);
        }
    } noDisplay;
    start();
    ASSERT_TRUE(heartbeatRunning(1));
    // The still picture is encoded and sent: the codec configuration first,
    // then its key frame.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return std::any_of(rx.packets.begin(), rx.packets.end(),
                               [](const auto &p) { return p.type == MirrorPacketHeader::kTypeFrame; });
        },
        10s));
    ASSERT_FALSE(rx.packets.empty());
    EXPECT_EQ(rx.packets.front().type, MirrorPacketHeader::kTypeCodecConfiguration);
    ASSERT_NE(client->videoSession(), nullptr);
    EXPECT_TRUE(client->videoSession()->isCapturing());
    EXPECT_EQ(client->videoSession()->screenWidth(), 1280);
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
}

namespace {

// Resident memory of this process, in kB.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

TEST_F(RtspCast, SharedReferenceBombInTheAudioReplyIsRefused)
{
    // A couple of hundred bytes that libplist would expand to 14^10 nodes.
    const std::string bomb = bplisttest::sharedReferenceBomb();
    ASSERT_LT(bomb.size(), 400u);
    rx.setPolicy([&](const RtspRequest &r) -> std::optional<QByteArray> {
        if (r.method == "SETUP" && r.cseq() == 2)
            return RoomCastPorts::okReply(r.cseq(), QByteArray::fromStdString(bomb),
                                          "application/x-apple-binary-plist");
        return rx.defaultReply(r);
    });
    const long before = residentKb();
    start();
    ASSERT_TRUE(heartbeatRunning());
    // The cast goes on without audio, as for any unusable reply, and memory stays flat.
    EXPECT_EQ(client->audioSession(), nullptr);
    EXPECT_EQ(codes, std::vector<std::int32_t>{MIRROR_SOCKET_CONNECT_SUCCESS});
    EXPECT_LT(residentKb() - before, 64 * 1024);
}
