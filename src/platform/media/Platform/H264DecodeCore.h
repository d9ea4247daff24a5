#pragma once
// Software H.264 decoding over libavcodec, shared by the host preview and the
// room camera: one decoder thread, low delay, the parameter sets given as avcC
// extradata, and pictures in length-prefixed form (4-byte big-endian lengths)
// decoded synchronously, one call in, at most one picture out.
//
// Parameter sets come from the network: an SPS shorter than 4 bytes, a set
// longer than 65535 bytes (avcC holds 16-bit lengths), an SPS that cannot be
// read, or a picture larger than 4096 x 4096 is refused before the library
// sees it.
//
// The decoding itself is done by the media codec module (MediaCodecs.h),
// loaded by the first configure().
//
// Thread rule: one thread at a time per core (the caller serialises).
// DecodedPicture is immutable and may be read on any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Platform {

// One decoded 4:2:0 picture (planes Y, U, V), held as a reference to the
// decoder's buffer (no copy).
class DecodedPicture {
public:
    virtual ~DecodedPicture() = default;

    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual const std::uint8_t *plane(int i) const = 0; // 0 Y, 1 U, 2 V
    virtual int stride(int i) const = 0;

    // Converts (and scales to dstWidth x dstHeight) into 32-bit BGRA (bytes
    // B, G, R, A in memory, alpha 255); rows dstStride bytes apart. Only for
    // pictures that will be shown: the conversion costs about as much as the
    // decode.
    virtual bool toBgra(std::uint8_t *dst, int dstStride, int dstWidth, int dstHeight) const = 0;
};

class H264DecodeCore {
public:
    static constexpr int kMaxPictureSide = 4096;
    static constexpr std::size_t kMaxParameterSetSize = 65535;

    H264DecodeCore();
    ~H264DecodeCore();
    H264DecodeCore(const H264DecodeCore &) = delete;
    H264DecodeCore &operator=(const H264DecodeCore &) = delete;

    // Opens a decoder for the two parameter sets (NAL units without start
    // code or length). A held decoder is released first, also on failure.
    bool configure(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps, std::string *error);
    // One access unit; null when no picture came out (an SEI alone, a damaged
    // unit: `error` says which), or when the core is not configured.
    std::shared_ptr<const DecodedPicture> decode(std::span<const std::uint8_t> lengthPrefixedUnits, std::string *error);
    void reset();
    bool isConfigured() const;

    // The coded picture size an SPS announces, after its cropping; false when
    // the SPS cannot be read to that point.
    static bool spsPictureSize(std::span<const std::uint8_t> sps, int *width, int *height);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace Platform
