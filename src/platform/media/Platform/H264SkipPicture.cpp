#include "Platform/H264SkipPicture.h"

#include <algorithm>
#include <array>

namespace Platform {

namespace {

// The arithmetic coder's range of the less probable symbol, by probability
// state and quarter of the current range.
constexpr std::array<std::array<std::uint8_t, 4>, 64> kRangeLps = {{
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205}, {116, 142, 169, 195},
    {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166}, {95, 116, 137, 158},  {90, 110, 130, 150},
    {85, 104, 123, 142},  {81, 99, 117, 135},   {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},
    {66, 80, 95, 110},    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},     {41, 50, 59, 69},
    {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},     {33, 41, 48, 56},     {32, 39, 46, 53},
    {30, 37, 43, 50},     {29, 35, 41, 48},     {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},
    {23, 28, 33, 39},     {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},     {14, 18, 21, 24},
    {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},     {12, 14, 17, 20},     {11, 14, 16, 19},
    {11, 13, 15, 18},     {10, 12, 15, 17},     {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},
    {8, 10, 12, 14},      {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
}};

// The slice QP of a CABAC repeat: its value only sets the contexts' starting
// probabilities (skipped macroblocks carry no residual), and at 51 "skipped"
// starts as the more probable symbol, which is all the coder below codes.
constexpr int kCabacSliceQp = 51;

// The arithmetic coder of an all-skipped slice: every bin is either a
// skip flag equal to its context's more probable value, or an end-of-slice flag.
class SkipSliceCoder {
public:
    SkipSliceCoder(h264::BitWriter &out, int state) : m_out(out), m_state(state) {}

    void mostProbable()
    {
        m_range -= kRangeLps[std::size_t(m_state)][(m_range >> 6) & 3];
        if (m_state < 62)
            ++m_state;
        renormalise();
    }
    void terminate(bool last)
    {
        m_range -= 2;
        if (!last) {
            renormalise();
            return;
        }
        m_low += m_range;
        m_range = 2;
        renormalise();
        put((m_low >> 9) & 1);
        // Its last bit is the slice's stop bit.
        m_out.bits(((m_low >> 7) & 3) | 1, 2);
    }

private:
    void renormalise()
    {
        while (m_range < 256) {
            if (m_low < 256) {
                put(0);
            } else if (m_low >= 512) {
                m_low -= 512;
                put(1);
            } else {
                m_low -= 256;
                ++m_outstanding;
            }
            m_range <<= 1;
            m_low <<= 1;
        }
    }
    void put(std::uint32_t b)
    {
        if (m_first)
            m_first = false;
        else
            m_out.bits(b, 1);
        for (; m_outstanding > 0; --m_outstanding)
            m_out.bits(1 - b, 1);
    }

    h264::BitWriter &m_out;
    int m_state;
    std::uint32_t m_low = 0;
    std::uint32_t m_range = 510;
    std::uint32_t m_outstanding = 0;
    bool m_first = true;
};

// The starting probability state of the P-slice skip flag whose neighbours
// are skipped too (context 11, initialisation 0: m = 23, n = 33), when that
// state's more probable value is "skipped"; -1 otherwise.
int skipFlagState(int sliceQp)
{
    const int qp = std::clamp(sliceQp, 0, 51);
    const int pre = std::clamp(((23 * qp) >> 4) + 33, 1, 126);
    return pre > 63 ? pre - 64 : -1;
}

void appendLengthPrefixed(std::vector<std::uint8_t> &out, const std::vector<std::uint8_t> &nal)
{
    const std::size_t n = nal.size();
    out.push_back(std::uint8_t(n >> 24));
    out.push_back(std::uint8_t(n >> 16));
    out.push_back(std::uint8_t(n >> 8));
    out.push_back(std::uint8_t(n));
    out.insert(out.end(), nal.begin(), nal.end());
}

// A NAL unit from its header byte and RBSP, emulation prevention put in.
std::vector<std::uint8_t> makeNal(std::uint8_t header, const std::vector<std::uint8_t> &rbsp)
{
    std::vector<std::uint8_t> nal{header};
    const std::vector<std::uint8_t> escaped = h264::escape(rbsp);
    nal.insert(nal.end(), escaped.begin(), escaped.end());
    if (nal.back() == 0)
        nal.push_back(3); // an RBSP may not end in a zero byte on the wire
    return nal;
}

} // namespace

void H264SkipPictureWriter::reset()
{
    m_spsBytes.clear();
    m_ppsBytes.clear();
    m_usable = false;
    m_havePicture = false;
    m_offset = 0;
}

bool H264SkipPictureWriter::takeParameterSets(const VideoFormatDescription &format)
{
    if (format.parameterSets.size() < 2)
        return false;
    if (format.parameterSets[0] == m_spsBytes && format.parameterSets[1] == m_ppsBytes)
        return m_usable;
    reset();
    m_spsBytes = format.parameterSets[0];
    m_ppsBytes = format.parameterSets[1];
    if (!h264::parseSps(m_spsBytes, m_sps) || !h264::parsePps(m_ppsBytes, m_pps))
        return false;
    m_usable = m_sps.frameMbsOnly && !m_sps.separateColourPlane && m_sps.maxNumRefFrames == 1 &&
               m_pps.sliceGroups == 1 && m_pps.spsId == m_sps.spsId &&
               (!m_pps.cabac || skipFlagState(kCabacSliceQp) >= 0);
    return m_usable;
}

bool H264SkipPictureWriter::passSlice(std::vector<std::uint8_t> &nal)
{
    const int type = nal[0] & 0x1f;
    const bool idr = type == 5;
    const bool reference = (nal[0] & 0x60) != 0;
    if (idr)
        m_offset = 0;
    // The fields read lie in the first bytes; the whole slice is only
    // unescaped when it must be rewritten.
    const std::size_t readBytes = m_offset != 0 ? nal.size() - 1 : std::min<std::size_t>(nal.size() - 1, 64);
    std::vector<std::uint8_t> rbsp = h264::unescape(std::span(nal).subspan(1, readBytes));
    h264::BitReader r(rbsp);
    std::uint64_t v = 0;
    if (!r.ue(&v) || !r.ue(&v) || !r.ue(&v)) // first macroblock, slice type, picture parameter set
        return false;
    const std::size_t frameNumAt = r.position();
    std::uint32_t frameNum = 0;
    if (!r.bits(m_sps.log2MaxFrameNum, &frameNum))
        return false;
    if (idr && !r.ue(&v)) // idr_pic_id
        return false;
    std::size_t pocAt = 0;
    std::uint32_t pocLsb = 0;
    if (m_sps.pocType == 0) {
        pocAt = r.position();
        if (!r.bits(m_sps.log2MaxPocLsb, &pocLsb))
            return false;
    }
    if (m_offset != 0) {
        const std::uint32_t frameNums = 1u << m_sps.log2MaxFrameNum;
        frameNum = (frameNum + m_offset) % frameNums;
        h264::overwriteBits(rbsp, frameNumAt, m_sps.log2MaxFrameNum, frameNum);
        if (m_sps.pocType == 0) {
            // Pictures without reordering count two per frame.
            const std::uint32_t lsbs = 1u << m_sps.log2MaxPocLsb;
            pocLsb = std::uint32_t((std::uint64_t(pocLsb) + 2ull * m_offset) % lsbs);
            h264::overwriteBits(rbsp, pocAt, m_sps.log2MaxPocLsb, pocLsb);
        }
        nal = makeNal(nal[0], rbsp);
    }
    m_lastFrameNum = frameNum;
    m_lastPocLsb = pocLsb;
    return reference;
}

void H264SkipPictureWriter::passEncoded(std::vector<std::uint8_t> &picture, const VideoFormatDescription &format)
{
    const bool usable = takeParameterSets(format);
    // Walk the length-prefixed units; slices may be renumbered (and so change length).
    std::vector<std::uint8_t> out;
    bool changed = false;
    bool sawSlice = false;
    bool allReference = true;
    std::size_t at = 0;
    while (at + 4 <= picture.size()) {
        const std::size_t n = (std::size_t(picture[at]) << 24) | (std::size_t(picture[at + 1]) << 16) |
                              (std::size_t(picture[at + 2]) << 8) | std::size_t(picture[at + 3]);
        if (n == 0 || n > picture.size() - at - 4)
            break;
        std::vector<std::uint8_t> nal(picture.begin() + std::ptrdiff_t(at + 4),
                                      picture.begin() + std::ptrdiff_t(at + 4 + n));
        at += 4 + n;
        const int type = nal[0] & 0x1f;
        if (usable && (type == 1 || type == 5)) {
            sawSlice = true;
            const std::size_t before = nal.size();
            const bool isReference = passSlice(nal);
            allReference = allReference && isReference;
            changed = changed || nal.size() != before || m_offset != 0;
        }
        appendLengthPrefixed(out, nal);
    }
    if (!usable) {
        m_havePicture = false;
        return;
    }
    if (changed)
        picture = std::move(out);
    // A repeat must follow a reference picture: only then is its frame
    // number the next one and the encoder's picture its reference.
    m_havePicture = sawSlice && allReference;
}

std::vector<std::uint8_t> H264SkipPictureWriter::repeatPicture()
{
    if (!canRepeat())
        return {};
    const std::uint32_t frameNums = 1u << m_sps.log2MaxFrameNum;
    const std::uint32_t frameNum = (m_lastFrameNum + 1) % frameNums;
    const std::uint32_t pocLsb = (m_lastPocLsb + 2) % (1u << m_sps.log2MaxPocLsb);

    h264::BitWriter w;
    w.ue(0); // first_mb_in_slice
    w.ue(0); // slice_type: P
    w.ue(m_pps.ppsId);
    w.bits(frameNum, m_sps.log2MaxFrameNum);
    if (m_sps.pocType == 0) {
        w.bits(pocLsb, m_sps.log2MaxPocLsb);
        if (m_pps.bottomFieldPicOrderPresent)
            w.se(0);
    } else if (m_sps.pocType == 1 && !m_sps.deltaPicOrderAlwaysZero) {
        w.se(0); // the expected order of a reference frame
        if (m_pps.bottomFieldPicOrderPresent)
            w.se(0);
    }
    if (m_pps.redundantPicCntPresent)
        w.ue(0);
    w.bit(true);  // num_ref_idx_active_override_flag
    w.ue(0);      // one reference: the last picture
    w.bit(false); // ref_pic_list_modification_flag_l0
    if (m_pps.weightedPred) {
        w.ue(0); // luma_log2_weight_denom
        if (m_sps.chromaArrayType != 0)
            w.ue(0);  // chroma_log2_weight_denom
        w.bit(false); // luma_weight_l0_flag: default weights
        if (m_sps.chromaArrayType != 0)
            w.bit(false);
    }
    w.bit(false); // adaptive_ref_pic_marking_mode_flag: the sliding window
    const std::uint64_t macroblocks = std::uint64_t(m_sps.widthMbs) * m_sps.heightMapUnits;
    if (m_pps.cabac) {
        w.ue(0); // cabac_init_idc
        w.se(kCabacSliceQp - m_pps.picInitQp);
        if (m_pps.deblockingControlPresent)
            w.ue(1); // no deblocking (nothing would be filtered anyway)
        while (!w.aligned())
            w.bit(true); // cabac_alignment_one_bit
        SkipSliceCoder coder(w, skipFlagState(kCabacSliceQp));
        for (std::uint64_t i = 0; i < macroblocks; ++i) {
            coder.mostProbable();
            coder.terminate(i + 1 == macroblocks);
        }
        while (!w.aligned())
            w.bit(false);
    } else {
        w.se(0); // slice_qp_delta
        if (m_pps.deblockingControlPresent)
            w.ue(1);
        w.ue(macroblocks); // mb_skip_run: the whole picture
        w.trailingBits();
    }

    std::vector<std::uint8_t> picture;
    appendLengthPrefixed(picture, makeNal(0x41, w.bytes())); // a reference slice, not IDR
    m_lastFrameNum = frameNum;
    m_lastPocLsb = pocLsb;
    m_offset = (m_offset + 1) % frameNums;
    ++m_repeats;
    return picture;
}

} // namespace Platform
