/*
 * Feeds H264DecodeCore with streams from the x264 backend and with parameter sets written bit by
 * bit. Good streams must decode to nearly the same pixels as ffmpeg gives, while damaged units and
 * unusable parameter sets must be refused without harm to later calls. A core has to be configured
 * with an SPS and a PPS before it decodes, and reset takes that configuration away again. A
 * decoded picture stays usable on its own after that.
 */
#include "Platform/H264DecodeCore.h"
#include "Platform/X264EncoderBackend.h"
#include "MediaTools.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

using namespace Platform;

namespace {

// Encodes a moving pattern, asking for a key frame only at the first picture. The flush collects
// whatever the encoder still holds, so the result is complete. The tests take the parameter sets
// from the first sample's format.
std::vector<EncodedSample> encodeStream(int w, int h, int count)
{
    X264EncoderBackend enc;
    VideoEncoderSettings s;
    s.width = w;
    s.height = h;
    s.realTime = false;
    s.averageBitRate = 4000000;
    std::string error;
    EXPECT_TRUE(enc.open(s, error)) << error;
    std::vector<EncodedSample> out;
    for (int i = 0; i < count; ++i)
        EXPECT_TRUE(
            enc.encode(castsupport::patternFrame(w, h, i * 3, 1, std::uint64_t(i + 1)), i * 40000, 40000, i == 0, out));
    enc.flush(out);
    return out;
}

std::span<const std::uint8_t> bytes(const std::vector<std::uint8_t> &v) { return {v.data(), v.size()}; }

// Compares two BGRA pictures without row padding and gives the peak signal-to-noise ratio in
// decibels, over the three colour channels only.
double psnr(const std::uint8_t *a, const std::uint8_t *b, size_t pixels)
{
    double sum = 0;
    for (size_t i = 0; i < pixels * 4; ++i) {
        if (i % 4 == 3)
            continue; // alpha
        const double diff = double(a[i]) - double(b[i]);
        sum += diff * diff;
    }
    const double mse = sum / double(pixels * 3);
    // Identical pictures would divide by zero, so they get a fixed high value.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Writes an SPS (baseline profile unless given) the way an encoder would,
// with emulation prevention, so the checks see real bitstreams.
class SpsWriter {
public:
    // Appends the low n bits of v, highest first; with n = 0 it adds nothing.
    void bits(std::uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bitsOut_.push_back(int((v >> i) & 1));
    }
    // Unsigned Exp-Golomb code: v + 1 in binary, after one zero fewer than it has digits. For v =
    // 19, x is 20 (10100) and len is 4, which gives 000010100. For v = 0 it is the single bit 1.
    // The 64-bit type matters for v = 0xffffffff, where x needs 33 bits.
    void ue(std::uint64_t v)
    {
        const std::uint64_t x = v + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        bits(0, len);
        bits(x, len + 1);
    }
    std::vector<std::uint8_t> finish()
    {
        bits(1, 1); // stop bit
        while (bitsOut_.size() % 8)
            bitsOut_.push_back(0);
        // The NAL header byte for an SPS, type 7. It is put in front here, so the fields are
        // written without it.
        std::vector<std::uint8_t> out{0x67};
        int zeros = 0;
        for (size_t i = 0; i < bitsOut_.size(); i += 8) {
            std::uint8_t b = 0;
            for (int k = 0; k < 8; ++k)
                b = std::uint8_t((b << 1) | bitsOut_[i + size_t(k)]);
            // Two zero bytes followed by a byte of at most 3 could be read as a start code or an
            // escape, so a 3 goes between: 00 00 01 becomes 00 00 03 01. Counting then starts
            // afresh with the byte itself, which may be zero again.
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            out.push_back(b);
        }
        return out;
    }

private:
    std::vector<int> bitsOut_;
};

// Sizes are in macroblocks of 16 pixels and must be at least 1, since the fields hold the size
// minus one. Crop values are in steps of 2 pixels, as 4:2:0 frames have it. The order of the
// writes is the syntax of the SPS: one field left out or moved shifts the meaning of all that
// follow.
std::vector<std::uint8_t> baselineSps(std::uint64_t widthMbs, std::uint64_t heightMbs, std::uint64_t cropRight = 0,
                                      std::uint64_t cropBottom = 0)
{
    SpsWriter w;
    w.bits(66, 8); // profile
    w.bits(0, 8);  // constraint flags
    w.bits(40, 8); // level
    w.ue(0);       // sps id
    w.ue(0);       // log2_max_frame_num - 4
    // Type 2 needs no further fields and means that output order is decoding order.
    w.ue(2);       // picture order count type
    w.ue(1);       // reference frames
    w.bits(0, 1);
    w.ue(widthMbs - 1);
    w.ue(heightMbs - 1);
    w.bits(1, 1); // frames only
    w.bits(1, 1); // direct 8x8
    const bool crop = cropRight || cropBottom;
    w.bits(crop, 1);
    if (crop) {
        // The offsets come as left, right, top, bottom; left and top stay zero.
        w.ue(0);
        w.ue(cropRight);
        w.ue(0);
        w.ue(cropBottom);
    }
    w.bits(0, 1); // no VUI
    return w.finish();
}

} // namespace

TEST(H264DecodeCore, DecodesTheEncodersStreamAsFfmpegDoes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        int w, h, frames;
    };
    for (const Case c : {Case{320, 240, 8}, Case{1920, 1080, 3}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto samples = encodeStream(c.w, c.h, c.frames);
        ASSERT_EQ(samples.size(), size_t(c.frames));
        ASSERT_TRUE(samples[0].format);
        const auto &sets = samples[0].format->parameterSets;
        ASSERT_EQ(sets.size(), 2u);

        // The size is read from the SPS alone, before a core exists.
        int sw = 0, sh = 0;
        ASSERT_TRUE(H264DecodeCore::spsPictureSize(bytes(sets[0]), &sw, &sh));
        EXPECT_EQ(sw, c.w); // 1080 is coded as 1088 and cropped
        EXPECT_EQ(sh, c.h);

        const QString path = dir.filePath(QString("s%1.h264").arg(c.w));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(castsupport::annexBStream(samples));
        f.close();
        // The reference decode. Passthrough keeps ffmpeg from repeating or dropping pictures to
        // hold a rate, so the output is exactly one block of width x height x 4 bytes per sample.
        const auto ref = castsupport::runTool("ffmpeg", {"-v", "error", "-f", "h264", "-i", path, "-fps_mode",
                                                         "passthrough", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
        ASSERT_EQ(ref.exitCode, 0) << ref.err.toStdString();
        const size_t frameBytes = size_t(c.w) * size_t(c.h) * 4;
        ASSERT_EQ(size_t(ref.out.size()), frameBytes * size_t(c.frames));

        H264DecodeCore core;
        std::string error;
        ASSERT_TRUE(core.configure(bytes(sets[0]), bytes(sets[1]), &error)) << error;
        EXPECT_TRUE(core.isConfigured());
        std::vector<std::uint8_t> bgra(frameBytes);
        for (int i = 0; i < c.frames; ++i) {
            // Low delay, no reordering: each unit gives its own picture at once.
            const auto pic = core.decode(bytes(samples[size_t(i)].data), &error);
            ASSERT_TRUE(pic) << "picture " << i << ": " << error;
            ASSERT_EQ(pic->width(), c.w);
            ASSERT_EQ(pic->height(), c.h);
            // Rows may be padded, so the strides are only bounded from below.
            EXPECT_GE(pic->stride(0), c.w);
            EXPECT_GE(pic->stride(1), c.w / 2);
            ASSERT_TRUE(pic->toBgra(bgra.data(), c.w * 4, c.w, c.h));
            const double db =
                psnr(bgra.data(), reinterpret_cast<const std::uint8_t *>(ref.out.constData()) + frameBytes * size_t(i),
                     size_t(c.w) * size_t(c.h));
            // 40 dB is a mean squared error of about 6.5, or some 2.5 levels per channel, which
            // leaves room for rounding in the colour conversion.
            EXPECT_GT(db, 40.0) << "picture " << i;
            // Alpha is checked apart because psnr leaves it out.
            EXPECT_EQ(bgra[3], 255);
        }
        core.reset();
        EXPECT_FALSE(core.isConfigured());
        EXPECT_FALSE(core.decode(bytes(samples[1].data), &error));
    }
}

TEST(H264DecodeCore, PictureKeptAfterTheCoreMovesOnAndScaledOnConversion)
{
    const auto samples = encodeStream(320, 240, 3);
    H264DecodeCore core;
    std::string error;
    ASSERT_TRUE(
        core.configure(bytes(samples[0].format->parameterSets[0]), bytes(samples[0].format->parameterSets[1]), &error));
    const auto first = core.decode(bytes(samples[0].data), &error);
    ASSERT_TRUE(first);
    // Half the coded size each way, so the conversion has to scale as well.
    std::vector<std::uint8_t> before(160 * 120 * 4);
    ASSERT_TRUE(first->toBgra(before.data(), 160 * 4, 160, 120));
    ASSERT_TRUE(core.decode(bytes(samples[1].data), &error));
    ASSERT_TRUE(core.decode(bytes(samples[2].data), &error));
    // Two more pictures and a reset give the core every chance to reuse the first picture's
    // memory; the second conversion must still match.
    core.reset();
    std::vector<std::uint8_t> after(before.size());
    ASSERT_TRUE(first->toBgra(after.data(), 160 * 4, 160, 120));
    EXPECT_EQ(before, after);
    // A row of 160 pixels needs 640 bytes.
    EXPECT_FALSE(first->toBgra(after.data(), 100, 160, 120)); // stride too small
}

TEST(H264DecodeCore, DamagedUnitsGiveNoPictureAndTheStreamGoesOn)
{
    const auto samples = encodeStream(320, 240, 2);
    H264DecodeCore core;
    std::string error;
    ASSERT_TRUE(
        core.configure(bytes(samples[0].format->parameterSets[0]), bytes(samples[0].format->parameterSets[1]), &error));
    ASSERT_TRUE(core.decode(bytes(samples[0].data), &error));
    const auto &good = samples[1].data;
    struct Case {
        const char *name;
        std::vector<std::uint8_t> units;
    };
    // A valid unit whose highest length byte becomes 0xff, so it claims nearly 4 GiB. Adding to
    // such a length in 32 bits could wrap round and slip past a bounds check.
    std::vector<std::uint8_t> huge = good;
    huge[0] = 0xff;
    // Each unit starts with a four-byte length, highest byte first. The fourth row has its data
    // followed by a single byte, too short for another length. In the garbage row the length of 6
    // is right, so the refusal has to come from decoding the slice.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"length only partly there", {0, 0, 1}},
        {"length past the end", {0, 0, 0, 9, 0x65, 1, 2}},
        {"length of 4 GiB", huge},
        {"trailing bytes after the last unit",
         [&] {
             auto v = good;
             v.push_back(0);
             return v;
         }()},
        {"garbage slice", {0, 0, 0, 6, 0x65, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        error.clear();
        EXPECT_FALSE(core.decode({c.units.data(), c.units.size()}, &error));
    }
    // The same core, not configured again, still takes the undamaged unit after all the refusals.
    EXPECT_TRUE(core.decode(bytes(good), &error)) << error;
}

TEST(H264DecodeCore, RefusesHostileParameterSets)
{
    const auto samples = encodeStream(320, 240, 1);
    const auto &pps = samples[0].format->parameterSets[1];
    // One byte more than a 16-bit length can express.
    const std::vector<std::uint8_t> largeSet(65536, 0x11);
    struct Case {
        const char *name;
        std::vector<std::uint8_t> sps;
        std::vector<std::uint8_t> pps;
        bool accepted;
    };
    auto withFirstByte = [](std::vector<std::uint8_t> v, std::uint8_t b) {
        v[0] = b;
        return v;
    };
    // The limit of 4096 pixels applies to the cropped size: 257 macroblocks are 4112 pixels and
    // refused, but a right crop of 8 steps takes off 16 and leaves 4096. The same crop on a single
    // macroblock leaves 16 - 16 = 0.
    const std::vector<Case> cases = {
        {"SPS of 3 bytes", {0x67, 66, 0}, pps, false},
        {"empty SPS", {}, pps, false},
        {"empty PPS", baselineSps(20, 15), {}, false},
        {"SPS longer than 65535 bytes",
         [&] {
             auto v = baselineSps(20, 15);
             // Only zeros are added after a usable SPS, so its length is the one thing wrong with
             // it.
             v.resize(65536, 0);
             return v;
         }(),
         pps, false},
        {"PPS longer than 65535 bytes", baselineSps(20, 15), withFirstByte(largeSet, 0x68), false},
        {"4112 pixels wide", baselineSps(257, 16), pps, false},
        {"4112 pixels high", baselineSps(16, 257), pps, false},
        {"4 GiB macroblocks wide", baselineSps(0xffffffffULL, 16), pps, false},
        {"cut off before its size",
         [&] {
             auto v = baselineSps(20, 15);
             // Five bytes are the header, profile, constraint flags and level, then one byte with
             // the four codes up to the reference frames (1, 1, 011, 010). The width would start
             // in the next byte.
             v.resize(5);
             return v;
         }(),
         pps, false},
        {"not an SPS unit", withFirstByte(baselineSps(20, 15), 0x68), pps, false},
        {"cropped to nothing", baselineSps(1, 1, 8, 0), pps, false},
        {"4096 x 4096 exactly", baselineSps(256, 256), pps, true},
        {"4112 coded, cropped to 4096", baselineSps(257, 16, 8, 0), pps, true},
        {"320 x 240", baselineSps(20, 15), pps, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new core for each row, so no result rests on an earlier configuration.
        H264DecodeCore core;
        std::string error;
        EXPECT_EQ(core.configure({c.sps.data(), c.sps.size()}, {c.pps.data(), c.pps.size()}, &error), c.accepted)
            << error;
        EXPECT_EQ(core.isConfigured(), c.accepted);
        if (!c.accepted) {
            EXPECT_FALSE(error.empty());
        }
    }
    int w = 0, h = 0;
    // 68 macroblocks are 1088 pixels, and 4 crop steps of 2 take off 8.
    ASSERT_TRUE(H264DecodeCore::spsPictureSize(bytes(baselineSps(120, 68, 0, 4)), &w, &h));
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
}
