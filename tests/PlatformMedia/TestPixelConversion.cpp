#include "Platform/PixelConversion.h"
#include "Platform/PixelConversionRows.h"
#include "MediaTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Platform;

namespace {
struct Planes {
    int w, h;
    std::vector<std::uint8_t> y, u, v;
    Planes(int w_, int h_, std::uint8_t fill = 0)
        : w(w_), h(h_), y(size_t(w_ * h_), fill), u(size_t(w_ * h_ / 4), fill), v(size_t(w_ * h_ / 4), fill)
    {
    }
    I420Planes view() { return {y.data(), u.data(), v.data(), w, w / 2, w / 2, w, h}; }
};
} // namespace

TEST(PixelConversion, Bt601LimitedRangeColours)
{
    struct Case {
        unsigned rgb;
        int y, u, v;
    } cases[] = {
        {0xFFFFFF, 235, 128, 128}, {0x000000, 16, 128, 128}, {0xFF0000, 82, 90, 240},
        {0x00FF00, 145, 54, 34},   {0x0000FF, 41, 240, 110}, {0x808080, 126, 128, 128},
    };
    for (const auto &c : cases) {
        // Wide enough for whole vector steps.
        const auto frame = castsupport::solidFrame(64, 4, c.rgb, 1, 1);
        Planes p(64, 4);
        convertBgraToI420(*frame.buffer, {0, 0, 64, 4}, p.view());
        EXPECT_NEAR(p.y[5], c.y, 1) << std::hex << c.rgb;
        EXPECT_NEAR(p.u[3], c.u, 1) << std::hex << c.rgb;
        EXPECT_NEAR(p.v[3], c.v, 1) << std::hex << c.rgb;
    }
}

TEST(PixelConversion, ConvertsOnlyTheRectangleWidenedToEvenEdges)
{
    const auto frame = castsupport::solidFrame(16, 8, 0xFFFFFF, 1, 1);
    Planes p(16, 8, 7);
    convertBgraToI420(*frame.buffer, {3, 3, 3, 2}, p.view()); // x 3..5, y 3..4 -> 2..5 (x) and 2..5 (y)
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            EXPECT_EQ(p.y[size_t(y * 16 + x)], inside ? 235 : 7) << x << "," << y;
        }
    EXPECT_EQ(p.u[size_t(1 * 8 + 1)], 128);
    EXPECT_EQ(p.u[0], 7);
    // Out-of-range and empty rectangles change nothing.
    Planes q(16, 8, 9);
    convertBgraToI420(*frame.buffer, {40, 40, 5, 5}, q.view());
    convertBgraToI420(*frame.buffer, {0, 0, 0, 8}, q.view());
    EXPECT_EQ(q.y[0], 9);
}

namespace {

// A BGRA picture and a set of planes with padding at the end of every row,
// both filled from a seeded generator; the planes' padding and everything
// outside the converted rectangle must come out the same from every converter.
enum class Content { Random, Extremes };

struct TestPicture {
    FrameBuffer buffer;
    std::vector<std::uint8_t> bytes;

    TestPicture(int width, int height, int padding, Content content, std::mt19937 &rng)
        : bytes(std::size_t((4 * width + padding) * height))
    {
        // Extremes: every channel 0 or 255 on its own, so blocks mix full and
        // empty channels and every weighted sum reaches its bounds.
        for (auto &b : bytes)
            b = content == Content::Random ? std::uint8_t(rng()) : std::uint8_t((rng() & 1) ? 255 : 0);
        buffer = {bytes.data(), width, height, 4 * width + padding};
    }
};

struct PaddedPlanes {
    I420Planes view;
    std::vector<std::uint8_t> y, u, v;

    PaddedPlanes(int width, int height, int padding, std::uint32_t seed)
        : y(std::size_t((width + padding) * height)), u(std::size_t((width / 2 + padding) * height / 2)), v(u.size())
    {
        std::mt19937 rng(seed);
        for (auto *plane : {&y, &u, &v})
            for (auto &b : *plane)
                b = std::uint8_t(rng());
        view = {y.data(), u.data(), v.data(), width + padding, width / 2 + padding, width / 2 + padding, width, height};
    }
};

} // namespace

TEST(PixelConversion, VectorConvertersGiveThePortableBytes)
{
    using namespace Platform::pixel_rows;
    struct Converter {
        const char *name;
        ConvertRows convert;
    };
    std::vector<Converter> converters;
    if (const ConvertRows ssse3 = ssse3Converter())
        converters.push_back({"ssse3", ssse3});
    if (const ConvertRows avx2 = avx2Converter()) {
        converters.push_back({"avx2", avx2});
        if (!avx512Converter()) {
            EXPECT_EQ(bestConverter(), avx2) << "a CPU with AVX2 must get the AVX2 converter";
        }
    }
    if (const ConvertRows avx512 = avx512Converter()) {
        converters.push_back({"avx512", avx512});
        EXPECT_EQ(bestConverter(), avx512) << "a CPU with AVX-512 and VNNI must get that converter";
    }
    if (converters.empty())
        GTEST_SKIP() << "no vector converter on this CPU";

    struct Case {
        int width, height; // of the planes; the picture is as large or larger
        int extraWidth, extraHeight;
        int srcPadding, planePadding; // bytes at the end of every row
        PixelRect rect;
    };
    std::vector<Case> cases{
        {1920, 6, 0, 0, 0, 0, {0, 0, 1920, 6}},   // whole 1080p rows, tight strides
        {1366, 8, 0, 0, 12, 7, {0, 0, 1366, 8}},  // 42 steps of 32 and a tail of 22
        {100, 10, 1, 3, 4, 3, {3, 1, 67, 7}},     // odd edges widened to 2..70 x 0..8
        {64, 4, 0, 0, 0, 0, {33, 0, 31, 4}},      // the right half, one step from x = 32
        {130, 6, 0, 0, 36, 1, {-5, -3, 500, 50}}, // clipped to the picture
    };
    // Every tail length (0..62 after 64-pixel steps, 0..30 after 32-pixel
    // ones, 0..14 after 16-pixel ones), with and without steps before it,
    // from aligned and unaligned first columns.
    for (const int x0 : {0, 2, 30})
        for (int span = 2; span <= 192; span += 2)
            cases.push_back({256, 4, 0, 0, 20, 5, {x0, 0, span, 4}});

    std::mt19937 rng(20261217);
    for (const Content content : {Content::Random, Content::Extremes})
        for (const Case &c : cases) {
            const TestPicture picture(c.width + c.extraWidth, c.height + c.extraHeight, c.srcPadding, content, rng);
            const std::uint32_t planeSeed = std::uint32_t(rng());
            PaddedPlanes expected(c.width, c.height, c.planePadding, planeSeed);
            convertWith(&convertRowsPortable, picture.buffer, c.rect, expected.view);
            for (const Converter &converter : converters) {
                PaddedPlanes actual(c.width, c.height, c.planePadding, planeSeed);
                convertWith(converter.convert, picture.buffer, c.rect, actual.view);
                const std::string where = std::string(converter.name) + " " + std::to_string(c.width) + "x" +
                                          std::to_string(c.height) + " rect " + std::to_string(c.rect.x) + "," +
                                          std::to_string(c.rect.y) + " " + std::to_string(c.rect.width) + "x" +
                                          std::to_string(c.rect.height) +
                                          (content == Content::Extremes ? " extremes" : " random");
                ASSERT_EQ(actual.y, expected.y) << where;
                ASSERT_EQ(actual.u, expected.u) << where;
                ASSERT_EQ(actual.v, expected.v) << where;
            }
        }
}
