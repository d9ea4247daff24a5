#include "Platform/PixelConversion.h"
#include "Platform/PixelConversionRows.h"

#include <algorithm>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEMORA_PIXEL_X86 1
#endif

namespace Platform::pixel_rows {

namespace {

// The two source rows and the plane rows that the row pair at `y` (even) writes.
struct RowPair {
    const std::uint8_t *r0, *r1;
    std::uint8_t *y0row, *y1row, *u, *v;
};

RowPair rowPair(const std::uint8_t *src, int srcStride, int y, const I420Planes &dst)
{
    const std::uint8_t *r0 = src + std::size_t(y) * std::size_t(srcStride);
    std::uint8_t *y0row = dst.y + std::size_t(y) * std::size_t(dst.yStride);
    return {r0,
            r0 + srcStride,
            y0row,
            y0row + dst.yStride,
            dst.u + std::size_t(y / 2) * std::size_t(dst.uStride),
            dst.v + std::size_t(y / 2) * std::size_t(dst.vStride)};
}

} // namespace

// Fixed-point BT.601, limited range. Luma: Y = (66R + 129G + 25B + 128) / 256
// + 16. Chroma from the sums of the 2x2 block (four times the mean, hence the
// shift by 10): U = (-38R - 74G + 112B + 512) / 1024 + 128, V alike. Every
// other converter must give exactly these bytes.
void convertRowsPortable(const std::uint8_t *src, int srcStride, int x0, int x1, int y0, int y1, const I420Planes &dst)
{
    for (int y = y0; y < y1; y += 2) {
        const auto [r0, r1, y0row, y1row, u, v] = rowPair(src, srcStride, y, dst);
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t *p = r0 + 4 * x;
            const std::uint8_t *q = r1 + 4 * x;
            y0row[x] = std::uint8_t((66 * p[2] + 129 * p[1] + 25 * p[0] + 128 + (16 << 8)) >> 8);
            y1row[x] = std::uint8_t((66 * q[2] + 129 * q[1] + 25 * q[0] + 128 + (16 << 8)) >> 8);
        }
        for (int x = x0 / 2; x < x1 / 2; ++x) {
            const std::uint8_t *p = r0 + 8 * x;
            const std::uint8_t *q = r1 + 8 * x;
            const int b = p[0] + p[4] + q[0] + q[4];
            const int g = p[1] + p[5] + q[1] + q[5];
            const int r = p[2] + p[6] + q[2] + q[6];
            u[x] = std::uint8_t((-38 * r - 74 * g + 112 * b + 512 + (128 << 10)) >> 10);
            v[x] = std::uint8_t((112 * r - 94 * g - 18 * b + 512 + (128 << 10)) >> 10);
        }
    }
}

#ifdef VEMORA_PIXEL_X86
namespace {

// The vector converters take 16 (SSSE3) or 32 (AVX2) pixels of a row pair per
// step; the columns left over at the end of a row go through the portable
// code. Built for their instruction sets by function attribute only, so the
// binary runs on any x86-64 and the choice is made at run time. Same
// arithmetic as the portable code:
//   - luma: one multiply-add of byte pairs over B, G, R, G of every pixel
//     gives 25B + 67G and 66R + 62G, each below 2^15 so the saturating
//     instruction cannot clip them; their sum (at most 56100, 60324 with the
//     rounding and offset) wraps in the 16-bit horizontal add but fits
//     unsigned, and the shift is a logical one;
//   - chroma: the 2x2 sums of B, G, R (at most 1020) as words, weighted in
//     32 bits.

// SSSE3: 16 pixels of a row pair, 4 loads of 4 pixels per row.

__attribute__((target("ssse3"))) inline __m128i lumaTerms(__m128i bgra)
{
    const __m128i pickBgrg = _mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13);
    const __m128i weights = _mm_set1_epi32(25 | 67 << 8 | 66 << 16 | 62 << 24);
    return _mm_maddubs_epi16(_mm_shuffle_epi8(bgra, pickBgrg), weights);
}

// 16 pixels of one row -> 16 luma bytes.
__attribute__((target("ssse3"))) inline __m128i luma16(const __m128i px[4])
{
    const __m128i bias = _mm_set1_epi16(128 + (16 << 8));
    const __m128i lo = _mm_hadd_epi16(lumaTerms(px[0]), lumaTerms(px[1]));
    const __m128i hi = _mm_hadd_epi16(lumaTerms(px[2]), lumaTerms(px[3]));
    return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, bias), 8), _mm_srli_epi16(_mm_add_epi16(hi, bias), 8));
}

// 4 pixels of each row of a pair -> the 2x2 sums of B, G, R, A of 2 blocks:
// the same channel of neighbouring pixels put side by side (B0 B1 G0 G1 ...)
// and added by a multiply-add with 1, then the two rows added.
__attribute__((target("ssse3"))) inline __m128i blockSums(__m128i top, __m128i bottom)
{
    const __m128i pairChannels = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i ones = _mm_set1_epi8(1);
    return _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(top, pairChannels), ones),
                         _mm_maddubs_epi16(_mm_shuffle_epi8(bottom, pairChannels), ones));
}

// 4 blocks (two results of blockSums) -> 4 chroma values as 32-bit numbers.
__attribute__((target("ssse3"))) inline __m128i chroma4(__m128i sumsA, __m128i sumsB, __m128i weights)
{
    const __m128i bias = _mm_set1_epi32(512 + (128 << 10));
    const __m128i sums = _mm_hadd_epi32(_mm_madd_epi16(sumsA, weights), _mm_madd_epi16(sumsB, weights));
    return _mm_srai_epi32(_mm_add_epi32(sums, bias), 10);
}

__attribute__((target("ssse3"))) void convertRowsSsse3(const std::uint8_t *src, int srcStride, int x0, int x1, int y0,
                                                       int y1, const I420Planes &dst)
{
    constexpr int step = 16;
    const __m128i uWeights = _mm_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0);
    const __m128i vWeights = _mm_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0);
    for (int y = y0; y < y1; y += 2) {
        const auto [r0, r1, y0row, y1row, u, v] = rowPair(src, srcStride, y, dst);
        int x = x0;
        for (; x + step <= x1; x += step) {
            __m128i top[4];
            __m128i bottom[4];
            for (int i = 0; i < 4; ++i) {
                top[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r0 + 4 * std::size_t(x + 4 * i)));
                bottom[i] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r1 + 4 * std::size_t(x + 4 * i)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y0row + x), luma16(top));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(y1row + x), luma16(bottom));

            __m128i sums[4];
            for (int i = 0; i < 4; ++i)
                sums[i] = blockSums(top[i], bottom[i]);
            // Signed packs: the values are at most 240.
            const __m128i uWords =
                _mm_packs_epi32(chroma4(sums[0], sums[1], uWeights), chroma4(sums[2], sums[3], uWeights));
            const __m128i vWords =
                _mm_packs_epi32(chroma4(sums[0], sums[1], vWeights), chroma4(sums[2], sums[3], vWeights));
            const __m128i uv = _mm_packus_epi16(uWords, vWords);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(u + x / 2), uv);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(v + x / 2), _mm_srli_si128(uv, 8));
        }
        if (x < x1)
            convertRowsPortable(src, srcStride, x, x1, y, y + 2, dst);
    }
}

// AVX2: 32 pixels of a row pair, 4 loads of 8 pixels per row. The 256-bit
// packs and horizontal adds work per 128-bit lane, so the results are put
// back in order by a permutation at the end.

__attribute__((target("avx2"))) inline __m256i lumaTerms(__m256i bgra)
{
    const __m256i pickBgrg = _mm256_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13, //
                                              0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13);
    const __m256i weights = _mm256_set1_epi32(25 | 67 << 8 | 66 << 16 | 62 << 24);
    return _mm256_maddubs_epi16(_mm256_shuffle_epi8(bgra, pickBgrg), weights);
}

// 32 pixels of one row -> 32 luma bytes, in order.
__attribute__((target("avx2"))) inline __m256i luma32(const __m256i px[4])
{
    const __m256i bias = _mm256_set1_epi16(128 + (16 << 8));
    __m256i lo = _mm256_hadd_epi16(lumaTerms(px[0]), lumaTerms(px[1]));
    __m256i hi = _mm256_hadd_epi16(lumaTerms(px[2]), lumaTerms(px[3]));
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, bias), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, bias), 8);
    // Per 128-bit lane the pack holds pixels 0-3, 8-11, 16-19, 24-27 (low)
    // and 4-7, 12-15, 20-23, 28-31 (high): interleave the 4-byte groups.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), order);
}

// 8 pixels of each row of a pair -> the 2x2 sums of B, G, R, A of 4 blocks,
// as words (at most 1020), in order; as the SSSE3 one, per lane.
__attribute__((target("avx2"))) inline __m256i blockSums(__m256i top, __m256i bottom)
{
    const __m256i pairChannels = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, //
                                                  0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1);
    return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairChannels), ones),
                            _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairChannels), ones));
}

// Weighted sums of 8 blocks (two results of blockSums) in 32 bits, with the
// rounding and the offset, shifted: per lane blocks 0, 1, 4, 5 (lane 0) and
// 2, 3, 6, 7 (lane 1).
__attribute__((target("avx2"))) inline __m256i chroma8(__m256i sumsA, __m256i sumsB, __m256i weights)
{
    const __m256i bias = _mm256_set1_epi32(512 + (128 << 10));
    const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(sumsA, weights), _mm256_madd_epi16(sumsB, weights));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, bias), 10);
}

__attribute__((target("avx2"))) void convertRowsAvx2(const std::uint8_t *src, int srcStride, int x0, int x1, int y0,
                                                     int y1, const I420Planes &dst)
{
    constexpr int step = 32;
    const __m256i uWeights = _mm256_setr_epi16(112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0, 112, -74, -38, 0);
    const __m256i vWeights = _mm256_setr_epi16(-18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0, -18, -94, 112, 0);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // After the packs and `order`, each lane holds its 16 samples in pairs
    // as 0 1 4 5 2 3 6 7 8 9 12 13 10 11 14 15.
    const __m256i chromaOrder = _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, //
                                                 0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
    for (int y = y0; y < y1; y += 2) {
        const auto [r0, r1, y0row, y1row, u, v] = rowPair(src, srcStride, y, dst);
        int x = x0;
        for (; x + step <= x1; x += step) {
            __m256i top[4];
            __m256i bottom[4];
            for (int i = 0; i < 4; ++i) {
                top[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r0 + 4 * std::size_t(x + 8 * i)));
                bottom[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(r1 + 4 * std::size_t(x + 8 * i)));
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y0row + x), luma32(top));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(y1row + x), luma32(bottom));

            __m256i sums[4];
            for (int i = 0; i < 4; ++i)
                sums[i] = blockSums(top[i], bottom[i]);
            const __m256i uWords =
                _mm256_packus_epi32(chroma8(sums[0], sums[1], uWeights), chroma8(sums[2], sums[3], uWeights));
            const __m256i vWords =
                _mm256_packus_epi32(chroma8(sums[0], sums[1], vWeights), chroma8(sums[2], sums[3], vWeights));
            const __m256i uv = _mm256_shuffle_epi8(
                _mm256_permutevar8x32_epi32(_mm256_packus_epi16(uWords, vWords), order), chromaOrder);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(u + x / 2), _mm256_castsi256_si128(uv));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(v + x / 2), _mm256_extracti128_si256(uv, 1));
        }
        if (x < x1)
            convertRowsPortable(src, srcStride, x, x1, y, y + 2, dst);
    }
}

// AVX-512 with VNNI: 64 pixels of a row pair, 4 loads of 16 pixels per row.
// One dot product of four bytes with four weights gives each sum whole in 32
// bits, on top of its rounding and offset:
//   - luma: the B, G, R, G bytes of a pixel (as above) with 25, 67, 66, 62;
//   - chroma: the B, G, R, A bytes of a pixel of the top row and then of the
//     one below it, with the U (or V) weights, into one sum per column; the
//     two columns of a block are added by shifting each 64-bit pair.
// The packs work per 128-bit lane: a permutation puts the results in order.

// GCC 12's AVX-512 intrinsics give their don't-care operands (the merge
// source of an unmasked operation) as a self-initialised local
// (`__m512i __Y = __Y;` in avx512fintrin.h), which its uninitialised-value
// warnings flag wherever they are inlined. No value of ours is uninitialised
// here; GCC 13's headers no longer do this.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define VEMORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vnni")))

// Dword m of the packed results comes from dword 4 * (m % 4) + m / 4.
VEMORA_AVX512 inline __m512i packedOrder()
{
    return _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
}

// 64 pixels of one row -> 64 luma bytes, in order.
VEMORA_AVX512 inline __m512i luma64(const __m512i px[4])
{
    const __m512i pickBgrg = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 1, 4, 5, 6, 5, 8, 9, 10, 9, 12, 13, 14, 13));
    const __m512i weights = _mm512_set1_epi32(25 | 67 << 8 | 66 << 16 | 62 << 24);
    const __m512i bias = _mm512_set1_epi32(128 + (16 << 8));
    __m512i y[4];
    for (int i = 0; i < 4; ++i)
        y[i] = _mm512_srli_epi32(_mm512_dpbusd_epi32(bias, _mm512_shuffle_epi8(px[i], pickBgrg), weights), 8);
    const __m512i packed = _mm512_packus_epi16(_mm512_packus_epi32(y[0], y[1]), _mm512_packus_epi32(y[2], y[3]));
    return _mm512_permutexvar_epi32(packedOrder(), packed);
}

// The chroma values of the 8 blocks of 16 pixels of a row pair, for one set
// of weights (B, G, R, A as signed bytes): in the low 32 bits of each 64-bit
// pair.
VEMORA_AVX512 inline __m512i chroma8(__m512i top, __m512i bottom, __m512i weights)
{
    const __m512i bias = _mm512_set1_epi32(512 + (128 << 10));
    const __m512i columns =
        _mm512_dpbusd_epi32(_mm512_dpbusd_epi32(_mm512_setzero_si512(), top, weights), bottom, weights);
    // The odd column's sum onto the even one's.
    const __m512i blocks = _mm512_add_epi32(columns, _mm512_srli_epi64(columns, 32));
    return _mm512_srai_epi32(_mm512_add_epi32(blocks, bias), 10);
}

VEMORA_AVX512 void convertRowsAvx512(const std::uint8_t *src, int srcStride, int x0, int x1, int y0, int y1,
                                     const I420Planes &dst)
{
    constexpr int step = 64;
    const auto weightBytes = [](int b, int g, int r) {
        return int(std::uint8_t(b)) | int(std::uint8_t(g)) << 8 | int(std::uint8_t(r)) << 16;
    };
    const __m512i uWeights = _mm512_set1_epi32(weightBytes(112, -74, -38));
    const __m512i vWeights = _mm512_set1_epi32(weightBytes(-18, -94, 112));
    // Within each lane U V U V ... -> 8 U, then 8 V.
    const __m512i splitUv = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15));
    // The U halves of the four lanes, then the V halves.
    const __m512i gatherUv = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    for (int y = y0; y < y1; y += 2) {
        const auto [r0, r1, y0row, y1row, u, v] = rowPair(src, srcStride, y, dst);
        int x = x0;
        for (; x + step <= x1; x += step) {
            __m512i top[4];
            __m512i bottom[4];
            for (int i = 0; i < 4; ++i) {
                top[i] = _mm512_loadu_si512(r0 + 4 * std::size_t(x + 16 * i));
                bottom[i] = _mm512_loadu_si512(r1 + 4 * std::size_t(x + 16 * i));
            }
            _mm512_storeu_si512(y0row + x, luma64(top));
            _mm512_storeu_si512(y1row + x, luma64(bottom));

            // U of each block in the even 32-bit words, V in the odd ones.
            __m512i uv[4];
            for (int i = 0; i < 4; ++i)
                uv[i] = _mm512_mask_blend_epi32(0xAAAA, chroma8(top[i], bottom[i], uWeights),
                                                _mm512_slli_epi64(chroma8(top[i], bottom[i], vWeights), 32));
            const __m512i packed =
                _mm512_packus_epi16(_mm512_packus_epi32(uv[0], uv[1]), _mm512_packus_epi32(uv[2], uv[3]));
            const __m512i planar = _mm512_permutexvar_epi64(
                gatherUv, _mm512_shuffle_epi8(_mm512_permutexvar_epi32(packedOrder(), packed), splitUv));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(u + x / 2), _mm512_castsi512_si256(planar));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(v + x / 2), _mm512_extracti64x4_epi64(planar, 1));
        }
        if (x < x1)
            convertRowsPortable(src, srcStride, x, x1, y, y + 2, dst);
    }
}

#undef VEMORA_AVX512
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

} // namespace
#endif

ConvertRows ssse3Converter()
{
#ifdef VEMORA_PIXEL_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("ssse3"))
        return &convertRowsSsse3;
#endif
    return nullptr;
}

ConvertRows avx2Converter()
{
#ifdef VEMORA_PIXEL_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &convertRowsAvx2;
#endif
    return nullptr;
}

ConvertRows avx512Converter()
{
#ifdef VEMORA_PIXEL_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vnni"))
        return &convertRowsAvx512;
#endif
    return nullptr;
}

ConvertRows bestConverter()
{
    static const ConvertRows best = [] {
        if (const ConvertRows avx512 = avx512Converter())
            return avx512;
        if (const ConvertRows avx2 = avx2Converter())
            return avx2;
        if (const ConvertRows ssse3 = ssse3Converter())
            return ssse3;
        return &convertRowsPortable;
    }();
    return best;
}

void convertWith(ConvertRows convert, const FrameBuffer &src, const PixelRect &rect, const I420Planes &dst)
{
    const PixelRect bounds{0, 0, dst.width & ~1, dst.height & ~1};
    PixelRect r = rect.intersected(bounds);
    if (r.isEmpty() || !src.data || src.width < bounds.width || src.height < bounds.height)
        return;
    const int x0 = r.x & ~1;
    const int y0 = r.y & ~1;
    const int x1 = std::min(bounds.width, (r.x + r.width + 1) & ~1);
    const int y1 = std::min(bounds.height, (r.y + r.height + 1) & ~1);
    convert(src.data, src.stride, x0, x1, y0, y1, dst);
}

} // namespace Platform::pixel_rows

namespace Platform {

void convertBgraToI420(const FrameBuffer &src, const PixelRect &rect, const I420Planes &dst)
{
    pixel_rows::convertWith(pixel_rows::bestConverter(), src, rect, dst);
}

} // namespace Platform
