/*
 * Turns H.264 parameter sets into an opened decoder engine and passes it picture data whose
 * framing has been checked. configure() drops the old engine, checks the sets and the picture
 * size, and keeps a new engine only if it opens; decode() refuses to work until then. The SPS is
 * read field by field, because most fields before the size have variable length and one misread
 * bit would shift all that follow.
 */
#include "Platform/H264DecodeCore.h"

#include "Platform/MediaCodecs.h"

#include <cstring>
#include <limits>

namespace Platform {

namespace {

// Reads an RBSP (the SPS without its emulation-prevention bytes) bit by bit;
// every read past the end fails instead of inventing zeros.
class BitReader {
public:
    // Drops each 03 that follows two zero bytes, so 00 00 03 01 is stored as 00 00 01 and the read
    // methods need not know about stuffed bytes.
    explicit BitReader(std::span<const std::uint8_t> nal)
    {
        rbsp_.reserve(nal.size());
        int zeros = 0;
        for (std::uint8_t b : nal) {
            if (zeros >= 2 && b == 3) {
                // The count restarts here: in 00 00 03 00 00 03 both 03 bytes go and four zeros
                // stay.
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp_.push_back(b);
        }
    }

    bool bit(std::uint32_t *v)
    {
        if (pos_ >= rbsp_.size() * 8)
            return false;
        *v = (rbsp_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return true;
    }
    // Writes the value only when all n bits were there. With n = 0 it succeeds and gives 0, which
    // ue() needs for its one-bit code.
    bool bits(int n, std::uint32_t *v)
    {
        std::uint32_t out = 0;
        for (int i = 0; i < n; ++i) {
            std::uint32_t b = 0;
            if (!bit(&b))
                return false;
            out = (out << 1) | b;
        }
        *v = out;
        return true;
    }
    bool skip(int n)
    {
        std::uint32_t ignored = 0;
        return bits(n, &ignored);
    }
    // Unsigned exp-Golomb, at most 32 bits of value.
    bool ue(std::uint64_t *v)
    {
        // Counts zeros up to the first 1, then reads that many more bits: 00101 has two zeros and
        // rest 01, so the value is 3 + 1 = 4.
        int leading = 0;
        std::uint32_t b = 0;
        for (;;) {
            if (!bit(&b))
                return false;
            if (b)
                break;
            // With at most 31 zeros the largest result is 2^32 - 2, which the size arithmetic in
            // spsPictureSize() counts on.
            if (++leading > 31)
                return false;
        }
        std::uint32_t rest = 0;
        if (!bits(leading, &rest))
            return false;
        *v = ((std::uint64_t(1) << leading) - 1) + rest;
        return true;
    }
    // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2.
    bool se(std::int64_t *v)
    {
        std::uint64_t u = 0;
        if (!ue(&u))
            return false;
        *v = (u & 1) ? std::int64_t((u + 1) / 2) : -std::int64_t(u / 2);
        return true;
    }

private:
    std::vector<std::uint8_t> rbsp_;
    std::size_t pos_ = 0;
};

// Reads a scaling list only to get past it. Its length depends on its values: once next is 0 the
// remaining entries take no bits, so last and next must be tracked as in real decoding.
bool skipScalingList(BitReader &r, int size)
{
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            std::int64_t delta = 0;
            if (!r.se(&delta) || delta < -128 || delta > 127)
                return false;
            // Adding 256 keeps the sum non-negative before the remainder: last 8 with delta -10
            // gives 254.
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// These profiles carry extra chroma, bit-depth and scaling fields in the SPS. Leaving one out
// would make the parser read the later fields at the wrong bit.
bool isHighProfile(std::uint32_t profile)
{
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135:
        return true;
    default:
        return false;
    }
}

void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

// Gives the picture size after cropping. Width and height are written only on success; a missing
// bit or an out-of-range value returns false.
bool H264DecodeCore::spsPictureSize(std::span<const std::uint8_t> sps, int *width, int *height)
{
    if (sps.size() < 4 || (sps[0] & 0x1f) != 7)
        return false;
    BitReader r(sps.subspan(1));
    std::uint32_t profile = 0, flag = 0;
    std::uint64_t v = 0;
    if (!r.bits(8, &profile) || !r.skip(16) || !r.ue(&v) || v > 31)
        return false;
    std::uint64_t chromaFormat = 1;
    bool separatePlanes = false;
    if (isHighProfile(profile)) {
        if (!r.ue(&chromaFormat) || chromaFormat > 3)
            return false;
        if (chromaFormat == 3) {
            if (!r.bit(&flag))
                return false;
            separatePlanes = flag;
        }
        std::uint64_t depth = 0;
        if (!r.ue(&depth) || depth > 6 || !r.ue(&depth) || depth > 6 || !r.skip(1) || !r.bit(&flag))
            return false;
        if (flag) {
            const int lists = chromaFormat != 3 ? 8 : 12;
            // The first six lists have 16 entries, the others 64; a list whose flag is 0 takes no
            // further bits.
            for (int i = 0; i < lists; ++i) {
                if (!r.bit(&flag))
                    return false;
                if (flag && !skipScalingList(r, i < 6 ? 16 : 64))
                    return false;
            }
        }
    }
    if (!r.ue(&v) || v > 12)  // log2_max_frame_num_minus4
        return false;
    std::uint64_t pocType = 0;
    if (!r.ue(&pocType) || pocType > 2)
        return false;
    if (pocType == 0) {
        if (!r.ue(&v) || v > 12)
            return false;
    } else if (pocType == 1) {
        std::int64_t s = 0;
        std::uint64_t cycle = 0;
        if (!r.skip(1) || !r.se(&s) || !r.se(&s) || !r.ue(&cycle) || cycle > 255)
            return false;
        for (std::uint64_t i = 0; i < cycle; ++i)
            if (!r.se(&s))
                return false;
    }
    std::uint64_t widthMbs = 0, heightUnits = 0;
    if (!r.ue(&v) || !r.skip(1) || !r.ue(&widthMbs) || !r.ue(&heightUnits))
        return false;
    std::uint32_t frameMbsOnly = 0;
    if (!r.bit(&frameMbsOnly))
        return false;
    if (!frameMbsOnly && !r.skip(1))
        return false;
    std::uint32_t cropping = 0;
    if (!r.skip(1) || !r.bit(&cropping))
        return false;
    std::uint64_t crop[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (cropping)
        for (auto &c : crop)
            if (!r.ue(&c))
                return false;
    // Crop offsets count in chroma steps: for 4:2:0 one step is 2 pixels each way, and 4 rows when
    // frameMbsOnly is 0. Separately coded planes are cropped like monochrome, pixel by pixel.
    const std::uint64_t chromaArrayType = separatePlanes ? 0 : chromaFormat;
    const std::uint64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    const std::uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    const std::uint64_t cropUnitX = chromaArrayType == 0 ? 1 : subWidth;
    const std::uint64_t cropUnitY = (chromaArrayType == 0 ? 1 : subHeight) * (2 - frameMbsOnly);
    // Values come from the ue() reads, each below 2^32: the products fit.
    const std::uint64_t codedW = (widthMbs + 1) * 16;
    // For 1920x1080 in 4:2:0 with frameMbsOnly 1, widthMbs 119 gives 1920, heightUnits 67 gives
    // 1088, and a bottom crop of 4 takes off 4 * 2 = 8 rows.
    const std::uint64_t codedH = (heightUnits + 1) * 16 * (2 - frameMbsOnly);
    const std::uint64_t cropW = cropUnitX * (crop[0] + crop[1]);
    const std::uint64_t cropH = cropUnitY * (crop[2] + crop[3]);
    // Tested before the subtraction, which would wrap round in unsigned arithmetic; equal values
    // would leave an empty picture.
    if (cropW >= codedW || cropH >= codedH)
        return false;
    const std::uint64_t w = codedW - cropW, h = codedH - cropH;
    if (w > std::uint64_t(std::numeric_limits<int>::max()) || h > std::uint64_t(std::numeric_limits<int>::max()))
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// ---------------------------------------------------------------------------

struct H264DecodeCore::Impl {
    std::unique_ptr<H264DecoderEngine> engine;  // while configured
};

H264DecodeCore::H264DecodeCore() : d(std::make_unique<Impl>()) {}

H264DecodeCore::~H264DecodeCore() = default;

bool H264DecodeCore::isConfigured() const
{
    return d->engine != nullptr;
}

void H264DecodeCore::reset()
{
    d->engine.reset();
}

// Begins with reset(), so a failed call leaves the decoder unconfigured instead of running on with
// the old parameter sets.
bool H264DecodeCore::configure(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                               std::string *error)
{
    reset();
    if (sps.size() < 4) {
        setError(error, "SPS shorter than 4 bytes (" + std::to_string(sps.size()) + ")");
        return false;
    }
    if (pps.empty()) {
        setError(error, "empty PPS");
        return false;
    }
    if (sps.size() > kMaxParameterSetSize || pps.size() > kMaxParameterSetSize) {
        setError(error, "parameter set longer than 65535 bytes");
        return false;
    }
    int width = 0, height = 0;
    if (!spsPictureSize(sps, &width, &height)) {
        setError(error, "unreadable SPS");
        return false;
    }
    if (width > kMaxPictureSide || height > kMaxPictureSide) {
        setError(error, "picture " + std::to_string(width) + "x" + std::to_string(height) + " larger than 4096x4096");
        return false;
    }

    std::string why;
    const MediaCodecsTable *codecs = MediaCodecs::get(&why);
    if (!codecs) {
        setError(error, "no H.264 decoder: " + why);
        return false;
    }
    std::unique_ptr<H264DecoderEngine> engine = codecs->makeH264Decoder();
    if (!engine || !engine->open(sps, pps, error))
        return false;
    d->engine = std::move(engine);
    return true;
}

// Each unit must have a four-byte big-endian length in front, not a start code.
std::shared_ptr<const DecodedPicture> H264DecodeCore::decode(std::span<const std::uint8_t> units,
                                                             std::string *error)
{
    if (!d->engine) {
        setError(error, "decoder not configured");
        return nullptr;
    }
    // The units' lengths must tile the buffer exactly before the library reads it.
    for (std::size_t off = 0; off < units.size();) {
        if (units.size() - off < 4) {
            setError(error, "truncated unit length");
            return nullptr;
        }
        const std::size_t n = (std::size_t(units[off]) << 24) | (std::size_t(units[off + 1]) << 16) |
                              (std::size_t(units[off + 2]) << 8) | units[off + 3];
        // Compared by subtraction so that a huge n cannot overflow a sum. In a ten-byte buffer
        // that starts 00 00 00 06, n is 6, exactly what is left, and off moves to 10.
        if (n > units.size() - off - 4) {
            setError(error, "unit length past the end");
            return nullptr;
        }
        off += 4 + n;
    }
    // An empty buffer never enters the loop above, so it needs its own refusal.
    if (units.empty()) {
        setError(error, "empty unit");
        return nullptr;
    }
    return d->engine->decode(units, error);
}

} // namespace Platform
