// FFmpeg comes into the process with the media codec modules, on the first use
// of a codec: holders of codecs made at launch (a decoder core, a converter,
// a compression session) load nothing until they are used, and encoding (a
// cast) does not load the decoder's libavcodec. A program of its own, so that
// nothing else in it has used a codec yet.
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
    ASSERT_FALSE(mapped("libavutil.so")) << "FFmpeg is linked into the program itself";
    ASSERT_FALSE(MediaCodecs::isLoaded(CodecModule::Encoding));
    ASSERT_FALSE(MediaCodecs::isLoaded(CodecModule::Decoding));

    H264DecodeCore decoder;
    VEAudioResampleHandle converter;
    VideoCompressionSession session(64, 64, nullptr);
    // A decoder core refuses what it can check itself before it needs the codecs.
    const std::uint8_t shortSps[] = {0x67, 0x42};
    const std::uint8_t pps[] = {0x68, 0xce, 0x3c, 0x80};
    std::string error;
    EXPECT_FALSE(decoder.configure(shortSps, pps, &error));
    EXPECT_FALSE(MediaCodecs::isLoaded(CodecModule::Decoding));
    EXPECT_FALSE(mapped("libavcodec.so"));
    EXPECT_FALSE(mapped("libswresample.so"));
    EXPECT_FALSE(mapped("libvemora_encoding.so"));
    EXPECT_FALSE(mapped("libvemora_decoding.so"));

    // The first conversion loads the module, and its engine works.
    ASSERT_TRUE(converter.initWithInputSampleRate(44100, 2, 32, VEAudioResampleHandle::kFormatFloat, 44100, 2, 16,
                                                  VEAudioResampleHandle::kFormatSignedInteger));
    EXPECT_TRUE(MediaCodecs::isLoaded(CodecModule::Encoding));
    EXPECT_TRUE(mapped("libvemora_encoding.so"));
    EXPECT_TRUE(mapped("libswresample.so"));
    const float in[2] = {0.5f, -0.5f};
    const auto out = converter.resamplePCMData1(QByteArray(reinterpret_cast<const char *>(in), sizeof in));
    ASSERT_TRUE(out && out->size() == 4);
    std::int16_t s[2];
    std::memcpy(s, out->constData(), 4);
    EXPECT_NEAR(s[0], 16384, 1);
    EXPECT_NEAR(s[1], -16384, 1);

    // The encoder comes from the same module: the session opens, and
    // neither the decoding module nor libavcodec is loaded for it.
    EXPECT_TRUE(session.prepareToEncodeFrames(&error)) << error;
    EXPECT_TRUE(mapped("libx264.so"));
    EXPECT_FALSE(MediaCodecs::isLoaded(CodecModule::Decoding));
    EXPECT_FALSE(mapped("libvemora_decoding.so"));
    EXPECT_FALSE(mapped("libavcodec.so"));

    // The first decoder loads the decoding module (parameter sets of a 64x64 stream).
    const std::uint8_t sps[] = {0x67, 0x42, 0xc0, 0x1e, 0xda, 0x10, 0x9a, 0x10, 0x00, 0x00, 0x03,
                                0x00, 0x10, 0x00, 0x00, 0x03, 0x02, 0x88, 0xf1, 0x62, 0xea};
    EXPECT_TRUE(decoder.configure(sps, pps, &error)) << error;
    EXPECT_TRUE(MediaCodecs::isLoaded(CodecModule::Decoding));
    EXPECT_TRUE(mapped("libvemora_decoding.so"));
    EXPECT_TRUE(mapped("libavcodec.so"));
}
