/*
 * Checks the audio path from PCM conversion to AAC units. VEAudioResampleHandle turns float stereo
 * into 16-bit stereo, FdkAACEncoder gathers those bytes into fixed frames and hands each finished
 * unit to its delegate, and the last test decodes the units to compare the sound with the source.
 * A handle needs a successful init before it converts, and an encoder takes data only until
 * finish.
 */
#include "Platform/FdkAACEncoder.h"
#include "Platform/VEAudioResampleHandle.h"
#include "AudioTools.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Platform;

namespace {

// Sets up the conversion shared by several tests: only the sample format changes, the rate and
// channel count stay. A failed init is reported but does not stop the calling test.
VEAudioResampleHandle &floatToS16(VEAudioResampleHandle &h)
{
    EXPECT_TRUE(h.initWithInputSampleRate(44100, 2, 32, VEAudioResampleHandle::kFormatFloat, 44100, 2, 16,
                                          VEAudioResampleHandle::kFormatSignedInteger));
    return h;
}

// Keeps the units in order of arrival. The encoder is given a plain pointer to it, so the tests
// declare it before the encoder and it is destroyed after it.
struct Units : FdkAACEncoderDelegate {
    std::vector<QByteArray> units;
    void gotAACEncodedData(const QByteArray &au) override { units.push_back(au); }
};

} // namespace

TEST(VEAudioResampleHandle, DescriptionsOfTheCastConverter)
{
    VEAudioResampleHandle h;
    floatToS16(h);
    const auto &in = h.inputFormat();
    const auto &out = h.outputFormat();
    // Two channels of 4 bytes make 8 bytes per frame, and two of 2 bytes make 4 on the output
    // side. A packet of PCM is one frame.
    EXPECT_EQ(in.bytesPerFrame, 8u);
    EXPECT_EQ(in.bytesPerPacket, 8u);
    EXPECT_EQ(in.formatFlags, VEAudioResampleHandle::kFlagIsFloat | VEAudioResampleHandle::kFlagIsPacked);
    EXPECT_EQ(out.bytesPerFrame, 4u);
    EXPECT_EQ(out.bitsPerChannel, 16u);
    EXPECT_EQ(out.formatFlags, VEAudioResampleHandle::kFlagIsSignedInteger | VEAudioResampleHandle::kFlagIsPacked);
}

TEST(VEAudioResampleHandle, FloatToSixteenBitSizesAndValues)
{
    VEAudioResampleHandle h;
    floatToS16(h);
    struct Case {
        int inBytes;
        // Input frames have 8 bytes and output frames 4: 1000 bytes are 125 frames and give 500
        // bytes. Seven bytes hold no whole frame, which gives an empty result and not a failure.
        int outBytes;
    } cases[] = {{3840, 1920}, {1000, 500}, {8, 4}, {7, 0}, {0, 0}};
    for (const auto &c : cases) {
        const auto out = h.resamplePCMData3(QByteArray(c.inBytes, 0));
        ASSERT_TRUE(out.has_value()) << c.inBytes;
        EXPECT_EQ(out->size(), c.outBytes) << c.inBytes;
    }
    const float in[4] = {0.5f, -0.5f, 1.5f, -2.0f}; // out of range is clipped
    const auto out = h.resamplePCMData1(QByteArray(reinterpret_cast<const char *>(in), sizeof in));
    ASSERT_TRUE(out && out->size() == 8);
    std::int16_t s[4];
    std::memcpy(s, out->constData(), 8);
    // Full scale is 32768, so 0.5 becomes 16384, give or take one for rounding.
    EXPECT_NEAR(s[0], 16384, 1);
    EXPECT_NEAR(s[1], -16384, 1);
    EXPECT_EQ(s[2], 32767);
    EXPECT_EQ(s[3], -32768);
}

TEST(VEAudioResampleHandle, RateChangeIsOneContinuousStream)
{
    // 22050 Hz mono 16-bit to 44100 Hz stereo float, 441-frame blocks.
    VEAudioResampleHandle h;
    ASSERT_TRUE(h.initWithInputSampleRate(22050, 1, 16, VEAudioResampleHandle::kFormatSignedInteger, 44100, 2, 32,
                                          VEAudioResampleHandle::kFormatFloat));
    // Counts output frames: 50 blocks of 441 become at most 44100, and more than 44036 must have
    // come out by the end.
    long total = 0;
    for (int block = 0; block < 50; ++block) {
        // 441 mono frames of 2 bytes. The phase below runs on from block to block, so the input is
        // one unbroken sine.
        QByteArray in(882, 0);
        auto *p = reinterpret_cast<std::int16_t *>(in.data());
        for (int i = 0; i < 441; ++i)
            p[i] = std::int16_t(8000 * std::sin(2 * M_PI * 500 * (block * 441 + i) / 22050.0));
        const auto out = h.resamplePCMData2(in);
        ASSERT_TRUE(out.has_value());
        // Doubling gives 882 frames of 8 bytes, or 7056; the extra 64 bytes allow 8 frames held
        // back from earlier blocks.
        EXPECT_LE(out->size(), 7056 + 64) << block;
        EXPECT_EQ(out->size() % 8, 0);
        total += out->size() / 8;
    }
    // Twice the input, less only the filter's delay (no block lost or doubled).
    EXPECT_GT(total, 2 * 441 * 50 - 64);
    EXPECT_LE(total, 2 * 441 * 50);
}

TEST(VEAudioResampleHandle, ImpossibleConversionsLeaveNoConverter)
{
    struct Case {
        int bits, format;
    } cases[] = {{24, VEAudioResampleHandle::kFormatSignedInteger}, {16, 3}, {16, VEAudioResampleHandle::kFormatFloat}};
    for (const auto &c : cases) {
        VEAudioResampleHandle h;
        EXPECT_FALSE(h.initWithInputSampleRate(44100, 2, c.bits, c.format, 44100, 2, 16,
                                               VEAudioResampleHandle::kFormatSignedInteger));
        EXPECT_FALSE(h.isValid());
        // Without a converter the result has no value, unlike the empty result for too little
        // input.
        EXPECT_FALSE(h.resamplePCMData1(QByteArray(16, 0)).has_value());
        EXPECT_FALSE(h.resamplePCMData2(QByteArray(16, 0)).has_value());
    }
    VEAudioResampleHandle none;
    EXPECT_FALSE(none.resamplePCMData3(QByteArray(16, 0)).has_value());
}

TEST(FdkAACEncoder, FramesOf1920BytesGiveOneUnitEach)
{
    Units u;
    FdkAACEncoder enc;
    enc.setDelegate(&u);
    ASSERT_TRUE(enc.isOpen());
    EXPECT_EQ(enc.audioSpecificConfig().toHex(), "f8e85000"); // AAC-ELD, 44100 Hz, stereo, 480 samples
    // 480 frames of two 2-byte channels are 1920 bytes, so this fills one unit and leaves nothing
    // over.
    enc.encode(QByteArray(1920, 0));
    EXPECT_EQ(u.units.size(), 1u);
    EXPECT_EQ(enc.pendingBytes(), 0);
    for (int i = 0; i < 3; ++i)
        enc.encode(QByteArray(500, 0));
    EXPECT_EQ(u.units.size(), 1u);
    EXPECT_EQ(enc.pendingBytes(), 1500);
    // 1500 + 500 = 2000 bytes: one unit takes 1920 and 80 wait for the next call.
    enc.encode(QByteArray(500, 0));
    EXPECT_EQ(u.units.size(), 2u);
    EXPECT_EQ(enc.pendingBytes(), 80);
    // The 80 waiting bytes do not become a unit: the count is still two at the end.
    enc.finish();
    // A closed encoder drops what it is given instead of gathering it.
    enc.encode(QByteArray(1920 * 3, 0));
    EXPECT_EQ(enc.pendingBytes(), 0);
    EXPECT_EQ(u.units.size(), 2u);
}

TEST(FdkAACEncoder, SineComesBackAtItsFrequency)
{
    Units u;
    FdkAACEncoder enc;
    enc.setDelegate(&u);
    VEAudioResampleHandle h;
    floatToS16(h);
    long pos = 0;
    for (int i = 0; i < 100; ++i) { // ~1.1 s in 480-frame datagrams
        // The running position keeps the sine's phase continuous. Each datagram converts to 1920
        // bytes, hence exactly one unit per pass.
        const auto pcm = h.resamplePCMData3(castsupport::sineFloatStereo(1000, 0.5, 480, 44100, pos));
        pos += 480;
        ASSERT_TRUE(pcm);
        enc.encode(*pcm);
    }
    ASSERT_EQ(u.units.size(), 100u);
    castsupport::AacEldDecoder dec(enc.audioSpecificConfig());
    ASSERT_TRUE(dec.ok());
    std::vector<float> left;
    for (const auto &au : u.units) {
        EXPECT_LE(au.size(), 2036);
        ASSERT_TRUE(dec.decode(au, left));
    }
    EXPECT_EQ(dec.frameSize(), 480);
    EXPECT_EQ(dec.sampleRate(), 44100);
    EXPECT_EQ(dec.channels(), 2);
    // Leaves out the first ten frames of 480 samples, where the codec's delay and start-up would
    // disturb the measurement.
    std::vector<float> steady(left.begin() + 4800, left.end());
    EXPECT_NEAR(castsupport::zeroCrossingFrequency(steady, 44100), 1000, 20);
    // The RMS of a sine is its amplitude over the square root of two, here about 0.354.
    EXPECT_NEAR(castsupport::rms(steady), 0.5 / std::sqrt(2.0), 0.05);
}
