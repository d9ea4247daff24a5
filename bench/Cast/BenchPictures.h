#pragma once
// The pictures the cast benchmarks show, drawn the same way for the screen
// animator (on an X server) and the encoder benchmark (in memory): 0xRRGGBB
// pixels, rows of `width` pixels.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchpictures {

// A document-like page: a coloured side bar, lines of "letters", a
// photo-like block every 600 rows. Twice the screen's height lets it scroll.
inline std::vector<std::uint32_t> documentPage(int width, int height)
{
    std::vector<std::uint32_t> px(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t c = 0xFAFAFA;
            if (x < width / 8) {
                c = 0x2050A0 + std::uint32_t((y / 40) % 4) * 0x101010; // side bar
            } else if (x > width / 2 && x < width - 80 && (y % 600) > 100 && (y % 600) < 420) {
                const double fx = double(x) / width, fy = double(y % 600) / 320.0;
                const auto r = std::uint32_t(127 + 120 * std::sin(6 * fx + 2 * fy));
                const auto g = std::uint32_t(127 + 120 * std::sin(4 * fy + 3 * fx * fy));
                const auto b = std::uint32_t(127 + 120 * std::cos(5 * fx - 2 * fy));
                c = (r << 16) | (g << 8) | b; // photo-like block
            } else {
                const int line = y / 24, inLine = y % 24;
                const int word = (x / 9 + line * 7) % 13;
                if (inLine > 6 && inLine < 19 && word < 10 && ((x * 31 + y * 17 + line) % 7) < 4)
                    c = 0x202020; // "letters"
            }
            px[std::size_t(y) * std::size_t(width) + std::size_t(x)] = c;
        }
    return px;
}

// The moving picture: frame `f` of a 960x540 clip (gradients and a square
// that moves), written with `stride` pixels a row.
constexpr int kVideoWidth = 960;
constexpr int kVideoHeight = 540;
constexpr int kVideoFrames = 16;
inline void drawVideoFrame(std::uint32_t *dst, int stride, int f)
{
    for (int y = 0; y < kVideoHeight; ++y)
        for (int x = 0; x < kVideoWidth; ++x) {
            const auto r = std::uint32_t((x + f * 16) & 0xff);
            const auto g = std::uint32_t((y * 2 + f * 8) & 0xff);
            const auto b = std::uint32_t(((x ^ y) + f * 24) & 0xff);
            std::uint32_t c = (r << 16) | (g << 8) | b;
            const int sx = (f * 37) % (kVideoWidth - 120), sy = (f * 23) % (kVideoHeight - 120);
            if (x >= sx && x < sx + 120 && y >= sy && y < sy + 120)
                c = 0xFFFFFF - c; // a moving square
            dst[std::size_t(y) * std::size_t(stride) + std::size_t(x)] = c;
        }
}

} // namespace benchpictures
