// FFmpeg comes into the process with the media codec module, on the first use
// of a codec: holders of codecs made at launch (a decoder core, a converter,
// a compression session) load nothing until they are used. A program of its
// own, so that nothing else in it has used a codec yet.
#include "Platform/H264DecodeCore.h"
#include "Platform/MediaCodecs.h"
#include "Platform/VEAudioResampleHandle.h"
#include "Platform/VideoCompressionSession.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

using namespace Platform;

namespace {

bool mapped(const char *library)
{
    QFile maps("/proc/self/maps");
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

} // namespace

TEST(MediaCodecs, FFmpegIsMappedOnlyFromTheFirstUseOfACodec)
{
    ASSERT_FALSE(mapped("libavcodec.so")) << "FFmpeg is linked into the program itself";
    ASSERT_FALSE(MediaCodecs::isLoaded());

    H264DecodeCore decoder;
    VEAudioResampleHandle converter;
    VideoCompressionSession session(64, 64, nullptr);
    // A decoder core refuses what it can check itself before it needs the codecs.
    const std::uint8_t shortSps[] = {0x67, 0x42};
    const std::uint8_t pps[] = {0x68, 0xce, 0x3c, 0x80};
    std::string error;
    EXPECT_FALSE(decoder.configure(shortSps, pps, &error));
    EXPECT_FALSE(MediaCodecs::isLoaded());
    EXPECT_FALSE(mapped("libavcodec.so"));
    EXPECT_FALSE(mapped("libswresample.so"));
    EXPECT_FALSE(mapped("libvemora_codecs.so"));

    // The first conversion loads the module, and its engine works.
    ASSERT_TRUE(converter.initWithInputSampleRate(44100, 2, 32, VEAudioResampleHandle::kFormatFloat, 44100, 2, 16,
                                                  VEAudioResampleHandle::kFormatSignedInteger));
    EXPECT_TRUE(MediaCodecs::isLoaded());
    EXPECT_TRUE(mapped("libvemora_codecs.so"));
    EXPECT_TRUE(mapped("libswresample.so"));
    const float in[2] = {0.5f, -0.5f};
    const auto out = converter.resamplePCMData1(QByteArray(reinterpret_cast<const char *>(in), sizeof in));
    ASSERT_TRUE(out && out->size() == 4);
    std::int16_t s[2];
    std::memcpy(s, out->constData(), 4);
    EXPECT_NEAR(s[0], 16384, 1);
    EXPECT_NEAR(s[1], -16384, 1);

    // The encoder comes from the module as well: the session opens.
    EXPECT_TRUE(session.prepareToEncodeFrames(&error)) << error;
    EXPECT_TRUE(mapped("libx264.so"));
}
