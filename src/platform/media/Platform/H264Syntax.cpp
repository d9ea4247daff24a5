/*
 * Takes H.264 parameter sets apart and gives the tools to read, write and patch slice data bit by
 * bit. A parser strips the emulation-prevention bytes with unescape(), then a BitReader walks the
 * result field by field. Fields have no markers, so one misread bit shifts everything after it and
 * even unwanted fields must be read. What is kept collects in a local set, so a failed parse
 * leaves the caller's set as it was. BitWriter and escape() go the other way.
 */
#include "Platform/H264Syntax.h"

#include <limits>

namespace Platform::h264 {

std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(payload.size());
    int zeros = 0;
    for (std::uint8_t b : payload) {
        if (zeros >= 2 && b == 3) {
            // The count starts again after a dropped 3, so 00 00 03 00 00 03 01 comes back as 00
            // 00 00 00 01.
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        rbsp.push_back(b);
    }
    return rbsp;
}

std::vector<std::uint8_t> escape(std::span<const std::uint8_t> rbsp)
{
    std::vector<std::uint8_t> out;
    out.reserve(rbsp.size() + rbsp.size() / 64 + 1);
    int zeros = 0;
    for (std::uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The inserted 3 breaks the run, and the line below then counts b itself: four zeros
            // become 00 00 03 00 00.
            zeros = 0;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

bool BitReader::bit(std::uint32_t *v)
{
    if (m_pos >= m_data.size() * 8)
        return false;
    *v = (m_data[m_pos / 8] >> (7 - m_pos % 8)) & 1u;
    ++m_pos;
    return true;
}

// An n of 0 gives 0 and succeeds, which ue() relies on for the one-bit code of 0. On failure *v
// keeps its value, but the bits already read stay consumed.
bool BitReader::bits(int n, std::uint32_t *v)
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

bool BitReader::skip(int n)
{
    std::uint32_t ignored = 0;
    return bits(n, &ignored);
}

bool BitReader::ue(std::uint64_t *v)
{
    int leading = 0;
    std::uint32_t b = 0;
    for (;;) {
        if (!bit(&b))
            return false;
        if (b)
            break;
        // With at most 31 zeros the largest value is 2^32 - 2, and the bits() call below stays
        // within its limit of 32.
        if (++leading > 31)
            return false;
    }
    // The bits after the first 1 count on from 2^leading - 1: for 00101, leading is 2 and rest is
    // 1, so the value is 3 + 1 = 4.
    std::uint32_t rest = 0;
    if (!bits(leading, &rest))
        return false;
    *v = ((std::uint64_t(1) << leading) - 1) + rest;
    return true;
}

bool BitReader::se(std::int64_t *v)
{
    // Odd codes are positive, even ones zero or negative: 1, 2, 3, 4 stand for 1, -1, 2, -2.
    std::uint64_t u = 0;
    if (!ue(&u))
        return false;
    *v = (u & 1) ? std::int64_t((u + 1) / 2) : -std::int64_t(u / 2);
    return true;
}

void BitWriter::bits(std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        // A byte is added only when its first bit arrives, so an aligned writer has no empty byte
        // at its end.
        if (m_bits == 0)
            m_bytes.push_back(0);
        if ((v >> i) & 1u)
            m_bytes.back() |= std::uint8_t(0x80u >> m_bits);
        m_bits = (m_bits + 1) % 8;
    }
}

void BitWriter::ue(std::uint64_t v)
{
    // v + 1 in binary behind as many zeros as it has bits after the first.
    const std::uint64_t code = v + 1;
    int length = 0;
    while ((code >> length) > 1)
        ++length;
    bits(0, length);
    for (int i = length; i >= 0; --i)
        bit(((code >> i) & 1u) != 0);
}

void BitWriter::se(std::int64_t v) { ue(v > 0 ? std::uint64_t(v) * 2 - 1 : std::uint64_t(-v) * 2); }

void BitWriter::trailingBits()
{
    bit(true);
    while (m_bits != 0)
        bit(false);
}

// The bits must lie inside rbsp, which keeps its length. The data must be unescaped, since a new
// value can make or remove a run that needs an emulation-prevention byte.
void overwriteBits(std::vector<std::uint8_t> &rbsp, std::size_t pos, int n, std::uint32_t v)
{
    for (int i = 0; i < n; ++i, ++pos) {
        const std::uint8_t mask = std::uint8_t(0x80u >> (pos % 8));
        if ((v >> (n - 1 - i)) & 1u)
            rbsp[pos / 8] |= mask;
        else
            rbsp[pos / 8] &= std::uint8_t(~mask);
    }
}

namespace {

// Walks one scaling list only to find its end. Once next is 0 the stream holds no more deltas and
// the remaining entries take no bits, so a first delta of -8 (8 - 8 = 0) ends the list after one
// code.
bool skipScalingList(BitReader &r, int size)
{
    std::int64_t last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            std::int64_t delta = 0;
            if (!r.se(&delta) || delta < -128 || delta > 127)
                return false;
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
    return true;
}

// Profiles whose sequence parameter set carries the chroma format, bit depths and scaling lists.
// For a profile missing here, those fields would be read as the frame-number length and what
// follows it.
bool isHighProfile(std::uint32_t profile)
{
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135: return true;
    default: return false;
    }
}

} // namespace

bool parseSps(std::span<const std::uint8_t> nal, SequenceParameterSet &sps)
{
    if (nal.size() < 4 || (nal[0] & 0x1f) != 7)
        return false;
    const std::vector<std::uint8_t> rbsp = unescape(nal.subspan(1));
    BitReader r(rbsp);
    SequenceParameterSet s;
    std::uint32_t flag = 0;
    std::uint64_t v = 0;
    if (!r.bits(8, &s.profile) || !r.skip(16) || !r.ue(&v) || v > 31)
        return false;
    s.spsId = std::uint32_t(v);
    std::uint64_t chromaFormat = 1;
    if (isHighProfile(s.profile)) {
        if (!r.ue(&chromaFormat) || chromaFormat > 3)
            return false;
        if (chromaFormat == 3) {
            if (!r.bit(&flag))
                return false;
            s.separateColourPlane = flag;
        }
        std::uint64_t depth = 0;
        if (!r.ue(&depth) || depth > 6 || !r.ue(&depth) || depth > 6 || !r.skip(1) || !r.bit(&flag))
            return false;
        if (flag) {
            // Six 4x4 lists of 16 entries come first; the 8x8 lists of 64 number two, or six for
            // 4:4:4.
            const int lists = chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists; ++i) {
                if (!r.bit(&flag))
                    return false;
                if (flag && !skipScalingList(r, i < 6 ? 16 : 64))
                    return false;
            }
        }
    }
    s.chromaArrayType = s.separateColourPlane ? 0 : std::uint32_t(chromaFormat);
    if (!r.ue(&v) || v > 12) // log2_max_frame_num_minus4
        return false;
    s.log2MaxFrameNum = int(v) + 4;
    if (!r.ue(&v) || v > 2)
        return false;
    s.pocType = int(v);
    if (s.pocType == 0) {
        if (!r.ue(&v) || v > 12)
            return false;
        s.log2MaxPocLsb = int(v) + 4;
    } else if (s.pocType == 1) {
        std::int64_t offset = 0;
        std::uint64_t cycle = 0;
        if (!r.bit(&flag) || !r.se(&offset) || !r.se(&offset) || !r.ue(&cycle) || cycle > 255)
            return false;
        s.deltaPicOrderAlwaysZero = flag;
        for (std::uint64_t i = 0; i < cycle; ++i)
            if (!r.se(&offset))
                return false;
    }
    std::uint64_t widthMbs = 0, heightUnits = 0;
    if (!r.ue(&v) || v > 16 || !r.skip(1) || !r.ue(&widthMbs) || !r.ue(&heightUnits))
        return false;
    s.maxNumRefFrames = std::uint32_t(v);
    std::uint32_t frameMbsOnly = 0;
    if (!r.bit(&frameMbsOnly))
        return false;
    s.frameMbsOnly = frameMbsOnly;
    if (!frameMbsOnly && !r.skip(1))
        return false;
    std::uint32_t cropping = 0;
    if (!r.skip(1) || !r.bit(&cropping))
        return false;
    std::uint64_t crop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    if (cropping)
        for (auto &c : crop)
            if (!r.ue(&c))
                return false;
    // Cropping counts in chroma samples, and in line pairs when fields are allowed. A 4:2:0
    // frame-only 1080p stream has 68 macroblock rows, 1088 lines; a bottom crop of 4 takes off 4 *
    // 2 = 8, leaving 1080.
    const std::uint64_t subWidth = (s.chromaArrayType == 1 || s.chromaArrayType == 2) ? 2 : 1;
    const std::uint64_t subHeight = s.chromaArrayType == 1 ? 2 : 1;
    const std::uint64_t cropUnitX = s.chromaArrayType == 0 ? 1 : subWidth;
    const std::uint64_t cropUnitY = (s.chromaArrayType == 0 ? 1 : subHeight) * (2 - frameMbsOnly);
    // Values come from the ue() reads, each below 2^32: the products fit.
    const std::uint64_t codedW = (widthMbs + 1) * 16;
    const std::uint64_t codedH = (heightUnits + 1) * 16 * (2 - frameMbsOnly);
    const std::uint64_t cropW = cropUnitX * (crop[0] + crop[1]);
    const std::uint64_t cropH = cropUnitY * (crop[2] + crop[3]);
    // Checked before the subtraction, which in unsigned arithmetic would wrap to a huge size.
    if (cropW >= codedW || cropH >= codedH)
        return false;
    const std::uint64_t w = codedW - cropW, h = codedH - cropH;
    if (w > std::uint64_t(std::numeric_limits<int>::max()) || h > std::uint64_t(std::numeric_limits<int>::max()))
        return false;
    s.widthMbs = std::uint32_t(widthMbs + 1);
    s.heightMapUnits = std::uint32_t(heightUnits + 1);
    s.width = int(w);
    s.height = int(h);
    sps = s;
    return true;
}

bool parsePps(std::span<const std::uint8_t> nal, PictureParameterSet &pps)
{
    if (nal.size() < 2 || (nal[0] & 0x1f) != 8)
        return false;
    const std::vector<std::uint8_t> rbsp = unescape(nal.subspan(1));
    BitReader r(rbsp);
    PictureParameterSet p;
    std::uint64_t v = 0;
    std::uint32_t flag = 0;
    if (!r.ue(&v) || v > 255)
        return false;
    p.ppsId = std::uint32_t(v);
    if (!r.ue(&v) || v > 31)
        return false;
    p.spsId = std::uint32_t(v);
    if (!r.bit(&flag))
        return false;
    p.cabac = flag;
    if (!r.bit(&flag))
        return false;
    p.bottomFieldPicOrderPresent = flag;
    if (!r.ue(&v) || v > 7)
        return false;
    p.sliceGroups = std::uint32_t(v + 1);
    if (p.sliceGroups > 1)
        return true; // slice-group maps are not read: such a set is only reported
    if (!r.ue(&v) || v > 31)
        return false;
    p.numRefIdxL0Default = std::uint32_t(v + 1);
    if (!r.ue(&v) || v > 31) // num_ref_idx_l1_default_active_minus1
        return false;
    std::uint32_t bipred = 0;
    if (!r.bit(&flag) || !r.bits(2, &bipred) || bipred > 2)
        return false;
    p.weightedPred = flag;
    std::int64_t qp = 0;
    // The value is relative to 26. Each bit of depth above 8 lowers the minimum by 6, so by 36 at
    // 14 bits. This set does not hold the depth, so the widest range is accepted: 26 - 62 = -36 up
    // to 51.
    if (!r.se(&qp) || qp < -26 - 36 || qp > 25)
        return false;
    p.picInitQp = int(26 + qp);
    std::int64_t ignored = 0;
    if (!r.se(&ignored) || !r.se(&ignored)) // pic_init_qs, chroma_qp_index_offset
        return false;
    if (!r.bit(&flag))
        return false;
    p.deblockingControlPresent = flag;
    // Parsing stops at the last field kept; anything after it is left unread.
    if (!r.skip(1) || !r.bit(&flag)) // constrained_intra_pred, redundant_pic_cnt_present
        return false;
    p.redundantPicCntPresent = flag;
    pps = p;
    return true;
}

} // namespace Platform::h264
