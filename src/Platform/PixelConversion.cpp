/*
 * Converts a changed rectangle of a BGRA picture into the matching part of an I420 picture,
 * leaving the rest of the planes as they were. The rectangle is first clipped and widened to even
 * edges, because one U and one V sample cover a block of two by two pixels. The row loop relies on
 * that and does no bounds checks of its own.
 */
#include "Platform/PixelConversion.h"

#include <algorithm>

namespace Platform {

namespace {

// Plain loops over fixed-point BT.601 coefficients; built twice (AVX2 and the
// baseline) and picked at load time, the compiler vectorises both. The pick
// is made by a resolver that runs before ThreadSanitizer's runtime is up, so
// that build keeps the baseline only.
#if defined(__SANITIZE_THREAD__)
#define VEMORA_CONVERT_CLONES
#else
#define VEMORA_CONVERT_CLONES __attribute__((target_clones("avx2", "default")))
#endif
VEMORA_CONVERT_CLONES
void convertRows(const std::uint8_t *src, int srcStride, int x0, int x1, int y0, int y1, std::uint8_t *Y, int yStride,
                 std::uint8_t *U, int uStride, std::uint8_t *V, int vStride)
{
    // Two rows per round, so y0 and y1 must be even; an odd y1 would read and write one row too
    // far.
    for (int y = y0; y < y1; y += 2) {
        const std::uint8_t *r0 = src + std::size_t(y) * std::size_t(srcStride);
        const std::uint8_t *r1 = r0 + srcStride;
        std::uint8_t *y0row = Y + std::size_t(y) * std::size_t(yStride);
        std::uint8_t *y1row = y0row + yStride;
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t *p = r0 + 4 * x;
            const std::uint8_t *q = r1 + 4 * x;
            // Bytes lie in the order B, G, R. The weights are in 256ths, 128 rounds and 16 << 8 is
            // the black offset: black gives 4224 >> 8 = 16, white (56100 + 4224) >> 8 = 235.
            y0row[x] = std::uint8_t((66 * p[2] + 129 * p[1] + 25 * p[0] + 128 + (16 << 8)) >> 8);
            y1row[x] = std::uint8_t((66 * q[2] + 129 * q[1] + 25 * q[0] + 128 + (16 << 8)) >> 8);
        }
        std::uint8_t *u = U + std::size_t(y / 2) * std::size_t(uStride);
        std::uint8_t *v = V + std::size_t(y / 2) * std::size_t(vStride);
        for (int x = x0 / 2; x < x1 / 2; ++x) {
            const std::uint8_t *p = r0 + 8 * x;
            const std::uint8_t *q = r1 + 8 * x;
            const int b = p[0] + p[4] + q[0] + q[4];
            const int g = p[1] + p[5] + q[1] + q[5];
            const int r = p[2] + p[6] + q[2] + q[6];
            // b, g and r are sums of four pixels, so the shift is 10 instead of 8 and averages
            // them too. The offset keeps the value positive: pure blue has b = 1020 and gives
            // 245824 >> 10 = 240.
            u[x] = std::uint8_t((-38 * r - 74 * g + 112 * b + 512 + (128 << 10)) >> 10);
            v[x] = std::uint8_t((112 * r - 94 * g - 18 * b + 512 + (128 << 10)) >> 10);
        }
    }
}

} // namespace

void convertBgraToI420(const FrameBuffer &src, const PixelRect &rect, const I420Planes &dst)
{
    // An odd last column or row has no full chroma block and is left out: a width of 1367 is
    // treated as 1366.
    const PixelRect bounds{0, 0, dst.width & ~1, dst.height & ~1};
    PixelRect r = rect.intersected(bounds);
    // The source may be larger than the target but not smaller; otherwise nothing is written.
    if (r.isEmpty() || !src.data || src.width < bounds.width || src.height < bounds.height)
        return;
    // Edges move outward to even positions, so x = 3 with width 4 becomes 2 to 8 and no touched
    // chroma block is half updated.
    const int x0 = r.x & ~1;
    const int y0 = r.y & ~1;
    const int x1 = std::min(bounds.width, (r.x + r.width + 1) & ~1);
    const int y1 = std::min(bounds.height, (r.y + r.height + 1) & ~1);
    convertRows(src.data, src.stride, x0, x1, y0, y1, dst.y, dst.yStride, dst.u, dst.uStride, dst.v, dst.vStride);
}

} // namespace Platform
