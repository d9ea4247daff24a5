#include "Platform/PixelConversion.h"
#include "MediaTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
        const auto frame = castsupport::solidFrame(8, 4, c.rgb, 1, 1);
        Planes p(8, 4);
        convertBgraToI420(*frame.buffer, {0, 0, 8, 4}, p.view());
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
