// The preview-audio player in a private PulseAudio: a 1 kHz tone comes out of
// the default output; a flood is capped, not queued; stop ends it.

#include "HostPreview/VECAudioStreamPlayer.h"
#include "PulseServer.h"
#include "TestSupport.h"
#include "ThreadsNamed.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <cmath>
#include <numbers>

namespace {

// Interleaved stereo signed 16-bit samples of a sine.
QByteArray sineS16(double hz, double amplitude, int frames, long first)
{
    QByteArray out(frames * 4, '\0');
    auto *s = reinterpret_cast<std::int16_t *>(out.data());
    for (int i = 0; i < frames; ++i) {
        const auto v = std::int16_t(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * double(first + i) / 44100)));
        s[2 * i] = v;
        s[2 * i + 1] = v;
    }
    return out;
}

// Power of one frequency (Goertzel) over the left channel, and the total power.
void powers(const QByteArray &pcm, double hz, double *tone, double *total)
{
    const auto *s = reinterpret_cast<const std::int16_t *>(pcm.constData());
    const qsizetype n = pcm.size() / 4;
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / 44100);
    double q1 = 0, q2 = 0, sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const double x = s[2 * i] / 32768.0;
        const double q0 = k * q1 - q2 + x;
        q2 = q1;
        q1 = q0;
        sum += x * x;
    }
    *tone = n ? (q1 * q1 + q2 * q2 - k * q1 * q2) * 2 / double(n) / double(n) : 0;
    *total = n ? sum / double(n) : 0;
}

} // namespace

TEST(VECAudioStreamPlayer, ToneIsHeardFloodIsCappedStopEndsIt)
{
#if defined(__SANITIZE_THREAD__)
    // The thread checker slows the player far below real time (the tone is
    // late and cut), and after the recorder's fork its view of this thread's
    // locks is lost. The player's threads are checked by the test below.
    GTEST_SKIP() << "real-time sound check: not under the thread checker";
#endif
    castsupport::PulseServer pulse;
    if (!pulse.ok())
        GTEST_SKIP() << "no private PulseAudio: " << pulse.reason();
    ASSERT_TRUE(pulse.pactl({"load-module", "module-null-sink", "sink_name=PreviewOut"}));
    ASSERT_TRUE(pulse.pactl({"set-default-sink", "PreviewOut"}));

    QProcess rec;
    rec.start("parec", {"-d", "PreviewOut.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                        "--latency-msec=20"});
    ASSERT_TRUE(rec.waitForStarted());

    VECAudioStreamPlayer player(44100, 0x6c70636d, 12, 2, 16, 1);
    // One second of tone in 480-frame blocks, a few ahead of what the sound
    // server took (a loaded machine's server runs behind the wall clock); one
    // block of 30000 bytes (more than a buffer) among them.
    QByteArray got;
    long pos = 0;
    std::uint64_t sent = 0;
    QElapsedTimer clock;
    clock.start();
    while (pos < 44100 && clock.elapsed() < 30000) {
        if (sent < player.playedBuffers() + 8) {
            const int frames = sent == 40 ? 7500 : 480;
            player.play(sineS16(1000, 0.5, frames, pos));
            sent += frames > 5120 ? 2 : 1;
            pos += frames;
        }
        // Wall-clock: the sound server plays in real time.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(2));
        got += rec.readAllStandardOutput();
    }
    ASSERT_GE(pos, 44100) << "the sound server took only " << player.playedBuffers() << " buffers";
    testsupport::waitUntil(
        [&] {
            got += rec.readAllStandardOutput();
            return got.size() >= 44100 * 4;
        },
        std::chrono::seconds(10));
    EXPECT_EQ(player.droppedBuffers(), 0u);
    double tone = 0, total = 0;
    powers(got, 1000, &tone, &total);
    // A sine of amplitude 0.5 has power 0.125 (silence before it lowers the total).
    EXPECT_GT(total, 0.02);
    EXPECT_GT(tone, 0.8 * total);

    // Ten seconds at once: the backlog keeps half a second, the rest is dropped.
    for (int i = 0; i < 100; ++i)
        player.play(sineS16(1000, 0.5, 4410, 0));
    EXPECT_GT(player.droppedBuffers(), 0u);
    player.stop();
    EXPECT_TRUE(player.isStopped());
    const auto played = player.playedBuffers();
    player.play(sineS16(1000, 0.5, 480, 0));
    // Wall-clock: the sound server takes buffers on its own thread and time.
    testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(player.playedBuffers(), played);
    rec.kill();
    rec.waitForFinished(3000);
}

TEST(VECAudioStreamPlayer, WithoutASoundServerBlocksAreDroppedAndStopReturns)
{
    const QByteArray saved = qgetenv("PULSE_SERVER");
    const bool had = qEnvironmentVariableIsSet("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    {
        VECAudioStreamPlayer player(44100, 0x6c70636d, 12, 2, 16, 1);
        for (int i = 0; i < 10; ++i)
            player.play(QByteArray(1920, '\0'));
        // Wall-clock: the sound library's own thread would take the buffers, on its time.
        testsupport::waitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(player.playedBuffers(), 0u);
        // The player's worker carries its own name (top -H, crash reports).
        EXPECT_TRUE(testsupport::waitUntil([] { return testsupport::threadsNamed("ve.previewSound").size() == 1; }));
    }
    EXPECT_TRUE(testsupport::threadsNamed("ve.previewSound").empty());
    if (had)
        qputenv("PULSE_SERVER", saved);
    else
        qunsetenv("PULSE_SERVER");
}
