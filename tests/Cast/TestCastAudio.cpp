// The system audio of a cast: PCM datagrams in, RTP with AAC-ELD out; and the
// whole road through a private PulseAudio with the virtual audio device.
#include "AudioTools.h"
#include "Audio/VEAudioSession.h"
#include "FakeRoomReceiver.h"
#include "Platform/AudioDeviceControl.h"
#include "Platform/VirtualAudioDevice.h"
#include "PulseServer.h"
#include "Rtsp/RTSPClient.h"
#include "TestSupport.h"
#include "ProcessRunner.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

using testsupport::FakeRoomReceiver;
using testsupport::RoomCastPorts;
using namespace std::chrono_literals;

namespace {

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// Sends the sine as datagrams of `frames` frames (one encoder unit each),
// each only once the receiver has the packet of the one before: datagrams
// are not queued up in the kernel's buffers, where a loaded machine would
// drop them (on the session's input as well as at the receiver). False when
// a packet does not arrive.
bool sendSineInStep(quint16 port, int datagrams, int frames, long &position, const RoomCastPorts &rx)
{
    QUdpSocket out;
    const size_t before = rx.datagrams.size();
    for (int i = 0; i < datagrams; ++i) {
        out.writeDatagram(castsupport::sineFloatStereo(1000, 0.5, frames, 44100, position), QHostAddress::LocalHost,
                          port);
        position += frames;
        if (!testsupport::waitUntil([&] { return rx.datagrams.size() >= before + size_t(i) + 1; }, 5s))
            return false;
    }
    return true;
}

// Decodes the RTP payloads; the left channel.
std::vector<float> decodeRtp(const std::vector<testsupport::RtpDatagram> &packets)
{
    castsupport::AacEldDecoder dec(QByteArray::fromHex("f8e85000"));
    std::vector<float> left;
    for (const auto &p : packets)
        EXPECT_TRUE(dec.decode(p.bytes.mid(12), left));
    return left;
}

class CastAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = std::make_shared<Device>();
        device->setMHostIp("127.0.0.1");
        pcmPort = freeUdpPort();
    }
    FakeRoomReceiver room{{.cast = true}};
    RoomCastPorts &rx = room.cast();
    DevicePtr device;
    quint16 pcmPort = 0;
};

} // namespace

TEST_F(CastAudio, SineInRtpOutWithTheHeaderFields)
{
    VEAudioSession session(device, rx.audioPort(), pcmPort);
    ASSERT_TRUE(session.pcmServerRunning());
    session.start();
    long pos = 0;
    ASSERT_TRUE(sendSineInStep(pcmPort, 100, 480, pos, rx)) << rx.datagrams.size(); // 3840-byte datagrams
    EXPECT_EQ(rx.datagrams.size(), 100u);
    for (size_t i = 0; i < rx.datagrams.size(); ++i) {
        const auto *b = reinterpret_cast<const std::uint8_t *>(rx.datagrams[i].bytes.constData());
        ASSERT_GT(rx.datagrams[i].bytes.size(), 12);
        EXPECT_LE(rx.datagrams[i].bytes.size(), 12 + 2036);
        EXPECT_EQ(b[0], 0x80);
        EXPECT_EQ(b[1], 0x60);
        EXPECT_EQ((b[2] << 8) | b[3], int(i)) << "sequence from 0, one per packet";
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(b + 8), 4), QByteArray("\x01\x00\x00\x00", 4));
        const std::uint32_t ts =
            (std::uint32_t(b[4]) << 24) | (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7];
        // Milliseconds of the monotonic clock when the packet was built.
        EXPECT_LE(std::uint32_t(std::uint32_t(rx.datagrams[i].atMs) - ts), 1000u) << i;
    }
    EXPECT_EQ(session.seqno(), 100);
    const auto left = decodeRtp(rx.datagrams);
    ASSERT_EQ(left.size(), 100u * 480u);
    const std::vector<float> steady(left.begin() + 4800, left.end());
    EXPECT_NEAR(castsupport::zeroCrossingFrequency(steady, 44100), 1000, 20);
    EXPECT_NEAR(castsupport::rms(steady), 0.35, 0.05);
}

TEST_F(CastAudio, SmallDatagramsWaitForAWholeFrameAndPauseSendsNothing)
{
    VEAudioSession session(device, rx.audioPort(), pcmPort);
    session.start();
    QUdpSocket out;
    // 1000-byte datagrams: 500 bytes of 16-bit PCM each; the fourth completes 1920.
    for (int i = 0; i < 3; ++i)
        out.writeDatagram(QByteArray(1000, 0), QHostAddress::LocalHost, pcmPort);
    ASSERT_TRUE(testsupport::waitUntil([&] { return session.pendingPcmBytes() == 1500; }, 3s));
    EXPECT_TRUE(rx.datagrams.empty());
    out.writeDatagram(QByteArray(1000, 0), QHostAddress::LocalHost, pcmPort);
    ASSERT_TRUE(testsupport::waitUntil([&] { return rx.datagrams.size() == 1; }, 3s));
    EXPECT_EQ(session.pendingPcmBytes(), 80);

    session.setPauseCast(true);
    for (int i = 0; i < 10; ++i)
        out.writeDatagram(QByteArray(3840, 0), QHostAddress::LocalHost, pcmPort);
    // Wall clock: datagrams travel through the kernel and the session's own
    // socket; nothing here runs on a timer that could be driven.
    testsupport::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(rx.datagrams.size(), 1u);
    EXPECT_EQ(session.pendingPcmBytes(), 80);
    session.setPauseCast(false);
    out.writeDatagram(QByteArray(3840, 0), QHostAddress::LocalHost, pcmPort);
    EXPECT_TRUE(testsupport::waitUntil([&] { return rx.datagrams.size() == 2; }, 3s));

    // Stopped: the port is free again, nothing more is sent. The socket's
    // descriptor is closed on the socket thread, right after stop() returns.
    session.stop();
    QUdpSocket again;
    EXPECT_TRUE(testsupport::waitUntil([&] { return again.bind(QHostAddress::LocalHost, pcmPort); }, 3s));
}

TEST_F(CastAudio, BusyPortLeavesTheCastWithoutSound)
{
    QUdpSocket taken;
    ASSERT_TRUE(taken.bind(QHostAddress::LocalHost, pcmPort));
    VEAudioSession session(device, rx.audioPort(), pcmPort);
    session.start();
    EXPECT_FALSE(session.pcmServerRunning());
}

TEST(CastAudioEndToEnd, SystemSoundReachesTheReceiverAndTheOutputComesBack)
{
#if defined(__SANITIZE_THREAD__)
    // The tone is played by a QProcess (pacat): Qt starts it in a way the
    // thread checker does not follow, after which it misses this thread's
    // locks and reports races that are not there.
    GTEST_SKIP() << "starts a QProcess: not under the thread checker";
#endif
    castsupport::PulseServer pulse;
    if (!pulse.ok())
        GTEST_SKIP() << "no private PulseAudio daemon (" << pulse.reason() << "): end-to-end audio test skipped";
    if (!testsupport::haveProgram("pacat"))
        GTEST_SKIP() << "pacat is not installed";
    ASSERT_TRUE(pulse.pactl({"load-module", "module-null-sink", "sink_name=Speakers"}));
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "Speakers"}));

    FakeRoomReceiver room{{.cast = true}};

    RoomCastPorts &rx = room.cast();
    CastOptions opts;
    opts.rtspPort = rx.rtspPort();
    opts.videoPort = rx.videoPort();
    opts.systemAudioPort = freeUdpPort();
    opts.heartbeatInterval = 0.2;
    opts.displayName = ":none"; // sound only
    opts.screenInputRoad = false;

    Platform::VirtualAudioDevice::Options vo;
    vo.systemAudioPort = opts.systemAudioPort;
    vo.microphone = false;
    Platform::VirtualAudioDevice zudaVorov(vo);
    std::string error;
    ASSERT_TRUE(zudaVorov.start(error)) << error;

    // What the cast control does at start: save the default, switch to the device.
    const auto saved = Platform::AudioDeviceControl::currentDefaultOutput();
    ASSERT_EQ(saved.value_or(""), "Speakers");
    ASSERT_TRUE(Platform::AudioDeviceControl::setDefaultOutput("ZudaVorov"));

    auto device = std::make_shared<Device>();
    device->setMHostIp("127.0.0.1");
    auto client = RTSPClient::create(device, opts);
    client->startMrror();
    ASSERT_TRUE(testsupport::waitUntil([&] { return client->audioSession() != nullptr; }, 5s));

    // An application plays to the default output.
    QTemporaryDir dir;
    QProcess play;
    ASSERT_TRUE(castsupport::playToneWithPacat(play, dir.path()));
    QByteArray sinks;
    pulse.pactl({"list", "short", "sinks"}, &sinks);
    EXPECT_TRUE(sinks.contains("ZudaVorov"));
    // Half a second of sound at the receiver, from its first loud packet on.
    castsupport::AacEldDecoder dec(QByteArray::fromHex("f8e85000"));
    std::vector<float> left;
    size_t taken = 0;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (; taken < rx.datagrams.size(); ++taken) {
                std::vector<float> unit;
                dec.decode(rx.datagrams[taken].bytes.mid(12), unit);
                const bool loud = std::any_of(unit.begin(), unit.end(), [](float v) { return std::abs(v) > 0.2f; });
                if (loud || !left.empty())
                    left.insert(left.end(), unit.begin(), unit.end());
            }
            return left.size() >= 22050;
        },
        10s));
    play.waitForFinished(5000);
    const std::vector<float> steady(left.begin() + 2400, left.begin() + 20000);
    // The tone dominates its neighbours. (A count of zero crossings would also
    // count the clicks of an underrun in the sound server, which a loaded
    // machine may cause; the tone itself is what must arrive.)
    EXPECT_TRUE(castsupport::toneDominates(steady, 1000));

    client->stopMirror();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !client->isBusy(); }, 3s));
    client.reset();
    // What the cast control does at the end: the saved output comes back.
    ASSERT_TRUE(Platform::AudioDeviceControl::setDefaultOutput(*saved));
    EXPECT_EQ(Platform::AudioDeviceControl::currentDefaultOutput().value_or(""), "Speakers");
    zudaVorov.stop();
    pulse.pactl({"list", "short", "sinks"}, &sinks);
    EXPECT_FALSE(sinks.contains("ZudaVorov"));
}
