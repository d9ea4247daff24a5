// Repeats made without the encoder must decode to the picture before them,
// and the encoder's later pictures, renumbered after them, must decode to
// exactly what they decode to in the encoder's own stream.
#include "Platform/H264SkipPicture.h"
#include "Platform/H264Syntax.h"
#include "Platform/X264EncoderBackend.h"
#include "MediaTools.h"
#include "ProcessRunner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace Platform;

namespace {

struct SkipCase {
    int width;
    int height;
    bool cabac; // the encoder's entropy coding: CABAC off line (fast preset), CAVLC in real time
};

std::ostream &operator<<(std::ostream &os, const SkipCase &c)
{
    return os << c.width << "x" << c.height << (c.cabac ? " CABAC" : " CAVLC");
}

QString writeStream(const QTemporaryDir &dir, const std::vector<EncodedSample> &samples, const char *name)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(castsupport::annexBStream(samples));
    return path;
}

class SkipPictures : public ::testing::TestWithParam<SkipCase> {};

} // namespace

TEST_P(SkipPictures, RepeatsDecodeToThePictureBeforeAndLeaveTheEncodersPicturesUnchanged)
{
    if (!testsupport::haveProgram("ffmpeg") || !testsupport::haveProgram("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe are not installed";
    const SkipCase c = GetParam();
    X264EncoderBackend encoder;
    VideoEncoderSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    settings.realTime = !c.cabac;
    settings.maxKeyFrameInterval = 1440000;
    settings.averageBitRate = 2000000;
    settings.maxFrameDelayCount = 1;
    settings.expectedFrameRate = 20;
    std::string error;
    ASSERT_TRUE(encoder.open(settings, error)) << error;

    // e: a new picture from the encoder, k: a forced key frame, r: a repeat.
    const std::string plan = "errreerrrrkrreer";
    std::vector<EncodedSample> own;   // the encoder's stream alone
    std::vector<EncodedSample> mixed; // with the repeats, as the receiver gets it
    std::vector<int> source;          // for each mixed picture: the own picture it must equal
    H264SkipPictureWriter writer;
    int phase = 0;
    for (char step : plan) {
        if (step == 'r') {
            ASSERT_TRUE(writer.canRepeat());
            EncodedSample repeat = mixed.back();
            repeat.data = writer.repeatPicture();
            repeat.keyFrame = false;
            ASSERT_FALSE(repeat.data.empty());
            mixed.push_back(repeat);
            source.push_back(source.back());
            continue;
        }
        std::vector<EncodedSample> out;
        ++phase;
        const auto frame = castsupport::patternFrame(c.width, c.height, phase * 3, 1, std::uint64_t(phase));
        ASSERT_TRUE(encoder.encode(frame, phase * 50000, 50000, step == 'k' || own.empty(), out));
        ASSERT_EQ(out.size(), 1u);
        own.push_back(out[0]);
        EncodedSample passed = out[0];
        writer.passEncoded(passed.data, *passed.format);
        mixed.push_back(passed);
        source.push_back(int(own.size()) - 1);
    }
    h264::PictureParameterSet pps;
    ASSERT_TRUE(h264::parsePps(own[0].format->parameterSets[1], pps));
    EXPECT_EQ(pps.cabac, c.cabac) << "the case must cover the entropy coding it names";
    EXPECT_EQ(writer.repeatsMade(), std::uint64_t(std::count(plan.begin(), plan.end(), 'r')));

    QTemporaryDir dir;
    dir.setAutoRemove(qEnvironmentVariableIsEmpty("KEEPDIR"));
    int w = 0, h = 0;
    QString why;
    const auto ownPictures = castsupport::decodeH264File(writeStream(dir, own, "own.h264"), w, h, why);
    ASSERT_EQ(ownPictures.size(), own.size()) << why.toStdString();
    const auto mixedPictures = castsupport::decodeH264File(writeStream(dir, mixed, "mixed.h264"), w, h, why);
    ASSERT_EQ(mixedPictures.size(), mixed.size()) << why.toStdString();
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    for (size_t i = 0; i < mixed.size(); ++i)
        EXPECT_TRUE(mixedPictures[i] == ownPictures[size_t(source[i])])
            << "picture " << i << " (step '" << plan[i] << "') differs from the encoder's picture " << source[i];
}

INSTANTIATE_TEST_SUITE_P(SizesAndEntropyCoding, SkipPictures,
                         ::testing::Values(SkipCase{64, 48, false}, SkipCase{64, 48, true}, SkipCase{330, 186, false},
                                           SkipCase{330, 186, true}, SkipCase{1920, 1080, false},
                                           SkipCase{1920, 1080, true}));
