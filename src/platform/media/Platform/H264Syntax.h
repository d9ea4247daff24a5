#pragma once
// H.264 bitstream syntax shared by the decoders' checks and the cast's own
// pictures: the raw byte sequence payload (RBSP) with and without emulation
// prevention, a bit reader and a bit writer with exp-Golomb codes, and the
// fields of the sequence and picture parameter sets that slice headers need.
//
// Parameter sets may come from the network: every read is bounded, a read
// past the end fails instead of inventing zeros, and values outside the
// ranges H.264 allows are refused.
//
// Thread rule: none (plain values).

#include <cstdint>
#include <span>
#include <vector>

namespace Platform::h264 {

// NAL unit payload (after the one-byte header) without its emulation-prevention bytes.
std::vector<std::uint8_t> unescape(std::span<const std::uint8_t> payload);
// The RBSP with an emulation-prevention byte put in wherever two zero bytes
// would be followed by a byte of 0 to 3.
std::vector<std::uint8_t> escape(std::span<const std::uint8_t> rbsp);

class BitReader {
public:
    // Reads an RBSP (already without emulation-prevention bytes).
    explicit BitReader(std::span<const std::uint8_t> rbsp) : m_data(rbsp) {}

    bool bit(std::uint32_t *v);
    bool bits(int n, std::uint32_t *v); // n <= 32
    bool skip(int n);
    // Unsigned exp-Golomb, at most 32 bits of value.
    bool ue(std::uint64_t *v);
    bool se(std::int64_t *v);
    std::size_t position() const { return m_pos; }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

class BitWriter {
public:
    void bit(bool v) { bits(v ? 1u : 0u, 1); }
    void bits(std::uint32_t v, int n); // the n low bits of v, most significant first
    void ue(std::uint64_t v);
    void se(std::int64_t v);
    // A stop bit of 1 and zero bits to the byte boundary.
    void trailingBits();
    bool aligned() const { return m_bits == 0; }
    std::vector<std::uint8_t> &bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_bits = 0; // bits used in the last byte (0: a new byte is due)
};

// Overwrites n bits (n <= 32) at bit position `pos` of an RBSP.
void overwriteBits(std::vector<std::uint8_t> &rbsp, std::size_t pos, int n, std::uint32_t v);

struct SequenceParameterSet {
    std::uint32_t profile = 0;
    std::uint32_t spsId = 0;
    std::uint32_t chromaArrayType = 1;
    bool separateColourPlane = false;
    int log2MaxFrameNum = 4;
    int pocType = 0;
    int log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    std::uint32_t maxNumRefFrames = 0;
    std::uint32_t widthMbs = 0;       // pic_width_in_mbs
    std::uint32_t heightMapUnits = 0; // pic_height_in_map_units
    bool frameMbsOnly = true;
    int width = 0; // after cropping
    int height = 0;
};

struct PictureParameterSet {
    std::uint32_t ppsId = 0;
    std::uint32_t spsId = 0;
    bool cabac = false;
    bool bottomFieldPicOrderPresent = false;
    std::uint32_t sliceGroups = 1;
    std::uint32_t numRefIdxL0Default = 1;
    bool weightedPred = false;
    int picInitQp = 26;
    bool deblockingControlPresent = false;
    bool redundantPicCntPresent = false;
};

// Parse a whole NAL unit (with its header byte). False for another NAL type
// or a set that cannot be read.
bool parseSps(std::span<const std::uint8_t> nal, SequenceParameterSet &sps);
bool parsePps(std::span<const std::uint8_t> nal, PictureParameterSet &pps);

} // namespace Platform::h264
