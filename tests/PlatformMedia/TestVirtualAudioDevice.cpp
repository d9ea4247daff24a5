/*
 * Runs a virtual audio device against a real PulseAudio daemon and checks it from the outside,
 * through pactl listings, UDP datagrams and the default output setting. Sound is followed both
 * ways: a tone played into the sink must come out as datagrams on one port, and datagrams sent to
 * another must be heard by a recorder on the input. The device has to be started before its sink
 * and source can be used, and stop() is then checked against what start() created. The last test
 * uses no daemon and expects start() to fail with a message.
 */
#include "Platform/AudioDeviceControl.h"
#include "Platform/VirtualAudioDevice.h"
#include "AudioTools.h"
#include "MediaTools.h"
#include "PulseServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

using namespace Platform;

namespace {

// GoogleTest builds a new fixture for each test, so modules loaded or a default output set in one
// test do not carry over to the next. A skip in SetUp() keeps the test body from running, so
// bodies can use pulse unchecked.
class VirtualAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        pulse = std::make_unique<castsupport::PulseServer>();
        if (!pulse->ok())
            GTEST_SKIP() << "no private PulseAudio daemon (" << pulse->reason() << "): virtual audio tests skipped";
    }
    std::unique_ptr<castsupport::PulseServer> pulse;
};

// The short list is tab-separated with the name in column 1. Comparing the whole field keeps
// "ZudaVorov" from matching "ZudaVorov_input"; value(1) is empty for the blank last line, so that
// line is no match for a real name.
bool listHas(const castsupport::PulseServer &p, const char *kind, const QByteArray &name)
{
    QByteArray out;
    p.pactl({"list", "short", kind}, &out);
    for (const QByteArray &line : out.split('\n'))
        if (line.split('\t').value(1) == name)
            return true;
    return false;
}

} // namespace

TEST_F(VirtualAudio, DeviceCarriesPlayedSoundToTheUdpPortAndGoesAwayAtStop)
{
    QUdpSocket listener;
    ASSERT_TRUE(listener.bind(QHostAddress::LocalHost, 0));
    // Bound only to learn a free port number, then closed so that the device can listen there
    // itself.
    QUdpSocket micPort;
    ASSERT_TRUE(micPort.bind(QHostAddress::LocalHost, 0));
    const quint16 micNumber = micPort.localPort();
    micPort.close();

    VirtualAudioDevice::Options o;
    o.systemAudioPort = listener.localPort();
    o.microphonePort = micNumber;
    VirtualAudioDevice dev(o);
    std::string error;
    ASSERT_TRUE(dev.start(error)) << error;
    EXPECT_TRUE(listHas(*pulse, "sinks", "ZudaVorov"));
    EXPECT_TRUE(listHas(*pulse, "sources", "ZudaVorov_input"));
    EXPECT_TRUE(AudioDeviceControl::outputExists("ZudaVorov"));

    // A 1 kHz tone played into the device.
    QTemporaryDir dir;
    QProcess play;
    ASSERT_TRUE(castsupport::playToneWithPacat(play, dir.path(), "ZudaVorov"));
    QByteArray pcm;
    int biggest = 0;
    bool wholeFrames = true;
    testsupport::waitUntil(
        [&] {
            while (listener.hasPendingDatagrams()) {
                QByteArray d(int(listener.pendingDatagramSize()), 0);
                listener.readDatagram(d.data(), d.size());
                biggest = std::max(biggest, int(d.size()));
                // A stereo float frame is 2 x 4 = 8 bytes. A datagram cut inside a frame would
                // shift the channels for everything appended after it.
                wholeFrames = wholeFrames && d.size() % 8 == 0;
                pcm += d;
            }
            // Half a second: 22050 frames x 8 bytes = 176400 bytes. A timeout is not checked here
            // but shows up in the size assertion below.
            return pcm.size() >= 44100 * 8 / 2;
        },
        std::chrono::seconds(10));
    play.waitForFinished(5000);
    ASSERT_GE(pcm.size(), 44100 * 8 / 2);
    EXPECT_TRUE(wholeFrames);
    EXPECT_LE(biggest, VirtualAudioDevice::kMaxDatagramBytes);
    std::vector<float> left;
    const float *f = reinterpret_cast<const float *>(pcm.constData());
    // Steps over interleaved pairs to take the left channel. Leading silence is dropped, but zeros
    // after the first sound are kept, since removing them would distort the tone.
    for (qsizetype i = 0; i + 1 < pcm.size() / 4; i += 2)
        if (f[i] != 0.0f || !left.empty()) // from the first sound on
            left.push_back(f[i]);
    ASSERT_GT(left.size(), 4410u);
    left.resize(std::min<size_t>(left.size(), 22050));
    // Judged by the power at the tone, not by zero crossings: a loaded sound
    // server may underrun and click, which adds crossings but no tone.
    EXPECT_TRUE(castsupport::toneDominates(left, 1000));

    dev.stop();
    EXPECT_FALSE(listHas(*pulse, "sinks", "ZudaVorov"));
    EXPECT_FALSE(listHas(*pulse, "sources", "ZudaVorov_input"));
}

TEST_F(VirtualAudio, MicrophoneDatagramsReachTheInput)
{
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    VirtualAudioDevice::Options o;
    o.systemAudioPort = 9; // discard: not looked at here
    o.microphonePort = port;
    VirtualAudioDevice dev(o);
    std::string error;
    ASSERT_TRUE(dev.start(error)) << error;

    QProcess rec;
    rec.start("parec", {"-d", "ZudaVorov_input", "--raw", "--format=float32le", "--rate=44100", "--channels=2",
                        "--latency-msec=20"});
    ASSERT_TRUE(rec.waitForStarted());
    QUdpSocket sender;
    QByteArray got;
    long pos = 0;
    testsupport::waitUntil(
        [&] {
            sender.writeDatagram(castsupport::sineFloatStereo(1000, 0.5, 441, 44100, pos), QHostAddress::LocalHost,
                                 port);
            // Each send covers 441 frames, 10 ms at 44100 Hz; moving pos on lets the sine continue
            // across datagrams. Sending repeats on every poll because the recorder may not be
            // listening yet when the first ones go out.
            pos += 441;
            got += rec.readAllStandardOutput();
            // Sound arrived when a loud sample shows up.
            const float *f = reinterpret_cast<const float *>(got.constData());
            for (qsizetype i = 0; i < got.size() / 4; ++i)
                if (f[i] > 0.3f)
                    return true;
            return false;
        },
        std::chrono::seconds(10));
    rec.kill();
    rec.waitForFinished(3000);
    EXPECT_GT(dev.datagramsReceived(), 0u);
    // Fetched again because appending to got may have moved its storage.
    const float *f = reinterpret_cast<const float *>(got.constData());
    float peak = 0;
    for (qsizetype i = 0; i < got.size() / 4; ++i)
        peak = std::max(peak, f[i]);
    EXPECT_GT(peak, 0.3f);
}

TEST_F(VirtualAudio, DefaultOutputIsReadSetAndRestoredByName)
{
    ASSERT_TRUE(pulse->pactl({"load-module", "module-null-sink", "sink_name=Speakers"}));
    ASSERT_TRUE(pulse->pactl({"set-default-sink", "Speakers"}));
    EXPECT_EQ(AudioDeviceControl::currentDefaultOutput().value_or(""), "Speakers");
    VirtualAudioDevice dev;
    VirtualAudioDevice::Options o = dev.options();
    o.microphone = false;
    o.systemAudioPort = 9;
    VirtualAudioDevice device(o);
    std::string error;
    ASSERT_TRUE(device.start(error)) << error;
    // Read after start(), so the final check for "Speakers" also shows that starting the device
    // left the default output alone.
    const auto saved = AudioDeviceControl::currentDefaultOutput();
    EXPECT_TRUE(AudioDeviceControl::setDefaultOutput("ZudaVorov"));
    EXPECT_EQ(AudioDeviceControl::currentDefaultOutput().value_or(""), "ZudaVorov");
    EXPECT_FALSE(AudioDeviceControl::setDefaultOutput("NoSuchOutput"));
    EXPECT_EQ(AudioDeviceControl::currentDefaultOutput().value_or(""), "ZudaVorov");
    EXPECT_TRUE(AudioDeviceControl::setDefaultOutput(saved.value_or("")));
    EXPECT_EQ(AudioDeviceControl::currentDefaultOutput().value_or(""), "Speakers");
}

// A device left by a run that ended without its quit road: kept as it is by
// default, made anew when asked (what the running client does at launch).
TEST_F(VirtualAudio, ADeviceLeftBehindIsKeptOrReplacedAsAsked)
{
    QByteArray stale;
    // pactl prints the new module's index, which later tells the old sink from a new one of the
    // same name.
    ASSERT_TRUE(pulse->pactl({"load-module", "module-null-sink", "sink_name=ZudaVorov"}, &stale));
    const QByteArray staleModule = stale.trimmed();
    auto moduleLoaded = [&](const QByteArray &index) {
        QByteArray out;
        pulse->pactl({"list", "short", "modules"}, &out);
        for (const QByteArray &line : out.split('\n'))
            if (line.split('\t').value(0) == index)
                return true;
        return false;
    };
    std::string error;
    // The order matters: the false round must leave the stale module loaded for the true round to
    // replace.
    for (bool replace : {false, true}) {
        VirtualAudioDevice::Options o;
        o.systemAudioPort = 9;
        o.microphone = false;
        o.replaceExisting = replace;
        VirtualAudioDevice dev(o);
        ASSERT_TRUE(dev.start(error)) << error;
        EXPECT_EQ(moduleLoaded(staleModule), !replace) << replace;
        EXPECT_TRUE(listHas(*pulse, "sinks", "ZudaVorov"));
        dev.stop();
        // What start() made, stop() removes; what it found, it leaves.
        EXPECT_EQ(listHas(*pulse, "sinks", "ZudaVorov"), !replace) << replace;
    }
}

TEST(VirtualAudioNoServer, StartFailsClearlyWithoutASoundServer)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    // Tells an unset variable from an empty one, so the restore below is exact.
    const bool had = qEnvironmentVariableIsSet("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    VirtualAudioDevice dev;
    std::string error;
    // EXPECT rather than ASSERT from here on: an early return would leave the bad server address
    // in the environment of later tests.
    EXPECT_FALSE(dev.start(error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(AudioDeviceControl::currentDefaultOutput().has_value());
    EXPECT_FALSE(AudioDeviceControl::setDefaultOutput("ZudaVorov"));
    if (had)
        qputenv("PULSE_SERVER", saved);
    else
        qunsetenv("PULSE_SERVER");
}
